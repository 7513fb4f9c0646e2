/*
 * Feeds made-up keyboard, mouse, joystick and focus events into the input layer and checks what
 * the game can read from it. Events pushed through the platform layer wait there until a poll
 * turns them into key states, press marks and a buffer of keys, which the queries then read. The
 * fixture points the global option, input and timer objects at its own and clears them again, and
 * a clock moved by hand makes the repeat times exact. The last tests build a chain of handlers on
 * top and follow a key from the poll through the dispatch.
 */
#include "engine/ui/zInput.h"
#include "engine/foundation/tests/zTimerAccess_testsupport.h"
#include "engine/ui/zInput_Win32.h"

#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zConsole.h"
#include "platform/error/error.h"
#include "platform/input/input.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Time stands still unless a test or Sleep moves it on, so waiting costs no real time and the
// delays can be checked to the millisecond.
class FakeClock : public zCFrameTimer::Clock {
public:
    uint32_t Now() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
    uint32_t now = 5000;
};

// "[SECTION]" lines and "key=value" lines.
void LoadIni(zCOption& options, const std::string& text) {
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            // For "[GAME]" the bracket is found at 5, so 4 characters are taken from position 1.
            // The section holds for the lines that follow until the next bracket line.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // Splits at the first equals sign, so a value may contain further ones.
        const size_t eq = line.find('=');
        options.SetString(zSTRING(section), zSTRING(line.substr(0, eq)), zSTRING(line.substr(eq + 1)));
    }
}

// A missing binding and one without codes both give an empty list; tests that must tell them apart
// cannot use this.
std::vector<int> Codes(const zCInput& input, int id) {
    std::vector<int> out;
    if (const zTKeyBinding* b = input.GetBinding(id))
        for (int i = 0; i < b->codes.GetNum(); ++i) out.push_back(b->codes[i]);
    return out;
}

// The frame's pump: window events reach the input layer through the hook.
void PumpWindow() {
    // Drains the whole queue. A pushed focus change takes effect here and not in Poll, so tests
    // call this before they poll again.
    plat::WindowEvent ev;
    while (plat::PollWindowEvent(ev)) {
    }
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(plat::InitWindowSystem()) << plat::LastError();
        // The clock must be in place before the timer is restarted below, or the timer would begin
        // with real time and then jump to the fake one.
        zCFrameTimerTestAccess::SetClock(&clock);
        zoptions = &options;
        useTarvos1Controls = 0;
        ztimer.Restart();
    }
    void TearDown() override {
        // The device goes first, while the window system it reads from still runs. The timer must
        // also let go of the clock here, because the clock is a member and dies with the fixture.
        input.reset();
        zinput = nullptr;
        zoptions = nullptr;
        zCFrameTimerTestAccess::SetClock(nullptr);
        plat::ShutdownWindowSystem();
    }
    // Builds the device from the ini text (and an already attached virtual joystick).
    void Start(const std::string& ini = "") {
        // The ini text goes in before the device is made, so that settings read while it is built
        // or at its first poll are already there.
        LoadIni(options, ini);
        input = std::make_unique<zCInput_Win32>();
        zinput = input.get();
        ASSERT_TRUE(input->HasKeyboardDevice());
    }
    // A missing entry gets a text of its own, so it cannot be mistaken for an entry that exists
    // and is empty.
    std::string Ini(const char* section, const char* key) {
        return options.EntryExists(zSTRING(section), key) ? std::string(options.GetString(zSTRING(section), key))
                                                           : std::string("<missing>");
    }
    // Queues the event and nothing more; key states and the buffer do not change until Poll.
    void Key(int code, bool down) { plat::PushKeyEvent(code, down); }
    void Poll() { input->ProcessInputEvents(); }

    FakeClock clock;
    zCOption options;
    std::unique_ptr<zCInput_Win32> input;
};

// ---------------------------------------------------------------------------
// Bindings

TEST_F(InputTest, FreshIniGetsBothDefaultSectionsAndKeysFromLayoutOne) {
    Start();
    input->BindKeys(1);
    input->BindKeys(0);
    // Codes are written as hex pairs with the low byte first: "c8001100" is 0x00c8 and 0x0011,
    // that is 200 and 17. In "1d000c02" below, the second pair gives 0x020c = 524, the left mouse
    // button.
    EXPECT_EQ(Ini("KEYSDEFAULT1", "keyUp"), "c8001100");
    // [KEYS] was filled by the first call with layout 1. The later call with layout 0 writes its
    // own default section but leaves existing entries here as they are.
    EXPECT_EQ(Ini("KEYS", "keyUp"), "c8001100");
    EXPECT_EQ(Ini("KEYSDEFAULT0", "keyUp"), "c800c700");
    EXPECT_EQ(Ini("KEYSDEFAULT0", "keyStrafeLeft"), "cb00");
    EXPECT_EQ(Ini("KEYS", "keyAction"), "1d000c02");
    EXPECT_EQ(Codes(*input, GAME_UP), (std::vector<int> {200, 17}));
    EXPECT_EQ(Codes(*input, GAME_SNEAK), (std::vector<int> {45, 55}));
    EXPECT_EQ(input->GetNumBindings(), 24);
    // Sections in the order they were first written.
    std::vector<std::string> order;
    for (int i = 0; i < options.GetNumSections(); ++i) {
        const std::string name = options.GetSection(i)->name;
        if (name.rfind("KEYS", 0) == 0) order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string> {"KEYSDEFAULT1", "KEYS", "KEYSDEFAULT0"}));
    // The first binding in id order wins: 211 is strafe left (18) and action left (26) in layout 1.
    EXPECT_EQ(input->GetLogicalKeyOfCode(211), GAME_STRAFELEFT);
    EXPECT_EQ(input->GetLogicalKeyOfCode(78), 0);
    EXPECT_TRUE(input->FindBinding(GAME_UP, 17));
    EXPECT_FALSE(input->FindBinding(7, 17));
}

TEST_F(InputTest, KeysEntriesWinOverDefaultSections) {
    struct Case {
        const char* keysValue;  // null: no [KEYS] entry
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"", {}},                   // empty: bound to nothing
        {"c8", {}},                 // one byte
        {"c800c7", {200}},          // an odd last byte is dropped
        {"C8001100", {200, 17}},    // upper-case digits
        {nullptr, {35, 0x120}},     // from [KEYSDEFAULT0]
    };
    for (const Case& c : cases) {
        // A new option object for each case keeps entries written by an earlier BindKeys from
        // deciding the next one. The global pointer is set back before the object goes out of
        // scope.
        zCOption fresh;
        zoptions = &fresh;
        // The value reads 0x0023 = 35 and 0x0120 = 288, codes that show the default section itself
        // was used and not a built-in list.
        LoadIni(fresh, "[KEYSDEFAULT0]\nkeyHeal=23002001\n");
        if (c.keysValue) fresh.SetString(zSTRING("KEYS"), "keyHeal", zSTRING(c.keysValue));
        if (!input) Start();
        input->BindKeys(0);
        EXPECT_EQ(Codes(*input, GAME_HEAL), c.codes) << (c.keysValue ? c.keysValue : "(none)");
        zoptions = &options;
    }
    // Another layout takes only the rows that both layouts share.
    zCOption fresh;
    zoptions = &fresh;
    input->BindKeys(2);
    EXPECT_TRUE(Codes(*input, GAME_UP).empty());
    EXPECT_EQ(Codes(*input, GAME_ACTION), (std::vector<int> {29, 524}));
    // Binding layout 2 does not create the default section of layout 0 as a side effect.
    EXPECT_FALSE(fresh.EntryExists(zSTRING("KEYSDEFAULT0"), "keyAction"));
    // Without an option object the built-in defaults hold.
    zoptions = nullptr;
    input->BindKeys(0);
    EXPECT_EQ(Codes(*input, GAME_UP), (std::vector<int> {200, 199}));
    zoptions = &options;
}

TEST_F(InputTest, PressedOncePerPressWhileHeldStaysOn) {
    Start();
    input->BindKeys(1);
    input->BindKeys(0);
    Key(17, true);
    Poll();
    // Asking for the press uses it up, so the second call gives 0, while the state below stays at
    // 1 for as long as the key is down.
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_UP), 1);
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_UP), 0);
    EXPECT_EQ(input->GetLogicalKeyState(GAME_UP), 1.0f);
    // Code 17 is the one that made the press above, and its mark is already used up; the check by
    // single code sees the same mark.
    EXPECT_EQ(input->IsBindingPressed(GAME_UP, 17), 0);
    // Another poll with the key still held must not count as a new press.
    Poll();
    EXPECT_EQ(input->GetLogicalKeyState(GAME_UP), 1.0f);
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_UP), 0);
    Key(17, false);
    Poll();
    EXPECT_EQ(input->GetLogicalKeyState(GAME_UP), 0.0f);
    EXPECT_EQ(input->GetLogicalKeyState(99), 0.0f);
}

// While a console has the keyboard, what is typed there does not move the
// player: the game's keys read as up until the console lets go.
TEST_F(InputTest, AConsoleWithTheKeyboardHoldsTheGameKeysBack) {
    Start();
    input->BindKeys(1);
    input->BindKeys(0);
    Key(17, true);
    Poll();
    {
        // The inner block ends the console's life, and with it its hold on the keyboard, before
        // the last checks.
        zCConsole console(0, 0, "typing");
        console.Open();
        EXPECT_EQ(input->GetLogicalKeyState(GAME_UP), 0.0f);
        EXPECT_EQ(input->IsLogicalKeyPressed(GAME_UP), 0);
    }
    EXPECT_EQ(input->GetLogicalKeyState(GAME_UP), 1.0f);
    // The press from before the console opened is still there: the query inside the block answered
    // 0 without using it up.
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_UP), 1);
    Key(17, false);
    Poll();
}

TEST_F(InputTest, ForcedLogicalKeyLastsUntilTheNextPollAndNeedsTheFocus) {
    Start();
    input->BindKeys(0);
    EXPECT_EQ(input->SetLogicalKeyState(GAME_ACTION, 1), 1);
    EXPECT_EQ(input->GetLogicalKeyState(GAME_ACTION), 1.0f);
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_ACTION), 1);
    // Unlike a real press, a forced one is not used up by asking; it stays until the next poll
    // clears it.
    EXPECT_EQ(input->IsLogicalKeyPressed(GAME_ACTION), 1);
    Poll();
    EXPECT_EQ(input->GetLogicalKeyState(GAME_ACTION), 0.0f);
    // An unbound id gets a binding of its own.
    EXPECT_EQ(input->SetLogicalKeyState(9, 1), 1);
    EXPECT_EQ(input->GetLogicalKeyState(9), 1.0f);
    // The mouse is already off, yet the call clears forced keys at once, without a poll.
    input->SetDeviceOn(zINPUT_MOUSE, 0);
    EXPECT_EQ(input->GetLogicalKeyState(9), 0.0f);

    plat::PushFocusEvent(false);
    // The device learns of the lost focus through this pump. From then on forcing a key is refused
    // with 0.
    PumpWindow();
    EXPECT_EQ(input->SetLogicalKeyState(GAME_ACTION, 1), 0);
    EXPECT_EQ(input->GetLogicalKeyState(GAME_ACTION), 0.0f);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(InputTest, KeyNamesFollowTheKeyboardLayout) {
    struct Case {
        const char* stored;   // [GAME] keyboardLayout before, null: missing
        const char* after;
        bool german;
    };
    // The names are English unless the ini names the German layout (the
    // system here reports no German keyboard); a missing entry stays
    // missing, a value that is neither layout becomes the system's one.
    const Case cases[] = {
        {nullptr, "", false},          {"00020409", "00020409", false}, {"00000409", "00020409", false},
        {"000004", "00020409", false}, {"00000407", "00000407", true},
    };
    for (const Case& c : cases) {
        zCOption fresh;
        zoptions = &fresh;
        if (c.stored) fresh.SetString(zSTRING("GAME"), "keyboardLayout", zSTRING(c.stored));
        // The table is static and built from the global options, so it must be rebuilt after each
        // change of the layout entry.
        zCInput::BuildKeyNameTable();
        const std::string label = c.stored ? c.stored : "(none)";
        EXPECT_EQ(std::string(fresh.GetString(zSTRING("GAME"), "keyboardLayout")), c.after) << label;
        EXPECT_EQ(zCInput::IsGermanLayout(), c.german ? 1 : 0) << label;
        // The German table is one entry longer; code 86 below has a name in German and none in
        // English.
        EXPECT_EQ(zCInput::GetKeyNameTable().GetNum(), c.german ? 163 : 162) << label;
        EXPECT_EQ(std::string(zCInput::GetKeyName(21)), c.german ? "Z" : "Y") << label;
        // "MINUS" belongs to code 53 in German and to code 12 in English, so a key name can be
        // turned into a code only with the matching table. 0xDF is the sharp s in Windows-1252.
        EXPECT_EQ(std::string(zCInput::GetKeyName(53)), c.german ? "MINUS" : "SLASH") << label;
        EXPECT_EQ(std::string(zCInput::GetKeyName(12)), c.german ? "\xDF" : "MINUS") << label;
        EXPECT_EQ(std::string(zCInput::GetKeyName(86)), c.german ? "KLEINER-ALS" : "") << label;
        EXPECT_EQ(std::string(zCInput::GetKeyName(78)), "") << label;
        // The search by name minds the case: "esc" is not found and gives 0, the same answer as
        // for no key.
        EXPECT_EQ(zCInput::GetKeyCodeByName("esc"), 0) << label;
        EXPECT_EQ(zCInput::GetKeyCodeByName("ESC"), 1) << label;
        EXPECT_EQ(zCInput::GetKeyCodeByName("JOY BTN 32"), 575) << label;
        EXPECT_EQ(zCInput::GetKeyCodeByName(c.german ? "MAUSRAD AB" : "WHEEL DOWN"), 523) << label;
        // No two entries share a code or a name.
        const auto& table = zCInput::GetKeyNameTable();
        // Compares each pair once. A shared code or name would make one of the two lookups depend
        // on the order of the table.
        for (int i = 0; i < table.GetNum(); ++i)
            for (int k = i + 1; k < table.GetNum(); ++k) {
                EXPECT_NE(table[i].code, table[k].code);
                EXPECT_NE(table[i].name, table[k].name);
            }
    }
    zoptions = &options;
    EXPECT_EQ(std::string(zCInput::GetKeyName(-1)), "");
    EXPECT_EQ(std::string(zCInput::GetKeyName(600)), "");
}

// ---------------------------------------------------------------------------
// Typed characters

TEST_F(InputTest, KeysTypeCharactersOfBothLayouts) {
    struct Case {
        bool german;
        bool caps;
        int a, b, c;
        int expected;
    };
    // The codes a, b and c are keys held together, with 0 for none. Codes 42 and 54 are the Shift
    // keys and 184 is the right Alt key. Caps Lock with Shift gives a small letter, 97. With the
    // German layout Caps Lock also shifts digit key 2 to "!" (33) but leaves the minus key at 45;
    // with the US layout the digit stays 49. Modifiers alone give 0, and so does a 0 in the first
    // place.
    const Case cases[] = {
        {true, false, 30, 42, 0, 65},    {false, false, 30, 42, 0, 65},   {true, true, 30, 42, 0, 97},
        {false, true, 30, 42, 0, 97},    {true, true, 2, 0, 0, 33},       {false, true, 2, 0, 0, 49},
        {true, false, 42, 54, 184, 0},   {true, false, 18, 184, 0, 128},  {false, false, 18, 184, 0, 233},
        {false, true, 18, 184, 0, 201},  {true, false, 18, 184, 42, 0},   {false, false, 18, 42, 184, 201},
        {true, false, 12, 0, 0, 223},    {true, false, 21, 0, 0, 'z'},    {false, false, 21, 0, 0, 'y'},
        {true, true, 53, 0, 0, 45},      {false, false, 53, 54, 0, 63},   {true, false, 86, 184, 0, 124},
        {false, false, 86, 0, 0, 0},     {false, true, 51, 184, 0, 199},  {false, true, 51, 0, 0, 44},
        {false, true, 31, 184, 0, 223},  {true, false, 28, 42, 0, 13},    {false, true, 71, 0, 0, '7'},
        {true, false, 0, 30, 0, 0},      {false, false, 57, 0, 0, 32},    {true, false, 39, 0, 0, 246},
    };
    Start();
    for (const Case& c : cases) {
        options.SetString(zSTRING("GAME"), "keyboardLayout", zSTRING(c.german ? "00000407" : "00020409"));
        zCInput::BuildKeyNameTable();
        plat::SetCapsLock(c.caps);
        EXPECT_EQ(KeyToCharacter(c.a, c.b, c.c), c.expected)
            << (c.german ? "German " : "US ") << (c.caps ? "caps " : "") << c.a << "," << c.b << "," << c.c;
    }
    // Caps Lock is state of the platform layer and not of the fixture, so it has to be put back by
    // hand.
    plat::SetCapsLock(false);
}

// What a key typed is what the system's text input says, whatever the key
// table would make of the key: a German keyboard's "y" and "z" on a game set
// to the US layout, a character outside ASCII, a key that types nothing; a
// system repeat types nothing more (the engine repeats keys itself).
TEST_F(InputTest, TypedCharactersComeFromTheSystemsTextInput) {
    Start();
    options.SetString(zSTRING("GAME"), "keyboardLayout", zSTRING("00020409"));
    zCInput::BuildKeyNameTable();
    struct Stroke {
        int code;
        const char* text;  // null: the key types nothing
        bool systemRepeat;
        unsigned char typed;
    };
    // The text is UTF-8 and the expected character is one Windows-1252 byte: c3 a4 becomes 228,
    // and the three bytes of the euro sign become 128. Code 44 would be "z" in the US table, so
    // "y" can only come from the text.
    const Stroke strokes[] = {
        {44, "y", false, 'y'},    {21, "z", false, 'z'}, {40, "\xc3\xa4", false, 228}, {18, "\xe2\x82\xac", false, 128},
        {200, nullptr, false, 0}, {30, "A", false, 'A'}, {30, "a", true, 0},  // dropped with its text
        {31, "s", false, 's'},
    };
    for (const Stroke& s : strokes) {
        plat::PushKeyEvent(s.code, true, s.systemRepeat);
        // The text follows its key-down event and comes before the key-up, which is how it is
        // matched to the key.
        if (s.text) plat::PushTextInput(s.text);
        plat::PushKeyEvent(s.code, false);
        Poll();  // the device holds a few events between two polls
    }
    for (const Stroke& s : strokes) {
        if (s.systemRepeat) continue;
        // The typed character belongs to the key that GetNextKey returned last, so the two calls
        // have to stay in this order. Code 200 comes back as a key with character 0.
        EXPECT_EQ(input->GetNextKey(0, 0), s.code);
        EXPECT_EQ(input->GetTypedCharacter(), s.typed) << s.code;
    }
    // An empty buffer here shows that the system repeat added no key of its own.
    EXPECT_EQ(input->GetNextKey(0, 0), 0);
    input->FlushKeyBuffer();
    EXPECT_EQ(input->GetTypedCharacter(), 0);
}

// ---------------------------------------------------------------------------
// Key repeat

TEST_F(InputTest, HeldKeyRepeatsAfterTheFirstDelayThenAtTheRate) {
    Start();
    EXPECT_EQ(Ini("GAME", "keyDelayRate"), "200");
    EXPECT_EQ(Ini("GAME", "keyDelayFirst"), "0");
    // Asks once every 10 ms over 900 ms and notes the times at which key 30 came back. The clock
    // alone moves; there is no poll in between, so the key stays as the last poll left it.
    auto returnedAt = [&](int repeat) {
        std::vector<uint32_t> times;
        const uint32_t start = clock.now;
        for (int i = 0; i <= 90; ++i) {
            if (input->GetNextKey(repeat, 1) == 30) times.push_back(clock.now - start);
            clock.now += 10;
        }
        return times;
    };
    Key(30, true);
    Poll();
    // A delay has to be exceeded, not just reached. The first repeat waits for 400 ms and so comes
    // at the 410 step; the next ones wait for 200 ms and come 210 ms apart, at 620 and 830.
    // Another would fall at 1040, past the end.
    EXPECT_EQ(returnedAt(1), (std::vector<uint32_t> {0, 410, 620, 830}));
    Key(30, false);
    Poll();
    EXPECT_EQ(input->GetNextKey(1, 1), 0);
    Key(30, true);
    Poll();
    EXPECT_EQ(returnedAt(0), (std::vector<uint32_t> {0}));
}

TEST_F(InputTest, RestartedRepeatOnlyTogglesTheKeyOnce) {
    Start();
    Key(30, true);
    Poll();
    ASSERT_EQ(input->GetNextKey(1, 1), 30);
    EXPECT_EQ(input->TakeKeyToggle(30), 1);
    // With 0 the key is kept and its waiting time starts again. When that time is over, the press
    // mark is set first while GetNextKey still returns 0; the key itself comes with the call after
    // that.
    input->RestartKeyRepeat(0);
    int calls = 0;
    // The limit of 100 keeps the loop from running for ever if the repeat never comes.
    while (input->TakeKeyToggle(30) == 0 && calls < 100) {
        clock.now += 10;
        EXPECT_EQ(input->GetNextKey(1, 1), 0);
        ++calls;
    }
    EXPECT_EQ(calls, 41);  // more than 400 ms
    clock.now += 10;
    EXPECT_EQ(input->GetNextKey(1, 1), 30);
    // Forgetting the key ends its repeat.
    input->RestartKeyRepeat(1);
    // The key is still held down, and a full second passes, well beyond the first delay, without
    // it coming back.
    for (int i = 0; i < 100; ++i) {
        clock.now += 10;
        EXPECT_EQ(input->GetNextKey(1, 1), 0);
    }
}

TEST_F(InputTest, RepeatSettingsFromTheIni) {
    Start("[GAME]\nkeyDelayRate=50\nkeyDelayFirst=100\n");
    EXPECT_EQ(input->GetRepeatRate(), 50.0f);
    // The first delay is the sum of both entries, 50 + 100, and not keyDelayFirst alone.
    EXPECT_EQ(input->GetFirstRepeatDelay(), 150.0f);
    EXPECT_EQ(Ini("GAME", "keyDelayRate"), "50");
}

// ---------------------------------------------------------------------------
// Devices over SDL

TEST_F(InputTest, KeyboardPollKeepsStateWentDownAndTheKeyBuffer) {
    Start();
    Key(57, true);
    Key(57, false);
    Poll();
    // Down and up arrive in the same poll, so the state ends as up, but the press is kept in the
    // buffer. Key-up events add nothing there, hence the count of 1.
    EXPECT_EQ(input->IsKeyDown(57), 0);
    EXPECT_EQ(input->GetNumPendingKeys(), 1);
    Poll();
    EXPECT_EQ(input->TakeKeyToggle(57), 0);  // cleared by the second poll
    Key(57, true);
    Key(57, false);
    Poll();
    EXPECT_EQ(input->TakeKeyToggle(57), 1);
    EXPECT_EQ(input->TakeKeyToggle(57), 0);
    EXPECT_EQ(input->GetNextKey(0, 0), 57);
    // The second 57 is from the second press. Polls clear the press marks but leave the buffer
    // alone, so the first press was still waiting.
    EXPECT_EQ(input->GetNextKey(0, 0), 57);
    EXPECT_EQ(input->GetNextKey(0, 0), 0);

    // Seventeen events in one poll are dropped as a whole.
    for (int i = 0; i < 17; ++i) Key(16 + i, true);
    Poll();
    EXPECT_EQ(input->IsAnyKeyDown(), 0);
    EXPECT_EQ(input->GetNumPendingKeys(), 0);

    // Codes outside the key space answer 0 and change nothing.
    input->SetKeyState(600, 1);
    input->SetKeyState(-1, 1);
    EXPECT_EQ(input->IsKeyDown(600), 0);
    EXPECT_EQ(input->TakeKeyToggle(-5), 0);
    EXPECT_EQ(input->IsAnyKeyDown(), 0);
    // Setting a state by hand acts like a real press and leaves a press mark too. The flush below
    // also releases the key, not just the buffer.
    input->SetKeyState(30, 1);
    EXPECT_EQ(input->IsKeyDown(30), 1);
    EXPECT_EQ(input->TakeKeyToggle(30), 1);
    input->FlushKeyBuffer();
    EXPECT_EQ(input->IsKeyDown(30), 0);
}

TEST_F(InputTest, KeyBufferHoldsAtMost256Keys) {
    Start();
    // A round pushes 8 downs and 8 ups, exactly the 16 events one poll can take. Forty rounds make
    // 320 presses, 64 more than the buffer has room for.
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 8; ++i) {
            Key(16 + i, true);
            Key(16 + i, false);
        }
        Poll();
    }
    EXPECT_EQ(input->GetNumPendingKeys(), zCInput_Win32::kMaxKeyBuffer);
    EXPECT_EQ(input->GetNextKey(0, 0), 16);
}

TEST_F(InputTest, MouseButtonsWheelAndMotion) {
    // With smoothing off, the motion read back is the plain sum times the scale and can be
    // compared exactly.
    Start("[ENGINE]\nzSmoothMouse=0\n");
    input->SetDeviceOn(zINPUT_MOUSE, 1);
    Poll();  // the mouse is acquired by its first poll
    input->SetMouseScale(0.5f, 2.0f);
    plat::PushMouseMotion(3, 1);
    plat::PushMouseMotion(4, 2);
    // Pairs the platform's button numbers with key codes. The order is not the same: button 2, the
    // middle one, is 526, while button 3, the right one, is 525.
    const std::pair<int, int> buttons[] = {{1, 524}, {2, 526}, {3, 525}, {4, 527}, {5, 528}};
    for (const auto& [button, code] : buttons) plat::PushMouseButton(button, true);
    plat::PushMouseWheel(1);
    Poll();
    float x, y, wheel;
    input->GetMouseMove(x, y, wheel);
    // Motion within one poll adds up before it is scaled: (3 + 4) * 0.5 = 3.5 and (1 + 2) * 2 = 6.
    EXPECT_EQ(x, 3.5f);
    EXPECT_EQ(y, 6.0f);
    EXPECT_GT(wheel, 0.0f);
    for (const auto& [button, code] : buttons) EXPECT_EQ(input->IsKeyDown(code), 1) << button;
    EXPECT_EQ(input->IsMouseButtonLeft(), 1);
    EXPECT_EQ(input->IsMouseButtonMiddle(), 1);
    EXPECT_EQ(input->IsMouseButtonRight(), 1);
    EXPECT_EQ(input->IsKeyDown(MOUSE_WHEELUP), 1);
    std::vector<int> queued;
    while (uint16_t k = input->GetNextKey(0, 0)) queued.push_back(k);
    // Buttons and the wheel enter the same buffer as keys, in the order in which they were pushed.
    EXPECT_EQ(queued, (std::vector<int> {524, 526, 525, 527, 528, 522}));

    input->SetMouseInvert(1, 0);
    plat::PushMouseMotion(-2, 0);
    plat::PushMouseButton(1, false);
    Poll();
    input->GetMouseMove(x, y, wheel);
    // -2 * 0.5 = -1, turned to 1 by the inverted x axis. The 0 in y shows that motion does not
    // carry over from the poll before.
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(wheel, 0.0f);
    EXPECT_EQ(input->IsKeyDown(MOUSE_WHEELUP), 0);  // down for one poll only
    EXPECT_EQ(input->IsMouseButtonLeft(), 0);

    // A scale of zero or less is raised to a small positive value, so it can neither stop nor
    // reverse the motion.
    for (const float bad : {0.0f, -1.0f}) {
        input->SetMouseScale(bad, bad);
        input->GetMouseScale(x, y);
        EXPECT_EQ(x, 0.0001f);
        EXPECT_EQ(y, 0.0001f);
    }
    // A mouse switched off reads nothing.
    plat::PushMouseButton(3, false);
    // Button 3 is released while the mouse is still on. The 0 after the next press can then only
    // be due to the mouse being off.
    Poll();
    EXPECT_EQ(input->IsMouseButtonRight(), 0);
    input->SetDeviceOn(zINPUT_MOUSE, 0);
    plat::PushMouseButton(3, true);
    Poll();
    EXPECT_EQ(input->IsMouseButtonRight(), 0);
}

TEST_F(InputTest, SmoothedMouseFollowsTheFilter) {
    Start();  // zSmoothMouse defaults to 3
    input->SetDeviceOn(zINPUT_MOUSE, 1);
    // The filter works with the frame time, and no frame runs here, so the time is set by hand and
    // stays the same for all steps.
    ztimer.frameSeconds = 0.05f;
    Poll();  // the first pass seeds the filter with no motion and reads its strength
    EXPECT_EQ(Ini("ENGINE", "zSmoothMouse"), "3");
    float smoothed = 0.0f;
    for (const int dx : {40, 40, 0, -8}) {
        plat::PushMouseMotion(dx, 0);
        Poll();
        // k = T / (strength * 0.025) * (4 d^2 + 1) / (d^2 + 1)
        const float d = static_cast<float>(dx) - smoothed;
        // For the first step d is 40 and the last factor 6401 / 1601, nearly 4, so k is about 2.67
        // and the smoothed motion 40 * 2.67 / 3.67, about 29. Small differences bring that factor
        // close to 1 and are followed more slowly.
        const float k = 0.05f / (3.0f * 0.025f) * (4.0f * d * d + 1.0f) / (d * d + 1.0f);
        smoothed = (smoothed + static_cast<float>(dx) * k) / (k + 1.0f);
        float x, y, wheel;
        input->GetMouseMove(x, y, wheel);
        // The result is cut to whole pixels, so a tiny rounding difference can shift it by one;
        // the tolerance allows for that.
        EXPECT_NEAR(x, static_cast<float>(static_cast<int>(smoothed)), 1.0f) << dx;
        EXPECT_NE(x, static_cast<float>(dx)) << dx;
    }
}

TEST_F(InputTest, JoystickDirectionsHatsAndButtons) {
    ASSERT_TRUE(plat::InitInput());
    // The joystick must be attached before Start, because the device looks for it while it is
    // being built.
    ASSERT_TRUE(plat::AttachVirtualJoystick(2, 4, 1)) << plat::LastError();
    Start();
    EXPECT_EQ(input->IsDevicePresent(zINPUT_JOYSTICK), 1);
    input->SetDeviceOn(zINPUT_JOYSTICK, 1);
    Poll();  // the joystick is acquired by its first poll

    struct HatCase {
        uint32_t angle;
        int code;  // 0: centred
    };
    // Angles are in hundredths of a degree. The exact diagonals 4500, 13500, 22500 and 31500 go to
    // up or down, and left and right begin one step further in. 36000 is still up, while 36001
    // counts as centred.
    const HatCase hats[] = {{0, 542},     {36000, 542}, {4500, 542},  {4501, 541}, {13499, 541},
                            {13500, 543}, {22500, 543}, {22501, 540}, {31499, 540}, {31500, 542},
                            {36001, 0},   {plat::kPovCentred, 0}};
    for (const HatCase& h : hats) {
        plat::InjectInputEvent(plat::InputDevice::Joystick, plat::inputofs::JoyPov1, h.angle);
        Poll();
        for (int c = JOY_POVLEFT; c <= JOY_POVDOWN; ++c) EXPECT_EQ(input->IsKeyDown(c), c == h.code ? 1 : 0) << h.angle;
        if (h.code) {
            // The first three angles all mean up, and the press mark is expected for each, so a
            // new hat event counts as a press even if the direction stays.
            EXPECT_EQ(input->TakeKeyToggle(h.code), 1) << h.angle;
        }
    }
    input->FlushKeyBuffer();

    struct AxisCase {
        uint32_t offset;
        int32_t value;
        int code;  // 0: none
    };
    // A direction needs more than 500 to either side: 501 counts and -500 does not. Offsets 8 and
    // 24 both act as throttle, 20 and 28 both as rudder, and 12 and 16 give no key however far
    // they move.
    const AxisCase axes[] = {{0, -501, JOY_LEFT},         {0, 501, JOY_RIGHT},         {4, -1000, JOY_UP},
                             {4, 600, JOY_DOWN},          {8, -600, JOY_THROTTLEUP},   {24, 600, JOY_THROTTLEDOWN},
                             {20, -600, JOY_RUDDERLEFT},  {28, 600, JOY_RUDDERRIGHT},  {12, -1000, 0},
                             {16, 1000, 0},               {0, -500, 0}};
    for (const AxisCase& a : axes) {
        // The axis of the case before was never moved back to the centre, so its direction has to
        // be released here or it would show up as a second one.
        input->FlushKeyBuffer();
        plat::InjectInputEvent(plat::InputDevice::Joystick, a.offset, static_cast<uint32_t>(a.value));
        Poll();
        for (int c = JOY_LEFT; c <= JOY_RUDDERRIGHT; ++c)
            EXPECT_EQ(input->IsKeyDown(c), c == a.code ? 1 : 0) << a.offset << " " << a.value;
        EXPECT_EQ(input->GetNextKey(0, 0), a.code) << a.offset << " " << a.value;
    }
    // A stick held past the threshold and moved further queues the direction again.
    input->FlushKeyBuffer();
    plat::InjectInputEvent(plat::InputDevice::Joystick, 0, static_cast<uint32_t>(-600));
    plat::InjectInputEvent(plat::InputDevice::Joystick, 0, static_cast<uint32_t>(-900));
    // Buttons take one byte each from offset 48 on, so 48 + 31 is the 32nd, and 0x80 is the bit
    // for pressed.
    plat::InjectInputEvent(plat::InputDevice::Joystick, 48 + 31, 0x80);
    Poll();
    // Two entries for the stick and one for the button.
    EXPECT_EQ(input->GetNumPendingKeys(), 3);
    EXPECT_EQ(input->IsKeyDown(JOY_BUTTON_32), 1);
    input->FlushKeyBuffer();

    // Through SDL's virtual joystick: the hat pushed right, the stick left, button 3.
    plat::SetVirtualJoystickAxis(0, 1);  // SDL reports the resting value first
    Poll();
    plat::SetVirtualJoystickHat(0, 2);
    plat::SetVirtualJoystickAxis(0, -32768);
    plat::SetVirtualJoystickButton(2, true);
    Poll();
    EXPECT_EQ(input->IsKeyDown(JOY_POVRIGHT), 1);
    EXPECT_EQ(input->IsKeyDown(JOY_LEFT), 1);
    EXPECT_EQ(input->IsKeyDown(JOY_BUTTON_1 + 2), 1);
    plat::SetVirtualJoystickAxis(0, 100);
    plat::SetVirtualJoystickHat(0, 0);
    Poll();
    EXPECT_EQ(input->IsKeyDown(JOY_LEFT), 0);
    EXPECT_EQ(input->IsKeyDown(JOY_POVRIGHT), 0);
}

TEST_F(InputTest, NothingIsReadWhileTheWindowHasNoFocus) {
    Start();
    input->SetDeviceOn(zINPUT_MOUSE, 1);
    Key(30, true);
    Poll();
    ASSERT_EQ(input->IsKeyDown(30), 1);
    plat::PushFocusEvent(false);
    PumpWindow();
    Key(31, true);
    plat::PushMouseButton(1, true);
    Poll();
    EXPECT_EQ(input->IsKeyDown(30), 0);  // an unacquired keyboard reads as all keys up
    EXPECT_EQ(input->IsKeyDown(31), 0);
    EXPECT_EQ(input->IsMouseButtonLeft(), 0);
    // Without the focus the call answers 0 and does not take key 30 out. It comes first once the
    // focus is back.
    EXPECT_EQ(input->GetNextKey(1, 1), 0);  // the buffer keeps its key
    Poll();
    plat::PushFocusEvent(true);
    PumpWindow();
    Key(32, true);
    Poll();
    EXPECT_EQ(input->IsKeyDown(32), 1);
    // Key 31 was pushed while the window had no focus and is lost for good; it appears neither as
    // held now nor in the buffer below.
    EXPECT_EQ(input->IsKeyDown(31), 0);
    EXPECT_EQ(input->GetNextKey(0, 0), 30);
    EXPECT_EQ(input->GetNextKey(0, 0), 32);
}

TEST_F(InputTest, TurnIdleByKeys) {
    Start();
    input->BindKeys(1);
    // Makes each poll count as 0.2 s of standing still, so the half-second limit falls between the
    // second and the third poll.
    ztimer.frameMillis = 200.0f;
    ztimer.frameSeconds = 0.2f;
    ztimer.motionFactor = 1.0f;
    Key(203, true);  // keyLeft in layout 1
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    Key(203, false);
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);  // 0.4 s
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 1);  // 0.6 s
    Key(18, true);  // keyRight
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    // The game's old controls skip the test.
    useTarvos1Controls = 1;
    for (int i = 0; i < 5; ++i) Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    useTarvos1Controls = 0;

    // With the mouse on, its horizontal motion decides; held turn keys do not count.
    input->SetDeviceOn(zINPUT_MOUSE, 1);
    Poll();
    Poll();
    Poll();
    // Three polls since the mouse was switched on make 0.6 s without horizontal motion.
    EXPECT_EQ(input->IsTurnIdle(), 1);  // keyRight is still held
    plat::PushMouseMotion(5, 0);
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    // Vertical motion does not start the time again: this poll is already the first 0.2 s after
    // the sideways push, and the third one passes the limit.
    plat::PushMouseMotion(0, 7);
    Poll();
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 0);
    Poll();
    EXPECT_EQ(input->IsTurnIdle(), 1);
}

TEST_F(InputTest, DeviceFlags) {
    Start();
    EXPECT_EQ(input->IsDeviceOn(zINPUT_KEYBOARD), 1);
    EXPECT_EQ(input->IsDeviceOn(zINPUT_MOUSE), 0);
    EXPECT_EQ(input->IsDeviceOn(zINPUT_JOYSTICK), 0);
    EXPECT_EQ(input->IsDevicePresent(zINPUT_KEYBOARD), 1);
    EXPECT_EQ(input->IsDevicePresent(zINPUT_MOUSE), 1);
    EXPECT_EQ(input->IsDevicePresent(zINPUT_JOYSTICK), 1);  // no joystick: present, polls nothing
    // 4 and 0 stand for no device here, and both questions answer 0 for them.
    EXPECT_EQ(input->IsDevicePresent(4), 0);
    EXPECT_EQ(input->IsDeviceOn(0), 0);
}

// ---------------------------------------------------------------------------
// Handler chain

struct Handler : zCInputCallback {
    explicit Handler(std::string n, int takes = 1) : name(std::move(n)), takes(takes) {}
    int HandleInput(int key) override {
        log.push_back(name + ":" + std::to_string(key));
        if (victim) {
            delete victim;
            victim = nullptr;
        }
        return takes;
    }
    std::string name;
    int takes;
    Handler* victim = nullptr;
    static inline std::vector<std::string> log;
};

class ChainTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // The list is static and would otherwise still hold the entries of the test before.
        Handler::log.clear();
        Start();
    }
    // Sends one full stroke. The key is up again after the poll, so a later dispatch sees no held
    // key that could repeat.
    void Dispatch(int code) {
        Key(code, true);
        Key(code, false);
        Poll();
        zCInputCallback::DispatchKey();
    }
};

TEST_F(ChainTest, OnlyTheHandlerEnabledLastReceivesKeys) {
    Handler a("a"), b("b");
    a.EnableInputHandler(1);
    b.EnableInputHandler(1);
    // The list is b, a at this point, and enabling a handler that is already in it changes neither
    // the order nor the count.
    a.EnableInputHandler(1);  // keeps its place behind b
    EXPECT_EQ(zCInputCallback::handlerList.GetNumInList(), 2);
    Dispatch(30);
    EXPECT_EQ(Handler::log, (std::vector<std::string> {"b:30"}));
    a.MoveHandlerToFront();
    Dispatch(31);
    // Switching off twice checks that the second call finds nothing to remove and leaves the list
    // sound.
    b.EnableInputHandler(0);
    b.EnableInputHandler(0);
    Dispatch(32);
    EXPECT_EQ(Handler::log, (std::vector<std::string> {"b:30", "a:31", "a:32"}));
    a.EnableInputHandler(0);
    EXPECT_FALSE(a.IsInputHandlerEnabled());
    Handler c("c");
    c.MoveHandlerToFront();  // enables it
    EXPECT_TRUE(c.IsInputHandlerEnabled());
}

TEST_F(ChainTest, UnhandledKeysPassOnAndAFrameWithoutAKeyStillPolls) {
    Handler a("a", 0), b("b", 0);
    a.EnableInputHandler(1);
    b.EnableInputHandler(1);
    Dispatch(30);
    EXPECT_EQ(Handler::log, (std::vector<std::string> {"b:30", "a:30"}));
    Handler::log.clear();
    Key(44, true);  // pending in the system queue, not yet polled
    zCInputCallback::DispatchKey();
    // The key fetched by this dispatch is not handed out by it; the handlers could get it with the
    // next one.
    EXPECT_TRUE(Handler::log.empty());
    EXPECT_EQ(input->IsKeyDown(44), 1);  // the dispatch polled
}

TEST_F(ChainTest, HandlersRemovedDuringDispatchAreNotTouched) {
    Handler first("first", 0);
    // Enabled between the other two, it stands between them in the list, as newer handlers go to
    // the front: first, doomed, last.
    auto* doomed = new Handler("doomed", 0);
    Handler last("last", 0);
    last.EnableInputHandler(1);
    doomed->EnableInputHandler(1);
    first.EnableInputHandler(1);
    first.victim = doomed;  // deletes the next handler from inside HandleInput
    Dispatch(30);
    // The walk has to find its way from the first handler to the last although the one between
    // them was deleted on the way.
    EXPECT_EQ(Handler::log, (std::vector<std::string> {"first:30", "last:30"}));
    EXPECT_EQ(zCInputCallback::handlerList.GetNumInList(), 2);
    // A destroyed handler is gone from the list.
    {
        Handler temp("temp");
        temp.EnableInputHandler(1);
    }
    Handler::log.clear();
    // The victim pointer was cleared after the deletion, so a second walk deletes nothing and
    // passes through the two handlers left.
    Dispatch(31);
    EXPECT_EQ(Handler::log, (std::vector<std::string> {"first:31", "last:31"}));
}

}  // namespace
