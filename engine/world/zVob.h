// zCVob: the world object. Everything in a level besides its static geometry
// is a vob or derives from one: lights, triggers, movers, zones, sounds,
// waypoints, the game's characters and items.
//
// A vob has a name (the object name), an object-to-world matrix, a world
// box, an optional visual, AI object and event manager, a node in its
// world's object tree, and flags. Its virtual operations are the hooks
// through which the world, the event manager, the movement phase and the
// game drive it. Vobs are reference-counted: create them with new, let the
// last Release destroy them; a world holds one reference to each vob in it.
//
// Every change of position, rotation or box goes through a movement phase
// (zVobMove.cpp): StartMovementPhase, any number of transform operations,
// FinishMovementPhase; a transform operation called alone opens and closes
// its own phase.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zTree.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zTraceRay.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class zCAIBase;
class zCCollisionObject;
class zCEventManager;
class zCEventMessage;
class zCPhysicsBody;
class zCPolygon;
class zCVisual;
class zCVobLight;
class zCWorld;
struct zTCollObjectKind;
class zCCollisionReport;
class zCCollObjectLevelPolys;
class zCModelNodeState;
struct zTNodeHitRecord;
template <class T>
class zCLinkList;

// The partners of one move: the collision objects to test against and the
// vobs that own them (one reference each; the level candidate has no vob).
struct zTCollisionCandidates {
    std::vector<zCCollisionObject*> objects;
    std::vector<zCVob*> vobs;
};

using zCTree_Vob = zCHierarchyNode<zCVob*>;

enum zTVobType : int32_t {
    zVOB_TYPE_NORMAL = 0,
    zVOB_TYPE_LIGHT = 1,
    zVOB_TYPE_SOUND = 2,
    zVOB_TYPE_LEVEL_COMPONENT = 3,
    zVOB_TYPE_STARTPOINT = 6,
    zVOB_TYPE_WAYPOINT = 7,
    zVOB_TYPE_MOB = 128,
    zVOB_TYPE_ITEM = 129,
    zVOB_TYPE_NSC = 130,
};

enum zTVobSleepingMode : uint8_t {
    zVOB_SLEEPING = 0,
    zVOB_AWAKE = 1,
    zVOB_AWAKE_DOAI_ONLY = 2,
};

enum zTDynShadowType : uint8_t {
    zDYN_SHADOW_TYPE_NONE = 0,
    zDYN_SHADOW_TYPE_BLOB = 1
};
enum zTVisualCamAlign : uint8_t {
    zVISUAL_CAMALIGN_NONE = 0,
    zVISUAL_CAMALIGN_YAW = 1,
    zVISUAL_CAMALIGN_FULL = 2
};
enum zTAnimationMode : int32_t {
    zVISUAL_ANIMODE_NONE = 0,
    zVISUAL_ANIMODE_WIND = 1,
    zVISUAL_ANIMODE_WIND2 = 2
};

// No timer armed / no bounding sphere computed yet.
constexpr float zVOB_NO_TIME = FLT_MAX;

// Size of the packed archive record "dataRaw".
constexpr int zVOB_PACKED_SIZE = 83;

class zCArchiver;
class zCViewCamera;

struct zTBSphere3D {
    zVECTOR3 center{0, 0, 0};
    float radius = FLT_MAX;
};

// Process-wide switches of the vob module.
struct zTVobGlobals {
    int renderVobs = 1;
    int vobWindAnimation = 1;
    int showAmbientVobs = 1;
    int ignoreVisuals = 0;  // both SetVisual operations do nothing while set
    int showPlaceholderVisuals = 0;
};
extern zTVobGlobals zvobGlobals;

class zCVob : public zCObject {
    zCLASS_DECLARATION(zCVob)
public:
    zCVob();
    ~zCVob() override;

    // ---- hooks, in slot order -------------------------------------------
    virtual void OnTrigger(zCVob* source, zCVob* instigator) { (void)source, (void)instigator; }
    virtual void OnUntrigger(zCVob* source, zCVob* instigator) { (void)source, (void)instigator; }
    virtual void OnTouch(zCVob* other) { (void)other; }
    virtual void OnUntouch(zCVob* other) { (void)other; }
    virtual void OnLevelTouch() {}
    virtual void OnDamage(zCVob* other, zCVob* source, float damage, int damageType, const zVECTOR3& hitLocation) {
        (void)other, (void)source, (void)damage, (void)damageType, (void)hitLocation;
    }
    virtual void HandleEventMessage(zCEventMessage* message, zCVob* source) { (void)message, (void)source; }
    virtual void OnFrame() {}
    virtual void OnTimer() {}
    virtual void OnWorldLoaded() {}
    // 0 for everything that is not a character.
    virtual int CharacterKind() { return 0; }
    // Movers that carry the vobs standing on them answer 1.
    virtual int IsAutoLinkMover() const { return 0; }
    virtual void ChangeSleepMode(zTVobSleepingMode mode);
    virtual void FinishMovementPhase();
    virtual bool AcceptsCollisionWith(zCVob* other) {
        (void)other;
        return true;
    }
    // Draws the vob through the active camera; 1 when its visual drew.
    virtual int Render(zTRenderContext& renderContext);
    virtual void SetVisual(const zSTRING& visualFileName);
    virtual void SetVisual(zCVisual* newVisual);
    virtual int QueryScriptInstance(int& instance, int& index) {
        instance = 0;
        index = 0;
        return 0;
    }
    virtual int ApplyScriptInstance(int instance, int index) {
        (void)instance, (void)index;
        return 0;
    }
    virtual int CutsceneStateFlags() { return 0; }
    // Ray test against the vob's box (and visual where it supports it).
    virtual bool IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report);
    virtual const zSTRING* TargetName() { return nullptr; }
    virtual void OnEnterWorld(zCWorld* world);
    virtual void OnLeaveWorld(zCWorld* world);

    // ---- archive form (zVobArchive.cpp) -----------------------------------
    // Packed form ("dataRaw" and the entries its flag byte B announces) in
    // savegames and binary archives, else the verbose form; savegames add
    // sleep mode, timer and rigid body.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // The 83-byte record of the packed form for the current state.
    void GetPackedRecord(uint8_t (&record)[zVOB_PACKED_SIZE]) const;

    // ---- drawing and queries (zVobRender.cpp) ----------------------------
    // Alpha (0 hidden .. 1 opaque) for drawing the visual at a camera
    // distance; `outVisual` becomes the visual (left alone for a vob in water).
    void GetVisualFadeAlpha(float distance, zCVisual*& outVisual, float& alpha);
    void DrawGroundShadow(zTRenderContext& renderContext);
    zRGBA GetCombinedLightColor();
    zRGBA GetLightColorStat();
    zRGBA GetLightColorStatRaw();
    zRGBA GetLightColorDyn();
    // The static lights filed in the vob's leafs, each once, in the order
    // met; `out` is emptied first.
    void CollectStaticLeafLights(std::vector<zCVobLight*>& out) const;
    // Minimum and maximum screen coordinates covered by the vob.
    void GetScreenBoundingRect(zVECTOR2& minimum, zVECTOR2& maximum);
    zMATRIX4 GetNodeWorldMatrix(const zSTRING& nodeName);
    zMATRIX4 GetNodeWorldMatrix(const zCModelNodeState* node);
    const zSTRING* GetSectorName() const;
    zSTRING GetVobInfo();
    // The shared mesh of blob shadows (null: no shadows are drawn).
    static zCVisual* s_groundShadowVisual;
    // Morph meshes shown by vobs play their animations while on ("ZTOGGLE
    // VOBMORPH"); off, they keep their shape.
    static int s_vobMorph;

    // ---- physics step and mover links (zVobPhysics.cpp) ------------------
    // Moves the vob by its rigid body (inside an open phase) and lets it
    // sleep once it rests on the ground.
    void DoPhysicsStep();
    static int IsStandingOnMover(zCVob* vob, zCVob* mover);
    static void AutoLinkToMover(zCVob* vob, zCVob* mover);
    static void AutoUnlinkFromMover(zCVob* vob);

    // ---- membership, name, attachments -----------------------------------
    zCWorld* GetHomeWorld() const { return homeWorld; }
    zCTree_Vob* GetGlobalVobTreeNode() const { return globalVobTreeNode; }
    // The vob of the parent node, or null.
    zCVob* GetParentVob() const;
    // The vob's own id, given at construction and never reused while the
    // program runs; 0 stands for no vob.
    uint32_t GetVobID() const { return vobId; }
    zTVobType GetVobType() const { return static_cast<zTVobType>(vobType); }

    // Changes the name; a vob in a world moves to its new name-hash bucket.
    void Rename(const zSTRING& name);

    // The event manager, made through the object factory on first use unless
    // dontCreate is set (then null when there is none).
    zCEventManager* GetEventManager(int dontCreate = 0);
    zCAIBase* GetAI() const { return ai; }
    // Takes a reference to the new AI and drops the old one.
    void AttachAI(zCAIBase* newAI);
    zCVisual* GetVisual() const { return visual; }
    zCPhysicsBody* GetPhysicsBody();
    // The vob's rigid body when it has one (never makes one).
    zCPhysicsBody* PeekPhysicsBody() const { return physicsBody; }

    // ---- sleep and timer ---------------------------------------------------
    zTVobSleepingMode GetSleepMode() const { return static_cast<zTVobSleepingMode>(flags4.sleepMode); }
    bool GetSleeping() const { return flags4.sleepMode == zVOB_SLEEPING; }
    void PutToSleep(bool sleep) { ChangeSleepMode(sleep ? zVOB_SLEEPING : zVOB_AWAKE); }
    // Fires OnTimer after `delayMillis` of total frame time; a sleeping vob
    // is woken for its AI only.
    void SetOnTimer(float delayMillis);
    bool IsOnTimer() const { return nextOnTimer < zVOB_NO_TIME; }
    float GetNextOnTimer() const { return nextOnTimer; }

    // The per-frame step of an awake vob (the world's frame pass).
    void DoFrameActivity();

    // ---- world and tree ----------------------------------------------------
    // One more reference on every vob of the subtree (null: the own node).
    // Lights below the given node are marked movable (and the node's own
    // light too when `markLights` is set).
    void AddRefSubtree(zCTree_Vob* node = nullptr, bool markLights = false);
    // One reference less on every vob of the subtree, children first.
    void ReleaseSubtree(zCTree_Vob* node = nullptr);
    void LeaveWorld();
    void LeaveWorldWithSubtree();
    // The vob's side of leaving its world (called by the world's detach).
    void DetachFromWorld(bool unlinkFromTree);
    void RemoveFromBspLeafs();
    void InitParentRelativeTrafo();
    void RefreshBBoxFromVisual();

    // ---- flags ---------------------------------------------------------------
    bool GetShowVisual() const { return flags1.showVisual; }
    void SetShowVisual(bool on) { flags1.showVisual = on; }
    bool GetDrawBBox3D() const { return flags1.drawBBox3D; }
    void SetDrawBBox3D(bool on) { flags1.drawBBox3D = on; }
    bool GetVisualAlphaEnabled() const { return flags1.visualAlphaEnabled; }
    void SetVisualAlphaEnabled(bool on) { flags1.visualAlphaEnabled = on; }
    // The visual's alpha while alpha blending is on (0 hidden .. 1 opaque).
    float GetVisualAlpha() const { return visualAlpha; }
    void SetVisualAlpha(float alpha) { visualAlpha = alpha; }
    bool GetPhysicsEnabled() const { return flags1.physicsEnabled; }
    bool GetStaticVob() const { return flags1.staticVob; }
    void SetStaticVob(bool on) { flags1.staticVob = on; }
    bool GetIgnoredByTraceRay() const { return flags1.ignoredByTraceRay; }
    void SetIgnoredByTraceRay(bool on) { flags1.ignoredByTraceRay = on; }
    bool GetCollDetStat() const { return flags1.cdStatic; }
    bool GetCollDetDyn() const { return flags1.cdDyn; }
    zTDynShadowType GetDynShadow() const { return static_cast<zTDynShadowType>(flags2.dynShadow); }
    void SetDynShadow(zTDynShadowType type) { flags2.dynShadow = type & 3; }
    bool GetLightColorStatDirty() const { return flags2.lightColorStatDirty; }
    bool GetLightColorDynDirty() const { return flags2.lightColorDynDirty; }
    void SetLightColorStatDirty(bool on) { flags2.lightColorStatDirty = on; }
    void SetLightColorDynDirty(bool on) { flags2.lightColorDynDirty = on; }
    zTVisualCamAlign GetVisualCamAlign() const { return static_cast<zTVisualCamAlign>(flags5.visualCamAlign); }
    void SetVisualCamAlign(zTVisualCamAlign align) { flags5.visualCamAlign = align & 3; }
    bool GetDontWriteIntoArchive() const { return flags6.dontWriteIntoArchive; }
    void SetDontWriteIntoArchive(bool on) { flags6.dontWriteIntoArchive = on; }
    bool GetInWater() const { return flags6.inWater; }
    bool GetIsAmbient() const { return flags6.isAmbient; }
    int GetZBias() const { return zbias; }
    void SetZBias(int bias) { zbias = bias; }
    void SetIsAmbient(bool on) { flags6.isAmbient = on; }

    // ---- movement phase (zVobMove.cpp) --------------------------------------
    void StartMovementPhase();
    bool IsInMovementPhase() const { return flags3.movementState != 0; }
    bool IsFinishingMovement() const { return flags4.finishingMovement; }
    bool IsParentDriven() const { return flags4.parentDriven; }
    void DiscardPendingMove();
    const zMATRIX4& GetEffectiveMatrix() const;
    void OverridePendingMatrix(const zMATRIX4& matrix);
    void FlagPositionChanged();

    void SetWorldPos(const zVECTOR3& position);
    void ShiftWorldPos(const zVECTOR3& offset);
    void MoveAlongLocalAxes(const zVECTOR3& offset);
    void SetWorldMatrix(const zMATRIX4& matrix);
    void SetLocalMatrix(const zMATRIX4& matrix);
    void SetWorldRotation(const zQUATERNION& rotation);
    void TurnAroundWorldAxis(const zVECTOR3& axis, float degrees);
    void TurnAroundLocalAxis(const zVECTOR3& axis, float degrees);
    void TurnLocalX(float degrees);
    void TurnLocalY(float degrees);
    void TurnLocalZ(float degrees);
    void ClearWorldRotation();
    void ClearLocalRotation();
    void ClearTilt();
    // `direction` must be of unit length.
    void FaceDirection(const zVECTOR3& direction);
    void FacePosition(const zVECTOR3& point);
    void FacePositionLevel(const zVECTOR3& point);
    void FaceVob(const zCVob* other);
    // Ignored while the vob has a visual with its own local box (the box follows it).
    void AssignWorldBBox(const zTAlignedBox3D& box);
    void AssignLocalBBox(const zTAlignedBox3D& box);

    zVECTOR3 GetWorldPos() const { return trafoOSToWS.GetPosition(); }
    zVECTOR3 GetForwardDir() const { return trafoOSToWS.GetAxisZ(); }
    zVECTOR3 GetUpDir() const { return trafoOSToWS.GetAxisY(); }
    zVECTOR3 GetRightDir() const { return trafoOSToWS.GetAxisX(); }
    void GetWorldPosComponents(float& x, float& y, float& z) const;
    float DistanceTo(const zCVob* other) const;
    float SquaredDistanceTo(const zCVob* other) const;
    float ApproxDistanceTo(const zCVob* other) const;
    const zTAlignedBox3D& GetBBox3DWorld() const { return bbox3DWS; }
    zTAlignedBox3D GetLocalBBox() const;
    zVECTOR3 GetMotionVelocity() const;
    zCPolygon* GetFloorPolygon() const { return floorPolygon; }
    const zMATRIX4* GetParentRelativeTrafo() const { return parentRelativeTrafo; }

    // Collision switches take effect at the end of the next phase.
    void SetCollDetStat(bool on) { flags1.cdStatic = on; }
    void SetCollDetDyn(bool on) { flags1.cdDyn = on; }
    void SetCollDet(bool on) {
        SetCollDetStat(on);
        SetCollDetDyn(on);
    }
    // Ignored for a static vob.
    void EnablePhysics(bool on);
    zCCollisionObject* GetCollObject() const { return collObj; }
    void ReplaceCollObject(zCCollisionObject* object);
    const zTCollObjectKind* GetCollObjectKind() const { return collObjKind; }
    void SelectCollObjectKind(const zTCollObjectKind* kind);
    void SelectCollObjectKindByVisual();

    void UpdateParentRelativeTrafo();
    void CreateParentRelativeTrafo();
    void DropParentRelativeTrafo();
    void CalcFloorPolygon();
    void UpdateInWaterFlag();

    // ---- collisions of a move (zVobCollision.cpp) -----------------------------
    // Whether the pending move of the open phase meets a blocking contact;
    // nothing is moved, answered or sent.
    bool TestPendingMove();
    // Whether moving to the matrix (or carrying out the pending move when
    // null) would meet a blocking contact. Closes any open phase: with a
    // matrix the pending change is discarded and the vob's matrix, physics
    // switch and sleep mode stay as they were; with null the pending move is
    // carried out.
    bool IsMoveBlocked(const zMATRIX4* matrix);
    // The vobs this one touches through pass-through contacts (symmetric).
    const std::vector<zCVob*>& GetTouchList() const { return touchVobList; }

    // ---- visuals (zVisual.cpp) -----------------------------------------------
    // The visual shown for a vob without one while placeholders are shown;
    // loaded once per class ("INVISIBLE_<class>.3DS", else
    // "INVISIBLE_DEFAULT.3DS"), null when neither loads.
    zCVisual* GetPlaceholderVisual();
    // Empties the cache of placeholder visuals.
    static void ReleasePlaceholderVisuals();

    // ---- module --------------------------------------------------------------
    // Loads the shared ground-shadow mesh and makes the global collision
    // detector; the cleanup releases both.
    static void InitVobSystem();
    static void CleanupVobSystem();
    // Loads "_intern\\groundShadow.3ds" (part of InitVobSystem).
    static void InitGroundShadow();

protected:
    friend class zCWorld;
    friend class zCBspTree;

    void EnsureCollObject();
    void ApplyReadTransform();
    void ApplyReadVisualName(const zSTRING& name);
    void ApplyReadObjects(zCObject* readVisual, bool hadVisual, zCObject* readAI, bool hadAI);
    void ResetCollObjectMatrices();
    void ReleaseCollObject(bool force);
    void SetMovementState(int state) { flags3.movementState = state & 3; }
    // Opens a phase for a transform operation; false when none is open and
    // none can be opened (the vob is closing its phase).
    bool BeginTransform(bool& opened);
    void EndTransform(bool opened);
    // The collision pass of a phase end: detection passes over the partners
    // in the swept box; pass-through contacts update the touch lists (each
    // such pass takes its partners out of the candidates), blocking ones are
    // answered by the collision objects (which may change the pending
    // matrix). A move that has not settled after three answered passes is
    // refused.
    void ResolveMoveCollisions();
    zTAlignedBox3D SweptBox() const;
    void CollectVobCandidates(const zTAlignedBox3D& sweptBox, zTCollisionCandidates& candidates);
    void CollectLevelCandidate(const zTAlignedBox3D& sweptBox, zTCollisionCandidates& candidates);
    void ReleaseCandidates(zTCollisionCandidates& candidates);
    void RespondToReports(std::vector<zCCollisionReport*>& reports, int& again);
    void NotifyContact(zCCollisionReport* report, std::vector<zCCollisionReport*>& reports, bool passThrough);
    void UpdateTouchList(const std::vector<zCVob*>& touched);
    // The one vob-less partner over the level polygons of a move.
    static zCCollObjectLevelPolys& LevelCandidate();
    zMATRIX4& PendingMatrix();
    zTAlignedBox3D ComputeNewBBox() const;
    void LetChildrenFollow();

    // The field order follows the object pass over thousands of moving
    // vobs: what every move reads comes first, in as few cache lines as
    // possible (flags, the collision and rigid-body pointers, the matrix,
    // the box, the leaf and touch lists); what drawing, lighting and the
    // archive use comes after.
    struct {
        uint8_t showVisual : 1;
        uint8_t drawBBox3D : 1;
        uint8_t visualAlphaEnabled : 1;
        uint8_t physicsEnabled : 1;
        uint8_t staticVob : 1;
        uint8_t ignoredByTraceRay : 1;
        uint8_t cdStatic : 1;
        uint8_t cdDyn : 1;
    } flags1{};
    struct {
        uint8_t dynShadow : 2;
        uint8_t lightColorStatDirty : 1;
        uint8_t lightColorDynDirty : 1;
    } flags2{};
    struct {
        uint8_t movementState : 2;
    } flags3{};
    struct {
        uint8_t sleepMode : 2;
        uint8_t parentDriven : 1;
        uint8_t finishingMovement : 1;
    } flags4{};
    struct {
        uint8_t visualCamAlign : 2;
    } flags5{};
    struct {
        uint8_t unused : 4;
        uint8_t dontWriteIntoArchive : 1;
        uint8_t inWater : 1;
        uint8_t isAmbient : 1;
    } flags6{};
    float nextOnTimer = zVOB_NO_TIME;
    int32_t activeListIndex = -1;  // position in the home world's active list (-1: not in it)
    zCCollisionObject* collObj = nullptr;
    const zTCollObjectKind* collObjKind = nullptr;
    zCPhysicsBody* physicsBody = nullptr;
    zCWorld* homeWorld = nullptr;
    zCTree_Vob* globalVobTreeNode = nullptr;
    uint32_t vobId = 0;
    zCVisual* visual = nullptr;
    zCAIBase* ai = nullptr;
    zMATRIX4* parentRelativeTrafo = nullptr;
    zCPolygon* floorPolygon = nullptr;

public:
    // Object to world, row-major; the translation is the fourth column, the
    // third column the forward axis. Change it through the movement phase;
    // writing it directly is for vobs outside any world (cameras, tools).
    zMATRIX4 trafoOSToWS;

protected:
    // What a box query reads of the vobs it meets lies together: the box,
    // the leaf list (its slots order the answer) and the query stamp.
    zTAlignedBox3D bbox3DWS;
    std::vector<zTBspLeafRef> vobLeafList;
    int32_t lastTimeCollected = 0;
    int32_t nameHashEntry = 0;  // entry of the home world's name hash (0: none)
    std::vector<zCVob*> touchVobList;
    zCEventManager* eventManager = nullptr;
    // Drawing, lighting and the rest.
    int32_t lastTimeDrawn = -1;
    int32_t vobType = zVOB_TYPE_NORMAL;
    zTBSphere3D bsphereCache;
    uint32_t groundShadowSize = 0;
    float visualAlpha = 1.0f;
    float vobFarClipZScale = 1.0f;
    int32_t visualAniMode = zVISUAL_ANIMODE_NONE;
    float visualAniModeStrength = 0.0f;
    int32_t zbias = 1;
    zRGBA lightColorStat{};
    zRGBA lightColorDyn{};
    zVECTOR3 dynLightDirection{0, 0, 0};
    zSTRING* presetName = nullptr;

public:
    // (needed by charmove)
    // The world frame in which the vob was last drawn (-1: never).
    int32_t GetLastTimeDrawn() const { return lastTimeDrawn; }
    void SetLastTimeDrawn(int32_t frame) { lastTimeDrawn = frame; }
    // What a node of this vob's skeletal model touches (zModelNodeHits.cpp);
    // new records go to the front of the caller's list, which owns them.
    void CheckNodeHitsOnVobs(zCModelNodeState* node, int computePoints, zCLinkList<zTNodeHitRecord*>& hits);
    void CheckNodeHitsOnLevel(zCModelNodeState* node, int includeVobs, zCLinkList<zTNodeHitRecord*>& hits);
    void CheckNodeHitsOnPolys(zCModelNodeState* node, int computePoints, zCPolygon** polys, int numPolys,
                              zCLinkList<zTNodeHitRecord*>& hits);

    // (needed by particles)
    // While set, the effects on the vob show nothing new: a particle effect
    // on it emits no particles.
    bool GetSuppressEffects() const { return suppressEffects; }
    void SetSuppressEffects(bool on) { suppressEffects = on; }

protected:
    bool suppressEffects = false;

public:
    // (needed by vob lighting)
    // The vob's light colour as lights see it: static plus dynamic light,
    // smoothed, refreshed when its colour is out of date.
    zRGBA GetEffectiveLightColor();
    // The stored, smoothed static light colour (refreshed first when out of
    // date).
    zRGBA GetSmoothedLightColor();
    // Set when the lights reaching the vob may have changed (it moved, a
    // light entered or left its leafs, its colours were recomputed).
    bool GetLightChanged() const;
    // Clears the light-changed flag and brings the light colours up to date.
    void RefreshLightState();
    // The smoothed sky-light direction kept by the vob lighting.
    zVECTOR3& SkyLightDirection() { return dynLightDirection; }
    // The BSP leafs the vob lies in.
    const std::vector<zTBspLeafRef>& GetLeafList() const { return vobLeafList; }

private:
    bool lightChanged = true;
};

// A vob carrying a piece of the compiled level as its visual.
class zCVobLevelCompo : public zCVob {
    zCLASS_DECLARATION(zCVobLevelCompo)
public:
    zCVobLevelCompo();
    // Written and read at the origin without scale; while a world file is
    // read, the visual is loaded only when the world keeps its components.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Level components take part in no collision.
    void SetVisual(zCVisual* newVisual) override;
    void SetVisual(const zSTRING& visualFileName) override;
};
