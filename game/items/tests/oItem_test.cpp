/*
 * Checks how items take their values from the script, come back from archives and are matched by
 * react modules, and can write seed files for a fuzz target. The fixture compiles and links a
 * small script and sets up a world, so a test mostly asks for an item by instance name and
 * compares it with fixed values. Created items go into the fixture's `owned` list to be released
 * at the end; the test with a second game releases its item itself, while that game still exists.
 * The archive tests write to a memory buffer and read it back. Seeds are written only when an
 * environment variable names a folder.
 */
#include "engine/foundation/zError.h"
#include "engine/spatial/zCollisionObject.h"
#include "game/items/oItemReact.h"
#include "game/items/tests/oItems_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace itemtest {
namespace {

// What binding each fixture instance gives.
struct BindCase {
    const char* instance;
    uint32_t flags;
    bool stackable;
    int value;
    // The value 10 means the item has no food effect, and the test then leaves foodAmount
    // uncompared.
    int foodGroup;
    int foodAmount;
    // The sum over the damage types, so the sword's 15 and 7 give 22.
    int damageSum;
    int category;
    const char* visual;
};

TEST_F(ItemTest, BindingFillsTheBlockByTheItemsKind) {
    // In these rows an item stacks when bit 0x200000 is set or when it is food (0x20). The unlit
    // torch 0x30200001 has the bit and stacks; the burning one, 0x30000001, lacks it and does not.
    const BindCase cases[] = {
        {"ITMI_GOLD", 0x200001, true, 1, 10, 0, 0, oCItemContainer::INV_OTHER, "ITMI_GOLD.3DS"},
        {"ITLSTORCH", 0x30200001, true, 0, 10, 0, 0, oCItemContainer::INV_OTHER, ""},
        {"ITLSTORCHBURNING", 0x30000001, false, 0, 10, 0, 0, oCItemContainer::INV_OTHER, ""},
        {"ITKE_LOCKPICK", 0x200001, true, 10, 10, 0, 0, oCItemContainer::INV_OTHER, ""},
        // Two damage types share the total; the entry the script set keeps
        // its 7. Condition 50 of 100 is worth nothing (whole-number quotient).
        {"ITMW_SWORD", 0x4002, false, 0, 10, 0, 22, oCItemContainer::INV_COMBAT, "ITMW_SWORD.3DS"},
        {"ITMW_AXE", 0x4002, false, 100, 10, 0, 40, oCItemContainer::INV_COMBAT, ""},
        {"ITRW_BOW", 0x80004, false, 0, 10, 0, 20, oCItemContainer::INV_COMBAT, ""},
        {"ITRW_ARROW", 0x200008, true, 0, 10, 0, 0, oCItemContainer::INV_COMBAT, ""},
        {"ITAR_LEATHER", 0x10, false, 0, 10, 0, 0, oCItemContainer::INV_ARMOR, ""},
        // Flags 0 with main flag 32: food, and so stackable.
        {"ITFO_APPLE", 0x20, true, 0, 0, 5, 0, oCItemContainer::INV_FOOD, ""},
        // Attribute 1 is passed over; attribute 2 decides.
        {"ITFO_MEAT", 0x20, true, 0, 2, 6, 0, oCItemContainer::INV_FOOD, ""},
        {"ITPO_HEALTH", 0x200080, true, 25, 10, 0, 0, oCItemContainer::INV_POTION, ""},
        {"ITRU_FIREBOLT", 0x200, false, 0, 10, 0, 0, oCItemContainer::INV_RUNE, ""},
        {"ITSC_LIGHT", 0x200200, true, 0, 10, 0, 0, oCItemContainer::INV_RUNE, ""},
        {"ITWR_LETTER", 0x40, false, 0, 10, 0, 0, oCItemContainer::INV_DOCS, ""},
        {"ITMI_GOLDRING", 0x80400000, false, 200, 10, 0, 0, oCItemContainer::INV_MAGIC, ""},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.instance);
        // Three pieces are asked for in every row, yet the expected value stays that of one piece:
        // gold gives 1, not 3.
        oCItem* item = Item(c.instance, 3);
        EXPECT_EQ(item->GetInstanceIndex(), Index(c.instance));
        EXPECT_EQ(item->GetInstanceName(), zSTRING(c.instance));
        EXPECT_EQ(item->GetObjectName(), zSTRING(c.instance));
        EXPECT_EQ(item->GetFlags(), c.flags);
        EXPECT_EQ(item->IsStackable(), c.stackable);
        EXPECT_EQ(item->GetValue(), c.value);
        int amount = -1;
        EXPECT_EQ(item->GetFoodEffect(amount), c.foodGroup);
        // For an item without a food effect `amount` carries no result to compare, so only the
        // group is checked.
        if (c.foodGroup != 10) {
            EXPECT_EQ(amount, c.foodAmount);
        }
        EXPECT_EQ(item->SumDamage(), c.damageSum);
        EXPECT_EQ(oCItemContainer::CategoryOfItem(item), c.category);
        EXPECT_EQ(item->GetVisualName(), zSTRING(c.visual));
        EXPECT_EQ(item->GetVobType(), zVOB_TYPE_ITEM);
        EXPECT_EQ(item->GetCollObjectKind(), &zCCollObjectPoint::kind);
        // The std::string makes this a comparison of the text; two char pointers would be compared
        // by address.
        EXPECT_EQ(item->GetSoundMaterial(), c.instance == std::string("ITMW_SWORD") ? 2 : 1);
    }
    oCItem* sword = Item("ITMW_SWORD");
    EXPECT_EQ(sword->GetDamage(1), 15);
    EXPECT_EQ(sword->GetDamage(2), 7);
    int damage[oCItem::kNumDamageTypes];
    // Starting from -1 shows up an entry the copy leaves out, since a left-over 0 could pass for a
    // damage type without damage.
    std::fill(std::begin(damage), std::end(damage), -1);
    sword->CopyDamageArray(damage);
    for (int i = 0; i < oCItem::kNumDamageTypes; ++i) EXPECT_EQ(damage[i], sword->GetDamage(i)) << i;
    sword->CopyDamageArray(nullptr);  // nothing to fill
    EXPECT_EQ(Item("ITRW_BOW")->GetMunitionInstance(), Index("ITRW_ARROW"));
    EXPECT_EQ(Item("ITAR_LEATHER")->GetVisualChangeName(), zSTRING("HUM_LEATHER"));
    EXPECT_EQ(Item("ITAR_LEATHER")->GetProtectionTotal(), 20);
    oCItem* potion = Item("ITPO_HEALTH");
    EXPECT_EQ(potion->GetInfoText(0), zSTRING("Heals"));
    EXPECT_EQ(potion->GetInfoCount(0), 50);
    // Index 6 gives an empty text and index -1 a count of 0, so a caller may ask for these without
    // a check of its own.
    EXPECT_EQ(potion->GetInfoText(6), zSTRING());
    EXPECT_EQ(potion->GetInfoCount(-1), 0);
    EXPECT_EQ(potion->GetDescription(), zSTRING("Healing potion"));
    // A world-file visual that cannot be merged: no visual, no children, and
    // the item ends outside the world.
    oCItem* statue = Item("ITMI_STATUE");
    EXPECT_EQ(statue->GetVisualName(), zSTRING("STATUE.VLK"));
    EXPECT_EQ(statue->GetVisual(), nullptr);
    EXPECT_EQ(statue->GetHomeWorld(), nullptr);
}

TEST_F(ItemTest, OnlyItemInstancesBind) {
    // An NPC instance, an unknown name and no name leave the item unbound.
    for (const char* name : {"NPC_TRADER", "NO_SUCH_ITEM", ""}) {
        SCOPED_TRACE(name);
        // Made with the constructor directly, not through Item(), so the amount 4 comes from the
        // constructor and not from a later SetAmount.
        auto* item = new oCItem(name, 4);
        owned.push_back(item);
        EXPECT_EQ(item->GetInstanceIndex(), -1);
        EXPECT_EQ(item->GetAmount(), 4);
        EXPECT_EQ(item->GetFlags(), 0u);
        // The main flag of an unbound item is -1 seen as an unsigned number, which differs from
        // the 0 of its flags.
        EXPECT_EQ(item->GetMainFlag(), 0xFFFFFFFFu);
    }
}

// A second game with a C_ITEM of only two members stands in for the fixture's. The item must still
// get its name from that script, and the size mismatch must be logged exactly once.
TEST_F(ItemTest, AWrongClassSizeIsReportedAndBindingGoesOn) {
    oCGame other;
    ogame = &other;
    ASSERT_EQ(other.GetGameParser().CompileSourceText("SMALL.D",
                                                      "CLASS C_ITEM { VAR INT ID; VAR STRING NAME; };\n"
                                                      "INSTANCE ITSMALL(C_ITEM) { NAME = \"Small\"; };\n"),
              0);
    ASSERT_GE(other.GetGameParser().LinkCode(), 0);
    // Capturing starts after compiling and linking, so the count covers only what is logged from
    // the creation of the item on.
    testsupport::LogCapture log;
    auto* item = new oCItem("ITSMALL", 1);
    EXPECT_EQ(item->GetDisplayName(), zSTRING("Small"));
    // Released here and not through `owned`, because TearDown runs after `other` and its parser
    // are gone.
    item->Release();
    // `other` is a local object, so the global pointer has to go back to the fixture's game before
    // the test returns.
    ogame = game;
    // Drops the script information gathered from the small class, so that nothing later works with
    // indices of the other parser.
    oCItem::ResetScriptInfo();
    EXPECT_EQ(log.Count("size not compatible : C_ITEM"), 1);
}

TEST_F(ItemTest, ArchiveRoundTripsInEveryModeAndKind) {
    struct Case {
        int mode;
        int savegame;
    };
    for (Case c : {Case{zARC_MODE_BIN_SAFE, 0}, Case{zARC_MODE_BIN_SAFE, 1}, Case{zARC_MODE_ASCII, 0},
                   Case{zARC_MODE_ASCII, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " savegame " << c.savegame);
        oCItem* gold = Item("ITMI_GOLD", 120);
        // The script does not give gold this flag, so finding it after reading proves that the
        // flags came from the archive.
        gold->AddFlags(oCItem::ITEM_DROPPED);
        oCItem* read = nullptr;
        RoundTrip(
            c.mode, c.savegame, [&](zCArchiver& arc) { arc.WriteObject(gold); },
            [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCItem>(""); });
        // An ASSERT inside RoundTrip leaves only RoundTrip, not this test. The null start value of
        // `read` makes such a failure stop here instead of at the first use.
        ASSERT_NE(read, nullptr);
        owned.push_back(read);
        EXPECT_EQ(read->GetInstanceIndex(), Index("ITMI_GOLD"));
        EXPECT_EQ(read->GetDisplayName(), zSTRING("Gold"));
        // Amount and flags come only with savegames; a world file gives the
        // script's values and amount 1.
        EXPECT_EQ(read->GetAmount(), c.savegame ? 120 : 1);
        EXPECT_EQ(read->TestFlags(oCItem::ITEM_DROPPED), c.savegame != 0);
    }
}

TEST_F(ItemTest, ArchivedUnknownOrForeignInstanceStaysUnboundWithItsName) {
    oCItem* gold = Item("ITMI_GOLD", 3);
    zCBuffer buffer(1024);
    // ASCII mode keeps the instance name as plain text that can be replaced below, and savegame 1
    // makes the amount part of the archive.
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 1, 0);
    out->WriteObject(gold);
    out->Close();
    out->Release();
    const std::string text(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    for (const char* name : {"NO_SUCH_ITEM", "NPC_TRADER"}) {
        SCOPED_TRACE(name);
        // The archive as a script without that item would have written it.
        std::string edited = text;
        const std::string entry = "itemInstance=string:";
        const size_t at = edited.find(entry + "ITMI_GOLD");
        ASSERT_NE(at, std::string::npos);
        // The 9 is the length of "ITMI_GOLD". The entry is 20 characters long, so the replacement
        // starts at `at` + 20; with "NO_SUCH_ITEM" (12 characters) the text grows by 3.
        edited.replace(at + entry.size(), 9, name);
        // Sized from the edited text, because the new names are longer than the old one.
        zCBuffer in(static_cast<int>(edited.size()));
        in.WriteBytes(edited.data(), static_cast<int>(edited.size()));
        // Writing leaves the position at the end, and the reader has to start at the first byte.
        in.Rewind();
        zCArchiver* arc = zarcFactory.OpenReadBuffer(in);
        ASSERT_NE(arc, nullptr);
        auto* read = arc->ReadObjectAs<oCItem>("");
        arc->Close();
        arc->Release();
        ASSERT_NE(read, nullptr);
        owned.push_back(read);
        EXPECT_EQ(read->GetInstanceIndex(), -1);
        EXPECT_EQ(read->GetDisplayName(), zSTRING(name));
        // The amount survives although no script instance was found, so a failed binding does not
        // spoil the rest of the item's data.
        EXPECT_EQ(read->GetAmount(), 3);
    }
}

// The second argument of FindModule is the NPC whose modules are searched: the trader answers for
// the sword and the mage for food. Swapping the two NPCs changes the result.
TEST_F(ItemTest, ReactModulesMatchByInstanceLaterFirstAndByFlags) {
    oCItemReactManager manager(&game->GetGameParser());
    EXPECT_EQ(manager.GetNumModules(), 5);
    oCNpc* trader = Npc("NPC_TRADER");
    oCNpc* mage = Npc("NPC_MAGE");
    zCScriptParser& parser = game->GetGameParser();
    // Two modules for the trader and the sword: the later one answers.
    oCItemReactModule* module = manager.FindModule(mage, trader, Item("ITMW_SWORD"));
    ASSERT_NE(module, nullptr);
    // The 7 tells the later module from the earlier one, and the 4 passed in must be readable from
    // the module afterwards.
    EXPECT_EQ(module->Run(parser, 4), 7);
    EXPECT_EQ(module->GetItemAmount(), 4);
    // Any food for the mage, by flags.
    EXPECT_NE(manager.FindModule(trader, mage, Item("ITFO_APPLE")), nullptr);
    EXPECT_NE(manager.FindModule(trader, mage, Item("ITFO_MEAT")), nullptr);
    // Flags in common: the key (0x1000) matches the mask 0x1002.
    oCItemReactModule* key = manager.FindModule(trader, mage, Item("ITKE_KEY"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Run(parser, 1), 0);
    // Bit 31 in common never matches; other NPCs find nothing.
    EXPECT_EQ(manager.FindModule(mage, trader, Item("ITMI_GOLDRING")), nullptr);
    EXPECT_EQ(manager.FindModule(trader, mage, Item("ITMI_GOLD")), nullptr);
    EXPECT_EQ(manager.FindModule(mage, trader, Item("ITFO_APPLE")), nullptr);
    // Without a parser there is nothing to search, so the manager simply holds no modules.
    oCItemReactManager empty(nullptr);
    EXPECT_EQ(empty.GetNumModules(), 0);
}

// Seeds for the item fuzz target (run with
// VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus): the first byte says what
// follows (0 packed text, 1 item, 2 inventory section, 3 container contents).
TEST_F(ItemTest, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    const std::filesystem::path folder = std::filesystem::path(dir) / "items";
    std::filesystem::create_directories(folder);
    // `kind` is written as a raw byte, 0 to 3, not as a digit character. Binary mode keeps the
    // bytes after it unchanged on every platform.
    const auto save = [&](const std::string& name, char kind, const std::string& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out.put(kind);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    save("packed_plain", 0, "ITMI_GOLD:120,ITLSTORCH:2");
    // Covers the irregular forms: empty entries, a letter in a count, an unknown item, an NPC
    // instance, a missing name and a missing count.
    save("packed_odd", 0, ",,ITMW_SWORD:1E,ITMI_GOLDRING:1,ITMI_GOLD:5,NO_SUCH_ITEM:3,NPC_TRADER:1,:4,ITMI_GOLD:");
    oCNpc* mage = Npc("NPC_MAGE");
    oCNpcInventory& inv = mage->QueryInventory();
    // These four are marked active before the inventory is written, while the gold added below is
    // not, so the seed holds both states.
    for (const char* kind : {"ITRU_FIREBOLT", "ITMW_SWORD", "ITMI_GOLDRING", "ITAR_LEATHER"})
        inv.Insert(Item(kind))->AddFlags(oCItem::ITEM_ACTIVE);
    inv.Insert(Item("ITMI_GOLD", 40));
    oCItemContainer chest;
    chest.Insert(Item("ITPO_HEALTH", 3));
    chest.Insert(Item("ITMW_AXE"));
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        // The mode's name ends the file name, so the three modes do not overwrite one another's
        // seeds.
        const std::string suffix = std::string("_") + zARC_MODE_NAMES[mode].ToChar();
        const auto write = [&](char kind, const std::string& name, const auto& body) {
            zCBuffer buffer(4096);
            zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1, 0);
            body(*out);
            // The archive is closed before the buffer is read, so that its end is included in the
            // seed.
            out->Close();
            out->Release();
            save(name + suffix, kind,
                 std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes()));
        };
        write(1, "item", [&](zCArchiver& arc) { arc.WriteObject(Item("ITMW_SWORD")); });
        write(2, "inventory", [&](zCArchiver& arc) {
            // The inventory is written inside a chunk named "npc"; a reader of this seed has to
            // open that chunk first.
            arc.WriteChunkStart("npc", 0);
            inv.WriteToArchive(arc);
            arc.WriteChunkEnd();
        });
        write(3, "container", [&](zCArchiver& arc) { chest.WriteToArchive(arc); });
    }
}

}  // namespace
}  // namespace itemtest
