// The demo's corridor cutscene, headless on the checked-in world and
// cutscene folder: registered for the demo NPC it waits for its trigger at
// the corridor's mouth; once the player sets that off the camera role flies
// the corridor path while the NPC walks, the NPC speaks its line after both
// finished, every role gets the stop and the camera its own, and the game
// camera is back where it was.
#include "game/cutscene/oCSManager.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVobMisc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A role that writes down the messages it handles, each with the frame it
// came in; its walks arrive at once.
class RecordingRole : public zCVob {
public:
    explicit RecordingRole(int kind) : kind(kind) {}
    int CharacterKind() override { return kind; }
    int CutsceneStateFlags() override { return dead ? 1 : 0; }
    void HandleEventMessage(zCEventMessage* message, zCVob*) override {
        std::string name = message->SubTypeName(message->GetSubType()).c_str();
        if (auto* cs = zDYNAMIC_CAST<zCEvMsgCutscene>(message); cs && cs->isMainRole) name += "(main)";
        log += name + "@" + std::to_string(*frame) + ";";
        if (zDYNAMIC_CAST<oCMsgMovement>(message) || zDYNAMIC_CAST<oCMsgConversation>(message)) message->MarkDeleted();
    }
    const int kind;
    const int* frame = nullptr;
    bool dead = false;  // reports that it can no longer act
    std::string log;
};

// The world's corridor camera read into a camera that writes down the
// messages it handles, each with the frame it first came in.
class RecordingCamera : public zCCSCamera {
public:
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override {
        // A pending job is handed to the camera every frame: written once.
        if (message != last) {
            log +=
                std::string(message->SubTypeName(message->GetSubType()).c_str()) + "@" + std::to_string(*frame) + ";";
            message->AddReference();
            if (last) last->Release();
            last = message;
        }
        zCCSCamera::HandleEventMessage(message, source);
    }
    ~RecordingCamera() override {
        if (last) last->Release();
    }
    zCEventMessage* last = nullptr;  // held, so that no later message reuses its address
    const int* frame = nullptr;
    std::string log;
};

class DemoCutsceneTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
        ztimer.totalMillis = 0;
        ztimer.SetMotionFactor(1.0f);
        world = zDYNAMIC_CAST<oCWorld>(theObjectFactory->NewWorld());
        ASSERT_NE(world, nullptr);
        ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
        manager = new oCCSManager();
        player = manager->NewPlayer(world);
        world->SetCutscenePlayer(player);
        npc = Role("NPC_BRAM", 2, zVECTOR3(0, 0, 1000));
        hero = Role("HERO", 1, zVECTOR3(0, 0, 1120));
        cameraVob = new zCVob;
        cameraVob->SetObjectName("GAMECAMERA");
        world->InsertVob(cameraVob);
        zMATRIX4 start = zMATRIX4::Identity;
        start.SetPosition(zVECTOR3(0, 150, 900));
        cameraVob->SetLocalMatrix(start);
        view.SetCameraVob(cameraVob);
        view.SetFieldOfViewX(70);
        zCViewCamera::activeCam = &view;
    }
    void TearDown() override {
        if (world) {
            player->StopAndUnregister();
            world->SetCutscenePlayer(nullptr);
            player->Release();
            manager->Release();
            for (zCVob* vob : {static_cast<zCVob*>(npc), static_cast<zCVob*>(hero), cameraVob}) {
                world->DetachVob(vob);
                vob->Release();
            }
            zCAICamera::GlobalCleanup();
            zCViewCamera::activeCam = nullptr;
            world->Release();
            zCCSCamera::s_savedCamState = zCCSCamera::zTSavedCamState();
            zCCSCamera::s_camPlaying = 0;
            zCParticleFX::CleanupParticleSystem();
            zCVisual::CleanupVisualClasses();
            zReleaseObjectFactory();
        }
        DemoRootTest::TearDown();
    }
    RecordingRole* Role(const char* name, int kind, const zVECTOR3& at) {
        auto* role = new RecordingRole(kind);
        role->frame = &frame;
        role->SetObjectName(name);
        role->SetCollDet(false);
        world->InsertVob(role);
        role->SetWorldPos(at);
        return role;
    }
    // The world's corridor camera replaced by a recording copy of it.
    RecordingCamera* UseRecordingCamera() {
        auto* original = zDYNAMIC_CAST<zCCSCamera>(world->LookupVobByName("CAM_CORRIDOR"));
        if (!original) return nullptr;
        auto* recording = new RecordingCamera();
        recording->frame = &frame;
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 0);
        out->WriteObject(original);
        out->Close();
        out->Release();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        zCObject* read = in->ReadObject("", recording);
        in->Close();
        in->Release();
        world->DetachVob(original);
        world->InsertVob(recording);
        recording->Release();  // the world holds it
        if (read != recording || world->LookupVobByName("CAM_CORRIDOR") != recording || recording->GetNumPosKeys() != 4)
            return nullptr;
        camera = recording;
        return recording;
    }
    // One frame of 100 ms as the world runs it: the cutscene player checks
    // its list, the roles handle their queues, the playing camera moves.
    void Frame() {
        ++frame;
        ztimer.SetFrameTime(100.0f * ztimer.motionFactor);
        ztimer.totalMillis += 100.0f;
        player->ProcessList(npc->GetWorldPos(), 0, 8, 0);
        for (zCVob* vob : {static_cast<zCVob*>(npc), static_cast<zCVob*>(camera)})
            if (zCEventManager* events = vob->GetEventManager(1)) events->ProcessQueue();
        if (zCCSCamera* active = zCCSCamera::s_activeCam) active->OnFrame();
    }

    oCWorld* world = nullptr;
    oCCSManager* manager = nullptr;
    zCCSPlayer* player = nullptr;
    RecordingRole* npc = nullptr;
    RecordingRole* hero = nullptr;
    zCCSCamera* camera = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera view;
    int frame = 0;
};

}  // namespace

TEST_F(DemoCutsceneTest, TheTriggeredCorridorCutscenePlaysItsBlocksInOrderAndGivesTheCameraBack) {
    RecordingCamera* recording = UseRecordingCamera();
    ASSERT_NE(recording, nullptr);
    auto* trigger = zDYNAMIC_CAST<zCTrigger>(world->LookupVobByName("CS_CORRIDOR_TRIGGER"));
    ASSERT_NE(trigger, nullptr);
    const zMATRIX4 before = cameraVob->trafoOSToWS;

    // Registered (as "PLAY CS" does), it waits for its trigger.
    zSTRING name("demo_corridor");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, npc);
    ASSERT_NE(context, nullptr);
    context->AddReference();
    EXPECT_EQ(name, zSTRING("DEMO_CORRIDOR.CS"));
    EXPECT_TRUE(context->GetProperties()->IsGlobal());
    Frame();
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_NO_TRIGGER);
    EXPECT_FALSE(camera->IsStarted());

    // The player reaches the corridor's mouth.
    trigger->OnTouch(hero);
    EXPECT_TRUE(context->WasTriggered());
    Frame();
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
    EXPECT_TRUE(camera->IsStarted());
    EXPECT_EQ(camera->totalTime, 8.0f) << "the cutscene plays the camera's whole flight";
    EXPECT_EQ(npc->log, "EV_CS_STARTPLAY(main)@2;EV_GOROUTE@2;");

    // The line comes once the flight is over, then the stop to every role
    // and the camera's own stop.
    int flown = 0;
    while (!context->IsFinished() && frame < 200) {
        Frame();
        if (!flown && camera->GetNumPendingJobs() == 0) flown = frame;
    }
    ASSERT_TRUE(context->IsFinished());
    // Eight seconds of 100 ms frames; the start frame steps the camera twice
    // (its start runs a frame at once, then the frame's own step).
    EXPECT_EQ(flown, 1 + 80);
    const std::string line = "EV_PLAYANISOUND@";
    const size_t at = npc->log.find(line);
    ASSERT_NE(at, std::string::npos) << npc->log;
    const int spoken = std::stoi(npc->log.substr(at + line.size()));
    EXPECT_GE(spoken, flown);
    EXPECT_EQ(npc->log, "EV_CS_STARTPLAY(main)@2;EV_GOROUTE@2;EV_PLAYANISOUND@" + std::to_string(spoken) +
                            ";EV_CS_STOP(main)@" + std::to_string(frame) + ";");
    EXPECT_EQ(recording->log, "EV_CS_STARTPLAY@2;EV_CAM_PLAY@2;EV_CS_STOP@" + std::to_string(frame) + ";EV_CAM_STOP@" +
                                  std::to_string(frame) + ";");
    // The game camera is back as it was.
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_camPlaying, 0);
    EXPECT_FLOAT_EQ(view.GetFieldOfViewX(), 70.0f);
    EXPECT_LT((cameraVob->trafoOSToWS.GetPosition() - before.GetPosition()).Length(), 1.0f);

    // Played once: the trigger does not bring it back.
    zSTRING again("DEMO_CORRIDOR");
    EXPECT_EQ(player->StartCutsceneByName(again, npc), nullptr);
    context->Release();
}

TEST_F(DemoCutsceneTest, TheNpcDyingDuringTheCorridorCutsceneEndsItAndGivesTheCameraBack) {
    RecordingCamera* recording = UseRecordingCamera();
    ASSERT_NE(recording, nullptr);
    auto* trigger = zDYNAMIC_CAST<zCTrigger>(world->LookupVobByName("CS_CORRIDOR_TRIGGER"));
    ASSERT_NE(trigger, nullptr);
    const zMATRIX4 before = cameraVob->trafoOSToWS;
    zSTRING name("demo_corridor");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, npc);
    ASSERT_NE(context, nullptr);
    context->AddReference();
    trigger->OnTouch(hero);
    for (int i = 0; i < 10; ++i) Frame();
    ASSERT_TRUE(context->IsRunning());
    ASSERT_TRUE(camera->IsStarted());

    // Struck down in the middle of the flight: the next check lets the NPC
    // go, which ends the cutscene for every role.
    npc->dead = true;
    Frame();
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STOPPED);
    EXPECT_TRUE(context->IsFinished());
    EXPECT_EQ(context->GetMainRoleVob(), nullptr);
    for (zCVob* role : context->GetRoleVobs()) EXPECT_EQ(role, nullptr);
    EXPECT_EQ(npc->log, "EV_CS_STARTPLAY(main)@1;EV_GOROUTE@1;EV_CS_STOP(main)@" + std::to_string(frame) + ";");
    EXPECT_EQ(recording->log, "EV_CS_STARTPLAY@1;EV_CAM_PLAY@1;EV_CS_STOP@" + std::to_string(frame) + ";EV_CAM_STOP@" +
                                  std::to_string(frame) + ";");
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_camPlaying, 0);
    EXPECT_LT((cameraVob->trafoOSToWS.GetPosition() - before.GetPosition()).Length(), 1.0f);
    EXPECT_EQ(npc->GetEventManager()->GetCutscene(), nullptr);

    // The player's list let it go; more frames touch nothing of it.
    EXPECT_EQ(player->FindContextByName(name), nullptr);
    const std::string npcLog = npc->log;
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(npc->log, npcLog);
    context->Release();
}
