// Two further command sets of the main console (cutscenes, hero export and
// import, videos, clipping; effects, camera, player placement, monsters,
// damage debugging, reparsing). Registering the first also writes the
// command line's start parameters into [INTERNAL].
#pragma once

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
// Deletes the visual-effect script parser, if any.
void ReleaseVisualFXParser();
