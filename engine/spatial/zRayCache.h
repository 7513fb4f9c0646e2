// zCRayCache: remembers, per BSP leaf that its last ray passed, which of the
// leaf's polygons the ray could hit and how far the ray may move in line
// space before that answer can change. Callers casting many nearly equal
// rays (ground probes, camera rays) install their cache for the next
// zCBspTree::TraceRay.
//
// The test uses Pluecker line coordinates: a line passes through a convex
// polygon exactly when it lies on the same side of every edge line.
//
// One ray is cast at a time across all caches (BeginRay / EndRay pair up).
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zAssert.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

struct zTBspLeaf;
namespace zRayCacheLanes {
struct zTLeafLines;
}

struct zTPlueckerLine {
    zVECTOR3 dir{0, 0, 0};
    zVECTOR3 moment{0, 0, 0};

    static zTPlueckerLine FromPointDir(const zVECTOR3& point, const zVECTOR3& direction) {
        return zTPlueckerLine{direction, CrossProduct(point, direction)};
    }
    void Clear() { *this = zTPlueckerLine(); }
    float LengthSquared() const { return dir.LengthSquared() + moment.LengthSquared(); }
    // Unit length; a zero line becomes (1, 0, 0, 0, 0, 0).
    void Normalize() {
        const float sum = LengthSquared();
        if (sum == 0.0f) {
            dir.x = 1.0f;
            return;
        }
        const float inv = 1.0f / std::sqrt(sum);
        dir *= inv;
        moment *= inv;
    }
    // The permuted inner product: its sign tells on which side the lines pass.
    static float Side(const zTPlueckerLine& a, const zTPlueckerLine& b) { return a.dir * b.moment + a.moment * b.dir; }
    static void Subtract(zTPlueckerLine& a, const zTPlueckerLine& b) {
        a.dir -= b.dir;
        a.moment -= b.moment;
    }
};

static_assert(sizeof(zTPlueckerLine) == 24);

// An entry and its per-polygon arrays are one block (see NewEntry), so that
// bringing an entry up to date reads contiguous memory. The polygons' arrays
// run in groups of four like the leaf's edge lines (zRayCacheLanes.h).
struct zTRayCacheEntry {
    zTRayCacheEntry() = default;
    zTRayCacheEntry(const zTRayCacheEntry&) = delete;
    zTRayCacheEntry& operator=(const zTRayCacheEntry&) = delete;

    zTPlueckerLine line;
    float radius = -100.0f;  // the whole entry holds within this distance
    // The leaf's frame (1 / box diagonal, box centre), taken when the entry
    // is made, as the leaf's edge lines are.
    float scale = 1.0f;
    zVECTOR3 center{0, 0, 0};
    int numPolys = 0;  // polygons of the leaf
    zTBspLeaf* leaf = nullptr;
    zTRayCacheEntry* nextEntry = nullptr;
    float* polyBound = nullptr;  // remaining margin of each polygon's answer
    const void* lines = nullptr;  // the leaf's edge lines (zRayCacheLanes.h), held while the entry lives
    uint8_t* isCandidate = nullptr;  // per group of four polygons: bit k, its polygon k is in `candidates`
    uint16_t* candidates = nullptr;  // indices into the leaf's polygon run
    int numCandidates = 0;
    int numEdges = 0;  // edge lines of the leaf
    int sizeClass = 0;  // the block holds 1 << sizeClass polygons

    bool IsCandidate(int poly) const { return (isCandidate[poly >> 2] >> (poly & 3)) & 1; }
};

// Counts of the last ray (polygons) and of all rays (leafs, and polygons
// reused or recomputed over all rays).
struct zTRayCacheStatistics {
    int polysReused = 0, polysCandidate = 0, polysNonCandidate = 0;
    int leafHits = 0, leafMisses = 0;
    int64_t totalPolysReused = 0, totalPolysRecomputed = 0;
};

class zCRayCache {
public:
    zCRayCache();
    ~zCRayCache();
    zCRayCache(const zCRayCache&) = delete;
    zCRayCache& operator=(const zCRayCache&) = delete;

    // Starts a ray; asserts "!s_casting" when one is being cast.
    void BeginRay(const zVECTOR3& start, const zVECTOR3& end) {
        StartRay(start, end);
        CountRay();
    }
    // Brings the leaf's entry up to date for the current ray.
    void UpdateLeaf(zTBspLeaf* leaf);
    // The polygons of the last updated leaf the ray may hit.
    std::span<const uint16_t> GetCandidates() const;
    // Ends the ray; the chain keeps exactly the leafs the ray visited.
    void EndRay() {
        if (!s_casting) [[unlikely]]
            ReportNotCasting();
        s_casting = false;
        if (s_current) {
            if (s_current->nextEntry) DeleteEntry(s_current->nextEntry);
            s_current->nextEntry = nullptr;
            s_current = nullptr;
        }
    }
    // Polygons recomputed / (recomputed + reused + 1) of the last ray cast
    // through any cache.
    static float GetRecomputeRatio();

    // Drops every entry of the leaf in every cache and its deferred release.
    static void ForgetLeaf(zTBspLeaf* leaf);
    // The counts of the last ray and of all rays since the program started.
    static const zTRayCacheStatistics& GetStatistics() { return s_stats; }
    int GetNumEntries() const;
    zTRayCacheEntry* GetFirstEntry() const { return firstEntry; }

    // A leaf's edge lines stay allocated for at least ten entry deletions
    // after its last entry goes, and longer while the leafs parked for later
    // release hold fewer than kDeferredLineBudget lines together; at most
    // kDeferredLeafs leafs are parked.
    static constexpr int kDeferredLeafs = 2048;
    static constexpr int kDeferredMinimum = 10;
    static constexpr int kDeferredLineBudget = 1 << 16;
    // Leafs with more polygons than candidate indices can name are traced
    // without the cache.
    static constexpr int kMaxLeafPolys = 1 << 16;
    // Polygons the ray line passes within this band (a fraction of the leaf's
    // diagonal, for a unit ray direction) count as candidates. The band covers
    // the rounding of the side products and of the polygon test's hit point,
    // and it is wide enough that a ray on a seam or near an edge (a character
    // walking along the border of two floor polygons) moves a few steps before
    // the answer must be recomputed; a ray exactly on an edge would otherwise
    // lose its entry with every move. A wider band only adds candidates, which
    // the exact polygon test then sorts out.
    static constexpr float kSideTolerance = 0.03f;

private:
    friend class zCBspTree;
    // The two halves of BeginRay, for the tree's ray test. Every ray counts
    // at once (the recently-used ring, aging); the rest waits until the ray
    // first reaches a leaf's polygons, which most rays of a frame never do
    // (wall probes above the ground, ceiling probes under the open sky).
    void CountRay() {
        s_stats.polysReused = s_stats.polysCandidate = s_stats.polysNonCandidate = 0;
        ++s_rayNumber;
        // The ring of the caches that served the last rays: kept apart from
        // the caches so that a ray does not write to its cache's memory.
        s_recent[s_recentPos] = this;
        s_recentPos = s_recentPos + 1 < kRecentRays ? s_recentPos + 1 : 0;
        // Every tenth ray one cache in turn ages.
        if (s_agingCountdown-- > 0) return;
        AgeNextCache();
    }
    void StartRay(const zVECTOR3& start, const zVECTOR3& end) {
        if (s_casting) [[unlikely]]
            ReportCasting();
        s_casting = true;
        s_rayStart = start;
        s_rayEnd = end;
        s_current = nullptr;
    }
    struct UpdateCounts {
        int reused = 0, candidates = 0, nonCandidates = 0;
    };
    static UpdateCounts UpdatePolys(zTRayCacheEntry& entry, const zRayCacheLanes::zTLeafLines& lines,
                                    const zTPlueckerLine& ray, float d, float tolerance, float radius);
    // The consistency checks' reports, out of the per-ray code.
    [[gnu::cold, gnu::noinline]] static void ReportNotCasting();
    [[gnu::cold, gnu::noinline]] static void ReportCasting();
    [[gnu::cold, gnu::noinline]] static void ReportWrongEntry(const zTBspLeaf* leaf);
    [[gnu::cold, gnu::noinline]] static void ReportNoLines(const zTRayCacheEntry& entry);
    // UpdateLeaf for the ray from start to end (the current ray): the tree
    // hands in its own copy, stored long before, rather than the one just
    // stored by StartRay (reading a point back right after storing it
    // stalls).
    void UpdateLeafOfRay(zTBspLeaf* leaf, const zVECTOR3& start, const zVECTOR3& end);
    static void AgeNextCache();
    static bool InRecentRing(const zCRayCache* cache);
    static void DeleteEntry(zTRayCacheEntry* entry);
    static void RecycleEntry(zTRayCacheEntry* entry);
    static zTRayCacheEntry* NewEntry(zTBspLeaf* leaf);
    void DeleteLastEntry();

    zTRayCacheEntry* firstEntry = nullptr;
    zCRayCache* nextCache = nullptr;

    // The ray being cast (one at a time across all caches).
    static inline bool s_casting = false;
    static inline zTRayCacheEntry* s_current = nullptr;  // entry of the leaf handled last
    static inline zVECTOR3 s_rayStart{0, 0, 0}, s_rayEnd{0, 0, 0};
    static inline uint64_t s_rayNumber = 0;  // rays cast so far
    static constexpr int kRecentRays = 100;
    static inline zCRayCache* s_recent[kRecentRays] = {};  // caches of the last rays
    static inline int s_recentPos = 0;
    // The current ray's unit direction, made by the first leaf it updates.
    static inline zVECTOR3 s_rayDirection{0, 0, 0};
    static inline uint64_t s_rayDirectionOf = 0;  // number of the ray it belongs to
    static inline int s_agingCountdown = 10;
    static inline zTRayCacheStatistics s_stats;
};
