// The trade screen: the trader's goods on the left, the hero's inventory on
// the right. One side has the focus and takes the navigation keys; the take
// keys buy from the left or sell from the right. The hero pays an item's full
// value in the currency item and receives its value times the script's sale
// factor. Traders never run out of money: currency paid is destroyed and
// currency received is created. The dialogue manager owns one, sets the two
// sides when an info opens trade, opens it and watches its finished flag.
#pragma once

#include "engine/ui/zViewDialog.h"

#include <cstdint>
#include <memory>

class oCItem;
class oCItemContainer;
class oCNpc;
class oCStealContainer;
class oCViewDialogInventory;
class oCViewDialogStealContainer;

class oCViewDialogTrade : public zCViewDialog {
    zCLASS_DECLARATION(oCViewDialogTrade)
public:
    oCViewDialogTrade();
    ~oCViewDialogTrade() override;

    enum : int {
        FOCUS_LEFT = 0,
        FOCUS_RIGHT = 1
    };

    void SetTrader(oCNpc* npc);
    void SetPlayer(oCNpc* npc);
    oCNpc* GetTrader() const { return trader; }
    oCNpc* GetPlayer() const { return player; }

    // Shows both sides and gives the left one the focus.
    void Activate() override;
    // Open and close effects of both sides after [GAME] animatedWindows.
    void ApplyWindowAnimation();
    // The screen's key handler to the front; the hero keeps the move lock.
    void ReclaimInput();
    // Closes both sides and marks the screen finished.
    void EndTrade();
    int HandleInput(int key) override;

    void BuySelected(int step);
    void SellSelected(int step);
    // The price the hero receives for one piece of that value.
    static int SalePrice(int value, float factor);

    int GetFocus() const { return focus; }
    void SetFocus(int side);
    virtual int GetTransferCount() const { return transferCount; }
    virtual void SetTransferCount(int count) { transferCount = static_cast<int16_t>(count); }
    virtual int IncTransferCount(int step) {
        transferCount = static_cast<int16_t>(transferCount + step);
        return step;
    }
    oCViewDialogStealContainer* GetLeft() const { return left; }
    oCViewDialogInventory* GetRight() const { return right; }
    oCStealContainer* GetGoods() const { return goods; }

    // An NPC goes away (it is being deleted): every trade screen forgets it,
    // and one it trades on ends.
    static void ForgetNpc(const oCNpc* npc);

private:
    // Gives the NPC a new empty exchange container of this screen's own, or
    // (null) takes this screen's container back from it.
    void ReplaceExchangeContainer(oCNpc* npc, std::unique_ptr<oCItemContainer>& own, bool withNew);
    void NotEnoughCurrency();
    // Makes the goods container of the trader the session's steal container.
    void ReplaceGoods(oCNpc* npc);

    oCViewDialogStealContainer* left = nullptr;  // one reference
    oCViewDialogInventory* right = nullptr;  // one reference
    // Owned: the trader's goods of this trade, also the plunder session's
    // steal container until the next trade replaces it.
    oCStealContainer* goods = nullptr;
    int focus = FOCUS_LEFT;
    oCNpc* trader = nullptr;
    oCNpc* player = nullptr;
    int16_t transferCount = 0;
    // The exchange containers this screen gave the two sides.
    std::unique_ptr<oCItemContainer> traderExchange;
    std::unique_ptr<oCItemContainer> playerExchange;
};
