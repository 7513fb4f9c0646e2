// The object grids of crowded leafs: box queries give the same objects in
// the same order as a walk over the leafs' plain lists, while objects move,
// leave and come back, and grids are built and dropped.
#include "engine/spatial/zBspVobGrid.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>
#include <vector>

// The objects a grid files (wide ones included), each once: counted in the
// cell of its box's low corner.
struct zCBspVobGridTestAccess {
    static size_t CountFiled(const zCBspVobGrid& grid) {
        size_t count = grid.wide.size();
        for (int b = 0; b < grid.cellsB; ++b)
            for (int a = 0; a < grid.cellsA; ++a)
                for (const auto& entry : grid.cells[static_cast<size_t>(b * grid.cellsA + a)])
                    if (a == grid.CellOf(grid.axisA, entry.box.mins[grid.axisA]) &&
                        b == grid.CellOf(grid.axisB, entry.box.mins[grid.axisB]))
                        ++count;
        return count;
    }
};

using bsptest::TerrainGrid;

namespace {

// The answer of the plain walk: leafs in walk order (front first), each
// leaf's list in order, every object once.
std::vector<zCVob*> PlainAnswer(zCBspTree& tree, const zTAlignedBox3D& box) {
    std::vector<zCVob*> out;
    std::unordered_set<zCVob*> seen;
    std::vector<zTBspBase*> stack{tree.GetRoot()};
    while (!stack.empty()) {
        zTBspBase* at = stack.back();
        stack.pop_back();
        while (at && !at->IsLeaf()) {
            auto* inner = static_cast<zTBspNode*>(at);
            const float d = inner->splitPlane.distance;
            if (d >= box.maxs[inner->splitAxis]) at = inner->back;
            else if (d <= box.mins[inner->splitAxis]) at = inner->front;
            else {
                if (inner->back) stack.push_back(inner->back);
                at = inner->front;
            }
        }
        if (!at) continue;
        for (zCVob* vob : static_cast<zTBspLeaf*>(at)->vobList)
            if (!seen.count(vob) && vob->GetBBox3DWorld().IsIntersecting(box)) {
                seen.insert(vob);
                out.push_back(vob);
            }
    }
    return out;
}

struct Crowd {
    // Terrain of 600 x 600 units in a handful of large leafs.
    TerrainGrid terrain{12, 50.0f, 40};
    zCBspTree tree;
    std::vector<zCVob*> vobs;
    std::mt19937 random{99};

    Crowd() { tree.BuildFromCompileTree(terrain.build); }
    ~Crowd() {
        for (zCVob* vob : vobs) {
            tree.RemoveVob(vob);
            vob->Release();
        }
    }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    // Mostly small boxes, some across leaf borders, a few covering much of
    // the terrain, some partly or wholly outside it.
    zTAlignedBox3D RandomBox() {
        const int kind = static_cast<int>(random() % 10);
        const float size = kind < 6 ? Uniform(1, 20) : kind < 9 ? Uniform(20, 150) : Uniform(200, 700);
        const zVECTOR3 at(Uniform(-100, 700), Uniform(-20, 80), Uniform(-100, 700));
        return zTAlignedBox3D(at, at + zVECTOR3(size, Uniform(1, 40), size * Uniform(0.2f, 2.0f)));
    }
    void Place(zCVob* vob, const zTAlignedBox3D& box) {
        vob->AssignWorldBBox(box);
        tree.PlaceVob(vob);
    }
    size_t LeafsWithGrid() const {
        size_t count = 0;
        for (int i = 0; i < tree.GetNumLeafs(); ++i) count += tree.GetLeaf(i)->vobGrid ? 1 : 0;
        return count;
    }
    void ExpectSameAnswers(int queries) {
        for (int q = 0; q < queries; ++q) {
            zTAlignedBox3D box = RandomBox();
            // Now and then a box flat on one axis, or exactly on a leaf border.
            if (q % 7 == 0) box.maxs.y = box.mins.y;
            if (q % 11 == 0) box.maxs.x = box.mins.x = 300.0f;
            const std::vector<zCVob*> expected = PlainAnswer(tree, box);
            std::vector<zCVob*> found;
            tree.GatherVobsInBox(box, found);
            ASSERT_EQ(found, expected) << "query " << q;
            // Leaving one object out (the one asking) takes only it out of
            // the answer, whether it is in it or not.
            zCVob* except = q % 2 && !expected.empty() ? expected[static_cast<size_t>(q) % expected.size()]
                                                       : vobs[static_cast<size_t>(q) % vobs.size()];
            std::vector<zCVob*> without = expected, foundWithout;
            std::erase(without, except);
            tree.GatherVobsInBox(box, foundWithout, except);
            ASSERT_EQ(foundWithout, without) << "query " << q;
            // A ray gathering the objects of the leafs it passes (boxes
            // meeting the segment's box), with and without the grids.
            const zVECTOR3 start(Uniform(-50, 650), Uniform(0, 80), Uniform(-50, 650));
            const zVECTOR3 end = q % 3 ? zVECTOR3(Uniform(-50, 650), Uniform(-10, 60), Uniform(-50, 650))
                                       : start + zVECTOR3(Uniform(-30, 30), -40, Uniform(-30, 30));
            std::vector<zCVob*> traced, tracedPlain;
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            tree.TraceRay(start, end, zTRACERAY_POLY_IGNORE, hit, poly, &traced);
            zCBspVobGrid::s_queriesUseGrids = false;
            tree.TraceRay(start, end, zTRACERAY_POLY_IGNORE, hit, poly, &tracedPlain);
            zCBspVobGrid::s_queriesUseGrids = true;
            ASSERT_EQ(traced, tracedPlain) << "ray " << q;
        }
        // Every leaf with a grid has each of its objects filed once.
        for (int i = 0; i < tree.GetNumLeafs(); ++i) {
            if (const zCBspVobGrid* grid = tree.GetLeaf(i)->vobGrid.get()) {
                EXPECT_EQ(zCBspVobGridTestAccess::CountFiled(*grid), tree.GetLeaf(i)->vobList.size());
            }
        }
    }
};

TEST(BspVobGridTest, QueriesMatchThePlainListsWhileObjectsMove) {
    Crowd crowd;
    ASSERT_GE(crowd.tree.GetNumLeafs(), 3);
    for (int i = 0; i < 700; ++i) {
        auto* vob = new zCVob;
        crowd.vobs.push_back(vob);
        crowd.Place(vob, crowd.RandomBox());
    }
    ASSERT_GT(crowd.LeafsWithGrid(), 0u);
    crowd.ExpectSameAnswers(300);
    // Rounds of moves: small steps (most stay in their cells and leafs) and
    // jumps across the terrain; the order of the leafs' lists changes as
    // objects leave and enter them.
    for (int round = 0; round < 4; ++round) {
        for (size_t i = static_cast<size_t>(round); i < crowd.vobs.size(); i += 3) {
            zCVob* vob = crowd.vobs[i];
            zTAlignedBox3D box = vob->GetBBox3DWorld();
            if (i % 2) box.Translate(zVECTOR3(crowd.Uniform(-8, 8), 0, crowd.Uniform(-8, 8)));
            else box = crowd.RandomBox();
            crowd.Place(vob, box);
        }
        crowd.ExpectSameAnswers(150);
    }
    // Most objects leave: the grids go, the answers stay the same.
    for (size_t i = 0; i < crowd.vobs.size(); ++i)
        if (i % 20) crowd.tree.RemoveVob(crowd.vobs[i]);
    EXPECT_EQ(crowd.LeafsWithGrid(), 0u);
    crowd.ExpectSameAnswers(100);
    // And come back: grids are built again over the lists as they are.
    for (size_t i = 0; i < crowd.vobs.size(); ++i)
        if (i % 20) crowd.tree.PlaceVob(crowd.vobs[i]);
    EXPECT_GT(crowd.LeafsWithGrid(), 0u);
    crowd.ExpectSameAnswers(150);
}

TEST(BspVobGridTest, BoxesThatAreNotFiniteOrInvertedAreHandledLikeThePlainLists) {
    Crowd crowd;
    for (int i = 0; i < 400; ++i) {
        auto* vob = new zCVob;
        crowd.vobs.push_back(vob);
        crowd.Place(vob, crowd.RandomBox());
    }
    ASSERT_GT(crowd.LeafsWithGrid(), 0u);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const zTAlignedBox3D odd[] = {
        // reaching to infinity on x, and on everything
        zTAlignedBox3D(zVECTOR3(100, 0, 100), zVECTOR3(inf, 10, 120)),
        zTAlignedBox3D(zVECTOR3(-inf, -inf, -inf), zVECTOR3(inf, inf, inf)),
        // not a number in one corner (meets nothing)
        zTAlignedBox3D(zVECTOR3(nan, 0, 100), zVECTOR3(150, 10, 120)),
        // inverted on x: still meets the boxes that span the gap
        zTAlignedBox3D(zVECTOR3(320, 0, 100), zVECTOR3(280, 30, 400)),
    };
    for (const zTAlignedBox3D& box : odd) {
        auto* vob = new zCVob;
        crowd.vobs.push_back(vob);
        crowd.Place(vob, box);
    }
    crowd.ExpectSameAnswers(200);
    for (const zTAlignedBox3D& box : odd) {
        std::vector<zCVob*> found;
        crowd.tree.GatherVobsInBox(box, found);
        EXPECT_EQ(found, PlainAnswer(crowd.tree, box));
    }
    std::vector<zCVob*> found;
    crowd.tree.GatherVobsInBox(odd[1], found);
    // Everything but the object with the box that is not a number.
    EXPECT_EQ(found.size(), crowd.vobs.size() - 1);
}

TEST(BspVobGridTest, AQueryInACrowdedLeafVisitsOnlyNearbyObjects) {
    Crowd crowd;
    for (int i = 0; i < 1000; ++i) {
        auto* vob = new zCVob;
        crowd.vobs.push_back(vob);
        const zVECTOR3 at(crowd.Uniform(0, 590), 0, crowd.Uniform(0, 590));
        crowd.Place(vob, zTAlignedBox3D(at, at + zVECTOR3(8, 16, 8)));
    }
    ASSERT_GT(crowd.LeafsWithGrid(), 0u);
    const uint64_t before = zCBspVobGrid::s_visited;
    std::vector<zCVob*> found;
    crowd.tree.GatherVobsInBox(zTAlignedBox3D(zVECTOR3(100, 0, 100), zVECTOR3(110, 10, 110)), found);
    // The few cells around the box: a handful of objects, not the leaf's
    // hundreds.
    EXPECT_LT(zCBspVobGrid::s_visited - before, 40u);
}

}  // namespace
