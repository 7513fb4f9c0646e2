/*
 * Gives the command-line tools their argument parsing, error messages and file writing. A
 * CommandLine is constructed first, which also sets the name that Error prints, then Parse
 * collects options and arguments, and the typed getters check the values on reading. Files are
 * written to a temporary file beside the target, which Replace renames over it only after the
 * write succeeded; on failure Discard removes it and the old target stays. Failures print their
 * message where they are found and return false, so callers need not report them again.
 */
#include "tools/support/tool.h"

#include "platform/error/error.h"
#include "platform/fs/fs.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tool {

namespace {

// The name is shared by the whole program and is built on first use, so Error works before a
// CommandLine exists and then prints "tool".
std::string& ProgramName() {
    static std::string name = "tool";
    return name;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Gives a bare file name a parent folder, so the temporary file and the folder creation have a
// place to go. Falls back to the path as given; messages show the user's spelling, not this one.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// Why a write to target failed: a folder that refuses writing is named.
std::string WhyNotWritten(const std::string& target) {
    // Reads errno, so it must run before another call can change it.
    const std::string folder = std::filesystem::path(target).parent_path().string();
    return plat::WriteErrorText(errno, folder.empty() ? std::string(".") : folder, true);
}

// A fresh temporary file beside target, its folders made first.
std::FILE* OpenTemp(const std::string& shown, const std::string& target, std::string& temp) {
    // MakeFolders has already printed its own message, so a null result from either step needs no
    // second one.
    if (!MakeFolders(std::filesystem::path(target).parent_path().string())) return nullptr;
    std::FILE* f = plat::fs::CreateTempBeside(target, temp);
    if (!f) Error("cannot write " + shown + ": " + WhyNotWritten(target));
    return f;
}

void Discard(const std::string& temp) {
    // Removing the file may change errno, which still holds the cause of the failure.
    const int saved = errno;
    plat::fs::Remove(temp);
    errno = saved;
}

bool Replace(const std::string& shown, const std::string& temp, const std::string& target) {
    if (plat::fs::Rename(temp, target, true)) return true;
    // Reported before Discard, while errno still belongs to the rename.
    Error("cannot write " + shown + ": " + WhyNotWritten(target));
    Discard(temp);
    return false;
}

}  // namespace

const std::string& Program() { return ProgramName(); }

void Error(const std::string& message) { std::fprintf(stderr, "%s: %s\n", Program().c_str(), message.c_str()); }

// ---- arguments ---------------------------------------------------------------------

CommandLine::CommandLine(const char* program, const char* usage, std::initializer_list<OptionSpec> options, int minArgs,
                         int maxArgs)
    : program_(program),
      usage_(usage),
      options_(options),
      minArgs_(minArgs),
      maxArgs_(maxArgs) {
    ProgramName() = program_;
}

// Matches whole names only, so "--rat" does not find "--rate". The pointer leads into options_ and
// lives as long as this object.
const OptionSpec* CommandLine::Find(const std::string& name) const {
    for (const OptionSpec& option : options_)
        if (name == option.name) return &option;
    return nullptr;
}

// Returns the exit code so that Parse can pass it on directly. The typed getters use just the
// message and return false, leaving the exit code to their caller.
int CommandLine::UsageError(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for more.\n", program_.c_str(), message.c_str(),
                 FirstLine(usage_).c_str(), program_.c_str());
    return kUsage;
}

// Returns -1 to go on, otherwise the exit code to end with. Results of an earlier call are cleared
// first.
int CommandLine::Parse(int argc, char** argv) {
    args_.clear();
    given_.clear();
    // Help is searched for before anything is judged, so it wins over mistakes elsewhere in the
    // line, and even "--rate -h" prints it. After "--" it is an ordinary argument.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_.c_str(), stdout);
            if (!usage_.empty() && usage_.back() != '\n') std::fputc('\n', stdout);
            return kDone;
        }
    }
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-') {
            args_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        // Splits at the first '=': "--rate=8000" gives "--rate" and "8000". Without one, equals is
        // npos and substr keeps the whole word.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionSpec* option = Find(name);
        if (!option) return UsageError("unknown option " + name);
        if (!option->value) {
            if (equals != std::string::npos) return UsageError("option " + name + " takes no value");
            given_.emplace_back(name, std::string());
            continue;
        }
        std::string value;
        // A following word is refused as a value only if it starts with "--", so "-5" is accepted;
        // "--name=value" can pass any text.
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            value = argv[++i];
        } else {
            return UsageError("option " + name + " needs a value (" + option->value + ")");
        }
        given_.emplace_back(name, value);
    }
    const int count = static_cast<int>(args_.size());
    if (count < minArgs_) return UsageError("too few arguments");
    // The index maxArgs_ is the first surplus argument: with a limit of 1, "a b" names b.
    if (count > maxArgs_) return UsageError("too many arguments (" + args_[static_cast<size_t>(maxArgs_)] + ")");
    return -1;
}

bool CommandLine::Has(const char* option) const {
    for (const auto& [name, value] : given_)
        if (name == option) return true;
    return false;
}

// Repeated options are all kept in given_, and the last one wins.
std::string CommandLine::Value(const char* option, const std::string& fallback) const {
    std::string result = fallback;
    for (const auto& [name, value] : given_)
        if (name == option) result = value;
    return result;
}

// from_chars stops at the first character that does not fit, so end must reach the end of the
// text: "22050x" fails there. Overflow comes back as an error. out changes only on success.
bool CommandLine::ParseInt(const std::string& what, const std::string& text, long long lo, long long hi,
                           long long& out) const {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lo || value > hi) {
        UsageError(what + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                   ", got '" + text + "'");
        return false;
    }
    out = value;
    return true;
}

// The fallback is not checked against the range, and it also stays in out when the given value is
// refused.
bool CommandLine::Int(const char* option, long long lo, long long hi, long long fallback, long long& out) const {
    out = fallback;
    return !Has(option) || ParseInt(option, Value(option, ""), lo, hi, out);
}

// at throws for an index that was not given, so keep index below the minimum count that Parse
// enforces.
bool CommandLine::IntArg(size_t index, const char* what, long long lo, long long hi, long long& out) const {
    return ParseInt(what, args_.at(index), lo, hi, out);
}

bool CommandLine::Number(const char* option, double lo, double hi, double fallback, double& out) const {
    out = fallback;
    if (!Has(option)) return true;
    const std::string text = Value(option, "");
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "nan", which is neither below lo nor above hi, so the range test alone
    // would let it through.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < lo || value > hi) {
        char range[96];
        std::snprintf(range, sizeof range, "a number from %g to %g", lo, hi);
        UsageError(std::string(option) + ": expected " + range + ", got '" + text + "'");
        return false;
    }
    out = value;
    return true;
}

// Stores the position of the exactly matching choice: "b" among a and b gives 1. The names
// gathered on the way serve only the error message.
bool CommandLine::Choice(const char* option, std::initializer_list<const char*> choices, int fallback, int& out) const {
    out = fallback;
    if (!Has(option)) return true;
    const std::string text = Value(option, "");
    std::string names;
    int index = 0;
    for (const char* choice : choices) {
        if (text == choice) {
            out = index;
            return true;
        }
        names += (index++ ? "|" : "") + std::string(choice);
    }
    UsageError(std::string(option) + ": expected one of " + names + ", got '" + text + "'");
    return false;
}

// ---- files -------------------------------------------------------------------------

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A plain file already at this path may not be reported as an error by create_directories, so
    // the result is checked as well.
    if (!error && !std::filesystem::is_directory(folder, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (!error) return true;
    // Error numbers have their system meaning only in these two categories; another category may
    // use the same numbers differently.
    const bool systemError = error.category() == std::generic_category() || error.category() == std::system_category();
    if (systemError && plat::IsWriteRefused(error.value())) {
        // The folder that refused is the deepest one that exists.
        std::filesystem::path existing = std::filesystem::path(folder).parent_path();
        // For "a/b/c" with only "a" present the walk stops at "a". A relative path can run out
        // entirely, which stands for the current folder.
        std::error_code ignored;
        while (!existing.empty() && !std::filesystem::exists(existing, ignored)) existing = existing.parent_path();
        Error("cannot create folder " + folder + ": " +
              plat::WriteErrorText(error.value(), existing.empty() ? "." : existing.string(), true));
        return false;
    }
    Error("cannot create folder " + folder + ": " + error.message());
    return false;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    const std::string target = Absolute(path);
    std::string temp;
    std::FILE* f = OpenTemp(path, target, temp);
    if (!f) return false;
    // Cleared so that a value left from earlier calls is not reported as the cause.
    errno = 0;
    // An empty vector may hand over a null pointer, so size 0 skips fwrite. Buffered data may meet
    // a full disk only at the flush, hence the separate check.
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    const bool flushed = written && std::fflush(f) == 0;
    // Kept before fclose, which runs in every case and may change errno.
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !flushed || !closed) {
        const int cause = saved != 0 ? saved : errno;
        Error("cannot write " + path + ": " + (cause != 0 ? std::strerror(cause) : "write failed"));
        Discard(temp);
        return false;
    }
    return Replace(path, temp, target);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteFile(path, bytes.data(), bytes.size());
}

bool WriteText(const std::string& path, const std::string& text) { return WriteFile(path, text.data(), text.size()); }

// Expects width * height * 3 bytes, red first and top row first; the count is not checked here.
bool WriteTga24(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, raw
    // Sizes are stored low byte first: 320 becomes 64, 1.
    out[12] = static_cast<uint8_t>(width & 0xFF);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height & 0xFF);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 24;
    out[17] = 0x20;  // top row first, no alpha
    // Written as i + 2 because size() - 2 would wrap round on an empty vector. Each pixel is
    // stored blue first.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        out.push_back(rgb[i + 2]);
        out.push_back(rgb[i + 1]);
        out.push_back(rgb[i]);
    }
    return WriteFile(path, out);
}

bool WriteThrough(const std::string& path, const std::function<bool(const std::string&, std::string&)>& write) {
    const std::string target = Absolute(path);
    std::string temp;
    std::FILE* f = OpenTemp(path, target, temp);
    if (!f) return false;
    // Only the name is needed: the writer opens the file itself and must have closed it before
    // returning, since it is renamed next.
    std::fclose(f);
    std::string error;
    if (!write(temp, error)) {
        Error("cannot write " + path + ": " + (error.empty() ? "write failed" : error));
        Discard(temp);
        return false;
    }
    return Replace(path, temp, target);
}

}  // namespace tool
