// The program's start and ends, run through MainProg in a child process on
// a temporary game tree: the fast exit ends the process, so every run has a
// process of its own. The main menu's answer comes from the fixture menu
// script; a helper thread presses Return until the menu takes it.
#include "game/session/oGameManager.h"
#include "engine/frame/zWinWindow.h"
#include "engine/script/zParser.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "platform/input/input.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::atomic<bool> sawLogo{false};

void NoteLogo(void* data, int type, int8_t level, const zSTRING& line) {
    if (line.find("logo1.bik") != std::string::npos) sawLogo = true;
    enginetest::EchoProblems(data, type, level, line);
}

class GameManagerTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The child works in this process's tree: the parent reads the ini it wrote.
        GTEST_FLAG_SET(death_test_style, "fast");
        const fs::path system = root / "Data" / "Scripts" / "System";
        fs::create_directories(system);
        for (const char* f : {"MENU.SRC", "MENU_CLASSES.D", "MENU_FIXTURE.D"})
            fs::copy_file(fs::path(VELKOR_TEST_DATA) / "menu" / f, system / f, fs::copy_options::overwrite_existing);
        Answer("LEAVE_GAME");
        // The game script, named on every command line ("-PARSE:GAME.D").
        disktest::Touch(root / "Data" / "Scripts" / "GAME.D", "CONST INT VIEW_TIME_PER_CHAR = 100;\n");
    }
    void Answer(const char* action) {
        disktest::Touch(root / "Data" / "Scripts" / "System" / "ANSWER.D",
                        std::string("CONST STRING MENU_ANSWER = \"") + action + "\";\n");
    }
    // Runs MainProg with the command line; `after` runs when MainProg returns.
    template <class After>
    void RunMain(const char* commandLine, After after, int exitCode = 0, const char* errors = "") {
        EXPECT_EXIT(
            {
                zerr.SetSink(&NoteLogo, nullptr);
                zCScriptParser::SetReparse(true);
                ParseCommandLine(commandLine);
                if (!CreateApplicationWindow(true)) std::_Exit(3);
                std::atomic<bool> done{false};
                std::thread presser([&] {
                    while (!done) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        plat::PushKeyEvent(KEY_RETURN, true);
                        plat::PushKeyEvent(KEY_RETURN, false);
                    }
                });
                presser.detach();
                MainProg();
                done = true;
                after();
                enginetest::EchoFailures();
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(exitCode), errors);
    }
    std::string Ini() const { return ReadIni(); }
    bool IniHas(const std::string& line) const { return Ini().find(line + "\r\n") != std::string::npos; }
};

}  // namespace

TEST_F(GameManagerTest, LeavingTheMainMenuEndsThroughTheFastExit) {
    WriteIni("[PERFORMANCE]\r\nrecalc=1\r\n[INTERNAL]\r\nextendedMenu=1\r\n[GAME]\r\nplayLogoVideos=0\r\n");
    RunMain("-ZREPARSE -PARSE:GAME.D -zwindow -PLAYER:PC_FIGHTER", [] { ADD_FAILURE() << "MainProg returned"; });
    EXPECT_TRUE(IniHas("gameStartFailed=0")) << Ini();
    EXPECT_TRUE(IniHas("gameAbnormalExit=1")) << Ini();
    EXPECT_TRUE(IniHas("recalc=0")) << Ini();
    EXPECT_TRUE(IniHas("bloodDetail=3")) << Ini();
    EXPECT_EQ(Ini().find("PC_FIGHTER"), std::string::npos) << Ini();
}

TEST_F(GameManagerTest, WithoutTheFastExitTheSessionAndEngineEndAndMainProgReturns) {
    WriteIni("[GAME]\r\nplayLogoVideos=0\r\n");
    RunMain("-ZREPARSE -PARSE:GAME.D -zwindow -ZNOFASTEXIT -PLAYER:PC_FIGHTER", [] {});
    EXPECT_TRUE(IniHas("gameAbnormalExit=0")) << Ini();
    EXPECT_TRUE(IniHas("bloodDetail=0")) << Ini();
    EXPECT_EQ(Ini().find("PC_FIGHTER"), std::string::npos) << Ini();
}

TEST_F(GameManagerTest, LogoVideosAreOpenedOnlyWhenAskedFor) {
    for (const bool play : {false, true}) {
        WriteIni(play ? "[GAME]\r\nplayLogoVideos=1\r\n" : "[GAME]\r\nplayLogoVideos=0\r\n");
        RunMain("-ZREPARSE -PARSE:GAME.D -zwindow -ZNOFASTEXIT", [play] { EXPECT_EQ(sawLogo.load(), play); });
    }
}

TEST_F(GameManagerTest, NoMenuStartsANewGameWithTheDefaultWorld) {
    WriteIni("[GAME]\r\nplayLogoVideos=0\r\n[INTERNAL]\r\ngamePath=\r\n");
    EXPECT_EXIT(
        {
            zerr.SetSink(&enginetest::EchoProblems, nullptr);
            zCScriptParser::SetReparse(true);
            ParseCommandLine("-ZREPARSE -PARSE:GAME.D -zwindow -NOMENU");
            if (!CreateApplicationWindow(true)) std::_Exit(3);
            MainProg();
            std::_Exit(0);
        },
        // The fixture's script has no start-up functions: the new game ends
        // there.
        ::testing::ExitedWithCode(zEXIT_FATAL),
        "LoadGame \\(slot -2\\): newworld.newworld.vlk(.|\n)*Global Startup Function not found: the game script "
        "GAME.D has no function STARTUP_GLOBAL");
}

TEST_F(GameManagerTest, AnUnknownMenuActionIsFatal) {
    Answer("XYZ");
    WriteIni("[GAME]\r\nplayLogoVideos=0\r\n");
    RunMain(
        "-ZREPARSE -PARSE:GAME.D -zwindow", [] {}, zEXIT_FATAL, "Menu Selection not known :XYZ");
}
