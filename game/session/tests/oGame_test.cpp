#include "game/session/oGame.h"
#include "engine/camera/zAICamera.h"
#include "engine/render/zCamera.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/ui/oViewProgressBar.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(zoptions->GetString("INTERNAL", "gameScript"), "tarvos.dat");
    ASSERT_NE(game->GetTextWindow(), nullptr);
    EXPECT_EQ(zCView::messageView, game->GetTextWindow());
    for (int i = 0; i < oCGame::kNumGameViews; ++i) EXPECT_NE(game->GetGameView(i), nullptr) << i;
    EXPECT_TRUE(game->IsGameViewShown(0));
    EXPECT_FALSE(game->IsGameViewEnabled(oCGame::GAME_VIEW_AMBIENT));
    EXPECT_FALSE(game->IsGameViewShown(oCGame::GAME_VIEW_AMBIENT));
    for (int i = 0; i < oCGame::kNumStatusBars; ++i) {
        oCViewStatusBar* bar = game->GetStatusBar(i);
        ASSERT_NE(bar, nullptr) << i;
        EXPECT_EQ(bar->GetOwner(), nullptr) << i;
    }
    EXPECT_FLOAT_EQ(game->GetStatusBar(oCGame::BAR_HEALTH)->GetLimitHigh(), 30.0f);
    EXPECT_FLOAT_EQ(game->GetStatusBar(oCGame::BAR_MANA)->GetLimitHigh(), 30.0f);
    game->EndSession();
    game->EndSession();
    EXPECT_EQ(game->GetTextWindow(), nullptr);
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
