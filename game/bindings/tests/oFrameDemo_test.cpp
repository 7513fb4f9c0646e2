// The frames of a new game on the demo level: the game world's sky and the
// clock of a fixed-step run, and the sky drawn before or after the world.
#include "engine/foundation/zTimer.h"
#include "engine/sky/oBarrier.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/zEngine.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/bindings/tests/oFramePicture_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace demolevel;
using demopicture::DrawAndRead;
using demopicture::FramePicture;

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

// "ZTOGGLE RENDERORDER" draws the sky after the world, its layers at the far
// depth behind it: outdoors the top of the picture shows the same sky as with
// the sky drawn first.
TEST_F(FrameDemoTest, TheSkyDrawnAfterTheWorldShowsTheSameSkyBehindIt) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys&) {
        PlaceAt(hero, zVECTOR3(-350, 100, 1800));  // outdoors by the pond
        for (int i = 0; i < 10; ++i) Frame(game, world);
        const FramePicture first = DrawAndRead(&game);
        ASSERT_GT(first.width, 0);
        zSTRING reply;
        ASSERT_TRUE(EvalEngineConsoleCommand("ZTOGGLE RENDERORDER", reply));
        ASSERT_EQ(GetEngineSkyLast(), 1);
        for (int i = 0; i < 3; ++i) Frame(game, world);  // the sky's relight frames
        const FramePicture last = DrawAndRead(&game);
        EvalEngineConsoleCommand("ZTOGGLE RENDERORDER", reply);
        ASSERT_EQ(GetEngineSkyLast(), 0);
        ASSERT_EQ(last.width, first.width);

        const int rows = first.height / 6;
        long difference = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < first.width; ++x) {
                const FramePicture::Rgb a = first.At(x, y), b = last.At(x, y);
                difference += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        EXPECT_LT(difference / (rows * first.width), 12) << "the sky drawn last differs from the sky drawn first";
    });
}

}  // namespace
