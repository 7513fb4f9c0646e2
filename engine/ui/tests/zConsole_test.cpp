/*
 * Exercises consoles that are never shown: registration, the order in which handlers are asked,
 * the status line, the info file, completion, key editing and the history. The handlers below note
 * each line they are asked about in `calls`, which the fixture empties before each test, so a test
 * can compare who was asked with the resulting status line. Lines go in whole through
 * RunCommandLine, or key by key through EditLine, which completes words and on Return upper-cases
 * the line and runs it. Tests around the info file enter InFreshDirectory first, because the file
 * lands in the current directory.
 */
#include "engine/ui/zConsole.h"

#include "engine/ui/tests/zConsole_testaccess.h"
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;  // handler name and line, in the order asked

// Shows the handler contract: 0 passes the line on to the next handler, nonzero takes it, and the
// text left in `reply` becomes the status line. The search respects case and looks anywhere in the
// line, so "alpha" is passed on.
int AlphaHandler(const zSTRING& line, zSTRING& reply) {
    // Noted before the match is tested, so that refused lines are listed too.
    calls.push_back("alpha:" + line);
    if (line.FindText("ALPHA") < 0) return 0;
    reply = "alpha done";
    return 1;
}

// Takes ALPHA too, but is asked after AlphaHandler.
int BetaHandler(const zSTRING& line, zSTRING& reply) {
    calls.push_back("beta:" + line);
    if (line.FindText("ALPHA") < 0 && line.FindText("BETA") < 0) return 0;
    reply = "ok";
    return 1;
}

// Takes its line without a reply.
int SilentHandler(const zSTRING& line, zSTRING&) {
    calls.push_back("silent:" + line);
    // FindText gives a position, so 0, a match at the very start, counts as found.
    return line.FindText("SILENT") >= 0;
}

// Takes no line at all, so each registered copy gets asked and the size of `calls` tells how many
// handlers were reached.
int CountingHandler(const zSTRING& line, zSTRING&) {
    calls.push_back("counting:" + line);
    return 0;
}

// Would take any line and leave "late" as the status, so an empty status proves that it was not
// asked.
int LateHandler(const zSTRING& line, zSTRING& reply) {
    calls.push_back("late:" + line);
    reply = "late";
    return 1;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode leaves line ends untouched, so a comparison covers the exact bytes written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a test body in a fresh directory that is the current one meanwhile.
class InFreshDirectory {
public:
    InFreshDirectory() : previous(std::filesystem::current_path()) {
        // The process id keeps test processes running side by side apart. Within one process the
        // name is the same each time, so leftovers are removed first and the file layer's cache is
        // dropped below. `previous` was already taken in the initialiser, before the directory
        // changes.
        path = std::filesystem::temp_directory_path() / ("velkor-console-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
        plat::fs::ForgetCache();  // an earlier test's folder of the same name is gone
    }
    // The file layer writes names in the engine's spelling (upper case); the
    // file is found whatever its case.
    std::filesystem::path File(const std::string& name) const {
        // Both names are compared in upper case. Without a match the plain path is returned, which
        // does not exist, so a test for existence correctly gives false.
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            if (zSTRING(e.path().filename().string()).Upper() == zSTRING(name).Upper()) return e.path();
        }
        return path / name;
    }
    ~InFreshDirectory() {
        // The directory is left before it is removed. The error_code form keeps a failed removal
        // from throwing out of the destructor.
        std::filesystem::current_path(previous);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { calls.clear(); }
};

}  // namespace

TEST_F(ConsoleTest, MainConsoleHasItsOwnTwoCommandsAndNewConsolesJoinTheList) {
    const auto& entries = zCConsole::mainConsole.GetEntries();
    // The main console is shared, and other code may have registered commands on it, so only a
    // lower bound and the first two entries are checked.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "SAVE INFOFILE");
    EXPECT_EQ(entries[0].hlp, "save infofile with current console-commands");
    EXPECT_EQ(entries[1].name, "HELP");
    EXPECT_EQ(entries[1].hlp, "list commands on watch");
    EXPECT_EQ(zCConsole::mainConsole.IsAutoComplete(), 1);

    {
        // A console made with a position and a title starts without entries; the default
        // constructor, used in later tests, brings SAVE INFOFILE and HELP along.
        zCConsole own(100, 200, "EDIT");
        EXPECT_TRUE(own.GetEntries().empty());
        EXPECT_EQ(own.GetWidth(), 4000);
        EXPECT_EQ(own.GetAutoHeight(), 1);
        EXPECT_EQ(own.GetPosY(), 200);
        ASSERT_FALSE(zCConsoleTestAccess::GetConsoleList().empty());
        EXPECT_EQ(zCConsoleTestAccess::GetConsoleList().front(), &own);  // newest first
        // Setting a size by hand switches the automatic height off.
        own.SetDimensions(3000, 1000);
        EXPECT_EQ(own.GetAutoHeight(), 0);
    }
    // `own` died at the end of the block above. Its destructor has to take it out of the list of
    // plain pointers, or this loop would follow one to a dead object.
    for (zCConsole* c : zCConsoleTestAccess::GetConsoleList()) EXPECT_NE(c->GetTitle(), "EDIT");
}

TEST_F(ConsoleTest, CommandsAreStoredUpperCaseInRegistrationOrderWithoutDuplicateCheck) {
    zCConsole console(0, 0, "");
    console.AddCommand("zlist tex", "lists textures");
    console.AddCommand("ZLIST TEX", "again");
    console.AddSymbolCommand("edit instance", "edits an instance", 3);
    ASSERT_EQ(console.GetEntries().size(), 3u);
    EXPECT_EQ(console.GetEntries()[0].name, "ZLIST TEX");
    EXPECT_EQ(console.GetEntries()[1].hlp, "again");
    EXPECT_EQ(console.GetEntries()[2].kind, 3);
    // Commands carry no value, whether or not they were registered with a symbol kind, so nothing
    // about them can be edited.
    for (const zTConsoleEntry& e : console.GetEntries()) {
        EXPECT_EQ(e.value, nullptr);
        EXPECT_EQ(e.count, 0);
        EXPECT_EQ(e.editable, 0);
    }
}

TEST_F(ConsoleTest, HandlersAreAskedInOrderUntilOneTakesTheLine) {
    zCConsole console(0, 0, "");
    console.AddCommandHandler(AlphaHandler);
    console.AddCommandHandler(BetaHandler);
    console.AddCommandHandler(SilentHandler);
    console.AddCommand("ALPHA", "the first");
    console.AddCommand("BETA", "the second");

    struct Case {
        const char* line;
        std::vector<std::string> asked;
        const char* status;
    };
    // HELP is answered by the console before any handler is asked, and only if it is the whole
    // line apart from a blank at the end; "HELP ME" goes to the handlers. It works here although
    // this console has no HELP entry of its own.
    const Case cases[] = {
        {"ALPHA", {"alpha:ALPHA"}, "alpha done"},
        {"BETA 2", {"alpha:BETA 2", "beta:BETA 2"}, "ok"},
        {"SILENT", {"alpha:SILENT", "beta:SILENT", "silent:SILENT"}, ""},
        // Nobody takes it: dropped without a message.
        {"UNKNOWN COMMAND", {"alpha:UNKNOWN COMMAND", "beta:UNKNOWN COMMAND", "silent:UNKNOWN COMMAND"}, ""},
        // Handlers see the line as given (typed lines arrive upper-cased).
        {"alpha", {"alpha:alpha", "beta:alpha", "silent:alpha"}, ""},
        // HELP lists the commands.
        {"HELP", {}, "Commands: ALPHA, BETA"},
        {"HELP ", {}, "Commands: ALPHA, BETA"},
        {"HELP ME", {"alpha:HELP ME", "beta:HELP ME", "silent:HELP ME"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        calls.clear();
        // The result is 1 even for a line nobody takes, so it does not tell whether a command was
        // found; the empty line further down gives 0.
        EXPECT_EQ(console.RunCommandLine(c.line), 1);
        EXPECT_EQ(calls, c.asked);
        EXPECT_EQ(console.GetStatusLine(), c.status);
    }

    calls.clear();
    EXPECT_EQ(console.RunCommandLine(""), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ConsoleTest, AStatusLineIsClearedByTheNextCommand) {
    zCConsole console(0, 0, "");
    console.AddCommandHandler(AlphaHandler);
    console.RunCommandLine("ALPHA");
    EXPECT_EQ(console.GetStatusLine(), "alpha done");
    // No handler replies to this line, so the old text can only vanish because running a line
    // clears the status first.
    console.RunCommandLine("NOTHING");
    EXPECT_EQ(console.GetStatusLine(), "");
}

TEST_F(ConsoleTest, FifteenthHandlerIsIgnored) {
    zCConsole console(0, 0, "");
    // This fills all 14 places. One more handler is dropped without an error, which the 14 calls
    // and the empty status confirm.
    for (int i = 0; i < zCConsole::MAX_HANDLERS; ++i) console.AddCommandHandler(CountingHandler);
    console.AddCommandHandler(LateHandler);
    EXPECT_EQ(console.GetNumHandlers(), 14);
    console.RunCommandLine("X");
    EXPECT_EQ(calls.size(), 14u);
    EXPECT_EQ(console.GetStatusLine(), "");
}

TEST_F(ConsoleTest, WithoutHandlersALineHasNoEffect) {
    InFreshDirectory dir;
    zCConsole console;
    // With no handler registered even the console's own commands do nothing, though the line still
    // counts as run. This is why the other tests of SAVE INFOFILE add a handler that they
    // otherwise do not need.
    EXPECT_EQ(console.RunCommandLine("SAVE INFOFILE"), 1);
    EXPECT_EQ(console.GetStatusLine(), "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Readme_Console.txt")));
}

// Tabs bring the help text to column 24: names shorter than 8 characters get three tabs, 8 to 15
// get two, 16 to 23 get one, and longer ones none. The names sit on both sides of each limit, with
// 7 and 8, 15 and 16, 23 and 24 characters.
TEST_F(ConsoleTest, SaveInfofileWritesEveryEntryWithTabsByNameLength) {
    InFreshDirectory dir;
    zCConsole console;  // SAVE INFOFILE, HELP
    console.AddCommand("SEVEN77", "seven");
    console.AddCommand("EIGHT888", "eight");
    console.AddCommand("FIFTEEN15151515", "fifteen");
    console.AddCommand("SIXTEEN161616161", "sixteen");
    console.AddCommand("TWENTYTHREE2323232323232", "twenty-four: no tab");
    console.AddCommand("TWENTYTHREE232323232323", "twenty-three");
    console.AddCommand("EMPTY HELP", "");
    console.AddCommandHandler(BetaHandler);

    // A menu's lower-case line is not the command: the handlers get it.
    console.RunCommandLine("save infofile");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Readme_Console.txt")));
    EXPECT_EQ(calls.size(), 1u);

    calls.clear();
    // The upper-case command is found anywhere in the line and is dealt with before the handlers,
    // so `calls` stays empty.
    EXPECT_EQ(console.RunCommandLine("PLEASE SAVE INFOFILE NOW"), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(console.GetStatusLine(), "File saved (DIR_CONFIG : Readme_Console.txt)");
    EXPECT_EQ(ReadFile(dir.File("Readme_Console.txt")),
              "SAVE INFOFILE\t\t: save infofile with current console-commands\n"
              "HELP\t\t\t: list commands on watch\n"
              "SEVEN77\t\t\t: seven\n"
              "EIGHT888\t\t: eight\n"
              "FIFTEEN15151515\t\t: fifteen\n"
              "SIXTEEN161616161\t: sixteen\n"
              "TWENTYTHREE2323232323232: twenty-four: no tab\n"
              "TWENTYTHREE232323232323\t: twenty-three\n"
              "EMPTY HELP\t\t: \n");
}

TEST_F(ConsoleTest, TypedSaveInfofileIsUpperCasedAndWritesTheFile) {
    InFreshDirectory dir;
    zCConsole console;
    console.AddCommandHandler(BetaHandler);
    // With completion off the letters stay exactly as typed, so only the upper-casing on Return
    // can turn them into the command that a lower-case RunCommandLine misses.
    console.SetAutoComplete(0);
    for (char c : std::string("save infofile")) console.EditLine(static_cast<unsigned char>(c), 1);
    console.EditLine(13, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.File("Readme_Console.txt")));
    EXPECT_EQ(console.GetStatusLine(), "File saved (DIR_CONFIG : Readme_Console.txt)");
}

TEST_F(ConsoleTest, AnInfofileThatCannotBeWrittenIsNotReportedAsSaved) {
    InFreshDirectory dir;
    // A directory under the file's name keeps the file from being opened for writing.
    std::filesystem::create_directory(dir.path / "Readme_Console.txt");  // in the way
    zCConsole console;
    console.AddCommandHandler(BetaHandler);
    console.RunCommandLine("SAVE INFOFILE");
    EXPECT_EQ(console.GetStatusLine(), "File not saved (DIR_CONFIG : Readme_Console.txt)");
}

// ---------------------------------------------------------------------------
// Completion

TEST_F(ConsoleTest, CompletionRewritesTheLineOnlyWhenEveryWordHasOneCandidate) {
    zCConsole console;  // SAVE INFOFILE, HELP
    console.AddCommand("ZTOGGLE RESMANSTATS", "");
    console.AddCommand("ZTOGGLE SHOWZONES", "");
    console.AddCommand("ZLIST", "");
    console.AddCommand("ZLIST MESH", "");
    console.AddCommand("ZLIST MAT", "");

    struct Case {
        const char* typed;
        const char* result;
    };
    // Candidates are counted as distinct words at one position, not as commands: "zto" fits two
    // commands but only the word ZTOGGLE and is completed, while "z" fits two words and stays. A
    // completed line comes back in lower case with single blanks and one blank at the end;
    // otherwise the line is left untouched.
    const Case cases[] = {
        {"he", "help "},
        {"HE", "help "},
        {"help", "help "},
        {"zto", "ztoggle "},  // one word, although two commands have it
        {"ztoggle r", "ztoggle resmanstats "},
        {"ztoggle  s", "ztoggle showzones "},
        {"zlist me", "zlist mesh "},
        {"z", "z"},                  // ZTOGGLE or ZLIST
        {"zlist m", "zlist m"},      // MESH or MAT
        {"ztoggle x", "ztoggle x"},  // no candidate for the second word
        {"xyz", "xyz"},
        {"help me", "help me"},
        {"", ""},
        {"s i", "s i"},  // earlier words must be typed in full (typing completes them)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zSTRING line = c.typed;
        console.AutoComplete(line);
        EXPECT_EQ(line, c.result);
    }
}

TEST_F(ConsoleTest, TypingCompletesAfterEachCharacterWhileAutoCompleteIsOn) {
    zCConsole console;
    console.EditLine('h', 1);
    EXPECT_EQ(console.GetEditLine(), "help ");
    // Key 211 empties the edit line, so the next letters start afresh.
    console.EditLine(211, 0);
    console.SetAutoComplete(0);
    console.EditLine('h', 1);
    console.EditLine('e', 1);
    // HELP is the only candidate for "he", so the line stays short only because completion is off.
    EXPECT_EQ(console.GetEditLine(), "he");
}

// A whole command typed letter by letter runs that command, however far
// the completion ran ahead of the typing: the letters along a completion
// are taken by it, a blank accepts it, other letters follow it.
TEST_F(ConsoleTest, TypingAWholeCommandRunsThatCommand) {
    zCConsole console;  // SAVE INFOFILE, HELP
    console.AddCommand("GOTO WAYPOINT", "");
    console.AddCommand("GOTO VOB", "");
    console.AddCommand("ZLIST", "");
    console.AddCommand("ZLIST MESH", "");
    // SilentHandler takes none of the lines below. It is here to note what Return hands over, and
    // because a console without handlers would not run HELP either.
    console.AddCommandHandler(&SilentHandler);
    struct Case {
        const char* typed;
        const char* shown;  // the edit line before Return
        const char* run;  // the line the handler got; empty: none (HELP)
    };
    // In "go w x" the "g" already gives "goto ", the "o" is taken by it and the blank accepts it;
    // "w" gives "waypoint ", the blank accepts that, and "x" follows. In "gotox" the "x" does not
    // lie along the completion, so it starts the next word.
    const Case cases[] = {
        {"help", "help ", ""},
        {"he ", "help ", ""},
        {"HELP", "help ", ""},
        {"goto", "goto ", "GOTO "},
        {"goto waypoint start", "goto waypoint start", "GOTO WAYPOINT START"},
        {"go w x", "goto waypoint x", "GOTO WAYPOINT X"},
        {"gotox", "goto x", "GOTO X"},
        {"zlist mesh", "zlist mesh ", "ZLIST MESH "},
        {"zlist  me", "zlist mesh ", "ZLIST MESH "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        calls.clear();
        for (char ch : std::string(c.typed)) console.EditLine(static_cast<unsigned char>(ch), 1);
        EXPECT_EQ(console.GetEditLine(), c.shown);
        console.EditLine(13, 0);
        EXPECT_EQ(console.GetEditLine(), "");
        if (*c.run) {
            EXPECT_EQ(calls, std::vector<std::string>{std::string("silent:") + c.run});
        } else {
            EXPECT_TRUE(calls.empty());
            // The console answers HELP itself; only the start of its list is compared.
            EXPECT_EQ(console.GetStatusLine().find("Commands: SAVE INFOFILE, HELP, GOTO WAYPOINT"), 0u)
                << console.GetStatusLine();
        }
    }
    // Backspace takes the completion as typed: the next letter follows it.
    for (char ch : std::string("he")) console.EditLine(static_cast<unsigned char>(ch), 1);
    // After "he" the line shows "help ". Backspace removes just the blank at the end, and the "s"
    // is then appended to "help".
    console.EditLine(8, 0);
    console.EditLine('s', 1);
    EXPECT_EQ(console.GetEditLine(), "helps");
}

namespace {
// Completes any nonempty beginning of PC_HERO and refuses other words. The comparison respects
// case, so a match for "pc_h" means that the console passes the word on in upper case. The parser
// argument is ignored.
int FakeCompleteInstance(zCScriptParser*, zSTRING& word) {
    const std::string full = "PC_HERO";
    if (word.empty() || full.compare(0, word.size(), word) != 0) return 0;
    word = full;
    return 1;
}
}  // namespace

TEST_F(ConsoleTest, ScriptInstanceWordsAreCompletedByTheParser) {
    zCConsole console(0, 0, "");
    // Both commands begin with EDIT, but EDIT SPECIES offers just one fixed second word, which
    // "pc_h" does not fit. Only the plain EDIT lets the parser complete what follows.
    console.AddSymbolCommand("EDIT SPECIES", "", 0);
    console.AddSymbolCommand("EDIT", "edits a script instance", 2);
    zSTRING line = "edit pc_h";
    console.AutoComplete(line);
    EXPECT_EQ(line, "edit pc_h");  // no parser attached

    int parserStandIn = 0;
    // All that is wanted is a pointer that is not null: the completer ignores it, and nothing on
    // this path may dereference it.
    console.AttachParser(reinterpret_cast<zCScriptParser*>(&parserStandIn));
    zCConsole::SetInstanceCompleter(FakeCompleteInstance);
    line = "edit pc_h";
    console.AutoComplete(line);
    EXPECT_EQ(line, "edit pc_hero ");
    line = "edit xx";
    console.AutoComplete(line);
    EXPECT_EQ(line, "edit xx");  // the parser knows no such instance: completion ends unchanged
    // The completer is static and shared by all consoles, so it is taken out again for the tests
    // that follow.
    zCConsole::SetInstanceCompleter(nullptr);
}

// ---------------------------------------------------------------------------
// Editing and the history

TEST_F(ConsoleTest, EditingKeysAndTheHistory) {
    zCConsole console(0, 0, "");
    console.SetAutoComplete(0);
    console.AddCommandHandler(BetaHandler);
    auto type = [&](const std::string& text) {
        for (char c : text) console.EditLine(static_cast<unsigned char>(c), 1);
    };

    console.EditLine(' ', 1);  // a blank into an empty line is dropped
    EXPECT_EQ(console.GetEditLine(), "");
    type("beta 1x");
    console.EditLine(8, 0);
    EXPECT_EQ(console.GetEditLine(), "beta 1");
    console.EditLine(13, 0);
    EXPECT_EQ(calls.back(), "beta:BETA 1");
    EXPECT_EQ(console.GetEditLine(), "");
    EXPECT_EQ(console.GetStatusLine(), "ok");
    type("unknown");
    console.EditLine(13, 0);
    console.EditLine(13, 0);  // empty: nothing is run and nothing recorded
    // Lines are recorded in upper case as they were run, including those no handler took.
    // Recalling one puts it into the edit line in lower case.
    const std::vector<zSTRING> history = {"BETA 1", "UNKNOWN"};
    EXPECT_EQ(console.GetHistory(), history);
    // Position 2 lies one past the newest line and means that nothing is being recalled; each
    // press of 210 goes one step back from there.
    EXPECT_EQ(console.GetHistoryPos(), 2);

    // Insert walks back to the oldest line and stays there.
    console.EditLine(210, 0);
    EXPECT_EQ(console.GetEditLine(), "unknown");
    console.EditLine(210, 0);
    EXPECT_EQ(console.GetEditLine(), "beta 1");
    console.EditLine(210, 0);
    EXPECT_EQ(console.GetEditLine(), "beta 1");
    EXPECT_EQ(console.GetHistoryPos(), 0);

    // Clearing the line also moves the position from 0 back to 2, so the next recall would begin
    // with the newest line again.
    console.EditLine(211, 0);
    EXPECT_EQ(console.GetEditLine(), "");
    EXPECT_EQ(console.GetHistoryPos(), 2);
    console.EditLine(8, 0);  // backspace on an empty line
    EXPECT_EQ(console.GetEditLine(), "");
}
