/*
 * Runs the option object against real ini files in a temporary game tree: loading, typed reads and
 * writes, change handlers, raw bytes, saving, and loads and saves that fail. Each test builds the
 * tree with MakeTree before Start, because Start's Init needs the directory script that MakeTree
 * writes. A read with a default is not passive: it creates the missing entry, so the reads made
 * before a Save decide what the file contains. Results are checked in memory and, for most of the
 * save rules, as exact bytes on disk.
 */
#include "engine/foundation/tests/zOption_testsupport.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using disktest::Slurp;
using disktest::Touch;
using optiontest::OptionTest;

namespace {

// The expected idComputerName and idUserName hold at most 15 characters, so a longer name is cut
// to its first 15 and a shorter one passes unchanged.
std::string IdName(std::string name) {
    if (name.size() > 15) name.resize(15);
    return name;
}

// Names and values of a section's entries ("" names for comments).
std::vector<std::string> Entries(zCOption& o, const char* section) {
    std::vector<std::string> out;
    zTIniSection* s = o.FindSection(section, 0);
    // A missing section gives the same empty list as a section without entries; a test that must
    // tell them apart asks FindSection itself.
    if (!s) return out;
    // Shows the stored value, so a temporary value would not appear here. A comment has no name
    // and shows as "=" followed by its text, including its line end if it had one.
    for (zTIniEntry* e : s->entries) out.push_back(e->name + "=" + e->storedValue);
    return out;
}

// Holds a key given twice, a second VIDEO header in another spelling, blank lines, and comments
// before, between and after the sections.
const char* const kIni =
    "; settings of the test\r\n"
    "\r\n"
    "[GAME]\r\n"
    "playerName=Hero of Tarvos\r\n"
    "difficulty=2\r\n"
    "difficulty=3\r\n"
    "; end of game\r\n"
    "\r\n"
    "[VIDEO]\r\n"
    "zVidDevice=0\r\n"
    "[ video ]\r\n"
    "zVidGamma=0.7\r\n"
    "; last words\r\n";

}  // namespace

// The saved file keeps the loaded file's bytes; entries that reads created
// stand after the last named entry of their section, new sections at the end.
TEST_F(OptionTest, IniSavedBackWithItsOwnBytesAndTheCreatedEntries) {
    MakeTree();
    Touch(root / "System" / "test.ini", kIni);
    zCOption& o = Start();
    // The file on disk is "test.ini", so the load has to find it whatever the case of the name.
    ASSERT_TRUE(o.Load("TEST.INI"));

    EXPECT_EQ(o.GetInt(zOPT_SEC_GAME, "difficulty", 7), 2);  // the first of two
    EXPECT_EQ(o.GetString(zOPT_SEC_GAME, "playerName"), "Hero of Tarvos");
    // The ini has no weather, so this read creates the entry; it must later show up after the
    // second difficulty and before "; end of game".
    EXPECT_EQ(o.GetString(zOPT_SEC_GAME, "weather", "rain"), "rain");
    // "[ video ]" is a second VIDEO section; reads find the first.
    ASSERT_EQ(o.GetNumSections(), 5);  // HEAD GAME VIDEO VIDEO INTERNAL
    // HEAD, the text before the first header, has index 0, so index 3 is the second VIDEO. Its
    // name has lost the blanks and the lower case of "[ video ]".
    EXPECT_EQ(o.GetSection(3)->name, "VIDEO");
    // The 0.7 stands in the second VIDEO section and is not seen: the default 0.5 comes back and
    // is added to the first one.
    EXPECT_FLOAT_EQ(o.GetFloat(zOPT_SEC_VIDEO, "zVidGamma", 0.5f), 0.5f);
    EXPECT_TRUE(o.GetBool(zOPT_SEC_SOUND, zOPT_SND_SFX_ENABLED, true));

    ASSERT_TRUE(o.Save("test.ini"));
    // The host and user name depend on the machine, so the expected text is put together at run
    // time. The INTERNAL section came with the load and SOUND with the GetBool above, hence their
    // order.
    const std::string expected = std::string(
                                     "; settings of the test\r\n"
                                     "\r\n"
                                     "[GAME]\r\n"
                                     "playerName=Hero of Tarvos\r\n"
                                     "difficulty=2\r\n"
                                     "difficulty=3\r\n"
                                     "weather=rain\r\n"
                                     "; end of game\r\n"
                                     "\r\n"
                                     "[VIDEO]\r\n"
                                     "zVidDevice=0\r\n"
                                     "zVidGamma=0.5\r\n"
                                     "[VIDEO]\r\n"
                                     "zVidGamma=0.7\r\n"
                                     "; last words\r\n"
                                     "[INTERNAL]\r\n"
                                     "idComputerName=") +
                                 IdName(plat::HostName()) + "\r\nidUserName=" + IdName(plat::UserName()) +
                                 "\r\n[SOUND]\r\nsoundEnabled=1\r\n";
    // Headers are written from the section's name ("[ video ]" becomes "[VIDEO]").
    EXPECT_EQ(Slurp(root / "System" / "test.ini"), expected);

    // Loaded again, the second VIDEO header continues the first section, so
    // its entry joins the first; saved once more, the bytes stay.
    zCOption again;
    ASSERT_TRUE(again.Load("test.ini"));
    // Five again, but not the same five: the second VIDEO is gone, and SOUND, which a read created
    // in the first run, now comes from the file.
    EXPECT_EQ(again.GetNumSections(), 5);  // HEAD GAME VIDEO INTERNAL SOUND
    ASSERT_TRUE(again.Save("test.ini"));
    const std::string merged = Slurp(root / "System" / "test.ini");
    // The comment "; last words" has to stay behind both gamma values, so the merge appends the
    // second section's lines in their order.
    EXPECT_NE(merged.find("[VIDEO]\r\nzVidDevice=0\r\nzVidGamma=0.5\r\nzVidGamma=0.7\r\n; last words\r\n[INTERNAL]"),
              std::string::npos)
        << merged;
    zCOption third;
    ASSERT_TRUE(third.Load("test.ini"));
    ASSERT_TRUE(third.Save("test.ini"));
    EXPECT_EQ(Slurp(root / "System" / "test.ini"), merged);
}

TEST_F(OptionTest, IniLinesSplitAtTheFirstEqualsSign) {
    MakeTree();
    Touch(root / "System" / "lines.ini",
          "[S]\r\n"
          "  key = value  \r\n"
          "a=b=c\r\n"
          "=value\r\n"
          "no equals sign\r\n"
          "empty=\r\n"
          "# not a comment=1\r\n"
          "[ S ] trailing\r\n"
          "t=1\r\n"
          "; no line end at the end");
    zCOption& o = Start();
    ASSERT_TRUE(o.Load("lines.ini"));
    // Two lines leave no entry: "=value" has no name and "no equals sign" has no separator. Blanks
    // around key and value are cut, and "#" starts an ordinary key.
    EXPECT_EQ(Entries(o, "S"), (std::vector<std::string>{"key=value", "a=b=c", "empty=", "# not a comment=1"}));
    // Text after "]" is part of the section's name.
    EXPECT_EQ(Entries(o, "S ] TRAILING"),
              (std::vector<std::string>{"t=1", "=; no line end at the end"}));
    // An entry with an empty value reads like a missing one: the default comes back although the
    // key is in the file.
    EXPECT_EQ(o.GetString("S", "empty", "filled"), "filled");
    EXPECT_EQ(o.GetString("S", "a"), "b=c");
}

TEST_F(OptionTest, MissingIniLeavesNoSectionsAndIsWrittenComplete) {
    MakeTree();
    zCOption& o = Start();
    // Set before the load so that the zero sections below prove that a failed load also drops what
    // was in memory.
    o.SetInt("GAME", "x", 1);
    EXPECT_FALSE(o.Load("absent.ini"));
    EXPECT_EQ(o.GetNumSections(), 0);
    // Creates the one section the new file will hold. The computer and user name that follow a
    // successful load are not added here.
    EXPECT_EQ(o.GetInt(zOPT_SEC_INTERNAL, "gameStarts", 0), 0);
    ASSERT_TRUE(o.Save("NEW.INI"));
    // A new ini file takes the lower-case name.
    EXPECT_EQ(Slurp(root / "System" / "new.ini"), "[INTERNAL]\r\ngameStarts=0\r\n");
}

TEST_F(OptionTest, TypedValuesAndBoolTexts) {
    MakeTree();
    zCOption& o = Start();
    struct Case { const char* text; bool value; };
    for (const Case& c : {Case{"1", true}, Case{"true", true}, Case{"True", true}, Case{"TRUE", true},
                          Case{"yes", false}, Case{"0", false}, Case{"FALSE", false}, Case{"2", false}}) {
        o.SetString("T", "b", c.text);
        // The default is the opposite of the expected value, so a read that fell back to it would
        // fail: "2" with the default true must still give false.
        EXPECT_EQ(o.GetBool("T", "b", !c.value), c.value) << c.text;
    }
    // Nine significant digits are enough to get the same float back from the text; 0.1f is really
    // about 0.10000000149.
    o.SetFloat("T", "f", 0.1f);
    EXPECT_EQ(o.GetString("T", "f"), "0.100000001");
    // 4000000000 is above the largest int, 2147483647; written through an int it would come out as
    // -294967296.
    EXPECT_EQ(o.SetUnsigned("T", "u", 4000000000u), 1);
    EXPECT_EQ(o.GetString("T", "u"), "4000000000");  // unsigned decimal, not a negative int
    EXPECT_EQ(o.GetUnsigned("T", "u"), 4000000000u);
    o.SetInt("T", zSTRING("i"), -17);
    EXPECT_EQ(o.GetInt("T", zSTRING("i")), -17);
    o.SetBool("T", "b", true);
    EXPECT_EQ(o.GetString("T", "b"), "1");
    struct Number { const char* text; int value; };
    // Leading blanks are skipped and digits are read up to the first other character. Text without
    // a number gives 0, not the default 99, because the entry exists.
    for (const Number& c : {Number{"abc", 0}, Number{"12abc", 12}, Number{" 5", 5}, Number{"-3", -3}}) {
        o.SetString("T", "n", c.text);
        EXPECT_EQ(o.GetInt("T", "n", 99), c.value) << c.text;
    }
    // Defaults in the form of the typed write; a key's blanks are not its name.
    EXPECT_FLOAT_EQ(o.GetFloat("T", "g", 0.9f), 0.9f);
    EXPECT_EQ(o.GetString("T", "g"), "0.899999976");
    // Finds the entry "g" created above, whose text 0.899999976 gives the integer 0; the default 3
    // would mean that a second entry had been made.
    EXPECT_EQ(o.GetInt("T", " g ", 3), 0);
    // The six are b, f, u, i, n and g; repeated writes to b and n replaced their values.
    EXPECT_EQ(Entries(o, "T").size(), 6u);
}

TEST_F(OptionTest, TemporaryValuesAreReadButNotSaved) {
    MakeTree();
    zCOption& o = Start();
    o.SetInt(zOPT_SEC_VIDEO, "zVidResFullscreenX", 800);
    // The last argument 1 makes the value temporary: the current value becomes 1024 while the
    // stored one stays 800.
    o.SetInt(zOPT_SEC_VIDEO, "zVidResFullscreenX", 1024, 1);
    EXPECT_EQ(o.GetInt(zOPT_SEC_VIDEO, "zVidResFullscreenX"), 1024);
    // With readCurrent at 0 reads return the stored value, the one that Save writes; it is set
    // back so that the rest runs in the normal mode.
    o.readCurrent = 0;
    EXPECT_EQ(o.GetInt(zOPT_SEC_VIDEO, "zVidResFullscreenX"), 800);
    o.readCurrent = 1;
    o.SetEntryFlags(zOPT_SEC_VIDEO, "hidden", zTIniEntry::EntryNotSaved);
    ASSERT_TRUE(o.Save("t.ini"));
    EXPECT_EQ(Slurp(root / "System" / "t.ini"), "[VIDEO]\r\nzVidResFullscreenX=800\r\n");
}

namespace {

// Shared by the three handlers below, which are plain functions without state of their own; a test
// has to clear it before use.
std::vector<std::string> calls;
int First(zTIniEntry& e) {
    calls.push_back("first:" + e.currentValue);
    return 0;
}
int Stopper(zTIniEntry& e) {
    calls.push_back("stopper:" + e.currentValue);
    // The answer 1 ends the chain, so handlers added later do not hear of this change; 0 passes it
    // on.
    return e.currentValue == "stop" ? 1 : 0;
}
int Last(zTIniEntry& e) {
    calls.push_back("last:" + e.currentValue);
    return 0;
}

}  // namespace

TEST_F(OptionTest, ChangeHandlersRunInOrderUntilOneAnswers1) {
    MakeTree();
    zCOption& o = Start();
    calls.clear();
    o.AddChangeHandler(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, &First);
    o.AddChangeHandler(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, &Stopper);
    o.AddChangeHandler(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, &Last);
    o.GetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "1");  // a default fills in silently
    // Equal to both the current and the stored value, so no handler runs.
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "1");  // no change
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "go");
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "stop");
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "stop", 1);  // current value unchanged
    // The current value goes from "stop" to "t" while the stored one stays "stop"; a temporary
    // change is reported like a lasting one.
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "t", 1);
    o.SetString(zOPT_SEC_SOUND, zOPT_SND_SFX_VOL, "t", 0);  // the stored value still differs
    // Eleven calls: three for "go", two for "stop", where Last is cut off, and three for each of
    // the two writes of "t".
    EXPECT_EQ(calls, (std::vector<std::string>{"first:go", "stopper:go", "last:go", "first:stop", "stopper:stop",
                                               "first:t", "stopper:t", "last:t", "first:t", "stopper:t",
                                               "last:t"}));
}

TEST_F(OptionTest, RawBytesAsHexDigitPairs) {
    MakeTree();
    zCOption& o = Start();
    struct Case { const char* text; std::vector<int> bytes; };
    // Two digits make one byte and a single digit at the end is dropped: "abc" gives 0xab, which
    // is 171. A pair is read up to its first non-digit, so "1z" is 1 and "zz" is 0.
    const Case cases[] = {
        {"0aff10", {10, 255, 16}}, {"abc", {171}}, {"0AFF", {10, 255}}, {"zz11", {0, 17}},
        {"1z", {1}},               {"", {}},       {"7", {}},
    };
    for (const Case& c : cases) {
        o.SetString(zOPT_SEC_KEYS, "raw", c.text);
        // Starts as a pointer to nothing valid, so the call has to set it even when it returns 0
        // bytes; otherwise the delete[] below would act on address 1.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
        const int n = o.GetRawBytes(zOPT_SEC_KEYS, "raw", bytes);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::vector<int>(bytes, bytes + n), c.bytes) << c.text;
        // The array belongs to the caller, who must free it with delete[] after each call.
        delete[] bytes;
    }
    // A missing entry is first written with the default bytes.
    const uint8_t keyUp[] = {0xc8, 0x00, 0xc7, 0x00};
    uint8_t* bytes = nullptr;
    EXPECT_EQ(o.GetRawBytes(zOPT_SEC_KEYS, zOPT_GAMEKEY_UP, bytes, keyUp, 4), 4);
    delete[] bytes;
    EXPECT_EQ(o.GetString(zOPT_SEC_KEYS, zOPT_GAMEKEY_UP), "c800c700");
    const uint8_t other[] = {1};
    // The entry exists by now, so the one default byte is ignored and the four stored bytes come
    // back.
    EXPECT_EQ(o.GetRawBytes(zOPT_SEC_KEYS, zOPT_GAMEKEY_UP, bytes, other, 1), 4);
    delete[] bytes;
}

TEST_F(OptionTest, NewEntriesStandBeforeClosingCommentsAndRemovalMovesTheLast) {
    MakeTree();
    Touch(root / "System" / "r.ini", "[S]\r\n; lead\r\na=1\r\nb=2\r\nc=3\r\n; tail\r\n");
    zCOption& o = Start();
    ASSERT_TRUE(o.Load("r.ini"));
    // This read creates "d", which has to land after "c" but before the closing comment; the
    // leading comment keeps its place.
    o.GetInt("S", "d", 4);
    EXPECT_EQ(Entries(o, "S"),
              (std::vector<std::string>{"=; lead\r\n", "a=1", "b=2", "c=3", "d=4", "=; tail\r\n"}));
    o.SetString("E", "x", "1");
    o.SetString("E", "y", "2");
    o.SetString("E", "z", "3");
    // The last entry moves into the gap instead of the rest moving up: x, y, z becomes z, y. The
    // order of entries does not survive a removal.
    EXPECT_EQ(o.RemoveEntry("E", "x"), 1);
    EXPECT_EQ(Entries(o, "E"), (std::vector<std::string>{"z=3", "y=2"}));
    EXPECT_FALSE(o.EntryExists("E", "x"));
    EXPECT_TRUE(o.EntryExists("E", "y"));
    // Removing what is not there leaves its (new) section.
    EXPECT_FALSE(o.EntryExists(zOPT_SEC_GAME, "weatherEffects"));
    o.RemoveEntry(zOPT_SEC_GAME, "weatherEffects");
    // The lookup accepts the name in brackets and in lower case and still finds GAME.
    ASSERT_NE(o.FindSection("[game]", 0), nullptr);
    EXPECT_TRUE(Entries(o, "GAME").empty());
}

TEST_F(OptionTest, FailedSavesReportFalseAndKeepTheFile) {
    MakeTree();
    zCOption& o = Start();
    o.SetInt("S", "a", 1);

    // No file object from the factory: nothing is written.
    const auto oldMaker = zCObjectFactory::SetFileObjectMaker([](const zSTRING&) -> zFILE* { return nullptr; });
    EXPECT_FALSE(o.Save("none.ini"));
    // The maker is shared by the whole process, and the saves below need real file objects again.
    zCObjectFactory::SetFileObjectMaker(oldMaker);
    EXPECT_FALSE(disktest::stdfs::exists(root / "System" / "none.ini"));

    // A read-only ini keeps its settings.
    Touch(root / "System" / "ro.ini", "[S]\r\na=0\r\n");
    ::chmod((root / "System" / "ro.ini").c_str(), 0444);
    // Drops the lines logged so far, so that the check below sees just the message of this save.
    NewLogLines();
    EXPECT_FALSE(o.Save("ro.ini"));
    EXPECT_EQ(Slurp(root / "System" / "ro.ini"), "[S]\r\na=0\r\n");
    EXPECT_EQ(OneLogLine(),
              "Fault: 0 B: zDSK: the file \"" + (root / "System" / "ro.ini").string() +
                  "\" is read-only or not writable (no permission to write) in Save -> \"\\SYSTEM\\RO.INI\"");

    // A folder that cannot take the temporary file.
    ::chmod((root / "System").c_str(), 0555);
    // Mode bits do not stop root, so this part runs only where the folder really refuses writes.
    // The file count below holds either way, since "other.ini" is never created.
    if (::access((root / "System").c_str(), W_OK) != 0) {
        EXPECT_FALSE(o.Save("other.ini"));
        EXPECT_FALSE(disktest::stdfs::exists(root / "System" / "other.ini"));
    }
    ::chmod((root / "System").c_str(), 0755);
    std::vector<std::string> leftovers;
    for (const auto& e : disktest::stdfs::directory_iterator(root / "System")) leftovers.push_back(e.path().filename());
    EXPECT_EQ(leftovers.size(), 2u);  // paths.d and ro.ini: no temporary file stays
}

// Only a missing ini means "write the defaults": one that is there but cannot
// be read is reported by name and never written over in that run.
TEST_F(OptionTest, AnUnreadableIniIsReportedAndNeverReplacedByDefaults) {
    MakeTree();
    const disktest::stdfs::path ini = root / "System" / "user.ini";
    // "make" puts the obstacle at the ini's path, and "why" is the text the log must show right
    // after the file name.
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: this user cannot be kept from reading it
        const char* why;
    };
    const Case cases[] = {
        {"a folder in its place", [&] { return disktest::stdfs::create_directory(ini); }, "is a folder, not a file"},
        {"a pipe in its place", [&] { return ::mkfifo(ini.c_str(), 0600) == 0; },
         "is not a plain file (a device, a pipe or a socket)"},
        {"no read permission",
         [&] {
             Touch(ini, "[GAME]\r\nname=mine\r\n");
             ::chmod(ini.c_str(), 0200);
             return ::access(ini.c_str(), R_OK) != 0;
         },
         "cannot be read"},
        {"binary bytes",
         [&] {
             // The length is given because the zero byte would end the literal early: 8 bytes for
             // the header line, 5 for "name=", the zero byte, and 6 for "mine" with its line end
             // make 20.
             Touch(ini, std::string("[GAME]\r\nname=\0mine\r\n", 20));
             return true;
         },
         "holds no text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        ::chmod(ini.c_str(), 0600);
        // Clears what the case before left, since create_directory and mkfifo succeed only on a
        // free path.
        disktest::stdfs::remove_all(ini, ec);
        if (!c.make()) {
            // Mode bits do not stop root: a child process that is another
            // user (nobody) does the load and the saves.
            if (::geteuid() != 0) {
                std::cout << "[ SKIPPED  ] " << c.name << ": this user reads every file\n";
                continue;
            }
            const std::string before = Slurp(ini);
            ::chmod(ini.c_str(), 0600);  // the file belongs to root: nobody may not read it
            // The folder lets nobody write, so only the settings code keeps the file.
            ::chmod(ini.parent_path().c_str(), 0777);
            // Giving up root cannot be undone, so a child does it and the parent keeps the rights
            // to compare and clean up.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The group goes first, because after setuid the process may no longer change it.
                // Codes 3 and 4 mean the user switch did not work here, 1 a wrong result; _exit
                // leaves without running the parent's exit handlers.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
                if (::access(ini.c_str(), R_OK) == 0) ::_exit(4);
                zCOption o;
                const bool loaded = o.Load("USER.INI");
                const bool saved = o.Save("USER.INI");
                ::_exit(!loaded && !saved && o.GetNumSections() == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ::chmod(ini.parent_path().c_str(), 0755);
            // False if a signal ended the child, in which case there is no exit code to look at.
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4) {
                std::cout << "[ SKIPPED  ] " << c.name << ": no second user to read as\n";
                continue;
            }
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Slurp(ini), before);
            continue;
        }
        const std::string before = disktest::stdfs::is_regular_file(ini) ? Slurp(ini) : std::string();
        zCOption& o = Start();
        NewLogLines();
        EXPECT_FALSE(o.Load("USER.INI"));
        const std::vector<std::string> lines = NewLogLines();
        // Other lines may be logged too, so one match is enough. The line is matched in two pieces
        // because the folders between "C:" and "\GAME" depend on the temporary root.
        bool named = false;
        for (const std::string& l : lines)
            named |= l.find("Fault: 0 B: zOPT: The settings file \"C:") != std::string::npos &&
                     l.find("\\GAME\\SYSTEM\\USER.INI\" " + std::string(c.why)) != std::string::npos;
        EXPECT_TRUE(named);
        // The run goes on with defaults in memory ...
        EXPECT_EQ(o.GetNumSections(), 0);
        // Also creates an entry, so the saves below have something they could write over the
        // user's file.
        EXPECT_EQ(o.GetInt(zOPT_SEC_GAME, "difficulty", 2), 2);
        // ... and its saves leave the user's file alone.
        EXPECT_FALSE(o.Save("user.ini"));
        // Both spellings name the same file, so the refusal must not depend on the case in which
        // the load named it.
        EXPECT_FALSE(o.Save("USER.INI"));
        if (!before.empty()) {
            ::chmod(ini.c_str(), 0600);
            EXPECT_EQ(Slurp(ini), before);
        } else {
            EXPECT_TRUE(disktest::stdfs::exists(ini));  // the folder or pipe stays
            EXPECT_FALSE(disktest::stdfs::is_regular_file(ini));
        }
        // Another file can still be saved.
        EXPECT_TRUE(o.Save("other.ini"));
    }
}

TEST_F(OptionTest, SavesKeepThePermissionsOfThePrivateIni) {
    MakeTree();
    const disktest::stdfs::path ini = root / "System" / "private.ini";
    Touch(ini, "[GAME]\r\na=1\r\n");
    ::chmod(ini.c_str(), 0600);
    // With this mask a newly created file would usually get 0644, so 0600 at the end shows that
    // the save carried the old mode over. The mask belongs to the whole process and is put back
    // afterwards.
    const mode_t oldMask = ::umask(022);
    zCOption& o = Start();
    ASSERT_TRUE(o.Load("private.ini"));
    ASSERT_TRUE(o.Save("private.ini"));
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // 07777 removes the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
