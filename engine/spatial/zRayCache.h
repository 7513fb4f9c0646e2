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

#include <cstdint>
#include <vector>

struct zTBspLeaf;

struct zTPlueckerLine {
    zVECTOR3 dir{0, 0, 0};
    zVECTOR3 moment{0, 0, 0};

    static zTPlueckerLine FromPointDir(const zVECTOR3& point, const zVECTOR3& direction) {
        return zTPlueckerLine{direction, CrossProduct(point, direction)};
    }
    void Clear() { *this = zTPlueckerLine(); }
    float LengthSquared() const { return dir.LengthSquared() + moment.LengthSquared(); }
    // Unit length; a zero line becomes (1, 0, 0, 0, 0, 0).
    void Normalize();
    // The permuted inner product: its sign tells on which side the lines pass.
    static float Side(const zTPlueckerLine& a, const zTPlueckerLine& b) { return a.dir * b.moment + a.moment * b.dir; }
    static void Subtract(zTPlueckerLine& a, const zTPlueckerLine& b) {
        a.dir -= b.dir;
        a.moment -= b.moment;
    }
};

static_assert(sizeof(zTPlueckerLine) == 24);

struct zTRayCacheEntry {
    zTRayCacheEntry() = default;
    zTRayCacheEntry(const zTRayCacheEntry&) = delete;
    zTRayCacheEntry& operator=(const zTRayCacheEntry&) = delete;

    zTPlueckerLine line;
    zTBspLeaf* leaf = nullptr;
    std::vector<float> polyBound;  // remaining margin per polygon
    float radius = -100.0f;  // the whole entry holds within this distance
    std::vector<uint8_t> isCandidate;
    std::vector<uint16_t> candidates;  // indices into the leaf's polygon run
    zTRayCacheEntry* nextEntry = nullptr;
};

class zCRayCache {
public:
    zCRayCache();
    ~zCRayCache();
    zCRayCache(const zCRayCache&) = delete;
    zCRayCache& operator=(const zCRayCache&) = delete;

    // Starts a ray; asserts "!s_casting" when one is being cast.
    void BeginRay(const zVECTOR3& start, const zVECTOR3& end);
    // Brings the leaf's entry up to date for the current ray.
    void UpdateLeaf(zTBspLeaf* leaf);
    // The polygons of the last updated leaf the ray may hit.
    const std::vector<uint16_t>& GetCandidates() const;
    // Ends the ray; the chain keeps exactly the leafs the ray visited.
    void EndRay();
    // Polygons recomputed / (recomputed + reused + 1) of the last ray.
    float GetRecomputeRatio() const;

    // Drops every entry of the leaf in every cache and its deferred release.
    static void ForgetLeaf(zTBspLeaf* leaf);
    static bool IsCasting();
    static int GetNumEntriesTotal();
    int GetNumEntries() const;
    zTRayCacheEntry* GetFirstEntry() const { return firstEntry; }

private:
    static void DeleteEntry(zTRayCacheEntry* entry);
    static zTRayCacheEntry* NewEntry(zTBspLeaf* leaf);
    void DeleteLastEntry();

    zTRayCacheEntry* firstEntry = nullptr;
    zCRayCache* nextCache = nullptr;
};
