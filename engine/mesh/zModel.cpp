// Model instances: construction from a prototype, overlays, nodes and their
// visuals, scale and boxes, node matrices, the ray test and the visual's
// operations.
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

// Builds an animated model from a base prototype, keeps its node tree and boxes, and passes its
// root motion to a vob. The prototype list holds the base at index 0 and the overlays behind it:
// names resolve to ids in the base, and an id is then looked up from the newest overlay backwards.
// Node matrices chain from parent to child, so the node list must keep parents first. Changing the
// overlays stops the running animations first, and a change of scale derives the boxes again from
// the base prototype. References taken on prototypes, skins and node visuals are given back at
// destruction.
zCLASS_DEFINITION(zCModel, zCVisualAnimate, 0, 0)

    bool zCModel::s_smoothRootNode = true;

// ---- node instances -------------------------------------------------------------

zCModelNodeState::zCModelNodeState() {
    trafo.SetToIdentity();
    trafoObjToWorld.SetToIdentity();
}

zCModelNodeState::~zCModelNodeState() {
    SetNodeVisual(nullptr, false);
    delete texState;
}

// The node holds one reference to its visual, and passing null only gives the old one back, as the
// destructor does. Setting the visual it already has returns at once, so the texture list is not
// rebuilt even when asked for.
void zCModelNodeState::SetNodeVisual(zCVisual* newVisual, bool buildTextureList) {
    if (newVisual == visual) return;
    if (visual) visual->Release();
    visual = newVisual;
    if (visual) visual->AddReference();
    if (buildTextureList) {
        if (!texState) texState = new zCModelTexAniState;
        texState->BuildFromVisual(visual);
    }
}

// ---- life -------------------------------------------------------------------------

zCModel::zCModel() { Initialise(); }

// Takes over the caller's reference to the prototype: none is added here, yet the destructor drops
// one. A null prototype leaves an initialised model without nodes, which is why many methods test
// for an empty prototype list.
zCModel::zCModel(zCModelPrototype* proto) {
    Initialise();
    if (!proto) return;
    localBox = proto->bbox3D;
    prototypes.push_back(proto);
    for (zCVisual* skin : proto->meshSoftSkinList)
        if (skin) {
            // The skins stay owned by the prototype too, so the model takes a reference of its own
            // for the Release in its destructor.
            skin->AddReference();
            softSkins.push_back(skin);
        }
    CreateNodes();
    // Initialise already set this scale, but with no prototype in the list it could not fill the
    // rest and collision boxes. This second call does.
    SetModelScale(zVECTOR3(1, 1, 1));
}

zCModel::~zCModel() {
    RemoveAllMeshLibs();
    ReleaseEffects();
    while (activeAniCount > 0) {
        // No events fire while the model goes: only the records are freed.
        zCModelAniInst* inst = activeAnis[0];
        // Closes the gap at the front, so the active records stay packed in 0 to activeAniCount -
        // 1 on each pass. The records are only detached here; their memory goes with aniInstPool
        // below.
        for (int i = 1; i < activeAniCount; ++i) activeAnis[i - 1] = activeAnis[i];
        --activeAniCount;
        inst->ani = nullptr;
    }
    for (zCVisual* skin : softSkins) skin->Release();
    softSkins.clear();
    // The nodes point into the prototype: they go before it may.
    for (zCModelNodeState* node : nodes) {
        // The prototype node remembers just the newest instance made from it. The pointer is
        // cleared only if it still names this node, since a model created later may have put its
        // own there.
        if (node->protoNode && node->protoNode->lastInstance == node) node->protoNode->lastInstance = nullptr;
        delete node;
    }
    nodes.clear();
    for (zCModelPrototype* proto : prototypes) proto->DropReference();
    prototypes.clear();
    for (zTMdl_RandomAniEntry* entry : randomAniTable) delete entry;
    randomAniTable.clear();
    delete[] aniInstPool;
    delete[] aniHistory;
}

void zCModel::Initialise() {
    for (zVECTOR3& v : velocityHistory) v = zVECTOR3(0, 0, 0);
    rootPosition = rootDelta = smoothedRootDelta = lastLargeRootDelta = zVECTOR3(0, 0, 0);
    localBox = restBox = collisionBox = zTAlignedBox3D();
    ownerVob = nullptr;
    activeAniCount = 0;
    nodeWorldStamp = 0;
    velocityIndex = 0;
    smoothingRamp = 0.1f;
    aniStarted = 1;
    smoothRootMotion = 1;
    rootRotationDelta = zQUATERNION(0, 0, 0, 1);
    speedFactor = 1.0f;
    fatness = 0;
    lightFromRootNode = 0;
    handSlotsOnly = 0;
    rootMotionScale = zVECTOR3(1, 1, 1);
    modelFlags = (modelFlags & kFlagScaled) | kFlagDrawn | kFlagRandomAnisOn | kFlagNearNodeUpdate;
    SetModelScale(zVECTOR3(1, 1, 1));
}

// Mirrors the base prototype's node list, one state per prototype node in the same order. The
// parent is sought by name among the states already made, so a parent must precede its children in
// the prototype's list; one listed later would not be found.
void zCModel::CreateNodes() {
    zCModelPrototype* proto = prototypes[0];
    nodes.reserve(proto->nodeList.size());
    for (zTModelProtoNode* pnode : proto->nodeList) {
        auto* node = new zCModelNodeState;
        node->protoNode = pnode;
        node->SetNodeVisual(pnode->visual, true);
        node->trafo = pnode->trafo;
        if (pnode->parentNode) {
            for (zCModelNodeState* made : nodes)
                if (made->protoNode->nodeName == pnode->parentNode->nodeName) {
                    node->parent = made;
                    break;
                }
        }
        pnode->lastInstance = node;
        nodes.push_back(node);
    }
}

zCVisual* zCModel::CreateFromFile(const zSTRING& fileName) {
    zCModelPrototype* proto = zCModelPrototype::LoadByName(fileName, nullptr);
    return proto ? new zCModel(proto) : nullptr;
}

// ---- overlays ------------------------------------------------------------------------

int zCModel::AddOverlay(zCModelPrototype* overlay) {
    if (prototypes.empty() || !overlay) return 0;
    if (std::find(prototypes.begin(), prototypes.end(), overlay) != prototypes.end()) return 0;
    // An overlay fits only the base it was made for, because its animations are addressed by the
    // ids of that base.
    if (overlay->baseModelProto != prototypes[0]) return 0;
    StopAnisInLayers(0, 99999);
    // The caller keeps its own reference here, so the model adds one. AddOverlayByName instead
    // keeps the reference that LoadByName handed it.
    overlay->AddReference();
    prototypes.push_back(overlay);
    return 1;
}

int zCModel::AddOverlayByName(const zSTRING& name) {
    if (prototypes.empty()) return 0;
    zCModelPrototype* overlay = zCModelPrototype::LoadByName(name, prototypes[0]);
    if (!overlay) return 0;
    if (std::find(prototypes.begin(), prototypes.end(), overlay) != prototypes.end() ||
        overlay->baseModelProto != prototypes[0]) {
        // A rejected overlay gives back the reference from the load, so asking twice for the same
        // overlay leaves its count balanced.
        overlay->DropReference();
        return 0;
    }
    StopAnisInLayers(0, 99999);
    prototypes.push_back(overlay);
    return 1;
}

namespace {

// Strips the folder and the last extension: "A\B.C.MDS" becomes "B.C". The folder goes first, so a
// dot in a folder name is not taken for the extension.
zSTRING OverlayBaseName(const zSTRING& name) {
    const size_t slash = name.find_last_of("\\/");
    zSTRING base = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.erase(dot);
    return base;
}

}  // namespace

// The base prototype is compared too, so its own name also answers 1.
int zCModel::HasOverlay(const zSTRING& name) const {
    const zSTRING base = OverlayBaseName(name);
    for (const zCModelPrototype* proto : prototypes)
        if (proto->modelProtoName == base) return 1;
    return 0;
}

void zCModel::RemoveOverlay(zCModelPrototype* overlay) {
    // Starts at 1 because the base must stay: the nodes point into it and the ids come from it.
    for (size_t i = 1; i < prototypes.size(); ++i)
        if (prototypes[i] == overlay) {
            // Animations found through the overlay may be running, so they are stopped while the
            // model still holds its reference.
            StopAnisInLayers(0, 99999);
            prototypes.erase(prototypes.begin() + static_cast<std::ptrdiff_t>(i));
            overlay->DropReference();
            return;
        }
}

void zCModel::RemoveOverlayByName(const zSTRING& name) {
    const zSTRING base = OverlayBaseName(name);
    for (size_t i = 0; i < prototypes.size(); ++i)
        if (prototypes[i]->modelProtoName == base) {
            // A name that matches the base ends the search with nothing removed.
            if (i > 0) RemoveOverlay(prototypes[i]);
            return;
        }
}

// ---- animations by id and name --------------------------------------------------------

zCModelAni* zCModel::LookupAni(int aniId) const {
    if (aniId < 0) return nullptr;
    for (size_t i = prototypes.size(); i-- > 0;)
        if (zCModelAni* ani = prototypes[i]->GetAni(aniId)) return ani;
    return nullptr;
}

// Only the base knows the names. An animation that exists in an overlay alone gives -1, which
// LookupAni turns into null.
int zCModel::ResolveAniName(const zSTRING& name) const {
    if (prototypes.empty()) return -1;
    const zCModelAni* ani = prototypes[0]->FindAni(name);
    return ani ? ani->aniId : -1;
}

int zCModel::IsAniPlaying(const zCModelAni* ani) const { return ani && FindAniInst(ani) ? 1 : 0; }

// ---- nodes and boxes ------------------------------------------------------------------

zCModelNodeState* zCModel::FindNodeByName(const zSTRING& name) const {
    for (zCModelNodeState* node : nodes)
        if (node->protoNode->nodeName == name) return node;
    return nullptr;
}

void zCModel::AttachVisualToNode(zCModelNodeState* node, zCVisual* visual, bool buildTextureList) {
    if (!node) return;
    node->SetNodeVisual(visual, buildTextureList);
    CalcLocalBox();
}

zMATRIX4 zCModel::ComputeNodeToModelMatrix(const zCModelNodeState* node) const {
    zMATRIX4 m = node->trafo;
    // Each ancestor multiplies from the left, giving root * ... * parent * node. This walks the
    // local matrices and does not rely on UpdateNodeWorld having run.
    for (const zCModelNodeState* p = node->parent; p; p = p->parent) m = p->trafo * m;
    if (modelFlags & kFlagScaled) {
        zMATRIX4 s;
        s.SetToScale(scale);
        // Scaling from the left stretches the node's offset along the model's axes: an offset of
        // 10 in x at scale 2 becomes 20. The axes pick up the scale as well, hence the rebuild
        // after it.
        m = s * m;
        m.RebuildOrthonormal();
    }
    return m;
}

void zCModel::UpdateNodeWorld() {
    if (ownerVob && ownerVob->GetHomeWorld()) {
        const int stamp = ownerVob->GetHomeWorld()->GetFrameCounter();
        // With a home world the work is done once per frame counter value, and later calls in that
        // frame keep the stored matrices and boxes. Without an owner or world there is no stamp,
        // so each call computes anew.
        if (stamp == nodeWorldStamp) return;
        nodeWorldStamp = stamp;
    }
    zMATRIX4 root = ownerVob ? ownerVob->trafoOSToWS : zMATRIX4::Identity;
    if (modelFlags & kFlagScaled) root.ScaleColumns(scale);
    // Parents come before their children in the node list.
    for (zCModelNodeState* node : nodes) {
        node->trafoObjToWorld = (node->parent ? node->parent->trafoObjToWorld : root) * node->trafo;
        if (node->visual) {
            node->worldBox = node->visual->GetBounds().Transformed(node->trafoObjToWorld);
            // The box is shrunk about its centre to 0.8 of its size: a side of 10 becomes 8. A
            // node without a visual gets a box of no size at its position.
            node->worldBox.ScaleAroundCenter(0.8f);
        } else {
            const zVECTOR3 p = node->trafoObjToWorld.GetPosition();
            node->worldBox = zTAlignedBox3D(p, p);
        }
    }
}

zTAlignedBox3D zCModel::GetNodeWorldBox(zCModelNodeState* node) {
    UpdateNodeWorld();
    return node ? node->worldBox : zTAlignedBox3D();
}

void zCModel::CalcLocalBox() {
    // Starts inside out, with mins above maxs, so that the first merged animation box replaces
    // both ends.
    zTAlignedBox3D box(zVECTOR3(zMDL_MAX_FLOAT, zMDL_MAX_FLOAT, zMDL_MAX_FLOAT),
                       zVECTOR3(-zMDL_MAX_FLOAT, -zMDL_MAX_FLOAT, -zMDL_MAX_FLOAT));
    // With nothing playing the prototype's box counts; otherwise the union of the active
    // animations' boxes does, and the prototype's box is left out.
    if (activeAniCount == 0) {
        box = prototypes.empty() ? zTAlignedBox3D() : prototypes[0]->bbox3D;
    } else {
        for (int i = 0; i < activeAniCount; ++i) box.Merge(activeAnis[i]->ani->aniBox);
    }
    if (modelFlags & kFlagScaled) {
        box.mins = zVECTOR3(box.mins.x * scale.x, box.mins.y * scale.y, box.mins.z * scale.z);
        box.maxs = zVECTOR3(box.maxs.x * scale.x, box.maxs.y * scale.y, box.maxs.z * scale.z);
    }
    localBox = box;
}

// The boxes are taken afresh from the prototype each time, so scales do not pile up: a maxs.x of
// 50 gives 100 at scale 2, and a later call with 3 gives 150, not 300. CalcLocalBox comes last
// because it reads the scale and flag set here.
void zCModel::SetModelScale(const zVECTOR3& s) {
    scale = s;
    if (s == zVECTOR3(1, 1, 1)) modelFlags &= ~kFlagScaled;
    else modelFlags |= kFlagScaled;
    if (!prototypes.empty()) {
        restBox = prototypes[0]->bbox3D;
        collisionBox = prototypes[0]->bbox3DCollDet;
        if (modelFlags & kFlagScaled)
            for (zTAlignedBox3D* b : {&restBox, &collisionBox}) {
                b->mins = zVECTOR3(b->mins.x * s.x, b->mins.y * s.y, b->mins.z * s.z);
                b->maxs = zVECTOR3(b->maxs.x * s.x, b->maxs.y * s.y, b->maxs.z * s.z);
            }
    }
    CalcLocalBox();
}

// The largest value among the active animations wins: 0.5 and 0.8 give 0.8. Without animations it
// is 1.
float zCModel::GetCollisionVolumeScale() const {
    if (activeAniCount == 0) return 1.0f;
    float largest = 0;
    for (int i = 0; i < activeAniCount; ++i) largest = std::max(largest, activeAnis[i]->ani->collisionVolumeScale);
    return largest;
}

// ---- visual ------------------------------------------------------------------------------

zSTRING zCModel::QueryName() const { return prototypes.empty() ? zSTRING() : prototypes[0]->modelProtoName; }

zSTRING zCModel::GetVisualName() { return prototypes.empty() ? zSTRING() : prototypes[0]->GetFileName(); }

void zCModel::StepForVob(zCVob* vob) {
    // Only models of exactly this class step here (subclasses are stepped
    // by their owners).
    if (!vob || GetClassDescriptor() != zCModel::GetStaticClassDef()) return;
    StepAnimations();
    const zVECTOR3& delta = GetRootDelta();
    // The move comes before the turn below, so it follows the axes the vob had before this step's
    // turn.
    if ((delta.x != 0 || delta.y != 0 || delta.z != 0) && ztimer.frameMillis > 0) vob->MoveAlongLocalAxes(delta);
    // The root's turn about the vertical axis only.
    zQUATERNION turn;
    if (GetRootRotationDelta(turn)) {
        turn.x = 0;
        turn.z = 0;
        // Dropping x and z leaves a quaternion that is no longer of unit length, so y and w are
        // rescaled: 0.3 and 0.4 have length 0.5 and become 0.6 and 0.8. At length 0 no turn about
        // the vertical is left and the vob keeps its heading.
        const float length = std::sqrt(turn.y * turn.y + turn.w * turn.w);
        if (length > 0.0f && std::isfinite(length)) {
            turn.y /= length;
            turn.w /= length;
            zMATRIX4 rotation = zMATRIX4::Identity;
            turn.ToMatrix(rotation);
            // Multiplied from the right, the turn is about the vob's own vertical axis rather than
            // the world's.
            vob->OverridePendingMatrix(vob->GetEffectiveMatrix() * rotation);
            vob->FlagPositionChanged();  // a turn alone must reach the vob too
        }
    }
}

void zCModel::OnAttachToVob(zCVob* vob) {
    ownerVob = vob;
    if (vob) {
        vob->SetDynShadow(zDYN_SHADOW_TYPE_BLOB);
        vob->SetZBias(0);
    }
}

// Models with the same base prototype share a key, whatever overlays they carry; serial 0x12 gives
// 0xE0000012. A model without prototypes has its own address as key and so shares it with no other
// living model.
const void* zCModel::GetBatchKey() {
    if (prototypes.empty()) return this;
    // Not an address: the prototype's serial with the top three bits set.
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(prototypes[0]->GetSerial() | 0xE0000000u));
}

// The ray is given in the model's space: the node matrices are chained here from the root node's
// own, with neither the owner's matrix nor the scale. Models with soft skins report no hit, and
// the report is written only on a hit.
bool zCModel::IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) {
    if (!softSkins.empty()) return false;
    bool found = false;
    float bestDist2 = 0;
    zCModelNodeState* hitNode = nullptr;
    zTTraceRayReport best;
    for (zCModelNodeState* node : nodes) {
        node->trafoObjToWorld = node->parent ? node->parent->trafoObjToWorld * node->trafo : node->trafo;
        if (!node->visual) continue;
        // The ray is taken into the node's space for the visual's test. The matrices are treated
        // as rigid, which keeps lengths, so squared distances measured in different nodes can be
        // compared.
        const zMATRIX4 inv = node->trafoObjToWorld.InverseRigid();
        const zVECTOR3 localStart = inv * start;
        const zVECTOR3 localRay = inv.TransformDirection(ray);
        zTTraceRayReport nodeReport;
        if (!node->visual->IntersectRay(localStart, localRay, flags, nodeReport)) continue;
        const zVECTOR3 d = nodeReport.foundIntersection - localStart;
        const float dist2 = d * d;
        // Normally the nearest hit of all nodes is kept. With flag 0x1000 the first node hit is
        // taken and the loop ends, so that hit need not be the nearest.
        if ((flags & 0x1000) || !found || dist2 < bestDist2) {
            found = true;
            bestDist2 = dist2;
            best = nodeReport;
            hitNode = node;
        }
        if (flags & 0x1000) break;
    }
    if (!found) return false;
    report = best;
    // The hit point is in the space of the node that was hit and goes back to the model's space.
    // The normal is converted only with flag 0x80; otherwise it stays as the visual reported it.
    report.foundIntersection = hitNode->trafoObjToWorld * best.foundIntersection;
    if (flags & 0x80) report.foundPolyNormal = hitNode->trafoObjToWorld.TransformDirection(best.foundPolyNormal);
    return true;
}

// Null past the last entry lets a caller count up until the extensions run out.
const zSTRING* zCModel::ExtensionAt(int index) const {
    static const zSTRING extensions[2] = {".MDS", ".ASC"};
    return index >= 0 && index < 2 ? &extensions[index] : nullptr;
}

// The name gives the base's id, and the id gives the newest overlay's version of the animation, so
// the same name can play differently once an overlay is added. Halting and the running test below
// resolve names the same way.
int zCModel::PlayAnimation(const zSTRING& name) {
    zCModelAni* ani = LookupAni(ResolveAniName(name));
    if (!ani) return 0;
    PlayAni(ani, 0);
    return 1;
}

void zCModel::HaltAnimation(const zSTRING& name) { HaltAniInst(FindAniInst(LookupAni(ResolveAniName(name)))); }

bool zCModel::IsAnimationRunning(const zSTRING& name) {
    return FindAniInst(LookupAni(ResolveAniName(name))) != nullptr;
}

zSTRING zCModel::GetFirstAnimationName() {
    if (prototypes.empty() || prototypes[0]->GetNumAni() == 0) return zSTRING();
    // Id 0 also goes through the overlays, so the name comes from the newest prototype that has
    // that animation.
    const zCModelAni* ani = LookupAni(0);
    return ani ? ani->aniName : zSTRING();
}
