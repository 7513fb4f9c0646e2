/*
 * Checks how items are sorted, stacked, split, packed into text and archived, and how runes get
 * their keys in a spell book. A plain container holds item objects in sorted order. An NPC's
 * inventory adds a text of packed entries, which lookups, removals and walks turn back into
 * objects when they reach them, so many checks here depend on which call came before. The category
 * order is read from the options and shared by all comparisons, so the test that changes it ends
 * with a setting that brings weapons back before potions.
 */
#include "engine/foundation/zOption.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/magic/oSpellBook.h"

#include <climits>
#include <string>

namespace itemtest {
namespace {

TEST_F(ItemTest, CompareItemsOrdersByCategoryRuleAndName) {
    struct Case {
        const char* a;
        const char* b;
        // The exact result for a against b: -1 puts a first, 1 puts b first, 0 is a tie.
        int expected;
    };
    const Case cases[] = {
        {"ITMW_SWORD", "ITPO_HEALTH", -1},  // COMBAT before POTION
        {"ITPO_HEALTH", "ITFO_APPLE", -1},  // POTION before FOOD
        {"ITAR_LEATHER", "ITMI_GOLDRING", -1},  // ARMOR before MAGIC
        {"ITRU_FIREBOLT", "ITWR_LETTER", -1},  // RUNE before DOCS
        {"ITWR_LETTER", "ITMI_GOLD", -1},  // DOCS before OTHER
        {"ITRW_BOW", "ITMW_SWORD", 1},  // melee before ranged
        {"ITRW_ARROW", "ITRW_BOW", 1},  // ranged before munition
        {"ITMW_AXE", "ITMW_SWORD", -1},  // more damage first (40 against 22)
        {"ITAR_HELMET", "ITAR_LEATHER", 1},  // the lower wear place first
        {"ITFO_APPLE", "ITFO_MEAT", -1},  // food group 0 before group 2
        {"ITLSTORCHBURNING", "ITKE_KEY", -1},  // the burning torch leads OTHER
        {"ITKE_KEY", "ITKE_LOCKPICK", -1},  // mission items next (0x1000)
        {"ITKE_LOCKPICK", "ITMI_GOLD", -1},  // then by instance name
        {"ITRU_FIREBOLT", "ITSC_LIGHT", -1},  // RUNE has no rule: names
        {"ITMI_GOLD", "ITMI_GOLD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(oCItemContainer::CompareItems(Item(c.a), Item(c.b)), c.expected);
        // Swapping the arguments must flip the sign, or a sort could give different orders for the
        // same items. The pair of equal items stays 0 both ways.
        EXPECT_EQ(oCItemContainer::CompareItems(Item(c.b), Item(c.a)), -c.expected);
    }
}

TEST_F(ItemTest, CategoryOrderTextsAreAcceptedOnlyAsPermutations) {
    struct Case {
        const char* text;
        bool accepted;
        // The value expected in the potion's place of the rank array; -1 means that the place was
        // not written.
        int potionRank;
    };
    // Upper and lower case and blanks make no difference, and a surplus tenth word is let through
    // once the nine names are complete. A short list, a repeated name, an unknown name and an
    // empty text are refused.
    const Case cases[] = {
        {"combat, potion,food,  armor,magic,rune,docs,other,none", true, 1},
        {"POTION,COMBAT,FOOD,ARMOR,MAGIC,RUNE,DOCS,OTHER,NONE,EXTRA", true, 0},
        {"COMBAT,POTION", false, -1},
        {"COMBAT,POTION,POTION,ARMOR,MAGIC,RUNE,DOCS,OTHER,NONE", false, -1},
        {"COMBAT,POTION,FOOD,ARMOR,MAGIC,RUNE,DOCS,OTHER,WEAPONS", false, -1},
        {"", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int ranks[oCItemContainer::INV_MAX];
        // The -1 shows whether a refused text leaves the potion's rank alone. In the row with
        // POTION twice, a valid POTION comes before the error, yet the rank must still be -1, so a
        // partial result must not reach the caller.
        std::fill(ranks, ranks + oCItemContainer::INV_MAX, -1);
        EXPECT_EQ(oCItemContainer::ParseCategoryOrder(c.text, ranks), c.accepted);
        EXPECT_EQ(ranks[oCItemContainer::INV_POTION], c.potionRank);
    }
    // A setting that starts with POTION puts potions before weapons.
    zoptions->SetString("GAME", "invCatOrder", "POTION,COMBAT,FOOD,ARMOR,MAGIC,RUNE,DOCS,OTHER,NONE", 1);
    oCItemContainer::ReadCategoryOrder();
    EXPECT_LT(oCItemContainer::CompareItems(Item("ITPO_HEALTH"), Item("ITMW_SWORD")), 0);
    // A refused setting does not keep the order read before it: the potion ranks behind the sword
    // again, although the previous setting had put it first.
    zoptions->SetString("GAME", "invCatOrder", "POTION,POTION", 1);
    oCItemContainer::ReadCategoryOrder();
    EXPECT_GT(oCItemContainer::CompareItems(Item("ITPO_HEALTH"), Item("ITMW_SWORD")), 0);
}

TEST_F(ItemTest, ContainerMergesStacksSplitsAndArchivesItsContents) {
    oCItemContainer chest;
    oCItem* gold = Item("ITMI_GOLD", 5);
    EXPECT_EQ(chest.Insert(gold), gold);
    // Insert returns the item that now holds the pieces. The three new coins join the first stack,
    // so the result is gold and not the item passed in, and 5 + 3 gives the 8 checked below.
    EXPECT_EQ(chest.Insert(Item("ITMI_GOLD", 3)), gold);
    chest.Insert(Item("ITMW_SWORD"));
    chest.Insert(Item("ITPO_HEALTH"));
    ASSERT_EQ(chest.GetNumItems(), 3);
    EXPECT_EQ(gold->GetAmount(), 8);
    // Sorted: weapon, potion, gold.
    EXPECT_EQ(chest.GetItem(0)->GetInstanceName(), zSTRING("ITMW_SWORD"));
    EXPECT_EQ(chest.GetItem(2), gold);

    // Taking less than the stack holds splits it: a new item of the same instance carries the 2,
    // and the old object stays in the chest with 8 - 2 = 6.
    oCItem* part = chest.RemoveAmount(gold, 2);
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part, gold);
    EXPECT_EQ(part->GetAmount(), 2);
    EXPECT_EQ(part->GetInstanceIndex(), gold->GetInstanceIndex());
    EXPECT_EQ(gold->GetAmount(), 6);
    EXPECT_TRUE(world->IsItemListed(part));
    // Asking for 9 of the remaining 6 is no failure: the stack object itself comes out with what
    // it has. After that the chest no longer holds it, so a further request gives null.
    EXPECT_EQ(chest.RemoveAmount(gold, 9), gold);
    EXPECT_FALSE(chest.Contains(gold));
    EXPECT_TRUE(world->IsItemListed(gold));
    EXPECT_EQ(chest.RemoveAmount(gold, 1), nullptr);

    for (int mode : {zARC_MODE_BIN_SAFE, zARC_MODE_ASCII}) {
        SCOPED_TRACE(mode);
        oCItemContainer copy;
        RoundTrip(
            mode, 1, [&](zCArchiver& arc) { chest.WriteToArchive(arc); },
            [&](zCArchiver& arc) { copy.ReadFromArchive(arc); });
        // Sword and potion are left, since the gold was taken out above; they must come back in
        // the same sorted order from both archive modes.
        ASSERT_EQ(copy.GetNumItems(), 2);
        EXPECT_EQ(copy.GetItem(0)->GetInstanceName(), zSTRING("ITMW_SWORD"));
        EXPECT_EQ(copy.GetItem(1)->GetInstanceName(), zSTRING("ITPO_HEALTH"));
    }
}

TEST_F(ItemTest, AGivenListIsShownInItemOrderAndNotOwned) {
    oCItemContainer chest;
    chest.Insert(Item("ITPO_HEALTH"));
    oCItem* gold = Item("ITMI_GOLD", 4);
    oCItem* sword = Item("ITMW_SWORD");
    EXPECT_TRUE(chest.OwnsContents());
    // The gold is named twice but is one object, so it appears once. The given list also takes the
    // place of the potion inserted before, which leaves two entries, sword before gold.
    chest.SetContents({gold, sword, gold});
    EXPECT_FALSE(chest.OwnsContents());
    ASSERT_EQ(chest.GetContents().size(), 2u);
    EXPECT_EQ(chest.GetContents()[0], sword);
    EXPECT_EQ(chest.GetContents()[1], gold);
}

TEST_F(ItemTest, TradeHelpers) {
    EXPECT_FLOAT_EQ(oCItemContainer::GetTradeValueMultiplier(), 0.3f);
    EXPECT_EQ(oCItemContainer::GetCurrencyInstanceName(), zSTRING("ITMI_GOLD"));
    // A price beyond 16 bits keeps its value.
    oCItem* coins = oCItemContainer::CreateCurrencyItem(150000);
    ASSERT_NE(coins, nullptr);
    owned.push_back(coins);
    EXPECT_EQ(coins->GetAmount(), 150000);
    EXPECT_EQ(coins->GetInstanceName(), zSTRING("ITMI_GOLD"));
    // Each pair is an amount and its step: the largest power of ten not above the amount, with 1
    // for an amount of 0. So 999 gives 100, and 10000 gives 10000. The step goes into the low 16
    // bits and the bits above are kept: 0x70000 with step 100 becomes 0x70064.
    const int steps[][2] = {{0, 1}, {9, 1}, {10, 10}, {999, 100}, {9999, 1000}, {10000, 10000}};
    for (const auto& step : steps)
        EXPECT_EQ(oCItemContainer::StepForAmount(0x70000, step[0]), 0x70000 | step[1]) << step[0];
}

// ---- packed text -------------------------------------------------------------------------------------

TEST_F(ItemTest, FindPackedEntryTakesExactNamesAndCutsCleanly) {
    struct Case {
        const char* text;
        const char* name;
        bool found;
        int amount;
        bool equipped;
        const char* afterRemove;
    };
    // A name must match a whole entry, so ITMI_GOLD is found neither in ITMI_GOLDRING nor in
    // XITMI_GOLD. An E behind the amount marks an equipped item, an amount too large for an int
    // becomes INT_MAX, and an entry without a colon and amount does not count as found. Cutting an
    // entry takes one neighbouring comma with it, so no stray separator appears between the
    // others.
    const Case cases[] = {
        {"ITMI_GOLDRING:1,ITMI_GOLD:5", "ITMI_GOLD", true, 5, false, "ITMI_GOLDRING:1"},
        {"ITMI_GOLD:5,ITLSTORCH:2", "ITLSTORCH", true, 2, false, "ITMI_GOLD:5"},
        {"ITMI_GOLD:5,ITLSTORCH:2", "ITMI_GOLD", true, 5, false, "ITLSTORCH:2"},
        {"XITMI_GOLD:4,ITMW_SWORD:1E", "ITMW_SWORD", true, 1, true, "XITMI_GOLD:4"},
        {"XITMI_GOLD:4", "ITMI_GOLD", false, 0, false, "XITMI_GOLD:4"},
        {"ITMI_GOLD:99999999999999", "ITMI_GOLD", true, INT_MAX, false, ""},
        {",,ITMI_GOLD:7,", "ITMI_GOLD", true, 7, false, ",,"},
        {"ITMI_GOLD", "ITMI_GOLD", false, 0, false, "ITMI_GOLD"},
        {"", "", false, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.name);
        oCNpcInventory inventory;
        inventory.SetPacked(c.text);
        // These start values differ from what a miss reports, 0 and false, so the checks prove
        // that both outputs are written even when nothing is found.
        int amount = -1;
        bool equipped = true;
        EXPECT_EQ(inventory.FindPackedEntry(c.name, true, amount, equipped), c.found);
        EXPECT_EQ(amount, c.amount);
        EXPECT_EQ(equipped, c.equipped);
        EXPECT_EQ(inventory.GetPacked(), zSTRING(c.afterRemove));
    }
}

TEST_F(ItemTest, PackedTextBehavesAsTheInventorysOtherHalf) {
    oCNpc* npc = Npc("NPC_TRADER");
    oCNpcInventory& inv = npc->QueryInventory();

    // Packing keeps equipped items as objects.
    inv.Insert(Item("ITMI_GOLD", 3));
    oCItem* sword = Item("ITMW_SWORD");
    inv.Insert(sword);
    // The flag alone makes the sword count as equipped for packing; it is not put into any slot
    // here.
    sword->AddFlags(oCItem::ITEM_ACTIVE);
    inv.PackAll(false);
    EXPECT_EQ(inv.GetPacked(), zSTRING("ITMI_GOLD:3"));
    ASSERT_EQ(inv.GetNumItems(), 1);
    EXPECT_EQ(inv.GetItem(0), sword);
    // Packing again appends behind the older entries.
    inv.Insert(Item("ITLSTORCH", 2));
    // With true, equipped items are packed as well, and the E in 1E keeps their mark in the text.
    inv.PackAll(true);
    EXPECT_EQ(inv.GetPacked(), zSTRING("ITMI_GOLD:3,ITMW_SWORD:1E,ITLSTORCH:2"));
    EXPECT_EQ(inv.GetNumItems(), 0);
    inv.ClearInventory();

    // Entry count and walk: list items first, then the packed entries from
    // the front, each made once.
    inv.Insert(Item("ITMW_AXE"));
    inv.Insert(Item("ITPO_HEALTH", 2));
    inv.SetPacked("ITMI_GOLD:120,ITLSTORCH:2");
    // Two objects in the list and two packed entries make four.
    ASSERT_EQ(inv.GetEntryCount(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NE(inv.GetEntry(i), nullptr) << i;
    // The walk above reached indices 2 and 3, which turned the packed entries into objects. The
    // text is therefore empty now and all four stand in the list.
    EXPECT_EQ(inv.GetPacked(), zSTRING());
    EXPECT_EQ(inv.GetNumItems(), 4);
    EXPECT_EQ(inv.GetAmount(Index("ITMI_GOLD")), 120);
    EXPECT_EQ(inv.GetAmount(Index("ITLSTORCH")), 2);
    EXPECT_EQ(inv.GetEntry(4), nullptr);
    EXPECT_EQ(inv.GetEntry(-1), nullptr);
    inv.ClearInventory();

    // Lazy merge: a new stack beside the packed entry until it is unpacked.
    oCItem* gold = inv.Insert(Item("ITMI_GOLD", 5));
    inv.SetPacked("ITMI_GOLD:7,NO_SUCH_ITEM:1");
    EXPECT_EQ(inv.GetNumItems(), 1);
    EXPECT_EQ(inv.GetPacked(), zSTRING("ITMI_GOLD:7,NO_SUCH_ITEM:1"));
    // Asking for the amount is what unpacks the gold: 7 joins the 5 in the existing object and
    // gives 12. The entry of the other name is not touched and stays in the text.
    EXPECT_EQ(inv.GetAmount(Index("ITMI_GOLD")), 12);
    EXPECT_EQ(inv.GetNumItems(), 1);
    EXPECT_EQ(gold->GetAmount(), 12);
    EXPECT_EQ(inv.GetPacked(), zSTRING("NO_SUCH_ITEM:1"));
    // An unknown instance is dropped when unpacked.
    inv.UnpackAll();
    EXPECT_EQ(inv.GetPacked(), zSTRING());
    EXPECT_EQ(inv.GetNumItems(), 1);
    inv.ClearInventory();

    // Removal and lookup reach entries that are only packed.
    inv.SetPacked("ITLSTORCH:4,ITRW_ARROW:20");
    // The packed stack of 4 becomes an object first and is then split, so one torch comes out and
    // 3 stay behind.
    oCItem* torch = inv.RemoveByInstance(Index("ITLSTORCH"), 1);
    ASSERT_NE(torch, nullptr);
    EXPECT_EQ(torch->GetAmount(), 1);
    EXPECT_EQ(inv.GetAmount(Index("ITLSTORCH")), 3);
    // The amount is a minimum: 20 arrows do not satisfy a request for 30, but do satisfy one for
    // 20. The lookup also unpacks them, which is why the text is empty afterwards.
    EXPECT_EQ(inv.IsInByName("ITRW_ARROW", 30), nullptr);
    EXPECT_NE(inv.IsInByName("ITRW_ARROW", 20), nullptr);
    EXPECT_EQ(inv.GetPacked(), zSTRING());
    oCItem* arrows = inv.IsIn(Index("ITRW_ARROW"), 1);
    EXPECT_EQ(inv.FindSame(arrows, 20), arrows);
    EXPECT_EQ(inv.FindSame(arrows, 21), nullptr);
    // As in a plain container, asking for more than there is gives the whole stack, here the same
    // object with its 20 arrows.
    oCItem* all = inv.RemoveAmount(arrows, 25);
    EXPECT_EQ(all, arrows);
    EXPECT_FALSE(inv.IsIn(arrows));
    EXPECT_EQ(inv.RemoveByInstanceName("NO_SUCH_ITEM", 1), nullptr);
}

TEST_F(ItemTest, InventoryRefusesUnboundItemsAndKeepsTheLimit) {
    oCNpcInventory inventory;
    auto* unbound = new oCItem();
    owned.push_back(unbound);
    EXPECT_EQ(inventory.Insert(unbound), nullptr);
    EXPECT_TRUE(inventory.IsEmpty());
    // A refused item must not gain a reference; the one from its creation is still the only one.
    EXPECT_EQ(unbound->GetRefCtr(), 1);

    std::string text;
    // Packed entries count towards the limit one by one, even when they share a name. With
    // kMaxEntries - 2 of them, the sword makes one less than the limit and there is still room;
    // the axe reaches the limit.
    for (int i = 0; i < oCNpcInventory::kMaxEntries - 2; ++i) text += (i ? ",ITMI_GOLD:1" : "ITMI_GOLD:1");
    inventory.SetPacked(text);
    inventory.Insert(Item("ITMW_SWORD"));
    EXPECT_TRUE(inventory.CanCarry(nullptr));
    inventory.Insert(Item("ITMW_AXE"));
    EXPECT_FALSE(inventory.CanCarry(nullptr));

    // Armour alone counts as empty when armour is ignored; packed entries never count.
    oCNpcInventory dressed;
    dressed.Insert(Item("ITAR_LEATHER"));
    EXPECT_TRUE(dressed.CountsAsEmpty(true));
    EXPECT_FALSE(dressed.CountsAsEmpty(false));
    oCNpcInventory packedOnly;
    packedOnly.SetPacked("ITMI_GOLD:3");
    EXPECT_TRUE(packedOnly.CountsAsEmpty(false));
}

TEST_F(ItemTest, ReapplyEquipmentByCategory) {
    oCNpc* npc = Npc("NPC_MAGE");
    ASSERT_NE(npc->QuerySpellBook(), nullptr);
    oCNpcInventory& inv = npc->QueryInventory();
    const char* kinds[] = {"ITMW_SWORD", "ITAR_LEATHER", "ITFO_APPLE", "ITRU_FIREBOLT", "ITMI_GOLDRING"};
    // The items are only marked as equipped, without going through EquipItem, so that the slot and
    // the spell key checked below must come from ReapplyEquipment.
    for (const char* kind : kinds) inv.Insert(Item(kind))->AddFlags(oCItem::ITEM_ACTIVE);
    inv.ReapplyEquipment(true);
    const auto active = [&](const char* kind) { return inv.IsInByName(kind, 1)->TestFlags(oCItem::ITEM_ACTIVE); };
    EXPECT_TRUE(active("ITMW_SWORD"));
    EXPECT_TRUE(active("ITAR_LEATHER"));  // passed over, keeps its mark
    EXPECT_FALSE(active("ITFO_APPLE"));
    EXPECT_FALSE(active("ITMI_GOLDRING"));
    EXPECT_TRUE(active("ITRU_FIREBOLT"));
    EXPECT_EQ(npc->QuerySpellBook()->GetKeyByItem(inv.IsInByName("ITRU_FIREBOLT", 1)), 1);
    EXPECT_EQ(npc->QueryInSlot("ZS_SWORD"), inv.IsInByName("ITMW_SWORD", 1));
}

TEST_F(ItemTest, SavegameFormKeepsEquippedObjectsRuneKeysAndPackedEntries) {
    struct Case {
        int mode;
        int storedKey;  // the key the book gave the rune (0: stored as the "no key" value)
        int readKey;
    };
    // A rune stored with key 5 gets 5 back in both archive modes. One stored without a key still
    // enters the book on reading and gets the lowest free key, 1.
    for (Case c : {Case{zARC_MODE_BIN_SAFE, 5, 5}, Case{zARC_MODE_ASCII, 5, 5}, Case{zARC_MODE_BIN_SAFE, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.storedKey);
        oCNpc* mage = Npc("NPC_MAGE");
        oCNpcInventory& inv = mage->QueryInventory();
        oCItem* rune = Item("ITRU_FIREBOLT");
        inv.Insert(rune);
        if (c.storedKey) {
            // The preset has to be set before the rune enters the book, because inserting uses it
            // up; without it the rune would get key 1 instead of 5.
            mage->QuerySpellBook()->SetPresetKey(c.storedKey);
            mage->EquipItem(rune);
            mage->QuerySpellBook()->InsertSpellItem(rune);
        } else {
            // The rune is marked but never entered in the book, so there is no key to write.
            rune->AddFlags(oCItem::ITEM_ACTIVE);
        }
        inv.Insert(Item("ITMI_GOLD", 40));
        oCItem* sword = Item("ITMW_SWORD");
        inv.Insert(sword);
        mage->EquipItem(sword);
        ASSERT_TRUE(sword->TestFlags(oCItem::ITEM_ACTIVE));

        oCNpc* loaded = Npc("NPC_MAGE");
        RoundTrip(
            c.mode, 1,
            [&](zCArchiver& arc) {
                // Inside its NPC's entry, as savegames hold it.
                arc.WriteChunkStart("npc", 0);
                inv.WriteToArchive(arc);
                arc.WriteChunkEnd();
            },
            [&](zCArchiver& arc) {
                // A failed ASSERT leaves just this lambda, not the test, so the checks after the
                // round trip still run.
                ASSERT_TRUE(arc.ReadChunkStart("npc"));
                // Whatever the new NPC may already carry has to go first, so that the counts below
                // come from the archive alone.
                loaded->QueryInventory().ClearInventory();
                loaded->QueryInventory().ReadFromArchive(arc);
            });
        // Writing packed the gold and released it.
        EXPECT_EQ(inv.GetPacked(), zSTRING("ITMI_GOLD:40"));
        oCNpcInventory& back = loaded->QueryInventory();
        EXPECT_EQ(back.GetPacked(), zSTRING("ITMI_GOLD:40"));
        // Rune and sword are objects because they were equipped when written; the gold is still
        // text and does not count here.
        ASSERT_EQ(back.GetNumItems(), 2);
        oCItem* readRune = back.IsInByName("ITRU_FIREBOLT", 1);
        ASSERT_NE(readRune, nullptr);
        EXPECT_TRUE(readRune->TestFlags(oCItem::ITEM_ACTIVE));
        EXPECT_EQ(loaded->QuerySpellBook()->GetKeyByItem(readRune), c.readKey);
        // Weapons come back unmarked; the NPC's own reading equips them.
        EXPECT_FALSE(back.IsInByName("ITMW_SWORD", 1)->TestFlags(oCItem::ITEM_ACTIVE));
        // This comes last because it unpacks the gold, which would empty the text compared above.
        EXPECT_EQ(back.GetAmount(Index("ITMI_GOLD")), 40);
    }
}

TEST_F(ItemTest, SpellBookPresetKeysStayInRange) {
    oCSpellBook book;
    oCItem* a = Item("ITRU_FIREBOLT");
    oCItem* b = Item("ITSC_LIGHT");
    oCItem* c = Item("ITRU_FIREBOLT");
    // Values outside the key range are ignored without an error and leave the preset at 0, which
    // stands for none; 8 is already too high.
    for (int ignored : {0, 8, 32000, 32565, -1}) book.SetPresetKey(ignored);
    EXPECT_EQ(book.GetPresetKey(), 0);
    book.SetPresetKey(3);
    EXPECT_EQ(book.InsertSpellItem(a), 1);
    // A preset serves one insertion and is then cleared, so it cannot affect the next rune.
    EXPECT_EQ(book.GetPresetKey(), 0);
    // A taken preset falls back to the lowest free key.
    book.SetPresetKey(3);
    EXPECT_EQ(book.InsertSpellItem(b), 1);
    EXPECT_EQ(book.InsertSpellItem(c), 1);
    // The first rune keeps its key 3 although the preset was asked for again. The second gets 1
    // and the third 2, the lowest keys free at their turn.
    EXPECT_EQ(book.GetKeyByItem(a), 3);
    EXPECT_EQ(book.GetKeyByItem(b), 1);
    EXPECT_EQ(book.GetKeyByItem(c), 2);
    // The book tells entries apart by object: the same item is refused a second time, while
    // another item of the same instance was accepted above.
    EXPECT_EQ(book.InsertSpellItem(a), 0);
    EXPECT_EQ(book.RemoveSpellItem(b), 1);
    EXPECT_EQ(book.RemoveSpellItem(b), 0);
    EXPECT_EQ(book.GetKeyByItem(b), oCSpellBook::kNoKey);
}

}  // namespace
}  // namespace itemtest
