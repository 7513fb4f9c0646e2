// Decals: size and extension, the archive form, and how they are lit and
// drawn through the shared quads.
#include "engine/render/zDecal.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class CountingRenderer : public zCRendererStub {
public:
    void RenderPoly(zCPolygon* poly) override {
        ++polys;
        // Reads the light of the first clipped corner only, which is enough for a quad lit evenly.
        // A polygon without clipped corners gives a default colour.
        lastLight = poly->clipFeatList && poly->clipFeatList[0] ? poly->clipFeatList[0]->dynamicLight : zRGBA();
        lastMaterial = poly->material;
    }
    int polys = 0;
    zRGBA lastLight;
    zCMaterial* lastMaterial = nullptr;
};

// Writes the decal to a memory buffer and reads it back as a new object, which the caller must
// release. The reader is not told the mode and has to find it in the data; null is returned if no
// reader can be opened.
zCDecal* RoundTrip(zCDecal* decal, int mode) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 0);
    out->WriteObject("decal", decal);
    out->Close();
    out->Release();
    // Writing leaves the position at the end of the data, so the reader needs it back at the
    // start.
    buffer.Rewind();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    if (!in) return nullptr;
    zCDecal* copy = in->ReadObjectAs<zCDecal>("decal");
    in->Close();
    in->Release();
    return copy;
}

TEST(Decal, NewDecalIsFiftyUnitsSquareAroundItsVob) {
    auto* decal = new zCDecal();
    const zTAlignedBox3D box = decal->GetBounds();
    EXPECT_EQ(box.mins, zVECTOR3(-25, -25, 0));
    EXPECT_EQ(box.maxs, zVECTOR3(25, 25, 0));
    // SetDimension takes half sizes: with 10 and 5 and an x offset of 3, the left edge is 3 - 10 =
    // -7 and the lower edge -5.
    decal->SetDimension(10, 5);
    decal->xOffset = 3;
    EXPECT_EQ(decal->GetBounds().mins, zVECTOR3(-7, -5, 0));
    ASSERT_NE(decal->ExtensionAt(0), nullptr);
    EXPECT_EQ(*decal->ExtensionAt(0), ".TGA");
    // A null entry ends the list of extensions.
    EXPECT_EQ(decal->ExtensionAt(1), nullptr);
    EXPECT_EQ(decal->GetVisualName(), "");
    EXPECT_FALSE(decal->UsesAlphaTest());
    auto* vob = new zCVob();
    // Attaching the decal changes the vob itself: trace rays pass it by from then on.
    decal->OnAttachToVob(vob);
    EXPECT_TRUE(vob->GetIgnoredByTraceRay());
    vob->Release();
    decal->Release();
}

TEST(Decal, ArchiveFormRoundTripsExceptSubtraction) {
    struct Case {
        int blend;
        int expected;
    };
    // Each pair is the blend function set before writing and the one expected after reading.
    // Subtraction comes back as ordinary blending, so saving and loading such a decal changes how
    // it is drawn.
    const Case cases[] = {
        {zRND_ALPHA_FUNC_SUB, zRND_ALPHA_FUNC_BLEND}, {zRND_ALPHA_FUNC_ADD, zRND_ALPHA_FUNC_ADD},
        {zRND_ALPHA_FUNC_MUL2, zRND_ALPHA_FUNC_MUL2}, {zRND_ALPHA_FUNC_MAT_DEFAULT, zRND_ALPHA_FUNC_MAT_DEFAULT},
        {zRND_ALPHA_FUNC_TEST, zRND_ALPHA_FUNC_NONE},  // outside the stored choices
    };
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        for (const Case& c : cases) {
            auto* decal = new zCDecal();
            // The sizes and offsets differ from a new decal's 25 and 0, so a field lost on the way
            // would show.
            decal->SetDimension(12.5f, 40);
            decal->xOffset = -3;
            decal->yOffset = 7.25f;
            decal->twoSided = 1;
            decal->ignoreDaylight = 1;
            decal->GetMaterial()->SetAlphaBlendFunc(c.blend);
            // The value counts frames per millisecond: 0.025 x 1000 = 25.
            decal->GetMaterial()->texAniState.aniFPS = 0.025f;  // 25 frames per second
            decal->GetMaterial()->SetColor(zRGBA(1, 2, 3, 77));
            zCDecal* copy = RoundTrip(decal, mode);
            ASSERT_NE(copy, nullptr) << mode;
            EXPECT_FLOAT_EQ(copy->halfWidth, 12.5f);
            EXPECT_FLOAT_EQ(copy->halfHeight, 40.0f);
            EXPECT_FLOAT_EQ(copy->xOffset, -3.0f);
            EXPECT_FLOAT_EQ(copy->yOffset, 7.25f);
            EXPECT_EQ(copy->twoSided, 1);
            EXPECT_EQ(copy->ignoreDaylight, 1);
            EXPECT_EQ(copy->GetMaterial()->GetAlphaBlendFunc(), c.expected) << mode << " " << c.blend;
            EXPECT_NEAR(copy->GetMaterial()->texAniState.aniFPS, 0.025f, 1e-6f);
            // Only alpha is compared; the test asks nothing of the red, green and blue that were
            // set.
            EXPECT_EQ(copy->GetMaterial()->GetColor().alpha, 77);
            copy->Release();
            decal->Release();
        }
    }
}

// A camera 500 units before the origin looking along +z, and a vob standing
// on a level polygon.
class DecalDrawTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCVertexTransform::ResetFramePool();
        cameraVob = new zCVob();
        cameraVob->SetWorldPos(zVECTOR3(0, 0, -500));
        camera.SetCameraVob(cameraVob);
        camera.MakeActive();
        // No view is bound to this camera, so the centre and scale of the projection are given by
        // hand. At the origin, 500 units away, a half width of 25 covers 400 x 25 / 500 = 20
        // pixels.
        camera.centerX = 400;
        camera.centerY = 300;
        camera.scaleX = camera.scaleY = 400;
        // The quads are shared by all decals and must exist before the first Render; TearDown
        // frees them after the decal is released.
        zCDecal::InitQuads();
        decal = new zCDecal();
        texture = &maker.Texture();
        decal->GetMaterial()->AssignTexture(texture);
        context.cam = &camera;
    }
    void TearDown() override {
        decal->Release();
        zCDecal::ExitQuads();
        cameraVob->Release();
        // The camera is a member of the fixture, so the global pointer to it is cleared before it
        // goes.
        zCViewCamera::activeCam = nullptr;
        zrenderer = nullptr;
    }
    CountingRenderer renderer;
    PolyMaker maker;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
    zCDecal* decal = nullptr;
    zCTestTexture* texture = nullptr;
    zTRenderContext context;
};

TEST_F(DecalDrawTest, IndoorFloorDimsTheLightUnlessDaylightIsIgnored) {
    auto* world = new zCWorld();
    zCPolygon floor;
    floor.SetVertices({zVECTOR3(-1000, -100, -1000), zVECTOR3(-1000, -100, 1000), zVECTOR3(1000, -100, 1000),
                       zVECTOR3(1000, -100, -1000)});
    // Marks the floor as belonging to a sector, the indoor case on which the expected light of 100
    // depends.
    floor.flags |= zCPolygon::FLAG_SECTOR_POLY;
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {&floor});
    auto* vob = new zCVob();
    world->InsertVob(vob);
    // The floor is looked up in the world's tree, so the tree must be built and the vob inserted
    // before this call.
    vob->CalcFloorPolygon();
    ASSERT_EQ(vob->GetFloorPolygon(), &floor);
    context.vob = vob;
    // The material takes no viewer light, so that only the decal's own light shows.
    decal->GetMaterial()->dynLightScale = 0.0f;

    struct Case {
        int ignoreDaylight;
        uint8_t light;
    };
    // Standing on the indoor floor, the decal is drawn at grey 100; once it ignores daylight it is
    // drawn at full white, 255.
    for (const Case& c : {Case{0, 100}, Case{1, 255}}) {
        decal->ignoreDaylight = c.ignoreDaylight;
        renderer.polys = 0;
        EXPECT_TRUE(decal->Render(context));
        EXPECT_EQ(renderer.polys, 1) << "one-sided: one polygon";
        EXPECT_EQ(renderer.lastLight.r, c.light);
        EXPECT_EQ(renderer.lastLight.b, c.light);
        EXPECT_EQ(renderer.lastMaterial, decal->GetMaterial());
    }
    // The shared quad was placed around the decal's offset.
    decal->xOffset = 100;
    decal->twoSided = 1;
    renderer.polys = 0;
    EXPECT_TRUE(decal->Render(context));
    EXPECT_EQ(renderer.polys, 1) << "the side facing away is culled";
    // The quad keeps the shape the last Render gave it: an offset of 100 with a half width of 25
    // spans 75 to 125.
    const zTAlignedBox3D box = zCDecal::GetQuad(true)->GetBBox3D();
    EXPECT_EQ(box.mins, zVECTOR3(75, -25, 0));
    EXPECT_EQ(box.maxs, zVECTOR3(125, 25, 0));

    world->DetachVob(vob);
    vob->Release();
    // The tree was built from a pointer to the floor, a local variable, so it is emptied before
    // the function ends.
    world->GetBspTree()->ClearTree();
    world->Release();
}

TEST_F(DecalDrawTest, UnloadedTextureDrawsNothing) {
    texture->loaded = 0;
    decal->ignoreDaylight = 1;
    EXPECT_FALSE(decal->Render(context));
    EXPECT_EQ(renderer.polys, 0);
    // Render touches the texture even when it cannot draw, which is how a missing texture gets
    // requested. The caller sees false and can try again in a later frame.
    EXPECT_GE(texture->touches, 1);
    texture->loaded = 1;
    EXPECT_TRUE(decal->Render(context));
    EXPECT_EQ(renderer.polys, 1);
    // The decal's quad takes the flat light of dynamic lighting.
    decal->ApplyDynamicLight({}, zMATRIX4::Identity);
    // With an empty list of lights a base value of 200 remains. It is set although the decal still
    // ignores daylight, and it replaces the light Render left on the shared quad.
    EXPECT_EQ(zCDecal::GetQuad(false)->Poly(0)->GetFeature(0)->dynamicLight.g, 200);
}

// A decal drawn facing the camera by its vob takes the light the vob
// drawing hands it first, not what the shared quad kept from the decal
// drawn before it.
TEST_F(DecalDrawTest, ACameraFacingDecalIsLitByItsVobBeforeItDraws) {
    auto* world = new zCWorld();
    auto* vob = new zCVob();
    // The fixture still holds its own reference to the decal and releases it in TearDown, after
    // the vob is gone.
    vob->SetVisual(decal);
    vob->SetVisualCamAlign(zVISUAL_CAMALIGN_FULL);
    world->InsertVob(vob);
    // The material takes no viewer light, so that only the decal's own light shows.
    decal->GetMaterial()->dynLightScale = 0.0f;
    // A daylight-free decal drawn before leaves the quad white.
    decal->ignoreDaylight = 1;
    EXPECT_TRUE(decal->Render(context));
    EXPECT_EQ(renderer.lastLight.g, 255);
    decal->ignoreDaylight = 0;
    renderer.polys = 0;
    zTRenderContext vobContext;
    EXPECT_EQ(vob->Render(vobContext), 1);
    EXPECT_EQ(renderer.polys, 1);
    // The earlier draw left 255 on the quad. Reading 200 here proves that the vob passed its light
    // on before the polygon was drawn; in the other order this frame would still show 255.
    EXPECT_EQ(renderer.lastLight.r, 200);
    EXPECT_EQ(renderer.lastLight.g, 200);
    EXPECT_EQ(renderer.lastLight.b, 200);
    world->DetachVob(vob);
    vob->Release();
    world->Release();
}

// A seed for the archive fuzz target: a decal in every archive mode (run
// with VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus).
TEST(DecalSeeds, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    // In an ordinary run the variable is unset, so the test skips itself and writes no files.
    if (!dir) GTEST_SKIP() << "no seed folder given";
    auto* decal = new zCDecal();
    decal->SetDimension(30, 10);
    decal->GetMaterial()->SetAlphaBlendFunc(zRND_ALPHA_FUNC_SUB);
    // One seed is written for the ASCII mode and one for BIN_SAFE, each named after its mode.
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 0);
        out->WriteObject("decal", decal);
        out->Close();
        out->Release();
        const std::filesystem::path path =
            std::filesystem::path(dir) / "archive" / (std::string("decal_") + zARC_MODE_NAMES[mode].c_str());
        // Opening a file for writing does not create its folder, so the folder is made first.
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the bytes unchanged on every platform, and only the used part of the
        // buffer is written.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(buffer.GetDataPtr()),
                   static_cast<std::streamsize>(buffer.GetUsedBytes()));
    }
    decal->Release();
}

}  // namespace
