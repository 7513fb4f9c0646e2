// The instance source writer: an edited object's values written back into
// its instance declaration, and the positions of later declarations moved.
#include "engine/script/tests/zCompilerTestSupport.h"

#include "engine/foundation/zDisk.h"
#include "engine/script/zScriptBlock.h"
#include "platform/fs/fs.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

// Runs the parser on a private copy of the test scripts, because the writer changes Items.d on
// disk. The process id in the folder name keeps parallel test runs apart. The root, the script
// folders and the reparse switch are static settings, so TearDown has to put them back for the
// tests that follow.
class InstanceWriterTest : public CompilerTest {
protected:
    void SetUp() override {
        CompilerTest::SetUp();
        base = stdfs::temp_directory_path() / ("velkor-instwriter-" + std::to_string(::getpid()));
        stdfs::remove_all(base);
        stdfs::create_directories(base / "Game");
        stdfs::copy(stdfs::path(VELKOR_TEST_DATA) / "compile", base / "Game", stdfs::copy_options::recursive);
        stdfs::create_directories(base / "Game" / "Compiled");
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        // Maps the engine's root path to the copy, so that what the parser reads and writes under
        // that path stays in the temporary folder.
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING((base / "Game").string()));
        zFILE::InitFileSystem();
        zCScriptParser::SetScriptsDirectory("\\scripts\\CONTENT\\");
        zCScriptParser::SetCompiledScriptsDirectory(zSTRING((base / "Game" / "Compiled").string()));
        zCScriptParser::SetReparse(true);
    }
    void TearDown() override {
        zCScriptParser::SetReparse(false);
        zCScriptParser::SetScriptsDirectory("");
        zCScriptParser::SetCompiledScriptsDirectory("");
        zFILE::DeinitFileSystem();
        plat::fs::ClearRoot();
        zFILE::rootDirectory.clear();
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        std::error_code ec;
        // The error code form does not throw, so a folder that cannot be removed does not keep the
        // base TearDown from running.
        stdfs::remove_all(base, ec);
        CompilerTest::TearDown();
    }
    std::string Items() const {
        // Binary mode keeps the CR LF pairs, so an index into this string is also a byte offset in
        // the file, which the position checks rely on.
        std::ifstream in(base / "Game" / "Scripts" / "Content" / "Story" / "Items.d", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    stdfs::path base;
};

}  // namespace

TEST_F(InstanceWriterTest, EditedValuesReplaceTheDeclaration) {
    zCScriptParser p;
    ASSERT_EQ(p.CompileOrLoad("GAME.SRC"), 0);
    ASSERT_EQ(p.LinkCode(), 0);
    zCScriptBlock object(36);
    ASSERT_EQ(p.InitInstanceObject(zSTRING("I_ONE"), &object), 1);
    object.SetInt(0, 0);            // HP back to its default: not written
    object.SetString(4, "Bob");
    const int one = p.FindSymbolIndex("I_ONE");
    const int two = p.FindSymbolIndex("I_TWO");
    int l2 = 0, lc2 = 0, cp2 = 0, cc2 = 0;
    p.FindSymbol("I_TWO")->GetPosition(l2, lc2, cp2, cc2);

    ASSERT_EQ(p.WriteInstanceSource(one, &object), 1);
    const std::string text = Items();
    // The declaration is built from the object's values, so tab[2], which the script itself had
    // set, is kept beside the edited name.
    const std::string expected =
        "INSTANCE I_ONE (P_THING)\r\n{\r\n     name = \"Bob\";\r\n     tab[2] = 3;\r\n};";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("INSTANCE I_TWO (C_THING) { NAME = \"Two\"; };"), std::string::npos);

    int l = 0, lc = 0, cp = 0, cc = 0;
    p.FindSymbol("I_ONE")->GetPosition(l, lc, cp, cc);
    // The new text has five lines and 69 bytes with its line ends. The symbol must take over both
    // numbers, or a second write would replace the wrong range.
    EXPECT_EQ(lc, 5);
    EXPECT_EQ(cc, static_cast<int>(expected.size()));
    int l2b = 0, lc2b = 0, cp2b = 0, cc2b = 0;
    p.GetSymbolByIndex(two)->GetPosition(l2b, lc2b, cp2b, cc2b);
    // I_TWO follows I_ONE, so its start moves by the change in length while its own length stays
    // the same.
    EXPECT_EQ(text.substr(static_cast<size_t>(cp2b), 8), "INSTANCE");
    EXPECT_EQ(cc2b, cc2);

    // Not an instance, or no object: nothing is written.
    EXPECT_EQ(p.WriteInstanceSource(p.FindSymbolIndex("C_THING"), &object), 0);
    EXPECT_EQ(p.WriteInstanceSource(one, nullptr), 0);
}
