// Progressive meshes: the builder's collapse order and output lists, the
// compiled file (layout, rewrite, damaged copies), detail selection and the
// ray test.
#include "engine/mesh/zProgMesh.h"
#include "engine/foundation/zArchiver.h"
#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMeshBuilder.h"
#include "engine/render/zCamera.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "tests/support/archive_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

namespace {

// One chunk of a compiled mesh file. The length counts the payload alone, without the 6 header
// bytes, and data is the payload's offset into the byte vector, so it also fits an unchanged copy
// of those bytes.
struct Chunk {
    uint16_t id;
    uint32_t length;
    size_t data;
};

// Walks the file from header to header: two bytes of id with the low byte first, four bytes of
// length, then the payload. Every step moves at least 6 bytes, so an empty chunk cannot stall the
// loop; fewer than 6 bytes left over end it.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> chunks;
    size_t pos = 0;
    while (pos + 6 <= bytes.size()) {
        Chunk c;
        c.id = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        std::memcpy(&c.length, &bytes[pos + 2], 4);
        c.data = pos + 6;
        chunks.push_back(c);
        pos = c.data + c.length;
    }
    return chunks;
}

// Copies the four bytes out instead of casting a pointer, because the fields after the one-byte
// sub-mesh count lie at odd offsets. The caller must make sure that at + 4 stays inside the
// vector.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Builds a progressive mesh that the caller must release; the source stays the caller's as well.
// When a map is given, entry i names the source vertex that became position i. The check is an
// EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
zCProgMeshProto* BuildFrom(zCMesh* source, int flags, std::vector<int>* map = nullptr) {
    auto* pm = new zCProgMeshProto;
    EXPECT_EQ(zCProgMeshBuild::Build(source, pm, map, flags), 1);
    return pm;
}

// Every detail level of every sub-mesh: the present triangles resolve to
// present wedges, and present wedges sit on present positions.
void ExpectProgressive(const zCProgMeshProto& pm) {
    // One vertex count selects the step in every sub-mesh at once, so all of them need step lists
    // of the same length, even where a sub-mesh does not change between two steps.
    const int steps = pm.subMeshes[0].lodSteps.num;
    for (int s = 0; s < pm.numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = pm.subMeshes[s];
        ASSERT_EQ(m.lodSteps.num, steps);
        for (int n = 0; n < steps; ++n) {
            // Step n describes the mesh cut down to its first n positions. Triangles and wedges
            // are prefixes of their lists too, so the counts may only grow with n.
            const zTProgMeshLodStep st = m.lodSteps[n];
            if (n > 0) {
                EXPECT_GE(st.numTris, m.lodSteps[n - 1].numTris);
                EXPECT_GE(st.numWedges, m.lodSteps[n - 1].numWedges);
            }
            // At step 3, for example, only positions 0, 1 and 2 exist, so a present wedge that
            // named position 3 would read a vertex already collapsed away.
            for (int w = 0; w < st.numWedges; ++w) ASSERT_LT(m.wedges[w].position, n) << "step " << n;
            zTProgMeshLod lod;
            lod.numVertices = lod.numVerticesLow = n;
            std::vector<uint16_t> remap, indices;
            // The remap replaces wedges that are gone by ones still present. An index at or above
            // numWedges would mean that a triangle corner was left pointing outside the prefix.
            pm.BuildRemap(s, st.numTris, st.numWedges, remap, indices);
            for (uint16_t i : indices) ASSERT_LT(i, st.numWedges);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Builder

TEST(ProgMeshBuildTest, ClosedMeshReducesToNothing) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    // The meshes are held as functions, so each one is made inside its own pass and released at
    // the end of it.
    for (const auto& [name, make] : std::vector<std::pair<const char*, std::function<zCMesh*()>>>{
             {"cube", [&] { return pmtest::Cube(m); }}, {"sphere", [&] { return pmtest::SphereGrid(m, 6, 8); }}}) {
        SCOPED_TRACE(name);
        zCMesh* source = make();
        const int numVert = source->GetNumVert(), numPoly = source->GetNumPoly();
        std::vector<int> map;
        zCProgMeshProto* pm = BuildFrom(source, 0, &map);
        ASSERT_EQ(pm->numSubMeshes, 1);
        const zTProgMeshSubMesh& sm = pm->subMeshes[0];
        EXPECT_EQ(pm->positions.num, numVert);
        // There is one step for every vertex count from 0 up to the full count, hence the + 1: a
        // mesh of 100 vertices has 101 steps. Step 0 is empty and the last one is the whole mesh.
        EXPECT_EQ(sm.lodSteps.num, numVert + 1);
        EXPECT_EQ(sm.lodSteps[0].numTris, 0);
        EXPECT_EQ(sm.lodSteps[0].numWedges, 0);
        EXPECT_EQ(sm.lodSteps[numVert].numTris, numPoly);
        EXPECT_EQ(sm.lodSteps[numVert].numWedges, sm.wedges.num);
        // The vertex map is a permutation that carries the positions.
        std::set<int> seen(map.begin(), map.end());
        EXPECT_EQ(static_cast<int>(seen.size()), numVert);
        for (int i = 0; i < numVert; ++i)
            EXPECT_EQ(pm->positions[i], source->Vertex(map[static_cast<size_t>(i)])->position);
        // Parents always lie below their wedge.
        for (int w = 0; w < sm.wedgeParents.num; ++w)
            if (sm.wedgeParents[w] != 0xFFFF) {
                // 0xFFFF marks a wedge with no parent and is skipped. For the others, a parent
                // strictly below its wedge means that following parents always lowers the index,
                // so the walk cannot run in a circle.
                EXPECT_LT(sm.wedgeParents[w], w);
            }
        ExpectProgressive(*pm);
        pm->Release();
        source->Release();
    }
    m->Release();
}

TEST(ProgMeshBuildTest, FlatQuadCollapseCosts) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    zCMesh* quad = pmtest::FlatQuad(m, 100.0f);
    quad->ComputeFeatureNormals(0);
    // The collapse costs of every edge as the builder sees them before its
    // first collapse.
    zprogmeshbuild::Builder builder;
    // Setup and MakeWedges are called by hand here, and no collapse follows, so the costs read
    // below are those of the untouched quad.
    builder.Setup(quad, 0);
    builder.MakeWedges();
    struct EdgeCost {
        int u, v;
        double cost;
    };
    std::vector<EdgeCost> costs;
    // Each edge is met from both of its ends and costed once per direction, because u->v and v->u
    // may differ. The quad's five edges therefore give ten entries.
    for (int u = 0; u < static_cast<int>(builder.verts.size()); ++u)
        for (int v : builder.verts[static_cast<size_t>(u)].neighbours) costs.push_back({u, v, builder.EdgeCost(u, v)});
    // Vertices 0 and 2 share the diagonal; every other edge is an outer edge.
    int outer = 0, diagonal = 0;
    for (const auto& c : costs) {
        const bool isDiagonal = (c.u == 0 && c.v == 2) || (c.u == 2 && c.v == 0);
        if (isDiagonal) {
            // The quad has sides of 100, so the expected cost is just the length of the diagonal,
            // about 141.42, the same in both directions.
            EXPECT_NEAR(c.cost, 100.0 * std::sqrt(2.0), 1e-6);
            ++diagonal;
        } else if (c.u == 1 || c.u == 3) {
            // Corners 1 and 3 belong to one triangle each, and their outgoing edges cost nothing.
            // The opposite directions, such as 0->1, fall through both branches and are not
            // checked.
            EXPECT_EQ(c.cost, 0.0) << c.u << "->" << c.v;
            ++outer;
        }
    }
    // The counts keep the loop from passing on missing edges: 0->2 and 2->0 make two diagonals,
    // and 1->0, 1->2, 3->0 and 3->2 make four outer ones.
    EXPECT_EQ(diagonal, 2);
    EXPECT_EQ(outer, 4);
    quad->Release();
    m->Release();
}

TEST(ProgMeshBuildTest, NoLodKeepsSourceOrder) {
    zCMaterial* a = pmtest::Material("PM_LEFT");
    zCMaterial* b = pmtest::Material("PM_RIGHT");
    zCMesh* strip = pmtest::TwoMaterialStrip(a, b, 4);
    std::vector<int> map;
    zCProgMeshProto* pm = BuildFrom(strip, zCProgMeshBuild::NO_LOD, &map);
    // With NO_LOD nothing is collapsed, so vertices need no reordering and the map must be the
    // identity.
    for (int i = 0; i < strip->GetNumVert(); ++i) {
        EXPECT_EQ(map[static_cast<size_t>(i)], i);
        EXPECT_EQ(pm->positions[i], strip->Vertex(i)->position);
    }
    ASSERT_EQ(pm->numSubMeshes, 2);
    EXPECT_EQ(pm->subMeshes[0].material, a);
    EXPECT_EQ(pm->subMeshes[1].material, b);
    for (int s = 0; s < 2; ++s) {
        const zTProgMeshSubMesh& sm = pm->subMeshes[s];
        // A mesh without detail levels still has one step, which holds all of its triangles and
        // wedges.
        ASSERT_EQ(sm.lodSteps.num, 1);
        EXPECT_EQ(sm.lodSteps[0].numTris, 4);
        EXPECT_EQ(sm.lodSteps[0].numWedges, sm.wedges.num);
        EXPECT_EQ(sm.triangles.num, 4);
    }
    pm->Release();

    // With detail: both sub-meshes step together, and every level is closed.
    zCProgMeshProto* lod = BuildFrom(strip, 0);
    ASSERT_EQ(lod->numSubMeshes, 2);
    // The step count comes from the vertices of the whole strip, not from those a single sub-mesh
    // uses.
    EXPECT_EQ(lod->subMeshes[0].lodSteps.num, strip->GetNumVert() + 1);
    ExpectProgressive(*lod);
    lod->Release();
    strip->Release();
    a->Release();
    b->Release();
}

TEST(ProgMeshBuildTest, WedgesShareAcrossTextureRepeat) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    // Two coplanar triangles meeting at vertex 1: there u is 1.0 in one and
    // 0.0 in the other; at vertex 2 the coordinates truly differ.
    auto* mesh = new zCMesh;
    zCPolyVertex* v0 = mesh->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* v1 = mesh->AddVertex(zVECTOR3(10, 0, 0));
    zCPolyVertex* v2 = mesh->AddVertex(zVECTOR3(10, 0, 10));
    zCPolyVertex* v3 = mesh->AddVertex(zVECTOR3(20, 0, 0));
    pmtest::Tri(mesh, v0, v1, v2, m, {0, 0}, {1.0f, 0}, {0.5f, 0.5f});
    pmtest::Tri(mesh, v1, v3, v2, m, {0.0f, 0}, {1, 0}, {0.2f, 0.5f});
    pmtest::Finish(mesh, "SEAM.3DS");
    m->SetTextureName("SEAM.TGA");
    zCProgMeshProto* pm = BuildFrom(mesh, zCProgMeshBuild::NO_LOD | zCProgMeshBuild::SMOOTH_ALL);
    const zTProgMeshSubMesh& sm = pm->subMeshes[0];
    int atV1 = 0, atV2 = 0;
    for (int w = 0; w < sm.wedges.num; ++w) {
        // The comparison adds 1 for each wedge at that position, so these are counts of the wedges
        // that share vertex 1 and vertex 2.
        atV1 += sm.wedges[w].position == 1;
        atV2 += sm.wedges[w].position == 2;
    }
    EXPECT_EQ(atV1, 1);
    EXPECT_EQ(atV2, 2);
    // The two triangles have six corners. Vertices 0 and 3 give one wedge each; vertex 1 gives
    // one, as 1.0 and 0.0 are a whole repeat apart; vertex 2 gives two, as 0.5 and 0.2 are not.
    // That makes 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(sm.wedges.num, 5);
    // Coplanar triangles share one plane.
    EXPECT_EQ(sm.triPlaneList.num, 1);
    pm->Release();
    mesh->Release();
    m->Release();
}

// ---------------------------------------------------------------------------
// File

TEST(ProgMeshFileTest, LayoutAndByteExactRewrite) {
    zCMaterial* a = pmtest::Material("PM_LEFT");
    zCMaterial* b = pmtest::Material("PM_RIGHT");
    zCMesh* strip = pmtest::TwoMaterialStrip(a, b, 4);
    // Edge subdivision is asked for so that the edge list, the last pair of each record, is not
    // empty when its count is checked below.
    zCProgMeshProto* pm = BuildFrom(strip, zCProgMeshBuild::SUBDIV_EDGES);
    // The four detail settings get values that all differ, so two fields swapped between writing
    // and reading would show up after the reload.
    pm->lodStrength = 0.75f;
    pm->lodDistanceOffset = 12.5f;
    pm->lodMorphFraction = 0.03f;
    pm->lodMinVertices = 7;
    std::vector<uint8_t> bytes;
    pm->SaveMRM(bytes);

    const std::vector<Chunk> chunks = Chunks(bytes);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, 0xB100);
    EXPECT_EQ(chunks[1].id, 0xB1FF);
    EXPECT_EQ(chunks[1].length, 0u);
    // The end chunk has no payload, so its data offset equals the file size only if nothing
    // follows it.
    EXPECT_EQ(chunks[1].data, bytes.size());
    // The payload starts with a two-byte version and a four-byte block size, which is why the raw
    // data block begins 6 bytes in. The block is stored exactly as it lies in memory.
    size_t at = chunks[0].data;
    EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), 5);
    const uint32_t dataSize = U32At(bytes, at + 2);
    EXPECT_EQ(dataSize, static_cast<uint32_t>(pm->dataSize));
    EXPECT_EQ(std::memcmp(&bytes[at + 6], pm->dataBlock.get(), dataSize), 0);
    at += 6 + dataSize;
    EXPECT_EQ(bytes[at], 2);  // one byte of sub-mesh count
    EXPECT_EQ(U32At(bytes, at + 1), 0u);  // positions first in the block
    EXPECT_EQ(U32At(bytes, at + 5), static_cast<uint32_t>(pm->positions.num));
    // The second list starts right behind the positions, which take 12 bytes each, and has the
    // same count. The sub-mesh count byte and these two offset and count pairs make the 17 bytes
    // skipped next.
    EXPECT_EQ(U32At(bytes, at + 9), static_cast<uint32_t>(pm->positions.num * 12));
    EXPECT_EQ(U32At(bytes, at + 13), static_cast<uint32_t>(pm->positions.num));
    at += 17;
    // Records: ten pairs; the colour pair (third) has count 0, the step pair
    // (seventh) the vertex count + 1.
    for (int s = 0; s < 2; ++s) {
        // A pair is a four-byte offset followed by a four-byte count, so a record is 10 * 8 = 80
        // bytes and the count of pair k, from zero, lies at k * 8 + 4: 4 for triangles, 12 for
        // wedges, 52 for steps and 76 for edges.
        const size_t rec = at + static_cast<size_t>(s) * 80;
        EXPECT_EQ(U32At(bytes, rec + 4), static_cast<uint32_t>(pm->subMeshes[s].triangles.num));
        EXPECT_EQ(U32At(bytes, rec + 12), static_cast<uint32_t>(pm->subMeshes[s].wedges.num));
        EXPECT_EQ(U32At(bytes, rec + 20), 0u);
        EXPECT_EQ(U32At(bytes, rec + 52), static_cast<uint32_t>(strip->GetNumVert() + 1));
        EXPECT_EQ(U32At(bytes, rec + 76), static_cast<uint32_t>(pm->subMeshes[s].edges.num));
        EXPECT_GT(pm->subMeshes[s].edges.num, 0);
    }

    // The capture must exist before the load, as the fault count at the end is meant to cover both
    // the reading and the second writing.
    testsupport::LogCapture log;
    auto* read = new zCProgMeshProto;
    ASSERT_EQ(read->LoadMRM(bytes.data(), bytes.size()), 1);
    ASSERT_EQ(read->dataSize, pm->dataSize);
    EXPECT_EQ(std::memcmp(read->dataBlock.get(), pm->dataBlock.get(), static_cast<size_t>(pm->dataSize)), 0);
    EXPECT_EQ(read->numSubMeshes, 2);
    EXPECT_EQ(read->subMeshes[0].material, a);  // shared by name
    EXPECT_EQ(read->subMeshes[1].material, b);
    EXPECT_EQ(read->lodStrength, 0.75f);
    EXPECT_EQ(read->lodDistanceOffset, 12.5f);
    EXPECT_EQ(read->lodMorphFraction, 0.03f);
    EXPECT_EQ(read->lodMinVertices, 7);
    EXPECT_EQ(read->bbox, pm->bbox);
    std::vector<uint8_t> again;
    read->SaveMRM(again);
    // The material archive inside carries the time of writing.
    again = testsupport::WithoutArchiveDates(again);
    const std::vector<uint8_t> first = testsupport::WithoutArchiveDates(bytes);
    // The sizes must agree before the loop, which indexes both vectors with one counter. Comparing
    // byte by byte lets a failure report the first offset that differs.
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(again[i], first[i]) << "at " << i << " of " << first.size();
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    read->Release();
    pm->Release();
    strip->Release();
    a->Release();
    b->Release();
}

TEST(ProgMeshFileTest, ChunkOrderVariantsLoad) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    zCMesh* cube = pmtest::Cube(m);
    zCProgMeshProto* pm = BuildFrom(cube, 0);
    std::vector<uint8_t> bytes;
    pm->SaveMRM(bytes);
    // The second chunk's data offset lies just behind its header, so cutting 6 bytes before it
    // removes the whole end chunk and leaves the mesh chunk untouched.
    const std::vector<Chunk> chunks = Chunks(bytes);
    // Without the end chunk.
    std::vector<uint8_t> noEnd(bytes.begin(), bytes.begin() + static_cast<long>(chunks[1].data - 6));
    // An unknown chunk first.
    std::vector<uint8_t> unknownFirst = {0x34, 0x12, 3, 0, 0, 0, 'a', 'b', 'c'};
    // The bytes put in front form a chunk with id 0x1234, length 3 and payload "abc". The loader
    // has to step over it by its length to find the mesh.
    unknownFirst.insert(unknownFirst.end(), bytes.begin(), bytes.end());
    for (const auto* variant : {&noEnd, &unknownFirst}) {
        auto* read = new zCProgMeshProto;
        // Loading through a reader instead of a pointer exposes the final position. It must be the
        // end of the data in both variants, whether an end chunk closes the mesh or the bytes
        // simply run out.
        zCModelByteReader r(variant->data(), variant->size());
        EXPECT_EQ(read->LoadMRM(r), 1);
        EXPECT_EQ(r.pos, variant->size());
        EXPECT_EQ(read->GetNumTriangles(), 12);
        // Both meshes name one material and share it.
        EXPECT_EQ(read->subMeshes[0].material, pm->subMeshes[0].material);
        read->Release();
    }
    pm->Release();
    cube->Release();
    m->Release();
}

TEST(ProgMeshFileTest, DamagedFilesAreRefused) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    zCMesh* cube = pmtest::Cube(m);
    zCProgMeshProto* pm = BuildFrom(cube, 0);
    std::vector<uint8_t> good;
    pm->SaveMRM(good);
    const size_t block = 6 + 6;  // chunk header, version, dataSize
    // The first sub-mesh record follows the data block, one byte of sub-mesh count and 16 bytes
    // for the two position pairs. The damage below is placed relative to this offset.
    const size_t records = block + static_cast<size_t>(pm->dataSize) + 1 + 16;
    const zTProgMeshSubMesh& sm = pm->subMeshes[0];
    // The block is saved unchanged, so a list's distance from the start of the block in memory is
    // also its distance in the file.
    const size_t triOffset = static_cast<size_t>(sm.triangles.data - pm->dataBlock.get());
    const size_t parentOffset = static_cast<size_t>(sm.wedgeParents.data - pm->dataBlock.get());
    const int lastParent = sm.wedgeParents.num - 1;

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool fault;
    };
    // Each entry breaks one thing in a good file: b[6] is the low byte of the version, records -
    // 17 the sub-mesh count, records - 16 + 3 the top byte of the position offset, and records + 4
    // the triangle count. The last member tells whether a fault must be logged; another version is
    // refused without one.
    const std::vector<Case> cases = {
        {"version 4", [](std::vector<uint8_t>& b) { b[6] = 4; }, false},
        {"cut in the block", [&](std::vector<uint8_t>& b) { b.resize(block + 10); }, true},
        {"cut in the records", [&](std::vector<uint8_t>& b) { b.resize(records + 30); }, true},
        {"32 sub-meshes", [&](std::vector<uint8_t>& b) { b[records - 17] = 32; }, true},
        {"positions past the block", [&](std::vector<uint8_t>& b) { b[records - 16 + 3] = 0x7F; }, true},
        {"triangle list past the block", [&](std::vector<uint8_t>& b) { std::memset(&b[records + 4], 0xFF, 4); }, true},
        {"triangle corner past the wedges",
         [&](std::vector<uint8_t>& b) { b[block + triOffset] = 0xFF, b[block + triOffset + 1] = 0x7F; }, true},
        {"parent above its wedge",
         [&](std::vector<uint8_t>& b) {
             // The last wedge is made its own parent. That is the smallest value that breaks the
             // rule of parents lying below their wedge, and following it would never end.
             const size_t at = block + parentOffset + static_cast<size_t>(lastParent) * 2;
             b[at] = static_cast<uint8_t>(lastParent), b[at + 1] = static_cast<uint8_t>(lastParent >> 8);
         },
         true},
        {"cut in the materials", [&](std::vector<uint8_t>& b) { b.resize(records + 80 + 20); }, true},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh copy of the good file, so damage does not add up.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        testsupport::LogCapture log;
        auto* read = new zCProgMeshProto;
        EXPECT_EQ(read->LoadMRM(bytes.data(), bytes.size()), 0);
        // A refused load must leave the mesh empty, even when the damage is found late, as in the
        // materials, after the lists have been read.
        EXPECT_EQ(read->numSubMeshes, 0);
        EXPECT_EQ(read->positions.num, 0);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT) > 0, c.fault);
        read->Release();
    }
    pm->Release();
    cube->Release();
    m->Release();
}

// ---------------------------------------------------------------------------
// Detail selection

namespace {

// A vob that reports character kind 1, for which detail selection skips the distance and keeps the
// whole mesh.
class PlayerVob : public zCVob {
public:
    int CharacterKind() override { return 1; }
};

// Puts a sphere of 100 positions in front of a camera that stays in place; tests move the object
// along z with At and ask the mesh for its detail. The lod override and strength are static and
// shared by all meshes, so they are set to -1 and 1 before and after every test.
class ProgMeshLodTest : public ::testing::Test {
protected:
    void SetUp() override {
        material = pmtest::Material("PM_STONE");
        // 8 rings x 14 segments: 100 vertices, 101 detail steps.
        sphere = pmtest::SphereGrid(material, 8, 14, 100.0f);
        pm = BuildFrom(sphere, 0);
        cameraVob = new zCVob;
        camera.SetCameraVob(cameraVob);
        camera.viewportHeight = 600;
        camera.fovY = 60.0f * 3.14159265f / 180.0f;
        object = new zCVob;
        ctx.cam = &camera;
        ctx.vob = object;
        zCProgMeshProto::SetGlobalLodOverride(-1.0f);
        zCProgMeshProto::SetGlobalLodStrength(1.0f);
    }
    void TearDown() override {
        zCProgMeshProto::SetGlobalLodOverride(-1.0f);
        zCProgMeshProto::SetGlobalLodStrength(1.0f);
        object->Release();
        cameraVob->Release();
        pm->Release();
        sphere->Release();
        material->Release();
    }
    void At(float distance) { object->SetWorldPos(zVECTOR3(0, 0, distance)); }

    zCMaterial* material = nullptr;
    zCMesh* sphere = nullptr;
    zCProgMeshProto* pm = nullptr;
    zCVob* cameraVob = nullptr;
    zCVob* object = nullptr;
    zCViewCamera camera;
    zTRenderContext ctx;
};

}  // namespace

TEST_F(ProgMeshLodTest, FractionCases) {
    ASSERT_EQ(pm->subMeshes[0].lodSteps.num, 101);
    // The sphere's radius is 100, so at 50 the camera is within it and the fraction takes the
    // fixed value 4 instead of one computed from the distance.
    At(50.0f);  // inside the radius
    EXPECT_EQ(pm->ComputeLodFraction(ctx), 4.0f);
    zTRenderContext noCamera = ctx;
    // The copied context still points to the same camera object, so removing the vob here affects
    // ctx too. It must be put back before the next cases.
    camera.SetCameraVob(nullptr);
    EXPECT_EQ(pm->ComputeLodFraction(noCamera), 1.0f);
    camera.SetCameraVob(cameraVob);
    noCamera.vob = nullptr;
    EXPECT_EQ(pm->ComputeLodFraction(noCamera), 1.0f);

    // Far away the fraction follows 1 / distance.
    At(10000.0f);
    const float f1 = pm->ComputeLodFraction(ctx);
    At(20000.0f);
    const float f2 = pm->ComputeLodFraction(ctx);
    EXPECT_GT(f1, 0.0f);
    // The distance enters as sqrt(d * d - r * r) with r = 100, hence the 1e4. For 10000 and 20000
    // the ratio is about 2.00008, slightly more than the plain 2.
    EXPECT_NEAR(f1 / f2, std::sqrt((20000.0f * 20000.0f - 1e4f) / (10000.0f * 10000.0f - 1e4f)), 1e-3);

    // The global override replaces the mesh's strength; -1 restores it.
    At(5000.0f);
    // The value for a mesh strength of 0.5 is the yardstick. An override of 0.5 must give the same
    // while the mesh itself says 1, and without the override strength 1 gives half of it: a
    // greater mesh strength means a smaller fraction.
    pm->lodStrength = 0.5f;
    const float half = pm->ComputeLodFraction(ctx);
    pm->lodStrength = 1.0f;
    zCProgMeshProto::SetGlobalLodOverride(0.5f);
    EXPECT_FLOAT_EQ(pm->ComputeLodFraction(ctx), half);
    zCProgMeshProto::SetGlobalLodOverride(-1.0f);
    EXPECT_FLOAT_EQ(pm->ComputeLodFraction(ctx), half * 0.5f);

    // Strength 1 gives the most detail: a factor of 0.55; 0 gives 1.15.
    zCProgMeshProto::SetGlobalLodStrength(0.0f);
    EXPECT_FLOAT_EQ(zCProgMeshProto::GetGlobalLodFactor(), 1.15f);
    // A strength above the range acts like 1, so 7 gives the same 0.55.
    zCProgMeshProto::SetGlobalLodStrength(7.0f);
    EXPECT_FLOAT_EQ(zCProgMeshProto::GetGlobalLodFactor(), 0.55f);
}

TEST_F(ProgMeshLodTest, SelectionCases) {
    zTProgMeshLod lod;
    // Far: fewer than 3 vertices draw nothing, unless the minimum keeps 50.
    At(1e7f);
    EXPECT_FALSE(pm->SelectLod(ctx, lod));
    // The minimum lifts the count to 50 at a distance where nothing would be drawn. Both levels
    // are then equal, so there is nothing to morph between.
    pm->lodMinVertices = 50;
    ASSERT_TRUE(pm->SelectLod(ctx, lod));
    EXPECT_EQ(lod.numVertices, 50);
    EXPECT_EQ(lod.numVerticesLow, 50);
    pm->lodMinVertices = 0;

    // Close: full detail.
    At(50.0f);
    ASSERT_TRUE(pm->SelectLod(ctx, lod));
    EXPECT_EQ(lod.numVertices, 100);

    // The player is always drawn whole.
    auto* player = new PlayerVob;
    // The same distance made an ordinary object vanish above, so only the character kind can
    // explain the full detail here.
    player->SetWorldPos(zVECTOR3(0, 0, 1e7f));
    zTRenderContext pctx = ctx;
    pctx.vob = player;
    ASSERT_TRUE(pm->SelectLod(pctx, lod));
    EXPECT_EQ(lod.numVertices, pm->positions.num);
    EXPECT_EQ(lod.morph, 1.0f);
    player->Release();

    // Geomorphing: g = 101 * 0.03 = 3.03; levels lie on multiples of g and
    // the morph places x between the two levels.
    pm->lodMorphFraction = 0.03f;
    int morphing = 0;
    // Distances grow by 13 percent a step, which samples the near range, where the vertex count
    // changes fast, more densely than the far one.
    for (float d = 400.0f; d < 20000.0f; d *= 1.13f) {
        At(d);
        if (!pm->SelectLod(ctx, lod)) continue;
        // x is the vertex count the distance asks for, before it is fitted to a level. Fractions
        // above 1 mean the full 100 vertices and are capped.
        const float x = 100.0f * std::min(lod.fraction, 1.0f);
        const float k = std::round(static_cast<float>(lod.numVertices) / 3.03f);
        // Levels are whole numbers, so they may miss the exact multiple by up to half a vertex: 10
        // * 3.03 = 30.3 becomes 30. For the same reason neighbouring levels can lie 3 or 4 apart,
        // which the tolerance of 1 below allows.
        EXPECT_LE(std::fabs(lod.numVertices - 3.03f * k), 0.5f + 1e-3f) << d;
        EXPECT_NEAR(lod.numVertices - lod.numVerticesLow, 3.0f, 1.0f) << d;
        EXPECT_GE(lod.morph, 0.0f);
        EXPECT_LE(lod.morph, 1.0f);
        // (The level above is reached through x * n / (n - 1), so x may lie
        // below the coarser level: the morph is then 0.)
        EXPECT_NEAR(
            lod.morph,
            std::clamp((x - lod.numVerticesLow) / static_cast<float>(lod.numVertices - lod.numVerticesLow), 0.0f, 1.0f),
            1e-4f)
            << d;
        morphing += lod.morph > 0.0f && lod.morph < 1.0f;
    }
    // Makes sure that several distances really fall between two levels; a morph stuck at 0 or 1
    // would pass the range checks above.
    EXPECT_GT(morphing, 3);
}

TEST_F(ProgMeshLodTest, LargeMeshesAndTinyLevelsAreNotDrawn) {
    // 33 x 64 sphere: 2050 positions.
    zCMesh* big = pmtest::SphereGrid(material, 33, 64);
    // The grid has two poles and 32 rings of 64 vertices, 2 + 32 * 64 = 2050. NO_LOD spares the
    // collapse of all of them, since only the number of positions matters here.
    zCProgMeshProto* bigPm = BuildFrom(big, zCProgMeshBuild::NO_LOD);
    ASSERT_GE(bigPm->positions.num, zCProgMeshProto::kMaxDrawPositions);
    zTProgMeshLod full;
    full.fraction = 4.0f;
    full.numVertices = full.numVerticesLow = bigPm->positions.num;
    // The counter is static and may hold draws of earlier tests, so it is compared with its value
    // from before the calls.
    const int drawn = zCProgMeshProto::GetMeshesDrawn();
    EXPECT_EQ(bigPm->RenderProgMesh(ctx, 0, &full, nullptr, 0.0f, 1.0f), 0);
    EXPECT_EQ(zCProgMeshProto::GetMeshesDrawn(), drawn);
    bigPm->Release();
    big->Release();

    zTProgMeshLod tiny;
    // Two vertices cannot form a triangle, so nothing is drawn and the result is 0, yet the
    // counter goes up by one. A mesh with too many positions is turned away before it is counted.
    tiny.numVertices = tiny.numVerticesLow = 2;
    EXPECT_EQ(pm->RenderProgMesh(ctx, 0, &tiny, nullptr, 0.0f, 1.0f), 0);
    EXPECT_EQ(zCProgMeshProto::GetMeshesDrawn(), drawn + 1);
}

TEST_F(ProgMeshLodTest, WindMovesTheTopNotTheBottom) {
    const zVECTOR3 wind(3, 0, 4);
    zCProgMeshProto::SetWind(wind, 2.0f, 1);
    std::vector<zVECTOR3> moved, still;
    // Both calls see the same wind; only flag 8 lets it act on the positions. Without the flag
    // they must come back exactly unchanged.
    pm->TransformPositions(nullptr, 8, 0.0f, 1.0f, moved);
    pm->TransformPositions(nullptr, 0, 0.0f, 1.0f, still);
    for (int i = 0; i < pm->positions.num; ++i) {
        const zVECTOR3 p = pm->positions[i];
        const zVECTOR3 shift = moved[static_cast<size_t>(i)] - p;
        EXPECT_EQ(still[static_cast<size_t>(i)], p);
        if (p.y == pm->bbox.mins.y) {
            EXPECT_NEAR(shift.Length(), 0.0f, 1e-4f);
        }
        if (p.y == pm->bbox.maxs.y) {
            // At the top the shift is the full wind times its strength, (3, 0, 4) * 2 = (6, 0, 8),
            // and at the bottom it is zero. Heights in between are left open.
            EXPECT_NEAR(shift.x, wind.x * 2.0f, 1e-2f);
            EXPECT_NEAR(shift.z, wind.z * 2.0f, 1e-2f);
        }
    }
    // The wind is static and would bend the meshes of later tests if it were not cleared.
    zCProgMeshProto::SetWind(zVECTOR3(0, 0, 0), 0.0f, 0);
}

TEST(ProgMeshSubdivTest, CasesCoverTheTriangle) {
    // Corners of a unit right triangle and its edge midpoints (0-1, 1-2, 2-0).
    const float px[6] = {0, 1, 0, 0.5f, 0.5f, 0};
    // Points 0 to 2 are the corners and 3 to 5 the midpoints, the numbering SubdivTriangles uses
    // in its output.
    const float py[6] = {0, 0, 1, 0, 0.5f, 0.5f};
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        int tris[4][3];
        const int n = zCProgMeshProto::SubdivTriangles(c, tris);
        // Each set bit of the case splits one edge and adds one triangle: case 0 keeps the single
        // triangle, case 5 splits edges 0-1 and 2-0 and gives three, case 7 gives four.
        EXPECT_EQ(n, 1 + ((c & 4) != 0) + ((c & 2) != 0) + ((c & 1) != 0));
        float area = 0;
        std::set<int> used;
        for (int t = 0; t < n; ++t) {
            const int* v = tris[t];
            // Half the absolute cross product is the area of one piece. The pieces must add up to
            // the 0.5 of the whole triangle; a hole or a doubled piece would change the sum.
            area += std::fabs((px[v[1]] - px[v[0]]) * (py[v[2]] - py[v[0]]) -
                              (px[v[2]] - px[v[0]]) * (py[v[1]] - py[v[0]])) /
                    2;
            used.insert(v, v + 3);
        }
        EXPECT_FLOAT_EQ(area, 0.5f);
        // A midpoint is used exactly when its edge is split.
        EXPECT_EQ(used.count(3), (c & 4) ? 1u : 0u);
        EXPECT_EQ(used.count(4), (c & 2) ? 1u : 0u);
        EXPECT_EQ(used.count(5), (c & 1) ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------
// Ray test

TEST(ProgMeshRayTest, Cases) {
    zCMaterial* m = pmtest::Material("PM_STONE");
    zCMesh* quad = pmtest::FlatQuad(m, 100.0f);
    zCProgMeshProto* pm = BuildFrom(quad, 0);
    // The ray test works on the stored triangle planes, so a mesh built without them must miss
    // every ray, including those that hit its twin.
    zCProgMeshProto* noPlanes = BuildFrom(quad, zCProgMeshBuild::NO_PLANES);
    struct Case {
        const char* what;
        zVECTOR3 start, delta;
        int flags;
        bool hit;
    };
    // The delta is the whole way of the ray and not just a direction. From y = 10 a delta of -10
    // ends on the plane and hits, while -9 stops at y = 1 and misses. Flag 0x0400 lets the back
    // side count, but a ray running within the plane still finds nothing.
    const Case cases[] = {
        {"down onto the front", {60, 10, 20}, {0, -20, 0}, 0, true},
        {"ends exactly on the plane", {60, 10, 20}, {0, -10, 0}, 0, true},
        {"stops short", {60, 10, 20}, {0, -9, 0}, 0, false},
        {"along the plane", {-10, 0, 20}, {200, 0, 0}, 0x0400, false},
        {"from behind, one-sided", {60, -10, 20}, {0, 20, 0}, 0, false},
        {"from behind, two-sided", {60, -10, 20}, {0, 20, 0}, 0x0400, true},
        {"beside the quad", {160, 10, 20}, {0, -20, 0}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zTTraceRayReport report;
        EXPECT_EQ(pm->IntersectRay(c.start, c.delta, c.flags | 0x0080, report), c.hit);
        if (c.hit) {
            EXPECT_NEAR(report.foundIntersection.y, 0.0f, 1e-4f);
            // The normal is that of the triangle and is not turned towards the ray, so a hit from
            // behind reports it pointing up as well.
            EXPECT_EQ(report.foundPolyNormal, zVECTOR3(0, 1, 0));
        }
        // A hit is reported through the point and the normal only; callers cannot expect a polygon
        // from a progressive mesh.
        EXPECT_EQ(report.foundPoly, nullptr);
        zTTraceRayReport none;
        EXPECT_FALSE(noPlanes->IntersectRay(c.start, c.delta, c.flags, none));
    }
    noPlanes->Release();
    pm->Release();
    quad->Release();
    m->Release();
}

// Writes the seeds of the "mrm" fuzz target when VELKOR_WRITE_SEEDS names a
// folder.
TEST(ProgMeshFileTest, FuzzSeeds) {
    const char* folder = std::getenv("VELKOR_WRITE_SEEDS");
    if (!folder) GTEST_SKIP() << "VELKOR_WRITE_SEEDS not set";
    zCMaterial* a = pmtest::Material("PM_LEFT");
    zCMaterial* b = pmtest::Material("PM_RIGHT");
    // The meshes are made after the skip, so an ordinary run builds nothing. The four entries
    // differ in their build flags, which gives files with detail steps, without them, with edge
    // lists and without planes.
    const std::vector<std::pair<const char*, std::pair<zCMesh*, int>>> meshes = {
        {"cube", {pmtest::Cube(a), 0}},
        {"quad_nolod", {pmtest::FlatQuad(a), zCProgMeshBuild::NO_LOD}},
        {"strip_subdiv", {pmtest::TwoMaterialStrip(a, b, 4), zCProgMeshBuild::SUBDIV_EDGES}},
        {"sphere_noplanes", {pmtest::SphereGrid(b, 4, 6), zCProgMeshBuild::NO_PLANES}},
    };
    for (const auto& [name, entry] : meshes) {
        zCProgMeshProto* pm = BuildFrom(entry.first, entry.second);
        std::vector<uint8_t> bytes;
        pm->SaveMRM(bytes);
        // The stream is a temporary and closes at the end of the statement, so each file is
        // complete before the next mesh is built. Binary mode keeps bytes that look like line ends
        // unchanged.
        std::ofstream(std::string(folder) + "/" + name + ".mrm", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        pm->Release();
        entry.first->Release();
    }
    a->Release();
    b->Release();
}
