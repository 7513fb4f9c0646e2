// The demo module's dialogue: Bram's infos load into the session's info
// list in their sort order, the greeting is his important info, and taking
// the troubled-look info offers its two choices.
#include "engine/script/zParser.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "game/bindings/oGameExternal.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oInfo.h"
#include "game/session/oObjectFactory.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compiles the demo's game script through a fresh session and checks the dialogue infos that come
// out of it. The fixture publishes the session through the global ogame; the test prepares the
// parser, rebuilds the info list and then finds infos by that parser's symbol indices, so this
// order must stay. Teardown resets the globals and the static reparse switch, which would
// otherwise outlive the test.
class DemoDialogueTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it is checked
        // here; game then stays null, which TearDown's delete accepts.
        if (HasFatalFailure()) return;
        zInstallObjectFactory(new oCObjectFactory());
        InstallGameScriptFunctions();
        game = new oCGame();
        ogame = game;
    }
    void TearDown() override {
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        oCGame::SetScriptFunctionRegistrar(nullptr);
        // Needed when the assertion on the compile fails, as the test then returns before its own
        // reset.
        zCScriptParser::SetReparse(false);
        DemoRootTest::TearDown();
    }
    oCGame* game = nullptr;
};

TEST_F(DemoDialogueTest, BramsInfosLoadInTheirSortOrder) {
    // Created before the compile so that the size check below also covers messages logged then.
    testsupport::LogCapture log;
    zCScriptParser::SetReparse(true);
    ASSERT_TRUE(game->PrepareScriptParser("CONTENT\\TARVOS.SRC"));
    zCScriptParser::SetReparse(false);
    zCScriptParser& parser = game->GetGameParser();
    game->RebuildInfoList();
    const oCInfoManager* infos = game->GetInfoList();
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(log.Count("size not compatible"), 0) << testing::PrintToString(log.Lines());

    std::string order;
    for (int i = 0; i < infos->GetCount(); ++i) {
        const oCInfo* info = infos->GetAt(i);
        if (i) {
            // Equal neighbouring keys pass; only a falling key fails.
            EXPECT_LE(infos->GetAt(i - 1)->GetSortKey(), info->GetSortKey());
        }
        if (info->GetSpeakerInstance() == parser.FindSymbolIndex("NPC_BRAM"))
            order += (order.empty() ? "" : " ") + std::string(info->GetInstanceName());
    }
    EXPECT_EQ(order, "DIA_BRAM_HELLO DIA_BRAM_RING DIA_BRAM_EXIT");
    const oCInfo* hello = infos->FindByInstanceIndex(parser.FindSymbolIndex("DIA_BRAM_HELLO"));
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->GetImportance(), 1);
    const oCInfo* exit = infos->FindByInstanceIndex(parser.FindSymbolIndex("DIA_BRAM_EXIT"));
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->IsRepeatable());
    EXPECT_EQ(std::string(exit->MenuText()), "Farewell.");

    // The ring info ends with its two choices, the last added first.
    oCInfo* ring = infos->FindByInstanceIndex(parser.FindSymbolIndex("DIA_BRAM_RING"));
    ASSERT_NE(ring, nullptr);
    ring->RunInformation(parser);
    std::string choices;
    // Closing each text with a semicolon makes both the order and the number of choices show in
    // one comparison.
    for (const oCInfoChoice& c : ring->GetChoices()) choices += std::string(c.text) + ";";
    EXPECT_EQ(choices, "I will look for it.;Not now.;");
}

}  // namespace
