// The morph script reader on arbitrary text, with ASC files taken from a
// small table of grid meshes; a prototype that gets a reference is compiled,
// read back, and its animations played on an instance.
#include "engine/mesh/tests/zMorphMesh_testsupport.h"
#include "engine/mesh/zMorphMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    static const bool ready = [] {
        morphtest::FillTable();
        zCMorphMeshProto::s_animatedMeshLoader = &morphtest::LoadFromTable;
        return true;
    }();
    (void)ready;
    auto* proto = new zCMorphMeshProto;
    if (proto->ParseMorphScript(zSTRING(reinterpret_cast<const char*>(data), size))) {
        std::vector<uint8_t> mmb;
        proto->SaveMMB(mmb);
        auto* compiled = new zCMorphMeshProto;
        if (compiled->LoadMMB(mmb.data(), mmb.size())) {
            auto* morph = new zCMorphMesh(compiled);
            for (zTMorphAnimation* ani : compiled->aniList) morph->StartAni(ani, 0.8f, -2.0f);
            for (int i = 0; i < 6; ++i) {
                morph->AdvanceAnis(50.0f);
                morph->CalcMorphPositions();
            }
            morph->Release();
        }
        compiled->DropReference();
    }
    proto->DropReference();
    return 0;
}
