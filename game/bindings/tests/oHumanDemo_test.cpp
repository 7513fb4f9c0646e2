// The hero's controls on the demo level, the engine started on a copy of
// the shipped data and the hero driven by a key script: the mouse turns
// him to the potion lying ahead and the action key takes it; he runs
// through the room's doorway; turned back by the mouse he walks with Caps
// Lock on and stops; the camera follows his situation (look-back while
// running, look-around standing, first person); the action key at Bram
// starts his talk.
#include "engine/camera/zAICamera.h"
#include "engine/ui/zCapsLock.h"
#include "engine/ui/zInput.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/items/oDialogueManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

using demolevel::Frame;
using demolevel::RunUntil;

enum : int {
    kKeyUp = 3,
    kKeyAction = 5,
    kKeyLook = 16,
    kKeyLookFP = 23,
};
enum : int {
    kBodyStand = 0,
    kBodyWalk = 1,
    kBodyRun = 3,
};

// The key script's device: logical keys held or pressed, the mouse.
class KeyScript : public zCInput {
public:
    KeyScript() : saved(zinput) { zinput = this; }
    ~KeyScript() override { zinput = saved; }
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.erase(id) ? 1 : 0; }
    void GetMouseMove(float& x, float& y, float& wheel) override {
        x = mouseX;
        y = wheel = 0.0f;
    }
    // The mouse sensitivity of a new input device.
    void GetMouseScale(float& x, float& y) override { x = y = 1.0f; }
    void ProcessInputEvents() override {}
    void Press(int id) {
        held.insert(id);
        pressed.insert(id);
    }
    std::set<int> held, pressed;
    float mouseX = 0.0f;
    float mouseSense = 1.0f;  // the sign of a move that turns right
    zCInput* saved;
};

bool s_capsLock = false;
bool CapsLockOn() { return s_capsLock; }
void SetCapsLock(bool on) { s_capsLock = on; }

class HumanDemoTest : public demolevel::DemoLevelTest {};

// The signed angle in degrees from the hero's heading to the point, in
// the floor plane (positive: the point lies to his right).
float AngleTo(oCNpc& hero, const zVECTOR3& at) {
    const zVECTOR3 ahead = hero.GetForwardDir();
    const zVECTOR3 to = at - hero.GetWorldPos();
    const float a = std::atan2(ahead.x, ahead.z), b = std::atan2(to.x, to.z);
    float d = (b - a) * 57.2957795f;
    while (d > 180.0f) d -= 360.0f;
    while (d < -180.0f) d += 360.0f;
    return d;
}

// Turns the hero by mouse until he faces the point (within 3 degrees).
bool TurnByMouse(oCGame& game, oCWorld& world, oCNpc& hero, KeyScript& keys, const zVECTOR3& at) {
    bool faced = false;
    for (int frame = 0; frame < 200 && !faced; ++frame) {
        const float angle = AngleTo(hero, at);
        faced = std::fabs(angle) < 3.0f;
        // Small moves near the goal; the mouse's sense is measured below.
        const float move = std::fabs(angle) > 20.0f ? 4.0f : 0.4f;
        keys.mouseX = faced ? 0.0f : (angle > 0 ? move : -move) * keys.mouseSense;
        Frame(game, world);
    }
    keys.mouseX = 0.0f;
    Frame(game, world);
    return std::fabs(AngleTo(hero, at)) < 5.0f;
}

float FloorDistance(const zVECTOR3& a, const zVECTOR3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

zSTRING CameraMode() {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    return camera ? camera->GetCurrentModeName() : zSTRING("no camera");
}

oCNpc* NpcOfInstance(oCWorld& world, const char* instance) {
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == zSTRING(instance)) return npc;
    return nullptr;
}

TEST_F(HumanDemoTest, TheHeroWalksTakesAndTalksByKeysAndMouse) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys&) {
        testsupport::LogCapture log;
        KeyScript keys;
        zSetCapsLockFunctions(&CapsLockOn, &SetCapsLock);
        s_capsLock = false;
        oCAIHuman* ai = hero.QueryAniCtrl();
        ASSERT_NE(ai, nullptr);
        RunUntil(game, world, 10, [] { return false; });
        // The new game's camera follows the hero in the human AI's mode.
        ASSERT_NE(zCAICamera::ActiveInstance(), nullptr);
        ASSERT_EQ(zCAICamera::ActiveInstance()->GetTarget(), &hero);
        EXPECT_EQ(zCAICamera::ActiveInstance(), game.QueryCameraAI());
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODNORMAL"));
        zCVob* cameraVob = game.QueryCameraVob();
        ASSERT_NE(cameraVob, nullptr);
        const auto cameraBehind = [&] { return FloorDistance(cameraVob->GetWorldPos(), hero.GetWorldPos()) < 500.0f; };
        EXPECT_TRUE(cameraBehind()) << FloorDistance(cameraVob->GetWorldPos(), hero.GetWorldPos());
        const zVECTOR3 centre(0, 0, 0), door(0, 0, 300), back(0, 0, 100);

        // Which way the mouse turns: a small move to the right.
        const auto heading = [&] { return std::atan2(hero.GetForwardDir().x, hero.GetForwardDir().z) * 57.2957795f; };
        const float before = heading();
        keys.mouseX = 1.0f;
        Frame(game, world);
        keys.mouseX = 0.0f;
        Frame(game, world);
        float turned = heading() - before;
        if (turned > 180.0f) turned -= 360.0f;
        if (turned < -180.0f) turned += 360.0f;
        ASSERT_GT(std::fabs(turned), 0.5f) << "the mouse turns the hero";
        keys.mouseSense = turned > 0.0f ? 1.0f : -1.0f;

        // Turned to the doorway by the mouse, keyUp runs him toward it;
        // keyLook while running looks back. Let go, he stops short of it.
        ASSERT_TRUE(TurnByMouse(game, world, hero, keys, door)) << AngleTo(hero, door);
        keys.held = {kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 40, [&] { return hero.QueryBodyState() == kBodyRun; }))
            << hero.QueryBodyState();
        // Over five frames in the run.
        const zVECTOR3 runFrom = hero.GetWorldPos();
        RunUntil(game, world, 5, [] { return false; });
        EXPECT_GT(FloorDistance(hero.GetWorldPos(), runFrom), 20.0f);
        // His motion velocity is his model's root motion, forward.
        EXPECT_GT(hero.GetMotionVelocity() * hero.GetForwardDir(), 100.0f) << hero.GetMotionVelocity().Length();
        EXPECT_EQ(ai->GetWalkMode(), oCAniCtrl_Human::ANI_WALKMODE_RUN);
        keys.held = {kKeyUp, kKeyLook};
        Frame(game, world);
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODLOOKBACK"));
        keys.held = {kKeyUp};
        Frame(game, world);
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODNORMAL"));
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return hero.GetWorldPos().z > 180.0f; })) << hero.GetWorldPos().z;
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return hero.QueryBodyState() == kBodyStand; }));
        EXPECT_LT(hero.GetWorldPos().z, 370.0f);

        // The potion lies at the room's centre, behind him now: turned to it
        // by the mouse, he takes it with the action key.
        const int potion = game.GetGameParser().FindSymbolIndex("ITPO_HEALTH");
        const int potions = hero.QueryInventory().GetAmount(potion);
        ASSERT_TRUE(TurnByMouse(game, world, hero, keys, centre)) << AngleTo(hero, centre);
        RunUntil(game, world, 10, [] { return false; });
        keys.Press(kKeyAction);
        Frame(game, world);
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 150, [&] { return hero.QueryInventory().GetAmount(potion) > potions; }))
            << "focus " << (hero.QueryFocusVob() ? hero.QueryFocusVob()->GetObjectName().ToChar() : "none");
        RunUntil(game, world, 25, [] { return false; });

        // Turned to the doorway again, he runs through it and stops in the
        // corridor; standing, keyLook looks around.
        ASSERT_TRUE(TurnByMouse(game, world, hero, keys, door)) << AngleTo(hero, door);
        keys.held = {kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 150, [&] { return hero.GetWorldPos().z > 520.0f; })) << hero.GetWorldPos().z;
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return hero.QueryBodyState() == kBodyStand; }));
        RunUntil(game, world, 10, [] { return false; });
        EXPECT_TRUE(cameraBehind()) << FloorDistance(cameraVob->GetWorldPos(), hero.GetWorldPos());
        const zVECTOR3 through = hero.GetWorldPos();
        EXPECT_LT(std::fabs(through.x), 90.0f);
        EXPECT_GT(through.z, 520.0f);
        EXPECT_LT(through.z, 700.0f);  // before the corridor's camera flight
        RunUntil(game, world, 25, [] { return false; });
        keys.held = {kKeyLook};
        Frame(game, world);
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODLOOK"));
        keys.held.clear();
        Frame(game, world);
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODNORMAL"));

        // Turned back by the mouse, with Caps Lock on he walks, slower than
        // he ran, and stops when keyUp is let go.
        ASSERT_TRUE(TurnByMouse(game, world, hero, keys, back)) << AngleTo(hero, back);
        s_capsLock = true;
        const zVECTOR3 start = hero.GetWorldPos();
        keys.held = {kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 60, [&] { return hero.QueryBodyState() == kBodyWalk; }))
            << hero.QueryBodyState();
        const zVECTOR3 walkFrom = hero.GetWorldPos();
        RunUntil(game, world, 5, [] { return false; });
        const float walk = FloorDistance(hero.GetWorldPos(), walkFrom);
        EXPECT_EQ(hero.QueryBodyState(), kBodyWalk);
        EXPECT_GT(walk, 5.0f);
        EXPECT_EQ(ai->GetWalkMode(), oCAniCtrl_Human::ANI_WALKMODE_WALK);
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 50, [&] { return hero.QueryBodyState() == kBodyStand; }));
        RunUntil(game, world, 25, [] { return false; });
        const zVECTOR3 stopped = hero.GetWorldPos();
        RunUntil(game, world, 10, [] { return false; });
        EXPECT_LT(FloorDistance(hero.GetWorldPos(), stopped), 1.0f) << "stands still";
        EXPECT_LT(stopped.z, start.z - 20.0f) << "walked back toward the room";
        EXPECT_LT(std::fabs(stopped.x), 120.0f);
        EXPECT_TRUE(s_capsLock) << "the walk toggle keeps Caps Lock";
        s_capsLock = false;

        // First person by keyLookFP, left again by keyLookFP.
        RunUntil(game, world, 20, [] { return false; });
        keys.Press(kKeyLookFP);
        Frame(game, world);
        keys.held.clear();
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODFIRSTPERSON"));
        RunUntil(game, world, 5, [] { return false; });
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODFIRSTPERSON"));
        keys.Press(kKeyLookFP);
        Frame(game, world);
        keys.held.clear();
        EXPECT_EQ(CameraMode(), zSTRING("CAMMODNORMAL"));

        // The action key at Bram starts his talk.
        oCNpc* bram = NpcOfInstance(world, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        zVECTOR3 near = bram->GetWorldPos() + bram->GetForwardDir() * 150.0f;
        near.y = hero.GetWorldPos().y;
        demolevel::PlaceAt(hero, near);
        RunUntil(game, world, 5, [] { return false; });
        ASSERT_TRUE(TurnByMouse(game, world, hero, keys, bram->GetWorldPos())) << AngleTo(hero, bram->GetWorldPos());
        EXPECT_TRUE(RunUntil(game, world, 20, [&] { return hero.QueryFocusVob() == bram; }));
        keys.Press(kKeyAction);
        Frame(game, world);
        keys.held.clear();
        oCDialogueManager* dialogue = game.GetDialogueManager();
        EXPECT_TRUE(RunUntil(game, world, 100, [&] { return dialogue && !dialogue->HasFinished(); }));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        zSetCapsLockFunctions(nullptr, nullptr);
    });
}

}  // namespace
