// zCProgMeshProto: the level-of-detail triangle mesh that objects, model
// nodes and morph meshes draw. One shared position list and, per material,
// a sub-mesh whose triangles and wedges are stored in progressive order:
// drawing any prefix of the vertex list gives a coarser closed mesh. Built
// once from a static mesh (zCProgMeshBuild), stored as ".MRM" and loaded from
// it on later runs.
//
// Every list of the mesh lives in one data block; a list is a byte position
// in it and an element count. The block is packed, so elements may sit at
// odd addresses: lists are read and written through copies, never through
// casted pointers.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zPlane.h"
#include "engine/mesh/zModelChunk.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zVisual.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class zCMaterial;
class zCMesh;
class zCVertexBuffer;
class zCTexture;
class zCViewCamera;
struct zTVobLightSet;

static_assert(std::endian::native == std::endian::little, "the mesh block is stored as it lies in memory");

struct zTProgMeshTriangle {
    uint16_t wedge[3];
};
struct zTProgMeshWedge {
    zVECTOR3 normal;
    zVECTOR2 texUV;
    uint16_t position;
    uint16_t padding;
};
struct zTProgMeshTriEdges {
    uint16_t edge[3];
};
struct zTProgMeshEdge {
    uint16_t wedge[2];
};
struct zTProgMeshLodStep {
    uint16_t numTris;
    uint16_t numWedges;
};
static_assert(sizeof(zTProgMeshTriangle) == 6 && sizeof(zTProgMeshWedge) == 24 && sizeof(zTProgMeshTriEdges) == 6 &&
              sizeof(zTProgMeshEdge) == 4 && sizeof(zTProgMeshLodStep) == 4 && sizeof(zTPlane3D) == 16 &&
              sizeof(zVECTOR3) == 12);

// A list inside the data block.
template <class T>
struct zTPMList {
    uint8_t* data = nullptr;
    int num = 0;

    int GetNum() const { return num; }
    T operator[](int i) const {
        T t;
        std::memcpy(static_cast<void*>(&t), data + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        return t;
    }
    void Set(int i, const T& t) { std::memcpy(data + static_cast<size_t>(i) * sizeof(T), &t, sizeof(T)); }
    size_t Bytes() const { return static_cast<size_t>(num) * sizeof(T); }
};

struct zTProgMeshSubMesh {
    zCMaterial* material = nullptr;  // one reference
    zTPMList<zTProgMeshTriangle> triangles;
    zTPMList<zTProgMeshWedge> wedges;
    zTPMList<uint32_t> colors;  // always empty
    zTPMList<uint16_t> triPlaneIndices;
    zTPMList<zTPlane3D> triPlaneList;
    zTPMList<zTProgMeshTriEdges> triEdges;
    zTPMList<zTProgMeshEdge> edges;
    zTPMList<float> edgeScores;
    zTPMList<uint16_t> wedgeParents;  // 0xFFFF: none
    zTPMList<zTProgMeshLodStep> lodSteps;
    int vbStart = 0;

    zTProgMeshSubMesh() = default;
    ~zTProgMeshSubMesh();
    zTProgMeshSubMesh(const zTProgMeshSubMesh&) = delete;
    zTProgMeshSubMesh& operator=(const zTProgMeshSubMesh&) = delete;
};

// The chosen level of detail.
struct zTProgMeshLod {
    float fraction = 0.0f;
    int numVertices = 0;
    int numVerticesLow = 0;  // the coarser level morphed from
    float morph = 1.0f;  // 1: fully at numVertices
};

class zCProgMeshProto : public zCVisual {
    zCLASS_DECLARATION(zCProgMeshProto)
public:
    zCProgMeshProto();
    ~zCProgMeshProto() override;

    // ---- visual ----
    bool Render(zTRenderContext& renderContext) override;
    bool HasLocalBBox() const override { return true; }
    zTAlignedBox3D GetBounds() override { return bbox; }
    zTOrientedBox3D* GetOrientedBox() override { return &obbox; }
    zSTRING GetVisualName() override { return GetObjectName(); }
    const void* GetBatchKey() override { return reinterpret_cast<const void*>(static_cast<uintptr_t>(batchKey)); }
    bool SupportsRayTrace() override { return true; }
    // Ray start + t * ray, t in [0, 1], in object space. Flags: 0x0100
    // ignore see-through materials, 0x0200 test water, 0x0400 two-sided,
    // 0x1000 any hit, 0x0080 report the normal.
    bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) override;
    const zSTRING* ExtensionAt(int index) const override;
    bool UsesAlphaTest() override { return alphaTest != 0; }
    void SetAlphaTest(bool on) override { alphaTest = on ? 1 : 0; }
    zCVisual* CreateFromFile(const zSTRING& fileName) override { return LoadByName(fileName); }

    // ---- file ----
    // Appends the mesh chunks (0xB100, 0xB1FF); 1.
    virtual int SaveMRM(zCChunkWriter& writer);
    // Reads the chunks at the reader's position up to and past 0xB1FF (or
    // the end of the data). 1 on success; 0 for another version or a damaged
    // mesh (with a Fault), and the mesh is then empty.
    virtual int LoadMRM(zCModelByteReader& reader);
    // Whole-file forms of the above.
    void SaveMRM(std::vector<uint8_t>& out);
    int LoadMRM(const uint8_t* data, size_t size);

    // The mesh of a file name (one reference for the caller): a loaded one,
    // the compiled ".MRM" in "DIR_COMPILED_MESHES", else the source below
    // "DIR_MESHES" converted (3DS source readers are plugged in through
    // s_sourceLoader). Null when nothing loads. Names must stay below the
    // mesh directories.
    static zCVisual* LoadByName(const zSTRING& name);
    // Reads a source file below "DIR_MESHES" into a new static mesh (null
    // when the format cannot be read here).
    using SourceLoader = zCMesh* (*)(const zSTRING& relativePath);
    static SourceLoader s_sourceLoader;

    // Fills the shared static vertex buffer (position, normal, one texture
    // coordinate pair per wedge); also the buffer's restore callback.
    void CreateVertexBuffer();
    int GetNumTriangles() const;
    // A new static mesh with the same triangles (three own corners each).
    zCMesh* CreateStaticMesh() const;

    // Empty: no positions, no sub-meshes, no block.
    void Clear();
    int GetNumSubMeshes() const { return numSubMeshes; }
    // The material of a sub-mesh; null outside them.
    zCMaterial* GetSubMeshMaterial(int index) const {
        return index >= 0 && index < numSubMeshes ? subMeshes[static_cast<size_t>(index)].material : nullptr;
    }

    // ---- level of detail ----
    // Clamped to [0, 1]: 1 most detail (factor 0.55), 0 least (1.15).
    static void SetGlobalLodStrength(float value);
    static float GetGlobalLodFactor() { return s_globalLodFactor; }
    // "ZPROGMESHLOD": >= 0 replaces every mesh's strength; -1 restores them.
    static void SetGlobalLodOverride(float value) { s_globalLodOverride = value; }
    static float GetGlobalLodOverride() { return s_globalLodOverride; }
    static void ToggleSubdivision() { s_subdivEnabled = !s_subdivEnabled; }
    static void ToggleMarkMaterials() { s_markMaterials = !s_markMaterials; }
    static bool GetMarkMaterials() { return s_markMaterials != 0; }
    // The colour textures that mark sub-meshes 0..6 ("RED.TGA" .. "BLACK.TGA"),
    // loaded the first time marking is needed (an entry may be null).
    static const std::vector<zCTexture*>& GetMarkerTextures();
    static int GetMeshesDrawn() { return s_meshesDrawn; }
    float ComputeLodFraction(const zTRenderContext& ctx) const;
    // false: not drawn.
    bool SelectLod(const zTRenderContext& ctx, zTProgMeshLod& lod) const;
    // Per-sub-mesh counts of triangles, wedges and the wedges of the coarser
    // level for the chosen detail; false for a sub-mesh that is skipped.
    bool GetSubMeshCounts(int subMesh, const zTProgMeshLod& lod, int& tris, int& wedgesPresent, int& wedgesLow) const;
    // Fills remap (size: the sub-mesh's wedge count) with the present wedge
    // each wedge stands for, and indices with the present triangles' wedges.
    void BuildRemap(int subMesh, int tris, int wedgesPresent, std::vector<uint16_t>& remap,
                    std::vector<uint16_t>& indices) const;
    // Flags: 1 transform the positions first, 2 dynamic path, 4 the caller
    // set the object's transform, 8 wind. Without a light set the mesh
    // collects its own (cheap when fullLighting is 0 or the detail fraction
    // is below 0.4). 1 when drawn.
    int RenderProgMesh(zTRenderContext& ctx, int flags, zTProgMeshLod* lod, zTVobLightSet* lightSet, float fatness,
                       float scale);
    // Brightness (0..1) of the object's combined light colour that scales
    // environment mapping for a draw; 1 without an object.
    static float GetEnvMappingScale(const zTRenderContext& ctx);
    // Camera-space positions of the dynamic path (object space when there is
    // no camera): position + wind + fatness * normal, times scale.
    void TransformPositions(const zMATRIX4* objectToCamera, int flags, float fatness, float scale,
                            std::vector<zVECTOR3>& out) const;
    // The camera-space position table of the dynamic path: filled by
    // RenderProgMesh with flag 1, else by the caller (skins) before the draw.
    static std::vector<zVECTOR3>& CamPositionTable();
    // Camera-space position normals for the subdivision of the next draw,
    // filled by a skin (each from its node's matrix); an empty table lets
    // the draw turn the mesh's own normals.
    static std::vector<zVECTOR3>& CamNormalTable();
    // Whether subdivision would be used at the detail fraction.
    bool WouldSubdivide(float fraction) const;
    // Wind state for the next draw with flag 8: mode 1 WIND, 2 WIND2.
    // The triangles (local corners 0-2, edge midpoints 3-5) of one
    // subdivision case (4 x edge 0 split + 2 x edge 1 + edge 2); their count.
    static int SubdivTriangles(int caseIndex, int out[4][3]);
    static void SetWind(const zVECTOR3& direction, float amplitude, int mode);

    static void InitModule();
    static void CleanupModule();

    // ---- ray tests ----
    bool IntersectTriangleFront(const zTProgMeshSubMesh& subMesh, int triangle, const zVECTOR3& start,
                                const zVECTOR3& delta, float& t) const;
    bool IntersectTriangleTwoSided(const zTProgMeshSubMesh& subMesh, int triangle, const zVECTOR3& start,
                                   const zVECTOR3& delta, float& t) const;

    // ---- data ----
    zTPMList<zVECTOR3> positions;
    zTPMList<zVECTOR3> positionNormals;
    zTAlignedBox3D bbox;
    zTOrientedBox3D obbox;
    zCVertexBuffer* vertexBuffer = nullptr;
    std::unique_ptr<zTProgMeshSubMesh[]> subMeshes;
    int numSubMeshes = 0;
    std::unique_ptr<uint8_t[]> dataBlock;
    int dataSize = 0;
    float avgArea = 0.0f;
    int alphaTest = 0;
    float lodStrength = 1.0f;
    float lodDistanceOffset = 0.0f;
    float lodMorphFraction = 0.0f;
    int lodMinVertices = 0;
    int fullLighting = 1;
    int meshIndex = 0;
    int batchKey = 0;

    // Most sub-meshes a mesh may have.
    static constexpr int kMaxSubMeshes = 31;
    // Largest mesh drawn; wedges per sub-mesh the remap paths handle.
    static constexpr int kMaxDrawPositions = 2048;
    static constexpr int kMaxRemapWedges = 4096;

    // Checks every list of the mesh against the block and every index
    // against its table; false with a Fault naming the first fault.
    bool ValidateData() const;

private:
    static int s_meshCounter;
    static float s_globalLodOverride;
    static float s_globalLodFactor;
    static int s_subdivEnabled;
    static int s_markMaterials;
    static int s_meshesDrawn;
    static int s_subMeshOrder;
    static zVECTOR3 s_windDir;
    static float s_windAmplitude;
    static int s_windMode;

    static int RestoreVertexBuffer(zCVertexBuffer* buffer, void* context);
    void ReleaseVertexBuffer();
    void ComputeBatchKey();
};

// Converts the 3DS sources found by the directory scan into ".MRM" files.
class zCProgMeshConvertFileHandler {
public:
    zCProgMeshConvertFileHandler();
    const std::vector<zSTRING>& GetExtensions() const { return extensions; }
    // 1 when the file was converted.
    int HandleFile(const zSTRING& fileName, const zSTRING& directory);

private:
    std::vector<zSTRING> extensions;
};

// Turns a static mesh into a progressive mesh.
class zCProgMeshBuild {
public:
    enum : int {
        NO_LOD = 1,
        NO_PLANES = 2,
        NO_POSITION_NORMALS = 4,
        SMOOTH_ALL = 8,
        NO_CLEANUP = 16,
        SUBDIV_EDGES = 32,
    };
    // Fills everything of progMesh but the vertex buffer and the name;
    // vertexMap (when given) receives per output position its source vertex.
    // 1.
    static int Build(zCMesh* source, zCProgMeshProto* progMesh, std::vector<int>* vertexMap, int flags);
};
