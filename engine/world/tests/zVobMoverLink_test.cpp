// Vobs standing on a mover that carries them become its children and are
// let go at the top of the tree once they walk off it.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zMover.h"
#include "engine/world/zVobMisc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace wtest;

namespace {

// Each test starts with a platform whose top lies at y = 0 and a rider standing on it, both in a
// fresh world. Carrying is off until a test sets autoLinkEnabled; the tests then call the link
// functions, touch the platform or move the rider, and read the outcome from the rider's parent.
class MoverLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        platform = new zCMover();
        platform->AssignName("PLATFORM");
        auto* visual = new zTestVisDecal();
        visual->bounds = zTAlignedBox3D(zVECTOR3(-100, -10, -100), zVECTOR3(100, 0, 100));
        platform->SetVisual(visual);
        visual->Release();
        platform->SetCollDetDyn(true);
        world->InsertVob(platform);
        rider = NewVob("RIDER");
        rider->characterKind = 1;
        // The rider's underside at y = 0 meets the top of the platform's box, and its 20 by 20
        // footprint lies well inside the platform's 200 by 200. The tests rely on this contact.
        rider->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-10, 0, -10), zVECTOR3(10, 40, 10)));
        rider->SetCollDetDyn(true);
        world->InsertVob(rider);
    }
    void TearDown() override {
        rider->Release();
        platform->Release();
        world->Release();
    }

    zCWorld* world = nullptr;
    zCMover* platform = nullptr;
    TestVob* rider = nullptr;
};

TEST_F(MoverLinkTest, LinksOnlyToMoversThatCarry) {
    EXPECT_EQ(zCVob::IsStandingOnMover(rider, nullptr), 0);
    zCVob::AutoLinkToMover(rider, nullptr);
    EXPECT_EQ(rider->GetParentVob(), nullptr);

    platform->autoLinkEnabled = 1;
    EXPECT_EQ(zCVob::IsStandingOnMover(rider, nullptr), 1);
    EXPECT_EQ(zCVob::IsStandingOnMover(rider, platform), 1);
    // Becoming a child must not shift the rider in the world, so its place is noted before the
    // link and compared after it.
    const zMATRIX4 before = rider->trafoOSToWS;
    zCVob::AutoLinkToMover(rider, nullptr);
    EXPECT_EQ(rider->GetParentVob(), platform);
    EXPECT_EQ(rider->GetWorldPos(), before.GetPosition());
    EXPECT_TRUE(rider->GetCollDetDyn());

    // Walking off: let go at the end of that move, where it stands.
    rider->SetWorldPos(zVECTOR3(500, 0, 0));
    // The platform ends at x = 100, so at 500 nothing carries the rider. SetWorldPos alone drops
    // the link; no unlink call is needed.
    EXPECT_EQ(rider->GetParentVob(), nullptr);
    EXPECT_EQ(rider->GetWorldPos(), zVECTOR3(500, 0, 0));
}

TEST_F(MoverLinkTest, ACarryingMoverCollidesOnlyWithWhatStandsOnIt) {
    EXPECT_TRUE(platform->AcceptsCollisionWith(rider));
    platform->autoLinkEnabled = 1;
    EXPECT_TRUE(platform->AcceptsCollisionWith(rider));
    rider->SetWorldPos(zVECTOR3(500, 0, 0));  // beside it
    // The refusal needs both conditions: carrying switched on and the rider away from the
    // platform. Switching carrying off below makes the same distant rider acceptable again.
    EXPECT_FALSE(platform->AcceptsCollisionWith(rider));
    platform->autoLinkEnabled = 0;
    EXPECT_TRUE(platform->AcceptsCollisionWith(rider));
}

TEST_F(MoverLinkTest, ATouchOnACarryingMoverLinksTheToucher) {
    platform->OnTouch(rider);
    EXPECT_EQ(rider->GetParentVob(), nullptr);
    platform->autoLinkEnabled = 1;
    const zVECTOR3 before = rider->GetWorldPos();
    platform->OnTouch(rider);
    EXPECT_EQ(rider->GetParentVob(), platform);
    EXPECT_EQ(rider->GetWorldPos(), before);
}

TEST_F(MoverLinkTest, RigidBodiesLinkAndLoseTheirPhysics) {
    platform->autoLinkEnabled = 1;
    rider->characterKind = 0;
    EXPECT_EQ(zCVob::IsStandingOnMover(rider, nullptr), 0);  // neither character nor body
    // Physics makes a vob that is no character eligible for the link, and linking then switches
    // that physics off.
    rider->EnablePhysics(true);
    zCVob::AutoLinkToMover(rider, platform);
    EXPECT_EQ(rider->GetParentVob(), platform);
    EXPECT_FALSE(rider->GetPhysicsEnabled());
}

}  // namespace

// Writes a world holding a mover and a trigger as seeds of the world-file
// fuzz target (run by hand with WORLD_SEEDS_OUT set to the output folder).
TEST_F(MoverLinkTest, SeedSource) {
    const char* out = std::getenv("WORLD_SEEDS_OUT");
    if (!out) GTEST_SKIP();
    platform->autoLinkEnabled = 1;
    zCVob::AutoLinkToMover(rider, nullptr);
    auto* trigger = new zCTrigger();
    trigger->AssignName("TRIGGER");
    world->InsertVob(trigger);
    trigger->Release();
    for (const int mode : {zARC_MODE_BIN_SAFE, zARC_MODE_ASCII, zARC_MODE_BINARY}) {
        zworldFile = zTWorldFileGlobals();
        // Save mode 0 goes with the savegame flag passed to OpenWriteBuffer below, and both are
        // chosen for the binary format alone. Change the two conditions together.
        zworldFile.saveMode = mode == zARC_MODE_BINARY ? 0 : 1;
        zCBuffer buffer(4096);
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, mode == zARC_MODE_BINARY, zARC_FLAG_BRIEF_HEADER);
        arc->WriteObject(world);
        arc->Close();
        arc->Release();
        // The temporary stream closes at the end of the statement, so a file is complete before
        // the next mode starts.
        std::ofstream(std::string(out) + "/movers_" + zARC_MODE_NAMES[mode].ToChar(), std::ios::binary)
            .write(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
    }
}
