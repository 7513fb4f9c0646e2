#include "engine/spatial/zPhysicsBody.h"

void zCPhysicsBody::SetMass(float newMass) {
    // A massless body would give an infinite inverse: it counts as very light.
    mass = newMass > 1e-6f ? newMass : 1e-6f;
    massInv = 1.0f / mass;
    momentum = velocity * mass;
}

void zCPhysicsBody::StopMotion() {
    velocity = zVECTOR3(0, 0, 0);
    momentum = zVECTOR3(0, 0, 0);
    sliding = false;
}

void zCPhysicsBody::SetVelocity(const zVECTOR3& newVelocity) {
    velocity = newVelocity;
    momentum = velocity * mass;
}

void zCPhysicsBody::AddImpulse(const zVECTOR3& impulse) {
    momentum += impulse;
    velocity = momentum * massInv;
}
