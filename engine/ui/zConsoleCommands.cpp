/*
 * Puts command words with their help texts on a console and then adds the one handler that answers
 * them. Words and handlers are separate lists, so a word added here does something only if its
 * handler recognises it.
 */
#include "engine/ui/zConsoleCommands.h"

#include "engine/foundation/zFpu.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/ui/zConsole.h"

void RegisterLogConsoleCommands() {
    if (zoptions) zoptions->ChangeDir(DIR_SYSTEM);

    // All five exceptions masked and rounding to nearest; the precision
    // stays as it is.
    const uint32_t keep = GetFpuControlWord() & ~(zFPU_ROUND_BITS | zFPU_MASK_ALL);
    // The denormal exception is the one that is not forced: `keep` may have lost its mask bit with
    // the others, so its present state is read again from the control word and carried over.
    SetFpuControlWord(keep | zFPU_ROUND_NEAREST | zFPU_MASK_INVALID | zFPU_MASK_ZERODIVIDE | zFPU_MASK_OVERFLOW |
                      zFPU_MASK_UNDERFLOW | zFPU_MASK_INEXACT | (GetFpuControlWord() & zFPU_MASK_DENORMAL));

    zCConsole& console = zCConsole::mainConsole;
    console.AddCommand("ZERR AUTHORS", "Set the author-filter for messages (as characters A-Z)");
    console.AddCommand("ZERR SEARCHWATCH", "Search for existing zWatch if started later than game.");
    console.AddCommand("ZERR LEVEL", "Set the maximum priority-level for messages (from -1 to 10)");
    console.AddCommand("ZERR STATUS", "Show error-status (current level, target ...)");
    console.AddCommand("ZERR REM", "Include a remark into the error-log.");
    console.AddCommand("ZERR ZVIEW", "just for internal tests");
    console.AddCommandHandler(&EvalLogConsoleCommand);
}

void RegisterResourceConsoleCommands(zCConsole& console) {
    console.AddCommand("ZTOGGLE RESMANSTATS", "displays resource manager statistics (textures,sounds,..)");
    console.AddCommandHandler(&zCResourceManager::EvalConsoleCommand);
}
