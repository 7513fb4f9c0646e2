// Dialogue shots: the shot file of the demo data read, raised and
// converted, and shots placed around two speakers by name, side and
// visibility.
#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/tests/zCamScript_testsupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kCameraScript = VELKOR_TEST_CCAMSYS_CLASS
    "INSTANCE CAMMODNORMAL (CCAMSYS) { BESTRANGE = 3.0; MINRANGE = 2.0; MAXRANGE = 10.0; };\n"
    "INSTANCE CAMMODDIALOG (CCAMSYS) { BESTRANGE = 3.0; MINRANGE = 2.0; MAXRANGE = 10.0; };\n";

// A speaker; the player answers 1 as its character kind.
class Speaker : public zCVob {
public:
    int CharacterKind() override { return player ? 1 : 0; }
    bool player = false;
};

int g_random = 32767;
int TestRandom() { return g_random; }

std::filesystem::path DemoPresets() {
    return (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "PRESETS")
        .lexically_normal();
}

float KeyHeight(zCCSCamera* camera, int key) { return camera->GetPosKey(key)->originalPose.GetPosition().y; }

class DialogShotTest : public optiontest::OptionTest {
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
        OptionTest::SetUp();
        MakeTree();
        std::filesystem::copy_file(DemoPresets() / "DIALOGCAMS.VLK", root / "Data" / "Presets" / "DIALOGCAMS.VLK");
        zoptions = &Start();
        ztimer.Restart();
        ztimer.SetFrameTime(0);
        g_random = 32767;
        zCAICamera::s_dialogRandom = &TestRandom;
        zCAICameraTestAccess::UseScriptParser(parser);
        world = new zCWorld();
        cameraVob = new zCVob();
        world->InsertVob(cameraVob);
        view.SetCameraVob(cameraVob);
        view.SetFieldOfViewX(90);
        zCViewCamera::activeCam = &view;
        a = Add(zVECTOR3(0, 0, 300));
        b = Add(zVECTOR3(0, 0, 0));
    }
    void TearDown() override {
        zCAICamera::GlobalCleanup();
        zCAICameraTestAccess::UseScriptParser(nullptr);
        zCAICamera::s_dialogRandom = nullptr;
        zCViewCamera::activeCam = nullptr;
        for (zCVob* v : {static_cast<zCVob*>(a), static_cast<zCVob*>(b), cameraVob}) {
            world->DetachVob(v);
            v->Release();
        }
        world->Release();
        zCCSCamera::s_savedCamState = zCCSCamera::zTSavedCamState();
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    Speaker* Add(const zVECTOR3& at) {
        auto* speaker = new Speaker();
        world->InsertVob(speaker);
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetPosition(at);
        speaker->trafoOSToWS = m;
        return speaker;
    }
    zCAICamera* Ai() {
        zCAICamera* ai = zCAICamera::Create();
        ai->SetCameraVob(cameraVob);
        ai->SetTarget(b);
        return ai;
    }
    zSTRING Shot(zCAICamera* ai) const { return ai->GetDialogCam() ? ai->GetDialogCam()->GetObjectName() : ""; }

    static zCScriptParser* parser;
    zCWorld* world = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera view;
    Speaker* a = nullptr;
    Speaker* b = nullptr;
};

zCScriptParser* DialogShotTest::parser = nullptr;

}  // namespace

// "CAMERASTART" is dropped; position keys rise 25 ("_C") or 40, target
// keys stay; the conversion writes the authored heights before that.
TEST_F(DialogShotTest, PresetsAreReadRaisedAndConverted) {
    zCAICamera::ReadDialogPresets();
    const zCArray<zCCSCamera*>& presets = zCAICameraTestAccess::DialogPresets();
    ASSERT_EQ(presets.GetNum(), 8);
    EXPECT_EQ(zCAICamera::FindDialogPreset("CAMERASTART", presets), nullptr);
    EXPECT_EQ(zCAICamera::FindDialogPreset("DIALOGCAM_A", presets), nullptr);  // exact names only
    zCCSCamera* ar = zCAICamera::FindDialogPreset("DIALOGCAM_AR", presets);
    zCCSCamera* cr = zCAICamera::FindDialogPreset("DIALOGCAM_CR", presets);
    ASSERT_TRUE(ar && cr);
    EXPECT_FLOAT_EQ(KeyHeight(ar, 0), 32.0f + 40.0f);
    EXPECT_FLOAT_EQ(ar->GetPosKey(0)->trafoOSToWS.GetPosition().y, 32.0f + 40.0f);
    EXPECT_FLOAT_EQ(KeyHeight(cr, 0), 45.0f + 25.0f);
    EXPECT_FLOAT_EQ(ar->GetTargetKey(0)->originalPose.GetPosition().y, 65.0f);

    zoptions = &Start("-CONVERTDIALOGCAMS");
    zCAICamera::ReadDialogPresets();
    EXPECT_FLOAT_EQ(KeyHeight(zCAICamera::FindDialogPreset("DIALOGCAM_AR", presets), 0), 72.0f);
    zCArchiver* arc = zarcFactory.OpenReadFile(zoptions->GetDirectoryText(DIR_PRESETS) + "DIALOGCAMS.VLK");
    ASSERT_NE(arc, nullptr);
    std::vector<std::string> names;
    float authored = 0;
    while (!arc->EndOfArchive()) {
        zCObject* object = arc->ReadObject(nullptr);
        if (!object) break;
        auto* camera = zDYNAMIC_CAST<zCCSCamera>(object);
        ASSERT_NE(camera, nullptr);
        names.push_back(camera->GetObjectName().c_str());
        if (camera->GetObjectName() == "DIALOGCAM_AR") authored = KeyHeight(camera, 0);
        camera->Release();
    }
    arc->Close();
    arc->Release();
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CAMERASTART"), 0);
    EXPECT_FLOAT_EQ(authored, 32.0f);
}

// The camera system started again (another camera script) reads the
// presets anew in place of the old ones, and they stay held until the
// program ends, also when it ends without the camera system's clean-up as
// the fast exit does (under the leak checker a preset held by nothing fails
// that exit).
TEST_F(DialogShotTest, PresetsReadAgainReplaceTheOldAndOutliveAnEndWithoutCleanUp) {
    zCAICamera* ai = Ai();
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    ASSERT_EQ(zCAICameraTestAccess::DialogPresets().GetNum(), 8);
    const int cameras = zCCSCamera::GetStaticClassDef()->GetNumLivingObjects();
    const int keys = zCCamTrj_KeyFrame::GetStaticClassDef()->GetNumLivingObjects();
    zCAICameraTestAccess::UseScriptParser(parser);
    ASSERT_TRUE(ai->LoadMode("CAMMODDIALOG"));
    EXPECT_EQ(zCAICameraTestAccess::DialogPresets().GetNum(), 8);
    EXPECT_EQ(zCCSCamera::GetStaticClassDef()->GetNumLivingObjects(), cameras);
    EXPECT_EQ(zCCamTrj_KeyFrame::GetStaticClassDef()->GetNumLivingObjects(), keys);
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
}

TEST_F(DialogShotTest, AMissingShotFileIsAFaultAndDialoguesRunWithoutShots) {
    std::filesystem::remove(root / "Data" / "Presets" / "DIALOGCAMS.VLK");
    testsupport::LogCapture log;
    zCAICamera* ai = Ai();
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    EXPECT_EQ(log.Count("C: Dialogcam Preset File is not present!"), 1);
    EXPECT_EQ(zCAICameraTestAccess::DialogPresets().GetNum(), 0);
    ai->SwitchMode("CAMMODDIALOG", {a, b});
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
}

// The player as partner A is swapped to B; the first continued placement
// keeps the shot, the next places one; sides alternate until the same
// list came twice, then only an E shot replaces the shot.
TEST_F(DialogShotTest, ShotsAlternateSidesAroundThePartners) {
    zCAICamera* ai = Ai();
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    ai->SetDialogShotTime(3.4028235e38f);
    b->player = true;
    ai->SwitchMode("CAMMODDIALOG", {b, a});
    ASSERT_EQ(Shot(ai), "DIALOGCAM_CR");
    zCCSCamera* shot = ai->GetDialogCam();
    shot->AddReference();  // kept to see it leave the world
    EXPECT_EQ(shot->GetHomeWorld(), world);
    EXPECT_TRUE(shot->IsStarted());
    EXPECT_EQ(zCCSCamera::s_camPlaying, 1);
    EXPECT_GT(shot->totalTime, 1e35f);  // lasts until the next shot
    // Swapped: the position keys stand near the player (partner B) and the
    // camera looks towards the other speaker.
    const zVECTOR3 camPos = cameraVob->trafoOSToWS.GetPosition();
    EXPECT_LT(camPos.z, 150.0f);
    EXPECT_GT(cameraVob->trafoOSToWS.GetAxisZ().z, 0.5f);

    ai->SwitchMode("CAMMODDIALOG", {a, b});  // counter 2: kept
    EXPECT_EQ(ai->GetDialogCam(), shot);
    ai->SwitchMode("CAMMODDIALOG", {b, a});  // counter 3: a new shot, other side
    EXPECT_EQ(Shot(ai), "DIALOGCAM_AL");
    EXPECT_EQ(shot->GetHomeWorld(), nullptr);
    shot->Release();
    ai->SwitchMode("CAMMODDIALOG", {a, b});
    EXPECT_EQ(Shot(ai), "DIALOGCAM_AR");
    ai->SwitchMode("CAMMODDIALOG", {a, b});  // the same list once: nothing
    EXPECT_EQ(Shot(ai), "DIALOGCAM_AR");
    ai->SwitchMode("CAMMODDIALOG", {a, b});  // twice: no shot unless an E shot
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    ai->SwitchMode("CAMMODDIALOG", {b, a});  // a new list: the side goes on
    EXPECT_EQ(Shot(ai), "DIALOGCAM_AL");
    ai->SwitchMode("CAMMODDIALOG", {b, a});
    g_random = 0;
    ai->SwitchMode("CAMMODDIALOG", {b, a});
    EXPECT_EQ(Shot(ai), "DIALOGCAM_EL");

    // Back to the follow camera: the shot ends and the camera AI follows.
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    EXPECT_EQ(zCCSCamera::s_camPlaying, 0);
}

// No shot sees partner A: "DIALOGCAM_AR" all the same. Fewer than two
// partners, or partners on one spot, place nothing.
TEST_F(DialogShotTest, BlockedShotsFallBackAndBadPartnersPlaceNothing) {
    zCAICamera* ai = Ai();
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    auto wall = std::make_unique<zCPolygon>();
    wall->SetVertices(
        {zVECTOR3(-2000, -500, 290), zVECTOR3(2000, -500, 290), zVECTOR3(2000, 1000, 290), zVECTOR3(-2000, 1000, 290)});
    auto back = std::make_unique<zCPolygon>();
    back->SetVertices(
        {zVECTOR3(-2000, 1000, 291), zVECTOR3(2000, 1000, 291), zVECTOR3(2000, -500, 291), zVECTOR3(-2000, -500, 291)});
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {wall.get(), back.get()});
    ai->SwitchMode("CAMMODDIALOG", {a, b});
    EXPECT_EQ(Shot(ai), "DIALOGCAM_AR");
    ai->ReleaseDialogCam();

    ai->SetTargetList({a});
    ai->PlaceDialogShot(true);
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    ai->SetTargetList({a, nullptr});
    ai->PlaceDialogShot(true);
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    b->trafoOSToWS = a->trafoOSToWS;
    const int counter = ai->shotCounter;
    ai->SetTargetList({a, b});
    ai->PlaceDialogShot(true);
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    EXPECT_EQ(ai->shotCounter, counter);
}
