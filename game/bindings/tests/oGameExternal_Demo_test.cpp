// The demo module's game script against the function table: it compiles on
// a prepared game parser, its start-up functions run headless, its guild
// array fills the session's table, and every character of the module
// regards the hero as that table says.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/script/zParser_Symbol.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oGuilds.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

class DemoScriptTest : public bindingstest::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The module's scripts as shipped.
        fs::copy(fs::path(VELKOR_SOURCE_ROOT) / "data" / "_WORK" / "DATA" / "SCRIPTS", root / "Data" / "Scripts",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The models its characters wear.
        fs::copy(fs::path(VELKOR_SOURCE_ROOT) / "data" / "_WORK" / "DATA" / "ANIMS", root / "Data" / "Anims",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
};

TEST_F(DemoScriptTest, TheModuleCompilesStartsAndItsCharactersFollowItsGuildTable) {
    zCScriptParser& p = game->GetGameParser();
    ASSERT_TRUE(game->PrepareScriptParser("CONTENT\\TARVOS.SRC")) << zScriptLastError();
    ASSERT_EQ(p.HasErrors(), 0) << zScriptLastError();
    for (const char* function : {"STARTUP_GLOBAL", "INIT_GLOBAL"}) {
        ASSERT_GE(p.FindSymbolIndex(function), 0) << function;
        p.CallScriptFunctionByName(function);
        EXPECT_EQ(p.GetDataStack().GetCount(), 0) << function;
    }

    // The session's table from the module's own array.
    oCGuildAttitudeTable* table = game->GetGuildTable();
    table->FillFromScript("GIL_ATTITUDES", &p);
    const zCScriptSymbol* array = p.FindSymbol("GIL_ATTITUDES");
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->GetElementCount(), 256);
    for (int a = 0; a < oCGuildAttitudeTable::kScriptGuilds; ++a)
        for (int b = 0; b < oCGuildAttitudeTable::kScriptGuilds; ++b) {
            int value = -1;
            array->GetIntValue(value, a * 16 + b);
            EXPECT_EQ(table->AttitudeBetween(a, b), value & 0xFF) << a << " towards " << b;
        }

    // Every character of the module, the hero first.
    oCNpc::CollectNpcInstances();
    oCNpc* hero = nullptr;
    const int heroIndex = p.FindSymbolIndex("PC_HERO");
    ASSERT_GE(heroIndex, 0);
    for (int index : oCNpc::GetCollectedInstances()) {
        oCNpc* npc = BoundNpc(index);
        if (index == heroIndex) hero = npc;
    }
    ASSERT_NE(hero, nullptr);
    oplayer = hero;
    game->InitNpcAttitudes();
    for (oCNpc* npc : npcs) {
        if (npc == hero) continue;
        const int expected = table->AttitudeBetween(npc->QueryTrueGuild(), hero->QueryTrueGuild());
        EXPECT_EQ(npc->QueryPermAttitudeTowards(hero), expected) << npc->QueryInstanceName();
        EXPECT_EQ(npc->QueryAttitudeTowards(hero), expected) << npc->QueryInstanceName();
        EXPECT_EQ(hero->QueryAttitudeTowards(npc), table->AttitudeBetween(hero->QueryTrueGuild(), npc->QueryGuild()));
    }
}

}  // namespace
