// The fight AI on a flat world with one wall: the table read from a tiny
// fight script, the action classes of a fixture fighter, the attack reach,
// the move choice and the moves, with seeded random numbers.
#include "game/combat/oFightAI.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zRand.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNpcWorld_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests drive the fight AI through the methods of an NPC and judge it by what it leaves
// behind: queued messages, running animations and its public fight fields. A fight script is built
// as text, compiled and loaded into the table of the session, which the fighters then use through
// their tactic number. The fighters share one hand-built model, and their poses, frames and boxes
// are set directly, without letting the world run. A typical test loads a set, places a fighter
// and its enemy, starts an animation, forces the next random bit if the move depends on it, and
// calls one step. Placing comes after playing, since animations can disturb the boxes that the
// reach is measured with.
const char* const kFightClass = "CLASS C_FIGHTAI { VAR INT MOVE[6]; };\n";

// The two-step combo of the fixture's hit animations: windows 12..16 and 27..32.
const std::vector<std::pair<std::string, std::string>> kCombo = {
    {"DEF_OPT_FRAME", "10 25"}, {"DEF_HIT_END", "18 35"}, {"DEF_WINDOW", "12 16 27 32"}};

// Holds the model and the script parser next to the world of the base class. Everything a test
// makes with Fighter relies on the model, so it exists before the first test line runs and is let
// go only after the NPCs.
class FightAITest : public npcworld::NpcWorldTest {
protected:
    // The fixed seed comes last, so each test body starts at the same point of the random
    // sequence, whatever the setup drew before.
    void SetUp() override {
        NpcWorldTest::SetUp();
        MakeModel();
        zSRand(7);
    }
    // Undoes the setup from the users down to what they use: the NPCs drop their perceived
    // objects, leave their world and are released, then the model and the parser go, and the base
    // class takes down the rest at the end.
    void TearDown() override {
        for (zCVob* vob : made) {
            if (auto* npc = zDYNAMIC_CAST<oCNpc>(vob)) npc->ReleasePerceivedObjects();
            // A vob may have no home world at this point, for example when a test detached it, so
            // the world is asked for first.
            if (vob->GetHomeWorld()) vob->GetHomeWorld()->DetachVob(vob);
            vob->Release();
        }
        made.clear();
        // Gives back the reference that came with the new in MakeModel.
        proto->DropReference();
        parser.reset();
        NpcWorldTest::TearDown();
    }

    // Compiles the fight script and loads the session's table from it.
    int LoadTable(const std::string& script) {
        // Each load gets a fresh parser. A test may load several scripts that declare C_FIGHTAI
        // and the same instance names again, and these must not meet the symbols of the earlier
        // script.
        parser = std::make_unique<zCScriptParser>();
        // EXPECT is used because the ASSERT macros of googletest return without a value and so do
        // not compile in a function that returns int.
        EXPECT_EQ(parser->CompileSourceText("FIGHT.D", zSTRING(script.c_str())), 0);
        EXPECT_GE(parser->LinkCode(), 0);
        return game->GetFightAI().LoadFromParser(*parser);
    }
    // One set (0) with the given situations, each with its moves.
    void LoadSet(const std::vector<std::pair<const char*, std::vector<int>>>& situations) {
        // For the pair MY_W_FOCUS with {6} the text gains INSTANCE FA_MY_W_FOCUS_0(C_FIGHTAI) {
        // MOVE[0] = 6; };. The suffix _0 is the set number, which is why fighters with the default
        // tactic 0 use it. A list may hold at most six moves, the size of MOVE in the script
        // class.
        std::string script = std::string(kFightClass) + "CONST INT MAX_FIGHTAI = 1;\n";
        for (const auto& [name, moves] : situations) {
            script += std::string("INSTANCE FA_") + name + "_0(C_FIGHTAI) {";
            for (size_t i = 0; i < moves.size(); ++i)
                script += " MOVE[" + std::to_string(i) + "] = " + std::to_string(moves[i]) + ";";
            script += " };\n";
        }
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // go on after the failure is recorded.
        ASSERT_EQ(LoadTable(script), 1);
    }

    // Builds the animations by name only, with no real motion data: the AI tells situations apart
    // by which animation runs and at which frame. Nodes come first, then all animations, then
    // PrepareAnis, and the boxes are written after that.
    void MakeModel() {
        proto = new zCModelPrototype();
        zMATRIX4 identity;
        identity.SetToIdentity();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, identity);
        proto->AddNode("ZS_RIGHTHAND", root, identity);
        const char* const anis[] = {"S_RUN",
                                    "S_1HRUN",
                                    "S_1HRUNL",
                                    "T_1HRUN_2_1HRUNL",
                                    "T_1HRUNL_2_1HRUN",
                                    "T_1HRUNTURNL",
                                    "T_1HRUNTURNR",
                                    "T_1HRUNSTRAFEL",
                                    "T_1HRUNSTRAFER",
                                    "T_1HRUN_2_1HRUNBL",
                                    "S_1HRUNBL",
                                    "T_1HRUNBL_2_1HRUN",
                                    "T_1HRUNBR_2_1HRUN",
                                    "T_1HJUMPB",
                                    "T_1HPARADE_0",
                                    "T_1HPARADEJUMPB",
                                    "T_STUMBLE",
                                    "S_1H"};
        for (const char* name : anis) {
            zCModelAni* a = modeltest::MakeAni(*proto, name, 10, modeltest::LinearWalk(0.0f));
            // Layer 1 is the lowest layer that Play stops, so one call of Play clears whatever a
            // test started earlier.
            a->layer = 1;
            proto->AddAni(a);
        }
        // The hit animations get a length of 40 instead of 10, so that the frames named in kCombo,
        // up to 35, lie inside them.
        for (const char* name : {"S_1HATTACK", "T_1HATTACKL", "T_1HATTACKR", "T_1HATTACKMOVE"}) {
            zCModelAni* a = modeltest::MakeAni(*proto, name, 40, modeltest::LinearWalk(0.0f));
            // The running attack plays over the walk loop.
            a->layer = std::string(name) == "T_1HATTACKMOVE" ? 2 : 1;
            // The array is handed over with SetEvents and not deleted here. The texts come from
            // kCombo, which lives as long as the program, so the character pointers stay valid.
            auto* events = new zTAniEvent[kCombo.size()];
            for (size_t i = 0; i < kCombo.size(); ++i) {
                events[i].kind = zMDL_EVENT_TAG;
                events[i].tag = kCombo[i].first.c_str();
                events[i].texts[0] = kCombo[i].second.c_str();
            }
            a->SetEvents(events, static_cast<int>(kCombo.size()));
            proto->AddAni(a);
        }
        proto->PrepareAnis();
        // A body of 50 x 180 x 50 units in every pose.
        const zTAlignedBox3D body(zVECTOR3(-25, 0, -25), zVECTOR3(25, 180, 25));
        proto->bbox3D = body;
        for (zCModelAni* ani : proto->protoAnis) ani->aniBox = body;
        // Fighter asks for this name with the ending .MDS, so both must be changed together.
        proto->SetModelProtoName("FIGHTAI");
    }

    // A one-handed fighter with reach 150 (base 100, fist 50), extra range
    // 100, looking along +z.
    oCNpc* Fighter(const zVECTOR3& at, int tactic = 0) {
        // The order matters at the end: the visual and the stand animation are set before StandAt,
        // which puts the fighter and its box in place. The tactic is the number of the set the
        // fighter takes its moves from; only set 0 exists after LoadSet.
        oCNpc* npc = Npc(at);
        npc->SetVisual("FIGHTAI.MDS");
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
        npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        Ctrl(npc).SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTTACTIC, tactic);
        npc->AssignFightRangeBase(100);
        npc->AssignFightRangeFist(50);
        npc->AssignFightRangeG(100);
        Play(npc, "S_1HRUN");
        StandAt(npc, at);
        return npc;
    }
    static oCAIHuman& Ctrl(oCNpc* npc) { return *npc->QueryAniCtrl(); }
    static zCModel* Model(oCNpc* npc) { return npc->FetchModel(); }
    // Plays the animation alone; the box stays (the fixture's model boxes are flat).
    static void Play(oCNpc* npc, const char* ani) {
        const zTAlignedBox3D box = npc->GetBBox3DWorld();
        // Stopping from layer 1 up to 1000 also ends a running attack in layer 2, which would
        // otherwise still count for the action class. With a null name nothing plays afterwards.
        Model(npc)->StopAnisInLayers(1, 1000);
        if (ani) Model(npc)->PlayAniByName(ani);
        npc->AssignWorldBBox(box);
    }
    static int Id(oCNpc* npc, const char* ani) { return Model(npc)->ResolveAniName(ani); }
    // Starts the hit animation and puts it on the frame.
    static void HitAt(oCNpc* npc, const char* ani, int frame) {
        // Play clears the other animations first, then StartHit makes the controller treat the
        // animation as a hit, which playing alone does not do. The box is kept over StartHit in
        // the same way as in Play.
        Play(npc, ani);
        const zTAlignedBox3D box = npc->GetBBox3DWorld();
        Ctrl(npc).StartHit(Id(npc, ani), nullptr);
        npc->AssignWorldBBox(box);
        zCModelAniInst* inst = Model(npc)->FindActiveAniInst(Id(npc, ani));
        ASSERT_NE(inst, nullptr);
        // The half frame puts the position clearly inside the wanted frame: 14 becomes 14.5, which
        // lies between 14 and 15 and not on the border of a window.
        inst->actFrame = static_cast<float>(frame) + 0.5f;
    }
    // The queued messages of the NPC as "SUBTYPE combo" texts (attacks) or
    // the subtype names (others); the queue is emptied.
    static std::vector<std::string> TakeQueue(oCNpc* npc) {
        // The texts are collected before anything is released, because the messages may be gone
        // afterwards. An NPC without an event manager gives an empty list.
        std::vector<std::string> out;
        zCEventManager* events = npc->GetEventManager(0);
        for (int i = 0; events && i < events->CountMessages(); ++i) {
            zCEventMessage* msg = events->MessageAt(i);
            auto* npcMsg = zDYNAMIC_CAST<oCNpcMessage>(msg);
            // Messages of other classes are left out of the result but are still removed by the
            // loop below.
            if (!npcMsg) continue;
            std::string text = npcMsg->SubTypeName(npcMsg->GetSubType()).ToChar();
            if (auto* attack = zDYNAMIC_CAST<oCMsgAttack>(msg)) text += " " + std::to_string(attack->combo);
            out.push_back(text);
        }
        // Takes the first message until none is left, so no index has to be corrected while the
        // queue shrinks.
        while (events && events->CountMessages() > 0) {
            zCEventMessage* msg = events->MessageAt(0);
            events->Unqueue(msg);
            msg->Release();
        }
        return out;
    }
    // Seeds the generator so that its next number has the lowest bit given.
    static void NextCoin(int bit) {
        // Tries the seeds 1, 2, 3 and so on, draws one number from each, and seeds again with the
        // one that fits, so the same number comes next. It holds for the first zRand call only;
        // anything that draws between this call and the tested step would use the bit up.
        for (uint32_t seed = 1;; ++seed) {
            zSRand(seed);
            if ((zRand() & 1) == bit) {
                zSRand(seed);
                return;
            }
        }
    }

    // Owned by one reference from MakeModel until TearDown.
    zCModelPrototype* proto = nullptr;
    // Null until a test loads a script; each load replaces it, and it stays alive while the test
    // uses the table.
    std::unique_ptr<zCScriptParser> parser;
};

// ---- the table ---------------------------------------------------------------------------------------

TEST_F(FightAITest, TableReadsTheScriptsSetsAndRefusesOtherShapes) {
    // Capturing starts before the load, since the refused instance is reported during it.
    testsupport::LogCapture log;
    // The script mixes accepted and refused forms. C_SIX has six single integers in place of the
    // array and is read like C_FIGHTAI; C_WIDE has a string after the array and is refused.
    // FA_ENEMY_PREHIT_2 names set 2, but with MAX_FIGHTAI = 2 only the sets 0 and 1 exist.
    const std::string script = std::string(kFightClass) +
                               "CLASS C_SIX { VAR INT A; VAR INT B; VAR INT C; VAR INT D; VAR INT E; VAR INT F; };\n"
                               "CLASS C_WIDE { VAR INT MOVE[6]; VAR STRING NAME; };\n"
                               "CONST INT MAX_FIGHTAI = 2;\n"
                               "INSTANCE FA_MY_W_FOCUS_0(C_FIGHTAI) { MOVE[0] = 0; MOVE[1] = 6; };\n"
                               "INSTANCE FA_MY_W_FOCUS_1(C_FIGHTAI) { MOVE[0] = 6; MOVE[1] = 7; MOVE[2] = 8;"
                               " MOVE[3] = 9; MOVE[4] = 10; MOVE[5] = 11; };\n"
                               "INSTANCE FA_MY_W_COMBO_0(C_SIX) { A = 17; B = 5; C = 0; D = 6; };\n"
                               "INSTANCE FA_MY_G_FK_NOFOCUS_1(C_FIGHTAI) { MOVE[0] = 4; MOVE[1] = 1; };\n"
                               "INSTANCE FA_MY_FK_FOCUS_0(C_WIDE) { MOVE[0] = 1; };\n"
                               "INSTANCE FA_ENEMY_PREHIT_2(C_FIGHTAI) { MOVE[0] = 17; };\n";
    ASSERT_EQ(LoadTable(script), 2) << "only the sets below MAX_FIGHTAI";
    oCFightAITable& table = game->GetFightAI();
    struct Case {
        int set, situation;
        std::vector<int> moves;
        int count;
    };
    // The count is the number of moves before the first 0: {17, 5, 0, 6} counts 2 although the 6
    // is still stored, and {0, 6} counts 0. The one instance FA_MY_G_FK_NOFOCUS_1 fills two
    // situations of set 1. Refused or absent instances leave a record of zeros, not a null record.
    const Case cases[] = {
        {0, FA_MY_W_FOCUS, {0, 6, 0, 0, 0, 0}, 0},        {1, FA_MY_W_FOCUS, {6, 7, 8, 9, 10, 11}, 6},
        {0, FA_MY_W_COMBO, {17, 5, 0, 6, 0, 0}, 2},       {1, FA_MY_G_FK_NOFOCUS, {4, 1, 0, 0, 0, 0}, 2},
        {1, FA_MY_G_FK_NOFOCUS_2, {4, 1, 0, 0, 0, 0}, 2}, {0, FA_MY_FK_FOCUS, {0, 0, 0, 0, 0, 0}, 0},
        {0, FA_ENEMY_PREHIT, {0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + "/" + oCFightAITable::kSituationNames[c.situation]);
        const oSFightSituation* record = table.Get(c.set, c.situation);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::vector<int>(record->move.begin(), record->move.end()), c.moves);
        EXPECT_EQ(record->count, c.count);
    }
    // A set number past the last set gives null, unlike an empty situation inside a set.
    EXPECT_EQ(table.Get(2, FA_ENEMY_PREHIT), nullptr);
    EXPECT_EQ(log.Count("FA_MY_FK_FOCUS_0"), 1) << "the refused shape is named once";

    // Without the count no set is read; releasing empties the table.
    EXPECT_EQ(LoadTable(kFightClass), 0);
    EXPECT_EQ(log.Count("MAX_FIGHTAI"), 1);
    // Loaded again so that the release has sets to remove; the load before it returned 0.
    LoadTable(script);
    table.ReleaseFightAI();
    EXPECT_EQ(table.NumSets(), 0);
    EXPECT_EQ(oCFightAITable::ScriptPath(), "CONTENT\\FIGHT.SRC");
}

// ---- action classes -----------------------------------------------------------------------------------

TEST_F(FightAITest, ActionClassFollowsTheAnimationsAndBodyState) {
    // One fighter goes through all rows, so each row has to set both the body state and the
    // animation itself.
    oCNpc* npc = Fighter({0, 0, 0});
    struct Case {
        const char* ani;
        int hitFrame;  // -1: played, not started as a hit
        int bodyState;
        int expected;
    };
    // The hit rows follow the first step of kCombo: frame 5 lies before the window 12..16 and
    // gives 12, frame 14 lies in it and gives 13, and frame 20 lies past the hit end 18 and gives
    // 14. T_STUMBLE gives 21 or 20 by the body state alone. The way into the backward walk still
    // counts as 19, while the ways out of it count as 2.
    const Case cases[] = {
        {"S_1HRUN", -1, -1, 19},
        {"S_1HRUNL", -1, -1, 1},
        {"T_1HRUNTURNL", -1, -1, 4},
        {"S_1HRUNBL", -1, -1, 2},
        {"T_1HRUNBL_2_1HRUN", -1, -1, 2},
        {"T_1HRUNBR_2_1HRUN", -1, -1, 2},
        {"T_1HRUN_2_1HRUNBL", -1, -1, 19},
        {"T_1HRUNSTRAFER", -1, -1, 5},
        {"T_1HJUMPB", -1, -1, 3},
        {"T_STUMBLE", -1, oCNpc::BS_STUMBLE, 21},
        {"T_STUMBLE", -1, oCNpc::BS_LIE, 20},
        {"T_1HPARADE_0", -1, -1, 17},
        {"T_1HATTACKL", 5, -1, 12},
        {"T_1HATTACKR", 20, -1, 14},
        {"S_1HATTACK", 5, -1, 12},
        {"S_1HATTACK", 14, -1, 13},
        {"S_1HATTACK", 20, -1, 14},
        {nullptr, -1, -1, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ani ? c.ani : "nothing") + " " + std::to_string(c.hitFrame));
        // Rows without a body state go back to standing, otherwise the lying state of the row
        // before would carry over.
        npc->EnterBodyState(c.bodyState >= 0 ? c.bodyState : oCNpc::BS_STAND);
        if (c.hitFrame >= 0) HitAt(npc, c.ani, c.hitFrame);
        else Play(npc, c.ani);
        EXPECT_EQ(npc->QueryActionClass(), c.expected);
    }
    // The running attack over the walk loop.
    Play(npc, "S_1HRUNL");
    // Started directly and not with Play, which would stop the walk loop below it. With both
    // running the attack decides: 16, not the 1 of the loop alone.
    Model(npc)->PlayAniByName("T_1HATTACKMOVE");
    EXPECT_EQ(npc->QueryActionClass(), 16);
}

// ---- reach --------------------------------------------------------------------------------------------

TEST_F(FightAITest, AttackReachMeasuresToTheBoxAlongTheLine) {
    // Plain NPCs are enough here, as the reach needs only the ranges, the positions and the boxes.
    oCNpc* npc = Npc({0, 0, 0});
    npc->AssignFightRangeBase(100);
    npc->AssignFightRangeFist(50);
    oCNpc* target = Npc({0, 0, 0});
    struct Case {
        float z, y;
        int guild;
        bool inReach, extended;
        float distance;
    };
    // The target's box is 50 wide: its surface lies 25 before its centre
    // (12.5 for guilds 45 and 47). Reach 150, extended 200.
    const Case cases[] = {
        {175.0f, 0.0f, 1, true, true, 150.0f},    {176.0f, 0.0f, 1, false, true, 151.0f},
        {225.0f, 0.0f, 1, false, true, 200.0f},   {226.0f, 0.0f, 1, false, false, 201.0f},
        {175.0f, 0.0f, 45, false, true, 162.5f},  {162.5f, 0.0f, 47, true, true, 150.0f},
        {100.0f, 400.0f, 1, false, true, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.z) + " guild " + std::to_string(c.guild) + " up " + std::to_string(c.y));
        target->GetScriptBlock()->SetInt(oCNpc::OFS_GUILD, c.guild);
        StandAt(target, {0, c.y, c.z});
        // An impossible start value shows that the call writes the distance even when the answer
        // is no.
        float d = -1.0f;
        EXPECT_EQ(npc->IsInAttackReach(target, d), c.inReach);
        EXPECT_NEAR(d, c.distance, 0.01f);
        if (c.guild == 1) {
            d = -1.0f;
            EXPECT_EQ(npc->IsInExtendedReach(target, d), c.extended);
        }
    }
    // Without a target the answer is no and the distance of the caller is not touched.
    float untouched = 42.0f;
    EXPECT_FALSE(npc->IsInAttackReach(nullptr, untouched));
    EXPECT_EQ(untouched, 42.0f);
}

// ---- move choice --------------------------------------------------------------------------------------

TEST_F(FightAITest, MoveChoiceTriesTheEnemysSituationsFirstAndClosesInWhenNothingHolds) {
    // One move per situation leaves nothing to chance, and mostly different numbers show which
    // situation answered: 17 comes from the enemy's swing, 23 from facing the enemy at middle
    // distance. Some numbers repeat, so the row has to be read with its weapon mode.
    LoadSet({{"ENEMY_PREHIT", {17}},
             {"MY_W_FOCUS", {6}},
             {"MY_W_NOFOCUS", {4}},
             {"MY_G_FOCUS", {22}},
             {"MY_G_FK_NOFOCUS", {19}},
             {"MY_FK_FOCUS", {23}},
             {"MY_FK_FOCUS_FAR", {6}},
             {"MY_FK_NOFOCUS_FAR", {24}},
             {"MY_FK_FOCUS_MAG", {6}},
             {"MY_FK_NOFOCUS_MAG", {4}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 160});
    npc->AssignEnemy(foe);
    foe->AssignEnemy(npc);
    // A pending value of -1 means that no strafe is under way; any other value is taken as the
    // animation that still runs. The mode is the weapon mode, where 3 is the one-handed weapon.
    struct Case {
        const char* what;
        float foeZ;
        const char* foeAni;  // a hit at frame 5 when it names an attack
        int pending, lastMove;
        float wait;
        int mode, tactic;
        int expected;
    };
    // At 160 the near side of the enemy's box is 135 away, inside the reach of 150; at 260 it is
    // 235 away, outside it. A pending strafe or a wait holds back the own situations but not the
    // answer to a swing, hence 17 in one row and 22 or 19 in the others. With the bow the same
    // swing at 160 does not lead to 17.
    const Case cases[] = {
        {"in reach, enemy swinging from the front", 160, "S_1HATTACK", -1, 0, 0, 3, 0, 17},
        {"in reach, enemy standing", 160, "S_1HRUN", -1, 0, 0, 3, 0, 6},
        {"in the wider range: 22 holds nothing, then the own G", 260, "S_1HRUN", -1, 0, 0, 3, 0, 19},
        {"near and facing", 1000, "S_1HRUN", -1, 0, 0, 3, 0, 23},
        {"far: run", 5000, "S_1HRUN", -1, 0, 0, 3, 0, 1},
        {"far, tactic 1: turn", 5000, "S_1HRUN", -1, 0, 0, 3, 1, 4},
        {"pending strafe, enemy swinging", 160, "S_1HATTACK", 1, 0, 0, 3, 0, 17},
        {"pending strafe, nothing holds", 160, "S_1HRUN", 1, 0, 0, 3, 0, 22},
        {"waiting, nothing holds", 160, "S_1HRUN", -1, 0, 100, 3, 0, 19},
        {"ranged, facing", 160, "S_1HATTACK", -1, 0, 0, 5, 0, 6},
        {"magic keeps its long wait", 160, "S_1HATTACK", -1, 24, 100, 7, 0, 24},
        {"a bow keeps its long wait", 160, "S_1HATTACK", -1, 24, 100, 5, 0, 24},
        {"a crossbow's wait is over", 160, "S_1HATTACK", -1, 24, 0, 6, 0, 6},
        {"magic, facing", 1000, "S_1HRUN", -1, 0, 0, 7, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandAt(foe, {0, 0, c.foeZ});
        // The enemy is placed before it turns, because its heading follows from both positions.
        // The swing counts as coming from the front only if it looks at the fighter.
        foe->FaceVob(npc);
        if (std::string(c.foeAni) == "S_1HATTACK") HitAt(foe, c.foeAni, 5);
        else Play(foe, c.foeAni);
        Play(npc, "S_1HRUN");
        // The three fields carry the state from one step to the next, so each row writes them all
        // and does not depend on the row before.
        npc->fightAIPendingAni = c.pending;
        npc->fightAILastMove = c.lastMove;
        npc->fightAIWaitTime = c.wait;
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTTACTIC, c.tactic);
        npc->AssignFightMode(c.mode);
        // The fixture's model boxes are flat: the boxes are set by hand.
        StandAt(npc, {0, 0, 0});
        StandAt(foe, {0, 0, c.foeZ});
        EXPECT_EQ(npc->ChooseFightMove(), c.expected);
    }
    // Behind the wall (x 2700..3300 at z 500) the table is not asked.
    npc->AssignFightMode(3);
    npc->fightAIPendingAni = -1;
    npc->fightAIWaitTime = 0;
    StandAt(npc, {3000, 0, 0});
    StandAt(foe, {3000, 0, 1000});
    // Only set 0 is loaded, yet tactic 1 gives a turn here as in the far row: these answers depend
    // on the tactic number alone.
    for (int tactic : {0, 1}) {
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTTACTIC, tactic);
        EXPECT_EQ(npc->ChooseFightMove(), tactic == 1 ? 4 : 1);
    }
    // A tactic outside the loaded sets: no move, reported once.
    testsupport::LogCapture log;
    StandAt(npc, {0, 0, 0});
    StandAt(foe, {0, 0, 160});
    // Two calls with the missing set 5 must give move 0 both times but one fault in the log, as
    // the AI would otherwise fill the log with each step.
    npc->GetScriptBlock()->SetInt(oCNpc::OFS_FIGHTTACTIC, 5);
    EXPECT_EQ(npc->ChooseFightMove(), 0);
    EXPECT_EQ(npc->ChooseFightMove(), 0);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
    // The tactic is still 5 here, so the answer 19 shows that a missing enemy is noticed before
    // the set is looked up.
    npc->AssignEnemy(nullptr);
    EXPECT_EQ(npc->ChooseFightMove(), 19);
}

TEST_F(FightAITest, AnNpcInTheLineToTheEnemyMakesTheFighterStrafe) {
    LoadSet({{"MY_G_FOCUS", {19}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 240});
    npc->AssignEnemy(foe);
    // Without anyone between them the table decides; this is the value that the strafe below has
    // to replace.
    EXPECT_EQ(npc->ChooseFightMove(), 19);
    // At 45 the box of the third NPC reaches from 20 to 70 and overlaps that of the fighter, which
    // ends at 25. At 120 it starts at 95 and touches nothing, although it still stands in the
    // line.
    oCNpc* between = Fighter({0, 0, 45});
    between->SetCollDet(false);
    between->SetCollDetDyn(true);
    EXPECT_TRUE(npc->IsNpcBlockingLine(foe));
    EXPECT_EQ(npc->ChooseFightMove(), 5);
    StandAt(between, {0, 0, 120});
    EXPECT_FALSE(npc->IsNpcBlockingLine(foe)) << "not touching the fighter";
}

// ---- moves -------------------------------------------------------------------------------------------

TEST_F(FightAITest, MeleeMovesQueueTheirAttacksWithTheirComboValues) {
    // No enemy is set: a melee move only fills the queue and does not look for a target.
    oCNpc* npc = Fighter({0, 0, 0});
    struct Case {
        int move, coin;
        std::vector<std::string> queued;
    };
    // In the moves 8 to 11 each attack but the last carries -1; the last carries 1, or 4 in move
    // 11. Move 7 gives 1 to both. The coin picks the variant, for example a forward or a left
    // attack for move 6. Move 17 is no attack: it queues nothing and returns 0.
    const Case cases[] = {
        {6, 0, {"EV_ATTACKFORWARD 1"}},
        {6, 1, {"EV_ATTACKLEFT 1"}},
        {7, 0, {"EV_ATTACKLEFT 1", "EV_ATTACKRIGHT 1"}},
        {8, 0, {"EV_ATTACKLEFT -1", "EV_ATTACKFORWARD 1"}},
        {8, 1, {"EV_ATTACKFORWARD -1", "EV_ATTACKRIGHT 1"}},
        {9, 0, {"EV_ATTACKFORWARD -1", "EV_ATTACKRIGHT -1", "EV_ATTACKLEFT 1"}},
        {9, 1, {"EV_ATTACKLEFT -1", "EV_ATTACKRIGHT -1", "EV_ATTACKFORWARD 1"}},
        {10, 0, {"EV_ATTACKLEFT -1", "EV_ATTACKRIGHT -1", "EV_ATTACKLEFT -1", "EV_ATTACKRIGHT 1"}},
        {11, 0, {"EV_ATTACKLEFT -1", "EV_ATTACKRIGHT -1", "EV_ATTACKFORWARD 4"}},
        {17, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.move) + " coin " + std::to_string(c.coin));
        // Must stand directly before the move, because the forced bit is that of the next number
        // only.
        NextCoin(c.coin);
        EXPECT_EQ(npc->ExecuteMeleeMove(c.move), c.queued.empty() ? 0 : 1);
        EXPECT_EQ(TakeQueue(npc), c.queued);
    }
    // Walking: the running attack.
    Play(npc, "S_1HRUNL");
    // The same move 6 now gives the running attack whatever the coin, since the walk loop is what
    // counts.
    npc->ExecuteMeleeMove(6);
    EXPECT_EQ(TakeQueue(npc), std::vector<std::string>{"EV_ATTACKRUN 1"});
}

TEST_F(FightAITest, StepsCarryOutWaitsTurnsStrafesAndTheChase) {
    LoadSet({{"MY_W_FOCUS", {6}}, {"MY_W_NOFOCUS", {4}}, {"MY_FK_FOCUS", {19}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 100});
    npc->AssignEnemy(foe);

    // Waiting closer than a quarter of the reach (150 / 4 = 37): back off.
    StandAt(foe, {0, 0, 60});
    // With the enemy's centre at 60 its box begins at 35, just under the limit of 37. The first
    // call without a wait proves that the table would attack here, so the 19 below comes from the
    // wait and not from the distance.
    npc->fightAIWaitTime = 0;
    EXPECT_EQ(npc->ChooseFightMove(), 6);
    npc->fightAIWaitTime = 50;  // holds the table: the answer is to wait
    npc->RunFightAIStep();
    EXPECT_EQ(npc->fightAILastMove, 19);
    EXPECT_TRUE(Model(npc)->IsAnimationRunning("T_1HRUN_2_1HRUNBL")) << "backing off";
    EXPECT_LT(npc->fightAIWaitTime, 50.0f) << "a running pause is not started again";
    // A drop behind: the fighter stays.
    Play(npc, "S_1HRUN");
    StandAt(npc, {0, 0, -9990});
    StandAt(foe, {0, 0, -9930});
    // The step before has used up part of the wait, so it is set again. The enemy is 60 away as
    // before; only the ground behind the fighter differs.
    npc->fightAIWaitTime = 50;
    npc->RunFightAIStep();
    EXPECT_FALSE(Model(npc)->IsAnimationRunning("T_1HRUN_2_1HRUNBL"));
    StandAt(npc, {0, 0, 0});

    // Turning: only beyond 3 degrees a turn message.
    npc->fightAIWaitTime = 0;
    // With the enemy 100 ahead, 5 to the side is an angle of about 2.9 degrees and 60 to the side
    // about 31 degrees, one on each side of the limit.
    for (float x : {5.0f, 60.0f}) {
        SCOPED_TRACE(x);
        StandAt(foe, {x, 0, 100});
        Play(npc, "S_1HRUN");
        npc->RunFightAIStep();
        const std::vector<std::string> queued = TakeQueue(npc);
        const bool turned = std::find(queued.begin(), queued.end(), "EV_TURNTOVOB") != queued.end();
        EXPECT_EQ(turned, x > 10.0f) << npc->fightAILastMove;
    }

    // The chase: far in front the fighter walks toward the enemy.
    StandAt(foe, {0, 0, 1000});
    npc->fightAIWaitTime = 0;
    Play(npc, "S_1HRUN");
    // Replaces the whole table, so facing the enemy at this distance now gives the chase and no
    // longer the wait.
    LoadSet({{"MY_FK_FOCUS", {1}}});
    npc->RunFightAIStep();
    EXPECT_EQ(npc->fightAILastMove, 1);
    EXPECT_TRUE(Model(npc)->IsAnimationRunning("T_1HRUN_2_1HRUNL"));

    // Unarmed, an attack move does nothing.
    LoadSet({{"MY_W_FOCUS", {9}}});
    StandAt(foe, {0, 0, 100});
    // With a weapon, move 9 would queue three attacks, so an empty queue can only come from the
    // missing weapon.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    npc->RunFightAIStep();
    EXPECT_TRUE(TakeQueue(npc).empty());
}

TEST_F(FightAITest, AStrafeGoesToTheFreeSideAndLastsOneCycle) {
    LoadSet({{"MY_W_FOCUS", {5}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 100});
    npc->AssignEnemy(foe);
    for (int coin : {0, 1}) {
        SCOPED_TRACE(coin);
        Play(npc, "S_1HRUN");
        // The strafe of the first round would still be pending and keep the own situations from
        // being asked.
        npc->fightAIPendingAni = -1;
        NextCoin(coin);
        npc->RunFightAIStep();
        const char* side = coin ? "T_1HRUNSTRAFEL" : "T_1HRUNSTRAFER";
        EXPECT_EQ(npc->fightAIPendingAni, Id(npc, side));
        EXPECT_TRUE(Model(npc)->IsAnimationRunning(side));
    }
    // While pending only the enemy's situations answer: nothing here.
    npc->RunFightAIStep();
    EXPECT_EQ(npc->fightAILastMove, 22);
    // A new cycle of the strafe ends it.
    zCModelAniInst* inst = Model(npc)->FindActiveAniInst(npc->fightAIPendingAni);
    ASSERT_NE(inst, nullptr);
    // The end of a cycle is seen by the frame falling back, from 8 to 1. Both calls are needed:
    // the first one notes the frame that the second one compares with.
    inst->actFrame = 8.0f;
    npc->WatchPendingFightAni();
    inst->actFrame = 1.0f;
    npc->WatchPendingFightAni();
    EXPECT_TRUE(Model(npc)->IsAnimationRunning("S_1HRUN"));
    // Once the strafe no longer runs the fight AI is free again.
    Play(npc, "S_1HRUN");
    npc->WatchPendingFightAni();
    EXPECT_EQ(npc->fightAIPendingAni, -1);
}

// Beside a drop only the side away from it is free: whatever the coin, the
// strafe goes there, and at the opposite edge to the other side.
TEST_F(FightAITest, AStrafeBesideADropGoesToTheOnlyFreeSide) {
    LoadSet({{"MY_W_FOCUS", {5}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 100});
    npc->AssignEnemy(foe);
    std::vector<int> sides;
    // The fighter looks the same way at both edges, so the free side changes from one to the
    // other.
    for (float edge : {9990.0f, -9990.0f}) {
        SCOPED_TRACE(edge);
        StandAt(npc, {edge, 0, 0});
        StandAt(foe, {edge, 0, 100});
        std::vector<int> chosen;
        for (int coin : {0, 1}) {
            Play(npc, "S_1HRUN");
            npc->fightAIPendingAni = -1;
            NextCoin(coin);
            npc->RunFightAIStep();
            chosen.push_back(npc->fightAIPendingAni);
        }
        // Without this check two rounds with no strafe at all would give -1 twice and pass as
        // equal.
        EXPECT_NE(chosen[0], -1);
        EXPECT_EQ(chosen[0], chosen[1]) << "the coin does not matter";
        sides.push_back(chosen[0]);
    }
    ASSERT_EQ(sides.size(), 2u);
    EXPECT_NE(sides[0], sides[1]);
    for (int side : sides) EXPECT_TRUE(side == Id(npc, "T_1HRUNSTRAFEL") || side == Id(npc, "T_1HRUNSTRAFER"));
}

// In deep water the fight AI only chases: no table move, no attack, not
// even a draw by the attack message; the chase goes for the enemy with a
// reach of 200. Without an enemy the swimmer just stands.
TEST_F(FightAITest, ASwimmingFighterOnlyChasesItsEnemy) {
    LoadSet({{"MY_W_FOCUS", {6}}, {"MY_FK_FOCUS", {6}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 100});
    npc->AssignEnemy(foe);
    // The level and the water surface are set by hand, with the surface 100 above the feet. The
    // check of the state stops the test if the controller does not see deep water, as the rest
    // would then be tried on land.
    npc->QueryAniCtrl()->SetWaterLevel(2);
    auto* coll = dynamic_cast<zCCollObjectCharacter*>(npc->GetCollObject());
    ASSERT_NE(coll, nullptr);
    coll->spatialState.waterY = npc->QueryAniCtrl()->GetFeetY() + 100.0f;
    ASSERT_EQ(npc->QueryAniCtrl()->GetWaterState(), 2);

    auto* attack = new oCMsgWeapon(oCMsgWeapon::EV_ATTACK, 0, 0);
    // The unarmed mode matters because on land the same message queues EV_DRAWWEAPON.
    for (int mode : {oCNpc::NPC_WEAPON_1HS, oCNpc::NPC_WEAPON_NONE}) {
        SCOPED_TRACE(mode);
        npc->AssignFightMode(mode);
        // The marker -1 and the fresh trace make sure that nothing from the round before can pass
        // for a result of this one.
        npc->fightAILastMove = -1;
        npc->rbt = oTRobustTrace();
        npc->EV_Attack(*attack);
        EXPECT_TRUE(TakeQueue(npc).empty());
        EXPECT_EQ(npc->fightAILastMove, -1) << "no move of the table";
        EXPECT_EQ(npc->rbt.targetVob, foe);
        EXPECT_FLOAT_EQ(npc->rbt.reach2, 200.0f * 200.0f);
    }
    // The message was passed by reference and never queued, so the test still owns it.
    attack->Release();

    npc->AssignEnemy(nullptr);
    npc->rbt = oTRobustTrace();
    npc->RunFightAIStep();
    EXPECT_TRUE(TakeQueue(npc).empty());
    EXPECT_EQ(npc->rbt.targetVob, nullptr);
}

// ---- the attack message -----------------------------------------------------------------------------------

TEST_F(FightAITest, AttackMessageDrawsTheLastWeaponAndSwapsABowWithoutArrows) {
    // One message goes through three weapon states. Only with a melee weapon in hand does it come
    // to the table, where move 6 with coin 0 is the forward attack; in the other two the queue
    // holds weapon changes and no attack.
    LoadSet({{"MY_W_FOCUS", {6}}});
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 100});
    npc->AssignEnemy(foe);
    auto* attack = new oCMsgWeapon(oCMsgWeapon::EV_ATTACK, 0, 0);
    oCMsgWeapon& msg = *attack;

    npc->AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    npc->EV_Attack(msg);
    std::vector<std::string> queued = TakeQueue(npc);
    ASSERT_EQ(queued, std::vector<std::string>{"EV_DRAWWEAPON"});

    // The fighter was given no arrows, so the bow counts as useless: it is put away and the best
    // weapon equipped, in this order.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
    npc->EV_Attack(msg);
    EXPECT_EQ(TakeQueue(npc), (std::vector<std::string>{"EV_REMOVEWEAPON", "EV_EQUIPBESTWEAPON"}));

    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    Play(npc, "S_1HRUN");
    NextCoin(0);
    npc->EV_Attack(msg);
    EXPECT_EQ(TakeQueue(npc), std::vector<std::string>{"EV_ATTACKFORWARD 1"});
    attack->Release();
}

TEST_F(FightAITest, FleeingRunsAwayByTheTraceWithoutWaypointsAndReplansWhenItEnds) {
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 300});
    // A call without an enemy must do nothing, and not fail.
    npc->RunFleeStep();
    EXPECT_FALSE(npc->fleeDirect) << "no enemy";
    npc->AssignEnemy(foe);
    // Without waypoints: a direct flight to twice the enemy's distance behind.
    npc->RunFleeStep();
    ASSERT_TRUE(npc->fleeDirect);
    // The enemy is 300 ahead along z, so the target is 2 * 300 = 600 on the opposite side.
    EXPECT_FLOAT_EQ(npc->fleeTarget.z, -600.0f);
    float before = 0.0f, after = 0.0f, elevation = 0.0f;
    npc->MeasureAnglesToVob(foe, before, elevation);
    // The angle to the enemy is measured before and after one step; a growing amount means that
    // the fighter turns its back, to either side.
    npc->RunFleeStep();
    npc->MeasureAnglesToVob(foe, after, elevation);
    EXPECT_GT(std::fabs(after), std::fabs(before)) << "turning away";
    // The trace ends (here: its time is up): the flight counts as arrived and
    // the call after plans anew instead of standing for good.
    Play(npc, "S_1HRUN");
    npc->rbt.timeLeft = 0.0f;
    npc->RunFleeStep();
    EXPECT_TRUE(npc->fleeArrived);
    // The end takes two calls: the first marks the arrival, this one drops the old flight, so the
    // checks below start with fleeDirect false.
    npc->RunFleeStep();
    EXPECT_FALSE(npc->fleeDirect);
    // Behind the wall the enemy is out of sight: nothing.
    StandAt(npc, {3000, 0, 0});
    StandAt(foe, {3000, 0, 1000});
    npc->RunFleeStep();
    EXPECT_FALSE(npc->fleeDirect);
    // An enemy taken out of the world is fled from no more.
    StandAt(npc, {0, 0, 0});
    StandAt(foe, {0, 0, 300});
    // The enemy is only detached and stays set in the fighter, so the flight starts again after
    // the insertion without a new AssignEnemy.
    world->DetachVob(foe);
    npc->RunFleeStep();
    EXPECT_FALSE(npc->fleeDirect);
    world->InsertVob(foe);
    StandAt(foe, {0, 0, 300});
    npc->RunFleeStep();
    EXPECT_TRUE(npc->fleeDirect) << "back in the world";
}

TEST_F(FightAITest, FleeingTakesARouteToTheWaypointAwayFromTheEnemy) {
    // BEHIND lies exactly at the point twice the enemy's distance behind, (0, 0, -600); ASIDE is
    // about 922 away from it and so comes second.
    for (const auto& [name, at] : {std::pair{"BEHIND", zVECTOR3(0, 0, -600)}, {"ASIDE", zVECTOR3(700, 0, 0)}}) {
        zCWaypoint* waypoint = theObjectFactory->NewWaypoint();
        waypoint->SetName(name);
        waypoint->SetPositionWorld(at);
        world->GetWayNet()->InsertWaypoint(waypoint);
    }
    oCNpc* npc = Fighter({0, 0, 0});
    oCNpc* foe = Fighter({0, 0, 300});
    npc->AssignEnemy(foe);
    // Gives the waypoint name only if the queue holds exactly one message and this is a route,
    // otherwise an empty text. The name is copied before TakeQueue releases the message, and the
    // emptied queue leaves the next step a clean start.
    const auto routeTarget = [npc] {
        zCEventManager* events = npc->GetEventManager(0);
        auto* go =
            events && events->CountMessages() == 1 ? zDYNAMIC_CAST<oCMsgMovement>(events->MessageAt(0)) : nullptr;
        const std::string target = go && go->GetSubType() == oCMsgMovement::EV_GOROUTE ? go->targetName.ToChar() : "";
        TakeQueue(npc);
        return target;
    };
    npc->RunFleeStep();
    EXPECT_EQ(routeTarget(), "BEHIND");
    EXPECT_FALSE(npc->fleeDirect);
    // Still the same closest waypoint: the second closest is taken.
    npc->RunFleeStep();
    EXPECT_EQ(routeTarget(), "ASIDE");
}

}  // namespace
