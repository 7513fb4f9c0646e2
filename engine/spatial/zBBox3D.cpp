#include "engine/spatial/zBBox3D.h"

#include <algorithm>
#include <cfloat>

float zTAlignedBox3D::GetVolume() const {
    const zVECTOR3 e = GetExtent();
    return e.x * e.y * e.z;
}

void zTAlignedBox3D::Merge(const zTAlignedBox3D& other) {
    for (int i = 0; i < 3; ++i) {
        mins[i] = std::min(mins[i], other.mins[i]);
        maxs[i] = std::max(maxs[i], other.maxs[i]);
    }
}

void zTAlignedBox3D::AddPoint(const zVECTOR3& point) {
    for (int i = 0; i < 3; ++i) {
        mins[i] = std::min(mins[i], point[i]);
        maxs[i] = std::max(maxs[i], point[i]);
    }
}

void zTAlignedBox3D::Transform(const zMATRIX4& matrix, zTAlignedBox3D& out) const {
    // Per output axis the extremes come from choosing, per input axis, the
    // corner that makes the product smallest or largest.
    zTAlignedBox3D result;
    for (int row = 0; row < 3; ++row) {
        float lo = matrix.m[row][3];
        float hi = matrix.m[row][3];
        for (int col = 0; col < 3; ++col) {
            const float a = matrix.m[row][col] * mins[col];
            const float b = matrix.m[row][col] * maxs[col];
            lo += std::min(a, b);
            hi += std::max(a, b);
        }
        result.mins[row] = lo;
        result.maxs[row] = hi;
    }
    out = result;
}

bool zTAlignedBox3D::IsIntersecting(const zTAlignedBox3D& other) const {
    for (int i = 0; i < 3; ++i)
        if (maxs[i] < other.mins[i] || mins[i] > other.maxs[i]) return false;
    return true;
}

bool zTAlignedBox3D::IsTrivIn(const zVECTOR3& point) const {
    for (int i = 0; i < 3; ++i)
        if (point[i] < mins[i] || point[i] > maxs[i]) return false;
    return true;
}

bool zTAlignedBox3D::IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& entry) const {
    float tEnter = 0.0f;
    float tLeave = 1.0f;
    for (int i = 0; i < 3; ++i) {
        if (ray[i] == 0.0f) {
            if (start[i] < mins[i] || start[i] > maxs[i]) return false;
            continue;
        }
        const float inv = 1.0f / ray[i];
        float t0 = (mins[i] - start[i]) * inv;
        float t1 = (maxs[i] - start[i]) * inv;
        if (t0 > t1) std::swap(t0, t1);
        tEnter = std::max(tEnter, t0);
        tLeave = std::min(tLeave, t1);
        if (tEnter > tLeave) return false;
    }
    entry = start + ray * tEnter;
    return true;
}

zTAlignedBox3D zTAlignedBox3D::Empty() {
    return zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

bool operator==(const zTAlignedBox3D& a, const zTAlignedBox3D& b) { return a.mins == b.mins && a.maxs == b.maxs; }
