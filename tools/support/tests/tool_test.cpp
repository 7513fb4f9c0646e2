/*
 * Checks the command line parsing and file writing that the generators share. The parsing tests
 * build a CommandLine, feed it words through Parse, which captures both output streams, and
 * compare the resulting Outcome with a table; typed values are then read from the parsed line. The
 * writing tests work in a temporary folder and look at three things after success or failure: the
 * target's content, the message on standard error and, through FilesIn, that no temporary file
 * stays behind.
 */
#include "tools/support/tool.h"

#include "engine/foundation/tests/zDisk_testsupport.h"
#include "tests/support/folder_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// Sorted, because directory_iterator gives entries in no fixed order.
std::vector<std::string> FilesIn(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    int result;
    std::string out, err;
    std::vector<std::string> args;
};

// Puts a program name in front, since the parser starts at index 1. The argv pointers are taken
// after that insertion, which could move the strings, and point into words, which outlives the
// call.
Outcome Parse(tool::CommandLine& line, std::vector<std::string> words) {
    words.insert(words.begin(), "gen");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome run;
    run.result = line.Parse(static_cast<int>(argv.size()), argv.data());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.args = line.Args();
    return run;
}

TEST(ToolCommandLine, OptionsArgumentsAndMistakes) {
    struct Case {
        std::vector<std::string> words;
        // -1 means go on, 0 that help was printed, 2 wrong usage.
        int result;
        const char* stderrHas;  // nullptr: nothing on standard error
        std::vector<std::string> args;
    };
    // The lone "-" is looked up as an option, not taken as an argument. Two words for an OUT limit
    // of one name the first surplus word, b.
    const Case cases[] = {
        {{"out"}, -1, nullptr, {"out"}},
        {{"--rate", "8000", "out"}, -1, nullptr, {"out"}},
        {{"out", "--rate=8000"}, -1, nullptr, {"out"}},
        {{"--", "-out"}, -1, nullptr, {"-out"}},  // a file name that looks like an option
        {{"--bogus"}, 2, "gen: unknown option --bogus\nusage: gen [--rate HZ] OUT\n", {}},
        {{"-"}, 2, "gen: unknown option -\n", {}},
        {{"out", "--rate"}, 2, "gen: option --rate needs a value (HZ)\n", {}},
        {{"--rate", "--quiet", "out"}, 2, "option --rate needs a value", {}},  // an option is no value
        {{"--quiet=1", "out"}, 2, "gen: option --quiet takes no value\n", {}},
        {{}, 2, "gen: too few arguments\nusage: gen", {}},
        {{"a", "b"}, 2, "gen: too many arguments (b)\n", {}},
        {{"--bogus", "--help"}, 0, nullptr, {}},  // help wins
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& w : c.words) label += w + " ";
        SCOPED_TRACE(label);
        // The null value name makes --quiet a plain switch, while --rate must get a value.
        tool::CommandLine line("gen", "usage: gen [--rate HZ] OUT\n\nMore.\n", {{"--rate", "HZ"}, {"--quiet", nullptr}},
                               1, 1);
        const Outcome run = Parse(line, c.words);
        EXPECT_EQ(run.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(run.out, "usage: gen [--rate HZ] OUT\n\nMore.\n");
        } else {
            EXPECT_EQ(run.out, "");
        }
        // Only a part of the message is searched for, so a case may leave out the usage line and
        // the hint that follow.
        if (c.stderrHas) {
            EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        // Compared only after success: a failed parse can leave arguments behind, as "a" and "b"
        // both stay collected when one is too many.
        if (c.result == -1) {
            EXPECT_EQ(run.args, c.args);
        }
    }
}

TEST(ToolCommandLine, TypedValuesAreCheckedWhole) {
    struct Case {
        std::string value;
        bool ok;
        long long number;
    };
    // 1000 is the lower limit itself, 999 and 192001 lie one outside the range, "22050x" has a
    // rest after the digits and the twenty nines overflow a long long.
    const Case cases[] = {
        {"22050", true, 22050}, {"1000", true, 1000}, {"999", false, 0}, {"192001", false, 0},
        {"22050x", false, 0},   {"fast", false, 0},   {"", false, 0},    {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        tool::CommandLine line("gen", "usage: gen OUT\n", {{"--rate", "HZ"}}, 1, 1);
        // Parsing succeeds even for the bad values, the empty one included, because a value's text
        // is judged only when Int reads it.
        ASSERT_EQ(Parse(line, {"--rate=" + c.value, "out"}).result, -1);
        long long rate = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(line.Int("--rate", 1000, 192000, 22050, rate), c.ok);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_EQ(rate, c.number);
        } else {
            EXPECT_NE(err.find("gen: --rate: expected a whole number from 1000 to 192000, got '" + c.value + "'"),
                      std::string::npos)
                << err;
        }
    }
    tool::CommandLine line("gen", "usage: gen OUT\n", {{"--mode", "KIND"}, {"--hz", "HZ"}}, 1, 1);
    ASSERT_EQ(Parse(line, {"--mode", "b", "--hz", "nan", "out"}).result, -1);
    // Starts at -1, which is neither the fallback 0 nor the expected index 1, so the check shows
    // that Choice stored its result.
    int mode = -1;
    EXPECT_TRUE(line.Choice("--mode", {"a", "b"}, 0, mode));
    EXPECT_EQ(mode, 1);
    double hz = 0;
    testing::internal::CaptureStderr();
    // "nan" reads as a floating-point value, so the finite check has to refuse it. The capture
    // around the call just keeps the message out of the test output.
    EXPECT_FALSE(line.Number("--hz", 1, 20000, 440, hz));
    testing::internal::GetCapturedStderr();
}

// The first write has to create both folders, the second has to replace an existing file; the
// listing then shows that neither left its temporary file.
TEST(ToolWriteFile, MakesTheFoldersAndReplacesWholeFiles) {
    testsupport::TempFolder folder("tool");
    const stdfs::path file = folder / "a" / "b" / "out.bin";
    ASSERT_TRUE(tool::WriteText(file.string(), "first"));
    ASSERT_TRUE(tool::WriteText(file.string(), "second"));
    EXPECT_EQ(disktest::Slurp(file), "second");
    EXPECT_EQ(FilesIn(file.parent_path()), std::vector<std::string>{"out.bin"});

    // Below a plain file no folder can be made: the message names the file.
    disktest::Touch(folder / "plain", "x");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tool::WriteText((folder / "plain" / "out.bin").string(), "x"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot create folder " + (folder / "plain").string()), std::string::npos) << err;
}

// A disk that fills up during the write keeps the old file and no temporary one.
TEST(ToolWriteFile, AFullDiskLeavesTheOldFile) {
    testsupport::TempFolder folder("tool");
    // Declared after folder, so it is destroyed before the folder that holds its mount point.
    // Where mounting fails the test is skipped with the reason.
    disktest::SmallDisk disk;
    std::string why;
    if (!disk.Mount(folder / "disk", 64, why)) GTEST_SKIP() << why;
    const stdfs::path file = folder / "disk" / "out.bin";
    ASSERT_TRUE(tool::WriteText(file.string(), "old"));
    testing::internal::CaptureStderr();
    // 256 * 1024 bytes are meant to overfill the disk, whereas the three bytes of "old" fit.
    EXPECT_FALSE(tool::WriteFile(file.string(), std::vector<uint8_t>(256 * 1024, 7)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write " + file.string() + ": No space left on device"), std::string::npos) << err;
    EXPECT_EQ(disktest::Slurp(file), "old");
    EXPECT_EQ(FilesIn(folder / "disk"), std::vector<std::string>{"out.bin"});
}

// A writer that only takes a file name: its file replaces the target only
// when it reports success.
TEST(ToolWriteFile, WriteThroughRenamesOnlyWhatWasWritten) {
    testsupport::TempFolder folder("tool");
    const stdfs::path file = folder / "v" / "clip.avi";
    // The writer gets the temporary name, not the target, and may itself replace that file, as
    // WriteText does here.
    ASSERT_TRUE(tool::WriteThrough(
        file.string(), [](const std::string& temp, std::string&) { return tool::WriteText(temp, "frames"); }));
    EXPECT_EQ(disktest::Slurp(file), "frames");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tool::WriteThrough(file.string(), [](const std::string& temp, std::string& error) {
        // Leaves a partial file under the temporary name before failing, so the checks below cover
        // both its removal and the survival of "frames".
        disktest::Touch(temp, "half");
        error = "encoder gave up";
        return false;
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write " + file.string() + ": encoder gave up"), std::string::npos) << err;
    EXPECT_EQ(disktest::Slurp(file), "frames");
    EXPECT_EQ(FilesIn(file.parent_path()), std::vector<std::string>{"clip.avi"});
}

}  // namespace
