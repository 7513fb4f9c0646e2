// The follow camera on the demo level: the world file and the camera script
// of the checked-in data root, a figure walked along the waypoints from the
// room through the doorway and the corridor out to the terrain under the
// demo's "CAMMODNORMAL"; no level polygon may come between the point the
// camera looks at and the camera in any frame.
#include "engine/camera/tests/zAICameraDemo_testsupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

namespace {

class DemoCameraTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
    }
    void TearDown() override {
        zCAICamera::GlobalCleanup();
        zCViewCamera::activeCam = nullptr;
        zCParticleFX::CleanupParticleSystem();
        zCVisual::CleanupVisualClasses();
        DemoRootTest::TearDown();
    }
};

}  // namespace

TEST_F(DemoCameraTest, WalkThroughDoorwayAndCorridorKeepsTheLevelOutOfTheView) {
    auto* world = new zCWorld;
    ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
    // The figure walks without colliding, so it cannot open the door: the
    // door is taken out of the doorway first.
    if (zCVob* door = world->LookupVobByName("DOOR")) world->DetachVob(door);
    std::string error;
    const std::vector<zMATRIX4> walk = camtest::DemoWalk(world, false, error);
    ASSERT_FALSE(walk.empty()) << error;

    zCVob* hero = camtest::NewFigure(world);
    zCVob* cameraVob = camtest::NewCameraVob(world);
    zCViewCamera view;
    view.SetCameraVob(cameraVob);
    zCViewCamera::activeCam = &view;

    hero->SetLocalMatrix(walk[0]);
    zMATRIX4 start = zMATRIX4::Identity;
    start.SetPosition(walk[0].GetPosition() + zVECTOR3(0, 150, -150));
    cameraVob->SetLocalMatrix(start);

    zCAICamera* ai = zCAICamera::Create();
    ai->SetCameraVob(cameraVob);
    ai->SetTarget(hero);
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    ztimer.SetFrameTime(16.0f);
    int frames = 0;
    for (const zMATRIX4& pose : walk) {
        hero->SetLocalMatrix(pose);
        int remove = 0;
        ai->UpdateAI(cameraVob, remove);
        ++frames;
        // Between the two points: a point on a polygon's plane touches it.
        const zVECTOR3 t = ai->tracker->targetPosition;
        const zVECTOR3 cam = cameraVob->trafoOSToWS.GetPosition();
        zVECTOR3 dir = cam - t;
        dir.NormalizeGuarded();
        ASSERT_EQ(world->RayCastAny(t + dir, cam - t - dir * 2.0f, nullptr, 0x2 | 0x400), 0)
            << "frame " << frames << " target " << pose.GetPosition().x << " " << pose.GetPosition().y << " "
            << pose.GetPosition().z << " camera " << cam.x << " " << cam.y << " " << cam.z;
    }
    EXPECT_GT(frames, 300);
    zCAICamera::GlobalCleanup();
    world->DetachVob(cameraVob);
    world->DetachVob(hero);
    cameraVob->Release();
    hero->Release();
    world->Release();
}
