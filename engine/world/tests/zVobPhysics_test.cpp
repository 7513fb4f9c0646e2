// The physics step: a sliding body that rests on the ground goes to sleep
// on slopes up to 30 degrees and keeps sliding on steeper ones.
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

using namespace wtest;

namespace {

TEST(VobPhysicsTest, SleepsOnlyOnGentleSlopesWhenSlow) {
    struct Case {
        float slopeDegrees;
        float speed;
        bool sleeps;
    };
    const Case cases[] = {{0, 0, true}, {30, 10, true}, {35, 0, false}, {30, 60, false}, {0, 0, false}};
    const float keptFrame = ztimer.frameMillis;
    ztimer.frameMillis = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slopeDegrees) + " degrees at " + std::to_string(c.speed));
        Ground ground;
        zCWorld* world = new zCWorld();
        world->GetBspTree()->BuildFlat({ground.AddSquare(0, 1000)});
        TestVob* vob = NewVob("BODY");
        vob->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-5, 0, -5), zVECTOR3(5, 10, 5)));
        world->InsertVob(vob);
        vob->ChangeSleepMode(zVOB_AWAKE);
        vob->EnablePhysics(true);
        // The last case is a character: it never goes to sleep here.
        const bool character = &c == &cases[std::size(cases) - 1];
        if (character) vob->SelectCollObjectKind(&zCCollObjectCharacter::kind);
        zCPhysicsBody* body = vob->GetPhysicsBody();
        const float a = c.slopeDegrees * 3.14159265f / 180.0f;
        body->SetSliding(zVECTOR3(std::sin(a), std::cos(a), 0));
        body->SetVelocity(zVECTOR3(c.speed, 0, 0));
        vob->StartMovementPhase();
        vob->DoPhysicsStep();
        vob->FinishMovementPhase();
        EXPECT_EQ(vob->GetPhysicsEnabled(), !c.sleeps);
        EXPECT_EQ(vob->GetSleeping(), c.sleeps);
        vob->Release();
        world->Release();
    }
    ztimer.frameMillis = keptFrame;
}

TEST(VobPhysicsTest, SlidingStopsOverAnEdge) {
    Ground ground;
    zCWorld* world = new zCWorld();
    world->GetBspTree()->BuildFlat({ground.AddSquare(-500, 10, true, nullptr, zVECTOR3(0, 0, 0))});
    TestVob* vob = NewVob("BODY");
    vob->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(95, 0, 95), zVECTOR3(105, 10, 105)));
    world->InsertVob(vob);
    vob->ChangeSleepMode(zVOB_AWAKE);
    vob->EnablePhysics(true);
    vob->GetPhysicsBody()->SetSliding(zVECTOR3(0, 1, 0));
    vob->StartMovementPhase();
    vob->DoPhysicsStep();
    vob->FinishMovementPhase();
    EXPECT_FALSE(vob->GetPhysicsBody()->IsSliding());
    EXPECT_TRUE(vob->GetPhysicsEnabled());
    vob->Release();
    world->Release();
}

}  // namespace
