// Where a mesh's records live: the geometry pools, block storage after a read
// and its hand-over to the pools, and reordering.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zSpatialPools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A strip of n quads along x.
zCMesh* Strip(int n) {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> top, bottom;
    for (int k = 0; k <= n; ++k) {
        top.push_back(mesh->AddVertex(zVECTOR3(k * 10.0f, 10, 0)));
        bottom.push_back(mesh->AddVertex(zVECTOR3(k * 10.0f, 0, 0)));
    }
    for (int k = 0; k < n; ++k) mesh->AddPoly(bottom[k], top[k], top[k + 1], bottom[k + 1]);
    mesh->SetFlatFeatureNormals();
    return mesh;
}

struct Live {
    int verts = zPolyVertexPool().GetNumLive();
    int polys = zPolygonPool().GetNumLive();
};

TEST(MeshStorageTest, RecordsComeFromThePools) {
    for (const bool poolsOff : {false, true}) {
        SCOPED_TRACE(poolsOff ? "pools off" : "pools on");
        zCBlockPool::SetPoolsDisabled(poolsOff);
        const Live before;
        zCMesh* mesh = Strip(10);
        EXPECT_EQ(zPolyVertexPool().GetNumLive(), before.verts + 22);
        EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys + 10);
        std::vector<uint8_t> bytes;
        mesh->SaveMSH(bytes);
        mesh->Release();
        EXPECT_EQ(zPolyVertexPool().GetNumLive(), before.verts);
        EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys);

        // Both reading modes: one block each, handed to the pools on the
        // first edit.
        for (const bool shared : {false, true}) {
            SCOPED_TRACE(shared ? "shared" : "per polygon");
            auto* block = new zCMesh;
            ASSERT_EQ(block->LoadMSH(bytes.data(), bytes.size(), shared), 1);
            EXPECT_TRUE(block->HasBlockStorage());
            EXPECT_EQ(zPolyVertexPool().GetNumLive(), before.verts);
            EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys);
            block->DeletePoly(block->Poly(0));
            EXPECT_FALSE(block->HasBlockStorage());
            EXPECT_EQ(zPolyVertexPool().GetNumLive(), before.verts + 22);
            EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys + 9);
            block->AddPoly(block->Vertex(0), block->Vertex(1), block->Vertex(2));
            EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys + 10);
            block->Release();
            EXPECT_EQ(zPolyVertexPool().GetNumLive(), before.verts);
            EXPECT_EQ(zPolygonPool().GetNumLive(), before.polys);
        }
    }
    zCBlockPool::SetPoolsDisabled(false);
}

TEST(MeshStorageTest, BlockPolygonsSurviveEveryEdit) {
    zCMesh* mesh = Strip(6);
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    mesh->Release();
    // Each edit on a freshly read block mesh; the mesh must stay usable.
    // Sorting (the last two) moves no record and keeps the blocks.
    const std::vector<void (*)(zCMesh&)> edits = {
        [](zCMesh& m) { m.AddVertex(zVECTOR3(1, 2, 3)); },
        [](zCMesh& m) { m.DeletePolyAndOrphanVerts(2); },
        [](zCMesh& m) { m.ComputeFeatureNormals(1); },
        [](zCMesh& m) { m.ConvertTrisToPolys(false); },
        [](zCMesh& m) { m.UnshareFeatures(); },
        [](zCMesh& m) {
            zCMesh* other = zCMesh::MakeTri();
            m.MergeMesh(*other, zMATRIX4::Identity);
            other->Release();
        },
        [](zCMesh& m) { m.SortByMaterial(); },
        [](zCMesh& m) {
            std::vector<zCPolygon*> order;
            for (int p = m.GetNumPoly(); p-- > 0;) order.push_back(m.Poly(p));
            m.SortByPolyOrder(order.data(), static_cast<int>(order.size()));
        },
    };
    for (const bool shared : {false, true})
        for (size_t e = 0; e < edits.size(); ++e) {
            SCOPED_TRACE(shared ? "shared" : "per polygon");
            auto* m = new zCMesh;
            ASSERT_EQ(m->LoadMSH(bytes.data(), bytes.size(), shared), 1);
            edits[e](*m);
            EXPECT_EQ(m->HasBlockStorage(), e + 2 >= edits.size()) << e;
            for (int p = 0; p < m->GetNumPoly(); ++p)
                for (int k = 0; k < m->Poly(p)->GetNumVertices(); ++k) {
                    ASSERT_NE(m->Poly(p)->GetPolyVertex(k), nullptr);
                    m->Poly(p)->GetFeature(k)->staticLight = zRGBA(1, 2, 3, 4);
                }
            std::vector<uint8_t> again;
            m->SaveMSH(again);
            m->Release();
        }
}

TEST(MeshStorageTest, SavingSharedFeaturesRecentresPerPolygon) {
    auto* material = new zCMaterial(zSTRING("STORAGE_RECENTRE"));
    std::vector<uint8_t> files[2];
    for (const bool shared : {false, true}) {
        zCMesh* mesh = Strip(3);
        mesh->SetMaterial(material);
        // Texture coordinates far from the origin, continuous along the strip.
        for (int p = 0; p < mesh->GetNumPoly(); ++p)
            for (int k = 0; k < 4; ++k) {
                const zVECTOR3& at = mesh->Poly(p)->GetVertex(k);
                mesh->Poly(p)->SetVertexUV(k, zVECTOR2(7.25f + at.x / 10.0f, 3.5f + at.y / 10.0f));
            }
        if (shared) mesh->ShareFeatures();
        EXPECT_EQ(mesh->GetNumFeat(), shared ? 8 : 0);
        mesh->SaveMSH(files[shared ? 1 : 0]);
        EXPECT_EQ(mesh->GetNumFeat(), 0);  // given back to the polygons to move them
        mesh->Release();
    }
    EXPECT_EQ(files[0], files[1]);
    material->Release();
}

TEST(MeshStorageTest, SortByPolyOrder) {
    zCMesh* mesh = Strip(4);
    mesh->ShareFeatures();
    std::vector<zCPolygon*> polys;
    for (int k = 0; k < 4; ++k) polys.push_back(mesh->Poly(k));
    // Reversed, with polygon 1 left out: it goes to the end.
    const std::vector<zCPolygon*> order = {polys[3], polys[2], polys[0]};
    mesh->SortByPolyOrder(order.data(), static_cast<int>(order.size()));
    EXPECT_EQ(mesh->Poly(0), polys[3]);
    EXPECT_EQ(mesh->Poly(1), polys[2]);
    EXPECT_EQ(mesh->Poly(2), polys[0]);
    EXPECT_EQ(mesh->Poly(3), polys[1]);
    // Vertices follow the first polygon that uses them.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(polys[3]->ContainsVertex(mesh->Vertex(k))) << k;
    EXPECT_FALSE(polys[3]->ContainsVertex(mesh->Vertex(4)));
    // Shared features likewise, and the corners still point at their own.
    for (int k = 0; k < 4; ++k) {
        const zCPolyFeature* f = polys[3]->GetFeature(k);
        EXPECT_LT(f - mesh->Feature(0), 4) << k;
    }
    for (zCPolygon* p : polys)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p->GetFeature(k)->normal, p->GetNormal());
    mesh->Release();
}

TEST(MeshStorageTest, SortByMaterialGroupsInTheOrderMaterialsFirstAppear) {
    // Materials made so that their addresses run against the polygon order:
    // the result must not depend on where they live.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        std::vector<zCMaterial*> made = {new zCMaterial("SORT_A"), new zCMaterial("SORT_B"), new zCMaterial("SORT_C")};
        if (reversed) std::reverse(made.begin(), made.end());
        zCMaterial* a = reversed ? made[2] : made[0];
        zCMaterial* b = made[1];
        zCMaterial* c = reversed ? made[0] : made[2];
        zCMesh* mesh = Strip(6);
        zCMaterial* assign[6] = {b, a, b, c, a, b};
        std::vector<zCPolygon*> polys;
        for (int k = 0; k < 6; ++k) {
            mesh->Poly(k)->SetMaterial(assign[k]);
            polys.push_back(mesh->Poly(k));
        }
        mesh->SortByMaterial();
        // B first (polygon 0), then A, then C; each group keeps its order.
        const std::vector<zCPolygon*> want = {polys[0], polys[2], polys[5], polys[1], polys[4], polys[3]};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(mesh->Poly(k), want[static_cast<size_t>(k)]) << k;
        mesh->Release();
        for (zCMaterial* m : made) m->Release();
    }
}

}  // namespace

// A read mesh that goes while some of its vertices hold transforms of the
// frame: the frame pool forgets them (checked by the next frame start, which
// would otherwise touch the freed vertices), whether the pool holds fewer
// transforms than the mesh has vertices or more; other vertices keep theirs.
TEST(MeshStorageTest, FreedBlockVerticesLeaveTheFramePool) {
    zCMesh* strip = Strip(4);
    std::vector<uint8_t> bytes;
    strip->SaveMSH(bytes);
    for (const int others : {1, 40}) {
        SCOPED_TRACE(others);
        zCVertexTransform::ResetFramePool();
        std::vector<zCPolyVertex> outside(static_cast<size_t>(others));
        for (zCPolyVertex& v : outside) v.AcquireTransform();
        auto* read = new zCMesh;
        ASSERT_EQ(read->LoadMSH(bytes.data(), bytes.size()), 1);
        ASSERT_EQ(read->GetNumVert(), 10);
        for (int k = 0; k < read->GetNumVert(); k += 3) read->Vertex(k)->AcquireTransform();
        read->Release();
        for (const zCPolyVertex& v : outside) EXPECT_NE(v.GetTransform(), nullptr);
        zCVertexTransform::ResetFramePool();
        for (const zCPolyVertex& v : outside) EXPECT_EQ(v.transformSlot, 0);
    }
    strip->Release();
}
