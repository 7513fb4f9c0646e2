/*
 * Checks how the controls menu changes key bindings and stores them in the options. The fixture
 * writes two bindings and one default before it starts the menus, then lays the menu out over
 * them. The tests queue key presses or run commands, then compare the item texts with the entries
 * in [KEYS], since both have to change together. The menu is deleted before the tree and the
 * options under it are torn down.
 */
#include "engine/ui/tests/zMenu_testsupport.h"
#include "game/session/oMenu_Main.h"
#include "game/session/tests/oSessionAccess_testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// In the option strings each code takes four hex digits, low byte first: 1e003000 is 0x1e = 30,
// then 0x30 = 48, so kA and kB.
constexpr int kA = 30, kB = 48, kC = 46, kW = 17;

class ChgKeysTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        SetUpTree();
        const fs::path system = root / "Data" / "Scripts" / "System";
        disktest::Touch(system / "ANSWER.D", "CONST STRING MENU_ANSWER = \"LEAVE_GAME\";\n");
        zCInput::BuildKeyNameTable();
        // keyUp: A, B; keyDown: C; the default of keyUp is W.
        zoptions->SetString("KEYS", "keyUp", "1e003000");
        zoptions->SetString("KEYS", "keyDown", "2e00");
        zoptions->SetString("KEYSDEFAULT0", "keyUp", "1100");
        StartMenus();
        menu = new oCMenu_ChgKeys("MENU_OPT_CONTROLS");
        menu->LayoutItems();
        up = menu->GetItem(1);
        down = menu->GetItem(2);
        ASSERT_NE(up, nullptr);
        ASSERT_NE(down, nullptr);
    }
    void TearDown() override {
        menu->ClearLayout();
        delete menu;
        TearDownTree();
        OptionTest::TearDown();
    }
    static zSTRING Name(int code) { return zCInput::GetKeyName(code); }

    oCMenu_ChgKeys* menu = nullptr;
    zCMenuItem* up = nullptr;
    zCMenuItem* down = nullptr;
};

}  // namespace

TEST_F(ChgKeysTest, ACapturedThirdKeyDropsTheOldestAndLeavesTheOtherActionWithout) {
    EXPECT_EQ(oCMenu_ChgKeysTestAccess::KeyTexts(*menu, up).first, Name(kA));
    EXPECT_EQ(up->GetTextLine(0), Name(kA) + ", " + Name(kB));

    keys.Push({kC});
    menu->RunCommandText("RUN MI_KEY_UP");
    // An action holds two keys: with A and B bound, C pushes out A and B moves to the front,
    // stored as 30002e00 (48, 46).
    EXPECT_EQ(oCMenu_ChgKeysTestAccess::KeyTexts(*menu, up), std::make_pair(Name(kB), Name(kC)));
    EXPECT_EQ(zoptions->GetString("KEYS", "keyUp"), "30002e00");
    // The key is taken from keyDown, on screen and in [KEYS].
    EXPECT_EQ(down->GetTextLine(0), "???");
    EXPECT_EQ(zoptions->GetString("KEYS", "keyDown"), "");
}

TEST_F(ChgKeysTest, EscapeWhileCapturingLeavesTheBinding) {
    keys.Push({KEY_ESCAPE});
    menu->RunCommandText("RUN MI_KEY_UP");
    EXPECT_EQ(oCMenu_ChgKeysTestAccess::KeyTexts(*menu, up), std::make_pair(Name(kA), Name(kB)));
    EXPECT_EQ(zoptions->GetString("KEYS", "keyUp"), "1e003000");
}

TEST_F(ChgKeysTest, DeleteThenLeavingTheMenuRestoresTheDefault) {
    ASSERT_EQ(menu->GetSelected(), 0);
    EXPECT_EQ(menu->HandleInput(211), 1);
    EXPECT_EQ(up->GetTextLine(0), "");
    EXPECT_EQ(zoptions->GetString("KEYS", "keyUp"), "");
    // The entry stays empty only while the menu is open; leaving writes the default 1100 (0x11 =
    // 17, kW) back.
    menu->Dismiss();
    EXPECT_EQ(zoptions->GetString("KEYS", "keyUp"), "1100");
    EXPECT_EQ(Name(kW).empty(), false);
}

TEST_F(ChgKeysTest, SetDefaultRestoresEveryBindingFromTheDefaultSet) {
    menu->RunCommandText("SETDEFAULT");
    EXPECT_EQ(zoptions->GetString("KEYS", "keyUp"), "1100");
    EXPECT_EQ(up->GetTextLine(0), Name(kW));
}
