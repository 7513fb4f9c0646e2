// The 3ds Max ASCII export (".ASC"): the text reader that turns a scene into
// the parts of a model prototype: the frame range, nodes with their parents
// and transforms, triangle meshes with texture coordinates and materials,
// per-frame node transforms and per-vertex node weights of soft skins.
//
// Coordinates: the export is right-handed with z up, the engine left-handed
// with y up; a position or rotation axis (x, y, z) is stored as (-x, z, -y)
// and a texture coordinate (u, v) as (u, 1 - v).
//
// The text is untrusted: every index is checked (a face with a bad corner is
// skipped, a bad material index uses no material, a bad weight is dropped),
// counts are bounded by the text that is left, and damage that the export
// never produces refuses the whole file with one logged Fault.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/mesh/zModelProto.h"

#include <memory>
#include <vector>

class zCMaterial;
class zCMesh;
class zCModelAni;
class zCVisual;
struct zCPolyVertex;
class zCPolygon;

// Load flags of zCModelPrototype::Load3DSMAXAsc.
enum : int {
    zASC_LOAD_ANI = 1,  // read the animation tracks and build an animation
    zASC_LOAD_MESH = 2,  // read meshes
    zASC_LOAD_TREE = 4,  // build the node tree
    zASC_LOAD_PLAIN_MESH = 8,  // keep node meshes as plain zCMesh (no progressive mesh)
};

class zCModelASCReader {
public:
    // What one "*GEOMOBJECT" or "*HELPEROBJECT" block gave.
    struct Object {
        zSTRING nodeName;
        zSTRING parentName;
        zCModelMeshTree* parentEntry = nullptr;
        zTModelProtoNode* node = nullptr;
        bool nodeIsNew = false;  // created by this object (else an existing tree node)
        int materialIndex = -1;
        bool softSkin = false;
        bool skipNode = false;
        bool skipMesh = false;
        bool skipAni = false;
        std::unique_ptr<std::vector<zMATRIX4>> frames;  // model space, numFrames entries
    };

    // One vertex's weights as read from a "*MESH_SOFTSKINVERTS" block.
    struct VertexWeights {
        std::vector<float> weights;
        std::vector<int> nodes;
        std::vector<zVECTOR3> positions;  // in the node's space
    };

    // The reader works on the caller's text, which must outlive it.
    zCModelASCReader(zCModelPrototype* proto, const zSTRING& text, const zSTRING& path);
    zCModelASCReader(zCModelPrototype* proto, zSTRING&& text, const zSTRING& path) = delete;
    ~zCModelASCReader();
    zCModelASCReader(const zCModelASCReader&) = delete;
    zCModelASCReader& operator=(const zCModelASCReader&) = delete;

    // The whole file into the prototype (the flags above). With the animation
    // flag outAni receives the new animation (the prototype holds it; null
    // when none was made). False when the file was refused: a Fault is in
    // the log and, when the tree was built, the nodes added are gone again.
    bool Load(const zSTRING& aniName, int firstFrame, int lastFrame, int loadFlags, float maxFps, zCModelAni** outAni);

    // ---- the block readers (the current line opened the block) ----
    // "*SCENE": the frame speed; the requested range becomes relative to the
    // scene's first frame. False (refused) when it starts before the scene.
    bool ReadScene(float& frameSpeed);
    void ReadGeomobj(Object& object);
    // "*MESH_SOFTSKINVERTS": takes the set-aside mesh of the named node out of
    // the prototype's source visuals (null when unknown: the block is read
    // past) and reads the weights of its vertices.
    zCMesh* ReadSoftSkinVertList(std::vector<VertexWeights>& weights);

    // Reading state.
    void SetRange(int first, int last, int flags) {
        firstFrame = first;
        lastFrame = last == -1 ? 999999 : last;
        numFrames = lastFrame - firstFrame + 1;
        loadFlags = flags;
    }
    bool NextLine();  // the next line, upper case; false at the end of the text
    // The file as the messages name it, and the number of the line read last.
    const zSTRING& FileName() const { return fileName; }
    int LineNumber() const { return lineNumber; }
    const zSTRING& Line() const { return line; }
    bool Failed() const { return failed; }
    int GetFirstFrame() const { return firstFrame; }
    int GetLastFrame() const { return lastFrame; }
    int GetNumFrames() const { return numFrames; }
    const zVECTOR3& GetScaleSigns() const { return scaleSigns; }
    bool IsNoLod() const { return noLod; }

    // The builder flags used last for a node mesh and a soft skin (0: none
    // built yet in this process).
    static int s_lastNodeMeshBuildFlags;
    static int s_lastSoftSkinBuildFlags;

private:
    struct LineSource {
        const zSTRING& text;
        size_t pos = 0;
    };

    // Logs the Fault (with the file and the line) once and stops the reading.
    void Refuse(const zSTRING& message);
    zSTRING Where() const;
    // A file that ends inside a block was cut short: refused before any of
    // it is used.
    bool RefuseTruncated();
    void SkipBlock();
    zVECTOR3 ReadVec3() const;
    void ReadNodeTM(zTModelProtoNode* node);
    zCMesh* ReadMesh(const zSTRING& nodeName, int materialIndex);
    void ReadVertexList(zCMesh* mesh, int n, std::vector<zCPolyVertex*>& verts);
    void ReadFaceList(zCMesh* mesh, int n, const std::vector<zCPolyVertex*>& verts, std::vector<zCPolygon*>& faces,
                      std::vector<int>& faceMaterials);
    void ReadTVertList(int n, std::vector<zVECTOR2>& tverts);
    void ReadTFaceList(int n, const std::vector<zCPolygon*>& faces, const std::vector<zVECTOR2>& tverts);
    void ReadMeshAnimation(Object& object);
    std::unique_ptr<std::vector<zMATRIX4>> ReadAni(zTModelProtoNode* node);
    void ReadTrack(std::vector<zMATRIX4>& frames, bool rotation);
    void ReadMaterialList();
    void ReadMaterial(int depth);
    void ReadMap(zCMaterial* material);
    void CreateWireframeMaterial();
    void AssignMaterials(zCMesh* mesh, const std::vector<zCPolygon*>& faces, const std::vector<int>& faceMaterials,
                         int materialIndex);
    void NodeNameRules(Object& object);
    zCMaterial* NewMaterial(const zSTRING& name);

    // Model assembly (zModelASC.cpp).
    bool ProcessNodeMesh(zTModelProtoNode* node, zCModelMeshTree* parentEntry, bool softSkin);
    void BuildSoftSkin(zCMesh* mesh, std::vector<VertexWeights>& weights);
    void Localize(zCModelMeshTree* entry, zCModelMeshTree* parentEntry);
    bool AssembleObject(Object& object);
    void DestroyNode(Object& object);
    void RemoveAddedNodes();

    zCModelPrototype* proto;
    const zSTRING& text;
    size_t textPos = 0;
    zSTRING line;
    zSTRING baseName;
    zSTRING fileName;
    int lineNumber = 0;
    int firstFrame = 0, lastFrame = 0, numFrames = 1;
    int loadFlags = 0;
    bool noLod = false;
    bool failed = false;
    zVECTOR3 scaleSigns{1, 1, 1};
    std::vector<zCMaterial*> pendingMaterials;
    std::vector<std::vector<zCMaterial*>> materialRefLists;
    std::vector<zCMaterial*> createdMaterials;  // one reference each, dropped at the end
    size_t nodesAtStart = 0;
    std::vector<std::pair<zTModelProtoNode*, std::vector<zMATRIX4>*>> animated;
    size_t frameBudget = 0;

    friend class zCModelPrototype;
};

// The frames of a mesh animation hang behind the first one as its chain of
// further detail levels, one reference each. Releases head and, when that
// was its last reference, every visual of its chain.
void zReleaseVisualChain(zCVisual* head);
// The node's visual released that way; the node's field becomes null.
void zReleaseNodeVisual(zTModelProtoNode* node);
