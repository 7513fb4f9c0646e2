// zCAIPlayer: the movement base of characters. Bound to a character vob, it
// takes its limits from the size of the character's model (step height,
// wading and swimming depths, walkable and slidable slopes, jump momentum).
// Once per frame the game's character step calls PrepareFrame: it measures
// the surroundings (feet and head height, height above the floor, water
// depth), sets up the character collision object for the frame and runs the
// physical state changes: falls and landing, slides and bounces off steep
// floors, buoyancy, the lean (tilt) and the alignment of the body to the
// ground. It also answers room tests and searches ledges for the game's AI,
// and leaves the traces of a moving character (splashes, water rings, dust,
// blood marks, weapon trails). The engine never steps it on its own
// (UpdateAI does nothing): the game's character controllers call it from
// their own steps.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zAIBase.h"

#include <cstdint>
#include <utility>
#include <vector>

class zCVob;
class zCWorld;
class zCVisual;
class zCModel;
class zCModelNodeState;
class zCMaterial;
class zCQuadMark;
class zCArchiver;

// The options the movement base hands to its character collision object
// each frame, on the collision object's configuration bits.
enum : uint8_t {
    // A character that never enters water: water surfaces are floors.
    zAIPLAYER_OPT_NO_WATER = zCHAR_CONFIG_IGNORE_WATER,
    // Option B of the binding: slide along walls.
    zAIPLAYER_OPT_B = zCHAR_CONFIG_SLIDE_ALONG_WALLS,
    // Option C of the binding (not while a fly animation runs): wall probes.
    zAIPLAYER_OPT_C = zCHAR_CONFIG_SOFT_COLLISION,
    // The probe centre is raised towards the head (ground alignment mode 2).
    zAIPLAYER_OPT_RAISED_CENTRE = zCHAR_CONFIG_HEAD_PROBE,
    // Walking on dry ground with the chasm test on: do not walk off drops.
    zAIPLAYER_OPT_DRY_GROUND = zCHAR_CONFIG_AVOID_DROPS,
    // Some running animation moves the root: keep the feet on the floor.
    zAIPLAYER_OPT_ROOT_MOTION = zCHAR_CONFIG_FOLLOW_FLOOR,
    // The host is a character of kind 1 (the player).
    zAIPLAYER_OPT_KIND_1 = zCHAR_CONFIG_IS_PLAYER,
};

class zCAIPlayer : public zCAIBase {
    zCLASS_DECLARATION(zCAIPlayer)
public:
    // How a character reacts to the floor under it.
    enum zTSlopeReaction : int {
        zSLOPE_WALK = 0,  // flat enough to stand on
        zSLOPE_SLIDE = 1,  // steeper than the walkable slope: slides down
        zSLOPE_BOUNCE = 2,  // at least the slidable slope: bounces off and falls
    };
    // Water levels.
    enum : int {
        zWATER_DRY = 0,
        zWATER_WADE = 1,
        zWATER_SWIM = 2
    };
    // Movement states (requested for the next frame, current).
    enum : int {
        zMOVE_GROUND = 0,
        zMOVE_AIR = 1,
        zMOVE_SWIM = 2,
        zMOVE_DIVE = 3
    };
    // Collision modes handed to the collision object.
    enum : int {
        zCOLL_GROUND = 0,
        zCOLL_AIR = 1,
        zCOLL_SLIDE = 2,
        zCOLL_SWIM = 3,
        zCOLL_DIVE = 4
    };
    // Ground alignment.
    enum : int {
        zALIGN_NONE = 0,
        zALIGN_GROUND = 1,
        zALIGN_GROUND_RAISED = 2
    };

    // A ledge found by DetectLedge.
    struct zTLedgeInfo {
        zVECTOR3 point{0, 0, 0};  // the edge
        zVECTOR3 intoWall{0, 0, 0};  // the negated wall normal
        zVECTOR3 acrossTop{0, 0, 0};  // along the top, away from the edge
        float freeDepth = 0.0f;  // free room on the top
    };

    // Size factor of a character whose visual gives no model bounds.
    static constexpr float DEFAULT_SIZE_FACTOR = 1000.0f / 280.0f;
    // Mass of a bound character's rigid body.
    static constexpr float CHARACTER_MASS = 80.0f;
    // A wading depth this large marks a character that never enters water.
    static constexpr float NO_WATER_DEPTH = 999999.0f;

    zCAIPlayer();
    ~zCAIPlayer() override;

    void UpdateAI(zCVob* host, int& removeHost) override {
        (void)host;
        (void)removeHost;
    }
    // The effect objects leave the world with the host.
    void HostVobRemovedFromWorld(zCVob* host, zCWorld* world) override;
    void HostVobAddedToWorld(zCVob* host, zCWorld* world) override {
        (void)host;
        (void)world;
    }
    // Savegames only: the measured heights and water level.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Plays the model animation with id 0.
    virtual void PlayStandAni();
    // Plays "S_FALLDN".
    virtual void PlayFallAni();

    // ---- binding --------------------------------------------------------------------------
    // Binds the AI to the vob: its rigid body gets the character mass and
    // the limits follow the size of its model (the default size without).
    void BindVob(zCVob* vob);
    zCVob* GetVob() const { return vob; }
    zCWorld* GetWorld() const { return world; }
    // The bound vob's visual when it is exactly a skeletal model.
    zCModel* GetModel() const;
    // The visual the movement base was bound with.
    zCVisual* GetBoundVisual() const { return model; }
    zCModelNodeState* GetHeadNode() const { return headNode; }

    // The size factor of model bounds: ((depth + width) * 0.8 + height) / 280.
    static float SizeFactorOfBounds(float width, float height, float depth);
    // Sets every size-dependent limit from the factor.
    void ConfigureForSize(float s);
    float GetSizeFactor() const { return sizeFactor; }

    // ---- the frame ------------------------------------------------------------------------
    // The per-frame step; does nothing unless the vob shows exactly a
    // skeletal model. Binds the vob first when it is not the bound one.
    void PrepareFrame(zCVob* vob);
    // The measuring part of PrepareFrame (also sets up the collision object
    // and runs the fall, landing and slide rules).
    void UpdateSurroundings();
    // Writes the frame's settings into the character collision object.
    void ConfigureCollObject(int state);
    void UpdateContactFlag();
    void CheckFallAndLanding();
    // 1 when it started, ended or bounced a slide on a slope.
    int CheckSlide();
    // The lean: steps the tilt and rolls the body to it.
    void UpdateTilt();
    // Turns the body towards the ground slope under its front and back.
    void AlignToGround();

    // ---- queries and actions -----------------------------------------------------------------
    // Height of a standing jump: momentum^2 / (mass^2 * 1962); the mass is
    // that of the bound vob's rigid body (the character mass without one).
    float GetJumpHeight() const;
    void SetJumpHeight(float height);
    float GetJumpMomentum() const { return jumpMomentum; }
    bool IsSliding() const;
    void StartFalling();
    // Lands with the animation when no slide began and the feet are within
    // the step height; 1 when it landed.
    int Land(int aniId);
    // Plays the animation after a contact of this frame; 1 when it did.
    int PlayContactAni(int aniId);
    void EnablePhysics(bool on);
    void SetStaticCollision(bool on);
    void SetFeetY(float y);
    void ChangePitchClamped(float degrees);
    void ResetTilt();
    zVECTOR3 GetHandsPosition() const;
    // The probe centre of ground alignment and the room tests.
    zVECTOR3 GetCenterPoint();

    // Water level for a water depth above the floor: dry below the wading
    // depth, wading below the swimming depth, else swimming.
    int WaterLevelForDepth(float depth) const;
    // Reaction to a floor whose normal makes the angle (radians) with the
    // up axis.
    zTSlopeReaction ClassifySlope(float slopeRadians) const;

    // Moves the current tilt towards the target (twice as fast when
    // returning to 0) without overshooting; returns the new tilt.
    float StepTilt(float frameMillis);
    void SetTiltTarget(float target) { tiltTarget = target; }
    float GetTiltTarget() const { return tiltTarget; }
    float GetTiltCurrent() const { return tiltCurrent; }
    void SetTiltEnabled(bool on) { tiltEnabled = on; }
    // Roll in degrees the body should show for the current tilt.
    float GetTiltRollDegrees() const { return maxTiltDegrees * tiltCurrent; }
    void SetMaxTiltDegrees(float degrees) { maxTiltDegrees = degrees; }

    // ---- room tests and ledges (zAIPlayerLedge.cpp) ---------------------------------------
    // 1 when the character can move a step along the direction.
    int HasRoomInDirection(const zVECTOR3& direction, bool skipChasm);
    int HasRoomAhead(bool skipChasm);
    int HasRoomBehind(bool skipChasm);
    int HasRoomRight(bool skipChasm);
    int HasRoomLeft(bool skipChasm);
    // Searches an edge in front to grab or climb onto; 1 with the edge in
    // `point` and the cache entry of this AI filled, else 0 (entry removed).
    int DetectLedge(zVECTOR3& point, bool fromFeet);
    const zTLedgeInfo* GetLedgeInfo() const;
    bool HasLedgeInfo() const;
    void ForgetLedgeInfo() const;

    // ---- surface effects (zAIPlayerSurface.cpp) --------------------------------------------
    void UpdateSurfaceEffects();
    void StampQuadMark(const zVECTOR3& position, const zVECTOR3& direction, float size, bool fade,
                       zCMaterial* material);
    void UpdateWeaponTrail(const zVECTOR3& start, const zVECTOR3& end);
    void SetBloodTexture(const zSTRING& name) { bloodTexture = name; }
    const zSTRING& GetBloodTexture() const { return bloodTexture; }
    void ReleaseEffects();
    // The quad-mark visual blood goes to (a new mark vob when the newest
    // has grown too large); null without a world.
    zCQuadMark* GetBloodMark();
    void SetBleeding(float amount) { bleeding = amount; }
    float GetBleeding() const { return bleeding; }
    size_t GetNumBloodMarks() const { return bloodMarks.size(); }
    zCVob* GetBloodMarkVob(size_t i) const { return i < bloodMarks.size() ? bloodMarks[i].first : nullptr; }
    float GetBloodMarkFade(size_t i) const { return i < bloodMarks.size() ? bloodMarks[i].second : 0.0f; }
    zCVob* GetWaterRingVob() const { return waterRingVob; }
    zCVob* GetWeaponTrailVob() const { return weaponTrailVob; }
    float GetWaterRingTimer() const { return waterRingTimer; }
    bool GetDustRequested() const { return dustRequested; }
    // The colour every weapon trail is drawn with (shared by all AIs).
    static uint32_t GetTrailColor() { return s_trailColor; }
    // The collision sound of a splash (the sound manager installs it): the
    // host and the fixed arguments 3, 0, 5, 0.
    static void (*s_playHitSound)(zCVob* vob, int a, int b, int c, int d);

    // ---- configuration and measured state ---------------------------------------------------
    float GetProbeRadius() const { return probeRadius; }
    float GetChasmProbeDistance() const { return chasmProbeDistance; }
    float GetMaxStepHeight() const { return maxStepHeight; }
    float GetWadeDepth() const { return wadeDepth; }
    float GetSwimDepth() const { return swimDepth; }
    float GetMaxWalkSlope() const { return maxWalkSlope; }
    float GetMaxSlideSlope() const { return maxSlideSlope; }
    float GetLedgeAngle1() const { return ledgeAngle1; }
    float GetAuxHeight(int index) const;
    float GetAuxAngle() const { return auxAngle; }
    void SetWadeDepth(float depth) { wadeDepth = depth; }
    void SetSwimDepth(float depth) { swimDepth = depth; }
    void SetMaxStepHeight(float height) { maxStepHeight = height; }
    // Heights 1..4 (the minimum headroom, the low, middle and hang climbs).
    void SetAuxHeight(int index, float height);
    void SetMaxWalkSlope(float radians) { maxWalkSlope = radians; }
    void SetMaxSlideSlope(float radians) { maxSlideSlope = radians; }
    // The climb angles of the ledge search (radians): 1 heading, 2 the wall's
    // horizontal angle, 3 the ground angle.
    float GetLedgeAngle(int index) const;
    void SetLedgeAngle(int index, float radians);
    bool GetTiltEnabled() const { return tiltEnabled; }
    // The lean's speed, per millisecond.
    float GetTiltRate() const { return tiltRate; }
    void SetTiltRate(float perMillis) { tiltRate = perMillis; }
    // True while the host's rigid body falls with gravity.
    bool IsPhysicsActive() const;
    // The vertical launch of a high jump: 60000 x the size factor (not
    // changed by SetJumpHeight).
    float GetVerticalLaunch() const { return verticalLaunch; }
    // The state flags: bits 0-1 the ground alignment, bit 3 a flag that the
    // game's animation controller sets and clears around its moves (the
    // movement base gives it no effect of its own).
    int GetStateFlags() const { return alignMode | (flagBit3 ? 8 : 0); }
    bool GetFlagBit3() const { return flagBit3; }
    void SetFlagBit3(bool on) { flagBit3 = on; }
    bool EntersWater() const { return wadeDepth < NO_WATER_DEPTH; }

    const zVECTOR3& GetPosition() const { return position; }
    const zVECTOR3& GetVelocity() const { return velocity; }
    float GetFeetY() const { return feetY; }
    float GetHeadY() const { return headY; }
    float GetAboveFloor() const { return aboveFloor; }
    int GetWaterLevel() const { return waterLevel; }
    // For callers that place a figure in water directly (tools, tests).
    void SetWaterLevel(int level) { waterLevel = level; }
    int GetPreviousWaterLevel() const { return previousWaterLevel; }
    float GetFallStartY() const { return fallStartY; }
    // A fall begun by the game (a character jumping off a ladder) starts here.
    void SetFallStartY(float y) { fallStartY = y; }
    float GetFallDistY() const { return fallDistY; }
    int GetMoveState() const { return moveState; }
    int GetNextMoveState() const { return nextMoveState; }
    void SetNextMoveState(int state) { nextMoveState = static_cast<uint8_t>(state & 7); }
    int GetCollMode() const { return collMode; }
    int GetPreviousCollMode() const { return previousCollMode; }
    bool GetHasContact() const { return hasContact; }
    int GetAlignMode() const { return alignMode; }
    void SetAlignMode(int mode) { alignMode = static_cast<uint8_t>(mode & 3); }
    bool GetChasmCheck() const { return chasmCheck; }
    void SetChasmCheck(bool on) { chasmCheck = on; }
    void SetCollOptions(bool b, bool c) {
        collOptionB = b;
        collOptionC = c;
    }
    bool GetAnisWithoutRootMotion() const { return anisWithoutRootMotion; }
    float GetForwardProbeDistance() const { return forwardProbeDistance; }
    void SetForwardProbeDistance(float distance) { forwardProbeDistance = distance; }
    const zVECTOR3& GetLastSlideNormal() const { return lastSlideNormal; }

protected:
    // The host's character collision object, or null.
    zCCollObjectCharacter* GetCharColl() const;
    // The water surface lies below the feet (or there is none to swim in).
    bool WaterBelowFeet() const;
    // A new effect vob at the position, showing the visual, in the host's
    // world; null without a world. One reference for the caller.
    zCVob* MakeEffectVob(const zVECTOR3& at, zCVisual* visual);

private:
    // The slide turns into a fall (above the floor) or ends standing.
    void EndSlide();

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
    zCModelNodeState* headNode = nullptr;

    zVECTOR3 position{0, 0, 0};
    zVECTOR3 velocity{0, 0, 0};
    float speedSquared = 0.0f;
    float feetY = 0.0f;
    float headY = 0.0f;
    float aboveFloor = 0.0f;
    int waterLevel = 0;
    uint8_t previousWaterLevel = 0;
    float fallStartY = 0.0f;
    float fallDistY = 0.0f;
    zVECTOR3 lastSlideNormal{0, 0, 0};
    float forwardProbeDistance = 0.0f;

    uint8_t moveState = 0;
    uint8_t nextMoveState = 0;
    uint8_t collMode = 0;
    uint8_t previousCollMode = 0;
    uint8_t alignMode = 0;
    bool chasmCheck = false;
    bool collOptionB = false;
    bool collOptionC = false;
    bool staticCollAllowed = false;
    bool staticCollWanted = false;
    bool dustRequested = false;
    bool hasContact = false;
    bool tiltEnabled = true;
    bool anisWithoutRootMotion = false;

    float verticalLaunch = 0.0f;
    bool flagBit3 = false;
    float tiltCurrent = 0.0f;
    float tiltTarget = 1.0f;
    float tiltRate = 0.003f;  // per millisecond
    float maxTiltDegrees = 10.0f;

    // Surface effects.
    std::vector<std::pair<zCVob*, float>> bloodMarks;  // vob (one reference), fade
    float bleeding = 0.0f;
    zVECTOR3 lastBloodPos{0, 0, 0};
    float nextBloodDistSq = 0.0f;
    zCVob* weaponTrailVob = nullptr;
    zCVob* waterRingVob = nullptr;
    float waterRingTimer = 0.0f;
    zSTRING bloodTexture = "ZBLOODSPLAT2.TGA";
    static uint32_t s_trailColor;
};
