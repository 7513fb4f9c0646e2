/*
 * Checks the texture code that needs no files or resource manager: memory sizes, the choice of a
 * supported format, decoding and sampling of texels, and copying between holders. The fixture puts
 * a stub renderer and a counting error handler into the globals zrenderer and zerr, so tests can
 * see which formats were asked for and whether a fatal error was raised. Most tests run a table of
 * cases with expected values worked out by hand. Pixel data is written into a converter between
 * Lock and Unlock and then read back through the exchange interface.
 */
#include "engine/render/zTexture.h"

#include "tests/support/log_testsupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zTexConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using testsupport::LogCapture;

namespace {

// The counter is a global because the handler is a plain function pointer and cannot carry the
// fixture with it.
int fatalCount = 0;
void CountFatal() { ++fatalCount; }

// Records every format it is asked about, in order, and accepts only those listed in usable. This
// lets a test check the path of a search as well as its result.
class FormatRenderer : public zCRendererStub {
public:
    int CanUseTextureFormat(zTTexPixelFormat format) override {
        asked.push_back(format);
        for (int f : usable)
            if (f == format) return 1;
        return 0;
    }
    std::vector<int> usable;
    std::vector<int> asked;
};

class TextureModelTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        // The previous handler is kept so that TearDown can restore it; zerr is shared with the
        // other tests in the program.
        savedFatal = zerr.onFatal;
        zerr.onFatal = &CountFatal;
        fatalCount = 0;
    }
    void TearDown() override {
        zerr.onFatal = savedFatal;
        zrenderer = nullptr;
    }
    FormatRenderer renderer;
    zERROR::FatalHandler savedFatal = nullptr;
};

}  // namespace

TEST_F(TextureModelTest, MemorySizeOfChains) {
    struct Case { int format, width, height, mips, bytes; };
    // The first case adds 256 * 128 and 128 * 64 bytes of indices to a palette of 256 * 3 = 768
    // bytes, which is counted once for the whole chain. DXT1 takes half a byte per texel, so 64 *
    // 64 gives 2048.
    const Case cases[] = {
        {zTEXFMT_PAL8, 256, 128, 2, 32768 + 8192 + 768},
        {zTEXFMT_DXT1, 64, 64, 1, 2048},
        {zTEXFMT_DXT1, 1, 1, 1, 0},           // half a byte rounds to the even 0
        {zTEXFMT_RGB565, 4, 1, 3, 8 + 4 + 2},  // halving stops at 1
        {zTEXFMT_BGR888, 1, 1, 1, 3},
    };
    for (const Case& c : cases) {
        const zTTexInfo info = textest::Info(c.format, c.width, c.height, c.mips);
        EXPECT_EQ(zCTextureExchange::ComputeMemorySize(info), c.bytes) << c.format << " " << c.width;
    }
    // Without a renderer the size comes out as 0.
    zrenderer = nullptr;
    EXPECT_EQ(zCTextureExchange::ComputeMemorySize(textest::Info(zTEXFMT_PAL8, 8, 8, 1)), 0);
}

TEST_F(TextureModelTest, ChooseSupportedFormatWalksTheFallbackOnce) {
    struct Case { int start; std::vector<int> usable; std::vector<int> asked; int result; int fatals; };
    // The asked lists hold format numbers. BGR888 tries 5, then 9, then 8, which is usable and
    // ends the search. DXT1 asks only for itself and fails although RGB565 is usable. A failed
    // search returns the starting format and raises one fatal error.
    const Case cases[] = {
        {zTEXFMT_ARGB4444, {zTEXFMT_RGB565}, {6, 7, 0, 1, 2, 3}, zTEXFMT_ARGB4444, 1},
        {zTEXFMT_DXT1, {zTEXFMT_RGB565}, {10}, zTEXFMT_DXT1, 1},
        {zTEXFMT_BGR888, {zTEXFMT_RGB565}, {5, 9, 8}, zTEXFMT_RGB565, 0},
        {zTEXFMT_DXT3, {zTEXFMT_ABGR8888}, {12, 0, 1}, zTEXFMT_ABGR8888, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the messages of earlier cases out of the count.
        LogCapture log;
        renderer.usable = c.usable;
        renderer.asked.clear();
        fatalCount = 0;
        EXPECT_EQ(zCTexture::ChooseSupportedFormat(static_cast<zTTexPixelFormat>(c.start)), c.result);
        EXPECT_EQ(renderer.asked, c.asked) << c.start;
        EXPECT_EQ(fatalCount, c.fatals);
        EXPECT_EQ(log.Count("D: no texture format found!"), c.fatals);
    }
    // Without a renderer (a tool, a damaged file read by a fuzzer) the
    // format stays as asked and nothing ends the program.
    zCRenderer* kept = zrenderer;
    zrenderer = nullptr;
    fatalCount = 0;
    EXPECT_EQ(zCTexture::ChooseSupportedFormat(zTEXFMT_DXT3), zTEXFMT_DXT3);
    EXPECT_EQ(fatalCount, 0);
    zrenderer = kept;
}

TEST_F(TextureModelTest, DecodeTexelByFormat) {
    struct Case { int format; std::vector<uint8_t> bytes; zVECTOR4 rgba; };
    // The 16-bit formats are stored low byte first: {0x34, 0x12} is 0x1234, and each 4-bit part
    // moves to the upper half of its byte, so 2 becomes 0x20. Full 5-bit channels give 31 * 8 =
    // 248 and full 6-bit ones 63 * 4 = 252. A block format has no single texel to read and yields
    // opaque black.
    const Case cases[] = {
        {zTEXFMT_ARGB8888, {1, 2, 3, 4}, {2, 3, 4, 1}},
        {zTEXFMT_ABGR8888, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {zTEXFMT_RGBA8888, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {zTEXFMT_BGRA8888, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {zTEXFMT_RGB888, {1, 2, 3}, {1, 2, 3, 255}},
        {zTEXFMT_BGR888, {1, 2, 3}, {3, 2, 1, 255}},
        {zTEXFMT_ARGB4444, {0x34, 0x12}, {0x20, 0x30, 0x40, 0x10}},
        {zTEXFMT_ARGB1555, {0x1F, 0x80}, {0, 0, 248, 255}},
        {zTEXFMT_ARGB1555, {0x00, 0x7C}, {248, 0, 0, 0}},
        {zTEXFMT_RGB565, {0xE0, 0x07}, {0, 252, 0, 255}},
        {zTEXFMT_DXT1, {0xFF, 0xFF}, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const zVECTOR4 v = zCTextureExchange::DecodeTexel(c.bytes.data(), nullptr, c.format);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.rgba[i]) << "format " << c.format << " channel " << i;
    }
    uint8_t palette[768] = {};
    palette[3 * 5 + 0] = 10;  // blue
    palette[3 * 5 + 1] = 20;
    palette[3 * 5 + 2] = 30;  // red
    const uint8_t index = 5;
    // Index 5 selects palette bytes 15 to 17, stored as blue, green, red; alpha is always 255
    // because the palette has none.
    const zVECTOR4 p = zCTextureExchange::DecodeTexel(&index, palette, zTEXFMT_PAL8);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 20);
    EXPECT_EQ(p.z, 10);
    EXPECT_EQ(p.w, 255);
}

TEST_F(TextureModelTest, TexelSamplingClampsAndBlends) {
    // 4 x 4 BGRA: red = 10 * column, green = 10 * row.
    zCTexConGeneric conv;
    const zTTexInfo info = textest::Info(zTEXFMT_BGRA8888, 4, 4, 1);
    conv.Lock(zTEX_LOCK_WRITE);
    conv.SetTextureInfo(info);
    void* buffer = nullptr;
    int pitch = 0;
    ASSERT_TRUE(conv.GetTextureBuffer(0, buffer, pitch));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = static_cast<uint8_t*>(buffer) + y * pitch + x * 4;
            p[0] = 0, p[1] = static_cast<uint8_t>(10 * y), p[2] = static_cast<uint8_t>(10 * x), p[3] = 255;
        }
    conv.Unlock();
    struct Case { float x, y, r, g; };
    // Positions are clamped first and then blended. For (2.25, 1.75), red is 20 + 0.25 * 10 = 22.5
    // and green is 10 + 0.75 * 10 = 17.5.
    const Case cases[] = {
        {-5.0f, 3.5f, 0, 30},   // column 0 of row 3, no fraction left
        {1.5f, 0.0f, 15, 0},    // half-way between two columns
        {9.0f, 9.0f, 30, 30},   // clamped to the last texel
        {2.25f, 1.75f, 22.5f, 17.5f},
    };
    for (const Case& c : cases) {
        const zVECTOR4 v = conv.GetRGBAAtTexel(c.x, c.y);
        EXPECT_FLOAT_EQ(v.x, c.r) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(v.y, c.g) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(v.w, 255.0f);
    }
    // The converter keeps the average colour of what was written.
    const zRGBA avg = conv.GetTextureInfo().averageColor;
    // Columns and rows both run through 0, 10, 20 and 30, whose mean is 15.
    EXPECT_EQ(avg.r, 15);
    EXPECT_EQ(avg.g, 15);
    EXPECT_EQ(avg.alpha, 255);
}

TEST_F(TextureModelTest, CopyExchangeCarriesPaletteAndLevels) {
    zCTexConGeneric source, destination;
    const zTTexInfo info = textest::Info(zTEXFMT_PAL8, 8, 4, 3);
    textest::FillConverter(source, info);
    ASSERT_TRUE(CopyTextureExchange(&source, &destination));
    // Comparing the saved bytes covers the description, the palette and all three levels at once.
    EXPECT_EQ(textest::SaveTex(source), textest::SaveTex(destination));
    EXPECT_TRUE(destination.GetTextureInfo().mipCount == 3);

    // A level the destination cannot hand out fails the copy.
    zCTexConGeneric dxt, target;
    textest::FillConverter(dxt, textest::Info(zTEXFMT_DXT1, 8, 8, 2));  // level 1 is 4 x 4
    EXPECT_TRUE(CopyTextureExchange(&dxt, &target));
    zCTexConGeneric small, target2;
    textest::FillConverter(small, textest::Info(zTEXFMT_DXT1, 8, 8, 3));  // level 2 is 2 x 2
    // One level smaller than a block fails the whole copy; it is not quietly left out.
    EXPECT_FALSE(CopyTextureExchange(&small, &target2));
}

TEST_F(TextureModelTest, ConverterGrowsForALargerRecord) {
    zCTexConGeneric conv;
    // The first image needs only 8 bytes and the second 64 * 64 * 4 = 16384 for its top level
    // alone, so the same converter has to replace its buffer.
    textest::FillConverter(conv, textest::Info(zTEXFMT_RGB565, 2, 2, 1));
    textest::FillConverter(conv, textest::Info(zTEXFMT_BGRA8888, 64, 64, 7));
    void* buffer = nullptr;
    int pitch = 0;
    conv.Lock(zTEX_LOCK_READ);
    ASSERT_TRUE(conv.GetTextureBuffer(0, buffer, pitch));
    EXPECT_EQ(pitch, 256);
    std::memset(buffer, 0, 64 * 256);  // the whole level is ours to write
    conv.Unlock();
}
