/*
 * Traces straight down from the vob and sets it just above the polygon hit; without a hit, or
 * outside a world, it stays where it is.
 */
#include "game/ai/oAIHuman_Stand.h"

#include "engine/spatial/zBspTree.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

zCLASS_DEFINITION(oCAIHuman_Stand, zCAIBase, 0, 0)

void oCAIHuman_Stand::UpdateAI(zCVob* host, int& removeHost) {
    removeHost = 0;
    zCWorld* world = host ? host->GetHomeWorld() : nullptr;
    if (!world) return;
    const zVECTOR3 pos = host->GetWorldPos();
    if (!world->RayCastNearestIgnoring(pos, zVECTOR3(0, -kGroundReach, 0), host, zTRACERAY_POLY_NEAREST)) return;
    const zVECTOR3 hit = world->GetTraceRayReport().foundIntersection;
    // Height of the position above the box's bottom, plus the gap: y 100 with the bottom at 20
    // gives 84.
    const float lift = pos.y - host->GetBBox3DWorld().mins.y + kGroundGap;
    host->SetWorldPos(zVECTOR3(hit.x, hit.y + lift, hit.z));
    host->EnablePhysics(false);
}
