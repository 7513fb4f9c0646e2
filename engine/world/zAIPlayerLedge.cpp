// Room tests and the ledge search of the character movement base. Every
// probe is a ray cast of the character's world that ignores its own vob.
#include "engine/foundation/zCache.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace {

// Tells whether a character can move a step in a direction, and finds the edge of a ledge in front
// of it. The room test goes through walls, floor slope, headroom and drops in turn and stops at
// the first answer. The ledge search sends a low and a high ray forward, halves the gap between
// them to close in on the top of a wall, and scores the edges it finds there. The best edge goes
// into a cache keyed by the AI, where the ledge getters read it. Both start from the position and
// heights that UpdateSurroundings measured, so that has to run first.
constexpr float kPi = std::numbers::pi_v<float>;
// Objects with dynamic collision only, characters ignored.
constexpr int kRoomFlags = 0x0801;
// ... and water surfaces are hit as well.
constexpr int kRoomFlagsWater = 0x0A01;
// Level only, nearest hit, normals.
constexpr int kLevelNearestNormals = 0x00A2;
// Objects with dynamic collision only, nearest, normals, no characters.
constexpr int kLedgeFlags = 0x08A1;
constexpr float kProbeLength = 100000.0f;
constexpr float kLedgeProbeLength = 170.0f;

bool Finite(const zVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The clamp keeps a normal that rounding made slightly longer than 1 from turning the angle into
// NaN. A level floor gives 0, an upright wall half of pi.
float SlopeOfNormal(const zVECTOR3& normal) { return std::acos(std::clamp(normal.y, -1.0f, 1.0f)); }

// The ledge found by the searches of every character, by AI.
zCCache<const zCAIPlayer*, zCAIPlayer::zTLedgeInfo>& LedgeCache() {
    // Built on the first call and then shared. The key is the address of the AI, so even const
    // methods can reach and remove its entry.
    static zCCache<const zCAIPlayer*, zCAIPlayer::zTLedgeInfo> cache(13, 100);
    return cache;
}

// One ray towards a wall.
struct ProbeRecord {
    zVECTOR3 start{0, 0, 0};
    // Stricter than "the ray hit something": a hit that is too near or has no usable normal leaves
    // poly and hit filled but this false. Search still compares the polygons of such records.
    bool hitValid = false;
    zCPolygon* poly = nullptr;
    zCVob* hitVob = nullptr;
    zVECTOR3 normal{0, 0, 0};
    zVECTOR3 hit{0, 0, 0};
};

// The state of one ledge search.
struct LedgeSearch {
    zCAIPlayer* ai = nullptr;
    zCVob* vob = nullptr;
    zCWorld* world = nullptr;
    zVECTOR3 dir{0, 0, 1};
    zVECTOR3 probe{0, 0, 170};
    float angleFacing = 0.0f;
    float angleSteep = 0.0f;
    float angleSlope = 0.0f;
    // Starts below zero so that a first candidate scoring 0 still replaces it. DetectLedge reads a
    // value that is still negative as no ledge.
    float bestScore = -1.0f;
    zCAIPlayer::zTLedgeInfo best;
    float jumpHeight = 0.0f;
    float bodyHeight = 0.0f;
    const zCCollObjectCharacter* coll = nullptr;
    int depth = 0;

    bool Cast(const zVECTOR3& from, const zVECTOR3& ray) const {
        // Written as a negated comparison so that a NaN length is refused along with a zero one.
        if (!(ray.LengthSquared() > 0.0f)) return false;
        return world->RayCastNearestIgnoring(from, ray, vob, kLedgeFlags) != 0;
    }
    // Refers to the world's report of its latest cast, so copy what is needed later before casting
    // again.
    const zTTraceRayReport& Report() const { return world->GetTraceRayReport(); }

    ProbeRecord Make(const zVECTOR3& q) const {
        ProbeRecord r;
        r.start = q;
        if (!Cast(q, probe)) return r;
        const zTTraceRayReport& rep = Report();
        r.poly = rep.foundPoly;
        r.hitVob = rep.foundVob;
        r.normal = rep.foundPolyNormal;
        r.hit = rep.foundIntersection;
        r.hitValid = true;
        // The rays start 20 units behind the character's position, so a hit nearer than 20 lies
        // behind that position and cannot be a wall in front of it.
        if ((r.hit - q).LengthSquared() < 20.0f * 20.0f || r.normal.LengthSquared() < 0.8f) r.hitValid = false;
        return r;
    }

    // Whether the character's collision object finds the way from X up to
    // Y obstructed (a character without one is not tested).
    bool MoveBlocked(const zVECTOR3& x, const zVECTOR3& y) const {
        if (!coll) return false;
        zTTraceRayReport blocking;
        return coll->TestMove(x, y, blocking) != 0;
    }

    // Narrows the gap between two level rays by halving it. A gap of 300 goes 150, 75, 37.5,
    // 18.75, 9.375 and is then handed to Evaluate. The upper half goes first and Evaluate wants a
    // strictly higher score, so the higher edge wins a tie.
    void Search(const ProbeRecord& upper, const ProbeRecord& lower) {
        const float apart = (upper.start - lower.start).Length();
        // Both rays on one polygon of the level mean an unbroken wall with no edge in between.
        // Hits on objects do not take this shortcut and are halved to the end.
        if (upper.poly && upper.poly == lower.poly && !lower.hitVob && (lower.hitValid || apart < 40.0f)) return;
        if (apart > 10.0f && depth < 64) {
            const ProbeRecord middle = Make((upper.start + lower.start) * 0.5f);
            ++depth;
            Search(upper, middle);
            Search(middle, lower);
            --depth;
            return;
        }
        if (lower.hitValid) Evaluate(upper, lower);
    }

    void Evaluate(const ProbeRecord& upper, const ProbeRecord& lower) {
        const zVECTOR3 n = lower.normal;
        // An upper hit on the normal's side of the lower wall is an overhang towards the
        // character, not a ledge. With the normal at z -1, an upper hit at z 90 over a lower one
        // at z 100 gives +10 and is dropped.
        if (upper.hitValid && (upper.hit - lower.hit) * n > 0.0f) return;
        if (std::fabs(n.y) > 0.99f) return;
        if (SlopeOfNormal(n) < angleSlope) return;
        zVECTOR3 intoWall(-n.x, 0.0f, -n.z);
        intoWall.NormalizeGuarded();
        const zVECTOR3 forward = vob->GetForwardDir();
        if (std::acos(std::clamp(intoWall * forward, -1.0f, 1.0f)) >= angleFacing) return;
        // The arcsine gives the wall's lean from upright: 0 for a vertical wall, 30 degrees for a
        // normal with y 0.5.
        if (std::asin(std::clamp(std::fabs(n.y), 0.0f, 1.0f)) >= angleSteep) return;
        const float dn = dir * n;
        // The ray has to run against the wall's normal; this also keeps the division by dn below
        // away from zero.
        if (dn > -0.01f) return;

        zVECTOR3 m = upper.start - lower.start;
        // Shears the vertical gap along the ray until it lies in the wall's plane. For the normal
        // (0, 0.6, -0.8), a ray along z and a gap of (0, 10, 0), m becomes (0, 10, 7.5), which is
        // perpendicular to the normal.
        m = m - dir * ((m * n) / dn);
        if (Cast(lower.hit - dir * 20.0f, m)) return;

        // A point 3 units behind the wall face and one gap higher. If it lies behind the surface
        // the upper ray hit, that surface is the top; otherwise a ray back down along m looks for
        // the top.
        const zVECTOR3 c = lower.hit + dir * 3.0f + m;
        zVECTOR3 top, topNormal;
        if (upper.hitValid && (c - upper.hit) * upper.normal < 0.0f) {
            top = upper.hit;
            topNormal = upper.normal;
        } else {
            if (!Cast(c, -m)) return;
            top = Report().foundIntersection;
            topNormal = Report().foundPolyNormal;
        }
        if (topNormal.y < std::cos(angleSlope)) return;
        const float k = topNormal * m;
        if (k < 0.01f) return;
        // Follows the wall from the lower hit up to the plane of the top. With m 10 units straight
        // up and a level top 6 units above the hit, the factor is 6 / 10 and the edge lies 6 units
        // up. The test on k keeps out tops that m barely crosses.
        const zVECTOR3 edge = lower.hit + m * (((top - lower.hit) * topNormal) / k);

        const zVECTOR3 here = vob->GetWorldPos();
        float f = 1.0f;
        // A blocked line towards the edge only cuts the score to a thousandth, so the edge can
        // still win when nothing better turns up.
        if (Cast(here, (edge - here) * 0.7f)) f = 0.001f;

        zVECTOR3 across = probe - topNormal * (probe * topNormal);
        across.NormalizeGuarded();
        float freeDepth = 30.0f;
        const zVECTOR3 above = edge + zVECTOR3(0, 1, 0);
        if (Cast(above, across * 40.0f)) freeDepth = (Report().foundIntersection - edge).Length();
        // Open ground counts as 30 and leaves 20; a wall about 15 units in leaves 5, which is
        // under 10 and costs the score a factor of 1000.
        freeDepth -= 10.0f;
        if (freeDepth < 10.0f) f *= 0.001f;

        const zVECTOR3 x = edge + across * (freeDepth * 0.5f) + zVECTOR3(0, 1, 0);
        const zVECTOR3 y = x + zVECTOR3(0, bodyHeight, 0);
        if (MoveBlocked(x, y)) return;

        const float reachRange = 1.5f * jumpHeight;
        // Falls from 1 at the character to 0 at one and a half jump heights, by the square of the
        // distance. With a jump height of 100, an edge 75 away gets 1 - 5625 / 22500 = 0.75.
        float reach = reachRange > 0.0f ? 1.0f - (edge - here).LengthSquared() / (reachRange * reachRange) : 0.0f;
        reach = std::max(reach, 0.0f);
        const float score = (1.0f - n * topNormal) * 0.5f * (freeDepth / 30.0f) * (-n * forward) * reach * f;
        if (score > bestScore) {
            bestScore = score;
            best.point = edge;
            best.intoWall = -n;
            best.acrossTop = across;
            best.freeDepth = freeDepth;
        }
    }
};

}  // namespace

// Distances are multiples of dir, so pass a unit vector; a longer one stretches the probes. The
// world is fetched anew first because GetCenterPoint casts its ray in that member.
int zCAIPlayer::HasRoomInDirection(const zVECTOR3& dir, bool skipChasm) {
    world = vob ? vob->GetHomeWorld() : nullptr;
    // No world, no direction or a broken position: nothing blocks.
    if (!world || !(dir.LengthSquared() > 0.0f) || !Finite(dir) || !Finite(position)) return 1;
    const int probeFlags = wadeDepth >= NO_WATER_DEPTH ? kRoomFlagsWater : kRoomFlags;
    const zVECTOR3 c = GetCenterPoint();
    const float len = std::max(1.3f * probeRadius, forwardProbeDistance);
    if (world->RayCastAnyIgnoring(c, dir * len, vob, probeFlags)) return 0;
    // UpdateSurroundings resets nextMoveState to ground, so this exit works only after swimming or
    // diving has been requested again for the coming frame.
    if (nextMoveState == zMOVE_SWIM || nextMoveState == zMOVE_DIVE) return 1;

    // A floor too steep to walk on ahead (an object lying on it keeps the
    // way open).
    const zVECTOR3 p = c + dir * (0.5f * probeRadius);
    bool floorFound = false;
    float floorY = 0.0f;
    if (world->RayCastNearestIgnoring(p, zVECTOR3(0, -kProbeLength, 0), vob, probeFlags | kLevelNearestNormals)) {
        const zTTraceRayReport& report = world->GetTraceRayReport();
        const zVECTOR3 hit = report.foundIntersection;
        floorFound = true;
        floorY = hit.y;
        const float slope = SlopeOfNormal(report.foundPolyNormal);
        if (waterLevel == zWATER_DRY && slope < kPi && slope > maxWalkSlope) {
            if (!world->RayCastNearestIgnoring(p, hit - p, vob, probeFlags | zTRACERAY_STAT_IGNORE)) return 0;
        }
    }
    // A ceiling too low ahead; without a floor the free height is unbounded.
    if (floorFound && world->RayCastNearestIgnoring(p, zVECTOR3(0, kProbeLength, 0), vob, probeFlags)) {
        const float freeAhead = world->GetTraceRayReport().foundIntersection.y - floorY;
        zCModel* m = GetModel();
        const float height = m ? m->GetBounds().maxs.y - m->GetBounds().mins.y : 0.0f;
        zCCollObjectCharacter* coll = GetCharColl();
        const float freeHere = coll ? coll->spatialState.ceilingY - coll->spatialState.floorY : FLT_MAX;
        // A low ceiling blocks only when the character is not already under a lower one, so it can
        // still get out of a tight spot. At height 180, 150 units ahead block from a place with
        // 250 but not from one with 140.
        if (freeAhead < height && freeHere >= freeAhead) return 0;
    }

    zCCollObjectCharacter* coll = GetCharColl();
    const bool support = coll && (coll->spatialState.flags & zTSpatialState::FLAG_FLOOR_IS_VOB);
    if (!chasmCheck || support || waterLevel != zWATER_DRY || skipChasm) return 1;
    // Chasm: no wall near and no floor within the step height ahead.
    if (world->RayCastNearestIgnoring(c, dir * chasmProbeDistance, vob, probeFlags)) return 1;
    const zVECTOR3 ahead = c + dir * chasmProbeDistance;
    // The ray ends exactly one step height below the feet: with the centre 90 above them and a
    // step height of 40 it is 130 long.
    return world->RayCastNearestIgnoring(ahead, zVECTOR3(0, -(c.y - feetY + maxStepHeight), 0), vob, probeFlags) ? 1
                                                                                                                 : 0;
}

int zCAIPlayer::HasRoomAhead(bool skipChasm) {
    return vob ? HasRoomInDirection(vob->trafoOSToWS.GetAxisZ(), skipChasm) : 1;
}
int zCAIPlayer::HasRoomBehind(bool skipChasm) {
    return vob ? HasRoomInDirection(-vob->trafoOSToWS.GetAxisZ(), skipChasm) : 1;
}
int zCAIPlayer::HasRoomRight(bool skipChasm) {
    return vob ? HasRoomInDirection(vob->trafoOSToWS.GetAxisX(), skipChasm) : 1;
}
int zCAIPlayer::HasRoomLeft(bool skipChasm) {
    return vob ? HasRoomInDirection(-vob->trafoOSToWS.GetAxisX(), skipChasm) : 1;
}

// Leaves point untouched when it returns 0. Each failing exit also drops the old cache entry, so
// an earlier ledge does not outlive a failed search.
int zCAIPlayer::DetectLedge(zVECTOR3& point, bool fromFeet) {
    world = vob ? vob->GetHomeWorld() : nullptr;
    if (!world || !Finite(position)) {
        ForgetLedgeInfo();
        return 0;
    }
    zCCollObjectCharacter* coll = GetCharColl();
    zCRayCache* cache = coll ? coll->GetRayCache(zCCollObjectCharacter::PROBE_UP) : nullptr;
    const zVECTOR3 up(0, kProbeLength, 0);
    const int ceilingHit = cache ? world->RayCastNearestCached(position, up, vob, zTRACERAY_VOB_TEST_CDDYN_ONLY, cache)
                                 : world->RayCastNearestIgnoring(position, up, vob, zTRACERAY_VOB_TEST_CDDYN_ONLY);
    const float ceiling = ceilingHit ? world->GetTraceRayReport().foundIntersection.y : FLT_MAX;

    LedgeSearch search;
    search.ai = this;
    search.vob = vob;
    search.world = world;
    search.jumpHeight = GetJumpHeight();
    float base, reach;
    if (fromFeet) {
        base = feetY;
        // Both branches lead to the same upper end, head height plus 95% of the jump height; only
        // the lower end differs. With feet at 0, head at 180 and a jump of 100, both reach 275.
        reach = 0.95f * search.jumpHeight + (headY - feetY);
    } else {
        base = headY;
        reach = 0.95f * search.jumpHeight;
    }
    reach = std::min(reach, ceiling - base);
    // Fixed before base may be moved to just above an obstacle, so that the move changes only the
    // lower end of the searched span.
    const float top = base + reach;
    const zVECTOR3 toBase(0, base - position.y, 0);
    if (toBase.LengthSquared() > 0.0f &&
        (cache ? world->RayCastNearestCached(position, toBase, vob, zTRACERAY_VOB_TEST_CDDYN_ONLY, cache)
               : world->RayCastNearestIgnoring(position, toBase, vob, zTRACERAY_VOB_TEST_CDDYN_ONLY)))
        base = world->GetTraceRayReport().foundIntersection.y + 0.1f;
    if (!std::isfinite(base) || !std::isfinite(top)) {
        ForgetLedgeInfo();
        return 0;
    }

    zVECTOR3 d = vob->GetForwardDir();
    // A nearly vertical forward direction has too little horizontal length to give a reliable
    // heading and is used as it is.
    if (std::fabs(d.y) < 0.9f) {
        d.y = 0.0f;
        d.NormalizeGuarded();
    }
    search.dir = d;
    search.probe = d * kLedgeProbeLength;
    search.angleFacing = ledgeAngle1;
    search.angleSteep = ledgeAngle2;
    search.angleSlope = ledgeAngle3;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    search.bodyHeight = box.maxs.y - feetY;
    search.coll = coll;

    const zVECTOR3 s = position - d * 20.0f;
    const ProbeRecord lower = search.Make(zVECTOR3(s.x, base, s.z));
    const ProbeRecord upper = search.Make(zVECTOR3(s.x, top, s.z));
    search.Search(upper, lower);

    if (search.bestScore < 0.0f) {
        ForgetLedgeInfo();
        return 0;
    }
    zTLedgeInfo* info = LedgeCache().Get(this);
    // The search succeeds even without a cache entry to fill, so callers that need more than the
    // point should check HasLedgeInfo.
    if (info) *info = search.best;
    point = search.best.point;
    return 1;
}

const zCAIPlayer::zTLedgeInfo* zCAIPlayer::GetLedgeInfo() const {
    // Peeks first because DetectLedge uses the same Get to obtain an entry to fill, while this is
    // a plain query.
    return HasLedgeInfo() ? LedgeCache().Get(this) : nullptr;
}

bool zCAIPlayer::HasLedgeInfo() const { return LedgeCache().Peek(this) != nullptr; }

void zCAIPlayer::ForgetLedgeInfo() const { LedgeCache().Remove(this); }
