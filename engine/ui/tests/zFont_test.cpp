/*
 * Checks how a glyph grid image becomes a font with widths, texture corners and a height, and how
 * that font is stored as a compiled file and read back. The fixture builds a game tree and an
 * option object; tests put a TGA into the texture folder, load it by name and compare the result
 * with the generated grid or with the bytes in the _compiled folder. Further tests cover the
 * global font registry, the start and stop of the interface services and the console's info file.
 * Globals set by a test are put back before the next one.
 */
#include "engine/ui/zFont.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zUITexture.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

namespace stdfs = std::filesystem;

// Puts the value together from bytes, lowest first, so the result does not depend on the host. The
// cast to uint8_t keeps bytes above 127 from being sign-extended; 00 01 00 00 gives 256.
int32_t Int32At(const std::string& b, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + static_cast<size_t>(i)])) << (8 * i);
    return static_cast<int32_t>(u);
}

// Copies the bit pattern instead of converting the number, so a stored float can be compared
// exactly with the one in memory.
float FloatAt(const std::string& b, size_t at) {
    const int32_t v = Int32At(b, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Cell k of the small grid: ink width 1 + k % 5, except cell 10 (code 42)
// which is empty; ink rows 2..9 of 12.
int SmallInk(int k) { return k == 10 ? 0 : 1 + k % 5; }

class FontTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
    }
    void TearDown() override {
        // Tests that never make a registry leave the pointer null, and deleting null does nothing.
        // The option pointer is cleared before the base class takes its own state down.
        delete zfontman;
        zfontman = nullptr;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    stdfs::path Tex() const { return root / "Data" / "Tex"; }
    stdfs::path Fnt(const std::string& base) const { return root / "Data" / "Tex" / "_compiled" / (base + ".FNT"); }
    // Ten columns of 8 + 1 pixels and seven rows of 12 + 1, plus the closing line, make an image
    // of 91 x 92. Its 70 cells stand for codes 32 to 101.
    fonttest::Grid Small() { return fonttest::MakeGrid(10, 7, 8, 12, SmallInk, 2, 9); }
};

TEST_F(FontTest, ConvertedGridGivesWidthsCornersAndHeight) {
    fonttest::Grid g = Small();
    zCTextFont font;
    font.SetName("SMALL.TGA");
    testsupport::LogCapture log;
    ASSERT_EQ(font.ConvertFromImage(g.rgba.data(), g.width, g.height, g.width * 4), 1);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    EXPECT_EQ(font.GetHeight(), 8);  // ink rows 2..9
    // Starts at cell 1 because cell 0 is the blank, whose width is taken from "a" and not from its
    // own ink.
    for (int k = 1; k < 70; ++k) EXPECT_EQ(font.GetCharWidth(static_cast<unsigned char>(32 + k)), SmallInk(k)) << k;
    EXPECT_EQ(font.GetCharWidth(42), 0);  // a cell without ink
    EXPECT_EQ(font.GetCharWidth(' '), font.GetCharWidth('a'));  // the blank is as wide as "a"
    EXPECT_EQ(font.GetCharWidth(32 + 70), 0);  // beyond the grid
    // "!" is cell 1: column 1, row 0; its ink starts at the cell's left.
    int w = 0;
    float tl[2], br[2];
    font.GetCharData('!', w, tl, br);
    EXPECT_EQ(w, 2);
    // Cell 1 begins at x = 1 + 9 = 10 and y = 1. The right corner is the last ink column, 10 + 2 -
    // 1 = 11, and the lower one is the last cell row, 1 + 12 - 1 = 12. The corners span the whole
    // cell although GetHeight counts the 8 ink rows.
    EXPECT_FLOAT_EQ(tl[0], 10.0f / g.width);
    EXPECT_FLOAT_EQ(tl[1], 1.0f / g.height);
    EXPECT_FLOAT_EQ(br[0], 11.0f / g.width);
    EXPECT_FLOAT_EQ(br[1], 12.0f / g.height);  // the full cell height
    // Text width: every glyph plus one pixel of letter distance.
    EXPECT_EQ(font.GetTextWidth(""), 0);
    EXPECT_EQ(font.GetTextWidth("!\""), (2 + 1) + (3 + 1));
}

TEST_F(FontTest, TooManyCellsReportTheCharCountFaultsAndKeep224Codes) {
    // 15 x 16 makes 240 cells, but the codes 32 to 255 have room for 224. The last 16 cells get no
    // code, and the first 224 are still converted.
    fonttest::Grid g = fonttest::MakeGrid(
        15, 16, 4, 4, [](int) { return 2; }, 0, 3);
    zCTextFont font;
    font.SetName("BIG.TGA");
    testsupport::LogCapture log;
    font.ConvertFromImage(g.rgba.data(), g.width, g.height, g.width * 4);
    EXPECT_EQ(log.Count("U:FONT:Cannot convert Font (char-count error)"), 1);
    EXPECT_EQ(log.Count("ich konvertier's trotzdem"), 1);
    for (int c = 32; c < 256; ++c) EXPECT_EQ(font.GetCharWidth(static_cast<unsigned char>(c)), 2) << c;
}

TEST_F(FontTest, ImagesWithoutAGridGiveAnEmptyFontAndAFault) {
    fonttest::Grid blank = fonttest::MakeGrid(
        0, 0, 4, 4, [](int) { return 0; }, 0, 0);
    // Even with no columns and no rows MakeGrid paints one grid pixel at the corner; clearing the
    // image leaves nothing that could be taken for a grid colour.
    std::fill(blank.rgba.begin(), blank.rgba.end(), 0);
    zCTextFont font;
    font.SetName("EMPTY.TGA");
    testsupport::LogCapture log;
    EXPECT_EQ(font.ConvertFromImage(blank.rgba.data(), blank.width, blank.height, blank.width * 4), 0);
    EXPECT_EQ(log.Count("cell-size error"), 1);
    // Without widths, the one pixel of letter distance per character is all that remains: 3 * (0 +
    // 1).
    EXPECT_EQ(font.GetTextWidth("abc"), 3);
}

TEST_F(FontTest, FontFileHasTheDocumentedBytes) {
    fonttest::WriteTga(Tex() / "Small.tga", Small());
    zCTextFont font;
    ASSERT_EQ(font.Load("small.tga"), 1);
    EXPECT_EQ(font.GetName(), "SMALL.TGA");
    const std::string b = disktest::Slurp(Fnt("SMALL"));
    const std::string head = "1\nSMALL.TGA\n";
    // After the two text lines come the height and the code count as 32-bit numbers, 256 width
    // bytes, then 256 upper left and 256 lower right corners of two floats each: 12 + 8 + 256 + 2
    // * 2048 = 4372 bytes.
    ASSERT_EQ(b.size(), head.size() + 8 + 256 + 4096);
    EXPECT_EQ(b.substr(0, head.size()), head);
    size_t at = head.size();
    EXPECT_EQ(Int32At(b, at), 8);
    EXPECT_EQ(Int32At(b, at + 4), 256);
    at += 8;
    EXPECT_EQ(static_cast<uint8_t>(b[at + '!']), 2);
    EXPECT_EQ(static_cast<uint8_t>(b[at + 'A']), font.GetCharWidth('A'));
    at += 256;
    int w;
    float tl[2], br[2];
    font.GetCharData('!', w, tl, br);
    EXPECT_EQ(FloatAt(b, at + '!' * 8), tl[0]);
    EXPECT_EQ(FloatAt(b, at + '!' * 8 + 4), tl[1]);
    EXPECT_EQ(FloatAt(b, at + 2048 + '!' * 8), br[0]);
    EXPECT_EQ(FloatAt(b, at + 2048 + '!' * 8 + 4), br[1]);

    // Read back on the next load, without the image.
    stdfs::remove(Tex() / "Small.tga");
    zCTextFont again;
    // A new object is used so that the widths can come from nowhere but the compiled file, as the
    // image is gone by now.
    ASSERT_EQ(again.Load("SMALL.TGA"), 1);
    EXPECT_EQ(again.GetCharWidth('!'), 2);
    EXPECT_EQ(again.GetHeight(), 8);
}

TEST_F(FontTest, OutdatedOrDamagedFontFilesAreRebuilt) {
    fonttest::WriteTga(Tex() / "Small.tga", Small());
    zCTextFont reference;
    reference.SetName("SMALL.TGA");
    {
        fonttest::Grid g = Small();
        reference.ConvertFromImage(g.rgba.data(), g.width, g.height, g.width * 4);
    }
    const std::vector<uint8_t> good = reference.FontFileBytes();
    const std::string sound(good.begin(), good.end());
    const size_t head = std::string("1\nSMALL.TGA\n").size();
    // Returns a copy of the sound file with four bytes replaced, lowest byte first as Int32At
    // reads them, so that a case differs from a good file in a single field.
    const auto withInt = [&](size_t at, int32_t v) {
        std::string s = sound;
        for (int i = 0; i < 4; ++i)
            s[at + static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return s;
    };
    const float nan = std::nanf("");
    int32_t nanBits;
    std::memcpy(&nanBits, &nan, 4);
    // With head at 12, head + 4 is the code count, and head + 8 + 256 + 8 * 65 is the horizontal
    // upper left corner of "A". 0x40000000 is the float 2.0, which lies outside the image range 0
    // to 1.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version 2", "2" + sound.substr(1)},
        {"height 0", withInt(head, 0)},
        {"height 2000", withInt(head, 2000)},
        {"count 255", withInt(head + 4, 255)},
        {"corner NaN", withInt(head + 8 + 256 + 8 * 65, nanBits)},
        {"corner 2", withInt(head + 8 + 256 + 8 * 65, 0x40000000)},
        {"other name", "1\nOTHER.TGA\n" + sound.substr(head)},
        {"truncated", sound.substr(0, sound.size() - 1)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disktest::Touch(Fnt("SMALL"), c.bytes);
        zCTextFont font;
        // Read directly first: Load returns 1 in the end through the image, so its result alone
        // would not show that the damaged bytes were refused.
        EXPECT_EQ(font.ReadFontBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), 0);
        EXPECT_EQ(font.Load("SMALL.TGA"), 1);  // converted again
        EXPECT_EQ(font.GetCharWidth('!'), 2);
        EXPECT_EQ(disktest::Slurp(Fnt("SMALL")), sound);  // and rewritten as version 1
    }
}

TEST_F(FontTest, NamesWithoutTheTgaExtensionAreRefused) {
    testsupport::LogCapture log;
    zCTextFont font;
    EXPECT_EQ(font.Load("FONT.PCX"), 0);
    EXPECT_EQ(log.Count("B: FONT: Name not correct: FONT.PCX"), 2);  // read and write
    EXPECT_EQ(font.GetTextWidth("ab"), 2);
    EXPECT_FALSE(stdfs::exists(Fnt("FONT")));
    // The extension is right here, yet a name that climbs out of the texture folder also ends with
    // 0.
    EXPECT_EQ(font.Load("..\\..\\ESCAPE.TGA"), 0);
}

TEST_F(FontTest, RegistryFindsFontsByUpperCaseName) {
    fonttest::WriteTga(Tex() / "font_default.tga", Small());
    zfontman = new zCTextFontRegistry();
    const int a = zfontman->FindOrLoad("font_default.tga");
    EXPECT_EQ(zfontman->FindOrLoad("FONT_DEFAULT.TGA"), a);
    EXPECT_EQ(zfontman->GetNumFonts(), 1);
    ASSERT_NE(zfontman->GetFont(a), nullptr);
    // Indices run from 0 to the count less one, so the count itself is the first index that gives
    // null.
    EXPECT_EQ(zfontman->GetFont(zfontman->GetNumFonts()), nullptr);
    // A missing font is still made (without widths) and keeps its index.
    testsupport::LogCapture log;
    const int missing = zfontman->FindOrLoad("missing.tga");
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(log.Count("U: FNT: Cannot convert Font MISSING.TGA"), 1);
    EXPECT_EQ(zfontman->FindOrLoad("MISSING.TGA"), 1);
}

TEST_F(FontTest, GeneratedDefaultFontHas224CellsAndEveryPrintableCode) {
    // The path is tidied as text, taking each ".." together with the folder before it, without
    // asking the file system.
    const stdfs::path data = (stdfs::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data").lexically_normal();
    std::ifstream in(data / "_WORK" / "DATA" / "TEXTURES" / "_FONTS_32BIT_NOMIP" / "FONT_DEFAULT.TGA",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream bytes;
    bytes << in.rdbuf();
    stdfs::create_directories(Tex());
    disktest::Touch(Tex() / "FONT_DEFAULT.TGA", bytes.str());
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(zUIReadImageRGBA("FONT_DEFAULT.TGA", rgba, w, h));
    zCTextFont font;
    font.SetName("FONT_DEFAULT.TGA");
    testsupport::LogCapture log;
    ASSERT_EQ(font.ConvertFromImage(rgba.data(), w, h, w * 4), 1);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    EXPECT_GE(font.GetHeight(), 10);
    // Windows-1252 defines no character at these codes.
    const int undefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xA0};
    // Starts behind the blank, which borrows the width of "a". Code 127 is a control character and
    // 0xA0 the no-break space, so neither is expected to show ink.
    for (int c = 33; c < 256; ++c) {
        if (c == 127 || std::find(std::begin(undefined), std::end(undefined), c) != std::end(undefined)) continue;
        EXPECT_GT(font.GetCharWidth(static_cast<unsigned char>(c)), 0) << c;
    }
    EXPECT_EQ(font.GetCharWidth(' '), font.GetCharWidth('a'));
    EXPECT_GT(font.GetTextWidth("W"), font.GetTextWidth("i"));
}

}  // namespace

namespace {

// Writes the seed corpora of the font fuzz targets (fuzz/corpus/fnt and
// fuzz/corpus/fontimage) into the folder named by VELKOR_FONT_SEEDS; does
// nothing otherwise.
TEST_F(FontTest, WritesFuzzSeedsWhenAsked) {
    const char* out = std::getenv("VELKOR_FONT_SEEDS");
    if (!out) GTEST_SKIP() << "VELKOR_FONT_SEEDS not set";
    const stdfs::path dir(out);
    stdfs::create_directories(dir / "fnt");
    stdfs::create_directories(dir / "fontimage");
    fonttest::Grid small = Small();
    zCTextFont font;
    font.SetName("FONT_DEFAULT.TGA");
    font.ConvertFromImage(small.rgba.data(), small.width, small.height, small.width * 4);
    const std::vector<uint8_t> fnt = font.FontFileBytes();
    disktest::Touch(dir / "fnt" / "small.fnt", std::string(fnt.begin(), fnt.end()));
    fonttest::WriteTga(Tex() / "s.tga", small);
    // The first byte tells the two kinds of seed apart: 0 stands before a whole TGA file, 1 before
    // raw pixels.
    disktest::Touch(dir / "fontimage" / "small_tga", std::string(1, '\0') + disktest::Slurp(Tex() / "s.tga"));
    fonttest::Grid tiny = fonttest::MakeGrid(
        3, 2, 16, 24, [](int k) { return k + 1; }, 1, 20);
    std::string raw(1, '\1');
    // The grid needs 52 x 51 pixels and is widened to 64 x 64, so the byte holds 63. Storing the
    // width less one lets widths from 1 to 256 fit into a byte. The height is not stored.
    raw += static_cast<char>(tiny.width - 1);
    raw.append(tiny.rgba.begin(), tiny.rgba.end());
    disktest::Touch(dir / "fontimage" / "tiny_raw", raw);
}

}  // namespace

namespace {

TEST_F(FontTest, InterfaceStartUpMakesTheRegistryAndPlacesTheMainConsole) {
    zCConsole& main = zCConsole::mainConsole;
    // The main console is a static object shared by the tests, so it gets values that differ from
    // the expected ones first. Otherwise the checks could pass without start-up having placed it.
    main.SetPosition(5, 6);
    main.SetAutoComplete(0);
    zoptions = &Start("-zreparse");
    StartInterfaceServices();
    ASSERT_NE(zfontman, nullptr);
    EXPECT_EQ(zfontman->GetNumFonts(), 0);
    EXPECT_EQ(main.GetPosX(), 0);
    EXPECT_EQ(main.GetPosY(), 0);
    EXPECT_EQ(main.GetWidth(), 8191);
    EXPECT_EQ(main.GetHeight(), 1500);
    EXPECT_EQ(main.IsAutoComplete(), 1);
    EXPECT_TRUE(zCScriptParser::GetReparse());
    StopInterfaceServices();
    EXPECT_EQ(zfontman, nullptr);
    // The flag is static and outlives this test; left on, it would carry over into later ones.
    zCScriptParser::SetReparse(false);
}

}  // namespace

namespace {

// (The info file shares this fixture's game tree.)
TEST_F(FontTest, ConsoleInfoFileGoesToTheSystemDirectory) {
    zCConsole console;
    console.AddCommand("SHORTCMD", "eight letters");
    console.AddCommandHandler([](const zSTRING&, zSTRING&) { return 0; });  // lines are evaluated only with one
    EXPECT_EQ(console.RunCommandLine("SAVE INFOFILE"), 1);
    EXPECT_EQ(console.GetStatusLine(), "File saved (DIR_CONFIG : Readme_Console.txt)");
    std::string found;
    // The name is compared in upper case, so the test does not depend on the case in which the
    // file was created.
    for (const auto& e : stdfs::directory_iterator(root / "System"))
        if (zSTRING(e.path().filename().string()).Upper() == "README_CONSOLE.TXT") found = disktest::Slurp(e.path());
    EXPECT_NE(found.find("SHORTCMD\t\t: eight letters\n"), std::string::npos);
}

}  // namespace
