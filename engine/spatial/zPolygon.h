// zCPolygon: a convex, planar polygon of the static level or of a mesh.
//
// A polygon keeps its corner positions in order (counter-clockwise seen from
// the front), the plane through them and its material. The plane's normal
// points to the front side.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zPlane.h"
#include "engine/spatial/zBBox3D.h"

#include <vector>

class zCMaterial;

class zCPolygon {
public:
    zCPolygon() = default;
    // Counted reference to the material.
    ~zCPolygon();
    zCPolygon(const zCPolygon&) = delete;
    zCPolygon& operator=(const zCPolygon&) = delete;

    // Replaces the corners and computes the plane. Fewer than three corners,
    // or corners on one line, leave a polygon that no ray hits.
    void SetVertices(const std::vector<zVECTOR3>& corners);
    int GetNumVertices() const { return static_cast<int>(vertices.size()); }
    const zVECTOR3& GetVertex(int index) const { return vertices[static_cast<size_t>(index)]; }

    const zTPlane3D& GetPlane() const { return polyPlane; }
    const zVECTOR3& GetNormal() const { return polyPlane.normal; }
    bool IsDegenerate() const { return degenerate; }

    zCMaterial* GetMaterial() const { return material; }
    // Takes a reference to the new material and drops the old one.
    void SetMaterial(zCMaterial* newMaterial);

    // Crossing of the segment start .. start + ray with the polygon, seen
    // from its front side only (a ray leaving through the back misses).
    bool RayIntersection(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const;
    // The same from both sides.
    bool RayIntersection2Sided(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& inters) const;

    // Box of the corners.
    zTAlignedBox3D GetBBox3D() const;
    void ComputeBounds(zTAlignedBox3D& box) const { box = GetBBox3D(); }
    // Whether the polygon's box and the given box overlap.
    bool IntersectsBox(const zTAlignedBox3D& box) const { return GetBBox3D().IsIntersecting(box); }

private:
    bool RayHit(const zVECTOR3& start, const zVECTOR3& ray, bool bothSides, zVECTOR3& inters) const;
    bool ContainsPointOnPlane(const zVECTOR3& point) const;

    std::vector<zVECTOR3> vertices;
    zTPlane3D polyPlane{0.0f, zVECTOR3(0, 0, 0)};
    zCMaterial* material = nullptr;
    bool degenerate = true;
};
