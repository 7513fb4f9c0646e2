/*
 * Checks the texts shown when memory runs out, an assertion fails or the program crashes, the
 * copying of crash text to the clipboard, and the zero-filled memory blocks. The text functions
 * get fixed tables or small crash records, in which a "START" line separates general information
 * from the call stack. The clipboard tests start or stop the window system themselves, as the copy
 * depends on it.
 */
#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinMain.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DialogTextTest, KilobytesAreRoundedAndGroupedByThousands) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Half a kilobyte rounds up: 511 gives 0 and 512 gives 1. The last row is 5 * 2^40 / 1024 =
    // 5368709120, which no longer fits in 32 bits.
    const Case cases[] = {
        {0, "0"},          {511, "0"},           {512, "1"},
        {-2048, "-2"},     {1048576, "1.024"},   {1234567LL * 1024, "1.234.567"},
        {1000LL * 1024, "1.000"}, {999LL * 1024 + 511, "999"}, {int64_t(5) << 40, "5.368.709.120"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatKilobytes(c.bytes), zSTRING(c.text)) << c.bytes;
}

TEST(DialogTextTest, OutOfMemoryHeadlineNamesTheRoundedSize) {
    // The headline writes 1024 without the thousands dot that FormatKilobytes would add.
    EXPECT_EQ(OutOfMemoryHeadline(1048576),
              zSTRING("Tarvos II - 1.28 (demo) has run out of memory!\nCould not allocate 1024 KB memory block"));
    // 1535 is one byte short of one and a half kilobytes, so it rounds down to 1.
    EXPECT_EQ(OutOfMemoryHeadline(1535), zSTRING("Tarvos II - 1.28 (demo) has run out of memory!\n"
                                                 "Could not allocate 1 KB memory block"));
}

TEST(DialogTextTest, AssertionStackLinesShowFunctionAndModuleOrFile) {
    struct Case {
        const char* line;
        const char* shown;
    };
    // The address and the bracketed part are dropped. A line that names a source file shows that
    // file without its folders in place of the module, and a line without a comma comes back
    // unchanged.
    const Case cases[] = {
        {"0x00005555 (/opt/game/tarvos) tarvos, Update+0x1c", "Update+0x1c, module: tarvos"},
        {"0x00007f00 (/lib/libc.so.6) libc.so.6, 0x2a1f0", "0x2a1f0, module: libc.so.6"},
        {"001B:0040 (0x1 0x2) GAME.EXE, Update()+0024 bytes, c:\\src\\zWorld.cpp, line 12",
         "Update()+0024 bytes, file:zWorld.cpp, line 12"},
        {"no comma here", "no comma here"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatAssertionStackLine(c.line), zSTRING(c.shown)) << c.line;
}

TEST(DialogTextTest, AssertionStackTextStartsAfterTheStartLine) {
    zTCrashInfo record {};
    const char* lines[] = {"info one", "START", "0x1 (/x/a) a, F+0x1", "0x2 (/x/a) a, G+0x2"};
    for (const char* l : lines) record.lines[record.count++] = l;
    EXPECT_EQ(AssertionCallStackText(record), zSTRING("F+0x1, module: a\nG+0x2, module: a\n"));
    // Without info lines "START" is the first line.
    zTCrashInfo bare {};
    // Starting at 1 leaves out "info one", so the call stack has to be found with nothing before
    // the "START" line.
    for (int i = 1; i < 4; ++i) bare.lines[bare.count++] = lines[i];
    EXPECT_EQ(AssertionCallStackText(bare), zSTRING("F+0x1, module: a\nG+0x2, module: a\n"));
}

namespace {

zTCrashInfo CrashRecord() {
    static const char* lines[] = {"Driver: llvmpipe", "START", "0x1 (/x/a) a, F+0x1"};
    zTCrashInfo record{};
    for (const char* l : lines) record.lines[record.count++] = l;
    return record;
}

}  // namespace

TEST(DialogTextTest, ClipboardCrashTextHasBannersAndTheStartupOptions) {
    // The crash text quotes the stored command line, so it is set here and emptied again at the
    // end for the tests that follow.
    ParseCommandLine("-game:tarvos.ini -zlog:5");
    const std::string eq(39, '=');
    const zSTRING expected = eq + " UNHANDLED EXCEPTION OCCURED " + std::string(54, '=') + "\r\n" + eq +
                             " CRASH INFOS: " + std::string(69, '=') + "\r\nDriver: llvmpipe\r\n" +
                             "Startup Options:" + std::string(GetStoredCommandLine().ToChar()) + "\r\n" +
                             std::string(47, '=') + " CALLSTACK : " + std::string(62, '=') +
                             "\r\n0x1 (/x/a) a, F+0x1\r\n";
    // The expected text is itself built from the stored command line, so this makes sure that it
    // is not simply empty on both sides.
    EXPECT_NE(GetStoredCommandLine().find("tarvos.ini"), std::string::npos);
    EXPECT_EQ(CrashInfoClipboardText(CrashRecord()), expected);
    ParseCommandLine("");
}

TEST(DialogTextTest, CrashInfoReachesTheClipboard) {
    ASSERT_TRUE(plat::InitWindowSystem()) << plat::LastError();
    if (!plat::HasSystemClipboard()) {
        // GTEST_SKIP leaves the function at once, so the window system is shut down before it.
        plat::ShutdownWindowSystem();
        GTEST_SKIP() << "the video driver in use has no clipboard shared with other programs "
                        "(offscreen or dummy); run with a display to test the copy";
    }
    const zTCrashInfo record = CrashRecord();
    EXPECT_TRUE(CopyCrashInfoToClipboard(record)) << plat::LastError();
    EXPECT_EQ(zSTRING(plat::GetClipboardText()), CrashInfoClipboardText(record));
    plat::ShutdownWindowSystem();
}

TEST(DialogTextTest, WithoutAClipboardTheCopyReportsFailure) {
    // Before the window system runs there is no clipboard to copy to.
    plat::ShutdownWindowSystem();
    EXPECT_FALSE(CopyCrashInfoToClipboard(CrashRecord()));
    EXPECT_FALSE(plat::SetClipboardText("x"));
    EXPECT_EQ(plat::GetClipboardText(), "");
}

TEST(DialogTextTest, MemoryBlocksAreZeroFilledAlsoWhenTheyGrow) {
    auto* block = static_cast<unsigned char*>(AllocateMemoryBlock(64));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
    std::memset(block, 0xAB, 64);
    // Only the new size is passed, so the allocator has to know the old one to clear just the
    // added part. The 0xAB fill shows that the first 64 bytes are kept and that zeros start at
    // byte 64.
    block = static_cast<unsigned char*>(ReallocateMemoryBlock(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[63], 0xAB);
    for (int i = 64; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    FreeMemoryBlock(block);
    FreeMemoryBlock(nullptr);
}
