// The status, log and map screens over the demo's menu script.
#include "engine/ui/tests/zMenu_testsupport.h"
#include "game/npc/tests/oScriptedAniCtrl.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/ui/zInput.h"
#include "game/items/oQuestLog.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oMapScreen.h"
#include "game/session/oMenuSavegame.h"
#include "game/session/oMenu_Log.h"
#include "game/session/oMenu_Status.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The ids are the keys as the menus ask for them, the codes below are what the keyboard reports.
// SetUp binds B to the status key and L to the log key; A stays unbound there, so the tests use it
// as a plain letter key.
constexpr int kLogStatus = 20, kLogLog = 21;
constexpr int kCodeB = 48, kCodeL = 38, kCodeA = 30;

// A key queue that also carries key bindings, so that a raw code passed to HandleInput can be
// recognised as the status or log key.
class BoundKeys : public menutest::KeyQueue {
public:
    // Puts one raw code first in a new binding for the logical id. Both numbers are narrowed to 16
    // bits. The binding is made on the heap because the list goes on using it after this call
    // returns.
    void Bind(int logical, int code) {
        auto* binding = new zTKeyBinding();
        binding->logicalId = static_cast<uint16_t>(logical);
        binding->codes.InsertAt(static_cast<uint16_t>(code), 0);
        bindings.InsertOrdered(binding);
    }
};

// Reads the first line of a live menu item. The text is copied before ReleaseUse gives back the
// use taken by FindByName. A name with no item gives "<missing>", so a comparison fails with a
// readable text instead of a null access.
zSTRING ItemText(const char* name) {
    zCMenuItem* item = zCMenuItem::FindByName(name);
    if (!item) return "<missing>";
    const zSTRING text = item->GetTextLine(0);
    item->ReleaseUse();
    return text;
}

class ScreensTest : public menutest::MenuTestBase {
protected:
    // The order matters: the tree must exist before scripts are copied into it, the scripts must
    // be in place before the menus start, and the script functions must be registered on the
    // parser that CreateParser has just made.
    void SetUp() override {
        OptionTest::SetUp();
        SetUpTree();
        // The demo's own menu script replaces the fixture's.
        const fs::path demo =
            fs::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" / "SCRIPTS" / "SYSTEM";
        // The copies go into the test's own tree, so the demo's data is only read. Files of the
        // same name are overwritten and subdirectories are skipped.
        const fs::path system = root / "Data" / "Scripts" / "System";
        for (const auto& entry : fs::directory_iterator(demo))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), system / entry.path().filename(), fs::copy_options::overwrite_existing);
        // The queue is a member of the fixture, so it outlives the screens that the test bodies
        // create on the stack.
        zinput = &bound;
        bound.Bind(kLogStatus, kCodeB);
        bound.Bind(kLogLog, kCodeL);
        // The functions the demo's menu script calls, as the game's start registers them.
        zCMenu::CreateParser();
        RegisterMenuScriptFunctions(*zCMenu::GetParser());
        StartMenus();
    }
    // Undoes SetUp in reverse: the tree goes before the base fixture it was built on.
    void TearDown() override {
        TearDownTree();
        OptionTest::TearDown();
    }
    BoundKeys bound;
};

}  // namespace

// Feeds the status menu known values and reads them back through the script's item names. Rows are
// numbered by order of adding, starting at 1, so the protections 3 and 5 land in ARMOR_1 and
// ARMOR_2.
TEST_F(ScreensTest, StatusItemsAndTalentNumbering) {
    oCStatusScreen screen;
    oCMenu_Status& menu = *screen.GetMenu();
    ASSERT_GT(menu.GetNumItems(), 0);
    // The two numbers are the current value and the maximum, shown as "30/40".
    menu.AddAttribute({"", "Hitpoints", 30, 40, 0});
    menu.AddAttribute({"", "Strength", 12, 12, 4});
    menu.AddProtection(3);
    menu.AddProtection(5);
    // The skill words are split at the bars and counted from 0, so skill 1 of "-|Trained|Master"
    // shows "Trained"; the 40 becomes "40%".
    menu.AddTalent({"One-handed", "", "-|Trained|Master", 40, 1});
    menu.AddTalent({"Unknown", "", "|", 0, 0});  // unlisted: takes no number
    menu.AddTalent({"", "", "", 0, 0});  // an unused talent number: no row without a title
    // The two talents before this one take no number, so this fourth call fills row 2.
    menu.AddTalent({"Sneaking", "", "-|Sneak", -1, 1});
    menu.SetLevel(3, 450, 600);
    // The points are shown as an unsigned 32-bit number, so -1 reads 4294967295, which is 2^32 -
    // 1.
    menu.SetLearnPoints(-1);
    // An empty guild name is shown as "no guild".
    menu.SetGuild("");
    menu.ShowInfo();
    const std::pair<const char*, const char*> expected[] = {
        {"MENU_ITEM_ATTRIBUTE_1_TITLE", "Hitpoints"},
        {"MENU_ITEM_ATTRIBUTE_1", "30/40"},
        {"MENU_ITEM_ATTRIBUTE_2", "12/12"},
        {"MENU_ITEM_ARMOR_1", "3"},
        {"MENU_ITEM_ARMOR_2", "5"},
        {"MENU_ITEM_TALENT_1_TITLE", "One-handed"},
        {"MENU_ITEM_TALENT_1_SKILL", "Trained"},
        {"MENU_ITEM_TALENT_1", "40%"},
        {"MENU_ITEM_TALENT_2_TITLE", "Sneaking"},
        {"MENU_ITEM_TALENT_2_SKILL", ""},
        {"MENU_ITEM_LEVEL", "3"},
        {"MENU_ITEM_EXP", "450"},
        {"MENU_ITEM_LEVEL_NEXT", "600"},
        {"MENU_ITEM_LEARN", "4294967295"},
        {"MENU_ITEM_PLAYERGUILD", "no guild"},
    };
    for (const auto& [name, text] : expected) EXPECT_EQ(ItemText(name), text) << name;
    EXPECT_NE(ItemText("MENU_ITEM_TALENT_2"), "-1%") << "a negative value shows no percentage";
}

// The demo's status screen: every title ends before its value begins, so a
// title as long as its box never runs into the number beside it.
TEST_F(ScreensTest, TheStatusTitlesEndBeforeTheirValues) {
    oCStatusScreen screen;
    ASSERT_GT(screen.GetMenu()->GetNumItems(), 0);
    std::vector<std::pair<std::string, std::string>> rows = {{"MENU_ITEM_PLAYERNAME_TITLE", "MENU_ITEM_PLAYERNAME"},
                                                             {"MENU_ITEM_LEVEL_TITLE", "MENU_ITEM_LEVEL"},
                                                             {"MENU_ITEM_LEARN_TITLE", "MENU_ITEM_LEARN"}};
    for (int n = 1; n <= 4; ++n) {
        rows.emplace_back("MENU_ITEM_ATTRIBUTE_" + std::to_string(n) + "_TITLE",
                          "MENU_ITEM_ATTRIBUTE_" + std::to_string(n));
        rows.emplace_back("MENU_ITEM_ARMOR_" + std::to_string(n) + "_TITLE", "MENU_ITEM_ARMOR_" + std::to_string(n));
    }
    // Talent titles are measured against the skill word, not the percentage. With the 3 fixed rows
    // and 4 each of attributes and armor, this makes 19 pairs.
    for (int n = 1; n <= 8; ++n)
        rows.emplace_back("MENU_ITEM_TALENT_" + std::to_string(n) + "_TITLE",
                          "MENU_ITEM_TALENT_" + std::to_string(n) + "_SKILL");
    for (const auto& [titleName, valueName] : rows) {
        zCMenuItem* title = zCMenuItem::FindByName(titleName.c_str());
        zCMenuItem* value = zCMenuItem::FindByName(valueName.c_str());
        // Both pointers are used below, so a missing item has to end the test here.
        ASSERT_TRUE(title && value) << titleName;
        // Compares the title's right edge with the value's left edge, in script coordinates.
        // Touching is allowed: a title at 100 that is 200 wide needs a value at 300 or further
        // right.
        EXPECT_LE(title->Script().itemX + title->Script().itemWidth, value->Script().itemX) << titleName;
        title->ReleaseUse();
        value->ReleaseUse();
    }
}

// The demo's save and load menus show what the slot under the cursor holds:
// its world, game time, date, play time and picture are items of theirs.
TEST_F(ScreensTest, TheSavegameMenusListTheSlotDetails) {
    for (const char* name : {"MENU_SAVEGAME_SAVE", "MENU_SAVEGAME_LOAD"}) {
        zCMenu* menu = zCMenu::GetOrCreate(name);
        ASSERT_NE(menu, nullptr) << name;
        // Names are gathered in a set because only their presence counts, not their order in the
        // menu.
        std::set<std::string> listed;
        for (int i = 0; i < menu->GetNumItems(); ++i) listed.insert(menu->GetItem(i)->GetName().c_str());
        for (const char* detail : {oCMenuSavegame::kPlayTimeItem, oCMenuSavegame::kDateItem, oCMenuSavegame::kLevelItem,
                                   oCMenuSavegame::kGameTimeItem, oCMenuSavegame::kThumbnailItem})
            EXPECT_TRUE(listed.count(detail)) << name << ": " << detail;
        menu->Release();
    }
}

// The demo's options show the sound volume as a slider with a track and a
// thumb, the music's state as a word, and the name field with its label.
TEST_F(ScreensTest, TheOptionsShowTheVolumeTheMusicStateAndTheNamesLabel) {
    // Returns the item's script data by value, so the use can be given back at once. A missing
    // item yields a default-constructed record.
    const auto script = [](const char* name) {
        zCMenuItem* item = zCMenuItem::FindByName(name);
        zTMenuItemScript copy;
        if (item) {
            copy = item->Script();
            item->ReleaseUse();
        }
        return copy;
    };
    // The menu is held until the checks are done, because the lookups below go by item name alone.
    zCMenu* menu = zCMenu::GetOrCreate("MENU_OPTIONS");
    ASSERT_NE(menu, nullptr);
    const zTMenuItemScript slider = script("MENUITEM_OPT_VOLUME_SLIDER");
    EXPECT_FALSE(slider.backgroundImage.empty());
    EXPECT_FALSE(slider.kindTexts[0].empty());
    const zTMenuItemScript music = script("MENUITEM_OPT_MUSIC_CHOICE");
    EXPECT_EQ(music.captions[0], "off|on");
    EXPECT_EQ(music.optionKey, "musicEnabled");
    const zTMenuItemScript label = script("MENUITEM_OPT_NAME_TITLE");
    const zTMenuItemScript field = script("MENUITEM_OPT_NAME");
    EXPECT_FALSE(label.captions[0].empty());
    // Label and field share one row, and the label must end at or before the field's left edge.
    EXPECT_EQ(label.itemY, field.itemY);
    EXPECT_LE(label.itemX + label.itemWidth, field.itemX);
    menu->Release();
}

// The inner block destroys the first screen before the second is made. The typed word is static,
// so without a reset by the new screen the "a" would still be there.
TEST_F(ScreensTest, TheStatusKeyLeavesLikeEscapeAndTypesNothing) {
    {
        oCStatusScreen screen;
        bound.typed = 'a';
        screen.GetMenu()->HandleInput(kCodeA);
        EXPECT_EQ(oCStatusScreen::TypedWord(), "a");
        // The key carries a character as well as a binding. The binding wins: the menu exits and
        // the word stays "a" instead of becoming "ab".
        bound.typed = 'b';
        screen.GetMenu()->HandleInput(kCodeB);
        EXPECT_EQ(screen.GetMenu()->exitState, 1);
        EXPECT_EQ(oCStatusScreen::TypedWord(), "a");
    }
    oCStatusScreen next;
    EXPECT_EQ(oCStatusScreen::TypedWord(), "") << "a new screen starts a new word";
}

TEST_F(ScreensTest, ADeveloperWordTypedOnTheStatusScreenSwitchesTestModeOn) {
    oCGame game;
    ogame = &game;
    // Types a word on a screen of its own, which is destroyed on return, so each word starts
    // empty. The cast keeps characters above 127 from turning negative.
    const auto typeAndClose = [this](const char* word) {
        oCStatusScreen screen;
        for (const char* c = word; *c; ++c) {
            bound.typed = static_cast<unsigned char>(*c);
            screen.GetMenu()->HandleInput(kCodeA);
        }
    };
    // Differs from the next word in its last letter only, so a matching beginning is not enough.
    typeAndClose("velkordeX");
    EXPECT_FALSE(game.IsInTestMode());
    typeAndClose("velkordev");
    EXPECT_TRUE(game.IsInTestMode()) << "typed in lower case, checked upper-cased";
    // Switched off again so that the next check can only pass through the second word.
    game.SetTestMode(false);
    typeAndClose("TarvosTest");
    EXPECT_TRUE(game.IsInTestMode());
    EXPECT_FALSE(CheckTestModeWord(""));
    // The game lives on this function's stack, so the global pointer must not outlast it.
    ogame = nullptr;
}

// Sorts six topics into the log's lists. Missions are split by status and the obsolete one appears
// nowhere, while notes are listed whatever their status. That gives 1, 1, 1 and 2, five entries
// from six topics.
TEST_F(ScreensTest, LogListsBySectionAndState) {
    oCQuestLogManager log;
    struct Topic {
        const char* name;
        int section, status;
    } const topics[] = {{"Running", zELogSection_Missions, zELogTopicStatus_Running},
                        {"Done", zELogSection_Missions, zELogTopicStatus_Success},
                        {"Lost", zELogSection_Missions, zELogTopicStatus_Failure},
                        {"Obsolete", zELogSection_Missions, zELogTopicStatus_Obsolete},
                        {"Note", zELogSection_Notes, zELogTopicStatus_Free},
                        {"Note 2", zELogSection_Notes, zELogTopicStatus_Running}};
    for (const Topic& t : topics) {
        log.CreateTopic(t.name, t.section);
        log.SetTopicStatus(t.name, t.status);
    }
    oCLogScreen screen;
    screen.SetLogTopics(log);
    const int expected[oCMenu_Log::kNumLists] = {1, 1, 1, 2};
    for (int i = 0; i < oCMenu_Log::kNumLists; ++i) {
        // The cast gives null both for a missing item and for one that is not a list, so the
        // assert covers the two cases.
        auto* list = dynamic_cast<zCMenuItemList*>(zCMenuItem::FindByName(oCMenu_Log::kListNames[i]));
        ASSERT_NE(list, nullptr) << i;
        EXPECT_EQ(list->GetNumEntries(), expected[i]) << oCMenu_Log::kListNames[i];
        list->ReleaseUse();
    }
    // Filling again replaces the entries.
    screen.SetLogTopics(oCQuestLogManager());
    auto* running = dynamic_cast<zCMenuItemList*>(zCMenuItem::FindByName(oCMenu_Log::kListNames[0]));
    EXPECT_EQ(running->GetNumEntries(), 0);
    running->ReleaseUse();

    // Days count from 0 but are shown from 1, so day 0 reads "1.". Minutes are padded to two
    // digits and hours are not: 7 and 5 give "7:05".
    screen.SetDayTime(oLogDayText(0), oLogTimeText(7, 5));
    EXPECT_EQ(ItemText("MENU_ITEM_DAY"), "1.");
    EXPECT_EQ(ItemText("MENU_ITEM_TIME"), "7:05");
    EXPECT_EQ(oLogTimeText(12, 30), "12:30");
    // The log key and the cursor keys.
    EXPECT_EQ(screen.GetMenu()->HandleInput(kCodeL), 1);
    EXPECT_EQ(screen.GetMenu()->exitState, 1);
}

namespace {

// The smallest script the map tests need: a hero and two map items, one with the plain world name
// and one with the _CITY ending.
const char* const kMapScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE ITWR_MAP_DEMO(C_ITEM) { ID = 2; };\n"
    "INSTANCE ITWR_MAP_DEMO_CITY(C_ITEM) { ID = 3; };\n";

class MapTest : public ::testing::Test {
protected:
    // The factory comes first because the world is made through it, and the script must be
    // compiled and linked before the hero's symbol can be looked up.
    void SetUp() override {
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        ASSERT_EQ(game->GetGameParser().CompileSourceText("MAP.D", kMapScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        game->AssignWorld(theObjectFactory->NewWorld());
        player = new ScriptedNpc();
        player->BindScriptInstance(game->GetGameParser().FindSymbolIndex("PC_HERO"));
        game->AsGameWorld()->InsertVob(player);
        oplayer = player;
    }
    // The player reference held here is released while the game still exists, and the factory goes
    // last because the game's objects came from it.
    void TearDown() override {
        player->Release();
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zReleaseObjectFactory();
    }
    void Give(const char* instance) { player->CreateInvItems(game->GetGameParser().FindSymbolIndex(instance), 1); }
    oCGame* game = nullptr;
    ScriptedNpc* player = nullptr;
};

}  // namespace

// The item name is built from the world's file name without folder and extension, in upper case:
// "WORLDS\\demo.vlk" leads to ITWR_MAP_DEMO. The _CITY item is the fallback, so it is chosen while
// carried alone and loses once the plain map is added, though that one came later.
TEST_F(MapTest, TheWorldsMapElseItsCityVariant) {
    EXPECT_EQ(oCMapScreen::ChooseMapInstance(*player, "WORLDS\\DEMO.VLK"), "") << "no map carried";
    Give("ITWR_MAP_DEMO_CITY");
    EXPECT_EQ(oCMapScreen::ChooseMapInstance(*player, "WORLDS\\demo.vlk"), "ITWR_MAP_DEMO_CITY");
    Give("ITWR_MAP_DEMO");
    EXPECT_EQ(oCMapScreen::ChooseMapInstance(*player, "WORLDS\\DEMO.VLK"), "ITWR_MAP_DEMO");
}
