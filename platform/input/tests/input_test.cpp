#include "platform/input/input.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using plat::InputDevice;
using plat::InputEvent;
using plat::InputResult;

class InputLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(plat::InitWindowSystem()) << plat::LastError();
        ASSERT_TRUE(plat::InitInput()) << plat::LastError();
        ASSERT_TRUE(plat::CreateInputDevice(InputDevice::Keyboard));
        ASSERT_TRUE(plat::CreateInputDevice(InputDevice::Mouse));
        ASSERT_TRUE(plat::AcquireInputDevice(InputDevice::Keyboard));
        ASSERT_TRUE(plat::AcquireInputDevice(InputDevice::Mouse));
    }
    void TearDown() override {
        plat::ShutdownInput();
        plat::ShutdownWindowSystem();
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Read(InputDevice d, InputResult* result = nullptr) {
        plat::PollInputDevice(d);
        InputEvent events[plat::kInputBufferSize];
        int count = plat::kInputBufferSize;
        const InputResult r = plat::ReadInputEvents(d, events, count);
        if (result) *result = r;
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (int i = 0; i < count; ++i) out.emplace_back(events[i].offset, events[i].data);
        return out;
    }
    static void PushScancode(int sc, bool down, bool repeat = false) { plat::PushScancodeEvent(sc, down, repeat); }
    // The frame's pump: hands window events to the raw hooks.
    static void PumpWindow() {
        plat::WindowEvent ev;
        while (plat::PollWindowEvent(ev)) {
        }
    }
};

TEST_F(InputLayerTest, ScancodesBecomeKeyCodes) {
    // Scancodes are USB HID usage numbers.
    const std::pair<int, uint32_t> rows[] = {
        {41, 1},    // escape
        {39, 11},   // 0
        {26, 17},   // W
        {40, 28},   // return
        {225, 42},  // left shift
        {56, 53},   // slash
        {87, 78},   // keypad plus
        {99, 83},   // keypad period
        {69, 88},   // F12
        {88, 156},  // keypad enter
        {228, 157}, // right ctrl
        {84, 181},  // keypad divide
        {230, 184}, // right alt
        {74, 199},  // home
        {82, 200},  // cursor up
        {76, 211},  // delete
        {101, 221}, // context menu
    };
    for (const auto& [sc, code] : rows) {
        PushScancode(sc, true);
        PushScancode(sc, false);
        const auto events = Read(InputDevice::Keyboard);
        ASSERT_EQ(events.size(), 2u) << sc;
        EXPECT_EQ(events[0], std::make_pair(code, plat::kInputDown)) << sc;
        EXPECT_EQ(events[1], std::make_pair(code, 0u)) << sc;
        EXPECT_EQ(plat::ScancodeOfKeyCode(static_cast<int>(code)), sc);
    }
    // Keys without a code and the system's own repeats are not read.
    PushScancode(283, true);  // an application key
    PushScancode(4, true);    // A
    PushScancode(4, true, true);
    EXPECT_EQ(Read(InputDevice::Keyboard), (std::vector<std::pair<uint32_t, uint32_t>> {{30, 0x80}}));
}

// The system's typed text follows the key that typed it, as Windows-1252
// characters: what has no such character, a control character and the text
// of a system repeat are dropped.
TEST_F(InputLayerTest, TypedTextFollowsItsKeyAsWesternCharacters) {
    using Events = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t text = plat::inputofs::KeyText;
    plat::PushKeyEvent(44, true);
    plat::PushTextInput("y");
    plat::PushKeyEvent(44, false);
    EXPECT_EQ(Read(InputDevice::Keyboard), (Events{{44, 0x80}, {text, 'y'}, {44, 0}}));
    // e acute, the euro sign, a Cyrillic letter (none), a tab (control).
    plat::PushTextInput("\xc3\xa9\xe2\x82\xac\xd0\x96\t");
    EXPECT_EQ(Read(InputDevice::Keyboard), (Events{{text, 0xE9}, {text, 0x80}}));
    plat::PushKeyEvent(30, true, true);
    plat::PushTextInput("a");
    EXPECT_TRUE(Read(InputDevice::Keyboard).empty());
}

// A box in a window of its own gets the keys: while it is up the game's
// window gives back the keyboard it grabbed, and takes it again afterwards.
TEST_F(InputLayerTest, ABoxHasTheKeyboardWhileItIsUp) {
    ASSERT_TRUE(plat::CreateMainWindow(plat::WindowParams{"box", 64, 64, false})) << plat::LastError();
    plat::SetKeyboardGrab(true);
    ASSERT_TRUE(plat::IsKeyboardGrabbed());
    {
        plat::InputReleaseScope box;
        EXPECT_FALSE(plat::IsKeyboardGrabbed());
    }
    EXPECT_TRUE(plat::IsKeyboardGrabbed());
    plat::DestroyMainWindow();
}

TEST_F(InputLayerTest, SeventeenEventsOverflowTheBuffer) {
    for (int i = 0; i < 17; ++i) plat::PushKeyEvent(2 + i % 10, i % 2 == 0);
    InputResult r;
    EXPECT_EQ(Read(InputDevice::Keyboard, &r).size(), 16u);
    EXPECT_EQ(r, InputResult::BufferOverflow);
    EXPECT_TRUE(Read(InputDevice::Keyboard, &r).empty());
    EXPECT_EQ(r, InputResult::Ok);
}

TEST_F(InputLayerTest, MouseMotionOfOnePollIsSummedAndButtonsAndWheelAreEvents) {
    plat::PushMouseMotion(3, -1);
    plat::PushMouseMotion(4, 0);
    plat::PushMouseButton(3, true);
    plat::PushMouseButton(2, true);
    plat::PushMouseButton(5, false);
    plat::PushMouseWheel(-2);
    const auto events = Read(InputDevice::Mouse);
    const std::vector<std::pair<uint32_t, uint32_t>> expected {
        {13, 0x80}, {14, 0x80}, {16, 0}, {8, static_cast<uint32_t>(-240)}, {0, 7}, {4, static_cast<uint32_t>(-1)}};
    EXPECT_EQ(events, expected);
}

TEST_F(InputLayerTest, FocusLossIsAnsweredOnceAndBlocksInputUntilTheFocusReturns) {
    plat::WindowParams params;
    params.openGL = false;
    ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
    PumpWindow();
    ASSERT_TRUE(plat::InputHasFocus());
    plat::PushFocusEvent(false);
    PumpWindow();
    EXPECT_FALSE(plat::InputHasFocus());
    plat::PushKeyEvent(30, true);
    InputResult r;
    EXPECT_TRUE(Read(InputDevice::Keyboard, &r).empty());
    EXPECT_EQ(r, InputResult::InputLost);
    EXPECT_TRUE(Read(InputDevice::Keyboard, &r).empty());
    EXPECT_EQ(r, InputResult::NotAcquired);
    EXPECT_FALSE(plat::AcquireInputDevice(InputDevice::Keyboard));

    plat::PushFocusEvent(true);
    PumpWindow();
    ASSERT_TRUE(plat::AcquireInputDevice(InputDevice::Keyboard));
    plat::PushKeyEvent(31, true);
    EXPECT_EQ(Read(InputDevice::Keyboard, &r), (std::vector<std::pair<uint32_t, uint32_t>> {{31, 0x80}}));
    EXPECT_EQ(r, InputResult::Ok);
}

TEST_F(InputLayerTest, VirtualJoystickAxesHatsAndButtons) {
    ASSERT_TRUE(plat::AttachVirtualJoystick(2, 4, 1)) << plat::LastError();
    ASSERT_EQ(plat::CountJoysticks(), 1);
    ASSERT_TRUE(plat::CreateInputDevice(InputDevice::Joystick)) << plat::LastError();
    ASSERT_TRUE(plat::AcquireInputDevice(InputDevice::Joystick));
    // SDL reports an axis' resting value before its first movement.
    plat::SetVirtualJoystickAxis(0, 1);
    plat::SetVirtualJoystickAxis(1, 1);
    Read(InputDevice::Joystick);
    plat::SetVirtualJoystickAxis(0, -32768);
    plat::SetVirtualJoystickAxis(1, 32767);
    plat::SetVirtualJoystickHat(0, 1 | 2);  // up and right
    plat::SetVirtualJoystickButton(3, true);
    auto events = Read(InputDevice::Joystick);
    const std::vector<std::pair<uint32_t, uint32_t>> expected {
        {0, static_cast<uint32_t>(-1000)}, {4, 1000}, {48 + 3, 0x80}, {32, 4500}};
    // SDL reports axes, buttons and hats in its own order: compare as sets.
    std::sort(events.begin(), events.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(events, sorted);
    plat::SetVirtualJoystickHat(0, 0);
    EXPECT_EQ(Read(InputDevice::Joystick), (std::vector<std::pair<uint32_t, uint32_t>> {{32, plat::kPovCentred}}));
    plat::ReleaseInputDevice(InputDevice::Joystick);
    plat::DetachVirtualJoystick();
    EXPECT_EQ(plat::CountJoysticks(), 0);
}

TEST(InputLayer, WithoutTheSystemNothingIsCreatedOrRead) {
    EXPECT_FALSE(plat::IsInputStarted());
    EXPECT_FALSE(plat::CreateInputDevice(InputDevice::Keyboard));
    InputEvent ev[1];
    int count = 1;
    EXPECT_EQ(plat::ReadInputEvents(InputDevice::Keyboard, ev, count), InputResult::NoDevice);
    EXPECT_EQ(count, 0);
    plat::PushKeyEvent(1, true);  // nowhere to go
    EXPECT_FALSE(plat::IsCapsLockOn());
}

}  // namespace
