// The blocks our encoder writes, drawn by OpenGL (Mesa's software
// rasteriser) texel for texel and read back, against our own decoder.
#include "engine/render/tests/zTexImages.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvDXT.h"
#include "engine/render/zTexConvert.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace plat::gfx;

namespace {

// Owns a real window and a real renderer for each test, because the comparison needs pixels that
// went through the whole draw path. gtest calls TearDown even when an ASSERT in SetUp fails, and
// resetting an empty renderer pointer then does nothing.
class BlocksOnGLTest : public testing::Test {
protected:
    void SetUp() override {
        // Both variables must be in place before the window is made, since SDL picks its video
        // driver when video starts and Mesa reads its thread count when the context is made. The
        // last argument 0 keeps a value already set in the environment, so a developer can still
        // watch the test on a visible driver.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "block test";
        // The client area must be at least as large as the largest test image, 64 x 64, because
        // Draw puts one texel on one pixel.
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
    }
    void TearDown() override {
        // The renderer draws into the window, so it has to go first.
        renderer.reset();
        plat::DestroyMainWindow();
    }

    // Draws one level as a w x h texture at the top left, one texel per
    // pixel, and returns the drawn pixels (bytes blue, green, red, x).
    std::vector<uint8_t> Draw(TextureFormat format, const uint8_t* blocks, int w, int h) {
        Device& d = renderer->GetDevice();
        const TextureId tex = d.CreateTexture(format, w, h, 1);
        // Draw returns a vector, and gtest's ASSERT macros only compile in functions returning
        // void, so failures in here are recorded with EXPECT.
        EXPECT_NE(tex, 0u);
        void* bits = nullptr;
        int pitch = 0;
        EXPECT_EQ(d.LockTextureLevel(tex, 0, bits, pitch), 0);
        // A DXT1 block of 4 x 4 texels takes 8 bytes and a DXT3 block 16. A 64 x 64 level has 16 x
        // 16 blocks, which makes 2048 bytes as DXT1 and 4096 as DXT3. The blocks are copied in one
        // run, so the pitch is not needed.
        const size_t bytes = static_cast<size_t>(zDXTBlockBytes(w, h, format == TEX_DXT3 ? zDXT_ALPHA_EXPLICIT
                                                                                         : zDXT_ALPHA_NONE));
        std::memcpy(bits, blocks, bytes);
        d.UnlockTextureLevel(tex, 0);
        d.SetClearColor(0xFF000000u);
        d.Clear(CLEAR_TARGET | CLEAR_ZBUFFER);
        // From here on every state that could alter a texel's colour is switched off: depth,
        // culling, lighting, blending, alpha test and fog. With blending and alpha test off,
        // texels with alpha 0 still write their colour, which the DXT3 comparison relies on.
        d.SetRenderState(RS_ZENABLE, ZB_FALSE);
        d.SetRenderState(RS_ZWRITEENABLE, 0);
        d.SetRenderState(RS_CULLMODE, CULL_NONE);
        d.SetRenderState(RS_LIGHTING, 0);
        d.SetRenderState(RS_ALPHABLENDENABLE, 0);
        d.SetRenderState(RS_ALPHATESTENABLE, 0);
        d.SetRenderState(RS_FOGENABLE, 0);
        d.SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
        d.SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
        d.SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
        d.SetTextureStageState(0, TSS_ALPHAARG1, TA_TEXTURE);
        // Point sampling without mip levels makes each pixel the value of exactly one texel; a
        // linear filter would mix neighbours and hide decoding differences.
        d.SetTextureStageState(0, TSS_MAGFILTER, TFG_POINT);
        d.SetTextureStageState(0, TSS_MINFILTER, TFN_POINT);
        d.SetTextureStageState(0, TSS_MIPFILTER, TFP_NONE);
        d.SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_CLAMP);
        d.SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_CLAMP);
        d.SetTextureStageState(1, TSS_COLOROP, TOP_DISABLE);
        d.SetTexture(0, tex);
        // In Direct3D's screen space pixel centres lie on whole coordinates, so the quad starts
        // half a pixel early. With w = 64 it runs from -0.5 to 63.5, and pixel 0 samples u = 0.5 /
        // 64, the middle of texel 0. Without the shift the samples would fall on texel borders.
        const float x0 = -0.5f, y0 = -0.5f, x1 = w - 0.5f, y1 = h - 0.5f;
        // Each vertex is x, y, z, reciprocal w, u, v, in the order VF_XYZRHW with one texture
        // coordinate set expects.
        const float quad[4][6] = {
            {x0, y0, 0.5f, 1.0f, 0.0f, 0.0f},
            {x1, y0, 0.5f, 1.0f, 1.0f, 0.0f},
            {x1, y1, 0.5f, 1.0f, 1.0f, 1.0f},
            {x0, y1, 0.5f, 1.0f, 0.0f, 1.0f},
        };
        d.BeginScene();
        EXPECT_EQ(d.DrawPrimitive(PRIM_TRIANGLEFAN, VF_XYZRHW | VF_TEX(1), quad, 4, nullptr, 0), 0);
        d.EndScene();
        d.SetTexture(0, 0);
        LockedSurface s;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        EXPECT_EQ(d.LockBackBuffer(true, s), 0);
        // Rows are copied one at a time because the back buffer is wider than the texture, so its
        // pitch is larger than w * 4.
        for (int y = 0; y < h; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * w * 4], static_cast<uint8_t*>(s.bits) + y * s.pitch,
                        static_cast<size_t>(w) * 4);
        d.UnlockBackBuffer();
        d.ReleaseTexture(tex);
        return out;
    }

    std::unique_ptr<zCRnd_D3D> renderer;
};

}  // namespace

// For each image and both block formats, the converter builds a chain, and each level's blocks go
// to DecodeDXTBlocks and to Draw. Both results are four bytes per texel, blue first, so they can
// be compared at the same index.
TEST_F(BlocksOnGLTest, EveryEncodedChainDrawsAsOurDecoderReadsIt) {
    struct Case {
        const char* name;
        teximg::Image image;
    };
    const Case cases[] = {
        {"gradient", teximg::Gradient(64, 64)},
        {"noise", teximg::Noise(32, 32, 12)},
        {"checker", teximg::Checker(32, 16, 3)},
        {"alpha holes", teximg::AlphaHoles(32, 32)},
        {"flat", teximg::Flat(16, 16, 255, 255, 255)},
    };
    for (const Case& c : cases)
        for (int format : {zTEXFMT_DXT1, zTEXFMT_DXT3}) {
            zCTexConGeneric conv;
            conv.Lock(zTEX_LOCK_WRITE);
            // The source is handed over as a single 32-bit level; ConvertTextureFormat makes the
            // smaller levels itself. The write lock spans both the description and the copy, and
            // is released before the conversion.
            conv.SetTextureInfo(textest::Info(zTEXFMT_BGRA8888, c.image.width, c.image.height, 1));
            void* buffer = nullptr;
            int pitch = 0;
            ASSERT_TRUE(conv.GetTextureBuffer(0, buffer, pitch));
            std::memcpy(buffer, c.image.bgra.data(), c.image.bgra.size());
            conv.Unlock();
            // Counts the levels whose sides are both at least 4, so each one holds whole blocks.
            // 64 x 64 gives 5 levels down to 4 x 4, while 32 x 16 gives 3, because the next would
            // be 4 x 2.
            int levels = 1;
            while ((c.image.width >> levels) >= 4 && (c.image.height >> levels) >= 4) ++levels;
            ASSERT_TRUE(conv.ConvertTextureFormat(textest::Info(format, c.image.width, c.image.height, levels)));
            for (int level = 0; level < levels; ++level) {
                const int w = c.image.width >> level, h = c.image.height >> level;
                std::vector<uint8_t> blocks(static_cast<size_t>(zTexPixelBytes(format, w, h)));
                conv.Lock(zTEX_LOCK_READ);
                ASSERT_TRUE(conv.CopyTextureDataTo(level, blocks.data(), static_cast<int>(zTexRowBytes(format, w))));
                conv.Unlock();
                zTDXTBlocks desc;
                desc.width = w;
                desc.height = h;
                desc.alphaKind = format == zTEXFMT_DXT3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE;
                desc.data = blocks.data();
                std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 4);
                zTDXTImage image;
                DecodeDXTBlocks(desc, image, ours.data());
                const std::vector<uint8_t> gl = Draw(format == zTEXFMT_DXT3 ? TEX_DXT3 : TEX_DXT1, blocks.data(), w, h);
                int compared = 0;
                for (size_t i = 0; i < ours.size(); i += 4) {
                    // A transparent DXT1 texel carries no colour of its own, so its colour is not
                    // compared. DXT3 stores alpha apart from colour, and there the colour must
                    // agree even where alpha is 0.
                    if (format == zTEXFMT_DXT1 && ours[i + 3] == 0) continue;  // transparent texel
                    ++compared;
                    // Only blue, green and red are compared, as the fourth byte of the back buffer
                    // is not alpha. One step of difference is allowed because decoders may round
                    // the in-between colours of a block differently.
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_NEAR(gl[i + static_cast<size_t>(ch)], ours[i + static_cast<size_t>(ch)], 1)
                            << c.name << " format " << format << " level " << level << " texel " << i / 4;
                }
                // Guards against a level that passes only because all its texels were skipped.
                EXPECT_GT(compared, 0) << c.name;
            }
        }
}
