// Cached states, fog, depth mapping, lights, polygon drawing and the
// transparent queues, checked on the device call stream of the recording
// fake and, for what must show on the screen, on llvmpipe.
#include "engine/foundation/zOption.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_VertexBuffer.h"
#include "platform/error/error.h"
#include "platform/gfx/tests/gfx_fake.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace plat::gfx;

namespace {

// Builds the line under which the recording device logs a render state call, with state and value
// in decimal. The fog colour 0x000A141E, for example, is looked up as 660510, so a change to the
// log format must be made here as well.
std::string RS(uint32_t state, uint32_t value) {
    return "SetRenderState " + std::to_string(state) + " " + std::to_string(value);
}
std::string TSS(int stage, uint32_t state, uint32_t value) {
    return "SetTextureStageState " + std::to_string(stage) + " " + std::to_string(state) + " " + std::to_string(value);
}

// Gives each test a fresh renderer on a recording device. Tests either count the logged calls,
// inspect the recorded draws or ask the renderer for its cached states, and they call Clear before
// a step whose calls they want to see alone.
class DrawOnFakeTest : public testing::Test {
protected:
    void SetUp() override { Make(); }
    void TearDown() override {
        polys.reset();
        renderer.reset();
        // This state is static and outlives the renderer; left set, a projection given by one test
        // would carry over into the next.
        zCRnd_D3D::ResetProjectionGiven();
        zoptions = nullptr;
    }
    void Make() {
        // The old polygons and renderer go first, because a test may call Make again to build a
        // renderer under other settings.
        polys.reset();
        renderer.reset();
        auto dev = std::make_unique<RecordingDevice>();
        // The raw pointer has to be taken before the device is moved into the renderer, which owns
        // it from then on. It is valid only as long as that renderer lives.
        fake = dev.get();
        renderer = std::make_unique<zCRnd_D3D>(std::move(dev));
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        renderer->StartFrame();
        // Drops the calls made by the mode switch and the frame start, so that counts begin at
        // zero for the test.
        Clear();
        polys = std::make_unique<PolyMaker>();
    }
    void Clear() {
        fake->calls.clear();
        fake->draws.clear();
    }
    int Count(const std::string& line) const { return fake->Count(line); }

    RecordingDevice* fake = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<PolyMaker> polys;
};

// A sort object that notes the order of its draws.
struct Marker : zCRndAlphaSortObject {
    std::vector<int>* order = nullptr;
    int id = 0;
    void Draw(int) override { order->push_back(id); }
};

}  // namespace

TEST_F(DrawOnFakeTest, FogIsSentOnceAndFollowsItsSwitches) {
    renderer->SetFogRGB(zRGBA(10, 20, 30, 40));
    // The colour is packed as red, green, blue: 10, 20, 30 become 0A, 14, 1E, and the alpha of 40
    // is left out.
    EXPECT_EQ(Count(RS(RS_FOGCOLOR, 0x000A141E)), 1);
    renderer->EnableFog(1);
    renderer->EnableFog(1);
    EXPECT_EQ(Count(RS(RS_FOGENABLE, 1)), 1);
    // Still one: switching fog on does not send the unchanged colour again.
    EXPECT_EQ(Count(RS(RS_FOGCOLOR, 0x000A141E)), 1);
    EXPECT_EQ(Count(RS(RS_FOGVERTEXMODE, FOG_LINEAR)), 1);  // radial by default
    EXPECT_EQ(Count(RS(RS_RANGEFOGENABLE, 1)), 1);
    EXPECT_EQ(renderer->IsRadialFogActive(), 1);

    // Changing the fog kind with fog off leaves fog on.
    renderer->EnableFog(0);
    // This call also switches fog back on, although EnableFog(0) came just before it. Fog that is
    // not radial goes through the table mode instead of the vertex mode.
    renderer->EnableRadialFog(0);
    EXPECT_EQ(renderer->IsFogEnabled(), 1);
    EXPECT_EQ(renderer->IsRadialFogActive(), 0);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGENABLE), 1u);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGTABLEMODE), FOG_LINEAR);

    // Switched off in the settings: the device never gets fog, the switch is kept.
    zCOption options;
    options.SetBool("RENDERER_D3D", "zFogDisabled", true);
    // The setting is read while the renderer is built, so the options need to be in place only
    // during Make. The pointer is cleared right after it, and the fog stays disabled all the same.
    zoptions = &options;
    Make();
    zoptions = nullptr;
    renderer->EnableFog(1);
    // The renderer's own switch and the device state differ on purpose: callers read back what
    // they asked for, while the cached device state stays 0.
    EXPECT_EQ(renderer->IsFogEnabled(), 1);
    EXPECT_EQ(Count(RS(RS_FOGENABLE, 1)), 0);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGENABLE), 0u);
}

TEST_F(DrawOnFakeTest, FrameStartSetsFarValueAndDepthMapping) {
    zCViewCamera camera;
    camera.SetFarClipDistance(300);
    // The camera is a local object, so it is made active just for the one frame start that reads
    // its clip distance.
    zCViewCamera::activeCam = &camera;
    renderer->StartFrame();
    zCViewCamera::activeCam = nullptr;
    EXPECT_FLOAT_EQ(renderer->GetFarValue(), 500.0f);
    // The scale follows from the far value: 0.512 * 500 = 256.
    EXPECT_FLOAT_EQ(renderer->GetBucketScale(), 0.512f);
    float a, b;
    renderer->GetDepthMapping(a, b);
    // With far 500 and near 0.25, a is far / (far - near) and b is -far * near / (far - near).
    // Depth is a + b / z, which gives 0 at z = 0.25 and 1 at z = 500.
    EXPECT_FLOAT_EQ(a, 500.0f / 499.75f);
    EXPECT_FLOAT_EQ(b, -(500.0f * 0.25f) / 499.75f);

    // A given projection keeps its mapping over later frames.
    zMATRIX4 m;
    m.SetToIdentity();
    // These two elements are what GetDepthMapping later returns as a and b.
    m[2][2] = 0.75f;
    m[3][2] = -3.0f;
    EXPECT_EQ(renderer->SetTransform(zRND_TRAFO_PROJECTION, &m), 1);
    renderer->StartFrame();
    renderer->GetDepthMapping(a, b);
    EXPECT_FLOAT_EQ(a, 0.75f);
    EXPECT_FLOAT_EQ(b, -3.0f);
    // An explicit update replaces even the mapping of a given projection, here with one for a far
    // value of 65535.
    renderer->UpdateDepthRange();
    renderer->GetDepthMapping(a, b);
    EXPECT_FLOAT_EQ(a, 65535.0f / (65535.0f - 0.25f));
}

TEST_F(DrawOnFakeTest, StageStatesAreMappedAndCached) {
    struct Case {
        int state;
        uint32_t value;
        std::string sent;
    } cases[] = {
        {zRND_TSS_COLOROP, zRND_TOP_MODULATE, TSS(0, TSS_COLOROP, TOP_MODULATE)},
        {zRND_TSS_COLORARG1, zRND_TA_TEXTURE, TSS(0, TSS_COLORARG1, TA_TEXTURE)},
        {zRND_TSS_ADDRESSU, TADDRESS_CLAMP, TSS(0, TSS_ADDRESSU, TADDRESS_CLAMP)},
        {zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG2, TSS(0, TSS_ALPHAOP, TOP_SELECTARG2)},
    };
    for (const Case& c : cases) {
        // The cache must hold a different value first; otherwise the request under test could
        // already be satisfied and nothing would be sent.
        renderer->SetTextureStageState(0, c.state, zRND_TOP_DISABLE + 20);  // something else first
        Clear();
        EXPECT_EQ(renderer->SetTextureStageState(0, c.state, c.value), 1);
        EXPECT_EQ(renderer->SetTextureStageState(0, c.state, c.value), 1);
        EXPECT_EQ(Count(c.sent), 1) << c.sent;
        // The second, identical request also returns 1 but is answered from the cache, so one call
        // is all the device sees.
        EXPECT_EQ(fake->calls.size(), 1u);
    }
    // A refused call leaves the cache, so the next request tries again.
    fake->failing["SetTextureStageState"] = ERR_GENERIC;
    EXPECT_EQ(renderer->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_ADD), 0);
    fake->failing.clear();
    EXPECT_EQ(renderer->SetTextureStageState(1, zRND_TSS_COLOROP, zRND_TOP_ADD), 1);
    // The log holds refused calls too: one line is the failed attempt, the other the retry. Had
    // the cache taken the refused value, the retry would have been skipped.
    EXPECT_EQ(Count(TSS(1, TSS_COLOROP, TOP_ADD)), 2);
}

TEST_F(DrawOnFakeTest, LightsViewportAndBlendFunctions) {
    zTRndLight light;
    light.type = zRND_LIGHT_DIRECTIONAL;
    light.colorR = 255;
    EXPECT_EQ(renderer->SetLight(0, &light), 1);
    EXPECT_EQ(light.directionCam.x, 1.0f);
    EXPECT_EQ(light.directionCam.y, 0.0f);
    EXPECT_EQ(Count("SetLight 0"), 1);
    EXPECT_EQ(renderer->SetLight(99, &light), 0);

    // An ambient light carries the ambient colour; switching it off clears it.
    zTRndLight ambient;
    ambient.type = zRND_LIGHT_AMBIENT;
    // Fractions are cut off and each channel keeps 8 bits: 10.7 gives 0A, 20.2 gives 14, and 300 -
    // 256 = 44 gives 2C.
    ambient.colorR = 10.7f, ambient.colorG = 20.2f, ambient.colorB = 300.0f;
    EXPECT_EQ(renderer->SetLight(1, &ambient), 1);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_AMBIENT), 0x000A142Cu);  // 300 keeps its low byte
    EXPECT_EQ(renderer->SetLight(1, nullptr), 1);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_AMBIENT), 0u);
    fake->failing["SetMaterial"] = ERR_GENERIC;
    zTRndMaterial material;
    material.diffuseR = 0.5f;
    EXPECT_EQ(renderer->SetMaterial(material), 0);
    zTRndMaterial kept;
    renderer->GetCurrentMaterial(kept);
    // The refused material with 0.5 has not replaced the current one, just as a refused stage
    // state does not enter the cache.
    EXPECT_EQ(kept.diffuseR, 1.0f);
    fake->failing.clear();

    Clear();
    // A viewport without height is turned down before any device call is made.
    EXPECT_EQ(renderer->SetViewport(0, 0, 100, 0), 0);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(renderer->SetViewport(0, 0, 100, 50), 1);

    // Blended functions leave depth writing off, while those with an alpha test keep it on. Only
    // the opaque last row turns dithering on.
    struct Row {
        int func;
        uint32_t blend, src, dest, test, dither, zwrite;
    } rows[] = {
        {zRND_ALPHA_FUNC_BLEND, 1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, 0, 0, 0},
        {zRND_ALPHA_FUNC_ADD, 1, BLEND_SRCALPHA, BLEND_ONE, 0, 0, 0},
        {zRND_ALPHA_FUNC_MUL, 1, BLEND_DESTCOLOR, BLEND_ZERO, 0, 0, 0},
        {zRND_ALPHA_FUNC_MUL2, 1, BLEND_DESTCOLOR, BLEND_SRCCOLOR, 0, 0, 0},
        {zRND_ALPHA_FUNC_TEST, 1, BLEND_ONE, BLEND_ZERO, 1, 0, 1},
        {zRND_ALPHA_FUNC_BLEND_TEST, 1, BLEND_SRCALPHA, BLEND_INVSRCALPHA, 1, 0, 1},
        {zRND_ALPHA_FUNC_NONE, 0, BLEND_SRCALPHA, BLEND_INVSRCALPHA, 0, 1, 1},  // blend factors unchanged
    };
    // The order of the rows matters: the last one switches blending off without touching the
    // factors, so it expects those left by the row before it.
    for (const Row& r : rows) {
        EXPECT_EQ(renderer->ApplyBlendFuncNow(r.func), 1);
        EXPECT_EQ(renderer->GetCachedRenderState(RS_ALPHABLENDENABLE), r.blend) << r.func;
        EXPECT_EQ(renderer->GetCachedRenderState(RS_SRCBLEND), r.src) << r.func;
        EXPECT_EQ(renderer->GetCachedRenderState(RS_DESTBLEND), r.dest) << r.func;
        EXPECT_EQ(renderer->GetCachedRenderState(RS_ALPHATESTENABLE), r.test) << r.func;
        EXPECT_EQ(renderer->GetCachedRenderState(RS_DITHERENABLE), r.dither) << r.func;
        EXPECT_EQ(renderer->GetCachedRenderState(RS_ZWRITEENABLE), r.zwrite) << r.func;
    }
}

TEST_F(DrawOnFakeTest, SortedQueueDrawsFarToNearAndSkipsKeyZero) {
    std::vector<int> order;
    Marker m[4];
    // Objects 1 and 2 share a key, and the one queued later is drawn first. Object 3 has key 0 and
    // is never drawn.
    const float keys[4] = {10, 20, 20, 0};
    for (int i = 0; i < 4; ++i) {
        m[i].order = &order;
        m[i].id = i;
        m[i].sortKey = keys[i];
        renderer->QueueAlphaSortObject(&m[i]);
    }
    renderer->FlushAlphaSortQueue();
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

TEST_F(DrawOnFakeTest, TransparentPolygonsAreClippedToEightCornersAndBatchedByTexture) {
    zCTestTexture& a = polys->Texture();
    zCTestTexture& b = polys->Texture();
    a.deviceTexture = 5, b.deviceTexture = 6;
    zCMaterial* ma = polys->Material(&a, zRND_ALPHA_FUNC_BLEND);
    zCMaterial* mb = polys->Material(&b, zRND_ALPHA_FUNC_BLEND);
    // Eleven corners are more than a queued polygon keeps. It is cut to eight, and a convex
    // polygon of n corners makes n - 2 triangles.
    zCPolygon* eleven = polys->Ngon(ma, 11, 100, 100, 50, 40, zRGBA(255, 255, 255, 128));
    renderer->RenderPoly(eleven);
    EXPECT_EQ(renderer->GetNumAlphaPolys(), 1);
    renderer->FlushAlphaSortQueue();
    ASSERT_EQ(fake->draws.size(), 1u);
    EXPECT_EQ(fake->draws[0].count, 3 * 6);  // eight corners: six triangles

    // Three triangles of one texture and one of another, one bucket.
    Clear();
    renderer->RenderPoly(polys->Ngon(ma, 3, 10, 10, 5, 40.0f, zRGBA(255, 255, 255, 128)));
    renderer->RenderPoly(polys->Ngon(ma, 3, 20, 10, 5, 40.1f, zRGBA(255, 255, 255, 128)));
    renderer->RenderPoly(polys->Ngon(ma, 3, 30, 10, 5, 40.2f, zRGBA(255, 255, 255, 128)));
    renderer->RenderPoly(polys->Ngon(mb, 3, 40, 10, 5, 40.3f, zRGBA(255, 255, 255, 128)));
    // Transparent polygons are only queued by RenderPoly, so the device sees no draw before the
    // flush.
    EXPECT_TRUE(fake->draws.empty());
    renderer->FlushAlphaSortQueue();
    ASSERT_EQ(fake->draws.size(), 2u);
    EXPECT_EQ(fake->draws[0].count, 3);  // the farthest first: texture b
    // The other three polygons share a texture and follow each other in depth order, so they go
    // out as one batch of 3 * 3 vertices.
    EXPECT_EQ(fake->draws[1].count, 9);
    EXPECT_EQ(fake->draws[1].layout, VF_XYZRHW | VF_DIFFUSE | VF_TEX(1));
    // Alpha of the corners: light alpha times material alpha.
    EXPECT_EQ(fake->draws[1].WordAt(0, 16) >> 24, (128u * 255u) >> 8);
    zTRndStatistics s;
    renderer->CopyStatistics(s);
    // The counter runs on across flushes: one batch for the eleven-cornered polygon and two for
    // the second flush. Clear resets only the fake, not these statistics.
    EXPECT_EQ(s.numAlphaPolyBatches, 3);
    EXPECT_EQ(s.texMemUsed, -1);
}

TEST_F(DrawOnFakeTest, FullPoolDropsAndReportsOnce) {
    zCMaterial* m = polys->Material(nullptr, zRND_ALPHA_FUNC_ADD);
    zCPolygon* p = polys->Ngon(m, 3, 10, 10, 5, 40, zRGBA(255, 255, 255, 255));
    const int before = zCRnd_D3D::alphaPoolFullReports;
    // The queue counts as nearly full once fewer than 300 of its 2048 places are free: 1748
    // polygons leave exactly 300, the next one leaves 299.
    for (int i = 0; i < 1748; ++i) renderer->RenderPoly(p);
    EXPECT_EQ(renderer->IsAlphaQueueNearlyFull(), 0);
    renderer->RenderPoly(p);
    EXPECT_EQ(renderer->IsAlphaQueueNearlyFull(), 1);
    // 2050 polygons are submitted in all, so the last two find no place and are dropped.
    for (int i = 1749; i < 2050; ++i) renderer->RenderPoly(p);
    EXPECT_EQ(renderer->GetNumAlphaPolys(), 2048);
    // The report counter is static and goes up only once per process. If an earlier test has
    // already filled the pool, it must stay as it was.
    EXPECT_EQ(zCRnd_D3D::alphaPoolFullReports, before == 0 ? 1 : before);
    renderer->FlushAlphaSortQueue();
    EXPECT_EQ(renderer->GetNumAlphaPolys(), 0);
    // 2048 triangles in batches of at most 1024 vertices.
    int vertices = 0;
    for (const auto& d : fake->draws) {
        EXPECT_LE(d.count, 1024);
        vertices += d.count;
    }
    // A batch of whole triangles holds at most 341 of them, or 1023 vertices. The sum of 6144
    // shows that none is lost where one batch ends and the next begins.
    EXPECT_EQ(vertices, 2048 * 3);
}

TEST_F(DrawOnFakeTest, RenderModesAndWireframe) {
    zCTestTexture& t = polys->Texture();
    t.deviceTexture = 9;
    zCMaterial* m = polys->Material(&t, zRND_ALPHA_FUNC_NONE);
    zCPolygon* quad = polys->Rect(m, 0, 0, 10, 10, 20, zRGBA(100, 100, 100, 255));

    // RenderPoly draws nothing in this mode.
    renderer->SelectRenderMode(5);
    renderer->RenderPoly(quad);
    EXPECT_TRUE(fake->draws.empty());

    renderer->SelectRenderMode(zRND_MODE_1_PASS_VERT_LIGHT);
    renderer->RenderPoly(quad);
    ASSERT_EQ(fake->draws.size(), 1u);
    EXPECT_EQ(fake->draws[0].primitive, PRIM_TRIANGLEFAN);
    EXPECT_EQ(fake->draws[0].count, 4);
    EXPECT_EQ(Count("SetTexture 0 9"), 1);
    // The same polygon again costs no state call.
    Clear();
    renderer->RenderPoly(quad);
    // The draw is the only call allowed here. Any further entry would mean that a state or texture
    // was sent again although the cache already held it.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"DrawPrimitive 6 0x000001C4 4 0"}));

    // Mode 1 draws like mode 0.
    renderer->SelectRenderMode(zRND_MODE_2_PASS_TEXTURE);
    Clear();
    renderer->RenderPoly(quad);
    EXPECT_EQ(fake->draws.size(), 1u);

    renderer->SelectRenderMode(zRND_MODE_1_PASS_VERT_LIGHT);
    renderer->SetPolyFillMode(zRND_FILL_WIRE);
    Clear();
    renderer->RenderPoly(quad);
    ASSERT_EQ(fake->draws.size(), 1u);
    EXPECT_EQ(fake->draws[0].primitive, PRIM_LINESTRIP);
    // The outline is closed by going back to corner 0, which makes five indices for four corners.
    EXPECT_EQ(fake->draws[0].indices, (std::vector<uint16_t>{0, 1, 2, 3, 0}));
    // Wireframe lines are white whatever colour the polygon has, here 100, 100, 100.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fake->draws[0].WordAt(i, 16), 0xFFFFFFFFu);

    // A vertex buffer gets the wireframe overlay only.
    zCVertexBuffer* vb = renderer->NewVertexBuffer();
    ASSERT_EQ(vb->Create(zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_COLOR, 6, 0), 1);
    Clear();
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 0, 6, nullptr, 0), 1);
    ASSERT_EQ(fake->draws.size(), 1u);
    // The fill mode is switched to wireframe for this one draw and put back to solid behind it, so
    // each value is sent once.
    EXPECT_EQ(Count(RS(RS_FILLMODE, FILL_WIREFRAME)), 1);
    EXPECT_EQ(Count(RS(RS_FILLMODE, FILL_SOLID)), 1);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_TEXTUREFACTOR), 0xFFFFFFFFu);
    vb->Release();
}

TEST_F(DrawOnFakeTest, VertexBufferDrawsAreCheckedAndCounted) {
    zCVertexBuffer* vb = renderer->NewVertexBuffer();
    ASSERT_EQ(vb->Create(zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_NORMAL, 8, 0), 1);
    EXPECT_EQ(vb->GetVertexType(), zVBUFFER_VERTTYPE_UT_UL);
    vb->SetPrimitiveKind(zVBUFFER_PT_TRIANGLESTRIP);
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 0, 0, nullptr, 0), 1);
    // A count of -1 stands for the whole buffer, here 8 vertices, whereas a count of 0 succeeds
    // with nothing to draw.
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 0, -1, nullptr, 0), 1);
    EXPECT_EQ(Count("DrawPrimitive 5 0x00000012 8 0"), 1);
    EXPECT_EQ(Count(RS(RS_LIGHTING, 1)), 1);
    // Vertices with a normal but no colour need device lighting. It is switched on for the draw
    // and must be off again afterwards, or later draws would be lit too.
    EXPECT_EQ(renderer->GetCachedRenderState(RS_LIGHTING), 0u);
    EXPECT_EQ(renderer->GetRenderValue(zRND_VALUE_STORED), 1u);
    // Ranges and indices outside the buffer are refused, never read.
    const uint16_t bad[3] = {0, 1, 8};
    // 4 + 5 = 9 runs past the 8 vertices, and index 8 in the next call is one beyond the last
    // valid index, 7.
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 4, 5, nullptr, 0), 0);
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 0, 8, bad, 3), 0);
    fake->failing["DrawPrimitive"] = ERR_GENERIC;
    EXPECT_EQ(renderer->DrawVertexBuffer(vb, 0, 3, nullptr, 0), 0);
    zTRndStatistics s;
    renderer->CopyStatistics(s);
    // A strip of n vertices counts as n - 2 triangles: six for the strip of eight, and one for a
    // strip of three whose draw returned 0.
    EXPECT_EQ(s.numTrisRendered, 6 + 1);
    vb->Release();
}

TEST_F(DrawOnFakeTest, ScreenDrawingRestoresItsStates) {
    renderer->SetTextureStageState(0, zRND_TSS_COLOROP, zRND_TOP_ADD);
    renderer->EnableFog(1);
    Clear();
    renderer->DrawScreenLine(1, 2, 3, 4, zRGBA(255, 0, 0, 10));
    ASSERT_EQ(fake->draws.size(), 1u);
    EXPECT_EQ(fake->draws[0].primitive, PRIM_LINELIST);
    EXPECT_EQ(fake->draws[0].WordAt(0, 16), 0xFFFF0000u);  // forced opaque
    // The line needs its own stage states, fog and depth settings, but the caller's values must be
    // back in the cache when the call returns.
    EXPECT_EQ(renderer->GetCachedStageState(0, zRND_TSS_COLOROP), static_cast<uint32_t>(zRND_TOP_ADD));
    EXPECT_EQ(renderer->IsFogEnabled(), 1);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_FOGENABLE), 1u);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_ZWRITEENABLE), 1u);

    zCTestTexture& t = polys->Texture();
    t.deviceTexture = 3;
    zTRndScreenVertex v[4] = {{0, 0, 2, 0, 0, zRGBA(1, 2, 3, 200)},
                              {10, 0, 2, 1, 0, zRGBA(1, 2, 3, 200)},
                              {10, 10, 2, 1, 1, zRGBA(1, 2, 3, 200)},
                              {0, 10, 2, 0, 1, zRGBA(1, 2, 3, 200)}};
    renderer->SetBlendFunc(zRND_ALPHA_FUNC_ADD);
    Clear();
    renderer->RenderScreenPoly(&t, v, 4);
    ASSERT_EQ(fake->draws.size(), 1u);
    // The position is x, y, z and rhw, four bytes each, so rhw is at byte 12 and depth at byte 8.
    // For z = 2, rhw is 1 / 2.
    EXPECT_FLOAT_EQ(fake->draws[0].FloatAt(0, 12), 0.5f);                  // rhw of the first z
    EXPECT_FLOAT_EQ(fake->draws[0].FloatAt(0, 8), 1.0000153f * 0.5f);      // depth
    // The alpha of 200 is kept as C8, unlike that of the screen line, which is forced to FF.
    EXPECT_EQ(fake->draws[0].WordAt(2, 16), 0xC8010203u);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_DESTBLEND), BLEND_ONE);
    // A texture that is not loaded suppresses the polygon; it is not drawn untextured instead.
    t.loaded = 0;
    Clear();
    renderer->RenderScreenPoly(&t, v, 4);
    EXPECT_TRUE(fake->draws.empty());
}

TEST_F(DrawOnFakeTest, UnsortedQueueDrawsInSubmissionOrder) {
    zCTestTexture& t = polys->Texture();
    t.deviceTexture = 4;
    zCMaterial* m = polys->Material(&t, zRND_ALPHA_FUNC_ADD);
    zCMaterial* other = polys->Material(nullptr, zRND_ALPHA_FUNC_ADD);
    // The near polygon goes in first, so a depth sort would reverse the two. Their different
    // corner counts, 3 and 4, tell the draws apart below.
    renderer->QueueAlphaPoly(polys->Ngon(m, 3, 10, 10, 5, 10, zRGBA(255, 255, 255, 255)));   // near
    renderer->QueueAlphaPoly(polys->Ngon(other, 4, 20, 10, 5, 90, zRGBA(255, 255, 255, 255)));  // far
    EXPECT_EQ(renderer->GetNumAlphaPolys(), 2);
    renderer->FlushAlphaSortQueue();  // the sorted queue does not hold them
    EXPECT_TRUE(fake->draws.empty());
    renderer->FlushAlphaPolyQueue();
    ASSERT_EQ(fake->draws.size(), 2u);
    EXPECT_EQ(fake->draws[0].count, 3);
    // Four corners are sent as two triangles.
    EXPECT_EQ(fake->draws[1].count, 6);
    EXPECT_EQ(renderer->GetNumAlphaPolys(), 0);
    EXPECT_EQ(renderer->GetCachedRenderState(RS_DESTBLEND), BLEND_ONE);
}

TEST_F(DrawOnFakeTest, UnlitLightmapModeAndPolygonsThatCannotBeDrawn) {
    zCTestTexture& t = polys->Texture();
    t.deviceTexture = 4;
    zCMaterial* m = polys->Material(&t, zRND_ALPHA_FUNC_NONE);
    zCPolygon* quad = polys->Rect(m, 0, 0, 10, 10, 20, zRGBA(10, 20, 30, 255));
    zCLightMap* lightmap = new zCLightMap();
    quad->SetLightMap(lightmap);
    // The polygon holds its own reference by now, so the test can give up the one it got from new.
    lightmap->Release();
    renderer->SelectRenderMode(zRND_MODE_2_PASS_LIGHTMAP);
    renderer->RenderPoly(quad);
    ASSERT_EQ(fake->draws.size(), 1u);
    EXPECT_EQ(fake->draws[0].WordAt(0, 16), 0xFFFFFFFFu);  // lit by the lightmap pass
    renderer->SelectRenderMode(zRND_MODE_1_PASS_VERT_LIGHT);

    // None of these reaches the device, none writes past the scratch arrays.
    zCPolygon* noMaterial = polys->Rect(nullptr, 0, 0, 10, 10, 20, zRGBA(0, 0, 0, 255));
    zCPolygon* tooMany = polys->Ngon(m, 60, 100, 100, 50, 20, zRGBA(0, 0, 0, 255));
    zCPolygon* line = polys->Ngon(m, 2, 100, 100, 50, 20, zRGBA(0, 0, 0, 255));
    zCPolygon* untransformed = polys->Rect(m, 0, 0, 10, 10, 20, zRGBA(0, 0, 0, 255));
    // Slot 0 marks a corner that has no transformed position, and a single such corner is enough
    // to keep the polygon from being drawn.
    untransformed->clipVertList[2]->transformSlot = 0;
    t.loaded = 0;
    zCMaterial* blended = polys->Material(&t, zRND_ALPHA_FUNC_BLEND);
    zCPolygon* notLoaded = polys->Rect(blended, 0, 0, 10, 10, 20, zRGBA(0, 0, 0, 255));
    Clear();
    for (zCPolygon* p : {noMaterial, tooMany, line, untransformed, notLoaded, static_cast<zCPolygon*>(nullptr)})
        renderer->RenderPoly(p);
    // Without this flush the blended polygon could sit in the queue unnoticed and the check for no
    // draws would prove little.
    renderer->FlushAlphaSortQueue();
    EXPECT_TRUE(fake->draws.empty());
    EXPECT_GE(t.touches, 1);  // the texture was asked for

    // A lost surface draws nothing either.
    t.loaded = 1;
    renderer->SetSurfaceLost(1);
    renderer->RenderPoly(quad);
    EXPECT_TRUE(fake->draws.empty());
}

// ---- pictures on llvmpipe ----------------------------------------------------------------------

namespace {

// Draws through the real device into an offscreen window and reads pixels back. The window must
// exist before the renderer, and TearDown runs in the opposite order: textures go while their
// device still lives, then the renderer, then the window.
class DrawOnGLTest : public testing::Test {
protected:
    void SetUp() override {
        // Both variables must be set before the window is created. The final 0 keeps a value
        // already present in the environment, so a run can choose another driver.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "drawing test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        renderer->StartFrame();
        polys = std::make_unique<PolyMaker>();
    }
    void TearDown() override {
        polys.reset();
        for (TextureId t : textures) renderer->GetDevice().ReleaseTexture(t);
        renderer.reset();
        zCRnd_D3D::ResetProjectionGiven();
        plat::DestroyMainWindow();
    }
    // A 4 x 4 texture of one colour.
    TextureId Solid(zRGBA c) {
        const TextureId t = SolidDeviceTexture(renderer->GetDevice(), c);
        textures.push_back(t);
        return t;
    }
    // Red, green, blue of a back-buffer pixel.
    zRGBA At(int x, int y) {
        zTRndBufferDesc desc;
        EXPECT_EQ(renderer->Vid_Lock(desc), 1);
        uint32_t p = 0;
        // Rows are pitch bytes apart, which may be more than width * 4, and a pixel takes 4 bytes.
        // Without a buffer p stays 0 and reads as black.
        if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
        renderer->Vid_Unlock();
        // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7. Alpha is not read back but
        // returned as 255.
        return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
    }
    static void Near(zRGBA got, int r, int g, int b, int tolerance) {
        EXPECT_NEAR(got.r, r, tolerance);
        EXPECT_NEAR(got.g, g, tolerance);
        EXPECT_NEAR(got.b, b, tolerance);
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<PolyMaker> polys;
    std::vector<TextureId> textures;
};

}  // namespace

TEST_F(DrawOnGLTest, PolygonsShowTheirColoursAndBlends) {
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    // Untextured, lit by its vertex colour (the material white).
    zCMaterial* plain = polys->Material(nullptr, zRND_ALPHA_FUNC_NONE);
    renderer->RenderPoly(polys->Rect(plain, 10, 10, 110, 110, 10, zRGBA(200, 100, 50, 255)));
    Near(At(60, 60), 200, 100, 50, 1);

    // Half transparent white over black.
    zCMaterial* blend = polys->Material(nullptr, zRND_ALPHA_FUNC_BLEND);
    renderer->RenderPoly(polys->Rect(blend, 200, 10, 300, 110, 10, zRGBA(255, 255, 255, 128)));
    Near(At(250, 60), 0, 0, 0, 0);  // queued, not drawn yet
    renderer->FlushAlphaSortQueue();
    // The alpha of 128 has become 127 on its way through the material, and white at 127 / 255 over
    // black gives 127.
    Near(At(250, 60), 127, 127, 127, 2);

    // A lightmap pass multiplies the lightmap into white.
    renderer->Vid_Clear(zRGBA(255, 255, 255, 255), 3);
    zCTestTexture& lightTexture = polys->Texture();
    // The lightmap is one flat colour, so the result does not depend on which texel a pixel hits.
    lightTexture.deviceTexture = Solid(zRGBA(60, 120, 180, 255));
    zCLightMap* lightmap = new zCLightMap();
    lightmap->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(100, 0, 0), zVECTOR3(0, 100, 0));
    lightmap->AttachTexture(&lightTexture);
    // The vertex colour is black on purpose: the lightmap's colour can only show if vertex light
    // is left out of this mode.
    zCPolygon* lit = polys->Rect(plain, 10, 10, 110, 110, 10, zRGBA(0, 0, 0, 255));
    lit->SetLightMap(lightmap);
    lightmap->Release();
    renderer->SelectRenderMode(zRND_MODE_1_PASS_MULTITEXTURE);
    renderer->RenderPoly(lit);
    Near(At(60, 60), 60, 120, 180, 2);
    // The same through the list drawer.
    zCPolygon* lit2 = polys->Rect(plain, 200, 10, 300, 110, 10, zRGBA(0, 0, 0, 255));
    lit2->SetLightMap(lit->GetLightMap());
    renderer->RenderLightmapPolys(&lit2, 1);
    renderer->SelectRenderMode(zRND_MODE_1_PASS_VERT_LIGHT);
    Near(At(250, 60), 60, 120, 180, 2);
    // A pixel outside both rectangles still has the clear colour.
    Near(At(300, 300), 255, 255, 255, 0);
}

TEST_F(DrawOnGLTest, ScreenLinesAndPixelsLandOnTheirPixels) {
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    // Pixel centres lie at .5, so y = 20.5 hits row 20 alone, and the point plotted below fills
    // pixel (200, 300) without touching its neighbour.
    renderer->DrawScreenLine(10.5f, 20.5f, 100.5f, 20.5f, zRGBA(255, 0, 0, 255));
    renderer->PlotPixel(200.5f, 300.5f, zRGBA(0, 255, 0, 255));
    Near(At(50, 20), 255, 0, 0, 1);
    Near(At(50, 22), 0, 0, 0, 0);
    Near(At(200, 300), 0, 255, 0, 1);
    Near(At(201, 300), 0, 0, 0, 0);
}

TEST_F(DrawOnGLTest, ScreenPolygonsInARowAllShow) {
    // Glyph-like quads of one texture, then one of another: the device may
    // merge the first ones, every quad must still land where it was drawn.
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    zCTestTexture& red = polys->Texture();
    zCTestTexture& blue = polys->Texture();
    red.deviceTexture = Solid(zRGBA(255, 0, 0, 255));
    blue.deviceTexture = Solid(zRGBA(0, 0, 255, 255));
    const auto quad = [this](zCTestTexture& t, float x) {
        zTRndScreenVertex v[4] = {{x, 10, 1, 0, 0, zRGBA(255, 255, 255, 255)},
                                  {x + 8, 10, 1, 1, 0, zRGBA(255, 255, 255, 255)},
                                  {x + 8, 18, 1, 1, 1, zRGBA(255, 255, 255, 255)},
                                  {x, 18, 1, 0, 1, zRGBA(255, 255, 255, 255)}};
        renderer->RenderScreenPoly(&t, v, 4);
    };
    renderer->SetBlendFunc(zRND_ALPHA_FUNC_NONE);
    // Each quad is 8 pixels wide with a gap of 2 before the next, starting at x = 10, 20, 30, 40
    // and 50.
    for (int i = 0; i < 5; ++i) quad(red, 10.0f + 10.0f * static_cast<float>(i));
    quad(blue, 60);
    // Going back to the first texture after the blue quad checks that the order of texture changes
    // survives any merging.
    quad(red, 70);
    // The samples sit 4 pixels inside each quad, in its middle. The one at x = 84 lies beyond the
    // last quad, which ends at 78.
    for (int i = 0; i < 5; ++i) Near(At(14 + 10 * i, 14), 255, 0, 0, 1);
    Near(At(64, 14), 0, 0, 255, 1);
    Near(At(74, 14), 255, 0, 0, 1);
    Near(At(84, 14), 0, 0, 0, 0);
}
