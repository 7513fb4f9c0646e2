/*
 * Turns the node tree of a compile into flat stores of nodes, leafs and polygon references, links
 * objects and lights to the leafs they reach, and answers point, box and ray queries. A compile is
 * taken over in a fixed order: count, allocate, convert, move the objects over from the old leafs,
 * then flag and sort the polygons. Each object keeps a list of its leafs and each leaf its lists
 * of objects, and the two sides must change together. Queries that meet an object in several leafs
 * report it once by a stamp kept in the object, so a new query needs a new stamp first. The
 * running ray keeps its state in one static record, and one form of the box query hands out a
 * static list, so these calls cannot overlap.
 */
#include "engine/spatial/zBspTree.h"

#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/spatial/zRayCacheLanes.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>
#include <unordered_set>

// When set, rays also hit polygons whose material is marked as having no collision.
bool zCBspTree::s_testNoCollDetPolys = false;
// Shared by all trees, because the stamp it is compared with sits in the object and not in the
// tree.
int32_t zCBspTree::s_queryStamp = 1;
int32_t zCBspTree::s_frameStamp = 0;
// Not owned. BuildFromCompileTree sets it, and the destructor clears it if it still points at the
// tree that goes.
zCBspTree* zCBspTree::s_currentTree = nullptr;
// A dying store can hold many leafs with objects; the fault is reported for the first one only.
bool zCBspTree::s_leafFaultShown = false;

// Releases the objects the alpha-sorted object pool still holds
// (zBspRender.cpp).
void zBspReleaseAlphaVobPool();

namespace {

// 15/16 of the largest plus 3/8 of the other two absolute components.
float ApproxLength(const zVECTOR3& d) {
    float a = std::fabs(d.x), b = std::fabs(d.y), c = std::fabs(d.z);
    // Two swaps bring the largest component to a; b and c are just summed, so their order is free.
    // For (3,4,0) this gives 4 * 0.9375 + 3 * 0.375 = 4.875 where the true length is 5.
    if (a < b) std::swap(a, b);
    if (a < c) std::swap(a, c);
    return a * 0.9375f + (b + c) * 0.375f;
}

bool IsLightVob(const zCVob* vob) { return vob->GetVobType() == zVOB_TYPE_LIGHT; }

// True for a light that shows something itself, by a visual or a lens flare. InsertLightIntoLeaf
// orders the leaf lists by it.
bool HasVisualOrFlare(const zCVobLight* light) {
    return light->GetVisual() != nullptr || light->GetLightData().lensFlareFX != nullptr;
}

bool IsPlainStatic(const zCVobLight* light) { return light->IsStatic() && !HasVisualOrFlare(light); }

zTAlignedBox3D UnboundedBox() {
    // For the single leaf of a tree without splits, which has to take in every position.
    return zTAlignedBox3D(zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX), zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
}

// Which side of a split that the box spans is walked first: the order in
// which the leafs are met.
enum zTBspWalkOrder : uint8_t {
    zBSP_FRONT_FIRST,
    zBSP_BACK_FIRST
};

// Calls visit(leaf) for every leaf below node whose cell the box reaches by
// the splits' axis-aligned test, each leaf once.
template <zTBspWalkOrder kOrder, class Visit>
void WalkLeafsInBox(zTBspBase* node, const zTAlignedBox3D& box, Visit&& visit) {
    // Holds the sides put off for later; the inner loop goes down one path until it meets a leaf
    // or an empty side.
    zCBspWalkStack stack;
    if (node) stack.Push(node);
    while (!stack.Empty()) {
        zTBspBase* at = stack.Pop();
        while (at && !at->IsLeaf()) {
            auto* inner = static_cast<zTBspNode*>(at);
            const int a = inner->splitAxis;
            // Just axis and distance are read, so the test suits split planes whose normal points
            // along the positive axis.
            const float distance = inner->splitPlane.distance;
            // A box that merely touches the plane goes to one side. With a split at 100, a box
            // from 40 to 100 goes back only, 100 to 160 front only, and 90 to 110 both ways.
            if (distance >= box.maxs[a]) {
                at = inner->back;
            } else if (distance <= box.mins[a]) {
                at = inner->front;
            } else {
                zTBspBase* later = kOrder == zBSP_FRONT_FIRST ? inner->back : inner->front;
                if (later) stack.Push(later);
                at = kOrder == zBSP_FRONT_FIRST ? inner->front : inner->back;
            }
        }
        if (at) visit(static_cast<zTBspLeaf*>(at));
    }
}

// The objects of one list of every leaf below node (the subtree's leafs lie
// side by side), each once: the ones whose stamp field already holds the
// query stamp are passed over, the others take it.
template <class T>
void CollectSubtreeObjects(zTBspBase* node, std::vector<T*> zTBspLeaf::*list, int32_t zCVob::*stampOf,
                           std::vector<T*>& out) {
    if (!node) return;
    // Relies on ConvertNode, which hands out the leafs of a subtree one after the other: the first
    // leaf and a count describe them all.
    zTBspLeaf* first = node->IsLeaf() ? static_cast<zTBspLeaf*>(node) : static_cast<zTBspNode*>(node)->firstLeaf;
    const int count = node->IsLeaf() ? 1 : static_cast<zTBspNode*>(node)->numLeafs;
    for (int i = 0; first && i < count; ++i)
        for (T* object : first[i].*list)
            if (object->*stampOf != zCBspTree::s_queryStamp) {
                object->*stampOf = zCBspTree::s_queryStamp;
                out.push_back(object);
            }
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------------

void zTBspNode::CalcSplitAxis() {
    // Takes the first component that is not zero, so (0,1,0) gives axis 1. The box walk and
    // TraceRayNode use this axis in place of the full normal.
    if (splitPlane.normal.x != 0.0f) splitAxis = 0;
    else if (splitPlane.normal.y != 0.0f) splitAxis = 1;
    else splitAxis = 2;
}

zTBspLeaf::zTBspLeaf() { nodeKind = zBSP_LEAF; }

zTBspLeaf::~zTBspLeaf() {
    // The ray caches let go of the leaf first. The count is read again afterwards, as that call
    // can have lowered it.
    if (plueckerRefs > 0) {
        zCRayCache::ForgetLeaf(this);
        if (plueckerRefs > 0) zCBspTree::ReleasePolyPluecker(this);
    }
    if (!vobList.empty() || !lightList.empty()) {
        if (!zCBspTree::s_leafFaultShown) {
            zCBspTree::s_leafFaultShown = true;
            if (!vobList.empty()) zERR_FAULT("M: BSP leaf destroyed, but had still vob(s) in it\xB4s lists.");
            else zERR_FAULT("M: BSP leaf destroyed, but had still light(s) in it\xB4s lists.");
        }
        // An object that outlives the leaf still points at it from its own list; those entries
        // must go, or a later RemoveVob would follow a dead pointer.
        auto unlink = [this](zCVob* vob) {
            std::erase_if(zCBspTree::LeafRefsOf(vob), [this](const zTBspLeafRef& ref) { return ref.leaf == this; });
        };
        for (zCVob* vob : vobList) unlink(vob);
        for (zCVobLight* light : lightList) unlink(light);
    }
    delete[] polyPluecker;
}

// A build node owns its children, so deleting the root frees the whole tree.
zCBspBuildNode::~zCBspBuildNode() {
    delete front;
    delete back;
}

namespace {

// Which children of a build node the walk goes on to.
enum : int {
    // Bits, so that a visitor can ask for one child, both, or with 0 for none.
    kWalkFront = 1,
    kWalkBack = 2
};

// Walks the build tree from root: visit(node) handles a node and tells
// which of its children follow; the back subtree is walked before the front.
template <class Visit>
void WalkBuildNodes(const zCBspBuildNode* root, Visit&& visit) {
    std::vector<const zCBspBuildNode*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        const zCBspBuildNode* node = stack.back();
        stack.pop_back();
        const int next = visit(node);
        // Pushed before the back child, and so taken from the stack after it.
        if ((next & kWalkFront) && node->front) stack.push_back(node->front);
        if ((next & kWalkBack) && node->back) stack.push_back(node->back);
    }
}

}  // namespace

// The three counts size the stores and must match what ConvertNode uses up, since its cursors have
// no bounds check.
void zCBspBuildTree::CountNodes(int& nodes, int& leafs, int& polyRefs) const {
    nodes = leafs = polyRefs = 0;
    if (!root) return;
    leafs = root->CountLeafs();
    // The root counts inner nodes and leafs together: a tree of 5 nodes with 3 leafs has 2 inner
    // nodes.
    nodes = root->CountNodes() - leafs;
    // Outdoors the inner nodes keep their polygon lists as well.
    if (bspTreeMode == zCBspTree::zBSP_MODE_OUTDOOR) {
        polyRefs = root->CountPolyRefs();
        return;
    }
    WalkBuildNodes(root, [&](const zCBspBuildNode* node) {
        if (!node->IsLeaf()) return kWalkFront | kWalkBack;
        polyRefs += static_cast<int>(node->polyList.size());
        return 0;
    });
}

namespace {

// Follows the segment through the build tree, the nearer side first, and stops at the first leaf
// with a hit. True can come with hitPoly still null, when the segment lies in a side without a
// node.
bool BuildTraceNode(const zCBspBuildNode* node, zVECTOR3 s, zVECTOR3 e, zVECTOR3& inters, zCPolygon*& hitPoly) {
    while (node && !node->IsLeaf()) {
        const zTPlane3D& plane = node->plane;
        const float a = plane.normal * s - plane.distance;
        const float b = plane.normal * e - plane.distance;
        if (a >= 0 && b >= 0) {
            node = node->front;
            if (!node) return true;  // an empty side is solid
        } else if (a < 0 && b < 0) {
            node = node->back;
            if (!node) return true;
        } else {
            // With the start 30 in front of the plane and the end 10 behind it, t is -30 / -40 =
            // 0.75. The two ends lie on different sides, so the divisor is not zero.
            const float t = (plane.distance - plane.normal * s) / (plane.normal * (e - s));
            const zVECTOR3 p = s + (e - s) * t;
            const zVECTOR3 firstEnd = p + plane.normal * 0.0001f;
            const zVECTOR3 secondStart = p - plane.normal * 0.0001f;
            const zCBspBuildNode* nearSide = a >= 0 ? node->front : node->back;
            const zCBspBuildNode* farSide = a >= 0 ? node->back : node->front;
            // Only this half needs a call of its own; the far half goes on in the loop with s
            // moved to the plane.
            if (nearSide && BuildTraceNode(nearSide, s, firstEnd, inters, hitPoly)) return true;
            node = farSide;
            s = secondStart;
            if (!node) return false;
        }
    }
    if (!node) return false;
    // One percent longer, so that a polygon right at the end of the segment is still met.
    const zVECTOR3 ray = (e - s) * 1.01f;
    float best = 9999.0f;
    zCPolygon* found = nullptr;
    for (zCPolygon* poly : node->polyList) {
        zVECTOR3 p;
        float alpha;
        // The hit point is written together with best, so inters belongs to the nearest polygon
        // and stays untouched if the leaf has no hit.
        if (poly->RayIntersection(s, ray, p, alpha) && alpha < best) best = alpha, found = poly, inters = p;
    }
    if (!found) return false;
    hitPoly = found;
    return true;
}

}  // namespace

// A return of 1 means the segment was stopped, not that a polygon was hit, so callers must test
// hitPoly as well.
int zCBspBuildTree::TraceRay(const zVECTOR3& start, const zVECTOR3& end, zVECTOR3& inters, zCPolygon*& hitPoly) const {
    hitPoly = nullptr;
    return BuildTraceNode(root, start, end, inters, hitPoly) ? 1 : 0;
}

// Appends the whole list of each leaf reached, with repeats and without testing the polygons
// against the box; GatherPolyNeighbours does both afterwards.
void zCBspBuildTree::GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const {
    WalkBuildNodes(root, [&](const zCBspBuildNode* node) {
        if (node->IsLeaf()) {
            found.insert(found.end(), node->polyList.begin(), node->polyList.end());
            return 0;
        }
        const int side = box.ClassifyToPlane(node->plane);
        // Side 0 goes to the front only and side 1 to the back only; any other answer goes both
        // ways.
        return (side != 1 ? kWalkFront : 0) | (side != 0 ? kWalkBack : 0);
    });
}

// no caller here: the world editor paints the leaking polygons of a compiled indoor level
int zCBspTree::MarkLeakPolys(std::vector<zCPolygon*>& leaks) {
    // Polygons already in the list count as seen, so they are neither added again nor repainted.
    std::unordered_set<zCPolygon*> seen(leaks.begin(), leaks.end());
    const size_t first = leaks.size();
    for (int i = 0; i < polyRefCount; ++i) {
        zCPolygon* poly = polyRefList[i];
        if (poly->GetPortalKind() != 0 || (poly->GetMaterial() && poly->GetMaterial()->IsWater())) continue;
        // Looks at a point just behind the polygon. No leaf there means solid space, as it should
        // be behind a wall; a leaf means the polygon borders on open space at its back.
        if (!FindLeafOfPoint(poly->ComputeCenter() - poly->GetNormal())) continue;
        if (seen.insert(poly).second) leaks.push_back(poly);
    }
    if (leaks.size() == first) return 0;
    auto* marker = new zCMaterial;
    marker->SetColor(zRGBA(0, 255, 0, 255));
    // The polygons found now share one green marker in place of their own materials; the old ones
    // are not kept here.
    for (size_t i = first; i < leaks.size(); ++i) leaks[i]->SetMaterial(marker);
    marker->Release();
    return 1;
}

// ---- tree lifecycle --------------------------------------------------------------------------------

zCBspTree::zCBspTree() { InitTree(); }

zCBspTree::~zCBspTree() {
    ClearTree();
    if (s_currentTree == this) s_currentTree = nullptr;
}

std::vector<zTBspLeafRef>& zCBspTree::LeafRefsOf(zCVob* vob) { return vob->vobLeafList; }

// Sets the members without releasing the mesh or deleting sectors, so ClearTree does that first.
// Afterwards the tree has one leaf without bounds as its root, and objects can be placed before a
// level is there.
void zCBspTree::InitTree() {
    nodeCount = 0;
    polyRefCount = 0;
    nodeStore.reset();
    leafStore.reset(new zTBspLeaf[1]);
    leafStore[0].bbox = UnboundedBox();
    leafCount = 1;
    rootNode = &leafStore[0];
    levelMesh = nullptr;
    polyRefList.reset();
    nodeCursor = nullptr;
    leafCursor = nullptr;
    polyRefCursor = nullptr;
    frameCounter = 0;
    treeMode = zBSP_MODE_INDOOR;
    staticLightOn = 1;
    vobClipDistance = 0;
    statLeafsDrawn = statVobsDrawn = 0;
    isCompiled = 0;
    showVobInfo = 0;
    frameVobList.clear();
    frameLightList.clear();
}

void zCBspTree::ClearTree() {
    // Only this tree's sectors are linked into materials: without sectors
    // there is nothing to unlink.
    if (levelMesh && !sectorList.empty()) {
        // The materials can outlive the sectors, so their links are cut while the sectors still
        // exist and the mesh is still held.
        for (int i = 0; i < levelMesh->GetNumPoly(); ++i) {
            zCMaterial* material = levelMesh->Poly(i)->GetMaterial();
            if (material) material->sectorFront = material->sectorBack = nullptr;
        }
    }
    portalPolyList.clear();
    if (levelMesh) levelMesh->Release();
    levelMesh = nullptr;
    nodeStore.reset();
    // Runs the leaf destructors, which unlink and report the objects still listed. The new leaf of
    // InitTree does not get them back.
    leafStore.reset();
    polyRefList.reset();
    for (zTBspSector* sector : sectorList) delete sector;
    sectorList.clear();
    zBspReleaseAlphaVobPool();
    InitTree();
}

// The old stores are destroyed here, and objects in old leafs lose their entries.
// BuildFromCompileTree moves the stores away beforehand for that reason.
void zCBspTree::AllocStores(int nodes, int leafs, int polyRefs) {
    nodeCount = nodes;
    leafCount = leafs;
    polyRefCount = polyRefs;
    nodeStore.reset(nodes > 0 ? new zTBspNode[static_cast<size_t>(nodes)] : nullptr);
    // At least one leaf is made even for a count of 0, because the root must always have something
    // to point at.
    leafStore.reset(new zTBspLeaf[static_cast<size_t>(std::max(leafs, 1))]);
    polyRefList.reset(polyRefs > 0 ? new zCPolygon*[static_cast<size_t>(polyRefs)]() : nullptr);
    // ConvertNode moves these forward as it fills the stores, so they must start at the beginning
    // for each conversion.
    nodeCursor = nodeStore.get();
    leafCursor = leafStore.get();
    polyRefCursor = polyRefList.get();
}

// Tells of polygons alone: an empty tree still has its one leaf and may hold objects.
bool zCBspTree::IsEmpty() const { return polyRefCount == 0; }

void zCBspTree::AddSector(zTBspSector* sector) {
    // The index is the sector's place in the list, so it must be read before the push.
    sector->sectorIndex = static_cast<int32_t>(sectorList.size());
    sectorList.push_back(sector);
}

zTBspSector* zCBspTree::FindSectorByName(const zSTRING& name) const {
    // A portal with an unnamed side, such as "P:_hut", asks for an empty name and gets no sector.
    if (name.Length() == 0) return nullptr;
    for (zTBspSector* sector : sectorList)
        if (sector->sectorName == name) return sector;
    return nullptr;
}

// Restores the links from the names alone, so the sectors must be in the list first; a name
// without a sector gets null. A material shared by many polygons is simply set again with the same
// result.
void zCBspTree::RelinkSectorMaterials() {
    if (!levelMesh) return;
    for (int i = 0; i < levelMesh->GetNumPoly(); ++i) {
        zCMaterial* material = levelMesh->Poly(i)->GetMaterial();
        if (!material) continue;
        const std::string name = material->GetObjectName().c_str();
        if (name.size() < 2 || (name[1] != ':' && !material->HasPortalName())) continue;
        // The search starts behind the two-character prefix: "S:hut_WOOD" has its underscore at 5,
        // and characters 2 to 4 give "hut".
        const size_t underscore = name.find('_', 2);
        std::string first = name.substr(2, underscore == std::string::npos ? std::string::npos : underscore - 2);
        if (name[0] == 'P' && name.size() >= 3 && (name[1] == 'N' || name[1] == 'I') && name[2] == ':') {
            // "PN:" and "PI:" portals link like "P:" ones.
            const size_t u = name.find('_', 3);
            first = name.substr(3, u == std::string::npos ? std::string::npos : u - 3);
        }
        if (name[0] == 'P') {
            // Without an underscore the whole name is looked up, prefix included, as
            // SplitPortalName does it too.
            const std::string second = underscore == std::string::npos ? name : name.substr(underscore + 1);
            material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_BLEND);
            material->sectorFront = FindSectorByName(zSTRING(first.c_str()));
            material->sectorBack = FindSectorByName(zSTRING(second.c_str()));
        } else if (name[0] == 'S') {
            material->sectorFront = material->sectorBack = FindSectorByName(zSTRING(first.c_str()));
        }
    }
}

// Moves the objects and lights below the old root into the current tree.
void zCBspTree::ReplaceVobsOf(zTBspBase* oldRoot) {
    // Gathered in full before the first move, since RemoveVob changes the very lists the gathering
    // reads.
    std::vector<zCVob*> vobs;
    std::vector<zCVobLight*> lights;
    NextQueryStamp();
    CollectSubtreeVobs(oldRoot, vobs);
    // Vobs and lights use the same stamp field, so the second gathering gets a stamp of its own.
    NextQueryStamp();
    CollectSubtreeLights(oldRoot, lights);
    for (zCVob* vob : vobs) {
        // Must come before the placing: the entries still name old leafs, which have to be alive
        // at this point.
        RemoveVob(vob);
        PlaceVobByBox(vob);
    }
    for (zCVobLight* light : lights) {
        RemoveVob(light);
        PlaceLightByRange(light);
    }
}

// Replaces the contents of this tree by a finished compile, keeping the objects that were placed
// in it. The build tree is only read and stays with the caller.
void zCBspTree::BuildFromCompileTree(const zCBspBuildTree& buildTree) {
    s_currentTree = this;
    // The old records stay until their objects moved over.
    std::unique_ptr<zTBspNode[]> oldNodes = std::move(nodeStore);
    std::unique_ptr<zTBspLeaf[]> oldLeafs = std::move(leafStore);
    std::unique_ptr<zCPolygon*[]> oldRefs = std::move(polyRefList);
    zTBspBase* const oldRoot = rootNode;

    treeMode = buildTree.bspTreeMode == zBSP_MODE_OUTDOOR ? zBSP_MODE_OUTDOOR : zBSP_MODE_INDOOR;
    isCompiled = 1;
    // The new reference is taken before the old one is dropped; with the same mesh on both sides
    // the other order could free it.
    if (buildTree.mesh) buildTree.mesh->AddReference();
    if (levelMesh) levelMesh->Release();
    levelMesh = buildTree.mesh;

    int nodes = 0, leafs = 0, refs = 0;
    buildTree.CountNodes(nodes, leafs, refs);
    AllocStores(nodes, leafs, refs);
    if (buildTree.root) {
        rootNode = ConvertNode(buildTree.root, nullptr, treeMode == zBSP_MODE_OUTDOOR);
    } else {
        // AllocStores made one leaf but noted a count of 0; loops over the leafs would otherwise
        // miss the root.
        leafCount = 1;
        rootNode = &leafStore[0];
        rootNode->bbox = UnboundedBox();
    }

    ReplaceVobsOf(oldRoot);
    // By now the objects have left the old leafs, so their destructors find empty lists and report
    // nothing.
    oldLeafs.reset();
    // Reads the lights of the leafs, so it has to wait until they were moved over.
    MarkPolysLightKeepable();
    SortPolyRuns();
}

// Copies depth first, a node before its children and the front before the back. This order puts
// the leafs of a subtree side by side, and indoors their polygon references too.
zTBspBase* zCBspTree::ConvertNode(const zCBspBuildNode* source, zTBspNode* parent, bool outdoor) {
    if (source->IsLeaf()) {
        zTBspLeaf* leaf = leafCursor++;
        leaf->parent = parent;
        leaf->bbox = source->bbox;
        leaf->numPolys = static_cast<int32_t>(source->polyList.size());
        leaf->polyList = leaf->numPolys > 0 ? polyRefCursor : nullptr;
        for (zCPolygon* poly : source->polyList) *polyRefCursor++ = poly;
        return leaf;
    }
    zTBspNode* node = nodeCursor++;
    node->parent = parent;
    node->bbox = source->bbox;
    node->splitPlane = source->plane;
    node->CalcSplitAxis();
    // Outdoors an inner node has a run of its own, stored ahead of the runs of its children.
    if (outdoor) {
        node->numPolys = static_cast<int32_t>(source->polyList.size());
        node->polyList = node->numPolys > 0 ? polyRefCursor : nullptr;
        for (zCPolygon* poly : source->polyList) *polyRefCursor++ = poly;
    }
    // Noted before the children are converted, as they move the cursor on; the difference
    // afterwards is the number of leafs below.
    zTBspLeaf* const firstLeaf = leafCursor;
    if (source->front) node->front = ConvertNode(source->front, node, outdoor);
    if (source->back) node->back = ConvertNode(source->back, node, outdoor);
    node->firstLeaf = firstLeaf;
    node->numLeafs = static_cast<int32_t>(leafCursor - firstLeaf);
    // Indoors a node borrows the runs of its children, which lie next to each other: 3 references
    // in front and 5 behind make one run of 8 from the start of the front one.
    if (!outdoor) {
        zTBspBase* first = node->front ? node->front : node->back;
        node->polyList = first ? first->polyList : nullptr;
        node->numPolys = (node->front ? node->front->numPolys : 0) + (node->back ? node->back->numPolys : 0);
        // A front child without polygons has a null run, so the start is then taken from the back
        // child.
        if (!node->polyList && node->back) node->polyList = node->back->polyList;
    }
    return node;
}

void zCBspTree::MarkPolysLightKeepable() {
    for (int l = 0; l < leafCount; ++l) {
        zTBspLeaf& leaf = leafStore[l];
        for (int p = 0; p < leaf.numPolys; ++p) {
            zCPolygon* poly = leaf.polyList[p];
            const zCMaterial* material = poly->GetMaterial();
            bool keepable = true;
            // Water with a wave mode is excluded whatever lights are near.
            if (material && material->IsWater() && material->waveMode != 0) keepable = false;
            for (size_t k = 0; keepable && k < leaf.lightList.size(); ++k) {
                const zCVobLight* light = leaf.lightList[k];
                // Static lights and lights with canMove set are passed over; just the remaining
                // ones can make a polygon lose the flag.
                if (light->IsStatic() || light->GetLightData().canMove) continue;
                const zVECTOR3 at = light->GetWorldPos();
                const float range = light->GetRange();
                // Only corners are measured. One corner strictly inside the range is enough, and a
                // corner exactly at the range does not count.
                for (int v = 0; v < poly->GetNumVertices() && keepable; ++v)
                    if ((poly->GetVertex(v) - at).LengthSquared() < range * range) keepable = false;
            }
            if (keepable) poly->flags |= zCPolygon::FLAG_LIGHT_KEEPABLE;
            else poly->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_LIGHT_KEEPABLE);
        }
    }
}

namespace {

// The portal test comes first, because portals carry the sector flag as well and would otherwise
// land in group 2. The runs hold plain polygons, then portals, then the polygons of places.
int PolyOrderKey(const zCPolygon* poly) {
    if (poly->GetPortalKind() != 0) return 1;
    if (poly->IsSectorPoly()) return 2;
    return 0;
}

void SortRun(zCPolygon** run, int count) {
    // The sort is stable, so within a group the order of the compile stays, and with it the lower
    // index that TraceRayLeaf prefers at equal distance.
    if (count > 1)
        std::stable_sort(run, run + count,
                         [](const zCPolygon* a, const zCPolygon* b) { return PolyOrderKey(a) < PolyOrderKey(b); });
}

}  // namespace

void zCBspTree::SortPolyRuns() {
    for (int l = 0; l < leafCount; ++l) SortRun(leafStore[l].polyList, leafStore[l].numPolys);
    // Indoors the node runs are the leafs' own runs joined; sorting them would carry polygons from
    // one leaf into another.
    if (treeMode == zBSP_MODE_OUTDOOR)
        for (int n = 0; n < nodeCount; ++n) SortRun(nodeStore[n].polyList, nodeStore[n].numPolys);
}

// ---- objects and lights ----------------------------------------------------------------------------

void zCBspTree::NextQueryStamp() {
    // Added as unsigned, since signed overflow is undefined: after 2147483647 the stamp goes on at
    // the lowest negative number. 0 is left out.
    s_queryStamp = static_cast<int32_t>(static_cast<uint32_t>(s_queryStamp) + 1u);
    if (s_queryStamp == 0) s_queryStamp = 1;
}

void zCBspTree::PlaceVob(zCVob* vob) {
    if (!vob) return;
    if (IsLightVob(vob)) {
        auto* light = static_cast<zCVobLight*>(vob);
        // A light that is already placed and has canMove off is placed anew on odd frame stamps
        // only; on even ones it keeps its leafs.
        if (!vob->vobLeafList.empty() && (s_frameStamp & 1) == 0 && !light->GetLightData().canMove) return;
        RemoveVob(vob);
        PlaceLightByRange(light);
        return;
    }
    RemoveVob(vob);
    PlaceVobByBox(vob);
}

// Adds entries without looking for old ones, so the object must have been taken out with RemoveVob
// first.
void zCBspTree::PlaceVobByBox(zCVob* vob) {
    WalkLeafsInBox<zBSP_BACK_FIRST>(rootNode, vob->GetBBox3DWorld(), [vob](zTBspLeaf* leaf) {
        // The slot is the size of the list before the push, that is, the index the object is about
        // to get. RemoveVob finds it there without a search.
        vob->vobLeafList.push_back(zTBspLeafRef{leaf, static_cast<uint32_t>(leaf->vobList.size()), 0});
        leaf->vobList.push_back(vob);
        zCBspVobGrid::OnAdded(leaf, vob);
    });
}

// Goes by the light's range instead of its box, and like PlaceVobByBox needs the old entries
// removed first.
void zCBspTree::PlaceLightByRange(zCVobLight* light) {
    const zVECTOR3 p = light->GetWorldPos();
    const float r = light->GetRange();
    const zTAlignedBox3D lightBox(p - zVECTOR3(r, r, r), p + zVECTOR3(r, r, r));
    std::vector<zTBspBase*> stack;
    stack.push_back(rootNode);
    while (!stack.empty()) {
        zTBspBase* node = stack.back();
        stack.pop_back();
        while (node && !node->IsLeaf()) {
            auto* inner = static_cast<zTBspNode*>(node);
            const float s = inner->splitPlane.normal * p - inner->splitPlane.distance;
            // The range ends before the plane, but the box of the back subtree may reach across
            // it. With s 300 and r 200 the front is followed, and the back only if its box meets
            // the light's cube.
            if (s > r) {
                if (inner->back && inner->back->bbox.IsIntersecting(lightBox)) stack.push_back(inner->back);
                node = inner->front;
            } else if (s < -r) {
                if (inner->front && inner->front->bbox.IsIntersecting(lightBox)) stack.push_back(inner->front);
                node = inner->back;
            } else {
                if (inner->front) stack.push_back(inner->front);
                node = inner->back;
            }
        }
        if (!node) continue;
        auto* leaf = static_cast<zTBspLeaf*>(node);
        // The slot stays 0 for lights: they are inserted in mid-list, which would shift stored
        // positions, so RemoveVob searches for them.
        light->vobLeafList.push_back(zTBspLeafRef{leaf, 0, 0});
        InsertLightIntoLeaf(leaf, light);
    }
}

void zCBspTree::InsertLightIntoLeaf(zTBspLeaf* leaf, zCVobLight* light) {
    std::vector<zCVobLight*>& list = leaf->lightList;
    if (list.empty()) {
        list.push_back(light);
    } else if (HasVisualOrFlare(light)) {
        if (light->IsStatic()) {
            size_t at = list.size();
            for (size_t i = 0; i + 1 < list.size(); ++i)
                if (!IsPlainStatic(list[i])) {
                    at = i;
                    break;
                }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), light);
        } else {
            // Goes behind the last light that is static or shows something, and to the very front
            // if there is none.
            size_t at = 0;
            for (size_t i = list.size(); i-- > 0;)
                if (list[i]->IsStatic() || HasVisualOrFlare(list[i])) {
                    at = i + 1;
                    break;
                }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), light);
        }
    } else if (light->IsStatic()) {
        // Plain static lights gather at the front of the list, plain dynamic ones at its end.
        list.insert(list.begin(), light);
    } else {
        list.push_back(light);
    }
    // The objects of the leaf are lit anew.
    for (zCVob* vob : leaf->vobList) {
        if (light->IsStatic()) vob->flags2.lightColorStatDirty = 1;
        else vob->flags2.lightColorDynDirty = 1;
    }
}

void zCBspTree::RemoveVob(zCVob* vob) {
    if (!vob || vob->vobLeafList.empty()) return;
    if (IsLightVob(vob)) {
        for (const zTBspLeafRef& ref : vob->vobLeafList) {
            std::vector<zCVobLight*>& list = ref.leaf->lightList;
            // Erased by shifting, which keeps the order InsertLightIntoLeaf gave the list.
            auto it = std::find(list.begin(), list.end(), static_cast<zCVobLight*>(vob));
            if (it != list.end()) list.erase(it);
        }
        vob->vobLeafList.clear();
        return;
    }
    for (const zTBspLeafRef& ref : vob->vobLeafList) {
        std::vector<zCVob*>& list = ref.leaf->vobList;
        // An entry that does not match is reported and left alone; using its slot would throw
        // another object out of the leaf.
        if (ref.slot >= list.size() || list[ref.slot] != vob) {
            zERR_FAULT("D: BSP: object's leaf entry is out of step with the leaf");
            continue;
        }
        // Called while the object still stands in its slot, before the last one is moved over it.
        zCBspVobGrid::OnRemoved(ref.leaf, vob, ref.cells);
        // With A, B and C in the list, removing A at slot 0 puts C there and shortens the list to
        // C, B. C's entry for this leaf must then change from 2 to 0.
        zCVob* moved = list.back();
        list[ref.slot] = moved;
        list.pop_back();
        if (moved != vob) {
            // The moved object's entry for this leaf takes the freed slot.
            for (zTBspLeafRef& movedRef : moved->vobLeafList)
                if (movedRef.leaf == ref.leaf) movedRef.slot = ref.slot;
        }
    }
    vob->vobLeafList.clear();
}

// The caller steps the stamp with NextQueryStamp first; objects that still hold the current stamp
// would be left out.
void zCBspTree::CollectSubtreeVobs(zTBspBase* node, std::vector<zCVob*>& out) const {
    CollectSubtreeObjects(node, &zTBspLeaf::vobList, &zCVob::lastTimeCollected, out);
}

void zCBspTree::CollectSubtreeLights(zTBspBase* node, std::vector<zCVobLight*>& out) const {
    CollectSubtreeObjects(node, &zTBspLeaf::lightList, &zCVob::lastTimeCollected, out);
}

void zCBspTree::RemoveVobFromFrameList(zCVob* vob) {
    for (size_t i = 0; i < frameVobList.size(); ++i) {
        if (frameVobList[i] == vob) {
            // The last entry fills the gap, so the frame list does not keep its order.
            frameVobList[i] = frameVobList.back();
            frameVobList.pop_back();
            return;
        }
    }
}

zTBspLeaf* zCBspTree::FindLeafOfPoint(const zVECTOR3& point) const {
    zTBspBase* node = rootNode;
    while (node && !node->IsLeaf()) {
        auto* inner = static_cast<zTBspNode*>(node);
        // A point up to 0.001 behind the plane still counts as in front: with the split at 100,
        // 99.9995 goes to the front. Null comes back when the walk ends in a side without a node.
        node = inner->splitPlane.normal * point - inner->splitPlane.distance >= -0.001f ? inner->front : inner->back;
    }
    return static_cast<zTBspLeaf*>(node);
}

void zCBspTree::ComputeLeafLightPositions() {
    for (int l = 0; l < leafCount; ++l) {
        zTBspLeaf& leaf = leafStore[l];
        const zVECTOR3 center = leaf.GetCenter();
        float best = FLT_MAX;
        bool found = false;
        // Stays as it is for a leaf without static lights.
        zVECTOR3 bestPos(-99.0f, -99.0f, -99.0f);
        for (const zCVobLight* light : leaf.lightList) {
            if (!light->IsStatic()) continue;
            const zRGBA c = light->GetColor();
            const float luminance = std::clamp((0.299f * c.r + 0.587f * c.g + 0.114f * c.b) / 255.0f, 0.0f, 1.0f);
            const float range = light->GetRange();
            // Distance over range, times the missing brightness; the smallest wins. At distance
            // 500, range 1000 and luminance 0.5 the weight is 0.25, so a black light at distance
            // 200 with the same range beats it with 0.2.
            const float weight =
                ApproxLength(center - light->GetWorldPos()) * (range > 0 ? 1.0f / range : FLT_MAX) * (1.0f - luminance);
            // The flag makes sure the first static light is taken even if its weight is not below
            // FLT_MAX, as can happen with a range of 0.
            if (!found || weight < best) {
                found = true;
                best = weight;
                bestPos = light->GetWorldPos();
            }
        }
        leaf.lightPosition = bestPos;
    }
}

// ---- ray cache support -------------------------------------------------------------------------------

void zCBspTree::AcquirePolyPluecker(zTBspLeaf* leaf) {
    // The lines in the ray caches' layout, one block freed as the lines are.
    if (leaf->plueckerRefs == 0) leaf->polyPluecker = zRayCacheLanes::BuildLeafLines(leaf);
    // Each Acquire needs one Release: the first holder has the lines built, the last one frees
    // them.
    ++leaf->plueckerRefs;
}

void zCBspTree::ReleasePolyPluecker(zTBspLeaf* leaf) {
    if (leaf->plueckerRefs == 0) return;
    if (--leaf->plueckerRefs == 0) {
        delete[] leaf->polyPluecker;
        // Set to null so that the leaf's destructor does not free the block a second time and the
        // next Acquire starts clean.
        leaf->polyPluecker = nullptr;
    }
}

// ---- queries -------------------------------------------------------------------------------------------

namespace {

// State of the running TraceRay.
struct TraceState {
    zVECTOR3 start, end;
    // Encloses the whole segment, not the piece inside a leaf; objects are gathered with it.
    zTAlignedBox3D segmentBox;
    int flags = 0;
    bool testPolys = true, nearest = false, portals = false, opaqueOnly = false, water = false, twoSided = false,
         allInLeaf = false;
    std::vector<zCVob*>* vobs = nullptr;
    zCPolygon* hitPoly = nullptr;
    zCRayCache* cache = nullptr;
    bool cacheStarted = false;  // the cache's ray has begun
};

// One record for all trees, filled by TraceRay and read all the way down. A second trace must not
// begin before the first has returned.
TraceState s_trace;

struct TraceStatistics {
    int traces = 0, leafs = 0, polys = 0, vobs = 0;
} s_traceStats;

std::vector<zCPolygon*>& SharedPolyResult() {
    // Reused from query to query, so it keeps its memory; what a query returns holds until the
    // next one.
    static std::vector<zCPolygon*> result = [] {
        std::vector<zCPolygon*> v;
        v.reserve(2048);
        return v;
    }();
    return result;
}

bool PolyPassesFilters(const zCPolygon* poly) {
    if (poly->GetPortalKind() != 0 && !s_trace.portals) return false;
    const zCMaterial* material = poly->GetMaterial();
    // A polygon without a material can be hit, unless it was already turned away as a portal.
    if (!material) return true;
    if (material->GetNoCollDet() && !zCBspTree::s_testNoCollDetPolys) return false;
    // Water is decided by its own flag alone; the test for opaque materials below does not apply
    // to it.
    if (material->IsWater()) return s_trace.water;
    if (s_trace.opaqueOnly) {
        if (material->GetAlphaBlendFunc() != zRND_ALPHA_FUNC_NONE) return false;
        zCTexture* texture = material->GetTexture();
        if (texture && texture->HasAlphaSurface()) return false;
    }
    return true;
}

}  // namespace

bool zCBspTree::TraceRay(const zVECTOR3& start, const zVECTOR3& end, int flags, zVECTOR3& inters, zCPolygon*& hitPoly,
                         std::vector<zCVob*>* vobList) {
    if (vobList) vobList->clear();
    s_trace.start = start;
    s_trace.end = end;
    s_trace.vobs = vobList;
    s_trace.flags = flags;
    s_trace.testPolys = !(flags & zTRACERAY_POLY_IGNORE);
    // Ignoring transparent polygons also switches nearest mode on, even if the caller did not ask
    // for it.
    s_trace.nearest = (flags & (zTRACERAY_POLY_NEAREST | zTRACERAY_POLY_IGNORE_TRANSP)) != 0;
    s_trace.portals = (flags & zTRACERAY_POLY_TEST_PORTALS) != 0;
    s_trace.opaqueOnly = (flags & zTRACERAY_POLY_IGNORE_TRANSP) != 0;
    s_trace.water = (flags & zTRACERAY_POLY_TEST_WATER) != 0;
    s_trace.allInLeaf = (flags & zTRACERAY_VOB_ALL_IN_LEAFS) != 0;
    s_trace.hitPoly = nullptr;
    s_trace.segmentBox =
        zTAlignedBox3D(zVECTOR3(std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z)),
                       zVECTOR3(std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z)));
    // A fresh stamp lets an object that stands in several leafs enter the list once.
    NextQueryStamp();
    // The cache serves this one ray. It is taken out of the member at once, so the next trace runs
    // without it unless it is set again.
    s_trace.cache = nextRayCache;
    nextRayCache = nullptr;
    // A cached ray meets polygons from their front only.
    s_trace.twoSided = (flags & zTRACERAY_POLY_2SIDED) != 0 && !s_trace.cache;
    // The ray counts for its cache now; the cache starts the ray when the
    // walk first tests a leaf's polygons (TraceRayLeaf).
    s_trace.cacheStarted = false;
    if (s_trace.cache) s_trace.cache->CountRay();

    zVECTOR3 hit = end;
    const bool found = TraceRayNode(rootNode, start, end, hit);
    // Ended only if a leaf's polygons were tested and the cache's ray was started.
    if (s_trace.cacheStarted) s_trace.cache->EndRay();
    s_trace.cache = nullptr;
    hitPoly = s_trace.hitPoly;
    // On a miss the caller's point stays as it was, while hitPoly is set to null.
    if (found) inters = hit;
    ++s_traceStats.traces;
    s_trace.vobs = nullptr;
    // Speaks of polygons alone: a trace that just collects objects returns false with a filled
    // list.
    return found && hitPoly != nullptr;
}

// Visits the leafs in the order of travel and ends at the first with a hit. Leafs behind it are
// not entered, so their objects do not get into the list.
bool zCBspTree::TraceRayNode(zTBspBase* node, zVECTOR3 s, zVECTOR3 e, zVECTOR3& hit) {
    while (node && !node->IsLeaf()) {
        auto* inner = static_cast<zTBspNode*>(node);
        const int a = inner->splitAxis;
        const float distance = inner->splitPlane.distance;
        const float ds = s[a] - distance;
        const float de = e[a] - distance;
        if (ds >= 0 && de >= 0) {
            node = inner->front;
        } else if (ds < 0 && de < 0) {
            node = inner->back;
        } else {
            // One of ds and de is negative and the other is not, so the divisor cannot be zero.
            // From 130 to 90 with a split at 100, t is -30 / -40 = 0.75.
            const float t = (distance - s[a]) / (e[a] - s[a]);
            const zVECTOR3 p = s + (e - s) * t;
            // Both halves reach a little past the plane in the direction of
            // travel, so that a polygon lying on it is met from either side.
            const float overlap = ds < 0 ? 0.0001f : -0.0001f;
            zVECTOR3 firstEnd = p, secondStart = p;
            firstEnd[a] += overlap;
            secondStart[a] -= overlap;
            zTBspBase* near = ds >= 0 ? inner->front : inner->back;
            zTBspBase* far = ds >= 0 ? inner->back : inner->front;
            if (near && TraceRayNode(near, s, firstEnd, hit)) return true;
            node = far;
            s = secondStart;
        }
    }
    // An empty side is simply a miss here; BuildTraceNode can report one as solid.
    if (!node) return false;
    return TraceRayLeaf(static_cast<zTBspLeaf*>(node), s, e, hit);
}

bool zCBspTree::TraceRayLeaf(zTBspLeaf* leaf, const zVECTOR3& s, const zVECTOR3& e, zVECTOR3& hit) {
    ++s_traceStats.leafs;
    if (s_trace.vobs) {
        std::vector<zCVob*>& out = *s_trace.vobs;
        // Two ways to gather: objects tested against the segment's box, or with the flag set all
        // objects of the leaf, lights included.
        if (!s_trace.allInLeaf) {
            s_traceStats.vobs += GatherLeafVobs(leaf, s_trace.segmentBox, out);
        } else {
            for (zCVob* vob : leaf->vobList) {
                if (vob->lastTimeCollected == s_queryStamp) continue;
                vob->lastTimeCollected = s_queryStamp;
                out.push_back(vob);
                ++s_traceStats.vobs;
            }
        }
        if (s_trace.allInLeaf)
            for (zCVobLight* light : leaf->lightList) {
                if (light->lastTimeCollected == s_queryStamp) continue;
                light->lastTimeCollected = s_queryStamp;
                out.push_back(light);
            }
    }
    // Comes after the objects, so a trace that ignores polygons still collects them, and false
    // lets the walk go on to the next leaf.
    if (!s_trace.testPolys) return false;
    // A segment with both ends above the leaf's box cannot meet a polygon inside it.
    if (s.y > leaf->bbox.maxs.y && e.y > leaf->bbox.maxs.y) return false;
    if (leaf->numPolys <= 0) return false;

    // Slightly longer than the piece, so that rounding does not lose a polygon at its very end.
    const zVECTOR3 ray = (e - s) * 1.001f;
    float best = 9999.0f;
    int bestIndex = -1;
    zCPolygon* bestPoly = nullptr;
    zVECTOR3 bestPoint;
    // A polygon the ray meets at `point`: the first hit ends the search;
    // in nearest mode equally near polygons (meeting at a seam the ray
    // passes) go to the first in the leaf's run, whichever order they are
    // tested in.
    auto take = [&](int index, zCPolygon* poly, const zVECTOR3& point, float alpha) -> bool {
        if (!s_trace.nearest) {
            bestPoly = poly;
            bestPoint = point;
            return true;
        }
        if (alpha < best || (alpha == best && index < bestIndex)) {
            best = alpha;
            bestIndex = index;
            bestPoly = poly;
            bestPoint = point;
        }
        return false;
    };
    // The cache's candidates (last to first) or every polygon of the leaf,
    // until the test ends the search.
    const bool cached = s_trace.cache && leaf->numPolys <= zCRayCache::kMaxLeafPolys;
    auto walk = [&](auto&& testIndex) {
        if (cached) {
            const std::span<const uint16_t> candidates = s_trace.cache->GetCandidates();
            for (size_t i = candidates.size(); i-- > 0;) {
                // A candidate beyond the leaf's run is passed over and does not end the walk.
                const int index = candidates[i];
                if (index < leaf->numPolys && testIndex(index)) break;
            }
        } else {
            for (int i = 0; i < leaf->numPolys; ++i)
                if (testIndex(i)) break;
        }
    };
    if (cached) {
        if (!s_trace.cacheStarted) {
            // Gets the whole segment and not the piece within this leaf, because the same cached
            // ray serves the leafs that follow.
            s_trace.cache->StartRay(s_trace.start, s_trace.end);
            s_trace.cacheStarted = true;
        }
        // Must run before walk reads the candidates, which are those of the leaf updated last.
        s_trace.cache->UpdateLeaf(leaf);
    }
    walk([&](int index) -> bool {
        zCPolygon* poly = leaf->polyList[index];
        ++s_traceStats.polys;
        // A polygon that is filtered out does not end the walk, even if it lies in front of the
        // others.
        if (!PolyPassesFilters(poly)) return false;
        zVECTOR3 point;
        float alpha = 0;
        const bool hitPoly = s_trace.twoSided ? poly->SegmentIntersection(s, ray, point, alpha)
                                              : poly->RayIntersection(s, ray, point, alpha);
        return hitPoly && take(index, poly, point, alpha);
    });
    if (!bestPoly) {
        // A seam between polygons of different planes: each computes its own
        // hit point, and rounding can put both points on the other's side.
        // The ray then takes a polygon it meets within a rounding distance of
        // the border, by the same nearest-first, lowest-index rule.
        walk([&](int index) -> bool {
            zCPolygon* poly = leaf->polyList[index];
            if (!PolyPassesFilters(poly)) return false;
            zVECTOR3 point;
            float alpha = 0;
            if (!poly->RayMeetsBorder(s, ray, s_trace.twoSided, point, alpha)) return false;
            return take(index, poly, point, alpha);
        });
    }
    if (!bestPoly) return false;
    s_trace.hitPoly = bestPoly;
    hit = bestPoint;
    return true;
}

int zCBspTree::GatherPolysInBox(zTBspBase* node, const zTAlignedBox3D& box, zCPolygon**& found, int& numFound) const {
    std::vector<zCPolygon*>& result = SharedPolyResult();
    result.clear();
    WalkLeafsInBox<zBSP_FRONT_FIRST>(node, box, [&](const zTBspLeaf* leaf) {
        // The walk goes by split planes only; the leaf's own box is tighter and sorts out more
        // leafs.
        if (leaf->numPolys <= 0 || !leaf->bbox.IsIntersecting(box)) return;
        for (int i = 0; i < leaf->numPolys; ++i)
            if (leaf->polyList[i]->GetPortalKind() == 0) result.push_back(leaf->polyList[i]);
    });
    // Points into the shared list, so the caller must be done with it before the next box query.
    // Polygons in several leafs appear several times, and portals are left out.
    found = result.data();
    numFound = static_cast<int>(result.size());
    return numFound > 0 ? 1 : 0;
}

// Copies out of the shared list, so the result stays valid, and removes repeats, also against
// polygons the caller already had in found.
void zCBspTree::GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const {
    zCPolygon** polys = nullptr;
    int count = 0;
    if (!GatherPolysInBox(rootNode, box, polys, count)) return;
    // With a single leaf there is no second one to repeat a polygon, so the set is not built;
    // entries already in found are not compared.
    if (leafCount <= 1) {
        found.insert(found.end(), polys, polys + count);
        return;
    }
    std::unordered_set<zCPolygon*> seen(found.begin(), found.end());
    for (int i = 0; i < count; ++i)
        if (seen.insert(polys[i]).second) found.push_back(polys[i]);
}

void zCBspTree::GatherVobsInBox(zTBspBase* node, std::vector<zCVob*>& found, const zTAlignedBox3D& box,
                                zCVob* except) const {
    // Starts the stamp anew and appends to found without clearing it.
    NextQueryStamp();
    // Stamped as if already taken: the leafs pass over it.
    if (except) except->lastTimeCollected = s_queryStamp;
    WalkLeafsInBox<zBSP_FRONT_FIRST>(node, box, [&](zTBspLeaf* leaf) { GatherLeafVobs(leaf, box, found); });
}
