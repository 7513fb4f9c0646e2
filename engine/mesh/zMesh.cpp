/*
 * Builds, edits and measures a mesh kept as a list of vertices and a list of polygons that point
 * at them, so vertices are added first and polygons after. All living meshes hang on one linked
 * list, which serves the search by name. One mesh at a time can own a file-wide sorted vertex
 * index, which turns the search for a vertex to merge with from a linear scan into a binary
 * search. Planes, corner normals and boxes are derived from the positions, and the methods that
 * move vertices refresh only some of them. Ray queries walk the polygon list directly.
 */
#include "engine/mesh/zMesh.h"

#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zTexture.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(zCMesh, zCVisual, 0, 1)

zCMesh* zCMesh::s_meshRoot = nullptr;
int zCMesh::s_numMeshes = 0;

namespace {

// The sorted vertex index of the mesh being built.
zCMesh* indexOwner = nullptr;
// Holds borrowed pointers in CompareVertsMerge order. TransformVerts, StretchXZ and Translate
// change positions without re-sorting it, so vertices must stay put while the index is active, or
// it must be activated again afterwards.
std::vector<zCPolyVertex*> vertexIndex;

// Equal within 0.01 in every coordinate, else ordered by x, y, z.
int CompareVertsMerge(const zVECTOR3& a, const zVECTOR3& b) {
    // The tolerance counts only when all three coordinates are close; otherwise the exact values
    // decide. So (1.000, 5, 0) and (1.005, 2, 0) differ because of y, yet are ordered by x and
    // give -1.
    if (std::fabs(a.x - b.x) < 0.01f && std::fabs(a.y - b.y) < 0.01f && std::fabs(a.z - b.z) < 0.01f) return 0;
    if (a.x < b.x) return -1;
    if (a.x > b.x) return 1;
    if (a.y < b.y) return -1;
    if (a.y > b.y) return 1;
    if (a.z < b.z) return -1;
    if (a.z > b.z) return 1;
    // Finite coordinates cannot get here: if none is less or greater, all three are equal and 0
    // was returned above.
    zERR_FAULT("C: Compare_Verts_Merge: Bug!!! should be never here!");
    return 0;
}

}  // namespace

zCMesh::zCMesh() {
    ++s_numMeshes;
    // A provisional name from the count of living meshes, the first being "#1"; SetMeshName
    // replaces it.
    meshName = zSTRING("#") + zSTRING(std::to_string(s_numMeshes).c_str());
    nextMesh = s_meshRoot;
    if (s_meshRoot) s_meshRoot->prevMesh = this;
    s_meshRoot = this;
    bbox3D = zTAlignedBox3D();
}

zCMesh::~zCMesh() {
    --s_numMeshes;
    // Runs while the mesh may still own the index, so FreeGeometry can empty it; ownership is
    // given up on the next line.
    FreeGeometry();
    if (indexOwner == this) SetVertexIndexActive(this, false);
    if (prevMesh) prevMesh->nextMesh = nextMesh;
    if (nextMesh) nextMesh->prevMesh = prevMesh;
    // The head has no predecessor to relink, so the root itself must move on.
    if (s_meshRoot == this) s_meshRoot = nextMesh;
}

// Compares an upper-cased copy, matching what SetMeshName stores, and leaves the caller's string
// alone. The caller receives a new reference and has to release it; a null result carries none.
zCMesh* zCMesh::FindLoaded(const zSTRING& name) {
    zSTRING key = name;
    key.MakeUpperCase();
    for (zCMesh* mesh = s_meshRoot; mesh; mesh = mesh->nextMesh)
        if (mesh->meshName == key) {
            mesh->AddReference();
            return mesh;
        }
    return nullptr;
}

void zCMesh::SetMeshName(const zSTRING& name) {
    meshName = name;
    meshName.MakeUpperCase();
}

zCMesh* zCMesh::MakeQuad(bool twoSided) {
    auto* mesh = new zCMesh;
    zCPolyVertex* a = mesh->AddVertex(zVECTOR3(-50, 50, 0));
    zCPolyVertex* b = mesh->AddVertex(zVECTOR3(50, 50, 0));
    zCPolyVertex* c = mesh->AddVertex(zVECTOR3(50, -50, 0));
    zCPolyVertex* d = mesh->AddVertex(zVECTOR3(-50, -50, 0));
    // Picks the coordinates by vertex, not by corner number, because the two sides list the same
    // four vertices in different orders.
    auto setUV = [&](zCPolygon* poly) {
        for (int k = 0; k < 4; ++k) {
            const zCPolyVertex* v = poly->GetPolyVertex(k);
            const zVECTOR2 uv = v == a ? zVECTOR2(0, 0) : v == b ? zVECTOR2(1, 0) : v == c ? zVECTOR2(1, 0.99f)
                                                                                           : zVECTOR2(0, 0.99f);
            poly->SetVertexUV(k, uv);
        }
    };
    setUV(mesh->AddPoly(d, c, b, a));
    // The back side shares the vertices but runs round them the other way, so it faces opposite to
    // the first polygon.
    if (twoSided) setUV(mesh->AddPoly(c, d, a, b));
    mesh->CalcBBox3D(false);
    mesh->SetFlatFeatureNormals();
    return mesh;
}

zCMesh* zCMesh::MakeTri() {
    auto* mesh = new zCMesh;
    zCPolyVertex* a = mesh->AddVertex(zVECTOR3(-50, 50, 0));
    zCPolyVertex* b = mesh->AddVertex(zVECTOR3(50, 50, 0));
    zCPolyVertex* c = mesh->AddVertex(zVECTOR3(-50, -50, 0));
    zCPolygon* poly = mesh->AddPoly(c, b, a);
    poly->SetVertexUV(0, zVECTOR2(0, 1));
    poly->SetVertexUV(1, zVECTOR2(1, 0));
    poly->SetVertexUV(2, zVECTOR2(0, 0));
    mesh->CalcBBox3D(false);
    mesh->SetFlatFeatureNormals();
    return mesh;
}

// ---- editing -----------------------------------------------------------------------

zCPolyVertex* zCMesh::AddVertex(const zVECTOR3& position) {
    auto* vertex = new zCPolyVertex;
    vertex->position = position;
    return AddVertex(vertex);
}

zCPolyVertex* zCMesh::AddVertex(zCPolyVertex* vertex) {
    ReleaseBlockStorage();
    vertList.push_back(vertex);
    if (indexOwner == this) {
        // Inserting at the lower bound keeps the index sorted after every addition, which
        // SearchVertex relies on.
        auto at = std::lower_bound(vertexIndex.begin(), vertexIndex.end(), vertex,
                                   [](const zCPolyVertex* x, const zCPolyVertex* y) {
                                       return CompareVertsMerge(x->position, y->position) < 0;
                                   });
        vertexIndex.insert(at, vertex);
    }
    return vertex;
}

zCPolyVertex* zCMesh::SearchVertex(const zVECTOR3& position) const {
    if (indexOwner == this) {
        size_t lo = 0, hi = vertexIndex.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const int c = CompareVertsMerge(vertexIndex[mid]->position, position);
            if (c == 0) return vertexIndex[mid];
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
        return nullptr;
    }
    for (zCPolyVertex* v : vertList)
        if (std::fabs(v->position.x - position.x) < 0.01f && std::fabs(v->position.y - position.y) < 0.01f &&
            std::fabs(v->position.z - position.z) < 0.01f)
            return v;
    return nullptr;
}

zCPolyVertex* zCMesh::AddVertexSmart(const zVECTOR3& position) {
    if (zCPolyVertex* found = SearchVertex(position)) return found;
    return AddVertex(position);
}

// Takes the index away from whichever mesh had it, even when switching off, and rebuilds it from
// the vertices already present. Passing null just clears it.
void zCMesh::SetVertexIndexActive(zCMesh* mesh, bool on) {
    vertexIndex.clear();
    indexOwner = nullptr;
    if (!on || !mesh) return;
    indexOwner = mesh;
    for (zCPolyVertex* v : mesh->vertList) {
        auto at = std::lower_bound(vertexIndex.begin(), vertexIndex.end(), v,
                                   [](const zCPolyVertex* x, const zCPolyVertex* y) {
                                       return CompareVertsMerge(x->position, y->position) < 0;
                                   });
        vertexIndex.insert(at, v);
    }
}

zCPolygon* zCMesh::AddPoly() { return AddPoly(new zCPolygon); }

zCPolygon* zCMesh::AddPoly(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c) {
    zCPolygon* poly = AddPoly();
    poly->AssignTriangle(a, b, c);
    return poly;
}

zCPolygon* zCMesh::AddPoly(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCPolyVertex* d) {
    zCPolygon* poly = AddPoly();
    poly->AssignQuad(a, b, c, d, true);
    return poly;
}

zCPolygon* zCMesh::AddPoly(zCPolygon* poly) {
    UnshareFeatures();
    polyList.push_back(poly);
    return poly;
}

// Deletes the polygon only if this mesh lists it, and leaves its vertices in the mesh even when
// nothing else uses them.
void zCMesh::DeletePoly(zCPolygon* poly) {
    UnshareFeatures();
    auto it = std::find(polyList.begin(), polyList.end(), poly);
    if (it == polyList.end()) return;
    polyList.erase(it);
    delete poly;
}

void zCMesh::DeletePolyAndOrphanVerts(int index) {
    if (index < 0 || index >= GetNumPoly()) return;
    UnshareFeatures();
    zCPolygon* poly = polyList[static_cast<size_t>(index)];
    // The corners are read from the polygon, so the vertices are dealt with before it is deleted.
    // Each corner costs a scan over the other polygons.
    for (int k = 0; k < poly->GetNumVertices(); ++k) {
        zCPolyVertex* v = poly->GetPolyVertex(k);
        bool used = false;
        for (const zCPolygon* other : polyList)
            if (other != poly && other->ContainsVertex(v)) {
                used = true;
                break;
            }
        if (used) continue;
        auto it = std::find(vertList.begin(), vertList.end(), v);
        // Also skips a vertex that the polygon names twice and that an earlier corner has already
        // removed.
        if (it == vertList.end()) continue;
        *it = vertList.back();
        // The last vertex fills the gap, so removal is cheap but the order of vertList changes.
        // The sorted index is erased in place instead, to keep its order.
        vertList.pop_back();
        if (indexOwner == this) vertexIndex.erase(std::remove(vertexIndex.begin(), vertexIndex.end(), v), vertexIndex.end());
        v->ReleaseTransform();
        delete v;
    }
    polyList.erase(polyList.begin() + index);
    delete poly;
}

void zCMesh::RemoveDegeneratePolys() {
    // The index advances only past a polygon that stays. If polygon 1 of 0, 1, 2 is removed, the
    // old polygon 2 moves to place 1 and is tested next.
    for (int i = 0; i < GetNumPoly();) {
        if (polyList[static_cast<size_t>(i)]->ComputePlane()) ++i;
        else DeletePolyAndOrphanVerts(i);
    }
}

void zCMesh::SetMaterial(zCMaterial* material) {
    for (zCPolygon* poly : polyList) poly->SetMaterial(material);
}

void zCMesh::CalcNormals() {
    for (zCPolygon* poly : polyList) poly->ComputePlane();
}

// Copies the stored plane normal to every corner, so the planes must be up to date first.
void zCMesh::SetFlatFeatureNormals() {
    for (zCPolygon* poly : polyList)
        for (int k = 0; k < poly->GetNumVertices(); ++k) poly->GetFeature(k)->normal = poly->GetNormal();
}

void zCMesh::FreeGeometry() {
    FreeRecords();
    // Drops pointers to the freed vertices but keeps the ownership, so vertices added later are
    // indexed again.
    if (indexOwner == this) vertexIndex.clear();
    obbox3D.DeleteChildren();
}

// ---- geometry ----------------------------------------------------------------------

void zCMesh::CalcBBox3D(bool exact) {
    // A mesh without vertices or polygons gets a small box around the origin instead of an
    // inverted or empty one.
    if (vertList.empty() || polyList.empty()) {
        bbox3D = zTAlignedBox3D(zVECTOR3(-0.1f, -0.1f, -0.1f), zVECTOR3(0.1f, 0.1f, 0.1f));
        return;
    }
    // The exact form measures the vertices and leaves obbox3D as it was; the other form rebuilds
    // the obbox3D tree from the polygons and takes the aligned box from it.
    if (exact) {
        bbox3D = zTAlignedBox3D::Empty();
        for (const zCPolyVertex* v : vertList) bbox3D.AddPoint(v->position);
        return;
    }
    obbox3D.BuildTree(polyList, 3);
    bbox3D = obbox3D.GetAlignedBox();
}

// Without recalc the planes and both boxes keep their old values, and the caller must refresh
// them. Corner normals are not touched in either case.
void zCMesh::TransformVerts(const zMATRIX4& matrix, bool recalc) {
    for (zCPolyVertex* v : vertList) v->position = matrix * v->position;
    if (!recalc) return;
    CalcNormals();
    CalcBBox3D(false);
}

// Scales about the origin and adjusts the aligned box directly, so the factors must not be
// negative, or mins and maxs would trade places. Planes and obbox3D are left alone.
void zCMesh::StretchXZ(float sx, float sz) {
    for (zCPolyVertex* v : vertList) {
        v->position.x *= sx;
        v->position.z *= sz;
    }
    bbox3D.mins.x *= sx;
    bbox3D.maxs.x *= sx;
    bbox3D.mins.z *= sz;
    bbox3D.maxs.z *= sz;
}

void zCMesh::Translate(const zVECTOR3& offset) {
    for (zCPolyVertex* v : vertList) v->position += offset;
    bbox3D.Translate(offset);
}

bool zCMesh::CheckForMaterials() const {
    // Polygons with a portal flag may lack a material; the first other polygon without one ends
    // the check.
    for (const zCPolygon* poly : polyList)
        if ((poly->flags & zCPolygon::PORTAL_KIND_MASK) == 0 && !poly->GetMaterial()) {
            zERR_FAULT(zSTRING("D: z3d(zCMesh::CheckForMaterials): poly without material ! (") + meshName + ")");
            return false;
        }
    return true;
}

// ---- visual ------------------------------------------------------------------------

bool zCMesh::Render(zTRenderContext& renderContext) { return RenderLitBySky(renderContext) != 0; }

// Normally returns the nearest hit and passes over portal polygons. With 0x1000 it takes the first
// hit in list order, portals included: for hits at 0.7 and then 0.3 it reports 0.7, where the
// normal search reports 0.3. On failure only foundHit is written to the report.
bool zCMesh::IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) {
    zCPolygon* found = nullptr;
    zVECTOR3 foundPoint;
    float best = 2.0f;
    for (zCPolygon* poly : polyList) {
        zVECTOR3 hit;
        float alpha;
        if (flags & 0x1000) {
            if (poly->RayIntersection(start, ray, hit, alpha) && alpha <= 1.0f) {
                found = poly;
                foundPoint = hit;
                break;
            }
            continue;
        }
        if ((poly->flags & zCPolygon::PORTAL_KIND_MASK) != 0) continue;
        if (poly->RayIntersection(start, ray, hit, alpha) && alpha < best) {
            best = alpha;
            found = poly;
            foundPoint = hit;
        }
    }
    report.foundHit = 0;
    if (!found) return false;
    if (flags & 0x100) {
        // See-through: blended or alpha-tested, or a texture with alpha. A
        // polygon without material counts as opaque.
        const zCMaterial* material = found->GetMaterial();
        if (material && material->alphaFunc != zRND_ALPHA_FUNC_NONE) return false;
        if (material && material->GetTexture() && material->GetTexture()->HasAlphaSurface()) return false;
    }
    report.foundIntersection = foundPoint;
    // The normal is filled in only on request; without 0x80 the report keeps its previous value.
    if (flags & 0x80) report.foundPolyNormal = found->GetNormal();
    report.foundHit = 1;
    report.foundPoly = found;
    return true;
}
