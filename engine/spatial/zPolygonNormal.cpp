// The smoothed normal at a point of a polygon, interpolated from the corner
// normals over the first non-degenerate corner triple.
#include "engine/spatial/zPolygon.h"

#include <cmath>

zVECTOR3 zCPolygon::InterpolateNormal(const zVECTOR3& point) const {
    const int n = GetNumVertices();
    if (n < 3 || !featList) return GetNormal();
    int first = -1;
    if (n == 3) {
        first = 0;
    } else {
        for (int i = 0; i < n && first < 0; ++i) {
            const zVECTOR3 a = GetVertex((i + 1) % n) - GetVertex(i);
            const zVECTOR3 b = GetVertex((i + 2) % n) - GetVertex((i + 1) % n);
            const double la = a * a, lb = b * b;
            if (la <= 0.0 || lb <= 0.0) continue;
            const double c = (a * b) / std::sqrt(la * lb);
            if (std::fabs(c) < 0.9999) first = i;
        }
    }
    if (first < 0) return GetNormal();
    const int ib = (first + 1) % n, i1 = (first + 2) % n, i2 = first;
    const zVECTOR3 base = GetVertex(ib);
    const zVECTOR3 e1 = GetVertex(i1) - base;
    const zVECTOR3 e2 = GetVertex(i2) - base;
    const zVECTOR3 p = point - base;
    // p = w e1 + t e2, solved from the dot products with e1 and e2.
    const double a11 = e1 * e1, a12 = e1 * e2, a22 = e2 * e2;
    const double b1 = p * e1, b2 = p * e2;
    const double det = a11 * a22 - a12 * a12;
    if (std::fabs(det) < 1e-12) return GetNormal();
    const double w = (b1 * a22 - b2 * a12) / det;
    const double t = (a11 * b2 - a12 * b1) / det;
    const zVECTOR3 nb = GetFeature(ib)->normal;
    const zVECTOR3 n1 = GetFeature(i1)->normal;
    const zVECTOR3 n2 = GetFeature(i2)->normal;
    zVECTOR3 result = nb + (n1 - nb) * static_cast<float>(w) + (n2 - nb) * static_cast<float>(t);
    if (result.LengthSquared() < 1e-12f) return GetNormal();
    result.Normalize();
    return result;
}
