/*
 * Checks crash callbacks, the texts of the crash and assertion reports, and the way a failing
 * program ends. Some tests call the engine's functions directly with a context that is filled in
 * by hand or captured on the spot. The others start a test program in a Sandbox with a scenario
 * name and judge it from outside by its exit code, standard error, marks file, report file and
 * log. A report is appended to the file already there, so counts hold only for a fresh Sandbox or
 * must allow for earlier runs in it. The helpers split a report into lines and find sections by
 * exact heading, after which offsets from that heading are checked.
 */
#include "engine/frame/zCrashReport.h"

#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinMain.h"
#include "frame_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using frametest::CountOf;
using frametest::Sandbox;

namespace {

// Each callback appends its own letter, so the string shows both the order and the number of
// calls. It outlives a test and must be cleared before use.
std::string calls;
void CallA() { calls += 'A'; }
void CallB() { calls += 'B'; }
void CallC() { calls += 'C'; }

// Splits at line feeds only, so a carriage return stays at the end of its line. A final line feed
// adds no empty entry, and an empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Compares whole lines, not parts of them. The result is -1 when the line is absent, so callers
// must assert on it before they use offsets such as infos + 5.
int IndexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i] == line) return i;
    return -1;
}

// These headings must match the report character for character, since lines are compared as a
// whole. Counting them with a line feed added ties each match to the end of a line.
const char kUnhandled[] = "//======================UNHANDLED EXCEPTION======================";
const char kAssertion[] = "//======================ASSERTION FAILED======================";
const char kInfos[] = "//=====================  INFOS =========================";
const char kCallstack[] = "//====================== CALLSTACK ========================";
const char kClosing[] = "//=====================================================";
const char kModules[] = "//===================== MODULES =======================";

// One crash report, written to its end.
void ExpectOneCompleteCrashReport(const std::string& report, const std::string& what) {
    const auto lines = Lines(report);
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_FALSE(lines.empty()) << what;
    // One report carries this heading on its first two lines, so a count of 4 would mean that a
    // second report had been started.
    EXPECT_EQ(CountOf(report, std::string(kUnhandled) + "\n"), 2) << what << "\n" << report;
    EXPECT_EQ(CountOf(report, std::string(kCallstack) + "\n"), 1) << what;
    EXPECT_EQ(CountOf(report, std::string(kModules) + "\n"), 1) << what;
    // The closing line is the last thing a crash report writes, so a report cut off part way fails
    // here even when its headings are all present.
    EXPECT_EQ(lines.back(), kClosing) << what << "\n" << report;
}

// Returns what follows the first occurrence of the key up to the end of that line: "pid 42\n" with
// the key "pid " gives "42". A missing key gives an empty string, and a last line without a line
// feed is taken to the end of the text.
std::string Field(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at);
    return text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace

volatile int afterCapture = 0;
// Must stay outside the unnamed namespace and keep its name and parameter, because a test expects
// its exact mangled symbol. Without noinline it might have no stack frame of its own to find.
__attribute__((noinline)) void CaptureHereForTest(plat::CrashContext& ctx) {
    plat::CaptureCurrentContext(ctx);
    afterCapture = afterCapture + 1;  // keeps the call out of tail position
}

TEST(CrashCallbackTest, EmergencyFunctionsRunNewestFirstAndOnce) {
    calls.clear();
    AddCrashCallback(&CallA);
    AddCrashCallback(&CallB);
    AddCrashCallback(&CallC);
    AddCrashCallback(&CallB);  // already listed
    // The return value is the position at which the search stopped. With A, B and C listed, B is
    // at 1; once it is gone two entries remain, so the next search stops at 2. A duplicate B would
    // have been found again.
    EXPECT_EQ(RemoveCrashCallback(&CallB), 1);
    EXPECT_EQ(RemoveCrashCallback(&CallB), 2);  // not found: the search ends at the count
    AddCrashCallback(&CallB);
    RunCrashCallbacks();
    // B was removed and added again, which makes it the newest: it runs first, then C, then A.
    EXPECT_EQ(calls, "BCA");
    RunCrashCallbacks();  // the list was emptied
    EXPECT_EQ(calls, "BCA");
}

TEST(CrashReportTest, FileNameIsTheExecutableNameBeforeItsFirstDot) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The folder part goes first and the name is then cut at its first dot, so "app.bin.x" gives
    // "app". The last case shows that blanks, tabs and carriage returns before the name are
    // dropped.
    const Case cases[] = {
        {"/opt/games/tarvos", "tarvos.RPT"},
        {"/home/u/.local/bin/app.bin.x", "app.RPT"},  // a dot in a folder does not count
        {"/a/b.c/Game.exe", "Game.RPT"},
        {" \t\rtarvos", "tarvos.RPT"},
    };
    for (const Case& c : cases) EXPECT_EQ(CrashReportFileName(c.path), zSTRING(c.name)) << c.path;
}

TEST(CrashReportTest, StackFramesCarryFunctionAndModuleNames) {
    plat::CrashContext ctx;
    CaptureHereForTest(ctx);
    ASSERT_GT(ctx.frameCount, 2);
    char frame[2000];
    ASSERT_GT(plat::FormatStackFrame(ctx, 0, frame, sizeof frame), 0u);
    EXPECT_NE(std::string(frame).find("CaptureHereForTest"), std::string::npos) << frame;
    EXPECT_NE(std::string(frame).find("test_frame, "), std::string::npos) << frame;
    // Valid frame numbers run from 0 to frameCount - 1; the number just past them yields no text
    // and a length of 0.
    EXPECT_EQ(plat::FormatStackFrame(ctx, ctx.frameCount, frame, sizeof frame), 0u);
    // The assertion dialog's form of the line.
    char first[2000];
    plat::FormatStackFrame(ctx, 0, first, sizeof first);
    const zSTRING line = FormatAssertionStackLine(first);
    // This form keeps the mangled symbol, followed by the offset into the function in hexadecimal.
    // A search that starts at position 0 and is compared with 0 tests for a prefix.
    EXPECT_EQ(line.rfind("_Z18CaptureHereForTestRN4plat12CrashContextE+0x", 0), 0u) << line;
    EXPECT_NE(line.find(", module: test_frame"), std::string::npos) << line;
}

TEST(CrashReportTest, ExceptionHeadlineNamesTheFaultAndTheAccess) {
    plat::CrashContext ctx;
    ctx.kind = plat::FaultKind::AccessViolation;
    ctx.access = plat::AccessKind::Write;
    ctx.instructionAddress = 0x401234;
    ctx.faultAddress = 0x10;
    zTExceptionTexts texts;
    // The same texts object is passed to each later call, so what a call leaves untouched is still
    // there from the one before. The check of the kept title depends on this order.
    BuildExceptionTexts(ctx, texts);
    EXPECT_STREQ(texts.title, "Access Violation");
    EXPECT_STREQ(texts.headline, "Tarvos II - 1.28 (demo) has caused an access violation at address 00401234h"
                                 " by attempting to \"write\" to address 00000010h");
    ctx.access = plat::AccessKind::Read;
    BuildExceptionTexts(ctx, texts);
    EXPECT_NE(std::string(texts.headline).find("\"read\" from address 00000010h"), std::string::npos);

    // A fault of no known kind keeps the previous title and has no cause.
    ctx.kind = plat::FaultKind::Abort;
    BuildExceptionTexts(ctx, texts);
    EXPECT_STREQ(texts.title, "Access Violation");
    // The two spaces after "has" are where the cause would stand; with an empty cause both
    // separators remain.
    EXPECT_STREQ(texts.headline, "Tarvos II - 1.28 (demo) has  at address 00401234h");

    ctx.kind = plat::FaultKind::IntegerDivideByZero;
    BuildExceptionTexts(ctx, texts);
    EXPECT_STREQ(texts.title, "Divide by Zero");
    // The context still holds the read access and the fault address 0x10 from above, yet a
    // division's headline mentions neither.
    EXPECT_STREQ(texts.headline, "Tarvos II - 1.28 (demo) has performed a Divide by Zero at address 00401234h");
}

TEST(CrashReportTest, SegmentationFaultWritesTheReportAfterTheEmergencyFunctions) {
    Sandbox box;
    const auto r = box.Run({"crash"});
    EXPECT_EQ(r.exitCode, zEXIT_CRASH) << r.err;
    // The callbacks leave one line each in the marks file, the newest first.
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n");

    const std::string report = frametest::ReadFile(box.Report());
    const auto lines = Lines(report);
    // Stops the test before the fixed indexes below could reach past the end of a short report.
    ASSERT_GE(lines.size(), 12u) << report;
    EXPECT_EQ(lines[0], kUnhandled);
    EXPECT_EQ(lines[1], kUnhandled);
    EXPECT_NE(lines[2].find("SIGSEGV"), std::string::npos) << lines[2];
    // The report writes the address with 16 hexadecimal digits, while the dialog checked further
    // down shows the same 0x10 as 00000010h.
    EXPECT_NE(lines[2].find("writing address 0x0000000000000010"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("RAX=", 0), 0u) << lines[3];

    const int infos = IndexOf(lines, kInfos);
    ASSERT_GT(infos, 3);
    EXPECT_EQ(lines[infos + 1], "Tarvos test build, Parser Version: 1");
    EXPECT_EQ(lines[infos + 2], "User:  tester");
    // This info line already shows the full order CBA, which proves that the emergency functions
    // had finished before the info section was written.
    EXPECT_EQ(lines[infos + 3], "Emergency order: CBA");
    EXPECT_EQ(lines[infos + 4], kCallstack);
    // The stack starts at the faulting function and names the functions.
    EXPECT_NE(lines[infos + 5].find("CrashHere"), std::string::npos) << lines[infos + 5];
    // FRAME_TESTAPP is a string literal that the compiler joins to its neighbours: the program's
    // path stands in brackets, followed by the module name.
    EXPECT_NE(lines[infos + 5].find("(" FRAME_TESTAPP ") frame_testapp, "), std::string::npos) << lines[infos + 5];
    EXPECT_NE(lines[infos + 6].find("CrashCaller"), std::string::npos) << lines[infos + 6];
    EXPECT_NE(report.find(", _Z8zWinMainiPPcPFvvE+0x"), std::string::npos);

    // The search starts at the info heading, since the same closing line appears twice: once after
    // the call stack and once at the very end.
    const int closing = IndexOf(lines, kClosing, infos);
    // The first closing line must lie beyond infos + 6, otherwise the two lines checked above as
    // stack frames would not belong to the call stack.
    ASSERT_GT(closing, infos + 6);
    EXPECT_EQ(lines[closing + 1], "");
    EXPECT_EQ(lines[closing + 2], kModules);
    // This line ends in a carriage return and a line feed, and only the line feed was removed by
    // the split.
    EXPECT_EQ(lines[closing + 3], "\r");
    EXPECT_EQ(lines[closing + 4], "Module list: names, addresses, sizes, time stamps and file times:\r");
    EXPECT_NE(report.find(FRAME_TESTAPP ", loaded at 0x"), std::string::npos);
    EXPECT_NE(report.find("libc.so.6, loaded at 0x"), std::string::npos);
    EXPECT_NE(report.find(" - file date is "), std::string::npos);
    EXPECT_EQ(lines.back(), kClosing);

    // The exception dialog's text (standard error without a display).
    EXPECT_NE(r.err.find("[Application Error - Access Violation]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("by attempting to \"write\" to address 00000010h."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Call Stack\n0x"), std::string::npos) << r.err;

    // A second crash appends a second report to the same file.
    EXPECT_EQ(box.Run({"crash"}).exitCode, zEXIT_CRASH);
    const std::string both = frametest::ReadFile(box.Report());
    // The first report must still be there byte for byte as the beginning of the file, so the
    // second run neither truncated nor rewrote it.
    EXPECT_EQ(both.substr(0, report.size()), report);
    EXPECT_EQ(CountOf(both, std::string(kUnhandled) + "\n"), 4);
}

TEST(CrashReportTest, OtherFaultSignalsAreReportedToo) {
    Sandbox box;
    const auto divide = box.Run({"divide"});
    EXPECT_EQ(divide.exitCode, zEXIT_CRASH);
    EXPECT_NE(divide.err.find("[Application Error - Divide by Zero]"), std::string::npos) << divide.err;
    EXPECT_NE(divide.err.find("performed a Divide by Zero"), std::string::npos);

    // A stack overflow is handled on the signal stack.
    const auto overflow = box.Run({"overflow"});
    // The overflowing stack has no room left for a handler's frame, so without a separate signal
    // stack the process would die before it could report anything.
    EXPECT_EQ(overflow.exitCode, zEXIT_CRASH);
    EXPECT_NE(overflow.err.find("[Application Error - Stack Overflow]"), std::string::npos) << overflow.err;

    const auto abort = box.Run({"abort"});
    EXPECT_EQ(abort.exitCode, zEXIT_CRASH);
    const std::string report = frametest::ReadFile(box.Report());
    // All three runs share one sandbox and append to one file: three reports with two heading
    // lines each make 6.
    EXPECT_EQ(CountOf(report, std::string(kUnhandled) + "\n"), 6);
    EXPECT_NE(report.find("SIGABRT"), std::string::npos);
    EXPECT_NE(report.find("RecurseHere"), std::string::npos);
}

TEST(CrashReportTest, FailedAssertionWritesTheAssertionReport) {
    Sandbox box;
    const auto r = box.Run({"assert", "-ZLOG:10,F"});
    EXPECT_EQ(r.exitCode, zEXIT_ASSERTION) << r.err;
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n");  // never returned from the assertion

    const std::string report = frametest::ReadFile(box.Report());
    const auto lines = Lines(report);
    ASSERT_GE(lines.size(), 12u) << report;
    EXPECT_EQ(lines[0], kAssertion);
    EXPECT_EQ(lines[1], kAssertion);
    EXPECT_EQ(lines[2].rfind("Assertion failed: assertionValue == 12345 in file ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("frame_testapp.cpp, Line: "), std::string::npos) << lines[2];
    // The reason takes up a line of its own, so the registers come one line later than in a crash
    // report.
    EXPECT_EQ(lines[3], "Reason: the value is not ready");
    // A captured context holds only the registers that the capture keeps (no RAX).
    EXPECT_EQ(lines[4].rfind("RBX=", 0), 0u) << lines[4];
    const int infos = IndexOf(lines, kInfos);
    ASSERT_GT(infos, 4);
    EXPECT_EQ(lines[infos + 3], "Emergency order: CBA");
    EXPECT_EQ(lines[infos + 4], kCallstack);
    // The reporting function's own frame is left out: the stack starts at the check.
    EXPECT_NE(lines[infos + 5].find("AssertHere"), std::string::npos) << lines[infos + 5];
    EXPECT_EQ(report.find("ReportAssertion"), std::string::npos);
    const int closing = IndexOf(lines, kClosing, infos);
    ASSERT_GT(closing, 0);
    EXPECT_EQ(lines[closing + 2], kModules);
    // No closing line after the modules.
    EXPECT_NE(lines.back().find(", loaded at 0x"), std::string::npos) << lines.back();

    // Dialog text and log.
    EXPECT_NE(r.err.find("[Application Error - An Assertion Failed]Assertion Failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Reason:    the value is not ready"), std::string::npos) << r.err;
    // The two searches below start at this position, so a match in the dialog's upper part cannot
    // stand in for the call stack.
    const std::size_t stack = r.err.find("Call Stack\n");
    ASSERT_NE(stack, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("_Z10AssertHerev+0x", stack), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", module: frame_testapp\n", stack), std::string::npos) << r.err;
    const std::string log = box.Log();
    EXPECT_NE(log.find("WIN: Assertion : ASSERT(assertionValue == 12345)"), std::string::npos) << log;
    // Exactly one such line shows that the program went through its logged exit once, not again
    // from within the assertion handling.
    EXPECT_EQ(CountOf(log, "---- Exiting program"), 1);
}

TEST(CrashReportTest, CapturedContextShowsOnlyTheRegistersItHolds) {
    plat::CrashContext ctx;
    CaptureHereForTest(ctx);
    char text[2000];
    plat::FormatRegisters(ctx, text, sizeof text);
    const std::string registers(text);
    for (const char* held : {"RBX=", "RBP=", "RSP=", "R12=", "RIP="})
        EXPECT_NE(registers.find(held), std::string::npos) << held << " in " << registers;
    // Registers that were not captured must be left out altogether; printing them as zero would
    // look like real values. Some of these, such as ERR and TRP, exist only in the context of a
    // signal.
    for (const char* unheld : {"RAX=", "R10=", "R11=", "EFL=", "ERR=", "TRP=", "CS="})
        EXPECT_EQ(registers.find(unheld), std::string::npos) << unheld << " in " << registers;
}

// Several threads faulting at once, or a few milliseconds apart: the first
// writes the one report, the others wait for the end, and the code is 7.
TEST(CrashConcurrencyTest, FaultsOnSeveralThreadsGiveOneCompleteReport) {
    struct Case {
        const char* threads;
        const char* gapMs;
    };
    const Case cases[] = {{"2", "1"}, {"2", "0"}, {"4", "2"}, {"8", "0"}};
    for (const Case& c : cases) {
        // A new sandbox for each case keeps the counts at one report; a shared one would add up
        // the reports of earlier cases.
        Sandbox box;
        const auto r = box.Run({"threads", c.threads, c.gapMs});
        const std::string what = std::string(c.threads) + " threads, " + c.gapMs + " ms apart";
        EXPECT_EQ(r.exitCode, zEXIT_CRASH) << what << "\n" << r.err;
        const std::string report = frametest::ReadFile(box.Report());
        ExpectOneCompleteCrashReport(report, what);
        EXPECT_NE(report.find("CrashHere"), std::string::npos) << what;
        // The threads that lose the race must not show a dialog of their own, and the marks below
        // must list each callback once.
        EXPECT_EQ(CountOf(r.err, "[Application Error - "), 1) << what << "\n" << r.err;
        EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n") << what;
    }
}

TEST(CrashConcurrencyTest, StressManyThreadsFaultingTogether) {
    // A race may show up only now and then, so the hardest case is repeated. ASSERT ends the test
    // at the first run with a wrong exit code and names that run.
    for (int run = 0; run < 20; ++run) {
        Sandbox box;
        const auto r = box.Run({"threads", "8", "0"});
        ASSERT_EQ(r.exitCode, zEXIT_CRASH) << "run " << run << "\n" << r.err;
        ExpectOneCompleteCrashReport(frametest::ReadFile(box.Report()), "run " + std::to_string(run));
    }
}

// Every engine thread has its own signal stack.
TEST(CrashConcurrencyTest, StackOverflowOnAnEngineThreadIsReported) {
    Sandbox box;
    const auto r = box.Run({"thread-overflow"});
    EXPECT_EQ(r.exitCode, zEXIT_CRASH) << r.err;
    EXPECT_NE(r.err.find("[Application Error - Stack Overflow]"), std::string::npos) << r.err;
    const std::string report = frametest::ReadFile(box.Report());
    ExpectOneCompleteCrashReport(report, "overflow");
    EXPECT_NE(report.find("RecurseHere"), std::string::npos);
}

// A faulting info function is left out; the report goes on to its end.
TEST(CrashConcurrencyTest, FaultInsideAnInfoFunctionIsNotedAndTheReportFinished) {
    Sandbox box;
    const auto r = box.Run({"info-fault"});
    EXPECT_EQ(r.exitCode, zEXIT_CRASH) << r.err;
    const std::string report = frametest::ReadFile(box.Report());
    ExpectOneCompleteCrashReport(report, "info fault");
    const auto lines = Lines(report);
    const int infos = IndexOf(lines, kInfos);
    ASSERT_GT(infos, 0) << report;
    ASSERT_GT(static_cast<int>(lines.size()), infos + 2) << report;
    // The note takes the place of the faulting function's lines, and the next info function's
    // output follows directly. A fault that started a new report instead would have doubled the
    // heading count checked above.
    EXPECT_EQ(lines[infos + 1], "(an info function faulted: its lines are left out)");
    EXPECT_EQ(lines[infos + 2], "Tarvos test build, Parser Version: 1");
    EXPECT_EQ(report.find("never shown"), std::string::npos);
    EXPECT_NE(r.err.find("has been written to"), std::string::npos) << r.err;
}

// The main routine returns (a normal end) while a worker writes its report:
// the end waits for the report, and the code is the crash's.
TEST(CrashConcurrencyTest, NormalEndWaitsForAReportBeingWritten) {
    Sandbox box;
    const auto r = box.Run({"main-returns"});
    EXPECT_EQ(r.exitCode, zEXIT_CRASH) << r.err;
    // Proves that the main routine really got to its end; otherwise the run would be an ordinary
    // worker crash and would not test the wait.
    EXPECT_NE(frametest::ReadFile(box.Marks()).find("main returns\n"), std::string::npos);
    const std::string report = frametest::ReadFile(box.Report());
    ExpectOneCompleteCrashReport(report, "main returns");
    // The slow info function's last text is in the report, so the ending process did not cut it
    // short.
    EXPECT_NE(report.find("slow info done"), std::string::npos);
}

// A fault signal sent by a process has no faulting address: the report names the sender.
TEST(CrashReportTest, SentSignalNamesTheSenderInsteadOfAnAddress) {
    Sandbox box;
    const auto r = box.Run({"sent-signal"});
    EXPECT_EQ(r.exitCode, zEXIT_CRASH) << r.err;
    // The process number differs from run to run, so the expected text is built from the number
    // that the program noted in its marks file.
    const std::string pid = Field(frametest::ReadFile(box.Marks()), "pid ");
    ASSERT_FALSE(pid.empty());
    const auto lines = Lines(frametest::ReadFile(box.Report()));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_NE(lines[2].find("SIGSEGV (sent by a process)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(", sent by process " + pid + " of user "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("address 0x"), std::string::npos) << lines[2];
    EXPECT_NE(r.err.find("(the signal was sent by process " + pid + ")."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("by attempting to"), std::string::npos) << r.err;
}

// The dialogs say where the report went, or that it could not be written.
TEST(CrashReportTest, DialogSaysWhetherTheReportWasWritten) {
    struct Case {
        const char* scenario;
        bool blocked;
        const char* line;
    };
    const Case cases[] = {
        {"crash", false, "An error description has been written to "},
        {"crash", true, "An error description could not be written to "},
        {"assert", false, "An error description has been written to "},
        {"assert", true, "An error description could not be written to "},
    };
    for (const Case& c : cases) {
        Sandbox box;
        // A folder in the report's place cannot be opened as a file.
        if (c.blocked) std::filesystem::create_directory(box.Report());
        const auto r = box.Run({c.scenario});
        // Crash and assertion end with different codes, so only a normal end is ruled out here. A
        // report that cannot be written must not turn the failure into a success.
        EXPECT_NE(r.exitCode, zEXIT_NORMAL);
        EXPECT_NE(r.err.find(std::string(c.line) + box.Report().string() + "."), std::string::npos)
            << c.scenario << (c.blocked ? " blocked\n" : "\n") << r.err;
    }
}

// Under a tracer that is no debugger (it passes the breakpoint back), a failed
// assertion is reported as an assertion, not as a breakpoint crash.
TEST(CrashReportTest, AssertionUnderAPassingTracerWritesTheAssertionReport) {
    Sandbox box;
    const auto r = box.Run({"assert"}, "", PASS_TRACER);
    // The tracer's child exits with 97 when its request to be traced is refused, and the tracer
    // hands that code on.
    if (r.exitCode == 97) GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(r.exitCode, zEXIT_ASSERTION) << r.err;
    const auto lines = Lines(frametest::ReadFile(box.Report()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], kAssertion);
    EXPECT_EQ(r.err.find("Breakpoint"), std::string::npos) << r.err;
}
