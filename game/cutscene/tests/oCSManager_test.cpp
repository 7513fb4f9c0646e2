// The game's cutscene classes: the manager's message list, the properties'
// role check, the cutscene trigger and the calming of NPCs when a global
// cutscene starts.
#include "game/cutscene/oCSManager.h"

#include "game/cutscene/oCSPlayer.h"
#include "game/cutscene/oCSProps.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobEffect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace {

// A vob whose cutscene state the test sets; it keeps the conversation
// messages it handles.
class StateVob : public zCVob {
public:
    // With flags at 1, bit 0 is set and oCCSProps::CheckRole refuses the vob; a test can change
    // this while a cutscene runs.
    int CutsceneStateFlags() override { return flags; }
    void HandleEventMessage(zCEventMessage* message, zCVob*) override {
        // Other kinds of message are ignored. Sound name and text are appended with a bar between
        // them, so a line handled twice would show up twice.
        if (auto* line = zDYNAMIC_CAST<oCMsgConversation>(message))
            spoken += std::string(line->name.c_str()) + "|" + line->text.c_str();
    }
    int flags = 0;
    std::string spoken;
};

// Gives each test a fresh game world with a cutscene player made by oCCSManager. The tests call
// the checks and the list processing themselves instead of running world frames.
class GameCutsceneTest : public testing::Test {
protected:
    void SetUp() override {
        // The factory has to be installed before the world is made, since NewWorld goes through
        // it; TearDown releases it last for the same reason.
        zInstallObjectFactory(new oCObjectFactory());
        world = zDYNAMIC_CAST<oCWorld>(theObjectFactory->NewWorld());
        ASSERT_NE(world, nullptr);
        manager = new oCCSManager();
        player = manager->NewPlayer(world);
        // The trigger finds the cutscene player through its home world, so the world has to know
        // it.
        world->SetCutscenePlayer(player);
        ztimer.totalMillis = 0;
    }
    void TearDown() override {
        // Cutscenes stop while their player, manager and world still exist; the world lets go of
        // the player before the test's reference to it is released.
        player->StopAndUnregister();
        world->SetCutscenePlayer(nullptr);
        player->Release();
        manager->Release();
        world->Release();
        zReleaseObjectFactory();
    }
    StateVob* Vob(const char* name) {
        auto* vob = new StateVob();
        vob->SetObjectName(name);
        world->InsertVob(vob);
        // From here the world keeps the vob alive: the returned pointer is good only as long as
        // the vob stays in the world.
        vob->Release();
        return vob;
    }
    // A cutscene of one block for the main role, started for vob.
    zCCSCutsceneContext* Start(zCVob* vob, bool global, bool trigger = false) {
        auto* cs = new zCCutscene();
        zCCSProps* props = manager->NewProperties();
        cs->InitNewCutscene(props);
        props->Release();  // the cutscene holds them
        cs->GetProperties()->globalCutscene = global;
        cs->GetProperties()->hasToBeTriggerd = trigger;
        auto* atomic = new zCCSAtomicBlock();
        // Row 0 is the plain "TRIGGER" event. The block only needs some command; no test looks at
        // what it does.
        zCEventMessage* message = manager->CreateOutputUnitMessage(0);
        atomic->SetCommand(message);
        // The block holds the command now, so the reference that came with its creation is given
        // back.
        message->Release();
        cs->GetChild(0)->InsertChild(atomic, 0);
        atomic->Release();
        // The waiting variant gets a name so that a trigger can address it. The returned context
        // carries no reference for the caller; a test that reads it after its end adds one.
        zCCSCutsceneContext* context = player->StartCutscene(cs, vob, trigger ? "WAITING.CS" : "");
        cs->Release();
        return context;
    }

    oCWorld* world = nullptr;
    oCCSManager* manager = nullptr;
    zCCSPlayer* player = nullptr;
};

TEST_F(GameCutsceneTest, ManagerListsTwentyFourMessagesAndCreatesThemByIndex) {
    const auto& names = manager->GetMessageNames();
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front(), zSTRING("TRIGGER"));
    EXPECT_EQ(names[4], zSTRING("EV_GOTOFP"));
    EXPECT_EQ(names[8], zSTRING("EV_PLAYANISOUND"));
    EXPECT_EQ(names.back(), zSTRING("EV_CAM_STOP"));
    // The six separators, then 24, just past the end, and -1, before the start.
    for (int index : {1, 7, 12, 15, 18, 21, 24, -1}) {
        // Converted to size_t, -1 becomes the largest value, so the list is not read for it, nor
        // for 24. For these two the literal is compared with itself and the creation check below
        // does the real work.
        EXPECT_EQ(names.size() > size_t(index) && index >= 0 ? names[size_t(index)] : zSTRING("SEPARATOR"),
                  zSTRING("SEPARATOR"))
            << index;
        EXPECT_EQ(manager->CreateOutputUnitMessage(index), nullptr) << index;
    }
    // At least one row from each group between separators. List position and subtype are different
    // numbers: row 4 is subtype 14 of oCMsgMovement.
    struct Case {
        int index;
        const char* className;
        int subType;
    } cases[] = {{0, "zCEventCore", 0},
                 {2, "oCMsgMovement", 2},
                 {4, "oCMsgMovement", 14},
                 {8, "oCMsgConversation", 0},
                 {14, "oCMsgManipulate", 5},
                 {17, "zCEventScreenFX", 1},
                 {20, "zCCSCamera_EventMsgActivate", 2},
                 {22, "zCCSCamera_EventMsg", 1},
                 {23, "zCCSCamera_EventMsg", 4}};
    for (const Case& c : cases) {
        zCEventMessage* message = manager->CreateOutputUnitMessage(c.index);
        ASSERT_NE(message, nullptr) << c.index;
        EXPECT_EQ(message->GetClassDescriptor()->GetClassName(), zSTRING(c.className));
        EXPECT_EQ(message->GetSubType(), c.subType);
        // Ties the list to the messages: a name moved to another row without its message fails
        // here.
        EXPECT_EQ(message->SubTypeName(c.subType), manager->GetMessageNames()[size_t(c.index)]);
        message->Release();
    }
    // A camera job has its own default duration.
    auto* play = zDYNAMIC_CAST<zCCSCamera_EventMsg>(manager->CreateOutputUnitMessage(22));
    ASSERT_NE(play, nullptr);
    EXPECT_FLOAT_EQ(play->time, 10.0f);
    play->Release();
    zCEventMessage* fallback = manager->CreateDefaultOutputUnitMessage();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->SubTypeName(fallback->GetSubType()), zSTRING("EV_PLAYANISOUND"));
    fallback->Release();
    EXPECT_NE(zDYNAMIC_CAST<oCCSPlayer>(player), nullptr);
}

TEST_F(GameCutsceneTest, VobThatCannotActIsRefusedAsARole) {
    // The properties are checked directly, without a cutscene, to isolate the role check from the
    // player.
    auto* props = new oCCSProps();
    auto* alive = new StateVob();
    auto* dead = new StateVob();
    dead->flags = 1;
    EXPECT_TRUE(props->CheckRole(nullptr, alive));
    EXPECT_TRUE(props->CheckRole(nullptr, nullptr));
    EXPECT_FALSE(props->CheckRole(nullptr, dead));
    // AcceptRole has to refuse the same vob that CheckRole refuses.
    EXPECT_FALSE(props->AcceptRole(nullptr, dead));
    EXPECT_EQ(props->GetCheckResult(), 0);
    for (zCObject* object : std::initializer_list<zCObject*>{props, alive, dead}) object->Release();

    // A main role that died stops its cutscene at the next check.
    StateVob* body = Vob("BODY");
    zCCSCutsceneContext* context = Start(body, false);
    ASSERT_NE(context, nullptr);
    // The stop below takes the context off the player's list; this reference keeps it readable for
    // the checks that follow.
    context->AddReference();
    // The vob was accepted at the start, so the refusal now has to come from a repeated check.
    body->flags = 1;
    EXPECT_FALSE(context->CheckPlay(0, 0, 0));
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STOPPED);
    EXPECT_TRUE(player->GetPlayList().empty());
    context->Release();
}

TEST_F(GameCutsceneTest, TriggerLetsAWaitingCutsceneStartAndUntriggerChangesNothing) {
    StateVob* hero = Vob("HERO");
    zCCSCutsceneContext* context = Start(hero, false, true);
    ASSERT_NE(context, nullptr);
    auto* trigger = new oCCSTrigger();
    // The cutscene was started as "WAITING.CS"; the target without the extension must reach it
    // too.
    trigger->SetTriggerTarget("WAITING");
    world->InsertVob(trigger);

    EXPECT_FALSE(context->CheckPlay(0, 0, 0));
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_NO_TRIGGER);
    // An untrigger must not count as the trigger the cutscene waits for.
    trigger->SendUntriggerToTarget(hero);
    EXPECT_FALSE(context->WasTriggered());
    EXPECT_FALSE(context->CheckPlay(0, 0, 0));
    // Called directly rather than through a touch, so the filters and delays of zCTrigger play no
    // part.
    trigger->SendTriggerToTarget(hero);
    EXPECT_TRUE(context->WasTriggered());
    EXPECT_TRUE(context->CheckPlay(0, 0, 0));
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
    world->DetachVob(trigger);
    trigger->Release();
}

TEST_F(GameCutsceneTest, GlobalCutsceneStartMakesNpcsForgetTheirTargetsLocalDoesNot) {
    // The local round is the control: the same steps must leave focus and vob list alone, which
    // pins the effect on the global flag.
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "local");
        auto* a = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        auto* b = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        world->InsertVob(a);
        world->InsertVob(b);
        // The two NPCs focus each other and one lists the other, so there is something to forget
        // on both sides.
        a->AssignFocusVob(b);
        b->AssignFocusVob(a);
        a->InsertInVobList(b);
        StateVob* stageVob = Vob("STAGE");
        zCCSCutsceneContext* context = Start(stageVob, global);
        ASSERT_NE(context, nullptr);
        // The release of targets sits in the player's ProcessContext, so the whole list is
        // processed here instead of calling CheckPlay on the context.
        player->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
        EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
        // Reads as "forgotten exactly when global": true must meet true in the global round, false
        // must meet false in the local one.
        EXPECT_EQ(a->QueryFocusVob() == nullptr, global);
        EXPECT_EQ(b->QueryFocusVob() == nullptr, global);
        EXPECT_EQ(a->QueryVobList().empty(), global) << "the old opponent is not found again";
        // In the local round the NPCs still refer to each other; lists and focus are cleared
        // before both are detached and released.
        a->ReleasePerceivedObjects();
        player->StopAllCutscenes(nullptr);
        a->AssignFocusVob(nullptr);
        b->AssignFocusVob(nullptr);
        world->DetachVob(a);
        world->DetachVob(b);
        world->DetachVob(stageVob);
        a->Release();
        b->Release();
    }
}

TEST_F(GameCutsceneTest, DemoLineIsAnOutputUnitCarryingTheLibrarysTextAndSound) {
    // Paths left in these statics by an earlier test would otherwise mix with the root set below.
    zFILE::currentDirectory.clear();
    zFILE::absoluteCurrentDirectory.clear();
    // The checked-in demo library, from the root of the source tree.
    const std::filesystem::path root =
        std::filesystem::path(VELKOR_TEST_DATA).parent_path().parent_path().parent_path().parent_path();
    zFILE::SetRootDirectory("C:\\CSDEMO", zSTRING((root / "data/_WORK/DATA/SCRIPTS/CUTSCENES").string()));
    zFILE::InitFileSystem();
    manager->LoadLibrary(zCCSManager::zLIB_BOTH);
    // The line is found by name, so the test does not depend on its position in the library.
    const int index = manager->FindLibraryIndex("DIA_BRAM_HELLO_01_00");
    ASSERT_GE(index, 0);
    StateVob* bram = Vob("NPC_BRAM");
    ASSERT_NE(player->PlayOutputUnit(index, bram), nullptr);
    // The line waits in the speaker's queue until its turn.
    bram->GetEventManager()->ProcessQueue();
    EXPECT_EQ(bram->spoken, "DIA_BRAM_HELLO_01_00.WAV|A stranger! Not many come up the valley these days.");
    // Ends the output unit while its speaker still exists, ahead of TearDown.
    player->StopAllOutputUnits(bram);
}

}  // namespace
