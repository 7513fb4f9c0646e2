// The OpenGL device on Mesa's software rasteriser: pictures checked at
// sample points.
#include "platform/error/error.h"
#include "platform/gfx/gfx.h"

#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace plat::gfx;

namespace {

// Draws small pictures through the OpenGL device and compares the pixels read back with computed
// values. The fixture opens a 64 x 48 window, creates a context on it and starts each test from a
// black target with culling, depth testing and lighting off. Tests then set the states they need,
// draw with Quad or their own vertices, and fetch the result with Read, or with GetPresentedCopy
// where the presented picture matters. One test runs without the fixture, on a device that has no
// window.
struct TLVertex {
    // Passed to the device as raw bytes, so the order has to agree with kTLLayout: position with
    // rhw, diffuse colour, then one texture coordinate pair, 28 bytes in all.
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
constexpr uint32_t kTLLayout = VF_XYZRHW | VF_DIFFUSE | VF_TEX(1);

// Render states take a uint32_t, so float settings travel as their bit pattern: 100.0f becomes
// 0x42C80000.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class GLDeviceTest : public testing::Test {
protected:
    // Both divide by 8, so sample points such as W * 7 / 8 and H / 8 are whole pixels.
    static constexpr int W = 64, H = 48;

    void SetUp() override {
        // The final 0 keeps a value already in the environment. Both variables are set before the
        // window and context exist because SDL and Mesa read them while starting up.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "gfx test";
        params.clientWidth = W;
        params.clientHeight = H;
        // A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs, possibly
        // with a null device.
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        device = CreateOpenGLDevice();
        ContextParams cp;
        cp.width = W;
        cp.height = H;
        ASSERT_EQ(device->CreateContext(cp), OK) << device->ErrorText(ERR_NO_CONTEXT);
        // Quads are drawn in both windings and over one another, so neither culling nor the depth
        // test may drop them; with lighting off the vertex colour is used directly.
        device->SetRenderState(RS_CULLMODE, CULL_NONE);
        device->SetRenderState(RS_ZENABLE, ZB_FALSE);
        device->SetRenderState(RS_LIGHTING, 0);
        Clear(0xFF000000);
    }
    // The device goes before the window it was created on. The options are set globally rather
    // than per device, so without the reset keepPresentedCopy would carry over into later tests.
    void TearDown() override {
        device.reset();
        plat::DestroyMainWindow();
        SetOpenGLOptions(OpenGLOptions());
    }

    void Clear(uint32_t argb) {
        device->SetClearColor(argb);
        // The far end of the depth range, so that geometry at 0.5 passes a less-or-equal test
        // after each clear.
        device->SetClearDepth(1.0f);
        device->Clear(CLEAR_TARGET | CLEAR_ZBUFFER);
    }

    // Returns W * H pixels as 0xAARRGGBB without padding, so pixel (x, y) is at y * W + x.
    std::vector<uint32_t> Read() {
        LockedSurface s;
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        EXPECT_EQ(device->LockBackBuffer(true, s), OK);
        std::vector<uint32_t> out(static_cast<size_t>(W) * H);
        // Goes row by row because the pitch may be larger than W * 4.
        for (int y = 0; y < H; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * W], static_cast<uint8_t*>(s.bits) + y * s.pitch, W * 4);
        // The lock has to be given back here, or the next one would report ERR_SURFACE_BUSY.
        device->UnlockBackBuffer();
        return out;
    }

    // Corners are in pixels and go around the rectangle, as the fan needs: it forms triangles
    // 0-1-2 and 0-2-3. `rhw` is the reciprocal of the eye depth.
    void Quad(float x0, float y0, float x1, float y1, uint32_t color, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1, float z = 0.5f, float rhw = 1.0f) {
        const TLVertex v[4] = {{x0, y0, z, rhw, color, u0, v0},
                               {x1, y0, z, rhw, color, u1, v0},
                               {x1, y1, z, rhw, color, u1, v1},
                               {x0, y1, z, rhw, color, u0, v1}};
        // A failure here returns from Quad only; the calling test carries on.
        ASSERT_EQ(device->DrawPrimitive(PRIM_TRIANGLEFAN, kTLLayout, v, 4, nullptr, 0), OK);
    }

    // With no texture bound, the stage passes on its second argument, which in these tests is the
    // vertex colour or the lit colour.
    void Untextured() {
        device->SetTexture(0, 0);
        device->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG2);
        device->SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG2);
    }

    std::unique_ptr<Device> device;
};

}  // namespace

TEST_F(GLDeviceTest, ClearFillsTheBackBuffer) {
    // The three colour channels differ, so a swapped pair would show.
    Clear(0xFF0A141E);
    const std::vector<uint32_t> px = Read();
    for (uint32_t p : px) ASSERT_EQ(p, 0xFF0A141Eu);
}

TEST_F(GLDeviceTest, PreTransformedQuadCoversItsPixelsExactly) {
    Untextured();
    // Both windings: clockwise and counter-clockwise corners.
    for (const bool reversed : {false, true}) {
        Clear(0xFF000000);
        // Exchanging the two x values mirrors the corner order and so flips the winding, while the
        // covered area stays the same.
        if (reversed) Quad(20, 10, 10, 20, 0xFFFFFFFF);
        else Quad(10, 10, 20, 20, 0xFFFFFFFF);
        const std::vector<uint32_t> px = Read();
        // Checks the whole target, so a stray pixel fails as well as a missing one. The right and
        // bottom edges are exclusive: 10 to 20 covers pixels 10 to 19.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
                ASSERT_EQ(px[static_cast<size_t>(y) * W + x], inside ? 0xFFFFFFFFu : 0xFF000000u)
                    << x << "," << y << (reversed ? " reversed" : "");
            }
    }
}

TEST_F(GLDeviceTest, PointSampledTexelsLandOnTheirPixels) {
    // 4 x 4 texels, each its own colour; drawn 1:1 with texel centres on pixel centres.
    const TextureId tex = device->CreateTexture(TEX_ARGB8888, 4, 4, 1);
    ASSERT_NE(tex, 0u);
    void* bits = nullptr;
    int pitch = 0;
    ASSERT_EQ(device->LockTextureLevel(tex, 0, bits, pitch), OK);
    // Rows are stepped in bytes by the pitch. Red encodes the column and green the row: texel (2,
    // 1) is 0xFF783C07.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch)[x] =
                0xFF000000u | (static_cast<uint32_t>(x * 60) << 16) | (static_cast<uint32_t>(y * 60) << 8) | 7;
    device->UnlockTextureLevel(tex, 0);
    device->SetTexture(0, tex);
    device->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    // The comparison below is exact, so blending between neighbouring texels would fail it.
    device->SetTextureStageState(0, TSS_MAGFILTER, TFG_POINT);
    device->SetTextureStageState(0, TSS_MINFILTER, TFN_POINT);
    // Scaled by 4: texel (i, j) covers pixels 4i..4i+3.
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
    const std::vector<uint32_t> px = Read();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Pixel centres lie on whole coordinates and the quad starts at -0.5, so pixel 5
            // samples u = 5.5 / 16, which is 1.375 texels in: texel 1, the same as 5 / 4.
            const uint32_t expected =
                0xFF000000u | (static_cast<uint32_t>((x / 4) * 60) << 16) | (static_cast<uint32_t>((y / 4) * 60) << 8) | 7;
            ASSERT_EQ(px[static_cast<size_t>(y) * W + x], expected) << x << "," << y;
        }
    device->ReleaseTexture(tex);
}

TEST_F(GLDeviceTest, LinearFogMixesByEyeDepth) {
    Untextured();
    device->SetRenderState(RS_FOGENABLE, 1);
    device->SetRenderState(RS_FOGTABLEMODE, FOG_LINEAR);
    device->SetRenderState(RS_FOGCOLOR, 0x00FF0000);
    device->SetRenderState(RS_FOGSTART, Bits(100.0f));
    device->SetRenderState(RS_FOGEND, Bits(300.0f));
    struct Case { float depth; int red, blue; };
    // The fog share is (depth - 100) / 200, clamped to 0..1. Depth 200 gives one half, thus 128 of
    // red fog and 128 of the blue quad; 50 is before the start and 400 past the end.
    const Case cases[] = {{50.0f, 0, 255}, {200.0f, 128, 128}, {400.0f, 255, 0}};
    for (const Case& c : cases) {
        Clear(0xFF000000);
        // z stays at 0.5 and only rhw changes, so the expected colours come out only if fog
        // follows the depth from rhw.
        Quad(0, 0, 8, 8, 0xFF0000FF, 0, 0, 1, 1, 0.5f, 1.0f / c.depth);
        const uint32_t p = Read()[4 * W + 4];
        EXPECT_NEAR(static_cast<int>((p >> 16) & 255), c.red, 2) << c.depth;
        EXPECT_NEAR(static_cast<int>(p & 255), c.blue, 2) << c.depth;
    }
}

TEST_F(GLDeviceTest, GammaRampChangesThePresentedPictureOnly) {
    OpenGLOptions options;
    options.keepPresentedCopy = true;
    // Set after the context was created; the Present below is expected to honour it.
    SetOpenGLOptions(options);
    Clear(0xFF804020);
    GammaRamp inverted;
    // Multiplying by 257 spreads 0..255 over 0..65535, so entry 0 is 65535 and entry 255 is 0.
    for (int i = 0; i < 256; ++i) inverted[0][i] = inverted[1][i] = inverted[2][i] = static_cast<uint16_t>((255 - i) * 257);
    ASSERT_EQ(device->SetGammaRamp(inverted), OK);
    ASSERT_EQ(device->Present(), OK);
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(GetPresentedCopy(*device, shown, w, h));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    // Each channel c becomes 255 - c: 0x80 to 0x7F, 0x40 to 0xBF, 0x20 to 0xDF. The top byte is
    // masked off and not checked.
    EXPECT_EQ(shown[5 * W + 5] & 0xFFFFFF, 0x7FBFDFu);
    EXPECT_EQ(Read()[5 * W + 5], 0xFF804020u);  // the back buffer stays as drawn
}

TEST_F(GLDeviceTest, WriteLockIsCopiedBackAtUnlock) {
    LockedSurface s;
    ASSERT_EQ(device->LockBackBuffer(false, s), OK);
    EXPECT_EQ(device->LockBackBuffer(false, s), ERR_SURFACE_BUSY);
    // Still writes through the first lock, so the refused second call must have left `s`
    // unchanged. The target is pixel (2, 3).
    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s.bits) + 3 * s.pitch)[2] = 0xFF112233;
    ASSERT_EQ(device->UnlockBackBuffer(), OK);
    EXPECT_EQ(Read()[3 * W + 2], 0xFF112233u);
}

TEST_F(GLDeviceTest, BadDrawsAreRefused) {
    const TLVertex v[3] = {};
    // Index 7 points past the three vertices supplied.
    const uint16_t outOfRange[3] = {0, 1, 7};
    EXPECT_EQ(device->DrawPrimitive(PRIM_TRIANGLELIST, kTLLayout, v, 3, outOfRange, 3), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device->DrawPrimitive(99, kTLLayout, v, 3, nullptr, 0), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device->DrawPrimitive(PRIM_TRIANGLELIST, kTLLayout, nullptr, 3, nullptr, 0), ERR_INVALID_ARGUMENT);
    // A zero width is refused, and creation reports failure as id 0.
    EXPECT_EQ(device->CreateTexture(TEX_ARGB8888, 0, 4, 1), 0u);
}

TEST(GLDeviceWithoutWindowTest, DrawsOnASurfacelessContext) {
    setenv("LP_NUM_THREADS", "1", 0);
    // Closes a window that may be left from elsewhere in the process, so the device has none to
    // attach to.
    plat::DestroyMainWindow();
    std::unique_ptr<Device> device = CreateOpenGLDevice();
    ContextParams cp;
    cp.width = 8;
    cp.height = 8;
    ASSERT_EQ(device->CreateContext(cp), OK) << device->ErrorText(ERR_NO_CONTEXT);
    device->SetClearColor(0xFF336699);
    device->Clear(CLEAR_TARGET);
    EXPECT_EQ(device->Present(), OK);
    LockedSurface s;
    ASSERT_EQ(device->LockBackBuffer(true, s), OK);
    // The last pixel of the 8 x 8 target; this indexing relies on a pitch of exactly 32 bytes.
    EXPECT_EQ(static_cast<uint32_t*>(s.bits)[7 * 8 + 7], 0xFF336699u);
    device->UnlockBackBuffer();
}

TEST_F(GLDeviceTest, TransformedVerticesFollowTheMatricesAndTheViewport) {
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
    };
    // Row-vector matrices: world moves x by +1, view and projection stay
    // identity; the viewport is the top-right quarter of the target.
    Matrix world{};
    world[0] = world[5] = world[10] = world[15] = 1.0f;
    // Element 12 begins the fourth row, which holds the translation when vectors are rows.
    world[12] = 1.0f;
    device->SetTransform(TS_WORLD, world);
    Viewport vp;
    // Covers x from 32 to 64 and y from 0 to 24, measured from the top left.
    vp.x = W / 2, vp.y = 0, vp.width = W / 2, vp.height = H / 2;
    ASSERT_EQ(device->SetViewport(vp), OK);
    device->SetRenderState(RS_ZENABLE, ZB_TRUE);
    device->SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
    device->SetRenderState(RS_LIGHTING, 1);
    // Black ambient light, so the colour measured below comes from light 0 alone.
    device->SetRenderState(RS_AMBIENT, 0xFF000000);
    Light light;
    light.type = LIGHT_DIRECTIONAL;
    light.direction[2] = 1.0f;  // shining along +z, onto faces whose normal is -z
    device->SetLight(0, light);
    device->LightEnable(0, true);
    Material material;
    material.diffuse[0] = 1.0f, material.diffuse[1] = 0.5f, material.diffuse[2] = 0.0f;
    device->SetMaterial(material);
    Untextured();
    // x from -1 to 0 before the world move: the right half of the viewport;
    // y from 0 to 1: its upper half.
    const auto quad = [&](float z) {
        const Vertex v[4] = {{-1, 0, z, 0, 0, -1}, {0, 0, z, 0, 0, -1}, {0, 1, z, 0, 0, -1}, {-1, 1, z, 0, 0, -1}};
        ASSERT_EQ(device->DrawPrimitive(PRIM_TRIANGLEFAN, VF_XYZ | VF_NORMAL, v, 4, nullptr, 0), OK);
    };
    // After the world move x runs from 0 to 1, which lands on pixels 48 to 63 and rows 0 to 11.
    quad(0.5f);
    material.diffuse[0] = 0.0f, material.diffuse[2] = 1.0f;
    device->SetMaterial(material);
    quad(0.7f);  // farther: hidden by the depth test
    const std::vector<uint32_t> px = Read();
    // Pixel (56, 6), inside the first quad. Red near 255 and blue near 0 show that the blue second
    // quad did not overwrite it.
    const uint32_t lit = px[static_cast<size_t>(H / 8) * W + W * 7 / 8];
    EXPECT_NEAR(static_cast<int>((lit >> 16) & 255), 255, 2);
    EXPECT_NEAR(static_cast<int>((lit >> 8) & 255), 128, 2);
    EXPECT_NEAR(static_cast<int>(lit & 255), 0, 2);
    // Four places that must stay black: (40, 6) would be covered if the world matrix were ignored,
    // (56, 18) is the lower half of the viewport, and (16, 6) and (56, 36) lie outside it.
    for (const auto& [x, y] : {std::pair{W * 5 / 8, H / 8}, std::pair{W * 7 / 8, H * 3 / 8}, std::pair{W / 4, H / 8},
                               std::pair{W * 7 / 8, H * 3 / 4}})
        EXPECT_EQ(px[static_cast<size_t>(y) * W + x], 0xFF000000u) << x << "," << y;
}

TEST_F(GLDeviceTest, PointLightsFallOffWithDistance) {
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
    };
    device->SetRenderState(RS_LIGHTING, 1);
    device->SetRenderState(RS_AMBIENT, 0xFF000000);
    Material material;
    device->SetMaterial(material);
    Untextured();
    // The renderer's point lights: attenuation 1 / (0.009 d), reaching far.
    const auto litAt = [&](float distance) {
        Clear(0xFF000000);
        Light light;
        light.type = LIGHT_POINT;
        // Places the light straight in front of the quad's middle, on the side its normals face,
        // so the sample at the centre is lit head-on and distance is what changes the result.
        light.position[2] = 0.5f - distance;
        // Beyond both tested distances, so the range does not cut the light off.
        light.range = 100000.0f;
        light.attenuation[0] = 0, light.attenuation[1] = 0.009f, light.attenuation[2] = 0;
        device->SetLight(0, light);
        device->LightEnable(0, true);
        const Vertex v[4] = {
            {-1, -1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, 1, 0.5f, 0, 0, -1}};
        EXPECT_EQ(device->DrawPrimitive(PRIM_TRIANGLEFAN, VF_XYZ | VF_NORMAL, v, 4, nullptr, 0), OK);
        return static_cast<int>((Read()[static_cast<size_t>(H / 2) * W + W / 2] >> 16) & 255);
    };
    const int near = litAt(100.0f), far = litAt(1000.0f);
    // 1 / (0.009 * 100) is 1.11, which exceeds full brightness.
    EXPECT_NEAR(near, 255, 2);  // 1.1, clamped
    // 1 / (0.009 * 1000) is 0.111, and 0.111 * 255 is about 28.
    EXPECT_NEAR(far, 28, 3);  // a tenth of it
}

TEST_F(GLDeviceTest, TextureMatrixMovesTheCoordinates) {
    // A 4 x 1 texture of four colours, drawn 1:1; the stage's matrix adds a
    // quarter to u (third row: two coordinates are taken as (u, v, 1, 0)).
    const uint32_t colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const TextureId tex = device->CreateTexture(TEX_ARGB8888, 4, 1, 1);
    void* bits = nullptr;
    int pitch = 0;
    ASSERT_EQ(device->LockTextureLevel(tex, 0, bits, pitch), OK);
    // One copy is enough because the texture has a single row.
    std::memcpy(bits, colors, sizeof colors);
    device->UnlockTextureLevel(tex, 0);
    device->SetTexture(0, tex);
    device->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    Matrix shift{};
    shift[0] = shift[5] = shift[10] = shift[15] = 1.0f;
    // Element 8 is the third row's first column, so the constant 1 in (u, v, 1, 0) adds 0.25 to u.
    shift[8] = 0.25f;
    device->SetTransform(TS_TEXTURE0, shift);
    struct Case { uint32_t flags; int firstColor; };
    // The matrix stays set for both cases; the flags alone decide whether it applies.
    for (const Case c : {Case{TTFF_DISABLE, 0}, Case{TTFF_COUNT2, 1}}) {
        device->SetTextureStageState(0, TSS_TEXTURETRANSFORMFLAGS, c.flags);
        Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFFFFF);
        const std::vector<uint32_t> px = Read();
        // With the shift, pixel 0 samples u = 0.125 + 0.25 = 0.375, texel 1. Pixel 3 reaches 1.125
        // and wraps to texel 0, hence the modulo.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px[static_cast<size_t>(x)], colors[(x + c.firstColor) % 4]) << x;
    }
    device->ReleaseTexture(tex);
}

TEST_F(GLDeviceTest, BlitShowsARectangleOfTheImage) {
    OpenGLOptions options;
    options.keepPresentedCopy = true;
    SetOpenGLOptions(options);
    Untextured();
    Quad(0, 0, W / 2, H, 0xFF00FF00);  // left half green, right half black
    // The top-left quarter, which lies entirely in the green half; the blit stretches it over the
    // full target.
    const int source[4] = {0, 0, W / 2, H / 2};
    const int target[4] = {0, 0, W, H};
    ASSERT_EQ(device->Blit(source, target), OK);
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    ASSERT_TRUE(GetPresentedCopy(*device, shown, w, h));
    // Pixel (W - 2, H - 2) is in the half that was black before the stretch.
    EXPECT_EQ(shown[static_cast<size_t>(H - 2) * w + W - 2] & 0xFFFFFF, 0x00FF00u);  // all green now
    // One pixel wider than the image, so the source rectangle must be refused.
    const int bad[4] = {0, 0, W + 1, H};
    EXPECT_EQ(device->Blit(bad, target), ERR_INVALID_ARGUMENT);
}

TEST_F(GLDeviceTest, BlockCompressedTexturesDecode) {
    // One DXT1 block: colour 0 pure red (5-6-5), every index 0.
    const TextureId tex = device->CreateTexture(TEX_DXT1, 4, 4, 1);
    void* bits = nullptr;
    int pitch = 0;
    ASSERT_EQ(device->LockTextureLevel(tex, 0, bits, pitch), OK);
    // For block formats the pitch counts a row of blocks: one 4 x 4 DXT1 block takes 8 bytes.
    EXPECT_EQ(pitch, 8);
    // Colour 0 is stored low byte first, so 00 F8 reads as 0xF800, all five red bits set.
    const uint8_t block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    std::memcpy(bits, block, 8);
    device->UnlockTextureLevel(tex, 0);
    device->SetTexture(0, tex);
    device->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    Quad(0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_EQ(Read()[static_cast<size_t>(2) * W + 2], 0xFFFF0000u);
    device->ReleaseTexture(tex);
}

TEST_F(GLDeviceTest, LevelsFilledOnAnotherThreadReachTheScreen) {
    const TextureId tex = device->CreateTexture(TEX_RGB565, 2, 2, 1);
    // An OpenGL context is current on one thread at a time, so locking and filling have to work on
    // a thread that does not hold it.
    std::thread loader([&] {
        void* bits = nullptr;
        int pitch = 0;
        ASSERT_EQ(device->LockTextureLevel(tex, 0, bits, pitch), OK);
        // Writing the four texels in one run relies on a pitch of 4 bytes, two 16-bit texels per
        // row.
        for (int i = 0; i < 4; ++i) static_cast<uint16_t*>(bits)[i] = 0x07E0;  // green
        device->UnlockTextureLevel(tex, 0);
    });
    // Joining before the draw makes sure the level is completely written when the texture is used.
    loader.join();
    device->SetTexture(0, tex);
    device->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    Quad(0, 0, 2, 2, 0xFFFFFFFF);
    // The format has no alpha bits, so alpha is expected to read back as 0xFF; the six green bits
    // expand to 0xFF.
    EXPECT_EQ(Read()[static_cast<size_t>(1) * W + 1], 0xFF00FF00u);
    device->ReleaseTexture(tex);
}
