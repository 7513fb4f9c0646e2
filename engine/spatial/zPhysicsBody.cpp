/*
 * Moves a point mass by turning gathered force into momentum, momentum into velocity and velocity
 * into position. Step passes the frame time to Integrate, which uses up the force added since the
 * last step. Contacts steer the body through SetSliding and Bounce, which rewrite the velocity and
 * set flags that the next Integrate reads. Momentum and velocity describe one state, so a method
 * that changes one must bring the other into line through the mass.
 */
#include "engine/spatial/zPhysicsBody.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTimer.h"

#include <cmath>

namespace {

constexpr float kRadToDeg = 57.295779513f;

// Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos would
// return NaN, so such values get the end angles.
float AcosDegrees(float c) {
    if (c > 1.0f) return 0.0f;
    if (c < -1.0f) return 180.0f;
    return std::acos(c) * kRadToDeg;
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

zVECTOR3 Finite(const zVECTOR3& v) { return zVECTOR3(Finite(v.x), Finite(v.y), Finite(v.z)); }

}  // namespace

zCPhysicsBody::zCPhysicsBody()
    : flags(FLAG_GRAVITY_ON),
      mass(10.0f),
      invMass(0.1f),
      gravScale(1.0f),
      position(0, 0, 0),
      momentum(0, 0, 0),
      velocity(0, 0, 0),
      force(0, 0, 0),
      torque(0, 0, 0),
      slideDir(0, 0, 0),
      slideAngle(0.0f),
      angularMomentum(0, 0, 0),
      angularVelocity(0, 0, 0) {
    SetMass(10.0f);
    orientation = zMATRIX3::Identity;
}

void zCPhysicsBody::SetMass(float newMass) {
    // A massless body would give an infinite inverse: it counts as very light.
    mass = newMass > 1e-6f ? newMass : 1e-6f;
    invMass = 1.0f / mass;
    // Mass 10 gives a diagonal of about 4166.7. Both tensors are multiples of the identity, so the
    // inverse needs just one reciprocal.
    const float diagonal = mass / 12.0f * 5000.0f;
    inertia = diagonal * zMATRIX3::Identity;
    invInertia = (1.0f / diagonal) * zMATRIX3::Identity;
    // Velocity is kept across a change of mass and momentum follows it.
    momentum = velocity * mass;
}

void zCPhysicsBody::Step() {
    const float dt = ztimer.frameMillis * 0.001f;
    if (dt > 0.0f) Integrate(dt);
}

void zCPhysicsBody::Integrate(float dt) {
    if (flags & FLAG_BOUNCED) {
        flags &= static_cast<uint8_t>(~FLAG_BOUNCED);
        force.y += 1.0f;
    } else if (flags & FLAG_GRAVITY_ON) {
        if (flags & FLAG_SLIDING) {
            // Sliding adds a drag that grows with speed, and gravity acts solely along slideDir.
            force -= velocity * mass;
            const zVECTOR3 gravity(0.0f, -kGravity * mass * gravScale, 0.0f);
            force += slideDir * (gravity * slideDir);
        } else {
            force.y += -kGravity * mass * gravScale;
        }
    }
    // Position uses the velocity just updated. With mass 10, scale 1 and dt 0.02, gravity of -9810
    // gives momentum -196.2, velocity -19.62 and a move of -0.3924.
    momentum += force * dt;
    velocity = momentum * invMass;
    position += velocity * dt;
    force = zVECTOR3(0, 0, 0);
    torque = zVECTOR3(0, 0, 0);
}

void zCPhysicsBody::AddImpulse(const zVECTOR3& impulse) {
    momentum += impulse;
    velocity = momentum * invMass;
}

void zCPhysicsBody::AssignVelocity(const zVECTOR3& v) {
    force = zVECTOR3(0, 0, 0);
    velocity = v;
    momentum = v / invMass;
}

void zCPhysicsBody::ClearMotion() { force = momentum = velocity = zVECTOR3(0, 0, 0); }

const zVECTOR3& zCPhysicsBody::StopMotion() {
    torque = angularMomentum = angularVelocity = zVECTOR3(0, 0, 0);
    ClearMotion();
    flags &= static_cast<uint8_t>(~FLAG_SLIDING);
    return velocity;
}

void zCPhysicsBody::SetSlideMode(bool on) {
    if (on) flags |= FLAG_SLIDING;
    else flags &= static_cast<uint8_t>(~FLAG_SLIDING);
}

void zCPhysicsBody::SetGravityEnabled(bool on) {
    if (on) flags |= FLAG_GRAVITY_ON;
    else flags &= static_cast<uint8_t>(~FLAG_GRAVITY_ON);
}

// Slides on slopes below 70 degrees, at speeds under 700, when the reversed motion lies between 40
// and 110 degrees from the normal. A straight fall onto level ground gives 0 degrees and does not
// slide.
bool zCPhysicsBody::ShouldSlide(const zVECTOR3& n) const {
    const float slope = AcosDegrees(n.y);
    const float speedSq = velocity.LengthSquared();
    if (!(speedSq > 0.0f)) return false;
    const zVECTOR3 d = -velocity / std::sqrt(speedSq);
    const float hit = AcosDegrees(d * n);
    return slope < 70.0f && hit > 40.0f && hit < 110.0f && speedSq < 490000.0f;
}

bool zCPhysicsBody::SetSliding(const zVECTOR3& n) {
    slideAngle = AcosDegrees(n.y);
    // For a unit normal the double cross product removes the velocity's part along n, leaving
    // motion within the surface.
    velocity = -CrossProduct(CrossProduct(velocity, n), n);
    velocity.y += 5.0f;
    force = zVECTOR3(0, 0, 0);
    momentum = velocity / invMass;
    slideDir = CrossProduct(CrossProduct(zVECTOR3(0, 1, 0), n), n);
    if (slideDir.y > 0.0f) slideDir = -slideDir;
    flags |= FLAG_SLIDING;
    return true;
}

void zCPhysicsBody::Bounce(const zVECTOR3& n, float unused) {
    (void)unused;
    const float s = velocity.Length();
    if (s > 0.0f) {
        const zVECTOR3 d = -velocity / s;
        // Mirrors the reversed direction about n. A velocity of (0, -10, 0) on level ground
        // becomes (0, 3, 0).
        const zVECTOR3 r = n * (2.0f * (d * n)) - d;
        velocity = r * (0.3f * s);
        force = zVECTOR3(0, 0, 0);
        momentum = velocity / invMass;
    }
    flags |= FLAG_BOUNCED;
}

void zCPhysicsBody::WriteToArchive(zCArchiver& arc) const {
    arc.WriteVec3("vel", velocity);
    arc.WriteByte("mode", IsSliding() ? 1 : 0);
    arc.WriteBool("gravOn", GetGravityEnabled() ? 1 : 0);
    arc.WriteFloat("gravScale", gravScale);
    arc.WriteVec3("slideDir", slideDir);
}

void zCPhysicsBody::ReadFromArchive(zCArchiver& arc) {
    // A damaged savegame must not leave the body with values that spread
    // into every position it computes.
    velocity = Finite(arc.ReadVec3("vel"));
    force = zVECTOR3(0, 0, 0);
    // Momentum is not archived, so it is rebuilt from the velocity with the mass the body has now.
    momentum = velocity / invMass;
    SetSlideMode(arc.ReadByte("mode") != 0);
    SetGravityEnabled(arc.ReadBool("gravOn") != 0);
    gravScale = Finite(arc.ReadFloat("gravScale"));
    slideDir = Finite(arc.ReadVec3("slideDir"));
}
