// The BSP tree: its compiled block, leaf placement of objects and lights,
// the ray and box queries and the ray cache.
#include "engine/spatial/zBspTree.h"
#include "engine/foundation/zAssert.h"
#include "engine/foundation/zResource.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

using bsptest::AddQuad;
using bsptest::BoxRoom;
using bsptest::Leaf;
using bsptest::Node;
using bsptest::TerrainGrid;

namespace {

// Little-endian byte writer for hand-assembled blocks.
struct Bytes {
    std::vector<uint8_t> b;
    // Offset of the header of the chunk being written. SIZE_MAX means that none is open, because 0
    // is itself a valid offset.
    size_t chunk = SIZE_MAX;
    void U8(uint8_t v) { b.push_back(v); }
    // Low byte first, so the chunk id 0xC010 goes out as 10 C0. U32 builds on this and sends the
    // low half first.
    void U16(uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
    void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    void F32(float f) {
        uint32_t v;
        // Copies the bit pattern instead of converting the value, so the float can be written as
        // four plain bytes.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Box(zVECTOR3 a, zVECTOR3 c) { F32(a.x), F32(a.y), F32(a.z), F32(c.x), F32(c.y), F32(c.z); }
    // Starts a chunk after closing the one before it, so chunks cannot nest. The header is a
    // 2-byte id and a 4-byte length. The length goes out as zero and is patched by End once the
    // content is known.
    void Chunk(uint16_t id) {
        End();
        chunk = b.size();
        U16(id);
        U32(0);
    }
    void End() {
        if (chunk == SIZE_MAX) return;
        // The 6 header bytes are not part of the stored length. A chunk holding a single byte ends
        // 7 bytes after its start and gets length 1.
        const uint32_t len = static_cast<uint32_t>(b.size() - chunk - 6);
        std::memcpy(&b[chunk + 2], &len, 4);
        // Marks the chunk as closed, so that a further End, for instance the one inside the next
        // Chunk, does not patch a finished length again.
        chunk = SIZE_MAX;
    }
    // Appends finished bytes as they are. Make calls it before its first Chunk, so the mesh bytes
    // are not counted in the length of a tree chunk.
    void Insert(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
};

// The chunk ids of a block's tree part (after the level mesh).
std::vector<uint16_t> TreeChunkIds(const std::vector<uint8_t>& block) {
    std::vector<uint16_t> ids;
    // The first 8 bytes are the block's version and its length; the chunks start behind them.
    size_t pos = 8;
    bool inTree = false;
    // A chunk header needs 6 bytes, so the walk ends once fewer are left.
    while (pos + 6 <= block.size()) {
        const uint16_t id = static_cast<uint16_t>(block[pos] | (block[pos + 1] << 8));
        uint32_t len;
        std::memcpy(&len, &block[pos + 2], 4);
        // The id is recorded before the mesh's last chunk, 0xB060, is recognised. That chunk
        // itself therefore stays out of the list, and the first id recorded is the one after it.
        if (inTree) ids.push_back(id);
        if (id == 0xB060) inTree = true;
        pos += 6 + len;
    }
    return ids;
}

// The compiled form of the box room's mesh, read back once so that the
// bytes are the writer's fixed point.
std::vector<uint8_t> RoomMeshBytes() {
    BoxRoom room;
    std::vector<uint8_t> first;
    room.mesh->SaveMSH(first);
    auto* again = new zCMesh;
    // EXPECT is used because an ASSERT failure returns without a value, which a function returning
    // a vector cannot do.
    EXPECT_EQ(again->LoadMSH(first.data(), first.size()), 1);
    std::vector<uint8_t> bytes;
    again->SaveMSH(bytes);
    again->Release();
    return bytes;
}

// A block: room mesh (10 polygons), root split x = 200 with a leaf in front
// and a node (split z = 200, two leafs) behind.
struct HandBlock {
    // The defaults below describe a valid block. A test changes a field to break one rule and
    // leaves the rest intact, so a refusal can be traced to that rule. The loader accepts
    // sub-version 3 and refuses 2.
    uint16_t subVersion = 3;
    uint32_t version = 0x03090000;
    // The mesh has polygons 0 to 9, so 9 is the highest valid index and 10 is the first one the
    // loader has to refuse.
    uint32_t polyIndex9 = 9;  // the last reference
    // The leaf and node counts are stored ahead of the records, and Make writes three leaf and two
    // node records whatever they say. Declaring 2 or 4 leafs therefore contradicts the records and
    // must be refused.
    uint32_t leafCount = 3;
    uint32_t nodeCount = 2;
    // The leaf's run is a start and a count of 5. With start 5 it ends exactly at the 10
    // references; with start 6 it would need 11.
    uint32_t frontLeafFirst = 5;  // front leaf: references 5..9
    // Tells the reader which kind of record follows for the children. The back node below has
    // 0x0F, which adds the bit 0x08, and both of its children are leafs. With 0 the root has no
    // children.
    uint8_t rootFlags = 0x07;  // front leaf, back node
    // Writes the 0xC040 tree chunk twice, which the loader must refuse.
    bool secondTree = false;
    // Called while the light chunk may still be open; a Chunk call inside it closes that one
    // first.
    std::function<void(Bytes&)> extra;  // chunks before the end chunk

    // Assembles the block from front to back: version and length, mesh, then the tree chunks. The
    // block length is written as zero and patched at the end, when the total size is known.
    std::vector<uint8_t> Make() const {
        Bytes out;
        out.U32(version);
        out.U32(0);
        out.Insert(RoomMeshBytes());
        out.Chunk(0xC000);
        out.U16(subVersion);
        out.U32(0);
        // The reference list: its count, then mesh polygon indices. Nodes and leafs do not store
        // polygons themselves but a start and a count into this list.
        out.Chunk(0xC010);
        out.U32(10);
        for (uint32_t i = 0; i < 9; ++i) out.U32(i);
        out.U32(polyIndex9);
        for (int copy = 0; copy < (secondTree ? 2 : 1); ++copy) {
            out.Chunk(0xC040);
            // Both counts come first, then the records depth first with the front child before the
            // back child. The leafs are numbered in the order they appear: 0 is the front leaf, 1
            // the back node's leaf with polygons, 2 its empty one.
            out.U32(nodeCount);
            out.U32(leafCount);
            // root node
            out.Box({0, 0, 0}, {400, 300, 400});
            out.U32(0), out.U32(10);
            // After the flags come the split distance and the plane normal. The normal (1, 0, 0)
            // with distance 200 is the split x = 200, which the test reads back as axis 0.
            out.U8(rootFlags), out.F32(200), out.F32(1), out.F32(0), out.F32(0), out.U32(0);
            // front leaf
            out.Box({200, 0, 0}, {400, 300, 400});
            out.U32(frontLeafFirst), out.U32(5);
            // back node
            out.Box({0, 0, 0}, {200, 300, 400});
            out.U32(0), out.U32(5);
            // The normal (0, 0, 1) makes this the split z = 200, read back as axis 2.
            out.U8(0x0F), out.F32(200), out.F32(0), out.F32(0), out.F32(1), out.U32(0);
            // its leafs: one with polygons, one without
            out.Box({0, 0, 200}, {200, 300, 400});
            out.U32(0), out.U32(5);
            out.Box({0, 0, 0}, {200, 300, 200});
            out.U32(0), out.U32(0);
        }
        out.Chunk(0xC045);
        // One light position for each leaf, in leaf order. Leaf 1 gets x = 50 so that a mix-up of
        // leafs would show; -99 in each coordinate is what a leaf without a light holds.
        for (int i = 0; i < 3; ++i) out.F32(i == 1 ? 50.0f : -99.0f), out.F32(-99), out.F32(-99);
        if (extra) extra(out);
        out.Chunk(0xC0FF);
        out.U8(0x42);
        // No further Chunk follows that would close the end chunk, so its length has to be patched
        // here.
        out.End();
        // The length covers what follows the 8-byte block header, so it is the total size less 8.
        const uint32_t len = static_cast<uint32_t>(out.b.size() - 8);
        std::memcpy(&out.b[4], &len, 4);
        return out.b;
    }
};

// Loads a block and checks, whatever the result, how many bytes the tree reports as consumed. A
// refused or skipped block must still be stepped over as a whole, or to the end of the data if its
// declared length reaches further.
int Load(zCBspTree& tree, const std::vector<uint8_t>& bytes, int skip = 0) {
    size_t consumed = 0;
    const int result = tree.LoadBIN(bytes.data(), bytes.size(), skip, consumed);
    // Below 8 bytes there is no complete header to read a length from, so nothing is compared.
    if (bytes.size() >= 8) {
        uint32_t len;
        std::memcpy(&len, &bytes[4], 4);
        // The sum is made in 64 bits, since a damaged length close to the 32-bit limit would
        // otherwise wrap to a small number.
        EXPECT_EQ(consumed, std::min<size_t>(len + 8ull, bytes.size()));
    }
    return result;
}

// Checks the reader against bytes that the writer did not produce, then the writer against the
// same bytes. A mistake made in both directions would pass a plain round trip but not this test.
TEST(BspBlockTest, HandAssembledBlockLoadsAndWritesBackByteForByte) {
    const std::vector<uint8_t> block = HandBlock().Make();
    zCBspTree tree;
    ASSERT_EQ(Load(tree, block), 1);
    EXPECT_EQ(tree.GetNumNodes(), 2);
    EXPECT_EQ(tree.GetNumLeafs(), 3);
    EXPECT_EQ(tree.GetNumPolys(), 10);
    auto* root = static_cast<zTBspNode*>(tree.GetRoot());
    ASSERT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->splitAxis, 0);
    ASSERT_TRUE(root->front->IsLeaf());
    ASSERT_FALSE(root->back->IsLeaf());
    EXPECT_EQ(static_cast<zTBspNode*>(root->back)->splitAxis, 2);
    EXPECT_EQ(root->firstLeaf, tree.GetLeaf(0));
    EXPECT_EQ(root->numLeafs, 3);
    // Leafs point into the tree's shared reference list instead of owning a copy; the front leaf's
    // run starts at reference 5.
    EXPECT_EQ(root->front->polyList, tree.GetPolyRefList() + 5);
    EXPECT_EQ(tree.GetLeaf(2)->polyList, nullptr);  // a record without polygons
    EXPECT_FLOAT_EQ(tree.GetLeaf(1)->lightPosition.x, 50.0f);
    EXPECT_TRUE(tree.GetSectorList().empty());
    EXPECT_TRUE(tree.GetPortalPolyList().empty());

    std::vector<uint8_t> written;
    tree.SaveBIN(written);
    EXPECT_EQ(written, block);
    EXPECT_EQ(TreeChunkIds(written), (std::vector<uint16_t>{0xC000, 0xC010, 0xC040, 0xC045, 0xC0FF}));

    // The loaded tree answers queries: a ray up in the front half meets the
    // ceiling (mesh polygon 5, the front leaf's first).
    zVECTOR3 hit;
    // x = 300 is in front of the split at 200. The ray climbs from y = 150 to 350 and meets the
    // ceiling at 300, three quarters of the way.
    zCPolygon* poly = nullptr;
    EXPECT_TRUE(tree.TraceRay(zVECTOR3(300, 150, 100), zVECTOR3(300, 350, 100), 0x20, hit, poly, nullptr));
    EXPECT_EQ(poly, tree.GetMesh()->Poly(5));
    EXPECT_NEAR(hit.y, 300.0f, 1e-3f);
}

// Loading starts from an empty tree: a skipped block or one of another mesh
// format leaves none of the tree loaded before.
TEST(BspBlockTest, SkippedAndForeignBlocksLeaveTheTreeEmpty) {
    HandBlock foreign;
    foreign.version = 0x03080000;  // another mesh format
    for (int skip : {0, 1}) {
        zCBspTree tree;
        // A good block goes in first; without it the checks for an empty tree would pass even if
        // LoadBIN cleared nothing.
        ASSERT_EQ(Load(tree, HandBlock().Make()), 1);
        EXPECT_EQ(Load(tree, skip ? HandBlock().Make() : foreign.Make(), skip), 0);
        EXPECT_EQ(tree.GetNumPolys(), 0) << skip;
        EXPECT_EQ(tree.GetMesh(), nullptr) << skip;
    }
}

// The block is sound apart from the 2 in its 0xC000 chunk, so the refusal can come from that
// number alone. The message is compared in full, including both version numbers.
TEST(BspBlockTest, WrongSubVersionIsRefusedWithItsMessage) {
    testsupport::LogCapture log;
    HandBlock old;
    old.subVersion = 2;
    zCBspTree tree;
    EXPECT_EQ(Load(tree, old.Make()), 0);
    EXPECT_EQ(log.Count("D: zBSP(zCBspTree::LoadBIN): wrong bsp-file version, engine: 3, file: 2"), 1);
    EXPECT_TRUE(tree.IsEmpty());
}

// Runs through blocks that are broken in one place each. The loader must refuse them, report
// exactly one fault and leave a usable empty tree, not a half-loaded one.
TEST(BspBlockTest, DamagedBlocksAreRefusedAndClearTheTree) {
    struct Case {
        const char* what;
        // change alters the description before the bytes are made, so lengths stay consistent;
        // damage edits the finished bytes, for faults in the framing itself. Either may be null.
        std::function<void(HandBlock&)> change;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"polygon index beyond the mesh", [](HandBlock& h) { h.polyIndex9 = 10; }, nullptr},
        {"leaf run beyond the references", [](HandBlock& h) { h.frontLeafFirst = 6; }, nullptr},
        {"too few leafs declared", [](HandBlock& h) { h.leafCount = 2; }, nullptr},
        {"too many leafs declared", [](HandBlock& h) { h.leafCount = 4; }, nullptr},
        {"no nodes but three leafs", [](HandBlock& h) { h.nodeCount = 0; }, nullptr},
        {"root without children", [](HandBlock& h) { h.rootFlags = 0; }, nullptr},
        {"tree repeated", [](HandBlock& h) { h.secondTree = true; }, nullptr},
        {"sector leaf out of range",
         [](HandBlock& h) {
             // One sector named A, whose single leaf index is 3 while the block has leafs 0 to 2.
             // The name ends with a newline.
             h.extra = [](Bytes& b) {
                 b.Chunk(0xC050);
                 b.U32(1);
                 b.U8('A'), b.U8('\n');
                 b.U32(1), b.U32(0), b.U32(3);
                 b.U32(0);
             };
         },
         nullptr},
        {"block length beyond the data", nullptr, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"mesh cut inside the block", nullptr,
         [](std::vector<uint8_t>& b) {
             // The declared length of 40 ends the block 48 bytes in, which is still inside the
             // mesh, although the data goes on.
             const uint32_t len = 40;
             std::memcpy(&b[4], &len, 4);
         }},
        {"header only", nullptr, [](std::vector<uint8_t>& b) { b.resize(5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandBlock h;
        if (c.change) c.change(h);
        std::vector<uint8_t> bytes = h.Make();
        if (c.damage) c.damage(bytes);
        zCBspTree tree;
        ASSERT_EQ(Load(tree, HandBlock().Make()), 1);
        // The capture starts after the good load, so the single fault counted belongs to the
        // damaged block.
        testsupport::LogCapture log;
        EXPECT_EQ(Load(tree, bytes), 0);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
        EXPECT_TRUE(tree.IsEmpty());
        // An empty tree still has one leaf, its root, so queries and placement have somewhere to
        // go.
        EXPECT_EQ(tree.GetNumLeafs(), 1);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        EXPECT_FALSE(tree.TraceRay(zVECTOR3(300, 150, 100), zVECTOR3(300, 350, 100), 0x20, hit, poly, nullptr));
    }
    // Every cut of a good block is answered without harm.
    const std::vector<uint8_t> good = HandBlock().Make();
    // Lengths 0, 7, 14 and so on are tried, all shorter than the block. LoadBIN is called directly
    // here and must not claim to have consumed more than it was given.
    for (size_t n = 0; n < good.size(); n += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        testsupport::LogCapture log;
        zCBspTree tree;
        size_t consumed = 0;
        EXPECT_EQ(tree.LoadBIN(cut.data(), cut.size(), 0, consumed), 0) << n;
        EXPECT_LE(consumed, cut.size());
    }
}

// The level's material lives as long as a tree's polygons use it: shared by
// two trees, untouched by a block refused after its mesh was read, gone with
// the last tree.
TEST(BspBlockTest, MaterialLivesWithTheLoadedTrees) {
    const std::vector<uint8_t> block = HandBlock().Make();
    HandBlock damaged;
    damaged.polyIndex9 = 10;
    zSTRING name("ROOMWALL");
    // Make has already built and dropped its own room here. The name must be gone again, or the
    // counts below would include references left over from that.
    ASSERT_EQ(zCMaterial::FindByName(name), nullptr);
    auto first = std::make_unique<zCBspTree>();
    auto second = std::make_unique<zCBspTree>();
    ASSERT_EQ(Load(*first, block), 1);
    ASSERT_EQ(Load(*second, block), 1);
    zCMaterial* material = zCMaterial::FindByName(name);
    ASSERT_NE(material, nullptr);
    // Ten polygons in each of two trees, with one reference per polygon. The second load found the
    // existing material by name instead of creating another.
    EXPECT_EQ(material->GetRefCtr(), 20);
    {
        testsupport::LogCapture log;
        zCBspTree refused;
        EXPECT_EQ(Load(refused, damaged.Make()), 0);
        // The damaged block's mesh is read before its bad index 10 is found, so its polygons took
        // references too. Back at 20, they have been given up again.
        EXPECT_EQ(material->GetRefCtr(), 20);
    }
    first.reset();
    ASSERT_EQ(zCMaterial::FindByName(name), material);
    // The 10 references of the first tree are gone and those of the second keep the material
    // alive.
    EXPECT_EQ(material->GetRefCtr(), 10);
    EXPECT_EQ(second->GetMesh()->Poly(9)->GetMaterial(), material);
    second.reset();
    EXPECT_EQ(zCMaterial::FindByName(name), nullptr);
}

TEST(BspBlockTest, CompiledTreesRoundTripWithSectorsAndLeafRoots) {
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    auto* sector = new zTBspSector;
    sector->sectorName = "HOUSE";
    // Sector and portal entries are plain pointers to leafs and polygons, which the block has to
    // store as indices.
    sector->leafList.push_back(tree.GetLeaf(1));
    sector->portalList.push_back(room.mesh->Poly(3));
    tree.AddSector(sector);
    tree.GetPortalPolyList().push_back(room.mesh->Poly(3));
    // Taken before saving, because SaveBIN reorders the polygons of the mesh itself and Poly(0) is
    // a different polygon afterwards.
    const zCPolygon* firstBuilt = room.mesh->Poly(0);
    std::vector<uint8_t> block;
    tree.SaveBIN(block);
    // With a sector present the 0xC050 chunk appears; the hand-made block without sectors or
    // portals is written without it.
    EXPECT_EQ(TreeChunkIds(block), (std::vector<uint16_t>{0xC000, 0xC010, 0xC040, 0xC045, 0xC050, 0xC0FF}));
    // The level mesh went out in the order the leaves first reference its
    // polygons (the front leaf's come first, not the mesh's first polygon).
    std::vector<zCPolygon*> firstUse;
    for (int i = 0; i < tree.GetNumPolys(); ++i) {
        zCPolygon* poly = tree.GetPolyRefList()[i];
        if (std::find(firstUse.begin(), firstUse.end(), poly) == firstUse.end()) firstUse.push_back(poly);
    }
    // Equal counts mean that every mesh polygon is referenced by some leaf, so the comparison
    // below covers the whole mesh.
    ASSERT_EQ(static_cast<int>(firstUse.size()), room.mesh->GetNumPoly());
    for (int i = 0; i < room.mesh->GetNumPoly(); ++i) EXPECT_EQ(room.mesh->Poly(i), firstUse[i]) << i;
    EXPECT_NE(room.mesh->Poly(0), firstBuilt);

    zCBspTree loaded;
    ASSERT_EQ(Load(loaded, block), 1);
    ASSERT_EQ(loaded.GetSectorList().size(), 1u);
    EXPECT_EQ(loaded.GetSectorList()[0]->sectorName, zSTRING("HOUSE"));
    EXPECT_EQ(loaded.GetSectorList()[0]->leafList[0], loaded.GetLeaf(1));
    EXPECT_EQ(loaded.GetPortalPolyList().size(), 1u);
    std::vector<uint8_t> again;
    loaded.SaveBIN(again);
    // The loaded mesh is already in first-use order, so the second save has nothing to reorder and
    // must give the same bytes.
    EXPECT_EQ(again, block);

    // A root that is a leaf: no node records, one leaf record.
    zCBspBuildTree flat;
    flat.mesh = room.mesh;
    flat.root = Leaf({room.mesh->Poly(0), room.mesh->Poly(1)});
    zCBspTree single;
    single.BuildFromCompileTree(flat);
    std::vector<uint8_t> leafBlock;
    single.SaveBIN(leafBlock);
    zCBspTree singleLoaded;
    ASSERT_EQ(Load(singleLoaded, leafBlock), 1);
    // No nodes is valid with a single leaf; the damaged case with no nodes but three leafs is
    // refused.
    EXPECT_EQ(singleLoaded.GetNumNodes(), 0);
    EXPECT_TRUE(singleLoaded.GetRoot()->IsLeaf());
    EXPECT_EQ(singleLoaded.GetRoot()->numPolys, 2);
}

// Writes the fuzz seeds of the block reader when asked to.
TEST(BspBlockTest, WritesFuzzSeeds) {
    // Skipped in normal runs. The seeds are a hand-made block, a room with a sector and a terrain,
    // so that they differ in chunks and tree depth.
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    const std::filesystem::path folder = std::filesystem::path(dir) / "bspblock";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes the file at the end of the statement. Binary mode matters,
        // since a text stream may rewrite bytes that look like line ends.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("hand.bin", HandBlock().Make());
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    auto* sector = new zTBspSector;
    sector->sectorName = "HOUSE";
    sector->leafList.push_back(tree.GetLeaf(0));
    tree.AddSector(sector);
    std::vector<uint8_t> roomBlock;
    tree.SaveBIN(roomBlock);
    write("room_sector.bin", roomBlock);
    TerrainGrid grid(6, 100.0f, 4);
    zCBspTree terrain;
    terrain.BuildFromCompileTree(grid.build);
    std::vector<uint8_t> terrainBlock;
    terrain.SaveBIN(terrainBlock);
    write("terrain.bin", terrainBlock);
}

// ---- the tree -----------------------------------------------------------------------------------------

zCVob* BoxVob(const zVECTOR3& mins, const zVECTOR3& maxs) {
    // An object with nothing but a world box, which is what leaf placement looks at. The caller
    // owns the reference and has to take the object out of the tree before releasing it.
    auto* vob = new zCVob;
    vob->AssignWorldBBox(zTAlignedBox3D(mins, maxs));
    return vob;
}

// Makes the three kinds of light the tests tell apart: still (static), moving (canMove) and
// dynamic (neither). As with BoxVob, the caller removes and releases it.
zCVobLight* Light(const zVECTOR3& at, float range, bool isStatic, bool canMove = false) {
    auto* light = new zCVobLight;
    light->SetWorldPos(at);
    light->ChangeRange(range, true);
    light->SetIsStatic(isStatic);
    light->GetLightData().canMove = canMove;
    return light;
}

TEST(BspTreeTest, PointsNearASplitAndPolygonOrderOfRuns) {
    zCMesh* mesh = new zCMesh;
    zCMaterial* material = new zCMaterial("M");
    auto quad = [&](float x) {
        return AddQuad(mesh, {x, 0, 0}, {x + 1, 0, 0}, {x + 1, 0, 1}, {x, 0, 1}, {0, 1, 0}, material);
    };
    zCPolygon* portal = quad(1);
    portal->flags |= 1;
    zCPolygon* sectorPoly = quad(2);
    sectorPoly->flags |= zCPolygon::FLAG_SECTOR_POLY;
    zCPolygon* plain = quad(3);
    zCPolygon* behind = quad(-3);
    zCBspBuildTree build;
    build.mesh = mesh;
    // The front leaf's polygons are handed over in the reverse of the order expected after
    // building, so the sorting cannot pass by chance.
    build.root = Node(0, 0.0f, Leaf({sectorPoly, portal, plain}), Leaf({behind}));
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    // A point slightly behind the split still counts as in front. The tolerance lies between the
    // two distances tried: 0.001 goes to the front leaf, 0.01 to the back.
    EXPECT_EQ(tree.FindLeafOfPoint(zVECTOR3(-0.001f, 0, 0)), tree.GetLeaf(0));
    EXPECT_EQ(tree.FindLeafOfPoint(zVECTOR3(-0.01f, 0, 0)), tree.GetLeaf(1));
    const zTBspLeaf* front = tree.GetLeaf(0);
    ASSERT_EQ(front->numPolys, 3);
    // Plain polygons come first, then portals, then sector polygons.
    EXPECT_EQ(front->polyList[0], plain);
    EXPECT_EQ(front->polyList[1], portal);
    EXPECT_EQ(front->polyList[2], sectorPoly);
    EXPECT_EQ(front->lightPosition, zVECTOR3(-99, -99, -99));
    mesh->Release();
    material->Release();
}

TEST(BspTreeTest, LightsArePlacedByRangeOrderedAndStillOnesOnOddFramesOnly) {
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    zTBspLeaf* front = tree.GetLeaf(0);
    zTBspLeaf* back = tree.GetLeaf(1);
    zCVobLight* still = Light(zVECTOR3(300, 150, 200), 50, true);  // front only
    // Its range covers x from 180 to 280 and so crosses the split at 200; the lights at x = 300
    // reach down to 250 and stay in front.
    zCVobLight* reaching = Light(zVECTOR3(230, 150, 200), 50, true);  // range across the split
    zCVobLight* moving = Light(zVECTOR3(300, 150, 200), 50, false, true);
    zCVobLight* dynamic = Light(zVECTOR3(300, 150, 200), 50, false);
    zCBspTree::s_frameStamp = 1;
    for (zCVobLight* light : {dynamic, still, moving}) tree.PlaceVob(light);
    tree.PlaceVob(reaching);
    // Still lights go to the head of the list and the others to its tail. Placing dynamic, still,
    // moving and then reaching gives reaching, still, dynamic, moving.
    EXPECT_EQ(front->lightList, (std::vector<zCVobLight*>{reaching, still, dynamic, moving}));
    EXPECT_EQ(back->lightList, (std::vector<zCVobLight*>{reaching}));

    // Even frame: the still light keeps its leafs, the moving one follows.
    zCBspTree::s_frameStamp = 2;
    still->SetWorldPos(zVECTOR3(100, 150, 200));
    moving->SetWorldPos(zVECTOR3(100, 150, 200));
    tree.PlaceVob(still);
    tree.PlaceVob(moving);
    // PlaceVob left the still light where it was although it has moved to x = 100. Its change is
    // taken up on the next odd frame, below.
    EXPECT_EQ(back->lightList, (std::vector<zCVobLight*>{reaching, moving}));
    zCBspTree::s_frameStamp = 3;
    tree.PlaceVob(still);
    EXPECT_EQ(back->lightList, (std::vector<zCVobLight*>{still, reaching, moving}));

    tree.ComputeLeafLightPositions();
    // By now the still light has moved to the back leaf, so reaching heads the front list and
    // gives its position.
    EXPECT_EQ(front->lightPosition, zVECTOR3(230, 150, 200));
    for (zCVobLight* light : {still, reaching, moving, dynamic}) {
        tree.RemoveVob(light);
        light->Release();
    }
    EXPECT_TRUE(front->lightList.empty());
    // The stamp is static and shared by all trees, so it is put back for the tests that follow.
    zCBspTree::s_frameStamp = 0;
}

TEST(BspTreeTest, DestroyingLeafsWithObjectsLogsOnceAndRepairs) {
    // The fault is reported once per process run and this flag remembers it. It is reset so that
    // an earlier test cannot have used up the report.
    zCBspTree::s_leafFaultShown = false;
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    // The box spans x = 150 to 250 across the split at 200, so both leafs hold it. Two leafs are
    // destroyed with an object in them, yet one fault is logged.
    zCVob* across = BoxVob(zVECTOR3(150, 0, 10), zVECTOR3(250, 10, 20));
    tree.PlaceVob(across);
    EXPECT_EQ(tree.GetLeaf(0)->vobList.size(), 1u);
    EXPECT_EQ(tree.GetLeaf(1)->vobList.size(), 1u);
    testsupport::LogCapture log;
    tree.ClearTree();
    // The hex escape stands for a single raw byte and ends before the s, which is not a hex digit.
    EXPECT_EQ(log.Count("M: BSP leaf destroyed, but had still vob(s) in it\xB4s lists."), 1);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
    // A cleared tree has one leaf; placing puts the object there.
    tree.PlaceVob(across);
    EXPECT_EQ(tree.GetRoot()->IsLeaf(), true);
    EXPECT_EQ(tree.GetLeaf(0)->vobList.size(), 1u);
    tree.RemoveVob(across);
    across->Release();
}

// A subtree's objects and lights are collected once each; converting a new
// compile-time tree moves every object and light of the old one into the new
// leafs, and the old leafs go without a fault.
TEST(BspTreeTest, RebuildingMovesWhatTheOldTreeHeld) {
    zCBspTree::s_leafFaultShown = false;
    BoxRoom room;
    zCBspTree tree;
    tree.BuildFromCompileTree(room.build);
    zCVob* across = BoxVob(zVECTOR3(150, 0, 10), zVECTOR3(250, 10, 20));
    zCVob* back = BoxVob(zVECTOR3(10, 0, 10), zVECTOR3(20, 10, 20));
    zCVobLight* lamp = Light(zVECTOR3(200, 150, 200), 80, false);
    for (zCVob* vob : {across, back, static_cast<zCVob*>(lamp)}) tree.PlaceVob(vob);
    struct Case {
        zTBspBase* node;
        std::vector<zCVob*> vobs;
    } cases[] = {{tree.GetRoot(), {across, back}}, {tree.GetLeaf(0), {across}}, {tree.GetLeaf(1), {across, back}}};
    for (const Case& c : cases) {
        std::vector<zCVob*> vobs;
        std::vector<zCVobLight*> lights;
        // Collecting marks what it has seen with the current stamp, so that an object in several
        // leafs is listed once. A new stamp is needed before each collection, or objects found by
        // the one before would be passed over.
        zCBspTree::NextQueryStamp();
        tree.CollectSubtreeVobs(c.node, vobs);
        zCBspTree::NextQueryStamp();
        tree.CollectSubtreeLights(c.node, lights);
        // The order of collection is not part of the check, so both lists are sorted by address
        // before they are compared.
        std::sort(vobs.begin(), vobs.end());
        std::vector<zCVob*> expected = c.vobs;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(vobs, expected);
        EXPECT_EQ(lights, std::vector<zCVobLight*>{lamp});
    }

    testsupport::LogCapture log;
    BoxRoom rebuilt;
    tree.BuildFromCompileTree(rebuilt.build);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
    EXPECT_EQ(tree.GetLeaf(0)->vobList, std::vector<zCVob*>{across});
    EXPECT_EQ(tree.GetLeaf(1)->vobList.size(), 2u);
    EXPECT_EQ(tree.GetLeaf(0)->lightList, std::vector<zCVobLight*>{lamp});
    EXPECT_EQ(tree.GetLeaf(1)->lightList, std::vector<zCVobLight*>{lamp});
    // Counts objects, not leaf entries: the two boxes and the lamp make 3, although both leafs
    // hold two of them.
    EXPECT_EQ(zCBspTreeTestAccess::GetNumPlacedVobs(tree), 3);
    for (zCVob* vob : {across, back, static_cast<zCVob*>(lamp)}) {
        tree.RemoveVob(vob);
        vob->Release();
    }
}

TEST(BspTreeTest, CompileTimeQueriesAndLeakPolygons) {
    zCMesh* mesh = new zCMesh;
    auto* material = new zCMaterial("M");
    zCPolygon* floor = AddQuad(mesh, {-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}, {0, 1, 0}, material);
    zCPolygon* wall = AddQuad(mesh, {0, 0, -50}, {0, 100, -50}, {0, 100, 50}, {0, 0, 50}, {1, 0, 0}, material);
    zCBspBuildTree build;
    build.mesh = mesh;
    // A missing child stands for solid space. The queries below depend on it, and so does the leak
    // search.
    build.root = Node(1, 0.0f, Leaf({floor, wall}), nullptr);  // below the floor is solid

    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    EXPECT_EQ(build.TraceRay(zVECTOR3(5, 50, 5), zVECTOR3(5, -50, 5), hit, poly), 1);
    EXPECT_EQ(poly, floor);
    // The segment lies entirely in the solid half. That is reported as a hit, but with no polygon.
    EXPECT_EQ(build.TraceRay(zVECTOR3(5, -10, 5), zVECTOR3(5, -20, 5), hit, poly), 1);  // solid
    EXPECT_EQ(poly, nullptr);
    EXPECT_EQ(build.TraceRay(zVECTOR3(5, 50, 5), zVECTOR3(5, 60, 5), hit, poly), 0);
    std::vector<zCPolygon*> found;
    // The box from y = -5 to -1 lies wholly in the solid half and finds nothing; the next one
    // reaches up to y = 1 and finds both polygons of the open leaf.
    build.GatherPolysInBox(zTAlignedBox3D(zVECTOR3(-1, -5, -1), zVECTOR3(1, -1, 1)), found);
    EXPECT_TRUE(found.empty());
    build.GatherPolysInBox(zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)), found);
    EXPECT_EQ(found.size(), 2u);

    // The wall's back lies in open space: a leak; the floor's back is solid.
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    std::vector<zCPolygon*> leaks;
    EXPECT_EQ(tree.MarkLeakPolys(leaks), 1);
    EXPECT_EQ(leaks, std::vector<zCPolygon*>{wall});
    // The leak is made visible by giving the wall a material with full green. The floor keeps the
    // material both shared, so that one must not be recoloured in place.
    EXPECT_EQ(wall->GetMaterial()->GetColor().g, 255);
    EXPECT_EQ(floor->GetMaterial(), material);
    mesh->Release();
    material->Release();
}

// ---- queries ------------------------------------------------------------------------------------------

TEST(BspQueryTest, FlagsSelectWhatStopsARay) {
    zCMesh* mesh = new zCMesh;
    auto* plainMat = new zCMaterial("PLAIN");
    auto* ghostMat = new zCMaterial("GHOST");
    // With no collision detection set, rays pass the ghost square unless s_testNoCollDetPolys is
    // on, as tried at the end.
    ghostMat->SetNoCollDet(true);
    auto* blendMat = new zCMaterial("BLEND");
    blendMat->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    auto* waterMat = new zCMaterial("WATER");
    waterMat->SetMatGroup(zMAT_GROUP_WATER);
    waterMat->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
    auto square = [&](float y, zCMaterial* m) {
        return AddQuad(mesh, {-10, y, -10}, {10, y, -10}, {10, y, 10}, {-10, y, 10}, {0, 1, 0}, m);
    };
    // The squares are stacked, so a ray from y = 100 down crosses portal (50), water (40), blend
    // (30), ghost (20) and floor (0) in this order. The expected polygon shows which of them the
    // flags let through.
    zCPolygon* floor = square(0, plainMat);
    zCPolygon* ghost = square(20, ghostMat);
    zCPolygon* blend = square(30, blendMat);
    zCPolygon* water = square(40, waterMat);
    zCPolygon* portal = square(50, plainMat);
    portal->flags |= 2;
    zCBspBuildTree build;
    build.mesh = mesh;
    build.root = Leaf({floor, ghost, blend, water, portal});
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    zCVob* far = BoxVob(zVECTOR3(5, 200, 5), zVECTOR3(6, 201, 6));  // in the leaf, off the segment
    zCVob* near = BoxVob(zVECTOR3(-1, 10, -1), zVECTOR3(1, 11, 1));
    // The lamp lies on the segment but is not counted as crossed; it appears when 0x2000 asks for
    // the whole content of the leaf.
    zCVobLight* lamp = Light(zVECTOR3(0, 60, 0), 5, false);
    for (zCVob* vob : {far, near}) tree.PlaceVob(vob);
    tree.PlaceVob(lamp);

    struct Case {
        int flags;
        float fromY, toY;
        zCPolygon* expected;
        size_t vobs;
    };
    const Case cases[] = {
        {0x0000, 100, -10, floor, 1},  // first hit in run order, though others lie nearer
        {0x0020, 100, -10, blend, 1},  // nearest; water, portal and the ghost pass
        {0x0060, 100, -10, portal, 1},  // portals can be hit
        {0x0100, 100, -10, floor, 1},  // opaque only: the blended one passes
        {0x0120, 100, -10, floor, 1},  //
        {0x0300, 100, -10, water, 1},  // water follows its own bit
        {0x0220, 100, -10, water, 1},  //
        {0x0010, 100, -10, nullptr, 1},  // no polygons tested
        {0x0020, -10, 100, nullptr, 1},  // backs are not hit
        {0x0420, -10, 100, floor, 1},  // both sides
        {0x2020, 100, -10, blend, 3},  // every object and light of the leaf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " from " << c.fromY);
        zVECTOR3 hit;
        // Starts as a value that is not null, so that a miss has to write null itself.
        zCPolygon* poly = reinterpret_cast<zCPolygon*>(1);
        // The list starts with a stale entry that TraceRay must drop. With far left in it, the
        // expected count of 1, for near alone, would be 2.
        std::vector<zCVob*> vobs{far};
        EXPECT_EQ(tree.TraceRay(zVECTOR3(0, c.fromY, 0), zVECTOR3(0, c.toY, 0), c.flags, hit, poly, &vobs),
                  c.expected != nullptr);
        EXPECT_EQ(poly, c.expected);
        EXPECT_EQ(vobs.size(), c.vobs);
        if (c.expected) {
            // The squares are horizontal, so the height of one corner is the height of the hit.
            EXPECT_NEAR(hit.y, c.expected->GetVertex(0).y, 1e-3f);
        }
    }
    zCBspTree::s_testNoCollDetPolys = true;
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    // Starts at y = 25, below the blended square at 30, so the ghost at 20 is the first in the
    // way.
    EXPECT_TRUE(tree.TraceRay(zVECTOR3(0, 25, 0), zVECTOR3(0, -10, 0), 0x20, hit, poly, nullptr));
    EXPECT_EQ(poly, ghost);
    // The switch is static; left on, it would change the rays of later tests.
    zCBspTree::s_testNoCollDetPolys = false;

    tree.RemoveVob(lamp);
    lamp->Release();
    for (zCVob* vob : {far, near}) {
        tree.RemoveVob(vob);
        vob->Release();
    }
    mesh->Release();
    for (zCMaterial* m : {plainMat, ghostMat, blendMat, waterMat}) m->Release();
}

// Both polygons reach across the split, but a is listed in the front leaf alone and b in the back
// leaf alone. The polygon found therefore tells which child was searched.
TEST(BspQueryTest, SplitCoordinatesGoToOneSide) {
    zCMesh* mesh = new zCMesh;
    auto* material = new zCMaterial("M");
    zCPolygon* a = AddQuad(mesh, {-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}, {0, 1, 0}, material);
    zCPolygon* b = AddQuad(mesh, {-10, 5, -10}, {10, 5, -10}, {10, 5, 10}, {-10, 5, 10}, {0, 1, 0}, material);
    zCBspBuildTree build;
    build.mesh = mesh;
    build.root = Node(0, 0.0f, Leaf({a}), Leaf({b}));
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    // A segment on the split coordinate walks the front child only.
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    // b lies at y = 5 and would be met before a at y = 0 if the back child were walked as well.
    EXPECT_TRUE(tree.TraceRay(zVECTOR3(0, 10, 0), zVECTOR3(0, -10, 0), 0x20, hit, poly, nullptr));
    EXPECT_EQ(poly, a);
    // A box touching the split with its max coordinate searches the back only.
    zCPolygon** found = nullptr;
    int count = 0;
    EXPECT_EQ(
        tree.GatherPolysInBox(tree.GetRoot(), zTAlignedBox3D(zVECTOR3(-5, -1, -5), zVECTOR3(0, 6, 5)), found, count),
        1);
    ASSERT_EQ(count, 1);
    // a lies inside the box too, at y = 0 between -1 and 6, but is listed only in the front leaf,
    // which is not searched.
    EXPECT_EQ(found[0], b);
    EXPECT_EQ(
        tree.GatherPolysInBox(tree.GetRoot(), zTAlignedBox3D(zVECTOR3(-5, 7, -5), zVECTOR3(5, 9, 5)), found, count), 0);
    mesh->Release();
    material->Release();
}

TEST(BspQueryTest, ObjectsInManyLeafsAreGatheredOnce) {
    TerrainGrid grid(6, 100.0f, 2);
    zCBspTree tree;
    tree.BuildFromCompileTree(grid.build);
    ASSERT_GT(tree.GetNumLeafs(), 8);
    zCVob* wide = BoxVob(zVECTOR3(120, 0, 120), zVECTOR3(380, 50, 380));
    zCVob* small = BoxVob(zVECTOR3(10, 0, 10), zVECTOR3(20, 50, 20));
    tree.PlaceVob(wide);
    tree.PlaceVob(small);
    // The box is 380 - 120 = 260 wide. This holds for a full extent; a half extent would be 130.
    EXPECT_GE(wide->GetBBox3DWorld().GetExtent().x, 200.0f);
    int leafsWithWide = 0;
    for (int i = 0; i < tree.GetNumLeafs(); ++i)
        for (zCVob* vob : tree.GetLeaf(i)->vobList) leafsWithWide += vob == wide;
    EXPECT_GE(leafsWithWide, 3);
    std::vector<zCVob*> found;
    tree.GatherVobsInBox(zTAlignedBox3D(zVECTOR3(100, -10, 100), zVECTOR3(500, 60, 500)), found);
    // The box reaches wide in several leafs, yet it is listed once. small ends at 20 and stays
    // outside the box, which starts at 100.
    EXPECT_EQ(found, std::vector<zCVob*>{wide});
    std::vector<zCVob*> crossed;
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    // A flat diagonal through both boxes at y = 40, below their tops at 50. The flag 0x10 leaves
    // out the polygons, so the terrain cannot end the ray early.
    tree.TraceRay(zVECTOR3(0, 40, 0), zVECTOR3(590, 40, 590), 0x10, hit, poly, &crossed);
    EXPECT_EQ(crossed.size(), 2u);
    EXPECT_EQ(zCBspTreeTestAccess::GetNumPlacedVobs(tree), 2);
    for (zCVob* vob : {wide, small}) {
        tree.RemoveVob(vob);
        vob->Release();
    }
}

// Compares the tree with a plain search over all polygons, first without and then with a cache.
// One cache serves all 300 rays, so an entry wrongly kept from an earlier ray would show up as a
// wrong hit.
TEST(BspQueryTest, TerrainRaysMatchABruteForceSearchWithAndWithoutCache) {
    TerrainGrid grid(12, 50.0f, 4);
    zCBspTree tree;
    tree.BuildFromCompileTree(grid.build);
    zCRayCache cache;
    // A fixed seed repeats the same rays on each run with the same C library, so a failing index
    // can be looked at again.
    srand(7);
    auto rnd = [](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rand()) / static_cast<float>(RAND_MAX);
    };
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        const zVECTOR3 start(rnd(0, 600), rnd(60, 300), rnd(0, 600));
        const zVECTOR3 end(rnd(0, 600), rnd(-20, 10), rnd(0, 600));
        // Beyond 1, the far end of the segment, so the first intersection found replaces it.
        float best = 2.0f;
        zCPolygon* expected = nullptr;
        for (zCPolygon* poly : grid.polys) {
            zVECTOR3 p;
            float alpha;
            if (poly->RayIntersection(start, end - start, p, alpha) && alpha < best) best = alpha, expected = poly;
        }
        for (bool cached : {false, true}) {
            // Set before each cached ray, since the setting is for the next ray and not for those
            // after it.
            if (cached) tree.SetNextRayCache(&cache);
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            const bool found = tree.TraceRay(start, end, 0x20, hit, poly, nullptr);
            ASSERT_EQ(found, expected != nullptr) << i << (cached ? " cached" : "");
            if (!expected) continue;
            const zVECTOR3 want = start + (end - start) * best;
            // The points are compared, not the polygons: on a shared edge either neighbour is a
            // correct answer, and both give the same point.
            EXPECT_NEAR((hit - want).Length(), 0.0f, 0.05f) << i;
            // Counts a ray once, in its uncached pass. The check for more than 200 hits ensures
            // that the comparison was not made mostly of misses.
            hits += !cached;
        }
    }
    EXPECT_GT(hits, 200);
}

// ---- ray cache ------------------------------------------------------------------------------------------

std::vector<std::string> g_assertions;
void RecordAssertion(const char* expression, const char*, unsigned, const zSTRING&) {
    g_assertions.push_back(expression);
}

TEST(RayCacheTest, FirstRayRecomputesTheSameRayReusesAndCastsDoNotNest) {
    TerrainGrid grid(8, 50.0f, 4);
    zCBspTree tree;
    tree.BuildFromCompileTree(grid.build);
    zCRayCache cache;
    // Almost vertical, moving 5 units sideways, so the ray stays within one leaf and the cache
    // ends up with one entry.
    const zVECTOR3 start(120, 100, 130), end(125, -50, 135);
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    tree.SetNextRayCache(&cache);
    ASSERT_TRUE(tree.TraceRay(start, end, 0x20, hit, poly, nullptr));
    const zCPolygon* firstHit = poly;
    const float first = cache.GetRecomputeRatio();
    const int leafPolys = cache.GetFirstEntry()->leaf->numPolys;
    // On a fresh cache each polygon of the leaf is computed, out of one more than the leaf has
    // polygons. A leaf with 4 polygons gives 4 / 5 = 0.8.
    EXPECT_FLOAT_EQ(first, static_cast<float>(leafPolys) / (leafPolys + 1));
    EXPECT_EQ(cache.GetNumEntries(), 1);

    tree.SetNextRayCache(&cache);
    ASSERT_TRUE(tree.TraceRay(start, end, 0x20, hit, poly, nullptr));
    EXPECT_EQ(poly, firstHit);
    // The same ray again takes its answer from the cache, so nothing is recomputed and the ratio
    // is exactly zero.
    EXPECT_EQ(cache.GetRecomputeRatio(), 0.0f);

    // A ray across many leafs, then a short one: the chain keeps the last ray's leafs.
    tree.SetNextRayCache(&cache);
    tree.TraceRay(zVECTOR3(0, 30, 0), zVECTOR3(399, 30, 399), 0x20, hit, poly, nullptr);
    EXPECT_GT(cache.GetNumEntries(), 2);
    tree.SetNextRayCache(&cache);
    tree.TraceRay(start, end, 0x20, hit, poly, nullptr);
    EXPECT_EQ(cache.GetNumEntries(), 1);

    g_assertions.clear();
    // The hook records and returns, so the run goes on past the failed assertions.
    zassertHooks().reportAssertion = RecordAssertion;
    // The first BeginRay is fine, the second fails "!s_casting". The first EndRay ends the cast,
    // so the second fails "s_casting". The state is left as not casting.
    cache.BeginRay(start, end);
    cache.BeginRay(start, end);
    cache.EndRay();
    cache.EndRay();
    zassertHooks().reportAssertion = nullptr;
    EXPECT_EQ(g_assertions, (std::vector<std::string>{"!s_casting", "s_casting"}));
}

// A polygon is found through the cache whichever way its corners wind.
TEST(RayCacheTest, PolygonsOfEitherWindingAreFound) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "clockwise" : "counter-clockwise");
        std::vector<zVECTOR3> corners = {{0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0}};
        if (reversed) std::reverse(corners.begin(), corners.end());
        // Lives on the stack, so the tree has to let go of it before the loop body ends.
        zCPolygon floor;
        floor.SetVertices(corners);
        zCBspTree tree;
        zCBspTreeTestAccess::BuildFlat(tree, {&floor});
        zCRayCache cache;
        for (int pass = 0; pass < 2; ++pass) {
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            tree.SetNextRayCache(&cache);
            // Backs are not hit with 0x20, so the ray starts on the side the normal points to.
            // down is the start point, and both directions go through the middle of the square at
            // (50, 0, 50).
            const zVECTOR3 down = floor.GetNormal().y > 0 ? zVECTOR3(50, 50, 50) : zVECTOR3(50, -50, 50);
            const zVECTOR3 end = floor.GetNormal().y > 0 ? zVECTOR3(50, -50, 50) : zVECTOR3(50, 50, 50);
            ASSERT_TRUE(tree.TraceRay(down, end, 0x20, hit, poly, nullptr)) << pass;
            EXPECT_EQ(poly, &floor);
        }
        EXPECT_EQ(cache.GetRecomputeRatio(), 0.0f) << "the second ray reuses the first's answer";
        tree.ClearTree();
    }
}

TEST(RayCacheTest, LeafsGoingAwayLeaveNoEntries) {
    TerrainGrid grid(4, 50.0f, 4);
    // On the heap so that the tree can be destroyed while the cache lives on.
    auto tree = std::make_unique<zCBspTree>();
    tree->BuildFromCompileTree(grid.build);
    zCRayCache cache;
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    tree->SetNextRayCache(&cache);
    tree->TraceRay(zVECTOR3(0, 100, 0), zVECTOR3(199, -10, 199), 0x20, hit, poly, nullptr);
    EXPECT_GT(cache.GetNumEntries(), 0);
    tree.reset();
    // Entries point at leafs. The tree's destruction must take them out of the cache, or the next
    // ray would follow pointers to freed leafs.
    EXPECT_EQ(cache.GetNumEntries(), 0);
}

}  // namespace

namespace {

// A texture whose alpha channel shows once its data is loaded.
class SeeThroughTexture : public zCTexture {
public:
    // The alpha flag is set here and not at construction, so asking an unloaded texture gives the
    // wrong answer: no alpha.
    int LoadData() override {
        SetTextureFlag(FLAG_ALPHA, true);
        return 1;
    }
    int ReleaseData() override { return 1; }
};

}  // namespace

// Walls of a texture not yet in memory are judged by the loaded texture: a
// see-through one makes no occluder.
TEST(BspOccluders, WallsWithATextureThatTurnsOutSeeThroughAreNoOccluders) {
    zCResourceManager manager;
    // Texture loading goes through this global. It points at a local manager, so it is set back to
    // null before that goes out of scope.
    zresMan = &manager;
    int occluders[2] = {0, 0};
    // The first pass, without a texture, proves that the room does yield occluders; without it the
    // zero of the second pass would say nothing.
    for (int seeThrough : {0, 1}) {
        bsptest::BoxRoom room;
        auto* texture = seeThrough ? static_cast<zCTexture*>(new SeeThroughTexture()) : nullptr;
        if (texture) {
            texture->SetObjectName("SEETHROUGH.TGA");
            room.material->AssignTexture(texture);
            // Drops the reference from new. The texture stays usable on the next line because the
            // material holds its own.
            texture->Release();
            // The test depends on this: if the texture were loaded already, its alpha flag would
            // be visible and SelectOccluders would not have to load it.
            ASSERT_FALSE(texture->IsLoaded());
        }
        zCBspTree tree;
        tree.BuildFromCompileTree(room.build);
        tree.SelectOccluders();
        for (int i = 0; i < room.mesh->GetNumPoly(); ++i)
            occluders[seeThrough] += (room.mesh->Poly(i)->flags & zCPolygon::FLAG_OCCLUDER) ? 1 : 0;
    }
    zresMan = nullptr;
    EXPECT_GT(occluders[0], 0);
    EXPECT_EQ(occluders[1], 0);
}
