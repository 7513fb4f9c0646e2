// A fight on the demo level, the engine started on a copy of the shipped
// data: a character struck again and again through the engine's damage call
// until it falls ends up dead and lying still, and at blood detail 2 its
// wounds sprayed blood and stained the ground. One knocked out lies still
// for his time and gets up. Blows of fists and blades, and a parade, are
// heard.
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/mesh/zModel.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/tests/zEngine_testsupport.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/combat/oDamage.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

class DemoDamageTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        injectScripts = false;
        EngineTest::SetUp();
        const std::string copyError = demotest::CopyFreshDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    }
};

oCNpc* ByInstance(oCWorld* world, const char* instance) {
    for (oCNpc* npc : world->GetNpcList())
        if (npc->QueryInstanceName() == instance) return npc;
    return nullptr;
}

int CountSprays(zCWorld* world) {
    struct Counter : zCVobCallback {
        int count = 0;
        void HandleVob(zCVob* vob, void*) override {
            if (vob && zDYNAMIC_CAST<zCParticleFX>(vob->GetVisual())) ++count;
        }
    } counter;
    world->WalkVobTree(counter, nullptr);
    return counter.count;
}

void FightOnTheDemoLevel() {
    auto* game = new oCGame();
    ogame = game;
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser("CONTENT\\TARVOS.SRC"));
    zCScriptParser::SetReparse(false);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    game->LoadGame(-2, "DEMOLEVEL.VLK");
    oCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    oCNpc* bram = ByInstance(world, "NPC_BRAM");
    ASSERT_NE(bram, nullptr);
    ASSERT_NE(bram->QueryAniCtrl(), nullptr);
    bram->bloodEnabled = 1;
    GameSettings().bloodDetail = 2;
    const int spraysBefore = CountSprays(world);

    testsupport::LogCapture log;
    int blows = 0;
    while (!bram->IsLifeless() && blows < 100) {
        // Blows from nobody (a trap's blade): no attacker knocks him out
        // instead, so he dies when his hitpoints are gone.
        bram->OnDamage(nullptr, nullptr, 15.0f, oEDamageType_Edge, bram->GetWorldPos() + zVECTOR3(0, 100, 0));
        ++blows;
    }
    ASSERT_TRUE(bram->IsLifeless()) << blows;
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());

    // Frames go by: his messages run, his animations advance, and the dying
    // step lays the body down and keeps it still.
    bool dead = false;
    for (int frame = 0; frame < 200; ++frame) {
        ztimer.SetFrameTime(20.0f);
        zCEventManager::ProcessActiveManagers();
        if (zCModel* model = bram->FetchModel()) model->StepAnimations(20.0f);
        dead = bram->QueryAniCtrl()->UpdateDeadState();
    }
    EXPECT_TRUE(dead);
    EXPECT_EQ(bram->QueryBodyState(), oCNpc::BS_DEAD);
    EXPECT_EQ(bram->GetEventManager()->CountMessages(), 0);
    EXPECT_GT(CountSprays(world) - spraysBefore, 0);
    EXPECT_GT(bram->QueryAniCtrl()->GetNumBloodMarks(), 0u);

    delete game;
    ogame = nullptr;
    oplayer = nullptr;
}

}  // namespace

TEST_F(DemoDamageTest, ACharacterStruckUntilHeFallsLiesDeadAndBled) {
    enginetest::RunInChild([&] {
        ParseCommandLine("-zwindow");
        ASSERT_TRUE(CreateApplicationWindow(true));
        void* window = plat::MainWindowHandle();
        ASSERT_EQ(StartEngine(window), 1);
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        FightOnTheDemoLevel();
    });
}

namespace {

class DemoKnockOutTest : public demolevel::DemoLevelTest {};

// A blunt blow knocks the hero out, or the hero knocks Bram out: the one
// struck down lies unconscious for the script's HAI_TIME_UNCONSCIOUS
// seconds, the hero's held forward key moving him nowhere meanwhile; then
// he gets up and is fit for action again.
TEST_F(DemoKnockOutTest, TheOneStruckDownLiesUnconsciousUntilHisTimeIsUpThenGetsUp) {
    OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys& keys) {
        testsupport::LogCapture log;
        oCNpc* bram = ByInstance(&world, "NPC_BRAM");
        ASSERT_NE(bram, nullptr);
        int seconds = 0;
        game.GetGameParser().FindSymbol("HAI_TIME_UNCONSCIOUS")->GetIntValue(seconds);
        ASSERT_GT(seconds, 0);
        const int lyingFrames = seconds * 25;  // 40 ms a frame
        for (oCNpc* victim : {&hero, bram}) {
            SCOPED_TRACE(victim->QueryInstanceName().c_str());
            oCNpc* attacker = victim == &hero ? bram : &hero;
            demolevel::RunUntil(game, world, 5, [] { return false; });
            victim->SetHitpoints(5);
            oTDamageDescriptor blow;
            blow.npcAttacker = attacker;
            blow.vobAttacker = attacker;
            blow.damage[oEDamageIndex_Blunt] = 50;
            blow.damageMode = oEDamageType_Blunt;
            victim->OnDamage(blow);
            ASSERT_EQ(victim->GetHitpoints(), 1);
            keys.held = {demolevel::kKeyUp};
            const zVECTOR3 fell = victim->GetWorldPos();
            for (int frame = 0; frame < lyingFrames - 25; ++frame) {
                demolevel::Frame(game, world);
                ASSERT_EQ(victim->QueryBodyState(), oCNpc::BS_UNCONSCIOUS) << "frame " << frame;
                ASSERT_FALSE(victim->IsFitForAction()) << "frame " << frame;
            }
            EXPECT_LT((victim->GetWorldPos() - fell).Length(), 50.0f);
            keys.held.clear();
            EXPECT_TRUE(demolevel::RunUntil(game, world, 150, [&] {
                return victim->QueryBodyState() != oCNpc::BS_UNCONSCIOUS && victim->IsFitForAction();
            })) << victim->QueryBodyState();
            EXPECT_EQ(victim->GetHitpoints(), 1);
        }
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The sounds playing now, each as its effect's name and the wave it plays
// ("?" when no wave data could be loaded for it).
std::vector<std::pair<std::string, std::string>> PlayingSounds() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const zTPlayingSound* record : zCSndSys_MSS::GetActive()->GetPlayingRecords()) {
        if (!record->effect || !record->variant) continue;
        const zCWaveData* wave = record->variant->wave;
        out.emplace_back(record->effect->GetObjectName().ToChar(), wave && wave->HasData() ? wave->name.ToChar() : "?");
    }
    return out;
}

bool Plays(const char* effect, const char* wave) {
    const auto playing = PlayingSounds();
    return std::find(playing.begin(), playing.end(), std::make_pair(std::string(effect), std::string(wave))) !=
           playing.end();
}

void Post(oCNpc& npc, zCEventMessage* message) { npc.GetEventManager()->ReceiveMessage(message, &npc); }

// The hero's fist and then his sword strike Bram, and the guard, his sword
// drawn, parries the hero's blade: each blow plays the module's sound for
// what meets what, its wave loaded.
TEST_F(DemoKnockOutTest, BlowsOfFistAndBladeAndAParadeAreHeard) {
    OnTheDemoLevel([&](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys&) {
        testsupport::LogCapture log;
        oCNpc* bram = ByInstance(&world, "NPC_BRAM");
        oCNpc* guard = ByInstance(&world, "NPC_GUARD");
        ASSERT_TRUE(bram && guard && hero.QueryAniCtrl());
        demolevel::RunUntil(game, world, 10, [] { return false; });
        demolevel::PlaceAt(hero, bram->GetWorldPos() + zVECTOR3(90, 0, 0));

        hero.QueryAniCtrl()->CreateHit(bram);
        EXPECT_TRUE(Plays("CS_MAM", "FIGHT_PUNCH.WAV")) << testing::PrintToString(PlayingSounds());

        oCItem* sword = hero.QueryMeleeWeapon();
        ASSERT_NE(sword, nullptr);
        Post(hero, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0));
        ASSERT_TRUE(demolevel::RunUntil(game, world, 100, [&] { return hero.QueryRightHandVob() == sword; }));
        hero.QueryAniCtrl()->CreateHit(bram);
        EXPECT_TRUE(Plays("CS_IAM", "FIGHT_HIT.WAV")) << testing::PrintToString(PlayingSounds());

        Post(*guard, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, oCNpc::NPC_WEAPON_1HS, 0));
        ASSERT_TRUE(demolevel::RunUntil(game, world, 100, [&] { return guard->QueryRightHandVob() != nullptr; }));
        hero.QueryAniCtrl()->DoParade(guard);
        EXPECT_TRUE(Plays("CS_IAI", "FIGHT_CLASH.WAV")) << testing::PrintToString(PlayingSounds());
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
