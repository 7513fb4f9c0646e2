/*
 * Follows a zCSession from making to ending without starting the engine: ended repeatedly, made by
 * the object factory, and given a default camera twice in one world. The camera test holds
 * references of its own to the world and the first camera vob, so that it can still question them
 * after the session has let them go.
 */
#include "engine/startup/zSession.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SessionTest : public testing::Test {
protected:
    // The active camera AI is reached through a static accessor, so one left behind would be seen
    // by the next test.
    void TearDown() override { zCAICamera::GlobalCleanup(); }
};

int CountCameraVobs(zCWorld* world) {
    std::vector<zCVob*> found;
    world->LookupVobsByName("ZCAICAMERA", found);
    return static_cast<int>(found.size());
}

}  // namespace

TEST_F(SessionTest, EndingAFreshOrEndedSessionIsHarmless) {
    zCSession session;
    session.EndSession();
    session.EndSession();
    EXPECT_EQ(session.QueryWorld(), nullptr);
    EXPECT_EQ(session.QueryCamera(), nullptr);
}

TEST_F(SessionTest, TheFactoryMakesAPlainSessionThroughTheInstalledMaker) {
    auto* factory = new zCObjectFactory();
    zCSession* session = factory->NewSession();
    // The factory goes first: the session has to live on without it and is the test's to delete.
    factory->Release();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->QueryCamera(), nullptr);
    delete session;
}

// A second default camera replaces camera and vob: one camera vob stays in
// the world, and the old one has lost its AI before it was let go.
TEST_F(SessionTest, ADefaultCameraTwiceLeavesOneCameraVobAndTheOldOneWithoutAI) {
    zCSession session;
    auto* world = new zCWorld();
    world->AddReference();  // kept past the session's end
    session.AssignWorld(world);
    EXPECT_EQ(world->GetOwnerSession(), &session);

    session.CreateDefaultCamera();
    zCVob* first = session.QueryCameraVob();
    ASSERT_NE(first, nullptr);
    // Keeps the first vob alive past its replacement, so its AI and home world can be asked for
    // below.
    first->AddReference();
    EXPECT_EQ(first->GetAI(), session.QueryCameraAI());
    EXPECT_EQ(zCAICamera::ActiveInstance(), session.QueryCameraAI());
    EXPECT_EQ(zCAICamera::ActiveInstance()->GetCameraVob(), first);
    EXPECT_EQ(session.QueryCamera()->GetCameraVob(), first);

    session.CreateDefaultCamera();
    zCVob* second = session.QueryCameraVob();
    EXPECT_NE(second, first);
    EXPECT_EQ(first->GetAI(), nullptr);
    EXPECT_EQ(first->GetHomeWorld(), nullptr);
    EXPECT_EQ(second->GetAI(), zCAICamera::ActiveInstance());
    EXPECT_EQ(CountCameraVobs(world), 1);
    EXPECT_EQ(second->GetObjectName(), "ZCAICAMERA");

    session.EndSession();
    EXPECT_EQ(session.QueryCameraVob(), nullptr);
    EXPECT_EQ(world->GetOwnerSession(), nullptr);
    // Ending again after a session that had a world and camera must find nothing left to let go.
    session.EndSession();
    first->Release();
    world->Release();
}
