// The frames of a new game on the demo level: the game world's sky and the
// clock of a fixed-step run.
#include "engine/foundation/zTimer.h"
#include "engine/sky/oBarrier.h"
#include "engine/spatial/zBspTree.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace demolevel;

class FrameDemoTest : public DemoLevelTest {};

TEST_F(FrameDemoTest, FixedStepFramesRunTheClockUnderTheGameWorldsSky) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        const float total = ztimer.totalMillis;
        for (int i = 0; i < 5; ++i) Frame(game, world);
        EXPECT_FLOAT_EQ(ztimer.frameMillis, 40.0f);
        EXPECT_NEAR(ztimer.totalMillis - total, 200.0f, 0.01f);
        // An outdoor level is drawn under the barrier sky the game world brings.
        zCSkyControler* sky = world.GetActiveSkyControler();
        ASSERT_NE(sky, nullptr);
        const bool outdoor = world.GetBspTree()->GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
        EXPECT_EQ(dynamic_cast<oCSkyControler_Barrier*>(sky) != nullptr, outdoor);
    });
}

}  // namespace
