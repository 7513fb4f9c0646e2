// The lookups, perception ranges, item creation for characters and chest
// contents, called from a compiled script on the fixture's world.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "game/items/oMobContainer.h"
#include "game/npc/oNPC.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bindingstest::QueueTest;

const char* const kLookups =
    "VAR STRING S1; VAR STRING S2; VAR INT N;\n"
    "INSTANCE FOUND(C_NPC);\n"
    "FUNC VOID STRCMP() { R = HLP_STRCMP(S1, S2); };\n"
    "FUNC VOID RANDOM() { R = HLP_RANDOM(N); };\n"
    "FUNC VOID GETNPC_A() { FOUND = HLP_GETNPC(NPC_A); R = HLP_ISVALIDNPC(FOUND); };\n"
    "FUNC VOID GETNPC_NAMED() { FOUND = HLP_GETNPC(B); R = HLP_GETINSTANCEID(FOUND); };\n"
    "FUNC VOID GETNPC_NONE() { FOUND = HLP_GETNPC(ITFO_APPLE); R = HLP_ISVALIDNPC(FOUND); };\n"
    "FUNC VOID ID_ITEM() { R = HLP_GETINSTANCEID(ITEM); };\n"
    "FUNC VOID ID_NULL() { R = HLP_GETINSTANCEID(NOBODY); };\n"
    "FUNC VOID ISITEM() { R = HLP_ISITEM(ITEM, ITFO_APPLE) * 10 + HLP_ISITEM(ITEM, ITMW_SWORD); };\n"
    "FUNC VOID VALIDITEM() { R = HLP_ISVALIDITEM(ITEM) * 10 + HLP_ISVALIDITEM(A); };\n"
    "FUNC VOID CUTSCENE() { R = HLP_CUTSCENEPLAYED(\"INTRO\"); };\n"
    "FUNC VOID RANGES() { PERC_SETRANGE(3, 700); PERC_SETRANGE(-1, 5); PERC_SETRANGE(33, 5); };\n"
    "FUNC VOID GIVE() { CREATEINVITEMS(A, ITFO_APPLE, 5); CREATEINVITEMS(A, ITMW_SWORD, 3);\n"
    "  CREATEINVITEM(A, ITMW_SWORD); };\n"
    "FUNC VOID FILL() { MOB_CREATEITEMS(\"CHEST\", ITFO_APPLE, 5); MOB_CREATEITEMS(\"CHEST\", ITMW_SWORD, 2);\n"
    "  MOB_CREATEITEMS(\"A\", ITMW_SWORD, 2); };\n"
    "FUNC VOID COUNT_APPLES() { R = MOB_HASITEMS(\"CHEST\", ITFO_APPLE); };\n"
    "FUNC VOID COUNT_SWORDS() { R = MOB_HASITEMS(\"CHEST\", ITMW_SWORD); };\n"
    "FUNC VOID COUNT_NOTHING() { R = MOB_HASITEMS(\"A\", ITMW_SWORD) + MOB_HASITEMS(\"NOWHERE\", ITMW_SWORD); };\n"
    "VAR INT WORN_BY;\n"
    "FUNC VOID ROBE_ON() { WORN_BY = SELF.ID; };\n"
    "INSTANCE ITAR_ROBE(C_ITEM) { MAINFLAG = 16; PROTECTION[2] = 7; CHANGE_ATR[0] = 1; CHANGE_VALUE[0] = 4;\n"
    "  ON_EQUIP = ROBE_ON; };\n"
    "FUNC VOID DRESS() { EQUIPITEM(A, ITAR_ROBE); };\n";

class LookupTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        Compile(kLookups);
    }
    void Set(const char* symbol, const char* text) { Parser().FindSymbol(symbol)->SetStringValue(text); }
};

TEST_F(LookupTest, LookupsFindNpcsByBindingAndByWorldName) {
    struct Case {
        const char* a;
        const char* b;
        int equal;
    };
    for (const Case c : {Case{"abc", "ABC", 1}, Case{"abc", "abcd", 0}, Case{"", "", 1}, Case{"abd", "abc", 0}}) {
        Set("S1", c.a);
        Set("S2", c.b);
        EXPECT_EQ(Call("STRCMP"), c.equal) << c.a << " / " << c.b;
    }
    Parser().FindSymbol("N")->SetIntValue(0);
    EXPECT_EQ(Call("RANDOM"), 0);
    // A negative n draws from 0 to -n - 1 as well.
    for (const int n : {3, -3}) {
        Parser().FindSymbol("N")->SetIntValue(n);
        bool seen[3] = {};
        for (int i = 0; i < 60; ++i) {
            const int r = Call("RANDOM");
            ASSERT_TRUE(r >= 0 && r < 3) << n << ": " << r;
            seen[r] = true;
        }
        EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << n;
    }

    // Unbound, and A's world name is not "NPC_A": none.
    Parser().BindInstance("NPC_A", nullptr);
    EXPECT_EQ(Call("GETNPC_A"), 0);
    // Bound: found even outside the world.
    Parser().BindInstance("NPC_A", a->GetScriptBlock());
    world->DetachVob(a);
    EXPECT_EQ(Call("GETNPC_A"), 1);
    // B is unbound here, but the world holds an NPC of that name.
    Parser().BindInstance("B", nullptr);
    EXPECT_EQ(Call("GETNPC_NAMED"), Parser().FindSymbolIndex("NPC_B"));
    EXPECT_EQ(Call("GETNPC_NONE"), 0);

    EXPECT_EQ(Call("ID_ITEM"), Parser().FindSymbolIndex("ITFO_APPLE"));
    EXPECT_EQ(Call("ID_NULL"), -1);
    EXPECT_EQ(Call("ISITEM"), 10);
    EXPECT_EQ(Call("VALIDITEM"), 10);
    EXPECT_EQ(Call("CUTSCENE"), 0);

    Call("RANGES");
    EXPECT_FLOAT_EQ(oCNpc::QueryPerceptionRange(3), 700.0f);
    EXPECT_FLOAT_EQ(oCNpc::QueryPerceptionRange(-1), 0.0f);
    EXPECT_FLOAT_EQ(oCNpc::QueryPerceptionRange(33), 0.0f);
}

// Items for a character: one stack for a stackable instance, one item each
// otherwise; SELF, OTHER and VICTIM stay bound as they were.
TEST_F(LookupTest, CreatedItemsStackAndKeepTheInstanceBindings) {
    Parser().BindInstance("SELF", b->GetScriptBlock());
    Parser().BindInstance("OTHER", hero->GetScriptBlock());
    Parser().BindInstance("VICTIM", nullptr);
    Call("GIVE");
    oCNpcInventory& inv = a->QueryInventory();
    const int apples = Parser().FindSymbolIndex("ITFO_APPLE");
    const int swords = Parser().FindSymbolIndex("ITMW_SWORD");
    EXPECT_EQ(inv.GetAmount(apples), 5);
    EXPECT_EQ(inv.GetAmount(swords), 4);
    int appleEntries = 0;
    for (int i = 0; i < inv.GetEntryCount(); ++i)
        if (inv.GetEntry(i)->GetInstanceIndex() == apples) ++appleEntries;
    EXPECT_EQ(appleEntries, 1);
    EXPECT_EQ(Parser().FindSymbol("SELF")->GetBoundObject(), b->GetScriptBlock());
    EXPECT_EQ(Parser().FindSymbol("OTHER")->GetBoundObject(), hero->GetScriptBlock());
    EXPECT_EQ(Parser().FindSymbol("VICTIM")->GetBoundObject(), nullptr);
}

// A chest by name: a stackable instance once with the whole amount, others
// one by one; counting sums the amounts; anything but a chest holds nothing.
TEST_F(LookupTest, ChestsAreFilledAndCountedByName) {
    auto* chest = new oCMobContainer();
    chest->SetObjectName("CHEST");
    world->InsertVob(chest);
    Call("FILL");
    ASSERT_EQ(chest->GetItems().size(), 3u);
    EXPECT_EQ(chest->GetItems().back()->GetAmount(), 5) << "the apples, first in";
    EXPECT_EQ(Call("COUNT_APPLES"), 5);
    EXPECT_EQ(Call("COUNT_SWORDS"), 2);
    EXPECT_EQ(Call("COUNT_NOTHING"), 0);
    EXPECT_EQ(a->QueryInventory().GetAmount(Parser().FindSymbolIndex("ITMW_SWORD")), 0);
    world->DetachVob(chest);
    chest->Release();
}

// Scripted equipment is worn at once: the item is in the inventory, marked
// equipped, its attribute change and protection count, and its equip
// function ran for the wearer. While a savegame's world state is read, the
// inventories come from the savegame: no item is made for anyone.
TEST_F(LookupTest, EquipItemWearsTheItemAndNothingIsMadeWhileASavegameLoads) {
    // The session's flag, reached as a session class may reach it.
    struct Loading : oCGame {
        static auto Flag() { return &Loading::loadingSavegameState; }
    };
    const int robes = Parser().FindSymbolIndex("ITAR_ROBE");
    const int swords = Parser().FindSymbolIndex("ITMW_SWORD");
    const int maxBefore = a->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX);
    const int protectionBefore = a->QueryProtection(2);

    game->*Loading::Flag() = true;
    Call("DRESS");
    Call("GIVE");
    game->*Loading::Flag() = false;
    EXPECT_EQ(a->QueryInventory().GetAmount(robes), 0);
    EXPECT_EQ(a->QueryInventory().GetAmount(swords), 0);
    EXPECT_EQ(a->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX), maxBefore);

    Parser().BindInstance("SELF", b->GetScriptBlock());
    Call("DRESS");
    oCItem* robe = a->QueryInventory().IsIn(robes, 1);
    ASSERT_NE(robe, nullptr);
    EXPECT_TRUE(robe->TestFlags(oCItem::ITEM_ACTIVE));
    EXPECT_EQ(a->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX), maxBefore + 4);
    EXPECT_EQ(a->QueryProtection(2), protectionBefore + 7);
    int wornBy = -1;
    Parser().FindSymbol("WORN_BY")->GetIntValue(wornBy);
    EXPECT_EQ(wornBy, 1) << "the equip function ran with SELF bound to A";
}

}  // namespace
