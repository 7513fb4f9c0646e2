/*
 * Moves a character through the level with ray probes and keeps it apart from other characters by
 * testing ellipsoids. PrepareCollision takes the move from trafoOld to trafoNew, lets
 * SoftCollision push the target away from nearby walls, has HardCollision accept or refuse it, and
 * writes the outcome back into trafoNew. Both steps read spatialState, the last accepted floor,
 * water and ceiling, so it must be probed before they run. Pairs of characters go through
 * zCollTestCharacterVsCharacter, and RespondToCollisions turns a report into a rotation, a
 * displacement and a new velocity. A turn begun by a wall slide continues over later frames
 * through turnValue, turnAxis and turnTimer.
 */
#include "engine/spatial/zCollObjectCharacter.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zDebugLines.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zConvexCollision.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

zTCollObjectKind zCCollObjectCharacter::kind = {&zCCollObjectCharacter::Create, 0, zCOLL_KIND_CHARACTER,
                                                "zCCollObjectCharacter"};

namespace {

constexpr float kProbeLength = 100000.0f;
constexpr float kNoCeiling = 1000000.0f;
constexpr float kDegToRad = 0.017453292f;
// Equals 140 degrees per second; a frame of 20 ms turns the character by 2.8 degrees.
constexpr float kTurnDegreesPerMilli = 0.14f;

// Flag words of the probes.
constexpr int kProbeFloor = 0xA21;  // characters ignored, water hit, nearest, dynamic vobs only
constexpr int kProbeFloorUnderWater = 0x821;  // water passed
constexpr int kProbeCeilingAboveWater = 0x801;
constexpr int kProbeWall = 0x8A1;  // characters ignored, normal, nearest, dynamic vobs only
constexpr int kProbeCenter = 0xA1;

// A zero vector stays zero instead of being normalized, so callers can pass a motion of no length.
// The negated test also sends a NaN length down this path.
zVECTOR3 UnitFast(zVECTOR3 v) {
    if (!(v.LengthSquared() > 0.0f)) return zVECTOR3(0, 0, 0);
    return v.NormalizeFast();
}

// Rounding can leave the dot product of two unit vectors slightly outside -1 to 1, where acos
// gives NaN and every later angle comparison would fail.
float AcosClamped(float c) {
    if (c > 1.0f) return 0.0f;
    if (c < -1.0f) return 3.14159265f;
    return std::acos(c);
}

bool IsWaterPoly(const zCPolygon* poly) {
    const zCMaterial* material = poly ? poly->GetMaterial() : nullptr;
    return material && material->GetMatGroup() == zMAT_GROUP_WATER;
}

// Matches the stair class alone, not classes derived from it; the floor flag uses this, while the
// wall probes use the wider IsStairOrDerived.
bool IsExactlyStair(const zCVob* vob) { return vob && vob->GetClassDescriptor() == zCVobStair::GetStaticClassDef(); }

// Whether the two take part in each other's collision, by the rule the move's
// own collision passes use for their candidates.
bool CollideBothWays(zCVob& a, zCVob& b) {
    // Both vobs must agree, and then each AI that exists must agree too; a vob without an AI has
    // no further say.
    if (!a.AcceptsCollisionWith(&b) || !b.AcceptsCollisionWith(&a)) return false;
    if (a.GetAI() && !a.GetAI()->AcceptsCollisionWith(&b)) return false;
    return !b.GetAI() || b.GetAI()->AcceptsCollisionWith(&a);
}

bool IsStairOrDerived(const zCVob* vob) {
    return vob && zCClassDef::IsSubclassOf(zCVobStair::GetStaticClassDef(), vob->GetClassDescriptor());
}

// The outward normal of the box face nearest to a point on its surface.
zVECTOR3 BoxFaceNormal(const zTAlignedBox3D& box, const zVECTOR3& point) {
    float best = FLT_MAX;
    zVECTOR3 normal(0, 1, 0);
    for (int axis = 0; axis < 3; ++axis) {
        const float toMin = std::fabs(point[axis] - box.mins[axis]);
        const float toMax = std::fabs(point[axis] - box.maxs[axis]);
        if (toMin < best) {
            best = toMin;
            normal = zVECTOR3(0, 0, 0);
            normal[axis] = -1.0f;
        }
        if (toMax < best) {
            best = toMax;
            normal = zVECTOR3(0, 0, 0);
            normal[axis] = 1.0f;
        }
    }
    return normal;
}

float FrameMillis() { return ztimer.frameMillis; }

// Clearing the position lets the result be multiplied with another rotation without swinging the
// character around the world origin.
zMATRIX4 RotationOnly(const zMATRIX4& m) {
    zMATRIX4 r = m;
    r.SetPosition(zVECTOR3(0, 0, 0));
    return r;
}

// The address of the kind record identifies the type, so null or an object of another kind yields
// null and the cast is reached only for a match.
zCCollObjectCharacter* AsCharacter(zCCollisionObject* object) {
    return object && object->Kind() == &zCCollObjectCharacter::kind ? static_cast<zCCollObjectCharacter*>(object)
                                                                    : nullptr;
}

}  // namespace

bool zCCollObjectCharacter::s_useRayCaches = true;

zCCollObjectCharacter::zCCollObjectCharacter() {
    // Starting dirty makes the first PrepareCollision probe the surroundings before anything reads
    // the heights.
    spatialState.flags = zTSpatialState::FLAG_DIRTY;
    // One ray cache per probe direction: a character's probes repeat nearly
    // the same rays frame after frame. The six lie side by side, as a frame
    // uses them one after the other.
    zCRayCache* caches = new zCRayCache[PROBE_COUNT];
    for (int i = 0; i < PROBE_COUNT; ++i) rayCaches[i] = &caches[i];
}

zCCollObjectCharacter::~zCCollObjectCharacter() {
    // Entry 0 is the start of the single array from the constructor, so this one delete frees all
    // the caches. The entries must therefore keep their order and never be freed one by one.
    delete[] rayCaches[0];
    for (zCRayCache*& cache : rayCaches) cache = nullptr;
}

// Returns false only without a vob or a visual; callers then skip their work or use a fallback.
bool zCCollObjectCharacter::GetModelInfo(zTCharacterModelInfo& info) const {
    if (!clientVob || !clientVob->GetVisual()) return false;
    if (zCModel* model = zDYNAMIC_CAST<zCModel>(clientVob->GetVisual())) {
        info.localBox = model->GetBounds();
        info.restBox = model->GetRestBox();
        info.collisionBox = model->GetCollisionBox();
        info.rootPosition = model->GetRootPosition();
        info.flyAniActive = model->IsFlying();
        info.collisionVolumeScale = model->GetCollisionVolumeScale();
        return true;
    }
    // Other visuals: their box stands for every model box.
    zTAlignedBox3D box;
    // The base version is named on purpose: this class's own GetLocalBounds goes through
    // GetEllipsoid, which calls GetModelInfo again and would recurse without end.
    zCCollObjectBase::GetLocalBounds(box);
    info.localBox = box;
    info.restBox = box;
    info.collisionBox = box;
    // The height of the origin above the bottom of the box. HardCollision adds it to the floor
    // height, which puts the bottom of the box on the floor.
    info.rootPosition = zVECTOR3(0, -box.mins.y, 0);
    info.flyAniActive = false;
    info.collisionVolumeScale = 1.0f;
    return true;
}

// ---- casts -----------------------------------------------------------------------------------

bool zCCollObjectCharacter::CastRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, int cache,
                                    zTTraceRayReport& result) const {
    // Cleared first, so a failed cast leaves an empty report. ProbeSpatialState relies on this
    // when it reuses one report for several casts.
    result.Clear();
    zCWorld* world = clientVob ? clientVob->GetHomeWorld() : nullptr;
    if (!world) return false;
    // The probes are the world's one-object-ignoring casts, drawn as those are.
    if (world->GetShowTraceRays()) DrawWorldLine(start, start + ray, zRGBA(0, 100, 0, 255));
    zCBspTree* tree = world->GetBspTree();
    if (s_useRayCaches && cache >= 0 && cache < PROBE_COUNT && rayCaches[cache])
        tree->SetNextRayCache(rayCaches[cache]);
    // The tree gathers the vobs along the ray during the level trace. Without that request the
    // list stays empty and the loop below does nothing.
    const bool testVobs = !(flags & zTRACERAY_VOB_IGNORE);
    std::vector<zCVob*> vobs;
    zVECTOR3 inters;
    zCPolygon* poly = nullptr;
    float bestSq = FLT_MAX;
    // The level hit has to be the nearest one, because its distance is the limit each vob hit must
    // beat. A first-hit answer could be a far polygon and let a vob behind a nearer wall win.
    const int levelFlags = (flags | zTRACERAY_POLY_NEAREST) & ~zTRACERAY_FIRSTHIT;
    // The trace runs even when static hits are unwanted, since it also collects the vobs; only
    // afterwards is the polygon discarded.
    if (tree->TraceRay(start, start + ray, levelFlags, inters, poly, testVobs ? &vobs : nullptr) &&
        !(flags & zTRACERAY_STAT_IGNORE)) {
        result.foundHit = 1;
        result.foundPoly = poly;
        result.foundIntersection = inters;
        result.foundPolyNormal = poly->GetNormal();
        bestSq = (inters - start).LengthSquared();
    }
    for (zCVob* vob : vobs) {
        if (!vob || vob == clientVob) continue;
        if ((flags & zTRACERAY_VOB_TEST_CDDYN_ONLY) && !vob->GetCollDetDyn()) continue;
        if ((flags & zTRACERAY_VOB_IGNORE_CHARACTER) && vob->CharacterKind() != 0) continue;
        zTTraceRayReport hit;
        if (!vob->IntersectRay(start, ray, flags, hit) || !hit.foundHit) continue;
        const float distSq = (hit.foundIntersection - start).LengthSquared();
        // Strictly nearer hits replace the best one, so at equal distance the level polygon, or
        // the vob found earlier, is kept.
        if (!(distSq < bestSq)) continue;
        bestSq = distSq;
        result = hit;
        result.foundHit = 1;
        result.foundVob = vob;
        // Some vob hits carry no normal, but the wall probes sum and compare normals. The nearest
        // face of the vob's world box stands in.
        if (result.foundPolyNormal == zVECTOR3(0, 0, 0))
            result.foundPolyNormal = BoxFaceNormal(vob->GetBBox3DWorld(), hit.foundIntersection);
    }
    return result.foundHit != 0;
}

// Tests the centre line first, then four parallel lines beside it, and returns 1 at the first
// obstacle with its report in blocking. It returns 0 when the way is free or the vob has no world.
// Neither the character nor its probe caches are used or changed.
int zCCollObjectCharacter::TestMove(const zVECTOR3& from, const zVECTOR3& to, zTTraceRayReport& blocking) const {
    blocking.Clear();
    zCWorld* world = clientVob ? clientVob->GetHomeWorld() : nullptr;
    if (!world) return 0;
    // Objects that collide, nearest hit with its normal, characters passed.
    constexpr int kMoveFlags =
        zTRACERAY_VOB_TEST_CDDYN_ONLY | zTRACERAY_POLY_NEAREST | zTRACERAY_CALC_NORMAL | zTRACERAY_VOB_IGNORE_CHARACTER;
    auto hits = [&](const zVECTOR3& start, const zVECTOR3& ray) {
        // A ray without length counts as free. A move from a point to itself can still return 1,
        // because the four sideways rays are tested anyway.
        if (!(ray.LengthSquared() > 0.0f) || !world->RayCastNearestIgnoring(start, ray, clientVob, kMoveFlags))
            return false;
        blocking = world->GetTraceRayReport();
        return true;
    };
    const zVECTOR3 move = to - from;
    if (hits(from, move)) return 1;
    const zTAlignedBox3D& box = clientVob->GetBBox3DWorld();
    // A quarter of the narrower horizontal side: a box 60 by 40 gives an offset of 10, halfway
    // between its centre and the nearer side faces.
    const float r = 0.25f * std::min(box.maxs.x - box.mins.x, box.maxs.z - box.mins.z);
    const zVECTOR3 sides[4] = {{r, 0, 0}, {-r, 0, 0}, {0, 0, r}, {0, 0, -r}};
    for (const zVECTOR3& side : sides)
        if (hits(from, side) || hits(from + side, move)) return 1;
    return 0;
}

// ---- spatial state ---------------------------------------------------------------------------

void zCCollObjectCharacter::InvalidateSpatialState(bool recompute) {
    // Without recompute the flag only waits for the next PrepareCollision, which probes at the old
    // position. With it the probe runs at once, and the flag is cleared again.
    spatialState.flags |= zTSpatialState::FLAG_DIRTY;
    if (recompute && clientVob) ProbeSpatialState(clientVob->GetWorldPos(), spatialState);
}

// Fills state from one vertical line through position, and does not touch spatialState unless that
// is the state passed in. HardCollision uses this to examine a target before the move is accepted.
// The link to a mover below is a side effect on the vob that happens even for such a trial state.
void zCCollObjectCharacter::ProbeSpatialState(const zVECTOR3& position, zTSpatialState& state) {
    state.flags &= static_cast<uint8_t>(~zTSpatialState::FLAG_DIRTY);
    state.waterPoly = nullptr;
    state.ceilingPoly = nullptr;
    const bool ignoreWater = (config & zCHAR_CONFIG_IGNORE_WATER) != 0;

    // Floor.
    zTTraceRayReport hit;
    if (CastRay(position, zVECTOR3(0, -kProbeLength, 0), kProbeFloor, PROBE_DOWN, hit)) {
        state.lastFloorY = state.floorY;
        // Floor and water get the same height here; they differ only once water is found. The
        // diving case at the end reads equal heights as no water surface.
        state.floorY = state.waterY = hit.foundIntersection.y + 0.5f;
        state.floorPoly = hit.foundPoly;
        if (IsExactlyStair(hit.foundVob)) state.flags |= zTSpatialState::FLAG_FLOOR_IS_STAIR;
        else state.flags &= static_cast<uint8_t>(~zTSpatialState::FLAG_FLOOR_IS_STAIR);
        if (IsWaterPoly(state.floorPoly) && !ignoreWater) {
            state.waterPoly = state.floorPoly;
            state.waterY = hit.foundIntersection.y;
            // The ground under the water; a bottomless pool has none.
            if (CastRay(position, zVECTOR3(0, -kProbeLength, 0), kProbeFloorUnderWater, PROBE_DOWN, hit)) {
                state.floorY = hit.foundIntersection.y;
                state.floorPoly = hit.foundPoly;
            } else {
                state.floorY = 0.0f;
                state.floorPoly = nullptr;
            }
        }
        // After a water hit the report belongs to the second cast, so this concerns the ground
        // below the water. If that cast found nothing the report is empty and the vob flag is
        // cleared.
        if (hit.foundVob) {
            state.flags |= zTSpatialState::FLAG_FLOOR_IS_VOB;
            // Standing on a carrying mover: ride along as its child.
            if (clientVob && hit.foundVob->IsAutoLinkMover() && clientVob->GetParentVob() != hit.foundVob)
                zCVob::AutoLinkToMover(clientVob, hit.foundVob);
        } else {
            state.flags &= static_cast<uint8_t>(~zTSpatialState::FLAG_FLOOR_IS_VOB);
        }
    } else {
        state.floorY = state.lastFloorY;
        state.floorPoly = nullptr;
    }

    // Ceiling.
    if (!CastRay(position, zVECTOR3(0, kProbeLength, 0), kProbeFloor, PROBE_UP, hit)) {
        // Higher than a probe started near the origin can reach, so the headroom test in
        // HardCollision passes for a character of ordinary height.
        state.ceilingY = kNoCeiling;
        state.ceilingPoly = nullptr;
        return;
    }
    state.ceilingY = hit.foundIntersection.y - 0.5f;
    state.ceilingPoly = hit.foundPoly;
    if (IsWaterPoly(state.ceilingPoly) && !ignoreWater) {
        // Under water: the surface, and the ceiling above it.
        state.waterPoly = state.ceilingPoly;
        state.waterY = state.ceilingY;
        if (CastRay(position, zVECTOR3(0, kProbeLength, 0), kProbeCeilingAboveWater, PROBE_UP, hit))
            state.ceilingY = hit.foundIntersection.y;
        else state.ceilingY = FLT_MAX;
        return;
    }
    // A diving character under a solid ceiling counts as fully submerged.
    if (state.waterY == state.floorY && movementMode == zCHAR_MOVE_DIVE) state.waterY = state.ceilingY + kProbeLength;
}

// ---- level collision -------------------------------------------------------------------------

zVECTOR3 zCCollObjectCharacter::HeadPoint(const zVECTOR3& position, const zTCharacterModelInfo& info) const {
    const float height = info.restBox.maxs.y - info.restBox.mins.y;
    if (!(config & zCHAR_CONFIG_HEAD_PROBE) || !(height > 0.0f)) return position;
    const float a = 0.65f * height;
    const zVECTOR3 up = trafoNew.GetAxisY();
    zTTraceRayReport hit;
    if (CastRay(position, up * a, kProbeWall, PROBE_UP, hit))
        return position + (hit.foundIntersection - position) * 0.8f;
    return position + up * a;
}

// Probes front, back, right and left from the head point and returns the push that brings the
// target out of what was hit, with a flat average wall normal. It changes neither p1 nor the
// transforms; the caller applies the push. Contacts and softBits are recorded even when the result
// is false because the vob does not collide with static objects.
bool zCCollObjectCharacter::SoftCollision(const zVECTOR3& p0, const zVECTOR3& p1, const zTCharacterModelInfo& info,
                                          SoftResult& out) {
    out = SoftResult();
    const float g = std::min(1.0f, info.collisionVolumeScale);
    float lengths[4];
    lengths[0] = info.localBox.maxs.z * g;  // front
    lengths[1] = 0.9f * (-info.localBox.mins.z) * g;  // back
    lengths[2] = 0.4f * (info.restBox.maxs.x - info.restBox.mins.x) * g;  // left
    lengths[3] = lengths[2];  // right
    if (!info.flyAniActive && maxSlopeAngle > 0.001f) {
        // Near the floor the probes must not reach into a walkable slope.
        float l = (p1.y - spatialState.floorY + 1.0f) / std::tan(maxSlopeAngle);
        if (l < 0.0f) l = 1e7f;
        for (float& length : lengths) length = std::min(length, l);
    }
    const zVECTOR3 head = HeadPoint(p1, info);
    const zVECTOR3 m = UnitFast(p1 - p0);
    const zVECTOR3 at = trafoNew.GetAxisZ();
    const zVECTOR3 right = trafoNew.GetAxisX();

    struct Probe {
        zVECTOR3 direction;
        int slot;  // 0 front, 1 back, 2 left, 3 right
        int cache;
        uint8_t bit;
    };
    const Probe probes[4] = {{at, 0, PROBE_FRONT, zCHAR_SOFT_FRONT},
                             {-at, 1, PROBE_BACK, zCHAR_SOFT_BACK},
                             {right, 3, PROBE_RIGHT, zCHAR_SOFT_RIGHT},
                             {-right, 2, PROBE_LEFT, zCHAR_SOFT_LEFT}};
    zVECTOR3 push[4] = {};
    bool hitSlot[4] = {};
    zVECTOR3 normals[4];
    int numNormals = 0;
    zVECTOR3 accumulator(0, 0, 0);
    for (const Probe& probe : probes) {
        // A probe pointing almost straight against the motion is skipped.
        if (!(probe.direction * m > -0.85f)) continue;
        const float length = lengths[probe.slot];
        zTTraceRayReport hit;
        if (!CastRay(head, probe.direction * length, kProbeWall, probe.cache, hit)) continue;
        if (IsStairOrDerived(hit.foundVob)) continue;
        // What the character's moves pass through does not push him either
        // (his own spell effect held in his hand).
        if (hit.foundVob && clientVob && !CollideBothWays(*clientVob, *hit.foundVob)) continue;
        const float e = (hit.foundIntersection - head).LengthEstimate();
        // Negative for a hit inside the probe's length. With length 50 and a hit at 30, w is -20
        // and the push is 20 units back from the wall.
        const float w = e - length;
        push[probe.slot] = probe.direction * w;
        hitSlot[probe.slot] = true;
        contactPolys[probe.slot] = hit.foundPoly;
        contactVobs[probe.slot] = hit.foundVob;
        softBits |= probe.bit;
        normals[numNormals++] = hit.foundPolyNormal;
        // Nearer walls weigh more: in the same example the weight is 50 + 20 = 70, while a hit at
        // the very end of the probe counts 50.
        accumulator += hit.foundPolyNormal * (length - w);
    }
    if (!clientVob || !clientVob->GetCollDetStat() || numNormals == 0) return false;

    const bool front = hitSlot[0], back = hitSlot[1], left = hitSlot[2], right_ = hitSlot[3];
    // Opposite hits are averaged, so pushes of 20 back and 10 forward leave 5 back, which centres
    // the character in a narrow gap. With walls on both sides and only one of front and back hit,
    // this axis is left out and only the sideways centring remains. The next block mirrors the
    // rule.
    if ((front || back) && !(left && right_ && front != back)) {
        if (front && back) out.push += (push[0] + push[1]) * 0.5f;
        else out.push += front ? push[0] : push[1];
    }
    if ((left || right_) && !(front && back && left != right_)) {
        if (left && right_) out.push += (push[2] + push[3]) * 0.5f;
        else out.push += left ? push[2] : push[3];
    }
    if (config & zCHAR_CONFIG_SLIDE_ALONG_WALLS) {
        float agreement = 1.0f;
        // Several hits count as one wall only if each normal lies close to their average. Two
        // walls at a right angle each give about 0.71 and miss the 0.8 limit, so a corner starts
        // no slide. A single hit keeps agreement 1.
        if (numNormals > 1) {
            zVECTOR3 sum(0, 0, 0);
            for (int i = 0; i < numNormals; ++i) sum += normals[i];
            const float estimate = sum.LengthEstimate();
            const zVECTOR3 average = estimate > 0.0f ? sum / estimate : sum;
            agreement = 100.0f;
            for (int i = 0; i < numNormals; ++i) agreement = std::min(agreement, average * normals[i]);
        }
        if (agreement >= 0.8f) softBits |= zCHAR_SOFT_FACING_WALL;
    }
    zVECTOR3 flat(accumulator.x, 0.0f, accumulator.z);
    const float flatLength = flat.Length();
    out.normal = flat / (flatLength > 0.0f ? flatLength : 1e-6f);
    return true;
}

// Returns true when the move is refused, with resolved set back to p0, and false when it is
// accepted, perhaps shortened or moved to the floor height. The surroundings of the target go into
// state, not spatialState, so the caller can keep the old ones after a refusal. Bits are only
// added to hardBits here.
bool zCCollObjectCharacter::HardCollision(const zVECTOR3& p0, const zVECTOR3& p1, const zTCharacterModelInfo& info,
                                          zVECTOR3& resolved, zTSpatialState& state, zVECTOR3& normal) {
    resolved = p1;
    const zVECTOR3 move = p1 - p0;
    zTTraceRayReport hit;
    if (move != zVECTOR3(0, 0, 0) && CastRay(p0, move, kProbeCenter, -1, hit)) {
        // The ratio of the squared distances (not of the distances), less
        // 5%: the character stops clearly short of the wall rather than
        // touching or entering it, and stays out of it in the next frame.
        const float f = ((hit.foundIntersection - p0).LengthSquared() / move.LengthSquared()) * 0.95f;
        resolved = p0 + move * f;
        hardBits |= zCHAR_HARD_CENTER_HIT;
        normal = hit.foundPolyNormal;
    }
    state = spatialState;
    ProbeSpatialState(resolved, state);

    int code = 0;
    const float height = info.restBox.maxs.y - info.restBox.mins.y;
    // A body 180 high does not fit where floor and ceiling are 170 apart, and an exact fit is
    // refused as well. The normal joins those of both surfaces; when they cancel out, as between
    // level planes, it is zero.
    if (height >= state.ceilingY - state.floorY) {
        resolved = p0;
        zVECTOR3 sum(0, 0, 0);
        if (state.ceilingPoly) sum += state.ceilingPoly->GetNormal();
        if (state.floorPoly) sum += state.floorPoly->GetNormal();
        normal = sum.LengthSquared() < 0.01f ? zVECTOR3(0, 0, 0) : sum;
        code = zCHAR_HARD_CEILING_TOO_LOW;
    } else if (movementMode == zCHAR_MOVE_WALK && state.floorPoly) {
        const zVECTOR3 n = state.floorPoly->GetNormal();
        const float angle = AcosClamped(n.y);
        if (angle < 3.14159265f && angle > maxSlopeAngle) {
            // Motion against the slope's normal runs into the slope and is refused whenever the
            // slope is too steep. Motion along the normal leads down and is refused only for
            // characters that avoid drops, with the normal reversed so that it still faces the
            // motion.
            if ((resolved - p0) * n < 0.0f) {
                resolved = p0;
                normal = n;
                code = zCHAR_HARD_SLOPE_TOO_STEEP_UP;
            } else if (config & zCHAR_CONFIG_AVOID_DROPS) {
                resolved = p0;
                normal = -n;
                code = zCHAR_HARD_SLOPE_TOO_STEEP_DOWN;
            }
        }
    }
    if (code) {
        normal.y = 0.0f;
        normal = UnitFast(normal);
        hardBits |= static_cast<uint8_t>(code);
        return true;
    }

    // The other movement modes are not tied to a floor, so the step, drop and height rules below
    // do not apply and the move stands.
    if (movementMode != zCHAR_MOVE_WALK && movementMode != zCHAR_MOVE_SLIDE && movementMode != zCHAR_MOVE_SWIM)
        return false;
    const float g = -info.restBox.mins.y;
    const float feet = resolved.y - g;
    const float above = feet - state.floorY;
    if (movementMode == zCHAR_MOVE_WALK) {
        // A negative value means the feet are below the new floor. With feet at 100, a floor at
        // 160 and a step height of 50, it is -60 and the step is refused. The second condition
        // lets a character whose feet were already that deep move on, instead of being held there.
        if (above < -stepHeight && p0.y - g - spatialState.floorY >= -stepHeight) {
            resolved = p0;
            hardBits |= zCHAR_HARD_STEP_TOO_HIGH;
            return true;
        }
        // Measures the drop from the old floor or the feet, whichever is lower, so a character
        // slightly above the ground is not refused for its own height. From floor 200 with feet at
        // 210 to floor 120 the drop is 80.
        if ((config & zCHAR_CONFIG_AVOID_DROPS) && stepHeight < std::min(spatialState.floorY, feet) - state.floorY) {
            resolved = p0;
            hardBits |= zCHAR_HARD_DROP_TOO_DEEP;
            return true;
        }
    }
    if (config & zCHAR_CONFIG_FOLLOW_FLOOR) {
        const float y0 = resolved.y;
        const float r = info.rootPosition.y;
        // Feet more than a step above the floor are left where they are, so that a character in
        // the air is not pulled down at once.
        if ((movementMode == zCHAR_MOVE_WALK || movementMode == zCHAR_MOVE_SLIDE) && above <= stepHeight) {
            const float base = resolved.y - r;
            bool lookedAhead = false;
            const zVECTOR3 v = clientVob ? clientVob->GetMotionVelocity() : zVECTOR3(0, 0, 0);
            const float speedSq = v.LengthSquared();
            if ((config & zCHAR_CONFIG_SOFT_COLLISION) && (config & zCHAR_CONFIG_IS_PLAYER) && speedSq >= 1000.0f) {
                // The player's floor height eases towards the floor ahead.
                const float q = std::fabs((p0 - p1) * v) / speedSq;
                const zVECTOR3 from = p1 + v * 0.1f + zVECTOR3(0, stepHeight * 0.5f, 0);
                // Starting half a step above p1, the ray ends exactly one step height below the
                // new floor, so deeper ground ahead is not found.
                const zVECTOR3 ray(0, state.floorY - p1.y - 1.5f * stepHeight, 0);
                zTTraceRayReport ahead;
                if (CastRay(from, ray, kProbeWall, PROBE_DOWN, ahead) &&
                    ahead.foundPolyNormal.y >= std::sin(maxSlopeAngle) &&
                    std::fabs(ahead.foundIntersection.y - spatialState.floorY) <= stepHeight) {
                    // Closes only part of the height difference. With q at 0.02 the factor is 0.2
                    // / 1.2, a sixth; longer moves approach the full difference without passing
                    // it.
                    resolved.y = resolved.y + (ahead.foundIntersection.y - base) * 10.0f * q / (10.0f * q + 1.0f);
                    lookedAhead = true;
                }
            }
            if (!lookedAhead) resolved.y = state.floorY + r;
        } else if (movementMode == zCHAR_MOVE_SWIM) {
            resolved.y = state.waterY + r;
        }
        // A height on or outside the floor and ceiling limits is dropped in favour of the one
        // before the adjustment.
        if (resolved.y <= state.floorY || resolved.y >= state.ceilingY) resolved.y = y0;
    }
    return false;
}

// Turns a blocked motion into one along the wall, and gives the axis and signed strength for
// turning the character. It only fills out; the caller decides whether to apply it. The angle lies
// between the reversed motion and the normal: below 25 degrees the hit is too frontal to slide,
// and above 140 the motion leads clearly away. Diving works in three dimensions, the other modes
// in the horizontal plane.
bool zCCollObjectCharacter::Slide(const zVECTOR3& motion, const zVECTOR3& normal, SlideResult& out) const {
    constexpr float kMin = 25.0f * kDegToRad;
    constexpr float kMax = 140.0f * kDegToRad;
    if (movementMode == zCHAR_MOVE_DIVE) {
        const zVECTOR3 u = UnitFast(-motion);
        const float angle = AcosClamped(u * normal);
        if (!(angle > kMin && angle < kMax)) return false;
        out.offset = CrossProduct(CrossProduct(-motion, normal), normal) + normal;
        const zVECTOR3 axis = CrossProduct(out.offset, normal);
        if (axis.LengthSquared() == 0.0f) return false;
        out.axis = UnitFast(axis);
        out.value = (-u) * CrossProduct(normal, out.axis);
        return true;
    }
    zVECTOR3 n(normal.x, 0.0f, normal.z);
    if (normal.y != 0.0f) n = UnitFast(n);
    const zVECTOR3 flatMotion(-motion.x, 0.0f, -motion.z);
    const zVECTOR3 u = UnitFast(flatMotion);
    const float angle = AcosClamped(u * n);
    if (!(angle > kMin && angle < kMax)) return false;
    // The double cross product is the part of the motion along the wall, and the added n moves one
    // unit off it. A motion of (10, 0, 10) against the normal (-1, 0, 0) becomes (-1, 0, 10).
    out.offset = CrossProduct(CrossProduct(flatMotion, n), n) + n;
    out.axis = zVECTOR3(0, 1, 0);
    // The signed sine of the angle to the normal. For the 45 degree example it is about 0.71, and
    // the caller derives a turn of about 129 ms from it.
    out.value = u.z * n.x - u.x * n.z;
    return true;
}

// Turns trafoNew in place by one frame's share, against the sign of turnValue. The timer may end
// below zero, which is why callers test for greater than zero.
void zCCollObjectCharacter::TurnStep() {
    const float frame = FrameMillis();
    const float degrees = frame * kTurnDegreesPerMilli * (turnValue < 0.0f ? 1.0f : -1.0f);
    zMATRIX4 turn;
    turn.SetToAxisRotation(turnAxis, degrees);
    const zVECTOR3 position = trafoNew.GetPosition();
    trafoNew = turn * RotationOnly(trafoNew);
    trafoNew.SetPosition(position);
    turnTimer -= frame;
}

// Settles the frame's move against the level. A slide produces a new target that has to pass all
// checks again, so there are at most two passes. Without model information the function leaves
// trafoNew unchanged.
void zCCollObjectCharacter::PrepareCollision(const std::vector<zCCollisionObject*>& partners,
                                             std::vector<zCCollisionReport*>& reports) {
    (void)partners;
    (void)reports;
    zTCharacterModelInfo info;
    if (!GetModelInfo(info)) return;
    if (turnTimer > 0.0f) TurnStep();

    for (zCPolygon*& poly : contactPolys) poly = nullptr;
    for (zCVob*& vob : contactVobs) vob = nullptr;
    const zVECTOR3 p0 = trafoOld.GetPosition();
    zVECTOR3 p1 = trafoNew.GetPosition();
    // The heights are needed at the start position, because HardCollision compares the target's
    // floor with them.
    if (spatialState.IsDirty()) ProbeSpatialState(p0, spatialState);

    bool turnMarked = false;
    zVECTOR3 resolved = p1;
    for (int pass = 0; pass < 2; ++pass) {
        bool again = false;
        SoftResult soft;
        if ((config & zCHAR_CONFIG_SOFT_COLLISION) && SoftCollision(p0, p1, info, soft)) {
            collisionNormal = soft.normal;
            if (softBits & zCHAR_SOFT_FACING_WALL) {
                SlideResult slide;
                // A character standing still has no direction to slide or
                // turn in (a zero motion would read as square to any wall).
                if (p1 != p0 && Slide(p1 - p0, collisionNormal, slide)) {
                    p1 += slide.offset;
                    turnValue = slide.value;
                    turnAxis = slide.axis;
                    turnTimer = (2.0f - std::fabs(turnValue)) * 100.0f;
                    turnMarked = true;
                } else {
                    softBits &= static_cast<uint8_t>(~zCHAR_SOFT_FACING_WALL);
                }
            }
            // The push is applied before HardCollision, so a target shoved into a low or steep
            // place is still refused.
            p1 += soft.push;
        }
        zTSpatialState state;
        zVECTOR3 normal(0, 0, 0);
        if (HardCollision(p0, p1, info, resolved, state, normal)) {
            collisionNormal = normal;
            constexpr uint8_t kSlideBits =
                zCHAR_HARD_CEILING_TOO_LOW | zCHAR_HARD_SLOPE_TOO_STEEP_UP | zCHAR_HARD_SLOPE_TOO_STEEP_DOWN;
            SlideResult slide;
            if ((config & zCHAR_CONFIG_SLIDE_ALONG_WALLS) && (hardBits & kSlideBits) && Slide(p1 - p0, normal, slide)) {
                // Replaces the refused move and asks for a second pass, since nothing has yet
                // checked the ground at the new place.
                resolved = p1 = p0 + slide.offset;
                hardBits |= zCHAR_HARD_SLID_ALONG_WALL;
                turnValue = slide.value;
                turnAxis = slide.axis;
                turnTimer = (2.0f - std::fabs(turnValue)) * 100.0f;
                again = true;
            }
        } else {
            // Only an accepted move commits its surroundings. After a refusal the character stays
            // at p0, which the old state already describes.
            spatialState = state;
        }
        if (!again) {
            // The turn begins in the frame that found the wall; the call at the top of the
            // function continues it in later frames.
            if (turnMarked && turnTimer > 0.0f) TurnStep();
            break;
        }
        if (pass == 1) {
            // A move that would need a third pass is cancelled.
            resolved = p0;
            turnTimer = 0.0f;
            ProbeSpatialState(p0, spatialState);
            break;
        }
        p1 = resolved;
    }
    trafoNew.SetPosition(resolved);
}

// ---- character contacts ----------------------------------------------------------------------

zCConvexPrimitiveEllipsoid* zCCollObjectCharacter::GetEllipsoid() {
    // Built on first use and then kept, so a later change of the model's collision box does not
    // alter it here.
    if (!ellipsoid) {
        zTCharacterModelInfo info;
        zTAlignedBox3D box;
        // The fallback names the base class version, as the class's own GetLocalBounds would call
        // back into this function.
        if (GetModelInfo(info)) box = info.collisionBox;
        else zCCollObjectBase::GetLocalBounds(box);
        ellipsoid = std::make_unique<zCConvexPrimitiveEllipsoid>(box, true);
        ellipsoid->scale *= 1.2f;
        ellipsoid->UpdateBBox();
    }
    return ellipsoid.get();
}

void zCCollObjectCharacter::GetLocalBounds(zTAlignedBox3D& box) const {
    box = const_cast<zCCollObjectCharacter*>(this)->GetEllipsoid()->localBox;
}

float zCCollObjectCharacter::StepSizeHint() const {
    zTCharacterModelInfo info;
    if (!GetModelInfo(info)) return 0.0f;
    // For a smallest half extent of 20 the hint is 21.6; the lower bound keeps a flat box from
    // giving a step of zero.
    return std::max(1.08f * info.collisionBox.GetMinHalfExtent(), 0.1f);
}

// Both objects must be characters, as the casts are unchecked. The report is optional, and may be
// null after a true result if the detector has none to give. Cheap tests on the centres come
// first; the ellipsoids are compared only when those do not decide.
bool zCollTestCharacterVsCharacter(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo,
                                   zCCollisionObject* partner, const zMATRIX4& partnerTrafo,
                                   zCCollisionReport** report) {
    auto* a = static_cast<zCCollObjectCharacter*>(mover);
    auto* b = static_cast<zCCollObjectCharacter*>(partner);
    if (a->IsOwnerLifeless() || b->IsOwnerLifeless()) return false;
    const zVECTOR3 pA = moverTrafo.GetPosition();
    const zVECTOR3 pB = partnerTrafo.GetPosition();
    const zVECTOR3 pA0 = a->trafoOld.GetPosition();
    const float dNew = (pA - pB).LengthSquared();
    const float dOld = (pA0 - pB).LengthSquared();
    auto fill = [&](const zVECTOR3& normal, const zVECTOR3& contact) {
        if (!report) return;
        zCCollisionDetector* detector = zCCollisionDetector::GetGlobal();
        *report = detector ? detector->NextReport() : nullptr;
        if (!*report) return;
        (*report)->time = t;
        (*report)->normal0 = normal;
        (*report)->normal1 = -normal;
        (*report)->contactPoint = contact;
    };

    if (dNew < 0.1f) {
        // Coincident: moving apart is allowed, approaching is pushed up.
        if (dNew > dOld) return true;
        fill(zVECTOR3(0, 1, 0), pB);
        return true;
    }
    if (dNew < dOld && b->ConsumeStepBudget(a->GetClientVob())) {
        // The centres are at least about 0.3 apart here, so the division is defined. The normal
        // points from the mover to its partner.
        fill((pB - pA) / std::sqrt(dNew), (pA + pB) * 0.5f);
        return true;
    }
    zCVob* vobA = a->GetClientVob();
    zCVob* vobB = b->GetClientVob();
    if (!vobA || !vobB || !vobA->GetVisual() || !vobB->GetVisual()) return false;
    zCConvexPrimitiveEllipsoid* ea = a->GetEllipsoid();
    zCConvexPrimitiveEllipsoid* eb = b->GetEllipsoid();
    zCConvexCollisionCache* cached = LookupPairCache(vobA, vobB);
    if (!cached) return false;
    zVECTOR3 f = cached->direction;
    // A cached direction much shorter than a unit vector is unusable, so the line between the
    // centres replaces it. The chosen normal is stored after a hit and taken again whenever this
    // cache entry is used.
    if (f.LengthSquared() < 0.8f) {
        const zVECTOR3 d = pB - pA;
        const float length = d.Length();
        f = d / (length > 0.0f ? length : 1e-6f);
    }
    zVECTOR3 contact, axis;
    float separation = 0.0f;
    if (!ConvexTest(*ea, *eb, moverTrafo, partnerTrafo, cached->direction, contact, separation, axis)) return false;
    if (axis * (pA0 - pA) > 0.0f) return false;  // the move leads away from B
    fill(f, contact);
    if (f.LengthSquared() > 0.1f) cached->direction = f;
    return true;
}

// Returns the new rotation at the old position; the caller adds the displacement. A fully
// symmetric shape may turn freely. One without a symmetry axis keeps its old transform if there
// are several reports. Otherwise only the part of the turn around the axis survives, plus a push
// from the contact.
zMATRIX4 zCharacterRotationResponse(zCCollObjectCharacter& character, const zMATRIX4& trafoOld,
                                    const zMATRIX4& trafoNew, const zVECTOR3& normal, bool singleReport) {
    zCConvexPrimitiveEllipsoid* shape = character.GetEllipsoid();
    zMATRIX4 result;
    if (shape->IsFullySymmetric()) {
        result = trafoNew;
        result.SetPosition(trafoOld.GetPosition());
        return result;
    }
    zVECTOR3 axis(0, 1, 0);
    if (!shape->GetSymmetryAxis(axis) && !singleReport) return trafoOld;

    const zMATRIX4 rotOld = RotationOnly(trafoOld);
    const zMATRIX4 wanted = RotationOnly(trafoNew) * rotOld.GetTransposed();
    zQUATERNION q;
    q.FromMatrix(wanted);
    const float b = zVECTOR3(q.x, q.y, q.z) * axis;
    zVECTOR3 v = axis * b;
    float w = q.w;

    const zVECTOR3 at = trafoOld.GetAxisZ();
    float e = CrossProduct(normal, at) * rotOld.TransformDirection(axis);
    const float frame = FrameMillis();
    // Adds the contact's turn unless it works against the wanted one. The small tolerance lets it
    // act when no turn is wanted and b is zero. A weak lever is raised to 0.5 in its own
    // direction, while exactly zero stays zero.
    if (e * b > -frame * 0.00001f) {
        if (e > -0.5f && e < 0.0f) e = -0.5f;
        else if (e > 0.0f && e < 0.5f) e = 0.5f;
        v += axis * (e * frame * character.MaxTurnRadians());
    }
    // Dropping the rest of the rotation can leave w far below 1, and normalizing would then
    // enlarge a tiny turn. In the extreme case, a half turn around another axis, all four parts
    // are zero and could not be normalized.
    if (v.LengthSquared() < 0.001f) w = 1.0f;
    zQUATERNION turn(v.x, v.y, v.z, w);
    turn.Normalize();
    zMATRIX4 m = zMATRIX4::Identity;
    turn.ToMatrix(m);
    result = m * rotOld;
    result.SetPosition(trafoOld.GetPosition());
    return result;
}

// Aims at a gap of 3 units along n and spends the rest of the move's length sideways. A separation
// of 15 gives a = 12 / 2 = 6, so a move of 10 keeps 8 along the surface. A separation of -2 gives
// -5, a full step back.
zVECTOR3 zCharacterSlideDisplacement(const zVECTOR3& n, float separation, const zVECTOR3& move) {
    const float c = n * move;
    const zVECTOR3 tangential = move - n * c;
    const float lengthSq = move.LengthSquared();
    const float tangentialSq = tangential.LengthSquared();
    float a = separation - 3.0f;
    if (a > 0.0f) {
        a *= 0.5f;
        if (a * a > lengthSq) a = std::sqrt(lengthSq);
    }
    zVECTOR3 result = n * a;
    // Requires the sideways part to exceed a tenth of the move. In a nearly head-on hit its
    // direction is mostly noise, and stretching it to the remaining length would throw the
    // character aside.
    if (lengthSq * 0.01f < tangentialSq && lengthSq - a * a > 0.0f)
        result = tangential * std::sqrt((lengthSq - a * a) / tangentialSq) + n * a;
    if (result.y < 0.0f) {
        if (n.y <= 0.0f) {
            // Falling onto the other: the downward part goes.
            result.y = 0.0f;
        } else {
            const zVECTOR3 h(n.x, 0.0f, n.z);
            if (h.LengthSquared() > 0.01f) {
                const zVECTOR3 hUnit = h / h.Length();
                // Trades the downward part for a horizontal one with the same component along n.
                // With n = (0.6, 0.8, 0) and y = -3, k is -4, and both -3 * 0.8 and -4 * 0.6 give
                // -2.4. A nearly vertical n has no usable horizontal direction, so y stays.
                const float k = result.y * n.y / (hUnit * n);
                result.x += hUnit.x * k;
                result.z += hUnit.z * k;
                result.y = 0.0f;
            }
        }
    }
    return result;
}

// Answers the first report only; further ones merely restrict the rotation. The again flag is set
// after a response and left alone on the early return.
void zCCollObjectCharacter::RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) {
    if (!HasMoved() || reports.empty() || !reports[0]) return;
    const zCCollisionReport& report = *reports[0];
    const zVECTOR3 n = report.normal0;
    zMATRIX4 result = zCharacterRotationResponse(*this, trafoOld, trafoNew, n, reports.size() < 2);

    zCCollObjectCharacter* other = AsCharacter(report.collObject1);
    float separation = 0.0f;
    if (other) {
        zVECTOR3 midpoint, difference;
        // Measured with the new rotation at the old position, before the displacement, because
        // that is the place the displacement starts from.
        separation = SupportSeparation(*GetEllipsoid(), *other->GetEllipsoid(), result, other->trafoNew, n, midpoint,
                                       difference);
    }
    const zVECTOR3 move = trafoNew.GetPosition() - trafoOld.GetPosition();
    result.SetPosition(result.GetPosition() + zCharacterSlideDisplacement(n, separation, move));
    trafoNew = result;

    if (clientVob) {
        zTCharacterModelInfo info;
        if (GetModelInfo(info) && info.flyAniActive) clientVob->EnablePhysics(true);
        if (clientVob->GetPhysicsEnabled()) {
            zCPhysicsBody& body = *clientVob->GetPhysicsBody();
            zVECTOR3 own = clientVob->GetMotionVelocity();
            const float ownMass = body.GetMass();
            zVECTOR3 theirs(0, 0, 0);
            // An obstacle that is not a character counts as ten thousand times heavier, so
            // practically the whole impulse goes to this character.
            float theirMass = ownMass * 10000.0f;
            zCVob* otherVob = other ? other->GetClientVob() : nullptr;
            if (otherVob) {
                theirs = otherVob->GetMotionVelocity();
                theirMass = otherVob->GetPhysicsBody()->GetMass();
            }
            // Even between equal masses the mover takes 100/101 of the impulse and the other
            // 1/101, so walking into someone hardly moves him.
            const float heavy = theirMass * 100.0f;
            float k = (own - theirs) * n;
            // Approach speeds below 100 are raised to 100, also while the two drift apart slowly.
            // Only when they separate at 300 or more is there no impulse.
            if (k < 100.0f) k = k <= -300.0f ? 0.0f : 100.0f;
            // The factor 1.5 makes the mover bounce: an approach at 200 takes about 297 from its
            // speed along n, leaving it moving back at about 97 relative to the other.
            const zVECTOR3 j = n * 1.5f;
            own -= j * (k * heavy / (heavy + ownMass));
            theirs += j * (k * ownMass / (heavy + ownMass));
            body.AssignVelocity(own);
            if (other) other->OnPushVelocity(theirs);
        }
    }
    again = 1;
}
