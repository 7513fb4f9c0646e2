// Soft skins: node lists and boxes, skinning at near and far detail, and the
// skin's file part.
#include "engine/mesh/zSoftSkin.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "tests/support/archive_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Three tests run on the four-vertex strip from SkinStrip and check the results against values
// worked out by hand. The first looks at what building the skin leaves behind, the second moves
// the strip with chosen node matrices, and the third saves it, loads it again and then feeds
// damaged copies to the loader. Each test builds its own skin, takes its own material reference
// and releases both at the end. Translation supplies node matrices that only shift, so a wrong
// node or weight shows up as a wrong position.
zMATRIX4 Translation(float x, float y, float z) {
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetPosition(zVECTOR3(x, y, z));
    return m;
}

}  // namespace

TEST(SoftSkinTest, NodesAndBoxes) {
    zCMaterial* m = pmtest::Material("PM_SKIN");
    zCMeshSoftSkin* skin = pmtest::SkinStrip(m);
    ASSERT_EQ(skin->positions.num, 4);
    // First appearance in position order.
    std::vector<int> sorted = skin->nodeIndices;
    // The mesh builder decides the order of the positions, so the nodes are compared as a set.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(skin->nodeBoxes.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const zTOrientedBox3D& box = *skin->nodeBoxes[k];
        if (skin->nodeIndices[k] == 2) {
            // Nobody's first node: the tiny box at the origin.
            EXPECT_EQ(box.center, zVECTOR3(0, 0, 0));
            for (float e : box.extent) EXPECT_FLOAT_EQ(e, 0.0001f);
        } else {
            // Both triangles touch a position of nodes 0 and 1: the whole
            // strip, shrunk to 0.8.
            EXPECT_EQ(box.center, zVECTOR3(5, 10, 0));
            // The strip spans 0 to 10 in x and 0 to 20 in y, so the half sizes 5 and 10 shrink to
            // 4 and 8.
            EXPECT_FLOAT_EQ(box.extent[0], 5.0f * 0.8f);
            EXPECT_FLOAT_EQ(box.extent[1], 10.0f * 0.8f);
        }
    }
    // Skins are built without planes: never hit.
    zTTraceRayReport report;
    // The ray runs from z = 10 to z = -10 through (5, 5, 0), a point inside the first triangle, so
    // the miss does not come from poor aim.
    EXPECT_FALSE(skin->IntersectRay(zVECTOR3(5, 5, 10), zVECTOR3(0, 0, -20), 0x0400, report));
    skin->Release();
    m->Release();
}

TEST(SoftSkinTest, SkinningNearAndFar) {
    zCMaterial* m = pmtest::Material("PM_SKIN");
    zCMeshSoftSkin* skin = pmtest::SkinStrip(m);
    // Each node shifts along a different axis, which keeps their shares apart. Source vertex 2 at
    // (10, 20, 0) goes to (110, 20, 0) by node 0 and to (9, 220, 0) by node 1, so near it lands at
    // (59.5, 120, 0) and far at (110, 20, 0).
    const std::vector<zMATRIX4> nodes = {Translation(100, 0, 0), Translation(0, 200, 0), Translation(0, 0, 300)};
    struct Case {
        float fraction;
        const char* what;
    };
    // The limit itself still blends: 0.6 counts as near and only smaller fractions as far.
    for (const Case c : {Case{1.0f, "near"}, Case{0.6f, "at 0.6"}, Case{0.59f, "far"}}) {
        SCOPED_TRACE(c.what);
        std::vector<zVECTOR3> out;
        skin->SkinPositions(nodes, c.fraction, 0.0f, out);
        ASSERT_EQ(out.size(), 4u);
        for (int p = 0; p < 4; ++p) {
            const int n = skin->GetNumWeights(p);
            const zTSkinWeight w0 = skin->GetWeight(p, 0);
            const zVECTOR3 first = nodes[w0.nodeIndex] * w0.position;
            if (n == 1 || c.fraction < 0.6f) {
                // One weight of 1.0 lands exactly on M x p; far, the first
                // node alone counts.
                EXPECT_EQ(out[static_cast<size_t>(p)], first) << p;
            } else {
                const zTSkinWeight w1 = skin->GetWeight(p, 1);
                const zVECTOR3 blend = first * 0.5f + (nodes[w1.nodeIndex] * w1.position) * 0.5f;
                EXPECT_NEAR((out[static_cast<size_t>(p)] - blend).Length(), 0.0f, 1e-4f) << p;
                // Without this check the blend could agree with the first node alone and the case
                // would prove nothing.
                EXPECT_GT((out[static_cast<size_t>(p)] - first).Length(), 1.0f) << p;
            }
        }
    }
    // Fatness pushes along the position normal.
    std::vector<zVECTOR3> thin, fat;
    skin->SkinPositions(nodes, 1.0f, 0.0f, thin);
    // These nodes only shift, so the normal keeps its length and the position moves by the fatness
    // itself.
    skin->SkinPositions(nodes, 1.0f, 2.0f, fat);
    EXPECT_NEAR((fat[0] - thin[0]).Length(), 2.0f, 1e-3f);
    // Normals for the subdivision turn with the first node's matrix only.
    std::vector<zMATRIX4> turned = nodes;
    // The strip lies in the plane z = 0, so its normals point along z. A quarter turn about y lays
    // them along x, a change of about 1.41, well above the 0.5 asked for below.
    zMATRIX4 quarter = zMATRIX4::Identity;
    quarter.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    for (zMATRIX4& node : turned) node = node * quarter;
    std::vector<zVECTOR3> normals;
    skin->SkinNormals(turned, normals);
    ASSERT_EQ(normals.size(), 4u);
    for (int p = 0; p < 4; ++p) {
        const zVECTOR3 expected = turned[skin->GetWeight(p, 0).nodeIndex].TransformDirection(skin->positionNormals[p]);
        EXPECT_NEAR((normals[static_cast<size_t>(p)] - expected).Length(), 0.0f, 1e-5f) << p;
        EXPECT_GT((normals[static_cast<size_t>(p)] - skin->positionNormals[p]).Length(), 0.5f) << p;
    }
    skin->Release();
    m->Release();
}

TEST(SoftSkinTest, FilePartRoundTripsAndDamageIsRefused) {
    zCMaterial* m = pmtest::Material("PM_SKIN");
    zCMeshSoftSkin* skin = pmtest::SkinStrip(m);
    std::vector<uint8_t> bytes;
    {
        zCChunkWriter w(bytes);
        skin->SaveMRM(w);
    }
    // 0xE100 of length 4 with version 4, then the mesh chunks.
    EXPECT_EQ(bytes[0] | (bytes[1] << 8), 0xE100);
    // A chunk starts with a two-byte id and a four-byte length, low byte first. The version chunk
    // therefore takes 6 + 4 bytes and the next id stands at byte 10.
    EXPECT_EQ(bytes[2], 4);
    EXPECT_EQ(bytes[6], 4);
    EXPECT_EQ(bytes[10] | (bytes[11] << 8), 0xB100);
    // The end chunk closes the file.
    EXPECT_EQ(bytes[bytes.size() - 6] | (bytes[bytes.size() - 5] << 8), 0xE110);

    auto* read = new zCMeshSoftSkin;
    zCModelByteReader r(bytes.data(), bytes.size());
    ASSERT_EQ(read->LoadMRM(r), 1);
    EXPECT_EQ(r.pos, bytes.size());
    EXPECT_EQ(read->weightStream, skin->weightStream);
    EXPECT_EQ(read->nodeIndices, skin->nodeIndices);
    EXPECT_TRUE(read->extraRecords.empty());
    ASSERT_EQ(read->nodeBoxes.size(), skin->nodeBoxes.size());
    for (size_t k = 0; k < skin->nodeBoxes.size(); ++k) {
        EXPECT_EQ(read->nodeBoxes[k]->center, skin->nodeBoxes[k]->center);
        EXPECT_EQ(read->nodeBoxes[k]->extent[0], skin->nodeBoxes[k]->extent[0]);
    }
    EXPECT_EQ(read->lodMorphFraction, 0.03f);
    std::vector<uint8_t> again;
    {
        zCChunkWriter w(again);
        read->SaveMRM(w);
    }
    // Two saves may carry different dates, so these are taken out before the bytes are compared.
    EXPECT_EQ(testsupport::WithoutArchiveDates(again), testsupport::WithoutArchiveDates(bytes));
    read->Release();

    // Stream size past the data, a stream one weight short, version 3.
    const size_t mrmEnd = [&] {
        // The mesh end chunk 0xB1FF.
        for (size_t i = 10; i + 6 <= bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xB1 && bytes[i + 2] == 0 && bytes[i + 3] == 0) return i + 6;
        return size_t(0);
    }();
    // Zero means that no end chunk was found. The variants patch the stream size that follows this
    // chunk, so the test must stop here without it.
    ASSERT_GT(mrmEnd, 0u);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        std::vector<uint8_t> bad = bytes;
        if (variant == 0) std::memset(&bad[mrmEnd], 0x7F, 4);
        if (variant == 1) {
            uint32_t size;
            std::memcpy(&size, &bad[mrmEnd], 4);
            // One weight record takes 17 bytes: 4 for the weight, 12 for the position and 1 for
            // the node index.
            size -= 17;
            std::memcpy(&bad[mrmEnd], &size, 4);
        }
        if (variant == 2) bad[6] = 3;
        testsupport::LogCapture log;
        auto* broken = new zCMeshSoftSkin;
        zCModelByteReader br(bad.data(), bad.size());
        EXPECT_EQ(broken->LoadMRM(br), 0);
        // A damaged stream size must log a fault, while another version is turned down without
        // one.
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT) > 0, variant != 2);
        broken->Release();
    }
    skin->Release();
    m->Release();
}
