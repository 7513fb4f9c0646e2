// oCNpc: seeing, sensing and searching. The sense tests decide what the
// perception pass keeps; the searches answer the scripts' questions about
// what an NPC perceives around it; the enemy is chosen and kept here.
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Decides what an NPC senses, answers searches for objects and characters, and chooses and holds
// its enemy. The sense tests combine distance, ray casts through the home world and view angles.
// Some searches walk vobList, the objects already perceived, while others gather fresh candidates
// from the world's BSP tree in a cube around the NPC. The enemy pointer is shared state:
// AssignEnemy swaps it together with its reference, and FindNextTarget refills it once the old
// enemy is no longer fit.
enum : int {
    SENSE_SEE = 1,
    SENSE_SMELL = 4
};
// One flag set per kind of ray, for CanSee, IsLineOfSightFree and IsRaisedLineFree in that order.
// The last is the plain line's value with the lowest bit added.
enum : int {
    RAY_SIGHT = 0x120,
    RAY_LINE = 0x900,
    RAY_RAISED_LINE = 0x901
};
enum : int {
    AI_STATE_UNCONSCIOUS = -4,
    AI_STATE_FADEAWAY = -5
};

// The second argument is half the edge: 500 gives a cube 1000 units wide whose corners lie about
// 866 units from the centre, so it reaches farther diagonally than along an axis.
zTAlignedBox3D CubeAround(const zVECTOR3& at, float half) {
    const zVECTOR3 reach(half, half, half);
    return zTAlignedBox3D(at - reach, at + reach);
}

zVECTOR3 BoxCenter(const zCVob* vob) {
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    return (box.mins + box.maxs) * 0.5f;
}

}  // namespace

// Either the stored state index or the running state is enough to rule the character out, as is
// having no hitpoints left.
bool oCNpc::IsFitForAction() const {
    if (GetHitpoints() <= 0 || aiStateIndex == AI_STATE_UNCONSCIOUS || aiStateIndex == AI_STATE_FADEAWAY) return false;
    if (state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS) ||
        state.IsRunningState(oCNpc_States::NPC_AISTATE_FADEAWAY))
        return false;
    // The three spells that hold a character out of any action.
    for (const int spell : {33, 37, 39})
        if (FindActiveSpell(spell)) return false;
    return true;
}

// Passing null, the NPC itself or an unfit character clears the enemy. The enemy holds one
// reference; the old one is released last, when the member no longer points to it.
void oCNpc::AssignEnemy(oCNpc* npc) {
    if (npc == enemy && enemy && enemy->IsFitForAction()) return;
    oCNpc* old = enemy;
    enemy = nullptr;
    if (npc && npc != this && npc->IsFitForAction()) {
        npc->AddReference();
        enemy = npc;
    }
    if (old) old->Release();
}

// ---- senses ------------------------------------------------------------------------------------

bool oCNpc::CanSense(zCVob* vob) {
    if (!vob || vob == this) return false;
    // An item sitting in a slot is being worn or held and is not sensed as an object of its own.
    if (oCItem* item = zDYNAMIC_CAST<oCItem>(vob); item && item->TestFlags(oCItem::ITEM_INSLOT)) return false;
    const int senses = scriptBlock.GetInt(OFS_SENSES);
    // Smell needs only distance, with no ray and no angle. With senses 5 (see and smell) a vob
    // behind a wall is still sensed inside the range; with senses 1 it has to pass CanSee.
    if ((senses & SENSE_SMELL) && DistanceTo(vob) <= static_cast<float>(scriptBlock.GetInt(OFS_SENSESRANGE)))
        return true;
    return (senses & SENSE_SEE) && CanSee(vob, false);
}

bool oCNpc::CanSee(zCVob* vob, bool withoutAngle) {
    if (!vob) return false;
    // A character using a mob with BARREL in its scheme name, in state 1, cannot be seen at any
    // distance.
    if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob))
        if (oCMobInter* mob = npc->QueryInteractMob();
            mob && mob->GetScemeName().find("BARREL") != zSTRING::npos && mob->GetState() == 1)
            return false;
    const zVECTOR3 from = GetWorldPos(), to = vob->GetWorldPos();
    float d[3] = {std::fabs(to.x - from.x), std::fabs(to.y - from.y), std::fabs(to.z - from.z)};
    std::sort(d, d + 3);
    const float m = d[2], s = d[0] + d[1];
    // Estimates the distance without a square root: 15/16 of the largest axis difference plus 3/8
    // of the sum of the other two. Differences of 400, 300 and 0 give 375 + 112.5 = 487.5, where
    // the true length is 500.
    if (m - m / 16.0f + s / 4.0f + s / 8.0f > static_cast<float>(scriptBlock.GetInt(OFS_SENSESRANGE))) return false;
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    zVECTOR3 start = from;
    // The ray starts at the top of the NPC's box but keeps the direction between the two
    // positions, so it runs parallel to that line, raised by the same height at both ends.
    start.y = GetBBox3DWorld().maxs.y;
    std::vector<zCVob*> ignore{this, vob};
    if (world->RayCastAny(start, to - from, &ignore, RAY_SIGHT)) return false;
    if (withoutAngle) return true;
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(vob, azimuth, elevation);
    // The casts cut off the fraction, so an angle of 90.9 still counts as 90 and passes.
    return std::abs(static_cast<int>(azimuth)) <= 90 && std::abs(static_cast<int>(elevation)) <= 90;
}

bool oCNpc::IsLineOfSightFree(const zVECTOR3& position, zCVob* ignored) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    std::vector<zCVob*> ignore{this};
    if (ignored) ignore.push_back(ignored);
    const zVECTOR3 from = GetWorldPos();
    // The ray stops after 95 percent of the way, at 950 of 1000 units, so that something directly
    // at the goal does not block it.
    return !world->RayCastAny(from, (position - from) * 0.95f, &ignore, RAY_LINE);
}

bool oCNpc::IsRaisedLineFree(const zVECTOR3& position, zCVob* ignored) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    std::vector<zCVob*> ignore{this};
    if (ignored) ignore.push_back(ignored);
    zVECTOR3 from = GetWorldPos();
    // Only the start is raised by 100 units; the ray slopes from there towards the unraised goal.
    from.y += 100.0f;
    return !world->RayCastAny(from, (position - from) * 0.95f, &ignore, RAY_RAISED_LINE);
}

// Aims at the middle of the vob's box and ignores the vob itself, which would otherwise stop the
// ray.
bool oCNpc::IsSightLineFree(zCVob* vob) { return vob && IsLineOfSightFree(BoxCenter(vob), vob); }

bool oCNpc::OverlapsInHeight(const zCVob* other) const {
    if (!other) return false;
    const zTAlignedBox3D& mine = GetBBox3DWorld();
    const zTAlignedBox3D& theirs = other->GetBBox3DWorld();
    // A quarter of the other's height is the required overlap in both directions. If the other is
    // 200 high and stands lower, its top must reach 50 above this NPC's bottom; otherwise its
    // bottom must lie 50 below this NPC's top.
    const float q = (theirs.maxs.y - theirs.mins.y) * 0.25f;
    if (other->GetWorldPos().y < GetWorldPos().y) return theirs.maxs.y - q >= mine.mins.y;
    return theirs.mins.y <= mine.maxs.y - q;
}

// Compares squares to save the root: 250000 is 500 times 500, and exactly 500 units no longer
// counts as near.
bool oCNpc::IsNearTo(const zCVob* vob) const { return vob && SquaredDistanceTo(vob) < 250000.0f; }

bool oCNpc::HasNearbyVob(zCVob* vob) const {
    if (IsAnyPlayer() || !vob) return false;
    return std::find(vobList.begin(), vobList.end(), vob) != vobList.end();
}

// ---- searches over the perceived objects ---------------------------------------------------------

oCItem* oCNpc::DetectItem(uint32_t flags) {
    if (IsAnyPlayer()) return nullptr;
    oCItem* best = nullptr;
    for (zCVob* vob : vobList) {
        oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
        if (!item || item->TestFlags(oCItem::ITEM_INSLOT) || !item->TestFlags(flags)) continue;
        // The strict comparison keeps the item that comes first in the list when two are equally
        // far away.
        if (!best || SquaredDistanceTo(item) < SquaredDistanceTo(best)) best = item;
    }
    return best;
}

oCNpc* oCNpc::DetectPlayer() {
    if (IsAnyPlayer()) return nullptr;
    for (zCVob* vob : vobList)
        if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob); npc && npc->IsAnyPlayer()) return npc;
    return nullptr;
}

oCNpc* oCNpc::DetectNpc(int instance, int guild, int state, bool nearest) {
    return DetectNpcEx(instance, guild, state, nearest, false, false);
}

oCNpc* oCNpc::DetectNpcEx(int instance, int guild, int state, bool nearest, bool skipPlayer, bool onlyFit) {
    return DetectNpcExAtt(instance, guild, state, nearest, skipPlayer, onlyFit, -1);
}

oCNpc* oCNpc::DetectNpcExAtt(int instance, int guild, int state, bool nearest, bool skipPlayer, bool onlyFit,
                             int attitude) {
    if (IsAnyPlayer()) return nullptr;
    oCNpc* best = nullptr;
    for (zCVob* vob : vobList) {
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (!npc || npc == this) continue;
        // A negative filter value lets every NPC pass.
        if (instance >= 0 && npc->QueryInstanceIndex() != instance) continue;
        if (guild >= 0 && npc->QueryTrueGuild() != guild) continue;
        // Negative script states cannot be asked for, since they switch this filter off.
        if (state >= 0 && !npc->state.IsRunningState(state)) continue;
        if (skipPlayer && npc->IsAnyPlayer()) continue;
        if (onlyFit && !npc->IsFitForAction()) continue;
        // This is the other's attitude towards this NPC, the reverse of what FindNextTarget asks.
        // Only -1 switches it off.
        if (attitude != -1 && npc->QueryAttitudeTowards(this) != attitude) continue;
        // Without nearest the first match in list order wins, whatever its distance.
        if (!nearest) return npc;
        if (!best || SquaredDistanceTo(npc) < SquaredDistanceTo(best)) best = npc;
    }
    return best;
}

// ---- searches in a box around the NPC ------------------------------------------------------------

oCMobInter* oCNpc::FindMob(const zSTRING& scheme) {
    zCWorld* world = GetHomeWorld();
    if (!world) return nullptr;
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(CubeAround(GetWorldPos(), 500.0f), found);
    oCMobInter* best = nullptr;
    for (zCVob* vob : found) {
        oCMobInter* mob = zDYNAMIC_CAST<oCMobInter>(vob);
        if (!mob || mob->GetScemeName().find(scheme) == zSTRING::npos) continue;
        // Tested before the distance, so a near mob that is in use or hidden does not displace a
        // usable one farther away.
        if (!mob->IsUsableBy(this) || !IsLineOfSightFree(BoxCenter(mob), mob)) continue;
        if (!best || SquaredDistanceTo(mob) < SquaredDistanceTo(best)) best = mob;
    }
    return best;
}

zCVob* oCNpc::FindFreePoint(const zSTRING& name, bool nearest, float range) {
    zCWorld* world = GetHomeWorld();
    if (!world) return nullptr;
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(CubeAround(GetWorldPos(), range), found);
    std::vector<zCVobSpot*> spots;
    for (zCVob* vob : found)
        if (zCVobSpot* spot = zDYNAMIC_CAST<zCVobSpot>(vob)) spots.push_back(spot);
    // Once sorted, the first spot to pass the tests below is the nearest one, and the loop can
    // stop there.
    if (nearest)
        std::stable_sort(spots.begin(), spots.end(),
                         [&](zCVobSpot* a, zCVobSpot* b) { return SquaredDistanceTo(a) < SquaredDistanceTo(b); });
    for (zCVobSpot* spot : spots) {
        if (spot->GetObjectName().find(name) == zSTRING::npos || !spot->CanBeUsedBy(this)) continue;
        if (!IsLineOfSightFree(BoxCenter(spot), spot)) continue;
        // Without nearest, the spot the NPC already holds is passed over so that it gets a
        // different one; with nearest it may get its own spot back.
        if (!nearest && spot->GetHolder() == this) continue;
        return spot;
    }
    return nullptr;
}

int oCNpc::CountComrades() {
    zCWorld* world = GetHomeWorld();
    if (!world) return 0;
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(CubeAround(GetWorldPos(), QueryPerceptionRange(2)), found);
    int count = 0;
    for (zCVob* vob : found) {
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        // The NPC does not count itself: with two fit members of its guild around it the result is
        // 2.
        if (npc && npc != this && npc->IsFitForAction() && npc->QueryTrueGuild() == QueryTrueGuild()) ++count;
    }
    return count;
}

oCNpc* oCNpc::FindNextTarget() {
    // A fit enemy is kept even when another candidate is nearer, so the target does not jump
    // between opponents.
    if (enemy && enemy->IsFitForAction()) return enemy;
    oCNpc* best = nullptr;
    for (zCVob* vob : vobList) {
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (!npc || npc == this || !npc->IsFitForAction() || QueryAttitudeTowards(npc) != 0) continue;
        if (zCEventManager* events = npc->GetEventManager(1); events && events->HasCutscene()) continue;
        if (!best || SquaredDistanceTo(npc) < SquaredDistanceTo(best)) best = npc;
    }
    // Also called when nothing was found: a null here drops the old, unfit enemy and its
    // reference.
    AssignEnemy(best);
    return best;
}
