#include "game/session/oGame.h"
#include "engine/camera/zAICamera.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/startup/zEngine.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/ui/zInput.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameManager.h"
#include "game/session/oGameOptions.h"
#include "game/session/oGame_internal.h"
#include "game/session/tests/oSessionAccess_testsupport.h"
#include "game/ui/oViewProgressBar.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

class SessionTest : public menutest::MenuTestBase {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        SetUpTree();
        disktest::Touch(root / "Data" / "Scripts" / "System" / "ANSWER.D", "CONST STRING MENU_ANSWER = \"X\";\n");
        zCView::InitScreenView(800, 600, 32, nullptr);
    }
    void TearDown() override {
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zCAICamera::GlobalCleanup();
        TearDownTree();
        OptionTest::TearDown();
    }
    oCGame* game = nullptr;
};

}  // namespace

TEST(SessionOptions, DebugChannelWordsSetTheirBits) {
    EXPECT_EQ(ogame_internal::ParseDebugChannels("1,3;32 40"), (1u << 0) | (1u << 2) | (1u << 31));
    EXPECT_EQ(ogame_internal::ParseDebugChannels(""), 0u);
    EXPECT_EQ(ogame_internal::ParseDebugChannels("0 -1 33"), 0u);
}

TEST_F(SessionTest, StartParametersAreTemporaryAndDefaultsStored) {
    zoptions = &Start("-PLAYER:PC_FIGHTER -3D:TEST.VLK");
    ApplyStartParameters();
    EXPECT_EQ(zoptions->GetString("INTERNAL", "playerInstanceName"), "PC_FIGHTER");
    EXPECT_EQ(zoptions->GetString("INTERNAL", "gamePath"), "TEST.VLK");
    EXPECT_EQ(zoptions->GetString("INTERNAL", "gameScript"), "tarvos.dat");
    zoptions->Save("tarvos.ini");
    const std::string ini = menutest::ReadFile(root / "System" / "tarvos.ini");
    EXPECT_EQ(ini.find("PC_FIGHTER"), std::string::npos);
    EXPECT_EQ(ini.find("TEST.VLK"), std::string::npos);
    EXPECT_NE(ini.find("gameScript=tarvos.dat\r\n"), std::string::npos);
}

TEST_F(SessionTest, TheSessionStartMakesItsViewsBarsAndDebugChannels) {
    zoptions->SetString("INTERNAL", "debugChannels", "1,3;32 40");
    zoptions->SetString("INTERNAL", "gameScript", "");
    game = new oCGame();
    ogame = game;
    {
        // The tree holds no game script: its absence is reported, not fatal here.
        testsupport::FatalCatcher fatal;
        game->StartSession();
    }
    EXPECT_EQ(game->GetDebugChannels(), (1u << 0) | (1u << 2) | (1u << 31));
    // Channel n is bit n - 1, counted round: channel 0 and 64 are channel 32.
    const std::pair<int, bool> channels[] = {{1, true},  {2, false}, {3, true},   {32, true}, {0, true},
                                             {64, true}, {33, true}, {34, false}, {-29, true}};
    for (const auto& [channel, on] : channels) EXPECT_EQ(game->IsDebugChannelSet(channel), on) << channel;
    EXPECT_EQ(zoptions->GetString("INTERNAL", "gameScript"), "tarvos.dat");
    ASSERT_NE(game->GetTextWindow(), nullptr);
    EXPECT_EQ(zCView::messageView, game->GetTextWindow());
    for (int i = 0; i < oCGame::kNumGameViews; ++i) EXPECT_NE(game->GetGameView(i), nullptr) << i;
    EXPECT_TRUE(oCGameTestAccess::IsGameViewShown(*game, 0));
    EXPECT_FALSE(oCGameTestAccess::IsGameViewEnabled(*game, oCGame::GAME_VIEW_AMBIENT));
    EXPECT_FALSE(oCGameTestAccess::IsGameViewShown(*game, oCGame::GAME_VIEW_AMBIENT));
    const char* const valueTextures[] = {"BAR_health.tga", "BAR_misc.tga", "BAR_mana.tga", "BAR_health.tga"};
    for (int i = 0; i < oCGame::kNumStatusBars; ++i) {
        oCViewStatusBar* bar = oCGameTestAccess::StatusBar(*game, i);
        ASSERT_NE(bar, nullptr) << i;
        EXPECT_EQ(bar->GetOwner(), nullptr) << i;
        EXPECT_EQ(bar->GetFrameTextureName(), "BAR_back.tga") << i;
        EXPECT_EQ(bar->GetRangeTextureName(), "BAR_tempmax.tga") << i;
        EXPECT_EQ(bar->GetValueTextureName(), valueTextures[i]) << i;
    }
    EXPECT_FLOAT_EQ(oCGameTestAccess::StatusBar(*game, oCGame::BAR_HEALTH)->GetLimitHigh(), 30.0f);
    EXPECT_FLOAT_EQ(oCGameTestAccess::StatusBar(*game, oCGame::BAR_MANA)->GetLimitHigh(), 30.0f);
    EXPECT_NE(game->GetRoomOwnership(), nullptr);
    EXPECT_NE(game->GetSpawner(), nullptr);
    EXPECT_NE(game->GetItemReactManager(), nullptr);
    game->EndSession();
    game->EndSession();
    EXPECT_EQ(game->GetTextWindow(), nullptr);
    EXPECT_EQ(game->GetRoomOwnership(), nullptr);
    EXPECT_EQ(game->GetSpawner(), nullptr);
}

// The script's display time per character reaches the views' timed texts.
TEST_F(SessionTest, TheSessionStartTakesTheScriptsTimePerCharacter) {
    disktest::Touch(root / "Data" / "Scripts" / "Content" / "VIEWTIME.SRC", "VIEWTIME.D\r\n");
    disktest::Touch(root / "Data" / "Scripts" / "Content" / "VIEWTIME.D", "CONST INT VIEW_TIME_PER_CHAR = 40;\n");
    zoptions->SetString("INTERNAL", "gameScript", "CONTENT\\VIEWTIME.SRC");
    const float saved = zCView::timePerCharacter;
    game = new oCGame();
    ogame = game;
    {
        testsupport::FatalCatcher fatal;
        game->StartSession();
    }
    EXPECT_FLOAT_EQ(zCView::timePerCharacter, 40.0f);
    game->EndSession();
    zCView::timePerCharacter = saved;
}

TEST_F(SessionTest, MenuHooksTakeTheGameInputOnlyWhileAWorldIsLoaded) {
    game = new oCGame();
    ogame = game;
    auto* hero = new oCNpc();
    oplayer = hero;
    GameMenuEnterHook();
    EXPECT_TRUE(game->IsInputHandlerEnabled());
    EXPECT_FALSE(hero->IsMoveLocked());

    game->AssignWorld(new zCWorld());
    game->CreateDefaultCamera();
    GameMenuEnterHook();
    EXPECT_FALSE(game->IsInputHandlerEnabled());
    EXPECT_TRUE(hero->IsMoveLocked());
    GameMenuLeaveHook();
    EXPECT_TRUE(game->IsInputHandlerEnabled());
    EXPECT_FALSE(hero->IsMoveLocked());
    hero->Release();
}

TEST_F(SessionTest, ApplySettingsHandsEachOptionOn) {
    auto* manager = new CGameManager();
    game = new oCGame();
    ogame = game;
    game->AssignWorld(new zCWorld());
    manager->AssignSession(game);
    oTGameSettings& settings = GameSettings();
    const oTGameSettings savedSettings = settings;
    const bool savedWave = zCBspTree::s_waveAniEnabled;
    const int savedAlphaFade = zCRenderDispatcher::farClipAlphaFade;
    const int savedWind = zCParticleFX::s_windEnabled;
    const int savedWeather = zCSkyControler_Outdoor::s_weatherEnabled;
    const int savedControls = useTarvos1Controls;
    const int savedEnvMapping = GetEngineEnvMapping();
    const int savedAmbientPFX = GetEngineAmbientPFX();

    // Each row: the entry the menu wrote, then the value it must reach.
    struct Row {
        const char* section;
        const char* key;
        const char* value;
        std::function<double()> observed;
        double expected;
    };
    zCWorld* world = game->QueryWorld();
    const Row rows[] = {
        {"ENGINE", "zVobFarClipZScale", "2", [&] { return world->GetVobFarClipZScalability(); },
         ogame_options::VobFarClipScale(2.0f)},
        {"PERFORMANCE", "sightValue", "14",
         [&] { return world->PickSkyControler() ? world->PickSkyControler()->GetFarPlaneScale() : -1.0; }, 3.0},
        {"ENGINE", "zWaterAniEnabled", "0", [] { return zCBspTree::s_waveAniEnabled ? 1.0 : 0.0; }, 0},
        {"ENGINE", "zEnvMappingEnabled", "0", [] { return GetEngineEnvMapping(); }, 0},
        {"ENGINE", "zFarClipAlphaFade", "0", [] { return zCRenderDispatcher::farClipAlphaFade; }, 0},
        {"ENGINE", "zWindEnabled", "0", [] { return zCParticleFX::s_windEnabled; }, 0},
        {"ENGINE", "zAmbientPFXEnabled", "0", [] { return GetEngineAmbientPFX(); }, 0},
        {"GAME", "useTarvos1Controls", "0", [] { return useTarvos1Controls; }, 0},
        {"GAME", "camLookaroundInverse", "1", [&] { return settings.lookAroundDirection; }, -1},
        {"GAME", "camLookaroundInverse", "1", [] { return zCAICamera::mouseInvertSign; }, -1},
        {"GAME", "useSpeechReverbLevel", "1.5", [&] { return settings.speechReverbLevel; }, 1.5},
        {"GAME", "highlightMeleeFocus", "2", [&] { return settings.highlightMeleeFocus; }, 2},
        {"GAME", "highlightInteractFocus", "1", [&] { return settings.highlightInteractFocus ? 1 : 0; }, 1},
        {"GAME", "skyEffects", "2", [&] { return settings.skyEffects ? 1 : 0; }, 0},
        {"GAME", "skyEffects", "2", [] { return zCSkyControler_Outdoor::s_weatherEnabled; }, 0},
        {"GAME", "bloodDetail", "7", [&] { return settings.bloodDetail; }, 3},
        {"GAME", "bloodDetail", "-2", [&] { return settings.bloodDetail; }, 0},
        {"GAME", "subTitlesNoise", "0", [&] { return settings.subTitlesNoise ? 1 : 0; }, 0},
        {"INTERNAL", "texDetailIndex", "0.6", [] { return zoptions->GetInt("VIDEO", "zTexMaxSize", 0); }, 256},
        {"INTERNAL", "texDetailIndex", "0.1", [] { return zoptions->GetInt("VIDEO", "zTexMaxSize", 0); }, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.section) + " " + row.key + "=" + row.value);
        zoptions->SetString(row.section, row.key, row.value);
        manager->ApplySettings();
        EXPECT_NEAR(row.observed(), row.expected, 1e-5);
        // The ini file is written after every menu.
        const std::string ini = disktest::Slurp(root / "System" / "tarvos.ini");
        EXPECT_NE(ini.find(std::string(row.key) + "=" + row.value), std::string::npos);
    }

    delete manager;
    game = nullptr;
    settings = savedSettings;
    zCBspTree::s_waveAniEnabled = savedWave;
    zCRenderDispatcher::farClipAlphaFade = savedAlphaFade;
    zCParticleFX::s_windEnabled = savedWind;
    zCSkyControler_Outdoor::s_weatherEnabled = savedWeather;
    useTarvos1Controls = savedControls;
    SetEngineEnvMapping(savedEnvMapping);
    SetEngineAmbientPFX(savedAmbientPFX);
    zCAICamera::mouseInvertSign = 1;
}

// The menu's performance choice (1 low, 2 middle, 3 high) applies its
// quality preset; no choice applies nothing.
TEST_F(SessionTest, ThePerformanceChoiceAppliesItsQualityPreset) {
    zCScriptParser parser;
    RegisterMenuScriptFunctions(parser);
    ASSERT_EQ(parser.CompileSourceText("MENU.D", "FUNC VOID APPLY() { APPLY_OPTIONS_PERFORMANCE(); };\n"), 0);
    ASSERT_GE(parser.LinkCode(), 0);
    const int apply = parser.FindSymbolIndex("APPLY");
    ASSERT_GE(apply, 0);
    const struct {
        int choice, sightValue;
        float modelDetail;
    } rows[] = {{0, 9, 0.77f}, {1, 2, 0.2f}, {2, 3, 0.5f}, {3, 4, 0.8f}, {4, 9, 0.77f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.choice);
        zoptions->SetInt("PERFORMANCE", "sightValue", 9);
        zoptions->SetFloat("PERFORMANCE", "modelDetail", 0.77f);
        zoptions->SetInt("INTERNAL", "perfQualityIndex", row.choice);
        parser.CallScriptFunction(apply);
        EXPECT_EQ(zoptions->GetInt("PERFORMANCE", "sightValue", 0), row.sightValue);
        EXPECT_NEAR(zoptions->GetFloat("PERFORMANCE", "modelDetail", 0.0f), row.modelDetail, 1e-5);
    }
}
