// Magic on the demo level, the engine started on a copy of the shipped data
// and the hero driven by injected keys: he readies his fire-bolt rune by its
// key, holds the action key to invest and lets go; the bolt flies at Bram
// and hurts him, and the hero's mana drops by the spell's cost.
#include "engine/frame/zWinWindow.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/oGameExternal.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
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
#include <vector>

namespace {

constexpr int kKeyAction = 5;
// The key code of the "4" key: the spell on the book's first key.
constexpr int kCodeFirstSpellKey = 5;

class HeldKeys : public zCInput {
public:
    float GetLogicalKeyState(int id) override { return held.count(id) ? 1.0f : 0.0f; }
    void GetMouseMove(float& x, float& y, float& wheel) override { x = y = wheel = 0.0f; }
    void ProcessInputEvents() override {}
    std::set<int> held;
};

class MagicDemoTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

void Frame(oCGame& game) {
    game.SetForcedFrameTime(0.04f);
    game.DrawFrame();
    zCEventManager::ProcessActiveManagers();
}

bool RunUntil(oCGame& game, int frames, const std::function<bool()>& done) {
    for (int i = 0; i < frames && !done(); ++i) Frame(game);
    return done();
}

void CastAFireBoltAtBram(oCGame& game, oCWorld& world, oCNpc& hero, HeldKeys& keys) {
    testsupport::LogCapture log;
    oCNpc* bram = nullptr;
    for (oCNpc* npc : world.GetNpcList())
        if (npc->QueryInstanceName() == zSTRING("NPC_BRAM")) bram = npc;
    ASSERT_NE(bram, nullptr);
    oCSpellBook* book = hero.QuerySpellBook();
    oCItem* rune = hero.QueryInventory().IsInByName("ITRU_FIREBOLT", 1);
    ASSERT_TRUE(book && rune);
    const int key = book->GetKeyByItem(rune);
    ASSERT_GE(key, 1);
    ASSERT_LE(key, 7);

    // The hero a few steps before Bram, looking at him.
    zVECTOR3 at = bram->GetWorldPos() + bram->GetForwardDir() * 300.0f;
    at.y = hero.GetWorldPos().y;
    const bool stat = hero.GetCollDetStat(), dyn = hero.GetCollDetDyn();
    hero.SetCollDet(false);
    hero.SetWorldPos(at);
    hero.SetCollDetStat(stat);
    hero.SetCollDetDyn(dyn);
    hero.FaceVob(bram);
    const int mana = hero.QueryAttribute(oCNpc::ATR_MANA);
    const int health = bram->QueryAttribute(oCNpc::ATR_HITPOINTS);

    // The rune's key readies the magic with the fire bolt selected.
    game.HandleInput(kCodeFirstSpellKey + key - 1);
    ASSERT_TRUE(RunUntil(
        game, 100, [&] { return hero.QueryFightMode() == oCNpc::NPC_WEAPON_MAG && book->GetSelectedItem() == rune; }));
    ASSERT_TRUE(RunUntil(game, 50, [&] { return hero.QueryFocusVob() == bram; }));
    // Held, the action key invests one step, which readies the bolt; the
    // model has no shooting loop, so the bolt leaves at once.
    keys.held = {kKeyAction};
    ASSERT_TRUE(RunUntil(game, 100, [&] { return hero.QueryAttribute(oCNpc::ATR_MANA) < mana; }));
    // Held on, the key casts no second bolt.
    RunUntil(game, 50, [] { return false; });
    keys.held.clear();
    EXPECT_TRUE(RunUntil(game, 250, [&] { return bram->QueryAttribute(oCNpc::ATR_HITPOINTS) < health; }));
    int cost = 0;
    game.GetGameParser().FindSymbol("SPL_COST_FIREBOLT")->GetIntValue(cost);
    EXPECT_EQ(hero.QueryAttribute(oCNpc::ATR_MANA), mana - cost);
    // The demo's effect scripts still lack the bolt's light preset and the
    // burning effect (their Faults name the effect scripts); nothing else
    // may fail.
    std::vector<std::string> faults;
    for (const std::string& line : log.Lines())
        if (line.rfind("Fault", 0) == 0 && line.find("oVisualFX_Script") == std::string::npos) faults.push_back(line);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
}

TEST_F(MagicDemoTest, TheHeroCastsAFireBoltAtBramByKeys) {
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
        HeldKeys keys;
        zCInput* platformInput = zinput;
        zinput = &keys;
        CastAFireBoltAtBram(*game, *world, *hero, keys);
        zinput = platformInput;
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
    });
}

}  // namespace
