#include "engine/spatial/zRayCache.h"

#include "engine/foundation/zAssert.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCacheLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

zCRayCache* s_cacheList = nullptr;

zCRayCache* s_agingCursor = nullptr;

// Leafs whose edge lines are released some entry deletions later, so that a
// leaf visited again soon keeps them: a queue, oldest first. A leaf leaves
// it after at least kDeferredMinimum further deletions, when the queue is
// full or the lines parked in it exceed the budget.
struct DeferredLeaf {
    zTBspLeaf* leaf = nullptr;  // null once forgotten
    int lines = 0;
};
DeferredLeaf s_deferred[zCRayCache::kDeferredLeafs];
int s_deferredHead = 0, s_deferredCount = 0;
int64_t s_deferredLines = 0;

void ReleaseOldestDeferred() {
    DeferredLeaf& slot = s_deferred[s_deferredHead];
    if (slot.leaf) zCBspTree::ReleasePolyPluecker(slot.leaf);
    s_deferredLines -= slot.lines;
    slot = DeferredLeaf();
    s_deferredHead = (s_deferredHead + 1) % zCRayCache::kDeferredLeafs;
    --s_deferredCount;
}

void DeferRelease(zTBspLeaf* leaf, int lines) {
    while (s_deferredCount == zCRayCache::kDeferredLeafs || (s_deferredCount >= zCRayCache::kDeferredMinimum &&
                                                             s_deferredLines + lines > zCRayCache::kDeferredLineBudget))
        ReleaseOldestDeferred();
    s_deferred[(s_deferredHead + s_deferredCount) % zCRayCache::kDeferredLeafs] = DeferredLeaf{leaf, lines};
    ++s_deferredCount;
    s_deferredLines += lines;
}

int s_numEntries = 0;

// An entry's block: the entry, then room for 1 << sizeClass polygon bounds,
// as many candidate indices and a flag byte per group of four polygons.
constexpr int kMinSizeClass = 3, kNumSizeClasses = 17;  // up to kMaxLeafPolys polygons

size_t BlockSize(int sizeClass) {
    const size_t polys = size_t{1} << sizeClass;
    return sizeof(zTRayCacheEntry) + polys * sizeof(float) + polys * sizeof(uint16_t) + polys / 4;
}

zTRayCacheEntry* NewBlock(int sizeClass) {
    void* block = ::operator new(BlockSize(sizeClass));
    auto* entry = new (block) zTRayCacheEntry();
    const size_t polys = size_t{1} << sizeClass;
    entry->sizeClass = sizeClass;
    entry->polyBound = new (entry + 1) float[polys];
    entry->candidates = new (entry->polyBound + polys) uint16_t[polys];
    entry->isCandidate = new (entry->candidates + polys) uint8_t[polys / 4];
    return entry;
}

void FreeBlock(zTRayCacheEntry* entry) {
    entry->~zTRayCacheEntry();
    ::operator delete(entry);
}

// Deleted entries kept for reuse, one list per block size, so that walking
// characters entering and leaving leafs do not allocate.
constexpr int kMaxSpareEntries = 256;
struct SpareEntries {
    zTRayCacheEntry* first[kNumSizeClasses] = {};
    int count = 0;
    void Clear() {
        for (zTRayCacheEntry*& list : first)
            while (list) {
                zTRayCacheEntry* next = list->nextEntry;
                FreeBlock(list);
                list = next;
            }
        count = 0;
    }
    ~SpareEntries() { Clear(); }
} s_spare;

// The leaf's normalised frame, the same as the one of its edge lines.
void LeafFrame(const zTBspLeaf* leaf, zVECTOR3& center, float& scale) {
    center = (leaf->bbox.mins + leaf->bbox.maxs) * 0.5f;
    const float diagonal = (leaf->bbox.maxs - leaf->bbox.mins).Length();
    scale = diagonal > 0 && std::isfinite(diagonal) ? 1.0f / diagonal : 1.0f;
}

}  // namespace

zCRayCache::zCRayCache() {
    nextCache = s_cacheList;
    s_cacheList = this;
}

zCRayCache::~zCRayCache() {
    if (s_agingCursor == this) s_agingCursor = nullptr;
    std::replace(std::begin(s_recent), std::end(s_recent), this, static_cast<zCRayCache*>(nullptr));
    if (firstEntry) DeleteEntry(firstEntry);
    firstEntry = nullptr;
    s_current = nullptr;
    for (zCRayCache** link = &s_cacheList; *link; link = &(*link)->nextCache) {
        if (*link == this) {
            *link = nextCache;
            break;
        }
    }
    if (!s_cacheList) {
        while (s_deferredCount > 0) ReleaseOldestDeferred();
        s_spare.Clear();
    }
}

zTRayCacheEntry* zCRayCache::NewEntry(zTBspLeaf* leaf) {
    const int count = std::clamp(leaf->numPolys, 0, kMaxLeafPolys);
    int sizeClass = kMinSizeClass;
    while ((1 << sizeClass) < count) ++sizeClass;
    zTRayCacheEntry* entry = s_spare.first[sizeClass];
    if (entry) {
        s_spare.first[sizeClass] = entry->nextEntry;
        --s_spare.count;
    } else {
        entry = NewBlock(sizeClass);
    }
    entry->line.Clear();
    entry->leaf = leaf;
    entry->radius = -100.0f;
    entry->nextEntry = nullptr;
    entry->numCandidates = 0;
    entry->numPolys = count;
    ++s_numEntries;
    zCBspTree::AcquirePolyPluecker(leaf);
    entry->lines = leaf->polyPluecker;
    const zRayCacheLanes::zTLineHeader& lines = *zRayCacheLanes::zTLeafLines(entry->lines).header;
    entry->numEdges = lines.numEdges;
    entry->center = zVECTOR3(lines.center[0], lines.center[1], lines.center[2]);
    entry->scale = lines.scale;
    // Whole groups of four: the update reads and writes them at once.
    const int padded = (count + 3) & ~3;
    std::fill_n(entry->polyBound, padded, -1.0f);
    std::fill_n(entry->isCandidate, padded / 4, uint8_t{0});
    return entry;
}

// Keeps a deleted entry's block for the next entry made.
void zCRayCache::RecycleEntry(zTRayCacheEntry* entry) {
    if (s_spare.count >= kMaxSpareEntries) {
        FreeBlock(entry);
        return;
    }
    entry->leaf = nullptr;
    entry->nextEntry = s_spare.first[entry->sizeClass];
    s_spare.first[entry->sizeClass] = entry;
    ++s_spare.count;
}

// Deletes the entry and the rest of its chain.
void zCRayCache::DeleteEntry(zTRayCacheEntry* entry) {
    while (entry) {
        zTRayCacheEntry* next = entry->nextEntry;
        --s_numEntries;
        if (s_current == entry) s_current = nullptr;
        DeferRelease(entry->leaf, entry->numEdges);
        RecycleEntry(entry);
        entry = next;
    }
}

void zCRayCache::DeleteLastEntry() {
    if (!firstEntry) return;
    zTRayCacheEntry** link = &firstEntry;
    while ((*link)->nextEntry) link = &(*link)->nextEntry;
    DeleteEntry(*link);
    *link = nullptr;
}

// Whether the cache is in the ring of the last rays' caches: the whole ring
// compared two entries at a time, without a branch per entry.
bool zCRayCache::InRecentRing(const zCRayCache* cache) {
    // Halves of pointers compare equal in 32-bit lanes; a pointer matches
    // when both its halves do.
    typedef uint32_t zTHalves __attribute__((vector_size(16)));
    typedef uint64_t zTPair __attribute__((vector_size(16)));
    static_assert(kRecentRays % 2 == 0 && sizeof(zCRayCache*) == sizeof(uint64_t));
    uint32_t half[2];
    std::memcpy(half, &cache, sizeof half);
    const zTHalves keys = {half[0], half[1], half[0], half[1]};
    zTPair found = {0, 0};
    for (int i = 0; i < kRecentRays; i += 2) {
        zTHalves pair;
        std::memcpy(&pair, s_recent + i, sizeof pair);
        const auto equal = reinterpret_cast<zTPair>(pair == keys);
        found |= equal & (equal >> 32);
    }
    return (found[0] | found[1]) != 0;
}

// Aging: the cache after the cursor loses its least recently visited entry,
// unless it served one of the last rays.
void zCRayCache::AgeNextCache() {
    s_agingCountdown = 10;
    s_agingCursor = s_agingCursor ? s_agingCursor->nextCache : s_cacheList;
    zCRayCache* aged = s_agingCursor;
    if (!aged || !aged->firstEntry) return;
    // A cache that served one of the last rays keeps its entries.
    if (InRecentRing(aged)) return;
    aged->DeleteLastEntry();
}

void zCRayCache::ReportNotCasting() { zASSERT_REASON(s_casting, ""); }
void zCRayCache::ReportCasting() { zASSERT_REASON(!s_casting, ""); }
void zCRayCache::ReportWrongEntry(const zTBspLeaf* leaf) { zASSERT_REASON(s_current && s_current->leaf == leaf, ""); }
void zCRayCache::ReportNoLines(const zTRayCacheEntry& entry) {
    const void* pluecker = entry.lines;
    zASSERT_REASON(pluecker, "");
}

void zCRayCache::UpdateLeaf(zTBspLeaf* leaf) { UpdateLeafOfRay(leaf, s_rayStart, s_rayEnd); }

void zCRayCache::UpdateLeafOfRay(zTBspLeaf* leaf, const zVECTOR3& start, const zVECTOR3& end) {
    zTRayCacheEntry** place = s_current ? &s_current->nextEntry : &firstEntry;
    zTRayCacheEntry* at = *place;
    if (at && at->leaf == leaf) {
        // in place
    } else if (at && at->nextEntry && at->nextEntry->leaf == leaf) {
        zTRayCacheEntry* found = at->nextEntry;
        at->nextEntry = found->nextEntry;
        found->nextEntry = at;
        *place = found;
    } else {
        zTRayCacheEntry* created = NewEntry(leaf);
        created->nextEntry = at;
        *place = created;
    }
    s_current = *place;
    if (!s_current || s_current->leaf != leaf) [[unlikely]]
        ReportWrongEntry(leaf);

    zTRayCacheEntry& entry = *s_current;
    // The line of the ray, whatever its length: probes of different lengths
    // along one line (a short and a long cast up from the same place) share
    // the entry. The unit direction is made once per ray.
    if (s_rayDirectionOf != s_rayNumber) {
        s_rayDirectionOf = s_rayNumber;
        s_rayDirection = end - start;
        const float length = s_rayDirection.Length();
        if (length > 0.0f && std::isfinite(length)) s_rayDirection *= 1.0f / length;
    }
    const zTPlueckerLine ray = zTPlueckerLine::FromPointDir((start - entry.center) * entry.scale, s_rayDirection);
    zTPlueckerLine delta = ray;
    zTPlueckerLine::Subtract(delta, entry.line);
    const float dSquared = delta.LengthSquared();
    const int numPolys = entry.numPolys;
    // d < radius, without the root while the radius is positive (a radius of
    // zero or less never holds).
    if (entry.radius > 0.0f && dSquared < entry.radius * entry.radius) {
        s_stats.polysReused += numPolys;
        s_stats.totalPolysReused += numPolys;
        ++s_stats.leafHits;
        return;
    }
    const float d = std::sqrt(dSquared);
    ++s_stats.leafMisses;
    entry.line = ray;
    const float rayLength = std::sqrt(ray.LengthSquared());
    // A ray meeting an edge or a corner (a seam between two floor polygons)
    // has side values at or near zero; the polygon test accepts such hits, so
    // the polygon stays a candidate within this band.
    const float tolerance = kSideTolerance * rayLength;
    if (!entry.lines) [[unlikely]] {
        ReportNoLines(entry);
        return;
    }
    const UpdateCounts counts =
        UpdatePolys(entry, zRayCacheLanes::zTLeafLines(entry.lines), ray, d, tolerance, 2.0f * rayLength);
    s_stats.polysReused += counts.reused;
    s_stats.polysCandidate += counts.candidates;
    s_stats.polysNonCandidate += counts.nonCandidates;
    s_stats.totalPolysReused += counts.reused;
    s_stats.totalPolysRecomputed += counts.candidates + counts.nonCandidates;
}

// Every polygon's margin shrinks by d; a polygon whose margin is used up is
// tested again: the ray passes through it when it lies on the same side of
// every edge line, whichever way the corners wind, and its new margin is how
// far the ray may move before that answer can change. The polygons go from
// the last to the first, four at a time; the candidate list changes in that
// order.
zCRayCache::UpdateCounts zCRayCache::UpdatePolys(zTRayCacheEntry& entry, const zRayCacheLanes::zTLeafLines& lines,
                                                 const zTPlueckerLine& ray, float d, float tolerance, float radius) {
    using namespace zRayCacheLanes;
    UpdateCounts counts;
    const int numPolys = entry.numPolys;
    const int numGroups = (numPolys + kLanes - 1) / kLanes;
    const zTFloat4 dv = Splat(d), tol = Splat(tolerance), zero = Splat(0.0f);
    const zTFloat4 rdx = Splat(ray.dir.x), rdy = Splat(ray.dir.y), rdz = Splat(ray.dir.z);
    const zTFloat4 rmx = Splat(ray.moment.x), rmy = Splat(ray.moment.y), rmz = Splat(ray.moment.z);
    zTFloat4 newRadius = Splat(radius);
    uint16_t* const candidateList = entry.candidates;
    int numCandidates = entry.numCandidates;
    // The groups from the last one: their slots from the end backwards.
    const float* slotsEnd = lines.slots + static_cast<size_t>(lines.header->numSlots) * kSlotFloats;
    for (int g = numGroups - 1; g >= 0; --g) {
        const int first = g * kLanes;
        const int lanes = std::min(kLanes, numPolys - first);
        const unsigned valid = (1u << lanes) - 1u;
        float* const boundAt = entry.polyBound + first;
        const zTLineGroup& group = lines.groups[g];
        const float* const slotsOf = slotsEnd - static_cast<size_t>(group.slots) * kSlotFloats;
        slotsEnd = slotsOf;
        const zTFloat4 bound = Load(boundAt) - dv;
        const zTMask4 keep = bound >= zero;
        const unsigned kept = Bits(keep) & valid;
        counts.reused += Count(kept);
        zTFloat4 result = bound;
        if (kept != valid) {
            // The smallest and largest side value over each polygon's edges.
            zTFloat4 low = Splat(100000.0f), high = Splat(-100000.0f);
            const float* slot = slotsOf;
            for (int t = 0; t < group.slots; ++t, slot += kSlotFloats) {
                const zTFloat4 side = (rdx * Load(slot + 12) + rdy * Load(slot + 16) + rdz * Load(slot + 20)) +
                                      (rmx * Load(slot) + rmy * Load(slot + 4) + rmz * Load(slot + 8));
                low = Min(low, side);
                high = Max(high, side);
            }
            if (group.emptyLanes) {
                const zTMask4 empty = {-(group.emptyLanes & 1), -((group.emptyLanes >> 1) & 1),
                                       -((group.emptyLanes >> 2) & 1), -((group.emptyLanes >> 3) & 1)};
                low = Select(empty, Splat(100000.0f), low);
                high = Select(empty, Splat(-100000.0f), high);
            }
            const zTFloat4 inside = Max(low + tol, tol - high);
            const zTMask4 passes = inside > zero;
            const zTFloat4 recomputed = Select(passes, inside, -inside);
            result = Select(keep, bound, recomputed);
            const unsigned tested = valid & ~kept;
            const unsigned through = Bits(passes) & tested;
            counts.candidates += Count(through);
            counts.nonCandidates += Count(tested & ~through);
            const unsigned oldFlags = entry.isCandidate[g];
            const unsigned newFlags = (oldFlags & ~tested) | through;
            entry.isCandidate[g] = static_cast<uint8_t>(newFlags);
            for (unsigned changed = oldFlags ^ newFlags; changed;) {
                const int lane = 31 - __builtin_clz(changed);
                changed &= ~(1u << lane);
                const auto index = static_cast<uint16_t>(first + lane);
                if (newFlags & (1u << lane)) {
                    candidateList[numCandidates++] = index;
                } else {
                    uint16_t* const end = candidateList + numCandidates;
                    uint16_t* const it = std::find(candidateList, end, index);
                    if (it != end) {
                        *it = end[-1];
                        --numCandidates;
                    }
                }
            }
        }
        Store(boundAt, result);
        // Lanes past the leaf's run keep the radius.
        const zTMask4 inRun = {0 < lanes ? -1 : 0, 1 < lanes ? -1 : 0, 2 < lanes ? -1 : 0, 3 < lanes ? -1 : 0};
        newRadius = Min(newRadius, Select(inRun, result, newRadius));
    }
    entry.numCandidates = numCandidates;
    entry.radius = std::min(std::min(newRadius[3], newRadius[2]), std::min(newRadius[1], newRadius[0]));
    return counts;
}

std::span<const uint16_t> zCRayCache::GetCandidates() const {
    if (!s_current) return {};
    return {s_current->candidates, static_cast<size_t>(s_current->numCandidates)};
}

float zCRayCache::GetRecomputeRatio() {
    const float recomputed = static_cast<float>(s_stats.polysCandidate + s_stats.polysNonCandidate);
    return recomputed / (recomputed + static_cast<float>(s_stats.polysReused) + 1.0f);
}

void zCRayCache::ForgetLeaf(zTBspLeaf* leaf) {
    // Every entry and every parked release holds one reference: the search
    // ends with the last.
    for (zCRayCache* cache = s_cacheList; cache && leaf->plueckerRefs > 0; cache = cache->nextCache) {
        zTRayCacheEntry** link = &cache->firstEntry;
        while (*link) {
            zTRayCacheEntry* entry = *link;
            if (entry->leaf == leaf) {
                *link = entry->nextEntry;
                if (s_current == entry) s_current = nullptr;
                --s_numEntries;
                zCBspTree::ReleasePolyPluecker(leaf);
                RecycleEntry(entry);
            } else {
                link = &entry->nextEntry;
            }
        }
    }
    for (int i = 0; i < s_deferredCount && leaf->plueckerRefs > 0; ++i) {
        DeferredLeaf& slot = s_deferred[(s_deferredHead + i) % kDeferredLeafs];
        if (slot.leaf == leaf) {
            zCBspTree::ReleasePolyPluecker(leaf);
            s_deferredLines -= slot.lines;
            slot = DeferredLeaf();
        }
    }
}

int zCRayCache::GetNumEntries() const {
    int count = 0;
    for (const zTRayCacheEntry* entry = firstEntry; entry; entry = entry->nextEntry) ++count;
    return count;
}

zTPlueckerLine* zRayCacheLanes::BuildLeafLines(const zTBspLeaf* leaf) {
    const int numPolys = std::clamp(leaf->numPolys, 0, zCRayCache::kMaxLeafPolys);
    const int numGroups = (numPolys + kLanes - 1) / kLanes;
    zTLineHeader header;
    header.numPolys = numPolys;
    header.numGroups = numGroups;
    std::vector<zTLineGroup> groups(static_cast<size_t>(numGroups));
    for (int g = 0; g < numGroups; ++g) {
        zTLineGroup& group = groups[static_cast<size_t>(g)];
        for (int lane = 0; lane < kLanes; ++lane) {
            const int p = g * kLanes + lane;
            const int n = p < numPolys ? leaf->polyList[p]->GetNumVertices() : 0;
            if (n <= 0) group.emptyLanes = static_cast<uint8_t>(group.emptyLanes | (1u << lane));
            group.slots = static_cast<uint16_t>(std::max<int>(group.slots, n));
            header.numEdges += n;
        }
        header.numSlots += group.slots;
    }
    zVECTOR3 c;
    float s;
    LeafFrame(leaf, c, s);
    header.center[0] = c.x;
    header.center[1] = c.y;
    header.center[2] = c.z;
    header.scale = s;
    // One block, counted in lines so that it is freed as the lines are.
    const size_t slotBytes = static_cast<size_t>(header.numSlots) * kSlotFloats * sizeof(float);
    const size_t bytes = sizeof(zTLineHeader) + zTLeafLines::GroupBytes(numGroups) + slotBytes;
    auto* block =
        new zTPlueckerLine[std::max<size_t>((bytes + sizeof(zTPlueckerLine) - 1) / sizeof(zTPlueckerLine), 1)];
    auto* bytesOut = reinterpret_cast<unsigned char*>(block);
    std::memcpy(bytesOut, &header, sizeof header);
    if (numGroups > 0) std::memcpy(bytesOut + sizeof header, groups.data(), groups.size() * sizeof(zTLineGroup));
    auto* slots = reinterpret_cast<float*>(bytesOut + sizeof header + zTLeafLines::GroupBytes(numGroups));
    float* out = slots;
    for (int g = 0; g < numGroups; ++g) {
        const int slotCount = groups[static_cast<size_t>(g)].slots;
        for (int lane = 0; lane < kLanes; ++lane) {
            const int p = g * kLanes + lane;
            const zCPolygon* poly = p < numPolys ? leaf->polyList[p] : nullptr;
            const int n = poly ? poly->GetNumVertices() : 0;
            for (int t = 0; t < slotCount; ++t) {
                // Slot t holds edge n - 1 - t; past the polygon's edges its
                // first edge again.
                zTPlueckerLine line;
                if (n > 0) {
                    const int j = std::max(n - 1 - t, 0);
                    const zVECTOR3& a = poly->GetVertex(j);
                    const zVECTOR3& b = poly->GetVertex(j + 1 < n ? j + 1 : 0);
                    line = zTPlueckerLine::FromPointDir((a - c) * s, b - a);
                    line.Normalize();
                }
                float* slot = out + static_cast<size_t>(t) * kSlotFloats;
                slot[0 * kLanes + lane] = line.dir.x;
                slot[1 * kLanes + lane] = line.dir.y;
                slot[2 * kLanes + lane] = line.dir.z;
                slot[3 * kLanes + lane] = line.moment.x;
                slot[4 * kLanes + lane] = line.moment.y;
                slot[5 * kLanes + lane] = line.moment.z;
            }
        }
        out += static_cast<size_t>(slotCount) * kSlotFloats;
    }
    return block;
}
