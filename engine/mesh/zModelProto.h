// zCModelPrototype: the shared, loaded-once description of a skeletal model:
// the node hierarchy, the animations with their names, ids and links, the
// boxes and the model tag events. Prototypes are found and loaded by file name
// and kept in one process-wide list; each keeps its own reference count.
//
// Sources: a model script (".MDS", compiled form ".MSB") or a bare ASCII
// export (".ASC"). Compiled files live in "DIR_COMPILED_ANIMS": the hierarchy
// (".MDH"), the animations (".MAN") and the compiled script.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zString.h"
#include "engine/foundation/zTree.h"
#include "engine/mesh/zModelAni.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCVisual;
class zCModelNodeState;
struct zTModelScriptState;
struct zCModelByteReader;

struct zTModelProtoNode {
    zTModelProtoNode();
    ~zTModelProtoNode();
    zTModelProtoNode(const zTModelProtoNode&) = delete;
    zTModelProtoNode& operator=(const zTModelProtoNode&) = delete;

    void SetVisual(zCVisual* newVisual);

    zTModelProtoNode* parentNode = nullptr;
    zSTRING nodeName;
    zCVisual* visual = nullptr;  // one reference
    zMATRIX4 trafo;
    zVECTOR3 rotAxis{0, 0, 0};
    float rotAngle = 0;
    float translation[3] = {0, 0, 0};
    zMATRIX4 trafoObjToWorld;
    void* frameTrafos = nullptr;  // work field of the ASC reader
    zCModelNodeState* lastInstance = nullptr;  // the node instance made for it last
};

using zCModelMeshTree = zCHierarchyNode<zTModelProtoNode*>;

class zCModelPrototype {
public:
    zCModelPrototype();
    ~zCModelPrototype();
    zCModelPrototype(const zCModelPrototype&) = delete;
    zCModelPrototype& operator=(const zCModelPrototype&) = delete;

    // ---- by name ----
    static zCModelPrototype* LoadByName(const zSTRING& fileName, zCModelPrototype* baseProto = nullptr);
    static zCModelPrototype* FindLoadedPrototype(const zSTRING& fileName);
    static zCModelPrototype* GetFirstLoaded() { return s_modelRoot; }

    void AddReference() { ++refCtr; }
    int DropReference();
    int GetRefCtr() const { return refCtr; }

    const zSTRING& GetFileName() const { return fileName; }
    const zSTRING& GetModelProtoName() const { return modelProtoName; }
    void SetModelProtoName(const zSTRING& name);
    // Per-prototype serial: models on one prototype share it as batch key.
    uint32_t GetSerial() const { return serial; }

    // ---- animations ----
    zCModelAni* FindAni(const zSTRING& name) const;
    int FindAniIndex(const zSTRING& name) const;
    // Takes over the caller's reference. A name defined twice is refused with
    // a Fault (false; the caller keeps its reference).
    bool AddAni(zCModelAni* ani);
    int GetNumAni() const { return static_cast<int>(protoAnis.size()); }
    zCModelAni* GetAni(int id) const {
        return id >= 0 && id < static_cast<int>(protoAnis.size()) ? protoAnis[static_cast<size_t>(id)] : nullptr;
    }
    bool InitAsOverlay(zCModelPrototype* base);
    // Sorts, numbers and links the animations; false when an alias or a
    // combination could not be resolved (the prototype is then unusable).
    bool PrepareAnis();

    // ---- nodes ----
    zCModelMeshTree* FindMeshTreeNode(const zSTRING& name, zCModelMeshTree* start = nullptr);
    void PrintNodeTree(zCModelMeshTree* start = nullptr, int depth = 0);
    int GetNumNodes() const { return static_cast<int>(nodeList.size()); }
    // Appends a node below the parent (null: a root node) in tree and list.
    zTModelProtoNode* AddNode(const zSTRING& name, zTModelProtoNode* parent, const zMATRIX4& trafo);
    // CRC-32 over the node names in list order.
    uint32_t CalcNodeListChecksum() const;

    void Clear();
    void ReleaseMeshes();
    void ReleaseSoftSkins();

    // ---- hierarchy file ----
    bool LoadMDH(const zSTRING& fileName);
    void SaveMDH();
    void WriteMDHChunks(std::vector<uint8_t>& out);
    // Reads hierarchy chunks up to the end chunk or the end of the data.
    bool ReadMDHChunks(zCModelByteReader& reader);
    bool ReadMDHBytes(const uint8_t* data, size_t size);

    // ---- scripts ----
    bool LoadModelScript(const zSTRING& fileName);
    bool LoadModelScriptMSB(const zSTRING& fileName);
    // The parser on a script text; the compiled script goes to msbOut.
    // scriptPath: the script's complete path (its directory prefixes the ASC
    // names; its stamp goes to the compiled script); empty for a bare text.
    // False, with a Fault naming the file and the line and nothing parsed,
    // when the text ends inside a block.
    bool ParseModelScriptText(const zSTRING& text, std::vector<uint8_t>& msbOut, const zSTRING& scriptPath = zSTRING());
    // The compiled-script reader on bytes (checks included); cleared on false.
    bool ReadModelScriptMSBBytes(const uint8_t* data, size_t size);
    // A source ASC export (or its compiled ".MDL"), read through the ASC
    // reader the mesh library installs; false, with a Fault, without one.
    bool LoadModelASC(const zSTRING& fileName);
    bool LoadMDM(const zSTRING& fileName);

    // Builds an animation from its ASC source and adds nothing (the ASC
    // reader installs it; null while no source reader is present).
    using AscAniLoader = zCModelAni* (*)(zCModelPrototype* proto, const zSTRING& ascPath, const zSTRING& aniName,
                                         int firstFrame, int lastFrame, float maxFps);
    static AscAniLoader s_ascAniLoader;

    // Names from scripts and compiled files: no absolute paths, drive
    // letters or "..".
    static bool IsSafeName(const zSTRING& name);
    // A stored stamp and source name against the file found under
    // "DIR_ANIMS": false when the source is newer.
    static bool CheckSourceTimeStamp(const zTFileTime& stamp, const zSTRING& sourceName);
    static bool FindSourceTime(const zSTRING& sourceName, zTFileTime& stamp);

    // The engine's "ZAUTOCONVERTDATA": compiled files are checked against
    // their sources.
    static bool s_autoConvertData;
    static bool s_convertingModels;

    // ---- data (read by model instances) ----
    zCModelPrototype* next = nullptr;
    zCModelPrototype* prev = nullptr;
    int refCtr = 1;
    zSTRING modelProtoName;
    zSTRING fileName;
    zCModelMeshTree meshTree;
    std::vector<zCModelAni*> protoAnis;
    std::vector<zTAniEvent*> modelEvents;
    std::vector<zTModelProtoNode*> nodeList;
    uint32_t nodeListChecksum = 0;
    std::vector<zCVisual*> meshSoftSkinList;  // soft skins of the default mesh, one reference each
    zSTRING meshAndTreeSource;
    zTAlignedBox3D bbox3D;
    zTAlignedBox3D bbox3DCollDet;
    zCModelPrototype* baseModelProto = nullptr;
    zVECTOR3 rootNodeTrans{0, 0, 0};
    int fileSourceType = 0;
    std::vector<zCVisual*> sourceVisuals;

private:
    friend struct zTModelScriptState;
    friend class zCModelASCReader;
    void ResetFields();
    void DestroyTreeNodes();
    uint32_t serial;

    static zCModelPrototype* s_modelRoot;
    static uint32_t s_nextSerial;

public:
    // (needed by progmesh) The mesh file and ASC readers, installed by the
    // mesh library code; null: LoadMDM and LoadModelASC report that they
    // cannot read.
    using MeshFileLoader = bool (*)(zCModelPrototype* proto, const zSTRING& name);
    static MeshFileLoader s_mdmLoader;
    static MeshFileLoader s_ascModelLoader;
    // ".MDL" first, else the ASC source (zModelMeshLib.cpp).
    bool LoadModelASCFiles(const zSTRING& name);

    // (needed by ascread) The ASC source reader (zModelASC.cpp). Load flags:
    // 1 animation, 2 meshes, 4 node tree, 8 plain meshes (zFileASC.h). The
    // file is searched below "DIR_ANIMS"; a last frame of -1 reads to the
    // scene's end; maxFps -1: no limit. With the animation flag outAni
    // receives the new animation, which the prototype holds. False (with a
    // Fault) when the file was not found or refused.
    bool Load3DSMAXAsc(zCModelAni** outAni, const zSTRING& fileName, const zSTRING& aniName, int firstFrame,
                       int lastFrame, int loadFlags, float maxFps);
    // The same on a text in memory; path names the file (its base name
    // prefixes mesh and material names, "NOLOD" in its directory part turns
    // off detail levels).
    bool Load3DSMAXAscText(const zSTRING& text, const zSTRING& path, zCModelAni** outAni, const zSTRING& aniName,
                           int firstFrame, int lastFrame, int loadFlags, float maxFps);
    // The animation's box over every frame from the meshes in place; without
    // any mesh a Fault and the prototype's box.
    void CalcAniBBox(zCModelAni* ani);
    // The script's ways to the source reader, installed with the mesh
    // library code (null: programs without it leave the gaps): the node tree
    // and default mesh of meshAndTreeSource (written to ".MDH" and, unless
    // dontUseMesh, ".MDM"), an animation's box, and converting a registered
    // mesh while models are converted.
    using AscTreeLoader = bool (*)(zCModelPrototype* proto, bool dontUseMesh);
    static AscTreeLoader s_ascTreeLoader;
    using AniBoxCalc = void (*)(zCModelPrototype* proto, zCModelAni* ani);
    static AniBoxCalc s_aniBoxCalc;
    using MeshConverter = void (*)(zCModelPrototype* proto, const zSTRING& meshName);
    static MeshConverter s_meshConverter;
};

// (needed by ascread) The loaders the script and mesh library code use when
// no compiled file exists.
bool zModelLoadAscMeshes(zCModelPrototype* proto, const zSTRING& ascName, int loadFlags);
bool zModelLoadAscTree(zCModelPrototype* proto, bool dontUseMesh);
zCModelAni* zModelLoadAscAni(zCModelPrototype* proto, const zSTRING& ascPath, const zSTRING& aniName, int firstFrame,
                             int lastFrame, float maxFps);

// The particle-effect definition of a name, null when unknown (the particle
