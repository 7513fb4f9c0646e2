#include "engine/spatial/zRayCache.h"

#include "engine/foundation/zAssert.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>

namespace {

zCRayCache* s_cacheList = nullptr;

// A cache counts as recently used while it served one of the last 100 rays;
// rays are numbered from 1 and every cache remembers the number of its last.
constexpr uint64_t kRecentRays = 100;

zCRayCache* s_agingCursor = nullptr;

// Leafs whose edge lines are released some entry deletions later, so that a
// leaf visited again soon keeps them.
constexpr int kDeferredLeafs = 10;
zTBspLeaf* s_deferred[kDeferredLeafs] = {};
int s_deferredPos = 0;

int s_numEntries = 0;

// Deleted entries kept for reuse with their arrays, so that walking
// characters entering and leaving leafs do not allocate.
constexpr int kMaxSpareEntries = 256;
struct SpareEntries {
    zTRayCacheEntry* first = nullptr;
    int count = 0;
    void Clear() {
        while (first) {
            zTRayCacheEntry* next = first->nextEntry;
            delete first;
            first = next;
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

const std::vector<uint16_t> kNoCandidates;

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
        for (zTBspLeaf*& leaf : s_deferred) {
            if (leaf) zCBspTree::ReleasePolyPluecker(leaf);
            leaf = nullptr;
        }
        s_spare.Clear();
    }
}

zTRayCacheEntry* zCRayCache::NewEntry(zTBspLeaf* leaf) {
    zTRayCacheEntry* entry = s_spare.first;
    if (entry) {
        s_spare.first = entry->nextEntry;
        --s_spare.count;
    } else {
        entry = new zTRayCacheEntry;
    }
    entry->line.Clear();
    entry->leaf = leaf;
    entry->radius = -100.0f;
    entry->nextEntry = nullptr;
    entry->candidates.clear();
    const int count = std::max(leaf->numPolys, 0);
    entry->polys.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        zTRayCachePoly& poly = entry->polys[static_cast<size_t>(i)];
        poly.bound = -1.0f;
        poly.isCandidate = 0;
        poly.numEdges = static_cast<uint16_t>(leaf->polyList[i]->GetNumVertices());
    }
    LeafFrame(leaf, entry->center, entry->scale);
    ++s_numEntries;
    zCBspTree::AcquirePolyPluecker(leaf);
    return entry;
}

// Keeps a deleted entry's arrays for the next entry made.
void zCRayCache::RecycleEntry(zTRayCacheEntry* entry) {
    if (s_spare.count >= kMaxSpareEntries) {
        delete entry;
        return;
    }
    entry->leaf = nullptr;
    entry->nextEntry = s_spare.first;
    s_spare.first = entry;
    ++s_spare.count;
}

// Deletes the entry and the rest of its chain.
void zCRayCache::DeleteEntry(zTRayCacheEntry* entry) {
    while (entry) {
        zTRayCacheEntry* next = entry->nextEntry;
        --s_numEntries;
        if (s_current == entry) s_current = nullptr;
        zTBspLeaf*& slot = s_deferred[s_deferredPos];
        if (slot) zCBspTree::ReleasePolyPluecker(slot);
        slot = entry->leaf;
        s_deferredPos = (s_deferredPos + 1) % kDeferredLeafs;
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
    if (aged->lastRay != 0 && s_rayNumber - aged->lastRay < kRecentRays) return;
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
    // the entry.
    zVECTOR3 direction = s_rayEnd - s_rayStart;
    const float directionLength = direction.Length();
    if (directionLength > 0.0f && std::isfinite(directionLength)) direction *= 1.0f / directionLength;
    const zTPlueckerLine ray = zTPlueckerLine::FromPointDir((s_rayStart - entry.center) * entry.scale, direction);
    zTPlueckerLine delta = ray;
    zTPlueckerLine::Subtract(delta, entry.line);
    const float d = std::sqrt(delta.LengthSquared());
    const int numPolys = static_cast<int>(entry.polys.size());
    if (d < entry.radius) {
        s_stats.polysReused += numPolys;
        ++s_stats.leafHits;
        return;
    }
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
    int reused = 0;
    zTRayCachePoly* polys = entry.polys.data();
    for (int i = numPolys - 1; i >= 0; --i) {
        zTRayCachePoly& poly = polys[i];
        const int n = poly.numEdges;
        const zTPlueckerLine* edges = edge;
        edge += n;
        poly.bound -= d;
        if (poly.bound >= 0) {
            ++reused;
        } else {
            // The ray passes through the polygon when it lies on the same
            // side of every edge line, whichever way the corners wind.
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
                    entry.candidates.push_back(static_cast<uint16_t>(i));
                }
                ++s_stats.polysCandidate;
            } else {
                if (poly.isCandidate) {
                    auto it = std::find(entry.candidates.begin(), entry.candidates.end(), static_cast<uint16_t>(i));
                    if (it != entry.candidates.end()) {
                        *it = entry.candidates.back();
                        entry.candidates.pop_back();
                    }
                    poly.isCandidate = 0;
                }
                poly.bound = -inside;
                ++s_stats.polysNonCandidate;
            }
        }
        newRadius = std::min(newRadius, poly.bound);
    }
    s_stats.polysReused += reused;
    entry.radius = newRadius;
}

const std::vector<uint16_t>& zCRayCache::GetCandidates() const {
    return s_current ? s_current->candidates : kNoCandidates;
}

float zCRayCache::GetRecomputeRatio() const {
    const float recomputed = static_cast<float>(s_stats.polysCandidate + s_stats.polysNonCandidate);
    return recomputed / (recomputed + static_cast<float>(s_stats.polysReused) + 1.0f);
}

void zCRayCache::ForgetLeaf(zTBspLeaf* leaf) {
    for (zCRayCache* cache = s_cacheList; cache; cache = cache->nextCache) {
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
    for (zTBspLeaf*& slot : s_deferred) {
        if (slot == leaf) {
            zCBspTree::ReleasePolyPluecker(leaf);
            slot = nullptr;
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
