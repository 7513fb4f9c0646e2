// The world's ray casts: the level test by the spatial tree, which also
// gathers the objects of the leafs along the ray, then the objects' own ray
// tests. Two searches (first hit, nearest hit), each with an ignore list,
// with one object to ignore, and through a ray cache.
#include "engine/render/zDebugLines.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zBorrowedList.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>

namespace {

// Dark green, turning red the more of the ray's answer the cache had to
// recompute.
zRGBA CachedRayColor(const zCRayCache* rayCache) {
    // A quarter recomputed (0.25) gives scale 128 and red 127. From a half upward the scale is
    // clamped to 255, so red tops out at 254. Without a cache the line stays plain dark green.
    const float recomputed = rayCache ? zCRayCache::GetRecomputeRatio() : 0.0f;
    const int scale = static_cast<int>(std::clamp(recomputed * 512.0f, 0.0f, 255.0f));
    return zRGBA(static_cast<uint8_t>(std::min(255, 255 * scale / 256)), 100, 0, 255);
}

}  // namespace

void zCWorld::TraceLevel(const zVECTOR3& start, const zVECTOR3& ray, int flags) {
    // The list and the report are members that outlive a cast, so both are emptied before the tree
    // writes to them. The callers read their results from here, and a nested cast on the same
    // world would overwrite them.
    traceRayVobList.clear();
    traceRayReport.Clear();
    zVECTOR3 inters(0, 0, 0);
    zCPolygon* poly = nullptr;
    // The ray is the full span from start to end, not a unit direction: its length limits the
    // search. With zTRACERAY_VOB_IGNORE the tree gets no list to fill, so the gathered list stays
    // empty.
    const bool found = bspTree.TraceRay(start, start + ray, flags, inters, poly,
                                        (flags & zTRACERAY_VOB_IGNORE) ? nullptr : &traceRayVobList);
    if (found) {
        traceRayReport.foundHit = 1;
        traceRayReport.foundPoly = poly;
        traceRayReport.foundIntersection = inters;
    }
}

bool zCWorld::VobTestable(zCVob* vob, const std::vector<zCVob*>* ignoreList, int flags) const {
    if (!vob) return false;
    // A vob that has a visual but hides it fails both tests, because the helper flag admits just
    // those vobs that have no visual at all.
    const bool shown = vob->GetVisual() && vob->GetShowVisual();
    const bool helper = (flags & zTRACERAY_TEST_HELPER_VISUALS) && !vob->GetVisual();
    if (!shown && !helper) return false;
    if (!traceRayIncludesIgnored && vob->GetIgnoredByTraceRay()) return false;
    if (ignoreList && std::find(ignoreList->begin(), ignoreList->end(), vob) != ignoreList->end()) return false;
    if ((flags & zTRACERAY_VOB_IGNORE_CHARACTER) && vob->CharacterKind() != 0) return false;
    if ((flags & zTRACERAY_VOB_TEST_CDDYN_ONLY) && !vob->GetCollDetDyn()) return false;
    return true;
}

int zCWorld::RayCastAny(const zVECTOR3& start, const zVECTOR3& ray, const std::vector<zCVob*>* ignoreList, int flags) {
    if (showTraceRays) DrawWorldLine(start, start + ray, zRGBA(173, 216, 230, 255));
    // The level is asked first and a hit there ends the search before a vob is tested. The
    // reported hit is therefore not necessarily the one closest to the start.
    TraceLevel(start, ray, flags | zTRACERAY_FIRSTHIT);
    // The level trace has to run even when its hit is unwanted, because it also gathers the vobs.
    // Its hit is dropped afterwards, while the gathered list is kept.
    if (flags & zTRACERAY_STAT_IGNORE) traceRayReport.Clear();
    if (traceRayReport.foundHit) {
        if ((flags & zTRACERAY_CALC_NORMAL) && traceRayReport.foundPoly)
            traceRayReport.foundPolyNormal = traceRayReport.foundPoly->GetNormal();
        return 1;
    }
    if ((flags & zTRACERAY_VOB_IGNORE) || traceRayVobList.empty()) return 0;
    // A vob's ray test may change the list (it is the world's): walk a copy.
    zCBorrowed<std::vector<zCVob*>> gathered;
    gathered->assign(traceRayVobList.begin(), traceRayVobList.end());
    for (zCVob* vob : *gathered) {
        if (!VobTestable(vob, ignoreList, flags)) continue;
        if (vob->IntersectRay(start, ray, flags | zTRACERAY_FIRSTHIT, traceRayReport)) {
            traceRayReport.foundHit = 1;
            return 1;
        }
        // The vobs write straight into the world's report, so whatever a missed test left there is
        // wiped before the next vob, and a complete miss ends with an empty report.
        traceRayReport.Clear();
    }
    return 0;
}

int zCWorld::RayCastNearest(const zVECTOR3& start, const zVECTOR3& ray, const std::vector<zCVob*>* ignoreList,
                            int flags) {
    if (showTraceRays) DrawWorldLine(start, start + ray, zRGBA(0, 0, 255, 255));
    TraceLevel(start, ray, flags);
    if (!(flags & zTRACERAY_VOB_IGNORE)) {
        if (flags & zTRACERAY_STAT_IGNORE) traceRayReport.Clear();
        // Squared distances order the hits just as true distances do and need no root. A level hit
        // 300 units away sets best to 90000; a vob hit at 200 gives 40000 and replaces it. Without
        // a level hit, FLT_MAX lets the first vob hit win.
        float best = traceRayReport.foundHit ? (traceRayReport.foundIntersection - start).LengthSquared() : FLT_MAX;
        zTTraceRayReport bestReport;
        bool vobHit = false;
        zCBorrowed<std::vector<zCVob*>> gathered;
        gathered->assign(traceRayVobList.begin(), traceRayVobList.end());
        for (zCVob* vob : *gathered) {
            if (!VobTestable(vob, ignoreList, flags)) continue;
            // Each vob fills a report of its own, so a farther hit or a miss cannot disturb the
            // best one found so far.
            zTTraceRayReport local;
            if (!vob->IntersectRay(start, ray, flags, local)) continue;
            const float dist = (local.foundIntersection - start).LengthSquared();
            // The comparison is strict: at equal distance the level, or the vob tested earlier,
            // keeps the hit.
            if (dist < best) {
                best = dist;
                bestReport = local;
                vobHit = true;
            }
        }
        if (vobHit) {
            traceRayReport = bestReport;
            traceRayReport.foundHit = 1;
            // With the polygon cleared, the normal step below skips a vob hit and leaves the
            // normal as the vob's own test reported it.
            traceRayReport.foundPoly = nullptr;
        }
    }
    if ((flags & zTRACERAY_CALC_NORMAL) && traceRayReport.foundHit && traceRayReport.foundPoly &&
        !traceRayReport.foundVob)
        traceRayReport.foundPolyNormal = traceRayReport.foundPoly->GetNormal();
    return traceRayReport.foundHit;
}

int zCWorld::RayCastAnyIgnoring(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags) {
    // The one-entry list is a member, reused between casts. It is emptied again after the cast so
    // that no pointer to the vob stays behind. A null ignoreVob leaves the list empty and excludes
    // nothing.
    traceRayIgnoreList.clear();
    if (ignoreVob) traceRayIgnoreList.push_back(ignoreVob);
    const int result = RayCastAny(start, ray, &traceRayIgnoreList, flags);
    traceRayIgnoreList.clear();
    return result;
}

int zCWorld::RayCastNearestIgnoring(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags) {
    traceRayIgnoreList.clear();
    if (ignoreVob) traceRayIgnoreList.push_back(ignoreVob);
    const int result = RayCastNearest(start, ray, &traceRayIgnoreList, flags);
    traceRayIgnoreList.clear();
    return result;
}

int zCWorld::RayCastAnyCached(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags,
                              zCRayCache* rayCache) {
    bspTree.SetNextRayCache(rayCache);
    const int result = RayCastAnyIgnoring(start, ray, ignoreVob, flags);
    // The inner cast has already drawn its own line over the same span when showTraceRays is set;
    // this one follows in the cache's colour.
    if (showTraceRays) DrawWorldLine(start, start + ray, CachedRayColor(rayCache));
    return result;
}

int zCWorld::RayCastNearestCached(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags,
                                  zCRayCache* rayCache) {
    bspTree.SetNextRayCache(rayCache);
    const int result = RayCastNearestIgnoring(start, ray, ignoreVob, flags);
    if (showTraceRays) DrawWorldLine(start, start + ray, CachedRayColor(rayCache));
    return result;
}
