// Pictures on Mesa's software rasteriser: lightmapped world polygons
// through the frame flush, a texture loaded on the resource loader thread
// drawn on the main thread, and a locked lightmap across a mode change;
// the level warm-up leaving the first frame no shader program to build.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace disktest;

namespace {

// The 8-bit value a 5- or 6-bit channel shows as.
int Expand5(int v) { return (v << 3) | (v >> 2); }
int Expand6(int v) { return (v << 2) | (v >> 4); }

// A 4 x 4 RGB565 image of one colour in a converter.
void Solid565(zCTexConGeneric& conv, int r5, int g6, int b5) {
    conv.Lock(zTEX_LOCK_WRITE);
    conv.SetTextureInfo(textest::Info(zTEXFMT_RGB565, 4, 4, 1));
    void* bits = nullptr;
    int pitch = 0;
    conv.GetTextureBuffer(0, bits, pitch);
    const uint16_t v = static_cast<uint16_t>((r5 << 11) | (g6 << 5) | b5);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::memcpy(static_cast<uint8_t*>(bits) + y * pitch + x * 2, &v, 2);
    conv.Unlock();
}

class DispatchOnGLTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "dispatch test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        renderer->StartFrame();
        zCView::InitScreenView(640, 480, 32, nullptr);
        zrenderDispatcher.Init();
        zCRenderDispatcher::useHardwareTransform = 1;
    }
    void TearDown() override {
        zrenderDispatcher.Exit();
        zCViewCamera::activeCam = nullptr;
        zCView::ReleaseScreenView();
        for (zCTexture* t : textures) t->Release();
        textures.clear();
        zrenderer = nullptr;
        renderer.reset();
        zCRnd_D3D::ResetProjectionGiven();
        plat::DestroyMainWindow();
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    zCTexture* Texture(int r5, int g6, int b5) {
        zCTexConGeneric conv;
        Solid565(conv, r5, g6, b5);
        zCTexture* t = renderer->NewTexture();
        EXPECT_TRUE(CopyTextureExchange(&conv, t));
        textures.push_back(t);
        return t;
    }
    zRGBA At(int x, int y) {
        zTRndBufferDesc desc;
        EXPECT_EQ(renderer->Vid_Lock(desc), 1);
        uint32_t p = 0;
        if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
        renderer->Vid_Unlock();
        return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
    }
    static void Near(zRGBA got, int r, int g, int b, int tolerance) {
        EXPECT_NEAR(got.r, r, tolerance);
        EXPECT_NEAR(got.g, g, tolerance);
        EXPECT_NEAR(got.b, b, tolerance);
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::vector<zCTexture*> textures;
};

}  // namespace

TEST_F(DispatchOnGLTest, LightmappedQuadsShowTextureTimesLightmap) {
    zCVob* vob = new zCVob();  // the camera at the origin, looking along +z
    zCViewCamera cam;
    cam.BindView(zCView::screenView);
    cam.SetCameraVob(vob);
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    cam.MakeActive();

    zCTexture* stone = Texture(31, 40, 16);
    const int tex[3] = {Expand5(31), Expand6(40), Expand5(16)};
    auto* m = new zCMaterial();
    m->AssignTexture(stone);
    struct Light {
        int r5, g6, b5;
    };
    const Light lights[3] = {{31, 63, 0}, {16, 32, 31}, {8, 16, 8}};
    std::vector<std::unique_ptr<zCPolyVertex>> verts;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCLightMap*> maps;
    // Three quads side by side at depth 100: x from -90 to 90.
    for (int i = 0; i < 3; ++i) {
        auto* lm = new zCLightMap();
        lm->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(0, 100, 0), zVECTOR3(100, 0, 0));
        lm->AttachTexture(Texture(lights[i].r5, lights[i].g6, lights[i].b5));
        maps.push_back(lm);
        const float x0 = -90.0f + 60.0f * static_cast<float>(i), x1 = x0 + 55.0f;
        auto p = std::make_unique<zCPolygon>();
        // Facing the camera: the plane normal (a - b) x (c - b) points to -z.
        for (const zVECTOR3& c :
             {zVECTOR3(x0, -40, 100), zVECTOR3(x1, -40, 100), zVECTOR3(x1, 40, 100), zVECTOR3(x0, 40, 100)}) {
            verts.push_back(std::make_unique<zCPolyVertex>());
            verts.back()->position = c;
            p->AddVertex(verts.back().get());
        }
        for (int k = 0; k < 4; ++k) {
            zCPolyFeature f;
            f.dynamicLight = f.staticLight = zRGBA(0, 0, 0, 255);  // no dynamic light
            f.texU = static_cast<float>(k & 1);
            f.texV = static_cast<float>(k >> 1);
            p->AssignFeature(k, f);
        }
        p->ComputePlane();
        p->SetMaterial(m);
        p->SetLightMap(lm);
        zrenderDispatcher.RegisterPolygon(p.get());
        polys.push_back(std::move(p));
    }
    zrenderDispatcher.FlushFrame();
    renderer->FlushPolyQueue();

    for (int i = 0; i < 3; ++i) {
        // The centre of quad i: x = x0 + 27.5 at depth 100 on a 640-wide view
        // with a 90-degree field (scale 320).
        const float wx = -90.0f + 60.0f * static_cast<float>(i) + 27.5f;
        const int sx = static_cast<int>(320.0f + wx * 320.0f / 100.0f);
        const int l[3] = {Expand5(lights[i].r5), Expand6(lights[i].g6), Expand5(lights[i].b5)};
        Near(At(sx, 240), tex[0] * l[0] / 255, tex[1] * l[1] / 255, tex[2] * l[2] / 255, 2);
    }
    Near(At(5, 5), 0, 0, 0, 0);  // outside every quad

    polys.clear();
    for (zCLightMap* lm : maps) lm->Release();
    m->Release();
    vob->Release();
}

TEST_F(DispatchOnGLTest, LoaderThreadTexturesDrawOnTheMainThreadAndLockedOnesSurviveAModeChange) {
    zCTexConGeneric conv;
    Solid565(conv, 31, 0, 31);
    const std::vector<uint8_t> bytes = textest::SaveTex(conv);
    Touch(root / "Data" / "Tex" / "_compiled" / "PURPLE-C.TEX", std::string(bytes.begin(), bytes.end()));
    zCTexture::texDepthMode = 0;
    zCTexture::texQualityLevel = 7;
    zCTexture::ResetTextureSystem();

    auto manager = std::make_unique<zCResourceManager>();
    manager->SetThreading(1);
    zresMan = manager.get();
    zCTexture* purple = zCTexture::LoadByName("purple.tga");
    ASSERT_NE(purple, nullptr);
    purple->TouchForDrawing(0.5f);  // queued for the loader thread
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!purple->IsLoaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(purple->IsLoaded());

    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    renderer->SetBlendFunc(zRND_ALPHA_FUNC_NONE);
    renderer->DrawScreenQuad(purple, zVECTOR2(10, 10), zVECTOR2(60, 60), 1.0f, zVECTOR2(0, 0), zVECTOR2(1, 1),
                             zRGBA(255, 255, 255, 255));
    renderer->FlushPolyQueue();
    Near(At(30, 30), 255, 0, 255, 2);

    // A lightmap filled from a stream is locked; a mode change saves it
    // before the old port goes and writes it back into the new one.
    zCTexStreamMemory stream(bytes.data(), bytes.size());
    zCTexture* lightmap = renderer->NewTexture();
    textures.push_back(lightmap);
    ASSERT_TRUE(lightmap->LoadFromStream(stream));
    std::vector<std::string> traces;
    zCRnd_D3D::traceHook = [&](const zSTRING& text) { traces.emplace_back(text.ToChar()); };
    ASSERT_EQ(renderer->Vid_SetMode(2), 1);
    zCRnd_D3D::traceHook = nullptr;
    const auto traced = [&](const char* text) { return std::count(traces.begin(), traces.end(), text); };
    EXPECT_EQ(traced("X: Number of saved textures:1"), 1) << "only the locked one";
    EXPECT_EQ(traced("X: Number of rebuild textures:1"), 1);
    renderer->StartFrame();
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    EXPECT_EQ(lightmap->GetCacheLocked(), 1);
    renderer->DrawScreenQuad(lightmap, zVECTOR2(100, 100), zVECTOR2(150, 150), 1.0f, zVECTOR2(0, 0), zVECTOR2(1, 1),
                             zRGBA(255, 255, 255, 255));
    renderer->FlushPolyQueue();
    Near(At(120, 120), 255, 0, 255, 2);

    purple->Release();
    zresMan = nullptr;
    manager.reset();
    zCTexture::texDepthMode = 1;
    zCTexture::texQualityLevel = 2;
}

// After the load's warm-up a frame of the level, drawn in another order and
// with the immediate paths the sky and the interface use, builds no program
// of its own: every program it needs was built during the load.
TEST_F(DispatchOnGLTest, WarmUpLeavesTheFirstFrameNoProgramToBuild) {
    zCVob* vob = new zCVob();
    zCViewCamera cam;
    cam.BindView(zCView::screenView);
    cam.SetCameraVob(vob);
    cam.MakeActive();
    zCTexture* stone = Texture(31, 40, 16);
    const auto material = [](zCTexture* texture, int blend) {
        auto* m = new zCMaterial();
        m->AssignTexture(texture);
        m->SetAlphaBlendFunc(blend);
        return m;
    };
    // An opaque textured wall, a translucent textured one, an untextured
    // one, and a portal (translucent near, an opaque wall far away).
    zCMaterial* materials[4] = {material(stone, zRND_ALPHA_FUNC_NONE), material(stone, zRND_ALPHA_FUNC_BLEND),
                                material(nullptr, zRND_ALPHA_FUNC_NONE), material(nullptr, zRND_ALPHA_FUNC_BLEND)};
    std::vector<std::unique_ptr<zCPolyVertex>> verts;
    std::vector<std::unique_ptr<zCPolygon>> level;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<zCPolygon>();
        const float x0 = -90.0f + 45.0f * static_cast<float>(i), x1 = x0 + 40.0f;
        for (const zVECTOR3& c :
             {zVECTOR3(x0, -40, 100), zVECTOR3(x1, -40, 100), zVECTOR3(x1, 40, 100), zVECTOR3(x0, 40, 100)}) {
            verts.push_back(std::make_unique<zCPolyVertex>());
            verts.back()->position = c;
            p->AddVertex(verts.back().get());
        }
        for (int k = 0; k < 4; ++k) {
            zCPolyFeature f;
            f.dynamicLight = f.staticLight = zRGBA(200, 200, 200, 255);
            f.texU = static_cast<float>(k & 1);
            f.texV = static_cast<float>(k >> 1);
            p->AssignFeature(k, f);
        }
        p->ComputePlane();
        p->SetMaterial(materials[i]);
        if (i == 3) p->flags |= 1;  // a portal
        level.push_back(std::move(p));
    }
    std::vector<zCPolygon*> all;
    for (auto& p : level) all.push_back(p.get());
    const uint64_t before = renderer->GetDevice().CountProgramsBuilt();
    ASSERT_GT(zrenderDispatcher.WarmUpPolygons(all.data(), static_cast<int>(all.size())), 0);
    const uint64_t warmed = renderer->GetDevice().CountProgramsBuilt();
    EXPECT_GT(warmed, before);
    EXPECT_EQ(materials[3]->GetAlphaBlendFunc(), zRND_ALPHA_FUNC_BLEND);  // given back

    // The frame: fog on, the translucent walls before the plain ones, the
    // portal far away (an opaque wall), then the immediate paths.
    renderer->StartFrame();
    renderer->EnableFog(1);
    materials[3]->SetAlphaBlendFunc(zRND_ALPHA_FUNC_NONE);
    for (int i : {1, 3, 2, 0}) zrenderDispatcher.RegisterPolygon(level[static_cast<size_t>(i)].get());
    zrenderDispatcher.FlushFrame();
    renderer->FlushAlphaSortQueue();
    renderer->EnableFog(0);
    PolyMaker screen;
    zCTestTexture& alpha = screen.Texture();
    alpha.alpha = 1;
    alpha.deviceTexture = stone->GetDeviceTexture();
    materials[3]->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    renderer->RenderPoly(screen.Rect(materials[3], 10, 10, 50, 50, 20, zRGBA(255, 255, 255, 128)));
    renderer->RenderPoly(
        screen.Rect(screen.Material(&alpha, zRND_ALPHA_FUNC_NONE), 60, 10, 90, 50, 20, zRGBA(255, 255, 255, 255)));
    renderer->RenderPoly(screen.Rect(materials[1], 100, 10, 150, 50, 20, zRGBA(255, 255, 255, 128)));
    renderer->FlushPolyQueue();
    renderer->FlushAlphaSortQueue();
    renderer->SetBlendFunc(zRND_ALPHA_FUNC_BLEND);
    renderer->DrawScreenQuad(stone, zVECTOR2(10, 60), zVECTOR2(60, 110), 1.0f, zVECTOR2(0, 0), zVECTOR2(1, 1),
                             zRGBA(255, 255, 255, 200));
    renderer->GetDevice().EndScene();
    EXPECT_EQ(renderer->GetDevice().CountProgramsBuilt(), warmed);

    level.clear();
    for (zCMaterial* m : materials) m->Release();
    vob->Release();
}
