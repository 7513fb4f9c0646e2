// The demo level's interactive objects, the engine started on a copy of the
// shipped data and the hero driven by injected keys: he pulls the lever and
// its door opens; he picks the locked chest's lock and takes an item out.
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zMover.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/oGameExternal.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobContainer.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

enum : int {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyAction = 5,
};

// Keys held and pressed as the test sets them.
class InjectedKeys : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.erase(id) ? 1 : 0; }
    void GetMouseMove(float& x, float& y, float& wheel) override { x = y = wheel = 0.0f; }
    void ProcessInputEvents() override {}
    std::set<int> held, pressed;
};

class MobDemoTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }

    // A new game on the demo level in a child process; `body` runs with
    // the session, the hero and the injected keys.
    void OnTheDemoLevel(const std::function<void(oCGame&, oCWorld&, oCNpc&, InjectedKeys&)>& body) {
        enginetest::RunInChild([&] {
            ParseCommandLine("-zwindow");
            ASSERT_TRUE(CreateApplicationWindow(true));
            void* window = plat::MainWindowHandle();
            ASSERT_EQ(StartEngine(window), 1);
            zInstallObjectFactory(new oCObjectFactory());
            InstallGameScriptFunctions();
            auto* game = new oCGame();
            ogame = game;
            zCScriptParser::SetReparse(true);
            ASSERT_TRUE(game->PrepareScriptParser("CONTENT\\TARVOS.SRC"));
            zCScriptParser::SetReparse(false);
            game->AssignWorld(theObjectFactory->NewWorld());
            game->CreateGameClock();
            game->LoadGame(-2, "DEMOLEVEL.VLK");
            oCWorld* world = game->AsGameWorld();
            oCNpc* hero = oCGame::GetHero();
            ASSERT_TRUE(world && hero && hero->QueryAniCtrl());
            InjectedKeys keys;
            zCInput* platformInput = zinput;
            zinput = &keys;
            body(*game, *world, *hero, keys);
            zinput = platformInput;
            delete game;
            ogame = nullptr;
            oplayer = nullptr;
        });
    }
};

// One frame of the session: the clock, the world's pass over its objects
// (animations and AIs, the hero's keys among them), the event queues.
void Frame(oCGame& game, oCWorld& world) {
    (void)world;
    game.SetForcedFrameTime(0.04f);
    game.DrawFrame();
    zCEventManager::ProcessActiveManagers();
}

bool RunUntil(oCGame& game, oCWorld& world, int frames, const std::function<bool()>& done) {
    for (int i = 0; i < frames && !done(); ++i) Frame(game, world);
    return done();
}

// The hero stands before the object, looks at it and presses the action key.
void StepUpTo(oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys, oCMobInter& mob) {
    zVECTOR3 at = mob.GetWorldPos() + zVECTOR3(0, 0, -100);
    at.y = hero.GetWorldPos().y;
    const bool stat = hero.GetCollDetStat(), dyn = hero.GetCollDetDyn();
    hero.SetCollDet(false);
    hero.SetWorldPos(at);
    hero.SetCollDetStat(stat);
    hero.SetCollDetDyn(dyn);
    hero.AssignFocusVob(&mob);
    keys.held = {kKeyAction};
    keys.pressed = {kKeyAction};
    hero.QueryAniCtrl()->FocusActionKey();
    keys.held.clear();
    keys.pressed.clear();
    ASSERT_TRUE(RunUntil(game, world, 50, [&] { return mob.IsOccupiedBy(&hero); }));
}

TEST_F(MobDemoTest, TheHeroPullsTheLeverAndItsDoorOpens) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        auto* lever = zDYNAMIC_CAST<oCMobInter>(world.LookupVobByName("LEVER"));
        zCVob* door = world.LookupVobByName("LEVER_DOOR");
        ASSERT_TRUE(lever && door);
        EXPECT_EQ(lever->GetSchemeName(), zSTRING("LEVER"));
        const float shutY = door->GetWorldPos().y;
        StepUpTo(game, world, hero, keys, *lever);
        // Forward pulls the lever; the door behind its trigger target rises.
        keys.held = {kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return lever->GetState() == 1; }));
        keys.held.clear();
        EXPECT_TRUE(RunUntil(game, world, 400, [&] { return door->GetWorldPos().y > shutY + 150.0f; }))
            << door->GetWorldPos().y;
        // Forward again at the last state lets go of the lever.
        keys.held = {kKeyUp};
        EXPECT_TRUE(RunUntil(game, world, 200, [&] { return !lever->IsOccupiedBy(&hero); }));
        keys.held.clear();
        EXPECT_EQ(hero.QueryInteractMob(), nullptr);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

TEST_F(MobDemoTest, TheHeroPicksTheChestAndTakesAnItem) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, InjectedKeys& keys) {
        testsupport::LogCapture log;
        auto* chest = zDYNAMIC_CAST<oCMobContainer>(world.LookupVobByName("CHEST"));
        ASSERT_NE(chest, nullptr);
        ASSERT_TRUE(chest->IsLocked());
        zCScriptParser& parser = game.GetGameParser();
        const int pick = parser.FindSymbolIndex("ITKE_LOCKPICK");
        ASSERT_GE(pick, 0);
        hero.CreateInvItems(pick, 2);
        hero.AssignAttribute(oCMobLockable::kAttributeDexterity, 100);  // no pick breaks
        hero.AssignTalentSkill(oCMobLockable::kTalentPickLock, 1);
        StepUpTo(game, world, hero, keys, *chest);
        ASSERT_TRUE(RunUntil(game, world, 100, [&] { return chest->IsInState(&hero, 0); }));
        // The combination (the world's "LRL", scrambled by the option), one
        // turn of the pick per key press; each right turn but the last is
        // told to the script, the last one unlocks and opens the chest,
        // whose screen shows the contents.
        const std::string combination = chest->GetPickLockStr().ToChar();
        ASSERT_EQ(combination.size(), 3u);
        for (const char move : combination) {
            keys.held = {move == 'L' ? kKeyLeft : kKeyRight};
            Frame(game, world);
            keys.held.clear();
            RunUntil(game, world, 10, [] { return false; });
        }
        EXPECT_FALSE(chest->IsLocked());
        int turns = 0;
        parser.FindSymbol("PICKLOCK_TURNS")->GetIntValue(turns);
        EXPECT_EQ(turns, 2);
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return chest->GetState() == 1; }));
        oCItemContainer* screen = nullptr;
        ASSERT_TRUE(RunUntil(game, world, 50, [&] {
            screen = chest->GetScreen();
            return screen && screen->IsOpen();
        }));
        // The selected item moves over to the hero's inventory beside it.
        oCItem* selected = screen->GetSelectedItem();
        ASSERT_NE(selected, nullptr);
        const int instance = selected->GetInstanceIndex();
        const int before = hero.QueryInventory().GetAmount(instance);
        const int inChest = chest->CountItems(instance);
        EXPECT_EQ(screen->TransferSelection(screen->GetLeftNeighbour() ? -1 : 1, 1), 1);
        EXPECT_EQ(hero.QueryInventory().GetAmount(instance), before + 1);
        EXPECT_EQ(chest->CountItems(instance), inChest - 1);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
