// Import of levels in the published BSP format (version 29).
#include "engine/mesh/zBspLevelImport.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Turns the bytes of a level into vertices and polygons of a mesh, and its light entities into
// static lights. LoadQuakeBsp fetches a file and hands its bytes to LoadQuakeBspFromMemory, which
// runs one BspLevelReader over them. The reader first makes the checks that can refuse the file
// and only then adds vertices, lights and polygons, in that order. Vertices, planes and light
// positions all pass through Convert, and lengths are multiplied by kScale, so they stay in one
// space. After a refusal the mesh is left without geometry.
constexpr float kScale = 3.4f;
// Four leading bytes, then 15 lump entries of a four-byte offset and a four-byte length: 124
// bytes.
constexpr size_t kHeaderSize = 4 + 15 * 8;
// Coordinates beyond this are damage (planes of such corners overflow).
constexpr float kMaxCoordinate = 1.0e8f;

// The values are indices into the offset and length tables. Lumps not named here are only checked
// to lie inside the file.
enum Lump {
    ENTITIES = 0,
    PLANES = 1,
    VERTICES = 3,
    FACES = 7,
    EDGES = 12,
    SURFEDGES = 13,
    MODELS = 14
};

// Puts the value together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. The caller makes sure that four bytes can be read.
uint32_t U32At(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
float F32At(const uint8_t* p) {
    // Any bit pattern is accepted, so the result may be infinite or not a number; callers test for
    // that.
    const uint32_t bits = U32At(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Quake space to engine space.
zVECTOR3 Convert(float x, float y, float z) { return zVECTOR3(x, z, y); }

zSTRING Number(int64_t n) { return zSTRING(std::to_string(n).c_str()); }

// The words of a text separated by blanks, as numbers (0 where none).
void ThreeNumbers(const std::string& text, float out[3]) {
    // strtod skips leading blanks. A word that is no number stops the advance, so "12 abc 7" gives
    // 12, 0, 0. An infinite value becomes 0 but is stepped over.
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        out[i] = end != p && std::isfinite(v) ? static_cast<float>(v) : 0.0f;
        p = end != p ? end : p;
    }
}

// Borrows the bytes, which must stay alive while Read runs. The lump tables are filled and checked
// at the start of Read, and each later access through data + offset[...] relies on that.
class BspLevelReader {
public:
    BspLevelReader(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}

    // Every refusal comes before the first AddVertex, so a false result means that neither the
    // mesh nor the world was changed here. The mesh must not be null; world and lightsOut may be.
    bool Read(zCMesh* mesh, zCWorld* world, std::vector<zTBspLevelLight>* lightsOut) {
        if (size < kHeaderSize) return Refuse("file is shorter than its header");
        for (int i = 0; i < 15; ++i) {
            offset[i] = U32At(data + 4 + 8 * i);
            length[i] = U32At(data + 8 + 8 * i);
            // The length is compared with the space left rather than added to the offset: 100 +
            // 0xFFFFFFFF would wrap to 99 in 32 bits and pass.
            if (offset[i] > size || length[i] > size - offset[i])
                return Refuse("lump " + Number(i) + " lies outside the file");
        }
        // The divisors are the record sizes in bytes. The division drops an incomplete record at
        // the end, so 30 bytes of vertices count as 2.
        const size_t numVerts = length[VERTICES] / 12;
        const size_t numPlanes = length[PLANES] / 20;
        const size_t numFaces = length[FACES] / 20;
        const size_t numEdges = length[EDGES] / 4;
        const size_t numSurfEdges = length[SURFEDGES] / 4;
        if (length[MODELS] < 64) return Refuse("no world model");

        // Everything is checked before the mesh is touched.
        for (size_t e = 0; e < numEdges; ++e) {
            const uint8_t* edge = data + offset[EDGES] + 4 * e;
            // With all edges checked here, the face loop can use their vertex numbers as indices
            // into verts directly.
            if (U16At(edge) >= numVerts || U16At(edge + 2) >= numVerts)
                return Refuse("edge " + Number(static_cast<int64_t>(e)) + " names a vertex outside the vertex lump");
        }
        const uint8_t* model = data + offset[MODELS];
        // Only the first 64-byte model record is read; it holds its first face at byte 56 and its
        // face count at byte 60.
        const int32_t firstFace = static_cast<int32_t>(U32At(model + 56));
        const int32_t faceCount = static_cast<int32_t>(U32At(model + 60));
        if (firstFace < 0 || faceCount < 0 || static_cast<size_t>(firstFace) > numFaces ||
            static_cast<size_t>(faceCount) > numFaces - static_cast<size_t>(firstFace))
            return Refuse("the world model's faces lie outside the face lump");
        for (int32_t f = 0; f < faceCount; ++f) {
            // Fields used from the 20-byte face record: plane at 0, side at 2, first surface edge
            // at 4 and edge count at 8.
            const uint8_t* face = data + offset[FACES] + 20 * static_cast<size_t>(firstFace + f);
            const int32_t firstEdge = static_cast<int32_t>(U32At(face + 4));
            const int16_t edgeCount = static_cast<int16_t>(U16At(face + 8));
            if (U16At(face) >= numPlanes) return Refuse("face " + Number(f) + " names a plane outside the plane lump");
            if (firstEdge < 0 || edgeCount < 0 || static_cast<size_t>(firstEdge) > numSurfEdges ||
                static_cast<size_t>(edgeCount) > numSurfEdges - static_cast<size_t>(firstEdge))
                return Refuse("face " + Number(f) + " has edges outside the surface edge lump");
        }
        for (size_t v = 0; v < numVerts; ++v) {
            const uint8_t* p = data + offset[VERTICES] + 12 * v;
            // The test is written as "not within the limit" because every comparison with a value
            // that is not a number is false; "greater than the limit" would let it through.
            for (int k = 0; k < 3; ++k)
                if (!(std::fabs(F32At(p + 4 * k)) <= kMaxCoordinate))
                    return Refuse("vertex " + Number(static_cast<int64_t>(v)) + " is not a number or out of range");
        }

        // Vertices, without welding, in file order.
        std::vector<zCPolyVertex*> verts(numVerts);
        // verts[v] has to be the file's vertex v, since edges refer to vertices by number. A
        // corner (10, 20, 30) becomes (34, 102, 68) after the axis swap and the scale.
        for (size_t v = 0; v < numVerts; ++v) {
            const uint8_t* p = data + offset[VERTICES] + 12 * v;
            verts[v] = mesh->AddVertex(Convert(F32At(p), F32At(p + 4), F32At(p + 8)) * kScale);
        }

        if (world || lightsOut) {
            zerr.DebugText("D: QBSP: Reading light entities ..");
            // The string is made from pointer and length, so the lump needs no terminating zero.
            const std::vector<zTBspLevelLight> lights =
                ReadBspLevelLights(zSTRING(reinterpret_cast<const char*>(data + offset[ENTITIES]), length[ENTITIES]));
            if (lightsOut) *lightsOut = lights;
            if (world)
                for (const zTBspLevelLight& l : lights) {
                    auto* light = new zCVobLight;
                    light->SetIsStatic(true);
                    light->SetWorldPos(l.position);
                    light->ChangeRange(l.range, true);
                    world->InsertVob(light);
                    // Gives up the reference that came with new, once the light has been handed to
                    // the world.
                    light->Release();
                }
            zerr.DebugText(zSTRING("D: QBSP: numLights: ") + Number(static_cast<int64_t>(lights.size())));
        }

        // The three materials.
        zCMaterial* wallX = NewMaterial(".BSPMat1", zRGBA(200, 200, 200, 255));
        zCMaterial* floor = NewMaterial(".BSPMat2", zRGBA(128, 42, 42, 255));
        zCMaterial* wallZ = NewMaterial(".BSPMat3", zRGBA(150, 150, 170, 255));

        int64_t totalEdges = 0;
        int maxEdges = 0;
        std::vector<zCPolyVertex*> corners;
        for (int32_t f = 0; f < faceCount; ++f) {
            const uint8_t* face = data + offset[FACES] + 20 * static_cast<size_t>(firstFace + f);
            const uint16_t planeIndex = U16At(face);
            const int16_t side = static_cast<int16_t>(U16At(face + 2));
            const int32_t firstEdge = static_cast<int32_t>(U32At(face + 4));
            const int16_t edgeCount = static_cast<int16_t>(U16At(face + 8));
            // Counted before any face is skipped, so the logged maximum and average cover faces
            // that yield no polygon too.
            totalEdges += edgeCount;
            maxEdges = std::max<int>(maxEdges, edgeCount);
            if (edgeCount > zMAX_POLY_VERTS) continue;
            corners.clear();
            for (int16_t i = 0; i < edgeCount; ++i) {
                const int32_t e =
                    static_cast<int32_t>(U32At(data + offset[SURFEDGES] + 4 * static_cast<size_t>(firstEdge + i)));
                // Negated in 64 bits because -2147483648 has no positive counterpart in 32 bits.
                const int64_t index = e < 0 ? -static_cast<int64_t>(e) : e;
                if (static_cast<uint64_t>(index) >= numEdges) continue;
                const uint8_t* edge = data + offset[EDGES] + 4 * static_cast<size_t>(index);
                // The sign gives the direction in which the edge is walked, and the vertex at its
                // far end is taken. For edge 5 from vertex 7 to vertex 9, the entry 5 adds vertex
                // 9 and -5 adds vertex 7.
                corners.push_back(verts[e >= 0 ? U16At(edge + 2) : U16At(edge)]);
            }
            // A face of fewer than three corners has no area.
            if (corners.size() < 3) continue;
            zCPolygon* poly = mesh->AddPoly();
            poly->ReserveVerts(static_cast<int>(corners.size()));
            // Convert swaps two axes, which mirrors the level and turns the sense of each corner
            // loop around. Assigning the corners backwards restores it: of three corners, 2 goes
            // to place 0 and 0 to place 2.
            for (size_t i = 0; i < corners.size(); ++i)
                poly->AssignVertex(static_cast<int>(i), corners[corners.size() - 1 - i]);
            const uint8_t* plane = data + offset[PLANES] + 20 * static_cast<size_t>(planeIndex);
            // The normal takes the same axis swap as the vertices but no scale, so that it keeps
            // its length.
            zVECTOR3 normal = Convert(F32At(plane), F32At(plane + 4), F32At(plane + 8));
            float distance = F32At(plane + 12);
            // The face looks to the back of its plane. Normal and distance change sign together,
            // which describes the same plane seen from the other side.
            if (side != 0) {
                normal = -normal;
                distance = -distance;
            }
            // A plane that is no plane (not a unit normal, not a number)
            // is taken from the corners instead.
            const float length2 = normal * normal;
            // Both tests are negated so that values that are not numbers also take this branch.
            if (!(std::fabs(length2 - 1.0f) <= 0.01f) || !(std::fabs(distance) <= kMaxCoordinate)) {
                poly->ComputePlane();
                // Corners too close together for a plane get the plane of
                // collinear corners.
                const zTPlane3D& computed = poly->GetPlane();
                // Whatever happens above, the polygon leaves with a normal of about unit length,
                // which the choice of material below depends on.
                if (!(std::fabs(computed.normal * computed.normal - 1.0f) <= 0.01f) ||
                    !std::isfinite(computed.distance))
                    poly->SetPlane(zTPlane3D{0.0f, zVECTOR3(1, 0, 0)});
            } else {
                // Scaling the vertices moves the plane away from the origin by the same factor, so
                // the distance is scaled as well.
                poly->SetPlane(zTPlane3D{distance * kScale, normal});
            }
            const zVECTOR3& n = poly->GetNormal();
            // Steepness decides first: a normal with |y| of at least 0.5 gets the floor material,
            // ceilings included. Otherwise z decides, so (0, 0.3, 0.95) gets wallX and (1, 0, 0)
            // gets wallZ.
            poly->SetMaterial(std::fabs(n.y) < 0.5f ? (std::fabs(n.z) < 0.5f ? wallZ : wallX) : floor);
        }
        char average[64];
        std::snprintf(average, sizeof average, "%.9g",
                      faceCount > 0 ? static_cast<double>(totalEdges) / faceCount : 0.0);
        zerr.DebugText(zSTRING("D: QBSP: Verts per Poly. Max: ") + Number(maxEdges) + ", Avg: " + average);
        // Returns the one reference that each NewMaterial call gave, whether the material was
        // found or created.
        wallX->Release();
        floor->Release();
        wallZ->Release();
        return true;
    }

private:
    // Returns false in every case, so that a check can log its reason and leave Read in one
    // statement.
    bool Refuse(const std::string& why) {
        zERR_FAULT(zSTRING("D: QBSP: FILE CORRUPT, ") + zSTRING(why));
        return false;
    }
    // Material names are unique: while the set of an earlier import lives
    // its materials are shared (a second set could not carry the names).
    static zCMaterial* NewMaterial(const char* name, const zRGBA& colour) {
        zSTRING key(name);
        // A material that is found keeps the colour it has; the colour argument only applies to a
        // new one.
        if (zCMaterial* known = zCMaterial::FindByName(key)) {
            known->AddReference();
            return known;
        }
        auto* material = new zCMaterial(zSTRING(name));
        material->SetColor(colour);
        return material;
    }

    const uint8_t* data;
    size_t size;
    uint32_t offset[15] = {};
    uint32_t length[15] = {};
};

}  // namespace

// Scans the entity text line by line with at most one light open. A light opens at its classname
// line and is stored at its "light" line, at the next light's classname line or at the end of the
// text, whichever comes first. One without a "light" line keeps the default range.
std::vector<zTBspLevelLight> ReadBspLevelLights(const zSTRING& entities) {
    std::vector<zTBspLevelLight> lights;
    bool open = false;
    zTBspLevelLight current;
    size_t pos = 0;
    while (pos < entities.size()) {
        size_t end = entities.find('\n', pos);
        if (end == std::string::npos) end = entities.size();
        const std::string line = entities.substr(pos, end - pos);
        pos = end + 1;
        // The closing quotation mark is left out of the search on purpose of matching longer
        // names, so "light_x" opens a light just as "light" does.
        if (line.find("\"light") != std::string::npos && line.find("\"classname\"") != std::string::npos) {
            if (open) lights.push_back(current);
            current = zTBspLevelLight();
            open = true;
            continue;
        }
        if (!open) continue;
        // The value: the third piece of the line split at quotation marks.
        std::string value;
        {
            size_t start = 0;
            // Steps past three quotation marks: in "origin" "10 20 30" the third one opens the
            // value. With fewer marks the value stays empty and is read as zeros.
            for (int piece = 0; piece < 3 && start != std::string::npos; ++piece) {
                const size_t quote = line.find('"', start);
                start = quote == std::string::npos ? std::string::npos : quote + 1;
            }
            if (start != std::string::npos) value = line.substr(start, line.find('"', start) - start);
        }
        if (line.find("\"origin\"") != std::string::npos) {
            float xyz[3];
            ThreeNumbers(value, xyz);
            current.position = Convert(xyz[0], xyz[1], xyz[2]) * kScale;
        } else if (line.find("\"light\"") != std::string::npos) {
            float v[3];
            ThreeNumbers(value, v);
            // Only the first number counts; a value of 300 gives a range of 1020.
            current.range = v[0] * kScale;
            lights.push_back(current);
            open = false;
        }
    }
    if (open) lights.push_back(current);
    return lights;
}

// A refused file costs the mesh all its geometry, including what it held before the call. The name
// is set only on success. An empty buffer is refused by its size, before data is read.
bool LoadQuakeBspFromMemory(const uint8_t* data, size_t size, zCMesh* mesh, zCWorld* world, const zSTRING& meshName,
                            std::vector<zTBspLevelLight>* lights) {
    if (!mesh) return false;
    BspLevelReader reader(data, size);
    if (!reader.Read(mesh, world, lights)) {
        mesh->FreeGeometry();
        mesh->CalcBBox3D(true);
        return false;
    }
    mesh->CalcBBox3D(true);
    mesh->SetMeshName(meshName);
    zerr.DebugText(zSTRING("D: QBSP: ... Finished. Verts: ") + Number(mesh->GetNumVert()) +
                   " Polys: " + Number(mesh->GetNumPoly()));
    return true;
}

bool LoadQuakeBsp(const zSTRING& fileName, zCMesh* mesh, zCWorld* world) {
    if (!mesh) return false;
    zerr.DebugText(zSTRING("D: QBSP: Loading QuakeBSP: \"") + fileName + "\"");
    // Names stay below the meshes directory.
    if (!zIsNameBelowRoot(fileName)) {
        zERR_FAULT(zSTRING("D: QBSP: refused file name ") + fileName);
        return false;
    }
    // Set before the file object is made, because the name is meant relative to this directory.
    // Without zoptions the current directory stays as it is.
    if (zoptions) zoptions->ChangeDir(DIR_MESHES);
    std::unique_ptr<zFILE> file(zNewFileObject(fileName));
    zSTRING bytes;
    if (!file || !file->IsPresent() || file->Open(false) != 0) {
        zERR_FAULT(zSTRING("D: QBSP: can't open ") + fileName);
        return false;
    }
    const bool read = file->ReadWholeFile(bytes) == 0;
    // Closed before the result is looked at, so a failed read does not leave the file open.
    file->Close();
    if (!read) {
        zERR_FAULT(zSTRING("D: QBSP: can't read ") + fileName);
        return false;
    }
    // Either kind of slash ends the directory part, so "maps/a.bsp" names the mesh "a.bsp".
    const size_t slash = fileName.find_last_of("\\/");
    const zSTRING name = slash == std::string::npos ? fileName : zSTRING(fileName.substr(slash + 1));
    return LoadQuakeBspFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mesh, world, name);
}
