/*
 * Decides whether two convex shapes overlap by asking each only for its farthest point along a
 * direction. ConvexTest samples both shapes through SupportPointWorld, first along a given
 * direction and then along improved ones, and keeps the axis with the largest gap. A positive gap
 * along one axis proves the shapes apart, so a good starting direction ends the test early.
 * LookupPairCache keeps such a direction for each pair of objects and turns it to suit the order
 * in which the pair is named.
 */
#include "engine/spatial/zConvexCollision.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

zVECTOR3 DivideComponents(const zVECTOR3& a, const zVECTOR3& b) {
    return zVECTOR3(b.x != 0.0f ? a.x / b.x : 0.0f, b.y != 0.0f ? a.y / b.y : 0.0f, b.z != 0.0f ? a.z / b.z : 0.0f);
}

// A zero vector comes back unchanged instead of being divided by zero.
zVECTOR3 Normalized(const zVECTOR3& v) {
    const float lengthSq = v.LengthSquared();
    return lengthSq > 0.0f ? v / std::sqrt(lengthSq) : v;
}

zCBlockPool& RecordPool() {
    static zCBlockPool pool(sizeof(zCConvexCollisionCache), 128, 128);
    return pool;
}

using zTPairCache = zCCache<zCCacheIndex, zCConvexCollisionCache>;

zTPairCache& PairCache() {
    static zTPairCache cache(13, 2);
    return cache;
}

}  // namespace

// ---- primitives ----------------------------------------------------------------

zCConvexPrimitiveUnitSphere& zCConvexPrimitiveUnitSphere::Shared() {
    static zCConvexPrimitiveUnitSphere sphere;
    return sphere;
}

void zCConvexPrimitiveScaleTrans::GetSupportPoint(const zVECTOR3& direction, zVECTOR3& point) const {
    // The farthest point p of the scaled shape maximises direction * (scale * p), which equals
    // (direction * scale) * p, so the scale goes onto the direction before the base is asked. A
    // unit sphere scaled by (2, 1, 1) and asked along (0.6, 0.8, 0) is sampled along (0.832,
    // 0.555, 0) and answers (1.664, 0.555, 0).
    zVECTOR3 scaled = Normalized(zVECTOR3::MultiplyComponents(direction, scale));
    zVECTOR3 p(0, 0, 0);
    if (basePrimitive) basePrimitive->GetSupportPoint(scaled, p);
    point = zVECTOR3::MultiplyComponents(p, scale) + translation;
}

void zCConvexPrimitiveScaleTrans::GetCenter(zVECTOR3& center) const {
    zVECTOR3 c(0, 0, 0);
    if (basePrimitive) basePrimitive->GetCenter(c);
    center = zVECTOR3::MultiplyComponents(c, scale) + translation;
}

bool zCConvexPrimitiveScaleTrans::PointIsInside(const zVECTOR3& point) const {
    return basePrimitive && basePrimitive->PointIsInside(DivideComponents(point - translation, scale));
}

void zCConvexPrimitiveScaleTrans::UpdateBBox() {
    if (!basePrimitive) {
        zCConvexPrimitive::UpdateBBox();
        return;
    }
    // The base box must be current before it is scaled. Mins and maxs keep their roles only while
    // no scale component is negative.
    basePrimitive->UpdateBBox();
    const zTAlignedBox3D& base = basePrimitive->localBox;
    localBox.mins = zVECTOR3::MultiplyComponents(base.mins, scale) + translation;
    localBox.maxs = zVECTOR3::MultiplyComponents(base.maxs, scale) + translation;
}

zCConvexPrimitiveEllipsoid::zCConvexPrimitiveEllipsoid(const zTAlignedBox3D& box, bool uprightSwitch) {
    translation = box.Center();
    scale = (box.maxs - box.mins) * 0.5f;
    basePrimitive = &zCConvexPrimitiveUnitSphere::Shared();
    upright = 0;
    // Half sizes of 30 and 20 differ by 10, less than 0.4 * 50 = 20, so both become 25. With 30
    // and 10 the difference of 20 exceeds 16 and the radii stay as they are.
    if (uprightSwitch && std::fabs(scale.x - scale.z) < 0.4f * (scale.x + scale.z)) {
        scale.x = scale.z = (scale.x + scale.z) * 0.5f;
        upright = 1;
    }
    UpdateBBox();
}

bool zCConvexPrimitiveEllipsoid::GetSymmetryAxis(zVECTOR3& axis) const {
    if (!upright) return false;
    axis = zVECTOR3(0, 1, 0);
    return true;
}

// ---- the test --------------------------------------------------------------------

zVECTOR3 SupportPointWorld(const zCConvexPrimitive& primitive, const zVECTOR3& direction, const zMATRIX4& trafo) {
    // The transpose of the rotation carries the direction into the
    // primitive's space.
    const zVECTOR3 local(trafo.GetAxisX() * direction, trafo.GetAxisY() * direction, trafo.GetAxisZ() * direction);
    zVECTOR3 point;
    primitive.GetSupportPoint(local, point);
    return trafo * point;
}

float SupportSeparation(const zCConvexPrimitive& a, const zCConvexPrimitive& b, const zMATRIX4& trafoA,
                        const zMATRIX4& trafoB, const zVECTOR3& n, zVECTOR3& midpoint, zVECTOR3& difference) {
    // A is sampled towards B and B back towards A. Two unit spheres with centres 3 apart along n
    // give 2 - 1 = 1; at 1.5 apart they give 0.5 - 1 = -0.5.
    const zVECTOR3 pa = SupportPointWorld(a, n, trafoA);
    const zVECTOR3 pb = SupportPointWorld(b, -n, trafoB);
    difference = pb - pa;
    midpoint = (pa + pb) * 0.5f;
    return difference * n;
}

bool ConvexTest(const zCConvexPrimitive& a, const zCConvexPrimitive& b, const zMATRIX4& trafoA, const zMATRIX4& trafoB,
                zVECTOR3& direction, zVECTOR3& contact, float& separation, zVECTOR3& axis) {
    zVECTOR3 centerA, centerB;
    a.GetCenter(centerA);
    b.GetCenter(centerB);
    const zVECTOR3 m = trafoB * centerB - trafoA * centerA;
    const float d0 = m.LengthSquared();
    // Nearly coincident centres give no usable direction, so the y axis stands in.
    const zVECTOR3 w = d0 > 0.001f ? m / std::sqrt(d0) : zVECTOR3(0, 1, 0);

    axis = direction;
    const float h = axis * w;
    if (h < 0.0f) axis -= w * h;  // the part pointing against the centres goes
    // What is left of a direction that opposed the centres may be too short to trust, and a new
    // cache record starts at zero; both begin along the centre line instead. With w = (1, 0, 0),
    // (-0.6, 0.8, 0) leaves a squared length of 0.64 and is kept, while (-0.8, 0.6, 0) leaves 0.36
    // and is replaced.
    if (axis.LengthSquared() < 0.5f) {
        axis = w;
        direction = w;
    }
    axis = Normalized(axis);

    const zVECTOR3 pa = SupportPointWorld(a, axis, trafoA);
    const zVECTOR3 pb = SupportPointWorld(b, -axis, trafoB);
    zVECTOR3 n = pb - pa;
    contact = (pa + pb) * 0.5f;
    separation = n * axis;
    if (separation > 0.0f) return false;

    for (int i = 1;; ++i) {
        const float lengthSq = n.LengthSquared();
        const zVECTOR3 s = lengthSq > 0.0f ? n / std::sqrt(lengthSq) : w;
        zVECTOR3 midpoint, v;
        const float value = SupportSeparation(a, b, trafoA, trafoB, s, midpoint, v);
        // Only a larger gap replaces the result, so a poor later direction cannot spoil the best
        // axis, and contact and separation stay a matching pair.
        if (value > separation) {
            separation = value;
            axis = s;
            direction = s;
            contact = midpoint;
        }
        // The point nearest to the origin on the segment from v to n.
        const zVECTOR3 q = Normalized(n - v);
        // For v = (-1, 1, 0) and n = (3, 1, 0), q is (1, 0, 0) and t is 1, so n becomes (0, 1, 0).
        const float t = (-v) * q;
        n = t > 0.0f ? v + q * t : v;
        // A search vector pointing against the centres is dropped and the search resumes from the
        // centre line.
        if (n * m < 0.0f) n = m;
        const float nSq = n.LengthSquared();
        if (!(nSq > 0.0f) || i >= 10) break;
        // Overlap is never proved early: while the best gap is negative the search goes on, up to
        // ten rounds, unless n shrinks to zero.
        if (separation < 0.0f || nSq < d0 * 0.0001f) continue;
        break;
    }
    return separation < 0.0f;
}

// ---- the pair cache ------------------------------------------------------------------

zCCacheIndex::zCCacheIndex(const void* a, const void* b) {
    const uint64_t ia = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a));
    const uint64_t ib = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b));
    // Sorting the addresses gives (a, b) and (b, a) the same key, and therefore one shared record.
    first = std::min(ia, ib);
    second = std::max(ia, ib);
}

void* zCConvexCollisionCache::operator new(size_t size) {
    (void)size;
    // The blocks are exactly one zCConvexCollisionCache long and `size` is ignored, so a larger
    // derived type must not be allocated through this operator.
    void* ret = RecordPool().Alloc();
    zASSERT(ret);
    if (!ret) std::abort();
    return ret;
}

void zCConvexCollisionCache::operator delete(void* record) {
    if (record) RecordPool().Free(record);
}

zCConvexCollisionCache* LookupPairCache(const void* a, const void* b) {
    const zCCacheIndex key(a, b);
    zCConvexCollisionCache* record = PairCache().Get(key);
    if (!record) return nullptr;
    const int flip = reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b) ? 1 : 0;
    // A direction (0, 0, 1) stored for (a, b) reads (0, 0, -1) when the pair is asked for as (b,
    // a). The record itself is changed, so a pointer kept from an earlier lookup sees the turned
    // direction too.
    if (record->flipped != flip) {
        record->direction = -record->direction;
        record->flipped = flip;
    }
    return record;
}

void ClearPairCache() { PairCache().Clear(); }

int GetPairCacheCount() { return static_cast<int>(PairCache().GetTable().GetNumEntries()); }
