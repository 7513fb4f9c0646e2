// Collision objects: what the movement phase hands to the collision
// detector for one moving object.
//
// A collision object holds the object's matrix at the start of the move
// (trafoOld) and the wanted one (trafoNew), which changes were asked for,
// and the object it belongs to. Its kind (zTCollObjectKind) says how to make
// one and whether it lives only for one move (volatile) or as long as the
// object keeps the kind.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCCollisionObject;
class zCCollisionReport;
class zCPolygon;
class zCVob;

struct zTCollObjectKind {
    zCCollisionObject* (*createFunc)();
    int volatileObject;  // 1: made for each move and deleted at its end
    int kindNumber;
    const char* name;
};

enum zTCollObjectKindNumber {
    zCOLL_KIND_UNDEF = 0,
    zCOLL_KIND_LEVEL_POLYS = 1,
    zCOLL_KIND_CHARACTER = 2,
    zCOLL_KIND_POINT = 3,
    zCOLL_KIND_PROJECTILE = 4,
    zCOLL_KIND_COMPLEX = 5,
    zCOLL_KIND_BOX_BLOCKER = 6,
    zCOLL_KIND_BOX_PASS_THROUGH = 7,
};

class zCCollisionObject {
public:
    zCCollisionObject() : trafoOld(zMATRIX4::Identity), trafoNew(zMATRIX4::Identity) {}
    zCCollisionObject(const zCCollisionObject&) = delete;
    zCCollisionObject& operator=(const zCCollisionObject&) = delete;

    virtual const zTCollObjectKind* Kind() const = 0;
    virtual ~zCCollisionObject() = default;
    // Called once before the detection passes of a move.
    virtual void PrepareCollision() {}
    // Answers the contacts of one pass; may change trafoNew and ask for
    // another pass. Does nothing when no change was asked for.
    virtual void RespondToCollisions(const std::vector<zCCollisionReport*>& reports, int& again) {
        (void)reports;
        again = 0;
    }
    // A preferred length of the sub-steps of a long move; 0 for none.
    virtual float StepSizeHint() const { return 0.0f; }
    virtual int IsPassThrough() const { return 0; }
    // Bounds in object space: the local box of the object's visual, else its
    // world box brought into object space; without an object a box of
    // +-0.1 around the origin.
    virtual void GetLocalBounds(zTAlignedBox3D& box) const;

    // trafoOld at 0, trafoNew at 1; in between the translation interpolated
    // and the rotation interpolated spherically.
    void InterpolateTrafo(zMATRIX4& out, float fraction) const;

    zCVob* GetParent() const { return parent; }
    void SetParent(zCVob* vob) { parent = vob; }
    bool HasMoved() const { return positionChanged || rotationChanged; }

    zMATRIX4 trafoOld;
    zMATRIX4 trafoNew;
    zCVob* parent = nullptr;
    uint8_t positionChanged : 1 = 0;
    uint8_t rotationChanged : 1 = 0;
};

// The kinds. Each class's static `kind` describes it.
#define zCOLLISION_OBJECT_DECLARATION(className_)                 \
public:                                                           \
    static const zTCollObjectKind kind;                           \
    static zCCollisionObject* Create() { return new className_; } \
    const zTCollObjectKind* Kind() const override { return &className_::kind; }

// The kind of objects that take part in no collision.
class zCCollObjectUndef : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectUndef)
};

// A vob-less object over a list of level polygons that the caller fills.
class zCCollObjectLevelPolys : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectLevelPolys) public : std::vector<zCPolygon*> polyList;
};

// Small objects moving as a point.
class zCCollObjectPoint : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectPoint)
};

class zCCollObjectProjectile : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectProjectile)
};

// Objects whose shape is their visual's polygon mesh.
class zCCollObjectComplex : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectComplex)
};

class zCCollObjectBoxBlocker : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectBoxBlocker)
};

// Reports touches of other objects without blocking them.
class zCCollObjectBoxPassThrough : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectBoxPassThrough) public : int IsPassThrough() const override { return 1; }
};

// Characters: the one kind that is not volatile (it keeps the spatial state
// of its character from move to move).
class zCCollObjectCharacter : public zCCollisionObject {
    zCOLLISION_OBJECT_DECLARATION(zCCollObjectCharacter) public : float floorY = 0.0f;
    float waterY = 0.0f;
    float ceilingY = 0.0f;
    zCPolygon* floorPoly = nullptr;
    zCPolygon* waterPoly = nullptr;
};
