// The console commands of the lower subsystems, whose handlers live there:
// registered here, where the console is.
#pragma once

class zCConsole;

// Adds the log's ZERR commands and their handler to the main console.
void RegisterLogConsoleCommands();
// Registers "ZTOGGLE RESMANSTATS" and the resource manager's handler with a console.
void RegisterResourceConsoleCommands(zCConsole& console);
