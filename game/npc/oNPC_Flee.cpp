// Fleeing from the enemy, one step per call while the NPC's queue is idle:
// a route to a waypoint away from the enemy when the waynet has one, else a
// direct flight by the robust trace to the point as far behind the NPC as
// the enemy stands before it.
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

namespace {

void PostRoute(oCNpc& npc, const zCWaypoint& target) {
    auto* go = new oCMsgMovement(oCMsgMovement::EV_GOROUTE, target.GetName());
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(go, &npc);
    else go->Release();
}

}  // namespace

int oCNpc::FleeFromEnemy() {
    oCNpc* foe = enemy;
    if (!foe || !IsSightLineFree(foe)) return 0;
    if (fleeDirect) {
        // The direct flight re-plans once its trace has ended, whether it got
        // there or ran out of time (a timed-out trace would otherwise end
        // again on every call and the NPC would stand still).
        if (fleeArrived) {
            fleeDirect = fleeArrived = false;
        } else {
            rbt.Set(oTRobustTrace::IN_RANGE, false);
            rbt.Set(oTRobustTrace::REACHED, false);
            rbt.Set(oTRobustTrace::STAND_AT_END, true);
            rbt.reach2 = 10000.0f;
            if (RbtUpdate()) fleeArrived = true;
        }
        return 0;
    }
    const zVECTOR3 own = GetWorldPos();
    zCWorld* world = GetHomeWorld();
    zCWayNet* net = world ? world->GetWayNet() : nullptr;
    fleeOffset = (foe->GetWorldPos() - own) * -2.0f;
    for (int i = 1; net && i <= 4; ++i) {
        const zVECTOR3 candidate = own + fleeOffset;
        zCWaypoint* closest = net->ClosestWaypoint(candidate);
        if (closest && closest != fleeWaypoint) {
            fleeWaypoint = closest;
            PostRoute(*this, *closest);
            return 0;
        }
        zCWaypoint* second = net->SecondClosestWaypoint(candidate);
        if (second && second == fleeWaypoint) return 0;
        if (second) {
            fleeWaypoint = second;
            PostRoute(*this, *second);
            return 0;
        }
        fleeOffset = fleeOffset * (-1.0f / static_cast<float>(i + 1));
    }
    fleeOffset = (foe->GetWorldPos() - own) * -2.0f;
    fleeWaypoint = nullptr;
    fleeArrived = false;
    fleeDirect = true;
    fleeTarget = own + fleeOffset;
    RbtInit(fleeTarget, nullptr);
    return 0;
}
