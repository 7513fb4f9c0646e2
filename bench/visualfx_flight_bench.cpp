// Flying effects: 100 and 400 concurrent missile, follow and spline effects
// with the demo's torch-flame particle visual and collision detection on,
// in the demo world (a private copy of the checked-in data) with 50
// characters on its terrain that the effects fly at. An effect that hits
// its character or ends is replaced by a new one, so spawning, movement,
// collision and damage all run, with the effects as projectiles and
// without. A frame is the world's frame without the drawing: the objects'
// step, the pass over particle effects nobody drew, and the world's frame
// count (the follow smoothing casts its ray on two world frames of three).
// Reported per frame, with the world ray tests the effects make per frame;
// the counter "growth" is the frame time at 400 effects divided by the one
// at 100, measured in the same run (the aim is at most 5).
//
// The floor row does the same frame's unavoidable work on plain objects:
// as many objects with the same particle visual, stopped by the level,
// flown from the casters at the characters at the effects' speed through
// the world's object grid; one that arrives, is stopped by the level or
// has flown four seconds stops emitting and stands until its particles have
// died and two seconds of fade more (as an ended effect does), and a new one
// takes its place; a third of them casts the follow smoothing's ray from its
// start on two world frames of three, as the following effects do. With the
// particle pass and the world's frame, its "growth" is what the crowd costs
// without any effect.
#include "engine/foundation/zError.h"
#include "engine/foundation/zRand.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oNPC.h"

#include "bench/bench_clock.h"
#include "bench/visualfx_scene.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using benchclock::ThreadSeconds;

const char* const kInstances =
    "PROTOTYPE FLY(CFX_BASE) { VISNAME = \"TORCH_FLAME.PFX\"; VISALPHA = 1.0; EMFXLIFESPAN = 4.0;"
    " CASTERDRAININTERVAL = -1.0; EMTRJSPEED = 600.0;"
    " EMTRJRETARGETDELAY = 0.2; EMCHECKCOLLISION = 1; EMCOLLDYNACTION_S = \"COLLIDE\"; EMCOLLSTATACTION_S = "
    "\"COLLIDE\";"
    " EMTRJTARGETRANGE = 10.0; };"
    "INSTANCE FLY_MISSILE(FLY) { EMTRJMODE_S = \"TARGET MISSILE\"; };"
    "INSTANCE FLY_FOLLOW(FLY) { EMTRJMODE_S = \"TARGET LINE FOLLOW\"; };"
    "INSTANCE FLY_SPLINE(FLY) { EMTRJMODE_S = \"TARGET SPLINE RANDOM\"; EMTRJNUMKEYS = 2; EMTRJAZIMUTHVAR = 20.0;"
    " EMTRJELEVATIONVAR = 10.0; };";

// A body-sized box for a character without a model.
class BodyVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return false; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-40, -100, -40), zVECTOR3(40, 100, 40)); }
    zSTRING GetVisualName() override { return "BODY"; }
};

class FlightScene {
public:
    explicit FlightScene(bool projectiles) : demo(kInstances), projectiles(projectiles) {
        if (!demo.error.empty()) return;
        zerr.SetFilterLevel(-1);
        zSRand(11);
        if (!zCCollisionDetector::GetGlobal()) zCVob::InitVobSystem();
        oCCollObjectCharacter::RegisterCollisionTests();
        // The casters in a row, the characters in a block of 10 x 5 beyond
        // them, on the terrain.
        for (int i = 0; i < 8; ++i) {
            auto* vob = new zCVob();
            vob->SetWorldPos(demo.OnGround(static_cast<float>(i) * 150.0f - 525.0f, -600.0f, 100.0f));
            demo.world->InsertVob(vob);
            casters.push_back(vob);
        }
        for (int i = 0; i < 50; ++i) {
            auto* npc = new oCNpc();
            auto* body = new BodyVisual();
            npc->SetVisual(body);
            body->Release();
            npc->SetWorldPos(demo.OnGround(static_cast<float>(i % 10) * 120.0f - 540.0f,
                                           300.0f + static_cast<float>(i / 10) * 120.0f, 100.0f));
            demo.world->InsertVob(npc);
            npc->SetCollDet(true);
            npcs.push_back(npc);
        }
    }
    ~FlightScene() {
        for (oCVisualFX* fx : running) {
            fx->Dispose();
            fx->Release();
        }
        for (zCVob* vob : casters) vob->Release();
        for (oCNpc* npc : npcs) {
            npc->LeaveWorld();
            npc->Release();
        }
    }
    void Spawn() {
        static const char* const kNames[] = {"FLY_MISSILE", "FLY_FOLLOW", "FLY_SPLINE"};
        zCVob* from = casters[static_cast<size_t>(zRand()) % casters.size()];
        oCNpc* to = npcs[static_cast<size_t>(zRand()) % npcs.size()];
        const char* name = kNames[static_cast<size_t>(zRand()) % 3];
        oCVisualFX* fx = oCVisualFX::SpawnEffect(name, from, to, 1, 1.0f, 1, projectiles ? 1 : 0);
        fx->SetCollisionEnabled(1);
        running.push_back(fx);
        ++spawned;
    }
    // One frame: ended effects replaced, then the world's pass.
    void Frame(int count) {
        for (size_t i = 0; i < running.size();) {
            oCVisualFX* fx = running[i];
            if (fx->GetPhase() >= oCVisualFX::PHASE_STOP || !fx->GetHomeWorld()) {
                running[i] = running.back();
                running.pop_back();
                fx->Release();
            } else {
                ++i;
            }
        }
        while (static_cast<int>(running.size()) < count) Spawn();
        demo.Step();
    }
    void Measure(int count, int frames, double& secondsPerFrame, double& raysPerFrame) {
        replacedPerFrame = 0.0;
        for (int i = 0; i < 50; ++i) Frame(count);
        const int64_t rays = oCVisualFX::GetRayCastCount();
        const int64_t spawnedBefore = spawned;
        const double start = ThreadSeconds();
        for (int i = 0; i < frames; ++i) Frame(count);
        secondsPerFrame = (ThreadSeconds() - start) / frames;
        raysPerFrame = static_cast<double>(oCVisualFX::GetRayCastCount() - rays) / frames;
        replacedPerFrame = static_cast<double>(spawned - spawnedBefore) / frames;
    }

    benchfx::DemoWorld demo;
    bool projectiles;
    std::vector<zCVob*> casters;
    std::vector<oCNpc*> npcs;
    std::vector<oCVisualFX*> running;
    int64_t spawned = 0;
    double replacedPerFrame = 0.0;
};

// The floor: plain objects standing in for the effects, moved from the
// benchmark's loop.
class PlainFlightScene {
public:
    PlainFlightScene() : scene(false) {}
    ~PlainFlightScene() {
        for (std::vector<Mover>* list : {&flying, &ending})
            for (Mover& m : *list) {
                if (m.vob->GetHomeWorld()) m.vob->GetHomeWorld()->DetachVob(m.vob);
                m.vob->Release();
            }
    }
    struct Mover {
        zCVob* vob;
        zCVob* to;
        float age;
        float fade;
        zCVob* from;
        bool follow;  // casts the follow smoothing's ray, as a third of the effects do
    };
    void Spawn() {
        zCVob* from = scene.casters[static_cast<size_t>(zRand()) % scene.casters.size()];
        oCNpc* to = scene.npcs[static_cast<size_t>(zRand()) % scene.npcs.size()];
        zCVob* vob = scene.demo.PlainFlame(from->GetWorldPos());
        // The level stops it; the objects and characters it passes are not
        // tested (the effects test those, the floor leaves that work out).
        vob->SetCollDetStat(true);
        vob->SetCollDetDyn(false);
        flying.push_back(Mover{vob, to, 0.0f, 0.0f, from, zRand() % 3 == 0});
    }
    void Frame(int count) {
        const float dt = ztimer.frameMillis * 0.001f;
        for (size_t i = 0; i < flying.size();) {
            Mover& m = flying[i];
            const zVECTOR3 pos = m.vob->GetWorldPos();
            const zVECTOR3 way = m.to->GetWorldPos() - pos;
            const float left = way.Length();
            const float step = 600.0f * dt;
            bool ended = left <= step || m.age >= 4.0f;
            if (!ended) {
                m.vob->SetWorldPos(pos + way * (step / left));
                ended = (m.vob->GetWorldPos() - pos).Length() < step * 0.5f;
            }
            // The same ray test from the start, on two world frames of three.
            zCWorld* world = scene.demo.world;
            if (m.follow && world->GetFrameCounter() % 3 != 0) {
                const zVECTOR3 start = m.from->GetWorldPos();
                world->RayCastNearestIgnoring(start, m.vob->GetWorldPos() - start, m.from, 0x901);
                ++rays;
            }
            m.age += dt;
            if (ended) {
                static_cast<zCParticleFX*>(m.vob->GetVisual())->StopEmitting();
                ending.push_back(m);
                flying[i] = flying.back();
                flying.pop_back();
            } else {
                ++i;
            }
        }
        for (size_t i = 0; i < ending.size();) {
            Mover& m = ending[i];
            if (!static_cast<zCParticleFX*>(m.vob->GetVisual())->GetFirstParticle()) m.fade += dt;
            if (m.fade >= 2.0f) {
                if (m.vob->GetHomeWorld()) m.vob->GetHomeWorld()->DetachVob(m.vob);
                m.vob->Release();
                ending[i] = ending.back();
                ending.pop_back();
            } else {
                ++i;
            }
        }
        while (static_cast<int>(flying.size()) < count) Spawn();
        scene.demo.Step();
    }
    double SecondsPerFrame(int count, int frames) {
        for (int i = 0; i < 50; ++i) Frame(count);
        const int64_t raysBefore = rays;
        const double start = ThreadSeconds();
        for (int i = 0; i < frames; ++i) Frame(count);
        raysPerFrame = static_cast<double>(rays - raysBefore) / frames;
        return (ThreadSeconds() - start) / frames;
    }

    double raysPerFrame = 0.0;
    FlightScene scene;  // the world, the casters and the characters; no effect
    int64_t rays = 0;
    std::vector<Mover> flying;
    std::vector<Mover> ending;
};

void BM_FlyingEffects(benchmark::State& state) {
    double small = 0.0, large = 0.0, raysSmall = 0.0, raysLarge = 0.0, replacedSmall = 0.0, replacedLarge = 0.0;
    int residentSmall = 0, residentLarge = 0;
    for (auto _ : state) {
        {
            FlightScene scene(state.range(0) != 0);
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            scene.Measure(100, 150, small, raysSmall);
            replacedSmall = scene.replacedPerFrame;
            residentSmall = scene.demo.EffectsInWorld();
        }
        {
            FlightScene scene(state.range(0) != 0);
            if (!scene.demo.error.empty()) {
                state.SkipWithError(scene.demo.error.c_str());
                return;
            }
            scene.Measure(400, 150, large, raysLarge);
            replacedLarge = scene.replacedPerFrame;
            residentLarge = scene.demo.EffectsInWorld();
        }
    }
    state.counters["frame_ms_100"] = small * 1000.0;
    state.counters["frame_ms_400"] = large * 1000.0;
    state.counters["rays_per_frame_100"] = raysSmall;
    state.counters["rays_per_frame_400"] = raysLarge;
    state.counters["replaced_per_frame_100"] = replacedSmall;
    state.counters["replaced_per_frame_400"] = replacedLarge;
    state.counters["in_world_100"] = residentSmall;
    state.counters["in_world_400"] = residentLarge;
    state.counters["growth"] = small > 0.0 ? large / small : 0.0;
}
// 1: the effects are projectiles, as a spell's missiles are (the projectile
// collision kind); 0: they get the pass-through box kind of effects without
// a spell, whose box grows with the particles they leave behind.
BENCHMARK(BM_FlyingEffects)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FlyingEffectsFloor(benchmark::State& state) {
    double small = 0.0, large = 0.0;
    size_t residentSmall = 0, residentLarge = 0;
    double raysSmall = 0.0, raysLarge = 0.0;
    for (auto _ : state) {
        {
            PlainFlightScene plain;
            if (!plain.scene.demo.error.empty()) {
                state.SkipWithError(plain.scene.demo.error.c_str());
                return;
            }
            small = plain.SecondsPerFrame(100, 150);
            residentSmall = plain.flying.size() + plain.ending.size();
            raysSmall = plain.raysPerFrame;
        }
        {
            PlainFlightScene plain;
            if (!plain.scene.demo.error.empty()) {
                state.SkipWithError(plain.scene.demo.error.c_str());
                return;
            }
            large = plain.SecondsPerFrame(400, 150);
            residentLarge = plain.flying.size() + plain.ending.size();
            raysLarge = plain.raysPerFrame;
        }
    }
    state.counters["frame_ms_100"] = small * 1000.0;
    state.counters["frame_ms_400"] = large * 1000.0;
    state.counters["in_world_100"] = static_cast<double>(residentSmall);
    state.counters["in_world_400"] = static_cast<double>(residentLarge);
    state.counters["rays_per_frame_100"] = raysSmall;
    state.counters["rays_per_frame_400"] = raysLarge;
    state.counters["growth"] = small > 0.0 ? large / small : 0.0;
}
BENCHMARK(BM_FlyingEffectsFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
