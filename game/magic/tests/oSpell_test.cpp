// Spells, the spell book and the magic mode on a flat world: investing over
// frames against a recorder script, the target algorithms and kinds, the
// key slots and the circle, casting scrolls, and the player's cast keys.
#include "game/magic/oSpell.h"

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModelAni.h"
#include "engine/render/zCamera.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/magic/oSpellBook.h"
#include "game/magic/oVisFX_MultiTarget.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNpcWorld_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The settings class has the engine's twelve members; its name is ours.
const char* const kSpellScript =
    "CLASS C_SPELLSET { VAR FLOAT STEPTIME; VAR INT DAMAGE; VAR INT DAMAGETYPE; VAR INT CATEGORY;\n"
    "  VAR INT TURN; VAR INT RETARGET; VAR INT MULTI; VAR INT ALGO; VAR INT KINDS; VAR INT RANGE;\n"
    "  VAR INT AZI; VAR INT ELEV; };\n"
    "CONST STRING SPELLFXINSTANCENAMES[5] = {\"LASTING\", \"BOLT\", \"AREA\", \"LIGHT\", \"OTHER\"};\n"
    "CONST STRING TXT_SPELLS[5] = {\"Lasting\", \"Bolt\", \"Area\", \"Light\", \"Other\"};\n"
    "CONST STRING SPELLFXANILETTERS[5] = {\"SLE\", \"FB\", \"FB\", \"SLE\", \"FB\"};\n"
    "INSTANCE SPELL_BOLT(C_SPELLSET) { STEPTIME = 500.0; DAMAGETYPE = 4; TURN = 1; RETARGET = 1;\n"
    "  ALGO = 2; KINDS = 4; RANGE = 1000; AZI = 90; ELEV = 90; };\n"
    "INSTANCE SPELL_AREA(C_SPELLSET) { STEPTIME = 500.0; ALGO = 3; KINDS = 4; RANGE = 1000; AZI = 180;\n"
    "  ELEV = 90; RETARGET = 1; };\n"
    "VAR INT ANSWER; VAR INT RELEASE_ANSWER; VAR INT SEEN; VAR INT MANA_CALLS; VAR INT RELEASES;\n"
    "VAR INT CASTS; VAR INT CAST_LEVEL;\n"
    "FUNC INT SPELL_PROCESSMANA(VAR INT INVESTED) { SEEN = INVESTED; MANA_CALLS = MANA_CALLS + 1; return ANSWER; };\n"
    "FUNC INT SPELL_PROCESSMANA_RELEASE(VAR INT INVESTED) { RELEASES = RELEASES + 1; return RELEASE_ANSWER; };\n"
    "FUNC VOID SPELL_CAST_BOLT(VAR INT LEVEL) { CASTS = CASTS + 1; CAST_LEVEL = LEVEL; };\n"
    "FUNC VOID SPELL_CAST_LIGHT(VAR INT LEVEL) { CASTS = CASTS + 1; };\n";

// Spell numbers index the script's name arrays, and the name found there selects the settings
// instance: number 1 is "BOLT" and reads SPELL_BOLT. Number 3, "LIGHT", has no such instance and
// runs on the defaults.
constexpr int kBolt = 1;
constexpr int kArea = 2;
constexpr int kLight = 3;

class SpellTest : public npcworld::NpcWorldTest {
protected:
    // The script is added to that of the base fixture, so the NPC and item instances used below
    // come from there.
    std::string ExtraScript() const override { return kSpellScript; }

    // A caster at the origin looking along +z with the mana given.
    oCNpc* Caster(int mana = 20) {
        oCNpc* npc = Npc(zVECTOR3(0, 0, 0));
        npc->AssignAttribute(oCNpc::ATR_MANA_MAX, mana);
        npc->AssignAttribute(oCNpc::ATR_MANA, mana);
        return npc;
    }
    // The fixture keeps the creation reference until TearDown. Tests must not release a spell from
    // here, and may use it even after a caster or book has let go of it.
    oCSpell* Spell(int number) {
        auto* spell = new oCSpell(number);
        spells.push_back(spell);
        return spell;
    }
    // Any item serves as a rune once its script block names a spell. Passing ITEM_MULTI makes it a
    // scroll, which casting uses up.
    oCItem* Rune(int spellNumber, uint32_t flags = 0) {
        oCItem* item = Item("ITMI_BUCKET", flags);
        item->GetScriptBlock()->SetInt(oCItem::OFS_SPELL, spellNumber);
        return item;
    }
    void TearDown() override {
        // Spells go before the base fixture takes the world down, as they may still refer to NPCs
        // and effects in it.
        for (oCSpell* spell : spells) spell->Release();
        spells.clear();
        NpcWorldTest::TearDown();
    }
    std::vector<oCSpell*> spells;
};

// ---- settings ------------------------------------------------------------------------------

TEST_F(SpellTest, SettingsComeFromTheScriptInstanceOrTheDefaults) {
    oCSpell* bolt = Spell(kBolt);
    EXPECT_EQ(bolt->GetObjectName(), "BOLT");
    EXPECT_EQ(bolt->GetName(), "Bolt");
    // The bolt's instance sets 500, the same as the step time used in the investing timeline
    // below.
    EXPECT_FLOAT_EQ(bolt->GetInvestStepTime(), 500.0f);
    EXPECT_EQ(bolt->GetSetting(oCSpell::OFS_TARGET_ALGORITHM), 2);
    EXPECT_EQ(bolt->GetKeyNo(), oCSpell::kNoKey);
    EXPECT_EQ(bolt->GetSpellStatus(), oCSpell::STATUS_INVEST);
    // No settings instance: the defaults stand.
    oCSpell* light = Spell(kLight);
    EXPECT_FLOAT_EQ(light->GetInvestStepTime(), 2000.0f);
    EXPECT_EQ(light->GetSetting(oCSpell::OFS_DAMAGE_TYPE), 4);
    EXPECT_EQ(light->GetSetting(oCSpell::OFS_TARGET_ALGORITHM), 4);
    EXPECT_EQ(light->GetSetting(oCSpell::OFS_TARGET_RANGE), 10000);
    EXPECT_EQ(light->GetSetting(oCSpell::OFS_TARGET_AZIMUTH), 180);
    // No script instance is tied to the spell; the transformation tests set this index by hand to
    // name the form to take.
    EXPECT_EQ(light->GetSpellInfo(), -1);
    ASSERT_NE(light->GetEffect(), nullptr);
    EXPECT_EQ(light->GetEffect()->GetSpellID(), kLight);
    // A number beyond the name array.
    EXPECT_EQ(Spell(40)->GetName(), "");
}

// ---- investing -----------------------------------------------------------------------------

// One timeline of frames of 100 ms against the script's answers: the first
// step at once and free, then one step per 500 ms; 1 costs a mana point,
// 0x10000 + n sets n steps and charges n, 4 raises the level, 2 ends it.
TEST_F(SpellTest, InvestingPaysManaStepByStep) {
    oCNpc* caster = Caster(20);
    // Straight ahead and well inside the bolt's range of 1000, so Setup finds it valid and the
    // spell starts in STATUS_INVEST.
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    oCSpell* spell = Spell(kBolt);
    spell->Setup(caster, target, 0);
    ASSERT_EQ(spell->GetSpellStatus(), oCSpell::STATUS_INVEST);
    // The first field is the answer the script is given before the frame; the rest are what must
    // hold after it. The field seen is the invested mana passed to the script at its latest call,
    // so it changes only on frames that take a step.
    struct Frame {
        int answer;
        int result;
        int invested;
        int mana;
        int seen;
        int level;
        int status;
    };
    // Each step passes the count before it: the step answered with 0x10005 sees 2, sets the count
    // to 5 and takes the mana from 19 to 14. The level rise then sees 5 and counts 6, and the
    // final step sees 6 and counts 7, both without touching the mana.
    const std::vector<Frame> frames = {
        {1, 1, 1, 20, 0, 0, 1},  // first step at once, free
        {1, 0, 1, 20, 0, 0, 1},  // 100 ms
        {1, 0, 1, 20, 0, 0, 1},  // 200
        {1, 0, 1, 20, 0, 0, 1},  // 300
        {1, 0, 1, 20, 0, 0, 1},  // 400
        {1, 1, 2, 19, 1, 0, 1},  // 500: one mana point
        {0x10005, 0, 2, 19, 1, 0, 1},  // 100
        {0x10005, 0, 2, 19, 1, 0, 1}, {0x10005, 0, 2, 19, 1, 0, 1}, {0x10005, 0, 2, 19, 1, 0, 1},
        {0x10005, 1, 5, 14, 2, 0, 1},  // five at once
        {4, 0, 5, 14, 2, 0, 1},       {4, 0, 5, 14, 2, 0, 1},       {4, 0, 5, 14, 2, 0, 1},
        {4, 0, 5, 14, 2, 0, 1},       {4, 1, 6, 14, 5, 1, 1},  // level rise, no mana
        {2, 0, 6, 14, 5, 1, 1},       {2, 0, 6, 14, 5, 1, 1},       {2, 0, 6, 14, 5, 1, 1},
        {2, 0, 6, 14, 5, 1, 1},       {2, 1, 7, 14, 6, 1, 2},  // ready to cast
        {1, 0, 7, 14, 6, 1, 2},  // no more steps
        {1, 0, 7, 14, 6, 1, 2},       {1, 0, 7, 14, 6, 1, 2},       {1, 0, 7, 14, 6, 1, 2},
        {1, 0, 7, 14, 6, 1, 2},
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        // The answer is renewed in each frame but read only on a step. The four frames with
        // 0x10005 before the step therefore change nothing.
        SetScriptInt("ANSWER", f.answer);
        EXPECT_EQ(spell->Invest(), f.result) << "frame " << i;
        EXPECT_EQ(spell->GetInvestedMana(), f.invested) << "frame " << i;
        EXPECT_EQ(caster->QueryAttribute(oCNpc::ATR_MANA), f.mana) << "frame " << i;
        EXPECT_EQ(ScriptInt("SEEN"), f.seen) << "frame " << i;
        EXPECT_EQ(spell->GetLevel(), f.level) << "frame " << i;
        EXPECT_EQ(spell->GetSpellStatus(), f.status) << "frame " << i;
    }
}

// With no mana at all, Invest does not ask for a step. It leaves an untouched spell alone and
// calls the release function for one that has something invested.
TEST_F(SpellTest, RunningOutOfManaReleasesOnlyAnInvestedSpell) {
    oCNpc* caster = Caster(0);
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    struct Row {
        int invested;
        int releaseAnswer;
        int result;
        int status;
        int releases;
    };
    // With 0 invested nothing happens and the status stays 1. With mana invested a release answer
    // of 2 readies the cast; both 0 and the unknown 7 end in status 3.
    for (const Row& row : {Row{0, 2, 0, 1, 0}, Row{1, 2, 1, 2, 1}, Row{1, 0, 1, 3, 1}, Row{3, 7, 1, 3, 1}}) {
        SetScriptInt("RELEASES", 0);
        SetScriptInt("RELEASE_ANSWER", row.releaseAnswer);
        oCSpell* spell = Spell(kBolt);
        spell->Setup(caster, target, 0);
        // Set after Setup and by hand, since without mana the spell could not get there through
        // Invest.
        spell->SetInvestedMana(row.invested);
        EXPECT_EQ(spell->Invest(), row.result) << row.invested << " " << row.releaseAnswer;
        EXPECT_EQ(spell->GetSpellStatus(), row.status) << row.invested << " " << row.releaseAnswer;
        EXPECT_EQ(ScriptInt("RELEASES"), row.releases);
        // This counter is not reset between rows, so it also shows that no earlier row took a
        // step.
        EXPECT_EQ(ScriptInt("MANA_CALLS"), 0) << "no invest step without mana";
    }
}

// Answers that are no status stop the steps; a negative answer charges nothing.
TEST_F(SpellTest, UnknownAnswersStopInvestingWithoutCharging) {
    // Ten points of mana are there to be charged, so an unchanged value comes from the answer and
    // not from an empty caster.
    oCNpc* caster = Caster(10);
    for (const int answer : {-1, 9, 0}) {
        oCSpell* spell = Spell(kBolt);
        spell->Setup(caster, Npc(zVECTOR3(0, 0, 300)), 0);
        SetScriptInt("ANSWER", answer);
        // The step itself is taken and reported with 1, but the answer becomes the status as it
        // stands and the invested count stays at 0.
        EXPECT_EQ(spell->Invest(), 1);
        EXPECT_EQ(spell->GetSpellStatus(), answer);
        EXPECT_EQ(spell->GetInvestedMana(), 0) << answer;
        EXPECT_EQ(caster->QueryAttribute(oCNpc::ATR_MANA), 10) << answer;
        // Ten frames of 100 ms are twice the bolt's step time, so the zeros come from the status
        // and not from waiting for the next step.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(spell->Invest(), 0);
    }
}

// ---- targets -------------------------------------------------------------------------------

// Every algorithm with a valid target in front, an invalid one (dead) and
// none: whether Setup succeeds and what the effect aims at.
TEST_F(SpellTest, TargetAlgorithmsChooseAndFailAsTabled) {
    oCNpc* caster = Caster();
    oCNpc* valid = Npc(zVECTOR3(0, 0, 400));
    oCNpc* dead = Npc(zVECTOR3(100, 0, 400));
    // No hit points make an NPC invalid for spells that want a living one; it stands within range
    // and angle, so nothing else rules it out.
    dead->AssignAttribute(oCNpc::ATR_HITPOINTS, 0);
    // What the effect is expected to aim at; LIST means that the collected targets are compared
    // instead of a single one.
    enum Aim {
        NONE,
        CASTER,
        TARGET,
        LIST
    };
    // With an invalid or absent target algorithm 2 fails, 4 succeeds without an aim and 5 turns to
    // the caster. In list rows the caster comes first. With nobody valid, 3 fails, 6 lists the
    // caster alone and 7 lists the caster twice.
    struct Row {
        int algorithm;
        int which;  // 0 valid, 1 invalid, 2 absent, 3 nobody valid
        bool ok;
        Aim aim;
        size_t listed;
    };
    // 3: nobody valid at all (an invalid target and kinds nobody has).
    const std::vector<Row> rows = {
        {0, 0, true, NONE, 0},   {0, 2, true, NONE, 0},  {1, 0, true, CASTER, 0}, {1, 2, true, CASTER, 0},
        {2, 0, true, TARGET, 0}, {2, 1, false, NONE, 0}, {2, 2, false, NONE, 0},  {3, 0, true, LIST, 2},
        {3, 1, true, LIST, 2},   {3, 2, true, LIST, 2},  {3, 3, false, NONE, 0},  {4, 0, true, TARGET, 0},
        {4, 1, true, NONE, 0},   {4, 2, true, NONE, 0},  {5, 0, true, TARGET, 0}, {5, 1, true, CASTER, 0},
        {5, 2, true, CASTER, 0}, {6, 0, true, LIST, 2},  {6, 3, true, LIST, 1},   {7, 0, true, LIST, 2},
        {7, 3, true, LIST, 2},   {8, 0, true, NONE, 0},
    };
    for (const Row& row : rows) {
        // The light has no settings instance, so only the settings changed in this loop differ
        // from the defaults.
        oCSpell* spell = Spell(kLight);
        spell->SetSetting(oCSpell::OFS_TARGET_ALGORITHM, row.algorithm);
        // Case 3 also hands over the dead NPC; what sets it apart from case 1 is the kind mask
        // below.
        oCNpc* given = row.which == 0 ? valid : row.which == 1 || row.which == 3 ? dead : nullptr;
        // Kind 8 accepts monsters, and none of the NPCs here has a monster's guild, so the valid
        // one drops out as well.
        if (row.which == 3) spell->SetSetting(oCSpell::OFS_TARGET_KINDS, 8);
        spell->Setup(caster, given, 0);
        const std::string label = std::to_string(row.algorithm) + "/" + std::to_string(row.which);
        // For algorithm 8 only the lack of a collection is checked; the status and the aim are
        // left open.
        if (row.algorithm == 8) {
            EXPECT_EQ(spell->GetTargetsCollected(), 0) << label;
            continue;
        }
        // Status 1 is STATUS_INVEST and 0 is STATUS_NO_TARGET, so a failed Setup shows in the
        // status as well as in the collected flag.
        EXPECT_EQ(spell->GetSpellStatus(), row.ok ? 1 : 0) << label;
        EXPECT_EQ(spell->GetTargetsCollected(), row.ok ? 1 : 0) << label;
        if (!row.ok) {
            EXPECT_EQ(spell->GetTargetVob(), nullptr) << label;
            continue;
        }
        oCVisualFX* fx = spell->GetEffect();
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->GetOrigin(), caster) << label;
        if (row.aim == LIST) {
            ASSERT_EQ(spell->GetCollectedTargets().size(), row.listed) << label;
            EXPECT_EQ(spell->GetCollectedTargets()[0], caster) << label;
            if (row.algorithm == 7 && row.which == 3) {
                EXPECT_EQ(spell->GetCollectedTargets()[1], caster);
            }
            // A multi-target effect aims at the list, a plain one may
            // collide with its objects only.
            if (zDYNAMIC_CAST<oCVisFX_MultiTarget>(fx)) {
                EXPECT_EQ(fx->GetTargetList(), spell->GetCollectedTargets()) << label;
            } else {
                EXPECT_TRUE(fx->GetTargetList().empty()) << label;
                EXPECT_EQ(fx->GetNumCollidedVobs(), static_cast<int>(row.listed)) << label;
            }
        } else {
            // NONE expects a null target, which differs from a failed Setup: the spell is still
            // ready to invest.
            zCVob* expected = row.aim == CASTER ? caster : row.aim == TARGET ? valid : nullptr;
            EXPECT_EQ(fx->GetTarget(), expected) << label;
        }
    }
}

// The area collects every valid NPC in range besides caster and target.
TEST_F(SpellTest, AreaCollectsNpcsInRangeOnlyOnThreeFramesOfFour) {
    // The area spell is set up without a target, so the list holds the caster followed by what the
    // search around it finds.
    oCNpc* caster = Caster();
    oCNpc* near = Npc(zVECTOR3(300, 0, 0));
    Npc(zVECTOR3(5000, 0, 0));  // out of range
    oCSpell* spell = Spell(kArea);
    spell->Setup(caster, nullptr, 0);
    ASSERT_EQ(spell->GetSpellStatus(), 1);
    ASSERT_EQ(spell->GetCollectedTargets().size(), 2u);
    EXPECT_EQ(spell->GetCollectedTargets()[1], near);
    // It stands within range and angle from the start, so only the frame counter can keep it out
    // of the next list.
    oCNpc* late = Npc(zVECTOR3(0, 0, 300));
    while (world->GetFrameCounter() % 4 != 0) world->NextFrame();
    // The frame number is now a multiple of 4, so this Setup keeps the list of two from before.
    spell->Setup(caster, nullptr, 0);
    EXPECT_EQ(spell->GetCollectedTargets().size(), 2u) << "no collection on every fourth frame";
    // One frame further on the search runs again and appends the newcomer after the two known
    // entries.
    world->NextFrame();
    spell->Setup(caster, nullptr, 0);
    EXPECT_EQ(spell->GetCollectedTargets().size(), 3u);
    EXPECT_EQ(spell->GetCollectedTargets()[2], late);
}

TEST_F(SpellTest, AnglesAndRangeAreBoundaries) {
    oCNpc* caster = Caster();
    // Range is exclusive: 999 passes under 1000, while 1000 does not. Angles are inclusive and
    // count from the view axis to either side: a target straight behind is at 180 degrees and
    // fails at 179, and an elevation limit of 0 still admits a target at the caster's own height.
    struct Row {
        zVECTOR3 at;
        int range;
        int azimuth;
        int elevation;
        bool valid;
    };
    // Above the caster at (0, 400, 500) the elevation is about 39 degrees.
    const std::vector<Row> rows = {
        {{0, 0, 999}, 1000, 180, 90, true},      {{0, 0, 1000}, 1000, 180, 90, false},
        {{0, 0, -500}, 1000, 180, 90, true},     {{0, 0, -500}, 1000, 179, 90, false},
        {{500, 0, 1}, 1000, 90, 90, true},       {{0, 0, 100000}, 60000, 180, 90, false},
        {{0, 0, 70000}, 2000000, 180, 90, true}, {{0, 400, 500}, 1000, 180, 45, true},
        {{0, 400, 500}, 1000, 180, 30, false},   {{0, 0, 500}, 1000, 180, 0, true},
    };
    for (const Row& row : rows) {
        oCNpc* target = Npc(row.at);
        oCSpell* spell = Spell(kLight);
        spell->SetSetting(oCSpell::OFS_TARGET_RANGE, row.range);
        spell->SetSetting(oCSpell::OFS_TARGET_AZIMUTH, row.azimuth);
        spell->SetSetting(oCSpell::OFS_TARGET_ELEVATION, row.elevation);
        // Setup gives the spell the caster that IsValidTarget measures from. The light's default
        // algorithm accepts having no target, so this succeeds in each row.
        spell->Setup(caster, nullptr, 0);
        EXPECT_EQ(spell->IsValidTarget(target) != 0, row.valid)
            << row.at.x << "," << row.at.y << "," << row.at.z << " range " << row.range << " azimuth " << row.azimuth
            << " elevation " << row.elevation;
    }
}

TEST_F(SpellTest, TargetKindsAcceptTheirVobs) {
    // Position plays no part in this check, so all the candidates can share one place.
    oCNpc* living = Npc(zVECTOR3(0, 0, 300));
    oCNpc* dead = Npc(zVECTOR3(0, 0, 300));
    dead->AssignAttribute(oCNpc::ATR_HITPOINTS, 0);
    oCNpc* monster = Npc(zVECTOR3(0, 0, 300));
    // Guild numbers sort the living: 60 counts as a monster, 31 as an orc and 3 as a human, so
    // each of the masks 8, 16 and 32 accepts exactly one of these NPCs.
    monster->AssignTrueGuild(60);
    oCNpc* orc = Npc(zVECTOR3(0, 0, 300));
    orc->AssignTrueGuild(31);
    living->AssignTrueGuild(3);
    oCItem* item = ItemAt("ITMI_BUCKET", zVECTOR3(0, 0, 300));
    auto* other = VobAt<zCVob>(zVECTOR3(0, 0, 300));
    struct Row {
        int kinds;
        std::vector<zCVob*> accepted;
    };
    // Bit 1 alone accepts whatever there is, the dead included. Joined with bit 2 it no longer
    // widens the choice: mask 3 takes the item only. Several narrow bits add up, as 2 | 8 shows,
    // and bit 64 accepts none of these even together with bit 1.
    const std::vector<Row> rows = {
        {1, {living, dead, monster, orc, item, other}},
        {2, {item}},
        {3, {item}},
        {4, {living, monster, orc}},
        {8, {monster}},
        {16, {living}},
        {32, {orc}},
        {64, {}},
        {65, {}},
        {2 | 8, {item, monster}},
    };
    // Each mask is tried on all six vobs, so a row also proves what the mask refuses.
    for (const Row& row : rows)
        for (zCVob* vob : std::vector<zCVob*>{living, dead, monster, orc, item, other}) {
            const bool expected = std::find(row.accepted.begin(), row.accepted.end(), vob) != row.accepted.end();
            EXPECT_EQ(oCSpell::IsTargetKindValid(vob, row.kinds) != 0, expected) << "kinds " << row.kinds;
        }
    // Even the mask that accepts any vob refuses null.
    EXPECT_EQ(oCSpell::IsTargetKindValid(nullptr, 1), 0);
}

TEST_F(SpellTest, SetupKeepsTargetsAndRefusesASecondLastingSpell) {
    oCNpc* caster = Caster();
    oCNpc* first = Npc(zVECTOR3(0, 0, 300));
    oCNpc* second = Npc(zVECTOR3(0, 0, 500));
    oCSpell* spell = Spell(kBolt);
    spell->Setup(caster, first, 0);
    EXPECT_EQ(spell->GetTargetVob(), first);
    // Stands in for a finished investment, after which a plain Setup must not swap the target.
    spell->SetSpellStatus(oCSpell::STATUS_CAST);
    spell->Setup(caster, second, 0);
    EXPECT_EQ(spell->GetTargetVob(), first) << "a pending cast keeps its target";
    // The last argument forces the new target even though the cast is pending.
    spell->Setup(caster, second, 1);
    EXPECT_EQ(spell->GetTargetVob(), second) << "unless forced";
    // Not retargeting once investing has begun.
    oCSpell* fixed = Spell(kBolt);
    fixed->SetSetting(oCSpell::OFS_RETARGET, 0);
    fixed->Setup(caster, first, 0);
    SetScriptInt("ANSWER", 1);
    // The first call takes the free step and so begins the investment; from then on a spell with
    // OFS_RETARGET 0 holds on to its target.
    fixed->Invest();
    fixed->Invest();
    fixed->Setup(caster, second, 0);
    EXPECT_EQ(fixed->GetTargetVob(), first);

    // Spell 0 lasts on its caster; a second one fails while it is active.
    auto* lasting = new oCSpell(0);
    caster->AddActiveSpell(lasting);
    // The caster keeps the active spell by a reference of its own, so the one from the creation
    // can go at once. This spell is not in the fixture's list.
    lasting->Release();
    oCSpell* again = Spell(0);
    // Algorithm 1 aims at the caster, so a failed Setup cannot be put down to a missing target.
    again->SetSetting(oCSpell::OFS_TARGET_ALGORITHM, 1);
    again->Setup(caster, nullptr, 0);
    EXPECT_EQ(again->GetSpellStatus(), oCSpell::STATUS_NO_TARGET);
    caster->RemoveAllActiveSpells();
    // The same spell object succeeds once the active one is gone, so the refusal was not stored in
    // it.
    again->Setup(caster, nullptr, 0);
    EXPECT_EQ(again->GetSpellStatus(), oCSpell::STATUS_INVEST);
}

TEST_F(SpellTest, CastNeedsAStepAndStopReturnsTheKey) {
    oCNpc* caster = Caster();
    oCSpell* spell = Spell(kBolt);
    // Any key other than kNoKey will do; it is what Stop has to hand back at the end.
    spell->SetKeyNo(4);
    spell->Setup(caster, Npc(zVECTOR3(0, 0, 300)), 0);
    oCVisualFX* fx = spell->GetEffect();
    // Setup alone invests nothing, and without a step Cast refuses and changes neither effect nor
    // status.
    EXPECT_EQ(spell->Cast(), 0);
    EXPECT_EQ(spell->GetEffect(), fx) << "nothing invested: the effect stays";
    EXPECT_EQ(spell->GetSpellStatus(), oCSpell::STATUS_INVEST);
    SetScriptInt("ANSWER", 1);
    spell->Invest();
    // After one step the cast succeeds and the spell gives up its effect, which lives on apart
    // from it.
    EXPECT_EQ(spell->Cast(), 1);
    EXPECT_EQ(spell->GetEffect(), nullptr) << "the cast effect flies on by itself";
    // A fresh spell was given no key, so there is none to return.
    EXPECT_EQ(Spell(kBolt)->Stop(), oCSpell::kNoKey);
    EXPECT_EQ(spell->Stop(), 4);
    // Stop puts the count back to -1, which tells a spell without any step from one whose step
    // counted nothing.
    EXPECT_EQ(spell->GetInvestedMana(), -1);
}

// A script without the mana functions.
class NoManaScriptTest : public SpellTest {
protected:
    // Cuts the script at the first mana function. The release and cast functions come after it and
    // go too, while the settings instances before it remain, so Setup works as usual.
    std::string ExtraScript() const override {
        std::string script = kSpellScript;
        return script.substr(0, script.find("FUNC INT SPELL_PROCESSMANA"));
    }
};

TEST_F(NoManaScriptTest, MissingManaFunctionsAreFaults) {
    oCSpell* spell = Spell(kBolt);
    spell->Setup(Caster(), Npc(zVECTOR3(0, 0, 300)), 0);
    // Capturing starts after Setup, so the counts below cover investing and releasing alone.
    testsupport::LogCapture log;
    // The step counts as taken although no function answered it.
    EXPECT_EQ(spell->Invest(), 1);
    EXPECT_EQ(spell->GetSpellStatus(), oCSpell::STATUS_INVEST) << "the status stays";
    spell->ProcessManaRelease();
    // Without an answer the release ends the spell instead of leaving it half invested.
    EXPECT_EQ(spell->GetSpellStatus(), oCSpell::STATUS_STOP);
    EXPECT_EQ(log.Count("C: Skript Func SPELL_PROCESSMANA unknown!"), 1);
    EXPECT_EQ(log.Count("C: Skript Func SPELL_PROCESSMANA_RELEASE unknown!"), 1);
}

// ---- the spell book ------------------------------------------------------------------------

TEST_F(SpellTest, BookKeySlotsFollowInsertionAndPresets) {
    oCNpc* mage = Caster();
    oCSpellBook* book = mage->EnsureSpellBook();
    std::vector<oCItem*> runes;
    // One more than the seven slots of the book, so the last one first has to be turned away and
    // later finds room.
    for (int i = 0; i < 8; ++i) runes.push_back(Rune(kLight));
    for (int i = 0; i < 7; ++i) ASSERT_EQ(book->InsertSpellItem(runes[static_cast<size_t>(i)]), 1);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(book->GetKeyByItem(runes[static_cast<size_t>(i)]), i + 1);
    EXPECT_EQ(book->InsertSpellItem(runes[7]), 0) << "an eighth spell";
    EXPECT_EQ(book->GetKeyByItem(runes[7]), oCSpellBook::kNoKey);
    EXPECT_EQ(book->RemoveSpellItem(runes[7]), 0) << "an item the book lacks";
    EXPECT_EQ(book->GetNumSpells(), 7);
    // Taking out the third rune frees key 3 and leaves the others on their keys; a free key has
    // position 0 and no spell.
    ASSERT_EQ(book->RemoveSpellItem(runes[2]), 1);
    EXPECT_EQ(book->GetPositionOfKey(3), 0);
    EXPECT_EQ(book->GetSpellByKey(3), nullptr);
    // A new item takes the lowest free key, so this one gets 3 although it was added last.
    ASSERT_EQ(book->InsertSpellItem(runes[7]), 1);
    EXPECT_EQ(book->GetKeyByItem(runes[7]), 3) << "the freed slot is reused";
    EXPECT_EQ(book->GetItemByKey(3), runes[7]);
    EXPECT_EQ(book->GetItemBySpell(book->GetSpellByKey(3)), runes[7]);

    // Presets on an emptier book: used once; taken or invalid ones fall back.
    for (oCItem* rune : runes) book->RemoveSpellItem(rune);
    EXPECT_EQ(book->GetKeyMask(), 0u);
    struct Row {
        int preset;
        int key;
    };
    int n = 0;
    // Traced in order: 5 is free and taken; 0 means no preset and gives the lowest free key, 1.
    // The second 5 is occupied and falls to 2. 32000 and -1 are no keys and give 3 and 4. 8 is
    // beyond the last key and gives 6, as 5 is in use, and 7 is free.
    for (const Row& row : {Row{5, 5}, Row{0, 1}, Row{5, 2}, Row{32000, 3}, Row{-1, 4}, Row{8, 6}, Row{7, 7}}) {
        book->SetPresetKey(row.preset);
        oCItem* rune = runes[static_cast<size_t>(n++)];
        ASSERT_EQ(book->InsertSpellItem(rune), 1);
        EXPECT_EQ(book->GetKeyByItem(rune), row.key) << "preset " << row.preset;
        // A preset counts for one insertion, even if it could not be honoured, so it cannot affect
        // the next item.
        EXPECT_EQ(book->GetPresetKey(), 0);
    }
    // One bit per occupied key: seven keys fill the lowest seven bits.
    EXPECT_EQ(book->GetKeyMask(), 0x7Fu);
    int index = 0;
    // The eighth rune stayed out this time, so the lookup yields null and also overwrites the
    // index with kNoKey.
    EXPECT_EQ(book->GetSpellByItem(runes[7], index), nullptr);
    EXPECT_EQ(index, oCSpellBook::kNoKey);
}

TEST_F(SpellTest, CircleStepsWrapsAndOpensAfterTheDelay) {
    oCNpc* mage = Caster();
    // The mage is in magic mode before the circle opens, as in play.
    mage->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    oCSpellBook* book = mage->EnsureSpellBook();
    book->SetOwner(mage);
    book->InsertSpellItem(Rune(kLight));
    book->Open(1);
    EXPECT_FLOAT_EQ(book->GetAngleStep(), 360.0f);
    // Five frames of 100 ms outlast the 250 ms that opening takes.
    const auto settle = [&] {
        for (int i = 0; i < 5; ++i) book->Update();
    };
    settle();
    book->NextSpell();
    EXPECT_EQ(book->GetSelectedIndex(), 0) << "one spell does not turn";
    EXPECT_EQ(book->GetAnimState(), oCSpellBook::ANIM_IDLE);
    // The circle is closed before more spells go in, so that the next Open lays it out for three.
    book->StartClose(1);
    settle();
    EXPECT_FALSE(book->IsCircleShown());

    book->InsertSpellItem(Rune(kLight));
    book->InsertSpellItem(Rune(kBolt));
    book->Open(1);
    // Three spells share the full circle evenly, 360 / 3.
    EXPECT_FLOAT_EQ(book->GetAngleStep(), 120.0f);
    book->NextSpell();
    EXPECT_EQ(book->GetAnimState(), oCSpellBook::ANIM_OPEN) << "no turn while opening";
    // Opening takes 250 ms; then the selected effect opens 2000 ms later.
    for (int i = 0; i < 3; ++i) book->Update();
    // Three frames make 300 ms, enough for the 250 ms of opening; after two frames it would still
    // be on the way.
    EXPECT_EQ(book->GetAnimState(), oCSpellBook::ANIM_IDLE);
    // The frame that brings the circle to rest counts.
    for (int i = 0; i < 18; ++i) book->Update();
    // With the frame that brought the circle to rest, 1900 ms have passed by now; the next update
    // completes the 2000.
    EXPECT_EQ(book->IsEffectOpened(), 0);
    book->Update();
    EXPECT_EQ(book->IsEffectOpened(), 1);
    // Starting from index 0, three steps forward visit each spell and wrap back to the first.
    const int turns[] = {1, 2, 0};
    for (const int expected : turns) {
        book->NextSpell();
        EXPECT_EQ(book->GetSelectedIndex(), expected);
        // A turn closes the opened effect at once, and the wait starts over when the circle rests
        // again.
        EXPECT_EQ(book->IsEffectOpened(), 0);
        settle();
    }
    book->PreviousSpell();
    EXPECT_EQ(book->GetSelectedIndex(), 2) << "before the first comes the last";
    // The same count as after opening: three frames to come to rest, with the last one counted,
    // then eighteen more.
    for (int i = 0; i < 3; ++i) book->Update();
    for (int i = 0; i < 18; ++i) book->Update();
    EXPECT_EQ(book->IsEffectOpened(), 0);
    book->Update();
    EXPECT_EQ(book->IsEffectOpened(), 1) << "2000 ms after the turn came to rest";
    // At rest the selected item stands in front, 90 units out.
    const zVECTOR3 front = book->CirclePosition(book->RestAngle(book->GetSelectedIndex()));
    // The rest angle of the selected item leads to the front of the circle: 90 units ahead and not
    // to the side.
    EXPECT_NEAR(front.z, 90.0f, 0.01f);
    EXPECT_NEAR(front.x, 0.0f, 0.01f);
    // The circle is tilted: the point opposite the front lies 50 units lower.
    EXPECT_NEAR(book->CirclePosition(180.0f).y - front.y, -50.0f, 0.1f);

    // Four more make seven in all. An even share would be 360 / 7 = 51.43 degrees; the step is the
    // whole number 51, so seven steps cover 357 and 3 degrees stay open.
    for (int i = 0; i < 4; ++i) book->InsertSpellItem(Rune(kLight));
    book->StartClose(1);
    settle();
    book->Open(1);
    EXPECT_FLOAT_EQ(book->GetAngleStep(), 51.0f) << "seven spells leave a gap";
}

// While the circle is out every item stands as its owner stands, turned by
// -90 degrees about its X axis: its forward axis is the owner's up, its up
// the owner's back; it follows when the owner turns.
TEST_F(SpellTest, TheCircleItemsTakeTheOwnersRotation) {
    oCNpc* mage = Caster();
    mage->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    oCSpellBook* book = mage->EnsureSpellBook();
    book->SetOwner(mage);
    book->InsertSpellItem(Rune(kLight));
    book->InsertSpellItem(Rune(kBolt));
    // A rotation of its own that the item must lose.
    book->GetSpell(1)->GetEffect()->TurnLocalZ(30.0f);
    // Compares each item's axes with those of the owner: X with X, Y with the reversed Z, and Z
    // with Y. The owner's matrix is read on each call, so the same check serves after the owner
    // has turned.
    const auto expectAligned = [&](const char* when) {
        const zMATRIX4& owner = mage->GetEffectiveMatrix();
        for (int i = 0; i < book->GetNumSpells(); ++i) {
            const zMATRIX4& fx = book->GetSpell(i)->GetEffect()->GetEffectiveMatrix();
            const zVECTOR3 pairs[3][2] = {{fx.GetAxisX(), owner.GetAxisX()},
                                          {fx.GetAxisY(), owner.GetAxisZ() * -1.0f},
                                          {fx.GetAxisZ(), owner.GetAxisY()}};
            for (const auto& pair : pairs) EXPECT_LT((pair[0] - pair[1]).Length(), 1e-3f) << when << ", item " << i;
        }
    };
    book->Open(1);
    // A full second, well past the opening, so the items have reached their resting places.
    for (int i = 0; i < 10; ++i) book->Update();
    expectAligned("at rest");
    const zVECTOR3 front = book->GetSpell(0)->GetEffect()->GetWorldPos();
    EXPECT_NEAR(front.z, 90.0f, 0.01f) << "turning the item leaves it in its place";
    mage->FaceDirection(zVECTOR3(1, 0, 0));
    book->NextSpell();
    // A single frame after the step leaves the circle in the middle of its turn, where the
    // alignment must hold too.
    book->Update();
    expectAligned("while turning, the owner facing +x");
}

TEST_F(SpellTest, CastingUsesUpTheLastScrollAndCallsTheCastFunction) {
    oCNpc* mage = Caster();
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    mage->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    oCSpellBook* book = mage->EnsureSpellBook();
    book->SetOwner(mage);
    oCItem* scroll = Rune(kBolt, oCItem::ITEM_MULTI);
    // One reference goes with the item into the inventory; the scroll is still read after the cast
    // has used it up, and Release at the end matches this line.
    scroll->AddReference();
    mage->QueryInventory().Insert(scroll);
    book->InsertSpellItem(scroll);
    book->SetSelection(0);

    // Nothing invested: the same spell stays and the scroll is kept.
    oCSpell* before = book->GetSelectedSpell();
    // Setup alone takes no step, so the following Cast fails as a spell but still runs the
    // script's cast function, with level 0 + 1.
    book->Setup(mage, target, 0);
    book->Cast();
    EXPECT_EQ(book->GetSelectedSpell(), before);
    EXPECT_EQ(book->GetNumSpells(), 1);
    EXPECT_EQ(ScriptInt("CASTS"), 1) << "the cast function runs in every cast";
    EXPECT_EQ(ScriptInt("CAST_LEVEL"), 1);

    // This answer raises the level without costing mana, so the function gets 1 + 1 = 2 at the
    // next cast.
    SetScriptInt("ANSWER", 4);
    book->Invest();
    EXPECT_EQ(book->GetSelectedSpell()->GetLevel(), 1);
    book->Cast();
    EXPECT_EQ(ScriptInt("CAST_LEVEL"), 2) << "level + 1";
    EXPECT_EQ(book->GetNumSpells(), 0) << "the scroll is used up";
    EXPECT_EQ(scroll->GetAmount(), 0);
    EXPECT_EQ(mage->QueryInventory().GetNumItems(), 0);
    // Putting the magic away is ordered through a message. No frame runs here, so the order still
    // waits in the queue and can be looked up.
    zCEventManager* events = mage->GetEventManager(0);
    ASSERT_NE(events, nullptr);
    bool removes = false;
    for (int i = 0; i < events->CountMessages(); ++i)
        if (auto* weapon = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i)))
            removes = removes || weapon->GetSubType() == oCMsgWeapon::EV_REMOVEWEAPON;
    EXPECT_TRUE(removes) << "magic is put away with the last spell";
    scroll->Release();
}

TEST_F(SpellTest, CastingWithMoreScrollsOrARuneKeepsTheItem) {
    oCNpc* mage = Caster();
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    mage->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    oCSpellBook* book = mage->EnsureSpellBook();
    book->SetOwner(mage);
    oCItem* scrolls = Rune(kBolt, oCItem::ITEM_MULTI);
    // Two pieces: the cast takes one and the other keeps the item in the book.
    scrolls->SetAmount(2);
    oCItem* rune = Rune(kBolt);
    book->InsertSpellItem(scrolls);
    book->InsertSpellItem(rune);
    SetScriptInt("ANSWER", 1);
    // Index 0 is the pile of scrolls, index 1 the rune. Both must get a new spell on the old key,
    // but only the pile shrinks.
    for (int index : {0, 1}) {
        book->SetSelection(index);
        oCSpell* before = book->GetSelectedSpell();
        // Read before the cast, because afterwards the slot holds a different spell object.
        const int key = before->GetKeyNo();
        book->Setup(mage, target, 0);
        book->Invest();
        book->Cast();
        EXPECT_NE(book->GetSelectedSpell(), before) << "a fresh spell takes the slot";
        EXPECT_EQ(book->GetSelectedSpell()->GetKeyNo(), key);
    }
    EXPECT_EQ(book->GetNumSpells(), 2);
    EXPECT_EQ(scrolls->GetAmount(), 1);
}

// Beside each item of the circle: its key's number, its name while message
// output is on, a scroll's amount; nothing for an item behind the camera.
TEST_F(SpellTest, TheCircleLabelsKeysNamesAndScrollAmounts) {
    oCNpc* mage = Caster();
    oCSpellBook* book = mage->EnsureSpellBook();
    book->SetOwner(mage);
    oCItem* rune = Rune(kBolt);
    oCItem* scrolls = Rune(kLight, oCItem::ITEM_MULTI);
    scrolls->SetAmount(3);
    for (oCItem* item : {rune, scrolls}) {
        // The inventory takes one reference per item, as in the other tests that insert into it.
        item->AddReference();
        mage->QueryInventory().Insert(item);
        book->InsertSpellItem(item);
    }
    zCViewCamera camera;  // the world seen as it is: camera space is world space
    book->GetSpell(0)->GetEffect()->SetWorldPos(zVECTOR3(0, 0, 500));
    book->GetSpell(1)->GetEffect()->SetWorldPos(zVECTOR3(100, 0, 500));
    // Message output is a global switch, so its value is kept here and put back at the end.
    const int savedOutput = zCView::IsMessageOutputOn();
    const std::string runeName = rune->GetDisplayName().ToChar(), scrollName = scrolls->GetDisplayName().ToChar();
    struct Row {
        int output;
        std::vector<std::string> texts;
    };
    // The labels come item by item. The keys are 1 and 2 and are shown as 4 and 5, three higher.
    // The rune shows no amount, while the scroll pile adds its 3. With the output on, a name
    // follows each key.
    for (const Row& row : {Row{0, {"4", "5", "3"}}, Row{1, {"4", runeName, "5", scrollName, "3"}}}) {
        zCView::SetMessageOutput(row.output);
        const std::vector<oCSpellBook::Label> labels = book->CircleLabels(camera);
        std::vector<std::string> texts;
        for (const oCSpellBook::Label& label : labels) texts.emplace_back(label.text.ToChar());
        EXPECT_EQ(texts, row.texts) << "message output " << row.output;
        // The distances can be read only from the full set, where labels 0 and 1 belong to the
        // rune and 2 to 4 to the scroll; a wrong count has already failed above.
        if (row.output == 1 && labels.size() == 5) {
            EXPECT_FLOAT_EQ(labels[1].x - labels[0].x, 20.0f);  // the key up left of the name
            EXPECT_FLOAT_EQ(labels[1].y - labels[0].y, -30.0f);
            EXPECT_FLOAT_EQ(labels[4].x - labels[3].x, 20.0f);  // the amount down right
            EXPECT_FLOAT_EQ(labels[4].y - labels[3].y, 70.0f);
        }
    }
    zCView::SetMessageOutput(0);
    book->GetSpell(0)->GetEffect()->SetWorldPos(zVECTOR3(0, 0, -500));
    // With names off the pile still gives two labels, its key and its amount, while the rune
    // behind the camera gives none.
    EXPECT_EQ(book->CircleLabels(camera).size(), 2u) << "only the scroll in front";
    zCView::SetMessageOutput(savedOutput);
}

// ---- the magic mode --------------------------------------------------------------------------

// Keys held by the test.
class HeldKeys : public zCInput {
public:
    // Any key in the held set counts as fully pressed until the test takes it out.
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int TakeKeyToggle(int code) override {
        // Erasing makes a press readable once; a second call for the same code returns 0.
        const bool pressed = toggles.erase(code) != 0;
        return pressed ? 1 : 0;
    }
    // Left empty so that no device events take part: the two sets change only by the tests and by
    // taking a toggle.
    void ProcessInputEvents() override {}
    std::set<int> held;
    std::set<int> toggles;
};

class MagicModeTest : public SpellTest {
protected:
    void SetUp() override {
        SpellTest::SetUp();
        savedInput = zinput;
        // The game reads its keys through this global, so it points at the fixture's object for
        // the length of a test.
        zinput = &keys;
        savedControls = useTarvos1Controls;
    }
    void TearDown() override {
        // The globals go back before the base fixture takes the world down, and before the key
        // object they point to is destroyed with the fixture.
        zinput = savedInput;
        useTarvos1Controls = savedControls;
        SpellTest::TearDown();
    }
    // A model with the plain stand, the magic stand and walk loop, the six
    // magic animations for the letters "FB" (the bolt's) and all but the
    // shoot loop for "SLE" (the light's).
    zCModel* MagicModel() {
        // The caller owns the model returned and releases it after SetVisual.
        auto* proto = new zCModelPrototype();
        zMATRIX4 identity;
        identity.SetToIdentity();
        proto->AddNode("BIP01", nullptr, identity);
        for (const char* name :
             {"S_RUN", "S_MAGRUN", "S_MAGRUNL", "T_MAGRUN_2_FBCAST", "S_FBCAST", "T_FBCAST_2_FBSHOOT",
              "T_FBCAST_2_STAND", "S_FBSHOOT", "T_FBSHOOT_2_STAND", "T_MAGRUN_2_SLECAST", "S_SLECAST",
              "T_SLECAST_2_SLESHOOT", "T_SLECAST_2_STAND", "T_SLESHOOT_2_STAND"}) {
            zCModelAni* ani = modeltest::MakeAni(*proto, name, 10, modeltest::LinearWalk(0.0f));
            // The tests stop animations by this layer when they replace a walk or a plain stand
            // with the magic stand.
            ani->layer = 1;
            // Switched at once: no blending between them.
            ani->blendInSpeed = zMDL_MAX_FLOAT;
            ani->blendOutSpeed = -zMDL_MAX_FLOAT;
            // Names starting with S are states that lead to themselves and repeat; the T
            // transitions run out, so stepping the model long enough moves it on to the next
            // state.
            if (name[0] == 'S') ani->nextAni = ani;  // the stands and loops loop
            proto->AddAni(ani);
        }
        // Comes after the last AddAni, so that the whole set is prepared.
        proto->PrepareAnis();
        proto->SetModelProtoName("MAGE");
        // The prototype stays for the whole run: models do not hold it.
        return new zCModel(proto);
    }
    // Builds a mage in magic mode who holds one item, with that item selected and the book open.
    // Each call makes a new NPC and points ai and item at the new one, so after a second call they
    // no longer refer to the first mage.
    oCNpc* Mage(int spellNumber, uint32_t itemFlags = 0) {
        oCNpc* mage = Caster();
        zCModel* model = MagicModel();
        mage->SetVisual(model);
        model->Release();
        mage->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
        ai = mage->EnsureHumanAI();
        oCSpellBook* book = mage->EnsureSpellBook();
        book->SetOwner(mage);
        item = Rune(spellNumber, itemFlags);
        // One reference is for the inventory; the fixture's item pointer is used after it as well.
        item->AddReference();
        mage->QueryInventory().Insert(item);
        book->InsertSpellItem(item);
        book->SetSelection(0);
        book->Open(0);
        return mage;
    }
    HeldKeys keys;
    zCInput* savedInput = nullptr;
    int savedControls = 0;
    // Belongs to the mage made last.
    oCAIHuman* ai = nullptr;
    oCItem* item = nullptr;
};

TEST_F(MagicModeTest, HoldingInvestsReleasingCastsAndTheKeyMustBeLetGo) {
    oCNpc* mage = Mage(kLight);
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    mage->AssignFocusVob(target);
    oCSpellBook* book = mage->QuerySpellBook();
    SetScriptInt("ANSWER", 1);
    // On letting go, the script answers that the spell is ready to cast.
    SetScriptInt("RELEASE_ANSWER", 2);
    keys.held = {humankeys::kKeyAction};
    // The first frame with the key down takes the free step, so the count is 1 and the mana still
    // 20.
    EXPECT_EQ(ai->MagicMode(), 1);
    EXPECT_EQ(book->GetSelectedSpell()->GetInvestedMana(), 1);
    // Twenty frames of 100 ms make the light's default step time of 2000 ms, so exactly one paid
    // step follows and the mana drops to 19.
    for (int i = 0; i < 20; ++i) ai->MagicMode();
    EXPECT_EQ(book->GetSelectedSpell()->GetInvestedMana(), 2);
    EXPECT_EQ(mage->QueryAttribute(oCNpc::ATR_MANA), 19);
    keys.held.clear();
    // Letting go calls the release function once and readies the spell; the cast itself comes with
    // the next frame.
    EXPECT_EQ(ai->MagicMode(), 0);
    EXPECT_EQ(ScriptInt("RELEASES"), 1);
    // Status 2 and no shoot loop in the model: cast at once.
    oCSpell* readied = book->GetSelectedSpell();
    EXPECT_EQ(readied->GetSpellStatus(), oCSpell::STATUS_CAST);
    ai->MagicMode();
    // The cast spell has left the book and a fresh one stands in its slot.
    EXPECT_NE(book->GetSelectedSpell(), readied);
    EXPECT_EQ(ScriptInt("CASTS"), 1);
    EXPECT_EQ(mage->QueryAttribute(oCNpc::ATR_MANA), 19);
    EXPECT_EQ(ScriptInt("RELEASES"), 1) << "released once per press";
}

// A spell that leaves at once (no shoot loop) is cast again while the key
// stays down.
TEST_F(MagicModeTest, ASpellWithoutShootLoopIsCastAgainWhileTheKeyStaysDown) {
    oCNpc* mage = Mage(kLight);
    mage->AssignFocusVob(Npc(zVECTOR3(0, 0, 300)));
    // The very first step already readies the spell, so no release is needed for a cast.
    SetScriptInt("ANSWER", 2);
    keys.held = {humankeys::kKeyAction};
    // Three frames are enough for at least two casts, which needs a new investment without the key
    // going up in between.
    for (int i = 0; i < 3; ++i) ai->MagicMode();
    EXPECT_GE(ScriptInt("CASTS"), 2);
}

TEST_F(MagicModeTest, ControlSchemesDecideWhetherToInvest) {
    SetScriptInt("ANSWER", 1);
    struct Row {
        int classic;
        std::set<int> held;
        int invested;
    };
    // With the classic controls the action key alone does not invest; it takes the up key as well.
    // In the other scheme the action key is enough.
    const std::vector<Row> rows = {
        {0, {humankeys::kKeyAction}, 1},
        {0, {}, 0},
        {1, {humankeys::kKeyAction}, 0},
        {1, {humankeys::kKeyAction, humankeys::kKeyUp}, 1},
    };
    for (const Row& row : rows) {
        // Each row gets a new mage, so no investment or key state carries over from the row
        // before.
        oCNpc* mage = Mage(kLight);
        mage->AssignFocusVob(Npc(zVECTOR3(0, 0, 300)));
        useTarvos1Controls = row.classic;
        keys.held = row.held;
        ai->MagicMode();
        // A spell without a step may still hold -1, which counts as nothing invested here.
        EXPECT_EQ(std::max(0, mage->QuerySpellBook()->GetSelectedSpell()->GetInvestedMana()), row.invested)
            << "classic " << row.classic << " keys " << row.held.size();
    }
}

TEST_F(MagicModeTest, LettingGoBeforeTheFirstStepCastsNothing) {
    oCNpc* mage = Mage(kLight);
    oCSpellBook* book = mage->QuerySpellBook();
    // A release would answer 3, so a release by mistake would show in the status as well as in the
    // counter.
    SetScriptInt("RELEASE_ANSWER", 3);
    oCSpell* spell = book->GetSelectedSpell();
    // The status is set by hand to look like a running investment, although no key was ever
    // pressed.
    spell->SetSpellStatus(oCSpell::STATUS_INVEST);
    ai->MagicProcessStatus(0);
    EXPECT_EQ(ScriptInt("RELEASES"), 0) << "nothing to release before a press";
    // A press that invests nothing (out of mana), then let go.
    mage->AssignAttribute(oCNpc::ATR_MANA, 0);
    keys.held = {humankeys::kKeyAction};
    ai->MagicMode();
    keys.held.clear();
    // Two frames with the key up: a cast wrongly readied in the first would go off in the second.
    ai->MagicMode();
    ai->MagicMode();
    EXPECT_EQ(ScriptInt("CASTS"), 0);
    EXPECT_EQ(book->GetSelectedSpell()->GetSpellStatus(), oCSpell::STATUS_INVEST);
    EXPECT_LE(book->GetSelectedSpell()->GetInvestedMana(), 0);
}

TEST_F(MagicModeTest, AnimationsComeFromTheSpellsLetters) {
    oCNpc* mage = Mage(kBolt);
    mage->AssignFocusVob(Npc(zVECTOR3(0, 0, 300)));
    // Investing begins from the magic stand, so the mage is put into it first.
    mage->FetchModel()->PlayAniByName("S_MAGRUN");
    SetScriptInt("ANSWER", 1);
    keys.held = {humankeys::kKeyAction};
    ai->MagicMode();
    // The order matters below: index 4 is the shoot loop, the one animation the light's letters
    // lack in this model.
    const auto slots = [this] {
        return std::vector<int>{ai->castStart,   ai->castLoop,  ai->castToShoot,
                                ai->castToStand, ai->shootLoop, ai->shootToStand};
    };
    for (int id : slots()) EXPECT_GE(id, 0);
    EXPECT_TRUE(ai->IsActive(ai->castStart)) << "investing starts the way into the cast";
    // Makes a second mage and moves ai to him, so the slots read next are his and not the first
    // mage's.
    Mage(kLight);
    ai->MagicMode();
    const std::vector<int> light = slots();
    EXPECT_EQ(light[4], -1) << "no shoot loop for the light's letters";
    // Index 4 is left out, as it was checked to be -1 just above.
    for (size_t i : {0u, 1u, 2u, 3u, 5u}) EXPECT_GE(light[i], 0) << "slot " << i;
}

// Spell 29 read from a scroll uses up one piece as soon as a step is
// invested, and magic is put away; from a rune it is cast like any other.
TEST_F(MagicModeTest, TheScrollConsumingSpellTakesAPieceAtTheFirstStep) {
    constexpr int kConsumed = 29;
    // The first step would ready any other spell for the cast at once, and the rune row relies on
    // that.
    SetScriptInt("ANSWER", 2);
    // Looks for the waiting order to put the weapon away; an NPC without an event manager counts
    // as having none.
    const auto removesMagic = [](oCNpc* npc) {
        zCEventManager* events = npc->GetEventManager(0);
        for (int i = 0; events && i < events->CountMessages(); ++i)
            if (auto* weapon = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i)))
                if (weapon->GetSubType() == oCMsgWeapon::EV_REMOVEWEAPON) return true;
        return false;
    };
    struct Row {
        uint32_t flags;
        int amount;
        bool consumed;
    };
    // The pile goes from 3 to 2 and nothing is cast. The rune stays at 1 and its spell is cast and
    // replaced.
    for (const Row& row : {Row{oCItem::ITEM_MULTI, 3, true}, Row{0, 1, false}}) {
        oCNpc* mage = Mage(kConsumed, row.flags);
        item->SetAmount(row.amount);
        oCSpellBook* book = mage->QuerySpellBook();
        oCSpell* spell = book->GetSelectedSpell();
        // Counted after the mage is made and before the step, so a vob left behind by the piece
        // taken from the pile would show as a difference.
        const size_t listed = ogame->AsGameWorld()->GetVobList().size();
        keys.held = {humankeys::kKeyAction};
        ai->MagicMode();
        // Released here so that the next row's mage does not begin with the key held down.
        keys.held.clear();
        EXPECT_EQ(removesMagic(mage), row.consumed) << "flags " << row.flags;
        EXPECT_EQ(item->GetAmount(), row.consumed ? row.amount - 1 : row.amount);
        EXPECT_EQ(ogame->AsGameWorld()->GetVobList().size(), listed) << "the piece read leaves no trace";
        if (row.consumed) {
            EXPECT_EQ(book->GetSelectedSpell(), spell) << "nothing is cast";
            EXPECT_LE(spell->GetInvestedMana(), 0);
            // The same spell is ready for another start, as if no step had been taken.
            EXPECT_EQ(spell->GetSpellStatus(), oCSpell::STATUS_INVEST);
        } else {
            EXPECT_NE(book->GetSelectedSpell(), spell) << "cast and replaced by a fresh spell";
        }
    }
}

TEST_F(MagicModeTest, ReturnWithoutATransformationIsConsumed) {
    Mage(kLight);
    // Code 28 is the Return key, which ends a transformation when there is one.
    keys.toggles = {28};
    EXPECT_EQ(ai->CheckEndTransform(), 0);
    // The press is taken even though it had no effect, so it cannot end a transformation that
    // starts later.
    EXPECT_TRUE(keys.toggles.empty());
}

TEST_F(MagicModeTest, WalkingInvestsNothingUntilTheCasterStands) {
    oCNpc* mage = Mage(kBolt);
    mage->AssignFocusVob(Npc(zVECTOR3(0, 0, 300)));
    SetScriptInt("ANSWER", 1);
    zCModel* model = mage->FetchModel();
    // With the walk loop running the mage counts as walking, and the magic mode holds back the
    // investment while the key is down.
    model->PlayAniByName("S_MAGRUNL");
    ASSERT_TRUE(ai->IsInWalkLoop());
    keys.held = {humankeys::kKeyAction};
    for (int i = 0; i < 3; ++i) ai->MagicMode();
    EXPECT_LE(mage->QuerySpellBook()->GetSelectedSpell()->GetInvestedMana(), 0);
    EXPECT_EQ(mage->QueryAttribute(oCNpc::ATR_MANA), 20);
    // The walk is stopped before the stand is started, so the walk loop is no longer active in the
    // layer.
    model->StopAnisInLayers(1, 1000);
    model->PlayAniByName("S_MAGRUN");
    ai->MagicMode();
    // The key was held all along; standing is enough for the free first step to follow at once.
    EXPECT_EQ(mage->QuerySpellBook()->GetSelectedSpell()->GetInvestedMana(), 1);
}

// A spell with a shooting loop leaves only when the loop runs, and the key
// held on after the cast starts nothing new.
TEST_F(MagicModeTest, TheSpellLeavesWhenTheShootLoopRunsAndTheKeyMustBeLetGo) {
    oCNpc* mage = Mage(kBolt);
    mage->AssignFocusVob(Npc(zVECTOR3(0, 0, 300)));
    oCSpellBook* book = mage->QuerySpellBook();
    zCModel* model = mage->FetchModel();
    model->PlayAniByName("S_MAGRUN");
    SetScriptInt("ANSWER", 1);
    // The release readies the spell, so from then on only the animation decides when it leaves.
    SetScriptInt("RELEASE_ANSWER", 2);
    keys.held = {humankeys::kKeyAction};
    ai->MagicMode();
    ASSERT_EQ(book->GetSelectedSpell()->GetInvestedMana(), 1);
    EXPECT_TRUE(ai->IsActive(ai->castStart));
    model->StepAnimations(2000.0f);  // the way in ends in the cast loop
    EXPECT_TRUE(ai->IsActive(ai->castLoop));
    // Letting go during the cast loop readies the spell without casting it.
    keys.held.clear();
    ai->MagicMode();
    oCSpell* readied = book->GetSelectedSpell();
    ASSERT_EQ(readied->GetSpellStatus(), oCSpell::STATUS_CAST);
    // The hero presses again at once: still nothing leaves before the shot.
    keys.held = {humankeys::kKeyAction};
    ai->MagicMode();
    // The readied spell starts the way into the shot even with the key pressed again, and the new
    // press invests nothing.
    EXPECT_TRUE(ai->IsActive(ai->castToShoot));
    EXPECT_EQ(ScriptInt("CASTS"), 0) << "not before the shoot loop";
    EXPECT_EQ(book->GetSelectedSpell(), readied);
    // Long enough for the transition to run out into the shoot loop, which is the moment the cast
    // waits for.
    model->StepAnimations(2000.0f);
    ASSERT_TRUE(ai->IsActive(ai->shootLoop));
    ai->MagicMode();
    EXPECT_EQ(ScriptInt("CASTS"), 1);
    EXPECT_NE(book->GetSelectedSpell(), readied);
    // Held on: the fresh spell gets nothing until the key is let go.
    for (int i = 0; i < 5; ++i) ai->MagicMode();
    EXPECT_LE(book->GetSelectedSpell()->GetInvestedMana(), 0);
    EXPECT_EQ(ScriptInt("CASTS"), 1);
    // One frame with the key up is what frees the next press to invest again.
    keys.held.clear();
    ai->MagicMode();
    keys.held = {humankeys::kKeyAction};
    ai->MagicMode();
    EXPECT_EQ(book->GetSelectedSpell()->GetInvestedMana(), 1);
}

// An NPC readies a spell from its rune and then casts on order: the order
// invests up to the readied mana, casts at the target and is done once the
// caster stands again.
TEST_F(MagicModeTest, AnOrderCastsTheReadiedSpellUpToTheReadiedMana) {
    oCNpc* mage = Caster();
    zCModel* model = MagicModel();
    mage->SetVisual(model);
    model->Release();
    mage->EnsureHumanAI();
    // The order starts from the plain stand, with the book closed and no weapon drawn.
    model->PlayAniByName("S_RUN");
    oCSpellBook* book = mage->EnsureSpellBook();
    oCItem* rune = Rune(kLight);
    // The item's main category is set to rune here, as the NPC has to find the spell in his
    // inventory by himself.
    rune->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, oCItem::ITEM_KAT_RUNE);
    rune->AddReference();
    mage->QueryInventory().Insert(rune);
    oCNpc* target = Npc(zVECTOR3(0, 0, 300));
    SetScriptInt("ANSWER", 1);
    SetScriptInt("RELEASE_ANSWER", 2);

    zCEventManager* events = mage->GetEventManager(0);
    auto* ready = new oCMsgMagic(oCMsgMagic::EV_READY);
    // The first order names the spell and the mana to invest; the cast order behind it carries
    // only the target.
    ready->spellId = kLight;
    ready->manaInvested = 2;
    events->ReceiveMessage(ready, mage);
    auto* cast = new oCMsgMagic(oCMsgMagic::EV_CASTSPELL);
    cast->targetVob.Set(target);
    // The queue may free the order as soon as it is done. The extra reference keeps the pointer
    // valid for ContainsMessage and is given back after the loop.
    cast->AddReference();
    events->ReceiveMessage(cast, mage);
    int frames = 0;
    // The limit of 200 frames, 20 seconds of animation, turns an order that hangs into a failure
    // instead of an endless loop.
    for (; frames < 200 && events->ContainsMessage(cast); ++frames) {
        // Read before the queue runs, so that the one frame in which the magic is drawn can be
        // recognised.
        const bool drawn = mage->QueryFightMode() == oCNpc::NPC_WEAPON_MAG;
        events->ProcessQueue();
        // The model has no way into the magic: its stand comes at once.
        if (!drawn && mage->QueryFightMode() == oCNpc::NPC_WEAPON_MAG) {
            model->StopAnisInLayers(1, 1000);
            model->PlayAniByName("S_MAGRUN");
        }
        model->StepAnimations(100.0f);
    }
    // Stored first so that the reference is given back even when the assertion below leaves the
    // test.
    const bool done = !events->ContainsMessage(cast);
    cast->Release();
    ASSERT_TRUE(done) << "the order ends";
    EXPECT_EQ(mage->QueryFightMode(), oCNpc::NPC_WEAPON_MAG);
    EXPECT_TRUE(rune->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_EQ(book->GetSelectedItem(), rune);
    EXPECT_EQ(ScriptInt("CASTS"), 1);
    // The caster lets go by himself once the mana is reached, through the same release function as
    // a player.
    EXPECT_EQ(ScriptInt("RELEASES"), 1);
    // Three steps: the readied two and the one that goes beyond them; the
    // first step of a spell is free.
    EXPECT_EQ(mage->QueryAttribute(oCNpc::ATR_MANA), 18);
    EXPECT_EQ(mage->QueryFocusVob(), target);
}

// ---- transformations -----------------------------------------------------------------------

class TransformTest : public MagicModeTest {
protected:
    // Used to look the spell up among the active spells of the transformed character.
    static constexpr int kTransform = 50;
    // The hero, a mage of a script instance, at the point, facing +x.
    oCNpc* Hero(const zVECTOR3& at) {
        oCNpc* hero = Mage(kLight);
        hero->SetWorldPos(at);
        hero->FaceDirection(zVECTOR3(1, 0, 0));
        // Makes this NPC the player, so oplayer points to him until a transformation changes it.
        hero->TakeOverAsHero();
        return hero;
    }
    // A transformation into a plain character, ready to cast by the hero.
    oCSpell* Transformation(oCNpc* hero) {
        oCSpell* spell = Spell(kTransform);
        // The spell info holds the script index of the instance to turn into.
        spell->SetSpellInfo(Index("NPC_PLAIN"));
        spell->Setup(hero, nullptr, 0);
        // The count and the status are set by hand so that Cast goes through without an
        // investment.
        spell->SetInvestedMana(1);
        spell->SetSpellStatus(oCSpell::STATUS_CAST);
        return spell;
    }
    void TearDown() override {
        // The character made by the cast lives in the world, not in `made`.
        if (world)
            for (oCNpc* npc : created)
                if (npc->GetHomeWorld()) npc->GetHomeWorld()->DetachVob(npc);
        created.clear();
        MagicModeTest::TearDown();
    }
    // Each test enters the characters it leaves in the world; one that detaches or releases its
    // own does not.
    std::vector<oCNpc*> created;
};

TEST_F(TransformTest, TheCasterBecomesTheInstanceAndComesBackFacingTheSameWayUpright) {
    oCNpc* hero = Hero(zVECTOR3(0, 0, 0));
    oCSpell* spell = Transformation(hero);
    spell->Cast();
    // The cast moves the player over to the new character, so the global is how the test gets hold
    // of it.
    oCNpc* beast = oplayer;
    ASSERT_NE(beast, nullptr);
    ASSERT_NE(beast, hero);
    created.push_back(beast);
    EXPECT_EQ(beast->QueryInstanceIndex(), Index("NPC_PLAIN"));
    // The spell keeps the hero while he is out of play, and the way back depends on it.
    EXPECT_EQ(spell->GetFormerNpc(), hero);
    EXPECT_EQ(beast->FindActiveSpell(kTransform), spell);
    EXPECT_TRUE(beast->TestBodyStateBits(oCNpc::BS_MOD_TRANSFORMED));
    // The new body may be set down a little away from the caster, but close by.
    EXPECT_LT((beast->GetWorldPos() - zVECTOR3(0, 0, 0)).Length(), 150.0f);

    // The beast turns to face -z, then the player presses Return.
    beast->ClearWorldRotation();
    beast->FaceDirection(zVECTOR3(0, 0, -1));
    keys.toggles = {28};
    // Return is read through the beast's own AI, because the beast is the player now.
    EXPECT_EQ(beast->EnsureHumanAI()->CheckEndTransform(), 1);
    EXPECT_EQ(oplayer, hero);
    EXPECT_NE(hero->GetHomeWorld(), nullptr);
    // The hero left facing +x. Facing -z now shows that he takes over the beast's direction and
    // not his own old one.
    const zVECTOR3 at = hero->GetForwardDir();
    EXPECT_NEAR(at.x, 0.0f, 1e-3f);
    EXPECT_NEAR(at.z, -1.0f, 1e-3f);
    const zVECTOR3 up = hero->GetEffectiveMatrix().GetAxisY();
    EXPECT_NEAR(up.y, 1.0f, 1e-3f) << "upright";
    EXPECT_EQ(beast->FindActiveSpell(kTransform), nullptr);
    // The hero's queue must hold the animation that leads him out of the transformation and back
    // to his stand.
    bool turnBack = false;
    zCEventManager* events = hero->GetEventManager(0);
    for (int i = 0; events && i < events->CountMessages(); ++i)
        if (auto* talk = zDYNAMIC_CAST<oCMsgConversation>(events->MessageAt(i)))
            turnBack |=
                talk->GetSubType() == oCMsgConversation::EV_PLAYANI_NOOVERLAY && talk->name == "T_TRFSHOOT_2_STAND";
    EXPECT_TRUE(turnBack);
}

// Return read in the transformed character's own frame, as the game reads
// it: its step drops the ended spell and takes it out of the world after the
// frame, and the hero stands in its place as the player.
TEST_F(TransformTest, TurnedBackInItsOwnFrameTheTransformedCharacterLeavesTheWorld) {
    oCNpc* hero = Hero(zVECTOR3(0, 0, 0));
    oCSpell* spell = Transformation(hero);
    spell->Cast();
    oCNpc* beast = oplayer;
    ASSERT_NE(beast, hero);
    ASSERT_EQ(beast->GetHomeWorld(), world);
    // The beast leaves the world during its own frame; this reference keeps it readable for the
    // checks after that.
    beast->AddReference();
    keys.toggles = {28};
    // Runs the whole frame of the beast, which includes reading Return, so it is removed from the
    // world while its own step is under way.
    beast->DoFrameActivity();
    EXPECT_EQ(oplayer, hero);
    EXPECT_EQ(hero->GetHomeWorld(), world);
    EXPECT_EQ(beast->FindActiveSpell(kTransform), nullptr);
    EXPECT_EQ(beast->GetHomeWorld(), nullptr);
    // Reached only when the check above has failed; it keeps the beast from staying in the world
    // for the teardown.
    if (beast->GetHomeWorld()) beast->GetHomeWorld()->DetachVob(beast);
    beast->Release();
}

// Off the floor no place is found: casting leaves the hero as he was, and
// Return where the hero cannot come back keeps the transformation.
TEST_F(TransformTest, WithoutAFreePlaceTheStateStaysAsItWas) {
    const zVECTOR3 away(15000, 0, 0);  // beyond the floor's edge
    oCNpc* hero = Hero(away);
    // Taken before the spell exists, so that a reference the failed cast held on to would show as
    // a difference.
    const int references = hero->GetRefCtr();
    oCSpell* spell = Transformation(hero);
    spell->Cast();
    EXPECT_EQ(oplayer, hero);
    // The former character is kept only after a successful change, so the spell has nobody to
    // bring back.
    EXPECT_EQ(spell->GetFormerNpc(), nullptr);
    EXPECT_EQ(hero->GetRefCtr(), references) << "the spell keeps no reference";
    EXPECT_NE(hero->GetHomeWorld(), nullptr);
    EXPECT_LT((hero->GetWorldPos() - away).Length(), 1.0f);

    // Transformed on the floor, the beast walks off it and the player presses Return.
    hero->SetWorldPos(zVECTOR3(0, 0, 0));
    // A new spell for the second attempt; the first one has already been through its failed cast.
    oCSpell* second = Transformation(hero);
    second->Cast();
    oCNpc* beast = oplayer;
    ASSERT_NE(beast, hero);
    created.push_back(beast);
    // The beast now stands where no place for the hero can be found.
    beast->SetWorldPos(away);
    keys.toggles = {28};
    beast->EnsureHumanAI()->CheckEndTransform();
    EXPECT_EQ(oplayer, beast);
    EXPECT_EQ(second->GetFormerNpc(), hero);
    // While the spell still holds the hero it must not be deleted, or there would be no way back
    // to him.
    EXPECT_EQ(second->CanBeDeleted(), 0);
    EXPECT_EQ(beast->FindActiveSpell(kTransform), second);
}

}  // namespace
