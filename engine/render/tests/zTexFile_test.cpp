/*
 * Checks that textures survive a save and load in the compiled format, that TGA images decode to
 * the expected pixel format and bytes, and that damaged input of both kinds is refused with a log
 * entry. Most tests build a file in memory, pass it through a memory stream into a generic
 * converter and compare the converter's info and level bytes with expected ones. The last fixture
 * goes through the disk instead, loading and saving by name. Both fixtures point the global
 * renderer at a stub while a test runs. Files built along the way can also be written out as fuzz
 * seeds.
 */
#include "engine/render/zTexFile.h"

#include "tests/support/log_testsupport.h"
#include "engine/foundation/tests/zDisk_testsupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using textest::Info;
using textest::Tga;
using textest::TgaHeader;

using testsupport::LogCapture;

namespace {

// Reads a little-endian word. The top byte is widened before its shift because a byte of 128 or
// more, shifted by 24 as an int, would reach the sign bit. The caller makes sure that four bytes
// exist at the offset.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Overwrites four bytes in place, lowest byte first, so it mirrors U32. It never grows the vector,
// so the offset must leave room for the whole word.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns the loader's own verdict, so tests can use it for good and for damaged files. The format
// object is made on the heap and given up through Release, not deleted, and the result is kept in
// a local until that is done.
bool LoadTex(const std::vector<uint8_t>& bytes, zCTexConGeneric& conv) {
    zCTexStreamMemory in(bytes.data(), bytes.size());
    auto* format = new zCTextureFileFormatInternal();
    const bool ok = format->LoadFromStream(in, &conv);
    format->Release();
    return ok;
}

// Same steps as LoadTex, with the TGA format in its place, so both kinds of file end up in the
// same sort of converter.
bool LoadTga(const std::vector<uint8_t>& bytes, zCTexConGeneric& conv) {
    zCTexStreamMemory in(bytes.data(), bytes.size());
    auto* format = new zCTextureFileFormatTGA();
    const bool ok = format->LoadFromStream(in, &conv);
    format->Release();
    return ok;
}

// Copies one level out with tightly packed rows: the row size passed in comes from the level's own
// width, not from the top level's. The copy runs between Lock and Unlock. A failed copy is
// reported without ending the test, and the caller then compares whatever the buffer holds.
std::vector<uint8_t> Level(zCTexConGeneric& conv, int level) {
    const zTTexInfo info = conv.GetTextureInfo();
    std::vector<uint8_t> out(static_cast<size_t>(zTexLevelBytes(info, level)));
    conv.Lock(zTEX_LOCK_READ);
    EXPECT_TRUE(conv.CopyTextureDataTo(level, out.data(), static_cast<int>(zTexRowBytes(info.format,
                                                                                        zTexLevelWidth(info, level)))));
    conv.Unlock();
    return out;
}

// Each texture-test file may write the fuzz seeds it makes (run with
// VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
void WriteSeed(const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
    // Without the variable nothing is written, so an ordinary test run leaves no seed files
    // behind.
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) return;
    const std::filesystem::path path = std::filesystem::path(dir) / target / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The renderer is a member, so it is a fresh stub for each test. TearDown clears the global
// pointer before that member is destroyed, which keeps it from dangling between tests.
class TexFileTest : public testing::Test {
protected:
    void SetUp() override { zrenderer = &renderer; }
    void TearDown() override { zrenderer = nullptr; }
    zCRendererStub renderer;
};

}  // namespace

TEST_F(TexFileTest, CompiledFileRoundTripIsByteIdentical) {
    zCTexConGeneric source;
    zTTexInfo info = Info(zTEXFMT_PAL8, 4, 4, 2);
    // The reference width is made different from the width, so a mix-up of the two fields in the
    // header would show.
    info.refWidth = 8;
    info.averageColor = zRGBA(1, 2, 3, 4);
    textest::FillConverter(source, info);
    const std::vector<uint8_t> bytes = textest::SaveTex(source);
    WriteSeed("tex", "pal8_4x4_2.tex", bytes);

    // Header 36 bytes (magic, version and seven words of 4 bytes), palette 256 * 3 = 768, then 2 x
    // 2 = 4 bytes for level 1 and 4 x 4 = 16 for level 0: 824 in all.
    ASSERT_EQ(bytes.size(), 36u + 768u + 4u + 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), "ZTEX", 4), 0);
    EXPECT_EQ(U32(bytes, 4), 0u);
    // The expected average colour is read back from the converter, so the header is compared with
    // what the converter holds and not with the value passed in.
    const zTTexInfo stored = source.GetTextureInfo();
    const uint32_t words[7] = {zTEXFMT_PAL8, 4, 4, 2, 8, 4, stored.averageColor.GetPacked()};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(U32(bytes, 8 + 4 * i), words[i]) << "word " << i;
    // Byte 36 is the first one after the header, and FillConverter gives palette byte 0 the value
    // 0 * 7 + 3 = 3.
    EXPECT_EQ(bytes[36], 3);  // palette first
    const std::vector<uint8_t> level1 = Level(source, 1), level0 = Level(source, 0);
    // 36 + 768 = 804 is where the levels begin; level 1 takes 4 bytes, so level 0 begins at 808.
    EXPECT_TRUE(std::equal(level1.begin(), level1.end(), bytes.begin() + 804));  // smallest level first
    EXPECT_TRUE(std::equal(level0.begin(), level0.end(), bytes.begin() + 808));

    zCTexConGeneric loaded;
    ASSERT_TRUE(LoadTex(bytes, loaded));
    // Saving the loaded texture again must give the same bytes, which covers header, palette and
    // both levels in one comparison.
    EXPECT_EQ(textest::SaveTex(loaded), bytes);

    // A file whose magic is not "ZTEX" but whose version is 0 still loads.
    std::vector<uint8_t> otherMagic = bytes;
    std::memcpy(otherMagic.data(), "ABCD", 4);
    zCTexConGeneric loaded2;
    EXPECT_TRUE(LoadTex(otherMagic, loaded2));
}

// DXT1 stores 8 bytes for each 4 x 4 block, so 256 x 256 takes 64 * 64 * 8 = 32768 bytes and the
// seventh level, 4 x 4, takes 8. The largest level stands last in the file, so dropping it means
// stopping early or skipping over its bytes.
TEST_F(TexFileTest, SizeBiasDropsTheLargestLevelsAndSkipStandsAfterTheChain) {
    zCTexConGeneric source;
    textest::FillConverter(source, Info(zTEXFMT_DXT1, 256, 256, 7));
    std::vector<uint8_t> bytes = textest::SaveTex(source);
    WriteSeed("tex", "dxt1_256_7.tex", bytes);
    ASSERT_EQ(bytes.size(), 36u + 32768 + 8192 + 2048 + 512 + 128 + 32 + 8);
    bytes.push_back(0xAB);  // whatever follows the texture

    for (const bool skip : {false, true}) {
        zCTexStreamMemory in(bytes.data(), bytes.size());
        auto* format = new zCTextureFileFormatInternal();
        // A bias of -1 drops one level: 256 x 256 with 7 levels comes in as 128 x 128 with 6, and
        // loaded level n equals source level n + 1.
        format->sizeBias = -1;
        ASSERT_TRUE(format->ReadHeader(in));
        zCTexConGeneric loaded;
        ASSERT_TRUE(format->ReadBody(in, &loaded, skip));
        format->Release();
        const zTTexInfo info = loaded.GetTextureInfo();
        EXPECT_EQ(info.width, 128);
        EXPECT_EQ(info.height, 128);
        EXPECT_EQ(info.mipCount, 6);
        EXPECT_EQ(Level(loaded, 0), Level(source, 1));
        EXPECT_EQ(Level(loaded, 5), Level(source, 6));
        // The file is 43725 bytes with the extra one. With skip the stream must stand at 43724, on
        // the extra byte; without it at 43724 - 32768 = 10956, where the dropped level begins.
        EXPECT_EQ(in.Pos(), static_cast<int64_t>(skip ? bytes.size() - 1 : bytes.size() - 1 - 32768));
    }
}

TEST_F(TexFileTest, DamagedCompiledFilesAreRefused) {
    zCTexConGeneric source;
    textest::FillConverter(source, Info(zTEXFMT_RGB565, 16, 16, 5));
    const std::vector<uint8_t> good = textest::SaveTex(source);
    WriteSeed("tex", "rgb565_16_5.tex", good);
    // A case either overwrites the word at one header offset or, when cut is not 0, removes that
    // many bytes from the end; at and value are then unused.
    struct Case { const char* what; size_t at; uint32_t value; size_t cut; };
    // The good file has 36 + 682 = 718 bytes. Five levels take 16 x 16 down to 1 x 1, so a sixth
    // is one too many. A width of 65536 claims 2 MiB for the top level alone. The last case leaves
    // 30 bytes, less than the 36 of the header.
    const Case cases[] = {
        {"version 1", 4, 1, 0},
        {"format 15", 8, 15, 0},
        {"format -1", 8, 0xFFFFFFFF, 0},
        {"width 0", 12, 0, 0},
        {"height above 65536", 16, 65537, 0},
        {"no levels", 20, 0, 0},
        {"more levels than the size allows", 20, 6, 0},
        {"huge sides with a short body", 12, 65536, 0},
        {"body cut short", 0, 0, 10},
        {"header cut short", 0, 0, good.size() - 30},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.cut) bytes.resize(bytes.size() - c.cut);
        else PutU32(bytes, c.at, c.value);
        LogCapture log;
        zCTexConGeneric loaded;
        EXPECT_FALSE(LoadTex(bytes, loaded)) << c.what;
        // Exactly one entry is expected, so a refusal must neither be silent nor be reported
        // twice.
        EXPECT_EQ(log.Count("D: TEX: "), 1) << c.what;
    }
}

TEST_F(TexFileTest, TgaImagesByKind) {
    const std::vector<uint8_t> A = {1, 2, 3}, B = {4, 5, 6}, C = {7, 8, 9}, D = {10, 11, 12};
    std::vector<uint8_t> colorMap;
    // The first byte of each colour is its index in the map, so a shifted palette shows up below.
    for (int i = 0; i < 16; ++i) colorMap.insert(colorMap.end(), {static_cast<uint8_t>(i), 100, 200});
    TgaHeader mapped;
    // The map starts at entry 16, so pixel values 16 to 31 are the ones with a stored colour.
    // Descriptor 0x20 marks the top row as stored first.
    mapped.imageType = 1, mapped.colorMapType = 1, mapped.mapFirst = 16, mapped.mapLength = 16;
    mapped.mapEntryBits = 24, mapped.depth = 8, mapped.descriptor = 0x20;
    TgaHeader rle;
    rle.imageType = 10, rle.width = 3, rle.height = 2, rle.descriptor = 0x20;
    TgaHeader idField;
    // Three bytes stand between header and pixels; the loader has to step over them.
    idField.idLength = 3;

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int format;
        std::vector<uint8_t> level0;  // empty: not compared
    };
    // The header is taken by value, so changing it for one case leaves the shared templates as
    // they are.
    const auto with = [](TgaHeader h, auto change) {
        change(h);
        return h;
    };
    // With descriptor 0 the bottom row comes first, so stored rows A B and C D load as C D, A B.
    // In the 16-bit case green 16 becomes 33 (0x0420), not the 32 a plain shift would give.
    const Case cases[] = {
        {"bottom_up_24", Tga(TgaHeader{}, {A, B, C, D}), zTEXFMT_BGR888, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"id_field", Tga(idField, {{9, 9, 9}, A, B, C, D}), zTEXFMT_BGR888, {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"top_down_32_alpha8",
         Tga(with(TgaHeader{}, [](TgaHeader& h) { h.depth = 32, h.descriptor = 0x28, h.width = 1; }),
             {{1, 2, 3, 4}, {5, 6, 7, 8}}),
         zTEXFMT_BGRA8888,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"32_without_alpha_bits",
         Tga(with(TgaHeader{}, [](TgaHeader& h) { h.depth = 32, h.descriptor = 0x20, h.width = 1, h.height = 1; }),
             {{1, 2, 3, 4}}),
         zTEXFMT_BGRA8888,
         {1, 2, 3, 4}},
        // 5-5-5 without alpha bits: red 31 and green 16 become 5-6-5.
        {"16_without_alpha",
         Tga(with(TgaHeader{}, [](TgaHeader& h) { h.depth = 16, h.width = 2, h.height = 1; }),
             {{0x00, 0x7C}, {0x00, 0x02}}),
         zTEXFMT_RGB565,
         {0x00, 0xF8, 0x20, 0x04}},
        {"16_with_alpha",
         Tga(with(TgaHeader{}, [](TgaHeader& h) { h.depth = 16, h.descriptor = 1, h.width = 1, h.height = 1; }),
             {{0x1F, 0x80}}),
         zTEXFMT_ARGB1555,
         {0x1F, 0x80}},
        {"mapped_from_16", Tga(mapped, {colorMap, {16, 31, 20, 17}}), zTEXFMT_PAL8, {16, 31, 20, 17}},
        // A raw packet of two pixels, then a run of four that starts at the
        // last pixel of the first row and fills the second.
        {"rle_run_across_rows", Tga(rle, {{0x01}, A, B, {0x83}, C}), zTEXFMT_BGR888,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}},
        {"rle_mapped",
         Tga(with(mapped, [](TgaHeader& h) { h.imageType = 9; }), {colorMap, {0x83, 18}}),
         zTEXFMT_PAL8,
         {18, 18, 18, 18}},
    };
    for (const Case& c : cases) {
        WriteSeed("tga", std::string(c.name) + ".tga", c.file);
        LogCapture log;
        zCTexConGeneric conv;
        ASSERT_TRUE(LoadTga(c.file, conv)) << c.name;
        EXPECT_EQ(log.Count("D: TGA"), 0) << c.name;
        const zTTexInfo info = conv.GetTextureInfo();
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.mipCount, 1);
        EXPECT_EQ(Level(conv, 0), c.level0) << c.name;
    }

    // The colour map fills entries 16..31; the rest of the palette is black.
    zCTexConGeneric conv;
    ASSERT_TRUE(LoadTga(Tga(mapped, {colorMap, {16, 31, 20, 17}}), conv));
    uint8_t palette[768];
    ASSERT_TRUE(conv.CopyPaletteDataTo(palette));
    for (int i = 0; i < 256; ++i) {
        // Entry 20 holds map colour 4, so bytes 60 and 62 of the palette are 4 and 200: the bytes
        // keep the order they have in the file.
        const bool inMap = i >= 16 && i < 32;
        EXPECT_EQ(palette[3 * i], inMap ? i - 16 : 0) << i;
        EXPECT_EQ(palette[3 * i + 2], inMap ? 200 : 0) << i;
    }
}

TEST_F(TexFileTest, BrokenTgaImagesGiveAFault) {
    TgaHeader mapped16;
    mapped16.imageType = 1, mapped16.colorMapType = 1, mapped16.mapLength = 2, mapped16.mapEntryBits = 24;
    mapped16.depth = 16;
    struct Case { const char* name; std::vector<uint8_t> file; const char* fault; };
    const auto header = [](auto change) {
        TgaHeader h;
        change(h);
        return h;
    };
    // Several cases sit just past a limit: 200 + 57 is 257 map entries, and a 2 x 2 image needs 12
    // bytes where 5 are given. The 15000 x 600 image is within the side limit but needs 27 million
    // bytes. The cut run-length file ends after a run's count byte, before its colour.
    const Case cases[] = {
        {"grey", Tga(header([](TgaHeader& h) { h.imageType = 3, h.depth = 8; }), {{1, 2, 3, 4}}),
         "D: TGA: mono image not yet supported !"},
        {"width_0", Tga(header([](TgaHeader& h) { h.width = 0; }), {}), "D: TGA: image width or height is 0"},
        {"truncated", Tga(TgaHeader{}, {{1, 2, 3, 4, 5}}), "D: TGA: Unexpected End of File"},
        {"short_header", {0, 0, 2, 0, 0}, "D: TGA: unexpected end of file"},
        {"24_with_alpha_bits", Tga(header([](TgaHeader& h) { h.descriptor = 8; }), {}),
         "D: TGA: cant read true color image with 24bpp and alphaBits: 8"},
        {"depth_20", Tga(header([](TgaHeader& h) { h.depth = 20; }), {}),
         "D: TGA: True color image is not 15/16/24/32 bits/pixel."},
        {"mapped_without_map", Tga(header([](TgaHeader& h) { h.imageType = 1, h.depth = 8; }), {}),
         "D: TGA: Color-mapped TGA image has no palette"},
        {"mapped_257",
         Tga(header([](TgaHeader& h) { h.imageType = 1, h.depth = 8, h.colorMapType = 1, h.mapFirst = 200,
                                       h.mapLength = 57, h.mapEntryBits = 24; }), {}),
         "D: TGA: Color-mapped image has more than 256 colors"},
        {"mapped_16_bit_pixels", Tga(mapped16, {}), "D: TGA: Color-mapped image is not 8 bits/pixel"},
        {"too_wide", Tga(header([](TgaHeader& h) { h.width = 20000; }), {}),
         "D: TGA: image width or height is larger than 16384"},
        {"bad_map_depth",
         Tga(header([](TgaHeader& h) { h.imageType = 1, h.depth = 8, h.colorMapType = 1, h.mapLength = 2,
                                       h.mapEntryBits = 40; }), {std::vector<uint8_t>(20, 0)}),
         "D: TGA: Bad colorMap depth"},
        {"rle_cut", Tga(header([](TgaHeader& h) { h.imageType = 10; }), {{0x00, 1, 2, 3, 0x00, 4, 5, 6, 0x81}}),
         "D: TGA: Unexpected End of File."},
        // A large image claimed by a short file is refused before its pixels are made.
        {"large_claim_short_file", Tga(header([](TgaHeader& h) { h.width = 15000, h.height = 600; }), {{1, 2, 3}}),
         "D: TGA: Unexpected End of File"},
        {"unknown_type", Tga(header([](TgaHeader& h) { h.imageType = 7; }), {}), "D: TGA: unsupported format"},
    };
    for (const Case& c : cases) {
        WriteSeed("tga", std::string("bad_") + c.name + ".tga", c.file);
        LogCapture log;
        zCTexConGeneric conv;
        EXPECT_FALSE(LoadTga(c.file, conv)) << c.name;
        EXPECT_GE(log.Count(c.fault), 1) << c.name;
    }
}

class TexFileByNameTest : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        zrenderer = &renderer;
    }
    // Undone in reverse order: the renderer pointer goes before the base fixture takes its own
    // setup down.
    void TearDown() override {
        zrenderer = nullptr;
        DiskTest::TearDown();
    }
    zCRendererStub renderer;
};

TEST_F(TexFileByNameTest, FormatsAreChosenByExtensionAndNamesStayBelowTheirFolders) {
    const std::vector<uint8_t> tga = Tga(TgaHeader{}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    disktest::Touch(root / "TEXTURES" / "STONE.TGA", std::string(tga.begin(), tga.end()));

    zCTexConGeneric conv;
    ASSERT_TRUE(zCTexture::LoadWithFileFormats(&conv, "TEXTURES\\STONE.TGA"));
    EXPECT_EQ(conv.GetTextureInfo().format, zTEXFMT_BGR888);

    // A bare name is searched for below the texture folder.
    zCTexConGeneric found;
    // The name is asked for in lower case and without a folder, though the file was written as
    // TEXTURES/STONE.TGA.
    ASSERT_TRUE(zCTexture::LoadWithFileFormats(&found, "stone.tga"));
    EXPECT_EQ(Level(found, 0), Level(conv, 0));
    EXPECT_FALSE(zCTexture::LoadWithFileFormats(&found, "MISSING.TGA"));

    // ".TEX" files are written and read by the compiled format.
    ASSERT_TRUE(zCTexture::SaveWithFileFormats(&conv, "STONE-C.TEX"));
    zCTexConGeneric again;
    ASSERT_TRUE(zCTexture::LoadWithFileFormats(&again, "STONE-C.TEX"));
    EXPECT_EQ(Level(again, 0), Level(conv, 0));
    EXPECT_FALSE(zCTexture::LoadWithFileFormats(&again, "STONE.PCX"));
    // A rewrite takes the old file's place whole and leaves no temporary file.
    ASSERT_TRUE(zCTexture::SaveWithFileFormats(&again, "STONE-C.TEX"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        // Upper case makes the search catch a temporary ending in either case. The cast to
        // unsigned char is needed because toupper is undefined for negative values.
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(name.find(".TMP"), std::string::npos) << name;
    }

    // A name from data never leaves the texture folders.
    disktest::Touch(base / "SECRET.TEX", "ZTEX");
    // Four ways out are tried: a leading "..", a climb that begins inside a real folder, a drive
    // letter and an absolute path.
    for (const char* name : {"..\\SECRET.TEX", "TEXTURES\\..\\..\\SECRET.TEX", "C:\\SECRET.TEX", "/etc/SECRET.TEX"})
        EXPECT_FALSE(zCTexture::LoadWithFileFormats(&again, name)) << name;
}
