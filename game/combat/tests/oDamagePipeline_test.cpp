// The damage pipeline of an NPC on small fixture models and a tiny compiled
// script: hit evaluation, knock-out and death, the stage order of hits and
// damage over time, hit reactions, events and cries, effects, the item
// screens and the dying step.
#include "engine/audio/zSound.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_Human_testaccess.h"
#include "game/combat/oDamage_internal.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/magic/oVisualFX.h"
#include "game/magic/tests/oVisualFX_testaccess.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNPC_testaccess.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Drives an NPC's damage code with hand-built damage descriptors and compares hitpoints, flags,
// body states, queued messages, sounds, effects and log lines with tables of expected values. The
// DamageTest fixture swaps the global game, sound system, timer values and effect maker for its
// own, compiles the script text below and registers a small human model, then puts everything back
// afterwards. Some tests send a hit through the whole chain with OnDamage, others call one stage
// directly after setting the state that earlier stages would have left. Damage over time is
// stepped by hand: SetFrame chooses the frame length, and each EV_DamagePerFrame call stands for
// one frame. The script's functions count their calls in global variables, which the tests read
// back by name.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC);\nINSTANCE OTHER(C_NPC);\nINSTANCE VICTIM(C_NPC);\n"
    "INSTANCE CASTER(C_NPC) { ATTRIBUTE[3] = 10; };\n"
    "CONST INT NPC_MINIMAL_DAMAGE = 0;\nCONST INT NPC_MINIMAL_PERCENT = 10;\n"
    "CONST INT DAMAGE_FLY_CM_MAX = 1000;\nCONST INT DAMAGE_FLY_CM_MIN = 100;\nCONST INT DAMAGE_FLY_CM_PER_POINT = 10;\n"
    "CONST INT NPC_VOICE_VARIATION_MAX = 5;\nCONST INT BLOOD_DAMAGE_MAX = 200;\nCONST INT BLOOD_SIZE_DIVISOR = 10;\n"
    "VAR INT DROP_ALLOWED;\nVAR INT DEAD_CALLS;\nVAR INT KILLER_ID;\nVAR INT UNCONSCIOUS_CALLS;\n"
    "VAR INT DAMAGE_REACTIONS;\nVAR INT OTHERS_DAMAGE_SEEN;\n"
    "FUNC VOID ZS_DEAD() { DEAD_CALLS = DEAD_CALLS + 1; KILLER_ID = OTHER.ID; };\n"
    "FUNC VOID ZS_UNCONSCIOUS() { UNCONSCIOUS_CALLS = UNCONSCIOUS_CALLS + 1; };\n"
    "FUNC VOID B_ASSESSDAMAGE() { DAMAGE_REACTIONS = DAMAGE_REACTIONS + 1; };\n"
    "FUNC VOID B_ASSESSOTHERSDAMAGE() { OTHERS_DAMAGE_SEEN = OTHERS_DAMAGE_SEEN + 1; };\n";

// Kept apart from the main script so that a fixture can leave the function out entirely. With it,
// the answer is whatever DROP_ALLOWED holds, and that starts at 0, so a test that wants a
// knock-out from this rule has to set the variable to 1 first.
const char* const kDropRule = "FUNC INT C_DROPUNCONSCIOUS() { RETURN DROP_ALLOWED; };\n";

class TestGame : public oCGame {};

zMATRIX4 Identity() {
    zMATRIX4 m;
    m.SetToIdentity();
    return m;
}

// Stands in for the global sound system and notes each request while no real sound is played. It
// is a member of the fixture, so the global pointer has to be set back before the fixture is
// destroyed.
class RecordingSounds : public zCSoundSystemDummy {
public:
    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override {
        created.push_back(fileName.c_str());
        return zCSoundSystemDummy::CreateSoundFromFile(fileName);
    }
    // The state is copied at the call, so a caller may reuse or drop its own afterwards; it must
    // not be null. The returned handle is the number of calls so far: the first sound gets 1, and
    // no handle is 0 or repeated until a test clears the list.
    int PlaySound3D(zCSoundFX*, zCVob* vob, int slot, zTSound3DState* state) override {
        played.push_back({vob, slot, *state});
        return static_cast<int>(played.size());
    }
    struct Call {
        zCVob* vob;
        int slot;
        zTSound3DState state;
    };
    std::vector<std::string> created;
    std::vector<Call> played;
};

// A visual effect that reports what is done to it.
class RecordingEffect : public oCVisualFX {
public:
    static RecordingEffect* Make() { return new RecordingEffect(); }
    // Has the signature of the effect maker. SetUp installs it, so effects created through that
    // maker are of this class, and the overlay test relies on this when it casts a descriptor's
    // effect straight to RecordingEffect.
    static oCVisualFX* MakeBase() { return Make(); }
    // Counts first and then runs the real stop, so the effect's own behaviour stays intact while a
    // test can tell one stop from none or several.
    void Stop(int kill) override {
        ++stops;
        oCVisualFX::Stop(kill);
    }
    int stops = 0;
};

// The human models: every animation the stages and the dying step play.
const std::vector<std::string> kAnis = {"S_RUN",
                                        "S_RUNL",
                                        "T_RUN_2_RUNL",
                                        "T_STUMBLE",
                                        "T_STUMBLEB",
                                        "T_GOTHIT",
                                        "T_DEAD",
                                        "T_DEADB",
                                        "S_DEAD",
                                        "S_DEADB",
                                        "S_FALLEN",
                                        "S_FALLENB",
                                        "S_JUMP",
                                        "S_JUMPSTAND",
                                        "S_HANG",
                                        "T_HANG_2_FALLDN",
                                        "S_WOUNDED",
                                        "S_WOUNDEDB",
                                        "T_WOUNDED_2_DEAD",
                                        "T_WOUNDEDB_2_DEADB",
                                        "T_DIVE_2_DROWNED",
                                        "S_DROWNED",
                                        "S_FALL",
                                        "S_FALLB",
                                        "S_1HRUN",
                                        "S_1HATTACK",
                                        "S_FIRE_VICTIM"};

// Holds the world, the NPCs and the saved globals for one test. NPCs and prototypes are kept in
// lists because the fixture owns a reference to each and gives it back in TearDown; a test that
// detaches an NPC from the world can therefore go on using its pointer.
class DamageTest : public optiontest::OptionTest {
protected:
    // The globals are saved and replaced before the first ASSERT. A failed ASSERT leaves SetUp at
    // once and skips the test body, but gtest still runs TearDown, which then finds valid saved
    // values to restore. The script must be compiled and linked before the world and the NPCs are
    // made, since the NPCs are built on its classes and instances.
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new TestGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        oDamageStage::MinimalDamageConstants() = {};  // read again from the test's script
        savedMillis = ztimer.frameMillisInt;
        savedFactor = ztimer.motionFactor;
        // Gives every test the same short frame to begin with. Tests of damage over time choose
        // their own length later, so that whole intervals come out.
        SetFrame(10);
        savedSound = g_soundSystem;
        g_soundSystem = &sounds;
        savedDetail = GameSettings().bloodDetail;
        // Blood is off by default, so the hits of the other tests add no sprays or marks to the
        // world; the blood tests raise the detail themselves.
        GameSettings().bloodDetail = 0;
        previousMaker = oCVisualFXTestAccess::SetMaker(&RecordingEffect::MakeBase);
        // withDropRule is read here and nowhere later, so a derived fixture has to change it
        // before it calls this SetUp.
        const std::string script = std::string(kScript) + (withDropRule ? kDropRule : "");
        ASSERT_EQ(game->GetGameParser().CompileSourceText("DAMAGE.D", zSTRING(script.c_str())), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        MakeModel("HUMAN");
    }
    // The order follows who refers to whom. The player pointer is cleared before the NPC behind it
    // is released, NPCs go before the world's lists, the world is taken from the game before the
    // game is deleted, and the prototypes are dropped once the NPCs using them have been released.
    void TearDown() override {
        oplayer = nullptr;
        for (oCNpc* npc : npcs) npc->Release();
        // The world is still null when the script failed to compile or link and SetUp ended early.
        if (world) {
            world->DeleteGameLists();
            game->AssignWorld(nullptr);
        }
        delete game;
        ogame = nullptr;
        // Some tests turn the damage log on through a static switch, which would otherwise stay on
        // for the tests that follow.
        oCNpc::SetDamageDebug(0);
        oCNpc::ResetScriptInfo();
        oCAniCtrl_HumanTestAccess::ForgetScriptValues();
        oDamageStage::MinimalDamageConstants() = {};  // read again from the test's script
        oCVisualFXTestAccess::SetMaker(previousMaker);
        for (zCModelPrototype* proto : protos) proto->DropReference();
        zCVisual::CleanupVisualClasses();
        ztimer.frameMillisInt = savedMillis;
        ztimer.motionFactor = savedFactor;
        g_soundSystem = savedSound;
        GameSettings().bloodDetail = savedDetail;
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    // Writes the integer and the float frame time together, so that code reading either one sees
    // the same frame. The motion factor is pinned to 1, which keeps slow motion out of the
    // expected times.
    static void SetFrame(uint32_t millis) {
        ztimer.frameMillisInt = millis;
        ztimer.frameMillis = static_cast<float>(millis);
        ztimer.motionFactor = 1.0f;
    }

    // Builds a skeleton of two nodes and gives it every animation named in kAnis. An animation
    // missing from that list cannot be played by these models, so a test that checks Playing for a
    // new name needs the name added there. PrepareAnis runs after the last animation was added.
    void MakeModel(const char* name) {
        auto* proto = new zCModelPrototype();
        zTModelProtoNode* root = proto->AddNode("BIP01", nullptr, Identity());
        proto->AddNode("BIP01 HEAD", root, Identity());
        for (const std::string& ani : kAnis) {
            zCModelAni* a = modeltest::MakeAni(*proto, ani.c_str(), 10, modeltest::LinearWalk(0.0f));
            a->layer = ani == "S_FIRE_VICTIM" ? 2 : 1;  // the burning plays over the body's own animations
            proto->AddAni(a);
        }
        proto->PrepareAnis();
        proto->SetModelProtoName(name);
        protos.push_back(proto);
    }

    // A human-guild NPC at the position facing +z, with 100 hitpoints.
    oCNpc* Npc(const zVECTOR3& at = zVECTOR3(0, 0, 0), int guild = 1, const char* instance = nullptr) {
        // Without an instance name the index is -1 and the NPC takes no values from a script
        // instance. Guild, hitpoints and senses range are set by hand further down, so those hold
        // for both kinds.
        const int index = instance ? game->GetGameParser().FindSymbolIndex(instance) : -1;
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(index);
        npc->SetVisual("HUMAN.MDS");
        npc->SetWorldPos(at);
        world->InsertVob(npc);
        npc->EnsureHumanAI();
        npc->AssignTrueGuild(guild);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_SENSESRANGE, 2000);
        npc->SetBodyStateBits(oCNpc::BS_FLAG_INTERRUPTABLE);
        npcs.push_back(npc);
        return npc;
    }

    // Writes straight into the NPC's script variables. Note the order of the arguments: the value
    // comes before k, the index within an array such as PROTECTION. Set(victim, OFS_PROTECTION,
    // 15, 2) puts 15 into element 2.
    static void Set(oCNpc* npc, uint32_t offset, int value, int k = 0) {
        npc->GetScriptBlock()->SetInt(offset, value, static_cast<uint32_t>(k));
    }
    // The symbol is used without a null check, so the name must be declared in the script text
    // above; a misspelt name crashes the test instead of failing it.
    int Global(const char* name) {
        int value = 0;
        game->GetGameParser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    void SetGlobal(const char* name, int value) { game->GetGameParser().FindSymbol(name)->SetIntValue(value); }

    // Puts the NPC's feet into water: 1 wading, 2 swimming.
    static void PutInWater(oCNpc* npc, int level) {
        oCAIHuman* ai = npc->QueryAniCtrl();
        ai->SetWaterLevel(level);
        auto* coll = dynamic_cast<zCCollObjectCharacter*>(npc->GetCollObject());
        // An ASSERT inside a helper ends the helper and not the test that called it. On a failure
        // here the test is marked as failed but goes on, with the water level set and the water
        // surface left as it was.
        ASSERT_NE(coll, nullptr);
        // The surface is placed 100 above the feet for every level, 0 included. Whether the NPC
        // counts as dry, wading or swimming therefore comes from the level set above, not from
        // this height.
        coll->spatialState.waterY = ai->GetFeetY() + 100.0f;
    }

    // The pointers belong to the NPC's event queue and are only borrowed. They must not be
    // released by the test, and they hold just as long as the messages exist.
    static std::vector<oCMsgDamage*> DamageMessages(oCNpc* npc) {
        std::vector<oCMsgDamage*> out;
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgDamage>(manager->MessageAt(i))) out.push_back(msg);
        return out;
    }
    // Returns the name of each conversation message, whatever its subtype. Messages other than
    // animation requests are counted too, so a waiting dialogue message shows up as one entry.
    static std::vector<std::string> QueuedAnis(oCNpc* npc) {
        std::vector<std::string> out;
        zCEventManager* manager = npc->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgConversation>(manager->MessageAt(i))) out.push_back(msg->name.c_str());
        return out;
    }
    // Asks the model what runs now. A reaction that was merely queued does not show here;
    // QueuedAnis is the one to use for those.
    static bool Playing(oCNpc* npc, const char* ani) { return npc->FetchModel()->IsAnimationRunning(ani); }

    // Declared with its value so that it is settled before SetUp runs.
    bool withDropRule = true;
    TestGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<zCModelPrototype*> protos;
    std::vector<oCNpc*> npcs;
    RecordingSounds sounds;
    zCSoundSystem* savedSound = nullptr;
    oCVisualFX::Maker previousMaker = nullptr;
    int savedDetail = 0;
    uint32_t savedMillis = 0;
    float savedFactor = 1.0f;
};

// ---- hit evaluation ----------------------------------------------------------------------------

TEST_F(DamageTest, HitEvaluationTable) {
    enum : int {
        NONE = -1,
        HUMAN = 1,
        MONSTER = 18
    };
    // The rows name the fields they set and leave the rest at these defaults. Designated
    // initializers have to follow the order of declaration, so a new field must be placed where
    // the existing rows can still list it in order.
    struct Row {
        const char* what;
        int attackerGuild = NONE;
        int fightMode = 3;
        int hitChance = 100;
        int strength = 0, dexterity = 0;
        std::vector<std::pair<int, uint32_t>> damage = {};  // (type index, value)
        uint32_t mode = 0;
        float total = 0.0f, multiplier = 1.0f;
        std::vector<std::pair<int, int>> protection = {};
        bool immortal = false, withEffect = false;
        int water = 0, minimalDamage = 0, minimalPercent = 10;
        int lost = 0;
        std::vector<std::pair<int, uint32_t>> damageAfter = {};
    };
    const uint32_t B = oEDamageType_Blunt, E = oEDamageType_Edge, P = oEDamageType_Point, F = oEDamageType_Fire;
    // The losses can be worked out by hand. Sword blow: 40 + strength 30 - protection 20 = 50.
    // Thirds: strength 30 gives 10 to Blunt and 10 to Edge, dexterity 21 gives 7 to Point, 27 in
    // all. Blunt before fire: 20 - 5 = 15, plus 20 - (-1) = 21, makes 36, so there the -1 counts
    // as a number, while in the row with fire alone it means immunity.
    const Row rows[] = {
        {.what = "sword blow",
         .attackerGuild = HUMAN,
         .strength = 30,
         .damage = {{2, 40}},
         .mode = E,
         .protection = {{2, 20}},
         .lost = 50},
        {.what = "multiplier 2",
         .attackerGuild = HUMAN,
         .damage = {{1, 10}, {2, 15}},
         .mode = B | E,
         .multiplier = 2.0f,
         .lost = 50,
         .damageAfter = {{1, 20}, {2, 30}}},
        {.what = "monster by strength",
         .attackerGuild = MONSTER,
         .fightMode = 1,
         .strength = 30,
         .mode = B | E,
         .lost = 30,
         .damageAfter = {{1, 15}, {2, 15}}},
        {.what = "thirds",
         .attackerGuild = HUMAN,
         .strength = 30,
         .dexterity = 21,
         .mode = B | E | P,
         .lost = 27,
         .damageAfter = {{1, 10}, {2, 10}, {6, 7}}},
        {.what = "fire immune", .damage = {{3, 20}}, .mode = F, .protection = {{3, -1}}, .lost = 0},
        {.what = "blunt before fire",
         .damage = {{1, 20}, {3, 20}},
         .mode = B | F,
         .protection = {{1, 5}, {3, -1}},
         .lost = 36},
        {.what = "immortal", .damage = {{2, 40}}, .mode = E, .immortal = true, .minimalDamage = 5, .lost = 0},
        {.what = "minimal damage",
         .damage = {{2, 10}},
         .mode = E,
         .protection = {{2, 15}},
         .minimalDamage = 2,
         .lost = 2},
        {.what = "minimal damage, effect",
         .damage = {{2, 10}},
         .mode = E,
         .protection = {{2, 15}},
         .withEffect = true,
         .minimalDamage = 2,
         .lost = 0},
        {.what = "barrier, swimming", .damage = {{0, 1}}, .mode = oEDamageType_Barrier, .water = 2, .lost = 100},
        {.what = "barrier, wading", .damage = {{0, 1}}, .mode = oEDamageType_Barrier, .water = 1, .lost = 1},
        {.what = "missed 50", .attackerGuild = HUMAN, .hitChance = 0, .damage = {{2, 50}}, .mode = E, .lost = 4},
        {.what = "missed 100", .attackerGuild = HUMAN, .hitChance = 0, .damage = {{2, 100}}, .mode = E, .lost = 9},
        {.what = "missed 50 at 25%",
         .attackerGuild = HUMAN,
         .hitChance = 0,
         .damage = {{2, 50}},
         .mode = E,
         .minimalPercent = 25,
         .lost = 12},
        {.what = "missed, no percent",
         .attackerGuild = HUMAN,
         .hitChance = 0,
         .damage = {{2, 50}},
         .mode = E,
         .minimalPercent = 0,
         .lost = 0},
        {.what = "human fists", .attackerGuild = HUMAN, .fightMode = 1, .damage = {{1, 50}}, .mode = B, .lost = 4},
        {.what = "creature fists",
         .attackerGuild = MONSTER,
         .fightMode = 1,
         .damage = {{1, 50}},
         .mode = B,
         .lost = 50},
    };
    // Both attackers are shared by all rows, which is why the loop writes fight mode, hit chance,
    // strength and dexterity anew each time; a value left from an earlier row would change the
    // next result.
    oCNpc* human = Npc(zVECTOR3(0, 0, -200), HUMAN);
    oCNpc* monster = Npc(zVECTOR3(0, 0, -200), MONSTER);
    oCNpc* victim = Npc();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* attacker = row.attackerGuild == HUMAN ? human : row.attackerGuild == MONSTER ? monster : nullptr;
        if (attacker) {
            attacker->AssignFightMode(row.fightMode);
            // The hit chance is an array with one entry per skill. Fight mode 4 uses entry 2, the
            // other modes in the table entry 1. The rows with chance 0 fit (damage - 1) * percent
            // / 100, cut to a whole number: 49 * 10 / 100 gives 4, 99 * 10 / 100 gives 9, and 49 *
            // 25 / 100 gives 12.
            Set(attacker, oCNpc::OFS_HITCHANCE, row.hitChance, row.fightMode == 4 ? 2 : 1);
            attacker->AssignAttribute(4, row.strength);
            attacker->AssignAttribute(5, row.dexterity);
        }
        // Clears every damage type first, so that a protection or immunity from the row before
        // does not linger in a type this row leaves alone.
        for (int i = 0; i < oEDamageIndex_MAX; ++i) Set(victim, oCNpc::OFS_PROTECTION, 0, i);
        for (const auto& [type, value] : row.protection) Set(victim, oCNpc::OFS_PROTECTION, value, type);
        victim->SetFlags(row.immortal ? oCNpc::NPC_FLAG_IMMORTAL : 0);
        victim->SetHitpoints(100);
        PutInWater(victim, row.water);
        SetGlobal("NPC_MINIMAL_DAMAGE", row.minimalDamage);
        SetGlobal("NPC_MINIMAL_PERCENT", row.minimalPercent);
        oDamageStage::MinimalDamageConstants() = {};  // read again from the test's script

        oTDamageDescriptor desc;
        desc.npcAttacker = attacker;
        desc.vobAttacker = attacker;
        for (const auto& [type, value] : row.damage) desc.damage[type] = value;
        desc.damageMode = row.mode;
        desc.damageTotal = row.total;
        desc.damageMultiplier = row.multiplier;
        // The effect is there because it switches the minimum off: 10 against protection 15 costs
        // the 2 points of minimal damage without an effect and nothing with one.
        RecordingEffect* effect = row.withEffect ? RecordingEffect::Make() : nullptr;
        desc.AssignVisualFx(effect);
        victim->OnDamage_Hit(desc);
        EXPECT_EQ(100 - victim->GetHitpoints(), row.lost);
        for (const auto& [type, value] : row.damageAfter) EXPECT_EQ(desc.damage[type], value) << "type " << type;
        // The descriptor lets go of the effect before the test gives up its own reference, so the
        // descriptor is not left pointing at a freed object when it goes out of scope.
        desc.AssignVisualFx(nullptr);
        if (effect) effect->Release();
    }
}

// Immortality blocks the loss of hitpoints but does not end the chain. The cry is the proof, since
// the sound stage is the last one of a single hit.
TEST_F(DamageTest, ImmortalVictimsKeepTheirHitpointsWhileLaterStagesRun) {
    oCNpc* victim = Npc();
    victim->SetFlags(oCNpc::NPC_FLAG_IMMORTAL);
    victim->GetScriptBlock()->SetInt(oCNpc::OFS_VOICE, 3);
    oTDamageDescriptor desc;
    desc.damage[oEDamageIndex_Edge] = 40;
    desc.damageMode = oEDamageType_Edge;
    victim->OnDamage(desc);
    EXPECT_EQ(victim->GetHitpoints(), 100);
    EXPECT_EQ(desc.damageReal, 0.0f);
    ASSERT_EQ(sounds.created.size(), 1u) << "the cry stage still ran";
}

// ---- knock-out and death -----------------------------------------------------------------------

TEST_F(DamageTest, ConditionTable) {
    enum : int {
        NONE,
        HUMAN,
        MONSTER
    };
    // hitpointsLeft is the state after the blow, because the test calls the condition stage alone
    // and no damage is subtracted. Several rows differ in one value, so that a failure points at
    // the rule behind it: the blunt rows vary the script's answer and the water, the monster edge
    // rows 0 against 1 hitpoint.
    struct Row {
        const char* what;
        int attacker;
        uint32_t mode;
        int hitpointsLeft;
        int water;
        int dropAllowed;
        uint32_t expected;
    };
    const uint32_t DIES = oTDamageDescriptor::FLAG_VICTIM_DIES, KO = oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS;
    const Row rows[] = {
        {"human blunt to 0", HUMAN, oEDamageType_Blunt, 0, 0, 1, KO},
        {"human blunt to 0, script says no", HUMAN, oEDamageType_Blunt, 0, 0, 0, DIES},
        {"human blunt to 0 in water", HUMAN, oEDamageType_Blunt, 0, 1, 1, DIES},
        {"human edge to 0", HUMAN, oEDamageType_Edge, 0, 0, 1, KO},
        {"monster edge to 0", MONSTER, oEDamageType_Edge, 0, 0, 1, DIES},
        {"monster edge to 1", MONSTER, oEDamageType_Edge, 1, 0, 1, KO},
        {"monster blunt to 0", MONSTER, oEDamageType_Blunt, 0, 0, 1, KO},
        {"human fire to 0", HUMAN, oEDamageType_Fire, 0, 0, 1, DIES},
        {"fall to 0", NONE, oEDamageType_Fall, 0, 0, 1, DIES},
        {"fall to 1", NONE, oEDamageType_Fall, 1, 0, 1, 0},
        {"human edge to 2", HUMAN, oEDamageType_Edge, 2, 0, 1, 0},
    };
    oCNpc* human = Npc(zVECTOR3(0, 0, -200), 1);
    oCNpc* monster = Npc(zVECTOR3(0, 0, -200), 18);
    oCNpc* victim = Npc();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetGlobal("DROP_ALLOWED", row.dropAllowed);
        PutInWater(victim, row.water);
        victim->SetHitpoints(row.hitpointsLeft);
        oTDamageDescriptor desc;
        desc.npcAttacker = row.attacker == HUMAN ? human : row.attacker == MONSTER ? monster : nullptr;
        desc.damageMode = row.mode;
        // Both outcomes are set beforehand, so the stage has to clear what does not apply. The row
        // that leaves 2 hitpoints expects neither flag, which would also pass by accident if the
        // flags started empty.
        desc.flags = DIES | KO;
        victim->OnDamage_Condition(desc);
        EXPECT_EQ(desc.flags & (DIES | KO), row.expected);
    }
}

// Runs the same fixture on a script that has no C_DROPUNCONSCIOUS, which brings out the built-in
// decision.
class DamageTestWithoutDropRule : public DamageTest {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which puts the script text together from this flag.
        withDropRule = false;
        DamageTest::SetUp();
    }
};

TEST_F(DamageTestWithoutDropRule, TheGuildDecidesAndKnockOutSpellsKnockOut) {
    oCNpc* human = Npc(zVECTOR3(0, 0, -200), 1);
    oCNpc* creatureVictim = Npc(zVECTOR3(300, 0, 0), 18);
    oCNpc* humanVictim = Npc(zVECTOR3(-300, 0, 0), 1);
    // The same blunt blow from the same human kills a victim of guild 18 and knocks out one of
    // guild 1, so without the script function it is the victim's guild that counts. The flags are
    // compared as a whole here, because the descriptor starts without any.
    for (auto [victim, expected] : {std::pair{creatureVictim, oTDamageDescriptor::FLAG_VICTIM_DIES},
                                    std::pair{humanVictim, oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS}}) {
        victim->SetHitpoints(0);
        oTDamageDescriptor desc;
        desc.npcAttacker = human;
        desc.damageMode = oEDamageType_Blunt;
        victim->OnDamage_Condition(desc);
        EXPECT_EQ(desc.flags, expected);
    }
    // A spell that only knocks out.
    humanVictim->SetHitpoints(0);
    oTDamageDescriptor spell;
    spell.npcAttacker = human;
    spell.damageMode = oEDamageType_Magic;
    // Magic damage at 0 hitpoints would not be expected to spare the victim by its type; this
    // field is what turns the outcome into a knock-out.
    spell.knockOutOnly = 1;
    humanVictim->OnDamage_Condition(spell);
    EXPECT_EQ(spell.flags, oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS);
}

TEST_F(DamageTest, ThePlayersScreensCloseInTheFrameHeIsKnockedOut) {
    oCNpc* trader = Npc(zVECTOR3(300, 0, 0));
    oCNpc* player = Npc();
    oplayer = player;
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200));
    // The container lives on the stack of the test, so the exchange must have let go of it by the
    // end; the checks below on the partner and the running exchange cover that.
    oCItemContainer chest;
    player->QueryInventory().Open(0);
    oCNpcTestAccess::BeginExchange(*player, trader, &chest);
    SetGlobal("DROP_ALLOWED", 1);
    // 5 hitpoints against 50 blunt damage ends at 0, and DROP_ALLOWED is 1, so the player goes
    // down unconscious. The 1 hitpoint expected afterwards is set for the unconscious victim and
    // is not a remainder of the blow.
    player->SetHitpoints(5);
    oTDamageDescriptor desc;
    desc.npcAttacker = attacker;
    desc.vobAttacker = attacker;
    desc.damage[oEDamageIndex_Blunt] = 50;
    desc.damageMode = oEDamageType_Blunt;
    Set(attacker, oCNpc::OFS_HITCHANCE, 100, 1);
    attacker->AssignFightMode(3);
    player->OnDamage(desc);
    EXPECT_EQ(player->GetHitpoints(), 1);
    EXPECT_EQ(player->QueryBodyState(), oCNpc::BS_UNCONSCIOUS);
    EXPECT_FALSE(player->QueryInventory().IsOpen());
    EXPECT_FALSE(chest.IsOpen());
    EXPECT_EQ(trader->QueryExchangePartner(), nullptr);
    EXPECT_FALSE(oCNpc::IsExchangeRunning());
}

TEST_F(DamageTest, ClosingOneSideOfATradeClosesThePartnersContainerToo) {
    oCNpc* buyer = Npc();
    oCNpc* seller = Npc(zVECTOR3(100, 0, 0));
    buyer->CloseInventoryScreens();  // nothing open: harmless
    oCItemContainer wares;
    oCNpcTestAccess::BeginExchange(*buyer, seller, &wares);
    ASSERT_TRUE(wares.IsOpen());
    ASSERT_EQ(seller->QueryExchangePartner(), buyer);
    // The seller closes, not the buyer for whom the exchange was begun and who holds the
    // container. This checks that the links are undone from either end: container closed, and both
    // partner pointers empty.
    seller->CloseInventoryScreens();
    EXPECT_FALSE(wares.IsOpen());
    EXPECT_EQ(buyer->QueryExchangePartner(), nullptr);
    EXPECT_EQ(buyer->QueryExchangeContainer(), nullptr);
    EXPECT_EQ(seller->QueryExchangePartner(), nullptr);
}

// ---- stage order -------------------------------------------------------------------------------

std::vector<std::string> Stages(const testsupport::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("OnDamage_");
        if (at == std::string::npos) continue;
        const std::string name = line.substr(at, line.find("()", at) - at);
        if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
}

TEST_F(DamageTest, StagesRunInOrderForHitsTicksAndTheLastTick) {
    // The stages are read from the log, and this switch is what makes them write there. Without it
    // the lists below would come out empty.
    oCNpc::SetDamageDebug(1);
    oCNpc* victim = Npc();
    // The full chain of a single hit. The lists further down are shorter: a tick goes through Hit,
    // Condition and Events, with no animation, script or cry, and the last tick adds the end of
    // the effects.
    const std::vector<std::string> single = {"OnDamage_Hit",           "OnDamage_Condition", "OnDamage_Anim",
                                             "OnDamage_Effects_Start", "OnDamage_Script",    "OnDamage_Events",
                                             "OnDamage_Sound"};
    {
        testsupport::LogCapture log(10);
        oTDamageDescriptor desc;
        desc.damage[oEDamageIndex_Blunt] = 5;
        desc.damageMode = oEDamageType_Blunt;
        victim->OnDamage(desc);
        EXPECT_EQ(Stages(log), single);
        // The text is matched literally, spaces included, so a change to the column layout of the
        // log needs the same change here.
        EXPECT_GT(log.Count("OnDamage()                     -> Descriptor Version             -> Flags"), 0);
    }
    // The message is handled directly and not put into a queue, so the test keeps the ownership
    // and releases it at the end.
    auto* owned = new oCMsgDamage(oCMsgDamage::EV_DAMAGE_PER_FRAME, oTDamageDescriptor());
    oCMsgDamage& message = *owned;
    message.descriptor.damageMode = oEDamageType_Blunt;
    message.descriptor.damagePerInterval = 5;
    message.descriptor.timeInterval = 1000;
    message.descriptor.timeDuration = 2000;
    // A frame as long as the interval makes every call exactly one tick. With a duration of 2000
    // the first call returns 0 to go on and the second returns 1 for finished.
    SetFrame(1000);
    {
        testsupport::LogCapture log(10);
        EXPECT_EQ(victim->EV_DamagePerFrame(message), 0);
        EXPECT_EQ(Stages(log), (std::vector<std::string>{"OnDamage_Hit", "OnDamage_Condition", "OnDamage_Events"}));
    }
    {
        testsupport::LogCapture log(10);
        EXPECT_EQ(victim->EV_DamagePerFrame(message), 1);
        EXPECT_EQ(Stages(log), (std::vector<std::string>{"OnDamage_Hit", "OnDamage_Condition", "OnDamage_Events",
                                                         "OnDamage_Effects_End"}));
    }
    // One direct hit and two ticks of 5 each: 100 - 15 = 85.
    EXPECT_EQ(victim->GetHitpoints(), 100 - 5 - 5 - 5);
    // A dead victim runs no stage.
    victim->SetHitpoints(0);
    {
        testsupport::LogCapture log(10);
        oTDamageDescriptor desc;
        desc.damage[oEDamageIndex_Blunt] = 5;
        desc.damageMode = oEDamageType_Blunt;
        victim->OnDamage(desc);
        EXPECT_TRUE(Stages(log).empty());
        // The one cry is from the first hit. Neither the two ticks nor the blow on the dead victim
        // added another.
        EXPECT_EQ(sounds.created.size(), 1u);
    }
    owned->Release();
}

TEST_F(DamageTest, APlayerInADialogueTakesNoDamage) {
    oCNpc* player = Npc();
    oplayer = player;
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200));
    // A waiting message of this subtype is what marks the NPC as being in a dialogue.
    player->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS), player);
    oTDamageDescriptor desc;
    desc.npcAttacker = attacker;
    desc.vobAttacker = attacker;
    desc.damage[oEDamageIndex_Edge] = 30;
    desc.damageMode = oEDamageType_Edge;
    player->OnDamage(desc);
    EXPECT_EQ(player->GetHitpoints(), 100);
    EXPECT_TRUE(sounds.created.empty());
    // The single entry is the dialogue message itself, which QueuedAnis lists along with
    // animations; a hit reaction would make it two.
    EXPECT_EQ(QueuedAnis(player).size(), 1u);
    // A dropped hit is also marked as finished, so whoever holds the descriptor can see that
    // nothing is left to do with it.
    EXPECT_TRUE(desc.flags & oTDamageDescriptor::FLAG_DAMAGE_FINISHED);
    // The player hitting an NPC is dropped too.
    oCNpc* other = Npc(zVECTOR3(200, 0, 0));
    other->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS), other);
    oTDamageDescriptor hit;
    hit.npcAttacker = player;
    hit.damage[oEDamageIndex_Edge] = 30;
    hit.damageMode = oEDamageType_Edge;
    other->OnDamage(hit);
    EXPECT_EQ(other->GetHitpoints(), 100);
}

}  // namespace

namespace {

// ---- damage over time and burning --------------------------------------------------------------

TEST_F(DamageTest, DamageOverTimeTicksOncePerIntervalAndEndsItsEffects) {
    oCNpc* victim = Npc();
    // The flag is set by hand and no fire hit is dealt. That way its disappearance at the end can
    // be put down to the last tick alone.
    victim->AlterBodyStateBits(oCNpc::BS_MOD_BURNING, 0);
    oTDamageDescriptor desc;
    desc.damageMode = oEDamageType_Fire;
    desc.damagePerInterval = 7;
    desc.timeInterval = 1000;
    desc.timeDuration = 3000;
    auto* owned = new oCMsgDamage(oCMsgDamage::EV_DAMAGE_PER_FRAME, desc);
    oCMsgDamage& message = *owned;
    SetFrame(100);
    std::vector<int> tickTimes;
    int done = 0, time = 0;
    // Frames of 100 ms fill an interval of 1000 ms on the tenth call, so the losses fall at 1000,
    // 2000 and 3000. The upper limit of 5000 keeps a tick that never finishes from hanging the
    // test.
    while (!done && time < 5000) {
        const int before = victim->GetHitpoints();
        done = victim->EV_DamagePerFrame(message);
        time += 100;
        if (victim->GetHitpoints() != before) tickTimes.push_back(time);
    }
    EXPECT_EQ(tickTimes, (std::vector<int>{1000, 2000, 3000}));
    EXPECT_EQ(time, 3000);
    EXPECT_EQ(victim->GetHitpoints(), 100 - 3 * 7);
    EXPECT_FALSE(victim->TestBodyStateBits(oCNpc::BS_MOD_BURNING)) << "the last tick ran the effect end";
    owned->Release();
}

TEST_F(DamageTest, AFireHitSetsTheVictimBurningUnlessWetOrBurning) {
    struct Row {
        const char* what;
        uint32_t fire;
        int water;
        bool burningBefore;
        bool burns;
    };
    const Row rows[] = {
        {"2 fire points", 2, 0, false, true},
        {"1 fire point", 1, 0, false, false},
        {"in water", 5, 1, false, false},
        {"already burning", 5, 0, true, false},
    };
    // Each row has a victim of its own, because the burning flag and the queued message of one row
    // would decide the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* victim = Npc();
        PutInWater(victim, row.water);
        if (row.burningBefore) victim->AlterBodyStateBits(oCNpc::BS_MOD_BURNING, 0);
        oTDamageDescriptor desc;
        desc.damage[oEDamageIndex_Fire] = row.fire;
        desc.damageMode = oEDamageType_Fire;
        victim->OnDamage(desc);
        const std::vector<oCMsgDamage*> burns = DamageMessages(victim);
        EXPECT_EQ(victim->TestBodyStateBits(oCNpc::BS_MOD_BURNING), row.burns || row.burningBefore);
        ASSERT_EQ(burns.size(), row.burns ? 1u : 0u);
        if (!row.burns) continue;
        const oTDamageDescriptor& burn = burns[0]->descriptor;
        EXPECT_EQ(burns[0]->GetSubType(), oCMsgDamage::EV_DAMAGE_PER_FRAME);
        // The duration follows the fire damage: 2 points last 2000 ms at one tick per 1000 ms. The
        // test after this one has 3 points doubled to 6 and expects 6000.
        EXPECT_EQ(burn.timeDuration, 2000.0f);
        EXPECT_EQ(burn.timeInterval, 1000.0f);
        EXPECT_EQ(burn.damagePerInterval, 10.0f);
        EXPECT_EQ(burn.damageMode, oEDamageType_Fire);
        auto* effect = zDYNAMIC_CAST<oCVisualFX>(burn.visualFx);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->GetInstanceName(), "VOB_BURN");
        EXPECT_EQ(effect->GetPhase(), oCVisualFX::PHASE_CAST);
        // The burning is the damage over time alone: stepping into water
        // does not put it out while the damage goes on.
        EXPECT_EQ(victim->QueryBurnCounter(), 0);
        PutInWater(victim, 1);
        victim->ProcessRegenerationAndBurning();
        EXPECT_TRUE(victim->TestBodyStateBits(oCNpc::BS_MOD_BURNING));
    }
}

TEST_F(DamageTest, ABurnStartedWithAMultiplierTakesTheSameOnEveryTick) {
    oCNpc* victim = Npc();
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200), 18);
    attacker->AssignFightMode(7);
    oTDamageDescriptor desc;
    desc.npcAttacker = attacker;
    desc.damage[oEDamageIndex_Fire] = 3;
    desc.damageMode = oEDamageType_Fire;
    // The multiplier must act once per tick and not pile up. A tick of 10 doubled is 20 each time;
    // if the result were written back and doubled again, the losses would run 20, 40 and so on.
    desc.damageMultiplier = 2.0f;
    victim->OnDamage(desc);
    ASSERT_EQ(DamageMessages(victim).size(), 1u);
    oCMsgDamage* burn = DamageMessages(victim)[0];
    // Six ticks are due, 3 fire points times 2, and the test uses five of them, so the burn is
    // still running when the attacker leaves.
    ASSERT_EQ(burn->descriptor.timeDuration, 6000.0f);
    // One call is one full interval from here on.
    SetFrame(1000);
    std::vector<int> losses;
    for (int tick = 0; tick < 4; ++tick) {
        const int before = victim->GetHitpoints();
        victim->EV_DamagePerFrame(*burn);
        losses.push_back(before - victim->GetHitpoints());
    }
    EXPECT_EQ(losses, (std::vector<int>{20, 20, 20, 20}));
    // An attacker who left the game is no longer named by the burn.
    EXPECT_EQ(burn->descriptor.npcAttacker, attacker);
    world->DetachVob(attacker);
    // The direct hit and four ticks of 20 have used up most of the hitpoints, and another tick
    // would kill. Refilling keeps the victim alive, so the fifth tick can be measured: 100 - 20 =
    // 80.
    victim->SetHitpoints(100);
    victim->EV_DamagePerFrame(*burn);
    EXPECT_EQ(burn->descriptor.npcAttacker, nullptr);
    EXPECT_EQ(victim->GetHitpoints(), 80);
}

// ---- hit reactions -----------------------------------------------------------------------------

TEST_F(DamageTest, ReactionsByAzimuthAndOutcome) {
    struct Row {
        const char* what;
        zVECTOR3 attackerAt;
        bool lethal;
        const char* expected;
    };
    // The victim faces +z, so an attacker at z = -200 is behind it. The two diagonal rows show
    // that stumbling and dying divide the circle differently: from behind left the victim still
    // stumbles forward with T_STUMBLE, but dies with T_DEADB, the animation of a blow from ahead.
    const Row rows[] = {
        {"behind", zVECTOR3(0, 0, -200), false, "T_STUMBLE"},
        {"ahead", zVECTOR3(0, 0, 200), false, "T_STUMBLEB"},
        {"behind left", zVECTOR3(-200, 0, -200), false, "T_STUMBLE"},
        {"behind, lethal", zVECTOR3(0, 0, -200), true, "T_DEAD"},
        {"ahead, lethal", zVECTOR3(0, 0, 200), true, "T_DEADB"},
        {"behind left, lethal", zVECTOR3(-200, 0, -200), true, "T_DEADB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* victim = Npc(zVECTOR3(0, 0, 0));
        oCNpc* attacker = Npc(row.attackerAt, 18);
        attacker->AssignFightMode(1);
        // 5 hitpoints cannot survive the 10 points of edge damage, 100 can; the blow itself is the
        // same in every row.
        victim->SetHitpoints(row.lethal ? 5 : 100);
        oTDamageDescriptor desc;
        desc.npcAttacker = attacker;
        desc.vobAttacker = attacker;
        desc.damage[oEDamageIndex_Edge] = 10;
        desc.damageMode = oEDamageType_Edge;
        victim->OnDamage(desc);
        // A death animation is already running when OnDamage returns, so the model is asked. The
        // stumble is a message waiting in the queue, so there the queue is read.
        if (row.lethal) {
            EXPECT_TRUE(Playing(victim, row.expected));
            EXPECT_EQ(victim->QueryBodyState(), oCNpc::BS_DEAD);
        } else {
            EXPECT_EQ(QueuedAnis(victim), std::vector<std::string>{row.expected});
            EXPECT_EQ(victim->QueryBodyState(), oCNpc::BS_STUMBLE);
        }
        // Victims stand at the same spot in every row. Taking both NPCs out of the world keeps
        // them from disturbing the next pair, and the fixture still releases them later.
        world->DetachVob(victim);
        world->DetachVob(attacker);
    }
}

TEST_F(DamageTest, SmallHitsArmedPlayersAndSwimmersReactDifferently) {
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200), 18);
    attacker->AssignFightMode(1);
    // Each call uses a fresh descriptor, because a run writes results and flags into it.
    auto hit = [&](oCNpc* victim, uint32_t edge) {
        oTDamageDescriptor desc;
        desc.npcAttacker = attacker;
        desc.vobAttacker = attacker;
        desc.damage[oEDamageIndex_Edge] = edge;
        desc.damageMode = oEDamageType_Edge;
        victim->OnDamage(desc);
    };
    oCNpc* npc = Npc(zVECTOR3(500, 0, 0));
    hit(npc, 1);
    EXPECT_TRUE(QueuedAnis(npc).empty()) << "one hitpoint never stumbles";
    npc->GetEventManager()->ReceiveMessage(new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, 3, 0), npc);
    hit(npc, 10);
    EXPECT_TRUE(QueuedAnis(npc).empty()) << "drawing a weapon keeps it on its feet";
    EXPECT_NE(npc->QueryBodyState(), oCNpc::BS_STUMBLE);

    oCNpc* player = Npc(zVECTOR3(-500, 0, 0));
    oplayer = player;
    player->AssignFightMode(3);
    hit(player, 10);
    EXPECT_EQ(QueuedAnis(player), std::vector<std::string>{"T_GOTHIT"});
    // Drops the reaction just counted. The loop below flushes after each hit for the same reason,
    // so every count stands for one hit alone.
    player->GetEventManager()->FlushMessages();
    // His own blow goes on up to the end of its combo window; after it the
    // hit is felt.
    zCModel* model = player->FetchModel();
    model->PlayAniByName("S_1HATTACK");
    const int blow = model->ResolveAniName("S_1HATTACK");
    // The blow's window is given as 2 to 5. Frames 0 and 3 lie before and inside it, and 5 is its
    // last frame and still protects the blow, so 7 is the first tested frame where the hit shows.
    oCAniCtrl_HumanTestAccess::SetBlow(*player->QueryAniCtrl(), blow, 2, 5);
    const struct {
        float frame;
        bool reacts;
    } frames[] = {{0.0f, false}, {3.0f, false}, {5.0f, false}, {7.0f, true}};
    for (const auto& f : frames) {
        model->FindActiveAniInst(blow)->SetActFrame(f.frame);
        // The player takes five hits of 10 in total and ends at 50 hitpoints. More frames in the
        // table are fine as long as he survives, since a lethal hit would bring a death and not
        // T_GOTHIT.
        hit(player, 10);
        EXPECT_EQ(QueuedAnis(player).size(), f.reacts ? 1u : 0u) << "frame " << f.frame;
        player->GetEventManager()->FlushMessages();
    }
    oplayer = nullptr;

    oCNpc* swimmer = Npc(zVECTOR3(0, 0, 500));
    swimmer->QueryAniCtrl()->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_SWIM);
    swimmer->SetHitpoints(5);
    hit(swimmer, 10);
    EXPECT_TRUE(Playing(swimmer, "T_DIVE_2_DROWNED"));
}

TEST_F(DamageTest, FlyHitsThrowBackAndFallsShowNothing) {
    // The victim faces +z and the hit names no attacker, so thrown straight back means a velocity
    // along -z with no sideways part.
    oCNpc* victim = Npc();
    oTDamageDescriptor fly;
    fly.damage[oEDamageIndex_Fly] = 10;
    fly.damageMode = oEDamageType_Fly;
    victim->OnDamage(fly);
    EXPECT_TRUE(victim->IsKnockedBack());
    EXPECT_TRUE(QueuedAnis(victim).empty()) << "a fly hit does not stumble";
    zCPhysicsBody* body = victim->PeekPhysicsBody();
    ASSERT_NE(body, nullptr);
    EXPECT_LT(body->GetVelocity().z, 0.0f) << "straight back";
    EXPECT_FLOAT_EQ(body->GetVelocity().x, 0.0f);

    oCNpc* faller = Npc(zVECTOR3(400, 0, 0));
    oTDamageDescriptor fall;
    fall.damage[oEDamageIndex_Fall] = 20;
    fall.damageMode = oEDamageType_Fall;
    faller->OnDamage(fall);
    EXPECT_EQ(faller->GetHitpoints(), 80);
    EXPECT_TRUE(QueuedAnis(faller).empty());
    EXPECT_NE(faller->QueryBodyState(), oCNpc::BS_STUMBLE);
}

// ---- events and cries --------------------------------------------------------------------------

TEST_F(DamageTest, KnockedOutVictimsFallByAzimuth) {
    // The sign of the angle does not matter: 135 and -135 both give the forward fall. 90.9 still
    // counts as the front, so the border is not exactly at 90. The expected animations are not in
    // the model's list, which is why the test looks at the queue and not at what is playing.
    const std::pair<float, const char*> rows[] = {{135.0f, "T_STAND_2_WOUNDED"},
                                                  {-135.0f, "T_STAND_2_WOUNDED"},
                                                  {20.0f, "T_STAND_2_WOUNDEDB"},
                                                  {90.9f, "T_STAND_2_WOUNDEDB"}};
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200));
    for (const auto& [azimuth, ani] : rows) {
        SCOPED_TRACE(azimuth);
        oCNpc* victim = Npc(zVECTOR3(0, 0, 300));
        oTDamageDescriptor desc;
        desc.npcAttacker = attacker;
        // The angle is written directly into the descriptor, as this stage is called on its own;
        // the attacker's position plays no part in the expected result.
        desc.azimuth = azimuth;
        desc.flags = oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS;
        victim->OnDamage_Events(desc);
        EXPECT_EQ(QueuedAnis(victim), std::vector<std::string>{ani});
        EXPECT_EQ(victim->GetHitpoints(), 1);
        world->DetachVob(victim);
    }
    // One call of the script function for each of the four rows.
    EXPECT_EQ(Global("UNCONSCIOUS_CALLS"), 4);
}

TEST_F(DamageTest, DeathNamesTheKillerAndHurtCastersStowTheirSpell) {
    oCNpc* killer = Npc(zVECTOR3(0, 0, -200), 18);
    // Offset 0 is ID, the first variable of C_NPC. ZS_DEAD copies OTHER.ID into KILLER_ID, so
    // finding 77 there means that OTHER was the killer when the function ran.
    Set(killer, 0, 77);
    oCNpc* victim = Npc();
    victim->EnablePerception(8, game->GetGameParser().FindSymbolIndex("B_ASSESSDAMAGE"));
    oCNpc* witness = Npc(zVECTOR3(300, 0, 0));
    witness->EnablePerception(9, game->GetGameParser().FindSymbolIndex("B_ASSESSOTHERSDAMAGE"));
    victim->SetHitpoints(5);
    victim->FetchModel()->PlayAniByName("S_FIRE_VICTIM");  // burning when struck down
    ASSERT_TRUE(Playing(victim, "S_FIRE_VICTIM"));
    oTDamageDescriptor desc;
    desc.npcAttacker = killer;
    desc.vobAttacker = killer;
    desc.damage[oEDamageIndex_Edge] = 10;
    desc.damageMode = oEDamageType_Edge;
    victim->OnDamage(desc);
    EXPECT_FALSE(Playing(victim, "S_FIRE_VICTIM")) << "the burning ends with the death";
    EXPECT_EQ(Global("DEAD_CALLS"), 1);
    EXPECT_EQ(Global("KILLER_ID"), 77);
    EXPECT_EQ(Global("DAMAGE_REACTIONS"), 0) << "the dead take no damage perception";
    EXPECT_EQ(Global("OTHERS_DAMAGE_SEEN"), 0);

    // The witness at (300, 0, 0) is about 671 away from the next victim at (0, 0, 600), well
    // within this range.
    oCNpc::AssignPerceptionRange(9, 2000.0f);
    oCNpc* hurt = Npc(zVECTOR3(0, 0, 600));
    hurt->EnablePerception(8, game->GetGameParser().FindSymbolIndex("B_ASSESSDAMAGE"));
    // Copies a descriptor that has already been through a lethal run, with whatever that run wrote
    // into it. The new victim has 100 hitpoints and survives, so the outcome has to be judged
    // afresh and not taken from the old flags.
    oTDamageDescriptor light = desc;
    hurt->OnDamage(light);
    EXPECT_EQ(Global("DAMAGE_REACTIONS"), 1);
    EXPECT_EQ(Global("OTHERS_DAMAGE_SEEN"), 1) << "the witness nearby sees it";

    struct Row {
        float real;
        int interruptOverride;
        bool stowed;
    };
    // The rows mark out the rule: a real damage below one point leaves the spell alone, one point
    // stows it, and the script's override keeps it in hand in spite of the damage.
    for (const Row& row : {Row{0.5f, 0, false}, Row{1.0f, 0, true}, Row{1.0f, 1, false}}) {
        oCNpc* caster = Npc(zVECTOR3(1000, 0, 0), 1, "CASTER");
        oCSpellBook* book = caster->QuerySpellBook();
        ASSERT_NE(book, nullptr);
        book->SetOwner(caster);
        auto* rune = new oCItem();
        book->InsertSpellItem(rune);
        // Gives up the test's own reference; from here on the rune lives through the one the book
        // holds.
        rune->Release();
        book->SetSelection(0);
        oCSpell* readied = book->GetSelectedSpell();
        ASSERT_NE(readied, nullptr);
        // Sets the status by hand, without casting, so that a fresh spell in the same place can be
        // told from the readied one.
        readied->SetSpellStatus(oCSpell::STATUS_CAST);
        Set(caster, oCNpc::OFS_BSINTERRUPTOVERRIDE, row.interruptOverride);
        oTDamageDescriptor spell;
        spell.damageReal = row.real;
        caster->OnDamage_Events(spell);
        // Stowing replaces the readied spell by a fresh one, not yet readied.
        EXPECT_EQ(book->GetSelectedSpell()->GetSpellStatus() != oCSpell::STATUS_CAST, row.stowed) << row.real;
    }
}

TEST_F(DamageTest, CriesComeFromTheVoiceAndASeededDraw) {
    oCNpc* victim = Npc();
    Set(victim, oCNpc::OFS_VOICE, 3);
    Set(victim, oCNpc::OFS_VOICEPITCH, 2);
    struct Row {
        int variations;
        uint32_t flags;
    };
    // With 1 or 0 variations the draw can only be 0, and the plain name is expected. A dying
    // victim gets the DEAD cry without a number, however many variations there are.
    const Row rows[] = {{5, 0}, {5, 0}, {5, 0}, {1, 0}, {0, 0}, {5, oTDamageDescriptor::FLAG_VICTIM_DIES}};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        for (const Row& row : rows) {
            SetGlobal("NPC_VOICE_VARIATION_MAX", row.variations);
            zSRand(seed);
            // Repeats the draw the sound stage is expected to make. The upper bound of at least 1
            // avoids a division by zero in the row with no variations.
            const int r = zRand() % std::max(1, row.variations);
            std::string expected = row.flags ? "SVM_3_DEAD" : "SVM_3_AARGH";
            if (r != 0 && !row.flags) expected += "_" + std::to_string(r);
            // Seeding again starts the same sequence for the real call. This works only as long as
            // the stage takes its cry from the first number drawn; another draw before it would
            // shift the expected names.
            zSRand(seed);
            sounds.created.clear();
            sounds.played.clear();
            oTDamageDescriptor desc;
            desc.flags = row.flags;
            victim->OnDamage_Sound(desc);
            ASSERT_EQ(sounds.created, std::vector<std::string>{expected});
            ASSERT_EQ(sounds.played.size(), 1u);
            EXPECT_EQ(sounds.played[0].vob, victim);
            EXPECT_EQ(sounds.played[0].slot, 2);
            EXPECT_EQ(sounds.played[0].state.radius, -1.0f);
            EXPECT_EQ(sounds.played[0].state.pitchOffset, 2.0f);
        }
    }
    // Three seeds times six rows make 18 cries, each kept as a voice of the victim.
    EXPECT_EQ(victim->QueryVoices().size(), 3u * std::size(rows));
    // Without a sound system the stage must return quietly and add no voice. TearDown puts the
    // saved system back.
    g_soundSystem = nullptr;
    oTDamageDescriptor silent;
    victim->OnDamage_Sound(silent);
    EXPECT_EQ(victim->QueryVoices().size(), 3u * std::size(rows));
}

// ---- effects -----------------------------------------------------------------------------------

int CountSprays(zCWorld* world) {
    struct Counter : zCVobCallback {
        int count = 0;
        void HandleVob(zCVob* vob, void*) override {
            if (vob && zDYNAMIC_CAST<zCParticleFX>(vob->GetVisual())) ++count;
        }
    } counter;
    world->WalkVobTree(counter, nullptr);
    return counter.count;
}

TEST_F(DamageTest, BloodByDetailAndHit) {
    enum : int {
        HUMAN = 1,
        MONSTER = 18
    };
    struct Row {
        const char* what;
        int detail;
        int attackerGuild;
        int fightMode;
        uint32_t mode;
        bool immortal;
        int bloodEnabled;
        int sprays;
        bool decal;
    };
    const uint32_t E = oEDamageType_Edge;
    // The first four rows raise the detail alone: the spray appears at 1 and the mark on the
    // ground at 2. The others keep full detail and take away one condition each, and any of them
    // is enough to leave no blood at all.
    const Row rows[] = {
        {"detail 0", 0, HUMAN, 3, E, false, 1, 0, false},
        {"detail 1", 1, HUMAN, 3, E, false, 1, 1, false},
        {"detail 2", 2, HUMAN, 3, E, false, 1, 1, true},
        {"detail 3", 3, HUMAN, 3, E, false, 1, 1, true},
        {"fists", 3, HUMAN, 1, oEDamageType_Blunt, false, 1, 0, false},
        {"creature", 3, MONSTER, 3, E, false, 1, 0, false},
        {"fire", 3, HUMAN, 3, oEDamageType_Fire, false, 1, 0, false},
        {"immortal", 3, HUMAN, 3, E, true, 1, 0, false},
        {"bloodless", 3, HUMAN, 3, E, false, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GameSettings().bloodDetail = row.detail;
        oCNpc* attacker = Npc(zVECTOR3(0, 0, -200), row.attackerGuild);
        attacker->AssignFightMode(row.fightMode);
        // A full hit chance, so that a missed blow is not mistaken for a bloodless one.
        Set(attacker, oCNpc::OFS_HITCHANCE, 100, 1);
        oCNpc* victim = Npc();
        victim->bloodEnabled = row.bloodEnabled;
        victim->SetFlags(row.immortal ? oCNpc::NPC_FLAG_IMMORTAL : 0);
        const int spraysBefore = CountSprays(world);
        // Through the engine's damage call, as a touch or a blow would come.
        victim->OnDamage(nullptr, attacker, 20.0f, static_cast<int>(row.mode), zVECTOR3(0, 100, 0));
        EXPECT_EQ(CountSprays(world) - spraysBefore, row.sprays);
        EXPECT_EQ(victim->QueryAniCtrl()->GetNumBloodMarks() > 0, row.decal);
        world->DetachVob(victim);
        world->DetachVob(attacker);
    }
}

TEST_F(DamageTest, DecalSizeFollowsTheConstants) {
    // The size is read from the debug log, which is silent without this switch.
    oCNpc::SetDamageDebug(1);
    // Detail 2 is the lowest level at which marks appear.
    GameSettings().bloodDetail = 2;
    struct Row {
        int damageMax, divisor;
        uint32_t damage;
        int amount;
        const char* size;
    };
    // size = amount x min(damage, max) / divisor; the random growth below a
    // tenth of it is 0 for sizes under 10.
    const Row rows[] = {
        {200, 10, 5, 10, "size 5"}, {3, 1, 5, 2, "size 6"}, {0, 1, 50, 500, "size 0"}, {200, 0, 4, 2, "size 8"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        SetGlobal("BLOOD_DAMAGE_MAX", row.damageMax);
        SetGlobal("BLOOD_SIZE_DIVISOR", row.divisor);
        oCNpc* victim = Npc();
        victim->bloodEnabled = 1;
        victim->bloodAmount = row.amount;
        testsupport::LogCapture log(10);
        oTDamageDescriptor desc;
        desc.damage[oEDamageIndex_Edge] = row.damage;
        desc.damageMode = oEDamageType_Edge;
        victim->OnDamage(desc);
        // Cuts off the word and the space, leaving the bare number. The search below wants a colon
        // and a space before it and a space after it, so 5 does not match 15 or 50.
        const std::string size = std::string(row.size).substr(5);
        int found = 0;
        for (const std::string& line : log.Lines())
            if (line.find("Decal Size") != std::string::npos && line.find(": " + size + " ") != std::string::npos)
                ++found;
        EXPECT_EQ(found, 1);
        world->DetachVob(victim);
    }
}

TEST_F(DamageTest, ASecondOverlayEffectReplacesTheFirst) {
    oCNpc* victim = Npc();
    // Starts an effect by name and returns it after the local descriptor has let go. The pointer
    // stays usable because the queued damage message refers to the same effect.
    auto overlay = [&](const char* name) {
        oTDamageDescriptor desc;
        desc.damageMode = oEDamageType_Magic;
        desc.visualFxName = name;
        victim->OnDamage_Effects_Start(desc);
        auto* effect = static_cast<RecordingEffect*>(desc.visualFx);
        desc.AssignVisualFx(nullptr);
        return effect;
    };
    // A victim inside a movement phase is inside one again afterwards.
    victim->StartMovementPhase();
    RecordingEffect* first = overlay("SPELLFX_GLOW");
    EXPECT_TRUE(victim->IsInMovementPhase());
    victim->FinishMovementPhase();
    std::vector<oCMsgDamage*> messages = DamageMessages(victim);
    ASSERT_EQ(messages.size(), 1u);
    // The largest float serves as a duration without end: the effect ticks every 1000 ms until
    // something else finishes it.
    EXPECT_EQ(messages[0]->descriptor.timeDuration, 3.4028235e38f);
    EXPECT_EQ(messages[0]->descriptor.timeInterval, 1000.0f);
    RecordingEffect* second = overlay("SPELLFX_GLOW");
    // An effect of the same name replaces the first at once: it is stopped and its message is
    // marked as finished, though the message itself still waits in the queue, hence the two
    // messages below.
    EXPECT_EQ(first->stops, 1);
    EXPECT_FALSE(first->IsPlaying());  // switched off before it is stopped
    EXPECT_TRUE(second->IsPlaying());
    EXPECT_TRUE(messages[0]->descriptor.flags & oTDamageDescriptor::FLAG_DAMAGE_FINISHED);
    messages = DamageMessages(victim);
    ASSERT_EQ(messages.size(), 2u);
    // A different name ends the running effect more gently. It is not stopped here; its duration
    // is cut to 0 and the next tick finishes it.
    overlay("SPELLFX_OTHER");
    EXPECT_EQ(second->stops, 0);
    oCMsgDamage* secondMessage = nullptr;
    for (oCMsgDamage* msg : DamageMessages(victim))
        if (msg->descriptor.visualFx == second) secondMessage = msg;
    ASSERT_NE(secondMessage, nullptr);
    EXPECT_EQ(secondMessage->descriptor.timeDuration, 0.0f);
    // Its next tick ends it and stops its effect.
    SetFrame(1000);
    EXPECT_EQ(victim->EV_DamagePerFrame(*secondMessage), 1);
    EXPECT_EQ(second->stops, 1);
    EXPECT_EQ(secondMessage->descriptor.visualFx, nullptr);
}

// ---- dying -------------------------------------------------------------------------------------

TEST_F(DamageTest, DyingEndsLyingStillWhateverTheNpcDid) {
    struct Row {
        const char* pose;
        const char* plays;  // what the step starts (null: nothing new)
        bool answer;
        bool liesDead;
    };
    // The answer is the return value of a single step. True does not mean the NPC already lies
    // dead: from S_RUNL the step answers true but has just started the fall. Poses with a
    // transition of their own, such as hanging or wounded, answer false while it plays.
    const Row rows[] = {
        {"S_RUNL", "T_DEADB", true, false},
        {"S_DEADB", nullptr, true, true},
        {"S_FALLENB", "S_DEADB", true, true},
        {"S_JUMP", "S_DEAD", true, true},
        {"S_HANG", "T_HANG_2_FALLDN", false, false},
        {"S_WOUNDED", "T_WOUNDED_2_DEAD", false, false},
        {"S_WOUNDEDB", "T_WOUNDEDB_2_DEADB", false, false},
        {"T_DEAD", nullptr, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pose);
        oCNpc* npc = Npc(zVECTOR3(0, 0, 0));
        oCAIHuman* ai = npc->QueryAniCtrl();
        EXPECT_FALSE(ai->UpdateDeadState()) << "alive";
        // Leaves a message waiting, so that the empty queue checked for the dead is a result of
        // the step and not the state it began with.
        npc->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PLAYANI, "T_GOTHIT"), npc);
        zCModel* model = npc->FetchModel();
        // Clears what the NPC was playing, so that the row's pose is the one the step finds.
        model->StopAnisInLayers(1, 1000);
        model->PlayAniByName(row.pose);
        npc->SetHitpoints(0);
        EXPECT_EQ(ai->UpdateDeadState(), row.answer);
        if (row.plays) {
            EXPECT_TRUE(Playing(npc, row.plays));
        }
        if (row.liesDead) {
            EXPECT_EQ(npc->QueryBodyState(), oCNpc::BS_DEAD);
            EXPECT_EQ(npc->GetEventManager()->CountMessages(), 0);
            EXPECT_FALSE(npc->GetCollDetDyn());
            EXPECT_TRUE(npc->GetCollDetStat());
        }
        if (std::string(row.pose) == "S_HANG") {
            // The NPC faces +z from the origin, so -10 means it was moved 10 back from the ledge
            // as it let go.
            EXPECT_FLOAT_EQ(npc->GetWorldPos().z, -10.0f);
        }
        world->DetachVob(npc);
    }
}

TEST_F(DamageTest, ADrowningNpcDiesOnce) {
    oCNpc* npc = Npc();
    npc->FetchModel()->PlayAniByName("S_DROWNED");
    npc->SetHitpoints(0);
    // The step runs every frame while the NPC is dead. The second call must confirm the state
    // without starting the death again, so ZS_DEAD is counted once.
    EXPECT_TRUE(npc->QueryAniCtrl()->UpdateDeadState());
    EXPECT_TRUE(npc->QueryAniCtrl()->UpdateDeadState());
    EXPECT_EQ(Global("DEAD_CALLS"), 1);
    EXPECT_EQ(npc->QueryBodyState(), oCNpc::BS_DEAD);
}

}  // namespace

namespace {

// The engine's damage call fills in the damage type from how the attacker
// fights when the caller gives none: fists hit with the attacker's own type,
// a bow with Point. Each type is read through a protection against it.
TEST_F(DamageTest, TheEngineCallTakesTheTypeFromTheAttacker) {
    // A damageType of 0 means that the caller gives none. The loss tells which type was used: 20 -
    // 15 = 5 if the protected type was hit, and the full 20 if it was another, as in the last row,
    // where a bow meets protection against Blunt.
    struct Row {
        const char* what;
        int fightMode;
        int damageType;
        int protectedIndex;
        int lost;
    };
    const Row rows[] = {
        {"fists, own type", 1, 0, oEDamageIndex_Blunt, 5},
        {"bow, point", 5, 0, oEDamageIndex_Point, 5},
        {"bow, given edge", 5, oEDamageType_Edge, oEDamageIndex_Edge, 5},
        {"bow, point unprotected", 5, 0, oEDamageIndex_Blunt, 20},
    };
    oCNpc* attacker = Npc(zVECTOR3(0, 0, -200), 18);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new victim each time starts with full hitpoints and without the protection set for the
        // row before.
        oCNpc* victim = Npc(zVECTOR3(0, 0, 0));
        Set(victim, oCNpc::OFS_PROTECTION, 15, row.protectedIndex);
        attacker->AssignFightMode(row.fightMode);
        victim->OnDamage(nullptr, attacker, 20.0f, row.damageType, zVECTOR3(0, 100, 0));
        EXPECT_EQ(100 - victim->GetHitpoints(), row.lost);
        world->DetachVob(victim);
    }
}

}  // namespace
