#include "engine/spatial/zBspTree.h"

#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cfloat>

bool zCBspTree::s_testNoCollDetPolys = false;

namespace {

// Stamp of the current gathering query; objects carry the stamp of the last
// query that collected them. It wraps around (never to 0, the stamp of an
// object no query has met).
int32_t s_queryStamp = 1;

void NextQueryStamp() {
    s_queryStamp = static_cast<int32_t>(static_cast<uint32_t>(s_queryStamp) + 1u);
    if (s_queryStamp == 0) s_queryStamp = 1;
}

zTAlignedBox3D UnboundedBox() {
    return zTAlignedBox3D(zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX), zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
}

}  // namespace

zCBspTree::zCBspTree() : leafStore(1) { leafStore[0].bbox = UnboundedBox(); }

zCBspTree::~zCBspTree() { ClearTree(); }

void zCBspTree::ClearTree() {
    zTBspLeaf& leaf = leafStore[0];
    while (!leaf.vobList.empty()) RemoveVob(leaf.vobList.back());
    leaf.polyList.clear();
    leaf.bbox = UnboundedBox();
    frameVobList.clear();
    numPlacedVobs = 0;
}

void zCBspTree::BuildFlat(const std::vector<zCPolygon*>& polys) {
    zTBspLeaf& leaf = leafStore[0];
    leaf.polyList.clear();
    for (zCPolygon* poly : polys)
        if (poly) leaf.polyList.push_back(poly);
    // The single leaf spans all space: objects outside the level's box are
    // still found by their queries.
    leaf.bbox = UnboundedBox();
    const std::vector<zCVob*> placed = leaf.vobList;
    for (zCVob* vob : placed) PlaceVob(vob);
}

bool zCBspTree::IsEmpty() const { return GetNumPolys() == 0; }

int zCBspTree::GetNumPolys() const {
    int count = 0;
    for (const zTBspLeaf& leaf : leafStore) count += static_cast<int>(leaf.polyList.size());
    return count;
}

void zCBspTree::PlaceVobInLeaf(zCVob* vob, zTBspLeaf* leaf) {
    vob->vobLeafList.push_back(zTBspLeafRef{leaf, static_cast<uint32_t>(leaf->vobList.size())});
    leaf->vobList.push_back(vob);
}

void zCBspTree::PlaceVob(zCVob* vob) {
    if (!vob) return;
    // The same leafs again: nothing to change.
    if (vob->vobLeafList.size() == leafStore.size()) {
        bool same = true;
        for (size_t i = 0; i < leafStore.size() && same; ++i)
            same = vob->vobLeafList[i].leaf == &leafStore[i] && leafStore[i].bbox.IsIntersecting(vob->GetBBox3DWorld());
        if (same) return;
    }
    RemoveVob(vob);
    for (zTBspLeaf& leaf : leafStore)
        if (leaf.bbox.IsIntersecting(vob->GetBBox3DWorld())) PlaceVobInLeaf(vob, &leaf);
    if (!vob->vobLeafList.empty()) ++numPlacedVobs;
}

void zCBspTree::RemoveVob(zCVob* vob) {
    if (!vob || vob->vobLeafList.empty()) return;
    for (const zTBspLeafRef& ref : vob->vobLeafList) {
        std::vector<zCVob*>& list = ref.leaf->vobList;
        if (ref.slot >= list.size() || list[ref.slot] != vob) {
            zERR_FAULT("D: BSP: object's leaf entry is out of step with the leaf");
            continue;
        }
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
    --numPlacedVobs;
}

void zCBspTree::RemoveVobFromFrameList(zCVob* vob) {
    for (size_t i = 0; i < frameVobList.size(); ++i) {
        if (frameVobList[i] == vob) {
            frameVobList[i] = frameVobList.back();
            frameVobList.pop_back();
            return;
        }
    }
}

bool zCBspTree::PolyBlocksRay(const zCPolygon* poly, int flags) const {
    const zCMaterial* material = poly->GetMaterial();
    if (!material) return true;
    if (material->GetNoCollDet() && !s_testNoCollDetPolys) return false;
    if (material->IsWater() && !(flags & zTRACERAY_POLY_TEST_WATER)) return false;
    return true;
}

bool zCBspTree::TraceRay(const zVECTOR3& start, const zVECTOR3& end, int flags, zVECTOR3& inters, zCPolygon*& hitPoly,
                         std::vector<zCVob*>* vobList) {
    hitPoly = nullptr;
    const zVECTOR3 ray = end - start;
    const bool testPolys = !(flags & zTRACERAY_POLY_IGNORE);
    const bool nearest = (flags & (zTRACERAY_POLY_NEAREST | zTRACERAY_POLY_IGNORE_TRANSP)) != 0;
    const bool bothSides = (flags & zTRACERAY_POLY_2SIDED) != 0;
    if (vobList) NextQueryStamp();
    float bestDistSq = FLT_MAX;
    bool found = false;
    for (zTBspLeaf& leaf : leafStore) {
        zVECTOR3 entry;
        if (!leaf.bbox.TouchesSegment(start, ray, entry)) continue;
        if (vobList) {
            for (zCVob* vob : leaf.vobList) {
                if (vob->lastTimeCollected == s_queryStamp) continue;
                vob->lastTimeCollected = s_queryStamp;
                vobList->push_back(vob);
            }
        }
        if (!testPolys) continue;
        for (zCPolygon* poly : leaf.polyList) {
            if (!PolyBlocksRay(poly, flags)) continue;
            zVECTOR3 point;
            const bool hit =
                bothSides ? poly->RayIntersection2Sided(start, ray, point) : poly->RayIntersection(start, ray, point);
            if (!hit) continue;
            const float distSq = (point - start).LengthSquared();
            if (!found || distSq < bestDistSq) {
                found = true;
                bestDistSq = distSq;
                inters = point;
                hitPoly = poly;
            }
            if (!nearest) break;
        }
        if (found && (flags & zTRACERAY_FIRSTHIT) && !vobList) break;
    }
    return found;
}

void zCBspTree::GatherVobsInBox(const zTAlignedBox3D& box, std::vector<zCVob*>& found) const {
    const size_t first = found.size();
    for (const zTBspLeaf& leaf : leafStore) {
        if (!leaf.bbox.IsIntersecting(box)) continue;
        for (zCVob* vob : leaf.vobList)
            if (std::find(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(), vob) == found.end())
                found.push_back(vob);
    }
}

void zCBspTree::GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const {
    const size_t first = found.size();
    for (const zTBspLeaf& leaf : leafStore) {
        if (!leaf.bbox.IsIntersecting(box)) continue;
        for (zCPolygon* poly : leaf.polyList) {
            if (leafStore.size() > 1 &&
                std::find(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(), poly) != found.end())
                continue;
            found.push_back(poly);
        }
    }
}
