// The follow camera on the demo level: the world file and the camera script
// of the checked-in data root, a figure walked along the waypoints from the
// room through the doorway and the corridor out to the terrain under the
// demo's "CAMMODNORMAL"; no level polygon may come between the point the
// camera looks at and the camera in any frame.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWaynet.h"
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
    zCWayNet* net = world->GetWayNet();
    std::vector<zVECTOR3> route;
    for (const char* name :
         {"WP_ROOM_SOUTH", "WP_ROOM_CENTRE", "WP_ROOM_DOOR", "WP_CORRIDOR", "WP_MOUTH", "WP_TERRAIN_WEST"}) {
        zCWaypoint* wp = net->LookupWaypoint(name);
        ASSERT_NE(wp, nullptr) << name;
        route.push_back(wp->GetPositionWorld());
    }
    auto groundAt = [&](const zVECTOR3& p) {
        if (world->RayCastNearest(p + zVECTOR3(0, 200, 0), zVECTOR3(0, -2000, 0), nullptr, 0x2))
            return world->GetTraceRayReport().foundIntersection.y;
        return p.y;
    };

    auto* hero = new zCVob;
    auto* model = new zCModel();
    model->localBox = zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 180, 30));
    hero->SetVisual(model);
    model->Release();
    hero->SetCollDet(false);
    world->InsertVob(hero);
    auto* cameraVob = new zCVob;
    cameraVob->SetObjectName("ZCAICAMERA");
    cameraVob->SetCollDet(false);
    cameraVob->SetDontWriteIntoArchive(true);
    world->InsertVob(cameraVob);
    cameraVob->PutToSleep(false);
    zCViewCamera view;
    view.SetCameraVob(cameraVob);
    zCViewCamera::activeCam = &view;

    auto place = [](zCVob* vob, const zVECTOR3& at, const zVECTOR3& facing) {
        vob->SetLocalMatrix(LookAlongMatrix(at, facing));
    };
    zVECTOR3 first = route[1] - route[0];
    first.Normalize();
    place(hero, zVECTOR3(route[0].x, groundAt(route[0]), route[0].z), first);
    place(cameraVob, route[0] + zVECTOR3(0, 150, -150), zVECTOR3(0, 0, 1));

    zCAICamera* ai = zCAICamera::Create();
    ai->SetCameraVob(cameraVob);
    ai->SetTarget(hero);
    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    ztimer.SetFrameTime(16.0f);
    int frames = 0;
    for (size_t leg = 0; leg + 1 < route.size(); ++leg) {
        const zVECTOR3 from = route[leg], to = route[leg + 1];
        zVECTOR3 dir = to - from;
        dir.y = 0;
        dir.Normalize();
        const int steps = static_cast<int>((to - from).Length() / 4.0f) + 1;
        for (int s = 1; s <= steps; ++s) {
            zVECTOR3 at = from + (to - from) * (static_cast<float>(s) / steps);
            at.y = groundAt(at);
            place(hero, at, dir);
            int remove = 0;
            ai->UpdateAI(cameraVob, remove);
            ++frames;
            const zVECTOR3 t = ai->tracker->targetPosition;
            const zVECTOR3 cam = cameraVob->trafoOSToWS.GetPosition();
            // Between the two points: a point on a polygon's plane touches it.
            zVECTOR3 dir = cam - t;
            dir.NormalizeGuarded();
            ASSERT_EQ(world->RayCastAny(t + dir, cam - t - dir * 2.0f, nullptr, 0x2 | 0x400), 0)
                << "hit " << world->GetTraceRayReport().foundIntersection.x << " "
                << world->GetTraceRayReport().foundIntersection.y << " "
                << world->GetTraceRayReport().foundIntersection.z << " frame " << frames << " target " << at.x << " "
                << at.y << " " << at.z << " camera " << cam.x << " " << cam.y << " " << cam.z;
        }
    }
    EXPECT_GT(frames, 300);
    zCAICamera::GlobalCleanup();
    world->DetachVob(cameraVob);
    world->DetachVob(hero);
    cameraVob->Release();
    hero->Release();
    world->Release();
}
