// Node hits on progressive meshes: the material of a small mesh whose box
// tree touches the node, of a large one whose box overlaps. (A program of
// its own: progressive meshes claim the ".3DS" visuals that the world's
// visual tests give to their own classes.)
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/world/tests/aiplayer_testsupport.h"
#include "engine/world/zModelNodeHits.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace aitest;

namespace {

std::vector<zTNodeHitRecord*> Records(zCLinkList<zTNodeHitRecord*>& hits) {
    std::vector<zTNodeHitRecord*> out;
    for (auto* cell = hits.next; cell; cell = cell->next) out.push_back(cell->data);
    return out;
}

class NodeHitsTest : public testing::Test {
protected:
    void SetUp() override {
        stone = new zCMaterial("STONE");
        slippery = new zCMaterial("GHOST");
        slippery->SetNoCollDet(true);
    }
    void TearDown() override {
        zDeleteNodeHitRecords(hits);
        stone->Release();
        slippery->Release();
    }
    zCMaterial* stone = nullptr;
    zCMaterial* slippery = nullptr;
    zCLinkList<zTNodeHitRecord*> hits;
};

// Progressive meshes near the hand give the material they are made of:
// small ones when their box trees touch the hand's, large ones when their
// boxes overlap; materials without collision are passed over, and nothing
// is reported unless vobs are asked for.
TEST_F(NodeHitsTest, ProgressiveMeshVobs) {
    const auto build = [](zCMesh* source) {
        source->CalcBBox3D(false);  // with the box tree
        auto* pm = new zCProgMeshProto;
        EXPECT_EQ(zCProgMeshBuild::Build(source, pm, nullptr, 0), 1);
        source->Release();
        return pm;
    };
    Level level;
    level.Floor(0, -500, -500, 500, 500, true, stone);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    // The hand (at 30, 61, 10) carries a cube of half size 5 with its box tree.
    zCModelNodeState* hand = hero.model->FindNodeByName("BIP01 R HAND");
    zCProgMeshProto* handMesh = build(pmtest::Cube(stone, 5.0f));
    hero.model->AttachVisualToNode(hand, handMesh);
    handMesh->Release();
    ASSERT_NE(hand->visual->GetOrientedBox(), nullptr);

    struct Case {
        const char* name;
        bool large;
        zVECTOR3 at;
        zCMaterial* first;  // the strip's two materials
        zCMaterial* second;
        int includeVobs;
        zCMaterial* hit;
    };
    // Small cubes have the half size 10, large ones 400.
    const Case cases[] = {
        {"small touching", false, zVECTOR3(42, 61, 10), stone, slippery, 1, stone},
        {"first material without collision", false, zVECTOR3(42, 61, 10), slippery, stone, 1, stone},
        {"no material collides", false, zVECTOR3(42, 61, 10), slippery, slippery, 1, nullptr},
        {"not asked for vobs", false, zVECTOR3(42, 61, 10), stone, stone, 0, nullptr},
        {"small apart", false, zVECTOR3(48, 61, 10), stone, stone, 1, nullptr},
        {"large around the hand", true, zVECTOR3(30, 61, 10), stone, stone, 1, stone},
        {"large, not asked for vobs", true, zVECTOR3(30, 61, 10), stone, stone, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cube; the second half of its triangles has the second material.
        zCMesh* source = pmtest::Cube(c.first, c.large ? 400.0f : 10.0f);
        for (int p = 6; p < source->GetNumPoly(); ++p) source->Poly(p)->SetMaterial(c.second);
        zCProgMeshProto* mesh = build(source);
        wtest::TestVob* vob = wtest::NewVob("PMESH");
        vob->SetVisual(mesh);
        mesh->Release();
        vob->SetWorldPos(c.at);
        vob->SetCollDetDyn(true);
        level.world->InsertVob(vob);
        hero.vob->CheckNodeHitsOnLevel(hand, c.includeVobs, hits);
        const auto records = Records(hits);
        ASSERT_EQ(records.size(), c.hit ? 1u : 0u);
        if (c.hit) {
            EXPECT_EQ(records[0]->hitMaterial, c.hit);
            EXPECT_EQ(records[0]->hitVob, nullptr);
            const zTAlignedBox3D a = hand->worldBox, b = vob->GetBBox3DWorld();
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(records[0]->hitPoint[axis],
                            (std::max(a.mins[axis], b.mins[axis]) + std::min(a.maxs[axis], b.maxs[axis])) * 0.5f,
                            1e-3f);
        }
        zDeleteNodeHitRecords(hits);
        level.world->DetachVob(vob);
        vob->Release();
    }
}

}  // namespace
