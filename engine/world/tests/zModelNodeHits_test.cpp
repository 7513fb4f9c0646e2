// What a node of a character's model touches: level polygons, other vobs
// and the nodes of other models.
#include "engine/world/zModelNodeHits.h"
#include "engine/world/tests/aiplayer_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

using namespace aitest;

namespace {

// A visual with a fixed local box and, with a tree half size, a box tree of
// one centred cube.
class NodeBoxVisual : public zCVisual {
public:
    explicit NodeBoxVisual(const zTAlignedBox3D& box, float treeHalf = 0.0f) : bounds(box) {
        if (treeHalf <= 0.0f) return;
        tree = std::make_unique<zTOrientedBox3D>();
        tree->SetFromAlignedBox(
            zTAlignedBox3D(zVECTOR3(-treeHalf, -treeHalf, -treeHalf), zVECTOR3(treeHalf, treeHalf, treeHalf)));
    }
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return bounds; }
    zTOrientedBox3D* GetOrientedBox() override { return tree.get(); }
    zSTRING GetVisualName() override { return "NODEBOX"; }
    zTAlignedBox3D bounds;
    std::unique_ptr<zTOrientedBox3D> tree;
};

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
    // The right hand of the character carries a box of the half size.
    zCModelNodeState* ArmHand(Character& hero, float half) {
        zCModelNodeState* hand = hero.model->FindNodeByName("BIP01 R HAND");
        auto* visual = new NodeBoxVisual(zTAlignedBox3D(zVECTOR3(-half, -half, -half), zVECTOR3(half, half, half)));
        hero.model->AttachVisualToNode(hand, visual);
        visual->Release();
        return hand;
    }
    zCMaterial* stone = nullptr;
    zCMaterial* slippery = nullptr;
    zCLinkList<zTNodeHitRecord*> hits;
};

// The hand sits 60 above the feet and 30 to the right: lowered to the
// floor beside the character it touches it; a point-sized node box reaches
// 20 units; floors that take no collision and the floor the character
// stands on are passed.
TEST_F(NodeHitsTest, LevelPolygons) {
    struct Case {
        const char* name;
        float feetY;
        float half;
        bool ghostFloor;
        bool ownFloorOnly;
        bool hit;
    };
    const Case cases[] = {{"touching", -58, 5, false, false, true},     {"above", 0, 5, false, false, false},
                          {"point near", -45, 0, false, false, true},   {"point far", -30, 0, false, false, false},
                          {"no collision", -58, 5, true, false, false}, {"own floor", -58, 5, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level level;
        // The character stands on the left part of the floor.
        level.Floor(c.feetY - 1, -500, -500, c.ownFloorOnly ? 500 : 20, 500, true, stone);
        if (!c.ownFloorOnly) level.Floor(0, 20, -500, 500, 500, true, c.ghostFloor ? slippery : stone);
        level.Build();
        Character hero(level, zVECTOR3(0, c.feetY, 0));
        hero.vob->CalcFloorPolygon();
        zCModelNodeState* hand = ArmHand(hero, c.half);
        for (int points : {0, 1}) {
            hero.vob->CheckNodeHitsOnLevel(hand, points, hits);
            const auto records = Records(hits);
            ASSERT_EQ(records.size(), c.hit ? 1u : 0u);
            if (c.hit) {
                EXPECT_EQ(records[0]->hitMaterial, stone);
                EXPECT_EQ(records[0]->hitVob, nullptr);
                // The contact lies on the floor below the hand.
                if (points) {
                    // A point box widened by 20 overlaps the floor from x 20 to 50.
                    EXPECT_NEAR(records[0]->hitPoint.x, c.half > 0 ? 30.0f : 35.0f, 1e-3f);
                    EXPECT_NEAR(records[0]->hitPoint.y, 0.0f, 1e-3f);
                    EXPECT_NEAR(records[0]->hitPoint.z, 10.0f, 1e-3f);
                } else {
                    EXPECT_EQ(records[0]->hitPoint, zVECTOR3(0, 0, 0));
                }
            }
            zDeleteNodeHitRecords(hits);
        }
        // Nothing without a node.
        hero.vob->CheckNodeHitsOnLevel(nullptr, 1, hits);
        EXPECT_EQ(hits.GetNumInList(), 0);
    }
}

// Other vobs near the hand: by their box, never with their visual hidden
// or dynamic collision off, never the querying vob itself; another model
// is hit through its nodes.
TEST_F(NodeHitsTest, VobsAndModelNodes) {
    Level level;
    level.Floor(0, -500, -500, 500, 500, true, stone);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    zCModelNodeState* hand = ArmHand(hero, 5);
    // The hand is at (30, 61, 10).
    struct Case {
        const char* name;
        bool show;
        bool dyn;
        bool hit;
    };
    for (const Case& c : {Case{"box", true, true, true}, Case{"hidden", false, true, false},
                          Case{"no dynamic collision", true, false, false}}) {
        SCOPED_TRACE(c.name);
        wtest::TestVob* box = wtest::NewVob("BOX");
        auto* visual = new NodeBoxVisual(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));
        box->SetVisual(visual);
        visual->Release();
        box->SetWorldPos(zVECTOR3(40, 61, 10));
        box->SetShowVisual(c.show);
        box->SetCollDetDyn(c.dyn);
        level.world->InsertVob(box);
        hero.vob->CheckNodeHitsOnVobs(hand, 1, hits);
        const auto records = Records(hits);
        ASSERT_EQ(records.size(), c.hit ? 1u : 0u);
        if (c.hit) {
            EXPECT_EQ(records[0]->hitVob, box);
            EXPECT_EQ(records[0]->hitMaterial, nullptr);
            // The centre of the overlap of the hand's box with x 30..50.
            const zTAlignedBox3D handBox = hand->worldBox;
            EXPECT_NEAR(records[0]->hitPoint.x, (30.0f + handBox.maxs.x) * 0.5f, 1e-3f);
            EXPECT_NEAR(records[0]->hitPoint.y, 61.0f, 1e-3f);
        }
        zDeleteNodeHitRecords(hits);
        level.world->DetachVob(box);
        box->Release();
    }

    // A second character whose left hand (at -30 of its origin) meets the
    // hero's right hand; the model hit lists the touched node.
    Character other(level, zVECTOR3(62, 1, 0));
    other.vob->SetCollDetDyn(true);
    zCModelNodeState* otherHand = other.model->FindNodeByName("BIP01 L HAND");
    auto* visual = new NodeBoxVisual(zTAlignedBox3D(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5)));
    other.model->AttachVisualToNode(otherHand, visual);
    visual->Release();
    hero.vob->CheckNodeHitsOnVobs(hand, 1, hits);
    const auto records = Records(hits);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->hitVob, other.vob);
    ASSERT_EQ(records[0]->nodeHits.GetNumInList(), 1);
    EXPECT_EQ(records[0]->nodeHits.next->data, otherHand);
    const zTAlignedBox3D a = hand->worldBox, b = otherHand->worldBox;
    EXPECT_NEAR(records[0]->hitPoint.x, (std::max(a.mins.x, b.mins.x) + std::min(a.maxs.x, b.maxs.x)) * 0.5f, 1e-3f);
    zDeleteNodeHitRecords(hits);

    // With box trees on both hands the trees decide: the hands' world boxes
    // overlap either way, but trees of half size 0.5 two units apart miss.
    const zTAlignedBox3D handBounds(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5));
    for (const float treeHalf : {5.0f, 0.5f}) {
        SCOPED_TRACE(treeHalf);
        for (auto [model, node] : {std::pair{hero.model, hand}, std::pair{other.model, otherHand}}) {
            auto* treeVisual = new NodeBoxVisual(handBounds, treeHalf);
            model->AttachVisualToNode(node, treeVisual);
            treeVisual->Release();
        }
        hero.vob->CheckNodeHitsOnVobs(hand, 1, hits);
        const auto treeRecords = Records(hits);
        ASSERT_EQ(treeRecords.size(), treeHalf > 1.0f ? 1u : 0u);
        if (treeHalf > 1.0f) {
            EXPECT_EQ(treeRecords[0]->hitVob, other.vob);
            ASSERT_EQ(treeRecords[0]->nodeHits.GetNumInList(), 1);
            EXPECT_EQ(treeRecords[0]->nodeHits.next->data, otherHand);
        }
        zDeleteNodeHitRecords(hits);
    }
}

}  // namespace
