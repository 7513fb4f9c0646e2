// Program entry and the application's life cycle: log set-up, fault handling,
// the single-instance lock, the clock, the platform switches of the command
// line, the main window, the main program routine and the one platform exit.
//
// Every way out of the program (normal end, Fatal log message, fatal
// application error, failed assertion, crash, refused memory) runs
// ExitApplication once and then ends the process with its exit code.
#pragma once

#include "engine/foundation/zString.h"

// Exit codes of the program.
enum zTExitCode : int {
    zEXIT_NORMAL = 0,
    // A second instance, or no single-instance lock to be had; also a Fatal
    // log message before the engine start-up (the log's default fatal routine).
    zEXIT_SECOND_INSTANCE = 1,
    // Codes 2 (a display below 8 bits per pixel) and 3 (an unsupported
    // operating system) belonged to refusals that cannot happen on this
    // platform; they stay unused.
    zEXIT_FATAL = 4,              // Fatal log message after the engine start-up (TerminateProgram)
    zEXIT_APPLICATION_ERROR = 5,  // fatal application error, or no main window
    zEXIT_ASSERTION = 6,          // failed assertion
    zEXIT_CRASH = 7,              // fault signal (segmentation fault, abort, ...)
    zEXIT_OUT_OF_MEMORY = 8,      // a refused memory request that was not resolved
};

extern const char* const zAPP_SHORT_NAME;    // names the single-instance lock
extern const char* const zAPP_WINDOW_TITLE;  // the main window's title

// The game's main program routine; returns when the game ends normally.
using zTMainProg = void (*)();

// The program entry: returns the process exit code (0 after a normal end).
int zWinMain(int argc, char** argv, zTMainProg mainProg);
int zWinMain(const zSTRING& commandLine, zTMainProg mainProg);
// The command line as one text: the arguments after the program name,
// separated by blanks, those holding a blank or tab in double quotes.
zSTRING JoinCommandLine(int argc, char** argv);

int RunGuardedApplication(const zSTRING& commandLine, zTMainProg mainProg);
int StartApplication(const zSTRING& commandLine, zTMainProg mainProg);

// Makes the stored command line and cuts the platform switches out of it.
void ParseCommandLine(const zSTRING& commandLine);
// Looks for a switch in the lower-case copy (followed by a blank, a tab or the
// end); with cut set, removes it (and one following blank or tab) from the
// copy and from the stored command line. Returns 1 when found.
int FindCommandLineSwitch(zSTRING& lowerCopy, const char* switchText, int cut);
// The command line without the platform switches: what the option object reads.
const zSTRING& GetStoredCommandLine();

// The orderly platform exit; runs once, whoever calls it. It does not end
// the process: its callers do.
void ExitApplication();
// ExitApplication, then the end of the process (zEXIT_FATAL without a code).
// Installed as the log's fatal routine by the engine start-up.
[[noreturn]] void TerminateProgram();
[[noreturn]] void TerminateProgram(int exitCode);
// Ends the process after the platform exit has run.
[[noreturn]] void EndApplicationProcess(int exitCode);

// One platform trace line, handed to the log (Info, level 10, author W).
void PlatformTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool IsMainThread();
bool IsApplicationClosing();
bool IsCrashHandlerFlagSet();
int GetScreenBitsPerPixel();

// What the frame needs of subsystems that are started later. Null members
// mean "not there": no option object, no game session.
struct zTFrameHooks {
    bool (*readOptionBool)(const char* section, const char* key, bool defaultValue) = nullptr;
    bool (*commandLineHasSwitch)(const char* name) = nullptr;
    void (*pauseGame)() = nullptr;
    void (*resumeGame)() = nullptr;
};
zTFrameHooks& zframeHooks();
