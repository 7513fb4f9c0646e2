// Convex primitives described by their support mapping, the iterative
// separation test between two of them, and the per-pair cache of separating
// directions that lets most tests between two characters end after the
// first two support evaluations.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>

class zCConvexPrimitive {
public:
    zCConvexPrimitive() = default;
    virtual ~zCConvexPrimitive() = default;
    zCConvexPrimitive(const zCConvexPrimitive&) = delete;
    zCConvexPrimitive& operator=(const zCConvexPrimitive&) = delete;

    // The point of the primitive farthest along the unit direction.
    virtual void GetSupportPoint(const zVECTOR3& direction, zVECTOR3& point) const = 0;
    virtual void GetCenter(zVECTOR3& center) const { center = zVECTOR3(0, 0, 0); }
    virtual bool PointIsInside(const zVECTOR3& point) const = 0;
    // Symmetric about every axis through its centre.
    virtual bool IsFullySymmetric() const { return false; }
    // The axis the primitive is symmetric about; (0, 0, 0) for every axis.
    virtual bool GetSymmetryAxis(zVECTOR3& axis) const {
        (void)axis;
        return false;
    }
    virtual void UpdateBBox() { localBox = zTAlignedBox3D(); }

    // Bounds in the primitive's own space (zero until UpdateBBox).
    zTAlignedBox3D localBox;
};

// The sphere of radius 1 around the origin.
class zCConvexPrimitiveUnitSphere : public zCConvexPrimitive {
public:
    void GetSupportPoint(const zVECTOR3& direction, zVECTOR3& point) const override { point = direction; }
    bool PointIsInside(const zVECTOR3& point) const override { return point.LengthSquared() <= 1.0f; }
    bool IsFullySymmetric() const override { return true; }
    bool GetSymmetryAxis(zVECTOR3& axis) const override {
        axis = zVECTOR3(0, 0, 0);
        return true;
    }
    void UpdateBBox() override { localBox = zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)); }

    // The one sphere every ellipsoid scales.
    static zCConvexPrimitiveUnitSphere& Shared();
};

// A base primitive scaled per axis and moved.
class zCConvexPrimitiveScaleTrans : public zCConvexPrimitive {
public:
    void GetSupportPoint(const zVECTOR3& direction, zVECTOR3& point) const override;
    void GetCenter(zVECTOR3& center) const override;
    bool PointIsInside(const zVECTOR3& point) const override;
    void UpdateBBox() override;

    zVECTOR3 scale{1, 1, 1};
    zVECTOR3 translation{0, 0, 0};
    zCConvexPrimitive* basePrimitive = nullptr;  // not owned
};

class zCConvexPrimitiveEllipsoid : public zCConvexPrimitiveScaleTrans {
public:
    // The ellipsoid of the box: centre and half sizes. With `upright` and x
    // and z radii that differ by less than 0.4 of their sum both become
    // their mean and the ellipsoid is symmetric about the y axis.
    zCConvexPrimitiveEllipsoid(const zTAlignedBox3D& box, bool upright);

    bool GetSymmetryAxis(zVECTOR3& axis) const override;

    int upright = 0;
};

// The primitive's support point along a world direction, for the primitive
// placed by the transform.
zVECTOR3 SupportPointWorld(const zCConvexPrimitive& primitive, const zVECTOR3& direction, const zMATRIX4& trafo);

// How far A and B are apart along the unit direction n (negative: they
// overlap), with the midpoint and the difference of the two support points.
float SupportSeparation(const zCConvexPrimitive& a, const zCConvexPrimitive& b, const zMATRIX4& trafoA,
                        const zMATRIX4& trafoB, const zVECTOR3& n, zVECTOR3& midpoint, zVECTOR3& difference);

// Whether A and B intersect. `direction` starts the search (a cached
// direction) and receives the best separating axis found; `contact` is the
// midpoint of the best support pair, `separation` its distance along `axis`.
bool ConvexTest(const zCConvexPrimitive& a, const zCConvexPrimitive& b, const zMATRIX4& trafoA, const zMATRIX4& trafoB,
                zVECTOR3& direction, zVECTOR3& contact, float& separation, zVECTOR3& axis);

// The key of a pair of world objects: their full identities, smaller first.
struct zCCacheIndex {
    uint64_t first = 0;
    uint64_t second = 0;

    zCCacheIndex() = default;
    zCCacheIndex(const void* a, const void* b);
    bool operator==(const zCCacheIndex& other) const { return first == other.first && second == other.second; }
};

// The direction remembered for one pair.
struct zCConvexCollisionCache {
    zVECTOR3 direction{0, 0, 0};
    int flipped = 0;  // 1: stored as seen from the key's second object

    // Records come from a block pool.
    static void* operator new(size_t size);
    static void operator delete(void* record);
};

// The pair's record, oriented from a to b, made on first use; stamps the
// entry as used now. Entries unused for more than 2 cache ticks are aged
// out with the program's caches.
zCConvexCollisionCache* LookupPairCache(const void* a, const void* b);
// Drops every pair's record.
void ClearPairCache();
// Pairs in the cache (for diagnostics and tests).
int GetPairCacheCount();
