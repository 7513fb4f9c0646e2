// Ray caches: traces through a cache find what traces without one find, also
// along the seams and corners of a triangle terrain; caches age one entry at
// a time and only when unused; a leaf's edge lines outlive its last entry by
// at least ten entry deletions, within a bound; walking characters see the
// same ground either way.
#include "engine/spatial/zRayCache.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"

#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/collision_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace {

float Height(float x, float z) { return 40.0f * std::sin(x * 0.003f) + 30.0f * std::cos(z * 0.004f); }

// Cells of 100 units split into two triangles each, in a tree of at most
// eight polygons per leaf split at polygon borders.
struct TriangleTerrain {
    explicit TriangleTerrain(int cells, int maxPerLeaf = 8) : maxPerLeaf(maxPerLeaf) {
        for (int i = 0; i < cells; ++i)
            for (int k = 0; k < cells; ++k) {
                const float x0 = static_cast<float>(i) * 100.0f, x1 = x0 + 100.0f;
                const float z0 = static_cast<float>(k) * 100.0f, z1 = z0 + 100.0f;
                const zVECTOR3 a(x0, Height(x0, z0), z0), b(x0, Height(x0, z1), z1), c(x1, Height(x1, z1), z1),
                    d(x1, Height(x1, z0), z0);
                Add({a, b, c});
                Add({a, c, d});
            }
        BuildInto(tree);
    }
    void BuildInto(zCBspTree& into) {
        std::vector<zCPolygon*> list;
        for (auto& poly : polys) list.push_back(poly.get());
        zCBspBuildTree build;
        build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
        build.root = bsptest::KdSplit(list, maxPerLeaf, 0);
        into.BuildFromCompileTree(build);
    }
    void Add(const std::vector<zVECTOR3>& corners) {
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->SetVertices(corners);
    }
    struct Hit {
        bool found = false;
        zCPolygon* poly = nullptr;
        zVECTOR3 point{0, 0, 0};
    };
    Hit Trace(const zVECTOR3& start, const zVECTOR3& end, zCRayCache* cache) {
        Hit hit;
        if (cache) tree.SetNextRayCache(cache);
        hit.found = tree.TraceRay(start, end, 0x20, hit.point, hit.poly, nullptr) != 0;
        return hit;
    }

    int maxPerLeaf;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    zCBspTree tree;
};

// A vertical ray at (x, z) down from far above the terrain, with and
// without the cache; true when it met the ground.
bool ExpectSameHits(TriangleTerrain& terrain, zCRayCache& cache, float x, float z) {
    const zVECTOR3 start(x, 500.0f, z), end(x, -500.0f, z);
    const TriangleTerrain::Hit plain = terrain.Trace(start, end, nullptr);
    const TriangleTerrain::Hit cached = terrain.Trace(start, end, &cache);
    EXPECT_EQ(cached.found, plain.found) << x << ", " << z;
    EXPECT_EQ(cached.poly, plain.poly) << x << ", " << z;
    if (plain.found && cached.found) {
        EXPECT_EQ(cached.point, plain.point) << x << ", " << z;
    }
    return plain.found;
}

TEST(RayCacheTest, RaysOnSeamsAndCornersFindTheGroundAsWithoutACache) {
    TriangleTerrain terrain(8);
    zCRayCache cache;
    // On a cell border, on a cell's diagonal, on a corner shared by six
    // triangles, on a leaf border, and inside a cell.
    const struct { float x, z; } places[] = {{300, 350}, {350, 350}, {300, 300}, {400, 250}, {200, 400}, {337, 361}};
    for (const auto& place : places) {
        SCOPED_TRACE(testing::Message() << place.x << ", " << place.z);
        ExpectSameHits(terrain, cache, place.x, place.z);
        ExpectSameHits(terrain, cache, place.x, place.z);  // the same ray again, from the cache
    }
    // Walking along a cell border and along a diagonal in small steps, the
    // cache reusing and recomputing as it goes.
    for (int step = 0; step < 80; ++step) {
        const float t = static_cast<float>(step) * 5.0f;
        ExpectSameHits(terrain, cache, 300.0f, 100.0f + t);
        ExpectSameHits(terrain, cache, 100.0f + t, 100.0f + t);
    }
}

// Rays through shared edges and corners of the closed terrain, and along the
// tree's split planes (the cell borders), find the ground, cached or not;
// a vertical ray is claimed by exactly one polygon of the terrain.
TEST(RayCacheTest, RaysThroughSeamsCornersAndSplitPlanesAllHit) {
    TriangleTerrain terrain(8);
    zCRayCache cache;
    struct Case {
        float x, z;  // where the ray meets the ground
        zVECTOR3 direction;
    };
    // The height of the triangle surface (not of the smooth function its
    // corners sample), so that slanted rays pass exactly through the seams.
    auto surface = [](float x, float z) {
        const float x0 = std::floor(x / 100.0f) * 100.0f, z0 = std::floor(z / 100.0f) * 100.0f;
        const float u = (x - x0) / 100.0f, v = (z - z0) / 100.0f;
        const float ha = Height(x0, z0), hb = Height(x0, z0 + 100), hc = Height(x0 + 100, z0 + 100),
                    hd = Height(x0 + 100, z0);
        return v >= u ? ha + (hb - ha) * (v - u) + (hc - ha) * u : ha + (hd - ha) * (u - v) + (hc - ha) * v;
    };
    const zVECTOR3 down(0, -1, 0), slanted(0.3f, -1, 0.2f), across(-0.4f, -1, 0.1f);
    const Case cases[] = {
        {300, 350, down},  // border between two cells (a split plane)
        {350, 300, down},  // border along the other axis
        {350, 350, down},  // diagonal inside a cell
        {300, 300, down},  // corner of six triangles
        {400, 400, down},  // corner on the middle split planes
        {0, 350, down},  // outer border of the terrain
        {700, 0, down},  // outer corner
        {300, 350, slanted},  // the same seams from aslant
        {350, 350, slanted}, {300, 300, slanted}, {400, 250, across}, {500, 500, across},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z << " dir " << c.direction.x);
        const zVECTOR3 ground(c.x, surface(c.x, c.z), c.z);
        const zVECTOR3 start = ground - c.direction * 400.0f, end = ground + c.direction * 400.0f;
        const TriangleTerrain::Hit plain = terrain.Trace(start, end, nullptr);
        const TriangleTerrain::Hit cached = terrain.Trace(start, end, &cache);
        EXPECT_TRUE(plain.found);
        EXPECT_TRUE(cached.found);
        EXPECT_EQ(cached.poly, plain.poly);
        EXPECT_NEAR(plain.point.y, ground.y, 0.05f);
        if (c.direction.x != 0.0f) continue;
        int claimed = 0;
        for (const auto& poly : terrain.polys) {
            zVECTOR3 point;
            float alpha;
            claimed += poly->RayIntersection(start, end - start, point, alpha);
        }
        EXPECT_EQ(claimed, 1);
    }
}

// A two-sided ray from under the ground meets its back; through a cache a
// ray meets front faces only.
TEST(RayCacheTest, TwoSidedRaysMeetBackFacesOnlyWithoutACache) {
    TriangleTerrain terrain(4);
    zCRayCache cache;
    for (const int flags : {0x20, 0x20 | zTRACERAY_POLY_2SIDED}) {
        SCOPED_TRACE(flags);
        for (zCRayCache* through : {static_cast<zCRayCache*>(nullptr), &cache}) {
            zVECTOR3 point;
            zCPolygon* poly = nullptr;
            if (through) terrain.tree.SetNextRayCache(through);
            const bool found =
                terrain.tree.TraceRay(zVECTOR3(137, -300, 161), zVECTOR3(137, 300, 161), flags, point, poly, nullptr);
            EXPECT_EQ(found, (flags & zTRACERAY_POLY_2SIDED) != 0 && !through) << (through != nullptr);
        }
    }
}

// A cache with some entries, then rays through another cache only.
TEST(RayCacheTest, AnUnusedCacheLosesAtMostOneEntryEveryTenRays) {
    TriangleTerrain terrain(8);
    zCRayCache kept, busy;
    // Under the ground, facing away from it: through every leaf on the way.
    terrain.Trace(zVECTOR3(10, -100, 10), zVECTOR3(790, -100, 790), &kept);
    const int entries = kept.GetNumEntries();
    ASSERT_GE(entries, 4);
    // Used by one of the last 100 rays: nothing is taken.
    for (int ray = 0; ray < 99; ++ray) {
        busy.BeginRay(zVECTOR3(0, 0, 0), zVECTOR3(0, -1, 0));
        busy.EndRay();
    }
    EXPECT_EQ(kept.GetNumEntries(), entries);
    // Then one entry at a time, never two within ten rays.
    std::vector<int> counts;
    for (int ray = 0; ray < 200; ++ray) {
        busy.BeginRay(zVECTOR3(0, 0, 0), zVECTOR3(0, -1, 0));
        busy.EndRay();
        counts.push_back(kept.GetNumEntries());
    }
    EXPECT_LT(counts.back(), entries);
    for (size_t i = 10; i < counts.size(); ++i) EXPECT_LE(counts[i - 10] - counts[i], 1) << i;
}

// Rays alternating between two other leafs delete one entry each; the first
// leaf's lines outlive its own entry by at least ten deletions. Small leafs
// keep them as long as the release queue holds leafs, large ones only until
// the lines parked for release reach the budget.
TEST(RayCacheTest, EdgeLinesOutliveTheLastEntryByAtLeastTenDeletions) {
    struct Case {
        int cells, maxPerLeaf;
        int freedFirst, freedLast;  // the deletion that frees the lines
    };
    const Case cases[] = {
        {12, 8, zCRayCache::kDeferredLeafs + 1, zCRayCache::kDeferredLeafs + 1},
        {60, 2000, zCRayCache::kDeferredMinimum + 1, 30},
    };
    for (const Case& c : cases) {
        TriangleTerrain terrain(c.cells, c.maxPerLeaf);
        zCRayCache cache;
        const float far = static_cast<float>(c.cells) * 100.0f - 50.0f;
        zTBspLeaf* previous = nullptr;
        int deletions = 0, freedAt = 0;
        zTBspLeaf* first = nullptr;
        // A vertical ray at (x, z); a ray into another leaf than the one
        // before deletes the entry of the leaf before.
        auto rayAt = [&](float x, float z) {
            terrain.Trace(zVECTOR3(x, 200, z), zVECTOR3(x, -200, z), &cache);
            zTBspLeaf* leaf = cache.GetFirstEntry()->leaf;
            if (previous && leaf != previous) ++deletions;
            previous = leaf;
            if (first && !freedAt && !first->polyPluecker) freedAt = deletions;
            return leaf;
        };
        first = rayAt(50, 50);
        ASSERT_NE(first->polyPluecker, nullptr);
        zTBspLeaf* a = rayAt(far, far);
        zTBspLeaf* b = rayAt(far, 50);
        ASSERT_TRUE(a != first && b != first && a != b) << c.cells;
        for (int step = 0; !freedAt && step < 2 * zCRayCache::kDeferredLeafs; ++step)
            step % 2 ? rayAt(far, 50) : rayAt(far, far);
        EXPECT_GE(freedAt, c.freedFirst) << c.cells;
        EXPECT_LE(freedAt, c.freedLast) << c.cells;
        EXPECT_EQ(first->plueckerRefs, 0) << c.cells;
    }
}

// One leaf of polygons with three to six corners side by side: a ray down
// through the middle of each finds that polygon through a cache, on the first
// pass (every polygon recomputed) and the second (answers reused), so each
// polygon is tested against its own edge lines.
TEST(RayCacheTest, PolygonsOfDifferentCornerCountsInOneLeaf) {
    const int corners[] = {5, 3, 6, 4, 3, 5};
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCPolygon*> list;
    for (int k = 0; k < 6; ++k) {
        std::vector<zVECTOR3> points;
        for (int j = 0; j < corners[k]; ++j) {
            const float angle = -6.2831853f * static_cast<float>(j) / static_cast<float>(corners[k]);
            points.emplace_back(100.0f * static_cast<float>(k) + 40.0f * std::cos(angle), 0.0f,
                                40.0f * std::sin(angle));
        }
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->SetVertices(points);
        ASSERT_GT(polys.back()->GetNormal().y, 0.9f) << k;
        list.push_back(polys.back().get());
    }
    zCBspBuildTree build;
    build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
    build.root = bsptest::KdSplit(list, 100, 0);
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    zCRayCache cache;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < 6; ++k) {
            const float x = 100.0f * static_cast<float>(k) + 3.0f;
            zVECTOR3 point;
            zCPolygon* poly = nullptr;
            tree.SetNextRayCache(&cache);
            EXPECT_TRUE(tree.TraceRay(zVECTOR3(x, 100, 2), zVECTOR3(x, -100, 2), 0x20, point, poly, nullptr))
                << pass << " " << k;
            EXPECT_EQ(poly, polys[static_cast<size_t>(k)].get()) << pass << " " << k;
        }
    ASSERT_NE(cache.GetFirstEntry(), nullptr);
    EXPECT_EQ(cache.GetFirstEntry()->leaf->numPolys, 6);
}

// The per-polygon update done one polygon and one edge line at a time with
// zTPlueckerLine::Side, as a plain loop: the grouped update of the cache must
// give the same bounds to the bit, the same candidates in the same order and
// the same counts.
struct ScalarEntry {
    std::vector<std::vector<zTPlueckerLine>> lines;  // per polygon, its last edge first
    std::vector<float> bound;
    std::vector<uint8_t> flag;
    std::vector<uint16_t> candidates;
    zTPlueckerLine line;
    float radius = -100.0f;
    int reused = 0, recomputedIn = 0, recomputedOut = 0;

    ScalarEntry(const zTBspLeaf& leaf, const zVECTOR3& c, float s) {
        for (int p = 0; p < leaf.numPolys; ++p) {
            const zCPolygon* poly = leaf.polyList[p];
            const int n = poly->GetNumVertices();
            std::vector<zTPlueckerLine> edges;
            for (int j = n - 1; j >= 0; --j) {
                const zVECTOR3& a = poly->GetVertex(j);
                const zVECTOR3& b = poly->GetVertex(j + 1 < n ? j + 1 : 0);
                edges.push_back(zTPlueckerLine::FromPointDir((a - c) * s, b - a));
                edges.back().Normalize();
            }
            lines.push_back(edges);
        }
        bound.assign(lines.size(), -1.0f);
        flag.assign(lines.size(), 0);
    }
    void Update(const zTPlueckerLine& ray) {
        reused = recomputedIn = recomputedOut = 0;
        zTPlueckerLine delta = ray;
        zTPlueckerLine::Subtract(delta, line);
        const float dSquared = delta.LengthSquared();
        if (radius > 0.0f && dSquared < radius * radius) {
            reused = static_cast<int>(lines.size());
            return;
        }
        const float d = std::sqrt(dSquared);
        line = ray;
        const float rayLength = std::sqrt(ray.LengthSquared());
        const float tolerance = zCRayCache::kSideTolerance * rayLength;
        float newRadius = 2.0f * rayLength;
        for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
            const float kept = bound[i] - d;
            if (kept >= 0) {
                bound[i] = kept;
                ++reused;
                newRadius = std::min(newRadius, kept);
                continue;
            }
            float low = 100000.0f, high = -100000.0f;
            for (const zTPlueckerLine& edge : lines[i]) {
                const float side = zTPlueckerLine::Side(ray, edge);
                low = std::min(low, side);
                high = std::max(high, side);
            }
            const float inside = std::max(low + tolerance, tolerance - high);
            if (inside > 0) {
                bound[i] = inside;
                if (!flag[i]) candidates.push_back(static_cast<uint16_t>(i));
                flag[i] = 1;
                ++recomputedIn;
            } else {
                if (flag[i]) {
                    auto it = std::find(candidates.begin(), candidates.end(), static_cast<uint16_t>(i));
                    *it = candidates.back();
                    candidates.pop_back();
                }
                flag[i] = 0;
                bound[i] = -inside;
                ++recomputedOut;
            }
            newRadius = std::min(newRadius, bound[i]);
        }
        radius = newRadius;
    }
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(RayCacheTest, GroupedUpdateEqualsThePlainLoopToTheBit) {
    // Seven polygons (the second group of four is not full) of three to
    // eight corners, flat and tilted, fanned around the origin.
    const int corners[] = {3, 4, 5, 6, 3, 8, 4};
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCPolygon*> list;
    for (int k = 0; k < 7; ++k) {
        const float cx = 90.0f * std::cos(0.9f * static_cast<float>(k)),
                    cz = 90.0f * std::sin(0.9f * static_cast<float>(k));
        std::vector<zVECTOR3> points;
        for (int j = 0; j < corners[k]; ++j) {
            const float angle = -6.2831853f * static_cast<float>(j) / static_cast<float>(corners[k]);
            const float x = 50.0f * std::cos(angle), z = 50.0f * std::sin(angle);
            points.emplace_back(cx + x, 0.3f * static_cast<float>(k % 3) * x, cz + z);
        }
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->SetVertices(points);
        list.push_back(polys.back().get());
    }
    zCBspTree tree;
    zCBspTreeTestAccess::BuildFlat(tree, list);
    zTBspLeaf* leaf = nullptr;
    {
        zCRayCache finder;
        zVECTOR3 point;
        zCPolygon* hitPoly = nullptr;
        tree.SetNextRayCache(&finder);
        tree.TraceRay(zVECTOR3(0, 100, 0), zVECTOR3(0, -100, 0), 0x20, point, hitPoly, nullptr);
        ASSERT_NE(finder.GetFirstEntry(), nullptr);
        leaf = finder.GetFirstEntry()->leaf;
    }
    ASSERT_EQ(leaf->numPolys, 7);

    struct Ray {
        zVECTOR3 start, end;
    };
    const zVECTOR3 corner = polys[1]->GetVertex(2), next = polys[1]->GetVertex(3);
    std::vector<Ray> rays = {
        {{0, 100, 0}, {0, -100, 0}},  // first: every polygon recomputed
        {{0, 100, 0}, {0, -100, 0}},  // the same ray: a leaf hit
        {{0.01f, 100, 0}, {0.01f, -100, 0}},  // a little aside
        {{60, 100, 20}, {60, -100, 20}},  // far aside
        {{60, 100, 20}, {80, -100, -40}},  // slanted
        {corner + zVECTOR3(0, 50, 0), corner - zVECTOR3(0, 50, 0)},  // through a corner
        {corner, next},  // along an edge: side values of zero
        {{5, 7, 5}, {5, 7, 5}},  // no length
        {{-300, 20, -300}, {300, -20, 300}},  // across the leaf
        {{0, -100, 0}, {0, 100, 0}},  // upwards
        {{std::nanf(""), 100, 0}, {0, -100, 0}},  // not a number: the next rays recover
        {{0, 100, 0}, {0, -100, 0}},
    };
    // Then a walk in small and large steps (a fixed sequence).
    uint32_t seed = 12345;
    auto next01 = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    zVECTOR3 at(10, 80, -10);
    for (int step = 0; step < 200; ++step) {
        const float size = step % 17 == 0 ? 40.0f : 1.5f;
        at += zVECTOR3((next01() - 0.5f) * size, 0, (next01() - 0.5f) * size);
        const zVECTOR3 tilt((next01() - 0.5f) * 10.0f, -160.0f, (next01() - 0.5f) * 10.0f);
        rays.push_back({at, at + tilt});
    }

    zCRayCache cache;
    std::optional<ScalarEntry> plain;
    int hits = 0, misses = 0;
    for (size_t r = 0; r < rays.size(); ++r) {
        SCOPED_TRACE(r);
        cache.BeginRay(rays[r].start, rays[r].end);
        cache.UpdateLeaf(leaf);
        const zTRayCacheEntry& entry = *cache.GetFirstEntry();
        if (!plain) plain.emplace(*leaf, entry.center, entry.scale);
        // The ray in the leaf's frame as the cache makes it: a unit direction.
        zVECTOR3 dir = rays[r].end - rays[r].start;
        const float length = dir.Length();
        if (length > 0.0f && std::isfinite(length)) dir *= 1.0f / length;
        plain->Update(zTPlueckerLine::FromPointDir((rays[r].start - entry.center) * entry.scale, dir));
        const std::span<const uint16_t> candidates = cache.GetCandidates();
        cache.EndRay();

        const zTRayCacheStatistics& stats = zCRayCache::GetStatistics();
        EXPECT_EQ(stats.polysReused, plain->reused);
        EXPECT_EQ(stats.polysCandidate, plain->recomputedIn);
        EXPECT_EQ(stats.polysNonCandidate, plain->recomputedOut);
        (plain->recomputedIn + plain->recomputedOut > 0 ? misses : hits)++;
        for (int i = 0; i < leaf->numPolys; ++i) {
            EXPECT_EQ(Bits(entry.polyBound[i]), Bits(plain->bound[i])) << i;
            EXPECT_EQ(entry.IsCandidate(i), plain->flag[i] != 0) << i;
        }
        EXPECT_EQ(std::vector<uint16_t>(candidates.begin(), candidates.end()), plain->candidates);
        EXPECT_EQ(Bits(entry.radius), Bits(plain->radius));
    }
    // The walk met both kinds of update.
    EXPECT_GT(hits, 10);
    EXPECT_GT(misses, 10);
}

// Characters standing on cell borders and corners walk back and forth; their
// ground is the same with and without their caches.
TEST(RayCacheTest, WalkingCharactersSeeTheSameGroundWithAndWithoutCaches) {
    // Per character and frame: the floor polygon's number in the terrain
    // (-1 for none), floor and ceiling heights.
    struct Ground {
        long poly;
        float floorY, ceilingY;
    };
    std::vector<std::vector<Ground>> runs;
    for (const bool caches : {false, true}) {
        zCCollObjectCharacter::s_useRayCaches = caches;
        TriangleTerrain terrain(10);  // outlives the world
        ctest::WorldFixture fx;
        terrain.BuildInto(*fx.world->GetBspTree());
        std::vector<std::unique_ptr<ctest::TestCharacter>> characters;
        for (const zVECTOR3& at : {zVECTOR3(300, 0, 300), zVECTOR3(350, 0, 400), zVECTOR3(537, 0, 541)}) {
            const zVECTOR3 position(at.x, Height(at.x, at.z) + 90.5f, at.z);
            zCVob* vob = fx.AddVob(position, zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)));
            vob->SetCollDetStat(true);
            auto character = ctest::MakeMover<ctest::TestCharacter>(vob, position);
            character->config = zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR;
            character->stepHeight = 50.0f;
            character->maxSlopeAngle = 0.8f;
            characters.push_back(std::move(character));
        }
        std::vector<Ground> states;
        std::vector<zCCollisionReport*> reports;
        for (int frame = 0; frame < 60; ++frame) {
            const float dz = frame % 40 < 20 ? 5.0f : -5.0f;
            for (auto& character : characters) {
                character->trafoOld = character->trafoNew;
                character->trafoNew.SetPosition(character->trafoOld.GetPosition() + zVECTOR3(0, 0, dz));
                character->PrepareCollision({}, reports);
                const zTSpatialState& state = character->GetSpatialState();
                long poly = -1;
                for (size_t i = 0; i < terrain.polys.size(); ++i)
                    if (terrain.polys[i].get() == state.floorPoly) poly = static_cast<long>(i);
                states.push_back({poly, state.floorY, state.ceilingY});
            }
        }
        runs.push_back(states);
    }
    zCCollObjectCharacter::s_useRayCaches = true;
    ASSERT_EQ(runs[0].size(), runs[1].size());
    int grounded = 0;
    for (size_t i = 0; i < runs[0].size(); ++i) {
        grounded += runs[0][i].poly >= 0;
        EXPECT_EQ(runs[1][i].poly, runs[0][i].poly) << i;
        EXPECT_EQ(runs[1][i].floorY, runs[0][i].floorY) << i;
        EXPECT_EQ(runs[1][i].ceilingY, runs[0][i].ceilingY) << i;
    }
    // Walking along cell borders and over corners, every frame has ground.
    EXPECT_EQ(grounded, static_cast<int>(runs[0].size()));
}

}  // namespace
