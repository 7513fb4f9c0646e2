// zERROR: the program's one log.
//
// Messages carry a type (Info, Warn, Fault, Fatal), a level and a text that
// begins with an author letter, a colon and a blank ("D: ..."). The log
// filters them by level and author, formats one line per message and sends
// it to the log viewer and/or the log file. Messages of the error-box type or
// higher show a message box; a Fatal message ends the program through the
// exchangeable fatal routine.
#pragma once

#include "engine/foundation/zString.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

class zCLogMutex;

enum zERROR_TYPE : int {
    zERR_TYPE_INFO = 1,
    zERR_TYPE_WARN = 2,
    zERR_TYPE_FAULT = 3,
    zERR_TYPE_FATAL = 4,
};

enum zERROR_TARGET : int {
    zERR_TARGET_VIEWER = 1,
    zERR_TARGET_FILE = 2,
};

enum zERROR_FLAGS : int {
    zERR_REPORT_OPEN_SECTION = 1,
    zERR_REPORT_CLOSE_SECTION = 2,
};

class zERROR {
public:
    using FatalHandler = void (*)();

    zERROR();
    virtual ~zERROR();
    zERROR(const zERROR&) = delete;
    zERROR& operator=(const zERROR&) = delete;

    // Applies "-ZLOG:<level>,<targets>,<authors>" from the command line.
    void Init(zSTRING commandLine);

    int Report(int type, int id, const zSTRING& text, int8_t level, int flags, int line,
               const char* file, const char* function);
    int ReportText(int type, int id, const zSTRING& text, int8_t level, int flags, int line,
                   const char* file, const char* function);

    // Debug and progress texts are handed here and reach no output.
    bool DebugText(const zSTRING&) { return true; }

    void SendToViewer(const zSTRING& text);
    void EmitDivider(zSTRING text);
    void ShowViewer(bool show);
    bool SearchViewer();

    // The filters and targets may be read and changed while other threads log.
    void SetTarget(int bits);
    int GetTarget() const { return target.load(std::memory_order_relaxed); }
    void SetFilterLevel(int8_t level) { filterLevel.store(level, std::memory_order_relaxed); }
    int8_t GetFilterLevel() const { return filterLevel.load(std::memory_order_relaxed); }
    void SetFilterAuthors(zSTRING authors);
    zSTRING GetFilterAuthors() const;
    zSTRING GetTargetsText() const;
    zSTRING GetFlagsText() const;
    int GetErrorBoxType() const { return errorBoxType; }
    int GetIndent() const { return indent; }

    void ShowErrorBox(zSTRING text);

    FatalHandler onFatal;

    // Receives every message that passes the filters, as its formatted line
    // with its type and level, whatever the targets (tests capture the log
    // this way). Called under the log's lock; null removes it.
    using Sink = void (*)(void* context, int type, int8_t level, const zSTRING& line);
    void SetSink(Sink sink, void* context);

    // Host path of the log file (empty until the file target was switched on
    // and the file could be created).
    const zSTRING& GetLogFilePath() const { return logFilePath; }

    // Formats a message as a log line (no filtering, no output). Line breaks
    // and other control characters of the text are written escaped ("\n",
    // "\r", "\x1B"), so that a message stays on its one line.
    zSTRING FormatLine(int type, const zSTRING& text, int8_t level, int line, const char* file) const;

    // The program's default fatal routine: ends the process with exit code 1.
    static void DefaultFatalHandler();

private:
    void CloseSection(const char* file, int line);
    void WriteToFile(const zSTRING& line);

    zSTRING filterAuthors;
    int32_t filterFlags = 0;
    std::atomic<int8_t> filterLevel{-1};
    std::atomic<int32_t> target{zERR_TARGET_VIEWER};
    int32_t errorBoxType = 3;
    std::FILE* logFile = nullptr;
    zSTRING logFilePath;
    uint8_t indent = 0;
    void* viewerWindow = nullptr;   // no viewer program exists on this platform
    std::vector<zSTRING> sectionStack;
    Sink sink = nullptr;
    void* sinkContext = nullptr;
    zCLogMutex& lock;  // one message is formatted and written at a time; guards the filters
};

// The program's log, alive from static initialisation to process exit.
zERROR& zerr_instance();
#define zerr (zerr_instance())

// The file a loader reads on this thread, for messages of the code below it
// that sees only bytes (a mesh inside a level block, a way net inside a
// world): while a zCReadingFile lives, zReadingFile() is " (in <name>)" for
// the innermost one, else empty.
class zCReadingFile {
public:
    explicit zCReadingFile(const zSTRING& fileName);
    ~zCReadingFile();
    zCReadingFile(const zCReadingFile&) = delete;
    zCReadingFile& operator=(const zCReadingFile&) = delete;

private:
    zSTRING note;
    const zCReadingFile* outer;
    friend zSTRING zReadingFile();
};
zSTRING zReadingFile();

// Fatal and fault texts from low-level code (containers, pools).
int LogFatalText(const char* text);
int LogFaultText(const char* text);

// Convenience wrappers with the caller's source position.
#define zERR_FATAL(text) zerr.Report(zERR_TYPE_FATAL, 0, zSTRING(text), -1, 0, __LINE__, __FILE__, nullptr)
#define zERR_FAULT(text) zerr.Report(zERR_TYPE_FAULT, 0, zSTRING(text), 0, 0, __LINE__, __FILE__, nullptr)
#define zERR_WARNING(text) zerr.Report(zERR_TYPE_WARN, 0, zSTRING(text), 0, 0, __LINE__, __FILE__, nullptr)
#define zERR_MESSAGE(level, flags, text) \
    zerr.Report(zERR_TYPE_INFO, 0, zSTRING(text), static_cast<int8_t>(level), flags, __LINE__, __FILE__, nullptr)
