// Visual effects: 100 and 400 concurrent effects with the demo's
// torch-flame particle visual in the demo world (a private copy of the
// checked-in data), stepped frame by frame as the game steps a world it
// does not draw, while a twentieth of them is stopped and replaced by newly
// spawned ones every frame (spawning from the effect scripts, the phases,
// fade-out and disposal all run). The effect classes are the demo module's;
// the instance is the benchmark's own. Reported per frame; the counter
// "growth" is the frame time at 400 effects divided by the one at 100,
// measured in the same run (the aim is at most 4.5).
//
// The floor row does the same frame's unavoidable work on plain objects:
// as many objects with the same particle visual, moved through the world's
// object grid as the effects move (a twentieth replaced every frame, the
// replaced ones flying on slowly until their particles have died and two
// seconds of fade more), the particle pass and the world's frame; its
// "growth" is what the crowd in the same area costs without any effect.
#include "engine/foundation/zError.h"
#include "engine/foundation/zRand.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"

#include "bench/bench_clock.h"
#include "bench/visualfx_scene.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

namespace {

using benchclock::ThreadSeconds;

const char* const kInstance =
    "INSTANCE BENCH_FX(CFX_BASE) { VISNAME = \"TORCH_FLAME.PFX\"; VISALPHA = 1.0; EMTRJMODE_S = \"TARGET\";"
    " EMFXLIFESPAN = -1.0;"
    " CASTERDRAININTERVAL = -1.0; };"
    "INSTANCE BENCH_FX_KEY_CAST(C_PARTICLEFXEMITKEY) { EMTRJSPEED = 500.0; };"
    "INSTANCE BENCH_FX_KEY_STOP(C_PARTICLEFXEMITKEY) { EMTRJSPEED = 100.0; };";

class EffectScene {
public:
    EffectScene() : demo(kInstance) {
        if (!demo.error.empty()) return;
        zerr.SetFilterLevel(-1);
        zSRand(7);
        for (int i = 0; i < 8; ++i) {
            auto* vob = new zCVob();
            vob->SetWorldPos(demo.OnGround(static_cast<float>(i) * 100.0f - 350.0f, 0.0f, 100.0f));
            demo.world->InsertVob(vob);
            anchors.push_back(vob);
        }
    }
    ~EffectScene() {
        for (oCVisualFX* fx : running) {
            fx->Dispose();
            fx->Release();
        }
        for (zCVob* vob : anchors) vob->Release();
    }
    void Spawn() {
        zCVob* from = anchors[static_cast<size_t>(zRand()) % anchors.size()];
        zCVob* to = anchors[static_cast<size_t>(zRand()) % anchors.size()];
        oCVisualFX* fx = oCVisualFX::SpawnEffect("BENCH_FX", from, to, 0, 1.0f, 1, 0);
        running.push_back(fx);
    }
    // One frame: a twentieth stopped and replaced, then the world's pass.
    void Frame(int count) {
        while (static_cast<int>(running.size()) < count) Spawn();
        for (int i = 0; i < count / 20; ++i) {
            oCVisualFX* old = running.front();
            running.pop_front();
            old->Stop(1);
            old->Release();
            Spawn();
        }
        demo.Step();
    }
    double SecondsPerFrame(int count, int frames) {
        for (int i = 0; i < 100; ++i) Frame(count);  // reach the steady state with fading effects
        const double start = ThreadSeconds();
        for (int i = 0; i < frames; ++i) Frame(count);
        return (ThreadSeconds() - start) / frames;
    }

    benchfx::DemoWorld demo;
    std::vector<zCVob*> anchors;
    std::deque<oCVisualFX*> running;
};

// The floor: plain objects standing in for the effects, no effect object,
// script block or key, moved from the benchmark's loop.
class PlainScene {
public:
    PlainScene() : demo(kInstance) {
        if (!demo.error.empty()) return;
        zerr.SetFilterLevel(-1);
        zSRand(7);
        for (int i = 0; i < 8; ++i)
            anchors.push_back(demo.OnGround(static_cast<float>(i) * 100.0f - 350.0f, 0.0f, 100.0f));
    }
    ~PlainScene() {
        for (std::deque<Mover>* list : {&flying, &ending})
            for (Mover& m : *list) Drop(m);
    }
    struct Mover {
        zCVob* vob;
        zVECTOR3 to;
        float speed;
        float fade;
    };
    void Spawn() {
        const zVECTOR3 from = anchors[static_cast<size_t>(zRand()) % anchors.size()];
        const zVECTOR3 to = anchors[static_cast<size_t>(zRand()) % anchors.size()];
        zCVob* vob = demo.PlainFlame(from);
        vob->SetCollDet(false);  // as the effects, which do not check collisions
        flying.push_back(Mover{vob, to, 500.0f, 0.0f});
    }
    static zCParticleFX* Particles(const Mover& m) { return static_cast<zCParticleFX*>(m.vob->GetVisual()); }
    static void Drop(Mover& m) {
        if (m.vob->GetHomeWorld()) m.vob->GetHomeWorld()->DetachVob(m.vob);
        m.vob->Release();
    }
    static void Move(Mover& m, float dt) {
        const zVECTOR3 pos = m.vob->GetWorldPos();
        const zVECTOR3 way = m.to - pos;
        const float left = way.Length();
        const float step = m.speed * dt;
        if (left > step) m.vob->SetWorldPos(pos + way * (step / left));
        else if (left > 0.0f) m.vob->SetWorldPos(m.to);
    }
    void Frame(int count) {
        while (static_cast<int>(flying.size()) < count) Spawn();
        for (int i = 0; i < count / 20; ++i) {
            Mover m = flying.front();
            flying.pop_front();
            Particles(m)->StopEmitting();
            m.speed = 100.0f;
            ending.push_back(m);
            Spawn();
        }
        const float dt = ztimer.frameMillis * 0.001f;
        for (Mover& m : flying) Move(m, dt);
        for (size_t i = 0; i < ending.size();) {
            Mover& m = ending[i];
            Move(m, dt);
            if (!Particles(m)->GetFirstParticle()) m.fade += dt;
            if (m.fade >= 2.0f) {
                Drop(m);
                m = ending.back();
                ending.pop_back();
            } else {
                ++i;
            }
        }
        demo.Step();
    }
    double SecondsPerFrame(int count, int frames) {
        for (int i = 0; i < 100; ++i) Frame(count);
        const double start = ThreadSeconds();
        for (int i = 0; i < frames; ++i) Frame(count);
        return (ThreadSeconds() - start) / frames;
    }

    benchfx::DemoWorld demo;
    std::vector<zVECTOR3> anchors;
    std::deque<Mover> flying;
    std::deque<Mover> ending;
};

void BM_ConcurrentEffects(benchmark::State& state) {
    double small = 0.0;
    double large = 0.0;
    int residentSmall = 0;
    int residentLarge = 0;
    for (auto _ : state) {
        {
            EffectScene scene;
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            small = scene.SecondsPerFrame(100, 200);
            residentSmall = scene.demo.EffectsInWorld();
        }
        {
            EffectScene scene;
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            large = scene.SecondsPerFrame(400, 200);
            residentLarge = scene.demo.EffectsInWorld();
        }
    }
    state.counters["frame_ms_100"] = small * 1000.0;
    state.counters["frame_ms_400"] = large * 1000.0;
    state.counters["in_world_100"] = residentSmall;
    state.counters["in_world_400"] = residentLarge;
    state.counters["growth"] = small > 0.0 ? large / small : 0.0;
}
BENCHMARK(BM_ConcurrentEffects)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConcurrentEffectsFloor(benchmark::State& state) {
    double small = 0.0;
    double large = 0.0;
    size_t residentSmall = 0;
    size_t residentLarge = 0;
    for (auto _ : state) {
        {
            PlainScene scene;
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            small = scene.SecondsPerFrame(100, 200);
            residentSmall = scene.flying.size() + scene.ending.size();
        }
        {
            PlainScene scene;
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            large = scene.SecondsPerFrame(400, 200);
            residentLarge = scene.flying.size() + scene.ending.size();
        }
    }
    state.counters["frame_ms_100"] = small * 1000.0;
    state.counters["frame_ms_400"] = large * 1000.0;
    state.counters["in_world_100"] = static_cast<double>(residentSmall);
    state.counters["in_world_400"] = static_cast<double>(residentLarge);
    state.counters["growth"] = small > 0.0 ? large / small : 0.0;
}
BENCHMARK(BM_ConcurrentEffectsFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
