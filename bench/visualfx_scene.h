// The demo world for the effect benchmarks: a private copy of the checked-in
// data, its level loaded, and frames stepped as the game steps a world
// without drawing it: the objects' per-frame work, the pass over particle
// effects nobody drew, and the world's frame count (work done on every n-th
// world frame keeps its pace), on a fixed frame time of 20 ms.
#pragma once

#include "bench/demo_data.h"
#include "engine/camera/tests/zAICameraDemo_testsupport.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zRndD3D.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"
#include "game/session/oWorld.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
    explicit DemoWorld(const char* instances) {
        // The effect parser is made before the options name the module's
        // effect scripts: it holds the demo's effect classes and the
        // benchmark's instances only.
        zCScriptParser* parser = oCVisualFX::GetParser();
        parser->CompileSourceText("VISUALFX_DEFS.D", zSTRING(ReadSystemScript("VISUALFX_DEFS.D").c_str()));
        parser->CompileSourceText("BENCH.D", instances);
        parser->LinkCode();
        root = benchdata::CopyDemoData("velkor-visualfx-bench-", error);
        if (!error.empty()) return;
        options = benchdata::OpenDemoOptions(root);
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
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
        zCParticleFX::CleanupParticleSystem();
        zCVisual::CleanupVisualClasses();
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        zoptions = nullptr;
        delete options;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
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
    void Step() {
        world->ProcessActiveVobs();
        zCPFXPerFrameCallback::ProcessActiveList();
        world->CountFrame();
        ztimer.totalMillis += ztimer.frameMillis;
        ztimer.totalMillisInt += ztimer.frameMillisInt;
    }

    std::string error;
    CountedWorld* world = nullptr;

private:
    std::filesystem::path root;
    zCOption* options = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
    zVECTOR3 centre{0, 0, 0};
};

}  // namespace benchfx
