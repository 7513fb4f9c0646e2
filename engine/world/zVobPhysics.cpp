// The per-frame rigid-body step of a vob, going to sleep once it rests on
// the ground, and the automatic linking of vobs to movers they stand on.
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cmath>

namespace {

// Cleared while a link or an unlink relinks a vob, so that the movement
// phases run inside do not link or unlink again.
bool linkGuard = true;
bool unlinkGuard = true;

bool Eligible(zCVob* vob) {
    const bool character = vob->CharacterKind() != 0;
    return character != vob->GetPhysicsEnabled();
}

bool MayLink(zCVob* vob) {
    return vob && Eligible(vob) && !vob->GetStaticVob() && vob->GetCollDetDyn() && vob->GetHomeWorld();
}

zCVob* HitVob(zCVob* mover, const zVECTOR3& start, const zVECTOR3& ray) {
    zTTraceRayReport report;
    if (!mover->IntersectRay(start, ray, 0, report)) return nullptr;
    return report.foundVob;
}

// Moves the vob's subtree under a new parent (null: the top) keeping its
// world matrix; collision stays off meanwhile.
void Relink(zCVob* vob, zCVob* newParent) {
    const bool cdDyn = vob->GetCollDetDyn(), cdStat = vob->GetCollDetStat();
    const zMATRIX4 matrix = vob->trafoOSToWS;
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    zCWorld* world = vob->GetHomeWorld();
    if (newParent) world->MoveVobSubtreeTo(vob, newParent);
    else world->MoveVobSubtreeToTop(vob);
    vob->SetWorldMatrix(matrix);
    vob->SetCollDetDyn(cdDyn);
    vob->SetCollDetStat(cdStat);
}

}  // namespace

void zCVob::DoPhysicsStep() {
    if (!flags1.physicsEnabled || !physicsBody || !IsInMovementPhase() || !collObj) return;
    zMATRIX4& pending = PendingMatrix();
    physicsBody->SetPosition(pending.GetPosition());
    physicsBody->Step();
    pending.SetPosition(physicsBody->GetPosition());
    FlagPositionChanged();
    if (collObjKind == &zCCollObjectCharacter::kind || !physicsBody->IsSliding()) return;

    const zVECTOR3 c = bbox3DWS.Center();
    const float tolerance = (c.y - bbox3DWS.mins.y) + 15.0f;
    const zVECTOR3 points[4] = {{bbox3DWS.mins.x, c.y, bbox3DWS.mins.z},
                                {bbox3DWS.mins.x, c.y, bbox3DWS.maxs.z},
                                {bbox3DWS.maxs.x, c.y, bbox3DWS.mins.z},
                                {bbox3DWS.maxs.x, c.y, bbox3DWS.maxs.z}};
    bool grounded = false;
    for (const zVECTOR3& p : points) {
        if (homeWorld && homeWorld->RayCastNearestIgnoring(p, zVECTOR3(0, -100000, 0), this, 0) &&
            std::fabs(homeWorld->GetTraceRayReport().foundIntersection.y - c.y) < tolerance) {
            grounded = true;
            break;
        }
    }
    if (!grounded) {
        physicsBody->SetSlideMode(false);
        return;
    }
    // The slide angle comes from an arc cosine: a slope of exactly 30 degrees
    // may read a rounding step above it.
    if (physicsBody->GetSlideAngle() <= 30.0f + 1e-3f && physicsBody->GetVelocity().LengthSquared() < 2500.0f) {
        if (!flags1.staticVob) {
            flags1.physicsEnabled = 0;
            physicsBody->StopMotion();
        }
        if (ai) ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);
        else PutToSleep(true);
    }
}

int zCVob::IsStandingOnMover(zCVob* vob, zCVob* mover) {
    if (!MayLink(vob) || vob->GetParentVob()) return 0;
    const zVECTOR3 start(vob->GetWorldPos().x, vob->bbox3DWS.maxs.y, vob->GetWorldPos().z);
    const zVECTOR3 ray(0, -100000, 0);
    if (mover) return HitVob(mover, start, ray) ? 1 : 0;
    zCWorld* world = vob->GetHomeWorld();
    if (!world->RayCastNearestIgnoring(start, ray, vob, 0x0011)) return 0;
    zCVob* hit = world->GetTraceRayReport().foundVob;
    return hit && hit->IsAutoLinkMover() ? 1 : 0;
}

void zCVob::AutoLinkToMover(zCVob* vob, zCVob* mover) {
    if (!linkGuard || !MayLink(vob) || vob->GetParentVob()) return;
    const float height = std::fabs(vob->bbox3DWS.maxs.y - vob->bbox3DWS.mins.y);
    const zVECTOR3 start(vob->GetWorldPos().x, vob->bbox3DWS.maxs.y, vob->GetWorldPos().z);
    const zVECTOR3 ray(0, -3.0f * height, 0);
    zCVob* hit = nullptr;
    if (mover) {
        hit = HitVob(mover, start, ray);
    } else if (vob->GetHomeWorld()->RayCastNearestIgnoring(start, ray, vob, 0x0011)) {
        hit = vob->GetHomeWorld()->GetTraceRayReport().foundVob;
    }
    if (!hit || !hit->IsAutoLinkMover() || hit->GetHomeWorld() != vob->GetHomeWorld()) return;
    linkGuard = false;
    Relink(vob, hit);
    if (!vob->GetStaticVob()) {
        vob->flags1.physicsEnabled = 0;
        if (vob->physicsBody) vob->physicsBody->StopMotion();
    }
    linkGuard = true;
}

void zCVob::AutoUnlinkFromMover(zCVob* vob) {
    if (!unlinkGuard || !vob) return;
    // The cheap test first: it runs at the end of every phase.
    zCVob* parent = vob->GetParentVob();
    if (!parent || !parent->IsAutoLinkMover() || !MayLink(vob)) return;
    const float height = std::fabs(vob->bbox3DWS.maxs.y - vob->bbox3DWS.mins.y);
    const zVECTOR3 start(vob->GetWorldPos().x, vob->bbox3DWS.maxs.y, vob->GetWorldPos().z);
    if (HitVob(parent, start, zVECTOR3(0, -1.5f * height, 0))) return;
    unlinkGuard = false;
    Relink(vob, nullptr);
    unlinkGuard = true;
}
