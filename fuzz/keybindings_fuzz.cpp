// Key bindings and the keyboard layout read from arbitrary ini files: bind
// both layouts and an unknown one, build the key-name table, ask every
// binding's codes for names, actions and characters, save the ini and bind
// again from the saved file.
//
// VELKOR_FUZZ_SAVE_SEED=<file> copies the saved ini of each run there (how
// the seeds in corpus/keybindings were written).
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/ui/zInput.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Bindings and names only: no devices.
class BindingsOnly : public zCInput {
public:
    void ProcessInputEvents() override {}
};

void IgnoreFatal() {}

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("keys");
    zerr.onFatal = &IgnoreFatal;
    zFILE::SetRootDirectory(zSTRING(dir));
    return dir;
}

void Exercise(zCInput& input) {
    for (int id = 0; id < 32; ++id) {
        const zTKeyBinding* b = input.GetBinding(id);
        if (!b) continue;
        for (int i = 0; i < b->codes.GetNum(); ++i) {
            const int code = b->codes[i];
            const zSTRING name = zCInput::GetKeyName(code);
            if (zCInput::GetKeyCodeByName(name) != code && !name.empty()) std::abort();
            if (!input.FindBinding(id, code)) std::abort();
            if (input.GetLogicalKeyOfCode(code) == 0) std::abort();
            KeyToCharacter(code, i > 0 ? b->codes[i - 1] : 0, 42);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    const std::string path = dir + "/fuzz.ini";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        zCOption options;
        options.Load("fuzz.ini");
        zoptions = &options;
        BindingsOnly input;
        input.BindKeys(1);
        input.BindKeys(0);
        Exercise(input);
        input.BindKeys(7);
        Exercise(input);
        options.Save("fuzz.ini");
        if (const char* seed = std::getenv("VELKOR_FUZZ_SAVE_SEED")) {
            std::ifstream in(path, std::ios::binary);
            std::ofstream out(seed, std::ios::binary);
            out << in.rdbuf();
        }
        zCOption again;
        again.Load("fuzz.ini");
        zoptions = &again;
        BindingsOnly second;
        second.BindKeys(0);
        Exercise(second);
        zoptions = nullptr;
    }
    return 0;
}
