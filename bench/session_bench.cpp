// The game session's frame and a new game at two sizes. A frame of the
// session with N idle NPCs (null renderer, forced 40 ms frames) against the
// bare world render of the same world and objects, taken turn about: the
// session's own work should add at most 30 % ("ratio"), and the frame should
// grow at most 10x from 50 to 500 NPCs. A new game whose STARTUP_GLOBAL inserts 30 or 300 NPCs should
// grow at most 10x.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kPaths =
    "const string DIR_ROOT = \"..\\\";\n"
    "const string DIR_SYSTEM = \"\\SYSTEM\\\";\n"
    "const string DIR_WEB = \"\\WEB\\\";\n"
    "const string DIR_SAVEGAMES = \"\\DATA\\SAVES\\\";\n"
    "const string DIR_DATA = \"\\DATA\\\";\n"
    "const string DIR_ANIMS = \"\\DATA\\ANIMS\\\";\n"
    "const string DIR_CUTSCENES = \"\\DATA\\CUTSCENES\\\";\n"
    "const string DIR_OUTPUTUNITS = \"\\DATA\\OU\\\";\n"
    "const string DIR_MESHES = \"\\DATA\\MESHES\\\";\n"
    "const string DIR_SCRIPTS = \"\\DATA\\SCRIPTS\\\";\n"
    "const string DIR_SOUND = \"\\DATA\\SOUND\\\";\n"
    "const string DIR_VIDEO = \"\\DATA\\VIDEO\\\";\n"
    "const string DIR_MUSIC = \"\\DATA\\MUSIC\\\";\n"
    "const string DIR_TEX = \"\\DATA\\TEX\\\";\n"
    "const string DIR_TEX_DESKTOP = \"\\DATA\\TEX\\DESKTOP\\\";\n"
    "const string DIR_WORLD = \"\\DATA\\WORLDS\\\";\n"
    "const string DIR_PRESETS = \"\\DATA\\PRESETS\\\";\n"
    "const string DIR_TOOLS_DATA = \"\\TOOLS\\DATA\\\";\n"
    "const string DIR_COMPILED_ANIMS = \"\\DATA\\ANIMS\\_COMPILED\\\";\n"
    "const string DIR_COMPILED_MESHES = \"\\DATA\\MESHES\\_COMPILED\\\";\n"
    "const string DIR_COMPILED_SCRIPTS = \"\\DATA\\SCRIPTS\\_COMPILED\\\";\n"
    "const string DIR_COMPILED_TEXTURES = \"\\DATA\\TEX\\_COMPILED\\\";\n"
    "const string DIR_TOOLS_CONFIG = \"\\TOOLS\\CONFIG\\\";\n"
    "const string SUBDIR_INTERN = \"_INTERN\\\";\n";

const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE NPC_IDLE(C_NPC) { ID = 2; };\n"
    "VAR INT BENCH_COUNT;\n"
    "FUNC VOID STARTUP_GLOBAL() { BENCH_INSERTNPCS(BENCH_COUNT); };\n"
    "FUNC VOID INIT_GLOBAL() { };\n";

class NullRenderer : public zCRendererStub {};

// Inserts that many idle NPCs in a grid (the script's way to fill a world).
void InsertIdleNpcs(oCWorld& world, int count) {
    for (int i = 0; i < count; ++i) {
        zCVob* npc = world.CreateVobFromInstance(oCWorld::kKindNpc, "NPC_IDLE");
        world.InsertVob(npc);
        npc->SetWorldPos(zVECTOR3(float(i % 25) * 60.0f - 750.0f, 0.0f, float(i / 25) * 60.0f - 600.0f));
        npc->Release();
    }
}

int BenchInsertNpcs() {
    int count = 0;
    if (zCScriptParser* parser = zCScriptParser::GetCurrent()) parser->PopInt(count);
    if (oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr) InsertIdleNpcs(*world, count);
    return 0;
}

// A data tree in a temporary folder, the game factory, the null renderer
// and one session with the script compiled; a compiled floor world file.
class Bench {
public:
    Bench() {
        root = fs::temp_directory_path() / ("velkor_session_bench_" + std::to_string(getpid()));
        for (const char* dir : {"SYSTEM", "DATA/SAVES/CURRENT", "DATA/WORLDS", "DATA/TEX/DESKTOP", "DATA/SCRIPTS"})
            fs::create_directories(root / dir);
        std::ofstream(root / "SYSTEM" / "paths.d") << kPaths;
        zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
        options = new zCOption();
        options->Init(zSTRING(), zSTRING((root / "SYSTEM").string().c_str()));
        zoptions = options;
        zrenderer = &renderer;
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        zCScriptParser& parser = game->GetGameParser();
        parser.RegisterExternal("BENCH_INSERTNPCS", &BenchInsertNpcs, zPAR_TYPE_VOID, zPAR_TYPE_INT);
        parser.CompileSourceText("BENCH.D", kScript);
        parser.LinkCode();
        game->AssignWorld(theObjectFactory->NewWorld());
        game->CreateGameClock();
        game->SetTestMode(true);
        game->SetForcedFrameTime(0.04f);
        WriteFloorWorld();
    }
    ~Bench() {
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zrenderer = nullptr;
        zoptions = nullptr;
        delete options;
        std::error_code error;
        fs::remove_all(root, error);
    }
    void SetCount(int n) {
        if (zCScriptSymbol* sym = game->GetGameParser().FindSymbol("BENCH_COUNT")) sym->SetIntValue(n);
    }

    oCGame* game = nullptr;

private:
    void WriteFloorWorld() {
        auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        auto* material = new zCMaterial("FLOOR");
        auto* mesh = new zCMesh;
        bsptest::AddQuad(mesh, {-2000, 0, -2000}, {2000, 0, -2000}, {2000, 0, 2000}, {-2000, 0, 2000}, {0, 1, 0},
                         material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->Release();
        mesh->Release();
        material->Release();
        auto* start = new zCVobStartpoint;
        start->AssignName("START");
        world->InsertVob(start);
        start->SetWorldPos(zVECTOR3(0, 0, 0));
        start->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        world->WriteWorldFile("BENCH.VLK", 1, 1, 0);
        world->Release();
    }

    fs::path root;
    zCOption* options = nullptr;
    NullRenderer renderer;
};

Bench& Shared() {
    static Bench bench;
    return bench;
}

// A new game of the floor world, then N idle NPCs.
void PrepareWorld(Bench& bench, int npcs) {
    bench.SetCount(0);
    bench.game->LoadGame(-2, "BENCH.VLK");
    InsertIdleNpcs(*bench.game->AsGameWorld(), npcs);
    bench.game->DrawFrame();
}

void BM_SessionFrame(benchmark::State& state) {
    Bench& bench = Shared();
    PrepareWorld(bench, static_cast<int>(state.range(0)));
    for (auto _ : state) bench.game->DrawFrame();
    state.counters["npcs"] = static_cast<double>(state.range(0));
}

// The session's frame and the bare world render of the same world, taken
// turn about so that both see the same machine; "ratio" is session / bare.
void BM_SessionVsBareRender(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Bench& bench = Shared();
    PrepareWorld(bench, static_cast<int>(state.range(0)));
    zCWorld* world = bench.game->QueryWorld();
    zCViewCamera* camera = bench.game->QueryCamera();
    double session = 0.0, bare = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bench.game->DrawFrame();
        const auto t1 = Clock::now();
        zrenderer->StartFrame();
        world->Render(*camera);
        ztimer.SetFrameTime(40.0f);
        zrenderer->FinishFrame();
        const auto t2 = Clock::now();
        session += std::chrono::duration<double, std::micro>(t1 - t0).count();
        bare += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["session_us"] = session / n;
    state.counters["bare_us"] = bare / n;
    state.counters["ratio"] = bare > 0.0 ? session / bare : 0.0;
}

void BM_NewGame(benchmark::State& state) {
    Bench& bench = Shared();
    for (auto _ : state) {
        bench.SetCount(static_cast<int>(state.range(0)));
        bench.game->LoadGame(-2, "BENCH.VLK");
    }
    state.counters["npcs"] = static_cast<double>(state.range(0));
    // The NPCs the start-up inserted, and the player.
    state.counters["listed"] = static_cast<double>(bench.game->AsGameWorld()->GetNumListedNpcs());
}

}  // namespace

BENCHMARK(BM_SessionFrame)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionVsBareRender)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewGame)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
