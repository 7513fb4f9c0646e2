// Bounding volumes shared by every spatial part of the engine: the
// axis-aligned box, the screen rectangle, the sphere and the node of an
// oriented-box tree.
//
// Classification results: 0 in front of the plane, 1 behind it, 2 on the
// plane (polygons) or cut by it (spheres), 3 spanning it (boxes, polygons).
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zPlane.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zFILE;
class zCPolygon;
struct zTBoundingSphere3D;

// ---------------------------------------------------------------------------

struct zTAlignedBox3D {
    zVECTOR3 mins;
    zVECTOR3 maxs;

    zTAlignedBox3D() : mins(0, 0, 0), maxs(0, 0, 0) {}
    zTAlignedBox3D(const zVECTOR3& minimum, const zVECTOR3& maximum) : mins(minimum), maxs(maximum) {}

    // mins -3.40282e38, maxs +3.40282e38 in every axis.
    void SetMaximal();
    zVECTOR3 Center() const { return (mins + maxs) * 0.5f; }
    zVECTOR3 GetCenter() const { return Center(); }
    zVECTOR3 GetExtent() const { return maxs - mins; }
    // Width times height times depth.
    float GetVolume() const;
    float Volume() const { return GetVolume(); }

    // Both corners moved by the offset.
    void Translate(const zVECTOR3& offset) { mins += offset; maxs += offset; }
    // The smallest box holding both.
    void Merge(const zTAlignedBox3D& other);
    // Grows the box to hold the point.
    void AddPoint(const zVECTOR3& point);
    void IncludePoint(const zVECTOR3& point) { AddPoint(point); }
    // The intersection; inverted (and not reported) when the boxes are apart.
    void ClipToBox(const zTAlignedBox3D& other);
    // The axis-aligned box of this box transformed by the matrix (exact for
    // rotations and scalings).
    void Transform(const zMATRIX4& matrix, zTAlignedBox3D& out) const;
    zTAlignedBox3D Transformed(const zMATRIX4& matrix) const {
        zTAlignedBox3D out;
        Transform(matrix, out);
        return out;
    }
    void ScaleAroundCenter(float factor);
    void ScaleAxes(const zVECTOR3& scale);
    // Half of the smallest size.
    float GetMinHalfExtent() const;
    zTBoundingSphere3D InnerSphere() const;
    // (min,min,min), (max,max,max), (min,min,max), (min,max,min),
    // (min,max,max), (max,min,min), (max,min,max), (max,max,min).
    void GetCorners(zVECTOR3 out[8]) const;

    // Closed intervals: boxes sharing a face overlap.
    bool IsIntersecting(const zTAlignedBox3D& other) const {
        return maxs.x >= other.mins.x && mins.x <= other.maxs.x && maxs.y >= other.mins.y && mins.y <= other.maxs.y &&
               maxs.z >= other.mins.z && mins.z <= other.maxs.z;
    }
    bool IsTrivIn(const zVECTOR3& point) const;
    // The squared distance of a point from the box (0 inside).
    float SquaredDistance(const zVECTOR3& point) const;
    bool ContainsSegment(const zVECTOR3& a, const zVECTOR3& b) const { return IsTrivIn(a) && IsTrivIn(b); }
    // Slab test of the segment origin .. origin + ray: the entry point, or
    // the exit point when the origin lies inside; false when that point lies
    // beyond the segment's end.
    bool IntersectRay(const zVECTOR3& origin, const zVECTOR3& ray, zVECTOR3& hit) const;
    // This box moved by motion against the resting other box: the first
    // contact fraction in [0, 1]; 0 for boxes that already overlap.
    bool IntersectMovingBox(const zVECTOR3& motion, const zTAlignedBox3D& other, float& fraction) const;
    // 0 in front (touching included), 1 behind, 3 spanning.
    int ClassifyToPlane(const zTPlane3D& plane) const;
    // The same with the normal's sign bits precomputed (bit 0 x >= 0, bit 1
    // y, bit 2 z); an index outside 0..7 gives 0.
    int ClassifyToPlaneBySignIndex(const zTPlane3D& plane, int signIndex) const;

    // The six floats, mins then maxs, as 24 little-endian bytes. Reading
    // leaves the box as it was when fewer bytes are left (false).
    bool WriteTo(zFILE& file) const;
    bool ReadFrom(zFILE& file);
    void WriteTo(std::vector<uint8_t>& out) const;
    bool ReadFrom(const uint8_t* data, size_t size, size_t& position);

    // A box that any AddPoint replaces (minimum above maximum).
    static zTAlignedBox3D Empty();
};

bool operator==(const zTAlignedBox3D& a, const zTAlignedBox3D& b);

static_assert(sizeof(zTAlignedBox3D) == 24);

// ---------------------------------------------------------------------------
// A screen rectangle in pixels.

struct zTAlignedBox2D {
    zVECTOR2 mins{0, 0};
    zVECTOR2 maxs{0, 0};

    // 1 disjoint (touching edges are not), 0 other inside this, 2 otherwise.
    int Classify(const zTAlignedBox2D& other) const;
    void ClipToBox(const zTAlignedBox2D& other);
    // The four edges as integer screen lines, in the colour DebugColor().
    void GetDebugLines(int lines[4][4]) const;
    static zRGBA DebugColor() { return zRGBA(0x80, 0x2A, 0x2A, 0xFF); }
};

static_assert(sizeof(zTAlignedBox2D) == 16);

// ---------------------------------------------------------------------------

struct zTBoundingSphere3D {
    zVECTOR3 center{0, 0, 0};
    float radius = 0.0f;

    // Whether the segment start .. start + ray touches the sphere.
    bool IntersectSegment(const zVECTOR3& start, const zVECTOR3& ray) const;
    // Square-root free: the estimated centre distance is at most the sum of
    // the radii.
    bool Overlaps(const zTBoundingSphere3D& other) const;
    // 0 in front, 1 behind, 2 cut by the plane.
    int ClassifyToPlane(float distance, float nx, float ny, float nz) const;
};

static_assert(sizeof(zTBoundingSphere3D) == 16);

// ---------------------------------------------------------------------------
// One node of an oriented-box tree; a node owns its children.

struct zTOrientedBox3D {
public:
    zVECTOR3 center{0, 0, 0};
    zVECTOR3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float extent[3] = {0, 0, 0};
    std::vector<zTOrientedBox3D*> children;

    zTOrientedBox3D() = default;
    ~zTOrientedBox3D() { DeleteChildren(); }
    zTOrientedBox3D(const zTOrientedBox3D&) = delete;
    zTOrientedBox3D& operator=(const zTOrientedBox3D&) = delete;

    void SetFromAlignedBox(const zTAlignedBox3D& box);
    zTAlignedBox3D GetAlignedBox() const;
    // This node only: axes by the rotation part, centre by the whole matrix.
    void Transform(const zMATRIX4& matrix);

    // Separating-axis test of this node against other carried by the test
    // matrix; touching boxes overlap.
    bool Overlaps(const zTOrientedBox3D& other) const;
    // Both trees under the test matrix, the larger node opened first.
    bool TestTree(const zTOrientedBox3D& other) const;
    // matrix carries the other tree's space into this tree's space.
    bool TestTransformed(const zTOrientedBox3D& other, const zMATRIX4& matrix) const;
    // This node alone against the polygon carried into this node's space by
    // matrix.
    bool TestPolygon(const zCPolygon& polygon, const zMATRIX4& matrix) const;

    // Copies the geometry and appends deep copies of the children.
    void CopyTree(const zTOrientedBox3D& source);
    void DeleteChildren();
    int CountNodes() const;

    // centre, axes, extents (15 floats), a 16-bit child count, then the
    // children recursively.
    bool SaveTree(zFILE& file) const;
    void SaveTree(std::vector<uint8_t>& out) const;
    // Reads what SaveTree wrote, children in the stored order (so a tree
    // written again gives the same bytes).
    // A child count of 0 or above 1000 makes a leaf. Damaged data (short,
    // non-finite, too deep, too many nodes) gives false with one Fault and
    // leaves the node a leaf.
    bool LoadTree(zFILE& file);
    bool LoadTree(const uint8_t* data, size_t size, size_t& position);

    // Bounds for untrusted files.
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxNodes = 1 << 20;

    // Fit to polygons (oriented-box fitting).
    void BuildTree(const std::vector<zCPolygon*>& polys, int maxDepth);
    void FitToPolygons(const std::vector<zCPolygon*>& polys);

private:
    template <class Reader>
    bool LoadNode(Reader& reader, int depth, int& nodes);
};

// The matrix that TestTransformed sets and TestTree reads.
extern zMATRIX4 zOBB_TEST_MATRIX;
