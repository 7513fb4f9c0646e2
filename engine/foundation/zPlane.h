// zTPlane3D: a plane stored as its distance followed by its normal; a point
// p lies on it when normal . p = distance.
#pragma once

#include "engine/foundation/zAlgebra.h"

enum {
    zPLANE_INFRONT = 0,
    zPLANE_BEHIND = 1,
    zPLANE_ONPLANE = 2,
};

struct zTPlane3D {
    float distance;
    zVECTOR3 normal;

    // In front, behind, or on the plane within 0.5.
    int ClassifyPoint(const zVECTOR3& p) const {
        const float s = normal * p - distance;
        if (s > 0.5f) return zPLANE_INFRONT;
        if (s < -0.5f) return zPLANE_BEHIND;
        return zPLANE_ONPLANE;
    }
    // Through a, b and c with the normal (a - b) x (c - b); collinear points
    // give non-numbers.
    void SetFromPoints(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c);
    // A point of the plane and two unit vectors spanning it; returns the point.
    zVECTOR3 GetTangentBasis(zVECTOR3& origin, zVECTOR3& u, zVECTOR3& v) const;
    zVECTOR3 GetPlaneAxes(zVECTOR3& origin, zVECTOR3& u, zVECTOR3& v) const { return GetTangentBasis(origin, u, v); }
};

static_assert(sizeof(zTPlane3D) == 16);
