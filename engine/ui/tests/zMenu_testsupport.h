// Fixtures of the menu tests: a game tree holding the fixture menu script,
// generated fonts ("font_menu.tga" with its "_hi" variant, "font_small.tga")
// and 16 x 16 item pictures, a key queue standing in for the input device, a
// sound system that records what it creates and starts, and a clock that
// does not sleep.
#pragma once

#include "engine/audio/zSound.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/tests/zTimerAccess_testsupport.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace menutest {

class QuietClock : public zCFrameTimer::Clock {
public:
    uint32_t Now() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
    uint32_t now = 1000;
};

// Hands out queued keys with a pause of `gap` empty answers before each, so
// that a key meant for a menu is not taken by the frames a menu runs after an
// execution. Once the queue is empty it answers nothing for a while and then
// escape (and counts it), so that no loop of a failing test runs forever.
class KeyQueue : public zCInput {
public:
    uint16_t GetNextKey(int, int) override {
        ++sinceLast;
        if (keys.empty()) {
            if (sinceLast > 4000) {
                ++starved;
                return KEY_ESCAPE;
            }
            return 0;
        }
        if (sinceLast <= gap) return 0;
        sinceLast = 0;
        const uint16_t k = keys.front().first;
        typed = keys.front().second;
        keys.pop_front();
        return k;
    }
    unsigned char GetTypedCharacter() override { return typed; }
    int IsKeyDown(int code) override { return code == heldKey; }
    void ProcessInputEvents() override {}
    // Keys that type nothing.
    void Push(std::initializer_list<int> list) {
        for (int k : list) keys.emplace_back(static_cast<uint16_t>(k), 0);
    }
    // A key with the character it typed.
    void PushTyped(int code, unsigned char c) { keys.emplace_back(static_cast<uint16_t>(code), c); }
    std::deque<std::pair<uint16_t, unsigned char>> keys;
    unsigned char typed = 0;  // the character of the key handed out last
    int gap = 40;
    int sinceLast = 0;
    int starved = 0;
    int heldKey = 0;
};

class RecordingSound : public zCSoundSystemDummy {
public:
    zCSoundFX* CreateSoundFromScript(const zSTRING& name) override {
        created.push_back(name);
        auto* fx = new zCSoundFXDummy();
        names[fx] = name;
        return fx;
    }
    int Start2DSimple(zCSoundFX* fx, int) override {
        started.push_back(names.count(fx) ? names[fx] : zSTRING("?"));
        return 1;
    }
    int Count(const std::vector<zSTRING>& list, const char* name) const {
        int n = 0;
        for (const zSTRING& s : list) n += s == name;
        return n;
    }
    std::vector<zSTRING> created, started;
    std::map<zCSoundFX*, zSTRING> names;
};

// A 16 x 16 picture of one colour.
inline void WritePicture(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b) {
    fonttest::Grid g16;
    g16.width = g16.height = 16;
    g16.rgba.assign(16 * 16 * 4, 255);
    for (size_t i = 0; i < g16.rgba.size(); i += 4) g16.rgba[i] = r, g16.rgba[i + 1] = g, g16.rgba[i + 2] = b;
    fonttest::WriteTga(path, g16);
}

// A grid font of 10 x 7 cells of 8 x 12 pixels whose glyphs are filled
// rectangles (code 32 + k is 2 + k % 5 pixels wide) in one ink colour.
inline void WriteFont(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b) {
    fonttest::Grid grid = fonttest::MakeGrid(
        10, 7, 8, 12, [](int k) { return 2 + k % 5; }, 0, 11);
    for (size_t i = 0; i < grid.rgba.size(); i += 4) {
        uint8_t* p = &grid.rgba[i];
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) p[0] = r, p[1] = g, p[2] = b;
    }
    fonttest::WriteTga(path, grid);
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game tree with the fixture script copied to "Data/Scripts/System".
class MenuTestBase : public optiontest::OptionTest {
protected:
    void SetUpTree() {
        MakeTree();
        std::filesystem::create_directories(root / "Web");
        std::filesystem::create_directories(root / "Saves");
        zoptions = &Start();
        const std::filesystem::path fixtures = std::filesystem::path(VELKOR_TEST_DATA) / "menu";
        const std::filesystem::path system = root / "Data" / "Scripts" / "System";
        std::filesystem::create_directories(system);
        for (const char* f : {"MENU.SRC", "MENU_CLASSES.D", "MENU_FIXTURE.D"})
            std::filesystem::copy_file(fixtures / f, system / f, std::filesystem::copy_options::overwrite_existing);
        const std::filesystem::path tex = root / "Data" / "Tex";
        // Font images keep every pixel: their folder asks for 32 bits, no mipmaps.
        const std::filesystem::path fonts = tex / "_fonts_32bit_nomip";
        WriteFont(fonts / "font_menu.tga", 255, 255, 255);
        WriteFont(fonts / "font_menu_hi.tga", 255, 255, 0);
        WriteFont(fonts / "font_small.tga", 255, 255, 255);
        WriteFont(fonts / "font_default.tga", 255, 255, 255);
        WritePicture(tex / "o.tga", 0, 255, 0);
        WritePicture(tex / "u.tga", 0, 0, 255);
        WritePicture(tex / "Desktop" / "thumb.tga", 255, 0, 0);
        WritePicture(tex / "Desktop" / "on.tga", 0, 255, 0);
        WritePicture(tex / "Desktop" / "off.tga", 64, 64, 64);
        zCFrameTimerTestAccess::SetClock(&clock);
        zCScriptParser::SetReparse(true);
        if (!zfontman) zfontman = new zCTextFontRegistry();
        zinput = &keys;
        g_soundSystem = &sound;
    }

    void StartMenus() {
        zCMenu::CreateParser();
        zCMenu::Startup();
    }

    void TearDownTree() {
        zCMenu::Shutdown();
        zCMenu::inGame = false;
        zCMenu::enterCallback = zCMenu::leaveCallback = zCMenu::frameCallback = nullptr;
        zCMenu::startThemeCallback = nullptr;
        zCView::ReleaseScreenView();
        delete zfontman;
        zfontman = nullptr;
        zinput = nullptr;
        g_soundSystem = nullptr;
        zCScriptParser::SetReparse(false);
        zCFrameTimerTestAccess::SetClock(nullptr);
        zoptions = nullptr;
    }

    // A script variable of the menu parser.
    int ScriptInt(const char* name) {
        zCScriptParser* p = zCMenu::GetParser();
        const zCScriptSymbol* s = p ? p->FindSymbol(name) : nullptr;
        int v = -1;
        if (s) s->GetIntValue(v, 0);
        return v;
    }

    zSTRING Ini(const char* section, const char* key) {
        return zoptions->EntryExists(section, key) ? zoptions->GetString(section, key) : zSTRING("<none>");
    }

    QuietClock clock;
    KeyQueue keys;
    RecordingSound sound;
};

// The demo's menu script calls functions that the game registers; in the
// engine's own tests stand-ins that do nothing take their places.
inline int GameMenuFunctionStandIn() { return 0; }

inline void RegisterGameMenuFunctionStandIns(zCScriptParser& parser) {
    for (const char* name : {"Apply_Options_Performance", "Apply_Options_Video", "Apply_Options_Audio",
                             "Apply_Options_Game", "Apply_Options_Controls"})
        parser.RegisterExternal(name, &GameMenuFunctionStandIn, zPAR_TYPE_VOID);
    parser.RegisterExternal("Update_ChoiceBox", &GameMenuFunctionStandIn, zPAR_TYPE_VOID, zPAR_TYPE_STRING);
}

}  // namespace menutest
