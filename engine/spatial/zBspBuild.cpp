// Construction of the compile-time BSP tree from a level mesh: the recursive
// partition with its split and span policies, the cell and polygon boxes,
// the folding of twin leafs and the statistics; and the level compile entry
// zCBspTree::Build that drives construction, sectors and conversion.
#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspIndoor.h"
#include "engine/spatial/zBspPortalQuad.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

// Module state while a tree is built.
struct BuildState {
    zCBspBuildTree* tree = nullptr;
    // Polygons cut in two; BuildTree adds this to the polygon count, as each cut replaces one
    // polygon by two.
    int splits = 0;
    // Counts nodes that received a plane, not leafs.
    int nodes = 0;
    int nodeBudget = 0;
    long long workBudget = 0;  // entry classifications left
    bool budgetFaultShown = false;
};
// One shared state, so only one tree can be built at a time. BuildTree fills it before the
// recursion, and BuildNode reads the tree pointer from it without a check.
BuildState s_build;

// Untrusted meshes cannot make the recursion deeper than this, the tree
// larger than the node budget or the partition longer than the work budget
// (entries classified, a spanning one counting 8): the node then stays a
// leaf. Real levels stay far below both.
constexpr int kMaxBuildDepth = 200;
// A level gets the larger of this and 32 nodes per polygon: 10 polygons get 2048, 100 polygons get
// 3200.
constexpr int kMinNodeBudget = 2048;
constexpr int kNodesPerPolygon = 32;
// Added to the share per polygon, not compared with it: 100 polygons get 100000 + 3200 = 103200
// units.
constexpr long long kMinWorkBudget = 100000;
constexpr long long kWorkPerPolygon = 32;

void DebugText(const std::string& text) { zerr.DebugText(zSTRING(text.c_str())); }

// Holds nothing: the first finite point replaces both corners, and merging it into another box
// changes nothing.
zTAlignedBox3D InvertedBox() {
    return zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

bool IsGhostOccluder(const zCPolygon* poly) { return (poly->flags & zCPolygon::FLAG_GHOST_OCCLUDER) != 0; }

void AddCornersOf(const zCPolygon* poly, zTAlignedBox3D& box) {
    for (int i = 0; i < poly->GetNumVertices(); ++i) box.AddPoint(poly->GetVertex(i));
}

// Covers the plane as well as the corners, since a NaN in either would fail the comparisons that
// choose a side.
bool HasFiniteCorners(const zCPolygon* poly) {
    for (int i = 0; i < poly->GetNumVertices(); ++i) {
        const zVECTOR3& v = poly->GetVertex(i);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    }
    return std::isfinite(poly->plane.distance) && std::isfinite(poly->plane.normal.x) &&
           std::isfinite(poly->plane.normal.y) && std::isfinite(poly->plane.normal.z);
}

// Index of the first positive normal component (the axis an axis-aligned
// split halves).
int SplitAxisOf(const zTPlane3D& plane) {
    // Relies on the planes made by ChooseAxisPlane, whose normals have a single component of 1 and
    // zeros elsewhere.
    if (plane.normal.x > 0) return 0;
    if (plane.normal.y > 0) return 1;
    return 2;
}

// Front is the half with the larger coordinates: a parent cell of 0..100 on the split axis gives
// 50..100 in front and 0..50 behind. The parent's cell and plane must be final by then.
zTAlignedBox3D HalfCell(const zCBspBuildNode* parent, bool front) {
    zTAlignedBox3D cell = parent->cellBox;
    const int axis = SplitAxisOf(parent->plane);
    const float middle = (cell.mins[axis] + cell.maxs[axis]) * 0.5f;
    if (front) cell.mins[axis] = middle;
    else cell.maxs[axis] = middle;
    return cell;
}

// The plane halving the cell along its longest extent (x or z outdoors,
// x, y or z indoors); below the root the cell is first derived from the
// parent's.
zTPlane3D ChooseAxisPlane(zCBspBuildNode* node, int policy) {
    // ChildOf gave this node a copy of the parent's whole cell; here it becomes the proper half.
    if (node->parent) node->cellBox = HalfCell(node->parent, node->parent->front == node);
    const zVECTOR3 extent = node->cellBox.maxs - node->cellBox.mins;
    int axis;
    // The height is ignored, so outdoor cells are divided in the ground plan only. Equal extents
    // choose z.
    if (policy == 0) axis = extent.x > extent.z ? 0 : 2;
    else if (extent.x > extent.y && extent.x > extent.z) axis = 0;
    else axis = extent.y > extent.z ? 1 : 2;
    zVECTOR3 normal(0, 0, 0);
    normal[axis] = 1.0f;
    // With a unit axis normal the plane's distance is simply the coordinate of the cell's middle.
    return zTPlane3D{(node->cellBox.mins[axis] + node->cellBox.maxs[axis]) * 0.5f, normal};
}

// Corner classification against an axis-aligned plane with the tolerance
// 0.005 (codes as zCPolygon::ClassifyPlane).
int ClassifyAxisAligned(const zCPolygon* poly, const zTPlane3D& plane) {
    const int axis = plane.normal.x != 0 ? 0 : (plane.normal.z != 0 ? 2 : 1);
    int front = 0, back = 0, on = 0;
    const int n = poly->GetNumVertices();
    for (int i = 0; i < n; ++i) {
        const float d = poly->GetVertex(i)[axis] - plane.distance;
        if (d > 0.005f) ++front;
        else if (d < -0.005f) ++back;
        else ++front, ++back, ++on;
    }
    // Must come first: when all corners lie on the plane, the front and back counts equal n too.
    if (on == n) return zPOLY_ONPLANE;
    if (front == n) return zPOLY_INFRONT;
    if (back == n) return zPOLY_BEHIND;
    return zPOLY_SPANNING;
}

// The segment against the node's cell: -1 outside the cell, else 0 (in
// front of the node's plane), 1 (behind) or 3 (both).
int ClassifySegment(const zCBspBuildNode* node, zVECTOR3 a, zVECTOR3 b) {
    // Climbs from the node to the root and cuts the segment at each ancestor's plane, keeping the
    // part on the side the path came from. What remains lies in the node's cell and is then
    // compared with the node's own plane.
    const zCBspBuildNode* current = node;
    for (const zCBspBuildNode* at = node->parent; at; current = at, at = at->parent) {
        const zTPlane3D& p = at->plane;
        const float da = p.normal * a - p.distance;
        const float db = p.normal * b - p.distance;
        const bool isBack = at->back == current;
        if (da >= 0 && db >= 0) {
            if (isBack) return -1;
        } else if (da < 0 && db < 0) {
            if (!isBack) return -1;
        } else {
            // The ends lie on different sides, so da - db is not zero. With da 2 and db -6 the cut
            // is a quarter of the way from a to b.
            const zVECTOR3 cut = a + (b - a) * (da / (da - db));
            // Keep the part on the current node's side.
            if ((da >= 0) != isBack) b = cut;
            else a = cut;
        }
    }
    const float da = node->plane.normal * a - node->plane.distance;
    const float db = node->plane.normal * b - node->plane.distance;
    if (da >= 0 && db >= 0) return 0;
    if (da < 0 && db < 0) return 1;
    return 3;
}

// Does a polygon spanning the node's plane really reach into both halves of
// the node's cell? 0 front only, 1 back only, 3 both.
int ClassifySpanningRefined(const zCBspBuildNode* node, const zCPolygon* poly) {
    bool front = false, back = false;
    const int n = poly->GetNumVertices();
    const zVECTOR3 normal = poly->GetNormal();
    // Collects the sides seen so far and returns true once both are reached, so the loops can stop
    // early. A result of -1, outside the cell, adds nothing.
    auto mark = [&](int result) {
        if (result == 3) front = back = true;
        else if (result == 0) front = true;
        else if (result == 1) back = true;
        return front && back;
    };
    // The edges are tested half a unit along the normal, in the space in front of the polygon
    // rather than on its surface.
    const zVECTOR3 lift = normal * 0.5f;
    for (int i = 0; i < n; ++i) {
        const zVECTOR3 a = poly->GetVertex(i) + lift;
        const zVECTOR3 b = poly->GetVertex((i + 1) % n) + lift;
        if (mark(ClassifySegment(node, a, b))) return 3;
    }
    // Edges alone can miss a cell that cuts through the polygon's middle, so 16 segments per edge
    // run from the edge to a point one normal above the centre.
    const zVECTOR3 target = poly->ComputeCenter() + normal;
    for (int i = 0; i < n; ++i) {
        const zVECTOR3& a = poly->GetVertex(i);
        const zVECTOR3& b = poly->GetVertex((i + 1) % n);
        for (int step = 0; step < 16; ++step) {
            const zVECTOR3 from = a + (b - a) * (static_cast<float>(step) / 16.0f);
            if (mark(ClassifySegment(node, from, target))) return 3;
        }
    }
    if (front && back) return 3;
    // If no segment reached the cell at all, the polygon goes to the front.
    return back ? 1 : 0;
}

// Creates the child on first use, so a half that receives no entry normally has no node, and front
// or back stays null.
zCBspBuildNode* ChildOf(zCBspBuildNode* node, bool front) {
    zCBspBuildNode*& child = front ? node->front : node->back;
    if (!child) {
        child = new zCBspBuildNode;
        child->parent = node;
        child->bbox = InvertedBox();
        // A provisional copy of the parent's cell; halving it waits for ChooseAxisPlane or for the
        // box pass in BuildTree.
        child->cellBox = node->cellBox;
    }
    return child;
}

// Entries are kept with the list's head at the back of the vectors while
// the tree is built; FinishLists turns them into list order.
void PushEntry(zCBspBuildNode* node, zCPolygon* poly, uint8_t flags) {
    // The two vectors run in parallel: entry i of refFlags belongs to entry i of polyList.
    node->polyList.push_back(poly);
    node->refFlags.push_back(flags);
}

void FinishLists(zCBspBuildNode* node) {
    std::vector<zCBspBuildNode*> stack{node};
    while (!stack.empty()) {
        zCBspBuildNode* at = stack.back();
        stack.pop_back();
        // Both vectors must be turned together. A second run would undo the first, so this happens
        // once per build, after all steps that expect the reversed order.
        std::reverse(at->polyList.begin(), at->polyList.end());
        std::reverse(at->refFlags.begin(), at->refFlags.end());
        if (at->front) stack.push_back(at->front);
        if (at->back) stack.push_back(at->back);
    }
}

// The weighted plane choice: index of the picked entry (in the node's
// vectors), -1 without candidates.
int PickHeuristicSplitter(const zCBspBuildNode* node, const zCBspBuildTree& tree) {
    std::vector<int> candidates;
    // Walks from the back, which is the head of the list, so candidates come in list order and the
    // earlier one wins a tie.
    for (size_t i = node->polyList.size(); i-- > 0;)
        if (!(node->RefFlags(i) & zCBspBuildNode::REF_USED_AS_SPLITTER)) candidates.push_back(static_cast<int>(i));
    const int count = static_cast<int>(candidates.size());
    if (count == 0) return -1;
    // The count cancels out and leaves about 1 / optimizeFactor: a factor of 1 tries each
    // candidate, 0.5 every second one, and a tiny factor only the first.
    int stride = static_cast<int>(static_cast<float>(count) / (tree.optimizeFactor * static_cast<float>(count)));
    // A factor above 1 would truncate to a stride of 0 and the loop would not advance.
    stride = std::max(stride, 1);
    const float inverse = 1.0f / static_cast<float>(count);
    int best = -1;
    float bestScore = FLT_MAX;
    for (int c = 0; c < count; c += stride) {
        const zTPlane3D& plane = node->polyList[static_cast<size_t>(candidates[static_cast<size_t>(c)])]->GetPlane();
        int front = 0, back = 0, on = 0, span = 0;
        for (int o = 0; o < count; ++o) {
            if (o == c) continue;
            switch (node->polyList[static_cast<size_t>(candidates[static_cast<size_t>(o)])]->ClassifyPlane(plane)) {
            case zPOLY_INFRONT: ++front; break;
            case zPOLY_BEHIND: ++back; break;
            case zPOLY_ONPLANE: ++on; break;
            default: ++span; break;
            }
        }
        // Lower is better. Ten candidates with 6 in front, 2 behind and 1 spanning, under weights
        // 0.6 and 0.2, score 0.4 * 0.6 + 0.1 * 0.2 = 0.26.
        const float score = static_cast<float>(std::abs(front - back)) * inverse * tree.balanceWeight +
                            static_cast<float>(span) * inverse * tree.splitWeight +
                            static_cast<float>(on) * inverse * tree.planarWeight;
        // No score can be lower, so the search ends here; a lone candidate leaves by this way.
        if (score == 0.0f) return candidates[static_cast<size_t>(c)];
        if (score < bestScore) bestScore = score, best = candidates[static_cast<size_t>(c)];
    }
    return best;
}

}  // namespace

// ---- nodes ---------------------------------------------------------------------------------------------

void zCBspBuildNode::BuildNode(int depth) {
    zCBspBuildTree& tree = *s_build.tree;
    const int policy = tree.splitPolicy;
    // Entries without flags count as whole; those that came through PushEntry keep theirs.
    refFlags.resize(polyList.size(), REF_WHOLE);
    if (depth >= kMaxBuildDepth || s_build.nodes >= s_build.nodeBudget || s_build.workBudget <= 0) {
        if (!s_build.budgetFaultShown) {
            s_build.budgetFaultShown = true;
            zERR_FAULT("D: BSP: level too large or degenerate for the tree, parts of it stay coarse");
        }
        return;
    }
    zTPlane3D chosen{0.0f, zVECTOR3(0, 0, 0)};
    if (policy == 0 || policy == 1) {
        if (polyList.empty()) return;
        if (depth == 0) {
            bbox = InvertedBox();
            // Ghost occluders do not enlarge the box, but they remain in the list and are
            // distributed like the others.
            for (zCPolygon* poly : polyList)
                if (!IsGhostOccluder(poly)) AddCornersOf(poly, bbox);
            cellBox = bbox;
            for (uint8_t& flags : refFlags) flags |= REF_USED_AS_SPLITTER;
            chosen = ChooseAxisPlane(this, policy);
        } else if (policy == 0) {
            chosen = ChooseAxisPlane(this, policy);
            const zVECTOR3 extent = cellBox.maxs - cellBox.mins;
            // Outdoor cells stop by ground area: 900 by 1000 stays a leaf, while 1000 by 1000 may
            // still be divided.
            if (extent.x * extent.z < 1000000.0f) return;
            int counted = 0, whole = 0;
            for (size_t i = 0; i < polyList.size(); ++i) {
                if (polyList[i]->IsSectorPoly()) continue;
                ++counted;
                if (refFlags[i] & REF_WHOLE) ++whole;
            }
            // Stops once cutting mostly repeats shared polygons: with 3 whole entries of 20 the
            // share is 0.15 and the node stays a leaf. Testing whole first also keeps counted from
            // being zero in the division.
            if (whole <= 0 || static_cast<float>(whole) / static_cast<float>(counted) < 0.2f) return;
        } else {
            chosen = ChooseAxisPlane(this, policy);
            bbox = cellBox;
            const zVECTOR3 extent = cellBox.maxs - cellBox.mins;
            // Indoor cells need more than four entries and at least the volume of a cube with edge
            // 500 to be divided.
            if (polyList.size() <= 4 || extent.x * extent.y * extent.z < 125000000.0f) return;
            // Both children are made even if one receives no entry, so the halves together fill
            // the cell.
            ChildOf(this, true);
            ChildOf(this, false);
        }
    } else {
        const int picked = PickHeuristicSplitter(this, tree);
        if (picked < 0) return;
        chosen = polyList[static_cast<size_t>(picked)]->GetPlane();
        zCBspBuildNode* front = ChildOf(this, true);
        // The chosen polygon moves to the front child marked as used. PickHeuristicSplitter skips
        // marked entries, so each level uses up a candidate and the recursion ends.
        PushEntry(front, polyList[static_cast<size_t>(picked)],
                  static_cast<uint8_t>(refFlags[static_cast<size_t>(picked)] | REF_USED_AS_SPLITTER));
        polyList.erase(polyList.begin() + picked);
        refFlags.erase(refFlags.begin() + picked);
    }
    // Set only now, after the last early return, so a node that stays a leaf does not take over
    // the chosen plane.
    plane = chosen;

    // The lists move out so that the node ends up empty; after the loop the entries are held by
    // the children.
    std::vector<zCPolygon*> entries = std::move(polyList);
    std::vector<uint8_t> flagsOf = std::move(refFlags);
    polyList.clear();
    refFlags.clear();
    // From the head of the list (the back of the vectors).
    for (size_t i = entries.size(); i-- > 0;) {
        zCPolygon* poly = entries[i];
        uint8_t flags = flagsOf[i];
        const int side = policy == 2 ? poly->ClassifyPlaneCoarse(plane) : ClassifyAxisAligned(poly, plane);
        // The budget is tested on entry to a node only, so the partition of a node once begun runs
        // to its end even if this falls below zero.
        s_build.workBudget -= side == zPOLY_SPANNING ? 8 : 1;
        if (side == zPOLY_INFRONT) {
            PushEntry(ChildOf(this, true), poly, flags);
        } else if (side == zPOLY_BEHIND) {
            PushEntry(ChildOf(this, false), poly, flags);
        } else if (side == zPOLY_ONPLANE) {
            // The polygon's plane is now in use, so it need not be tried again further down.
            flags |= REF_USED_AS_SPLITTER;
            // A polygon in the plane goes to the child its normal points into.
            PushEntry(ChildOf(this, poly->GetNormal() * plane.normal > 0), poly, flags);
        } else if (tree.spanPolicy == 2) {
            // The corner test knows only the infinite plane. Inside the node's cell the polygon
            // may touch a single half, and then it need not be shared.
            const int reach = ClassifySpanningRefined(this, poly);
            if (reach == 3) {
                // Both children refer to the same polygon. Clearing REF_WHOLE lets the outdoor
                // test above see how much of a list is shared.
                const auto shared = static_cast<uint8_t>(flags & ~REF_WHOLE);
                PushEntry(ChildOf(this, true), poly, shared);
                PushEntry(ChildOf(this, false), poly, shared);
            } else {
                PushEntry(ChildOf(this, reach == 0), poly, flags);
            }
        } else if (tree.spanPolicy == 1) {
            flags = static_cast<uint8_t>(flags & ~REF_WHOLE);
            // This policy keeps the polygon uncut and gives it to one child, chosen by its centre;
            // a centre on the plane or within 0.001 in front goes behind.
            const bool front = poly->ComputeCenter() * plane.normal - plane.distance > 0.001f;
            PushEntry(ChildOf(this, front), poly, flags);
        } else {
            flags = static_cast<uint8_t>(flags & ~REF_WHOLE);
            zCMesh* mesh = tree.mesh;
            auto* frontPart = new zCPolygon;
            auto* backPart = new zCPolygon;
            std::vector<zCPolyVertex*> newVertices;
            poly->SplitByPlane(plane, *frontPart, *backPart, &newVertices);
            // The corners made by the cut are handed to the mesh before the parts that use them
            // are added.
            for (zCPolyVertex* vertex : newVertices) mesh->AddVertex(vertex);
            for (zCPolygon* part : {frontPart, backPart}) {
                // A part with fewer than three corners has no area, so it is freed before the mesh
                // or a node learns of it.
                if (part->GetNumVertices() < 3) {
                    delete part;
                    continue;
                }
                mesh->AddPoly(part);
                PushEntry(ChildOf(this, part == frontPart), part, flags);
            }
            // Done last, since the parts are built from this polygon and its entry has already
            // been replaced by theirs.
            mesh->DeletePoly(poly);
            ++s_build.splits;
        }
    }

    ++s_build.nodes;
    if ((s_build.nodes & 255) == 0)
        DebugText("D: BSP: ... still working on building bsp-tree (" + std::to_string(s_build.nodes) + " nodes)");
    // The front subtree is finished first and draws on the shared budgets first; if they run out,
    // the parts built later stay coarse.
    if (front) front->BuildNode(depth + 1);
    if (back) back->BuildNode(depth + 1);
}

int zCBspBuildNode::MergeTwinLeafs() {
    int killed = 0;
    std::vector<zCBspBuildNode*> stack{this};
    while (!stack.empty()) {
        zCBspBuildNode* node = stack.back();
        stack.pop_back();
        zCBspBuildNode* f = node->front;
        zCBspBuildNode* b = node->back;
        // Twins are two leafs with the same number of entries and exactly equal boxes, as arises
        // when each polygon spans the plane and is shared by both. The boxes must therefore be
        // computed beforehand.
        if (f && b && f->IsLeaf() && b->IsLeaf() && f->polyList.size() == b->polyList.size() &&
            f->bbox.mins == b->bbox.mins && f->bbox.maxs == b->bbox.maxs) {
            node->bbox = f->bbox;
            // Pushed at the head in the front child's list order.
            std::vector<zCPolygon*> merged(f->polyList.rbegin(), f->polyList.rend());
            merged.insert(merged.end(), node->polyList.begin(), node->polyList.end());
            // The entries are no longer shared between the two halves, so they count as whole
            // again; the node's own entries get their old flags back below.
            std::vector<uint8_t> flags(merged.size(), REF_WHOLE);
            for (size_t i = 0; i < node->refFlags.size(); ++i) flags[f->polyList.size() + i] = node->refFlags[i];
            node->polyList = std::move(merged);
            node->refFlags = std::move(flags);
            delete f;
            delete b;
            node->front = node->back = nullptr;
            // Counts folds, each of which removes two nodes.
            ++killed;
            // Parents are visited before their children, so a node that becomes a leaf here is not
            // compared with its sibling any more in this run.
            continue;
        }
        if (b) stack.push_back(b);
        if (f) stack.push_back(f);
    }
    return killed;
}

int zCBspBuildNode::CountNodes() const {
    int count = 0;
    std::vector<const zCBspBuildNode*> stack{this};
    while (!stack.empty()) {
        const zCBspBuildNode* at = stack.back();
        stack.pop_back();
        ++count;
        if (at->front) stack.push_back(at->front);
        if (at->back) stack.push_back(at->back);
    }
    return count;
}

int zCBspBuildNode::CountLeafs() const {
    int count = 0;
    std::vector<const zCBspBuildNode*> stack{this};
    while (!stack.empty()) {
        const zCBspBuildNode* at = stack.back();
        stack.pop_back();
        if (at->IsLeaf()) ++count;
        if (at->front) stack.push_back(at->front);
        if (at->back) stack.push_back(at->back);
    }
    return count;
}

int zCBspBuildNode::CountPolyRefs() const {
    int count = 0;
    std::vector<const zCBspBuildNode*> stack{this};
    while (!stack.empty()) {
        const zCBspBuildNode* at = stack.back();
        stack.pop_back();
        // A polygon shared by several nodes counts once for each of them.
        count += static_cast<int>(at->polyList.size());
        if (at->front) stack.push_back(at->front);
        if (at->back) stack.push_back(at->back);
    }
    return count;
}

void zCBspBuildNode::RemovePolyRefOf(zCPolygon* poly) {
    auto it = std::find(polyList.begin(), polyList.end(), poly);
    if (it == polyList.end()) return;
    const size_t index = static_cast<size_t>(it - polyList.begin());
    polyList.erase(it);
    // PortalizeLeafs adds portals to polyList without flags, so such an entry may lie past the end
    // of refFlags.
    if (index < refFlags.size()) refFlags.erase(refFlags.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- the tree ------------------------------------------------------------------------------------------

zCBspBuildTree::~zCBspBuildTree() {
    for (zCPolygon* portal : leafPortals) delete portal;
    delete root;
    for (zTBspSector* sector : sectorList) delete sector;
    // A mesh set from outside without ownsMesh stays with its owner.
    if (ownsMesh && mesh) mesh->Release();
}

void zCBspBuildTree::SetMode(int mode) {
    bspTreeMode = mode;
    // Common defaults: spanning polygons are shared, not cut. The lines at the end adjust the
    // split policy and the factor by mode, and BuildTree replaces the factor with its argument.
    spanPolicy = 2;
    splitPolicy = 0;
    optimizeFactor = 0.5f;
    balanceWeight = 0.6f;
    splitWeight = 0.2f;
    planarWeight = 0.2f;
    portalize = 0;
    if (mode == zCBspTree::zBSP_MODE_INDOOR) splitPolicy = 1, optimizeFactor = 1.0f;
    else if (mode == zCBspTree::zBSP_MODE_OUTDOOR) splitPolicy = 0, optimizeFactor = 1.0f;
}

void zCBspBuildTree::AddMesh(const zCMesh& source, const zMATRIX4& objectToWorld) {
    if (!mesh) {
        mesh = new zCMesh;
        ownsMesh = true;
    }
    int bad = 0;
    // Counting first lets a mesh without invalid polygons be merged directly, with no copy.
    for (int i = 0; i < source.GetNumPoly(); ++i)
        if (!HasFiniteCorners(source.Poly(i))) ++bad;
    if (bad == 0) {
        mesh->MergeMesh(source, objectToWorld);
        return;
    }
    // Polygons with invalid corners stay out (they would weld onto others).
    zERR_FAULT(("D: BSP: " + std::to_string(bad) + " polygon(s) with invalid corners left out of the tree").c_str());
    auto* clean = new zCMesh;
    for (int i = 0; i < source.GetNumPoly(); ++i) {
        const zCPolygon* poly = source.Poly(i);
        if (!HasFiniteCorners(poly)) continue;
        zCPolygon* copy = clean->AddPoly();
        const int n = poly->GetNumVertices();
        copy->ReserveVerts(n);
        for (int k = 0; k < n; ++k) {
            // Corners are added one by one with their features, so texture and light data follow
            // the polygon where they exist.
            copy->AssignVertex(k, clean->AddVertex(poly->GetVertex(k)));
            if (poly->GetFeature(k)) copy->AssignFeature(k, *poly->GetFeature(k));
        }
        copy->flags = poly->flags;
        copy->sectorIndex = poly->sectorIndex;
        copy->SetMaterial(poly->GetMaterial());
        // Needs the corners in place, so it comes after the loop.
        copy->ComputePlane();
    }
    mesh->MergeMesh(*clean, objectToWorld);
    clean->Release();
}

void zCBspBuildTree::FreeNodes() {
    // leafPortalNodes points at the nodes freed below, so the portals and their node pairs go
    // first.
    for (zCPolygon* portal : leafPortals) delete portal;
    leafPortals.clear();
    leafPortalNodes.clear();
    if (!root) return;
    delete root->front;
    delete root->back;
    // The root itself stays, emptied, so that BuildTree can fill it again.
    root->front = root->back = nullptr;
    root->polyList.clear();
    root->refFlags.clear();
}

void zCBspBuildTree::BuildTree(float factor) {
    // The object needs a name: as an unnamed temporary it would end at once instead of lasting for
    // the whole build.
    const zCFpuExtendedPrecisionScope precision;
    DebugText("D: BSP: Start BuildTree...");
    if (!root) root = new zCBspBuildNode;
    FreeNodes();
    root->bbox = InvertedBox();
    root->cellBox = InvertedBox();
    root->plane = zTPlane3D{0.0f, zVECTOR3(0, 0, 0)};
    int skipped = 0;
    const int polyCount = mesh ? mesh->GetNumPoly() : 0;
    for (int i = 0; i < polyCount; ++i) {
        zCPolygon* poly = mesh->Poly(i);
        // Checked again because the mesh may have been set directly rather than through AddMesh.
        if (!poly || !HasFiniteCorners(poly)) {
            ++skipped;
            continue;
        }
        // Entries go in mesh order, and as the head is at the back, the last polygon of the mesh
        // comes first in the list.
        PushEntry(root, poly, zCBspBuildNode::REF_WHOLE);
    }
    if (skipped > 0)
        zERR_FAULT(
            ("D: BSP: " + std::to_string(skipped) + " polygon(s) with invalid corners left out of the tree").c_str());
    const int before = static_cast<int>(root->polyList.size());

    s_build.tree = this;
    s_build.splits = 0;
    s_build.nodes = 0;
    s_build.nodeBudget = std::max(kMinNodeBudget, before * kNodesPerPolygon);
    s_build.workBudget = kMinWorkBudget + kWorkPerPolygon * before;
    s_build.budgetFaultShown = false;
    // Keeps the factor positive, since PickHeuristicSplitter divides by it.
    optimizeFactor = factor > 0 ? factor : 0.00001f;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(optimizeFactor));
    DebugText(std::string("D: BSP: Optimize: ") + text);

    root->BuildNode(0);

    // Boxes.
    if (splitPolicy == 1) {
        // Indoor boxes are the cells themselves. An empty child left BuildNode before its cell was
        // halved and still holds its parent's, so the cells are derived anew here, parents before
        // children.
        std::vector<zCBspBuildNode*> stack;
        if (root->front) stack.push_back(root->front);
        if (root->back) stack.push_back(root->back);
        while (!stack.empty()) {
            zCBspBuildNode* node = stack.back();
            stack.pop_back();
            node->cellBox = HalfCell(node->parent, node->parent->front == node);
            node->bbox = node->cellBox;
            if (node->back) stack.push_back(node->back);
            if (node->front) stack.push_back(node->front);
        }
    } else {
        // Children first: post-order over an explicit stack.
        std::vector<std::pair<zCBspBuildNode*, bool>> stack{{root, false}};
        while (!stack.empty()) {
            auto [node, visited] = stack.back();
            stack.pop_back();
            if (!visited) {
                stack.push_back({node, true});
                if (node->front) stack.push_back({node->front, false});
                if (node->back) stack.push_back({node->back, false});
                continue;
            }
            // A leaf with nothing but ghost occluders keeps the inverted box, which has no effect
            // when merged into its parent.
            zTAlignedBox3D box = InvertedBox();
            for (zCPolygon* poly : node->polyList)
                if (!IsGhostOccluder(poly)) AddCornersOf(poly, box);
            if (node->front) box.Merge(node->front->bbox);
            if (node->back) box.Merge(node->back->bbox);
            node->bbox = box;
        }
    }

    statKilled = 0;
    // Placed between the boxes, which it compares, and FinishLists, because it joins lists whose
    // head is still at the back.
    if (bspTreeMode == zCBspTree::zBSP_MODE_OUTDOOR) statKilled = root->MergeTwinLeafs();
    FinishLists(root);
    statSplits = s_build.splits;
    // Counted after the folding, so the figure describes the final tree and may be smaller than
    // the build's own counter.
    statNodes = root->CountNodes();

    // Depth statistics (the root's children have depth 1).
    const int leafs = root->CountLeafs();
    int minDepth = 999999, maxDepth = -1;
    long long depthSum = 0;
    if (root->IsLeaf()) {
        minDepth = maxDepth = 0;
    } else {
        std::vector<std::pair<const zCBspBuildNode*, int>> stack{{root, 0}};
        while (!stack.empty()) {
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (node->IsLeaf()) {
                minDepth = std::min(minDepth, depth);
                maxDepth = std::max(maxDepth, depth);
                depthSum += depth;
                continue;
            }
            if (node->front) stack.push_back({node->front, depth + 1});
            if (node->back) stack.push_back({node->back, depth + 1});
        }
    }
    statMinDepth = minDepth;
    statMaxDepth = maxDepth;
    // Integer division drops the fraction: depths 2, 2 and 3 give an average of 2.
    statAvgDepth = leafs > 0 ? static_cast<int>(depthSum / leafs) : 0;

    DebugText("D: BSP: ... Finished BuildTree.");
    DebugText("D: BSP: * Polys, before: " + std::to_string(before) + ", after: " + std::to_string(before + statSplits));
    if (statSplits > 0) DebugText("D: BSP: * Splits: " + std::to_string(statSplits));
    DebugText("D: BSP: * Num Nodes: " + std::to_string(statNodes) + ", Leafs: " + std::to_string(leafs) + " (" +
              std::to_string(leafs * 92 + statNodes * 76) + " bytes)");
    if (statKilled > 0) DebugText("D: BSP: Killed Nodes: " + std::to_string(statKilled));
    DebugText("D: BSP: * Depth, min: " + std::to_string(minDepth) + ", max: " + std::to_string(maxDepth) +
              ", avg: " + std::to_string(statAvgDepth));
    // Has to wait until the boxes and lists are final, since it centres its portals on the boxes.
    if (portalize) PortalizeLeafs();
    s_build.tree = nullptr;
}

// ---- the level compile ---------------------------------------------------------------------------------

namespace {

bool AnyPortalMaterial(const zCMesh* mesh) {
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        const zCMaterial* material = mesh->Poly(i)->GetMaterial();
        if (material && material->HasPortalName()) return true;
    }
    return false;
}

}  // namespace

// Compiles the mesh into a temporary tree, converts it and then adds sectors and occluders
// outdoors or portals indoors. The temporary tree and its merged copy of the mesh are freed on
// return. A null mesh compiles an empty one.
void zCBspTree::Build(zCMesh* mesh, zTBspTreeMode mode) {
    // Sectors and portals of an earlier build go (with the links to them).
    if (levelMesh)
        for (int i = 0; i < levelMesh->GetNumPoly(); ++i)
            if (zCMaterial* material = levelMesh->Poly(i)->GetMaterial())
                material->sectorFront = material->sectorBack = nullptr;
    for (zTBspSector* sector : sectorList) delete sector;
    sectorList.clear();
    portalPolyList.clear();
    zCBspBuildTree build;
    build.SetMode(mode);
    build.mesh = new zCMesh;
    build.ownsMesh = true;
    if (mesh) {
        zMATRIX4 identity;
        identity.SetToIdentity();
        build.AddMesh(*mesh, identity);
    }
    build.mesh->CalcBBox3D(true);
    std::vector<zTIndoorPortal*> portals;
    if (mode == zBSP_MODE_OUTDOOR) {
        const bool skip = zoptions && zoptions->HasCommandLineSwitch("ZSKIPSECTORS");
        if (AnyPortalMaterial(build.mesh) && !skip) {
            // The first tree serves the sectors alone and is freed again; the tree that gets
            // converted is built afresh below.
            build.BuildTree(1.0f);
            build.CreateBspSectors();
            build.FreeNodes();
        }
        // Goes before the final build, whose boxes leave out polygons flagged as ghost occluders.
        build.MarkGhostOccluders();
        build.BuildTree(1.0f);
    } else {
        PrepareIndoorPortals(build.mesh, portals);
        build.BuildTree(1.0f);
    }
    // Sectors, occluders and portals are attached to the converted tree, so they follow this call.
    BuildFromCompileTree(build);
    if (mode == zBSP_MODE_OUTDOOR) {
        TakeSectors(build);
        SelectOccluders();
    } else {
        CreateIndoorPortals(portals);
    }
    for (zTIndoorPortal* portal : portals) delete portal;
}

namespace {

// A convex polygon cut by a plane: the part in front (keepFront) or behind.
std::vector<zVECTOR3> ClipCorners(const std::vector<zVECTOR3>& corners, const zTPlane3D& plane, bool keepFront) {
    std::vector<zVECTOR3> out;
    const size_t n = corners.size();
    for (size_t i = 0; i < n; ++i) {
        const zVECTOR3& a = corners[i];
        const zVECTOR3& b = corners[(i + 1) % n];
        float da = plane.normal * a - plane.distance;
        float db = plane.normal * b - plane.distance;
        // Turning the signs lets the same code keep the part behind. A corner on the plane is kept
        // for either side.
        if (!keepFront) da = -da, db = -db;
        if (da >= 0) out.push_back(a);
        // Adds the crossing point where an edge changes sides. A square with x 0..4 cut at x = 1
        // keeps 1..4 in front, again with four corners.
        if ((da >= 0) != (db >= 0)) out.push_back(a + (b - a) * (da / (da - db)));
    }
    return out;
}

int ClassifyCorners(const std::vector<zVECTOR3>& corners, const zTPlane3D& plane) {
    int front = 0, back = 0;
    for (const zVECTOR3& c : corners) {
        const float d = plane.normal * c - plane.distance;
        // Corners within 0.001 of the plane count for neither side, so they cannot make a polygon
        // spanning. An empty list comes out as on the plane.
        if (d > 0.001f) ++front;
        else if (d < -0.001f) ++back;
    }
    if (front == 0 && back == 0) return zPOLY_ONPLANE;
    if (back == 0) return zPOLY_INFRONT;
    if (front == 0) return zPOLY_BEHIND;
    return zPOLY_SPANNING;
}

std::vector<zVECTOR3> CornersOf(const zCPolygon& poly) {
    std::vector<zVECTOR3> corners;
    for (int k = 0; k < poly.GetNumVertices(); ++k) corners.push_back(poly.GetVertex(k));
    return corners;
}

// A portal of the portalisation; released ones stay allocated until the end
// so that no list entry can name a polygon made later at the same address.
struct LeafPortal {
    // Held by pointer because node lists and portalOf store the address of the polygon inside,
    // which must not change when the vector of portals grows.
    std::unique_ptr<zTBspPortalQuad> quad = std::make_unique<zTBspPortalQuad>();
    bool alive = true;
};

}  // namespace

// Gives each inner node a portal on its plane and pushes portals down the tree, cutting them at
// the planes they cross, until they separate leafs. Those between two leafs are copied to
// leafPortals with their nodes in leafPortalNodes.
void zCBspBuildTree::PortalizeLeafs() {
    DebugText("D: BSP: Portalizing BSP-Leafs...");
    for (zCPolygon* portal : leafPortals) delete portal;
    leafPortals.clear();
    leafPortalNodes.clear();
    if (!root) return;
    // The portals sit in the polygon lists of the nodes they join while the
    // tree is walked; every one leaves them again at the end.
    std::vector<LeafPortal> portals;
    std::unordered_map<const zCPolygon*, size_t> portalOf;
    auto link = [](zTBspPortalQuad& quad, zCBspBuildNode* node) {
        // Adds no flag, so portal entries make polyList longer than refFlags until they are
        // removed. A missing child is passed over.
        if (node) node->polyList.push_back(&quad.poly);
    };
    auto newPortal = [&](const zTPlane3D& plane, const std::vector<zVECTOR3>& corners, zCBspBuildNode* front,
                         zCBspBuildNode* back) -> zTBspPortalQuad& {
        portals.emplace_back();
        zTBspPortalQuad& quad = *portals.back().quad;
        zCBspTree::MakePortalQuad(quad, plane);
        // Without corners the quad keeps the square from MakePortalQuad.
        if (!corners.empty()) {
            quad.poly.SetVertices(corners);
            quad.poly.SetPlane(plane);
        }
        quad.frontNode = front;
        quad.backNode = back;
        portalOf[&quad.poly] = portals.size() - 1;
        return quad;
    };
    auto release = [&](size_t id) {
        // Takes the portal off its nodes but frees nothing; the alive mark keeps it out of the
        // later steps.
        zCBspTree::UnlinkPortalQuad(*portals[id].quad);
        portals[id].alive = false;
    };
    auto portalsIn = [&](const zCBspBuildNode* node) {
        std::vector<size_t> ids;
        for (const zCPolygon* poly : node->polyList)
            if (auto it = portalOf.find(poly); it != portalOf.end() && portals[it->second].alive)
                ids.push_back(it->second);
        return ids;
    };
    std::vector<zCBspBuildNode*> stack{root};
    while (!stack.empty()) {
        zCBspBuildNode* node = stack.back();
        stack.pop_back();
        if (node->IsLeaf()) continue;
        // A large square on the node's plane, moved within the plane to the
        // node's box so that cells far from the origin are covered, and cut
        // by the portals around the node.
        const size_t created = portals.size();
        zTBspPortalQuad& quad = newPortal(node->plane, {}, nullptr, nullptr);
        const zVECTOR3 n = node->plane.normal;
        // Removes the part along the normal, so the square slides within its plane. For normal (0,
        // 1, 0) and centre (10, 5, 20) the shift is (10, 0, 20).
        const zVECTOR3 shift = node->bbox.Center() - n * (n * node->bbox.Center());
        std::vector<zVECTOR3> square = CornersOf(quad.poly);
        for (zVECTOR3& corner : square) corner += shift;
        // A copy of the indices, because the loop below removes entries from the node's list while
        // working through them.
        const std::vector<size_t> own = portalsIn(node);
        for (size_t id : own) {
            const zTBspPortalQuad& p = *portals[id].quad;
            if (ClassifyCorners(square, p.poly.GetPlane()) != zPOLY_SPANNING) continue;
            // Keeps the side of the portal on which this node lies. Fewer than three corners means
            // no usable area, and then the square stays uncut.
            std::vector<zVECTOR3> part = ClipCorners(square, p.poly.GetPlane(), p.frontNode == node);
            if (part.size() > 2) square = std::move(part);
        }
        // The portals around the node go on to the children they touch.
        for (size_t id : own) {
            zTBspPortalQuad& p = *portals[id].quad;
            auto replace = [node](zTBspPortalQuad& q, zCBspBuildNode* child) {
                if (q.frontNode == node) q.frontNode = child;
                if (q.backNode == node) q.backNode = child;
            };
            const int side = p.poly.ClassifyPlane(node->plane);
            if (side == zPOLY_INFRONT || side == zPOLY_BEHIND) {
                // The child may be null when that half received no polygons; the portal then has
                // an empty end and is dropped in the final selection.
                zCBspBuildNode* child = side == zPOLY_INFRONT ? node->front : node->back;
                node->RemovePolyRefOf(&p.poly);
                replace(p, child);
                link(p, child);
            } else if (side == zPOLY_ONPLANE) {
                node->RemovePolyRefOf(&p.poly);
                replace(p, node->front);
                link(p, node->front);
                link(p, node->back);
            } else {
                // Corners, plane and neighbours are copied first, because release unlinks the
                // portal from its nodes.
                const std::vector<zVECTOR3> corners = CornersOf(p.poly);
                const zTPlane3D plane = p.poly.GetPlane();
                zCBspBuildNode* const front = p.frontNode;
                zCBspBuildNode* const back = p.backNode;
                release(id);
                for (bool keepFront : {true, false}) {
                    const std::vector<zVECTOR3> part = ClipCorners(corners, node->plane, keepFront);
                    if (part.size() < 3) continue;
                    zTBspPortalQuad& piece = newPortal(plane, part, front, back);
                    // Only the end at this node changes to a child; the neighbour on the other
                    // side stays the same for both pieces, and each piece is linked there again.
                    replace(piece, keepFront ? node->front : node->back);
                    link(piece, piece.frontNode);
                    link(piece, piece.backNode);
                }
            }
        }
        zTBspPortalQuad& made = *portals[created].quad;
        made.poly.SetVertices(square);
        made.poly.SetPlane(node->plane);
        // The new portal joins the two children, which carry it further down when their turn
        // comes; parents are handled before children for that reason.
        made.frontNode = node->front;
        made.backNode = node->back;
        link(made, node->front);
        link(made, node->back);
        if (node->back) stack.push_back(node->back);
        if (node->front) stack.push_back(node->front);
    }
    int before = 0;
    for (const LeafPortal& p : portals) before += p.alive ? 1 : 0;
    DebugText("D: BSP: * Num Portals: " + std::to_string(before));
    // Only portals between two leafs stay; they leave the nodes' lists, which
    // hold the level's polygons alone again.
    for (size_t id = 0; id < portals.size(); ++id) {
        if (!portals[id].alive) continue;
        const zTBspPortalQuad& p = *portals[id].quad;
        // An end that is null or still an inner node separates no pair of leafs.
        if (!p.frontNode || !p.backNode || !p.frontNode->IsLeaf() || !p.backNode->IsLeaf()) {
            release(id);
            continue;
        }
        auto* poly = new zCPolygon;
        std::vector<zVECTOR3> corners = CornersOf(p.poly);
        if (corners.size() > 21) corners.resize(21);  // the largest polygon the engine draws
        poly->SetVertices(corners);
        poly->flags = static_cast<uint8_t>((poly->flags & ~zCPolygon::PORTAL_KIND_MASK) | 1);
        leafPortals.push_back(poly);
        // Entry i names the front and back leaf of portal i in leafPortals, so both lists must
        // grow together.
        leafPortalNodes.emplace_back(p.frontNode, p.backNode);
    }
    // The remaining entries point into portals, which is freed on return, so each node's list is
    // swept before that. The lookup goes by address and also finds portals released earlier.
    stack.assign(1, root);
    while (!stack.empty()) {
        zCBspBuildNode* node = stack.back();
        stack.pop_back();
        auto& list = node->polyList;
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const zCPolygon* poly) { return portalOf.count(poly); }),
            list.end());
        if (node->front) stack.push_back(node->front);
        if (node->back) stack.push_back(node->back);
    }
    statPortals = static_cast<int32_t>(leafPortals.size());
    DebugText("D: BSP: * Num Portals: " + std::to_string(statPortals));
    DebugText("D: BSP: * Num Nodes: " + std::to_string(root->CountNodes()) +
              ", Leafs: " + std::to_string(root->CountLeafs()));
    DebugText("D: BSP: ... Finished Portalizing.");
}
