// Menus on the real devices, headless: keys pushed through the SDL input
// backend drive the fixture's options menu into the ini file, and a menu
// drawn on llvmpipe shows its highlighted item in the highlight font.
#include "engine/render/zRndD3D.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/ui/zInput_Win32.h"
#include "platform/error/error.h"
#include "platform/input/input.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Keys through the SDL backend

struct KeyScript {
    std::vector<int> keys;
    // The text the system's text input sends with the key of the same place
    // (none where the list is shorter or the text empty).
    std::vector<std::string> texts;
    size_t next = 0;
    int frame = 0;
    int held = 0;
};
KeyScript g_script;

// Called for every drawn menu frame: presses the next key for one frame,
// then leaves twenty frames before the next one.
void PressScriptedKeys() {
    ++g_script.frame;
    if (g_script.held) {
        plat::PushKeyEvent(g_script.held, false);
        g_script.held = 0;
        return;
    }
    if (g_script.frame % 20 != 0 || g_script.next >= g_script.keys.size()) return;
    const size_t at = g_script.next++;
    g_script.held = g_script.keys[at];
    plat::PushKeyEvent(g_script.held, true);
    if (at < g_script.texts.size() && !g_script.texts[at].empty()) plat::PushTextInput(g_script.texts[at]);
}

class MenuKeysTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        MenuTestBase::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(plat::InitWindowSystem()) << plat::LastError();
        SetUpTree();
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        input = std::make_unique<zCInput_Win32>();
        ASSERT_TRUE(input->HasKeyboardDevice());
        zinput = input.get();
        StartMenus();
    }
    void TearDown() override {
        TearDownTree();
        input.reset();
        zrenderer = nullptr;
        plat::ShutdownWindowSystem();
        MenuTestBase::TearDown();
    }
    viewtest::QuadRenderer renderer;
    std::unique_ptr<zCInput_Win32> input;
};

TEST_F(MenuKeysTest, KeysFromTheDeviceChangeTheOptionsAndTheIni) {
    zoptions->SetFloat("SOUND", "soundVolume", 0.5f);
    zoptions->SetInt("VIDEO", "detail", 2);
    zoptions->SetInt("GAME", "subtitles", 1);
    zCMenu* options = zCMenu::GetOrCreate("MENU_OPTIONS");
    // Slider one step right, down to the choice, space wraps it to the first
    // option and right takes the second, down to the button and start it,
    // then leave.
    g_script =
        KeyScript{{KEY_RIGHTARROW, KEY_DOWNARROW, KEY_SPACE, KEY_RIGHTARROW, KEY_DOWNARROW, KEY_RETURN, KEY_ESCAPE}};
    zCMenu::frameCallback = &PressScriptedKeys;
    EXPECT_FALSE(options->Run());
    EXPECT_EQ(g_script.next, g_script.keys.size());
    EXPECT_EQ(zoptions->GetFloat("SOUND", "soundVolume"), 0.75f);
    EXPECT_EQ(zoptions->GetInt("VIDEO", "detail"), 1);
    EXPECT_EQ(zoptions->GetInt("GAME", "subtitles"), 0);
    EXPECT_EQ(options->GetSelected(), 2);  // the button, two steps down
    ASSERT_TRUE(zoptions->Save("menu.ini"));
    const std::string ini = menutest::ReadFile(root / "System" / "menu.ini");
    EXPECT_NE(ini.find("detail=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("subtitles=0"), std::string::npos) << ini;
    options->Release();
}

// A German keyboard's "y" and "z" typed into the name field of a game set to
// the US layout: the field takes what the system's text input typed, not
// what the US key table would make of the keys ("zy").
TEST_F(MenuKeysTest, TheNameFieldTakesTheTextTheKeyboardTyped) {
    zoptions->SetString("GAME", "keyboardLayout", "00020409");
    zCInput::BuildKeyNameTable();
    zoptions->SetString("GAME", "playerName", "Hero");
    zCMenu::Shutdown();
    StartMenus();
    zCMenu* options = zCMenu::GetOrCreate("MENU_OPTIONS");
    // Down three times to the field, start it, empty it, type, accept, leave.
    g_script = KeyScript{{KEY_DOWNARROW, KEY_DOWNARROW, KEY_DOWNARROW, KEY_RETURN, 211, 44, 21, KEY_RETURN, KEY_ESCAPE},
                         {"", "", "", "", "", "y", "z"}};
    zCMenu::frameCallback = &PressScriptedKeys;
    EXPECT_FALSE(options->Run());
    EXPECT_EQ(g_script.next, g_script.keys.size());
    EXPECT_EQ(std::string(zoptions->GetString("GAME", "playerName")), "yz");
    options->Release();
}

// ---------------------------------------------------------------------------
// A picture on llvmpipe

class MenuPictureTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        MenuTestBase::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        SetUpTree();
        plat::WindowParams params;
        params.title = "menu test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        gl = std::make_unique<zCRnd_D3D>();
        gl->Vid_SelectScreenMode(1);
        ASSERT_EQ(gl->Vid_SetMode(1), 1);
        zrenderer = gl.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCView::InitScreenView(gl->screenWidth, gl->screenHeight, 32, nullptr);
        StartMenus();
    }
    void TearDown() override {
        TearDownTree();  // fonts and pictures go while the device lives
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        gl.reset();
        plat::DestroyMainWindow();
        MenuTestBase::TearDown();
    }
    std::unique_ptr<zCRnd_D3D> gl;
    std::unique_ptr<zCResourceManager> manager;
};

// Colour channels of a pixel that are lit (above 200), by mask.
struct Lit {
    bool r, g, b;
};
Lit PixelAt(const zTRndBufferDesc& d, int x, int y) {
    uint32_t p = 0;
    std::memcpy(&p, static_cast<uint8_t*>(d.buffer) + y * d.pitch + x * 4, 4);
    const auto channel = [&](uint32_t mask) {
        if (!mask) return false;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        return ((p & mask) >> shift) > 200;
    };
    return {channel(d.redMask), channel(d.greenMask), channel(d.blueMask)};
}

TEST_F(MenuPictureTest, TheHighlightedItemShowsTheHighlightFontColour) {
    zCMenu* menu = zCMenu::GetOrCreate("MENU_TWO");
    menu->LayoutItems();
    ASSERT_EQ(menu->GetSelected(), 0);
    gl->StartFrame();
    gl->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    zCView::screenView->DrawTree();
    gl->FlushAlphaSortQueue();
    zTRndBufferDesc desc;
    ASSERT_EQ(gl->Vid_Lock(desc), 1);
    ASSERT_NE(desc.buffer, nullptr);
    // The middle of the first glyph of each item ("A" is 5 pixels wide, "C" 2;
    // both ink all 12 rows), and a point left of the items.
    const auto sample = [&](int item, int dx) {
        int x, y, w, h;
        menu->GetItem(item)->GetInnerView()->GetPixelRect(x, y, w, h);
        return PixelAt(desc, x + dx, y + 6);
    };
    const Lit active = sample(0, 2), inactive = sample(1, 1);
    const Lit outside = PixelAt(desc, 1, 1);
    gl->Vid_Unlock();
    EXPECT_TRUE(active.r && active.g && !active.b) << "the yellow of font_menu_hi";
    EXPECT_TRUE(inactive.r && inactive.g && inactive.b) << "the white of font_menu";
    EXPECT_FALSE(outside.r || outside.g || outside.b);

    // The next frame after the selection moved shows the other item in the
    // highlight font: the texts drawn last frame are not reused.
    menu->SelectNext();
    ASSERT_EQ(menu->GetSelected(), 1);
    gl->StartFrame();
    gl->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    zCView::screenView->DrawTree();
    gl->FlushAlphaSortQueue();
    ASSERT_EQ(gl->Vid_Lock(desc), 1);
    const Lit first = sample(0, 2), second = sample(1, 1);
    gl->Vid_Unlock();
    EXPECT_TRUE(first.r && first.g && first.b) << "the white of font_menu";
    EXPECT_TRUE(second.r && second.g && !second.b) << "the yellow of font_menu_hi";
    menu->ClearLayout();
    menu->Release();
}

// A notice (a game that could not be loaded) over the menu: its lines stand
// whole inside a panel clear of the menu's items, wrapped to the panel, not
// at the screen's top edge; the next key takes it away without acting on the
// menu.
TEST_F(MenuPictureTest, ANoticeStandsWrappedInAPanelBesideTheItemsUntilAKey) {
    menutest::WritePicture(root / "Data" / "Tex" / "Desktop" / "console.tga", 0, 0, 96);
    zCMenu* menu = zCMenu::GetOrCreate("MENU_TWO");
    zCMenu::ShowNotice(
        "The world NOWHERE.VLK could not be loaded: the file is damaged or incomplete. "
        "The game goes back to the main menu, where another game may be started or a savegame "
        "loaded; nothing that was saved before is lost by this.");
    EXPECT_FALSE(zCMenu::GetPendingNotice().empty());  // no menu is open yet: it waits
    menu->LayoutItems();
    ASSERT_NE(menu->GetNoticeView(), nullptr);
    EXPECT_EQ(zCMenu::GetPendingNotice(), "");
    // The items the notice speaks of stay in sight.
    int nx1, ny1, nx2, ny2;
    menu->GetNoticeView()->GetScreenVirtualRect(nx1, ny1, nx2, ny2);
    for (int i = 0; i < menu->GetNumItems(); ++i) {
        int x1, y1, x2, y2;
        menu->GetItem(i)->GetScreenRect(x1, y1, x2, y2);
        EXPECT_TRUE(y2 < ny1 || y1 > ny2)
            << "item " << i << " at " << y1 << ".." << y2 << " under the notice at " << ny1 << ".." << ny2;
    }
    gl->StartFrame();
    gl->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    zCView::screenView->DrawTree();
    gl->FlushAlphaSortQueue();
    zTRndBufferDesc desc;
    ASSERT_EQ(gl->Vid_Lock(desc), 1);
    int px, py, pw, ph;
    menu->GetNoticeView()->GetPixelRect(px, py, pw, ph);
    EXPECT_GT(py, 480 / 4);
    EXPECT_LT(py + ph, 480 * 3 / 4);
    // The rows with white ink, and the bands of rows they form (a line each).
    std::vector<int> inkRows;
    bool inkOutside = false;
    for (int y = 0; y < 480; ++y) {
        bool ink = false;
        for (int x = 0; x < 640; ++x) {
            const Lit l = PixelAt(desc, x, y);
            if (!(l.r && l.g && l.b)) continue;
            const bool inside = x >= px && x < px + pw && y >= py && y < py + ph;
            ink = ink || inside;
            inkOutside = inkOutside || (!inside && y < 60);
        }
        if (ink) inkRows.push_back(y);
    }
    const Lit panel = PixelAt(desc, px + 2, py + 2);
    gl->Vid_Unlock();
    ASSERT_FALSE(inkRows.empty());
    // The font's glyphs are 12 rows high: the text wraps onto a second line.
    EXPECT_GT(inkRows.back() - inkRows.front() + 1, 12) << "the text wraps onto lines of its own";
    EXPECT_GT(inkRows.front(), py);
    EXPECT_LT(inkRows.back(), py + ph - 1);
    EXPECT_FALSE(inkOutside) << "nothing of it at the screen's top";
    EXPECT_FALSE(panel.r || panel.g) << "the panel's dark backdrop";

    const int selected = menu->GetSelected();
    EXPECT_EQ(menu->HandleInput(KEY_RETURN), 1);
    EXPECT_EQ(menu->GetNoticeView(), nullptr);
    EXPECT_EQ(menu->exitState, 0);
    EXPECT_EQ(menu->GetSelected(), selected);
    menu->ClearLayout();
    menu->Release();
}

}  // namespace
