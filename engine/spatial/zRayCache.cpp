#include "engine/spatial/zRayCache.h"

#include "engine/foundation/zAssert.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <new>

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

// An entry's block: the entry, then room for 1 << sizeClass polygon records
// and as many candidate indices.
constexpr int kMinSizeClass = 3, kNumSizeClasses = 17;  // up to kMaxLeafPolys polygons

size_t BlockSize(int sizeClass) {
    const size_t polys = size_t{1} << sizeClass;
    return sizeof(zTRayCacheEntry) + polys * sizeof(zTRayCachePoly) + polys * sizeof(uint16_t);
}

zTRayCacheEntry* NewBlock(int sizeClass) {
    void* block = ::operator new(BlockSize(sizeClass));
    auto* entry = new (block) zTRayCacheEntry();
    entry->sizeClass = sizeClass;
    entry->polys = reinterpret_cast<zTRayCachePoly*>(entry + 1);
    for (size_t i = 0; i < (size_t{1} << sizeClass); ++i) new (entry->polys + i) zTRayCachePoly();
    entry->candidates = reinterpret_cast<uint16_t*>(entry->polys + (size_t{1} << sizeClass));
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

// Polygons the ray line passes within this band (a fraction of the leaf's
// diagonal, for a unit ray direction) count as candidates. The band covers
// the rounding of the side products and of the polygon test's hit point,
// and it is wide enough that a ray on a seam or near an edge (a character
// walking along the border of two floor polygons) moves a few steps before
// the answer must be recomputed; a ray exactly on an edge would otherwise
// lose its entry with every move. A wider band only adds candidates, which
// the exact polygon test then sorts out.
constexpr float kSideTolerance = 0.03f;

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
    // The edge counts come with the leaf's lines.
    const uint16_t* counts = leaf->polyEdgeCounts;
    int edges = 0;
    for (int i = 0; i < count; ++i) {
        zTRayCachePoly& poly = entry->polys[i];
        poly.bound = -1.0f;
        poly.isCandidate = 0;
        poly.numEdges = counts[i];
        edges += poly.numEdges;
    }
    entry->numEdges = edges;
    LeafFrame(leaf, entry->center, entry->scale);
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

// Aging: the cache after the cursor loses its least recently visited entry,
// unless it served one of the last rays.
void zCRayCache::AgeNextCache() {
    s_agingCountdown = 10;
    s_agingCursor = s_agingCursor ? s_agingCursor->nextCache : s_cacheList;
    zCRayCache* aged = s_agingCursor;
    if (!aged || !aged->firstEntry) return;
    // A cache that served one of the last rays keeps its entries.
    if (std::find(std::begin(s_recent), std::end(s_recent), aged) != std::end(s_recent)) return;
    aged->DeleteLastEntry();
}

void zCRayCache::UpdateLeaf(zTBspLeaf* leaf) {
    // The edge lines are read at the end; start fetching them now.
    __builtin_prefetch(leaf->polyPluecker);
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
    zASSERT_REASON(s_current && s_current->leaf == leaf, "");

    zTRayCacheEntry& entry = *s_current;
    // The line of the ray, whatever its length: probes of different lengths
    // along one line (a short and a long cast up from the same place) share
    // the entry. The unit direction is made once per ray.
    if (s_rayDirectionOf != s_rayNumber) {
        s_rayDirectionOf = s_rayNumber;
        s_rayDirection = s_rayEnd - s_rayStart;
        const float length = s_rayDirection.Length();
        if (length > 0.0f && std::isfinite(length)) s_rayDirection *= 1.0f / length;
    }
    const zTPlueckerLine ray = zTPlueckerLine::FromPointDir((s_rayStart - entry.center) * entry.scale, s_rayDirection);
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
    float newRadius = 2.0f * rayLength;
    // A ray meeting an edge or a corner (a seam between two floor polygons)
    // has side values at or near zero; the polygon test accepts such hits, so
    // the polygon stays a candidate within this band.
    const float tolerance = kSideTolerance * rayLength;
    const zTPlueckerLine* edge = leaf->polyPluecker;
    zASSERT_REASON(edge, "");
    if (!edge) return;
    int reused = 0, candidates = 0, nonCandidates = 0;
    zTRayCachePoly* const polys = entry.polys;
    uint16_t* const candidateList = entry.candidates;
    int numCandidates = entry.numCandidates;
    for (int i = numPolys - 1; i >= 0; --i) {
        zTRayCachePoly& poly = polys[i];
        const int n = poly.numEdges;
        const zTPlueckerLine* edges = edge;
        edge += n;
        const float bound = poly.bound - d;
        if (bound >= 0) {
            poly.bound = bound;
            ++reused;
            newRadius = std::min(newRadius, bound);
            continue;
        }
        // The ray passes through the polygon when it lies on the same side
        // of every edge line, whichever way the corners wind.
        float low = 100000.0f, high = -100000.0f;
        for (int k = 0; k < n; ++k) {
            const float side = zTPlueckerLine::Side(ray, edges[k]);
            low = std::min(low, side);
            high = std::max(high, side);
        }
        // How far the ray may move before the answer can change.
        const float inside = std::max(low + tolerance, tolerance - high);
        if (inside > 0) {
            poly.bound = inside;
            if (!poly.isCandidate) {
                poly.isCandidate = 1;
                candidateList[numCandidates++] = static_cast<uint16_t>(i);
            }
            ++candidates;
        } else {
            if (poly.isCandidate) {
                uint16_t* const end = candidateList + numCandidates;
                uint16_t* const it = std::find(candidateList, end, static_cast<uint16_t>(i));
                if (it != end) {
                    *it = end[-1];
                    --numCandidates;
                }
                poly.isCandidate = 0;
            }
            poly.bound = -inside;
            ++nonCandidates;
        }
        newRadius = std::min(newRadius, poly.bound);
    }
    entry.numCandidates = numCandidates;
    s_stats.polysReused += reused;
    s_stats.polysCandidate += candidates;
    s_stats.polysNonCandidate += nonCandidates;
    s_stats.totalPolysReused += reused;
    s_stats.totalPolysRecomputed += candidates + nonCandidates;
    entry.radius = newRadius;
}

std::span<const uint16_t> zCRayCache::GetCandidates() const {
    if (!s_current) return {};
    return {s_current->candidates, static_cast<size_t>(s_current->numCandidates)};
}

float zCRayCache::GetRecomputeRatio() const {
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

bool zCRayCache::IsCasting() { return s_casting; }

int zCRayCache::GetNumEntriesTotal() { return s_numEntries; }

int zCRayCache::GetNumEntries() const {
    int count = 0;
    for (const zTRayCacheEntry* entry = firstEntry; entry; entry = entry->nextEntry) ++count;
    return count;
}
