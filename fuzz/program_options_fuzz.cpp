// The program's command line on arbitrary arguments: the input holds the
// arguments after the program's name, each ended by a zero byte. The
// program's own options are read as the program reads them; an accepted
// line hands the rest to the engine as the program does (joined into one
// text, the platform switches cut, the log's switch read).
//
// Seeds: fuzz/corpus/program_options/ holds the command lines of the
// program's documentation, its tests and CI, and wrong ones.
#include "app/ProgramOptions.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zWinMain.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A log file the log's switch asks for goes into the target's own folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("VELKOR_STATE_DIR", fuzzsupport::TempFolder("program-options").c_str(), 1);
    zerr.SetFilterLevel(-1);
    zerr.SetTarget(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::vector<std::string> args{"tarvos"};
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            arg += static_cast<char>(data[i]);
            continue;
        }
        args.push_back(arg);
        arg.clear();
    }
    if (!arg.empty()) args.push_back(arg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    ProgramOptions options;
    std::string error;
    const bool accepted = ReadProgramOptions(argc, argv.data(), options, error);
    if (accepted == !error.empty()) std::abort();
    if (!accepted) return 0;
    if (options.smokeFrames < 0 || options.smokeFrames > 1000000) std::abort();
    if (options.smokeFrames > 0 && !options.scenarioFile.empty()) std::abort();
    if (options.engineArgs.size() >= args.size()) std::abort();

    std::vector<char*> engineArgv{argv[0]};
    for (std::string& a : options.engineArgs) engineArgv.push_back(a.data());
    const zSTRING commandLine = JoinCommandLine(static_cast<int>(engineArgv.size()), engineArgv.data());
    ParseCommandLine(commandLine);
    if (GetStoredCommandLine().size() > commandLine.size()) std::abort();
    zerr.Init(commandLine);
    // The log stays quiet for the next input.
    zerr.SetFilterLevel(-1);
    zerr.SetTarget(0);
    return 0;
}
