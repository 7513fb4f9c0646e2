// Drawing progressive meshes through a recording renderer: the light set a
// draw activates, the material marking, environment mapping that follows the
// object's light, the sector flag of the ground and the sub-mesh order of
// objects drawn with partial alpha; models hand one light set to their node
// meshes and skins.
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/tests/zDispatchTestSupport.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Per draw: the texture on unit 0, the fog colour (black inside sectors) and
// the environment-map strength of every sub-mesh's material at that moment.
struct DrawState {
    std::string texture;
    uint32_t fog;
    std::vector<float> envStrength;
};

class DrawRecorder : public dispatchtest::RecordingRenderer {
public:
    const zCProgMeshProto* mesh = nullptr;
    std::vector<DrawState> drawStates;
    std::vector<int> lightTypes;  // non-empty SetLight calls in order
    uint32_t fog = 0;

    int SetLight(int, zTRndLight* light) override {
        if (light) lightTypes.push_back(light->type);
        return 1;
    }
    void SetFogRGB(const zRGBA& c) override { fog = c.GetPacked(); }
    int DrawVertexBuffer(zCVertexBuffer* b, int first, int count, const uint16_t* indices, int n) override {
        DrawState s{Name(stageTex[0]), fog, {}};
        if (mesh)
            for (int i = 0; i < mesh->numSubMeshes; ++i)
                s.envStrength.push_back(mesh->subMeshes[i].material->environmentalMappingStrength);
        drawStates.push_back(s);
        return RecordingRenderer::DrawVertexBuffer(b, first, count, indices, n);
    }
    void Reset() {
        drawStates.clear();
        lightTypes.clear();
    }
};

// A sky whose fog (background) colour is a dim blue.
class BlueSky : public zCSkyControler {
public:
    void SetTimeOfDay(float) override {}
    float GetTimeOfDay() const override { return 0; }
    void ResetDay() override {}
    void SetFarPlane(float) override {}
    float GetFarPlane() const override { return 5000; }
    void SetFarPlaneScale(float) override {}
    float GetFarPlaneScale() const override { return 1; }
    void SetBackgroundColor(zRGBA) override {}
    zRGBA GetBackgroundColor() const override { return zRGBA(10, 20, 90, 255); }
    zRGBA GetDefaultBackgroundColor() const override { return zRGBA(10, 20, 90, 255); }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void SetUnderwaterMode(int) override {}
    int IsUnderwaterMode() const override { return 0; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override {}
    void RenderAfterWorld(int) override {}
};

class FloorVob : public zCVob {
public:
    void SetFloor(zCPolygon* poly) { floorPolygon = poly; }
};

// A row of n unit quads in the x-z plane, quad i with texture "Q<i>.TGA".
zCMesh* QuadRow(int n, std::vector<zCTexture*>& textures, std::vector<zCMaterial*>& materials) {
    auto* mesh = new zCMesh;
    for (int i = 0; i < n; ++i) {
        const std::string name = "Q" + std::to_string(i);
        textures.push_back(new dispatchtest::FakeTexture((name + ".TGA").c_str()));
        auto* m = new zCMaterial(zSTRING(("PMDRAW_" + name).c_str()));
        m->AssignTexture(textures.back());
        materials.push_back(m);
        const float x = static_cast<float>(i) * 20.0f;
        zCPolyVertex* a = mesh->AddVertex(zVECTOR3(x, 0, 0));
        zCPolyVertex* b = mesh->AddVertex(zVECTOR3(x + 10, 0, 0));
        zCPolyVertex* c = mesh->AddVertex(zVECTOR3(x + 10, 0, 10));
        zCPolyVertex* d = mesh->AddVertex(zVECTOR3(x, 0, 10));
        pmtest::Tri(mesh, a, b, c, m);
        pmtest::Tri(mesh, a, c, d, m, {0, 0}, {1, 1}, {0, 1});
    }
    pmtest::Finish(mesh, "QUADROW.3DS");
    return mesh;
}

class ProgMeshDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = zrenderer;
        zrenderer = &renderer;
        zCProgMeshProto::CleanupModule();
        zCProgMeshProto::InitModule();
        zCMesh* source = QuadRow(9, textures, materials);
        pm = new zCProgMeshProto;
        ASSERT_EQ(zCProgMeshBuild::Build(source, pm, nullptr, zCProgMeshBuild::NO_LOD), 1);
        source->Release();
        ASSERT_EQ(pm->numSubMeshes, 9);
        renderer.mesh = pm;
        eye = new zCVob;
        camera.SetCameraVob(eye);
        camera.viewportHeight = 600;
        camera.fovY = 1.0f;
        object = new FloorVob;
        object->SetWorldPos(zVECTOR3(0, 0, 100));
        ctx.cam = &camera;
        ctx.vob = object;
        full.fraction = 4.0f;
        full.numVertices = full.numVerticesLow = pm->positions.num;
    }
    void TearDown() override {
        if (zCProgMeshProto::GetMarkMaterials()) zCProgMeshProto::ToggleMarkMaterials();
        zrenderDispatcher.objectAlpha = 255;
        pm->Release();
        object->Release();
        eye->Release();
        for (zCMaterial* m : materials) m->Release();
        for (zCTexture* t : textures) t->Release();
        for (zCTexture* t : markers) t->Release();
        zCProgMeshProto::CleanupModule();
        zrenderer = previous;
    }
    // The sub-meshes' own textures, in sub-mesh order.
    std::vector<std::string> OwnTextures() const {
        std::vector<std::string> out;
        for (int i = 0; i < pm->numSubMeshes; ++i)
            out.push_back(DrawRecorder::Name(pm->subMeshes[i].material->GetTexture()));
        return out;
    }
    std::vector<std::string> DrawnTextures() const {
        std::vector<std::string> out;
        for (const DrawState& s : renderer.drawStates) out.push_back(s.texture);
        return out;
    }

    DrawRecorder renderer;
    zCRenderer* previous = nullptr;
    std::vector<zCTexture*> textures, markers;
    std::vector<zCMaterial*> materials;
    zCProgMeshProto* pm = nullptr;
    zCVob* eye = nullptr;
    FloorVob* object = nullptr;
    zCViewCamera camera;
    zTRenderContext ctx;
    zTProgMeshLod full;
};

}  // namespace

// Without a set of its own the mesh collects the object's lights: sky,
// ambient and the camera's light near, one ambient light when the mesh asks
// for cheap lighting or is drawn small; a caller's set is used as it is.
TEST_F(ProgMeshDrawTest, LightSets) {
    struct Case {
        const char* name;
        int fullLighting;
        float fraction;
        std::vector<int> lights;
    };
    const Case cases[] = {
        {"near", 1, 4.0f, {zRND_LIGHT_DIRECTIONAL, zRND_LIGHT_AMBIENT, zRND_LIGHT_POINT}},
        {"cheap mesh", 0, 4.0f, {zRND_LIGHT_AMBIENT}},
        {"small on screen", 1, 0.3f, {zRND_LIGHT_AMBIENT}},
        {"just large enough", 1, 0.4f, {zRND_LIGHT_DIRECTIONAL, zRND_LIGHT_AMBIENT, zRND_LIGHT_POINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pm->fullLighting = c.fullLighting;
        zTProgMeshLod lod = full;
        lod.fraction = c.fraction;
        for (int flags : {0, 2}) {  // static and dynamic path
            renderer.Reset();
            ASSERT_EQ(pm->RenderProgMesh(ctx, flags, &lod, nullptr, 0.0f, 1.0f), 1);
            EXPECT_EQ(renderer.lightTypes, c.lights);
            EXPECT_EQ(renderer.drawStates.size(), 9u);
        }
    }
    pm->fullLighting = 1;
    zTVobLightSet given;
    given.count = 2;
    given.lights[0].type = zRND_LIGHT_POINT;
    given.lights[1].type = zRND_LIGHT_POINT;
    given.objectToCamera = zMATRIX4::Identity;
    renderer.Reset();
    ASSERT_EQ(pm->RenderProgMesh(ctx, 0, &full, &given, 0.0f, 1.0f), 1);
    EXPECT_EQ(renderer.lightTypes, (std::vector<int>{zRND_LIGHT_POINT, zRND_LIGHT_POINT}));
}

// Marking shows red, blue, green, yellow, white, brown and black on the
// first seven sub-meshes (the rest keep their textures) during the draw
// only, on every path.
TEST_F(ProgMeshDrawTest, MarkerTexturesColourTheFirstSevenSubMeshes) {
    for (const char* name : {"RED.TGA", "BLUE.TGA", "GREEN.TGA", "YELLOW.TGA", "WHITE.TGA", "BROWN.TGA", "BLACK.TGA"})
        markers.push_back(new dispatchtest::FakeTexture(name));
    const std::vector<std::string> own = OwnTextures();
    std::vector<std::string> marked = {"RED.TGA",   "BLUE.TGA",  "GREEN.TGA", "YELLOW.TGA", "WHITE.TGA",
                                       "BROWN.TGA", "BLACK.TGA", own[7],      own[8]};
    zCProgMeshProto::ToggleMarkMaterials();
    ASSERT_TRUE(zCProgMeshProto::GetMarkMaterials());
    for (int flags : {0, 2}) {
        renderer.Reset();
        ASSERT_EQ(pm->RenderProgMesh(ctx, flags, &full, nullptr, 0.0f, 1.0f), 1);
        std::vector<std::string> drawn = DrawnTextures();
        // Successive draws alternate the sub-mesh direction.
        if (drawn.front() != "RED.TGA") std::reverse(drawn.begin(), drawn.end());
        EXPECT_EQ(drawn, marked);
        EXPECT_EQ(OwnTextures(), own);
        for (int i = 0; i < pm->numSubMeshes; ++i)
            EXPECT_EQ(pm->subMeshes[i].material->GetTextureName(), zSTRING(own[static_cast<size_t>(i)].c_str()));
    }
    zCProgMeshProto::ToggleMarkMaterials();
    renderer.Reset();
    ASSERT_EQ(pm->RenderProgMesh(ctx, 0, &full, nullptr, 0.0f, 1.0f), 1);
    std::vector<std::string> drawn = DrawnTextures();
    if (drawn.front() != own.front()) std::reverse(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, own);
}

// Environment mapping is scaled by the object's brightness for the draw of
// its own sub-mesh only, and restored after; without an object it stays.
TEST_F(ProgMeshDrawTest, EnvironmentMappingFollowsTheObjectsLight) {
    zCMaterial* shiny = pm->subMeshes[0].material;
    shiny->SetFlag(zCMaterial::FLAG_ENV_MAPPING, true);
    shiny->environmentalMappingStrength = 0.8f;
    zCMaterial* dull = pm->subMeshes[1].material;  // strength without the flag
    dull->environmentalMappingStrength = 0.5f;
    struct Case {
        const char* name;
        zCVob* vob;
        float expected;
    };
    // An object outside a world has no light: brightness 0.
    const Case cases[] = {{"dark object", object, 0.8f * zCProgMeshProto::GetEnvMappingScale(ctx)},
                          {"no object", nullptr, 0.8f}};
    EXPECT_EQ(zCProgMeshProto::GetEnvMappingScale(ctx), 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zTRenderContext local = ctx;
        local.vob = c.vob;
        renderer.Reset();
        ASSERT_EQ(pm->RenderProgMesh(local, 0, &full, nullptr, 0.0f, 1.0f), 1);
        bool sawShiny = false;
        const std::vector<std::string> own = OwnTextures();
        for (const DrawState& s : renderer.drawStates) {
            EXPECT_EQ(s.envStrength[1], 0.5f);
            if (s.texture == own[0]) {
                sawShiny = true;
                EXPECT_FLOAT_EQ(s.envStrength[0], c.expected);
            } else if (std::find(own.begin(), own.end(), s.texture) != own.end()) {
                EXPECT_EQ(s.envStrength[0], 0.8f);  // only around its own draw
            }
        }
        EXPECT_TRUE(sawShiny);
        EXPECT_EQ(shiny->environmentalMappingStrength, 0.8f);
    }
}

// Objects standing on a sector floor are drawn with the sector's black fog;
// objects drawn with partial alpha always draw last to first.
TEST_F(ProgMeshDrawTest, SectorFloorAndAlphaOrder) {
    auto* sky = new BlueSky;
    zCSkyControler* previousSky = zCSkyControler::GetActiveSkyControler();
    zCSkyControler::SetActiveSkyControler(sky);
    zCPolygon floor;
    struct Case {
        const char* name;
        bool onFloor;
        bool sector;
        zRGBA fog;
    };
    const zRGBA blue(10, 20, 90, 255), black(0, 0, 0, 255);
    for (const Case& c : {Case{"no floor", false, false, blue}, Case{"plain floor", true, false, blue},
                          Case{"sector floor", true, true, black}}) {
        SCOPED_TRACE(c.name);
        floor.flags = c.sector ? zCPolygon::FLAG_SECTOR_POLY : 0;
        object->SetFloor(c.onFloor ? &floor : nullptr);
        renderer.Reset();
        ASSERT_EQ(pm->RenderProgMesh(ctx, 0, &full, nullptr, 0.0f, 1.0f), 1);
        ASSERT_EQ(renderer.drawStates.size(), 9u);
        for (const DrawState& s : renderer.drawStates) EXPECT_EQ(s.fog, c.fog.GetPacked());
    }
    zCSkyControler::SetActiveSkyControler(previousSky);
    sky->Release();
    object->SetFloor(nullptr);

    const std::vector<std::string> own = OwnTextures();
    const std::vector<std::string> backwards(own.rbegin(), own.rend());
    zrenderDispatcher.objectAlpha = 128;
    for (int draw = 0; draw < 2; ++draw) {
        renderer.Reset();
        ASSERT_EQ(pm->RenderProgMesh(ctx, 0, &full, nullptr, 0.0f, 1.0f), 1);
        EXPECT_EQ(DrawnTextures(), backwards);
    }
    zrenderDispatcher.objectAlpha = 255;
    std::vector<std::vector<std::string>> orders;
    for (int draw = 0; draw < 2; ++draw) {
        renderer.Reset();
        ASSERT_EQ(pm->RenderProgMesh(ctx, 0, &full, nullptr, 0.0f, 1.0f), 1);
        orders.push_back(DrawnTextures());
    }
    EXPECT_EQ(orders[0], own);
    EXPECT_EQ(orders[1], backwards);
}

namespace {

class CharacterVob : public zCVob {
public:
    int CharacterKind() override { return 2; }
};

}  // namespace

// A model lights its node meshes with one set: full near, the cheap ambient
// light for a character beyond the threshold of its rest volume.
TEST_F(ProgMeshDrawTest, ModelsLightTheirNodeMeshesWithOneSet) {
    auto* proto = new zCModelPrototype;
    zMATRIX4 id = zMATRIX4::Identity;
    zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, id);
    proto->AddNode("BIP01 HEAD", root, id);
    auto* model = new zCModel(proto);
    model->GetNode(1)->SetNodeVisual(pm, false);
    // Rest volume 100 x 100 x 100: the threshold is 3942.85.
    model->restBox = zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(100, 100, 100));
    struct Case {
        const char* name;
        bool character;
        float distance;
        std::vector<int> lights;
    };
    const std::vector<int> fullSet = {zRND_LIGHT_DIRECTIONAL, zRND_LIGHT_AMBIENT};
    const Case cases[] = {{"near character", true, 3000.0f, fullSet},
                          {"far character", true, 5000.0f, {zRND_LIGHT_AMBIENT}},
                          {"far object", false, 5000.0f, fullSet}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zCVob* owner = c.character ? new CharacterVob : new zCVob;
        model->ownerVob = owner;
        zTRenderContext mctx;
        mctx.vob = owner;
        mctx.distance = c.distance;
        renderer.Reset();
        model->Render(mctx);
        EXPECT_EQ(renderer.lightTypes, c.lights);
        EXPECT_EQ(renderer.drawStates.size(), 9u);
        model->ownerVob = nullptr;
        owner->Release();
    }
    model->Release();
}

// A compiled mesh named in the detail texture presets gives the textured
// materials it reads the preset's detail texture and scale; materials that
// are already loaded, untextured ones and other meshes keep theirs.
TEST(ProgMeshFileTest, DetailPresetsOfTheMeshName) {
    dispatchtest::RecordingRenderer renderer;
    zCRenderer* previous = zrenderer;
    zrenderer = &renderer;
    auto* stone = new dispatchtest::FakeTexture("PMD_STONE.TGA");
    auto* detail = new dispatchtest::FakeTexture("PMD_DETAIL.TGA");
    zCRenderDispatcher::ClearDetailTexturePresets();
    zCRenderDispatcher::ParseDetailTexturePresets("PMD_CUBE.3DS PMD_DETAIL.TGA 4.5\n");
    // The file: two sub-meshes, one textured.
    std::vector<uint8_t> file;
    {
        auto* textured = new zCMaterial(zSTRING("PMD_TEXTURED"));
        textured->AssignTexture(stone);
        auto* plain = new zCMaterial(zSTRING("PMD_PLAIN"));
        zCMesh* source = pmtest::TwoMaterialStrip(textured, plain);
        auto* pm = new zCProgMeshProto;
        ASSERT_EQ(zCProgMeshBuild::Build(source, pm, nullptr, 0), 1);
        pm->SaveMRM(file);
        pm->Release();
        source->Release();
        textured->Release();
        plain->Release();
        zSTRING name("PMD_TEXTURED");
        ASSERT_EQ(zCMaterial::FindByName(name), nullptr);
    }
    struct Case {
        const char* meshName;
        bool detailed;
    };
    for (const Case& c : {Case{"PMD_CUBE.3DS", true}, Case{"PMD_OTHER.3DS", false}}) {
        SCOPED_TRACE(c.meshName);
        auto* pm = new zCProgMeshProto;
        pm->SetObjectName(c.meshName);
        ASSERT_EQ(pm->LoadMRM(file.data(), file.size()), 1);
        ASSERT_EQ(pm->numSubMeshes, 2);
        for (int s = 0; s < 2; ++s) {
            zCMaterial* m = pm->subMeshes[s].material;
            const bool textured = m->GetTexture() != nullptr;
            EXPECT_EQ(m->GetDetailTexture(), textured && c.detailed ? detail : nullptr);
            if (textured && c.detailed) {
                EXPECT_EQ(m->detailObjectScale, 4.5f);
                EXPECT_EQ(m->GetDetailTextureScale(), 4.5f);
            }
        }
        // A second mesh of the same file takes the loaded materials as they are.
        if (c.detailed) {
            auto* again = new zCProgMeshProto;
            again->SetObjectName("PMD_OTHER.3DS");
            ASSERT_EQ(again->LoadMRM(file.data(), file.size()), 1);
            for (int s = 0; s < 2; ++s) EXPECT_EQ(again->subMeshes[s].material, pm->subMeshes[s].material);
            again->Release();
        }
        pm->Release();
    }
    zCRenderDispatcher::ClearDetailTexturePresets();
    stone->Release();
    detail->Release();
    zrenderer = previous;
}
