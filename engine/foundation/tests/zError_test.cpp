/*
 * Tests of the zERROR logger: how the -ZLOG switch sets it up, how a line is laid out, what the
 * filters drop, and where the output goes. Apart from the death test, the tests build their own
 * zERROR, give it a command line through Init, send messages through Report, and then compare the
 * log file, standard error or the logger's getters with exact texts. The fixture points
 * VELKOR_STATE_DIR at a folder of the test's own, and that has to happen before Init picks the log
 * file. The fatal counter and the list of screen modes sit at namespace scope and are reset before
 * use.
 */
#include "engine/foundation/zError.h"

#include "engine/foundation/zVideoHooks.h"
#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Raised by CountFatal, which tests install as onFatal so that a fatal report returns to the test
// instead of ending the process. SetUp sets it back to zero.
int fatalCalls = 0;
void CountFatal() { ++fatalCalls; }

// Splits at line feeds and drops them. A file that cannot be opened gives an empty list, so a
// missing log shows up as a mismatch with the expected lines.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Gives a test its own state folder and a fatal counter at zero. The process id and the test name
// in the path keep parallel runs apart.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("velkor-log-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, since old lines would
        // spoil the exact comparisons. The folder is not made again here.
        std::filesystem::remove_all(dir);
        setenv("VELKOR_STATE_DIR", dir.c_str(), 1);
        fatalCalls = 0;
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the variable must not outlive the
        // folder it names.
        unsetenv("VELKOR_STATE_DIR");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(LogTest, ZlogSwitchSetsLevelTargetsAndAuthors) {
    // Target is a set of bits: S gives 1, F gives 2, SF gives 3. In these rows the box type is 3
    // for a level above zero and 4 for 0 or -1. An empty author field keeps the full alphabet, and
    // without any switch the level is -1 with target 1.
    struct Case { const char* cmd; int level; int target; const char* authors; int boxType; };
    const Case cases[] = {
        {"game.exe -zlog:5", 5, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3},
        {"-ZLOG:5,S", 5, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3},
        {"-ZLOG:5,SF other", 5, 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3},
        {"-zlog:5,f,du", 5, 2, "DU", 3},
        {"-ZLOG:2,,Q", 2, 0, "Q", 3},
        {"-ZLOG:,S", -1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4},
        {"-ZLOG:300", 44, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3},
        {"-ZLOG:0,F", 0, 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4},
        {"no switch", -1, 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4},
    };
    // A fresh logger for each row, so no setting carries over. The level ends up in eight signed
    // bits: 300 - 256 = 44.
    for (const Case& c : cases) {
        zERROR log;
        log.Init(c.cmd);
        EXPECT_EQ(log.GetFilterLevel(), c.level) << c.cmd;
        EXPECT_EQ(log.GetTarget(), c.target) << c.cmd;
        EXPECT_EQ(log.GetFilterAuthors(), c.authors) << c.cmd;
        EXPECT_EQ(log.GetErrorBoxType(), c.boxType) << c.cmd;
    }
}

TEST_F(LogTest, LineFormat) {
    zERROR log;
    log.Init("-ZLOG:5");
    // Label and colon fill six characters and the level is right-aligned in two, so "Info:" with 5
    // gives "Info:  5" and with 12 gives "Info: 12". The source position keeps just the part after
    // the last slash or backslash, and is left out when there is no file. An unknown type such as
    // 7 is shown as question marks.
    EXPECT_EQ(log.FormatLine(zERR_TYPE_FAULT, "D: example", 0, 12, "src\\zFoo"), "Fault: 0 D: example .... <zFoo,#12>");
    EXPECT_EQ(log.FormatLine(zERR_TYPE_WARN, "X: w", -1, 0, nullptr), "Warn: -1 X: w");
    EXPECT_EQ(log.FormatLine(zERR_TYPE_INFO, "X: i", 12, 0, nullptr), "Info: 12 X: i");
    EXPECT_EQ(log.FormatLine(zERR_TYPE_INFO, "X: i", 5, 0, nullptr), "Info:  5 X: i");
    EXPECT_EQ(log.FormatLine(7, "X: i", 5, 3, "a/b/c.cpp"), "?????: 5 X: i .... <c.cpp,#3>");
    EXPECT_EQ(log.GetTargetsText(), "[]");
    EXPECT_EQ(log.GetFlagsText(), "[0]");
}

TEST_F(LogTest, FileTargetWritesFilteredLinesWithSections) {
    zERROR log;
    log.onFatal = CountFatal;
    log.Init("-ZLOG:5,F");
    ASSERT_FALSE(log.GetLogFilePath().IsEmpty());
    EXPECT_EQ(log.GetTargetsText(), "[FILE ]");
    // The opening line is written at the old depth and what follows is indented by two spaces. The
    // closing line still has the inner indent, and the fault after it is back at the left.
    log.Report(zERR_TYPE_INFO, 0, "D: open", 5, zERR_REPORT_OPEN_SECTION, 1, "zA", nullptr);
    log.Report(zERR_TYPE_INFO, 0, "D: inside", 1, 0, 2, "zA", nullptr);
    // Level 6 is above the filter's 5, so this line must not reach the file.
    log.Report(zERR_TYPE_INFO, 0, "D: too verbose", 6, 0, 3, "zA", nullptr);
    log.Report(zERR_TYPE_INFO, 0, "no author", 1, 0, 4, "zA", nullptr);
    log.Report(zERR_TYPE_INFO, 0, "D: close", 5, zERR_REPORT_CLOSE_SECTION, 5, "zA", nullptr);
    // Level 1 would pass, but the text has no author letter followed by a colon, so it is dropped
    // like "no author" above.
    log.Report(zERR_TYPE_INFO, 0, "D", 1, 0, 6, nullptr, nullptr);
    log.Report(zERR_TYPE_FAULT, 0, "D: example", 0, 0, 12, "src\\zFoo", nullptr);
    log.Report(zERR_TYPE_FATAL, 0, "D: the end", -1, 0, 13, "zFoo", nullptr);
    EXPECT_EQ(fatalCalls, 1);
    const auto lines = ReadLines(log.GetLogFilePath());
    const std::vector<std::string> expected = {
        "Info:  5 D: open .... <zA,#1>",
        "Info:  1 D:   inside .... <zA,#2>",
        "Info:  5 D:   close .... <zA,#5>",
        "Fault: 0 D: example .... <zFoo,#12>",
        "Fatal:-1 D: the end .... <zFoo,#13>",
    };
    EXPECT_EQ(lines, expected);
    // A search from the end limited to position 0 can match only at the start, so this is a test
    // for the prefix. The rest of the name depends on the user.
    EXPECT_EQ(std::filesystem::path(log.GetLogFilePath().c_str()).filename().string().rfind("errorlog_by_", 0), 0u);
}

TEST_F(LogTest, AuthorFilterAndLevelFilter) {
    zERROR log;
    log.Init("-ZLOG:3,F,Q");
    log.Report(zERR_TYPE_INFO, 0, "Q: yes", 3, 0, 0, nullptr, nullptr);
    log.Report(zERR_TYPE_INFO, 0, "Q: no, level", 4, 0, 0, nullptr, nullptr);
    log.Report(zERR_TYPE_INFO, 0, "D: no, author", 1, 0, 0, nullptr, nullptr);
    // Level 9 is above 3 and D is not the chosen author, yet the warning is written: both filters
    // are applied to the information lines but not to this one.
    log.Report(zERR_TYPE_WARN, 0, "D: warnings pass", 9, 0, 0, nullptr, nullptr);
    const std::vector<std::string> expected = {"Info:  3 Q: yes", "Warn:  9 D: warnings pass"};
    EXPECT_EQ(ReadLines(log.GetLogFilePath()), expected);
}

TEST_F(LogTest, WithoutZlogOnlyFatalHasAnEffect) {
    zERROR log;
    log.onFatal = CountFatal;
    log.Init("");
    log.Report(zERR_TYPE_FAULT, 0, "D: nothing", 0, zERR_REPORT_OPEN_SECTION, 0, "x", nullptr);
    // At level -1 the open-section flag has no effect either, so the depth stays 0.
    EXPECT_EQ(log.GetIndent(), 0);
    EXPECT_EQ(fatalCalls, 0);
    log.Report(zERR_TYPE_FATAL, 0, "D: fatal", 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(fatalCalls, 1);
}

TEST_F(LogTest, SectionDepthIsBoundedAndMismatchedClosesKeepTheIndent) {
    zERROR log;
    log.Init("-ZLOG:0");
    // Level 9 is above the filter's 0, so these lines are filtered out, but their sections still
    // count. The depth stops at 255 instead of reaching 300.
    for (int i = 0; i < 300; ++i) log.Report(zERR_TYPE_INFO, 0, "D: x", 9, zERR_REPORT_OPEN_SECTION, 0, "a", nullptr);
    EXPECT_EQ(log.GetIndent(), 255);
    // A close from source "b" does not match the section opened by "a" and leaves the depth alone.
    // The same close from "a" takes it from 255 to 254.
    log.Report(zERR_TYPE_INFO, 0, "D: x", 9, zERR_REPORT_CLOSE_SECTION, 0, "b", nullptr);
    EXPECT_EQ(log.GetIndent(), 255);
    log.Report(zERR_TYPE_INFO, 0, "D: x", 9, zERR_REPORT_CLOSE_SECTION, 0, "a", nullptr);
    EXPECT_EQ(log.GetIndent(), 254);
}

namespace {
// The screen modes the log selects through the renderer's hooks.
std::vector<int> selectedModes;
}  // namespace

TEST_F(LogTest, ErrorBoxLeavesFullScreenFirst) {
    selectedModes.clear();
    // The hooks are shared by the whole process. They are put back to a default zTVideoHooks
    // before the checks, so that later tests do not call these lambdas.
    zvideoHooks().present = [] { return true; };
    zvideoHooks().selectScreenMode = [](int mode) { selectedModes.push_back(mode); };
    zERROR log;
    log.Init("-ZLOG:1");
    testing::internal::CaptureStderr();
    log.Report(zERR_TYPE_FAULT, 0, "D: (zCFoo::Bar) broken", 0, 0, 0, nullptr, nullptr);
    const std::string shown = testing::internal::GetCapturedStderr();
    zvideoHooks() = zTVideoHooks();
    // The order counts: mode 2 is selected first, then mode 1.
    EXPECT_EQ(selectedModes, (std::vector<int>{2, 1}));
    EXPECT_EQ(shown, "[Error-Message]\nD: (zCFoo::Bar)\n\nbroken\n\n");
}

// Only a leading place ("(zCFoo::Bar)") goes onto a line of its own: a
// message with brackets of its own (a script compiler's) stays one line.
TEST_F(LogTest, ErrorBoxKeepsAMessageWithBracketsOnOneLine) {
    zERROR log;
    log.Init("-ZLOG:1");
    // In the last row the bracket follows a name directly and counts as the place. The break falls
    // right after the closing bracket, so the remaining text begins with the colon.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"U:PAR: CONTENT\\STORY.D: Expected ')' ( line 3 )",
         "[Error-Message]\nU:PAR: CONTENT\\STORY.D: Expected ')' ( line 3 )\n\n"},
        {"U: GAME: the world (a copy) is damaged", "[Error-Message]\nU: GAME: the world (a copy) is damaged\n\n"},
        {"D: zCArchiverFactory(zCArchiverFactory::ReadHeader): the file is not a Velkor archive",
         "[Error-Message]\nD: zCArchiverFactory(zCArchiverFactory::ReadHeader)\n\n: the file is not a Velkor "
         "archive\n\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        log.Report(zERR_TYPE_FAULT, 0, c.text, 0, 0, 0, nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown);
    }
}

TEST(LogDeathTest, FatalWithTheDefaultRoutineEndsTheProcessWithCode1) {
    // EXPECT_EXIT runs the statement in a child process, so ending it leaves the test runner
    // alive. It checks the exit code and looks for the pattern in the child's standard error. The
    // global zerr is used here with its own fatal routine, not CountFatal.
    EXPECT_EXIT(zerr.Report(zERR_TYPE_FATAL, 0, "D: stop", -1, 0, 1, "zX", nullptr), testing::ExitedWithCode(1),
                "D: stop");
    EXPECT_EXIT(LogFatalText("D: zTree(zCArray::GetSafe): numInArray<=0"), testing::ExitedWithCode(1), "numInArray");
}

// Line breaks inside a message cannot start a forged line of their own.
TEST_F(LogTest, ControlCharactersInAMessageAreWrittenEscaped) {
    struct Case {
        const char* text;
        const char* line;
    };
    // A line feed becomes a backslash and an n, and other control characters become \x with two
    // capital hex digits, so bell is written as \x07. Tabs and ordinary backslashes stay as they
    // are.
    const Case cases[] = {
        {"D: one\nFault: 0 D: forged", "Info:  1 D: one\\nFault: 0 D: forged"},
        {"D: a\r\nb", "Info:  1 D: a\\r\\nb"},
        {"D: bell\a esc\x1b[2J del\x7f", "Info:  1 D: bell\\x07 esc\\x1B[2J del\\x7F"},
        {"D: tab\tstays, C:\\PATH\\ too", "Info:  1 D: tab\tstays, C:\\PATH\\ too"},
    };
    zERROR log;
    log.Init("-ZLOG:5,F");
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        log.Report(zERR_TYPE_INFO, 0, c.text, 1, 0, 0, nullptr, nullptr);
        expected.emplace_back(c.line);
    }
    // One entry per message also proves that no message was split over two lines.
    EXPECT_EQ(ReadLines(log.GetLogFilePath()), expected);
}

// The log file is only made in a folder that no other user can write to, and
// never through a link; otherwise the lines go to standard error with the reason.
TEST_F(LogTest, UnsafeStateFolderOrLinkedLogFileIsNotUsed) {
    namespace fs = std::filesystem;
    const fs::path victim = dir / "victim.txt";
    // A folder mode to set, whether a link is planted where the log file would go, and the text
    // that must appear as the reason.
    struct Case {
        const char* name;
        fs::perms folderMode;
        bool plantLink;
        const char* reason;
    };
    const Case cases[] = {
        {"group-writable", fs::perms::owner_all | fs::perms::group_write, false, "can be written by other users"},
        {"world-writable", fs::perms::owner_all | fs::perms::others_all, false, "can be written by other users"},
        {"link", fs::perms::owner_all, true, "The log file cannot be used (open "},
    };
    for (const Case& c : cases) {
        const fs::path state = dir / c.name;
        fs::create_directories(state);
        // Set explicitly because the mode of a newly created folder depends on the process's
        // umask.
        fs::permissions(state, c.folderMode);
        // Written after create_directories, which also makes the parent folder the victim lies in.
        // It is rewritten for each case, so the final check sees damage from that case alone.
        std::ofstream(victim) << "keep me\n";
        if (c.plantLink) {
            std::string user = plat::UserName();
            // The link must have exactly the name the logger will open, so the user name is
            // lowered and cleaned here too. The cast matters because tolower is undefined for
            // negative char values.
            for (char& ch : user) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            fs::create_symlink(victim, state / ("errorlog_by_" + plat::SafeFileNamePart(user) + ".txt"));
        }
        setenv("VELKOR_STATE_DIR", state.c_str(), 1);
        // Capture starts before Init so that a reason reported during set-up is caught too. The
        // inner block destroys the logger before the text is read.
        testing::internal::CaptureStderr();
        {
            zERROR log;
            log.Init("-ZLOG:5,F");
            log.Report(zERR_TYPE_WARN, 0, "D: still seen", 0, 0, 0, nullptr, nullptr);
            EXPECT_TRUE(log.GetLogFilePath().IsEmpty()) << c.name;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("Warn:  0 D: still seen"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(ReadLines(victim.string()), std::vector<std::string>{"keep me"}) << c.name;
    }
}

// Filters changed by one thread while others log (a console command against
// the loader thread): no torn or freed filter text is read.
TEST_F(LogTest, FiltersMayChangeWhileOtherThreadsLog) {
    zERROR log;
    log.Init("-ZLOG:5,F");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&log, &stop] {
            while (!stop.load()) log.Report(zERR_TYPE_INFO, 0, "Q: busy", 1, 0, 0, nullptr, nullptr);
        });
    }
    // Long texts live on the heap: a reader of a replaced one reads freed memory.
    const zSTRING longAuthors("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (int i = 0; i < 2000; ++i) {
        // Both author texts contain Q, so the writers' lines pass the author filter whichever one
        // is in force.
        log.SetFilterAuthors(i % 2 ? longAuthors : zSTRING("QRSTUVWXYZQRSTUVWXYZQRSTUVWXYZQRSTUVWXYZ"));
        // The level runs from 0 to 6. At 0 the writers' level 1 lines are dropped, at 1 and above
        // they pass, so the number of lines varies and only their content is checked.
        log.SetFilterLevel(static_cast<int8_t>(i % 7));
        EXPECT_FALSE(log.GetFilterAuthors().IsEmpty());
    }
    stop.store(true);
    // The threads hold references to log and stop, so they must end before either goes out of
    // scope and before the file is read.
    for (auto& t : writers) t.join();
    for (const std::string& line : ReadLines(log.GetLogFilePath())) ASSERT_EQ(line, "Info:  1 Q: busy");
}
