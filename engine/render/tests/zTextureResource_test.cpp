// The texture resource over the device textures: names and animation
// chains, loading compiled files through the resource manager (default
// texture, tiles, depth levels), embedded streams, lightmaps, and the
// device side (block staging, surface cache, slots). The renderer runs on
// the OpenGL device without a context: device textures live in memory.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_Texture.h"
#include "engine/render/zTexConvDXT.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace disktest;

namespace {

// Pixels of level 0 of any holder, as 32-bit colours.
std::vector<uint32_t> Pixels(zCTextureExchange* t) {
    // Converting a private copy leaves the holder under test with its own format and levels, so
    // the helper can be called on the same texture repeatedly.
    zCTexConGeneric copy;
    EXPECT_TRUE(CopyTextureExchange(t, &copy));
    zTTexInfo info = copy.GetTextureInfo();
    zTTexInfo target = info;
    // The result has one level with four bytes per texel, in the order blue, green, red, alpha.
    // Read as a little-endian word, red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to
    // 7; tests that shift the returned values rely on this.
    target.format = zTEXFMT_BGRA8888;
    target.mipCount = 1;
    EXPECT_TRUE(copy.ConvertTextureFormat(target));
    std::vector<uint32_t> out(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
    copy.Lock(zTEX_LOCK_READ);
    void* bits = nullptr;
    int pitch = 0;
    copy.GetTextureBuffer(0, bits, pitch);
    // Rows are copied one at a time because the pitch may be larger than width * 4, while the
    // returned vector is packed without gaps.
    for (int y = 0; y < info.height; ++y)
        std::memcpy(out.data() + static_cast<size_t>(y) * static_cast<size_t>(info.width),
                    static_cast<uint8_t*>(bits) + static_cast<ptrdiff_t>(y) * pitch,
                    static_cast<size_t>(info.width) * 4);
    copy.Unlock();
    return out;
}

// A converter holding a w x h RGB565 image whose pixels encode x and y.
void FillGrid(zCTexConGeneric& conv, int w, int h, int format = zTEXFMT_RGB565, int mips = 1) {
    // The description is set before any buffer is asked for, since the number of levels, their
    // sizes and their pitches follow from it.
    zTTexInfo info = textest::Info(format, w, h, mips);
    conv.Lock(zTEX_LOCK_WRITE);
    conv.SetTextureInfo(info);
    for (int level = 0; level < mips; ++level) {
        void* bits = nullptr;
        int pitch = 0;
        conv.GetTextureBuffer(level, bits, pitch);
        const int lw = zTexLevelWidth(info, level), lh = zTexLevelHeight(info, level);
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
                // Red holds x, green holds y and blue holds the level, so red repeats every 32
                // columns and green every 64 rows. For x = 33, y = 2, level 1 the value is (1 <<
                // 11) | (2 << 5) | 1 = 2113. Two bytes are written per pixel, so the format passed
                // in must be a 16-bit one.
                const uint16_t v = static_cast<uint16_t>(((x & 31) << 11) | ((y & 63) << 5) | (level & 31));
                std::memcpy(static_cast<uint8_t*>(bits) + static_cast<ptrdiff_t>(y) * pitch + x * 2, &v, 2);
            }
    }
    conv.Unlock();
}

// Gives each test its own file tree, options, renderer and resource manager, and publishes them
// through the global pointers zoptions, zrenderer and zresMan that the texture code works with.
// Tests write compiled files with WriteGrid or WriteCompiled first and then load them by name.
class TextureResourceTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        // The tests inspect a texture on the line after CacheIn, so loading must not be left to
        // another thread.
        manager->SetThreading(0);
        zresMan = manager.get();
        // These settings are static and outlive a test, so each test starts from fixed values.
        // With depth mode 0 the "-C.TEX" files are read, and quality level 7 leaves the small test
        // images at the size stored in the file.
        zCTexture::ResetTextureSystem();
        zCTexture::texDepthMode = 0;
        zCTexture::texQualityLevel = 7;
        zCTexture::texSizeLimit = 16384;
        zCTexture::texAutoConvert = 0;
        zCTexture::texturesEnabled = 1;
    }
    // Each global pointer is cleared before its object is destroyed, and the manager goes before
    // the renderer. The manager is destroyed while zrenderer is still set, so a test that
    // redirects zrenderer has to put it back before it ends.
    void TearDown() override {
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        zCTexture::texDepthMode = 1;
        zCTexture::texQualityLevel = 2;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    stdfs::path Compiled(const std::string& name) const { return root / "Data" / "Tex" / "_compiled" / name; }
    void WriteCompiled(const std::string& name, zCTexConGeneric& conv) {
        // The string serves only as a byte container. Building it from iterators keeps the zero
        // bytes of the image, where a C string would stop at the first one.
        const std::vector<uint8_t> bytes = textest::SaveTex(conv);
        Touch(Compiled(name), std::string(bytes.begin(), bytes.end()));
    }
    void WriteGrid(const std::string& name, int w, int h, int format = zTEXFMT_RGB565) {
        zCTexConGeneric conv;
        FillGrid(conv, w, h, format);
        WriteCompiled(name, conv);
    }
    // A texture by name, loaded now.
    zCTexture* Load(const char* name, int tiled = 0) {
        // LoadByName alone yields the named object; CacheIn then brings in its pixels. The caller
        // owns the reference it gets back and must release it.
        zCTexture* t = zCTexture::LoadByName(name, tiled);
        if (t) t->CacheIn(-1.0f);
        return t;
    }

    // Declared before the manager so that plain member destruction, which runs in reverse, also
    // ends the manager first.
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
};

}  // namespace

TEST_F(TextureResourceTest, NamesMapToOneTextureAndAnimationNamesToChains) {
    // Case and directory are dropped from the name, so all three calls reach one object. Each call
    // adds a reference, which is why three releases follow.
    zCTexture* a = zCTexture::LoadByName("stone.tga");
    zCTexture* b = zCTexture::LoadByName("STONE.TGA");
    zCTexture* c = zCTexture::LoadByName("textures\\stone.tga");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->GetObjectName(), "STONE.TGA");
    EXPECT_EQ(a->GetRefCtr(), 3);
    EXPECT_EQ(zCTexture::LoadByName(""), nullptr);
    for (zCTexture* t : {a, b, c}) t->Release();

    // The frames must exist as files before the name is asked for, because chains are built from
    // the files found; SMOKE_A0 below has none and stays a plain texture.
    for (int i = 0; i < 4; ++i) WriteGrid("WATER_A" + std::to_string(i) + "-C.TEX", 4, 4);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) WriteGrid("WAVE_A" + std::to_string(i) + "_B" + std::to_string(j) + "-C.TEX", 4, 4);
    // This frame does exist, but the name asked for later is FIRE_A0_X. The text after the frame
    // number keeps that name from being taken for an animation.
    WriteGrid("FIRE_A0-C.TEX", 4, 4);
    WriteGrid("2A_B0-C.TEX", 4, 4);
    WriteGrid("2A_B1-C.TEX", 4, 4);

    zCTexture* water = zCTexture::LoadByName("water_a0.tga");
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->GetObjectName(), "WATER_A0.TGA");
    EXPECT_TRUE(water->HasChains());
    EXPECT_EQ(water->GetFrameCount(0), 4);
    EXPECT_EQ(water->GetFrameCount(1), 1);  // a channel without links holds the head alone
    // Frames count from 0, so 3 is the last of the four.
    water->SetActAniFrame(0, 3);
    EXPECT_EQ(water->GetAniTexture()->GetObjectName(), "WATER_A3.TGA");
    water->SetActAniFrame(0, 9);  // stops at the chain's end
    EXPECT_EQ(water->GetAniTexture()->GetObjectName(), "WATER_A3.TGA");

    zCTexture* wave = zCTexture::LoadByName("WAVE_A0_B0.TGA");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->GetFrameCount(0), 2);
    EXPECT_EQ(wave->GetFrameCount(1), 3);
    // The channels move independently: step 1 in channel 0 and step 2 in channel 1 meet at _A1_B2
    // in the 2 x 3 grid.
    wave->SetActAniFrame(0, 1);
    wave->SetActAniFrame(1, 2);
    EXPECT_EQ(wave->GetAniTexture()->GetObjectName(), "WAVE_A1_B2.TGA");

    zCTexture* fire = zCTexture::LoadByName("FIRE_A0_X.TGA");
    ASSERT_NE(fire, nullptr);
    EXPECT_FALSE(fire->HasChains());
    EXPECT_EQ(fire->GetObjectName(), "FIRE_A0_X.TGA");

    // Asking for a later frame returns the head of the chain. A name with only a _B part still
    // puts its frames in channel 0, as the count below shows.
    zCTexture* digits = zCTexture::LoadByName("2A_B1.TGA");
    ASSERT_NE(digits, nullptr);
    EXPECT_EQ(digits->GetObjectName(), "2A_B0.TGA");  // prefix 2A, frames _B0, _B1
    EXPECT_EQ(digits->GetFrameCount(0), 2);

    zCTexture* missing = zCTexture::LoadByName("SMOKE_A0.TGA");  // no frames: a plain texture
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->HasChains());
    EXPECT_EQ(missing->GetObjectName(), "SMOKE_A0.TGA");

    // Releasing a head releases its whole chain.
    zCClassDef* def = zCTexture::GetStaticClassDef();
    // WAVE has 2 x 3 = 6 frames, so the count must fall by six. The other chains are still held
    // here and appear equally in both counts.
    const int before = def->GetNumLivingObjects();
    wave->Release();
    EXPECT_EQ(def->GetNumLivingObjects(), before - 6);
    for (zCTexture* t : {water, fire, digits, missing}) t->Release();
}

TEST_F(TextureResourceTest, LoadingReadsTheCompiledFileOrShowsTheDefaultTexture) {
    WriteGrid("STONE-C.TEX", 8, 4);
    WriteGrid("DEFAULT-C.TEX", 4, 4);
    // FillGrid gives the same pixels for the same size and format, so these converters stand for
    // the contents of the two files written above.
    zCTexConGeneric stoneSource, defaultSource;
    FillGrid(stoneSource, 8, 4);
    FillGrid(defaultSource, 4, 4);

    zCTexture* stone = Load("stone.tga");
    ASSERT_TRUE(stone->IsLoaded());
    EXPECT_EQ(stone->GetTextureInfo().width, 8);
    EXPECT_EQ(Pixels(stone), Pixels(&stoneSource));
    EXPECT_GT(stone->GetDataSize(), 0);

    // A texture without a file counts as loaded and keeps the name it was asked by; only its
    // pixels come from the default texture.
    zCTexture* missing = Load("nothing_here.tga");
    ASSERT_TRUE(missing->IsLoaded());
    EXPECT_EQ(missing->GetObjectName(), "NOTHING_HERE.TGA");
    EXPECT_EQ(Pixels(missing), Pixels(&defaultSource));

    // The cached-out texture loads again on its next use.
    manager->CacheOut(stone);
    EXPECT_FALSE(stone->IsLoaded());
    EXPECT_EQ(stone->GetDeviceTexture(), 0u);
    // This one call reads the file again and creates a new device texture, with no separate
    // CacheIn by the caller.
    EXPECT_EQ(stone->TouchForDrawing(-1.0f), 1);
    EXPECT_NE(stone->GetDeviceTexture(), 0u);
    stone->Release();
    missing->Release();

    stdfs::remove(Compiled("DEFAULT-C.TEX"));
    // The catcher counts fatal errors so that the test can go on after one. Even with the default
    // file gone, Load returns an object, which still has to be released.
    testsupport::FatalCatcher fatal;
    zCTexture* lost = Load("other.tga");
    EXPECT_EQ(fatal.Count(), 1);
    EXPECT_EQ(log->Count("D: Default Texture 'DEFAULT.TGA' not found!"), 1);
    EXPECT_EQ(lost->GetDeviceTexture(), 0u);  // no pixels: drawn untextured
    lost->Release();
}

TEST_F(TextureResourceTest, DepthLevelsAndQualityPickTheFileAndTheSize) {
    zCTexture::texDepthMode = 2;  // plenty of memory: 16-bit files
    zCTexConGeneric sixteen;
    // Five levels are the full chain of a 16 x 16 image: 16, 8, 4, 2 and 1.
    FillGrid(sixteen, 16, 16, zTEXFMT_RGB565, 5);
    WriteCompiled("BARK-16.TEX", sixteen);
    zCTexture::texQualityLevel = 0;  // half size
    zCTexture* bark = Load("bark.tga");
    ASSERT_TRUE(bark->IsLoaded());
    // Half size leaves out the largest level, so the width goes from 16 to 8 and the five levels
    // become four.
    EXPECT_EQ(bark->GetTextureInfo().width, 8);
    EXPECT_EQ(bark->GetTextureInfo().mipCount, 4);
    bark->Release();

    // Only the converter's "-C" name exists: it is read, not converted again.
    WriteGrid("LEAF-C.TEX", 4, 4);
    // Depth mode 2 is still set and there is no LEAF-16.TEX, so the load has to fall back to the
    // other name.
    zCTexture* leaf = Load("leaf.tga");
    ASSERT_TRUE(leaf->IsLoaded());
    EXPECT_EQ(leaf->GetTextureInfo().format, zTEXFMT_RGB565);
    leaf->Release();
}

TEST_F(TextureResourceTest, TiledTexturesSplitIntoTilesOfTheDeviceLimit) {
    // All tile counts below follow from this limit, not from texSizeLimit, which the fixture sets
    // far higher. A different limit stops the test here.
    ASSERT_EQ(renderer->GetTextureSizeLimit(), 256);
    // 768 x 256 rounds down to 512 x 256: two tiles.
    WriteGrid("SPLASH-C.TEX", 768, 256);
    zCTexture* splash = Load("splash.tga", 1);
    ASSERT_TRUE(splash->IsLoaded());
    EXPECT_TRUE(splash->IsTiled());
    // Channel 0 runs across the columns and channel 1 down the rows: 512 / 256 = 2 and 256 / 256 =
    // 1.
    EXPECT_EQ(splash->GetFrameCount(0), 2);
    EXPECT_EQ(splash->GetFrameCount(1), 1);
    zCTexture* tile = splash->GetNextTexture(0);
    ASSERT_NE(tile, nullptr);
    // A tile is named after the image with its column and row appended, so column 1, row 0 gives
    // "10". The first tile keeps the plain name and is the texture that Load returned.
    EXPECT_EQ(tile->GetObjectName(), "SPLASH.TGA10");
    EXPECT_TRUE(tile->IsLoaded());
    EXPECT_EQ(tile->GetTextureInfo().width, 256);
    // The width is the tile's own, while refWidth keeps that of the whole image after rounding.
    EXPECT_EQ(tile->GetTextureInfo().refWidth, 512);
    // The first tile column starts at the image's column 0, the second at 256
    // (the source pixels encode x in their red bits).
    const std::vector<uint32_t> left = Pixels(splash), right = Pixels(tile);
    EXPECT_EQ(left[1] >> 16 & 0xFF, right[1] >> 16 & 0xFF);  // x & 31 repeats every 32 columns
    EXPECT_EQ(splash->GetTextureInfo().width, 256);

    // Loading again reuses the tile without linking it a second time.
    manager->CacheOut(splash);
    splash->CacheIn(-1.0f);
    EXPECT_EQ(splash->GetNextTexture(0), tile);
    // A second link would lengthen the row; the null shows that the tile still ends it after the
    // reload.
    EXPECT_EQ(tile->GetNextTexture(0), nullptr);
    splash->Release();

    // 1024 x 512: a 4 x 2 grid.
    WriteGrid("MAP-C.TEX", 1024, 512);
    zCTexture* map = Load("map.tga", 1);
    EXPECT_EQ(map->GetFrameCount(0), 4);
    EXPECT_EQ(map->GetFrameCount(1), 2);
    // Column 3 and row 1 pick the last tile of the grid, whose name therefore ends in "31".
    map->SetActAniFrame(0, 3);
    map->SetActAniFrame(1, 1);
    EXPECT_EQ(map->GetAniTexture()->GetObjectName(), "MAP.TGA31");
    map->Release();
}

TEST_F(TextureResourceTest, SettingsFollowMemoryAndDevice) {
    // Answers the device questions for a card with 8 << 20 = 8388608 bytes of texture memory that
    // knows only two formats. The limit is a public field so that the test can lower it part way
    // through.
    class SmallCard : public zCRendererStub {
    public:
        uint32_t GetTextureMemoryTotal() override { return 8u << 20; }
        int CanUseTextureFormat(zTTexPixelFormat f) override { return f == zTEXFMT_DXT1 || f == zTEXFMT_RGB565; }
        int HasHardwareTextureFormat(zTTexPixelFormat f) override { return f == zTEXFMT_DXT1; }
        int GetTextureSizeLimit() override { return limit; }
        int limit = 2048;
    } card;
    // card lives on the stack, so zrenderer must point at the fixture's renderer again before this
    // function returns.
    zrenderer = &card;
    zCTexture::InitTextureSystem();
    EXPECT_EQ(zCTexture::texQualityLevel, 6);
    EXPECT_EQ(zCTexture::texDepthMode, 0);
    EXPECT_EQ(zCTexture::texSizeLimit, 2048);
    // The new size reaches both the running setting and the stored option.
    zCTexture::ApplyMaxSizeOption(512);
    EXPECT_EQ(zCTexture::texSizeLimit, 512);
    EXPECT_EQ(zoptions->GetInt("VIDEO", "zTexMaxSize", 0), 512);
    // A setting the textures cannot live with is told, naming it, and the
    // default takes its place; the game goes on.
    for (const char* bad : {"16", "abc"}) {
        // One value is below the minimum of 32 and the other is no number. Both give way to the
        // default 16384, which the card's limit then cuts to 2048.
        SCOPED_TRACE(bad);
        testsupport::FatalCatcher fatal;
        zoptions->SetString("VIDEO", "zTexMaxSize", bad);
        zCTexture::InitTextureSystem();
        EXPECT_EQ(fatal.Count(), 0);
        EXPECT_EQ(zCTexture::texSizeLimit, 2048);
    }
    EXPECT_EQ(log->Count("[VIDEO] zTexMaxSize=16 cannot be used; the program uses 16384 instead"), 1);
    EXPECT_EQ(log->Count("zTexMaxSize=abc"), 0);  // once per run and setting
    // A negative size counts by its amount.
    zoptions->SetString("VIDEO", "zTexMaxSize", "-512");
    zCTexture::InitTextureSystem();
    EXPECT_EQ(zCTexture::texSizeLimit, 512);
    // A valid option goes back in first, so that the fatal error below can only come from the
    // card's limit.
    zoptions->SetInt("VIDEO", "zTexMaxSize", 512);
    {
        testsupport::FatalCatcher fatal;
        // Unlike a bad option, a device limit below 32 has no default to fall back on and is
        // reported as fatal.
        card.limit = 16;
        zCTexture::InitTextureSystem();
        EXPECT_EQ(fatal.Count(), 1);
        EXPECT_EQ(log->Count("C: maximum texture size is lower than 32. possible reasons: wrong gfx driver setup "
                             "(install other driver), bad os state (try to reboot), or insufficient gfx hardware "
                             "(buy better gfx card!) "),
                  1);
    }

    // The cache settings depend on physical memory, so the test pretends to have 384 MB instead of
    // using the machine's own amount. The reset follows each change of the override, so that the
    // settings are worked out anew.
    zCTexture::physicalMemoryOverride = 384ull << 20;
    zCTexture::ResetTextureSystem();
    zCTexture* t = renderer->NewTexture();
    uint32_t time = 0;
    int32_t bytes = 0;
    t->GetCacheSettings(time, bytes);
    EXPECT_EQ(time, 360000u);
    EXPECT_EQ(bytes, 44000000);
    t->Release();
    // The override is static too and would otherwise carry over into later tests.
    zCTexture::physicalMemoryOverride = 0;
    zCTexture::ResetTextureSystem();
    zrenderer = renderer.get();
}

TEST_F(TextureResourceTest, EmbeddedTexturesRoundTripAndStayLocked) {
    zCTexConGeneric source;
    FillGrid(source, 8, 8, zTEXFMT_RGB565, 2);
    zCTexture* original = renderer->NewTexture();
    ASSERT_TRUE(CopyTextureExchange(&source, original));
    zCTexStreamMemory out;
    ASSERT_TRUE(original->SaveToStream(out));
    // The size is taken before the extra byte is added. After loading, the read position must
    // equal it, which proves that the loader stops at the end of its own data and leaves the rest
    // to the next reader.
    const size_t textureBytes = out.bytes.size();
    out.bytes.push_back(0xAB);  // the file goes on after the texture

    zCTexStreamMemory in(out.bytes.data(), out.bytes.size());
    zCTexture* loaded = renderer->NewTexture();
    ASSERT_TRUE(loaded->LoadFromStream(in));
    EXPECT_EQ(in.Pos(), static_cast<int64_t>(textureBytes));
    EXPECT_EQ(loaded->GetCacheState(), zRES_STATE_IN);
    // The pixels came from the stream and there is no file name to read them from again, so the
    // texture is locked in the cache.
    EXPECT_EQ(loaded->GetCacheLocked(), 1);
    EXPECT_EQ(loaded->GetTextureInfo().mipCount, 2);
    EXPECT_EQ(Pixels(loaded), Pixels(&source));
    EXPECT_EQ(loaded->LoadData(), 1);  // no file name: nothing to load

    // Damaged streams fail with a logged error.
    const std::vector<std::vector<uint8_t>> damaged = {
        {},
        std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 40),
        [&] {
            auto b = out.bytes;
            b[8] = 99;  // unknown format
            return b;
        }(),
    };
    // The three inputs are an empty stream, one cut off after 40 bytes and one with a bad format.
    // Each must leave the texture in the cached-out state, not half loaded.
    for (const auto& bytes : damaged) {
        zCTexStreamMemory bad(bytes.data(), bytes.size());
        zCTexture* t = renderer->NewTexture();
        EXPECT_FALSE(t->LoadFromStream(bad));
        EXPECT_EQ(t->GetCacheState(), zRES_STATE_OUT);
        t->Release();
    }
    original->Release();
    loaded->Release();
}

TEST_F(TextureResourceTest, BlockDataForADeviceWithoutBlocksEndsAsSixteenBits) {
    // The conversion under test happens only when the device lacks block formats, so this is
    // checked first.
    ASSERT_EQ(renderer->HasHardwareTextureFormat(zTEXFMT_DXT1), 0);
    struct Case {
        int format;
        int result;
    };
    // DXT3 carries alpha and therefore ends in a 16-bit format with alpha bits, while DXT1 ends in
    // one without.
    for (const Case& c : {Case{zTEXFMT_DXT1, zTEXFMT_RGB565}, Case{zTEXFMT_DXT3, zTEXFMT_ARGB4444}}) {
        zCTexConGeneric source;
        // Three levels stop at 4 x 4, which is exactly one block; smaller block levels cannot be
        // copied.
        FillGrid(source, 16, 16, zTEXFMT_RGB565, 3);
        zTTexInfo target = source.GetTextureInfo();
        target.format = c.format;
        // From here on source holds blocks. Both the texture and the decoded copy start from them,
        // so the loss from compression is the same on both sides of the comparison.
        ASSERT_TRUE(source.ConvertTextureFormat(target));
        zCTexture* t = renderer->NewTexture();
        ASSERT_TRUE(CopyTextureExchange(&source, t));
        EXPECT_EQ(t->GetTextureInfo().format, c.result);
        EXPECT_TRUE(t->IsLoaded());
        // The decoded pixels are the blocks' pixels.
        zCTexConGeneric decoded;
        CopyTextureExchange(&source, &decoded);
        EXPECT_EQ(Pixels(t).size(), 256u);
        const std::vector<uint32_t> got = Pixels(t), want = Pixels(&decoded);
        int off = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The shifts visit blue, green and red and leave out alpha. The allowed difference of
            // 17 is one step of a 4-bit channel, 255 / 15, the coarsest channel among the result
            // formats.
            for (int s = 0; s < 24; s += 8)
                if (std::abs(static_cast<int>(got[i] >> s & 0xFF) - static_cast<int>(want[i] >> s & 0xFF)) > 17) ++off;
        }
        EXPECT_EQ(off, 0) << c.format;
        t->Release();
    }
    // The textures are already released here, yet the surfaces used for staging the blocks remain
    // in their pool.
    EXPECT_GT(zD3D_dxtSurfacePool::GetCount(), 0);
}

TEST_F(TextureResourceTest, ReleasedDeviceTexturesAreReusedAndSlotsAreBounded) {
    zCTexConGeneric source;
    FillGrid(source, 8, 8);
    // The cast gives access to the slot and surface key and relies on this renderer creating
    // zCTex_D3D objects.
    zCTex_D3D* a = static_cast<zCTex_D3D*>(renderer->NewTexture());
    ASSERT_TRUE(CopyTextureExchange(&source, a));
    const uint32_t surface = a->GetDeviceTexture();
    ASSERT_NE(surface, 0u);
    EXPECT_EQ(a->GetSurfaceKey()[1], 2);  // 16-bit surface class
    // Giving up the hardware data frees the slot and hands the surface to the cache. The next
    // texture of the same size and format, b, then receives that very surface.
    a->ReleaseHardwareData();
    EXPECT_EQ(a->GetDeviceTexture(), 0u);
    EXPECT_EQ(a->GetSlot(), -1);
    zCTex_D3D* b = static_cast<zCTex_D3D*>(renderer->NewTexture());
    ASSERT_TRUE(CopyTextureExchange(&source, b));
    EXPECT_EQ(b->GetDeviceTexture(), surface);
    a->Release();
    b->Release();

    // Keys outside the ranges are refused.
    const int32_t bad[5] = {1, 2, 0, 999, 3};
    // The surface number is made up, so it must not enter the cache, where a later texture could
    // be given it.
    EXPECT_EQ(zD3D_surfaceCache::Insert(12345, bad), 0);

    // The 10001st texture with a device texture takes slot 0 after all
    // others gave theirs up.
    zCTexConGeneric tiny;
    // A single pixel is enough, as only the number of textures matters here.
    FillGrid(tiny, 1, 1);
    std::vector<zCTex_D3D*> many;
    for (int i = 0; i < zD3D_textureSlots::NUM_SLOTS; ++i) {
        many.push_back(static_cast<zCTex_D3D*>(renderer->NewTexture()));
        ASSERT_TRUE(CopyTextureExchange(&tiny, many.back()));
    }
    // The lambda captures this by reference, so the same counter works before the extra texture
    // exists, when it is null, and afterwards.
    zCTex_D3D* last = nullptr;
    const auto holdingSlots = [&many, &last]() {
        int n = last && last->GetSlot() >= 0 ? 1 : 0;
        for (const zCTex_D3D* t : many) n += t->GetSlot() >= 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(holdingSlots(), zD3D_textureSlots::NUM_SLOTS);
    last = static_cast<zCTex_D3D*>(renderer->NewTexture());
    ASSERT_TRUE(CopyTextureExchange(&tiny, last));
    EXPECT_EQ(last->GetSlot(), 0);
    // A texture that loses its slot loses its device texture with it; number 5 stands for the
    // rest, and the count below covers them all.
    EXPECT_EQ(many[5]->GetSlot(), -1);
    EXPECT_EQ(many[5]->GetDeviceTexture(), 0u);
    EXPECT_EQ(holdingSlots(), 1);
    // Thousands of surfaces were given up at once, but the cache keeps no more than its ring can
    // hold.
    EXPECT_LE(zD3D_surfaceCache::GetCount(), zD3D_surfaceCache::RING_SIZE);
    for (zCTex_D3D* t : many) t->Release();
    last->Release();
}

TEST(LightMap, ProjectsPointsAndHoldsItsTexture) {
    auto* lm = new zCLightMap();
    // The arguments are the origin, the edge along v and the edge along u. The point (1, 5, 2)
    // gives v = 1 / 2 and u = 2 / 4; its height of 5 has no effect because it is perpendicular to
    // both edges.
    lm->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(2, 0, 0), zVECTOR3(0, 0, 4));
    struct Case {
        zVECTOR3 p;
        float u, v;
    };
    for (const Case& c : {Case{zVECTOR3(1, 5, 2), 0.5f, 0.5f}, Case{zVECTOR3(2, 0, 0), 0.0f, 1.0f},
                          Case{zVECTOR3(0, 0, 4), 1.0f, 0.0f}}) {
        float u = -1, v = -1;
        lm->GetUV(c.p, u, v);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
    }
    class Plain : public zCTexture {};
    zCTexture* t = new Plain();
    lm->AttachTexture(t);
    // Attaching the same texture twice must not count twice: one reference is the test's and one
    // the lightmap's. Attaching null gives the lightmap's back.
    lm->AttachTexture(t);
    EXPECT_EQ(t->GetRefCtr(), 2);
    lm->AttachTexture(nullptr);
    EXPECT_EQ(t->GetRefCtr(), 1);
    lm->AttachTexture(t);
    t->Release();
    EXPECT_EQ(t->GetRefCtr(), 1);  // the lightmap's
    // This drops the last reference to the texture as well, so t must not be used afterwards.
    lm->Release();
}

TEST_F(TextureResourceTest, MaterialsTakeTheirTextureByNameAndTheDetailTextureFromThePresets) {
    Touch(root / "Data" / "Presets" / "detailTexturePresets.txt",
          "stone01.tga detail_rock.tga 4\r\nstone01.tga other.tga 8\r\nplain.tga  \r\n");
    // The presets are static, so entries from earlier use are cleared before loading. Of the two
    // lines for stone01.tga the first one counts, as the detail name and the scale of 4 show
    // below.
    zCRenderDispatcher::ClearDetailTexturePresets();
    zCRenderDispatcher::LoadDetailTexturePresets();
    ASSERT_NE(zCRenderDispatcher::FindDetailTexturePreset("STONE01.TGA"), nullptr);
    ASSERT_NE(zCRenderDispatcher::FindDetailTexturePreset("PLAIN.TGA"), nullptr);

    auto* m = new zCMaterial();
    m->SetTextureName("textures\\stone01.tga");
    ASSERT_NE(m->GetTexture(), nullptr);
    EXPECT_EQ(m->GetTexture()->GetObjectName(), "STONE01.TGA");
    EXPECT_EQ(m->GetTexture()->GetRefCtr(), 1);  // held by the material only
    ASSERT_NE(m->GetDetailTexture(), nullptr);
    EXPECT_EQ(m->GetDetailTexture()->GetObjectName(), "DETAIL_ROCK.TGA");
    EXPECT_FLOAT_EQ(m->GetDetailTextureScale(), 4.0f);

    // A copied material shares the texture and takes a reference of its own, which its release
    // gives back.
    auto* copy = new zCMaterial(*m);
    EXPECT_EQ(copy->GetTexture(), m->GetTexture());
    EXPECT_EQ(m->GetTexture()->GetRefCtr(), 2);
    copy->Release();

    // Changing the name also drops the detail texture of the previous one, and an empty name drops
    // the texture itself.
    m->SetTextureName("plain.tga");  // a preset without detail texture
    EXPECT_EQ(m->GetTexture()->GetObjectName(), "PLAIN.TGA");
    EXPECT_EQ(m->GetDetailTexture(), nullptr);
    m->SetTextureName("");
    EXPECT_EQ(m->GetTexture(), nullptr);
    m->Release();
    zCRenderDispatcher::ClearDetailTexturePresets();
}

TEST(TextureCount, OwnersOutsideTheCountEndTexturesQuietly) {
    class Plain : public zCTexture {};
    testsupport::FatalCatcher fatal;
    { Plain member; }  // a member of its owner
    // A new texture starts with one reference, so deleting it directly leaves no other holder
    // behind and passes without an error.
    zCTexture* owned = new Plain();
    delete owned;  // an owner that counts on its own
    EXPECT_EQ(fatal.Count(), 0);
    zCTexture* held = new Plain();
    // With a second reference, the delete would leave that holder with a dangling pointer, and
    // this is reported as fatal.
    held->AddReference();  // someone else still holds it
    delete held;
    EXPECT_EQ(fatal.Count(), 1);
}
