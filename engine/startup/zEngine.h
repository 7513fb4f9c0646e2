// The engine's start-up and shutdown: one call brings every engine service
// up (options, files, resources, renderer, sound, music, input, fonts,
// console, module start-ups), one takes them down again in order. The game
// manager creates the engine object, calls StartEngine in its session start
// and StopEngine in its full shutdown.
//
// The engine settings block attaches live option changes to the renderer
// and the sound and music systems, creates the input object, registers the
// render console commands and reads the [ENGINE] drawing switches.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

struct zTIniEntry;
class zCOption;
class zCVob;

// Marks that the engine is up; the game manager owns it.
class zCEngine {
public:
    zCEngine() = default;
    virtual ~zCEngine() = default;
    zCEngine(const zCEngine&) = delete;
    zCEngine& operator=(const zCEngine&) = delete;
};

// Both return 1. The window handle is the main window's (MainWindowHandle()).
int StartEngine(void*& window);
int StopEngine();

void InitEngineSettings(void*& window);
// Also called by the game manager's fast exit.
void ShutdownEngineSettings();

// Option change handlers; each returns 1.
int OnSoundVolumeChanged(zTIniEntry& entry);
int OnMusicVolumeChanged(zTIniEntry& entry);
int OnVideoGammaChanged(zTIniEntry& entry);

// The console handler of the engine settings' commands ("ZTOGGLE
// RENDERORDER", "ZSET NEARCLIPZ", "ZTOGGLE TIMEDEMO", ...): 1 when handled.
int EvalEngineConsoleCommand(const zSTRING& command, zSTRING& reply);

// ---- engine subsystems (zEngineSubsystems.cpp) ----------------------------------------

// The video settings the start-up applies: the [VIDEO] keys, overridden by
// "ZRES" (width, height, bits), "ZRND" (device) and "ZWINDOW".
struct zTEngineVideoSettings {
    int device = 0;
    int width = 800;
    int height = 600;
    int bpp = 32;
    float gamma = 0.5f;
    float contrast = 0.5f;
    float brightness = 0.5f;
    int windowed = 0;
};
// rndDevice: the device "ZRND" chose, -1 for none. Missing keys are created
// with their defaults.
zTEngineVideoSettings ReadEngineVideoSettings(zCOption& options, int rndDevice);

void StartEngineSubsystems(void*& window);
void StopEngineSubsystems();
// The render dispatcher's release alone (the game manager's fast exit).
void ReleaseRenderDispatcher();

// One module start-up and its shutdown; either may be null.
struct zTEngineModule {
    const char* name;
    void (*startup)();
    void (*shutdown)();
};
// The engine modules in start-up order; the shutdown runs the table's
// shutdown column in its own order (see StopEngineSubsystems).
const zTEngineModule* GetEngineModules(int& count);
// The names of modules whose start-up or shutdown is not linked in yet.
zSTRING GetMissingEngineModules();

// ---- engine console (zEngineConsole.cpp) -----------------------------------------------

// Registers the engine's developer commands with their help texts on the
// main console, then EvalZzConsoleCommand.
void RegisterEngineConsoleCommands();
// The number of commands RegisterEngineConsoleCommands registers.
int GetNumEngineConsoleCommands();
// The engine's developer commands; true when the line was handled.
int EvalZzConsoleCommand(const zSTRING& command, zSTRING& reply);
// The vob named by word n of the line in the console's world: by ID when
// the word reads as a non-zero number, else by name; null when none.
zCVob* FindConsoleVob(const zSTRING& command, int word);
// Shows or hides the heap statistics on the screen.
void ToggleShowMem();
int IsShowMemShown();

// ---- engine flags -----------------------------------------------------------------------

// The sky is drawn after the world ("ZTOGGLE RENDERORDER").
int GetEngineSkyLast();
void SetEngineSkyLast(int on);
int GetEngineAmbientVobs();
void SetEngineAmbientVobs(int on);
int GetEngineEnvMapping();
void SetEngineEnvMapping(int on);
int GetEngineAmbientPFX();
void SetEngineAmbientPFX(int on);

// Editor use: all portals are drawn.
extern int zengineRenderAllPortals;
// The time demo runs (read by the keyframed camera).
extern int& zengineTimeDemo;
// The keyframed cameras draw their splines (read by the keyframed camera).
extern int& zengineShowSplines;
