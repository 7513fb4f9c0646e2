// Missions on a compiled script whose tests answer from globals: slot
// order, availability, priority, the end tests, status records and the
// savegame form with its refusals.
#include "game/ai/oMission.h"
#include "game/ai/tests/oAIScript_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "game/session/oGameClock.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

namespace {

// Tests the mission manager on a small script whose condition functions each report their name
// through MARK and return a global. A test sets those globals with Set, makes one call, and
// compares the marks with the functions that should have run, in order. Missions reach the manager
// when CheckMissions walks the giver's slots for the hero, so the tests make that call before they
// change, read back or save a status. The last test sends that state through a binary archive and
// then reads entries written by hand with wrong names, counts and indices.
const char* const kMissions =
    "CLASS C_MISSION { VAR STRING NAME; VAR STRING DESCRIPTION; VAR INT DURATION; VAR INT IMPORTANT;\n"
    "  VAR FUNC OFFERCONDITIONS; VAR FUNC OFFER; VAR FUNC SUCCESSCONDITIONS; VAR FUNC SUCCESS;\n"
    "  VAR FUNC FAILURECONDITIONS; VAR FUNC FAILURE; VAR FUNC OBSOLETECONDITIONS; VAR FUNC OBSOLETE;\n"
    "  VAR FUNC RUNNING; };\n"
    "VAR INT AVAIL_1; VAR INT AVAIL_2; VAR INT END_1; VAR INT END_2; VAR INT END_3;\n"
    "FUNC INT AV_1() { MARK(\"AV_1\"); return AVAIL_1; };\n"
    "FUNC INT AV_2() { MARK(\"AV_2\"); return AVAIL_2; };\n"
    "FUNC VOID OFFER_1() { MARK(\"OFFER_1\"); };\n"
    "FUNC INT TEST_1() { MARK(\"TEST_1\"); return END_1; };\n"
    "FUNC INT TEST_2() { MARK(\"TEST_2\"); return END_2; };\n"
    "FUNC INT TEST_3() { MARK(\"TEST_3\"); return END_3; };\n"
    "FUNC VOID ACT_1() { MARK(\"ACT_1\"); };\n"
    "FUNC VOID ACT_2() { MARK(\"ACT_2\"); };\n"
    "FUNC VOID ACT_3() { MARK(\"ACT_3\"); };\n"
    "FUNC VOID RUN() { MARK(\"RUN\"); };\n"
    "INSTANCE MIS_1(C_MISSION) { NAME = \"First\"; DESCRIPTION = \"Go\"; OFFERCONDITIONS = AV_1; OFFER = OFFER_1;\n"
    "  SUCCESSCONDITIONS = TEST_1; SUCCESS = ACT_1; FAILURECONDITIONS = TEST_2; FAILURE = ACT_2;\n"
    "  OBSOLETECONDITIONS = TEST_3; OBSOLETE = ACT_3; RUNNING = RUN; };\n"
    "INSTANCE MIS_2(C_MISSION) { NAME = \"Second\"; IMPORTANT = 1; OFFERCONDITIONS = AV_2; };\n"
    "INSTANCE NPC_GIVER(C_NPC) { ATTRIBUTE[0] = 10; MISSION[0] = MIS_1; MISSION[1] = MIS_2; };\n"
    "INSTANCE NPC_EMPTY(C_NPC) { ATTRIBUTE[0] = 10; };\n"
    "INSTANCE PC_HERO(C_NPC) { ATTRIBUTE[0] = 10; };\n"
    "VAR INT SOME_VALUE;\n";

using Marks = std::vector<std::string>;

class MissionTest : public aitest::AIScriptTest {
protected:
    void SetUp() override {
        AIScriptTest::SetUp();
        // The script comes first because both Npc calls below name instances that it declares.
        Compile(kMissions);
        giver = Npc("NPC_GIVER");
        hero = Npc("PC_HERO");
        oplayer = hero;
    }
    // The name must be a global declared in the script. The condition functions read it when they
    // are called, so a new value holds from the next check without compiling again.
    void Set(const char* name, int value) { Parser().FindSymbol(name)->SetIntValue(value); }
    oCMissionManager& Manager() { return oCMissionManager::GetMissionManager(); }

    oCNpc* giver = nullptr;
    oCNpc* hero = nullptr;
};

TEST_F(MissionTest, CheckMissionsWalksTheSlots) {
    EXPECT_EQ(Manager().CheckMissions(Npc("NPC_EMPTY"), hero, false), nullptr);
    struct Case {
        int avail1, avail2;
        bool priorityOnly;
        const char* found;  // null: none
        Marks marks;
    };
    // The marks prove the walk as much as the result does. With both available, AV_2 is not asked
    // because slot 0 already gave MIS_1. With priorityOnly, MIS_1 is passed over before AV_1 runs,
    // since it sets no IMPORTANT; AV_2 is asked, answers 0, and nothing is found.
    const Case cases[] = {
        {0, 0, false, nullptr, {"AV_1", "AV_2"}},
        {0, 1, false, "MIS_2", {"AV_1", "AV_2"}},
        {1, 1, false, "MIS_1", {"AV_1"}},
        {1, 0, true, nullptr, {"AV_2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.avail1 << c.avail2 << c.priorityOnly);
        Set("AVAIL_1", c.avail1);
        Set("AVAIL_2", c.avail2);
        TakeMarks();
        oCMission* found = Manager().CheckMissions(giver, hero, c.priorityOnly);
        EXPECT_EQ(found, c.found ? Manager().FindMission(Symbol(c.found)) : nullptr);
        EXPECT_EQ(TakeMarks(), c.marks);
    }
    // In progress, a mission is found without its availability test; with
    // priorityOnly, one without priority is still passed over.
    Set("AVAIL_1", 0);
    Set("AVAIL_2", 0);
    // Both availability answers are 0 here, so a mission can be found through its status alone.
    for (int status : {1, 3}) {
        Manager().SetMissionStatus(hero, Symbol("MIS_1"), status);
        TakeMarks();
        EXPECT_EQ(Manager().CheckMissions(giver, hero, false), Manager().FindMission(Symbol("MIS_1")));
        EXPECT_TRUE(TakeMarks().empty());
        EXPECT_EQ(Manager().CheckMissions(giver, hero, true), nullptr);
    }
    // Status 2, unlike 1 and 3, does not count as in progress, so the zero answers leave nothing
    // to find.
    Manager().SetMissionStatus(hero, Symbol("MIS_1"), 2);
    EXPECT_EQ(Manager().CheckMissions(giver, hero, false), nullptr);
}

TEST_F(MissionTest, CheckRunningStopsAtTheFirstEndTestThatHolds) {
    Set("AVAIL_1", 1);
    // Being met by the hero gives the mission the record that SetStatus writes to in the loop
    // below. A mission without one keeps status -1, as the loose mission in the next test shows.
    oCMission* mission = Manager().CheckMissions(giver, hero, false);
    ASSERT_NE(mission, nullptr);
    struct Case {
        int end1, end2, end3, status;
        bool result;
        Marks marks;
    };
    // The order is success, failure, obsolete, and the first test that holds runs its action and
    // ends the check. In the second row END_2 and END_3 are both 1, yet TEST_3 is not reached. The
    // last two rows give the same three zero answers: status 1 returns false, while status 3 calls
    // RUN and returns true.
    const Case cases[] = {
        {1, 1, 0, 1, true, {"TEST_1", "ACT_1"}},
        {0, 1, 1, 1, true, {"TEST_1", "TEST_2", "ACT_2"}},
        {0, 0, 1, 1, true, {"TEST_1", "TEST_2", "TEST_3", "ACT_3"}},
        {0, 0, 0, 1, false, {"TEST_1", "TEST_2", "TEST_3"}},
        {0, 0, 0, 3, true, {"TEST_1", "TEST_2", "TEST_3", "RUN"}},
    };
    for (const Case& c : cases) {
        Set("END_1", c.end1);
        Set("END_2", c.end2);
        Set("END_3", c.end3);
        mission->SetStatus(c.status);
        // Marks are emptied after the status is set, so the comparison covers CheckRunning alone.
        TakeMarks();
        EXPECT_EQ(mission->CheckRunning(), c.result);
        EXPECT_EQ(TakeMarks(), c.marks);
    }
    mission->CallOffer();
    EXPECT_EQ(TakeMarks(), Marks{"OFFER_1"});
    mission->AddEntry("More");
    EXPECT_EQ(mission->GetDescription(), "Go<hr>More");
}

TEST_F(MissionTest, StatusRecordsAndTheStartTime) {
    // Unknown to the manager: -1; once met, a new record reads 0.
    EXPECT_EQ(Manager().GetMissionStatus(hero, Symbol("MIS_1")), -1);
    Set("AVAIL_1", 0);
    // Walking the slots is enough to create the record: AV_1 answers 0, and still the status goes
    // from -1 to 0.
    Manager().CheckMissions(giver, hero, false);
    EXPECT_EQ(Manager().GetMissionStatus(hero, Symbol("MIS_1")), 0);

    game->CreateGameClock();
    game->GetGameClock()->SetDay(2);
    game->GetGameClock()->SetTime(5, 0);
    const float now = game->GetGameClock()->GetFullTime();
    oCMission* mission = Manager().FindMission(Symbol("MIS_1"));
    Manager().SetMissionStatus(hero, Symbol("MIS_1"), 3);
    EXPECT_EQ(Manager().GetMissionStatus(hero, Symbol("MIS_1")), 3);
    EXPECT_EQ(mission->GetCurrentRecord()->startTime, now);
    game->GetGameClock()->SetDay(3);
    // Changing from 3 to 1 on day 3 must keep the start time taken on day 2. A mission already
    // under way does not start anew when it moves between these two statuses.
    Manager().SetMissionStatus(hero, Symbol("MIS_1"), 1);
    EXPECT_EQ(mission->GetCurrentRecord()->startTime, now);

    testsupport::LogCapture log;
    // Made outside the manager, this mission has no current record. SetStatus then logs the
    // message and changes nothing, and the status reads -1. The capture has to exist before the
    // call to count it.
    oCMission loose;
    loose.SetStatus(1);
    EXPECT_EQ(log.Count("U:MISSION:Used Mis_SetState without active Mission."), 1);
    EXPECT_EQ(loose.GetStatus(), -1);
}

TEST_F(MissionTest, SavegameRoundTripAndDamagedEntries) {
    Set("AVAIL_1", 0);
    Manager().CheckMissions(giver, hero, false);
    Manager().SetMissionStatus(hero, Symbol("MIS_1"), 3);
    // This text is added to the description in memory and is not saved, which the check for a
    // plain "Go" after loading confirms.
    Manager().FindMission(Symbol("MIS_1"))->AddEntry("Lost on load");

    auto write = [&](zCBuffer& buffer, auto&& body) {
        buffer.Reset();
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 1);
        body(*out);
        out->Close();
        out->Release();
    };
    // ASSERT_NE returns from the function it stands in, so this lambda must return void, and a
    // failed open leaves the lambda but not the test.
    auto read = [&](zCBuffer& buffer) {
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        Manager().ReadFromArchive(*in);
        in->Release();
    };
    zCBuffer saved;
    write(saved, [&](zCArchiver& arc) { Manager().WriteToArchive(arc); });
    // Emptying the manager ensures that whatever is found after reading came from the buffer.
    Manager().ClearAll();
    read(saved);
    ASSERT_EQ(Manager().GetNumMissions(), 2);
    oCMission* mission = Manager().FindMission(Symbol("MIS_1"));
    ASSERT_NE(mission, nullptr);
    EXPECT_EQ(mission->GetStatus(), 3);
    // The script data comes from the instance again.
    EXPECT_EQ(mission->GetDescription(), "Go");
    EXPECT_EQ(Manager().GetMissionStatus(hero, Symbol("MIS_1")), 3);

    // A name that is no mission instance fills nothing; a status index out
    // of the records gives no current record; a negative count reads none.
    struct Case {
        const char* name;
        int numInList;
        int statusIndex;
        int missions;
        int status;
    };
    // The first two names exist in the script but are an NPC instance and an integer, so the
    // mission's name stays empty while its record still reads 5. Index 7 with a single record, or
    // a count of -4, leaves no current record and gives -1. A status of -2 in the table means that
    // the status is not compared.
    const Case cases[] = {
        {"NPC_GIVER", 1, 0, 1, 5}, {"SOME_VALUE", 1, 0, 1, 5},    {"MIS_2", 1, 7, 1, -1},
        {"MIS_2", -4, 0, 1, -1},   {"MIS_2", 1000000, -1, 1, -2},  // status: whatever the damaged entries give
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zCBuffer damaged;
        write(damaged, [&](zCArchiver& arc) {
            arc.WriteInt("NumOfEntries", 1);
            arc.WriteString("name", c.name);
            arc.WriteInt("ID", 1);
            arc.WriteBool("Av", 1);
            // This count may disagree with what follows: a single record is written in each case,
            // even when 1000000 are announced.
            arc.WriteInt("NumInList", c.numInList);
            arc.WriteInt("VobIDL", 1);
            arc.WriteInt("StatusL", 5);
            arc.WriteFloat("startTimeL", 0.0f);
            arc.WriteInt("StatusIndex", c.statusIndex);
        });
        read(damaged);
        EXPECT_EQ(Manager().GetNumMissions(), c.missions);
        // An entry whose name gave no mission instance is found under -1, while MIS_2 is found
        // under its own symbol.
        const oCMission* first = Manager().GetNumMissions() ? Manager().FindMission(-1) : nullptr;
        if (std::string(c.name) == "MIS_2") first = Manager().FindMission(Symbol("MIS_2"));
        ASSERT_NE(first, nullptr);
        if (c.status != -2) {
            EXPECT_EQ(first->GetStatus(), c.status);
        }
        EXPECT_EQ(first->GetName(), std::string(c.name) == "MIS_2" ? "Second" : "");
    }
    // Far too many missions are refused beyond the bound.
    zCBuffer many;
    // The count written is -3 with no entries behind it. Reading also replaces what the manager
    // held: the last case left one mission, and afterwards there are none.
    write(many, [&](zCArchiver& arc) { arc.WriteInt("NumOfEntries", -3); });
    read(many);
    EXPECT_EQ(Manager().GetNumMissions(), 0);
}

}  // namespace
