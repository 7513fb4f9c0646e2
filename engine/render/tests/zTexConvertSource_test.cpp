/*
 * Exercises the way from a TGA source on disk to a compiled texture, through zCTexture and the
 * rule functions beneath it. A source's path decides the target format, size limit and mip levels;
 * the converter supplied by the renderer makes the pixels, and the result lands in the _compiled
 * folder as NAME-C.TEX. The fixture builds a temporary game tree and sets the global options and
 * renderer, which must both be there before zCTexture is called. Results are checked by reading
 * the written header back, not by asking the texture code.
 */
#include "engine/render/zTexConvertSource.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexImages.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zTexConvert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace disktest;

namespace {

// Gives the texture code a working converter without a graphics device; each call makes a new
// object on the heap.
class ConvertingRenderer : public zCRendererStub {
public:
    zCTexConGeneric* NewTextureConverter() override { return new zCTexConGeneric(); }
};

// A TGA of a generated image: 24 bits, or 32 with 8 alpha bits.
std::string TgaFile(const teximg::Image& im, bool alpha) {
    textest::TgaHeader h;
    h.width = static_cast<uint16_t>(im.width);
    h.height = static_cast<uint16_t>(im.height);
    h.depth = alpha ? 32 : 24;
    // Bit 0x20 says the first row is the top one, as in the generated image, and the low 0x08
    // announces 8 alpha bits.
    h.descriptor = alpha ? 0x28 : 0x20;  // top-down
    std::vector<uint8_t> px;
    // TGA stores pixels blue first, just like the image, so a 24-bit file only has to leave out
    // each fourth byte.
    for (size_t i = 0; i < im.bgra.size(); i += 4)
        for (int c = 0; c < (alpha ? 4 : 3); ++c) px.push_back(im.bgra[i + static_cast<size_t>(c)]);
    const std::vector<uint8_t> file = textest::Tga(h, {px});
    return std::string(file.begin(), file.end());
}

// The fields of a compiled file that the tests look at. The defaults describe a file that is
// absent or shorter than its 36-byte header.
struct Header {
    bool present = false;
    int format = -1, width = 0, height = 0, mips = 0, refWidth = 0, refHeight = 0;
    size_t size = 0;
};

// Reads the little-endian numbers at fixed offsets, independently of the engine's own loader. A
// file below 36 bytes gives present = false and size 0, whatever its real length, and the batch
// test uses this to recognise its placeholder files.
Header ReadHeader(const stdfs::path& p) {
    Header h;
    const std::string bytes = Slurp(p);
    if (bytes.size() < 36) return h;
    // Each char goes through uint8_t first, because a signed char of 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the higher bytes. The top byte is shifted as unsigned to keep it out of
    // the sign bit of an int.
    const auto u32 = [&bytes](size_t at) {
        return static_cast<int>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
                                (static_cast<uint8_t>(bytes[at + 2]) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24));
    };
    h.present = true;
    h.format = u32(8);
    h.width = u32(12);
    h.height = u32(16);
    h.mips = u32(20);
    h.refWidth = u32(24);
    h.refHeight = u32(28);
    h.size = bytes.size();
    return h;
}

class TexSourceTest : public optiontest::OptionTest {
protected:
    // The base class comes first as it prepares the root folder. The options must be running
    // before any texture call, because paths are looked up through zoptions.
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zrenderer = &renderer;
    }
    void TearDown() override {
        // The globals point at objects that end with the fixture, so they are cleared before the
        // base class takes its own down.
        zrenderer = nullptr;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    stdfs::path Tex() const { return root / "Data" / "Tex"; }
    stdfs::path Compiled(const std::string& base) const { return Tex() / "_compiled" / (base + "-C.TEX"); }
    ConvertingRenderer renderer;
};

}  // namespace

// The table fixes how path and source size choose the target. Sides become powers of two and a
// long image is widened, so 300 x 200 gives 256 x 128 and 1024 x 64 gives 1024 x 128. Size folders
// leave the stored size alone and shrink only the reference size: 64 x 32 below 16BIT keeps its
// size but refers to 16 x 8. The mip count for 1024 x 64 is 4, the same as for 64 x 64, although
// the target is 128 high. The 4 x 4 image asks for 0 levels, which the converter takes as one.
TEST(TexSourceRules, TargetsFollowTheSizeAndTheRules) {
    struct Case {
        const char* path;
        int w, h;
        bool alpha;
        int format, tw, th, mips, rw, rh;
    };
    const Case cases[] = {
        {"C:\\G\\DATA\\TEX\\A.TGA", 300, 200, false, zTEXFMT_DXT1, 256, 128, 6, 256, 128},
        {"C:\\G\\DATA\\TEX\\A.TGA", 4, 4, true, zTEXFMT_DXT3, 4, 4, 0, 4, 4},
        {"C:\\G\\DATA\\TEX\\A.TGA", 1024, 64, false, zTEXFMT_DXT1, 1024, 128, 4, 1024, 128},
        {"C:\\G\\DATA\\TEX\\128\\A.TGA", 512, 512, false, zTEXFMT_DXT1, 512, 512, 7, 128, 128},
        {"C:\\G\\DATA\\TEX\\4X\\A.TGA", 64, 64, false, zTEXFMT_DXT1, 64, 64, 4, 4, 4},
        // A depth folder's name also begins with a size rule ("\\16BIT" holds "\\16").
        {"C:\\G\\DATA\\TEX\\16BIT\\A.TGA", 64, 32, true, zTEXFMT_ARGB4444, 64, 32, 3, 16, 8},
        {"C:\\G\\DATA\\TEX\\A_16BIT.TGA", 64, 32, false, zTEXFMT_RGB565, 64, 32, 3, 64, 32},
        {"C:\\G\\DATA\\TEX\\8BIT\\A.TGA", 64, 64, false, zTEXFMT_PAL8, 64, 64, 4, 8, 8},
        {"C:\\G\\DATA\\TEX\\A_8BIT.TGA", 64, 64, true, zTEXFMT_ARGB4444, 64, 64, 4, 64, 64},
        {"C:\\G\\DATA\\TEX\\32BIT\\A.TGA", 64, 64, true, zTEXFMT_RGBA8888, 64, 64, 4, 32, 32},
        {"C:\\G\\DATA\\TEX\\A_32BIT_NOMIP.TGA", 64, 64, false, zTEXFMT_RGB888, 64, 64, 1, 64, 64},
    };
    for (const Case& c : cases) {
        const zTTexInfo t = zTexSourceTarget(zTexSourceRules(c.path), c.w, c.h, c.alpha);
        // Comparing vectors shows all six values in a single failure message.
        EXPECT_EQ(std::vector<int>({t.format, t.width, t.height, t.mipCount, t.refWidth, t.refHeight}),
                  std::vector<int>({c.format, c.tw, c.th, c.mips, c.rw, c.rh}))
            << c.path << " " << c.w << "x" << c.h;
    }
    const zTTexSourceRules detail = zTexSourceRules("C:\\G\\DATA\\TEX\\STONE_DETAIL_NOMIP.TGA");
    EXPECT_TRUE(detail.detail);
    EXPECT_TRUE(detail.noMip);
    // Where two size folders appear in one path, the smaller limit holds here: 4, not 1024.
    EXPECT_EQ(zTexSourceRules("C:\\G\\DATA\\TEX\\4X\\1024\\A.TGA").sizeLimit, 4);
}

// Runs real conversions for several folders and name endings and checks what ends up on disk.
TEST_F(TexSourceTest, SourcesBecomeCompiledFiles) {
    struct Case {
        std::string folder, base;
        teximg::Image image;
        bool alpha;
        int format, mips, refWidth;
    };
    const Case cases[] = {
        {"", "ALPHA", teximg::AlphaHoles(32, 32), true, zTEXFMT_DXT3, 3, 32},
        {"WALLS", "PLAIN", teximg::Gradient(32, 16), false, zTEXFMT_DXT1, 2, 32},
        {"", "SOFT_16BIT", teximg::AlphaHoles(16, 16), true, zTEXFMT_ARGB4444, 2, 16},
        {"NOMIP", "ONE", teximg::Noise(32, 32, 1), false, zTEXFMT_DXT1, 1, 32},
        {"GROUND", "MUD_DETAIL_NOMIP", teximg::Noise(16, 16, 2), false, zTEXFMT_DXT1, 1, 16},
        {"128", "BIG_16BIT", teximg::Gradient(512, 512), false, zTEXFMT_RGB565, 7, 128},
    };
    for (const Case& c : cases) {
        stdfs::path dir = Tex();
        for (const std::string& part : {c.folder}) {
            std::string p = part;
            for (char& ch : p)
                if (ch == '\\') ch = '/';
            if (!p.empty()) dir /= p;
        }
        // The source is written with a lower-case ending and asked for in upper case, without its
        // folder, so the lookup has to ignore case and search the subfolders.
        Touch(dir / (c.base + ".tga"), TgaFile(c.image, c.alpha));
        EXPECT_TRUE(zCTexture::ConvertTexture(zSTRING(c.base + ".TGA"))) << c.base;
        const Header h = ReadHeader(Compiled(c.base));
        ASSERT_TRUE(h.present) << c.base;
        EXPECT_EQ(std::vector<int>({h.format, h.mips, h.refWidth}), std::vector<int>({c.format, c.mips, c.refWidth}))
            << c.base;
        // The file holds the whole chain it announces.
        zTTexInfo info;
        info.format = h.format;
        info.width = h.width;
        info.height = h.height;
        // The expected size is the 36-byte header plus each level. ALPHA is 32 x 32 DXT3 with 3
        // levels: 36 + 1024 + 256 + 64 = 1380 bytes. None of the cases is paletted, so there are
        // no palette bytes to count.
        int64_t bytes = 36;
        for (int level = 0; level < h.mips; ++level) bytes += zTexLevelBytes(info, level);
        EXPECT_EQ(h.size, static_cast<size_t>(bytes)) << c.base;
    }
    // An empty name counts as success with nothing to do, while a name that no source matches is a
    // failure.
    EXPECT_TRUE(zCTexture::ConvertTexture(zSTRING()));
    EXPECT_FALSE(zCTexture::ConvertTexture("MISSING.TGA"));
}

// Texture names may come with folders in them, and this test keeps them from reaching files above
// the texture folder, by a relative path, by a way through the tree's own folders and by a full
// path.
TEST_F(TexSourceTest, NamesStayBelowTheTextureFolder) {
    // The source is a valid TGA, so a refusal can only come from where it lies.
    Touch(root / "Data" / "OUTSIDE.TGA", TgaFile(teximg::Flat(8, 8, 1, 2, 3), false));
    for (const char* name : {"..\\OUTSIDE.TGA", "..\\..\\DATA\\OUTSIDE.TGA", "C:\\GAMES\\GAME\\DATA\\OUTSIDE.TGA"})
        EXPECT_FALSE(zCTexture::ConvertTexture(name)) << name;
    EXPECT_FALSE(stdfs::exists(Compiled("OUTSIDE")));

    Touch(Tex() / "SUB" / "STONE.TGA", TgaFile(teximg::Flat(8, 8, 1, 2, 3), false));
    // Four bytes are no usable texture, but Exists goes by the presence of the compiled file and
    // does not read it.
    Touch(Compiled("ONLYCOMPILED"), "ZTEX");
    struct Case {
        const char* name;
        bool exists;
    };
    for (const Case& c : {Case{"stone", true}, Case{"ONLYCOMPILED", true}, Case{"MISSING", false},
                          Case{"OUTSIDE", false}, Case{"..\\OUTSIDE", false}}) {
        // Exists needs a variable, as it writes the upper-case name back into its argument; the
        // end of the test checks that.
        zSTRING name(c.name);
        EXPECT_EQ(zCTexture::Exists(name), c.exists) << c.name;
    }
    zSTRING lower("stone");
    zCTexture::Exists(lower);
    EXPECT_EQ(lower, "STONE");
}

// A source is converted when its compiled file is older or absent, and skipped when the compiled
// file is newer. The placeholder texts show which files were rewritten.
TEST_F(TexSourceTest, BatchPassConvertsOnlyOutdatedFiles) {
    Touch(Tex() / "A" / "OLD.TGA", TgaFile(teximg::Gradient(16, 16), false));
    Touch(Tex() / "A" / "NEW.TGA", TgaFile(teximg::Gradient(16, 16), false));
    Touch(Tex() / "B" / "FRESH.TGA", TgaFile(teximg::Gradient(16, 16), false));
    Touch(Tex() / "A" / "NOTES.TXT", "x");
    Touch(Compiled("OLD"), "old");
    Touch(Compiled("NEW"), "new");
    const auto now = stdfs::file_time_type::clock::now();
    // Setting the times two days apart from now keeps the result independent of clock resolution
    // and of how fast the files were written.
    stdfs::last_write_time(Compiled("OLD"), now - std::chrono::hours(48));
    stdfs::last_write_time(Compiled("NEW"), now + std::chrono::hours(48));

    zCTexture::ConvertAll(zSTRING("A"));
    // ReadHeader reports size 0 for the 3-byte placeholder, so anything above 36 means a real
    // texture replaced it.
    EXPECT_GT(ReadHeader(Compiled("OLD")).size, 36u);
    EXPECT_EQ(Slurp(Compiled("NEW")), "new");
    EXPECT_FALSE(stdfs::exists(Compiled("FRESH")));  // not below the subfolder

    // An empty subfolder name stands for the whole texture folder. FRESH has no compiled file yet
    // and is converted now, while NEW is still left alone.
    zCTexture::ConvertAll(zSTRING());
    EXPECT_TRUE(ReadHeader(Compiled("FRESH")).present);
    EXPECT_EQ(Slurp(Compiled("NEW")), "new");
    EXPECT_FALSE(stdfs::exists(Compiled("NOTES")));

    zCTexture::ConvertAll(zSTRING("..\\..\\"));  // refused
    zCTextureFileHandler handler;
    zSTRING other("README.TXT");
    // The handler is also given files that are not sources; it returns 0 for them and the pass
    // goes on.
    EXPECT_EQ(handler.ProcessFile(other, "C:\\GAMES\\GAME\\DATA\\TEX", zTFindData()), 0);
}
