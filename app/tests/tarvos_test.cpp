// The program as a user starts it: the built tarvos in a child process with
// its own state and runtime folders, its output and exit code collected.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("tarvos_test_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root);
        for (const char* dir : {"state", "run", "empty"}) fs::create_directories(root / dir);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs tarvos with the arguments (and the extra environment entries);
    // the child ends within two minutes or is killed. With `unprivileged`
    // a child of root runs as the user nobody, for whom folder permissions
    // count; exit code kNoUnprivilegedRun says the tree is closed to it.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               bool unprivileged = false, const std::function<void()>& whileRunning = {}) {
        Result r;
        const fs::path out = root / "out.txt", err = root / "err.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
            ::unsetenv("TARVOS_SYSTEM");
            ::unsetenv("TARVOS_HEADLESS");
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) std::_Exit(120);
            if (unprivileged && ::geteuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    std::_Exit(kNoUnprivilegedRun);
                if (::access(TARVOS_PROGRAM, X_OK) != 0) std::_Exit(kNoUnprivilegedRun);
            }
            std::vector<char*> argv{const_cast<char*>(TARVOS_PROGRAM)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TARVOS_PROGRAM, argv.data());
            std::_Exit(121);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "tarvos did not end within two minutes";
                break;
            }
            if (whileRunning) whileRunning();
            ::usleep(20000);
        }
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }
    std::string Log() const {
        std::string all;
        std::error_code ec;
        if (!fs::is_directory(root / "state" / "tarvos", ec)) return all;
        for (const auto& entry : fs::directory_iterator(root / "state" / "tarvos"))
            if (entry.path().filename().string().rfind("errorlog_by_", 0) == 0) all += ReadFile(entry.path());
        return all;
    }

    // A copy of the demo module with an empty savegame folder of its own,
    // so that a run never writes into the source tree.
    fs::path MakeModule() {
        const fs::path source = fs::path(VELKOR_SOURCE_ROOT) / "data";
        const fs::path mod = root / "mod";
        fs::create_directories(mod / "SAVES");
        for (const char* dir : {"SYSTEM", "_WORK", "WEB", "TOOLS"})
            fs::copy(source / dir, mod / dir, fs::copy_options::recursive);
        return mod;
    }
    std::vector<std::string> SmokeArgs(const fs::path& mod, const char* frames,
                                       const std::string& world = "DEMOLEVEL.VLK") const {
        return {"--system",  (mod / "SYSTEM").string(),    "--headless",   "--smoke",  frames,
                "-ZREPARSE", "-PARSE:CONTENT\\TARVOS.SRC", "-3D:" + world, "-ZWINDOW", "-ZLOG:0,F"};
    }
    std::vector<std::string> ScenarioArgs(const fs::path& mod, const fs::path& file,
                                          const std::string& world = "DEMOLEVEL.VLK") const {
        return {"--system",  (mod / "SYSTEM").string(),    "--headless",   "--scenario", file.string(),
                "-ZREPARSE", "-PARSE:CONTENT\\TARVOS.SRC", "-3D:" + world, "-ZWINDOW",   "-ZLOG:0,F"};
    }

    // Root ignores folder permissions: for a run as nobody (Run's
    // `unprivileged`), nobody is given the state folders and the module copy
    // but for its savegames.
    void HandTheModuleToNobody(const fs::path& mod) {
        if (::geteuid() != 0) return;
        for (const char* dir : {"state", "run"}) ASSERT_EQ(::chown((root / dir).c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(mod.c_str(), kNobody, kNobody), 0);
        for (const char* dir : {"SYSTEM", "_WORK", "WEB", "TOOLS"}) {
            ASSERT_EQ(::chown((mod / dir).c_str(), kNobody, kNobody), 0);
            for (const auto& entry : fs::recursive_directory_iterator(mod / dir))
                ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        }
    }
    // Nobody owns the savegames too: the folder's write permission is what
    // the run sees.
    void HandTheSavegamesToNobody(const fs::path& saves) {
        if (::geteuid() != 0) return;
        ASSERT_EQ(::chown(saves.c_str(), kNobody, kNobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(saves))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    // Takes the write permission of the savegame folder and its slots away,
    // or gives it back.
    static void SetSavesWritable(const fs::path& saves, bool writable) {
        const auto option = writable ? fs::perm_options::add : fs::perm_options::remove;
        for (const auto& entry : fs::recursive_directory_iterator(saves))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_write, option);
        fs::permissions(saves, fs::perms::owner_write, option);
    }

    // A game saved into slot 1, then a run from the main menu with the
    // savegame folder closed: "Load game", slot 1, the refusal's notice
    // (the folder is made writable again once the refusal is logged) read
    // with Return, then `steps`; at the end the game is left through the
    // menu. `madeWritable` says whether the refusal came.
    Result PlayARefusedLoadThen(const std::string& steps, bool& madeWritable) {
        const fs::path mod = MakeModule();
        EXPECT_EQ(Run(SmokeArgs(mod, "2")).exitCode, 0);
        const fs::path saves = mod / "SAVES";
        HandTheModuleToNobody(mod);
        HandTheSavegamesToNobody(saves);
        fs::remove_all(root / "state" / "tarvos");
        SetSavesWritable(saves, false);
        const fs::path file = root / "refused.scenario";
        std::ofstream(file, std::ios::binary) << "wait 3\npress KEY_DOWN\npress KEY_RETURN\nwait 3\n"
                                                 "press KEY_DOWN\npress KEY_RETURN\nwait 150\npress KEY_RETURN\n"
                                                 "wait 3\n"
                                              << steps
                                              << "press KEY_ESCAPE\nwait 5\npress KEY_DOWN\npress KEY_DOWN\n"
                                                 "press KEY_RETURN\n";
        madeWritable = false;
        const Result r = Run(ScenarioArgs(mod, file), {}, true, [&] {
            if (madeWritable || Log().find("could not be copied") == std::string::npos) return;
            SetSavesWritable(saves, true);
            madeWritable = true;
        });
        if (!madeWritable) SetSavesWritable(saves, true);
        return r;
    }

    static constexpr uid_t kNobody = 65534;
    static constexpr int kNoUnprivilegedRun = 122;
    fs::path root;
};

// Every file below a folder, by its path relative to the folder, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = ReadFile(entry.path());
    return files;
}

TEST_F(ProgramTest, HelpPrintsTheUsageAndEndsNormally) {
    const Result r = Run({"--help", "-ZWINDOW"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: tarvos"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--system DIR"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, AWrongProgramOptionPrintsTheHelpAndEndsWithOne) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--x"}, "unknown option --x"},          {{"-ZWINDOW", "--fullscreen"}, "unknown option --fullscreen"},
        {{"--system"}, "--system needs a value"}, {{"--smoke", "many"}, "frame count"},
        {{"--smoke", "0"}, "frame count"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: tarvos"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A folder without the directory script stops the program before the engine
// starts, whether it comes from the option or from the environment.
TEST_F(ProgramTest, ASystemFolderWithoutTheDirectoryScriptIsFatalBeforeTheStart) {
    const std::string empty = (root / "empty").string();
    for (const bool fromEnv : {false, true}) {
        const std::string env = "TARVOS_SYSTEM=" + empty;
        const Result r = fromEnv ? Run({"-ZLOG:5,F"}, {env}) : Run({"--system", empty, "-ZLOG:5,F"});
        EXPECT_EQ(r.exitCode, 1);  // a Fatal before the engine start-up
        EXPECT_NE(r.err.find("Fatal"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find((root / "empty" / "paths.d").string()), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root / "state" / "tarvos"));
    }
}

// The demo module started headless in smoke mode: a new game on the demo
// level, the frames drawn, a save into slot 1 and its load checked, frames
// again, the normal fast exit.
TEST_F(ProgramTest, HeadlessSmokeRunPlaysSavesAndLoadsTheDemoGame) {
    const fs::path mod = MakeModule();
    const Result r = Run(SmokeArgs(mod, "5"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    size_t at = 0;
    for (const char* step : {"LoadGame (slot -2): DEMOLEVEL.VLK", "SMOKE: 5 frames drawn", "SMOKE: saved into slot 1",
                             "SMOKE: loaded slot 1", "SMOKE: 5 frames drawn"}) {
        const size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        at = found + 1;
    }
    EXPECT_EQ(log.find("game script"), std::string::npos) << log;
    EXPECT_EQ(log.find("SMOKE: failed"), std::string::npos) << log;

    // The slot holds the savegame's files, its description names the world.
    std::map<std::string, fs::path> files;  // by upper-case name
    for (const auto& entry : fs::directory_iterator(mod / "SAVES" / "SAVEGAME1")) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        files[name] = entry.path();
    }
    for (const char* name : {"SAVEINF.SAV", "SAVEHDR.SAV", "SAVEDAT.SAV", "LOG.SAV", "THUMB.SAV", "DEMOLEVEL.SAV"})
        EXPECT_TRUE(files.count(name)) << name;
    const std::string info = files.count("SAVEINF.SAV") ? ReadFile(files["SAVEINF.SAV"]) : std::string();
    EXPECT_NE(info.find("DEMOLEVEL"), std::string::npos) << info;
    EXPECT_NE(info.find("VersionMajor"), std::string::npos) << info;
    // Saved without a typed title into a slot that held no world: "... ",
    // not the empty slot's "---".
    EXPECT_NE(info.find(":... \n"), std::string::npos) << info;
    EXPECT_EQ(info.find(":---"), std::string::npos) << info;
}

// A savegame folder the player may not write to: the save fails with the
// smoke code and a line naming it, and the slot keeps what it held.
TEST_F(ProgramTest, ASaveIntoAReadOnlySavegameFolderFailsAndKeepsTheSlot) {
    const fs::path mod = MakeModule();
    ASSERT_EQ(Run(SmokeArgs(mod, "2")).exitCode, 0);
    const fs::path saves = mod / "SAVES";
    const auto before = FilesBelow(saves / "SAVEGAME1");
    ASSERT_FALSE(before.empty());

    HandTheModuleToNobody(mod);
    fs::remove_all(root / "state" / "tarvos");
    SetSavesWritable(saves, false);
    const Result r = Run(SmokeArgs(mod, "2"), {}, true);
    SetSavesWritable(saves, true);
    if (r.exitCode == kNoUnprivilegedRun) GTEST_SKIP() << "the build tree is closed to an unprivileged user";

    EXPECT_EQ(r.exitCode, 9) << r.err;
    EXPECT_NE(r.err.find("the save into slot 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(Log().find("SMOKE: failed: the save into slot 1 failed"), std::string::npos);
    EXPECT_EQ(FilesBelow(saves / "SAVEGAME1"), before);
}

// Replaces every occurrence of a text in a file of the module copy.
void ReplaceInFile(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = ReadFile(file);
    ASSERT_NE(text.find(from), std::string::npos) << from << " in " << file;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary) << text;
}

// A tiny scenario played on copies of the demo module: the whole copy plays
// it to the end, a copy broken on purpose fails at the step that sees the
// fault, naming its line and what it found, with the smoke code.
TEST_F(ProgramTest, AScenarioPlaysAndFailsAtTheStepThatSeesTheFault) {
    const std::string tiny =
        "wait 5\n"
        "press KEY_RETURN\n"
        "check items ItPo_Health = 1 within 100\n"
        "press KEY_ESCAPE\n"
        "wait 5\n"
        "press KEY_UP\n"
        "press KEY_UP\n"
        "press KEY_RETURN\n"
        "wait 5\n"
        "press KEY_DOWN\n"
        "press KEY_DOWN\n"
        "press KEY_RETURN\n"
        "wait 3\n"
        "type \"Tiny Run 2\"\n"
        "press KEY_RETURN\n"
        "check slot 2 \"Tiny Run 2\" within 100\n"
        "press KEY_ESCAPE\n"
        "wait 5\n"
        "press KEY_DOWN\n"
        "press KEY_DOWN\n"
        "press KEY_RETURN\n";
    struct Case {
        const char* fault;
        const char* file;  // below the module's scripts
        const char* from;
        const char* to;
        const char* failure;  // empty: the scenario plays to the end
    };
    const Case cases[] = {
        {"none", nullptr, nullptr, nullptr, ""},
        {"the hero's potion removed", "CONTENT/NPC/PC_HERO.D", "CreateInvItem(self, ItPo_Health);", "",
         "line 3: the check does not hold (found 0 carried)"},
        {"the save menu's slot item renamed", "SYSTEM/MENU_SAVEGAME.D", "MENUITEM_SAVE_SLOT2", "MENUITEM_SAVE_SECOND",
         "line 16: the check does not hold (found an empty slot)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        fs::remove_all(root / "mod");
        fs::remove_all(root / "state" / "tarvos");
        const fs::path mod = MakeModule();
        if (c.file) ReplaceInFile(mod / "_WORK" / "DATA" / "SCRIPTS" / c.file, c.from, c.to);
        const fs::path file = root / "tiny.scenario";
        std::ofstream(file, std::ios::binary) << tiny;
        const Result r = Run({"--system", (mod / "SYSTEM").string(), "--headless", "--scenario", file.string(),
                              "-ZREPARSE", "-PARSE:CONTENT\\TARVOS.SRC", "-3D:DEMOLEVEL.VLK", "-ZWINDOW", "-ZLOG:0,F"});
        if (*c.failure == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos);
            EXPECT_NE(ReadFile(mod / "SYSTEM" / "tarvos.ini").find("gameStartFailed=0"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.exitCode, 9) << r.err;
        EXPECT_NE(r.err.find(std::string("tarvos: scenario: ") + c.failure), std::string::npos) << r.err;
        EXPECT_NE(Log().find(std::string("SCENARIO: failed: ") + c.failure), std::string::npos);
    }
}

// The hero of the shipped demo walks by keys: the forward key held runs him
// along the room, the turn keys bring him round to face the way back, and
// held again the forward key takes him back near where he started; the
// frame time is fixed, so the distances are the same on every machine.
TEST_F(ProgramTest, TheDemoHeroWalksTurnsAndWalksBackByKeys) {
    const fs::path mod = MakeModule();
    const fs::path file = root / "walk.scenario";
    std::ofstream(file, std::ios::binary)
        << "wait 5\npress KEY_RETURN\ncheck near START 200 within 300\n"
           "mark\nhold keyUp 15\ncheck moved 150\n"
           "face WP_ROOM_SOUTH within 100\nwait 10\n"
           "hold keyUp 15\nwait 10\ncheck near WP_ROOM_SOUTH 120\n"
           "face WP_ROOM_DOOR within 100\n"
           "press KEY_ESCAPE\nwait 5\npress KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\n";
    const Result r = Run({"--system", (mod / "SYSTEM").string(), "--headless", "--scenario", file.string(), "-ZREPARSE",
                          "-PARSE:CONTENT\\TARVOS.SRC", "-3D:DEMOLEVEL.VLK", "-ZWINDOW", "-ZLOG:0,F"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos) << r.err;
}

// The shipped scenario of a game saved in the middle of the fight with the
// guard and loaded: it plays to the end, the swords drawn after the load,
// and the load takes every value of the fighters' animation state without
// refusing one.
TEST_F(ProgramTest, AGameSavedInTheMiddleOfAFightLoadsWithTheSwordsDrawn) {
    const fs::path mod = MakeModule();
    const Result r = Run(ScenarioArgs(mod, mod / "TOOLS" / "DATA" / "DEMO_FIGHT_SAVE.SCENARIO"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    EXPECT_NE(log.find("SCENARIO: played to the end"), std::string::npos) << r.err;
    EXPECT_EQ(log.find("out of range"), std::string::npos) << log;
}

// A sub-menu opened and closed before a game runs: the scenario goes on
// frame by frame in the main menu (no world is drawn there) and ends at the
// check that cannot hold instead of waiting for a key forever.
TEST_F(ProgramTest, AScenarioGoesOnInTheMenusBeforeAGame) {
    const fs::path mod = MakeModule();
    const fs::path file = root / "menus.scenario";
    std::ofstream(file, std::ios::binary) << "wait 3\npress KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\nwait 5\n"
                                             "press KEY_ESCAPE\nwait 5\ncheck near START 200 within 20\n";
    const Result r = Run({"--system", (mod / "SYSTEM").string(), "--headless", "--scenario", file.string(), "-ZREPARSE",
                          "-PARSE:CONTENT\\TARVOS.SRC", "-3D:DEMOLEVEL.VLK", "-ZWINDOW", "-ZLOG:0,F"});
    EXPECT_EQ(r.exitCode, 9) << r.err;
    EXPECT_NE(r.err.find("tarvos: scenario: line 8: the check does not hold (found no hero)"), std::string::npos)
        << r.err;
}

// A fresh install's controls menu names the keys in English, the language
// of the game's texts (the system here reports no German keyboard), and the
// ini gets no layout of its own: in a new game, Escape, Options, Controls
// (two up from the first option), and out again.
TEST_F(ProgramTest, TheControlsMenuOfAFreshInstallNamesTheKeysInEnglish) {
    const fs::path mod = MakeModule();
    const fs::path file = root / "controls.scenario";
    std::ofstream(file, std::ios::binary) << "wait 5\npress KEY_RETURN\ncheck near START 200 within 300\n"
                                             "press KEY_ESCAPE\nwait 5\npress KEY_DOWN\npress KEY_RETURN\nwait 5\n"
                                             "press KEY_UP\npress KEY_UP\npress KEY_RETURN\n"
                                             "check shown \"CURSOR UP\" within 20\ncheck shown \"LEFT CTRL\"\n"
                                             "check shown \"SPACE\"\n"
                                             "press KEY_ESCAPE\nwait 5\npress KEY_ESCAPE\nwait 5\n"
                                             "press KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\n";
    const Result r = Run(ScenarioArgs(mod, file));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(mod / "SYSTEM" / "tarvos.ini").find("keyboardLayout"), std::string::npos);
}

// The developer console, opened with F2 in a game started with -DEVMODE:
// "help" typed letter by letter, as completion rewrites the line after
// each one, runs the help and lists the commands (the list's end is seen).
TEST_F(ProgramTest, HelpTypedIntoTheConsoleListsTheCommands) {
    const fs::path mod = MakeModule();
    const fs::path file = root / "console.scenario";
    std::ofstream(file, std::ios::binary) << "wait 5\npress KEY_RETURN\ncheck near START 200 within 300\n"
                                             "press KEY_F2\nwait 2\ntype \"help\"\npress KEY_RETURN\n"
                                             "check shown \"GOTO VOB\" within 10\n"
                                             "press KEY_F2\nwait 2\n"
                                             "press KEY_ESCAPE\nwait 5\npress KEY_DOWN\npress KEY_DOWN\n"
                                             "press KEY_RETURN\n";
    std::vector<std::string> args = ScenarioArgs(mod, file);
    args.push_back("-DEVMODE");
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos) << r.err;
}

// Settings the program cannot use, from the ini and the command line: each
// is told once, with its section and key (or its switch) and the value used
// instead, and the game plays on.
TEST_F(ProgramTest, UnusableSettingsAreToldWithTheValueUsedInstead) {
    const fs::path mod = MakeModule();
    std::ofstream(mod / "SYSTEM" / "tarvos.ini", std::ios::binary)
        << "[VIDEO]\r\nzTexMaxSize=abc\r\nzVidResFullscreenX=-800\r\n[SOUND]\r\nsoundVolume=abc\r\n"
           "musicVolume=loud\r\n";
    std::vector<std::string> args = SmokeArgs(mod, "2");
    for (const char* extra : {"-ZRES:abc", "-ZMAXFRAMERATE:fast"}) args.push_back(extra);
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    const char* const told[] = {
        "[VIDEO] zTexMaxSize=abc cannot be used; the program uses 16384 instead",
        "[VIDEO] zVidResFullscreenX=-800 cannot be used; the program uses 800 instead",
        "[SOUND] soundVolume=abc cannot be used; the program uses 1 instead",
        "[SOUND] musicVolume=loud cannot be used; the program uses 0.9 instead",
        "the switch -ZRES:ABC cannot be used; the program uses 800,600,32 instead",
        "the switch -ZMAXFRAMERATE:FAST cannot be used; the program uses the default frame pacing instead",
    };
    for (const char* line : told) {
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        if (at != std::string::npos) {
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "told twice: " << line;
        }
    }
    EXPECT_NE(log.find("SMOKE: loaded slot 1"), std::string::npos);

    // An ini file in a folder that does not exist cannot be saved there:
    // the default file is used, and the player is told.
    fs::remove_all(root / "state" / "tarvos");
    args = SmokeArgs(mod, "2");
    args.push_back("-ini:nowhere/own.ini");
    const Result other = Run(args);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(Log().find("the switch -INI:NOWHERE/OWN.INI cannot be used; the program uses tarvos.ini (its folder does "
                         "not exist) instead"),
              std::string::npos)
        << Log();
}

// The error box of a game started in a window (a syntax error in a dialogue
// script) closes by Return, Escape, Space and keypad Enter as by its button.
// Played on a virtual display without a window manager, where the box gets
// the keys only when it takes the focus itself; skipped on a machine
// without Xvfb and xdotool.
TEST_F(ProgramTest, KeysCloseTheErrorBox) {
    if (std::system(
            "command -v Xvfb > /dev/null && command -v xdotool > /dev/null && command -v xwininfo > /dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb, xdotool and xwininfo";
    const std::string display = ":" + std::to_string(200 + ::getpid() % 500);
    const pid_t server = ::fork();
    if (server == 0) {
        if (!std::freopen("/dev/null", "w", stderr)) std::_Exit(120);
        ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
        std::_Exit(121);
    }
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) ::usleep(50000);
    ASSERT_TRUE(fs::exists(socket)) << "Xvfb did not start on " << display;
    const std::string xdotool = "DISPLAY=" + display + " xdotool";

    for (const char* key : {"Return", "Escape", "space", "KP_Enter"}) {
        SCOPED_TRACE(key);
        fs::remove_all(root / "mod");
        fs::remove_all(root / "state" / "tarvos");
        const fs::path mod = MakeModule();
        ReplaceInFile(mod / "_WORK" / "DATA" / "SCRIPTS" / "CONTENT" / "STORY" / "DIA_BRAM.D", "permanent = TRUE;",
                      "permanent = TRUE");
        int boxes = 0;
        auto lastLook = std::chrono::steady_clock::now();
        const Result r = Run(
            {"--system", (mod / "SYSTEM").string(), "-ZREPARSE", "-PARSE:CONTENT\\TARVOS.SRC", "-3D:DEMOLEVEL.VLK",
             "-ZWINDOW", "-ZLOG:0,F"},
            {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null"}, false, [&] {
                if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500)) return;
                lastLook = std::chrono::steady_clock::now();
                const std::string look = "DISPLAY=" + display +
                                         " xwininfo -root -children 2>/dev/null | grep -q "
                                         "'\"Error-Message\"'";
                if (std::system(look.c_str()) != 0) return;
                ++boxes;
                ::usleep(300000);  // the box takes the focus
                const int sent = std::system((xdotool + " key " + key + " > /dev/null 2>&1").c_str());
                EXPECT_EQ(sent, 0);
            });
        EXPECT_GE(boxes, 1);
        EXPECT_LE(boxes, 3) << "the box stayed up after the key";
        EXPECT_NE(r.exitCode, 128 + SIGKILL) << r.exitCode << " " << r.err;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

// A scenario whose last step leaves the game in the main menu, before a game
// or over a running one, ends as a finished scenario does.
TEST_F(ProgramTest, AScenarioEndingInTheMainMenuEndsAsFinished) {
    const fs::path mod = MakeModule();
    for (const char* steps : {"wait 3\npress KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\nwait 5\npress KEY_ESCAPE\n",
                              "wait 5\npress KEY_RETURN\ncheck near START 200 within 300\npress KEY_ESCAPE\n"}) {
        SCOPED_TRACE(steps);
        fs::remove_all(root / "state" / "tarvos");
        const fs::path file = root / "menu_end.scenario";
        std::ofstream(file, std::ios::binary) << steps;
        const Result r = Run(ScenarioArgs(mod, file));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos) << r.err;
    }
}

// A scenario the reader refuses stops the program before the engine starts,
// naming the file and the line; so does a scenario that cannot be read, and
// a folder given as the scenario, named as one.
TEST_F(ProgramTest, ARefusedScenarioEndsBeforeTheStart) {
    const fs::path file = root / "bad.scenario";
    std::ofstream(file, std::ios::binary) << "wait 5\npress keyJump\n";
    for (const auto& [path, message] :
         {std::pair{file.string(), file.string() + ": line 2: an unknown key 'keyJump'"},
          std::pair{(root / "none").string(), std::string("cannot read the scenario")},
          std::pair{root.string(), "the scenario " + root.string() + " is a folder, not a file"}}) {
        const Result r = Run({"--headless", "--scenario", path, "-ZLOG:5,F"});
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_NE(r.err.find("tarvos: scenario: " + message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root / "state" / "tarvos"));
    }
    const Result both = Run({"--smoke", "3", "--scenario", file.string()});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_NE(both.err.find("--smoke and --scenario exclude each other"), std::string::npos) << both.err;
}

// A world that cannot be loaded (a cut-short copy of the demo level): the
// smoke run and a scenario fail, naming it, instead of playing on in an
// empty world; in the menus the player is told and is back in the main menu.
TEST_F(ProgramTest, AWorldThatDoesNotLoadFailsTheSmokeRunAndTheScenario) {
    const fs::path mod = MakeModule();
    const fs::path worlds = mod / "_WORK" / "DATA" / "WORLDS";
    const std::string level = ReadFile(worlds / "DEMOLEVEL.VLK");
    std::ofstream(worlds / "CUTSHORT.VLK", std::ios::binary) << level.substr(0, level.size() / 2);

    const Result smoke = Run(SmokeArgs(mod, "3", "CUTSHORT.VLK"));
    EXPECT_EQ(smoke.exitCode, 9) << smoke.err;
    EXPECT_NE(smoke.err.find("tarvos: smoke: the world could not be loaded"), std::string::npos) << smoke.err;

    fs::remove_all(root / "state" / "tarvos");
    const fs::path file = root / "new.scenario";
    std::ofstream(file, std::ios::binary) << "wait 5\npress KEY_RETURN\nwait 20\npress KEY_ESCAPE\nwait 5\n"
                                             "press KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\n";
    const Result r = Run(ScenarioArgs(mod, file, "CUTSHORT.VLK"));
    EXPECT_EQ(r.exitCode, 9) << r.err;
    EXPECT_NE(r.err.find("tarvos: scenario: the world could not be loaded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(The world CUTSHORT.VLK could not be loaded"), std::string::npos) << r.err;
}

// A savegame folder the player may not write to: loading a slot from the
// main menu fails with a notice that says why; once the folder is writable
// again the same slot loads into a running game the hero walks in.
TEST_F(ProgramTest, ALoadThatFailsOnAWriteProtectedFolderTellsAndTheSlotLoadsLater) {
    // After the notice: the same slot once more, and the hero walks.
    bool madeWritable = false;
    const Result r = PlayARefusedLoadThen(
        "press KEY_DOWN\npress KEY_RETURN\nwait 3\npress KEY_DOWN\npress KEY_RETURN\n"
        "check near START 300 within 200\nwait 10\nmark\nhold keyUp 15\n"
        "check moved 150\n",
        madeWritable);
    if (r.exitCode == kNoUnprivilegedRun) GTEST_SKIP() << "the build tree is closed to an unprivileged user";
    EXPECT_TRUE(madeWritable);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    EXPECT_NE(log.find("told the player: The savegame cannot be loaded: it could not be copied"), std::string::npos)
        << log;
    EXPECT_NE(log.find("SCENARIO: played to the end"), std::string::npos) << log;
}

// The same refused load, and then "New game": the new game runs and is seen
// as after any other start (the scenario's frames, counted in drawn frames,
// go on), and the hero walks in it.
TEST_F(ProgramTest, ANewGameAfterARefusedLoadRunsAndShows) {
    // After the notice: "New game", and the hero walks.
    bool madeWritable = false;
    const Result r = PlayARefusedLoadThen(
        "press KEY_RETURN\n"
        "check near START 300 within 200\nwait 10\nmark\nhold keyUp 15\n"
        "check moved 150\n",
        madeWritable);
    if (r.exitCode == kNoUnprivilegedRun) GTEST_SKIP() << "the build tree is closed to an unprivileged user";
    EXPECT_TRUE(madeWritable);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(Log().find("SCENARIO: played to the end"), std::string::npos) << Log();
}

// A save that fails (the savegame folder is write-protected): the check of
// the slot reads what is on disk, so the typed title, which the menu hands
// on before the write, does not pass for a saved game.
TEST_F(ProgramTest, TheSlotCheckReadsTheSlotOnDisk) {
    const fs::path mod = MakeModule();
    const fs::path saves = mod / "SAVES";
    HandTheModuleToNobody(mod);
    SetSavesWritable(saves, false);
    const fs::path file = root / "save.scenario";
    std::ofstream(file, std::ios::binary) << "wait 5\npress KEY_RETURN\nwait 20\npress KEY_ESCAPE\nwait 5\n"
                                             "press KEY_UP\npress KEY_UP\npress KEY_RETURN\nwait 5\n"
                                             "press KEY_DOWN\npress KEY_DOWN\npress KEY_RETURN\nwait 3\n"
                                             "type \"Never Written\"\npress KEY_RETURN\n"
                                             "check slot 2 \"Never Written\" within 50\n";
    const Result r = Run(ScenarioArgs(mod, file), {}, true);
    SetSavesWritable(saves, true);
    if (r.exitCode == kNoUnprivilegedRun) GTEST_SKIP() << "the build tree is closed to an unprivileged user";
    EXPECT_EQ(r.exitCode, 9) << r.err;
    EXPECT_NE(r.err.find("line 16: the check does not hold (found an empty slot)"), std::string::npos) << r.err;
}

// The run command starts a named program as it is, on the demo module,
// with the user's arguments after the module's own.
TEST_F(ProgramTest, TheRunCommandStartsANamedProgramWithoutBuilding) {
    const fs::path fake = root / "fake-tarvos";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const std::string command = "TARVOS=" + fake.string() + " " + VELKOR_SOURCE_ROOT +
                                "/scripts/run --headless --smoke 3 > " + (root / "run.out").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(root / "run.out");
    EXPECT_EQ(ReadFile(root / "run.out"), "");  // nothing installed or built
    EXPECT_EQ(ReadFile(root / "fake-tarvos.args"),
              "--system\ndata/SYSTEM\n-ZREPARSE\n-PARSE:CONTENT\\TARVOS.SRC\n-3D:DEMOLEVEL.VLK\n-ZWINDOW\n"
              "--headless\n--smoke\n3\n");

    const std::string missing = "TARVOS=" + (root / "none").string() + " " + VELKOR_SOURCE_ROOT + "/scripts/run";
    const int status = std::system((missing + " > /dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

}  // namespace

// The shipped fight scenario: the hero draws with the weapon key, walks up
// to the guard and strikes a two-step combo; the guard loses hitpoints,
// fights back through his fight AI, the hero's parades strike sparks, and
// the guard strikes the hero down; the sword is sheathed and the game left.
// The frame time is fixed and resources load on the game's thread, so the
// run, with its exact hitpoints and blows, is the same on every machine.
TEST_F(ProgramTest, TheShippedFightScenarioPlaysToTheEnd) {
    const fs::path mod = MakeModule();
    const Result r = Run({"--system", (mod / "SYSTEM").string(), "--headless", "--scenario",
                          (mod / "TOOLS" / "DATA" / "DEMO_FIGHT.SCENARIO").string(), "-ZREPARSE",
                          "-PARSE:CONTENT\\TARVOS.SRC", "-3D:DEMOLEVEL.VLK", "-ZWINDOW", "-ZLOG:5,F"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Log();
    EXPECT_NE(log.find("SCENARIO: played to the end"), std::string::npos) << r.err;
    EXPECT_EQ(log.find("Fault:"), std::string::npos) << log;
}
