// A level tree of one leaf holding a polygon list, for tests that need a
// floor, a wall or a few polygons without a level build, and the number of
// objects placed in a tree.
#pragma once

#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <cfloat>
#include <memory>
#include <set>
#include <vector>

struct zCBspTreeTestAccess {
    // The polygons are not owned: they must outlive the tree or its next
    // ClearTree. Placed objects are placed again.
    static void BuildFlat(zCBspTree& tree, const std::vector<zCPolygon*>& polys) {
        // The old records stay until their objects moved over.
        std::unique_ptr<zTBspNode[]> oldNodes = std::move(tree.nodeStore);
        std::unique_ptr<zTBspLeaf[]> oldLeafs = std::move(tree.leafStore);
        std::unique_ptr<zCPolygon*[]> oldRefs = std::move(tree.polyRefList);
        zTBspBase* const oldRoot = tree.rootNode;
        int count = 0;
        for (zCPolygon* poly : polys)
            if (poly) ++count;
        tree.AllocStores(0, 1, count);
        zTBspLeaf& leaf = tree.leafStore[0];
        leaf.numPolys = count;
        leaf.polyList = count > 0 ? tree.polyRefList.get() : nullptr;
        leaf.bbox = count > 0
                        ? zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX))
                        : zTAlignedBox3D(zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX), zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
        for (zCPolygon* poly : polys) {
            if (!poly) continue;
            *tree.polyRefCursor++ = poly;
            for (int i = 0; i < poly->GetNumVertices(); ++i) leaf.bbox.AddPoint(poly->GetVertex(i));
        }
        tree.rootNode = &leaf;
        tree.ReplaceVobsOf(oldRoot);
        oldLeafs.reset();
        tree.SortPolyRuns();
    }
    // The objects of a leaf seen through a screen rectangle (none: all).
    static void CollectLeafVobsIndoor(zCBspTree& tree, zTBspLeaf* leaf, const float* rect) {
        tree.CollectLeafVobsIndoor(leaf, rect);
    }
    // Placed objects and lights (each once).
    static int GetNumPlacedVobs(const zCBspTree& tree) {
        std::set<const void*> placed;
        for (int i = 0; i < tree.GetNumLeafs(); ++i) {
            const zTBspLeaf* leaf = tree.GetLeaf(i);
            placed.insert(leaf->vobList.begin(), leaf->vobList.end());
            placed.insert(leaf->lightList.begin(), leaf->lightList.end());
        }
        return static_cast<int>(placed.size());
    }
};
