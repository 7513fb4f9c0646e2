// The game session on the demo module as the program drives it: the game
// manager over a new game of the demo level, its keys, the console's saves,
// the load menu's entry and the cutscene history, across a restart of the
// program; the zone music heard in a new game.
#include "engine/audio/zMusic.h"
#include "engine/audio/zSndMSS.h"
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
#include "game/cutscene/oCSManager.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/items/oDialogueManager.h"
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
#include "platform/sound/sound.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace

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

// A new game starts in the room: the music plays the room's zone theme, and
// the sound output carries it, well above the mix without it (the torch's
// crackle alone).
TEST_F(SessionDemoTest, TheRoomsThemeIsHeardAfterANewGame) {
    enginetest::RunInChild([&] {
        CGameManager manager;
        StartDemoGame(manager);
        oCGame& game = *manager.GetSession();
        std::vector<float> buffer;
        // The mix of the next frames of 100 ms (as the game draws them, the
        // output mixed after each), as its root mean square.
        const auto play = [&](int frames) {
            buffer.resize(static_cast<size_t>(zCSndSys_MSS::GetActive()->GetOutputRate() / 10 * 2));
            double sum = 0;
            size_t count = 0;
            for (int i = 0; i < frames; ++i) {
                RunUntil(game, 1, [] { return false; });
                EXPECT_TRUE(plat::sound::Render(buffer.data(), static_cast<int>(buffer.size() / 2)));
                for (float v : buffer) sum += static_cast<double>(v) * v;
                count += buffer.size();
            }
            return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
        };
        // Past the silent frames after the placement and the theme's fade-in.
        play(60);
        ASSERT_NE(zmusic, nullptr);
        ASSERT_NE(zmusic->CurrentTheme(), nullptr) << "no theme chosen";
        EXPECT_EQ(zmusic->CurrentTheme()->name, "ROOM_DAY_STD");
        const double withMusic = play(20);
        zCMusicSystem::SetDisabled(true);
        const double without = play(20);
        zCMusicSystem::SetDisabled(false);
        EXPECT_GT(withMusic, 0.02);
        EXPECT_GT(withMusic, without * 2.0) << "music " << withMusic << ", without it " << without;
    });
}
