// The NPC fight, spell, inventory, equipment and object functions called
// from a compiled script on fixture NPCs, with the missing-NPC answers.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oItemReact.h"
#include "game/items/oMobInter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using bindingstest::QueueTest;

// Checks the NPC fight, spell, inventory, equipment, ownership and item reaction functions by
// calling them from compiled script. The script functions here are thin wrappers that leave their
// answer in the global R or S; Call runs one by name and returns R, and the tests then look at
// inventories, hand slots and instance bindings for side effects. A second script is generated
// from the table of missing-NPC calls and compiled together with this one in SetUp, so its
// functions can use the globals and instances declared here.
const char* const kScript =
    "INSTANCE ITKE_KEY(C_ITEM) { MAINFLAG = 1; FLAGS = 4096; };\n"
    "INSTANCE NPC_MAGE(C_NPC) { ATTRIBUTE[3] = 10; }; INSTANCE MAGE(C_NPC);\n"
    "VAR STRING S;\n"
    "FUNC VOID FIGHT0() { R = NPC_ISINFIGHTMODE(A, 0); }; FUNC VOID FIGHT1() { R = NPC_ISINFIGHTMODE(A, 1); };\n"
    "FUNC VOID FIGHT2() { R = NPC_ISINFIGHTMODE(A, 2); }; FUNC VOID FIGHT3() { R = NPC_ISINFIGHTMODE(A, 3); };\n"
    "FUNC VOID FIGHT5() { R = NPC_ISINFIGHTMODE(A, 5); }; FUNC VOID FIGHT7() { R = NPC_ISINFIGHTMODE(A, 7); };\n"
    "FUNC VOID M_FIGHT() { R = NPC_ISINFIGHTMODE(NOBODY, 0); };\n"
    "FUNC VOID M_SPELL() { R = NPC_GETACTIVESPELL(NOBODY); };\n"
    "FUNC VOID M_SPELLCAT() { R = NPC_GETACTIVESPELLCAT(WRONG); };\n"
    "FUNC VOID M_HASITEMS() { R = NPC_HASITEMS(NOBODY, ITFO_APPLE); };\n"
    "FUNC VOID M_REMOVE() { R = NPC_REMOVEINVITEMS(NOBODY, ITFO_APPLE, 1); };\n"
    "FUNC VOID M_TARGET() { R = NPC_GETTARGET(NOBODY); };\n"
    "FUNC VOID M_ARMOR() { R = NPC_HASEQUIPPEDARMOR(NOBODY); };\n"
    "FUNC VOID SPELL_A() { R = NPC_GETACTIVESPELL(A); };\n"
    "FUNC VOID APPLES() { R = NPC_HASITEMS(A, ITFO_APPLE); };\n"
    "FUNC VOID B_APPLES() { R = NPC_HASITEMS(B, ITFO_APPLE); };\n"
    "FUNC VOID REMOVE2() { R = NPC_REMOVEINVITEMS(A, ITFO_APPLE, 2); };\n"
    "FUNC VOID REMOVE10() { R = NPC_REMOVEINVITEMS(A, ITFO_APPLE, 10); };\n"
    "FUNC VOID REMOVE_ONE() { R = NPC_REMOVEINVITEM(A, ITFO_APPLE); };\n"
    "FUNC VOID GIVE() { NPC_GIVEITEM(A, ITFO_APPLE, B); };\n"
    "FUNC VOID GIVE_BOUND() { NPC_GIVEITEM(A, ITEM, B); };\n"
    "FUNC VOID GETITEM() { R = NPC_GETINVITEM(A, ITFO_APPLE); };\n"
    "FUNC VOID CLEAR() { NPC_CLEARINVENTORY(A); };\n"
    "FUNC VOID TARGET() { R = NPC_GETTARGET(A); };\n"
    "FUNC VOID SETTARGET() { NPC_SETTARGET(A, B); };\n"
    "FUNC VOID FIST() { NPC_SETTOFISTMODE(A); };\n"
    "FUNC VOID FIGHTMODE() { NPC_SETTOFIGHTMODE(A, ITMW_SWORD); };\n"
    "FUNC VOID READIED() { R = NPC_HASREADIEDWEAPON(A); };\n"
    "FUNC VOID READIED_MELEE() { R = NPC_HASREADIEDMELEEWEAPON(A); };\n"
    "FUNC VOID LEARN0() { NPC_LEARNSPELL(MAGE, 0); }; FUNC VOID LEARN3() { NPC_LEARNSPELL(MAGE, 3); };\n"
    "FUNC VOID LEARN12() { NPC_LEARNSPELL(MAGE, 12); };\n"
    "FUNC VOID MOB() { S = NPC_GETDETECTEDMOB(A); };\n"
    "FUNC VOID OWN_A() { R = NPC_OWNEDBYNPC(ITEM, A); }; FUNC VOID OWN_B() { R = NPC_OWNEDBYNPC(ITEM, B); };\n"
    "FUNC VOID OWN_NOBODY() { R = NPC_OWNEDBYNPC(ITEM, NOBODY); };\n"
    "FUNC VOID GUILD7() { R = NPC_OWNEDBYGUILD(ITEM, 7); }; FUNC VOID GUILD8() { R = NPC_OWNEDBYGUILD(ITEM, 8); };\n"
    "FUNC VOID GUILD0() { R = NPC_OWNEDBYGUILD(ITEM, 0); };\n"
    "FUNC VOID HAS_W() { R = NPC_HASEQUIPPEDWEAPON(A); };\n"
    "FUNC VOID HAS_MELEE() { R = NPC_HASEQUIPPEDMELEEWEAPON(A); };\n"
    "FUNC VOID HAS_RANGED() { R = NPC_HASEQUIPPEDRANGEDWEAPON(A); };\n"
    "FUNC VOID HAS_ARMOR() { R = NPC_HASEQUIPPEDARMOR(A); };\n"
    "FUNC VOID M_HAS_W() { R = NPC_HASEQUIPPEDWEAPON(NOBODY); };\n"
    "INSTANCE EQ(C_ITEM); INSTANCE FOUND(C_NPC); INSTANCE NOITEM(C_ITEM);\n"
    "FUNC VOID GET_MELEE() { EQ = NPC_GETEQUIPPEDMELEEWEAPON(A); R = HLP_GETINSTANCEID(EQ); };\n"
    "FUNC VOID GET_RANGED() { EQ = NPC_GETEQUIPPEDRANGEDWEAPON(A); R = HLP_GETINSTANCEID(EQ); };\n"
    "FUNC VOID GET_ARMOR() { EQ = NPC_GETEQUIPPEDARMOR(A); R = HLP_GETINSTANCEID(EQ); };\n"
    "FUNC VOID GET_READIED() { EQ = NPC_GETREADIEDWEAPON(A); R = HLP_GETINSTANCEID(EQ); };\n"
    "CONST INT GIL_SMITH = 7;\n"
    "FUNC VOID MOB_HERO() { S = NPC_GETDETECTEDMOB(HERO); };\n"
    "FUNC VOID MOB_OWNER_A() { R = NPC_ISDETECTEDMOBOWNEDBYNPC(HERO, A); };\n"
    "FUNC VOID MOB_OWNER_B() { R = NPC_ISDETECTEDMOBOWNEDBYNPC(HERO, B); };\n"
    "FUNC VOID MOB_GUILD7() { R = NPC_ISDETECTEDMOBOWNEDBYGUILD(HERO, 7); };\n"
    "FUNC VOID MOB_GUILD8() { R = NPC_ISDETECTEDMOBOWNEDBYGUILD(HERO, 8); };\n"
    "CLASS C_ITEMREACT { VAR INT REACT_NPC; VAR INT OTHER_NPC; VAR INT OTHER_ITEM; VAR INT ITEM_FLAGS;\n"
    "  VAR INT ITEM_INSTANCE; VAR INT ITEM_AMOUNT; VAR FUNC REACTION; };\n"
    "VAR INT REACT_SELF; VAR INT REACT_OTHER;\n"
    "FUNC INT REACT_TAKE() { REACT_SELF = HLP_GETINSTANCEID(SELF); REACT_OTHER = HLP_GETINSTANCEID(OTHER);\n"
    "  return 1; };\n"
    "FUNC INT REACT_REFUSE() { return 0; };\n"
    "INSTANCE REACT_SWORD(C_ITEMREACT) { REACT_NPC = NPC_A; ITEM_INSTANCE = ITMW_SWORD; REACTION = REACT_TAKE; };\n"
    "INSTANCE REACT_APPLE(C_ITEMREACT) { REACT_NPC = NPC_A; ITEM_INSTANCE = ITFO_APPLE; REACTION = REACT_REFUSE; };\n"
    "FUNC VOID REACT_NPC_FIRST() { R = NPC_STARTITEMREACTMODULES(A, HERO, ITEM); };\n"
    "FUNC VOID REACT_HERO_FIRST() { R = NPC_STARTITEMREACTMODULES(HERO, A, ITEM); };\n";

// Calls of every function with a missing NPC or item: what each answers.
// Kinds: 'i' an int result, 'v' an action, 'n' an item result, 'N' an NPC
// result, 's' a string result.
struct MissingCall {
    // Selects how the call is wrapped, since the type of its result decides which global can take
    // it and how it becomes an int.
    char kind;
    const char* call;
    // The value expected in R. For item and NPC results it is the instance id, -1 for none; for
    // actions and strings it is the 0 that the wrapper assigns itself.
    int result;
};
// The row's position is its function name, and both the generator and the test loop over this same
// table, so a row can be added anywhere. The rows are compiled as one script with the rest, so a
// row that is not valid script breaks the compile for all tests of the fixture.
const MissingCall kMissing[] = {
    {'i', "NPC_ISINFIGHTMODE(NOBODY, 0)", 0},
    {'i', "NPC_ISAIMING(NOBODY, A)", 0},
    {'i', "NPC_ISAIMING(A, NOBODY)", 0},
    {'v', "NPC_SETTARGET(NOBODY, A)", 0},
    {'i', "NPC_GETTARGET(NOBODY)", 0},
    {'i', "NPC_GETNEXTTARGET(NOBODY)", 0},
    {'i', "NPC_ISNEXTTARGETAVAILABLE(NOBODY)", 0},
    {'N', "NPC_GETLOOKATTARGET(NOBODY)", -1},
    {'v', "NPC_SETTOFISTMODE(NOBODY)", 0},
    {'v', "NPC_SETTOFIGHTMODE(NOBODY, ITMW_SWORD)", 0},
    {'i', "NPC_GETACTIVESPELL(NOBODY)", -1},
    {'i', "NPC_GETACTIVESPELLCAT(NOBODY)", -1},
    {'i', "NPC_GETACTIVESPELLLEVEL(NOBODY)", -1},
    {'i', "NPC_SETACTIVESPELLINFO(NOBODY, 5)", 0},
    {'v', "NPC_CREATESPELL(NOBODY, 1)", 0},
    {'v', "NPC_LEARNSPELL(NOBODY, 3)", 0},
    {'i', "NPC_HASSPELL(NOBODY, 1)", 0},
    {'i', "NPC_HASITEMS(NOBODY, ITFO_APPLE)", 0},
    {'i', "NPC_GETINVITEM(NOBODY, ITFO_APPLE)", 0},
    {'i', "NPC_GETINVITEMBYSLOT(NOBODY, 0, 0)", 0},
    {'v', "NPC_GIVEITEM(NOBODY, ITFO_APPLE, A)", 0},
    {'v', "NPC_GIVEITEM(A, ITFO_APPLE, NOBODY)", 0},
    {'i', "NPC_REMOVEINVITEM(NOBODY, ITFO_APPLE)", 0},
    {'i', "NPC_REMOVEINVITEMS(NOBODY, ITFO_APPLE, 1)", 0},
    {'v', "NPC_CLEARINVENTORY(NOBODY)", 0},
    {'i', "NPC_HASEQUIPPEDWEAPON(NOBODY)", 0},
    {'i', "NPC_HASEQUIPPEDMELEEWEAPON(NOBODY)", 0},
    {'i', "NPC_HASEQUIPPEDRANGEDWEAPON(NOBODY)", 0},
    {'i', "NPC_HASEQUIPPEDARMOR(NOBODY)", 0},
    {'i', "NPC_HASREADIEDWEAPON(NOBODY)", 0},
    {'i', "NPC_HASREADIEDMELEEWEAPON(NOBODY)", 0},
    {'i', "NPC_HASREADIEDRANGEDWEAPON(NOBODY)", 0},
    {'i', "NPC_HASRANGEDWEAPONWITHAMMO(NOBODY)", 0},
    {'n', "NPC_GETREADIEDWEAPON(NOBODY)", -1},
    {'n', "NPC_GETEQUIPPEDMELEEWEAPON(NOBODY)", -1},
    {'n', "NPC_GETEQUIPPEDRANGEDWEAPON(NOBODY)", -1},
    {'n', "NPC_GETEQUIPPEDARMOR(NOBODY)", -1},
    {'i', "NPC_OWNEDBYNPC(NOITEM, A)", 0},
    {'i', "NPC_OWNEDBYNPC(ITEM, NOBODY)", 0},
    {'i', "NPC_OWNEDBYGUILD(NOITEM, 7)", 0},
    {'s', "NPC_GETDETECTEDMOB(NOBODY)", 0},
    {'i', "NPC_ISDETECTEDMOBOWNEDBYNPC(NOBODY, A)", 0},
    {'i', "NPC_ISDETECTEDMOBOWNEDBYNPC(HERO, NOBODY)", 0},
    {'i', "NPC_ISDETECTEDMOBOWNEDBYGUILD(NOBODY, 7)", 0},
    {'i', "NPC_STARTITEMREACTMODULES(NOBODY, HERO, ITEM)", 0},
    {'i', "NPC_STARTITEMREACTMODULES(A, HERO, NOITEM)", 0},
    {'i', "NPC_HASOFFERED(A, NOBODY, ITFO_APPLE)", 0},
};

// One script function per row, named M_<row>.
std::string MissingCallsScript() {
    // Row 0, for example, becomes FUNC VOID M_0() { R = NPC_ISINFIGHTMODE(NOBODY, 0); }; and the
    // numbers keep these names apart from handwritten ones such as M_FIGHT.
    std::string script;
    for (size_t i = 0; i < std::size(kMissing); ++i) {
        const MissingCall& m = kMissing[i];
        const std::string call = m.call;
        std::string body;
        switch (m.kind) {
        case 'i': body = "R = " + call + ";"; break;
        // An action has no result, so R is set after it; reaching that assignment shows that the
        // call returned to the script.
        case 'v': body = call + "; R = 0;"; break;
        // An item can't be compared in R directly. It goes through EQ, and the id of an empty
        // instance is -1.
        case 'n': body = "EQ = " + call + "; R = HLP_GETINSTANCEID(EQ);"; break;
        // The same detour as for items, but through FOUND, which is declared as an NPC instance.
        case 'N': body = "FOUND = " + call + "; R = HLP_GETINSTANCEID(FOUND);"; break;
        // S starts as "x" so that an empty S afterwards must come from the call and not from an
        // untouched variable.
        default: body = "S = \"x\"; S = " + call + "; R = 0;"; break;
        }
        script += "FUNC VOID M_" + std::to_string(i) + "() { " + body + " };\n";
    }
    return script;
}

// Adds the script and a few inventory and symbol helpers to the queue fixture, whose NPCs a, b and
// hero the tests act on.
class NpcItemsTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        // Both texts must go into one compile, because the generated functions use S, EQ, FOUND
        // and NOITEM from the first. The base SetUp comes before it, as it prepares the parser.
        Compile(kScript + MissingCallsScript());
    }
    // Makes an item of the named script instance and puts it into the NPC's inventory. The result
    // is the pointer that Insert returned; the inventory owns it, so callers must not release it.
    oCItem* Give(oCNpc* npc, const char* instance, int amount = 1) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetAmount(amount);
        oCItem* held = npc->QueryInventory().Insert(item);
        // Gives up the reference from the creation once the inventory has taken the item; doing
        // this before Insert could destroy the item.
        item->Release();
        return held;
    }
    // Counts pieces and not entries: one stack of five apples gives 5.
    int Has(oCNpc* npc, const char* instance) {
        return npc->QueryInventory().GetAmount(Parser().FindSymbolIndex(instance));
    }
    // The script object an instance variable currently stands for, or null. The name must be
    // declared in the compiled script, since the symbol is used without a test.
    zCScriptBlock* Bound(const char* name) { return Parser().FindSymbol(name)->GetBoundObject(); }
    std::string String(const char* name) {
        zSTRING value;
        Parser().FindSymbol(name)->GetStringValue(value);
        return std::string(value);
    }
    int Index(const char* name) { return Parser().FindSymbolIndex(name); }
};

TEST_F(NpcItemsTest, FightModeTestsGroupTheModesAndMissingNpcsGiveTheNeutralValue) {
    // Columns: the asked mode 0, 1, 2, 3, 5, 7; rows: the NPC's fight mode.
    const char* const asked[] = {"FIGHT0", "FIGHT1", "FIGHT2", "FIGHT3", "FIGHT5", "FIGHT7"};
    // Asking for 2 covers modes 2, 3 and 4, and asking for 5 covers 5 and 6, while 0, 1 and 7
    // match themselves alone. Asking for 3 is never true: an NPC in mode 3 answers 0 to it and 1
    // to asking for 2.
    const int expected[8][6] = {
        {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1},
    };
    for (int mode = 0; mode < 8; ++mode) {
        a->AssignFightMode(mode);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Call(asked[i]), expected[mode][i]) << mode << " " << asked[i];
    }
    // Magic without a spell book selects no spell.
    EXPECT_EQ(Call("SPELL_A"), -1);
    // The spell queries answer -1 because 0 would be a possible spell value; the others answer 0.
    // M_SPELLCAT passes WRONG instead of NOBODY, so a second kind of unusable argument is covered
    // too.
    struct Row {
        const char* function;
        int result;
    } missing[] = {{"M_FIGHT", 0},  {"M_SPELL", -1}, {"M_SPELLCAT", -1}, {"M_HASITEMS", 0},
                   {"M_REMOVE", 0}, {"M_TARGET", 0}, {"M_ARMOR", 0}};
    for (const Row& r : missing) EXPECT_EQ(Call(r.function), r.result) << r.function;
}

TEST_F(NpcItemsTest, RemovingGivingAndFindingInventoryItems) {
    Give(a, "ITFO_APPLE", 5);
    EXPECT_EQ(Call("APPLES"), 5);
    // The 1 means success and is not the number removed: two of the five apples are gone.
    EXPECT_EQ(Call("REMOVE2"), 1);
    EXPECT_EQ(Has(a, "ITFO_APPLE"), 3);
    // GIVE never assigns R, so Call returns its marker for an unset result. The function hands
    // over a single apple, which takes A from 3 to 2 and B from 0 to 1.
    EXPECT_EQ(Call("GIVE"), -12345);
    EXPECT_EQ(Has(a, "ITFO_APPLE"), 2);
    EXPECT_EQ(Call("B_APPLES"), 1);
    // Stackable with fewer than asked: taken one by one until none is left.
    EXPECT_EQ(Call("REMOVE10"), 1);
    EXPECT_EQ(Has(a, "ITFO_APPLE"), 0);
    // With nothing left to take, the answer changes from 1 to 0.
    EXPECT_EQ(Call("REMOVE10"), 0);
    EXPECT_EQ(Call("REMOVE_ONE"), 0);
    // ITEM stands for the bound item's instance.
    oCItem* apple = Give(a, "ITFO_APPLE", 2);
    EXPECT_EQ(Call("GETITEM"), 1);
    // A successful search also binds ITEM to the item it found, and GIVE_BOUND below depends on
    // that binding.
    EXPECT_EQ(Bound("ITEM"), apple->GetScriptBlock());
    Call("GIVE_BOUND");
    // B had one apple from the first gift and now has two; A keeps one of its two, which the next
    // search finds.
    EXPECT_EQ(Has(b, "ITFO_APPLE"), 2);
    EXPECT_EQ(Call("GETITEM"), 1);
    EXPECT_EQ(Call("REMOVE_ONE"), 1);
    EXPECT_EQ(Call("GETITEM"), 0);
    // A failed search clears ITEM, so the script can't go on using the item found earlier.
    EXPECT_EQ(Bound("ITEM"), nullptr);
}

// Fills A with items of different standing, clears the inventory and checks both what stays and
// that the three NPC instances still point where they did.
TEST_F(NpcItemsTest, ClearingKeepsEquippedAndMissionItemsAndRestoresTheInstances) {
    Give(a, "ITFO_APPLE", 4);
    Give(a, "ITRW_BOW");
    Give(a, "ITKE_KEY");
    // Sets the equipped flag directly instead of wearing the armour, so the flag alone has to
    // protect it.
    Give(a, "ITAR_LEATHER")->AddFlags(oCItem::ITEM_ACTIVE);
    // Three different NPCs are bound, so an instance that was cleared, swapped or pointed at A
    // during the clearing would show below.
    Parser().BindInstance("SELF", b->GetScriptBlock());
    Parser().BindInstance("OTHER", hero->GetScriptBlock());
    Parser().BindInstance("VICTIM", a->GetScriptBlock());
    Call("CLEAR");
    EXPECT_EQ(Has(a, "ITFO_APPLE"), 0);
    EXPECT_EQ(Has(a, "ITRW_BOW"), 0);
    EXPECT_EQ(Has(a, "ITKE_KEY"), 1);
    EXPECT_EQ(Has(a, "ITAR_LEATHER"), 1);
    EXPECT_EQ(Bound("SELF"), b->GetScriptBlock());
    EXPECT_EQ(Bound("OTHER"), hero->GetScriptBlock());
    EXPECT_EQ(Bound("VICTIM"), a->GetScriptBlock());
}

TEST_F(NpcItemsTest, TargetsAndTheWeaponInTheRightHand) {
    b->SetHitpoints(10);  // fit to be an enemy
    // OTHER starts out bound to B, so finding it null afterwards proves that the failed query
    // cleared it.
    Parser().BindInstance("OTHER", b->GetScriptBlock());
    EXPECT_EQ(Call("TARGET"), 0);
    EXPECT_EQ(Bound("OTHER"), nullptr);  // unbound when there is no enemy
    Call("SETTARGET");
    EXPECT_EQ(Call("TARGET"), 1);
    // With an enemy set, the query answers 1 and binds OTHER to that enemy.
    EXPECT_EQ(Bound("OTHER"), b->GetScriptBlock());

    Call("FIGHTMODE");
    // A owned no sword before the call: the function made one from the instance, put it into the
    // right hand and entered it in the inventory, hence the count of 1 below.
    auto* sword = zDYNAMIC_CAST<oCItem>(a->QueryInSlot("ZS_RIGHTHAND"));
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(a->QueryFightMode(), 3);
    EXPECT_EQ(Has(a, "ITMW_SWORD"), 1);
    EXPECT_EQ(Call("READIED"), 1);
    Call("FIGHTMODE");  // the hand is full: nothing more
    EXPECT_EQ(Has(a, "ITMW_SWORD"), 1);
    // The fist: the sword in the hand is gone from hand, inventory and world.
    Call("FIST");
    // Fist mode is 1, where the sword gave 3.
    EXPECT_EQ(a->QueryFightMode(), 1);
    EXPECT_EQ(a->QueryInSlot("ZS_RIGHTHAND"), nullptr);
    EXPECT_EQ(Has(a, "ITMW_SWORD"), 0);
    EXPECT_EQ(Call("READIED"), 0);
}

// Uses the existence of the spell book as the sign that a call did something, so the book is
// deleted before the calls whose effect is in question.
TEST_F(NpcItemsTest, LearningSpellsReadsTheLearnedByteAsSigned) {
    oCNpc* mage = Place("NPC_MAGE", "MAGE", zVECTOR3(0, 0, -300));
    ASSERT_EQ(mage->QueryLearnedSpells(), 1);  // set when a magic user is bound
    mage->DeleteSpellBook();
    Call("LEARN0");  // bit 0 is set already: nothing happens
    EXPECT_EQ(mage->QuerySpellBook(), nullptr);
    Call("LEARN3");
    EXPECT_NE(mage->QuerySpellBook(), nullptr);
    // Spell 3 sets bit 3, which is 8, beside bit 0 from the binding: 9 in all.
    EXPECT_EQ(mage->QueryLearnedSpells(), 1 | 8);
    mage->DeleteSpellBook();
    Call("LEARN12");
    EXPECT_NE(mage->QuerySpellBook(), nullptr);
    // Bit 12 would be 4096, which has no place in a byte, so the learned value stays 9. The spell
    // is not taken as known either, and a new book is made.
    EXPECT_EQ(mage->QueryLearnedSpells(), 1 | 8);
}

TEST_F(NpcItemsTest, NoDetectedObjectGivesTheEmptyName) {
    Call("MOB");
    zSTRING value;
    Parser().FindSymbol("S")->GetStringValue(value);
    EXPECT_EQ(std::string(value), "");
}

TEST_F(NpcItemsTest, OwnershipOfAnItemByNpcAndGuild) {
    oCItem* owned = Give(b, "ITFO_APPLE");
    // The owner is stored as the script index of an NPC instance and not as a pointer, so any NPC
    // of that instance would count as owner.
    owned->GetScriptBlock()->SetInt(oCItem::OFS_OWNER, a->QueryInstanceIndex());
    owned->GetScriptBlock()->SetInt(oCItem::OFS_OWNER_GUILD, 7);
    struct Row {
        const char* function;
        int bound, unbound;  // with ITEM bound to the item, and with no item
    } rows[] = {
        {"OWN_A", 1, 0}, {"OWN_B", 0, 0}, {"OWN_NOBODY", 0, 0}, {"GUILD7", 1, 0}, {"GUILD8", 0, 0}, {"GUILD0", 0, 0},
    };
    for (const Row& r : rows) {
        // Bound anew for each row, because the second half of the row before it left ITEM empty.
        Parser().BindInstance("ITEM", owned->GetScriptBlock());
        EXPECT_EQ(Call(r.function), r.bound) << r.function;
        Parser().BindInstance("ITEM", nullptr);
        EXPECT_EQ(Call(r.function), r.unbound) << r.function << " without item";
    }
}

// The rows build on each other. Armour alone is no weapon, so the first query stays 0 for it; the
// bow turns that query and the ranged one to 1, and the sword adds the melee one.
TEST_F(NpcItemsTest, EquipmentQueriesFollowTheEquippedItems) {
    const char* const asked[] = {"HAS_W", "HAS_MELEE", "HAS_RANGED", "HAS_ARMOR"};
    struct Row {
        const char* equipped;  // added to what the rows before equipped
        int results[4];
    } rows[] = {
        {nullptr, {0, 0, 0, 0}},
        {"ITAR_LEATHER", {0, 0, 0, 1}},
        {"ITRW_BOW", {1, 0, 1, 1}},
        {"ITMW_SWORD", {1, 1, 1, 1}},
    };
    // Armour and weapons only in the inventory count for nothing.
    Give(a, "ITMW_SWORD");
    // These loose pieces stay in the inventory for the whole test; the rows equip further items of
    // their own.
    Give(a, "ITAR_LEATHER");
    for (const Row& r : rows) {
        if (r.equipped) {
            oCItem* item = Give(a, r.equipped);
            // The fixture's armour names no body part: it is worn on the torso.
            if (item->GetMainFlag() == oCItem::ITEM_KAT_ARMOR)
                item->GetScriptBlock()->SetInt(oCItem::OFS_WEAR, oCItem::WEAR_TORSO);
            // The body part must be written before this call, because equipping reads it to decide
            // where the armour goes.
            a->EquipItem(item);
        }
        for (size_t i = 0; i < std::size(asked); ++i)
            EXPECT_EQ(Call(asked[i]), r.results[i]) << asked[i] << " after " << (r.equipped ? r.equipped : "nothing");
    }
    EXPECT_EQ(Call("M_HAS_W"), 0);
}

TEST_F(NpcItemsTest, EquippedAndReadiedItemsComeBackAsTheItemsThemselves) {
    const char* const asked[] = {"GET_MELEE", "GET_RANGED", "GET_ARMOR", "GET_READIED"};
    // An empty result has the instance id -1, so nothing equipped and a missing NPC look the same
    // to a script.
    for (const char* function : asked) EXPECT_EQ(Call(function), -1) << function << " with nothing equipped";
    oCItem* sword = Give(a, "ITMW_SWORD");
    oCItem* bow = Give(a, "ITRW_BOW");
    oCItem* armour = Give(a, "ITAR_LEATHER");
    armour->GetScriptBlock()->SetInt(oCItem::OFS_WEAR, oCItem::WEAR_TORSO);
    for (oCItem* item : {sword, bow, armour}) a->EquipItem(item);
    Call("FIGHTMODE");  // a second sword, made for the right hand
    // This sword is a different object from the equipped one, although both come from the same
    // instance.
    auto* readied = zDYNAMIC_CAST<oCItem>(a->QueryInSlot("ZS_RIGHTHAND"));
    ASSERT_NE(readied, nullptr);
    struct Row {
        const char* function;
        const char* instance;
        oCItem* item;
    } rows[] = {
        {"GET_MELEE", "ITMW_SWORD", sword},
        {"GET_RANGED", "ITRW_BOW", bow},
        {"GET_ARMOR", "ITAR_LEATHER", armour},
        {"GET_READIED", "ITMW_SWORD", readied},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Call(r.function), Index(r.instance)) << r.function;
        // The id can't tell the two swords apart; comparing the script objects shows that
        // GET_MELEE returns the equipped one and GET_READIED the one in the hand.
        EXPECT_EQ(Bound("EQ"), r.item->GetScriptBlock()) << r.function;
    }
}

// Runs the generated functions by table position. The checks at the end concern A, which is a
// valid argument in several rows, such as the gift to a missing receiver that must not cost A an
// apple.
TEST_F(NpcItemsTest, EveryFunctionGivesItsNeutralAnswerForAMissingNpcOrItem) {
    Give(a, "ITFO_APPLE", 2);
    for (size_t i = 0; i < std::size(kMissing); ++i) {
        const MissingCall& m = kMissing[i];
        Parser().BindInstance("ITEM", apple->GetScriptBlock());
        EXPECT_EQ(Call("M_" + std::to_string(i)), m.result) << m.call;
        // For string rows R is always 0, so the real check is that the call replaced the "x" in S.
        if (m.kind == 's') {
            EXPECT_EQ(String("S"), "") << m.call;
        }
    }
    // The actions changed nothing that is there.
    EXPECT_EQ(Has(a, "ITFO_APPLE"), 2);
    EXPECT_EQ(a->QueryEnemy(), nullptr);
    EXPECT_EQ(a->QuerySpellBook(), nullptr);
}

TEST_F(NpcItemsTest, TheDetectedObjectIsTheOneInUseElseTheOneTheHeroAnnounced) {
    auto* bench = new oCMobInter();
    // The detected name is the part before the first underscore, so this bench is reported as
    // BENCH.
    bench->SetScemeName("BENCH_WOOD_1");
    // The guild is given by the name of its script constant; GIL_SMITH is 7 in the script above,
    // which is why the query for guild 7 matches and the one for 8 does not.
    bench->SetOwner("NPC_A", "GIL_SMITH");
    world->InsertVob(bench);
    auto* lever = new oCMobInter();
    lever->SetScemeName("LEVER");
    world->InsertVob(lever);
    const char* const owned[] = {"MOB_OWNER_A", "MOB_OWNER_B", "MOB_GUILD7", "MOB_GUILD8"};
    // Asks for the detected name and then the four ownership questions; the owners vector follows
    // the order of the list above.
    const auto expect = [&](const char* what, const char* name, const std::vector<int>& owners) {
        Call("MOB_HERO");
        EXPECT_EQ(String("S"), name) << what;
        for (size_t i = 0; i < std::size(owned); ++i) EXPECT_EQ(Call(owned[i]), owners[i]) << what << " " << owned[i];
    };
    expect("nothing used or announced", "", {0, 0, 0, 0});
    hero->AssignInteractMob(bench);
    expect("in use", "BENCH", {1, 0, 1, 0});
    // Using an object does not announce it, so nothing is detected once the hero lets go.
    hero->AssignInteractMob(nullptr);
    expect("left, never announced", "", {0, 0, 0, 0});
    // Returns 1 when the announcement was taken. From here on the bench is remembered without
    // being used.
    EXPECT_EQ(hero->AssessUseMob(bench), 1);
    expect("announced", "BENCH", {1, 0, 1, 0});
    hero->AssignInteractMob(lever);
    // The lever has no owner, so the zeros also show that ownership is asked of the object in use
    // and not of the announced bench.
    expect("the one in use first", "LEVER", {0, 0, 0, 0});
    hero->AssignInteractMob(nullptr);
    // Only the player announces; a name without "_" is the whole name.
    EXPECT_EQ(a->AssessUseMob(lever), 0);
    EXPECT_EQ(a->QueryAnnouncedMob(), nullptr);
    // The lever reaches the hero as the object of the broadcast, which replaces the bench as the
    // announced one without a direct call to AssessUseMob.
    hero->BroadcastPerception(32, hero, lever);
    expect("announced with the broadcast", "LEVER", {0, 0, 0, 0});
    // An announced object that is gone detects nothing.
    world->DetachVob(lever);
    // Drops the reference held since the lever was created; it has already left the world. The
    // hero's announcement must not bring it back or lead to a dead object.
    lever->Release();
    expect("the announced object is gone", "", {0, 0, 0, 0});
    world->DetachVob(bench);
    bench->Release();
}

TEST_F(NpcItemsTest, ItemReactModulesOfTheReceivingNpcDecideTheSwapOfTheOffers) {
    // Collects the reaction modules from the compiled script, so it has to follow SetUp's compile.
    // The two found are REACT_SWORD and REACT_APPLE.
    game->RebuildItemReactions();
    ASSERT_EQ(game->GetItemReactions()->GetNumModules(), 2);
    // A module that matches counts as found even if its reaction refuses, so the result and the
    // swap are separate columns: the apple gives 1 without a swap, the bow 0.
    struct Row {
        const char* function;
        const char* offered;  // what the hero offers, bound to ITEM
        int found;
        bool swapped;
    } rows[] = {
        {"REACT_NPC_FIRST", "ITMW_SWORD", 1, true},
        {"REACT_HERO_FIRST", "ITMW_SWORD", 1, true},  // the player gives either way
        {"REACT_NPC_FIRST", "ITFO_APPLE", 1, false},  // the module refuses
        {"REACT_NPC_FIRST", "ITRW_BOW", 0, false},  // no module for the bow
    };
    for (const Row& r : rows) {
        // Each side offers one item.
        oCItemContainer heroOffer, npcOffer;
        auto* offered = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, r.offered));
        heroOffer.Insert(offered);
        // The container now keeps the item alive, so the pointer can still be used for the binding
        // below.
        offered->Release();
        auto* payment = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITAR_LEATHER"));
        npcOffer.Insert(payment);
        payment->Release();
        // Both sides have to be set up, each with its own container and the other as partner. The
        // containers are local to this round, so the NPCs must have let go of them by its end.
        hero->exchangeContainer = &heroOffer;
        hero->exchangePartner = a;
        a->exchangeContainer = &npcOffer;
        a->exchangePartner = hero;
        // Reset so that a receiver recorded in an earlier row can't satisfy the check of this one.
        Parser().FindSymbol("REACT_SELF")->SetIntValue(0);
        Parser().BindInstance("ITEM", offered->GetScriptBlock());

        EXPECT_EQ(Call(r.function), r.found) << r.function << " " << r.offered;
        // After a swap the sword is with A and the leather with the hero. Otherwise both items go
        // back into the inventory of the side that offered them.
        oCNpc* const offeredGoesTo = r.swapped ? a : hero;
        oCNpc* const paymentGoesTo = r.swapped ? hero : a;
        EXPECT_EQ(Has(offeredGoesTo, r.offered), 1) << r.function << " " << r.offered;
        EXPECT_EQ(Has(paymentGoesTo, "ITAR_LEATHER"), 1) << r.function << " " << r.offered;
        if (r.swapped) {
            int self = 0, other = 0;
            Parser().FindSymbol("REACT_SELF")->GetIntValue(self);
            Parser().FindSymbol("REACT_OTHER")->GetIntValue(other);
            EXPECT_EQ(self, Index("NPC_A")) << "the receiver is SELF";
            EXPECT_EQ(other, Index("PC_HERO")) << "the giver is OTHER";
        }
        // Both exchanges are over, found or not.
        for (oCNpc* side : {hero, a}) {
            EXPECT_EQ(side->GetExchangePartner(), nullptr) << r.function << " " << r.offered;
            EXPECT_EQ(side->exchangeContainer, nullptr) << r.function << " " << r.offered;
            // Emptied for the next row, which expects exactly one piece. Without this the hero
            // would hold two pieces of leather after the second swap.
            side->QueryInventory().ClearInventory();
        }
    }
}

}  // namespace
