/*
 * Covers zCTexConGeneric, which holds one texture with its mip chain and turns it in place into
 * another format, size and level count. Each test fills a converter under a write lock, calls
 * ConvertTextureFormat with a target description, and reads levels back under a read lock. The
 * target's size picks the held level to start from, the pixels are resampled if no level fits, and
 * the smaller levels are then filtered and written in the target format. Later tests add palettes,
 * block formats, the average colour and conversions on several threads. The fixture points the
 * global renderer at a stub for the duration of a test.
 */
#include "engine/render/zTexConvert.h"

#include "tests/support/log_testsupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexImages.h"
#include "engine/render/tests/zTexTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using teximg::Image;
using textest::Info;

using testsupport::LogCapture;

namespace {

// Level 0 from the image (32-bit BGRA), further levels a pattern that
// differs per level.
void Fill(zCTexConGeneric& conv, const Image& im, int mips, int format = zTEXFMT_BGRA8888) {
    // The order matters: the lock opens the texture for writing, the description settles how large
    // each level is, and only then can buffers be asked for. An ASSERT in here ends Fill alone,
    // and the calling test goes on.
    ASSERT_TRUE(conv.Lock(zTEX_LOCK_WRITE));
    ASSERT_TRUE(conv.SetTextureInfo(Info(format, im.width, im.height, mips)));
    for (int level = 0; level < mips; ++level) {
        void* buffer = nullptr;
        int pitch = 0;
        ASSERT_TRUE(conv.GetTextureBuffer(level, buffer, pitch));
        auto* p = static_cast<uint8_t*>(buffer);
        const zTTexInfo info = conv.GetTextureInfo();
        if (level == 0 && format == zTEXFMT_BGRA8888) {
            std::memcpy(p, im.bgra.data(), im.bgra.size());
        } else {
            // The low byte of i * 7 + level * 50 differs between levels at the same position: byte
            // 3 is 21 in level 0, 71 in level 1 and 121 in level 2. A test can thus tell which
            // level its output came from.
            for (int64_t i = 0; i < zTexLevelBytes(info, level); ++i) p[i] = static_cast<uint8_t>(i * 7 + level * 50);
        }
    }
    ASSERT_TRUE(conv.Unlock());
}

// Copies a level out so that it can be compared after the converter has changed. A level without a
// buffer comes back as all 0xEE.
std::vector<uint8_t> Level(zCTexConGeneric& conv, int level) {
    const zTTexInfo info = conv.GetTextureInfo();
    std::vector<uint8_t> out(static_cast<size_t>(zTexLevelBytes(info, level)), 0xEE);
    conv.Lock(zTEX_LOCK_READ);
    void* buffer = nullptr;
    int pitch = 0;
    if (conv.GetTextureBuffer(level, buffer, pitch)) std::memcpy(out.data(), buffer, out.size());
    conv.Unlock();
    return out;
}

zTTexInfo Target(int format, int w, int h, int mips) { return Info(format, w, h, mips); }

class TexConvertTest : public testing::Test {
protected:
    // The pointer is cleared again in TearDown because the stub is a member and ends with the
    // fixture.
    void SetUp() override { zrenderer = &renderer; }
    void TearDown() override { zrenderer = nullptr; }
    zCRendererStub renderer;
};

}  // namespace

// If format, size and level count already match, the call succeeds without rebuilding anything.
// The unchanged buffer address shows that nothing was even copied.
TEST_F(TexConvertTest, MatchingTargetLeavesTheTextureAlone) {
    zCTexConGeneric conv;
    Fill(conv, teximg::Noise(16, 16, 1), 3);
    conv.Lock(zTEX_LOCK_READ);
    void* before = nullptr;
    int pitch = 0;
    conv.GetTextureBuffer(0, before, pitch);
    conv.Unlock();
    const std::vector<uint8_t> level2 = Level(conv, 2);
    EXPECT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_BGRA8888, 16, 16, 3)));
    void* after = nullptr;
    conv.Lock(zTEX_LOCK_READ);
    conv.GetTextureBuffer(0, after, pitch);
    conv.Unlock();
    EXPECT_EQ(before, after);
    EXPECT_EQ(Level(conv, 2), level2);

    // A converter that was given no texture has nothing to convert and must return false.
    zCTexConGeneric empty;
    LogCapture log;
    EXPECT_FALSE(empty.ConvertTextureFormat(Target(zTEXFMT_RGB565, 16, 16, 1)));
    EXPECT_EQ(log.Count("NO TEXTURE BUFFER"), 0);  // a diagnostic note only, not shown
}

TEST_F(TexConvertTest, SourceLevelIsTheNearestHeldLevel) {
    const Image im = teximg::Noise(256, 256, 2);
    zCTexConGeneric conv;
    Fill(conv, im, 9);
    // Level 1 holds Fill's pattern and not a reduced image, so finding these bytes later proves
    // that the held level was used and level 0 was not filtered again.
    const std::vector<uint8_t> level1 = Level(conv, 1);

    // 128 x 128 starts from level 1 as it is.
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_BGRA8888, 128, 128, 1)));
    EXPECT_EQ(Level(conv, 0), level1);

    // 200 x 200 resamples level 0 by nearest pixel.
    zCTexConGeneric other;
    Fill(other, im, 9);
    ASSERT_TRUE(other.ConvertTextureFormat(Target(zTEXFMT_BGRA8888, 200, 200, 1)));
    const std::vector<uint8_t> out = Level(other, 0);
    ASSERT_EQ(out.size(), 200u * 200 * 4);
    // Each target pixel moves 1.28 source pixels on, and the position is cut to a whole number:
    // row 57 reads row 72, from 72.96.
    const float step = 256.0f / 200.0f;
    for (int i : {0, 1, 57, 133, 199}) {
        float fy = 0, fx = 0;
        // The step is added up repeatedly instead of multiplied, to gather the same float rounding
        // as the converter. Column 100 lies at 128 on paper, so a tiny error decides between
        // source columns 127 and 128.
        for (int k = 0; k < i; ++k) fy += step;
        for (int j : {0, 3, 100, 199}) {
            fx = 0;
            for (int k = 0; k < j; ++k) fx += step;
            EXPECT_EQ(0, std::memcmp(&out[(static_cast<size_t>(i) * 200 + j) * 4],
                                     im.At(static_cast<int>(fx), static_cast<int>(fy)), 4))
                << i << "," << j;
        }
    }
}

// The shorter side limits the chain: 256 x 4 allows 3 levels (256 x 4, 128 x 2, 64 x 1) and 256 x
// 256 allows 9. Asking for 0 gives one level, and asking for too many is refused, not cut down.
TEST_F(TexConvertTest, MipCountsTheTargetAllows) {
    struct Case {
        int w, h, asked;
        bool ok;
        int got;
    };
    const Case cases[] = {
        {64, 64, 0, true, 1}, {256, 256, 9, true, 9}, {256, 256, 10, false, 0},
        {256, 4, 3, true, 3}, {256, 4, 4, false, 0},  {8, 8, 4, true, 4},
    };
    for (const Case& c : cases) {
        zCTexConGeneric conv;
        Fill(conv, teximg::Gradient(16, 16), 1);
        LogCapture log;
        EXPECT_EQ(conv.ConvertTextureFormat(Target(zTEXFMT_RGB565, c.w, c.h, c.asked)), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            EXPECT_EQ(conv.GetTextureInfo().mipCount, c.got);
        } else {
            // A refused conversion leaves the held texture in its old format.
            EXPECT_EQ(conv.GetTextureInfo().format, zTEXFMT_BGRA8888);
            const int can = c.w == 256 && c.h == 256 ? 9 : 3;
            EXPECT_EQ(log.Count("C: ConvertTextureFormat: WRONG mipmapcount want:" + std::to_string(c.asked) +
                                " can:" + std::to_string(can)),
                      0);  // a diagnostic note only, not shown
        }
    }
}

// Each level is averaged from the one above it until 4 x 4 is reached; the two smaller levels are
// not averaged.
TEST_F(TexConvertTest, ChainLevelsAreBoxFilteredDownToFourPixels) {
    const Image im = teximg::Noise(256, 256, 4);
    zCTexConGeneric conv;
    Fill(conv, im, 1);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_RGBA8888, 256, 256, 9)));
    // Level 1 pixel (0, 0) is the truncated mean of the four pixels above it.
    const std::vector<uint8_t> l1 = Level(conv, 1);
    // The output starts with red but the image with blue, so output bytes 0, 1, 2 and 3 are image
    // channels 2, 1, 0 and 3.
    const int order[4] = {2, 1, 0, 3};  // RGBA bytes from BGRA channels
    for (int c = 0; c < 4; ++c) {
        const int ch = order[c];
        EXPECT_EQ(l1[c], (im.At(0, 0)[ch] + im.At(1, 0)[ch] + im.At(0, 1)[ch] + im.At(1, 1)[ch]) >> 2);
    }
    // The 2 x 2 and 1 x 1 levels are the leading pixels of the 4 x 4 level.
    const std::vector<uint8_t> l6 = Level(conv, 6), l7 = Level(conv, 7), l8 = Level(conv, 8);
    // 256 halved six times is 4, and 4 x 4 pixels of 4 bytes are 64 bytes. Level 7 then takes the
    // first 16 bytes, which are the whole top row of level 6 and not its top left corner.
    ASSERT_EQ(l6.size(), 64u);
    EXPECT_EQ(l7, std::vector<uint8_t>(l6.begin(), l6.begin() + 16));
    EXPECT_EQ(l8, std::vector<uint8_t>(l6.begin(), l6.begin() + 4));
}

// The black and white halves meet at x = 4, between two 2 x 2 boxes, so plain averaging would
// leave pure 0 and 255. The change to 38 and 217 is therefore the fade alone, about three tenths
// of the way to middle grey.
TEST_F(TexConvertTest, DetailFadeMovesFilteredLevelsTowardsGrey) {
    Image im = teximg::Make(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) teximg::Set(im.At(x, y), x < 4 ? 0 : 255, x < 4 ? 0 : 255, x < 4 ? 0 : 255, 77);
    zCTexConGeneric conv;
    Fill(conv, im, 1);
    // The mode has to be set before converting, since the fade is applied while the levels are
    // filtered.
    conv.SetDetailTextureMode(true);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_RGBA8888, 8, 8, 2)));
    const std::vector<uint8_t> l1 = Level(conv, 1);
    EXPECT_EQ(std::vector<int>(l1.begin(), l1.begin() + 4), std::vector<int>({38, 38, 38, 77}));
    // Byte 12 begins the fourth pixel of the row, in the white half. Alpha stays 77, as only the
    // colours fade.
    EXPECT_EQ(std::vector<int>(l1.begin() + 12, l1.begin() + 16), std::vector<int>({217, 217, 217, 77}));
}

// Each format is written and then converted back, so that a writer and a reader with the same
// mistake are still caught by the fixed bytes in the table.
TEST_F(TexConvertTest, EveryWriterMirrorsItsReader) {
    // One pixel per case: the written bytes, and what reading them back gives.
    Image im = teximg::Make(2, 2);
    teximg::Set(im.At(0, 0), 0x12, 0x34, 0x56, 127);
    teximg::Set(im.At(1, 0), 0xFF, 0x80, 0x07, 128);
    teximg::Set(im.At(0, 1), 0, 0, 0, 0);
    teximg::Set(im.At(1, 1), 255, 255, 255, 255);
    struct Case {
        int format;
        std::vector<uint8_t> first;  // bytes of pixel (0, 0)
        std::vector<uint8_t> back;   // BGRA of pixel (0, 0) read back
    };
    // For ARGB4444 the pixel 0x12, 0x34, 0x56 with alpha 127 keeps its upper nibbles, giving
    // 0x7135, stored low byte first as 35 71. For RGB565 it is 2, 13 and 10 in 5, 6 and 5 bits,
    // giving 0x11AA. Reading back fills the lost low bits with zeros, so blue 0x56 returns as
    // 0x50, and formats without alpha return 255.
    const Case cases[] = {
        {zTEXFMT_ARGB8888, {127, 0x12, 0x34, 0x56}, {0x56, 0x34, 0x12, 127}},
        {zTEXFMT_ABGR8888, {127, 0x56, 0x34, 0x12}, {0x56, 0x34, 0x12, 127}},
        {zTEXFMT_RGBA8888, {0x12, 0x34, 0x56, 127}, {0x56, 0x34, 0x12, 127}},
        {zTEXFMT_BGRA8888, {0x56, 0x34, 0x12, 127}, {0x56, 0x34, 0x12, 127}},
        {zTEXFMT_RGB888, {0x12, 0x34, 0x56}, {0x56, 0x34, 0x12, 255}},
        {zTEXFMT_BGR888, {0x56, 0x34, 0x12}, {0x56, 0x34, 0x12, 255}},
        {zTEXFMT_ARGB4444, {0x35, 0x71}, {0x50, 0x30, 0x10, 0x70}},
        {zTEXFMT_ARGB1555, {0xCA, 0x08}, {0x50, 0x30, 0x10, 0}},
        {zTEXFMT_RGB565, {0xAA, 0x11}, {0x50, 0x34, 0x10, 255}},
    };
    for (const Case& c : cases) {
        zCTexConGeneric conv;
        Fill(conv, im, 1);
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(c.format, 2, 2, 1))) << c.format;
        const std::vector<uint8_t> bytes = Level(conv, 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.first.size())), c.first)
            << c.format;
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_BGRA8888, 2, 2, 1)));
        const std::vector<uint8_t> back = Level(conv, 0);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 4), c.back) << c.format;
    }
    // The 1555 alpha bit: 127 clear, 128 set.
    zCTexConGeneric conv;
    Fill(conv, im, 1);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_ARGB1555, 2, 2, 1)));
    const std::vector<uint8_t> bytes = Level(conv, 0);
    // Pixels take two bytes with the alpha bit at the top of the second one, so byte 1 belongs to
    // the first pixel and byte 3 to the second.
    EXPECT_EQ(bytes[1] & 0x80, 0);
    EXPECT_EQ(bytes[3] & 0x80, 0x80);
}

// Shrinking a paletted texture has to reuse the palette it has; building a new one would change
// colours that were already settled.
TEST_F(TexConvertTest, PalettedTexturesKeepTheirPaletteWhenMadeSmaller) {
    zCTexConGeneric conv;
    Fill(conv, teximg::Noise(32, 32, 5), 1);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_PAL8, 32, 32, 1)));
    std::vector<uint8_t> pal(768), pal2(768);
    ASSERT_TRUE(conv.CopyPaletteDataTo(pal.data()));
    const std::vector<uint8_t> big = Level(conv, 0);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_PAL8, 16, 16, 2)));
    ASSERT_TRUE(conv.CopyPaletteDataTo(pal2.data()));
    EXPECT_EQ(pal, pal2);
    // Level 0 is the 16 x 16 nearest sample of the old indices' colours, mapped
    // again: every index still names an entry of the same colour.
    const std::vector<uint8_t> small = Level(conv, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Halving makes the step exactly 2, so target pixel (x, y) comes from (2x, 2y). The
            // two indices may differ where the palette holds equal entries, because mapping takes
            // the highest match, so the colours are compared instead.
            const int was = big[static_cast<size_t>(2 * y) * 32 + 2 * x], now = small[static_cast<size_t>(y) * 16 + x];
            EXPECT_EQ(0, std::memcmp(&pal[3 * was], &pal[3 * now], 3)) << x << "," << y;
        }
}

// A chain may announce more levels than blocks can be made for. The count of 4 is kept, but only 8
// x 8 (four blocks, 32 bytes) and 4 x 4 (one block, 8 bytes) are encoded.
TEST_F(TexConvertTest, BlockTargetsEncodeOnlyWholeBlockLevels) {
    zCTexConGeneric conv;
    Fill(conv, teximg::Checker(8, 8, 2), 1);
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_DXT1, 8, 8, 4)));
    EXPECT_EQ(conv.GetTextureInfo().mipCount, 4);
    // Levels 0 and 1 hold blocks; the 2 x 2 and 1 x 1 levels cannot be
    // reached and stay empty.
    EXPECT_NE(Level(conv, 0), std::vector<uint8_t>(32, 0));
    EXPECT_NE(Level(conv, 1), std::vector<uint8_t>(8, 0));
    conv.Lock(zTEX_LOCK_READ);
    void* buffer = nullptr;
    int pitch = 0;
    // Asking for such a level reports failure, so callers must check the result before they touch
    // the buffer.
    EXPECT_FALSE(conv.GetTextureBuffer(2, buffer, pitch));
    conv.Unlock();

    // A block source changed to a size that is none of its levels is decoded first.
    zCTexConGeneric flat;
    Fill(flat, teximg::Flat(16, 16, 255, 0, 255), 1);
    ASSERT_TRUE(flat.ConvertTextureFormat(Target(zTEXFMT_DXT1, 16, 16, 1)));
    // The only held level is 16 x 16, so 10 x 6 needs resampling, which works on pixels and not on
    // blocks. The colour uses only channel values 0 and 255, which block endpoints hold exactly,
    // so the result can be compared without tolerance.
    ASSERT_TRUE(flat.ConvertTextureFormat(Target(zTEXFMT_RGB888, 10, 6, 1)));
    const std::vector<uint8_t> px = Level(flat, 0);
    for (size_t i = 0; i < px.size(); i += 3) ASSERT_EQ(std::vector<int>({px[i], px[i + 1], px[i + 2]}), std::vector<int>({255, 0, 255}));
}

// The average has to describe the full-precision pixels, whatever the target can store. Blue runs
// from 0 to 150 in tens, and 1200 / 16 is 75; the 565 pixels read back with their low bits cleared
// would give only 1152 / 16 = 72.
TEST_F(TexConvertTest, AverageColourOfEveryTarget) {
    Image im = teximg::Make(4, 4);
    for (int i = 0; i < 16; ++i) teximg::Set(&im.bgra[4 * static_cast<size_t>(i)], i < 8 ? 0 : 255, 100, i * 10, 255);
    for (int format : {zTEXFMT_RGB565, zTEXFMT_DXT1, zTEXFMT_PAL8}) {
        zCTexConGeneric conv;
        Fill(conv, im, 1);
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(format, 4, 4, 1)));
        const zRGBA avg = conv.GetTextureInfo().averageColor;
        EXPECT_EQ(avg.r, 128) << format;  // 127.5 rounds up
        EXPECT_EQ(avg.g, 100) << format;
        EXPECT_EQ(avg.b, 75) << format;
        EXPECT_EQ(avg.alpha, 255) << format;
    }
}

// One converter is filled twice, first with 64 bytes and then with a 64 x 32 chain whose level 0
// alone takes 8192. The buffer must grow with the new description.
TEST_F(TexConvertTest, LargerSecondRecordGetsAWholeBuffer) {
    zCTexConGeneric conv;
    Fill(conv, teximg::Gradient(4, 4), 1);
    Fill(conv, teximg::Noise(64, 32, 9), 7);
    EXPECT_EQ(Level(conv, 0).size(), 64u * 32 * 4);
    // 32 x 16 is level 1 of the second chain, so this also reads beyond level 0.
    ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_DXT3, 32, 16, 3)));
    EXPECT_EQ(conv.GetTextureInfo().width, 32);
}

// Seeds for the compiled-texture fuzz target: chains our converter makes
// (run with VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
TEST_F(TexConvertTest, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    // Without the variable the test is skipped, so ordinary runs write no files outside the test.
    if (!dir) GTEST_SKIP() << "no seed folder given";
    struct Seed {
        const char* name;
        zTTexInfo target;
    };
    // The three targets cover a block chain, a 16-bit chain that is not square, and a single level
    // whose sides are not powers of two.
    const Seed seeds[] = {{"dxt3_16_3.tex", Target(zTEXFMT_DXT3, 16, 16, 3)},
                          {"argb4444_8x4_2.tex", Target(zTEXFMT_ARGB4444, 8, 4, 2)},
                          {"bgra8888_6x6_1.tex", Target(zTEXFMT_BGRA8888, 6, 6, 1)}};
    for (const Seed& s : seeds) {
        zCTexConGeneric conv;
        Fill(conv, teximg::AlphaHoles(16, 16), 1);
        ASSERT_TRUE(conv.ConvertTextureFormat(s.target));
        const std::vector<uint8_t> bytes = textest::SaveTex(conv);
        const std::filesystem::path path = std::filesystem::path(dir) / "tex" / s.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Converts each format alone first and then all of them at once, and expects identical files. Any
// buffer shared between converters would let one thread's pixels turn up in another's result.
TEST_F(TexConvertTest, ConversionsOnSeveralThreadsShareNoWorkingMemory) {
    const int formats[] = {zTEXFMT_PAL8, zTEXFMT_DXT1, zTEXFMT_DXT3, zTEXFMT_ARGB4444};
    std::vector<std::vector<uint8_t>> alone;
    for (int format : formats) {
        zCTexConGeneric conv;
        // The format number also seeds the noise, so each format has its own image and mixed-up
        // data would show.
        Fill(conv, teximg::Noise(64, 64, static_cast<uint32_t>(format)), 1);
        EXPECT_TRUE(conv.ConvertTextureFormat(Target(format, 64, 64, 4)));
        alone.push_back(textest::SaveTex(conv));
    }
    // Sized before the threads start, so each one writes only its own element and the vector does
    // not move underneath them.
    std::vector<std::vector<uint8_t>> together(std::size(formats));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(formats); ++i)
        threads.emplace_back([&, i] {
            // Several rounds make it more likely that the conversions really overlap.
            for (int round = 0; round < 3; ++round) {
                zCTexConGeneric conv;
                Fill(conv, teximg::Noise(64, 64, static_cast<uint32_t>(formats[i])), 1);
                conv.ConvertTextureFormat(Target(formats[i], 64, 64, 4));
                together[i] = textest::SaveTex(conv);
            }
        });
    // All threads must have finished before the results are read.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

// DXT1 can mark texels as transparent, but it should do so only if the source format has alpha.
// The image goes through the source format, then DXT1, then back to 32 bits, where alpha can be
// counted.
TEST_F(TexConvertTest, BlockTargetsKeepAlphaHolesOnlyForSourcesWithAlpha) {
    const Image holes = teximg::AlphaHoles(16, 16);
    struct Case {
        int sourceFormat;  // what the converter holds before the DXT1 conversion
        bool holesKept;
    };
    for (const Case& c : {Case{zTEXFMT_BGRA8888, true}, Case{zTEXFMT_RGB888, false}}) {
        zCTexConGeneric conv;
        Fill(conv, holes, 1);
        // For BGRA8888 the target already matches and nothing changes. RGB888 drops the alpha byte
        // and reads back as 255, so the encoder sees an opaque image.
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(c.sourceFormat, 16, 16, 1)));
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_DXT1, 16, 16, 1)));
        ASSERT_TRUE(conv.ConvertTextureFormat(Target(zTEXFMT_BGRA8888, 16, 16, 1)));
        const std::vector<uint8_t> back = Level(conv, 0);
        int transparent = 0;
        for (size_t i = 0; i < back.size(); i += 4) {
            if (back[i + 3] == 0) ++transparent;
            if (c.holesKept) {
                // A DXT1 texel is either fully transparent or fully opaque, so exact equality
                // holds because the test image uses just these two alpha values.
                ASSERT_EQ(back[i + 3], holes.bgra[i + 3]) << i / 4;
            }
        }
        if (!c.holesKept) {
            EXPECT_EQ(transparent, 0);
        }
    }
}
