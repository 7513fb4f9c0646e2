// The dropped-object AI: a stop within the first ten frames pushes the
// object on, a later stop ends the drop; listed vobs are not collided with.
#include "game/ai/oAIDrop.h"

#include "engine/world/zVob.h"

#include <gtest/gtest.h>

namespace {

TEST(AIDropTest, AStopEndsTheDropOnlyAfterTenFrames) {
    auto* vob = new zCVob();
    auto* ai = new oCAIDrop();
    vob->AttachAI(ai);
    ai->Release();
    int remove = 0;
    vob->EnablePhysics(true);
    ai->UpdateAI(vob, remove);  // moving: nothing happens
    EXPECT_TRUE(vob->GetPhysicsEnabled());
    for (int frame = 2; frame <= 10; ++frame) {
        vob->EnablePhysics(false);
        ai->UpdateAI(vob, remove);
        ASSERT_TRUE(vob->GetPhysicsEnabled()) << frame;  // pushed on
    }
    vob->EnablePhysics(false);
    vob->SetCollDet(false);
    ai->UpdateAI(vob, remove);  // frame 11: the drop ends
    EXPECT_EQ(vob->GetAI(), nullptr);
    EXPECT_TRUE(vob->GetSleeping());
    EXPECT_TRUE(vob->GetCollDetStat());
    EXPECT_EQ(remove, 0);
    vob->Release();
}

TEST(AIDropTest, ListedVobsAreNotCollidedWith) {
    auto* ai = new oCAIDrop();
    auto* listed = new zCVob();
    auto* other = new zCVob();
    ai->AddIgnoredVob(listed);
    ai->AddIgnoredVob(nullptr);
    EXPECT_FALSE(ai->AcceptsCollisionWith(listed));
    EXPECT_TRUE(ai->AcceptsCollisionWith(other));
    ai->Release();
    listed->Release();
    other->Release();
}

}  // namespace
