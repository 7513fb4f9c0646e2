// zCCollObjectCharacter: the collision kind of walking, swimming and diving
// characters.
//
// Before any pair test runs, PrepareCollision resolves the character's move
// against the static level: it probes floor, water surface and ceiling,
// stops the move at solid walls, too high steps, too steep slopes and too
// low ceilings, keeps the character on the floor or at the water surface,
// pushes it away from walls near its head and lets it slide along walls by
// turning it. The movement AI sets `config`, `movementMode`, `stepHeight`
// and `maxSlopeAngle` each frame and reads back the spatial state, the
// contact bits and the collision normal.
//
// Against other characters the character is an ellipsoid around its model's
// collision box (CharacterVsCharacter); its response turns it only about its
// upright axis, slides it past the other and exchanges momentum when its
// physics is on.
//
// The model values this class reads come through GetModelInfo; a class of
// the game derives from this one for its NPCs (kind of its own, answering
// Kind with this class's kind) and overrides the five hooks.
#pragma once

#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zTraceRay.h"

#include <cstdint>
#include <memory>

class zCConvexPrimitiveEllipsoid;
class zCRayCache;

// The configuration bits the movement AI sets each frame (`config`).
enum zTCharacterConfigBits : uint8_t {
    zCHAR_CONFIG_IGNORE_WATER = 0x01,
    zCHAR_CONFIG_SLIDE_ALONG_WALLS = 0x02,
    zCHAR_CONFIG_SOFT_COLLISION = 0x04,
    zCHAR_CONFIG_HEAD_PROBE = 0x08,
    zCHAR_CONFIG_AVOID_DROPS = 0x10,
    zCHAR_CONFIG_FOLLOW_FLOOR = 0x20,
    zCHAR_CONFIG_IS_PLAYER = 0x40,
};

// Results of the wall probes (`softBits`).
enum zTCharacterSoftBits : uint8_t {
    zCHAR_SOFT_FRONT = 0x01,
    zCHAR_SOFT_BACK = 0x02,
    zCHAR_SOFT_LEFT = 0x04,
    zCHAR_SOFT_RIGHT = 0x08,
    zCHAR_SOFT_FACING_WALL = 0x10,
};

// Results of the level test (`hardBits`).
enum zTCharacterHardBits : uint8_t {
    zCHAR_HARD_CEILING_TOO_LOW = 0x01,
    zCHAR_HARD_SLOPE_TOO_STEEP_UP = 0x02,
    zCHAR_HARD_SLOPE_TOO_STEEP_DOWN = 0x04,
    zCHAR_HARD_STEP_TOO_HIGH = 0x08,
    zCHAR_HARD_DROP_TOO_DEEP = 0x10,
    zCHAR_HARD_CENTER_HIT = 0x20,
    zCHAR_HARD_SLID_ALONG_WALL = 0x40,
};

enum zTCharacterMovementMode : uint8_t {
    zCHAR_MOVE_WALK = 0,
    zCHAR_MOVE_FLY = 1,  // not handled here
    zCHAR_MOVE_SLIDE = 2,
    zCHAR_MOVE_SWIM = 3,
    zCHAR_MOVE_DIVE = 4,
};

// Result of one floor / water / ceiling probe.
struct zTSpatialState {
    enum : uint8_t {
        FLAG_FLOOR_IS_STAIR = 0x01,
        FLAG_FLOOR_IS_VOB = 0x02,
        FLAG_DIRTY = 0x04,
    };

    float floorY = 0.0f;
    float waterY = 0.0f;  // the floor's height when there is no water
    float ceilingY = 0.0f;
    float lastFloorY = 0.0f;
    zCPolygon* floorPoly = nullptr;
    zCPolygon* waterPoly = nullptr;
    zCPolygon* ceilingPoly = nullptr;
    uint8_t flags = 0;

    bool IsDirty() const { return (flags & FLAG_DIRTY) != 0; }
};

// What the character reads of its model.
struct zTCharacterModelInfo {
    zTAlignedBox3D localBox;  // the model's bounds
    zTAlignedBox3D restBox;  // the bounds in the rest pose
    zTAlignedBox3D collisionBox;  // the box the ellipsoid is made from
    zVECTOR3 rootPosition{0, 0, 0};  // y: height of the vob's origin above the floor it stands on
    bool flyAniActive = false;
    // The smallest collision volume scale of the playing animations (1 when
    // none asks for less).
    float collisionVolumeScale = 1.0f;
};

class zCCollObjectCharacter : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectCharacter) public : enum zTProbeDirection {
        PROBE_UP = 0,
        PROBE_DOWN,
        PROBE_FRONT,
        PROBE_BACK,
        PROBE_LEFT,
        PROBE_RIGHT,
        PROBE_COUNT
    };

    zCCollObjectCharacter();
    ~zCCollObjectCharacter() override;

    void PrepareCollision(const std::vector<zCCollisionObject*>& partners,
                          std::vector<zCCollisionReport*>& reports) override;
    void RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) override;
    // 1.08 x the smallest half size of the collision box, at least 0.1; 0
    // without a model.
    float StepSizeHint() const override;
    int IsPassThrough() const override { return 0; }
    // The ellipsoid's local box.
    void GetLocalBounds(zTAlignedBox3D& box) const override;

    // The ellipsoid around the model's collision box (made on first use).
    virtual zCConvexPrimitiveEllipsoid* GetEllipsoid();
    // A lifeless character collides with no character.
    virtual bool IsOwnerLifeless() { return false; }
    // True while the vob pushing this character may still make simple
    // contacts with it (the game counts a budget down).
    virtual bool ConsumeStepBudget(zCVob* vob) {
        (void)vob;
        return false;
    }
    // How fast a contact may turn the character, in radians per millisecond
    // of the frame.
    virtual float MaxTurnRadians() { return 1.0f; }
    // The velocity another character's response gives this one.
    virtual void OnPushVelocity(const zVECTOR3& velocity) { (void)velocity; }

    // Marks the spatial state for probing again; with `recompute` probes it
    // at the vob's position now.
    void InvalidateSpatialState(bool recompute);
    // Floor, water and ceiling under and above the position.
    void ProbeSpatialState(const zVECTOR3& position, zTSpatialState& state);

    // Nonzero when the character cannot move from `from` to `to`: the
    // straight way or one of four columns around it (a quarter of the
    // character's smaller width to each side) meets the level or an object
    // that collides; characters are passed through. The hit that blocked is
    // left in `blocking` (cleared when nothing blocks).
    int TestMove(const zVECTOR3& from, const zVECTOR3& to, zTTraceRayReport& blocking) const;

    const zTSpatialState& GetSpatialState() const { return spatialState; }
    zCRayCache* GetRayCache(int direction) const { return rayCaches[direction]; }
    // The probes go through the ray caches (on by default; off compares).
    static bool s_useRayCaches;

    zTSpatialState spatialState;
    float stepHeightUp = 0.0f;  // for the AI; not read here
    float stepHeightDown = 0.0f;
    float turnTimer = 0.0f;  // milliseconds of slide turn left
    float turnValue = 0.0f;
    zVECTOR3 turnAxis{0, 1, 0};
    float maxSlopeAngle = 0.0f;  // radians
    float stepHeight = 0.0f;
    uint8_t config = zCHAR_CONFIG_SOFT_COLLISION;
    uint8_t movementMode = zCHAR_MOVE_WALK;
    // Polygon and vob hit by each wall probe: front, back, left, right.
    zCPolygon* contactPolys[4] = {};
    zCVob* contactVobs[4] = {};
    uint8_t softBits = 0;
    uint8_t hardBits = 0;
    zVECTOR3 collisionNormal{0, 0, 0};

protected:
    // The model values; false when the vob shows no model (then the
    // character does no level collision). Without a model of its own this
    // derives them from the vob's bounding box: every box is that box in
    // object space, the root stands at the box's bottom.
    virtual bool GetModelInfo(zTCharacterModelInfo& info) const;

    // A nearest-hit cast of the world that ignores the own vob.
    bool CastRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, int cache, zTTraceRayReport& result) const;

private:
    struct SlideResult {
        zVECTOR3 offset{0, 0, 0};
        zVECTOR3 axis{0, 1, 0};
        float value = 0.0f;
    };
    struct SoftResult {
        zVECTOR3 push{0, 0, 0};
        zVECTOR3 normal{0, 0, 0};
    };

    zVECTOR3 HeadPoint(const zVECTOR3& position, const zTCharacterModelInfo& info) const;
    bool SoftCollision(const zVECTOR3& p0, const zVECTOR3& p1, const zTCharacterModelInfo& info, SoftResult& out);
    bool HardCollision(const zVECTOR3& p0, const zVECTOR3& p1, const zTCharacterModelInfo& info, zVECTOR3& resolved,
                       zTSpatialState& state, zVECTOR3& normal);
    bool Slide(const zVECTOR3& motion, const zVECTOR3& normal, SlideResult& out) const;
    void TurnStep();

    zCRayCache* rayCaches[PROBE_COUNT] = {};
    std::unique_ptr<zCConvexPrimitiveEllipsoid> ellipsoid;
};

// The static pair test of two characters.
bool zCollTestCharacterVsCharacter(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo,
                                   zCCollisionObject* partner, const zMATRIX4& partnerTrafo,
                                   zCCollisionReport** report);

// The part of a character's wanted turn that a contact allows (exposed for
// tests): To, Tn, the first report's normal, whether it is the only report.
zMATRIX4 zCharacterRotationResponse(zCCollObjectCharacter& character, const zMATRIX4& trafoOld,
                                    const zMATRIX4& trafoNew, const zVECTOR3& normal, bool singleReport);
// The displacement past another character: normal n, separation s along n,
// wanted move m.
zVECTOR3 zCharacterSlideDisplacement(const zVECTOR3& n, float separation, const zVECTOR3& move);
