// A running game on the demo module for the fuzz targets that drive the
// session: the demo data is copied into the target's temporary folder (with
// what an earlier start converted, see democache_testsupport.h), the engine
// is started on it with an offscreen window, the game's script functions are
// installed and a session is made. StartNewGame compiles the game script
// from its source list and starts a new game on the demo level, as the
// program does. A target's LLVMFuzzerInitialize ends with StartUpDone.
#pragma once

#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/startup/zEngine.h"
#include "fuzz/democache_testsupport.h"
#include "fuzz/tempfolder_testsupport.h"
#include "game/bindings/oGameExternal.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "platform/window/window.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VELKOR_FUZZ_LSAN 1
#endif
#endif

namespace fuzzsupport {

// What the engine's start and the first game allocate lives as long as the
// process: the target never stops the engine, so the leak check at the end of
// the run leaves those allocations out.
class StartUpAllocations {
public:
#ifdef VELKOR_FUZZ_LSAN
    StartUpAllocations() { __lsan_disable(); }
    ~StartUpAllocations() { __lsan_enable(); }
#else
    StartUpAllocations() = default;
#endif
    StartUpAllocations(const StartUpAllocations&) = delete;
    StartUpAllocations& operator=(const StartUpAllocations&) = delete;
};

// The demo module's game script, below the script directory.
inline const char* const kDemoGameScript = "CONTENT\\TARVOS.SRC";
inline const char* const kDemoLevel = "DEMOLEVEL.VLK";

// The checked-in demo data of the source tree.
inline std::filesystem::path DemoSourceData() { return std::filesystem::path(VELKOR_SOURCE_ROOT) / "data"; }

// The copied data root of the target named `tag`.
inline std::filesystem::path DemoRoot(const char* tag) { return std::filesystem::path(TempFolder(tag)) / "demo"; }

// Set while a script compiles: a compile error is a Fatal message by design
// (a module whose scripts do not compile does not start); the targets take
// it as the script refused, as the compiler's own target does.
// A script refused that way is not used: the program would have ended.
inline bool compilingScript = false;
inline bool scriptRefused = false;
class CompilingScript {
public:
    CompilingScript() {
        compilingScript = true;
        scriptRefused = false;
    }
    ~CompilingScript() { compilingScript = false; }
    CompilingScript(const CompilingScript&) = delete;
    CompilingScript& operator=(const CompilingScript&) = delete;
};

// An error of the script machine while a script runs is a Fatal message by
// design as well; the machine halts the script and the targets go on.
inline bool scriptMachineError = false;
inline void NoteMessage(void*, int, int8_t, const zSTRING& line) { scriptMachineError = line.FindText("U:PAR:") >= 0; }

// Any other Fatal message ends the game: the run fails there, with its stack.
inline void FatalIsAFailure() {
    if (!compilingScript && !scriptMachineError) __builtin_trap();
    if (compilingScript) scriptRefused = true;
}

// The wall time of the start-up's steps, printed by StartUpDone.
class StartUpClock {
public:
    void Step(const char* name) {
        if (done) return;
        const auto now = std::chrono::steady_clock::now();
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), " %.2f s", std::chrono::duration<double>(now - last).count());
        text += std::string(text.empty() ? "" : ", ") + name + seconds;
        last = now;
    }
    void Print(const char* data) {
        if (done) return;
        done = true;
        std::fprintf(stderr, "start-up (demo data %s): %s, in all %.2f s\n", data, text.c_str(),
                     std::chrono::duration<double>(last - first).count());
    }

private:
    std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = first;
    std::string text;
    bool done = false;
};
inline StartUpClock startUpClock;
inline DemoData* demoData = nullptr;

// The engine started on a copy of the demo data, the game's classes and
// script functions installed, and a session (ogame) made. Once per process.
inline oCGame* StartDemoEngine(const char* tag) {
    static oCGame* const game = [tag] {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::setenv("LP_NUM_THREADS", "0", 1);
        // The display driver's shader cache, shared with the engine's tests:
        // compiling the shaders is a good part of a start.
        ::unsetenv("MESA_SHADER_CACHE_DISABLE");
        const std::string shaders = (std::filesystem::temp_directory_path() / "velkor-test-shader-cache").string();
        ::setenv("MESA_SHADER_CACHE_DIR", shaders.c_str(), 1);
        zerr.SetFilterLevel(-1);
        zerr.SetTarget(0);
        const std::filesystem::path root = DemoRoot(tag);
        demoData = new DemoData(DemoSourceData(), root);
        if (!demoData->Copied()) std::abort();
        startUpClock.Step("data copied");
        zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
        zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
        ParseCommandLine("-zwindow");
        if (!CreateApplicationWindow(true)) std::abort();
        void* window = plat::MainWindowHandle();
        if (StartEngine(window) != 1) std::abort();
        zerr.onFatal = &FatalIsAFailure;
        zerr.SetSink(&NoteMessage, nullptr);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        auto* made = new oCGame();
        ogame = made;
        startUpClock.Step("engine");
        return made;
    }();
    return game;
}

// The end of a target's start-up: what the engine converted is kept for the
// next start, and the start-up's times are printed.
inline void StartUpDone() {
    startUpClock.Step("target");
    if (demoData && !demoData->FromCache()) {
        demoData->Keep();
        startUpClock.Step("cache written");
    }
    startUpClock.Print(demoData && demoData->FromCache() ? "from the cache" : "converted");
}

// For LLVMFuzzerInitialize: the leak check after single inputs is turned off
// (flags given on the command line still win). It stops every thread of the
// process, and the sound and display threads of a running engine keep it
// waiting; a leak is still reported by the check at the end of the run.
inline void NoLeakCheckPerInput(int* argc, char*** argv) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    static char flag[] = "-detect_leaks=0";
    args.insert(args.begin() + 1, flag);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
}

// Compiles the game script `scriptFile` (below the script directory) into
// the session's parser; false when it did not compile.
inline bool CompileGameScript(oCGame& game, const char* scriptFile) {
    CompilingScript compiling;
    zCScriptParser::SetReparse(true);
    const bool compiled = game.PrepareScriptParser(scriptFile);
    zCScriptParser::SetReparse(false);
    return compiled && !scriptRefused;
}

// Whether the game script declares what a new game needs: without its
// global start-up and init functions or the player's instance the game ends
// with a Fatal message, as it should.
inline bool DeclaresWhatANewGameNeeds(const zCScriptParser& parser) {
    const int hero = parser.FindSymbolIndex("PC_HERO");
    const zCScriptSymbol* symbol = hero > 0 ? parser.GetSymbolByIndex(hero) : nullptr;
    return parser.FindSymbolIndex("STARTUP_GLOBAL") > 0 && parser.FindSymbolIndex("INIT_GLOBAL") > 0 && symbol &&
           symbol->GetType() == zPAR_TYPE_INSTANCE;
}

// Compiles the game script and starts a new game on the demo level; false
// when the script did not compile or lacks what a new game needs.
inline bool StartNewGame(oCGame& game, const char* scriptFile = kDemoGameScript) {
    if (!CompileGameScript(game, scriptFile) || !DeclaresWhatANewGameNeeds(game.GetGameParser())) return false;
    startUpClock.Step("game script");
    game.AssignWorld(theObjectFactory->NewWorld());
    game.CreateGameClock();
    game.LoadGame(-2, kDemoLevel);
    startUpClock.Step("new game");
    return true;
}

}  // namespace fuzzsupport
