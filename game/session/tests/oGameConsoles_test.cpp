// The value consoles: their lines and values when opened, a changed line
// reaching the game through the console's changed handler, and opening a
// console again.
#include "game/session/oGameConsoles.h"
#include "engine/ui/tests/zConsole_testaccess.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "game/ai/oAIHuman.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/session/oGame_internal.h"
#include "game/session/oSpawn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Each test opens a value console through oCGame, fetches it from oValueConsoles and types lines
// into it with Type, then reads the game's own values to see whether the changed handler passed
// them on. Most of the spawn and AI settings involved are static and would outlast a test, so
// SetUp keeps them and TearDown writes them back. The player needs his human AI from the start,
// because the species console shows and changes its movement values.
class ValueConsolesTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        player = Npc("NPC_TRADER");
        world->InsertVob(player);
        player->EnsureHumanAI();
        oplayer = player;
        // Read before a test can change them. These belong to the classes and not to the player,
        // so a new session would not bring the old values back.
        keptSpawn = oCNpcSpawner::GetSpawnInterval();
        keptInsert = oCNpcSpawner::GetInsertRange();
        keptRemove = oCNpcSpawner::GetRemoveRange();
        keptSkip = oCNpc::messageSkipTime;
        keptAI = oCNpc::GetAIInterval();
    }
    void TearDown() override {
        // The base AI on again, as a developer switches it.
        oCGame::OpenAIConsole();
        oValueConsoles::Get(oValueConsoles::CONSOLE_AI)->SetVariable("BASE=1");
        // Comes after BASE=1, which still needs the console.
        oValueConsoles::DestroyAll();
        oCNpcSpawner::SetSpawnInterval(keptSpawn);
        oCNpcSpawner::SetInsertRange(keptInsert);
        oCNpcSpawner::SetRemoveRange(keptRemove);
        oCNpc::messageSkipTime = keptSkip;
        oCNpc::messageSkipTimer = 0.0f;
        oCNpc::SetAIInterval(keptAI);
        oplayer = nullptr;
        ItemTest::TearDown();
    }
    // "KEY=value" for every line of the console.
    static std::string Lines(const zCConsole& console) {
        // Each pair is followed by a blank, the last one too, so expected texts end in a blank.
        std::string out;
        for (const zTConsoleEntry& e : console.GetEntries())
            out += std::string(e.name.ToChar()) + "=" + zCConsole::ValueText(e).ToChar() + " ";
        return out;
    }
    static zSTRING Value(const zCConsole& console, const char* key) {
        for (const zTConsoleEntry& e : console.GetEntries())
            if (e.name == key) return zCConsole::ValueText(e);
        return "<none>";
    }
    // Goes in as a typed command line, so the console's own parsing and its changed handler are
    // both part of what is tested.
    static void Type(zCConsole& console, const char* line) { console.RunCommandLine(zSTRING(line)); }

    oCNpc* player = nullptr;
    float keptSpawn = 0, keptInsert = 0, keptRemove = 0, keptSkip = 0, keptAI = 0;
};

TEST_F(ValueConsolesTest, AIConsoleShowsAndAppliesTheIntervals) {
    // The fraction shows how the console makes whole numbers: 1234.7 is listed as 1234, cut off
    // and not rounded to 1235.
    oCNpcSpawner::SetSpawnInterval(1234.7f);
    oCNpcSpawner::SetInsertRange(4500.0f);
    oCNpcSpawner::SetRemoveRange(5000.0f);
    oCNpc::SetAIInterval(0.0f);
    oCNpc::messageSkipTime = 25.0f;
    oCGame::OpenAIConsole();
    zCConsole* console = oValueConsoles::Get(oValueConsoles::CONSOLE_AI);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->GetTitle(), zSTRING("AI - Konsole"));
    EXPECT_EQ(console->GetPosX(), 0);
    EXPECT_EQ(console->GetPosY(), 2500);
    EXPECT_EQ(Lines(*console), "SPAWN=1234 INSERT=4500 REMOVE=5000 SCRIPT=0 MESSAGES=25 BASE=1 ");

    struct Case {
        const char* line;
        std::function<bool()> applied;
    };
    // A timer that is already running lets the MESSAGES case show that a new skip time also sets
    // the timer back to 0.
    oCNpc::messageSkipTimer = 17.0f;
    // BASE is a switch: a negative number and 0 turn the base AI off, 2 turns it on. The order
    // counts, because the 2 between the two off cases gives BASE = 0 something to change.
    const Case cases[] = {
        {"SPAWN = 500", [] { return oCNpcSpawner::GetSpawnInterval() == 500.0f; }},
        {"INSERT = 3000", [] { return oCNpcSpawner::GetInsertRange() == 3000.0f; }},
        {"REMOVE = 3500", [] { return oCNpcSpawner::GetRemoveRange() == 3500.0f; }},
        {"SCRIPT = 300", [] { return oCNpc::GetAIInterval() == 300.0f; }},
        {"MESSAGES = 50", [] { return oCNpc::messageSkipTime == 50.0f && oCNpc::messageSkipTimer == 0.0f; }},
        {"BASE = -3", [] { return !oValueConsoles::IsBaseAIEnabled(); }},
        {"BASE = 2", [] { return oValueConsoles::IsBaseAIEnabled(); }},
        {"BASE = 0", [] { return !oValueConsoles::IsBaseAIEnabled(); }},
    };
    for (const Case& c : cases) {
        Type(*console, c.line);
        EXPECT_TRUE(c.applied()) << c.line;
    }
}

TEST_F(ValueConsolesTest, SpeciesConsoleChangesReachThePlayer) {
    player->turnRate = 0.2f;
    player->bloodDistance = 700;
    player->bloodAmount = 5;
    player->bloodFlow = 1;
    player->bloodTexture = "BLOOD.TGA";
    player->AssignSwimDiveTimes(12000.0f, 4000.0f);
    // The same object the console writes to, so the cases below can read the results from it
    // directly.
    oCAIHuman* move = player->QueryAniCtrl();
    move->SetMaxSlideSlope(0.5f);
    move->SetLedgeAngle(1, 1.0f);
    move->SetAlignMode(2);
    // The heights the climb check reads for the low and the middle climb.
    move->SetAuxHeight(3, 70.0f);
    move->SetAuxHeight(4, 120.0f);
    // Opened after the values are set, because the console takes them over while it is being
    // built.
    ASSERT_TRUE(oCGame::OpenSpeciesConsole());
    zCConsole* console = oValueConsoles::Get(oValueConsoles::CONSOLE_SPECIES);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->GetPosY(), 1500);
    EXPECT_EQ(console->GetWidth(), 6000);
    EXPECT_EQ(console->GetHeight(), 6000);
    std::string keys;
    for (const zTConsoleEntry& e : console->GetEntries()) keys += std::string(e.name.ToChar()) + " ";
    // The order of the lines is checked along with their names.
    EXPECT_EQ(keys,
              "SLIDE1 SLIDE2 MID LOW KNEE CHEST JUMPUP TURN BL_DIST BL_FLOW BL_AMOUNT BL_TEX SWIM_TIME DIVE_TIME "
              "DISABLE_AUTOROLL SURFACE_ALIGN STEP HEADING HORIZ GROUND RANGE ");
    // The console shows other units than the game keeps: a turn rate of 0.2 appears as 200, and
    // 12000 of swim time as 12.
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "TURN").ToChar()), 200.0f);
    // Angles are kept in radians and shown in degrees, so 0.5 appears as about 28.65. Typed values
    // go the other way: SLIDE2 = 90 must arrive as 1.5707963, compared with a small tolerance
    // because the conversion rounds.
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "SLIDE2").ToChar()), 0.5f * 57.295776f);
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "SWIM_TIME").ToChar()), 12.0f);
    EXPECT_EQ(Value(*console, "BL_DIST"), zSTRING("700"));
    EXPECT_EQ(Value(*console, "SURFACE_ALIGN"), zSTRING("2"));
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "LOW").ToChar()), 70.0f);
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "MID").ToChar()), 120.0f);

    struct Case {
        const char* line;
        std::function<bool()> applied;
    };
    // Zero does not mean the same on each line. TURN = 0 gives the rate 0.15, BL_DIST = 0 gives
    // 1000 and BL_AMOUNT = 0 gives 10, while BL_FLOW = 0 is a real value and stays 0. Too large a
    // number is brought into range: SURFACE_ALIGN = 7 becomes 3 and BL_FLOW = 7 becomes 1.
    const Case cases[] = {
        {"TURN = 0", [&] { return player->turnRate == 0.15f; }},
        {"TURN = 500", [&] { return player->turnRate == 0.5f; }},
        {"BL_TEX = ", [&] { return player->bloodTexture == "ZBLOODSPLAT2.TGA"; }},
        {"BL_TEX = RED.TGA", [&] { return player->bloodTexture == "RED.TGA"; }},
        {"BL_DIST = 0", [&] { return player->bloodDistance == 1000; }},
        {"BL_DIST = 300", [&] { return player->bloodDistance == 300; }},
        {"BL_AMOUNT = 0", [&] { return player->bloodAmount == 10; }},
        {"BL_FLOW = 7", [&] { return player->bloodFlow == 1; }},
        {"BL_FLOW = 0", [&] { return player->bloodFlow == 0; }},
        {"SWIM_TIME = 30",
         [&] {
             // Swim and dive time are set together on the NPC, so changing one must keep the
             // other: dive stays at the 4000 given above. The counter is expected at the full dive
             // time.
             float swim = 0, dive = 0, counter = 0;
             player->QuerySwimDiveTimes(swim, dive, counter);
             return swim == 30000.0f && dive == 4000.0f && counter == 4000.0f;
         }},
        {"DIVE_TIME = 2",
         [&] {
             float swim = 0, dive = 0, counter = 0;
             player->QuerySwimDiveTimes(swim, dive, counter);
             // The 30000 comes from the SWIM_TIME case before this one, so the two have to stay in
             // this order. The counter follows the new dive time down to 2000.
             return swim == 30000.0f && dive == 2000.0f && counter == 2000.0f;
         }},
        {"SURFACE_ALIGN = 7", [&] { return move->GetAlignMode() == 3; }},
        {"DISABLE_AUTOROLL = 1", [&] { return !move->GetTiltEnabled(); }},
        {"DISABLE_AUTOROLL = 0", [&] { return move->GetTiltEnabled(); }},
        {"SLIDE2 = 90", [&] { return std::abs(move->GetMaxSlideSlope() - 1.5707963f) < 1e-5f; }},
        {"HEADING = 45", [&] { return std::abs(move->GetLedgeAngle(1) - 0.7853982f) < 1e-5f; }},
        {"STEP = 33", [&] { return move->GetMaxStepHeight() == 33.0f; }},
        {"KNEE = 40", [&] { return move->GetWadeDepth() == 40.0f; }},
        {"LOW = 60", [&] { return move->GetAuxHeight(3) == 60.0f; }},
        {"MID = 110", [&] { return move->GetAuxHeight(4) == 110.0f; }},
    };
    for (const Case& c : cases) {
        Type(*console, c.line);
        EXPECT_TRUE(c.applied()) << c.line;
    }
}

TEST_F(ValueConsolesTest, OpeningAgainLeavesOneConsoleWithFreshValues) {
    player->bloodDistance = 700;
    ASSERT_TRUE(oCGame::OpenSpeciesConsole());
    player->bloodDistance = 900;
    ASSERT_TRUE(oCGame::OpenSpeciesConsole());
    int species = 0;
    // Counted in the list of existing consoles, because Get returns a single one and would not
    // show that an old console had been left behind.
    for (const zCConsole* c : zCConsoleTestAccess::GetConsoleList())
        if (c->GetTitle() == zSTRING("Spezies abhängige Konstanten")) ++species;
    EXPECT_EQ(species, 1);
    EXPECT_EQ(Value(*oValueConsoles::Get(oValueConsoles::CONSOLE_SPECIES), "BL_DIST"), zSTRING("900"));

    // Without a player there is no species console to build.
    oplayer = nullptr;
    // The result is false although a species console from the calls above may still be there: what
    // counts is the player at the time of the call.
    EXPECT_FALSE(oCGame::OpenSpeciesConsole());
}

TEST_F(ValueConsolesTest, ShownSpeciesConsoleFollowsTheLiveMovementValues) {
    oCAIHuman* move = player->QueryAniCtrl();
    move->SetMaxStepHeight(50.0f);
    move->SetLedgeAngle(3, 0.5f);
    player->turnRate = 0.2f;
    // The console has to be shown here, which needs a screen view; the test sets up its own and
    // releases it at the end.
    zCView::InitScreenView(800, 600, 32, nullptr);
    ASSERT_TRUE(oCGame::OpenSpeciesConsole());
    zCConsole* console = oValueConsoles::Get(oValueConsoles::CONSOLE_SPECIES);
    EXPECT_TRUE(console->IsShown());
    // The movement base changes while the console is shown: the frame's
    // debug overlay shows the new values of its own lines; the copied ones
    // keep what they showed when the console was built.
    move->SetMaxStepHeight(75.0f);
    move->SetLedgeAngle(3, 1.0f);
    player->turnRate = 0.4f;
    game->DrawDebugOverlay();
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "STEP").ToChar()), 75.0f);
    // GROUND shows ledge angle 3 in degrees, so 1 radian becomes 57.295776.
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "GROUND").ToChar()), 57.295776f);
    // TURN is one of the copied lines: the rate is now 0.4, which would read 400, but the line
    // keeps the 200 it was built with.
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "TURN").ToChar()), 200.0f);
    // A hidden console is left alone.
    console->Toggle();
    move->SetMaxStepHeight(20.0f);
    game->DrawDebugOverlay();
    // The step height is 20 by now, so the 75 shows that the overlay did not refresh the hidden
    // console.
    EXPECT_FLOAT_EQ(std::stof(Value(*console, "STEP").ToChar()), 75.0f);
    // The consoles go before the screen view they were shown on.
    oValueConsoles::DestroyAll();
    zCView::ReleaseScreenView();
}

TEST_F(ValueConsolesTest, CombatConsoleAndTheConsoleCommands) {
    zSTRING answer;
    EXPECT_TRUE(oCGame::RunConsoleCommand("EDIT COMBAT", answer));
    zCConsole* combat = oValueConsoles::Get(oValueConsoles::CONSOLE_COMBAT);
    ASSERT_NE(combat, nullptr);
    EXPECT_EQ(combat->GetTitle(), zSTRING("Kampfsystem"));
    EXPECT_EQ(combat->GetPosY(), 4000);
    // These are the starting angles. They sit in one shared object, so the check holds only while
    // other tests leave them as they found them.
    EXPECT_EQ(Lines(*combat), "UPANGLE=45 SIANGLE=30 HEADING=40 ");
    Type(*combat, "SIANGLE = 12");
    EXPECT_EQ(oValueConsoles::CombatAngles().sideAngle, 12);
    // Puts the starting angles back; TearDown does not keep or restore them.
    oValueConsoles::CombatAngles() = {};

    EXPECT_TRUE(oCGame::RunConsoleCommand("EDIT AI", answer));
    EXPECT_NE(oValueConsoles::Get(oValueConsoles::CONSOLE_AI), nullptr);
    EXPECT_TRUE(oCGame::RunConsoleCommand("EDIT SPECIES", answer));
    EXPECT_NE(oValueConsoles::Get(oValueConsoles::CONSOLE_SPECIES), nullptr);
    oplayer = nullptr;
    // Cleared so that the text checked below can only come from this call.
    answer.Clear();
    // The command counts as handled even without a player. The failure is told in the answer, not
    // in the result.
    EXPECT_TRUE(oCGame::RunConsoleCommand("EDIT SPECIES", answer));
    EXPECT_EQ(answer, zSTRING("No player."));
}

}  // namespace
