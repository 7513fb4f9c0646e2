/*
 * Filters, formats and delivers log messages, and keeps the name of the file being read per
 * thread. Report is the centre: it tests the filters, has FormatLine build a single line, hands
 * that to the enabled outputs and the sink, shows a box for grave types, and updates the section
 * indent, all under one recursive lock. The fatal routine runs after that lock is released. Init
 * sets level, targets and authors from the command line; until then the level is -1 and only Fatal
 * messages get through.
 */
#include "engine/foundation/zError.h"

#include "engine/foundation/zVideoHooks.h"
#include "platform/error/error.h"
#include "platform/system/system.h"
#include "platform/window/window.h"

#include <cstdlib>
#include <mutex>

namespace {

const char* const kAllAuthors = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const kDivider = "---------------";

// Each prefix is six characters wide, the unknown one included, so that the level after it starts
// in the same column.
const char* TypePrefix(int type) {
    switch (type) {
    case zERR_TYPE_INFO: return "Info: ";
    case zERR_TYPE_WARN: return "Warn: ";
    case zERR_TYPE_FAULT: return "Fault:";
    case zERR_TYPE_FATAL: return "Fatal:";
    default: return "?????:";
    }
}

// The file name part of a source path (after its last separator).
const char* SourceName(const char* file) {
    // Both separators count, and a path without one is returned whole. The result points into the
    // argument, which must not be null; FormatLine checks that first.
    const char* name = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// A line break inside a message would let it forge further log lines: line
// breaks and the other control characters (tab aside) are written escaped.
zSTRING EscapeControls(const zSTRING& text) {
    std::size_t n = 0;
    // The cast matters where char is signed: a byte such as 0xE4 would be negative, count as below
    // 0x20 and be escaped.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) ++n;
    if (n == 0) return text;
    zSTRING out;
    // The longest escape, such as \x1B, puts four characters in place of one, hence three extra
    // for each control character.
    out.reserve(text.size() + 3 * n);
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            out += "\\x";
            // High half first: 0x1B gives 1, then B.
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

zERROR& zerr_instance() {
    // Never destroyed before the last static that may still log.
    static zERROR* instance = new zERROR();
    return *instance;
}

void zERROR::DefaultFatalHandler() { std::exit(1); }

// The lock, kept out of the public header.
class zCLogMutex : public std::recursive_mutex {};

zERROR::zERROR() : onFatal(&zERROR::DefaultFatalHandler), filterAuthors(kAllAuthors), lock(*new zCLogMutex) {
    SearchViewer();
}

void zERROR::SetSink(Sink newSink, void* context) {
    // Sink and context change together under the lock, so Report cannot call a new sink with the
    // old context.
    std::lock_guard<std::recursive_mutex> guard(lock);
    sink = newSink;
    sinkContext = context;
}

zERROR::~zERROR() {
    if (filterLevel > 0) {
        SendToViewer(zSTRING(kDivider));
        ShowViewer(false);
    }
    // SetTarget may have put stderr here, which is not this object's to close.
    if (logFile && logFile != stderr) std::fclose(logFile);
    delete &lock;
}

void zERROR::SetFilterAuthors(zSTRING authors) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    filterAuthors = std::move(authors);
}

zSTRING zERROR::GetFilterAuthors() const {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return filterAuthors;
}

void zERROR::Init(zSTRING commandLine) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Upper case lets the switch, the target letters S and F and the author letters be typed in
    // either case.
    commandLine.MakeUpperCase();
    const int at = commandLine.FindText("-ZLOG:");
    if (at >= 0) {
        zSTRING value = commandLine.SubString(static_cast<unsigned>(at) + 6, 0xFFFFFFFFu);
        const int blank = value.FindText(" ");
        if (blank >= 0) value.KeepRange(0, static_cast<unsigned>(blank));
        // Fields keep their position when one is left empty: ",S" is an
        // empty level with the viewer target.
        zSTRING field[3];
        // For "5,,D" the commas at 1 and 2 give "5", an empty field and "D". The test is start <=
        // length so that a trailing comma, as in "5,", still yields an empty field.
        for (int i = 0, start = 0; i < 3 && start <= value.Length(); ++i) {
            const int comma = value.FindText(static_cast<unsigned>(start), ",");
            const int end = comma < 0 ? value.Length() : comma;
            field[i] = value.SubString(static_cast<unsigned>(start), static_cast<unsigned>(end - start));
            if (comma < 0) break;
            start = comma + 1;
        }
        const zSTRING& level = field[0];
        const zSTRING& targets = field[1];
        const zSTRING& authors = field[2];
        // Only the low byte counts, read as signed: 300 becomes 44, while 200 becomes -56, which
        // like the empty field's -1 silences all but Fatal messages.
        filterLevel = level.IsEmpty() ? int8_t(-1) : static_cast<int8_t>(static_cast<uint8_t>(level.AsInt() & 0xFF));
        if (targets.IsEmpty()) {
            SetTarget(0);
        } else {
            int bits = 0;
            if (targets.FindText("S") >= 0) bits |= zERR_TARGET_VIEWER;
            if (targets.FindText("F") >= 0) bits |= zERR_TARGET_FILE;
            SetTarget(bits);
        }
        filterAuthors = authors.IsEmpty() ? zSTRING(kAllAuthors) : authors;
    }
    SearchViewer();
    // With a level of 0 or below only Fatal messages open a box; a positive level lowers the
    // threshold to Fault.
    errorBoxType = zERR_TYPE_FATAL;
    if (filterLevel > 0) {
        ShowViewer(true);
        errorBoxType = zERR_TYPE_FAULT;
    }
}

zSTRING zERROR::FormatLine(int type, const zSTRING& text, int8_t level, int line, const char* file) const {
    zSTRING out(TypePrefix(type));
    zSTRING levelText(static_cast<int>(level));
    levelText.PadToWidth(0, 2);
    out += levelText;
    out += ' ';
    zSTRING body(EscapeControls(text));
    // The indent goes behind the author letter and colon, so these stay in front: at indent 2, "D:
    // x" gets four blanks after "D:".
    body.InsertAt(2, zSTRING::Blanks(2u * indent));
    out += body;
    if (file) {
        out += " .... <";
        out += SourceName(file);
        out += ",#";
        out += zSTRING(line);
        out += '>';
    }
    return out;
}

int zERROR::Report(int type, int id, const zSTRING& text, int8_t level, int flags, int line, const char* file,
                   const char*) {
    // Returns before the section flags are looked at, so a silenced log opens and closes no
    // sections.
    if (filterLevel < 0 && type != zERR_TYPE_FATAL) return id;

    bool fatal = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        bool passes = true;
        if (type == zERR_TYPE_INFO) {
            // Only Info messages are filtered by author and level. A text without a colon as its
            // second character has no author and is dropped; with level filter 3, "D: x" passes at
            // level 3 but not at 4.
            passes = text.size() >= 2 && text[1] == ':' && level <= filterLevel &&
                     filterAuthors.find(text[0]) != std::string::npos;
        }
        if (passes) {
            // Formatted before the section flags take effect: an opening message keeps the outer
            // indent, and a closing one still has the inner indent.
            const zSTRING formatted = FormatLine(type, text, level, line, file);
            if ((target & zERR_TARGET_VIEWER) && viewerWindow) SendToViewer(formatted);
            if ((target & zERR_TARGET_FILE) && logFile) WriteToFile(formatted);
            if (sink) sink(sinkContext, type, level, formatted);
            if (type >= errorBoxType) {
                if (zVideoPresent()) zvideoHooks().selectScreenMode(2);
                // The box gets the text as passed in, without prefix, level or escapes.
                ShowErrorBox(text);
            }
            fatal = type == zERR_TYPE_FATAL;
        }
        // Runs even when the message was filtered out, so the indent does not depend on the
        // filters. The limit keeps the 8-bit indent from wrapping to 0.
        if ((flags & zERR_REPORT_OPEN_SECTION) && indent < 255) {
            sectionStack.emplace_back(file ? file : "");
            ++indent;
        }
        if (flags & zERR_REPORT_CLOSE_SECTION) CloseSection(file, line);
    }
    // Outside the lock: the fatal routine may end the process or tear down
    // the game, which logs again.
    if (fatal && onFatal) onFatal();
    return id;
}

int zERROR::ReportText(int type, int id, const zSTRING& text, int8_t level, int flags, int line,
                       const char* file, const char* function) {
    return Report(type, id, text, level, flags, line, file, function);
}

void zERROR::CloseSection(const char* file, int) {
    if (indent == 0 || sectionStack.empty()) return;
    const bool same = sectionStack.back() == zSTRING(file ? file : "");
    sectionStack.pop_back();
    if (same) --indent;
}

void zERROR::WriteToFile(const zSTRING& line) {
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fputc('\n', logFile);
    // Flushed line by line, because the log from zerr_instance is never destroyed and so its
    // destructor does not close the file.
    std::fflush(logFile);
}

// No log viewer program exists on this platform: the viewer is never found,
// and lines and commands for it go nowhere.
void zERROR::SendToViewer(const zSTRING&) {}

void zERROR::EmitDivider(zSTRING text) {
    if (filterLevel <= 0) return;
    SendToViewer(zSTRING(kDivider));
    if (!text.IsEmpty()) SendToViewer(zSTRING(kDivider));
}

void zERROR::ShowViewer(bool) {}

bool zERROR::SearchViewer() {
    viewerWindow = nullptr;
    return false;
}

void zERROR::SetTarget(int bits) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    target = bits;
    // The file is opened once: switching the target off leaves it open, and switching it on again
    // goes on with the same one.
    if ((bits & zERR_TARGET_FILE) && !logFile) {
        // Cleared so that the reason printed below can only stem from this attempt.
        plat::ClearLastError();
        const std::string dir = plat::StateDirectory();
        if (!dir.empty()) {
            zSTRING user(plat::UserName());
            user.MakeLowerCase();
            const zSTRING path = zSTRING(dir) + "/errorlog_by_" + zSTRING(plat::SafeFileNamePart(user)) + ".txt";
            logFile = plat::CreatePrivateFile(path);
            if (logFile) logFilePath = path;
        }
        if (!logFile) {
            // The lines are not lost: they go to standard error, and the
            // reason comes first.
            const std::string problem = plat::LastError();
            std::fprintf(stderr, "The log file cannot be used (%s): log lines go to standard error.\n",
                         problem.empty() ? "it cannot be opened" : problem.c_str());
            // Being non-null, this also stops later calls from trying the file again; logFilePath
            // stays empty.
            logFile = stderr;
        }
    }
}

zSTRING zERROR::GetTargetsText() const {
    zSTRING s("[");
    if (target & zERR_TARGET_VIEWER) s += "WATCH ";
    if (target & zERR_TARGET_FILE) s += "FILE ";
    s += "]";
    return s;
}

zSTRING zERROR::GetFlagsText() const {
    return zSTRING("[") + zSTRING(filterFlags) + "]";
}

void zERROR::ShowErrorBox(zSTRING text) {
    // A message that starts with where it comes from ("zCClass(zCClass::
    // Method): ...") gets the place on a line of its own; any other text,
    // with brackets of its own ("Expected ')' ( line 3 )"), stays as it is.
    const size_t open = text.find('(');
    const size_t close = open == std::string::npos ? open : text.find(')', open);
    // The brackets must hold "::" and no blank or quote. A missing "::" gives npos, which is not
    // below close, while a missing blank gives npos, which is above it.
    const bool placeFirst =
        close != std::string::npos && text.find("::", open) < close && text.find_first_of(" '\"", open) > close;
    text = zSTRING("\n") + text + "\n";
    if (placeFirst) {
        // One past the bracket, plus one for the line break just put in front: in "zC(zC::M) x"
        // the bracket is at 8, so the break goes in at 10 and the blank, now at 12, is removed.
        const unsigned after = static_cast<unsigned>(close) + 2;
        text.InsertAt(after, "\n\n");
        if (after + 2 < text.size() && text[after + 2] == ' ') text.RemoveRange(after + 2, 1);
    }
    if (zVideoPresent()) zvideoHooks().selectScreenMode(1);
    plat::ShowMessageBox("Error-Message", text);
}

int LogFatalText(const char* text) {
    // Returns only if onFatal was replaced by a routine that returns, or is null.
    zerr.Report(zERR_TYPE_FATAL, 0, zSTRING(text), -1, 0, __LINE__, __FILE__, nullptr);
    return 0;
}

int LogFaultText(const char* text) {
    zerr.Report(zERR_TYPE_FAULT, 0, zSTRING(text), 0, 0, __LINE__, __FILE__, nullptr);
    return 0;
}

// ---------------------------------------------------------------------------
// The file being read on this thread

namespace {
thread_local const zCReadingFile* t_readingFile = nullptr;
}

// Objects form a chain through outer, innermost first. They must end in reverse order on the
// thread that made them, as locals do, or t_readingFile would point to a dead object.
zCReadingFile::zCReadingFile(const zSTRING& fileName) : note(zSTRING(" (in ") + fileName + ")"), outer(t_readingFile) {
    t_readingFile = this;
}

zCReadingFile::~zCReadingFile() { t_readingFile = outer; }

zSTRING zReadingFile() { return t_readingFile ? t_readingFile->note : zSTRING(); }
