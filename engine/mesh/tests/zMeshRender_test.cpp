// Drawing meshes with the camera, packing lightmaps into pages, the
// default light of imported meshes and corner normals over the level's tree.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// ---- drawing -----------------------------------------------------------------------

class RecordingRenderer : public zCRendererStub {
public:
    // The three vectors grow together, one entry per RenderPoly call, so the same index in each of
    // them describes the same draw.
    std::vector<zCPolygon*> drawn;
    std::vector<zRGBA> firstCornerLight;
    std::vector<zCVertexTransform> firstCornerTransform;
    int flushes = 0;
    void RenderPoly(zCPolygon* poly) override {
        drawn.push_back(poly);
        firstCornerLight.push_back(poly->clipFeatList[0]->dynamicLight);
        // The transform is copied by value because the vertices give theirs back before the render
        // call returns; a stored pointer could not be read afterwards.
        firstCornerTransform.push_back(*poly->clipVertList[0]->GetTransform());
    }
    void FlushPolyQueue() override { ++flushes; }
};

class PixelView : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 320, h = 240; }
};

// A camera at `at` looking along `dir`, active, with a recording renderer.
struct Scene {
    // Members are destroyed in reverse order, so the camera goes before the view and the renderer
    // it was working with; keep it declared after them.
    RecordingRenderer renderer;
    PixelView view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;
    // Initialised before the constructor body runs, so it still reads the renderer that was
    // installed before this scene replaced it.
    zCRenderer* previous = zrenderer;

    Scene(const zVECTOR3& at, const zVECTOR3& dir) {
        zrenderer = &renderer;
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(5000.0f);
        eye->SetWorldPos(at);
        // The direction may have any length above zero: (0, -1, 1) becomes about (0, -0.707,
        // 0.707) before the eye is turned.
        zVECTOR3 unit = dir;
        unit.Normalize();
        eye->FaceDirection(unit);
        camera.SetCameraVob(eye);
        camera.MakeActive();
        zCVertexTransform::ResetFramePool();
    }
    ~Scene() {
        // The active camera is set to null and not to an earlier one, so a scene nested in another
        // would leave the outer one without an active camera. It has to be cleared here, since the
        // camera it names is a member about to be destroyed.
        zCViewCamera::activeCam = nullptr;
        zrenderer = previous;
        eye->Release();
    }
};

// Two triangles of a 200 x 200 floor quad at y = 0, facing up (the
// material may be null).
zCMesh* Floor(zCMaterial* material) {
    auto* mesh = new zCMesh;
    zCPolyVertex* a = mesh->AddVertex(zVECTOR3(-100, 0, -100));
    zCPolyVertex* b = mesh->AddVertex(zVECTOR3(-100, 0, 100));
    zCPolyVertex* c = mesh->AddVertex(zVECTOR3(100, 0, 100));
    zCPolyVertex* d = mesh->AddVertex(zVECTOR3(100, 0, -100));
    // Both triangles use the diagonal a-c and wind the same way, so both normals point to +y. Six
    // corners share four vertices. Swapping two corners of one triangle would turn it over and
    // change the drawn counts the tests expect.
    mesh->AddPoly(a, c, b)->SetMaterial(material);
    mesh->AddPoly(a, d, c)->SetMaterial(material);
    mesh->CalcBBox3D(true);
    mesh->SetFlatFeatureNormals();
    // An EXPECT is used because an ASSERT returns without a value and would not compile in a
    // function that returns a mesh.
    EXPECT_GT(mesh->Poly(0)->GetNormal().y, 0.9f);
    return mesh;
}

TEST(MeshRenderTest, CullsByBoxAndFacingAndTransformsSharedVerticesOnce) {
    // Without material (no viewer light) the corners keep the given colour.
    zCMesh* mesh = Floor(nullptr);
    // The result tells whether the box passed, not whether something was drawn: a mesh whose box
    // is in view returns 1 even when the facing test drops both triangles.
    struct Case {
        const char* what;
        zVECTOR3 eye, dir;
        int result;
        size_t drawn;
    };
    // From (0, 300, -300) the direction (0, -1, 1) runs straight to the middle of the floor, about
    // 424 units away. In the second case the box covers z from -100 to 100 while the eye at z =
    // -600 looks towards -z, so it lies 500 to 700 units behind. In the last case the eye is in
    // the floor's own plane, and a distance of zero counts as facing away.
    const Case cases[] = {
        {"above, looking down", zVECTOR3(0, 300, -300), zVECTOR3(0, -1, 1), 1, 2},
        {"box behind the camera", zVECTOR3(0, 300, -600), zVECTOR3(0, 0, -1), 0, 0},
        {"below: back faces", zVECTOR3(0, -300, -300), zVECTOR3(0, 1, 1), 1, 0},
        {"edge-on: on the plane", zVECTOR3(0, 0, -500), zVECTOR3(0, 0, 1), 1, 0},
    };
    for (const Case& c : cases) {
        Scene scene(c.eye, c.dir);
        zTRenderContext context;
        context.cam = &scene.camera;
        // The channels differ so that a mix-up shows: with red and blue swapped, the blue checked
        // below would read 11 instead of 33.
        const zRGBA colour(11, 22, 33, 255);
        EXPECT_EQ(mesh->RenderWithCamera(context, &colour), c.result) << c.what;
        EXPECT_EQ(scene.renderer.drawn.size(), c.drawn) << c.what;
        if (c.drawn == 2) {
            EXPECT_EQ(scene.renderer.firstCornerLight[0].b, 33);
        }
        // Given back at the end of the call.
        for (int v = 0; v < mesh->GetNumVert(); ++v) EXPECT_EQ(mesh->Vertex(v)->GetTransform(), nullptr) << c.what;
    }
    mesh->Release();
}

// Answers every intensity with (intensity, 1, 2) and remembers the asks.
class RecordingSky : public zCSkyControler {
public:
    std::vector<int> asked;
    zRGBA LookupLightColor(int intensity) const override {
        // The lookup is const in the base class but the request has to be recorded. Casting const
        // away is defined here because the test creates the sky as a non-const object.
        const_cast<RecordingSky*>(this)->asked.push_back(intensity);
        // Only red carries the intensity, cut to 8 bits, so requests must stay within 0 to 255 to
        // be recognised. Green 1 and blue 2 mark a colour as coming from this sky: a grey light
        // would have green equal to red.
        return zRGBA(static_cast<uint8_t>(intensity), 1, 2, 255);
    }
    void SetTimeOfDay(float) override {}
    float GetTimeOfDay() const override { return 0; }
    void ResetDay() override {}
    void SetFarPlane(float) override {}
    float GetFarPlane() const override { return 5000; }
    void SetFarPlaneScale(float) override {}
    float GetFarPlaneScale() const override { return 1; }
    void SetBackgroundColor(zRGBA) override {}
    zRGBA GetBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    zRGBA GetDefaultBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void SetUnderwaterMode(int) override {}
    int IsUnderwaterMode() const override { return 0; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override {}
    void RenderAfterWorld(int) override {}
    int QueryWindVector(zVECTOR3& out, int) override {
        out = zVECTOR3(0, 0, 0);
        return 0;
    }
};

TEST(MeshRenderTest, FixedDepthAndCameraAlignedDrawing) {
    zCMesh* mesh = Floor(nullptr);
    {
        // At one depth: every corner at z = 800, one flush at the end.
        Scene scene(zVECTOR3(0, 300, -300), zVECTOR3(0, -1, 1));
        zTRenderContext context;
        context.cam = &scene.camera;
        context.clipFlags = 0;
        mesh->RenderFixedDepth(context, 800.0f);
        // This is an ASSERT because the next lines read entry 0 of the recorded transforms, which
        // would be out of bounds if nothing had been drawn.
        ASSERT_EQ(scene.renderer.drawn.size(), 2u);
        EXPECT_FLOAT_EQ(scene.renderer.firstCornerTransform[0].camPos.z, 800.0f);
        EXPECT_FLOAT_EQ(scene.renderer.firstCornerTransform[0].invZ, 1.0f / 800.0f);
        EXPECT_EQ(scene.renderer.flushes, 1);
    }
    // Facing the camera: offsets from the camera, last polygon first, no
    // back-face test; the near flag puts the corners just behind the near
    // plane.
    for (const bool nearFlag : {false, true}) {
        Scene scene(zVECTOR3(0, 300, -300), zVECTOR3(0, -1, 1));
        // This position differs from the eye at (0, 300, -300), so the offsets checked below show
        // which one is subtracted. It also lies under the floor, which faces up: a back-face test
        // from here would drop both triangles, and the count of two would fail.
        zCViewCamera::activeCamPos = zVECTOR3(0, -50, -400);
        zTRenderContext context;
        context.cam = &scene.camera;
        context.clipFlags = 0;
        mesh->RenderCameraAligned(context, nearFlag);
        ASSERT_EQ(scene.renderer.drawn.size(), 2u) << nearFlag;
        EXPECT_EQ(scene.renderer.drawn[0], mesh->Poly(1));
        const zCVertexTransform& t = scene.renderer.firstCornerTransform[0];
        // Corner 0 of polygon 1 is (-100, 0, -100), so its offset is (-100, 50, 300). These whole
        // numbers are exact in float, which allows a plain equality test.
        EXPECT_EQ(t.camPos, mesh->Poly(1)->GetVertex(0) - zVECTOR3(0, -50, -400));
        // The expected depth is 400 although this corner's own offset has z = 300, so without the
        // near flag invZ is not simply one over the corner's camPos.z.
        const float k = 1.0f / 400.0f;
        EXPECT_FLOAT_EQ(t.invZ, nearFlag ? 1.0f / (scene.camera.GetNearClipDistance() + 1.0f) : k) << nearFlag;
    }
    mesh->Release();
}

class FloorVob : public zCVob {
public:
    void SetFloor(zCPolygon* poly) { floorPolygon = poly; }
};

TEST(MeshRenderTest, ObjectsOnSectorFloorsTakeTheSkysDimLight) {
    // Without material no viewer light is added: the corners keep the
    // sky's colour.
    zCMesh* mesh = Floor(nullptr);
    // The vob stands on a second mesh, so switching the sector flag on its floor polygon leaves
    // the drawn mesh untouched.
    zCMesh* ground = Floor(nullptr);
    auto* world = new zCWorld;
    auto* sky = new RecordingSky;
    zCSkyControler* const previousSky = zCSkyControler::GetActiveSkyControler();
    zCSkyControler::SetActiveSkyControler(sky);
    auto* vob = new FloorVob;
    struct Case {
        zCWorld* world;
        bool sector;
        int asked;  // -1: the sky is not asked
        zRGBA expected;
    };
    // The first case has a sector floor but no world: the missing world decides, the sky is not
    // asked and the light is plain grey 200. With a world, the floor chooses the intensity: 200 on
    // an ordinary polygon, 120 on a sector polygon.
    const Case cases[] = {{nullptr, true, -1, zRGBA(200, 200, 200, 255)},
                          {world, false, 200, zRGBA(200, 1, 2, 255)},
                          {world, true, 120, zRGBA(120, 1, 2, 255)}};
    for (const Case& c : cases) {
        Scene scene(zVECTOR3(0, 300, -300), zVECTOR3(0, -1, 1));
        sky->asked.clear();
        // The polygon is reused by the cases, so the flag must be cleared as well as set;
        // otherwise the sector flag of the first case would still be there in the second.
        ground->Poly(0)->flags = c.sector ? (ground->Poly(0)->flags | zCPolygon::FLAG_SECTOR_POLY)
                                          : (ground->Poly(0)->flags & ~zCPolygon::FLAG_SECTOR_POLY);
        vob->SetFloor(ground->Poly(0));
        zTRenderContext context;
        context.cam = &scene.camera;
        context.world = c.world;
        context.vob = vob;
        EXPECT_EQ(mesh->RenderLitBySky(context), 1);
        ASSERT_EQ(scene.renderer.drawn.size(), 2u);
        // Comparing the whole list also checks the number of requests: one per call, although two
        // triangles are drawn.
        EXPECT_EQ(sky->asked, c.asked < 0 ? std::vector<int>{} : std::vector<int>{c.asked}) << c.sector;
        EXPECT_EQ(scene.renderer.firstCornerLight[0].r, c.expected.r) << c.sector;
        EXPECT_EQ(scene.renderer.firstCornerLight[0].g, c.expected.g) << c.sector;
    }
    // The earlier sky goes back in before this one is released, so the active pointer does not
    // name a freed object.
    zCSkyControler::SetActiveSkyControler(previousSky);
    sky->Release();
    // The floor pointer is cleared while the ground mesh still exists, so the vob is not destroyed
    // holding a polygon it does not own.
    vob->SetFloor(nullptr);
    vob->Release();
    world->Release();
    ground->Release();
    mesh->Release();
}

// ---- lightmap pages ----------------------------------------------------------------

struct AtlasScene {
    // These tests use the D3D renderer and not the stub, because Lightmap takes its texture from
    // zrenderer. The scene therefore has to be declared before the first Lightmap call, and meshes
    // are released before it ends.
    zCRnd_D3D renderer;
    zCRenderer* previous = zrenderer;
    AtlasScene() { zrenderer = &renderer; }
    ~AtlasScene() { zrenderer = previous; }
};

// A lightmap of w x h texels of one value, at a world position.
zCLightMap* Lightmap(int w, int h, uint16_t value, const zVECTOR3& at) {
    zCTexConGeneric source;
    zTTexInfo info;
    info.format = zTEXFMT_RGB565;
    info.width = w;
    info.height = h;
    info.mipCount = 1;
    source.Lock(zTEX_LOCK_WRITE);
    source.SetTextureInfo(info);
    void* bits = nullptr;
    int pitch = 0;
    source.GetTextureBuffer(0, bits, pitch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The value rises by 1 per column and 3 per row, so a shift by one texel either way is
            // noticed. With base 1000, texel (5, 7) holds 1000 + 5 + 21 = 1026. Even at 256 x 256
            // with base 7 the largest value is 1027, well within 16 bits.
            const uint16_t texel = static_cast<uint16_t>(value + x + y * 3);
            // Rows are stepped by the pitch the buffer reports, not by w * 2, because a row may be
            // padded. A texel of this format takes two bytes.
            std::memcpy(static_cast<uint8_t*>(bits) + y * pitch + x * 2, &texel, 2);
        }
    source.Unlock();
    zCTexture* texture = zrenderer->NewTexture();
    EXPECT_TRUE(CopyTextureExchange(&source, texture));
    auto* lightmap = new zCLightMap;
    // One texel covers 10 x 10 world units: the patch runs w * 10 along x and h * 10 along z from
    // its origin. The tests rely on this scale when they turn texels into world points.
    lightmap->SetLightMapParameters(at, zVECTOR3(0, 0, static_cast<float>(h) * 10.0f),
                                    zVECTOR3(static_cast<float>(w) * 10.0f, 0, 0));
    lightmap->AttachTexture(texture);
    // The creating reference is dropped once the lightmap has the texture. The lightmap is
    // returned with its own creating reference, which LitMesh gives up after assigning it.
    texture->Release();
    return lightmap;
}

// A mesh with one small floor triangle per lightmap.
zCMesh* LitMesh(const std::vector<zCLightMap*>& lightmaps) {
    auto* mesh = new zCMesh;
    for (zCLightMap* lightmap : lightmaps) {
        const zVECTOR3 at = lightmap->origin;
        // C++ leaves the order in which the three AddVertex arguments run open. The corners come
        // out right in any case, but vertex numbers in the mesh may differ between compilers, so
        // find things by polygon: polygon i belongs to lightmap i.
        zCPolygon* poly = mesh->AddPoly(mesh->AddVertex(at), mesh->AddVertex(at + zVECTOR3(0, 0, 10)),
                                        mesh->AddVertex(at + zVECTOR3(10, 0, 0)));
        poly->SetLightMap(lightmap);
        // From here on the polygon keeps the lightmap alive, so the caller's pointers stay good
        // until the mesh is released.
        lightmap->Release();
    }
    return mesh;
}

uint16_t TexelOf(zCTexture* texture, int x, int y) {
    // The texture is copied into a generic buffer and read there. Two bytes are taken per texel,
    // so this works for 16-bit formats only, and x and y must lie inside the texture because
    // nothing checks them.
    zCTexConGeneric copy;
    EXPECT_TRUE(CopyTextureExchange(texture, &copy));
    copy.Lock(zTEX_LOCK_READ);
    void* bits = nullptr;
    int pitch = 0;
    copy.GetTextureBuffer(0, bits, pitch);
    uint16_t texel;
    std::memcpy(&texel, static_cast<uint8_t*>(bits) + y * pitch + x * 2, 2);
    copy.Unlock();
    return texel;
}

TEST(LightmapAtlasTest, OneLightmapFillsThePageFromItsCorner) {
    AtlasScene scene;
    const zVECTOR3 at(100, 0, 200);
    zCMesh* mesh = LitMesh({Lightmap(32, 32, 1000, at)});
    zCLightMap* lightmap = mesh->Poly(0)->GetLightMap();
    // The patch is 320 x 320 units, so this point lies half way along x and a quarter along z. The
    // page is as large as the lightmap, so its coordinates must come out unchanged.
    const zVECTOR3 point = at + zVECTOR3(160, 0, 80);
    float u0, v0;
    lightmap->GetUV(point, u0, v0);
    mesh->CombineLightmaps();
    const zTTexInfo page = lightmap->GetTexture()->GetTextureInfo();
    EXPECT_EQ(page.width, 32);
    EXPECT_EQ(page.height, 32);
    EXPECT_EQ(page.format, zTEXFMT_RGB565);
    float u1, v1;
    lightmap->GetUV(point, u1, v1);
    EXPECT_NEAR(u1, u0, 1e-5f);
    EXPECT_NEAR(v1, v0, 1e-5f);
    EXPECT_EQ(TexelOf(lightmap->GetTexture(), 5, 7), 1000 + 5 + 7 * 3);
    EXPECT_EQ(lightmap->GetTexture()->GetCacheLocked(), 1);
    mesh->Release();
}

TEST(LightmapAtlasTest, NeighboursShareAPageAndFarOnesNever) {
    AtlasScene scene;
    struct Case {
        float distance;
        bool shared;
    };
    // The two distances lie on either side of the limit for sharing a page; the test does not say
    // where between 1500 and 6000 it is.
    for (const Case c : {Case{1500.0f, true}, Case{6000.0f, false}}) {
        zCMesh* mesh =
            LitMesh({Lightmap(16, 8, 100, zVECTOR3(0, 0, 0)), Lightmap(8, 16, 200, zVECTOR3(c.distance, 0, 0))});
        zCLightMap* a = mesh->Poly(0)->GetLightMap();
        zCLightMap* b = mesh->Poly(1)->GetLightMap();
        // A point of each lightmap's patch keeps its texel.
        const auto texelAt = [](zCLightMap* map, const zVECTOR3& p) {
            float u, v;
            map->GetUV(p, u, v);
            const zTTexInfo info = map->GetTexture()->GetTextureInfo();
            return TexelOf(map->GetTexture(), static_cast<int>(u * info.width), static_cast<int>(v * info.height));
        };
        // At 10 units per texel these points lie 3.5 and 4.5 texels into the first patch and 2.5
        // and 11.5 into the second. Being in the middle of a texel, they are not pushed into a
        // neighbour by small rounding differences after packing.
        const zVECTOR3 inA(35, 0, 45), inB(c.distance + 25, 0, 115);
        const uint16_t beforeA = texelAt(a, inA), beforeB = texelAt(b, inB);
        mesh->CombineLightmaps();
        EXPECT_EQ(a->GetTexture() == b->GetTexture(), c.shared) << c.distance;
        EXPECT_EQ(texelAt(a, inA), beforeA) << c.distance;
        EXPECT_EQ(texelAt(b, inB), beforeB) << c.distance;
        // Lightmaps that share a texture already are left alone.
        if (c.shared) {
            zCTexture* packed = a->GetTexture();
            mesh->CombineLightmaps();
            EXPECT_EQ(a->GetTexture(), packed);
        }
        mesh->Release();
    }
}

TEST(LightmapAtlasTest, A256LightmapFillsAPageExactly) {
    AtlasScene scene;
    zCLightMap* lightmap = Lightmap(256, 256, 7, zVECTOR3(0, 0, 0));
    zCMesh* mesh = LitMesh({lightmap});
    mesh->CombineLightmaps();
    const zTTexInfo info = mesh->Poly(0)->GetLightMap()->GetTexture()->GetTextureInfo();
    EXPECT_EQ(info.width, 256);
    EXPECT_EQ(info.height, 256);
    mesh->Release();
}

TEST(LightmapAtlasDeathTest, A257LightmapFailsTheAssertion) {
    // In this style the child process starts the test program anew and runs up to the death
    // statement, instead of going on from a fork of a process that may have threads. The scene and
    // mesh are built inside the statement, so they exist only in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AtlasScene scene;
            zCMesh* mesh = LitMesh({Lightmap(257, 4, 7, zVECTOR3(0, 0, 0))});
            mesh->CombineLightmaps();
        },
        "success");
}

// ---- default light -----------------------------------------------------------------

TEST(MeshLightDefaultTest, LightsFromFixedPlacesTakenThroughTheMatrix) {
    auto* material = new zCMaterial(zSTRING("LIGHTDEFAULTMAT"));
    zCMesh* mesh = Floor(material);
    mesh->LightDefault(nullptr);
    // Kept by value, because the second LightDefault call writes the same corner again. That call
    // has to replace the light and not add to it, or the result could not be darker.
    const zRGBA lit = mesh->Poly(0)->GetFeature(0)->staticLight;
    EXPECT_GT(lit.r, 0);
    EXPECT_EQ(mesh->Poly(0)->GetFeature(0)->dynamicLight.r, lit.r);
    // Turned upside down the floor faces away from the lights above it; the
    // light below (-50) reaches it weaker.
    zMATRIX4 flip = zMATRIX4::Identity;
    // Negating y and z together is a half turn about the x axis, which takes the normal (0, 1, 0)
    // to (0, -1, 0). Negating y alone would be a mirror image and would reverse the winding as
    // well.
    flip.m[1][1] = -1.0f;
    flip.m[2][2] = -1.0f;
    mesh->LightDefault(&flip);
    EXPECT_LT(mesh->Poly(0)->GetFeature(0)->staticLight.r, lit.r);
    mesh->Release();
    material->Release();
}

// ---- normals over the level's tree ------------------------------------------------

// Two triangles folded by `degrees` along a shared edge on the z axis, both
// facing up.
zCMesh* Fold(float degrees, zCMaterial* a, zCMaterial* b) {
    auto* mesh = new zCMesh;
    const float r = degrees * 3.14159265f / 180.0f;
    zCPolyVertex* s0 = mesh->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* s1 = mesh->AddVertex(zVECTOR3(0, 0, 100));
    zCPolyVertex* right = mesh->AddVertex(zVECTOR3(100, 0, 50));
    // The fold equals the angle between the two normals: at 30 degrees they are (0, 1, 0) and
    // (0.5, 0.866, 0).
    zCPolyVertex* left = mesh->AddVertex(zVECTOR3(-100 * std::cos(r), 100 * std::sin(r), 50));
    for (zCPolyVertex* third : {right, left}) {
        zCPolygon* poly = mesh->AddPoly(s0, s1, third);
        // The order s0, s1, third winds opposite ways on the two sides of the edge, so one
        // triangle comes out facing down and is turned. The third vertex stays corner 2 either
        // way. The fold must stay under 90 degrees, or the left triangle's outer side would no
        // longer have a positive y.
        if (poly->GetNormal().y < 0) poly->AssignTriangle(s1, s0, third);
        poly->SetMaterial(third == right ? a : b);
    }
    return mesh;
}

TEST(MeshNormalsTest, TheTreeSmoothsAcrossMaterialsAndSectors) {
    auto* smoothA = new zCMaterial(zSTRING("NORMALSMOOTHA"));
    auto* smoothB = new zCMaterial(zSTRING("NORMALSMOOTHB"));
    auto* flat = new zCMaterial(zSTRING("NORMALFLAT"));
    for (zCMaterial* m : {smoothA, smoothB}) {
        m->SetFlag(zCMaterial::FLAG_SMOOTH, true);
        m->smoothAngle = 60.0f;
    }
    flat->SetFlag(zCMaterial::FLAG_SMOOTH, false);
    struct Case {
        const char* what;
        float fold;
        zCMaterial *a, *b;
        bool sector;
        int mode;
        bool withTree, averaged;
    };
    // The first two rows differ only in the tree, which is what lets corners average over
    // different materials. In mode 0 a fold of 70 is over the limit of 60, and materials without
    // the smooth flag average only on sector polygons. Mode 1 averages even at 80 degrees with one
    // flat material.
    const Case cases[] = {
        {"two smoothing materials, tree", 30, smoothA, smoothB, false, 0, true, true},
        {"two smoothing materials, no tree", 30, smoothA, smoothB, false, 0, false, false},
        {"fold over both limits", 70, smoothA, smoothB, false, 0, true, false},
        {"sector polygons smooth within 60", 50, flat, flat, true, 0, true, true},
        {"not smoothing, not sector", 30, flat, flat, false, 0, true, false},
        {"everything, over the tree", 80, flat, smoothA, false, 1, true, true},
    };
    for (const Case& c : cases) {
        zCMesh* mesh = Fold(c.fold, c.a, c.b);
        std::vector<zCPolygon*> polys = {mesh->Poly(0), mesh->Poly(1)};
        for (zCPolygon* poly : polys)
            poly->flags =
                c.sector ? (poly->flags | zCPolygon::FLAG_SECTOR_POLY) : (poly->flags & ~zCPolygon::FLAG_SECTOR_POLY);
        zCBspTree tree;
        zCBspTreeTestAccess::BuildFlat(tree, polys);
        mesh->ComputeFeatureNormals(c.mode, c.withTree ? &tree : nullptr);
        // Corner 0 (s0 or s1) is shared; the third corner is not.
        const zVECTOR3 shared = mesh->Poly(0)->GetFeature(0)->normal;
        const zVECTOR3 own = mesh->Poly(0)->GetFeature(2)->normal;
        // The triangles are congruent, so weighting the normals by area or corner angle would give
        // the same mean. At 30 degrees it is about (0.259, 0.966, 0). The shared edge runs along
        // z, so z is zero and only x and y are compared.
        zVECTOR3 mean = mesh->Poly(0)->GetNormal() + mesh->Poly(1)->GetNormal();
        mean.Normalize();
        EXPECT_EQ(own, mesh->Poly(0)->GetNormal()) << c.what;
        const zVECTOR3 expected = c.averaged ? mean : mesh->Poly(0)->GetNormal();
        EXPECT_NEAR(shared.x, expected.x, 1e-5f) << c.what;
        EXPECT_NEAR(shared.y, expected.y, 1e-5f) << c.what;
        // The tree was built over polygons that belong to the mesh, so it is emptied before the
        // mesh frees them.
        tree.ClearTree();
        mesh->Release();
    }
    smoothA->Release();
    smoothB->Release();
    flat->Release();
}

}  // namespace
