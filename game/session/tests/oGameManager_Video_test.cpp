// The chapter screen's timing and keys, and what a video does to the music
// and the session's exit flag, on a game manager without engine.
#include "engine/audio/zMusic.h"
#include "engine/foundation/tests/zTimerAccess_testsupport.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zInput.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"
#include "game/magic/oVisualFX.h"
#include "game/magic/tests/oVisualFX_demoClasses.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/session/tests/oSessionAccess_testsupport.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// A clock that moves on by a fixed step at every reading.
class SteppingClock : public zCFrameTimer::Clock {
public:
    explicit SteppingClock(uint32_t step) : step(step) {}
    uint32_t Now() override { return now += step; }
    void Sleep(uint32_t) override { ++passes; }
    uint32_t now = 0, step;
    int passes = 0;
};

// Keys as a test holds them.
class HeldKeys : public zCInput {
public:
    void ProcessInputEvents() override {}
    int TakeKeyToggle(int code) override { return code == KEY_ESCAPE && escape; }
    int IsMouseButtonRight() override { return rightButton; }
    float GetLogicalKeyState(int id) override { return id == GAME_END && endKey ? 1.0f : 0.0f; }
    void FlushKeyBuffer() override { ++flushed; }
    bool escape = false;
    int rightButton = 0;
    bool endKey = false;
    int flushed = 0;
};

class ChapterScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        zCFrameTimerTestAccess::SetClock(&clock);
        keptInput = zinput;
        zinput = &keys;
        CGameManagerTestAccess::ForgetChapter();
    }
    void TearDown() override {
        zinput = keptInput;
        zCFrameTimerTestAccess::SetClock(nullptr);
        CGameManagerTestAccess::ForgetChapter();
    }
    SteppingClock clock{100};
    HeldKeys keys;
    zCInput* keptInput = nullptr;
};

}  // namespace

TEST_F(ChapterScreenTest, TheScreenStaysForItsTimeOrUntilAKeyEndsIt) {
    struct Case {
        const char* what;
        int displayMillis;
        bool escape;
        int rightButton;
        bool endKey;
        int minPasses, maxPasses;
    };
    const Case cases[] = {
        {"display time 0: the first pass with time ends it", 0, false, 0, false, 0, 1},
        {"one second at 100 ms a pass", 1000, false, 0, false, 9, 12},
        {"Escape", 60000, true, 0, false, 0, 0},
        {"the right mouse button", 60000, false, 1, false, 0, 0},
        {"the end key", 60000, false, 0, true, 0, 0},
    };
    CGameManager manager;
    for (const Case& c : cases) {
        keys.escape = c.escape;
        keys.rightButton = c.rightButton;
        keys.endKey = c.endKey;
        clock.passes = 0;
        EXPECT_EQ(manager.ShowChapterScreen(), 0) << c.what;  // nothing pending
        manager.IntroduceChapter("Chapter 1", "The valley", "", "", c.displayMillis);
        EXPECT_TRUE(CGameManagerTestAccess::IsChapterPending());
        const int flushedBefore = keys.flushed;
        EXPECT_EQ(manager.ShowChapterScreen(), 1) << c.what;
        EXPECT_FALSE(CGameManagerTestAccess::IsChapterPending()) << c.what;
        EXPECT_GE(clock.passes, c.minPasses) << c.what;
        EXPECT_LE(clock.passes, c.maxPasses) << c.what;
        EXPECT_EQ(keys.flushed, flushedBefore + 1) << c.what;
    }
}

TEST_F(ChapterScreenTest, ASecondChapterBeforeTheScreenReplacesTheFirst) {
    CGameManager manager;
    manager.IntroduceChapter("Chapter 1", "", "", "", 60000);
    manager.IntroduceChapter("Chapter 2", "", "", "", 0);
    EXPECT_EQ(manager.ShowChapterScreen(), 1);  // the second's time: at once
    EXPECT_LE(clock.passes, 1);
    EXPECT_EQ(manager.ShowChapterScreen(), 0);
}

// After a video the music is as the player has it; leaving the session
// sets the exit flag (also when the video is refused).
TEST(GameManagerVideo, AVideoSilencesTheMusicAndLeavesTheSessionWhenAsked) {
    CGameManager manager;
    zCMusicSystem::SetDisabled(false);
    zCZoneMusic::SetZonesActive(1);
    EXPECT_EQ(manager.PlayVideoFile("..\\outside.bik", false, false), 1);
    EXPECT_FALSE(zCMusicSystem::IsDisabled());  // no options: music on
    EXPECT_EQ(zCZoneMusic::GetZonesActive(), 1);
    EXPECT_FALSE(manager.IsExitSessionSet());
    EXPECT_EQ(manager.PlayVideoFile("none.bik", true, true), 1);
    EXPECT_TRUE(manager.IsExitSessionSet());
}

// The blend after a video is the demo's "BLACK_SCREEN" effect on the
// player: only when the video may blend, the session goes on and there is
// a player; it darkens the screen and ends by itself.
TEST(GameManagerVideo, TheBlendAfterAVideoIsTheBlackScreenOnThePlayer) {
    ASSERT_TRUE(CompileDemoEffectClasses(ReadDemoSystemScript("VISUALFX.D").c_str()));
    struct Case {
        const char* what;
        bool blend, leave, player;
        bool effect;
    };
    const Case cases[] = {
        {"blend, staying, a player", true, false, true, true},
        {"no blend", false, false, true, false},
        {"leaving the session", true, true, true, false},
        {"no player", true, false, false, false},
    };
    oCNpc* const keptPlayer = oplayer;
    for (const Case& c : cases) {
        auto* world = new zCWorld();
        auto* hero = new oCNpc();
        world->InsertVob(hero);
        oplayer = c.player ? hero : nullptr;
        CGameManager manager;
        EXPECT_EQ(manager.PlayVideoFile("none.bik", c.blend, c.leave), 1) << c.what;
        std::vector<zCVob*> found;
        world->CollectVobsDerivedFrom(oCVisualFX::GetStaticClassDef(), found);
        ASSERT_EQ(found.size(), c.effect ? 1u : 0u) << c.what;
        if (c.effect) {
            auto* fx = static_cast<oCVisualFX*>(found[0]);
            EXPECT_EQ(fx->GetInstanceName(), "BLACK_SCREEN");
            EXPECT_EQ(fx->GetOrigin(), hero);
            EXPECT_EQ(fx->GetPhase(), oCVisualFX::PHASE_CAST);
            ASSERT_NE(fx->GetScreenFX(), nullptr);
            EXPECT_EQ(fx->GetScreenFX()->blend.active, 1);
            EXPECT_EQ(fx->GetScreenFX()->blend.color.alpha, 255);
            // Half a second of life, then the fade: gone within three seconds.
            fx->AddReference();
            for (int frame = 0; frame < 150 && fx->GetHomeWorld(); ++frame) {
                ztimer.frameMillis = 20.0f;
                world->ProcessActiveVobs();
            }
            EXPECT_EQ(fx->GetHomeWorld(), nullptr) << "the blend ends by itself";
            fx->Release();
        }
        oplayer = keptPlayer;
        hero->LeaveWorld();
        hero->Release();
        world->Release();
    }
    oCVisualFX::ReleaseParser();
}
