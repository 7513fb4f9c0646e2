// Drawing of particle effects: the camera-space particle quads, the early
// ends, the texture animation alpha, and a picture on llvmpipe.
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/render/zRndD3D.h"
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "engine/sky/zParticleBatch.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <cstdlib>
#include <cstring>

using namespace skytest;

namespace {

// Draws single-particle effects and checks what reaches the renderer: polygon counts, camera-space
// corners and the alpha of the quad material. A private copy of one script definition is set up
// for each test, effects are started from it, and Render is called directly, without the per-frame
// pass. The derived picture fixture runs the same setup but puts a real device in place of the
// recording renderer and reads pixels back from the frame. Renderer, sky controller and particle
// system are global, so setup installs them before the first effect and teardown takes them down
// after the vobs are released.
class PfxRenderTest : public testing::Test {
protected:
    void SetUp() override {
        tree = std::make_unique<ScriptTree>();
        zrenderer = &renderer;
        zCSkyControler::SetActiveSkyControler(sky);
        zSRand(77);
        SetFrame(20, 1000);
        zCParticleFX::ResetFrameStamp();
        zCParticleFX::InitParticleSystem();
        world = new zCWorld();
        // A copy, so that the changes below and in the tests leave the definition in the shared
        // table untouched.
        def = std::make_unique<zTPFXEmitterDef>(*zCParticleFX::FindEmitterDef("PFX_BURST"));
        def->AddReferences();
        // One still particle of size 10 x 10 at the vob.
        def->rateValue = 1;
        def->shape = zPFX_SHAPE_POINT;
        def->speedAverage = 0;
        def->visualQuad = 1;
        def->texture = &texture;
    }
    void TearDown() override {
        // The texture is a fixture member lent to the definition without a reference, so it is
        // taken back before the definition is destroyed.
        def->texture = nullptr;
        for (zCVob* v : vobs) v->Release();
        world->Release();
        zCParticleFX::CleanupParticleSystem();
        zCSkyControler::SetActiveSkyControler(nullptr);
        sky->Release();
        zrenderer = nullptr;
        tree.reset();
    }
    zCParticleFX* Effect(const zVECTOR3& at) {
        zCVob* vob = new zCVob();
        vob->SetWorldPos(at);
        world->InsertVob(vob);
        auto* fx = new zCParticleFX();
        vob->SetVisual(fx);
        fx->Release();
        vobs.push_back(vob);
        // The vob needs its position and visual before this call, because a one-shot burst emits
        // at the start. With 0 the effect uses the definition itself, not a copy, so a test can
        // change a field afterwards and the next Render sees it.
        fx->AssignEmitterAndStart(def.get(), 0);
        return fx;
    }
    // The quad mesh is static and shared by the effects, so its material shows the state left by
    // the last Render.
    zCMaterial* QuadMaterial() { return zCParticleFX::GetPartMeshQuad()->Poly(0)->GetMaterial(); }

    std::unique_ptr<ScriptTree> tree;
    RecordingRenderer renderer;
    TestSky* sky = new TestSky();
    LoadedTexture texture;
    zCWorld* world = nullptr;
    std::vector<zCVob*> vobs;
    std::unique_ptr<zTPFXEmitterDef> def;
    zTRenderContext context;
};

TEST_F(PfxRenderTest, ParticlesCloserThan36UnitsAreNotDrawn) {
    TestCamera cam;
    zCParticleFX* at35 = Effect(zVECTOR3(0, 0, 35));
    zCParticleFX* at36 = Effect(zVECTOR3(0, 0, 36));
    ASSERT_EQ(pfxtest::CountParticles(at35), 1);
    EXPECT_TRUE(at35->Render(context));
    // Render returned true although nothing was drawn: a particle that is too close is no early
    // end of the effect.
    EXPECT_EQ(renderer.polys, 0);
    EXPECT_TRUE(at36->Render(context));
    ASSERT_EQ(renderer.polys, 1);
    // Camera-aligned corners around the particle, in vertex order of the quad.
    const std::vector<zVECTOR3>& c = renderer.camCorners[0];
    ASSERT_EQ(c.size(), 4u);
    for (const zVECTOR3& p : c) {
        // The size counts from the centre to the edge here, so a quad of size 10 spans 20 units.
        EXPECT_FLOAT_EQ(std::fabs(p.x), 10.0f);
        EXPECT_FLOAT_EQ(std::fabs(p.y), 10.0f);
        EXPECT_FLOAT_EQ(p.z, 36.0f);
    }
    // Drawn effects head the active list and count as drawn in this frame.
    EXPECT_EQ(zCParticleFX::GetActiveHead(), at36);
    EXPECT_EQ(at36->GetLastDrawnTime(), 1000.0f);

    // Triangles: the corners move by half a size right and down.
    def->visualQuad = 0;
    renderer.camCorners.clear();
    at36->Render(context);
    ASSERT_EQ(renderer.camCorners.size(), 1u);
    // The quad's corner 0 at (-10, 10) moves by (5, -5) to (-5, 5), and its corner 2 at (-10, -10)
    // to (-5, -15).
    EXPECT_EQ(renderer.camCorners[0][0], zVECTOR3(-5, 5, 36));
    EXPECT_EQ(renderer.camCorners[0][2], zVECTOR3(-5, -15, 36));
}

TEST_F(PfxRenderTest, EarlyEndsDrawNothing) {
    TestCamera cam;
    zCParticleFX* fx = Effect(zVECTOR3(0, 0, 100));
    // Ambient effects while they are switched off.
    def->isAmbientEffect = 1;
    // A static switch that outlives the test, hence it is set back to 1 right after the check.
    zCParticleFX::s_ambientPFXEnabled = 0;
    EXPECT_FALSE(fx->Render(context));
    zCParticleFX::s_ambientPFXEnabled = 1;
    def->isAmbientEffect = 0;
    // Underwater-only effects above water.
    fx->SetUnderwaterOnly(true);
    EXPECT_FALSE(fx->Render(context));
    sky->underwater = 1;
    EXPECT_TRUE(fx->Render(context));
    fx->SetUnderwaterOnly(false);
    // The counter runs on through the whole test, so 1 means that only the Render under water has
    // drawn.
    EXPECT_EQ(renderer.polys, 1);
    // A mesh visual has no texture: nothing is drawn or moved.
    def->texture = nullptr;
    const float effectTime = fx->GetEffectTime();
    EXPECT_FALSE(fx->Render(context));
    EXPECT_EQ(fx->GetEffectTime(), effectTime);
    def->texture = &texture;
    // A MESH shape without its mesh: handled, nothing drawn or moved.
    def->shape = zPFX_SHAPE_MESH;
    EXPECT_TRUE(fx->Render(context));
    EXPECT_EQ(fx->GetEffectTime(), effectTime);
    EXPECT_EQ(renderer.polys, 1);
}

TEST_F(PfxRenderTest, AnimationModeTwoRaisesAndLowersTheAlphaOverTheLife) {
    TestCamera cam;
    def->texAnimMode = 2;
    zCParticleFX* fx = Effect(zVECTOR3(0, 0, 100));
    // Rising and falling ranges alike: nothing at the start, the full alpha half way.
    struct Case {
        float start, end, alpha;
        int shown;
    };
    const Case cases[] = {{0, 200, 0, 0}, {0, 200, 100, 100}, {200, 0, 200, 0}, {200, 0, 100, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.end << " at " << c.alpha);
        def->alphaStart = c.start;
        def->alphaEnd = c.end;
        // The range fields are written directly, so their inverse has to follow by hand. For 200
        // to 0 it is -1/200, and alpha 100 gives (100 - 200) * -1/200 = 0.5, half way, just as in
        // the rising range.
        def->invAlphaRange = 1.0f / (c.end - c.start);
        fx->GetFirstParticle()->alpha = c.alpha;
        fx->Render(context);
        EXPECT_NEAR(QuadMaterial()->GetColor().alpha, c.shown, 1);  // the sine comes from a table
    }
    EXPECT_EQ(QuadMaterial()->GetTexture(), nullptr);  // cleared after the effect
}

TEST_F(PfxRenderTest, HalfTheParticlesAreSkippedWhileTheQueueIsNearlyFull) {
    TestCamera cam;
    def->rateValue = 400;
    def->shape = zPFX_SHAPE_SPHERE;
    def->shapeRadius = 20;
    zCParticleFX* fx = Effect(zVECTOR3(0, 0, 500));
    ASSERT_EQ(pfxtest::CountParticles(fx), 400);
    // Set only after the effect has started, since emission is halved too while the queue is
    // nearly full and only 200 particles would then exist.
    renderer.nearlyFull = 1;
    fx->Render(context);
    EXPECT_GT(renderer.polys, 150);
    EXPECT_LT(renderer.polys, 250);
}

// ---- a picture --------------------------------------------------------------------------

class PfxPictureTest : public PfxRenderTest {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value already set in the environment. Both variables must be
        // in place before the window and the device are created.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "particle test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        gl = std::make_unique<zCRnd_D3D>();
        gl->Vid_SelectScreenMode(1);
        ASSERT_EQ(gl->Vid_SetMode(1), 1);
        gl->StartFrame();
        PfxRenderTest::SetUp();
        // The base setup has just installed the recording renderer, so the real one can only take
        // its place afterwards.
        zrenderer = gl.get();
        plat::gfx::Device& d = gl->GetDevice();
        texture.device = d.CreateTexture(plat::gfx::TEX_ARGB8888, 4, 4, 1);
        void* bits = nullptr;
        int pitch = 0;
        ASSERT_GE(d.LockTextureLevel(texture.device, 0, bits, pitch), 0);
        // A row is 4 texels of 4 bytes, 16 in all, but rows lie a pitch apart, which may be more.
        // Opaque white leaves the particle's own colour unchanged.
        for (int y = 0; y < 4; ++y) std::memset(static_cast<uint8_t*>(bits) + y * pitch, 0xFF, 16);
        d.UnlockTextureLevel(texture.device, 0);
    }
    void TearDown() override {
        // The texture, the batcher and the effects go while the device still exists; the device
        // goes before its window.
        gl->GetDevice().ReleaseTexture(texture.device);
        zCPFXBatcher::Release();
        PfxRenderTest::TearDown();
        gl.reset();
        zCRnd_D3D::ResetProjectionGiven();
        plat::DestroyMainWindow();
    }
    zRGBA At(int x, int y) {
        zTRndBufferDesc desc;
        EXPECT_EQ(gl->Vid_Lock(desc), 1);
        uint32_t p = 0;
        // Pixels are 4 bytes with red in bits 16 to 23: 0x00C8783C gives 200, 120, 60. Without a
        // buffer the result is black.
        if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
        gl->Vid_Unlock();
        return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
    }
    std::unique_ptr<zCRnd_D3D> gl;
};

TEST_F(PfxPictureTest, AnAdditiveParticleBrightensTheFrameWhereItIs) {
    TestCamera cam;
    def->startColor[0] = 200;
    def->startColor[1] = 120;
    def->startColor[2] = 60;
    def->startSize[0] = def->startSize[1] = 20;
    gl->Vid_Clear(zRGBA(40, 40, 40, 255), 3);
    // 20 units at depth 200 cover 32 pixels around the point's screen position.
    zCParticleFX* fx = Effect(zVECTOR3(100, 50, 200));
    ASSERT_TRUE(fx->Render(context));
    // The pixels are read from the frame itself, so the queued polygons have to be drawn first.
    gl->FlushAlphaSortQueue();
    gl->FlushAlphaPolyQueue();
    // x 100 at depth 200 lies 100 / 200 * 320 = 160 pixels right of the centre, and y 50 lies 80
    // pixels above it, with rows counted downwards. Added in full, the colour would give 40 + 200
    // = 240 in red.
    const zRGBA lit = At(320 + 160, 240 - 80);
    EXPECT_GT(lit.r, 200);
    EXPECT_GT(lit.g, 130);
    EXPECT_GT(lit.b, 80);
    EXPECT_GT(lit.r, lit.g);
    // The point mirrored through the centre keeps the clear colour, so the brightening is local.
    const zRGBA dark = At(320 - 160, 240 + 80);
    EXPECT_NEAR(dark.r, 40, 1);
    EXPECT_NEAR(dark.g, 40, 1);
}

TEST_F(PfxPictureTest, AFadingParticleShowsHalfWayThroughItsFade) {
    TestCamera cam;
    def->startColor[0] = def->startColor[1] = def->startColor[2] = 200;
    def->startSize[0] = def->startSize[1] = 20;
    def->texAnimMode = 2;
    def->alphaStart = 200;
    def->alphaEnd = 0;
    def->invAlphaRange = -1.0f / 200.0f;
    gl->Vid_Clear(zRGBA(40, 40, 40, 255), 3);
    zCParticleFX* fx = Effect(zVECTOR3(100, 50, 200));
    ASSERT_NE(fx->GetFirstParticle(), nullptr);
    // (100 - 200) * -1/200 = 0.5 is the peak of the sine, where the particle shows its whole alpha
    // of 100.
    fx->GetFirstParticle()->alpha = 100;
    ASSERT_TRUE(fx->Render(context));
    gl->FlushAlphaSortQueue();
    gl->FlushAlphaPolyQueue();
    // Drawn with its alpha, the particle adds to the grey background.
    EXPECT_GT(At(320 + 160, 240 - 80).r, 55);
}

}  // namespace
