// zCWorld: the container of everything in a level. It holds the tree of
// world objects (vobs), the level's spatial tree, the list of awake objects
// that get their per-frame step, a name hash for lookups, and the callbacks
// that run at the end of each frame.
//
// Tree nodes link new children in front of their siblings, so the child
// order is newest first. The world holds one reference to every vob in it.
// The name hash has 2048 buckets chosen by the CRC-32 of the name; a bucket
// keeps its vobs in insertion order until a removal moves its last entry
// into the hole.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/foundation/zTree.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zTraceRay.h"
#include "engine/world/zVob.h"

#include <cstdint>
#include <string>
#include <vector>

class zCArchiver;
class zCPlayerGroup;
class zCRayCache;
class zCSession;
class zCSkyControler;
class zCVobLevelCompo;
class zCViewCamera;
class zCZone;
struct zTWorldZones;
class zCWayNet;
class zCWorld;

// The state of the one world file being read or written (worlds are read
// and written on the main thread, one file at a time).
struct zTWorldFileGlobals {
    // How OpenWorldFile reads (0 complete world, 1 savegame objects over a
    // kept static world, 2 static part only, 3 complete world with hidden
    // level components, 4 uncompiled world, 5 subtree import).
    int loadMode = 0;
    // How WriteWorldFile writes (0 savegame state, 1 compiled world,
    // 2 exported subtree, 3 static part only).
    int saveMode = 1;
    zCTree_Vob* writeRoot = nullptr;
    int writeWaynet = 1;
    int saveLevelMeshes = 0;
    int childCounter = 0;
    // Vobs kept while reading, in reading order (one reference each).
    std::vector<zCVob*> readList;
    zCTree_Vob* importParent = nullptr;
    zCVobLevelCompo* importTarget = nullptr;
    int importMerge = 0;
    zCVob* importResult = nullptr;
    // Level components read now do not load their visuals.
    int ignoreLevelCompoVisuals = 0;
    // The level's spatial tree was compiled in this run of the program.
    int bspCompiledThisRun = 0;
    // The world's own chunk was found by the last read.
    int worldChunkRead = 0;
    // The file being read (for messages), and the first thing found wrong
    // with it: a read with a reason here failed.
    zSTRING readFileName;
    zSTRING damage;
    // A trial read proves a file readable before the world it is meant for
    // is changed: objects read in it are not told that a world was loaded.
    int trialRead = 0;
};
extern zTWorldFileGlobals zworldFile;

// Deepest object tree a world file may hold; deeper entries are read under
// the deepest allowed parent.
constexpr int zWORLD_MAX_TREE_DEPTH = 1024;

// The cutscene player as the world sees it: an archived object with a
// per-frame step (the game's player derives from it).
class zCCSPlayerBase : public zCObject {
    // clang-format off
    zCLASS_DECLARATION(zCCSPlayerBase)
public:
    // Called once per frame by the world's render step.
    virtual void ProcessFrame() {}
    // Stops everything the player runs and leaves its manager.
    virtual void StopAndUnregister() {}
    // clang-format on
};

// Where a world gets a new cutscene player: from the cutscene manager of the
// session that owns it (installed by the session; null: the world keeps
// the player it has).
using zTCutscenePlayerSource = zCCSPlayerBase* (*)(zCSession* session, zCWorld* world);

// Where a world reports the progress of reading or writing its file (the
// interface layer's progress bar implements it).
class zCWorldProgress {
public:
    virtual ~zCWorldProgress() = default;
    virtual void SetPercent(int percent) = 0;
    // Maps 0 to 100 into low to high until the sub-range is left.
    virtual void EnterSubRange(int low, int high) = 0;
    virtual void LeaveSubRange() = 0;
};

// Runs once for every vob of a tree walk.
class zCVobCallback {
public:
    virtual ~zCVobCallback() = default;
    virtual void HandleVob(zCVob* vob, void* parameter) = 0;
};

// Runs at the end of each frame pass of the worlds it is registered with.
class zCWorldPerFrameCallback {
public:
    virtual ~zCWorldPerFrameCallback() = default;
    virtual void DoWorldPerFrameCallback(zCWorld* world, zCViewCamera* camera) = 0;
};

class zCWorld : public zCObject {
    zCLASS_DECLARATION(zCWorld)
public:
    static constexpr int VOB_HASH_SIZE = 2048;

    zCWorld();
    // Every vob leaves the world.
    ~zCWorld() override;

    // ---- operations the game's world overrides, in slot order ------------
    // World files: reading and writing levels and savegames.
    virtual int OpenWorldFile(const zSTRING& fileName, int loadMode);
    virtual int WriteWorldFile(const zSTRING& fileName, int saveMode, int binary, int saveLevelMesh);
    virtual zCVob* ImportVobSubtree(const zSTRING& fileName, zCTree_Vob* parent, int merge);
    virtual int ExportVobSubtree(const zSTRING& fileName, zCVob* vob, int binary, int saveLevelMesh);
    // ClearVobs(null), then ClearStaticWorld.
    virtual void ClearAll();
    // Removes every vob of the subtree (null: the whole tree, which also
    // resets the world's lists), leaves first; 1 when the node's vob left.
    virtual int ClearVobs(zCTree_Vob* node = nullptr);
    virtual int ClearVobsToRenew(zCTree_Vob* node = nullptr) { return ClearVobs(node); }
    // Clears the level geometry and places every vob anew.
    virtual void ClearStaticWorld();
    // Loads the textures of the level's materials and lightmaps (with every
    // frame of their animations) and hands them to the device now; a world
    // file load ends with it (the progress at 100, the load screen still
    // up), so that the first frame after the load reads, converts and
    // uploads none of them. The number of textures that did not come ready.
    int PrepareLevelForDrawing();
    // Every object of the subtree (null: the whole tree) finds its floor
    // and its leafs anew.
    void PlaceVobSubtreeInBsp(zCTree_Vob* node);
    // A compiled world's occluder polygons (no portals) get the red
    // "Occluder_Poly_Mat"; returns how many.
    int MarkOccluderPolys();
    // Inserts the vob (with its subtree when it brings one) under the
    // parent node; a null parent means the root. Null when the vob is null
    // or already in a world.
    virtual zCTree_Vob* InsertVobUnder(zCVob* vob, zCTree_Vob* parent);
    // Removes one vob; its children stay in the world under its parent.
    virtual void DetachVob(zCVob* vob);
    // Removes a vob with its whole subtree; the subtree keeps its nodes.
    virtual void DetachVobSubtree(zCVob* vob);
    // Moves the vob's subtree under a new parent node (null: no parent).
    virtual void ReparentVobSubtree(zCVob* vob, zCTree_Vob* newParent);
    // The world's player group; the engine's world has none (null).
    virtual zCPlayerGroup* ReservedQuery() { return nullptr; }
    virtual zCVob* FindVobInTree(zCVob* vob, zCTree_Vob* node = nullptr);
    // Id 1 finds the first vob in pre-order (every vob has id 1); any other
    // id finds nothing.
    virtual zCVob* FindVobById(uint32_t id, zCTree_Vob* node = nullptr);
    // The first vob of the name's bucket with exactly this name (case
    // sensitive); null for the empty name.
    virtual zCVob* LookupVobByName(const zSTRING& name);
    // Appends every vob with exactly this name, in bucket order.
    virtual void LookupVobsByName(const zSTRING& name, std::vector<zCVob*>& result);
    // Vobs of exactly the class / of the class or a subclass, pre-order.
    virtual void CollectVobsOfClass(const zCClassDef* classDef, std::vector<zCVob*>& result,
                                    zCTree_Vob* node = nullptr);
    virtual void CollectVobsDerivedFrom(const zCClassDef* classDef, std::vector<zCVob*>& result,
                                        zCTree_Vob* node = nullptr);
    // Registration hooks; return the new vob count.
    virtual int OnVobAdded(zCVob* vob);
    virtual int OnVobRemoved(zCVob* vob);
    // Draws the way net through the camera when it is shown.
    virtual void NotifyWayNet(zCViewCamera* camera);  // (defined in zWaynetDraw.cpp for charmove)

    // ---- archive form and world files (zWorldFile.cpp) --------------------
    // The world's chunks in order: "MeshAndBsp", "VobTree",
    // "CutscenePlayer", "SkyCtrl", "WayNet", "EndMarker".
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // ---- sky and cutscenes ----------------------------------------------------
    // The controller for the level's kind (outdoor tree: outdoor controller),
    // made on first use by class name; null when the class does not exist.
    zCSkyControler* PickSkyControler();
    // Reads the sky of a world without level geometry as the class in the
    // file says.
    void ReadSkyControlerOfFile(zCArchiver& arc);
    zCSkyControler* GetActiveSkyControler() const { return activeSkyControler; }
    // Replaces the outdoor controller: the old one is released, the new one's
    // reference passes to the world (none is added). Where the old one was the
    // active controller the new one takes its place.
    void SetSkyControlerOutdoor(zCSkyControler* controller);
    zCCSPlayerBase* GetCutscenePlayer() const { return cutscenePlayer; }
    // Not owned; null: no progress is shown.
    void SetProgressBar(zCWorldProgress* progress) { progressBar = progress; }
    zCWorldProgress* GetProgressBar() const { return progressBar; }
    // Takes a reference.
    void SetCutscenePlayer(zCCSPlayerBase* player);

    // ---- frame pass (zWorldRender.cpp) -------------------------------------------
    // Draws the world through the camera and moves it by one frame.
    virtual void Render(zCViewCamera& camera);
    // Negative: the frame timer advances by the real elapsed time; else by
    // exactly that many seconds.
    static void AdvanceClock(float seconds);
    void DrawZoneDebugInfo();
    void DrawTextureStatistics();
    // Debug listings; their lines go to the log-line sink when one is set.
    void LogStatus();
    void LogVobTree();
    void LogActiveVobs();
    // A world counts as loaded once it was read from a file.
    virtual bool IsLoaded() const;
    // The zone pass around the camera (zWorldZones.cpp).
    virtual void ProcessZones();
    // Hours of the zone overlay for a sky time of day (0 is noon).
    static zSTRING FormatHours(float timeOfDay);
    // The screen-text writer of the overlays (virtual coordinates, 8192 per
    // side) and the receiver of debug listings, installed by the interface
    // layer; null: nothing is shown.
    using OverlayTextSink = void (*)(int x, int y, const zSTRING& text);
    using LogLineSink = void (*)(const zSTRING& line);
    static OverlayTextSink s_overlayTextSink;
    static LogLineSink s_logLineSink;
    int GetFrameCounter() const { return frameCounter; }
    // Counts a world frame that is simulated without being drawn (drawing
    // counts the others), so that work done every n-th frame keeps its pace.
    void CountUndrawnFrame() { ++frameCounter; }
    void SetShowZones(int on) { showZones = on; }
    int GetShowZones() const { return showZones; }
    void SetShowTextureStats(int on) { showTextureStats = on; }
    int GetShowTextureStats() const { return showTextureStats; }
    void SetShowWaynet(int on) { showWaynet = on; }
    void SetShowTraceRays(int on) { showTraceRays = on; }
    int GetShowTraceRays() const { return showTraceRays; }
    // Every drawn vob shows its box, axes and name ("ZTOGGLE VOBBOX").
    void SetShowVobBoxes(int on) { showVobBoxes = on; }
    int GetShowVobBoxes() const { return showVobBoxes; }
    // Texture animations of materials run while on ("ZTOGGLE MATMORPH").
    static int s_materialMorph;
    int GetCompiled() const { return compiled; }
    // Process-wide stamp of rendered world frames.
    static int s_renderFrameStamp;
    // The immediate-load time the first frame after a load or clear allows.
    static const float kLoadBudgetMillis;

    // ---- the tree ---------------------------------------------------------------
    zCTree_Vob* InsertVob(zCVob* vob) { return InsertVobUnder(vob, &globalVobTree); }
    // Null when the parent is null or in no tree.
    zCTree_Vob* InsertVobBelow(zCVob* vob, zCVob* parentVob);
    void MoveVobSubtreeTo(zCVob* vob, zCVob* newParentVob);
    void MoveVobSubtreeToTop(zCVob* vob) { ReparentVobSubtree(vob, &globalVobTree); }
    zCTree_Vob* GetGlobalVobTree() { return &globalVobTree; }
    // Post-order (children first); the next sibling is read before a node
    // is visited, so the callback may remove the visited vob.
    void WalkVobTree(zCVobCallback& callback, void* parameter, zCTree_Vob* node = nullptr);
    // The node, its descendants, and its following siblings with theirs.
    int CountSubtreeNodes(const zCTree_Vob* node) const;
    int GetVobCount() const { return vobCount; }
    zCPlayerGroup* GetPlayerGroup() { return ReservedQuery(); }

    // ---- name hash ---------------------------------------------------------------
    void AddVobToNameHash(zCVob* vob);
    void RemoveVobFromNameHash(zCVob* vob);
    // The vobs of one bucket in bucket order (for listings and tests).
    std::vector<zCVob*> GetNameHashBucketVobs(int bucket) const { return vobHash.Bucket(bucket); }

    // ---- active vobs ---------------------------------------------------------------
    // Kept by the vobs' sleep-mode changes.
    void AddActiveVob(zCVob* vob);
    void RemoveActiveVob(zCVob* vob);
    int GetNumActiveVobs() const { return static_cast<int>(activeVobList.size()); }
    bool IsActiveVob(const zCVob* vob) const;
    // The per-frame step of every vob awake when the walk starts: vobs
    // woken during the walk start next frame, vobs removed during it are
    // skipped.
    void ProcessActiveVobs();

    // ---- frame callbacks -----------------------------------------------------------
    void AddFrameCallback(zCWorldPerFrameCallback* callback);
    void RemoveFrameCallback(zCWorldPerFrameCallback* callback);
    int GetNumFrameCallbacks() const { return static_cast<int>(perFrameCallbackList.size()); }
    void RunFrameCallbacks(zCViewCamera* camera);

    // ---- level ---------------------------------------------------------------------------
    zCBspTree* GetBspTree() { return &bspTree; }
    // The waypoint network; never null. Renewed when all objects are cleared.
    zCWayNet* GetWayNet() const { return waynet; }
    // 1 for null, for a vob that is no zone, and for any vob while zones
    // are placed in the tree.
    int VobBelongsInBsp(const zCVob* vob) const;

    // ---- zones --------------------------------------------------------------------------
    // Registration (insert and remove do it for every zone), the default zone
    // of a class (the most recently inserted), and the per-frame zone pass
    // that applies the zones around the active camera family by family.
    void AddZone(zCZone* zone);
    void RemoveZone(zCZone* zone);
    void UpdateZone(zCZone* zone);
    zCZone* FindDefaultZone(const zCClassDef* zoneClass) const;
    const std::vector<zCZone*>& GetZoneGlobalList() const;
    const std::vector<zCZone*>& GetZoneActiveList() const;

    // ---- ray casts (level and objects) ---------------------------------------------
    // ---- static lighting (zWorldLight.cpp) ---------------------------------------
    // Bakes the static lights into the corner colours of the level mesh (of
    // the level components while the world has no compiled tree). A lightmap
    // quality other than 0 asks for lightmaps as well; box limits them.
    void CalcStaticLight(int lightmapQuality, const zTAlignedBox3D* box);
    void CalcStaticVertexLight();

    // ---- ray casts (level and objects, zWorldRayCast.cpp) ------------------------
    // 1 for a hit; the details are in the trace report until the next cast.
    int RayCastAny(const zVECTOR3& start, const zVECTOR3& ray, const std::vector<zCVob*>* ignoreList, int flags);
    int RayCastNearest(const zVECTOR3& start, const zVECTOR3& ray, const std::vector<zCVob*>* ignoreList, int flags);
    int RayCastAnyIgnoring(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags);
    int RayCastNearestIgnoring(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags);
    // The ray cache serves the level test of this one cast.
    int RayCastAnyCached(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags, zCRayCache* rayCache);
    int RayCastNearestCached(const zVECTOR3& start, const zVECTOR3& ray, zCVob* ignoreVob, int flags,
                             zCRayCache* rayCache);
    const zTTraceRayReport& GetTraceRayReport() const { return traceRayReport; }

    // ---- owner and settings ------------------------------------------------------------
    // A world that gets its session also gets a cutscene player from it.
    void SetOwnerSession(zCSession* session);
    // Stops and unregisters the cutscene player and takes a new one from the
    // session's manager (when the world clears its objects).
    void RenewCutscenePlayer();
    static void SetCutscenePlayerSource(zTCutscenePlayerSource source) { cutscenePlayerSource = source; }
    zCSession* GetOwnerSession() const { return ownerSession; }
    const zSTRING& GetWorldName() const { return worldName; }
    float GetVobFarClipZScalability() const { return vobFarClipZScalability; }
    void SetVobFarClipZScalability(float scale) { vobFarClipZScalability = scale; }
    float GetVobFarClipZ() const { return vobFarClipZ; }
    void SetVobFarClipZ(float distance) { vobFarClipZ = distance; }
    int GetTraceRayIncludesIgnored() const { return traceRayIncludesIgnored; }
    void SetTraceRayIncludesIgnored(int on) { traceRayIncludesIgnored = on; }
    int GetLoadBudgetPending() const { return loadBudgetPending; }
    int GetUseLightmaps() const { return useLightmaps; }

    // The static vob far-clip scale read from the ini file by the first
    // world ([ENGINE] zVobFarClipZScale); -1 until read.
    static float s_vobFarClipZScale;

protected:
    // The name hash: 2048 buckets by the name's CRC, each in insertion order
    // until a removal moves its last entry into the hole. Beside the buckets
    // an open hash over the full 32-bit CRC finds a name's entries at once.
    // An entry keeps a copy of the name, its CRC and its bucket slot, so
    // lookups and removals touch no other vob; a vob keeps its entry.
    class zCVobNameHash {
    public:
        // The new entry's number.
        int32_t Insert(zCVob* vob, const zSTRING& name, uint32_t crc);
        void Remove(int32_t entry);
        zCVob* First(const zSTRING& name, uint32_t crc) const;
        void All(const zSTRING& name, uint32_t crc, std::vector<zCVob*>& result) const;
        std::vector<zCVob*> Bucket(int bucket) const;

    private:
        struct Slot {
            uint32_t crc;
            uint32_t entry;  // number + 1; 0: free
        };
        struct Entry {
            zCVob* vob;
            std::string name;
            uint32_t crc;
            uint32_t bucketSlot;
        };
        template <class F>
        void ForEachNamed(const zSTRING& name, uint32_t crc, F&& visit) const {
            if (slots.empty()) return;
            const size_t mask = slots.size() - 1;
            for (size_t i = Home(crc); slots[i].entry; i = (i + 1) & mask) {
                if (slots[i].crc != crc) continue;
                const Entry& entry = entries[slots[i].entry - 1];
                if (entry.name.size() == name.size() && entry.name == name) visit(entry);
            }
        }
        // CRCs of similar names share patterns in their low bits: the home
        // slot is taken from the high bits of a multiplicative hash.
        size_t Home(uint32_t crc) const { return (crc * 2654435761u) >> shift; }
        void Grow();
        void Place(uint32_t crc, uint32_t entry);

        std::vector<uint32_t> buckets[VOB_HASH_SIZE];  // entry numbers
        std::vector<Slot> slots;
        std::vector<Entry> entries;
        std::vector<uint32_t> freeEntries;
        size_t count = 0;
        int shift = 32;
    };

    void RemoveVobFromLists(zCVob* vob);
    void TraceLevel(const zVECTOR3& start, const zVECTOR3& ray, int flags);
    bool VobTestable(zCVob* vob, const std::vector<zCVob*>* ignoreList, int flags) const;
    void WriteVobSubtree(zCArchiver& arc, zCTree_Vob* node, bool top);
    void SaveLevelMesh(zCVob* vob);
    void ReportTreeProgress(zCArchiver& arc, bool reading);
    void ReadVobTree(zCArchiver& arc);
    void ReadMeshAndBsp(zCArchiver& arc, bool keepStatic, int& staticRead);
    // Opens the file and reads it into this world in the current load mode;
    // 0 when the file is missing or damaged (the reason in the log).
    int ReadWorldArchive(const zSTRING& fileName, const char* what);
    // Reads the file in the given mode into a scratch world of this world's
    // class: 1 when the whole file could be read.
    int TrialReadWorldFile(const zSTRING& fileName, int loadMode, const char* what) const;
    // Nothing a load could change or lose is in the world yet.
    bool IsEmptyForLoad() const;
    void WriteMeshAndBsp(zCArchiver& arc);
    int RemoveVobSubtree(zCTree_Vob* node, int top);
    void WalkVobTreeNode(zCTree_Vob* node, zCVobCallback& callback, void* parameter);
    void CollectVobs(const zCClassDef* classDef, bool derived, std::vector<zCVob*>& result, zCTree_Vob* node);

    zCTree_Vob globalVobTree;
    zTTraceRayReport traceRayReport;
    zCSession* ownerSession = nullptr;
    zSTRING worldName;
    int32_t compiled = 0;
    int32_t compiledEditorMode = 0;
    int32_t traceRayIncludesIgnored = 0;
    int32_t useLightmaps = 1;
    int32_t frameCounter = 0;
    float vobFarClipZ = 5000.0f;
    float vobFarClipZScalability = 1.0f;
    std::vector<zCVob*> traceRayVobList;
    std::vector<zCVob*> traceRayIgnoreList;
    int32_t loadBudgetPending = 1;
    int32_t showWaynet = 0;
    int32_t showTraceRays = 0;
    int32_t showTextureStats = 0;
    int32_t progressFileSize = 0;
    int32_t progressStartPos = 0;
    int32_t vobCount = 0;
    std::vector<zCWorldPerFrameCallback*> perFrameCallbackList;
    int32_t placeZonesInBsp = 0;
    int32_t showZones = 0;
    int32_t showVobBoxes = 0;
    zCBspTree bspTree;
    std::vector<zCVob*> activeVobList;
    std::vector<zCVob*> walkList;
    zCVobNameHash vobHash;
    zCWayNet* waynet = nullptr;  // one reference

    // The zone lists, the zone box sorter and its query handle.
    zTWorldZones* zones = nullptr;
    void ClearZoneSorter();
    void DestroyZones();
    zCSkyControler* skyControlerIndoor = nullptr;  // one reference
    zCSkyControler* skyControlerOutdoor = nullptr;  // one reference
    zCSkyControler* activeSkyControler = nullptr;  // one of the two
    zCCSPlayerBase* cutscenePlayer = nullptr;  // one reference
    static zTCutscenePlayerSource cutscenePlayerSource;
    int32_t farClipAlphaFade = 0;
    zCWorldProgress* progressBar = nullptr;

public:
    // (needed by world compile)
    // ---- static compile (zWorldCompile.cpp) ----------------------------------
    // Builds the level's tree once from the level components (tree mode 0
    // indoor with portals, 1 outdoor with sectors); does nothing when the
    // world is compiled. The level components leave the world with the
    // remove flag, else they stay hidden. In editor mode no portals or
    // sectors are made and triangles are not merged. A polygon list receives
    // the level's polygons.
    void CompileWorld(int treeMode, float optimize, int removeLevelCompos, int editorMode,
                      std::vector<zCPolygon*>* polyList);
    // Adds the meshes of the subtree's level components to the build tree;
    // 1 when the node's own object left the world.
    int CollectLevelCompoMeshes(zCTree_Vob* node, int removeLevelCompos);
    // Merges the subtree's small static objects into the build tree's mesh
    // (they leave the world); 1 when the node's own object left.
    int MergeStaticVobsIntoLevel(zCTree_Vob* node);
    // Objects above this many polygons stay objects.
    static constexpr int kMaxMergedVobPolys = 169;
    // Outdoor compiles merge static objects when this is set or the command
    // line holds "MERGEVOBSWITHLEVEL".
    static bool s_mergeVobsWithLevel;
    // Objects and polygons merged by the last outdoor compile.
    static int s_statVobsMerged;
    static int s_statPolysMerged;

    // ---- lightmaps (zWorldLightmaps.cpp) ---------------------------------------
    // The rectangle a surface's lightmap covers on the plane of its first
    // polygon: u runs along axis2, v along axis1.
    struct zTLightmapRect {
        zVECTOR3 origin{0, 0, 0};
        zVECTOR3 axis1{0, 0, 0};
        zVECTOR3 axis2{0, 0, 0};
        float umin = 0, umax = 0, vmin = 0, vmax = 0;
        int nu = 0, nv = 0;  // patches used
        int su = 0, sv = 0;  // texture size
        bool fits = false;
    };
    struct zTPatchMap;
    // Lightmaps for the polygons of the compiled level (box: only those
    // whose box meets it); false and nothing done for an uncompiled world.
    // Quality 1 (or less) uses patches of 62.5 units, 2 of 50, 3 and above
    // of 25.
    bool GenerateLightmaps(int quality, const zTAlignedBox3D* box);
    // Groups the candidates into surfaces and lights each; the number of
    // surfaces.
    int BuildLightmapSurfaces(const zTAlignedBox3D* box);
    bool FitLightmapRect(const std::vector<zCPolygon*>& surface, zTLightmapRect& rect) const;
    // A new patch map (the caller deletes it with FreePatchMap).
    zTPatchMap* BuildPatchMap(const std::vector<zCPolygon*>& surface);
    static void FreePatchMap(zTPatchMap* map);
    void LightPatchMap(zTPatchMap& map);
    void GenerateLightmapFromPatchMap(zTPatchMap& map);
    // Patch size of the current or last lightmap run and the lightmaps made.
    static float s_lightmapPatchSize;
    static int s_lightmapsMade;

private:
    zCBspBuildTree* bspBuildTree = nullptr;  // owned while compiling
    std::vector<zCVobLight*> lightmapLights;
    void MergeStaticVobsStep(bool sectors);

private:
    // (needed by worldframe)
    // One step of fetching the data of a vob that the object pass visits
    // soon (zWorldRender.cpp); the vob comes up after `stage` others.
    static void PrefetchVobStage(const zCVob* vob, size_t stage);
};
