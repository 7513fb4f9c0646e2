// The compiled mesh file: chunk layout, byte-exact rewrite, versions and
// damaged copies.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "tests/support/archive_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One entry of the chunk list. On disk a chunk is a 6-byte header, a 16-bit id and a 32-bit length
// without the header, followed by its data. The field data is an offset into the byte vector, not
// a pointer, so it also fits a patched copy as long as nothing before it changed size.
struct Chunk {
    uint16_t id;
    uint32_t length;
    size_t data;
};

// Walks the file from header to header: a chunk at offset 0 with length 19 has its data at 6, and
// the next header is looked for at 25. The length is not checked against the file size, so a chunk
// that claims too much is still listed and ends the walk.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> chunks;
    size_t pos = 0;
    while (pos + 6 <= bytes.size()) {
        Chunk c;
        // The id is put together low byte first. The length is copied with memcpy because offset
        // pos + 2 need not be aligned; this takes the host to be little-endian, like the file.
        c.id = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        std::memcpy(&c.length, &bytes[pos + 2], 4);
        c.data = pos + 6;
        chunks.push_back(c);
        pos = c.data + c.length;
    }
    return chunks;
}

// A box room: six inward quads, two materials, shared corners.
zCMesh* Room(zCMaterial* wall, zCMaterial* floor) {
    auto* mesh = new zCMesh;
    mesh->SetMeshName("ROOM.3DS");
    zCPolyVertex* c[8];
    // The three bits of k choose the side on x, y and z: corner 5 (binary 101) lies at (100, -50,
    // 100).
    for (int k = 0; k < 8; ++k)
        c[k] =
            mesh->AddVertex(zVECTOR3((k & 1) ? 100.0f : -100.0f, (k & 2) ? 50.0f : -50.0f, (k & 4) ? 100.0f : -100.0f));
    // Quad 4 uses the corners with bit 1 clear, all at y = -50, so it is the one that gets the
    // floor material. Corner 0 comes first in quads 0, 2 and 4, which the tests use to check that
    // polygons share vertices.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
    for (int q = 0; q < 6; ++q) {
        zCPolygon* poly = mesh->AddPoly(c[quads[q][0]], c[quads[q][1]], c[quads[q][2]], c[quads[q][3]]);
        poly->SetMaterial(q == 4 ? floor : wall);
        for (int k = 0; k < 4; ++k) {
            poly->SetVertexUV(k, zVECTOR2(k * 0.5f + 3.25f, k * 0.25f));
            // The light differs from quad to quad (0, 40, up to 200, still within a byte) and the
            // texture coordinates differ within a quad. No two of the 24 corners have equal
            // features, so none can be merged when the mesh is written.
            poly->GetFeature(k)->staticLight = zRGBA(static_cast<uint8_t>(q * 40), 10, 20, 255);
            // Set apart from the static light on purpose: the tests can then see that writing
            // leaves it alone and that reading replaces it.
            poly->GetFeature(k)->dynamicLight = zRGBA(1, 2, 3, 4);
        }
    }
    mesh->SetFlatFeatureNormals();
    mesh->CalcBBox3D(false);
    return mesh;
}

TEST(MeshFileTest, ChunksAndRewrite) {
    auto* wall = new zCMaterial(zSTRING("MSH_WALL"));
    auto* floor = new zCMaterial(zSTRING("MSH_FLOOR"));
    zCMesh* mesh = Room(wall, floor);
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    // Vertices and features are left as they were: the features shared for
    // the writing go back to their polygons.
    for (int k = 0; k < mesh->GetNumVert(); ++k) EXPECT_EQ(mesh->Vertex(k)->transformSlot, 0);
    // The mesh's own feature list has to be empty again after the writing, and the unequal dynamic
    // light of Room shows that the polygon got its own values back.
    EXPECT_EQ(mesh->Poly(0)->GetFeature(0)->dynamicLight, zRGBA(1, 2, 3, 4));
    EXPECT_EQ(mesh->GetNumFeat(), 0);

    const std::vector<Chunk> chunks = Chunks(bytes);
    // The order matters as much as the ids. A lightmap chunk, 0xB026, would stand between 0xB020
    // and 0xB030, but this room has no lightmaps. The last id is the end mark, which has no data.
    const uint16_t ids[] = {0xB000, 0xB010, 0xB020, 0xB030, 0xB040, 0xB050, 0xB060};
    ASSERT_EQ(chunks.size(), 7u);
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(chunks[k].id, ids[k]) << k;
    // The header data begins with the 16-bit file version; this is its low byte.
    EXPECT_EQ(bytes[chunks[0].data], 9);
    // No source below the mesh directory: no name, no time stamp.
    EXPECT_EQ(chunks[0].length, 2u + 16u + 1u);
    // The tables begin with a 32-bit count. Eight vertices of three floats make 4 + 96 = 100
    // bytes, 24 features of 24 bytes make 580, and six polygons of a 24-byte head and four 8-byte
    // corners make 4 + 6 * 56 = 340.
    EXPECT_EQ(chunks[3].length, 4u + 8u * 12u);
    EXPECT_EQ(chunks[4].length, 4u + 24u * 24u);
    EXPECT_EQ(chunks[5].length, 4u + 6u * (24u + 8u * 4u));
    EXPECT_EQ(chunks[6].length, 0u);
    EXPECT_EQ(chunks.back().data, bytes.size());

    // Both reading modes give the same mesh and write the same bytes.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "per polygon");
        testsupport::LogCapture log;
        auto* read = new zCMesh;
        ASSERT_EQ(read->LoadMSH(bytes.data(), bytes.size(), shared), 1);
        EXPECT_EQ(read->HasBlockStorage(), true);
        // Shared reading keeps the 24 file records in one list of the mesh, and polygons point
        // into it. Reading per polygon leaves that list empty.
        EXPECT_EQ(read->GetNumFeat(), shared ? 24 : 0);
        EXPECT_EQ(read->GetNumVert(), 8);
        EXPECT_EQ(read->GetNumPoly(), 6);
        EXPECT_EQ(read->hasLightmaps, 0);
        EXPECT_EQ(read->Poly(4)->GetMaterial(), floor);  // shared by name
        // The dynamic light starts out as the static light, so the value 1, 2, 3, 4 from Room does
        // not come back from the file.
        EXPECT_EQ(read->Poly(0)->GetFeature(0)->dynamicLight, read->Poly(0)->GetFeature(0)->staticLight);
        EXPECT_EQ(read->Poly(0)->GetPolyVertex(0), read->Poly(2)->GetPolyVertex(0));
        EXPECT_EQ(read->GetBBox3D(), mesh->GetBBox3D());
        std::vector<uint8_t> again;
        read->SaveMSH(again);
        // The dates in the archives are taken out on both sides, since the two writes may happen
        // at different times. The rest has to agree byte for byte.
        EXPECT_EQ(testsupport::WithoutArchiveDates(again), testsupport::WithoutArchiveDates(bytes));
        EXPECT_EQ(read->GetNumFeat(), 0) << "the writing gives the features back to the polygons";
        // The first edit moves the records to the pools and unshares.
        read->DeletePoly(read->Poly(5));
        // Polygon 5 is the ceiling, so the floor stays polygon 4 in the checks below. From this
        // edit on the mesh must no longer use the block storage of the reading, also when it was
        // read shared.
        EXPECT_FALSE(read->HasBlockStorage());
        EXPECT_EQ(read->GetNumFeat(), 0);
        EXPECT_EQ(read->GetNumPoly(), 5);
        EXPECT_EQ(read->Poly(4)->GetMaterial(), floor);
        EXPECT_NE(read->Poly(0)->GetFeature(0), read->Poly(2)->GetFeature(0));
        // A polygon added after the move shows that the vertices are still valid and that the mesh
        // can grow again.
        read->AddPoly(read->Vertex(0), read->Vertex(1), read->Vertex(2));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
        read->Release();
    }
    mesh->Release();

    // Without materials: no material chunk.
    zCMesh* quad = zCMesh::MakeQuad(true);
    std::vector<uint8_t> plain;
    quad->SaveMSH(plain);
    for (const Chunk& c : Chunks(plain)) EXPECT_NE(c.id, 0xB020);
    quad->Release();
    wall->Release();
    floor->Release();
}

// Writes one good file and damages copies of it in a single place at a time. A refused file must
// give 0, log exactly one fault and leave the mesh without polygons, in both reading modes.
TEST(MeshFileTest, RefusedFiles) {
    auto* wall = new zCMaterial(zSTRING("MSH_WALL2"));
    zCMesh* mesh = Room(wall, wall);
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    mesh->Release();
    const std::vector<Chunk> chunks = Chunks(bytes);
    // Returns a copy with some bytes overwritten from offset at. The size stays the same, so the
    // offsets in chunks remain valid for the copy; the new bytes must fit before its end.
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> copy = bytes;
        for (size_t k = 0; k < with.size(); ++k) copy[at + k] = with[k];
        return copy;
    };
    // The polygon table starts with its 32-bit count, so the first record is at polys + 4. In a
    // record the material index is at 0, the lightmap index at 2, the corner count at 23, and the
    // corners start at 24.
    const size_t polys = chunks[5].data;
    // The first corner of the table's last polygon record.
    size_t lastCorner = polys + 4;
    // Steps over whole records and, in the last one, only over its 24-byte head. Six quads give
    // polys + 4 + 5 * 56 + 24 = polys + 308. Two bytes of the count are enough for a table this
    // small.
    for (uint32_t k = 0, n = bytes[polys] | bytes[polys + 1] << 8; k < n; ++k) {
        const size_t corners = bytes[lastCorner + 23];
        if (k + 1 < n) lastCorner += 24 + corners * 8;
        else lastCorner += 24;
    }
    {
        testsupport::LogCapture log;
        auto* m = new zCMesh;
        // The patched copy is a temporary that lives until the call has returned, so its data
        // pointer is valid for the reading. It is as long as bytes, whose size can be passed for
        // it.
        EXPECT_EQ(m->LoadMSH(patched(chunks[0].data, {8, 0}).data(), bytes.size()), 0);  // version 8
        m->Release();
    }
    struct Damage {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The bad values lie past what the file holds: 99 with eight vertices, material 5 with one
    // material, lightmap 0 with no lightmap list. A length field sits 4 bytes before its data.
    // With 39 corners the first record takes 24 + 312 = 336 bytes, exactly the space of all six,
    // and nothing is left for the other five.
    const Damage damaged[] = {
        {"cut", std::vector<uint8_t>(bytes.begin(), bytes.end() - 20)},
        {"vertex count", patched(chunks[3].data, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"vertex index", patched(polys + 4 + 24, {99, 0, 0, 0})},
        {"vertex index of the last polygon", patched(lastCorner, {99, 0, 0, 0})},
        {"feature index of the last polygon", patched(lastCorner + 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"material index", patched(polys + 4, {5, 0})},
        {"lightmap index", patched(polys + 4 + 2, {0, 0})},
        {"chunk length", patched(chunks[4].data - 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        // Corners that run into the records after them.
        {"corner count", patched(polys + 4 + 23, {39})},
    };
    for (const bool shared : {false, true})
        for (const Damage& d : damaged) {
            testsupport::LogCapture log;
            auto* m = new zCMesh;
            EXPECT_EQ(m->LoadMSH(d.bytes.data(), d.bytes.size(), shared), 0) << d.name;
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1) << d.name;
            EXPECT_EQ(m->GetNumPoly(), 0) << d.name;
            m->Release();
        }
    {
        // A second polygon table is refused too.
        std::vector<uint8_t> twice = bytes;
        // Headers are 6 bytes, so data - 6 is where a chunk begins. The file is cut before the end
        // mark, the polygon chunk is added once more with its header, and the end mark goes back
        // on. Each chunk is well formed; only the repetition is wrong.
        twice.resize(chunks[6].data - 6);  // up to the end mark
        twice.insert(twice.end(), bytes.begin() + static_cast<long>(chunks[5].data - 6),
                     bytes.begin() + static_cast<long>(chunks[5].data + chunks[5].length));
        twice.insert(twice.end(), bytes.begin() + static_cast<long>(chunks[6].data - 6), bytes.end());
        testsupport::LogCapture log;
        auto* m = new zCMesh;
        EXPECT_EQ(m->LoadMSH(twice.data(), twice.size(), true), 0);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
        m->Release();
    }
    // A feature index of 5 * 65536 reads as feature 5.
    std::vector<uint8_t> shifted = patched(polys + 4 + 24 + 4, {0, 0, 5, 0});
    // The patched field is the second half of the corner, after the vertex index. Its bytes 0, 0,
    // 5, 0 are 0x00050000, or 327680, far past the 24 records, and yet the file has to load in
    // both modes.
    for (const bool shared : {false, true}) {
        auto* m = new zCMesh;
        ASSERT_EQ(m->LoadMSH(shifted.data(), shifted.size(), shared), 1);
        // Read shared in both rounds, because only then does the mesh have a feature list in which
        // record 5 can be looked up.
        auto* plain = new zCMesh;
        ASSERT_EQ(plain->LoadMSH(bytes.data(), bytes.size(), true), 1);
        // Corner 0 of polygon 0 now has the features of file record 5.
        EXPECT_EQ(m->Poly(0)->GetFeature(0)->texU, plain->Feature(5)->texU);
        EXPECT_EQ(m->Poly(0)->GetFeature(0)->texV, plain->Feature(5)->texV);
        plain->Release();
        m->Release();
    }
    wall->Release();
}

// Every polygon of a read mesh holds one reference to its material: two
// meshes share a material found by name, a material only the file knows goes
// with the last mesh, and a polygon table refused half-way leaves no
// reference behind.
TEST(MeshFileTest, MaterialReferencesFollowThePolygons) {
    auto* wall = new zCMaterial(zSTRING("MSH_REFS_WALL"));
    auto* floor = new zCMaterial(zSTRING("MSH_REFS_FLOOR"));
    std::vector<uint8_t> bytes;
    {
        zCMesh* mesh = Room(wall, floor);
        mesh->SaveMSH(bytes);
        mesh->Release();
    }
    std::vector<uint8_t> onlyInFile;
    {
        auto* own = new zCMaterial(zSTRING("MSH_REFS_OWN"));
        zCMesh* mesh = Room(own, own);
        // Gives up the creator's reference, so the six polygons alone keep the material. It goes
        // with the mesh, and its name can no longer be found when the file is read below.
        own->Release();
        mesh->SaveMSH(onlyInFile);
        mesh->Release();
    }
    zSTRING ownName("MSH_REFS_OWN");
    ASSERT_EQ(zCMaterial::FindByName(ownName), nullptr);
    const size_t polys = Chunks(bytes)[5].data;
    std::vector<uint8_t> damagedAtPolygon3 = bytes;  // records of 24 + 4 x 8 bytes
    // This is the first corner's vertex index in the fourth record, 4 + 168 + 24 = 196 bytes into
    // the table. Polygons 0 to 2 before it are intact, so the refusal comes in the middle of the
    // table.
    damagedAtPolygon3[polys + 4 + 3 * 56 + 24] = 99;

    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "per polygon");
        auto* a = new zCMesh;
        auto* b = new zCMesh;
        ASSERT_EQ(a->LoadMSH(bytes.data(), bytes.size(), shared), 1);
        ASSERT_EQ(b->LoadMSH(bytes.data(), bytes.size(), shared), 1);
        // One reference belongs to the test, the others to polygons: five walls and one floor in
        // both meshes make 11 and 3.
        EXPECT_EQ(wall->GetRefCtr(), 1 + 2 * 5);
        EXPECT_EQ(floor->GetRefCtr(), 1 + 2 * 1);
        // Changing one polygon moves one reference: the wall goes from 11 to 10 and the floor from
        // 3 to 4.
        a->Poly(0)->SetMaterial(floor);
        EXPECT_EQ(wall->GetRefCtr(), 1 + 9);
        EXPECT_EQ(floor->GetRefCtr(), 1 + 3);
        {
            testsupport::LogCapture log;
            auto* refused = new zCMesh;
            EXPECT_EQ(refused->LoadMSH(damagedAtPolygon3.data(), damagedAtPolygon3.size(), shared), 0);
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
            refused->Release();
        }
        // Still 10 after the refused mesh is gone, so polygons read before the damage have left no
        // reference on the wall.
        EXPECT_EQ(wall->GetRefCtr(), 1 + 9);
        a->Release();
        // Mesh a had four walls and two floors after the change, so the counts drop from 10 to 6
        // and from 4 to 2.
        EXPECT_EQ(wall->GetRefCtr(), 1 + 5);
        EXPECT_EQ(floor->GetRefCtr(), 1 + 1);
        b->Release();
        EXPECT_EQ(wall->GetRefCtr(), 1);
        EXPECT_EQ(floor->GetRefCtr(), 1);

        auto* c = new zCMesh;
        auto* d = new zCMesh;
        ASSERT_EQ(c->LoadMSH(onlyInFile.data(), onlyInFile.size(), shared), 1);
        ASSERT_EQ(d->LoadMSH(onlyInFile.data(), onlyInFile.size(), shared), 1);
        zCMaterial* own = zCMaterial::FindByName(ownName);
        ASSERT_NE(own, nullptr);
        // Two meshes of six polygons and nothing else: the reading keeps no reference of its own.
        // One more would hold the material after the last mesh is released, and the search by name
        // at the end would still find it.
        EXPECT_EQ(own->GetRefCtr(), 12);
        c->Release();
        ASSERT_EQ(zCMaterial::FindByName(ownName), own);
        EXPECT_EQ(own->GetRefCtr(), 6);
        EXPECT_EQ(d->Poly(5)->GetMaterial(), own);
        d->Release();
        EXPECT_EQ(zCMaterial::FindByName(ownName), nullptr);
    }
    wall->Release();
    floor->Release();
}

// A small 16-bit lightmap texture.
zCTexture* LightmapTexture(uint16_t value) {
    // Fills a 4 x 4 image with one 16-bit value and hands it to a texture made by the current
    // renderer, so zrenderer must be set before the call. The caller gets the reference and has to
    // release it.
    zCTexConGeneric source;
    zTTexInfo info;
    info.format = zTEXFMT_RGB565;
    info.width = info.height = 4;
    info.mipCount = 1;
    source.Lock(zTEX_LOCK_WRITE);
    source.SetTextureInfo(info);
    void* bits = nullptr;
    int pitch = 0;
    source.GetTextureBuffer(0, bits, pitch);
    // Rows are stepped by the pitch that the buffer reports, not by 4 * 2 bytes, as a row may be
    // longer than its pixels.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::memcpy(static_cast<uint8_t*>(bits) + y * pitch + x * 2, &value, 2);
    source.Unlock();
    zCTexture* texture = zrenderer->NewTexture();
    EXPECT_TRUE(CopyTextureExchange(&source, texture));
    return texture;
}

TEST(MeshFileTest, LightmapsRoundTrip) {
    // The renderer makes the textures (its device side keeps the texels).
    zCRnd_D3D renderer;
    // The renderer is a local object, so the global pointer is put back before the test ends. The
    // textures made with it are released before that.
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    auto* wall = new zCMaterial(zSTRING("MSH_LM_WALL"));
    zCMesh* mesh = Room(wall, wall);
    zCTexture* page = LightmapTexture(0x1234);
    // Two lightmaps on one page texture, a third on its own; one polygon without.
    zCLightMap* maps[3];
    for (int k = 0; k < 3; ++k) {
        maps[k] = new zCLightMap;
        maps[k]->SetLightMapParameters(zVECTOR3(k * 10.0f, 0, 0), zVECTOR3(2, 0, 0), zVECTOR3(0, 0, 4));
    }
    zCTexture* own = LightmapTexture(0x4321);
    maps[0]->AttachTexture(page);
    maps[1]->AttachTexture(page);
    maps[2]->AttachTexture(own);
    // Polygons 0 and 3 get map 0, polygons 1 and 4 map 1, polygon 2 map 2, and polygon 5 stays
    // without.
    for (int p = 0; p < 5; ++p) mesh->Poly(p)->SetLightMap(maps[p % 3]);
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    const std::vector<Chunk> chunks = Chunks(bytes);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[3].id, 0xB026) << "the lightmaps follow the materials";
    // The records (origin, v axis, u axis, texture index) hold the axes as the
    // lightmaps hold them, divided by their squared lengths; a mark ends them.
    const size_t records = chunks[3].data + chunks[3].length - 4 - 3 * 40;
    const auto floatAt = [](const std::vector<uint8_t>& b, size_t at) {
        float f;
        std::memcpy(&f, &b[at], 4);
        return f;
    };
    // The axis (2, 0, 0) has squared length 4, so its x is stored as 2 / 4 = 0.5. The axis (0, 0,
    // 4) has 16, so its z, 8 bytes into the second axis, is stored as 4 / 16 = 0.25.
    EXPECT_EQ(floatAt(bytes, records + 12), 0.5f);
    EXPECT_EQ(floatAt(bytes, records + 24 + 8), 0.25f);
    // A file written before the mark holds the axes as given: it reads the same.
    std::vector<uint8_t> earlier = bytes;
    for (int k = 0; k < 3; ++k) {
        const float given[6] = {2, 0, 0, 0, 0, 4};
        std::memcpy(&earlier[records + static_cast<size_t>(k) * 40 + 12], given, sizeof(given));
    }
    earlier.erase(earlier.begin() + static_cast<std::ptrdiff_t>(records + 3 * 40),
                  earlier.begin() + static_cast<std::ptrdiff_t>(records + 3 * 40 + 4));
    // With the 4-byte mark cut out, the chunk's length must shrink by 4 as well, or the next
    // header would be looked for 4 bytes too far on.
    const uint32_t shorter = chunks[3].length - 4;
    std::memcpy(&earlier[chunks[3].data - 4], &shorter, 4);
    {
        auto* read = new zCMesh;
        ASSERT_EQ(read->LoadMSH(earlier.data(), earlier.size()), 1);
        float u = 0, v = 0;
        // Map 1 starts at (10, 0, 0), so the point is (1, 5, 2) from its origin. That gives v = 1
        // * 0.5 and u = 2 * 0.25, both 0.5; the 5 has no effect, as neither axis has a y part.
        read->Poly(1)->GetLightMap()->GetUV(zVECTOR3(11, 5, 2), u, v);
        EXPECT_FLOAT_EQ(v, 0.5f);
        EXPECT_FLOAT_EQ(u, 0.5f);
        read->Release();
    }

    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "per polygon");
        testsupport::LogCapture log;
        auto* read = new zCMesh;
        ASSERT_EQ(read->LoadMSH(bytes.data(), bytes.size(), shared), 1) << log.Lines().size();
        EXPECT_EQ(read->Poly(5)->GetLightMap(), nullptr);
        EXPECT_EQ(read->hasLightmaps, 1) << "the world takes its lightmap flag from here";
        const zCLightMap* a = read->Poly(0)->GetLightMap();
        const zCLightMap* b = read->Poly(1)->GetLightMap();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(read->Poly(3)->GetLightMap(), a) << "one lightmap object per record";
        EXPECT_EQ(a->GetTexture(), b->GetTexture()) << "one page texture for both";
        EXPECT_NE(read->Poly(2)->GetLightMap()->GetTexture(), a->GetTexture());
        EXPECT_EQ(a->GetTexture()->GetTextureInfo().width, 4);
        float u = 0, v = 0;
        b->GetUV(zVECTOR3(11, 5, 2), u, v);
        EXPECT_FLOAT_EQ(v, 0.5f);
        EXPECT_FLOAT_EQ(u, 0.5f);
        std::vector<uint8_t> again;
        read->SaveMSH(again);
        EXPECT_EQ(testsupport::WithoutArchiveDates(again), testsupport::WithoutArchiveDates(bytes));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0);
        // Polygons 0 and 3 hold the lightmap; going with the mesh, they let go.
        zCLightMap* held = read->Poly(0)->GetLightMap();
        held->AddReference();
        // Two polygons and the reference just added. The list the lightmaps were read into has
        // kept none, so releasing the mesh leaves only the one held here.
        EXPECT_EQ(held->GetRefCtr(), 3);
        read->Release();
        EXPECT_EQ(held->GetRefCtr(), 1);
        held->Release();
    }

    // A polygon naming a lightmap past the list is damage.
    std::vector<uint8_t> damaged = bytes;
    // The polygon table is chunk 6 here, not 5, because the lightmap chunk comes before it.
    const Chunk polys = Chunks(damaged)[6];
    ASSERT_EQ(polys.id, 0xB050);
    damaged[polys.data + 4 + 2] = 9;  // the first polygon's lightmap index
    testsupport::LogCapture log;
    auto* refused = new zCMesh;
    EXPECT_EQ(refused->LoadMSH(damaged.data(), damaged.size()), 0);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
    refused->Release();

    // A material written with a texture takes the texture's average colour
    // and keeps its own alpha.
    wall->color = zRGBA(9, 9, 9, 77);
    wall->AssignTexture(own);
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0);
    arc->WriteObject("m", wall);
    arc->Close();
    arc->Release();
    const zRGBA average = own->GetTextureInfo().averageColor;
    // 25 of 63 is about 101 of 255. The bound of 90 leaves room for rounding and still tells the
    // colour from the 9 that the material had before.
    EXPECT_GT(average.g, 90);  // 0x4321: green 25 of 63
    EXPECT_EQ(wall->color, zRGBA(average.r, average.g, average.b, 77));
    // ... and the texture's pixel size as its texture scale, which it keeps.
    const std::string text(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    EXPECT_NE(text.find("texScale=string:4 4"), std::string::npos) << text;
    EXPECT_EQ(wall->texScale, zVECTOR2(4, 4));
    wall->AssignTexture(nullptr);

    mesh->Release();
    for (zCLightMap* map : maps) map->Release();
    page->Release();
    own->Release();
    wall->Release();
    zrenderer = previous;
}

TEST(MeshFileTest, TexturesWithAlphaMakeTheMeshAlphaTested) {
    zCRnd_D3D renderer;
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    auto* wall = new zCMaterial(zSTRING("MSH_FENCE"));
    zCMesh* mesh = Room(wall, wall);
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        // A texture whose pixels carry alpha (foliage, fences).
        struct PixelsWithAlpha final : zCTexture {
            bool alpha = false;
            bool HasAlpha() override { return alpha; }
        };
        auto* texture = new PixelsWithAlpha;
        texture->alpha = alpha;
        wall->AssignTexture(texture);
        texture->Release();
        // Cleared before each writing, so that a flag found afterwards comes from the material's
        // texture and not from the round before.
        mesh->SetAlphaTest(false);
        std::vector<uint8_t> bytes;
        mesh->SaveMSH(bytes);
        // Writing sets the flag on the mesh itself as well as in the file; the mesh read below has
        // to show the same.
        EXPECT_EQ(mesh->UsesAlphaTest(), alpha);
        auto* read = new zCMesh;
        ASSERT_EQ(read->LoadMSH(bytes.data(), bytes.size()), 1);
        EXPECT_EQ(read->UsesAlphaTest(), alpha);
        read->Release();
    }
    wall->AssignTexture(nullptr);
    mesh->Release();
    wall->Release();
    zrenderer = previous;
}

TEST(MeshFileTest, MaterialDetailTextureAndAnimationLoading) {
    zCRnd_D3D renderer;
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    // A stored detail texture name loads that texture; an empty one drops it.
    auto* source = new zCMaterial(zSTRING("MSH_DETAIL"));
    source->detailObject = std::make_unique<zSTRING>("moss.tga");
    for (const char* name : {"MOSS.TGA", ""}) {
        SCOPED_TRACE(name);
        *source->detailObject = name;
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0);
        arc->WriteObject("m", source);
        arc->Close();
        arc->Release();
        // The buffer still stands where the writing ended and has to be rewound before it is read.
        buffer.SetPosBytes(0);
        auto* target = new zCMaterial(zSTRING("MSH_DETAIL_READ"));
        zCTexture* before = LightmapTexture(1);
        // The target starts with another detail texture. The stored name must replace it, and the
        // empty name must remove it rather than leave it in place.
        target->SetDetailTexture(before, 1.0f);
        before->Release();
        arc = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(arc, nullptr);
        arc->ReadObject("m", target);
        arc->Close();
        arc->Release();
        if (*name) {
            ASSERT_NE(target->GetDetailTexture(), nullptr);
            EXPECT_EQ(target->GetDetailTexture()->GetObjectName(), "MOSS.TGA");
        } else {
            EXPECT_EQ(target->GetDetailTexture(), nullptr);
            EXPECT_FALSE(target->detailObject);
        }
        target->Release();
    }
    source->Release();

    // An animated texture not in memory starts over at its first frame.
    zCTexture* absent = zCTexture::LoadByName("MSH_ANI_A0.TGA");
    // A texture whose file cannot be found still comes back as an object, only not in memory. That
    // is the state the animation check needs.
    ASSERT_NE(absent, nullptr);
    ASSERT_NE(absent->GetCacheState(), zRES_STATE_IN);
    zTTexAniState state;
    state.aniFPS = 0.025f;
    state.actFrame = 3.5f;
    // The frame starts at 3.5 and goes back to 0. The second call passes the same last argument,
    // 3, and is turned away with -1.
    EXPECT_EQ(state.Advance(*absent, 100.0f, 3), 0);
    EXPECT_EQ(state.actFrame, 0.0f);
    EXPECT_EQ(state.Advance(*absent, 100.0f, 3), -1) << "once per render frame";
    absent->Release();
    zrenderer = previous;
}

}  // namespace

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/tests/zBspLevel_testsupport.h"
#include "engine/mesh/zProgMesh.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

// Gives the tests a directory tree on disk and the global options that go with it. The global
// pointer is cleared before the base class takes its part down, so it does not point at options
// that are gone.
class MeshLoadTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
    }
    void TearDown() override {
        zoptions = nullptr;
        OptionTest::TearDown();
    }
};

TEST_F(MeshLoadTest, LoadsCompiledFilesByNameOnce) {
    zCMesh* quad = zCMesh::MakeQuad(true);
    std::vector<uint8_t> bytes;
    quad->SaveMSH(bytes);
    quad->Release();
    {
        // The inner block closes the stream, so the file is complete on disk before the mesh is
        // looked up.
        std::ofstream out(root / "Data" / "Meshes" / "_compiled" / "CRATE.MSH", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    zCMesh* a = zCMesh::LoadByName("crate.3ds");
    ASSERT_NE(a, nullptr);
    zCMesh* b = zCMesh::LoadByName("CRATE.3DS");
    // The name is compared without regard to case, and the second call gives the mesh already
    // loaded with one more reference. Both callers have to release it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCtr(), 2);
    EXPECT_EQ(a->GetMeshName(), "CRATE.3DS");
    EXPECT_EQ(a->GetNumPoly(), 2);
    a->Release();
    b->Release();

    testsupport::LogCapture log;
    EXPECT_EQ(zCMesh::LoadByName("MISSING.3DS"), nullptr);
    // Names with a parent step, a drive or a leading backslash are refused, even A/../CRATE.3DS,
    // which would end in the mesh directory itself. The four faults counted below are these four
    // names; the missing file returns null without one.
    const char* refused[] = {"..\\..\\SECRET.3DS", "C:\\CRATE.3DS", "\\DATA\\CRATE.3DS", "A/../CRATE.3DS"};
    for (const char* name : refused) EXPECT_EQ(zCMesh::LoadByName(name), nullptr) << name;
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 4);
}

TEST_F(MeshLoadTest, QuakeLevelsAreMeshVisualsFoundInSubfolders) {
    const std::vector<uint8_t> level = bsplevel::Room().Bytes();
    const std::filesystem::path meshes = root / "Data" / "Meshes";
    std::filesystem::create_directories(meshes / "LEVELS");
    for (const std::filesystem::path& path : {meshes / "HALL.BSP", meshes / "LEVELS" / "ROOM.BSP"}) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(level.data()), static_cast<std::streamsize>(level.size()));
    }
    // The mesh class answers the extension and makes the visual from the file.
    auto* prototype = new zCMesh;
    // The extensions are asked for by index from 0 on, and a null pointer ends the list.
    ASSERT_NE(prototype->ExtensionAt(0), nullptr);
    EXPECT_EQ(*prototype->ExtensionAt(0), ".BSP");
    EXPECT_EQ(prototype->ExtensionAt(1), nullptr);
    zCVisual* hall = prototype->CreateFromFile("hall.bsp");
    // The visual is an object of its own, so the prototype can go before it is used.
    prototype->Release();
    ASSERT_NE(hall, nullptr);
    auto* hallMesh = static_cast<zCMesh*>(hall);
    EXPECT_GT(hallMesh->GetNumPoly(), 0);
    EXPECT_EQ(hallMesh->GetMeshName(), "HALL.BSP");
    // A level in a folder below the meshes is found by its name.
    zCMesh* room = zCMesh::LoadByName("ROOM.BSP");
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room, hallMesh);
    EXPECT_GT(room->GetNumPoly(), 0);
    EXPECT_EQ(room->GetMeshName(), "ROOM.BSP");
    // The progressive-mesh loader searches the folders below too.
    zCVisual* prog = zCProgMeshProto::LoadByName("ROOM.BSP");
    ASSERT_NE(prog, nullptr) << "a source in a folder below the meshes";
    prog->Release();
    room->Release();
    hall->Release();
}

TEST_F(MeshLoadTest, SourceTimeStampAndNewerSources) {
    const std::filesystem::path source = root / "Data" / "Meshes" / "ROOM.3DS";
    std::ofstream(source) << "source";
    const auto written = std::filesystem::last_write_time(source);
    zCMesh* quad = zCMesh::MakeQuad(false);
    quad->SetMeshName("ROOM.3DS");
    std::vector<uint8_t> bytes;
    quad->SaveMSH(bytes);
    quad->Release();
    // The name and the source's time are in the header.
    const std::vector<Chunk> chunks = Chunks(bytes);
    // The source exists this time, so the header holds the version (2), the time stamp (16) and
    // the name: eight characters and the line end that closes it.
    ASSERT_EQ(chunks[0].length, 2u + 16u + 9u);
    int32_t year = 0;
    std::memcpy(&year, &bytes[chunks[0].data + 2], 4);
    EXPECT_GE(year, 2000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[chunks[0].data + 18]), 9), "ROOM.3DS\n");

    struct Case {
        int autoConvert;
        int secondsLater;
        int result;
    };
    // With conversion on, a source one second newer than the stamp refuses the file, while an
    // equal or older one lets it load. With conversion off, the newer source does not matter.
    const Case cases[] = {{1, 0, 1}, {1, -5, 1}, {1, 1, 0}, {0, 1, 1}};
    // The setting is static and would carry over into other tests, so it is put back at the end.
    const int saved = zCMesh::s_autoConvertData;
    for (const Case& c : cases) {
        zCMesh::s_autoConvertData = c.autoConvert;
        // Counted from the time first read, not from the last change, so the shifts of the cases
        // do not add up.
        std::filesystem::last_write_time(source, written + std::chrono::seconds(c.secondsLater));
        for (const bool shared : {false, true}) {
            auto* m = new zCMesh;
            EXPECT_EQ(m->LoadMSH(bytes.data(), bytes.size(), shared), c.result)
                << c.autoConvert << " " << c.secondsLater << " " << shared;
            if (c.result) {
                EXPECT_EQ(m->GetMeshName(), "ROOM.3DS");
            }
            m->Release();
        }
    }
    zCMesh::s_autoConvertData = saved;
}

TEST_F(MeshLoadTest, OldMethodWritesEveryCornersFeature) {
    zoptions = &Start("-VLKSAVEOLDMETHOD");
    // Two coplanar quads sharing an edge, with equal features at its corners.
    auto* mesh = new zCMesh;
    zCPolyVertex* v[6];
    // Three columns of two points: vertex 3 is at (10, 10, 0). Vertices 2 and 3 form the edge that
    // both quads use.
    for (int k = 0; k < 6; ++k) v[k] = mesh->AddVertex(zVECTOR3((k / 2) * 10.0f, (k % 2) * 10.0f, 0));
    mesh->AddPoly(v[0], v[1], v[3], v[2]);
    mesh->AddPoly(v[2], v[3], v[5], v[4]);
    mesh->SetFlatFeatureNormals();
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    // Eight corners with their own records: eight features, nothing shared.
    const std::vector<Chunk> chunks = Chunks(bytes);
    // Without materials there is no 0xB020 chunk, so the feature table moves up to index 3.
    ASSERT_EQ(chunks[3].id, 0xB040);
    EXPECT_EQ(chunks[3].length, 4u + 8u * 24u);
    // Read shared, the equal ones are merged: one per vertex.
    auto* read = new zCMesh;
    ASSERT_EQ(read->LoadMSH(bytes.data(), bytes.size(), true), 1);
    EXPECT_EQ(read->GetNumFeat(), 6);
    // Both corners stand on vertex 3, the third corner of the first quad and the second of the
    // other. Eight records shrink to six because the two vertices of the common edge had two equal
    // ones each.
    EXPECT_EQ(read->Poly(0)->GetFeature(2), read->Poly(1)->GetFeature(1));
    read->Release();
    mesh->Release();
}

}  // namespace
