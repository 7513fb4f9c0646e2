// 3D Studio files: import of hand-made chunk trees (coordinates, texture
// coordinates, materials, welding, damaged files) and export (faces, flags,
// chunk layout, objects over the format's limits, round trip).
#include "engine/mesh/zFile3DS.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- a small chunk builder ---------------------------------------------------------

class Bytes {
public:
    // Starts a chunk: a 2-byte id and a 4-byte length that is still 0. Its start goes on the open
    // stack, where End finds it, so chunks nest and each Begin needs its own End, innermost first.
    Bytes& Begin(uint16_t id) {
        open.push_back(data.size());
        U16(id);
        U32(0);
        return *this;
    }
    Bytes& End() {
        const size_t start = open.back();
        open.pop_back();
        // The length counts the 6 header bytes too: a chunk holding one U32 gets 10.
        const uint32_t length = static_cast<uint32_t>(data.size() - start);
        std::memcpy(&data[start + 2], &length, 4);
        return *this;
    }
    Bytes& U8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    Bytes& Text(const char* text) {
        // The + 1 keeps the closing zero byte, which ends a name inside a chunk.
        data.insert(data.end(), text, text + std::strlen(text) + 1);
        return *this;
    }
    // A material with a diffuse colour.
    Bytes& Material(const char* name, uint8_t r, uint8_t g, uint8_t b) {
        Begin(0xAFFF).Begin(0xA000).Text(name).End();
        Begin(0xA020).Begin(0x0011).U8(r).U8(g).U8(b).End().End();
        return End();
    }
    // An object of vertices, uvs and triangles, all of one material.
    Bytes& Object(const char* name, const std::vector<zVECTOR3>& verts, const std::vector<zVECTOR2>& uvs,
                  const std::vector<std::array<uint16_t, 3>>& faces, const char* material) {
        // 0x4000 holds the name and then 0x4100, which stays open around the lists below; the two
        // Ends of the return close both.
        Begin(0x4000).Text(name).Begin(0x4100);
        Begin(0x4110).U16(static_cast<uint16_t>(verts.size()));
        for (const zVECTOR3& v : verts) F32(v.x).F32(v.y).F32(v.z);
        End();
        // Without texture coordinates the chunk is left out altogether instead of being written
        // with a count of 0.
        if (!uvs.empty()) {
            Begin(0x4140).U16(static_cast<uint16_t>(uvs.size()));
            for (const zVECTOR2& uv : uvs) F32(uv.x).F32(uv.y);
            End();
        }
        Begin(0x4120).U16(static_cast<uint16_t>(faces.size()));
        // A face is 8 bytes: three vertex indices and a flag word, here 7 for all three edges.
        for (const auto& f : faces) U16(f[0]).U16(f[1]).U16(f[2]).U16(7);
        if (material) {
            // The material list is a sub-chunk of the face list, so it comes before that chunk's
            // End; it names every face, 0 to count - 1.
            Begin(0x4130).Text(material).U16(static_cast<uint16_t>(faces.size()));
            for (size_t i = 0; i < faces.size(); ++i) U16(static_cast<uint16_t>(i));
            End();
        }
        End();
        return End().End();
    }

    std::vector<uint8_t> data;

private:
    // Offsets rather than pointers, since data moves in memory as it grows.
    std::vector<size_t> open;
};

// A file: main and editor chunks around what `body` adds.
std::vector<uint8_t> File(const std::function<void(Bytes&)>& body) {
    Bytes b;
    // The version chunk is closed at once, the editor chunk 0x3D3D stays open, so what body adds
    // lands inside it. body has to end what it begins; otherwise the two Ends below would close
    // its chunks instead.
    b.Begin(0x4D4D).Begin(0x0002).U32(3).End().Begin(0x3D3D);
    body(b);
    b.End().End();
    return b.data;
}

// start is the header's offset, data the first byte after the 6 header bytes, and end one past the
// chunk.
struct Chunk {
    uint16_t id;
    size_t start, data, end;
};

// Every chunk of the tree below [start, end), depth first; `containers`
// lists the ids whose data is sub-chunks after `skip` bytes of fields.
void Walk(const std::vector<uint8_t>& bytes, size_t start, size_t end, std::vector<Chunk>& out) {
    size_t pos = start;
    while (pos + 6 <= end) {
        Chunk c;
        c.id = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        uint32_t length;
        std::memcpy(&length, &bytes[pos + 2], 4);
        c.start = pos;
        c.data = pos + 6;
        // The length is taken as it stands and also moves pos on, so Walk needs a file with sound
        // lengths, at least 6 each. Here it reads only what Save3dsToMemory has written.
        c.end = pos + length;
        out.push_back(c);
        size_t inner = c.data;
        // inner is where the sub-chunks begin. The ids of the first group have no fields of their
        // own, so their sub-chunks follow the header at once; an id not listed is a leaf, with
        // inner at its end.
        switch (c.id) {
        case 0x4D4D:
        case 0x3D3D:
        case 0x4100:
        case 0xAFFF:
        case 0xA010:
        case 0xA020:
        case 0xA030:
        case 0xA200: break;
        // The sub-chunks of an object follow its name and the closing zero: "velKor0" takes 8
        // bytes.
        case 0x4000: inner = c.data + std::strlen(reinterpret_cast<const char*>(&bytes[c.data])) + 1; break;
        case 0x4120: {
            uint16_t n;
            std::memcpy(&n, &bytes[c.data], 2);
            // The count and 8 bytes per face come first: with 3 faces the sub-chunks begin 26
            // bytes after data.
            inner = c.data + 2 + 8u * n;
            break;
        }
        default: inner = c.end;
        }
        // out already holds c here, so a parent comes before its children and these before its
        // next sibling.
        if (inner < c.end) Walk(bytes, inner, c.end, out);
        pos = c.end;
    }
}

std::vector<Chunk> Tree(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> out;
    Walk(bytes, 0, bytes.size(), out);
    return out;
}

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
float F32At(const std::vector<uint8_t>& bytes, size_t at) {
    float v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

// The mesh is returned even when the import fails, so a test can look at what is left; the caller
// releases it. ok is optional.
zCMesh* Import(const std::vector<uint8_t>& bytes, bool* ok = nullptr) {
    auto* mesh = new zCMesh;
    const bool read = Load3dsFromMemory(bytes.data(), bytes.size(), mesh, "TEST.3DS");
    if (ok) *ok = read;
    return mesh;
}

// Corner 0 has three different coordinates, so a swap of y and z shows: (1, 2, 3) is read as (1,
// 3, 2).
const std::vector<zVECTOR3> kTriangle = {zVECTOR3(1, 2, 3), zVECTOR3(11, 2, 3), zVECTOR3(1, 2, 13)};
const std::vector<zVECTOR2> kTriangleUV = {zVECTOR2(0.25f, 0.25f), zVECTOR2(1, 0.25f), zVECTOR2(0.25f, 1)};

// ---- import ------------------------------------------------------------------------

TEST(File3dsImportTest, SwapsAxesFlipsVAndFindsMaterialsInAnyCase) {
    const auto bytes = File([](Bytes& b) {
        // The material is defined in small letters and used as "Wood3DS"; the import matches the
        // two and stores the name in capitals.
        b.Material("wood3ds", 10, 20, 30);
        b.Object("Box01", kTriangle, kTriangleUV, {{0, 1, 2}}, "Wood3DS");
    });
    bool ok = false;
    zCMesh* mesh = Import(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mesh->GetNumPoly(), 1);
    EXPECT_EQ(mesh->GetMeshName(), "TEST.3DS");
    zCPolygon* poly = mesh->Poly(0);
    EXPECT_EQ(poly->GetVertex(0), zVECTOR3(1, 3, 2));
    EXPECT_FLOAT_EQ(poly->GetFeature(0)->texU, 0.25f);
    // V is turned over as 1 - v: 0.25 gives 0.75, and the 1 of corner 2 gives 0.
    EXPECT_FLOAT_EQ(poly->GetFeature(0)->texV, 0.75f);
    EXPECT_FLOAT_EQ(poly->GetFeature(2)->texV, 0.0f);
    ASSERT_NE(poly->GetMaterial(), nullptr);
    EXPECT_EQ(poly->GetMaterial()->GetObjectName(), "WOOD3DS");
    EXPECT_EQ(poly->GetMaterial()->color.r, 10);
    EXPECT_EQ(poly->GetMaterial()->color.b, 30);
    // Only the polygon holds the material made by the import.
    EXPECT_EQ(poly->GetMaterial()->GetRefCtr(), 1);
    // Flat normals and the default light were applied.
    EXPECT_EQ(poly->GetFeature(1)->normal, poly->GetNormal());
    EXPECT_NE(poly->GetFeature(0)->staticLight.r, 0);
    mesh->Release();
}

TEST(File3dsImportTest, ObjectsShareVerticesAtOnePlaceAndTheLastMaterialWins) {
    const auto bytes = File([](Bytes& b) {
        b.Material("RED3DS", 200, 0, 0);
        b.Material("BLUE3DS", 0, 0, 200);
        b.Object("A", kTriangle, {}, {{0, 1, 2}}, "RED3DS");
        // The second object shares corner (1, 2, 3) and is given two
        // materials; the second one stays.
        Bytes& o = b.Begin(0x4000).Text("B").Begin(0x4100);
        o.Begin(0x4110).U16(3).F32(1).F32(2).F32(3).F32(1).F32(2).F32(-9).F32(-9).F32(2).F32(3).End();
        o.Begin(0x4120).U16(1).U16(0).U16(1).U16(2).U16(0);
        o.Begin(0x4130).Text("RED3DS").U16(1).U16(0).End();
        o.Begin(0x4130).Text("blue3ds").U16(1).U16(0).End();
        o.End().End().End();
    });
    bool ok = false;
    zCMesh* mesh = Import(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(mesh->GetNumPoly(), 2);
    // 3 + 3 corners with one place in common; there both polygons point to the same vertex object,
    // not just to equal positions.
    EXPECT_EQ(mesh->GetNumVert(), 5);
    EXPECT_EQ(mesh->Poly(0)->GetPolyVertex(0), mesh->Poly(1)->GetPolyVertex(0));
    EXPECT_EQ(mesh->Poly(1)->GetMaterial()->GetObjectName(), "BLUE3DS");
    // The red material is held by polygon 0 alone, so polygon 1 gave its reference back when blue
    // replaced red.
    EXPECT_EQ(mesh->Poly(0)->GetMaterial()->GetRefCtr(), 1);
    EXPECT_EQ(mesh->Poly(1)->GetMaterial()->GetRefCtr(), 1);
    mesh->Release();
}

TEST(File3dsImportTest, DamagedFilesAreReportedAndNeverCrash) {
    // loads is what the import returns and message the one Fault it logs; a null message means
    // that no Fault is allowed.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
        int polys;
        const char* message;
    };
    std::vector<uint8_t> overrun = File([](Bytes& b) { b.Object("A", kTriangle, {}, {{0, 1, 2}}, nullptr); });
    // This is the low byte of the main chunk's length, after the 2-byte id. The file is 96 bytes
    // long, so the length becomes 97.
    overrun[2] += 1;  // the main chunk reaches past the file
    // Damage has three outcomes. Where the import can go on, the triangle stays (true, 1); where
    // the chunk tree, a vertex or a material cannot be used, it fails with an empty mesh (false,
    // 0); and the zero-length first chunk and the short vertex list give an empty mesh without a
    // Fault (true, 0).
    const Case cases[] = {
        {"face index past the vertices", File([](Bytes& b) {
             b.Material("M3DS", 1, 2, 3);
             b.Object("A", kTriangle, {}, {{0, 1, 7}}, "M3DS");
         }),
         true, 1,
         "D: zFile3DS(FaceListReader): FILE CORRUPT, face has index to non-existant vertex index: 7, numVert: 3"},
        {"face material for a missing face", File([](Bytes& b) {
             b.Material("M3DS", 1, 2, 3);
             Bytes& o = b.Begin(0x4000).Text("A").Begin(0x4100);
             o.Begin(0x4110).U16(3);
             for (const zVECTOR3& v : kTriangle) o.F32(v.x).F32(v.y).F32(v.z);
             o.End().Begin(0x4120).U16(1).U16(0).U16(1).U16(2).U16(0);
             // Two entries are announced, faces 0 and 4, but the object has one face: entry 0
             // still gives it its material, so the mesh loads.
             o.Begin(0x4130).Text("M3DS").U16(2).U16(0).U16(4).End().End().End().End();
         }),
         true, 1,
         "D: zFile3DS(FaceMatReader): FILE CORRUPT, material 'M3DS' is assigned to non-existant poly, index: 4"},
        {"more texture coordinates than vertices", File([](Bytes& b) {
             b.Material("M3DS", 1, 2, 3);
             b.Object("A", kTriangle, {zVECTOR2(0, 0), zVECTOR2(0, 0), zVECTOR2(0, 0), zVECTOR2(0, 0)}, {{0, 1, 2}},
                      "M3DS");
         }),
         true, 1, "D: zFile3DS(MapListReader): FILE CORRUPT, texture-coords assign to non-existant vertex"},
        {"unknown face material", File([](Bytes& b) {
             b.Object("A", kTriangle, {}, {{0, 1, 2}}, "NOSUCHMATERIAL3DS");
         }),
         false, 0, "D: File3d.FaceMatReader: ! noper !"},
        {"faces without material", File([](Bytes& b) {
             b.Object("A", kTriangle, {}, {{0, 1, 2}}, nullptr);
         }),
         false, 0, "D: zFile3d(): Mesh has polys without material !"},
        {"chunk past its parent", overrun, false, 0, "leaves its parent"},
        {"vertex list after the faces", File([](Bytes& b) {
             b.Material("M3DS", 1, 2, 3);
             Bytes& o = b.Begin(0x4000).Text("A").Begin(0x4100);
             o.Begin(0x4110).U16(3);
             for (const zVECTOR3& v : kTriangle) o.F32(v.x).F32(v.y).F32(v.z);
             o.End().Begin(0x4120).U16(1).U16(0).U16(1).U16(2).U16(0);
             o.Begin(0x4130).Text("M3DS").U16(1).U16(0).End().End();
             // This second list replaces the three vertices by two. The Fault speaks of 2
             // vertices, so the faces are checked against the list read last and not against the
             // one that came before them.
             o.Begin(0x4110).U16(2).F32(0).F32(0).F32(0).F32(1).F32(0).F32(0).End().End().End();
         }),
         true, 1,
         "D: zFile3DS(FaceListReader): FILE CORRUPT, face has index to non-existant vertex index: 2, numVert: 2"},
        {"vertex out of range", File([](Bytes& b) {
             b.Material("M3DS", 1, 2, 3);
             // 1e30 is a finite float, so this case is about the range and not about infinity or
             // NaN.
             b.Object("A", {zVECTOR3(1, 2, 3), zVECTOR3(1e30f, 0, 0), zVECTOR3(0, 0, 1)}, {}, {{0, 1, 2}}, "M3DS");
         }),
         false, 0, "D: zFile3DS(VertexListReader): FILE CORRUPT, vertex is not a number or out of range"},
        {"first chunk of length 0", {0x4D, 0x4D, 0, 0, 0, 0, 1, 2, 3}, true, 0, nullptr},
        {"short vertex list",
         File([](Bytes& b) { b.Begin(0x4000).Text("A").Begin(0x4100).Begin(0x4110).U16(9).F32(1).End().End().End(); }),
         true, 0, nullptr},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        bool ok = false;
        zCMesh* mesh = Import(c.bytes, &ok);
        EXPECT_EQ(ok, c.loads) << c.what;
        EXPECT_EQ(mesh->GetNumPoly(), c.polys) << c.what;
        if (c.message) {
            EXPECT_EQ(log.Count(c.message), 1) << c.what;
            // One damage gives one Fault: an import that has failed must not log follow-up errors.
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1) << c.what;
        } else {
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << c.what;
        }
        if (c.polys == 0) {
            // The small default box of an empty mesh.
            EXPECT_EQ(mesh->GetBBox3D().maxs, zVECTOR3(0.1f, 0.1f, 0.1f)) << c.what;
        }
        mesh->Release();
    }
    // The index fault uses vertex 0.
    const auto bytes = File([](Bytes& b) {
        b.Material("M3DS", 1, 2, 3);
        b.Object("A", kTriangle, {}, {{0, 1, 7}}, "M3DS");
    });
    zCMesh* mesh = Import(bytes);
    ASSERT_EQ(mesh->GetNumPoly(), 1);
    // Corner 2 asked for vertex 7 and got vertex 0, (1, 2, 3) in the file.
    EXPECT_EQ(mesh->Poly(0)->GetVertex(2), zVECTOR3(1, 3, 2));
    mesh->Release();
}

// The sorted weld picks the same vertices as the mesh's own vertex index,
// also for corners closer together than the weld distance; objects before
// the last one are welded by the linear search.
TEST(File3dsImportTest, SortedWeldMatchesTheMeshsVertexIndex) {
    std::vector<std::vector<zVECTOR3>> objects(2);
    // A fixed seed and unsigned arithmetic, which wraps at 2^32, give the same sequence on every
    // run. The upper 24 bits divided by 2^24 (16777216) give a value from 0 up to but not
    // including 1, exact in a float.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // 1500 points fall on 8 x 8 x 8 = 512 cells 0.012 apart, so many cells hold several; within a
    // cell x and z differ by up to 0.006. The order in which C++ runs the next() calls of one
    // point is open, which does not matter, as the file and the reference both use the stored
    // points.
    for (auto& verts : objects)
        for (int i = 0; i < 1500; ++i)
            verts.push_back(zVECTOR3(static_cast<float>(static_cast<int>(next() * 8)) * 0.012f + next() * 0.006f,
                                     static_cast<float>(static_cast<int>(next() * 8)) * 0.012f,
                                     static_cast<float>(static_cast<int>(next() * 8)) * 0.012f + next() * 0.006f));
    std::vector<std::array<uint16_t, 3>> faces;
    // Triangles of corners 0 1 2, 3 4 5 and so on, 500 per object, use each of the 1500 points
    // once, in order.
    for (uint16_t i = 0; i + 2 < 1500; i += 3)
        faces.push_back({i, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 2)});
    const auto bytes = File([&](Bytes& b) {
        b.Material("WELD3DS", 1, 2, 3);
        b.Object("A", objects[0], {}, faces, "WELD3DS");
        b.Object("B", objects[1], {}, faces, "WELD3DS");
    });
    zCMesh* mesh = Import(bytes);
    auto* reference = new zCMesh;
    std::vector<zVECTOR3> expected;
    for (const auto& verts : objects) {
        // Turned on only for the last object, so AddVertexSmart welds the first one without the
        // vertex index, like the objects that the importer does not sort.
        if (&verts == &objects.back()) zCMesh::SetVertexIndexActive(reference, true);
        std::vector<zCPolyVertex*> welded;
        // The import swaps y and z, so the reference gets swapped points.
        for (const zVECTOR3& v : verts) welded.push_back(reference->AddVertexSmart(zVECTOR3(v.x, v.z, v.y)));
        for (const auto& f : faces)
            for (uint16_t k : f) expected.push_back(welded[k]->position);
    }
    zCMesh::SetVertexIndexActive(reference, false);
    EXPECT_GT(reference->GetNumVert(), 100);
    EXPECT_EQ(mesh->GetNumVert(), reference->GetNumVert());
    ASSERT_EQ(static_cast<size_t>(mesh->GetNumPoly()) * 3, expected.size());
    // Differences are counted and reported once instead of up to 3000 times.
    int differ = 0;
    for (int p = 0; p < mesh->GetNumPoly(); ++p)
        for (int k = 0; k < 3; ++k) differ += mesh->Poly(p)->GetVertex(k) != expected[static_cast<size_t>(p) * 3 + k];
    EXPECT_EQ(differ, 0);
    reference->Release();
    mesh->Release();
}

TEST(File3dsImportTest, CornersTooCloseForAPlaneGetAUsablePlane) {
    // Corners a few denormals apart: their plane cannot be normalised.
    const std::vector<zVECTOR3> tiny = {zVECTOR3(0, 0, 0), zVECTOR3(1e-41f, 0, 0), zVECTOR3(0, 2e-41f, 1e-41f),
                                        zVECTOR3(1e-41f, 1e-41f, 0)};
    const auto bytes = File([&](Bytes& b) {
        b.Material("TINY3DS", 1, 2, 3);
        // The two triangles share the edge between vertices 1 and 2, which gives
        // ConvertTrisToPolys a pair to try.
        b.Object("A", tiny, {}, {{0, 1, 2}, {1, 3, 2}}, "TINY3DS");
    });
    bool ok = false;
    zCMesh* mesh = Import(bytes, &ok);
    ASSERT_TRUE(ok);
    for (int p = 0; p < mesh->GetNumPoly(); ++p) {
        const zVECTOR3& n = mesh->Poly(p)->GetNormal();
        EXPECT_NEAR(n * n, 1.0f, 0.01f) << p;
    }
    // Merging such polygons ends (it used to loop forever).
    mesh->ConvertTrisToPolys(false);
    mesh->Release();
}

// ---- export ------------------------------------------------------------------------

struct ExportedFace {
    uint16_t a, b, c, flags;
};

// The faces of every object, and the objects' names.
void ReadObjects(const std::vector<uint8_t>& bytes, std::vector<std::string>& names,
                 std::vector<std::vector<ExportedFace>>& faces, std::vector<uint16_t>& vertexCounts) {
    // The tree is depth first, so as long as an object has one list of each kind, entry o of
    // names, vertexCounts and faces belongs to the same object. The results are appended, so the
    // caller passes empty vectors.
    for (const Chunk& c : Tree(bytes)) {
        if (c.id == 0x4000 && c.end > c.data) names.emplace_back(reinterpret_cast<const char*>(&bytes[c.data]));
        if (c.id == 0x4110) vertexCounts.push_back(U16At(bytes, c.data));
        if (c.id == 0x4120) {
            faces.emplace_back();
            const uint16_t n = U16At(bytes, c.data);
            for (uint16_t i = 0; i < n; ++i) {
                const size_t at = c.data + 2 + 8u * i;
                faces.back().push_back(
                    {U16At(bytes, at), U16At(bytes, at + 2), U16At(bytes, at + 4), U16At(bytes, at + 6)});
            }
        }
    }
}

TEST(File3dsExportTest, FansOfTrianglesWithEdgeFlagsInOneObject) {
    auto* material = new zCMaterial(zSTRING("EXPORTMAT3DS"));
    auto* mesh = new zCMesh;
    zCPolyVertex* q[4] = {mesh->AddVertex(zVECTOR3(0, 0, 0)), mesh->AddVertex(zVECTOR3(100, 0, 0)),
                          mesh->AddVertex(zVECTOR3(100, 0, 100)), mesh->AddVertex(zVECTOR3(0, 0, 100))};
    mesh->AddPoly(q[0], q[1], q[2], q[3])->SetMaterial(material);
    zCPolyVertex* t = mesh->AddVertex(zVECTOR3(150, 2, 3));  // right of the quad: its face comes last
    mesh->AddPoly(q[0], q[1], t)->SetMaterial(material);
    mesh->CalcBBox3D(true);
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);

    std::vector<std::string> names;
    std::vector<std::vector<ExportedFace>> faces;
    std::vector<uint16_t> counts;
    ReadObjects(bytes, names, faces, counts);
    ASSERT_EQ(names, std::vector<std::string>{"velKor0"});
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_EQ(faces[0].size(), 3u);
    // The quad and the triangle have 7 corners, two of them shared.
    EXPECT_EQ(counts[0], 5);
    const ExportedFace& abc = faces[0][0];
    const ExportedFace& acd = faces[0][1];
    // The flags mark a polygon's outer edges, with 1, 2 and 4 for a triangle's first, second and
    // third edge. The diagonal of the quad is left out: abc lacks its third edge (1 + 2 = 3), acd
    // its first (2 + 4 = 6). The lone triangle keeps all three, 7.
    EXPECT_EQ(abc.flags, 3);
    EXPECT_EQ(acd.flags, 6);
    EXPECT_EQ(faces[0][2].flags, 7);
    // Both halves of the quad fan out from corner a: the second one begins with a and c and ends
    // with the corner that abc does not have.
    EXPECT_EQ(acd.a, abc.a);
    EXPECT_EQ(acd.b, abc.c);
    EXPECT_NE(acd.c, abc.b);

    // The chunk tree and its fixed values.
    const std::vector<Chunk> tree = Tree(bytes);
    std::vector<uint16_t> ids;
    for (const Chunk& c : tree) ids.push_back(c.id);
    const std::vector<uint16_t> head = {0x4D4D, 0x0002, 0x3D3D, 0x3D3E, 0xAFFF};
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 5), head);
    EXPECT_EQ(tree[0].end, bytes.size());
    EXPECT_EQ(U16At(bytes, tree[1].data), 3);
    EXPECT_EQ(U16At(bytes, tree[3].data), 3);
    const auto scale = std::find_if(tree.begin(), tree.end(), [](const Chunk& c) { return c.id == 0x0100; });
    ASSERT_NE(scale, tree.end());
    EXPECT_EQ(F32At(bytes, scale->data), 1.0f);
    EXPECT_LT(std::find(ids.begin(), ids.end(), 0xAFFF), std::find(ids.begin(), ids.end(), 0x0100));
    EXPECT_LT(std::find(ids.begin(), ids.end(), 0x0100), std::find(ids.begin(), ids.end(), 0x4000));
    // Vertex (150, 2, 3) is written as (150, 3, 2).
    const auto verts = std::find_if(tree.begin(), tree.end(), [](const Chunk& c) { return c.id == 0x4110; });
    // The vertex is the fifth, so it begins after the 2-byte count and 4 * 12 bytes, at offset 50
    // of the chunk's data.
    EXPECT_EQ(F32At(bytes, verts->data + 2 + 4 * 12), 150.0f);
    EXPECT_EQ(F32At(bytes, verts->data + 2 + 4 * 12 + 4), 3.0f);
    EXPECT_EQ(F32At(bytes, verts->data + 2 + 4 * 12 + 8), 2.0f);
    mesh->Release();
    material->Release();
}

TEST(File3dsExportTest, LeafCountsAndNearbyCornersBySpacing) {
    const int cases[][2] = {{0, 512}, {300, 512}, {15 * 600, 1024}, {200000, 8192}};
    for (const auto& c : cases) EXPECT_EQ(Export3dsLeafCount(c[0]), c[1]) << c[0];

    // Corners at one place with u 0.01 apart stay two vertices, 0.0005
    // apart they become one.
    zCRnd_D3D renderer;
    // The renderer is a local object, so the global has to be set back before the test ends;
    // otherwise it would point to a destroyed renderer.
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    zCTexture* texture = zrenderer->NewTexture();
    texture->SetObjectName("SPACING3DS.TGA");
    auto* material = new zCMaterial(zSTRING("SPACINGMAT3DS"));
    material->AssignTexture(texture);
    for (const float du : {0.01f, 0.0005f}) {
        auto* mesh = new zCMesh;
        zCPolyVertex* v[4] = {mesh->AddVertex(zVECTOR3(0, 0, 0)), mesh->AddVertex(zVECTOR3(10, 0, 0)),
                              mesh->AddVertex(zVECTOR3(0, 0, 10)), mesh->AddVertex(zVECTOR3(10, 0, 10))};
        zCPolygon* a = mesh->AddPoly(v[0], v[1], v[2]);
        zCPolygon* b = mesh->AddPoly(v[1], v[3], v[2]);
        a->SetMaterial(material);
        b->SetMaterial(material);
        // Corner 0 of b is v[1], which is also corner 1 of a, so du alone decides whether the two
        // corners can share a vertex.
        b->SetVertexUV(0, zVECTOR2(du, 0));
        mesh->CalcBBox3D(true);
        std::vector<uint8_t> bytes;
        Save3dsToMemory(mesh, bytes);
        std::vector<std::string> names;
        std::vector<std::vector<ExportedFace>> faces;
        std::vector<uint16_t> counts;
        ReadObjects(bytes, names, faces, counts);
        ASSERT_EQ(counts.size(), 1u);
        // 5 means that v[1] was written twice. The 0.001 here only tells the two test values
        // apart.
        EXPECT_EQ(counts[0], du > 0.001f ? 5 : 4) << du;
        mesh->Release();
    }
    material->Release();
    texture->Release();
    zrenderer = previous;
}

TEST(File3dsExportTest, ObjectsStayWithinTheFormatsLimits) {
    // 70000 triangles whose centres all lie at x = 0 and whose corners are
    // spread over x: the objects around x = 0 would hold over 65535
    // vertices and are cut further.
    constexpr int kFaces = 70000;
    auto* material = new zCMaterial(zSTRING("LIMITMAT3DS"));
    auto* mesh = new zCMesh;
    for (int i = 0; i < kFaces; ++i) {
        // Since the third corner takes -(s + t), the x values of a triangle add up to 0. For i = 1
        // they are -963, -909 and 1872.
        const float s = static_cast<float>(i * 37 % 2000 - 1000), t = static_cast<float>(i * 91 % 2000 - 1000);
        const float y = static_cast<float>(i);
        zCPolygon* poly = mesh->AddPoly(mesh->AddVertex(zVECTOR3(s, y, 0)), mesh->AddVertex(zVECTOR3(t, y, 5)),
                                        mesh->AddVertex(zVECTOR3(-(s + t), y + 1, 0)));
        poly->SetMaterial(material);
    }
    mesh->CalcBBox3D(true);
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);
    std::vector<std::string> names;
    std::vector<std::vector<ExportedFace>> faces;
    std::vector<uint16_t> counts;
    ReadObjects(bytes, names, faces, counts);
    ASSERT_EQ(names.size(), faces.size());
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& name) { return name.find('_') != std::string::npos; }));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // unique compares neighbours only, hence the sort; returning the end means that no name occurs
    // twice.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    size_t total = 0;
    for (size_t o = 0; o < faces.size(); ++o) {
        // Counts and indices are 16-bit in the file, so 65535 is the most that an object can
        // state.
        EXPECT_LE(faces[o].size(), 65535u);
        total += faces[o].size();
        for (const ExportedFace& f : faces[o]) {
            // Indices count within their own object. ASSERT stops at the first bad one instead of
            // reporting up to 70000 faces.
            ASSERT_LT(f.a, counts[o]);
            ASSERT_LT(f.b, counts[o]);
            ASSERT_LT(f.c, counts[o]);
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kFaces));
    mesh->Release();
    material->Release();
}

// ---- through files -----------------------------------------------------------------

class File3dsFilesTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        // MakeTree lays out the directories first; Start then gives the option object that the
        // file functions reach through zoptions.
        zoptions = &Start();
    }
    void TearDown() override {
        zoptions = nullptr;
        OptionTest::TearDown();
    }
};

TEST_F(File3dsFilesTest, ExportThenImportRestoresPositionsAndTextureCoordinates) {
    zCRnd_D3D renderer;
    zCRenderer* const previous = zrenderer;
    zrenderer = &renderer;
    zCTexture* texture = zrenderer->NewTexture();
    texture->SetObjectName("ROUNDTRIP3DS.TGA");
    auto* material = new zCMaterial(zSTRING("ROUNDTRIPMAT3DS"));
    material->AssignTexture(texture);
    // A small terrain grid of quads with varied texture coordinates.
    auto* mesh = new zCMesh;
    zCPolyVertex* grid[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            grid[i][j] = mesh->AddVertex(zVECTOR3(i * 100.0f, static_cast<float>((i * j) % 3) * 10.0f, j * 100.0f));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            zCPolygon* poly = mesh->AddPoly(grid[i][j], grid[i][j + 1], grid[i + 1][j + 1], grid[i + 1][j]);
            poly->SetMaterial(material);
            for (int k = 0; k < 4; ++k) {
                const zVECTOR3& p = poly->GetVertex(k);
                // u and v depend only on the position, so quads that meet at a vertex agree on it,
                // the export needs no doubles and the expected values can be worked out from a
                // read position. v runs from 0.25 to 2.25, so values above 1 must survive too.
                poly->SetVertexUV(k, zVECTOR2(p.x / 300.0f, p.z / 150.0f + 0.25f));
            }
        }
    mesh->CalcBBox3D(true);
    ASSERT_TRUE(Save3dsFile("GRID.3DS", mesh));
    ASSERT_TRUE(std::filesystem::exists(root / "Data" / "Meshes" / "GRID.3DS"));

    ASSERT_EQ(zoptions->ChangeDir(DIR_MESHES), 0);
    auto* read = new zCMesh;
    ASSERT_TRUE(Load3dsFile("GRID.3DS", read));
    EXPECT_EQ(read->GetMeshName(), "GRID.3DS");
    EXPECT_EQ(read->GetNumVert(), 16);
    // Nine quads give 18 triangles; the 16 vertices show that no corner was doubled.
    ASSERT_EQ(read->GetNumPoly(), 18);
    // Every triangle's corners lie on an original quad with the same
    // texture coordinates.
    for (int p = 0; p < read->GetNumPoly(); ++p) {
        const zCPolygon* poly = read->Poly(p);
        // The test still holds the material, so the import finds it by name and makes no second
        // one.
        EXPECT_EQ(poly->GetMaterial(), material);
        for (int k = 0; k < 3; ++k) {
            const zVECTOR3& at = poly->GetVertex(k);
            bool found = false;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    if (grid[i][j]->position == at) found = true;
            EXPECT_TRUE(found) << p << " " << k;
            // Positions are compared exactly, as they pass through the file unchanged; V is turned
            // over on the way out and again on the way in, which can round, hence the tolerance.
            EXPECT_NEAR(poly->GetFeature(k)->texU, at.x / 300.0f, 1e-6f);
            EXPECT_NEAR(poly->GetFeature(k)->texV, at.z / 150.0f + 0.25f, 1e-6f);
        }
    }
    read->Release();

    // By name the source is imported too: as a static mesh whose coplanar
    // triangle pairs merge into quads again, and as a progressive mesh.
    zCMesh* byName = zCMesh::LoadByName("GRID.3DS", false);
    ASSERT_NE(byName, nullptr);
    // The count must lie between 9 and 17: at least one of the 18 triangles has merged away, and
    // no fewer polygons remain than the quads the grid was made of.
    EXPECT_LT(byName->GetNumPoly(), 18);
    EXPECT_GE(byName->GetNumPoly(), 9);
    byName->Release();
    zCVisual* progressive = zCProgMeshProto::LoadByName("GRID.3DS");
    ASSERT_NE(progressive, nullptr);
    EXPECT_NE(zDYNAMIC_CAST<zCProgMeshProto>(progressive), nullptr);
    progressive->Release();

    mesh->Release();
    material->Release();
    texture->Release();
    zrenderer = previous;
}

// A source in a folder below the meshes is found by its base name; its
// compiled form is written and read on the next load without the source.
TEST_F(File3dsFilesTest, SourceFoundBelowTheMeshesAndCompiledOnce) {
    auto* material = new zCMaterial(zSTRING("DEEPMAT3DS"));
    zCMesh* quad = zCMesh::MakeQuad(false);
    quad->SetMaterial(material);
    quad->CalcBBox3D(true);
    ASSERT_TRUE(Save3dsFile("DEEP.3DS", quad));
    quad->Release();
    const std::filesystem::path meshes = root / "Data" / "Meshes";
    std::filesystem::create_directories(meshes / "Props" / "Crates");
    // The export writes only to the meshes directory itself, so the file is moved two folders down
    // afterwards.
    std::filesystem::rename(meshes / "DEEP.3DS", meshes / "Props" / "Crates" / "DEEP.3DS");

    zCMesh* first = zCMesh::LoadByName("deep.3ds");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetNumPoly(), 1) << "the two triangles merge into the quad again";
    EXPECT_EQ(first->GetMeshName(), "DEEP.3DS");
    first->Release();
    ASSERT_TRUE(std::filesystem::exists(meshes / "_compiled" / "DEEP.MSH"));

    // With the source gone and first released, the second load has only DEEP.MSH to read.
    std::filesystem::remove(meshes / "Props" / "Crates" / "DEEP.3DS");
    zCMesh* second = zCMesh::LoadByName("DEEP.3DS");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetNumPoly(), 1);
    EXPECT_EQ(second->GetBBox3D().maxs, zVECTOR3(50, 50, 0));
    second->Release();
    material->Release();
}

TEST_F(File3dsFilesTest, ExportNamesStayInTheMeshesDirectory) {
    auto* material = new zCMaterial(zSTRING("NAMEMAT3DS"));
    zCMesh* mesh = zCMesh::MakeTri();
    mesh->SetMaterial(material);
    testsupport::LogCapture log;
    // A step to the parent, a subfolder, a drive, a path from the root, and a name with nothing
    // before its extension.
    const char* refused[] = {"..\\LEVEL.3DS", "SUB\\LEVEL.3DS", "C:LEVEL.3DS", "/TMP/LEVEL.3DS", ".3DS"};
    for (const char* name : refused) EXPECT_FALSE(Save3dsFile(name, mesh)) << name;
    // One Fault per refused name; the same capture runs on and also takes the message checked at
    // the end.
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 5);
    // Another extension becomes ".3DS".
    EXPECT_TRUE(Save3dsFile("LEVEL.WLD", mesh));
    EXPECT_TRUE(std::filesystem::exists(root / "Data" / "Meshes" / "LEVEL.3DS"));
    // A missing or unsafe source is a Fault, never a crash.
    ASSERT_EQ(zoptions->ChangeDir(DIR_MESHES), 0);
    auto* read = new zCMesh;
    EXPECT_FALSE(Load3dsFile("MISSING.3DS", read));
    EXPECT_FALSE(Load3dsFile("..\\LEVEL.3DS", read));
    EXPECT_EQ(log.Count("D: zFile3d(::Load3dsFile): Can't open MISSING.3DS"), 1);
    read->Release();
    mesh->Release();
    material->Release();
}

}  // namespace
