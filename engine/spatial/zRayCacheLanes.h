// The layout of a BSP leaf's edge lines for the ray caches, and the four-lane
// float arithmetic that brings a cache entry up to date with them.
//
// A leaf's polygons are taken in groups of four, one polygon per lane. A
// group holds as many edge slots as its polygon with the most corners has
// edges; slot t of a lane is the polygon's edge line n - 1 - t (the last
// edge first), and a polygon with fewer edges repeats its first edge in the
// slots beyond (a repeated side value changes neither its minimum nor its
// maximum). Each slot stores the six line components as six runs of four
// floats, so one pass over the slots yields the side values of four
// polygons at once.
//
// The lanes use the compiler's vector types (SSE registers on x86-64, plain
// floats where the target has no vector unit); every lane does the same
// float operations in the same order as the scalar zTPlueckerLine::Side.
#pragma once

#include <cstdint>
#include <cstring>

struct zTBspLeaf;
struct zTPlueckerLine;

namespace zRayCacheLanes {

constexpr int kLanes = 4;
constexpr int kSlotFloats = 6 * kLanes;  // dir x, y, z, moment x, y, z: four lanes each

typedef float zTFloat4 __attribute__((vector_size(16)));
typedef int32_t zTMask4 __attribute__((vector_size(16)));  // lanes all ones or zero

inline zTFloat4 Load(const float* p) {
    zTFloat4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(float* p, zTFloat4 v) { std::memcpy(p, &v, sizeof v); }
inline zTFloat4 Splat(float f) { return zTFloat4{f, f, f, f}; }
inline zTFloat4 Select(zTMask4 mask, zTFloat4 a, zTFloat4 b) {
    return reinterpret_cast<zTFloat4>((reinterpret_cast<zTMask4>(a) & mask) | (reinterpret_cast<zTMask4>(b) & ~mask));
}
// b < a ? b : a per lane: std::min(a, b) (a stays when b is NaN). The SSE
// minimum takes its second operand unless the first is smaller: the same.
inline zTFloat4 Min(zTFloat4 a, zTFloat4 b) {
#if defined(__SSE__)
    return __builtin_ia32_minps(b, a);
#else
    return Select(b < a, b, a);
#endif
}
// a < b ? b : a per lane: std::max(a, b) (a stays when b is NaN).
inline zTFloat4 Max(zTFloat4 a, zTFloat4 b) {
#if defined(__SSE__)
    return __builtin_ia32_maxps(b, a);
#else
    return Select(a < b, b, a);
#endif
}
// Bit k set when lane k of the mask is set.
inline unsigned Bits(zTMask4 mask) {
#if defined(__SSE__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<zTFloat4>(mask)));
#else
    return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

// The number of set bits of a four-lane mask (no popcount instruction on
// the baseline target).
inline int Count(unsigned bits) { return (0x4332322132212110ull >> (4 * (bits & 15u))) & 15; }

// Per group: its number of edge slots and the lanes without edge lines (a
// polygon without corners, or no polygon past the end of the leaf's run).
struct zTLineGroup {
    uint16_t slots = 0;
    uint8_t emptyLanes = 0;
    uint8_t reserved = 0;
};

// The start of a leaf's line block.
struct zTLineHeader {
    int32_t numPolys = 0;
    int32_t numEdges = 0;  // edge lines of the polygons (without the repeated slots)
    int32_t numGroups = 0;
    int32_t numSlots = 0;  // of all groups
    float center[3] = {0, 0, 0};  // the leaf's frame the lines are made in
    float scale = 1.0f;
};
static_assert(sizeof(zTLineHeader) % 16 == 0);

// A view of a leaf's line block: header, the groups' records (padded to 16
// bytes), then the groups' slots one group after the other.
struct zTLeafLines {
    const zTLineHeader* header = nullptr;
    const zTLineGroup* groups = nullptr;
    const float* slots = nullptr;

    explicit zTLeafLines(const void* block) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        header = reinterpret_cast<const zTLineHeader*>(bytes);
        groups = reinterpret_cast<const zTLineGroup*>(bytes + sizeof(zTLineHeader));
        slots = reinterpret_cast<const float*>(bytes + sizeof(zTLineHeader) + GroupBytes(header->numGroups));
    }
    static size_t GroupBytes(int numGroups) {
        return (static_cast<size_t>(numGroups) * sizeof(zTLineGroup) + 15) & ~size_t{15};
    }
};

// Builds the leaf's line block in the leaf's normalised frame (centre c of
// its box, scale s = 1 / the box diagonal). Allocated with new[] of
// zTPlueckerLine.
zTPlueckerLine* BuildLeafLines(const zTBspLeaf* leaf);

}  // namespace zRayCacheLanes
