// Oriented-box trees over polygons: an axis-aligned root, then boxes fitted
// to their vertices by covariance, split across the longest axis.
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zEigen.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {
// The next fit is axis-aligned (the root of a tree).
bool fitAxisAligned = true;
}  // namespace

// Gathers the distinct corners, takes their mean, then sets center, axis and extent by one of two
// fits chosen by the file-level flag. Counting a shared vertex once matters: otherwise corners
// used by many polygons would pull the mean and the covariance towards themselves.
void zTOrientedBox3D::FitToPolygons(const std::vector<zCPolygon*>& polys) {
    // The distinct corners in the order first met (an open-addressing set
    // of addresses, kept at most three quarters full: this runs for every
    // node of a mesh's box tree). Vertices come from a block pool, so
    // neighbouring addresses land in neighbouring slots.
    std::vector<const zCPolyVertex*> verts;
    // The capacity stays a power of two so that size minus one works as a bit mask. For 100
    // polygons it doubles from 64 to 512, the first value not below 400.
    size_t capacity = 64;
    while (capacity < polys.size() * 4) capacity *= 2;
    std::vector<const zCPolyVertex*> seen(capacity, nullptr);
    const auto slotOf = [](const zCPolyVertex* v, size_t mask) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(v);
        return static_cast<size_t>((address >> 4) ^ (address >> 24)) & mask;
    };
    verts.reserve(polys.size() * 2);
    for (const zCPolygon* poly : polys)
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            const zCPolyVertex* v = poly->GetPolyVertex(k);
            if (!v) continue;
            // The mask is taken afresh for each corner because the table may have grown. Probing
            // ends because growth keeps at least a quarter of the slots empty.
            size_t mask = seen.size() - 1;
            size_t at = slotOf(v, mask);
            while (seen[at] && seen[at] != v) at = (at + 1) & mask;
            if (seen[at]) continue;
            seen[at] = v;
            verts.push_back(v);
            // With 64 slots the 49th vertex triggers growth, as 196 exceeds 192. Slots depend on
            // the mask, so the kept vertices are placed again from verts, which preserves their
            // order.
            if (verts.size() * 4 > seen.size() * 3) {
                seen.assign(seen.size() * 2, nullptr);
                mask = seen.size() - 1;
                for (const zCPolyVertex* kept : verts) {
                    size_t slot = slotOf(kept, mask);
                    while (seen[slot]) slot = (slot + 1) & mask;
                    seen[slot] = kept;
                }
            }
        }
    if (verts.empty()) return;
    double mean[3] = {0, 0, 0};
    for (const zCPolyVertex* v : verts)
        for (int i = 0; i < 3; ++i) mean[i] += v->position[i];
    for (double& m : mean) m /= static_cast<double>(verts.size());

    if (fitAxisAligned) {
        zTAlignedBox3D box = zTAlignedBox3D::Empty();
        for (const zCPolyVertex* v : verts) box.AddPoint(v->position);
        SetFromAlignedBox(box);
    } else {
        // Sums the products of the offsets from the mean in double precision. The matrix is
        // symmetric, as the solver requires, and its eigenvectors give the directions of the box.
        double cov[3][3] = {};
        for (const zCPolyVertex* v : verts) {
            const double d[3] = {v->position.x - mean[0], v->position.y - mean[1], v->position.z - mean[2]};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
        }
        zCMgcEigenD solver(3);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) solver.Matrix(r, c) = cov[r][c] / static_cast<double>(verts.size());
        solver.Solve3();
        center = zVECTOR3(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
        for (int k = 0; k < 3; ++k) {
            double a[3] = {solver.GetEigenvector(0, k), solver.GetEigenvector(1, k), solver.GetEigenvector(2, k)};
            const double len2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
            // A zero-length eigenvector is left as it is, which avoids a division by zero.
            if (len2 > 0.0) {
                const double inv = 1.0 / std::sqrt(len2);
                for (double& x : a) x *= inv;
            }
            axis[k] = zVECTOR3(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]));
            // The box is centred on the mean, so its half-size is the largest absolute projection.
            // Projections from -3 to 5 give an extent of 5.
            double largest = 0.0;
            for (const zCPolyVertex* v : verts) {
                const double d = (v->position.x - mean[0]) * a[0] + (v->position.y - mean[1]) * a[1] +
                                 (v->position.z - mean[2]) * a[2];
                largest = std::max(largest, std::fabs(d));
            }
            extent[k] = static_cast<float>(largest);
        }
    }
    // Longest axis first; the rotation is cyclic, so handedness stays.
    const int i = extent[1] > extent[0] ? 1 : 0;
    // Extents (1, 4, 2) take the order 1, 2, 0 and become (4, 2, 1). Just the first place is
    // guaranteed to be the largest; the other two may stand in either order.
    int order[3] = {0, 1, 2};
    if (extent[2] > extent[i]) order[0] = 2, order[1] = 0, order[2] = 1;
    else if (i == 1) order[0] = 1, order[1] = 2, order[2] = 0;
    const zVECTOR3 oldAxis[3] = {axis[0], axis[1], axis[2]};
    const float oldExtent[3] = {extent[0], extent[1], extent[2]};
    for (int k = 0; k < 3; ++k) {
        axis[k] = oldAxis[order[k]];
        extent[k] = oldExtent[order[k]];
    }
}

namespace {
// Fits the node, then shares its polygons between two children and recurses. The first fit of a
// tree clears the flag, so the levels below use covariance; since the flag is shared, trees must
// be built one at a time.
void BuildLevel(zTOrientedBox3D& node, const std::vector<zCPolygon*>& polys, int depth) {
    if (polys.empty()) return;
    node.FitToPolygons(polys);
    fitAxisAligned = false;
    if (depth < 2) return;
    // The plane runs through the centre along axes 1 and 2, so it cuts across axis 0, which the
    // fit has made the longest.
    const zTPlane3D plane = PlaneFromPoints(node.center, node.center + node.axis[1], node.center + node.axis[2]);
    std::vector<zCPolygon*> front, back;
    for (zCPolygon* poly : polys) {
        switch (poly->ClassifyPlane(plane)) {
            case zPOLY_BEHIND: back.push_back(poly); break;
            case zPOLY_SPANNING:
                // A spanning polygon is not cut but goes whole to the side of its centre, so the
                // boxes of two siblings may overlap.
                if (plane.normal * poly->ComputeCenter() - plane.distance <= 0.001f) back.push_back(poly);
                else front.push_back(poly);
                break;
            default: front.push_back(poly); break;
        }
    }
    // If one side received nothing, a child would repeat this node's set, so the node stays a
    // leaf.
    if (front.empty() || back.empty()) return;
    auto* frontChild = new zTOrientedBox3D;
    node.children.insert(node.children.begin(), frontChild);
    auto* backChild = new zTOrientedBox3D;
    // Both children are inserted at the front, so the back child ends up before the front child.
    node.children.insert(node.children.begin(), backChild);
    BuildLevel(*frontChild, front, depth - 1);
    BuildLevel(*backChild, back, depth - 1);
}
}  // namespace

// A maxDepth of 1 fits the root alone. The flag is cleared again at the end because an empty
// polygon list returns before any fit does so.
void zTOrientedBox3D::BuildTree(const std::vector<zCPolygon*>& polys, int maxDepth) {
    DeleteChildren();
    fitAxisAligned = true;
    BuildLevel(*this, polys, maxDepth);
    fitAxisAligned = false;
}
