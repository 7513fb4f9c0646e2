// The game session's frame and a new game at two sizes. A frame of the
// session with N idle NPCs (null renderer, forced 40 ms frames) against the
// bare world render of the same world and objects, taken turn about: the
// session's own work should add at most 30 % ("ratio"), and the frame should
// grow at most 10x from 50 to 500 NPCs. A new game whose STARTUP_GLOBAL inserts 30 or 300 NPCs should
// grow at most 10x.
//
// Savegames: a game of two visited worlds with 2,000 objects and N NPCs each
// (the second one running, the first one's state in the working slot) saved
// into a slot and loaded back. A save should cost at most 1.5x of writing the
// running world's state and copying the other world's state file ("ratio" of
// BM_SaveVsFloor; BM_SaveVsAtomicFloor against the same written into a fresh
// folder, read back and swapped for the old one, as a save that never loses
// the old slot must), a load at most 1.5x of reading the static world and both
// states and copying the slot ("ratio" of BM_LoadVsFloor); from 30 to 300
// NPCs a save and a load should grow at most 10x.
#include "bench/bench_clock.h"
#include "bench/bench_floor.h"
#include "bench/demo_data.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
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

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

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

// A private copy of the demo module (its system scripts: the camera's, the
// sound's), the game factory, the null renderer and one session with the
// bench's script compiled; a compiled floor world file.
class Bench {
public:
    Bench() {
        std::string error;
        root = benchdata::CopyDemoData("velkor_session_bench_", error);
        if (!error.empty()) throw std::runtime_error(error);
        fs::create_directories(root / "SAVES" / "CURRENT");
        options = benchdata::OpenDemoOptions(root);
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
        WriteFloorWorld("BENCH.VLK");
        WriteFloorWorld("BENCH2.VLK");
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
    fs::path root;

private:
    void WriteFloorWorld(const char* fileName) {
        auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        benchfloor::InsertFloor(*world, -2000, -2000, 2000, 2000, 0);
        auto* start = new zCVobStartpoint;
        start->AssignName("START");
        world->InsertVob(start);
        start->SetWorldPos(zVECTOR3(0, 0, 0));
        start->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        world->WriteWorldFile(fileName, 1, 1, 0);
        world->Release();
    }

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

// Objects of a visited world beside its NPCs: named, spread over the floor.
void InsertObjects(oCWorld& world, int count) {
    for (int i = 0; i < count; ++i) {
        auto* vob = new zCVob();
        vob->AssignName(zSTRING("THING_") + zSTRING(i));
        world.InsertVob(vob);
        vob->SetWorldPos(zVECTOR3(float(i % 50) * 30.0f - 750.0f, 10.0f, float(i / 50) * 30.0f - 600.0f));
        vob->Release();
    }
}

constexpr int kObjectsPerWorld = 2000;
constexpr int kSlot = 1;

// The two visited worlds, a savegame manager over the bench's tree and a
// slot description a load accepts.
class TwoWorldGame {
public:
    TwoWorldGame(Bench& bench, int npcs) : bench(bench) {
        bench.SetCount(0);
        bench.game->SetSavegameManager(&manager);
        manager.Reinit();
        bench.game->LoadGame(-2, "BENCH.VLK");
        InsertObjects(*bench.game->AsGameWorld(), kObjectsPerWorld);
        InsertIdleNpcs(*bench.game->AsGameWorld(), npcs);
        bench.game->PerformLevelChange("BENCH2.VLK", "START");
        InsertObjects(*bench.game->AsGameWorld(), kObjectsPerWorld);
        InsertIdleNpcs(*bench.game->AsGameWorld(), npcs);
        bench.game->DrawFrame();
        oCSavegameInfo* record = manager.GetSlotInfo(kSlot);
        record->title = "Bench";
        record->worldName = "BENCH2";
        record->timeDay = 1;
        fs::create_directories(SavesDir() / "FLOOR");
    }
    ~TwoWorldGame() { bench.game->SetSavegameManager(nullptr); }

    void Save() {
        if (!bench.game->WriteSavegameSlot(kSlot, true)) throw std::runtime_error("the save failed");
    }
    void Load() {
        if (!bench.game->ReadSavegameSlot(kSlot, true)) throw std::runtime_error("the load failed");
    }
    // What a save cannot do without: the running world's state written and
    // the other world's state copied.
    void SaveFloor() {
        if (bench.game->AsGameWorld()->WriteSavegameFile("FLOOR\\BENCH2.SAV") != 1)
            throw std::runtime_error("the floor's state was not written");
        fs::copy_file(Listed(SavesDir() / "CURRENT", "BENCH.SAV"), SavesDir() / "FLOOR" / "BENCH.SAV",
                      fs::copy_options::overwrite_existing);
    }
    // What a save that keeps the old slot whole cannot do without: the same
    // state written and file copied into a fresh folder, every file read back
    // once (a byte sum stands for the checksum), the old folder moved aside,
    // the new one put in its place and the old one removed.
    void SaveFloorAtomic() {
        const fs::path staged = SavesDir() / "FLOOR_NEW", slot = SavesDir() / "FLOOR", old = SavesDir() / "FLOOR_OLD";
        fs::remove_all(staged);
        fs::create_directories(staged);
        if (bench.game->AsGameWorld()->WriteSavegameFile("FLOOR_NEW\\BENCH2.SAV") != 1)
            throw std::runtime_error("the floor's state was not written");
        fs::copy_file(Listed(SavesDir() / "CURRENT", "BENCH.SAV"), staged / "BENCH.SAV",
                      fs::copy_options::overwrite_existing);
        unsigned sum = 0;
        for (const auto& entry : fs::directory_iterator(staged)) {
            std::ifstream in(entry.path(), std::ios::binary);
            char buffer[65536];
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
                for (std::streamsize i = 0; i < in.gcount(); ++i) sum += static_cast<unsigned char>(buffer[i]);
        }
        benchmark::DoNotOptimize(sum);
        fs::remove_all(old);
        if (fs::exists(slot)) fs::rename(slot, old);
        fs::rename(staged, slot);
        fs::remove_all(old);
    }
    // What a load cannot do without: the slot copied, the static world and
    // the running world's state read.
    void LoadFloor() {
        fs::copy(Listed(SavesDir(), "SAVEGAME1"), SavesDir() / "FLOOR" / "COPY",
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        zCWorld* world = theObjectFactory->NewWorld();
        oCNpc* const runningPlayer = oplayer;
        const bool read =
            world->OpenWorldFile("BENCH2.VLK", 2) != 0 &&
            world->zCWorld::OpenWorldFile(zoptions->GetDirectoryText(DIR_SAVEGAMES) + "SAVEGAME1\\BENCH2.SAV", 1) != 0;
        oplayer = runningPlayer;
        world->Release();
        if (!read) throw std::runtime_error("the floor's world was not read");
    }

private:
    fs::path SavesDir() const { return bench.root / "SAVES"; }
    // The entry of a folder whose name matches without regard to case.
    static fs::path Listed(const fs::path& dir, const std::string& upperName) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (name == upperName) return entry.path();
        }
        throw std::runtime_error("no " + upperName + " in " + dir.string());
    }

    Bench& bench;
    oCSavegameManager manager;
};

void BM_SaveGame(benchmark::State& state) {
    TwoWorldGame game(Shared(), static_cast<int>(state.range(0)));
    for (auto _ : state) game.Save();
    state.counters["npcs"] = static_cast<double>(state.range(0));
}

void BM_LoadGame(benchmark::State& state) {
    TwoWorldGame game(Shared(), static_cast<int>(state.range(0)));
    game.Save();
    for (auto _ : state) game.Load();
    state.counters["npcs"] = static_cast<double>(state.range(0));
}

// The savegame operation and its floor, taken turn about; "ratio" is the
// operation over the floor.
template <class Operation, class Floor>
void TimeAgainstFloor(benchmark::State& state, Operation operation, Floor floor) {
    double full = 0.0, bare = 0.0;
    for (auto _ : state) {
        const double t0 = benchclock::WallSeconds();
        operation();
        const double t1 = benchclock::WallSeconds();
        floor();
        const double t2 = benchclock::WallSeconds();
        full += t1 - t0;
        bare += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["op_ms"] = full / n * 1e3;
    state.counters["floor_ms"] = bare / n * 1e3;
    state.counters["ratio"] = bare > 0.0 ? full / bare : 0.0;
}

void BM_SaveVsFloor(benchmark::State& state) {
    TwoWorldGame game(Shared(), static_cast<int>(state.range(0)));
    TimeAgainstFloor(
        state, [&] { game.Save(); }, [&] { game.SaveFloor(); });
}

// The save against the floor of a save that keeps the old slot whole.
void BM_SaveVsAtomicFloor(benchmark::State& state) {
    TwoWorldGame game(Shared(), static_cast<int>(state.range(0)));
    TimeAgainstFloor(
        state, [&] { game.Save(); }, [&] { game.SaveFloorAtomic(); });
}

void BM_LoadVsFloor(benchmark::State& state) {
    TwoWorldGame game(Shared(), static_cast<int>(state.range(0)));
    game.Save();
    TimeAgainstFloor(
        state, [&] { game.Load(); }, [&] { game.LoadFloor(); });
}

}  // namespace

BENCHMARK(BM_SaveGame)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGame)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveVsFloor)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveVsAtomicFloor)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVsFloor)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionFrame)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionVsBareRender)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewGame)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);
