// The event manager's frame pass and the collision pass of a move, each
// against a plain loop doing the bare work: a virtual call per queued
// message, and a box-overlap test per nearby object.
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Both dispatch benchmarks use this count, so their items per second compare directly.
constexpr int kManagers = 1000;
constexpr int kPartners = 32;

// A job that stays queued: handled once per pass.
class Job : public zCEventMessage {
public:
    bool IsQueuedJob() override { return true; }
};

class CountingVob : public zCVob {
public:
    // Does nothing but count, so the measured time is mostly the manager's own work around the
    // call.
    void HandleEventMessage(zCEventMessage*, zCVob*) override { ++handled; }
    int handled = 0;
};

void BM_ManagerPass(benchmark::State& state) {
    auto* world = new zCWorld();
    std::vector<CountingVob*> vobs;
    std::vector<zCEventManager*> managers;
    for (int i = 0; i < kManagers; ++i) {
        auto* vob = new CountingVob();
        world->InsertVob(vob);
        auto* manager = new zCEventManager(vob);
        manager->Enqueue(new Job());
        // ProcessActiveManagers is static and gets no list of managers, so each one is marked
        // active during the setup, before the timed loop.
        manager->MarkActive(true);
        vobs.push_back(vob);
        managers.push_back(manager);
    }
    for (auto _ : state) zCEventManager::ProcessActiveManagers();
    benchmark::DoNotOptimize(vobs[0]->handled);
    state.SetItemsProcessed(state.iterations() * kManagers);
    // The managers were built on the vobs, so they are released first, while their vobs still
    // exist.
    for (zCEventManager* manager : managers) manager->Release();
    for (CountingVob* vob : vobs) {
        world->DetachVob(vob);
        vob->Release();
    }
    world->Release();
}

struct PlainHandler {
    virtual ~PlainHandler() = default;
    // Virtual so that the loop pays for a dispatch as the message handler does; the addition gives
    // the call a result to keep.
    virtual void Handle(int message) { count += message; }
    int count = 0;
};

void BM_PlainDispatch(benchmark::State& state) {
    std::vector<PlainHandler*> handlers;
    for (int i = 0; i < kManagers; ++i) handlers.push_back(new PlainHandler());
    for (auto _ : state)
        for (PlainHandler* handler : handlers) handler->Handle(1);
    benchmark::DoNotOptimize(handlers[0]->count);
    state.SetItemsProcessed(state.iterations() * kManagers);
    for (PlainHandler* handler : handlers) delete handler;
}

// Moves both local boxes by their own transforms before comparing them, and ignores the float. A
// miss returns before a report is taken from the global detector, and a caller may pass null for
// `report` to get only the yes or no.
bool BoxOverlap(float, zCCollisionObject* mover, const zMATRIX4& moverTrafo, zCCollisionObject* partner,
                const zMATRIX4& partnerTrafo, zCCollisionReport** report) {
    zTAlignedBox3D a, b;
    mover->GetLocalBounds(a);
    partner->GetLocalBounds(b);
    if (!a.Transformed(moverTrafo).IsIntersecting(b.Transformed(partnerTrafo))) return false;
    if (report) *report = zCCollisionDetector::GetGlobal()->NextReport();
    return true;
}

const zTAlignedBox3D kBox(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1));

// A mover sweeping back and forth through a row of pass-through boxes and
// past blockers, all within its swept box.
void BM_CollisionPass(benchmark::State& state) {
    zCCollisionDetector::SetGlobal(new zCCollisionDetector());
    // The kinds are in the order of BoxOverlap's parameters: the blocker is the mover, the
    // pass-through box its partner.
    zCCollisionDetector::GetGlobal()->SetStaticPairTest(zCOLL_KIND_BOX_BLOCKER, zCOLL_KIND_BOX_PASS_THROUGH,
                                                        &BoxOverlap);
    auto* world = new zCWorld();
    std::vector<zCVob*> vobs;
    for (int i = 0; i < kPartners; ++i) {
        auto* vob = new zCVob();
        vob->SelectCollObjectKind(&zCCollObjectBoxPassThrough::kind);
        vob->SetCollDet(true);
        // Eight columns 0.5 apart and four rows 0.2 apart: i = 13 gives column 5, row 1, so (2.5,
        // 0.2, 0). The boxes are 2 wide, so neighbours overlap and the mover meets many at once.
        vob->SetWorldPos(zVECTOR3(static_cast<float>(i % 8) * 0.5f, static_cast<float>(i / 8) * 0.2f, 0));
        vob->AssignLocalBBox(kBox);
        world->InsertVob(vob);
        vobs.push_back(vob);
    }
    auto* mover = new zCVob();
    mover->SelectCollObjectKind(&zCCollObjectBoxBlocker::kind);
    mover->SetCollDet(true);
    mover->AssignLocalBBox(kBox);
    world->InsertVob(mover);
    float x = 0.0f, dx = 0.5f;
    for (auto _ : state) {
        x += dx;
        // The turn comes one step past the limit: x reaches 6.5, dx flips, and the next step gives
        // 6.0, which no longer exceeds the limit, so it flips only once. At 6.5 the mover starts
        // at 5.5, clear of the last column's edge at 4.5.
        if (x > 6.0f || x < -2.0f) dx = -dx;
        mover->SetWorldPos(zVECTOR3(x, 0, 0));
    }
    // Counts all partners for each move, including moves near the turning points that touch none,
    // just as the plain loop does.
    state.SetItemsProcessed(state.iterations() * kPartners);
    world->DetachVob(mover);
    mover->Release();
    for (zCVob* vob : vobs) {
        world->DetachVob(vob);
        vob->Release();
    }
    world->Release();
    // Comes after the vobs and the world are released, since BoxOverlap reaches the detector
    // through this global.
    zCCollisionDetector::SetGlobal(nullptr);
}

// Repeats the grid and sweep of BM_CollisionPass, so its limits, steps and offsets must change
// together with those. The partner boxes are placed once before timing, leaving one translation
// and 32 overlap tests per iteration.
void BM_PlainOverlapLoop(benchmark::State& state) {
    std::vector<zTAlignedBox3D> boxes;
    for (int i = 0; i < kPartners; ++i) {
        zTAlignedBox3D box = kBox;
        box.Translate(zVECTOR3(static_cast<float>(i % 8) * 0.5f, static_cast<float>(i / 8) * 0.2f, 0));
        boxes.push_back(box);
    }
    float x = 0.0f, dx = 0.5f;
    int hits = 0;
    for (auto _ : state) {
        x += dx;
        if (x > 6.0f || x < -2.0f) dx = -dx;
        // Starts from kBox each time because Translate shifts the box in place and x is an
        // absolute position, not a step.
        zTAlignedBox3D swept = kBox;
        swept.Translate(zVECTOR3(x, 0, 0));
        for (const zTAlignedBox3D& box : boxes) hits += swept.IsIntersecting(box);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kPartners);
}

}  // namespace

BENCHMARK(BM_ManagerPass);
BENCHMARK(BM_PlainDispatch);
BENCHMARK(BM_CollisionPass);
BENCHMARK(BM_PlainOverlapLoop);
BENCHMARK_MAIN();
