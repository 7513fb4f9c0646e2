// The demo world for the effect benchmarks: a private copy of the checked-in
// data, its level loaded, and frames stepped as the game steps a world
// without drawing it: the objects' per-frame work, the pass over particle
// effects nobody drew, and the world's frame count (work done on every n-th
// world frame keeps its pace), on a fixed frame time of 20 ms.
#pragma once

#include "bench/demo_data.h"
#include "engine/camera/tests/zAICameraDemo_testsupport.h"
#include "engine/foundation/zTimer.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"
#include "game/session/oWorld.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace benchfx {

// The text of a file of the demo's system scripts.
inline std::string ReadSystemScript(const char* name) {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/data/_WORK/DATA/SCRIPTS/SYSTEM/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The game's world (the demo level is one), whose frames the benchmark
// counts as the drawing would.
class CountedWorld : public oCWorld {
public:
    void CountFrame() { ++frameCounter; }
};

class DemoWorld {
public:
    // The demo level, the effect classes and the benchmark's own effect
    // instances; `error` is set when something is missing.
    explicit DemoWorld(const char* instances) : parserMade(MakeParser(instances)), engine("velkor-visualfx-bench-") {
        error = parserMade ? engine.error : "the effect scripts did not compile";
        if (!error.empty()) return;
        world = new CountedWorld();
        if (world->OpenWorldFile("DEMOLEVEL.VLK", 0) != 1) {
            error = "the demo world did not load";
            return;
        }
        zCWaypoint* wp = world->GetWayNet() ? world->GetWayNet()->LookupWaypoint("WP_TERRAIN_WEST") : nullptr;
        if (!wp) {
            error = "the demo world has no WP_TERRAIN_WEST";
            return;
        }
        centre = wp->GetPositionWorld();
        ztimer.frameMillis = 20.0f;
        ztimer.frameMillisInt = 20;
        ztimer.motionFactor = 1.0f;
    }
    ~DemoWorld() {
        if (world) world->Release();
        oCVisualFX::ReleaseParser();
    }
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // A point on the terrain at an offset from its western waypoint, the
    // given height above the ground.
    zVECTOR3 OnGround(float x, float z, float above) {
        zVECTOR3 p = centre + zVECTOR3(x, 0, z);
        p.y = camtest::GroundAt(world, p) + above;
        return p;
    }
    // A plain object at the point, in the world, with the torch-flame
    // particle visual set up as an effect sets it up (kept while empty,
    // stepped while not drawn).
    zCVob* PlainFlame(const zVECTOR3& at) {
        auto* vob = new zCVob();
        vob->SetWorldPos(at);
        world->InsertVob(vob);
        auto* pfx = new zCParticleFX();
        vob->SetVisual(pfx);
        pfx->SetKeepAliveWhenEmpty(true);
        pfx->SetUpdateWhenHidden(true);
        pfx->AssignEmitterByNameAndStart("TORCH_FLAME", 1);
        pfx->Release();
        return vob;
    }
    // The objects of the effect class in the world: the running and the
    // fading effects.
    int EffectsInWorld() const {
        std::vector<zCVob*> all;
        world->CollectVobsDerivedFrom(oCVisualFX::GetStaticClassDef(), all);
        return static_cast<int>(all.size());
    }
    void Step() {
        world->ProcessActiveVobs();
        zCPFXPerFrameCallback::ProcessActiveList();
        world->CountFrame();
        ztimer.totalMillis += ztimer.frameMillis;
        ztimer.totalMillisInt += ztimer.frameMillisInt;
    }

private:
    // The effect parser is made before the options name the module's effect
    // scripts: it holds the demo's effect classes and the benchmark's
    // instances only.
    static bool MakeParser(const char* instances) {
        zCScriptParser* parser = oCVisualFX::GetParser();
        if (parser->CompileSourceText("VISUALFX_DEFS.D", zSTRING(ReadSystemScript("VISUALFX_DEFS.D").c_str())) != 0 ||
            parser->CompileSourceText("BENCH.D", instances) != 0)
            return false;
        parser->LinkCode();
        return true;
    }
    bool parserMade;  // before the engine's options
    benchdata::DemoEngine engine;

public:
    std::string error;
    CountedWorld* world = nullptr;

private:
    zVECTOR3 centre{0, 0, 0};
};

}  // namespace benchfx
