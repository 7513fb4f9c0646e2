// The rigid body: gravity, bounces, sliding on slopes and its archive form.
#include "engine/spatial/zPhysicsBody.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kDt = 0.01f;

// The result has unit length. Zero degrees gives straight up and 90 degrees gives (-1, 0, 0), a
// wall that stops movement towards +x.
zVECTOR3 SlopeNormal(float degrees) {
    const float a = degrees * 0.017453292f;
    return zVECTOR3(-std::sin(a), std::cos(a), 0);  // rising towards +x
}

TEST(PhysicsBodyTest, StartsAsATenUnitMassWithGravity) {
    zCPhysicsBody body;
    EXPECT_EQ(body.GetMass(), 10.0f);
    EXPECT_FLOAT_EQ(body.GetInverseMass(), 0.1f);
    // 10 / 12 x 5000 is about 4166.67. The next check ties the inverse to it, so the two have to
    // be kept in step.
    EXPECT_NEAR(body.inertia[0][0], 10.0f / 12.0f * 5000.0f, 0.01f);
    EXPECT_NEAR(body.invInertia[1][1] * body.inertia[1][1], 1.0f, 1e-5f);
    EXPECT_TRUE(body.GetGravityEnabled());
    EXPECT_FALSE(body.IsSliding());
    EXPECT_EQ(body.GetVelocity(), zVECTOR3(0, 0, 0));
}

TEST(PhysicsBodyTest, GravityAddsItsPullEveryStepExceptRightAfterABounce) {
    zCPhysicsBody body;
    for (int i = 1; i <= 3; ++i) {
        body.Integrate(kDt);
        EXPECT_NEAR(body.GetVelocity().y, -981.0f * kDt * static_cast<float>(i), 1e-3f);
    }
    const float before = body.GetVelocity().y;
    body.Bounce(zVECTOR3(0, 1, 0));
    const float afterBounce = body.GetVelocity().y;
    EXPECT_NEAR(afterBounce, -0.3f * before, 1e-4f);
    body.Integrate(kDt);  // no gravity: a push of 1 instead
    EXPECT_NEAR(body.GetVelocity().y, afterBounce + 1.0f * kDt / body.GetMass(), 1e-5f);
    body.Integrate(kDt);
    EXPECT_NEAR(body.GetVelocity().y, afterBounce + 0.001f - 9.81f, 1e-3f);

    // Step takes the frame time of the global timer.
    zCPhysicsBody stepped;
    // The timer is set in milliseconds while the body works in seconds, hence the 0.02 in the
    // checks.
    ztimer.SetFrameTime(20.0f);
    stepped.Step();
    EXPECT_NEAR(stepped.GetVelocity().y, -981.0f * 0.02f, 1e-3f);
    // The position moves by the velocity already updated in this step: 19.62 x 0.02 = 0.3924.
    // Moving by the old velocity would leave the body at 0.
    EXPECT_NEAR(stepped.GetPosition().y, -981.0f * 0.02f * 0.02f, 1e-4f);
    stepped.SetGravityScale(0.5f);
    // Clearing the motion lets the next check see a single step's pull, 9.81 at half gravity. The
    // gravity scale must survive the call.
    stepped.ClearMotion();
    stepped.Step();
    EXPECT_NEAR(stepped.GetVelocity().y, -981.0f * 0.5f * 0.02f, 1e-3f);
}

// The dot products of the unit velocity and the normal are -1, -0.87, -0.12, -0.87 and -0.26 in
// table order. Only the third contact, at 500 on the 30 degree slope, slides. The same slope hit
// more directly, or at 800, makes the body bounce.
TEST(PhysicsBodyTest, SlowGlancingContactsSlideAndFastOrHeadOnOnesBounce) {
    const struct {
        const char* why;
        zVECTOR3 velocity;
        zVECTOR3 normal;
        bool slides;
        float speedAfterBounce;
    } cases[] = {
        {"into a wall head-on at 500", {500, 0, 0}, {-1, 0, 0}, false, 150.0f},
        {"onto a 30 degree slope at 800", {0, -800, 0}, SlopeNormal(30), false, 240.0f},
        {"onto a 30 degree slope at 500, glancing", {-400, -300, 0}, SlopeNormal(30), true, 0.0f},
        {"onto a 30 degree slope at 500, steeply", {0, -500, 0}, SlopeNormal(30), false, 150.0f},
        {"onto a 75 degree slope at 500", {0, -500, 0}, SlopeNormal(75), false, 150.0f},
    };
    for (const auto& c : cases) {
        zCPhysicsBody body;
        body.AssignVelocity(c.velocity);
        EXPECT_EQ(body.ShouldSlide(c.normal), c.slides) << c.why;
        // A sliding contact has no bounce to measure, so the 0 in its table row is not read.
        if (c.slides) continue;
        body.Bounce(c.normal, 0.2f);
        // The speed kept is 0.3 of the incoming speed in every bouncing row, 800 to 240 and 500 to
        // 150, whatever the angle and with 0.2 passed as the second argument.
        EXPECT_NEAR(body.GetVelocity().Length(), c.speedAfterBounce, 0.01f) << c.why;
        EXPECT_GT(body.GetVelocity() * c.normal, 0.0f) << c.why;  // away from the surface
        EXPECT_TRUE(body.HasBounced()) << c.why;
        // Velocity and momentum are stored separately, so a bounce has to update both or they
        // drift apart.
        EXPECT_NEAR((body.GetMomentum() - body.GetVelocity() * body.GetMass()).Length(), 0.0f, 1e-3f) << c.why;
    }
    zCPhysicsBody resting;
    EXPECT_FALSE(resting.ShouldSlide(zVECTOR3(0, 1, 0)));
}

TEST(PhysicsBodyTest, SlidingFollowsTheSlopeDownhill) {
    const zVECTOR3 n = SlopeNormal(45);
    zCPhysicsBody body;
    body.AssignVelocity(zVECTOR3(0, -300, 200));
    ASSERT_TRUE(body.SetSliding(n));
    EXPECT_TRUE(body.IsSliding());
    EXPECT_NEAR(body.GetSlideAngle(), 45.0f, 1e-3f);
    EXPECT_LT(body.GetSlideDir().y, 0.0f);
    // The slide direction is not a unit vector: its length is the sine of the slope angle, about
    // 0.707 here. Normalize it before using it as a pure direction, as is done further down.
    EXPECT_NEAR(body.GetSlideDir().Length(), std::sin(45.0f * 0.017453292f), 1e-4f);
    // Only the part along the surface is kept (and a small lift).
    EXPECT_NEAR(body.GetVelocity() * n, 5.0f * n.y, 1e-2f);
    // Two seconds of sliding, long enough for the initial sideways speed of 200 along z to fade
    // against the downhill pull.
    for (int i = 0; i < 200; ++i) body.Integrate(kDt);
    // The drag removes the sideways motion; what is left runs downhill.
    zVECTOR3 direction = body.GetVelocity();
    direction.Normalize();
    zVECTOR3 downhill = body.GetSlideDir();
    downhill.Normalize();
    EXPECT_GT(direction * downhill, 0.99f);
    EXPECT_GT(body.GetVelocity().Length(), 100.0f);
    // Stopping has to end the slide mode as well as the velocity.
    EXPECT_EQ(body.StopMotion(), zVECTOR3(0, 0, 0));
    EXPECT_FALSE(body.IsSliding());
}

TEST(PhysicsBodyTest, ImpulsesAndMass) {
    zCPhysicsBody body;
    body.AddImpulse(zVECTOR3(100, 0, 0));
    EXPECT_EQ(body.GetVelocity(), zVECTOR3(10, 0, 0));
    // The same impulse applied away from the centre still adds the full 100 / 10 = 10 to the
    // linear velocity.
    body.AddImpulse(zVECTOR3(100, 0, 0), zVECTOR3(5, 5, 5));
    EXPECT_EQ(body.GetVelocity(), zVECTOR3(20, 0, 0));
    body.SetMass(80.0f);
    EXPECT_FLOAT_EQ(body.GetInverseMass(), 0.0125f);
    body.AddForce(zVECTOR3(0, 0, 800));
    body.SetGravityEnabled(false);
    // 800 / 80 over one second gives 10. The force is used up by the step, so a lasting force has
    // to be added again before each one.
    body.Integrate(1.0f);
    EXPECT_NEAR(body.GetVelocity().z, 10.0f, 1e-4f);
    EXPECT_EQ(body.GetForce(), zVECTOR3(0, 0, 0));
}

// Writes the body to a memory buffer and reads it back into the second body. The chunk result is
// checked only at the end, so that body may have been changed even when the function returns
// false.
bool RoundTrip(const zCPhysicsBody& body, zCPhysicsBody& into, int mode) {
    zCBuffer buffer;
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, 1);
    if (!out) return false;
    // Bodies are written inside their object's chunk.
    out->WriteChunkStart("body", 0);
    body.WriteToArchive(*out);
    out->WriteChunkEnd();
    out->Close();
    out->Release();
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    if (!in) return false;
    const bool ok = in->ReadChunkStart("body");
    into.ReadFromArchive(*in);
    in->SkipOpenChunk();
    // The damage flag has to be read before Release gives up this function's reference to the
    // reader.
    const bool damaged = in->IsDamaged();
    in->Close();
    in->Release();
    return ok && !damaged;
}

TEST(PhysicsBodyTest, ArchiveRoundTripsInEveryMode) {
    zCPhysicsBody body;
    // The fractions are sums of powers of two with short decimal forms, so exact comparison is
    // fair in the text modes too.
    body.AssignVelocity(zVECTOR3(1.5f, -2.25f, 3));
    body.SetSlideMode(true);
    body.SetGravityEnabled(false);
    body.SetGravityScale(0.5f);
    body.slideDir = zVECTOR3(0.25f, -0.5f, 0);
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_ASCII_PROPS, zARC_MODE_BIN_SAFE}) {
        zCPhysicsBody copy;
        // The mass is not part of the archive: the copy keeps its own 20, and its momentum must be
        // rebuilt from the velocity read and that mass, not from the writer's 10.
        copy.SetMass(20.0f);
        ASSERT_TRUE(RoundTrip(body, copy, mode)) << mode;
        EXPECT_EQ(copy.GetVelocity(), body.GetVelocity()) << mode;
        EXPECT_EQ(copy.GetMomentum(), body.GetVelocity() * 20.0f) << mode;
        EXPECT_TRUE(copy.IsSliding()) << mode;
        EXPECT_FALSE(copy.GetGravityEnabled()) << mode;
        EXPECT_EQ(copy.GetGravityScale(), 0.5f) << mode;
        EXPECT_EQ(copy.GetSlideDir(), body.GetSlideDir()) << mode;
    }
}

// Components are replaced one by one, so (nan, 2, inf) becomes (0, 2, 0) and the finite part
// survives.
TEST(PhysicsBodyTest, ValuesThatAreNotFiniteAreReadAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    zCPhysicsBody body;
    body.AssignVelocity(zVECTOR3(nan, 2, inf));
    body.SetGravityScale(-inf);
    body.slideDir = zVECTOR3(1, nan, 0);
    for (int mode : {zARC_MODE_BINARY, zARC_MODE_BIN_SAFE}) {
        zCPhysicsBody copy;
        ASSERT_TRUE(RoundTrip(body, copy, mode)) << mode;
        EXPECT_EQ(copy.GetVelocity(), zVECTOR3(0, 2, 0)) << mode;
        EXPECT_EQ(copy.GetGravityScale(), 0.0f) << mode;
        EXPECT_EQ(copy.GetSlideDir(), zVECTOR3(1, 0, 0)) << mode;
        // A NaN left in the velocity would reach the position in a single step.
        copy.Integrate(kDt);
        EXPECT_TRUE(std::isfinite(copy.GetPosition().x)) << mode;
    }
}

}  // namespace
