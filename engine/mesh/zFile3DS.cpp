// 3D Studio files: import (a table-driven walk over the chunk tree) and
// export (the mesh cut into objects along a partition of space along x).
#include "engine/mesh/zFile3DS.h"
#include "engine/foundation/zDataName.h"

#include "engine/foundation/zChunkFile.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

// ---- names -------------------------------------------------------------------------

// "DIR\\NAME.EXT" -> "NAME.EXT".
zSTRING FilePart(const zSTRING& path) {
    // Either kind of slash separates. A name without one comes back whole, and a path ending in a
    // slash gives an empty text.
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : zSTRING(path.substr(slash + 1));
}

// ---- the chunk table ---------------------------------------------------------------

enum class Handling : uint8_t {
    // The chunk is passed over by its length, with everything nested in it.
    Skip,
    SubChunks,
    RgbByte,
    ObjectBlock,
    VertexList,
    FaceList,
    FaceMaterial,
    MappingList,
    MaterialName,
    AmbientColour,
    DiffuseColour,
    SpecularColour,
    MapFileName,
};

// One row of the table that Lookup searches: a chunk id and the branch WalkChunks takes for it.
struct ChunkKind {
    uint16_t id;
    Handling handling;
};

// Searched in order; ids not listed are skipped.
constexpr ChunkKind kChunkTable[] = {
    {0x0010, Handling::Skip},  // RGB float
    {0x0011, Handling::RgbByte},  // RGB byte
    {0x0012, Handling::Skip},  // RGB intern
    {0xC23D, Handling::SubChunks},  // project
    {0x3DAA, Handling::SubChunks},  // material library
    {0x4D4D, Handling::SubChunks},  // main
    {0x0002, Handling::Skip},  // file version
    {0x3D3D, Handling::SubChunks},  // object mesh (editor)
    {0x3D3E, Handling::Skip},  // mesh version
    {0x0100, Handling::Skip},  // master scale
    {0x1200, Handling::SubChunks},  // background colour
    {0x2100, Handling::SubChunks},  // ambient colour
    {0x4000, Handling::ObjectBlock},  // object block
    {0x4100, Handling::SubChunks},  // triangle mesh
    {0x4110, Handling::VertexList},  // vertex list
    {0x4120, Handling::FaceList},  // face list
    {0x4130, Handling::FaceMaterial},  // face material
    {0x4140, Handling::MappingList},  // mapping list
    {0x4170, Handling::Skip},  // mapping icon
    {0x4150, Handling::Skip},  // smoothing groups
    {0x4160, Handling::Skip},  // matrix
    {0x4600, Handling::Skip},  // light
    {0x4610, Handling::Skip},  // spotlight
    {0x4700, Handling::Skip},  // camera
    {0x4F00, Handling::Skip},  // hierarchy
    {0x7001, Handling::Skip},  // viewport info
    {0xAFFF, Handling::SubChunks},  // material
    {0xA000, Handling::MaterialName},  // material name
    {0xA010, Handling::AmbientColour},  // ambient colour
    {0xA020, Handling::DiffuseColour},  // diffuse colour
    {0xA030, Handling::SpecularColour},  // specular colour
    {0xA040, Handling::Skip},  // shininess
    {0xA041, Handling::Skip},  // shininess strength
    {0xA050, Handling::Skip},  // transparency
    {0xA100, Handling::Skip},  // shading
    {0xA200, Handling::SubChunks},  // texture map
    {0xA300, Handling::MapFileName},  // map file name
    {0xA351, Handling::Skip},  // map tiling
    {0xA353, Handling::Skip},  // map blur
    {0xA230, Handling::SubChunks},  // bump map
    {0xB000, Handling::Skip},  // key frames (whole)
    {0xB001, Handling::SubChunks},  // ambient key
    {0xB002, Handling::SubChunks},  // track info
    {0xB008, Handling::Skip},  // frames
    {0xB010, Handling::Skip},  // track object name
    {0xB013, Handling::Skip},  // pivot point
    {0xB020, Handling::Skip},  // position keys
    {0xB021, Handling::Skip},  // rotation keys
    {0xB022, Handling::Skip},  // scale keys
    {0xB030, Handling::Skip},  // object number
    {0xB003, Handling::SubChunks},  // camera track
    {0xB004, Handling::SubChunks},  // camera target track
    {0xB005, Handling::SubChunks},  // point light track
    {0xB006, Handling::SubChunks},  // point light target track
    {0xB007, Handling::SubChunks},  // spotlight track
    {0xB023, Handling::SubChunks},  // field of view track
    {0xB024, Handling::SubChunks},  // roll track
};

// Linear search in which the first matching row wins, so a second row with the same id would have
// no effect.
Handling Lookup(uint16_t id) {
    for (const ChunkKind& kind : kChunkTable)
        if (kind.id == id) return kind.handling;
    // An unlisted id is harmless to the walk, because the chunk's length alone tells where the
    // next one starts.
    return Handling::Skip;
}

// Chunks nest at most this deep; deeper trees are damage.
constexpr int kMaxDepth = 64;
// Coordinates beyond this are damage (planes of such corners overflow).
constexpr float kMaxCoordinate = 1.0e9f;
// Index Faults of one file beyond this many are counted, not logged.
constexpr int kMaxIndexFaults = 16;

// ---- reading -----------------------------------------------------------------------

struct ImportVertex {
    // Already in engine axes: ReadVertexList swaps y and z before storing.
    zVECTOR3 position{0, 0, 0};
    // ReadMappingList fills these, with v already flipped. Without a mapping list both stay 0.
    float u = 0.0f, v = 0.0f;
};

struct ImportFace {
    // Positions in the object's vertexList, not in the mesh. They are checked when the face list
    // is read and again in FlushObject.
    uint16_t index[3] = {0, 0, 0};
    zCMaterial* material = nullptr;  // one reference
};

// Walks the chunk tree once and gathers one object at a time in vertexList and faceList.
// FlushObject turns the gathered object into polygons when the next object block starts, and once
// more at the end of the data. Materials have to come before the objects that name them, since
// faces look them up at once.
class Reader3ds {
public:
    // The bytes and the mesh are borrowed, not copied, and must outlive the reader.
    Reader3ds(const uint8_t* bytes, size_t count, zCMesh* target) : data(bytes), size(count), mesh(target) {}
    // Gives back the references still held by faces of an object that was not flushed, as after a
    // refusal, and then the creation references of the materials made here.
    ~Reader3ds() {
        DropFaces();
        for (zCMaterial* material : createdMaterials) material->Release();
    }

    // Walks all the data as one parent at depth 0 and returns false once anything was refused.
    // Polygons of objects flushed before the refusal are still in the mesh then, so the caller has
    // to empty it.
    bool Read(bool sortedWeld) {
        WalkChunks(0, size, 0);
        if (!failed) {
            if (sortedWeld) zCMesh::SetVertexIndexActive(mesh, true);
            // The last object has no object block after it to trigger its flush.
            FlushObject();
            if (sortedWeld) zCMesh::SetVertexIndexActive(mesh, false);
        }
        // With 20 index faults the first 16 were logged one by one, and this line reports the
        // other 4.
        if (indexFaults > kMaxIndexFaults)
            zERR_WARNING(zSTRING("D: zFile3DS: ") + zSTRING(std::to_string(indexFaults - kMaxIndexFaults).c_str()) +
                         " further index faults not shown" + zReadingFile());
        return !failed;
    }

private:
    // Reports the first refusal and ignores later ones, so one file gives one such Fault. The
    // chunk handlers return nothing; the flag set here is what ends the loops of WalkChunks at
    // every depth.
    void Refuse(const zSTRING& text) {
        if (failed) return;
        failed = true;
        zERR_FAULT(text + zReadingFile());
    }
    // Counts on every call and returns true for the first kMaxIndexFaults calls. Callers ask it
    // only after finding a bad index, otherwise the total in Read would be wrong.
    bool CountIndexFault() { return ++indexFaults <= kMaxIndexFaults; }

    // Handles the chunks lying in [start, end) and calls itself for nested ones. A child's range
    // is checked to lie inside its parent's, so no depth of nesting can reach beyond the data.
    void WalkChunks(size_t start, size_t end, int depth) {
        if (depth > kMaxDepth) {
            Refuse("D: zFile3DS: FILE CORRUPT, chunks nested too deep");
            return;
        }
        size_t pos = start;
        while (!failed && pos < end) {
            zCChunkReader header(data, end, pos);
            uint16_t id = 0;
            uint32_t length = 0;
            // A head that can't be read ends this level without refusing the file, so a few stray
            // bytes after the last chunk are accepted.
            if (!header.GetChunkHead(id, length)) return;
            // A zero length ends the level quietly as well. The test has to come before the next
            // one, which would refuse it as shorter than a head.
            if (length == 0) return;
            // The length counts the head itself, 2 bytes of id and 4 of length, so less than 6 is
            // impossible. Comparing with end - pos avoids a sum that could overflow: with 100
            // bytes left in the parent, a length of 120 is refused.
            if (length < 6 || length > end - pos) {
                Refuse(zSTRING("D: zFile3DS: FILE CORRUPT, chunk 0x") + Hex(id) + " at " + Number(pos) + " of length " +
                       Number(length) + " leaves its parent");
                return;
            }
            const size_t chunkEnd = pos + length;
            // This reader ends at the chunk's own end, so a handler whose counts promise too much
            // runs out of bytes instead of reading into the next chunk.
            zCChunkReader body(data, chunkEnd, pos + 6);
            switch (Lookup(id)) {
            case Handling::Skip: break;
            case Handling::SubChunks: WalkChunks(body.pos, chunkEnd, depth + 1); break;
            case Handling::AmbientColour:
            case Handling::SpecularColour:
                // Ambient and specular colours hold the same RGB chunk as the diffuse one. Without
                // a target ReadRgbByte drops the value, so it can't overwrite the diffuse colour.
                colourTarget = nullptr;
                WalkChunks(body.pos, chunkEnd, depth + 1);
                break;
            case Handling::DiffuseColour:
                // Points into the material itself, so the nested RGB chunk writes straight to its
                // colour. A colour read before any material name has no target.
                colourTarget = currentMaterial ? &currentMaterial->color : nullptr;
                WalkChunks(body.pos, chunkEnd, depth + 1);
                break;
            case Handling::RgbByte: ReadRgbByte(body); break;
            case Handling::ObjectBlock: ReadObjectBlock(body, depth); break;
            case Handling::VertexList: ReadVertexList(body); break;
            case Handling::FaceList: ReadFaceList(body, depth); break;
            case Handling::FaceMaterial: ReadFaceMaterial(body); break;
            case Handling::MappingList: ReadMappingList(body); break;
            case Handling::MaterialName: ReadMaterialName(body); break;
            case Handling::MapFileName: ReadMapFileName(body); break;
            }
            // Goes by the chunk's length and not by how far the handler read, so leftover bytes or
            // an early return don't upset the chunks that follow.
            pos = chunkEnd;
        }
    }

    static zSTRING Number(size_t n) { return zSTRING(std::to_string(n).c_str()); }
    static zSTRING Hex(uint16_t id) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", id);
        return zSTRING(text);
    }

    void ReadObjectBlock(zCChunkReader& c, int depth) {
        // Must run before the new object's chunks are read, because they replace the lists that
        // still hold the previous object.
        FlushObject();
        zSTRING name;
        if (!c.GetText(name)) return;  // the name is not used
        // The nested chunks start right behind the name, where GetText left the position.
        WalkChunks(c.pos, c.end, depth + 1);
    }

    void ReadVertexList(zCChunkReader& c) {
        uint16_t n = 0;
        if (!c.Get(n)) return;
        // Replaces an earlier list. All n entries exist from the start, at the origin, so when the
        // data ends early the indices below n still refer to a vertex.
        vertexList.assign(n, ImportVertex());
        for (size_t i = 0; i < n; ++i) {
            float x, y, z;
            if (!c.Get(x) || !c.Get(y) || !c.Get(z)) break;
            // Written as a negated "in range" test so that NaN, for which every comparison is
            // false, is refused too.
            if (!(std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate && std::fabs(z) <= kMaxCoordinate)) {
                Refuse("D: zFile3DS(VertexListReader): FILE CORRUPT, vertex is not a number or out of range");
                return;
            }
            // Swaps y and z: (1, 2, 3) in the file becomes (1, 3, 2) in the engine. WriteTriMesh
            // swaps them back on export.
            vertexList[i].position = zVECTOR3(x, z, y);
        }
    }

    void ReadFaceList(zCChunkReader& c, int depth) {
        uint16_t n = 0;
        if (!c.Get(n)) return;
        // A plain assign would lose the material references held by the old faces, so they are
        // released first.
        DropFaces();
        faceList.assign(n, ImportFace());
        for (size_t i = 0; i < n; ++i) {
            uint16_t index[3], flags;
            // The flags are read just to move past them. A list that ends early returns before its
            // nested chunks, so its faces get no material from them, and FlushObject refuses an
            // object with such a face.
            if (!c.Get(index[0]) || !c.Get(index[1]) || !c.Get(index[2]) || !c.Get(flags)) return;
            for (int k = 0; k < 3; ++k) {
                if (index[k] >= vertexList.size()) {
                    if (CountIndexFault())
                        zERR_FAULT(zSTRING("D: zFile3DS(FaceListReader): FILE CORRUPT, face has index to "
                                           "non-existant vertex index: ") +
                                   Number(index[k]) + ", numVert: " + Number(vertexList.size()) + zReadingFile());
                    // The face is kept and moved to vertex 0, so the positions used by the face
                    // material chunks still match. With an empty vertex list even 0 is no valid
                    // index; FlushObject catches that case.
                    index[k] = 0;
                }
                faceList[i].index[k] = index[k];
            }
        }
        // The face material chunks are nested behind the face entries, 2 + 8 * n bytes into the
        // body. They need faceList filled, so this comes last.
        WalkChunks(c.pos, c.end, depth + 1);
    }

    void ReadFaceMaterial(zCChunkReader& c) {
        zSTRING name;
        if (!c.GetText(name)) return;
        // ReadMaterialName stores names in upper case, so the lookup must use the same form.
        name.MakeUpperCase();
        zCMaterial* material = zCMaterial::FindByName(name);
        if (!material) {
            Refuse("D: File3d.FaceMatReader: ! noper !");
            return;
        }
        uint16_t n = 0;
        if (!c.Get(n)) return;
        for (int i = 0; i < n; ++i) {
            uint16_t face = 0;
            if (!c.Get(face)) return;
            if (face < faceList.size()) {
                // The new reference is taken before the old one is let go. If the face already has
                // this same material, the count can't fall to zero in between.
                material->AddReference();
                if (faceList[face].material) faceList[face].material->Release();
                faceList[face].material = material;
            } else if (CountIndexFault()) {
                zERR_FAULT(zSTRING("D: zFile3DS(FaceMatReader): FILE CORRUPT, material '") + name +
                           "' is assigned to non-existant poly, index: " + Number(face) + zReadingFile());
            }
        }
    }

    void ReadMappingList(zCChunkReader& c) {
        uint16_t n = 0;
        if (!c.Get(n)) return;
        // Entries match vertices by position, so the vertex list has to be read first. Surplus
        // entries are cut off and the rest is still used.
        if (n > vertexList.size()) {
            zERR_FAULT(
                zSTRING("D: zFile3DS(MapListReader): FILE CORRUPT, texture-coords assign to non-existant vertex") +
                zReadingFile());
            n = static_cast<uint16_t>(vertexList.size());
        }
        for (size_t i = 0; i < n; ++i) {
            float u, v;
            if (!c.Get(u) || !c.Get(v)) return;
            if (!std::isfinite(u) || !std::isfinite(v)) {
                Refuse("D: zFile3DS(MapListReader): FILE CORRUPT, texture coordinate is not a finite number");
                return;
            }
            vertexList[i].u = u;
            // The file counts v from the opposite edge: 0.25 becomes 0.75. The exporter applies
            // the same 1 - v, so coordinates survive a round trip.
            vertexList[i].v = 1.0f - v;
        }
    }

    void ReadMaterialName(zCChunkReader& c) {
        zSTRING name;
        if (!c.GetText(name)) return;
        name.MakeUpperCase();
        // A material that already exists under this name is reused, and the colour and texture
        // chunks that follow then change it for all its users.
        currentMaterial = zCMaterial::FindByName(name);
        if (!currentMaterial) {
            currentMaterial = new zCMaterial(name);
            // The list keeps the creation reference until the reader ends, so the material stays
            // alive although no face uses it yet.
            createdMaterials.push_back(currentMaterial);
        }
    }

    void ReadMapFileName(zCChunkReader& c) {
        zSTRING name;
        if (!c.GetText(name) || !currentMaterial) return;
        // The name comes from the file, so one that leads out of the root is refused. The material
        // then keeps the texture name it had, and the load goes on.
        if (!zIsNameBelowRoot(name)) {
            zERR_FAULT(zSTRING("D: zFile3DS: refused texture name '") + name + "'" + zReadingFile());
            return;
        }
        currentMaterial->SetTextureName(name);
    }

    // Reached below each colour chunk that is walked; colourTarget decides whether the value
    // counts.
    void ReadRgbByte(zCChunkReader& c) {
        uint8_t r, g, b;
        if (!c.Get(r) || !c.Get(g) || !c.Get(b)) return;
        if (!colourTarget) return;
        colourTarget->r = r;
        colourTarget->g = g;
        colourTarget->b = b;
    }

    // Releases what the faces still hold. Entries that FlushObject has handed over are null and
    // are passed over.
    void DropFaces() {
        for (ImportFace& face : faceList)
            if (face.material) face.material->Release();
        faceList.clear();
    }

    // Turns the gathered object into polygons. All checks run before the first vertex is added, so
    // a refused object puts nothing into the mesh. The call for the first object block, with no
    // faces gathered, does nothing.
    void FlushObject() {
        if (failed || faceList.empty()) return;
        if (vertexList.empty()) {
            Refuse("D: zFile3DS: FILE CORRUPT, object has faces but no vertices");
            return;
        }
        for (const ImportFace& face : faceList)
            if (!face.material) {
                Refuse("D: zFile3d(): Mesh has polys without material !");
                return;
            }
        // A vertex list read after the faces may be shorter than the one
        // they were checked against.
        for (ImportFace& face : faceList)
            for (uint16_t& index : face.index)
                if (index >= vertexList.size()) {
                    if (CountIndexFault())
                        zERR_FAULT(zSTRING("D: zFile3DS(FaceListReader): FILE CORRUPT, face has index to "
                                           "non-existant vertex index: ") +
                                   Number(index) + ", numVert: " + Number(vertexList.size()) + zReadingFile());
                    index = 0;
                }
        std::vector<zCPolyVertex*> verts(vertexList.size());
        // Maps each position in the file's list to its mesh vertex. Several entries may get the
        // same vertex when the mesh welds equal positions.
        for (size_t i = 0; i < vertexList.size(); ++i) verts[i] = mesh->AddVertexSmart(vertexList[i].position);
        for (ImportFace& face : faceList) {
            zCPolygon* poly = mesh->AddPoly(verts[face.index[0]], verts[face.index[1]], verts[face.index[2]]);
            // Corners too close together for a plane get the plane of
            // collinear corners.
            const zTPlane3D& plane = poly->GetPlane();
            // The squared length of a usable normal lies within 0.01 of 1. A zero normal gives 0,
            // which is 1 away, and is replaced; NaN fails the negated test and is replaced as
            // well.
            if (!(std::fabs(plane.normal * plane.normal - 1.0f) <= 0.01f) || !std::isfinite(plane.distance))
                poly->SetPlane(zTPlane3D{0.0f, zVECTOR3(1, 0, 0)});
            for (int k = 0; k < 3; ++k) {
                const ImportVertex& v = vertexList[face.index[k]];
                // Texture coordinates belong to the polygon's corner and not to the mesh vertex,
                // so corners welded to one vertex can keep different ones.
                poly->SetVertexUV(k, zVECTOR2(v.u, v.v));
            }
            poly->SetMaterial(face.material);
            face.material->Release();  // the polygon holds it now
            face.material = nullptr;
        }
        // Empty lists make a second flush without new chunks do nothing, so no object is added
        // twice.
        vertexList.clear();
        faceList.clear();
    }

    const uint8_t* data;
    size_t size;
    zCMesh* mesh;
    std::vector<ImportVertex> vertexList;
    std::vector<ImportFace> faceList;
    // The material named last, to which the following colour and map name chunks apply. It holds
    // no reference of its own.
    zCMaterial* currentMaterial = nullptr;
    zRGBA* colourTarget = nullptr;
    // Materials made by this load: the creation reference is let go at the
    // end, so that only the polygons hold them.
    std::vector<zCMaterial*> createdMaterials;
    bool failed = false;
    int indexFaults = 0;
};

}  // namespace

bool Load3dsFromMemory(const uint8_t* data, size_t size, zCMesh* mesh, const zSTRING& meshName, bool sortedWeld) {
    if (!mesh) return false;
    // Declared first so that it covers the reading as well as the box and normal calculations
    // below, and ends on every return.
    const zCFpuDoublePrecisionScope precision;
    bool ok;
    {
        // The inner block destroys the reader, and with it the references it holds, before the
        // mesh is emptied or finished.
        Reader3ds reader(data, size, mesh);
        ok = reader.Read(sortedWeld);
    }
    if (!ok) {
        // Objects flushed before the refusal have left polygons behind. They are removed so that a
        // failed load gives an empty mesh and not half a level.
        mesh->FreeGeometry();
        mesh->CalcBBox3D(true);
        return false;
    }
    mesh->CalcBBox3D(false);
    mesh->ComputeFeatureNormals(2);
    mesh->LightDefault(nullptr);
    mesh->SetMeshName(meshName);
    return true;
}

bool Load3dsFile(const zSTRING& fileName, zCMesh* mesh) {
    if (!mesh) return false;
    // Checked before a file object is made, so a name leading out of the root never gets as far as
    // the disk.
    if (!zIsNameBelowRoot(fileName)) {
        zERR_FAULT(zSTRING("D: zFile3d(::Load3dsFile): refused file name ") + fileName);
        return false;
    }
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    zSTRING bytes;
    if (!file || !file->IsPresent() || file->Open(false) != 0) {
        zERR_FAULT(zSTRING("D: zFile3d(::Load3dsFile): Can't open ") + fileName);
        return false;
    }
    const bool read = file->ReadWholeFile(bytes) == 0;
    // Closes before looking at the result, so a failed read doesn't leave the file open.
    file->Close();
    if (!read) {
        zERR_FAULT(zSTRING("D: zFile3d(::Load3dsFile): Can't read ") + fileName);
        return false;
    }
    // The switch turns the sorted welding off. Without options the default, welding with the
    // index, applies.
    const bool oldMethod = zoptions && zoptions->HasCommandLineSwitch("ZLOAD3DSOLDMETHOD");
    zSTRING name = FilePart(fileName);
    // Has to be a named local: it must last until the load returns, while the reader's Faults
    // append zReadingFile().
    const zCReadingFile reading(fileName);
    return Load3dsFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mesh, name, !oldMethod);
}

// ---- export ------------------------------------------------------------------------

namespace {

// The 3DS format counts an object's vertices and faces in 16 bits.
constexpr size_t kObjectLimit = 65535;

// Chunks nest; a chunk's length counts its header too.
class ChunkWriter : public zCChunkWriter {
public:
    // Passes on the caller's buffer, which the chunks are appended to.
    explicit ChunkWriter(std::vector<uint8_t>& target) : zCChunkWriter(target, zLENGTH_WHOLE) {}

    // A chunk holding one u16 / one colour / one percentage.
    void ChunkU16(uint16_t id, uint16_t v) {
        BeginChunk(id);
        U16(v);
        EndChunk();
    }
    // Nests the colour in the same 0x0011 chunk that the importer reads through RgbByte.
    void ChunkRgb(uint16_t id, const zRGBA& colour) {
        BeginChunk(id);
        BeginChunk(0x0011);
        U8(colour.r);
        U8(colour.g);
        U8(colour.b);
        EndChunk();
        EndChunk();
    }
    void ChunkPercent(uint16_t id, uint16_t v) {
        BeginChunk(id);
        ChunkU16(0x0030, v);
        EndChunk();
    }
};

struct ExportVertex {
    zVECTOR3 position;
    float u, v;
    // The number of the object piece this vertex was last put into; local is meaningful only while
    // it equals CollectObject's current marker. 0 means none yet, since the counter is raised
    // before its first use.
    uint32_t marker;
    uint32_t local;
};

struct ExportFace {
    // Positions in the exporter's vertices, after welding.
    uint32_t index[3];
    zCMaterial* material;
    uint8_t flags;
};

// One object to be written. verts translates local vertex numbers to the exporter's, and corners
// holds three local numbers per entry of faces, in the same order.
struct ExportObject {
    zSTRING name;
    std::vector<uint32_t> verts;
    std::vector<uint32_t> faces;
    // The faces' corners as object-local vertex indices.
    std::vector<uint16_t> corners;
    // Per material in order of first use: the object-local face positions.
    std::vector<std::pair<zCMaterial*, std::vector<uint32_t>>> groups;
};

// Works in two stages. Prepare cuts the polygons into triangles and sorts vertices and faces into
// bins along x, then WriteEditor joins neighbouring bins into as few objects as the 16-bit limit
// allows.
class Exporter3ds {
public:
    explicit Exporter3ds(zCMesh* source) : mesh(source) {}

    void Write(std::vector<uint8_t>& bytes) {
        Prepare();
        ChunkWriter w(bytes);
        w.BeginChunk(0x4D4D);
        w.BeginChunk(0x0002);
        w.U32(3);
        w.EndChunk();
        w.BeginChunk(0x3D3D);
        WriteEditor(w);
        w.EndChunk();
        w.EndChunk();
    }

private:
    void Prepare() {
        size_t corners = 0;
        // Each corner adds at most one vertex, so the corner count is enough room for all of them.
        for (int p = 0; p < mesh->GetNumPoly(); ++p) corners += static_cast<size_t>(mesh->Poly(p)->GetNumVertices());
        vertices.reserve(corners);
        box = mesh->GetBBox3D();
        leaves = static_cast<uint32_t>(Export3dsLeafCount(mesh->GetNumVert()));
        // Bins are indexed by tree node. The leaves are nodes leaves to 2 * leaves - 1, so the
        // lower half of the arrays stays empty.
        binVerts.assign(2 * static_cast<size_t>(leaves), {});
        binFaces.assign(2 * static_cast<size_t>(leaves), {});
        for (int p = 0; p < mesh->GetNumPoly(); ++p) {
            zCPolygon* poly = mesh->Poly(p);
            const int n = poly->GetNumVertices();
            if (n < 3) continue;
            zCMaterial* material = poly->GetMaterial();
            const bool textured = material && material->GetTexture();
            // Clears the coordinates in the mesh itself, not in a copy. Corners of untextured
            // polygons then weld by position, whatever values they carried.
            if (!textured)
                for (int k = 0; k < n; ++k) poly->SetVertexUV(k, zVECTOR2(0, 0));
            if (textured) anyTexture = true;
            std::vector<uint32_t> index(static_cast<size_t>(n));
            double cx = 0, cy = 0, cz = 0;
            for (int k = 0; k < n; ++k) {
                const zCPolyFeature* f = poly->GetFeature(k);
                const zVECTOR3& at = poly->GetVertex(k);
                index[static_cast<size_t>(k)] = FindOrAddVertex(at, f->texU, f->texV);
                cx += at.x;
                cy += at.y;
                cz += at.z;
            }
            const zVECTOR3 centre(static_cast<float>(cx / n), static_cast<float>(cy / n), static_cast<float>(cz / n));
            // A face goes by its centre, so it can lie in another bin than some of its vertices.
            const uint32_t leaf = FindBin(centre);
            // Cuts the polygon into a fan around corner 0: a quad gives (0, 1, 2) and (0, 2, 3), n
            // corners give n - 2 triangles.
            for (int i = 2; i < n; ++i) {
                // The value depends on the place in the fan: a single triangle gets 7, a quad 3
                // and 6, a pentagon 3, 2 and 6.
                uint8_t flags = i == 2 ? 3 : 2;
                if (i == n - 1) flags |= 6;
                binFaces[leaf].push_back(static_cast<uint32_t>(faces.size()));
                faces.push_back(
                    {{index[0], index[static_cast<size_t>(i - 1)], index[static_cast<size_t>(i)]}, material, flags});
            }
        }
    }

    // Descends a binary tree stored by number, with root 1 and the children of a node at 2 * node
    // and 2 * node + 1, halving the x range each time. With 512 leaves and x from 0 to 1024 a leaf
    // is 2 wide, so x = 5 ends in node 514. Points outside the box land in the first or last leaf.
    uint32_t FindBin(const zVECTOR3& p) const {
        uint32_t node = 1;
        double low = box.mins.x, high = box.maxs.x;
        while (node < leaves) {
            const double mid = (low + high) / 2;
            if (p.x < mid) {
                high = mid;
                node = 2 * node;
            } else {
                low = mid;
                node = 2 * node + 1;
            }
        }
        return node;
    }

    // Welds corners closer than 0.1 per axis and 0.001 per texture coordinate; the first one
    // stored gives the position. Searching one bin keeps this fast, but two close points on either
    // side of a bin border stay separate.
    uint32_t FindOrAddVertex(const zVECTOR3& p, float u, float v) {
        const uint32_t leaf = FindBin(p);
        for (const uint32_t i : binVerts[leaf]) {
            const ExportVertex& e = vertices[i];
            if (std::fabs(e.position.x - p.x) < 0.1f && std::fabs(e.position.y - p.y) < 0.1f &&
                std::fabs(e.position.z - p.z) < 0.1f && std::fabs(e.u - u) < 0.001f && std::fabs(e.v - v) < 0.001f)
                return i;
        }
        const uint32_t index = static_cast<uint32_t>(vertices.size());
        vertices.push_back({p, u, v, 0, 0});
        binVerts[leaf].push_back(index);
        return index;
    }

    // Leaves below a node of level `level` (root 0): [first, last).
    void LeafRange(uint32_t node, int level, uint32_t& first, uint32_t& last) const {
        // Each level down doubles the node number. With 512 leaves, node 5 at level 2 is shifted
        // by 7 and covers leaves 640 to 767.
        const int shift = LeafLevel() - level;
        first = node << shift;
        last = (node + 1) << shift;
    }
    int LeafLevel() const {
        int level = 0;
        while ((1u << level) < leaves) ++level;
        return level;
    }

    // Sums the bins below a node. Vertices are counted where they lie and not by the faces that
    // use them, so an object can need more than this number; CollectObject therefore checks the
    // limit again.
    void CountSubtree(uint32_t node, int level, size_t& numVerts, size_t& numFaces) const {
        uint32_t first, last;
        LeafRange(node, level, first, last);
        numVerts = numFaces = 0;
        for (uint32_t leaf = first; leaf < last; ++leaf) {
            numVerts += binVerts[leaf].size();
            numFaces += binFaces[leaf].size();
        }
    }

    // The objects of node `node` at `level`: usually one; one that would hold
    // more than the format's limit of vertices or faces is cut into pieces.
    std::vector<ExportObject> CollectObject(uint32_t number, uint32_t node, int level) {
        std::vector<ExportObject> pieces(1);
        pieces[0].name = zSTRING("velKor") + zSTRING(std::to_string(number).c_str());
        uint32_t first, last;
        LeafRange(node, level, first, last);
        // A fresh number makes every vertex count as not yet in this object, without resetting
        // them all.
        uint32_t marker = ++markerCounter;
        for (uint32_t leaf = first; leaf < last; ++leaf)
            for (const uint32_t faceIndex : binFaces[leaf]) {
                const ExportFace& face = faces[faceIndex];
                // Counts the corners this face would add. A new vertex used twice by the face
                // counts twice, which errs towards cutting early.
                size_t fresh = 0;
                for (const uint32_t corner : face.index)
                    if (vertices[corner].marker != marker) ++fresh;
                ExportObject* object = &pieces.back();
                // Tested before the face is added, so a piece never holds more than 65535 vertices
                // or faces and the 16-bit counts and indices below can't wrap.
                if (object->verts.size() + fresh > kObjectLimit || object->faces.size() + 1 > kObjectLimit) {
                    pieces.emplace_back();
                    // emplace_back may move the pieces, so the old pointer must not be used any
                    // more.
                    object = &pieces.back();
                    object->name = pieces[0].name + "_" + zSTRING(std::to_string(pieces.size() - 1).c_str());
                    // The new piece numbers its vertices from 0, so those shared with the piece
                    // before have to count as missing and are added again.
                    marker = ++markerCounter;
                }
                object->faces.push_back(faceIndex);
                for (const uint32_t corner : face.index) {
                    ExportVertex& vertex = vertices[corner];
                    if (vertex.marker != marker) {
                        vertex.marker = marker;
                        vertex.local = static_cast<uint32_t>(object->verts.size());
                        object->verts.push_back(corner);
                    }
                    object->corners.push_back(static_cast<uint16_t>(vertex.local));
                }
            }
        for (ExportObject& object : pieces)
            for (uint32_t i = 0; i < object.faces.size(); ++i) {
                zCMaterial* material = faces[object.faces[i]].material;
                // A face without a material is written but belongs to no group.
                if (!material) continue;
                auto group = std::find_if(object.groups.begin(), object.groups.end(),
                                          [&](const auto& g) { return g.first == material; });
                if (group == object.groups.end()) {
                    object.groups.emplace_back(material, std::vector<uint32_t>());
                    group = object.groups.end() - 1;
                }
                // Stores the position within this object's face list, as the face material chunk
                // needs it, not the exporter's face index.
                group->second.push_back(i);
            }
        return pieces;
    }

    void WriteEditor(ChunkWriter& w) {
        w.BeginChunk(0x3D3E);
        w.U32(3);
        w.EndChunk();
        // Gathered from the faces in order of first use and written before the objects, because
        // the importer looks a material up as soon as a face list names it.
        std::vector<zCMaterial*> materials;
        for (const ExportFace& face : faces)
            if (face.material && std::find(materials.begin(), materials.end(), face.material) == materials.end())
                materials.push_back(face.material);
        for (zCMaterial* material : materials) WriteMaterial(w, material);
        w.BeginChunk(0x0100);
        w.F32(1.0f);
        w.EndChunk();

        // Looks for the coarsest level at which each node stays within the limit. 100000 vertices
        // spread evenly are too many for level 0, but level 1 has 50000 on each side, which gives
        // two objects.
        int level = 0;
        const int leafLevel = LeafLevel();
        for (;; ++level) {
            // The leaves can't be divided further. They are taken as they are, and CollectObject
            // cuts those that are too large.
            if (level == leafLevel) break;
            bool within = true;
            for (uint32_t node = 1u << level; node < (2u << level) && within; ++node) {
                size_t numVerts, numFaces;
                CountSubtree(node, level, numVerts, numFaces);
                within = numVerts <= kObjectLimit && numFaces <= kObjectLimit;
            }
            if (within) break;
        }
        const uint32_t count = 1u << level;
        // The nodes of a level are numbered from count to 2 * count - 1, while the object names
        // count from 0.
        for (uint32_t j = 0; j < count; ++j)
            for (const ExportObject& object : CollectObject(j, count + j, level)) {
                w.BeginChunk(0x4000);
                if (!object.verts.empty() && !object.faces.empty()) {
                    w.Text(object.name);
                    w.BeginChunk(0x4100);
                    WriteTriMesh(w, object);
                    w.EndChunk();
                }
                w.EndChunk();
            }
    }

    void WriteTriMesh(ChunkWriter& w, const ExportObject& object) {
        w.BeginChunk(0x4110);
        w.U16(static_cast<uint16_t>(object.verts.size()));
        for (const uint32_t i : object.verts) {
            const zVECTOR3& p = vertices[i].position;
            w.F32(p.x);
            // z before y, undoing the swap that the importer makes.
            w.F32(p.z);
            w.F32(p.y);
        }
        w.EndChunk();
        // One textured polygon anywhere gives every object a mapping list. Vertices of untextured
        // polygons are then written as (0, 1).
        if (anyTexture) {
            w.BeginChunk(0x4140);
            w.U16(static_cast<uint16_t>(object.verts.size()));
            // Must follow the order of the vertex list above, since entries are matched by
            // position.
            for (const uint32_t i : object.verts) {
                w.F32(vertices[i].u);
                w.F32(1.0f - vertices[i].v);
            }
            w.EndChunk();
        }
        w.BeginChunk(0x4160);
        // Nine values of an identity rotation, with 1 at places 0, 4 and 8, followed by a zero
        // translation.
        for (int i = 0; i < 12; ++i) w.F32(i < 9 && i % 4 == 0 ? 1.0f : 0.0f);
        w.EndChunk();
        w.BeginChunk(0x4120);
        w.U16(static_cast<uint16_t>(object.faces.size()));
        for (size_t i = 0; i < object.faces.size(); ++i) {
            for (size_t k = 0; k < 3; ++k) w.U16(object.corners[3 * i + k]);
            w.U16(faces[object.faces[i]].flags);
        }
        // Written before the face list chunk is closed, since the groups are its nested chunks.
        for (const auto& [material, positions] : object.groups) {
            w.BeginChunk(0x4130);
            w.Text(material->GetObjectName());
            w.U16(static_cast<uint16_t>(positions.size()));
            for (const uint32_t position : positions) w.U16(static_cast<uint16_t>(position));
            w.EndChunk();
        }
        w.EndChunk();
    }

    static void WriteMaterial(ChunkWriter& w, zCMaterial* material) {
        w.BeginChunk(0xAFFF);
        w.BeginChunk(0xA000);
        w.Text(material->GetObjectName());
        w.EndChunk();
        w.ChunkRgb(0xA010, material->color);
        // The ambient chunk above takes the colour as it stands, the diffuse and specular ones
        // take it after this call, so the place of the call affects what is written.
        material->RefreshAverageColor();
        w.ChunkRgb(0xA020, material->color);
        w.ChunkRgb(0xA030, material->color);
        w.ChunkPercent(0xA040, 50);
        w.ChunkPercent(0xA041, 50);
        w.ChunkPercent(0xA050, 0);
        w.ChunkU16(0xA100, 2);
        if (zCTexture* texture = material->GetTexture()) {
            w.BeginChunk(0xA200);
            w.ChunkU16(0x0030, 100);
            w.BeginChunk(0xA300);
            w.Text(texture->GetObjectName());
            w.EndChunk();
            w.ChunkU16(0xA351, 0);
            w.BeginChunk(0xA353);
            w.F32(0.0f);
            w.EndChunk();
            w.EndChunk();
        }
        w.EndChunk();
    }

    zCMesh* mesh;
    std::vector<ExportVertex> vertices;
    std::vector<ExportFace> faces;
    bool anyTexture = false;
    // Prepare replaces this. It has to be a power of two, or FindBin and LeafRange would disagree
    // about which nodes are leaves.
    uint32_t leaves = 512;
    std::vector<std::vector<uint32_t>> binVerts, binFaces;
    zTAlignedBox3D box;
    // Grows across all objects and pieces of one export, so that a marker is not used again for
    // another piece.
    uint32_t markerCounter = 0;
};

}  // namespace

// About one leaf per 15 vertices, rounded up to a power of two and held between 512 and 8192:
// 30000 vertices want 2000 and get 2048, while 0 or a negative number gives 512.
int Export3dsLeafCount(int numVert) {
    const int wanted = std::max(numVert, 0) / 15;
    int leaves = 1;
    while (leaves < wanted && leaves < 8192) leaves *= 2;
    return std::clamp(leaves, 512, 8192);
}

void Save3dsToMemory(zCMesh* mesh, std::vector<uint8_t>& out) {
    // Emptied before the null check, so a call without a mesh leaves no old bytes behind.
    out.clear();
    if (!mesh) return;
    // Comes before the exporter, whose Prepare reads the positions and texture coordinates of the
    // polygons.
    zCPolygon::RevertFrameChanges();
    Exporter3ds exporter(mesh);
    exporter.Write(out);
}

bool Save3dsFile(const zSTRING& fileName, zCMesh* mesh) {
    if (!mesh) return false;
    // The base name only: the file always goes to the meshes directory.
    zSTRING base = fileName;
    // Cuts at the last dot, so "HALL.OLD.3DS" is written as "HALL.OLD.3DS" again and "HALL" as
    // "HALL.3DS".
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base = zSTRING(base.substr(0, dot));
    if (base.find_first_of("\\/") != std::string::npos || !zIsNameBelowRoot(base)) {
        zERR_FAULT(zSTRING("D: 3DS-EXP: refused file name ") + fileName);
        return false;
    }
    if (!zoptions) {
        zERR_FAULT("D: 3DS-EXP: no meshes directory to write " + base + ".3DS");
        return false;
    }
    const zSTRING target = zoptions->GetDirectoryText(DIR_MESHES) + base + ".3DS";
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);
    // The bytes go to a second file next to the target, which takes its place only once complete,
    // so a full disk can't destroy an existing export.
    zFILE* temp = zCreateFileBeside(target);
    if (!temp) {
        zERR_FAULT(zSTRING("D: 3DS-EXP: can't create ") + target);
        return false;
    }
    const bool written = temp->Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    // Called after a short write too, with written false, so that the temporary file is dealt with
    // in one place.
    if (!zReplaceWithFile(temp, target, written)) {
        zERR_FAULT(zSTRING("D: 3DS-EXP: writing failed, ") + target + " is unchanged");
        return false;
    }
    return true;
}
