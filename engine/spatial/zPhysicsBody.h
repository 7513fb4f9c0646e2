// zCPhysicsBody: the simple rigid body of a world object, a mass point with
// gravity, impulses, a sliding mode for slopes and a bounce rule.
//
// The world steps it once per frame while the object's physics is on: the
// object's wanted position goes in, one frame is integrated, and the new
// position is moved to inside a movement phase so that collisions apply.
// Units are world units (centimetres) and seconds; gravity is 981 units/s^2
// downwards. Orientation is not integrated: the angular fields are storage.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <cstdint>

class zCArchiver;

class alignas(64) zCPhysicsBody {
public:
    static constexpr float kGravity = 981.0f;

    enum : uint8_t {
        FLAG_GRAVITY_ON = 0x01,
        FLAG_BOUNCED = 0x02,  // the next step applies no gravity
        FLAG_SLIDING = 0x04,
    };

    // Mass 10, gravity on, not sliding, everything else at rest.
    zCPhysicsBody();

    // One frame of the global frame timer.
    void Step();
    void Integrate(float dt);

    void SetMass(float newMass);
    float GetMass() const { return mass; }
    float GetInverseMass() const { return invMass; }

    void AddForce(const zVECTOR3& f) { force += f; }
    void AddImpulse(const zVECTOR3& impulse);
    void AddImpulse(const zVECTOR3& impulse, const zVECTOR3& at) {
        (void)at;
        AddImpulse(impulse);
    }
    // Force cleared, velocity and momentum set.
    void AssignVelocity(const zVECTOR3& v);
    void SetVelocity(const zVECTOR3& v) { AssignVelocity(v); }
    // Force, momentum and velocity to zero.
    void ClearMotion();
    // Every motion quantity to zero and sliding off; returns the velocity.
    const zVECTOR3& StopMotion();

    void SetSlideMode(bool on);
    // Whether a contact with the surface normal n should start sliding
    // rather than bounce.
    bool ShouldSlide(const zVECTOR3& n) const;
    // Starts sliding on the surface with normal n.
    bool SetSliding(const zVECTOR3& n);
    // Bounces off the surface with normal n, keeping 30% of the speed.
    void Bounce(const zVECTOR3& n, float unused = 0.2f);

    void WriteToArchive(zCArchiver& arc) const;
    // Values that are not finite are read as 0.
    void ReadFromArchive(zCArchiver& arc);

    const zVECTOR3& GetVelocity() const { return velocity; }
    const zVECTOR3& GetMomentum() const { return momentum; }
    const zVECTOR3& GetForce() const { return force; }
    const zVECTOR3& GetPosition() const { return position; }
    void SetPosition(const zVECTOR3& p) { position = p; }
    float GetGravityScale() const { return gravScale; }
    void SetGravityScale(float scale) { gravScale = scale; }
    bool GetGravityEnabled() const { return (flags & FLAG_GRAVITY_ON) != 0; }
    void SetGravityEnabled(bool on);
    bool IsSliding() const { return (flags & FLAG_SLIDING) != 0; }
    bool HasBounced() const { return (flags & FLAG_BOUNCED) != 0; }
    const zVECTOR3& GetSlideDir() const { return slideDir; }
    float GetSlideAngle() const { return slideAngle; }

    // The fields a frame's step reads and writes come first, so that a
    // world of thousands of moving bodies reads two cache lines of each
    // (the body starts on a line): the first holds all a step of a body in
    // the air or on the ground needs, the second torque and the sliding
    // state. The angular storage comes last.
    uint8_t flags;
    float mass;
    float invMass;
    float gravScale;
    zVECTOR3 position;
    zVECTOR3 momentum;
    zVECTOR3 velocity;
    zVECTOR3 force;
    zVECTOR3 torque;
    zVECTOR3 slideDir;
    float slideAngle;  // degrees
    zMATRIX3 inertia;
    zMATRIX3 invInertia;
    zMATRIX3 orientation;
    zVECTOR3 angularMomentum;
    zVECTOR3 angularVelocity;
};
