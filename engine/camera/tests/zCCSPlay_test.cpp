// Playing cutscenes and output units: playback over the roles, the play
// check of contexts, the cutscene manager's library files, history pool and
// voice lines, and the player's processing, registration and stopping.
#include "engine/camera/tests/zCCSTestSupport.h"

#include "engine/camera/zCCSCamera.h"
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace cstest;
using testsupport::LogCapture;

namespace {

// A cutscene whose roles the test binds itself.
class BoundCutscene : public zCCutscene {
public:
    using zCCutscene::BindRole;
};

// Roles are numbered in the order they are added, and that number is what AddBlock and BindRole
// use later. The cutscene must keep its own reference, because the one made here is dropped at
// once.
void AddRole(zCCutscene* cutscene, const char* name, int type = zCCSRole::CSRrequired) {
    auto* role = new zCCSRole();
    role->SetRoleName(name);
    role->roleType = type;
    cutscene->AddRole(role);
    role->Release();
}

// Appends a top-level block playing one message per (tag, role).
void AddBlock(zCCutscene* cutscene, const std::vector<std::pair<const char*, int>>& lines) {
    // Parent -1 puts the block at the top level, and the present child count as position appends
    // it, so blocks run in the order of the AddBlock calls.
    const int index = cutscene->NewChild(-1, cutscene->GetNumOfChildren());
    zCCSBlockBase* block = cutscene->GetChild(index);
    for (const auto& [tag, role] : lines) {
        zCCSAtomicBlock* atomic = NewAtomic(tag, 0);
        // All lines of one call go into the same block and therefore start together. The second
        // argument is the role that receives the message.
        block->InsertChild(atomic, role);
        atomic->Release();
    }
}

// A two-block cutscene for the roles HERO (main) and FRIEND: A and B
// together, then C on the hero.
BoundCutscene* TwoBlockCutscene(zCVob* hero, zCVob* friendVob) {
    // The caller owns the returned cutscene and has to release it. Both vobs are bound here
    // already, so a test can call StartPlay directly.
    auto* cs = new BoundCutscene();
    cs->GetProperties()->SetName("talk.cs");
    AddRole(cs, "HERO");
    AddRole(cs, "FRIEND");
    AddBlock(cs, {{"A", 0}, {"B", 1}});
    AddBlock(cs, {{"C", 0}});
    // EXPECT is used because an ASSERT can't return from a function that yields a value. The main
    // role goes through AddMainRole, while role 1, FRIEND, is bound by its index.
    EXPECT_TRUE(cs->AddMainRole(hero));
    cs->BindRole(1, friendVob);
    return cs;
}

// The session's view for the player: a time of day and a viewer position
// that tests set.
struct SessionView {
    // The functions set up in Install capture nothing and read these statics at each call, so a
    // test changes the time, viewer or parser by plain assignment, even after the player exists.
    static inline int day = 0, hour = 0, minute = 0;
    static inline zVECTOR3 viewer{0, 0, 0};
    static inline zCScriptParser* parser = nullptr;
    static void Install() {
        zTCSSessionAccess access;
        access.getWorldTime = [](zCWorld*, int& d, int& h, int& m) { d = day, h = hour, m = minute; };
        access.getViewerPosition = [](zCWorld*, zVECTOR3& p) {
            p = viewer;
            return true;
        };
        access.getScriptParser = [](zCWorld*) { return parser; };
        zCCSPlayer::SetSessionAccess(access);
        // The values outlive a single test because they are static, so they are put back here. In
        // particular a parser that was local to an earlier test must not stay reachable.
        day = hour = minute = 0;
        viewer = zVECTOR3(0, 0, 0);
        parser = nullptr;
    }
};

// Takes seconds while the timer counts milliseconds, so SetClock(10) stores 10000.
void SetClock(float seconds) { ztimer.totalMillis = seconds * 1000.0f; }

// Gives each test its own folder, world, manager and player. Tests write cutscene or library files
// with the helpers below, start them through the player or manager, and read the result from the
// actors' logs and the context's reason.
class PlayTest : public testing::Test {
protected:
    void SetUp() override {
        // The file layer's directories are static, so what an earlier test left is cleared first.
        // The root must be set before InitFileSystem. From then on, names written through the
        // archiver end up in this test's folder.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\CSPLAY", zSTRING(folder.String()));
        zFILE::InitFileSystem();
        SessionView::Install();
        SetClock(0);
        // The play switch is shared by all contexts. A test that fails between disabling and
        // enabling it would otherwise block the tests after it.
        zCCSCutsceneContext::SetPlayDisabled(0);
        // The manager comes first because it makes the player, and the player is tied to the
        // stage's world.
        manager = new zCCSManager();
        player = manager->NewPlayer(stage.world);
    }
    void TearDown() override {
        // Contexts are stopped while the manager, the world and the session functions still exist.
        // The stage is a member and is destroyed only after TearDown, so the order here must stay:
        // player, manager, then the session access.
        player->StopAndUnregister();
        player->Release();
        manager->Release();
        zCCSPlayer::SetSessionAccess(zTCSSessionAccess());
    }

    // Writes the cutscene as a cutscene file in the cutscene directory.
    void WriteCutsceneFile(const char* fileName, zCCutscene* cutscene) {
        // Mode 1 gives readable text, which the role count test relies on when it edits a number
        // in the file. A failed ASSERT leaves only this helper, not the calling test.
        zCArchiver* arc = zarcFactory.OpenWriteFile(fileName, 1, 0);
        ASSERT_NE(arc, nullptr);
        arc->WriteObject("", cutscene);
        arc->Close();
        arc->Release();
    }

    // A cutscene file whose one role "_MAINROLE" plays A, then B.
    void WriteMainRoleFile(const char* fileName, void (*adjust)(zCCSProps&) = nullptr) {
        // The role name matters: whoever is passed as the main actor when the cutscene is started
        // plays it. A and B sit in separate blocks, so B is sent only once A's block is over.
        auto* cs = new zCCutscene();
        AddRole(cs, "_MAINROLE");
        AddBlock(cs, {{"A", 0}});
        AddBlock(cs, {{"B", 0}});
        // Runs before the file is written, so changed properties become part of the file. It is a
        // plain function pointer, so a lambda passed here can't capture anything.
        if (adjust) adjust(*cs->GetProperties());
        WriteCutsceneFile(fileName, cs);
        cs->Release();
    }

    // Adds a library entry whose block is named name and plays tag.
    int AddUnit(const char* name, const char* tag) {
        // Returns the library index, which is what PlayOutputUnit and the voice line calls take.
        // The library keeps the block after the release here.
        auto* block = new zCCSBlock();
        block->SetBlockName(name);
        zCCSAtomicBlock* atomic = NewAtomic(tag, 0);
        block->InsertChild(atomic, 0);
        atomic->Release();
        const int index = manager->AddToLibrary(block);
        block->Release();
        return index;
    }

    // Declared before the stage, so it is destroyed after it.
    testsupport::TempFolder folder{"cutscene-play"};
    Stage stage;
    zCCSManager* manager = nullptr;
    zCCSPlayer* player = nullptr;
};

// ---- playback -----------------------------------------------------------------------------------

TEST_F(PlayTest, PlaybackStartsEveryRoleAdvancesBlockByBlockAndEndsOrLoops) {
    // Each pass makes its own actors and cutscene and detaches the actors at the end, so logs and
    // bindings of the first pass can't reach the second.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        zCCSTestActor* hero = stage.Actor("HERO");
        zCCSTestActor* friendVob = stage.Actor("FRIEND");
        BoundCutscene* cs = TwoBlockCutscene(hero, friendVob);
        cs->GetProperties()->csLoop = loop ? 1 : 0;

        // StartPlay sends the start message to every role and then the lines of block 0, all
        // before it returns. Only the hero's start message carries the main role mark.
        ASSERT_TRUE(cs->StartPlay());
        EXPECT_EQ(hero->log, "EV_CS_STARTPLAY(main);A;");
        EXPECT_EQ(friendVob->log, "EV_CS_STARTPLAY;B;");
        EXPECT_EQ(hero->GetEventManager()->GetCutscene(), cs);
        // The lines have a minimum duration of 0, so one Process call is enough to finish a block.
        // It returns 1 while the cutscene goes on and 2 when it has ended.
        EXPECT_EQ(cs->Process(0, 1), 1);  // block 0 done, block 1 started
        EXPECT_EQ(hero->log, "EV_CS_STARTPLAY(main);A;C;");
        if (!loop) {
            EXPECT_EQ(cs->Process(0, 1), 2);
            EXPECT_TRUE(cs->IsFinished());
            EXPECT_EQ(hero->log, "EV_CS_STARTPLAY(main);A;C;EV_CS_STOP(main);");
            EXPECT_EQ(friendVob->log, "EV_CS_STARTPLAY;B;EV_CS_STOP;");
            EXPECT_EQ(hero->GetEventManager()->GetCutscene(), nullptr);
        } else {
            // Block 0 again, its atomic blocks idle and sent anew.
            EXPECT_EQ(cs->Process(0, 1), 1);
            // After the last block the loop goes back to index 0. No second start message is sent:
            // the logs grow only by A and B.
            EXPECT_EQ(cs->GetActualBlock(), 0);
            EXPECT_EQ(hero->log, "EV_CS_STARTPLAY(main);A;C;A;");
            EXPECT_EQ(friendVob->log, "EV_CS_STARTPLAY;B;B;");
            cs->Stop();
            EXPECT_TRUE(cs->IsFinished());
        }
        cs->Release();
        stage.world->DetachVob(hero);
        stage.world->DetachVob(friendVob);
    }
}

// A role's event manager holds one cutscene at a time. Each case starts two cutscenes on the same
// two actors and checks who holds the hero afterwards.
TEST_F(PlayTest, ARoleHeldByAnotherCutsceneFailsTheStartUnlessGlobalTakesItFromLocal) {
    struct Case {
        const char* why;
        bool firstGlobal, secondGlobal;
        bool starts;
    } cases[] = {
        {"local after local", false, false, false},
        {"local after global", true, false, false},
        {"global after global", true, true, false},
        {"global takes the role from a local one", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zCCSTestActor* hero = stage.Actor("HERO");
        zCCSTestActor* friendVob = stage.Actor("FRIEND");
        BoundCutscene* first = TwoBlockCutscene(hero, friendVob);
        BoundCutscene* second = TwoBlockCutscene(hero, friendVob);
        // The flags are set before either start, because they decide whether the second start may
        // take the roles.
        first->GetProperties()->globalCutscene = c.firstGlobal;
        second->GetProperties()->globalCutscene = c.secondGlobal;
        ASSERT_TRUE(first->StartPlay());
        EXPECT_EQ(second->StartPlay(), c.starts);
        // Taking over a role ends the cutscene that had it, so the first is finished exactly when
        // the second starts. Otherwise the first keeps playing untouched.
        EXPECT_EQ(first->IsFinished(), c.starts);
        EXPECT_EQ(hero->GetEventManager()->GetCutscene(), c.starts ? second : first);
        // Both are stopped in every case, so Stop is also called on a cutscene that never started
        // or has already ended.
        first->Stop();
        second->Stop();
        first->Release();
        second->Release();
        stage.world->DetachVob(hero);
        stage.world->DetachVob(friendVob);
    }
    // The same cutscene cannot start twice on its roles.
    zCCSTestActor* hero = stage.Actor("HERO");
    zCCSTestActor* friendVob = stage.Actor("FRIEND");
    BoundCutscene* cs = TwoBlockCutscene(hero, friendVob);
    ASSERT_TRUE(cs->StartPlay());
    // The roles are already held, and it makes no difference that the holder is this same
    // cutscene.
    EXPECT_FALSE(cs->StartPlay());
    cs->Stop();
    cs->Release();
}

// Interrupt gives up the hold on the actors but keeps the role bindings and the current block,
// which is why Resume needs no new AddMainRole or BindRole.
TEST_F(PlayTest, ResumingAfterItsOwnInterruptRebindsTheRolesWithoutResumeMessage) {
    zCCSTestActor* hero = stage.Actor("HERO");
    zCCSTestActor* friendVob = stage.Actor("FRIEND");
    BoundCutscene* cs = TwoBlockCutscene(hero, friendVob);
    ASSERT_TRUE(cs->StartPlay());
    hero->log.clear();
    friendVob->log.clear();
    cs->Interrupt();
    EXPECT_EQ(hero->log, "EV_CS_INTERRUPT(main);");
    EXPECT_EQ(friendVob->log, "EV_CS_INTERRUPT;");
    EXPECT_EQ(hero->GetEventManager()->GetCutscene(), nullptr);
    EXPECT_EQ(cs->GetMainRoleVob(), hero);  // the roles are kept
    EXPECT_FALSE(cs->IsFinished());

    ASSERT_TRUE(cs->Resume());
    EXPECT_EQ(hero->log, "EV_CS_INTERRUPT(main);A;");  // the block restarts, no EV_CS_RESUME
    EXPECT_EQ(friendVob->log, "EV_CS_INTERRUPT;B;");
    EXPECT_EQ(hero->GetEventManager()->GetCutscene(), cs);
    EXPECT_EQ(friendVob->GetEventManager()->GetCutscene(), cs);

    // A global cutscene past its locked blocks can be skipped.
    cs->GetProperties()->globalCutscene = 1;
    cs->GetProperties()->numLockedBlocks = 1;
    // With one locked block, block 0 is still protected and the skip is refused. The Process call
    // below moves on to block 1, which lies past the lock, and the same call then ends the
    // cutscene.
    EXPECT_FALSE(cs->SkipIfUnlocked());
    EXPECT_EQ(cs->Process(0, 1), 1);
    EXPECT_TRUE(cs->SkipIfUnlocked());
    EXPECT_TRUE(cs->IsFinished());
    cs->Release();
}

// A keyframed camera that records the names of the messages it handles.
class RecordingCamera : public zCCSCamera {
public:
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override {
        // The name is noted before the base class acts, so the log keeps the order of arrival even
        // if handling one message leads to another.
        log += std::string(message->SubTypeName(message->GetSubType())) + ";";
        zCCSCamera::HandleEventMessage(message, source);
    }
    std::string log;
};

// Unlike the test actors, which log lines as soon as they are sent, the camera has its queue
// processed by hand after the start and again after the end, before its state is checked.
TEST_F(PlayTest, ACameraRoleIsStoppedWhenTheCutsceneStopsOrIsInterrupted) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "stopped");
        zCCSTestActor* hero = stage.Actor("HERO");
        auto* camera = new RecordingCamera();
        camera->SetObjectName("CAM");
        stage.world->InsertVob(camera);
        auto* cs = new BoundCutscene();
        AddRole(cs, "HERO");
        AddRole(cs, "CAM");
        // Block 0: the hero's line while the camera plays its path.
        const int index = cs->NewChild(-1, cs->GetNumOfChildren());
        zCCSAtomicBlock* line = NewAtomic("A", 0);
        cs->GetChild(index)->InsertChild(line, 0);
        line->Release();
        auto* play = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_PLAY);
        // Gives the flight a length. The clock stays at 0 during this test, so the camera is still
        // running when the cutscene is ended.
        play->time = 5;
        // The play message is wrapped in an atomic block like any other line, and goes into the
        // same block as the hero's line, but for role 1.
        auto* flight = new zCCSAtomicBlock();
        flight->SetCommand(play);
        play->Release();
        cs->GetChild(index)->InsertChild(flight, 1);
        flight->Release();
        ASSERT_TRUE(cs->AddMainRole(hero));
        cs->BindRole(1, camera);

        ASSERT_TRUE(cs->StartPlay());
        camera->GetEventManager()->ProcessQueue();
        EXPECT_TRUE(camera->IsStarted());
        if (interrupt) cs->Interrupt();
        else cs->Stop();
        camera->GetEventManager()->ProcessQueue();
        // The cutscene's own message comes first and the camera's stop follows it, in both ways of
        // ending.
        const std::string end = interrupt ? "EV_CS_INTERRUPT;EV_CAM_STOP;" : "EV_CS_STOP;EV_CAM_STOP;";
        EXPECT_EQ(camera->log, "EV_CS_STARTPLAY;EV_CAM_PLAY;" + end);
        EXPECT_FALSE(camera->IsStarted());
        EXPECT_EQ(hero->log.find("EV_CAM"), std::string::npos) << "only a camera gets the camera's stop";
        cs->Release();
        stage.world->DetachVob(hero);
        stage.world->DetachVob(camera);
        // This test created the camera itself and still has its reference. Actors from
        // Stage::Actor need no such release, since that method gives its reference up on
        // insertion.
        camera->Release();
    }
}

// ---- contexts -----------------------------------------------------------------------------------

TEST_F(PlayTest, ApproximateDistanceTakesFifteenSixteenthsOfTheLargestPart) {
    // The 4 gives 4 * 15/16 = 3.75, and the 3 adds the remaining 1.125, which is three eighths of
    // it. The exact distance would be 5.
    EXPECT_FLOAT_EQ(zCCSCutsceneContext::ApproxDistance(3, 4, 0), 4.875f);
    // Signs and the order of the parts don't matter: the result is the same as for 3, 4, 0.
    EXPECT_FLOAT_EQ(zCCSCutsceneContext::ApproxDistance(0, -3, -4), 4.875f);
    // With a single part nothing is added, so 16 * 15/16 = 15 comes out below the true distance.
    EXPECT_FLOAT_EQ(zCCSCutsceneContext::ApproxDistance(16, 0, 0), 15.0f);
}

// One file serves all cases, because the distance and trigger properties are changed on the loaded
// context and not in the file.
TEST_F(PlayTest, PlayCheckRefusesForDistanceAndTriggerButNeverAnOutputUnit) {
    WriteMainRoleFile("NEAR.CS");
    struct Case {
        const char* why;
        float distance;
        bool trigger;
        bool plays;
        int reason;
    } cases[] = {
        {"4.875 is within 4.9", 4.9f, false, true, zCCSCutsceneContext::zCS_REASON_STARTED},
        {"4.875 is beyond 4.8", 4.8f, false, false, zCCSCutsceneContext::zCS_REASON_DISTANCE},
        {"a negative distance disables the check", -1.0f, false, true, zCCSCutsceneContext::zCS_REASON_STARTED},
        {"waiting for the trigger", 100.0f, true, false, zCCSCutsceneContext::zCS_REASON_NO_TRIGGER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zCCSTestActor* hero = stage.Actor("HERO");
        // Seen from the origin this is 4.875 by the approximation and 5 exactly. The limit of 4.9
        // lies between the two, so the first case passes only if the approximation is used.
        hero->SetWorldPos(zVECTOR3(3, 4, 0));
        auto* context = new zCCSCutsceneContext(zSTRING("NEAR.CS"));
        ASSERT_TRUE(context->IsLoaded());
        context->GetProperties()->distance = c.distance;
        context->GetProperties()->hasToBeTriggerd = c.trigger;
        ASSERT_TRUE(context->AddMainRole(hero));
        context->SetAltStage(hero);
        player->InsertContext(context);
        EXPECT_EQ(player->FindContextByName("near.cs"), context) << "looked up upper-cased";
        // The arguments are the viewer's position. The return value says whether it plays, and the
        // reason tells a refusal for distance from a missing trigger.
        EXPECT_EQ(context->CheckPlay(0, 0, 0), c.plays);
        EXPECT_EQ(context->GetReason(), c.reason);
        EXPECT_EQ(hero->log, c.plays ? "EV_CS_STARTPLAY(main);A;" : "");
        if (c.trigger) {
            // The distance limit is 100 in this case, so the trigger was the only thing holding
            // the context back and the next check starts it.
            player->OnCSTrigger("NEAR", nullptr);  // named without extension
            EXPECT_TRUE(context->CheckPlay(0, 0, 0));
        }
        context->Stop();
        // The test made this context itself, so it has a reference of its own to drop besides the
        // one of the player's list.
        context->Release();
        stage.world->DetachVob(hero);
    }

    // An output unit plays wherever it is, trigger or not.
    const int index = AddUnit("DIA_FAR_1", "LINE");
    zCCSTestActor* far = stage.Actor("FAR", 100000.0f);
    zCCSCutsceneContext* unit = player->PlayOutputUnit(index, far);
    ASSERT_NE(unit, nullptr);
    // Set after PlayOutputUnit and before the check: the actor is 100000 away, the limit is 0 and
    // no trigger has come, yet the line must be sent.
    unit->GetProperties()->distance = 0;
    unit->GetProperties()->hasToBeTriggerd = 1;
    EXPECT_TRUE(unit->CheckPlay(0, 0, 0));
    EXPECT_EQ(far->log, "EV_CS_STARTPLAY(main);LINE;");
}

TEST_F(PlayTest, LoopingCutsceneLeavingItsDistanceStopsAndHaltedContextRefusesEveryCheck) {
    WriteMainRoleFile("LOOP.CS", [](zCCSProps& p) {
        p.csLoop = 1;
        p.distance = 100;
    });
    zCCSTestActor* hero = stage.Actor("HERO");
    // Passed by reference and rewritten: the call turns "loop" into "LOOP.CS". That is why the
    // tests pass a named string and not a literal.
    zSTRING name("loop");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, hero);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(name, zSTRING("LOOP.CS"));
    // Stopping takes the context off the play list, which may drop the last reference. This one
    // keeps it alive for the checks on its reason and state below.
    context->AddReference();
    EXPECT_TRUE(context->CheckPlay(0, 0, 0));
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
    // For a hero at x 0 this is 1000 * 15/16 = 937.5, far beyond the limit of 100. Leaving the
    // range ends the running loop, so the reason is STOPPED and not DISTANCE.
    EXPECT_FALSE(context->CheckPlay(1000, 0, 0));
    EXPECT_EQ(context->GetReason(), zCCSCutsceneContext::zCS_REASON_STOPPED);
    EXPECT_TRUE(context->IsFinished());
    EXPECT_TRUE(player->GetPlayList().empty());
    context->Release();

    zSTRING again("LOOP.CS");
    context = player->StartCutsceneByName(again, hero);
    ASSERT_NE(context, nullptr);
    context->Halt();
    // The two positions lie within and outside the range, so it is the halt that refuses and not
    // the distance.
    for (float x : {0.0f, 1000.0f}) EXPECT_FALSE(context->CheckPlay(x, 0, 0));
}

TEST_F(PlayTest, ContextReadFromASavegameResumesItsBlock) {
    WriteMainRoleFile("SAVE.CS");
    zCCSTestActor* hero = stage.Actor("HERO");
    zSTRING name("SAVE");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, hero);
    ASSERT_NE(context, nullptr);
    // The clock moves on between the two checks: the first starts block 0, and the second, a
    // second later, finds it finished and starts block 1.
    SetClock(10);
    ASSERT_TRUE(context->CheckPlay(0, 0, 0));
    SetClock(11);
    ASSERT_TRUE(context->CheckPlay(0, 0, 0));  // block 0 done, block 1 runs
    EXPECT_EQ(context->GetActualBlock(), 1);
    EXPECT_EQ(hero->log, "EV_CS_STARTPLAY(main);A;B;");

    // The savegame holds the world's vobs and the player together.
    zCBuffer buffer;
    // Written as text and marked as a savegame, so the play list can be looked up by its entry
    // names in the bytes below.
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, 1, 1, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
    out->WriteObject(hero);
    out->WriteObject(player);
    out->Close();
    out->Release();
    const std::string bytes(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    EXPECT_NE(bytes.find("playListCount=int:1"), std::string::npos);
    EXPECT_NE(bytes.find("playContext0"), std::string::npos);
    // Frees the hero from the first player's cutscene. A role still held by another cutscene would
    // make the loaded one fail to take it up again.
    player->StopAllCutscenes(nullptr);
    hero->log.clear();

    zCCSPlayer* loaded = manager->NewPlayer(stage.world);
    {
        zCBuffer in(static_cast<int>(bytes.size()));
        in.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        zCArchiver* arc = zarcFactory.OpenReadBuffer(in, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
        ASSERT_NE(arc, nullptr);
        // Objects are read in the order they were written, and into existing ones: the same actor
        // and a new player of the same world.
        arc->ReadObject(hero);
        arc->ReadObject(loaded);
        arc->Close();
        arc->Release();
    }
    ASSERT_EQ(loaded->GetPlayList().size(), 1u);
    zCCSCutsceneContext* read = loaded->GetPlayList().front();
    // A loaded context doesn't count as running. It carries the interrupted mark in place of a
    // start time and keeps its block, so the next check resumes at block 1 instead of starting at
    // block 0.
    EXPECT_EQ(read->GetStartTime(), zCCSCutsceneContext::zCS_INTERRUPTED);
    EXPECT_EQ(read->GetActualBlock(), 1);
    EXPECT_NE(read->GetPoolItem(), nullptr);
    EXPECT_TRUE(read->CheckPlay(0, 0, 0));
    EXPECT_EQ(read->GetReason(), zCCSCutsceneContext::zCS_REASON_RESUMED);
    EXPECT_EQ(read->GetActualBlock(), 1);
    // TearDown only knows the fixture's own player, so the second one is unregistered and released
    // here.
    loaded->StopAndUnregister();
    loaded->Release();
}

TEST_F(PlayTest, StopFunctionGetsTheNameWithSelfBoundAndOnlyAStringFunctionIsCalled) {
    zCScriptParser parser;
    // NoArgs adds 100 and OnStop adds 1, so the count shows which function ran, not just that one
    // did.
    ASSERT_EQ(parser.CompileSourceText("STOP.D",
                                       "var string g_stopped; var int g_calls;\n"
                                       "func void OnStop(var string name) { g_stopped = name; g_calls += 1; };\n"
                                       "func void NoArgs() { g_calls += 100; };\n"
                                       "var int NotAFunction;\n"),
              0);
    ASSERT_GE(parser.LinkCode(), 0);
    SessionView::parser = &parser;
    // The four names stand for a fitting function, one without a parameter, a symbol that is no
    // function, and a name the script doesn't have. Only the first may be called.
    for (const char* function : {"ONSTOP", "NOARGS", "NOTAFUNCTION", "MISSING"}) {
        SCOPED_TRACE(function);
        WriteMainRoleFile("STOPFN.CS");
        zCCSTestActor* hero = stage.Actor("HERO");
        zSTRING name("StopFn");
        zCCSCutsceneContext* context = player->StartCutsceneByName(name, hero);
        ASSERT_NE(context, nullptr);
        context->GetProperties()->scriptFuncOnStop = function;
        ASSERT_TRUE(context->CheckPlay(0, 0, 0));
        // Capturing starts right before Stop, so the count below covers only what stopping logs.
        LogCapture log;
        context->Stop();
        const bool called = std::string(function) == "ONSTOP";
        int calls = 0;
        parser.FindSymbol("G_CALLS")->GetIntValue(calls);
        EXPECT_EQ(calls, called ? 1 : 0);
        if (called) {
            zSTRING stopped;
            parser.FindSymbol("G_STOPPED")->GetStringValue(stopped);
            EXPECT_EQ(stopped, zSTRING("STOPFN.CS"));
            // OnStop is the first case, so its call has to be taken back for the later cases to
            // expect 0.
            parser.FindSymbol("G_CALLS")->SetIntValue(0);
        } else {
            EXPECT_EQ(log.Count("is no script function taking one string"), 1);
        }
        stage.world->DetachVob(hero);
    }
}

// ---- manager ------------------------------------------------------------------------------------

TEST_F(PlayTest, LibraryIsReadFromTheBinaryFileFirstAndTheTextFileMakesIt) {
    // Each file gets a single unit named after its source, so finding that name tells which file
    // was read. Mode 1 writes the text form and mode 3 the binary one.
    auto writeLibrary = [&](const char* file, int mode, const char* unitName) {
        auto* lib = new zCCSLib();
        lib->SetLoaded(true);
        auto* block = new zCCSBlock();
        block->SetBlockName(unitName);
        lib->Add(block);
        block->Release();
        zCArchiver* arc = zarcFactory.OpenWriteFile(file, mode, 0);
        arc->WriteObject("", lib);
        arc->Close();
        arc->Release();
        lib->Release();
    };
    const auto exists = [&](const char* file) { return std::filesystem::exists(folder / file); };
    struct Case {
        const char* why;
        bool text, binary;
        int flags;
        const char* found;  // the unit that is found
        bool binaryAfter;
    } cases[] = {
        {"both files: only ou.bin is read", true, true, 3, "FROM_BIN", true},
        {"only ou.csl: read, and ou.bin written", true, false, 3, "FROM_CSL", true},
        {"flags 1: ou.csl read, nothing written", true, false, 1, "FROM_CSL", false},
        {"neither: empty but loaded", false, false, 3, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The file layer names new files in upper case.
        std::filesystem::remove(folder / "OU.CSL");
        // The second case leaves an OU.BIN behind. Without this removal the third case, which
        // expects none, would fail.
        std::filesystem::remove(folder / "OU.BIN");
        if (c.text) writeLibrary("ou.csl", 1, "FROM_CSL");
        if (c.binary) writeLibrary("ou.bin", 3, "FROM_BIN");
        auto* fresh = new zCCSManager();
        fresh->LoadLibrary(c.flags);
        EXPECT_TRUE(fresh->IsLibraryLoaded());
        // A library with one unit has it at index 0, and -1 means not found. Checking both names
        // proves that one file was read and the other was not.
        EXPECT_EQ(fresh->FindLibraryIndex("FROM_BIN"), c.found && std::string(c.found) == "FROM_BIN" ? 0 : -1);
        EXPECT_EQ(fresh->FindLibraryIndex("FROM_CSL"), c.found && std::string(c.found) == "FROM_CSL" ? 0 : -1);
        EXPECT_EQ(exists("OU.BIN"), c.binary || c.binaryAfter);
        fresh->Release();
    }
    // A damaged binary file counts as missing: the text file is read.
    writeLibrary("ou.csl", 1, "FROM_CSL");
    std::FILE* damaged = std::fopen((folder / "OU.BIN").c_str(), "wb");
    std::fputs("not an archive at all", damaged);
    std::fclose(damaged);
    auto* fresh = new zCCSManager();
    // No LoadLibrary call comes before this: looking up a unit loads the library by itself.
    EXPECT_EQ(fresh->FindLibraryIndex("FROM_CSL"), 0);
    fresh->Release();
}

// Replaces the first `from` in the text (which must hold it) by `to`.
void ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    // The search text has to be present, or the test would go on with an unchanged file and prove
    // nothing. The replacement may be longer or shorter.
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    // Writes past the engine's file layer, so the name is used exactly as given. Binary mode keeps
    // the line ends unchanged.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST_F(PlayTest, LibraryFileWithACountBeyondItsEntriesIsRefusedOrEndsAtItsLastEntry) {
    // Three units, the first of a class nobody knows: the reading passes
    // over it without taking it.
    auto* lib = new zCCSLib();
    lib->SetLoaded(true);
    for (const char* name : {"A_UNIT", "B_UNIT", "C_UNIT"}) {
        auto* block = new zCCSBlock();
        block->SetBlockName(name);
        lib->Add(block);
        block->Release();
    }
    const std::string written = WriteArchive(lib, zARC_MODE_ASCII, false);
    lib->Release();
    struct Case {
        const char* why;
        const char* count;
        bool refused;
    } cases[] = {
        {"a count no file of this size can hold", "16777219", true},
        {"a count the file could hold: the list ends where the entries end", "9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string bytes = written;
        // Only the stated count changes and the three entries stay, so the number no longer
        // matches what follows it.
        ReplaceOnce(bytes, "NumOfItems=int:3", std::string("NumOfItems=int:") + c.count);
        // The spaces make this match the class name as a whole word. Only the first entry, A_UNIT,
        // is changed.
        ReplaceOnce(bytes, " zCCSBlock ", " zCCSNoSuchBlock ");
        WriteBytes(folder / "OU.CSL", bytes);
        LogCapture log;
        auto* fresh = new zCCSManager();
        fresh->LoadLibrary(1);
        EXPECT_EQ(fresh->FindLibraryIndex("A_UNIT"), -1);
        // A_UNIT is passed over and takes no index, so B_UNIT becomes 0 and C_UNIT 1. When the
        // count is refused, no unit is found.
        EXPECT_EQ(fresh->FindLibraryIndex("C_UNIT"), c.refused ? -1 : 1);
        EXPECT_EQ(log.Count("is more than the rest of the archive holds"), c.refused ? 1 : 0);
        EXPECT_TRUE(log.ProblemsNotNaming({"OU.CSL"}).empty());
        // The game goes on with the library it has.
        auto* added = new zCCSBlock();
        added->SetBlockName("ADDED");
        // The index depends on how many units were read before, so only its being valid is
        // checked.
        EXPECT_GE(fresh->AddToLibrary(added), 0);
        added->Release();
        fresh->Release();
    }
}

TEST_F(PlayTest, CutsceneFileWithAHugeRoleCountIsRefusedAndTheGameGoesOn) {
    WriteMainRoleFile("ROLES.CS");
    std::FILE* file = std::fopen((folder / "ROLES.CS").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes;
    // The character is kept as an int so that a byte of value 255 isn't taken for the end of the
    // file.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes += static_cast<char>(c);
    std::fclose(file);
    // 2000000000 still fits a 32-bit int, so the number itself is read correctly and has to be
    // refused for its size against the file.
    ReplaceOnce(bytes, "numOfRoles=int:1", "numOfRoles=int:2000000000");
    WriteBytes(folder / "ROLES.CS", bytes);
    LogCapture log;
    zSTRING name("ROLES");
    // A file that can't be read still gives a context, and IsLoaded tells that it is empty. Null
    // is what a refused name gives instead.
    zCCSCutsceneContext* refused = manager->CreateContextByName(name);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->IsLoaded());
    EXPECT_TRUE(refused->GetRoles().empty());
    refused->Release();
    EXPECT_EQ(log.Count("is more than the rest of the archive holds"), 1);
    EXPECT_TRUE(log.ProblemsNotNaming({"ROLES.CS"}).empty());
    // A sound file of the same folder is read and played.
    WriteMainRoleFile("FINE.CS");
    zSTRING fine("FINE");
    zCCSCutsceneContext* context = manager->CreateContextByName(fine);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsLoaded());
    EXPECT_EQ(context->GetRoles().size(), 1u);
    context->Release();
}

TEST_F(PlayTest, PoolNamesAndVoiceLineNames) {
    for (const auto& [given, normal] : std::vector<std::pair<const char*, const char*>>{
             {"intro", "INTRO.CS"}, {"intro.cs", "INTRO.CS"}, {".cs", ".CS.CS"}}) {
        zSTRING name(given);
        // The lookup finds nothing, but it still puts the name into its normal form: upper case
        // with the extension added if missing. A bare ".cs" counts as a name without extension and
        // so gets a second one.
        EXPECT_EQ(manager->FindPoolItem(name), nullptr);
        EXPECT_EQ(name, zSTRING(normal)) << given;
    }
    const int attack = AddUnit("SVM_5_Attack", "X");
    const int svm5 = AddUnit("SVM5", "X");
    const int hello = AddUnit("DIA_Hello_1", "X");
    // The voice line name is what follows the number in SVM_5_Attack. Without that form, as in
    // SVM5 or a DIA_ unit, it is empty.
    EXPECT_EQ(manager->GetSvmName(attack), zSTRING("Attack"));
    EXPECT_EQ(manager->GetSvmName(svm5), zSTRING());
    EXPECT_EQ(manager->GetSvmName(hello), zSTRING());
    // Marking succeeds only when the line isn't marked yet, and unmarking only when it is, so the
    // results show whether the call changed anything.
    EXPECT_TRUE(manager->MarkSvmPlaying(attack));
    EXPECT_FALSE(manager->MarkSvmPlaying(attack));
    EXPECT_TRUE(manager->IsSvmPlaying(attack));
    EXPECT_TRUE(manager->UnmarkSvmPlaying(attack));
    EXPECT_FALSE(manager->UnmarkSvmPlaying(attack));
    EXPECT_EQ(manager->TimesPlayed("never"), 0);
}

// INSIDE.CS really exists, so names that lead back to it are refused for their form and not
// because a file is missing.
TEST_F(PlayTest, CutsceneNamesAreConfinedToTheCutsceneDirectory) {
    WriteMainRoleFile("INSIDE.CS");
    for (const char* bad : {"..\\INSIDE", "SUB\\INSIDE", "C:INSIDE", "/INSIDE.CS", "..", "a/../INSIDE"}) {
        SCOPED_TRACE(bad);
        LogCapture log;
        zSTRING name(bad);
        EXPECT_EQ(manager->CreateContextByName(name), nullptr);
        EXPECT_EQ(log.Count("not a plain file name"), 1);
    }
    // The refusal comes before the history is touched, so none of these names leaves an entry.
    EXPECT_TRUE(manager->GetPoolItems().empty());
}

TEST_F(PlayTest, HistoryPoolSurvivesASavegameAndIsNotWrittenIntoWorlds) {
    WriteMainRoleFile("COUNTED.CS");
    zCCSTestActor* hero = stage.Actor("HERO");
    zSTRING name("counted");
    ASSERT_NE(player->StartCutsceneByName(name, hero), nullptr);
    // StartCutsceneByName only puts the context on the list. The play is counted when processing
    // the list starts it.
    player->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
    EXPECT_EQ(manager->TimesPlayed("counted"), 1);
    // The same manager is written twice: as part of a world the history is left out, as a savegame
    // it is included.
    EXPECT_EQ(WriteArchive(manager, 1, false).find("poolCount"), std::string::npos);
    const std::string bytes = WriteArchive(manager, 1, true);
    auto* read = zDYNAMIC_CAST<zCCSManager>(ReadArchive(bytes));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetPoolItems().size(), 1u);
    // The other spelling finds the same entry, since names are brought into one form before the
    // lookup.
    EXPECT_EQ(read->TimesPlayed("COUNTED.CS"), 1);
    read->Release();
}

// ---- player -------------------------------------------------------------------------------------

TEST_F(PlayTest, ListIsProcessedEveryFourthFrameOfAHundredMillisecondsAndEmptyListGathersNothing) {
    ztimer.frameMillis = 100;
    // Five frames of 100 ms would be enough for a round, but with an empty list the time stays at
    // 0, so a cutscene added later starts with a full wait.
    for (int i = 0; i < 5; ++i) player->ProcessFrame();
    EXPECT_EQ(player->GetTimeSinceProcess(), 0.0f);

    WriteMainRoleFile("FRAMES.CS");
    zCCSTestActor* hero = stage.Actor("HERO");
    zSTRING name("FRAMES");
    zCCSCutsceneContext* context = player->StartCutsceneByName(name, hero);
    ASSERT_NE(context, nullptr);
    std::string processed;
    for (int frame = 1; frame <= 8; ++frame) {
        const int before = context->GetReason();
        player->ProcessFrame();
        // A round shows itself by a changed reason or by the gathered time being back at 0. The
        // second sign is needed because a later round may leave the reason as it was.
        processed += context->GetReason() != before || player->GetTimeSinceProcess() == 0.0f ? "P" : ".";
    }
    // Three frames give 300 ms, which isn't enough. The fourth reaches 400, the list is processed
    // and the counting starts again, so the next round falls on frame 8.
    EXPECT_EQ(processed, "...P...P");
}

TEST_F(PlayTest, HourAndDayChangesResetTheirRunLimitsAndLetWaitingContextsPlay) {
    struct Case {
        int behaviour;
        int day, hour;  // the change that lets it play again
    } cases[] = {{RUN_PERHOUR, 0, 1}, {RUN_PERDAY, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string file = "LIMIT" + std::to_string(c.behaviour) + ".CS";
        // Static because the function passed to WriteMainRoleFile can't capture. The lambda reads
        // the value while the file is written. Each behaviour has its own file and so its own
        // history entry.
        static int behaviour;
        behaviour = c.behaviour;
        WriteMainRoleFile(file.c_str(), [](zCCSProps& p) {
            p.runBehaviour = behaviour;
            p.runBehaviourValue = 1;
        });
        zCCSTestActor* hero = stage.Actor("HERO");
        zSTRING name(file.c_str());
        zCCSCutsceneContext* first = player->StartCutsceneByName(name, hero);
        ASSERT_NE(first, nullptr);
        // This first round at day 0, hour 0 plays the cutscene and uses up its limit of 1.
        player->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
        EXPECT_EQ(first->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
        first->Stop();
        zSTRING again(file.c_str());
        EXPECT_EQ(player->StartCutsceneByName(again, hero), nullptr);  // used up in this period

        // A context that waits for the next period: made while allowed,
        // then the limit is reached.
        zCCSPoolItem* item = manager->FindPoolItem(again);
        // Set to 0 so that the second context can be created at all, then back to 1 below, so that
        // it finds the limit reached.
        item->numPlayed = 0;
        zCCSCutsceneContext* waiting = player->StartCutsceneByName(again, hero);
        ASSERT_NE(waiting, nullptr);
        item->numPlayed = 1;
        waiting->SetAllowedToPlay(0);
        player->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
        EXPECT_EQ(waiting->GetReason(), zCCSCutsceneContext::zCS_REASON_PENDING);
        // Moving to hour 1 or day 1 clears the count and lets the waiting context play in the same
        // call, which brings the count from 0 back to 1.
        player->ProcessList(zVECTOR3(0, 0, 0), c.day, c.hour, 0);
        EXPECT_EQ(item->numPlayed, 1);  // reset, then counted again
        EXPECT_EQ(waiting->GetReason(), zCCSCutsceneContext::zCS_REASON_STARTED);
        player->StopAllCutscenes(nullptr);
        // Returns the player to day 0, hour 0, where the next case begins.
        player->ProcessList(zVECTOR3(0, 0, 0), 0, 0, 0);
        stage.world->DetachVob(hero);
    }
}

TEST_F(PlayTest, OutputUnitsAndCutscenesAreNotStartedTwice) {
    // The seven fillers take the indices 0 to 6, so the next unit gets 7.
    for (int i = 0; i < 7; ++i) AddUnit(("DIA_PAD_" + std::to_string(i)).c_str(), "PAD");
    const int seven = AddUnit("SVM_1_Hello", "HELLO");
    const int sameLine = AddUnit("SVM_2_Hello", "HELLO2");
    ASSERT_EQ(seven, 7);
    zCCSTestActor* hero = stage.Actor("HERO");
    zCCSTestActor* other = stage.Actor("OTHER");
    ASSERT_NE(player->PlayOutputUnit(seven, hero), nullptr);
    EXPECT_EQ(player->PlayOutputUnit(seven, other), nullptr);
    EXPECT_EQ(player->PlayOutputUnit(sameLine, other), nullptr);  // "Hello" is being spoken
    // Unit 2 is a filler without a voice line name, so the second actor may speak it while "Hello"
    // is running. The refusals above were about the unit and its line, not the actor.
    ASSERT_NE(player->PlayOutputUnit(2, other), nullptr);

    // Disabled: null, and no file is looked at (no history entry is made).
    WriteMainRoleFile("TWICE.CS");
    zCCSCutsceneContext::SetPlayDisabled(1);
    zSTRING name("twice");
    EXPECT_EQ(player->StartCutsceneByName(name, hero), nullptr);
    // An entry here would mean that the name had been looked up before the switch was checked.
    EXPECT_TRUE(manager->GetPoolItems().empty());
    zCCSCutsceneContext::SetPlayDisabled(0);
    ASSERT_NE(player->StartCutsceneByName(name, hero), nullptr);
    zSTRING plain("twice");
    EXPECT_EQ(player->StartCutsceneByName(plain, other), nullptr);  // runs under TWICE.CS

    // Stopping by vob counts the stopped contexts.
    EXPECT_EQ(player->StopAllOutputUnits(other), 1);
    // The hero has unit 7 and TWICE.CS running, so output units are counted along with cutscenes.
    EXPECT_EQ(player->StopAllCutscenes(hero), 2);
    EXPECT_EQ(player->StopAllCutscenes(nullptr), 0);
    // Stopping the unit also unmarks its voice line. A line left marked would stay refused from
    // then on.
    EXPECT_TRUE(manager->GetSvmsPlaying().empty());
}

}  // namespace
