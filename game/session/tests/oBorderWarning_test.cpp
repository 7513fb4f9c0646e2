// The world-border warning on the two island worlds: the nearest point of a
// segment, the distance to the border lines, and the warning states a
// player moves through (sound, death and video; the texts in test mode).
#include "game/session/oBorderWarning.h"

#include "engine/audio/zSound.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zView.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Counts the warning sound's starts and halts.
class WarnSoundSystem : public zCSoundSystem {
public:
    // Logs each request with a space after it, so the log also shows how often a sound was asked
    // for, not just which one.
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        created += std::string(name.ToChar()) + " ";
        // A null result plays the part of a sound that the scripts do not know.
        return knowsWarning ? new zCSoundFXDummy() : nullptr;
    }
    int Start2DWithSettings(zCSoundFX*, int, int, float, float) override { return 0; }
    int Start2DSimple(zCSoundFX*, int) override {
        ++starts;
        playing = true;
        // An arbitrary handle that Halt and IsStillPlaying recognise. The sound does not end by
        // itself: it counts as playing until it is halted.
        return 7;
    }
    int Start3DFromFile(const zSTRING&, zCVob*, int, zTSound3DState*) override { return 0; }
    int PlaySound3D(zCSoundFX*, zCVob*, int, zTSound3DState*) override { return 0; }
    void Halt(const int& handle) override {
        // The comma joins both effects under the one condition, so a foreign handle changes
        // neither the count nor the flag.
        if (handle == 7) ++halts, playing = false;
    }
    bool Read3DState(const int&, zTSound3DState*) override { return false; }
    bool Update3D(const int&, zTSound3DState*) override { return false; }
    bool IsStillPlaying(const int& handle) override { return handle == 7 && playing; }
    void UpdateFrame() override {}
    void SetOcclusionLevel(float) override {}
    bool knowsWarning = true;
    bool playing = false;
    int starts = 0;
    int halts = 0;
    std::string created;
};

// Points at a chosen distance from the middle of the first segment of each
// line, out to sea (no other segment is nearer there).
zVECTOR3 NewWorldAt(float distance, float height) {
    // The two ends of the segment. Its middle is about (-88, -27648) and the unit normal about
    // (0.569, -0.822), so a distance of 1000 gives about (-656, -26825). Starting from the middle
    // keeps the nearest point away from the ends.
    const float ax = 2239.8f, az = -26038.05f, bx = -2414.9f, bz = -29257.15f;
    const float dx = bx - ax, dz = bz - az, len = std::sqrt(dx * dx + dz * dz);
    const float nx = -dz / len, nz = dx / len;  // to the left of a->b: inland
    return zVECTOR3((ax + bx) / 2 - nx * distance, height, (az + bz) / 2 - nz * distance);
}
zVECTOR3 DragonIslandAt(float distance, float height) {
    const float ax = -27690.03f, az = -24083.83f, bx = -27581.32f, bz = -34736.61f;
    const float dx = bx - ax, dz = bz - az, len = std::sqrt(dx * dx + dz * dz);
    const float nx = -dz / len, nz = dx / len;
    // The normal is added here and subtracted for the other world, because the sea lies on the
    // other side of this line's direction.
    return zVECTOR3((ax + bx) / 2 + nx * distance, height, (az + bz) / 2 + nz * distance);
}

class BorderTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        // The warning state is static and shared by all characters, so it is cleared before and
        // after each test.
        oCBorderWarning::Reset();
        // The former sound system and renderer are kept because both globals point at members of
        // this fixture during the test and must be put back before those members go.
        keptSound = g_soundSystem;
        g_soundSystem = &sound;
        manager = std::make_unique<CGameManager>();
        keptRenderer = zrenderer;
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        game->CreateView();
        font = viewtest::SmallFont();
        game->GetTextWindow()->SelectFont(font.get());
        // The small window keeps every line in a tall text area.
        game->GetTextWindow()->SetTextArea(0, 0, 8191, 10000000);
        player = Npc("NPC_TRADER");
        world->InsertVob(player);
        // The check applies only to the character that this global names as the player.
        oplayer = player;
    }
    void TearDown() override {
        oCBorderWarning::Reset();
        oCNpc::SetGodMode(false);
        oplayer = nullptr;
        manager.reset();
        g_soundSystem = keptSound;
        // The screen view is released while the stub renderer is still installed; the real one
        // comes back only afterwards.
        zCView::ReleaseScreenView();
        zrenderer = keptRenderer;
        ItemTest::TearDown();
    }
    // The text written into the (narrow) text window since the last call,
    // its wrapped words joined again.
    std::string Texts() {
        std::string text;
        zCView* window = game->GetTextWindow();
        const auto& lines = window->GetTextLines();
        // Goes through the lines from the back to get them in reading order, and clears the window
        // at the end so that the next call sees new text only.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            std::string line = (*it)->text.ToChar();
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) text += (text.empty() ? "" : " ") + line;
        }
        window->ClearTextLines();
        return text;
    }

    viewtest::QuadRenderer renderer;
    zCRenderer* keptRenderer = nullptr;
    WarnSoundSystem sound;
    zCSoundSystem* keptSound = nullptr;
    std::unique_ptr<CGameManager> manager;
    std::unique_ptr<zCTextFont> font;
    oCNpc* player = nullptr;
};

// The cases lie before the start, beside the start, past the end, beside the end and beside the
// middle. The first four must give an end point itself; only (30, 0, 40) projects into the
// segment, to (30, 0, 0).
TEST(BorderGeometryTest, NearestPointOfASegmentAndTheDistances) {
    const zVECTOR3 a(0, 0, 0), b(100, 0, 0);
    struct Case {
        zVECTOR3 p, nearest;
    };
    const Case cases[] = {
        {{-50, 0, 10}, a}, {{0, 0, 10}, a}, {{150, 0, -10}, b}, {{100, 0, 30}, b}, {{30, 0, 40}, {30, 0, 0}},
    };
    for (const Case& c : cases) {
        zVECTOR3 out;
        oCBorderWarning::NearestPointOnSegment(a, b, c.p, out);
        EXPECT_NEAR(out.x, c.nearest.x, 1e-3f);
        EXPECT_NEAR(out.z, c.nearest.z, 1e-3f);
    }
    // Far-apart points whose products overflow 32 bits still find the middle.
    zVECTOR3 mid;
    // The squared length is 120000 x 120000 = 14400000000, far above what 32 bits hold. The
    // projection is 7200000000, half of that, which puts the nearest point at x = 0.
    oCBorderWarning::NearestPointOnSegment(zVECTOR3(-60000, 0, 0), zVECTOR3(60000, 0, 0), zVECTOR3(0, 0, 50000), mid);
    EXPECT_NEAR(mid.x, 0.0f, 1.0f);

    for (float d : {1000.0f, 2000.0f, 5000.0f}) {
        EXPECT_NEAR(oCBorderWarning::DistanceToNewWorldBorder(NewWorldAt(d, 0)), d, 1.0f);
        // Height 500 is measured as usual on this island, while 250 is already enough in NEWWORLD
        // to count as far away.
        EXPECT_NEAR(oCBorderWarning::DistanceToDragonIslandBorder(DragonIslandAt(d, 500)), d, 1.0f);
    }
    // High ground in NEWWORLD and the origin count as far away.
    EXPECT_EQ(oCBorderWarning::DistanceToNewWorldBorder(NewWorldAt(1000, 250)), oCBorderWarning::kFarAway);
    EXPECT_EQ(oCBorderWarning::DistanceToNewWorldBorder(zVECTOR3(0, 0, 0)), oCBorderWarning::kFarAway);
    EXPECT_EQ(oCBorderWarning::DistanceToDragonIslandBorder(zVECTOR3(0, -50, 0)), oCBorderWarning::kFarAway);
}

// Each step goes on from the state the one before it left, and the sound counts are running
// totals, so steps cannot be reordered or removed alone. State 0 is no warning, 1 the warning
// band, 2 the deadly zone. Distances 2000 and 2500 warn, 1400 and below are deadly, and 3500 and
// above are clear. The jump straight from clear to deadly starts no sound, so the totals stay at
// 2.
TEST_F(BorderTest, PlayerMovesThroughTheWarningStates) {
    struct Step {
        const char* what;
        const char* worldName;
        zVECTOR3 position;
        int hitpoints;
        bool testMode;
        int state;
        int starts;  // warning sounds started so far
        int halts;
        bool dead;
        bool video;
        const char* texts;
    };
    const Step steps[] = {
        {"another world is never checked", "DEMOWORLD", NewWorldAt(1000, 0), 40, false, 0, 0, 0, false, false, ""},
        {"far out at sea", "NEWWORLD", NewWorldAt(5000, 0), 40, false, 0, 0, 0, false, false, ""},
        {"high up no warning", "NEWWORLD", NewWorldAt(1000, 250), 40, false, 0, 0, 0, false, false, ""},
        {"into the warning band", "NEWWORLD", NewWorldAt(2000, 0), 40, false, 1, 1, 0, false, false, ""},
        {"still warned, once", "NEWWORLD", NewWorldAt(2500, 0), 40, false, 1, 1, 0, false, false, ""},
        {"out of the band again", "NEWWORLD", NewWorldAt(3500, 0), 40, false, 0, 1, 1, false, false, ""},
        {"a dead player is not measured", "NEWWORLD", NewWorldAt(2000, 0), 0, false, 0, 1, 1, false, false, ""},
        {"warned in test mode", "DRAGONISLAND", DragonIslandAt(2000, 900), 40, true, 1, 2, 1, false, false,
         "Kestrels are watching you."},
        {"deadly in test mode", "DRAGONISLAND", DragonIslandAt(1000, 900), 40, true, 2, 2, 1, false, false,
         "Kestrels crunching your boots."},
        {"deadly again: no second text", "DRAGONISLAND", DragonIslandAt(900, 900), 40, true, 2, 2, 1, false, false, ""},
        {"home again", "DRAGONISLAND", DragonIslandAt(4000, 900), 40, true, 0, 2, 2, false, false,
         "Well, swim home to mommy."},
        {"the next approach warns again", "DRAGONISLAND", DragonIslandAt(1400, 900), 40, true, 2, 2, 2, false, false,
         "Kestrels crunching your boots."},
        {"back to safety", "DRAGONISLAND", DragonIslandAt(4000, 900), 40, true, 0, 2, 2, false, false,
         "Well, swim home to mommy."},
        {"deadly without test mode", "NEWWORLD", NewWorldAt(1000, 0), 40, false, 2, 2, 2, true, true, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // World, position, hitpoints and test mode are all set afresh before the check, so only
        // the warning state and the sound carry over between steps.
        world->SetWorldName(s.worldName);
        player->SetWorldPos(s.position);
        player->SetHitpoints(s.hitpoints);
        game->SetTestMode(s.testMode);
        player->borderWarning.CheckPlayer();
        EXPECT_EQ(oCBorderWarning::GetWarnState(), s.state);
        EXPECT_EQ(sound.starts, s.starts);
        EXPECT_EQ(sound.halts, s.halts);
        // Counts as killed only if the step gave the player hitpoints; the step that starts with 0
        // is not taken for a death at the border.
        EXPECT_EQ(player->GetHitpoints() <= 0 && s.hitpoints > 0, s.dead);
        // Nothing in the loop clears this flag, so the one step that sets it has to be the last.
        EXPECT_EQ(manager->IsExitSessionSet(), s.video);
        EXPECT_EQ(Texts(), s.texts);
    }
    // One entry for two starts: the sound is created once and then used again.
    EXPECT_EQ(sound.created, "OCEAN_WARN ");
}

TEST_F(BorderTest, OnlyThePlayerIsCheckedAndAMissingSoundStaysSilent) {
    // Set before the first check, so the warning sound is already unknown when it is first asked
    // for.
    sound.knowsWarning = false;
    world->SetWorldName("NEWWORLD");
    oCNpc* other = Npc("NPC_MAGE");
    world->InsertVob(other);
    // The same spot is used for both characters: the other one leaves the state at 0, the player
    // raises it to 1. The state changes even though no sound can be started.
    other->SetWorldPos(NewWorldAt(2000, 0));
    other->borderWarning.CheckPlayer();
    EXPECT_EQ(oCBorderWarning::GetWarnState(), 0);
    player->SetWorldPos(NewWorldAt(2000, 0));
    player->borderWarning.CheckPlayer();
    EXPECT_EQ(oCBorderWarning::GetWarnState(), 1);
    EXPECT_EQ(sound.starts, 0);
    // With the display (god mode) on, high ground in NEWWORLD is drawn but
    // still not measured.
    oCNpc::SetGodMode(true);
    EXPECT_NEAR(oCBorderWarning::DistanceToNewWorldBorder(NewWorldAt(1000, 250)), oCBorderWarning::kFarAway, 1.0f);
}

}  // namespace
