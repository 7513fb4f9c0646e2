// The program's own double-dash options, read off the command line before
// the engine starts; everything else is handed to the engine unchanged.
#pragma once

#include <string>
#include <vector>

// The usage text printed for --help and after a wrong option.
extern const char* const kProgramHelp;

struct ProgramOptions {
    std::string system;
    bool headless = false;
    long smokeFrames = 0;  // 0: no smoke run
    std::string scenarioFile;
    bool help = false;
    std::vector<std::string> engineArgs;
};

// Reads the program's own options; false (with the reason) on a wrong one.
bool ReadProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& error);
