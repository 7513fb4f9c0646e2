// zCMesh: the static polygon mesh (level geometry, object visuals, the small
// quads of decals and the sky). It owns its polygons and vertices, keeps a
// bounding box and an oriented-box tree, and is a visual. Meshes live in one
// process-wide list so that a mesh loaded by name can be shared.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCMaterial;
class zCVobLight;
class zCWorld;
class zCBspTree;
class zCLightMap;
struct zTRenderContext;

class zCMesh : public zCVisual {
    zCLASS_DECLARATION(zCMesh)
public:
    // Named "#" plus the number of living meshes; heads the mesh list.
    zCMesh();
    ~zCMesh() override;

    // The loaded mesh of that registry name (upper case, no directory), with
    // one more reference; null when none is loaded.
    static zCMesh* FindLoaded(const zSTRING& name);
    static int GetNumMeshes() { return s_numMeshes; }
    // The mesh of a file name, with one reference for the caller: a loaded
    // one, else the compiled file in "DIR_COMPILED_MESHES"; null when nothing
    // loads. Names must stay below the mesh directories: absolute paths,
    // drive letters and ".." are refused with a Fault.
    static zCMesh* LoadByName(const zSTRING& fileName, bool noMerge = false);
    // Read compiled files (and write them after imports).
    static bool s_autoConvertMeshes;

    // New unnamed meshes of fixed shape (100 x 100 in the x-y plane).
    static zCMesh* MakeQuad(bool twoSided);
    static zCMesh* MakeTri();

    const zSTRING& GetMeshName() const { return meshName; }
    void SetMeshName(const zSTRING& name);

    // ---- editing ----
    zCPolyVertex* AddVertex(const zVECTOR3& position);
    zCPolyVertex* AddVertex(zCPolyVertex* vertex);
    // The first vertex within 0.01 in every coordinate, or null. Uses the
    // sorted index while it is active.
    zCPolyVertex* SearchVertex(const zVECTOR3& position) const;
    zCPolyVertex* AddVertexSmart(const zVECTOR3& position);
    zCPolygon* AddPoly();
    zCPolygon* AddPoly(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c);
    zCPolygon* AddPoly(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCPolyVertex* d);
    // Takes over the polygon (it must come from new).
    zCPolygon* AddPoly(zCPolygon* poly);
    void DeletePoly(zCPolygon* poly);
    void DeletePolyAndOrphanVerts(int index);
    void RemoveDegeneratePolys();
    void SetMaterial(zCMaterial* material);
    void CalcNormals();
    // Every polygon's features get its plane normal.
    void SetFlatFeatureNormals();
    void FreeGeometry();

    // ---- storage ----
    // After a read the records sit in blocks: vertices and polygons, the
    // corners' pointers, and the features (the shared table in shared mode,
    // the corners' own features in per-polygon mode). Every
    // operation that adds or removes records or changes a polygon's corners
    // first hands the blocks to the record pools (ReleaseBlockStorage); the
    // records then return to their pools one by one. Sorting the lists moves
    // no record and keeps the blocks.
    bool HasBlockStorage() const { return polyArray != nullptr || vertArray != nullptr || cornerVerts != nullptr; }
    void BuildPointerArrays() {}  // the pointer lists always exist
    void ReleaseBlockStorage();
    // Shared features: one record per vertex for every group of corners whose
    // normals are within dot 0.7 and texture coordinates within 0.03; the
    // corners point into one block. An already shared mesh stays as it is.
    void ShareFeatures();
    // Every polygon gets its own copies of the features it points to.
    void UnshareFeatures();
    int GetNumFeat() const { return numFeat; }
    zCPolyFeature* Feature(int i) const { return featArray + i; }
    // Sorts the polygons by their place in the given list, then the vertices
    // (and shared features) by the first polygon that uses them. Polygons
    // missing from the list go to the end, unused vertices too.
    void SortByPolyOrder(zCPolygon* const* order, int count);
    // Polygons of one material become neighbours, the materials in the order
    // of their first polygon (as the loader does).
    void SortByMaterial();

    // The vertex search index belongs to the mesh being built.
    static void SetVertexIndexActive(zCMesh* mesh, bool on);

    // ---- geometry ----
    // exact: the box of the vertices; else the oriented-box tree (depth 3) is
    // built and the box taken from it. Empty meshes get +-0.1.
    void CalcBBox3D(bool exact);
    void TransformVerts(const zMATRIX4& matrix, bool recalc);
    void StretchXZ(float sx, float sz);
    void Translate(const zVECTOR3& offset);
    // False with one Fault per mesh when a polygon other than a portal has
    // no material (imported content is refused, the program goes on).
    bool CheckForMaterials() const;

    int GetNumPoly() const { return static_cast<int>(polyList.size()); }
    int GetNumVert() const { return static_cast<int>(vertList.size()); }
    zCPolygon* Poly(int i) const { return polyList[static_cast<size_t>(i)]; }
    zCPolyVertex* Vertex(int i) const { return vertList[static_cast<size_t>(i)]; }
    const zTAlignedBox3D& GetBBox3D() const { return bbox3D; }

    // ---- processing ----
    // Corner normals: 0 smoothed by the material's angle (same material
    // only), 1 smoothed over every neighbour, 2 flat.
    void ComputeFeatureNormals(int mode);
    // Merges neighbouring coplanar polygons of one material into convex
    // polygons of at most 21 corners; merged-away polygons are deleted.
    // Returns how many went.
    int ConvertTrisToPolys(bool sectorOnly);
    static bool TexMappingConsistent(const std::vector<zCPolyVertex*>& verts, const std::vector<zCPolyFeature>& feats);
    // The feature table of the compiled file: per vertex, corners whose
    // normals are within dot 0.7 and whose texture coordinates are within
    // 0.03 share one record. cornerIndex[p][k] is corner k of polygon p.
    std::vector<zCPolyFeature> ShareFeatureTable(std::vector<std::vector<uint32_t>>& cornerIndex) const;
    // Appends a copy of the other mesh moved by the matrix; vertices at the
    // same place (0.01) are reused unless s_skipVertexWeld is set.
    void MergeMesh(const zCMesh& other, const zMATRIX4& matrix);
    static bool s_skipVertexWeld;
    void ResetStaticLight();
    // One static light on every polygon (zMeshStaticLight.cpp); the matrix
    // takes the mesh to the world.
    void ApplyStaticLight(const zCVobLight& light, const zMATRIX4& objectMatrix, zCWorld* world);
    void FillStaticLight(const zRGBA& colour);
    void FillDynamicLight(const zRGBA& colour);
    void CopyStaticToDynamicLight();

    // ---- compiled mesh file ----
    static int GetFileVersion();
    // Appends the mesh as chunks to out; vertices and features are left as
    // they were.
    void SaveMSH(std::vector<uint8_t>& out);
    // Reads a mesh written by SaveMSH into this one: 1 on success, 0 for
    // another version, a source newer than the stored stamp (with
    // "ZAUTOCONVERTDATA") or a damaged file (with one Fault). shared: block
    // storage with shared features (the level mesh's form); else every
    // polygon owns its features. The
    // switch "ZNOSHAREDFEATURES" turns shared off.
    int LoadMSH(const uint8_t* data, size_t size, bool shared = false);
    // The modification time of the mesh's source below "DIR_MESHES" (false
    // when the name is empty or "#n" or no source is found).
    static bool FindSourceTime(const zSTRING& meshName, zTFileTime& time);
    // "ZAUTOCONVERTDATA": compiled files are compared with their source's
    // time. Read from the command line until the engine start sets it.
    static int s_autoConvertData;

    // ---- visual ----
    bool Render(zTRenderContext& renderContext) override;
    zTAlignedBox3D GetBounds() override { return bbox3D; }
    zTOrientedBox3D* GetOrientedBox() override { return &obbox3D; }
    zSTRING GetVisualName() override { return meshName; }
    bool SupportsRayTrace() override { return true; }
    // Flags: 0x1000 any hit, 0x100 ignore see-through surfaces, 0x80 report
    // the normal.
    bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) override;
    bool UsesAlphaTest() override { return alphaTest != 0; }
    void SetAlphaTest(bool on) override { alphaTest = on ? 1 : 0; }
    // File names with ".BSP" make meshes (Quake levels as visuals).
    const zSTRING* ExtensionAt(int index) const override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override { return LoadByName(fileName, false); }

    // The source file of a mesh name below "DIR_MESHES": the name as given
    // when it exists there, else the first file called like `key` anywhere
    // below it (upper case, relative to "DIR_MESHES"); empty when none.
    // The current directory is "DIR_MESHES" afterwards.
    static zSTRING FindSourceFile(const zSTRING& name, const zSTRING& key);
    // Reads a source file (relative to "DIR_MESHES") by its extension: "3DS"
    // with the 3DS reader, "BSP" with the Quake level importer without a
    // world. False when nothing was read.
    static bool ImportSourceFile(const zSTRING& source, zCMesh* mesh);

    int32_t hasLightmaps = 0;
    int32_t alphaTest = 0;

private:
    std::vector<zCPolyVertex*> vertList;
    std::vector<zCPolygon*> polyList;
    // Block storage (see ReleaseBlockStorage) and the shared feature block.
    zCPolyVertex* vertArray = nullptr;
    zCPolygon* polyArray = nullptr;
    zCPolyVertex** cornerVerts = nullptr;
    zCPolyFeature** cornerFeats = nullptr;
    zCPolyFeature* cornerOwnFeats = nullptr;  // the corners' own features (per-polygon mode)
    size_t numVertArray = 0, numPolyArray = 0;
    zCPolyFeature* featArray = nullptr;
    int32_t numFeat = 0;
    // Whether recentring the texture coordinates would move any corner's
    // (shared) feature; leaves them as they were.
    bool RecenteringMovesSharedFeatures();
    // Frees every record and block; the lists become empty.
    void FreeRecords();
    // Points the corners at a new shared block built from the current features.
    void ShareFeaturesNow();
    // Frees a polygon's pointer arrays when its features are shared.
    void DropSharedFeaturePointers(zCPolygon* poly) const;
    zTAlignedBox3D bbox3D;
    zTOrientedBox3D obbox3D;
    zSTRING meshName;
    zCMesh* nextMesh = nullptr;
    zCMesh* prevMesh = nullptr;

    static zCMesh* s_meshRoot;
    static int s_numMeshes;

public:
    // ---- default light, normals over the level (zMeshLightDefault.cpp) ----
    // Lights a freshly imported mesh by four fixed white lights (static
    // light becomes the result); with a matrix the lights are taken into the
    // mesh's space by its rigid inverse.
    void LightDefault(const zMATRIX4* matrix);
    // As ComputeFeatureNormals(mode), but with a tree the neighbours of a
    // polygon are the tree's polygons in its box grown by half (modes 0 and
    // 1); a sector polygon smooths within 60 degrees.
    void ComputeFeatureNormals(int mode, const zCBspTree* tree);

    // ---- drawing (zMeshRender.cpp) ----
    // Draws with the active camera; with a colour every drawn corner gets it
    // as dynamic light. 0 when the box lies outside the frustum, else 1.
    int RenderWithCamera(zTRenderContext& renderContext, const zRGBA* colour);
    // The visual's drawing: the colour is the sky's light for intensity 120
    // when the object stands on a sector polygon, else 200 (grey 200 without
    // a world).
    int RenderLitBySky(zTRenderContext& renderContext);
    // Every polygon at one depth through the renderer's batch.
    void RenderFixedDepth(zTRenderContext& renderContext, float depth);
    // Facing the camera: positions are offsets from the camera, no rotation.
    void RenderCameraAligned(zTRenderContext& renderContext, bool nearFlag);
    // Centred on a screen position at the size it has at view depth d; the
    // active camera is left changed (the caller restores it).
    void RenderAtScreenPos(float screenX, float screenY, float depth, bool nearFlag);

    // ---- lightmap pages (zLightmapAtlas.cpp) ----
    // Packs the lightmaps of the polygons into shared pages of at most
    // 256 x 256 texels, neighbours in the world on one page.
    void CombineLightmaps();
    struct zTLightmapPage;
    static bool FitLightmap(zTLightmapPage& page, zCLightMap* lightmap);
    static bool TryPlaceLightmap(zTLightmapPage& page, zCLightMap* lightmap, int x, int y);
    static void BuildLightmapPage(zTLightmapPage& page);

    // (needed by world compile)
    // After lightmaps were made for the polygons: the lightmap flag follows
    // whether any polygon has one, and the lightmaps are packed into shared
    // pages (while a renderer exists and packing is on). Returns the
    // lightmaps seen.
    int PostProcessLightmaps();
    // Off: every lightmap keeps its own texture (for tools and measuring).
    static bool s_packLightmaps;
};
