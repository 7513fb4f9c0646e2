#include "engine/spatial/zRayCache.h"

#include "engine/foundation/zAssert.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>

namespace {

bool s_casting = false;
zTRayCacheEntry* s_current = nullptr;
zVECTOR3 s_rayStart{0, 0, 0}, s_rayEnd{0, 0, 0};
zCRayCache* s_cacheList = nullptr;

constexpr int kRecentRays = 100;
zCRayCache* s_recent[kRecentRays] = {};
int s_recentPos = 0;

int s_agingCountdown = 10;
zCRayCache* s_agingCursor = nullptr;

// Leafs whose edge lines are released some entry deletions later, so that a
// leaf visited again soon keeps them.
constexpr int kDeferredLeafs = 10;
zTBspLeaf* s_deferred[kDeferredLeafs] = {};
int s_deferredPos = 0;

int s_numEntries = 0;

struct RayStatistics {
    int polysReused = 0, polysCandidate = 0, polysNonCandidate = 0;
    int leafHits = 0, leafMisses = 0;
} s_stats;

void LeafFrame(const zTBspLeaf* leaf, zVECTOR3& center, float& scale) {
    center = (leaf->bbox.mins + leaf->bbox.maxs) * 0.5f;
    const float diagonal = (leaf->bbox.maxs - leaf->bbox.mins).Length();
    scale = diagonal > 0 && std::isfinite(diagonal) ? 1.0f / diagonal : 1.0f;
}

const std::vector<uint16_t> kNoCandidates;

}  // namespace

void zTPlueckerLine::Normalize() {
    const float sum = LengthSquared();
    if (sum == 0.0f) {
        dir.x = 1.0f;
        return;
    }
    const float inv = 1.0f / std::sqrt(sum);
    dir *= inv;
    moment *= inv;
}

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
    for (zCRayCache*& recent : s_recent)
        if (recent == this) recent = nullptr;
    if (!s_cacheList) {
        for (zTBspLeaf*& leaf : s_deferred) {
            if (leaf) zCBspTree::ReleasePolyPluecker(leaf);
            leaf = nullptr;
        }
    }
}

zTRayCacheEntry* zCRayCache::NewEntry(zTBspLeaf* leaf) {
    auto* entry = new zTRayCacheEntry;
    entry->leaf = leaf;
    const auto count = static_cast<size_t>(std::max(leaf->numPolys, 0));
    entry->polyBound.assign(count, -1.0f);
    entry->isCandidate.assign(count, 0);
    ++s_numEntries;
    zCBspTree::AcquirePolyPluecker(leaf);
    return entry;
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
        delete entry;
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

void zCRayCache::BeginRay(const zVECTOR3& start, const zVECTOR3& end) {
    s_stats.polysReused = s_stats.polysCandidate = s_stats.polysNonCandidate = 0;
    zASSERT_REASON(!s_casting, "");
    s_casting = true;
    s_rayStart = start;
    s_rayEnd = end;
    s_recent[s_recentPos] = this;
    s_recentPos = (s_recentPos + 1) % kRecentRays;
    s_current = nullptr;

    // Aging: every tenth ray one cache in turn loses its least recently
    // visited entry, unless it served one of the last rays.
    if (s_agingCountdown-- > 0) return;
    s_agingCountdown = 10;
    s_agingCursor = s_agingCursor ? s_agingCursor->nextCache : s_cacheList;
    zCRayCache* aged = s_agingCursor;
    if (!aged || !aged->firstEntry) return;
    for (zCRayCache* recent : s_recent)
        if (recent == aged) return;
    aged->DeleteLastEntry();
}

void zCRayCache::UpdateLeaf(zTBspLeaf* leaf) {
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

    zVECTOR3 center;
    float scale;
    LeafFrame(leaf, center, scale);
    const zTPlueckerLine ray = zTPlueckerLine::FromPointDir((s_rayStart - center) * scale, s_rayEnd - s_rayStart);
    zTPlueckerLine delta = ray;
    zTPlueckerLine::Subtract(delta, s_current->line);
    const float d = std::sqrt(delta.LengthSquared());
    const int numPolys = std::max(leaf->numPolys, 0);
    if (d < s_current->radius) {
        s_stats.polysReused += numPolys;
        ++s_stats.leafHits;
        return;
    }
    ++s_stats.leafMisses;
    zTRayCacheEntry& entry = *s_current;
    entry.line = ray;
    float newRadius = 2.0f * std::sqrt(ray.LengthSquared());
    const zTPlueckerLine* pluecker = leaf->polyPluecker;
    zASSERT_REASON(pluecker, "");
    const zTPlueckerLine* edge = pluecker;
    for (int i = numPolys - 1; i >= 0; --i) {
        const int n = leaf->polyList[i]->GetNumVertices();
        const zTPlueckerLine* edges = edge;
        edge += n;
        entry.polyBound[i] -= d;
        if (entry.polyBound[i] >= 0) {
            ++s_stats.polysReused;
        } else {
            // The ray passes through the polygon when it lies on the same
            // side of every edge line, whichever way the corners wind.
            float low = 100000.0f, high = -100000.0f;
            for (int k = 0; k < n; ++k) {
                const float side = zTPlueckerLine::Side(ray, edges[k]);
                low = std::min(low, side);
                high = std::max(high, side);
            }
            const bool through = low > 0 || high < 0;
            // The margin the ray may move before the answer can change.
            const float v = through ? (low > 0 ? low : -high) : -std::min(-low, high);
            entry.polyBound[i] = v;
            if (through) {
                if (!entry.isCandidate[i]) {
                    entry.isCandidate[i] = 1;
                    entry.candidates.push_back(static_cast<uint16_t>(i));
                }
                ++s_stats.polysCandidate;
            } else {
                if (entry.isCandidate[i]) {
                    auto it = std::find(entry.candidates.begin(), entry.candidates.end(), static_cast<uint16_t>(i));
                    if (it != entry.candidates.end()) {
                        *it = entry.candidates.back();
                        entry.candidates.pop_back();
                    }
                    entry.isCandidate[i] = 0;
                }
                entry.polyBound[i] = -v;
                ++s_stats.polysNonCandidate;
            }
        }
        newRadius = std::min(newRadius, entry.polyBound[i]);
    }
    entry.radius = newRadius;
}

const std::vector<uint16_t>& zCRayCache::GetCandidates() const {
    return s_current ? s_current->candidates : kNoCandidates;
}

void zCRayCache::EndRay() {
    zASSERT_REASON(s_casting, "");
    s_casting = false;
    if (s_current) {
        if (s_current->nextEntry) DeleteEntry(s_current->nextEntry);
        s_current->nextEntry = nullptr;
        s_current = nullptr;
    }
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
                delete entry;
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
