// The session's key handler: which weapon messages each key sends to the
// player, in order, and whether the key is consumed, over fight modes,
// ranged weapons, spells, the inventory screen and test mode.
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNpcMessages.h"
#include "game/npc/tests/oNPC_testaccess.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The tests look up PC_HERO, ITRW_BOW, ITRW_ARROW and ITRU_LIGHT by these names, so a rename here
// needs one there too. The classes hold nothing but an ID, which is why item flags and the bow's
// munition are set in code.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE ITRW_BOW(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITRW_ARROW(C_ITEM) { ID = 3; };\n"
    "INSTANCE ITRU_LIGHT(C_ITEM) { ID = 4; };\n";

// Logical keys and scan codes of the table.
enum : int {
    kLogInventory = 15,
    kLogStatus = 20,
    kLogMap = 22,
    kLogLock = 24
};
// For 1 to 5 the code is the digit plus one, so key 3 is 4, while key 0 sits at 11. The table
// below uses these codes, not the digits.
enum : int {
    kKey1 = 2,
    kKey2 = 3,
    kKey3 = 4,
    kKey4 = 5,
    kKey5 = 6,
    kKey0 = 11,
    kCtrl = 29,
    kAlt = 56,
    kF8 = 66
};
// HandleInput gets these codes, and the bindings made in SetUp lead from them to the logical keys.
// Tab's code and kLogInventory are both 15 but are different kinds of number, so the argument
// order of Bind matters.
constexpr int kCodeI = 23, kCodeB = 48, kCodeM = 50, kCodeTab = 15;

// An input whose bindings and held keys come from the test alone, so no real keyboard can change a
// result.
class KeyInput : public zCInput {
public:
    // Adds one binding with a single code at index 0. Both numbers are cut to 16 bits, so larger
    // ones would silently turn into others.
    void Bind(int logical, int code) {
        auto* binding = new zTKeyBinding();
        binding->logicalId = static_cast<uint16_t>(logical);
        binding->codes.InsertAt(static_cast<uint16_t>(code), 0);
        bindings.InsertOrdered(binding);
    }
    // Answers 1 for each key and keeps no state, so asking twice gives the same answer.
    int TakeKeyToggle(int) override { return 1; }
    int IsKeyDown(int code) override { return down.count(code) ? 1 : 0; }
    void ProcessInputEvents() override {}
    std::set<int> down;
};

class KeyPlayer : public ScriptedNpc {
public:
    // Counts the call and leaves the player where it is; the F8 check reads the count.
    void BeamToPosition(const zVECTOR3&) override { ++beams; }
    int beams = 0;
};

class KeyGame : public oCGame {
public:
    // Reports each key as consumed and notes it with a trailing space, so 66 leaves "66 ". Since
    // the session's own handling also returns 1, only this string tells which of the two took a
    // key.
    int HandleDeveloperKey(int key) override {
        developerKeys += std::to_string(key) + " ";
        return 1;
    }
    std::string developerKeys;
};

class GameInputTest : public ::testing::Test {
protected:
    // The order matters: the factory must be installed before it can make the world, the script
    // compiled and linked before PC_HERO can be found, and the world assigned before the player is
    // inserted.
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new KeyGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("KEYS.D", kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        world = game->AsGameWorld();
        player = new KeyPlayer();
        player->BindScriptInstance(game->GetGameParser().FindSymbolIndex("PC_HERO"));
        world->InsertVob(player);
        oplayer = player;
        player->Ctrl();
        previousInput = zinput;
        zinput = &input;
        input.Bind(kLogInventory, kCodeTab);
        input.Bind(kLogStatus, kCodeB);
        input.Bind(kLogMap, kCodeM);
        input.Bind(kLogLock, kCodeI);
        previousScheme = useTarvos1Controls;
        // The lock is set through a static function, so its value could otherwise carry over from
        // an earlier test.
        oCGame::SetTargetLocked(false);
    }
    // Puts the global input back first, because zinput points at a member that ends with the
    // fixture. The player and the world's lists go before the game, and the factory after it.
    void TearDown() override {
        useTarvos1Controls = previousScheme;
        zinput = previousInput;
        oplayer = nullptr;
        player->Release();
        world->DeleteGameLists();
        delete game;
        ogame = nullptr;
        zReleaseObjectFactory();
        // Undoes the 100 ms frame time that the function key test sets.
        ztimer.SetFrameTime(0.0f);
    }
    // Makes an item from its script instance, flags it and puts it into the player's inventory.
    // The local reference is released, so the caller gets a borrowed pointer that is good only
    // while something else holds the item.
    oCItem* Carry(const char* instance, uint32_t flags) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->AddFlags(flags);
        player->StoreInInventory(item);
        item->Release();
        return item;
    }
    // The weapon messages the player got since the last call ("R0 D1"),
    // which are then dropped.
    std::string TakeSent() {
        std::string out;
        zCEventManager* events = player->GetEventManager(1);
        for (int i = 0; events && i < events->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<oCMsgWeapon>(events->MessageAt(i))) {
                if (!out.empty()) out += " ";
                // "D" stands for each subtype other than removal; the number is the message's
                // target mode. Putting away and then drawing mode 5 reads "R0 D5".
                out +=
                    (msg->GetSubType() == oCMsgWeapon::EV_REMOVEWEAPON ? "R" : "D") + std::to_string(msg->targetMode);
            }
        // This empties the whole queue, so messages of other kinds are dropped as well without
        // appearing in the text.
        if (events) events->ReleaseAllMessages();
        return out;
    }

    KeyGame* game = nullptr;
    oCWorld* world = nullptr;
    KeyPlayer* player = nullptr;
    KeyInput input;
    zCInput* previousInput = nullptr;
    int previousScheme = 1;
};

// One player and one game serve all cases, so each round first strips what the last one left, then
// sets up its own state, presses one key and compares the messages.
TEST_F(GameInputTest, NumberKeysSendTheWeaponMessagesAndAreAlwaysConsumed) {
    enum Ranged {
        NONE,
        BOW_EMPTY,
        BOW_ARROWS
    };
    struct Case {
        const char* what;
        int key;
        int fightMode;
        Ranged ranged;
        bool spells;
        int selectedKey;  // the selected spell's key, 0 none
        bool inventoryOpen;
        bool testMode;
        const char* sent;
    };
    // The pattern: with nothing out a key sends only a draw, with its own weapon out only "R0",
    // and with something else out "R0" before the draw. Key 2 in mode 3 thus gives "R0 D5", in
    // mode 5 just "R0". A missing weapon, arrow or spell sends nothing, yet the key is still
    // consumed.
    const Case cases[] = {
        {"1 with nothing out", kKey1, 0, NONE, false, 0, false, false, "D1"},
        {"1 with fists out", kKey1, 1, NONE, false, 0, false, false, "R0 D1"},
        {"1 with a sword out", kKey1, 3, NONE, false, 0, false, false, "R0"},
        {"1 with the bow out", kKey1, 5, NONE, false, 0, false, false, "R0 D1"},
        {"1 in test mode", kKey1, 0, NONE, false, 0, false, true, "D1"},
        {"2 without ranged weapon", kKey2, 0, NONE, false, 0, false, false, ""},
        {"2 with a bow but no arrows", kKey2, 0, BOW_EMPTY, false, 0, false, false, ""},
        {"2 with bow and arrows", kKey2, 0, BOW_ARROWS, false, 0, false, false, "D5"},
        {"2 with the bow out", kKey2, 5, BOW_ARROWS, false, 0, false, false, "R0"},
        {"2 with a sword out", kKey2, 3, BOW_ARROWS, false, 0, false, false, "R0 D5"},
        {"3 without spells", kKey3, 0, NONE, false, 0, false, false, ""},
        {"3 with nothing out", kKey3, 0, NONE, true, 0, false, false, "D7"},
        {"3 with a sword out", kKey3, 3, NONE, true, 0, false, false, "R0 D7"},
        {"3 with magic out", kKey3, 7, NONE, true, 0, false, false, "R0"},
        {"5 on the selected spell", kKey5, 7, NONE, true, 2, false, false, "R0"},
        {"5 with another spell selected", kKey5, 7, NONE, true, 1, false, false, ""},
        {"5 with nothing out", kKey5, 0, NONE, true, 0, false, false, "D7"},
        {"5 with a sword out", kKey5, 3, NONE, true, 0, false, false, "R0 D7"},
        {"5 with the inventory open", kKey5, 0, NONE, true, 0, true, false, ""},
        {"0 without a spell on its key", kKey0, 0, NONE, true, 0, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Held items are unequipped before the inventory is cleared, so that a bow from one case
        // cannot decide the next.
        for (int i = 0; i < player->QueryNumSlots(); ++i)
            if (auto* held = zDYNAMIC_CAST<oCItem>(player->QuerySlotAt(i)->vob)) player->UnequipItem(held);
        player->QueryInventory().ClearInventory();
        player->DeleteSpellBook();
        // Nothing empties the queue between here and the key press, so a weapon message queued by
        // the set-up would be counted as sent by the key.
        player->AssignFightMode(c.fightMode);
        if (c.ranged != NONE) {
            oCItem* bow = Carry("ITRW_BOW", oCItem::ITEM_RANGED | oCItem::ITEM_BOW);
            // Ties the bow to the arrow's script symbol. BOW_EMPTY and BOW_ARROWS differ only in
            // whether such an arrow is then carried.
            bow->SetMunitionInstance(game->GetGameParser().FindSymbolIndex("ITRW_ARROW"));
            player->EquipItem(bow);
            if (c.ranged == BOW_ARROWS) Carry("ITRW_ARROW", oCItem::ITEM_MUNITION);
        }
        oCSpellBook* book = nullptr;
        if (c.spells) {
            book = player->EnsureSpellBook();
            // Puts a spell on the book's keys 1 and 2. The book counts its own keys: number key 5
            // is its key 2, and number key 0 finds no spell here.
            for (int key = 1; key <= 2; ++key) {
                book->SetPresetKey(key);
                book->InsertSpellItem(Carry("ITRU_LIGHT", 0));
            }
            // The position is lowered by one for the selection, and a selectedKey of 0 becomes -1,
            // nothing selected.
            book->SetSelection(c.selectedKey ? book->GetPositionOfKey(c.selectedKey) - 1 : -1);
        }
        if (c.inventoryOpen) player->QueryInventory().Open(0);
        else player->QueryInventory().Close();
        game->SetTestMode(c.testMode);
        game->developerKeys.clear();
        EXPECT_EQ(game->HandleInput(c.key), 1);
        EXPECT_EQ(TakeSent(), c.sent);
        // Holds for the test mode case too: number keys are taken before the developer keys get a
        // look.
        EXPECT_EQ(game->developerKeys, "");
        EXPECT_EQ(player->QueryInventory().IsOpen(), c.inventoryOpen && c.key == kKey5);
        if (c.key == kKey5 && c.selectedKey == 1)
            EXPECT_EQ(book->GetKeyByItem(book->GetSelectedItem()), 2);  // the spell on key 5 is chosen
    }
}

// The steps build on each other: body state, test mode and held keys stay as set until a later
// line changes them, so moving a step can change what follows.
TEST_F(GameInputTest, ScreenLockAndFunctionKeys) {
    // The lock key flips the lock under the alternative scheme only, and is
    // consumed under both.
    for (int scheme : {0, 1}) {
        useTarvos1Controls = scheme;
        oCGame::SetTargetLocked(false);
        EXPECT_EQ(game->HandleInput(kCodeI), 1);
        EXPECT_EQ(oCGame::IsTargetLocked(), scheme == 0);
    }
    // The status key closes the inventory and opens the status screen; the
    // inventory key opens the inventory (from a stand that may be broken off).
    const uint32_t standFlags = oCNpcTestAccess::BodyStateFlags(0);
    // The flags are set through a static function and so outlast this player; the old value is
    // kept and put back right after the key press.
    oCNpc::SetBodyStateFlags(0, oCNpc::BS_FLAG_INTERRUPTABLE);
    player->EnterBodyState(0);
    ztimer.SetFrameTime(100.0f);  // not paused
    EXPECT_EQ(game->HandleInput(kCodeTab), 1);
    oCNpc::SetBodyStateFlags(0, standFlags);
    EXPECT_TRUE(player->QueryInventory().IsOpen());
    EXPECT_EQ(game->HandleInput(kCodeB), 1);
    EXPECT_FALSE(player->QueryInventory().IsOpen());
    EXPECT_EQ(player->QueryOpenScreen(), oCNpc::SCREEN_STATUS);
    // The map while standing; while swimming the key goes on: in test mode
    // to the developer keys, else unconsumed.
    EXPECT_EQ(game->HandleInput(kCodeM), 1);
    EXPECT_EQ(player->QueryOpenScreen(), oCNpc::SCREEN_MAP);
    // The player stays in this state to the end of the test, so the F8 checks run while swimming.
    player->EnterBodyState(oCNpc::BS_SWIM);
    EXPECT_EQ(game->HandleInput(kCodeM), 0);
    game->SetTestMode(true);
    EXPECT_EQ(game->HandleInput(kCodeM), 1);
    // The exact text also shows that the two earlier presses of the map key never got here; one
    // more would give "50 50 ".
    EXPECT_EQ(game->developerKeys, std::to_string(kCodeM) + " ");
    // F8: the developers' in test mode; outside it Left Alt + Left Ctrl + F8
    // re-places the player, F8 alone is not consumed.
    game->developerKeys.clear();
    EXPECT_EQ(game->HandleInput(kF8), 1);
    EXPECT_EQ(game->developerKeys, std::to_string(kF8) + " ");
    game->SetTestMode(false);
    EXPECT_EQ(game->HandleInput(kF8), 0);
    input.down = {kAlt, kCtrl};
    EXPECT_EQ(game->HandleInput(kF8), 1);
    // A count of exactly 1 also proves that neither earlier F8 press moved the player.
    EXPECT_EQ(player->beams, 1);
    EXPECT_EQ(game->HandleInput(kAlt), 0);
    // Without a player nothing is consumed.
    oplayer = nullptr;
    // Only the global pointer was cleared; the fixture's own pointer still lets TearDown release
    // the player.
    EXPECT_EQ(game->HandleInput(kKey1), 0);
}

}  // namespace
