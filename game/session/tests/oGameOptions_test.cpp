/*
 * Pins the option formulas to literal results: which video modes are offered, how texture detail
 * and texture size map onto each other, and how sight and mouse settings become scales. They are
 * plain functions called without a fixture, so no call depends on an earlier one.
 */
#include "game/session/oGameOptions.h"

#include <gtest/gtest.h>

using namespace ogame_options;

TEST(GameOptions, ModeFilterTextureDetailAndViewFormulas) {
    struct Mode {
        int w, h, bpp;
        bool extended, offered;
    };
    const Mode modes[] = {
        {1024, 768, 32, false, true},   {1280, 960, 16, false, true}, {1920, 1200, 32, false, false},
        {1280, 720, 32, false, false},  {1920, 1200, 32, true, true}, {1300, 1000, 32, false, true},
        {1400, 1000, 32, false, false}, {640, 480, 32, true, false},  {800, 600, 24, true, false},
    };
    for (const Mode& m : modes)
        EXPECT_EQ(IsVideoModeOffered(m.w, m.h, m.bpp, m.extended), m.offered) << m.w << "x" << m.h << "x" << m.bpp;

    // Texture detail both ways: each written detail maps back to its size.
    const std::pair<int, float> sizes[] = {{16384, 1.0f}, {512, 0.8f}, {256, 0.6f},
                                           {128, 0.4f},   {64, 0.2f},  {32, 0.1f}};
    for (const auto& [size, detail] : sizes) {
        EXPECT_FLOAT_EQ(TextureDetailOfSize(size), detail) << size;
        EXPECT_EQ(TextureSizeOfDetail(detail), size) << detail;
    }
    // 1024 has no detail step of its own, so the trip back lands on 16384.
    EXPECT_EQ(TextureSizeOfDetail(TextureDetailOfSize(1024)), 16384);
    EXPECT_EQ(TextureSizeOfDetail(-1.0f), 32);

    // Sight grows by 0.2 per step from 0.2, and is capped at 3.0 from step 14.
    EXPECT_FLOAT_EQ(FarPlaneScaleOfSight(0), 0.2f);
    EXPECT_FLOAT_EQ(FarPlaneScaleOfSight(4), 1.0f);
    EXPECT_FLOAT_EQ(FarPlaneScaleOfSight(14), 3.0f);
    EXPECT_FLOAT_EQ(FarPlaneScaleOfSight(40), 3.0f);
    EXPECT_FLOAT_EQ(VobFarClipScale(4.0f), 4.0f * 0.22142857f + 0.4f);
    EXPECT_FLOAT_EQ(MouseScaleOfSensitivity(0.5f), 0.55f);
}
