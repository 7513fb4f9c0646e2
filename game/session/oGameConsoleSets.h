// Two further command sets of the main console (cutscenes, hero export and
// import, videos, clipping; effects, camera, player placement, monsters,
// damage debugging, reparsing). Registering the first also writes the
// command line's start parameters into [INTERNAL].
#pragma once

#include "engine/foundation/zString.h"

class oCGame;
class oCNpc;
class zCVob;
struct zTCrashInfoLines;

// Registers set B, then ApplyStartParameters.
void RegisterGameConsoleCommandsB();
// Registers set C and reads the game options it transfers.
void RegisterGameConsoleCommandsC();
// [INTERNAL] gamePath, playerInstanceName and gameScript from the switches
// "3D", "PLAYER" and "PARSE": a switch's value as a temporary value (never
// written to the ini file), otherwise the default as a stored value; then
// [INTERNAL] logStatistics.
void ApplyStartParameters();
// The statistics switch read by ApplyStartParameters.
bool IsStatisticsLogOn();
// The free camera's first-person mouse look, once per frame: the mouse
// movement the engine's input reports turns the active camera; without the
// mouse device, the system cursor's.
void FirstPersonMouseLookFrameHook();
// The cursor's step of it: the movement since the position remembered last
// frame turns the camera object; near an edge the cursor is put back on the
// other side.
void UpdateFirstPersonMouseLook(zCVob& eye, int cursorX, int cursorY);
// Deletes the visual-effect script parser, if any.
void ReleaseVisualFXParser();
// The evaluation handlers of the two sets (true: the line was handled).
int EvalGameConsoleCommandsB(const zSTRING& line, zSTRING& answer);
int EvalGameConsoleCommandsC(const zSTRING& line, zSTRING& answer);
// Writes the hero as an archive to the path (beside it first, an older file
// survives a failed export); the answer is the console's.
bool ExportHero(oCNpc& hero, const zSTRING& path, zSTRING& answer);
// Reads a character from the path and makes it the player where the old
// player stood; true in every case, the answer says what happened.
bool ImportHero(const zSTRING& path, zSTRING& answer);
// Up to `count` NPCs of the instance placed around `npc` within `range`,
// each where the player can see it.
void SpawnMonstersAroundNpc(oCNpc* npc, const zSTRING& instanceName, float range, int count);
// The crash report's three lines (the camera line only with a camera vob).
void AddCrashReportInfo(zTCrashInfoLines* lines);
// A file name typed on the console names a file in one folder only: no
// separators, drives or parent references.
bool IsBareConsoleFileName(const zSTRING& name);
// TORCH: the burnt-torch vob tree of the world folder 200 in front of the
// player, its particle effects emitting once.
bool TorchConsoleCommand(oCGame& game, zSTRING& answer);
// PARSERD MERGE (test mode, a script file below the script folder) and
// PARSERD PCODE; false for any other word.
bool ParserConsoleCommand(oCGame& game, const zSTRING& w2, const zSTRING& w3, zSTRING& answer);
