// zTAlignedBox3D: an axis-aligned box in world or object space, stored as its
// minimum corner followed by its maximum corner (six floats, the form files
// keep it in).
#pragma once

#include "engine/foundation/zAlgebra.h"

struct zTAlignedBox3D {
    zVECTOR3 mins;
    zVECTOR3 maxs;

    zTAlignedBox3D() : mins(0, 0, 0), maxs(0, 0, 0) {}
    zTAlignedBox3D(const zVECTOR3& minimum, const zVECTOR3& maximum) : mins(minimum), maxs(maximum) {}

    zVECTOR3 GetCenter() const { return (mins + maxs) * 0.5f; }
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
    // The axis-aligned box of the eight corners transformed by the matrix.
    void Transform(const zMATRIX4& matrix, zTAlignedBox3D& out) const;
    zTAlignedBox3D Transformed(const zMATRIX4& matrix) const {
        zTAlignedBox3D out;
        Transform(matrix, out);
        return out;
    }

    // Closed intervals: boxes sharing a face overlap.
    bool IsIntersecting(const zTAlignedBox3D& other) const;
    bool IsTrivIn(const zVECTOR3& point) const;
    // Entry point of the segment start .. start + ray into the box; false
    // when the segment misses it. A start inside the box is its own entry.
    bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& entry) const;

    // A box that any AddPoint replaces (minimum above maximum).
    static zTAlignedBox3D Empty();
};

bool operator==(const zTAlignedBox3D& a, const zTAlignedBox3D& b);

static_assert(sizeof(zTAlignedBox3D) == 24);
