#include "engine/frame/zOptionStartup.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/frame/zWinMain.h"

#include <gtest/gtest.h>

namespace {

class OptionStartupTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        SetOptionsExecutableDirectory(zSTRING((root / "System").string()));
        ParseCommandLine("");
    }
    void TearDown() override {
        ExitOptions();
        SetOptionsExecutableDirectory("");
        ParseCommandLine("");
        OptionTest::TearDown();
    }
};

}  // namespace

TEST_F(OptionStartupTest, AFreshStartWritesTheStartRecord) {
    InitOptions();
    ASSERT_NE(zoptions, nullptr);
    const std::string ini = disktest::Slurp(root / "System" / "tarvos.ini");
    EXPECT_EQ(ini, "[INTERNAL]\r\ngameStartFailed=1\r\ngameAbnormalExit=1\r\ngameStarts=1\r\n[GAME]\r\n");
    EXPECT_TRUE(zoptions->GetBool(zOPT_SEC_PERFORMANCE, "recalc", false));
}

TEST_F(OptionStartupTest, AnAbnormalEndIsKeptAndANormalEndRecorded) {
    disktest::Touch(root / "System" / "tarvos.ini",
                    "[INTERNAL]\r\ngameStartFailed=1\r\ngameAbnormalExit=1\r\ngameStarts=4\r\ntestmode=1\r\n");
    InitOptions();
    EXPECT_EQ(zoptions->GetInt(zOPT_SEC_INTERNAL, "gameStarts", 0), 5);
    EXPECT_TRUE(zoptions->GetBool(zOPT_SEC_INTERNAL, "gameAbnormalExit", false));
    EXPECT_FALSE(zoptions->EntryExists(zOPT_SEC_INTERNAL, "testmode"));
    ExitOptions();
    EXPECT_EQ(zoptions, nullptr);
    const std::string ini = disktest::Slurp(root / "System" / "tarvos.ini");
    EXPECT_NE(ini.find("gameAbnormalExit=0\r\n"), std::string::npos);
    EXPECT_NE(ini.find("gameStarts=5\r\n"), std::string::npos);
}

TEST_F(OptionStartupTest, TheIniSwitchNamesTheFile) {
    ParseCommandLine("-ini:other.ini");
    InitOptions();
    EXPECT_EQ(GetIniFileName(), "OTHER.INI");
    EXPECT_TRUE(disktest::stdfs::exists(root / "System" / "other.ini"));
}

TEST(LogConsoleCommands, Answers) {
    const int8_t level = zerr.GetFilterLevel();
    const zSTRING authors = zerr.GetFilterAuthors();
    zSTRING answer;
    EXPECT_EQ(EvalLogConsoleCommand("ZERR LEVEL 300", answer), 1);
    EXPECT_EQ(answer, "max.level is now: 44");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR LEVEL 5", answer), 1);
    EXPECT_EQ(EvalLogConsoleCommand("ZERR AUTHORS DU", answer), 1);
    EXPECT_EQ(answer, "logged authors are now: DU");
    zerr.SetFilterAuthors("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR STATUS", answer), 1);
    EXPECT_EQ(answer, "max.level: 5  (authors: ABCDEFGHIJKLMNOPQRSTUVWXYZ)\nflags: [0]\ntargets: " +
                          zerr.GetTargetsText() + "\n");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR SEARCHWATCH", answer), 1);
    EXPECT_EQ(answer, "watch not found");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR REM FIRST WORDS", answer), 1);
    EXPECT_EQ(answer, "added remark \"FIRST\"");
    answer = "kept";
    EXPECT_EQ(EvalLogConsoleCommand("ZERR", answer), 0);
    EXPECT_EQ(EvalLogConsoleCommand("ZERR ZVIEW", answer), 0);
    EXPECT_EQ(EvalLogConsoleCommand("ZTOGGLE X", answer), 0);
    EXPECT_EQ(answer, "kept");
    zerr.SetFilterLevel(level);
    zerr.SetFilterAuthors(authors);
}
