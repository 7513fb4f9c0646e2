// The developer keys and the waynet editor, run with scripted key codes and
// held modifiers on a small session with a player, a focus NPC and the
// session's camera: the effect of each key, its message and whether the key
// was taken.
#include "engine/camera/zAICamera.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zVobLightSet.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAICamera.h"
#include "game/ai/oAIHuman.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame_internal.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <string>

namespace {

// Modifier codes, passed to Press as held keys; the code under test sees them through IsKeyDown,
// not as a pressed key.
enum : int {
    kCtrl = 29,
    kShift = 42,
    kAlt = 56,
};
// Codes handed to DevTestKeys as the pressed key. kUnusedKey stands for a key that no command
// claims, so that the not-taken result can be checked.
enum : int {
    kKeyW = 17,
    kKeyU = 22,
    kKeyO = 24,
    kKeyBracket = 26,
    kKeyG = 34,
    kKeyH = 35,
    kKeyJ = 36,
    kKeyD = 32,
    kKeyC = 46,
    kKeyB = 48,
    kKeyN = 49,
    kKeyPadStar = 55,
    kKeyPadSlash = 181,
    kF4 = 62,
    kF5 = 63,
    kF6 = 64,
    kF7 = 65,
    kF9 = 67,
    kF10 = 68,
    kKeyPadMinus = 74,
    kKeyPad4 = 75,
    kKeyPadPlus = 78,
    kHome = 199,
    kUnusedKey = 45,
};

// Held keys, and typed characters handed out one by one (Return once none
// is left).
class HeldKeys : public zCInput {
public:
    // Answers from the set alone, so a modifier counts as held exactly as long as its code is in
    // down.
    int IsKeyDown(int code) override { return down.count(code) ? 1 : 0; }
    void ProcessInputEvents() override {}
    // Handing out Return on an empty queue lets a text input finish by itself; a test queues only
    // the characters and needs no closing key.
    uint16_t GetNextKey(int, int) override {
        if (typed.empty()) return 13;
        const uint16_t key = typed.front();
        typed.pop_front();
        return key;
    }
    std::set<int> down;
    std::deque<uint16_t> typed;
};

// Stores what the gamma keys write and hands the gamma back, so a test can plant a starting value
// in gamma and then read the result of one key press.
class GammaRenderer : public zCRendererStub {
public:
    void Vid_SetGammaCorrection(float g, float c, float b) override {
        gamma = g;
        contrast = c;
        brightness = b;
    }
    float Vid_GetGammaCorrection() override { return gamma; }
    float gamma = 1.0f, contrast = 0.0f, brightness = 0.0f;
};

// A vob that remembers the damage it was dealt.
class DamageTarget : public zCVob {
public:
    // Only records, so a test can tell who was named as the cause and with which amount and type;
    // the last argument is ignored.
    void OnDamage(zCVob* other, zCVob* source, float damage, int type, const zVECTOR3&) override {
        by = other;
        from = source;
        amount = damage;
        damageType = type;
    }
    zCVob* by = nullptr;
    zCVob* from = nullptr;
    float amount = 0.0f;
    int damageType = 0;
};

// Builds the small session and points the global input, renderer, player and message view at
// objects of the test. These globals outlive a test, so TearDown has to put back or clear each one
// that SetUp redirects.
class DevKeysTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        // Free camera, single step and similar modes are static state of the session class;
        // without the reset a test would start in whatever mode the previous one left.
        oCGame::ResetDevKeyState();
        oCGame::ResetConsoleState();
        previousInput = zinput;
        zinput = &input;
        previousRenderer = zrenderer;
        zrenderer = &renderer;
        // The screen view must exist before the message view can be added to it as a child.
        zCView::InitScreenView(640, 480, 32, nullptr);
        // The light range is static and the keypad rows overwrite it, so its value is kept here
        // for TearDown.
        keptLightRange = zTVobLightSet::cameraLightRange;
        font = viewtest::SmallFont();
        // The fixture owns this view. It spans the full virtual screen and stands in for the
        // message output, which lets Messages read back what a key wrote.
        messages = new zCView(0, 0, 8191, 8191);
        messages->SelectFont(font.get());
        zCView::screenView->AddChild(messages);
        messages->SetTextArea(0, 0, 8191, 8191);
        zCView::messageView = messages;
        zCView::SetMessageOutput(1);
        game->CreateDefaultCamera();
        player = Npc("NPC_TRADER");
        world->InsertVob(player);
        player->SetWorldPos(zVECTOR3(100, 0, 0));
        player->EnsureHumanAI();
        // The keys act on this global player; set to null, it makes them do nothing.
        oplayer = player;
        other = Npc("NPC_MAGE");
        world->InsertVob(other);
        other->SetWorldPos(zVECTOR3(100, 0, 300));
        other->EnsureHumanAI();
    }
    // Takes things down against the order of SetUp: the global pointer to the message view goes
    // first, then the view leaves its parent, and only then is it deleted and the screen view
    // released.
    void TearDown() override {
        oCGame::ResetDevKeyState();
        oplayer = nullptr;
        zCView::messageView = nullptr;
        zCView::SetMessageOutput(0);
        zCView::screenView->RemoveChild(messages);
        delete messages;
        zCView::ReleaseScreenView();
        zTVobLightSet::cameraLightRange = keptLightRange;
        zrenderer = previousRenderer;
        zinput = previousInput;
        ItemTest::TearDown();
    }
    // Presses one key with the given modifiers held for this call only, and returns whether the
    // key was taken. The set is emptied afterwards, so no modifier leaks into the next press.
    int Press(int key, std::initializer_list<int> held = {}) {
        input.down = held;
        const int taken = game->DevTestKeys(key);
        input.down.clear();
        return taken;
    }
    // The messages written since the last call, one line each.
    std::string Messages() {
        // Walks the list from its end, skips empty lines and closes each line with a bar, so two
        // messages would read "a|b|". Clearing the list at the end is what makes the next call
        // start afresh.
        std::string out;
        const auto& lines = messages->GetTextLines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (!(*it)->text.IsEmpty()) out += std::string((*it)->text.ToChar()) + "|";
        messages->ClearTextLines();
        return out;
    }
    zCVob* Camera() { return game->QueryCameraVob(); }

    // The global input and renderer point at these members, so they must live until TearDown has
    // restored the previous pointers.
    HeldKeys input;
    zCInput* previousInput = nullptr;
    GammaRenderer renderer;
    zCRenderer* previousRenderer = nullptr;
    int32_t keptLightRange = 0;
    // Declared in the fixture so that the font outlives the message view that uses it; TearDown
    // deletes the view before the members are destroyed.
    std::unique_ptr<zCTextFont> font;
    zCView* messages = nullptr;
    oCNpc* player = nullptr;
    oCNpc* other = nullptr;
};

// Runs one row per key press in a single session. The rows build on each other, so moving or
// removing one can break the rows after it.
TEST_F(DevKeysTest, KeysChangeTheSessionAndSayWhat) {
    // One key press: before prepares the session, taken and message are the exact results
    // expected, and check looks at the state left behind.
    struct Case {
        const char* what;
        int key;
        std::initializer_list<int> held;
        std::function<void()> before;
        int taken;
        const char* message;
        std::function<void()> check;
    };
    const auto nothing = [] {};
    // Several rows are pairs that switch a mode on and off again: F9, keypad 4, and Ctrl+U with
    // Ctrl+W. The far clip range also carries over: keypad + takes it from 1600 to 1700 and keypad
    // - back to 1600, while the light range is planted anew in both rows.
    const Case cases[] = {
        {"F6 frees the camera",
         kF6,
         {},
         nothing,
         1,
         "",
         [&] {
             // The free camera has an AI of its own, and the player sleeps while the camera stays
             // awake. The next row relies on this state to show that F4 undoes it.
             EXPECT_NE(zDYNAMIC_CAST<oCAICamera>(Camera()->GetAI()), nullptr);
             EXPECT_TRUE(player->GetSleeping());
             EXPECT_FALSE(Camera()->GetSleeping());
             EXPECT_TRUE(oCGame::IsFreeCameraOn());
         }},
        {"F4 gives the game camera back",
         kF4,
         {},
         nothing,
         1,
         "< Game Camera.>|",
         [&] {
             // Being the very same AI object as the session's camera AI is what tells the game
             // camera from the free one.
             EXPECT_EQ(Camera()->GetAI(), game->QueryCameraAI());
             EXPECT_FALSE(player->GetSleeping());
             EXPECT_FALSE(Camera()->GetSleeping());
             EXPECT_FALSE(oCGame::IsFreeCameraOn());
             EXPECT_EQ(Camera()->GetParentVob(), nullptr);
         }},
        {"F7 puts the camera on the player",
         kF7,
         {},
         nothing,
         1,
         "< Third Person.>|",
         [&] {
             // Here the camera hangs on the player as a child and sleeps, the opposite of the free
             // camera, where the player sleeps.
             EXPECT_EQ(Camera()->GetParentVob(), player);
             EXPECT_TRUE(Camera()->GetSleeping());
             EXPECT_FALSE(player->GetSleeping());
         }},
        {"F4 takes it off again",
         kF4,
         {},
         nothing,
         1,
         "< Game Camera.>|",
         [&] { EXPECT_EQ(Camera()->GetParentVob(), nullptr); }},
        {"F5 moves the model",
         kF5,
         {},
         nothing,
         1,
         "< Move Player - Model.>|",
         [&] {
             EXPECT_TRUE(Camera()->GetSleeping());
             EXPECT_FALSE(player->GetSleeping());
         }},
        {"Ctrl+F5 passes on", kF5, {kCtrl}, nothing, 0, "", nothing},
        {"Ctrl+F9 passes on", kF9, {kCtrl}, nothing, 0, "", [&] { EXPECT_FALSE(game->IsPaused()); }},
        {"F10 without the single step",
         kF10,
         {},
         nothing,
         1,
         "",
         [&] { EXPECT_EQ(game->GetForcedFrameTime(), -1.0f); }},
        {"F9 starts the single step",
         kF9,
         {},
         nothing,
         1,
         "< Single-step an >|",
         [&] {
             // The single step pauses the game and forces a frame time of 0; each F10 then forces
             // 0.04 for a step. Outside this mode the forced time is -1, as the F10 row before it
             // shows.
             EXPECT_TRUE(game->IsPaused());
             EXPECT_EQ(game->GetForcedFrameTime(), 0.0f);
         }},
        {"F10 in the single step",
         kF10,
         {},
         nothing,
         1,
         "",
         [&] { EXPECT_FLOAT_EQ(game->GetForcedFrameTime(), 0.04f); }},
        {"F9 ends it",
         kF9,
         {},
         nothing,
         1,
         "< Single-step aus >|",
         [&] {
             // Both halves of the mode have to go together: the pause ends and the forced time
             // returns to -1.
             EXPECT_FALSE(game->IsPaused());
             EXPECT_EQ(game->GetForcedFrameTime(), -1.0f);
         }},
        {"keypad * stops at 2",
         kKeyPadStar,
         {},
         [&] { renderer.gamma = 1.95f; },
         1,
         "< Gamma 2>|",
         [&] {
             // Starting from 1.95 the step would pass the top, so the result must be exactly 2.
             // Contrast and brightness began at 0 and are now 0.5, which shows that the key writes
             // all three values, and the gamma is stored in the options too.
             EXPECT_EQ(renderer.gamma, 2.0f);
             EXPECT_EQ(renderer.contrast, 0.5f);
             EXPECT_EQ(renderer.brightness, 0.5f);
             EXPECT_EQ(options.GetFloat("VIDEO", "zVidGamma", -1.0f), 2.0f);
         }},
        {"keypad / stops at 0",
         kKeyPadSlash,
         {},
         [&] { renderer.gamma = 0.05f; },
         1,
         "< Gamma 0>|",
         [&] {
             // The same at the lower end: from 0.05 the step stops at 0 rather than going
             // negative, and the stored option agrees.
             EXPECT_EQ(renderer.gamma, 0.0f);
             EXPECT_EQ(options.GetFloat("VIDEO", "zVidGamma", -1.0f), 0.0f);
         }},
        {"keypad + widens the ranges",
         kKeyPadPlus,
         {},
         [&] { zTVobLightSet::cameraLightRange = 7000; },
         1,
         "< Light: 7100 Fog: 500>|",
         [&] { EXPECT_EQ(game->GetFarClipRange(), 1700.0f); }},
        {"keypad - has no lower bound",
         kKeyPadMinus,
         {},
         [&] { zTVobLightSet::cameraLightRange = 50; },
         1,
         "< Light: -50 Fog: 400>|",
         [&] { EXPECT_EQ(game->GetFarClipRange(), 1600.0f); }},
        {"keypad 4 teaches sneaking",
         kKeyPad4,
         {},
         [&] { player->AssignTalentSkill(8, 0); },
         1,
         "< Schleichen an. >|",
         [&] { EXPECT_EQ(player->QueryTalentSkill(8), 1); }},
        {"keypad 4 takes it again",
         kKeyPad4,
         {},
         nothing,
         1,
         "< Schleichen aus. >|",
         [&] { EXPECT_EQ(player->QueryTalentSkill(8), 0); }},
        {"[ switches camera changes",
         kKeyBracket,
         {},
         nothing,
         1,
         "< Camera-Changes aus. >|",
         [&] { EXPECT_FALSE(oCGame::IsCameraAutoswitchOn()); }},
        {"J picks the routine NPC",
         kKeyJ,
         {},
         [&] { player->AssignFocusVob(other); },
         1,
         "",
         [&] { EXPECT_EQ(game->GetRoutineDebugNpc(), other); }},
        {"Ctrl+G flips the action log",
         kKeyG,
         {kCtrl},
         [&] { player->AssignFocusVob(other); },
         1,
         "",
         [&] { EXPECT_EQ(other->QueryStateFlags() & 1u, 1u); }},
        {"G shows the player's AI only",
         kKeyG,
         {},
         [&] { other->QueryAniCtrl()->SetShowAI(true); },
         1,
         "",
         [&] {
             // The other NPC had its display switched on beforehand, so this proves that G clears
             // it there as well as setting it on the player.
             EXPECT_TRUE(player->QueryAniCtrl()->GetShowAI());
             EXPECT_FALSE(other->QueryAniCtrl()->GetShowAI());
         }},
        {"Ctrl+U starts the waynet mode",
         kKeyU,
         {kCtrl},
         nothing,
         1,
         "< Waynet - Mode an >|",
         [&] {
             // One key sets two things: the edit mode, which claims the keys from here on, and the
             // drawing of the net.
             EXPECT_TRUE(game->IsWaynetEditMode());
             EXPECT_TRUE(game->IsWaynetVisible());
         }},
        {"in the waynet mode F9 does nothing", kF9, {}, nothing, 0, "", [&] { EXPECT_FALSE(game->IsPaused()); }},
        {"Ctrl+W ends it",
         kKeyW,
         {kCtrl},
         nothing,
         1,
         "< Waynet - Mode aus >|",
         [&] { EXPECT_FALSE(game->IsWaynetEditMode()); }},
        {"a key of no row", kUnusedKey, {}, nothing, 0, "", nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preparing comes before the messages are emptied, so anything written by the preparation
        // cannot be mistaken for the message of the key.
        c.before();
        // Called only to throw away earlier lines; the result is unused on purpose.
        Messages();
        EXPECT_EQ(Press(c.key, c.held), c.taken);
        // Compares the whole text, so a surplus message fails the row just as a missing one does.
        EXPECT_EQ(Messages(), c.message);
        c.check();
    }
}

// Covers the two ways damage is dealt: H and Ctrl+H queue a damage message for the player, while
// Shift+H calls the focus object at once.
TEST_F(DevKeysTest, DamageKeysUseTheirValues) {
    struct Case {
        const char* what;
        std::initializer_list<int> held;
        bool fromPlayer;
        uint32_t mask;
    };
    const Case cases[] = {
        {"H: the player hurts himself", {}, true, 4},
        {"Ctrl+H: damage out of nowhere", {kCtrl}, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zCEventManager* events = player->GetEventManager();
        // Messages already queued would spoil the count of one and the look at index 0 below.
        events->ReleaseAllMessages();
        EXPECT_EQ(Press(kKeyH, c.held), 1);
        ASSERT_EQ(events->CountMessages(), 1);
        auto* msg = zDYNAMIC_CAST<oCMsgDamage>(events->MessageAt(0));
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->descriptor.damageTotal, 10.0f);
        EXPECT_EQ(msg->descriptor.damageMode, c.mask);
        // With Ctrl held there is no attacker at all, while plain H names the player as his own
        // attacker.
        EXPECT_EQ(msg->descriptor.npcAttacker, c.fromPlayer ? player : nullptr);
        EXPECT_EQ(msg->descriptor.locationHit, player->GetWorldPos());
        events->ReleaseAllMessages();
    }
    // Shift+H hits the focus object directly and drops the focus.
    auto* target = new DamageTarget();
    world->InsertVob(target);
    target->SetWorldPos(zVECTOR3(100, 0, 200));
    player->AssignFocusVob(target);
    // The target is a plain vob and not an NPC, so this also shows that the key works on any focus
    // object that overrides OnDamage.
    EXPECT_EQ(Press(kKeyH, {kShift}), 1);
    // The player is passed both as the other vob and as the source.
    EXPECT_EQ(target->by, player);
    EXPECT_EQ(target->from, player);
    EXPECT_EQ(target->amount, 5.0f);
    EXPECT_EQ(target->damageType, 8);
    EXPECT_EQ(player->QueryFocusVob(), nullptr);
    target->Release();
}

// Follows the global player and the camera target through a fixed sequence; each Home press
// depends on where the previous one left the search.
TEST_F(DevKeysTest, TakeOverAndCameraCycling) {
    // O: the focus NPC becomes the player.
    player->AssignFocusVob(other);
    EXPECT_EQ(Press(kKeyO), 1);
    EXPECT_EQ(oCGame::GetHero(), other);
    // Put back by hand, so that the camera steps below run with the original player, whom F6 sends
    // to sleep.
    oplayer = player;
    // Home: the camera follows the first NPC of the world's list that is in a
    // world. A sleeping player (free camera) keeps the free camera.
    game->DevTestKeys(kF6);
    EXPECT_EQ(Press(kHome), 1);
    // The target of the game camera changes even while the free camera is in use, so the choice
    // shows once the game camera returns.
    EXPECT_EQ(game->QueryCameraAI()->GetTarget(), world->GetNpcList().front());
    EXPECT_TRUE(oCGame::IsFreeCameraOn());
    // An awake player gets the game camera back; the next Home takes the
    // next NPC of the list, then the search wraps.
    game->DevTestKeys(kF4);
    // F4 has woken the player, which is the condition for Home to switch the camera as well.
    EXPECT_EQ(Press(kHome), 1);
    EXPECT_EQ(game->QueryCameraAI()->GetTarget(), world->GetNpcList()[1]);
    EXPECT_EQ(game->QueryCameraVob()->GetAI(), game->QueryCameraAI());
    EXPECT_EQ(Press(kHome), 1);
    // Entry 0, then 1, then 0 again: the list holds the two NPCs made in SetUp, so the third press
    // wraps.
    EXPECT_EQ(game->QueryCameraAI()->GetTarget(), world->GetNpcList()[0]);
}

// Without a player even the unused key counts as taken, although the table test gets 0 for it when
// there is one.
TEST_F(DevKeysTest, WithoutAPlayerEveryKeyIsTakenAndDoesNothing) {
    oplayer = nullptr;
    // Apart from the unused key, each of these would change something if it ran: the pause, the
    // ranges, the waynet mode or the gamma. The checks below look at exactly those values.
    for (int key : {int(kF9), int(kKeyPadPlus), int(kKeyU), int(kKeyPadStar), int(kUnusedKey)}) {
        SCOPED_TRACE(key);
        // Pressed with Ctrl first, since U needs it to start the waynet mode.
        EXPECT_EQ(Press(key, {kCtrl}), 1);
        EXPECT_EQ(Press(key), 1);
    }
    EXPECT_FALSE(game->IsPaused());
    EXPECT_FALSE(game->IsWaynetEditMode());
    EXPECT_EQ(game->GetFarClipRange(), 1600.0f);
    EXPECT_EQ(renderer.gamma, 1.0f);
    EXPECT_EQ(Messages(), "");
}

// Drives the editor through one long session. It remembers two waypoints, here called 1 and 2, and
// most keys work on them, so the order of the presses decides what each later check sees.
TEST_F(DevKeysTest, WaynetEditorBuildsTheSessionsNet) {
    zCWayNet* net = world->GetWayNet();
    ASSERT_NE(net, nullptr);
    // The net may already hold waypoints, so the counts below are taken relative to this one.
    const int waypointsBefore = net->GetNumWaypoints();
    Press(kKeyU, {kCtrl});
    // 27 waypoints with N: "A" to "Z", then the character after "Z".
    for (int i = 0; i < 27; ++i) {
        // N places the waypoint where the player stands. Moving 50 units each time gives every
        // name its own x: "A" at 100, "Z" at 1400 minus 50, which is 1350, and "[" at 1400.
        player->SetWorldPos(zVECTOR3(100.0f + 50.0f * static_cast<float>(i), 0, 0));
        EXPECT_EQ(Press(kKeyN), 1);
    }
    EXPECT_EQ(net->GetNumWaypoints(), waypointsBefore + 27);
    // The names run on in character code order, where "[" follows "Z", so this loop visits the
    // same 27 waypoints.
    for (char name = 'A'; name <= '['; ++name) {
        zCWaypoint* wp = net->LookupWaypoint(zSTRING(std::string(1, name)));
        ASSERT_NE(wp, nullptr) << name;
        // A waypoint made by the editor also gets a vob, and both must carry the same name.
        ASSERT_NE(wp->GetVob(), nullptr);
        EXPECT_EQ(wp->GetVob()->GetObjectName(), zSTRING(std::string(1, name)));
        EXPECT_EQ(wp->GetPositionWorld().x, 100.0f + 50.0f * static_cast<float>(name - 'A'));
    }
    zCWaypoint* last = net->LookupWaypoint("[");

    // C: a new waypoint joined to waypoint 1 (the last made), which it then
    // becomes, and waypoint 2 too.
    EXPECT_EQ(Press(kKeyC), 1);
    // The escaped text is a single backslash, the character after "[".
    zCWaypoint* joined = net->LookupWaypoint("\\");
    ASSERT_NE(joined, nullptr);
    ASSERT_EQ(joined->GetNumWays(), 1);
    // Asked from one end of a way, the call returns the waypoint at the other end.
    EXPECT_EQ(joined->GetWayList()[0]->GetGoalWaypoint(joined), last);

    // W joins waypoint 1 and 2 only when they differ; N then W joins them.
    const int waysBefore = net->GetNumWays();
    // After C both remembered waypoints are the same one, so there is nothing to join and the
    // count stays.
    Press(kKeyW);
    EXPECT_EQ(net->GetNumWays(), waysBefore);
    // N replaces only waypoint 1. Waypoint 2 is still the one made with C, which is why W can now
    // join two different ends.
    Press(kKeyN);
    zCWaypoint* fresh = net->LookupWaypoint("]");
    ASSERT_NE(fresh, nullptr);
    Press(kKeyW);
    EXPECT_EQ(net->GetNumWays(), waysBefore + 1);
    ASSERT_EQ(fresh->GetNumWays(), 1);
    EXPECT_EQ(fresh->GetWayList()[0]->GetGoalWaypoint(fresh), joined);
    // Shift+D takes that way away, Ctrl+D the waypoint with its ways.
    Press(kKeyD, {kShift});
    EXPECT_EQ(net->GetNumWays(), waysBefore);
    // Joins them again so that Ctrl+D has a way to remove; the count below then proves that no way
    // to a deleted waypoint is left.
    Press(kKeyW);
    Press(kKeyD, {kCtrl});
    EXPECT_FALSE(net->HasWaypoint(fresh));
    EXPECT_EQ(net->GetNumWays(), waysBefore);
    // Keys that need waypoint 1 now do nothing (and are still taken).
    const int waypointsLeft = net->GetNumWaypoints();
    EXPECT_EQ(Press(kKeyC), 1);
    EXPECT_EQ(Press(kKeyD, {kCtrl}), 1);
    EXPECT_EQ(net->GetNumWaypoints(), waypointsLeft);

    // B renames waypoint 1 and its vob with the text typed over its name;
    // the input takes 30 characters.
    Press(kKeyN);
    // The naming goes on after "]" even though that waypoint is gone, so its name is not used
    // again.
    zCWaypoint* renamed = net->LookupWaypoint("^");
    ASSERT_NE(renamed, nullptr);
    input.typed.push_back(8);  // Backspace: the name shown goes
    // 33 characters are queued and the input keeps 30, so "XYZ" is cut off. The cast keeps a char
    // from being widened with its sign.
    for (char c : std::string("WP_BRIDGE_OVER_THE_DEEP_RIVER_XYZ")) input.typed.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(Press(kKeyB), 1);
    // The surplus characters must be read as well, and the Return that ends the input comes from
    // the empty queue.
    EXPECT_TRUE(input.typed.empty());
    EXPECT_EQ(renamed->GetName(), zSTRING("WP_BRIDGE_OVER_THE_DEEP_RIVER_"));
    EXPECT_EQ(renamed->GetVob()->GetObjectName(), zSTRING("WP_BRIDGE_OVER_THE_DEEP_RIVER_"));
    // Other developer keys wait until Ctrl+W.
    EXPECT_EQ(Press(kF9), 0);
    EXPECT_FALSE(game->IsPaused());
    Press(kKeyW, {kCtrl});
    EXPECT_EQ(Press(kF9), 1);
    EXPECT_TRUE(game->IsPaused());
}

}  // namespace
