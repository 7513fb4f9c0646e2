// Item screens (layout, selection, keys, transfers), the player's inventory
// keys, plundering and stealing, and the locks of chests and doors.
#include "engine/render/tests/zRendererStub.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "game/items/oMobContainer.h"
#include "game/items/oStealContainer.h"
#include "game/items/tests/oMob_testsupport.h"
#include "game/magic/oSpellBook.h"

#include <algorithm>
#include <cstdlib>

// The settings and the dice the game keeps for the program run, set apart
// for each test.
struct oCMobLockableTestAccess {
    // Back to -1, the setting counts as not read yet, so the next ScrambleSetting() takes the
    // option again. Without this a test would go on with the number an earlier test had read.
    static void ResetScrambleSetting() { oCMobLockable::s_scrambleSetting = -1; }
};
struct oCStealContainerTestAccess {
    // The source is a plain function pointer, so a test's lambda can't capture anything. A null
    // pointer gives the roll back to the C library's generator.
    static void SetRandomSource(int (*source)()) { oCStealContainer::s_randomSource = source; }
};

namespace mobtest {
namespace {

// Physical codes, as HandleInput gets them for its argument. The logical keys are a separate
// matter: Press and Repeat set those in the scripted input, and a screen may look at either.
constexpr int kCodeSMove = 56;
constexpr int kCodeAction = 29;
constexpr int kCodeEnd = 1;
constexpr int kCodeInventory = 15;
constexpr int kCodeWeapon = 57;
constexpr int kCodeLeft = 203;
constexpr int kCodeRight = 205;
// The digit keys choose spell keys by their code: in the tests below code 5 leads to key 1 and
// code 11 to key 7, which is the code less 4 in both cases.
constexpr int kCodeDigit4 = 5;
constexpr int kCodeDigit0 = 11;

// Fixture for all tests of this file. It adds to the mob fixture two models, short ways to make
// items and press keys, and a teardown that clears what the item screens keep in static data.
class ItemScreenTest : public MobTest {
protected:
    // The base fixture comes first, since the key bindings and the models need what it sets up.
    // The chest has one spot at z -100, where tests place its user; the door has one spot on
    // either side, so that the nearer one decides the side.
    void SetUp() override {
        MobTest::SetUp();
        input.BindKeys(0);
        MakeMobModel("CHEST_TEST", {{"ZS_POS0", zVECTOR3(0, 0, -100)}}, 1);
        MakeMobModel("DOOR_TEST", {{"ZS_POS0_FRONT", zVECTOR3(0, 0, -100)}, {"ZS_POS1_BACK", zVECTOR3(0, 0, 100)}}, 1);
        // The setting is static and outlives a test, so it is cleared before each test as well as
        // whenever a test changes the option.
        oCMobLockableTestAccess::ResetScrambleSetting();
    }
    // Order matters here: first the screens close, then the plunder session is emptied and its
    // container deleted, and the base fixture takes the world down last, while nothing refers to
    // its NPCs and items any more.
    void TearDown() override {
        // Works on a copy of the open list, because Close() takes the screen out of the list that
        // would otherwise be walked.
        for (oCItemContainer* open : std::vector<oCItemContainer*>(oCItemContainer::GetOpenList())) open->Close();
        oTPlunderSession& session = oCStealContainer::Session();
        // The session holds the pointer to the container, so the container is handed over for
        // deletion before the session is overwritten. The other way round the pointer would be
        // lost.
        if (session.plunderContainer) oCStealContainer::DeleteLater(session.plunderContainer);
        session = oTPlunderSession();
        oCStealContainer::DeleteDeferred();
        // Drops a source that a test has set, so that a fixed roll doesn't reach the next test.
        oCStealContainerTestAccess::SetRandomSource(nullptr);
        MobTest::TearDown();
    }
    // The player may open his inventory (a breakable stand).
    oCNpc* Hero(const zVECTOR3& at) {
        oCNpc* npc = Player(at);
        // The flag belongs to body state 0 as such, not to this NPC, so tests can later call
        // EnterBodyState(0) again and the inventory will open once more.
        oCNpc::SetBodyStateFlags(0, oCNpc::BS_FLAG_INTERRUPTABLE);
        npc->EnterBodyState(0);
        return npc;
    }
    // The caller owns the reference that comes with the new item and releases it after handing the
    // item to a container, an inventory or a slot.
    oCItem* Item(const char* instance, int amount = 1) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetAmount(amount);
        return item;
    }
    // Gives the NPC a new item of the instance.
    oCItem* Give(oCNpc* npc, const char* instance, int amount = 1) {
        // The result is looked up anew after the own reference is gone, so callers get the entry
        // the inventory really holds for the instance, whose amount may be larger than the one
        // just given.
        oCItem* item = Item(instance, amount);
        npc->StoreInInventory(item);
        item->Release();
        return npc->FindInventoryItemByName(instance, 1);
    }
    // A fresh press of the logical key (its binding reports it once).
    int Press(oCItemContainer& screen, int logical, int code) {
        input.pressed.insert(logical);
        input.held.insert(logical);
        const int used = screen.HandleInput(code);
        input.pressed.erase(logical);
        input.held.erase(logical);
        return used;
    }
    // The key held down (no fresh press): the repeat of a take key.
    int Repeat(oCItemContainer& screen, int logical, int code) {
        // Only the held set is filled here, which is how a screen tells a repeat from a fresh
        // press: transfers go on with it, while using an item doesn't start.
        input.held.insert(logical);
        const int used = screen.HandleInput(code);
        input.held.erase(logical);
        return used;
    }
    // The interaction starts by message, and the message is worked off in the frame that follows.
    // Tests therefore check QueryInteractMob() or IsOccupiedBy() only after this call.
    void Enter(oCMobInter* mob, oCNpc* npc) {
        mob->GetEventManager()->ReceiveMessage(new oCMobMsg(oCMobMsg::EV_STARTINTERACTION, npc), npc);
        Frame();
    }
    static void ClearMobQueue(zCVob* vob) {
        // The manager may be null, in which case nothing is queued and there is nothing to clear.
        if (zCEventManager* manager = vob->GetEventManager(1)) manager->ReleaseAllMessages();
    }
    // Collects the positions of the matching messages, so size() gives their number. Only the
    // subtype number is compared, not the message class: a message of another class with the same
    // number would be found as well.
    static std::vector<int> Queued(zCVob* vob, int subtype) {
        std::vector<int> found;
        zCEventManager* manager = vob->GetEventManager(1);
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (zCEventMessage* msg = manager->MessageAt(i); msg->GetSubType() == subtype) found.push_back(i);
        return found;
    }
    // A steal session over the victim's items, as a caller that steals
    // would start it, with an item of the instance selected.
    static oTPlunderSession& StartSteal(oCStealContainer& steal, oCNpc* victim, int instance) {
        steal.SetOwner(victim);
        oTPlunderSession& session = oCStealContainer::Session();
        session.target = victim;
        session.mode = oTPlunderSession::MODE_STEAL;
        session.stealContainer = &steal;
        steal.OpenScreenAt(0, 0, oCItemContainer::MODE_STEAL);
        // There is no break, so with several entries of the instance the last one is selected;
        // without a match the selection stays as it was.
        for (int i = 0; i < steal.GetNumItems(); ++i)
            if (steal.GetItem(i)->GetInstanceIndex() == instance) steal.SetSelection(i);
        return session;
    }
    template <class M>
    static M* LastOf(zCVob* vob) {
        // Each match overwrites the one before, which leaves the message queued last. The answer
        // is null when the object has no manager or no message of the class, and tests use that to
        // show that nothing was queued.
        zCEventManager* manager = vob->GetEventManager(1);
        M* found = nullptr;
        for (int i = 0; manager && i < manager->CountMessages(); ++i)
            if (auto* msg = zDYNAMIC_CAST<M>(manager->MessageAt(i))) found = msg;
        return found;
    }
};

// ---- layout and selection ---------------------------------------------------------------------

TEST_F(ItemScreenTest, GridFollowsScreenSizeAndSettings) {
    // The options are kept as strings because that is how they are written to the settings.
    // Numbers of 0 or below set no limit, a positive one caps what would fit: rows "2" cuts 6 rows
    // to 2, while columns "-3" leaves all 10.
    struct Case {
        int width, height;
        const char* columns;
        const char* rows;
        bool split;
        int expectColumns, expectRows;
    };
    // Virtual units are those of 800 x 600 here: a 70-pixel cell is 716 x 955
    // and holds 10 columns and 6 rows; 400 x 300 halves the cells; larger
    // screens keep them.
    const Case cases[] = {
        {800, 600, "5", "0", false, 5, 6},    {800, 600, "0", "0", false, 10, 6}, {800, 600, "-3", "2", false, 10, 2},
        {800, 600, "0", "0", true, 5, 6},     {800, 600, "1", "1", false, 1, 1},  {400, 300, "0", "-1", false, 21, 14},
        {1600, 1200, "0", "0", false, 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " cols " + c.columns + " rows " + c.rows);
        zoptions->SetString("GAME", "invMaxColumns", c.columns);
        zoptions->SetString("GAME", "invMaxRows", c.rows);
        // The limits are cached once read, so the cache has to go after the options change and
        // before the grid is computed.
        oCItemContainer::ResetCaches();
        oCItemContainer::ComputeCellSize(c.width, c.height);
        oCItemContainer screen;
        // A container screen splits by itself, which halves the 10 columns of an 800 x 600 screen
        // to 5. The inventory screen stands alone here and keeps the full width.
        screen.SetMode(c.split ? oCItemContainer::MODE_CONTAINER : oCItemContainer::MODE_INVENTORY);
        screen.ComputeGrid(0);
        EXPECT_EQ(screen.GetColumns(), c.expectColumns);
        EXPECT_EQ(screen.GetRows(), c.expectRows);
        EXPECT_EQ(screen.GetVisibleCells(), c.expectColumns * c.expectRows);
        int gridWidth = 0, gridHeight = 0;
        screen.GetGridPixelSize(gridWidth, gridHeight);
        // The pixel size is counted in full 70-pixel cells at any of these screen sizes: 5 columns
        // give 350, and the 21 columns of the 400 x 300 case give 1470, although its cells are
        // halved on the screen.
        EXPECT_EQ(gridWidth, c.expectColumns * 70);
        EXPECT_EQ(gridHeight, c.expectRows * 70);
    }
    // The last case left both options at "0", and both read as 1024, more than any of these grids
    // can hold, so the screen size alone sets the limit.
    EXPECT_EQ(oCItemContainer::MaxColumnsSetting(), 1024);
    EXPECT_EQ(oCItemContainer::MaxRowsSetting(), 1024);
}

// Chest, trade and sell screens split by themselves; any other screen splits
// when the open, active screen on its left is one of those. A split screen
// holds half the columns.
TEST_F(ItemScreenTest, SplitScreenByModeAndLeftNeighbour) {
    constexpr int kNone = -1;
    // The value kNone for leftMode means that no screen is open on the left.
    struct Case {
        int mode, leftMode;
        const char* setting;
        bool split;
    };
    const Case cases[] = {
        {oCItemContainer::MODE_CONTAINER, kNone, "1", true},
        {oCItemContainer::MODE_BUY, kNone, "1", true},
        {oCItemContainer::MODE_SELL, kNone, "1", true},
        {oCItemContainer::MODE_CONTAINER, kNone, "0", false},
        {oCItemContainer::MODE_INVENTORY, kNone, "1", false},
        {oCItemContainer::MODE_PLUNDER, kNone, "1", false},
        {oCItemContainer::MODE_INVENTORY, oCItemContainer::MODE_CONTAINER, "1", true},
        {oCItemContainer::MODE_INVENTORY, oCItemContainer::MODE_SELL, "1", true},
        {oCItemContainer::MODE_INVENTORY, oCItemContainer::MODE_CONTAINER, "0", false},
        {oCItemContainer::MODE_INVENTORY, oCItemContainer::MODE_PLUNDER, "1", false},
        {oCItemContainer::MODE_INVENTORY, oCItemContainer::MODE_STEAL, "1", false},
    };
    // Without a column limit only the split can change the number of columns, so 5 or 10 shows
    // directly whether the screen was split.
    zoptions->SetString("GAME", "invMaxColumns", "0");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " left " << c.leftMode << " setting " << c.setting);
        zoptions->SetString("GAME", "invSplitScreen", c.setting);
        oCItemContainer::ResetCaches();
        oCItemContainer left, screen;
        // OpenScreenAt makes the left screen active, while OpenScreen below opens the tested one
        // passively. The left one thus stays active and counts as a neighbour.
        if (c.leftMode != kNone) left.OpenScreenAt(0, 0, c.leftMode);
        screen.OpenScreen(4096, 0, c.mode);
        EXPECT_EQ(screen.IsSplitScreen(), c.split);
        screen.ComputeGrid(0);
        EXPECT_EQ(screen.GetColumns(), c.split ? 5 : 10);  // 800 x 600
        // Both screens leave the open list before the next case, where a leftover screen could
        // count as a neighbour.
        screen.Close();
        left.Close();
    }
    // A passive screen on the left is no neighbour.
    oCItemContainer chest, inventory;
    chest.OpenScreen(0, 0, oCItemContainer::MODE_CONTAINER);
    inventory.OpenScreen(4096, 0, oCItemContainer::MODE_INVENTORY);
    // The chest was opened with OpenScreen and never activated, so it isn't found as a neighbour,
    // and an inventory screen doesn't split without one.
    EXPECT_EQ(inventory.GetLeftNeighbour(), nullptr);
    EXPECT_FALSE(inventory.IsSplitScreen());
}

// One screen takes the keys at a time and holds the player still; a passive
// screen keeps the lock when it lets the keys go, closing lets it go.
TEST_F(ItemScreenTest, OneActiveScreenTakesTheKeysAndHoldsThePlayer) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCItemContainer chest, inventory;
    // OpenScreen only shows the screen: it takes neither the keys nor the player's freedom to
    // move. OpenScreenAt further down does both.
    inventory.OpenScreen(4096, 0, oCItemContainer::MODE_INVENTORY);
    EXPECT_FALSE(inventory.IsActive());
    EXPECT_FALSE(player->IsMoveLocked());
    chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    EXPECT_TRUE(chest.IsActive());
    EXPECT_TRUE(chest.HasInputFocus());
    EXPECT_TRUE(player->IsMoveLocked());
    inventory.Activate();  // the chest lets go, the passive inventory holds on
    EXPECT_FALSE(chest.IsActive());
    EXPECT_FALSE(chest.HasInputFocus());
    EXPECT_TRUE(inventory.HasInputFocus());
    EXPECT_TRUE(player->IsMoveLocked());
    inventory.Deactivate();
    EXPECT_TRUE(player->IsMoveLocked());
    chest.Activate();
    EXPECT_FALSE(inventory.IsActive());
    // Closing lifts the player's lock even though the inventory is still open, because that screen
    // is passive by now. The closed chest also falls back to the inventory mode and leaves the
    // open list.
    chest.Close();
    EXPECT_FALSE(chest.IsActive());
    EXPECT_FALSE(chest.IsOpen());
    EXPECT_FALSE(player->IsMoveLocked());
    EXPECT_EQ(chest.GetMode(), oCItemContainer::MODE_INVENTORY);
    EXPECT_EQ(oCItemContainer::GetOpenList(), std::vector<oCItemContainer*>{&inventory});
}

// The six items fill two rows of three, so index 2 is the end of the first row and index 5 the
// last item. The steps below rely on this layout.
TEST_F(ItemScreenTest, RowEndsActivateTheNeighbourInSplitScreen) {
    oCItemContainer chest, inventory;
    for (const char* name : {"ITMW_SWORD", "ITMW_AXE", "ITFO_APPLE", "ITPO_HEALTH", "ITWR_LETTER", "ITMI_GOLD"}) {
        oCItem* item = Item(name);
        chest.Insert(item);
        item->Release();
    }
    oCItem* apple = Item("ITFO_APPLE");
    inventory.Insert(apple);
    apple->Release();
    zoptions->SetString("GAME", "invMaxColumns", "3");
    oCItemContainer::ResetCaches();
    // Checks that the option is absent first; otherwise the check after opening would prove
    // nothing about who wrote it.
    ASSERT_FALSE(zoptions->EntryExists("GAME", "invShowArrows"));
    chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    EXPECT_TRUE(zoptions->EntryExists("GAME", "invShowArrows"));  // written with its default
    inventory.OpenScreen(4096, 0, oCItemContainer::MODE_INVENTORY);
    // The first call opens the inventory passively, the second makes it the active screen.
    // Activating the chest afterwards takes the keys back, and both screens are then known to each
    // other as neighbours.
    inventory.OpenScreenAt(4096, 0, oCItemContainer::MODE_INVENTORY);
    chest.Activate();
    ASSERT_TRUE(chest.IsSplitScreen());
    EXPECT_EQ(chest.GetRightNeighbour(), &inventory);
    EXPECT_EQ(inventory.GetLeftNeighbour(), &chest);
    chest.NextItem();
    chest.NextItem();
    EXPECT_EQ(chest.GetSelection(), 2);
    // The selection stays at 2 and only the activity moves, so the chest is found as it was left
    // when the player comes back.
    chest.NextItem();  // last column: the neighbour takes over
    EXPECT_EQ(chest.GetSelection(), 2);
    EXPECT_TRUE(inventory.IsActive());
    EXPECT_FALSE(chest.IsActive());
    inventory.PrevItem();  // first column of the inventory: back to the chest
    EXPECT_TRUE(chest.IsActive());
    // One row down is one column count further: 2 + 3 = 5. From there another row would be 8,
    // beyond the last index, and PrevRow leads back to 5 - 3 = 2.
    chest.NextRow();
    EXPECT_EQ(chest.GetSelection(), 5);
    chest.NextRow();  // the last item stays
    EXPECT_EQ(chest.GetSelection(), 5);
    chest.PrevRow();
    EXPECT_EQ(chest.GetSelection(), 2);
    // Without split screen the selection just moves on.
    zoptions->SetString("GAME", "invSplitScreen", "0");
    oCItemContainer::ResetCaches();
    // The same step that switched screens before now goes from index 2 to 3, the first cell of the
    // next row.
    chest.NextItem();
    EXPECT_EQ(chest.GetSelection(), 3);
    EXPECT_TRUE(chest.IsActive());
    // Equipped items are passed over when the screen skips them.
    chest.GetItem(4)->AddFlags(oCItem::ITEM_ACTIVE);
    chest.SetSkipEquipped(true);
    chest.NextItem();
    EXPECT_EQ(chest.GetSelection(), 5);
}

// A list that shrinks below the first visible row scrolls back by whole
// rows until the selection shows: rows keep starting at multiples of the
// column count.
TEST_F(ItemScreenTest, AShrunkListScrollsBackByWholeRows) {
    zoptions->SetString("GAME", "invMaxColumns", "5");
    oCItemContainer::ResetCaches();
    // The field left is the number of items that remain. With 8 the selection falls to 7 and one
    // row back, 10 - 5 = 5, shows it; with 3 it falls to 2 and two rows back are needed. With 11
    // the selection 10 is still in the first visible row, so nothing scrolls.
    struct Case {
        int left;
        int firstVisible;
    };
    // 5 x 6 cells at 800 x 600; scrolled to the eighth row (first visible 10).
    const Case cases[] = {{8, 5}, {3, 0}, {11, 10}, {40, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        oCItemContainer screen;
        // Swords don't pile up into one entry, so 40 of them give 40 cells, ten more than the grid
        // shows at once.
        for (int i = 0; i < 40; ++i) {
            oCItem* sword = Item("ITMW_SWORD");
            screen.Insert(sword);
            sword->Release();
        }
        screen.OpenScreenAt(0, 0, oCItemContainer::MODE_INVENTORY);
        screen.Draw();
        ASSERT_EQ(screen.GetColumns(), 5);
        ASSERT_EQ(screen.GetVisibleCells(), 30);
        // Seven rows down select index 7 * 5 = 35. The 30 visible cells must include it, so the
        // view has scrolled by two rows and begins at 10.
        for (int i = 0; i < 7; ++i) screen.NextRow();
        ASSERT_EQ(screen.GetSelection(), 35);
        ASSERT_EQ(screen.GetFirstVisible(), 10);
        while (screen.GetNumItems() > c.left) screen.Remove(screen.GetItem(0));
        // Drawn again before the checks, so that the selection and the first visible row are those
        // of the shortened list.
        screen.Draw();
        EXPECT_EQ(screen.GetSelection(), std::min(35, c.left - 1));
        EXPECT_EQ(screen.GetFirstVisible(), c.firstVisible);
        screen.Close();
    }
}

// The step size depends on the number of key events since the fresh press, so the test notes what
// each event moved. The first entry is the press itself, the others are repeats.
TEST_F(ItemScreenTest, TakeStepGrowsAndSMoveTakesTheStack) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    const int gold = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    oCItemContainer chest;
    oCItem* stack = Item("ITMI_GOLD", 250);
    chest.Insert(stack);
    stack->Release();
    chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    // One piece per key event until 10, then 10 until 100, then 100.
    std::vector<int> taken;
    int before = 0;
    EXPECT_EQ(Press(chest, oCItemContainer::KEY_ACTION, kCodeAction), 1);
    for (int i = 0; i < 30; ++i) {
        // The amount is read before the next repeat is sent, so taken[i] belongs to event i and
        // the last repeat of the loop isn't recorded.
        const int now = player->QueryInventory().GetAmount(gold);
        taken.push_back(now - before);
        before = now;
        Repeat(chest, oCItemContainer::KEY_ACTION, kCodeAction);
    }
    // The press and nine repeats bring 10 single pieces, then the step changes: event 10 already
    // takes 10, and so does event 11, which is the one checked.
    EXPECT_EQ(std::count(taken.begin() + 1, taken.begin() + 10, 1), 9);
    EXPECT_EQ(taken[11], 10);
    // What the player has and what is left in the chest must add up to the 250 of the start: no
    // step may lose or double pieces.
    EXPECT_EQ(player->QueryInventory().GetAmount(gold) + chest.GetSelectedCount(), 250);
    // keySMove: everything that is left at once.
    Press(chest, oCItemContainer::KEY_SMOVE, kCodeSMove);
    EXPECT_EQ(player->QueryInventory().GetAmount(gold), 250);
    EXPECT_TRUE(chest.IsEmpty());
    // The 16-bit count saturates.
    chest.SetTransferCount(32000);
    // The sum would be 42000, which doesn't fit a signed 16-bit count and would turn negative if
    // it were stored as it is.
    chest.AddToTransferCount(10000);
    EXPECT_EQ(chest.GetTransferCount(), 32767);
}

TEST_F(ItemScreenTest, ClosingTheScreenClosesTheObjectThePlayerUses) {
    oCNpc* player = Hero(zVECTOR3(0, 0, -100));
    auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    Enter(chest, player);
    ASSERT_EQ(player->QueryInteractMob(), chest);
    // With the chest in state 1 the closing has a state to leave; the message expected below asks
    // for the change from 1 to 0.
    chest->SetState(1);
    // This screen isn't the chest's own. The way from the closing screen to the chest leads over
    // the object the player is using, so any container screen he closes has this effect.
    oCItemContainer screen;
    screen.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    // keyEnd, the right mouse button, and keyInventory without a neighbour.
    const std::pair<int, int> keys[] = {
        {oCItemContainer::KEY_END, kCodeEnd}, {0, 525}, {oCItemContainer::KEY_INVENTORY, kCodeInventory}};
    for (const auto& [logical, key] : keys) {
        SCOPED_TRACE(key);
        // The key before has closed the screen, so it is opened anew. The queue is emptied as
        // well, so that a message found later comes from this key.
        screen.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
        ClearMobQueue(chest);
        // The mouse button has no logical key here: it is reported through the toggled set under
        // its own code, and the logical value 0 of this case stands for none.
        if (key == 525) input.toggled.insert(525);
        EXPECT_EQ(Press(screen, logical, key), 1);
        EXPECT_FALSE(screen.IsOpen());
        auto* msg = LastOf<oCMobMsg>(chest);
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetSubType(), oCMobMsg::EV_STARTSTATECHANGE);
        EXPECT_EQ(msg->from, 1);
        EXPECT_EQ(msg->to, 0);
    }
    // With a neighbour and split screen off, keyInventory hands the keys over
    // and is not used.
    zoptions->SetString("GAME", "invSplitScreen", "0");
    oCItemContainer::ResetCaches();
    oCItemContainer inventory;
    screen.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    inventory.OpenScreen(4096, 0, oCItemContainer::MODE_INVENTORY);
    inventory.OpenScreenAt(4096, 0, oCItemContainer::MODE_INVENTORY);
    // The inventory was the last to become active, so the container screen has to take the keys
    // back before keyInventory is sent to it.
    screen.Activate();
    ClearMobQueue(chest);
    // The answer is 0 although the keys change hands, and no message goes to the chest: passing
    // the activity on must not close what the player is using.
    EXPECT_EQ(Press(screen, oCItemContainer::KEY_INVENTORY, kCodeInventory), 0);
    EXPECT_TRUE(screen.IsOpen());
    EXPECT_TRUE(inventory.IsActive());
    EXPECT_EQ(LastOf<oCMobMsg>(chest), nullptr);
}

TEST_F(ItemScreenTest, SellScreenShowsTheScaledValue) {
    oCItemContainer sell;
    sell.SetMode(oCItemContainer::MODE_SELL);
    oCItemContainer inventory;
    // With the multiplier 0.3 the values work out as 10 to 3 and 25 to 7.5, rounded to 8. A value
    // of 1 would round down to 0 and is lifted to 1, while a value of 0 stays 0. An inventory
    // screen shows the plain value.
    struct Case {
        const char* instance;
        int value, expectSell, expectPlain;
    };
    // ITWR_LETTER has value 0, ITKE_LOCKPICK 10, ITPO_HEALTH 25 (multiplier 0.3).
    const Case cases[] = {
        {"ITWR_LETTER", 0, 0, 0}, {"ITKE_LOCKPICK", 10, 3, 10}, {"ITPO_HEALTH", 25, 8, 25}, {"ITMI_GOLD", 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        oCItem* item = Item(c.instance);
        EXPECT_EQ(sell.InfoValue(item), c.expectSell);
        EXPECT_EQ(inventory.InfoValue(item), c.expectPlain);
        item->Release();
    }
}

// The info box's sixth line shows the item's value, scaled in a sell screen
// (multiplier 0.3 here: rounded, at least 1 for a value above 0), right-
// aligned on the line of its text; without its count entry no number. The
// item's picture in the box is a square as high as the box.
class InfoProbe : public oCItemContainer {
public:
    // The views belong to the container and exist for it alone; the probe only lets the test look
    // at them and doesn't own them.
    zCView* Info() const { return infoView; }
    zCView* InfoItem() const { return infoItemView; }
};

TEST_F(ItemScreenTest, SellScreenShowsTheScaledValueOnTheSixthInfoLine) {
    zCRendererStub renderer;
    // The global renderer is replaced by the stub for this test and put back at the end, after the
    // screen view made with the stub has been released.
    zCRenderer* keptRenderer = zrenderer;
    zrenderer = &renderer;
    zCView::InitScreenView(640, 480, 32, nullptr);
    ASSERT_EQ(zfontman, nullptr);  // the font chosen here stays
    // The font is owned here and declared outside the loop, so it outlives the info boxes that
    // borrow it.
    std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    // The field countEntry only decides whether the line has a number at all. The last case shows
    // this: its count is 7, but the box shows the value, 25.
    struct Case {
        int mode, value, countEntry;
        const char* shown;  // null: no number
    };
    const Case cases[] = {
        {oCItemContainer::MODE_SELL, 5, 1, "2"},      {oCItemContainer::MODE_SELL, 1, 1, "1"},
        {oCItemContainer::MODE_SELL, 0, 1, "0"},      {oCItemContainer::MODE_SELL, 5, 0, nullptr},
        {oCItemContainer::MODE_INVENTORY, 5, 1, "5"}, {oCItemContainer::MODE_INVENTORY, 25, 7, "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value << " count " << c.countEntry);
        InfoProbe screen;
        oCItem* item = Item("ITPO_HEALTH");
        zCScriptBlock* block = item->GetScriptBlock();
        // Index 5 is the sixth line, since the lines of the script's arrays count from 0. The
        // entries are changed on this one item, so the instance in the script stays as it is.
        block->SetInt(oCItem::OFS_VALUE, c.value);
        block->SetInt(oCItem::OFS_COUNT, c.countEntry, 5);
        block->SetString(oCItem::OFS_TEXT, "Price", 5);
        screen.Insert(item);
        item->Release();
        screen.OpenScreenAt(0, 0, c.mode);
        screen.Info()->SelectFont(font.get());
        screen.Draw();
        const zCViewText* label = nullptr;
        std::vector<const zCViewText*> numbers;
        // Sorts the texts by place: the label is known by its words, and whatever else begins
        // right of the middle of the box (4096 of 8192) is taken for a number.
        for (const zCViewText* line : screen.Info()->GetTextLines()) {
            if (line->text == "Price") label = line;
            else if (line->posX > 4096) numbers.push_back(line);
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->posX, 250);
        // The first line's count (50) and the sixth line's number.
        const zCViewText* shown = nullptr;
        for (const zCViewText* line : numbers)
            if (line->posY == label->posY) shown = line;
        // The first line's count is shown in all cases, so one number remains when the sixth line
        // has none.
        EXPECT_EQ(numbers.size(), c.shown ? 2u : 1u);
        if (!c.shown) {
            EXPECT_EQ(shown, nullptr);
        } else {
            ASSERT_NE(shown, nullptr);
            EXPECT_STREQ(shown->text.ToChar(), c.shown);
            // The right edge of the number is at 7942, which is 8192 - 250: the same margin as the
            // label keeps on the left. Checking the end instead of the start makes the test
            // independent of the number's width.
            EXPECT_EQ(shown->posX + screen.Info()->GetTextWidth(shown->text), 7942);
        }
        int bx = 0, by = 0, bw = 0, bh = 0, px = 0, py = 0, pw = 0, ph = 0;
        screen.Info()->GetPixelRect(bx, by, bw, bh);
        screen.InfoItem()->GetPixelRect(px, py, pw, ph);
        EXPECT_EQ(ph, bh);
        // The tolerance of one pixel covers the rounding from virtual units to pixels, here and
        // for the picture's centre, which lies at 6666 of the box's 8192 units.
        EXPECT_NEAR(pw, ph, 1);
        EXPECT_NEAR(px + pw / 2, bx + bw * 6666 / 8192, 1);
        // The borrowed font is taken out of the box before the screen closes, so nothing refers to
        // it when the test lets it go.
        screen.Info()->SelectFont(nullptr);
        screen.Close();
    }
    zCView::ReleaseScreenView();
    zrenderer = keptRenderer;
}

// Counts the restarts of the key repeat.
class RepeatCountingInput : public ScriptedInput {
public:
    // Doesn't pass the call on; the test only needs to know how often the repeat was restarted.
    void RestartKeyRepeat(int) override { ++restarts; }
    int restarts = 0;
};

// The player's inventory screen shows his currency in its title, after the
// script's label, which is read once (or "Gold: " without one); another
// NPC's screen keeps its title. Closing an inventory's screen restarts the
// key repeat.
TEST_F(ItemScreenTest, ThePlayersTitleShowsHisCurrencyAndClosingRestartsTheKeyRepeat) {
    zCRendererStub renderer;
    zCRenderer* keptRenderer = zrenderer;
    zrenderer = &renderer;
    zCView::InitScreenView(640, 480, 32, nullptr);
    zCScriptSymbol* label = game->GetGameParser().FindSymbol("NAME_CURRENCY");
    ASSERT_NE(label, nullptr);
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpc* other = Npc("NPC_TRADER", zVECTOR3(0, 0, 300));
    // The other NPC has gold of his own, so the unchanged title below can't be explained by an
    // empty purse.
    Give(other, "ITMI_GOLD", 5);
    oCNpcInventory& inventory = player->QueryInventory();
    // The cases build on one another, since the purse is never emptied: 0 + 3 = 3, then 3 + 34 =
    // 37 and 40 with three more, then 40 and 43. Their order can't be changed without new numbers.
    struct Case {
        const char* label;
        int given;
        const char* title;
        const char* titleWithThreeMore;
    };
    const Case cases[] = {{"Coins: ", 0, "Coins: 0", "Coins: 3"},
                          {"Coins: ", 34, "Coins: 37", "Coins: 40"},
                          {"", 0, "Gold: 40", "Gold: 43"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        label->SetStringValue(c.label);
        // The label is cached after the first reading, so the cache is cleared once the symbol
        // holds this case's text. An empty text leads to the built-in "Gold: ".
        oCItemContainer::ResetCaches();
        if (c.given) Give(player, "ITMI_GOLD", c.given);
        player->OpenInventory(oCItemContainer::MODE_INVENTORY);
        ASSERT_TRUE(inventory.IsOpen());
        inventory.Draw();
        EXPECT_EQ(inventory.GetName(), c.title);
        // The label stays as read; the amount follows the purse.
        label->SetStringValue("Money: ");
        Give(player, "ITMI_GOLD", 3);
        inventory.Draw();
        EXPECT_EQ(inventory.GetName(), c.titleWithThreeMore);
        inventory.Close();
        player->EnterBodyState(0);  // standing again, he may open it anew
    }
    other->QueryInventory().OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    const zSTRING otherTitle = other->QueryInventory().GetName();
    other->QueryInventory().Draw();
    EXPECT_EQ(other->QueryInventory().GetName(), otherTitle);

    // The counting input replaces the global one only for the closing of the other NPC's screen.
    // It is a local object, so the fixture's input must be back in place before the test ends.
    RepeatCountingInput counting;
    zinput = &counting;
    other->QueryInventory().Close();
    EXPECT_EQ(counting.restarts, 1);
    zinput = &input;
    // The script symbol and the cached label both outlast this test, so the usual text is restored
    // and the cache cleared for whoever draws a title next.
    label->SetStringValue("Coins: ");
    oCItemContainer::ResetCaches();
    zCView::ReleaseScreenView();
    zrenderer = keptRenderer;
}

// Records the order in which the open screens are drawn.
class DrawProbe : public oCItemContainer {
public:
    // Keeps only a reference to the list, which several probes share to get one common order. The
    // list must live longer than the probes.
    explicit DrawProbe(std::vector<const oCItemContainer*>& drawn) : drawn(drawn) {}
    void Draw() override {
        // Noted before the real drawing, so a screen is recorded even when it turns out to draw no
        // items.
        drawn.push_back(this);
        oCItemContainer::Draw();
    }

private:
    std::vector<const oCItemContainer*>& drawn;
};

// Every open screen is drawn, newest first; a plunder or steal screen on the
// left hides the inventory beside it (a chest does not).
TEST_F(ItemScreenTest, DrawAllOpenDrawsNewestFirstAndPlunderAndStealHideTheirPartner) {
    struct Case {
        int leftMode;
        bool partnerDrawn;
    };
    const Case cases[] = {{oCItemContainer::MODE_PLUNDER, false},
                          {oCItemContainer::MODE_STEAL, false},
                          {oCItemContainer::MODE_CONTAINER, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftMode);
        std::vector<const oCItemContainer*> drawn;
        DrawProbe left(drawn), inventory(drawn);
        oCItem* item = Item("ITMI_GOLD", 3);
        left.Insert(item);
        inventory.Insert(item);
        item->Release();
        left.OpenScreenAt(0, 0, c.leftMode);
        // Opened after the left screen and passively: it is the newest entry of the open list,
        // while the left one stays active and can hide it.
        inventory.OpenScreen(4096, 0, oCItemContainer::MODE_INVENTORY);
        oCItemContainer::DrawAllOpen();
        EXPECT_EQ(drawn, (std::vector<const oCItemContainer*>{&inventory, &left}));
        // The hidden inventory still gets its Draw call, as the order above shows, but draws no
        // item cell. Each list holds one entry, so 1 and 0 tell a shown screen from a hidden one.
        EXPECT_EQ(left.GetDrawnItemCells(), 1);
        EXPECT_EQ(inventory.GetDrawnItemCells(), c.partnerDrawn ? 1 : 0);
        inventory.Close();
        left.Close();
    }
}

// ---- the player's inventory keys ---------------------------------------------------------------

TEST_F(ItemScreenTest, SpellKeysAssignReassignAndReleaseRunes) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCSpellBook* book = player->EnsureSpellBook();
    oCItem* rune = Give(player, "ITRU_FIREBOLT");
    Give(player, "ITFO_APPLE");
    oCNpcInventory& inventory = player->QueryInventory();
    player->OpenInventory(0);
    ASSERT_TRUE(inventory.IsActive());
    // Selects by object, not by instance, and leaves the selection alone if the item isn't in the
    // list.
    const auto select = [&](oCItem* item) {
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i) == item) inventory.SetSelection(i);
    };
    select(rune);
    // The digit goes straight to HandleInput without a logical key, since these keys are
    // recognised by their code.
    EXPECT_EQ(inventory.HandleInput(kCodeDigit4), 1);
    EXPECT_EQ(book->GetPresetKey(), 1);
    ASSERT_EQ(Queued(player, oCMsgManipulate::EV_EQUIPITEM).size(), 1u);
    ClearQueue(player);
    // Stands in for the queued message: the queue was cleared, and the rune enters the book under
    // the key that was preset just before.
    book->InsertSpellItem(rune);
    ASSERT_EQ(book->GetKeyByItem(rune), 1);
    // The same key again equips it once more: the message takes it out of
    // the book when it runs, nothing else changes here.
    EXPECT_EQ(inventory.HandleInput(kCodeDigit4), 1);
    ASSERT_EQ(Queued(player, oCMsgManipulate::EV_EQUIPITEM).size(), 1u);
    EXPECT_EQ(LastOf<oCMsgManipulate>(player)->targetVob.Get(), rune);
    EXPECT_EQ(book->GetKeyByItem(rune), 1);
    ClearQueue(player);
    // Digit 0 stands for key 7: the rune moves there.
    EXPECT_EQ(inventory.HandleInput(kCodeDigit0), 1);
    // The old key is given up as soon as the new one is pressed, before any message runs, so a
    // rune never sits under two keys. Key 7 is only preset until InsertSpellItem is called.
    EXPECT_EQ(book->GetKeyByItem(rune), oCSpellBook::kNoKey);
    EXPECT_EQ(book->GetPresetKey(), 7);
    ClearQueue(player);
    book->InsertSpellItem(rune);
    // A non-rune under a key frees that key and answers 0.
    select(player->FindInventoryItemByName("ITFO_APPLE", 1));
    // The code 11 again means key 7, where the rune now lies. With the apple selected the key is
    // emptied at once and no equip message is queued; the answer 0 leaves the key free for others.
    EXPECT_EQ(inventory.HandleInput(kCodeDigit0), 0);
    EXPECT_EQ(book->GetItemByKey(7), nullptr);
    EXPECT_TRUE(Queued(player, oCMsgManipulate::EV_EQUIPITEM).empty());
}

// Opening the player's own screen unpacks the packed entries and stows what
// his hands hold: a burning torch in the right hand comes back as a fresh
// torch, one in the left hand stays where it is.
TEST_F(ItemScreenTest, OpeningUnpacksTheInventoryAndStowsTheHandItems) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpcInventory& inventory = player->QueryInventory();
    // Packed entries are pairs of instance and amount, separated by commas. They aren't items yet,
    // which is why the test looks for real ones only after opening.
    inventory.SetPacked("ITMI_GOLD:5,ITFO_APPLE:2");
    // The NPC may already have these slots, and only missing ones are created.
    for (const char* slot : {"ZS_RIGHTHAND", "ZS_LEFTHAND"})
        if (!player->QuerySlot(slot)) player->CreateInvSlot(slot);
    oCItem* right = Item("ITLSTORCHBURNING");
    oCItem* left = Item("ITLSTORCHBURNING");
    player->PutInSlot("ZS_RIGHTHAND", right, false);
    player->PutInSlot("ZS_LEFTHAND", left, false);
    ASSERT_EQ(player->QuerySlotItem("ZS_RIGHTHAND"), right);
    // The slots keep the torches alive, so the test can give up its own references and still
    // compare the pointer of the left one at the end.
    right->Release();
    left->Release();
    const zCScriptParser& parser = game->GetGameParser();
    // Makes sure no fresh torch is there beforehand; the one found after opening must then come
    // from the right hand.
    ASSERT_EQ(inventory.FindByInstance(parser.FindSymbolIndex("ITLSTORCH")), nullptr);
    player->OpenInventory(0);
    ASSERT_TRUE(inventory.IsOpen());
    EXPECT_TRUE(inventory.GetPacked().IsEmpty());
    ASSERT_NE(inventory.FindByInstance(parser.FindSymbolIndex("ITMI_GOLD")), nullptr);
    EXPECT_EQ(inventory.FindByInstance(parser.FindSymbolIndex("ITMI_GOLD"))->GetAmount(), 5);
    EXPECT_EQ(inventory.FindByInstance(parser.FindSymbolIndex("ITFO_APPLE"))->GetAmount(), 2);
    EXPECT_EQ(player->QuerySlotItem("ZS_RIGHTHAND"), nullptr);
    EXPECT_NE(inventory.FindByInstance(parser.FindSymbolIndex("ITLSTORCH")), nullptr);
    EXPECT_EQ(player->QuerySlotItem("ZS_LEFTHAND"), left);
}

// The inventory opens only while the game runs, the body state may be
// broken off and the NPC is no creature; a drawn weapon is put away first.
// The player's screen stands on the right, any other NPC's on the left.
TEST_F(ItemScreenTest, OpenInventoryOnlyWhenTheOwnerMayAndWhereItBelongs) {
    // Marks a body state or guild the case doesn't set, since 0 would itself be a value to assign.
    constexpr int kKeep = -1;
    struct Case {
        const char* what;
        bool player;
        uint32_t frameMillis;
        int bodyState, trueGuild, fightMode;
        bool opens;
        int x;
    };
    const Case cases[] = {
        {"player", true, 100, kKeep, kKeep, 0, true, 4096},
        {"other", false, 100, kKeep, kKeep, 0, true, 0},
        {"paused", true, 0, kKeep, kKeep, 0, false, 0},
        {"unbreakable", true, 100, oCNpc::kBodyStateUnconscious, kKeep, 0, false, 0},
        {"creature", true, 100, kKeep, 20, 0, false, 0},
        {"fist drawn", true, 100, kKeep, kKeep, 1, true, 4096},
    };
    float z = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // NPCs of earlier cases stay in the world, so each new one stands 300 units further on.
        z += 300;
        oCNpc* npc = c.player ? Hero(zVECTOR3(0, 0, z)) : Npc("NPC_TRADER", zVECTOR3(0, 0, z));
        Give(npc, "ITMW_SWORD");
        npc->EnterBodyState(c.bodyState != kKeep ? c.bodyState : 0);
        if (c.trueGuild != kKeep) npc->AssignTrueGuild(c.trueGuild);
        if (c.fightMode) npc->AssignFightMode(c.fightMode);
        ClearQueue(npc);
        // The frame time is changed just for the call under test: 0 ms stands for a paused game.
        // It goes back to 100 right after, so the rest of the case and the next ones run as usual.
        SetFrame(c.frameMillis);
        npc->OpenInventory(oCItemContainer::MODE_INVENTORY);
        SetFrame(100);
        oCNpcInventory& inventory = npc->QueryInventory();
        EXPECT_EQ(inventory.IsOpen(), c.opens);
        auto* removal = LastOf<oCMsgWeapon>(npc);
        // A drawn weapon doesn't prevent the opening: the message to put it away is queued, and
        // the inventory is open when the call returns. Without a weapon no such message may
        // appear.
        EXPECT_EQ(removal != nullptr, c.fightMode != 0);
        if (removal) EXPECT_EQ(removal->GetSubType(), oCMsgWeapon::EV_REMOVEWEAPON);
        if (!c.opens) continue;
        int x = 0, y = 0;
        inventory.GetPosition(x, y);
        // The virtual width is 8192, so 4096 is the middle: the player's screen takes the right
        // half and leaves the left one for a partner.
        EXPECT_EQ(x, c.x);
        EXPECT_TRUE(inventory.IsActive());
        EXPECT_TRUE(inventory.ShowsEquipped());
        EXPECT_TRUE(inventory.CanTransferStacks());
        EXPECT_EQ(inventory.GetName(), npc->GetName(0));
        inventory.Close();
    }
}

TEST_F(ItemScreenTest, InventoryKeysUseDropAndDraw) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpcInventory& inventory = player->QueryInventory();
    oCItem* potion = Give(player, "ITPO_HEALTH");
    oCItem* sword = Give(player, "ITMW_SWORD");
    oCItem* drink = Give(player, "ITPO_DRINK");
    // The first case depends on this: an item with a use scheme is used, one without is equipped.
    ASSERT_FALSE(drink->GetUseScheme().IsEmpty());
    player->OpenInventory(0);
    struct Case {
        oCItem* item;
        int logical, code, subtype;
        int targetState;  // -1: the message carries none
        bool freshPress;
    };
    // The drink has a use scheme and is used to state 0; the others have
    // none and are equipped. Only a fresh press uses an item.
    const Case cases[] = {
        {drink, oCItemContainer::KEY_ACTION, kCodeAction, oCMsgManipulate::EV_USEITEMTOSTATE, 0, true},
        {potion, oCItemContainer::KEY_ACTION, kCodeAction, oCMsgManipulate::EV_EQUIPITEM, -1, true},
        {sword, oCItemContainer::KEY_ACTION, kCodeAction, oCMsgManipulate::EV_EQUIPITEM, -1, true},
        {sword, oCItemContainer::KEY_SMOVE, kCodeSMove, oCMsgManipulate::EV_DROPVOB, -1, true},
        {drink, oCItemContainer::KEY_ACTION, kCodeAction, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subtype << " fresh " << c.freshPress);
        ClearQueue(player);
        for (int i = 0; i < inventory.GetNumItems(); ++i)
            if (inventory.GetItem(i) == c.item) inventory.SetSelection(i);
        // The answer is 1 for the repeat as well. The screen uses up the key and simply queues
        // nothing, so the held key doesn't reach anyone else.
        EXPECT_EQ(c.freshPress ? Press(inventory, c.logical, c.code) : Repeat(inventory, c.logical, c.code), 1);
        auto* msg = LastOf<oCMsgManipulate>(player);
        if (c.subtype < 0) {
            EXPECT_EQ(msg, nullptr);
            continue;
        }
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetSubType(), c.subtype);
        EXPECT_EQ(msg->targetVob.Get(), c.item);
        if (c.targetState >= 0) {
            EXPECT_EQ(msg->targetState, c.targetState);
        }
        // A pending job refuses further keys.
        EXPECT_EQ(Press(inventory, c.logical, c.code), 0);
    }
    // So does an item in use.
    ClearQueue(player);
    // State 0 is already a state of use; only -1 means that no item is in use, which is why that
    // value is restored afterwards.
    player->AssignInteractItemState(0);
    EXPECT_EQ(Press(inventory, oCItemContainer::KEY_ACTION, kCodeAction), 0);
    EXPECT_EQ(LastOf<oCMsgManipulate>(player), nullptr);
    player->AssignInteractItemState(-1);
    // The focused object is used with the selected item: it becomes the
    // interaction item and the screens close, nothing is queued.
    ClearQueue(player);
    // A plain object that asks for ITPO_DRINK. It only has to be in focus while the right item is
    // selected; without it the same key would queue the use message, as in the first case.
    auto* well = Mob<oCMobInter>("CHEST_TEST.MDS", zVECTOR3(0, 0, 150));
    well->SetUseWithItem("ITPO_DRINK");
    player->AssignFocusVob(well);
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (inventory.GetItem(i) == drink) inventory.SetSelection(i);
    EXPECT_EQ(Press(inventory, oCItemContainer::KEY_ACTION, kCodeAction), 1);
    EXPECT_EQ(player->QueryInteractItem(), drink);
    EXPECT_FALSE(inventory.IsOpen());
    EXPECT_EQ(LastOf<oCMsgManipulate>(player), nullptr);
    // Undoes what using the object has left behind: focus, interaction item and body state.
    // Otherwise the inventory might refuse to open for the weapon key below.
    player->AssignFocusVob(nullptr);
    player->AssignInteractItem(nullptr);
    player->EnterBodyState(0);
    player->OpenInventory(0);
    ASSERT_TRUE(inventory.IsOpen());
    ClearQueue(player);
    // The weapon key closes the screen first and leaves the drawing to a message, so the weapon
    // comes out once the queue is worked off.
    EXPECT_EQ(Press(inventory, oCItemContainer::KEY_WEAPON, kCodeWeapon), 1);
    EXPECT_FALSE(inventory.IsOpen());
    auto* draw = LastOf<oCMsgWeapon>(player);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->GetSubType(), oCMsgWeapon::EV_DRAWWEAPON);
}

TEST_F(ItemScreenTest, GivingToAChestKeepsEquippedItemsAndSwitchesActivity) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpcInventory& inventory = player->QueryInventory();
    Give(player, "ITRW_ARROW", 30);
    oCItem* ring = Give(player, "ITMW_SWORD");
    oCItemContainer chest;
    // Split screen is switched off for the last step, where keyInventory has to hand over to the
    // chest instead of closing both screens.
    zoptions->SetString("GAME", "invSplitScreen", "0");
    oCItemContainer::ResetCaches();
    chest.OpenScreenAt(0, 0, oCItemContainer::MODE_CONTAINER);
    player->OpenInventory(0);
    ASSERT_TRUE(inventory.IsActive());
    const int arrow = game->GetGameParser().FindSymbolIndex("ITRW_ARROW");
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (inventory.GetItem(i)->GetInstanceIndex() == arrow) inventory.SetSelection(i);
    Press(inventory, oCItemContainer::KEY_ACTION, kCodeAction);
    // The press and nine repeats move single arrows, the tenth repeat moves 10, which makes 20 of
    // the 30. They all arrive in one entry of the chest.
    for (int i = 0; i < 10; ++i) Repeat(inventory, oCItemContainer::KEY_ACTION, kCodeAction);
    EXPECT_EQ(chest.GetNumItems(), 1);
    EXPECT_EQ(chest.GetItem(0)->GetAmount(), 20);
    ring->AddFlags(oCItem::ITEM_ACTIVE);
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (inventory.GetItem(i) == ring) inventory.SetSelection(i);
    // The key counts as used although the equipped item stays where it is, and the chest still
    // holds only the arrows.
    EXPECT_EQ(Press(inventory, oCItemContainer::KEY_ACTION, kCodeAction), 1);
    EXPECT_EQ(chest.GetNumItems(), 1);
    // keyInventory with the chest open and split screen off: the chest takes over.
    EXPECT_EQ(Press(inventory, oCItemContainer::KEY_INVENTORY, kCodeInventory), 1);
    EXPECT_TRUE(chest.IsActive());
    EXPECT_TRUE(inventory.IsOpen());
}

// keyInventory on the player's screen closes it, unless a partner is open
// and the screen is not split: then the partner takes the keys. Closing
// beside an open chest closes the chest screen and the chest.
TEST_F(ItemScreenTest, KeyInventoryClosesThePlayersScreenOrSwitchesToThePartner) {
    struct Case {
        bool chest;
        const char* split;
        bool closes;
    };
    // Only the last case keeps the screen open, as it needs both a partner and an unsplit display.
    // A partner alone or an unsplit display alone isn't enough.
    const Case cases[] = {{false, "1", true}, {false, "0", true}, {true, "1", true}, {true, "0", false}};
    float x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chest " << c.chest << " split " << c.split);
        zoptions->SetString("GAME", "invSplitScreen", c.split);
        oCItemContainer::ResetCaches();
        x += 1000;
        oCNpc* player = Hero(zVECTOR3(x, 0, -100));
        oCNpcInventory& inventory = player->QueryInventory();
        oCMobContainer* chest = nullptr;
        if (c.chest) {
            chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(x, 0, 0));
            Enter(chest, player);
            ASSERT_EQ(player->QueryInteractMob(), chest);
            chest->SetState(1);
            // The chest opens both screens and takes the keys itself. The inventory is activated
            // afterwards, because the key under test is pressed there.
            chest->Open(player);
            ASSERT_NE(chest->GetScreen(), nullptr);
            ClearMobQueue(chest);
            inventory.Activate();
        } else {
            player->OpenInventory(0);
        }
        ASSERT_TRUE(inventory.IsActive());
        EXPECT_EQ(Press(inventory, oCItemContainer::KEY_INVENTORY, kCodeInventory), 1);
        EXPECT_EQ(inventory.IsOpen(), !c.closes);
        if (!chest) continue;
        // The chest still has its screen object after the key, closed but not deleted, so it can
        // be asked for its state in both outcomes.
        EXPECT_EQ(chest->GetScreen()->IsOpen(), !c.closes);
        EXPECT_EQ(chest->GetScreen()->IsActive(), !c.closes);
        auto* msg = LastOf<oCMobMsg>(chest);
        if (!c.closes) {
            EXPECT_EQ(msg, nullptr);
            continue;
        }
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->GetSubType(), oCMobMsg::EV_STARTSTATECHANGE);
        EXPECT_EQ(msg->from, 1);
        EXPECT_EQ(msg->to, 0);
    }
}

// ---- plunder and steal ----------------------------------------------------------------------------

TEST_F(ItemScreenTest, PlunderTakesStepsAndTheLastItemClosesBoth) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, 100));
    victim->SetHitpoints(0);
    Give(victim, "ITMI_GOLD", 250);
    oCItem* sword = Give(victim, "ITMW_SWORD");
    // The flag marks the sword as equipped. It is left out of the plunder list, so the gold is the
    // only entry and taking it all leaves nothing to show.
    sword->AddFlags(oCItem::ITEM_ACTIVE);
    player->AssignFocusVob(victim);
    player->StartPlunder();
    oTPlunderSession& session = oCStealContainer::Session();
    ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
    oCNpcContainer* plunder = session.plunderContainer;
    ASSERT_NE(plunder, nullptr);
    EXPECT_EQ(plunder->GetNumItems(), 1);  // the equipped sword stays hidden
    EXPECT_TRUE(plunder->IsActive());
    EXPECT_TRUE(player->QueryInventory().IsOpen());
    const int gold = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    Press(*plunder, oCItemContainer::KEY_ACTION, kCodeAction);
    for (int i = 0; i < 10; ++i) Repeat(*plunder, oCItemContainer::KEY_ACTION, kCodeAction);
    // Eleven events: ten single pieces and one step of 10. The victim is down to 250 - 20 = 230 at
    // the same moment.
    EXPECT_EQ(player->QueryInventory().GetAmount(gold), 20);
    EXPECT_EQ(victim->QueryInventory().GetAmount(gold), 230);  // the owner's very stack
    Press(*plunder, oCItemContainer::KEY_SMOVE, kCodeSMove);
    EXPECT_EQ(player->QueryInventory().GetAmount(gold), 250);
    EXPECT_EQ(victim->FindInventoryItem(gold, 1), nullptr);
    EXPECT_EQ(session.mode, oTPlunderSession::MODE_NONE);
    // The session has let the container go while the container was still handling the key, so its
    // deletion is put off until DeleteDeferred(). The local pointer must not be used after that
    // call.
    EXPECT_EQ(session.plunderContainer, nullptr);
    EXPECT_FALSE(player->QueryInventory().IsOpen());
    oCStealContainer::DeleteDeferred();
    // Only equipped items left: nothing to take.
    ClearQueue(player);
    // The victim still has the equipped sword and is still in focus, so this shows that hidden
    // items count as nothing to take.
    player->StartPlunder();
    EXPECT_EQ(session.mode, oTPlunderSession::MODE_NONE);
    EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{"PLAYER_PLUNDER_IS_EMPTY"});
}

// Only a dead or unconscious target with something to take opens the
// plunder screen (at x 0, mode 2, under the target's name, the player's
// inventory beside it); anything else answers with the script call.
TEST_F(ItemScreenTest, PlunderNeedsADownedTargetWithSomethingToTake) {
    enum Target {
        kNone,
        kDead,
        kUnconscious,
        kAlive
    };
    struct Case {
        Target target;
        const char* instance;
        uint32_t flags;
        bool opens;
    };
    // The two refusals with a dead target differ in the flag alone: an item marked as not given
    // and one marked as equipped are both left out, and a list without entries doesn't open.
    const Case cases[] = {
        {kDead, "ITMI_GOLD", 0, true},
        {kUnconscious, "ITFO_APPLE", 0, true},
        {kAlive, "ITFO_APPLE", 0, false},
        {kNone, "ITFO_APPLE", 0, false},
        {kDead, "ITFO_APPLE", oCStealContainer::kItemFlagNotGiven, false},
        {kDead, "ITMW_SWORD", oCItem::ITEM_ACTIVE, false},
    };
    oTPlunderSession& session = oCStealContainer::Session();
    float z = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.instance);
        z += 400;
        oCNpc* player = Hero(zVECTOR3(0, 0, z));
        oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, z + 100));
        // Flags are added to the item the inventory holds; 0 adds none.
        Give(victim, c.instance)->AddFlags(c.flags);
        if (c.target == kDead) victim->SetHitpoints(0);
        if (c.target == kUnconscious) victim->EnterBodyState(oCNpc::kBodyStateUnconscious);
        ASSERT_EQ(victim->IsInUnconsciousState(), c.target == kUnconscious);
        player->AssignFocusVob(c.target == kNone ? nullptr : victim);
        ClearQueue(player);
        player->StartPlunder();
        EXPECT_EQ(session.mode, c.opens ? oTPlunderSession::MODE_PLUNDER : oTPlunderSession::MODE_NONE);
        EXPECT_EQ(player->QueryInventory().IsOpen(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{"PLAYER_PLUNDER_IS_EMPTY"});
            // A refused attempt may leave a container behind or none; what counts is that none is
            // open.
            EXPECT_TRUE(session.plunderContainer == nullptr || !session.plunderContainer->IsOpen());
            continue;
        }
        oCNpcContainer* plunder = session.plunderContainer;
        ASSERT_NE(plunder, nullptr);
        // Starts at -1, so that the expected 0 can only come from GetPosition.
        int x = -1, y = -1;
        plunder->GetPosition(x, y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(plunder->GetMode(), oCItemContainer::MODE_PLUNDER);
        EXPECT_EQ(plunder->GetName(), victim->GetName(0));
        EXPECT_TRUE(plunder->IsActive());
        EXPECT_EQ(plunder->GetNumItems(), 1);
        player->QueryInventory().GetPosition(x, y);
        EXPECT_EQ(x, 4096);
        EXPECT_TRUE(ScriptCalls(player).empty());
        // The session is shared by all cases, so an open one is closed before the next begins.
        player->ClosePlunderContainer();
    }
}

TEST_F(ItemScreenTest, PlunderSessionEndsOnFocusOrWakingAndBroadcastsTheft) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, 100));
    oCNpc* other = Npc("NPC_MAGE", zVECTOR3(0, 0, 300));
    Give(victim, "ITMI_GOLD", 5);
    const int catchThief = game->GetGameParser().FindSymbolIndex("ZS_CATCHTHIEF");
    ASSERT_GE(catchThief, 0);
    // Perception 16 is tied to the state the victim enters when he notices the thief, and
    // perception 17 below ties the witness to his own. Without these the broadcasts would leave no
    // trace to check.
    victim->EnablePerception(16, catchThief);
    // The state may already run or only be set as the next one, depending on how far the NPC has
    // got, so both are accepted.
    const auto reacts = [&] {
        return victim->state.IsRunningState(catchThief) || victim->state.GetNextState().index == catchThief;
    };
    // A witness nearby hears of the theft.
    const int assessTheft = game->GetGameParser().FindSymbolIndex("ZS_ASSESSTHEFT");
    ASSERT_GE(assessTheft, 0);
    other->EnablePerception(17, assessTheft);
    const auto witnessed = [&] {
        return other->state.IsRunningState(assessTheft) || other->state.GetNextState().index == assessTheft;
    };
    oTPlunderSession& session = oCStealContainer::Session();
    ASSERT_FLOAT_EQ(session.checkTimer, 0.0f);  // as the program starts
    struct Case {
        bool wakes;
        bool focusAway;
    };
    // The order counts. The undisturbed session comes first, while the timer is still 0; waking
    // comes last, because the reaction it causes stays with the victim and would spoil the check
    // for the turned focus.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.wakes) + std::to_string(c.focusAway));
        victim->SetHitpoints(0);
        player->AssignFocusVob(victim);
        player->StartPlunder();
        ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
        if (c.focusAway) player->AssignFocusVob(other);
        if (c.wakes) victim->SetHitpoints(40);
        player->CheckPlunderSession();
        if (!c.focusAway && !c.wakes) {
            EXPECT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
            // The timer is at 0, so the first check broadcasts straight away and starts the next
            // 3000 ms, of which this frame of 100 ms is already gone.
            EXPECT_FLOAT_EQ(session.checkTimer, 2900.0f);  // broadcast at once, then every 3 s
            EXPECT_TRUE(witnessed());
            player->ClosePlunderContainer();
            continue;
        }
        EXPECT_EQ(session.mode, oTPlunderSession::MODE_NONE);
        EXPECT_EQ(session.target, nullptr);
        EXPECT_FALSE(player->QueryInventory().IsOpen());
        // Waking up, the victim catches the thief; a turned focus ends the
        // session without a reaction.
        EXPECT_EQ(reacts(), c.wakes);
    }
    // A later session goes on with the timer the earlier ones left.
    other->state.ClearAIStates();
    // Both NPCs are freed from the states the earlier cases set; otherwise the witness would still
    // seem to react.
    victim->state.ClearAIStates();
    victim->SetHitpoints(0);
    player->AssignFocusVob(victim);
    player->StartPlunder();
    ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
    EXPECT_FLOAT_EQ(session.checkTimer, 2900.0f);
    player->CheckPlunderSession();
    // The two sessions that ended by focus and waking didn't touch the timer, so it stands at
    // 2900. One more frame takes it to 2800, and no broadcast is due before it runs out.
    EXPECT_FLOAT_EQ(session.checkTimer, 2800.0f);
    EXPECT_FALSE(witnessed());
}

// Death closes the chest along with the inventory: the chest has no screen object left, unlike
// after the inventory key, where it is merely closed.
TEST_F(ItemScreenTest, AChestThePlayerHasOpenClosesWhenHeDies) {
    oCNpc* player = Hero(zVECTOR3(0, 0, -100));
    auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    Enter(chest, player);
    ASSERT_EQ(player->QueryInteractMob(), chest);
    chest->Open(player);
    ASSERT_NE(chest->GetScreen(), nullptr);
    player->EnterDeath(nullptr);
    EXPECT_EQ(chest->GetScreen(), nullptr);
    EXPECT_FALSE(player->QueryInventory().IsOpen());
}

// The player's plunder ends when he dies or breaks off what he does (a hit,
// a forced state); another NPC doing so leaves it running.
TEST_F(ItemScreenTest, PlunderEndsWhenThePlayerDiesOrBreaksOff) {
    struct Case {
        bool player, dies;
    };
    const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    oTPlunderSession& session = oCStealContainer::Session();
    float z = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "player " << c.player << " dies " << c.dies);
        // All NPCs of earlier cases remain, so the cases lie 600 units apart, with the bystander
        // 300 from the player.
        z += 600;
        oCNpc* player = Hero(zVECTOR3(0, 0, z));
        oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, z + 100));
        oCNpc* bystander = Npc("NPC_MAGE", zVECTOR3(0, 0, z + 300));
        Give(victim, "ITMI_GOLD", 5);
        victim->SetHitpoints(0);
        player->AssignFocusVob(victim);
        player->StartPlunder();
        ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
        // The same event hits either the player or a bystander; the second pair proves that it is
        // the player who matters and not the event.
        oCNpc* who = c.player ? player : bystander;
        if (c.dies) who->EnterDeath(nullptr);
        else who->BreakOffActivities(false, false);
        EXPECT_EQ(session.mode, c.player ? oTPlunderSession::MODE_NONE : oTPlunderSession::MODE_PLUNDER);
        EXPECT_EQ(session.plunderContainer == nullptr, c.player);
        EXPECT_EQ(player->QueryInventory().IsOpen(), !c.player);
        EXPECT_EQ(session.target, c.player ? nullptr : victim);
        // The session has survived these cases and is closed by hand. The deferred containers are
        // then deleted, so the next case starts without any.
        if (!c.player) player->ClosePlunderContainer();
        oCStealContainer::DeleteDeferred();
    }
}

// The victim goes away during the session (a savegame is loaded, the world
// lets it go): the session ends with its screens, and a container that
// showed its items forgets it and takes nothing more.
TEST_F(ItemScreenTest, AVictimDeletedDuringTheSessionEndsIt) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    const auto unowned = [&](const char* instance, const zVECTOR3& at) {
        oCNpc* npc = Npc(instance, at);
        // The fixture releases what stands in its list at the end. This NPC is released by the
        // test itself, so it is taken off the list to avoid a second release.
        owned.erase(std::find(owned.begin(), owned.end(), npc));
        Give(npc, "ITMI_GOLD", 5);
        return npc;
    };
    const auto letGo = [&](oCNpc* npc) {
        world->RemoveVobFromLists(npc);
        world->DetachVob(npc);
        // The world's lists are left before this check. If anything else still held the NPC, the
        // release would not delete him and the test would prove nothing.
        ASSERT_EQ(npc->GetRefCtr(), 1);  // the creator's: it goes now
        npc->Release();
    };
    oCNpc* victim = unowned("NPC_TRADER", zVECTOR3(0, 0, 100));
    victim->SetHitpoints(0);
    player->AssignFocusVob(victim);
    player->StartPlunder();
    oTPlunderSession& session = oCStealContainer::Session();
    ASSERT_EQ(session.mode, oTPlunderSession::MODE_PLUNDER);
    oCNpcContainer* plunder = session.plunderContainer;
    // The focus is cleared first, so that it can't keep the victim alive past the release below.
    player->AssignFocusVob(nullptr);
    letGo(victim);
    EXPECT_EQ(session.target, nullptr);
    EXPECT_EQ(session.mode, oTPlunderSession::MODE_NONE);
    EXPECT_EQ(session.plunderContainer, nullptr);
    // The container may still be asked here: the session has forgotten it, but its deletion waits
    // for the CheckPlunderSession() call further down.
    EXPECT_FALSE(plunder->IsOpen());
    EXPECT_FALSE(player->QueryInventory().IsOpen());
    player->CheckPlunderSession();  // deletes the container
    // A steal container open on its own.
    oCNpc* owner = unowned("NPC_MAGE", zVECTOR3(0, 0, 300));
    // There is no session around this container, so it must learn of its owner's end by itself.
    oCStealContainer steal;
    steal.SetOwner(owner);
    steal.OpenScreenAt(0, 0, oCItemContainer::MODE_STEAL);
    ASSERT_FALSE(steal.IsEmpty());
    letGo(owner);
    EXPECT_EQ(steal.GetOwner(), nullptr);
    // With talent 100 a roll can't fail, so if no gold arrives the reason is the missing owner and
    // not bad luck.
    player->AssignTalentValue(oCStealContainer::kTalentPickpocket, 100);
    // The keys still work on the ownerless screen: the take is used up without effect, and keyEnd
    // closes it as usual.
    EXPECT_EQ(Press(steal, oCItemContainer::KEY_ACTION, kCodeAction), 1);
    EXPECT_EQ(player->QueryInventory().GetAmount(game->GetGameParser().FindSymbolIndex("ITMI_GOLD")), 0);
    EXPECT_EQ(Press(steal, oCItemContainer::KEY_END, kCodeEnd), 1);
    EXPECT_FALSE(steal.IsOpen());
}

// A take succeeds when the roll (0..99) lies below the pickpocket talent:
// with 0 never, with 100 always. A failed roll, or a hand on an equipped
// item, ends the session and the victim catches the thief.
TEST_F(ItemScreenTest, StealRollsAgainstThePickpocketTalent) {
    oCNpc* player = Hero(zVECTOR3(0, 0, 0));
    const int gold = game->GetGameParser().FindSymbolIndex("ITMI_GOLD");
    const int catchThief = game->GetGameParser().FindSymbolIndex("ZS_CATCHTHIEF");
    // Static, because a lambda that serves as a plain function pointer can't capture a local
    // variable.
    static int roll = 0;
    oCStealContainerTestAccess::SetRandomSource([] { return roll; });
    struct Case {
        int talent, roll;
        bool equipped, taken;
    };
    // The comparison is strict: talent 50 takes with roll 49 and fails with 50, and talent 0 fails
    // even with the lowest roll, 0. The last case would pass any roll and fails for the equipped
    // item alone.
    const Case cases[] = {{0, 0, false, false},
                          {100, 99, false, true},
                          {50, 49, false, true},
                          {50, 50, false, false},
                          {100, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "talent " << c.talent << " roll " << c.roll << " equipped " << c.equipped);
        roll = c.roll;
        player->AssignTalentValue(oCStealContainer::kTalentPickpocket, c.talent);
        oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, 100));
        victim->EnablePerception(16, catchThief);
        Give(victim, "ITMI_GOLD", 3);
        Give(victim, "ITFO_APPLE");
        oCStealContainer steal;
        oTPlunderSession& session = StartSteal(steal, victim, gold);
        // The player keeps the gold of earlier cases, so the check counts the difference and
        // expects one piece from a fresh press.
        const int before = player->QueryInventory().GetAmount(gold);
        // The list shows the owner's very objects.
        if (c.equipped) steal.GetSelectedItem()->AddFlags(oCItem::ITEM_ACTIVE);
        EXPECT_EQ(Press(steal, oCItemContainer::KEY_ACTION, kCodeAction), 1);
        EXPECT_EQ(player->QueryInventory().GetAmount(gold), before + (c.taken ? 1 : 0));
        EXPECT_EQ(session.mode, c.taken ? oTPlunderSession::MODE_STEAL : oTPlunderSession::MODE_NONE);
        EXPECT_EQ(steal.IsOpen(), c.taken);
        const bool reacts =
            victim->state.IsRunningState(catchThief) || victim->state.GetNextState().index == catchThief;
        EXPECT_EQ(reacts, !c.taken);
        if (c.equipped) steal.GetSelectedItem()->RemoveFlags(oCItem::ITEM_ACTIVE);
        // The container is a local of this round, so the session has to drop its pointer before
        // the object goes.
        session.stealContainer = nullptr;
        steal.Close();
    }
    // The C library's generator, seeded: 0 fails every time, 100 never.
    oCStealContainerTestAccess::SetRandomSource(nullptr);
    oCNpc* victim = Npc("NPC_TRADER", zVECTOR3(0, 0, 100));
    Give(victim, "ITFO_APPLE");  // the session never runs out of items
    for (int talent : {0, 100}) {
        SCOPED_TRACE(talent);
        // A fixed seed makes the run repeatable, but the result doesn't depend on it: any roll
        // from 0 to 99 fails against 0 and succeeds against 100.
        std::srand(3);
        player->AssignTalentValue(oCStealContainer::kTalentPickpocket, talent);
        const int before = player->QueryInventory().GetAmount(gold);
        for (int i = 0; i < 20; ++i) {
            // One new piece per round keeps something to take. With talent 100 each round gets its
            // one piece, which adds up to 20; with 0 the gold piles up at the victim.
            Give(victim, "ITMI_GOLD");
            oCStealContainer steal;
            oTPlunderSession& session = StartSteal(steal, victim, gold);
            Press(steal, oCItemContainer::KEY_ACTION, kCodeAction);
            EXPECT_EQ(session.mode == oTPlunderSession::MODE_STEAL, talent == 100);
            session.stealContainer = nullptr;
            // A successful take leaves the session in steal mode, so both the pointer and the mode
            // are reset by hand before the next round.
            session.mode = oTPlunderSession::MODE_NONE;
        }
        EXPECT_EQ(player->QueryInventory().GetAmount(gold) - before, talent == 100 ? 20 : 0);
    }
}

// ---- locks ----------------------------------------------------------------------------------------

TEST_F(ItemScreenTest, LockedAccessAnswersWithTheRightMessage) {
    struct Case {
        const char* key;
        const char* combination;
        bool pick, talent, carriesKey;
        const char* expected;  // null: accessible
    };
    // The message follows what would help this player. A lock with key and combination mentions
    // the lockpick only to someone with the talent; without a combination the key alone counts,
    // whatever he carries. With neither key nor combination nothing opens it. The last two rows
    // are the ways in: the fitting key, or a pick with the talent.
    const Case cases[] = {
        {"ITKE_KEY", "LR", true, false, false, "PLAYER_MOB_MISSING_KEY"},
        {"ITKE_KEY", "LR", false, true, false, "PLAYER_MOB_MISSING_KEY_OR_LOCKPICK"},
        {"ITKE_KEY", "", true, true, false, "PLAYER_MOB_MISSING_KEY"},
        {"", "LR", false, true, false, "PLAYER_MOB_MISSING_LOCKPICK"},
        {"", "", true, true, false, "PLAYER_MOB_NEVER_OPEN"},
        {"ITKE_KEY", "", false, false, true, nullptr},
        {"", "LR", true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.combination);
        // Each case has a new player, so picks and keys given in earlier rows don't count.
        oCNpc* player = Hero(zVECTOR3(0, 0, -150));
        auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
        chest->SetLocked(true);
        chest->SetKeyInstance(c.key);
        chest->SetPickLockStr(c.combination);
        if (c.pick) Give(player, "ITKE_LOCKPICK");
        if (c.carriesKey) Give(player, "ITKE_KEY");
        player->AssignTalentSkill(oCMobLockable::kTalentPickLock, c.talent ? 1 : 0);
        const bool access = chest->CanInteractWith(player);
        EXPECT_EQ(access, c.expected == nullptr);
        if (!c.expected) continue;
        EXPECT_STREQ(chest->MissingAccessFunction(player), c.expected);
        if (std::string(c.expected) == "PLAYER_MOB_NEVER_OPEN") {
            // The script lacks it: the character shrugs instead.
            auto* shrug = LastOf<oCMsgConversation>(player);
            ASSERT_NE(shrug, nullptr);
            EXPECT_EQ(shrug->GetSubType(), oCMsgConversation::EV_PLAYANI);
        } else {
            EXPECT_EQ(ScriptCalls(player), std::vector<std::string>{c.expected});
        }
    }
}

TEST_F(ItemScreenTest, KeyOpensStraightAndCombinationIsPickedWithTurnKeys) {
    // The first part opens a chest with its key, in one go and without a turn key. The unlocking
    // also starts the change from state 0 to 1, so the player needn't act twice.
    oCNpc* player = Hero(zVECTOR3(0, 0, -100));
    auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetLocked(true);
    chest->SetKeyInstance("ITKE_KEY");
    Give(player, "ITKE_KEY");
    Enter(chest, player);
    Frame(10);
    ASSERT_TRUE(chest->IsOccupiedBy(player));
    ClearMobQueue(chest);
    chest->Interact(player, true, false, false, false, false);
    EXPECT_FALSE(chest->IsLocked());
    auto* open = LastOf<oCMobMsg>(chest);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->GetSubType(), oCMobMsg::EV_STARTSTATECHANGE);
    EXPECT_EQ(open->from, 0);
    EXPECT_EQ(open->to, 1);

    // The combination LRRL with a wrong move in between.
    struct Move {
        char side;
        int dexterity;
    };
    auto* pickChest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(400, 0, 0));
    pickChest->SetLocked(true);
    pickChest->SetPickLockStr("LRRL");
    oCNpc* thief = Npc("NPC_MAGE", zVECTOR3(400, 0, -100));
    Give(thief, "ITKE_LOCKPICK", 2);
    // One move of the pick. The side goes in twice, as a held logical key and as one of the last
    // two arguments. The dexterity is set before each move because it decides what a wrong one
    // does: at 100 the pick holds, at 0 it breaks.
    const auto move = [&](char side, int dexterity) {
        thief->AssignAttribute(oCMobLockable::kAttributeDexterity, dexterity);
        const int logical = side == 'L' ? 1 : 2;
        input.held.insert(logical);
        pickChest->Interact(thief, false, false, false, side == 'L', side == 'R');
        input.held.erase(logical);
    };
    SetScriptInt("PICKS", 0);
    // The lock-pick function sees the chest as SELF, not the thief.
    const auto selfIs = [&](oCMobLockable* mob) {
        return game->GetGameParser().FindSymbol("SELF")->GetBoundObject() == mob->GetScriptBlock();
    };
    move('L', 100);
    EXPECT_TRUE(selfIs(pickChest));
    move('L', 100);  // wrong, the pick holds: (0, 0)
    EXPECT_TRUE(selfIs(pickChest));
    // A wrong move costs the progress made so far even when the pick holds, so the combination has
    // to begin again with its first L.
    EXPECT_EQ(pickChest->GetPickProgress(), 0u);
    // L and R are right again; the L that follows stands where the combination has its second R.
    move('L', 0);
    move('R', 0);
    move('L', 0);  // wrong, the pick breaks: (0, 1)
    // One of the two picks is gone, and the attempt goes on with the other from the beginning.
    EXPECT_EQ(thief->QueryInventory().GetAmount(game->GetGameParser().FindSymbolIndex("ITKE_LOCKPICK")), 1);
    for (char side : {'L', 'R', 'R', 'L'}) move(side, 0);
    // PICKS reads as one digit per move: 3 for a right one, 1 for the wrong one with the pick
    // whole, 2 for the one that broke it. That gives 3, 1, 3, 3, 2 and then 3, 3, 3. The ninth
    // move completes the combination and adds no digit.
    EXPECT_EQ(ScriptInt("PICKS"), 31332333);
    EXPECT_FALSE(pickChest->IsLocked());
    ASSERT_NE(LastOf<oCMobMsg>(pickChest), nullptr);
    EXPECT_EQ(LastOf<oCMobMsg>(pickChest)->to, 1);

    // Breaking the last pick ends the interaction.
    auto* last = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(-400, 0, 0));
    last->SetLocked(true);
    // The combination is a single R and the move below is L, so it is wrong at once, and dexterity
    // 0 breaks the only pick.
    last->SetPickLockStr("R");
    oCNpc* clumsy = Npc("NPC_TRADER", zVECTOR3(-400, 0, -100));
    Give(clumsy, "ITKE_LOCKPICK");
    Enter(last, clumsy);
    Frame(10);
    ASSERT_TRUE(last->IsOccupiedBy(clumsy));
    clumsy->AssignAttribute(oCMobLockable::kAttributeDexterity, 0);
    input.held.insert(1);
    last->Interact(clumsy, false, false, false, true, false);
    input.held.erase(1);
    // Without a pick left the NPC is no longer at the chest, while the lock pick attempt above
    // went on because a second one was there.
    EXPECT_FALSE(last->IsOccupiedBy(clumsy));
    EXPECT_EQ(clumsy->FindInventoryItemByName("ITKE_LOCKPICK", 1), nullptr);
}

TEST_F(ItemScreenTest, UnlockMessagesAndScrambling) {
    oCNpc* thief = Hero(zVECTOR3(0, 0, -100));
    auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->SetLocked(true);
    chest->SetPickLockStr("LR");
    thief->AssignTalentSkill(oCMobLockable::kTalentPickLock, 1);
    SetScriptInt("PICKS", 0);
    // The flag of Unlock is the side, true for L and false for R. Without pick or key even the
    // right side only leads to the message.
    chest->Unlock(thief, true);  // no pick: G_NOKEY
    EXPECT_EQ(ScriptInt("NOKEYS"), 1);
    Give(thief, "ITKE_LOCKPICK");
    chest->Unlock(thief, true);
    EXPECT_EQ(game->GetGameParser().FindSymbol("SELF")->GetBoundObject(), chest->GetScriptBlock());
    chest->Unlock(thief, false);
    // Completed through EV_UNLOCK: marked picked open, the lock stays.
    EXPECT_EQ(ScriptInt("PICKS"), 34);
    EXPECT_TRUE(chest->IsPickedOpen());
    EXPECT_TRUE(chest->IsLocked());
    Give(thief, "ITKE_KEY");
    chest->SetKeyInstance("ITKE_KEY");
    // With the fitting key the same call opens the lock itself, whatever the side, and Lock() can
    // close it again.
    chest->Unlock(thief, true);
    EXPECT_FALSE(chest->IsLocked());
    chest->Lock(thief);
    EXPECT_TRUE(chest->IsLocked());

    struct Case {
        const char* setting;
        const char* combination;
        bool mayChange;
    };
    // The setting is the greatest length that is still scrambled: "4" reaches the four moves of
    // LLRR but not the five of LLRRL. With "1" and "0" nothing is scrambled.
    const Case cases[] = {{"4", "LLRR", true}, {"4", "LLRRL", false}, {"1", "LLRR", false}, {"0", "LLRR", false}};
    std::srand(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + c.combination);
        zoptions->SetString("GAME", "pickLockScramble", c.setting);
        oCMobLockableTestAccess::ResetScrambleSetting();
        bool changed = false;
        for (int i = 0; i < 20; ++i) {
            // Set anew each round, so that each result is compared with the same start and not
            // with an earlier shuffle.
            chest->SetPickLockStr(c.combination);
            chest->ScrambleCombination(oCMobLockable::ScrambleSetting());
            std::string got = chest->GetPickLockStr().ToChar(), want = c.combination;
            // A single shuffle of two L and two R may well give the old order, so one difference
            // in 20 rounds is enough, while for the other cases not one may appear.
            changed |= got != want;
            // Sorted, both strings must be equal: the order may change, but no move may be added,
            // lost or exchanged.
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(changed, c.mayChange);
    }
}

// The session's savegame flag, set as the savegame loader sets it while it
// reads a world's state.
struct SavegameReading : oCGame {
    // The member isn't open to the test, but a derived class may name it. The pointer it forms has
    // the type of a member of oCGame, so it can be applied to the running game object, which is no
    // SavegameReading.
    static bool oCGame::*Flag() { return &SavegameReading::loadingSavegameState; }
};

// A combination is permuted only when a savegame's world state is read, the
// option is at least 2 and the combination has from 2 to that many moves;
// the moves themselves stay.
TEST_F(ItemScreenTest, ACombinationReadFromASavegameIsScrambledByOptionAndLength) {
    struct Case {
        const char* setting;
        const char* combination;
        bool loadingSavegame;
        bool mayChange;
    };
    // The limits on both sides: 2 moves are shuffled and 1 isn't, 4 are and 5 aren't with the
    // setting "4", and 9 fit the setting "9". The case without a savegame would qualify in all
    // else.
    const Case cases[] = {
        {"4", "LLRR", true, true},   {"4", "LLRRL", true, false},    {"4", "LR", true, true},
        {"4", "L", true, false},     {"1", "LLRR", true, false},     {"0", "LLRR", true, false},
        {"4", "LLRR", false, false}, {"9", "LRLRLRLRL", true, true},
    };
    std::srand(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.combination + (c.loadingSavegame ? " savegame" : " world"));
        zoptions->SetString("GAME", "pickLockScramble", c.setting);
        oCMobLockableTestAccess::ResetScrambleSetting();
        auto* chest = new oCMobContainer();
        // The fixture's list takes over the chest and, further down, each copy that is read, so
        // all are released even if a check ends the test early.
        owned.push_back(chest);
        chest->SetLocked(true);
        chest->SetPickLockStr(c.combination);
        bool changed = false;
        for (int i = 0; i < 20; ++i) {
            oCMobContainer* read = nullptr;
            // The flag is raised only for the round trip and taken back before the first check, so
            // a failing check can't leave the game in this state.
            game->*SavegameReading::Flag() = c.loadingSavegame;
            // Each round writes the same untouched chest and reads a new one, so a shuffle of one
            // copy doesn't carry over into the next.
            RoundTrip(
                zARC_MODE_BIN_SAFE, c.loadingSavegame ? 1 : 0, [&](zCArchiver& arc) { arc.WriteObject(chest); },
                [&](zCArchiver& arc) { read = arc.ReadObjectAs<oCMobContainer>(nullptr); });
            game->*SavegameReading::Flag() = false;
            ASSERT_NE(read, nullptr);
            owned.push_back(read);
            std::string got = read->GetPickLockStr().ToChar(), want = c.combination;
            changed |= got != want;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            EXPECT_TRUE(read->IsLocked());
        }
        EXPECT_EQ(changed, c.mayChange);
    }
}

TEST_F(ItemScreenTest, ChestRemovesSpillsAndOpensItsScreen) {
    oCNpc* player = Hero(zVECTOR3(0, 0, -100));
    auto* chest = Mob<oCMobContainer>("CHEST_TEST.MDS", zVECTOR3(0, 0, 0));
    chest->CreateContents("ITPO_HEALTH:5,ITMW_SWORD:0,ITFO_APPLE:-2,NPC_TRADER:4,NOSUCH");
    const int potion = game->GetGameParser().FindSymbolIndex("ITPO_HEALTH");
    // Five entries are given and three become items: an amount of 0 or below still makes one,
    // while the instance of an NPC and an unknown name make none.
    EXPECT_EQ(chest->GetItems().size(), 3u);
    oCItem* stack = chest->GetItems().back();
    ASSERT_EQ(stack->GetInstanceIndex(), potion);
    // Taking 2 from a stack of 5 splits it: the part is a new item, and the chest keeps the old
    // object with the other 3.
    oCItem* part = chest->Remove(stack, 2);
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part, stack);
    EXPECT_EQ(part->GetAmount(), 2);
    EXPECT_EQ(chest->CountItems(potion), 3);
    // The player opens it: his inventory beside the chest's screen.
    chest->Open(player);
    ASSERT_NE(chest->GetScreen(), nullptr);
    EXPECT_TRUE(chest->GetScreen()->IsActive());
    EXPECT_TRUE(player->QueryInventory().IsOpen());
    // keySMove takes the selected entry as a whole, so the chest goes from three entries to two,
    // in its own list and not just on the screen.
    chest->GetScreen()->SetSelection(0);
    Press(*chest->GetScreen(), oCItemContainer::KEY_SMOVE, kCodeSMove);
    EXPECT_EQ(chest->GetItems().size(), 2u);
    chest->Close(player);
    EXPECT_EQ(chest->GetScreen(), nullptr);
    EXPECT_FALSE(player->QueryInventory().IsOpen());
    // Destroyed: the rest lies in the world.
    oCItem* left = chest->GetItems().front();
    // The extra reference keeps the item alive whatever Destroy() does with the chest's own, so
    // that its world and place can be checked afterwards.
    left->AddReference();
    chest->Destroy();
    EXPECT_TRUE(chest->GetItems().empty());
    EXPECT_EQ(left->GetHomeWorld(), world);
    // The items land at the chest's position and belong to the world again.
    EXPECT_EQ(left->GetWorldPos(), chest->GetWorldPos());
    left->Release();
}

TEST_F(ItemScreenTest, DoorSideComesFromTheSpotName) {
    // FRONT counts only with something before it: XFRONT is the front side, while the bare name
    // FRONT falls to the back like any other.
    const std::pair<const char*, const char*> cases[] = {
        {"ZS_POS0_FRONT", "FRONT"}, {"ZS_POS1_BACK", "BACK"}, {"FRONT", "BACK"}, {"XFRONT", "FRONT"}};
    for (const auto& [node, side] : cases) EXPECT_STREQ(oCMobInter::SpotSide(node), side) << node;
    // At z 150 the NPC is 50 units from the back spot and 250 from the front one. Both lie within
    // the 400 of the search, so the nearer spot decides.
    oCNpc* npc = Npc("NPC_TRADER", zVECTOR3(0, 0, 150));
    auto* door = Mob<oCMobDoor>("DOOR_TEST.MDS", zVECTOR3(0, 0, 0));
    door->SetScemeName("DOOR");
    door->PrepareSpots();
    ASSERT_NE(door->SearchFreePosition(npc, 400.0f), nullptr);
    // The search itself adds the side to the scheme name, so the name depends on the spot that was
    // found last.
    EXPECT_EQ(std::string(door->GetSchemeName().ToChar()), "DOOR_BACK");
}

}  // namespace
}  // namespace mobtest
