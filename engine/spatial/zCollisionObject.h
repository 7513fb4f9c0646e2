// Collision objects: what the movement phase hands to the collision
// detector for one moving object.
//
// A collision object holds the object's matrix at the start of the move
// (trafoOld) and the wanted one (trafoNew), which changes were asked for,
// and the vob it belongs to. Its kind (zTCollObjectKind) says how to make
// one, whether it lives only for one move (volatile) or as long as the vob
// keeps the kind, and which row and column of the detector's tables it uses.
//
// Kinds are numbered by a registry: the engine's kinds take the numbers 0 to
// 8 in a fixed order (zTCollObjectKindNumber) before anything else
// registers; further kinds (the game's character) take the next numbers.
// Every kind must be registered before the detector is made.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCCollisionObject;
class zCCollisionReport;
class zCPolygon;
class zCVob;

using zTCollObjectCreateFunc = zCCollisionObject* (*)();

struct zTCollObjectKind {
    zTCollObjectCreateFunc createFunc;
    int volatileObject;  // 1: made for each move and deleted at its end
    int kindNumber;  // index in the registry; -1 while not registered
    const char* name;
};

enum zTCollObjectKindNumber {
    zCOLL_KIND_OBJECT = 0,
    zCOLL_KIND_UNDEF = 1,
    zCOLL_KIND_LEVEL_POLYS = 2,
    zCOLL_KIND_CHARACTER = 3,
    zCOLL_KIND_POINT = 4,
    zCOLL_KIND_PROJECTILE = 5,
    zCOLL_KIND_COMPLEX = 6,
    zCOLL_KIND_BOX_BLOCKER = 7,
    zCOLL_KIND_BOX_PASS_THROUGH = 8,
    zCOLL_NUM_ENGINE_KINDS = 9,
};

// Registers a kind made by the program: stores the create function, gives
// the descriptor the next kind number and appends it. The engine's own kinds
// are always registered first. Registering a descriptor twice keeps its
// number.
void RegisterCollisionObjectClass(zTCollObjectKind* kind, zTCollObjectCreateFunc createFunc);
// Removes the descriptor (the last one takes its place and its number).
void UnregisterCollisionObjectClass(zTCollObjectKind* kind);
// The registered kinds, by number.
int GetNumCollisionObjectClasses();
const zTCollObjectKind* GetCollisionObjectClass(int kindNumber);

// Registers a kind during static initialisation and unregisters it at exit.
class zCCollObjectKindRegistrar {
public:
    zCCollObjectKindRegistrar(zTCollObjectKind* kind, zTCollObjectCreateFunc createFunc) : registered(kind) {
        RegisterCollisionObjectClass(kind, createFunc);
    }
    ~zCCollObjectKindRegistrar() { UnregisterCollisionObjectClass(registered); }
    zCCollObjectKindRegistrar(const zCCollObjectKindRegistrar&) = delete;
    zCCollObjectKindRegistrar& operator=(const zCCollObjectKindRegistrar&) = delete;

private:
    zTCollObjectKind* registered;
};

class zCCollisionObject {
public:
    static zTCollObjectKind kind;
    static zCCollisionObject* Create() { return new zCCollisionObject; }

    zCCollisionObject() : trafoOld(zMATRIX4::Identity), trafoNew(zMATRIX4::Identity) {}
    zCCollisionObject(const zCCollisionObject&) = delete;
    zCCollisionObject& operator=(const zCCollisionObject&) = delete;

    virtual const zTCollObjectKind* Kind() const { return &kind; }
    virtual ~zCCollisionObject() = default;
    // The mover's own detection, run by FindContacts before any pair test
    // (the character resolves its move against the level here).
    virtual void PrepareCollision(const std::vector<zCCollisionObject*>& partners,
                                  std::vector<zCCollisionReport*>& reports) {
        (void)partners;
        (void)reports;
    }
    // Answers the contacts of one detection; may change trafoNew and set
    // `again` to ask for another detection.
    virtual void RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) {
        (void)reports;
        (void)again;
    }
    // The longest step by which the sampled tests may advance the mover; 0
    // lets the detector choose (4 units).
    virtual float StepSizeHint() const { return 0.0f; }
    // Contacts with a pass-through object only notify.
    virtual int IsPassThrough() const { return 0; }
    // Bounds in object space; the bare object answers a box of +-0.1.
    virtual void GetLocalBounds(zTAlignedBox3D& box) const;

    // trafoOld at 0, trafoNew at 1; in between the translation interpolated
    // linearly and the rotation spherically.
    void GetInterpolatedTrafo(float t, zMATRIX4& out) const;

    zCVob* GetClientVob() const { return clientVob; }
    void SetClientVob(zCVob* vob) { clientVob = vob; }
    zCVob* GetParent() const { return clientVob; }
    void SetParent(zCVob* vob) { clientVob = vob; }
    bool HasMoved() const { return positionChanged || rotationChanged; }

    zMATRIX4 trafoOld;
    zMATRIX4 trafoNew;
    zCVob* clientVob = nullptr;  // owns this object; not counted
    // The translation (bit 0) and the rotation (bit 1) changed in this move.
    uint8_t positionChanged : 1 = 0;
    uint8_t rotationChanged : 1 = 0;
};

// The common base of the concrete kinds: bounds from the client vob.
class zCCollObjectBase : public zCCollisionObject {
public:
    // The local box of the vob's visual when it keeps one, else the visual's
    // (or the vob's) world box brought into object space; without a vob the
    // bare object's box.
    void GetLocalBounds(zTAlignedBox3D& box) const override;
};

#define zCOLLISION_OBJECT_DECLARATION(className_)                 \
public:                                                           \
    static zTCollObjectKind kind;                                 \
    static zCCollisionObject* Create() { return new className_; } \
    const zTCollObjectKind* Kind() const override { return &className_::kind; }

// Takes part in no collision.
class zCCollObjectUndef : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectUndef)
};

// The static level: a vob-less object over a list of level polygons that the
// movement phase fills before each detection (not owned).
class zCCollObjectLevelPolys : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectLevelPolys) public : std::vector<zCPolygon*> polyList;
};

// Small objects moving as one point: the bottom centre of the visual's box.
class zCCollObjectPoint : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectPoint) public
        : void RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) override;
    // The point offset as a box of no size.
    void GetLocalBounds(zTAlignedBox3D& box) const override;
    // (centre x, mins.y, centre z) of the visual's local box; 0 without one.
    zVECTOR3 GetPointOffset() const;
    // trafoOld's translation plus the offset turned by trafoNew's rotation.
    zVECTOR3 GetPointStart() const;

private:
    // Moves trafoNew off the level polygon of the report, so that the point
    // ends a little in front of its plane.
    void KeepInFrontOfContact(const zCCollisionReport& report);
};

// A point whose pair tests differ (arrows, bolts).
class zCCollObjectProjectile : public zCCollObjectPoint {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectProjectile)
};

// Objects shaped by their visual: its oriented-box tree, else its local box.
class zCCollObjectComplex : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectComplex) public
        : void RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) override;
    // 0.9 x the thinnest half size of the shape, at least 0.1; 1 without a
    // visual.
    float StepSizeHint() const override;
};

class zCCollObjectBoxBlocker : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectBoxBlocker)
};

// Reports touches of other objects without blocking them; the shape is the
// vob's world box.
class zCCollObjectBoxPassThrough : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectBoxPassThrough) public : int IsPassThrough() const override { return 1; }
};

// Pair tests of the kinds above (the detector's function shapes).
bool zCollTestComplexVsLevel(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo, zCCollisionObject* partner,
                             const zMATRIX4& partnerTrafo, zCCollisionReport** report);
bool zCollTestComplexVsComplex(float t, zCCollisionObject* mover, const zMATRIX4& moverTrafo,
                               zCCollisionObject* partner, const zMATRIX4& partnerTrafo, zCCollisionReport** report);
bool zCollTestPointVsLevel(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report);
bool zCollTestPointVsComplex(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report);
bool zCollTestBoxVsBox(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report);
bool zCollTestProjectileVsCharacter(zCCollisionObject* mover, zCCollisionObject* partner, zCCollisionReport** report);
