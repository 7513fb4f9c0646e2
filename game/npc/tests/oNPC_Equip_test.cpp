// Item requirements and equip effects, the equipment toggles, food, the
// re-dressing after a level change, the best-weapon search and the NPC's
// spell hooks.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compiled afresh for every test by SetUp. The two reaction functions count their calls and keep
// the last arguments in ARG_P, ARG_A and ARG_B, and B_REFRESHARMOR counts itself, so a test sees
// from C++ which script function the engine called and with what. C_ITEM declares nothing but an
// ID, so all other item data must be written into the script block at the oCItem offsets, as
// Carry, Require and Change do. The attributes of NPC_A are the base of the expected sums below.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "VAR INT CAST_CALLS; VAR INT USE_CALLS; VAR INT ARG_P; VAR INT ARG_A; VAR INT ARG_B; VAR INT REFRESHED;\n"
    "FUNC VOID G_CANNOTCAST(VAR INT P, VAR INT A, VAR INT B) { CAST_CALLS = CAST_CALLS + 1; ARG_P = P;\n"
    "  ARG_A = A; ARG_B = B; };\n"
    "FUNC VOID G_CANNOTUSE(VAR INT P, VAR INT A, VAR INT B) { USE_CALLS = USE_CALLS + 1; ARG_P = P;\n"
    "  ARG_A = A; ARG_B = B; };\n"
    "FUNC VOID B_REFRESHARMOR() { REFRESHED = REFRESHED + 1; };\n"
    "INSTANCE NPC_A(C_NPC) { GUILD = 2; ATTRIBUTE[0] = 20; ATTRIBUTE[1] = 40; ATTRIBUTE[4] = 15; };\n"
    "INSTANCE IT_A(C_ITEM) { ID = 1; };\n"
    "INSTANCE IT_B(C_ITEM) { ID = 2; };\n"
    "INSTANCE IT_C(C_ITEM) { ID = 3; };\n"
    "INSTANCE IT_ARROW(C_ITEM) { ID = 4; };\n"
    "INSTANCE IT_BOLT(C_ITEM) { ID = 5; };\n";

// Index into ATTRIBUTE, not an amount. NPC_A starts with 15 there, so a bonus of 10 must read as
// 25 and two bonuses of 1 as 17.
constexpr int kStrength = 4;

// Gives each test its own game, script, world and one NPC of the instance NPC_A. A test puts items
// into the pack with Carry, shapes them with Require and Change, calls the NPC, and then reads the
// result from the item's active flag, the NPC's slots and attributes, the script globals or the
// queued messages. The globals ogame, oplayer, the object factory and the frame timer are shared
// by all tests, so whatever a test sets there has to be undone at the latest in TearDown.
class EquipTest : public ::testing::Test {
protected:
    // The order matters: NewWorld is called on the installed factory, and the script must be
    // compiled and linked before NPC_A can be created by its name.
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("EQUIP.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        world = game->AsGameWorld();
        npc = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_A"));
        world->InsertVob(npc);
        // The true guild is what the NPC falls back to when armour with another guild comes off.
        // The armour tests rely on this 2.
        npc->AssignTrueGuild(2);
    }
    // Gives back the NPC's creation reference while its world still exists, then empties the
    // world's lists and deletes the game, and only then clears the globals. The frame time is
    // reset because the active spell test raises it and the timer outlives the test.
    void TearDown() override {
        npc->Release();
        world->DeleteGameLists();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zReleaseObjectFactory();
        ztimer.SetFrameTime(0.0f);
    }
    // The name must be a global that kScript declares, as the symbol found is used without a
    // check.
    int ScriptInt(const char* name) {
        int value = -1;
        game->GetGameParser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    int Index(const char* name) { return game->GetGameParser().FindSymbolIndex(name); }
    // A new item of the instance in the NPC's inventory, of the kind and
    // with the flags given.
    oCItem* Carry(const char* instance, uint32_t mainFlag, uint32_t flags) {
        // C_ITEM has no field for the kind, so it is written into the script block and also added
        // to the flag word. Both must agree, whichever of the two the equipment code reads.
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->GetScriptBlock()->SetInt(oCItem::OFS_MAINFLAG, static_cast<int>(mainFlag));
        item->AddFlags(flags | mainFlag);
        npc->StoreInInventory(item);
        // From here on only the inventory keeps the item alive. The returned pointer is good while
        // the item is carried; a test that needs it after the item may have left the pack must
        // take its own reference first, as the food test does.
        item->Release();
        return item;
    }
    // Fills requirement pair k, from 0 to 2: the attribute index and the least value the NPC must
    // have in it.
    static void Require(oCItem* item, int k, int attribute, int value) {
        item->GetScriptBlock()->SetInt(oCItem::OFS_COND_ATR, attribute, static_cast<uint32_t>(k));
        item->GetScriptBlock()->SetInt(oCItem::OFS_COND_VALUE, value, static_cast<uint32_t>(k));
    }
    // Fills change pair k, the bonus that counts only while the item is equipped. With k 0,
    // kStrength and 10, the NPC goes from 15 to 25 and back to 15 when the item comes off.
    static void Change(oCItem* item, int k, int attribute, int value) {
        item->GetScriptBlock()->SetInt(oCItem::OFS_CHANGE_ATR, attribute, static_cast<uint32_t>(k));
        item->GetScriptBlock()->SetInt(oCItem::OFS_CHANGE_VALUE, value, static_cast<uint32_t>(k));
    }
    // The can't-use lines the NPC has queued.
    int CantUseLines() {
        // Counting only looks at the queue and removes nothing, so the number grows over a test.
        // An NPC without an event manager counts as having no lines.
        zCEventManager* events = npc->GetEventManager(1);
        int count = 0;
        for (int i = 0; events && i < events->CountMessages(); ++i) {
            auto* msg = zDYNAMIC_CAST<oCMsgConversation>(events->MessageAt(i));
            if (msg && msg->GetSubType() == oCMsgConversation::EV_OUTPUTSVM && msg->name == "$SC_CANTUSEITEM") ++count;
        }
        return count;
    }
    // Reads the flag and not the slots, because charms, rings and runes are equipped without the
    // test naming a slot for them.
    bool Equipped(const oCItem* item) const { return item->TestFlags(oCItem::ITEM_ACTIVE); }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    oCNpc* npc = nullptr;
};

// CanUseItem looks at the magic circle first and then at the pairs in order, and stops at the
// first that fails, so at most one script reaction runs for each question.
TEST_F(EquipTest, RequirementsCallOnlyTheFirstFailingReaction) {
    struct Case {
        const char* what;
        int circleNeeded;
        int pairs[3][2];
        // The expected -1 in argA and argB means that no reaction ran, since the script variables
        // are set to -1 before each call.
        int answer, castCalls, useCalls, argA, argB;
    };
    // The NPC: strength 15, circle 0.
    const Case cases[] = {
        {"no requirement", 0, {{0, 0}, {0, 0}, {0, 0}}, 1, 0, 0, -1, -1},
        {"index 0 ignored whatever its value", 0, {{0, 999}, {kStrength, 10}, {0, 0}}, 1, 0, 0, -1, -1},
        {"second pair fails", 0, {{kStrength, 10}, {kStrength, 16}, {1, 999}}, 0, 0, 1, kStrength, 16},
        {"circle above the NPC's: only the cast reaction", 2, {{kStrength, 99}, {0, 0}, {0, 0}}, 0, 1, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oCItem* item = Carry("IT_A", oCItem::ITEM_KAT_NF, oCItem::ITEM_MELEE);
        item->GetScriptBlock()->SetInt(oCItem::OFS_MAG_CIRCLE, c.circleNeeded);
        for (int k = 0; k < 3; ++k) Require(item, k, c.pairs[k][0], c.pairs[k][1]);
        // The arguments are reset to -1 and not to 0, because 0 is a real value here: ARG_P is 0
        // for an NPC, and ARG_B is 0 in the last row.
        for (const char* name : {"ARG_A", "ARG_B", "ARG_P"}) game->GetGameParser().FindSymbol(name)->SetIntValue(-1);
        for (const char* name : {"CAST_CALLS", "USE_CALLS"}) game->GetGameParser().FindSymbol(name)->SetIntValue(0);
        EXPECT_EQ(npc->CanUseItem(item), c.answer);
        EXPECT_EQ(ScriptInt("CAST_CALLS"), c.castCalls);
        EXPECT_EQ(ScriptInt("USE_CALLS"), c.useCalls);
        EXPECT_EQ(ScriptInt("ARG_A"), c.argA);
        EXPECT_EQ(ScriptInt("ARG_B"), c.argB);
        // Without a refusal no reaction has run and ARG_P is still -1, so the check makes sense
        // only for the refused rows.
        if (c.answer == 0) EXPECT_EQ(ScriptInt("ARG_P"), 0);  // not the player
        // Drops the inventory's reference, so the item must not be touched after this line.
        npc->QueryInventory().Remove(item);
    }
    EXPECT_EQ(npc->CanUseItem(nullptr), 0);
}

// An equipped item goes to the slot of its class; a weapon that names no
// class of its kind, and any other item, is equipped without a slot.
TEST_F(EquipTest, AnEquippedItemGoesToTheSlotOfItsClass) {
    // A null slot name means that the item must be equipped without taking a slot.
    struct Row {
        uint32_t flags;
        int wear;
        const char* slot;
    };
    // In the fourth row the wear value decides over the melee flag, so the item lands in the
    // helmet slot. The last two rows name only the kind of weapon and no class, which is why they
    // get no slot.
    const Row rows[] = {
        {oCItem::ITEM_MELEE | oCItem::ITEM_SWD, 0, "ZS_SWORD"},
        {oCItem::ITEM_MELEE | oCItem::ITEM_2HD_AXE, 0, "ZS_LONGSWORD"},
        {oCItem::ITEM_RANGED | oCItem::ITEM_CROSSBOW, 0, "ZS_CROSSBOW"},
        {oCItem::ITEM_MELEE, oCItem::WEAR_HEAD, "ZS_HELMET"},
        {oCItem::ITEM_MELEE, 0, nullptr},
        {oCItem::ITEM_RANGED, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        oCItem* item = Carry("IT_A", oCItem::ITEM_KAT_NF, row.flags);
        item->SetWear(row.wear);
        npc->EquipItem(item);
        EXPECT_TRUE(item->TestFlags(oCItem::ITEM_ACTIVE));
        const oCNpcSlot* slot = npc->GetInvSlot(item);
        // Compares whether there is a slot before comparing names, so a slot given to an item that
        // should have none fails as well, and no name is read from a null pointer.
        EXPECT_EQ(slot != nullptr, row.slot != nullptr);
        if (slot && row.slot) EXPECT_EQ(std::string(slot->name.c_str()), row.slot);
        // The item has to come off before it leaves the pack, or the next row would meet an
        // occupied slot and a second active item.
        npc->UnequipItem(item);
        npc->QueryInventory().Remove(item);
    }
}

TEST_F(EquipTest, ArmourCarriesAnotherItemsRequirementAndItsGuild) {
    oCItem* armour = Carry("IT_A", oCItem::ITEM_KAT_ARMOR, oCItem::ITEM_ARMOR);
    armour->SetWear(oCItem::WEAR_TORSO);
    Change(armour, 0, kStrength, 10);
    // The last argument is the array index: protection 2 becomes 7, which QueryProtection(2) shows
    // while the armour is worn.
    armour->GetScriptBlock()->SetInt(oCItem::OFS_PROTECTION, 7, 2);
    armour->GetScriptBlock()->SetInt(oCItem::OFS_FAKE_GUILD, 5);
    oCItem* sword = Carry("IT_B", oCItem::ITEM_KAT_NF, oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    Require(sword, 0, kStrength, 20);

    // WearItem is a toggle that reports the new state: 1 when the armour is now worn, 0 when it
    // was taken off or refused.
    EXPECT_EQ(npc->WearItem(armour), 1);
    EXPECT_EQ(npc->QueryAttribute(kStrength), 25);
    EXPECT_EQ(npc->QueryProtection(2), 7);
    EXPECT_EQ(npc->QueryGuild(), 5);
    EXPECT_EQ(npc->QueryArmor(), armour);
    // Allowed only because the armour is on: the sword wants 20, and the NPC has 15 + 10 = 25.
    // Without the armour the bare 15 would not do, and that is what the second WearItem brings
    // about.
    npc->EquipMeleeWeapon(sword);
    EXPECT_TRUE(Equipped(sword));
    EXPECT_EQ(npc->QuerySlotItem("ZS_SWORD"), sword);

    // Taking the armour off breaks the sword's requirement: the same check
    // takes the sword off too, with one line for it.
    EXPECT_EQ(npc->WearItem(armour), 0);
    EXPECT_FALSE(Equipped(armour));
    EXPECT_FALSE(Equipped(sword));
    EXPECT_EQ(npc->QuerySlotItem("ZS_SWORD"), nullptr);
    EXPECT_EQ(npc->QueryArmor(), nullptr);
    EXPECT_EQ(npc->QueryAttribute(kStrength), 15);
    EXPECT_EQ(npc->QueryProtection(2), 0);
    EXPECT_EQ(npc->QueryGuild(), 2);
    EXPECT_EQ(CantUseLines(), 1);
    // Both stay carried.
    EXPECT_TRUE(npc->QueryInventory().IsIn(armour));
    EXPECT_TRUE(npc->QueryInventory().IsIn(sword));
}

// The armour's guild is 2, the same as the NPC's true guild, so putting it on leaves the displayed
// 9 alone. Taking it off assigns the true guild and not the guild displayed before, so 2 comes
// back and not 9.
TEST_F(EquipTest, ArmourOfTheOwnGuildKeepsTheGuildAndTakingAnyOffRestoresIt) {
    oCItem* armour = Carry("IT_A", oCItem::ITEM_KAT_ARMOR, oCItem::ITEM_ARMOR);
    armour->SetWear(oCItem::WEAR_HEAD);
    armour->GetScriptBlock()->SetInt(oCItem::OFS_FAKE_GUILD, 2);
    npc->AssignGuild(9);  // shown by something else
    npc->WearItem(armour);
    EXPECT_EQ(npc->QueryGuild(), 9);
    EXPECT_EQ(npc->QuerySlotItem("ZS_HELMET"), armour);
    npc->WearItem(armour);
    EXPECT_EQ(npc->QueryGuild(), 2);
}

TEST_F(EquipTest, ItemsWithoutSlotAndInvalidWearValues) {
    oCItem* charm = Carry("IT_A", oCItem::ITEM_KAT_NONE, 0);
    Change(charm, 0, kStrength, 3);
    npc->EquipItem(charm);
    EXPECT_TRUE(Equipped(charm));
    EXPECT_EQ(npc->QueryAttribute(kStrength), 18);
    // Looks through all slots of the NPC, since the charm could otherwise have slipped into one
    // whose name the test does not know.
    for (int i = 0; i < npc->QueryNumSlots(); ++i) EXPECT_NE(npc->QuerySlotAt(i)->vob, charm);
    npc->UnequipItem(charm);
    // The bonus must be taken back just once: a second subtraction would leave 12 instead of 15.
    npc->UnequipItem(charm);  // not equipped: nothing
    EXPECT_EQ(npc->QueryAttribute(kStrength), 15);

    oCItem* robe = Carry("IT_B", oCItem::ITEM_KAT_ARMOR, oCItem::ITEM_ARMOR);
    // A wear value that belongs to no armour slot makes WearItem refuse: it returns 0 and the robe
    // never gets the active flag.
    robe->SetWear(7);
    EXPECT_EQ(npc->WearItem(robe), 0);
    EXPECT_FALSE(Equipped(robe));
}

// Two rings and one amulet may be worn at a time. One more is refused silently, without a
// can't-use line and without its bonus, so three rings of +1 give 17 and not 18.
TEST_F(EquipTest, RingsAmuletsAndRunesHaveTheirLimits) {
    std::vector<oCItem*> rings;
    for (int i = 0; i < 3; ++i) rings.push_back(Carry("IT_A", oCItem::ITEM_KAT_MAGIC, 0x800));
    for (oCItem* ring : rings) Change(ring, 0, kStrength, 1);
    for (oCItem* ring : rings) npc->ToggleEquipped(ring);
    EXPECT_TRUE(Equipped(rings[0]));
    EXPECT_TRUE(Equipped(rings[1]));
    EXPECT_FALSE(Equipped(rings[2]));
    EXPECT_EQ(npc->QueryAttribute(kStrength), 17);
    EXPECT_EQ(CantUseLines(), 0);
    oCItem* amulet1 = Carry("IT_B", oCItem::ITEM_KAT_MAGIC, oCItem::ITEM_AMULET);
    oCItem* amulet2 = Carry("IT_B", oCItem::ITEM_KAT_MAGIC, oCItem::ITEM_AMULET);
    npc->ToggleEquipped(amulet1);
    npc->ToggleEquipped(amulet2);
    EXPECT_TRUE(Equipped(amulet1));
    EXPECT_FALSE(Equipped(amulet2));
    // Toggling a worn ring takes it off, even with the limit reached, and takes back only its own
    // point: 17 becomes 16.
    npc->ToggleEquipped(rings[0]);
    EXPECT_FALSE(Equipped(rings[0]));
    EXPECT_EQ(npc->QueryAttribute(kStrength), 16);

    // A rune without a spell book is marked equipped.
    oCItem* rune = Carry("IT_C", oCItem::ITEM_KAT_RUNE, 0);
    npc->ToggleEquipped(rune);
    EXPECT_TRUE(Equipped(rune));
    npc->ToggleEquipped(rune);
    EXPECT_FALSE(Equipped(rune));
    // A book holding seven spells takes no more.
    oCSpellBook* book = npc->EnsureSpellBook();
    for (int i = 0; i < 7; ++i) npc->ToggleEquipped(Carry("IT_C", oCItem::ITEM_KAT_RUNE, 0));
    EXPECT_EQ(book->GetNumSpells(), 7);
    npc->ToggleEquipped(rune);
    EXPECT_FALSE(Equipped(rune));
    EXPECT_EQ(book->GetNumSpells(), 7);
}

// Only one ranged weapon is equipped at a time, though bow and crossbow have different slots.
// Toggling the crossbow on takes the bow off; toggling it off again must leave both slots empty
// and not bring the bow back.
TEST_F(EquipTest, RangedToggleTakesOffAndEquipsNothingElse) {
    oCItem* bow = Carry("IT_A", oCItem::ITEM_KAT_FF, oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    oCItem* crossbow = Carry("IT_B", oCItem::ITEM_KAT_FF, oCItem::ITEM_RANGED | oCItem::ITEM_CROSSBOW);
    npc->ToggleEquipped(bow);
    npc->ToggleEquipped(crossbow);
    EXPECT_FALSE(Equipped(bow));
    EXPECT_TRUE(Equipped(crossbow));
    EXPECT_EQ(npc->QuerySlotItem("ZS_CROSSBOW"), crossbow);
    npc->ToggleEquipped(crossbow);
    EXPECT_FALSE(Equipped(crossbow));
    EXPECT_FALSE(Equipped(bow));
    EXPECT_EQ(npc->QuerySlotItem("ZS_BOW"), nullptr);
    EXPECT_EQ(npc->QuerySlotItem("ZS_CROSSBOW"), nullptr);
}

TEST_F(EquipTest, FoodHealsAndGoesUnlessItStays) {
    struct Case {
        uint32_t extraFlags;
        int amount;
        bool stays;
        int amountAfter;
    };
    // From a stack of two, one piece is eaten and one stays. The last piece leaves the pack,
    // unless it has ITEM_STAYS, which keeps the amount at 1. Each time the hit points rise from 20
    // to 25, below the NPC's maximum of 40, so the limit does not interfere.
    const Case cases[] = {{0, 2, true, 1}, {0, 1, false, 0}, {oCItem::ITEM_STAYS, 1, true, 1}};
    for (const Case& c : cases) {
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 20);
        oCItem* food = Carry(c.extraFlags ? "IT_B" : "IT_A", oCItem::ITEM_KAT_FOOD, oCItem::ITEM_FOOD | c.extraFlags);
        food->SetAmount(c.amount);
        food->GetScriptBlock()->SetInt(oCItem::OFS_FOOD_AMOUNT, 5);
        // Eating the last piece makes the inventory let go of the item. The extra reference keeps
        // the pointer usable for the checks after the meal and is given back at the end of the
        // row.
        food->AddReference();
        EXPECT_EQ(npc->ToggleEquipped(food), 1);
        EXPECT_EQ(npc->GetHitpoints(), 25);
        EXPECT_EQ(npc->QueryInventory().IsIn(food), c.stays);
        if (c.stays) EXPECT_EQ(food->GetAmount(), c.amountAfter);
        if (c.stays) npc->QueryInventory().Remove(food);
        food->Release();
    }
}

TEST_F(EquipTest, RefreshArmsTheLivingHumansOnly) {
    // A living human gets three things: one call of the script's armour function, 50 pieces of the
    // munition his ranged weapon names, and his full 40 hit points. For the creature and the dead
    // nothing may change, so their hit points stay at 5 and 0.
    struct Case {
        const char* what;
        int guild;
        int hitpoints;
        bool refreshed;
    };
    const Case cases[] = {{"human", 2, 5, true}, {"creature", 20, 5, false}, {"dead", 2, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oCNpc* other = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_A"));
        other->AssignTrueGuild(c.guild);
        other->AssignAttribute(oCNpc::ATR_HITPOINTS, c.hitpoints);
        auto* bow = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "IT_A"));
        bow->AddFlags(oCItem::ITEM_RANGED);
        // The weapon's munition instance decides what is filled up. A bow without it would give
        // the refresh nothing to hand out.
        bow->SetMunitionInstance(Index("IT_ARROW"));
        other->StoreInInventory(bow);
        bow->Release();
        game->GetGameParser().FindSymbol("REFRESHED")->SetIntValue(0);
        other->RefreshArmorAndMunition();
        EXPECT_EQ(ScriptInt("REFRESHED"), c.refreshed ? 1 : 0);
        EXPECT_EQ(other->QueryInventory().GetAmount(Index("IT_ARROW")), c.refreshed ? 50 : 0);
        EXPECT_EQ(other->GetHitpoints(), c.refreshed ? 40 : c.hitpoints);
        other->Release();
    }
}

// Both weapons are carried, but there is a bolt and no arrow, so the bow is passed over although
// it was stored first.
TEST_F(EquipTest, BestRangedWeaponNeedsMunition) {
    oCItem* bow = Carry("IT_A", oCItem::ITEM_KAT_FF, oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    bow->SetMunitionInstance(Index("IT_ARROW"));
    oCItem* crossbow = Carry("IT_B", oCItem::ITEM_KAT_FF, oCItem::ITEM_RANGED | oCItem::ITEM_CROSSBOW);
    crossbow->SetMunitionInstance(Index("IT_BOLT"));
    Carry("IT_BOLT", oCItem::ITEM_KAT_MUN, oCItem::ITEM_MUNITION);
    npc->EquipBestWeapon(oCItem::ITEM_RANGED);
    EXPECT_FALSE(Equipped(bow));
    EXPECT_TRUE(Equipped(crossbow));
    npc->EquipBestWeapon(3);  // no kind: nothing
    oCItem* armour = Carry("IT_C", oCItem::ITEM_KAT_ARMOR, oCItem::ITEM_ARMOR);
    armour->SetWear(oCItem::WEAR_TORSO);
    npc->EquipBestArmor();
    EXPECT_EQ(npc->QueryArmor(), armour);
}

// ---- spells ------------------------------------------------------------------------------------------------

TEST_F(EquipTest, LearnSpellReadsTheSetAsASignedByte) {
    // Learning a spell also creates the spell book if there is none, and a second call must keep
    // the same book. The set of learned spells holds one bit for each number, so spell 3 gives 8.
    npc->LearnSpell(3);
    oCSpellBook* book = npc->QuerySpellBook();
    ASSERT_NE(book, nullptr);
    npc->LearnSpell(3);
    EXPECT_EQ(npc->QuerySpellBook(), book);
    EXPECT_EQ(npc->QueryLearnedSpells(), 1 << 3);
    // Beyond the set's width: only the book.
    npc->DeleteSpellBook();
    npc->LearnSpell(12);
    EXPECT_NE(npc->QuerySpellBook(), nullptr);
    EXPECT_EQ(npc->QueryLearnedSpells(), 1 << 3);
    // With bit 7 set every wide number counts as learned.
    npc->LearnSpell(7);
    npc->DeleteSpellBook();
    npc->LearnSpell(12);
    // The set is now 8 + 128 = 136, which as a signed byte is -120. Widened to an int, all bits
    // above the seventh are set, so the test for bit 12 succeeds and LearnSpell returns before it
    // creates a book.
    EXPECT_EQ(npc->QuerySpellBook(), nullptr);
    EXPECT_EQ(npc->QueryLearnedSpells(), (1 << 3) | (1 << 7));
}

TEST_F(EquipTest, SelectedSpellQueriesAnswerOnlyInMagicMode) {
    oCSpellBook* book = npc->EnsureSpellBook();
    oCItem* rune = Carry("IT_C", oCItem::ITEM_KAT_RUNE, 0);
    // Set before the rune is toggled, because the spell that then enters the book takes its number
    // from this field.
    rune->GetScriptBlock()->SetInt(oCItem::OFS_SPELL, 12);
    npc->ToggleEquipped(rune);
    EXPECT_TRUE(npc->HasAnySpell());
    book->SetSelection(0);
    npc->AssignFightMode(oCNpc::NPC_WEAPON_BOW);
    // In bow mode the 44 is dropped: the spell's info is still -1 afterwards, although the book
    // has a selected spell. The same call in magic mode stores it.
    npc->SetActiveSpellInfo(44);
    EXPECT_EQ(npc->QueryActiveSpellIndex(), -1);
    EXPECT_EQ(npc->QueryActiveSpellCategory(), -1);
    EXPECT_EQ(npc->QueryActiveSpellLevel(), -1);
    EXPECT_EQ(book->GetSelectedSpell()->GetSpellInfo(), -1) << "no transformation instance at first";
    npc->AssignFightMode(oCNpc::NPC_WEAPON_MAG);
    npc->SetActiveSpellInfo(44);
    EXPECT_EQ(npc->QueryActiveSpellIndex(), 12);
    EXPECT_EQ(npc->QueryActiveSpellLevel(), 0);
    EXPECT_EQ(book->GetSelectedSpell()->GetSpellInfo(), 44);
    // Magic mode alone is not enough: with nothing selected in the book the answer is -1 again.
    book->SetSelection(-1);
    EXPECT_EQ(npc->QueryActiveSpellIndex(), -1);
}

// Ended spells go; after a transformation spell the pass stops, so the
// others go one frame later.
TEST_F(EquipTest, ActiveSpellsEndingInOneFrameAfterAReportedOneGoOneFrameLater) {
    auto* reported = new oCSpell(50);
    auto* plain = new oCSpell(3);
    auto* lasting = new oCSpell(4);
    // An ended spell stays in the NPC's list until ProcessActiveSpells removes it.
    reported->End();
    plain->End();
    npc->AddActiveSpell(lasting);
    npc->AddActiveSpell(plain);
    // The list now reads 50, 3, 4. The first pass removes 50, stops there and returns true,
    // leaving two. The second removes 3, walks on to the end and returns false, leaving only the
    // lasting spell.
    npc->AddActiveSpell(reported);  // newest first
    npc->AddActiveSpell(nullptr);
    // The list holds its own references, so the test can give back the ones from creation. The
    // pointers to removed spells must not be used after that.
    for (oCSpell* spell : {reported, plain, lasting}) spell->Release();
    EXPECT_EQ(npc->FindActiveSpell(3), plain);
    ztimer.SetFrameTime(20.0f);
    EXPECT_TRUE(npc->ProcessActiveSpells());
    EXPECT_EQ(npc->CountActiveSpells(), 2);
    EXPECT_EQ(npc->FindActiveSpell(50), nullptr);
    EXPECT_FALSE(npc->ProcessActiveSpells());
    EXPECT_EQ(npc->CountActiveSpells(), 1);
    EXPECT_EQ(npc->FindActiveSpell(4), lasting);
    npc->RemoveAllActiveSpells();
    EXPECT_EQ(npc->CountActiveSpells(), 0);
}

}  // namespace

// The equipment messages of the scripts and the inventory screen do their
// work when the NPC's queue runs them.
TEST_F(EquipTest, EquipmentMessagesPutOnAndTakeOff) {
    oCItem* sword = Carry("IT_A", oCItem::ITEM_KAT_NF, oCItem::ITEM_MELEE | oCItem::ITEM_SWD);
    oCItem* bow = Carry("IT_B", oCItem::ITEM_KAT_FF, oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
    oCItem* armour = Carry("IT_C", oCItem::ITEM_KAT_ARMOR, oCItem::ITEM_ARMOR);
    armour->SetWear(oCItem::WEAR_TORSO);
    // Hands the message straight to the NPC, without the queue, and answers whether it was
    // finished. The deletion mark has to be read before the release, which may destroy the
    // message.
    auto run = [&](zCEventMessage* message) {
        npc->HandleEventMessage(message, nullptr);
        const bool done = message->IsMarkedDeleted();
        message->Release();
        return done;
    };
    using Manip = oCMsgManipulate;
    // The inventory screen's key: by the item itself, then by instance name.
    EXPECT_TRUE(run(new Manip(Manip::EV_EQUIPITEM, sword)));
    EXPECT_TRUE(Equipped(sword));
    EXPECT_EQ(npc->QuerySlotItem("ZS_SWORD"), sword);
    auto* byName = new Manip(Manip::EV_EQUIPITEM, zSTRING("IT_B"), -1);
    EXPECT_TRUE(run(byName));
    EXPECT_TRUE(Equipped(bow));

    auto* wear = new oCMsgWeapon(oCMsgWeapon::EV_EQUIPARMOR, 0, 0);
    wear->SetObjectName("IT_C");
    EXPECT_TRUE(run(wear));
    EXPECT_EQ(npc->QuerySlotItem("ZS_TORSO"), armour);

    // One message takes off the melee and the ranged weapon, but leaves the armour, which has a
    // message of its own.
    EXPECT_TRUE(run(new oCMsgWeapon(oCMsgWeapon::EV_UNEQUIPWEAPONS, 0, 0)));
    EXPECT_FALSE(Equipped(sword));
    EXPECT_FALSE(Equipped(bow));
    EXPECT_EQ(npc->QuerySlotItem("ZS_SWORD"), nullptr);
    EXPECT_TRUE(run(new oCMsgWeapon(oCMsgWeapon::EV_UNEQUIPARMOR, 0, 0)));
    EXPECT_FALSE(Equipped(armour));
    EXPECT_EQ(npc->QuerySlotItem("ZS_TORSO"), nullptr);

    // A weapon the player cannot use is refused with his line.
    oplayer = npc;
    Require(sword, 0, kStrength, 500);
    // Strength 15 against 500 is refused, yet the message still counts as finished, so an unusable
    // item cannot hold up the queue.
    EXPECT_TRUE(run(new Manip(Manip::EV_EQUIPITEM, sword)));
    EXPECT_FALSE(Equipped(sword));
    EXPECT_GE(CantUseLines(), 1);
    oplayer = nullptr;

    // The interaction item: an animation puts it from the pack into a hand
    // and takes it away again; a mob used with an item makes it the one.
    EXPECT_TRUE(run(new Manip(Manip::EV_USEMOBWITHITEM, bow)));
    EXPECT_EQ(npc->QueryInteractItem(), bow);
    EXPECT_TRUE(run(new Manip(Manip::EV_INSERTINTERACTITEM, zSTRING(""), zSTRING("ZS_RIGHTHAND"))));
    EXPECT_EQ(npc->QuerySlotItem("ZS_RIGHTHAND"), npc->QueryInteractItem());
    // Needed beside the comparison above it, which would also hold if both the hand and the
    // interaction item were empty.
    EXPECT_NE(npc->QueryInteractItem(), nullptr);
    EXPECT_TRUE(run(new Manip(Manip::EV_REMOVEINTERACTITEM, zSTRING(""), zSTRING("ZS_RIGHTHAND"))));
    EXPECT_EQ(npc->QueryInteractItem(), nullptr);
    // The vob given here is an NPC and no item, so it does not become the interaction item.
    EXPECT_TRUE(run(new Manip(Manip::EV_USEMOBWITHITEM, npc)));
    EXPECT_EQ(npc->QueryInteractItem(), nullptr);
}
