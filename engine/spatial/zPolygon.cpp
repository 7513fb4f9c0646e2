#include "engine/spatial/zPolygon.h"

#include "engine/mesh/zMaterial.h"

#include <cmath>

zCPolygon::~zCPolygon() { SetMaterial(nullptr); }

void zCPolygon::SetMaterial(zCMaterial* newMaterial) {
    if (newMaterial == material) return;
    if (newMaterial) newMaterial->AddReference();
    if (material) material->Release();
    material = newMaterial;
}

void zCPolygon::SetVertices(const std::vector<zVECTOR3>& corners) {
    vertices = corners;
    degenerate = true;
    polyPlane = zTPlane3D{0.0f, zVECTOR3(0, 0, 0)};
    if (vertices.size() < 3) return;
    // Newell's normal: robust for any convex polygon, counter-clockwise seen
    // from the front.
    zVECTOR3 normal(0, 0, 0);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const zVECTOR3& a = vertices[i];
        const zVECTOR3& b = vertices[(i + 1) % vertices.size()];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    const float length = normal.Length();
    if (!(length > 1e-6f) || !std::isfinite(length)) return;
    normal /= length;
    polyPlane.normal = normal;
    polyPlane.distance = normal * vertices[0];
    degenerate = false;
}

bool zCPolygon::ContainsPointOnPlane(const zVECTOR3& point) const {
    // Inside when the point lies on the inner side of every edge.
    for (size_t i = 0; i < vertices.size(); ++i) {
        const zVECTOR3& a = vertices[i];
        const zVECTOR3& b = vertices[(i + 1) % vertices.size()];
        const zVECTOR3 edgeNormal = CrossProduct(b - a, polyPlane.normal);
        if (edgeNormal * (point - a) > 1e-3f * edgeNormal.Length()) return false;
    }
    return true;
}

bool zCPolygon::RayHit(const zVECTOR3& start, const zVECTOR3& ray, bool bothSides, zVECTOR3& inters) const {
    if (degenerate) return false;
    const float denom = polyPlane.normal * ray;
    if (denom == 0.0f) return false;
    if (!bothSides && denom > 0.0f) return false;  // coming from behind
    const float t = (polyPlane.distance - polyPlane.normal * start) / denom;
    if (!(t >= 0.0f && t <= 1.0f)) return false;
    const zVECTOR3 point = start + ray * t;
    if (!ContainsPointOnPlane(point)) return false;
    inters = point;
    return true;
}

bool zCPolygon::RayIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const {
    return RayHit(start, ray, false, inters);
}

bool zCPolygon::RayIntersection2Sided(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const {
    return RayHit(start, ray, true, inters);
}

zTAlignedBox3D zCPolygon::GetBBox3D() const {
    if (vertices.empty()) return zTAlignedBox3D();
    zTAlignedBox3D box(vertices[0], vertices[0]);
    for (const zVECTOR3& v : vertices) box.AddPoint(v);
    return box;
}
