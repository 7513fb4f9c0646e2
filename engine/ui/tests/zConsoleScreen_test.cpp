/*
 * Drives consoles that are shown on a screen view: opening and closing, the texts in their
 * windows, typed assignments, array elements, the history limit and the instance editor. The
 * fixture installs a test renderer, a 640 by 480 screen view and a small font before each test and
 * takes the view and renderer away afterwards. Input goes in either through Type, which sends keys
 * to EditLine as a user would, or through RunCommandLine, which skips the upper-casing of typed
 * lines. Results are read from the bound variables and, through Shown, from the console's view.
 */
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/script/zScriptBlock.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zConsole.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Names handed to OnChanged, in call order. The list outlives a test, so SetUp empties it.
std::vector<zSTRING> changed;
void OnChanged(const zSTRING& name) { changed.push_back(name); }

class ConsoleScreenTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        font = viewtest::SmallFont();
        zCView::screenView->SelectFont(font.get());
        changed.clear();
    }
    void TearDown() override {
        // The main console is static and outlives the test, so it is closed while the screen view
        // still exists; otherwise it would stay shown into the next test.
        zCConsole::mainConsole.Close();
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    // The texts stored in a console's view, oldest first.
    static std::vector<zSTRING> Shown(const zCConsole& c) {
        std::vector<zSTRING> out;
        // The view yields its newest text first, which is why the copy is reversed below.
        for (const zCViewText* t : c.GetView()->GetTextLines()) out.push_back(t->text);
        std::reverse(out.begin(), out.end());
        return out;
    }
    static bool Contains(const std::vector<zSTRING>& texts, const zSTRING& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // Types a line and return, without word completion.
    void Type(zCConsole& c, const char* text) {
        // With completion on, a typed "s" can already become "speed = ", and the rest of the text
        // would land behind it. The caller's setting is put back after Return.
        const int complete = c.IsAutoComplete();
        c.SetAutoComplete(0);
        // The second argument is 1 for a character and 0 for a control key such as Return (13).
        // The cast keeps characters above 127 from turning negative where char is signed.
        for (const char* p = text; *p; ++p) c.EditLine(static_cast<unsigned char>(*p), 1);
        c.EditLine(13, 0);
        c.SetAutoComplete(complete);
    }
    viewtest::QuadRenderer renderer;
    // Owned here, because the screen view is given only the raw pointer; TearDown releases that
    // view before this member is destroyed.
    std::unique_ptr<zCTextFont> font;
};

// The consoles are shown in the order main, a, b, so b is active. The first Escape closes b
// although it goes through a's handler, the second closes a and falls back to the main console,
// and the third leaves no active console.
TEST_F(ConsoleScreenTest, EscapeHandsTheKeysToAnotherShownConsoleElseTheMain) {
    zCConsole a(0, 0, "A"), b(0, 4000, "B");
    a.AddCommand("ALPHA", "a");
    b.AddCommand("BETA", "b");
    zCConsole::mainConsole.Show();
    a.Show();
    b.Show();
    EXPECT_EQ(zCConsole::activeConsole, &b);
    EXPECT_TRUE(b.IsShown());
    // Any console's handler acts on the active one.
    EXPECT_EQ(a.HandleInput(1), 1);  // Escape
    EXPECT_FALSE(b.IsShown());
    EXPECT_EQ(zCConsole::activeConsole, &a);  // the newest shown one
    EXPECT_TRUE(a.IsInputHandlerEnabled());
    EXPECT_FALSE(b.IsInputHandlerEnabled());
    a.HandleInput(1);
    EXPECT_EQ(zCConsole::activeConsole, &zCConsole::mainConsole);
    zCConsole::mainConsole.HandleInput(1);
    EXPECT_EQ(zCConsole::activeConsole, nullptr);
    EXPECT_EQ(a.HandleInput(30), 0);  // no active console: nothing handled
}

TEST_F(ConsoleScreenTest, ShowListsVariablesAndTheEditLine) {
    zCConsole c(0, 0, "SETTINGS");
    float speed = 1.5f;
    int32_t count = 3;
    c.RegisterVariable("the speed", "speed", zCON_TYPE_FLOAT, &speed);
    c.RegisterVariable("", "count", zCON_TYPE_INT, &count);
    c.Show();
    ASSERT_NE(c.GetView(), nullptr);
    // A variable puts three texts in the view: its description, its name in upper case, and its
    // value behind a colon and two blanks. The bar in the edit line marks the cursor.
    const auto texts = Shown(c);
    EXPECT_TRUE(Contains(texts, "SETTINGS"));
    EXPECT_TRUE(Contains(texts, "the speed"));
    EXPECT_TRUE(Contains(texts, "SPEED"));
    EXPECT_TRUE(Contains(texts, ":  1.5"));
    EXPECT_TRUE(Contains(texts, ":  3"));
    EXPECT_TRUE(Contains(texts, ": |"));
    c.EditLine('s', 1);  // completed to the variable's assignment
    EXPECT_TRUE(Contains(Shown(c), ": speed = |"));
    // The window is as tall as its lines: entries, title, status and edit line.
    int x1, y1, x2, y2;
    c.GetView()->GetVirtualRect(x1, y1, x2, y2);
    // The 2 stands for the registered variables and the 3 for the fixed lines, so a line height of
    // h must give 5h + 1.
    EXPECT_EQ(y2 - y1 + 1, zCView::screenView->GetLineHeight() * (2 + 3) + 1);
}

// The point is that Show gets through its layout with no font to measure lines by; neither size
// nor texts are checked.
TEST_F(ConsoleScreenTest, ShowWithoutAScreenFontStillLaysOut) {
    zCView::screenView->SelectFont(nullptr);  // the registry has no font either
    zCConsole c(0, 0, "T");
    int32_t v = 0;
    c.RegisterVariable("", "V", zCON_TYPE_INT, &v);
    c.Show();
    EXPECT_TRUE(c.IsShown());
    c.Close();
}

TEST_F(ConsoleScreenTest, AssignmentsStoreValuesAndReportTheName) {
    zCConsole c(0, 0, "T");
    float speed = 0;
    zSTRING name;
    zSTRING target = "old";
    zSTRING* pointer = &target;
    // Variables are bound by address, so an assignment writes straight into these locals. For the
    // pointer kind the address is that of the pointer, and the text ends up in the string it
    // points to, `target`.
    c.RegisterVariable("", "SPEED", zCON_TYPE_FLOAT, &speed);
    c.RegisterVariable("", "NAME", zCON_TYPE_STRING, &name);
    c.RegisterVariable("", "TARGET", zCON_TYPE_STRING_POINTER, &pointer);
    c.SetChangedCallback(OnChanged);
    c.Show();
    Type(c, "speed = 2.5");
    EXPECT_EQ(speed, 2.5f);
    EXPECT_EQ(changed, (std::vector<zSTRING>{"SPEED"}));
    EXPECT_TRUE(Contains(Shown(c), ":  2.5"));
    Type(c, "speed=3");
    EXPECT_EQ(speed, 3.0f);
    Type(c, "name = some text");
    EXPECT_EQ(name, "SOME TEXT");  // typed lines arrive upper-cased
    // Run directly, the line keeps its case, so the value arrives as "x y" and not as "X Y".
    EXPECT_EQ(c.RunCommandLine("TARGET = x y"), 1);
    EXPECT_EQ(target, "x y");
    // Text that is not a number stores 0; the earlier 3 is not kept.
    Type(c, "speed = nonsense");
    EXPECT_EQ(speed, 0.0f);
    // Unknown names and lines without "=" change nothing.
    changed.clear();
    c.RunCommandLine("OTHER = 5");
    c.SetVariable("SPEED 4");
    EXPECT_TRUE(changed.empty());
    // The close keys clear the callback.
    c.EditLine(1, 0);
    c.RunCommandLine("SPEED = 1");
    EXPECT_TRUE(changed.empty());
}

// Entering an array's name replaces the listed variables by one entry per element, named by its
// index, while commands stay. Before that there are 4 entries, KEEP and three arrays; after
// "values" there are KEEP and 0 to 3.
TEST_F(ConsoleScreenTest, TypingAnArrayNameOpensItsElements) {
    zCConsole c(0, 0, "T");
    c.AddCommand("KEEP", "a command stays");
    int32_t values[4] = {10, 11, 12, 13};
    zSTRING texts[2] = {"a", "b"};
    zSTRING* pointers[2] = {&texts[0], &texts[1]};
    c.RegisterVariable("", "VALUES", zCON_TYPE_INT, values, 4);
    c.RegisterVariable("", "TEXTS", zCON_TYPE_STRING, texts, 2);
    c.RegisterVariable("", "POINTERS", zCON_TYPE_STRING_POINTER, pointers, 2);
    c.Show();
    Type(c, "pointers");  // refused: no element size
    EXPECT_EQ(c.GetEntries().size(), 4u);
    Type(c, "values");
    std::vector<zSTRING> names;
    for (const zTConsoleEntry& e : c.GetEntries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<zSTRING>{"KEEP", "0", "1", "2", "3"}));
    Type(c, "2 = 99");
    EXPECT_EQ(values[2], 99);
    // The neighbour is checked as well, since a write of the wrong size or at the wrong step would
    // show here.
    EXPECT_EQ(values[3], 13);
    EXPECT_TRUE(c.IsShown());
    // String arrays step by the real size of their elements.
    zCConsole d(0, 0, "S");
    d.RegisterVariable("", "TEXTS", zCON_TYPE_STRING, texts, 2);
    d.RunCommandLine("TEXTS");
    d.RunCommandLine("1 = NEW");
    EXPECT_EQ(texts[0], "a");
    EXPECT_EQ(texts[1], "NEW");
}

TEST_F(ConsoleScreenTest, HistoryRecallAndLimit) {
    zCConsole c(0, 0, "H");
    c.Show();
    Type(c, "one");
    Type(c, "two");
    // Two lines are recorded, so three presses recall "two", then "one", and then stay at the
    // oldest.
    for (int i = 0; i < 3; ++i) c.EditLine(210, 0);
    EXPECT_EQ(c.GetEditLine(), "one");
    c.EditLine(211, 0);
    for (int i = 0; i < 150; ++i) Type(c, ("line " + std::to_string(i)).c_str());
    ASSERT_EQ(c.GetHistory().size(), 100u);
    EXPECT_EQ(c.GetHistory().back(), "LINE 149");
    EXPECT_EQ(c.GetHistory().front(), "LINE 50");
}

TEST_F(ConsoleScreenTest, InstanceEditorListsAndWritesTheDataBlock) {
    testsupport::FatalCatcher fatal;
    zCScriptParser parser;
    ASSERT_EQ(parser.CompileSourceText("T.D",
                                       "CLASS C_THING { VAR INT HP; VAR STRING NAME; VAR FLOAT SPEED; VAR INT TAB[3]; "
                                       "VAR FUNC ON_USE; };\n"
                                       "INSTANCE I_ONE (C_THING) { HP = 15; NAME = \"Base\"; SPEED = 1.5; };\n"),
              0);
    ASSERT_EQ(parser.LinkCode(), 0);
    // Members are addressed by their offset, so the block needs the full class size.
    // InitInstanceObject then fills it from the instance body, which has to be compiled and linked
    // before that.
    zCScriptBlock block(static_cast<uint32_t>(parser.GetClassSize("C_THING")));
    ASSERT_EQ(parser.InitInstanceObject(zSTRING("I_ONE"), &block), 1);
    zCConsole c(0, 0, "");
    EXPECT_EQ(c.OpenInstanceEditor("I_ONE", &block), 0);  // no parser
    c.AttachParser(&parser);
    EXPECT_EQ(c.EditInstance(parser.FindSymbolIndex("C_THING"), &block), 0);  // not an instance
    ASSERT_EQ(c.OpenInstanceEditor("I_ONE", &block), 1);
    EXPECT_EQ(c.GetTitle(), "I_ONE(C_THING)");
    // Each editable entry is flattened to name:kind:count, so "TAB:0:3" is an int array of three
    // elements. The function member ON_USE must not appear.
    std::vector<zSTRING> names;
    for (const zTConsoleEntry& e : c.GetEntries())
        if (e.editable)
            names.push_back(
                zSTRING(std::string(e.name) + ":" + std::to_string(e.kind) + ":" + std::to_string(e.count)));
    EXPECT_EQ(names, (std::vector<zSTRING>{"HP:0:1", "NAME:2:1", "SPEED:1:1", "TAB:0:3"}));
    const auto texts = Shown(c);
    EXPECT_TRUE(Contains(texts, ":  15"));
    EXPECT_TRUE(Contains(texts, ":  Base"));
    EXPECT_TRUE(Contains(texts, ":  1.5"));
    // An array shows its element count in parentheses in place of a value.
    EXPECT_TRUE(Contains(texts, ":  (3)"));
    Type(c, "hp = 40");
    Type(c, "name = new name");
    Type(c, "speed = 0.25");
    // Values are read back from the block at the parser's member offsets and not from the
    // console's texts, which proves that the edits reached the data itself.
    EXPECT_EQ(block.GetInt(static_cast<uint32_t>(zCScriptParserTestAccess::MemberOffset(parser, "C_THING.HP"))), 40);
    EXPECT_EQ(block.GetString(static_cast<uint32_t>(zCScriptParserTestAccess::MemberOffset(parser, "C_THING.NAME"))),
              "NEW NAME");
    EXPECT_EQ(block.GetFloat(static_cast<uint32_t>(zCScriptParserTestAccess::MemberOffset(parser, "C_THING.SPEED"))),
              0.25f);
    // The first line opens the elements of TAB, and the second then writes the element with index
    // 1.
    Type(c, "tab");
    Type(c, "1 = 5");
    EXPECT_EQ(block.GetInt(static_cast<uint32_t>(zCScriptParserTestAccess::MemberOffset(parser, "C_THING.TAB")), 1), 5);
    // The editor's handler swallows other lines.
    c.RunCommandLine("ANYTHING");
    EXPECT_TRUE(c.GetStatusLine().IsEmpty());
    // A block too small for the class: the members outside it are not listed.
    zCScriptBlock small(8);
    zCConsole d(0, 0, "");
    d.AttachParser(&parser);
    // Opening still succeeds. HP fits into the 8 bytes, while NAME and the members after it reach
    // past the end and are left out.
    ASSERT_EQ(d.OpenInstanceEditor("I_ONE", &small), 1);
    names.clear();
    for (const zTConsoleEntry& e : d.GetEntries())
        if (e.editable) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<zSTRING>{"HP"}));
}

}  // namespace
