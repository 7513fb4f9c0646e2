// The movement phase of a vob: every change of position, rotation or box is
// collected as a pending matrix in the vob's collision object and becomes
// the vob's matrix when the phase closes.
#include "engine/world/zVob.h"

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace {

// Reach of the floor and water rays. It goes into the ray vector itself, so a surface farther than
// 20000 units from the start point is not found.
constexpr float kFloorRayLength = 20000.0f;
// Bounds below this volume make a mesh-like visual a point for collision. A cube of side 58
// (195112) is still below it, one of side 59 (205379) is not.
constexpr float kSmallVolume = 200000.0f;

// The mesh and model visual classes, whose bounds decide the collision kind.
bool IsMeshLikeVisual(const zCVisual* visual) {
    static const char* const kNames[] = {"zCMesh", "zCModel", "zCMorphMesh", "zCProgMeshProto"};
    static const zCClassDef* classes[4] = {};
    // The class lookup by name is repeated only when the number of registered classes has changed
    // since the last call. The start value -1 forces it on the first call.
    static int lookedUpAt = -1;
    if (lookedUpAt != zCClassDef::GetNumClassDefs()) {
        lookedUpAt = zCClassDef::GetNumClassDefs();
        for (int i = 0; i < 4; ++i) classes[i] = zCClassDef::FindClass(kNames[i]);
    }
    // A name without a registered class leaves a null entry here, which is skipped.
    for (const zCClassDef* classDef : classes)
        if (classDef && zCClassDef::IsSubclassOf(classDef, visual->GetClassDescriptor())) return true;
    return false;
}

// Collision objects of the engine's kinds that hold nothing beyond the
// matrices, change bits and owner of every collision object are made for
// each move and for each vob met on the way, and let go again at its end.
// Instead of going back to the heap they wait here for the next move of any
// vob of their kind (a crowd moving through triggers makes and drops
// thousands a frame). Only objects of exactly these classes are kept, and
// only while the kind still makes them.
class zCCollObjectSpares {
public:
    // The shelves own what lies on them; objects handed out by Take belong to the vob that took
    // them.
    ~zCCollObjectSpares() {
        for (Shelf& shelf : shelves)
            for (zCCollisionObject* object : shelf.objects) delete object;
    }
    zCCollisionObject* Take(const zTCollObjectKind* kind) {
        Shelf* shelf = ShelfOf(kind);
        // A kind whose createFunc no longer matches the one stored on the shelf gets nothing from
        // here, so the caller makes the object with the new function.
        if (!shelf || shelf->objects.empty() || kind->createFunc != shelf->create) return nullptr;
        zCCollisionObject* object = shelf->objects.back();
        shelf->objects.pop_back();
        return object;
    }
    // False when the object is not of a kept class (the caller deletes it).
    bool Keep(zCCollisionObject* object) {
        Shelf* shelf = ShelfOf(object->Kind());
        // The exact type is compared because an object of a derived class can share the kind
        // pointer and yet carry data that the reset below would not clear. A full shelf also
        // refuses the object.
        if (!shelf || typeid(*object) != *shelf->type || shelf->objects.size() >= kMaxKept) return false;
        // Cleared before shelving so that the next vob inherits neither a pending move nor the
        // link to the previous owner.
        object->trafoOld = zMATRIX4::Identity;
        object->trafoNew = zMATRIX4::Identity;
        object->positionChanged = 0;
        object->rotationChanged = 0;
        object->SetParent(nullptr);
        shelf->objects.push_back(object);
        return true;
    }

private:
    // The limit holds per shelf: with six shelves at most 6144 objects wait here.
    static constexpr size_t kMaxKept = 1024;
    struct Shelf {
        const zTCollObjectKind* kind;
        zTCollObjectCreateFunc create;
        const std::type_info* type;
        std::vector<zCCollisionObject*> objects;
    };
    Shelf* ShelfOf(const zTCollObjectKind* kind) {
        for (Shelf& shelf : shelves)
            if (shelf.kind == kind) return &shelf;
        return nullptr;
    }
    template <class T>
    static Shelf Of() {
        // The create function is copied at this moment, which lets Take notice if the kind's own
        // pointer is changed later.
        return Shelf{&T::kind, &T::Create, &typeid(T), {}};
    }
    Shelf shelves[6] = {Of<zCCollObjectPoint>(),      Of<zCCollObjectBoxPassThrough>(), Of<zCCollObjectUndef>(),
                        Of<zCCollObjectProjectile>(), Of<zCCollObjectComplex>(),        Of<zCCollObjectBoxBlocker>()};
};

// The shelves are built on the first call, not at a fixed point of program start.
zCCollObjectSpares& Spares() {
    static zCCollObjectSpares spares;
    return spares;
}

}  // namespace

// ---- phase control -----------------------------------------------------------------

void zCVob::EnsureCollObject() {
    // A vob without a kind, or with a kind that has no create function, stays without a collision
    // object. StartMovementPhase then opens no phase, and the transform operations below do
    // nothing.
    if (collObj || !collObjKind || !collObjKind->createFunc) return;
    collObj = Spares().Take(collObjKind);
    if (!collObj) collObj = collObjKind->createFunc();
    collObj->SetParent(this);
}

// Makes old and new matrix both equal to the vob's current one, so the pending move is empty. An
// object kept from an earlier phase still holds that phase's matrices and needs this before reuse.
void zCVob::ResetCollObjectMatrices() {
    if (!collObj) return;
    collObj->trafoOld = trafoOSToWS;
    collObj->trafoNew = trafoOSToWS;
    collObj->positionChanged = 0;
    collObj->rotationChanged = 0;
}

// Objects of volatile kinds go at the end of each phase, others stay with the vob for the next
// one; force lets go of either sort. Keep takes over the object if it returns true, otherwise it
// is deleted here.
void zCVob::ReleaseCollObject(bool force) {
    if (!collObj) return;
    if (force || (collObjKind && collObjKind->volatileObject)) {
        if (!Spares().Keep(collObj)) delete collObj;
        collObj = nullptr;
    }
}

void zCVob::StartMovementPhase() {
    if (flags3.movementState != 0 || flags4.finishingMovement) return;
    EnsureCollObject();
    if (!collObj) return;
    ResetCollObjectMatrices();
    // Every phase starts as the vob's own move; LetChildrenFollow sets the flag after this call
    // when the parent causes the move.
    flags4.parentDriven = 0;
    SetMovementState(1);
}

// Drops the collected move but leaves the phase open, so further changes start again from the
// vob's current matrix. A box already assigned in this phase is not restored.
void zCVob::DiscardPendingMove() {
    if (!IsInMovementPhase()) return;
    ResetCollObjectMatrices();
}

// During a phase this is the matrix the vob is about to get, outside it the one it has. Code that
// builds on changes made earlier in the same phase has to read this one.
const zMATRIX4& zCVob::GetEffectiveMatrix() const {
    return IsInMovementPhase() && collObj ? collObj->trafoNew : trafoOSToWS;
}

// Needs a collision object, so call it only while a phase is open.
zMATRIX4& zCVob::PendingMatrix() { return collObj->trafoNew; }

// Leaves the change bits as they are; FlagPositionChanged sets the one for the position.
void zCVob::OverridePendingMatrix(const zMATRIX4& matrix) {
    if (IsInMovementPhase()) collObj->trafoNew = matrix;
}

void zCVob::FlagPositionChanged() {
    if (IsInMovementPhase()) collObj->positionChanged = 1;
}

// Lets operations nest. The call that finds no open phase opens one and gets opened = true; calls
// inside it get false and only add to the pending matrix. Handing the flag to EndTransform makes
// the outermost call alone close the phase, so several changes are resolved as one move. On false
// the caller must not touch collObj.
bool zCVob::BeginTransform(bool& opened) {
    opened = false;
    if (IsInMovementPhase()) return true;
    // A vob closing its phase takes no new move (its pending matrix is gone).
    if (flags4.finishingMovement) return false;
    StartMovementPhase();
    opened = IsInMovementPhase();
    return opened;
}

void zCVob::EndTransform(bool opened) {
    if (opened) FinishMovementPhase();
}

zTAlignedBox3D zCVob::ComputeNewBBox() const {
    // The visual's local bounds are transformed by the whole new matrix, so here a rotation
    // changes the box too.
    if (visual && visual->HasLocalBBox()) return visual->GetBounds().Transformed(collObj->trafoNew);
    zTAlignedBox3D box = bbox3DWS;
    // Without local bounds the box is only shifted by the distance moved: x from 0 to 100 becomes
    // 30 to 130 when the position goes from 50 to 80. A rotation leaves its size alone.
    box.Translate(collObj->trafoNew.GetPosition() - collObj->trafoOld.GetPosition());
    return box;
}

// Gives each child the place that its stored relative matrix yields under this vob's new matrix,
// each in a phase of its own. Closing that phase calls this method for the child, so the move runs
// down the whole subtree.
void zCVob::LetChildrenFollow() {
    if (!globalVobTreeNode) return;
    for (zCTree_Vob* node = globalVobTreeNode->GetFirstChild(); node;) {
        // A child's phase end may change the tree: read the next one first.
        zCTree_Vob* next = node->GetNextSibling();
        zCVob* child = node->GetData();
        node = next;
        if (!child) continue;
        child->StartMovementPhase();
        if (!child->IsInMovementPhase()) continue;  // closing its own phase right now
        // Keeps the child's phase end from recomputing its relative matrix. If a collision alters
        // the child's move, the stored offset stays and the next move of the parent starts from it
        // again.
        child->flags4.parentDriven = 1;
        if (!child->parentRelativeTrafo) child->CreateParentRelativeTrafo();
        child->collObj->trafoNew = trafoOSToWS * *child->parentRelativeTrafo;
        child->collObj->positionChanged = 1;
        child->collObj->rotationChanged = 1;
        child->FinishMovementPhase();
    }
}

// Turns the pending matrix into the vob's matrix. The finishing flag blocks a second entry and,
// once the state is back to 0, also any new phase. Until then the phase is open, so contact
// handlers called from ResolveMoveCollisions can still change the pending matrix.
void zCVob::FinishMovementPhase() {
    if (flags3.movementState == 0 || flags4.finishingMovement) return;
    flags4.finishingMovement = 1;
    const bool changed = collObj->HasMoved();

    // Outside a world there is nothing to collide with and no floor or water to look up: box and
    // matrix are taken over and the children follow.
    if (!homeWorld) {
        bbox3DWS = ComputeNewBBox();
        if (changed) {
            trafoOSToWS = collObj->trafoNew;
            if (!flags4.parentDriven) UpdateParentRelativeTrafo();
        }
        ReleaseCollObject(false);
        SetMovementState(0);
        LetChildrenFollow();
        flags4.finishingMovement = 0;
        return;
    }
    // Nothing moved: no collision test, no new box, and the children are left alone.
    if (!changed) {
        ReleaseCollObject(false);
        SetMovementState(0);
        flags4.finishingMovement = 0;
        return;
    }

    ResolveMoveCollisions();
    bbox3DWS = ComputeNewBBox();
    // Asked again because resolving the collisions may have taken the move back.
    if (collObj->HasMoved()) {
        trafoOSToWS = collObj->trafoNew;
        if (!flags4.parentDriven) UpdateParentRelativeTrafo();
    }
    // Must come after the last use of the pending matrix, since a volatile object is gone from
    // here on.
    ReleaseCollObject(false);
    SetMovementState(0);

    // A contact handler may have taken the vob out of its world.
    zCWorld* world = homeWorld;
    if (world && world->VobBelongsInBsp(this)) world->GetBspTree()->PlaceVob(this);
    LetChildrenFollow();
    if (homeWorld) CalcFloorPolygon();
    flags2.lightColorStatDirty = 1;
    flags2.lightColorDynDirty = 1;
    if (homeWorld) UpdateInWaterFlag();
    // Cleared before the unlink test, because unlinking sets the world matrix again and
    // BeginTransform would refuse that while the flag stands.
    flags4.finishingMovement = 0;
    // A vob carried by a mover is let go once it no longer stands on it.
    if (homeWorld) AutoUnlinkFromMover(this);
}

// ---- transform operations ------------------------------------------------------------------

void zCVob::SetWorldPos(const zVECTOR3& position) {
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix().SetPosition(position);
    collObj->positionChanged = 1;
    EndTransform(opened);
}

void zCVob::ShiftWorldPos(const zVECTOR3& offset) {
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix().SetPosition(PendingMatrix().GetPosition() + offset);
    collObj->positionChanged = 1;
    EndTransform(opened);
}

void zCVob::MoveAlongLocalAxes(const zVECTOR3& offset) {
    bool opened;
    if (!BeginTransform(opened)) return;
    // The offset is turned by the pending rotation, so a turn made earlier in the same phase
    // already counts.
    zMATRIX4& m = PendingMatrix();
    m.SetPosition(m.GetPosition() + m.TransformDirection(offset));
    collObj->positionChanged = 1;
    EndTransform(opened);
}

void zCVob::SetWorldMatrix(const zMATRIX4& matrix) {
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix() = matrix;
    collObj->positionChanged = 1;
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::SetLocalMatrix(const zMATRIX4& matrix) {
    bool opened;
    if (!BeginTransform(opened)) return;
    const zCVob* parent = GetParentVob();
    // Builds on the parent's current matrix, not on a move the parent may still have pending.
    // Without a parent the local matrix is the world matrix.
    PendingMatrix() = parent ? parent->trafoOSToWS * matrix : matrix;
    collObj->positionChanged = 1;
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::SetWorldRotation(const zQUATERNION& rotation) {
    bool opened;
    if (!BeginTransform(opened)) return;
    rotation.ToMatrix(PendingMatrix());
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::TurnAroundWorldAxis(const zVECTOR3& axis, float degrees) {
    if (degrees == 0.0f || axis.LengthSquared() == 0.0f) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    zMATRIX4& m = PendingMatrix();
    const zVECTOR3 position = m.GetPosition();
    // The rotation is multiplied from the left and would also swing the position around the world
    // origin: a vob at (100, 0, 0) turned 90 degrees about Y would land on the Z axis. Taking the
    // position out and putting it back turns the vob on the spot.
    m.SetPosition(zVECTOR3(0, 0, 0));
    zMATRIX4 rotation;
    rotation.SetToAxisRotationNormalized(axis, degrees);
    m = rotation * m;
    m.SetPosition(position);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::TurnAroundLocalAxis(const zVECTOR3& axis, float degrees) {
    if (degrees == 0.0f || axis.LengthSquared() == 0.0f) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    zMATRIX4 rotation;
    rotation.SetToAxisRotationNormalized(axis, degrees);
    // Multiplied from the right, the rotation acts in the vob's own axes, and the position needs
    // no saving.
    PendingMatrix() = PendingMatrix() * rotation;
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::TurnLocalX(float degrees) {
    if (degrees == 0.0f) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix().TurnAboutX(degrees);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::TurnLocalY(float degrees) {
    if (degrees == 0.0f) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix().TurnAboutY(degrees);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::TurnLocalZ(float degrees) {
    if (degrees == 0.0f) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    PendingMatrix().TurnAboutZ(degrees);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::ClearWorldRotation() {
    bool opened;
    if (!BeginTransform(opened)) return;
    zMATRIX4& m = PendingMatrix();
    const zVECTOR3 position = m.GetPosition();
    m = zMATRIX4::Identity;
    m.SetPosition(position);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

void zCVob::ClearLocalRotation() {
    const zCVob* parent = GetParentVob();
    if (!parent) {
        ClearWorldRotation();
        return;
    }
    bool opened;
    if (!BeginTransform(opened)) return;
    zMATRIX4& m = PendingMatrix();
    const zVECTOR3 position = m.GetPosition();
    // No rotation relative to the parent means having the parent's axes, so its matrix is taken
    // over whole and the vob's own position put back.
    m = parent->trafoOSToWS;
    m.SetPosition(position);
    collObj->rotationChanged = 1;
    EndTransform(opened);
}

// Expects a direction of unit length: it becomes the Z axis as it is, and the projections below
// are only right for length 1.
void zCVob::FaceDirection(const zVECTOR3& direction) {
    if (!(direction.LengthSquared() > 0.0f)) return;  // no direction: no turn
    bool opened;
    if (!BeginTransform(opened)) return;
    const zVECTOR3& d = direction;
    // World up minus its part along the direction gives an up axis at right angles to it. For d =
    // (0, 0, 1) up is (0, 1, 0) and right is (1, 0, 0). For d = (0, 1, 0) nothing is left of it,
    // so the X axis takes its place and up becomes (1, 0, 0).
    zVECTOR3 up = zVECTOR3(0, 1, 0) - d * d.y;
    if (up.Length() < 1e-6f) up = zVECTOR3(1, 0, 0) - d * d.x;
    if (up.Length() < 1e-6f) up = zVECTOR3(0, 0, 1) - d * d.z;
    if (up.Length() >= 1e-6f) {
        up.Normalize();
        zVECTOR3 right = CrossProduct(up, d);
        right.NormalizeGuarded();
        zMATRIX4& m = PendingMatrix();
        m.SetAxisX(right);
        m.SetAxisY(up);
        m.SetAxisZ(d);
        collObj->rotationChanged = 1;
    }
    EndTransform(opened);
}

void zCVob::ClearTilt() {
    bool opened;
    if (!BeginTransform(opened)) return;
    const zVECTOR3 forward = PendingMatrix().GetAxisZ();
    // Only the horizontal part of the forward axis counts: (0.6, 0.8, 0) ends up as (1, 0, 0). A
    // vob facing straight up or down has none and keeps its rotation.
    zVECTOR3 difference(forward.x * 1000.0f, 0.0f, forward.z * 1000.0f);
    if (difference.Length() > 0.0f) FaceDirection(difference.Normalize());
    EndTransform(opened);
}

void zCVob::FacePosition(const zVECTOR3& point) {
    bool opened;
    if (!BeginTransform(opened)) return;
    // Measured from the pending position, so a move made earlier in the phase is included. A point
    // at that very position causes no turn.
    zVECTOR3 difference = point - PendingMatrix().GetPosition();
    if (difference.Length() > 0.0f) FaceDirection(difference.Normalize());
    EndTransform(opened);
}

// The phase opened here encloses both steps, so the tilted state in between is never resolved as a
// move of its own.
void zCVob::FacePositionLevel(const zVECTOR3& point) {
    bool opened;
    if (!BeginTransform(opened)) return;
    FacePosition(point);
    ClearTilt();
    EndTransform(opened);
}

void zCVob::FaceVob(const zCVob* other) {
    if (other) FacePositionLevel(other->GetWorldPos());
}

void zCVob::AssignWorldBBox(const zTAlignedBox3D& box) {
    // A visual with its own local box decides the vob's box.
    if (visual && visual->HasLocalBBox()) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    // Written at once, not held back until the phase closes. ComputeNewBBox then shifts it by
    // whatever move is pending.
    bbox3DWS = box;
    collObj->positionChanged = 1;
    EndTransform(opened);
}

void zCVob::AssignLocalBBox(const zTAlignedBox3D& box) {
    if (visual) return;
    bool opened;
    if (!BeginTransform(opened)) return;
    bbox3DWS = box;
    // Placed at the vob's current position, not the pending one, because the phase end adds the
    // pending shift itself.
    bbox3DWS.Translate(trafoOSToWS.GetPosition());
    collObj->positionChanged = 1;
    EndTransform(opened);
}

// ---- queries -----------------------------------------------------------------------------------

void zCVob::GetWorldPosComponents(float& x, float& y, float& z) const {
    const zVECTOR3 p = GetWorldPos();
    x = p.x;
    y = p.y;
    z = p.z;
}

float zCVob::DistanceTo(const zCVob* other) const { return std::sqrt(SquaredDistanceTo(other)); }

// A null vob gives 0, the same result as a vob at the same place.
float zCVob::SquaredDistanceTo(const zCVob* other) const {
    return other ? (GetWorldPos() - other->GetWorldPos()).LengthSquared() : 0.0f;
}

float zCVob::ApproxDistanceTo(const zCVob* other) const {
    if (!other) return 0.0f;
    const zVECTOR3 d = GetWorldPos() - other->GetWorldPos();
    float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    std::sort(a, a + 3);
    // Estimates the length without a square root: 15/16 of the largest part plus 3/8 of the other
    // two. Parts of 40, 30 and 0 give 37.5 + 11.25 = 48.75, where the exact length is 50.
    return a[2] * (15.0f / 16.0f) + (a[0] + a[1]) * (3.0f / 8.0f);
}

zTAlignedBox3D zCVob::GetLocalBBox() const {
    if (visual && visual->HasLocalBBox()) return visual->GetBounds();
    zTAlignedBox3D box = bbox3DWS;
    // Only the position is taken out; the box stays aligned to the world axes whatever the vob's
    // rotation.
    box.Translate(-GetWorldPos());
    return box;
}

// The body's velocity while physics moves the object; otherwise a model
// moves it by its animations' root motion, averaged over the last steps.
zVECTOR3 zCVob::GetMotionVelocity() const {
    if (flags1.physicsEnabled && physicsBody) return physicsBody->GetVelocity();
    if (const auto* model = zDYNAMIC_CAST<zCModel>(visual))
        return trafoOSToWS.TransformDirection(model->GetAverageRootVelocity());
    return zVECTOR3(0, 0, 0);
}

// ---- collision settings ---------------------------------------------------------------------------

void zCVob::EnablePhysics(bool on) {
    if (flags1.staticVob) return;
    flags1.physicsEnabled = on;
    // Motion is stopped when switching on as well, so the body starts from rest.
    if (physicsBody) physicsBody->StopMotion();
}

// Takes ownership of the new object and deletes the old one. Passing the present object must do
// nothing, or it would be deleted and then kept.
void zCVob::ReplaceCollObject(zCCollisionObject* object) {
    if (object == collObj) return;
    delete collObj;
    collObj = object;
    if (collObj) collObj->SetParent(this);
}

void zCVob::SelectCollObjectKind(const zTCollObjectKind* kind) {
    if (kind == collObjKind) return;
    if (collObj) {
        // An open phase keeps its pending move in the new kind's object.
        const bool inPhase = IsInMovementPhase();
        zCCollisionObject* old = collObj;
        // EnsureCollObject makes nothing while an object is set, so the pointer is cleared first;
        // old stays alive until its matrices and change bits are copied.
        collObj = nullptr;
        collObjKind = kind;
        if (inPhase) {
            EnsureCollObject();
            if (collObj) {
                collObj->trafoOld = old->trafoOld;
                collObj->trafoNew = old->trafoNew;
                collObj->positionChanged = old->positionChanged;
                collObj->rotationChanged = old->rotationChanged;
            } else {
                // The new kind makes no object, so there is nothing to hold a pending move: the
                // phase ends here and the vob keeps its current matrix.
                SetMovementState(0);
            }
        }
        delete old;
        return;
    }
    collObjKind = kind;
}

void zCVob::SelectCollObjectKindByVisual() {
    const int character = CharacterKind();
    // These two character kinds keep the collision kind they have, whatever their visual.
    if (character == 1 || character == 2) return;
    const zTCollObjectKind* kind = &zCCollObjectUndef::kind;
    if (visual && IsMeshLikeVisual(visual))
        kind = visual->GetBounds().GetVolume() < kSmallVolume ? &zCCollObjectPoint::kind : &zCCollObjectComplex::kind;
    SelectCollObjectKind(kind);
}

// ---- parent-relative matrix ---------------------------------------------------------------------

void zCVob::UpdateParentRelativeTrafo() {
    if (!parentRelativeTrafo) return;
    // Inverse parent matrix times own matrix: a parent at x = 100 and a child at 130, both
    // unrotated, give 30, and when the parent goes to 150 LetChildrenFollow puts the child at 180.
    // InverseRigid fits matrices of rotation and translation only.
    const zCVob* parent = GetParentVob();
    *parentRelativeTrafo = parent ? parent->trafoOSToWS.InverseRigid() * trafoOSToWS : trafoOSToWS;
}

void zCVob::CreateParentRelativeTrafo() {
    if (!parentRelativeTrafo) parentRelativeTrafo = new zMATRIX4(zMATRIX4::Identity);
    UpdateParentRelativeTrafo();
}

void zCVob::DropParentRelativeTrafo() {
    if (!parentRelativeTrafo) return;
    // Without a parent the relative matrix counts as a world matrix, as in
    // UpdateParentRelativeTrafo. It is written directly, without a movement phase.
    if (!GetParentVob()) trafoOSToWS = *parentRelativeTrafo;
    delete parentRelativeTrafo;
    parentRelativeTrafo = nullptr;
}

// ---- floor and water ----------------------------------------------------------------------------

void zCVob::CalcFloorPolygon() {
    if (!homeWorld) return;
    const zVECTOR3 center = bbox3DWS.GetCenter();
    const zVECTOR3 down(0, -kFloorRayLength, 0);
    // While the ray down from the box centre still hits the last floor polygon, that one is kept
    // and the search through the world is saved. A water polygon is looked up anew each time.
    if (floorPolygon) {
        const zCMaterial* material = floorPolygon->GetMaterial();
        zVECTOR3 hit;
        if (!(material && material->IsWater()) && floorPolygon->RayIntersection(center, down, hit)) return;
    }
    homeWorld->RayCastNearestIgnoring(center, down, nullptr, 0x0422);
    const zTTraceRayReport* report = &homeWorld->GetTraceRayReport();
    // No hit, or a face that does not point upwards such as a wall or ceiling, leads to a second
    // try from the top of the box. Its result is taken as it is, and if it finds nothing the vob
    // has no floor polygon.
    if (!report->foundPoly || report->foundPoly->GetNormal().y <= 0.0f) {
        homeWorld->RayCastNearestIgnoring(zVECTOR3(center.x, bbox3DWS.maxs.y, center.z), down, nullptr, 0x0022);
        report = &homeWorld->GetTraceRayReport();
    }
    floorPolygon = report->foundPoly;
}

void zCVob::UpdateInWaterFlag() {
    // For characters and for vobs kept out of the archive the flag stays as it was.
    if (!homeWorld || CharacterKind() != 0 || flags6.dontWriteIntoArchive) return;
    const zVECTOR3 center = bbox3DWS.GetCenter();
    // Looks up from the top of the box: if the nearest polygon found is water, the whole box lies
    // below the surface. A vob whose top rises above the water does not count as in it.
    homeWorld->RayCastNearestIgnoring(zVECTOR3(center.x, bbox3DWS.maxs.y, center.z),
                                      zVECTOR3(0, kFloorRayLength, 0), nullptr, 0x0222);
    const zCPolygon* poly = homeWorld->GetTraceRayReport().foundPoly;
    flags6.inWater = poly && poly->GetMaterial() && poly->GetMaterial()->IsWater();
}
