// zCBspTree: the binary space partition of a world's static level and the
// index of the objects and lights placed in it.
//
// Every world embeds one tree, and a tree is never missing: a cleared tree
// is a single empty leaf that answers every query with "nothing". The tree
// is filled from the compile-time tree of the level build
// (BuildFromCompileTree) or from the compiled block of a world file (LoadBIN).
//
// Nodes and leafs live in two arrays allocated once per build or load; every
// node and leaf owns a contiguous run of the shared polygon reference list.
// Leafs carry the objects whose world box touches them and the lights whose
// range reaches them; each object lists its leafs (zCVob::vobLeafList)
// together with its slot in the leaf's list, so removal takes constant time.
//
// Queries, drawing and the ray caches keep their working state in module
// statics: one query, one ray and one frame at a time, on the main thread.
//
// Compiling a level: zCBspTree::Build(mesh, mode) turns a level mesh into
// the tree in one call. It copies the mesh into a new level mesh (the tree
// holds it), partitions it (indoor: along x, y or z down to rooms of about
// 500 units; outdoor: along x or z down to cells of 1000 x 1000 units),
// turns "P:" materials into sectors and portals (outdoor places, indoor
// rooms), picks the horizon occluders of outdoor levels and converts the
// result into this tree. Bad polygons (non-finite corners) are left out
// with a Fault; the caller's mesh is not changed.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zPlane.h"
#include "engine/foundation/zString.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspVobGrid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class zCMaterial;
class zCMesh;
class zCPolygon;
struct zCPolyVertex;
class zCFrameTimer;
class zCRayCache;
class zCRndAlphaSortObject_Vob;
class zCVob;
class zCVobLight;
struct zTPlueckerLine;

// Level-test bits of a ray's flag word.
enum : int {
    zTRACERAY_POLY_IGNORE = 0x0010,  // no polygon is tested; only objects are gathered
    zTRACERAY_POLY_NEAREST = 0x0020,  // the nearest polygon, not the first found
    zTRACERAY_POLY_TEST_PORTALS = 0x0040,  // portal polygons can be hit
    zTRACERAY_POLY_IGNORE_TRANSP = 0x0100,  // only opaque polygons stop the ray (also selects the nearest)
    zTRACERAY_POLY_TEST_WATER = 0x0200,  // water polygons can be hit
    zTRACERAY_POLY_2SIDED = 0x0400,  // polygons are hit from both sides
    zTRACERAY_FIRSTHIT = 0x1000,  // the first hit is enough (the tree's default anyway)
    zTRACERAY_VOB_ALL_IN_LEAFS = 0x2000,  // gather every object and light of the leafs passed
};

struct zTBspNode;
struct zTBspLeaf;
struct zTBspSector;

// The part node and leaf records share, so that a child pointer can be
// inspected through nodeKind.
struct zTBspBase {
    enum : int32_t {
        zBSP_NODE = 0,
        zBSP_LEAF = 1
    };

    zTBspNode* parent = nullptr;
    zTAlignedBox3D bbox;
    zCPolygon** polyList = nullptr;  // run of the tree's polygon references
    int32_t numPolys = 0;
    int32_t nodeKind = zBSP_NODE;

    bool IsLeaf() const { return nodeKind == zBSP_LEAF; }
};

struct zTBspNode : zTBspBase {
    // Distance, then unit normal; the front side has normal . p > distance.
    zTPlane3D splitPlane{0.0f, zVECTOR3(0, 0, 0)};
    zTBspBase* front = nullptr;
    zTBspBase* back = nullptr;
    zTBspLeaf* firstLeaf = nullptr;  // the subtree's leafs are contiguous
    int32_t numLeafs = 0;
    uint8_t splitAxis = 0;  // coordinate the walks compare with the distance

    // 0 when the normal's x is non-zero, else 1 when y is, else 2.
    void CalcSplitAxis();
};

struct zTBspLeaf : zTBspBase {
    zTBspLeaf();
    // Tells the ray caches to forget the leaf and takes still listed
    // objects and lights out (with one Fault per program run).
    ~zTBspLeaf();
    zTBspLeaf(const zTBspLeaf&) = delete;
    zTBspLeaf& operator=(const zTBspLeaf&) = delete;

    std::vector<zCVob*> vobList;  // not counted
    // The same objects filed by place for the box queries, while the list
    // is long (zBspVobGrid.h).
    std::unique_ptr<zCBspVobGrid, zTBspVobGridDeleter> vobGrid;
    std::vector<zCVobLight*> lightList;  // plain static lights first, dynamic ones last
    int32_t activeFrame = -1;  // visible in the frame with this counter
    uint16_t sectorIndex = 0;  // sector the leaf was seen through, 0xFFFF none
    uint16_t plueckerRefs = 0;
    zTPlueckerLine* polyPluecker = nullptr;  // edge lines for the ray caches
    zVECTOR3 lightPosition{-99.0f, -99.0f, -99.0f};

    zVECTOR3 GetCenter() const { return (bbox.mins + bbox.maxs) * 0.5f; }
};

// One entry of an object's leaf list: the leaf and the object's slot in it
// (and its cells in the leaf's object grid when the leaf has one).
struct zTBspLeafRef {
    zTBspLeaf* leaf;
    uint32_t slot;
    uint32_t cells = 0;
};

struct zTIndoorPortal;

struct zTBspSector {
    // 1 when at least seven portals are large or "PN:" ones.
    int HasManyLargePortals() const;
    // Sector activation through portals during the walk (zBspSectorRender.cpp);
    // rect is min x, min y, max x, max y on screen.
    void ActivateOutdoor(const float rect[4], zTBspSector* previous, int depth);
    void ActivateIndoor(const float rect[4], zTBspSector* previous, int depth);
    // Draws an activated outdoor sector once per frame.
    void Render();

    zSTRING sectorName;
    std::vector<zTBspLeaf*> leafList;
    int32_t sectorIndex = 0;
    std::vector<zCPolygon*> portalList;
    std::vector<uint8_t> portalState;  // two bytes per portal: active flag, alpha
    int32_t activeFrame = -1;
    int32_t drawnFrame = -1;
    float screenRect[4] = {0, 0, 0, 0};  // min x, min y, max x, max y
    zVECTOR3 center{0, 0, 0};
    int32_t isPNSector = 0;
};

// The compile-time tree as data: a node with a child is an inner node with a
// full plane, a node without children a leaf. The level build fills it;
// tests assemble trees by hand.
struct zCBspBuildNode {
    zCBspBuildNode() = default;
    ~zCBspBuildNode();  // deletes both children
    zCBspBuildNode(const zCBspBuildNode&) = delete;
    zCBspBuildNode& operator=(const zCBspBuildNode&) = delete;

    bool IsLeaf() const { return !front && !back; }

    // Records come from the program-wide builder pool.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    zTPlane3D plane{0.0f, zVECTOR3(0, 0, 0)};
    zTAlignedBox3D bbox;
    std::vector<zCPolygon*> polyList;  // not owned (the mesh owns them)
    zCBspBuildNode* front = nullptr;  // owned
    zCBspBuildNode* back = nullptr;  // owned
    zCBspBuildNode* parent = nullptr;

    // ---- construction (zBspBuild.cpp) ----
    enum : uint8_t {
        REF_USED_AS_SPLITTER = 1,  // the polygon's plane was a split plane or lies in one
        REF_WHOLE = 2,  // neither shared between two cells nor cut
    };
    // Per entry of polyList while the tree is built (hand-made trees leave
    // it empty: every entry then counts as whole and unused).
    std::vector<uint8_t> refFlags;
    // The region of space the axis-aligned partition gives the node.
    zTAlignedBox3D cellBox;

    // Recursive partition of the node's entries (the settings come from the
    // tree being built).
    void BuildNode(int depth);
    // Outdoor: sibling leafs with equal boxes and entry counts fold into
    // their parent. Returns the number of nodes folded.
    int MergeTwinLeafs();
    // Over the subtree: every node (leafs included), the leafs, the entries.
    int CountNodes() const;
    int CountLeafs() const;
    int CountPolyRefs() const;
    // Deletes the first entry naming the polygon.
    void RemovePolyRefOf(zCPolygon* poly);
    uint8_t RefFlags(size_t index) const { return index < refFlags.size() ? refFlags[index] : uint8_t(REF_WHOLE); }
};

struct zCBspBuildTree {
    zCBspBuildTree() = default;
    // Frees the nodes, the sectors not handed over and an owned mesh.
    ~zCBspBuildTree();
    zCBspBuildTree(const zCBspBuildTree&) = delete;
    zCBspBuildTree& operator=(const zCBspBuildTree&) = delete;

    // Nodes (with a child), leafs and polygon references a conversion takes;
    // in indoor mode inner nodes carry no references of their own.
    void CountNodes(int& nodes, int& leafs, int& polyRefs) const;
    // Nearest front-side hit of the segment; an empty side of a node counts
    // as solid (1 without a polygon). hitPoly is null without a hit polygon.
    int TraceRay(const zVECTOR3& start, const zVECTOR3& end, zVECTOR3& inters, zCPolygon*& hitPoly) const;
    // Appends the polygons of every leaf the box reaches to found.
    void GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const;

    zCBspBuildNode* root = nullptr;  // owned
    zCMesh* mesh = nullptr;  // counted only when ownsMesh is set
    int32_t bspTreeMode = 0;

    // ---- construction (zBspBuild.cpp) ----
    // The mode (0 indoor, 1 outdoor) and every setting to its default:
    // indoor splits along x, y or z, outdoor along x or z.
    void SetMode(int mode);
    // Merges the mesh, moved by the matrix, into the tree's own mesh (made
    // on first use, then owned).
    void AddMesh(const zCMesh& source, const zMATRIX4& objectToWorld);
    // Partitions the polygons of mesh; factor is the heuristic's candidate
    // stride (used only with the plane-split policy).
    void BuildTree(float factor);
    // Drops every node below the root and the root's entries.
    void FreeNodes();
    // Splits each leaf into portals towards its neighbours (not used by
    // the level compile).
    void PortalizeLeafs();

    // Outdoor sectors (zBspSectors.cpp): names the places the "P:"
    // materials mark, makes their portals and gives each place's polygons
    // its sector material.
    void CreateBspSectors();
    // "GHOSTOCCLUDER" materials become occluders that are never drawn.
    void MarkGhostOccluders();
    // Polygons near the polygon (box grown by a tenth) without itself,
    // without non-portal sector polygons, each once.
    void GatherPolyNeighbours(zCPolygon* poly, std::vector<zCPolygon*>& found) const;

    int32_t spanPolicy = 2;  // spanning polygons: 0 cut, 1 by centre, 2 shared where they reach
    int32_t splitPolicy = 1;  // 0 along x or z, 1 along x, y or z, 2 on polygon planes
    float optimizeFactor = 0.5f;
    float balanceWeight = 0.6f, splitWeight = 0.2f, planarWeight = 0.2f;
    int32_t portalize = 0;
    bool ownsMesh = false;
    // Outdoor sectors until the run-time tree takes them (owned until then).
    std::vector<zTBspSector*> sectorList;
    // Portals between neighbouring leafs after PortalizeLeafs (owned, not
    // in the mesh), with the two leafs each joins (front, back).
    std::vector<zCPolygon*> leafPortals;
    std::vector<std::pair<zCBspBuildNode*, zCBspBuildNode*>> leafPortalNodes;
    // Statistics of the last BuildTree.
    int32_t statSplits = 0, statNodes = 0, statKilled = 0;
    int32_t statMinDepth = 0, statMaxDepth = 0, statAvgDepth = 0;
    int32_t statPortals = 0;
};

struct zTBspPortalQuad;  // zBspPortalQuad.h

class zCBspTree {
public:
    enum zTBspTreeMode {
        zBSP_MODE_INDOOR = 0,
        zBSP_MODE_OUTDOOR = 1
    };

    zCBspTree();
    ~zCBspTree();
    zCBspTree(const zCBspTree&) = delete;
    zCBspTree& operator=(const zCBspTree&) = delete;

    // ---- building ----
    // Back to the single empty leaf: sectors, mesh and records go; objects
    // still placed lose their leafs (the caller places them again).
    void ClearTree();
    // Converts the compile-time tree (pre-order) and takes a reference to its
    // mesh; objects and lights of the old tree are placed into the new one.
    void BuildFromCompileTree(const zCBspBuildTree& buildTree);

    // ---- level compile (zBspBuild.cpp, zBspSectors.cpp, zBspIndoor.cpp) ----
    // Builds the whole tree from the level mesh (see the top of this file).
    void Build(zCMesh* mesh, zTBspTreeMode mode);
    // Takes over the outdoor sectors of the compile-time tree and links the
    // portal and sector materials of the leafs to them.
    void TakeSectors(zCBspBuildTree& buildTree);
    // The name of the sector the object stands in, null outdoors.
    const zSTRING* SectorNameOfVob(const zCVob* vob) const;
    // Indoor portals: the first pass on the collected mesh (before the
    // construction), the second on the converted tree (sectorList empty).
    void PrepareIndoorPortals(zCMesh* mesh, std::vector<zTIndoorPortal*>& portals);
    void CreateIndoorPortals(std::vector<zTIndoorPortal*>& portals);
    // Level polygons whose box meets the polygon's box grown by a tenth,
    // without itself and portals, each once (the shared result array).
    int GatherPolysNearPoly(zCPolygon* poly, zCPolygon**& found, int& numFound) const;

    // ---- portal quads of the leaf portalisation (zBspPortalQuad.cpp) ----
    // Fills the record with a 20000 x 20000 square on the plane: portal kind
    // 1, no nodes, value -1, the shared material "Z_PORTALDUMMYMAT".
    static void MakePortalQuad(zTBspPortalQuad& portal, const zTPlane3D& plane);
    // Takes the record's polygon out of the lists of its front and back
    // node (each when present).
    static void UnlinkPortalQuad(zTBspPortalQuad& portal);

    // ---- horizon occlusion (zBspHorizon.cpp) ----
    // Marks the polygons of large steep opaque walls as occluders.
    void SelectOccluders();
    // The whole view open / only the rectangles open.
    static void ResetHorizon();
    static void InitHorizonFromRects(const std::vector<zTAlignedBox2D>& rects);
    // After the polygon was projected.
    static void RasterizeOccluder(const zCPolygon* poly);
    // 1 visible, 0 hidden behind the horizon.
    static int IsBoxVisible(const zTAlignedBox3D& box, int clipFlags);
    // Object test of the outdoor walk: 1 when visible.
    static int IsVobVisible(zCVob* vob);
    // Off: every test answers visible and nothing is rasterised.
    static bool s_occlusionEnabled;
    static bool s_rasterizeOccluders;
    // Columns of the horizon (read by tests and the benchmark).
    static int GetHorizonColumns();

    // ---- sectors in the walk (zBspSectorRender.cpp) ----
    // Active flag and alpha of a portal seen from the camera position.
    static void PortalFade(const zCPolygon* portal, const zVECTOR3& camera, bool& active, uint8_t& alpha);
    // The objects of the leaf that belong to the sector (and particle
    // effects kept alive while hidden), seen in the rectangle.
    void CollectLeafVobsOfSector(zTBspLeaf* leaf, zTBspSector* sector, const float rect[4]);
    // This frame's rectangles through which the outdoors is seen, the
    // activated outdoor sectors not yet drawn, and the counters.
    static std::vector<zTAlignedBox2D>& OutdoorViewRects();
    static void ResetSectorFrame();
    static void RenderActivatedSectors();
    static int32_t s_sectorActivations;
    static int32_t s_sectorsDrawn;

    // ---- compiled block (level mesh and tree) ----
    // Appends the whole block: version, length, the level mesh, the tree's
    // chunks.
    void SaveBIN(std::vector<uint8_t>& out);
    // Reads the block at data (size bytes available). consumed is the
    // block's length with its 8-byte header whenever the header could be
    // read (never more than size). 1 when the tree was read; 0 when the
    // block was skipped (the tree stays as it was) or refused (damaged: the
    // tree is cleared, one Fault).
    int LoadBIN(const uint8_t* data, size_t size, int skip, size_t& consumed);
    static uint32_t GetFileVersion();

    // ---- state ----
    bool IsEmpty() const;
    int GetNumPolys() const { return polyRefCount; }
    int GetNumLeafs() const { return leafCount; }
    int GetNumNodes() const { return nodeCount; }
    zTBspBase* GetRoot() const { return rootNode; }
    zTBspLeaf* GetLeaf(int index) const { return &leafStore[static_cast<size_t>(index)]; }
    zTBspNode* GetNode(int index) const { return &nodeStore[static_cast<size_t>(index)]; }
    zCPolygon** GetPolyRefList() const { return polyRefList.get(); }
    zCMesh* GetMesh() const { return levelMesh; }
    const std::vector<zTBspSector*>& GetSectorList() const { return sectorList; }
    std::vector<zCPolygon*>& GetPortalPolyList() { return portalPolyList; }
    // Takes over the sector (new'ed); its index becomes its position.
    void AddSector(zTBspSector* sector);
    // Exact name; null for an empty or unknown one.
    zTBspSector* FindSectorByName(const zSTRING& name) const;
    // Restores the sector links of the level's "P:" and "S:" materials
    // from their names (after loading).
    void RelinkSectorMaterials();

    zTBspTreeMode GetBspTreeMode() const { return static_cast<zTBspTreeMode>(treeMode); }
    void SetBspTreeMode(zTBspTreeMode mode) { treeMode = mode; }

    // ---- objects and lights ----
    // (Re)assigns an object to the leafs its world box touches, a light to
    // the leafs its range reaches (still lights only on odd frames once
    // placed).
    void PlaceVob(zCVob* vob);
    // Takes the object out of every leaf and empties its leaf list.
    void RemoveVob(zCVob* vob);
    // The leaf containing the point (a point 0.001 behind a plane still
    // counts as in front), null at a missing child.
    zTBspLeaf* FindLeafOfPoint(const zVECTOR3& point) const;
    // Every leaf's dominant static light position, (-99, -99, -99) without.
    void ComputeLeafLightPositions();
    // Indoor check after a build: polygons (no portals, no water) whose
    // point one unit behind them lies in a leaf are appended once and get a
    // new green material. 1 when any was found.
    int MarkLeakPolys(std::vector<zCPolygon*>& leaks);
    // Objects (lights) of the leafs under the node, each once; the caller
    // moves the query stamp on first (NextQueryStamp).
    void CollectSubtreeVobs(zTBspBase* node, std::vector<zCVob*>& out) const;
    void CollectSubtreeLights(zTBspBase* node, std::vector<zCVobLight*>& out) const;
    // The objects collected for drawing this frame; an object leaving its
    // world is taken out (zCWorld::DetachVob).
    void RemoveVobFromFrameList(zCVob* vob);
    std::vector<zCVob*>& GetFrameVobList() { return frameVobList; }
    std::vector<zCVobLight*>& GetFrameLightList() { return frameLightList; }

    // ---- queries ----
    // Segment start .. end against the level polygons (bits above). On a hit
    // true with the crossing point and the polygon. With an object list (it
    // is emptied first) the objects of the leafs the segment passes are
    // gathered, each once.
    bool TraceRay(const zVECTOR3& start, const zVECTOR3& end, int flags, zVECTOR3& inters, zCPolygon*& hitPoly,
                  std::vector<zCVob*>* vobList);
    // The cache serves the next TraceRay only.
    void SetNextRayCache(zCRayCache* cache) { nextRayCache = cache; }
    // The non-portal polygons of the leafs under node whose box meets the
    // box, in the shared result array (valid until the next call; repeats
    // possible). 1 when any was found.
    int GatherPolysInBox(zTBspBase* node, const zTAlignedBox3D& box, zCPolygon**& found, int& numFound) const;
    // Appends the objects of the leafs under node whose box meets the box,
    // each once; `except` (the object asking, say) is left out of the answer.
    void GatherVobsInBox(zTBspBase* node, std::vector<zCVob*>& found, const zTAlignedBox3D& box,
                         zCVob* except = nullptr) const;
    // The same from the root; the polygon form appends each polygon once.
    void GatherVobsInBox(const zTAlignedBox3D& box, std::vector<zCVob*>& found, zCVob* except = nullptr) const {
        GatherVobsInBox(rootNode, found, box, except);
    }
    void GatherPolysInBox(const zTAlignedBox3D& box, std::vector<zCPolygon*>& found) const;

    // While set, rays hit polygons whose material lets them pass otherwise
    // (the static lighting sets it for its duration).
    static bool s_testNoCollDetPolys;
    // Stamp of the current gathering query (objects carry the last one that
    // met them) and of the current frame.
    static int32_t s_queryStamp;
    static int32_t s_frameStamp;
    static void NextQueryStamp();
    // The tree last loaded, built, saved or drawn.
    static zCBspTree* s_currentTree;

    // ---- ray cache support ----
    // Reference-counted edge lines of the leaf's polygons.
    static void AcquirePolyPluecker(zTBspLeaf* leaf);
    static void ReleasePolyPluecker(zTBspLeaf* leaf);

    // ---- the fields the drawing and the world use ----
    int32_t staticLightOn = 1;
    float vobClipDistance = 0.0f;
    zTPlane3D vobClipPlane{0.0f, zVECTOR3(0, 0, 1)};
    int32_t vobClipPlaneSigns = 0;
    int32_t showVobInfo = 0;
    int32_t statLeafsDrawn = 0;
    int32_t statVobsDrawn = 0;
    int32_t frameCounter = 0;
    int32_t isCompiled = 0;

    // The leaf fault ("vobs still in it's lists") appears once per run.
    static bool s_leafFaultShown;
    // An object's leaf list (the leafs repair it when they go).
    static std::vector<zTBspLeafRef>& LeafRefsOf(zCVob* vob);

    // ---- drawing (level and objects, the visibility walk) ----
    // One frame for the active camera.
    void Render();
    // One level polygon; bits 0 to 3 of the mask select the side planes to
    // clip against. 1 when queued or a visible portal.
    int RenderPolygon(zCPolygon* poly, int clipMask);
    void AnimatePolygonWaves(zCPolygon* poly);
    void LightPolygon(zCPolygon* poly, bool forceVertexLight);
    void SpawnWaterEffect(float wave, zCPolyVertex* vertex, zCMaterial* material);
    int ProjectPolygon(zCPolygon* poly);
    int ProjectPolygonLit(zCPolygon* poly);
    // Draws the objects collected this frame.
    void RenderVobList();
    // Per-leaf light lists for the polygon lighting (A still, B moving).
    void CollectLeafLights(zTBspLeaf* leaf);

    // ---- drawing switches and settings (the world, the game and the
    // console set them) ----
    static int32_t s_viewerLightRange;  // 50 or less: no viewer light
    static bool s_waveAniEnabled;  // [ENGINE] zWaterAniEnabled
    static bool s_tnlEnabled;  // "ZTOGGLE TNL"
    static bool s_showPortals;  // "ZTOGGLE SHOWPORTALS"
    static bool s_showLightVobs;
    static bool s_renderVobs;
    static bool s_showHelperVisuals;  // "ZTOGGLE SHOWHELPVERVISUALS"
    static bool s_ambientVobsEnabled;
    static bool s_skyRenderFirst;  // [ENGINE] zSkyRenderFirst
    static int s_skyRelightFrames;  // outdoor frames still to relight the sky (2 at program start)
    // The timer whose times drive cloud shadows, scrolling and light
    // animation (the global frame timer when null).
    static zCFrameTimer* s_frameTimer;
    // Spawns a water particle effect of that name at the position (by
    // default a particle effect on an object of its own; tests record).
    using SpawnEffectFunc = void (*)(const char* name, const zVECTOR3& position, bool underwater);
    static SpawnEffectFunc s_spawnEffect;
    // The start sector the last indoor frame found, -1 for none.
    static int s_lastStartSector;
    // Debug texts of the walk at virtual screen positions (0..8191); the
    // screen's text output when set (tests record).
    using DebugPrintFunc = void (*)(int x, int y, const zSTRING& text);
    static DebugPrintFunc s_debugPrint;

    // Draws one object (the world's object drawing); 1 when drawn.
    static int DrawVob(zCVob* vob, int clipFlags);
    static int ZBiasOf(const zCVob* vob);
    // The object's distance fade (zCVob::GetVisualFadeAlpha): 1 when near,
    // falling to 0 at its far distance, limited by its visual alpha.
    static float FadeAlphaOf(zCVob* vob, float distance);
    // The 256 entries of alpha-sorted objects and their fill count.
    static zCRndAlphaSortObject_Vob* GetAlphaVobPool();
    static int& AlphaVobPoolCount();

private:
    friend class zCBspTreeFile;
    friend struct zCBspTreeTestAccess;

    void InitTree();
    void ReplaceVobsOf(zTBspBase* oldRoot);
    bool TraceRayNode(zTBspBase* node, zVECTOR3 s, zVECTOR3 e, zVECTOR3& hit);
    bool TraceRayLeaf(zTBspLeaf* leaf, const zVECTOR3& s, const zVECTOR3& e, zVECTOR3& hit);
    void AllocStores(int nodes, int leafs, int polyRefs);
    zTBspBase* ConvertNode(const zCBspBuildNode* source, zTBspNode* parent, bool outdoor);
    void MarkPolysLightKeepable();
    void SortPolyRuns();
    void PlaceVobByBox(zCVob* vob);
    // Appends the objects of the leaf whose box meets the box and whose
    // query stamp is not the current one, stamping them, in the order of the
    // leaf's list (through its object grid when it has one); the count added.
    static int GatherLeafVobs(const zTBspLeaf* leaf, const zTAlignedBox3D& box, std::vector<zCVob*>& found);
    void PlaceLightByRange(zCVobLight* light);
    void InsertLightIntoLeaf(zTBspLeaf* leaf, zCVobLight* light);

    // Drawing walk (zBspRender.cpp).
    void RenderIndoorNode(zTBspBase* node, int clipFlags);
    void RenderOutdoorNode(zTBspBase* node, int clipFlags, zTAlignedBox3D cellBox, bool collectVobs);
    void RenderLeafIndoor(zTBspLeaf* leaf, int clipFlags);
    void RenderLeafOutdoor(zTBspLeaf* leaf, int clipFlags);
    // A portal met by the outdoor walk (zBspSectorRender.cpp).
    void RenderOutdoorPortal(zCPolygon* portal, int clipFlags);
    void CollectNodeVobs(zTBspBase* node, int clipFlags);
    void CollectLeafVobsIndoor(zTBspLeaf* leaf, const float* rect);
    void CollectLeafVobsOutdoor(zTBspLeaf* leaf);
    void CollectLeafVobLights(zTBspLeaf* leaf);
    void MarkAllLeafsActive();
    int ProjectCorners(zCPolygon* poly, bool clampToViewport);

    zTBspBase* rootNode = nullptr;
    zCMesh* levelMesh = nullptr;  // one reference
    std::unique_ptr<zCPolygon*[]> polyRefList;
    std::unique_ptr<zTBspNode[]> nodeStore;
    std::unique_ptr<zTBspLeaf[]> leafStore;
    int32_t nodeCount = 0, leafCount = 0, polyRefCount = 0;
    std::vector<zCVob*> frameVobList;
    std::vector<zCVobLight*> frameLightList;
    std::vector<zTBspSector*> sectorList;  // owned
    std::vector<zCPolygon*> portalPolyList;
    int32_t treeMode = zBSP_MODE_INDOOR;
    zCRayCache* nextRayCache = nullptr;

    // Conversion cursors.
    zTBspNode* nodeCursor = nullptr;
    zTBspLeaf* leafCursor = nullptr;
    zCPolygon** polyRefCursor = nullptr;
};
