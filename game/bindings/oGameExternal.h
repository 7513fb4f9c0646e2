// The game's external script functions: the table of every function the game
// script may call (name, result type, parameter types, in registration
// order), its registration on the game and menu parsers and the calling
// convention the handlers share.
//
// Every handler takes its arguments from the executing parser's data stack,
// the last parameter first, each with the reader of its declared type, and
// leaves exactly one result of its declared type (none for void). Instance
// arguments become objects through the script block's owner kind: a block of
// another kind than the handler needs counts as null. String results are kept
// in one string per function that each call replaces.
//
// Functions whose behaviour is not built yet are registered with a placeholder
// that keeps the convention (reads its arguments, leaves the neutral result)
// and logs one Fault per function and run; they are named in one list in
// oGameExternal.cpp.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

class zCScriptParser;
class oCNpc;
class zCScriptBlock;

// The game clock's units as the script functions count them (250000 units
// per game hour).
constexpr float kScriptGameMinute = 250000.0f / 60.0f;
constexpr float kScriptGameSecond = kScriptGameMinute / 60.0f;
constexpr float kScriptGameDay = 6000000.0f;

// One row of the table. Type letters: v void, i int, f float, s string,
// n instance, c function reference (read like an int).
struct oTScriptFunction {
    const char* name;
    char result;
    const char* params;
};

// The table in registration order.
const oTScriptFunction* GetScriptFunctionTable(int& count);

// Registers the table on a parser (the game parser, freshly cleared).
void RegisterGameScriptFunctions(zCScriptParser& parser);
// Makes oCGame::PrepareScriptParser register the table; called once at
// start-up by the program (and by tests).
void InstallGameScriptFunctions();

// Whether the function (any case) is still served by a placeholder.
bool IsPlaceholderScriptFunction(const zSTRING& name);
// Forgets which placeholders reported their Fault (a new run reports again).
void ResetPlaceholderReports();

// Keeps the NPCs bound to SELF, OTHER and VICTIM of a parser while script
// code runs for other objects, and binds them again when the scope ends
// (anything that is not an NPC comes back as nothing). Each NPC is kept by
// its block's handle, so one deleted meanwhile comes back as nothing; every
// keeper has its own record, so keepers nest. Without a parser given it is
// the session's game parser (none: nothing is kept or bound).
class oCSelfOtherVictimKeeper {
public:
    oCSelfOtherVictimKeeper();
    explicit oCSelfOtherVictimKeeper(zCScriptParser& parser);
    ~oCSelfOtherVictimKeeper();
    oCSelfOtherVictimKeeper(const oCSelfOtherVictimKeeper&) = delete;
    oCSelfOtherVictimKeeper& operator=(const oCSelfOtherVictimKeeper&) = delete;

private:
    void Keep();

    zCScriptParser* parser = nullptr;
    int32_t handles[3] = {0, 0, 0};
};

// The NPC of a script block; null for null and for blocks of other objects.
oCNpc* ScriptNpc(const zCScriptBlock* block);
