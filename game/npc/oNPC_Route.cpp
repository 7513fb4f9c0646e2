// The go-to messages: a robust trace to a position or a vob, the route
// through the waynet leg by leg (ladders and jump ways included), free
// points and the alignment to them.
#include "engine/mesh/zModel.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oWaypoint.h"

#include <cmath>

namespace {

using Move = oCMsgMovement;

// Turns a member handler into the plain function the message table expects. A message of another
// class returns 1, the same result the handlers give when they are done.
template <int (oCNpc::*Handler)(oCMsgMovement&)>
int Run(oCNpc& npc, zCEventMessage& message) {
    auto* move = zDYNAMIC_CAST<oCMsgMovement>(&message);
    return move ? (npc.*Handler)(*move) : 1;
}

void PostUrgent(oCNpc& npc, zCEventMessage* message) {
    if (auto* npcMessage = zDYNAMIC_CAST<oCNpcMessage>(message)) npcMessage->SetHighPriority(1);
    if (zCEventManager* events = npc.GetEventManager()) events->ReceiveMessage(message, &npc);
    else message->Release();
}

}  // namespace

oTNpcMsgHandler oNpcInternal::RouteHandlerFor(int subType) {
    switch (subType) {
    case Move::EV_ROBUSTTRACE: return &Run<&oCNpc::EV_RobustTrace>;
    case Move::EV_GOTOPOS: return &Run<&oCNpc::EV_GotoPos>;
    case Move::EV_GOTOVOB: return &Run<&oCNpc::EV_GotoVob>;
    case Move::EV_GOROUTE: return &Run<&oCNpc::EV_GoRoute>;
    case Move::EV_GOTOFP: return &Run<&oCNpc::EV_GotoFP>;
    case Move::EV_ALIGNTOFP: return &Run<&oCNpc::EV_AlignToFP>;
    default: return nullptr;
    }
}

void oCNpc::AssignRoute(zCRoute* newRoute) {
    // The NPC owns its route. Without this test, assigning the route it already holds would delete
    // it and keep a dangling pointer. Passing null just drops the route.
    if (route == newRoute) return;
    delete route;
    route = newRoute;
}

int oCNpc::EV_RobustTrace(oCMsgMovement& msg) {
    // The in-use flag marks a message whose trace is already set up. Without it each call would
    // reset the trace and start it over.
    if (!msg.IsInUse()) {
        RbtReset();
        RbtInit(msg.targetPos, msg.targetVob.Get());
        rbt.Set(oTRobustTrace::STAND_AT_END, msg.targetMode != 0);
        msg.SetInUse(1);
    }
    return RbtUpdate();
}

int oCNpc::EV_GotoPos(oCMsgMovement& msg) {
    StandUp(true, true);
    if (!msg.IsInUse()) {
        RbtReset();
        RbtInit(msg.targetPos, nullptr);
        rbt.Set(oTRobustTrace::STAND_AT_END, true);
        // Set after RbtInit, so that this value holds whatever the initialisation put there.
        rbt.reach2 = 10000.0f;
        msg.SetInUse(1);
    }
    msg.targetMode = 1;
    return RbtUpdate();
}

// Has no one-time setup: target, position and time are written anew on each call, so the NPC keeps
// after a vob that moves. A vob that no longer exists ends the message.
int oCNpc::EV_GotoVob(oCMsgMovement& msg) {
    zCVob* vob = msg.targetVob.Get();
    if (!vob) return 1;
    rbt.timeLeft = 500.0f;
    rbt.targetVob = vob;
    rbt.targetPos = vob->GetWorldPos();
    rbt.Set(oTRobustTrace::STAND_AT_END, true);
    rbt.reach2 = 40000.0f;
    return RbtGotoFollowPosition();
}

// Works through the route one leg per call. A leg is posted as urgent messages that run ahead of
// this one, and the handler returns 0 so that it can go on with the next leg afterwards. It
// returns 1 when no route is found, or once the route has ended and the NPC stands.
int oCNpc::EV_GoRoute(oCMsgMovement& msg) {
    if (!anictrl) return 1;
    if (!anictrl->IsInWalkLoop() && !anictrl->IsInStandPose()) StandUp(false, true);
    if (!msg.IsInUse()) {
        RbtReset();
        msg.SetInUse(1);
        zCWorld* world = GetHomeWorld();
        zCWayNet* net = world ? world->GetWayNet() : nullptr;
        zCRoute* found = nullptr;
        if (net) {
            // A target name takes precedence; the position is used only when the name is empty.
            found = msg.targetName.IsEmpty() ? net->FindRoute(GetWorldPos(), msg.targetPos, this)
                                             : net->FindRoute(GetWorldPos(), msg.targetName, this);
        }
        AssignRoute(found);
        if (!route) return 1;
        // The start counts as a reached waypoint, so the first leg is posted in this same call.
        rbt.Set(oTRobustTrace::REACHED, true);
    }
    bool end = false;
    if (rbt.Has(oTRobustTrace::REACHED)) {
        zCWaypoint* next = route ? route->GetNextWaypoint() : nullptr;
        if (!next) {
            end = true;
        } else {
            // Cleared before the leg starts, so if it is still clear on the next call, the leg did
            // not get the NPC to the waypoint.
            rbt.Set(oTRobustTrace::REACHED, false);
            const zVECTOR3 at = next->GetPositionWorld();
            auto* way = dynamic_cast<oCWay*>(route->GetCurrentWay());
            auto* ladder = way ? zDYNAMIC_CAST<oCMobInter>(way->GetLadder()) : nullptr;
            if (ladder) {
                anictrl->PlayAni(anictrl->GetStandAni());
                if (!ladder->CanInteractWith(this)) {
                    rbt.Set(oTRobustTrace::WAIT_FOR_LADDER, true);
                    return 0;
                }
                const zCWaypoint* other = way->GetGoalWaypoint(next);
                // The higher end of the way decides the direction. If the next waypoint is at
                // height 500 and the other at 100, wanted is 100 and the NPC approaches the bottom
                // of the ladder's box; the other way round, or at equal height, wanted is 1 and it
                // approaches the top.
                const int wanted = next->GetPositionWorld().y > other->GetPositionWorld().y ? 100 : 1;
                // Urgent messages go in front: they run in the reverse order.
                PostUrgent(*this, new oCMsgManipulate(oCMsgManipulate::EV_USEMOB, ladder, -1));
                PostUrgent(*this, new oCMsgManipulate(oCMsgManipulate::EV_USEMOB, ladder, wanted));
                PostUrgent(*this, new Move(Move::EV_TURNTOVOB, static_cast<zCVob*>(ladder)));
                const zTAlignedBox3D& box = ladder->GetBBox3DWorld();
                zVECTOR3 foot = ladder->GetWorldPos();
                foot.y = wanted == 1 ? box.maxs.y : box.mins.y;
                PostUrgent(*this, new Move(Move::EV_GOTOPOS, foot));
                rbt.Set(oTRobustTrace::WAIT_FOR_LADDER, false);
                rbt.Set(oTRobustTrace::REACHED, true);
                return 0;
            }
            zCWay* current = route->GetCurrentWay();
            // A way is jumped only if it has a chasm depth and is marked jumpable; otherwise it
            // gets the ordinary trace below. The turn is posted last so that it runs before the
            // jump.
            if (current && current->GetChasmDepth() != 0.0f && current->IsJumpable()) {
                anictrl->PlayAni(anictrl->GetStandAni());
                PostUrgent(*this, new Move(Move::EV_JUMP, at));
                PostUrgent(*this, new Move(Move::EV_TURNTOPOS, at));
                rbt.Set(oTRobustTrace::REACHED, true);
                return 0;
            }
            PostUrgent(*this, new Move(Move::EV_ROBUSTTRACE, at));
            return 0;
        }
    }
    // A ladder that refused the NPC ends the route from the frame after; the
    // waiting flag holds that end until the NPC stands.
    if (!end && !rbt.Has(oTRobustTrace::REACHED)) {
        if (!rbt.Has(oTRobustTrace::WAIT_FOR_LADDER)) {
            // The last leg was not reached and no ladder is the cause. Clearing the in-use flag
            // makes the next call search a new route from where the NPC is now.
            msg.SetInUse(0);
            return 0;
        }
        end = true;
    }
    if (!end) return 0;
    // May run several times until the NPC stands. With the route gone, a later call finds no next
    // waypoint and arrives here again; after a refused ladder the waiting flag leads here instead,
    // which is why it is cleared only at the very end.
    AssignRoute(nullptr);
    anictrl->EndTurning();
    anictrl->ReturnToStand();
    if (!anictrl->IsInStandPose()) return 0;
    rbt.Set(oTRobustTrace::WAIT_FOR_LADDER, false);
    return 1;
}

int oCNpc::EV_GotoFP(oCMsgMovement& msg) {
    StandUp(true, true);
    // The free point found is stored in the message, so later calls keep heading for the same spot
    // instead of searching again. If none is found, the message is finished.
    if (!msg.targetVob.Get() && !msg.targetName.IsEmpty())
        msg.targetVob.Set(FindFreePoint(msg.targetName, msg.targetMode != 0, 700.0f));
    zCVob* spot = msg.targetVob.Get();
    if (!spot) return 1;
    if (!msg.IsInUse()) {
        RbtReset();
        RbtInit(spot->GetWorldPos(), spot);
        rbt.Set(oTRobustTrace::STAND_AT_END, true);
        rbt.reach2 = 2500.0f;
        msg.SetInUse(1);
        if (auto* fp = zDYNAMIC_CAST<zCVobSpot>(spot)) fp->MarkAsUsed(30000.0f, this);
    }
    if (!RbtUpdate()) return 0;
    // Faces the way the spot faces, not the spot itself: the target lies 200 units ahead of the
    // NPC along the spot's forward direction. With the NPC at (100, 0, 50) and forward (0, 0, 1)
    // it turns to (100, 0, 250).
    return TurnToPos(GetWorldPos() + spot->GetForwardDir() * 200.0f) < 3.0f ? 1 : 0;
}

int oCNpc::EV_AlignToFP(oCMsgMovement& msg) {
    if (!msg.IsInUse()) {
        zCWorld* world = GetHomeWorld();
        if (!world) return 1;
        const zVECTOR3 p = GetWorldPos();
        zTAlignedBox3D box;
        // The search reaches 100 units to each side on all axes: around (500, 0, 300) it covers x
        // 400 to 600, y -100 to 100 and z 200 to 400. The first spot held by this NPC is taken and
        // kept in the message, so the search is not repeated.
        box.mins = p - zVECTOR3(100, 100, 100);
        box.maxs = p + zVECTOR3(100, 100, 100);
        std::vector<zCVob*> found;
        world->GetBspTree()->GatherVobsInBox(box, found);
        zCVobSpot* held = nullptr;
        for (zCVob* vob : found)
            if (auto* spot = zDYNAMIC_CAST<zCVobSpot>(vob); spot && spot->GetHolder() == this) {
                held = spot;
                break;
            }
        if (!held) return 1;
        msg.targetVob.Set(held);
        msg.SetInUse(1);
    }
    zCVob* spot = msg.targetVob.Get();
    if (!spot) return 1;
    // Same turn as at the end of EV_GotoFP, but with a tighter limit of 1 instead of 3.
    return TurnToPos(GetWorldPos() + spot->GetForwardDir() * 200.0f) <= 1.0f ? 1 : 0;
}
