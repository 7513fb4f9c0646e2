// The script functions that change the world: characters, items and plain
// objects put in and taken out, characters spawned around an NPC, visual
// effects started and stopped, trigger events, object routines, the time of
// day, the guild table and the owners of rooms.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zRand.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMob.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGuilds.h"
#include "game/session/oRoom.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <vector>

using namespace oGameExternal;

namespace oGameExternal {

bool SpawnPointPosition(oCWorld& world, const zSTRING& name, zVECTOR3& position) {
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

oCNpc* SpawnNpcAt(int instance, const zVECTOR3& spot) {
    oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
    return spawner ? spawner->SpawnNpc(instance, spot, 0.0f) : nullptr;
}

}  // namespace oGameExternal

oCNpcSpawnSpots::oCNpcSpawnSpots(const zMATRIX4& npcMatrix) : own(npcMatrix), turning(npcMatrix) {
    origin = own.GetPosition();
    spot = origin + own.GetAxisZ() * 150.0f;
}

void oCNpcSpawnSpots::Fail(float range) {
    constexpr float kStep = 18.0f;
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

namespace {

void ReturnInt(int value) { Parser().ReturnInt(value); }

// An instance argument as a world object: an NPC or an item, else null.
zCVob* PopWorldVob() {
    const zCScriptBlock* block = Parser().PopInstance();
    if (oCNpc* npc = ScriptNpc(block)) return npc;
    return oCItem::FromScriptBlock(block);
}

// ---- characters ------------------------------------------------------------------------------------

// The spawner remembers the new character at the spawn point and puts it
// into the world when the player is near; a spawn point that is neither a
// waypoint nor an object inserts nothing. Outside the start-up and init
// scripts a routine character takes its current routine entry at once.
oCNpc* InsertNpcAtSpawnPoint(int instance, const zSTRING& spawnPoint) {
    oCWorld* world = ScriptSessionWorld();
    oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
    zVECTOR3 position;
    if (!world || !spawner || !SpawnPointPosition(*world, spawnPoint, position)) return nullptr;
    return spawner->InsertNpcByInstance(instance, spawnPoint, 0.0f);
}

void StartRoutineUnlessStartingUp(oCNpc* npc) {
    if (!ogame->IsInStartup() && npc->hasRoutine)
        if (oCRtnManager* routines = ogame->GetRoutineManager()) routines->UpdateSingleRoutine(npc);
}

// Wld_InsertNpc(instance, spawn point): inserted without respawn.
int Ext_Wld_InsertNpc() {
    const zSTRING spawnPoint = PopString();
    const int instance = PopInt();
    if (oCNpc* npc = InsertNpcAtSpawnPoint(instance, spawnPoint)) {
        npc->AssignStateFlags(oCNpc::STATE_RESPAWN, false);
        StartRoutineUnlessStartingUp(npc);
    }
    return 0;
}

// Wld_InsertNpcAndRespawn(instance, spawn point, hours): after its death
// the character comes back at the spawn point after that many game hours.
int Ext_Wld_InsertNpcAndRespawn() {
    const int hours = PopInt();
    const zSTRING spawnPoint = PopString();
    const int instance = PopInt();
    if (oCNpc* npc = InsertNpcAtSpawnPoint(instance, spawnPoint)) {
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_RESPAWNTIME, hours);
        npc->AssignStateFlags(oCNpc::STATE_RESPAWN, true);
        StartRoutineUnlessStartingUp(npc);
    }
    return 0;
}

// Wld_SpawnNpcRange(npc, instance, count, range): count new characters of
// the instance around the NPC, each with its own 20 tries along the spots of
// oCNpcSpawnSpots. A spawned character plays "T_SPAWN".
int Ext_Wld_SpawnNpcRange() {
    const float range = PopFloat();
    int count = PopInt();
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    if (!npc || !ogame || !ogame->GetSpawner() || count <= 0) return 0;
    if (!oCNpcSpawner::IsPersonInstance(instance)) return 0;
    // Each character gets its own twenty spots; a count beyond any crowd a
    // script means is cut, so that a bad count cannot stall the game.
    constexpr int kTries = 20;
    constexpr int kMostCharacters = 100;
    if (count > kMostCharacters) {
        zERR_WARNING("U: SPAWN: Wld_SpawnNpcRange: " + zSTRING(count) + " characters asked for, " +
                     zSTRING(kMostCharacters) + " made at most");
        count = kMostCharacters;
    }
    const zMATRIX4 own = npc->GetEffectiveMatrix();
    for (int made = 0; made < count; ++made) {
        oCNpcSpawnSpots spots(own);
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (oCNpc* spawned = SpawnNpcAt(instance, spots.Spot())) {
                if (zCModel* model = spawned->FetchModel()) model->PlayAniByName("T_SPAWN");
                break;
            }
            spots.Fail(range);
        }
    }
    return 0;
}

// Wld_RemoveNpc(instance): the character named like the instance leaves the
// spawner and the world.
int Ext_Wld_RemoveNpc() {
    const int index = PopInt();
    oCWorld* world = ScriptSessionWorld();
    zCScriptSymbol* symbol = Parser().GetSymbolByIndex(index);
    oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
    if (!world || !spawner || !symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return 0;
    if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(world->LookupVobByName(symbol->name))) spawner->RemoveNpc(npc);
    return 0;
}

// ---- items and plain objects ---------------------------------------------------------------------

// Wld_InsertItem(instance, spawn point): the item lies at the spawn point,
// at the origin when there is no place of that name.
int Ext_Wld_InsertItem() {
    const zSTRING spawnPoint = PopString();
    const int instance = PopInt();
    oCWorld* world = ScriptSessionWorld();
    if (!world) return 0;
    oCItem* item = NewScriptItem(*world, instance);
    if (!item) return 0;
    zVECTOR3 position(0, 0, 0);
    SpawnPointPosition(*world, spawnPoint, position);
    item->SetWorldPos(position);
    world->InsertVob(item);
    item->Release();
    return 0;
}

// Wld_RemoveItem(item): 1 when the item lay in the world and left it.
int Ext_Wld_RemoveItem() {
    oCItem* item = oCItem::FromScriptBlock(Parser().PopInstance());
    oCWorld* world = ScriptSessionWorld();
    bool listed = false;
    if (item && world)
        for (oCItem* lying : world->GetItemList()) listed = listed || lying == item;
    if (listed) world->DetachVob(item);
    ReturnInt(listed ? 1 : 0);
    return 0;
}

// Wld_InsertObject(visual, spawn point): a plain focusable object with the
// visual, at the free place nearest to the spawn point, asleep.
int Ext_Wld_InsertObject() {
    const zSTRING spawnPoint = PopString();
    const zSTRING visual = PopString();
    oCWorld* world = ScriptSessionWorld();
    zVECTOR3 position;
    if (!world || !SpawnPointPosition(*world, spawnPoint, position)) return 0;
    auto* mob = new oCMOB();
    mob->SetVisual(visual);
    mob->SetMobFlags(mob->GetMobFlags() & ~oCMOB::MOB_FLAG_TAKEABLE);
    mob->SetCollDet(false);
    world->InsertVob(mob);
    zVECTOR3 place = position;
    if (mob->SearchNpcPos(place)) mob->SetWorldPos(place);
    mob->SetCollDet(true);
    mob->EnablePhysics(true);
    mob->PutToSleep(true);
    mob->Release();
    return 0;
}

// ---- effects -----------------------------------------------------------------------------------------

// Wld_PlayEffect(effect, origin, target, level, damage, damage type,
// projectile): the effect is spawned from the origin as the effect scripts
// have it and runs on its own; a null origin starts nothing. Every argument
// is read first.
int Ext_Wld_PlayEffect() {
    const int projectile = PopInt();
    const int damageType = PopInt();
    const int damage = PopInt();
    const int level = PopInt();
    zCVob* target = PopWorldVob();
    zCVob* origin = PopWorldVob();
    const zSTRING name = PopString();
    if (!origin) return 0;
    oCVisualFX* effect =
        oCVisualFX::SpawnEffect(name, origin, target, level, static_cast<float>(damage), damageType, projectile);
    if (effect) effect->Release();
    return 0;
}

// Wld_StopEffect(effect): the first running effect of exactly that name.
int Ext_Wld_StopEffect() {
    const zSTRING name = PopString();
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    if (!world) return 0;
    std::vector<zCVob*> effects;
    world->CollectVobsDerivedFrom(oCVisualFX::GetStaticClassDef(), effects);
    for (zCVob* vob : effects) {
        auto* effect = static_cast<oCVisualFX*>(vob);
        if (effect->GetInstanceName() == name && !effect->IsFinished()) {
            effect->Stop(true);
            break;
        }
    }
    return 0;
}

// ---- triggers and routines -------------------------------------------------------------------------

void SendTriggerEvent(bool untrigger) {
    const zSTRING name = PopString();
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    zCVob* vob = world && !name.IsEmpty() ? world->LookupVobByName(name) : nullptr;
    zCEventManager* events = vob ? vob->GetEventManager() : nullptr;
    if (!events) return;
    if (untrigger) events->OnUntrigger(vob, vob);
    else events->OnTrigger(vob, vob);
}

int Ext_Wld_SendTrigger() {
    SendTriggerEvent(false);
    return 0;
}

int Ext_Wld_SendUntrigger() {
    SendTriggerEvent(true);
    return 0;
}

// kind 1: a world object, kind 0: an interactive object.
void InsertObjectRoutine(int kind) {
    const int state = PopInt();
    const zSTRING name = PopString();
    const int minute = PopInt();
    const int hour = PopInt();
    if (ogame) ogame->InsertObjectRoutine(kind, name, hour, minute, state);
}

int Ext_Wld_SetObjectRoutine() {
    InsertObjectRoutine(1);
    return 0;
}

int Ext_Wld_SetMobRoutine() {
    InsertObjectRoutine(0);
    return 0;
}

// Wld_SetTime(hour, minute): the day stays.
int Ext_Wld_SetTime() {
    const int minute = PopInt();
    const int hour = PopInt();
    if (!ogame) return 0;
    int day = 0, oldHour = 0, oldMinute = 0;
    ogame->GetWorldTime(day, oldHour, oldMinute);
    ogame->SetWorldTime(day, hour, minute);
    return 0;
}

// ---- guilds and rooms -------------------------------------------------------------------------------

// Wld_ExchangeGuildAttitudes(table): the guild table from the script array,
// then every NPC but the player takes its guild's attitude towards his.
int Ext_Wld_ExchangeGuildAttitudes() {
    const zSTRING table = PopString();
    if (!ogame) return 0;
    if (oCGuildAttitudeTable* guilds = ogame->GetGuildTable()) guilds->FillFromScript(table, &Parser());
    ogame->RefreshNpcAttitudes();
    return 0;
}

int Ext_Wld_AssignRoomToGuild() {
    const int guild = PopInt();
    const zSTRING room = PopString();
    if (oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr) rooms->AssignRoomToGuild(room, guild);
    return 0;
}

int Ext_Wld_AssignRoomToNpc() {
    oCNpc* npc = PopNpc();
    const zSTRING room = PopString();
    oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr;
    if (!npc || !rooms) return 0;
    const zCScriptSymbol* symbol = Parser().GetSymbolByIndex(npc->QueryInstanceIndex());
    rooms->AssignRoomToNpc(room, symbol ? symbol->name : npc->GetObjectName());
    return 0;
}

}  // namespace

void AddWorldChangeScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("Wld_InsertNpc", &Ext_Wld_InsertNpc);
    list.emplace_back("Wld_InsertNpcAndRespawn", &Ext_Wld_InsertNpcAndRespawn);
    list.emplace_back("Wld_SpawnNpcRange", &Ext_Wld_SpawnNpcRange);
    list.emplace_back("Wld_RemoveNpc", &Ext_Wld_RemoveNpc);
    list.emplace_back("Wld_InsertItem", &Ext_Wld_InsertItem);
    list.emplace_back("Wld_RemoveItem", &Ext_Wld_RemoveItem);
    list.emplace_back("Wld_InsertObject", &Ext_Wld_InsertObject);
    list.emplace_back("Wld_PlayEffect", &Ext_Wld_PlayEffect);
    list.emplace_back("Wld_StopEffect", &Ext_Wld_StopEffect);
    list.emplace_back("Wld_SendTrigger", &Ext_Wld_SendTrigger);
    list.emplace_back("Wld_SendUntrigger", &Ext_Wld_SendUntrigger);
    list.emplace_back("Wld_SetObjectRoutine", &Ext_Wld_SetObjectRoutine);
    list.emplace_back("Wld_SetMobRoutine", &Ext_Wld_SetMobRoutine);
    list.emplace_back("Wld_SetTime", &Ext_Wld_SetTime);
    list.emplace_back("Wld_ExchangeGuildAttitudes", &Ext_Wld_ExchangeGuildAttitudes);
    list.emplace_back("Wld_AssignRoomToGuild", &Ext_Wld_AssignRoomToGuild);
    list.emplace_back("Wld_AssignRoomToNpc", &Ext_Wld_AssignRoomToNpc);
}
