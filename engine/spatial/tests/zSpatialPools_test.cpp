// The geometry pools and the frame's vertex transforms.
#include "engine/spatial/zSpatialPools.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zPolygon.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks each pool twice over: first its block layout against the record's size, then the live
// count around a new and a delete. The second part runs with pooling on and then off, and the
// count has to move by one in both modes.
TEST(SpatialPoolsTest, RecordsComeFromTheirPools) {
    struct Case {
        const char* name;
        zCBlockPool& pool;
        size_t recordBytes;
    };
    const Case cases[] = {{"vertex", zPolyVertexPool(), sizeof(zCPolyVertex)},
                          {"feature", zPolyFeaturePool(), sizeof(zCPolyFeature)},
                          {"polygon", zPolygonPool(), sizeof(zCPolygon)},
                          {"bsp builder", zBspBuilderPool(), zBSP_BUILDER_RECORD_BYTES}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.pool.GetBlockSize(), c.recordBytes) << c.name;
        // The division drops the remainder: a record of 48 bytes would give 1365 blocks, with 16
        // bytes of the 65536 left over.
        EXPECT_EQ(c.pool.GetBlocksPerChunk(), 65536u / c.recordBytes) << c.name;
    }
    for (const bool poolsOff : {false, true}) {
        // The switch is static, so it outlives the loop and the test. Each record is created and
        // deleted under the same setting, and pooling is turned on again after the loop for the
        // tests that follow.
        zCBlockPool::SetPoolsDisabled(poolsOff);
        // Counts are compared with a starting value and not with zero, since the pools are shared
        // and may already hold records.
        const int verts = zPolyVertexPool().GetNumLive(), feats = zPolyFeaturePool().GetNumLive(),
                  polys = zPolygonPool().GetNumLive();
        auto* v = new zCPolyVertex;
        auto* f = new zCPolyFeature;
        auto* p = new zCPolygon;
        EXPECT_EQ(zPolyVertexPool().GetNumLive(), verts + 1);
        EXPECT_EQ(zPolyFeaturePool().GetNumLive(), feats + 1);
        EXPECT_EQ(zPolygonPool().GetNumLive(), polys + 1);
        delete v;
        delete f;
        delete p;
        EXPECT_EQ(zPolyVertexPool().GetNumLive(), verts);
        EXPECT_EQ(zPolyFeaturePool().GetNumLive(), feats);
        EXPECT_EQ(zPolygonPool().GetNumLive(), polys);
    }
    zCBlockPool::SetPoolsDisabled(false);
}

TEST(SpatialPoolsTest, AMeshAndItsBspTakeTheirRecordsFromThePools) {
    const int verts = zPolyVertexPool().GetNumLive(), polys = zPolygonPool().GetNumLive(),
              nodes = zBspBuilderPool().GetNumLive();
    {
        // The scope ends the room and the tree before the counts are compared again. The tree is
        // declared last and therefore goes first, while the room it was built from still exists.
        bsptest::BoxRoom room;
        EXPECT_GT(zPolyVertexPool().GetNumLive(), verts);
        EXPECT_EQ(zPolygonPool().GetNumLive(), polys + room.mesh->GetNumPoly());
        EXPECT_EQ(zBspBuilderPool().GetNumLive(), nodes + 3) << "a node and its two leafs";
        zCBspTree tree;
        tree.BuildFromCompileTree(room.build);
    }
    EXPECT_EQ(zPolyVertexPool().GetNumLive(), verts);
    EXPECT_EQ(zPolygonPool().GetNumLive(), polys);
    EXPECT_EQ(zBspBuilderPool().GetNumLive(), nodes);
}

TEST(SpatialPoolsTest, FrameTransformsGrowAndReset) {
    zCVertexTransform::ResetFramePool();
    std::vector<std::unique_ptr<zCPolyVertex>> verts;
    // Each vertex is allocated by itself, so a growing vector moves only the pointers and the back
    // pointers in the transforms stay valid.
    for (int k = 0; k < 25000; ++k) verts.push_back(std::make_unique<zCPolyVertex>());
    std::vector<zCVertexTransform*> taken;
    for (auto& v : verts) taken.push_back(v->AcquireTransform());
    // Earlier entries stay where they were while the pool grew.
    EXPECT_EQ(verts[0]->GetTransform(), taken[0]);
    EXPECT_EQ(taken[0]->vertex, verts[0].get());
    // Acquiring twice within a frame returns the entry already held and takes no second one.
    EXPECT_EQ(verts[0]->AcquireTransform(), taken[0]);
    // A vertex that goes clears its entry; the others keep theirs.
    verts[5].reset();
    EXPECT_EQ(taken[5]->vertex, nullptr);
    // The reset releases every entry and clears each vertex's slot.
    zCVertexTransform::ResetFramePool();
    // Slot 0 stands for no transform, which is why GetTransform gives null below. Entry 5 of the
    // vector is null by now and must not be read.
    EXPECT_EQ(verts[0]->transformSlot, 0);
    EXPECT_EQ(verts[24999]->transformSlot, 0);
    EXPECT_EQ(verts[0]->GetTransform(), nullptr);
    // A copy never shares the original's transform.
    zCPolyVertex original;
    // Were the slot copied along with the position, two vertices would use one entry whose back
    // pointer names only the original.
    original.AcquireTransform();
    const zCPolyVertex copy = original;
    EXPECT_EQ(copy.GetTransform(), nullptr);
    EXPECT_NE(original.GetTransform(), nullptr);
    zCVertexTransform::ResetFramePool();
}

}  // namespace
