// One picture: the walk draws a box room lit by its static light and the
// viewer light through the OpenGL renderer (llvmpipe, offscreen).
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zViewBase.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspRender.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

class ScreenView : public zCViewBase {
public:
    // The size matches the client area made in SetUp, so a point straight ahead of the camera
    // lands on pixel (320, 240), the one Frame returns.
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 640, h = 480; }
};

// SetUp opens an offscreen 640 x 480 window, builds the renderer on it and aims the camera along
// +x from (200, 150, 200). A test then fills a tree, calls Frame and compares pixels. Global
// pointers and statics refer to members of the fixture, so TearDown has to unhook them before the
// members are destroyed.
class BspPictureTest : public testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a value already set in the environment. Both variables must be
        // set before the window and its driver start, since they are read then.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "bsp picture";
        params.clientWidth = 640;
        params.clientHeight = 480;
        // A failed ASSERT leaves SetUp at once. gtest then skips the test body but still runs
        // TearDown, where renderer may be null; the texture list is empty in that case, so the
        // release loop does not use it.
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        zrenderer = renderer.get();
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(5000.0f);
        eye->SetWorldPos(zVECTOR3(200, 150, 200));
        eye->FaceDirection(zVECTOR3(1, 0, 0));
        camera.SetCameraVob(eye);
    }
    void TearDown() override {
        // The camera is a member and dies after TearDown, so the static pointer to it must go
        // first.
        zCViewCamera::activeCam = nullptr;
        eye->Release();
        // The textures belong to the renderer's device and have to be given back before
        // renderer.reset() destroys it.
        for (plat::gfx::TextureId t : deviceTextures) renderer->GetDevice().ReleaseTexture(t);
        zrenderer = nullptr;
        renderer.reset();
        zCRnd_D3D::ResetProjectionGiven();
        plat::DestroyMainWindow();
        // Tests change this static and leave it changed; it is put back here for whatever runs
        // next in the same process.
        zCBspTree::s_viewerLightRange = 7000;
    }
    // Reads one pixel of the current back buffer as 32 bits with red in bits 16 to 23, green in 8
    // to 15 and blue in 0 to 7: 0x00643200 gives (100, 50, 0). Alpha is set to 255 whatever the
    // buffer holds. If the lock yields no buffer, the result is black and the EXPECT has already
    // reported a failed lock.
    zRGBA At(int x, int y) {
        zTRndBufferDesc desc;
        EXPECT_EQ(renderer->Vid_Lock(desc), 1);
        uint32_t p = 0;
        // The pitch counts bytes per row and may exceed 640 * 4, so the row offset uses it and not
        // the width.
        if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
        renderer->Vid_Unlock();
        return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
    }
    // A 4 x 4 device texture of one colour.
    plat::gfx::TextureId Solid(zRGBA c) {
        const plat::gfx::TextureId t = SolidDeviceTexture(renderer->GetDevice(), c);
        // Remembered so that TearDown can release it while the device still exists.
        deviceTextures.push_back(t);
        return t;
    }
    // Draws one whole frame of the tree and returns its centre pixel. The clip and vertex pools
    // are reset before the walk fills them, and the alpha queue is flushed before the pixel is
    // read, so that queued transparent polygons are part of the result.
    zRGBA Frame(zCBspTree& tree) {
        renderer->StartFrame();
        renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        camera.MakeActive();
        zCPolygon::ResetClipPools();
        zCVertexTransform::ResetFramePool();
        tree.Render();
        renderer->FlushAlphaSortQueue();
        return At(320, 240);
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    ScreenView view;
    zCViewCamera camera;
    // Held by a plain pointer and released in TearDown.
    zCVob* eye = new zCVob;
    std::vector<plat::gfx::TextureId> deviceTextures;
};

}  // namespace

TEST_F(BspPictureTest, ALitBoxRoomShowsItsWalls) {
    bsptest::BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    // Static light only: the far wall shows its grey 100 times the
    // material's colour.
    zCBspTree::s_viewerLightRange = 0;
    const zRGBA plain = Frame(tree);
    // The shift divides by 256: a material red of 200 would give 20000 >> 8 = 78. The tolerance of
    // 2 covers rounding in the renderer.
    EXPECT_NEAR(plain.r, (100 * room.material->GetColor().r) >> 8, 2);
    EXPECT_EQ(plain.r, plain.g);
    EXPECT_EQ(plain.g, plain.b);
    EXPECT_GT(tree.statLeafsDrawn, 0);
    // The viewer light brightens the wall it faces.
    zCBspTree::s_viewerLightRange = 7000;
    const zRGBA lit = Frame(tree);
    EXPECT_GT(lit.r, plain.r + 50);
    // Corners of the picture show the floor and the ceiling, never the
    // black of the cleared frame.
    for (const auto& [x, y] : {std::pair{20, 20}, {620, 20}, {20, 460}, {620, 460}}) {
        // These pixels come from the last frame drawn, the one with the viewer light on.
        const zRGBA c = At(x, y);
        EXPECT_GT(c.r, 50) << x << "," << y;
    }
}

// The far wall carries a lightmap. With hardware transform switched off the
// walk draws the wall unlit, then a second pass multiplies its lightmap in.
TEST_F(BspPictureTest, WithoutHardwareTransformALightmapDarkensItsWall) {
    bsptest::BoxRoom room;
    auto* lightTexture = new zCTestTexture();
    lightTexture->deviceTexture = Solid(zRGBA(64, 128, 192, 255));
    auto* lightmap = new zCLightMap();
    // Measured from (400, 0, 0), 300 units along y or 400 along z come to 1 against these vectors,
    // so the wall's centre lies at one half on both. The texture has a single colour, so the exact
    // spot does not change the result.
    lightmap->SetLightMapParameters(zVECTOR3(400, 0, 0), zVECTOR3(0, 1.0f / 300, 0), zVECTOR3(0, 0, 1.0f / 400));
    lightmap->AttachTexture(lightTexture);
    lightTexture->Release();
    // Picks the polygons that face -x, towards the camera: the wall it looks at.
    for (int i = 0; i < room.mesh->GetNumPoly(); ++i)
        if (room.mesh->Poly(i)->GetNormal().x < -0.5f) room.mesh->Poly(i)->SetLightMap(lightmap);
    lightmap->Release();
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    zCBspTree::s_viewerLightRange = 0;
    zCBspTree::s_tnlEnabled = false;
    const zRGBA seen = Frame(tree);
    // TearDown does not restore this switch, so it is set back right after the frame, before any
    // check.
    zCBspTree::s_tnlEnabled = true;
    const zRGBA wall = room.material->GetColor();
    // The static light plays no part in the expected value: a wall red of 200 gives 200 * 64 / 255
    // = 50. The three channels have different factors, so swapped channels would show.
    EXPECT_NEAR(seen.r, wall.r * 64 / 255, 3);
    EXPECT_NEAR(seen.g, wall.g * 128 / 255, 3);
    EXPECT_NEAR(seen.b, wall.b * 192 / 255, 3);
}

// A light with a lens-flare set placed in the tree gets its flare drawn over
// the wall behind it; without the set the wall shows plain.
TEST_F(BspPictureTest, ALightsLensFlareIsDrawnAtTheLight) {
    bsptest::BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    zCBspTree::s_viewerLightRange = 0;
    auto* flareTexture = new zCTestTexture();
    flareTexture->deviceTexture = Solid(zRGBA(255, 255, 255, 255));
    auto* set = new zCLensFlareFX();
    set->SetObjectName("TESTFLARE");
    set->AddFlare("", zFLARE_TYPE_FLARE, 250.0f, 255.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    set->flares.back().material->AssignTexture(flareTexture);
    flareTexture->Release();
    auto* light = new zCVobLight();
    // The wall is 20 units behind the light, beyond its range of 10, so the light itself does not
    // brighten the pixel compared below.
    light->ChangeRange(10.0f, true);
    light->SetWorldPos(zVECTOR3(380, 150, 200));  // straight ahead, before the far wall
    tree.PlaceVob(light);
    // Taken with the light already placed but without a flare, so the next frame differs by the
    // flare alone.
    const zRGBA plain = Frame(tree);
    zCVobLightData& data = light->GetLightData();
    data.lensFlareName = "TESTFLARE";
    data.lensFlareFX = set;
    tree.PlaceVob(light);
    const zRGBA flared = Frame(tree);
    EXPECT_GT(flared.r, plain.r + 100);
    EXPECT_GT(flared.b, plain.b + 100);
    tree.RemoveVob(light);
    light->Release();
    set->Release();
    zCLensFlareFX::ReleaseAll();
}

// A progressive mesh drawn by the drawer of transparent objects at half
// alpha shows the wall behind it through itself.
TEST_F(BspPictureTest, AHalfFadedProgressiveMeshShowsTheWallBehindIt) {
    bsptest::BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    zCBspTree::s_viewerLightRange = 0;
    zCProgMeshProto::InitModule();
    auto* texture = new zCTestTexture();
    texture->deviceTexture = Solid(zRGBA(255, 0, 0, 255));
    zCMaterial* red = pmtest::Material("FADEDCUBE");
    red->AssignTexture(texture);
    texture->Release();
    zCMesh* source = pmtest::Cube(red, 20.0f);
    auto* cube = new zCProgMeshProto;
    ASSERT_EQ(zCProgMeshBuild::Build(source, cube, nullptr, zCProgMeshBuild::NO_LOD), 1);
    source->Release();
    auto* world = new zCWorld();
    auto* vob = new zCVob();
    vob->SetVisual(cube);
    vob->SetWorldPos(zVECTOR3(300, 150, 200));
    world->InsertVob(vob);
    // Repeats the steps of Frame and adds the cube through a queue entry that is drawn by hand.
    // The tree goes first because the half-faded cube needs the wall in the buffer to blend with.
    const auto draw = [&](float alpha) {
        renderer->StartFrame();
        renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        camera.MakeActive();
        zCPolygon::ResetClipPools();
        zCVertexTransform::ResetFramePool();
        tree.Render();
        zCRndAlphaSortObject_Vob entry;
        entry.SetVob(vob);
        entry.alpha = alpha;
        entry.Draw(0);
        // With batching on, the draws are collected and have to be sent before the pixel is read.
        if (zCRenderDispatcher::UsesWorldBatching()) zrenderDispatcher.FlushFrame();
        renderer->FlushPolyQueue();
        renderer->FlushAlphaSortQueue();
        return At(320, 240);
    };
    const zRGBA wall = Frame(tree);
    const zRGBA opaque = draw(1.0f);
    const zRGBA half = draw(0.5f);
    // Without a clear difference between cube and wall, the blend checks below would pass whatever
    // the alpha did. With a wall red of 78 and a cube red of 200, half would be 139, give or take
    // 12.
    ASSERT_GT(std::abs(opaque.r - wall.r) + std::abs(opaque.g - wall.g), 60);
    EXPECT_NEAR(half.r, (opaque.r + wall.r) / 2, 12);
    EXPECT_NEAR(half.g, (opaque.g + wall.g) / 2, 12);
    // The faded draw must leave the shared dispatcher at full alpha, or later objects would fade
    // too.
    EXPECT_EQ(zrenderDispatcher.objectAlpha, 255);
    world->DetachVob(vob);
    vob->Release();
    world->Release();
    cube->Release();
    red->Release();
}
