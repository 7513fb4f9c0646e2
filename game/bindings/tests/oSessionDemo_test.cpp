// The game session on the demo module as the program drives it: the game
// manager over a new game of the demo level, its keys, the console's saves,
// the load menu's entry and the cutscene history, across a restart of the
// program; the hero's inventory, the game menu and the map as the player
// reaches them by keys through the platform's input.
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zWinWindow.h"
#include "engine/script/zParser.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zViewDialog.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobMisc.h"
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oFramePicture_testsupport.h"
#include "game/cutscene/oCSManager.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDocumentManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"
#include "game/session/oWorld.h"
#include "platform/input/input.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kGameScript = "CONTENT\\TARVOS.SRC";

class SessionDemoTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

// The engine as the program starts it. The menu switch is off: the main
// menu, when it opens, ends the game instead of waiting for the player.
void StartDemoEngine() {
    ParseCommandLine("-zwindow -nomenu");
    ASSERT_TRUE(CreateApplicationWindow(true));
    void* window = plat::MainWindowHandle();
    ASSERT_EQ(StartEngine(window), 1);
    zInstallObjectFactory(new oCObjectFactory());
    InstallGameScriptFunctions();
    // The game's cutscene classes, as the program (linked whole) has them.
    (new oCCSManager())->Release();
    (new oCCSTrigger())->Release();
}

// A new game of the demo level, driven by the manager (on a started engine).
void StartNewDemoGame(CGameManager& manager) {
    auto* game = new oCGame();
    ogame = game;
    manager.AssignSession(game);
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser(kGameScript));
    zCScriptParser::SetReparse(false);
    game->SetUpCutsceneSystem();
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    ASSERT_TRUE(game->AsGameWorld() && oCGame::GetHero() && game->QueryCamera());
    game->SetForcedFrameTime(0.1f);
}

void StartDemoGame(CGameManager& manager) {
    StartDemoEngine();
    StartNewDemoGame(manager);
}

zCCSPlayer* Cutscenes(oCGame& game) {
    return game.AsGameWorld() ? zDYNAMIC_CAST<zCCSPlayer>(game.AsGameWorld()->GetCutscenePlayer()) : nullptr;
}

// Frames of the session until `done`: the world's drawing steps the event
// queues and the cutscene player, which these tests do by hand.
template <class Done>
bool RunUntil(oCGame& game, int frames, const Done& done) {
    for (int i = 0; i < frames && !done(); ++i) {
        game.DrawFrame();
        zCEventManager::ProcessActiveManagers();
        if (zCCSPlayer* player = Cutscenes(game)) player->ProcessFrame();
    }
    return done();
}

oCNpc* Person(oCGame& game, const char* instance) {
    for (oCNpc* npc : game.AsGameWorld()->GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

// Picks a line of the conversation's choice list by its text.
void Choose(oCGame& game, const std::string& text) {
    zCViewDialogChoice* list = game.GetDialogueManager()->GetChoiceView();
    std::vector<std::string> shown;
    for (zCViewPrintLine* line : list->GetLines()) shown.emplace_back(line->text);
    const auto it = std::find(shown.begin(), shown.end(), text);
    ASSERT_NE(it, shown.end()) << text;
    const int index = static_cast<int>(it - shown.begin());
    list->HandleInput(index == 0 ? 11 : index + 1);  // the number key
    list->HandleInput(28);  // Return
    game.DrawFrame();
}

void PlaceAt(zCVob& vob, const zVECTOR3& at) {
    const bool stat = vob.GetCollDetStat(), dyn = vob.GetCollDetDyn();
    vob.SetCollDet(false);
    vob.SetWorldPos(at);
    vob.SetCollDetStat(stat);
    vob.SetCollDetDyn(dyn);
}

void ExpectHeroAt(const zVECTOR3& at, const char* when) {
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr) << when;
    const zVECTOR3 pos = hero->GetWorldPos();
    EXPECT_NEAR(pos.x, at.x, 1.0f) << when;
    EXPECT_NEAR(pos.z, at.z, 1.0f) << when;
}

// The player at the keyboard: a key goes down in one pass of the game
// manager's main loop and up in the next, through the platform's input; the
// game manager takes the keys behind the session, as in the program.
class Player {
public:
    explicit Player(CGameManager& m) : manager(m), game(*m.GetSession()) {
        manager.EnableInputHandler(1);
        game.MoveHandlerToFront();
    }
    ~Player() { manager.EnableInputHandler(0); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // One pass of the main loop: the system's events, one key for the
    // handlers, the session's frame.
    void Frame() {
        for (int code : releasing) plat::PushKeyEvent(code, false);
        releasing.clear();
        PumpSystemEvents();
        zCInputCallback::DispatchKey();
        game.DrawFrame();
        zCEventManager::ProcessActiveManagers();
    }
    template <class Done>
    bool FramesUntil(int frames, const Done& done) {
        for (int i = 0; i < frames && !done(); ++i) Frame();
        return done();
    }
    void Frames(int n) {
        FramesUntil(n, [] { return false; });
    }
    // Down, and up in the next pass, which hands the key to the handlers.
    void PressCode(int code) {
        plat::PushKeyEvent(code, true);
        releasing.push_back(code);
        Frame();
        Frame();
    }
    // The first keyboard key bound to the logical key.
    static int KeyOf(int logical) {
        const zTKeyBinding* binding = zinput ? zinput->GetBinding(logical) : nullptr;
        for (int i = 0; binding && i < binding->codes.GetNum(); ++i)
            if (binding->codes[i] > 0 && binding->codes[i] < 256) return binding->codes[i];
        ADD_FAILURE() << "logical key " << logical << " is bound to no keyboard key";
        return 0;
    }
    void Press(int logical) { PressCode(KeyOf(logical)); }

private:
    CGameManager& manager;
    oCGame& game;
    std::vector<int> releasing;
};

// A new game of the demo level whose hero carries the map of the valley,
// past the silent frames after the placement.
oCItem* GiveTheMap(oCGame& game, Player& player) {
    oCNpc* hero = oCGame::GetHero();
    hero->CreateInvItems(game.GetGameParser().FindSymbolIndex("ITWR_MAP_DEMOLEVEL"), 1);
    player.Frames(40);
    return hero->FindInventoryItemByName("ITWR_MAP_DEMOLEVEL", 1);
}

}  // namespace

// Escape on the open inventory closes it (the menu does not open over it);
// once it is closed Escape opens the menu.
TEST_F(SessionDemoTest, DISABLED_EscapeClosesTheInventoryAndOnlyThenOpensTheMenu) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        Player player(manager);
        player.Frames(40);
        oCNpcInventory& inventory = oCGame::GetHero()->QueryInventory();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        player.PressCode(KEY_ESCAPE);
        player.Frames(5);
        EXPECT_FALSE(inventory.IsOpen()) << "Escape left the inventory open";
        EXPECT_FALSE(manager.IsExitGameSet()) << "the menu opened over the inventory";
        player.PressCode(KEY_ESCAPE);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return manager.IsExitGameSet(); })) << "no menu after it closed";
    });
}

// A save while the inventory screen is open leaves the screen as it was:
// every item stays listed, not only the equipped ones.
TEST_F(SessionDemoTest, DISABLED_ASaveKeepsTheOpenInventorysItemsListed) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        ASSERT_NE(GiveTheMap(game, player), nullptr);
        oCNpcInventory& inventory = oCGame::GetHero()->QueryInventory();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        const int listed = inventory.GetNumItems();
        ASSERT_TRUE(manager.WriteSavegame(1));
        player.Frames(2);
        EXPECT_TRUE(inventory.IsOpen());
        EXPECT_EQ(inventory.GetNumItems(), listed);
        // What the screen lists, without unpacking.
        EXPECT_NE(inventory.FindByInstance(game.GetGameParser().FindSymbolIndex("ITWR_MAP_DEMOLEVEL")), nullptr)
            << "the unequipped map is no longer listed";
    });
}

// The map used from the inventory: the inventory closes and the map shows;
// Escape closes the map; then Tab opens and closes the inventory, the hero
// stays in the world and walks by his keys.
TEST_F(SessionDemoTest, DISABLED_TheMapUsedFromTheInventoryShowsAndLeavesTheHeroPlaying) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        oCNpc* hero = oCGame::GetHero();
        oCItem* map = GiveTheMap(game, player);
        ASSERT_NE(map, nullptr);
        oCNpcInventory& inventory = hero->QueryInventory();
        oCDocumentManager* documents = game.GetDocumentManager();
        player.Press(GAME_INVENTORY);
        ASSERT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        for (int i = 0; i < inventory.GetNumItems() && inventory.GetSelectedItem() != map; ++i)
            player.Press(GAME_RIGHT);
        ASSERT_EQ(inventory.GetSelectedItem(), map);
        player.Press(GAME_ACTION);
        ASSERT_TRUE(player.FramesUntil(100, [&] { return documents->IsShowing(); })) << "the map never showed";
        EXPECT_FALSE(inventory.IsOpen());
        player.PressCode(KEY_ESCAPE);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return !documents->IsShowing(); }));
        EXPECT_FALSE(manager.IsExitGameSet()) << "the key that closed the map opened the menu";
        ASSERT_TRUE(player.FramesUntil(100, [&] { return hero->QueryInteractItemState() == -1; }));

        player.Press(GAME_INVENTORY);
        EXPECT_TRUE(player.FramesUntil(10, [&] { return inventory.IsOpen(); }));
        player.Press(GAME_INVENTORY);
        EXPECT_TRUE(player.FramesUntil(10, [&] { return !inventory.IsOpen(); })) << "Tab did not close it";
        EXPECT_EQ(hero->GetHomeWorld(), game.QueryWorld()) << "the hero left the world";
        EXPECT_NE(hero->FindInventoryItemByName("ITWR_MAP_DEMOLEVEL", 1), nullptr) << "the map was used up";
        const zVECTOR3 before = hero->GetWorldPos();
        const int up = Player::KeyOf(GAME_UP);
        plat::PushKeyEvent(up, true);
        player.Frames(30);
        plat::PushKeyEvent(up, false);
        player.Frames(2);
        EXPECT_GT((hero->GetWorldPos() - before).Length(), 30.0f) << "the hero does not walk";
        EXPECT_EQ(hero->GetHomeWorld(), game.QueryWorld());
    });
}

// The map key shows the map of the valley over the scene: the parchment
// covers the picture with the valley's ring road on it; pressed again, it
// closes the map.
TEST_F(SessionDemoTest, DISABLED_TheMapKeyDrawsTheMapOfTheValley) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        Player player(manager);
        ASSERT_NE(GiveTheMap(game, player), nullptr);
        using Rgb = demopicture::FramePicture::Rgb;
        const auto parchment = [](const Rgb& c) {
            return c.r > 195 && c.r < 235 && c.g > 175 && c.g < 215 && c.b > 130 && c.b < 170;
        };
        const auto road = [](const Rgb& c) {
            return std::abs(c.r - 150) < 12 && std::abs(c.g - 112) < 12 && std::abs(c.b - 70) < 12;
        };
        const auto share = [](const demopicture::FramePicture& shot, const auto& test) {
            return static_cast<double>(shot.Find(test, 0, 0, shot.width, shot.height).count) /
                   std::max(1, shot.width * shot.height);
        };
        const demopicture::FramePicture scene = demopicture::DrawAndRead(&game);
        ASSERT_GT(scene.width, 0);
        player.Press(GAME_SCREEN_MAP);
        oCDocumentManager* documents = game.GetDocumentManager();
        ASSERT_TRUE(player.FramesUntil(100, [&] { return documents->IsShowing(); })) << "the map key showed nothing";
        player.Frames(20);  // the page fades in
        const demopicture::FramePicture shot = demopicture::DrawAndRead(&game);
        // The page covers the picture: about half of it parchment, a sixth
        // the ring road.
        EXPECT_GT(share(shot, parchment), 0.3) << "no map page drawn";
        EXPECT_GT(share(shot, parchment), 2 * share(scene, parchment)) << "the scene's own colours";
        EXPECT_GT(share(shot, road), 0.05) << "no ring road drawn";
        player.Press(GAME_SCREEN_MAP);
        EXPECT_TRUE(player.FramesUntil(5, [&] { return !documents->IsShowing(); }));
    });
}

// While the hero talks to Bram the menu key opens no menu (nor allows
// saving); once the talk has ended it does.
TEST_F(SessionDemoTest, TheMenuKeyWaitsWhileTheHeroTalks) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        oCNpc* hero = oCGame::GetHero();
        oCNpc* bram = Person(game, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        oCDialogueManager* talk = game.GetDialogueManager();
        PlaceAt(*hero, bram->GetWorldPos() + zVECTOR3(120, 0, 0));
        bram->GetEventManager()->ReceiveMessage(new oCMsgConversation(oCMsgConversation::EV_PROCESSINFOS, bram), hero);
        ASSERT_TRUE(RunUntil(game, 600, [&] {
            return talk->IsWaitingForSelection() && talk->GetMode() == oCDialogueManager::INFO_MGR_MODE_INFO;
        }));

        bool saving = true;
        EXPECT_FALSE(manager.IsMenuAllowed(saving));
        EXPECT_FALSE(saving);
        manager.HandleInput(KEY_ESCAPE);
        EXPECT_FALSE(manager.IsExitGameSet()) << "the menu opened during the talk";
        EXPECT_FALSE(talk->HasFinished());

        Choose(game, "Farewell.");
        ASSERT_TRUE(RunUntil(game, 600, [&] { return talk->HasFinished(); }));
        ASSERT_TRUE(RunUntil(game, 100, [&] { return manager.IsMenuAllowed(saving); }));
        EXPECT_TRUE(saving);
        EXPECT_EQ(manager.HandleInput(KEY_ESCAPE), 1);
        EXPECT_TRUE(manager.IsExitGameSet()) << "the menu stayed shut after the talk";
    });
}

// "SAVE GAME" in the console writes slot 1 with its description: "LOAD
// GAME" takes the hero back to where he was saved, and so does the load
// menu's entry after the program was started again.
TEST_F(SessionDemoTest, TheConsoleSaveLoadsFromTheConsoleAndTheLoadMenuAfterARestart) {
    enginetest::RunInChild([&] {
        StartDemoEngine();
        zVECTOR3 there;
        {
            CGameManager manager;
            StartNewDemoGame(manager);
            oCGame& game = *manager.GetSession();
            oCNpc* hero = oCGame::GetHero();
            const zVECTOR3 start = hero->GetWorldPos();
            there = start + zVECTOR3(200, 0, 150);
            PlaceAt(*hero, there);
            zSTRING answer;
            ASSERT_TRUE(game.EvalConsoleLine("SAVE GAME", answer));
            oCSavegameInfo* record = manager.GetSavegameManager()->GetSlotInfo(1);
            ASSERT_NE(record, nullptr);
            EXPECT_TRUE(record->IsValid());
            EXPECT_EQ(record->worldName, "DEMOLEVEL");
            PlaceAt(*hero, start);
            ASSERT_TRUE(game.EvalConsoleLine("LOAD GAME", answer));
            ExpectHeroAt(there, "after LOAD GAME");
        }
        // The game manager and its session made anew, as at the next start:
        // the slot's description comes from the disk.
        CGameManager manager;
        StartNewDemoGame(manager);
        oCSavegameInfo* record = manager.GetSavegameManager()->GetSlotInfo(1);
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(record->IsValid() && !record->IsIncompatible());
        ASSERT_TRUE(manager.LoadSavegame(1));
        ExpectHeroAt(there, "after the load menu's load");
    });
}

// Bram's corridor cutscene, played to its end, stays played through a save,
// the end of the program, a new start and the load of that save.
TEST_F(SessionDemoTest, ACutscenesPlayedMarkSurvivesSaveQuitStartAndLoad) {
    const zSTRING name("DEMO_CORRIDOR.CS");
    const auto historyOf = [&](oCGame& game) {
        zSTRING poolName = name;
        return game.QueryCutsceneManager() ? game.QueryCutsceneManager()->FindPoolItem(poolName) : nullptr;
    };
    enginetest::RunInChild([&] {
        StartDemoEngine();
        int played = 0;
        {
            CGameManager manager;
            StartNewDemoGame(manager);
            oCGame& game = *manager.GetSession();
            const auto context = [&] { return Cutscenes(game) ? Cutscenes(game)->FindContextByName(name) : nullptr; };
            ASSERT_TRUE(RunUntil(game, 50, [&] { return context() != nullptr; }));
            auto* trigger = zDYNAMIC_CAST<zCTriggerBase>(game.AsGameWorld()->LookupVobByName("CS_CORRIDOR_TRIGGER"));
            ASSERT_NE(trigger, nullptr);
            PlaceAt(*oCGame::GetHero(), trigger->GetWorldPos());
            trigger->OnTouch(oCGame::GetHero());
            ASSERT_TRUE(RunUntil(game, 50, [&] { return context() && context()->IsRunning(); }));
            ASSERT_TRUE(RunUntil(game, 600, [&] { return !context() || context()->IsFinished(); }));
            zCCSPoolItem* history = historyOf(game);
            ASSERT_NE(history, nullptr);
            played = history->numPlayed;
            ASSERT_GE(played, 1);
            ASSERT_TRUE(manager.WriteSavegame(2));
        }
        // A new game manager and session, as at the next start.
        CGameManager manager;
        StartNewDemoGame(manager);
        oCGame& game = *manager.GetSession();
        zCCSPoolItem* fresh = historyOf(game);
        EXPECT_TRUE(!fresh || fresh->numPlayed == 0) << "a new game has played nothing";
        ASSERT_TRUE(manager.LoadSavegame(2));
        zCCSPoolItem* history = historyOf(game);
        ASSERT_NE(history, nullptr) << "the history was lost";
        EXPECT_EQ(history->numPlayed, played);
    });
}

// A positive "SCRIPT" interval of the AI console lets the script states run
// at that pace: the frames open the states' gate every interval, not never.
TEST_F(SessionDemoTest, NpcStatesRunOnWithAPositiveScriptInterval) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        // Past the silent frames after the placement.
        RunUntil(game, 40, [] { return false; });
        game.OpenAIConsole();
        zCConsole* console = oValueConsoles::Get(oValueConsoles::CONSOLE_AI);
        ASSERT_NE(console, nullptr);
        console->SetVariable("SCRIPT=150");
        EXPECT_FLOAT_EQ(oCNpc::GetAIInterval(), 150.0f);
        int open = 0;
        const int frames = 30;
        for (int i = 0; i < frames; ++i) {
            RunUntil(game, 1, [] { return false; });
            if (oCNpc::IsAIEnabled()) ++open;
        }
        // Frames of 100 ms: every second frame has passed the interval.
        EXPECT_GE(open, frames / 3) << "the states stood still";
        EXPECT_LT(open, frames) << "the interval did not hold them back";
        oCNpc::SetAIInterval(0.0f);
    });
}

// With [INTERNAL] logStatistics on, the frames log the hero's figures once
// per game hour, and a savegame carries the lines.
TEST_F(SessionDemoTest, TheStatisticsLogRecordsTheHeroAndTravelsWithTheSave) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        ASSERT_TRUE(IsStatisticsLogOn());
        oCNpc* hero = oCGame::GetHero();
        hero->AssignLevel(3);
        ASSERT_TRUE(RunUntil(game, 60, [&] { return !game.GetStatisticsLog().GetLines().empty(); }));
        const std::vector<zSTRING> lines = game.GetStatisticsLog().GetLines();
        std::vector<std::string> fields;
        std::string field;
        for (char c : std::string(lines.front().ToChar())) {
            if (c == '\t') fields.push_back(field), field.clear();
            else field += c;
        }
        ASSERT_EQ(fields.size(), 21u);
        EXPECT_EQ(fields[4], "3");
        EXPECT_EQ(fields[7], std::string(hero->QueryGuildName().ToChar()));

        ASSERT_TRUE(manager.WriteSavegame(3));
        game.GetStatisticsLog().Clear();
        ASSERT_TRUE(manager.LoadSavegame(3));
        EXPECT_EQ(game.GetStatisticsLog().GetLines(), lines);
    });
}

// The conversion run ("ZCONVERTALL") compiles the demo data's model
// sources into the compiled-animation folder.
TEST_F(SessionDemoTest, TheConversionRunCompilesTheModelSources) {
    enginetest::RunInChild([&] {
        const auto compiledFiles = [&] {
            int count = 0;
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(root / "_WORK" / "DATA" / "ANIMS" / "_COMPILED"))
                if (entry.path().filename() != ".keep") ++count;
            return count;
        };
        ASSERT_EQ(compiledFiles(), 0);
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        CGameManager manager;
        testsupport::LogCapture log;
        manager.ConvertAll();
        EXPECT_EQ(log.Count("B: GameMan: converted 0 of"), 0) << testing::PrintToString(log.Lines());
        EXPECT_GT(compiledFiles(), 0);
    });
}
