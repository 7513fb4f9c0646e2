// Mesh processing: vertex normals per polygon corner and light fills.
#include "engine/foundation/zFpu.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Expects unit vectors. Rounding can push their dot product slightly past 1 or -1, where acos
// gives NaN, so both ends are clamped first. The factor turns radians into degrees: a dot product
// of 0.5 gives 60.
float AngleDegrees(const zVECTOR3& a, const zVECTOR3& b) {
    const float dot = a * b;
    if (dot > 1.0f) return 0.0f;
    if (dot < -1.0f) return 180.0f;
    return std::acos(dot) * 57.29578f;
}

}  // namespace

// Mode 2 leaves flat plane normals, mode 1 averages over all polygons at a vertex, and mode 0
// averages within one material and its smoothing angle. The sums read plane normals and never the
// corner normals written here, so the order of the polygons does not affect which directions are
// added.
void zCMesh::ComputeFeatureNormals(int mode) {
    // Normals are written per corner below. A feature still shared between polygons would carry
    // one polygon's result over to another.
    UnshareFeatures();
    // Polygons per vertex, so that neighbours are found without a full scan.
    std::unordered_map<const zCPolyVertex*, std::vector<zCPolygon*>> users;
    if (mode != 2)
        for (zCPolygon* poly : polyList)
            for (int k = 0; k < poly->GetNumVertices(); ++k) users[poly->GetPolyVertex(k)].push_back(poly);

    for (zCPolygon* f : polyList) {
        const zVECTOR3 n = f->GetNormal();
        // The plane normal is the starting value and stays in place for polygons that take no part
        // in the smoothing.
        for (int k = 0; k < f->GetNumVertices(); ++k) f->GetFeature(k)->normal = n;
        if (mode == 2) continue;
        const zCMaterial* material = f->GetMaterial();
        const bool sector = (f->flags & zCPolygon::FLAG_SECTOR_POLY) != 0;
        // A polygon without a material stays flat in mode 0. A sector polygon smooths even when
        // its material lacks the flag, but still needs a material to supply the angle.
        if (mode == 0 && !(material && (material->GetFlag(zCMaterial::FLAG_SMOOTH) || sector))) continue;
        for (int k = 0; k < f->GetNumVertices(); ++k) {
            zVECTOR3 sum = n;
            for (zCPolygon* a : users[f->GetPolyVertex(k)]) {
                if (a == f) continue;
                if (mode == 0) {
                    if (a->GetMaterial() != material) continue;
                    const float threshold = material->smoothAngle;
                    // The limit is exclusive: with a smoothAngle of 60, a neighbour at exactly 60
                    // degrees is left out. The negated test also rejects an angle that is NaN.
                    if (!(AngleDegrees(n, a->GetNormal()) < threshold)) continue;
                }
                sum += a->GetNormal();
            }
            // Opposite normals can cancel to a zero sum. Mode 1 then divides by a tiny number
            // instead of zero and keeps the zero vector, while mode 0 falls back on the plane
            // normal.
            const float length = sum.Length();
            if (mode == 1) {
                sum *= 1.0f / (length > 0.0f ? length : 0.000001f);
            } else {
                sum = length > 0.0f ? sum * (1.0f / length) : n;
            }
            f->GetFeature(k)->normal = sum;
        }
    }
}

void zCMesh::ResetStaticLight() {
    for (zCPolygon* poly : polyList) poly->ClearStaticLight();
}

void zCMesh::FillStaticLight(const zRGBA& colour) {
    for (zCPolygon* poly : polyList) poly->SetStaticLight(colour);
}

void zCMesh::FillDynamicLight(const zRGBA& colour) {
    for (zCPolygon* poly : polyList) poly->SetDynamicLight(colour);
}

void zCMesh::CopyStaticToDynamicLight() {
    for (zCPolygon* poly : polyList) poly->ResetDynamicLight();
}

// ---- merging coplanar neighbours ---------------------------------------------------

bool zCMesh::TexMappingConsistent(const std::vector<zCPolyVertex*>& verts, const std::vector<zCPolyFeature>& feats) {
    const size_t n = verts.size();
    // Two corners cannot contradict a planar mapping, and lists of unequal length cannot be
    // compared, so both cases count as consistent.
    if (n <= 2 || feats.size() != n) return true;
    // Looks for a corner off the line through the first two, so that the three span the plane.
    // Index 0 can stand for "none found" because the search starts at 2.
    size_t third = 0;
    for (size_t i = 2; i < n && third == 0; ++i) {
        zVECTOR3 e1 = verts[1]->position - verts[0]->position;
        zVECTOR3 e2 = verts[i]->position - verts[1]->position;
        if (e1 == zVECTOR3(0, 0, 0) || e2 == zVECTOR3(0, 0, 0)) continue;
        e1.Normalize();
        e2.Normalize();
        const zVECTOR3 d = e1 - e2, s = e1 + e2;
        const bool same = std::fabs(d.x) < 0.001f && std::fabs(d.y) < 0.001f && std::fabs(d.z) < 0.001f;
        const bool opposite = std::fabs(s.x) < 0.001f && std::fabs(s.y) < 0.001f && std::fabs(s.z) < 0.001f;
        if (!same && !opposite) third = i;
    }
    // With every corner on one line there is no plane basis to test against, and the mapping is
    // accepted.
    if (third == 0) return true;
    const zVECTOR3 v0 = verts[0]->position;
    const zVECTOR3 e1 = verts[1]->position - v0;
    const zVECTOR3 e2 = verts[third]->position - v0;
    // Each corner is written as v0 + s * e1 + t * e2, and s and t come from the dot products by
    // solving two linear equations. For e1 = (2,0,0), e2 = (0,4,0) and p = (1,2,0): denom is 64, s
    // = 2 * 16 / 64 = 0.5 and t = 8 / 16 = 0.5.
    const double e11 = e1 * e1, e22 = e2 * e2, e12 = e1 * e2;
    const double denom = e22 * e11 - e12 * e12;
    if (denom == 0.0 || e22 == 0.0) return true;
    for (size_t j = 2; j < n; ++j) {
        if (j == third) continue;
        const zVECTOR3 p = verts[j]->position - v0;
        const double e1p = e1 * p, e2p = e2 * p;
        const double s = (e1p * e22 - e2p * e12) / denom;
        const double t = (e2p - e12 * s) / e22;
        const double u = feats[0].texU + s * (feats[1].texU - feats[0].texU) + t * (feats[third].texU - feats[0].texU);
        const double v = feats[0].texV + s * (feats[1].texV - feats[0].texV) + t * (feats[third].texV - feats[0].texV);
        // The coordinates predicted from the three base corners may miss the stored ones by up to
        // 0.05 in each direction.
        if (std::fabs(u - feats[j].texU) > 0.05 || std::fabs(v - feats[j].texV) > 0.05) return false;
    }
    return true;
}

namespace {

// A directed edge between two vertices of the mesh.
using EdgeKey = std::pair<const zCPolyVertex*, const zCPolyVertex*>;
// The shifts make the mix depend on the order of the two pointers, so an edge and its reverse
// normally get different hashes.
struct EdgeKeyHash {
    size_t operator()(const EdgeKey& e) const {
        const size_t a = std::hash<const void*>()(e.first), b = std::hash<const void*>()(e.second);
        return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    }
};

}  // namespace

// Greedy merging: polygons of like material and plane are grouped, then pairs sharing an edge are
// joined while the outline stays acceptable. Returns how many polygons were merged away.
int zCMesh::ConvertTrisToPolys(bool sectorOnly) {
    const zCFpuDoublePrecisionScope precision;
    UnshareFeatures();
    struct Params {
        double distance, normalDot, tex, convex;
        bool texCheck;
    };
    // The third set is for materials with a portal name and wins over sectorOnly. It is much
    // looser: a normalDot of 0.8 allows about 37 degrees between normals against about 18 for
    // 0.95, slight dents pass, and the texture mapping is not checked.
    static const Params sets[3] = {{0.1, 0.95, 0.01, 0.0, true}, {0.1, 0.95, 0.01, 0.0, true}, {50.0, 0.8, 0.1, 0.8, false}};
    std::vector<zCPolygon*> candidates;
    for (zCPolygon* poly : polyList)
        if (!sectorOnly || (poly->flags & zCPolygon::FLAG_SECTOR_POLY)) candidates.push_back(poly);
    int removed = 0;
    // Each round pulls one group out of the candidates. The seed passes its own test as long as
    // its normal has about unit length, which is what makes the list shrink.
    while (!candidates.empty()) {
        zCPolygon* s = candidates.front();
        const zCMaterial* material = s->GetMaterial();
        const Params& par = sets[material && material->HasPortalName() ? 2 : (sectorOnly ? 1 : 0)];
        std::vector<zCPolygon*> group;
        for (size_t k = 0; k < candidates.size();) {
            zCPolygon* c = candidates[k];
            if (c->GetMaterial() == material &&
                std::fabs(static_cast<double>(c->GetPlane().distance) - s->GetPlane().distance) <= par.distance &&
                c->GetNormal() * s->GetNormal() >= par.normalDot) {
                group.push_back(c);
                // The last candidate fills the gap, so k must not advance: the polygon moved here
                // is still untested.
                candidates[k] = candidates.back();
                candidates.pop_back();
            } else {
                ++k;
            }
        }
        if (group.size() < 2) continue;
        const zVECTOR3& sn = s->GetNormal();
        // Finds the largest component of the normal and drops that axis, which keeps the 2D
        // projection from collapsing to a line. A normal of (0.1, 0.9, 0.2) gives g = 1, ax = 2
        // and ay = 0.
        int g = 0;
        if (std::fabs(sn.y) > std::fabs(sn.x)) g = 1;
        if (std::fabs(sn.z) > std::max(std::fabs(sn.x), std::fabs(sn.y))) g = 2;
        const int ax = (g + 1) % 3, ay = (g + 2) % 3;
        // Only polygons that share an edge, run the other way, can merge: the
        // directed edges of the group find them without testing every pair.
        // The pairs are still tried in the group's order, so the outcome is
        // that of testing every pair.
        std::unordered_map<EdgeKey, std::vector<zCPolygon*>, EdgeKeyHash> edges;
        const auto addEdges = [&edges](zCPolygon* poly) {
            const int count = poly->GetNumVertices();
            for (int i = 0; i < count; ++i)
                edges[{poly->GetPolyVertex(i), poly->GetPolyVertex((i + 1) % count)}].push_back(poly);
        };
        // Looks the edges up by the polygon's current corners, so it has to run before the outline
        // changes; otherwise stale entries would stay in the map.
        const auto removeEdges = [&edges](zCPolygon* poly) {
            const int count = poly->GetNumVertices();
            for (int i = 0; i < count; ++i) {
                auto it = edges.find({poly->GetPolyVertex(i), poly->GetPolyVertex((i + 1) % count)});
                if (it == edges.end()) continue;
                std::vector<zCPolygon*>& list = it->second;
                list.erase(std::remove(list.begin(), list.end(), poly), list.end());
                if (list.empty()) edges.erase(it);
            }
        };
        for (zCPolygon* poly : group) addEdges(poly);
        // Index of each polygon within the group. Erasing one shifts those behind it, hence the
        // renumbering after each merge.
        std::unordered_map<const zCPolygon*, size_t> position;
        const auto renumber = [&] {
            position.clear();
            for (size_t i = 0; i < group.size(); ++i) position[group[i]] = i;
        };
        renumber();
        std::vector<size_t> partners;
        bool merged = true;
        // A merge ends all inner loops and the search restarts at the first polygon, because
        // corner counts, partner indices and the edge map have changed. The loop stops after a
        // full pass without a merge.
        while (merged) {
            merged = false;
            for (size_t pi = 0; pi < group.size() && !merged; ++pi) {
                zCPolygon* p = group[pi];
                const int n = p->GetNumVertices();
                partners.clear();
                for (int c = 0; c < n; ++c) {
                    auto it = edges.find({p->GetPolyVertex((c + 1) % n), p->GetPolyVertex(c)});
                    if (it == edges.end()) continue;
                    for (zCPolygon* other : it->second)
                        if (other != p) partners.push_back(position[other]);
                }
                // Sorting restores the group's order, and removing duplicates keeps a neighbour
                // that shares several edges from being tried more than once.
                std::sort(partners.begin(), partners.end());
                partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
                for (size_t partner = 0; partner < partners.size() && !merged; ++partner) {
                    const size_t qi = partners[partner];
                    zCPolygon* q = group[qi];
                    const int m = q->GetNumVertices();
                    for (int c = 0; c < n && !merged; ++c) {
                        const int c1 = (c + 1) % n;
                        for (int k = 0; k < m && !merged; ++k) {
                            const int k1 = (k + 1) % m;
                            if (q->GetPolyVertex(k) != p->GetPolyVertex(c1) || q->GetPolyVertex(k1) != p->GetPolyVertex(c))
                                continue;
                            const zCPolyFeature* qa = q->GetFeature(k);
                            const zCPolyFeature* pa = p->GetFeature(c1);
                            const zCPolyFeature* qb = q->GetFeature(k1);
                            const zCPolyFeature* pb = p->GetFeature(c);
                            // Both ends of the shared edge must have matching texture coordinates,
                            // since the merged polygon keeps one feature per corner and could not
                            // show a seam there.
                            if (std::fabs(qa->texU - pa->texU) > par.tex || std::fabs(qa->texV - pa->texV) > par.tex ||
                                std::fabs(qb->texU - pb->texU) > par.tex || std::fabs(qb->texV - pb->texV) > par.tex)
                                continue;
                            // The merged outline.
                            std::vector<zCPolyVertex*> verts;
                            // Features are held by value because p's own arrays are released
                            // before the new corners are assigned.
                            std::vector<zCPolyFeature> feats;
                            // Walks p's corners and puts the whole ring of q, starting at k1, in
                            // place of the shared edge, giving n + m - 2 corners. With p = A B C,
                            // q = B A D and the shared edge A-B, the outline becomes A D B C.
                            for (int i = 0; i < n; ++i) {
                                if (i == c1) continue;
                                if (i == c) {
                                    for (int j = 0; j < m; ++j) {
                                        const int qk = (k1 + j) % m;
                                        verts.push_back(q->GetPolyVertex(qk));
                                        feats.push_back(*q->GetFeature(qk));
                                    }
                                    continue;
                                }
                                verts.push_back(p->GetPolyVertex(i));
                                feats.push_back(*p->GetFeature(i));
                            }
                            const size_t count = verts.size();
                            if (count < 3 || count > static_cast<size_t>(zMAX_POLY_VERTS)) continue;
                            bool below = false, above = false, folded = false;
                            for (size_t i = 0; i < count; ++i) {
                                const zVECTOR3& u = verts[(i + count - 1) % count]->position;
                                const zVECTOR3& v = verts[i]->position;
                                const zVECTOR3& w = verts[(i + 1) % count]->position;
                                // A corner whose two neighbours are the same vertex is a spike
                                // that runs out and straight back, as can arise when the polygons
                                // share more than one edge.
                                if (verts[(i + count - 1) % count] == verts[(i + 1) % count]) folded = true;
                                // The sign of the cross product tells which way the projected
                                // outline turns at this corner. Turns in both directions mean a
                                // concave outline. Values within the tolerance, such as 0 for
                                // corners on a straight line, count for neither side.
                                const double cross = (static_cast<double>(v[ax]) - u[ax]) * (static_cast<double>(w[ay]) - v[ay]) -
                                                     (static_cast<double>(v[ay]) - u[ay]) * (static_cast<double>(w[ax]) - v[ax]);
                                if (cross < -par.convex) below = true;
                                if (cross > par.convex) above = true;
                            }
                            if (folded || (below && above)) continue;
                            if (par.texCheck && !TexMappingConsistent(verts, feats)) continue;
                            // Accept: p takes the outline, q goes.
                            removeEdges(p);
                            removeEdges(q);
                            // Carried over the rebuild, so p keeps its old plane instead of one
                            // derived from the new outline.
                            const zTPlane3D plane = p->GetPlane();
                            zCMaterial* keep = p->GetMaterial();
                            const uint8_t flags = p->flags;
                            const int16_t sector = p->sectorIndex;
                            p->ReleaseVertArrays();
                            p->ReserveVerts(static_cast<int>(count));
                            for (size_t i = 0; i < count; ++i) {
                                p->AssignVertex(static_cast<int>(i), verts[i]);
                                p->AssignFeature(static_cast<int>(i), feats[i]);
                            }
                            p->SetPlane(plane);
                            p->SetMaterial(keep);
                            p->flags = flags;
                            p->sectorIndex = sector;
                            group.erase(group.begin() + static_cast<long>(qi));
                            addEdges(p);
                            renumber();
                            // Deleted last: q has already left the candidates, the edge map, the
                            // group and the positions, so no later step reaches it.
                            DeletePoly(q);
                            ++removed;
                            merged = true;
                        }
                    }
                }
            }
        }
    }
    return removed;
}

// ---- shared features and merging meshes --------------------------------------------

bool zCMesh::s_skipVertexWeld = false;

// Builds a table of features that corners at the same vertex can share and leaves the mesh
// unchanged. cornerIndex[p][k] receives the table index for corner k of polygon p.
std::vector<zCPolyFeature> zCMesh::ShareFeatureTable(std::vector<std::vector<uint32_t>>& cornerIndex) const {
    std::unordered_map<const zCPolyVertex*, std::vector<uint32_t>> perVertex;
    std::vector<zCPolyFeature> table;
    cornerIndex.assign(polyList.size(), {});
    // Polygons, corners and table entries are searched from the back. The direction matters,
    // because the first corner met supplies the stored feature and the newest fitting entry wins.
    for (size_t p = polyList.size(); p-- > 0;) {
        const zCPolygon* poly = polyList[p];
        const int n = poly->GetNumVertices();
        cornerIndex[p].assign(static_cast<size_t>(n), 0);
        for (int k = n; k-- > 0;) {
            const zCPolyFeature& f = *poly->GetFeature(k);
            std::vector<uint32_t>& list = perVertex[poly->GetPolyVertex(k)];
            uint32_t found = UINT32_MAX;
            for (size_t i = list.size(); i-- > 0;) {
                const zCPolyFeature& g = table[list[i]];
                // Only the normal (within about 45 degrees) and the texture coordinates are
                // compared; other fields come from the corner that made the entry. Comparison is
                // with that entry, not with the last corner that joined: after texU 0.50 is
                // stored, 0.52 shares it but 0.54 gets a new one.
                if (g.normal * f.normal >= 0.7f && std::fabs(g.texU - f.texU) <= 0.03f &&
                    std::fabs(g.texV - f.texV) <= 0.03f) {
                    found = list[i];
                    break;
                }
            }
            if (found == UINT32_MAX) {
                found = static_cast<uint32_t>(table.size());
                table.push_back(f);
                list.push_back(found);
            }
            cornerIndex[p][static_cast<size_t>(k)] = found;
        }
    }
    return table;
}

// Appends copies of the other mesh's polygons, moved by the matrix. With welding on, a transformed
// vertex reuses one that SearchVertex finds here instead of adding another.
void zCMesh::MergeMesh(const zCMesh& other, const zMATRIX4& matrix) {
    UnshareFeatures();
    const bool weld = !s_skipVertexWeld;
    if (weld) SetVertexIndexActive(this, true);
    // Leads from the other mesh's vertices to those of this mesh. Several source vertices may lead
    // to the same target.
    std::unordered_map<const zCPolyVertex*, zCPolyVertex*> mapped;
    vertList.reserve(vertList.size() + other.vertList.size());
    for (const zCPolyVertex* v : other.vertList) {
        const zVECTOR3 p = matrix * v->position;
        zCPolyVertex* target = weld ? SearchVertex(p) : nullptr;
        if (!target) target = AddVertex(p);
        mapped[v] = target;
    }
    for (const zCPolygon* source : other.polyList) {
        const int n = source->GetNumVertices();
        bool complete = true;
        for (int k = 0; k < n && complete; ++k) complete = mapped.count(source->GetPolyVertex(k)) > 0;
        // A polygon with a corner missing from the other mesh's vertex list is left out. This
        // check also ensures that the lookups below find an existing entry rather than inserting a
        // null pointer.
        if (!complete) continue;
        // Plane, flags, sector index, material and features come along; the
        // corners point to the mapped vertices and the plane follows them.
        auto* poly = new zCPolygon;
        source->CopyAttributesTo(*poly);
        for (int k = 0; k < n; ++k) poly->AssignVertex(k, mapped[source->GetPolyVertex(k)]);
        poly->ComputePlane();
        polyList.push_back(poly);
    }
    if (weld) SetVertexIndexActive(this, false);
}
