#include "engine/world/zAIPlayer.h"

#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"

#include <cmath>
#include <numbers>

zCLASS_DEFINITION(zCAIPlayer, zCAIBase, 0, 1)

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
// 2 * gravity (981 units per second squared).
constexpr float kTwoG = 1962.0f;

}  // namespace

zCAIPlayer::zCAIPlayer() { ConfigureForSize(DEFAULT_SIZE_FACTOR); }

float zCAIPlayer::SizeFactorOfBounds(float width, float height, float depth) {
    return ((depth + width) * 0.8f + height) / 280.0f;
}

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
    jumpMomentum = 60000.0f * s;
    maxWalkSlope = 50.0f * kDegToRad;
    maxSlideSlope = 70.0f * kDegToRad;
    ledgeAngle1 = ledgeAngle2 = ledgeAngle3 = 45.0f * kDegToRad;
    alignMode = 0;
    chasmCheck = collOptionB = collOptionC = true;
}

void zCAIPlayer::BindVob(zCVob* newVob) {
    vob = newVob;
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
    if (model && model->GetClassDescriptor()->GetClassName() == "zCModel") {
        const zTAlignedBox3D box = model->GetBounds();
        const zVECTOR3 extent = box.GetExtent();
        s = SizeFactorOfBounds(extent.x, extent.y, extent.z);
    }
    ConfigureForSize(s);
}

float zCAIPlayer::GetJumpHeight() const {
    const zCPhysicsBody* body = vob ? vob->PeekPhysicsBody() : nullptr;
    const float m = body ? body->GetMass() : CHARACTER_MASS;
    return jumpMomentum * jumpMomentum / (m * m * kTwoG);
}

void zCAIPlayer::SetJumpHeight(float height) {
    const zCPhysicsBody* body = vob ? vob->PeekPhysicsBody() : nullptr;
    const float m = body ? body->GetMass() : CHARACTER_MASS;
    // A negative height has no jump: momentum 0 instead of NaN.
    jumpMomentum = height > 0.0f ? m * std::sqrt(kTwoG * height) : 0.0f;
}

int zCAIPlayer::WaterLevelForDepth(float depth) const {
    if (depth < wadeDepth) return zWATER_DRY;
    if (depth < swimDepth) return zWATER_WADE;
    return zWATER_SWIM;
}

zCAIPlayer::zTSlopeReaction zCAIPlayer::ClassifySlope(float slopeRadians) const {
    if (!(slopeRadians > maxWalkSlope) || !(slopeRadians < std::numbers::pi_v<float>)) return zSLOPE_WALK;
    return slopeRadians < maxSlideSlope ? zSLOPE_SLIDE : zSLOPE_BOUNCE;
}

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
