// The script functions that ask about the world around an NPC: what it
// perceives (binding what they find to OTHER or ITEM), whether an
// interactive object or a free point is there for it, the time of day, the
// day, the weather and who owns the rooms the player is in and was in.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGuilds.h"
#include "game/session/oRoom.h"
#include "game/session/oWorld.h"

#include <vector>

using namespace oGameExternal;

namespace {

void ReturnInt(int value) { Parser().ReturnInt(value); }
void ReturnNpc(oCNpc* npc) { Parser().ReturnInstance(npc ? npc->GetScriptBlock() : nullptr); }

// Spells that take an NPC out of a fight while they act on it.
constexpr int kDisablingSpells[] = {33, 37, 39};

}  // namespace

namespace oGameExternal {

bool IsFitForScriptAction(const oCNpc& npc) {
    if (!npc.IsFitForAction()) return false;
    for (const int spell : kDisablingSpells)
        if (npc.FindActiveSpell(spell)) return false;
    return true;
}

oCNpc* DetectNpcFiltered(oCNpc& self, const oTNpcDetectFilter& filter) {
    if (self.IsAnyPlayer()) return nullptr;
    oCGuildAttitudeTable* guilds = ogame ? ogame->GetGuildTable() : nullptr;
    oCNpc* best = nullptr;
    float bestDistance = 0.0f;
    for (zCVob* vob : self.QueryVobList()) {
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (!npc || npc == &self) continue;
        if (filter.instance >= 0 && npc->QueryInstanceIndex() != filter.instance) continue;
        if (filter.guild >= 0 && npc->QueryTrueGuild() != filter.guild) continue;
        if (filter.state >= 0 && !npc->state.IsRunningState(filter.state)) continue;
        if (filter.extended) {
            if (!filter.playerAllowed && npc->IsAnyPlayer()) continue;
            if (!IsFitForScriptAction(*npc)) continue;
        }
        if (filter.attitude >= 0) {
            // Towards the searcher's guild as it shows: its true guild may differ.
            const int attitude = guilds ? guilds->AttitudeBetween(npc->QueryTrueGuild(), self.QueryGuild())
                                        : oCGuildAttitudeTable::kOutsideAttitude;
            if (attitude != filter.attitude) continue;
        }
        // The earlier one stays on equal distance.
        const float distance = self.SquaredDistanceTo(npc);
        if (!best || distance < bestDistance) best = npc, bestDistance = distance;
    }
    return best;
}

oCNpc* DetectNpcWithAttitude(oCNpc& self, oTNpcDetectFilter filter, int attitude) {
    filter.extended = true;
    filter.attitude = attitude;
    return DetectNpcFiltered(self, filter);
}

oCMobInter* FindMobByScheme(oCNpc& self, const zSTRING& scheme) {
    zCWorld* world = self.GetHomeWorld();
    if (!world || !world->GetBspTree()) return nullptr;
    const zVECTOR3 at = self.GetWorldPos();
    const zVECTOR3 reach(500.0f, 500.0f, 500.0f);
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
    oCMobInter* best = nullptr;
    float bestDistance = 0.0f;
    for (zCVob* vob : found) {
        oCMobInter* mob = zDYNAMIC_CAST<oCMobInter>(vob);
        if (!mob || mob->GetScemeName().find(scheme) == zSTRING::npos) continue;
        if (!mob->IsUsableBy(&self) || !HasFreeLineTo(self, mob)) continue;
        const float distance = self.SquaredDistanceTo(mob);
        if (!best || distance < bestDistance) best = mob, bestDistance = distance;
    }
    return best;
}

bool HasFreeLineTo(oCNpc& self, zCVob* vob) {
    if (!vob) return false;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    return self.IsLineOfSightFree((box.mins + box.maxs) * 0.5f, vob);
}

oCWorld* ScriptSessionWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

oCNpc* NpcInSessionWorld(oCNpc* npc) {
    oCWorld* world = ScriptSessionWorld();
    if (!npc || !world) return nullptr;
    for (oCNpc* listed : world->GetNpcList())
        if (listed == npc) return npc;
    return nullptr;
}

}  // namespace oGameExternal

namespace {

// ---- detection -----------------------------------------------------------------------------------

// Wld_DetectItem(npc, flags): the nearest perceived item holding every flag
// bit (items in a body slot never); ITEM is bound to it or to null.
int Ext_Wld_DetectItem() {
    const int flags = PopInt();
    oCNpc* npc = PopNpc();
    if (!npc) {
        ReturnInt(0);
        return 0;
    }
    oCItem* item = npc->DetectItem(static_cast<uint32_t>(flags));
    if (ogame) ogame->GetGameParser().BindInstance("ITEM", item ? item->GetScriptBlock() : nullptr);
    ReturnInt(item ? 1 : 0);
    return 0;
}

// Wld_DetectPlayer(npc): the player among the perceived NPCs; OTHER is
// bound to him or to null.
int Ext_Wld_DetectPlayer() {
    oCNpc* npc = PopNpc();
    if (!npc) {
        ReturnInt(0);
        return 0;
    }
    oCNpc* player = npc->DetectPlayer();
    if (ogame) ogame->GetGameParser().BindInstance("OTHER", player ? player->GetScriptBlock() : nullptr);
    ReturnInt(player ? 1 : 0);
    return 0;
}

// The common end of the NPC detections: OTHER is bound only to a find.
void AnswerDetectedNpc(oCNpc* found) {
    if (found) Parser().BindInstance("OTHER", found->GetScriptBlock());
    ReturnInt(found ? 1 : 0);
}

// Wld_DetectNpc(npc, instance, state, guild): the nearest perceived NPC
// passing the filters that are not negative.
int Ext_Wld_DetectNpc() {
    const int guild = PopInt();
    const int state = PopInt();
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    AnswerDetectedNpc(npc ? npc->DetectNpc(instance, guild, state, true) : nullptr);
    return 0;
}

// Wld_DetectNpcEx(npc, instance, state, guild, player allowed): as above,
// fit for action only.
int Ext_Wld_DetectNpcEx() {
    oTNpcDetectFilter filter;
    filter.extended = true;
    filter.playerAllowed = PopInt() != 0;
    filter.guild = PopInt();
    filter.state = PopInt();
    filter.instance = PopInt();
    oCNpc* npc = PopNpc();
    AnswerDetectedNpc(npc ? DetectNpcFiltered(*npc, filter) : nullptr);
    return 0;
}

// Wld_DetectNpcExAtt(npc, instance, state, guild, player allowed, attitude):
// as Wld_DetectNpcEx, with that guild attitude towards the searching NPC.
int Ext_Wld_DetectNpcExAtt() {
    const int attitude = PopInt();
    oTNpcDetectFilter filter;
    filter.playerAllowed = PopInt() != 0;
    filter.guild = PopInt();
    filter.state = PopInt();
    filter.instance = PopInt();
    oCNpc* npc = PopNpc();
    AnswerDetectedNpc(npc ? DetectNpcWithAttitude(*npc, filter, attitude) : nullptr);
    return 0;
}

// ---- interactive objects and free points -----------------------------------------------------

// Wld_IsMobAvailable(npc, scheme): the nearest reachable object of the
// scheme that is not reserved by someone else (always for the player).
int Ext_Wld_IsMobAvailable() {
    const zSTRING scheme = PopString().Upper();
    oCNpc* npc = PopNpc();
    oCMobInter* mob = npc ? FindMobByScheme(*npc, scheme) : nullptr;
    ReturnInt(mob && mob->IsAvailableFor(npc) ? 1 : 0);
    return 0;
}

// Wld_GetMobState(npc, scheme): the state of the object in use, else of the
// nearest one of the scheme (as given); -1 without one.
int Ext_Wld_GetMobState() {
    const zSTRING scheme = PopString();
    oCNpc* npc = PopNpc();
    oCMobInter* mob = nullptr;
    if (npc) {
        mob = npc->QueryInteractMob();
        if (!mob) mob = FindMobByScheme(*npc, scheme);
    }
    ReturnInt(mob ? mob->GetState() : -1);
    return 0;
}

// Wld_IsFPAvailable(npc, name): a free point of that name within 700 units,
// nearest first, the NPC's own one included.
int Ext_Wld_IsFPAvailable() {
    const zSTRING name = PopString().Upper();
    oCNpc* npc = PopNpc();
    ReturnInt(npc && npc->FindFreePoint(name, true, 700.0f) ? 1 : 0);
    return 0;
}

// Wld_IsNextFPAvailable(npc, name): as above, not the one the NPC holds.
int Ext_Wld_IsNextFPAvailable() {
    const zSTRING name = PopString().Upper();
    oCNpc* npc = PopNpc();
    ReturnInt(npc && npc->FindFreePoint(name, false, 700.0f) ? 1 : 0);
    return 0;
}

// ---- clock and weather -------------------------------------------------------------------------

// Wld_IsTime(h1, m1, h2, m2): the time of day lies in the span, the end
// minute excluded; a span may run over midnight.
int Ext_Wld_IsTime() {
    const int minute2 = PopInt();
    const int hour2 = PopInt();
    const int minute1 = PopInt();
    const int hour1 = PopInt();
    oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr;
    ReturnInt(clock && clock->IsWithinSpan(hour1, minute1, hour2, minute2) ? 1 : 0);
    return 0;
}

int Ext_Wld_GetDay() {
    oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr;
    ReturnInt(clock ? clock->DayNumber() : 0);
    return 0;
}

// Wld_IsRaining(): an outdoor sky raining with a weight above 0.3.
int Ext_Wld_IsRaining() {
    zCSkyControler* sky = nullptr;
    if (ogame && ogame->QueryWorld()) sky = ogame->QueryWorld()->GetActiveSkyControler();
    if (!sky) sky = zCSkyControler::GetActiveSkyControler();
    auto* outdoor = zDYNAMIC_CAST<zCSkyControler_Outdoor>(sky);
    ReturnInt(outdoor && outdoor->GetRainWeight() > 0.3f ? 1 : 0);
    return 0;
}

// ---- the player's rooms ---------------------------------------------------------------------------

int Ext_Wld_GetPlayerPortalOwner() {
    oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr;
    ReturnNpc(rooms ? NpcInSessionWorld(rooms->GetPlayerPortalOwner()) : nullptr);
    return 0;
}

int Ext_Wld_GetFormerPlayerPortalOwner() {
    oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr;
    ReturnNpc(rooms ? NpcInSessionWorld(rooms->GetFormerPlayerPortalOwner()) : nullptr);
    return 0;
}

int Ext_Wld_GetPlayerPortalGuild() {
    oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr;
    ReturnInt(rooms ? rooms->GetPlayerPortalGuild() : -1);
    return 0;
}

int Ext_Wld_GetFormerPlayerPortalGuild() {
    oCRoomList* rooms = ogame ? ogame->GetRoomOwnership() : nullptr;
    ReturnInt(rooms ? rooms->GetFormerPlayerPortalGuild() : -1);
    return 0;
}

}  // namespace

void AddWorldQueryScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("Wld_DetectItem", &Ext_Wld_DetectItem);
    list.emplace_back("Wld_DetectPlayer", &Ext_Wld_DetectPlayer);
    list.emplace_back("Wld_DetectNpc", &Ext_Wld_DetectNpc);
    list.emplace_back("Wld_DetectNpcEx", &Ext_Wld_DetectNpcEx);
    list.emplace_back("Wld_DetectNpcExAtt", &Ext_Wld_DetectNpcExAtt);
    list.emplace_back("Wld_IsMobAvailable", &Ext_Wld_IsMobAvailable);
    list.emplace_back("Wld_GetMobState", &Ext_Wld_GetMobState);
    list.emplace_back("Wld_IsFPAvailable", &Ext_Wld_IsFPAvailable);
    list.emplace_back("Wld_IsNextFPAvailable", &Ext_Wld_IsNextFPAvailable);
    list.emplace_back("Wld_IsTime", &Ext_Wld_IsTime);
    list.emplace_back("Wld_GetDay", &Ext_Wld_GetDay);
    list.emplace_back("Wld_IsRaining", &Ext_Wld_IsRaining);
    list.emplace_back("Wld_GetPlayerPortalOwner", &Ext_Wld_GetPlayerPortalOwner);
    list.emplace_back("Wld_GetPlayerPortalGuild", &Ext_Wld_GetPlayerPortalGuild);
    list.emplace_back("Wld_GetFormerPlayerPortalOwner", &Ext_Wld_GetFormerPlayerPortalOwner);
    list.emplace_back("Wld_GetFormerPlayerPortalGuild", &Ext_Wld_GetFormerPlayerPortalGuild);
}
