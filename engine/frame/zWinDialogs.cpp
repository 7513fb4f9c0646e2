/*
 * Hands out zeroed memory blocks and reports the conditions that end the program. A refused block
 * or a refused `new` leads to a retry dialog, and giving up ends the process. Fatal errors and
 * failed assertions share one flag, so that the first of them gets the dialog and the shutdown,
 * while later ones return to their caller. Dialogs run either over the display, which is restored
 * afterwards, or after closing it when the process is about to end. The assertion report installs
 * itself during static initialisation; the exception text goes to standard error in one write.
 */
#include "engine/frame/zWinDialogs.h"

#include "engine/foundation/zError.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "platform/error/error.h"
#include "platform/crash/crash.h"
#include "platform/system/system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Set by the first fatal error or assertion and not cleared again, so that an error raised during
// the report or the shutdown opens no second dialog.
std::atomic<bool> errorShown{false};

// Blocks carry their size, so that a resize can zero the growth.
struct alignas(16) BlockHeader {
    // The alignment of 16 pads the header to 16 bytes, so the caller's data behind it keeps the
    // 16-byte alignment of the allocation's start.
    std::size_t bytes;
};

void* AllocateZeroed(std::size_t bytes) {
    // Without this test the sum below could wrap round to a small number and yield a block far
    // shorter than asked for.
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    header->bytes = bytes;
    // The caller gets the address behind the header. A request of 0 bytes also gives a non-null
    // block, as the header is always allocated.
    return header + 1;
}

// Valid only for pointers that came from these block functions; any other has no header in front
// of it.
BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// Rounds to the nearest kilobyte: 511 bytes give 0, 512 give 1 and 1536 give 2.
uint64_t Kilobytes(uint64_t bytes) { return (bytes + 512) / 1024; }

const std::vector<plat::DialogButton>& RetryCancelButtons() {
    static const std::vector<plat::DialogButton> buttons {{plat::DialogAnswer::Retry, "Retry"},
                                                          {plat::DialogAnswer::Cancel, "Cancel"}};
    return buttons;
}

zSTRING OutOfMemoryDialogText(const zSTRING& headline, std::size_t bytes) {
    zSTRING text = headline;
    text += "\n\nYou can gain free memory by closing other running applications or freeing up more space on "
            "your swap drive.\nYou can make more memory available now and press the retry button.\n";
    plat::MemoryStatus m;
    if (plat::QueryMemoryStatus(m)) {
        // Signed values, because the difference below goes negative when more is required than is
        // free; unsigned it would show as a huge number.
        const int64_t physicalFree = static_cast<int64_t>(m.availableBytes);
        const int64_t swapFree = static_cast<int64_t>(m.swapFreeBytes);
        const int64_t free = physicalFree + swapFree;
        // With 8000 bytes in total and 2000 available the load is 6000 * 100 / 8000 = 75. The
        // minimum keeps the subtraction from wrapping when more is reported available than exists,
        // and a total of 0 avoids the division.
        const unsigned load =
            m.totalBytes ? static_cast<unsigned>((m.totalBytes - std::min(m.availableBytes, m.totalBytes)) * 100 / m.totalBytes)
                         : 0;
        text += "\nAvailable memory\n";
        text += "  " + FormatKilobytes(physicalFree) + " KB Physical free\n";
        text += "  " + FormatKilobytes(swapFree) + " KB Swap file free\n";
        text += "+ " + FormatKilobytes(free) + " KB Free memory\n";
        text += "  " + FormatKilobytes(static_cast<int64_t>(bytes)) + " KB Required\n";
        text += "- " + FormatKilobytes(free - static_cast<int64_t>(bytes)) + " KB Difference\n";
        text += "Memory status\n";
        text += "  " + FormatKilobytes(static_cast<int64_t>(m.totalBytes)) + " KB Physical memory\n";
        text += "  " + FormatKilobytes(static_cast<int64_t>(m.swapTotalBytes)) + " KB Swap file\n";
        text += "  " + zSTRING(load) + "% Memory load";
    }
    return text;
}

// Asks the user to free memory, a bounded number of times with a pause
// before each new try; null when the user cancels or the tries run out.
void* NegotiateMemory(std::size_t bytes) {
    // The caller's own try has just failed, so each round begins with the question and not with
    // another allocation.
    for (int attempt = 0; attempt < zOUT_OF_MEMORY_RETRIES; ++attempt) {
        const plat::DialogAnswer answer =
            RunDialogOverDisplay("Out of Memory", OutOfMemoryDialogText(OutOfMemoryHeadline(bytes), bytes),
                                 RetryCancelButtons(), plat::DialogAnswer::Retry);
        if (answer != plat::DialogAnswer::Retry) return nullptr;
        SystemSleep(zOUT_OF_MEMORY_PAUSE_MSEC);
        if (void* block = AllocateZeroed(bytes)) return block;
    }
    return nullptr;
}

// Reached when the user cancels and also when the tries run out; the trace line is the same for
// both.
[[noreturn]] void EndOutOfMemory() {
    PlatformTrace("WIN: Vuvezav Error: Out of memory, user canceled memory request");
    ExitApplication();
    EndApplicationProcess(zEXIT_OUT_OF_MEMORY);
}

// A refused `new`: the allocation is tried again when this returns. The
// tries of one request are counted while they follow each other closely.
void OutOfMemoryNewHandler() {
    static std::atomic<bool> inside{false};
    static std::atomic<int> attempts{0};
    static std::atomic<uint32_t> lastCall{0};
    // The exchange tests and sets in one step. A second entry while one is under way ends the
    // process with a fixed text, because another dialog would need memory again.
    if (inside.exchange(true)) {
        // The negotiation itself found no memory.
        const char text[] = "Out of memory\n";
        // The size leaves out the terminating zero byte.
        plat::WriteStandardError(text, sizeof text - 1);
        EndApplicationProcess(zEXIT_OUT_OF_MEMORY);
    }
    const uint32_t now = GetElapsedMilliseconds();
    // Unsigned subtraction stays right when the clock wraps: from 4294967000 to 100 it gives 396.
    // A gap of more than 5000 ms counts as a new request and starts the tries afresh.
    if (now - lastCall.load() > 5000) attempts.store(0);
    lastCall.store(now);
    if (attempts.load() == 0) PlatformTrace("WIN: Could not allocate a memory block, negotiating with user");
    // `inside` stays set on this way out, so an allocation refused during the shutdown ends the
    // process at once and opens no new dialog.
    if (attempts.load() >= zOUT_OF_MEMORY_RETRIES) EndOutOfMemory();
    zSTRING headline = zSTRING(zAPP_WINDOW_TITLE) + " has run out of memory!\nCould not allocate a memory block";
    // A new-handler is not told the size of the request, so 0 is passed and the headline names no
    // amount.
    const plat::DialogAnswer answer = RunDialogOverDisplay("Out of Memory", OutOfMemoryDialogText(headline, 0),
                                                           RetryCancelButtons(), plat::DialogAnswer::Retry);
    if (answer != plat::DialogAnswer::Retry) EndOutOfMemory();
    attempts.fetch_add(1);
    SystemSleep(zOUT_OF_MEMORY_PAUSE_MSEC);
    // Must be cleared before returning: `new` then tries again and calls this handler once more if
    // it is still refused.
    inside.store(false);
}

// Both dialog runners call this first, so the text is in the log before the program waits for an
// answer.
void LogDialog(const zSTRING& caption, const zSTRING& text) {
    zERR_WARNING(zSTRING("W: ") + caption + ": " + text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Memory blocks

void* AllocateMemoryBlock(std::size_t bytes) {
    // The result is never null: either a zeroed block comes back, at once or after the
    // negotiation, or the process ends below.
    if (void* block = AllocateZeroed(bytes)) return block;
    PlatformTrace("WIN: Could not allocate %llu KB memory block, negotiating with user",
                  static_cast<unsigned long long>(Kilobytes(bytes)));
    if (void* block = NegotiateMemory(bytes)) {
        PlatformTrace("WIN: Memory block succesfully allocated");
        return block;
    }
    EndOutOfMemory();
}

void* ReallocateMemoryBlock(void* block, std::size_t bytes) {
    if (!block) return AllocateMemoryBlock(bytes);
    // Read before the resize, because realloc may move the block and free the old header.
    const std::size_t old = HeaderOf(block)->bytes;
    void* moved = bytes <= SIZE_MAX - sizeof(BlockHeader) ? std::realloc(HeaderOf(block), sizeof(BlockHeader) + bytes)
                                                          : nullptr;
    // No negotiation here. The fatal error ends the process unless one was reported before; only
    // then is null returned, and the old block remains valid and still belongs to the caller.
    if (!moved) {
        ShowFatalError("Could not resize memory block %p to %llu Kb (%llu zBYTEs)\nError code %d", block,
                       static_cast<unsigned long long>(Kilobytes(bytes)), static_cast<unsigned long long>(bytes), errno);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(moved);
    header->bytes = bytes;
    // realloc leaves the added bytes undefined. Growing from 100 to 160 bytes clears offsets 100
    // to 159; shrinking clears nothing.
    if (bytes > old) std::memset(reinterpret_cast<char*>(header + 1) + old, 0, bytes - old);
    return header + 1;
}

void FreeMemoryBlock(void* block) {
    if (block) std::free(HeaderOf(block));
}

// Covers `new` throughout the program. The block functions use calloc and realloc, which do not
// call this handler, and so deal with failure themselves.
void InstallOutOfMemoryHandler() { std::set_new_handler(&OutOfMemoryNewHandler); }

zSTRING FormatKilobytes(int64_t bytes) {
    uint64_t magnitude = static_cast<uint64_t>(bytes);
    // Negated as an unsigned number, since the smallest int64_t has no positive counterpart and
    // negating it directly would overflow.
    if (bytes < 0) magnitude = ~magnitude + 1;
    uint64_t kb = Kilobytes(magnitude);
    uint64_t groups[8];
    int n = 0;
    // Splits off groups of three digits from the right: 1234567 KB stores 567 and 234 and leaves
    // 1. The largest possible amount needs five groups, so eight are enough.
    while (kb >= 1000 && n < 8) {
        groups[n++] = kb % 1000;
        kb /= 1000;
    }
    char buf[64];
    int used = std::snprintf(buf, sizeof buf, "%s%llu", bytes < 0 ? "-" : "", static_cast<unsigned long long>(kb));
    // Writes the groups back from the last one stored, giving "1.234.567". The three-digit padding
    // keeps inner zeros: 1005 becomes "1.005" and not "1.5".
    while (n > 0 && used > 0 && used < static_cast<int>(sizeof buf))
        used += std::snprintf(buf + used, sizeof buf - static_cast<std::size_t>(used), ".%03llu",
                              static_cast<unsigned long long>(groups[--n]));
    return zSTRING(buf);
}

zSTRING OutOfMemoryHeadline(std::size_t bytes) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s has run out of memory!\nCould not allocate %llu KB memory block",
                  zAPP_WINDOW_TITLE, static_cast<unsigned long long>(Kilobytes(bytes)));
    return zSTRING(buf);
}

// ---------------------------------------------------------------------------
// Dialogs

plat::DialogAnswer RunDialogOverDisplay(const zSTRING& caption, const zSTRING& text,
                                        const std::vector<plat::DialogButton>& buttons,
                                        plat::DialogAnswer defaultAnswer) {
    LogDialog(caption, text);
    // Kept in a variable so that the restore below matches the minimise exactly, whatever state
    // the display reports after the dialog. Other threads leave the display alone.
    const bool minimise = IsMainThread() && GetDisplayInfo().state == zDISPLAY_STATE_FULLSCREEN;
    if (minimise) MinimizeDisplay(false);
    const plat::DialogAnswer answer = plat::ShowDialog(caption, text, buttons, defaultAnswer);
    if (minimise) RestoreDisplay();
    return answer;
}

// Does not bring the display back, so it suits dialogs after which the process ends, as in the
// fatal error and assertion reports here.
plat::DialogAnswer RunDialogWithoutDisplay(const zSTRING& caption, const zSTRING& text,
                                           const std::vector<plat::DialogButton>& buttons,
                                           plat::DialogAnswer defaultAnswer) {
    LogDialog(caption, text);
    // The display and the window belong to the main thread.
    if (IsMainThread()) {
        CloseDisplay(false);
        plat::ShowMainWindow(plat::ShowCommand::Hide);
    }
    return plat::ShowDialog(caption, text, buttons, defaultAnswer);
}

void ShowFatalError(const char* format, ...) {
    // A later error returns to its caller at once, so code behind a call to this function can
    // still run.
    if (errorShown.exchange(true)) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters and stay zero-terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PlatformTrace("WIN: Application notified error: %s", text);
    char body[1024];
    std::snprintf(body, sizeof body, "%s signaled the following internal error:\n\n%s", zAPP_WINDOW_TITLE, text);
    RunDialogWithoutDisplay("Application Error", zSTRING("Fatal Application Error\n\n") + body,
                            {{plat::DialogAnswer::Quit, "Quit"}}, plat::DialogAnswer::Quit);
    ExitApplication();
    EndApplicationProcess(zEXIT_APPLICATION_ERROR);
}

// Runs inside the fault handler: one fixed buffer, one write.
void AddReportPlaceLine(plat::FixedText& t, const char* reportPath, bool reportWritten) {
    // An empty path counts as no path; without one the last text is used, whatever the written
    // flag says.
    const bool known = reportPath && *reportPath;
    if (reportWritten && known) {
        t.Add("An error description has been written to ").Add(reportPath).Add(".");
    } else if (known) {
        t.Add("An error description could not be written to ").Add(reportPath).Add(".");
    } else {
        t.Add("An error description could not be written: there is no state folder.");
    }
}

void ShowExceptionDialog(const zTCrashInfo& record, const char* reportPath, bool reportWritten) {
    // Static storage keeps these large texts off the stack of the faulting thread and needs no
    // heap.
    static zTExceptionTexts texts;
    static char buffer[32768];
    plat::FixedText t(buffer, sizeof buffer);
    if (record.exceptionPointers) BuildExceptionTexts(*record.exceptionPointers, texts);
    t.Add("[Application Error - ").Add(texts.title).Add("]\n");
    t.Add(texts.headline).Add(".\n\n");
    if (record.exceptionPointers) {
        char registers[2000];
        plat::FormatRegisters(*record.exceptionPointers, registers, sizeof registers);
        t.Add(registers).Add("\n\n");
    }
    t.Add("Call Stack\n");
    bool started = false;
    for (int i = 0; i < record.count && i < zCRASH_INFO_TEXTS_MAX; ++i) {
        const char* line = record.lines[i];
        if (!line) continue;
        // Skips everything up to and including the "START" line: of "info", "START", "f1", "f2"
        // only the last two are printed. Without such a line no frame is printed.
        if (!started) {
            started = std::strstr(line, "START") != nullptr;
            continue;
        }
        t.Add(line).AddChar('\n');
    }
    t.AddChar('\n');
    AddReportPlaceLine(t, reportPath, reportWritten);
    t.AddChar('\n');
    plat::WriteStandardError(t.Text(), t.Size());
}

// ---------------------------------------------------------------------------
// Assertions

zSTRING FormatAssertionStackLine(const zSTRING& line) {
    auto trim = [](zSTRING s) {
        const std::size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos) return zSTRING();
        const std::size_t b = s.find_last_not_of(" \t");
        return zSTRING(s.substr(a, b - a + 1));
    };
    const std::size_t firstComma = line.find(',');
    // A line without a comma has no fields to split and is passed on unchanged.
    if (firstComma == std::string::npos) return line;
    std::size_t secondComma = line.find(',', firstComma + 1);
    const zSTRING function =
        trim(line.substr(firstComma + 1, secondComma == std::string::npos ? std::string::npos : secondComma - firstComma - 1));
    if (line.FindTextReverse(", line ") >= 0) {
        // "..., <file>, line <n>": the file after the second comma from the end.
        const std::size_t last = line.rfind(',');
        const std::size_t beforeLast = last > 0 ? line.rfind(',', last - 1) : std::string::npos;
        zSTRING file = trim(line.substr(beforeLast == std::string::npos ? 0 : beforeLast + 1));
        const std::size_t slash = file.find_last_of("\\/");
        if (slash != std::string::npos) file = file.substr(slash + 1);
        return function + ", file:" + file;
    }
    const zSTRING first = line.substr(0, firstComma);
    const std::size_t paren = first.find(')');
    // Without a source place the module stands behind the first closing bracket: "0x10 (0x1 0x2)
    // app, Foo" becomes "Foo, module: app". With no bracket the whole first field is taken.
    const zSTRING module = trim(paren == std::string::npos ? first : zSTRING(first.substr(paren + 1)));
    return function + ", module: " + module;
}

// The lines after "START" (the info lines before it are left out).
zSTRING AssertionCallStackText(const zTCrashInfo& record) {
    zSTRING text;
    bool started = false;
    for (int i = 0; i < record.count && i < zCRASH_INFO_TEXTS_MAX; ++i) {
        const char* line = record.lines[i];
        if (!line) continue;
        if (!started) {
            started = std::strstr(line, "START") != nullptr;
            continue;
        }
        text += FormatAssertionStackLine(line) + "\n";
    }
    return text;
}

zSTRING CrashInfoClipboardText(const zTCrashInfo& record) {
    // Builds a heading line from a count of '=' on either side: 3, " X " and 2 give "=== X ==".
    const auto rule = [](std::size_t left, const char* title, std::size_t right) {
        return zSTRING(std::string(left, '=') + title + std::string(right, '=') + "\r\n");
    };
    zSTRING text = rule(39, " UNHANDLED EXCEPTION OCCURED ", 54);
    text += rule(39, " CRASH INFOS: ", 69);
    for (int i = 0; i < record.count && i < zCRASH_INFO_TEXTS_MAX; ++i) {
        const char* line = record.lines[i];
        if (!line) continue;
        // Unlike the dialog text, this one keeps the lines before "START". The marker itself is
        // replaced by the command line and the call stack heading, so the frames after it stand
        // under that heading.
        if (std::strstr(line, "START")) {
            text += zSTRING("Startup Options:") + GetStoredCommandLine() + "\r\n";
            text += rule(47, " CALLSTACK : ", 62);
        } else {
            text += zSTRING(line) + "\r\n";
        }
    }
    return text;
}

bool CopyCrashInfoToClipboard(const zTCrashInfo& record) {
    const zSTRING text = CrashInfoClipboardText(record);
    // Written to the log first, so the description is kept even when the copy fails.
    zerr.DebugText(text);
    if (plat::SetClipboardText(text)) return true;
    // A system without a clipboard is no failure worth tracing; the result is false all the same.
    if (plat::HasSystemClipboard())
        PlatformTrace("WIN: crash description not copied to the clipboard: %s", plat::LastError().c_str());
    return false;
}

void LogAssertion(const zTAssertionInfo& info, const zTCrashInfo& record) {
    zerr.DebugText(zSTRING("ASSERTION failed: ") + info.expression + " in file " + info.file +
                   ", Line: " + zSTRING(info.line) + ", Reason: " + (info.reason ? info.reason : ""));
    zerr.DebugText("Call stack: ");
    for (int i = 0; i < record.count && i < zCRASH_INFO_TEXTS_MAX; ++i)
        if (record.lines[i]) zerr.DebugText(record.lines[i]);
}

void ReportFrameAssertion(const char* expression, const char* file, unsigned line, const zSTRING& reason) {
    // Static to keep the record off the stack. Sharing it is possible because the flag below lets
    // a single call through to fill it.
    static zTCrashInfo record;
    // Null texts become empty ones, since they are later passed to %s and joined to strings. The
    // reason pointer stays valid because the caller's string outlives this call.
    zTAssertionInfo info {"Assertion Failed", expression ? expression : "", file ? file : "", line, reason.c_str(),
                          nullptr};
    // A further assertion, also one failing during this report or after a fatal error, is only
    // traced; control then returns to the code behind the failed check.
    if (errorShown.exchange(true)) {
        PlatformTrace("WIN: Warning! ASSERT(%s) Failed in %s (line %u)", info.expression, info.file, line);
        return;
    }
    PlatformTrace("WIN: Assertion Failed!");
    PlatformTrace("WIN: Assertion : ASSERT(%s)", info.expression);
    PlatformTrace("WIN: File      : %s (line %u)", info.file, line);
    PlatformTrace("WIN: Reason    : %s", info.reason);

    // The report's first frame is this function.
    plat::CrashContext context;
    plat::CaptureCurrentContext(context);
    // Fills the record that the log, the dialog's call stack and the clipboard text read below, so
    // it has to come before them.
    WriteAssertionReport(context, info, &record);
    info.crashInfo = &record;
    LogAssertion(info, record);

    zSTRING text = zSTRING(info.title) + "\n\nAn assertion has failed. Press 'End Task' to abort the process.\n\n";
    text += zSTRING("File:      ") + info.file + " (line " + zSTRING(line) + ")\n";
    text += zSTRING("Assertion: ") + info.expression + "\n";
    if (!reason.IsEmpty()) text += zSTRING("Reason:    ") + reason + "\n";
    text += "\nCall Stack\n" + AssertionCallStackText(record);
    // Copied before the dialog opens, because its text tells the user whether the copy worked.
    const bool copied = CopyCrashInfoToClipboard(record);
    {
        char place[4200];
        plat::FixedText t(place, sizeof place);
        const zSTRING path = GetCrashReportPath();
        AddReportPlaceLine(t, path.c_str(), WasReportWritten());
        text += zSTRING("\n") + t.Text();
        if (copied) text += " An error description has been copied to the clipboard.";
    }
    const plat::DialogAnswer answer =
        RunDialogWithoutDisplay("Application Error - An Assertion Failed", text,
                                {{plat::DialogAnswer::EndTask, "End Task"}, {plat::DialogAnswer::Debug, "Debug"}},
                                plat::DialogAnswer::EndTask);
    // The user asked for the debugger: without one, this is a crash.
    if (answer == plat::DialogAnswer::Debug) plat::RaiseBreakpoint();
    // If execution goes on after the breakpoint, the program still shuts down here and does not
    // return to the failed check.
    ExitApplication();
    EndApplicationProcess(zEXIT_ASSERTION);
}

// The frame's report replaces the log's own for every zASSERT.
namespace {
// The constant exists only so that its initialiser runs before main and sets the hook; no start-up
// call is needed.
const bool assertionReportInstalled = [] {
    zassertHooks().reportAssertion = &ReportFrameAssertion;
    return true;
}();
}  // namespace
