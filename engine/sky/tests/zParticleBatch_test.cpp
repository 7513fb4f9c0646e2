// Particles drawn through the shared vertex buffer: the batched quads land
// where the polygon path puts them, one batch per effect is drawn from the
// transparent queue, a full buffer falls back to polygons, and the effect
// switches read while drawing (suppression, camera light range).
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/render/zRndD3D_VertexBuffer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "engine/sky/zParticleBatch.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace skytest;

namespace {

// Screen corners and colour of one drawn quad or triangle.
struct DrawnCorner {
    // Both drawing paths are reduced to this form: the polygon path fills it from the projected
    // corner and its inverse depth, the batch path from the vertex in the buffer, so the two can
    // be compared field by field.
    float x, y, rhw;
    uint32_t color;
};

// Records the polygons (projected corners) and, with buffers, makes
// memory-only vertex buffers, keeps the transparent queue and records what
// its objects draw.
class BatchRenderer : public zCRendererStub {
public:
    // With false, NewVertexBuffer answers null and the particles have to go through RenderPoly;
    // with true they are batched. The choice holds for the renderer's whole life.
    explicit BatchRenderer(bool buffers) : buffers(buffers) {}
    bool buffers;
    // Stays -1 until the first polygon arrives, so a test that expects 0 also fails when nothing
    // was drawn.
    int32_t lightRangeSeen = -1;
    std::vector<std::vector<DrawnCorner>> polys;
    // Borrowed pointers in the order they were queued; flushing draws and forgets them but deletes
    // nothing.
    std::vector<zCRndAlphaSortObject*> queue;
    struct Draw {
        int first, count, indexCount, blend;
        // Points into the list of whoever drew, so it is good only while that buffer lives;
        // firstIndices holds copies that outlast it.
        const uint16_t* indices;
        std::vector<uint16_t> firstIndices;  // up to six
    };
    std::vector<Draw> draws;
    int blend = -1;
    zCVertexBuffer* lastBuffer = nullptr;

    void RenderPoly(zCPolygon* poly) override {
        // The range has to be read during the draw call, because the effect puts the old value
        // back before Render returns.
        lightRangeSeen = zTVobLightSet::cameraLightRange;
        std::vector<DrawnCorner> corners;
        const zRGBA mc = poly->GetMaterial()->GetColor();
        for (int i = 0; i < poly->numClipVert; ++i) {
            const zCVertexTransform* t = poly->clipVertList[i]->GetTransform();
            // Vertex alpha and material alpha are multiplied and shifted down by 8 bits, so full
            // opacity does not stay 255: 255 * 255 = 65025, and 65025 >> 8 = 254. With 200 in both
            // the result is 156.
            const zRGBA c = poly->clipFeatList[i]->dynamicLight;
            // The colour the renderer gives a textured transparent polygon.
            corners.push_back(
                {t->screenX, t->screenY, t->invZ, zCPFXBatcher::PackColor(c.r, c.g, c.b, (c.alpha * mc.alpha) >> 8)});
        }
        polys.push_back(corners);
    }
    zCVertexBuffer* NewVertexBuffer() override { return buffers ? new zCVertexBuffer_D3D(nullptr) : nullptr; }
    void QueueAlphaSortObject(zCRndAlphaSortObject* object) override { queue.push_back(object); }
    void FlushAlphaSortQueue() override {
        // The size is read again on each pass, so an object queued by another one's Draw would
        // still be drawn before the list is cleared.
        for (size_t i = 0; i < queue.size(); ++i) queue[i]->Draw(static_cast<int>(i));
        queue.clear();
    }
    int ApplyBlendFuncNow(int func) override {
        // Switching blending off is not recorded, so blend keeps the last real mode and each Draw
        // entry can report it.
        if (func != zRND_ALPHA_FUNC_NONE) blend = func;
        return 1;
    }
    int DrawVertexBuffer(zCVertexBuffer* buffer, int first, int count, const uint16_t* indices,
                         int indexCount) override {
        lastBuffer = buffer;
        std::vector<uint16_t> head;
        // Six indices are one quad's two triangles, enough to check the pattern without copying a
        // whole batch; a draw without indices leaves the copy empty.
        for (int i = 0; indices && i < std::min(indexCount, 6); ++i) head.push_back(indices[i]);
        draws.push_back({first, count, indexCount, blend, indices, head});
        return 1;
    }

    // The corners of quad q of the shared buffer.
    std::vector<DrawnCorner> BufferQuad(int q, int corners) const {
        // Quad q starts at vertex 4 * q, so quad 1 begins at vertex 4. The corners are copied out
        // before the unlock. Without a buffer or a lock the result is empty, which the callers
        // catch by checking its size first.
        zCVertexBuffer* vb = zCPFXBatcher::GetVertexBuffer();
        std::vector<DrawnCorner> out;
        if (!vb || !vb->Lock(zVBUFFER_LOCK_FLAG_READONLY)) return out;
        const auto* v = reinterpret_cast<const zTPFXBatchVertex*>(vb->basePtr) + static_cast<size_t>(q) * 4;
        for (int k = 0; k < corners; ++k) out.push_back({v[k].x, v[k].y, v[k].rhw, v[k].color});
        vb->Unlock();
        return out;
    }
};

// Gives each test a world, a fixed random seed and a private emitter definition. A test sets
// zrenderer itself, and after changing it releases the batcher so that the shared buffer is
// requested from the new renderer.
class PfxBatchTest : public testing::Test {
protected:
    void SetUp() override {
        // The script tree must stand before InitParticleSystem, and the particle system before
        // FindEmitterDef looks up PFX_BURST.
        tree = std::make_unique<ScriptTree>();
        zCSkyControler::SetActiveSkyControler(sky);
        zSRand(5);
        SetFrame(20, 1000);
        zCParticleFX::ResetFrameStamp();
        zCParticleFX::InitParticleSystem();
        zCPFXBatcher::Release();
        world = new zCWorld();
        // Works on a copy, so the changes below and in the tests leave the registered definition
        // alone.
        def = std::make_unique<zTPFXEmitterDef>(*zCParticleFX::FindEmitterDef("PFX_BURST"));
        def->AddReferences();
        // For this one-shot burst the rate is a plain count: 1 here gives exactly one particle at
        // the start, 5 gives five.
        def->rateValue = 1;
        def->shape = zPFX_SHAPE_POINT;
        // Without speed the particle stays at its spawn point, which keeps its screen position and
        // depth predictable.
        def->speedAverage = 0;
        def->visualQuad = 1;
        def->startSize[0] = 12;
        def->startSize[1] = 7;
        def->startColor[0] = 200;
        def->startColor[1] = 100;
        def->startColor[2] = 50;
        def->alphaStart = 180;
        def->blendFunc = zRND_ALPHA_FUNC_ADD;
        def->texture = &texture;
    }
    void TearDown() override {
        // The texture is a member of the fixture, not an object made with new, so the definition
        // drops the pointer before it is destroyed itself.
        def->texture = nullptr;
        // The vobs hold the effects, so they and the world go before the particle system is
        // cleaned up; the script tree goes last.
        for (zCVob* v : vobs) v->Release();
        world->Release();
        zCParticleFX::CleanupParticleSystem();
        zCPFXBatcher::Release();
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
        // After this the vob holds the only reference. The returned pointer is borrowed and stays
        // good while the vob is kept in vobs, until TearDown.
        fx->Release();
        vobs.push_back(vob);
        // Emission begins inside this call, so the definition must be fully set up before Effect
        // is called; tests count the particles right after it.
        fx->AssignEmitterAndStart(def.get(), 0);
        return fx;
    }

    std::unique_ptr<ScriptTree> tree;
    TestSky* sky = new TestSky();
    LoadedTexture texture;
    zCWorld* world = nullptr;
    std::vector<zCVob*> vobs;
    std::unique_ptr<zTPFXEmitterDef> def;
    zTRenderContext context;
};

// Draws one particle twice, first as a polygon and then, put back to its earlier state, through
// the buffer, and compares the corners one by one.
TEST_F(PfxBatchTest, BatchedQuadsMatchThePolygonPath) {
    TestCamera cam;
    struct Case {
        const char* name;
        int orientation;
        int quad;
    };
    const Case cases[] = {
        {"none quad", zPFX_ORIENT_NONE, 1},         {"none triangle", zPFX_ORIENT_NONE, 0},
        {"vel quad", zPFX_ORIENT_VEL, 1},           {"velo3d quad", zPFX_ORIENT_VELO3D, 1},
        {"velo3d triangle", zPFX_ORIENT_VELO3D, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        def->orientation = c.orientation;
        def->visualQuad = c.quad;
        zCParticleFX* fx = Effect(zVECTOR3(40, -30, 300));
        ASSERT_EQ(pfxtest::CountParticles(fx), 1);
        // The definition gives no speed, so the orientations that follow the velocity need a
        // direction set by hand.
        fx->GetFirstParticle()->velocity = zVECTOR3(0.3f, 0.4f, 0.5f);
        // Render also moves the particle's life along, so the whole record is saved to give the
        // second drawing the same input.
        const zTPFXParticle before = *fx->GetFirstParticle();

        BatchRenderer polyRenderer(false);
        zrenderer = &polyRenderer;
        zCPFXBatcher::Release();
        ASSERT_TRUE(fx->Render(context));
        ASSERT_EQ(polyRenderer.polys.size(), 1u);

        // The same particle again, through the buffer.
        zTPFXParticle* p = fx->GetFirstParticle();
        // The saved copy contains an old list link. The current one is kept and written back, so
        // restoring the particle cannot disturb the effect's list.
        zTPFXParticle* next = p->next;
        *p = before;
        p->next = next;
        BatchRenderer bufferRenderer(true);
        zrenderer = &bufferRenderer;
        zCPFXBatcher::Release();
        ASSERT_TRUE(fx->Render(context));
        EXPECT_TRUE(bufferRenderer.polys.empty());
        ASSERT_EQ(bufferRenderer.queue.size(), 1u);
        const int n = c.quad ? 4 : 3;
        const std::vector<DrawnCorner> got = bufferRenderer.BufferQuad(0, n);
        const std::vector<DrawnCorner>& want = polyRenderer.polys[0];
        ASSERT_EQ(want.size(), static_cast<size_t>(n));
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(got[static_cast<size_t>(k)].x, want[static_cast<size_t>(k)].x, 1e-3f) << k;
            EXPECT_NEAR(got[static_cast<size_t>(k)].y, want[static_cast<size_t>(k)].y, 1e-3f) << k;
            EXPECT_NEAR(got[static_cast<size_t>(k)].rhw, want[static_cast<size_t>(k)].rhw, 1e-6f) << k;
            // Positions may differ by float rounding, but colours must match exactly, since both
            // sides hold whole packed bytes.
            EXPECT_EQ(got[static_cast<size_t>(k)].color, want[static_cast<size_t>(k)].color) << k;
        }
        // Render only queued the batch; the draw call recorded below happens here.
        bufferRenderer.FlushAlphaSortQueue();
        // Drawn with indices from the buffer's own list: two triangles per
        // quad, one per triangle.
        ASSERT_EQ(bufferRenderer.draws.size(), 1u);
        const BatchRenderer::Draw& drawn = bufferRenderer.draws[0];
        zCVertexBuffer* vb = zCPFXBatcher::GetVertexBuffer();
        ASSERT_NE(vb->GetIndexData(), nullptr);
        EXPECT_GE(drawn.indices, vb->GetIndexData());
        // The end of the index range is exclusive, so a draw that uses the list up to its last
        // entry is still inside it.
        EXPECT_LE(drawn.indices + drawn.indexCount, vb->GetIndexData() + vb->GetIndexCount());
        const std::vector<uint16_t> wantIndices =
            c.quad ? std::vector<uint16_t>{0, 1, 2, 0, 2, 3} : std::vector<uint16_t>{0, 1, 2};
        EXPECT_EQ(drawn.firstIndices, wantIndices);
        // The renderer is a local of this loop pass, so the buffer it made is released and the
        // global pointer cleared before it goes out of scope.
        zCPFXBatcher::Release();
        zrenderer = nullptr;
    }
}

TEST_F(PfxBatchTest, OneBatchPerEffectIsDrawnFromTheQueueAndAFullBufferFallsBackToPolygons) {
    TestCamera cam;
    BatchRenderer renderer(true);
    zrenderer = &renderer;
    // One effect takes the entire pool, which makes each Render the largest possible batch: four
    // vertices and six indices per particle.
    def->rateValue = zCParticleFX::kPoolSize;
    def->shape = zPFX_SHAPE_SPHERE;
    // All particles start between depth 950 and 1050, so their mean must lie within the tolerance
    // of 60 around 1000 checked below.
    def->shapeRadius = 50;
    zCParticleFX* fx = Effect(zVECTOR3(0, 0, 1000));
    ASSERT_EQ(pfxtest::CountParticles(fx), zCParticleFX::kPoolSize);

    ASSERT_TRUE(fx->Render(context));
    ASSERT_EQ(renderer.queue.size(), 1u);
    EXPECT_TRUE(renderer.polys.empty());
    // Sorted as a whole at the particles' mean depth.
    EXPECT_NEAR(renderer.queue[0]->sortKey, 1000.0f, 60.0f);
    renderer.FlushAlphaSortQueue();
    ASSERT_EQ(renderer.draws.size(), 1u);
    EXPECT_EQ(renderer.draws[0].first, 0);
    EXPECT_EQ(renderer.draws[0].count, 4 * zCParticleFX::kPoolSize);
    EXPECT_EQ(renderer.draws[0].indexCount, 6 * zCParticleFX::kPoolSize);
    EXPECT_EQ(renderer.draws[0].blend, zRND_ALPHA_FUNC_ADD);
    EXPECT_EQ(renderer.lastBuffer, zCPFXBatcher::GetVertexBuffer());

    // The queue was drawn: the next frame starts at the front again. Drawn
    // three times before a flush, the buffer holds two and the third goes
    // through polygons.
    renderer.draws.clear();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fx->Render(context));
    EXPECT_EQ(renderer.queue.size(), 2u);
    // The fallback takes the third pass as a whole: one polygon for each particle, none of them
    // squeezed into the buffer.
    EXPECT_EQ(renderer.polys.size(), static_cast<size_t>(pfxtest::CountParticles(fx)));
    renderer.FlushAlphaSortQueue();
    ASSERT_EQ(renderer.draws.size(), 2u);
    // The second batch lies behind the first one's vertices. Starting at 0 again would overwrite
    // corners that the queued first batch still has to draw.
    EXPECT_EQ(renderer.draws[1].first, 4 * zCParticleFX::kPoolSize);

    // Batches left in a queue that is never drawn are forgotten in the next
    // frame; drawing them late draws nothing.
    ASSERT_TRUE(fx->Render(context));
    ASSERT_EQ(renderer.queue.size(), 1u);
    // The total time moves from 1000 to 1020, which marks a new frame. The renders above shared
    // one time, so there it was the flush that freed the buffer.
    SetFrame(20, 1020);
    ASSERT_TRUE(fx->Render(context));
    ASSERT_EQ(renderer.queue.size(), 2u);
    renderer.draws.clear();
    renderer.FlushAlphaSortQueue();
    // Two objects are flushed, but the one from the earlier frame draws nothing, which leaves one
    // draw.
    EXPECT_EQ(renderer.draws.size(), 1u);
}

TEST_F(PfxBatchTest, SuppressedVobsEmitNothingAndTheCameraLightIsOffWhileDrawing) {
    TestCamera cam;
    BatchRenderer renderer(false);
    zrenderer = &renderer;
    def->rateValue = 5;
    zCVob* vob = new zCVob();
    vob->SetWorldPos(zVECTOR3(0, 0, 200));
    // Must be set before the emitter starts, because starting emits at once. That is why the vob
    // is built here and not with Effect.
    vob->SetSuppressEffects(true);
    world->InsertVob(vob);
    vobs.push_back(vob);
    auto* fx = new zCParticleFX();
    vob->SetVisual(fx);
    fx->Release();
    fx->AssignEmitterAndStart(def.get(), 0);
    EXPECT_EQ(pfxtest::CountParticles(fx), 0);
    vob->SetSuppressEffects(false);
    // The one-shot burst was used up while suppressed, so lifting the suppression alone brings no
    // particles; emission has to be restarted first.
    fx->RestartEmission();
    fx->EmitParticles();
    EXPECT_EQ(pfxtest::CountParticles(fx), 5);

    const int32_t rangeWas = zTVobLightSet::cameraLightRange;
    zTVobLightSet::cameraLightRange = 750;
    ASSERT_TRUE(fx->Render(context));
    EXPECT_FALSE(renderer.polys.empty());
    EXPECT_EQ(renderer.lightRangeSeen, 0);
    // The range is 0 only while the particles are drawn; Render puts the caller's 750 back.
    EXPECT_EQ(zTVobLightSet::cameraLightRange, 750);
    zTVobLightSet::cameraLightRange = rangeWas;
}

// Colours and alphas beyond the byte range (a long life, a broken
// definition's infinite speeds) are clamped alike on every drawing path.
TEST_F(PfxBatchTest, ColoursOutOfTheByteRangeAreClampedOnEveryPath) {
    TestCamera cam;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float alpha, r, g, b;
        uint32_t want;
    };
    // Fractions are cut off (10.7 gives 10), values outside 0 to 255 go to the nearer end, and
    // not-a-number becomes 0. Alpha counts twice, as vertex and as material alpha, so 300 is
    // clamped to 255 and ends as 254.
    const Case cases[] = {
        {"in range", 200, 10.7f, 128, 254.9f, zCPFXBatcher::PackColor(10, 128, 254, (200 * 200) >> 8)},
        {"below and above", 300, -20, 1e12f, -0.5f, zCPFXBatcher::PackColor(0, 255, 0, (255 * 255) >> 8)},
        {"not a number", nan, nan, inf, -inf, zCPFXBatcher::PackColor(0, 255, 0, 0)},
    };
    def->orientation = zPFX_ORIENT_NONE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool buffers : {true, false}) {
            SCOPED_TRACE(buffers ? "buffer" : "polygons");
            // Each path gets a fresh effect, since rendering changes the particle; the values
            // under test then replace those from the definition.
            zCParticleFX* fx = Effect(zVECTOR3(0, 0, 300));
            ASSERT_EQ(pfxtest::CountParticles(fx), 1);
            zTPFXParticle* p = fx->GetFirstParticle();
            p->alpha = c.alpha;
            p->color[0] = c.r;
            p->color[1] = c.g;
            p->color[2] = c.b;
            BatchRenderer renderer(buffers);
            zrenderer = &renderer;
            zCPFXBatcher::Release();
            ASSERT_TRUE(fx->Render(context));
            if (buffers) {
                ASSERT_EQ(renderer.queue.size(), 1u);
                const std::vector<DrawnCorner> got = renderer.BufferQuad(0, 4);
                ASSERT_EQ(got.size(), 4u);
                for (const DrawnCorner& corner : got) EXPECT_EQ(corner.color, c.want);
                renderer.FlushAlphaSortQueue();
            } else {
                ASSERT_EQ(renderer.polys.size(), 1u);
                for (const DrawnCorner& corner : renderer.polys[0]) EXPECT_EQ(corner.color, c.want);
            }
            zCPFXBatcher::Release();
            zrenderer = nullptr;
        }
    }
}

}  // namespace

// Particles die in the middle of the list on every update path (the batched
// quads, polygons, the pass of undrawn effects) while new ones take the
// freed records: after each pass the list is the new particles followed by
// the survivors in their old order, and it holds every record in use.
TEST_F(PfxBatchTest, ParticlesDyingAnywhereLeaveTheListInOrderOnEveryPath) {
    TestCamera cam;
    def->oneShot = 0;  // emits every frame
    def->rateValue = 500;  // 10 per 20 ms
    // The spread is almost as large as the average, so neighbours live for very different times
    // and deaths fall anywhere in the list, not just at its old end.
    def->lifeAverage = 100;
    def->lifeSpread = 90;
    def->speedAverage = 0.01f;
    zCParticleFX* fx = Effect(zVECTOR3(0, 0, 300));
    const auto list = [&] {
        std::vector<zTPFXParticle*> out;
        for (zTPFXParticle* p = fx->GetFirstParticle(); p; p = p->next) out.push_back(p);
        return out;
    };
    BatchRenderer buffers(true), polygons(false);
    int died = 0, reused = 0;
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE(frame);
        SetFrame(20, 1000.0f + 20.0f * static_cast<float>(frame + 1));
        const std::vector<zTPFXParticle*> before = list();
        std::vector<zTPFXParticle*> survivors;
        // Survivors are worked out from the effect time as it stands before the pass; a particle
        // whose death time equals it still lives.
        for (zTPFXParticle* p : before)
            if (p->deathTime >= fx->GetEffectTime()) survivors.push_back(p);
        died += static_cast<int>(before.size() - survivors.size());
        // The paths take turns on the same effect, so each one has to carry on with a list that
        // another left behind.
        switch (frame % 3) {
        case 0:
            zrenderer = &buffers;
            ASSERT_TRUE(fx->Render(context));
            buffers.FlushAlphaSortQueue();
            break;
        case 1:
            zrenderer = &polygons;
            ASSERT_TRUE(fx->Render(context));
            break;
        default: fx->ProcessParticles(); break;
        }
        const std::vector<zTPFXParticle*> after = list();
        // Guards the unsigned subtraction below against wrapping. Example: 30 particles, 4 die and
        // 10 are emitted, so 36 remain, 26 of them survivors and 10 fresh.
        ASSERT_GE(after.size(), survivors.size());
        const size_t fresh = after.size() - survivors.size();
        // Compares record addresses, not contents: survivors must keep both their records and
        // their order behind the fresh ones.
        EXPECT_TRUE(std::equal(survivors.begin(), survivors.end(), after.begin() + static_cast<std::ptrdiff_t>(fresh)));
        for (size_t i = 0; i < fresh; ++i)
            if (std::find(before.begin(), before.end(), after[i]) != before.end()) ++reused;
        // This is the only effect with particles, so the pool's count must equal the list's
        // length; a difference would mean a record lost or linked wrongly.
        EXPECT_EQ(zCParticleFX::GetNumParticlesInUse(), static_cast<int>(after.size()));
        EXPECT_EQ(pfxtest::CountParticles(fx), static_cast<int>(after.size()));
    }
    // About 400 particles are emitted over the 40 frames, so this shows that plenty of deaths were
    // really put to the test.
    EXPECT_GT(died, 100);
    EXPECT_GT(reused, 0);  // a record freed in a pass was emitted again in it
    fx->ReleaseParticles();
    EXPECT_EQ(zCParticleFX::GetNumParticlesInUse(), 0);
}
