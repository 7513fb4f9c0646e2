// The animation-file reader on arbitrary bytes against a four-node skeleton;
// an animation that loads is written again and played on a model.
#include "engine/mesh/tests/zModel_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zCModelPrototype* proto = [] {
        auto* p = new zCModelPrototype;
        p->SetModelProtoName("HUMANS");
        modeltest::MakeSkeleton(*p, 4);
        return p;
    }();
    auto* ani = new zCModelAni;
    if (ani->LoadMANBytes(data, size, proto, zSTRING())) {
        std::vector<uint8_t> out;
        ani->WriteMAN(out, proto, zSTRING());
        ani->SetFlagsFromString("MR");
        ani->CalcStaticRootFlag();
        proto->AddReference();
        auto* model = new zCModel(proto);
        model->PlayAni(ani, 0);
        for (int s = 0; s < 4; ++s) model->StepAnimations(70.0f);
        model->Release();
    }
    ani->Release();
    return 0;
}
