// zCModel: the animated visual of one world object (a character, a creature,
// an animated item), made from a model prototype. It keeps its own copy of
// every node, the overlays applied to it, up to six playing animations, its
// scale and boxes, and the motion of its root node, which the owner reads
// after each step and applies to itself.
#pragma once

#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zVisual.h"

#include <cstdint>
#include <vector>

class zCModel;
class zCModelAniInst;
class zCModelMeshLib;
class zCModelTexAniState;
struct zTVobLightSet;

constexpr int zMDL_MAX_ANIS_PARALLEL = 6;

struct zTMdl_NodeBlendEntry {
    zCModelAniInst* instance = nullptr;
    float weight = 0;
    float speed = 0;
    int state = 0;  // 0 blending in, 1 full, 2 fading out
    zQUATERNION rotation{0, 0, 0, 1};
};

enum : int {
    zMDL_BLEND_STATE_IN = 0,
    zMDL_BLEND_STATE_FULL = 1,
    zMDL_BLEND_STATE_OUT = 2
};

class zCModelNodeState {
public:
    zCModelNodeState();
    ~zCModelNodeState();
    zCModelNodeState(const zCModelNodeState&) = delete;
    zCModelNodeState& operator=(const zCModelNodeState&) = delete;

    void SetNodeVisual(zCVisual* newVisual, bool buildTextureList);
    const zSTRING& GetName() const { return protoNode->nodeName; }

    void AddBlendEntry(zCModelAniInst* inst);
    void RemoveBlendEntry(zCModelAniInst* inst);
    // Starts the fade-out of the instance's entry.
    void FadeOutBlendEntry(zCModelAniInst* inst);
    void UpdateBlendWeights(zCModel* model);
    void BlendRotations(zCModel* model);
    zTMdl_NodeBlendEntry* FindBlendEntry(const zCModelAniInst* inst);
    void ChooseTopEntry();

    zCModelNodeState* parent = nullptr;
    zTModelProtoNode* protoNode = nullptr;
    zCVisual* visual = nullptr;
    zMATRIX4 trafo;
    zMATRIX4 trafoObjToWorld;
    zTAlignedBox3D worldBox;
    zTMdl_NodeBlendEntry blendEntries[zMDL_MAX_ANIS_PARALLEL];
    int blendEntryCount = 0;
    int topEntry = -1;

    // (needed by progmesh) The textures of the node's visual for texture
    // animation; owned.
    zCModelTexAniState* texState = nullptr;
};

struct zTRandAni {
    int aniId = -1;
    int weight = 0;
};

struct zTMdl_RandomAniEntry {
    int aniId = -1;
    std::vector<zTRandAni> randomAnis;
    float frequency = 1.0f;
    int totalWeight = 0;
};

class zCModelAniInst {
public:
    void SetDirection(int mode);
    void SetActFrame(float frame);
    int GetNumFrames() const { return ani ? ani->numFrames : 0; }
    // The combination's samples for frame a (and b unless it is -1).
    void CombineAni(zCModel* model, int frameA, int frameB);

    zCModelAni* ani = nullptr;
    zCModelAni* nextAni = nullptr;
    int dir = 0;
    float actFrame = 0;
    int actEventIndex = 0;
    float combineX = 0.5f, combineY = 0.5f;
    int fadingOut = 0;
    int isNew = 1;
    zCModelAni* queuedAni = nullptr;
    float blendInSpeed = 0;
    float blendOutSpeed = 0;
    zVECTOR3 prevRootPos{0, 0, 0}, curRootPos{0, 0, 0};
    zQUATERNION prevRootRot{0, 0, 0, 1}, curRootRot{0, 0, 0, 1}, startRootRot{0, 0, 0, 1};
    int firstStep = 1;
    float rootWeight = 0;
    zTMdl_RandomAniEntry* randomAniEntry = nullptr;
    float randomTimer = 0;
};

class zCModel : public zCVisualAnimate {
    zCLASS_DECLARATION(zCModel) public : zCModel();
    // Takes over the caller's reference of the prototype.
    explicit zCModel(zCModelPrototype* proto);
    ~zCModel() override;

    // ---- prototypes and overlays ----
    zCModelPrototype* GetModelProto() const { return prototypes.empty() ? nullptr : prototypes[0]; }
    int AddOverlayByName(const zSTRING& name);
    int AddOverlay(zCModelPrototype* overlay);
    int HasOverlay(const zSTRING& name) const;
    void RemoveOverlayByName(const zSTRING& name);
    void RemoveOverlay(zCModelPrototype* overlay);

    // ---- nodes and boxes ----
    zCModelNodeState* FindNodeByName(const zSTRING& name) const;
    void AttachVisualToNode(zCModelNodeState* node, zCVisual* visual, bool buildTextureList = true);
    zMATRIX4 ComputeNodeToModelMatrix(const zCModelNodeState* node) const;
    zTAlignedBox3D GetNodeWorldBox(zCModelNodeState* node);
    void UpdateNodeWorld();
    void CalcLocalBox();
    void SetModelScale(const zVECTOR3& scale);
    int GetNumNodes() const { return static_cast<int>(nodes.size()); }
    zCModelNodeState* GetNode(int index) const { return nodes[static_cast<size_t>(index)]; }

    // ---- animations by id and name ----
    zCModelAni* LookupAni(int aniId) const;
    int ResolveAniName(const zSTRING& name) const;
    int IsAniPlaying(const zCModelAni* ani) const;

    // ---- playback ----
    void PlayAni(zCModelAni* ani, int startMode = 0);
    void PlayAniById(int aniId, int startMode = 0) { PlayAni(LookupAni(aniId), startMode); }
    void PlayAniByName(const zSTRING& name, int startMode = 0) { PlayAniById(ResolveAniName(name), startMode); }
    void HaltAniInst(zCModelAniInst* inst);
    void HaltAni(zCModelAni* ani) { HaltAniInst(FindAniInst(ani)); }
    void HaltAniById(int aniId);
    void StopAnisInLayers(int firstLayer, int lastLayer);
    void BlendOutAniInst(zCModelAniInst* inst);
    void BlendOutAni(zCModelAni* ani) { BlendOutAniInst(FindAniInst(ani)); }
    void BlendOutAniById(int aniId) { BlendOutAniInst(FindAniInst(LookupAni(aniId))); }
    void BlendOutAnisInLayers(int firstLayer, int lastLayer);
    zCModelAniInst* FindActiveAniInst(int aniId) const;
    zCModelAniInst* FindAniInst(const zCModelAni* ani) const;
    int IsAniRunningOnLayer(const zCModelAni* ani) const;
    float GetAniPlayFraction(int aniId) const;
    void SetAniBlendCoords(int aniId, float x, float y);
    int GetAniBlendCoords(int aniId, float& x, float& y) const;
    int StopDuplicateLayerAni();
    zVECTOR3 GetAniNodePosition(const zCModelAni* ani, float fraction, int nodePos) const;
    void SetRandomAnisEnabled(bool on);
    void RegisterRandomAni(int aniId, int randomAniId, int weight);
    void ChangeRandomAniFrequency(int aniId, float seconds);
    // One frame of playback with the global frame timer's frame time.
    void StepAnimations();
    // One frame with an explicit frame time in milliseconds.
    void StepAnimations(float frameTimeMs);
    int GetNumActiveAnis() const { return activeAniCount; }
    zCModelAniInst* GetActiveAni(int i) const { return i >= 0 && i < activeAniCount ? activeAnis[i] : nullptr; }
    const zCModelAni* const* GetAniHistory() const { return aniHistory; }

    // ---- blending and root motion ----
    void BlendRootMotion();
    zVECTOR3 GetAverageRootVelocity() const;
    void GetRootPositionExtreme(bool highest);
    const zVECTOR3& GetRootPosition() const { return rootPosition; }
    const zVECTOR3& GetRootDelta() const { return rootDelta; }
    bool GetRootRotationDelta(zQUATERNION& q) const {
        q = rootRotationDelta;
        return (modelFlags & kFlagRootRotationValid) != 0;
    }

    // ---- what the character collision reads ----
    const zTAlignedBox3D& GetRestBox() const { return restBox; }
    const zTAlignedBox3D& GetCollisionBox() const { return collisionBox; }
    bool IsFlying() const { return (modelFlags & kFlagFlyAniActive) != 0; }
    // The largest "CVS:" scale of the active animations (1 when none runs).
    float GetCollisionVolumeScale() const;

    // ---- visual ----
    bool Render(zTRenderContext& renderContext) override;
    zTAlignedBox3D GetBounds() override { return localBox; }
    // The file the model loads from (the name with ".MDS" or ".ASC"), so that
    // a vob written with this name loads the same model again.
    zSTRING GetVisualName() override;
    // A model (exactly this class) advances its animations with the frame;
    // its root motion of the frame moves the vob along the vob's own axes,
    // and a root rotation turns the vob about the vertical.
    void StepForVob(zCVob* vob) override;
    zSTRING QueryName() const;
    void OnAttachToVob(zCVob* vob) override;
    const void* GetBatchKey() override;
    bool SupportsRayTrace() override { return true; }
    bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) override;
    const zSTRING* ExtensionAt(int index) const override;
    zCVisual* CreateFromFile(const zSTRING& fileName) override;
    int PlayAnimation(const zSTRING& name) override;
    void HaltAnimation(const zSTRING& name) override;
    bool IsAnimationRunning(const zSTRING& name) override;
    zSTRING GetFirstAnimationName() override;

    // modelFlags bits
    static constexpr int kFlagDrawn = 1, kFlagFlyAniActive = 2, kFlagRandomAnisOn = 4, kFlagNearNodeUpdate = 8,
                         kFlagScaled = 16, kFlagRootRotationValid = 32;

    // ---- state (read by the owner and the animation controller) ----
    int activeAniCount = 0;
    zCModelAniInst* activeAnis[zMDL_MAX_ANIS_PARALLEL] = {};
    zCModelAniInst* aniInstPool = nullptr;
    zCVob* ownerVob = nullptr;
    std::vector<zCModelPrototype*> prototypes;
    std::vector<zCModelNodeState*> nodes;
    std::vector<zCVisual*> softSkins;
    std::vector<zTMdl_RandomAniEntry*> randomAniTable;  // sorted by aniId
    int nodeWorldStamp = 0;
    std::vector<zTAniEvent*> firedEvents;
    zTAlignedBox3D localBox;
    zTAlignedBox3D restBox;
    zTAlignedBox3D collisionBox;
    float cameraDistance = 999999.0f;
    int lightFromRootNode = 0;
    float fatness = 0;
    zVECTOR3 scale{1, 1, 1};
    zVECTOR3 rootMotionScale{1, 1, 1};
    zVECTOR3 rootPosition{0, 0, 0};
    zVECTOR3 rootDelta{0, 0, 0};
    zVECTOR3 smoothedRootDelta{0, 0, 0};
    int aniStarted = 1;
    int smoothRootMotion = 1;
    float smoothingRamp = 0.1f;
    int handSlotsOnly = 0;
    // While 1 the soft-skin meshes are left out when drawn (the first-person camera).
    int hideSoftSkins = 0;
    zQUATERNION rootRotationDelta{0, 0, 0, 1};
    zVECTOR3 lastLargeRootDelta{0, 0, 0};
    int velocityIndex = 0;
    zVECTOR3 velocityHistory[8];
    int modelFlags = 0;
    float speedFactor = 1.0f;
    zCModelAni** aniHistory = nullptr;  // 16 entries, oldest first
    float stepFrameTime = 0;  // frame time of the running step, milliseconds

    // The engine option [ENGINE] "zSmoothModelRootNode" (on unless switched off).
    static bool s_smoothRootNode;

private:
    void Initialise();
    void CreateNodes();
    void PushAniHistory(zCModelAni* ani);
    zTMdl_RandomAniEntry* FindRandomAniEntry(int aniId) const;
    zTMdl_RandomAniEntry* GetOrCreateRandomAniEntry(int aniId);
    void CheckAniEnd(zCModelAniInst* inst);
    void StartFollowUp(zCModelAniInst* inst, zCModelAni* next);
    void FadeOutRandomCandidates(zCModelAniInst* inst);
    void PoseInstance(zCModelAniInst* inst, float oldFrame, int frameIndex, float delta, bool interpolate);
    void FinishRootMotion(float frameTimeMs);
    void RebaseRootAfterWrap(zCModelAniInst* inst);
    static zVECTOR3 LoopRootShift(const zCModelAni* ani);
    // Fires the events of the instance up to its frame (zModelAniEvents.cpp).
    void DoAniEvents(zCModelAniInst* inst);

public:
    // (needed by progmesh) Drawing, mesh libraries, texture animation,
    // animation events and debug output.
    int ApplyMeshLib(const zSTRING& name);
    int RemoveMeshLib(const zSTRING& name);
    void RemoveAllMeshLibs();
    int SetMeshLibTexAniFrame(const zSTRING& name, int channel, int frame, const char* namePart);
    void CollectNodesTouchedBy(zCModelNodeState* probe, const zMATRIX4& matrix, std::vector<zCModelNodeState*>& out);
    // Pixel position of a camera-space point (false without an active camera
    // or behind it).
    static bool ProjectToScreen(const zVECTOR3& p, int& x, int& y);
    // Drawing of node progressive meshes (flags 4) and of soft skins,
    // installed by the progressive mesh and soft skin code.
    using NodeMeshDrawer = int (*)(zCVisual* visual, zTRenderContext& ctx, zTVobLightSet* lightSet);
    using SkinDrawer = int (*)(zCVisual* skin, zTRenderContext& ctx, const std::vector<zMATRIX4>& nodeMatrices,
                               zTVobLightSet* lightSet, float fatness);
    static NodeMeshDrawer s_drawNodeProgMesh;
    static SkinDrawer s_drawSoftSkin;
    // Drawing of morph-mesh node visuals (with the model's fatness) and the
    // morph animations of animation events, installed by the morph meshes.
    using MorphNodeDrawer = int (*)(zCVisual* morph, zTRenderContext& ctx, zTVobLightSet* lightSet, float fatness,
                                    int fullLighting);
    using MorphAniStarter = void (*)(zCVisual* morph, const zSTRING& name, float intensity, float holdTime);
    static MorphNodeDrawer s_drawNodeMorphMesh;
    static MorphAniStarter s_playMorphAni;
    // The progressive mesh a morph mesh draws (its textures join texture lists).
    using MorphMeshOf = zCVisual* (*)(zCVisual* morph);
    static MorphMeshOf s_morphMeshOf;
    // Fires the due events of an instance (public for the playback tests).
    void FireAniEvents(zCModelAniInst* inst) { DoAniEvents(inst); }
    void HandleAniEvent(zTAniEvent& event);
    void StartEventEffect(zTAniEvent& event);
    void UpdateNodeEffects();
    void StopHandleEffects();
    void OnVobLeaveWorld(zCVob* vob, zCWorld* world) override;
    void ReleaseEffects();
    // Lets go of every effect attached to a node: each stops emitting and no
    // longer follows its node.
    void DetachNodeVobs();
    // One line of debug text in virtual screen coordinates (0..8191).
    struct zTDebugText {
        int x = 0, y = 0;
        zSTRING text;
    };
    using DebugPrinter = void (*)(int x, int y, const zSTRING& text);
    // Prints through the installed printer (the user interface's screen view
    // puts one in) and returns the lines.
    std::vector<zTDebugText> DrawAniDebugInfo(int x, int y);
    std::vector<zTDebugText> DrawAniHistory(int x);
    // Skeleton lines and labels of the last drawing (labels only when
    // s_drawSkeleton is on).
    static DebugPrinter s_debugPrinter;
    static int s_debugLineHeight;
    static bool s_drawSkeleton;
    static void ToggleSkeleton() { s_drawSkeleton = !s_drawSkeleton; }
    // The node labels the skeleton drawing would print for these camera-space
    // node matrices.
    std::vector<zTDebugText> SkeletonLabels() const;

    struct AppliedMeshLib {
        zCModelTexAniState* texState = nullptr;
        zCModelMeshLib* lib = nullptr;  // one reference
    };
    std::vector<AppliedMeshLib> appliedMeshLibs;
    std::vector<std::pair<zCVob*, zCModelNodeState*>> nodeEffects;  // one reference each
    std::vector<std::pair<zCVob*, float>> handleEffects;  // one reference each
    int drawn = 0;
};
