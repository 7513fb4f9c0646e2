// The script functions that put characters and items into the world and
// into a character's inventory: Wld_InsertNpc, Wld_SpawnNpcRange, Wld_InsertItem,
// CreateInvItem, EquipItem.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/foundation/zRand.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zWaynet.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

namespace {

using oGameExternal::PopFloat;
using oGameExternal::PopInt;
using oGameExternal::PopNpc;
using oGameExternal::PopString;

// The place of a spawn point: a waypoint of that name, else an object of
// that name; false when there is neither.
bool SpawnPosition(oCWorld& world, const zSTRING& name, zVECTOR3& position) {
    if (zCWayNet* waynet = world.GetWayNet())
        if (zCWaypoint* waypoint = waynet->LookupWaypoint(name)) {
            position = waypoint->GetPositionWorld();
            return true;
        }
    if (zCVob* vob = world.LookupVobByName(name)) {
        position = vob->GetWorldPos();
        return true;
    }
    return false;
}

oCWorld* SessionWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// A new item of the instance, created through the world; null when the
// index names no item.
oCItem* NewItem(oCWorld& world, int instance) {
    zCVob* vob = world.CreateVob(oCWorld::kKindItem, instance);
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    if (!item && vob) vob->Release();
    return item;
}

// Wld_InsertNpc(instance, spawn point): the spawner remembers the new
// character at the spawn point and puts it into the world when the player
// is near; a spawn point that is neither a waypoint nor an object inserts
// nothing. Outside the start-up and init scripts a routine character takes
// its current routine entry at once.
int Ext_Wld_InsertNpc() {
    const zSTRING spawnPoint = PopString();
    const int instance = PopInt();
    oCWorld* world = SessionWorld();
    oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
    if (!world || !spawner) return 0;
    zVECTOR3 position;
    if (!SpawnPosition(*world, spawnPoint, position)) return 0;
    oCNpc* npc = spawner->InsertNpcByInstance(instance, spawnPoint, 0.0f);
    if (!npc) return 0;
    npc->AssignStateFlags(oCNpc::STATE_RESPAWN, false);
    if (!ogame->IsInStartup() && npc->hasRoutine)
        if (oCRtnManager* routines = ogame->GetRoutineManager()) routines->UpdateSingleRoutine(npc);
    return 0;
}

// Wld_SpawnNpcRange(npc, instance, count, range): count new characters of
// the instance around the NPC, each with its own 20 tries: first 150 ahead,
// then at a random distance between 100 and 100 + range along directions
// turning in steps of 18 degrees to one side up to 54, the NPC's own place,
// then stepping to the other side. A spawned character plays "T_SPAWN".
int Ext_Wld_SpawnNpcRange() {
    const float range = PopFloat();
    const int count = PopInt();
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
    if (!npc || !spawner || count <= 0) return 0;
    constexpr int kTries = 20;
    constexpr float kStep = 18.0f;
    const zMATRIX4 own = npc->GetEffectiveMatrix();
    const zVECTOR3 origin = own.GetPosition();
    for (int made = 0; made < count; ++made) {
        zMATRIX4 turning = own;
        float angle = 0.0f, side = 1.0f;
        zVECTOR3 spot = origin + own.GetAxisZ() * 150.0f;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (oCNpc* spawned = spawner->SpawnNpc(instance, spot, 0.0f)) {
                if (zCModel* model = spawned->FetchModel()) model->PlayAniByName("T_SPAWN");
                break;
            }
            const float distance = 100.0f + static_cast<float>(zRand()) / static_cast<float>(zRAND_MAX) * range;
            turning.SetPosition(origin + turning.GetAxisZ() * distance);
            turning.TurnAboutY(side * kStep);
            angle += side * kStep;
            if (angle >= 90.0f) {
                turning = own;
                turning.TurnAboutY(-kStep);
                angle = -kStep;
                side = -1.0f;
            }
            spot = turning.GetPosition();
        }
    }
    return 0;
}

// Wld_InsertItem(instance, spawn point): the item lies at the spawn point,
// at the origin when there is no place of that name.
int Ext_Wld_InsertItem() {
    const zSTRING spawnPoint = PopString();
    const int instance = PopInt();
    oCWorld* world = SessionWorld();
    if (!world) return 0;
    oCItem* item = NewItem(*world, instance);
    if (!item) return 0;
    zVECTOR3 position(0, 0, 0);
    SpawnPosition(*world, spawnPoint, position);
    item->SetWorldPos(position);
    world->InsertVob(item);
    item->Release();
    return 0;
}

// CreateInvItem(npc, instance): a new item in the character's inventory.
// Creating it may run script code: SELF, OTHER and VICTIM come back as they
// were.
int Ext_CreateInvItem() {
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCWorld* world = SessionWorld();
    // A savegame's world state brings the inventories along.
    if (!npc || !world || ogame->IsLoadingSavegameState()) return 0;
    SaveSelfOtherVictim();
    if (oCItem* item = NewItem(*world, instance)) {
        npc->StoreInInventory(item);
        item->Release();
    }
    RestoreSelfOtherVictim();
    return 0;
}

// EquipItem(npc, instance): a new item in the inventory, equipped.
int Ext_EquipItem() {
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCWorld* world = SessionWorld();
    // A savegame's world state brings the inventories along.
    if (!npc || !world || ogame->IsLoadingSavegameState()) return 0;
    if (oCItem* item = NewItem(*world, instance)) {
        npc->EquipItem(item);  // into the inventory, flagged and in its slot
        item->Release();
    }
    return 0;
}

}  // namespace

void AddWorldScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("Wld_InsertNpc", &Ext_Wld_InsertNpc);
    list.emplace_back("Wld_InsertItem", &Ext_Wld_InsertItem);
    list.emplace_back("Wld_SpawnNpcRange", &Ext_Wld_SpawnNpcRange);
    list.emplace_back("CreateInvItem", &Ext_CreateInvItem);
    list.emplace_back("EquipItem", &Ext_EquipItem);
}
