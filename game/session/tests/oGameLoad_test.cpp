// A new game, player placement, the start-up scripts and the level change on
// fixture worlds written through the world writer.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zResource.h"
#include "engine/ui/zView.h"
#include "engine/world/zVobLight.h"
#include "game/ai/oNews.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameClock.h"
#include "game/session/oGameInfo.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "game/session/tests/oSession_testsupport.h"
#include "game/ui/oViewProgressBar.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sessiontest {
namespace {

class LoadTest : public SessionTest {
protected:
    zVECTOR3 SavedPosition() {
        float x = 0, y = 0, z = 0;
        game->GetSavedPosition(x, y, z);
        return zVECTOR3(x, y, z);
    }
};

TEST_F(LoadTest, NewGameLoadsRunsScriptsAndPlacesTheHero) {
    WriteWorld("NEWWORLD.VLK");
    ProgressRecorder progress;
    game->SetProgressListener(&progress);
    game->LoadGame(-2, "NEWWORLD.VLK");
    game->SetProgressListener(nullptr);

    // 0, 12, the nested ranges of the world load and the placement, 100.
    ASSERT_GE(progress.calls.size(), 8u);
    const std::vector<std::string> head(progress.calls.begin(), progress.calls.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"0", "[0,92]", "12", "[15,97]", "[0,75]"}));
    EXPECT_EQ(progress.calls.back(), "100");
    for (const char* range : {"[80,100]", "[92,100]", "[0,55]"})
        EXPECT_NE(std::find(progress.calls.begin(), progress.calls.end(), range), progress.calls.end()) << range;
    EXPECT_EQ(
        std::count(progress.calls.begin(), progress.calls.end(), "]"),
        std::count_if(progress.calls.begin(), progress.calls.end(), [](const std::string& s) { return s[0] == '['; }));

    EXPECT_EQ(ScriptInt("ORDER"), 1234);
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->QueryInstanceName(), "PC_HERO");
    EXPECT_EQ(hero->GetHomeWorld(), game->QueryWorld());
    // The start point met last in the walk of the loaded tree (the holder
    // with START_B below it comes first), the hero on the floor below it.
    const zVECTOR3 start = SavedPosition();
    EXPECT_FLOAT_EQ(start.x, 100.0f);
    EXPECT_FLOAT_EQ(start.z, 100.0f);
    EXPECT_FLOAT_EQ(hero->GetWorldPos().x, 100.0f);
    EXPECT_FLOAT_EQ(hero->GetWorldPos().z, 100.0f);
    EXPECT_LT(hero->GetWorldPos().y, 100.0f);
    // The game's camera follows him.
    ASSERT_NE(game->QueryCameraAI(), nullptr);
    EXPECT_EQ(game->QueryCameraAI()->GetTarget(), hero);
    int day = -1, hour = -1, minute = -1;
    game->GetWorldTime(day, hour, minute);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(hour, 8);
    EXPECT_EQ(minute, 0);
    EXPECT_TRUE(game->IsSkippingDrawing());
    EXPECT_EQ(game->GetLoadScreenView(), nullptr);
    EXPECT_EQ(game->GetProgressBar(), nullptr);
}

// The hero's player record comes from the object factory and is one of the
// game's players; the group of all players deletes it with the session.
int playerInfosMade = 0;
class PlayerCountingFactory : public oCObjectFactory {
public:
    zCPlayerInfo* NewPlayerInfo() override {
        ++playerInfosMade;
        return oCObjectFactory::NewPlayerInfo();
    }
};

TEST_F(LoadTest, TheHerosPlayerRecordIsOneOfTheGamesPlayers) {
    zInstallObjectFactory(new PlayerCountingFactory());
    playerInfosMade = 0;
    game->AssignGameInfo(nullptr);
    WriteWorld("NEWWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    EXPECT_EQ(playerInfosMade, 1);
    const zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
    ASSERT_EQ(all.GetNumPlayers(), 1);
    int index = 0;
    zCPlayerInfo* record = all.GetFirstPlayer(index);
    EXPECT_EQ(record, zCPlayerInfo::GetLocalPlayer());
    EXPECT_NE(dynamic_cast<oCPlayerInfo*>(record), nullptr);
    EXPECT_EQ(record->GetPlayerVob(), oCGame::GetHero());
    delete game;
    game = nullptr;
    EXPECT_EQ(all.GetNumPlayers(), 0);
    EXPECT_EQ(zCPlayerInfo::GetLocalPlayer(), nullptr);
}

// What the script reports as its progress while a world's start-up function
// runs moves the load's progress; the init functions have none to report to.
TEST_F(LoadTest, TheWorldsStartupFunctionMovesTheLoadProgress) {
    WriteWorld("PROGRESSWORLD.VLK");
    ProgressRecorder progress;
    game->SetProgressListener(&progress);
    game->LoadGame(-2, "PROGRESSWORLD.VLK");
    game->SetProgressListener(nullptr);
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "41"), 1)
        << testing::PrintToString(progress.calls);
    EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "43"), 0)
        << testing::PrintToString(progress.calls);
    EXPECT_EQ(game->GetGameParser().GetProgressBar(), nullptr);
}

TEST_F(LoadTest, ANewGameForgetsTheScriptVariablesOfTheLastOne) {
    WriteWorld("NEWWORLD.VLK");
    SetScriptInt("CALLED", 7);
    game->LoadGame(-2, "NEWWORLD.VLK");
    EXPECT_EQ(ScriptInt("CALLED"), 0);
    EXPECT_EQ(ScriptInt("ORDER"), 1234);
}

TEST_F(LoadTest, InstancesInsertedBeforeThePlayer) {
    WriteWorld("NEWWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    auto* world = game->AsGameWorld();
    const zVECTOR3 front = hero->GetWorldPos() + hero->GetForwardDir() * 200.0f;

    struct Case {
        const char* name;
        const char* answer;
    };
    const Case cases[] = {
        {"NPC_GUARD", "'NPC_GUARD' inserted"},
        {"ITLSTORCHBURNING", "'ITLSTORCHBURNING' inserted"},
        {"NO_SUCH_THING", "'NO_SUCH_THING' not found."},
        {"ORDER", "'ORDER' not found."},  // a variable, no instance
        {"C_NPC", "'C_NPC' not found."},  // the class itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zSTRING answer;
        game->InsertInstanceNearPlayer(c.name, answer);
        EXPECT_EQ(answer, c.answer);
    }

    oCNpc* guard = nullptr;
    for (oCNpc* npc : world->GetNpcList())
        if (npc->QueryInstanceName() == "NPC_GUARD") guard = npc;
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->GetHomeWorld(), world);
    EXPECT_NEAR(guard->GetWorldPos().x, front.x, 0.01f);
    EXPECT_NEAR(guard->GetWorldPos().z, front.z, 0.01f);
    const int attitude = game->GetGuildTable()->AttitudeBetween(guard->QueryTrueGuild(), hero->QueryTrueGuild());
    EXPECT_EQ(guard->GetPermAttitude(), attitude);
    EXPECT_EQ(guard->GetTempAttitude(), attitude);
    // No daily routine: it starts at the waypoint nearest to where it stands.
    EXPECT_EQ(guard->GetScriptBlock()->GetString(oCNpc::OFS_SCRIPTWP), "WP_A");

    bool torch = false;
    for (oCItem* item : world->GetItemList())
        if (item->QueryInstanceName() == "ITLSTORCHBURNING" && item->GetHomeWorld() == world) {
            torch = true;
            EXPECT_NEAR(item->GetWorldPos().x, front.x, 0.01f);
            EXPECT_NEAR(item->GetWorldPos().z, front.z, 0.01f);
        }
    EXPECT_TRUE(torch);

    // The console's saved position: nothing before one is saved.
    const zVECTOR3 before = hero->GetWorldPos();
    game->RestoreSavedPlayerPosition();
    EXPECT_EQ(hero->GetWorldPos(), before);
    game->SavePlayerPosition(zVECTOR3(-300, 20, 250));
    game->RestoreSavedPlayerPosition();
    EXPECT_EQ(hero->GetWorldPos(), zVECTOR3(-300, 20, 250));
}

TEST_F(LoadTest, StartTimeSwitchAndWorldsWithoutOwnFunctions) {
    Restart("-TIME:14:30");
    game->CreateGameClock();
    WriteWorld("PLAIN.VLK");
    testsupport::LogCapture log;
    game->LoadGame(-2, "PLAIN.VLK");
    int day = -1, hour = -1, minute = -1;
    game->GetWorldTime(day, hour, minute);
    EXPECT_EQ(hour, 14);
    EXPECT_EQ(minute, 30);
    // Only the global functions: a world without its own is no error.
    EXPECT_EQ(ScriptInt("ORDER"), 13);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
}

TEST_F(LoadTest, StartPointsByName) {
    WriteWorld("NEWWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    struct Case {
        const char* name;
        zVECTOR3 want;
    };
    // Waypoints stand 50 above the floor once loaded.
    for (const Case& c : {Case{"START_B", zVECTOR3(-300, 100, 200)}, Case{"WP_B", zVECTOR3(-500, 50, -500)},
                          Case{"NOWHERE", zVECTOR3(0, 150, 0)}}) {
        SCOPED_TRACE(c.name);
        game->PlacePlayerInWorld(oCGame::GetHero(), true, c.name);
        const zVECTOR3 at = SavedPosition();
        EXPECT_NEAR(at.x, c.want.x, 0.01f);
        EXPECT_NEAR(at.y, c.want.y, 0.5f);
        EXPECT_NEAR(at.z, c.want.z, 0.01f);
    }
}

TEST_F(LoadTest, MissingGlobalFunctionsAreFatal) {
    zCScriptParser& parser = game->GetGameParser();
    parser.ClearAll();
    ASSERT_EQ(parser.CompileSourceText("BARE.D", "CLASS C_NPC { VAR INT ID; };\nVAR INT X;\n"), 0);
    parser.LinkCode();
    testsupport::FatalCatcher fatal;
    testsupport::LogCapture log;
    game->RunStartupScripts();
    game->RunInitScripts();
    EXPECT_EQ(fatal.Count(), 2);
    EXPECT_EQ(log.Count("Global Startup Function not found: the game script has no function STARTUP_GLOBAL."), 1);
    EXPECT_EQ(log.Count("Global Init Function not found: the game script has no function INIT_GLOBAL."), 1);
}

TEST_F(LoadTest, PlayerInstancesAndTheHeroByInstance) {
    WriteWorld("NEWWORLD.VLK");
    struct Case {
        const char* instance;
        const char* created;
        int fatals;
    };
    for (const Case& c : {Case{"", "PC_HERO", 0}, Case{"PC_OTHER", "PC_OTHER", 0}, Case{"NO_SUCH", "", 1}}) {
        SCOPED_TRACE(c.instance);
        zoptions->SetString("INTERNAL", "playerInstanceName", c.instance);
        oplayer = nullptr;
        testsupport::FatalCatcher fatal;
        testsupport::LogCapture log;
        game->LoadGame(-2, "NEWWORLD.VLK");
        ASSERT_NE(oCGame::GetHero(), nullptr);
        EXPECT_EQ(oCGame::GetHero()->QueryInstanceName(), c.created);
        EXPECT_EQ(fatal.Count(), c.fatals);
        EXPECT_EQ(log.Count(zSTRING("U: GAME: Player-Script-Instance not found : ") + c.instance), c.fatals);
    }
    // A name no NPC has leaves the hero; an NPC's name makes it the hero.
    oCNpc* hero = oCGame::GetHero();
    game->AssignPlayerByInstance("NPC_NOBODY");
    EXPECT_EQ(oCGame::GetHero(), hero);
    // One listed out of the world comes back into it.
    oCWorld* world = game->AsGameWorld();
    auto* guard = static_cast<oCNpc*>(world->CreateVobFromInstance(oCWorld::kKindNpc, "NPC_GUARD"));
    world->InsertVob(guard);
    world->DisableVob(guard);
    game->AssignPlayerByInstance("NPC_GUARD");
    EXPECT_EQ(oCGame::GetHero(), guard);
    EXPECT_EQ(guard->GetHomeWorld(), world);
    guard->Release();
}

TEST_F(LoadTest, IndoorWorldsGetACameraLight) {
    WriteWorld("NEWWORLD.VLK");
    for (const auto& [line, range] : {std::pair<const char*, float>{"", 0.0f}, {"-LIGHTRANGE:2000", 2000.0f}}) {
        SCOPED_TRACE(line);
        Restart(line);
        game->LoadGame(-2, "NEWWORLD.VLK");
        ASSERT_NE(game->GetCameraLight(), nullptr);
        EXPECT_FLOAT_EQ(game->GetCameraLight()->GetLightData().range, range);
    }
}

TEST_F(LoadTest, LoadingAVisitedWorldFromCurrent) {
    WriteWorld("NEWWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    ASSERT_TRUE(game->WriteSavegameSlot(-1, false));
    struct Case {
        const char* name;
        std::vector<std::string> head;
    };
    // The loaded world keeps its static part; another name (a savegame's
    // ".sav" name stands for the ".VLK" file) loads it first.
    for (const Case& c : {Case{"NEWWORLD.VLK", {"12", "17", "[19,97]", "[0,95]"}},
                          Case{"NEWWORLD.sav", {"12", "[15,40]", "[0,100]"}}}) {
        SCOPED_TRACE(c.name);
        ProgressRecorder progress;
        game->SetProgressListener(&progress);
        testsupport::LogCapture log;
        SetScriptInt("ORDER", 0);
        game->LoadWorld(-1, c.name);
        game->SetProgressListener(nullptr);
        ASSERT_GE(progress.calls.size(), c.head.size());
        EXPECT_EQ(std::vector<std::string>(progress.calls.begin(), progress.calls.begin() + c.head.size()), c.head);
        EXPECT_EQ(progress.calls.back(), "100");
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
        // The savegame reader runs the init functions itself.
        EXPECT_EQ(ScriptInt("ORDER"), 0);
        EXPECT_EQ(game->AsGameWorld()->GetWorldName(), "NEWWORLD");
        EXPECT_NE(game->QueryWorld()->LookupVobByName("START_A"), nullptr);
    }
    // A second load screen replaces the first.
    zCView::InitScreenView(800, 600, 32, nullptr);
    const size_t views = zCView::screenView->GetChildren().size();
    game->ShowLoadScreen(true, "");
    game->ShowLoadScreen(false, "NEWWORLD.VLK");
    EXPECT_EQ(zCView::screenView->GetChildren().size(), views + 1);
    ASSERT_NE(game->GetLoadScreenView(), nullptr);
    EXPECT_EQ(game->GetLoadScreenView()->GetChildren().size(), 1u);
    game->HideLoadScreen();
}

// The bars of the load and the save screen move in steps of at least 3,
// apart from their ends.
TEST_F(LoadTest, TheLoadAndSaveScreensBarsMoveInStepsOfThree) {
    zCView::InitScreenView(800, 600, 32, nullptr);
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "save screen" : "load screen");
        if (saving) game->ShowSaveScreen(true);
        else game->ShowLoadScreen(true, "");
        const zCViewProgressBar* bar = game->GetProgressBar();
        ASSERT_NE(bar, nullptr);
        game->SetProgress(10);
        struct Step {
            int to, shown;
        };
        for (const Step s : {Step{11, 10}, Step{12, 10}, Step{13, 13}, Step{15, 13}, Step{100, 100}}) {
            game->SetProgress(s.to);
            EXPECT_EQ(bar->GetPercentage(), s.shown) << s.to;
        }
        if (saving) game->HideSaveScreen();
        else game->HideLoadScreen();
    }
}

// A session whose world write leaves another player behind, as a world that
// brings its own player would.
class SecondPlayerGame : public oCGame {
public:
    bool WriteSavegameSlot(int slot, bool withGlobals) override {
        const bool written = oCGame::WriteSavegameSlot(slot, withGlobals);
        if (stranger) oplayer = stranger;
        return written;
    }
    oCNpc* stranger = nullptr;
};

TEST_F(LoadTest, LevelChangeWritesTheOldWorldAndComesBackFromCurrent) {
    WriteWorld("NEWWORLD.VLK", {"NPC_GUARD"});
    WriteWorld("OTHERWORLD.VLK", {"NPC_PEASANT", "NPC_PEASANT"});
    game->LoadGame(-2, "NEWWORLD.VLK");
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    hero->AssignTrueGuild(1);
    game->GetGuildTable()->SetAttitude(0, 1, 0);
    SetScriptInt("ORDER", 0);
    SetScriptInt("REFRESHED", 0);

    // Into a new world: start-up and init run, then init once more.
    game->PerformLevelChange("OTHERWORLD.VLK", "START_A");
    EXPECT_TRUE(game->SavegameWorldExists("NEWWORLD.VLK"));
    EXPECT_FALSE(game->SavegameWorldExists("OTHERWORLD.VLK"));
    EXPECT_EQ(ScriptInt("ORDER"), 153636);
    EXPECT_EQ(oCGame::GetHero(), hero);
    EXPECT_EQ(hero->GetHomeWorld(), game->QueryWorld());
    EXPECT_FLOAT_EQ(hero->GetWorldPos().x, 100.0f);
    EXPECT_EQ(game->QueryCameraAI()->GetTarget(), hero);
    EXPECT_EQ(game->AsGameWorld()->GetWorldName(), "OTHERWORLD");
    const std::vector<oCNpc*> npcs = game->AsGameWorld()->GetNpcList();
    EXPECT_EQ(npcs.size(), 3u);
    for (oCNpc* npc : npcs) {
        if (npc == hero) continue;
        EXPECT_EQ(npc->GetPermAttitude(), 0);
        EXPECT_EQ(npc->GetTempAttitude(), 0);
    }
    EXPECT_EQ(ScriptInt("REFRESHED"), 2);
    EXPECT_FALSE(game->IsLevelChangePending());

    // Back into the visited world: its objects come from "current", only
    // the init functions run, and the player was not written with it.
    SetScriptInt("ORDER", 0);
    game->PerformLevelChange("NEWWORLD.VLK", "");
    EXPECT_EQ(ScriptInt("ORDER"), 34);
    EXPECT_EQ(oCGame::GetHero(), hero);
    const std::vector<oCNpc*> back = game->AsGameWorld()->GetNpcList();
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(std::count(back.begin(), back.end(), hero), 1);
}

// A spell in hand is put away with the request; the change itself lets the
// resources load at once and leaves a short time of it for the first frames.
TEST_F(LoadTest, TheLevelChangePutsTheSpellAwayAndLoadsResourcesAtOnce) {
    WriteWorld("NEWWORLD.VLK");
    WriteWorld("OTHERWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    hero->AssignFightMode(7);
    game->RequestLevelChange("OTHERWORLD.VLK", "");
    EXPECT_EQ(hero->QueryFightMode(), 0);
    EXPECT_TRUE(game->IsLevelChangePending());

    zCResourceManager resources;
    resources.SetThreading(0);
    zresMan = &resources;
    game->PerformLevelChange("OTHERWORLD.VLK", "");
    EXPECT_FLOAT_EQ(resources.cacheInImmedMsec, 1500.0f);
    zresMan = nullptr;
    EXPECT_EQ(oCGame::GetHero(), hero);
}

// The hero keeps his memory across the change; what it tells of the old
// world's people must not keep them alive, so the news let go of them (and
// keep their names) with a fault that says so.
TEST_F(LoadTest, NewsOfTheOldWorldLetGoOfItsPeople) {
    WriteWorld("NEWWORLD.VLK", {"NPC_GUARD"});
    WriteWorld("OTHERWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    oCNpc* hero = oCGame::GetHero();
    ASSERT_NE(hero, nullptr);
    oCNpc* guard = nullptr;
    for (oCNpc* npc : game->AsGameWorld()->GetNpcList())
        if (npc != hero) guard = npc;
    ASSERT_NE(guard, nullptr);
    guard->SetObjectName("GUARD_1");
    hero->GetNewsMemory().Insert(new oCNews(7, false, guard, hero, guard, false));
    const int guardsBefore = oCNpc::GetStaticClassDef()->GetNumLivingObjects();

    testsupport::LogCapture log;
    game->PerformLevelChange("OTHERWORLD.VLK", "");
    EXPECT_EQ(log.Count("U: NEWS: Illegal News detected holding references to npcs !"), 1);
    oCNews* news = hero->GetNewsMemory().GetNews(1);
    ASSERT_NE(news, nullptr);
    EXPECT_EQ(news->GetWitness(), nullptr);
    EXPECT_EQ(news->GetVictim(), nullptr);
    EXPECT_EQ(news->GetOffender(), nullptr);
    EXPECT_EQ(news->GetWitnessName(), "GUARD_1");
    EXPECT_EQ(news->GetOffenderName(), hero->GetObjectName()) << "found again by name";
    EXPECT_LT(oCNpc::GetStaticClassDef()->GetNumLivingObjects(), guardsBefore) << "the guard is gone";

    // A change with nothing held says nothing.
    hero->GetNewsMemory().ClearNews();
    testsupport::LogCapture quiet;
    game->PerformLevelChange("NEWWORLD.VLK", "");
    EXPECT_EQ(quiet.Count("Illegal News"), 0);
}

TEST_F(LoadTest, ASecondPlayerIsLoggedAndTheOldOneStays) {
    delete game;
    auto* session = new SecondPlayerGame();
    game = session;
    ogame = game;
    ASSERT_EQ(game->GetGameParser().CompileSourceText("TEST.D", kScript), 0);
    ASSERT_GE(game->GetGameParser().LinkCode(), 0);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    WriteWorld("NEWWORLD.VLK");
    WriteWorld("OTHERWORLD.VLK");
    game->LoadGame(-2, "NEWWORLD.VLK");
    oCNpc* hero = oCGame::GetHero();
    auto* stranger = new oCNpc();
    session->stranger = stranger;
    testsupport::LogCapture log;
    game->PerformLevelChange("OTHERWORLD.VLK", "");
    EXPECT_EQ(log.Count("U: CHL: Two Players found..."), 1);
    EXPECT_EQ(oCGame::GetHero(), hero);
    stranger->Release();
}

}  // namespace
}  // namespace sessiontest
