// Resolving the human animation controller's animation ids. BM_ReadAniIDs
// binds nothing new: it reads every id of the controller's tables from a
// model whose prototype defines about half of the names (the rest missing,
// as on a real human). BM_ResolveNamesPrebuilt looks the same names up, built
// once beforehand, through the base prototype's name lookup in a plain loop:
// the floor of any resolution. ReadAniIDs, which builds its names as it goes,
// should stay within 2x of it.
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zVob.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Fixture {
    Fixture() {
        names = oCAniCtrl_HumanTestAccess::AniNames();
        proto = new zCModelPrototype();
        modeltest::MakeSkeleton(*proto, 2);
        for (size_t i = 0; i < names.size(); i += 2)
            proto->AddAni(modeltest::MakeAni(*proto, names[i], 2, modeltest::LinearWalk(0.0f)));
        proto->PrepareAnis();
        proto->AddReference();
        model = new zCModel(proto);
        vob = new zCVob();
        vob->SetVisual(model);
        ai = new oCAIHuman();
        ai->BindVob(vob);
    }
    ~Fixture() {
        ai->Release();
        vob->Release();
        model->Release();
        proto->DropReference();
    }
    std::vector<zSTRING> names;
    zCModelPrototype* proto = nullptr;
    zCModel* model = nullptr;
    zCVob* vob = nullptr;
    oCAIHuman* ai = nullptr;
};

void BM_ReadAniIDs(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.ai->ReadAniIDs();
        benchmark::DoNotOptimize(f.ai->GetStandAni());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_ReadAniIDs);

void BM_ResolveNamesPrebuilt(benchmark::State& state) {
    Fixture f;
    std::vector<int> ids(f.names.size());
    for (auto _ : state) {
        for (size_t i = 0; i < f.names.size(); ++i) {
            const zCModelAni* ani = f.proto->FindAni(f.names[i]);
            ids[i] = ani ? ani->aniId : -1;
        }
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.names.size()));
}
BENCHMARK(BM_ResolveNamesPrebuilt);

}  // namespace

BENCHMARK_MAIN();
