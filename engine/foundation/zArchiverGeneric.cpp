/*
 * Writes and reads object archives in two forms chosen by `mode`: binary, where a value is its
 * bytes alone, and text, where each entry is a line "name=type:value". Writing goes through
 * WriteChunkStart, WriteValue and WriteChunkEndMark, which share the `chunks` stack. Its depth
 * gives the indentation of text, and its start positions let a binary chunk's size be filled in at
 * the end. Binary reading follows the written order and stays within the chunk sizes, while text
 * reading finds entries by key. The object count in the body header is likewise a placeholder that
 * StoreObjectCount overwrites. A self-test at the end writes and rereads an instance of each class
 * that is not abstract.
 */
#include "engine/foundation/zArchiverGeneric.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zError.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

zCLASS_DEFINITION(zCArchiverGeneric, zCArchiver, 0, 0)

namespace {

constexpr size_t kMaxIndent = 66;
// The array has one element more than kMaxIndent for the literal's terminating zero; code that
// copies from it must stay within kMaxIndent characters.
const char kTabs[kMaxIndent + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t";

// The same six characters that scanf skips in the "C" locale, tested by hand so that the result
// does not depend on the locale set.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A float as "%f" reads it: leading blanks, a sign, a number. False, with the
// position unchanged, when no number starts there.
bool ParseFloatAt(std::string_view s, size_t& i, float& out) {
    // Works on a copy of the position; `i` moves only once a number has been accepted.
    size_t p = i;
    while (p < s.size() && IsBlank(s[p])) ++p;
    bool negative = false;
    // from_chars takes no leading '+', so the sign is consumed here and applied to the result
    // afterwards.
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    double d = 0.0;
    const auto r = std::from_chars(s.data() + p, s.data() + s.size(), d, std::chars_format::general);
    // from_chars accepts a minus of its own, so "--5" would pass as a number after the first sign
    // was taken; the second test refuses it.
    if (r.ec == std::errc::invalid_argument || (p < s.size() && s[p] == '-')) return false;
    i = static_cast<size_t>(r.ptr - s.data());
    out = static_cast<float>(negative ? -d : d);
    return true;
}

// An int as "%d" reads it; false when no digit follows the blanks and sign.
bool ParseIntAt(std::string_view s, size_t& i, int& out) {
    size_t p = i;
    while (p < s.size() && IsBlank(s[p])) ++p;
    // Remembers where the sign stands, because it belongs to the text handed on for conversion.
    // For " -12 7" from position 0, signAt is 1, the digits end at 4, "-12" is converted and `i`
    // becomes 4.
    const size_t signAt = p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    out = static_cast<int>(zArcParseDecimal(s.substr(signAt, p - signAt)));
    i = p;
    return true;
}

// Takes both cases although WriteValue writes lower-case digits. The result -1 marks any other
// character, so callers must test it before calculating.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Words separated by runs of blanks, as the text reader splits them.
std::string_view NextWord(std::string_view s, size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
    // Only the space separates here, so a tab stays part of a word. At the end of the text the
    // result is an empty view; callers that read a fixed number of words depend on that.
    const size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    return s.substr(start, i - start);
}

// Key of an entry line: the first word, "=", blank and tab separating.
std::string_view EntryKey(std::string_view s) {
    // Leading separators include the tabs of the indentation, so the line "\tpos=vec3:1 2 3" gives
    // the key "pos" at any depth.
    size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '=' || c == '\t'; };
    while (i < s.size() && sep(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    return s.substr(start, i - start);
}

}  // namespace

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's overrides.
zCArchiverGeneric::~zCArchiverGeneric() { Close(); }

// ---------------------------------------------------------------------------
// Low-level output

void zCArchiverGeneric::WriteBodyHeader() {
    WriteText("objects ");
    // The position just after "objects ", where StoreObjectCount later puts the real number.
    countPos = stream.GetPos();
    // A zero and eight blanks reserve nine characters, enough for the largest count
    // StoreObjectCount accepts.
    WriteLine("0        ");
    WriteLine("END");
    // An empty line closes the header. ReadBodyHeader skips exactly two lines after the count,
    // "END" and this one, so the two methods must change together.
    WriteText(zArcStringEOL().c_str());
}

void zCArchiverGeneric::StoreObjectCount() {
    if (state != STATE_WRITING || !stream.IsAttached()) return;
    const uint32_t count = objects.Count();
    // 999999999 fills the nine reserved characters; a tenth digit would overwrite the line end
    // behind them.
    if (count > 999999999u) {
        zERR_FAULT(Where("StoreObjectCount") + "too many objects for one archive");
        return;
    }
    // The position is saved and restored so that writing goes on where it was. A short count
    // leaves the remaining blanks standing: 42 turns "0        " into "42       ", which still
    // reads as one word.
    const int64_t pos = stream.GetPos();
    stream.SetPos(countPos);
    text.clear();
    zArcAppendInt(text, count);
    stream.Write(text);
    stream.SetPos(pos);
}

void zCArchiverGeneric::WriteText(const char* t) {
    if (Writing()) stream.Write(zArcCText(t));
}

void zCArchiverGeneric::WriteLine(const char* t) {
    if (!Writing()) return;
    stream.Write(zArcCText(t));
    stream.Write(zArcCText(zArcStringEOL()));
}

void zCArchiverGeneric::AppendIndent(std::string& out, size_t depth) const {
    // Chunks nested deeper than kMaxIndent keep that indentation. Nothing is lost by it, since
    // reading takes no structure from the number of tabs.
    out.append(kTabs, std::min(depth, kMaxIndent));
}

// ---------------------------------------------------------------------------
// Writing entries

void zCArchiverGeneric::WriteEntry(std::string_view name, std::string_view type, std::string_view value) {
    if (!Writing()) return;
    // A line break would end the entry's line early and turn the rest of the
    // value into lines of their own.
    if (HasLineBreak(name) || HasLineBreak(value)) {
        zERR_FAULT(Where("WriteASCIILine") + "entry refused, it contains a line break: \"" + zSTRING(name.data(), name.size()));
        return;
    }
    // Views need not end in a zero byte, but IsStringValid expects a C string, hence the copies.
    // Unlike a line break, an illegal character is only reported and the entry is still written.
    const zSTRING nameText(name.data(), name.size());
    const zSTRING valueText(value.data(), value.size());
    if (!IsStringValid(nameText.c_str()) || !IsStringValid(valueText.c_str()))
        zERR_FAULT(Where("WriteASCIILine") + "string contains illegal characters: \"" + nameText + " / " + valueText);
    // The line is put together in a member buffer and written in one go. Inside one open chunk,
    // the name "pos", type "vec3" and value "1 2 3" give a tab followed by "pos=vec3:1 2 3".
    line.clear();
    AppendIndent(line, chunks.size());
    line.append(name);
    line += '=';
    line.append(type);
    line += ':';
    line.append(value);
    line.append(zArcCText(zArcStringEOL()));
    stream.Write(line);
}

void zCArchiverGeneric::WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) {
    WriteEntry(zArcCText(name), zArcCText(typeText), zArcCText(value));
}

// `type` decides what `data` must point to: an int for INT, BOOL and ENUM, a zSTRING for STRING, a
// uint16_t for WORD, and the matching structure for VEC3 and COLOR. `choices` matters only for
// enums in mode ASCII_PROPS.
void zCArchiverGeneric::WriteValue(zTArcValue type, const char* name, const void* data, uint32_t size,
                                   const char* choices) {
    if (!Writing()) return;
    if (mode == zARC_MODE_BINARY) {
        // Entries are their bytes alone: a bool is one byte (any true value is
        // 1: the low byte alone would turn 256 into false), an enum its low
        // byte, a string its bytes and a zero byte.
        switch (type) {
            case zTArcValue::STRING: {
                const std::string_view v = zArcCText(*static_cast<const zSTRING*>(data));
                stream.Write(v.data(), v.size());
                return stream.WriteU8(0);
            }
            case zTArcValue::BOOL: return stream.WriteU8(*static_cast<const int*>(data) != 0 ? 1 : 0);
            case zTArcValue::ENUM: return stream.WriteU8(static_cast<uint8_t>(*static_cast<const int*>(data)));
            case zTArcValue::WORD: return stream.WriteU16(*static_cast<const uint16_t*>(data));
            case zTArcValue::COLOR: {
                const auto* c = static_cast<const zRGBA*>(data);
                // The bytes are picked one by one, so the stored order b g r a does not depend on
                // how zRGBA lays out its members.
                const uint8_t bytes[4] = {c->b, c->g, c->r, c->alpha};
                return stream.Write(bytes, 4);
            }
            case zTArcValue::VEC3: {
                const auto* v = static_cast<const zVECTOR3*>(data);
                stream.WriteF32(v->x);
                stream.WriteF32(v->y);
                return stream.WriteF32(v->z);
            }
            case zTArcValue::INT:
            case zTArcValue::FLOAT: {
                uint32_t v;
                // Copies the bit pattern, so a float goes out unconverted through the same 32-bit
                // write as an int.
                std::memcpy(&v, data, 4);
                return stream.WriteU32(v);
            }
            // The only binary case that uses `size`; for a BYTE too, the caller's size decides how
            // many bytes are written.
            default: return stream.Write(data, size);  // BYTE, RAW, RAW_FLOAT
        }
    }
    text.clear();
    // INT, BYTE and WORD all keep this type text; the other types replace it or return with their
    // own.
    const char* typeText = "int";
    switch (type) {
        case zTArcValue::INT: zArcAppendInt(text, *static_cast<const int*>(data)); break;
        case zTArcValue::BYTE: zArcAppendInt(text, *static_cast<const uint8_t*>(data)); break;
        case zTArcValue::WORD: zArcAppendInt(text, *static_cast<const uint16_t*>(data)); break;
        case zTArcValue::FLOAT:
            typeText = "float";
            zArcAppendFloat(text, *static_cast<const float*>(data));
            break;
        case zTArcValue::BOOL:
            typeText = "bool";
            // Text keeps the int as given, so a bool of 256 is written as 256 here but as 1 in
            // binary.
            zArcAppendInt(text, *static_cast<const int*>(data));
            break;
        case zTArcValue::STRING: return WriteEntry(zArcCText(name), "string", zArcCText(*static_cast<const zSTRING*>(data)));
        case zTArcValue::VEC3: {
            const auto* v = static_cast<const zVECTOR3*>(data);
            typeText = "vec3";
            zArcAppendFloat(text, v->x);
            text += ' ';
            zArcAppendFloat(text, v->y);
            text += ' ';
            zArcAppendFloat(text, v->z);
            break;
        }
        case zTArcValue::COLOR: {
            const auto* c = static_cast<const zRGBA*>(data);
            typeText = "color";
            // Text order is r g b a, unlike the b g r a of the binary form; ReadTextValue relies
            // on it.
            const int parts[4] = {c->r, c->g, c->b, c->alpha};
            for (int k = 0; k < 4; ++k) {
                if (k) text += ' ';
                zArcAppendInt(text, parts[k]);
            }
            break;
        }
        case zTArcValue::RAW: {
            static const char digits[] = "0123456789abcdef";
            typeText = "raw";
            text.reserve(size_t(size) * 2);
            const auto* bytes = static_cast<const uint8_t*>(data);
            for (uint32_t i = 0; i < size; ++i) {
                // Two digits per byte, the high half first: 0x3f becomes "3f".
                text += digits[bytes[i] >> 4];
                text += digits[bytes[i] & 15];
            }
            break;
        }
        case zTArcValue::RAW_FLOAT: {
            typeText = "rawFloat";
            const auto* bytes = static_cast<const uint8_t*>(data);
            // `size` counts bytes and must be a multiple of four, since each step copies a whole
            // float. The copy avoids reading a float through a pointer that may not be aligned for
            // one.
            for (uint32_t i = 0; i < size; i += 4) {
                float f;
                std::memcpy(&f, bytes + i, 4);
                zArcAppendFloat(text, f);
                text += ' ';
            }
            break;
        }
        case zTArcValue::ENUM: {
            zArcAppendInt(text, *static_cast<const int*>(data));
            // In ASCII_PROPS the choices become part of the type text: with the choices "a;b" and
            // the value 1, the line reads "name=enum;a;b:1".
            if (mode != zARC_MODE_ASCII_PROPS) return WriteEntry(zArcCText(name), "enum", text);
            std::string enumType = "enum;";
            enumType.append(zArcCText(choices));
            return WriteEntry(zArcCText(name), enumType, text);
        }
    }
    WriteEntry(zArcCText(name), typeText, text);
}

void zCArchiverGeneric::WriteGroupBegin(const char* name) {
    // Groups exist only as marker entries in ASCII_PROPS; in the other modes the call writes
    // nothing. They open no chunk and so do not change the indentation.
    if (Writing() && mode == zARC_MODE_ASCII_PROPS) WriteEntry(zArcCText(name), "groupBegin", "");
}

void zCArchiverGeneric::WriteGroupEnd(const char* name) {
    if (Writing() && mode == zARC_MODE_ASCII_PROPS) WriteEntry(zArcCText(name), "groupEnd", "");
}

// Several of these characters carry the text format: '=' ends a key, brackets mark chunk lines and
// '%' stands for an empty name. A null pointer counts as valid.
bool zCArchiverGeneric::IsStringValid(const char* t) { return !t || std::strpbrk(t, "=%[]\xA7") == nullptr; }

// ---------------------------------------------------------------------------
// Writing chunks

void zCArchiverGeneric::WriteChunkStart(const char* name, const char* classText, uint16_t version,
                                        uint32_t objectIndex) {
    if (!Writing()) return;
    std::string_view n = zArcCText(name);
    std::string_view c = zArcCText(classText);
    // "%" stands for the empty name in both forms, so a chunk's stored name is not empty.
    if (n.empty()) n = "%";
    int64_t startPos = 0;
    if (mode == zARC_MODE_BINARY) {
        startPos = stream.GetPos();
        // Placeholder for the chunk's size, which is known only when the chunk ends. With version
        // and object index it forms the fixed ten bytes that ReadChunkHead reads before the two
        // strings.
        stream.WriteU32(0);
        stream.WriteU16(version);
        stream.WriteU32(objectIndex);
        stream.Write(n.data(), n.size());
        stream.WriteU8(0);
        stream.Write(c.data(), c.size());
        stream.WriteU8(0);
    } else {
        line.clear();
        AppendIndent(line, chunks.size());
        zArcAppendChunkLine(line, n, c, version, objectIndex);
        line.append(zArcCText(zArcStringEOL()));
        stream.Write(line);
        // In text the start is the position after the head line; in binary it is the size field
        // itself, which WriteChunkEndMark has to find again.
        startPos = stream.GetPos();
    }
    // The record is pushed after the head is written, so the head line gets the indentation of the
    // enclosing chunk and the contents one tab more.
    chunks.push().startPos = startPos;
}

void zCArchiverGeneric::WriteChunkEndMark(const zTChunkRecord& chunk) {
    if (mode == zARC_MODE_BINARY) {
        // The size field counts from itself to the chunk's last byte.
        const int64_t pos = stream.GetPos();
        // Goes back to fill in the placeholder, then returns to the end so that later data follows
        // the chunk. A chunk named "%" with no class text and no contents takes 10 + 2 + 1 bytes,
        // so 13 is stored.
        stream.SetPos(chunk.startPos);
        stream.WriteU32(static_cast<uint32_t>(pos - chunk.startPos));
        stream.SetPos(pos);
        return;
    }
    line.clear();
    AppendIndent(line, chunks.size());
    line += "[]";
    line.append(zArcCText(zArcStringEOL()));
    stream.Write(line);
}

// ---------------------------------------------------------------------------
// Reading: lines, the body header

void zCArchiverGeneric::ReadLine(zSTRING& out) {
    if (mode == zARC_MODE_BINARY) {
        stream.ReadUntil(out, 0, true);
        // A binary line that could not be read to its end must not leave the stream marked as
        // failed; ReadBinaryString, in contrast, refuses the archive.
        stream.ClearFailed();
    } else {
        stream.ReadTextLine(out);
    }
}

void zCArchiverGeneric::ReadBinaryString(zSTRING& out) {
    if (mode != zARC_MODE_BINARY) return ReadLine(out);
    // A stored string ends only at its zero byte.
    if (!stream.ReadUntil(out, 0, false)) Refuse(Where("ReadBinaryString") + "the archive ends inside a string");
}

bool zCArchiverGeneric::ReadBodyHeader() {
    line.clear();
    // Skips empty lines before the count line; the end of the data stops the loop, and the keyword
    // test below then fails.
    do {
        ReadLine(line);
    } while (line.empty() && !stream.AtEnd());
    size_t i = 0;
    const std::string_view keyword = NextWord(line, i);
    const std::string_view countWord = NextWord(line, i);
    if (keyword != "objects") {
        Refuse("D: zCArchiverGeneric: cannot read archive, 'objects' keyword expected");
        return false;
    }
    const uint32_t count = zArcParseDecimal(countWord);
    // A count that the amount of data cannot justify is refused before Grow acts on it, so a
    // damaged number cannot ask for a huge table.
    if (count > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES + 1) {
        Refuse(zSTRING("D: zCArchiverGeneric: cannot read archive, it cannot hold the objects it counts: ") +
               zSTRING(static_cast<unsigned>(count)));
        return false;
    }
    objects.Grow(count);
    // Passes over "END" and the empty line after it; their contents are not checked.
    ReadLine(line);
    ReadLine(line);
    return true;
}

// ---------------------------------------------------------------------------
// Reading: chunks and searches

bool zCArchiverGeneric::ReadChunkHead(const char* name) {
    if (mode != zARC_MODE_BINARY) return zCArchiverCore::ReadChunkHead(name);
    const std::string_view wanted = zArcCText(name);
    const int64_t start = stream.GetPos();
    // A nested chunk may reach no further than the chunk around it; at the outermost level the
    // stream's limit applies.
    const int64_t end = chunks.empty() ? stream.GetLimit() : chunks.back().startPos + chunks.back().size;
    if (start >= end) return false;  // nothing left in the enclosing chunk
    uint8_t head[10];
    if (!ReadBytes(head, sizeof head)) return false;
    // Put together byte by byte, lowest first, so the result does not depend on the machine's byte
    // order: 0D 00 00 00 gives 13.
    const uint32_t size = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    // The record goes on the stack before it is known to be good, so that the strings are read
    // straight into it. Every failure below must pop it again, and `record` must not be used after
    // that.
    zTChunkRecord& record = chunks.push();
    record.version = static_cast<uint16_t>(head[4] | head[5] << 8);
    record.objectIndex = uint32_t(head[6]) | uint32_t(head[7]) << 8 | uint32_t(head[8]) << 16 | uint32_t(head[9]) << 24;
    ReadBinaryString(record.name);
    ReadBinaryString(record.classText);
    if (damaged) {
        chunks.pop_back();
        return false;
    }
    // An empty wanted name accepts any chunk. On a mismatch the position goes back to the chunk's
    // start, so the caller can try another name or read something else there.
    if (!wanted.empty() && zArcCText(record.name) != wanted) {
        chunks.pop_back();
        stream.SetPos(start);
        return false;
    }
    // The size must cover at least the head and strings just read, and must not pass the enclosing
    // end. The comparison is made in 64 bits, where start plus a 32-bit size does not wrap around.
    if (int64_t(size) < stream.GetPos() - start || start + int64_t(size) > end) {
        chunks.pop_back();
        Refuse(Where("ReadChunkStart") + "chunk size does not fit the data, archive refused");
        return false;
    }
    // Start plus size is the chunk's end; SkipRestOfChunk jumps there and nested chunks are
    // checked against it.
    record.startPos = start;
    record.size = size;
    return true;
}

void zCArchiverGeneric::SkipRestOfChunk() {
    if (mode == zARC_MODE_BINARY) {
        // The jump uses the stored size, so it lands on the chunk's end however much of the
        // contents was read.
        stream.SetPos(chunks.back().startPos + chunks.back().size);
        return;
    }
    // A result above 1 is taken as contents that nobody read; the flag is what the self-test
    // reports as an entry not read.
    if (ScanToChunkEnd() > 1) testContentSkipped = true;
}

zCArchiverCore::Item zCArchiverGeneric::ScanItem() {
    if (stream.AtEnd()) return Item::END;
    ReadLine(line);
    if (line.empty()) return Item::OTHER;
    if (line[0] != '[') return Item::ENTRY;
    // Chunk lines are also kept in scanText, because `line` is overwritten by the next line read.
    scanText = line;
    // "[]" ends a chunk and any other line that begins with '[' starts one. The length test keeps
    // a lone "[" from being indexed past its end.
    return line.size() >= 2 && line[1] == ']' ? Item::CHUNK_END : Item::CHUNK_START;
}

// Binary entries carry no names to search for, and a text search needs an open chunk to search in.
bool zCArchiverGeneric::BeginEntrySearch(const char*) { return mode != zARC_MODE_BINARY && !chunks.empty(); }

bool zCArchiverGeneric::EntryMatches(const char* name, zSTRING& value) {
    if (EntryKey(line) != zArcCText(name)) {
        // Passing an entry with another key means that reading and writing differ in order. Text
        // reading copes with that; the flag is there for the self-test.
        testEntryOutOfOrder = true;
        return false;
    }
    // The first colon ends the type, so later ones belong to the value: "s=string:a:b" gives
    // "a:b". Without a colon `value` stays as it was.
    const size_t colon = line.find(':');
    if (colon != std::string::npos) value.assign(line, colon + 1, std::string::npos);
    return true;
}

void zCArchiverGeneric::EntryMissing(const char* name, zSTRING& value) {
    // ReadTextValue counts on the empty value: it gives a missing string as empty and missing raw
    // floats as zeros.
    value.clear();
    testEntryMissing = true;
    zArcCountMissingEntry(name);
}

bool zCArchiverGeneric::ClassFits(zCClassDef* fileClass, zCClassDef* objectClass) {
    // Binary entries have no names: only the class itself can read them.
    // Text entries are found by name, so a related class will do.
    if (mode == zARC_MODE_BINARY) return fileClass == objectClass;
    return fileClass && (zCClassDef::IsSubclassOf(objectClass, fileClass) || zCClassDef::IsSubclassOf(fileClass, objectClass));
}

bool zCArchiverGeneric::VersionFits(uint16_t version, zCObject* object) {
    // Binary object chunks carry the class's version checksum.
    return mode != zARC_MODE_BINARY || VersionSumFits(object->GetClassDescriptor(), version);
}

namespace {

// The oldest archive version each class reads, for the classes that read
// earlier ones.
std::unordered_map<const zCClassDef*, uint16_t>& OldestReadVersions() {
    // A static inside a function is made at the first call, so ReadEarlierVersions also works
    // during the static initialisation of other files.
    static std::unordered_map<const zCClassDef*, uint16_t> oldest;
    return oldest;
}

}  // namespace

void zCArchiverGeneric::ReadEarlierVersions(const zCClassDef* classDef, uint16_t oldest) {
    // Versions not older than the present one are ignored, so a stored entry always widens the
    // range that VersionSumFits tries.
    if (classDef && oldest < classDef->GetArchiveVersion()) OldestReadVersions()[classDef] = oldest;
}

bool zCArchiverGeneric::VersionSumFits(const zCClassDef* classDef, uint16_t versionSum) {
    if (!classDef) return false;
    if (versionSum == classDef->GetArchiveVersionSum()) return true;
    const auto& oldest = OldestReadVersions();
    // When no class reads earlier versions, the present checksum tested above is the only one that
    // can fit.
    if (oldest.empty()) return false;
    // The checksum as the class registry forms it (two bytes of version per
    // class, the class first, then its bases), over every combination of
    // the versions each class of the chain reads.
    std::vector<zCCRC16> sums(1);
    // Bounds the walk through the base classes to 64 steps.
    size_t depth = 0;
    for (const zCClassDef* walk = classDef; walk && depth < 64; walk = walk->GetBaseClassDef(), ++depth) {
        const uint16_t present = walk->GetArchiveVersion();
        const auto found = oldest.find(walk);
        // A class without a setting contributes its present version alone and does not multiply
        // the combinations.
        const uint16_t first = found != oldest.end() ? found->second : present;
        std::vector<zCCRC16> next;
        for (const zCCRC16& sum : sums) {
            // The counter is wider than the version, so the loop also ends when the present
            // version is 65535. A class reading versions 1 to 3 over a base reading 2 to 3 gives 3
            // * 2 = 6 sums.
            for (uint32_t version = first; version <= present; ++version) {
                zCCRC16 extended = sum;
                const unsigned char bytes[2] = {static_cast<unsigned char>(version & 0xFF),
                                                static_cast<unsigned char>(version >> 8)};
                extended.AddData(bytes, sizeof bytes);
                next.push_back(extended);
            }
        }
        // A handful of classes read earlier versions, each a few: the
        // combinations stay few; a bound keeps a mistaken setting harmless.
        if (next.size() > 4096) return false;
        // The sums of this class become the beginnings that its base class extends.
        sums.swap(next);
    }
    for (const zCCRC16& sum : sums)
        if (sum.GetValue() == versionSum) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Reading: entries

bool zCArchiverGeneric::ReadValue(zTArcValue type, const char* name, void* out, uint32_t size) {
    if (!Reading()) return false;
    if (mode != zARC_MODE_BINARY) return ReadTextValue(type, name, out, size);
    switch (type) {
        case zTArcValue::STRING:
            ReadBinaryString(*static_cast<zSTRING*>(out));
            return !damaged;
        case zTArcValue::RAW:
        case zTArcValue::RAW_FLOAT: return ReadBytes(out, size);
        default: break;
    }
    // Bools and enums are one byte.
    static constexpr uint8_t kSizes[] = {4, 1, 2, 4, 1, 0, 12, 4, 0, 0, 1};
    // The table is indexed by the numeric value of the type, so it must follow the order of
    // zTArcValue. Its zeros belong to the string and raw types, which have returned above; 12
    // bytes, a VEC3, is the largest size and sets the buffer's.
    const uint8_t count = kSizes[static_cast<size_t>(type)];
    uint8_t bytes[12];
    // Reading into a local buffer first leaves `out` untouched when the data runs out.
    if (!ReadBytes(bytes, count)) return false;
    StoreValue(type, bytes, count, out);
    return true;
}

bool zCArchiverGeneric::ReadTextValue(zTArcValue type, const char* name, void* out, uint32_t size) {
    const bool found = FindEntry(name, entryValue);
    if (type == zTArcValue::STRING) {
        *static_cast<zSTRING*>(out) = entryValue;  // empty when missing
        return found;
    }
    // A missing entry leaves raw floats empty: every float becomes 0.
    if (!found && type != zTArcValue::RAW_FLOAT) return false;
    // A view into entryValue, so that member must not change until the conversion is done.
    const std::string_view v = entryValue;
    switch (type) {
        case zTArcValue::INT:
        case zTArcValue::BOOL:
        case zTArcValue::ENUM: *static_cast<int*>(out) = static_cast<int>(zArcParseDecimal(v)); break;
        // Numbers too large for the type keep their low bits: 300 is stored in a byte as 44.
        case zTArcValue::BYTE: *static_cast<uint8_t*>(out) = static_cast<uint8_t>(zArcParseDecimal(v)); break;
        case zTArcValue::WORD: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(zArcParseDecimal(v)); break;
        case zTArcValue::FLOAT: {
            size_t i = 0;
            float f = 0.0f;
            *static_cast<float*>(out) = ParseFloatAt(v, i, f) ? f : 0.0f;
            break;
        }
        case zTArcValue::VEC3: {
            auto* vec = static_cast<zVECTOR3*>(out);
            size_t i = 0;
            float* parts[3] = {&vec->x, &vec->y, &vec->z};
            // Stops at the first component that is no number; the ones after it keep the caller's
            // values. "1 2" sets x and y and leaves z alone.
            for (float* part : parts)
                if (!ParseFloatAt(v, i, *part)) break;
            break;
        }
        case zTArcValue::COLOR: {
            // Unlike the vector, a color with too few parts gets zeros for the rest, because the
            // parts start at 0 and all four are stored.
            int parts[4] = {0, 0, 0, 0};
            size_t i = 0;
            for (int& part : parts)
                if (!ParseIntAt(v, i, part)) break;
            auto* c = static_cast<zRGBA*>(out);
            c->r = static_cast<uint8_t>(parts[0]);
            c->g = static_cast<uint8_t>(parts[1]);
            c->b = static_cast<uint8_t>(parts[2]);
            c->alpha = static_cast<uint8_t>(parts[3]);
            break;
        }
        case zTArcValue::RAW: {
            const auto available = static_cast<uint32_t>(v.size() / 2);
            // An entry without a full digit pair leaves the caller's block as it was, yet counts
            // as read.
            if (available == 0) return true;
            if (available != size)
                zERR_FAULT(Where("ReadRaw") + "size of requested data does not equal size of available data: " +
                           zSTRING(static_cast<unsigned>(size)) + "/" + zSTRING(static_cast<unsigned>(available)) +
                           InFile());
            auto* bytes = static_cast<uint8_t*>(out);
            // A size mismatch is reported, but the bytes both sides have are still copied;
            // anything beyond them in the caller's block stays as it was.
            const uint32_t n = std::min(available, size);
            for (uint32_t i = 0; i < n; ++i) {
                const int hi = HexDigit(v[2 * i]);
                const int lo = HexDigit(v[2 * i + 1]);
                // A pair with a bad high digit leaves its byte alone; with a bad low digit the
                // high digit alone is the value, so "3f" gives 63 and "3g" gives 3.
                if (hi < 0) continue;
                bytes[i] = static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo);
            }
            break;
        }
        case zTArcValue::RAW_FLOAT: {
            auto* bytes = static_cast<uint8_t*>(out);
            size_t i = 0;
            for (uint32_t k = 0; k < size / 4; ++k) {
                // Splitting into words first means an unreadable word costs only its own float.
                // Once the text is used up the words are empty and parse as 0, which is how a
                // missing entry fills the whole block with zeros.
                const std::string_view word = NextWord(v, i);
                size_t at = 0;
                float f = 0.0f;
                if (!ParseFloatAt(word, at, f)) f = 0.0f;
                std::memcpy(bytes + size_t(k) * 4, &f, 4);
            }
            break;
        }
        case zTArcValue::STRING: break;
    }
    // Still false for missing raw floats, although the block has been filled with zeros.
    return found;
}

// ---------------------------------------------------------------------------
// Self-test

void zCArchiverGeneric::TestClassArchiving(zTTestClassCallback callback) {
    const int numClasses = zCClassDef::GetNumClassDefs();
    for (int c = 0; c < numClasses; ++c) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(c);
        if (!classDef || classDef->IsAbstract()) continue;
        int numVariants = 1;
        // Called without an object, the callback sets how many variants of the class to test;
        // without a callback there is one.
        if (callback) callback(nullptr, 0, classDef, numVariants);
        zArcTrace(zSTRING("D: ARC: >>> Testing class: ") + classDef->GetClassName());
        for (int variant = 0; variant < numVariants; ++variant) {
            for (int testMode = 0; testMode < 4; ++testMode) {
                // The four test modes pair both forms with both values of the second argument: 0
                // and 2 are binary, 1 and 3 are text, and testMode / 2 gives 0, 0, 1, 1.
                const int arcMode = testMode % 2 == 0 ? zARC_MODE_BINARY : zARC_MODE_ASCII;
                zCObject* a = classDef->CreateNewInstance();
                zCObject* b = classDef->CreateNewInstance();
                zCArchiver* arcWrite = zarcFactory.OpenWriteNewBuffer(arcMode, testMode / 2, zARC_FLAG_QUIET);
                if (!a || !b || !arcWrite) {
                    zERR_FAULT(zSTRING("D: ARC: could not set up the test of class ") + classDef->GetClassName());
                    // Any of the three may have failed, so each one that exists is released before
                    // going on to the next test mode.
                    if (arcWrite) arcWrite->Release();
                    if (a) a->Release();
                    if (b) b->Release();
                    continue;
                }
                // Called with an object, the callback can prepare it for this variant before it is
                // written.
                if (callback) callback(a, variant, nullptr, numVariants);
                arcWrite->WriteObject(a);
                zCBuffer* buffer = arcWrite->GetBuffer();

                bool skipped = false, missing = false, outOfOrder = false;
                // The archive is read twice, into the object it was written from and into a new
                // instance, so both a filled and a fresh target are tried.
                for (zCObject* target : {a, b}) {
                    zCArchiver* arcRead = buffer ? zarcFactory.OpenReadBuffer(*buffer, zARC_FLAG_QUIET) : nullptr;
                    auto* generic = zDYNAMIC_CAST<zCArchiverGeneric>(arcRead);
                    // The test flags belong to this class, so an archiver of another class cannot
                    // be used for the test.
                    if (!generic) {
                        zERR_FAULT(zSTRING("D: ARC: test archive could not be read back, class ") + classDef->GetClassName());
                        if (arcRead) arcRead->Release();
                        break;
                    }
                    generic->ClearTestFlags();
                    generic->ReadObject(target);
                    // Gathered over both reads, so each kind of problem is reported once per test
                    // mode.
                    skipped |= generic->GetTestContentSkipped();
                    missing |= generic->GetTestEntryMissing();
                    outOfOrder |= generic->GetTestEntryOutOfOrder();
                    generic->Close();
                    generic->Release();
                }
                // The buffer comes from arcWrite, so the writer is closed and released only after
                // both reads are finished.
                if (buffer) buffer->SwitchAccessMode(1);
                arcWrite->Close();
                arcWrite->Release();
                a->Release();
                b->Release();

                const zSTRING where = classDef->GetClassName() + ", Testmode " + zSTRING(testMode);
                if (missing) zERR_FAULT(zSTRING("D: ARC: expected entry not found ! Class ") + where);
                if (skipped) zERR_FAULT(zSTRING("D: ARC: entry was not read ! Class ") + where);
                if (outOfOrder) zERR_FAULT(zSTRING("D: ARC: order differs: reading/writing entrys ! Class ") + where);
            }
        }
    }
}
