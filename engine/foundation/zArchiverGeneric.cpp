#include "engine/foundation/zArchiverGeneric.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zError.h"

#include <algorithm>
#include <charconv>
#include <cstring>

zCLASS_DEFINITION(zCArchiverGeneric, zCArchiver, 0, 0)

namespace {

constexpr size_t kMaxIndent = 66;
const char kTabs[kMaxIndent + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t";

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A float as "%f" reads it: leading blanks, a sign, a number. False, with the
// position unchanged, when no number starts there.
bool ParseFloatAt(std::string_view s, size_t& i, float& out) {
    size_t p = i;
    while (p < s.size() && IsBlank(s[p])) ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    double d = 0.0;
    const auto r = std::from_chars(s.data() + p, s.data() + s.size(), d, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || (p < s.size() && s[p] == '-')) return false;
    i = static_cast<size_t>(r.ptr - s.data());
    out = static_cast<float>(negative ? -d : d);
    return true;
}

// An int as "%d" reads it; false when no digit follows the blanks and sign.
bool ParseIntAt(std::string_view s, size_t& i, int& out) {
    size_t p = i;
    while (p < s.size() && IsBlank(s[p])) ++p;
    const size_t signAt = p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    out = static_cast<int>(zArcParseDecimal(s.substr(signAt, p - signAt)));
    i = p;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Words separated by runs of blanks, as the text reader splits them.
std::string_view NextWord(std::string_view s, size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    return s.substr(start, i - start);
}

// Key of an entry line: the first word, "=", blank and tab separating.
std::string_view EntryKey(std::string_view s) {
    size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '=' || c == '\t'; };
    while (i < s.size() && sep(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    return s.substr(start, i - start);
}

}  // namespace

zCArchiverGeneric::~zCArchiverGeneric() { Close(); }

void zCArchiverGeneric::Refuse(const zSTRING& fault) {
    if (damaged) return;
    damaged = true;
    zERR_FAULT(fault);
}

void zCArchiverGeneric::Trace(const char* what) {
    if (trace && !(arcFlags & zARC_FLAG_QUIET)) zArcTrace(zSTRING(what) + zARC_MODE_NAMES[mode] + ") ..");
}

// ---------------------------------------------------------------------------
// Opening and closing

bool zCArchiverGeneric::OpenWriteBuffer(zCBuffer* buffer, int newMode, int newSaveGame, int newFlags, int ownsBuffer) {
    Close();
    if (!buffer || newMode < zARC_MODE_BINARY || newMode > zARC_MODE_ASCII_PROPS) return false;
    damaged = false;
    inBuffer = 1;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    owns = ownsBuffer;
    state = STATE_WRITING;
    binary = mode == zARC_MODE_BINARY;
    trace = mode != zARC_MODE_ASCII_PROPS;
    buffer->SwitchAccessMode(1);
    stream.AttachBuffer(buffer, true);
    Trace("D: ARC: Writing archive buffer (");
    WriteBodyHeader();
    return true;
}

bool zCArchiverGeneric::OpenWriteFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    if (!file) return false;
    auto access = zArcWrapEngineFile(file, ownsFile != 0);
    if (!access) return false;
    return OpenWriteOn(access.release(), newMode, newSaveGame, newFlags, 0);
}

bool zCArchiverGeneric::OpenWriteOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    std::unique_ptr<zCArchiveFile> access(file);
    Close();
    if (!access || newMode < zARC_MODE_BINARY || newMode > zARC_MODE_ASCII_PROPS) return false;
    damaged = false;
    inBuffer = 0;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    owns = 1;
    state = STATE_WRITING;
    binary = mode == zARC_MODE_BINARY;
    trace = mode != zARC_MODE_ASCII_PROPS;
    stream.AttachFile(std::move(access), true, origin);
    WriteBodyHeader();
    return true;
}

bool zCArchiverGeneric::BeginRead(int newMode, int newSaveGame, int newFlags) {
    damaged = false;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    state = STATE_READING;
    binary = mode == zARC_MODE_BINARY;
    if (stream.AtEnd() || !ReadBodyHeader()) {
        Close();
        return false;
    }
    trace = mode != zARC_MODE_ASCII_PROPS;
    return true;
}

bool zCArchiverGeneric::OpenReadBuffer(zCBuffer& buffer, int newMode, int newSaveGame, int newFlags) {
    Close();
    if (newMode < zARC_MODE_BINARY || newMode > zARC_MODE_ASCII_PROPS) return false;
    inBuffer = 1;
    owns = 0;
    buffer.SwitchAccessMode(0);
    stream.AttachBuffer(&buffer, false);
    if (!BeginRead(newMode, newSaveGame, newFlags)) return false;
    Trace("D: ARC: Reading archive buffer (");
    return true;
}

bool zCArchiverGeneric::OpenReadFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    if (!file) return false;
    auto access = zArcWrapEngineFile(file, ownsFile != 0);
    if (!access) return false;
    return OpenReadOn(access.release(), newMode, newSaveGame, newFlags, 0);
}

bool zCArchiverGeneric::OpenReadOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    std::unique_ptr<zCArchiveFile> access(file);
    Close();
    if (!access || newMode < zARC_MODE_BINARY || newMode > zARC_MODE_ASCII_PROPS) return false;
    inBuffer = 0;
    owns = 1;
    stream.AttachFile(std::move(access), false, origin);
    return BeginRead(newMode, newSaveGame, newFlags);
}

void zCArchiverGeneric::Close() {
    if (state == STATE_CLOSED) return;
    if (state == STATE_WRITING) {
        StoreObjectCount();
        stream.Flush();
    }
    if (owns && trace && !(arcFlags & zARC_FLAG_QUIET))
        zArcTrace(zSTRING("D: ARC: .. Closing (") + zSTRING(static_cast<int>(objects.Count())) + " objects)");
    const bool writeFailed = state == STATE_WRITING && stream.Failed();
    if (inBuffer)
        DeleteBuffer();
    else
        stream.Detach();
    if (writeFailed) zERR_FAULT("D: zArchiver(zCArchiverGeneric::Close): the archive could not be written completely");
    objects.Clear();
    chunks.clear();
    chainClasses.clear();
    entryValue.clear();
    owns = 0;
    inBuffer = 0;
    state = STATE_CLOSED;
}

void zCArchiverGeneric::DeleteBuffer() {
    zCBuffer* buffer = stream.GetBufferObject();
    if (!buffer) return;
    stream.Detach();
    if (owns) delete buffer;
    owns = 0;
}

// ---------------------------------------------------------------------------
// Low-level output

void zCArchiverGeneric::WriteBodyHeader() {
    WriteText("objects ");
    countPos = stream.GetPos();
    WriteLine("0        ");
    WriteLine("END");
    WriteText(zArcStringEOL().c_str());
}

void zCArchiverGeneric::StoreObjectCount() {
    if (state != STATE_WRITING || !stream.IsAttached()) return;
    const uint32_t count = objects.Count();
    if (count > 999999999u) {
        zERR_FAULT("D: zArchiver(zCArchiverGeneric::StoreObjectCount): too many objects for one archive");
        return;
    }
    const int64_t pos = stream.GetPos();
    stream.SetPos(countPos);
    text.clear();
    zArcAppendInt(text, count);
    stream.Write(text);
    stream.SetPos(pos);
}

void zCArchiverGeneric::WriteBinary(const void* data, int size) {
    if (size > 0 && Writing()) stream.Write(data, static_cast<size_t>(size));
}

void zCArchiverGeneric::WriteText(const char* t) {
    if (Writing()) stream.Write(zArcCText(t));
}

void zCArchiverGeneric::WriteLine(const char* t) {
    if (!Writing()) return;
    stream.Write(zArcCText(t));
    stream.Write(zArcCText(zArcStringEOL()));
}

int zCArchiverGeneric::GetWritePosition() { return static_cast<int>(stream.GetPos()); }
void zCArchiverGeneric::SetWritePosition(int position) { stream.SetPos(position); }
int zCArchiverGeneric::GetReadPosition() { return static_cast<int>(stream.GetPos()); }
void zCArchiverGeneric::SetReadPosition(int position) {
    if (stream.GetPos() != position) stream.SetPos(position);
}

void zCArchiverGeneric::AppendIndent(std::string& out, size_t depth) const {
    out.append(kTabs, std::min(depth, kMaxIndent));
}

// ---------------------------------------------------------------------------
// Writing entries

void zCArchiverGeneric::WriteEntry(std::string_view name, std::string_view type, std::string_view value) {
    if (!Writing()) return;
    // A line break would end the entry's line early and turn the rest of the
    // value into lines of their own.
    if (HasLineBreak(name) || HasLineBreak(value)) {
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverGeneric::WriteASCIILine): entry refused, it contains a line break: \"") +
                   zSTRING(name.data(), name.size()));
        return;
    }
    const zSTRING nameText(name.data(), name.size());
    const zSTRING valueText(value.data(), value.size());
    if (!IsStringValid(nameText.c_str()) || !IsStringValid(valueText.c_str()))
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverGeneric::WriteASCIILine): string contains illegal characters: \"") +
                   nameText + " / " + valueText);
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

void zCArchiverGeneric::WriteInt(const char* name, int value) {
    if (!Writing()) return;
    if (binary) return stream.WriteU32(static_cast<uint32_t>(value));
    text.clear();
    zArcAppendInt(text, value);
    WriteEntry(zArcCText(name), "int", text);
}

void zCArchiverGeneric::WriteByte(const char* name, uint8_t value) {
    if (!Writing()) return;
    if (binary) return stream.WriteU8(value);
    text.clear();
    zArcAppendInt(text, value);
    WriteEntry(zArcCText(name), "int", text);
}

void zCArchiverGeneric::WriteWord(const char* name, uint16_t value) {
    if (!Writing()) return;
    if (binary) return stream.WriteU16(value);
    text.clear();
    zArcAppendInt(text, value);
    WriteEntry(zArcCText(name), "int", text);
}

void zCArchiverGeneric::WriteFloat(const char* name, float value) {
    if (!Writing()) return;
    if (binary) return stream.WriteF32(value);
    text.clear();
    zArcAppendFloat(text, value);
    WriteEntry(zArcCText(name), "float", text);
}

void zCArchiverGeneric::WriteBool(const char* name, int value) {
    if (!Writing()) return;
    // One byte in binary: any true value is 1 (the low byte alone would turn 256 into false).
    if (binary) return stream.WriteU8(value != 0 ? 1 : 0);
    text.clear();
    zArcAppendInt(text, value);
    WriteEntry(zArcCText(name), "bool", text);
}

void zCArchiverGeneric::WriteString(const char* name, const zSTRING& value) {
    if (!Writing()) return;
    const std::string_view v = zArcCText(value);
    if (binary) {
        stream.Write(v.data(), v.size());
        stream.WriteU8(0);
        return;
    }
    WriteEntry(zArcCText(name), "string", v);
}

void zCArchiverGeneric::WriteVec3(const char* name, const zVECTOR3& value) {
    if (!Writing()) return;
    if (binary) {
        stream.WriteF32(value.x);
        stream.WriteF32(value.y);
        stream.WriteF32(value.z);
        return;
    }
    text.clear();
    zArcAppendFloat(text, value.x);
    text += ' ';
    zArcAppendFloat(text, value.y);
    text += ' ';
    zArcAppendFloat(text, value.z);
    WriteEntry(zArcCText(name), "vec3", text);
}

void zCArchiverGeneric::WriteColor(const char* name, const zRGBA& value) {
    if (!Writing()) return;
    if (binary) {
        const uint8_t bytes[4] = {value.b, value.g, value.r, value.alpha};
        stream.Write(bytes, 4);
        return;
    }
    text.clear();
    zArcAppendInt(text, value.r);
    text += ' ';
    zArcAppendInt(text, value.g);
    text += ' ';
    zArcAppendInt(text, value.b);
    text += ' ';
    zArcAppendInt(text, value.alpha);
    WriteEntry(zArcCText(name), "color", text);
}

void zCArchiverGeneric::WriteRaw(const char* name, const void* data, uint32_t size) {
    if (!Writing()) return;
    if (binary) return stream.Write(data, size);
    static const char digits[] = "0123456789abcdef";
    text.clear();
    text.reserve(size_t(size) * 2);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    WriteEntry(zArcCText(name), "raw", text);
}

void zCArchiverGeneric::WriteRawFloat(const char* name, const void* data, uint32_t size) {
    if (!Writing()) return;
    if (size % 4 != 0) {
        zERR_FATAL(zSTRING("D: zArchiver(zCArchiverGeneric::WriteRawFloat): raw float buffer has illegal size (mod4!=0): ") +
                   zSTRING(static_cast<unsigned>(size)));
        return;
    }
    if (binary) return stream.Write(data, size);
    text.clear();
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < size; i += 4) {
        float f;
        std::memcpy(&f, bytes + i, 4);
        zArcAppendFloat(text, f);
        text += ' ';
    }
    WriteEntry(zArcCText(name), "rawFloat", text);
}

void zCArchiverGeneric::WriteEnum(const char* name, const char* choices, int value) {
    if (!Writing()) return;
    if (binary) return WriteByte(name, static_cast<uint8_t>(value));
    text.clear();
    zArcAppendInt(text, value);
    if (mode == zARC_MODE_ASCII_PROPS) {
        std::string type = "enum;";
        type.append(zArcCText(choices));
        WriteEntry(zArcCText(name), type, text);
    } else {
        WriteEntry(zArcCText(name), "enum", text);
    }
}

void zCArchiverGeneric::WriteGroupBegin(const char* name) {
    if (Writing() && mode == zARC_MODE_ASCII_PROPS) WriteEntry(zArcCText(name), "groupBegin", "");
}

void zCArchiverGeneric::WriteGroupEnd(const char* name) {
    if (Writing() && mode == zARC_MODE_ASCII_PROPS) WriteEntry(zArcCText(name), "groupEnd", "");
}

// ---------------------------------------------------------------------------
// Writing chunks and objects

void zCArchiverGeneric::WriteChunkStart(const char* name, const char* classText, uint16_t version,
                                        uint32_t objectIndex) {
    if (!Writing()) return;
    std::string_view n = zArcCText(name);
    std::string_view c = zArcCText(classText);
    if (n.empty()) n = "%";
    int64_t startPos = 0;
    if (binary) {
        startPos = stream.GetPos();
        stream.WriteU32(0);
        stream.WriteU16(version);
        stream.WriteU32(objectIndex);
        stream.Write(n.data(), n.size());
        stream.WriteU8(0);
        stream.Write(c.data(), c.size());
        stream.WriteU8(0);
    } else {
        if (c.empty()) c = "%";
        line.clear();
        AppendIndent(line, chunks.size());
        line += '[';
        line.append(n);
        line += ' ';
        line.append(c);
        line += ' ';
        zArcAppendInt(line, version);
        line += ' ';
        zArcAppendInt(line, objectIndex);
        line += ']';
        line.append(zArcCText(zArcStringEOL()));
        stream.Write(line);
        startPos = stream.GetPos();
    }
    chunks.push().startPos = startPos;
}

void zCArchiverGeneric::WriteChunkStart(const char* name, uint16_t version) { WriteChunkStart(name, "", version, 0); }

void zCArchiverGeneric::WriteChunkEnd() {
    if (!Writing()) return;
    if (chunks.empty()) {
        zERR_FATAL("D: zArchiver(zCArchiverGeneric::WriteChunkEnd): write chunk end with no open chunk !");
        return;
    }
    const int64_t start = chunks.back().startPos;
    chunks.pop_back();
    if (binary) {
        const int64_t pos = stream.GetPos();
        stream.SetPos(start);
        stream.WriteU32(static_cast<uint32_t>(pos - start));
        stream.SetPos(pos);
    } else {
        line.clear();
        AppendIndent(line, chunks.size());
        line += "[]";
        line.append(zArcCText(zArcStringEOL()));
        stream.Write(line);
    }
}

const zSTRING& zCArchiverGeneric::ClassChainOf(zCClassDef* classDef) {
    auto it = classChains.find(classDef);
    if (it == classChains.end()) it = classChains.emplace(classDef, zArcClassChain(classDef)).first;
    return it->second;
}

void zCArchiverGeneric::WriteObject(const char* name, zCObject& object) {
    if (!Writing()) return;
    // Class chains and version checksums exist once the registration is closed.
    if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
    zCClassDef* classDef = object.GetClassDescriptor();
    if (!classDef) {
        zERR_FATAL("D: zArchiver(zCArchiverGeneric::WriteObject): zCObject without ClassDef, zCLASS_.. macros missing");
        return;
    }
    const uint32_t index = objects.Append(&object);
    WriteChunkStart(name, ClassChainOf(classDef).c_str(), classDef->GetArchiveVersionSum(), index);
    object.WriteToArchive(*this);
    WriteChunkEnd();
}

void zCArchiverGeneric::WriteObject(const char* name, zCObject* object) {
    if (!Writing()) return;
    if (!object || (object->GetClassDescriptor()->GetClassFlags() & zCLASS_FLAG_NO_ARCHIVE)) {
        WriteChunkStart(name, zARC_CLASS_NULL, 0, 0);
        WriteChunkEnd();
        return;
    }
    const int64_t index = objects.FindWritten(object);
    if (index >= 0) {
        WriteChunkStart(name, zARC_CLASS_REFERENCE, 0, static_cast<uint32_t>(index));
        WriteChunkEnd();
        return;
    }
    WriteObject(name, *object);
}

void zCArchiverGeneric::WriteObject(zCObject* object) { WriteObject("", object); }

// ---------------------------------------------------------------------------
// Finishing a buffer

zCBuffer* zCArchiverGeneric::GetBuffer() {
    StoreObjectCount();
    stream.Flush();
    return inBuffer ? stream.GetBufferObject() : nullptr;
}

void zCArchiverGeneric::GetBufferString(zSTRING& result) {
    result.clear();
    zCBuffer* buffer = stream.GetBufferObject();
    if (binary || !inBuffer || !buffer || !Writing()) return;
    StoreObjectCount();
    stream.WriteU8(0);
    stream.Flush();
    buffer->SetPosBytes(0);
    const auto* data = reinterpret_cast<const char*>(buffer->GetDataPtr());
    if (data) result.assign(data, strnlen(data, buffer->GetUsedBytes()));
}

// ---------------------------------------------------------------------------
// Shared settings

void zCArchiverGeneric::SetStringEOL(const zSTRING& eol) { zArcStringEOL() = eol; }
zSTRING zCArchiverGeneric::GetStringEOL() { return zArcStringEOL(); }

bool zCArchiverGeneric::IsStringValid(const char* t) {
    return !t || std::strpbrk(t, "=%[]\xA7") == nullptr;
}

zFILE* zCArchiverGeneric::GetFile() {
    zCArchiveFile* access = stream.GetFileAccess();
    return access ? access->GetFile() : nullptr;
}

// ---------------------------------------------------------------------------
// Reading: lines, the body header, positions

bool zCArchiverGeneric::EndOfArchive() { return state != STATE_READING || damaged || stream.AtEnd(); }

void zCArchiverGeneric::ReadLine(zSTRING& out) {
    if (binary) {
        stream.ReadUntil(out, 0, true);
        stream.ClearFailed();
    } else {
        stream.ReadTextLine(out);
    }
}

void zCArchiverGeneric::ReadBinaryString(zSTRING& out) {
    if (!binary) return ReadLine(out);
    // A stored string ends only at its zero byte.
    if (!stream.ReadUntil(out, 0, false))
        Refuse("D: zArchiver(zCArchiverGeneric::ReadBinaryString): the archive ends inside a string");
}

int zCArchiverGeneric::ReadBinary(void* buffer, int size) {
    if (size <= 0 || state != STATE_READING) return 0;
    return ReadValueBytes(buffer, static_cast<size_t>(size)) ? size : 0;
}

bool zCArchiverGeneric::ReadValueBytes(void* data, size_t size) {
    if (damaged) return false;
    if (stream.Read(data, size)) return true;
    Refuse("D: zArchiver(zCArchiverGeneric::ReadBinary): the archive ends inside a value");
    return false;
}

bool zCArchiverGeneric::ReadBodyHeader() {
    line.clear();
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
    if (count > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES + 1) {
        Refuse(zSTRING("D: zCArchiverGeneric: cannot read archive, it cannot hold the objects it counts: ") +
               zSTRING(static_cast<unsigned>(count)));
        return false;
    }
    objects.Grow(count);
    ReadLine(line);
    ReadLine(line);
    return true;
}

// ---------------------------------------------------------------------------
// Reading: chunks

bool zCArchiverGeneric::FindChunkStart(const char* name, zSTRING& result) {
    result.clear();
    if (!Reading() || binary) return false;
    const std::string_view wanted = zArcCText(name);
    const int64_t start = stream.GetPos();
    int wraps = noReadSearchCycles ? 1 : 0;
    while (!stream.AtEnd()) {
        ReadLine(line);
        if (line.empty() || line[0] != '[') continue;
        if (line.size() >= 2 && line[1] == ']') {
            if (wraps != 1 && !chunks.empty()) {
                stream.SetPos(chunks.back().startPos);
                ++wraps;
                continue;
            }
            stream.SetPos(start);
            return false;
        }
        if (!wanted.empty() && zArcChunkLineName(line) != wanted) {
            SkipChunk(false);
            continue;
        }
        result.assign(line);
        return true;
    }
    return false;
}

bool zCArchiverGeneric::ReadChunkStart(const char* name) {
    if (!Reading()) return false;
    if (chunks.size() >= static_cast<size_t>(zARC_MAX_OPEN_CHUNKS)) {
        Refuse("D: zArchiver(zCArchiverGeneric::ReadChunkStart): chunks nested too deeply, archive refused");
        return false;
    }
    if (binary) {
        const std::string_view wanted = zArcCText(name);
        const int64_t start = stream.GetPos();
        const int64_t end = chunks.empty() ? stream.GetLimit() : chunks.back().startPos + chunks.back().size;
        if (start >= end) return false;  // nothing left in the enclosing chunk
        uint8_t head[10];
        if (!ReadValueBytes(head, sizeof head)) return false;
        const uint32_t size = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
        zTChunkRecord& record = chunks.push();
        record.version = static_cast<uint16_t>(head[4] | head[5] << 8);
        record.objectIndex = uint32_t(head[6]) | uint32_t(head[7]) << 8 | uint32_t(head[8]) << 16 | uint32_t(head[9]) << 24;
        ReadBinaryString(record.name);
        ReadBinaryString(record.classText);
        if (damaged) {
            chunks.pop_back();
            return false;
        }
        if (!wanted.empty() && zArcCText(record.name) != wanted) {
            chunks.pop_back();
            stream.SetPos(start);
            return false;
        }
        if (int64_t(size) < stream.GetPos() - start || start + int64_t(size) > end) {
            chunks.pop_back();
            Refuse("D: zArchiver(zCArchiverGeneric::ReadChunkStart): chunk size does not fit the data, archive refused");
            return false;
        }
        record.startPos = start;
        record.size = size;
    } else {
        if (!FindChunkStart(name, chunkLine)) return false;
        zTChunkRecord& record = chunks.push();
        zArcParseChunkLine(chunkLine, record);
        record.startPos = stream.GetPos();
    }
    return true;
}

bool zCArchiverGeneric::ReadChunkStart(zSTRING& name, uint16_t& version) {
    if (!ReadChunkStart("")) {
        name.clear();
        return false;
    }
    name = chunks.back().name;
    version = chunks.back().version;
    return true;
}

bool zCArchiverGeneric::ReadChunkStart(const char* name, uint16_t& version) {
    if (!ReadChunkStart(name)) return false;
    version = chunks.back().version;
    return true;
}

void zCArchiverGeneric::SkipChunk(bool remove) {
    if (chunks.empty() || state != STATE_READING) return;
    if (!damaged) {
        if (binary) {
            stream.SetPos(chunks.back().startPos + chunks.back().size);
        } else {
            int depth = 1;
            int lines = 0;
            while (depth > 0 && !stream.AtEnd()) {
                ReadLine(line);
                ++lines;
                if (line.empty() || line[0] != '[') continue;
                if (line.size() >= 2 && line[1] == ']')
                    --depth;
                else
                    ++depth;
            }
            if (lines > 1) testContentSkipped = true;
        }
    }
    if (remove) chunks.pop_back();
}

void zCArchiverGeneric::ReadChunkEnd() { SkipChunk(true); }
void zCArchiverGeneric::SkipOpenChunk() { SkipChunk(true); }

void zCArchiverGeneric::LeaveChunksTo(size_t depth) {
    while (chunks.size() > depth) SkipChunk(true);
}

uint16_t zCArchiverGeneric::GetCurrentChunkVersion() {
    return state == STATE_READING && !chunks.empty() ? chunks.back().version : 0;
}

zCObject* zCArchiverGeneric::GetParentObject() {
    if (state != STATE_READING || chunks.size() < 2) return nullptr;
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        const zSTRING& classText = chunks[i].classText;
        if (!classText.empty() && classText[0] != '%') return objects.Get(chunks[i].objectIndex);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reading: entries

bool zCArchiverGeneric::FindEntry(const char* name, zSTRING& value) {
    const std::string_view wanted = zArcCText(name);
    if (Reading() && !binary && !chunks.empty()) {
        int wraps = noReadSearchCycles ? 1 : 0;
        while (!stream.AtEnd()) {
            ReadLine(line);
            if (line.empty()) continue;
            if (line[0] == '[') {
                if (line.size() >= 2 && line[1] == ']') {
                    stream.SetPos(chunks.back().startPos);
                    if (wraps == 1) break;
                    ++wraps;
                } else {
                    SkipChunk(false);
                }
                continue;
            }
            if (EntryKey(line) == wanted) {
                const size_t colon = line.find(':');
                if (colon != std::string::npos) value.assign(line, colon + 1, std::string::npos);
                return true;
            }
            testEntryOutOfOrder = true;
        }
        stream.SetPos(chunks.back().startPos);
    }
    value.clear();
    testEntryMissing = true;
    zArcCountMissingEntry(name);
    return false;
}

bool zCArchiverGeneric::FindValue(const char* name) { return FindEntry(name, entryValue); }

bool zCArchiverGeneric::ReadInt(const char* name, int& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b[4];
        if (!ReadValueBytes(b, 4)) return false;
        value = static_cast<int>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        return true;
    }
    if (!FindValue(name)) return false;
    value = static_cast<int>(zArcParseDecimal(entryValue));
    return true;
}

bool zCArchiverGeneric::ReadByte(const char* name, uint8_t& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b = 0;
        if (!ReadValueBytes(&b, 1)) return false;
        value = b;
        return true;
    }
    if (!FindValue(name)) return false;
    value = static_cast<uint8_t>(zArcParseDecimal(entryValue));
    return true;
}

bool zCArchiverGeneric::ReadWord(const char* name, uint16_t& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b[2];
        if (!ReadValueBytes(b, 2)) return false;
        value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    if (!FindValue(name)) return false;
    value = static_cast<uint16_t>(zArcParseDecimal(entryValue));
    return true;
}

bool zCArchiverGeneric::ReadFloat(const char* name, float& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b[4];
        if (!ReadValueBytes(b, 4)) return false;
        std::memcpy(&value, b, 4);
        return true;
    }
    if (!FindValue(name)) return false;
    size_t i = 0;
    float f = 0.0f;
    value = ParseFloatAt(entryValue, i, f) ? f : 0.0f;
    return true;
}

bool zCArchiverGeneric::ReadBool(const char* name, int& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b = 0;
        if (!ReadValueBytes(&b, 1)) return false;
        value = b;
        return true;
    }
    if (!FindValue(name)) return false;
    value = static_cast<int>(zArcParseDecimal(entryValue));
    return true;
}

bool zCArchiverGeneric::ReadString(const char* name, zSTRING& value) {
    if (!Reading()) return false;
    if (binary) {
        ReadBinaryString(value);
        return !damaged;
    }
    const bool found = FindValue(name);
    value = entryValue;  // empty when missing
    return found;
}

bool zCArchiverGeneric::ReadVec3(const char* name, zVECTOR3& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b[12];
        if (!ReadValueBytes(b, 12)) return false;
        std::memcpy(&value.x, b, 4);
        std::memcpy(&value.y, b + 4, 4);
        std::memcpy(&value.z, b + 8, 4);
        return true;
    }
    if (!FindValue(name)) return false;
    size_t i = 0;
    float* parts[3] = {&value.x, &value.y, &value.z};
    for (float* part : parts)
        if (!ParseFloatAt(entryValue, i, *part)) break;
    return true;
}

bool zCArchiverGeneric::ReadColor(const char* name, zRGBA& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b[4];
        if (!ReadValueBytes(b, 4)) return false;
        value.b = b[0];
        value.g = b[1];
        value.r = b[2];
        value.alpha = b[3];
        return true;
    }
    if (!FindValue(name)) return false;
    int parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int& part : parts)
        if (!ParseIntAt(entryValue, i, part)) break;
    value.r = static_cast<uint8_t>(parts[0]);
    value.g = static_cast<uint8_t>(parts[1]);
    value.b = static_cast<uint8_t>(parts[2]);
    value.alpha = static_cast<uint8_t>(parts[3]);
    return true;
}

bool zCArchiverGeneric::ReadEnum(const char* name, int& value) {
    if (!Reading()) return false;
    if (binary) {
        uint8_t b = 0;
        if (!ReadValueBytes(&b, 1)) return false;
        value = b;
        return true;
    }
    if (!FindValue(name)) return false;
    value = static_cast<int>(zArcParseDecimal(entryValue));
    return true;
}

int zCArchiverGeneric::ReadInt(const char* name) {
    int v = 0;
    ReadInt(name, v);
    return v;
}
uint8_t zCArchiverGeneric::ReadByte(const char* name) {
    uint8_t v = 0;
    ReadByte(name, v);
    return v;
}
uint16_t zCArchiverGeneric::ReadWord(const char* name) {
    uint16_t v = 0;
    ReadWord(name, v);
    return v;
}
float zCArchiverGeneric::ReadFloat(const char* name) {
    float v = 0.0f;
    ReadFloat(name, v);
    return v;
}
int zCArchiverGeneric::ReadBool(const char* name) {
    int v = 0;
    ReadBool(name, v);
    return v;
}
zSTRING zCArchiverGeneric::ReadString(const char* name) {
    zSTRING v;
    ReadString(name, v);
    return v;
}
zVECTOR3 zCArchiverGeneric::ReadVec3(const char* name) {
    zVECTOR3 v(0, 0, 0);
    ReadVec3(name, v);
    return v;
}
zRGBA zCArchiverGeneric::ReadColor(const char* name) {
    zRGBA v(0, 0, 0, 0);
    ReadColor(name, v);
    return v;
}
int zCArchiverGeneric::ReadEnum(const char* name) {
    int v = 0;
    ReadEnum(name, v);
    return v;
}

void zCArchiverGeneric::ReadRaw(const char* name, void* buffer, uint32_t size) {
    if (!Reading()) return;
    if (binary) {
        ReadValueBytes(buffer, size);
        return;
    }
    if (!FindValue(name)) return;
    const uint32_t available = static_cast<uint32_t>(entryValue.size() / 2);
    if (available == 0) return;
    if (available != size)
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverGeneric::ReadRaw): size of requested data does not equal size of available data: ") +
                   zSTRING(static_cast<unsigned>(size)) + "/" + zSTRING(static_cast<unsigned>(available)));
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t n = std::min(available, size);
    for (uint32_t i = 0; i < n; ++i) {
        const int hi = HexDigit(entryValue[2 * i]);
        const int lo = HexDigit(entryValue[2 * i + 1]);
        if (hi < 0) continue;
        out[i] = static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo);
    }
}

void zCArchiverGeneric::ReadRawFloat(const char* name, void* buffer, uint32_t size) {
    if (!Reading()) return;
    if (binary) {
        ReadValueBytes(buffer, size);
        return;
    }
    FindValue(name);  // a missing entry leaves the value empty: every float becomes 0
    auto* out = static_cast<uint8_t*>(buffer);
    size_t i = 0;
    for (uint32_t k = 0; k < size / 4; ++k) {
        const std::string_view word = NextWord(entryValue, i);
        size_t at = 0;
        float f = 0.0f;
        if (!ParseFloatAt(word, at, f)) f = 0.0f;
        std::memcpy(out + size_t(k) * 4, &f, 4);
    }
}

// ---------------------------------------------------------------------------
// Reading: objects

zCClassDef* zCArchiverGeneric::GetClassDefFromString(const zSTRING& classChain) {
    auto it = chainClasses.find(classChain);
    if (it != chainClasses.end()) return it->second;
    zCClassDef* classDef = zArcFindClassOfChain(classChain);
    chainClasses.emplace(classChain, classDef);
    return classDef;
}

zCObject* zCArchiverGeneric::CreateObject(const zSTRING& classChain) {
    zCClassDef* classDef = GetClassDefFromString(classChain);
    if (!classDef) return nullptr;
    zCObject* object = classDef->CreateNewInstance();
    if (!object) zERR_FAULT(zSTRING("D: zArchiver(zCArchiverGeneric::CreateObject): could not create object for: ") + classChain);
    return object;
}

bool zCArchiverGeneric::RegisterObject(uint32_t index, zCObject* object) {
    if (int64_t(index) > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES) {
        Refuse(zSTRING("D: zArchiver(::ReadObject): object index out of range, archive refused: ") +
               zSTRING(static_cast<unsigned>(index)));
        return false;
    }
    // No index is given twice, the first neither: a text search that wraps
    // around would otherwise read the same object chunk again and again.
    if (objects.Get(index)) {
        Refuse("D: zArchiver(::ReadObject): Archiver tried to overwrite object in its list. Did you try to load an incompatible savegame?");
        return false;
    }
    objects.Put(index, object);
    return true;
}

zCObject* zCArchiverGeneric::ReadObject(const char* name, zCObject* objectUseThis) {
    if (!Reading()) return damaged ? nullptr : objectUseThis;
    if (!ReadChunkStart(name)) return damaged ? nullptr : objectUseThis;
    const size_t outerDepth = chunks.size() - 1;
    const zSTRING& classText = chunks.back().classText;  // valid until the next chunk is read
    const uint32_t index = chunks.back().objectIndex;
    const uint16_t version = chunks.back().version;
    const char kind = classText.empty() ? '\0' : classText[0];

    if (kind == '%') {
        SkipChunk(true);
        return nullptr;
    }
    if (kind == zARC_CLASS_REFERENCE[0]) {
        if (index >= objects.Count()) {
            Refuse(zSTRING("D: zArchiver(::ReadObject): objRef, illegal object index: ") + zSTRING(static_cast<unsigned>(index)));
            return nullptr;
        }
        zCObject* found = objects.Get(index);
        if (!found) {
            Refuse(zSTRING("D: zArchiver(::ReadObject): objRef, referenced object has not been read, object index: ") +
                   zSTRING(static_cast<unsigned>(index)));
            return nullptr;
        }
        SkipChunk(true);
        if (objectUseThis) return objectUseThis;
        found->AddReference();
        return found;
    }

    zCObject* object = objectUseThis;
    if (objectUseThis) {
        zCClassDef* fileClass = GetClassDefFromString(classText);
        zCClassDef* objectClass = objectUseThis->GetClassDescriptor();
        // Binary entries have no names: only the class itself can read them.
        // Text entries are found by name, so a related class will do.
        const bool fits = binary ? fileClass == objectClass
                                 : fileClass && (zCClassDef::IsSubclassOf(objectClass, fileClass) ||
                                                 zCClassDef::IsSubclassOf(fileClass, objectClass));
        if (!fits) {
            zERR_FAULT(zSTRING("D: zArchiver(::ReadObject): skipping object-chunk, class from file does not match class from 'objectUseThis', file: ") +
                       (fileClass ? fileClass->GetClassName() : zSTRING("%")) + ", obj: " + objectClass->GetClassName());
            if (!RegisterObject(index, objectUseThis)) return nullptr;
            SkipChunk(true);
            return objectUseThis;
        }
    } else {
        object = CreateObject(classText);
        if (!object) {
            SkipChunk(true);
            return nullptr;
        }
    }

    if (binary && version != object->GetClassDescriptor()->GetArchiveVersionSum()) {
        SkipChunk(true);
        if (objectUseThis) return objectUseThis;
        object->Release();
        return nullptr;
    }
    if (!RegisterObject(index, object)) {
        if (!objectUseThis) object->Release();
        return nullptr;
    }
    object->ReadFromArchive(*this);
    // Chunks the object left open are left with it.
    LeaveChunksTo(outerDepth);
    if (damaged) {
        if (!objectUseThis) object->Release();
        return nullptr;
    }
    return object;
}

zCObject* zCArchiverGeneric::ReadObject(zCObject* objectUseThis) { return ReadObject("", objectUseThis); }

// ---------------------------------------------------------------------------
// Self-test

void zCArchiverGeneric::TestClassArchiving(zTTestClassCallback callback) {
    const int numClasses = zCClassDef::GetNumClassDefs();
    for (int c = 0; c < numClasses; ++c) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(c);
        if (!classDef || classDef->IsAbstract()) continue;
        int numVariants = 1;
        if (callback) callback(nullptr, 0, classDef, numVariants);
        zArcTrace(zSTRING("D: ARC: >>> Testing class: ") + classDef->GetClassName());
        for (int variant = 0; variant < numVariants; ++variant) {
            for (int testMode = 0; testMode < 4; ++testMode) {
                const int arcMode = testMode % 2 == 0 ? zARC_MODE_BINARY : zARC_MODE_ASCII;
                zCObject* a = classDef->CreateNewInstance();
                zCObject* b = classDef->CreateNewInstance();
                zCArchiver* arcWrite = zarcFactory.OpenWriteNewBuffer(arcMode, testMode / 2, zARC_FLAG_QUIET);
                if (!a || !b || !arcWrite) {
                    zERR_FAULT(zSTRING("D: ARC: could not set up the test of class ") + classDef->GetClassName());
                    if (arcWrite) arcWrite->Release();
                    if (a) a->Release();
                    if (b) b->Release();
                    continue;
                }
                if (callback) callback(a, variant, nullptr, numVariants);
                arcWrite->WriteObject(a);
                zCBuffer* buffer = arcWrite->GetBuffer();

                bool skipped = false, missing = false, outOfOrder = false;
                for (zCObject* target : {a, b}) {
                    zCArchiver* arcRead = buffer ? zarcFactory.OpenReadBuffer(*buffer, zARC_FLAG_QUIET) : nullptr;
                    auto* generic = zDYNAMIC_CAST<zCArchiverGeneric>(arcRead);
                    if (!generic) {
                        zERR_FAULT(zSTRING("D: ARC: test archive could not be read back, class ") + classDef->GetClassName());
                        if (arcRead) arcRead->Release();
                        break;
                    }
                    generic->ClearTestFlags();
                    generic->ReadObject(target);
                    skipped |= generic->GetTestContentSkipped();
                    missing |= generic->GetTestEntryMissing();
                    outOfOrder |= generic->GetTestEntryOutOfOrder();
                    generic->Close();
                    generic->Release();
                }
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
