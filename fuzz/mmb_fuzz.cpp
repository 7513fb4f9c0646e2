// The compiled morph mesh reader on arbitrary bytes; a prototype that loads
// is written again, and every animation is played on an instance and its
// positions computed.
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* proto = new zCMorphMeshProto;
    if (proto->LoadMMB(data, size)) {
        std::vector<uint8_t> out;
        proto->SaveMMB(out);
        auto* morph = new zCMorphMesh(proto);
        for (zTMorphAnimation* ani : proto->aniList) {
            morph->StartAni(ani, 1.0f, -2.0f);
            morph->RegisterRandomAni(ani, 0.1f, 0.05f, 0.2f, 0.1f, 0.5f);
        }
        for (int i = 0; i < 8; ++i) {
            morph->AdvanceAnis(40.0f);
            morph->CalcMorphPositions();
        }
        morph->Release();
    }
    proto->DropReference();
    return 0;
}
