// Script menus over the fixture menu script: loading, selection, keys,
// actions, sub-menus, and the items and kinds inside them.
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/ui/zConsole.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Fixture for tests on the small menu script. A test either queues keys and calls Run, which works
// them off until the menu ends, or lays a menu out with Laid and calls its methods directly. The
// screen, the parser and the options are set up anew for each test, so the order of the tests does
// not matter.
class MenuTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        MenuTestBase::SetUp();
        SetUpTree();
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        StartMenus();
        // A fatal failure here makes gtest skip the test body while TearDown still runs, so a
        // script whose classes do not fit shows up as this one failure and not as wrong values
        // later on.
        ASSERT_TRUE(zCMenu::AreScriptClassesUsable());
        ASSERT_TRUE(zCMenu::IsItemClassUsable());
    }
    void TearDown() override {
        // A key list too short to leave the loops it starts is reported here, for whichever test
        // queued it.
        EXPECT_EQ(keys.starved, 0) << "a loop ran out of keys";
        TearDownTree();
        // The global points at a member of this fixture, so it is cleared before the fixture goes;
        // otherwise it would dangle into the next test.
        zrenderer = nullptr;
        MenuTestBase::TearDown();
    }
    // Lays the menu out as a running one (on the open-menu stack) would be.
    zCMenu* Laid(const char* name) {
        zCMenu* m = zCMenu::GetOrCreate(name);
        // Selection, active item and window view are set up by the layout and not by GetOrCreate,
        // so tests that look at them without Run come through here. They undo it with ClearLayout.
        m->LayoutItems();
        return m;
    }
    viewtest::QuadRenderer renderer;
};

// ---------------------------------------------------------------------------
// Menus

TEST_F(MenuTest, ItemsComeFromTheNamedSlotsAndTheSelectionCountsInTheItemArray) {
    // Asked for in lower case, the menu is registered under the upper-case name. That is why Find
    // and the second GetOrCreate below return the same object and do not make another.
    zCMenu* menu = zCMenu::GetOrCreate("menu_main");
    EXPECT_EQ(menu->GetName(), "MENU_MAIN");
    EXPECT_FALSE(menu->IsPersistent());
    ASSERT_EQ(menu->GetNumItems(), 2);
    EXPECT_EQ(menu->GetItem(0)->GetName(), "MI_NEWGAME");
    EXPECT_EQ(menu->GetItem(1)->GetName(), "MI_OPTIONS");
    EXPECT_EQ(zCMenu::Find("MENU_MAIN"), menu);
    EXPECT_EQ(zCMenu::GetOrCreate("MENU_MAIN"), menu);
    menu->LayoutItems();
    EXPECT_EQ(menu->GetSelected(), 1);  // initialSelection 1: the second item, not script slot 1
    EXPECT_TRUE(menu->GetItem(1)->IsActive());
    // The info line from the script constants, the version text in the window.
    ASSERT_NE(menu->GetInfoView(), nullptr);
    int x, y;
    menu->GetInfoView()->GetVirtualPosition(x, y);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 7000);
    EXPECT_EQ(menu->GetWindowView()->GetFirstStoredText(), "1.28 (demo)");
    menu->ClearLayout();
    EXPECT_EQ(menu->GetWindowView(), nullptr);
}

TEST_F(MenuTest, AnInstanceWithoutSymbolGivesAnEmptyUnregisteredMenu) {
    const int before = zCMenu::GetNumRegistered();
    zCMenu* menu = zCMenu::GetOrCreate("NO_SUCH_MENU");
    EXPECT_EQ(menu->GetNumItems(), 0);
    // With no script instance to read from, the width keeps its default, which spans the full
    // virtual window.
    EXPECT_EQ(menu->Script().windowWidth, 8191);
    EXPECT_EQ(zCMenu::Find("NO_SUCH_MENU"), nullptr);
    EXPECT_EQ(zCMenu::GetNumRegistered(), before);
    keys.Push({KEY_RETURN, KEY_ESCAPE});  // nothing to execute; escape leaves
    EXPECT_FALSE(menu->Run());
    // This menu is not in the registry, so the test gives it up itself.
    menu->Release();
}

TEST_F(MenuTest, SelectionWrapsToTheFirstSelectableItemAndStaysWhenAloneSelectable) {
    zCMenu* wrap = Laid("MENU_WRAP");
    ASSERT_EQ(wrap->GetSelected(), 2);
    // Item 1 is grey. From 2 the selection wraps to 0, from 0 it passes over 1 to 2, and back from
    // 2 it passes over 1 again to 0.
    wrap->SelectNext();
    EXPECT_EQ(wrap->GetSelected(), 0);
    wrap->SelectNext();  // over the grey one
    EXPECT_EQ(wrap->GetSelected(), 2);
    wrap->SelectPrevious();
    EXPECT_EQ(wrap->GetSelected(), 0);
    wrap->ClearLayout();

    zCMenu* lonely = Laid("MENU_LONELY");
    ASSERT_EQ(lonely->GetSelected(), 1);  // the first selectable one
    // Each of these keys would move the selection if another item could take it. The item must
    // also still be active afterwards, so a move that lands on the same item may not leave it
    // without its highlight.
    for (int key : {KEY_DOWNARROW, KEY_UPARROW, KEY_TAB, MOUSE_WHEELUP}) {
        lonely->HandleInput(key);
        EXPECT_EQ(lonely->GetSelected(), 1) << key;
        EXPECT_TRUE(lonely->GetItem(1)->IsActive()) << key;
    }
    lonely->ClearLayout();
}

TEST_F(MenuTest, EscapeEndsAtOnceWithoutEventFunctionsAndTheFlagsReachTheNextExecution) {
    zCMenu* menu = zCMenu::GetOrCreate("MENU_MAIN");
    // Up moves from "Options" to "New game", and escape then leaves. Nothing is executed in
    // between, so both flags are still set after Run, and the script's escape function has not
    // been called.
    keys.Push({KEY_UPARROW, KEY_ESCAPE});
    EXPECT_FALSE(menu->Run());
    EXPECT_EQ(menu->GetEventFlag(EVT_ESCAPE), 1);
    EXPECT_EQ(menu->GetEventFlag(EVT_MOVED_UP), 1);
    EXPECT_EQ(ScriptInt("ESCAPECALLS"), 0);
    EXPECT_EQ(sound.Count(sound.started, "MENU_ESC"), 1);
    EXPECT_EQ(zCMenu::GetOpenDepth(), 0);

    // Run again and execute "Options", whose sub-menu is left with escape:
    // the item's escape function runs with that execution.
    keys.Push({KEY_RETURN, KEY_ESCAPE, KEY_ESCAPE});
    EXPECT_FALSE(menu->Run());
    EXPECT_EQ(ScriptInt("ESCAPECALLS"), 1);
    EXPECT_EQ(ScriptInt("CONFIRMCALLS"), 0);  // "Options" has no function for it
    // The flag was left over from the first run. The execution of "Options" handed it on and
    // cleared it, while the escape flag below was set again after that.
    EXPECT_EQ(menu->GetEventFlag(EVT_MOVED_UP), 0);
    EXPECT_EQ(menu->GetEventFlag(EVT_ESCAPE), 1);  // the last escape
}

TEST_F(MenuTest, EndMenuWritesTheActionAndPlaysTheNewGameSoundOnlyOutsideAGame) {
    struct Case {
        bool inGame;
        int newGameSounds;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        zCMenu::inGame = c.inGame;
        // Entry and sound list are emptied for each case, so that what the case before left behind
        // cannot satisfy the checks.
        zoptions->SetString("INTERNAL", "menuAction", "");
        sound.started.clear();
        zCMenu menu;
        // True tells the caller that the menu is to end; the console action in the next test
        // returns false and leaves it open.
        EXPECT_TRUE(menu.DoMenuAction(ACTION_END_MENU, "NEW_GAME", 0));
        EXPECT_EQ(Ini("INTERNAL", "menuAction"), "NEW_GAME");
        EXPECT_EQ(sound.Count(sound.started, "NEWGAME"), c.newGameSounds) << c.inGame;
    }
    zCMenu menu;
    EXPECT_TRUE(menu.DoMenuAction(ACTION_END_MENU, "new_game", 0));  // compared case-sensitively
    EXPECT_EQ(Ini("INTERNAL", "menuAction"), "new_game");
}

// The console takes a plain function as its handler, which has no way to reach the fixture, so the
// lines are collected in a global. Tests clear it before they use it.
std::vector<std::string> g_consoleLines;
int RecordLine(const zSTRING& line, zSTRING&) {
    g_consoleLines.push_back(line);
    return 1;
}

TEST_F(MenuTest, ConsoleLineRunsEachWordUpperCasedUntilAnEmptyOne) {
    zCConsole::mainConsole.AddCommandHandler(&RecordLine);
    struct Case {
        const char* parameter;
        std::vector<std::string> lines;
    };
    // The parameter is cut at the bars and not at spaces: "cheat god|" gives one line with its
    // space kept, then an empty piece that ends the run. In "x||y" the empty piece in the middle
    // keeps y from being run.
    const Case cases[] = {
        {"a|b", {"A", "B"}},
        {"cheat god|", {"CHEAT GOD"}},
        {"x||y", {"X"}},
        {"", {}},
    };
    zCMenu menu;
    for (const Case& c : cases) {
        g_consoleLines.clear();
        EXPECT_FALSE(menu.DoMenuAction(ACTION_CONSOLE_LINE, c.parameter, 0));
        EXPECT_EQ(g_consoleLines, c.lines) << c.parameter;
    }
    // Through an item of the options menu.
    g_consoleLines.clear();
    zCMenu* options = zCMenu::GetOrCreate("MENU_OPTIONS");
    // The options menu starts on its first item. One up wraps to "Done", the last, and the second
    // reaches the item with the console action. That action leaves the menu open, so escape is
    // needed to end it.
    keys.Push({KEY_UPARROW, KEY_UPARROW, KEY_RETURN, KEY_ESCAPE});
    EXPECT_FALSE(options->Run());
    EXPECT_EQ(g_consoleLines, (std::vector<std::string>{"A", "B"}));
}

// Counts how often the menu is really laid out, to show that a caller loses its layout while a
// sub-menu is open and gets a new one afterwards.
class LayoutCountingMenu : public zCMenu {
public:
    explicit LayoutCountingMenu(const zSTRING& name) : zCMenu(name) {}
    void LayoutItems() override {
        // Asked before the base call, since that call sets the state. A repeated call on a menu
        // already laid out is not counted.
        if (!IsLayoutDone()) ++layouts;
        zCMenu::LayoutItems();
    }
    int layouts = 0;
};

// The enter callback is a plain function too, so the menu to watch and the results pass through
// globals.
LayoutCountingMenu* g_caller = nullptr;
std::vector<bool> g_callerLaidOutAtEnter;
void RecordCallerLayout() {
    // The callback also runs when the caller itself is entered. At that moment the caller is the
    // top menu, so that call is left out and one entry is recorded per sub-menu opened.
    if (zCMenu::GetTopMenu() != g_caller) g_callerLaidOutAtEnter.push_back(g_caller->IsLayoutDone());
}

TEST_F(MenuTest, SubMenuHidesItsCallerAndEndMenuInsideItEndsTheCallerToo) {
    auto* main = new LayoutCountingMenu("MENU_MAIN");  // persistent: Shutdown deletes it
    EXPECT_TRUE(main->IsPersistent());
    g_caller = main;
    g_callerLaidOutAtEnter.clear();
    zCMenu::enterCallback = &RecordCallerLayout;
    // Options (selected first) opens the sub-menu; "Done" is its seventh item.
    keys.Push({KEY_RETURN, KEY_UPARROW, KEY_RETURN});
    EXPECT_TRUE(main->Run());
    EXPECT_EQ(Ini("INTERNAL", "menuAction"), "BACK_TO_GAME");
    EXPECT_EQ(g_callerLaidOutAtEnter, (std::vector<bool>{false}));
    EXPECT_EQ(main->layouts, 2);  // laid out on entering and again after the sub-menu
    EXPECT_FALSE(main->IsLayoutDone());
    EXPECT_EQ(zCMenu::Find("MENU_OPTIONS"), nullptr);  // the sub-menu was not persistent
    EXPECT_EQ(zCMenu::GetOpenDepth(), 0);

    // Back from the sub-menu: the caller's selection comes from its defaults again.
    keys.Push({KEY_RETURN, KEY_ESCAPE, KEY_ESCAPE});
    EXPECT_FALSE(main->Run());
    EXPECT_EQ(main->layouts, 4);
}

TEST_F(MenuTest, WindowRectangleFollowsTheSizeFlags) {
    // The screen is larger than 640x480 so that the size flag has something to scale: 640 / 800
    // and 480 / 600 are both 0.8. On the fixture's own screen the factor would be 1 and the flag
    // would not show.
    zCView::InitScreenView(800, 600, 32, nullptr);
    struct Case {
        int flags, x, y, width;
        int w, h, rx, ry;
    };
    // The size flag scales position and size: 8191 * 640 / 800 is 6552 after cutting off, and x
    // 800 becomes 640. Centring then replaces the script position by 4096 minus half the size, so
    // 6552 gives 820. Halves are cut off too: width 4001 gives 4096 - 2000 = 2096, and height 8191
    // gives 4096 - 4095 = 1.
    const Case cases[] = {
        {0, 100, 200, 8191, 8191, 8191, 100, 200},
        {MENU_SIZED_FOR_640x480, 800, 600, 8191, 6552, 6552, 640, 480},
        {MENU_SIZED_FOR_640x480 | MENU_CENTRED_WINDOW, 800, 600, 8191, 6552, 6552, 4096 - 3276, 4096 - 3276},
        {MENU_CENTRED_WINDOW, 0, 0, 4001, 4001, 8191, 4096 - 2000, 1},
    };
    for (const Case& c : cases) {
        // The script values are set through a derived class, so the rectangle can be tested
        // without a script instance for every combination of flags.
        struct Probe : zCMenu {
            void Set(int f, int x, int y, int w) {
                script.menuFlags = f, script.windowX = x, script.windowY = y, script.windowWidth = w;
            }
        } probe;
        probe.Set(c.flags, c.x, c.y, c.width);
        probe.ComputeScreenRect();
        int w, h, x, y;
        probe.GetScreenRect(w, h, x, y);
        EXPECT_EQ(w, c.w) << c.flags;
        EXPECT_EQ(h, c.h) << c.flags;
        EXPECT_EQ(x, c.rx) << c.flags;
        EXPECT_EQ(y, c.ry) << c.flags;
    }
}

TEST_F(MenuTest, ExtendedOnlyAndHiddenItemsTakeNoPart) {
    struct Case {
        bool extended;
        int hide;
        bool extendedShown, hideableSelectable;
        int selected;
    };
    // Item 0 belongs to the extended menu, item 1 is hidden while hideMe is 1, and item 2 is
    // plain. The selection falls to the first item that takes part, so the three cases end on 2, 1
    // and 0.
    const Case cases[] = {
        {false, 1, false, false, 2},
        {false, 0, false, true, 1},
        {true, 0, true, true, 0},
    };
    for (const Case& c : cases) {
        // Items are shared and keep their state: start afresh each time.
        zCMenu::Shutdown();
        // The options are written after the old menus are gone and before the new ones start, so
        // nothing made for this case can have read the values of the case before.
        zoptions->SetBool("INTERNAL", "extendedMenu", c.extended);
        zoptions->SetInt("GAME", "hideMe", c.hide);
        StartMenus();
        zCMenu* menu = zCMenu::GetOrCreate("MENU_HIDE");
        menu->AttachInput();
        menu->LayoutItems();
        EXPECT_EQ(menu->GetItem(0)->IsShown(), c.extendedShown) << c.extended;
        EXPECT_EQ(menu->GetItem(0)->GetOwner() != nullptr, c.extendedShown) << c.extended;  // never opened
        EXPECT_EQ(menu->GetItem(1)->IsSelectable(), c.hideableSelectable) << c.hide;
        EXPECT_EQ(menu->GetSelected(), c.selected) << c.extended << c.hide;
        menu->ClearLayout();
    }
}

// ---------------------------------------------------------------------------
// Items

TEST_F(MenuTest, CreateSharesListedItemsAndCountsTheirUses) {
    zCMenuItem* a = zCMenuItem::Create("mi_lines");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetUseCount(), 2);  // the creator and the list
    zCMenuItem* b = zCMenuItem::Create("MI_LINES");
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->GetUseCount(), 3);
    // FindByName takes a use just as Create does, so every successful find has to be paired with
    // ReleaseUse.
    EXPECT_EQ(zCMenuItem::FindByName("Mi_Lines"), a);
    EXPECT_EQ(a->GetUseCount(), 4);
    EXPECT_EQ(zCMenuItem::FindByName("MI_UNKNOWN"), nullptr);
    // Three uses were taken here, two by Create and one by FindByName. Giving them back leaves the
    // list's own, 4 - 3 = 1, so the item lives on and each call returns false.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(a->ReleaseUse());  // persistent
    EXPECT_EQ(zCMenuItem::Create(""), nullptr);
    // captions 0 and 2: three lines, the help line empty, each line in the
    // form the item shows it.
    EXPECT_EQ(a->GetNumLines(), 3);
    EXPECT_EQ(a->GetTextLine(1), "");
    EXPECT_EQ(a->GetTextLine(2), "third\n---\n");
    // Indexes 3 and -1 lie outside the three lines and give an empty text.
    EXPECT_EQ(a->GetTextLine(3), "");
    EXPECT_EQ(a->GetTextLine(-1), "");
}

TEST_F(MenuTest, UnknownNamesAndIllegalKindsAreFatal) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"MI_NOWHERE", "C: zmenu_item(zCMenuItem::Create): MenuItem not known: MI_NOWHERE"},
        {"MENU_MAIN", "C: zmenu_item(zCMenuItem::Create): MenuItem not known: MENU_MAIN"},  // not an item
        {"MI_ILLEGAL", "C: zmenu_item(zCMenuItem::Create): Illegal item type: 4"},
    };
    for (const Case& c : cases) {
        // Catcher and log capture are made anew for each case, so the counts start at zero. With
        // the catcher in place Create goes on after the fatal message and returns null.
        testsupport::FatalCatcher fatal;
        testsupport::LogCapture capture;
        EXPECT_EQ(zCMenuItem::Create(c.name), nullptr);
        EXPECT_EQ(fatal.Count(), 1) << c.name;
        EXPECT_EQ(capture.Count(c.text), 1) << c.name;
    }
}

TEST_F(MenuTest, TextFormattingAndHighlightFontNames) {
    // Each <hr> brings its own newline before and after the dashes, so two in a row leave an empty
    // line between them. In the second pair the input holds a backslash and an n as two
    // characters, the way a script text does, and they become one real newline.
    const std::pair<const char*, const char*> texts[] = {
        {"one<hr>two", "one\n---\ntwo"},
        {"a\\nb", "a\nb"},
        {"<hr><hr>", "\n---\n\n---\n"},
        {"plain", "plain"},
    };
    for (const auto& [in, out] : texts) {
        zSTRING s = in;
        zCMenuItem::FormatText(s);
        EXPECT_EQ(s, out) << in;
    }
    // The suffix goes before the first dot and not the last, so "a.b.tga" becomes "a_hi.b.tga".
    // Without a dot it goes to the end, and a name that already carries it stays as it is.
    const std::pair<const char*, const char*> fonts[] = {
        {"font_menu.tga", "font_menu_hi.tga"},
        {"a.b.tga", "a_hi.b.tga"},
        {"font", "font_hi"},
        {"FONT_HI.TGA", "FONT_HI.TGA"},
    };
    for (const auto& [in, out] : fonts) EXPECT_EQ(zCMenuItem::HighlightFontName(in), out) << in;
}

TEST_F(MenuTest, GreyedAndOutsideGameItemsLookGreyAndCannotBeSelected) {
    zCMenu* wrap = Laid("MENU_WRAP");
    zCMenuItem* grey = wrap->GetItem(1);
    EXPECT_FALSE(grey->IsSelectable());
    const zRGBA c = grey->GetInnerView()->GetFontColor();
    // The channels go into int vectors so that one check covers all four and a failure prints them
    // as numbers.
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, c.alpha}), (std::vector<int>{175, 175, 175, 220}));
    // The active item has the highlight font; the others the normal one.
    zCMenuItem* active = wrap->GetItem(2);
    ASSERT_NE(active->GetHighlightFont(), nullptr);
    EXPECT_NE(active->GetHighlightFont(), active->GetNormalFont());
    EXPECT_EQ(active->GetInnerView()->GetTextFont(), active->GetHighlightFont());
    EXPECT_EQ(wrap->GetItem(0)->GetInnerView()->GetTextFont(), wrap->GetItem(0)->GetNormalFont());
    wrap->ClearLayout();

    // Set before the layout, which works out from it what can be selected.
    zCMenu::inGame = true;
    zCMenu* main = Laid("MENU_MAIN");
    zCMenuItem* newGame = main->GetItem(0);
    EXPECT_FALSE(newGame->IsSelectable());
    EXPECT_EQ(newGame->GetInnerView()->GetFontColor().r, 175);
    EXPECT_EQ(main->GetSelected(), 1);  // initialSelectionInGame 0 names a disabled item
    main->ClearLayout();
}

TEST_F(MenuTest, AKeyFunctionReturningZeroLetsTheKeyReachTheMenu) {
    zCMenu* menu = zCMenu::GetOrCreate("MENU_PASS");
    // Return starts the modal item; down reaches the menu behind it; escape
    // ends the item's loop and, passed on, the menu too.
    keys.Push({KEY_RETURN, KEY_DOWNARROW, KEY_ESCAPE, KEY_ESCAPE});
    EXPECT_FALSE(menu->Run());
    // The two calls are the down key and the escape that ends the item's loop. Return came
    // earlier, when the item did not yet hold the keys.
    EXPECT_EQ(ScriptInt("KEYCALLS"), 2);
    EXPECT_EQ(menu->GetSelected(), 1);
    EXPECT_EQ(menu->GetEventFlag(EVT_MOVED_DOWN), 0);  // cleared by the execution pass
    zCMenuItem* run = menu->GetItem(0);
    EXPECT_FALSE(run->IsActive());
}

// A slider started by an item's action runs modally: highlighted and first in
// the key chain, it swallows the keys (the menu behind it keeps its
// selection) until escape; then it is out of the chain and plain again.
int slidingFrames = 0;

void CountSlidingFrames() {
    // FindByName returns null until the slider has been made, and the cast passes that on, so
    // early frames are simply not counted.
    auto* s = dynamic_cast<zCMenuItemSlider*>(zCMenuItem::FindByName("MI_ZERO_SLIDER"));
    if (!s) return;
    // Highlighted and enabled for input together is the mark of a slider running modally; a slider
    // that is merely selected does not count.
    if (s->IsActive() && s->IsInputHandlerEnabled()) ++slidingFrames;
    // Without this the use count would grow by one with every frame.
    s->ReleaseUse();
}

TEST_F(MenuTest, ASliderRunByAnActionHoldsTheKeysUntilEscape) {
    slidingFrames = 0;
    zCMenu::frameCallback = &CountSlidingFrames;
    zCMenu* menu = zCMenu::GetOrCreate("MENU_SLIDE");
    // Return starts the slider, which swallows the down key. The first escape ends the slider's
    // loop and the second ends the menu.
    keys.Push({KEY_RETURN, KEY_DOWNARROW, KEY_ESCAPE, KEY_ESCAPE});
    EXPECT_FALSE(menu->Run());
    // The exact number of frames is not part of the contract, so this is a lower bound.
    EXPECT_GE(slidingFrames, 2) << "the run's frames before the down key and the escape";
    EXPECT_EQ(menu->GetSelected(), 0) << "the down key stayed with the slider";
    auto* slider = dynamic_cast<zCMenuItemSlider*>(zCMenuItem::FindByName("MI_ZERO_SLIDER"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(slider->IsActive());
    EXPECT_FALSE(slider->IsInputHandlerEnabled());
    slider->ReleaseUse();
    // The callback is global, so it is taken out again before other tests draw frames.
    zCMenu::frameCallback = nullptr;
}

// ---------------------------------------------------------------------------
// Kinds

TEST_F(MenuTest, ChoicesWrapOnlyWithSpaceAndNeverSelectAHashTitle) {
    zoptions->SetInt("VIDEO", "detail", 2);
    zoptions->SetInt("VIDEO", "quality", 4);
    zCMenu* options = Laid("MENU_OPTIONS");
    auto* choice = dynamic_cast<zCMenuItemChoice*>(options->GetItem(1));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->CountOptions(), 3);
    EXPECT_EQ(choice->GetIndex(), 2);
    // The menu's left and right keys act on the selected item.
    options->SelectNext();
    ASSERT_EQ(options->GetSelected(), 1);
    // The choice stands on 2, the last of its three options. Right stops there, space goes round
    // to 0, and left then stops at 0 without going back to 2.
    options->HandleInput(KEY_RIGHTARROW);
    EXPECT_EQ(choice->GetIndex(), 2);
    options->HandleInput(KEY_SPACE);
    EXPECT_EQ(choice->GetIndex(), 0);
    EXPECT_EQ(Ini("VIDEO", "detail"), "0");
    options->HandleInput(KEY_LEFTARROW);
    EXPECT_EQ(choice->GetIndex(), 0);
    EXPECT_EQ(choice->GetInnerView()->GetFirstStoredText(), "low");
    options->ClearLayout();

    zCMenuItem* item = zCMenuItem::Create("MI_HASH_CHOICE");
    auto* hash = dynamic_cast<zCMenuItemChoice*>(item);
    ASSERT_NE(hash, nullptr);
    zCViewWindow parent(0, 0, 8192, 8192);
    zCView::screenView->AddChild(&parent);
    hash->OpenIn(&parent);
    EXPECT_EQ(hash->GetLowestIndex(), 1);
    EXPECT_EQ(hash->CountOptions(), 4);
    EXPECT_EQ(hash->GetIndex(), 1);  // 4 is past the options: the lowest
    // The title at index 0 is counted as an option but cannot be chosen, so the range is 1 to 3.
    // Starting from 1, a step back stays at 1 or wraps to 3, a step on from 3 wraps to 1, and
    // steps of 5 stop at the ends. Each row starts from the result of the one before.
    const struct {
        int step;
        bool wrap;
        int index;
    } steps[] = {{-1, false, 1}, {-1, true, 3}, {1, true, 1}, {5, false, 3}, {-5, false, 1}};
    for (const auto& s : steps) {
        hash->ChangeValue(s.step, s.wrap);
        EXPECT_EQ(hash->GetIndex(), s.index) << s.step << s.wrap;
    }
    EXPECT_EQ(hash->GetInnerView()->GetFirstStoredText(), "low");
    hash->Close();
    item->ReleaseUse();
    // The parent lives on the stack, so the screen view has to let go of it before the test
    // returns. The item is closed first, while its parent is still in place.
    zCView::screenView->RemoveChild(&parent);
}

TEST_F(MenuTest, SlidersStepAndWriteOnlyChangedValues) {
    zoptions->SetFloat("SOUND", "soundVolume", 0.75f);
    zoptions->SetFloat("SOUND", "zeroSteps", 0.0f);
    zCViewWindow parent(0, 0, 8192, 8192);
    zCView::screenView->AddChild(&parent);
    struct Case {
        const char* name;
        const char* key;
        int stepWidth, startPosition;
        std::vector<int> positions;  // after each step right
    };
    // At 0.75 the first slider stands on 3, and one step takes it to 4 and the value to 1.0, so a
    // step is worth 0.25. The second has a single step that covers the whole range from 0 to 1.0.
    const Case cases[] = {
        {"MI_SLIDER", "soundVolume", 1997, 3, {4, 4}},
        {"MI_ZERO_SLIDER", "zeroSteps", 7992, 0, {1, 1}},  // 0 steps acts as one
    };
    for (const Case& c : cases) {
        auto* slider = dynamic_cast<zCMenuItemSlider*>(zCMenuItem::Create(c.name));
        ASSERT_NE(slider, nullptr);
        slider->OpenIn(&parent);
        EXPECT_EQ(slider->GetStepWidth(), c.stepWidth) << c.name;
        EXPECT_EQ(slider->GetPosition(), c.startPosition) << c.name;
        ASSERT_NE(slider->GetThumb(), nullptr);
        slider->ChangeValue(1, false);
        EXPECT_EQ(slider->GetPosition(), c.positions[0]);
        EXPECT_EQ(zoptions->GetFloat("SOUND", c.key), 1.0f) << c.name;
        // The 0.5 is a marker put into the option behind the slider's back. Had the step at the
        // end written its value, the option would read 1.0 again.
        zoptions->SetFloat("SOUND", c.key, 0.5f);  // a further step at the end writes nothing
        slider->ChangeValue(1, false);
        EXPECT_EQ(slider->GetPosition(), c.positions[1]);
        EXPECT_EQ(zoptions->GetFloat("SOUND", c.key), 0.5f) << c.name;
        int x1, y1, x2, y2;
        slider->GetThumb()->GetVirtualRect(x1, y1, x2, y2);
        // The thumb is centred on its position: 1997 * 4 = 7988, plus the left offset of 100, less
        // half the thumb's width.
        EXPECT_EQ(x1, c.stepWidth * slider->GetPosition() - (x2 - x1) / 2 + 100) << c.name;
        slider->Close();
        EXPECT_EQ(slider->GetThumb(), nullptr);
        slider->ReleaseUse();
    }
    zCView::screenView->RemoveChild(&parent);
}

TEST_F(MenuTest, InputFieldsWriteOnlyAcceptedChangedTexts) {
    struct Case {
        const char* stored;  // null: no entry
        std::vector<int> keys;
        const char* shown;
        const char* written;  // "<none>": no entry afterwards
    };
    // The case without an entry has to stay first, since the later ones store playerName and
    // nothing in the loop removes it. In the fourth case two backspaces turn "Hero" into "He" and
    // the typed x makes "Hex".
    const Case cases[] = {
        {nullptr, {KEY_RETURN}, "---", "<none>"},  // left empty: "---" again
        {"Hero", {45, KEY_ESCAPE}, "Hero", "Hero"},  // escape writes nothing
        {"Hero", {MOUSE_BUTTONRIGHT}, "Hero", "Hero"},
        {"Hero", {KEY_BACKSPACE, KEY_BACKSPACE, 45, KEY_RETURN}, "Hex", "Hex"},
        {"Hero", {211, KEY_RETURN}, "", ""},  // delete empties it
    };
    for (const Case& c : cases) {
        // The field reads its entry when it is made.
        zCMenu::Shutdown();
        if (c.stored) zoptions->SetString("GAME", "playerName", c.stored);
        StartMenus();
        zCMenu* options = zCMenu::GetOrCreate("MENU_OPTIONS");
        // Down three times to the field, run it, then leave the menu.
        keys.Push({KEY_DOWNARROW, KEY_DOWNARROW, KEY_DOWNARROW, KEY_RETURN});
        for (int k : c.keys) keys.PushTyped(k, k == 45 ? 'x' : 0);  // 45 types x, the others edit
        // The last key of each case ends the field's own loop, so one more escape is needed to
        // leave the menu.
        keys.Push({KEY_ESCAPE});
        EXPECT_FALSE(options->Run());
        zCMenuItem* field = zCMenuItem::FindByName("MI_NAME");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetTextLine(0), c.shown) << c.shown;
        EXPECT_EQ(Ini("GAME", "playerName"), c.written) << c.shown;
        field->ReleaseUse();
        options->Release();
    }
}

TEST_F(MenuTest, TextEditStopsAtTheMaximumLength) {
    zCMenu* menu = zCMenu::GetOrCreate("MENU_MAIN");
    zCMenuItem* item = menu->GetItem(0);
    zSTRING text = "ab";
    // The text starts with two characters and may hold 80, so 78 of the 85 typed ones are taken
    // and the last 7 are dropped. Typing adds at the end, which makes the start "aba".
    for (int i = 0; i < 85; ++i) keys.PushTyped(30, 'a');
    keys.Push({KEY_RETURN, KEY_ESCAPE});
    // ProcessText reads keys in a loop of its own. Calling it from Enter lets it run inside an
    // open menu without a script action to start it. Return accepts the text, and the escape
    // behind it ends the editor menu.
    struct Editor : zCMenu {
        zCMenuItem* item = nullptr;
        zSTRING* text = nullptr;
        bool result = false;
        void Enter() override {
            // The base call comes first so that the menu has been entered before the edit loop
            // starts.
            zCMenu::Enter();
            result = item->ProcessText(*text, 80);
        }
    } editor;
    editor.item = item;
    editor.text = &text;
    EXPECT_FALSE(editor.Run());
    EXPECT_TRUE(editor.result);
    EXPECT_EQ(text.size(), 80u);
    EXPECT_EQ(text.substr(0, 3), "aba");
    EXPECT_EQ(item->GetTextLine(0), text);
}

TEST_F(MenuTest, ButtonsToggleTheirOptionAndPicture) {
    zoptions->SetInt("GAME", "subtitles", 0);
    zCMenu* options = zCMenu::GetOrCreate("MENU_OPTIONS");
    auto* button = dynamic_cast<zCMenuItemButton*>(options->GetItem(2));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetState(), 0);
    EXPECT_EQ(button->GetPictureName(), "off.tga");
    // Two downs reach the button. The three returns take the state from 0 to 1, back to 0 and to 1
    // again, so both directions are covered and the end differs from the start.
    keys.Push({KEY_DOWNARROW, KEY_DOWNARROW, KEY_RETURN, KEY_RETURN, KEY_RETURN, KEY_ESCAPE});
    EXPECT_FALSE(options->Run());
    EXPECT_EQ(Ini("GAME", "subtitles"), "1");
    EXPECT_EQ(button->GetPictureName(), "ON.TGA");
    EXPECT_EQ(button->GetState(), 1);
}

TEST_F(MenuTest, ListArrowsFollowTheVisibleEntries) {
    zCMenuItem* item = zCMenuItem::Create("MI_LIST");
    auto* list = dynamic_cast<zCMenuItemList*>(item);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 30; ++i) list->AddEntry({zSTRING("entry ") + zSTRING(i), "", nullptr});
    zCViewWindow parent(0, 0, 8192, 8192);
    zCView::screenView->AddChild(&parent);
    list->OpenIn(&parent);
    // An arrow counts as shown while it is a child of the list; the arrow object itself stays
    // available when it is not shown.
    const auto shown = [&](zCView* arrow) {
        const auto& ch = list->GetChildren();
        return std::find(ch.begin(), ch.end(), arrow) != ch.end();
    };
    EXPECT_FALSE(shown(list->GetUpArrow()));
    EXPECT_TRUE(shown(list->GetDownArrow()));
    // With the last entry in view there is nothing below, so the down arrow goes and the up arrow
    // comes. Home turns this round.
    list->HandleInput(207);  // end
    EXPECT_EQ(list->GetCursor(), 29);
    EXPECT_TRUE(shown(list->GetUpArrow()));
    EXPECT_FALSE(shown(list->GetDownArrow()));
    list->HandleInput(199);  // home
    EXPECT_EQ(list->GetTop(), 0);
    EXPECT_FALSE(shown(list->GetUpArrow()));
    // The cursor is already on the first entry and does not wrap to the last.
    list->HandleInput(MOUSE_WHEELUP);
    EXPECT_EQ(list->GetCursor(), 0);
    list->Close();
    list->ClearEntries();
    // No keys are queued, so a loop started here would also be reported by the starved check in
    // TearDown.
    EXPECT_FALSE(list->RunModal());  // no entries: no loop
    item->ReleaseUse();
    zCView::screenView->RemoveChild(&parent);
}

TEST_F(MenuTest, ScrollingTextShowsItsLastPageFirst) {
    zCMenuItem* item = zCMenuItem::Create("MI_SCROLL");
    auto* text = dynamic_cast<zCMenuItemText*>(item);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetMode(), 2);
    zCViewWindow parent(0, 0, 8192, 8192);
    zCView::screenView->AddChild(&parent);
    text->OpenIn(&parent);
    zSTRING full;
    // The separator is a backslash and an n, as in a script text. The last line gets none, which
    // keeps the total at 30 without an empty line at the end.
    for (int i = 1; i <= 30; ++i) full += zSTRING("line") + zSTRING(i) + (i < 30 ? "\\n" : "");
    text->SetTextLine(full, 0, false);
    ASSERT_EQ(text->GetLinesPerPage(), 10);
    EXPECT_EQ(text->GetTotalLines(), 30);
    // Lines count from 1, so the last full page of ten starts at 30 - 10 + 1 = 21.
    EXPECT_EQ(text->GetFirstLine(), 21);
    // The page counter is one of the item's own text lines. It is found by its slash, which the
    // "line" texts do not contain.
    const auto pageText = [&] {
        for (const zCViewText* t : text->GetTextLines())
            if (t->text.find('/') != std::string::npos) return std::string(t->text);
        return std::string();
    };
    EXPECT_EQ(pageText(), "3/3  (68%)");  // (21 * 100 - 100) / 29
    EXPECT_EQ(text->GetInnerView()->GetTextLines().back()->text, "line21");  // oldest: the top line
    // This table hides the fixture's key queue, and its keys go straight to HandleInput. Each row
    // starts where the last one ended: page keys move by 10, arrows by 1 and the wheel by 2. The
    // end key goes to 30, past the opening page at 21, so that the last line stands at the top,
    // and page up from there gives 20.
    const struct {
        int key, first;
    } keys[] = {{199, 1},  {KEY_UPARROW, 1},      {209, 11}, {KEY_DOWNARROW, 12}, {MOUSE_WHEELDOWN, 14},
                {207, 30}, {MOUSE_WHEELDOWN, 30}, {201, 20}};
    for (const auto& k : keys) {
        EXPECT_EQ(text->HandleInput(k.key), 1);
        EXPECT_EQ(text->GetFirstLine(), k.first) << k.key;
    }
    text->Close();
    item->ReleaseUse();
    zCView::screenView->RemoveChild(&parent);
}

}  // namespace

// ---------------------------------------------------------------------------
// The demo's own menu script

class DemoMenuTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        MenuTestBase::SetUp();
        SetUpTree();
        const std::filesystem::path demo = std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." /
                                           "data" / "_WORK" / "DATA" / "SCRIPTS" / "SYSTEM";
        const std::filesystem::path system = root / "Data" / "Scripts" / "System";
        // The base's own scripts are removed first so that none of them mixes with the demo's. The
        // demo files are copied into the test tree, so the test works on copies.
        std::filesystem::remove_all(system);
        std::filesystem::create_directories(system);
        for (const auto& entry : std::filesystem::directory_iterator(demo))
            if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), system / entry.path().filename());
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        // The menu script calls functions the game registers; stand-ins
        // take their places here.
        zCMenu::CreateParser();
        // This has to stand between its neighbours: the parser must exist to take the functions,
        // and they must be known to it before the menus are started with the script.
        menutest::RegisterGameMenuFunctionStandIns(*zCMenu::GetParser());
        StartMenus();
    }
    void TearDown() override {
        TearDownTree();
        zrenderer = nullptr;
        MenuTestBase::TearDown();
    }
    viewtest::QuadRenderer renderer;
};

TEST_F(DemoMenuTest, MainAndOptionsMenusReachTheirOptions) {
    ASSERT_TRUE(zCMenu::AreScriptClassesUsable());
    zoptions->SetFloat("SOUND", "soundVolume", 0.5f);
    zoptions->SetInt("GAME", "bloodDetail", 3);
    zoptions->SetInt("SOUND", "musicEnabled", 1);
    zCMenu* main = zCMenu::GetOrCreate("MENU_MAIN");
    // The key list below counts its way through the items, so a menu of another size stops the
    // test here and does not send the keys to the wrong items.
    ASSERT_EQ(main->GetNumItems(), 7);
    // Outside a game, saving and going back are passed over: down past
    // loading to the options; a step on the volume label moves the slider
    // beside it; down to blood, right wraps nothing (stays on "much"), space
    // wraps to "none"; down to music, left turns it "off"; down past the
    // quality and the resolution to the name, type "x"; leave the options:
    // the main menu is laid out again on "New game", which ends it.
    keys.Push({KEY_DOWNARROW, KEY_DOWNARROW, KEY_RETURN, KEY_LEFTARROW, KEY_DOWNARROW, KEY_RIGHTARROW, KEY_SPACE,
               KEY_DOWNARROW, KEY_LEFTARROW, KEY_DOWNARROW, KEY_DOWNARROW, KEY_DOWNARROW, KEY_RETURN});
    keys.PushTyped(45, 'x');
    keys.Push({KEY_RETURN, KEY_ESCAPE, KEY_RETURN});
    EXPECT_TRUE(main->Run());
    EXPECT_EQ(Ini("INTERNAL", "menuAction"), "NEW_GAME");
    // One step to the left on the label takes the slider from 0.5 to 0.4, so a step is worth a
    // tenth.
    EXPECT_EQ(zoptions->GetFloat("SOUND", "soundVolume"), 0.4f);
    // The start value 3 is the last choice. Right leaves it there and space wraps to 0; if right
    // had wrapped as well, space would have ended on 1.
    EXPECT_EQ(zoptions->GetInt("GAME", "bloodDetail"), 0);
    EXPECT_EQ(zoptions->GetInt("SOUND", "musicEnabled"), 0);
    EXPECT_EQ(Ini("INTERNAL", "idUserName"), "x");
    // Checked here because this fixture's TearDown, unlike that of MenuTest, does not look at it.
    EXPECT_EQ(keys.starved, 0);
    main->Release();
}
