// The script functions of what an NPC senses and where it stands: sight,
// nearness, comrades, a blocked way, distances, waypoints and free points
// near it, and the owners of the rooms it and the player are in. A missing
// NPC makes a query give its neutral value: 0, "", none, -1 for a guild and
// 2147483647 for a distance.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRoom.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace oGameExternal;

namespace {

// Answers what an NPC sees, who and what is near it, how far things are, and whose room it is in.
// The handlers pop their arguments last one first, ask the NPC, its world, the way net or the
// game's room list, and return a number, a name or an NPC. Distances pass through ScriptDistance,
// so a script gets whole numbers, with kNoDistance standing for "no answer". ScriptDistance,
// CountComrades and ProbeWayAhead sit in oGameExternal rather than in the unnamed namespace, so
// other code can call them too.
constexpr int kNoDistance = std::numeric_limits<int>::max();

void ReturnInt(int value) { Parser().ReturnInt(value); }
void ReturnNpc(oCNpc* npc) { Parser().ReturnInstance(npc ? npc->GetScriptBlock() : nullptr); }

oCItem* PopItem() { return oCItem::FromScriptBlock(Parser().PopInstance()); }

// Null without a game, so every room handler tests it before use.
oCRoomList* Rooms() { return ogame ? ogame->GetRoomOwnership() : nullptr; }

}  // namespace

namespace oGameExternal {

// 312.9 becomes 312. The limit is the largest float below 2 to the 31st, and it already counts as
// no distance itself. The test is written as "not less than" so that NaN, for which every such
// comparison is false, ends there too instead of in the cast.
int ScriptDistance(float distance) {
    // Cut toward zero; far beyond any world it is "no distance", never an
    // overflowing conversion.
    if (!(distance < 2147483520.0f)) return kNoDistance;
    return static_cast<int>(distance);
}

// Gathers the vobs in a box around self and counts the NPCs that pass the tests. The box is a
// cube, not a sphere: with a range of 1000, an NPC 900 away along each axis is about 1559 away and
// still lies inside. Without a world or its BSP tree the count is 0.
int CountComrades(oCNpc& self) {
    zCWorld* world = self.GetHomeWorld();
    if (!world || !world->GetBspTree()) return 0;
    const float range = oCNpc::QueryPerceptionRange(2);
    const zVECTOR3 at = self.GetWorldPos(), reach(range, range, range);
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
    int count = 0;
    for (zCVob* vob : found) {
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        // Self lies in its own box and has to be left out. The other's QueryGuild is compared with
        // self's QueryTrueGuild; these are two separate queries, so two NPCs need not count each
        // other alike.
        if (npc && npc != &self && IsFitForScriptAction(*npc) && npc->QueryGuild() == self.QueryTrueGuild()) ++count;
    }
    return count;
}

// There are three outcomes: true means the level was hit; false with met set means an object was
// hit; false with met null means that nothing was hit or self has no world. A caller that looks
// only at the result misses the objects.
bool ProbeWayAhead(oCNpc& self, float length, zCVob*& met) {
    // Cleared first, so that met holds no earlier value on the early returns.
    met = nullptr;
    zCWorld* world = self.GetHomeWorld();
    if (!world) return false;
    const zVECTOR3 from = self.GetWorldPos();
    // Self is excluded, since the ray starts at its own position.
    if (!world->RayCastNearestIgnoring(from, self.GetForwardDir() * length, &self, 0)) return false;
    met = world->GetTraceRayReport().foundVob;
    // The level is an obstacle; what an object is, the caller decides.
    return !met;
}

}  // namespace oGameExternal

namespace {

// ---- senses ----------------------------------------------------------------------------------------

void AnswerSight(bool freeLine) {
    // Both NPC sight handlers run through here and differ only in the flag handed to CanSee.
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    ReturnInt(self && other && self->CanSee(other, freeLine) ? 1 : 0);
}

int Ext_Npc_CanSeeNpc() {
    AnswerSight(false);
    return 0;
}

int Ext_Npc_CanSeeNpcFreeLOS() {
    AnswerSight(true);
    return 0;
}

int Ext_Npc_CanSeeItem() {
    oCItem* item = PopItem();
    oCNpc* self = PopNpc();
    ReturnInt(self && item && self->CanSee(item, false) ? 1 : 0);
    return 0;
}

int Ext_Npc_CanSeeSource() {
    oCNpc* self = PopNpc();
    zCVob* source = self ? self->GetLastSoundSource() : nullptr;
    // A source can exist only if self does, so self needs no test of its own here.
    ReturnInt(source && self->CanSee(source, false) ? 1 : 0);
    return 0;
}

// Npc_IsNear(self, other): less than 500 units apart.
int Ext_Npc_IsNear() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    ReturnInt(self && other && self->IsNearTo(other) ? 1 : 0);
    return 0;
}

int Ext_Npc_HasDetectedNpc() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    ReturnInt(self && other && self->HasNearbyVob(other) ? 1 : 0);
    return 0;
}

int Ext_Npc_GetComrades() {
    oCNpc* self = PopNpc();
    ReturnInt(self ? CountComrades(*self) : 0);
    return 0;
}

// Npc_IsWayBlocked(self): the level or an NPC right ahead, or no ground
// ahead to step on.
int Ext_Npc_IsWayBlocked() {
    oCNpc* self = PopNpc();
    if (!self) {
        ReturnInt(0);
        return 0;
    }
    // Keep this ahead of the box: the ray's length is worked out from the box read next.
    self->FetchModel();
    const zTAlignedBox3D box = self->GetLocalBBox();
    // Half the box's depth plus 100 units: for z from -40 to 40 that is 80 * 0.5 + 100 = 140,
    // which reaches 100 beyond the front of the box.
    const float length = (box.maxs.z - box.mins.z) * 0.5f + 100.0f;
    zCVob* met = nullptr;
    int blocked = 0;
    // The probe has to run first, as it fills met for the cast. An object that is not an NPC does
    // not block by itself; the human AI's check for room ahead then decides, and with another kind
    // of AI the way counts as free.
    if (ProbeWayAhead(*self, length, met) || zDYNAMIC_CAST<oCNpc>(met)) blocked = 1;
    else if (auto* human = zDYNAMIC_CAST<oCAIHuman>(self->GetAI())) blocked = human->HasRoomAhead(false) ? 0 : 1;
    ReturnInt(blocked);
    return 0;
}

// ---- distances -------------------------------------------------------------------------------------

int Ext_Npc_GetDistToNpc() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    ReturnInt(self && other ? ScriptDistance(self->DistanceTo(other)) : kNoDistance);
    return 0;
}

int Ext_Npc_GetDistToItem() {
    oCItem* item = PopItem();
    oCNpc* self = PopNpc();
    ReturnInt(self && item ? ScriptDistance(self->DistanceTo(item)) : kNoDistance);
    return 0;
}

int Ext_Npc_GetDistToPlayer() {
    oCNpc* self = PopNpc();
    oCNpc* hero = oCGame::GetHero();
    // Uses ApproxDistanceTo, not DistanceTo, so the number may differ from what Npc_GetDistToNpc
    // gives for the hero.
    ReturnInt(self && hero ? ScriptDistance(self->ApproxDistanceTo(hero)) : kNoDistance);
    return 0;
}

int Ext_Npc_GetHeightToNpc() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    // Only the y axis counts, and the sign is dropped: heights of 350 and 120.5 differ by 229.5,
    // which gives 229 in either order.
    ReturnInt(self && other ? ScriptDistance(std::fabs(self->GetWorldPos().y - other->GetWorldPos().y)) : kNoDistance);
    return 0;
}

zCWayNet* WayNetOf(oCNpc* npc) {
    zCWorld* world = npc ? npc->GetHomeWorld() : nullptr;
    return world ? world->GetWayNet() : nullptr;
}

int Ext_Npc_GetDistToWP() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    // The NPC must be in a world, but the name is looked up in the way net of the script session's
    // world. An unknown name leaves waypoint null and gives kNoDistance.
    zCWaypoint* waypoint = nullptr;
    if (self && self->GetHomeWorld())
        if (oCWorld* world = ScriptSessionWorld(); world && world->GetWayNet())
            waypoint = world->GetWayNet()->LookupWaypoint(name);
    ReturnInt(waypoint
                  ? ScriptDistance(oCNpcSpawner::EstimateDistance(self->GetWorldPos(), waypoint->GetPositionWorld()))
                  : kNoDistance);
    return 0;
}

// ---- ways and free points --------------------------------------------------------------------------

void AnswerWaypoint(bool second) {
    // One string serves both waypoint handlers, so a call to either replaces the text of the one
    // before.
    static zSTRING result;
    oCNpc* self = PopNpc();
    zCWaypoint* waypoint = nullptr;
    if (zCWayNet* waynet = WayNetOf(self))
        waypoint =
            second ? waynet->SecondClosestWaypoint(self->GetWorldPos()) : waynet->ClosestWaypoint(self->GetWorldPos());
    ReturnString(result, waypoint ? zSTRING(waypoint->GetName()) : zSTRING());
}

int Ext_Npc_GetNearestWP() {
    AnswerWaypoint(false);
    return 0;
}

int Ext_Npc_GetNextWP() {
    AnswerWaypoint(true);
    return 0;
}

// Npc_IsOnFP(self, name): the nearest free point of the name within 100
// units is the one the NPC holds.
int Ext_Npc_IsOnFP() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    zCVob* spot = self ? self->FindFreePoint(name, true, 100.0f) : nullptr;
    auto* freePoint = zDYNAMIC_CAST<zCVobSpot>(spot);
    // Standing at the point is not enough: one that is held by another NPC or by nobody gives 0.
    ReturnInt(freePoint && freePoint->GetHolder() == self ? 1 : 0);
    return 0;
}

// ---- rooms -------------------------------------------------------------------------------------------

int Ext_Npc_IsPlayerInMyRoom() {
    oCNpc* self = PopNpc();
    oCRoomList* rooms = Rooms();
    ReturnInt(self && rooms && rooms->IsPlayerInMyRoom(self) ? 1 : 0);
    return 0;
}

int Ext_Npc_WasPlayerInMyRoom() {
    oCNpc* self = PopNpc();
    oCRoomList* rooms = Rooms();
    ReturnInt(self && rooms && rooms->WasPlayerInMyRoom(self) ? 1 : 0);
    return 0;
}

// Both outside every room counts as the same room.
int Ext_Npc_IsInPlayersRoom() {
    oCNpc* self = PopNpc();
    oCRoomList* rooms = Rooms();
    ReturnInt(self && rooms && rooms->IsInPlayersRoom(self, self) ? 1 : 0);
    return 0;
}

int Ext_Npc_GetPortalOwner() {
    oCNpc* self = PopNpc();
    oCRoomList* rooms = Rooms();
    // The owner found by the room list still passes through NpcInSessionWorld, so the script may
    // get none although the room has one.
    ReturnNpc(self && rooms ? NpcInSessionWorld(rooms->GetPortalOwner(self)) : nullptr);
    return 0;
}

int Ext_Npc_GetPortalGuild() {
    oCNpc* self = PopNpc();
    oCRoomList* rooms = Rooms();
    // A missing NPC or room list gives -1, whereas Npc_GetTrueGuild answers 0 for a missing NPC.
    ReturnInt(self && rooms ? rooms->GetPortalGuild(self) : -1);
    return 0;
}

}  // namespace

// Adds to the end of the list; the names are the ones scripts call, so renaming one here breaks
// the scripts that use it.
void AddSenseScriptHandlers(oTScriptHandlerList& list) {
    list.emplace_back("Npc_CanSeeNpc", &Ext_Npc_CanSeeNpc);
    list.emplace_back("Npc_CanSeeNpcFreeLOS", &Ext_Npc_CanSeeNpcFreeLOS);
    list.emplace_back("Npc_CanSeeItem", &Ext_Npc_CanSeeItem);
    list.emplace_back("Npc_CanSeeSource", &Ext_Npc_CanSeeSource);
    list.emplace_back("Npc_IsNear", &Ext_Npc_IsNear);
    list.emplace_back("Npc_HasDetectedNpc", &Ext_Npc_HasDetectedNpc);
    list.emplace_back("Npc_GetComrades", &Ext_Npc_GetComrades);
    list.emplace_back("Npc_IsWayBlocked", &Ext_Npc_IsWayBlocked);
    list.emplace_back("Npc_GetDistToNpc", &Ext_Npc_GetDistToNpc);
    list.emplace_back("Npc_GetDistToItem", &Ext_Npc_GetDistToItem);
    list.emplace_back("Npc_GetDistToPlayer", &Ext_Npc_GetDistToPlayer);
    list.emplace_back("Npc_GetHeightToNpc", &Ext_Npc_GetHeightToNpc);
    list.emplace_back("Npc_GetDistToWP", &Ext_Npc_GetDistToWP);
    list.emplace_back("Npc_GetNearestWP", &Ext_Npc_GetNearestWP);
    list.emplace_back("Npc_GetNextWP", &Ext_Npc_GetNextWP);
    list.emplace_back("Npc_IsOnFP", &Ext_Npc_IsOnFP);
    list.emplace_back("Npc_IsPlayerInMyRoom", &Ext_Npc_IsPlayerInMyRoom);
    list.emplace_back("Npc_WasPlayerInMyRoom", &Ext_Npc_WasPlayerInMyRoom);
    list.emplace_back("Npc_IsInPlayersRoom", &Ext_Npc_IsInPlayersRoom);
    list.emplace_back("Npc_GetPortalOwner", &Ext_Npc_GetPortalOwner);
    list.emplace_back("Npc_GetPortalGuild", &Ext_Npc_GetPortalGuild);
}
