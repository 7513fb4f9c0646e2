/*
 * Derives a plane from three points, and a point with two axes from a plane's normal and distance.
 */
#include "engine/foundation/zPlane.h"

#include <cmath>

void zTPlane3D::SetFromPoints(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c) {
    normal = CrossProduct(a - b, c - b);
    normal.Normalize();
    distance = normal * b;
}

zVECTOR3 zTPlane3D::GetTangentBasis(zVECTOR3& origin, zVECTOR3& u, zVECTOR3& v) const {
    int largest = 0;
    if (std::fabs(normal.y) > std::fabs(normal.x)) largest = 1;
    if (std::fabs(normal.z) > std::fabs(normal[largest])) largest = 2;
    // Not the axis of the normal's largest component, so removing the normal's part cannot leave
    // zero.
    u = largest == 2 ? zVECTOR3(1.0f, 0.0f, 0.0f) : zVECTOR3(0.0f, 0.0f, 1.0f);
    u -= normal * (u * normal);
    u.Normalize();
    v = CrossProduct(u, normal);
    v.Normalize();
    origin = normal * distance;
    return origin;
}
