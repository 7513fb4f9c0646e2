/*
 * Runs a trade between two NPCs over two child dialogs, moving goods piece by piece from one to
 * the other against currency items. SetTrader and SetPlayer give the sides their contents and come
 * before Activate. From then on HandleInput turns keys into a purchase, a sale, a change of focus
 * or the end, and passes selection keys on to the focused container. EndTrade closes the views and
 * takes the exchange containers back, while the NPC pointers and the goods stay set until they are
 * replaced or the screen is destroyed; ForgetNpc clears the pointers earlier when an NPC goes
 * away.
 */
#include "game/items/oViewDialogTrade.h"

#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oStealContainer.h"
#include "game/items/oViewDialogInventory.h"
#include "game/items/oViewDialogItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>
#include <vector>

zCLASS_DEFINITION(oCViewDialogTrade, zCViewDialog, 0, 0)

namespace {
// Logical keys and raw codes.
constexpr int kKeyLeft = 1, kKeyRight = 2, kKeyUp = 3, kKeyDown = 4, kKeyAction = 5, kKeySMove = 11, kKeyEnd = 14,
              kKeyInventory = 15, kKeyStrafeLeft = 18, kKeyStrafeRight = 19;
constexpr int kWheelUp = 522, kWheelDown = 523, kMouseLeft = 524, kMouseRight = 525;

bool Bound(int logical, int key) { return zinput && zinput->FindBinding(logical, key); }
bool FreshPress(int logical, int key) { return zinput && zinput->IsBindingPressed(logical, key); }

// The amount a held take key moves at once: 1 below 10 moved, 10 below 100,
// ... 10000 from 10000 on.
int StepForCount(int count) { return oCItemContainer::StepForAmount(0, count) & 0xFFFF; }

constexpr const char* kNotEnoughText = "Nicht genug Gold um den Gegenstand zu kaufen.";

// Every trade screen, for the NPCs that go away while they trade.
std::vector<oCViewDialogTrade*>& LiveTrades() {
    // Allocated once and not freed, so a screen destroyed during program shutdown can still take
    // itself off the list.
    static auto* live = new std::vector<oCViewDialogTrade*>();
    return *live;
}
}  // namespace

oCViewDialogTrade::oCViewDialogTrade() {
    LiveTrades().push_back(this);
    active = 0;
    left = new oCViewDialogStealContainer();
    right = new oCViewDialogInventory();
    left->Setup(this, 0, VIEW_FX_NONE, VIEW_FX_NONE, 0.0f, 0.0f, "DEFAULT.TGA");
    right->Setup(this, 0, VIEW_FX_NONE, VIEW_FX_NONE, 0.0f, 0.0f, "DEFAULT.TGA");
    left->SetVirtualOrigin(0, 0);
    left->SetVirtualExtent(1024, 8192);
    left->SetAlignment(0);
    // The right column starts at 7168 and is 1024 wide, so it ends at 8192, which is also the
    // height of both columns.
    right->SetVirtualOrigin(7168, 0);
    right->SetVirtualExtent(1024, 8192);
    right->SetAlignment(1);
    // Read once at construction; SellSelected later takes the factor from the left side, not from
    // the script again.
    left->SetValueMultiplier(oCItemContainer::GetTradeValueMultiplier());
    ApplyWindowAnimation();
}

oCViewDialogTrade::~oCViewDialogTrade() {
    std::vector<oCViewDialogTrade*>& live = LiveTrades();
    // Off the list first, so ForgetNpc cannot reach a screen that is half taken down.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // The goods go while the left side that shows them still exists.
    ReplaceGoods(nullptr);
    // Setup made both sides children (the tree holds a reference each).
    for (zCViewDialog* side : {static_cast<zCViewDialog*>(left), static_cast<zCViewDialog*>(right)}) {
        // RemoveChild drops the tree's reference and Release the one from new. A side that already
        // left the tree has only the latter to give back.
        if (side->GetOwner() == this) RemoveChild(side);
        side->Release();
    }
    // This reads both NPCs, so they must still exist; ForgetNpc has nulled the pointers of those
    // that went earlier.
    ReplaceExchangeContainer(trader, traderExchange, false);
    ReplaceExchangeContainer(player, playerExchange, false);
    trader = nullptr;
    player = nullptr;
}

void oCViewDialogTrade::ForgetNpc(const oCNpc* npc) {
    if (!npc) return;
    // The loop runs over a copy, so a change to the live list while a trade ends cannot invalidate
    // the iteration.
    for (oCViewDialogTrade* trade : std::vector<oCViewDialogTrade*>(LiveTrades())) {
        if (trade->trader != npc && trade->player != npc) continue;
        // The trade cannot go on without either side: it ends while the NPC
        // is still whole, then the screen lets go of it.
        if (trade->active) trade->EndTrade();
        // Two separate checks, since one NPC may stand on both sides. After EndTrade the
        // containers are already gone and the calls below find nothing to delete; they matter for
        // a screen that was set up but not active.
        if (trade->trader == npc) {
            trade->ReplaceExchangeContainer(trade->trader, trade->traderExchange, false);
            trade->trader = nullptr;
        }
        if (trade->player == npc) {
            trade->ReplaceExchangeContainer(trade->player, trade->playerExchange, false);
            trade->player = nullptr;
            // The right side shows this NPC's own inventory and must not keep pointing at it.
            trade->right->SetInventory(nullptr);
        }
    }
}

void oCViewDialogTrade::ReplaceExchangeContainer(oCNpc* npc, std::unique_ptr<oCItemContainer>& own, bool withNew) {
    // Only the container this screen made is deleted; one someone else gave
    // the NPC is theirs.
    if (npc && own && npc->exchangeContainer == own.get()) npc->exchangeContainer = nullptr;
    // Deleted only after the NPC's pointer to it is cleared, so the NPC is not left with a
    // dangling one.
    own.reset();
    if (!npc || !withNew) return;
    own = std::make_unique<oCItemContainer>();
    npc->exchangeContainer = own.get();
}

void oCViewDialogTrade::SetTrader(oCNpc* npc) {
    // Another NPC's container goes back while the old pointer is still known. For the same NPC the
    // call below replaces it.
    if (trader != npc) ReplaceExchangeContainer(trader, traderExchange, false);
    trader = npc;
    if (!npc) return;
    ReplaceExchangeContainer(npc, traderExchange, true);
    ReplaceGoods(npc);
}

void oCViewDialogTrade::ReplaceGoods(oCNpc* npc) {
    oTPlunderSession& session = oCStealContainer::Session();
    oCStealContainer* old = goods;
    goods = nullptr;
    // The left side lets go before the delete, or it would keep a pointer to a dead container.
    left->SetStealContainer(nullptr);
    if (old) {
        old->Close();
        delete old;  // clears the session's slot when it is still there
    }
    if (!npc) return;
    goods = new oCStealContainer();
    goods->SetOwner(npc);
    // A container some other session put into the slot is not ours to
    // delete; it is only no longer the session's.
    session.stealContainer = goods;
    left->SetStealContainer(goods);
}

void oCViewDialogTrade::SetPlayer(oCNpc* npc) {
    if (player != npc) ReplaceExchangeContainer(player, playerExchange, false);
    player = npc;
    if (!npc) return;
    ReplaceExchangeContainer(npc, playerExchange, true);
    right->SetInventory(&npc->QueryInventory());
}

void oCViewDialogTrade::ApplyWindowAnimation() {
    // Without options the windows count as animated.
    const bool animated = !zoptions || zoptions->GetBool("GAME", "animatedWindows", true);
    for (zCViewFX* side : {static_cast<zCViewFX*>(left), static_cast<zCViewFX*>(right)}) {
        if (animated) side->SetEffects(VIEW_FX_FADE, VIEW_FX_FADE, 500.0f, 500.0f);
        else side->SetEffects(VIEW_FX_NONE, VIEW_FX_NONE, 0.0f, 0.0f);
    }
}

void oCViewDialogTrade::Activate() {
    active = 1;
    finished = 0;
    left->Activate();
    right->Activate();
    EnableInputHandler(1);
    MoveHandlerToFront();
    SetFocus(FOCUS_LEFT);
}

void oCViewDialogTrade::SetFocus(int side) {
    focus = side;
    // Both sides go inactive before one is activated, so the two do not hold the keys together.
    left->SetActive(0);
    right->SetActive(0);
    if (side == FOCUS_LEFT) left->SetActive(1);
    else right->SetActive(1);
    // The screen's handler goes in front again, so HandleInput sees a key before the focused
    // container does.
    MoveHandlerToFront();
}

void oCViewDialogTrade::ReclaimInput() {
    MoveHandlerToFront();
    if (player) player->AssignMoveLock(true);
}

void oCViewDialogTrade::EndTrade() {
    // Cleared first: HandleInput checks it again after the trade ended and then leaves the handler
    // where it is.
    active = 0;
    left->SetActive(0);
    right->SetActive(0);
    left->Deactivate();
    right->Deactivate();
    EnableInputHandler(0);
    // The hero stays locked when the trade ends; nothing here releases him.
    if (player) player->AssignMoveLock(true);
    ReplaceExchangeContainer(trader, traderExchange, false);
    ReplaceExchangeContainer(player, playerExchange, false);
    // Set last, so whoever watches the flag finds the views closed and the exchange containers
    // taken back.
    finished = 1;
}

int oCViewDialogTrade::HandleInput(int key) {
    if (!active) return 0;
    int result = 1;
    // The focus follows the container that took the keys last (a container's
    // own split-screen keys may have moved them).
    const oCItemContainer* leftShown = left->GetStealContainer();
    const oCItemContainer* rightShown = right->GetInventory();
    if (rightShown && rightShown->IsActive() && focus != FOCUS_RIGHT) SetFocus(FOCUS_RIGHT);
    else if (leftShown && leftShown->IsActive() && focus != FOCUS_LEFT) SetFocus(FOCUS_LEFT);
    const bool freshTake = FreshPress(kKeyAction, key) || (key == kMouseLeft && zinput && zinput->TakeKeyToggle(key));
    // A fresh press starts the count again, while a held key lets it grow. Ten repeats move one
    // piece each; at a count of 10 the step becomes 10, and at 100 it becomes 100.
    if (freshTake) transferCount = 0;
    int step = StepForCount(transferCount);
    if (Bound(kKeySMove, key)) {
        transferCount = 0;
        const int selected = focus == FOCUS_LEFT ? left->GetSelectedCount() : right->GetSelectedCount();
        // This key takes the whole stack at once: with 37 selected and a step of 1 the step
        // becomes 37. A step above the stack is cut later in BuySelected or SellSelected.
        if (selected > step) step = selected;
    }
    if (FreshPress(kKeyEnd, key) || key == kMouseRight) {
        EndTrade();
    } else if (Bound(kKeyAction, key) || Bound(kKeySMove, key) || key == kMouseLeft) {
        if (focus == FOCUS_LEFT) BuySelected(step);
        else SellSelected(step);
    } else if (FreshPress(kKeyInventory, key)) {
        // With the split screen the inventory key closes the trade; without it the key switches
        // sides.
        if (!zoptions || zoptions->GetBool("GAME", "invSplitScreen", true)) EndTrade();
        else SetFocus(focus == FOCUS_LEFT ? FOCUS_RIGHT : FOCUS_LEFT);
    } else if (Bound(kKeyUp, key) || key == kWheelUp || Bound(kKeyDown, key) || key == kWheelDown ||
               Bound(kKeyLeft, key) || Bound(kKeyStrafeLeft, key) || Bound(kKeyRight, key) ||
               Bound(kKeyStrafeRight, key)) {
        // The container with the focus moves its selection.
        result = 0;
    }
    if (active) MoveHandlerToFront();
    if (player) player->AssignMoveLock(true);
    return result;
}

int oCViewDialogTrade::SalePrice(int value, float factor) {
    const float product = static_cast<float>(value) * factor;
    const int price = static_cast<int>(std::nearbyint(product));
    return price < 1 ? 1 : price;
}

// A script function of that name takes precedence and runs through the hero's event manager; the
// built-in text appears only when the function or the hero is missing.
void oCViewDialogTrade::NotEnoughCurrency() {
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    const int function = parser ? parser->FindSymbolIndex("PLAYER_TRADE_NOT_ENOUGH_GOLD") : -1;
    if (function >= 0 && player) {
        auto* message = new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, function);
        if (zCEventManager* manager = player->GetEventManager()) manager->ReceiveMessage(message, player);
        else message->Release();
        return;
    }
    if (zCView* text = ogame ? ogame->GetTextWindow() : nullptr) text->AppendWrappedText(kNotEnoughText);
}

void oCViewDialogTrade::BuySelected(int step) {
    if (focus != FOCUS_LEFT || !player) return;
    IncTransferCount(step);
    int n = step;
    if (const oCItem* selected = left->GetSelectedItem(); selected && n >= selected->GetAmount()) {
        // The stack will be used up, so a held key starts at single pieces again on the next item.
        transferCount = 0;
        n = selected->GetAmount();
    }
    if (n <= 0) return;
    const zSTRING currency = oCItemContainer::GetCurrencyInstanceName();
    oCNpcInventory& purse = player->QueryInventory();
    // Pieces are paid for one at a time. With 45 coins and ten pieces of value 10, four are bought
    // and the others return to the trader.
    for (int i = 0; i < n; ++i) {
        oCItem* piece = left->RemoveSelectedItem();
        if (!piece) continue;
        const int price = piece->GetValue();
        // A piece without value changes hands for free.
        if (price <= 0) {
            right->InsertItem(piece);
            continue;
        }
        if (purse.IsInByName(currency, price)) {
            // The coins leave the purse and the game world; the trader does not receive them.
            if (oCItem* paid = purse.RemoveByInstanceName(currency, price)) oCItemContainer::DetachFromGameWorld(paid);
            right->InsertItem(piece);
            continue;
        }
        left->InsertItem(piece);
        NotEnoughCurrency();
    }
}

void oCViewDialogTrade::SellSelected(int step) {
    if (focus != FOCUS_RIGHT || !player || !trader) return;
    IncTransferCount(step);
    int n = step;
    const oCItem* selected = right->GetSelectedItem();
    if (selected && n >= selected->GetAmount()) {
        transferCount = 0;
        n = selected->GetAmount();
    }
    // The currency itself is never sold.
    if (selected && selected->GetInstanceName() == oCItemContainer::GetCurrencyInstanceName()) return;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
        oCItem* piece = right->RemoveSelectedItem();
        if (!piece) continue;
        const int value = piece->GetValue();
        if (value <= 0) {
            left->InsertItem(piece);
            continue;
        }
        // The coins are made before the piece goes to the trader, so if that fails the hero gets
        // his piece back.
        oCItem* coins = oCItemContainer::CreateCurrencyItem(SalePrice(value, left->GetValueMultiplier()));
        if (!coins) {
            right->InsertItem(piece);
            continue;
        }
        left->InsertItem(piece);
        right->InsertItem(coins);
        // Gives up this method's own reference to the coins once they are handed over.
        coins->Release();
    }
}
