// The working data of the progressive mesh builder: the source mesh's
// vertices and triangles in double precision, the wedges (a vertex with one
// normal and texture position), the edge costs (length times curvature) and
// the collapse steps. The builder (zProgMeshBuild.cpp) runs it; its tests
// look at the costs it sees.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zprogmeshbuild {

// Double precision vector for the builder's geometry; the conversion from zVECTOR3 is explicit, so
// that a change of precision shows in the code.
struct DVec {
    double x = 0, y = 0, z = 0;
    DVec() = default;
    DVec(double a, double b, double c) : x(a), y(b), z(c) {}
    explicit DVec(const zVECTOR3& v) : x(v.x), y(v.y), z(v.z) {}
    DVec operator+(const DVec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    DVec operator-(const DVec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    DVec operator*(double f) const { return {x * f, y * f, z * f}; }
    double Dot(const DVec& o) const { return x * o.x + y * o.y + z * o.z; }
    DVec Cross(const DVec& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double Length() const { return std::sqrt(Dot(*this)); }
    DVec Normalized() const {
        const double l = Length();
        // A zero vector is returned unchanged, which avoids a division by zero. Callers can
        // therefore get a normal of length 0, for example for a triangle without area.
        return l > 0 ? *this * (1.0 / l) : *this;
    }
    zVECTOR3 ToFloat() const { return zVECTOR3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)); }
};

// Refers to other vertices, triangles and wedges by index into the Builder's lists. A collapsed
// vertex stays in its list with alive cleared, so these indices remain valid.
struct Vert {
    int src = 0;
    DVec pos;
    std::vector<int> neighbours;
    std::vector<int> faces;
    std::vector<int> wedges;  // wedges at this vertex not yet removed
    double cost = 0;
    // The neighbour this vertex would collapse onto at the price in cost, or -1 if it has no
    // neighbours.
    int target = -1;
    bool alive = true;
};

// vert, wedge and faceNormal follow the collapses, while uv and normal keep the source values that
// MakeWedges sorts the corners by.
struct Tri {
    int vert[3] = {0, 0, 0};
    int wedge[3] = {-1, -1, -1};
    int firstWedge[3] = {-1, -1, -1};  // at full detail
    zVECTOR2 uv[3];
    zVECTOR3 normal[3];
    DVec faceNormal;
    int material = 0;
    bool alive = true;
};

// Erases the first match and keeps the order of the rest; a missing value is no error. One erase
// is enough because the index lists are kept free of duplicates.
template <class T>
void RemoveValue(std::vector<T>& list, const T& value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}
template <class T>
bool Contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Values match if they are less than 0.01 apart or differ by one whole repeat within that
// tolerance: 0.005 and 1.0 match, 0 and 2 do not.
inline bool UvAxisMatch(float a, float b) {
    if (std::fabs(a - b) < 0.01f) return true;
    const float lo = std::min(a, b), hi = std::max(a, b);
    return std::fabs(hi - (lo + 1.0f)) < 0.01f;  // texture repeat
}

// The calls must come in order: Setup, MakeWedges, then sizing removalPos and writing the first
// log entry, then ComputeCost for each vertex, and finally Collapse until no vertex is left. Each
// stage reads what the one before it filled in.
class Builder {
public:
    std::vector<Vert> verts;
    std::vector<Tri> tris;
    std::vector<zTProgMeshWedge> wedges;
    std::vector<zCMaterial*> materials;
    // The order matters: Build turns the place of a record in this list into the final index of
    // the removed wedge.
    std::vector<std::pair<int, int>> records;  // (removed, target or -1)
    std::vector<std::pair<int, int>> log;  // (triangles left, records so far)
    // The final slot of each removed triangle, -1 while it is still present. Sized by the caller,
    // not by Setup.
    std::vector<int> removalPos;
    int trisAlive = 0;
    int vertsAlive = 0;

    // Gives back the references Setup took; the entry for polygons without a material is null and
    // is skipped.
    ~Builder() {
        for (zCMaterial* m : materials)
            if (m) m->Release();
    }

    // Follows the right-hand rule: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). A triangle
    // without area gives a zero vector.
    DVec FaceNormalOf(const Tri& t) const {
        const DVec& p0 = verts[static_cast<size_t>(t.vert[0])].pos;
        const DVec& p1 = verts[static_cast<size_t>(t.vert[1])].pos;
        const DVec& p2 = verts[static_cast<size_t>(t.vert[2])].pos;
        const DVec n = (p1 - p0).Cross(p2 - p1);
        return n.Normalized();
    }

    // Copies the vertices, turns polygons into triangles from their corners 0 to 2, and links
    // vertices, faces and neighbours. It also writes to the source, whose alphaTest is set to 1
    // when a material needs it.
    bool Setup(zCMesh* source, int flags) {
        // Polygons refer to their vertices by pointer, and this map turns the pointers into
        // indices.
        std::unordered_map<const zCPolyVertex*, int> index;
        const int numVert = source->GetNumVert();
        verts.resize(static_cast<size_t>(numVert));
        for (int i = 0; i < numVert; ++i) {
            verts[static_cast<size_t>(i)].src = i;
            verts[static_cast<size_t>(i)].pos = DVec(source->Vertex(i)->position);
            index[source->Vertex(i)] = i;
        }
        vertsAlive = numVert;
        for (int p = 0; p < source->GetNumPoly(); ++p) {
            zCPolygon* poly = source->Poly(p);
            if (!poly || poly->GetNumVertices() < 3) continue;
            Tri t;
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                auto it = index.find(poly->GetPolyVertex(k));
                // The corner is not in the source's vertex list, so the whole polygon is left out.
                if (it == index.end()) {
                    ok = false;
                    break;
                }
                t.vert[k] = it->second;
            }
            // A triangle with a corner twice has no area and no edge to collapse.
            if (!ok || t.vert[0] == t.vert[1] || t.vert[1] == t.vert[2] || t.vert[0] == t.vert[2]) continue;
            zCMaterial* material = poly->GetMaterial();
            // Materials are numbered in order of first use, and null counts as one of them. As
            // rejected polygons never get here, each entry has at least one triangle.
            auto found = std::find(materials.begin(), materials.end(), material);
            if (found == materials.end()) {
                if (material) {
                    material->AddReference();
                    // The texture is brought in now: its alpha flag comes with its pixels.
                    zCTexture* texture = material->GetTexture();
                    if (texture) texture->TouchForDrawing(-1.0f);
                    if (material->alphaFunc == zRND_ALPHA_FUNC_TEST || (texture && texture->HasAlpha()))
                        source->alphaTest = 1;
                }
                materials.push_back(material);
                found = materials.end() - 1;
            }
            t.material = static_cast<int>(found - materials.begin());
            // Without a texture the coordinates are set to zero, so that leftover values cannot
            // split a vertex into several wedges. A texture name alone is enough to count as
            // textured.
            const bool textured = material && (material->GetTexture() || !material->GetTextureName().IsEmpty());
            for (int k = 0; k < 3; ++k) {
                const zCPolyFeature* f = poly->GetFeature(k);
                t.uv[k] = textured && f ? zVECTOR2(f->texU, f->texV) : zVECTOR2(0, 0);
                t.normal[k] = f ? f->normal : zVECTOR3(0, 0, 0);
            }
            const int ti = static_cast<int>(tris.size());
            tris.push_back(t);
            for (int k = 0; k < 3; ++k) {
                Vert& v = verts[static_cast<size_t>(t.vert[k])];
                v.faces.push_back(ti);
                // The list is kept free of duplicates, which RemoveValue relies on.
                for (int j = 0; j < 3; ++j)
                    if (j != k && !Contains(v.neighbours, t.vert[j])) v.neighbours.push_back(t.vert[j]);
            }
            tris.back().faceNormal = FaceNormalOf(tris.back());
        }
        (void)flags;
        trisAlive = static_cast<int>(tris.size());
        return true;
    }

    // Groups the corners at each vertex into wedges by normal and texture position. A cube whose
    // six sides each have their own normal gets three wedges at a corner, 24 in all for 8
    // vertices. Needs the face lists from Setup.
    void MakeWedges() {
        for (int vi = 0; vi < static_cast<int>(verts.size()); ++vi) {
            Vert& v = verts[static_cast<size_t>(vi)];
            // Wedges from here on belong to this vertex, so the search cannot match one at another
            // position.
            const size_t firstCandidate = wedges.size();
            for (int fi : v.faces) {
                Tri& t = tris[static_cast<size_t>(fi)];
                for (int k = 0; k < 3; ++k) {
                    if (t.vert[k] != vi || t.wedge[k] >= 0) continue;
                    int match = -1;
                    // The first match is taken, and the corner is compared with the values of the
                    // corner that created the wedge, so small differences do not add up from
                    // corner to corner.
                    for (size_t w = firstCandidate; w < wedges.size() && match < 0; ++w) {
                        const zTProgMeshWedge& c = wedges[w];
                        if (UvAxisMatch(c.texUV.x, t.uv[k].x) && UvAxisMatch(c.texUV.y, t.uv[k].y) &&
                            std::fabs(c.normal.x - t.normal[k].x) <= 0.001f &&
                            std::fabs(c.normal.y - t.normal[k].y) <= 0.001f &&
                            std::fabs(c.normal.z - t.normal[k].z) <= 0.001f)
                            match = static_cast<int>(w);
                    }
                    if (match < 0) {
                        zTProgMeshWedge w{};
                        w.normal = t.normal[k];
                        w.texUV = t.uv[k];
                        w.position = static_cast<uint16_t>(vi);
                        match = static_cast<int>(wedges.size());
                        wedges.push_back(w);
                        v.wedges.push_back(match);
                    }
                    t.wedge[k] = match;
                }
            }
        }
        for (Tri& t : tris) {
            // Kept because Collapse rewrites wedge, while Build stores the triangles with their
            // full detail corners.
            for (int k = 0; k < 3; ++k) t.firstWedge[k] = t.wedge[k];
            const DVec& p0 = verts[static_cast<size_t>(t.vert[0])].pos;
            const DVec& p1 = verts[static_cast<size_t>(t.vert[1])].pos;
            const DVec& p2 = verts[static_cast<size_t>(t.vert[2])].pos;
            // Multiplied out, this is the same cross product as in FaceNormalOf and differs from
            // it only by rounding. It replaces the value from Setup and is what the first costs
            // are computed from.
            t.faceNormal = (p0.Cross(p1) + p1.Cross(p2) + p2.Cross(p0)).Normalized();
        }
    }

    static bool HasVert(const Tri& t, int v) { return t.vert[0] == v || t.vert[1] == v || t.vert[2] == v; }
    // Returns -1 if the vertex is not a corner. Collapse uses the result as an array index, so it
    // passes only triangles known to contain the vertex.
    static int CornerOf(const Tri& t, int v) {
        for (int k = 0; k < 3; ++k)
            if (t.vert[k] == v) return k;
        return -1;
    }

    // The price of moving ui onto vi. Each face of ui is compared with the faces along the edge,
    // its smallest bend counts, and the largest of these is the curvature. In a flat area it is 0;
    // a face at right angles to the edge's faces gives (1 - 0) / 2 = 0.5, so an edge of length 2
    // costs 1. It looks at the faces of ui, so the reverse direction can cost something else.
    double EdgeCost(int ui, int vi) const {
        const Vert& u = verts[static_cast<size_t>(ui)];
        const Vert& v = verts[static_cast<size_t>(vi)];
        const double length = (v.pos - u.pos).Length();
        std::vector<int> sides;
        for (int f : u.faces)
            if (HasVert(tris[static_cast<size_t>(f)], vi)) sides.push_back(f);
        double curvature = 0;
        for (int f : u.faces) {
            double smallest = 1;
            for (int s : sides) {
                const double d =
                    (1.0 - tris[static_cast<size_t>(f)].faceNormal.Dot(tris[static_cast<size_t>(s)].faceNormal)) / 2.0;
                smallest = std::min(smallest, d);
            }
            curvature = std::max(curvature, smallest);
        }
        // A border vertex pulled inward along an edge with two faces would change the outline, so
        // it pays the full length. Moving along the border itself, where the edge has one face,
        // keeps the computed curvature.
        if (sides.size() > 1 && OnOpenOrFoldedEdge(ui)) curvature = 1;
        return length * curvature;
    }

    // Counts, for each neighbour, the faces that share the edge to it. One face means an open
    // border.
    bool OnOpenOrFoldedEdge(int ui) const {
        const Vert& u = verts[static_cast<size_t>(ui)];
        for (int n : u.neighbours) {
            int count = 0;
            int previous = -1;
            for (int f : u.faces) {
                const Tri& t = tris[static_cast<size_t>(f)];
                if (!HasVert(t, n)) continue;
                ++count;
                // Consecutive faces on the edge that point in nearly opposite directions, such as
                // the front and back of a thin sheet with a dot product of -1, count as folded.
                if (previous >= 0 && tris[static_cast<size_t>(previous)].faceNormal.Dot(t.faceNormal) < -0.95)
                    return true;
                previous = f;
            }
            if (count == 1) return true;
        }
        return false;
    }

    void ComputeCost(int ui) {
        Vert& u = verts[static_cast<size_t>(ui)];
        if (u.neighbours.empty()) {
            // Real costs are never below 0, so a vertex without neighbours is picked before any
            // other.
            u.cost = -0.01;
            u.target = -1;
            return;
        }
        u.cost = 1e300;
        u.target = -1;
        for (int n : u.neighbours) {
            const double c = EdgeCost(ui, n);
            // On equal costs the first neighbour in the list stays the target.
            if (u.target < 0 || c < u.cost) {
                u.cost = c;
                u.target = n;
            }
        }
    }

    // Takes a triangle out of the mesh and unlinks vertices that no longer share one. Slots are
    // handed out from the end: of 12 triangles the first removed gets slot 11, so the first n
    // slots hold the triangles present while n are left.
    void DeleteTri(int ti) {
        Tri& t = tris[static_cast<size_t>(ti)];
        removalPos[static_cast<size_t>(ti)] = trisAlive - 1;
        --trisAlive;
        t.alive = false;
        // Must come before the neighbour check below, which searches the face lists; otherwise the
        // removed triangle would still link its own corners.
        for (int k = 0; k < 3; ++k) RemoveValue(verts[static_cast<size_t>(t.vert[k])].faces, ti);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                if (a == b) continue;
                const int va = t.vert[a], vb = t.vert[b];
                Vert& A = verts[static_cast<size_t>(va)];
                bool linked = false;
                for (int f : A.faces)
                    if (HasVert(tris[static_cast<size_t>(f)], vb)) linked = true;
                // Two corners stay neighbours as long as another face holds both. The loops visit
                // both orders of each pair, so the link disappears on both sides.
                if (!linked) RemoveValue(A.neighbours, vb);
            }
    }

    // These wedges get no target, so Build leaves their parent at 0xFFFF.
    void RecordRemaining(Vert& u) {
        for (int w : u.wedges) records.emplace_back(w, -1);
        u.wedges.clear();
    }

    // Moves vertex ui onto vi, or removes it alone if vi is -1. The wedges are mapped first, while
    // the triangles still name ui as a corner, then the triangles are deleted or rewired, and the
    // costs around them are renewed last.
    void Collapse(int ui, int vi) {
        Vert& u = verts[static_cast<size_t>(ui)];
        std::vector<int> listA, listB;
        std::vector<int> recorded;
        if (vi >= 0) {
            for (int f : u.faces) {
                const Tri& t = tris[static_cast<size_t>(f)];
                if (!HasVert(t, vi)) continue;
                // Each triangle on the edge pairs a wedge at ui with the one at vi on the same
                // side, so texture and normal seams carry over.
                listA.push_back(t.wedge[CornerOf(t, ui)]);
                listB.push_back(t.wedge[CornerOf(t, vi)]);
            }
        }
        for (int f : u.faces) {
            Tri& t = tris[static_cast<size_t>(f)];
            const int k = CornerOf(t, ui);
            const int w = t.wedge[k];
            auto it = std::find(listA.begin(), listA.end(), w);
            if (it != listA.end()) {
                const int target = listB[static_cast<size_t>(it - listA.begin())];
                // Several triangles can share the wedge, but it may be recorded just once, since
                // its place in records becomes its final index.
                if (!Contains(recorded, w)) {
                    records.emplace_back(w, target);
                    recorded.push_back(w);
                    RemoveValue(u.wedges, w);
                }
                t.wedge[k] = target;
            } else if (vi >= 0) {
                // This wedge does not occur on the collapsing edge, so it has no partner at vi. A
                // copy with the same normal and texture position is put there, and the new pair in
                // listA and listB lets later triangles with the same wedge reuse it.
                zTProgMeshWedge nw = wedges[static_cast<size_t>(w)];
                nw.position = static_cast<uint16_t>(vi);
                const int created = static_cast<int>(wedges.size());
                wedges.push_back(nw);
                // The new wedge now belongs to vi and is recorded in turn when vi goes.
                verts[static_cast<size_t>(vi)].wedges.push_back(created);
                listA.push_back(w);
                listB.push_back(created);
                records.emplace_back(w, created);
                recorded.push_back(w);
                RemoveValue(u.wedges, w);
                t.wedge[k] = created;
            }
        }
        if (vi >= 0) {
            // DeleteTri shortens both lists while the loop runs, and the cost update at the end
            // needs the neighbours as they were before.
            const std::vector<int> formerNeighbours = u.neighbours;
            const std::vector<int> faces = u.faces;
            for (int f : faces)
                if (HasVert(tris[static_cast<size_t>(f)], vi)) DeleteTri(f);
            for (int f : std::vector<int>(u.faces)) {
                Tri& t = tris[static_cast<size_t>(f)];
                t.vert[CornerOf(t, ui)] = vi;
                Vert& v = verts[static_cast<size_t>(vi)];
                v.faces.push_back(f);
                for (int k = 0; k < 3; ++k) {
                    const int o = t.vert[k];
                    if (o == vi) continue;
                    if (!Contains(v.neighbours, o)) v.neighbours.push_back(o);
                    Vert& O = verts[static_cast<size_t>(o)];
                    if (!Contains(O.neighbours, vi)) O.neighbours.push_back(vi);
                }
                // The corner has moved, and ComputeCost below reads this normal.
                t.faceNormal = FaceNormalOf(t);
            }
            u.faces.clear();
            for (int n : u.neighbours) RemoveValue(verts[static_cast<size_t>(n)].neighbours, ui);
            u.neighbours.clear();
            RecordRemaining(u);  // wedges no triangle used any more
            u.alive = false;
            --vertsAlive;
            // The changed triangles have no corners beyond these neighbours, vi among them, so
            // costs further away stay valid. This has to wait until links and normals are up to
            // date.
            for (int n : formerNeighbours)
                if (verts[static_cast<size_t>(n)].alive) ComputeCost(n);
        } else {
            // Without a target the vertex's own triangles (only possible for
            // damaged input) go with it.
            for (int f : std::vector<int>(u.faces)) DeleteTri(f);
            for (int n : u.neighbours) RemoveValue(verts[static_cast<size_t>(n)].neighbours, ui);
            u.neighbours.clear();
            RecordRemaining(u);
            u.alive = false;
            --vertsAlive;
        }
        // Exactly one entry per removed vertex; Build relies on this to match step k with the
        // first k positions.
        log.emplace_back(trisAlive, static_cast<int>(records.size()));
    }
};

}  // namespace zprogmeshbuild
