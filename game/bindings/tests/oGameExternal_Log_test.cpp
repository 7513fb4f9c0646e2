// The quest-log script functions on the session's quest log.
#include "engine/script/zParser.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"
#include "game/items/oQuestLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs one compiled story function on the session's quest log and checks what is left of its
// repeated and misspelt calls. The script functions write to the log that the game session
// returns, so the test reads the result there and not from script globals.
class QuestLogFunctionTest : public bindingstest::GameTest {};

}  // namespace

TEST_F(QuestLogFunctionTest, TheScriptFillsTheSessionsQuestLog) {
    zCScriptParser& p = Parser();
    oCGame::RegisterScriptFunctions(p);
    ASSERT_EQ(p.CompileSourceText("LOG.D",
                                  "CONST INT LOG_MISSION = 0; CONST INT LOG_NOTE = 1; CONST INT LOG_RUNNING = 1;\n"
                                  "FUNC VOID STORY() {\n"
                                  "  Log_CreateTopic(\"Ring\", LOG_MISSION);\n"
                                  "  Log_CreateTopic(\"Ring\", LOG_NOTE);\n"
                                  "  Log_SetTopicStatus(\"Ring\", LOG_RUNNING);\n"
                                  "  Log_AddEntry(\"Ring\", \"Lost.\");\n"
                                  "  Log_AddEntry(\"Ring\", \"Lost.\");\n"
                                  "  Log_AddEntry(\"ring\", \"Found.\");\n"
                                  "  Log_SetTopicStatus(\"Nothing\", 3);\n"
                                  "};\n"),
              0)
        << zScriptLastError();
    // Linking comes after the compile and before the first call.
    ASSERT_GE(p.LinkCode(), 0);
    p.CallScriptFunctionByName("STORY");
    EXPECT_EQ(p.GetDataStack().GetCount(), 0);

    const oCQuestLogManager& log = *game->GetQuestLog();
    // Ring was created twice and Nothing only had its status set, yet one topic exists: neither a
    // repeat nor a status adds one.
    ASSERT_EQ(log.GetTopics().size(), 1u);
    const oCQuestLogTopic& ring = *log.GetTopics().front();
    EXPECT_EQ(ring.description, "Ring");
    // The second creation asked for the note section; the topic stays where the first put it.
    EXPECT_EQ(ring.section, zELogSection_Missions);
    EXPECT_EQ(ring.status, zELogTopicStatus_Running);
    // The repeated entry is stored once, and the entry for "ring" is missing because topic names
    // are case-sensitive.
    EXPECT_EQ(ring.EntriesText(), "Lost.");
    for (const char* name : {"Log_CreateTopic", "Log_AddEntry", "Log_SetTopicStatus"})
        EXPECT_FALSE(IsPlaceholderScriptFunction(name)) << name;
}
