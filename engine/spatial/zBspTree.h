// zCBspTree: the spatial index of a world's static level and of the objects
// placed in it.
//
// Every world embeds one tree, and a tree is never missing: a world without
// level geometry has the cleared tree, a single empty leaf, that answers
// every query with "nothing". A level without partition is held as one leaf
// with all its polygons (BuildFlat); the partitioned build and the compiled
// file form fill the same leaf records.
//
// Objects are placed into the leafs their world box touches; each leaf lists
// its objects, each object lists its leafs (zCVob::vobLeafList) together with
// its slot in the leaf's list, so removal takes constant time.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCPolygon;
class zCRayCache;
class zCVob;

// Level-test bits of a ray's flag word.
enum : int {
    zTRACERAY_POLY_IGNORE = 0x0010,        // no polygon is tested; only objects are gathered
    zTRACERAY_POLY_NEAREST = 0x0020,       // the nearest polygon, not the first found
    zTRACERAY_POLY_TEST_PORTALS = 0x0040,  // portal polygons can be hit
    zTRACERAY_POLY_IGNORE_TRANSP = 0x0100, // blended or alpha-tested polygons pass the ray
    zTRACERAY_POLY_TEST_WATER = 0x0200,    // water polygons can be hit
    zTRACERAY_POLY_2SIDED = 0x0400,        // polygons are hit from both sides
    zTRACERAY_FIRSTHIT = 0x1000,           // the first hit is enough
};

struct zTBspLeaf {
    zTAlignedBox3D bbox;
    std::vector<zCPolygon*> polyList;  // not owned (the level mesh owns them)
    std::vector<zCVob*> vobList;       // not counted
};

// One entry of an object's leaf list: the leaf and the object's slot in it.
struct zTBspLeafRef {
    zTBspLeaf* leaf;
    uint32_t slot;
};

class zCBspTree {
public:
    enum zTBspTreeMode { zBSP_MODE_INDOOR = 0, zBSP_MODE_OUTDOOR = 1 };

    zCBspTree();
    ~zCBspTree();
    zCBspTree(const zCBspTree&) = delete;
    zCBspTree& operator=(const zCBspTree&) = delete;

    // Back to the single empty leaf; placed objects are taken out first.
    void ClearTree();
    // A tree of one leaf holding the polygons (not owned; they must outlive
    // the tree or the next ClearTree). Placed objects are placed again.
    void BuildFlat(const std::vector<zCPolygon*>& polys);
    // No polygon in any leaf.
    bool IsEmpty() const;
    int GetNumPolys() const;
    int GetNumLeafs() const { return static_cast<int>(leafStore.size()); }

    zTBspTreeMode GetBspTreeMode() const { return treeMode; }
    void SetBspTreeMode(zTBspTreeMode mode) { treeMode = mode; }

    // (Re)assigns the object to the leafs its world box touches.
    void PlaceVob(zCVob* vob);
    // Takes the object out of every leaf and empties its leaf list.
    void RemoveVob(zCVob* vob);
    // Placed objects (each once).
    int GetNumPlacedVobs() const { return numPlacedVobs; }

    // The objects collected for drawing this frame; an object leaving its
    // world is taken out (zCWorld::DetachVob).
    void RemoveVobFromFrameList(zCVob* vob);

    // Ray test from start to end against the level polygons (bits above).
    // On a hit returns true with the crossing point and the polygon. With an
    // object list the objects of the leafs the ray passes are appended to it,
    // each once per call.
    bool TraceRay(const zVECTOR3& start, const zVECTOR3& end, int flags, zVECTOR3& inters, zCPolygon*& hitPoly,
                  std::vector<zCVob*>* vobList);

    // Appends the objects of the leafs the box touches, each once per call.
    void GatherVobsInBox(const zTAlignedBox3D& box, std::vector<zCVob*>& found) const;
    // Appends the polygons of the leafs the box touches, each once per call.
    void GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const;

    // While set, rays hit polygons whose material lets them pass otherwise
    // (the static lighting sets it for its duration).
    static bool s_testNoCollDetPolys;

private:
    bool PolyBlocksRay(const zCPolygon* poly, int flags) const;
    void PlaceVobInLeaf(zCVob* vob, zTBspLeaf* leaf);

    std::vector<zTBspLeaf> leafStore;  // never empty
    std::vector<zCVob*> frameVobList;
    zTBspTreeMode treeMode = zBSP_MODE_INDOOR;
    int numPlacedVobs = 0;

    // (needed by world)
public:
    // The compiled block of the level (appended to out) and its reader:
    // with skip the block is passed over; consumed is the block's length.
    void SaveBIN(std::vector<uint8_t>& out);
    int LoadBIN(const uint8_t* data, size_t size, int skip, size_t& consumed);
    // Draws the level and the objects of the visible leafs for the active camera.
    void Render();
    // The ray cache serves the next ray test only.
    void SetNextRayCache(zCRayCache* rayCache);
};
