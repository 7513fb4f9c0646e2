// The program tarvos: takes its own double-dash options off the command line
// and hands the rest to the platform start-up, which runs the game manager's
// main program.
//
//   tarvos [--system DIR] [--headless] [--smoke N] [--scenario FILE] [--help] [engine switches...]
#include "app/ProgramOptions.h"
#include "app/Scenario.h"
#include "app/ScenarioRunner.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/ui/zMenu.h"
#include "engine/world/zWorld.h"
#include "game/bindings/oGameExternal.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "platform/input/input.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Exit code of a failed smoke check.
constexpr int kExitSmokeFailed = 9;

bool EnvIsOne(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// ---- smoke mode ---------------------------------------------------------------------------

long smokeFrames = 0;

// The savegame slot a smoke run saves into and loads back.
constexpr int kSmokeSlot = 1;
// How far loading may move the hero: it is put back onto the floor.
constexpr float kSmokePositionTolerance = 10.0f;

// Counts the drawn frames of the running game's world and asks the game
// manager to leave its main loop after the last one of a round.
class SmokeFrameHook : public zCWorldPerFrameCallback {
public:
    void DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) override {
        if (++drawn == smokeFrames) {
            zERR_MESSAGE(0, 0, "N: SMOKE: " + zSTRING(static_cast<int>(drawn)) + " frames drawn");
            if (gameMan) gameMan->ExitGame();
        }
    }
    long drawn = 0;
};

SmokeFrameHook smokeHook;

[[noreturn]] void SmokeFailed(const std::string& check) {
    std::fprintf(stderr, "tarvos: smoke: %s\n", check.c_str());
    zERR_FAULT("N: SMOKE: failed: " + zSTRING(check.c_str()));
    // The game is left as it stands, in the middle of its session: the
    // process ends at once, without the destructors of a running game.
    std::fflush(nullptr);
    std::_Exit(kExitSmokeFailed);
}

std::string PositionText(const zVECTOR3& p) {
    char text[96];
    std::snprintf(text, sizeof(text), "%.1f %.1f %.1f", static_cast<double>(p[0]), static_cast<double>(p[1]),
                  static_cast<double>(p[2]));
    return text;
}

// What the smoke run compares between the saved and the loaded game.
struct SmokeSnapshot {
    zVECTOR3 position;
    int day = 0, hour = 0, minute = 0;
    int items = 0;
};

SmokeSnapshot TakeSnapshot(CGameManager& manager) {
    oCNpc* hero = oCGame::GetHero();
    if (!hero) SmokeFailed("the game has no hero");
    SmokeSnapshot snap;
    snap.position = hero->GetWorldPos();
    manager.GetSession()->GetWorldTime(snap.day, snap.hour, snap.minute);
    snap.items = hero->QueryInventory().GetEntryCount();
    return snap;
}

// Draws smokeFrames frames of the running game through the game manager's
// main loop.
void RunSmokeRound(CGameManager& manager, const char* round) {
    zCWorld* world = manager.GetSession() ? manager.GetSession()->QueryWorld() : nullptr;
    if (!world) SmokeFailed(std::string("the game has no world (") + round + ")");
    smokeHook.drawn = 0;
    world->AddFrameCallback(&smokeHook);
    manager.Run();
    world->RemoveFrameCallback(&smokeHook);
    if (manager.GetSession()->WorldLoadFailed())
        SmokeFailed(std::string("the world could not be loaded (") + round + ")");
    if (smokeHook.drawn < smokeFrames)
        SmokeFailed(std::string("the game ended after ") + std::to_string(smokeHook.drawn) + " of " +
                    std::to_string(smokeFrames) + " frames (" + round + ")");
}

// The main program of a smoke run: the game manager's start, a new game at
// once (the command line carries "-NOMENU"), frames, a save into slot 1, the
// hero moved away, the slot loaded back and checked, frames again, and the
// game manager's end.
void SmokeProg() {
    PumpSystemEvents();
    CGameManager manager;
    void* window = GetApplicationWindow();
    manager.GameSessionInit(window);
    RunSmokeRound(manager, "new game");

    const SmokeSnapshot saved = TakeSnapshot(manager);
    if (!manager.WriteSavegame(kSmokeSlot)) SmokeFailed("the save into slot " + std::to_string(kSmokeSlot) + " failed");
    zERR_MESSAGE(0, 0, "N: SMOKE: saved into slot " + zSTRING(kSmokeSlot));
    oCGame::GetHero()->SetWorldPos(saved.position + zVECTOR3(500, 0, 500));
    if (!manager.LoadSavegame(kSmokeSlot)) SmokeFailed("the load of slot " + std::to_string(kSmokeSlot) + " failed");
    zERR_MESSAGE(0, 0, "N: SMOKE: loaded slot " + zSTRING(kSmokeSlot));
    const SmokeSnapshot loaded = TakeSnapshot(manager);
    if ((loaded.position - saved.position).Length() > kSmokePositionTolerance)
        SmokeFailed("the loaded hero is not where it was saved (saved at " + PositionText(saved.position) +
                    ", loaded at " + PositionText(loaded.position) + ")");
    // The clock reads back within a minute of what it was set to.
    const int savedMinutes = (saved.day * 24 + saved.hour) * 60 + saved.minute;
    const int loadedMinutes = (loaded.day * 24 + loaded.hour) * 60 + loaded.minute;
    if (std::abs(savedMinutes - loadedMinutes) > 1) SmokeFailed("the loaded clock differs from the saved one");
    if (loaded.items != saved.items) SmokeFailed("the loaded hero carries another number of items");

    RunSmokeRound(manager, "loaded game");
    manager.GameSessionDone();
}

// ---- scenario mode ------------------------------------------------------------------------

// The frame time of every frame of a scenario.
constexpr float kScenarioFrameSeconds = 0.04f;

std::unique_ptr<ScenarioRunner> scenarioRunner;

void SendScenarioKey(int keyCode, bool down, char typed) {
    plat::PushKeyEvent(keyCode, down);
    if (down && typed) plat::PushTextInput(std::string(1, typed));
}

// A world that did not load sends the player back to the main menu with a
// notice; a scenario, which would go on playing there, fails instead.
void FailOnUnloadedWorld() {
    if (!ogame || !ogame->WorldLoadFailed()) return;
    // What the player would read names the world.
    const zSTRING told = zCMenu::GetPendingNotice();
    const zSTRING failure = "the world could not be loaded" + (told.empty() ? zSTRING() : " (" + told + ")");
    std::fprintf(stderr, "tarvos: scenario: %s\n", failure.c_str());
    zERR_FAULT("N: SCENARIO: failed: " + failure);
    std::fflush(nullptr);
    std::_Exit(kExitScenarioFailed);
}

// The menus' frame while no world is drawn: the scenario's frame, then the
// menu drawn as the menu draws itself without a game behind it.
void ScenarioMenuFrame() {
    FailOnUnloadedWorld();
    if (scenarioRunner) scenarioRunner->Tick();
    zCMenu::DrawScreenFrame();
}

// The game's own menu enter and leave callbacks, which the scenario's wrap.
void (*gameMenuEnter)() = nullptr;
void (*gameMenuLeave)() = nullptr;

// The game drops the menus' frame callback when a menu closes without a
// world behind it; the scenario's frame goes back in, so that a menu run
// before a game (or after one ended) keeps ticking the scenario.
void KeepScenarioMenuFrame() {
    if (!zCMenu::frameCallback) zCMenu::frameCallback = &ScenarioMenuFrame;
}
void ScenarioMenuEnter() {
    FailOnUnloadedWorld();
    if (gameMenuEnter) gameMenuEnter();
    KeepScenarioMenuFrame();
}
void ScenarioMenuLeave() {
    if (gameMenuLeave) gameMenuLeave();
    KeepScenarioMenuFrame();
}

// Reads the scenario file; false with the reason.
bool LoadScenario(const std::string& path, scenario::Scenario& out, std::string& error) {
    std::error_code kind;
    if (std::filesystem::is_directory(path, kind)) {
        error = "the scenario " + path + " is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the scenario " + path;
        return false;
    }
    std::string text(scenario::kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (!scenario::ReadScenario(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// The main program of a scenario: the game manager's start with the main
// menu; the scenario's runner is ticked by the menus' frame while no world
// is drawn, and by the world's per-frame callback while one is (the in-game
// menus draw the world behind them). The game ends as the scenario's keys
// end it.
void ScenarioProg() {
    PumpSystemEvents();
    CGameManager manager;
    void* window = GetApplicationWindow();
    manager.GameSessionInit(window);
    zCWorld* world = manager.GetSession() ? manager.GetSession()->QueryWorld() : nullptr;
    if (!world) SmokeFailed("the game has no world");
    world->AddFrameCallback(scenarioRunner.get());
    zCMenu::frameCallback = &ScenarioMenuFrame;
    gameMenuEnter = zCMenu::enterCallback;
    gameMenuLeave = zCMenu::leaveCallback;
    zCMenu::enterCallback = &ScenarioMenuEnter;
    zCMenu::leaveCallback = &ScenarioMenuLeave;
    manager.Run();
    zCMenu::enterCallback = gameMenuEnter;
    zCMenu::leaveCallback = gameMenuLeave;
    world->RemoveFrameCallback(scenarioRunner.get());
    scenarioRunner->Finish();
    zERR_MESSAGE(
        0, 0, "N: SCENARIO: played to the end in " + zSTRING(static_cast<int>(scenarioRunner->GetFrame())) + " frames");
    manager.GameSessionDone();
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!ReadProgramOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tarvos: %s\n%s", error.c_str(), kProgramHelp);
        return 1;
    }
    if (options.help) {
        std::fputs(kProgramHelp, stdout);
        return 0;
    }

    if (options.system.empty()) {
        if (const char* env = std::getenv("TARVOS_SYSTEM"); env && *env) options.system = env;
    }
    if (!options.system.empty()) {
        const std::filesystem::path script = std::filesystem::path(options.system) / "paths.d";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(script, ec)) {
            // The log is not set up yet: the Fatal goes to standard error and
            // ends the program with the code of a Fatal before the engine start.
            std::fprintf(stderr, "Fatal: N: tarvos: the directory script %s does not exist\n", script.string().c_str());
            return zEXIT_SECOND_INSTANCE;
        }
        SetOptionsExecutableDirectory(std::filesystem::absolute(options.system, ec).string().c_str());
    }

    if (options.headless || EnvIsOne("TARVOS_HEADLESS")) {
        plat::UseOffscreenVideo();
        plat::sound::UseSilentOutput();
    }

    std::vector<char*> engineArgv;
    engineArgv.push_back(argv[0]);
    for (std::string& arg : options.engineArgs) engineArgv.push_back(arg.data());
    zSTRING commandLine = JoinCommandLine(static_cast<int>(engineArgv.size()), engineArgv.data());

    scenario::Scenario scenarioSteps;
    if (!options.scenarioFile.empty()) {
        if (!LoadScenario(options.scenarioFile, scenarioSteps, error)) {
            std::fprintf(stderr, "tarvos: scenario: %s\n", error.c_str());
            return kExitScenarioFailed;
        }
    }

    InstallGameScriptFunctions();
    if (!options.scenarioFile.empty()) {
        // Resources load on the game's own thread: with the loader thread the
        // frames a new game takes to start vary with the machine's load, and
        // every later step of the scenario, with the game's random numbers
        // drawn until then, would shift with them.
        commandLine += commandLine.empty() ? "-ZNORESTHREAD" : " -ZNORESTHREAD";
        scenarioRunner =
            std::make_unique<ScenarioRunner>(std::move(scenarioSteps), &SendScenarioKey, kScenarioFrameSeconds);
        return zWinMain(commandLine, &ScenarioProg);
    }
    if (options.smokeFrames > 0) {
        smokeFrames = options.smokeFrames;
        commandLine += commandLine.empty() ? "-NOMENU" : " -NOMENU";
        return zWinMain(commandLine, &SmokeProg);
    }
    return zWinMain(commandLine, &MainProg);
}
