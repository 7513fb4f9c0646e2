// The follow camera over worlds built in code: modes and the mode script,
// zoom, the tracker, the movement with its way checks, the wall pull-in and
// near clip, the position search and its evasion cases, the look and
// first-person steps, the underwater test and the debug lines.
#include "engine/camera/zAICamera.h"
#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/tests/zCamScript_testsupport.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/zInput.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace {

// Modes with values of our own: NORMAL is the documented follow case.
const char* const kCameraScript = VELKOR_TEST_CCAMSYS_CLASS
    "CLASS C_OTHER { VAR FLOAT A; };\n"
    "PROTOTYPE CAMDEF (CCAMSYS) { BESTRANGE = 3.0; MINRANGE = 2.0; MAXRANGE = 10.0; BESTELEVATION = 30.0;\n"
    "  MAXELEVATION = 89.0; MINELEVATION = -89.0; VELOTRANS = 10.0; VELOROT = 10.0; TRANSLATE = 1; ROTATE = 1;\n"
    "  COLLISION = 1; };\n"
    "INSTANCE CAMMODNORMAL (CAMDEF) {};\n"
    "INSTANCE CAMMODRUN (CAMDEF) { BESTELEVATION = 25.0; };\n"
    "INSTANCE CAMMODMELEE (CAMDEF) { BESTELEVATION = 35.0; };\n"
    "INSTANCE CAMMODMAGIC (CAMDEF) { BESTELEVATION = 20.0; };\n"
    "INSTANCE CAMMODDIALOG (CAMDEF) {};\n"
    "INSTANCE CAMMODTHROW (CAMDEF) {};\n"
    "INSTANCE CAMMODLOOK (CAMDEF) { BESTELEVATION = 0.0; };\n"
    "INSTANCE CAMMODFIRSTPERSON (CAMDEF) {};\n"
    "INSTANCE CAMMODDIVE (CAMDEF) {};\n"
    "INSTANCE CAMMODINVENTORY (CAMDEF) {};\n"
    "INSTANCE CAMMODAZIMUTH90 (CAMDEF) { BESTAZIMUTH = 90.0; };\n"
    "INSTANCE CAMMODFAR (CAMDEF) { BESTAZIMUTH = 30.0; };\n"
    "INSTANCE NOTACAMERA (C_OTHER) { A = 1.0; };\n"
    "FUNC VOID CAMFUNC () {};\n";

// Keys, mouse and wheel as the test sets them.
class TestInput : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return logical.count(id) ? 1.0f : 0.0f; }
    int IsKeyDown(int code) override { return raw.count(code) ? 1 : 0; }
    int IsDevicePresent(int) override { return mouse; }
    int IsDeviceOn(int) override { return mouse; }
    void GetMouseMove(float& x, float& y, float& w) override {
        x = dx;
        y = dy;
        w = wheel;
    }
    void GetMouseScale(float& x, float& y) override { x = y = 1.0f; }
    void ProcessInputEvents() override {}
    std::set<int> logical, raw;
    int mouse = 0;
    float dx = 0, dy = 0, wheel = 0;
};

// Debug lines as drawn.
struct LineRenderer : zCRendererStub {
    struct Line {
        float x0, y0, z0, x1, y1, z1;
    };
    void DrawScreenLineZ(float x0, float y0, float z0, float x1, float y1, float z1, zRGBA) override {
        lines.push_back({x0, y0, z0, x1, y1, z1});
    }
    std::vector<Line> lines;
};

// Level polygons made in code. Rays hit a polygon only from its front
// side, so every helper names the way its polygon faces.
class Level {
public:
    zCPolygon* Add(std::vector<zVECTOR3> corners, const zVECTOR3& facing, zCMaterial* material = nullptr) {
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices(corners);
        if (poly->GetNormal() * facing < 0) {
            std::reverse(corners.begin(), corners.end());
            poly = std::make_unique<zCPolygon>();
            poly->SetVertices(corners);
        }
        poly->SetMaterial(material);
        polys.push_back(std::move(poly));
        return polys.back().get();
    }
    // A wall in the plane z = z0 over x0..x1 and y -50..h, facing +z (sign 1) or -z.
    zCPolygon* WallZ(float z0, float x0, float x1, float h, float sign) {
        return Add({zVECTOR3(x0, -50, z0), zVECTOR3(x1, -50, z0), zVECTOR3(x1, h, z0), zVECTOR3(x0, h, z0)},
                   zVECTOR3(0, 0, sign));
    }
    // A wall in the plane x = x0 over z0..z1, facing +x (sign 1) or -x.
    zCPolygon* WallX(float x0, float z0, float z1, float h, float sign) {
        return Add({zVECTOR3(x0, -50, z0), zVECTOR3(x0, h, z0), zVECTOR3(x0, h, z1), zVECTOR3(x0, -50, z1)},
                   zVECTOR3(sign, 0, 0));
    }
    // A horizontal square at height y, facing up (sign 1) or down.
    zCPolygon* Floor(float y, float x0, float x1, float z0, float z1, float sign, zCMaterial* material = nullptr) {
        return Add({zVECTOR3(x0, y, z0), zVECTOR3(x0, y, z1), zVECTOR3(x1, y, z1), zVECTOR3(x1, y, z0)},
                   zVECTOR3(0, sign, 0), material);
    }
    std::vector<zCPolygon*> Polys() const {
        std::vector<zCPolygon*> out;
        for (const auto& p : polys) out.push_back(p.get());
        return out;
    }

private:
    std::vector<std::unique_ptr<zCPolygon>> polys;
};

class CameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        parser = camtest::CompileCameraScript(kCameraScript);
        ASSERT_NE(parser, nullptr);
    }
    static void TearDownTestSuite() {
        delete parser;
        parser = nullptr;
    }
    void SetUp() override {
        zCVisual::InitVisualClasses();
        savedInput = zinput;
        zinput = &input;
        zCAICameraTestAccess::UseScriptParser(parser);
        zCAICamera::camChangesAllowed = 1;
        zCAICamera::mouseControlActive = 0;
        ztimer.Restart();
        ztimer.SetFrameTime(16.0f);
        world = new zCWorld();
        target = new zCVob();
        target->SetObjectName("HERO");
        world->InsertVob(target);
        cameraVob = new zCVob();
        cameraVob->SetObjectName("ZCAICAMERA");
        world->InsertVob(cameraVob);
        cameraVob->SetCollDetStat(false);
        cameraVob->SetCollDetDyn(false);
        Place(cameraVob, zVECTOR3(0, 100, -500));
        cameraVob->PutToSleep(false);
        view.SetCameraVob(cameraVob);
        zCViewCamera::activeCam = &view;
        ai = zCAICamera::Create();
        ai->SetCameraVob(cameraVob);
        ai->SetTarget(target);
        ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    }
    void TearDown() override {
        zCAICamera::GlobalCleanup();
        zCViewCamera::activeCam = nullptr;
        cameraVob->Release();
        target->Release();
        world->Release();
        zinput = savedInput;
        zCVisual::CleanupVisualClasses();
    }
    void Build() { zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), level.Polys()); }
    static void Place(zCVob* vob, const zVECTOR3& p) {
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetPosition(p);
        vob->SetLocalMatrix(m);
    }
    void Frame(int n = 1) {
        for (int i = 0; i < n; ++i) {
            int remove = 0;
            ai->UpdateAI(cameraVob, remove);
        }
    }
    zVECTOR3 CamPos() const { return cameraVob->trafoOSToWS.GetPosition(); }
    zCCamTracker& Tracker() { return *ai->tracker; }
    zCPathSearch& Search() { return *ai->search; }

    static zCScriptParser* parser;
    TestInput input;
    zCInput* savedInput = nullptr;
    zCWorld* world = nullptr;
    zCVob* target = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera view;
    zCAICamera* ai = nullptr;
    Level level;
};

zCScriptParser* CameraTest::parser = nullptr;

void ExpectNear(const zVECTOR3& a, const zVECTOR3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Whether a level polygon lies between two points (either side counts).
bool LevelBetween(zCWorld* world, const zVECTOR3& a, const zVECTOR3& b) {
    return world->RayCastAny(a, b - a, nullptr, 0x0002 | 0x0400) != 0;
}

}  // namespace

// ---- follow ------------------------------------------------------------------------------

TEST_F(CameraTest, FollowReachesTheIdealPositionLookingAtTheTarget) {
    ExpectNear(ai->GetIdealPosition(), zVECTOR3(0, 150, -259.8f), 0.1f);
    Frame(400);
    ExpectNear(CamPos(), zVECTOR3(0, 150, -259.8f), 1.0f);
    zVECTOR3 toTarget = Tracker().targetPosition - CamPos();
    toTarget.Normalize();
    EXPECT_GT(cameraVob->trafoOSToWS.GetAxisZ() * toTarget, 0.999f);
    EXPECT_NEAR(cameraVob->trafoOSToWS.GetAxisX().y, 0.0f, 1e-4f);  // no roll

    ASSERT_TRUE(ai->LoadMode("CAMMODAZIMUTH90"));
    ExpectNear(ai->GetIdealPosition(), zVECTOR3(259.8f, 150, 0), 0.1f);
    Frame(400);
    ExpectNear(CamPos(), zVECTOR3(259.8f, 150, 0), 2.0f);
}

TEST_F(CameraTest, PausedFramesLeaveTheCameraVobUntouched) {
    Frame(3);
    const zMATRIX4 before = cameraVob->trafoOSToWS;
    struct Case {
        const char* what;
        float frameMillis, factor;
    };
    for (const Case& c : {Case{"frame time 0", 0.0f, 1.0f}, Case{"time factor 0", 16.0f, 0.0f},
                          Case{"negative factor", 16.0f, -1.0f}}) {
        SCOPED_TRACE(c.what);
        ztimer.SetFrameTime(c.frameMillis);
        ztimer.SetMotionFactor(c.factor);
        Frame(5);
        EXPECT_TRUE(cameraVob->trafoOSToWS == before);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(Tracker().targetPosition[i]));
    }
    // A camera AI without a target (the session's before the hero exists).
    ztimer.SetFrameTime(16.0f);
    ztimer.SetMotionFactor(1.0f);
    zCAICamera::GlobalCleanup();
    ai = zCAICamera::Create();
    ai->SetCameraVob(cameraVob);
    Frame(5);
    EXPECT_TRUE(cameraVob->trafoOSToWS == before);

    // The camera vob holds its AI beyond the engine's clean-up: the AI
    // forgets the tracker and search that go and does nothing any more.
    cameraVob->AttachAI(ai);
    zCAICamera::GlobalCleanup();
    ai->SetTarget(target);
    EXPECT_FALSE(ai->LoadMode("CAMMODNORMAL"));
    Frame(2);
    EXPECT_TRUE(cameraVob->trafoOSToWS == before);
    cameraVob->AttachAI(nullptr);  // the last reference: the AI goes
    ai = zCAICamera::Create();
}

// ---- modes ---------------------------------------------------------------------------------

TEST_F(CameraTest, ModeSwitchTable) {
    zCVob* a = new zCVob();
    zCVob* b = new zCVob();
    input.mouse = 1;
    ai->ProcessUserInput();  // the mouse takes control
    ASSERT_EQ(zCAICamera::mouseControlActive, 1);

    // NORMAL -> RUN keeps the player's pitch; NORMAL -> MAGIC restores the script's.
    ai->mode.idealElevation = 44;
    ai->SwitchMode("CAMMODRUN");
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODRUN"));
    EXPECT_FLOAT_EQ(ai->mode.idealElevation, 44);
    ai->SwitchMode("CAMMODNORMAL");
    ai->mode.idealElevation = 44;
    ai->SwitchMode("CAMMODMAGIC");
    EXPECT_FLOAT_EQ(ai->mode.idealElevation, 20);
    EXPECT_EQ(ai->previousModeName, zSTRING("CAMMODNORMAL"));

    // DIALOG with an empty list changes nothing, not even the list.
    ai->SwitchMode("CAMMODNORMAL", {a});
    ai->SwitchMode("CAMMODDIALOG", {});
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODNORMAL"));
    EXPECT_EQ(ai->GetTargetList(), std::vector<zCVob*>{a});

    // The current mode again only replaces the list; the user's change stays.
    ai->mode.idealElevation = 50;
    ai->SwitchMode("CAMMODNORMAL", {b});
    EXPECT_FLOAT_EQ(ai->mode.idealElevation, 50);
    EXPECT_EQ(ai->GetTargetList(), std::vector<zCVob*>{b});

    // Changes disallowed: the mode stays, the list is taken.
    zCAICamera::camChangesAllowed = 0;
    ai->SwitchMode("CAMMODMELEE", {a, b});
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODNORMAL"));
    EXPECT_EQ(ai->GetTargetList().size(), 2u);
    zCAICamera::camChangesAllowed = 1;

    // Leaving DIALOG cuts: the teleport event reaches the tracker.
    ai->SwitchMode("CAMMODDIALOG", {a, b});
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODDIALOG"));
    Tracker().motionState = 0;
    ai->SwitchMode("CAMMODNORMAL", {});
    EXPECT_TRUE(Tracker().motionState & zCAM_TARGET_TELEPORTED);

    // THROW with the key held refuses every change (and says it worked).
    ASSERT_TRUE(ai->LoadMode("CAMMODTHROW"));
    input.raw.insert(0x52);
    EXPECT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODTHROW"));
    input.raw.clear();
    EXPECT_TRUE(ai->LoadMode("cammodnormal"));
    EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODNORMAL"));

    // Only instances of the camera class are modes.
    ai->mode.idealElevation = 12;
    for (const char* name : {"CAMMODNOSUCH", "NOTACAMERA", "CAMFUNC", "CAMDEF", "CCAMSYS"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ai->LoadMode(name));
        EXPECT_FALSE(ai->IsModeAvailable(name));
        EXPECT_EQ(ai->GetCurrentModeName(), zSTRING("CAMMODNORMAL"));
        EXPECT_FLOAT_EQ(ai->mode.idealElevation, 12);
    }
    EXPECT_TRUE(ai->IsModeAvailable("cammodrun"));
    ai->ClearTargetList();
    a->Release();
    b->Release();
}

// ---- zoom ------------------------------------------------------------------------------------

TEST_F(CameraTest, ZoomStaysInsideTheModesRange) {
    struct Case {
        const char* what;
        int key;
        float wheel;
    };
    input.mouse = 1;
    for (const Case& c : {Case{"zoom in key", 0x4A, 0}, Case{"zoom out key", 0x4E, 0}, Case{"wheel forward", 0, 50},
                          Case{"wheel back", 0, -50}}) {
        SCOPED_TRACE(c.what);
        ai->zoom = 0;
        input.raw.clear();
        if (c.key) input.raw.insert(c.key);
        input.wheel = c.wheel;
        for (int i = 0; i < 300; ++i) {
            Frame();
            const float sum = ai->mode.idealRange + ai->sizeCorrection + ai->zoom;
            ASSERT_GE(sum, ai->mode.minRange - 1e-4f);
            ASSERT_LE(sum, ai->mode.maxRange + 1e-4f);
        }
        EXPECT_NE(ai->zoom, 0.0f);
    }
    input.raw.clear();
    input.wheel = 0;
    // The limited zoom counts at most 1.5; switching the limit on cuts it to 0.5.
    ai->zoom = 4;
    ai->SetZoomLimited(true);
    EXPECT_FLOAT_EQ(ai->zoom, 0.5f);
    ai->zoom = 4;
    EXPECT_FLOAT_EQ(ai->GetClampedRange(), 3 + 1.5f);
    ai->SetZoomLimited(false);
    EXPECT_FLOAT_EQ(ai->GetClampedRange(), 7);
}

TEST_F(CameraTest, ModelSizeCorrectsTheRange) {
    struct Case {
        float extent;
        float correction;
    };
    for (const Case& c : {Case{300, 1.6f}, Case{90, 0}, Case{110, 0}, Case{100, 0}, Case{50, -0.4f}}) {
        SCOPED_TRACE(c.extent);
        auto* model = new zCModel();
        model->localBox = zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, c.extent, 20));
        target->SetVisual(model);
        model->Release();
        ai->SetTarget(target);
        EXPECT_NEAR(ai->sizeCorrection, c.correction, 1e-5f);
    }
}

// ---- tracker -----------------------------------------------------------------------------------

TEST_F(CameraTest, TrackerMotionBitsAndTeleport) {
    zCCamTracker& t = Tracker();
    struct Case {
        const char* what;
        zVECTOR3 move;
        int set, clear;
    };
    const Case cases[] = {
        {"1.5 sideways: nothing", zVECTOR3(1.5f, 0, 0), 0, 0x7E},
        {"1.6 right", zVECTOR3(1.6f, 0, 0), zCAM_TARGET_MOVED_RIGHT | zCAM_TARGET_MOVED, zCAM_TARGET_STAND},
        {"1.6 left", zVECTOR3(-1.6f, 0, 0), zCAM_TARGET_MOVED_LEFT | zCAM_TARGET_MOVED, zCAM_TARGET_STAND},
        {"0.6 up", zVECTOR3(0, 0.6f, 0), zCAM_TARGET_MOVED_UP, zCAM_TARGET_STAND},
        {"4 back", zVECTOR3(0, 0, -4), zCAM_TARGET_MOVED_BACKWARD, zCAM_TARGET_STAND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.motionState = zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE;
        t.lastInverseCameraMatrix = zMATRIX4::Identity;
        t.inverseCameraMatrix = zMATRIX4::Identity;
        t.lastTargetPosition = zVECTOR3(0, 0, 0);
        t.targetPosition = c.move;
        t.lastInverseTargetPose = t.targetPose.InverseGeneral();
        t.CalcVelocities();
        t.ClassifyMotion();
        t.SummariseMotion();
        EXPECT_EQ(t.motionState & c.set, c.set);
        EXPECT_EQ(t.motionState & c.clear, 0);
    }
    EXPECT_EQ(t.GetLastValidPosition(7), zVECTOR3(0, 0, 0));

    // A jump of 6000 is a teleport, one of 4000 is not.
    Frame(5);
    for (float jump : {4000.0f, 6000.0f}) {
        SCOPED_TRACE(jump);
        Frame();
        Place(target, target->GetWorldPos() + zVECTOR3(jump, 0, 0));
        t.motionState = 0;
        t.Update();
        EXPECT_EQ((t.motionState & zCAM_TARGET_TELEPORTED) != 0, jump > 5000);
        t.FinishFrame();
    }
}

TEST_F(CameraTest, SmallModelLiftsTheLookPointAndInertiaTogglesFollowSpeed) {
    auto* model = new zCModel();
    model->localBox = zTAlignedBox3D(zVECTOR3(-10, 0, -10), zVECTOR3(10, 30, 10));
    target->SetVisual(model);
    model->Release();
    ai->SetTarget(target);
    Tracker().NotifyEvent(zCAM_TARGET_TELEPORTED);
    Tracker().CalcPlayerPose();
    EXPECT_NEAR(Tracker().smoothedTargetPoint.y, 20.0f, 1e-4f);
    EXPECT_NEAR(Tracker().leftHipPoint.x, -8.0f, 1e-4f);  // 0.8 of the box's half width

    // "TOGGLE INERTIATARGET" from 10: 1 ("aus"), then 10 ("an"); both jump to T.
    zSTRING answer;
    ASSERT_TRUE(ai->RunConsoleCommand("toggle inertiatarget", answer));
    EXPECT_EQ(answer, zSTRING("target tr\xe4gheit aus"));
    EXPECT_EQ(Tracker().targetInertia, 1);
    ASSERT_TRUE(ai->RunConsoleCommand("TOGGLE INERTIATARGET", answer));
    EXPECT_EQ(answer, zSTRING("target tr\xe4gheit an"));
    EXPECT_EQ(Tracker().rawTargetPoint, Tracker().targetPosition);
    ASSERT_TRUE(ai->RunConsoleCommand("TOGGLE NOCLIP", answer));
    EXPECT_EQ(answer, zSTRING("Camera collision disabled"));
    ASSERT_TRUE(ai->RunConsoleCommand("TOGGLE NOCLIP", answer));
    EXPECT_EQ(answer, zSTRING("Camera collision enabled"));
    EXPECT_FALSE(ai->RunConsoleCommand("TOGGLE SOMETHING", answer));
    EXPECT_FALSE(ai->RunConsoleCommand("EDIT SOUND", answer));

    // The debug display: markers in the camera's world, the target see-through.
    ASSERT_TRUE(ai->RunConsoleCommand("TOGGLE CAMDEBUG", answer));
    EXPECT_EQ(answer, zSTRING("visualizing camera control dots enabled"));
    EXPECT_EQ(ai->dotMarkers.size(), 80u);
    EXPECT_EQ(ai->poseMarker->GetHomeWorld(), world);
    EXPECT_FLOAT_EQ(target->GetVisualAlpha(), 0.1f);
    Frame(2);
    ExpectNear(ai->dotMarkers[2]->GetWorldPos(), Tracker().headPoint, 1e-3f);
    ASSERT_TRUE(ai->RunConsoleCommand("TOGGLE CAMDEBUG", answer));
    EXPECT_EQ(answer, zSTRING("visualizing camera control dots disabled"));
    EXPECT_TRUE(ai->dotMarkers.empty());
    EXPECT_EQ(ai->poseMarker->GetHomeWorld(), nullptr);
    EXPECT_FALSE(target->GetVisualAlphaEnabled());

    // Editing the current mode binds it to the mode block; an edit takes effect at once.
    ASSERT_TRUE(ai->RunConsoleCommand("edit camera", answer));
    ai->mode.idealAzimuth = 0;
    zCAICamera::OnModeEdited("BESTRANGE");
    EXPECT_FLOAT_EQ(ai->mode.idealRange, 3.0f);
    EXPECT_EQ(ai->lookFromHead, 0);
}

// ---- movement, walls and teleports ------------------------------------------------------------------

// A room x -400..400, z -400..400 with walls facing inward and a doorway
// x -100..100 in the wall at z 400, then a corridor to z 1200.
void BuildRoom(Level& level) {
    level.Floor(0, -400, 400, -400, 1200, 1);
    level.Floor(300, -400, 400, -400, 1200, -1);
    level.WallZ(-400, -400, 400, 300, 1);  // south
    level.WallX(-400, -400, 400, 300, 1);  // west
    level.WallX(400, -400, 400, 300, -1);  // east
    level.WallZ(400, -400, -100, 300, -1);  // north, left and right of the doorway
    level.WallZ(400, 100, 400, 300, -1);
    level.WallZ(400, -400, -100, 300, 1);  // their corridor sides
    level.WallZ(400, 100, 400, 300, 1);
    level.WallX(-100, 400, 1200, 300, 1);  // corridor
    level.WallX(100, 400, 1200, 300, -1);
    level.WallZ(1200, -100, 100, 300, -1);  // corridor end
}

TEST_F(CameraTest, WalkThroughRoomDoorwayAndCorridorKeepsTheTargetInView) {
    BuildRoom(level);
    Build();
    Place(target, zVECTOR3(0, 10, -200));
    Place(cameraVob, zVECTOR3(0, 150, -300));
    ai->SetTarget(target);
    // The figure's feet a little above the floor, so that its point is off the floor's plane.
    const zVECTOR3 path[] = {zVECTOR3(0, 10, -200),   zVECTOR3(300, 10, -300),  zVECTOR3(300, 10, 300),
                             zVECTOR3(-300, 10, 300), zVECTOR3(-300, 10, -300), zVECTOR3(0, 10, 0),
                             zVECTOR3(0, 10, 380),    zVECTOR3(0, 10, 1100)};
    const float defaultNear = view.GetNearClipDistance();
    bool nearClipShrank = false;
    int frames = 0;
    for (size_t leg = 0; leg + 1 < std::size(path); ++leg) {
        const zVECTOR3 from = path[leg], to = path[leg + 1];
        const int steps = static_cast<int>((to - from).Length() / 4.0f) + 1;
        for (int s = 1; s <= steps; ++s) {
            zVECTOR3 dir = to - from;
            dir.NormalizeGuarded();
            zMATRIX4 m = LookAlongMatrix(from + (to - from) * (static_cast<float>(s) / steps), dir);
            target->SetLocalMatrix(m);
            Frame();
            ++frames;
            ASSERT_FALSE(LevelBetween(world, Tracker().targetPosition, CamPos()))
                << "frame " << frames << " camera " << CamPos().x << " " << CamPos().y << " " << CamPos().z;
            if (view.GetNearClipDistance() < defaultNear) nearClipShrank = true;
        }
    }
    EXPECT_GT(frames, 300);
    if (defaultNear > 1.0f) {
        EXPECT_TRUE(nearClipShrank);
    }
}

TEST_F(CameraTest, BlockedLookAtMoveEndsAtTheHeadWithAJump) {
    // A wall facing the target between it and the camera's goal.
    level.WallZ(-100, -500, 500, 300, 1);
    Build();
    Tracker().ResetValidPositions(Tracker().headPoint, 0);
    zTCamMoveRequest req;
    req.fromPosition = zVECTOR3(50, 100, -300);
    req.toPosition = zVECTOR3(0, 100, -300);
    req.kind = zCAM_MOVE_LOOK_AT;
    req.moveSpeed = req.turnSpeed = 10;
    Tracker().MoveCamera(req);
    ExpectNear(cameraVob->trafoOSToWS.GetPosition(), Tracker().headPoint, 1e-3f);
}

TEST_F(CameraTest, TeleportPlacesTheCameraInThatFrame) {
    Frame(50);
    // Seen from the ideal position: the camera jumps there.
    Place(target, zVECTOR3(8000, 0, 0));
    Frame();
    ExpectNear(CamPos(), ai->GetIdealPosition(), 2.0f);
    ExpectNear(ai->GetIdealPosition(), zVECTOR3(8000, 150, -259.8f), 1.0f);

    // Behind a wall the ideal position cannot see the target: the search places it.
    level.WallZ(-16100, -20000, 20000, 300, 1);
    level.Floor(-1, -20000, 20000, -20000, 20000, 1);
    Build();
    Place(target, zVECTOR3(0, 0, -16000));
    Frame();
    const zVECTOR3 cam = CamPos();
    EXPECT_GT((cam - ai->GetIdealPosition()).Length(), 10.0f);
    EXPECT_TRUE(Search().CheckPosition(cam, 4));
}

TEST_F(CameraTest, NonFiniteCameraMatrixIsUndoneAtTheFramesEnd) {
    Frame(20);
    const zMATRIX4 good = cameraVob->trafoOSToWS;
    zMATRIX4 bad = good;
    bad.m[0][3] = std::nanf("");
    cameraVob->trafoOSToWS = bad;
    Frame();
    for (const auto& row : cameraVob->trafoOSToWS.m)
        for (float v : row) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CameraTest, PullInFrontOfWallAndNearClip) {
    level.WallZ(-200, -500, 500, 300, 1);
    Build();
    zVECTOR3 p(0, 50, -400);
    EXPECT_TRUE(Search().PullInFrontOfWall(p, zVECTOR3(0, 50, 0), 20));
    ExpectNear(p, zVECTOR3(0, 50, -180), 1e-2f);
    // Nearer than the distance: the target position itself.
    zVECTOR3 q(0, 50, -400);
    EXPECT_TRUE(Search().PullInFrontOfWall(q, zVECTOR3(0, 50, -190), 20));
    ExpectNear(q, zVECTOR3(0, 50, -190), 1e-3f);
    EXPECT_TRUE(Search().IsNearWall(zVECTOR3(0, 50, -190)));
    EXPECT_FALSE(Search().IsNearWall(zVECTOR3(0, 50, -150)));

    zCViewCamera::SetNearValueSetting(20);
    // The walls count with the camera's collision on or off.
    for (int collision : {1, 0}) {
        Search().collisionOn = collision;
        EXPECT_TRUE(Search().AdjustNearClip(zVECTOR3(0, 50, -192))) << collision;
        EXPECT_NEAR(view.GetNearClipDistance(), 8.0f, 1e-3f);
        EXPECT_FALSE(Search().AdjustNearClip(zVECTOR3(0, 50, -100)));
        EXPECT_FLOAT_EQ(view.GetNearClipDistance(), 20.0f);
    }
    Search().collisionOn = 1;
    zCViewCamera::SetNearValueSetting(-1);
}

// ---- search --------------------------------------------------------------------------------

TEST_F(CameraTest, SphereSamplesKeepTheLastOfEveryLoop) {
    EXPECT_EQ(zCPathSearch::SampleCount(1.0f, 0, 0), 2);
    EXPECT_EQ(zCPathSearch::SampleCount(0.3f, 0, 1), 2);
    EXPECT_EQ(zCPathSearch::SampleCount(1.0f, 0, 2), 2);
    zCPathSearch& s = Search();
    s.collisionOn = 0;
    s.params = zTSearchParams();
    s.params.minScore = 2.0f;  // nothing is accepted: every sample is seen
    s.evaluationLog.clear();
    s.logEvaluations = true;
    zTEvasionEntry entry;
    zTSphereRange r;
    r.dirAzimuth = 1;
    r.densityAzimuth = 1;
    r.startAzimuth = 0;
    r.endAzimuth = 40;
    r.densityElevation = r.densityRange = 1;
    r.startElevation = r.endElevation = 10;
    r.startRange = r.endRange = 300;
    r.loopOrder = "AER";
    entry.ranges.push_back(r);
    EXPECT_FALSE(s.SearchSphere(entry));
    s.logEvaluations = false;
    // Azimuth 0, 10 .. 40 innermost (4 + 1 samples), elevation and range
    // three samples each at their start; the last of every loop is among them.
    std::set<float> azimuths;
    int lastAzimuth = 0;
    for (const zVECTOR3& e : s.evaluationLog) {
        azimuths.insert(e.x);
        if (std::fabs(e.x - 40) < 1e-3f) ++lastAzimuth;
        EXPECT_FLOAT_EQ(e.y, 10);
        EXPECT_FLOAT_EQ(e.z, 300);
    }
    EXPECT_EQ(lastAzimuth, 9);  // once per (elevation, range) sample
    EXPECT_TRUE(azimuths.count(0.0f) == 1);  // the last elevation loop sample takes azimuth 0 too
}

TEST_F(CameraTest, CandidateScoresAndPoseStrategies) {
    // The camera sits behind a wall that faces it: a candidate the target
    // sees, whose way back to the camera is free, but that the camera cannot
    // reach in a line, has visibility 2 and scores 0.
    level.WallZ(-350, -1000, 1000, 500, -1);
    Build();
    Frame(5);
    zCPathSearch& s = Search();
    Tracker().cameraPosition = zVECTOR3(0, 100, -400);
    s.params = zTSearchParams();
    s.params.minScore = 0.000001f;
    s.ClearCandidates();
    s.result.azimuth = 0;
    s.result.elevation = 20;
    s.result.range = 250;
    s.EvaluateCandidate();
    EXPECT_EQ(s.result.kind, 2);
    EXPECT_EQ(s.result.score, 0.0f);
    // The same candidate from a camera in front of the wall: visible and scored.
    Tracker().cameraPosition = zVECTOR3(0, 100, -300);
    s.ClearCandidates();
    s.EvaluateCandidate();
    EXPECT_EQ(s.result.kind, 16);
    const float sphereScore = s.result.score;
    EXPECT_GE(sphereScore, 0.00011f);
    EXPECT_LE(sphereScore, 1.0f);
    // Every pose strategy scores below any accepted sphere candidate.
    zTEvasionEntry shoulder, panic;
    shoulder.name = "Shoulder Cam";
    panic.name = "__FP__";
    ASSERT_TRUE(s.SearchShoulder(shoulder));
    EXPECT_LT(s.result.score, 0.00011f);
    ASSERT_TRUE(s.SearchPanic(panic));
    EXPECT_LT(s.result.score, 0.00011f);
    EXPECT_EQ(s.result.strategyName.Length() > 0, true);
}

TEST_F(CameraTest, HysteresisKeepsAClearlyBetterPreviousSphereResult) {
    Frame(5);
    zCPathSearch& s = Search();
    s.params = zTSearchParams();
    struct Case {
        const char* what;
        float previous, now;
        bool kept;
    };
    const Case cases[] = {
        {"better by more than 0.08", 0.5f, 0.00001f, true},
        {"better by less", 0.1f, 0.05f, false},
        {"worse", 0.1f, 0.3f, false},
        {"previous at the minimum", 0.000001f, 0.0000001f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.previousResult = zTSearchResult();
        s.previousResult.score = c.previous;
        s.previousResult.chosenRange = 300;
        s.previousResult.chosenElevation = 30;
        s.result = zTSearchResult();
        s.result.score = c.now;
        EXPECT_EQ(s.KeepPreviousResult(), c.kept);
    }
    // Rule A: a previous shoulder result against a steep, near sphere result.
    s.previousResult = zTSearchResult();
    s.previousResult.score = 0.00001f;
    s.result = zTSearchResult();
    s.result.score = 0.5f;
    s.result.range = 200;
    s.result.elevation = 70;
    EXPECT_TRUE(s.KeepPreviousResult());
    s.result.elevation = 50;
    EXPECT_FALSE(s.KeepPreviousResult());
}

TEST_F(CameraTest, EvasionListTable) {
    zCPathSearch& s = Search();
    Frame(5);
    auto names = [&](int motion, int kind, float azimuth) {
        ai->mode.idealAzimuth = azimuth;
        Tracker().motionState = motion;
        s.params = zTSearchParams();
        s.params.kind = kind;
        std::vector<zTEvasionEntry> list;
        EXPECT_TRUE(s.BuildEvasionList(list));
        std::vector<std::string> out;
        for (const zTEvasionEntry& e : list) out.push_back(e.name.c_str());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(0x800 | 2, 0x200, 0), V{"__FP__"});
    EXPECT_EQ(names(zCAM_TARGET_MOVED | zCAM_TARGET_MOVED_BACKWARD, 1, 0),
              (V{"Player moved backward", "Ideal Cone", "Shoulder Cam", "Panic Cam"}));
    EXPECT_EQ(names(zCAM_TARGET_MOVED | zCAM_TARGET_MOVED_FORWARD, 1, 10),
              (V{"Ideal Cone", "Player moved forward", "Shoulder Cam", "Panic Cam"}));
    EXPECT_EQ(names(zCAM_TARGET_MOVED | zCAM_TARGET_MOVED_FORWARD, 1, 30),
              (V{"Ideal Cone", "Ideal Cone", "Player moved forward", "Shoulder Cam", "Panic Cam"}));
    EXPECT_EQ(names(zCAM_TARGET_STAND, 1, 0),
              (V{"Ideal Cone", "Player invisible, rotated", "Shoulder Cam", "Panic Cam"}));
    EXPECT_EQ(s.params.testFlags & 0x408, 0x408);
    EXPECT_EQ(names(zCAM_TARGET_ROTATED | zCAM_TARGET_ROTATED_LEFT, 1, 0),
              (V{"Ideal Cone", "Player invisible, rotated", "Shoulder Cam", "Panic Cam"}));
    EXPECT_EQ(s.params.testFlags & 0x408, 0);

    // The moved case by which body point got hidden and how it moved. The
    // camera looks along +z from (0, 100, -300); the left hip is hidden now.
    Tracker().cameraPosition = zVECTOR3(0, 100, -300);
    Tracker().inverseCameraMatrix = zMATRIX4::Identity;
    Tracker().inverseCameraMatrix.SetPosition(zVECTOR3(0, -100, 300));
    zMATRIX4 camera = zMATRIX4::Identity;
    camera.SetPosition(zVECTOR3(0, 100, -300));
    cameraVob->SetLocalMatrix(camera);
    struct Case {
        const char* what;
        zVECTOR3 lastValid, now;
        const char* entry;
    };
    const Case cases[] = {
        {"left/right", zVECTOR3(-40, 100, 0), zVECTOR3(-20, 100, 0), "Player Invisible, moved left/right"},
        {"up/down", zVECTOR3(-20, 130, 0), zVECTOR3(-20, 100, 0), "Player Invisible, moved up/down"},
        {"diagonal", zVECTOR3(-40, 130, 0), zVECTOR3(-20, 100, 0), "Player Invisible, moved diagonally"},
    };
    // A small blind in front of the hip's current place, facing the hip.
    level.Add({zVECTOR3(-25, 95, -50), zVECTOR3(-15, 95, -50), zVECTOR3(-15, 105, -50), zVECTOR3(-25, 105, -50)},
              zVECTOR3(0, 0, 1));
    level.Add({zVECTOR3(-25, 95, -50), zVECTOR3(-15, 95, -50), zVECTOR3(-15, 105, -50), zVECTOR3(-25, 105, -50)},
              zVECTOR3(0, 0, -1));
    Build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tracker().motionState = zCAM_TARGET_MOVED | zCAM_TARGET_MOVED_LEFT;
        Tracker().leftHipPoint = c.now;
        Tracker().rightHipPoint = zVECTOR3(40, 100, 0);
        Tracker().headPoint = zVECTOR3(0, 180, 0);
        for (zVECTOR3& p : Tracker().rings[zCCamTracker::RING_LEFT_HIP].points) p = c.lastValid;
        std::vector<zTEvasionEntry> list;
        s.AddMovedEvasion(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, zSTRING(c.entry));
    }
    // Collision off: no blocked test point, the moved forward case.
    s.collisionOn = 0;
    std::vector<zTEvasionEntry> list;
    s.AddMovedEvasion(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, zSTRING("Player moved forward"));
}

// ---- look, first person, water, debug lines --------------------------------------------------------

TEST_F(CameraTest, LookModeSwitchesToTheHeadNearWallsUntilTheNextLoad) {
    level.WallZ(-40, -500, 500, 300, 1);
    Build();
    ASSERT_TRUE(ai->LoadMode("CAMMODLOOK"));
    Place(cameraVob, zVECTOR3(0, 100, -30));
    Frame();
    EXPECT_EQ(ai->lookFromHead, 1);
    Frame(3);
    EXPECT_EQ(ai->lookFromHead, 1);
    ASSERT_TRUE(ai->LoadMode("CAMMODLOOK"));
    EXPECT_EQ(ai->lookFromHead, 0);
}

TEST_F(CameraTest, FirstPersonHidesTheSoftSkins) {
    auto* model = new zCModel();
    model->localBox = zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 100, 30));
    target->SetVisual(model);
    ai->SetTarget(target);
    ASSERT_TRUE(ai->LoadMode("CAMMODFIRSTPERSON"));
    Frame(3);
    EXPECT_EQ(model->hideSoftSkins, 1);
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    Frame();
    EXPECT_EQ(model->hideSoftSkins, 0);
    model->Release();
}

class Character : public zCVob {
public:
    int CharacterKind() override { return 1; }
};

TEST_F(CameraTest, CrossingTheWaterSurfaceSwitchesTheSkysUnderwaterMode) {
    auto* water = new zCMaterial();
    water->SetMatGroup(zMAT_GROUP_WATER);
    level.Floor(0, -1000, 1000, -1000, 1000, 1, water);
    level.Floor(0, -1000, 1000, -1000, 1000, -1, water);
    Build();
    zCSkyControler* sky = world->PickSkyControler();
    ASSERT_NE(sky, nullptr);
    // The camera was last valid above the surface and is now below it.
    Tracker().ResetValidPositions(zVECTOR3(0, 50, -300), 1);
    Place(cameraVob, zVECTOR3(0, -50, -300));
    EXPECT_EQ(ai->UpdateUnderwaterState(), 1);
    EXPECT_EQ(ai->camUnderwater, 1);
    EXPECT_EQ(sky->IsUnderwaterMode(), 1);
    // No crossing: nothing changes.
    EXPECT_EQ(ai->UpdateUnderwaterState(), 0);
    EXPECT_EQ(ai->camUnderwater, 1);
    water->Release();

    // A diving player above the camera puts it under water without a ray.
    auto* hero = new Character();
    auto* player = new zCAIPlayer();
    world->InsertVob(hero);
    hero->AttachAI(player);
    player->SetWaterLevel(2);
    Place(hero, zVECTOR3(0, -20, 0));
    ai->SetTarget(hero);
    ai->camUnderwater = 0;
    sky->SetUnderwaterMode(0);
    const int rays = ai->raysCast;
    EXPECT_EQ(ai->UpdateUnderwaterState(), 0);
    EXPECT_EQ(ai->camUnderwater, 1);
    EXPECT_EQ(sky->IsUnderwaterMode(), 1);
    EXPECT_EQ(ai->raysCast, rays);
    ai->SetTarget(target);
    hero->AttachAI(nullptr);
    player->Release();
    world->DetachVob(hero);
    hero->Release();
}

TEST_F(CameraTest, DebugLineFromBehindTheCameraStartsAtTheNearPlane) {
    LineRenderer renderer;
    zCRenderer* saved = zrenderer;
    zrenderer = &renderer;
    zMATRIX4 m = zMATRIX4::Identity;
    cameraVob->trafoOSToWS = m;
    view.viewportX0 = 0;
    view.viewportY0 = 0;
    view.viewportX1 = 640;
    view.viewportY1 = 480;
    view.centerX = 320;
    view.centerY = 240;
    view.scaleX = view.scaleY = 320;
    view.SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, zMATRIX4::Identity);
    zCAICamera::camDebugOn = 0;
    DrawCameraDebugLine(zVECTOR3(0, 0, -10), zVECTOR3(10, 0, 19), zRGBA(255, 0, 0, 255));
    EXPECT_TRUE(renderer.lines.empty());
    zCAICamera::camDebugOn = 1;
    DrawCameraDebugLine(zVECTOR3(0, 0, -10), zVECTOR3(10, 0, 19), zRGBA(255, 0, 0, 255));
    DrawCameraDebugLine(zVECTOR3(0, 0, -10), zVECTOR3(0, 0, 0.5f), zRGBA(255, 0, 0, 255));
    zCAICamera::camDebugOn = 0;
    zrenderer = saved;
    ASSERT_EQ(renderer.lines.size(), 1u);
    EXPECT_FLOAT_EQ(renderer.lines[0].z0, 1.0f);  // 1 / z at z = 1
    EXPECT_NEAR(renderer.lines[0].x0, 320 + 110.0f / 29.0f * 320, 1.0f);  // x 110/29 at z 1
}
