/*
 * Builds and tears down vobs and runs their life in a world: attachments, sleep and timer, the
 * frame step, subtree references and detaching. A world's frame pass calls DoFrameActivity, which
 * wraps physics, animation, AI and the frame hooks in one movement phase. Ownership is by
 * reference count, so code that may drop the last reference does so as its final step.
 * DetachFromWorld relies on homeWorld, the visual and the AI still being set, and clears the world
 * link only near its end.
 */
#include "engine/world/zVob.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVobHandle.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

zCLASS_DEFINITION(zCVob, zCObject, 0, 5)
zCLASS_DEFINITION(zCVobLevelCompo, zCVob, 0, 0)

zTVobGlobals zvobGlobals;

// ---- construction ------------------------------------------------------------

namespace {
// Ids are handed out in order; 0 (no vob) is skipped when the counter wraps.
uint32_t NextVobId() {
    static uint32_t next = 0;
    if (++next == 0) ++next;
    return next;
}
}  // namespace

zCVob::zCVob() : trafoOSToWS(zMATRIX4::Identity) {
    vobId = NextVobId();
    vobLeafList.reserve(4);
    flags1.showVisual = 1;
    // Both light colours start out of date, so they are worked out when first needed.
    flags2.lightColorStatDirty = 1;
    flags2.lightColorDynDirty = 1;
    collObjKind = &zCCollObjectUndef::kind;
    SetCollDetStat(false);
    SetCollDetDyn(false);
    EnablePhysics(false);
}

zCVob::~zCVob() {
    if (refCtr > 0) zERR_FAULT("D: tried to delete zCVob with refCtr>0 !");
    // Handles are told first, before any part of the vob is taken apart.
    zCVobHandle::VobDestroyed(this);
    // Detaching drops the world's reference only while the count is above 0,
    // so a vob destroyed too early is not destroyed twice.
    if (homeWorld) homeWorld->DetachVob(this);
    if (globalVobTreeNode) {
        zCTree_Vob* node = globalVobTreeNode;
        // The children become roots of their own here; DetachFromWorld instead hands them to the
        // parent node.
        node->RemoveFromParent();
        while (zCTree_Vob* child = node->GetFirstChild()) child->RemoveFromParent();
        node->SetData(nullptr);
        delete node;
        globalVobTreeNode = nullptr;
    }
    if (visual) visual->Release();
    visual = nullptr;
    if (ai) ai->Release();
    ai = nullptr;
    if (eventManager) {
        // Others may still hold the event manager, which would then outlive the vob, so its link
        // to the host is cut before the release.
        eventManager->ForgetHost();
        eventManager->Release();
    }
    eventManager = nullptr;
    delete presetName;
    presetName = nullptr;
    delete physicsBody;
    physicsBody = nullptr;
    delete collObj;
    collObj = nullptr;
    delete parentRelativeTrafo;
    parentRelativeTrafo = nullptr;
    collObjKind = nullptr;
    floorPolygon = nullptr;
    homeWorld = nullptr;
}

zCVobLevelCompo::zCVobLevelCompo() {
    vobType = zVOB_TYPE_LEVEL_COMPONENT;
    SetCollDetStat(false);
    SetCollDetDyn(false);
}

// ---- attachments -----------------------------------------------------------------

zCEventManager* zCVob::GetEventManager(int dontCreate) {
    // Without an object factory the result is null even when creation is allowed, so callers have
    // to check it.
    if (!eventManager && !dontCreate && theObjectFactory) eventManager = theObjectFactory->NewEventManager(this);
    return eventManager;
}

void zCVob::AttachAI(zCAIBase* newAI) {
    if (newAI == ai) return;
    // The new reference is taken before the old AI is released, in case the old one held the last
    // reference to the new.
    if (newAI) newAI->AddReference();
    if (ai) ai->Release();
    ai = newAI;
}

zCPhysicsBody* zCVob::GetPhysicsBody() {
    if (!physicsBody) physicsBody = new zCPhysicsBody();
    return physicsBody;
}

zCVob* zCVob::GetParentVob() const {
    // The result is also null when the parent node carries no vob.
    if (!globalVobTreeNode || !globalVobTreeNode->GetParent()) return nullptr;
    return globalVobTreeNode->GetParent()->GetData();
}

void zCVob::Rename(const zSTRING& name) {
    // The vob must leave the name hash under its old name, since the bucket follows from the name;
    // it is filed again once the new name is set.
    if (homeWorld) homeWorld->RemoveVobFromNameHash(this);
    AssignName(name);
    if (homeWorld) homeWorld->AddVobToNameHash(this);
}

void zCVob::OnEnterWorld(zCWorld* world) {
    if (visual) visual->OnVobEnterWorld(this, world);
}

void zCVob::OnLeaveWorld(zCWorld* world) {
    if (visual) visual->OnVobLeaveWorld(this, world);
}

// ---- sleep and timer ------------------------------------------------------------------

void zCVob::ChangeSleepMode(zTVobSleepingMode mode) {
    if (mode > zVOB_AWAKE_DOAI_ONLY) {
        zERR_FAULT(zSTRING("D: (zCVob::ChangeSleepMode): no such sleep mode: ") + zSTRING(int(mode)));
        return;
    }
    if (mode == flags4.sleepMode) return;
    if (homeWorld) {
        // The world's active list holds the vobs that are not asleep. Falling asleep in a world
        // also disarms a pending timer.
        if (mode != zVOB_SLEEPING) {
            homeWorld->AddActiveVob(this);
        } else {
            homeWorld->RemoveActiveVob(this);
            nextOnTimer = zVOB_NO_TIME;
        }
    }
    flags4.sleepMode = mode & 3;
}

void zCVob::SetOnTimer(float delayMillis) {
    // The delay becomes a point in total time: at 10000 ms, a delay of 500 fires in the first
    // frame step at or after 10500. A vob already awake keeps its mode.
    nextOnTimer = ztimer.totalMillis + delayMillis;
    if (flags4.sleepMode == zVOB_SLEEPING) ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);
}

void zCVob::DoFrameActivity() {
    if (flags4.sleepMode == zVOB_SLEEPING) return;
    // The hooks below may drop other references to the vob; this one keeps it alive until the step
    // is over.
    AddReference();
    int removeRequested = 0;
    StartMovementPhase();
    // A vob awake for its AI only skips physics and animation, but still gets its AI update,
    // OnFrame and timer.
    if (flags4.sleepMode == zVOB_AWAKE) {
        DoPhysicsStep();
        if (visual) visual->StepForVob(this);
    }
    if (ai) ai->UpdateAI(this, removeRequested);
    if (!removeRequested) {
        OnFrame();
        if (ztimer.totalMillis >= nextOnTimer) {
            // Disarmed before the call, so that OnTimer can set a new timer without having it
            // wiped.
            nextOnTimer = zVOB_NO_TIME;
            OnTimer();
        }
    }
    FinishMovementPhase();
    // The AI's wish to remove the vob is carried out only after the movement phase is closed;
    // OnFrame and OnTimer were skipped for it.
    if (removeRequested && homeWorld) homeWorld->DetachVob(this);
    Release();
}

// ---- world and tree ------------------------------------------------------------------

void zCVob::AddRefSubtree(zCTree_Vob* node, bool markLights) {
    // The recursion passes true for the children, so lights below the start node are marked
    // whatever the caller chose; the flag matters only for the start node itself.
    if (!node) node = globalVobTreeNode;
    if (!node) return;
    if (zCVob* vob = node->GetData()) {
        if (markLights)
            if (auto* light = zDYNAMIC_CAST<zCVobLight>(vob)) light->GetLightData().canMove = true;
        vob->AddReference();
    }
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        AddRefSubtree(child, true);
}

void zCVob::ReleaseSubtree(zCTree_Vob* node) {
    if (!node) node = globalVobTreeNode;
    if (!node) return;
    for (zCTree_Vob* child = node->GetFirstChild(); child;) {
        // The sibling is read first because releasing the child may destroy its vob, and the vob's
        // destructor deletes the node.
        zCTree_Vob* next = child->GetNextSibling();
        ReleaseSubtree(child);
        child = next;
    }
    // The node's own vob comes last: its destruction would unlink the children and delete the node
    // while the loop still needed them.
    if (zCVob* vob = node->GetData()) vob->Release();
}

void zCVob::LeaveWorld() {
    if (homeWorld) homeWorld->DetachVob(this);
}

void zCVob::LeaveWorldWithSubtree() {
    if (homeWorld) homeWorld->DetachVobSubtree(this);
}

void zCVob::RemoveFromBspLeafs() {
    if (homeWorld) homeWorld->GetBspTree()->RemoveVob(this);
}

void zCVob::InitParentRelativeTrafo() {
    if (GetParentVob()) CreateParentRelativeTrafo();
}

void zCVob::DetachFromWorld(bool unlinkFromTree) {
    // Kept in a local because homeWorld is cleared before the last steps that need to know whether
    // there was a world.
    zCWorld* world = homeWorld;
    if (world) {
        if (ai) ai->HostVobRemovedFromWorld(this, world);
        if (visual) visual->OnVobLeaveWorld(this, world);
    }
    // Untouch both ways.
    const std::vector<zCVob*> touched = touchVobList;
    // Works on a copy, so the notices below don't depend on the vob's own list staying unchanged.
    // Removal swaps in the last entry, so the order of the other vobs' lists is not kept.
    for (zCVob* other : touched) {
        auto& list = other->touchVobList;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == this) {
                list[i] = list.back();
                list.pop_back();
                break;
            }
        }
    }
    // Notices go out only after this vob is off all the partners' lists. GetEventManager may
    // create a manager here for a partner that had none.
    for (zCVob* other : touched)
        if (zCEventManager* manager = other->GetEventManager()) manager->OnUntouch(this);
    touchVobList.clear();

    // Must run while homeWorld is still set, or the vob would stay in the world's active list.
    ChangeSleepMode(zVOB_SLEEPING);

    if (unlinkFromTree && globalVobTreeNode) {
        zCTree_Vob* node = globalVobTreeNode;
        zCTree_Vob* parent = node->GetParent();
        // With the node removed, its children move up to the parent node, or become roots when
        // there is none.
        while (zCTree_Vob* child = node->GetFirstChild()) {
            child->RemoveFromParent();
            if (parent) parent->AddChildNode(child);
        }
        node->SetData(nullptr);
        delete node;
        globalVobTreeNode = nullptr;
    }
    if (world) world->GetBspTree()->RemoveVob(this);
    // Comes after the unlinking, which leaves the vob without a parent; a vob that keeps its node
    // under a parent vob keeps the matrix.
    if (!GetParentVob()) DropParentRelativeTrafo();
    floorPolygon = nullptr;
    homeWorld = nullptr;
    lastTimeDrawn = -1;
    lastTimeCollected = 0;
    // Drops the world's reference. This may destroy the vob, so nothing may touch it afterwards.
    // In the destructor the count is already 0 and the release is skipped.
    if (world && refCtr >= 1) Release();
}

void zCVob::RefreshBBoxFromVisual() {
    if (!visual) return;
    // A phase opened by the caller is left open for the caller to finish; only a phase opened here
    // is closed here.
    const bool opened = !IsInMovementPhase();
    if (opened) StartMovementPhase();
    if (visual->HasLocalBBox()) {
        visual->GetBounds().Transform(trafoOSToWS, bbox3DWS);
    } else {
        // These bounds are already in world space and are taken over without the vob's matrix.
        bbox3DWS = visual->GetBounds();
        FlagPositionChanged();
    }
    if (opened) FinishMovementPhase();
}

// ---- module -----------------------------------------------------------------------------

void zCVob::InitVobSystem() {
    InitGroundShadow();
    // An existing global detector is kept, so a repeated call does not replace it.
    if (!zCCollisionDetector::GetGlobal()) {
        auto* detector = new zCCollisionDetector();
        detector->RegisterEnginePairTests();
        zCCollisionDetector::SetGlobal(detector);
    }
}

// The shared blob shadow: multiplied onto the floor, lit white so that only
// its texture darkens what lies below.
void zCVob::InitGroundShadow() {
    // After a failed load the pointer stays null, so a later call tries again.
    if (s_groundShadowVisual) return;
    zCMesh* mesh = zCMesh::LoadByName("_intern\\groundShadow.3ds");
    if (!mesh) {
        zERR_WARNING("D: VOB: no ground-shadow mesh \"_intern\\groundShadow.3ds\", vobs cast no blob shadows");
        return;
    }
    if (mesh->GetNumPoly() > 0 && mesh->Poly(0)->GetMaterial())
        mesh->Poly(0)->GetMaterial()->SetAlphaBlendFunc(zRND_ALPHA_FUNC_MUL);
    for (int p = 0; p < mesh->GetNumPoly(); ++p) {
        zCPolygon* poly = mesh->Poly(p);
        for (int i = 0; i < poly->GetNumVertices(); ++i)
            if (zCPolyFeature* feature = poly->GetFeature(i)) {
                feature->staticLight = zRGBA(255, 255, 255, 255);
                feature->dynamicLight = feature->staticLight;
            }
    }
    // The reference from loading is kept here until CleanupVobSystem releases it.
    s_groundShadowVisual = mesh;
}

void zCVob::CleanupVobSystem() {
    if (s_groundShadowVisual) {
        s_groundShadowVisual->Release();
        // Clearing the pointer lets a later InitVobSystem load the mesh again.
        s_groundShadowVisual = nullptr;
    }
    ReleasePlaceholderVisuals();
    zCCollisionDetector::SetGlobal(nullptr);
}
