/*
 * Writes the crash report and the assertion report, and words the texts of the exception dialog. A
 * fault arrives at WriteCrashReport through the platform filter that InstallCrashHandler sets; a
 * failed assertion arrives at WriteAssertionReport. Both run the registered emergency functions
 * first, then append the reason, registers, info lines, call stack and modules to the same file
 * while filling a record with the texts. Path, callback lists, record texts and reason buffers are
 * in static storage, so the fault path does not have to build them. Each kind of report is written
 * at most once per process.
 */
#include "engine/frame/zCrashReport.h"

#include "engine/foundation/zError.h"
#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "platform/system/system.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxEmergencyCallbacks = 64;
constexpr int kMaxInfoCallbacks = 32;
// Info lines may take this many of the record's texts; the rest is kept for
// "START" and the frames.
constexpr int kMaxRecordInfoTexts = zCRASH_INFO_TEXTS_MAX - 1 - plat::kMaxCrashFrames;

const char kUnhandledLine[] = "//======================UNHANDLED EXCEPTION======================";
const char kAssertionLine[] = "//======================ASSERTION FAILED======================";
const char kInfosLine[] = "//=====================  INFOS =========================";
const char kCallstackLine[] = "//====================== CALLSTACK ========================";
const char kClosingLine[] = "//=====================================================";
const char kModulesLine[] = "//===================== MODULES =======================";

// Lists are fixed arrays: the fault filter reads them without locks.
std::atomic<zTEmergencyCallback> emergencyList[kMaxEmergencyCallbacks];
std::atomic<int> emergencyCount{0};
std::atomic<zTCrashInfoCallback> infoList[kMaxInfoCallbacks];
std::atomic<int> infoCount{0};

std::atomic<bool> handlerInstalled{false};
// Separate flags, so a crash that follows an assertion report, or happens during it, can still get
// its own report.
std::atomic<bool> crashReportWritten{false};
std::atomic<bool> assertionReportWritten{false};

// Holds at most 4095 bytes and a terminator; it is an empty string until EnsureReportPath has run.
char reportPath[4096];
std::atomic<bool> reportPathKnown{false};
// Whether the last report reached its file whole.
std::atomic<bool> lastReportWritten{false};

// Copies of the texts a record owns ("START" and the frames).
struct TextArena {
    // "START" takes 6 bytes with its terminator, which leaves room for 32 frames of the full 2000
    // bytes. When a text no longer fits, Copy returns null and AddRecordText drops it; the report
    // file still gets the line.
    char bytes[65536];
    std::size_t used = 0;
    const char* Copy(const char* text) {
        const std::size_t n = std::strlen(text) + 1;
        if (used + n > sizeof bytes) return nullptr;
        char* out = bytes + used;
        std::memcpy(out, text, n);
        used += n;
        return out;
    }
};
TextArena crashArena;
TextArena assertionArena;
zTCrashInfo crashRecord;
char crashFaultReason[2000];
char assertionFaultReason[2000];

// Unregisters the fault handlers when the program ends normally.
struct ResetAtExit {
    ~ResetAtExit() { plat::SetCrashHandlerFilter(nullptr, 0); }
} resetAtExit;

// Building the path uses strings that allocate memory, so it is done ahead of a fault and kept as
// plain bytes. An empty path counts as known too and is not looked up again.
void EnsureReportPath() {
    if (reportPathKnown.load(std::memory_order_acquire)) return;
    const zSTRING path = GetCrashReportPath();
    const std::size_t n = path.size() < sizeof reportPath - 1 ? path.size() : sizeof reportPath - 1;
    std::memcpy(reportPath, path.data(), n);
    reportPath[n] = '\0';
    // The release store pairs with the acquire load above: a thread that sees true also sees the
    // finished bytes of the path.
    reportPathKnown.store(true, std::memory_order_release);
}

// One text of the report: formatted into a 2000-byte buffer and written
// with one call.
class ReportWriter {
public:
    // Without an open file ok() is false from the start, and no later write can make it true
    // again.
    explicit ReportWriter(int fd) : fd_(fd), ok_(fd >= 0) {}
    void Line(const char* text) {
        char buf[2000];
        // FixedText gets one byte less than the buffer, so the newline has a place even after a
        // text that was cut to fit.
        plat::FixedText t(buf, sizeof buf - 1);
        t.Add(text);
        buf[t.Size()] = '\n';
        Keep(plat::WriteAll(fd_, buf, t.Size() + 1));
    }
    // Goes straight to the file with no newline added and no cut at 2000 bytes; the caller
    // supplies its own line ends.
    void Raw(const char* text) { Keep(plat::WriteAll(fd_, text, std::strlen(text))); }
    void Text(const plat::FixedText& t) { Keep(plat::WriteAll(fd_, t.Text(), t.Size())); }
    int fd() const { return fd_; }
    // Every text so far reached the file.
    bool ok() const { return ok_; }

private:
    void Keep(bool written) { ok_ = ok_ && written; }
    int fd_;
    bool ok_;
};

// Code that the report calls may itself be broken (an info function reading
// freed memory, a corrupt module list): each such step runs guarded, and a
// fault in it leaves the step out, noted in the report.
const char kInfoFaultLine[] = "(an info function faulted: its lines are left out)";
const char kFrameFaultLine[] = "(the call stack could not be read further)";
const char kModulesFaultLine[] = "(the module list could not be read further)\r\n";

void AddRecordText(zTCrashInfo* record, const char* text) {
    // A null text or a full record is skipped silently, so callers can pass the result of
    // TextArena::Copy unchecked.
    if (record && text && record->count >= 0 && record->count < zCRASH_INFO_TEXTS_MAX)
        record->lines[record->count++] = text;
}

// CallCatchingFaults hands over a single pointer, so the function and the place for its lines
// travel together in this struct.
struct InfoCall {
    zTCrashInfoCallback callback;
    zTCrashInfoLines* lines;
};

void CallInfoFunction(void* arg) {
    auto* call = static_cast<InfoCall*>(arg);
    call->callback(call->lines);
}

// Steps shared by both reports: the info functions' lines, collected into the
// record (as far as it takes them) and written.
void CollectInfoLines(zTCrashInfo* record, ReportWriter& out) {
    const int n = infoCount.load();
    // Counts over all info functions together, not for each one, so the room kept for "START" and
    // the frames cannot be used up by many small functions.
    int kept = 0;
    for (int i = 0; i < n && i < kMaxInfoCallbacks; ++i) {
        const zTCrashInfoCallback callback = infoList[i].load();
        if (!callback) continue;
        // Each function starts with an empty set; nothing left by the one before it, or by one
        // that faulted halfway, can show up under it.
        zTCrashInfoLines lines {};
        lines.count = 0;
        InfoCall call {callback, &lines};
        if (!plat::CallCatchingFaults(&CallInfoFunction, &call)) {
            out.Line(kInfoFaultLine);
            continue;
        }
        // The count comes from the called function and is not relied on: -5 becomes 0, and a value
        // above the maximum becomes the maximum, which keeps the loop inside the array.
        const int count = lines.count < 0 ? 0 : lines.count > zCRASH_INFO_LINES_MAX ? zCRASH_INFO_LINES_MAX : lines.count;
        for (int k = 0; k < count; ++k) {
            if (!lines.lines[k]) continue;
            // Once the record has its share, further lines still go to the file.
            if (kept < kMaxRecordInfoTexts) {
                AddRecordText(record, lines.lines[k]);
                ++kept;
            }
            out.Line(lines.lines[k]);
        }
    }
}

void WriteModuleLine(const plat::ModuleInfo& m, void* user) {
    auto* out = static_cast<ReportWriter*>(user);
    char buf[2000];
    plat::FixedText t(buf, sizeof buf);
    t.Add(m.path).Add(", loaded at 0x").AddHex(m.base, 8).Add(" - ");
    // A negative file size is printed as 0 bytes.
    t.AddDec(m.fileSize < 0 ? 0 : m.fileSize).Add(" bytes - ").AddHex(m.timeStamp, 8);
    if (m.hasFileTime) {
        t.Add(" - file date is ").AddDec(m.month).AddChar('/').AddDec(m.day).AddChar('/').AddDec(m.year);
        // Hours, minutes and seconds are padded to two digits, so 9:5:3 appears as 09:05:03; month
        // and day are not padded.
        t.AddChar(' ').AddDec(m.hour, 2, '0').AddChar(':').AddDec(m.minute, 2, '0').AddChar(':').AddDec(m.second, 2, '0');
    }
    t.Add("\r\n");
    out->Text(t);
}

void WalkModules(void* out) { plat::ForEachModule(&WriteModuleLine, out); }

void WriteModuleList(ReportWriter& out) {
    out.Raw("\r\nModule list: names, addresses, sizes, time stamps and file times:\r\n");
    // The walk is skipped when there is no open file, as its lines go nowhere but the file.
    if (out.fd() >= 0 && !plat::CallCatchingFaults(&WalkModules, &out)) out.Raw(kModulesFaultLine);
}

// The function pointer itself is passed as the argument, so no struct is needed;
// RunEmergencyFunctions makes the matching cast.
void CallEmergencyFunction(void* arg) { reinterpret_cast<zTEmergencyCallback>(arg)(); }

// From a fault filter the functions run guarded: one that faults does not
// keep the others, and the report, from running.
void RunEmergencyFunctions(bool guarded) {
    // Taking the whole list at once makes every function run at most once,
    // whichever path gets here first.
    const int n = emergencyCount.exchange(0);
    // Runs from the newest to the oldest: with three functions registered the order is index 2, 1,
    // 0.
    for (int i = (n < kMaxEmergencyCallbacks ? n : kMaxEmergencyCallbacks) - 1; i >= 0; --i) {
        const zTEmergencyCallback callback = emergencyList[i].exchange(nullptr);
        if (!callback) continue;
        if (guarded) plat::CallCatchingFaults(&CallEmergencyFunction, reinterpret_cast<void*>(callback));
        else callback();
    }
}

struct FrameWrite {
    const plat::CrashContext* context;
    zTCrashInfo* record;
    TextArena* arena;
    ReportWriter* out;
    int skipWrite;  // frames at the start that go into the record only
    int next = 0;
};

void WriteFrames(void* arg) {
    auto* w = static_cast<FrameWrite*>(arg);
    char frame[2000];
    // The position is kept in the struct and moves on only after a frame is stored and written.
    // The walk ends when FormatStackFrame returns 0 or less.
    for (; plat::FormatStackFrame(*w->context, w->next, frame, sizeof frame) > 0; ++w->next) {
        // The local buffer is overwritten by the next frame, so the record needs the arena's copy.
        AddRecordText(w->record, w->arena->Copy(frame));
        if (w->next >= w->skipWrite) w->out->Line(frame);
    }
}

// The stack frames into the record and the report; a frame whose lookup
// faults ends the walk.
void WriteCallStack(FrameWrite& w) {
    // Frames handled before the fault stay in both the record and the file; the note follows them.
    if (!plat::CallCatchingFaults(&WriteFrames, &w)) w.out->Line(kFrameFaultLine);
}

}  // namespace

// ---------------------------------------------------------------------------

zSTRING CrashReportFileName(const zSTRING& executablePath) {
    // Takes the last path component, skips blanks at its start and cuts at the first dot, not the
    // last: "/opt/game/ tool.bin.x86" gives "tool.RPT". A name such as ".tool" has nothing before
    // its dot and gets the fallback name.
    std::size_t start = executablePath.find_last_of('/');
    start = start == std::string::npos ? 0 : start + 1;
    while (start < executablePath.size() &&
           (executablePath[start] == '\r' || executablePath[start] == '\t' || executablePath[start] == ' '))
        ++start;
    std::size_t end = executablePath.find('.', start);
    if (end == std::string::npos) end = executablePath.size();
    zSTRING name(executablePath.substr(start, end - start));
    if (name.empty()) name = "tarvos";
    return name + ".RPT";
}

zSTRING GetCrashReportPath() {
    const std::string dir = plat::StateDirectory();
    // An empty result means there is no place for a report; WriteAssertionReport checks for it and
    // opens no file.
    if (dir.empty()) return zSTRING();
    return zSTRING(dir) + "/" + CrashReportFileName(zSTRING(plat::ExecutablePath()));
}

void InstallCrashHandler(bool install) {
    // The path has to be ready before the filter can be called, since WriteCrashReport only reads
    // it and never works it out.
    if (install) EnsureReportPath();
    handlerInstalled.store(install);
    plat::SetCrashHandlerFilter(install ? &WriteCrashReport : nullptr, zEXIT_CRASH);
}

bool IsCrashHandlerInstalled() { return handlerInstalled.load(); }

void AddCrashCallback(zTEmergencyCallback callback) {
    if (!callback) return;
    // A function already in the list is not added again, so it keeps its place in the running
    // order.
    const int n = emergencyCount.load();
    for (int i = 0; i < n; ++i)
        if (emergencyList[i].load() == callback) return;
    if (n >= kMaxEmergencyCallbacks) {
        zERR_FAULT("W: Too many emergency functions, one was not registered");
        return;
    }
    // The entry is stored before the count is raised, so a fault between the two lines finds the
    // old list complete and not a count that covers an unfilled entry.
    emergencyList[n].store(callback);
    emergencyCount.store(n + 1);
}

// Returns the index the function had, or the number of registered functions if it was not found:
// with three registered, an unknown one gives 3 and the list stays as it is.
int RemoveCrashCallback(zTEmergencyCallback callback) {
    const int n = emergencyCount.load();
    int i = 0;
    for (; i < n; ++i)
        if (emergencyList[i].load() == callback) break;
    if (i < n) {
        // The later entries move down by one, which keeps the order the functions run in; the
        // freed last slot is then cleared.
        for (int k = i; k + 1 < n; ++k) emergencyList[k].store(emergencyList[k + 1].load());
        emergencyList[n - 1].store(nullptr);
        emergencyCount.store(n - 1);
    }
    return i;
}

// Follows the same rules as AddCrashCallback, but a report only reads this list and does not empty
// it, so the lines can appear in an assertion report and in a later crash report.
void AddCrashInfoCallback(zTCrashInfoCallback callback) {
    if (!callback) return;
    const int n = infoCount.load();
    for (int i = 0; i < n; ++i)
        if (infoList[i].load() == callback) return;
    if (n >= kMaxInfoCallbacks) {
        zERR_FAULT("W: Too many crash info functions, one was not registered");
        return;
    }
    infoList[n].store(callback);
    infoCount.store(n + 1);
}

void RunCrashCallbacks() {
    // Releases the keyboard before other functions run. It works on the window system, so other
    // threads leave it out.
    if (IsMainThread()) KillSystemKeys(0);
    RunEmergencyFunctions(false);
}

// The window system is not touched from a fault filter; the display server
// drops a keyboard grab by itself when the process ends.
void RunCrashCallbacksFromFilter() { RunEmergencyFunctions(true); }

zSTRING CrashSystemSummaryLine() {
    std::string user = plat::UserName();
    if (user.size() > 200) user.resize(200);
    if (user.empty()) user = "Unknown";
#if defined(__x86_64__)
    const char* cpu = "x86_64";
#elif defined(__aarch64__)
    const char* cpu = "aarch64";
#else
    const char* cpu = "unknown";
#endif
    plat::MemoryStatus memory;
    // If the query fails, the values are reset to the defaults of the struct, so a half-filled
    // answer is not printed.
    if (!plat::QueryMemoryStatus(memory)) memory = plat::MemoryStatus();
    // Rounds up to whole megabytes: 1048576 bytes give 1, and one byte more gives 2.
    const auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
    return zSTRING(("User:  " + user + ",  CPUType: " + cpu + ",  Mem: " + megabytes(memory.totalBytes) +
                    " MB total, " + megabytes(memory.availableBytes) + " MB free")
                       .c_str());
}

// Tells about the most recent report of either kind; it is false before the first one and also
// when a single write of that report failed.
bool WasReportWritten() { return lastReportWritten.load(); }

int WriteCrashReport(const plat::CrashContext& context) {
    // The exchange lets one caller through even if several threads fault together; the others get
    // 0 and write nothing.
    if (crashReportWritten.exchange(true)) return 0;
    RunCrashCallbacksFromFilter();

    zTCrashInfo& record = crashRecord;
    record.count = 0;
    // The record points at the caller's context, so this pointer is good only while the filter is
    // running.
    record.exceptionPointers = &context;
    record.faultReason = crashFaultReason;
    crashArena.used = 0;

    // EnsureReportPath is not called here because it allocates, which a fault may have made
    // impossible. If the path was never prepared, there is no file, but the dialog is still shown.
    ReportWriter out(reportPathKnown.load() ? plat::OpenAppendFile(reportPath) : -1);
    out.Line(kUnhandledLine);
    out.Line(kUnhandledLine);
    plat::FormatFaultReason(context, crashFaultReason, sizeof crashFaultReason);
    out.Line(crashFaultReason);
    char registers[2000];
    plat::FormatRegisters(context, registers, sizeof registers);
    out.Line(registers);
    out.Line(kInfosLine);
    CollectInfoLines(&record, out);
    out.Line(kCallstackLine);
    // Separates the info texts from the frames in the record; in the file the call stack heading
    // does this.
    AddRecordText(&record, crashArena.Copy("START"));
    FrameWrite frames {&context, &record, &crashArena, &out, 0};
    WriteCallStack(frames);
    out.Line(kClosingLine);
    out.Raw("\n");
    out.Line(kModulesLine);
    WriteModuleList(out);
    out.Line(kClosingLine);
    plat::CloseFile(out.fd());
    // Stored before the dialog opens, so WasReportWritten already gives the result of this report
    // while it is shown.
    lastReportWritten.store(out.ok());

    ShowExceptionDialog(record, reportPath, out.ok());
    return 1;
}

// Opens no dialog itself: the filled record goes back through the last parameter, which may be
// null. The return value is 1 for the first call and 0 for later ones, which leave the record
// untouched.
int WriteAssertionReport(const plat::CrashContext& context, const zTAssertionInfo& assertion, zTCrashInfo* record) {
    if (assertionReportWritten.exchange(true)) return 0;
    RunCrashCallbacks();
    zTCrashInfo scratch {};
    if (!record) record = &scratch;
    record->count = 0;
    record->exceptionPointers = &context;
    assertionArena.used = 0;

    // Here the path may still be worked out, as this runs as an ordinary call and not in the fault
    // filter; the report does not depend on an installed handler.
    EnsureReportPath();
    ReportWriter out(reportPath[0] ? plat::OpenAppendFile(reportPath) : -1);
    out.Line(kAssertionLine);
    out.Line(kAssertionLine);
    plat::FormatFaultReason(context, assertionFaultReason, sizeof assertionFaultReason);
    // Points at static storage, as the frames do, so these texts stay readable after the return;
    // the context pointer lasts only as long as the caller's object.
    record->faultReason = assertionFaultReason;
    {
        char buf[2000];
        plat::FixedText t(buf, sizeof buf);
        t.Add("Assertion failed: ").Add(assertion.expression).Add(" in file ").Add(assertion.file);
        t.Add(", Line: ").AddDec(static_cast<int>(assertion.line));
        out.Line(buf);
        if (assertion.reason) {
            // The same buffer serves both lines, so it has to be emptied after the first one has
            // been written.
            t.Clear();
            t.Add("Reason: ").Add(assertion.reason);
            out.Line(buf);
        }
    }
    char registers[2000];
    plat::FormatRegisters(context, registers, sizeof registers);
    out.Line(registers);
    out.Line(kInfosLine);
    CollectInfoLines(record, out);
    out.Line(kCallstackLine);
    AddRecordText(record, assertionArena.Copy("START"));
    // The first frame is the reporting function itself: it goes into the
    // record only.
    FrameWrite frames {&context, record, &assertionArena, &out, 1};
    WriteCallStack(frames);
    out.Line(kClosingLine);
    out.Raw("\n");
    out.Line(kModulesLine);
    WriteModuleList(out);
    plat::CloseFile(out.fd());
    lastReportWritten.store(out.ok());
    return 1;
}

// ---------------------------------------------------------------------------
// Exception dialog texts

namespace {

// Keeps the last title that was found. A fault kind without words of its own leaves it alone, so
// the dialog repeats the earlier title, or has an empty one if there was none.
char lastExceptionTitle[64];

struct FaultWords {
    const char* title;
    const char* cause;
};

FaultWords WordsFor(plat::FaultKind kind) {
    switch (kind) {
    case plat::FaultKind::Breakpoint: return {"Breakpoint", "caused a Breakpoint Exception"};
    case plat::FaultKind::AccessViolation: return {"Access Violation", "caused an access violation"};
    case plat::FaultKind::PageFault: return {"Page Fault", "caused a Page Fault"};
    case plat::FaultKind::IllegalInstruction: return {"Illegal Opcode", "attempted to execute an Illegal Instruction"};
    case plat::FaultKind::FloatDivideByZero: return {"Divide by Zero", "performed a floating-point Divide by Zero"};
    case plat::FaultKind::IntegerDivideByZero: return {"Divide by Zero", "performed a Divide by Zero"};
    case plat::FaultKind::PrivilegedInstruction:
        return {"Private Instruction", "attempted to execute a Priviledged Instruction"};
    case plat::FaultKind::StackOverflow: return {"Stack Overflow", "caused a Stack Overflow"};
    // Title and cause are null together, and the caller has to test them before use.
    default: return {nullptr, nullptr};
    }
}

}  // namespace

void BuildExceptionTexts(const plat::CrashContext& context, zTExceptionTexts& texts) {
    const FaultWords words = WordsFor(context.kind);
    if (words.title) {
        plat::FixedText title(lastExceptionTitle, sizeof lastExceptionTitle);
        title.Add(words.title);
    }
    // The title in texts is a copy, so a later call changes the kept title but not texts already
    // handed out.
    plat::FixedText title(texts.title, sizeof texts.title);
    title.Add(lastExceptionTitle);

    plat::FixedText h(texts.headline, sizeof texts.headline);
    h.Add(zAPP_WINDOW_TITLE).Add(" has ");
    if (words.cause) h.Add(words.cause);
    // For a failed read the headline runs: caused an access violation at address (instruction) by
    // attempting to "read" from address (data). The first address is where the code was, the
    // second is what it touched.
    h.Add(" at address ").AddHex(context.instructionAddress, 8, true).AddChar('h');
    if (context.sentByProcess) {
        // No access failed: another process (or the program itself) sent the signal.
        h.Add(" (the signal was sent by process ").AddDec(context.senderPid).AddChar(')');
    } else if (context.kind == plat::FaultKind::AccessViolation) {
        h.Add(" by attempting to ");
        // When the kind of access is not known the wording falls back to plain "access", without
        // quotes or a preposition.
        h.Add(context.access == plat::AccessKind::Read    ? "\"read\" from"
              : context.access == plat::AccessKind::Write ? "\"write\" to"
                                                          : "access");
        h.Add(" address ").AddHex(context.faultAddress, 8, true).AddChar('h');
    }
}
