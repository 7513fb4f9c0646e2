// zCPhysicsBody: the rigid body that moves an object while its physics is on.
// What exists so far is its state and the operations the movement phase
// uses; the integration step comes with the physics step of the world.
#pragma once

#include "engine/foundation/zAlgebra.h"

class zCArchiver;

class zCPhysicsBody {
public:
    zCPhysicsBody() = default;

    void SetMass(float newMass);
    float GetMass() const { return mass; }
    float GetInverseMass() const { return massInv; }

    // Velocity and momentum to zero, sliding off.
    void StopMotion();
    void SetVelocity(const zVECTOR3& newVelocity);
    void AssignVelocity(const zVECTOR3& newVelocity) { SetVelocity(newVelocity); }
    const zVECTOR3& GetVelocity() const { return velocity; }
    const zVECTOR3& GetMomentum() const { return momentum; }
    void AddImpulse(const zVECTOR3& impulse);

    float GetGravityScale() const { return gravityScale; }
    void SetGravityScale(float scale) { gravityScale = scale; }
    bool IsSliding() const { return sliding; }
    void SetSliding(bool on) { sliding = on; }

private:
    float mass = 1.0f;
    float massInv = 1.0f;
    zVECTOR3 velocity{0, 0, 0};
    zVECTOR3 momentum{0, 0, 0};
    float gravityScale = 1.0f;
    bool sliding = false;

    // (needed by world)
public:
    // One frame of the simulation (frame time of the frame timer).
    void Step();
    const zVECTOR3& GetPosition() const;
    void SetPosition(const zVECTOR3& newPosition);
    // Slope in degrees of the surface slid on.
    float GetSlideAngle() const;
    void SetSlideMode(bool on);
    // Starts sliding on the surface with that normal.
    bool SetSliding(const zVECTOR3& normal);
    void WriteToArchive(zCArchiver& arc);
    void ReadFromArchive(zCArchiver& arc);

private:
    zVECTOR3 position{0, 0, 0};
    float slideAngle = 0.0f;
};
