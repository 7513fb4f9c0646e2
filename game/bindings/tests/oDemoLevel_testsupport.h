// A new game on a copy of the shipped demo data for tests that drive the
// hero by injected keys: the fixture starts the engine in a child process,
// loads the demo level and hands the session, its world, the hero and the
// keys to the test's body.
#pragma once

#include "engine/frame/zWinWindow.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/bindings/oGameExternal.h"
#include "game/combat/oFightAI.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace demolevel {

enum : int {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyAction = 5,
};

// Keys held and pressed as the test sets them.
class InjectedKeys : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    int IsLogicalKeyPressed(int id) override { return pressed.erase(id) ? 1 : 0; }
    int TakeKeyToggle(int code) override { return toggled.erase(code) ? 1 : 0; }
    void GetMouseMove(float& x, float& y, float& wheel) override { x = y = wheel = 0.0f; }
    void ProcessInputEvents() override {}
    std::set<int> held, pressed;
    std::set<int> toggled;  // key codes that went down since last asked
};

class DemoLevelTest : public enginetest::EngineTest {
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
            oCNpc::InitPerceptions();
            // The people fight by the module's fight tactics, as in the game.
            game->GetFightAI().LoadFightAI();
            // The news and the voice modules of the script just loaded, as
            // the session's start makes them.
            game->CreateAIManagers();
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
inline void Frame(oCGame& game, oCWorld& world) {
    (void)world;
    game.SetForcedFrameTime(0.04f);
    game.DrawFrame();
    zCEventManager::ProcessActiveManagers();
}

inline bool RunUntil(oCGame& game, oCWorld& world, int frames, const std::function<bool()>& done) {
    for (int i = 0; i < frames && !done(); ++i) Frame(game, world);
    return done();
}

// Puts the vob at the point at once, its collision settings kept.
inline void PlaceAt(zCVob& vob, const zVECTOR3& at) {
    const bool stat = vob.GetCollDetStat(), dyn = vob.GetCollDetDyn();
    vob.SetCollDet(false);
    vob.SetWorldPos(at);
    vob.SetCollDetStat(stat);
    vob.SetCollDetDyn(dyn);
}

}  // namespace demolevel
