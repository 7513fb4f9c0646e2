/*
 * Answers the engine's character collision questions from the state of the NPC that owns the
 * object, falling back to a neutral answer when the parent is no NPC, and registers the kind with
 * the detector once.
 */
#include "game/npc/oCollObjectCharacter.h"

#include "engine/spatial/zCollisionDetector.h"
#include "game/npc/oNPC.h"

namespace {

oCNpc* OwnerNpc(const zCCollisionObject& object) { return zDYNAMIC_CAST<oCNpc>(object.GetParent()); }

bool s_testsRegistered = false;

}  // namespace

zTCollObjectKind oCCollObjectCharacter::kind = {&oCCollObjectCharacter::Create, 0, -1, "oCCollObjectCharacter"};

namespace {

const zCCollObjectKindRegistrar s_registrar(&oCCollObjectCharacter::kind, &oCCollObjectCharacter::Create);

}  // namespace

zCConvexPrimitiveEllipsoid* oCCollObjectCharacter::GetEllipsoid() {
    if (oCNpc* npc = OwnerNpc(*this)) npc->FetchModel();
    return zCCollObjectCharacter::GetEllipsoid();
}

bool oCCollObjectCharacter::IsOwnerLifeless() {
    const oCNpc* npc = OwnerNpc(*this);
    return npc && npc->IsLifeless();
}

// Only the vob given to ForceContacts uses up the count: after a count of 2, two calls return true
// and later ones false. The count goes on below zero but stops at -1000, so it cannot overflow.
bool oCCollObjectCharacter::ConsumeStepBudget(zCVob* vob) {
    if (!vob || vob != forcedContactVob) return false;
    const int before = forcedContactCount;
    if (forcedContactCount > -1000) --forcedContactCount;
    return before > 0;
}

float oCCollObjectCharacter::MaxTurnRadians() {
    oCNpc* npc = OwnerNpc(*this);
    // Converts degrees to radians.
    return npc ? npc->QueryTurnRate() * 0.017453292f : 1.0f;
}

void oCCollObjectCharacter::RegisterCollisionTests() {
    if (s_testsRegistered) return;
    zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
    if (!detector || kind.kindNumber < 0) return;
    s_testsRegistered = true;
    detector->RegisterCharacterKindPairTests(kind.kindNumber);
}
