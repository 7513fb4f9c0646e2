// The NPC event-message executor: the rows of its table, message skipping,
// the human AI it insists on, and its inline handlers.
#include "game/npc/oNpcEventExec.h"
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zCCSCutscene.h"
#include "engine/world/zEventManager.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNpcEventExec_testaccess.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Compiled by SetUp for each test, so both counters start again with a new game. NPC_GUARD is the
// instance the tests make their NPCs from. B_SETCUTSCENEPERCEPTIONS and ON_CALL leave no trace but
// their counter, which ScriptInt reads back.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC);\n"
    "INSTANCE OTHER(C_NPC);\n"
    "INSTANCE NPC_GUARD(C_NPC) { ID = 3; };\n"
    "VAR INT PERCEPTIONS;\n"
    "VAR INT CALLED;\n"
    "FUNC VOID B_SETCUTSCENEPERCEPTIONS() { PERCEPTIONS = PERCEPTIONS + 1; };\n"
    "FUNC VOID ON_CALL() { CALLED = CALLED + 1; };\n";

// What the installed test handlers answer and how often they ran.
int g_answer = 0;
int g_calls = 0;
// Runs inside the installed handler. It is emptied in SetUp and TearDown because a test's lambda
// captures that test's locals by reference, and a later call would reach dead variables.
std::function<void(oCNpc&, zCEventMessage&)> g_action;

// One function serves every installed row, so a test steers it through the globals. The answer is
// read after g_action has run, so an action may still change it.
int Recording(oCNpc& npc, zCEventMessage& message) {
    ++g_calls;
    if (g_action) g_action(npc, message);
    return g_answer;
}

class ExecutorTest : public ::testing::Test {
protected:
    // The order matters: the factory exists before the game and world made with its help, and the
    // script is compiled and linked before CreateVobFromInstance looks up NPC_GUARD. The skip
    // interval and timer are static members of oCNpc, so they are zeroed here to keep one test's
    // values out of the next.
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        ASSERT_EQ(game->GetGameParser().CompileSourceText("TEST.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        game->CreateGameClock();
        world = game->AsGameWorld();
        npc = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_GUARD"));
        world->InsertVob(npc);
        oCNpc::messageSkipTime = 0.0f;
        oCNpc::messageSkipTimer = 0.0f;
        g_answer = 0;
        g_calls = 0;
        g_action = nullptr;
    }
    // The fixture gives up its own NPC reference and deletes the game. It does not release world,
    // which it only borrowed through AsGameWorld. The frame time and the skip values outlive a
    // test and go back to zero.
    void TearDown() override {
        for (const auto& [row, handler] : installed)
            oCNpcEventTableTestAccess::SetHandler(row.first, row.second, handler);
        g_action = nullptr;
        oCNpc::messageSkipTime = 0.0f;
        oCNpc::messageSkipTimer = 0.0f;
        ztimer.SetFrameTime(0.0f);
        npc->Release();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zReleaseObjectFactory();
    }
    // A subtype out of its class's range has no row: SetHandler then changes nothing and answers
    // null. Cases such as attack 12 can therefore be installed like the others.
    void Install(oTMsgClass c, int subType) {
        installed.push_back({{c, subType}, oCNpcEventTableTestAccess::SetHandler(c, subType, &Recording)});
    }
    // Hands the message to the executor; whether it came back marked deleted.
    bool Run(zCEventMessage* message) {
        // Calls the executor directly, past the event manager's queue. The mark is read after the
        // call, so the caller must hold a reference to the message throughout and release it
        // afterwards.
        npc->HandleEventMessage(message, nullptr);
        return message->IsMarkedDeleted();
    }
    // An unknown symbol gives -1, which a counter that starts at 0 and only rises cannot reach.
    int ScriptInt(const char* name) {
        int value = -1;
        if (zCScriptSymbol* sym = game->GetGameParser().FindSymbol(name)) sym->GetIntValue(value);
        return value;
    }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    oCNpc* npc = nullptr;
    std::vector<std::pair<std::pair<oTMsgClass, int>, oTNpcMsgHandler>> installed;
};

// Returns the base pointer so that the address of each instantiation fits Case::make. The caller
// owns the one reference.
template <class M>
zCEventMessage* Make(int subType) {
    auto* message = new M();
    message->SetSubType(static_cast<uint16_t>(subType));
    return message;
}

// A row combines with the handler's answer in four ways. Normally 0 means still running and 1
// means finished and marked deleted. Some rows mark the message even on 0 (beam), some do not mark
// it even on 1 (start state), and some mark it without calling the handler (attack 11).
TEST_F(ExecutorTest, RowsDecideWhatTheHandlersAnswerMeans) {
    struct Case {
        const char* what;
        zCEventMessage* (*make)(int);
        oTMsgClass messageClass;
        int subType;
        int answer;
        bool handlerRuns;
        bool deleted;
    };
    const Case cases[] = {
        {"damage running", &Make<oCMsgDamage>, oMSGCLASS_DAMAGE, 0, 0, true, false},
        {"damage finished", &Make<oCMsgDamage>, oMSGCLASS_DAMAGE, 1, 1, true, true},
        {"goto running", &Make<oCMsgMovement>, oMSGCLASS_MOVEMENT, 1, 0, true, false},
        {"beam always done", &Make<oCMsgMovement>, oMSGCLASS_MOVEMENT, 16, 0, true, true},
        {"stop aim always done", &Make<oCMsgAttack>, oMSGCLASS_ATTACK, 8, 0, true, true},
        {"attack 11 unexecuted", &Make<oCMsgAttack>, oMSGCLASS_ATTACK, 11, 0, false, true},
        {"attack 12 out of range", &Make<oCMsgAttack>, oMSGCLASS_ATTACK, 12, 0, false, true},
        {"output running", &Make<oCMsgConversation>, oMSGCLASS_CONVERSATION, 4, 0, true, false},
        {"conversation 24", &Make<oCMsgConversation>, oMSGCLASS_CONVERSATION, 24, 1, false, true},
        {"equip best weapon", &Make<oCMsgWeapon>, oMSGCLASS_WEAPON, 9, 0, true, true},
        {"draw finished", &Make<oCMsgWeapon>, oMSGCLASS_WEAPON, 0, 1, true, true},
        {"weapon 14", &Make<oCMsgWeapon>, oMSGCLASS_WEAPON, 14, 1, false, true},
        {"take mob always done", &Make<oCMsgManipulate>, oMSGCLASS_MANIPULATE, 16, 0, true, true},
        {"use mob running", &Make<oCMsgManipulate>, oMSGCLASS_MANIPULATE, 4, 0, true, false},
        {"use item running", &Make<oCMsgUseItem>, oMSGCLASS_USEITEM, 0, 0, true, false},
        {"use item 1", &Make<oCMsgUseItem>, oMSGCLASS_USEITEM, 1, 0, false, true},
        {"start state never marked", &Make<oCMsgState>, oMSGCLASS_STATE, 0, 1, true, false},
        {"state 5", &Make<oCMsgState>, oMSGCLASS_STATE, 5, 0, false, true},
        {"magic open never marked", &Make<oCMsgMagic>, oMSGCLASS_MAGIC, 0, 1, true, false},
        {"cast spell running", &Make<oCMsgMagic>, oMSGCLASS_MAGIC, 8, 0, true, false},
        {"cast spell finished", &Make<oCMsgMagic>, oMSGCLASS_MAGIC, 8, 1, true, true},
    };
    // The call counter is shared, so it is reset for each case. The executor marks a message but
    // does not take the caller's reference, which is why each round releases its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(c.messageClass, c.subType);
        g_answer = c.answer;
        g_calls = 0;
        zCEventMessage* message = c.make(c.subType);
        EXPECT_EQ(oCNpcEventTable::ClassOf(message), c.messageClass);
        EXPECT_EQ(Run(message), c.deleted);
        EXPECT_EQ(g_calls, c.handlerRuns ? 1 : 0);
        message->Release();
    }
    // Messages of other classes are neither run nor marked.
    auto* core = new zCEventCore(zCEventCore::zEVENT_TRIGGER, nullptr);
    EXPECT_EQ(oCNpcEventTable::ClassOf(core), oMSGCLASS_NONE);
    npc->HandleEventMessage(core, nullptr);
    core->Release();
    // A row without handler ends its message but names the gap.
    const oTNpcMsgHandler jump =
        oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MOVEMENT, oCMsgMovement::EV_JUMP, nullptr);
    // The row's handler was taken out just above, so the executor finds a row that should run but
    // has nothing to call. The message must still end, or it would stay unfinished with nobody to
    // finish it. The game's handler goes back at the end because the table is shared.
    zCEventMessage* unhandled = Make<oCMsgMovement>(oCMsgMovement::EV_JUMP);
    {
        testsupport::LogCapture log;
        EXPECT_TRUE(Run(unhandled));
        EXPECT_EQ(log.Count("no handler for event message EV_JUMP"), 1) << testing::PrintToString(log.Lines());
    }
    unhandled->Release();
    oCNpcEventTableTestAccess::SetHandler(oMSGCLASS_MOVEMENT, oCMsgMovement::EV_JUMP, jump);
}

// Every row of every class that runs its message has its handler.
TEST_F(ExecutorTest, EveryExecutedRowHasItsHandler) {
    // Relies on the class enumerators running from 0 to oMSGCLASS_COUNT without gaps. Rows that
    // delete unexecuted may have a null handler, since the executor does not call it.
    for (int c = 0; c < oMSGCLASS_COUNT; ++c) {
        const auto messageClass = static_cast<oTMsgClass>(c);
        for (int t = 0; t < oCNpcEventTable::NumSubTypes(messageClass); ++t) {
            const oCNpcEventTable::Row row = oCNpcEventTable::GetRow(messageClass, t);
            if (row.outcome == oMSG_DELETE_UNEXECUTED) continue;
            EXPECT_NE(row.handler, nullptr) << "class " << c << " subtype " << t;
        }
    }
}

// AI_SetNpcsToState: the living NPCs around start the state, the sender
// and the dead and those out of range do not.
TEST_F(ExecutorTest, SetNpcsToStateReachesTheLivingAround) {
    npc->SetHitpoints(10);
    npc->SetWorldPos(zVECTOR3(0, 0, 0));
    struct Other {
        float x;
        int hitpoints;
    };
    std::vector<oCNpc*> others;
    // With the radius of 1000 set below, x = 100 and x = -300 are in range and alive. The one at
    // 200 has no hitpoints and the one at 5000 is too far away, so two calls remain. The sender
    // stands at distance 0 and is alive, so counting it would give three.
    for (const Other& o : {Other{100, 10}, Other{-300, 5}, Other{200, 0}, Other{5000, 10}}) {
        auto* other = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_GUARD"));
        world->InsertVob(other);
        other->SetWorldPos(zVECTOR3(o.x, 0, 0));
        other->SetHitpoints(o.hitpoints);
        others.push_back(other);
    }
    const int before = ScriptInt("CALLED");
    auto* message = new oCMsgState(oCMsgState::EV_SETNPCSTOSTATE, game->GetGameParser().FindSymbolIndex("ON_CALL"));
    message->radius = 1000;
    EXPECT_TRUE(Run(message));
    message->Release();
    EXPECT_EQ(ScriptInt("CALLED") - before, 2);
    for (oCNpc* other : others) {
        world->DetachVob(other);
        other->Release();
    }
}

// A message runs when the interval is 0 or the timer has passed it: 500 against 500 is still
// dropped, 501 runs. A negative interval drops the message even at a timer of 10000. Dropped
// messages are marked deleted as well, so only the call counter tells the two outcomes apart.
TEST_F(ExecutorTest, SkipIntervalDropsMessagesUnexecuted) {
    Install(oMSGCLASS_MOVEMENT, 1);
    g_answer = 1;
    struct Case {
        float interval, timer;
        bool runs;
    };
    for (const Case& c :
         {Case{0, 0, true}, Case{500, 0, false}, Case{500, 500, false}, Case{500, 501, true}, Case{-1, 10000, false}}) {
        SCOPED_TRACE(std::to_string(c.interval) + " " + std::to_string(c.timer));
        oCNpc::messageSkipTime = c.interval;
        oCNpc::messageSkipTimer = c.timer;
        g_calls = 0;
        zCEventMessage* message = Make<oCMsgMovement>(1);
        EXPECT_TRUE(Run(message));
        EXPECT_EQ(g_calls, c.runs ? 1 : 0);
        message->Release();
    }
    // The timer wraps at the interval before it gains the frame time.
    oCNpc::messageSkipTime = 500;
    // The excess over the interval is kept: 600 - 500 + 40 = 140. A timer reset to zero would give
    // 40.
    oCNpc::messageSkipTimer = 600;
    ztimer.SetFrameTime(40.0f);
    oCNpc::AdvanceMessageSkipTimer();
    EXPECT_FLOAT_EQ(oCNpc::messageSkipTimer, 140.0f);
}

TEST_F(ExecutorTest, AHandlerThatFlushesTheQueueKeepsItsMessage) {
    Install(oMSGCLASS_STATE, oCMsgState::EV_STARTSTATE);
    zCEventManager* manager = npc->GetEventManager();
    const zCClassDef* classDef = oCMsgState::GetStaticClassDef();
    // Taken before the message is made, so that the same count at the end proves the message was
    // destroyed and not merely taken out of the queue.
    const int living = classDef->GetNumLivingObjects();
    auto* message = new oCMsgState(oCMsgState::EV_STARTSTATE, 0, 0, "");
    // The manager takes over the creating reference and the test keeps none. The flush inside the
    // handler therefore drops the queue's hold, and the message survives only if the executor
    // holds it during the call.
    manager->ReceiveMessage(message, nullptr);
    ASSERT_TRUE(manager->ContainsMessage(message));
    int seenInUse = -1;
    // Writes to the message after the flush and reads the value back. If the handler did not run,
    // seenInUse stays at -1 and the check fails.
    g_action = [&](oCNpc& self, zCEventMessage& m) {
        self.GetEventManager()->FlushMessages();
        // Still alive after the flush.
        static_cast<oCMsgState&>(m).SetInUse(1);
        seenInUse = static_cast<oCMsgState&>(m).IsInUse();
    };
    npc->HandleEventMessage(message, nullptr);
    EXPECT_EQ(seenInUse, 1);
    EXPECT_FALSE(manager->ContainsMessage(message));
    EXPECT_EQ(classDef->GetNumLivingObjects(), living);
}

// Starting and resuming clear the focus unless the message is an output unit, and the script's
// perception function runs for a local cutscene but not a global one. Stop and interrupt touch
// neither.
TEST_F(ExecutorTest, CutsceneRowsFollowTheMessageFlags) {
    auto* focus = new zCVob();
    struct Case {
        int subType;
        int outputUnit, global;
        int perceptions;
        bool focusCleared;
    };
    for (const Case& c :
         {Case{zCEvMsgCutscene::EV_CS_STARTPLAY, 0, 0, 1, true}, Case{zCEvMsgCutscene::EV_CS_RESUME, 0, 1, 0, true},
          Case{zCEvMsgCutscene::EV_CS_STARTPLAY, 1, 0, 0, false}, Case{zCEvMsgCutscene::EV_CS_STOP, 0, 0, 0, false},
          Case{zCEvMsgCutscene::EV_CS_INTERRUPT, 1, 0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.subType) + " " + std::to_string(c.outputUnit) + std::to_string(c.global));
        // Set anew in each round, since an earlier case may have cleared it.
        npc->AssignFocusVob(focus);
        const int before = ScriptInt("PERCEPTIONS");
        auto* message = new zCEvMsgCutscene(static_cast<zCEvMsgCutscene::zTCutsceneSubType>(c.subType));
        message->isOutputUnit = c.outputUnit;
        message->isGlobal = c.global;
        EXPECT_TRUE(Run(message));
        EXPECT_EQ(ScriptInt("PERCEPTIONS") - before, c.perceptions);
        EXPECT_EQ(npc->QueryFocusVob() == nullptr, c.focusCleared);
        message->Release();
    }
    npc->AssignFocusVob(nullptr);
    focus->Release();
    // A start for an NPC out of the world brings it back where its state
    // machine left it (it has no routine).
    world->DisableVob(npc);
    ASSERT_EQ(npc->GetHomeWorld(), nullptr);
    npc->RestoreAIStatePos(zVECTOR3(700, 0, -300));
    auto* start = new zCEvMsgCutscene(zCEvMsgCutscene::EV_CS_STARTPLAY);
    Run(start);
    EXPECT_EQ(npc->GetHomeWorld(), world);
    EXPECT_NEAR(npc->GetWorldPos().x, 700.0f, 1.0f);
    EXPECT_NEAR(npc->GetWorldPos().z, -300.0f, 1.0f);
    start->Release();
}

// A cutscene role clears the perceptions and its end gives none back (the
// next state enables its own); an output unit leaves them alone.
TEST_F(ExecutorTest, ACutsceneRoleClearsThePerceptionsForGood) {
    // The two function numbers differ, so a perception that kept the wrong function would fail
    // too. They are only stored and compared here.
    constexpr int kTalk = 19, kDamage = 8, kTalkFunction = 41, kDamageFunction = 42;
    struct Case {
        const char* what;
        int outputUnit, global, stop;
        bool kept;
    } cases[] = {
        {"local cutscene", 0, 0, zCEvMsgCutscene::EV_CS_STOP, false},
        {"global cutscene", 0, 1, zCEvMsgCutscene::EV_CS_STOP, false},
        {"interrupted", 0, 1, zCEvMsgCutscene::EV_CS_INTERRUPT, false},
        {"output unit", 1, 0, zCEvMsgCutscene::EV_CS_STOP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        npc->ClearPerceptions();
        npc->EnablePerception(kTalk, kTalkFunction);
        npc->EnablePerception(kDamage, kDamageFunction);
        // The closing message carries the same flags as the start, so an output unit is ended as
        // an output unit.
        const auto send = [&](int subType) {
            auto* message = new zCEvMsgCutscene(static_cast<zCEvMsgCutscene::zTCutsceneSubType>(subType));
            message->isOutputUnit = c.outputUnit;
            message->isGlobal = c.global;
            Run(message);
            message->Release();
        };
        send(zCEvMsgCutscene::EV_CS_STARTPLAY);
        // The same expectation holds after the start and after the end: what the start cleared
        // stays cleared, and what an output unit left alone is still there.
        EXPECT_EQ(npc->QueryPerceptionFunction(kTalk) == kTalkFunction, c.kept);
        send(c.stop);
        EXPECT_EQ(npc->QueryPerceptionFunction(kTalk) == kTalkFunction, c.kept);
        EXPECT_EQ(npc->QueryPerceptionFunction(kDamage) == kDamageFunction, c.kept);
    }
}

TEST_F(ExecutorTest, InlineHandlers) {
    // EV_DEFEND waits for the fight animation's answer.
    auto* defend = new oCMsgAttack();
    // The same message is run twice, as a queue would deliver it again while it is unfinished. The
    // first run raises defendRequest, the test sets defendDone in place of the animation, and the
    // second run finishes and lowers both flags.
    defend->SetSubType(oCMsgAttack::EV_DEFEND);
    EXPECT_FALSE(Run(defend));
    EXPECT_TRUE(npc->defendRequest);
    npc->defendDone = true;
    EXPECT_TRUE(Run(defend));
    EXPECT_FALSE(npc->defendRequest);
    EXPECT_FALSE(npc->defendDone);
    defend->Release();

    // EV_WAIT counts down the frame time; paused it stays.
    auto* wait = new oCMsgState(oCMsgState::EV_WAIT, 0.0f);
    ztimer.SetFrameTime(0.0f);
    EXPECT_FALSE(Run(wait));
    ztimer.SetFrameTime(40.0f);
    EXPECT_TRUE(Run(wait));
    wait->Release();

    // EV_SETTIME keeps the day.
    game->GetGameClock()->SetDay(5);
    auto* setTime = new oCMsgState();
    setTime->SetSubType(oCMsgState::EV_SETTIME);
    setTime->hour = 21;
    setTime->minute = 15;
    EXPECT_TRUE(Run(setTime));
    EXPECT_EQ(game->GetGameClock()->GetTimeString(), "21:15");
    EXPECT_EQ(game->GetGameClock()->DayNumber(), 5);
    setTime->Release();

    // EV_CALLSCRIPT by function index, else by name.
    auto* call = new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, game->GetGameParser().FindSymbolIndex("ON_CALL"));
    EXPECT_TRUE(Run(call));
    call->Release();
    // Index and targetState are both -1, so no function index is left and the name has to be used.
    // With the call by index above, CALLED reaches 2.
    auto* byName = new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, zSTRING("ON_CALL"), -1);
    byName->targetState = -1;
    EXPECT_TRUE(Run(byName));
    byName->Release();
    EXPECT_EQ(ScriptInt("CALLED"), 2);

    // EV_CUTSCENE names a cutscene file.
    auto* cutscene = new oCMsgConversation(oCMsgConversation::EV_CUTSCENE, zSTRING("INTRO"));
    EXPECT_TRUE(Run(cutscene));
    EXPECT_EQ(cutscene->name, "INTRO.CS");
    cutscene->Release();
    struct Name {
        const char* in;
        const char* out;
    };
    // The ending is added when the name has no dot after its first character: ".X" becomes
    // ".X.CS", while "A.B" keeps its own ending. An empty name stays empty.
    for (const Name& n : {Name{"INTRO.CS", "INTRO.CS"}, Name{".X", ".X.CS"}, Name{"A.B", "A.B"}, Name{"", ""}})
        EXPECT_EQ(oCNpcEventTable::CutsceneFileName(n.in), n.out) << n.in;
}

// An NPC for which no human AI can be made.
class NoAINpc : public oCNpc {
public:
    oCAIHuman* EnsureHumanAI() override { return nullptr; }
};

struct AssertionSeen : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throwing leaves the executor at the failed assertion, so nothing after it runs without an AI.
// The expression's text travels in the exception.
void ThrowAssertion(const char* expression, const char*, unsigned, const zSTRING&) { throw AssertionSeen(expression); }

TEST_F(ExecutorTest, WithoutHumanAITheAssertionFails) {
    auto* bare = new NoAINpc();
    auto* message = Make<oCMsgMovement>(1);
    // The hook is shared by the whole process. It is put back after the try block, on the path
    // with and without the exception.
    const auto saved = zassertHooks().reportAssertion;
    zassertHooks().reportAssertion = &ThrowAssertion;
    std::string expression;
    try {
        bare->HandleEventMessage(message, nullptr);
    } catch (const AssertionSeen& seen) {
        expression = seen.what();
    }
    zassertHooks().reportAssertion = saved;
    // The text is compared literally, so rewording the executor's assertion means changing it here
    // too.
    EXPECT_EQ(expression, "anictrl && anictrl->GetRefCtr() > 0");
    EXPECT_FALSE(message->IsMarkedDeleted());
    // An ordinary NPC gets its AI made.
    EXPECT_EQ(npc->GetAI(), nullptr);
    Run(message);
    EXPECT_NE(npc->GetAI(), nullptr);
    message->Release();
    bare->Release();
}

}  // namespace
