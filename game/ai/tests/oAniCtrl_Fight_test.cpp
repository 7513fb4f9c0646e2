// The melee fight of the human controller on small models whose hit
// animations carry chosen definition tags: the tag reader, the hit step with
// its combo window, hits and parades, the distance correction and the NPC's
// collision object, weapon draw and sheathe, and the player's fight keys.
#include "game/ai/oAIHuman.h"

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/ai/tests/oHumanAI_testsupport.h"
#include "game/items/oItem.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame_internal.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using aitest::Identity;
using Tags = std::vector<std::pair<std::string, std::string>>;

// The fight keys' device: logical keys held or pressed in this frame.
class FightInput : public zCInput {
public:
    // Held keys read as a full 1.0 and the others as 0, so there is no half-pressed state. The
    // answer stays the same until a test assigns the sets again, because nothing here lets a key
    // go by itself.
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.count(id) ? 1 : 0; }
    void ProcessInputEvents() override {}
    // The two sets are independent. A key struck in this frame must be put in both, while a key
    // that is only in held counts as kept down from earlier. Some cases below use exactly that
    // difference.
    std::set<int> held, pressed;
};

// The values go into the sets of FightInput as plain ints and are compared with the ids the
// controller asks for. They therefore have to equal the engine's logical key numbers; a wrong
// number would simply read as a key that is not held.
enum Key : int {
    kLeft = 1,
    kRight = 2,
    kUp = 3,
    kDown = 4,
    kAction = 5,
    kWeapon = 8,
    kSMove = 11,
    kParade = 25,
    kActionLeft = 26,
    kActionRight = 27,
};

// The two-step combo every hit animation of the fixture has unless a test
// gives other tags: hits at 10 and 25, windows 12..16 and 27..32, ends 18
// and 35.
const Tags kTwoStepCombo = {{"DEF_OPT_FRAME", "10 25"},
                            {"DEF_HIT_END", "18 35"},
                            {"DEF_WINDOW", "12 16 27 32"},
                            {"DEF_HIT_LIMB", "ZS_RIGHTHAND"},
                            {"DEF_DIR", "OL"}};

// Base of the fight tests. It builds models and NPCs on demand, feeds the controller keys through
// its own input device and collects the strikes the controller reports. The controller's listener,
// the input device and the control scheme are globals, so SetUp saves or sets them and TearDown
// puts them back.
class FightTest : public aitest::HumanGameTest {
protected:
    void SetUp() override {
        HumanGameTest::SetUp();
        Compile(
            "INSTANCE ITMW_SWORD(C_ITEM) { ID = 1; };\n"
            "INSTANCE ITRW_BOW(C_ITEM) { ID = 2; };\n"
            "INSTANCE ITRW_ARROW(C_ITEM) { ID = 3; };\n");
        // Run here and again in TearDown, so that values the controller took from one test's
        // script do not reach the next test, whose script is compiled anew.
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        // The listener is static and captures this fixture. It must be reset in TearDown, or a hit
        // in a later test would write into the strikes of a fixture that no longer exists. Each
        // record is copied, so it can be read after the hit is over.
        oCAniCtrl_Human::s_strikeListener = [this](oCAniCtrl_Human&, const oCAniCtrl_Human::StrikeRecord& r) {
            strikes.push_back(r);
        };
        savedInput = zinput;
        // The global now points at a member of the fixture. The old device has to be back in place
        // before the fixture is destroyed, which TearDown does.
        zinput = &input;
        // Only saved here, not set. Tests that depend on the scheme write useTarvos1Controls
        // themselves, once per case, and need not restore it.
        savedScheme = useTarvos1Controls;
    }
    void TearDown() override {
        oCAniCtrl_Human::s_strikeListener = nullptr;
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        zinput = savedInput;
        useTarvos1Controls = savedScheme;
        // Gives back the one reference per item that Item() kept. Whoever else is meant to own an
        // item needs a reference of its own, as the arrows of the bow test get.
        for (oCItem* item : items) item->Release();
        HumanGameTest::TearDown();
    }

    // A human model with the fight animations; `hitTags` maps an animation
    // to the tags of its first frame.
    zCModelPrototype* MakeModel(const char* name, const std::map<std::string, Tags>& hitTags,
                                const std::vector<std::string>& extra = {}) {
        auto* proto = new zCModelPrototype();
        // Both nodes have the identity transform, so the hand lies at the model's origin. Where a
        // limb is in the world then follows from the position of the NPC alone.
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, Identity());
        proto->AddNode("ZS_RIGHTHAND", root, Identity());
        std::vector<std::string> anis = {"S_RUN",        "S_1HRUN",         "S_1H",        "S_FISTRUN",    "S_FIST",
                                         "S_MAGRUN",     "S_MAG",           "T_RUN_2_1H",  "T_1HRUN_2_1H", "T_1H_2_RUN",
                                         "T_1HPARADE_0", "T_1HPARADEJUMPB", "T_RUN_2_FIST"};
        anis.insert(anis.end(), extra.begin(), extra.end());
        // The hit animations join the list by their keys. A name given in both hitTags and extra
        // would be added to the model twice, so callers list a hit animation only in hitTags.
        for (const auto& [ani, tags] : hitTags) anis.push_back(ani);
        for (const std::string& ani : anis) {
            const bool hit = hitTags.count(ani) != 0;
            // Hit animations get 40 frames because the default combo ends at frame 35 and the
            // tests step up to there; the others need only 10. The walk of 0 keeps an animation
            // from moving the NPC, so the distances a test sets stay as they are.
            zCModelAni* a = modeltest::MakeAni(*proto, ani.c_str(), hit ? 40 : 10, modeltest::LinearWalk(0.0f));
            a->layer = 1;
            if (hit) {
                const Tags& tags = hitTags.at(ani);
                // One event per tag, with the whole list in the first text: "10 25" is a single
                // string that the controller's tag reader has to split. An empty tag list still
                // makes a 40-frame hit animation, only without events, which the test without tags
                // uses.
                auto* events = new zTAniEvent[tags.size()];
                for (size_t i = 0; i < tags.size(); ++i) {
                    events[i].kind = zMDL_EVENT_TAG;
                    events[i].tag = tags[i].first.c_str();
                    events[i].texts[0] = tags[i].second.c_str();
                }
                a->SetEvents(events, static_cast<int>(tags.size()));
            }
            proto->AddAni(a);
        }
        // Comes after the loop, so that the complete set of animations is prepared at once. An
        // animation added later would miss this step.
        proto->PrepareAnis();
        // Place() asks for the model by this name plus ".MDS". Models made within one test
        // therefore need different names, which is why the tests with several models number them.
        proto->SetModelProtoName(name);
        protos.push_back(proto);
        return proto;
    }

    oCNpc* Npc(const char* model, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        return Place(static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1), model, at);
    }
    // Gives the NPC the model, puts it into the world with 100 hitpoints.
    oCNpc* Place(oCNpc* npc, const char* model, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
        // The NPC has its model before it enters the world and before EnsureHumanAI, so the
        // controller is set up on an NPC that already has a skeleton and animations to look up.
        npc->SetVisual(zSTRING(model) + ".MDS");
        world->InsertVob(npc);
        npc->SetWorldPos(at);
        npc->EnsureHumanAI();
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
        npc->AssignTrueGuild(1);
        // The base reach for the distances in the tests: a victim at 60 can be hit, one at 400
        // cannot, and the distance correction starts from 100.
        npc->fightRangeBase = 100;
        // Puts the NPC on the list the fixture works through at the end. An NPC a test makes
        // without Place() has to be added by hand.
        npcs.push_back(npc);
        return npc;
    }
    // Dereferences without a check, so the NPC must have its human controller already. Place()
    // sees to that with EnsureHumanAI.
    static oCAIHuman& Ctrl(oCNpc* npc) { return *npc->QueryAniCtrl(); }
    static int Id(oCNpc* npc, const char* ani) { return ModelOf(npc)->ResolveAniName(ani); }
    // Puts the running hit animation on the frame.
    static void AtFrame(oCNpc* npc, int frame) {
        // Looks the animation up by the controller's current hit id, so a hit must be running. The
        // assertion only leaves this helper, not the calling test; the loops below therefore check
        // for the running hit before they call it.
        zCModelAniInst* inst = ModelOf(npc)->FindActiveAniInst(Ctrl(npc).GetHitAniId());
        ASSERT_NE(inst, nullptr);
        // The half frame keeps the value clear of rounding at a frame border: frame 12 becomes
        // 12.5, which still truncates to 12.
        inst->actFrame = static_cast<float>(frame) + 0.5f;
    }
    int Count(oCAniCtrl_Human::StrikeRecord::Kind kind) const {
        int n = 0;
        for (const auto& s : strikes) n += s.kind == kind ? 1 : 0;
        return n;
    }
    // The subtypes of the messages of a class waiting in the NPC's queue.
    template <class Msg>
    static std::vector<int> Queued(oCNpc* npc) {
        std::vector<int> types;
        // An NPC without an event manager gives an empty list. Messages of other classes are
        // passed over, and the rest keep the order of the queue.
        zCEventManager* events = npc->GetEventManager(0);
        for (int i = 0; events && i < events->CountMessages(); ++i)
            if (auto* m = zDYNAMIC_CAST<Msg>(events->MessageAt(i))) types.push_back(m->GetSubType());
        return types;
    }

    // An item of the script's instance with the flags; released with the test.
    oCItem* Item(const char* instance, uint32_t flags = 0) {
        oCItem* item =
            static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(game->GetGameParser().FindSymbolIndex(instance));
        // Flags are added to those the item already has, never replaced; 0 leaves the item as its
        // script instance made it.
        if (flags) item->AddFlags(flags);
        items.push_back(item);
        return item;
    }

    FightInput input;
    std::vector<oCItem*> items;
    zCInput* savedInput = nullptr;
    int savedScheme = 1;
    std::vector<oCAniCtrl_Human::StrikeRecord> strikes;
};

// ---- definition tags --------------------------------------------------------------------------------

TEST_F(FightTest, HitTagsFillTheComboRecords) {
    // A record in the table may be shorter than the five fields. Only the values given are
    // compared, so {10} checks the hit frame and says nothing about the end or the window.
    struct Case {
        const char* what;
        Tags tags;
        int count;
        std::vector<std::vector<int>> records;  // hitFrame, endFrame, windowStart, windowEnd, direction
    };
    // The count comes from the frame list alone. With frames "10 20" and ends "18 35 50" it is 2,
    // yet the third end still lands in record 2, whose hit frame is 0. Three direction letters
    // without frames likewise fill three records with a count of 0. In "x 5" the word stops the
    // list, so the 5 does not turn up in the second record.
    const Case cases[] = {
        {"two frames", {{"DEF_OPT_FRAME", "10 20"}}, 2, {{10}, {20}, {0}}},
        {"ends follow the frames",
         {{"DEF_OPT_FRAME", "10 20"}, {"DEF_HIT_END", "18 35 50"}},
         2,
         {{10, 18}, {20, 35}, {0, 50}}},
        {"window pairs",
         {{"DEF_OPT_FRAME", "10 20"}, {"DEF_WINDOW", "5 12 25 32"}},
         2,
         {{10, 0, 5, 12}, {20, 0, 25, 32}, {0, 0, 0, 0}}},
        {"direction letters", {{"DEF_DIR", "LRO"}}, 0, {{0, 0, 0, 0, 'L'}, {0, 0, 0, 0, 'R'}, {0, 0, 0, 0, 'O'}}},
        {"no number reads 0", {{"DEF_OPT_FRAME", "x 5"}}, 0, {{0}, {0}}},
        {"ten frames count nine", {{"DEF_OPT_FRAME", "1 2 3 4 5 6 7 8 9 10 11"}}, 9, {{1}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The index of the case gives each model its own name, TAGS0, TAGS1 and so on. With one
        // shared name a later case could be handed the tags of an earlier one.
        const std::string name = std::string("TAGS") + std::to_string(&c - cases);
        MakeModel(name.c_str(), {{"S_1HATTACK", c.tags}});
        oCNpc* npc = Npc(name.c_str());
        oCAIHuman& ctrl = Ctrl(npc);
        // The tags are read when the hit starts, before the first step, and no target is needed
        // for it. The records can be checked right away.
        ctrl.StartHit(Id(npc, "S_1HATTACK"), nullptr);
        EXPECT_EQ(ctrl.GetComboCount(), c.count);
        for (size_t i = 0; i < c.records.size(); ++i) {
            const auto& r = ctrl.ComboRecord(static_cast<int>(i));
            const int got[] = {r.hitFrame, r.endFrame, r.windowStart, r.windowEnd, r.direction};
            for (size_t k = 0; k < c.records[i].size(); ++k) EXPECT_EQ(got[k], c.records[i][k]) << i << "," << k;
        }
    }
    // Belongs to the last case, whose NPC is the newest on the list. The tenth number of its list
    // is stored in record 9 although the count stays at 9, so the last record is filled but not
    // counted as a combo step.
    EXPECT_EQ(Ctrl(npcs.back()).ComboRecord(9).hitFrame, 10);
}

TEST_F(FightTest, LaterHitKeepsRecordsItsListsDoNotReachAndReadsTheMultiplier) {
    // The second hit shows what a shorter list leaves behind. After "10 20 30", the list "7"
    // writes 7 into record 0 and 0 into record 1, where it ends, while record 2 keeps its 30. Code
    // that walks the records must therefore go by the count and not look for leftover values.
    MakeModel("KEEP", {{"S_1HATTACK", {{"DEF_OPT_FRAME", "10 20 30"}, {"DEF_DAM_MULTIPLY", "2.5"}}},
                       {"T_1HATTACKL", {{"DEF_OPT_FRAME", "7"}, {"DEF_DAM_MULTIPLY", "nan"}}}});
    oCNpc* npc = Npc("KEEP");
    oCAIHuman& ctrl = Ctrl(npc);
    ctrl.StartHit(Id(npc, "S_1HATTACK"), nullptr);
    EXPECT_FLOAT_EQ(npc->QueryDamageMultiplier(), 2.5f);
    ctrl.StartHit(Id(npc, "T_1HATTACKL"), nullptr);
    EXPECT_EQ(ctrl.GetComboCount(), 1);
    EXPECT_EQ(ctrl.ComboRecord(0).hitFrame, 7);
    EXPECT_EQ(ctrl.ComboRecord(1).hitFrame, 0);
    EXPECT_EQ(ctrl.ComboRecord(2).hitFrame, 30);
    // The text "nan" must not reach the damage calculation as a NaN, which would spread through
    // every product. It reads as 0, and it also replaces the 2.5 of the hit before.
    EXPECT_FLOAT_EQ(npc->QueryDamageMultiplier(), 0.0f);
}

TEST_F(FightTest, HitLimbsComeFromTheAnimationElseFromTheModelWideTags) {
    zCModelPrototype* proto = MakeModel(
        "LIMBS", {{"S_1HATTACK", {{"DEF_HIT_LIMB", "ZS_RIGHTHAND"}}}, {"T_1HATTACKL", {{"DEF_OPT_FRAME", "5"}}}});
    // The middle name matches no node on purpose. The reader stops there, so ZS_RIGHTHAND behind
    // it is not used although the model has that node.
    auto* wide = new zTAniEvent;
    wide->tag = "DEF_HIT_LIMB";
    wide->texts[0] = "BIP01";
    wide->texts[1] = "NO_SUCH_NODE";
    wide->texts[2] = "ZS_RIGHTHAND";
    proto->modelEvents.push_back(wide);
    oCNpc* npc = Npc("LIMBS");
    oCAIHuman& ctrl = Ctrl(npc);
    // This animation names its own limb, so the model-wide list is not consulted: limb 1 stays
    // empty instead of being filled from there.
    ctrl.StartHit(Id(npc, "S_1HATTACK"), nullptr);
    EXPECT_EQ(ctrl.GetHitLimb(0), ModelOf(npc)->FindNodeByName("ZS_RIGHTHAND"));
    EXPECT_EQ(ctrl.GetHitLimb(1), nullptr);
    // No limb in the animation: the model-wide list, up to the unknown name.
    ctrl.StartHit(Id(npc, "T_1HATTACKL"), nullptr);
    EXPECT_EQ(ctrl.GetHitLimb(0), ModelOf(npc)->FindNodeByName("BIP01"));
    EXPECT_EQ(ctrl.GetHitLimb(1), nullptr);
    EXPECT_EQ(ctrl.GetHitLimb(2), nullptr);
}

TEST_F(FightTest, HitWithoutFrameTagsAndComboInputNeitherOverrunsNorHangs) {
    MakeModel("NOTAGS", {{"S_1HATTACK", {}}});
    oCNpc* npc = Npc("NOTAGS");
    oCAIHuman& ctrl = Ctrl(npc);
    ctrl.StartHit(Id(npc, "S_1HATTACK"), nullptr);
    // Asks for a combo in every frame of a hit that has neither hit frames nor windows. The step
    // index must stay inside the record array the whole time, and the loop leaves early if the
    // controller ends the hit.
    for (int frame = 0; frame < 40; ++frame) {
        if (!ModelOf(npc)->FindActiveAniInst(ctrl.GetHitAniId())) break;
        AtFrame(npc, frame);
        ctrl.HitStep(true);
        // Fatal assertions, because a step outside the array would make the following HitStep
        // calls read past the records.
        ASSERT_GE(ctrl.GetComboStep(), 0);
        ASSERT_LT(ctrl.GetComboStep(), oCAniCtrl_Human::kNumComboRecords);
    }
}

// ---- the hit step ---------------------------------------------------------------------------------

class ComboTest : public FightTest {
protected:
    void SetUp() override {
        FightTest::SetUp();
        MakeModel("FIGHTER", {{"S_1HATTACK", kTwoStepCombo}});
        attacker = Npc("FIGHTER");
        victim = Npc("FIGHTER", zVECTOR3(0, 0, 60));
        // An NPC's hit lands only on its current enemy, so without this line the strikes of the
        // tests below would not count.
        attacker->AssignEnemy(victim);
        // Blunt damage 20.
        attacker->GetScriptBlock()->SetInt(oCNpc::OFS_DAMAGETYPE, 2);
        // The last argument is the index into the damage array, 1 for blunt. The damage type of 2
        // set just before is the matching bit, 1 << 1. Both are needed: the type names the kind of
        // damage, the array its amount.
        attacker->GetScriptBlock()->SetInt(oCNpc::OFS_DAMAGE, 20, 1);
    }
    void Start() {
        // Clears what still plays from an earlier run, so a test may call Start() again and again
        // and get a new hit from its first step each time.
        ModelOf(attacker)->StopAnisInLayers(1, 1000);
        Ctrl(attacker).StartHit(Id(attacker, "S_1HATTACK"), victim);
    }
    // Steps frames first..last with the combo key in the listed frames.
    void Frames(int first, int last, std::set<int> keys = {}) {
        // Each frame is set by hand and followed by one HitStep, so the outcome does not depend on
        // the timer. If the hit ends early the remaining frames are skipped without an error;
        // tests have to check the strikes or Ended() afterwards.
        for (int frame = first; frame <= last; ++frame) {
            if (!ModelOf(attacker)->FindActiveAniInst(Ctrl(attacker).GetHitAniId())) return;
            AtFrame(attacker, frame);
            Ctrl(attacker).HitStep(keys.count(frame) != 0);
        }
    }
    // The step that ended the hit played the stand.
    bool Ended() { return Playing(attacker, "S_RUN"); }
    oCNpc* attacker = nullptr;
    oCNpc* victim = nullptr;
    // Level polygons a test puts into the world; they outlive it.
    std::vector<std::unique_ptr<zCPolygon>> levelPolys;
};

TEST_F(ComboTest, KeyInsideTheWindowChainsTheNextStepAndBothHitsLand) {
    Start();
    // Frame 10 lands the first hit. The key in frame 12, the first of the window 12..16, moves the
    // combo to step 1 and the animation to frame 15.
    Frames(0, 12, {12});
    EXPECT_EQ(Ctrl(attacker).GetComboStep(), 1);
    zCModelAniInst* inst = ModelOf(attacker)->FindActiveAniInst(Ctrl(attacker).GetHitAniId());
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(static_cast<int>(inst->actFrame), 15);  // windowEnd - 1
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 1);
    // Goes on after the frame the combo jumped to. Frame 25 lands the second hit, the window
    // 27..32 passes without a key, and frame 34 is the last before the end at 35.
    Frames(16, 34);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 2);
    EXPECT_FALSE(Ended());
    Frames(35, 35);
    EXPECT_TRUE(Ended());  // no key in the second window: the hit ended
}

TEST_F(ComboTest, KeyBeforeTheWindowSpendsTheStepsInput) {
    Start();
    // Frame 11 lies one before the window 12..16. That early key uses up the only try of this
    // step, so the well-timed key in frame 13 no longer chains and the hit ends at 18 with the
    // single strike of frame 10.
    Frames(0, 18, {11, 13});
    EXPECT_EQ(Ctrl(attacker).GetComboStep(), 0);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 1);
}

TEST_F(ComboTest, AbortingTheAttackersActionsEndsTheRunningHit) {
    // As a stumble does: the hit stops before its hit frame and lands no more.
    Start();
    Frames(0, 5);
    // Read before the abort, since the controller sets its hit id to -1 there and the old
    // animation could not be looked up any more.
    const int hit = Ctrl(attacker).GetHitAniId();
    attacker->AbortActions();
    EXPECT_EQ(ModelOf(attacker)->FindActiveAniInst(hit), nullptr);
    EXPECT_EQ(Ctrl(attacker).GetHitAniId(), -1);
    EXPECT_TRUE(Ctrl(attacker).IsComboWindowOver());
    EXPECT_FALSE(Ctrl(attacker).HitStep(false));
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 0);
}

TEST_F(ComboTest, TargetThatLeftTheReachIsNotHitInThatStep) {
    Start();
    Frames(0, 9);
    // Moved after the hit began but before its hit frame 10. The reach is thus tested at the
    // moment of the blow and not when the hit starts; 400 is far beyond the base reach of 100.
    victim->SetWorldPos(zVECTOR3(0, 0, 400));
    Frames(10, 17);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 0);
}

TEST_F(ComboTest, ParadeTable) {
    // Each row sets the guilds, the fight modes and the direction the victim faces. Fight mode 1
    // is fists. The two monster rows differ only in the parade: a plain one does not stop the fist
    // blow of guild 20, the jump back does.
    struct Case {
        const char* what;
        const char* parade;
        int victimGuild, attackerGuild, attackerMode, victimMode;
        bool behind, fly;
        bool parried;
    };
    // Guild 20 is a monster's.
    const Case cases[] = {
        {"plain parade", "T_1HPARADE_0", 1, 1, 3, 3, false, false, true},
        {"from behind", "T_1HPARADE_0", 1, 1, 3, 3, true, false, false},
        {"fly damage is never parried", "T_1HPARADE_0", 1, 1, 3, 3, false, true, false},
        {"monster fist against a plain parade", "T_1HPARADE_0", 1, 20, 1, 3, false, false, false},
        {"monster fist against a jump parade, one-handed", "T_1HPARADEJUMPB", 1, 20, 1, 3, false, false, true},
        {"jump parade needs mode 3 or 4", "T_1HPARADEJUMPB", 1, 1, 3, 1, false, false, false},
        {"no parade running", nullptr, 1, 1, 3, 3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strikes.clear();
        victim->SetWorldPos(zVECTOR3(0, 0, 60));
        // Attacker and victim serve all rows, so everything a former row changed is set again.
        // Without rotation the victim has its back to the attacker, which is the case from behind;
        // the other rows turn it round.
        victim->ClearWorldRotation();
        if (!c.behind) victim->FaceVob(attacker);
        victim->AssignTrueGuild(c.victimGuild);
        attacker->AssignTrueGuild(c.attackerGuild);
        attacker->AssignFightMode(c.attackerMode);
        victim->AssignFightMode(c.victimMode);
        // Index 4 is the fly damage. Writing 0 in the other rows matters, because the 5 of the fly
        // row would otherwise stay and make the rows after it impossible to parry.
        attacker->GetScriptBlock()->SetInt(oCNpc::OFS_DAMAGE, c.fly ? 5 : 0, 4);
        ModelOf(victim)->StopAnisInLayers(1, 1000);
        if (c.parade) ModelOf(victim)->PlayAniByName(c.parade);
        Start();
        // Stops right at the first hit frame, so exactly one blow is judged. It must show up
        // either as a parade or as an attack, never as both.
        Frames(0, 10);
        EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::PARADE), c.parried ? 1 : 0);
        EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), c.parried ? 0 : 1);
    }
}

// Swapping the two materials gives the same effect name, so one effect serves both orders: METAL
// stands before WOOD in the alphabet. Two equal materials give the name once and not doubled.
TEST_F(ComboTest, ParadeSparksJoinTheMaterialsInTextOrder) {
    EXPECT_EQ(oCAniCtrl_Human::ParadeEffectName(2, 0), "CPFX_IAI_METAL_WOOD");
    EXPECT_EQ(oCAniCtrl_Human::ParadeEffectName(0, 2), "CPFX_IAI_METAL_WOOD");
    EXPECT_EQ(oCAniCtrl_Human::ParadeEffectName(1, 1), "CPFX_IAI_STONE");
}

// An NPC that keeps the descriptor of the last hit.
class DescriptorNpc : public oCNpc {
public:
    // Does not call the base class, so the target loses no hitpoints and does not react; the same
    // NPC can take several hits in one test. The fields are copied because the descriptor is only
    // lent for the call.
    void OnDamage(oTDamageDescriptor& desc) override {
        ++hits;
        validFields = desc.validFields;
        weaponKind = desc.weaponKind;
        blunt = desc.damage[1];
        total = desc.damageTotal;
        mode = desc.damageMode;
        multiplier = desc.damageMultiplier;
        location = desc.locationHit;
        attacker = desc.npcAttacker;
    }
    int hits = 0;
    uint32_t validFields = 0, weaponKind = 0, blunt = 0, mode = 0;
    float total = 0, multiplier = 0;
    zVECTOR3 location;
    oCNpc* attacker = nullptr;
};

TEST_F(ComboTest, CreateHitOnAnNpcBuildsTheDescriptorFromTheAttacker) {
    // Made directly, since the factory would give a plain NPC. The steps of Place() that matter
    // here are repeated by hand, including the entry in npcs that has it released at the end.
    auto* target = new DescriptorNpc();
    target->SetVisual("FIGHTER.MDS");
    world->InsertVob(target);
    target->SetWorldPos(zVECTOR3(0, 0, 70));
    npcs.push_back(target);
    target->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
    target->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
    attacker->AssignEnemy(target);
    attacker->AssignFightMode(1);
    attacker->AssignDamageMultiplier(2.0f);
    Ctrl(attacker).CreateHit(target);
    ASSERT_EQ(target->hits, 1);
    EXPECT_EQ(target->validFields, 0x38fu);
    EXPECT_EQ(target->weaponKind, 1u);
    EXPECT_EQ(target->blunt, 20u);
    // The total stays at 20 although the multiplier is 2. The multiplier travels in its own field,
    // and applying it is left to whoever receives the descriptor.
    EXPECT_FLOAT_EQ(target->total, 20.0f);
    EXPECT_EQ(target->mode, 2u);
    EXPECT_FLOAT_EQ(target->multiplier, 2.0f);
    EXPECT_FLOAT_EQ(target->location.z, 70.0f);
    EXPECT_EQ(target->attacker, attacker);
    // A drawn weapon gives its own damage per type.
    oCItem* sword = Item("ITMW_SWORD", oCItem::ITEM_SWD);
    // The attacker's own blunt damage is still 20. Getting 33 afterwards proves that the number
    // came from the weapon in the hand and was not added to the NPC's own.
    sword->GetScriptBlock()->SetInt(oCItem::OFS_DAMAGE, 33, 1);
    attacker->PutInSlot("ZS_RIGHTHAND", sword, false);
    attacker->AssignFightMode(3);
    Ctrl(attacker).CreateHit(target);
    ASSERT_EQ(target->hits, 2);
    EXPECT_EQ(target->weaponKind, 2u);
    EXPECT_EQ(target->blunt, 33u);
    // An NPC not the attacker's enemy is not hit by an NPC.
    attacker->AssignEnemy(victim);
    Ctrl(attacker).CreateHit(target);
    EXPECT_EQ(target->hits, 2);
    // No target at all: the call just has to return.
    Ctrl(attacker).CreateHit(nullptr);
}

// A plain object that keeps the engine's damage events it is sent.
class DamagedVob : public zCVob {
public:
    // Takes the place of the engine's handling, so the box only counts and remembers. This is a
    // different overload from the one DescriptorNpc uses: the engine passes the values one by one,
    // not in a descriptor.
    void OnDamage(zCVob* other, zCVob* source, float amount, int kind, const zVECTOR3&) override {
        ++hits;
        damage = amount;
        type = kind;
        from = source;
        (void)other;
    }
    int hits = 0;
    float damage = 0.0f;
    int type = 0;
    zCVob* from = nullptr;
};

// On an object that is no NPC the hit is the engine's damage event: the
// damage times the multiplier plus the strength for a fist or melee blow,
// the damage kinds of the attacker, the attacker as its source.
TEST_F(ComboTest, CreateHitOnAnotherObjectSendsTheEngineDamageEvent) {
    auto* box = new DamagedVob();
    world->InsertVob(box);
    box->SetWorldPos(zVECTOR3(0, 0, 70));
    attacker->AssignFightMode(oCNpc::NPC_WEAPON_FIST);
    // Attribute 4 is the strength. It is set to 7 so that it can be told apart from the other
    // parts of the sum.
    attacker->AssignAttribute(4, 7);
    attacker->AssignDamageMultiplier(2.0f);
    Ctrl(attacker).CreateHit(box);
    EXPECT_EQ(box->hits, 1);
    // Gives 47. The multiplier works on the damage only and the strength is added after it;
    // multiplying the sum instead would give 54.
    EXPECT_FLOAT_EQ(box->damage, 20.0f * 2.0f + 7.0f);
    EXPECT_EQ(box->type, 2);
    EXPECT_EQ(box->from, attacker);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::ATTACK), 0) << "a plain object has no hit material";
    // The box is neither in npcs nor in items, so the fixture would not give back the reference
    // made by new.
    box->Release();
}

// The striking hand in a wall before the combo window: sparks and the
// level's sound once in each step of the combo, not in every frame it
// touches; the world's flag keeps them away.
TEST_F(ComboTest, ALimbOnTheLevelStrikesOncePerStep) {
    // The helper keeps its polygons in the fixture's levelPolys, because the world goes on using
    // them after this test body has ended.
    aitest::LevelPolys level(levelPolys);
    level.WallZ(10.0f, -200, 200, -100, 100, -1.0f);
    level.BuildInto(world);
    // Each frame as the attack message runs it: the hit step, then the
    // level test.
    const auto frames = [&](int first, int last, int key) {
        // Like Frames(), but with the level test after each step. The order counts: the hit step
        // may move the combo on, and the level test then has to see the new step. A key of -1
        // matches no frame.
        for (int frame = first; frame <= last; ++frame) {
            if (!ModelOf(attacker)->FindActiveAniInst(Ctrl(attacker).GetHitAniId())) return;
            AtFrame(attacker, frame);
            Ctrl(attacker).HitStep(frame == key);
            Ctrl(attacker).CheckLevelStrike();
        }
    };
    Start();
    // The hand touches the wall in each of these twelve frames, yet only one strike is reported.
    // Frame 11 is the last before the combo window opens at 12.
    frames(0, 11, -1);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::LEVEL), 1);
    // The key in the window starts the second step, which strikes once more.
    frames(12, 26, 12);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::LEVEL), 2);

    // The same run again with the flag set. Since the run above has shown that this wall does
    // cause a strike, the 0 below can only come from the flag.
    strikes.clear();
    world->SuppressLevelStrikes(true);
    Start();
    frames(0, 11, -1);
    EXPECT_EQ(Count(oCAniCtrl_Human::StrikeRecord::LEVEL), 0);
    // Set back so that the world leaves the test as it came.
    world->SuppressLevelStrikes(false);
}

// ---- distance correction and the collision object ------------------------------------------------------

TEST_F(ComboTest, DistanceCorrectionPushesBackAndForcesContacts) {
    // There are two thresholds: closer than the limit, the attacker is pushed back and the
    // victim's contacts are forced; closer still, the attacker's are forced too. With guild 1, 70
    // meets only the first and 50 meets both. With guild 45 a distance of 55 already causes
    // nothing.
    struct Case {
        int guild;
        float distance;
        bool pushed, attackerForced;
    };
    // Reach 100, scaler 0.75: limit 75; guild 45 halves the reach: 50.
    const Case cases[] = {
        {1, 70.0f, true, false},   {1, 50.0f, true, true},  {1, 80.0f, false, false},
        {45, 55.0f, false, false}, {45, 30.0f, true, true},
    };
    SetFrame(20, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.guild) + " at " + std::to_string(c.distance));
        attacker->GetScriptBlock()->SetInt(oCNpc::OFS_GUILD, c.guild);
        attacker->SetWorldPos(zVECTOR3(0, 0, 0));
        victim->SetWorldPos(zVECTOR3(0, 0, c.distance));
        // New collision objects for each row. Forced contacts stay on an object until they are
        // used up, so those of one row would otherwise show up in the next, where -1 is expected.
        auto* theirs = new oCCollObjectCharacter();
        auto* mine = new oCCollObjectCharacter();
        victim->ReplaceCollObject(theirs);
        attacker->ReplaceCollObject(mine);
        Ctrl(attacker).CorrectFightDistance();
        // The victim stands on the positive z side, so a move to -0.5 leads away from it. Only the
        // attacker gives way.
        EXPECT_NEAR(attacker->GetWorldPos().z, c.pushed ? -0.5f : 0.0f, 2e-3f);
        EXPECT_EQ(theirs->GetForcedContactCount(), c.pushed ? 10 : -1);
        EXPECT_EQ(theirs->GetForcedContactVob(), c.pushed ? attacker : nullptr);
        EXPECT_EQ(mine->GetForcedContactCount(), c.attackerForced ? 10 : -1);
    }
}

TEST_F(ComboTest, CollisionObjectAnswersForItsOwner) {
    auto* object = new oCCollObjectCharacter();
    victim->ReplaceCollObject(object);
    EXPECT_FALSE(object->IsOwnerLifeless());
    victim->SetHitpoints(0);
    EXPECT_TRUE(object->IsOwnerLifeless());
    // The NPC states its turn rate in degrees and the collision code wants radians; the factor is
    // pi / 180.
    EXPECT_NEAR(object->MaxTurnRadians(), victim->QueryTurnRate() * 0.017453292f, 1e-6f);

    object->ForceContacts(attacker, oCCollObjectCharacter::kForcedContacts);
    // The budget belongs to the vob it was granted for. The question for another vob is refused
    // and costs nothing, since the attacker still gets its full ten afterwards.
    EXPECT_FALSE(object->ConsumeStepBudget(victim));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(object->ConsumeStepBudget(attacker)) << i;
    // The eleventh request fails: the budget counts down and does not start over by itself.
    EXPECT_FALSE(object->ConsumeStepBudget(attacker));

    // Another owner answers like the engine's character.
    oCCollObjectCharacter plain;
    EXPECT_FALSE(plain.IsOwnerLifeless());
    EXPECT_FALSE(plain.ConsumeStepBudget(attacker));
    EXPECT_FLOAT_EQ(plain.MaxTurnRadians(), 1.0f);
    EXPECT_EQ(plain.Kind(), &zCCollObjectCharacter::kind);
}

TEST_F(ComboTest, PairTestsAreRegisteredOnce) {
    // The detector is global and is made by the vob system, which may not have been started yet
    // when this test runs alone.
    if (!zCCollisionDetector::GetGlobal()) zCVob::InitVobSystem();
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    ASSERT_NE(detector, nullptr);
    const int kind = oCCollObjectCharacter::kind.kindNumber;
    // The game's kind must lie behind the engine's own numbers, or its pair tests would overwrite
    // those of an engine kind.
    ASSERT_GE(kind, zCOLL_NUM_ENGINE_KINDS);
    oCCollObjectCharacter::RegisterCollisionTests();
    EXPECT_TRUE(detector->HasPairTest(kind, kind));
    EXPECT_TRUE(detector->HasPairTest(kind, zCOLL_KIND_BOX_PASS_THROUGH));
    EXPECT_TRUE(detector->HasPairTest(zCOLL_KIND_PROJECTILE, kind));
    // Removes one pair on purpose. If the second registration did its work again, the pair would
    // be back; that it stays away shows the call does nothing after the first time.
    detector->SetStaticPairTest(kind, kind, nullptr);
    oCCollObjectCharacter::RegisterCollisionTests();
    EXPECT_FALSE(detector->HasPairTest(kind, kind));
    // The detector outlives this test, so the removed pair has to be put back.
    // RegisterCollisionTests() would not do it any more, hence the direct call.
    detector->RegisterCharacterKindPairTests(kind);
}

// ---- draw and sheathe ----------------------------------------------------------------------------------

TEST_F(FightTest, DrawingAndSheathingSetTheWeaponFields) {
    MakeModel("DRAW", {});
    oCNpc* npc = Npc("DRAW");
    oCAIHuman& ctrl = Ctrl(npc);
    ModelOf(npc)->PlayAniByName("S_RUN");
    // Fists: allowed by the hint, no weapon carried.
    EXPECT_FALSE(ctrl.DrawWeaponFromStand(oCNpc::NPC_WEAPON_FIST, 1, 0));
    // Either sign will do: the transition may still be playing or the controller may already have
    // chosen the fists. The fields checked next hold in both cases.
    EXPECT_TRUE(Playing(npc, "T_RUN_2_FIST") || ctrl.GetWmodeSelect() == oCNpc::NPC_WEAPON_FIST);
    EXPECT_EQ(ctrl.GetWeaponMode(), 2);
    EXPECT_EQ(ctrl.GetWmodeLast(), 0);
    EXPECT_EQ(ctrl.GetWmodeSelect(), oCNpc::NPC_WEAPON_FIST);
    EXPECT_TRUE(ctrl.GetChangeWeapon());
    EXPECT_EQ(ctrl.GetActionMode(), oCAniCtrl_Human::ANI_ACTION_CHOOSEWEAPON);
}

TEST_F(FightTest, SheathingWhileSwimmingPlaysOnlyTheSheatheAnimation) {
    MakeModel("SWIM", {});
    oCNpc* npc = Npc("SWIM");
    oCAIHuman& ctrl = Ctrl(npc);
    // Only the mode is set, no weapon is put in the hand: the test is about the animations and
    // fields of the sheathing, and the model has the one-handed animations for them.
    npc->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
    ctrl.SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
    ModelOf(npc)->StopAnisInLayers(1, 1000);
    ModelOf(npc)->PlayAniByName("S_1HRUN");
    // First phase: from the fight stand into the weapon stand.
    EXPECT_FALSE(ctrl.BeginRemoveWeapon());
    EXPECT_TRUE(Playing(npc, "T_1HRUN_2_1H"));
    EXPECT_EQ(ctrl.GetWmodeLast(), oCNpc::NPC_WEAPON_1HS);
    EXPECT_EQ(ctrl.GetActionMode(), oCAniCtrl_Human::ANI_ACTION_CHOOSEWEAPON);
    // Stands in for the transition running to its end. BeginRemoveWeapon() is meant to be called
    // until it returns true; it returned false while the fight stand had to be left, and from S_1H
    // it reports that the weapon can go.
    ModelOf(npc)->StopAnisInLayers(1, 1000);
    ModelOf(npc)->PlayAniByName("S_1H");
    EXPECT_TRUE(ctrl.BeginRemoveWeapon());
    // Second phase while swimming: no walk-mode stand, the sheathe alone.
    ctrl.AssignWalkModeValue(oCAniCtrl_Human::ANI_WALKMODE_SWIM);
    ctrl.SheatheWeapon();
    EXPECT_TRUE(Playing(npc, "T_1H_2_RUN"));
    EXPECT_FALSE(Playing(npc, "S_RUN"));
    EXPECT_EQ(ctrl.GetWeaponMode(), 1);
    EXPECT_EQ(ctrl.GetWmodeSelect(), 0);
    EXPECT_FALSE(ctrl.GetChangeWeapon());
    EXPECT_EQ(ctrl.GetActionMode(), oCAniCtrl_Human::ANI_ACTION_STAND);
    EXPECT_EQ(npc->QueryFightMode(), oCNpc::NPC_WEAPON_NONE);
}

// An NPC that notes the spell book's open and close messages sent to it
// (subtype, mode, removeSymbol) instead of running them.
class SpellBookNpc : public oCNpc {
public:
    // The cast gives null for messages that are not about magic, and their type becomes -1, so
    // they go on to the base class like the other magic messages. Open and close end here, which
    // means that the spell book's state does not change during the test.
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override {
        auto* magic = zDYNAMIC_CAST<oCMsgMagic>(message);
        const int type = magic ? magic->GetSubType() : -1;
        if (type == oCMsgMagic::EV_OPEN || type == oCMsgMagic::EV_CLOSE) {
            books.push_back({type, magic->what, magic->removeSymbol});
            return;
        }
        oCNpc::HandleEventMessage(message, source);
    }
    std::vector<std::vector<int>> books;
};

// Drawing from the stand per fight mode: the draw animation, the weapon
// fields and, for magic, the spell book opened with the caller's parameter
// (also when the model has no draw animation); switching: magic to fists
// closes the book, fists to magic opens it, fists to the sword sends nothing.
TEST_F(FightTest, DrawingAndSwitchingPlayTheModesAnimationsAndOpenOrCloseTheSpellBook) {
    // CHANGE has the draw and switch animations, while NODRAWMAG lacks T_RUN_2_MAG. The second
    // model is there to show that the book opens even if there is nothing to play.
    const std::vector<std::string> changes = {"T_RUN_2_MAG", "T_MAG_2_FIST", "T_FIST_2_MAG", "T_FIST_2_1H"};
    MakeModel("CHANGE", {}, changes);
    MakeModel("NODRAWMAG", {}, {"T_MAG_2_FIST"});
    enum Carry {
        kNothing,
        kSword,
        kSpell
    };
    const int kOpen = oCMsgMagic::EV_OPEN, kClose = oCMsgMagic::EV_CLOSE;
    // Makes a new NPC per row, carrying just what the row needs, since the controller picks the
    // mode from the weapons at hand. It ends in the stand S_RUN, from which the drawing starts.
    // The cast back is sound because Place() returns the very NPC it was given.
    const auto make = [&](const char* model, Carry carry) {
        auto* npc = static_cast<SpellBookNpc*>(Place(new SpellBookNpc(), model));
        if (carry == kSword) npc->PutInSlot("ZS_SWORD", Item("ITMW_SWORD", oCItem::ITEM_SWD), false);
        if (carry == kSpell) {
            auto* rune = new oCItem();
            npc->EnsureSpellBook()->InsertSpellItem(rune);
            // Gives back the reference from new; from here on the rune is the book's concern.
            rune->Release();
        }
        Ctrl(npc).SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
        ModelOf(npc)->StopAnisInLayers(1, 1000);
        ModelOf(npc)->PlayAniByName("S_RUN");
        return npc;
    };

    struct Draw {
        const char* what;
        const char* model;
        Carry carry;
        int previous, hint;
        int mode;
        const char* ani;  // nullptr: the model lacks it, the draw is over at once
        std::vector<std::vector<int>> books;
    };
    // The two numbers after the item are the former weapon and the hint. The 5 in the magic rows
    // is the third argument of DrawWeaponFromStand and must arrive unchanged in the message, next
    // to mode 7 for magic.
    const Draw draws[] = {
        {"fists", "CHANGE", kNothing, 1, 1, oCNpc::NPC_WEAPON_FIST, "T_RUN_2_FIST", {}},
        {"the sword", "CHANGE", kSword, 0, 0, oCNpc::NPC_WEAPON_DAG, "T_RUN_2_1H", {}},
        {"magic", "CHANGE", kSpell, 7, 0, oCNpc::NPC_WEAPON_MAG, "T_RUN_2_MAG", {{kOpen, 7, 5}}},
        {"magic without a draw animation", "NODRAWMAG", kSpell, 7, 0, oCNpc::NPC_WEAPON_MAG, nullptr, {{kOpen, 7, 5}}},
    };
    for (const Draw& d : draws) {
        SCOPED_TRACE(d.what);
        SpellBookNpc* npc = make(d.model, d.carry);
        oCAIHuman& ctrl = Ctrl(npc);
        // The return value says whether the drawing is already finished. It is false while a draw
        // animation runs and true when the model has none, so the fields for a running change are
        // checked only in the first case.
        EXPECT_EQ(ctrl.DrawWeaponFromStand(d.previous, d.hint, 5), d.ani == nullptr);
        EXPECT_EQ(npc->books, d.books);
        if (!d.ani) continue;
        EXPECT_TRUE(Playing(npc, d.ani));
        EXPECT_EQ(ctrl.GetWeaponMode(), 2);
        EXPECT_EQ(ctrl.GetWmodeLast(), 0);
        EXPECT_EQ(ctrl.GetWmodeSelect(), d.mode);
        EXPECT_TRUE(ctrl.GetChangeWeapon());
        EXPECT_EQ(ctrl.GetActionMode(), oCAniCtrl_Human::ANI_ACTION_CHOOSEWEAPON);
    }

    struct Switch {
        const char* what;
        Carry carry;
        int previous, hint, direction;
        const char* fromStand;
        int from, to;
        const char* ani;
        std::vector<std::vector<int>> books;
    };
    // The direction walks round the modes: from fists, 1 leads to the sword and -1 to magic, and
    // from magic 1 leads back to fists. A switch sends 1 as the last value of its book message,
    // where the drawing passed on the caller's number.
    const Switch switches[] = {
        {"fists to the sword", kSword, 1, 1, 1, "S_FIST", 1, 2, "T_FIST_2_1H", {}},
        {"fists to magic", kSpell, 1, 1, -1, "S_FIST", 1, 7, "T_FIST_2_MAG", {{kOpen, 7, 1}}},
        {"magic to fists", kSpell, 7, 0, 1, "S_MAG", 7, 1, "T_MAG_2_FIST", {{kClose, 7, 1}}},
    };
    for (const Switch& c : switches) {
        SCOPED_TRACE(c.what);
        SpellBookNpc* npc = make("CHANGE", c.carry);
        oCAIHuman& ctrl = Ctrl(npc);
        // A real draw first, so that the controller's fields have the values a switch starts from.
        // The assertion stops the test if the draw chose another mode, as the rest would then mean
        // nothing.
        ctrl.DrawWeaponFromStand(c.previous, c.hint, 0);
        ASSERT_EQ(ctrl.GetWmodeSelect(), c.from);
        ModelOf(npc)->StopAnisInLayers(1, 1000);
        // Puts the NPC straight into the stand of the drawn mode, as if the draw had played out.
        // SwitchWeapon refuses to act from another animation.
        ModelOf(npc)->PlayAniByName(c.fromStand);
        // The draw of the magic row has already noted an opened book. Without clearing it, the
        // comparison would see two messages instead of one.
        npc->books.clear();
        EXPECT_TRUE(ctrl.SwitchWeapon(c.direction));
        EXPECT_TRUE(Playing(npc, c.ani));
        EXPECT_EQ(npc->books, c.books);
        EXPECT_EQ(ctrl.GetWeaponMode(), 2);
        EXPECT_EQ(ctrl.GetWmodeLast(), c.from);
        EXPECT_EQ(ctrl.GetWmodeSelect(), c.to);
        EXPECT_TRUE(ctrl.GetChangeWeapon());
    }
    // Not in the weapon stand of the selected mode: no switch.
    SpellBookNpc* idle = make("CHANGE", kSword);
    // This NPC carries a sword but has not drawn it and still plays S_RUN, so there is no weapon
    // stand to switch from.
    EXPECT_FALSE(Ctrl(idle).SwitchWeapon(1));
}

// ---- the player's fight keys --------------------------------------------------------------------------

TEST_F(FightTest, MeleeFightKeysPostTheirMessages) {
    MakeModel("HERO", {{"S_1HATTACK", kTwoStepCombo}},
              {"T_1HATTACKL", "T_1HATTACKR", "T_1HSPECIALATTACK", "S_FISTATTACK", "T_1HATTACKMOVE"});
    oCNpc* hero = Npc("HERO");
    oplayer = hero;
    struct Case {
        const char* what;
        int classic;
        std::set<int> held, pressed;
        int expected;  // the posted subtype, -1 none
        bool strafe = false;
    };
    // In the classic scheme a blow needs the action key held and a direction newly pressed, but
    // the parade without action works with the key merely held. The other scheme has separate keys
    // for left, right and parade. Sideways steps are a movement and not an attack, so those rows
    // expect -1 and one movement message.
    const Case cases[] = {
        {"classic forward", 1, {kAction, kUp}, {kUp}, oCMsgAttack::EV_ATTACKFORWARD},
        {"classic left", 1, {kAction, kLeft}, {kLeft}, oCMsgAttack::EV_ATTACKLEFT},
        {"classic right", 1, {kAction, kRight}, {kRight}, oCMsgAttack::EV_ATTACKRIGHT},
        {"classic parade", 1, {kAction, kDown}, {kDown}, oCMsgAttack::EV_PARADE},
        {"classic parade without action", 1, {kDown}, {}, oCMsgAttack::EV_PARADE},
        {"classic strafe", 1, {kSMove, kLeft}, {}, -1, true},
        {"other forward", 0, {kAction}, {kAction}, oCMsgAttack::EV_ATTACKFORWARD},
        {"other left", 0, {kActionLeft}, {kActionLeft}, oCMsgAttack::EV_ATTACKLEFT},
        {"other right", 0, {kActionRight}, {kActionRight}, oCMsgAttack::EV_ATTACKRIGHT},
        {"other parade", 0, {kParade}, {kParade}, oCMsgAttack::EV_PARADE},
        {"other strafe", 0, {kSMove, kRight}, {}, -1, true},
        {"nothing held", 0, {}, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The messages are never run here, so the queue keeps them. Without the flush, each row
        // would also find those of the rows before it.
        hero->GetEventManager(0)->FlushMessages();
        hero->AssignFightMode(oCNpc::NPC_WEAPON_1HS);
        ModelOf(hero)->StopAnisInLayers(1, 1000);
        ModelOf(hero)->PlayAniByName("S_1HRUN");
        useTarvos1Controls = c.classic;
        input.held = c.held;
        input.pressed = c.pressed;
        // The argument is the state of the action key as the caller would pass it; the other keys
        // are read by the controller from the input device. Both must tell the same story, so it
        // is derived from the held set.
        Ctrl(hero).ActionKeys(c.held.count(kAction) != 0);
        const std::vector<int> attacks = Queued<oCMsgAttack>(hero);
        if (c.expected < 0) EXPECT_TRUE(attacks.empty());
        else EXPECT_EQ(attacks, std::vector<int>{c.expected});
        // Checked in every row, so an attack key that also posted a movement would be noticed.
        EXPECT_EQ(Queued<oCMsgMovement>(hero).size(), c.strafe ? 1u : 0u);
    }
}

}  // namespace

namespace {

// The attack messages waiting in the NPC's queue, with their animation and
// target.
std::vector<const oCMsgAttack*> QueuedAttacks(oCNpc* npc) {
    // The pointers still belong to the queue and are valid only until it is flushed or worked off.
    // Callers look at them first and flush afterwards.
    std::vector<const oCMsgAttack*> out;
    zCEventManager* events = npc->GetEventManager(0);
    for (int i = 0; events && i < events->CountMessages(); ++i)
        if (auto* m = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i))) out.push_back(m);
    return out;
}

// The forward key with keyAction held (classic scheme) on a hero with a
// one-handed weapon: the finishing move ("T_" + mode name + "FINISH") only
// on an unconscious focus that shows the wounded pose and never with fists
// (its animation id -1 when the model lacks it); the special attack with keySMove held, else the plain
// attack; the running attack from the walk loop, nothing there without its
// animation; the parade's jump-back bit set only without keyAction.
TEST_F(FightTest, TheForwardKeyFinishesStrikesSpeciallyOrOnTheRun) {
    struct Case {
        const char* what;
        bool finishAni, specialAni, moveAni;  // the model has T_1HSFINISH, T_1HSPECIALATTACK, T_1HATTACKMOVE
        int mode;
        bool focus, unconscious, wounded, sMove, running;
        int expected;  // subtype posted, -1 none
        const char* ani;  // the animation it carries ("" for -1)
    };
    const int kFwd = oCMsgAttack::EV_ATTACKFORWARD, kFin = oCMsgAttack::EV_ATTACKFINISH,
              kRun = oCMsgAttack::EV_ATTACKRUN;
    const int k1H = oCNpc::NPC_WEAPON_1HS, kFist = oCNpc::NPC_WEAPON_FIST;
    // A missing animation has a different effect for each move. The finishing move is posted all
    // the same, with id -1; the special attack gives way to the plain one; the running attack is
    // dropped altogether. The rows with only one of unconscious and wounded show that both are
    // needed for finishing.
    const Case cases[] = {
        {"finishing move", true, true, true, k1H, true, true, true, false, false, kFin, "T_1HSFINISH"},
        {"finishing move without its animation", false, true, true, k1H, true, true, true, false, false, kFin, ""},
        {"unconscious focus without the wounded pose", true, true, true, k1H, true, true, false, false, false, kFwd,
         "S_1HATTACK"},
        {"wounded pose but awake", true, true, true, k1H, true, false, true, false, false, kFwd, "S_1HATTACK"},
        {"fists never finish", true, true, true, kFist, true, true, true, false, false, kFwd, "S_FISTATTACK"},
        {"special attack", true, true, true, k1H, false, false, false, true, false, kFwd, "T_1HSPECIALATTACK"},
        {"special attack missing: the plain one", true, false, true, k1H, false, false, false, true, false, kFwd,
         "S_1HATTACK"},
        {"on the run", true, true, true, k1H, false, false, false, false, true, kRun, "T_1HATTACKMOVE"},
        {"on the run without its animation", true, true, false, k1H, false, false, false, false, true, -1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Which of the three special animations the model has differs from row to row, so each row
        // builds its own model under its own number and makes new NPCs for it.
        std::vector<std::string> extra = {"S_1HRUNL", "S_FISTRUNL", "S_WOUNDED", "S_FISTATTACK"};
        if (c.finishAni) extra.push_back("T_1HSFINISH");
        if (c.specialAni) extra.push_back("T_1HSPECIALATTACK");
        if (c.moveAni) extra.push_back("T_1HATTACKMOVE");
        const std::string model = "KEYS" + std::to_string(n++);
        MakeModel(model.c_str(), {{"S_1HATTACK", kTwoStepCombo}}, extra);
        oCNpc* hero = Npc(model.c_str());
        oCNpc* victim = Npc(model.c_str(), zVECTOR3(0, 0, 80));
        oplayer = hero;
        hero->AssignFightMode(c.mode);
        Ctrl(hero).SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
        ModelOf(hero)->StopAnisInLayers(1, 1000);
        const std::string tag = c.mode == kFist ? "FIST" : "1H";
        // The name is put together from the mode: a one-handed hero runs in S_1HRUNL and stands in
        // S_1HRUN. An animation of the wrong mode would keep the controller from seeing the hero
        // as ready to strike.
        ModelOf(hero)->PlayAniByName((c.running ? "S_" + tag + "RUNL" : "S_" + tag + "RUN").c_str());
        hero->AssignFocusVob(c.focus ? victim : nullptr);
        // The AI state of -4 stands for unconscious, and the pose is set separately on the next
        // line. The two are kept apart so that a row can have one without the other.
        victim->AssignAIStateIndex(c.unconscious ? -4 : 0);
        if (c.wounded) ModelOf(victim)->PlayAniByName("S_WOUNDED");
        useTarvos1Controls = 1;
        input.held = {kAction, kUp};
        if (c.sMove) input.held.insert(kSMove);
        input.pressed = {kUp};
        hero->GetEventManager(0)->FlushMessages();
        Ctrl(hero).ActionKeys(true);
        const std::vector<const oCMsgAttack*> attacks = QueuedAttacks(hero);
        if (c.expected < 0) {
            EXPECT_TRUE(attacks.empty());
        } else {
            ASSERT_EQ(attacks.size(), 1u);
            EXPECT_EQ(attacks[0]->GetSubType(), c.expected);
            // The expected id is looked up in the hero's own model, since the ids are given out
            // per model and cannot be written into the table.
            EXPECT_EQ(attacks[0]->aniId, *c.ani ? Id(hero, c.ani) : -1);
            if (c.expected == kFin) EXPECT_EQ(attacks[0]->targetVob.Get(), victim);
        }
        // Hero and victim stay in the world until the end of the test. Taking the focus away and
        // emptying the queue leaves no message or focus that still points at this row's victim.
        hero->AssignFocusVob(nullptr);
        hero->GetEventManager(0)->FlushMessages();
    }

    // Parades: keyDown with keyAction a plain parade, without it the jump back.
    MakeModel("PARADE", {{"S_1HATTACK", kTwoStepCombo}});
    oCNpc* hero = Npc("PARADE");
    oplayer = hero;
    // Both rounds press the same key in the same frame and post the same subtype. Only the
    // jump-back bit tells them apart, so a check of the subtype alone would miss a mix-up.
    for (const bool action : {true, false}) {
        SCOPED_TRACE(action);
        hero->GetEventManager(0)->FlushMessages();
        hero->AssignFightMode(k1H);
        ModelOf(hero)->StopAnisInLayers(1, 1000);
        ModelOf(hero)->PlayAniByName("S_1HRUN");
        input.held = action ? std::set<int>{kAction, kDown} : std::set<int>{kDown};
        input.pressed = {kDown};
        Ctrl(hero).ActionKeys(action);
        const std::vector<const oCMsgAttack*> attacks = QueuedAttacks(hero);
        ASSERT_EQ(attacks.size(), 1u);
        EXPECT_EQ(attacks[0]->GetSubType(), oCMsgAttack::EV_PARADE);
        EXPECT_EQ(attacks[0]->jumpBack, !action);
    }
}

}  // namespace

namespace {

// The bow's keys on a hero with a bow in hand, with or without arrows, in
// both schemes: a bow without arrows is sheathed (in the other scheme
// keyWeapon sheathes it too); from the stand keyAction (the other scheme: a
// focus as well) starts aiming; aiming, keyAction with keyUp (the other
// scheme: keyAction) shoots, releasing it lowers the bow, and so does aiming
// on without arrows; the shooting stand reloads; a running reload is left
// to play.
TEST_F(FightTest, RangedFightKeysAimShootReloadAndSheatheABowWithoutArrows) {
    // Every change the bow keys can start is looked for in every row, so an animation that starts
    // in addition to the expected one is found as well.
    const char* const watched[] = {"T_BOWWALK_2_BOWAIM", "T_BOWAIM_2_BOWWALK", "T_BOWAIM_2_BOWSHOOT", "T_BOWRELOAD"};
    MakeModel("ARCHER", {},
              {"S_BOWRUN", "S_BOWAIM", "S_BOWSHOOT", "T_BOWWALK_2_BOWAIM", "T_BOWAIM_2_BOWWALK", "T_BOWAIM_2_BOWSHOOT",
               "T_BOWRELOAD"});
    struct Case {
        const char* what;
        int classic;
        bool arrows;
        const char* running;
        bool focus;
        std::set<int> held;
        bool acted;
        const char* plays;  // the watched animation started, nullptr none
        bool sheathed;
    };
    // The flag after the held keys is the return value of ActionKeys. It is true when aiming,
    // shooting, lowering or reloading took up the frame, also when the aim is merely held and
    // nothing new starts. It is false for sheathing, even where the bow is lowered first because
    // the arrows are gone.
    const Case cases[] = {
        {"no arrows: sheathed", 1, false, "S_BOWRUN", false, {}, false, nullptr, true},
        {"other: no arrows: sheathed", 0, false, "S_BOWRUN", false, {}, false, nullptr, true},
        {"other: keyWeapon sheathes", 0, true, "S_BOWRUN", false, {kWeapon}, false, nullptr, true},
        {"keyWeapon is not read", 1, true, "S_BOWRUN", false, {kWeapon}, false, nullptr, false},
        {"keyAction aims", 1, true, "S_BOWRUN", false, {kAction}, true, "T_BOWWALK_2_BOWAIM", false},
        {"a focus alone does not aim", 1, true, "S_BOWRUN", true, {}, false, nullptr, false},
        {"other: a focus aims", 0, true, "S_BOWRUN", true, {}, true, "T_BOWWALK_2_BOWAIM", false},
        {"other: keyAction aims", 0, true, "S_BOWRUN", false, {kAction}, true, "T_BOWWALK_2_BOWAIM", false},
        {"other: nothing", 0, true, "S_BOWRUN", false, {}, false, nullptr, false},
        {"aiming: keyAction and keyUp shoot",
         1,
         true,
         "S_BOWAIM",
         true,
         {kAction, kUp},
         true,
         "T_BOWAIM_2_BOWSHOOT",
         false},
        {"aiming: keyAction holds the aim", 1, true, "S_BOWAIM", false, {kAction}, true, nullptr, false},
        {"aiming: released lowers the bow", 1, true, "S_BOWAIM", true, {}, true, "T_BOWAIM_2_BOWWALK", false},
        {"other aiming: keyAction shoots", 0, true, "S_BOWAIM", false, {kAction}, true, "T_BOWAIM_2_BOWSHOOT", false},
        {"other aiming: a focus holds the aim", 0, true, "S_BOWAIM", true, {}, true, nullptr, false},
        {"other aiming: a focus with keyUp lowers",
         0,
         true,
         "S_BOWAIM",
         true,
         {kUp},
         true,
         "T_BOWAIM_2_BOWWALK",
         false},
        {"other aiming: nothing lowers", 0, true, "S_BOWAIM", false, {}, true, "T_BOWAIM_2_BOWWALK", false},
        {"aiming without arrows lowers",
         1,
         false,
         "S_BOWAIM",
         false,
         {kAction, kUp},
         false,
         "T_BOWAIM_2_BOWWALK",
         true},
        {"other aiming without arrows lowers",
         0,
         false,
         "S_BOWAIM",
         false,
         {kAction},
         false,
         "T_BOWAIM_2_BOWWALK",
         true},
        {"the shooting stand reloads", 1, true, "S_BOWSHOOT", false, {}, true, "T_BOWRELOAD", false},
        {"other: the shooting stand reloads", 0, true, "S_BOWSHOOT", false, {kAction}, true, "T_BOWRELOAD", false},
        {"a reload plays on", 0, true, "T_BOWRELOAD", false, {kAction}, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new archer per row, so that neither the inventory nor the bow's state carries over.
        // Arrows given in one row would otherwise spoil the rows that must have none.
        oCNpc* hero = Npc("ARCHER");
        oCNpc* target = Npc("ARCHER", zVECTOR3(0, 0, 500));
        oplayer = hero;
        oCItem* bow = Item("ITRW_BOW", oCItem::ITEM_BOW);
        bow->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, oCItem::ITEM_KAT_FF);
        // Ties the bow to its arrows by the script instance. The arrows put into the inventory
        // below are made from the same instance, which is how the controller can tell whether
        // there is something to shoot.
        bow->SetMunitionInstance(game->GetGameParser().FindSymbolIndex("ITRW_ARROW"));
        hero->PutInSlot("ZS_LEFTHAND", bow, false);
        if (c.arrows) {
            oCItem* arrows = Item("ITRW_ARROW");
            // Two owners need two references: the inventory takes over this one, and the one from
            // Item() is given back in TearDown. Without it the arrows would be released once too
            // often.
            arrows->AddReference();
            hero->StoreInInventory(arrows);
        }
        hero->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
        Ctrl(hero).SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
        ModelOf(hero)->StopAnisInLayers(1, 1000);
        ModelOf(hero)->PlayAniByName(c.running);
        hero->AssignFocusVob(c.focus ? target : nullptr);
        useTarvos1Controls = c.classic;
        input.held = c.held;
        // Counts each held key as pressed in this very frame too, so the rows do not depend on
        // which of the two the controller asks for.
        input.pressed = c.held;
        hero->GetEventManager(0)->FlushMessages();

        EXPECT_EQ(Ctrl(hero).ActionKeys(c.held.count(kAction) != 0), c.acted);
        // The animation the row started itself is left out, because it is playing anyway. This
        // matters for the reload row, where T_BOWRELOAD is both the running animation and one of
        // those watched; the row then checks that no other one begins.
        for (const char* ani : watched)
            if (std::string(ani) != c.running)
                EXPECT_EQ(Playing(hero, ani), c.plays && std::string(ani) == c.plays) << ani;
        const std::vector<int> weapon = Queued<oCMsgWeapon>(hero);
        // Compares the whole list, so a bow that is sheathed twice in one call fails just like one
        // that is not sheathed.
        EXPECT_EQ(weapon, c.sheathed ? std::vector<int>{oCMsgWeapon::EV_REMOVEWEAPON} : std::vector<int>{});
        hero->AssignFocusVob(nullptr);
        hero->GetEventManager(0)->FlushMessages();
    }
}

}  // namespace
