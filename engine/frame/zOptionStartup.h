// The option object's start-up and shutdown, and the handler of the log's
// console commands ("ZERR ..."; the console registers them, see
// engine/ui/zConsoleCommands.h), called by the engine start-up and shutdown.
#pragma once

#include "engine/foundation/zString.h"

// Creates the option object (once), loads the ini file and records the start
// in it: [INTERNAL] gameStartFailed and gameAbnormalExit set until cleared,
// gameStarts counted.
void InitOptions();
// Records a normal end, saves and deletes the option object.
void ExitOptions();

// Where InitOptions looks for the directory script: empty (the default) is
// the program's own folder; tools and tests name another.
void SetOptionsExecutableDirectory(const zSTRING& directory);

// The ini file's name: the command line's "ini" value, else "tarvos.ini".
zSTRING GetIniFileName();

// 1 when the (upper-cased) command was one of the log's, with its answer.
int EvalLogConsoleCommand(const zSTRING& command, zSTRING& answer);
