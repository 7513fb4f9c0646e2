// The attack-reach tests of an NPC: how far the target's box lies along the
// line between the two, measured horizontally, against the NPC's reach.
#include "engine/spatial/zBBox3D.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

#include <cmath>

namespace {

float HorizontalDistance(const zVECTOR3& a, const zVECTOR3& b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// The horizontal distance to the target's box along the line from the NPC
// (the distance of the centres when the line misses the box).
float DistanceToBox(const oCNpc& npc, const zCVob& target, bool narrowForGuild) {
    const zVECTOR3 own = npc.GetWorldPos();
    const zVECTOR3 theirs = target.GetWorldPos();
    float distance = HorizontalDistance(own, theirs);
    zTAlignedBox3D box = target.GetBBox3DWorld();
    if (narrowForGuild)
        if (const oCNpc* other = zDYNAMIC_CAST<oCNpc>(&target)) {
            const int guild = other->QueryGuild();
            if (guild == 45 || guild == 47) {
                const zVECTOR3 centre = (box.mins + box.maxs) * 0.5f;
                const zVECTOR3 half = (box.maxs - box.mins) * 0.5f;
                box.mins = zVECTOR3(centre.x - half.x * 0.5f, box.mins.y, centre.z - half.z * 0.5f);
                box.maxs = zVECTOR3(centre.x + half.x * 0.5f, box.maxs.y, centre.z + half.z * 0.5f);
            }
        }
    const zVECTOR3 d = theirs - own;
    zVECTOR3 hit;
    if (box.IntersectRay(own - d * 2.0f, d * 4.0f, hit)) distance -= HorizontalDistance(hit, theirs);
    return distance;
}

int WeaponRange(const oCNpc& npc, bool& armed) {
    const oCItem* weapon = npc.QueryHandWeapon();
    armed = weapon != nullptr;
    return weapon ? weapon->GetScriptBlock()->GetInt(oCItem::OFS_RANGE) : 0;
}

}  // namespace

bool oCNpc::IsInAttackReach(zCVob* target, float& distance) {
    if (!target) return false;
    distance = DistanceToBox(*this, *target, true);
    if (!OverlapsInHeight(target)) return false;
    return QueryAttackReach() >= distance;
}

bool oCNpc::IsInExtendedReach(zCVob* target, float& distance) {
    if (!target) return false;
    distance = DistanceToBox(*this, *target, false);
    bool armed = false;
    const int range = WeaponRange(*this, armed);
    return static_cast<float>(fightRangeBase + 2 * (armed ? range : fightRangeFist)) >= distance;
}
