// The NPC state machine on tiny compiled scripts whose state functions mark
// the order they ran in: the timeline of starting, looping, ending and
// interrupting, built-in and magic states, the player rules, the routine
// start refusals and the savegame form.
#include "game/ai/oNpc_States.h"
#include "game/ai/tests/oAIScript_testsupport.h"
#include "game/cutscene/oCSManager.h"
#include "game/items/oMobInter.h"
#include "game/session/oRtnManager.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/world/zEventManager.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Marks = std::vector<std::string>;

// A state is a group of functions joined by name: the function itself starts it, the one with
// _LOOP runs on idle steps and the one with _END closes it. Each state function marks its name, so
// the marks give the order of calls. ZS_A_LOOP answers 0 while LOOPS_LEFT is above zero and counts
// it down, then answers 1, which ends the state. ZS_B_LOOP answers 0 for good, and ZS_NOLOOP has
// no loop function at all.
const char* const kStates =
    "INSTANCE NPC_A(C_NPC) { ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE NPC_B(C_NPC) { ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE PC_HERO(C_NPC) { ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "VAR INT LOOPS_LEFT;\n"
    "VAR INT NOT_A_FUNCTION;\n"
    "FUNC VOID ZS_A() { MARK(\"A\"); };\n"
    "FUNC INT ZS_A_LOOP() { MARK(\"A_LOOP\"); if (LOOPS_LEFT <= 0) { return 1; }; LOOPS_LEFT = LOOPS_LEFT - 1; return "
    "0; };\n"
    "FUNC VOID ZS_A_END() { MARK(\"A_END\"); };\n"
    "FUNC VOID ZS_B() { MARK(\"B\"); };\n"
    "FUNC INT ZS_B_LOOP() { MARK(\"B_LOOP\"); return 0; };\n"
    "FUNC VOID ZS_B_END() { MARK(\"B_END\"); };\n"
    "FUNC VOID ZS_NOLOOP() { MARK(\"NOLOOP\"); };\n"
    "FUNC VOID ZS_NOLOOP_END() { MARK(\"NOLOOP_END\"); };\n"
    "FUNC VOID ZS_FOLLOW() { MARK(\"FOLLOW\"); };\n"
    "FUNC INT ZS_FOLLOW_LOOP() { MARK(\"FOLLOW_LOOP\"); return 1; };\n"
    "FUNC VOID ZS_FOLLOW_END() { MARK(\"FOLLOW_END\"); };\n"
    "FUNC VOID ZS_DEAD() { MARK(\"DEAD\"); };\n"
    "FUNC INT ZS_DEAD_LOOP() { MARK(\"DEAD_LOOP\"); return 0; };\n"
    "FUNC VOID ZS_MAGICFREEZE() { MARK(\"FREEZE\"); };\n"
    "FUNC INT ZS_MAGICFREEZE_LOOP() { MARK(\"FREEZE_LOOP\"); return 0; };\n"
    "FUNC VOID HELPER() { MARK(\"HELPER\"); };\n"
    "FUNC VOID B_NOSTATE() { MARK(\"NOSTATE\"); };\n"
    "FUNC INT ZS_LOOPLESS_HELPER_LOOP() { return 0; };\n";

// A message that stays queued: the NPC is busy while it waits.
class BusyMessage : public zCEventMessage {
public:
    // The answer 1 makes the message count as a queued job, which is what holds back the state
    // functions in the tests that call MakeBusy.
    bool IsQueuedJob() override { return true; }
};

class StatesTest : public aitest::AIScriptTest {
protected:
    // The script must be compiled before the NPC is made, because NPC_A is an instance of that
    // script.
    void SetUp() override {
        AIScriptTest::SetUp();
        Compile(kStates);
        npc = Npc("NPC_A");
    }
    // Looks the name up as a script symbol and passes its index on. The result is 1 when something
    // was started and 0 when the start was refused.
    int Begin(const char* name, bool endCurrent, bool routine = false) {
        return npc->state.BeginState(Symbol(name), endCurrent, routine);
    }
    // The new message is handed to the event manager, and the tests keep no pointer to it.
    void MakeBusy(oCNpc* who) { who->GetEventManager()->ReceiveMessage(new BusyMessage(), who); }
    oCNpc* npc = nullptr;
};

TEST_F(StatesTest, TimelineOfStartLoopEndAndTheNextState) {
    // Each case: a state A is running (looping) or not, then B is begun with
    // endCurrent; what runs inside BeginState and on the next idle step.
    struct Case {
        bool running;
        bool endCurrent;
        // Marks left by BeginState itself, before any idle step has run.
        Marks inside;
        Marks nextStep;
    };
    // Only a running state that is asked to end delays the new one: BeginState then runs A_END
    // alone, B waits as the next state, and the following step starts it without reaching B_LOOP.
    // In the other three rows B starts inside BeginState, so the step already loops.
    const Case cases[] = {
        {false, false, {"B"}, {"B_LOOP"}},
        {false, true, {"B"}, {"B_LOOP"}},
        {true, false, {"B"}, {"B_LOOP"}},  // interrupted: A's end never runs
        {true, true, {"A_END"}, {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "running " << c.running << " endCurrent " << c.endCurrent);
        // The rows share one NPC, so the state B left by the row before must go first, or a row
        // with running false would start with a state in place.
        npc->state.ClearAIStates();
        // A must still be looping when B is begun. One step uses up one of the 100 rounds.
        Parser().FindSymbol("LOOPS_LEFT")->SetIntValue(100);
        if (c.running) {
            ASSERT_EQ(Begin("ZS_A", false), 1);
            Steps(npc, 1);
            EXPECT_EQ(TakeMarks(), (Marks{"A", "A_LOOP"}));
        }
        EXPECT_EQ(Begin("ZS_B", c.endCurrent), 1);
        EXPECT_EQ(TakeMarks(), c.inside);
        Steps(npc, 1);
        EXPECT_EQ(TakeMarks(), c.nextStep);
        // B is the current state after the step in every row, also where it first had to wait for
        // A's end.
        EXPECT_EQ(npc->state.GetCurrentStateID(), Symbol("ZS_B"));
        if (c.running) {
            // A is remembered as the last state whether it was interrupted or ended properly.
            EXPECT_EQ(npc->state.GetLastAIState(), Symbol("ZS_A"));
        }
    }
}

TEST_F(StatesTest, LoopResultEndsTheStateAndAMissingLoopEndsAtOnce) {
    // With one round left, the first loop call answers 0 and lowers the counter to 0, and the
    // second answers 1. That gives two A_LOOP marks and then A_END, and the four steps are enough
    // to see that nothing follows.
    Parser().FindSymbol("LOOPS_LEFT")->SetIntValue(1);
    Begin("ZS_A", false);
    Steps(npc, 4);
    EXPECT_EQ(TakeMarks(), (Marks{"A", "A_LOOP", "A_LOOP", "A_END"}));
    // An id of 0 means that no state is current.
    EXPECT_EQ(npc->state.GetCurrentStateID(), 0);

    Begin("ZS_NOLOOP", false);
    // Without a loop function the state goes straight to its end function on the idle steps, and
    // nothing repeats.
    Steps(npc, 2);
    EXPECT_EQ(TakeMarks(), (Marks{"NOLOOP", "NOLOOP_END"}));
    EXPECT_FALSE(npc->state.IsRunningState(Symbol("ZS_NOLOOP")));
}

TEST_F(StatesTest, AFunctionThatIsNoStateRunsOnceAndLeavesBothRecords) {
    Begin("ZS_B", false);
    TakeMarks();
    // A copy by value, so that the record can be compared after the helper has run.
    const oTNpcAIState before = npc->state.GetCurrentState();
    // SELF is unbound on purpose: finding the NPC bound to it afterwards proves that BeginState
    // binds it before it calls the function.
    Parser().BindInstance("SELF", nullptr);
    EXPECT_EQ(Begin("HELPER", false), 1);
    EXPECT_EQ(TakeMarks(), (Marks{"HELPER"}));
    EXPECT_EQ(Parser().FindSymbol("SELF")->GetBoundObject(), npc->GetScriptBlock());
    // ZS_B is still current in the same phase. The helper counted as started, with a result of 1,
    // but it neither replaced the running state nor queued itself as the next one.
    EXPECT_EQ(npc->state.GetCurrentState().index, before.index);
    EXPECT_EQ(npc->state.GetCurrentState().phase, before.phase);
    EXPECT_TRUE(npc->state.GetCurrentState().valid);
    EXPECT_FALSE(npc->state.GetNextState().valid);
    // A symbol that is no function starts nothing.
    EXPECT_EQ(Begin("NOT_A_FUNCTION", false), 0);
    EXPECT_TRUE(TakeMarks().empty());
}

TEST_F(StatesTest, BuiltinIds) {
    // Negative ids that name no state must give 0 and leave no next state waiting. The ids of real
    // built-in states are tried below and in the player test.
    for (int refused : {-1, -7, -100}) {
        EXPECT_EQ(npc->state.BeginState(refused, false, false), 0) << refused;
        EXPECT_FALSE(npc->state.GetNextState().valid);
    }
    EXPECT_TRUE(TakeMarks().empty());

    // ZS_FOLLOW never ends by itself, whatever its loop answers.
    EXPECT_EQ(npc->state.BeginState(oCNpc_States::NPC_AISTATE_FOLLOW, false, false), 1);
    Steps(npc, 5);
    EXPECT_EQ(TakeMarks(),
              (Marks{"FOLLOW", "FOLLOW_LOOP", "FOLLOW_LOOP", "FOLLOW_LOOP", "FOLLOW_LOOP", "FOLLOW_LOOP"}));
    EXPECT_EQ(npc->state.GetCurrentStateID(), oCNpc_States::NPC_AISTATE_FOLLOW);
    // A built-in state answers to its own id and to the symbol of its script function alike, while
    // GetCurrentStateID reports the built-in id.
    EXPECT_TRUE(npc->state.IsRunningState(oCNpc_States::NPC_AISTATE_FOLLOW));
    EXPECT_TRUE(npc->state.IsRunningState(Symbol("ZS_FOLLOW")));
}

TEST_F(StatesTest, StateTimeRunsWhileTheQueueIsBusyAndNoFunctionRuns) {
    Parser().FindSymbol("LOOPS_LEFT")->SetIntValue(100);
    Begin("ZS_A", false);
    // Drops the mark of ZS_A's start, so that the empty list below speaks only of the steps taken
    // while the queue is busy.
    TakeMarks();
    MakeBusy(npc);
    // Eight steps of 250 ms are 2000 ms, which GetTimeInState reports as 2 seconds. The clock of
    // the state runs on although its loop function is held back.
    ztimer.SetFrameTime(250.0f);
    Steps(npc, 8);
    EXPECT_TRUE(TakeMarks().empty());
    EXPECT_EQ(npc->state.GetTimeInState(), 2);

    npc->state.SetTimeInState(3);
    EXPECT_EQ(npc->state.GetTimeInState(), 3);
    npc->state.ClearAIStates();
    // With no current state there is no time to set: the 3 is dropped and 0 is read back.
    npc->state.SetTimeInState(3);
    EXPECT_EQ(npc->state.GetTimeInState(), 0);
}

TEST_F(StatesTest, ThePlayerKeepsOnlyMagicDeadAndUnconsciousStates) {
    // This makes the NPC the player, and from here on the player rules apply to its states.
    oplayer = npc;
    struct Case {
        int state;
        Marks marks;
        bool kept;
    };
    // ZS_B leaves no mark at all, so its start function is not even run for the player. The magic
    // and the dead state start and loop as they do for other NPCs.
    const Case cases[] = {
        {Symbol("ZS_B"), {}, false},
        {Symbol("ZS_MAGICFREEZE"), {"FREEZE", "FREEZE_LOOP"}, true},
        {oCNpc_States::NPC_AISTATE_DEAD, {"DEAD", "DEAD_LOOP"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        npc->state.ClearAIStates();
        npc->state.BeginState(c.state, false, false);
        Steps(npc, 1);
        EXPECT_EQ(TakeMarks(), c.marks);
        // Asked after the step, while the state is current: the answer must agree with whether the
        // current state was kept.
        EXPECT_EQ(npc->state.CanPlayerUseAIState(), c.kept);
        EXPECT_EQ(npc->state.GetCurrentState().valid != 0, c.kept);
        EXPECT_FALSE(npc->state.GetNextState().valid);
    }
}

TEST_F(StatesTest, InterruptingKeepsTheActivityOfAnNpcUsingAMobOrAnItem) {
    // Both NPCs get the same waiting message and begin the same state. They differ only in the
    // mob, so the difference in the queues can come from nothing else.
    oCNpc* user = Npc("NPC_B");
    auto* bench = new oCMobInter();
    user->AssignInteractMob(bench);
    MakeBusy(user);
    MakeBusy(npc);
    // With endCurrent false this is an interruption, which clears the queue of an NPC that is
    // free. The one at the bench keeps its single message.
    for (oCNpc* who : {user, npc}) who->state.BeginState(Symbol("ZS_B"), false, false);
    EXPECT_EQ(user->GetEventManager()->CountMessages(), 1);
    EXPECT_EQ(npc->GetEventManager()->CountMessages(), 0);
    // The link to the bench is taken back before the test lets go of the bench.
    user->AssignInteractMob(nullptr);
    bench->Release();
}

TEST_F(StatesTest, RoutineStartRefusalsSetTheFailureTextWithoutALogLine) {
    testsupport::LogCapture log;
    oCNpc_States& s = npc->state;
    // Tries an unforced start and expects 0 with exactly this text. The conditions below are set
    // up one after the other, so the texts also show which check comes first.
    auto refused = [&](const char* text) {
        EXPECT_EQ(s.StartRoutineState(false), 0);
        EXPECT_EQ(oCNpc_States::GetLastFailureText(), text);
    };
    // The NPC has no routine entry yet either, so the check of its condition comes before the
    // search for a routine.
    npc->SetHitpoints(0);
    refused("Condition not valid.");
    npc->SetHitpoints(10);

    // The routine is the NPC's routine link.
    npc->hasRoutine = true;
    refused("No current Routine.");

    // The entry lives on the stack. The NPC holds a plain pointer to it, which must be cleared
    // again before the test ends.
    oCRtnEntry entry(8, 0, 20, 0, Symbol("ZS_B"), "WP_WORK", -1);
    npc->rtnNow = &entry;
    MakeBusy(npc);
    refused("EM not empty.");
    // Empties the queue, as the waiting message would otherwise go on hiding the refusals that
    // come after it.
    npc->AbortActions();

    // ZS_A is begun without the routine flag. A state of another origin is not replaced by the
    // routine unless the start is forced.
    Begin("ZS_A", false);
    refused("No routine state currently running.");

    auto* cutscene = new zCCutscene();
    npc->GetEventManager()->AssignCutscene(cutscene);
    // ZS_A is still running here, so the cutscene check comes before the check of the running
    // state.
    refused("In Cutscene Mode.");
    // A playing cutscene holds the NPC: no state starts.
    cutscene->InitNewCutscene(nullptr);
    EXPECT_EQ(Begin("ZS_B", false), 0);
    EXPECT_EQ(oCNpc_States::GetLastFailureText(), "Cutscene mode active.");
    // The cutscene is taken off the event manager before the test gives up its own reference. The
    // forced start below then runs without it.
    npc->GetEventManager()->AssignCutscene(nullptr);
    cutscene->Release();

    // Forced, the routine state starts.
    TakeMarks();
    // A forced start still lets the running state end properly: A_END runs within the call and B
    // starts on the next step, just as BeginState does with endCurrent set.
    EXPECT_EQ(s.StartRoutineState(true), 1);
    EXPECT_EQ(TakeMarks(), (Marks{"A_END"}));
    Steps(npc, 1);
    EXPECT_EQ(TakeMarks(), (Marks{"B"}));
    EXPECT_TRUE(s.IsInRoutine());
    EXPECT_EQ(s.QueryRoutineState(), Symbol("ZS_B"));
    EXPECT_EQ(npc->GetRunningStateFunc(), Symbol("ZS_B"));
    // Starting the routine state also writes the entry's waypoint into the NPC's script data.
    EXPECT_EQ(npc->GetScriptBlock()->GetString(oCNpc::OFS_SCRIPTWP), "WP_WORK");
    npc->rtnNow = nullptr;
    npc->hasRoutine = false;
    // Without a routine the query answers -1, not the 0 that stands for no current state.
    EXPECT_EQ(s.QueryRoutineState(), -1);
    // Refusals are an everyday result and are told only through the failure text. The log must
    // show neither a fault nor a warning for the whole sequence.
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT) + log.CountType(zERR_TYPE_WARN), 0);
}

TEST_F(StatesTest, ALoopingRoutineStateStartsItsRoutineCutsceneThroughTheWorldsPlayer) {
    // A cutscene file of one block for the main role, and the session's
    // cutscene system with the world's player.
    game->SetUpCutsceneSystem();
    // The game's manager: it installs the history lookup of routine cutscenes.
    auto* manager = zDYNAMIC_CAST<oCCSManager>(game->QueryCutsceneManager());
    ASSERT_NE(manager, nullptr);
    auto* player = zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer());
    ASSERT_NE(player, nullptr);
    {
        auto* cs = new zCCutscene();
        auto* role = new zCCSRole();
        // The role name that ties the role to the NPC: the context's main role is compared with it
        // further down.
        role->SetRoleName("_MAINROLE");
        cs->AddRole(role);
        // Drops the creator's reference once the role is added. The message and the atomic block
        // below are handed on in the same way.
        role->Release();
        zCCSBlockBase* block = cs->GetChild(cs->NewChild(-1, cs->GetNumOfChildren()));
        auto* atomic = new zCCSAtomicBlock();
        zCEventMessage* line = manager->CreateDefaultOutputUnitMessage();
        atomic->SetCommand(line);
        line->Release();
        block->InsertChild(atomic, 0);
        atomic->Release();
        // The file has to lie in the cutscene directory under the very name that the routine entry
        // gives in csName, because it is loaded by that name.
        const zSTRING path = zoptions->GetDirectoryText(DIR_CUTSCENES) + "RTN.CS";
        zCArchiver* arc = zarcFactory.OpenWriteFile(path, 1, 0);
        ASSERT_NE(arc, nullptr);
        arc->WriteObject("", cs);
        arc->Close();
        arc->Release();
        cs->Release();
    }
    oCRtnEntry entry(8, 0, 20, 0, Symbol("ZS_B"), "WP_WORK", -1);
    entry.cutscene = new oCRtnCutscene();
    entry.cutscene->npc = npc;
    entry.cutscene->csName = "RTN.CS";
    npc->rtnNow = &entry;
    npc->hasRoutine = true;
    // Looks the context up by name on each call, so a cutscene that has stopped gives null.
    auto running = [&]() -> zCCSCutsceneContext* { return player->FindContextByName("RTN.CS"); };

    // Not a routine state: the entry's cutscene waits.
    Begin("ZS_B", false);
    Steps(npc, 2);
    EXPECT_EQ(running(), nullptr);
    EXPECT_EQ(entry.cutscene->context, nullptr);

    // The routine state starts it with the NPC as main role, once; a
    // movement phase the NPC is in stays open.
    npc->state.ClearAIStates();
    Begin("ZS_B", false, true);
    npc->StartMovementPhase();
    Steps(npc, 2);
    EXPECT_TRUE(npc->IsInMovementPhase());
    npc->FinishMovementPhase();
    zCCSCutsceneContext* first = running();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetMainRoleVob(), npc);
    EXPECT_EQ(entry.cutscene->context, first);
    Steps(npc, 2);
    // Two more loop steps must not start a second copy while the first one plays.
    EXPECT_EQ(player->GetPlayList().size(), 1u);
    player->StopAllCutscenes(nullptr);
    ASSERT_EQ(running(), nullptr);

    // Its history entry decides whether it starts again.
    zSTRING name("RTN.CS");
    zCCSPoolItem* history = manager->FindPoolItem(name);
    ASSERT_NE(history, nullptr);
    const int kRunning = zCCSPoolItem::zCS_FLAG_RUNNING, kStarted = zCCSPoolItem::zCS_FLAG_STARTED;
    struct Case {
        const char* why;
        int flags;
        bool routineStartedIt;
        bool starts;
    } cases[] = {
        {"never played", 0, false, true},
        {"still running", kRunning | kStarted, true, false},
        {"started by someone else", kStarted, false, false},
        {"started by this routine", kStarted, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A start in the row before can leave its own flags in the history, so they are cleared
        // before the row's flags are set.
        history->ClearFlags(kRunning | kStarted);
        history->SetFlags(c.flags);
        entry.cutscene->context = c.routineStartedIt ? first : nullptr;
        Steps(npc, 1);
        EXPECT_EQ(running() != nullptr, c.starts);
        player->StopAllCutscenes(nullptr);
    }

    // The next routine entry stops the cutscene of the one that ended; so
    // does the end of the NPC's talk and cutscene role. Both find it in the
    // world's player also when it no longer drives the NPC's queue (it was
    // interrupted, and waits to be resumed).
    const auto restart = [&](bool interrupted) {
        history->ClearFlags(kRunning | kStarted);
        entry.cutscene->context = nullptr;
        npc->rtnNow = &entry;
        npc->rtnBefore = nullptr;
        Steps(npc, 1);
        if (interrupted && running()) running()->Interrupt();
    };
    const auto stopped = [&] { return running() == nullptr; };
    // It names the same state function but has no cutscene of its own, so nothing new can start
    // and hide whether the old one was stopped.
    oCRtnEntry next(20, 0, 8, 0, Symbol("ZS_B"), "WP_HOME", -1);
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "playing");
        restart(interrupted);
        ASSERT_FALSE(stopped());
        EXPECT_TRUE(!interrupted || !npc->GetEventManager()->HasCutscene());
        // The entry that ended has to be in rtnBefore, as its cutscene is the one to stop when the
        // routine state of the next entry starts.
        npc->rtnBefore = &entry;
        npc->rtnNow = &next;
        npc->state.StartRoutineState(true);
        EXPECT_TRUE(stopped());
        player->StopAllCutscenes(nullptr);
        restart(interrupted);
        ASSERT_FALSE(stopped());
        npc->state.EndTalkAndCutscene();
        EXPECT_TRUE(stopped());
        player->StopAllCutscenes(nullptr);
    }
    // Both entries are local to this test, so the NPC must not keep pointers to them.
    npc->rtnBefore = nullptr;
    npc->rtnNow = nullptr;
    npc->hasRoutine = false;
}

TEST_F(StatesTest, DebugText) {
    Begin("ZS_B", false, true);
    npc->state.SetTimeInState(7);
    const zSTRING text = npc->state.GetStateDebugText();
    // No step has run, yet the text already names the loop function, as the start function ran
    // inside BeginState. R marks a routine state and the 7 is the time set above.
    EXPECT_EQ(text, "ZS_B_LOOP/R/(7) Ref:" + zSTRING(npc->GetRefCtr()));
}

// ---- savegames ---------------------------------------------------------------------------------

class StatesSavegameTest : public StatesTest {
protected:
    // Writes `from`'s states with the keys of the savegame form, the names
    // replaced as asked, and reads them into `into`.
    void RoundTrip(oCNpc_States& from, oCNpc_States& into, const char* curName = nullptr) {
        // A failed ASSERT in this helper leaves only the helper, and the calling test goes on with
        // whatever `into` held before.
        zCBuffer buffer;
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 1);
        ASSERT_NE(out, nullptr);
        // A given name leads to a record written by hand: only the current state, with the real
        // program index beside the replaced name, so the two can disagree on purpose.
        if (curName) {
            out->WriteBool("curState.valid", 1);
            out->WriteString("curState.name", curName);
            out->WriteInt("curState.prgIndex", from.GetCurrentState().prgIndex);
            out->WriteBool("curState.isRtnState", 0);
        } else {
            from.WriteToArchive(*out);
        }
        out->Close();
        out->Release();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        into.ReadFromArchive(*in);
        in->Close();
        in->Release();
    }
};

TEST_F(StatesSavegameTest, BothRecordsComeBackByNameAndStartAgain) {
    Parser().FindSymbol("LOOPS_LEFT")->SetIntValue(100);
    Begin("ZS_A", false, true);
    // Busy: B waits in the queued record while A's end is pending.
    MakeBusy(npc);
    // A's end is asked for but cannot run while the queue is busy, so both records are filled when
    // they are written.
    npc->state.BeginState(Symbol("ZS_B"), true, false);
    TakeMarks();
    oCNpc* copy = Npc("NPC_B");
    RoundTrip(npc->state, copy->state);
    const oTNpcAIState& cur = copy->state.GetCurrentState();
    const oTNpcAIState& next = copy->state.GetNextState();
    EXPECT_EQ(cur.name, "ZS_A");
    EXPECT_EQ(cur.index, Symbol("ZS_A"));
    EXPECT_EQ(cur.loop, Symbol("ZS_A_LOOP"));
    EXPECT_EQ(cur.end, Symbol("ZS_A_END"));
    // The phase is not carried over: -1 means that the state has yet to start. The indices of the
    // loop and end functions are found again from the name.
    EXPECT_EQ(cur.phase, -1);
    EXPECT_TRUE(cur.isRtnState);
    EXPECT_EQ(next.name, "ZS_B");
    EXPECT_EQ(next.index, Symbol("ZS_B"));
    EXPECT_TRUE(next.valid);
    Steps(copy, 1);
    // The restored current state starts from its beginning, and the waiting ZS_B does not overtake
    // it.
    EXPECT_EQ(TakeMarks(), (Marks{"A"}));
}

TEST_F(StatesSavegameTest, StoredNamesThatAreRefusedOrGone) {
    npc->state.BeginState(oCNpc_States::NPC_AISTATE_DEAD, false, false);
    TakeMarks();
    struct Case {
        const char* storedName;
        const char* readName;  // "" when the record is cleared
        bool valid;
        int faults;
    };
    // The index written here belongs to the dead state. It decides over the unknown name, the name
    // is set right to ZS_DEAD, and no fault is logged.
    const Case cases[] = {
        // A built-in state comes back by its id whatever name was stored.
        {"ZS_WHATEVER", "ZS_DEAD", true, 0},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        oCNpc* copy = Npc("NPC_B");
        RoundTrip(npc->state, copy->state, c.storedName);
        EXPECT_EQ(copy->state.GetCurrentState().name, c.readName);
        EXPECT_EQ(copy->state.GetCurrentState().valid != 0, c.valid);
        EXPECT_EQ(log.Count("U:NPC:"), c.faults);
    }

    // Script states: a vanished function keeps the record with the Fault;
    // a variable or a function that is no state is refused.
    npc->state.ClearAIStates();
    // ZS_B is a script state, so its program index stands for no built-in state and the stored
    // name has to decide.
    Begin("ZS_B", false);
    TakeMarks();
    // A missing name may keep its record as valid, but a name that exists and cannot be a state
    // clears it. Each row logs one fault.
    const Case scripted[] = {
        {"ZS_GONE", "ZS_GONE", true, 1},
        {"NOT_A_FUNCTION", "", false, 1},
        {"B_NOSTATE", "", false, 1},
    };
    for (const Case& c : scripted) {
        SCOPED_TRACE(c.storedName);
        testsupport::LogCapture log;
        oCNpc* copy = Npc("NPC_B");
        RoundTrip(npc->state, copy->state, c.storedName);
        EXPECT_EQ(copy->state.GetCurrentState().name, c.readName);
        EXPECT_EQ(copy->state.GetCurrentState().valid != 0, c.valid);
        EXPECT_EQ(log.Count("U:NPC:"), c.faults);
        if (std::string(c.storedName) == "ZS_GONE") {
            EXPECT_EQ(log.Count("U:NPC: Cannot reinitialize AI-State of NPC_B. ScriptState : ZS_GONE"), 1);
        }
        // Nothing of the refused name ever runs.
        Steps(copy, 3);
        EXPECT_TRUE(TakeMarks().empty());
    }
}

TEST_F(StatesSavegameTest, PackedStatesReadBack) {
    Begin("ZS_B", false, true);
    zCBuffer buffer;
    npc->state.PackState(buffer);
    oCNpc* copy = Npc("NPC_B");
    // Packing leaves the buffer at the end of what was written, so reading has to start again from
    // the front.
    buffer.Rewind();
    copy->state.UnpackState(buffer);
    EXPECT_EQ(copy->state.GetCurrentState().name, "ZS_B");
    EXPECT_EQ(copy->state.GetCurrentState().index, Symbol("ZS_B"));
    // The routine flag travels with the packed state, not only its name.
    EXPECT_TRUE(copy->state.IsInRoutine());
}

}  // namespace
