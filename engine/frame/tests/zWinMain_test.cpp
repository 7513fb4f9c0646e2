/*
 * Checks command line handling, the choice of clock, and how the whole program starts and ends.
 * The first two call the functions directly and reset the shared display request afterwards. The
 * application tests run a separate program in a Sandbox folder and judge it by exit code, output,
 * log and a marks file. Where two instances must overlap, the first runs in "hold" mode, reports
 * through a "ready" file and goes on until the test creates "release".
 */
#include "engine/frame/zWinMain.h"

#include "engine/frame/zDisplay.h"
#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinWindow.h"
#include "frame_test_util.h"

#include <gtest/gtest.h>

using frametest::CountOf;
using frametest::Sandbox;

TEST(CommandLineTest, PlatformSwitchesAreCutAndSetTheWindowMode) {
    struct Case {
        const char* line;
        const char* stored;
        int mode;
    };
    // Full screen wins over windowed in either order, and safe mode wins over windowed. A switch
    // that is cut takes the blank or tab after it along but not the one before, so "ZWINDOW -safe"
    // keeps its trailing blank.
    const Case cases[] = {
        {"-safe ZWINDOW", "ZWINDOW", zDISPLAY_REQUEST_SAFE},
        {"-windowed -fullscreen", "", zDISPLAY_REQUEST_FULLSCREEN},
        {"-fullscreen -windowed", "", zDISPLAY_REQUEST_FULLSCREEN},
        {"-safe -windowed", "", zDISPLAY_REQUEST_SAFE},
        {"-SAFE ZWINDOW", "ZWINDOW", zDISPLAY_REQUEST_SAFE},
        {"-safelog ZWINDOW", "ZWINDOW", 0},            // not a safe-mode start
        {"-windowed\tZNOSOUND", "ZNOSOUND", zDISPLAY_REQUEST_WINDOWED},
        {"ZLOG -log=c:\\x.txt -noreg -ini:my.ini", "ZLOG -ini:my.ini", 0},
        {"-nonetwork -noddrawwin -noddraw -noddrawmemcheck ZNOEXHND", "ZNOEXHND", 0},
        {"-windowedX", "-windowedX", 0},              // a longer word is not the switch
        {"ZWINDOW -safe", "ZWINDOW ", zDISPLAY_REQUEST_SAFE},
    };
    for (const Case& c : cases) {
        // A row that expects 0 would otherwise see the mode set by the row before.
        GetDisplayRequest().state = 0;
        ParseCommandLine(c.line);
        EXPECT_EQ(GetStoredCommandLine(), zSTRING(c.stored)) << c.line;
        EXPECT_EQ(GetDisplayRequest().state, c.mode) << c.line;
    }
    GetDisplayRequest().state = 0;
}

TEST(CommandLineTest, FindSwitchNeedsABlankOrTheEndAfterIt) {
    struct Case {
        const char* copy;
        const char* sw;
        int found;
        const char* after;
    };
    // In the first row the "-foo" inside "-foolog" is followed by a letter, so the search goes on
    // to the second one. In the last row only the first of two equal switches is cut, together
    // with the tab behind it.
    const Case cases[] = {
        {"-foolog -foo", "-foo", 1, "-foolog "},
        {"-foolog", "-foo", 0, "-foolog"},
        {"x-foo y", "-foo", 1, "xy"},   // the character before is not looked at
        {"-foo\t-foo", "-foo", 1, "-foo"},
    };
    for (const Case& c : cases) {
        ParseCommandLine(c.copy);  // knows no "-foo": the stored copy follows the cut
        zSTRING copy(c.copy);
        // With 1 as the last argument a found switch is cut from the given text and from the
        // stored command line alike, which the next two checks confirm.
        EXPECT_EQ(FindCommandLineSwitch(copy, c.sw, 1), c.found) << c.copy;
        EXPECT_EQ(copy, zSTRING(c.after)) << c.copy;
        EXPECT_EQ(GetStoredCommandLine(), zSTRING(c.after)) << c.copy;
    }
    GetDisplayRequest().state = 0;
}

TEST(CommandLineTest, JoinQuotesArgumentsWithBlanks) {
    char a0[] = "tarvos", a1[] = "-ini:my file.ini", a2[] = "ZWINDOW";
    char* argv[] = {a0, a1, a2};
    // The program name in argv[0] is left out, and an argument with a blank is quoted as a whole,
    // switch included.
    EXPECT_EQ(JoinCommandLine(3, argv), zSTRING("\"-ini:my file.ini\" ZWINDOW"));
    EXPECT_EQ(JoinCommandLine(1, argv), zSTRING(""));
}

TEST(ClockTest, CounterNeedsAtLeast1000HzThatFitIn32Bits) {
    struct Case {
        uint64_t frequency;
        bool counter;
        uint32_t ticks;
    };
    // Ticks per millisecond are the frequency divided by 1000 and cut off: 3579545 gives 3579. The
    // last row would look like a valid 5000 if only its lower 32 bits were checked, so the test
    // has to use all 64.
    const Case cases[] = {
        {999, false, 0},
        {1000, true, 1},
        {3579545, true, 3579},
        {1000000000, true, 1000000},
        {uint64_t(1) << 32, false, 0},
        {(uint64_t(1) << 32) + 5000, false, 0},
    };
    for (const Case& c : cases) {
        const zTClockChoice choice = ChooseClock(c.frequency);
        EXPECT_EQ(choice.usePerformanceCounter, c.counter) << c.frequency;
        EXPECT_EQ(choice.ticksPerMillisecond, c.ticks) << c.frequency;
    }
}

TEST(ApplicationTest, StartsHeadlessAndHandsTheShortCommandLineOn) {
    Sandbox box;
    const auto r = box.Run({"normal", "-safe", "ZWINDOW"});
    EXPECT_EQ(r.exitCode, zEXIT_NORMAL) << r.err;
    EXPECT_NE(r.out.find("cmdline=[ZWINDOW]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mode=4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("window=1 size=320x240 headless=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("crashhandler=1"), std::string::npos) << r.out;

    const auto r2 = box.Run({"normal", "-windowed", "-fullscreen", "-ZLOG:10,F"});
    EXPECT_EQ(r2.exitCode, zEXIT_NORMAL);
    EXPECT_NE(r2.out.find("cmdline=[-ZLOG:10,F]"), std::string::npos) << r2.out;
    EXPECT_NE(r2.out.find("mode=2"), std::string::npos) << r2.out;
}

TEST(ApplicationTest, NoExceptionHandlerSwitchIsFoundInAnyCaseInsideAWord) {
    Sandbox box;
    // The letters ZNOEXHND are hidden inside a longer word in mixed case. Unlike the platform
    // switches, this one needs no blank after it.
    const auto r = box.Run({"normal", "xZnoExHndy"});
    EXPECT_EQ(r.exitCode, zEXIT_NORMAL);
    EXPECT_NE(r.out.find("crashhandler=0"), std::string::npos) << r.out;
    // A crash then takes the system's default way (or a sanitizer's): no report.
    const auto crash = box.Run({"crash", "ZNOEXHND"});
    // The crash handler is off, so the exit code must be neither the normal one nor the one the
    // handler would give.
    EXPECT_NE(crash.exitCode, zEXIT_NORMAL);
    EXPECT_NE(crash.exitCode, zEXIT_CRASH);
    EXPECT_FALSE(std::filesystem::exists(box.Report()));
}

TEST(ApplicationTest, SecondInstanceEndsWithCodeOneAndPrintsNothing) {
    Sandbox box;
    box.Start("first", {"hold", "-ZLOG:10,F"});
    // Waiting for the file makes sure that the first instance is up before the second one starts.
    ASSERT_TRUE(box.WaitForFile("ready"));
    const std::string logBefore = box.Log();

    const auto second = box.Run({"normal", "-ZLOG:10,F"});
    EXPECT_EQ(second.exitCode, zEXIT_SECOND_INSTANCE);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // The running instance's log is left alone.
    EXPECT_EQ(box.Log().substr(0, logBefore.size()), logBefore);

    box.Touch("release");
    const auto first = box.Collect("first");
    EXPECT_EQ(first.exitCode, zEXIT_NORMAL);
    EXPECT_EQ(first.out, "held\n");
    // One exit line in total shows that the second instance did not write its own into the shared
    // log.
    EXPECT_EQ(CountOf(box.Log(), "---- Exiting program"), 1);

    // With the first one gone, the next start runs.
    EXPECT_EQ(box.Run({"normal"}).exitCode, zEXIT_NORMAL);
}

// A lock file that cannot be used in the runtime folder (a link planted under
// its name, an unwritable folder) does not let a second instance run: the
// lock is taken in the state folder instead.
TEST(ApplicationTest, UnusableRuntimeLockFallsBackToTheStateFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool link;
        bool readOnly;
    };
    const Case cases[] = {{"link", true, false}, {"unwritable", false, true}};
    for (const Case& c : cases) {
        // The owner of every file can write to a read-only folder as root.
        if (c.readOnly && ::geteuid() == 0) continue;
        Sandbox box;
        // The link points to a file that does not exist. If the program opened the lock through
        // the link, this file would appear, which is checked below.
        const fs::path target = box.root / "target";
        if (c.link) fs::create_symlink(target, box.root / "run" / "Lock_Tarvos II");
        if (c.readOnly) fs::permissions(box.root / "run", fs::perms::owner_read | fs::perms::owner_exec);
        box.Start("first", {"hold", "-ZLOG:10,F"});
        ASSERT_TRUE(box.WaitForFile("ready")) << c.name;
        const std::string logBefore = box.Log();
        EXPECT_EQ(box.Run({"normal", "-ZLOG:10,F"}).exitCode, zEXIT_SECOND_INSTANCE) << c.name;
        EXPECT_EQ(box.Log().substr(0, logBefore.size()), logBefore) << c.name;
        EXPECT_TRUE(fs::exists(box.State() / "Lock_Tarvos II")) << c.name;
        EXPECT_FALSE(fs::exists(target)) << c.name;
        box.Touch("release");
        EXPECT_EQ(box.Collect("first").exitCode, zEXIT_NORMAL) << c.name;
        // Write permission is given back, since entries in a read-only folder cannot be deleted.
        fs::permissions(box.root / "run", fs::perms::owner_all);
    }
}

// Without any usable lock the program refuses to start, with a message.
TEST(ApplicationTest, NoLockAnywhereRefusesToStart) {
    namespace fs = std::filesystem;
    Sandbox box;
    fs::create_symlink(box.root / "target", box.root / "run" / "Lock_Tarvos II");
    // A state folder that others may write to is not used either.
    fs::permissions(box.State(), fs::perms::owner_all | fs::perms::group_write);
    const auto r = box.Run({"normal"});
    // The exit code is the same as for a second instance, so only the message on the error output
    // tells the two apart.
    EXPECT_EQ(r.exitCode, zEXIT_SECOND_INSTANCE);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot start: no single-instance lock can be taken"), std::string::npos) << r.err;
}

TEST(ApplicationTest, ExitRunsOnceWhenCalledTwice) {
    Sandbox box;
    const auto r = box.Run({"exit-twice", "-ZLOG:10,F"});
    EXPECT_EQ(r.exitCode, zEXIT_NORMAL) << r.err;
    const std::string log = box.Log();
    // Each of these lines must appear exactly once, so a second pass through the exit would show
    // up as a 2.
    EXPECT_EQ(CountOf(log, "---- Exiting program"), 1) << log;
    EXPECT_EQ(CountOf(log, "WIN: All done! Have a nice day"), 1) << log;
    EXPECT_EQ(CountOf(log, "---- Starting execution: invoke MainProg()"), 1) << log;
    // The emergency functions ran on the exit, newest first, once each.
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n");
}

TEST(ApplicationTest, ExitFromAnotherThreadStopsTheMainThreadAndEnds) {
    Sandbox box;
    const auto r = box.Run({"exit-thread", "-ZLOG:10,F"});
    EXPECT_EQ(r.exitCode, zEXIT_FATAL) << r.err;
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "parked\non other\n");
}

TEST(ApplicationTest, AbnormalEndsHaveTheirOwnExitCodes) {
    Sandbox box;
    const auto fatal = box.Run({"fatal-error"});
    EXPECT_EQ(fatal.exitCode, zEXIT_APPLICATION_ERROR);
    EXPECT_NE(fatal.err.find("[Application Error]Fatal Application Error"), std::string::npos) << fatal.err;
    EXPECT_NE(fatal.err.find("Tarvos II - 1.28 (demo) signaled the following internal error:\n\n"
                             "Could not register window class"),
              std::string::npos)
        << fatal.err;
    // The emergency functions also run after a fatal error. This is read before the next run,
    // which uses the same sandbox.
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n");

    const auto log = box.Run({"fatal-log"});
    EXPECT_EQ(log.exitCode, zEXIT_FATAL) << log.err;
}

TEST(ApplicationTest, RefusedMemoryIsRetriedAFewTimesThenEnds) {
    Sandbox box;
    // The extra option matters to sanitizer builds only: their allocator then returns null for a
    // refused block instead of ending the process.
    const auto r = box.Run({"oom", "-ZLOG:10,F"}, "allocator_may_return_null=1");
    EXPECT_EQ(r.exitCode, zEXIT_OUT_OF_MEMORY) << r.err;
    // Each retry reports once, so the number of headlines equals the number of retries.
    EXPECT_EQ(CountOf(r.err, "[Out of Memory]"), zOUT_OF_MEMORY_RETRIES) << r.err;
    EXPECT_NE(r.err.find("has run out of memory!\nCould not allocate"), std::string::npos);
    const std::string log = box.Log();
    EXPECT_NE(log.find("negotiating with user"), std::string::npos) << log;
    // Running out of memory still goes through the regular exit, with its log line and the
    // emergency functions.
    EXPECT_EQ(CountOf(log, "---- Exiting program"), 1);
    EXPECT_EQ(frametest::ReadFile(box.Marks()), "C\nB\nA\n");
}

// A sanitizer's allocator answers a refused `new` itself.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRAME_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under AddressSanitizer, while clang answers through __has_feature. That
// check is nested above because a compiler without it could not parse the call in the same
// condition.
#define FRAME_TEST_ASAN 1
#endif
#if !defined(FRAME_TEST_ASAN)
// A failed new must lead to the same number of retries and the same exit code as a refused block
// in the test above.
TEST(ApplicationTest, RefusedNewGoesThroughTheSameNegotiation) {
    Sandbox box;
    const auto r = box.Run({"new-oom"});
    EXPECT_EQ(r.exitCode, zEXIT_OUT_OF_MEMORY) << r.err;
    EXPECT_EQ(CountOf(r.err, "[Out of Memory]"), zOUT_OF_MEMORY_RETRIES) << r.err;
}
#endif
