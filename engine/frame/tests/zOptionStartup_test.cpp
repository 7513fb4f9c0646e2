/*
 * Runs option startup and shutdown against a scratch directory tree and checks what they leave in
 * tarvos.ini and in the global zoptions. The fixture points the options at a System folder in that
 * tree, a test writes an ini or sets a command line, and only then calls InitOptions, since both
 * are read there. Other tests go through startup to reach window focus handling and the clearing
 * of temporary files left by killed saves. The last one sends text commands to the log. Options,
 * command line, video hooks and log filters are process-wide, so they are put back after use.
 */
#include "engine/frame/zOptionStartup.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zVideoHooks.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "platform/error/error.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>

namespace {

// Gives each option test its own tree with the executable directory set to its System folder and
// an empty command line. InitOptions is left to the tests, because many of them must first prepare
// the ini or the switches.
class OptionStartupTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        SetOptionsExecutableDirectory(zSTRING((root / "System").string()));
        ParseCommandLine("");
    }
    void TearDown() override {
        // The exit writes to the ini, so it has to run while the executable directory still names
        // the tree. It also runs after tests that already called ExitOptions themselves.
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
    // Nothing has called ExitOptions yet, so this is what a process that dies now would leave
    // behind. gameAbnormalExit is set to 1 in advance and only an orderly exit turns it to 0.
    EXPECT_EQ(ini, "[INTERNAL]\r\ngameStartFailed=1\r\ngameAbnormalExit=1\r\ngameStarts=1\r\n[GAME]\r\n");
    EXPECT_TRUE(zoptions->GetBool(zOPT_SEC_PERFORMANCE, "recalc", false));
}

TEST_F(OptionStartupTest, AnAbnormalEndIsKeptAndANormalEndRecorded) {
    disktest::Touch(root / "System" / "tarvos.ini",
                    "[INTERNAL]\r\ngameStartFailed=1\r\ngameAbnormalExit=1\r\ngameStarts=4\r\ntestmode=1\r\n");
    InitOptions();
    EXPECT_EQ(zoptions->GetInt(zOPT_SEC_INTERNAL, "gameStarts", 0), 5);
    // The 1 from the previous run stays readable during this run, while the start counter goes
    // from 4 to 5 and the testmode entry is dropped.
    EXPECT_TRUE(zoptions->GetBool(zOPT_SEC_INTERNAL, "gameAbnormalExit", false));
    EXPECT_FALSE(zoptions->EntryExists(zOPT_SEC_INTERNAL, "testmode"));
    ExitOptions();
    EXPECT_EQ(zoptions, nullptr);
    const std::string ini = disktest::Slurp(root / "System" / "tarvos.ini");
    EXPECT_NE(ini.find("gameAbnormalExit=0\r\n"), std::string::npos);
    EXPECT_NE(ini.find("gameStarts=5\r\n"), std::string::npos);
}

TEST_F(OptionStartupTest, TheIniSwitchNamesTheFile) {
    // The switch must be parsed before InitOptions, which settles the file name. The name is
    // reported in upper case, but the file on disk keeps the lower-case spelling.
    ParseCommandLine("-ini:other.ini");
    InitOptions();
    EXPECT_EQ(GetIniFileName(), "OTHER.INI");
    EXPECT_TRUE(disktest::stdfs::exists(root / "System" / "other.ini"));
}

namespace {
int rendererMode = 0;  // the full-screen renderer the window leaves
}  // namespace

// While the option object exists the window reads from it whether a lost
// full screen comes back at once ([RENDERER_D3D] zEnableTaskSwitch=0 without
// "DEVMODE") and whether the system keys are kept ([ENGINE] zKillSysKeys).
TEST_F(OptionStartupTest, TheWindowReadsItsSettingsThroughTheOptionObject) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(CreateApplicationWindow(false)) << plat::LastError();
    zTVideoHooks& video = zvideoHooks();
    // zvideoHooks() hands out a reference to shared hooks, so a copy is kept and written back at
    // the end. Otherwise later tests would call the lambdas below.
    const zTVideoHooks savedVideo = video;
    video.present = [] { return true; };
    // Any mode other than 0 is stored as 1, so the checks only tell full screen (0) from having
    // left it (1).
    video.selectScreenMode = [](int mode) { rendererMode = mode == 0 ? 0 : 1; };
    video.getScreenMode = [] { return rendererMode; };
    video.setSurfaceLost = [](int) {};
    struct Case {
        const char* ini;
        const char* commandLine;
        bool backAtOnce;
        bool keysKept;
    };
    // The second row has the same zEnableTaskSwitch=0 as the first, but -devmode on the command
    // line overrides it. The third row shows the defaults with an empty ini: no immediate return
    // and no kept keys.
    const Case cases[] = {
        {"[RENDERER_D3D]\r\nzEnableTaskSwitch=0\r\n[ENGINE]\r\nzKillSysKeys=1\r\n", "", true, true},
        {"[RENDERER_D3D]\r\nzEnableTaskSwitch=0\r\n", "-devmode", false, false},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        disktest::Touch(root / "System" / "tarvos.ini", c.ini);
        ParseCommandLine(c.commandLine);
        InitOptions();
        rendererMode = 0;
        // The call asks for the keyboard grab, but zKillSysKeys decides whether it happens. The
        // grab is given up again before the focus events are sent.
        KillSystemKeys(1);
        EXPECT_EQ(plat::IsKeyboardGrabbed(), c.keysKept);
        KillSystemKeys(0);
        plat::WindowEvent lost;
        lost.kind = plat::WindowEventKind::FocusLost;
        plat::PushWindowEvent(lost);
        PumpSystemEvents();
        // When the window comes back at once, the loss is already undone within the same pump, so
        // the focus does not count as lost and the mode is 0 again. Otherwise both stay changed
        // until the FocusGained event.
        EXPECT_EQ(IsFocusLost(), !c.backAtOnce);
        EXPECT_EQ(rendererMode, c.backAtOnce ? 0 : 1);
        plat::WindowEvent gained;
        gained.kind = plat::WindowEventKind::FocusGained;
        plat::PushWindowEvent(gained);
        PumpSystemEvents();
        EXPECT_FALSE(IsFocusLost());
        // The object must go before the next row, so that the next InitOptions reads that row's
        // ini and command line.
        ExitOptions();
    }
    video = savedVideo;
    DestroyApplicationWindow();
}

namespace {

// A save as a savegame is written: one archive through the atomic write
// path, big enough that writing it takes a while.
constexpr uint32_t kSaveBlock = 1u << 21;
const char* const kSaveName = "\\DATA\\SAVES\\SLOT1\\SAVE.SAV";

// Writes one save and tells whether it is whole. The damage flag is read after Close, so that
// trouble while finishing the file counts too, and before Release gives up the archiver.
bool WriteSave(int marker) {
    zCArchiver* arc = zarcFactory.OpenWriteFile(kSaveName, zARC_MODE_BINARY, 1);
    if (!arc) return false;
    // The fill letter follows from the marker, so a reader can detect a block that belongs to
    // another save: marker 27 gives 27 % 26 = 1, a block of 'B'.
    const std::string block(kSaveBlock, static_cast<char>('A' + marker % 26));
    arc->WriteChunkStart("SAVE", 0);
    arc->WriteIntEntry("marker", marker);
    arc->WriteRawEntry("block", block.data(), kSaveBlock);
    arc->WriteChunkEnd();
    arc->Close();
    const bool ok = !arc->IsDamaged();
    arc->Release();
    return ok;
}

// The marker of a save that reads back whole; -1 otherwise.
int ReadSave() {
    zCArchiver* arc = zarcFactory.OpenReadFile(kSaveName);
    if (!arc) return -1;
    int marker = -1;
    std::string block(kSaveBlock, '\0');
    uint16_t version = 0;
    const bool chunk = arc->ReadChunkStart("SAVE", version);
    arc->ReadIntEntry("marker", marker);
    arc->ReadRawEntry("block", block.data(), kSaveBlock);
    // The marker starts at -1 and is tested before it is used to rebuild the expected block, so a
    // missing entry ends the comparison early.
    const bool whole = chunk && !arc->IsDamaged() && marker >= 0 &&
                       block == std::string(kSaveBlock, static_cast<char>('A' + marker % 26));
    arc->Close();
    arc->Release();
    return whole ? marker : -1;
}

// Collects files whose names end in ".tmp" in any case. A name that consists of ".tmp" alone does
// not count.
std::vector<std::string> TempFilesBelow(const disktest::stdfs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : disktest::stdfs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char first.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(entry.path().string());
    }
    return found;
}

}  // namespace

TEST_F(OptionStartupTest, SavesKilledAtRandomMomentsLeaveNoTemporaryFilesAtTheNextStart) {
    InitOptions();
    disktest::stdfs::create_directories(root / "Data" / "Saves" / "slot1");
    // One complete save exists before any child runs, so the final ReadSave has something to load
    // even if every child is killed before finishing its first.
    ASSERT_TRUE(WriteSave(0));
    // A file that only looks like a temporary one, and the temporary file of
    // a process that still runs (this one), are not the start's to remove.
    disktest::Touch(root / "Data" / "Saves" / "slot1" / "notes.tmp");
    const auto ownTemp = root / "Data" / "Saves" / "slot1" / ("SAVE.SAV" + plat::fs::TempSuffix());
    disktest::Touch(ownTemp);
    std::mt19937 random(12345);
    int killedWhileWriting = 0;
    for (int round = 0; round < 24; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child keeps saving until it is killed. Should it get through all markers, it
            // leaves with _exit, which skips the exit handlers and test code inherited from the
            // parent.
            for (int marker = 1; marker < 1000; ++marker) WriteSave(marker);
            ::_exit(0);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 40000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // notes.tmp and the parent's own temporary file are always there, so a count above 2 means
        // a save was cut short. A leftover from an earlier round may count again, which is enough
        // for the "at least one" check below.
        killedWhileWriting += WIFSIGNALED(status) && TempFilesBelow(root / "Data" / "Saves").size() > 2;
    }
    EXPECT_GT(killedWhileWriting, 0) << "no save was cut short";
    ExitOptions();

    // A second InitOptions in the same process stands for the next program start. The killed
    // children have been waited for, so their process ids are no longer running, while this
    // process still is.
    InitOptions();
    EXPECT_EQ(TempFilesBelow(root).size(), 2u) << ::testing::PrintToString(TempFilesBelow(root));
    EXPECT_TRUE(disktest::stdfs::exists(ownTemp));
    EXPECT_TRUE(disktest::stdfs::exists(root / "Data" / "Saves" / "slot1" / "notes.tmp"));
    // Which save survives depends on timing, so any marker from 0 up is accepted.
    EXPECT_GE(ReadSave(), 0) << "the last whole save loads";
}

// The level and authors of the global log are saved first and restored at the end, as the commands
// really change them.
TEST(LogConsoleCommands, Answers) {
    const int8_t level = zerr.GetFilterLevel();
    const zSTRING authors = zerr.GetFilterAuthors();
    zSTRING answer;
    EXPECT_EQ(EvalLogConsoleCommand("ZERR LEVEL 300", answer), 1);
    // The level is kept in 8 bits: 300 - 256 = 44.
    EXPECT_EQ(answer, "max.level is now: 44");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR LEVEL 5", answer), 1);
    EXPECT_EQ(EvalLogConsoleCommand("ZERR AUTHORS DU", answer), 1);
    EXPECT_EQ(answer, "logged authors are now: DU");
    // Sets a known author list for the status text. The level 5 in it comes from the command
    // above.
    zerr.SetFilterAuthors("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR STATUS", answer), 1);
    EXPECT_EQ(answer, "max.level: 5  (authors: ABCDEFGHIJKLMNOPQRSTUVWXYZ)\nflags: [0]\ntargets: " +
                          zerr.GetTargetsText() + "\n");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR SEARCHWATCH", answer), 1);
    EXPECT_EQ(answer, "watch not found");
    EXPECT_EQ(EvalLogConsoleCommand("ZERR REM FIRST WORDS", answer), 1);
    EXPECT_EQ(answer, "added remark \"FIRST\"");
    // Commands that are not handled return 0 and must leave the answer untouched, which this
    // marker text shows.
    answer = "kept";
    EXPECT_EQ(EvalLogConsoleCommand("ZERR", answer), 0);
    EXPECT_EQ(EvalLogConsoleCommand("ZERR ZVIEW", answer), 0);
    EXPECT_EQ(EvalLogConsoleCommand("ZTOGGLE X", answer), 0);
    EXPECT_EQ(answer, "kept");
    zerr.SetFilterLevel(level);
    zerr.SetFilterAuthors(authors);
}
