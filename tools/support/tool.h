// What every command-line tool under tools/ shares: one way to read its
// arguments and one way to write its files.
//
// Arguments: "--help" (or "-h") prints the tool's usage to standard output
// and ends with kDone. Anything else that begins with "-" is an option; one
// the tool does not know, a missing or bad value, or a wrong number of
// other arguments prints a message and the usage line to standard error and
// ends with kUsage. An option is never taken for a file name; a file whose
// name begins with "-" is given after "--".
//
// Files: WriteFile creates the folders above the file, writes the bytes to
// a temporary file beside it and renames that over the file only when every
// byte was written, so a full disk or a killed run leaves the old file (or
// none), never a truncated one. Failures are printed to standard error,
// naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tool {

// The exit codes of every tool.
enum Exit : int {
    kDone = 0,  // everything was written
    kFailed = 1,  // reading, building or writing failed
    kUsage = 2,  // wrong command line
};

struct OptionSpec {
    const char* name;  // "--rate"
    const char* value;  // the value's name in messages ("HZ"), or nullptr for a switch
};

class CommandLine {
public:
    // usage: the full help text; its first line is the usage line.
    // Positional arguments: between minArgs and maxArgs of them.
    CommandLine(const char* program, const char* usage, std::initializer_list<OptionSpec> options, int minArgs,
                int maxArgs);

    // Reads argv. Returns -1 when the tool goes on, else the code it ends
    // with (kDone after --help, kUsage after an error, both printed).
    int Parse(int argc, char** argv);

    const std::vector<std::string>& Args() const { return args_; }
    const std::string& Arg(size_t i) const { return args_[i]; }
    bool Has(const char* option) const;
    // The last value given for an option, or fallback.
    std::string Value(const char* option, const std::string& fallback) const;

    // Typed values: true with the value (or the fallback when the option is
    // absent); false after printing what is wrong (the tool ends with kUsage).
    bool Int(const char* option, long long lo, long long hi, long long fallback, long long& out) const;
    bool Number(const char* option, double lo, double hi, double fallback, double& out) const;
    // A whole number given as the index-th argument; what names it in messages.
    bool IntArg(size_t index, const char* what, long long lo, long long hi, long long& out) const;
    // One of choices; out is its index.
    bool Choice(const char* option, std::initializer_list<const char*> choices, int fallback, int& out) const;

    // Prints "<program>: <message>" and the usage line to standard error;
    // returns kUsage.
    int UsageError(const std::string& message) const;

private:
    const OptionSpec* Find(const std::string& name) const;
    bool ParseInt(const std::string& what, const std::string& text, long long lo, long long hi, long long& out) const;

    std::string program_, usage_;
    std::vector<OptionSpec> options_;
    int minArgs_, maxArgs_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> given_;  // option, value ("" for a switch)
};

// The running tool's name in messages ("tool" until a CommandLine is made).
const std::string& Program();

// Prints "<program>: <message>" to standard error.
void Error(const std::string& message);

// Creates the folder and the folders above it. False (printed) when that
// fails or the path names something that is not a folder.
bool MakeFolders(const std::string& folder);

// Writes the bytes to path as described above.
bool WriteFile(const std::string& path, const void* data, size_t size);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);
// An uncompressed 24-bit TGA image, top row first; rgb holds width x height
// red, green, blue triples.
bool WriteTga24(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// For a writer that only takes a file name (an encoder library's own file
// output): write(tempPath, error) writes the whole file at tempPath, a
// fresh file beside path; it is renamed over path when write returns true.
bool WriteThrough(const std::string& path, const std::function<bool(const std::string&, std::string&)>& write);

}  // namespace tool
