// The script functions of AI states, sent perceptions, news and missions,
// called from a compiled script on fixture NPCs in the world: what they
// start and answer, the neutral value of each query for a missing NPC, and
// SELF, OTHER and VICTIM left as the caller had them.
#include "game/ai/oMission.h"
#include "game/ai/tests/oAIScript_testsupport.h"
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"
#include "game/items/oItem.h"
#include "game/session/oGameClock.h"

#include "engine/script/zParser_Symbol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Compiled behind the shared NPC script, which has to supply C_NPC, SELF, OTHER and VICTIM. A, B,
// HERO and WRONG are bound in Compile, while NOBODY stays unbound as the missing NPC. ZS_REACT
// leaves a count in a different AIVAR for each role: 5 on OTHER, 6 on SELF, 7 on VICTIM. A test
// can thus read who played which part and how often. The ID of 3 of NPC_A matches the end of
// RTN_NIGHT_3.
const char* const kScript =
    "INSTANCE NOBODY(C_NPC); INSTANCE WRONG(C_NPC); INSTANCE HERO(C_NPC); INSTANCE A(C_NPC); INSTANCE B(C_NPC);\n"
    "INSTANCE NPC_A(C_NPC) { ID = 3; ATTRIBUTE[0] = 10; SENSES_RANGE = 2000; };\n"
    "INSTANCE NPC_B(C_NPC) { ID = 4; ATTRIBUTE[0] = 10; SENSES_RANGE = 2000; };\n"
    "INSTANCE PC_HERO(C_NPC) { ATTRIBUTE[0] = 10; };\n"
    "VAR INT R;\n"
    "FUNC VOID ZS_REACT() { OTHER.AIVAR[5] = OTHER.AIVAR[5] + 1; SELF.AIVAR[6] = SELF.AIVAR[6] + 1;\n"
    "  VICTIM.AIVAR[7] = VICTIM.AIVAR[7] + 1; };\n"
    "FUNC INT ZS_REACT_LOOP() { return 0; };\n"
    "FUNC VOID ZS_OTHERSTATE() {};\n"
    "FUNC VOID RTN_NIGHT_3() { SELF.AIVAR[9] = 33; };\n"
    "INSTANCE NPC_C(C_NPC) { ID = 5; ATTRIBUTE[0] = 10; SENSES_RANGE = 2000; };\n"
    "INSTANCE ITFO_APPLE(C_ITEM) { ID = 1; };\n";

// Each test calls Compile with its own script functions first; until then a, b and hero are null.
// After that Call runs one function, and the test reads R, the AIVARs or the instance bindings.
class StateFunctionTest : public bindingstest::GameTest {
protected:
    void Compile(const std::string& functions) {
        zCScriptParser& p = Parser();
        // The engine's functions are registered before the source is compiled, because the script
        // calls them by name.
        oCGame::RegisterScriptFunctions(p);
        ASSERT_EQ(p.CompileSourceText("STATE.D", std::string(aitest::kNpcScript) + kScript + functions), 0)
            << zScriptLastError();
        ASSERT_GE(p.LinkCode(), 0);
        // State processing and the managers are set up before the first NPC enters the world. The
        // instance symbols are bound last, since they need the script blocks of the finished NPCs.
        oCNpc_States::ResetProcessState();
        game->CreateAIManagers();
        a = InWorld("NPC_A");
        b = InWorld("NPC_B");
        hero = InWorld("PC_HERO");
        // This makes the hero the player for the engine, which the tests of passive perceptions
        // and of perceiving depend on.
        oplayer = hero;
        p.BindInstance("A", a->GetScriptBlock());
        p.BindInstance("B", b->GetScriptBlock());
        p.BindInstance("HERO", hero->GetScriptBlock());
        p.BindInstance("WRONG", &wrongKind);
    }
    void TearDown() override {
        // News and parser references are dropped in all NPCs while every one of them still exists,
        // and only then does the base fixture take the world apart.
        for (oCNpc* npc : npcs) npc->GetNewsMemory().ClearNews();
        for (oCNpc* npc : npcs) npc->state.ClearParserReferences();
        oCNpc_States::ResetProcessState();
        GameTest::TearDown();
    }
    // Each call makes another NPC, so asking twice for one instance gives two separate bodies. The
    // NPC is woken after it is inserted, so that it takes part at once.
    oCNpc* InWorld(const char* instance) {
        oCNpc* npc = BoundNpc(Parser().FindSymbolIndex(instance));
        world->InsertVob(npc);
        npc->PutToSleep(false);
        return npc;
    }
    int Call(const std::string& function) {
        // R starts from a value that no test expects, so a function that fails to write R cannot
        // pass on the result of the call before.
        Parser().FindSymbol("R")->SetIntValue(-12345);
        Parser().CallScriptFunctionByName(function);
        // Whatever a script function is given or answers, the data stack must be empty afterwards;
        // a leftover value would be taken up by a later call.
        EXPECT_EQ(Parser().GetDataStack().GetCount(), 0) << function;
        int r = 0;
        Parser().FindSymbol("R")->GetIntValue(r);
        return r;
    }
    int Var(oCNpc* npc, int k) { return npc->GetScriptBlock()->GetInt(oCNpc::OFS_AIVARS, static_cast<uint32_t>(k)); }
    const zCScriptBlock* Bound(const char* name) { return Parser().FindSymbol(name)->GetBoundObject(); }

    oCNpc* a = nullptr;
    oCNpc* b = nullptr;
    oCNpc* hero = nullptr;
    int otherKind = 0;
    // A block of a type other than an NPC's, bound to WRONG. The functions must treat it like a
    // missing NPC instead of reading it as one.
    zCScriptBlock wrongKind{4, &otherKind, "another kind"};
};

TEST_F(StateFunctionTest, StateQueriesAndTheirNeutralValues) {
    Compile(
        "FUNC VOID IN_REACT() { R = NPC_ISINSTATE(A, ZS_REACT); };\n"
        "FUNC VOID WAS_REACT() { R = NPC_WASINSTATE(A, ZS_REACT); };\n"
        "FUNC VOID TIME() { R = NPC_GETSTATETIME(A); };\n"
        "FUNC VOID SET_TIME() { NPC_SETSTATETIME(A, 12); };\n"
        "FUNC VOID ROUTINE() { R = NPC_ISINROUTINE(A, ZS_REACT); };\n"
        "FUNC VOID MISSING_IN() { R = NPC_ISINSTATE(NOBODY, ZS_REACT); };\n"
        "FUNC VOID WRONG_IN() { R = NPC_ISINSTATE(WRONG, ZS_REACT); };\n"
        "FUNC VOID MISSING_TIME() { R = NPC_GETSTATETIME(WRONG); };\n");
    EXPECT_EQ(Call("IN_REACT"), 0);
    // The state is begun directly, so the queries are tested apart from the script functions that
    // start states.
    a->state.BeginState(Parser().FindSymbolIndex("ZS_REACT"), false, false);
    EXPECT_EQ(Call("IN_REACT"), 1);
    Call("SET_TIME");
    EXPECT_EQ(Call("TIME"), 12);
    EXPECT_EQ(Call("WAS_REACT"), 0);
    // A second state moves ZS_REACT from current to previous: "is in" falls from 1 to 0 while "was
    // in" rises from 0 to 1.
    a->state.BeginState(Parser().FindSymbolIndex("ZS_OTHERSTATE"), false, false);
    EXPECT_EQ(Call("IN_REACT"), 0);
    EXPECT_EQ(Call("WAS_REACT"), 1);
    EXPECT_EQ(Call("ROUTINE"), 0);
    // A missing NPC and an object of the wrong kind get the same neutral answer, 0.
    EXPECT_EQ(Call("MISSING_IN"), 0);
    EXPECT_EQ(Call("WRONG_IN"), 0);
    EXPECT_EQ(Call("MISSING_TIME"), 0);
}

TEST_F(StateFunctionTest, SendSinglePercStartsTheReactionAndRestoresTheInstances) {
    Compile(
        "FUNC VOID SEND() { NPC_SENDSINGLEPERC(A, B, 5); };\n"
        "FUNC VOID SEND_DISABLED() { NPC_SENDSINGLEPERC(A, B, 6); };\n"
        "FUNC VOID SEND_MISSING() { NPC_SENDSINGLEPERC(NOBODY, B, 5); };\n");
    struct Case {
        const char* function;
        int reactions;  // of B, OTHER being A
    };
    // Only perception 5 is enabled on B, so sending 6 must start nothing, and neither may a sender
    // that does not exist.
    const Case cases[] = {{"SEND", 1}, {"SEND_DISABLED", 0}, {"SEND_MISSING", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // (A state taking over clears the NPC's perceptions.)
        b->EnablePerception(5, Parser().FindSymbolIndex("ZS_REACT"));
        // States and counters are cleared in each round, so that a case shows only its own
        // reaction and not one left from the case before.
        b->state.ClearAIStates();
        b->GetScriptBlock()->SetInt(oCNpc::OFS_AIVARS, 0, 6);
        a->GetScriptBlock()->SetInt(oCNpc::OFS_AIVARS, 0, 5);
        // The caller's bindings differ from those the reaction needs, where SELF is B and OTHER is
        // A. A binding that was not put back would therefore show in the checks below. OTHER
        // starts as null to cover that an empty binding comes back empty.
        Parser().BindInstance("SELF", hero->GetScriptBlock());
        Parser().BindInstance("OTHER", nullptr);
        Parser().BindInstance("VICTIM", a->GetScriptBlock());
        Call(c.function);
        // Two counts confirm the roles: AIVAR 6 on B as SELF and AIVAR 5 on A as OTHER.
        EXPECT_EQ(Var(b, 6), c.reactions);
        EXPECT_EQ(Var(a, 5), c.reactions);
        EXPECT_EQ(Bound("SELF"), hero->GetScriptBlock());
        EXPECT_EQ(Bound("OTHER"), nullptr);
        EXPECT_EQ(Bound("VICTIM"), a->GetScriptBlock());
    }
}

// A passive perception reaches, through the NPC core, the NPCs within the
// range the script set for it (not their senses range) that have it
// enabled, are alive and are no player: each starts the perception's
// function as its reaction, with OTHER and VICTIM from the arguments, and
// lists the sender among what it perceives. The caller's SELF, OTHER and
// VICTIM come back.
TEST_F(StateFunctionTest, SendPassivePercReachesTheNpcsInThePerceptionsRange) {
    Compile(
        "FUNC VOID RANGE() { PERC_SETRANGE(5, 600); };\n"
        "FUNC VOID PASSIVE() { NPC_SENDPASSIVEPERC(A, 5, B, HERO); };\n"
        "FUNC VOID PASSIVE_MISSING() { NPC_SENDPASSIVEPERC(NOBODY, 5, B, HERO); };\n");
    // The range belongs to the perception and is shared by all NPCs, so the old value is kept here
    // and put back at the end for the tests that follow.
    const float keptRange = oCNpc::QueryPerceptionRange(5);
    Call("RANGE");
    EXPECT_EQ(oCNpc::QueryPerceptionRange(5), 600.0f);
    // Both have a senses range of 2000. One is put 1200 away, inside that but beyond the 600 of
    // the perception; the other stands only 300 away and is ruled out by being dead.
    oCNpc* far = InWorld("NPC_C");
    oCNpc* dead = InWorld("NPC_C");
    const int react = Parser().FindSymbolIndex("ZS_REACT");
    struct Place {
        oCNpc* npc;
        zVECTOR3 at;
        bool reacts;
    };
    // Each entry that must not react fails for one reason only. The dead NPC and the player are
    // both 300 away, well within 600, and have the perception enabled like B.
    const Place places[] = {
        {b, {400, 0, 0}, true},  // in the perception's range
        {far, {1200, 0, 0}, false},  // only in its senses' range
        {dead, {0, 0, 300}, false},
        {hero, {-300, 0, 0}, false},  // the player
    };
    a->SetWorldPos(zVECTOR3(0, 0, 0));
    for (const Place& p : places) {
        p.npc->SetWorldPos(p.at);
        p.npc->EnablePerception(5, react);
        // The lists start empty, so finding A in one later can come only from the sending.
        p.npc->ClearVobList();
    }
    // Attribute 0 at zero makes this NPC dead; it is set after the perception was enabled, so
    // being enabled is not enough to react.
    dead->AssignAttribute(0, 0);
    Parser().BindInstance("SELF", hero->GetScriptBlock());
    Parser().BindInstance("OTHER", nullptr);
    Parser().BindInstance("VICTIM", a->GetScriptBlock());
    // The missing sender is tried first, while all the counters are still 0, so a wrong reaction
    // could not hide behind a right one.
    Call("PASSIVE_MISSING");
    for (const Place& p : places) EXPECT_EQ(Var(p.npc, 6), 0);
    Call("PASSIVE");
    for (const Place& p : places) {
        SCOPED_TRACE(p.at.x);
        EXPECT_EQ(Var(p.npc, 6), p.reacts ? 1 : 0);
        EXPECT_EQ(p.npc->QueryReactionFunction(), p.reacts ? react : 0);
        const std::vector<zCVob*>& perceived = p.npc->QueryVobList();
        // Counting instead of searching also shows that the sender is listed once and not twice.
        EXPECT_EQ(std::count(perceived.begin(), perceived.end(), a), p.reacts ? 1 : 0);
    }
    // The hero's count of 1 also shows that exactly one NPC reacted, since each reaction would add
    // to the same OTHER.
    EXPECT_EQ(Var(hero, 5), 1) << "OTHER is the last argument";
    EXPECT_EQ(Var(b, 7), 1) << "VICTIM is the third";
    EXPECT_EQ(Bound("SELF"), hero->GetScriptBlock());
    EXPECT_EQ(Bound("OTHER"), nullptr);
    EXPECT_EQ(Bound("VICTIM"), a->GetScriptBlock());
    oCNpc::AssignPerceptionRange(5, keptRange);
}

// "Npc_PerceiveAll" fills the NPC's perceived objects through the NPC core:
// the NPCs and the free items within its senses, not an item held in a slot;
// the player perceives nothing this way.
TEST_F(StateFunctionTest, PerceiveAllListsTheNpcsAndFreeItemsAround) {
    Compile(
        "FUNC VOID PERCEIVE() { NPC_PERCEIVEALL(A); };\n"
        "FUNC VOID PERCEIVE_HERO() { NPC_PERCEIVEALL(HERO); };\n");
    // The item is released as soon as the world holds it, so the pointer returned is only borrowed
    // and is good while the item stays in the world.
    const auto newItem = [&](const zVECTOR3& at) {
        auto* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(Parser().FindSymbolIndex("ITFO_APPLE"));
        world->InsertVob(item);
        item->SetWorldPos(at);
        item->Release();
        return item;
    };
    a->SetWorldPos(zVECTOR3(0, 0, 0));
    b->SetWorldPos(zVECTOR3(500, 0, 0));
    hero->SetWorldPos(zVECTOR3(0, 0, 800));
    oCItem* apple = newItem(zVECTOR3(-300, 0, 0));
    oCItem* held = newItem(zVECTOR3(0, 0, -300));
    // The item lies 300 away like the apple, so only the flag for being in a slot can keep it off
    // the list.
    held->AddFlags(oCItem::ITEM_INSLOT);
    // At 5000 it is beyond A's senses range of 2000.
    oCItem* far = newItem(zVECTOR3(0, 0, 5000));
    Call("PERCEIVE");
    const std::vector<zCVob*>& perceived = a->QueryVobList();
    for (const auto& [vob, listed] : {std::pair<zCVob*, int>{b, 1}, {hero, 1}, {apple, 1}, {held, 0}, {far, 0}})
        EXPECT_EQ(std::count(perceived.begin(), perceived.end(), vob), listed) << vob->GetObjectName();
    // The list is emptied first, so that finding it empty after the call says something about that
    // call.
    hero->ClearVobList();
    Call("PERCEIVE_HERO");
    EXPECT_TRUE(hero->QueryVobList().empty());
}

// The function's name is put together from the routine's name and the NPC's ID: "NIGHT" for A with
// ID 3 gives RTN_NIGHT_3. It runs at once with SELF as that NPC, which is why the 33 lands in A
// although SELF was bound to the hero, and the hero is bound again afterwards.
TEST_F(StateFunctionTest, ExchangeRoutineRunsTheRoutineFunctionOfTheId) {
    Compile(
        "FUNC VOID EXCHANGE() { NPC_EXCHANGEROUTINE(A, \"NIGHT\"); };\n"
        "FUNC VOID EXCHANGE_B() { NPC_EXCHANGEROUTINE(B, \"NIGHT\"); };\n");
    Parser().BindInstance("SELF", hero->GetScriptBlock());
    Call("EXCHANGE");
    EXPECT_EQ(Var(a, 9), 33);
    EXPECT_EQ(a->QueryRoutineFunc(), Parser().FindSymbolIndex("RTN_NIGHT_3"));
    EXPECT_EQ(Bound("SELF"), hero->GetScriptBlock());
    // B looks for RTN_NIGHT_4, which the script does not have, so nothing runs and its variable
    // stays 0.
    Call("EXCHANGE_B");  // no routine of id 4
    EXPECT_EQ(Var(b, 9), 0);
}

TEST_F(StateFunctionTest, NewsAndMissionFunctions) {
    Compile(
        "FUNC VOID ENTER() { NPC_MEMORYENTRY(A, 0, B, 5, HERO); };\n"
        "FUNC VOID ENTER_GOSSIP() { NPC_MEMORYENTRYGUILD(A, 1, B, 6, NOBODY); };\n"
        "FUNC VOID HAS() { R = NPC_HASNEWS(A, 5, NOBODY, HERO); };\n"
        "FUNC VOID HAS_OTHER_VICTIM() { R = NPC_HASNEWS(A, 5, NOBODY, A); };\n"
        "FUNC VOID GOSSIP() { R = NPC_ISNEWSGOSSIP(A, 1); };\n"
        "FUNC VOID DELETE() { R = NPC_DELETENEWS(A, 1); };\n"
        "FUNC VOID MIS_STATUS() { R = MIS_GETSTATUS(4711); };\n"
        "FUNC VOID AVAILABLE() { R = NPC_CHECKAVAILABLEMISSION(A, 0, 0); };\n");
    // "Has news" answers with the entry's number, counted from 1, and 0 for none. NOBODY in the
    // query matches the entry although B was given there, while a different victim rules it out.
    Call("ENTER");
    EXPECT_EQ(Call("HAS"), 1);
    EXPECT_EQ(Call("HAS_OTHER_VICTIM"), 0);
    // The new entry takes number 1 and pushes the first one to 2. Deleting number 1 moves the
    // first entry back, so numbers are places in the list and must not be kept across changes.
    Call("ENTER_GOSSIP");
    EXPECT_EQ(Call("HAS"), 2);
    EXPECT_EQ(Call("GOSSIP"), 1);
    EXPECT_EQ(a->GetNewsMemory().GetNews(1)->IsGuildVictim(), true);
    EXPECT_EQ(Call("DELETE"), 1);
    EXPECT_EQ(Call("HAS"), 1);
    // A mission that is not known has status -1, which keeps it apart from a real status of 0.
    EXPECT_EQ(Call("MIS_STATUS"), -1);
    EXPECT_EQ(Call("AVAILABLE"), 0);
}

}  // namespace

namespace {

// The player's mission status, its time limit, its description and its
// removed flag through the script; unknown missions change nothing.
TEST_F(StateFunctionTest, MissionStatusTimeEntriesAndRemoval) {
    // MIS_TWO_DAYS has a time limit of two days and MIS_OPEN has none. Both sit in the giver's
    // mission slots with an offer condition that is always true. START reads the status from ST,
    // so the test has to set ST before each call.
    Compile(
        "CLASS C_MISSION { VAR STRING NAME; VAR STRING DESCRIPTION; VAR INT DURATION; VAR INT IMPORTANT;\n"
        "  VAR FUNC OFFERCONDITIONS; VAR FUNC OFFER; VAR FUNC SUCCESSCONDITIONS; VAR FUNC SUCCESS;\n"
        "  VAR FUNC FAILURECONDITIONS; VAR FUNC FAILURE; VAR FUNC OBSOLETECONDITIONS; VAR FUNC OBSOLETE;\n"
        "  VAR FUNC RUNNING; };\n"
        "FUNC INT YES() { return 1; };\n"
        "INSTANCE MIS_TWO_DAYS(C_MISSION) { DESCRIPTION = \"Find it\"; DURATION = 2; OFFERCONDITIONS = YES; };\n"
        "INSTANCE MIS_OPEN(C_MISSION) { OFFERCONDITIONS = YES; };\n"
        "INSTANCE NPC_GIVER(C_NPC) { ATTRIBUTE[0] = 10; MISSION[0] = MIS_TWO_DAYS; MISSION[1] = MIS_OPEN; };\n"
        "VAR INT ST;\n"
        "FUNC VOID START() { MIS_SETSTATUS(MIS_TWO_DAYS, ST); MIS_SETSTATUS(MIS_OPEN, ST); };\n"
        "FUNC VOID ON_TIME() { R = MIS_ONTIME(MIS_TWO_DAYS) * 10 + MIS_ONTIME(MIS_OPEN); };\n"
        "FUNC VOID UNKNOWN() { R = MIS_ONTIME(4711); MIS_ADDMISSIONENTRY(NOBODY, \"x\"); MIS_REMOVEMISSION(A); };\n"
        "FUNC VOID ENTRY() { MIS_ADDMISSIONENTRY(MIS_TWO_DAYS, \"Asked Bram\"); };\n"
        "FUNC VOID REMOVE() { MIS_REMOVEMISSION(MIS_TWO_DAYS); };\n");
    game->CreateGameClock();
    oCGameClock& clock = *game->GetGameClock();
    clock.SetDay(3);
    clock.SetTime(10, 0);
    // The giver's check creates both missions.
    oCNpc* giver = InWorld("NPC_GIVER");
    oCMissionManager& missions = oCMissionManager::GetMissionManager();
    // The manager is shared by all tests, so it is emptied before and after, and the count below
    // starts from nothing.
    missions.ClearAll();
    ASSERT_NE(missions.CheckMissions(giver, hero, false), nullptr);
    // The second check finds the first slot's mission again and does not go on to the second slot,
    // so MIS_OPEN does not come into being. It serves below as the unknown mission.
    ASSERT_NE(missions.CheckMissions(giver, hero, false), nullptr);
    oCMission* limited = missions.FindMission(Parser().FindSymbolIndex("MIS_TWO_DAYS"));
    ASSERT_NE(limited, nullptr);
    ASSERT_EQ(missions.GetNumMissions(), 1);  // the first slot yields: only it exists
    // Setting a status for a mission that does not exist must not create it.
    missions.SetMissionStatus(hero, Parser().FindSymbolIndex("MIS_OPEN"), 3);
    ASSERT_EQ(missions.FindMission(Parser().FindSymbolIndex("MIS_OPEN")), nullptr);

    // Started on day 3 at 10:00 with status ST; asked later.
    struct Row {
        int status;
        int day, hour, minute;
        int expected;  // MIS_TWO_DAYS * 10 + MIS_OPEN (unknown: -1)
    };
    // The unknown MIS_OPEN adds -1 in every row, so on time is 10 - 1 = 9 and not on time is -1.
    // Started on day 3 at 10:00, a limit of two days ends on day 5 at 10:00; that minute still
    // counts and 10:01 does not. The first row asks at the very start, so its no comes from the
    // status and not from the clock.
    const Row rows[] = {
        {1, 3, 10, 0, 0 * 10 - 1},  // given but not running
        {3, 3, 10, 0, 1 * 10 - 1},  // started now
        {3, 5, 10, 0, 1 * 10 - 1},  // the last moment of its two days
        {3, 5, 10, 1, 0 * 10 - 1},  // late
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.status << " day " << row.day << " " << row.hour << ":" << row.minute);
        // The clock goes back before START, because the limit is counted from the time at which
        // the mission is set running.
        clock.SetDay(3);
        clock.SetTime(10, 0);
        Parser().FindSymbol("ST")->SetIntValue(row.status);
        Call("START");
        clock.SetDay(row.day);
        clock.SetTime(row.hour, row.minute);
        EXPECT_EQ(Call("ON_TIME"), row.expected);
        // Running out of time changes only the answer to the question; the status stays as it was
        // set, even in the late row.
        EXPECT_EQ(missions.GetMissionStatus(hero, limited->GetInstance()), row.status);
    }

    // The -1 comes from the first call. The other two are handed NPC instances, which are no
    // missions, and the checks that follow show that the real mission was left alone.
    EXPECT_EQ(Call("UNKNOWN"), -1);
    EXPECT_EQ(limited->GetDescription(), "Find it");
    EXPECT_FALSE(limited->IsRemoved());
    // The entry is added to the end of the description behind a separator, so the original text is
    // kept.
    Call("ENTRY");
    EXPECT_EQ(limited->GetDescription(), "Find it<hr>Asked Bram");
    // Removing sets a flag and does not delete the mission, so it can still be asked afterwards.
    // Only the clearing below ends it, and the pointer must not be used after that.
    Call("REMOVE");
    EXPECT_TRUE(limited->IsRemoved());
    missions.ClearAll();
}

}  // namespace
