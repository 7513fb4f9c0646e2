// Portal fading, sector activation, the walk with sectors and the horizon
// occlusion, observed through a recording renderer and sky.
#include "engine/audio/zSound.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/tests/bspbuild_testsupport.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using bspbuildtest::AddQuadEdgeFirst;

namespace {

// Checks portal fading, sector activation, the sector walk and horizon occlusion by running the
// tree's code against a fake renderer and sky that record their calls. A Scene plugs those fakes,
// a sound system and a camera into the engine's globals and takes them out again. SectorWorld adds
// hand-made sectors and portals on top of a Scene, while the walk tests compile a small level
// first. The globals and the camera must be in place before anything is rendered or activated. The
// tests share these globals and the tree's statics, so what one test changes has to be put back
// before the next.
class RecordingRenderer : public zCRendererStub {
public:
    std::vector<zCPolygon*> drawn;
    std::vector<std::pair<zRGBA, int>> clears;
    int fillMode = zRND_FILL_MAT;
    void RenderPoly(zCPolygon* poly) override { drawn.push_back(poly); }
    void Vid_Clear(const zRGBA& color, int which) override { clears.push_back({color, which}); }
    int GetPolyFillMode() const override { return fillMode; }
    bool Drew(const zCPolygon* poly) const { return std::find(drawn.begin(), drawn.end(), poly) != drawn.end(); }
};

class RecordingSky : public zCSkyControler {
public:
    // Arguments of SetCameraLocation in call order. Tests compare the whole list, so a second call
    // within one render fails them as surely as a wrong value.
    std::vector<int> places;
    void SetTimeOfDay(float) override {}
    float GetTimeOfDay() const override { return 0; }
    void ResetDay() override {}
    void SetFarPlane(float) override {}
    float GetFarPlane() const override { return 0; }
    void SetFarPlaneScale(float) override {}
    float GetFarPlaneScale() const override { return 1; }
    void SetBackgroundColor(zRGBA) override {}
    // Differs from black in r and b, the two channels the house test compares, so a clear in this
    // colour cannot pass for a black one.
    zRGBA GetBackgroundColor() const override { return zRGBA(10, 20, 30, 255); }
    zRGBA GetDefaultBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void SetUnderwaterMode(int) override {}
    int IsUnderwaterMode() const override { return 0; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override {}
    void RenderAfterWorld(int) override {}
    void SetCameraLocation(int place) override { places.push_back(place); }
};

class PixelView : public zCViewBase {
public:
    // With the 90 degree horizontal field of view set by Scene, half the width (160 pixels)
    // matches a slope of 1. A point therefore lands near x = 160 + 160 * X / Z, the formula behind
    // the pixel figures in these tests.
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 320, h = 240; }
};

// Global because the printer hook is a plain function pointer and carries no context. A test has
// to clear it before it records.
std::vector<std::string> g_printed;
void RecordPrint(int x, int y, const zSTRING& text) {
    g_printed.push_back(std::to_string(x) + "," + std::to_string(y) + " " + text.c_str());
}

// Renderer, sky, a 320 x 240 camera at `at` looking along `dir`.
struct Scene {
    RecordingRenderer renderer;
    // A counted object: the scene keeps the reference it got from new and gives it back with
    // Release in the destructor.
    RecordingSky* sky = new RecordingSky;
    zCSoundSystemDummy sound;
    PixelView view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;

    // Fills the globals first and aims the camera afterwards through Look. A second Scene made
    // while one is alive takes the globals over, so the older one must not be used for rendering
    // from then on.
    Scene(const zVECTOR3& at, const zVECTOR3& dir) {
        zrenderer = &renderer;
        zCSkyControler::SetActiveSkyControler(sky);
        g_soundSystem = &sound;
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(20000.0f);
        Look(at, dir);
        zCBspTree::s_viewerLightRange = 0;
    }
    // The vob is moved and turned before the camera takes it up and becomes active, so the camera
    // starts from the final pose. `dir` may have any length except zero, since a normalised copy
    // is used.
    void Look(const zVECTOR3& at, const zVECTOR3& dir) {
        eye->SetWorldPos(at);
        zVECTOR3 unit = dir;
        unit.Normalize();
        eye->FaceDirection(unit);
        camera.SetCameraVob(eye);
        camera.MakeActive();
    }
    // Runs before the members are destroyed, so no global is left pointing at a dead renderer,
    // sound system or camera. The sky is unregistered before its reference is dropped. The light
    // range goes back to a fixed 7000, not to a value saved by the constructor.
    ~Scene() {
        zCBspTree::s_viewerLightRange = 7000;
        zCViewCamera::activeCam = nullptr;
        zCSkyControler::SetActiveSkyControler(nullptr);
        sky->Release();
        g_soundSystem = nullptr;
        zrenderer = nullptr;
        eye->Release();
    }
};

// ---- fading ----------------------------------------------------------------------------------------

TEST(BspPortalFadeTest, DistanceDecidesActiveAndAlpha) {
    // Each kind has its own reach: kind 1 is still active at 1500 and off at 1801, kind 2 is
    // active at 5000 and off at 6000, kind 3 ends between 4000 and 4001. An inactive portal
    // reports alpha 255. Kinds 1 and 2 start from 0 when near, while kind 3 is opaque even when
    // active.
    struct Case {
        int kind;
        float distance;
        bool active;
        int alpha;
    } cases[] = {
        {1, 1500, true, 115}, {1, 1000, true, 0},   {1, 1801, false, 255}, {2, 6000, false, 255},
        {2, 3000, true, 0},   {2, 5000, true, 161}, {3, 4000, true, 255},  {3, 4001, false, 255},
    };
    zCMesh* mesh = new zCMesh;
    for (const Case& c : cases) {
        // The reference point is corner 0 (kinds 1 and 3) or the middle of
        // corners 0 and 2 (kind 2): both at the origin here.
        zCPolygon* poly = mesh->AddPoly(mesh->AddVertex({-100, 0, -100}), mesh->AddVertex({0, 100, 0}),
                                        mesh->AddVertex({100, 0, 100}), mesh->AddVertex({0, -100, 0}));
        // Kind 2 must keep its corner: with corner 0 at the origin the middle of corners 0 and 2
        // would be (50, 0, 50), and the distance would no longer equal the z of the viewer.
        if (c.kind != 2) poly->GetPolyVertex(0)->position = zVECTOR3(0, 0, 0);
        // The low two bits of the flags hold the portal kind; the other bits stay as AddPoly left
        // them.
        poly->flags = static_cast<uint8_t>((poly->flags & ~3) | c.kind);
        // Both outputs start with wrong values, the opposite flag and an alpha that no case
        // expects, so a result that PortalFade fails to write shows up.
        bool active = !c.active;
        uint8_t alpha = 7;
        zCBspTree::PortalFade(poly, zVECTOR3(0, 0, c.distance), active, alpha);
        EXPECT_EQ(active, c.active) << c.kind << " at " << c.distance;
        EXPECT_EQ(alpha, c.alpha) << c.kind << " at " << c.distance;
    }
    mesh->Release();
}

// ---- activation ------------------------------------------------------------------------------------

// Hand-made outdoor sectors with portals in front of a camera at the origin
// looking along +z; each portal faces the camera.
struct SectorWorld {
    // Declared first, so it is built first and destroyed last: the tree and the materials go away
    // while the renderer and the sky are still installed.
    Scene scene{zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 1)};
    zCMesh* mesh = new zCMesh;
    bspbuildtest::Materials materials;
    zCBspTree tree;
    std::vector<zTBspSector*> sectors;

    // Sectors are named S0, S1 and so on, which is how the recursion message refers to them. The
    // tree must be the current one and the per-frame sector state reset before Activate is called.
    explicit SectorWorld(int count) {
        for (int i = 0; i < count; ++i) {
            auto* sector = new zTBspSector;
            sector->sectorName = zSTRING(("S" + std::to_string(i)).c_str());
            tree.AddSector(sector);
            sectors.push_back(sector);
        }
        zCBspTree::s_currentTree = &tree;
        // A sector counts as activated when its activeFrame equals this stamp, so a new world
        // begins with a stamp of its own.
        ++zCBspTree::s_frameStamp;
        zCBspTree::ResetSectorFrame();
    }
    // The frame state is reset while the sectors still exist, and the current-tree pointer is
    // cleared before the tree member is destroyed.
    ~SectorWorld() {
        zCBspTree::ResetSectorFrame();
        zCBspTree::s_currentTree = nullptr;
        mesh->Release();
    }
    // A 200 x 200 portal of `from` leading to `to` (null: outdoors) centred
    // at (x, 0, 1000).
    zCPolygon* Portal(int from, int to, float x) {
        // The sector links sit on the material, not on the polygon, so two portals need two
        // materials. Including x keeps the names apart when both lead the same way, as with x =
        // -300 and x = 300 from sector 0 to sector 1.
        const std::string name = "P:" + std::to_string(from) + "_" + std::to_string(to) + "_" + std::to_string(x);
        zCMaterial* material = materials.Get(name);
        material->sectorFront = sectors[static_cast<size_t>(from)];
        material->sectorBack = to >= 0 ? sectors[static_cast<size_t>(to)] : nullptr;
        zCPolygon* poly = AddQuadEdgeFirst(mesh, {x - 100, -100, 1000}, {x + 100, -100, 1000}, {x + 100, 100, 1000},
                                           {x - 100, 100, 1000}, {0, 0, -1}, material);
        // Kind 1 is still active at 1500. The farthest corner used here, (400, -100, 1000), is
        // about 1082 from the camera, so distance does not switch these portals off.
        poly->flags = static_cast<uint8_t>((poly->flags & ~3) | 1 | zCPolygon::FLAG_SECTOR_POLY);
        sectors[static_cast<size_t>(from)]->portalList.push_back(poly);
        return poly;
    }
    // Starts a chain of activations at one sector; what lies behind its portals is followed only
    // within `rect`.
    void Activate(int sector, const float rect[4]) {
        sectors[static_cast<size_t>(sector)]->ActivateOutdoor(rect, nullptr, 0);
    }
};

// Left, top, right and bottom in pixels, with the last column and line included: 320 - 1 and 240 -
// 1.
const float kWholeView[4] = {0, 0, 319, 239};

// Sector 0 is activated once and sector 1 once per portal, which makes three activations but two
// draws. At z = 1000 the left portal covers about x 96 to 128 and the right one about 192 to 224,
// so the united rectangle runs from about 96 to 224.
TEST(BspSectorActivationTest, TwoPortalsIntoOneSectorGiveOneDrawWithTheUnionRectangle) {
    SectorWorld world(2);
    world.Portal(0, 1, -300);
    world.Portal(0, 1, 300);
    world.Activate(0, kWholeView);
    zTBspSector* target = world.sectors[1];
    EXPECT_EQ(target->activeFrame, zCBspTree::s_frameStamp);
    EXPECT_EQ(zCBspTree::s_sectorActivations, 3);
    // The union spans both portals, left and right of the screen centre.
    EXPECT_LT(target->screenRect[0], 100.0f);
    EXPECT_GT(target->screenRect[2], 220.0f);
    zCBspTree::RenderActivatedSectors();
    EXPECT_EQ(zCBspTree::s_sectorsDrawn, 2);
    // A repeated Render in the same frame must leave the draw counter alone, because a sector can
    // be reached by several routes.
    target->Render();
    EXPECT_EQ(zCBspTree::s_sectorsDrawn, 2) << "drawn once per frame";
    ASSERT_EQ(target->portalState.size(), 0u);
    // Two portals leave four bytes, so a portal takes two. The target sector has no portals and
    // its list stays empty.
    EXPECT_EQ(world.sectors[0]->portalState, (std::vector<uint8_t>{1, 0, 1, 0}));
}

// Two sectors joined by portals in the same place must stop after one step each. A ring of three
// has no such direct way back, so a limit ends it: the 41st activation falls on S1, since 40 mod 3
// is 1, and the refused next step would enter S2. Those are the two names in the message.
TEST(BspSectorActivationTest, FacingSectorsDoNotBounceAndLoopsStopOnce) {
    {
        SectorWorld world(2);
        world.Portal(0, 1, 0);
        world.Portal(1, 0, 0);
        world.Activate(0, kWholeView);
        EXPECT_EQ(zCBspTree::s_sectorActivations, 2);
    }
    testsupport::LogCapture log;
    const char* message =
        "D: seemingly endless sector activation recursion, sector/portals modeling error !?, lastSector: S1, "
        "thisSector: S2";
    // Both rounds reach 41 because the world's constructor resets the count, yet the message is
    // expected once in total: the memory of having reported it outlives a world.
    for (int frame = 0; frame < 2; ++frame) {
        SectorWorld world(3);
        world.Portal(0, 1, 0);
        world.Portal(1, 2, 0);
        world.Portal(2, 0, 0);
        world.Activate(0, kWholeView);
        EXPECT_EQ(zCBspTree::s_sectorActivations, 41);
    }
    EXPECT_EQ(log.Count(message), 1);
}

// The left portal ends near x = 128 and the rectangle starts at 200, so they do not meet. The
// other portal fails for its place behind the camera.
TEST(BspSectorActivationTest, PortalsOutsideTheRectangleOrBehindTheCameraLeadNowhere) {
    SectorWorld world(3);
    world.Portal(0, 1, -300);  // left on screen
    zCPolygon* back = world.Portal(0, 2, 0);
    back->GetPolyVertex(0)->position.z = back->GetPolyVertex(1)->position.z = -1000;
    back->GetPolyVertex(2)->position.z = back->GetPolyVertex(3)->position.z = -1000;
    // The corners were moved by hand, so the plane still describes z = 1000 until it is computed
    // again.
    back->ComputePlane();
    const float rightHalf[4] = {200, 0, 319, 239};
    world.Activate(0, rightHalf);
    EXPECT_NE(world.sectors[1]->activeFrame, zCBspTree::s_frameStamp);
    EXPECT_NE(world.sectors[2]->activeFrame, zCBspTree::s_frameStamp);
    // Outdoors through a portal without a back sector: a view rectangle.
    SectorWorld outdoors(1);
    // The portal spans about x 144 to 176, and the recorded rectangle has to be cut down to it
    // instead of keeping the whole view.
    outdoors.Portal(0, -1, 0);
    outdoors.Activate(0, kWholeView);
    ASSERT_EQ(zCBspTree::OutdoorViewRects().size(), 1u);
    EXPECT_GT(zCBspTree::OutdoorViewRects()[0].mins.x, 100.0f);
    EXPECT_LT(zCBspTree::OutdoorViewRects()[0].maxs.x, 220.0f);
}

// ---- the walk with sectors -------------------------------------------------------------------------

TEST(BspSectorWalkTest, InsideAHouseTheOutdoorsIsSeenOnlyThroughTheDoor) {
    bspbuildtest::OutdoorHouse level(30);
    zCBspTree tree;
    tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
    // `place` is the value the sky must receive, and `clearMask` the second argument of the one
    // expected Vid_Clear; -1 stands for no clear at all.
    struct Case {
        zVECTOR3 dir;
        int fillMode;
        int place;
        int clearMask;
    } cases[] = {
        {{0, 0, 1}, zRND_FILL_MAT, 1, 2},  // towards the back wall
        {{0, 0, 1}, zRND_FILL_WIRE, 1, 3},
        {{0, 0, -1}, zRND_FILL_MAT, 2, -1},  // towards the door
    };
    for (const Case& c : cases) {
        // A new scene per case starts with empty records, while the compiled tree is reused. The
        // scene is gone before the tree is.
        Scene scene({1200, 150, 1200}, c.dir);
        scene.renderer.fillMode = c.fillMode;
        tree.Render();
        ASSERT_EQ(scene.sky->places, std::vector<int>{c.place});
        if (c.clearMask < 0) {
            EXPECT_TRUE(scene.renderer.clears.empty());
            EXPECT_EQ(zCBspTree::OutdoorViewRects().size(), 1u);
            // Terrain outside is drawn through the door.
            bool terrain = false;
            for (const zCPolygon* poly : scene.renderer.drawn)
                terrain = terrain || std::string(poly->GetMaterial()->GetObjectName().c_str()) == "GRASS";
            EXPECT_TRUE(terrain);
            continue;
        }
        ASSERT_EQ(scene.renderer.clears.size(), 1u);
        EXPECT_EQ(scene.renderer.clears[0].second, c.clearMask);
        // The wireframe case clears to black with mask 3, the filled one to the sky's background
        // colour with mask 2.
        const zRGBA expected = c.clearMask == 3 ? zRGBA(0, 0, 0, 255) : zRGBA(10, 20, 30, 255);
        EXPECT_EQ(scene.renderer.clears[0].first.r, expected.r);
        EXPECT_EQ(scene.renderer.clears[0].first.b, expected.b);
        // Without this check the loop below would pass on an empty list.
        ASSERT_FALSE(scene.renderer.drawn.empty());
        for (const zCPolygon* poly : scene.renderer.drawn) ASSERT_TRUE(poly->IsSectorPoly());
    }
}

TEST(BspSectorWalkTest, IndoorStartSectorDrawsOnlyWhatItsPortalsShow) {
    bspbuildtest::IndoorRooms rooms;
    zCBspTree tree;
    tree.Build(rooms.mesh, zCBspTree::zBSP_MODE_INDOOR);
    ASSERT_EQ(tree.GetSectorList().size(), 2u);
    // The text goes to the walk's own printer, else to the engine's screen
    // text writer.
    for (const bool own : {true, false}) {
        g_printed.clear();
        // Both hooks are cleared after a round, so in the second one the walk's own printer is
        // null and the text has to take the other way.
        if (own) zCBspTree::s_debugPrint = RecordPrint;
        else zCModel::s_debugPrinter = RecordPrint;
        zCBspTree::s_showPortals = true;
        {
            Scene scene({200, 100, 200}, {0, 0, -1});  // in room A, back to the door
            tree.Render();
            ASSERT_GE(zCBspTree::s_lastStartSector, 0);
            for (const zCPolygon* poly : scene.renderer.drawn) ASSERT_LT(poly->ComputeCenter().z, 400.0f);
        }
        zCBspTree::s_showPortals = false;
        zCBspTree::s_debugPrint = nullptr;
        zCModel::s_debugPrinter = nullptr;
        ASSERT_EQ(g_printed.size(), 1u);
        EXPECT_EQ(g_printed[0], "0,4000 startSector: " + std::to_string(zCBspTree::s_lastStartSector));
    }
    Scene scene({200, 100, 200}, {0, 0, 1});  // facing the door: room B shows through it
    tree.Render();
    bool roomB = false;
    // The margin of 10 beyond the door plane at z = 400 keeps polygons in the doorway from
    // counting as room B.
    for (const zCPolygon* poly : scene.renderer.drawn) roomB = roomB || poly->ComputeCenter().z > 410.0f;
    EXPECT_TRUE(roomB);
}

// ---- objects seen through a rectangle ---------------------------------------------------------------

// An object with a fixed world box.
class BoxVob : public zCVob {
public:
    // Writes the world box directly, so the vob needs neither a visual nor a position to be tested
    // against the rectangle.
    explicit BoxVob(const zTAlignedBox3D& box) { bbox3DWS = box; }
};

// Objects collected through a portal's rectangle must show inside it: a
// long box whose bounding sphere reaches into the rectangle while its
// corners all project beside it cannot be seen through it.
TEST(BspSectorWalkTest, ObjectsBesideAPortalsRectangleAreNotCollected) {
    Scene scene({0, 0, 0}, {0, 0, 1});
    const float rect[4] = {150, 110, 170, 130};  // the middle of the 320 x 240 picture
    struct Case {
        const char* what;
        zTAlignedBox3D box;
        bool collected;
    };
    // For the small boxes the numbers are plain: at z = 995 a half width of 5 is under one pixel,
    // so the picture stays at about 160, inside 150 to 170. The far right one lands near x = 255
    // to 258.
    const Case cases[] = {
        // Along the line of sight, to the right: its picture spans x 179 to 256.
        {"long box beside", zTAlignedBox3D(zVECTOR3(295, -5, 500), zVECTOR3(305, 5, 2500)), false},
        // The same box moved left so that its near end reaches the rectangle.
        {"long box reaching in", zTAlignedBox3D(zVECTOR3(-5, -5, 500), zVECTOR3(5, 5, 2500)), true},
        {"small box inside", zTAlignedBox3D(zVECTOR3(-5, -5, 995), zVECTOR3(5, 5, 1005)), true},
        {"small box far right", zTAlignedBox3D(zVECTOR3(600, -5, 995), zVECTOR3(610, 5, 1005)), false},
    };
    zCBspTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* vob = new BoxVob(c.box);
        zTBspLeaf leaf;
        leaf.vobList.push_back(vob);
        // A case counts as a frame of its own, so marks left by the case before cannot decide it.
        ++zCBspTree::s_frameStamp;
        tree.GetFrameVobList().clear();
        zCBspTreeTestAccess::CollectLeafVobsIndoor(tree, &leaf, rect);
        EXPECT_EQ(tree.GetFrameVobList().size(), c.collected ? 1u : 0u);
        // The tree outlives the case, so its list must not keep a pointer to the vob released
        // next.
        tree.GetFrameVobList().clear();
        vob->Release();
    }
}

// ---- horizon occlusion ----------------------------------------------------------------------------

TEST(BspHorizonTest, OccludersAreLargeWallsWithNothingBelowThem) {
    // One or two walls give no occluder, three make every one of them an occluder. The wall whose
    // centre lies at z = 2550 is counted apart, because it must stay unflagged in each case.
    struct Case {
        int walls;
        bool occluders;
    } cases[] = {{1, false}, {2, false}, {3, true}};
    for (const Case& c : cases) {
        bspbuildtest::OutdoorHouse level(30, c.walls, false);
        zCBspTree tree;
        tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
        int walls = 0, stilts = 0;
        for (int i = 0; i < tree.GetMesh()->GetNumPoly(); ++i) {
            const zCPolygon* poly = tree.GetMesh()->Poly(i);
            if (std::string(poly->GetMaterial()->GetObjectName().c_str()) != "STONE") continue;
            const bool occluder = (poly->flags & zCPolygon::FLAG_OCCLUDER) != 0;
            if (poly->ComputeCenter().z == 2550) stilts += occluder ? 1 : 0;
            else walls += occluder ? 1 : 0;
        }
        EXPECT_EQ(walls, c.occluders ? c.walls : 0) << c.walls;
        EXPECT_EQ(stilts, 0) << "a wall on stilts shows the ground beneath it";
    }
}

TEST(BspHorizonTest, BoxesAgainstTheColumns) {
    Scene scene({0, 0, 0}, {0, 0, 1});
    // Only the left half of the screen is open, down to line 200.
    zTAlignedBox2D open;
    open.mins = zVECTOR2(0, 0);
    open.maxs = zVECTOR2(159, 200);
    // On a 320 pixel wide view the 80 columns checked next come to four pixels each.
    zCBspTree::InitHorizonFromRects({open});
    EXPECT_EQ(zCBspTree::GetHorizonColumns(), 80);
    // Seen from the origin this box covers about x 64 to 107, within the open half, and `right`
    // about 213 to 256, outside it. `behind` has the same sides as `right` but starts at z = -10,
    // where a projection no longer bounds it, so it has to count as visible.
    const zTAlignedBox3D left(zVECTOR3(-600, -50, 1000), zVECTOR3(-400, 50, 1200));
    const zTAlignedBox3D right(zVECTOR3(400, -50, 1000), zVECTOR3(600, 50, 1200));
    const zTAlignedBox3D behind(zVECTOR3(400, -50, -10), zVECTOR3(600, 50, 1200));
    EXPECT_EQ(zCBspTree::IsBoxVisible(left, 0), 1);
    EXPECT_EQ(zCBspTree::IsBoxVisible(right, 0), 0) << "seen only outside the open rectangle";
    EXPECT_EQ(zCBspTree::IsBoxVisible(behind, 63), 1) << "reaches behind the camera plane";
    // A top exactly on the horizon is visible; one line above it is not.
    const zVECTOR3 top = scene.camera.worldToCamera * zVECTOR3(-500, 50, 1000);
    float sx = 0, sy = 0;
    scene.camera.ProjectToScreen(top, sx, sy);
    for (float offset : {0.0f, -1.0f}) {
        zTAlignedBox2D rect;
        rect.mins = zVECTOR2(0, 0);
        rect.maxs = zVECTOR2(319, sy + offset);
        zCBspTree::InitHorizonFromRects({rect});
        EXPECT_EQ(zCBspTree::IsBoxVisible(left, 0), offset == 0.0f ? 1 : 0) << offset;
    }
    // The switch is static and would stay off for later tests. The check in between is an EXPECT,
    // which does not leave the function, so the line that turns it on again is reached even on
    // failure.
    zCBspTree::s_occlusionEnabled = false;
    EXPECT_EQ(zCBspTree::IsBoxVisible(right, 0), 1);
    zCBspTree::s_occlusionEnabled = true;
}

TEST(BspHorizonTest, GhostOccludersRaiseTheHorizonButAreNeverDrawn) {
    bspbuildtest::OutdoorHouse level(30, 0, false);
    zCBspTree tree;
    tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
    // Looked up in the tree's mesh, because the recorder compares polygons by pointer.
    const zCPolygon* ghost = nullptr;
    for (int i = 0; i < tree.GetMesh()->GetNumPoly(); ++i)
        if (std::string(tree.GetMesh()->Poly(i)->GetMaterial()->GetObjectName().c_str()) == "GHOSTOCCLUDER")
            ghost = tree.GetMesh()->Poly(i);
    ASSERT_NE(ghost, nullptr);
    Scene scene({400, 100, 1500}, {0, 0, 1});
    tree.Render();
    EXPECT_FALSE(scene.renderer.Drew(ghost));
    // Place 0 is what the sky receives with the camera outdoors; the house test expects 1 and 2
    // indoors.
    EXPECT_EQ(scene.sky->places, std::vector<int>{0});
}

}  // namespace
