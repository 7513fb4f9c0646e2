// The render dispatcher on a recording renderer: shaders built from
// materials, the passes and stage states they draw with, world polygons
// registered by the level drawing stand-in and flushed in batches, the
// transparent queue, the detail presets and the "ZTOGGLE TNL" switch.
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/tests/zDispatchTestSupport.h"
#include "engine/render/zCamera.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace dispatchtest;

namespace {

// Runs the global dispatcher against a renderer that writes down its calls as text and its draws
// as records. A test builds materials and polygons in the world member, then either builds a
// shader and draws with it, or registers polygons and flushes the frame. What it checks afterwards
// is the recorded calls, draws and queue. The dispatcher and its switches are shared by all tests,
// so the fixture sets them up afresh each time.
class DispatcherTest : public testing::Test {
protected:
    void SetUp() override {
        // The renderer is in place before Init and stays until after Exit, so the dispatcher has
        // it for its whole life.
        zrenderer = &renderer;
        zrenderDispatcher.Init();
        // These switches are static and some tests change them, for instance by turning detail
        // textures off, so each test starts from known values.
        zCRenderDispatcher::useHardwareTransform = 1;
        zCRenderDispatcher::detailTexturesEnabled = 1;
        zCRenderDispatcher::envMappingEnabled = 1;
        zCRenderDispatcher::farClipAlphaFade = 0;
    }
    void TearDown() override {
        zrenderDispatcher.Exit();
        // Tests point the active camera at a local object, so the pointer must not be carried over
        // into the next test.
        zCViewCamera::activeCam = nullptr;
        zrenderer = nullptr;
    }
    // The index of the first call equal to `call` from `from` on, or -1.
    int Find(const std::string& call, int from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < renderer.calls.size(); ++i)
            if (renderer.calls[i] == call) return static_cast<int>(i);
        // Since -1 is less than every index, a check that one call comes after another also fails
        // when the later call is missing.
        return -1;
    }
    // The calls between the previous draw and draw number n (0-based).
    std::vector<std::string> BeforeDraw(int n) const {
        // The list is emptied at each draw and returned on reaching number n. Without that many
        // draws the result is empty, which would let a check for an absent call pass, so the tests
        // assert the number of draws first. Calls after the last draw can't be seen here and are
        // looked up with Find.
        std::vector<std::string> out;
        int seen = 0;
        for (const std::string& c : renderer.calls) {
            if (c.rfind("draw ", 0) == 0) {
                if (seen++ == n) return out;
                out.clear();
            } else {
                out.push_back(c);
            }
        }
        return {};
    }
    static bool Has(const std::vector<std::string>& calls, const std::string& c) {
        return std::find(calls.begin(), calls.end(), c) != calls.end();
    }
    // The text has to match what the recording renderer writes for a texture stage state, as the
    // calls are compared as whole strings.
    static std::string Tss(int stage, int state, int value) {
        return "tss " + std::to_string(stage) + " " + std::to_string(state) + " " + std::to_string(value);
    }

    RecordingRenderer renderer;
    World world;
    testsupport::LogCapture log;
};

}  // namespace

TEST_F(DispatcherTest, LightmappedMaterialsTakeTwoPassesOnOneUnitAndOneOnTwo) {
    zCTexture* stone = world.Texture("STONE.TGA");
    zCTexture* light = world.Texture("LIGHT");
    zCMaterial* m = world.Material(stone, zRND_ALPHA_FUNC_NONE, zRGBA(200, 100, 50, 255));

    // The number of texture units is set before the shader is built, because BuildShader orders
    // the stages by it. With one unit the plain texture comes first and the lightmap is multiplied
    // over it in a second pass.
    renderer.units = 1;
    zTRndShader* s = zrenderDispatcher.BuildShader(m, light, 1, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->numStages, 2);
    EXPECT_EQ(s->stages[0]->texture, stone);
    EXPECT_EQ(s->stages[0]->blendFunc, zRND_ALPHA_FUNC_NONE);
    EXPECT_EQ(s->stages[1]->kind, zTRndShaderStage::KIND_LIGHTMAP);
    EXPECT_EQ(s->stages[1]->blendFunc, zRND_ALPHA_FUNC_MUL);
    zCVertexBufferDyn* dyn = zrenderDispatcher.GetDynamicVertexBuffer(s);
    // Three vertices from the start of the buffer are drawn, so each pass is recorded as "draw 3".
    zrenderDispatcher.DrawVertexBufferShader(dyn->GetVertexBuffer(), 0, 3, nullptr, 0, s);
    ASSERT_EQ(renderer.draws.size(), 2u);
    const std::vector<std::string> first = BeforeDraw(0), second = BeforeDraw(1);
    EXPECT_TRUE(Has(first, "tex 0 STONE.TGA"));
    EXPECT_TRUE(Has(first, "blend 1"));
    EXPECT_FALSE(Has(first, "zwrite 0"));  // a single opaque pass keeps the depth state
    EXPECT_TRUE(Has(second, "tex 0 LIGHT"));
    EXPECT_TRUE(Has(second, "blend 5"));
    EXPECT_TRUE(Has(second, Tss(0, zRND_TSS_TEXCOORDINDEX, 1)));
    EXPECT_TRUE(Has(second, Tss(0, zRND_TSS_COLOROP, zRND_TOP_ADD)));  // dynamic light adds to the lightmap
    EXPECT_TRUE(Has(second, "zcmp 3"));
    EXPECT_TRUE(Has(second, "zwrite 0"));
    // Depth writing is switched off for the second pass and has to come back on after drawing, or
    // later opaque polygons would leave no depth.
    EXPECT_GT(Find("zwrite 1"), Find("draw 3"));

    // Both records are emptied, so that draw 0 is again the first draw of the new shader.
    renderer.calls.clear();
    renderer.draws.clear();
    renderer.units = 2;
    s = zrenderDispatcher.BuildShader(m, light, 1, 0);
    ASSERT_EQ(s->numStages, 2);
    EXPECT_EQ(s->stages[0]->texture, light);
    // Two units allow both stages in one pass. The lightmap goes first on unit 0, and the stone
    // texture is multiplied onto it by unit 1, so one draw is enough.
    EXPECT_TRUE(s->stages[0]->pairedWithNext);
    zrenderDispatcher.DrawVertexBufferShader(dyn->GetVertexBuffer(), 0, 3, nullptr, 0, s);
    ASSERT_EQ(renderer.draws.size(), 1u);
    const std::vector<std::string> pass = BeforeDraw(0);
    EXPECT_TRUE(Has(pass, "tex 0 LIGHT"));
    EXPECT_TRUE(Has(pass, "tex 1 STONE.TGA"));
    EXPECT_TRUE(Has(pass, Tss(1, zRND_TSS_COLOROP, zRND_TOP_MODULATE)));
    // Unit 1 is disabled after the draw, since otherwise the stone texture would also be applied
    // to whatever is drawn next with one texture.
    EXPECT_GT(Find(Tss(1, zRND_TSS_COLOROP, zRND_TOP_DISABLE)), Find("draw 3"));
}

TEST_F(DispatcherTest, AlphaTexturesTestWaterBlendsAndEnvironmentAdds) {
    // The material leaves its blend function at the default here, so it is the texture with alpha
    // that decides how the polygon is drawn.
    zCTexture* leaves = world.Texture("LEAVES.TGA", true);
    zCMaterial* m = world.Material(leaves);
    zTRndShader* s = zrenderDispatcher.BuildShader(m, nullptr, 1, 0);
    zCVertexBufferDyn* dyn = zrenderDispatcher.GetDynamicVertexBuffer(s);
    zrenderDispatcher.DrawVertexBufferShader(dyn->GetVertexBuffer(), 0, 3, nullptr, 0, s);
    EXPECT_TRUE(Has(BeforeDraw(0), "blend 7"));
    EXPECT_TRUE(Has(BeforeDraw(0), Tss(0, zRND_TSS_ALPHAOP, zRND_TOP_SELECTARG1)));

    // Water with environment mapping: factor alpha times vertex alpha, and
    // an added environment stage with the camera's matrix.
    zCViewCamera cam;
    zMATRIX4 view = zMATRIX4::Identity;
    // The offset of 5 serves as a mark: finding it in the last texture matrix shows that the
    // environment stage took the matrix of the active camera.
    view.m[0][3] = 5.0f;
    cam.SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, view);
    zCViewCamera::activeCam = &cam;
    zCMaterial* water = world.Material(world.Texture("WATER.TGA"), zRND_ALPHA_FUNC_BLEND);
    water->SetMatGroup(zMAT_GROUP_WATER);
    // Group and flag are set before BuildShader, which reads them to choose the alpha source and
    // to add the environment stage.
    water->SetFlag(zCMaterial::FLAG_ENV_MAPPING, true);
    s = zrenderDispatcher.BuildShader(water, nullptr, 1, 0);
    ASSERT_EQ(s->numStages, 2);
    EXPECT_EQ(s->stages[0]->alphaSource, zTRndShaderStage::ALPHA_FACTOR_TIMES_VERTEX);
    EXPECT_EQ(s->stages[1]->blendFunc, zRND_ALPHA_FUNC_ADD);
    EXPECT_EQ(s->stages[1]->texTransform, zTRndShaderStage::TRAFO_CAMERA);
    EXPECT_EQ(s->stages[1]->texture, zrenderDispatcher.GetWaterEnvironmentTexture());
    EXPECT_TRUE(s->hasEnvironment);
    // A shader with an environment stage needs vertices with normals. Only that bit of the format
    // is compared, so the other parts of it may vary.
    EXPECT_EQ(
        zrenderDispatcher.GetDynamicVertexBuffer(s)->GetVertexBuffer()->GetVertexFormat() & zVBUFFER_VERTFORMAT_NORMAL,
        static_cast<uint32_t>(zVBUFFER_VERTFORMAT_NORMAL));
    renderer.calls.clear();
    renderer.draws.clear();
    zrenderDispatcher.DrawVertexBufferShader(dyn->GetVertexBuffer(), 0, 3, nullptr, 0, s);
    // One unit means one pass for the water texture and another for the environment, which is why
    // the added stage is looked for before draw 1.
    ASSERT_EQ(renderer.draws.size(), 2u);
    EXPECT_TRUE(Has(BeforeDraw(1), "blend 3"));
    EXPECT_TRUE(Has(BeforeDraw(1), "trafo 2"));
    EXPECT_FLOAT_EQ(renderer.lastTextureMatrix.m[0][3], 5.0f);

    // A shader built while an object is drawn transparent.
    zrenderDispatcher.objectAlpha = 128;
    // Alpha and blend function of the object override the opaque wood material: the stage blends
    // and takes its alpha of 128 from the factor.
    zrenderDispatcher.objectBlendFunc = zRND_ALPHA_FUNC_BLEND;
    s = zrenderDispatcher.BuildShader(world.Material(world.Texture("WOOD.TGA")), nullptr, 1, 0);
    EXPECT_EQ(s->stages[0]->blendFunc, zRND_ALPHA_FUNC_BLEND);
    EXPECT_EQ(s->stages[0]->factorColor.alpha, 128);
    EXPECT_EQ(s->stages[0]->alphaSource, zTRndShaderStage::ALPHA_FACTOR);
    // The dispatcher is global, so the object state is set back to opaque; otherwise it would leak
    // into shaders built later.
    zrenderDispatcher.objectAlpha = 255;
    zrenderDispatcher.objectBlendFunc = zRND_ALPHA_FUNC_NONE;
}

TEST_F(DispatcherTest, DetailTexturesFollowTheDeviceAndThePresets) {
    // The presets are static, so the list is emptied before parsing and again after the checks.
    zCRenderDispatcher::ClearDetailTexturePresets();
    // The text mixes line ends, spaces and tabs on purpose. Names are stored in upper case, the
    // first line for a texture wins over a later one (scale 4, not 8), and a line without a number
    // gets scale 0.
    zCRenderDispatcher::ParseDetailTexturePresets(
        "stone01.tga detail_rock.tga 4\r\nSTONE01.TGA other.tga 8\n\tgrass.tga\tdetail_grass.tga\n");
    const zTDetailTexturePreset* p = zCRenderDispatcher::FindDetailTexturePreset("STONE01.TGA");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->detailTextureName, "DETAIL_ROCK.TGA");
    EXPECT_FLOAT_EQ(p->scale, 4.0f);
    ASSERT_NE(zCRenderDispatcher::FindDetailTexturePreset("GRASS.TGA"), nullptr);
    EXPECT_FLOAT_EQ(zCRenderDispatcher::FindDetailTexturePreset("GRASS.TGA")->scale, 0.0f);
    // The parser converts case but the lookup does not, so callers have to pass names in upper
    // case.
    EXPECT_EQ(zCRenderDispatcher::FindDetailTexturePreset("stone01.tga"), nullptr);
    zCRenderDispatcher::ClearDetailTexturePresets();

    zCMaterial* m = world.Material(world.Texture("ROCK.TGA"));
    m->SetDetailTexture(world.Texture("DETAIL.TGA"), 4.0f);
    zTRndShader* s = zrenderDispatcher.BuildShader(m, nullptr, 1, 0);
    ASSERT_EQ(s->numStages, 2);
    EXPECT_EQ(s->stages[1]->kind, zTRndShaderStage::KIND_DETAIL);
    EXPECT_EQ(s->stages[1]->blendFunc, zRND_ALPHA_FUNC_MUL2);
    // The scale of 4 from the material becomes the texture transform of the detail stage, which
    // repeats the detail texture four times as often as the base texture.
    EXPECT_FLOAT_EQ(s->stages[1]->transformU, 4.0f);

    // On a device that can't blend by diffuse alpha, building a shader drops the detail stage and
    // also clears the static switch.
    renderer.blendDiffuseAlpha = 0;
    s = zrenderDispatcher.BuildShader(m, nullptr, 1, 0);
    EXPECT_EQ(s->numStages, 1);
    EXPECT_EQ(zCRenderDispatcher::detailTexturesEnabled, 0);
    // Giving the ability back has no effect, because the cleared switch is what counts from now
    // on. SetUp turns it on again for the next test.
    renderer.blendDiffuseAlpha = 1;
    s = zrenderDispatcher.BuildShader(m, nullptr, 1, 0);
    EXPECT_EQ(s->numStages, 1);  // off for the rest of the run
}

TEST_F(DispatcherTest, ToggleTnlRoutesPolygonsOneByOne) {
    zSTRING reply;
    // The switch is on from SetUp, so the first command turns it off. Lower case works here as
    // upper case does further down.
    EXPECT_EQ(zCRenderDispatcher::EvalConsoleCommand("ztoggle tnl", reply), 1);
    EXPECT_EQ(reply, "tnl off");
    zCMaterial* m = world.Material(world.Texture("A.TGA"));
    zCPolygon* a = world.Quad(m, 0, 0, 1, 1, 5);
    zCPolygon* b = world.Quad(m, 1, 0, 2, 1, 5);
    zrenderDispatcher.RegisterPolygon(a);
    zrenderDispatcher.RegisterPolygon(b);
    zrenderDispatcher.FlushFrame();
    // With the switch off, polygons go to the renderer singly and in the order they were
    // registered, and no vertex buffer is drawn.
    EXPECT_EQ(renderer.renderedPolys, (std::vector<zCPolygon*>{a, b}));
    EXPECT_TRUE(renderer.draws.empty());
    // The flush also has to reset the material. Polygons left in its list would otherwise be taken
    // along into a later frame.
    EXPECT_EQ(m->rndFrameStamp, -1);
    EXPECT_TRUE(m->rndFramePolys.empty());
    EXPECT_EQ(zCRenderDispatcher::EvalConsoleCommand("ZTOGGLE TNL", reply), 1);
    EXPECT_EQ(reply, "tnl on");
    // A command for something else returns 0, which leaves it unhandled.
    EXPECT_EQ(zCRenderDispatcher::EvalConsoleCommand("ZTOGGLE OTHER", reply), 0);
}

TEST_F(DispatcherTest, WorldPolygonsAreBatchedPerMaterialAndLightmap) {
    renderer.units = 2;
    zCMaterial* m = world.Material(world.Texture("FLOOR.TGA"));
    struct Case {
        int corners;
        int vertices;
    };
    // A polygon with n corners is split into a fan of n - 2 triangles, each with its own three
    // vertices: 4 corners give 2 * 3 = 6, and 7 corners give 5 * 3 = 15.
    for (const Case& c : {Case{3, 3}, Case{4, 6}, Case{7, 15}}) {
        std::vector<zVECTOR3> pts;
        for (int i = 0; i < c.corners; ++i)
            pts.push_back(zVECTOR3(std::cos(i * 6.2831853f / c.corners), std::sin(i * 6.2831853f / c.corners), 5));
        renderer.draws.clear();
        zrenderDispatcher.RegisterPolygon(world.Poly(m, pts));
        zrenderDispatcher.FlushFrame();
        ASSERT_EQ(renderer.draws.size(), 1u);
        EXPECT_EQ(renderer.draws[0].count, c.vertices);
    }

    // Alternating lightmaps: sorted into two batches.
    zCLightMap* l1 = world.LightMap(world.Texture("LM1"), 4);
    zCLightMap* l2 = world.LightMap(world.Texture("LM2"), 4);
    renderer.draws.clear();
    for (int i = 0; i < 6; ++i) zrenderDispatcher.RegisterPolygon(world.Quad(m, 0, 0, 1, 1, 5, i % 2 ? l2 : l1));
    // Registering a second lightmap for the same material marks it for sorting. Without this the
    // six quads would fall into six batches; sorted, they form two of 3 * 6 = 18 vertices.
    EXPECT_EQ(m->rndLightmapSort, 1);
    zrenderDispatcher.FlushFrame();
    ASSERT_EQ(renderer.draws.size(), 2u);
    EXPECT_EQ(renderer.draws[0].count, 18);
    EXPECT_EQ(renderer.draws[1].count, 18);
    // Lightmap coordinates in the second set: the corner (1, 0) of a lightmap
    // of size 4 lies at u 0.25, v 0.
    auto* vb = static_cast<MemoryVertexBuffer*>(renderer.draws[0].buffer);
    // A vertex is 32 bytes: 12 for the position, 4 for the colour and 8 for each of two coordinate
    // sets. The second set therefore starts at byte 24, and for vertex 1 at 32 + 24 = 56.
    EXPECT_EQ(vb->stride, 12 + 4 + 16);
    float uv1[2];
    std::memcpy(uv1, renderer.draws[0].vertices.data() + 1 * vb->stride + 24, 8);
    EXPECT_FLOAT_EQ(uv1[0], 0.25f);
    EXPECT_FLOAT_EQ(uv1[1], 0.0f);

    // Without the sort flag each run of one lightmap is a batch of its own.
    renderer.draws.clear();
    std::vector<zCPolygon*> alternating;
    // The last six polygons of the world are the alternating quads from above, so no polygon may
    // be created between there and here.
    for (size_t i = world.polys.size() - 6; i < world.polys.size(); ++i) alternating.push_back(world.polys[i].get());
    // This call skips registration and with it the sort, so the order stays as given and each
    // change of lightmap starts a new batch.
    zrenderDispatcher.DrawPolygonBatches(alternating, nullptr);
    EXPECT_EQ(renderer.draws.size(), 6u);

    // Many polygons fill the 2048-vertex buffer and go on at its start.
    renderer.draws.clear();
    // 400 quads make 400 * 6 = 2400 vertices, more than the buffer holds, so at least two draws
    // are needed.
    for (int i = 0; i < 400; ++i) zrenderDispatcher.RegisterPolygon(world.Quad(m, 0, 0, 1, 1, 5));
    zrenderDispatcher.FlushFrame();
    int total = 0;
    for (const Draw& d : renderer.draws) {
        // No batch may run past the end of the buffer, and the sum shows that no triangle is lost
        // where it starts over.
        EXPECT_LE(d.first + d.count, zCRenderDispatcher::DYN_BUFFER_VERTS);
        total += d.count;
    }
    EXPECT_EQ(total, 2400);
}

TEST_F(DispatcherTest, TransparentWorldPolygonsQueueAndBatchRunsOfOneShader) {
    zCMaterial* glass = world.Material(world.Texture("GLASS.TGA"), zRND_ALPHA_FUNC_BLEND);
    zCMaterial* smoke = world.Material(world.Texture("SMOKE.TGA"), zRND_ALPHA_FUNC_ADD);
    // The default blend function stands beside the blending ones because, for world polygons, it
    // too has to go through the queue.
    zCMaterial* plain = world.Material(world.Texture("PLAIN.TGA"), zRND_ALPHA_FUNC_MAT_DEFAULT);
    zrenderDispatcher.RegisterPolygon(world.Quad(glass, 0, 0, 1, 1, 10));
    zrenderDispatcher.RegisterPolygon(world.Quad(glass, 0, 0, 1, 1, 11));
    zrenderDispatcher.RegisterPolygon(world.Quad(smoke, 0, 0, 1, 1, 5));
    zrenderDispatcher.RegisterPolygon(world.Quad(plain, 0, 0, 1, 1, 1));
    // Flushing the frame only queues transparent polygons. They are drawn when the renderer
    // empties its sorted queue.
    zrenderDispatcher.FlushFrame();
    EXPECT_TRUE(renderer.draws.empty());
    ASSERT_EQ(renderer.queue.size(), 4u);
    EXPECT_FLOAT_EQ(renderer.queue[0]->sortKey, 4010.0f);  // depth along the view axis + 4000
    renderer.FlushAlphaSortQueue();
    // Glass (far, two in a row), smoke, the default-blend material.
    ASSERT_EQ(renderer.draws.size(), 3u);
    EXPECT_EQ(renderer.draws[0].count, 12);
    EXPECT_EQ(renderer.draws[1].count, 6);
    EXPECT_EQ(renderer.draws[2].count, 6);

    // More transparent polygons than the pool holds: the surplus is left out.
    for (int i = 0; i < zCRenderDispatcher::MAX_ALPHA_WORLD_POLYS + 10; ++i)
        zrenderDispatcher.RegisterPolygon(world.Quad(glass, 0, 0, 1, 1, 10));
    zrenderDispatcher.FlushFrame();
    EXPECT_EQ(renderer.queue.size(), static_cast<size_t>(zCRenderDispatcher::MAX_ALPHA_WORLD_POLYS));
    // Ten polygons are too many, but the message appears once and not for each of them.
    EXPECT_EQ(log.Count("D: RNDMAN: too many alphaWorldPolys!"), 1);
    // The queue is emptied without drawing, so that the next count starts from zero.
    renderer.queue.clear();

    // More pooled shaders than a frame holds: the surplus materials wait.
    for (int i = 0; i < zCRenderDispatcher::MAX_SHADERS + 2; ++i) {
        // A texture of its own for every material keeps the shaders from being shared. With one
        // quad each, the queue length then equals the number of shaders handed out.
        zCMaterial* m = world.Material(world.Texture(("T" + std::to_string(i)).c_str()), zRND_ALPHA_FUNC_BLEND);
        zrenderDispatcher.RegisterPolygon(world.Quad(m, 0, 0, 1, 1, 10));
    }
    zrenderDispatcher.FlushFrame();
    EXPECT_EQ(renderer.queue.size(), static_cast<size_t>(zCRenderDispatcher::MAX_SHADERS));
    EXPECT_EQ(log.Count("D: RNDMAN: too many shaders!"), 1);
    renderer.queue.clear();
}

TEST_F(DispatcherTest, WaterVerticesFadeByViewAngleAndDistance) {
    zCRenderDispatcher::farClipAlphaFade = 1;
    zCViewCamera cam;
    zCViewCamera::activeCam = &cam;
    cam.SetFarClipDistance(1500.0f);
    cam.SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, zMATRIX4::Identity);  // at the origin, looking along z
    zCMaterial* water = world.Material(world.Texture("WATER.TGA"), zRND_ALPHA_FUNC_BLEND);
    water->SetMatGroup(zMAT_GROUP_WATER);
    // Sends one water polygon through the whole path and returns the alpha that arrives in the
    // vertex buffer.
    const auto alphaOf = [&](const std::vector<zVECTOR3>& pts, zVECTOR3 normal) {
        zCPolygon* p = world.Poly(water, pts);
        // Every corner gets the same normal before registration, since the angle alpha is worked
        // out per vertex from its normal and the view direction.
        for (int i = 0; i < p->GetNumVertices(); ++i) p->GetFeature(i)->normal = normal;
        renderer.draws.clear();
        zrenderDispatcher.RegisterPolygon(p);
        zrenderDispatcher.FlushFrame();
        // Water blends, so FlushFrame merely queues it; the vertices reach a draw when the queue
        // is flushed.
        renderer.FlushAlphaSortQueue();
        EXPECT_EQ(renderer.draws.size(), 1u);
        const auto* vb = static_cast<MemoryVertexBuffer*>(renderer.draws[0].buffer);
        uint32_t color;
        // The colour follows the 12 bytes of position. Only the first vertex is read, so the first
        // point of each case sets angle and depth: (0, -1, 100) with an upward normal is seen at
        // about 89.4 degrees.
        std::memcpy(&color, renderer.draws[0].vertices.data() + 12, 4);
        (void)vb;
        // Alpha is the top byte of the packed colour.
        return static_cast<int>(color >> 24);
    };
    // Seen straight along the normal, near: 90.
    EXPECT_EQ(alphaOf({{0, 0, 100}, {1, 0, 100}, {0, 1, 100}}, zVECTOR3(0, 0, -1)), 90);
    // Seen at a grazing angle (more than 85 degrees): 255.
    EXPECT_EQ(alphaOf({{0, -1, 100}, {1, -1, 100}, {0, -1, 101}}, zVECTOR3(0, 1, 0)), 255);
    // Far clip 1500: F 1000; at depth 750 half of the angle alpha.
    EXPECT_EQ(alphaOf({{0, 0, 750}, {1, 0, 750}, {0, 1, 750}}, zVECTOR3(0, 0, -1)), 45);
    // At depth F and beyond: 0.
    EXPECT_EQ(alphaOf({{0, 0, 1000}, {1, 0, 1000}, {0, 1, 1000}}, zVECTOR3(0, 0, -1)), 0);
}
