/*
 * Checks that the two registration functions hook their commands onto a console and that lines run
 * there reach the global objects behind them. The first test uses a console of its own and a
 * resource manager reached through zresMan. The second works on the shared main console and on
 * zerr, so it compares against the handler count it found and puts the filter level back.
 */
#include "engine/ui/zConsoleCommands.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zResource.h"
#include "engine/ui/zConsole.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

TEST(ConsoleCommands, ResourceStatisticsToggleOnTheConsole) {
    zCResourceManager* manager = nullptr;
    {
        testsupport::FatalCatcher tolerate;  // no option object here
        manager = new zCResourceManager;
    }
    zresMan = manager;
    zCConsole console(0, 0, "test");
    RegisterResourceConsoleCommands(console);
    ASSERT_EQ(console.GetEntries().size(), 1u);
    EXPECT_EQ(console.GetEntries()[0].name, "ZTOGGLE RESMANSTATS");
    EXPECT_EQ(console.GetEntries()[0].hlp, "displays resource manager statistics (textures,sounds,..)");
    console.RunCommandLine("ZTOGGLE RESMANSTATS");
    EXPECT_EQ(manager->showStats, 1);
    EXPECT_EQ(console.GetStatusLine(), "ok");
    console.RunCommandLine("ZTOGGLE RESMANSTATS");
    EXPECT_EQ(manager->showStats, 0);
    // Only the first word fits the command; the empty status shows that the earlier "ok" is
    // cleared and nothing replies.
    console.RunCommandLine("ZTOGGLE SOMETHINGELSE");
    EXPECT_EQ(console.GetStatusLine(), "");
    delete manager;
    EXPECT_EQ(zresMan, nullptr);
}

TEST(ConsoleCommands, LogCommandsRegisteredOnTheMainConsole) {
    const int handlers = zCConsole::mainConsole.GetNumHandlers();
    RegisterLogConsoleCommands();
    EXPECT_EQ(zCConsole::mainConsole.GetNumHandlers(), handlers + 1);
    const int8_t level = zerr.GetFilterLevel();
    EXPECT_EQ(zCConsole::mainConsole.RunCommandLine("ZERR LEVEL 3"), 1);
    EXPECT_EQ(zerr.GetFilterLevel(), 3);
    zerr.SetFilterLevel(level);
}
