/*
 * Tests how zCOption reads the directory script paths.d and the command line. A test builds a
 * folder tree with MakeTree, calls Start on it, and then compares the directory table, the
 * engine's current directory, the log or the switch queries with expected values. The tree has to
 * exist before Start, since the script is read there. Root and current directory are statics of
 * zFILE and the script reader is a static of zCOption, so they outlast a single options object.
 * NewLogLines is called before a step to drop older lines, so that the next read covers that step
 * alone.
 */
#include "engine/foundation/tests/zOptionTestSupport.h"

#include "engine/foundation/zOption.h"
#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using disktest::Slurp;
using disktest::Touch;
using optiontest::FatalCatcher;
using optiontest::OptionTest;

namespace {

// Ends each line with a newline, giving one text that can be searched and printed when a check
// fails.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Cuts one entry, from "const string" through its line break. The " =" in the search keeps DIR_TEX
// from matching DIR_TEX_DESKTOP. The name must occur in the script: otherwise erase gets npos as
// its position and throws.
std::string ScriptWithout(const std::string& name) {
    std::string script = optiontest::kPathsScript;
    const size_t at = script.find("const string " + name + " =");
    const size_t end = script.find('\n', at);
    script.erase(at, end - at + 1);
    return script;
}

}  // namespace

TEST_F(OptionTest, DirectoryScriptFillsTheTable) {
    MakeTree();
    const zCOption& o = Start();
    const std::string realRoot = plat::RealDirectory(root.string());
    // Builds the expected root in the engine's form: a real path /tmp/x becomes C:\TMP\X, with no
    // backslash at the end.
    zSTRING rootText = zSTRING("C:") + zSTRING(realRoot);
    for (char& c : rootText)
        if (c == '/') c = '\\';
    rootText.MakeUpperCase();

    struct Row { int index; const char* text; };
    // Entries below the root are kept relative to it, with a backslash at both ends; SUBDIR_INTERN
    // has one at the end only. Index 23 has no directory.
    const Row rows[] = {
        {DIR_SYSTEM, "\\SYSTEM\\"},
        {DIR_SAVEGAMES, "\\SAVES\\"},         // read before DIR_DATA: "$DATA$" is empty
        {DIR_DATA, "\\DATA\\"},
        {DIR_ANIMS, "\\DATA\\ANIMS\\"},
        {DIR_SCRIPTS, "\\DATA\\SCRIPTS\\"},   // written in lower case
        {DIR_WORLD, "\\DATA\\SAVES\\"},       // the doubled backslash reduced
        {DIR_TOOLS_CONFIG, "\\TOOLS\\CONFIG\\"},
        {SUBDIR_INTERN, "_INTERN\\"},
        {23, ""},
        {DIR_EXECUTABLE, "\\SYSTEM\\"},
    };
    for (const Row& r : rows) EXPECT_EQ(o.GetDirectoryText(r.index), r.text) << zOPT_DIR_NAMES[r.index];
    EXPECT_EQ(o.GetDirectoryText(DIR_ROOT), rootText);
    EXPECT_EQ(zFILE::rootDirectory, rootText);
    EXPECT_EQ(o.GetDirectoryText(26), "");
    EXPECT_EQ(o.GetDirectoryText(-1), "");
    EXPECT_EQ(zOPT_DIR_NAMES[DIR_TEX_DESKTOP], "DIR_TEX_DESKTOP");
    EXPECT_EQ(zOPT_DIR_NAMES[DIR_EXECUTABLE], "DIR_EXECUTABLE");
}

// Entries that name a missing folder are reported; relative ones are not checked.
TEST_F(OptionTest, MissingDirectoriesAreReported) {
    MakeTree();
    // Drops the lines logged so far, so that the count below covers Start alone.
    NewLogLines();
    const zCOption& o = Start();
    const std::string log = Joined(NewLogLines());
    EXPECT_EQ(Count(log, "B: zOPT: The value of <"), 2u) << log;
    // The line break inside the message is written escaped: the log keeps one line per message.
    const std::string web = "B: zOPT: The value of <DIR_WEB> in file \"paths.d\" is wrong:\\r\\n Directory \"" +
                            std::string(o.GetDirectoryText(DIR_ROOT)) + "\\WEB\\\" does not exist.";
    EXPECT_NE(log.find(web), std::string::npos) << log;
    EXPECT_NE(log.find("<DIR_SAVEGAMES>"), std::string::npos);
}

TEST_F(OptionTest, ChangeDirMovesTheEngineDirectoryOnly) {
    MakeTree();
    // Written in mixed case and opened below in upper case, so the test also needs a file lookup
    // that ignores case.
    Touch(root / "Data" / "Saves" / "World.vlk", "world");
    zCOption& o = Start();
    // The working directory of the process is compared before and after, because ChangeDir must
    // change the engine's own directory and nothing else.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);

    EXPECT_EQ(o.ChangeDir(DIR_WORLD), 0);
    EXPECT_EQ(zFILE::currentDirectory, "\\DATA\\SAVES\\");
    zFILE_FILE file("WORLD.VLK");
    ASSERT_EQ(file.Open(false), 0);
    zSTRING line;
    file.ReadTextLine(line);
    EXPECT_EQ(line, "world");
    file.Close();
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    EXPECT_EQ(o.ChangeDir(DIR_EXECUTABLE), 0);
    EXPECT_EQ(zFILE::currentDirectory, "\\SYSTEM\\");
    NewLogLines();
    // DIR_ROOT is refused although it has a text in the table, and 23 is refused as an entry
    // without one. A refused call returns 2, logs one line and leaves the current directory as it
    // was.
    for (int bad : {-1, 23, int(DIR_ROOT), int(zOPT_DIR_COUNT), 1000}) {
        EXPECT_EQ(o.ChangeDir(bad), 2) << bad;
        EXPECT_EQ(OneLogLine(), "Fault: 0 B: (zCOption::ChangeDir) directory-entry not defined!") << bad;
        EXPECT_EQ(zFILE::currentDirectory, "\\SYSTEM\\");
    }
}

TEST_F(OptionTest, ExecutableOutsideOrAtTheRoot) {
    disktest::stdfs::create_directories(base / "Bin");
    // Replaces the DIR_ROOT entry with one that leads from a neighbouring folder into the tree:
    // from Bin, "..\Game" is the folder Game beside it.
    MakeTree(std::string("const string DIR_ROOT = \"..\\Game\";\n") + ScriptWithout("DIR_ROOT"));
    Touch(base / "Bin" / "paths.d", Slurp(root / "System" / "paths.d"));
    zCOption outside;
    outside.Init("", zSTRING((base / "Bin").string()));
    // A start folder outside the root cannot be given relative to it, so the full path is
    // expected, with drive and closing backslash.
    zSTRING binText = zSTRING("C:") + zSTRING(plat::RealDirectory((base / "Bin").string())) + "/";
    for (char& c : binText)
        if (c == '/') c = '\\';
    EXPECT_EQ(outside.GetDirectoryText(DIR_EXECUTABLE), binText.Upper());
    EXPECT_EQ(zFILE::rootDirectory, outside.GetDirectoryText(DIR_ROOT));

    // Now the script lies in the root itself, so an empty DIR_ROOT must lead to the same root as
    // before, and the executable's directory shrinks to a single backslash.
    Touch(root / "paths.d", std::string("const string DIR_ROOT = \"\";\n") + ScriptWithout("DIR_ROOT"));
    zCOption atRoot;
    atRoot.Init("", zSTRING(root.string()));
    EXPECT_EQ(atRoot.GetDirectoryText(DIR_EXECUTABLE), "\\");
    EXPECT_EQ(atRoot.GetDirectoryText(DIR_ROOT), outside.GetDirectoryText(DIR_ROOT));
}

TEST_F(OptionTest, DirectoryScriptProblemsAreFatal) {
    // Has to outlive the loop: it lets the program go on after a fatal error, and the last part of
    // the test starts with an incomplete script as well.
    FatalCatcher catcher;
    struct Case { const char* what; std::string script; bool present; zTDirectoryScriptReader reader; std::string text; };
    const Case cases[] = {
        {"no script", "", false, &optiontest::ReadTextConstants, "Fatal:-1 B: zOPT: Could not find file paths.d"},
        {"no DIR_ROOT", ScriptWithout("DIR_ROOT"), true, &optiontest::ReadTextConstants,
         "Fatal:-1 B: zOPT: Entry missed in paths.d: DIR_ROOT"},
        {"no DIR_MUSIC", ScriptWithout("DIR_MUSIC"), true, &optiontest::ReadTextConstants,
         "Fatal:-1 B: zOPT: Entry missed in paths.d: DIR_MUSIC"},
        {"not compiled", optiontest::kPathsScript, true, &optiontest::RefuseScript,
         "Fatal:-1 B: zOPT: Could not compile paths.d"},
        {"no reader", optiontest::kPathsScript, true, nullptr,
         "Fatal:-1 B: zOPT: No reader for the directory script paths.d"},
    };
    for (const Case& c : cases) {
        MakeTree(c.script);
        if (!c.present) disktest::stdfs::remove(root / "System" / "paths.d");
        // The reader is static, so it is swapped before Start and put back right after it, ahead
        // of the checks. Otherwise the next case or another test would run with the wrong one.
        const zTDirectoryScriptReader old = zCOption::SetDirectoryScriptReader(c.reader);
        optiontest::fatalCount = 0;
        NewLogLines();
        zCOption& o = Start("-zlog:5");
        zCOption::SetDirectoryScriptReader(old);
        EXPECT_EQ(optiontest::fatalCount, 1) << c.what;
        const std::string log = Joined(NewLogLines());
        EXPECT_NE(log.find(c.text), std::string::npos) << c.what << "\n" << log;
        // The command line is kept whatever the script did.
        EXPECT_TRUE(o.HasCommandLineSwitch("ZLOG")) << c.what;
    }
    // A missing entry leaves only that entry without a directory.
    MakeTree(ScriptWithout("DIR_MUSIC"));
    zCOption& o = Start();
    EXPECT_EQ(o.GetDirectoryText(DIR_MUSIC), "");
    EXPECT_EQ(o.GetDirectoryText(DIR_TEX), "\\DATA\\TEX\\");
}

TEST_F(OptionTest, CommandLineSwitchesByName) {
    MakeTree();
    zCOption& o = Start("-ZWINDOW -ini:my.ini ZNOEXHND -zmaxframerate:30 -znomempool -devmode:x -zres:800,600");
    // The stored line is in upper case and ends with a space.
    EXPECT_EQ(o.GetCommandLine(),
              "-ZWINDOW -INI:MY.INI ZNOEXHND -ZMAXFRAMERATE:30 -ZNOMEMPOOL -DEVMODE:X -ZRES:800,600 ");

    // The number is -1 if the switch is absent or has no value, and 0 if its value does not begin
    // with a number. Since -1 covers two cases, HasCommandLineSwitch is needed to tell them apart.
    // For ZRES the reading stops at the comma, so "800,600" gives 800.
    struct Switch { const char* name; bool present; const char* value; int number; };
    const Switch cases[] = {
        {"ZWINDOW", true, "", -1},
        {"ZWIN", true, "", -1},            // a longer switch counts
        {"zwindow", true, "", -1},
        {"ini", true, "MY.INI", 0},        // values are upper case
        {"ZMAXFRAMERATE", true, "30", 30},
        {"ZNOMEMPOOL", true, "", -1},
        {"DEVMODE", true, "X", 0},         // present, no number
        {"ZRES", true, "800,600", 800},    // the value ends at the end of the line
        {"ZNOEXHND", false, "", -1},       // no dash: not a switch
        {"ZNOSOUND", false, "", -1},
    };
    for (const Switch& c : cases) {
        EXPECT_EQ(o.HasCommandLineSwitch(c.name), c.present) << c.name;
        EXPECT_EQ(o.GetCommandLineValue(c.name), c.value) << c.name;
        EXPECT_EQ(o.GetCommandLineInt(c.name), c.number) << c.name;
    }
}
