#include "game/items/oViewDialogItemContainer.h"

#include "engine/ui/zInput.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

zCLASS_DEFINITION(oCViewDialogItemContainer, zCViewDialog, 0, 0)
zCLASS_DEFINITION(oCViewDialogStealContainer, zCViewDialog, 0, 0)

// ---- the goods of an NPC -------------------------------------------------------------------------

void oCTradeGoods::SetOwner(oCNpc* npc) {
    owner = npc;
    selection = 0;
    Refill();
}

void oCTradeGoods::Refill() {
    DeleteContents();
    if (owner) {
        oCNpcInventory& inventory = owner->QueryInventory();
        const zSTRING currency = GetCurrencyInstanceName();
        const bool tradingWithHero = owner->GetExchangePartner() && owner->GetExchangePartner() == oCGame::GetHero();
        for (int i = 0; i < inventory.GetNumItems(); ++i) {
            oCItem* item = inventory.GetItem(i);
            if (!item || item->TestFlags(oCItem::ITEM_ACTIVE) || item->TestFlags(0x10)) continue;
            if (tradingWithHero && item->GetInstanceName() == currency) continue;
            InsertSorted(item);
        }
    }
    CheckSelection();
}

// ---- the goods dialog ----------------------------------------------------------------------------

void oCViewDialogStealContainer::SetStealContainer(oCTradeGoods* shown) {
    container = shown;
    if (container) UpdateTitle();
}

void oCViewDialogStealContainer::UpdateTitle() {
    if (container && container->GetOwner()) container->SetName(container->GetOwner()->GetName());
}

oCItem* oCViewDialogStealContainer::RemoveSelectedItem() {
    if (!container || !container->GetOwner()) return nullptr;
    oCItem* selected = container->GetSelectedItem();
    if (!selected) return nullptr;
    const int instance = selected->GetInstanceIndex();
    oCItem* piece = container->GetOwner()->QueryInventory().RemoveItem(selected, 1);
    container->Refill();
    const oCItem* now = container->GetSelectedItem();
    if ((!now || now->GetInstanceIndex() != instance) && zinput) zinput->RestartKeyRepeat(0);
    if (piece) UpdateTitle();
    return piece;
}

void oCViewDialogStealContainer::InsertItem(oCItem* item) {
    if (!container || !container->GetOwner() || !item) return;
    container->GetOwner()->QueryInventory().Insert(item);
    container->Refill();
    UpdateTitle();
}
