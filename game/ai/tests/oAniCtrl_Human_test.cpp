// The human animation controller on small fixture models with chosen gaps:
// the id tables, walk modes, turning, starting and stopping, the head look,
// the guild values, the NPC's angle and placement operations and the
// savegame entries.
#include "game/ai/oAIHuman.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/ai/tests/oHumanAI_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The guild-value class: 28 int rows, the two blood-name rows, the turn rate.
std::string GilClass(bool wrongOrder = false) {
    // Each name here becomes an int array of 62 entries, one per guild number, declared in exactly
    // this order. The controller checks the layout of the class, so moving or dropping a row makes
    // the instance count as another layout and every test value fall back to its default.
    static const char* const rows[] = {
        "WATER_DEPTH_KNEE",   "WATER_DEPTH_CHEST", "JUMPUP_HEIGHT",       "SWIM_TIME",         "DIVE_TIME",
        "STEP_HEIGHT",        "JUMPLOW_HEIGHT",    "JUMPMID_HEIGHT",      "SLIDE_ANGLE",       "SLIDE_ANGLE2",
        "DISABLE_AUTOROLL",   "SURFACE_ALIGN",     "CLIMB_HEADING_ANGLE", "CLIMB_HORIZ_ANGLE", "CLIMB_GROUND_ANGLE",
        "FIGHT_RANGE_BASE",   "FIGHT_RANGE_FIST",  "FIGHT_RANGE_G",       "FIGHT_RANGE_1HS",   "FIGHT_RANGE_1HA",
        "FIGHT_RANGE_2HS",    "FIGHT_RANGE_2HA",   "FALLDOWN_HEIGHT",     "FALLDOWN_DAMAGE",   "BLOOD_DISABLED",
        "BLOOD_MAX_DISTANCE", "BLOOD_AMOUNT",      "BLOOD_FLOW"};
    std::string text = "CLASS GIL_VALUES_CLASS {\n";
    // The wrong order keeps the same fields and sizes and only moves BLOOD_EMITTER from behind the
    // int rows to the front. A refusal therefore shows that the order of the fields is checked,
    // not just that they are there.
    if (wrongOrder) text += "  VAR STRING BLOOD_EMITTER[62];\n";
    for (const char* row : rows) text += std::string("  VAR INT ") + row + "[62];\n";
    if (!wrongOrder) text += "  VAR STRING BLOOD_EMITTER[62];\n";
    text += "  VAR STRING BLOOD_TEXTURE[62];\n  VAR INT TURN_SPEED[62];\n};\n";
    return text;
}

using aitest::Identity;

// Adds two things to the shared fixture: the reset of the static turn switch and the copying of
// the demo models. Tests that build their own small models need only the first.
class AniCtrlTest : public aitest::AniCtrlFixture {
protected:
    void TearDown() override {
        // The switch is a static member, so a test that turned it off, or stopped halfway through
        // its rows, would leave turning disabled for the tests that run after it in the same
        // process.
        oCAniCtrl_Human::turnsEnabled = true;
        AniCtrlFixture::TearDown();
    }

    // The generated demo models, loaded as the game loads them.
    void CopyDemoModels() {
        // Climbs four folders from the test data folder to reach the data tree. The ".." parts are
        // removed by text alone, which also gives a readable path in the failure message below.
        const std::filesystem::path anims =
            (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "ANIMS")
                .lexically_normal();
        for (const char* name : {"HUMANS.MDS", "HUMANS.ASC", "HUMANS_MOVES.ASC", "HUMANS_SWIM.MDS", "HUMANS_SPRINT.MDS",
                                 "MEATBUG.MDS", "MEATBUG.ASC", "MEATBUG_MOVES.ASC"}) {
            // A fatal assertion in a helper leaves only the helper, not the test. That is why the
            // callers wrap this call in ASSERT_NO_FATAL_FAILURE; without the wrapper a test would
            // go on with half of the models.
            ASSERT_TRUE(std::filesystem::exists(anims / name)) << anims / name;
            std::filesystem::copy_file(anims / name, root / "Data" / "Anims" / name);
        }
    }
};

// ---- ani ids -----------------------------------------------------------------------------------

TEST_F(AniCtrlTest, BindingResolvesThePerModeTables) {
    Compile("");
    // The gaps in this list matter as much as the names. S_1HRUN is left out so that a missing
    // animation shows as -1, and S_1HAIM is put in as a wrong candidate that the dagger aim must
    // not pick.
    zCModelPrototype* base = MakeModel("GAPS", {"S_RUN", "S_RUNL", "S_WALK", "S_1HWALK", "T_1HWALK_2_DAGAIM",
                                                "S_DAGAIM", "S_1HAIM", "T_1HATTACKL", "S_FIST", "T_LOOK", "T_JUMPB"});
    oCNpc* npc = Npc("GAPS");
    oCAIHuman* ai = npc->QueryAniCtrl();
    using A = oCAniCtrl_Human;
    EXPECT_EQ(ai->RunAni(0, A::kStand), Id(npc, "S_RUN"));
    EXPECT_EQ(ai->RunAni(0, A::kLoopL), Id(npc, "S_RUNL"));
    EXPECT_EQ(ai->RunAni(2, A::kStand), -1);  // no S_1HRUN
    EXPECT_EQ(ai->RunAni(3, A::kStand), -1);
    // Modes 2 and 3 both build their walking names from "1H", so S_1HWALK serves the two of them
    // here and in the next check.
    EXPECT_EQ(ai->WalkAni(2, A::kStand), Id(npc, "S_1HWALK"));
    EXPECT_EQ(ai->WalkAni(3, A::kStand), Id(npc, "S_1HWALK"));  // one set for modes 2 and 3
    EXPECT_EQ(ai->ModeAni(0, A::kJumpB), Id(npc, "T_JUMPB"));
    EXPECT_EQ(ai->WeaponStand(0), -1);  // "S_" alone
    EXPECT_EQ(ai->WeaponStand(1), Id(npc, "S_FIST"));
    EXPECT_EQ(ai->FightAni(2, A::kAim), Id(npc, "S_DAGAIM"));  // the dagger name, not S_1HAIM
    EXPECT_EQ(ai->FightAni(2, A::kAimFromWalk), Id(npc, "T_1HWALK_2_DAGAIM"));
    EXPECT_EQ(ai->FightAni(3, A::kAim), Id(npc, "S_1HSAIM"));
    EXPECT_EQ(ai->FightAni(0, A::kAim), -1);
    EXPECT_EQ(ai->Fixed(A::T_LOOK), Id(npc, "T_LOOK"));

    // The aim slots wait for the fight-mode selection; the attack slots
    // keep the last selection, and mode 7 leaves them in place.
    EXPECT_EQ(ai->CurFight(A::kAim), -1);
    // Selecting the fight mode copies that mode's entries into the current slots that CurFight
    // reads. Until then the per-mode table behind FightAni is filled while the current aim slot is
    // still empty.
    ai->SelectWeaponAnis(3);
    EXPECT_EQ(ai->CurFight(A::kAim), Id(npc, "S_1HSAIM"));
    EXPECT_EQ(ai->CurFight(A::kAttackL), Id(npc, "T_1HATTACKL"));
    // Reading the ids again rebuilds the tables but does not repeat the selection: the aim slot
    // goes back to -1, while the attack slot still holds T_1HATTACKL. Code that needs the aim slot
    // has to call SelectWeaponAnis after each read.
    ai->ReadAniIDs();
    EXPECT_EQ(ai->CurFight(A::kAim), -1);
    EXPECT_EQ(ai->CurFight(A::kAttackL), Id(npc, "T_1HATTACKL"));
    ai->SelectWeaponAnis(7);
    EXPECT_EQ(ai->CurFight(A::kAttackL), Id(npc, "T_1HATTACKL"));

    // An overlay that redefines an animation keeps its id.
    const int run = ai->RunAni(0, A::kStand);
    // The overlay needs a node of its own before an animation can be made for it. Its S_RUN gets 4
    // frames, the mark by which the last check of this block tells it from the base model's S_RUN.
    auto* overlay = new zCModelPrototype();
    overlay->AddNode("BIP01", nullptr, Identity());
    overlay->AddAni(modeltest::MakeAni(*overlay, "S_RUN", 4, modeltest::LinearWalk(0.0f)));
    overlay->SetModelProtoName("GAPS_OVER");
    ASSERT_TRUE(overlay->InitAsOverlay(base));
    // The fixture's list keeps the overlay from here on; the test itself does not release it.
    protos.push_back(overlay);
    ASSERT_TRUE(ModelOf(npc)->AddOverlay(overlay));
    ai->ReadAniIDs();
    EXPECT_EQ(ai->RunAni(0, A::kStand), run);
    // The id is unchanged, yet the lookup now yields the overlay's 4-frame animation. Cached ids
    // stay usable across overlays because the id is resolved to an animation only when it is
    // looked up.
    EXPECT_EQ(ModelOf(npc)->LookupAni(run)->GetNumFrames(), 4);

    // Without a model the ids stay.
    const int fist = ai->WeaponStand(1);
    // SetVisual also takes a file name as a string, so the cast states that the overload for a
    // visual is meant and that it gets a null pointer.
    npc->SetVisual(static_cast<zCVisual*>(nullptr));
    ai->ReadAniIDs();
    EXPECT_EQ(ai->RunAni(0, A::kStand), run);
    EXPECT_EQ(ai->WeaponStand(1), fist);
}

// ---- walk modes --------------------------------------------------------------------------------

TEST_F(AniCtrlTest, WalkModesSelectTheirStandsAndBodyStates) {
    Compile("");
    MakeModel("WALKER",
              {"S_RUN", "S_WALK", "S_SNEAK", "S_1HRUN", "S_1HWALK", "T_WALKWTURNL", "T_STAND_2_IAIM", "S_WALKWL"});
    oCNpc* npc = Npc("WALKER");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // One row names the walk and fight mode to select and the stand and body state to expect. A
    // bodyState of -1 means that the selection must leave the body state alone.
    struct Row {
        int walkMode, fightMode;
        const char* stand;
        int bodyState;
    };
    const Row rows[] = {
        {0, 0, "S_RUN", 3},   {1, 0, "S_WALK", 1},   {2, 0, "S_SNEAK", 2},
        {0, 3, "S_1HRUN", 3}, {1, 2, "S_1HWALK", 1}, {3, 0, "S_WALK", -1},
    };
    for (const Row& row : rows) {
        // 30 is a marker that no row expects as a result. Setting it before each selection keeps
        // the state of the previous row from passing as this row's result, and it makes "not
        // changed" visible for water walking.
        npc->EnterBodyState(30);
        // The fight mode has to be set before the walk mode, because the stand is chosen from
        // both: walk mode 0 gives S_RUN with fight mode 0 but S_1HRUN with fight mode 3.
        npc->AssignFightMode(row.fightMode);
        ai->SelectWalkMode(row.walkMode);
        EXPECT_EQ(ai->GetStandAni(), Id(npc, row.stand)) << row.walkMode << "/" << row.fightMode;
        EXPECT_EQ(npc->QueryBodyState(), row.bodyState < 0 ? 30 : row.bodyState) << row.walkMode;
        EXPECT_EQ(ai->GetWalkMode(), row.walkMode);
    }
    // Water walking takes its loops and turns by name; landWalkMode stays.
    EXPECT_EQ(ai->Cur(oCAniCtrl_Human::kLoopL), Id(npc, "S_WALKWL"));
    EXPECT_EQ(ai->Cur(oCAniCtrl_Human::kTurnL), Id(npc, "T_WALKWTURNL"));
    // The checks after the loop build on the last row, water walking without a weapon. The row
    // before it selected walk mode 1, and mode 3 does not count as a land mode, so 1 is still
    // remembered.
    EXPECT_EQ(ai->GetLandWalkMode(), 1);
    // Swimming disables item aiming until the ids are read again.
    EXPECT_NE(ai->Fixed(oCAniCtrl_Human::T_STAND_2_IAIM), -1);
    // Walk mode 4 is swimming. It sets body state 5 and overwrites the T_STAND_2_IAIM slot with
    // -1, so leaving the water needs a new ReadAniIDs before an item can be aimed.
    ai->SelectWalkMode(4);
    EXPECT_EQ(npc->QueryBodyState(), 5);
    EXPECT_EQ(ai->Fixed(oCAniCtrl_Human::T_STAND_2_IAIM), -1);
    ai->ReadAniIDs();
    EXPECT_NE(ai->Fixed(oCAniCtrl_Human::T_STAND_2_IAIM), -1);
}

// The "!" in front of a name creates the animation in a disabled state. With fight mode 3 the run
// stand would be S_1HRUN, which exists but cannot be used, so placing the figure moves on to walk
// mode and S_1HWALK.
TEST_F(AniCtrlTest, ADisabledRunStandPlacesIntoWalk) {
    Compile("");
    MakeModel("NORUN", {"S_RUN", "!S_1HRUN", "S_1HWALK"});
    oCNpc* npc = Npc("NORUN");
    oCAIHuman* ai = npc->QueryAniCtrl();
    npc->AssignFightMode(3);
    ai->PlaceInStandAni(true);
    EXPECT_EQ(ai->GetWalkMode(), oCAniCtrl_Human::ANI_WALKMODE_WALK);
    EXPECT_TRUE(Playing(npc, "S_1HWALK"));
    // Back without a weapon, the run stand exists again.
    npc->AssignFightMode(0);
    // The same call leads back from walk to run once fight mode 0 makes S_RUN the stand. The
    // fallback to walking therefore lasts only as long as the run stand cannot be used.
    ai->PlaceInStandAni(true);
    EXPECT_EQ(ai->GetWalkMode(), oCAniCtrl_Human::ANI_WALKMODE_RUN);
}

// The name of the transition follows from what is playing: from the stand S_RUN it is
// T_RUN_2_WALK, from the loop S_RUNL it is T_RUNL_2_WALKL. A change is refused when that animation
// is missing or disabled, so the mode never switches without a movement to cover it.
TEST_F(AniCtrlTest, WalkModeChangesFindTheirTransitions) {
    Compile("");
    MakeModel("CHANGES", {"S_RUN", "S_RUNL", "S_WALK", "S_WALKL", "S_SNEAK", "S_SNEAKL", "T_RUN_2_WALK",
                          "T_RUNL_2_WALKL", "T_SNEAK_2_RUN", "T_WALK_2_SNEAK", "!T_WALK_2_RUN"});
    oCNpc* npc = Npc("CHANGES");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // One row gives the starting mode, the animation on the base layer, the wanted mode and
    // whether the sneak talent is known. A null transition stands for a refused change.
    struct Row {
        int from;
        const char* playing;  // alone on the base layer
        int to;
        bool talent;
        const char* transition;  // null: refused
    };
    const Row rows[] = {
        {0, "S_RUN", 1, false, "T_RUN_2_WALK"},    {0, "S_RUNL", 1, false, "T_RUNL_2_WALKL"},
        {2, "S_SNEAK", 0, false, "T_SNEAK_2_RUN"}, {2, "S_SNEAKL", 0, false, nullptr},  // no T_SNEAKL_2_RUNL
        {1, "S_WALK", 2, true, "T_WALK_2_SNEAK"},  {1, "S_WALK", 2, false, nullptr},  // no sneak without the talent
        {1, "S_WALK", 0, false, nullptr},  // disabled transition
        {0, "T_RUN_2_WALK", 1, false, nullptr},  // neither standing nor walking
        {0, "S_RUN", 0, false, nullptr},  // the same mode
    };
    for (const Row& row : rows) {
        // Talent 8 is the one that allows sneaking. It is written in each row, as 1 or 0, so that
        // the row which grants it does not also grant it to the next one.
        npc->AssignTalentSkill(8, row.talent ? 1 : 0);
        // Selecting a mode sets it directly, without a transition, and may be done from any state.
        // It comes before PlayAt so that the named animation is the one left on the base layer
        // when the change is prepared.
        ai->SelectWalkMode(row.from);
        PlayAt(npc, row.playing, 0.0f);
        const bool ok = ai->PrepareWalkModeChange(row.to);
        EXPECT_EQ(ok, row.transition != nullptr) << row.from << " " << row.playing << " " << row.to;
        if (row.transition) {
            // The prepared id is compared only after a success, since the test expects nothing of
            // it when the change was refused.
            EXPECT_EQ(ai->GetWalkTransitionAni(), Id(npc, row.transition));
        }
    }
    // Performing sneak to run plays the transition and ends in the run stand.
    ai->SelectWalkMode(2);
    PlayAt(npc, "S_SNEAK", 0.0f);
    ASSERT_TRUE(ai->PrepareWalkModeChange(0));
    // Starting uses the transition found by the preparation just before, so the two calls belong
    // together in this order. The argument is the animation that follows the transition. The walk
    // mode is already 0 while the transition still plays.
    ai->StartWalkModeChange(Id(npc, "S_RUN"));
    EXPECT_TRUE(Playing(npc, "T_SNEAK_2_RUN"));
    EXPECT_EQ(ai->GetWalkMode(), 0);
    // The link to S_RUN is held by the running instance, not by the shared animation, so the same
    // transition can lead to a different follower at another time.
    EXPECT_EQ(ModelOf(npc)->FindActiveAniInst(Id(npc, "T_SNEAK_2_RUN"))->nextAni,
              ModelOf(npc)->LookupAni(Id(npc, "S_RUN")));
}

TEST_F(AniCtrlTest, StopOtherModeStandsKeepsTheSharedOneHandedStands) {
    Compile("");
    MakeModel("STANDS", {"S_RUN", "S_1HRUN", "S_FISTRUN", "T_LOOK"});
    // Both one-handed modes are tried, each with a new NPC, because they share the stand S_1HRUN.
    // Judged by the mode number alone, mode 3 would take the stand of mode 2 for a foreign one and
    // stop it.
    for (int own : {2, 3}) {
        oCNpc* npc = Npc("STANDS");
        oCAIHuman* ai = npc->QueryAniCtrl();
        npc->AssignFightMode(own);
        ai->SelectWalkMode(0);
        PlayAt(npc, "S_1HRUN", 0.0f);
        ai->StopOtherModeStands();
        EXPECT_TRUE(Playing(npc, "S_1HRUN")) << own;
        // A stand of another mode is blended out; with nothing left on the
        // base layer the own stand is placed again.
        PlayAt(npc, "S_FISTRUN", 0.0f);
        // Three steps are needed here: the first call starts blending out the fist stand, a second
        // of animation time lets the blend end, and the second call finds the base layer empty and
        // places S_1HRUN. Without the time step the foreign stand would still be active at the
        // second call.
        ai->StopOtherModeStands();
        ModelOf(npc)->StepAnimations(1000.0f);
        ai->StopOtherModeStands();
        EXPECT_TRUE(Playing(npc, "S_1HRUN")) << own;
    }
}

// ---- turning -----------------------------------------------------------------------------------

TEST_F(AniCtrlTest, TurnScalesWithFrameTimeAndWhatPlays) {
    Compile("");
    MakeModel("TURNER",
              {"S_RUN", "T_RUNTURNL", "@T_RUNTURNR", "T_STAND_2_JUMP", "T_FISTATTACKL", "S_FALLEN", "S_FISTRUN"});
    oCNpc* npc = Npc("TURNER");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // As the player, the NPC turns at the fixed 0.1 degree per millisecond that all the expected
    // angles below are based on, whatever its own turn rate is.
    oplayer = npc;
    struct Row {
        const char* playing;
        int fightMode;
        uint32_t millis;
        float factor;
        bool turnsOn;
        float expected;
    };
    // The turn is rate times frame time, divided by the frame factor: in the second row 0.1 degree
    // times 10 ms is 1 degree, and factor 2 halves it to 0.5. What plays scales it further: a jump
    // leaves a third, an attack a half, lying fallen nothing.
    const Row rows[] = {
        {"S_RUN", 0, 1, 1.0f, true, 0.1f},
        {"S_RUN", 0, 10, 2.0f, true, 0.5f},
        {"T_STAND_2_JUMP", 0, 1, 1.0f, true, 0.1f / 3.0f},
        {"T_FISTATTACKL", 1, 1, 1.0f, true, 0.05f},
        {"S_FALLEN", 0, 1, 1.0f, true, 0.0f},
        {"S_RUN", 0, 1, 1.0f, false, 0.0f},
    };
    for (const Row& row : rows) {
        npc->AssignFightMode(row.fightMode);
        // The walk mode is selected again after the fight mode has changed, so that the stands and
        // turns in use belong to the row's fight mode.
        ai->SelectWalkMode(0);
        PlayAt(npc, row.playing, 0.0f);
        SetFrame(row.millis, row.factor);
        oCAniCtrl_Human::turnsEnabled = row.turnsOn;
        // Puts the figure back to facing along z. The angle read below would otherwise be the sum
        // of the turns of all the rows so far.
        npc->SetWorldMatrix(Identity());
        const float angle = ai->Turn(1.0f, false);
        EXPECT_NEAR(angle, row.expected, 1e-5f) << row.playing;
        // Measures the turn a second time from the matrix, so that the returned angle and the real
        // rotation cannot drift apart. atan2 of x and z gives the angle from the z axis, positive
        // towards x, and 57.29578 turns radians into degrees.
        EXPECT_NEAR(std::atan2(npc->GetForwardDir().x, npc->GetForwardDir().z) * 57.29578f, row.expected, 1e-4f)
            << row.playing;
    }
    // A turn animation that turns the model itself replaces the manual turn.
    oCAniCtrl_Human::turnsEnabled = true;
    npc->AssignFightMode(0);
    ai->SelectWalkMode(0);
    PlayAt(npc, "S_RUN", 0.0f);
    // The "@" in the model's list gives T_RUNTURNR a rotation of its own. Turn then returns 0,
    // because a manual turn on top would rotate the figure twice.
    EXPECT_EQ(ai->Turn(1.0f, true), 0.0f);
    EXPECT_TRUE(Playing(npc, "T_RUNTURNR"));
    PlayAt(npc, "S_RUN", 0.0f);
    // T_RUNTURNL has no rotation of its own, so the manual turn still applies while the animation
    // plays. The angle to the left is negative, hence the absolute value.
    EXPECT_GT(std::abs(ai->Turn(-1.0f, true)), 0.0f);
    EXPECT_TRUE(Playing(npc, "T_RUNTURNL"));
    EXPECT_FLOAT_EQ(ai->GetTurnLean(), 1.0f);
}

TEST_F(AniCtrlTest, TurnToPosDoublesFarStepsAndStartsTheTurnAnimation) {
    Compile("");
    MakeModel("TURNTO", {"S_RUN", "T_RUNTURNL", "T_RUNTURNR"});
    oCNpc* npc = Npc("TURNTO");
    // 0.1 degree per millisecond makes the step easy to read: a frame of 10 ms allows 1 degree,
    // one of 100 ms allows 10.
    npc->turnRate = 0.1f;
    SetFrame(10, 1.0f);  // a step of 1 degree
    // Places a target 1000 units away at the given angle from the z axis, the direction the reset
    // figure faces. Double precision keeps the angles near the limits of 31 and 6 degrees from
    // being rounded across them.
    auto pointAt = [](double degrees) {
        const double r = degrees / 57.29577951308232;
        return zVECTOR3(static_cast<float>(1000.0 * std::sin(r)), 0, static_cast<float>(1000.0 * std::cos(r)));
    };
    struct Row {
        float azimuth;
        float turned;
    };
    // The step is doubled from 31 degrees on: 31 turns by 2 degrees and 30.9 by 1, and to the left
    // the same holds with the sign reversed. At 0.5 degree the step of 1 is cut to what is left,
    // so the turn does not overshoot.
    for (const Row& row : {Row{31.0f, 2.0f}, Row{30.9f, 1.0f}, Row{-31.0f, -2.0f}, Row{0.5f, 0.5f}}) {
        npc->SetWorldMatrix(Identity());
        // The return value is the size of the angle before this call's turn and carries no sign. A
        // caller can use it to see how far the figure still had to go.
        EXPECT_NEAR(npc->TurnToPos(pointAt(row.azimuth)), std::abs(row.azimuth), 1e-3f);
        EXPECT_NEAR(std::atan2(npc->GetForwardDir().x, npc->GetForwardDir().z) * 57.295776f, row.turned, 1e-3f)
            << row.azimuth;
    }
    // The turn animation starts from a turn of 6 degrees, not 5.9.
    SetFrame(100, 1.0f);  // a step of 10 degrees
    // With 10 degrees allowed per frame, both targets are reached in one call, so the turn made
    // equals the azimuth itself. 6.001 is used instead of 6 because rounding on the way could
    // leave an exact 6 just below the limit. Here the field turned only tells whether the
    // animation is expected.
    for (const Row& row : {Row{6.001f, 1.0f}, Row{5.9f, 0.0f}}) {
        npc->SetWorldMatrix(Identity());
        // Leaves S_RUN alone on the base layer, so a T_RUNTURNR still playing from the first row
        // cannot be taken for one started by the second.
        PlayAt(npc, "S_RUN", 0.0f);
        npc->TurnToPos(pointAt(row.azimuth));
        EXPECT_EQ(Playing(npc, "T_RUNTURNR"), row.turned > 0.0f) << row.azimuth;
    }
}

TEST_F(AniCtrlTest, AnglesAreMeasuredFromTheFacing) {
    Compile("");
    MakeModel("SITTER", {"S_RUN", "S_BENCH_S1", "S_CHAIR_S1"});
    oCNpc* npc = Npc("SITTER");
    float a = 0, e = 0;
    npc->MeasureAnglesToPos(zVECTOR3(0, 0, -100), a, e);
    // Straight behind, the angle may come out as 180 or -180, and both mean the same direction.
    // Only its size is compared.
    EXPECT_NEAR(std::abs(a), 180.0f, 1e-3f);
    // The target is 100 to the right and 100 up. Straight to the side is an azimuth of 90, and
    // equal distance and height give an elevation of 45.
    npc->MeasureAnglesToPos(zVECTOR3(100, 100, 0), a, e);
    EXPECT_NEAR(a, 90.0f, 1e-3f);
    EXPECT_NEAR(e, 45.0f, 1e-3f);
    // Seated on a bench the NPC faces the other way; on a chair it does not.
    npc->EnterBodyState(11);
    // Body state 11 stays set for both seats, so it is the playing animation that decides. On the
    // bench a target at z -100 counts as straight ahead and gives 0; on the chair the same target
    // gives 180 again.
    PlayAt(npc, "S_BENCH_S1", 0.0f);
    npc->MeasureAnglesToPos(zVECTOR3(0, 0, -100), a, e);
    EXPECT_NEAR(a, 0.0f, 1e-3f);
    PlayAt(npc, "S_CHAIR_S1", 0.0f);
    npc->MeasureAnglesToPos(zVECTOR3(0, 0, -100), a, e);
    EXPECT_NEAR(std::abs(a), 180.0f, 1e-3f);
}

// ---- starting and stopping -------------------------------------------------------------------------

TEST_F(AniCtrlTest, ReturnToStandWaitsForAFootUnlessFighting) {
    Compile("");
    MakeModel("STOPPER", {"S_RUN", "S_RUNL", "T_RUNL_2_RUN", "T_RUNR_2_RUN", "S_FISTRUN", "S_FISTRUNL", "T_JUMPB",
                          "S_RUNBL", "T_RUNBL_2_RUN"});
    oCNpc* npc = Npc("STOPPER");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // The fraction is the point within the loop at which the stop is asked for. A null in plays
    // means that the loop has to run on until a foot is down.
    struct Row {
        int fightMode;
        const char* loop;
        float fraction;
        const char* plays;  // null: nothing new yet
    };
    // A loop can end only near a footfall: at 0.10 the left-foot stop fits and at 0.50 the
    // right-foot one, while 0.25 and 0.70 lie between the steps. In fight mode 1 there is no
    // waiting and the stand S_FISTRUN follows at once. Walking back has just one stop, near the
    // start of the loop.
    const Row rows[] = {
        {0, "S_RUNL", 0.10f, "T_RUNL_2_RUN"},  {0, "S_RUNL", 0.50f, "T_RUNR_2_RUN"},
        {0, "S_RUNL", 0.25f, nullptr},         {0, "S_RUNL", 0.70f, nullptr},
        {1, "S_FISTRUNL", 0.50f, "S_FISTRUN"}, {0, "S_RUNBL", 0.05f, "T_RUNBL_2_RUN"},
        {0, "S_RUNBL", 0.30f, nullptr},
    };
    for (const Row& row : rows) {
        npc->AssignFightMode(row.fightMode);
        ai->SelectWalkMode(0);
        PlayAt(npc, row.loop, row.fraction);
        EXPECT_EQ(ai->ReturnToStand(), 0);
        // The body state becomes 0 with the request, also in the rows where the loop has to run
        // on. It therefore does not tell whether the figure has already come to rest.
        EXPECT_EQ(npc->QueryBodyState(), 0) << row.loop << " " << row.fraction;
        if (row.plays) {
            EXPECT_TRUE(Playing(npc, row.plays)) << row.loop << " " << row.fraction;
        } else {
            // Waiting shows in the count: only the loop is active. A stop animation blended in too
            // early would make it two.
            EXPECT_EQ(ModelOf(npc)->GetNumActiveAnis(), 1) << row.loop << " " << row.fraction;
        }
    }
    // Walking back from the stand without a backward step jumps back.
    npc->AssignFightMode(0);
    ai->SelectWalkMode(0);
    PlayAt(npc, "S_RUN", 0.0f);
    ai->MoveBackward();
    // The model has the loop S_RUNBL but no animation that leads into it from the stand, so moving
    // back turns into the jump T_JUMPB, with the body state of running.
    EXPECT_TRUE(Playing(npc, "T_JUMPB"));
    EXPECT_EQ(npc->QueryBodyState(), 3);
}

// ---- head look-at ----------------------------------------------------------------------------------

TEST_F(AniCtrlTest, TheHeadSweepsInHalfASecondAtAnyFrameRate) {
    Compile("");
    MakeModel("LOOKER", {"S_RUN", "T_LOOK"});
    oCNpc* npc = Npc("LOOKER");
    oCAIHuman* ai = npc->QueryAniCtrl();
    const int look = ai->Fixed(oCAniCtrl_Human::T_LOOK);
    // Two frame lengths have to give the same time: 50 frames of 10 ms or 10 frames of 50 ms are
    // both 500 ms. A step counted per frame instead of per millisecond would pass with only one of
    // them.
    for (uint32_t millis : {10u, 50u}) {
        SetFrame(millis, 1.0f);
        ModelOf(npc)->PlayAniById(look);
        // Starts the sweep in the corner 0, 0. Without this the second pass would begin at 1, 1,
        // where the first one ended, and count no frames at all.
        ModelOf(npc)->SetAniBlendCoords(look, 0.0f, 0.0f);
        // Counts the calls that have not arrived yet; the call that reports the arrival adds
        // nothing. The limit of 1000 turns a head that never arrives into a failed check instead
        // of an endless loop.
        int frames = 0;
        while (!ai->ApproachLookAt(1.0f, 1.0f, look) && frames < 1000) ++frames;
        EXPECT_EQ(frames * static_cast<int>(millis), 500) << millis;
    }
    // A target behind centres the head; back at the centre the animation stops.
    ai->LookAtPos(npc->GetWorldPos() + zVECTOR3(10, 0, -100));
    EXPECT_EQ(ai->GetLookAtX(), 0.5f);
    EXPECT_EQ(ai->GetLookAtY(), 0.5f);
    SetFrame(100, 1.0f);
    // Ten frames of 100 ms are a full second, more than the half second a whole sweep takes, so
    // the head is back at the centre well before the loop ends.
    for (int i = 0; i < 10; ++i) ai->UpdateLookAt();
    // Either outcome counts as stopped: the instance is already gone, or it is still there but
    // fading out.
    EXPECT_EQ(ModelOf(npc)->FindActiveAniInst(look) == nullptr || ModelOf(npc)->FindActiveAniInst(look)->fadingOut,
              true);
    ai->LookAtPos(npc->GetWorldPos() + zVECTOR3(100, 0, 100));
    // The target is 45 degrees to the right, halfway between straight ahead at 0.5 and the right
    // end at 1, which gives 0.75.
    EXPECT_FLOAT_EQ(ai->GetLookAtX(), 0.75f);
}

// ---- guild values ----------------------------------------------------------------------------------

TEST_F(AniCtrlTest, GuildValuesApplyWithFallbackAndDefaults) {
    Compile(
        GilClass() +
        "INSTANCE GIL_VALUES(GIL_VALUES_CLASS) {\n"
        "  JUMPUP_HEIGHT[1] = 180; JUMPUP_HEIGHT[20] = 0; JUMPUP_HEIGHT[3] = 240;\n"
        "  WATER_DEPTH_KNEE[1] = 40; SWIM_TIME[1] = 30; DISABLE_AUTOROLL[4] = 1; SURFACE_ALIGN[1] = 2;\n"
        "  FALLDOWN_HEIGHT[1] = 400; FALLDOWN_DAMAGE[1] = 10; FIGHT_RANGE_FIST[1] = 70; FIGHT_RANGE_FIST[20] = 90;\n"
        "  BLOOD_EMITTER[20] = \"PFX_GREEN\"; BLOOD_TEXTURE[1] = \"RED.TGA\"; TURN_SPEED[1] = 200;\n"
        "  SLIDE_ANGLE[1] = 30; };\n");
    MakeModel("GUILDER", {"S_RUN"});
    // Holds the values that a guild must end up with after its own entry, the entry of guild 1 and
    // the built-in defaults have been tried. A wade of 0 means that the table gives none and the
    // depth comes from the figure's size.
    struct Row {
        int guild;
        float jumpHeight, wade;
        bool autoRoll;
        int align;
        float safeDrop;
        int fist;
        const char* emitter;
        const char* texture;
        float turnRate, swimMillis;
    };
    // Guild 3 sets only its jump height of 240 and takes the rest from guild 1. Guild 20 has
    // entries of its own but no fallback, so its jump height of 0 becomes the default 200. Guild
    // 70 lies beyond the 62 entries and must not be used as an index. TURN_SPEED 200 becomes 0.2
    // degree per millisecond, and SWIM_TIME 30 becomes 30000 ms.
    const Row rows[] = {
        {1, 180, 40, true, 2, 400, 70, "PFX_BLOOD", "RED.TGA", 0.2f, 30000},
        {3, 240, 40, true, 2, 400, 70, "PFX_BLOOD", "RED.TGA", 0.2f, 30000},  // falls back to guild 1
        {4, 180, 40, false, 2, 400, 70, "PFX_BLOOD", "RED.TGA", 0.2f, 30000},
        {20, 200, 0, true, 0, 500, 90, "PFX_GREEN", "ZBLOODSPLAT2.TGA", 0.15f, 0},  // no fallback from 16 up
        {70, 200, 0, true, 0, 500, 0, "PFX_BLOOD", "ZBLOODSPLAT2.TGA", 0.15f, 0},  // outside the table
    };
    for (const Row& row : rows) {
        // The NPC is built by hand here, because its guild has to be set before the controller is
        // made. The checks below follow without another read of the table, so a guild assigned
        // later would not show in them.
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npcs.push_back(npc);
        npc->AssignTrueGuild(row.guild);
        npc->SetVisual(zSTRING("GUILDER.MDS"));
        world->InsertVob(npc);
        oCAIHuman* ai = npc->EnsureHumanAI();
        const float s = ai->GetSizeFactor();
        EXPECT_NEAR(ai->GetJumpHeight(), row.jumpHeight, 0.5f) << row.guild;
        // Without a table value the depth is 50 times the size factor of the figure, so it follows
        // the model and cannot be written into the row as a fixed number.
        EXPECT_FLOAT_EQ(ai->GetWadeDepth(), row.wade ? row.wade : 50.0f * s) << row.guild;
        // The table entry disables the roll while the getter tells whether it is enabled, so a 1
        // in DISABLE_AUTOROLL shows up as false, as for guild 4.
        EXPECT_EQ(ai->GetTiltEnabled(), row.autoRoll) << row.guild;
        EXPECT_EQ(ai->GetAlignMode(), row.align) << row.guild;
        EXPECT_EQ(npc->QuerySafeDropHeight(), row.safeDrop) << row.guild;
        EXPECT_EQ(npc->bloodEmitter, row.emitter) << row.guild;
        EXPECT_EQ(npc->bloodTexture, row.texture) << row.guild;
        // The rows with a wade depth are also the ones that get guild 1's texture, so that field
        // decides here which texture the controller has to report.
        EXPECT_EQ(ai->GetBloodTexture(), row.wade ? "RED.TGA" : "ZBLOODSPLAT2.TGA") << row.guild;
        EXPECT_FLOAT_EQ(npc->turnRate, row.turnRate) << row.guild;
        EXPECT_FALSE(npc->CanDive()) << row.guild;  // dive time 0 applied as 0
        EXPECT_EQ(npc->CanSwim(), row.swimMillis > 0) << row.guild;
        // The script sets neither the blood distance nor the amount for any guild, so every row
        // has to end with the defaults 1000 and 10.
        EXPECT_EQ(npc->bloodDistance, 1000);
        EXPECT_EQ(npc->bloodAmount, 10);
        // The fist range is checked only after fight mode 1 has been selected. For guild 70, which
        // has no entry, it stays 0, since this value has no default.
        ai->SelectWeaponAnis(1);
        EXPECT_EQ(npc->fightRangeFist, row.fist) << row.guild;
        if (row.guild == 1) {
            ai->CopyAnglesToDegrees();
            EXPECT_NEAR(ai->slide1Deg, 30.0f, 1e-3f);
            // Making the NPC the player hides its table rate of 0.2 behind the fixed 0.1. The
            // pointer is cleared right after the check so that the next rows work without a
            // player.
            oplayer = npc;
            EXPECT_FLOAT_EQ(npc->QueryTurnRate(), 0.1f);  // the player's fixed rate
            oplayer = nullptr;
        }
    }
}

// The table asks for a jump height of 180, but its fields are in another order. Reading it by
// position would take values from the wrong rows, so the whole instance is dropped and the
// defaults 200 and 0.15 remain.
TEST_F(AniCtrlTest, AGuildValueInstanceOfAnotherLayoutIsRefused) {
    Compile(GilClass(true) + "INSTANCE GIL_VALUES(GIL_VALUES_CLASS) { JUMPUP_HEIGHT[1] = 180; };\n");
    MakeModel("REFUSED", {"S_RUN"});
    // The capture has to exist before the NPC is made, because the message is logged while the
    // controller is being set up. One line is expected, not one per field.
    testsupport::LogCapture capture;
    oCNpc* npc = Npc("REFUSED");
    EXPECT_EQ(capture.Count("\"GIL_VALUES\" is not laid out"), 1);
    EXPECT_NEAR(npc->QueryAniCtrl()->GetJumpHeight(), 200.0f, 0.5f);
    EXPECT_FLOAT_EQ(npc->turnRate, 0.15f);
}

// ---- standing up, fall damage, placement -----------------------------------------------------------

TEST_F(AniCtrlTest, StandUpEndsWhatThePoseAsks) {
    Compile("");
    MakeModel("RISER", {"S_RUN", "S_RUNL", "S_SIT", "T_SIT_2_STAND", "S_LIE", "S_SWIM"});
    oCNpc* npc = Npc("RISER");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // One row gives the pose to start from, the two arguments of StandUp, the action mode and the
    // animation and body state that have to result.
    struct Row {
        const char* playing;
        bool walkingAllowed, transition;
        int actionMode;
        const char* expected;
        int bodyState;
    };
    const Row rows[] = {
        {"S_RUNL", true, false, 0, "S_RUNL", 30},  // keeps walking, nothing else
        {"S_RUNL", false, false, 0, "S_RUN", 0},  {"S_SIT", false, true, 0, "T_SIT_2_STAND", 0},
        {"S_LIE", false, true, 0, "S_RUN", 0},  // no T_LIE_2_STAND
        {"S_RUNL", false, false, 5, "S_SWIM", 5},
    };
    for (const Row& row : rows) {
        // Action mode 0 and walk mode 0 undo what the previous row left behind. The row's own
        // action mode follows only after its animation plays, so that StandUp finds the two
        // together.
        ai->ChangeActionMode(0);
        ai->SelectWalkMode(0);
        PlayAt(npc, row.playing, 0.0f);
        ai->ChangeActionMode(row.actionMode);
        // Comes after the mode calls because selecting walk mode 0 sets a body state of its own.
        // The marker 30 then survives only if StandUp leaves the state alone, as in the first row.
        npc->EnterBodyState(30);
        npc->StandUp(row.walkingAllowed, row.transition);
        EXPECT_TRUE(Playing(npc, row.expected)) << row.playing;
        EXPECT_EQ(npc->QueryBodyState(), row.bodyState) << row.playing;
    }
}

// The numbers fit a height above the safe drop counted in rounded steps of 100. With 400 safe,
// 1350 is 9.5 steps over, rounds to 10 and costs 10 times 10 = 100. 350 is half a step short and
// rounds to 0, so a message without damage is posted; 349 rounds to -1 and posts nothing.
TEST_F(AniCtrlTest, FallDamageIsPostedWithItsLine) {
    Compile("");
    MakeModel("FALLER", {"S_RUN"});
    oCNpc* npc = Npc("FALLER");
    npc->AssignSafeDropHeight(400.0f);
    npc->AssignFallDamageFactor(10);
    // The message view (shown while message output is on) gets one line
    // per fall.
    // A screen for the text's layout, given back however the test ends.
    struct Screen {
        // The object is declared before the font and the message view and so is destroyed after
        // them: the renderer and the screen view are still there when those two go. The old
        // renderer is stored by the member's initializer, before the constructor body replaces it.
        viewtest::QuadRenderer renderer;
        zCRenderer* kept = zrenderer;
        Screen() {
            zrenderer = &renderer;
            zCView::InitScreenView(640, 480, 32, nullptr);
        }
        ~Screen() {
            // Message output is turned off and its view cleared before the screen is released, so
            // nothing can write to a view that has gone. The old renderer comes back last, since
            // the release still takes place with the test's own.
            zCView::SetMessageOutput(0);
            zCView::messageView = nullptr;
            zCView::ReleaseScreenView();
            zrenderer = kept;
        }
    } screen;
    // The message view is given only a plain pointer to the font. The font stands before the view
    // in the function, so it outlives it.
    const std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    zCView messages(0, 0, 8191, 8191);
    messages.SelectFont(font.get());
    messages.SetTextArea(0, 0, 8191, 8191);
    zCView::messageView = &messages;
    zCView::SetMessageOutput(1);
    // The message view's lines with text, oldest first.
    const auto written = [&messages] {
        std::vector<std::string> lines;
        // The view lists its newest line first. Inserting each one at the front turns the order
        // round, so the result can be compared with the falls in the order they happened.
        for (const zCViewText* line : messages.GetTextLines())
            if (!line->text.empty()) lines.insert(lines.begin(), line->text);
        return lines;
    };
    // The lines pile up over the rows, so each row lists the whole content of the view. The last
    // row repeats the list of the one before it, which shows that a fall without a message writes
    // no line either.
    struct Row {
        float height;
        int posted;
        float damage;
        std::vector<std::string> lines;  // the message view's lines so far
    };
    const Row rows[] = {{1350, 1, 100, {"< Dist:1350/ Dam:100>"}},
                        {350, 1, 0, {"< Dist:1350/ Dam:100>", "< Dist:350/ Dam:0>"}},
                        {349, 0, 0, {"< Dist:1350/ Dam:100>", "< Dist:350/ Dam:0>"}}};
    for (const Row& row : rows) {
        // Damage messages survive a flush: count what this fall adds.
        zCEventManager* events = npc->GetEventManager();
        const int before = events->CountMessages();
        npc->TakeFallDamage(row.height);
        ASSERT_EQ(events->CountMessages() - before, row.posted) << row.height;
        EXPECT_EQ(written(), row.lines) << row.height;
        if (!row.posted) continue;
        oCMsgDamage* message = nullptr;
        // Messages of earlier falls are still queued, so this fall's message is found by its
        // damage: 100 for the first row and 0 for the second. Only the first match is kept.
        for (int i = 0; i < events->CountMessages(); ++i) {
            auto* m = zDYNAMIC_CAST<oCMsgDamage>(events->MessageAt(i));
            if (m && m->descriptor.damageTotal == row.damage && !message) message = m;
        }
        ASSERT_NE(message, nullptr) << row.height;
        EXPECT_EQ(message->descriptor.damageMode, 0x80u);
        EXPECT_EQ(message->descriptor.validFields, 0x280u);
        EXPECT_EQ(message->descriptor.damageMultiplier, 1.0f);
    }
    // A knocked-back NPC has no safe drop height.
    npc->SetBlocking(true);
    EXPECT_EQ(npc->QuerySafeDropHeight(), 0.0f);
}

// Starts from a figure that is wrong in several ways at once, dead, swimming, locked and in a
// talk, so that one call has to undo all of it. Anything it forgot would show in the checks that
// follow.
TEST_F(AniCtrlTest, RestoreAtPositionRevivesInTheStand) {
    Compile("");
    MakeModel("RESTORED", {"S_RUN", "S_RUNL", "S_SWIM"});
    oCNpc* npc = Npc("RESTORED");
    oCAIHuman* ai = npc->QueryAniCtrl();
    npc->SetHitpoints(0);
    // No swim time and 5000 ms of dive time are allowed. The check on diveTimeLeft at the end
    // shows that the restoration refills the remaining time to the full amount.
    npc->AssignSwimDiveTimes(0.0f, 5000.0f);
    ai->ChangeActionMode(5);
    PlayAt(npc, "S_SWIM", 0.0f);
    npc->AssignMoveLock(true);
    // A talk under way breaks off.
    oCNpc* partner = Npc("RESTORED");
    npc->SetTalkPartner(partner);
    npc->RestoreAtPosition(zVECTOR3(100, 50, 200));
    EXPECT_EQ(npc->GetTalkPartner(), nullptr);
    EXPECT_EQ(npc->GetWorldPos(), zVECTOR3(100, 50, 200));
    EXPECT_EQ(npc->GetHitpoints(), 10);
    // The figure was in action mode 5 and on S_SWIM. Both have to go, since a stand placed on top
    // of the old action mode would be replaced by swimming again.
    EXPECT_EQ(ai->GetActionMode(), oCAniCtrl_Human::ANI_ACTION_PLACED);
    EXPECT_EQ(ai->GetWalkMode(), 0);
    EXPECT_TRUE(Playing(npc, "S_RUN"));
    EXPECT_FALSE(Playing(npc, "S_SWIM"));
    EXPECT_FALSE(npc->IsMoveLocked());
    EXPECT_EQ(npc->QueryBodyState(), 0);
    EXPECT_EQ(npc->diveTimeLeft, 5000.0f);
    EXPECT_TRUE(npc->GetCollDetStat());
}

using aitest::LevelPolys;

// A position is normally lifted by 150, from 100 to 250. Under the ceiling at 200 that would put
// the figure through it, so the height stays as asked. In the open at 900 there is no ground near
// enough and the figure stays where it was.
TEST_F(AniCtrlTest, BeamToPositionKeepsClearOfOpenSkyAndLowCeilings) {
    Compile("");
    MakeModel("BEAMED", {"S_RUN", "S_RUNL"});
    LevelPolys level(levelPolys);
    level.Floor(0, -3000, -1000, 3000, 1000);
    level.Floor(200, 500, -1000, 1000, 1000, false);  // a low ceiling
    level.Floor(2000, -1000, -1000, -500, 1000, false);  // a high one
    // All polygons must be added before this call, which builds the level from them; the tests of
    // ground and ceiling look at the built level.
    level.BuildInto(world);
    oCNpc* npc = Npc("BEAMED");
    struct Row {
        const char* what;
        zVECTOR3 from, target, expected;
    };
    const Row rows[] = {
        {"open sky near the ground: lifted", {0, 100, 0}, {0, 100, 0}, {0, 250, 0}},
        {"open sky far above the ground: not moved", {0, 100, 0}, {100, 900, 0}, {0, 100, 0}},
        {"under a low ceiling: put as asked", {700, 100, 0}, {700, 100, 0}, {700, 100, 0}},
        {"under a high ceiling: lifted", {-700, 100, 0}, {-700, 100, 0}, {-700, 250, 0}},
    };
    for (const Row& row : rows) {
        // The starting place matters for the row that must not move: its target is (100, 900, 0),
        // and staying at (0, 100, 0) can be seen only if the figure stood there before.
        npc->SetWorldPos(row.from);
        npc->BeamToPosition(row.target);
        const zVECTOR3 at = npc->GetWorldPos();
        EXPECT_NEAR(at.x, row.expected.x, 0.01f) << row.what;
        EXPECT_NEAR(at.y, row.expected.y, 0.01f) << row.what;
    }
}

// The figure faces along z, so left is towards smaller x and back is towards smaller z. Each row
// puts it near one obstacle and far from the others; at x = 0, for instance, the ground ends 80 to
// the right, so only the step to the right is refused.
TEST_F(AniCtrlTest, RoomTestsSeeWallsAndDrops) {
    Compile("");
    MakeModel("ROOMY", {"S_RUN", "S_RUNL"});
    LevelPolys level(levelPolys);
    // Ground from x -1000 to 80 (a drop beyond), a wall 40 to the left of
    // the spot at x = -400 and one 40 behind the spot at z = 400. The
    // fixture figure has no height: its origin stands 40 above the ground.
    level.Floor(0, -1000, -1000, 80, 1000);
    level.WallX(-440, -1000, 1000, 0, 400, 1.0f);
    level.WallZ(360, -1000, 80, 0, 400, 1.0f);
    level.BuildInto(world);
    oCNpc* npc = Npc("ROOMY");
    struct Row {
        const char* where;
        zVECTOR3 at;
        bool left, right, back;
    };
    const Row rows[] = {
        {"open ground", {-200, 40, -400}, true, true, true},
        {"wall to the left", {-400, 40, -400}, false, true, true},
        {"drop to the right", {0, 40, -400}, true, false, true},
        {"wall behind", {-200, 40, 400}, true, true, false},
    };
    for (const Row& row : rows) {
        npc->SetWorldPos(row.at);
        // The position was set from outside, so the controller has to take in its new surroundings
        // before it is asked. Without this the answers would still rest on what it found at the
        // previous place.
        npc->QueryAniCtrl()->PrepareFrame(npc);
        EXPECT_EQ(npc->CanStrafeSafely(true, -1), row.left) << row.where;
        EXPECT_EQ(npc->CanStrafeSafely(false, -1), row.right) << row.where;
        EXPECT_EQ(npc->CanJumpBackSafely(-1), row.back) << row.where;
    }
}

// ---- savegame --------------------------------------------------------------------------------------

TEST_F(AniCtrlTest, TheControllerRoundTripsInSavegamesOnly) {
    Compile("");
    MakeModel("SAVED", {"S_RUN", "S_WALK"});
    oCNpc* npc = Npc("SAVED");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // Both modes get values other than 0, so that after reading a restored value can be told from
    // the start value of a new controller.
    ai->SelectWalkMode(1);
    ai->ChangeActionMode(4);
    // The NPC is written before its controller, so the controller's reference can point to an
    // object already in the archive. The two plain numbers in between belong to the test and have
    // to be read back in the same order.
    auto write = [&](bool savegame, int walk, int action) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, savegame ? 1 : 0);
        arc->WriteObject("npc", npc);
        arc->WriteInt("walk", walk);
        arc->WriteInt("action", action);
        arc->WriteObject("ai", ai);
        arc->Close();
        arc->Release();
        // Copies the bytes before the buffer goes out of scope. The length is passed along, so the
        // copy does not end at a zero byte.
        return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    };
    // Mirrors the order of the writing side. The NPC that was read is handed to the fixture's
    // list, while the controller is returned and has to be released by the caller, which each use
    // below does.
    auto read = [&](std::string text) -> oCAIHuman* {
        zCBuffer buffer(static_cast<int>(text.size()));
        buffer.WriteBytes(text.data(), static_cast<int>(text.size()));
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        oCNpc* read = arc->ReadObjectAs<oCNpc>("npc");
        arc->ReadInt("walk");
        arc->ReadInt("action");
        auto* result = arc->ReadObjectAs<oCAIHuman>("ai");
        arc->Close();
        arc->Release();
        if (read) npcs.push_back(read);
        return result;
    };
    std::string saved = write(true, 0, 0);
    // VELKOR_WRITE_SEEDS=<folder>: the controller alone in each archive mode,
    // as seeds of the savegame readers' fuzz target.
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) {
        // Runs only when the variable is set; an ordinary test run writes no files. Each seed
        // holds just the controller, without the NPC and the two numbers of the archives above.
        for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
            zCBuffer buffer;
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
            arc->WriteObject(ai);
            arc->Close();
            arc->Release();
            // Opened in binary mode so that no line ends are converted; the file has to match the
            // archive byte for byte.
            std::ofstream(std::string(folder) + "/controller_" + zARC_MODE_NAMES[mode].ToChar(), std::ios::binary)
                .write(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
        }
    }
    oCAIHuman* back = read(saved);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->GetNpc(), nullptr);
    EXPECT_EQ(back->GetWalkMode(), 1);
    EXPECT_EQ(back->GetActionMode(), 4);
    back->Release();

    // Outside savegames the controller stays unbound and keeps its modes.
    back = read(write(false, 0, 0));
    ASSERT_NE(back, nullptr);
    // Walk mode 1 was set on the original, yet 0 comes back: such an archive carries neither the
    // modes nor the link to the NPC, and the new controller keeps the values it was made with.
    EXPECT_EQ(back->GetNpc(), nullptr);
    EXPECT_EQ(back->GetWalkMode(), 0);
    back->Release();

    // Values out of range are refused.
    for (const char* key : {"walkMode=int:1", "actionMode=int:4"}) {
        std::string damaged = saved;
        const size_t at = damaged.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        // Overwrites only the last character of the entry, its digit, so "walkMode=int:1" becomes
        // "walkMode=int:9". The length stays the same and nothing else in the archive moves.
        damaged.replace(at + std::string(key).size() - 1, 1, "9");
        testsupport::LogCapture capture;
        back = read(damaged);
        ASSERT_NE(back, nullptr);
        // Only the damaged value falls back to 0 and the other one survives, so the sum tells
        // which is which: with a bad walk mode 0 + 4 = 4 remains, with a bad action mode 1 + 0 =
        // 1.
        EXPECT_EQ(back->GetWalkMode() + back->GetActionMode(), std::string(key)[0] == 'w' ? 4 : 1) << key;
        EXPECT_EQ(capture.Count("out of range"), 1) << key;
        back->Release();
    }
}

// ---- the demo human ----------------------------------------------------------------------------

// The demo human's attacks carry the definition tags of their steps: the
// forward attack a two-step combo, the others one step each.
TEST_F(AniCtrlTest, TheDemoHumansAttacksCarryTheirComboTags) {
    Compile("");
    ASSERT_NO_FATAL_FAILURE(CopyDemoModels());
    oCNpc* npc = Npc("HUMANS");
    oCAIHuman* ai = npc->QueryAniCtrl();
    struct Case {
        const char* ani;
        int count;
        int firstHit, firstWindowEnd, secondHit;
    };
    // For S_1HATTACK the first hit falls on frame 10, its window ends at 17 and the second hit
    // follows at 25. The one-step attacks come after the two-step ones on the same NPC, so their 0
    // also shows that the second record is cleared and does not keep the 25.
    const Case cases[] = {
        {"S_1HATTACK", 2, 10, 17, 25},   {"S_FISTATTACK", 2, 10, 17, 25}, {"T_1HATTACKL", 1, 10, 17, 0},
        {"T_FISTATTACKR", 1, 10, 17, 0}, {"T_1HATTACKMOVE", 1, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ani);
        const int id = ModelOf(npc)->ResolveAniName(c.ani);
        ASSERT_GE(id, 0);
        // Starting the hit is what reads the tags into the combo records, so the getters below
        // describe this animation only after the call. No target is needed for that.
        ai->StartHit(id, nullptr);
        EXPECT_EQ(ai->GetComboCount(), c.count);
        EXPECT_EQ(ai->ComboRecord(0).hitFrame, c.firstHit);
        EXPECT_EQ(ai->ComboRecord(0).windowEnd, c.firstWindowEnd);
        EXPECT_EQ(ai->ComboRecord(1).hitFrame, c.secondHit);
        EXPECT_NE(ai->GetHitLimb(0), nullptr) << "the right hand strikes";
    }
}

// A blow drives the demo human away from the striker: the flinch and the
// stumble from the front move the root against the way the swing carries
// it, the stumble from behind with it (a flinch that stepped ahead walked
// the victim into its attacker).
TEST_F(AniCtrlTest, TheDemoHumansHitReactionsMoveAwayFromTheStriker) {
    Compile("");
    ASSERT_NO_FATAL_FAILURE(CopyDemoModels());
    oCNpc* npc = Npc("HUMANS");
    // The way the root goes from the first to the last frame. A missing animation, one with fewer
    // than two frames or one without a root track gives a zero vector, which then fails the length
    // or direction check below instead of crashing.
    const auto travel = [&](const char* name) {
        const int id = ModelOf(npc)->ResolveAniName(name);
        const zCModelAni* ani = id >= 0 ? ModelOf(npc)->GetModelProto()->GetAni(id) : nullptr;
        if (!ani || ani->numFrames < 2 || ani->rootNodeIndex < 0) return zVECTOR3(0, 0, 0);
        return ani->GetSamplePosition(ani->numFrames - 1, ani->rootNodeIndex) -
               ani->GetSamplePosition(0, ani->rootNodeIndex);
    };
    const zVECTOR3 swing = travel("S_1HATTACK");
    // Stops the test here, because a vector without length has no direction and every comparison
    // after it would mean nothing.
    ASSERT_GT(swing.Length(), 10.0f) << "the swing steps ahead";
    // Normalizes a copy, as the call changes the vector it works on and swing is constant.
    const zVECTOR3 ahead = zVECTOR3(swing).Normalize();
    const struct {
        const char* ani;
        int sign;  // -1 away from the front, +1 ahead
    } cases[] = {{"T_GOTHIT", -1}, {"T_STUMBLE", -1}, {"T_STUMBLEB", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ani);
        // The product of the two vectors is the part of the movement along the swing. Times the
        // sign, a step of -12 with sign -1 gives 12 and passes; standing still or moving the wrong
        // way does not exceed 5.
        const float along = travel(c.ani) * ahead;
        EXPECT_GT(along * static_cast<float>(c.sign), 5.0f);
    }
}

TEST_F(AniCtrlTest, TheDemoHumanHasEveryWalkingAnimationTheControllerReads) {
    Compile("");
    ASSERT_NO_FATAL_FAILURE(CopyDemoModels());
    // Starts before the model is loaded, so that faults logged while the scripts are parsed are
    // counted as well.
    testsupport::LogCapture capture;
    oCNpc* npc = Npc("HUMANS");
    oCAIHuman* ai = npc->QueryAniCtrl();
    zCModelPrototype* proto = ModelOf(npc)->GetModelProto();
    ASSERT_EQ(proto->GetModelProtoName(), "HUMANS");
    EXPECT_EQ(capture.CountType(zERR_TYPE_FAULT), 0) << ::testing::PrintToString(capture.Lines());
    for (const char* node : {"BIP01", "BIP01 HEAD", "ZS_RIGHTHAND", "ZS_LEFTHAND", "ZS_SWORD", "ZS_LONGSWORD", "ZS_BOW",
                             "ZS_CROSSBOW", "ZS_HELMET", "ZS_TORSO"})
        EXPECT_NE(ModelOf(npc)->FindNodeByName(node), nullptr) << node;

    // Every animation's box stays around the figure (a figure about 180
    // high): a box made of unsound node frames reaches far out.
    for (int i = 0; i < proto->GetNumAni(); ++i) {
        const zCModelAni* ani = proto->GetAni(i);
        if (!ani || ani->numFrames <= 0) continue;
        const zTAlignedBox3D& box = ani->aniBox;
        for (const float v : {box.mins.x, box.mins.y, box.mins.z, box.maxs.x, box.maxs.y, box.maxs.z})
            EXPECT_LT(std::fabs(v), 400.0f) << ani->GetAniName();
    }

    // Each animation of the script is one the controller reads (the look's
    // nine poses, the plain stand and the interactive objects' and items'
    // scheme animations, which their use plays, aside).
    std::vector<zSTRING> known = oCAniCtrl_HumanTestAccess::AniNames();
    for (const zSTRING& name : oCAniCtrl_HumanTestAccess::WalkModeChangeNames()) known.push_back(name);
    // The fight's names looked up by name: drawing and sheathing the
    // fists, the one-handed weapons, the bow and magic, the changes between
    // any two of them, parades, and the hit, death and wounded reactions.
    const std::vector<std::string> drawn = {"FIST", "1H", "BOW", "MAG"};
    // For "1H" the four names built here are T_RUN_2_1H, T_1H_2_1HRUN, T_1HRUN_2_1H and
    // T_1H_2_RUN. The inner loop adds the direct changes for both directions, such as T_1H_2_BOW
    // and T_BOW_2_1H.
    for (const std::string& t : drawn) {
        for (const std::string& name :
             {"T_RUN_2_" + t, "T_" + t + "_2_" + t + "RUN", "T_" + t + "RUN_2_" + t, "T_" + t + "_2_RUN"})
            known.push_back(name.c_str());
        for (const std::string& other : drawn)
            if (other != t) known.push_back(("T_" + t + "_2_" + other).c_str());
    }
    for (const std::string t : {"FIST", "1H"})
        for (const std::string& name : {"T_" + t + "PARADE_0", "T_" + t + "PARADEJUMPB"}) known.push_back(name.c_str());
    for (const char* b : {"", "B"})
        for (const char* name : {"T_DEAD", "S_WOUNDED", "T_STAND_2_WOUNDED", "T_WOUNDED_2_STAND", "T_WOUNDED_TRY"}) {
            std::string full = name;
            // The "B" for the fall on the back goes right behind the seven letters of WOUNDED, not
            // at the end: T_WOUNDED_2_STAND becomes T_WOUNDEDB_2_STAND. A name without that word,
            // T_DEAD, gets it appended.
            const size_t cut = full.find("WOUNDED");
            if (cut != std::string::npos) full.insert(cut + 7, b);
            else full += b;
            known.push_back(full.c_str());
        }
    known.push_back("T_WOUNDED_2_DEAD");
    known.push_back("T_WOUNDEDB_2_DEADB");
    known.push_back("T_GOTHIT");
    // The bow's way to aiming from the run and back to it after a shot.
    for (const char* name : {"T_BOWRUN_2_BOWAIM", "T_BOWSHOOT_2_BOWAIM"}) known.push_back(name);
    // Putting an item down, which the drop plays by name.
    known.push_back("T_STAND_2_IDROP");
    // Wading in and out, the water walk's turns, the hang, the falls and
    // the dives from a fall: names the water check, the walk-mode choice
    // and the jump and fall code resolve by name.
    for (const char* word : {"RUN", "WALK", "SNEAK"})
        for (const char* into : {"L_2_WALKWL", "L_2_WALKWBL"}) known.push_back(zSTRING("T_") + word + into);
    for (const char* name :
         {"T_WALKWL_2_RUNL", "T_WALKWBL_2_WALKBL", "T_WALKWTURNL", "T_WALKWTURNR", "T_JUMPUP_2_HANG", "T_HANG_2_FALLDN",
          "T_FALLDN_2_STAND", "T_FALLDN_2_FALL", "T_FALLDN_2_FALLB", "T_FALL_2_FALLEN", "T_FALLB_2_FALLENB",
          "T_FALLDN_2_DIVE", "T_FALL_2_DIVE", "T_FALLB_2_DIVE"})
        known.push_back(name);
    // The list may hold a name more than once, as several tables share animations. The set removes
    // the repeats and makes the lookup for each animation cheap.
    const std::set<std::string> names(known.begin(), known.end());
    // Accepts a name only if it begins with kind, scheme and a further underscore, as T_LEVER_
    // does. The underscore keeps out names that merely start with the same letters as a scheme.
    const auto isSchemeAni = [](const std::string& name) {
        for (const char* scheme : {"LEVER", "BENCH", "CHEST", "DOOR", "MAP", "POTION"})
            for (const char* kind : {"T_", "S_"})
                if (name.rfind(std::string(kind) + scheme + "_", 0) == 0) return true;
        return false;
    };
    // Collects all the names before checking, so that one run reports the whole list and not just
    // the first one found.
    std::vector<std::string> unknown;
    for (int i = 0; i < proto->GetNumAni(); ++i) {
        const std::string name = proto->GetAni(i)->GetAniName();
        if (!names.count(name) && name.rfind("S_LOOK", 0) != 0 && name != "S_STAND" && !isSchemeAni(name))
            unknown.push_back(name);
    }
    EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);

    // And none of the walking sets it makes resolves to -1, bare-handed
    // and with every weapon the demo's people draw.
    std::vector<std::string> missing;
    // The order has to match that of the ids array below, where the same index picks the word for
    // the report. An entry such as "2WALK4" then means mode 2, the walking set, slot 4.
    const char* const words[3] = {"RUN", "WALK", "SNEAK"};
    for (int mode : {0, 1, 2, 3, 5, 7})
        for (int slot = 0; slot < oCAniCtrl_Human::kNumWalkSlots; ++slot) {
            const auto s = static_cast<oCAniCtrl_Human::WalkSlot>(slot);
            const int ids[3] = {ai->RunAni(mode, s), ai->WalkAni(mode, s), ai->SneakAni(mode, s)};
            for (int w = 0; w < 3; ++w)
                if (ids[w] < 0) missing.push_back(std::to_string(mode) + words[w] + std::to_string(slot));
        }
    for (int mode : {0, 1, 2})
        for (auto slot : {oCAniCtrl_Human::kRunToWalk, oCAniCtrl_Human::kWalkToRun, oCAniCtrl_Human::kRunToSneak,
                          oCAniCtrl_Human::kSneakToRun})
            if (ai->ModeAni(mode, slot) < 0)
                missing.push_back("change " + std::to_string(mode) + "/" + std::to_string(slot));
    if (ai->Fixed(oCAniCtrl_Human::T_LOOK) < 0) missing.push_back("T_LOOK");
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);

    // The two overlays redefine animations of the human without new ids;
    // the meat bug loads on its own.
    const int swim = ai->Fixed(oCAniCtrl_Human::S_SWIM);
    // The id of the swim stand was taken before the overlays and must be the same after them,
    // since the controller and running code hold on to ids.
    EXPECT_TRUE(npc->ApplyOverlay("HUMANS_SWIM.MDS"));
    EXPECT_TRUE(npc->ApplyOverlay("HUMANS_SPRINT.MDS"));
    EXPECT_EQ(ai->Fixed(oCAniCtrl_Human::S_SWIM), swim);
    // The same id now leads to another animation object than the one in the base model, which
    // proves that an overlay has really replaced it and was not just accepted.
    EXPECT_NE(ModelOf(npc)->LookupAni(swim), proto->GetAni(swim));
    oCNpc* bug = Npc("MEATBUG");
    EXPECT_EQ(ModelOf(bug)->GetModelProto()->GetModelProtoName(), "MEATBUG");
    EXPECT_NE(ModelOf(bug)->ResolveAniName("S_RUNL"), -1);
    // The capture has been open since the start, so this second check also covers the two overlays
    // and the meat bug.
    EXPECT_EQ(capture.CountType(zERR_TYPE_FAULT), 0) << ::testing::PrintToString(capture.Lines());
}

// Drawing a weapon ends the sprint; putting it away does not start one.
TEST_F(AniCtrlTest, DrawingAWeaponEndsTheSprint) {
    Compile("");
    ASSERT_NO_FATAL_FAILURE(CopyDemoModels());
    oCNpc* npc = Npc("HUMANS");
    oCAIHuman* ai = npc->QueryAniCtrl();
    // True only if the flag and the overlay agree that the sprint is on. A flag without the
    // overlay, or the other way round, does not count as sprinting.
    const auto sprinting = [&] {
        return (ai->GetFlags() & oCAIHuman::FLAG_SPRINT) != 0 && ModelOf(npc)->HasOverlay("HUMANS_SPRINT") != 0;
    };
    ASSERT_TRUE(ai->ToggleSprintOverlay(true));
    ASSERT_TRUE(sprinting());
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_FIST);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_FIST);
    EXPECT_FALSE(sprinting());
    // Sprinting can be switched on with the fists already drawn; it is the act of drawing that
    // ends it. Going back to no weapon therefore leaves this second sprint running.
    ASSERT_TRUE(ai->ToggleSprintOverlay(true));
    npc->SwitchFightMode(oCNpc::NPC_WEAPON_NONE);
    EXPECT_TRUE(sprinting());
}

}  // namespace
