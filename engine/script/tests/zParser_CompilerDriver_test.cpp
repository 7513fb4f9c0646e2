// The compile driver on a small script tree: source lists with nested lists
// and patterns, the compiled file written and loaded again, linking twice,
// the parse cache, and merging re-parsed instances.
#include "engine/script/tests/zCompiler_testsupport.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "tests/support/log_testsupport.h"

#include "engine/foundation/zContainer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zOption.h"
#include "platform/fs/fs.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

// Gives each test a private copy of the compile test data under the temp folder and points the
// file layer and the parser's static settings at it, so a test may edit, age or delete sources
// freely. The helpers change files behind the file layer's back and read the outcome from the
// messages the compiler logged.
class DriverTest : public CompilerTest {
protected:
    void SetUp() override {
        CompilerTest::SetUp();
        // The process id and the test name keep test processes running side by side out of each
        // other's trees.
        base = stdfs::temp_directory_path() /
               ("velkor-compile-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name; its old compiled files or
        // caches would change what gets parsed.
        stdfs::remove_all(base);
        stdfs::create_directories(base / "Game");
        stdfs::copy(stdfs::path(VELKOR_TEST_DATA) / "compile", base / "Game", stdfs::copy_options::recursive);
        stdfs::create_directories(base / "Game" / "Compiled");
        // These are static and may still hold a path from earlier work in this process, so they
        // are emptied before the root is set.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        // The first argument is the root as the engine sees it, the second the real folder that
        // stands behind it. The folder has been filled by now, so the file layer starts on a
        // complete tree.
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING((base / "Game").string()));
        zFILE::InitFileSystem();
        zCScriptParserTestAccess::SetScriptsDirectory("\\scripts\\CONTENT\\");
        zCScriptParserTestAccess::SetCompiledScriptsDirectory("\\COMPILED\\");
        // With the switch on, sources are compiled even where a compiled file exists. Tests that
        // want the compiled file loaded turn it off themselves.
        zCScriptParser::SetReparse(true);
    }
    // Takes back the settings made in SetUp. They are static, so a value left behind would reach
    // the next test in the same process.
    void TearDown() override {
        zCScriptParser::SetReparse(false);
        zCScriptParserTestAccess::SetScriptsDirectory("");
        zCScriptParserTestAccess::SetCompiledScriptsDirectory("");
        zFILE::DeinitFileSystem();
        plat::fs::ClearRoot();
        zFILE::rootDirectory.clear();
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        // With an error code the removal reports a failure instead of throwing, so the base
        // class's TearDown still runs.
        std::error_code ec;
        stdfs::remove_all(base, ec);
        CompilerTest::TearDown();
    }

    stdfs::path Content() const { return base / "Game" / "Scripts" / "Content"; }
    stdfs::path Compiled() const { return base / "Game" / "Compiled"; }
    // Creates missing parent folders and replaces an existing file. The temporary stream is closed
    // at the end of its statement, so the text is on disk before the file layer drops what it
    // remembered about the tree.
    void Write(const stdfs::path& p, const std::string& text) {
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        plat::fs::ForgetCache();
    }
    // Moves the file's modification time by whole seconds.
    static void Age(const stdfs::path& p, int seconds) {
        stdfs::last_write_time(p, stdfs::last_write_time(p) + std::chrono::seconds(seconds));
        plat::fs::ForgetCache();
    }
    // Collects, in order, the names of the sources that were really parsed: "AI\A_MATH.D :
    // Parse..." gives "AI\A_MATH.D". A source taken from the parse cache logs "Load..." instead
    // and is left out. Messages pile up until cleared, so clear them first to look at one compile
    // alone.
    static std::vector<std::string> Parsed() {
        std::vector<std::string> names;
        for (const std::string& m : ctest::Messages()) {
            const size_t at = m.find(" : Parse...");
            if (at != std::string::npos) names.push_back(m.substr(0, at));
        }
        return names;
    }
    // Counts messages equal to the whole text; a message that merely contains it does not count.
    static int Count(const std::string& text) {
        int n = 0;
        for (const std::string& m : ctest::Messages()) n += m == text;
        return n;
    }

    stdfs::path base;
};

// What a compiled game script does, wherever it came from.
void ExpectGameResults(zCScriptParser& p) {
    // CallScriptFunction hands back a pointer to the result, hence the dereference. fn has to name
    // a symbol of the compiled script, since its index goes straight into the call.
    auto call = [&](const char* fn, auto... args) { return *p.CallScriptFunction(p.FindSymbolIndex(fn), args...); };
    EXPECT_EQ(call("SUB", 10, 3), 7);
    EXPECT_EQ(call("FACT", 3), 1);
    EXPECT_EQ(call("SIGN", -4), -1);
    // USE returns Sub(x, Limit) * Sign(x), with Limit being 3: for 10 that is 7 * 1 = 7, and for
    // -2 it is -5 * -1 = 5. The two calls thus cover both signs.
    EXPECT_EQ(call("USE", 10), 7);
    EXPECT_EQ(call("USE", -2), 5);
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("LASTNAME"), 0), "used");
    // The 36 bytes hold one object: an int at 0, a string from 4 up to 24, then three ints of four
    // bytes. GetInt(24, 2) below reads the last of them.
    zCScriptBlock block(36);
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &block), 1);
    EXPECT_EQ(block.GetInt(0), 15);
    EXPECT_EQ(block.GetString(4), "Base");
    EXPECT_EQ(block.GetInt(24, 2), 3);
    zCScriptBlock two(36);
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_TWO"), &two), 1);
    EXPECT_EQ(two.GetString(4), "Two");
    EXPECT_EQ(two.GetInt(0), 0);
}

TEST_F(DriverTest, SourceListCompilesToACompiledFileThatLoadsWithTheSameResults) {
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("Game.src"), 0) << LastError();
    // Nested lists and pattern matches in place; the file reached through
    // STORY\..\ again is not parsed twice; the last line has no line break.
    EXPECT_EQ(Parsed(), (std::vector<std::string>{"CLASSES.D", "AI\\A_MATH.D", "AI\\B_USE.D", "STORY\\ITEMS.D"}));
    // An index of -1 means the symbol does not exist, so the source that would declare NEVER was
    // not pulled in by the lists.
    EXPECT_EQ(p.FindSymbolIndex("NEVER"), -1);
    ASSERT_EQ(p.LinkCode(), 0);
    EXPECT_EQ(Fatals(), 0) << LastError();
    EXPECT_EQ(Count("Linking ..."), 1);
    EXPECT_EQ(Count("Symbols   : " + std::to_string(p.GetSymbolTable().GetCount())), 1);
    EXPECT_EQ(Count("Code Size : " + std::to_string(p.GetCodeStack().GetSize()) + " bytes."), 1);
    const stdfs::path dat = Compiled() / "GAME.DAT";
    ASSERT_TRUE(stdfs::exists(dat));
    std::vector<uint8_t> compiled;
    // The image is taken before ExpectGameResults runs script code, which can change values held
    // by the parser. The loaded parser below is written out at the same point, so the two images
    // can be compared byte for byte.
    ASSERT_EQ(p.WriteCompiledToMemory(compiled), 0);
    ExpectGameResults(p);

    // From here on the same list is served from GAME.DAT, which the LinkCode call above wrote.
    zCScriptParser::SetReparse(false);
    zCScriptParser loaded;
    ASSERT_EQ(loaded.CompileOrLoad("GAME.SRC"), 0) << LastError();
    EXPECT_EQ(loaded.IsLoaded(), 1);
    std::vector<uint8_t> again;
    ASSERT_EQ(loaded.WriteCompiledToMemory(again), 0);
    EXPECT_EQ(again, compiled);
    ExpectGameResults(loaded);
    // A loaded script is not linked again, and its file is not rewritten.
    stdfs::remove(dat);
    // Drops the earlier messages so that the count below covers the second LinkCode alone. The
    // file was deleted just before, so a rewrite would show up as a new file.
    ctest::Messages().clear();
    EXPECT_EQ(loaded.LinkCode(), 0);
    EXPECT_EQ(Count("Linking skipped."), 1);
    EXPECT_FALSE(stdfs::exists(dat));
    EXPECT_EQ(Fatals(), 0);
}

// Checks the complete message log of two links in a row, so an added, missing or reordered message
// fails the test as well.
TEST_F(DriverTest, LinkingTwiceWritesTheCompiledFileOnce) {
    Write(Content() / "one.d", "FUNC INT ONE() { RETURN 1; };\n");
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("ONE.D"), 0);
    // The name differs from the first one only in case and counts as the same file: it succeeds,
    // and the log below holds a single "Parse..." line.
    EXPECT_EQ(p.CompileFile("One.d"), 0);  // parsed once
    EXPECT_EQ(p.LinkCode(), 0);
    ASSERT_TRUE(stdfs::exists(Compiled() / "ONE.DAT"));
    stdfs::remove(Compiled() / "ONE.DAT");
    EXPECT_EQ(p.LinkCode(), 0);
    EXPECT_FALSE(stdfs::exists(Compiled() / "ONE.DAT"));
    // The nine messages without the fifth, the first link's "Linking ok (...)", whose time varies
    // from run to run. The skipped second link reports exactly 0s, so its line can be compared as
    // it stands.
    const std::vector<std::string> expected = {"ONE.D : Parse...", "Linking ...", "Symbols   : 2",
                                               "Code Size : 7 bytes.", "Linking skipped.", "Symbols   : 2",
                                               "Code Size : 7 bytes.", "Linking ok (0s)."};
    std::vector<std::string> got = ctest::Messages();
    ASSERT_EQ(got.size(), 9u);
    // A result of 0 from rfind with start 0 means that the message begins with this text; whatever
    // time follows is accepted.
    EXPECT_EQ(got[4].rfind("Linking ok (", 0), 0u);
    got.erase(got.begin() + 4);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("ONE")), 1);
}

// Each case fails on the first line of T.SRC, or on the missing list itself. The names in the
// errors are in upper case however the list spells them: "missing.d" is reported as MISSING.D.
TEST_F(DriverTest, ListErrors) {
    struct Case {
        const char* list;  // written as T.SRC, none when null
        const char* error;
    };
    const Case cases[] = {
        {nullptr, "Source-File T.SRC not found."},
        // A "*" at the start makes no pattern.
        {"*.d\n", "File *.D not found."},
        // A comment that names a ".D" file still names it.
        {"// OLD.D\n", "File // OLD.D not found."},
        {"nope\\*.D\n", "Found no matching File : NOPE\\*.D"},
        {"missing.d\n", "File MISSING.D not found."},
        {"T.SRC\n", "Source-File T.SRC names itself."},
    };
    for (const Case& c : cases) {
        // Wipes the error of the previous case, so that a compile which reports nothing cannot
        // pass on an old message.
        zScriptNoteError(zSTRING());
        stdfs::remove(Content() / "T.SRC");
        if (c.list) Write(Content() / "T.SRC", c.list);
        zCScriptParser p;
        EXPECT_EQ(p.CompileOrLoad("t.src"), -1) << c.error;
        EXPECT_EQ(LastError(), std::string(c.error) + " ( line 1 )");
        // After a failed compile LinkCode refuses as well, which is why no T.DAT may exist after
        // the loop.
        EXPECT_EQ(p.LinkCode(), -1);
    }
    EXPECT_FALSE(stdfs::exists(Compiled() / "T.DAT"));
}

TEST_F(DriverTest, PatternsAndFilesNamedTwice) {
    Write(Content() / "t.src", "ai\\*.d\nAI\\A_MATH.D\nclasses.d\n");
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("T.SRC"), 0) << LastError();
    // Matches in name order; the same file named again is parsed once.
    EXPECT_EQ(Parsed(), (std::vector<std::string>{"AI\\A_MATH.D", "AI\\B_USE.D", "CLASSES.D"}));
    // B_USE.D names LIMIT of CLASSES.D, parsed after it: names in
    // expressions are resolved when the code is generated.
    ASSERT_EQ(p.LinkCode(), 0) << LastError();
    // 7 is SUB(10, 3), so LIMIT had its value from CLASSES.D although that file was parsed last.
    EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("USE"), 10), 7);
    EXPECT_EQ(Fatals(), 0);
}

// Blanks before the line end are cut off and the empty line is skipped; a carriage return left on
// a name would make the file impossible to find.
TEST_F(DriverTest, ListLinesWithCarriageReturnsAndBlanks) {
    Write(Content() / "crlf.src", "classes.d   \r\n\r\nai\\A_MATH.D\r\n");
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("CRLF.SRC"), 0) << LastError();
    EXPECT_EQ(Parsed(), (std::vector<std::string>{"CLASSES.D", "AI\\A_MATH.D"}));
}

// Compiles the same list with a new parser several times and changes one thing between the passes.
// The parsed names then show exactly which caches were refused.
TEST_F(DriverTest, ParseCacheIsUsedUntilTheSourceChanges) {
    // The cache switches belong to the parser object, so they are set for each new one. Clearing
    // the messages makes Parsed and Count speak of this pass only.
    auto compile = [&](zCScriptParser& p) {
        p.EnableParseCacheRead(1);
        p.EnableParseCacheWrite(1);
        ctest::Messages().clear();
        EXPECT_EQ(p.CompileOrLoad("GAME.SRC"), 0) << LastError();
        EXPECT_EQ(p.LinkCode(), 0) << LastError();
    };
    std::vector<uint8_t> fresh;
    {
        zCScriptParser p;
        compile(p);
        EXPECT_EQ(Parsed().size(), 4u);
        ASSERT_EQ(p.WriteCompiledToMemory(fresh), 0);
    }
    // One cache per source, named after its whole path.
    std::vector<std::string> caches;
    for (const auto& e : stdfs::directory_iterator(Content() / "_work")) caches.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(caches.begin(), caches.end());
    // Each backslash of the path becomes "#S" and ".TRE" is added: \SCRIPTS\CONTENT\AI\A_MATH.D
    // becomes #SSCRIPTS#SCONTENT#SAI#SA_MATH.D.TRE. Keeping the folders in the name is what
    // separates sources that share a file name.
    EXPECT_EQ(caches, (std::vector<std::string>{"#SSCRIPTS#SCONTENT#SAI#SA_MATH.D.TRE",
                                                "#SSCRIPTS#SCONTENT#SAI#SB_USE.D.TRE",
                                                "#SSCRIPTS#SCONTENT#SCLASSES.D.TRE",
                                                "#SSCRIPTS#SCONTENT#SSTORY#SITEMS.D.TRE"}));
    {
        zCScriptParser p;
        compile(p);
        EXPECT_TRUE(Parsed().empty());
        EXPECT_EQ(Count("AI\\A_MATH.D : Load..."), 1);
        std::vector<uint8_t> cached;
        ASSERT_EQ(p.WriteCompiledToMemory(cached), 0);
        // Code built from cached parse results must match the freshly parsed code byte for byte,
        // not just behave alike.
        EXPECT_EQ(cached, fresh);
        ExpectGameResults(p);
    }
    // A new modification time, or another size at the same time, makes the
    // source be parsed again.
    Age(Content() / "ai" / "a_Math.d", 10);
    {
        zCScriptParser p;
        compile(p);
        EXPECT_EQ(Parsed(), std::vector<std::string>{"AI\\A_MATH.D"});
    }
    // The old time is kept and put back after the rewrite, so only the file's size tells the cache
    // that the source has changed.
    const auto stamp = stdfs::last_write_time(Content() / "ai" / "B_use.D");
    Write(Content() / "ai" / "B_use.D",
          "VAR STRING LASTNAME;\nfunc int Use(var int x) { lastName = \"other\"; return x; };\n");
    stdfs::last_write_time(Content() / "ai" / "B_use.D", stamp);
    // Write already dropped the remembered state, but that was before the time was put back, so it
    // has to be dropped again.
    plat::fs::ForgetCache();
    {
        zCScriptParser p;
        compile(p);
        // A_MATH.D is no longer in the list: the previous pass parsed it and stored a new cache
        // for its new time.
        EXPECT_EQ(Parsed(), std::vector<std::string>{"AI\\B_USE.D"});
        // The new body returns x itself, so 10 proves that the new source is in use; the old one
        // gave 7.
        EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("USE"), 10), 10);
    }
    // A damaged cache is not used.
    const stdfs::path tre = Content() / "_work" / "#SSCRIPTS#SCONTENT#SSTORY#SITEMS.D.TRE";
    // The source ITEMS.D stays as it was, so the shortened cache file is the only reason to parse
    // it again.
    stdfs::resize_file(tre, stdfs::file_size(tre) - 7);
    {
        zCScriptParser p;
        compile(p);
        EXPECT_EQ(Parsed(), std::vector<std::string>{"STORY\\ITEMS.D"});
        zCScriptBlock block(36);
        EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &block), 1);
        EXPECT_EQ(block.GetInt(0), 15);
    }
    EXPECT_EQ(Fatals(), 0);
}

TEST_F(DriverTest, SourcesOfTheSameNameKeepCachesOfTheirOwn) {
    Write(Content() / "a" / "same.d", "VAR INT FROM_A;\n");
    Write(Content() / "b" / "same.d", "VAR INT FROM_B;\n");
    Write(Content() / "two.src", "a\\same.d\nb\\same.d\n");
    // The first round fills the caches and the second reads them, so the round number is also the
    // expected count of "Load..." messages. If both files shared one cache, FROM_A or FROM_B would
    // be missing in the second round.
    for (int round = 0; round < 2; ++round) {
        zCScriptParser p;
        p.EnableParseCacheRead(1);
        p.EnableParseCacheWrite(1);
        ctest::Messages().clear();
        ASSERT_EQ(p.CompileOrLoad("TWO.SRC"), 0) << LastError();
        EXPECT_GE(p.FindSymbolIndex("FROM_A"), 0);
        EXPECT_GE(p.FindSymbolIndex("FROM_B"), 0);
        EXPECT_EQ(Count("A\\SAME.D : Load..."), round);
        EXPECT_EQ(Count("B\\SAME.D : Load..."), round);
    }
}

TEST_F(DriverTest, MergedInstancesRerunOnlyTheirNewBody) {
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0);
    ASSERT_EQ(p.LinkCode(), 0);
    zCScriptBlock bound(36);
    ASSERT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &bound), 1);
    // Marks the object: running the whole instance again would put this value back to 15, while
    // running only the new body leaves 100 alone.
    bound.SetInt(0, 100);  // the game changed the object since

    Write(Content() / "Story" / "Items.d",
          "INSTANCE I_ONE (P_THING) { NAME = \"Merged\"; };\n"
          "INSTANCE I_NEW (P_THING) { HP = 1; };\n");
    ctest::Messages().clear();
    EXPECT_EQ(p.MergeReparsedInstance("Story\\Items.d"), 0) << LastError();
    EXPECT_EQ(Count("Instance I_ONE merged."), 1);
    // The new body sets NAME and nothing else, so the changed HP survives the merge while the name
    // of the already bound object is updated.
    EXPECT_EQ(bound.GetInt(0), 100);
    EXPECT_EQ(bound.GetString(4), "Merged");
    EXPECT_TRUE(p.FindSymbol("I_ONE")->HasFlag(zPAR_FLAG_MERGED));
    // An object bound later runs the old code, then the new body.
    zCScriptBlock later(36);
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &later), 1);
    // 15 comes from the old code and the name from the merged body, which runs second and so
    // replaces the old name.
    EXPECT_EQ(later.GetInt(0), 15);
    EXPECT_EQ(later.GetString(4), "Merged");
    zCScriptBlock added(36);
    EXPECT_EQ(p.InitInstanceObject(zSTRING("I_NEW"), &added), 1);
    // I_NEW did not exist before the merge and is added as a whole: HP comes from its own body,
    // the name "Base" from the prototype P_THING.
    EXPECT_EQ(added.GetInt(0), 1);
    EXPECT_EQ(added.GetString(4), "Base");
    EXPECT_EQ(zCScriptParserTestAccess::VerifyCode(p), 1);
    EXPECT_EQ(Fatals(), 0);
}

// String literals live in symbols with hidden, numbered names. A parser that loaded its script has
// to go on counting after the numbers already in the file, or a merged literal would take the name
// of an existing one.
TEST_F(DriverTest, MergeIntoALoadedScriptKeepsHiddenNamesUnique) {
    {
        zCScriptParser p;
        ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0);
        ASSERT_EQ(p.LinkCode(), 0);
    }
    zCScriptParser::SetReparse(false);
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0);
    // The literal is split in two because a hex escape takes in every hex digit that follows;
    // written as one, the digits of 10002 would become part of the escape.
    const int literals = p.FindSymbolIndex("\xFF" "10002");
    ASSERT_GE(literals, 0);
    zCScriptBlock bound(36);
    ASSERT_EQ(p.InitInstanceObject(zSTRING("I_TWO"), &bound), 1);
    Write(Content() / "merge.d", "INSTANCE I_TWO (C_THING) { NAME = \"Again\"; HP = SUB(9, 2); };\n");
    zCScriptParser::SetReparse(true);
    EXPECT_EQ(p.MergeReparsedInstance("MERGE.D"), 0) << LastError();
    EXPECT_EQ(bound.GetString(4), "Again");
    // SUB(9, 2) is 7: the merged body can call functions of the loaded script.
    EXPECT_EQ(bound.GetInt(0), 7);
    // The new literal got the number after 10002, so the count went on instead of starting over.
    EXPECT_EQ(p.GetStringElement(p.FindSymbolIndex("\xFF" "10003"), 0), "Again");
    std::vector<uint8_t> bytes;
    ASSERT_EQ(p.WriteCompiledToMemory(bytes), 0);
    zCScriptParser reloaded;
    // The image written after a merge must be readable again, with the added code and symbols in
    // it.
    EXPECT_EQ(reloaded.ReadCompiledFromMemory(bytes.data(), bytes.size()), 0) << LastError();
    EXPECT_EQ(Fatals(), 0);
}

// Compiled scripts are read and written through the file layer: below the
// root only, whatever links or ".." the folder holds, and whatever the case.
TEST_F(DriverTest, CompiledScriptsGoThroughTheFileLayerAndStayBelowTheRoot) {
    Write(Content() / "one.d", "FUNC INT ONE() { RETURN 1; };\n");
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("ONE.D"), 0);
    ASSERT_EQ(p.LinkCode(), 0);
    ASSERT_TRUE(stdfs::exists(Compiled() / "ONE.DAT"));
    // The file on disk now differs in case from the name the parser asks for, and the load below
    // has to find it all the same.
    stdfs::rename(Compiled() / "ONE.DAT", Compiled() / "one.dat");
    plat::fs::ForgetCache();
    zCScriptParser::SetReparse(false);
    zCScriptParser loaded;
    // The compiled file's name is the given name with its extension replaced, so ONE.SRC leads to
    // ONE.DAT even though the code was compiled from ONE.D.
    EXPECT_EQ(loaded.CompileOrLoad("ONE.SRC"), 0) << LastError();

    stdfs::create_directories(base / "Outside");
    // The link's target is relative to the folder that holds it, so Game/Away leads to the Outside
    // folder next to Game. One folder of the loop leaves the root by "..", the other through this
    // link.
    ASSERT_EQ(::symlink("../Outside", (base / "Game" / "Away").c_str()), 0);
    std::ofstream(base / "Outside" / "ONE.DAT", std::ios::binary) << "2 not ours";
    for (const char* folder : {"\\..\\OUTSIDE\\", "\\AWAY\\"}) {
        SCOPED_TRACE(folder);
        zCScriptParserTestAccess::SetCompiledScriptsDirectory(folder);
        // The count of fatal errors keeps growing over both rounds, so each round measures from
        // its own start.
        const int fatals = Fatals();
        EXPECT_EQ(p.WriteCompiled("ONE.DAT"), -1);
        zCScriptParser other;
        EXPECT_EQ(other.ReadCompiled("ONE.DAT"), -1);
        EXPECT_EQ(Fatals(), fatals + 1);  // "not compatible": the file was never read
    }
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("\\COMPILED\\");
    std::ifstream in(base / "Outside" / "ONE.DAT", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "2 not ours");
    // Outside still holds a single entry, so the refused write did not leave a file there under
    // another name or spelling either.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(base / "Outside"), stdfs::directory_iterator()), 1);
}

// Without the reparse switch a source list's compiled file is loaded; one
// that is missing, of another version or damaged is built again from the
// list, with a warning that names it. Without the list the file is refused
// by name.
TEST_F(DriverTest, ABrokenCompiledFileIsBuiltAgainFromItsSourceList) {
    Write(Content() / "SYS.SRC", "one.d\n");
    Write(Content() / "one.d", "FUNC INT ONE() { RETURN 1; };\n");
    zCScriptParser::SetReparse(false);
    const stdfs::path dat = Compiled() / "SYS.DAT";
    // The text in what is also part of the expected warning, so it must match the wording of the
    // log line exactly.
    struct Case {
        const char* what;
        const char* bytes;  // null: no compiled file
    };
    for (const Case& c :
         {Case{"missing", nullptr}, Case{"of another version", "1 older"}, Case{"damaged (symbol count)", "2"}}) {
        SCOPED_TRACE(c.what);
        // The previous round's link left a good file here, which would hide the next case if it
        // stayed.
        stdfs::remove(dat);
        if (c.bytes) Write(dat, c.bytes);
        plat::fs::ForgetCache();
        // Created anew in each round, so the warning is counted for this case alone.
        testsupport::LogCapture log;
        zCScriptParser p;
        ASSERT_EQ(p.CompileOrLoad("SYS.SRC"), 0) << LastError();
        EXPECT_EQ(p.LinkCode(), 0);
        EXPECT_EQ(Fatals(), 0) << LastError();
        EXPECT_EQ(log.Count("SYS.DAT is " + std::string(c.what) + ": compiling SYS.SRC"), 1)
            << testing::PrintToString(log.Lines());
        EXPECT_EQ(*p.CallScriptFunction(p.FindSymbolIndex("ONE")), 1);

        // The file written by the link is what the next start loads.
        plat::fs::ForgetCache();
        ctest::Messages().clear();
        zCScriptParser again;
        ASSERT_EQ(again.CompileOrLoad("SYS.SRC"), 0) << LastError();
        EXPECT_EQ(again.IsLoaded(), 1);
        EXPECT_TRUE(Parsed().empty());
        EXPECT_EQ(*again.CallScriptFunction(again.FindSymbolIndex("ONE")), 1);
    }

    stdfs::remove(Content() / "SYS.SRC");
    Write(dat, "1 older");
    zCScriptParser p;
    EXPECT_EQ(p.CompileOrLoad("SYS.SRC"), -1);
    // The first fatal error of the whole test: rebuilding in the three rounds above raised none.
    EXPECT_EQ(Fatals(), 1);
    EXPECT_EQ(LastError(), "Dat-File SYS.DAT is not compatible. Please use the \"SRC\"-File. ( line 0 )");
}

// Without a folder of its own, the parser uses the directory table's
// DIR_COMPILED_SCRIPTS.
TEST_F(DriverTest, CompiledScriptsLiveInTheDirectoryTablesFolder) {
    // A backslash does not escape the quote in these scripts, so "..\" is a complete string of
    // three characters. DIR_ROOT leads from System back up to Game, and the compiled folder is
    // given below that.
    Write(base / "Game" / "System" / "paths.d",
          "const string DIR_ROOT = \"..\\\";\r\n"
          "const string DIR_SYSTEM = \"\\SYSTEM\\\";\r\n"
          "const string DIR_COMPILED_SCRIPTS = \"\\DATA\\SCRIPTS\\_COMPILED\\\";\r\n");
    stdfs::create_directories(base / "Game" / "Data" / "Scripts" / "_compiled");
    zCOption options;
    options.Init("", zSTRING((base / "Game" / "System").string()));
    // The parser finds the table through this global, which now points at a local object and must
    // be cleared before that object goes away. The checks in between are EXPECTs, so a failed one
    // does not return early and skip the clearing at the end.
    zoptions = &options;
    // Takes back the folder chosen in SetUp; while one is set, the table would not be asked.
    zCScriptParserTestAccess::SetCompiledScriptsDirectory("");
    Write(Content() / "one.d", "FUNC INT ONE() { RETURN 1; };\n");
    zCScriptParser p;
    EXPECT_EQ(p.CompileOrLoad("ONE.D"), 0);
    EXPECT_EQ(p.LinkCode(), 0);
    EXPECT_TRUE(stdfs::exists(base / "Game" / "Data" / "Scripts" / "_compiled" / "ONE.DAT"));
    zCScriptParser::SetReparse(false);
    zCScriptParser loaded;
    EXPECT_EQ(loaded.CompileOrLoad("ONE.SRC"), 0) << LastError();
    EXPECT_EQ(loaded.IsLoaded(), 1);
    zoptions = nullptr;
}

TEST_F(DriverTest, CallsOfTracedFunctionsAreWrittenToTheTrace) {
    zCScriptParser p;
    // Has to come before the compile, because calls are noted while the sources are being
    // compiled. The lower case "sub" matches the function whatever its spelling in the scripts.
    zCScriptParserTestAccess::AddTracedFunction(p, "sub");
    zCScriptParserTestAccess::SetCallTraceFile(p, "TRACE.TXT");
    ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0) << LastError();
    // The trace is complete after CompileOrLoad, with no link needed, and lies in the folder of
    // the compiled files.
    std::ifstream in(Compiled() / "TRACE.TXT");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "FILE   { AI\\B_USE.D }\n"
              "SYMBOL {     return Sub(x, Limit) * Sign(x); }\n"
              "LINE   { 6 }\n"
              "FILEPOS{ 71 }\n\n");
}

// The instance source writer: edited values replace the instance's
// declaration, and later declarations of the file move.
TEST_F(DriverTest, InstanceWriterPutsEditedValuesIntoTheDeclaration) {
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0);
    ASSERT_EQ(p.LinkCode(), 0);
    zCScriptBlock object(36);
    ASSERT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &object), 1);
    object.SetInt(0, 0);            // HP back to its default: not written
    object.SetString(4, "Bob");
    const int one = p.FindSymbolIndex("I_ONE");
    const int two = p.FindSymbolIndex("I_TWO");
    // GetPosition fills in the line, the number of lines, the character offset and the number of
    // characters of a declaration. I_TWO's are read before the write, to compare its length
    // afterwards.
    int l2 = 0, lc2 = 0, cp2 = 0, cc2 = 0;
    p.FindSymbol("I_TWO")->GetPosition(l2, lc2, cp2, cc2);

    ASSERT_EQ(p.WriteInstanceSource(one, &object), 1);
    std::ifstream in(Content() / "Story" / "Items.d", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Members that differ from their default are written one to a line with CR LF endings. HP is 0
    // and drops out, while tab[2] keeps the 3 that the instance's code gave it.
    const std::string expected =
        "INSTANCE I_ONE (P_THING)\r\n{\r\n     name = \"Bob\";\r\n     tab[2] = 3;\r\n};";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("INSTANCE I_TWO (C_THING) { NAME = \"Two\"; };"), std::string::npos);

    int l = 0, lc = 0, cp = 0, cc = 0;
    p.FindSymbol("I_ONE")->GetPosition(l, lc, cp, cc);
    // The symbol now describes the new text: five lines, from the INSTANCE line to the closing
    // brace, and exactly as many characters as were written.
    EXPECT_EQ(lc, 5);
    EXPECT_EQ(cc, static_cast<int>(expected.size()));
    int l2b = 0, lc2b = 0, cp2b = 0, cc2b = 0;
    p.GetSymbolByIndex(two)->GetPosition(l2b, lc2b, cp2b, cc2b);
    // I_TWO stands behind the rewritten declaration, so its offset has to move by the change in
    // length. Reading the file at the stored offset shows whether it still hits the start of the
    // declaration.
    EXPECT_EQ(text.substr(static_cast<size_t>(cp2b), 8), "INSTANCE");
    EXPECT_EQ(cc2b, cc2);

    // Not an instance, or no object: nothing is written.
    EXPECT_EQ(p.WriteInstanceSource(p.FindSymbolIndex("C_THING"), &object), 0);
    EXPECT_EQ(p.WriteInstanceSource(one, nullptr), 0);
}

}  // namespace

namespace {

TEST_F(CompilerTest, TheOptionObjectReadsItsDirectoryScriptThroughTheCompiler) {
    // The setter returns the reader that was installed before, and there is no other read access
    // here, so the reader is swapped out and put back at once.
    const zTDirectoryScriptReader installed = zCOption::SetDirectoryScriptReader(nullptr);
    zCOption::SetDirectoryScriptReader(installed);
    EXPECT_EQ(installed, &zCScriptParser::ReadDirectoryScript);
    zCArray<zTScriptTextConstant> constants;
    ASSERT_TRUE(zCScriptParser::ReadDirectoryScript("paths.d",
                                                    "// directories\r\n"
                                                    "const string DIR_ROOT = \"..\\\";\r\n"
                                                    "const string Dir_Data = \"$DATA$\\SAVES\\\";\r\n"
                                                    "const int VERSION = 2;\r\n",
                                                    constants));
    ASSERT_EQ(constants.GetNum(), 3);
    EXPECT_EQ(constants[0].name, "DIR_ROOT");
    EXPECT_EQ(constants[0].value, "..\\");
    // Names come back in upper case, whatever the script's spelling, while values keep their text
    // unchanged.
    EXPECT_EQ(constants[1].name, "DIR_DATA");
    EXPECT_EQ(constants[1].value, "$DATA$\\SAVES\\");
    EXPECT_EQ(constants[2].name, "VERSION");
    // An int constant is listed as well, but with an empty text, since only string constants carry
    // one.
    EXPECT_EQ(constants[2].value, "");
    zCArray<zTScriptTextConstant> none;
    // A constant without its value makes the whole read fail, and the error names the line in the
    // text that was passed in.
    EXPECT_FALSE(zCScriptParser::ReadDirectoryScript("paths.d", "const string X = ;", none));
    EXPECT_EQ(LastError(), "Expected '\"' ( line 1 )");
}

}  // namespace
