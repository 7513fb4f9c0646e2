// The option object's ini reader on arbitrary files: load, read and write
// some settings, save and load the result again.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void IgnoreFatal() {}

// Called once, through the static in the entry point. The root directory set here has to be the
// folder fopen writes to, since Load and Save name the file relative to it.
std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("ini");
    zerr.onFatal = &IgnoreFatal;
    zFILE::SetRootDirectory(zSTRING(dir));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    const std::string path = dir + "/fuzz.ini";
    // Mode "wb" truncates, so nothing the previous run saved into the same file mixes with this
    // input.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zCOption options;
    options.Load("fuzz.ini");
    options.GetInt(zOPT_SEC_GAME, "someKey", 3);
    options.GetString(zOPT_SEC_VIDEO, "zVidDevice", "x");
    // Starts null so that delete[] stays harmless if no buffer is handed back.
    uint8_t* bytes = nullptr;
    options.GetRawBytes(zOPT_SEC_KEYS, "keyUp", bytes, nullptr, 0);
    delete[] bytes;
    // Brackets and outer spaces are part of these names, so the save and reload meet ini syntax
    // inside a name.
    options.SetString("[ new ]", " padded ", "value", 0);
    options.Save("fuzz.ini");
    zCOption again;
    again.Load("fuzz.ini");
    return 0;
}
