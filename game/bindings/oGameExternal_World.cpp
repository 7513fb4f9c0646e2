// The script functions that put items into a character's inventory:
// CreateInvItem, EquipItem.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/script/zParser.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

oCItem* oGameExternal::NewScriptItem(oCWorld& world, int instance) {
    zCVob* vob = world.CreateVob(oCWorld::kKindItem, instance);
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    if (!item && vob) vob->Release();
    return item;
}

namespace {

using oGameExternal::NewScriptItem;
using oGameExternal::PopInt;
using oGameExternal::PopNpc;
using oGameExternal::PopString;

oCWorld* SessionWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// CreateInvItem(npc, instance): a new item in the character's inventory.
// Creating it may run script code: SELF, OTHER and VICTIM come back as they
// were.
int Ext_CreateInvItem() {
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCWorld* world = SessionWorld();
    // A savegame's world state brings the inventories along.
    if (!npc || !world || ogame->IsLoadingSavegameState()) return 0;
    const oCSelfOtherVictimKeeper keep;
    if (oCItem* item = NewScriptItem(*world, instance)) {
        npc->StoreInInventory(item);
        item->Release();
    }
    return 0;
}

// EquipItem(npc, instance): a new item in the inventory, equipped.
int Ext_EquipItem() {
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCWorld* world = SessionWorld();
    // A savegame's world state brings the inventories along.
    if (!npc || !world || ogame->IsLoadingSavegameState()) return 0;
    if (oCItem* item = NewScriptItem(*world, instance)) {
        npc->EquipItem(item);  // into the inventory, flagged and in its slot
        item->Release();
    }
    return 0;
}

}  // namespace

void AddWorldScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("CreateInvItem", &Ext_CreateInvItem);
    list.emplace_back("EquipItem", &Ext_EquipItem);
}
