// Morph meshes: vertex animation of one progressive mesh without a
// skeleton (faces that speak and blink, small deforming objects).
//
// zCMorphMeshProto is the shared data: the reference mesh with a copy of its
// rest positions and the morph animations (per frame, the offsets of the
// vertices that move). zCMorphMesh is the visual that plays them: several
// animations at once on layers; within a layer a new animation replaces the
// old one with cross-blending, higher layers are applied over lower ones and
// additive animations add to what lies below. Every drawn frame the mesh's
// positions are recomputed from the active animations.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zScanDir.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/world/zVisual.h"

#include <cstdint>
#include <vector>

class zCMesh;
class zCProgMeshProto;
struct zTProgMeshLod;
struct zTVobLightSet;

struct zTMorphAnimation {
    enum : uint8_t {
        FLAG_RANDOM_FRAMES = 1,  // frames follow each other in random order
        FLAG_HOLD = 2,  // stays at full weight until stopped
        FLAG_ADDITIVE = 4,  // adds to the layers below (layer 999)
        FLAG_REF_SHAPE = 8,  // absolute positions that replace the rest shape
    };

    zSTRING aniName;  // upper case
    zSTRING ascName;
    float blendInSpeed = 0.0f;  // weight per millisecond
    float blendOutSpeed = 0.0f;  // weight per millisecond (negative)
    float holdTime = 0.0f;  // milliseconds; negative: until stopped
    int layer = 1;
    float speed = 0.0f;  // frames per millisecond
    uint8_t flags = 0;
    int numVerts = 0;
    std::vector<int> vertIndexList;  // the moved positions
    int numFrames = 0;
    std::vector<zVECTOR3> vertPosList;  // numFrames x numVerts, frame-major

    // Blend speeds for times in seconds (0: at once).
    static float BlendInSpeed(float seconds);
    static float BlendOutSpeed(float seconds);
};

class zCMorphMeshProto {
public:
    zCMorphMeshProto();
    zCMorphMeshProto(const zCMorphMeshProto&) = delete;
    zCMorphMeshProto& operator=(const zCMorphMeshProto&) = delete;

    void AddReference() { ++refCtr; }
    // Destroys the prototype when the last reference goes.
    void DropReference();
    int GetRefCtr() const { return refCtr; }

    // The prototype of that name (only the base name counts) with one
    // reference for the caller: a loaded one, else the compiled ".MMB" from
    // "DIR_COMPILED_ANIMS", else the script ".MMS" below "DIR_ANIMS"
    // compiled (and its ".MMB" written). Null when nothing could be had.
    static zCMorphMeshProto* LoadByName(const zSTRING& name);
    // The reference mesh (one reference held) and its rest positions.
    void SetRefMesh(zCProgMeshProto* mesh);
    // Takes over the animation.
    void AddAni(zTMorphAnimation* ani) { aniList.push_back(ani); }

    // ---- compiled file (".MMB") ----
    // Reads the file of that name from "DIR_COMPILED_ANIMS"; false when it
    // is missing, of another version, older than its sources (with
    // automatic conversion on) or damaged (one Fault). The prototype changes
    // only when the whole file was sound.
    bool LoadMMB(const zSTRING& fileName);
    bool LoadMMB(const uint8_t* data, size_t size);
    // Writes the file into "DIR_COMPILED_ANIMS".
    void SaveMMB(const zSTRING& fileName);
    void SaveMMB(std::vector<uint8_t>& out) const;

    // ---- script (".MMS") ----
    // Finds the script below "DIR_ANIMS" and builds the reference and the
    // animations from the ASC files it names; false (with a Fault) when the
    // script is missing or gives no reference mesh.
    bool LoadmorphScript(const zSTRING& fileName);
    // The script's text, line by line.
    bool ParseMorphScript(const zSTRING& text);
    void ReadMorphRef(const zSTRING& line);
    void ReadMorphAni(const zSTRING& line);
    // The animated mesh of an ASC file over a frame range: the first mesh
    // of the chain (its frames follow as next level-of-detail visuals), each
    // mesh of the chain with one reference for the caller; null when none.
    static zCMesh* LoadAnimatedMesh(const zSTRING& ascName, int firstFrame, int lastFrame, float& frameRate);
    // Another reader behind LoadAnimatedMesh; null: the ASC scene reader.
    using AnimatedMeshLoader = zCMesh* (*)(const zSTRING& ascName, int firstFrame, int lastFrame);
    static AnimatedMeshLoader s_animatedMeshLoader;
    // A morph animation from a chain of frame meshes against the reference
    // mesh; vertexMap gives per reference position its source vertex. Null
    // when nothing moves over several frames or the meshes do not fit the
    // reference (with a Fault).
    zTMorphAnimation* GenerateMorphAni(zCMesh* chain, const std::vector<int>& vertexMap, bool refShape) const;

    // A number unique to the prototype for as long as the program runs.
    uint32_t GetSerial() const { return serial; }

    zSTRING morphProtoName;  // upper-case base name
    zCProgMeshProto* morphRefMesh = nullptr;
    std::vector<zVECTOR3> morphRefPositions;
    std::vector<zTMorphAnimation*> aniList;
    int alphaTest = 0;

private:
    ~zCMorphMeshProto();

    zCMorphMeshProto* next = nullptr;
    zCMorphMeshProto* prev = nullptr;
    int refCtr = 1;
    uint32_t serial = 0;
    std::vector<int> vertexMap;  // reference position -> source vertex, while a script is read
    static zCMorphMeshProto* s_first;
};

struct zTMorphAniEntry {
    enum : int {
        BLEND_IN = 0,
        HOLD = 1,
        BLEND_OUT = 2,
    };
    zTMorphAnimation* ani = nullptr;
    float weight = 0.0f;
    float targetWeight = 1.0f;
    float framePos = 0.0f;
    int frame = 0;
    int nextFrame = 1;
    float frameFraction = 0.0f;
    float blendInSpeed = 0.0f;
    float blendOutSpeed = 0.0f;
    float holdTime = 0.0f;
    int state = BLEND_IN;
};

struct zTRandomMorphAni {
    float timer = 0.0f;  // milliseconds to the next start
    zTMorphAnimation* ani = nullptr;
    float minTime = 0.0f, minTimeVar = 0.0f, maxTime = 0.0f, maxTimeVar = 0.0f;  // seconds
    float probMin = 0.0f;
};

class zCMorphMesh : public zCVisualAnimate {
    zCLASS_DECLARATION(zCMorphMesh)
public:
    explicit zCMorphMesh(zCMorphMeshProto* proto = nullptr);
    ~zCMorphMesh() override;

    // A new instance (one reference) on the loaded prototype of that name;
    // null when there is none.
    static zCMorphMesh* CreateByName(const zSTRING& name);

    // ---- visual ----
    bool Render(zTRenderContext& renderContext) override;
    bool HasLocalBBox() const override { return true; }
    zTAlignedBox3D GetBounds() override;
    zTOrientedBox3D* GetOrientedBox() override { return nullptr; }
    zSTRING GetVisualName() override;
    const void* GetBatchKey() override;
    bool SupportsRayTrace() override { return true; }
    bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) override;
    const zSTRING* ExtensionAt(int index) const override;
    bool UsesAlphaTest() override { return alphaTest != 0; }
    void SetAlphaTest(bool on) override { alphaTest = on ? 1 : 0; }
    zCVisual* CreateFromFile(const zSTRING& fileName) override { return CreateByName(fileName); }
    int PlayAnimation(const zSTRING& name) override;
    void HaltAnimation(const zSTRING& name) override { StopAni(name); }
    bool IsAnimationRunning(const zSTRING& name) override;
    zSTRING GetFirstAnimationName() override;

    // ---- animations ----
    zTMorphAnimation* FindAni(const zSTRING& name) const;
    // Hold time in ms; -2: the animation's own.
    void PlayAniByName(const zSTRING& name, float intensity, float holdTime);
    void StartAni(zTMorphAnimation* ani, float intensity, float holdTime);
    // Removes the animation's first entry at once, without blending.
    void StopAni(const zSTRING& name);
    void RegisterRandomAni(zTMorphAnimation* ani, float minTime, float minTimeVar, float maxTime, float maxTimeVar,
                           float probMin);
    void RemoveRandomAni(zTMorphAnimation* ani);
    // Channel 0 or 1: the variation of every texture whose name contains
    // the name part (all without one).
    void SetTextureVar(int channel, int variation, const char* namePart);
    // Drawing as a model node: the model's light set, fatness and scale.
    int RenderAsModelNode(zTRenderContext& ctx, zTVobLightSet* lightSet, float fatness, float scale);

    // Steps of drawing (public for tests): advance by the frame time,
    // start due random animations, compute the mesh's positions.
    void AdvanceAnis();
    void AdvanceAnis(float dtMillis);
    void ProcessRandomAnis(float dtMillis);
    void CalcMorphPositions();
    // The eased weight: 0, 0.5 and 1 at 0, 0.5 and 1.
    static float Ease(float weight);

    zCMorphMeshProto* GetProto() const { return morphProto; }
    zCProgMeshProto* GetMesh() const { return morphMesh; }
    const std::vector<zTMorphAniEntry*>& GetActiveAnis() const { return activeAnis; }
    const std::vector<zTRandomMorphAni>& GetRandomAnis() const { return randomAnis; }
    zTMorphAnimation* GetRefShapeAni() const { return refShapeAni; }
    zCModelTexAniState texAniState;

private:
    int Draw(zTRenderContext& ctx, int flags, zTVobLightSet* lightSet, float fatness, float scale);

    zCMorphMeshProto* morphProto = nullptr;
    zCProgMeshProto* morphMesh = nullptr;
    zTMorphAnimation* refShapeAni = nullptr;
    int alphaTest = 0;
    std::vector<zTMorphAniEntry*> activeAnis;  // by layer, lowest first
    std::vector<zTRandomMorphAni> randomAnis;
};

// The directory scan's handler for morph scripts: a script is converted by
// loading its prototype (which writes the compiled file when it is missing
// or out of date).
class zCMorphMeshConvertFileHandler : public zCScanDirFileHandler {
public:
    zCMorphMeshConvertFileHandler();
    // Nonzero when the file was converted; the name must contain ".MMS".
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) override;
};
