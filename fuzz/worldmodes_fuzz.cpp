// The world-file reader's other load modes on arbitrary files: the bytes are
// read as the static part only, then as a savegame over the static world
// kept from that read, then imported twice as a vob subtree (below the
// top of the tree, and merged into the first level component); whatever was
// read is written again as a level and as a savegame.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void IgnoreFatal() {}

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("worldmodes");
    zerr.onFatal = &IgnoreFatal;
    zFILE::SetRootDirectory(zSTRING(dir));
    return dir;
}

zCTree_Vob* FirstLevelCompo(zCTree_Vob* node) {
    for (zCTree_Vob* n = node; n; n = static_cast<zCTree_Vob*>(n->GetNextSibling())) {
        if (dynamic_cast<zCVobLevelCompo*>(n->GetData())) return n;
        if (zCTree_Vob* found = FirstLevelCompo(static_cast<zCTree_Vob*>(n->GetFirstChild()))) return found;
    }
    return nullptr;
}

void WriteBack(zCWorld* world) {
    for (const int saveMode : {1, 0}) {
        zworldFile.saveMode = saveMode;
        zCArchiver* out = zarcFactory.OpenWriteNewBuffer(saveMode ? zARC_MODE_BIN_SAFE : zARC_MODE_BINARY, !saveMode,
                                                         zARC_FLAG_BRIEF_HEADER | zARC_FLAG_QUIET);
        if (out) {
            out->WriteObject(world);
            out->Close();
            out->Release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    if (size > (1u << 20)) return 0;
    if (FILE* f = std::fopen((dir + "/FUZZ.VLK").c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    zworldFile = zTWorldFileGlobals();
    auto* world = new zCWorld();
    world->OpenWorldFile("FUZZ.VLK", 2);
    world->OpenWorldFile("FUZZ.VLK", 1);
    world->ImportVobSubtree("FUZZ.VLK", nullptr, 0);
    if (zCTree_Vob* compo = FirstLevelCompo(static_cast<zCTree_Vob*>(world->GetGlobalVobTree()->GetFirstChild())))
        world->ImportVobSubtree("FUZZ.VLK", compo, 1);
    WriteBack(world);
    world->Release();
    zworldFile = zTWorldFileGlobals();
    return 0;
}
