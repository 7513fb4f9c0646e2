// Level polygon drawing and lighting, water waves, object drawing and the
// visibility walk, observed through recording renderer, sky and sound.
#include "engine/spatial/zBspRender.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zWaveField.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

// The timer that drives the water's wave fields in place of the global one.
struct zCFFTTestAccess {
    // The pointer is stored as it is, so a test must set it to null again before its timer goes
    // out of scope.
    static void SetTimer(zCFrameTimer* timer) { zCFFT::s_timer = timer; }
};
#include <vector>

using bsptest::AddQuad;
using bsptest::BoxRoom;
using bsptest::Leaf;
using bsptest::Node;

namespace {

// Draws nothing and notes the calls in the order they arrive. The recorded pointers are not owned
// and the lists grow until a test clears them, so a test that draws several frames clears what it
// compares.
class RecordingRenderer : public zCRendererStub {
public:
    int tnl = 0;
    std::vector<int> modes;
    std::vector<zCPolygon*> drawn;
    std::vector<zCRndAlphaSortObject*> sorted;
    std::vector<float> blendFactors;
    // Reports hardware transform as the test sets it, by default off, and 0 for other queries.
    int QueryCapability(int query) override { return query == zRND_CAP_HARDWARE_TNL ? tnl : 0; }
    void SelectRenderMode(int mode) override { modes.push_back(mode); }
    void RenderPoly(zCPolygon* poly) override { drawn.push_back(poly); }
    void QueueAlphaSortObject(zCRndAlphaSortObject* object) override { sorted.push_back(object); }
    void SetBlendFactor(const float& factor) override { blendFactors.push_back(factor); }
};

// Counts or stores what the walk tells the sky. The value -1 in after means RenderAfterWorld has
// not been called; otherwise it holds the outdoor argument of the last call.
class RecordingSky : public zCSkyControler {
public:
    std::vector<int> places;
    int before = 0, after = -1;
    int underwater = 0;
    zRGBA table[256];
    RecordingSky() {
        // Entry i has red and green i, so the red of a lit vertex tells which entry was looked up.
        // The table takes effect once UseTable is called.
        for (int i = 0; i < 256; ++i) table[i] = zRGBA(static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0, 255);
    }
    void UseTable() { lightTable = table; }
    void SetTimeOfDay(float) override {}
    float GetTimeOfDay() const override { return 0; }
    void ResetDay() override {}
    void SetFarPlane(float) override {}
    float GetFarPlane() const override { return 0; }
    void SetFarPlaneScale(float) override {}
    float GetFarPlaneScale() const override { return 1; }
    void SetBackgroundColor(zRGBA) override {}
    zRGBA GetBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    zRGBA GetDefaultBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void SetUnderwaterMode(int on) override { underwater = on; }
    int IsUnderwaterMode() const override { return underwater; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override { ++before; }
    void RenderAfterWorld(int outdoor) override { after = outdoor; }
    void SetCameraLocation(int place) override { places.push_back(place); }
};

class RecordingSound : public zCSoundSystemDummy {
public:
    std::vector<std::pair<int, float>> rooms;
    void SelectRoomType(int preset, float weight) override { rooms.push_back({preset, weight}); }
};

class PixelView : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 320, h = 240; }
};

class TestVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)); }
    zSTRING GetVisualName() override { return "TEST"; }
};

// A visual that reports itself as a particle effect.
class ParticleLikeVisual : public TestVisual {
public:
    zCClassDef* GetClassDescriptor() const override {
        // A static local, so repeated calls return the same descriptor.
        static zCClassDef def("zCParticleFX", "zCVisual", nullptr, sizeof(ParticleLikeVisual), 0, 0, "");
        return &def;
    }
};

// Draws per object since the last clear, filled by RecordDraw. The map's size is the number of
// different objects drawn, not the number of draws.
std::map<zCVob*, int> g_drawnVobs;
int RecordDraw(zCVob* vob, int) {
    ++g_drawnVobs[vob];
    return 1;
}

std::vector<std::string> g_spawned;
void RecordSpawn(const char* name, const zVECTOR3&, bool) { g_spawned.push_back(name); }

// Renderer, sky, sound, a camera at `eye` looking along `dir`.
struct Scene {
    RecordingRenderer renderer;
    RecordingSky* sky = new RecordingSky;
    RecordingSound sound;
    PixelView view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;
    zCFrameTimer timer;

    // Points the global renderer, sky, sound, timer and draw hook at this object's members, so two
    // scenes must not be alive at the same time. Viewer light is off unless a test turns it on,
    // which leaves static light as the basis of expected colours.
    Scene(const zVECTOR3& at, const zVECTOR3& dir) {
        zrenderer = &renderer;
        zCSkyControler::SetActiveSkyControler(sky);
        g_soundSystem = &sound;
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(5000.0f);
        Look(at, dir);
        zCBspTree::s_frameTimer = &timer;
        zCBspTree::s_viewerLightRange = 0;
        // Saved before it is replaced, for the destructor to put back.
        previousDrawHook = zBspDrawVobHook;
        zBspDrawVobHook = RecordDraw;
        g_drawnVobs.clear();
    }
    zTBspDrawVobFunc previousDrawHook = nullptr;
    // Normalizes the direction, so callers may pass one of any length but zero. The camera is set
    // and activated anew after the object has moved, so a test can call this between draws.
    void Look(const zVECTOR3& at, const zVECTOR3& dir) {
        eye->SetWorldPos(at);
        zVECTOR3 unit = dir;
        unit.Normalize();
        eye->FaceDirection(unit);
        camera.SetCameraVob(eye);
        camera.MakeActive();
    }
    // Unhooks the globals before the members they point to are destroyed. Apart from the draw
    // hook, these get fixed values and not the ones found on construction.
    ~Scene() {
        zBspDrawVobHook = previousDrawHook;
        zCBspTree::s_frameTimer = nullptr;
        zCBspTree::s_viewerLightRange = 7000;
        zCViewCamera::activeCam = nullptr;
        zCSkyControler::SetActiveSkyControler(nullptr);
        sky->Release();
        g_soundSystem = nullptr;
        zrenderer = nullptr;
        eye->Release();
    }
};

// The caller owns the returned object and has to release it.
zCVob* VisualVob(zCVisual* visual, const zVECTOR3& at) {
    auto* vob = new zCVob;
    vob->SetVisual(visual);
    vob->SetWorldPos(at);
    vob->SetShowVisual(true);
    return vob;
}

// ---- polygon drawing --------------------------------------------------------------------------------------

TEST(BspDrawTest, BackFacesAreStampedAndKeptLightSurvivesStillFrames) {
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    Scene scene(zVECTOR3(200, 150, 200), zVECTOR3(1, 0, 0));
    // The floor of the front half seen from below its plane: a back face.
    zCPolygon* floor = room.mesh->Poly(4);
    scene.Look(zVECTOR3(300, -10, 200), zVECTOR3(0, 1, 0));
    // A stamp set by hand stands in for a running frame counter; the back face must carry it
    // afterwards although nothing is drawn.
    zCBspTree::s_frameStamp = 10;
    // Cleared first, so that the check below proves the back-face path sets it.
    floor->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_NEEDS_RELIGHT);
    EXPECT_EQ(tree.RenderPolygon(floor, 0), 0);
    EXPECT_EQ(floor->drawStamp, 10);
    EXPECT_TRUE(floor->flags & zCPolygon::FLAG_NEEDS_RELIGHT);
    EXPECT_TRUE(scene.renderer.drawn.empty());

    // Seen from above it is lit and drawn; with nothing changed its colours
    // stay over the next two frames.
    scene.Look(zVECTOR3(300, 150, 200), zVECTOR3(0, -1, 0.01f));
    scene.sky->UseTable();
    zCPolygon::ResetClipPools();
    zCBspTree::s_frameStamp = 11;
    floor->flags |= zCPolygon::FLAG_LIGHT_KEEPABLE;
    EXPECT_EQ(tree.RenderPolygon(floor, 0), 1);
    EXPECT_EQ(scene.renderer.drawn, std::vector<zCPolygon*>{floor});
    const zRGBA lit = floor->GetFeature(0)->dynamicLight;
    // The static light's blue byte is 100, and entry 100 of the table is (100, 100, 0).
    EXPECT_EQ(lit.r, 100);  // table entry of the static light's blue byte
    for (int frame = 12; frame <= 13; ++frame) {
        zCBspTree::s_frameStamp = frame;
        // Changes the light behind the polygon's back. A relight would read table entry 7 and give
        // red 7; the expected 100 shows the colours were kept.
        for (int i = 0; i < 4; ++i) floor->GetFeature(i)->staticLight = zRGBA(7, 7, 7, 255);
        EXPECT_EQ(tree.RenderPolygon(floor, 0), 1);
        EXPECT_EQ(floor->GetFeature(0)->dynamicLight.r, lit.r) << frame;
    }
    // A viewer light above 50 relights every frame.
    zCBspTree::s_viewerLightRange = 51;
    zCBspTree::s_frameStamp = 14;
    tree.RenderPolygon(floor, 0);
    EXPECT_EQ(floor->GetFeature(0)->dynamicLight.r, 7);
    // The stamp is static and the pools are shared, so both are reset for later tests.
    zCBspTree::s_frameStamp = 0;
    zCPolygon::ResetClipPools();
}

TEST(BspDrawTest, WaterEffectsAndWaveFields) {
    Scene scene(zVECTOR3(0, 100, 0), zVECTOR3(1, 0, 0));
    zCBspTree tree;
    const zCBspTree::SpawnEffectFunc previousSpawn = zCBspTree::s_spawnEffect;
    zCBspTree::s_spawnEffect = RecordSpawn;
    auto* water = new zCMaterial("WATER");
    water->SetMatGroup(zMAT_GROUP_WATER);
    water->waveMaxAmplitude = 20.0f;
    zCPolyVertex nearVertex, farVertex;
    nearVertex.position = zVECTOR3(300, 0, 0);
    farVertex.position = zVECTOR3(1000, 0, 0);
    // Spawning is random; a fixed seed makes a run repeat the same draws from rand.
    srand(3);
    g_spawned.clear();
    scene.sky->underwater = 1;
    for (int i = 0; i < 200; ++i) {
        tree.SpawnWaterEffect(-1.0f, &nearVertex, water);
        tree.SpawnWaterEffect(-1.0f, &farVertex, water);
        // Each round makes three calls, which mix near and far vertices and both signs of the
        // first argument.
        tree.SpawnWaterEffect(1.0f, &nearVertex, water);
    }
    ASSERT_FALSE(g_spawned.empty());
    // Equal counts mean that no other effect name was recorded while under water.
    EXPECT_EQ(std::count(g_spawned.begin(), g_spawned.end(), "PFX_WATERLIGHT"),
              static_cast<std::ptrdiff_t>(g_spawned.size()));
    // The loop makes 600 calls, so this allows fewer than one spawn in ten calls overall.
    EXPECT_LT(g_spawned.size(), 60u);  // about one in ten near ones
    g_spawned.clear();
    scene.sky->underwater = 0;
    for (int i = 0; i < 50; ++i) tree.SpawnWaterEffect(1.0f, &farVertex, water);
    ASSERT_FALSE(g_spawned.empty());
    EXPECT_EQ(g_spawned.front(), "PFX_WATERSPLASH_SEA");
    zCBspTree::s_spawnEffect = previousSpawn;
    water->Release();

    // Two queries of one frame see one field, even when time went on.
    zCFFT::InitWaterFields();
    zCFFTTestAccess::SetTimer(&scene.timer);
    scene.timer.totalMillis = 1000.0f;
    zCFFT::SetFrameMark(1);
    const float first = zCFFT::QueryWave(130.0f, 70.0f, 100.0f, 2);
    // Moves time on by 8000 ms without a new frame mark. The field must not be recomputed, hence
    // the exact comparison.
    scene.timer.totalMillis = 9000.0f;
    EXPECT_EQ(zCFFT::QueryWave(130.0f, 70.0f, 100.0f, 2), first);
    EXPECT_GE(first, -1.0f);
    EXPECT_LE(first, 1.0f);
    // x = -0.6 cell and x = 0 fall into the same row; speed 0 is the normal field.
    EXPECT_EQ(zCFFT::QueryWave(-60.0f, 70.0f, 100.0f, 0), zCFFT::QueryWave(0.0f, 70.0f, 100.0f, 2));
    zCFFT::SetFrameMark(2);
    // A new mark alone updates nothing: the field still names frame 1 until the query below asks
    // for it.
    EXPECT_EQ(zCFFT::FieldForSpeed(2).GetLastFrame(), 1);
    zCFFT::QueryWave(130.0f, 70.0f, 100.0f, 2);
    EXPECT_EQ(zCFFT::FieldForSpeed(2).GetLastFrame(), 2);
    EXPECT_EQ(zCFFT::FieldForSpeed(1).GetLastFrame(), -1);  // the slow field was not asked
    // The timer belongs to scene, so the static pointer must be cleared before scene is destroyed.
    zCFFTTestAccess::SetTimer(nullptr);
    zCFFT::CleanupWaterFields();
}

// ---- object drawing -----------------------------------------------------------------------------------------

TEST(BspDrawTest, FadingObjectsGoThroughThePoolAndParticlesBlend) {
    Scene scene(zVECTOR3(0, 0, 0), zVECTOR3(1, 0, 0));
    zCBspTree tree;
    auto* visual = new TestVisual;
    visual->SetLodFarDistance(1000.0f);
    std::vector<zCVob*> vobs;
    // Approximate distance 950 (15/16 of x): alpha 0.5.
    const float fading = 950.0f / 0.9375f;
    // Two more than the 256 entries of the pool, to reach the path taken when it is full.
    for (int i = 0; i < 258; ++i) vobs.push_back(VisualVob(visual, zVECTOR3(fading, 0, 0)));
    zCVob* near = VisualVob(visual, zVECTOR3(100, 0, 0));
    // The approximation gives 1100 * 0.9375 = 1031.25, past 1000, so it is dropped altogether.
    zCVob* gone = VisualVob(visual, zVECTOR3(1100, 0, 0));  // beyond the far distance
    auto* particles = new ParticleLikeVisual;
    particles->SetLodFarDistance(1000.0f);
    zCVob* effect = VisualVob(particles, zVECTOR3(fading, 0, 0));

    testsupport::LogCapture log;
    // The second frame shows that the pool can be filled again, and lets the log check below prove
    // that the warning comes once and not once per frame.
    for (int frame = 0; frame < 2; ++frame) {
        scene.renderer.sorted.clear();
        scene.renderer.blendFactors.clear();
        g_drawnVobs.clear();
        auto& list = tree.GetFrameVobList();
        // The list is filled by hand in place of the visibility walk, so distance alone decides
        // what happens to each object.
        list = vobs;
        list.push_back(near);
        list.push_back(gone);
        list.push_back(effect);
        tree.RenderVobList();
        EXPECT_EQ(scene.renderer.sorted.size(), 256u);
        // Two faded ones past the pool are drawn at once, unfaded; the near
        // one and the particle effect too, the effect blended at 0.5.
        EXPECT_EQ(g_drawnVobs.size(), 4u);
        EXPECT_EQ(g_drawnVobs.count(near), 1u);
        EXPECT_EQ(g_drawnVobs.count(effect), 1u);
        EXPECT_EQ(g_drawnVobs.count(gone), 0u);
        ASSERT_EQ(scene.renderer.blendFactors.size(), 2u);
        EXPECT_NEAR(scene.renderer.blendFactors[0], 0.5f, 1e-3f);
        // The factor goes back to 1 after the effect, or whatever is drawn next would be blended
        // too.
        EXPECT_EQ(scene.renderer.blendFactors[1], 1.0f);
    }
    EXPECT_EQ(log.Count("D: RNDMAN: too few alphaVOBs!"), 1);
    // A pool entry draws its object faded, then lets it go.
    auto* entry = static_cast<zCRndAlphaSortObject_Vob*>(scene.renderer.sorted[0]);
    EXPECT_NEAR(entry->alpha, 0.5f, 1e-3f);
    g_drawnVobs.clear();
    entry->Draw(0);
    EXPECT_EQ(g_drawnVobs.size(), 1u);
    EXPECT_EQ(entry->GetVob(), nullptr);

    // One entry was drawn above, so 255 still hold their objects. Clearing the tree comes before
    // the test gives up its own references.
    tree.ClearTree();  // releases what the pool still holds
    for (zCVob* vob : vobs) vob->Release();
    for (zCVob* vob : {near, gone, effect}) vob->Release();
    visual->Release();
    particles->Release();
}

std::vector<std::string> g_labels;
// Keeps the text and ignores the position, so the checks do not depend on where a label is placed.
void RecordLabel(int, int, const zSTRING& text) { g_labels.push_back(std::string(text.c_str())); }

// Objects marked for debug drawing get a label that says more the nearer
// they are; the camera's own object gets none.
TEST(BspDrawTest, DebugLabelsSayMoreNearTheCamera) {
    Scene scene(zVECTOR3(0, 0, 0), zVECTOR3(1, 0, 0));
    scene.camera.MakeActive();
    zCBspTree tree;
    zCBspTree::s_debugPrint = RecordLabel;
    struct Case {
        float depth;
        const char* label;  // null: none
    };
    // The camera stands at the origin and looks along +x, so x is the depth. The last case lies
    // behind the camera.
    const Case cases[] = {
        {100, "zCVob:CRATE:%"}, {300, "zCVob:CRATE"}, {600, "zCVob"}, {800, nullptr}, {-100, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        auto* vob = new zCVob;
        vob->SetObjectName("CRATE");
        vob->SetWorldPos(zVECTOR3(c.depth, 0, 0));
        vob->SetDrawBBox3D(true);
        g_labels.clear();
        tree.GetFrameVobList() = {vob, scene.eye};
        tree.RenderVobList();
        if (c.label) {
            ASSERT_EQ(g_labels.size(), 1u);
            EXPECT_EQ(g_labels[0], c.label);
        } else {
            EXPECT_TRUE(g_labels.empty());
        }
        vob->Release();
    }
    // Without the flag only the tree's switch labels an object.
    auto* plain = new zCVob;
    plain->SetWorldPos(zVECTOR3(100, 0, 0));
    g_labels.clear();
    tree.GetFrameVobList() = {plain};
    tree.RenderVobList();
    EXPECT_TRUE(g_labels.empty());
    // Turns labels on for the whole tree; the same object without its own flag now gets one.
    tree.showVobInfo = 1;
    tree.GetFrameVobList() = {plain};
    tree.RenderVobList();
    EXPECT_EQ(g_labels.size(), 1u);
    plain->Release();
    zCBspTree::s_debugPrint = nullptr;
    // The list holds plain pointers, and the objects in it have been released, so it is emptied
    // before the tree is destroyed.
    tree.GetFrameVobList().clear();
}

// ---- the walk --------------------------------------------------------------------------------------------

TEST(BspWalkTest, OutdoorWalkTellsSoundAndSkyAndCollectsObjectsOnce) {
    BoxRoom room;
    room.build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    tree.vobClipDistance = 3000.0f;
    Scene scene(zVECTOR3(100, 150, 200), zVECTOR3(1, 0, 0));
    auto* visual = new TestVisual;
    zCVob* across = VisualVob(visual, zVECTOR3(200, 100, 200));
    // The box reaches 20 units to either side of x = 200, and the asserts below confirm that both
    // leaves list the object. Without that, the check for a single draw would prove nothing.
    across->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(180, 90, 190), zVECTOR3(220, 110, 210)));
    tree.PlaceVob(across);
    ASSERT_EQ(tree.GetLeaf(0)->vobList.size(), 1u);
    ASSERT_EQ(tree.GetLeaf(1)->vobList.size(), 1u);

    tree.Render();
    EXPECT_EQ(scene.sound.rooms, (std::vector<std::pair<int, float>>{{0, 0.0f}}));
    EXPECT_EQ(scene.sky->places, std::vector<int>{0});
    EXPECT_EQ(scene.sky->before, 1);
    // The sky received 1 as its outdoor argument; the indoor test below expects 0.
    EXPECT_EQ(scene.sky->after, 1);
    EXPECT_EQ(scene.renderer.modes, (std::vector<int>{2, 4}));
    // Both leaves are drawn and both list the object, yet it is drawn once.
    EXPECT_EQ(g_drawnVobs[across], 1);
    EXPECT_EQ(tree.statLeafsDrawn, 2);
    EXPECT_FALSE(scene.renderer.drawn.empty());
    EXPECT_EQ(tree.frameCounter, 1);
    // Taken out of the tree while the test still holds its reference, and released after that.
    tree.RemoveVob(across);
    across->Release();
    visual->Release();
}

// With the sky drawn after the world, the first two outdoor frames of the
// program relight the sky at light 0.9, then 1.0; later frames leave it.
TEST(BspWalkTest, FirstOutdoorFramesRelightTheSky) {
    BoxRoom room;
    room.build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    Scene scene(zVECTOR3(100, 150, 200), zVECTOR3(1, 0, 0));
    zCBspTree::s_skyRenderFirst = false;
    // The count is static and shared by the whole program, so outdoor frames of earlier tests may
    // have used it up. Setting it here makes the result independent of test order.
    zCBspTree::s_skyRelightFrames = 2;
    // Read as a starting point, since the checks compare how far the version has moved and not its
    // absolute value.
    const int version = scene.sky->GetLightingVersion();
    const float lights[] = {0.9f, 1.0f, 1.0f};
    // Relights expected so far: one after the first frame, two after the second and still two
    // after the third.
    const int relit[] = {1, 2, 2};
    for (int frame = 0; frame < 3; ++frame) {
        tree.Render();
        EXPECT_EQ(scene.sky->GetLightValue(), lights[frame]) << frame;
        EXPECT_EQ(scene.sky->GetLightingVersion(), version + relit[frame]) << frame;
    }
    EXPECT_EQ(scene.sky->GetColorChanged(), 1);
    zCBspTree::s_skyRenderFirst = true;
}

TEST(BspWalkTest, IndoorModesAndTheStartSectorFromAPortal) {
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    for (int i = 0; i < 2; ++i) {
        auto* sector = new zTBspSector;
        // The order of adding gives the indices used below: HALL is 0 and CELLAR is 1.
        sector->sectorName = i == 0 ? "HALL" : "CELLAR";
        tree.AddSector(sector);
    }
    // Standing on a portal in the floor: the start sector comes from the
    // ceiling above.
    zCPolygon* floor = room.mesh->Poly(4);
    zCPolygon* ceiling = room.mesh->Poly(5);
    // Marks the floor as a portal. Floor and ceiling carry different sectors, so a start sector of
    // 0 can come from the ceiling and not from the floor, which would give 1.
    floor->flags |= 1;
    floor->sectorIndex = 1;
    ceiling->sectorIndex = 0;
    Scene scene(zVECTOR3(300, 150, 200), zVECTOR3(1, 0, 0));
    for (int tnl : {1, 0}) {
        scene.renderer.modes.clear();
        scene.renderer.tnl = tnl;
        tree.Render();
        // With hardware transform the walk selects 0 and then 4, without it 2 and then 4.
        EXPECT_EQ(scene.renderer.modes, (std::vector<int>{tnl ? 0 : 2, 4})) << tnl;
        EXPECT_EQ(zCBspTree::s_lastStartSector, 0);
    }
    // Indoors the walk does not choose a room type, unlike the outdoor walk.
    EXPECT_TRUE(scene.sound.rooms.empty());
    EXPECT_EQ(scene.sky->after, 0);
    // Without static light the hardware-free path also picks mode 0.
    tree.staticLightOn = 0;
    scene.renderer.modes.clear();
    tree.Render();
    EXPECT_EQ(scene.renderer.modes.front(), 0);
    // A sector number outside the list means none.
    floor->flags &= static_cast<uint8_t>(~3);
    floor->sectorIndex = 7;
    tree.Render();
    EXPECT_EQ(zCBspTree::s_lastStartSector, -1);
}

}  // namespace
