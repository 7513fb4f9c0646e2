// The program's own options (see ProgramOptions.h).
#include "app/ProgramOptions.h"

#include <cstdlib>

const char* const kProgramHelp =
    "usage: tarvos [--system DIR] [--headless] [--smoke N] [--scenario FILE] [--help]\n"
    "              [engine switches...]\n"
    "\n"
    "  --system DIR  the folder holding the directory script \"paths.d\"\n"
    "                (else $TARVOS_SYSTEM, else the program's own folder)\n"
    "  --headless    no window and no audio device (also TARVOS_HEADLESS=1)\n"
    "  --smoke N     start a new game at once, draw N frames, save into slot 1,\n"
    "                load it back and check the hero, draw N frames and leave\n"
    "  --scenario FILE  play the steps of a scenario file from the main menu on\n"
    "                (keys, typed text and checks, frame by frame, at a fixed\n"
    "                frame time); a failed step ends with exit code 9\n"
    "  --help        this text\n"
    "\n"
    "Everything else goes to the engine unchanged, e.g. -ZREPARSE,\n"
    "-PARSE:CONTENT\\TARVOS.SRC, -3D:DEMOLEVEL.VLK, -ZWINDOW, -ZLOG:5,F.\n";

// Arguments are taken from left to right and stored at once, so after a false return `out` still
// holds what came before the wrong one. A repeated option overwrites its earlier value.
bool ReadProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // the prefix. Switches with a single dash, such as -ZWINDOW, and empty arguments go to the
        // engine.
        if (arg.rfind("--", 0) != 0) {
            out.engineArgs.push_back(arg);
            continue;
        }
        if (arg == "--help") {
            out.help = true;
        } else if (arg == "--headless") {
            out.headless = true;
        } else if (arg == "--system" || arg == "--smoke" || arg == "--scenario") {
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                error = arg + " needs a value";
                return false;
            }
            // Stepping `i` past the value keeps the loop from reading it again as an argument.
            const std::string value = argv[++i];
            if (arg == "--system") {
                out.system = value;
            } else if (arg == "--scenario") {
                out.scenarioFile = value;
            } else {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                // The end test refuses "12x". A number too large for a long comes back as LONG_MAX
                // or LONG_MIN, which the range refuses.
                if (*end != '\0' || n < 1 || n > 1000000) {
                    error = "--smoke needs a frame count from 1 to 1000000, not '" + value + "'";
                    return false;
                }
                out.smokeFrames = n;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Tested after the loop, so that the order of the two options does not matter.
    if (out.smokeFrames > 0 && !out.scenarioFile.empty()) {
        error = "--smoke and --scenario exclude each other";
        return false;
    }
    return true;
}
