/*
 * Scales a character's movement limits to the size of its model and uses them to judge slopes,
 * water depth and landings. BindVob comes first: it takes world, visual and collision permission
 * from the object and sets the limits anew, and the actions then drive that object's physics, pose
 * and animations. Limits have defaults before any binding, and actions that need the object do
 * nothing without one. Savegames carry only the water level and a few heights, not the limits,
 * which come from the binding or the setters.
 */
#include "engine/world/zAIPlayer.h"

#include "engine/foundation/zArchiver.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <numbers>

zCLASS_DEFINITION(zCAIPlayer, zCAIBase, 0, 1)

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;
// 2 * gravity (981 units per second squared).
constexpr float kTwoG = 1962.0f;

}  // namespace

zCAIPlayer::zCAIPlayer() { ConfigureForSize(DEFAULT_SIZE_FACTOR); }

zCAIPlayer::~zCAIPlayer() {
    ReleaseEffects();
    ForgetLedgeInfo();
}

// A box 50 wide, 200 high and 50 deep gives (100 * 0.8 + 200) / 280 = 1. The factor is linear, so
// a model of half that size gives 0.5.
float zCAIPlayer::SizeFactorOfBounds(float width, float height, float depth) {
    return ((depth + width) * 0.8f + height) / 280.0f;
}

// Overwrites the limits and options as a whole, including values set through SetJumpHeight,
// SetAuxHeight or SetLedgeAngle, so those calls belong after BindVob. Lengths and momenta scale
// with the factor, angles do not: at 0.5 the swim depth is 75.5 while the walking slope stays at
// 50 degrees.
void zCAIPlayer::ConfigureForSize(float s) {
    // A degenerate model would give limits of 0 (or NaN): the default size.
    if (!(s > 0.0f) || !std::isfinite(s)) s = DEFAULT_SIZE_FACTOR;
    sizeFactor = s;
    probeRadius = 50.0f * s;
    chasmProbeDistance = 50.0f * s;
    maxStepHeight = 75.0f * s;
    auxHeight1 = 50.0f * s;
    auxHeight2 = 100.0f * s;
    auxHeight3 = 105.0f * s;
    auxHeight4 = 205.0f * s;
    auxAngle = 60.0f * kDegToRad;
    wadeDepth = 50.0f * s;
    swimDepth = 151.0f * s;
    // Jump height goes with the square of the momentum, so at equal mass half the size gives a
    // quarter of the height.
    jumpMomentum = 60000.0f * s;
    verticalLaunch = 60000.0f * s;
    maxWalkSlope = 50.0f * kDegToRad;
    maxSlideSlope = 70.0f * kDegToRad;
    ledgeAngle1 = ledgeAngle2 = ledgeAngle3 = 45.0f * kDegToRad;
    alignMode = zALIGN_NONE;
    chasmCheck = collOptionB = collOptionC = true;
}

// Compares the exact class descriptor, so a visual of a class derived from zCModel also yields
// null. Callers treat null as having no animations or nodes.
zCModel* zCAIPlayer::GetModel() const {
    if (!model || model->GetClassDescriptor() != zCModel::GetStaticClassDef()) return nullptr;
    return static_cast<zCModel*>(model);
}

// World, visual and static collision permission are read once here; if they change on the object
// later, it has to be bound again. Passing null drops them and restores the default limits.
void zCAIPlayer::BindVob(zCVob* newVob) {
    vob = newVob;
    headNode = nullptr;
    if (!vob) {
        model = nullptr;
        world = nullptr;
        ConfigureForSize(DEFAULT_SIZE_FACTOR);
        return;
    }
    staticCollAllowed = vob->GetCollDetStat();
    world = vob->GetHomeWorld();
    model = vob->GetVisual();
    vob->GetPhysicsBody()->SetMass(CHARACTER_MASS);
    // Only a skeletal model gives the character's size.
    float s = DEFAULT_SIZE_FACTOR;
    // GetModel reads the `model` member, so it has to be assigned before this point.
    if (zCModel* m = GetModel()) {
        headNode = m->FindNodeByName("BIP01 HEAD");
        const zTAlignedBox3D box = m->GetBounds();
        const zVECTOR3 extent = box.GetExtent();
        s = SizeFactorOfBounds(extent.x, extent.y, extent.z);
    }
    ConfigureForSize(s);
}

namespace {

// A kind is identified by the address of its static descriptor. A null object or another kind
// gives null.
zCCollObjectCharacter* AsCharacter(zCCollisionObject* object) {
    return object && object->Kind() == &zCCollObjectCharacter::kind ? static_cast<zCCollObjectCharacter*>(object)
                                                                    : nullptr;
}

}  // namespace

zCCollObjectCharacter* zCAIPlayer::GetCharColl() const { return vob ? AsCharacter(vob->GetCollObject()) : nullptr; }

// From v = p / m and h = v² / 2g. With a mass of 100 and a momentum of 60000, v is 600 and the
// height 360000 / 1962, about 183 units. Without a body the mass is the one BindVob assigns.
float zCAIPlayer::GetJumpHeight() const {
    const zCPhysicsBody* body = vob ? vob->PeekPhysicsBody() : nullptr;
    const float m = body ? body->GetMass() : CHARACTER_MASS;
    return jumpMomentum * jumpMomentum / (m * m * kTwoG);
}

// Inverse of GetJumpHeight. What is stored is the momentum for the present mass, so a later change
// of mass changes the height reached.
void zCAIPlayer::SetJumpHeight(float height) {
    const zCPhysicsBody* body = vob ? vob->PeekPhysicsBody() : nullptr;
    const float m = body ? body->GetMass() : CHARACTER_MASS;
    // A negative height has no jump: momentum 0 instead of NaN.
    jumpMomentum = height > 0.0f ? m * std::sqrt(kTwoG * height) : 0.0f;
}

// Indices run from 1 to 4. Others are ignored here and read as 0 in GetAuxHeight; the ledge angles
// do the same with 1 to 3.
void zCAIPlayer::SetAuxHeight(int index, float height) {
    switch (index) {
    case 1: auxHeight1 = height; break;
    case 2: auxHeight2 = height; break;
    case 3: auxHeight3 = height; break;
    case 4: auxHeight4 = height; break;
    default: break;
    }
}

float zCAIPlayer::GetLedgeAngle(int index) const {
    return index == 1 ? ledgeAngle1 : index == 2 ? ledgeAngle2 : index == 3 ? ledgeAngle3 : 0.0f;
}

void zCAIPlayer::SetLedgeAngle(int index, float radians) {
    if (index == 1) ledgeAngle1 = radians;
    else if (index == 2) ledgeAngle2 = radians;
    else if (index == 3) ledgeAngle3 = radians;
}

bool zCAIPlayer::IsPhysicsActive() const { return vob && vob->GetPhysicsEnabled(); }

// Each limit belongs to the deeper level. At size factor 1, a depth of 49 is dry, 50 wades and 151
// swims.
int zCAIPlayer::WaterLevelForDepth(float depth) const {
    if (depth < wadeDepth) return zWATER_DRY;
    if (depth < swimDepth) return zWATER_WADE;
    return zWATER_SWIM;
}

// With the limits at 50 and 70 degrees, 50 still walks, 60 slides and 70 bounces. The negated
// comparisons also send NaN and angles of pi or more to walking.
zCAIPlayer::zTSlopeReaction zCAIPlayer::ClassifySlope(float slopeRadians) const {
    if (!(slopeRadians > maxWalkSlope) || !(slopeRadians < std::numbers::pi_v<float>)) return zSLOPE_WALK;
    return slopeRadians < maxSlideSlope ? zSLOPE_SLIDE : zSLOPE_BOUNCE;
}

// Returning upright runs at the full rate, leaning towards another target at half: with a rate of
// 0.1 and 20 ms, the step is 2 or 1. Clamping to the target makes the two values exactly equal,
// which ends the motion.
float zCAIPlayer::StepTilt(float frameMillis) {
    if (!tiltEnabled || tiltCurrent == tiltTarget || !(frameMillis > 0.0f)) return tiltCurrent;
    const float step = frameMillis * tiltRate * (tiltTarget == 0.0f ? 1.0f : 0.5f);
    if (tiltCurrent < tiltTarget) {
        tiltCurrent = std::fmin(tiltCurrent + step, tiltTarget);
    } else {
        tiltCurrent = std::fmax(tiltCurrent - step, tiltTarget);
    }
    return tiltCurrent;
}

float zCAIPlayer::GetAuxHeight(int index) const {
    switch (index) {
    case 1: return auxHeight1;
    case 2: return auxHeight2;
    case 3: return auxHeight3;
    case 4: return auxHeight4;
    default: return 0.0f;
    }
}

// ---- actions -----------------------------------------------------------------------------------

bool zCAIPlayer::IsSliding() const {
    if (!vob || !vob->GetPhysicsEnabled()) return false;
    const zCPhysicsBody* body = vob->PeekPhysicsBody();
    return body && body->IsSliding();
}

void zCAIPlayer::StartFalling() {
    if (!vob) return;
    // Switching on a body that already moves would stop its motion first.
    if (!vob->GetPhysicsEnabled()) vob->EnablePhysics(true);
    // Comes after the switch, which may stop the body, so that the fall starts with the AI's own
    // velocity.
    vob->GetPhysicsBody()->AssignVelocity(velocity);
}

// Refuses while CheckSlide reports a slide or the floor is more than a step below; the negated
// comparison refuses a NaN distance too. A character without a skeletal model still lands, only
// without the animation.
int zCAIPlayer::Land(int aniId) {
    if (!vob || CheckSlide() != 0 || !(aboveFloor <= maxStepHeight)) return 0;
    if (zCModel* m = GetModel()) m->PlayAniById(aniId);
    vob->EnablePhysics(false);
    vob->ClearTilt();
    if (waterLevel == zWATER_DRY) dustRequested = true;
    return 1;
}

// Uses up the contact, so one contact starts at most one animation. The flag is cleared and 1
// returned even if there is no model to play it.
int zCAIPlayer::PlayContactAni(int aniId) {
    if (!hasContact) return 0;
    if (zCModel* m = GetModel()) m->PlayAniById(aniId);
    hasContact = false;
    return 1;
}

void zCAIPlayer::EnablePhysics(bool on) {
    if (vob) vob->EnablePhysics(on);
}

// Collision can only be switched on if the object had it when it was bound; switching off is not
// restricted.
void zCAIPlayer::SetStaticCollision(bool on) {
    staticCollWanted = staticCollAllowed ? on : false;
    if (vob) vob->SetCollDetStat(staticCollWanted);
}

// Moves the object by the distance the feet are off: position 100, feet at 10 and a target of 30
// give 120. The stored position and `feetY` stay as they were, so a repeated call does not add up.
void zCAIPlayer::SetFeetY(float y) {
    if (!vob) return;
    zVECTOR3 p = position;
    p.y -= feetY - y;
    vob->SetWorldPos(p);
}

// Positive degrees lower the view. Looking 30 degrees up, 20 gives a turn of 30 - 10 = 20, and -60
// gives 30 - 80 = -50, which stops at 80 up. Looking 70 down, 20 is cut to 80 - 70 = 10.
void zCAIPlayer::ChangePitchClamped(float degrees) {
    if (!vob) return;
    const zVECTOR3 forward = vob->trafoOSToWS.GetAxisZ();
    const zVECTOR3 right = vob->trafoOSToWS.GetAxisX();
    // The horizontal direction perpendicular to the right axis.
    zVECTOR3 level = CrossProduct(right, zVECTOR3(0, 1, 0));
    // The cross product can point backwards; it is flipped so that the angle is measured from the
    // side the object faces.
    if (level * forward < 0.0f) level = -level;
    level.NormalizeGuarded();
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
    // return NaN.
    const float p = std::acos(std::clamp(level * forward, -1.0f, 1.0f)) * kRadToDeg;
    // Turning about the local X axis by a positive angle lowers the forward
    // axis; a forward axis that points up has a negative pitch.
    const float turn = forward.y > 0.0f ? p - std::min(p - degrees, 80.0f) : std::min(p + degrees, 80.0f) - p;
    vob->TurnLocalX(turn);
}

void zCAIPlayer::ResetTilt() {
    if (!vob || !vob->GetHomeWorld()) return;
    // Clears the target together with the current value, as StepTilt would otherwise lean the
    // character again.
    tiltCurrent = tiltTarget = 0.0f;
    vob->ClearTilt();
}

// Node matrices are relative to the model, so each hand is taken to world space before the
// midpoint is formed. If the object, the model or either hand is missing, the character's position
// stands in.
zVECTOR3 zCAIPlayer::GetHandsPosition() const {
    zCModel* m = GetModel();
    if (!m || !vob) return position;
    zCModelNodeState* right = m->FindNodeByName("BIP01 R HAND");
    zCModelNodeState* left = m->FindNodeByName("BIP01 L HAND");
    if (!right || !left) return position;
    const zVECTOR3 r = vob->trafoOSToWS * m->ComputeNodeToModelMatrix(right).GetPosition();
    const zVECTOR3 l = vob->trafoOSToWS * m->ComputeNodeToModelMatrix(left).GetPosition();
    return (r + l) * 0.5f;
}

void zCAIPlayer::PlayStandAni() {
    if (zCModel* m = GetModel()) m->PlayAniById(0);
}

void zCAIPlayer::PlayFallAni() {
    if (zCModel* m = GetModel()) m->PlayAniByName("S_FALLDN");
}

void zCAIPlayer::HostVobRemovedFromWorld(zCVob* host, zCWorld* fromWorld) {
    (void)host;
    (void)fromWorld;
    // The destructor calls this as well, so ReleaseEffects must bear being called again with
    // nothing left to release.
    ReleaseEffects();
}

// ---- savegames ---------------------------------------------------------------------------------

void zCAIPlayer::WriteToArchive(zCArchiver& arc) {
    // Both directions skip archives that are not savegames. Entry names, types and order have to
    // match ReadFromArchive, so change the two together.
    if (!arc.InSavegame()) return;
    zCCollObjectCharacter* coll = GetCharColl();
    if (!vob || !coll) return;
    arc.WriteInt("waterLevel", waterLevel);
    // Floor, water and ceiling live in the collision object, the remaining heights in the AI
    // itself.
    arc.WriteFloat("floorY", coll->spatialState.floorY);
    arc.WriteFloat("waterY", coll->spatialState.waterY);
    arc.WriteFloat("ceilY", coll->spatialState.ceilingY);
    arc.WriteFloat("feetY", feetY);
    arc.WriteFloat("headY", headY);
    arc.WriteFloat("fallDistY", fallDistY);
    arc.WriteFloat("fallStartY", fallStartY);
}

void zCAIPlayer::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSavegame()) return;
    // The host comes from the archiver, not from `vob`, so reading does not depend on an earlier
    // BindVob.
    zCVob* host = zDYNAMIC_CAST<zCVob>(arc.GetParentObject());
    if (!host) return;
    zCCollObjectCharacter* coll = AsCharacter(host->GetCollObject());
    if (!coll) {
        // The host's own kind when it makes a character object, else a
        // plain character object.
        zCCollisionObject* made = nullptr;
        const zTCollObjectKind* kind = host->GetCollObjectKind();
        if (kind && kind->createFunc) made = kind->createFunc();
        coll = AsCharacter(made);
        if (!coll) {
            // The host's kind may have made an object that is not a character; it is dropped here.
            // Deleting null is harmless when nothing was made.
            delete made;
            coll = new zCCollObjectCharacter();
        }
        host->ReplaceCollObject(coll);
    }
    // A NaN or infinite height would spread through later height calculations, so it becomes 0.
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    const int level = arc.ReadInt("waterLevel");
    // A level outside the three known values counts as dry.
    waterLevel = level >= zWATER_DRY && level <= zWATER_SWIM ? level : zWATER_DRY;
    coll->spatialState.floorY = finite(arc.ReadFloat("floorY"));
    coll->spatialState.waterY = finite(arc.ReadFloat("waterY"));
    // A missing ceiling is stored as the largest float; keep it.
    const float ceil = arc.ReadFloat("ceilY");
    coll->spatialState.ceilingY = std::isnan(ceil) ? 0.0f : ceil;
    feetY = finite(arc.ReadFloat("feetY"));
    headY = finite(arc.ReadFloat("headY"));
    fallDistY = finite(arc.ReadFloat("fallDistY"));
    fallStartY = finite(arc.ReadFloat("fallStartY"));
}
