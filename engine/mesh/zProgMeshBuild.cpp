// The progressive mesh builder: collapses the mesh vertex by vertex, always
// the cheapest edge (length times curvature), records what each collapse
// removed, and stores positions, wedges and triangles in the reverse of the
// collapse order, so that every prefix of the vertex list is a coarser mesh.
// Geometry is computed in double precision. The cheapest vertex is found by a
// linear scan, so building is quadratic in the vertex count.
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zProgMeshBuilder.h"
#include "engine/render/zTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

using namespace zprogmeshbuild;

namespace {

// Total list sizes of one sub-mesh.
struct SubOut {
    // Borrowed from the Builder, which holds its reference until Build returns; null stands for
    // polygons without a material.
    zCMaterial* material = nullptr;
    std::vector<zTProgMeshTriangle> triangles;
    std::vector<zTProgMeshWedge> wedges;
    // Runs parallel to wedges: the index of the wedge that takes over when this one is removed, or
    // 0xFFFF if none does.
    std::vector<uint16_t> parents;
    std::vector<zTProgMeshLodStep> steps;
    std::vector<uint16_t> planeIndices;
    std::vector<zTPlane3D> planes;
    std::vector<zTProgMeshTriEdges> triEdges;
    std::vector<zTProgMeshEdge> edges;
    std::vector<float> edgeScores;
};

// Gives each triangle the index of a plane and lets it share the first one in the list that is
// close enough. The first match wins, not the best, and a plane keeps the values of the triangle
// that added it, so the outcome depends on triangle order.
void BuildPlanes(SubOut& s, const std::vector<zVECTOR3>& positions) {
    s.planeIndices.resize(s.triangles.size());
    for (size_t i = 0; i < s.triangles.size(); ++i) {
        const zTProgMeshTriangle& t = s.triangles[i];
        const DVec p0(positions[s.wedges[t.wedge[0]].position]);
        const DVec p1(positions[s.wedges[t.wedge[1]].position]);
        const DVec p2(positions[s.wedges[t.wedge[2]].position]);
        const DVec e1 = p1 - p0, e2 = p2 - p1;
        bool degenerate = e1.Length() == 0 || e2.Length() == 0;
        if (!degenerate) {
            // Parallel edges mean a triangle without area. The test against -b also catches a
            // third corner that lies on the first: e2 is then the reverse of e1, though neither
            // edge has zero length.
            const zVECTOR3 a = e1.Normalized().ToFloat(), b = e2.Normalized().ToFloat();
            degenerate = a.IsNearlyEqual(b) || a.IsNearlyEqual(-b);
        }
        zTPlane3D plane;
        if (degenerate) {
            // No cross product can supply a normal here, so the direction from p0 to the origin is
            // used instead. With p0 at the origin the normal stays zero, because Normalized leaves
            // a zero vector as it is.
            plane.normal = (p0 * -1.0).Normalized().ToFloat();
            plane.distance = 0;
            s.planeIndices[i] = static_cast<uint16_t>(s.planes.size());
            s.planes.push_back(plane);
            continue;
        }
        // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1), the reverse of what
        // Builder::FaceNormalOf returns for them. The plane consists of the points p with n.Dot(p)
        // equal to d.
        const DVec n = (p0 - p1).Cross(p2 - p1).Normalized();
        const double d = n.Dot(p1);
        int use = -1;
        for (size_t j = 0; j < s.planes.size() && use < 0; ++j) {
            const zTPlane3D& q = s.planes[j];
            // A dot product of 0.95 allows about 18 degrees between the normals, so a gently
            // curved patch can end up on one plane.
            if (std::fabs(d - q.distance) <= 0.1 && n.Dot(DVec(q.normal)) >= 0.95) use = static_cast<int>(j);
        }
        if (use < 0) {
            plane.normal = n.ToFloat();
            plane.distance = static_cast<float>(d);
            use = static_cast<int>(s.planes.size());
            s.planes.push_back(plane);
        }
        s.planeIndices[i] = static_cast<uint16_t>(use);
    }
}

// Edges are pairs of wedges, not of positions, so two triangles that meet at a texture or normal
// seam get separate edges there. Expects the sub-mesh's final local wedge indices.
void BuildEdges(SubOut& s, const std::vector<zVECTOR3>& positions, const std::vector<zVECTOR3>& normals) {
    s.triEdges.resize(s.triangles.size());
    for (size_t i = 0; i < s.triangles.size(); ++i) {
        const zTProgMeshTriangle& t = s.triangles[i];
        for (int side = 0; side < 3; ++side) {
            const uint16_t a = t.wedge[side], b = t.wedge[(side + 1) % 3];
            size_t e = 0;
            for (; e < s.edges.size(); ++e) {
                const zTProgMeshEdge& x = s.edges[e];
                // Neighbours with the same winding run along their shared edge in opposite
                // directions, so both orders must match.
                if ((x.wedge[0] == a && x.wedge[1] == b) || (x.wedge[0] == b && x.wedge[1] == a)) break;
            }
            if (e == s.edges.size()) s.edges.push_back(zTProgMeshEdge{{a, b}});
            s.triEdges[i].edge[side] = static_cast<uint16_t>(e);
        }
    }
    for (const zTProgMeshEdge& e : s.edges) {
        const int pa = s.wedges[e.wedge[0]].position, pb = s.wedges[e.wedge[1]].position;
        const DVec A(positions[static_cast<size_t>(pa)]), B(positions[static_cast<size_t>(pb)]);
        // Without position normals both vectors are zero, c comes out as 0 and the score is simply
        // L * 0.2.
        const DVec nA = normals.empty() ? DVec() : DVec(normals[static_cast<size_t>(pa)]);
        const DVec nB = normals.empty() ? DVec() : DVec(normals[static_cast<size_t>(pb)]);
        const double L = (A - B).Length();
        if (L == 0) {
            // The value is pushed even for a zero length edge, because edgeScores has to stay
            // parallel to edges.
            s.edgeScores.push_back(0);
            continue;
        }
        const DVec dir = (B - A).Normalized();
        // For unit normals this is the cosine of the difference between the angles they make with
        // the edge. Angles of 120 and 60 degrees give -0.25 + 0.75 = 0.5, so an edge of length 10
        // scores 0.5 * 10 * 0.2 = 1. Two normals at right angles to the edge give 1 and score 0,
        // even if twisted around it, since the cross product lengths carry no sign.
        double c = dir.Dot(nA) * dir.Dot(nB) + nA.Cross(dir).Length() * nB.Cross(dir).Length();
        // Values below -0.1 are treated as flat and score 0, whereas those from -0.1 to 0 are
        // clamped to 0 and get the full L * 0.2.
        if (c < -0.1) c = 1;
        c = std::clamp(c, 0.0, 1.0);
        s.edgeScores.push_back(static_cast<float>((1 - c) * L * 0.2));
    }
}

// Appends one list to the block at offset at and moves the offset past it. The list then points
// into the block and owns nothing; an empty one gets num 0. T must be plain data, as it is copied
// with memcpy.
template <class T>
void PlaceList(zTPMList<T>& list, const std::vector<T>& source, uint8_t* block, size_t& at) {
    list.data = block + at;
    list.num = static_cast<int>(source.size());
    if (!source.empty()) std::memcpy(block + at, source.data(), source.size() * sizeof(T));
    at += source.size() * sizeof(T);
}

}  // namespace

// Returns 1 on success and 0 for a null argument or a mesh too large for 16 bit indices. The size
// checks come after Clear, so a failure leaves the target emptied, not as it was. vertexMap, if
// given, receives for each output position the index of the source vertex.
int zCProgMeshBuild::Build(zCMesh* source, zCProgMeshProto* mesh, std::vector<int>* vertexMap, int flags) {
    if (!source || !mesh) return 0;
    if (!(flags & NO_CLEANUP)) source->RemoveDegeneratePolys();
    source->ComputeFeatureNormals((flags & SMOOTH_ALL) ? 1 : 0);
    mesh->Clear();
    mesh->bbox = source->GetBBox3D();
    if (const zTOrientedBox3D* ob = source->GetOrientedBox()) mesh->obbox.CopyTree(*ob);

    Builder b;
    b.Setup(source, flags);
    b.MakeWedges();
    const int numVerts = static_cast<int>(b.verts.size());
    const int numTris = static_cast<int>(b.tris.size());
    // Indices are stored in 16 bits and 0xFFFF marks a missing parent. A limit of 65535 entries
    // keeps the highest index at 65534, clear of that mark.
    if (numVerts > 65535 || numTris > 65535 || static_cast<int>(b.materials.size()) > zCProgMeshProto::kMaxSubMeshes) {
        zERR_FAULT(zSTRING("D: PM: mesh too large for a progressive mesh: ") + source->GetMeshName());
        return 0;
    }
    const zVECTOR3 ext = mesh->bbox.GetExtent();
    const double volume = static_cast<double>(ext.x) * ext.y * ext.z;
    // Despite its name the value is triangles per unit of box volume: 12 triangles in a 2 x 2 x 3
    // box give 1. A flat box has volume 0 and yields 0 in place of a division by zero.
    mesh->avgArea = volume != 0 ? static_cast<float>(numTris / volume) : 0.0f;
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(mesh->avgArea));
    zERR_MESSAGE(5, 0, zSTRING("D: PM: avgArea: ") + text);

    // The state before the first collapse. Collapse adds one entry per vertex, so the log ends
    // with one more entry than there are vertices.
    b.log.emplace_back(numTris, 0);
    // Maps a builder vertex to its output position; vertexMap holds the opposite direction.
    std::vector<int> perm(static_cast<size_t>(numVerts));
    // DeleteTri writes into this list, so it must have its full size before the first Collapse.
    b.removalPos.assign(static_cast<size_t>(numTris), -1);
    if (vertexMap) vertexMap->assign(static_cast<size_t>(numVerts), 0);
    const bool noLod = (flags & NO_LOD) != 0;
    if (noLod) {
        for (int i = 0; i < numVerts; ++i) {
            perm[static_cast<size_t>(i)] = i;
            if (vertexMap) (*vertexMap)[static_cast<size_t>(i)] = i;
        }
        for (int i = 0; i < numTris; ++i) b.removalPos[static_cast<size_t>(i)] = i;
    } else {
        for (int i = 0; i < numVerts; ++i) b.ComputeCost(i);
        while (b.vertsAlive > 0) {
            int best = -1;
            for (int i = 0; i < numVerts; ++i) {
                const Vert& v = b.verts[static_cast<size_t>(i)];
                // The strict comparison makes the lowest index win a tie, which keeps the result
                // repeatable.
                if (v.alive && (best < 0 || v.cost < b.verts[static_cast<size_t>(best)].cost)) best = i;
            }
            // Must be read before Collapse lowers vertsAlive. Of 8 vertices the first to go gets
            // position 7 and the last one position 0.
            const int outIndex = b.vertsAlive - 1;
            perm[static_cast<size_t>(best)] = outIndex;
            if (vertexMap) (*vertexMap)[static_cast<size_t>(outIndex)] = b.verts[static_cast<size_t>(best)].src;
            b.Collapse(best, b.verts[static_cast<size_t>(best)].target);
        }
    }

    // ---- assembly ----
    const int numWedges = static_cast<int>(b.wedges.size());
    // Checked again here because Collapse can create wedges, so the count may have grown since
    // MakeWedges.
    if (numWedges > 65535) {
        zERR_FAULT(zSTRING("D: PM: mesh too large for a progressive mesh: ") + source->GetMeshName());
        return 0;
    }
    std::vector<int> wedgeIndex(static_cast<size_t>(numWedges), -1);
    std::vector<int> recordOf(static_cast<size_t>(numWedges), -1);
    for (size_t j = 0; j < b.records.size(); ++j) {
        const int w = b.records[j].first;
        // The first wedge removed goes to the very end. A target is removed later than the wedge
        // it replaces, so a parent has a lower index than its child, and cutting off the tail
        // takes away exactly the wedges recorded so far.
        wedgeIndex[static_cast<size_t>(w)] = numWedges - 1 - static_cast<int>(j);
        recordOf[static_cast<size_t>(w)] = static_cast<int>(j);
    }
    int next = 0;
    for (int w = 0; w < numWedges; ++w)
        if (wedgeIndex[static_cast<size_t>(w)] < 0) wedgeIndex[static_cast<size_t>(w)] = next++;
    std::vector<zTProgMeshWedge> allWedges(static_cast<size_t>(numWedges));
    std::vector<uint16_t> allParents(static_cast<size_t>(numWedges), 0xFFFF);
    for (int w = 0; w < numWedges; ++w) {
        zTProgMeshWedge x = b.wedges[static_cast<size_t>(w)];
        x.position = static_cast<uint16_t>(perm[x.position]);
        x.padding = 0;
        const int at = wedgeIndex[static_cast<size_t>(w)];
        allWedges[static_cast<size_t>(at)] = x;
        const int r = recordOf[static_cast<size_t>(w)];
        // Record targets are builder wedge numbers, so they can be translated only now that
        // wedgeIndex is complete.
        if (!noLod && r >= 0 && b.records[static_cast<size_t>(r)].second >= 0)
            allParents[static_cast<size_t>(at)] =
                static_cast<uint16_t>(wedgeIndex[static_cast<size_t>(b.records[static_cast<size_t>(r)].second)]);
    }
    std::vector<zVECTOR3> positions(static_cast<size_t>(numVerts));
    for (int i = 0; i < numVerts; ++i)
        positions[static_cast<size_t>(perm[static_cast<size_t>(i)])] = b.verts[static_cast<size_t>(i)].pos.ToFloat();

    std::vector<zTProgMeshTriangle> allTris(static_cast<size_t>(numTris));
    std::vector<int> triMaterial(static_cast<size_t>(numTris));
    {
        int kept = 0;
        for (int i = 0; i < numTris; ++i)
            if (b.removalPos[static_cast<size_t>(i)] < 0) ++kept;
        int nextKept = 0;
        for (int i = 0; i < numTris; ++i) {
            int at = b.removalPos[static_cast<size_t>(i)];
            // Triangles that were not removed fill the front, below the slots DeleteTri handed out
            // from the end.
            if (at < 0) at = nextKept++;
            const Tri& t = b.tris[static_cast<size_t>(i)];
            // Takes the full detail wedges, since Collapse has overwritten t.wedge. The corner for
            // a coarser step is found by following the parents until the index is below that
            // step's wedge count.
            for (int k = 0; k < 3; ++k)
                allTris[static_cast<size_t>(at)].wedge[k] =
                    static_cast<uint16_t>(wedgeIndex[static_cast<size_t>(t.firstWedge[k])]);
            triMaterial[static_cast<size_t>(at)] = t.material;
        }
        (void)kept;
    }
    std::vector<zTProgMeshLodStep> allSteps;
    if (noLod) {
        allSteps.push_back({static_cast<uint16_t>(numTris), static_cast<uint16_t>(numWedges)});
    } else {
        // Read backwards, the log puts the empty mesh first and full detail last, so step k
        // belongs to the first k positions. With 10 wedges and 4 records the step gets 6 wedges.
        for (auto it = b.log.rbegin(); it != b.log.rend(); ++it)
            allSteps.push_back({static_cast<uint16_t>(it->first), static_cast<uint16_t>(numWedges - it->second)});
    }
    std::vector<zVECTOR3> normals;
    if (!(flags & NO_POSITION_NORMALS)) {
        normals.assign(static_cast<size_t>(numVerts), zVECTOR3(0, 0, 0));
        // Runs before the split into sub-meshes so that their copies get the replaced normals too.
        // Where several wedges share a position the last one decides its normal, and a wedge with
        // an unusable normal sets it to zero.
        for (zTProgMeshWedge& w : allWedges) {
            const float l = w.normal.Length();
            if (l > 0.98f && l <= 1.02f) {
                normals[w.position] = w.normal;
            } else {
                w.normal = zVECTOR3(-0.7071068f, -0.7071068f, 0);
                normals[w.position] = zVECTOR3(0, 0, 0);
            }
        }
    }

    // ---- sub-meshes ----
    const int numMaterials = static_cast<int>(b.materials.size());
    std::vector<SubOut> subs(static_cast<size_t>(numMaterials));
    for (int m = 0; m < numMaterials; ++m) {
        SubOut& s = subs[static_cast<size_t>(m)];
        s.material = b.materials[static_cast<size_t>(m)];
        if (numMaterials == 1) {
            s.triangles = allTris;
            s.wedges = allWedges;
            s.parents = allParents;
            s.steps = allSteps;
        } else {
            std::vector<char> used(static_cast<size_t>(numWedges), 0);
            for (int i = 0; i < numTris; ++i) {
                if (triMaterial[static_cast<size_t>(i)] != m) continue;
                for (uint16_t w : allTris[static_cast<size_t>(i)].wedge) {
                    int x = w;
                    // Coarser steps need the ancestors of a corner as well, so the whole parent
                    // chain is marked. The walk can stop at a marked wedge, because its ancestors
                    // were marked along with it.
                    while (x != 0xFFFF && !used[static_cast<size_t>(x)]) {
                        used[static_cast<size_t>(x)] = 1;
                        x = noLod ? 0xFFFF : allParents[static_cast<size_t>(x)];
                    }
                }
            }
            std::vector<int> local(static_cast<size_t>(numWedges), -1);
            for (int w = 0; w < numWedges; ++w) {
                if (!used[static_cast<size_t>(w)]) continue;
                // Local numbers are given in ascending global order, so a parent still comes
                // before its child and a prefix of the whole list maps to a prefix of this one.
                local[static_cast<size_t>(w)] = static_cast<int>(s.wedges.size());
                s.wedges.push_back(allWedges[static_cast<size_t>(w)]);
            }
            for (int w = 0; w < numWedges; ++w) {
                if (!used[static_cast<size_t>(w)]) continue;
                const uint16_t p = allParents[static_cast<size_t>(w)];
                // The parent of a used wedge was marked with it, so its local index exists.
                s.parents.push_back(p == 0xFFFF ? uint16_t(0xFFFF) : static_cast<uint16_t>(local[p]));
            }
            for (int i = 0; i < numTris; ++i) {
                if (triMaterial[static_cast<size_t>(i)] != m) continue;
                zTProgMeshTriangle t = allTris[static_cast<size_t>(i)];
                for (uint16_t& w : t.wedge) w = static_cast<uint16_t>(local[w]);
                s.triangles.push_back(t);
            }
            // Prefix counts of this material's triangles and wedges.
            std::vector<int> triPrefix(static_cast<size_t>(numTris) + 1, 0),
                wedgePrefix(static_cast<size_t>(numWedges) + 1, 0);
            for (int i = 0; i < numTris; ++i)
                triPrefix[static_cast<size_t>(i) + 1] =
                    triPrefix[static_cast<size_t>(i)] + (triMaterial[static_cast<size_t>(i)] == m);
            for (int w = 0; w < numWedges; ++w)
                wedgePrefix[static_cast<size_t>(w) + 1] =
                    wedgePrefix[static_cast<size_t>(w)] + used[static_cast<size_t>(w)];
            // With triangle materials 0, 1, 0 the prefix counts for material 0 are 0, 1, 1, 2, so
            // a step of 2 triangles leaves 1 here. Every sub-mesh gets as many steps as the whole
            // mesh, and step k means the same in each.
            for (const zTProgMeshLodStep& st : allSteps)
                s.steps.push_back(
                    {static_cast<uint16_t>(triPrefix[st.numTris]), static_cast<uint16_t>(wedgePrefix[st.numWedges])});
        }
        if (!(flags & NO_PLANES)) BuildPlanes(s, positions);
        if (flags & SUBDIV_EDGES) BuildEdges(s, positions, normals);
    }

    // ---- pack ----
    size_t total = positions.size() * 12 + normals.size() * 12;
    for (const SubOut& s : subs)
        total += s.triangles.size() * 6 + s.wedges.size() * 24 + s.parents.size() * 2 + s.steps.size() * 4 +
                 s.planeIndices.size() * 2 + s.planes.size() * 16 + s.triEdges.size() * 6 + s.edges.size() * 4 +
                 s.edgeScores.size() * 4;
    mesh->dataSize = static_cast<int>(total);
    mesh->dataBlock.reset(new uint8_t[total > 0 ? total : 1]);
    uint8_t* block = mesh->dataBlock.get();
    size_t at = 0;
    PlaceList(mesh->positions, positions, block, at);
    PlaceList(mesh->positionNormals, normals, block, at);
    mesh->subMeshes.reset(new zTProgMeshSubMesh[static_cast<size_t>(numMaterials > 0 ? numMaterials : 1)]);
    mesh->numSubMeshes = numMaterials;
    for (int m = 0; m < numMaterials; ++m) {
        SubOut& s = subs[static_cast<size_t>(m)];
        zTProgMeshSubMesh& d = mesh->subMeshes[m];
        PlaceList(d.triangles, s.triangles, block, at);
        PlaceList(d.wedges, s.wedges, block, at);
        PlaceList(d.wedgeParents, s.parents, block, at);
        PlaceList(d.colors, std::vector<uint32_t>(), block, at);
        PlaceList(d.lodSteps, s.steps, block, at);
        PlaceList(d.triPlaneIndices, s.planeIndices, block, at);
        PlaceList(d.triPlaneList, s.planes, block, at);
        PlaceList(d.triEdges, s.triEdges, block, at);
        PlaceList(d.edges, s.edges, block, at);
        PlaceList(d.edgeScores, s.edgeScores, block, at);
        zCMaterial* material = s.material;
        if (!material) {
            material = new zCMaterial;  // polygons without material get a plain one
        } else {
            // The Builder releases its own references when Build returns, so the sub-mesh needs
            // one for itself.
            material->AddReference();
        }
        d.material = material;
    }
    // Setup may have set this flag on the source while it collected the materials, so it is read
    // after that.
    mesh->SetAlphaTest(source->alphaTest != 0);
    return 1;
}
