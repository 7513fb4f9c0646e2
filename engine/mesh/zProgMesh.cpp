// zCProgMeshProto: construction, loading by name, the shared vertex buffer,
// ray tests, the way back to a static mesh and the source conversion.
#include "engine/mesh/zProgMesh.h"
#include "engine/foundation/zDataName.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVertexBuffer.h"

#include <cmath>
#include <memory>

zCLASS_DEFINITION(zCProgMeshProto, zCVisual, zCLASS_FLAG_TRACK_OBJECTS, 1)

namespace {

// Models draw their node meshes and read their mesh files through these.
int DrawNodeProgMesh(zCVisual* visual, zTRenderContext& ctx, zTVobLightSet* lightSet) {
    // Flag 4 says the model has already set the node's transform. Fatness 0 and scale 1 leave the
    // positions as they are stored.
    return static_cast<zCProgMeshProto*>(visual)->RenderProgMesh(ctx, 4, nullptr, lightSet, 0.0f, 1.0f);
}

// The lambda runs once during static initialisation, so the hooks are in place without an explicit
// setup call. The constant exists to trigger it.
const bool s_modelHooks = [] {
    zCModel::s_drawNodeProgMesh = &DrawNodeProgMesh;
    zCModelPrototype::s_mdmLoader = &zCModelMeshLib::LoadPrototypeMDM;
    zCModelPrototype::s_ascModelLoader = &zCModelMeshLib::LoadPrototypeASC;
    return true;
}();

}  // namespace

int zCProgMeshProto::s_meshCounter = 0;
namespace {

// Sources below the mesh directory (3DS files and Quake levels): the name as
// given, else the first file of its base name in a folder below.
zCMesh* Load3dsSource(const zSTRING& relativePath) {
    const size_t slash = relativePath.find_last_of("\\/");
    // The key is the bare file name with its extension: "HUTS\DOOR.3DS" gives "DOOR.3DS".
    const zSTRING key = slash == std::string::npos ? relativePath : zSTRING(relativePath.substr(slash + 1));
    const zSTRING source = zCMesh::FindSourceFile(relativePath, key);
    if (source.IsEmpty()) return nullptr;
    auto* mesh = new zCMesh;
    // The reference from new passes to the caller. An import that fails or yields no polygons
    // releases the mesh here and reports null instead.
    if (zCMesh::ImportSourceFile(source, mesh) && mesh->GetNumPoly() > 0) return mesh;
    mesh->Release();
    return nullptr;
}

}  // namespace

zCProgMeshProto::SourceLoader zCProgMeshProto::s_sourceLoader = &Load3dsSource;

// The material is the one thing a sub-mesh owns. Its lists point into the mesh's data block and
// are freed with it.
zTProgMeshSubMesh::~zTProgMeshSubMesh() {
    if (material) material->Release();
}

zCProgMeshProto::zCProgMeshProto() {
    // Each constructed mesh takes the next number, which forms the low part of its batch key.
    meshIndex = s_meshCounter++;
    batchKey = static_cast<int>(static_cast<uint32_t>(meshIndex) | 0xF0000000u);
}

// The vertex buffer goes first, because its restore callback holds this object's address. Clear
// does not touch the buffer, so both calls are needed.
zCProgMeshProto::~zCProgMeshProto() {
    ReleaseVertexBuffer();
    Clear();
}

// The position lists are reset along with the block because they point into it. The bounding box
// and the vertex buffer keep their state.
void zCProgMeshProto::Clear() {
    subMeshes.reset();
    numSubMeshes = 0;
    dataBlock.reset();
    dataSize = 0;
    positions = {};
    positionNormals = {};
    obbox.DeleteChildren();
}

void zCProgMeshProto::ReleaseVertexBuffer() {
    if (!vertexBuffer) return;
    // The callback must be removed while the pointer is still set. Otherwise the buffer could
    // later call back into a mesh that no longer uses it.
    vertexBuffer->RemoveRecreateCallback(&zCProgMeshProto::RestoreVertexBuffer, this);
    zvertexBufferMan.ReleaseVertexBuffer(vertexBuffer);
    vertexBuffer = nullptr;
}

const zSTRING* zCProgMeshProto::ExtensionAt(int index) const {
    // The string is static so that the returned pointer stays valid after the call. Any index but
    // 0 gives null.
    static const zSTRING ext(".3DS");
    return index == 0 ? &ext : nullptr;
}

int zCProgMeshProto::GetNumTriangles() const {
    int n = 0;
    for (int s = 0; s < numSubMeshes; ++s) n += subMeshes[s].triangles.num;
    return n;
}

void zCProgMeshProto::ComputeBatchKey() {
    if (vertexBuffer) {
        // After the shift, the upper half of the key is 0xF000 plus the low 12 bits of the serial
        // number. Mesh 5 in buffer 3 gets 0xF0030005, and without a buffer 0xF0000005. Meshes
        // sharing a buffer thus share the upper half.
        const uint32_t id = vertexBuffer->GetSerialNumber() | 0xFFFFF000u;
        batchKey = static_cast<int>(static_cast<uint32_t>(meshIndex) | (id << 16));
    } else {
        batchKey = static_cast<int>(static_cast<uint32_t>(meshIndex) | 0xF0000000u);
    }
}

int zCProgMeshProto::RestoreVertexBuffer(zCVertexBuffer* buffer, void* context) {
    auto* mesh = static_cast<zCProgMeshProto*>(context);
    // A buffer this mesh does not hold is left alone and 0 is returned, so the mesh fills only its
    // own buffer.
    if (!mesh || mesh->vertexBuffer != buffer) return 0;
    mesh->CreateVertexBuffer();
    return 1;
}

// Serves both the first fill and the restore. The first call acquires a range and assigns vbStart;
// a restore finds vertexBuffer set, keeps those offsets and writes the same data again.
void zCProgMeshProto::CreateVertexBuffer() {
    int total = 0;
    for (int s = 0; s < numSubMeshes; ++s) total += subMeshes[s].wedges.num;
    if (total <= 0) return;
    bool fresh = false;
    if (!vertexBuffer) {
        int first = 0;
        vertexBuffer = zvertexBufferMan.AcquireVertexBuffer(
            zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_NORMAL | zVBUFFER_VERTFORMAT_TEXUV1, total,
            zVBUFFER_CREATE_FLAG_WRITEONLY, zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_DISCARDCONTENTS, first);
        if (!vertexBuffer) return;
        for (int s = 0; s < numSubMeshes; ++s) {
            // Sub-meshes lie back to back in the acquired range. If first is 100 and the wedge
            // counts are 40 and 25, they start at 100 and 140.
            subMeshes[s].vbStart = first;
            first += subMeshes[s].wedges.num;
        }
        fresh = true;
    }
    if (!vertexBuffer->IsLocked() &&
        !vertexBuffer->Lock(zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_DISCARDCONTENTS))
        return;
    if (!vertexBuffer->basePtr || vertexBuffer->stride <= 0) return;
    for (int s = 0; s < numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = subMeshes[s];
        for (int w = 0; w < m.wedges.num; ++w) {
            const int index = m.vbStart + w;
            if (index < 0 || index >= vertexBuffer->numVertex) return;
            const zTProgMeshWedge wedge = m.wedges[w];
            const zVECTOR3 p = positions[wedge.position];
            // The address is computed in bytes from the buffer's own stride. The three copies
            // below fill 32 bytes at offsets 0, 12 and 24, in the order of the requested vertex
            // format.
            uint8_t* vertex =
                vertexBuffer->basePtr + static_cast<size_t>(index) * static_cast<size_t>(vertexBuffer->stride);
            // position, normal, u, v
            std::memcpy(vertex, &p, 12);
            std::memcpy(vertex + 12, &wedge.normal, 12);
            std::memcpy(vertex + 24, &wedge.texUV, 8);
        }
    }
    // Registered only after a new acquisition. A restore is already running through this callback,
    // and adding it again would leave more entries than the single removal in ReleaseVertexBuffer.
    if (fresh) vertexBuffer->AddRecreateCallback(&zCProgMeshProto::RestoreVertexBuffer, this);
    ComputeBatchKey();
}

// ---------------------------------------------------------------------------
// Ray tests

namespace {

// (beta, gamma) of the hit point relative to p2 along p1 - p2 and p0 - p2 in
// the projection that drops the normal's dominant axis.
bool InsideTriangle(const zVECTOR3& normal, const zVECTOR3& hit, const zVECTOR3& p0, const zVECTOR3& p1,
                    const zVECTOR3& p2) {
    // Dropping the largest normal component keeps the projected triangle as large as possible. A
    // normal of (0, 1, 0) gives axis 1, so the test runs in z and x.
    int axis = 0;
    if (std::fabs(normal.y) > std::fabs(normal.x)) axis = 1;
    if (std::fabs(normal.z) > std::fabs(normal[axis])) axis = 2;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    const float ax = p1[i] - p2[i], ay = p1[j] - p2[j];
    const float bx = p0[i] - p2[i], by = p0[j] - p2[j];
    const float hx = hit[i] - p2[i], hy = hit[j] - p2[j];
    const float det = ax * by - ay * bx;
    // A triangle with no projected area cannot be hit, and the divisions below need a non-zero
    // determinant.
    if (det == 0.0f) return false;
    const float beta = (hx * by - hy * bx) / det;
    const float gamma = (ax * hy - ay * hx) / det;
    // With p2 at (0, 0), p1 at (1, 0) and p0 at (0, 1), the point (0.25, 0.25) gives beta and
    // gamma 0.25 and is inside. The edge between p0 and p1, where the sum is 1, does not count.
    return beta >= 0.0f && gamma >= 0.0f && beta < 1.0f && gamma < 1.0f && beta + gamma < 1.0f;
}

}  // namespace

bool zCProgMeshProto::IntersectTriangleFront(const zTProgMeshSubMesh& m, int tri, const zVECTOR3& start,
                                             const zVECTOR3& delta, float& t) const {
    const zTPlane3D plane = m.triPlaneList[m.triPlaneIndices[tri]];
    const float a = plane.normal * delta;
    // Only a ray running against the normal can hit the front. The negated comparisons here and
    // below also reject NaN.
    if (!(a < 0.0f)) return false;
    const float b = plane.distance - plane.normal * start;
    // b < 0 means the start lies strictly in front of the plane, and b >= a keeps t at or below 1.
    // For the plane y = 0, a start at y = 2 and a delta of -4 give a = -4, b = -2 and t = 0.5.
    if (!(b < 0.0f) || !(b >= a)) return false;
    t = b / a;
    const zVECTOR3 hit = start + delta * t;
    const zTProgMeshTriangle tr = m.triangles[tri];
    return InsideTriangle(plane.normal, hit, positions[m.wedges[tr.wedge[0]].position],
                          positions[m.wedges[tr.wedge[1]].position], positions[m.wedges[tr.wedge[2]].position]);
}

bool zCProgMeshProto::IntersectTriangleTwoSided(const zTProgMeshSubMesh& m, int tri, const zVECTOR3& start,
                                                const zVECTOR3& delta, float& t) const {
    const zTPlane3D plane = m.triPlaneList[m.triPlaneIndices[tri]];
    const float a = plane.normal * delta;
    // Only a ray parallel to the plane is ruled out here, so either side can be hit. Unlike the
    // front test, a start exactly on the plane counts, with t = 0.
    if (a == 0.0f) return false;
    t = (plane.distance - plane.normal * start) / a;
    if (!(t >= 0.0f && t <= 1.0f)) return false;
    const zVECTOR3 hit = start + delta * t;
    const zTProgMeshTriangle tr = m.triangles[tri];
    return InsideTriangle(plane.normal, hit, positions[m.wedges[tr.wedge[0]].position],
                          positions[m.wedges[tr.wedge[1]].position], positions[m.wedges[tr.wedge[2]].position]);
}

bool zCProgMeshProto::IntersectRay(const zVECTOR3& start, const zVECTOR3& delta, int flags, zTTraceRayReport& report) {
    report.foundHit = 0;
    report.foundPoly = nullptr;
    // Both triangle tests accept t up to 1 at most, so the first hit always beats this start
    // value.
    float best = 999.0f;
    for (int s = 0; s < numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = subMeshes[s];
        // Both tests look up a plane per triangle, so a sub-mesh without planes, or without one
        // index for each triangle, is passed over.
        if (m.triPlaneList.num <= 0 || m.triPlaneIndices.num != m.triangles.num) continue;
        const zCMaterial* material = m.material;
        if (material) {
            if (material->GetNoCollDet()) continue;
            // Water depends on flag 0x0200 alone: the see-through check below is in the other
            // branch and does not apply to it.
            if (material->GetMatGroup() == zMAT_GROUP_WATER) {
                if (!(flags & 0x0200)) continue;
            } else if (flags & 0x0100) {
                zCTexture* texture = material->GetTexture();
                if (material->alphaFunc != zRND_ALPHA_FUNC_NONE || (texture && texture->HasAlpha())) continue;
            }
        }
        for (int tri = 0; tri < m.triangles.num; ++tri) {
            float t = 0.0f;
            const bool hit = (flags & 0x0400) ? IntersectTriangleTwoSided(m, tri, start, delta, t)
                                              : IntersectTriangleFront(m, tri, start, delta, t);
            if (!hit) continue;
            // Without the any-hit flag a later triangle must be strictly nearer, so the earlier
            // one wins a tie.
            if (!(flags & 0x1000) && !(t < best)) continue;
            best = t;
            report.foundHit = 1;
            report.foundIntersection = start + delta * t;
            // The normal is written only on request; otherwise the report keeps whatever it held.
            if (flags & 0x0080) report.foundPolyNormal = m.triPlaneList[m.triPlaneIndices[tri]].normal;
            if (flags & 0x1000) break;
        }
    }
    return report.foundHit != 0;
}

// ---------------------------------------------------------------------------

zCMesh* zCProgMeshProto::CreateStaticMesh() const {
    auto* mesh = new zCMesh;
    for (int s = 0; s < numSubMeshes; ++s) {
        const zTProgMeshSubMesh& m = subMeshes[s];
        for (int tri = 0; tri < m.triangles.num; ++tri) {
            const zTProgMeshTriangle tr = m.triangles[tri];
            zCPolyVertex* v[3];
            for (int k = 0; k < 3; ++k) v[k] = mesh->AddVertex(positions[m.wedges[tr.wedge[k]].position]);
            zCPolygon* poly = mesh->AddPoly(v[0], v[1], v[2]);
            for (int k = 0; k < 3; ++k) {
                const zTProgMeshWedge w = m.wedges[tr.wedge[k]];
                // Texture coordinates and normals are set per polygon corner, since they belong to
                // the wedge and not to the shared position.
                poly->SetVertexUV(k, w.texUV);
                poly->GetFeature(k)->normal = w.normal;
            }
            // A stored plane is carried over unchanged. Triangles without a plane index get one
            // computed from their corners.
            if (tri < m.triPlaneIndices.num) poly->SetPlane(m.triPlaneList[m.triPlaneIndices[tri]]);
            else poly->ComputePlane();
            poly->SetMaterial(m.material);
        }
    }
    mesh->SetMeshName(GetObjectName());
    mesh->CalcBBox3D(true);
    return mesh;
}

// ---------------------------------------------------------------------------
// Loading by name

zCVisual* zCProgMeshProto::LoadByName(const zSTRING& fileName) {
    zSTRING name = fileName;
    // Upper case makes the lookup of loaded meshes and the "NOLOD" test below independent of how
    // the caller spells the name.
    name.MakeUpperCase();
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("D: PMESH: refused mesh name: ") + fileName);
        return nullptr;
    }
    const size_t slash = name.find_last_of("\\/");
    // The folder is dropped for the name under which the mesh is kept, so "A\DOOR.3DS" and
    // "DOOR.3DS" find the same loaded mesh. The base "DOOR" names the compiled file.
    const zSTRING key = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    const size_t dot = key.find_last_of('.');
    const zSTRING base = dot == std::string::npos ? key : zSTRING(key.substr(0, dot));
    if (zCObject* found = classDef.FindNamedObject(key)) {
        // Each caller gets a reference of its own, also when the mesh was already loaded.
        found->AddReference();
        return static_cast<zCProgMeshProto*>(found);
    }
    if (zCMesh::s_autoConvertMeshes) {
        zCModelFileBytes bytes;
        if (zModelReadCompiledFile(DIR_COMPILED_MESHES, base + ".MRM", bytes)) {
            const zCReadingFile reading(base + ".MRM");
            auto* mesh = new zCProgMeshProto;
            mesh->SetObjectName(key);
            if (mesh->LoadMRM(bytes.data(), bytes.size())) {
                mesh->CreateVertexBuffer();
                return mesh;
            }
            zERR_WARNING(zSTRING("D: PMESH: compiled mesh refused, converting the source again: ") + key);
            // The refused mesh already carries the key as its name, so it is dropped before the
            // converted one takes that name. Control then falls through to the source.
            mesh->Release();
        }
    }
    zCMesh* source = s_sourceLoader ? s_sourceLoader(name) : nullptr;
    if (!source) {
        zERR_WARNING(zSTRING("D: PMESH: mesh not found: ") + name);
        return nullptr;
    }
    // With conversion off, the static mesh itself is returned. Callers must therefore not assume
    // that the result is a zCProgMeshProto.
    if (!zCMesh::s_autoConvertMeshes) {
        source->SetMeshName(key);
        return source;
    }
    auto* mesh = new zCProgMeshProto;
    mesh->SetObjectName(key);
    // Flag 4 leaves out position normals, and 5 also leaves out the level of detail, for names
    // containing "NOLOD". Build must come before CreateVertexBuffer, which needs the finished
    // wedge lists.
    zCProgMeshBuild::Build(source, mesh, nullptr, name.find("NOLOD") != std::string::npos ? 5 : 4);
    mesh->CreateVertexBuffer();
    std::vector<uint8_t> out;
    mesh->SaveMRM(out);
    // A failed write costs only a warning. The converted mesh is complete in memory and is still
    // returned.
    if (!zModelWriteCompiledFile(DIR_COMPILED_MESHES, base + ".MRM", out))
        zERR_WARNING(zSTRING("D: PMESH: could not write the compiled mesh ") + base + ".MRM");
    source->Release();
    return mesh;
}

// ---------------------------------------------------------------------------

zCProgMeshConvertFileHandler::zCProgMeshConvertFileHandler() { extensions.push_back("3ds"); }

int zCProgMeshConvertFileHandler::HandleFile(const zSTRING& fileName, const zSTRING& directory) {
    zSTRING path = directory + "\\" + fileName;
    path.MakeUpperCase();
    zSTRING upperName = fileName;
    upperName.MakeUpperCase();
    if (upperName.find(".3DS") == std::string::npos) {
        zERR_WARNING(zSTRING("D: PMESH: Convert: Unknown filetype: ") + fileName);
        return 0;
    }
    // The folder name must stand between separators anywhere in the path, so a file directly
    // inside such a folder is left out as well.
    if (path.find("\\LEVEL\\") != std::string::npos || path.find("\\_ORVALD\\") != std::string::npos) return 0;
    zCVisual* visual = zCVisual::LoadVisual(upperName);
    if (!visual) return 0;
    // Only the success of the load matters here, so the reference is given back at once.
    visual->Release();
    return 1;
}
