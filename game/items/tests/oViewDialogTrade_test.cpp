// The trade screen on two fixture NPCs: prices, buying and selling with the
// currency item, the trader's hidden goods, the keys it passes and swallows,
// and the container dialogs' placement and Return key.
#include "game/items/oViewDialogTrade.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "game/items/oViewDialogItemContainer.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace {

using itemtest::ItemTest;

TEST(TradePrice, SalePriceIsTheSinglePrecisionProductRoundedToEvenAndAtLeastOne) {
    struct Row {
        int value;
        float factor;
        int price;
    } rows[] = {
        {10, 0.3f, 3},
        {1, 0.3f, 1},
        {5, 0.3f, 2},
        // 15 * 0.3f is 4.5 in single precision (4.50000018 in double): a tie.
        {15, 0.3f, 4},
        {25, 0.3f, 8},
        {3, 0.5f, 2},
        {5, 0.5f, 2},
        {1000000, 1.0f, 1000000},
        {7, 0.0f, 1},
    };
    for (const Row& r : rows) EXPECT_EQ(oCViewDialogTrade::SalePrice(r.value, r.factor), r.price) << r.value;
}

class TradeTest : public ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        trader = Npc("NPC_TRADER");
        hero = Npc("NPC_MAGE");
        oplayer = hero;
        trader->SetExchangePartner(hero);
        hero->SetExchangePartner(trader);
    }
    void TearDown() override {
        if (trade) trade->Release();
        trader->SetExchangePartner(nullptr);
        hero->SetExchangePartner(nullptr);
        oplayer = nullptr;
        ItemTest::TearDown();
    }
    void Give(oCNpc* npc, const char* instance, int amount = 1) {
        npc->QueryInventory().Insert(Item(instance, amount));
    }
    int Has(oCNpc* npc, const char* instance) { return npc->QueryInventory().GetAmount(Index(instance)); }
    void Open() {
        trade = new oCViewDialogTrade();
        trade->SetTrader(trader);
        trade->SetPlayer(hero);
        trade->Activate();
    }

    oCNpc* trader = nullptr;
    oCNpc* hero = nullptr;
    oCViewDialogTrade* trade = nullptr;
};

TEST_F(TradeTest, BuyingPaysTheValueAndSellingCreatesTheSaleFactorInCurrency) {
    Give(trader, "ITMI_GOLDRING");  // value 200
    Give(trader, "ITMI_GOLD", 500);
    Give(hero, "ITMI_GOLD", 199);
    Open();
    // The trader's own gold is not for sale while the hero trades with him.
    ASSERT_EQ(trade->GetGoods()->GetNumItems(), 1);
    EXPECT_EQ(trade->GetLeft()->GetSelectedItem()->GetInstanceIndex(), Index("ITMI_GOLDRING"));
    EXPECT_EQ(trade->GetGoods()->GetName(), "Trader");

    // 199 gold do not buy a ring of value 200: it stays with the trader.
    trade->BuySelected(1);
    EXPECT_EQ(Has(trader, "ITMI_GOLDRING"), 1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 199);
    EXPECT_EQ(Has(hero, "ITMI_GOLDRING"), 0);

    Give(hero, "ITMI_GOLD", 1);
    trade->BuySelected(1);
    EXPECT_EQ(Has(hero, "ITMI_GOLDRING"), 1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 0);
    EXPECT_EQ(Has(trader, "ITMI_GOLDRING"), 0);
    EXPECT_EQ(Has(trader, "ITMI_GOLD"), 500);  // paid gold is destroyed, not handed over

    // Selling from the right: 200 * 0.3 = 60 gold are created.
    trade->SetFocus(oCViewDialogTrade::FOCUS_RIGHT);
    trade->SellSelected(1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 60);
    EXPECT_EQ(Has(trader, "ITMI_GOLDRING"), 1);
    EXPECT_EQ(Has(trader, "ITMI_GOLD"), 500);
    // The currency itself is never sold; buying does nothing with the right focus.
    trade->SellSelected(10);
    trade->BuySelected(1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 60);
    EXPECT_EQ(Has(trader, "ITMI_GOLDRING"), 1);
}

TEST_F(TradeTest, FreeItemsComeWithoutPaymentAndEquippedOrFlaggedGoodsStayHidden) {
    Give(trader, "ITKE_KEY");  // value 0
    oCItem* worn = Item("ITAR_LEATHER");
    trader->QueryInventory().Insert(worn);
    worn->AddFlags(oCItem::ITEM_ACTIVE);
    Open();
    ASSERT_EQ(trade->GetGoods()->GetNumItems(), 1);
    trade->BuySelected(1);
    EXPECT_EQ(Has(hero, "ITKE_KEY"), 1);
    EXPECT_EQ(trade->GetGoods()->GetNumItems(), 0);
    EXPECT_EQ(trade->GetLeft()->GetSelectedItem(), nullptr);
}

TEST_F(TradeTest, AStepOfPiecesStopsAtTheStackAndResetsTheCount) {
    Give(trader, "ITKE_LOCKPICK", 3);  // value 10 each
    Give(hero, "ITMI_GOLD", 25);
    Open();
    trade->BuySelected(10);  // at most the stack; gold for two
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 2);
    EXPECT_EQ(Has(trader, "ITKE_LOCKPICK"), 1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 5);
    EXPECT_EQ(trade->GetTransferCount(), 0);
    // Below the stack the count grows with each step.
    trade->BuySelected(0);
    trade->IncTransferCount(3);
    EXPECT_EQ(trade->GetTransferCount(), 3);
}

TEST_F(TradeTest, NavigationKeysPassOtherKeysAreSwallowedAndEndingFinishes) {
    Give(trader, "ITMW_SWORD");
    Open();
    struct Row {
        int key, result;
    } rows[] = {{522, 0}, {523, 0}, {30, 1}, {57, 1}};
    for (const Row& r : rows) EXPECT_EQ(trade->HandleInput(r.key), r.result) << r.key;
    EXPECT_TRUE(hero->IsMoveLocked());
    EXPECT_FALSE(trade->IsFinished());
    ASSERT_NE(hero->exchangeContainer, nullptr);
    EXPECT_EQ(trade->HandleInput(525), 1);  // the right mouse button ends the trade
    EXPECT_TRUE(trade->IsFinished());
    EXPECT_EQ(hero->exchangeContainer, nullptr);
    EXPECT_EQ(trader->exchangeContainer, nullptr);
    EXPECT_EQ(trade->HandleInput(30), 0);  // no longer takes keys
}

TEST_F(TradeTest, ContainerDialogsOpenAtTheirEdgeAndCloseOnReturn) {
    auto* owned = new oCViewDialogInventory();
    oCViewDialogInventory& dialog = *owned;
    dialog.SetInventory(&hero->QueryInventory());
    for (const int alignment : {1, 0, 1}) {
        dialog.SetAlignment(alignment);
        dialog.Activate();
        // The inventory's screen opens at the dialog's edge, not where the
        // screen stood last, and takes the keys.
        int x = -1, y = -1;
        hero->QueryInventory().GetPosition(x, y);
        EXPECT_EQ(x, alignment == 1 ? 4096 : 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(dialog.GetScreenX(), x);
        EXPECT_EQ(hero->QueryInventory().IsRightSide(), alignment == 1);
        EXPECT_EQ(hero->QueryInventory().GetMode(),
                  alignment == 1 ? oCItemContainer::MODE_SELL : oCItemContainer::MODE_BUY);
        EXPECT_TRUE(hero->QueryInventory().IsOpen());
        EXPECT_FALSE(hero->QueryInventory().IsPassive());
        EXPECT_TRUE(hero->QueryInventory().IsActive());
        const std::vector<oCItemContainer*>& open = oCItemContainer::GetOpenList();
        EXPECT_EQ(std::count(open.begin(), open.end(), &hero->QueryInventory()), 1);
        dialog.Deactivate();
    }
    // Return passes on while the dialog takes no input, and closes it after.
    dialog.Activate();
    dialog.SetActive(0);
    EXPECT_EQ(dialog.HandleInput(28), 0);
    EXPECT_FALSE(dialog.IsFinished());
    dialog.SetActive(1);
    EXPECT_EQ(dialog.HandleInput(28), 1);
    EXPECT_TRUE(dialog.IsFinished());
    dialog.Deactivate();
    EXPECT_FALSE(hero->QueryInventory().IsOpen());
    EXPECT_TRUE(oCItemContainer::GetOpenList().empty());
    owned->Release();
}

// Opening the trade puts the trader's goods at the left edge in the buy mode
// and the hero's inventory at the right edge in the sell mode, both among
// the open screens that the session draws, wherever the hero's own screen
// stood before; ending the trade closes both.
TEST_F(TradeTest, OpeningShowsTheGoodsAtTheLeftEdgeAndTheInventoryAtTheRight) {
    Give(trader, "ITKE_LOCKPICK", 3);
    Give(trader, "ITPO_HEALTH", 2);
    Give(hero, "ITMI_GOLD", 20);
    oCNpcInventory& inventory = hero->QueryInventory();
    inventory.OpenScreenAt(0, 0, oCItemContainer::MODE_INVENTORY);
    inventory.Close();
    Open();
    oCStealContainer* goods = trade->GetGoods();
    const std::vector<oCItemContainer*>& open = oCItemContainer::GetOpenList();
    ASSERT_EQ(open.size(), 2u);
    struct Row {
        const oCItemContainer* screen;
        int x, mode;
    } rows[] = {{goods, 0, oCItemContainer::MODE_BUY}, {&inventory, 4096, oCItemContainer::MODE_SELL}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.x);
        EXPECT_EQ(std::count(open.begin(), open.end(), r.screen), 1);
        int x = -1, y = -1;
        r.screen->GetPosition(x, y);
        EXPECT_EQ(x, r.x);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(r.screen->GetMode(), r.mode);
        EXPECT_FALSE(r.screen->IsPassive());
    }
    // The goods have the focus; the two sides are neighbours.
    EXPECT_TRUE(goods->IsActive());
    EXPECT_FALSE(inventory.IsActive());
    EXPECT_EQ(inventory.GetLeftNeighbour(), goods);
    EXPECT_EQ(goods->GetRightNeighbour(), &inventory);
    EXPECT_EQ(goods->GetNumItems(), 2);
    trade->EndTrade();
    EXPECT_TRUE(open.empty());
    EXPECT_FALSE(goods->IsOpen());
    EXPECT_FALSE(inventory.IsOpen());
}

// The trader deleted while the trade runs: the trade ends with him, the
// screen forgets him, and later keys and purchases touch nothing of his.
TEST_F(TradeTest, ATraderDeletedDuringTheTradeEndsItAndIsForgotten) {
    auto* gone = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(Index("NPC_TRADER"));
    Give(gone, "ITKE_LOCKPICK", 3);
    Give(hero, "ITMI_GOLD", 20);
    gone->SetExchangePartner(hero);
    hero->SetExchangePartner(gone);
    trade = new oCViewDialogTrade();
    trade->SetTrader(gone);
    trade->SetPlayer(hero);
    trade->Activate();
    ASSERT_EQ(trade->GetTrader(), gone);
    // He leaves the game world's lists and his last reference goes.
    world->DetachVob(gone);
    ASSERT_EQ(gone->GetRefCtr(), 1);
    gone->Release();
    EXPECT_EQ(trade->GetTrader(), nullptr);
    EXPECT_TRUE(trade->IsFinished());
    EXPECT_FALSE(trade->GetGoods()->IsOpen());
    EXPECT_FALSE(hero->QueryInventory().IsOpen());
    EXPECT_EQ(hero->exchangeContainer, nullptr);
    EXPECT_EQ(trade->HandleInput(30), 0);
    trade->BuySelected(1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 20);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 0);
    // The screen serves the next trade.
    hero->SetExchangePartner(trader);
    Give(trader, "ITKE_LOCKPICK", 1);
    trade->SetTrader(trader);
    trade->Activate();
    EXPECT_FALSE(trade->IsFinished());
    trade->BuySelected(1);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 10);
}

TEST_F(TradeTest, TakingFromTheGoodsKeepsOrMovesTheSelection) {
    Give(trader, "ITKE_LOCKPICK", 3);
    Give(trader, "ITPO_HEALTH", 2);
    Open();
    oCViewDialogStealContainer* left = trade->GetLeft();
    const int first = left->GetSelectedItem()->GetInstanceIndex();
    const int stack = left->GetSelectedCount();
    oCItem* piece = left->RemoveSelectedItem();
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(left->GetSelectedItem()->GetInstanceIndex(), first);
    EXPECT_EQ(left->GetSelectedCount(), stack - 1);
    left->InsertItem(piece);
    EXPECT_EQ(left->GetSelectedCount(), stack);
    for (int i = 0; i < stack; ++i) hero->QueryInventory().Insert(left->RemoveSelectedItem());
    ASSERT_NE(left->GetSelectedItem(), nullptr);
    EXPECT_NE(left->GetSelectedItem()->GetInstanceIndex(), first);
}

// The default key layout; the keys handed to the screen are held (their
// repeats come while they are), and a logical key counts as freshly
// pressed once for each entry in `fresh`.
class TradeKeys : public zCInput {
public:
    float GetLogicalKeyState(int) override { return 1.0f; }
    int IsLogicalKeyPressed(int id) override { return fresh.erase(id) ? 1 : 0; }
    int TakeKeyToggle(int code) override { return toggled.erase(code) ? 1 : 0; }
    void ProcessInputEvents() override {}
    std::multiset<int> fresh;
    std::set<int> toggled;
};

class TradeKeyTest : public TradeTest {
protected:
    enum : int {
        kCtrl = 29,  // keyAction
        kAlt = 56,  // keySMove
        kTab = 15,  // keyInventory
        kLogicalAction = 5,
        kLogicalInventory = 15,
    };
    void SetUp() override {
        TradeTest::SetUp();
        saved = zinput;
        zinput = &keys;
        keys.BindKeys(0);
    }
    void TearDown() override {
        zinput = saved;
        TradeTest::TearDown();
    }
    int PressAfresh(int key, int logical) {
        keys.fresh.insert(logical);
        const int taken = trade->HandleInput(key);
        keys.fresh.clear();
        return taken;
    }
    TradeKeys keys;
    zCInput* saved = nullptr;
};

TEST_F(TradeKeyTest, AHeldTakeKeyMovesPiecesInGrowingStepsAndAFreshPressStartsOver) {
    Give(trader, "ITKE_LOCKPICK", 200);  // value 10 each
    Give(hero, "ITMI_GOLD", 10000);
    Open();
    // The first press moves one piece; holding moves one per repeat until ten
    // have gone, then ten per repeat.
    EXPECT_EQ(PressAfresh(kCtrl, kLogicalAction), 1);
    for (int i = 0; i < 9; ++i) trade->HandleInput(kCtrl);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 10);
    trade->HandleInput(kCtrl);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 20);
    EXPECT_EQ(trade->GetTransferCount(), 20);
    // A fresh press starts again at one piece; the mouse button's toggle too.
    PressAfresh(kCtrl, kLogicalAction);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 21);
    trade->HandleInput(kCtrl);
    keys.toggled.insert(524);
    trade->HandleInput(524);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 23);
    EXPECT_EQ(trade->GetTransferCount(), 1);
    // keySMove takes the whole stack at once, paid piece by piece.
    trade->HandleInput(kAlt);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 200);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 10000 - 200 * 10);
    EXPECT_EQ(trade->GetTransferCount(), 0);
    EXPECT_EQ(trade->GetGoods()->GetNumItems(), 0);

    // Selling from the right side, by the same keys.
    trade->SetFocus(oCViewDialogTrade::FOCUS_RIGHT);
    oCItemContainer* inventory = trade->GetRight()->GetInventory();
    while (inventory->GetSelectedItem()->GetInstanceIndex() != Index("ITKE_LOCKPICK")) inventory->NextItem();
    PressAfresh(kCtrl, kLogicalAction);
    EXPECT_EQ(Has(hero, "ITKE_LOCKPICK"), 199);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 10000 - 2000 + 3);
}

TEST_F(TradeKeyTest, TheInventoryKeySwitchesSidesOrEndsTheTradeAfterTheSplitScreenOption) {
    Give(trader, "ITKE_LOCKPICK", 2);
    Give(hero, "ITPO_HEALTH");
    struct Row {
        const char* split;
        bool ends;
    } rows[] = {{"0", false}, {"1", true}};
    for (const Row& r : rows) {
        zoptions->SetString("GAME", "invSplitScreen", r.split);
        if (trade) trade->Release();
        Open();
        EXPECT_EQ(PressAfresh(kTab, kLogicalInventory), 1) << r.split;
        EXPECT_EQ(trade->IsFinished(), r.ends) << r.split;
        if (r.ends) continue;
        // The other side has the focus and only its container takes keys.
        EXPECT_EQ(trade->GetFocus(), oCViewDialogTrade::FOCUS_RIGHT);
        EXPECT_TRUE(trade->GetRight()->GetInventory()->IsActive());
        EXPECT_FALSE(trade->GetGoods()->IsActive());
        PressAfresh(kTab, kLogicalInventory);
        EXPECT_EQ(trade->GetFocus(), oCViewDialogTrade::FOCUS_LEFT);
        EXPECT_TRUE(trade->GetGoods()->IsActive());
        EXPECT_FALSE(trade->GetRight()->GetInventory()->IsActive());
        // A container that takes the keys by itself brings the focus along.
        trade->GetRight()->GetInventory()->Activate();
        trade->HandleInput(200);
        EXPECT_EQ(trade->GetFocus(), oCViewDialogTrade::FOCUS_RIGHT);
        EXPECT_TRUE(hero->IsMoveLocked());
    }
}

TEST_F(TradeTest, WithoutTheScriptFunctionTooLittleCurrencyIsToldInTheTextWindow) {
    zCRendererStub renderer;
    zCRenderer* keptRenderer = zrenderer;
    zrenderer = &renderer;
    zCView::InitScreenView(640, 480, 32, nullptr);
    game->CreateView();
    std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    zCView* text = game->GetTextWindow();
    ASSERT_NE(text, nullptr);
    text->SelectFont(font.get());
    text->SetTextArea(0, 0, 8191, 10000000);
    Give(trader, "ITMI_GOLDRING");
    Give(hero, "ITMI_GOLD", 20);
    Open();
    trade->BuySelected(1);
    EXPECT_EQ(Has(trader, "ITMI_GOLDRING"), 1);
    EXPECT_EQ(Has(hero, "ITMI_GOLD"), 20);
    // The narrow window's wrapped words joined again, oldest line first.
    std::string shown;
    const auto& lines = text->GetTextLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::istringstream words((*it)->text.ToChar());
        for (std::string word; words >> word;) shown += (shown.empty() ? "" : " ") + word;
    }
    EXPECT_EQ(shown, "Nicht genug Gold um den Gegenstand zu kaufen.");
    text->SelectFont(nullptr);
    zCView::ReleaseScreenView();
    zrenderer = keptRenderer;
}

}  // namespace
