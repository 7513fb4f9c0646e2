// The option object's settings: sections, entries, typed reads and writes,
// change handlers and the ini file.
#include "engine/foundation/zOption.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zDiskPrivate.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "platform/error/error.h"
#include "platform/fs/fs.h"
#include "platform/system/system.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

zCOption* zoptions = nullptr;

// Section names are held in upper case: FindSection raises both the name it searches for and the
// name it stores.
const zSTRING zOPT_SEC_INTERNAL("INTERNAL");
const zSTRING zOPT_SEC_GAME("GAME");
const zSTRING zOPT_SEC_VIDEO("VIDEO");
const zSTRING zOPT_SEC_SOUND("SOUND");
const zSTRING zOPT_SEC_MUSIC("MUSIC");
const zSTRING zOPT_SEC_KEYS("KEYS");
const zSTRING zOPT_SEC_KEYS_DEFAULT0("KEYSDEFAULT0");
const zSTRING zOPT_SEC_KEYS_DEFAULT1("KEYSDEFAULT1");
const zSTRING zOPT_SEC_PERFORMANCE("PERFORMANCE");

namespace {

// The pseudo-section of what stands before the first header; saved without one.
const char* const kHeadSection = "HEAD";

// The machine and user names are stored as the 16-character buffers of the
// platform they were made for hold them.
constexpr size_t kMaxIdNameLength = 15;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

zSTRING Trimmed(const zSTRING& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return zSTRING(text.substr(begin, end - begin));
}

// Strips every bracket at either end, so "[VIDEO]", "[[VIDEO]]" and "VIDEO" all name the same
// section. Blanks outside the brackets stop the stripping, which is why FindSection trims first
// when it creates.
zSTRING WithoutBrackets(const zSTRING& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == '[') ++begin;
    while (end > begin && text[end - 1] == ']') --end;
    return zSTRING(text.substr(begin, end - begin));
}

// The buffer bounds the result to 63 characters. The callers pass single numbers, and the longest
// float text, such as "-3.40282347e+38", needs 15.
zSTRING Formatted(const char* format, auto value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return zSTRING(buffer);
}

// The C library's atol with the original's 32-bit range.
long ToLong(const zSTRING& text) {
    // Parsed in at least 64 bits and then clamped, so the result does not depend on the width of
    // long: "3000000000" gives 2147483647. Parsing stops at the first character that is no digit,
    // so "12abc" gives 12, and text without a leading number gives 0.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<long>(v);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

zSTRING IdName(std::string name) {
    // Fifteen characters and the terminating zero fill a 16-character buffer. "DESKTOP-ABCDEFGHI"
    // is cut to "DESKTOP-ABCDEFG".
    if (name.size() > kMaxIdNameLength) name.resize(kMaxIdNameLength);
    return zSTRING(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sections and entries

zTIniSection::~zTIniSection() {
    // The section owns its entries. Pointers obtained from FindEntry die with it, which also
    // happens to all of them whenever Load runs.
    for (int i = entries.GetNum() - 1; i >= 0; --i) delete entries[i];
    entries.EmptyList();
}

// Returns null only when the section is missing and `create` is 0. Callers that pass 1 use the
// result without a test.
zTIniSection* zCOption::FindSection(const zSTRING& name, int create) {
    zSTRING key = WithoutBrackets(name);
    key.MakeUpperCase();
    for (zTIniSection* section : sections)
        if (section->name == key) return section;
    if (!create) return nullptr;
    // The search keeps blanks inside brackets, the new name does not: a header
    // "[ video ]" after "[VIDEO]" makes a second section VIDEO.
    auto* section = new zTIniSection();
    section->name = WithoutBrackets(Trimmed(name));
    section->name.MakeUpperCase();
    sections.Append(section);
    return section;
}

zTIniEntry* zCOption::FindEntry(zTIniSection* section, const zSTRING& key, int create) {
    if (!section) return nullptr;
    // Surrounding blanks are never part of a name: searching with them would
    // add a new entry on every read.
    const zSTRING name = Trimmed(key);
    // Entries with an empty name hold comment text. The index of the last named entry is kept so
    // that a new one can go right behind it: with names at 0 and 1 and a comment at 2, the new
    // entry takes index 2 and the comment moves to 3. With no named entry it goes to index 0.
    int lastNamed = -1;
    for (int i = 0; i < section->entries.GetNum(); ++i) {
        zTIniEntry* entry = section->entries[i];
        if (entry->name == name) return entry;
        if (!entry->name.empty()) lastNamed = i;
    }
    if (!create) return nullptr;
    // New entries stand before the comments that end the section.
    auto* entry = new zTIniEntry();
    entry->name = name;
    section->entries.InsertAt(entry, lastNamed + 1);
    return entry;
}

// ---------------------------------------------------------------------------
// Writes

int zCOption::SetString(const zSTRING& section, const char* key, const zSTRING& value, int temporary) {
    zTIniEntry* entry = FindEntry(FindSection(section, 1), zSTRING(key), 1);
    // Must be worked out before the assignments below, which would make both sides equal. A
    // temporary write is measured against the running value, a permanent one against the value
    // meant for the file.
    const bool changed = temporary ? entry->currentValue != value : entry->storedValue != value;
    // Both kinds of write change currentValue, but only a permanent one reaches storedValue, which
    // is what Save writes. A temporary setting therefore lasts for this run and leaves the file's
    // value alone.
    entry->currentValue = value;
    if (!temporary) entry->storedValue = value;
    if (changed) {
        // By index: a handler may add handlers while the list runs.
        for (int i = 0; i < entry->changeHandlers.GetNum(); ++i) {
            // Handlers run after the new value is in place and can read it from the entry. One
            // that returns 1 ends the round, so those added later are not told. A handler must not
            // remove this entry and let the round go on, because the loop reads its list again.
            zTOptionChangeHandler handler = entry->changeHandlers[i];
            if (handler && handler(*entry) == 1) break;
        }
    }
    return 1;
}

int zCOption::SetString(const zSTRING& section, const zSTRING& key, const zSTRING& value, int temporary) {
    return SetString(section, key.c_str(), value, temporary);
}

void zCOption::SetBool(const zSTRING& section, const char* key, bool value, int temporary) {
    SetString(section, key, zSTRING(value ? "1" : "0"), temporary);
}

int zCOption::SetInt(const zSTRING& section, const char* key, int value, int temporary) {
    return SetString(section, key, Formatted("%d", value), temporary);
}

int zCOption::SetInt(const zSTRING& section, const zSTRING& key, int value, int temporary) {
    return SetInt(section, key.c_str(), value, temporary);
}

// no caller here: the unsigned form of the typed writes; the settings this program writes are ints, floats and texts
int zCOption::SetUnsigned(const zSTRING& section, const char* key, unsigned value, int temporary) {
    return SetString(section, key, Formatted("%u", value), temporary);
}

void zCOption::SetFloat(const zSTRING& section, const char* key, float value, int temporary) {
    // Nine significant digits are enough to bring any finite float back unchanged. The text can
    // look longer than expected: 0.1f is written as "0.100000001".
    SetString(section, key, Formatted("%.9g", static_cast<double>(value)), temporary);
}

void zCOption::SetFloat(const zSTRING& section, const zSTRING& key, float value, int temporary) {
    SetFloat(section, key.c_str(), value, temporary);
}

// Stores two lower-case hex digits per byte, high half first: the bytes 10 and 255 become "0aff".
// A null `bytes` writes an empty text whatever `count` says.
int zCOption::SetRawBytes(const zSTRING& section, const char* key, const uint8_t* bytes, int count, int temporary) {
    zSTRING text;
    if (bytes) {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < count; ++i) {
            text += digits[bytes[i] >> 4];
            text += digits[bytes[i] & 15];
        }
    }
    return SetString(section, key, text, temporary);
}

int zCOption::SetRawBytes(const zSTRING& section, const zSTRING& key, const uint8_t* bytes, int count,
                          int temporary) {
    return SetRawBytes(section, key.c_str(), bytes, count, temporary);
}

// ---------------------------------------------------------------------------
// Reads

zSTRING zCOption::GetString(const zSTRING& section, const char* key, const char* defaultValue) {
    // A read creates the section and the entry when they are missing, so neither pointer can be
    // null here. Code that must only look uses EntryExists.
    zTIniEntry* entry = FindEntry(FindSection(section, 1), zSTRING(key), 1);
    // An empty value counts as not set. The default is put into both values, not just returned, so
    // the next save writes it to the file where the user can find and edit it. A null default
    // leaves the empty value as it is.
    if (entry->currentValue.empty() && defaultValue) {
        entry->currentValue = defaultValue;
        entry->storedValue = defaultValue;
    }
    // `readCurrent` decides whether reads see temporary writes. When it is off, a temporarily
    // changed entry still reads as its stored text.
    return readCurrent ? entry->currentValue : entry->storedValue;
}

zSTRING zCOption::GetString(const zSTRING& section, const zSTRING& key, const char* defaultValue) {
    return GetString(section, key.c_str(), defaultValue);
}

bool zCOption::GetBool(const zSTRING& section, const char* key, bool defaultValue) {
    // The default only fills an empty entry. Text that is there but is neither "1" nor "true" in
    // some mix of cases reads as false, even when the default is true: "yes" gives false.
    zSTRING text = GetString(section, key, defaultValue ? "1" : "0");
    if (text == "1") return true;
    if (text == "0") return false;
    return text.MakeUpperCase() == "TRUE";
}

bool zCOption::GetBool(const zSTRING& section, const zSTRING& key, bool defaultValue) {
    return GetBool(section, key.c_str(), defaultValue);
}

int zCOption::GetInt(const zSTRING& section, const char* key, int defaultValue) {
    return static_cast<int>(ToLong(GetString(section, key, Formatted("%d", defaultValue).c_str())));
}

int zCOption::GetInt(const zSTRING& section, const zSTRING& key, int defaultValue) {
    return GetInt(section, key.c_str(), defaultValue);
}

unsigned zCOption::GetUnsigned(const zSTRING& section, const char* key, unsigned defaultValue) {
    // Read in the full unsigned range, so that every unsigned value written
    // as text comes back; a negative text wraps as the C library's conversion
    // does.
    const zSTRING text = GetString(section, key, Formatted("%u", defaultValue).c_str());
    // "4294967295" comes back as it was written, and "-1" gives that same number.
    return static_cast<unsigned>(std::strtoll(text.c_str(), nullptr, 10));
}

float zCOption::GetFloat(const zSTRING& section, const char* key, float defaultValue) {
    const zSTRING text = GetString(section, key, Formatted("%.9g", static_cast<double>(defaultValue)).c_str());
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

float zCOption::GetFloat(const zSTRING& section, const zSTRING& key, float defaultValue) {
    return GetFloat(section, key.c_str(), defaultValue);
}

int zCOption::GetRawBytes(const zSTRING& section, const char* key, uint8_t*& bytes, const uint8_t* defaultBytes,
                          int defaultCount) {
    // The lookup must not create anything, since the default is meant for a missing entry only. An
    // entry that exists with an empty text stays empty and gives a count of 0.
    if (defaultBytes && !FindEntry(FindSection(section, 0), zSTRING(key), 0))
        SetRawBytes(section, key, defaultBytes, defaultCount, 0);
    const zSTRING text = GetString(section, key, nullptr);
    // Two digits make a byte, so an odd last digit is dropped: "0aff7" gives the two bytes 10 and
    // 255.
    const int count = static_cast<int>(text.size() / 2);
    // The caller owns the array and frees it with delete[]. It is null when the count is 0, and
    // whatever `bytes` pointed to before is overwritten, not freed.
    bytes = count > 0 ? new uint8_t[static_cast<size_t>(count)] : nullptr;
    for (int i = 0; i < count; ++i) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const int digit = HexDigit(text[static_cast<size_t>(2 * i + k)]);
            // A character that is no hex digit ends its own byte only, and the digits before it
            // count alone: "g1" gives 0 and "1g" gives 1.
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Entry management

bool zCOption::EntryExists(const zSTRING& section, const char* key) {
    return FindEntry(FindSection(section, 0), zSTRING(key), 0) != nullptr;
}

// Accepts text only if all of it is one number, apart from leading white space and trailing
// blanks: "12 " passes, while "12abc", "" and a number too large for long fail. `value` is written
// even on failure, so callers must test the result first.
bool zCOption::ReadWholeNumber(const zSTRING& text, long& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so it is zeroed
    // before the call. The caller's value is put back afterwards, leaving the check without side
    // effects.
    const int callersErrno = errno;
    errno = 0;
    value = std::strtol(start, &end, 10);
    const bool outOfRange = errno == ERANGE;
    errno = callersErrno;
    if (end == start || outOfRange) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

namespace {

bool ParseNumber(const zSTRING& text, double& value) {
    const char* start = text.c_str();
    char* end = nullptr;
    value = std::strtod(start, &end);
    // strtod also accepts "inf" and "nan" and turns "1e999" into infinity. None of these can be
    // used as a setting, so they are refused here.
    if (end == start || !std::isfinite(value)) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

}  // namespace

// Stricter than GetInt, which would read "12abc" as 12. Unusable or out-of-range text is reported
// and the default returned, but the entry keeps its text, so the user's line is not rewritten.
// Both bounds are allowed values.
int zCOption::GetIntWithin(const zSTRING& section, const char* key, int defaultValue, int low, int high) {
    const zSTRING text = GetString(section, key, Formatted("%d", defaultValue).c_str());
    // Can still be empty after a default was given: with `readCurrent` off, an entry that has only
    // a temporary value returns its empty stored text. That is no user error, so nothing is
    // reported.
    if (text.IsEmpty()) return defaultValue;
    long value = 0;
    if (ReadWholeNumber(text, value) && value >= low && value <= high) return static_cast<int>(value);
    ReportUnusableValue(section, key, text, Formatted("%d", defaultValue));
    return defaultValue;
}

float zCOption::GetFloatWithin(const zSTRING& section, const char* key, float defaultValue, float low, float high) {
    const zSTRING text = GetString(section, key, Formatted("%.9g", static_cast<double>(defaultValue)).c_str());
    if (text.IsEmpty()) return defaultValue;
    double value = 0;
    if (ParseNumber(text, value) && value >= low && value <= high) return static_cast<float>(value);
    // The message uses the short form, "0.1", while the default stored in the entry has nine
    // digits.
    ReportUnusableValue(section, key, text, Formatted("%g", static_cast<double>(defaultValue)));
    return defaultValue;
}

void zCOption::ReportUnusableValue(const zSTRING& section, const char* key, const zSTRING& value, const zSTRING& used) {
    // The id, such as "VIDEO/" and the key, limits the warning to one per setting and run, because
    // settings may be read again and again. Command-line switches share the list, and their
    // leading "-" keeps their ids apart.
    const zSTRING id = section.Upper() + "/" + key;
    if (reportedValues.Contains(id)) return;
    reportedValues.Append(id);
    zERR_WARNING(zSTRING("B: zOPT: [") + section.Upper() + "] " + key + "=" + value +
                 " cannot be used; the program uses " + used + " instead");
}

void zCOption::ReportUnusableSwitch(const zSTRING& name, const zSTRING& value, const zSTRING& used) {
    const zSTRING id = "-" + name.Upper();
    if (reportedValues.Contains(id)) return;
    reportedValues.Append(id);
    zERR_WARNING(zSTRING("B: zOPT: the switch -") + name.Upper() + ":" + value + " cannot be used; the program uses " +
                 used + " instead");
}

int zCOption::RemoveEntry(const zSTRING& section, const char* key) {
    zTIniSection* sec = FindSection(section, 1);
    // Created if missing, so the search below always finds it. Removing an unknown entry thus
    // succeeds, but leaves its section behind even if that was new.
    zTIniEntry* entry = FindEntry(sec, zSTRING(key), 1);
    const int index = sec->entries.Search(entry);
    sec->entries.RemoveIndex(index);
    delete entry;
    return 1;
}

void zCOption::SetEntryFlags(const zSTRING& section, const char* key, uint32_t bits) {
    // Bits are added and none are cleared. With EntryNotSaved set, the entry works as usual during
    // the run but Save passes over it.
    FindEntry(FindSection(section, 1), zSTRING(key), 1)->flags |= bits;
}

void zCOption::AddChangeHandler(const zSTRING& section, const char* key, zTOptionChangeHandler handler) {
    // The handler belongs to the entry, and Load deletes all entries, so handlers and flags must
    // be set after loading. A handler added twice runs twice.
    FindEntry(FindSection(section, 1), zSTRING(key), 1)->changeHandlers.Append(handler);
}

// ---------------------------------------------------------------------------
// The ini file

bool zCOption::Load(const zSTRING& fileName) {
    const zSTRING name = fileName.Lower();
    // Everything in memory goes first, even if the file turns out to be missing, so unsaved
    // settings do not survive a call to Load.
    for (int i = sections.GetNum() - 1; i >= 0; --i) delete sections[i];
    sections.EmptyList();
    ChangeDir(DIR_SYSTEM);

    auto file = std::make_unique<zFILE_FILE>(name);
    // Only a missing file means "start from the defaults and write them".
    if (!file->IsPresent()) return false;
    const zSTRING absolute = zDiskInternal::AbsoluteOf(file->GetCompletePath());
    // A file that is there but cannot be read is the user's, whatever it
    // holds: reported, kept from every save of this run, and the program
    // goes on with its defaults.
    auto refuse = [&](const char* why) {
        // The last refusal comes after parsing, when sections are already filled. Half-read
        // settings must not pass for the user's, so they are dropped here.
        for (int i = sections.GetNum() - 1; i >= 0; --i) delete sections[i];
        sections.EmptyList();
        unreadableIni = absolute;
        zERR_FAULT(zSTRING("B: zOPT: The settings file \"") + absolute + "\" " + why +
                   "; the program runs on default settings and does not write over the file.");
        return false;
    };
    if (file->Open(false) != 0) {
        if (errno == EISDIR) return refuse("is a folder, not a file");
        if (errno == ENODEV) return refuse("is not a plain file (a device, a pipe or a socket)");
        return refuse("cannot be read");
    }
    {
        // Reads the whole file once just to look for zero bytes, which no settings text contains,
        // and then goes back to the start for the line loop.
        zSTRING whole;
        if (file->ReadWholeFile(whole) != 0) return refuse("cannot be read");
        if (whole.find('\0') != std::string::npos) return refuse("holds no text");
        file->SetReadPosition(0);
    }

    zTIniSection* current = FindSection(zSTRING(kHeadSection), 1);
    zSTRING pending;
    // Turns the gathered lines into one entry without a name, appended to the section that is
    // current at that moment. The text carries its own line ends, and Save writes it back as it
    // stands.
    auto flushComment = [&] {
        if (pending.empty()) return;
        auto* comment = new zTIniEntry();
        comment->storedValue = pending;
        comment->currentValue = pending;
        current->entries.Append(comment);
        pending.clear();
    };

    zSTRING line;
    while (!file->AtEnd()) {
        file->ReadTextLine(line);
        line = Trimmed(line);
        if (line.empty() || line[0] == ';') {
            pending += line;
            if (!file->AtEnd()) pending += "\r\n";
            continue;
        }
        // Must come before the section changes: comment lines above a header become the end of the
        // section before it. For "; a" followed by "[GAME]", the comment stays with the earlier
        // section.
        flushComment();
        if (line[0] == '[') {
            current = FindSection(WithoutBrackets(line), 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        auto* entry = new zTIniEntry();
        // Only the first '=' divides the line, so "a = b=c" gives the name "a" and the value
        // "b=c". The entry is appended without a search: a name that occurs twice keeps both
        // lines, and lookups find the first.
        entry->name = Trimmed(zSTRING(line.substr(0, equals)));
        entry->storedValue = Trimmed(zSTRING(line.substr(equals + 1)));
        entry->currentValue = entry->storedValue;
        current->entries.Append(entry);
    }
    flushComment();
    // The stream's error flag has to be read before Close. To the loop a read error may look like
    // the end of the file, and accepting it would let the next save cut the user's settings short.
    const bool readError = file->GetFileHandle() && std::ferror(file->GetFileHandle());
    file->Close();
    file.reset();
    if (readError) return refuse("cannot be read");
    // A later successful load of the same file lifts the ban on saving it.
    if (unreadableIni == absolute) unreadableIni.clear();

    // Set after parsing, so that the names of this machine and user replace those in the file.
    SetString(zOPT_SEC_INTERNAL, "idComputerName", IdName(plat::HostName()), 0);
    SetString(zOPT_SEC_INTERNAL, "idUserName", IdName(plat::UserName()), 0);
    return true;
}

bool zCOption::Save(const zSTRING& fileName) {
    // The installed factory makes the file object; without a factory a disk
    // file serves.
    zFILE* made = theObjectFactory ? theObjectFactory->NewFileObject(fileName) : new zFILE_FILE(fileName);
    // The file object serves only to work out the path and is dropped before anything is written.
    // A factory may return null, in which case nothing is saved.
    std::unique_ptr<zFILE> file(made);
    if (!file) return false;
    const zSTRING name = fileName.Lower();
    ChangeDir(DIR_SYSTEM);
    file->SetCompletePath(name);
    const zSTRING complete = file->GetCompletePath();
    const zSTRING absolute = zDiskInternal::AbsoluteOf(complete);
    // A name with neither a leading backslash nor a drive colon is relative. The current directory
    // is put before it for the messages, while the file written is found through `absolute`.
    const bool relative = !complete.empty() && complete[0] != '\\' && complete.find(':') == std::string::npos;
    const zSTRING shown = relative ? zFILE::currentDirectory + complete : complete;
    file.reset();

    zSTRING text;
    for (const zTIniSection* section : sections) {
        if (section->name != kHeadSection) {
            text += "[" + section->name + "]";
            text += "\r\n";
        }
        for (const zTIniEntry* entry : section->entries) {
            // Only storedValue is written below, so temporary changes never get into the file.
            if (entry->flags & zTIniEntry::EntryNotSaved) continue;
            if (entry->name.empty()) {
                text += entry->storedValue;
            } else {
                text += entry->name + "=" + entry->storedValue + "\r\n";
            }
        }
    }

    if (!unreadableIni.empty() && absolute.Upper() == unreadableIni.Upper()) {
        zERR_WARNING(zSTRING("B: zOPT: Settings not saved: \"") + unreadableIni +
                     "\" could not be read at start and is left as it is.");
        return false;
    }

    // Written beside the file and renamed over it only when complete, so a
    // failed save leaves the previous settings in place.
    std::string host;
    if (!zFILE_FILE::ResolveHost(absolute, "Save", shown, host)) return false;
    if (!plat::fs::Exists(host)) {
        // A new file takes the lower-case name.
        const size_t slash = host.find_last_of('/');
        for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < host.size(); ++i)
            host[i] = static_cast<char>(zSTRING::ToLowerByte(static_cast<unsigned char>(host[i])));
    } else if (plat::fs::IsDirectory(host)) {
        errno = EISDIR;
        zFILE_FILE::ReportError("Save", shown, 3);
        return false;
    } else if (plat::fs::IsReadOnly(host)) {
        // On POSIX systems a rename needs write permission for the folder, not for the file it
        // replaces. Without this test a read-only settings file would be replaced all the same.
        errno = EACCES;
        zFILE_FILE::ReportPlatformError("Save", shown, 3, plat::WriteErrorText(EACCES, host, false).c_str());
        return false;
    }
    std::string temp;
    // Cleared so that a failure report cannot show an error left over from an earlier call.
    errno = 0;
    plat::ClearLastError();
    std::FILE* out = plat::fs::CreateTempBeside(host, temp);
    if (!out) {
        zFILE_FILE::ReportPlatformError("Save", shown, 3);
        return false;
    }
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The call stands left of `&&` so that it runs even after a failed write; the same holds for
    // fclose, which must release the stream in any case. A full disk may show only at these steps,
    // so the rename waits for both.
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok) ok = plat::fs::Rename(temp, host, true);
    if (!ok) {
        if (errno == 0) errno = EIO;
        zFILE_FILE::ReportError("Save", shown, 3);
        // Removing the temporary file may change errno, and the caller should see why the save
        // failed.
        const int saved = errno;
        plat::fs::Remove(temp);
        errno = saved;
        return false;
    }
    return true;
}
