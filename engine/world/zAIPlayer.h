// zCAIPlayer: the movement base of characters. Bound to a character vob, it
// takes its limits from the size of the character's model (step height,
// wading and swimming depths, walkable and slidable slopes, jump momentum),
// tells water levels and floor slopes apart and keeps the lean (tilt) of the
// body. The engine never steps it on its own (UpdateAI does nothing): the
// game's character controllers call it from their own steps.
#pragma once

#include "engine/world/zAIBase.h"

#include <cstdint>

class zCVob;
class zCWorld;
class zCVisual;

class zCAIPlayer : public zCAIBase {
    zCLASS_DECLARATION(zCAIPlayer)
public:
    // How a character reacts to the floor under it.
    enum zTSlopeReaction : int {
        zSLOPE_WALK = 0,    // flat enough to stand on
        zSLOPE_SLIDE = 1,   // steeper than the walkable slope: slides down
        zSLOPE_BOUNCE = 2,  // at least the slidable slope: bounces off and falls
    };
    // Water levels.
    enum : int { zWATER_DRY = 0, zWATER_WADE = 1, zWATER_SWIM = 2 };

    // Size factor of a character whose visual gives no model bounds.
    static constexpr float DEFAULT_SIZE_FACTOR = 1000.0f / 280.0f;
    // Mass of a bound character's rigid body.
    static constexpr float CHARACTER_MASS = 80.0f;
    // A wading depth this large marks a character that never enters water.
    static constexpr float NO_WATER_DEPTH = 999999.0f;

    zCAIPlayer();

    void UpdateAI(zCVob* host, int& removeHost) override {
        (void)host;
        (void)removeHost;
    }

    // Binds the AI to the vob: its rigid body gets the character mass and
    // the limits follow the size of its model (the default size without).
    void BindVob(zCVob* vob);
    zCVob* GetVob() const { return vob; }
    zCWorld* GetWorld() const { return world; }

    // The size factor of model bounds: ((depth + width) * 0.8 + height) / 280.
    static float SizeFactorOfBounds(float width, float height, float depth);
    // Sets every size-dependent limit from the factor.
    void ConfigureForSize(float s);
    float GetSizeFactor() const { return sizeFactor; }

    // Height of a standing jump: momentum^2 / (mass^2 * 1962); the mass is
    // that of the bound vob's rigid body (the character mass without one).
    float GetJumpHeight() const;
    void SetJumpHeight(float height);
    float GetJumpMomentum() const { return jumpMomentum; }

    // Water level for a water depth above the floor: dry below the wading
    // depth, wading below the swimming depth, else swimming.
    int WaterLevelForDepth(float depth) const;
    // Reaction to a floor whose normal makes the angle (radians) with the
    // up axis.
    zTSlopeReaction ClassifySlope(float slopeRadians) const;

    // The lean: moves the current tilt towards the target (twice as fast
    // when returning to 0) without overshooting; returns the new tilt.
    float StepTilt(float frameMillis);
    void SetTiltTarget(float target) { tiltTarget = target; }
    float GetTiltTarget() const { return tiltTarget; }
    float GetTiltCurrent() const { return tiltCurrent; }
    // Roll in degrees the body should show for the current tilt.
    float GetTiltRollDegrees() const { return maxTiltDegrees * tiltCurrent; }

    float GetProbeRadius() const { return probeRadius; }
    float GetChasmProbeDistance() const { return chasmProbeDistance; }
    float GetMaxStepHeight() const { return maxStepHeight; }
    float GetWadeDepth() const { return wadeDepth; }
    float GetSwimDepth() const { return swimDepth; }
    float GetMaxWalkSlope() const { return maxWalkSlope; }
    float GetMaxSlideSlope() const { return maxSlideSlope; }
    float GetLedgeAngle1() const { return ledgeAngle1; }
    float GetAuxHeight(int index) const;
    void SetWadeDepth(float depth) { wadeDepth = depth; }
    bool EntersWater() const { return wadeDepth < NO_WATER_DEPTH; }

private:
    float sizeFactor = DEFAULT_SIZE_FACTOR;
    float probeRadius = 0.0f;
    float chasmProbeDistance = 0.0f;
    float maxStepHeight = 0.0f;
    float auxHeight1 = 0.0f;
    float auxHeight2 = 0.0f;
    float auxHeight3 = 0.0f;
    float auxHeight4 = 0.0f;
    float auxAngle = 0.0f;
    float wadeDepth = 0.0f;
    float swimDepth = 0.0f;
    float jumpMomentum = 0.0f;
    float maxWalkSlope = 0.0f;
    float maxSlideSlope = 0.0f;
    float ledgeAngle1 = 0.0f;
    float ledgeAngle2 = 0.0f;
    float ledgeAngle3 = 0.0f;

    zCVob* vob = nullptr;  // the host; not a reference
    zCVisual* model = nullptr;
    zCWorld* world = nullptr;

    uint8_t alignMode = 0;
    bool chasmCheck = false;
    bool collOptionB = false;
    bool collOptionC = false;
    bool staticCollAllowed = false;
    bool tiltEnabled = true;

    float tiltCurrent = 0.0f;
    float tiltTarget = 1.0f;
    float tiltRate = 0.003f;  // per millisecond
    float maxTiltDegrees = 10.0f;
};
