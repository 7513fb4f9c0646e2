/*
 * Tells the route search which waypoints and ways an NPC can use, and finds the ladder and the
 * door standing on a way. Connect gathers the vobs in the box between the two ends, and
 * AttachObstacles picks from them and stores matches through Assign. CanBeUsedBy later reads the
 * stored ladder. A vob that is no NPC passes both usability tests.
 */
#include "game/session/oWaypoint.h"

#include "engine/spatial/zBBox3D.h"
#include "engine/world/zWorld.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobInter.h"
#include "game/items/oMobLadder.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLadderRayFlags = 4;

const oCNpc* AsNpc(const zCVob* vob) { return zDYNAMIC_CAST<const oCNpc>(vob); }
}  // namespace

bool oCWaypoint::CanBeUsedBy(const zCVob* vob) {
    const oCNpc* npc = AsNpc(vob);
    if (!npc || GetWaterDepth() <= 0) return true;
    if (IsUnderWater() && npc->CanDive()) return true;
    return npc->CanSwim();
}

oCWay::~oCWay() {
    Assign(ladder, nullptr);
    Assign(door, nullptr);
}

// The new object is referenced before the old one is released. Null just empties the slot, which
// is how the destructor gives both references back.
void oCWay::Assign(zCVob*& slot, zCVob* vob) {
    if (slot == vob) return;
    if (vob) vob->AddReference();
    if (slot) slot->Release();
    slot = vob;
}

bool oCWay::CanBeUsedBy(const zCVob* vob) {
    const oCNpc* npc = AsNpc(vob);
    if (!npc) return true;
    if (ladder) return !npc->IsCreatureGuild();
    const float drop = GetChasmDepth();
    // A gap of 250 is jumped at any depth. One of 400 with a drop of 450 needs a safe drop height
    // of at least 450, and with a drop of 600 it is refused.
    if (IsJumpable()) {
        if (JumpDistance() <= kShortGap) return true;
        if (drop > npc->QuerySafeDropHeight()) return false;
        return drop <= kMaxDrop;
    }
    return drop <= 0.0f || drop <= npc->QuerySafeDropHeight();
}

// no caller here: a route asks every door in its way to open by its scheme name, not by the way
bool oCWay::IsObjectOnWay(const zCVob* vob) { return vob && (vob == ladder || vob == door); }

void oCWay::AttachObstacles(const std::vector<zCVob*>& candidates) {
    const zCWaypoint* a = GetLeftWaypoint();
    const zCWaypoint* b = GetRightWaypoint();
    if (!a || !b) return;
    const zVECTOR3 first = a->GetPositionWorld();
    const zVECTOR3 second = b->GetPositionWorld();
    for (zCVob* vob : candidates) {
        if (zDYNAMIC_CAST<oCMobLadder>(vob)) {
            const zVECTOR3 low = first.y <= second.y ? first : second;
            const zVECTOR3 high = first.y <= second.y ? second : first;
            zTTraceRayReport report;
            const zTAlignedBox3D& box = vob->GetBBox3DWorld();
            const float middle = (box.mins.y + box.maxs.y) * 0.5f;
            // On a way rising from 0 to 400, a ladder spanning 0 to 420 has its middle at 210 and
            // can match; one spanning 380 to 900 (640) cannot.
            if (vob->IntersectRay(low, high - low, kLadderRayFlags, report) && middle > low.y && middle < high.y)
                Assign(ladder, vob);
        } else if (zDYNAMIC_CAST<oCMobDoor>(vob)) {
            zVECTOR3 toDoor = vob->GetWorldPos() - first;
            zVECTOR3 along = second - first;
            // Equal heights take the slope out of the comparison. A door 100 along and 10 aside is
            // about 5 degrees off and matches; at 20 aside it is about 11 and does not.
            toDoor.y = 1.0f;
            along.y = 1.0f;
            toDoor.Normalize();
            along.Normalize();
            // Rounding can push the product just past 1, where acos yields NaN.
            const float dot = std::clamp(toDoor * along, -1.0f, 1.0f);
            const int angle = static_cast<int>(std::acos(dot) * 57.295776f);
            if (std::abs(angle) < kDoorAngle) Assign(door, vob);
        }
    }
}

void oCWay::Connect(zCWaypoint* leftWp, zCWaypoint* rightWp) {
    zCWay::Connect(leftWp, rightWp);
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    if (!world || !leftWp || !rightWp) return;
    const zVECTOR3& p = leftWp->GetPositionWorld();
    const zVECTOR3& q = rightWp->GetPositionWorld();
    const zTAlignedBox3D box(zVECTOR3(std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)),
                             zVECTOR3(std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)));
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(box, found);
    AttachObstacles(found);
}
