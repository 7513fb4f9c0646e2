// The frames of a new game on the demo level: the clock of a fixed-step run.
#include "engine/foundation/zTimer.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"

#include <gtest/gtest.h>

namespace {

using namespace demolevel;

class FrameDemoTest : public DemoLevelTest {};

TEST_F(FrameDemoTest, FixedStepFramesRunTheClock) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc&, InjectedKeys&) {
        Frame(game, world);
        const float total = ztimer.totalMillis;
        for (int i = 0; i < 5; ++i) Frame(game, world);
        EXPECT_FLOAT_EQ(ztimer.frameMillis, 40.0f);
        EXPECT_NEAR(ztimer.totalMillis - total, 200.0f, 0.01f);
    });
}

}  // namespace
