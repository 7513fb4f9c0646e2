// Item screens of an NPC: its own inventory screen and the trade or plunder
// exchange it may run with a partner over a container. Closing them is
// harmless when nothing is open, so it may run at any time.
#include "engine/ui/zInput.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

bool oCNpc::s_exchangeRunning = false;

void oCNpc::CloseInventoryScreens() {
    if (inventory.IsOpen()) {
        inventory.Close();
        // The screen swallowed the held keys: their repeat starts over.
        if (zinput) zinput->RestartKeyRepeat(0);
    }
    EndExchangeSession();
}

// The offered item goes back into the inventory, the container closes; a
// partner still in the game world ends its side too.
void oCNpc::EndExchangeSession() {
    oCNpc* partner = exchangePartner;
    oCItemContainer* container = exchangeContainer;
    if (!partner && !container) return;
    exchangePartner = nullptr;
    exchangeContainer = nullptr;
    if (container) {
        if (oCItem* item = container->GetNumItems() > 0 ? container->GetItem(0) : nullptr) {
            item->AddReference();
            if (container->Remove(item)) StoreInInventory(item);
            item->Release();
        }
        container->Close();
    }
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    const bool partnerInWorld = partner && (!world || world->IsNpcListed(partner));
    if (partnerInWorld && partner->exchangePartner == this) partner->EndExchangeSession();
    s_exchangeRunning = false;
}
