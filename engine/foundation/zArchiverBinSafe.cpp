#include "engine/foundation/zArchiverBinSafe.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zError.h"

#include <algorithm>
#include <cstring>

zCLASS_DEFINITION(zCArchiverBinSafe, zCArchiver, 0, 0)

namespace {

constexpr uint32_t kBodyVersion = 2;
constexpr uint32_t kMaxLength = 0xFFFF;  // lengths are stored in 16 bits

inline bool IsEndMarker(std::string_view t) { return t.size() >= 2 && t[0] == '[' && t[1] == ']'; }


}  // namespace

// ---------------------------------------------------------------------------
// zCArchiveNameTable

uint32_t zCArchiveNameTable::Hash(std::string_view name) {
    uint32_t hash = 0;
    for (const char c : name) hash = hash * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return hash;
}

void zCArchiveNameTable::Clear() {
    heads.clear();
    nodes.clear();
}

int64_t zCArchiveNameTable::Find(std::string_view name) const {
    if (heads.empty()) return -1;
    for (int32_t n = heads[Hash(name) % NUM_BUCKETS]; n >= 0; n = nodes[static_cast<size_t>(n)].next)
        if (nodes[static_cast<size_t>(n)].name == name) return nodes[static_cast<size_t>(n)].index;
    return -1;
}

void zCArchiveNameTable::Add(std::string_view name, uint32_t index, uint32_t bucket) {
    if (bucket >= NUM_BUCKETS) return;
    if (heads.empty()) heads.assign(NUM_BUCKETS, -1);
    nodes.push_back(Node{heads[bucket], index, std::string(name)});
    heads[bucket] = static_cast<int32_t>(nodes.size() - 1);
}

// ---------------------------------------------------------------------------
// Opening and closing

zCArchiverBinSafe::~zCArchiverBinSafe() { Close(); }

void zCArchiverBinSafe::Refuse(const zSTRING& fault) {
    if (damaged) return;
    damaged = true;
    zERR_FAULT(fault);
}

void zCArchiverBinSafe::Trace(const char* what) {
    if (trace && !(arcFlags & zARC_FLAG_QUIET) && mode >= 0 && mode <= 3)
        zArcTrace(zSTRING(what) + zARC_MODE_NAMES[mode] + ") ..");
}

bool zCArchiverBinSafe::OpenWriteBuffer(zCBuffer* buffer, int newMode, int newSaveGame, int newFlags, int ownsBuffer) {
    Close();
    if (!buffer || newMode < 0 || newMode > 3) return false;
    damaged = false;
    inBuffer = 1;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    owns = ownsBuffer;
    state = STATE_WRITING;
    trace = mode != zARC_MODE_ASCII_PROPS;
    buffer->SwitchAccessMode(1);
    stream.AttachBuffer(buffer, true);
    Trace("D: ARC: Writing archive buffer (");
    WriteBodyHeader();
    return true;
}

bool zCArchiverBinSafe::OpenWriteFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    if (!file) return false;
    auto access = zArcWrapEngineFile(file, ownsFile != 0);
    if (!access) return false;
    return OpenWriteOn(access.release(), newMode, newSaveGame, newFlags, 0);
}

bool zCArchiverBinSafe::OpenWriteOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    std::unique_ptr<zCArchiveFile> access(file);
    Close();
    if (!access || newMode < 0 || newMode > 3) return false;
    damaged = false;
    inBuffer = 0;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    owns = 1;
    state = STATE_WRITING;
    trace = mode != zARC_MODE_ASCII_PROPS;
    stream.AttachFile(std::move(access), true, origin);
    WriteBodyHeader();
    return true;
}

bool zCArchiverBinSafe::BeginRead(int newMode, int newSaveGame, int newFlags) {
    damaged = false;
    mode = newMode;
    saveGame = newSaveGame;
    arcFlags = newFlags;
    state = STATE_READING;
    if (stream.AtEnd() || !ReadHeader()) {
        Close();
        return false;
    }
    trace = mode != zARC_MODE_ASCII_PROPS;
    return true;
}

bool zCArchiverBinSafe::OpenReadBuffer(zCBuffer& buffer, int newMode, int newSaveGame, int newFlags) {
    Close();
    if (newMode < 0 || newMode > 3) return false;
    inBuffer = 1;
    owns = 0;
    buffer.SwitchAccessMode(0);
    stream.AttachBuffer(&buffer, false);
    if (!BeginRead(newMode, newSaveGame, newFlags)) return false;
    Trace("D: ARC: Reading archive buffer (");
    return true;
}

bool zCArchiverBinSafe::OpenReadFile(zFILE* file, int newMode, int newSaveGame, int newFlags, int ownsFile) {
    if (!file) return false;
    auto access = zArcWrapEngineFile(file, ownsFile != 0);
    if (!access) return false;
    return OpenReadOn(access.release(), newMode, newSaveGame, newFlags, 0);
}

bool zCArchiverBinSafe::OpenReadOn(zCArchiveFile* file, int newMode, int newSaveGame, int newFlags, int64_t origin) {
    std::unique_ptr<zCArchiveFile> access(file);
    Close();
    if (!access || newMode < 0 || newMode > 3) return false;
    inBuffer = 0;
    owns = 1;
    stream.AttachFile(std::move(access), false, origin);
    return BeginRead(newMode, newSaveGame, newFlags);
}

void zCArchiverBinSafe::FinishWriting() {
    if (!stream.IsAttached()) return;
    const int64_t end = stream.GetPos();
    stream.SetPos(nameTablePos);
    stream.WriteU32(static_cast<uint32_t>(end));
    stream.SetPos(end);
    stream.WriteU32(names.Count());
    names.ForEach([this](const std::string& name, uint32_t index, uint32_t bucket) {
        stream.WriteU16(static_cast<uint16_t>(name.size()));
        stream.WriteU16(static_cast<uint16_t>(index));
        stream.WriteU32(bucket);
        stream.Write(name);
    });
    StoreObjectCount();
    names.Clear();
}

void zCArchiverBinSafe::Close() {
    if (state == STATE_CLOSED) return;
    if (state == STATE_WRITING) {
        FinishWriting();
        stream.Flush();
    }
    if (owns && trace && !(arcFlags & zARC_FLAG_QUIET))
        zArcTrace(zSTRING("D: ARC: .. Closing (") + zSTRING(static_cast<int>(objects.Count())) + " objects)");
    const bool writeFailed = state == STATE_WRITING && stream.Failed();
    if (inBuffer)
        DeleteBuffer();
    else
        stream.Detach();
    if (writeFailed) zERR_FAULT("D: zArchiver(zCArchiverBinSafe::Close): the archive could not be written completely");
    objects.Clear();
    chunks.clear();
    names.Clear();
    chainClasses.clear();
    owns = 0;
    inBuffer = 0;
    state = STATE_CLOSED;
}

void zCArchiverBinSafe::DeleteBuffer() {
    zCBuffer* buffer = stream.GetBufferObject();
    if (!buffer) return;
    stream.Detach();
    if (owns) delete buffer;
    owns = 0;
}

// ---------------------------------------------------------------------------
// Low-level output

void zCArchiverBinSafe::WriteBodyHeader() {
    stream.WriteU32(kBodyVersion);
    objectCountPos = stream.GetPos();
    stream.WriteU32(0);
    nameTablePos = stream.GetPos();
    stream.WriteU32(0);
    valuesStart = stream.GetPos();
}

void zCArchiverBinSafe::StoreObjectCount() {
    if (state != STATE_WRITING || !stream.IsAttached()) return;
    const int64_t pos = stream.GetPos();
    stream.SetPos(objectCountPos);
    stream.WriteU32(objects.Count());
    stream.SetPos(pos);
}

void zCArchiverBinSafe::WriteTypedValue(uint8_t tag, const void* data, uint32_t size) {
    if (!Writing()) return;
    stream.WriteU8(tag);
    if (tag == TAG_STRING || tag == TAG_RAW || tag == TAG_RAW_FLOAT) stream.WriteU16(static_cast<uint16_t>(size));
    stream.Write(data, size);
}

void zCArchiverBinSafe::WriteBinary(const void* data, int size) {
    if (size > 0 && Writing()) stream.Write(data, static_cast<size_t>(size));
}

void zCArchiverBinSafe::WriteMarker(std::string_view t) {
    WriteTypedValue(TAG_STRING, t.data(), static_cast<uint32_t>(std::min<size_t>(t.size(), kMaxLength)));
}

void zCArchiverBinSafe::WriteText(const char* t) {
    const std::string_view v = zArcCText(t);
    if (!v.empty()) WriteMarker(v);
}

void zCArchiverBinSafe::WriteLine(const char* t) { WriteText(t); }

int zCArchiverBinSafe::GetWritePosition() { return static_cast<int>(stream.GetPos()); }
void zCArchiverBinSafe::SetWritePosition(int position) { stream.SetPos(position); }
int zCArchiverBinSafe::GetReadPosition() { return static_cast<int>(stream.GetPos()); }
void zCArchiverBinSafe::SetReadPosition(int position) {
    if (stream.GetPos() != position) stream.SetPos(position);
}

// ---------------------------------------------------------------------------
// Writing entries

bool zCArchiverBinSafe::WriteEntryName(const char* name) {
    const std::string_view n = zArcCText(name);
    int64_t index = names.Find(n);
    if (index < 0) {
        // The name table stores lengths and indices in 16 bits.
        if (n.size() > kMaxLength || names.Count() > kMaxLength) {
            zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteASCIILine): entry name refused, too long or too many names: \"") +
                       zSTRING(n.data(), std::min<size_t>(n.size(), 64)));
            return false;
        }
        index = names.Count();
        names.Add(n, static_cast<uint32_t>(index), zCArchiveNameTable::Hash(n) % zCArchiveNameTable::NUM_BUCKETS);
    }
    const auto i = static_cast<uint32_t>(index);
    stream.WriteU8(TAG_ENTRY_NAME);
    stream.WriteU32(i);
    return true;
}

void zCArchiverBinSafe::WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) {
    (void)typeText;
    (void)value;
    if (!Writing()) return;
    if (!IsStringValid(name))
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteASCIILine): string contains illegal characters: \"") + zSTRING(name) +
                   " / ");
    WriteEntryName(name);
}

void zCArchiverBinSafe::WriteInt(const char* name, int value) {
    if (!Writing()) return;
    WriteASCIILine(name, "int", zSTRING_Empty);
    stream.WriteU8(TAG_INT);
    stream.WriteU32(static_cast<uint32_t>(value));
}

void zCArchiverBinSafe::WriteByte(const char* name, uint8_t value) {
    if (!Writing()) return;
    WriteASCIILine(name, "int", zSTRING_Empty);
    WriteTypedValue(TAG_BYTE, &value, 1);
}

void zCArchiverBinSafe::WriteWord(const char* name, uint16_t value) {
    if (!Writing()) return;
    WriteASCIILine(name, "int", zSTRING_Empty);
    stream.WriteU8(TAG_WORD);
    stream.WriteU16(value);
}

void zCArchiverBinSafe::WriteFloat(const char* name, float value) {
    if (!Writing()) return;
    WriteASCIILine(name, "float", zSTRING_Empty);
    stream.WriteU8(TAG_FLOAT);
    stream.WriteF32(value);
}

void zCArchiverBinSafe::WriteBool(const char* name, int value) {
    if (!Writing()) return;
    WriteASCIILine(name, "bool", zSTRING_Empty);
    stream.WriteU8(TAG_BOOL);
    stream.WriteU32(static_cast<uint32_t>(value));
}

void zCArchiverBinSafe::WriteString(const char* name, const zSTRING& value) {
    if (!Writing()) return;
    std::string_view v = zArcCText(value);
    if (v.size() > kMaxLength) {
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteString): string longer than 65535 bytes, cut: ") + zSTRING(name));
        v = v.substr(0, kMaxLength);
    }
    WriteASCIILine(name, "string", zSTRING_Empty);
    WriteTypedValue(TAG_STRING, v.data(), static_cast<uint32_t>(v.size()));
}

void zCArchiverBinSafe::WriteVec3(const char* name, const zVECTOR3& value) {
    if (!Writing()) return;
    WriteASCIILine(name, "vec3", zSTRING_Empty);
    stream.WriteU8(TAG_VEC3);
    stream.WriteF32(value.x);
    stream.WriteF32(value.y);
    stream.WriteF32(value.z);
}

void zCArchiverBinSafe::WriteColor(const char* name, const zRGBA& value) {
    if (!Writing()) return;
    WriteASCIILine(name, "color", zSTRING_Empty);
    const uint8_t bytes[4] = {value.b, value.g, value.r, value.alpha};
    WriteTypedValue(TAG_COLOR, bytes, 4);
}

void zCArchiverBinSafe::WriteRaw(const char* name, const void* data, uint32_t size) {
    if (!Writing()) return;
    if (size > kMaxLength) {
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteRaw): raw block longer than 65535 bytes, not written: ") + zSTRING(name));
        return;
    }
    WriteASCIILine(name, "raw", zSTRING_Empty);
    WriteTypedValue(TAG_RAW, data, size);
}

void zCArchiverBinSafe::WriteRawFloat(const char* name, const void* data, uint32_t size) {
    if (!Writing()) return;
    if (size % 4 != 0) {
        zERR_FATAL(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteRawFloat): raw float buffer has illegal size (mod4!=0): ") +
                   zSTRING(static_cast<unsigned>(size)));
        return;
    }
    if (size > kMaxLength) {
        zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::WriteRawFloat): raw float block longer than 65535 bytes, not written: ") +
                   zSTRING(name));
        return;
    }
    WriteASCIILine(name, "rawFloat", zSTRING_Empty);
    WriteTypedValue(TAG_RAW_FLOAT, data, size);
}

void zCArchiverBinSafe::WriteEnum(const char* name, const char* choices, int value) {
    (void)choices;
    if (!Writing()) return;
    WriteASCIILine(name, "enum", zSTRING_Empty);
    stream.WriteU8(TAG_ENUM);
    stream.WriteU32(static_cast<uint32_t>(value));
}

void zCArchiverBinSafe::WriteGroupBegin(const char* name) { (void)name; }
void zCArchiverBinSafe::WriteGroupEnd(const char* name) { (void)name; }

// ---------------------------------------------------------------------------
// Writing chunks and objects

void zCArchiverBinSafe::WriteChunkStart(const char* name, const char* classText, uint16_t version,
                                        uint32_t objectIndex) {
    if (!Writing()) return;
    std::string_view n = zArcCText(name);
    std::string_view c = zArcCText(classText);
    if (n.empty()) n = "%";
    if (c.empty()) c = "%";
    text.clear();
    text += '[';
    text.append(n);
    text += ' ';
    text.append(c);
    text += ' ';
    zArcAppendInt(text, version);
    text += ' ';
    zArcAppendInt(text, objectIndex);
    text += ']';
    WriteMarker(text);
    chunks.push();
}

void zCArchiverBinSafe::WriteChunkStart(const char* name, uint16_t version) { WriteChunkStart(name, "", version, 0); }

void zCArchiverBinSafe::WriteChunkEnd() {
    if (!Writing()) return;
    if (chunks.empty()) {
        zERR_FATAL("D: zArchiver(zCArchiverBinSafe::WriteChunkEnd): write chunk end with no open chunk !");
        return;
    }
    chunks.pop_back();
    WriteMarker("[]");
}

const zSTRING& zCArchiverBinSafe::ClassChainOf(zCClassDef* classDef) {
    auto it = classChains.find(classDef);
    if (it == classChains.end()) it = classChains.emplace(classDef, zArcClassChain(classDef)).first;
    return it->second;
}

void zCArchiverBinSafe::WriteObject(const char* name, zCObject& object) {
    if (!Writing()) return;
    // Class chains and version checksums exist once the registration is closed.
    if (!zCClassDef::IsRegistrationClosed()) zCClassDef::CloseRegistration();
    zCClassDef* classDef = object.GetClassDescriptor();
    if (!classDef) {
        zERR_FATAL("D: zArchiver(zCArchiverBinSafe::WriteObject): zCObject without ClassDef, zCLASS_.. macros missing");
        return;
    }
    if (classDef->GetClassFlags() & zCLASS_FLAG_NO_ARCHIVE) {
        WriteChunkStart(name, zARC_CLASS_NULL, 0, 0);
        WriteChunkEnd();
        return;
    }
    const uint32_t index = objects.Append(&object);
    WriteChunkStart(name, ClassChainOf(classDef).c_str(), classDef->GetArchiveVersionSum(), index);
    object.WriteToArchive(*this);
    WriteChunkEnd();
}

void zCArchiverBinSafe::WriteObject(const char* name, zCObject* object) {
    if (!Writing()) return;
    if (!object || (object->GetClassDescriptor()->GetClassFlags() & zCLASS_FLAG_NO_ARCHIVE)) {
        WriteChunkStart(name, zARC_CLASS_NULL, 0, 0);
        WriteChunkEnd();
        return;
    }
    // Every object in the list was written whole, so the written-objects map
    // answers what a walk through the list would.
    const int64_t index = objects.FindWritten(object);
    if (index >= 0) {
        WriteChunkStart(name, zARC_CLASS_REFERENCE, 0, static_cast<uint32_t>(index));
        WriteChunkEnd();
        return;
    }
    WriteObject(name, *object);
}

void zCArchiverBinSafe::WriteObject(zCObject* object) { WriteObject("", object); }

// ---------------------------------------------------------------------------
// Buffers and shared settings

zCBuffer* zCArchiverBinSafe::GetBuffer() {
    StoreObjectCount();
    stream.Flush();
    return inBuffer ? stream.GetBufferObject() : nullptr;
}

void zCArchiverBinSafe::GetBufferString(zSTRING& result) {
    result.clear();
    zCBuffer* buffer = stream.GetBufferObject();
    if (mode == zARC_MODE_BINARY || !inBuffer || !buffer || !Writing()) return;
    StoreObjectCount();
    stream.WriteU8(0);
    stream.Flush();
    buffer->SetPosBytes(0);
    const auto* data = reinterpret_cast<const char*>(buffer->GetDataPtr());
    if (data) result.assign(data, strnlen(data, buffer->GetUsedBytes()));
}

void zCArchiverBinSafe::SetStringEOL(const zSTRING& eol) { zArcStringEOL() = eol; }
zSTRING zCArchiverBinSafe::GetStringEOL() { return zArcStringEOL(); }

bool zCArchiverBinSafe::IsStringValid(const char* t) { return !t || std::strpbrk(t, "%[]\xA7") == nullptr; }

zFILE* zCArchiverBinSafe::GetFile() {
    zCArchiveFile* access = stream.GetFileAccess();
    return access ? access->GetFile() : nullptr;
}

// ---------------------------------------------------------------------------
// Reading: the body header and values

bool zCArchiverBinSafe::ReadBodyHeader() { return ReadHeader(); }

bool zCArchiverBinSafe::ReadHeader() {
    const uint32_t version = stream.ReadU32();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive ends inside its body header");
        return false;
    }
    if (version < kBodyVersion) {
        Refuse(zSTRING("OH: ReadHeader - old and defect version of ArchiverBinSafe found. This version is no longer supported. V") +
               zSTRING(static_cast<unsigned>(version)));
        return false;
    }
    const uint32_t count = stream.ReadU32();
    const uint32_t tablePos = stream.ReadU32();
    const int64_t bodyPos = stream.GetPos();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive ends inside its body header");
        return false;
    }
    if (count > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES + 1) {
        Refuse(zSTRING("D: zArchiver(zCArchiverBinSafe::ReadHeader): the archive cannot hold the objects it counts: ") +
               zSTRING(static_cast<unsigned>(count)));
        return false;
    }
    if (tablePos < bodyPos || int64_t(tablePos) + 4 > stream.GetDataEnd()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table lies outside the archive");
        return false;
    }
    objects.Grow(count);

    stream.SetPos(tablePos);
    const uint32_t numNames = stream.ReadU32();
    if (int64_t(numNames) * 8 > stream.Remaining()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table counts more names than it holds");
        return false;
    }
    names.Clear();
    std::string name;
    for (uint32_t i = 0; i < numNames; ++i) {
        const uint16_t length = stream.ReadU16();
        const uint16_t index = stream.ReadU16();
        const uint32_t bucket = stream.ReadU32();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadHeader): the name table is damaged");
            return false;
        }
        name.resize(length);
        stream.Read(name.data(), length);
        names.Add(name, index, bucket);  // records with a bucket of 97 or more are left out
    }
    stream.SetPos(bodyPos);
    // The values end where the name table begins.
    stream.SetLimit(tablePos);
    valuesStart = bodyPos;
    return true;
}

bool zCArchiverBinSafe::SkipPayload(uint8_t tag) {
    int64_t size = 0;
    switch (tag) {
        case TAG_STRING:
        case TAG_RAW:
        case TAG_RAW_FLOAT: size = stream.ReadU16(); break;
        case TAG_BYTE: size = 1; break;
        case TAG_WORD: size = 2; break;
        case TAG_VEC3: size = 12; break;
        case TAG_INT:
        case TAG_FLOAT:
        case TAG_BOOL:
        case TAG_COLOR:
        case TAG_ENUM:
        case TAG_ENTRY_NAME: size = 4; break;
        default: size = 0; break;
    }
    if (stream.Failed() || !stream.Skip(size)) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): the archive ends inside a value");
        return false;
    }
    return true;
}

bool zCArchiverBinSafe::SkipNextValue() {
    if (stream.AtEnd()) return true;
    const uint8_t tag = stream.ReadU8();
    return SkipPayload(tag);
}

bool zCArchiverBinSafe::ReadTypedValue(uint8_t tag, void* data, uint32_t size) {
    if (!Reading()) return false;
    const uint8_t found = stream.ReadU8();
    if (stream.Failed()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): the archive ends before a value");
        return false;
    }
    if (found != tag) {
        SkipPayload(found);
        return false;
    }
    if (tag == TAG_STRING || tag == TAG_RAW || tag == TAG_RAW_FLOAT) {
        const uint16_t length = stream.ReadU16();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): a value runs past the end of the archive");
            return false;
        }
        if (tag == TAG_STRING) {
            auto* out = static_cast<zSTRING*>(data);
            out->resize(length);
            stream.Read(out->data(), length);
            if (const void* zero = std::memchr(out->data(), 0, length))  // the text ends at a zero byte
                out->resize(static_cast<size_t>(static_cast<const char*>(zero) - out->data()));
        } else {
            const uint32_t take = std::min<uint32_t>(length, size);
            stream.Read(data, take);
            stream.Skip(length - take);
        }
        return true;
    }
    if (int64_t(size) > stream.Remaining()) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadTypedValue): a value runs past the end of the archive");
        return false;
    }
    return stream.Read(data, size);
}

zCArchiverBinSafe::NextValue zCArchiverBinSafe::ReadNextValue(uint32_t& nameIndex) {
    if (stream.AtEnd() || damaged) return NextValue::END;
    const uint8_t tag = stream.ReadU8();
    if (tag == TAG_STRING) {
        const uint16_t length = stream.ReadU16();
        if (stream.Failed() || length > stream.Remaining()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadLine): a value runs past the end of the archive");
            return NextValue::END;
        }
        text.resize(length);
        stream.Read(text.data(), length);
        if (const void* zero = std::memchr(text.data(), 0, length))
            text.resize(static_cast<size_t>(static_cast<const char*>(zero) - text.data()));
        return NextValue::TEXT;
    }
    if (tag == TAG_ENTRY_NAME) {
        nameIndex = stream.ReadU32();
        if (stream.Failed()) {
            Refuse("D: zArchiver(zCArchiverBinSafe::ReadLine): the archive ends inside a value");
            return NextValue::END;
        }
        return NextValue::ENTRY_NAME;
    }
    return SkipPayload(tag) ? NextValue::OTHER : NextValue::END;
}

void zCArchiverBinSafe::ReadLine(zSTRING& line) {
    if (!Reading()) return;
    uint32_t index = 0;
    if (ReadNextValue(index) == NextValue::TEXT) line.assign(text);
}

void zCArchiverBinSafe::ReadBinaryString(zSTRING& t) { ReadLine(t); }

int zCArchiverBinSafe::ReadBinary(void* buffer, int size) {
    if (size <= 0 || !Reading()) return 0;
    if (stream.Read(buffer, static_cast<size_t>(size))) return size;
    Refuse("D: zArchiver(zCArchiverBinSafe::ReadBinary): the archive ends inside a value");
    return 0;
}

bool zCArchiverBinSafe::EndOfArchive() { return state != STATE_READING || damaged || stream.AtEnd(); }

// ---------------------------------------------------------------------------
// Reading: chunks

bool zCArchiverBinSafe::FindChunkStart(const char* name, zSTRING& line) {
    line.clear();
    if (!Reading()) return false;
    const std::string_view wanted = zArcCText(name);
    const int64_t start = stream.GetPos();
    int cycles = noReadSearchCycles ? 1 : 0;
    uint32_t index = 0;
    for (;;) {
        const NextValue next = ReadNextValue(index);
        if (next == NextValue::END) return false;
        // An entry's value is data, whatever its text looks like.
        if (next == NextValue::ENTRY_NAME) {
            if (!SkipNextValue()) return false;
            continue;
        }
        if (next != NextValue::TEXT || text.empty() || text[0] != '[') continue;
        if (IsEndMarker(text)) {
            if (cycles != 1 && !chunks.empty()) {
                stream.SetPos(chunks.back().startPos);
                ++cycles;
                continue;
            }
            stream.SetPos(start);
            return false;
        }
        if (!wanted.empty() && zArcChunkLineName(text) != wanted) {
            SkipChunk(false);
            continue;
        }
        line.assign(text);
        return true;
    }
}

bool zCArchiverBinSafe::ReadChunkStart(const char* name) {
    if (!Reading()) return false;
    if (chunks.size() >= static_cast<size_t>(zARC_MAX_OPEN_CHUNKS)) {
        Refuse("D: zArchiver(zCArchiverBinSafe::ReadChunkStart): chunks nested too deeply, archive refused");
        return false;
    }
    if (!FindChunkStart(name, chunkLine)) return false;
    zTChunkRecord& record = chunks.push();
    zArcParseChunkLine(chunkLine, record);
    record.startPos = stream.GetPos();
    return true;
}

bool zCArchiverBinSafe::ReadChunkStart(zSTRING& name, uint16_t& version) {
    if (!ReadChunkStart("")) {
        name.clear();
        return false;
    }
    name = chunks.back().name;
    version = chunks.back().version;
    return true;
}

bool zCArchiverBinSafe::ReadChunkStart(const char* name, uint16_t& version) {
    if (!ReadChunkStart(name)) return false;
    version = chunks.back().version;
    return true;
}

void zCArchiverBinSafe::SkipChunk(bool remove) {
    if (chunks.empty() || state != STATE_READING) return;
    int depth = 1;
    uint32_t index = 0;
    while (depth > 0) {
        const NextValue next = ReadNextValue(index);
        if (next == NextValue::END) break;
        if (next == NextValue::ENTRY_NAME) {
            if (!SkipNextValue()) break;
            continue;
        }
        if (next != NextValue::TEXT || text.empty() || text[0] != '[') continue;
        depth += IsEndMarker(text) ? -1 : 1;
    }
    if (remove) chunks.pop_back();
}

void zCArchiverBinSafe::ReadChunkEnd() { SkipChunk(true); }
void zCArchiverBinSafe::SkipOpenChunk() { SkipChunk(true); }

void zCArchiverBinSafe::LeaveChunksTo(size_t depth) {
    while (chunks.size() > depth) SkipChunk(true);
}

uint16_t zCArchiverBinSafe::GetCurrentChunkVersion() {
    return state == STATE_READING && !chunks.empty() ? chunks.back().version : 0;
}

zCObject* zCArchiverBinSafe::GetParentObject() {
    if (state != STATE_READING || chunks.size() < 2) return nullptr;
    for (size_t i = chunks.size() - 1; i-- > 0;) {
        const zSTRING& classText = chunks[i].classText;
        if (!classText.empty() && classText[0] != '%') return objects.Get(chunks[i].objectIndex);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reading: entries

bool zCArchiverBinSafe::FindEntry(const char* name, zSTRING& value) {
    (void)value;
    if (!Reading()) return false;
    const int64_t wanted = names.Find(zArcCText(name));
    if (wanted < 0) {
        zArcCountMissingEntry(name);
        return false;
    }
    int cycles = noReadSearchCycles ? 1 : 0;
    uint32_t index = 0;
    for (;;) {
        const NextValue next = ReadNextValue(index);
        if (next == NextValue::END) break;
        if (next == NextValue::ENTRY_NAME) {
            if (index == wanted) return true;
            // The value behind another entry's name is data, whatever its text looks like.
            if (!SkipNextValue()) break;
            continue;
        }
        if (next != NextValue::TEXT || text.empty() || text[0] != '[') continue;
        if (IsEndMarker(text)) {
            if (chunks.empty()) return false;
            stream.SetPos(chunks.back().startPos);
            if (cycles == 1) return false;
            cycles = 1;
        } else {
            SkipChunk(false);
        }
    }
    if (!chunks.empty() && !damaged) stream.SetPos(chunks.back().startPos);
    return false;
}

template <class T>
bool zCArchiverBinSafe::ReadFixed(const char* name, uint8_t tag, T& value) {
    zSTRING unused;
    if (!FindEntry(name, unused)) return false;
    T v;
    if (!ReadTypedValue(tag, &v, sizeof(T))) return false;
    value = v;
    return true;
}

bool zCArchiverBinSafe::ReadInt(const char* name, int& value) {
    uint8_t b[4];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_INT, b, 4)) return false;
    value = static_cast<int>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

bool zCArchiverBinSafe::ReadByte(const char* name, uint8_t& value) { return ReadFixed(name, TAG_BYTE, value); }

bool zCArchiverBinSafe::ReadWord(const char* name, uint16_t& value) {
    uint8_t b[2];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_WORD, b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool zCArchiverBinSafe::ReadFloat(const char* name, float& value) {
    uint8_t b[4];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_FLOAT, b, 4)) return false;
    std::memcpy(&value, b, 4);
    return true;
}

bool zCArchiverBinSafe::ReadBool(const char* name, int& value) {
    uint8_t b[4];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_BOOL, b, 4)) return false;
    value = static_cast<int>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

bool zCArchiverBinSafe::ReadString(const char* name, zSTRING& value) {
    zSTRING unused;
    if (!FindEntry(name, unused)) return false;
    zSTRING v;
    if (!ReadTypedValue(TAG_STRING, &v, 0)) return false;
    value = std::move(v);
    return true;
}

bool zCArchiverBinSafe::ReadVec3(const char* name, zVECTOR3& value) {
    uint8_t b[12];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_VEC3, b, 12)) return false;
    std::memcpy(&value.x, b, 4);
    std::memcpy(&value.y, b + 4, 4);
    std::memcpy(&value.z, b + 8, 4);
    return true;
}

bool zCArchiverBinSafe::ReadColor(const char* name, zRGBA& value) {
    uint8_t b[4];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_COLOR, b, 4)) return false;
    value.b = b[0];
    value.g = b[1];
    value.r = b[2];
    value.alpha = b[3];
    return true;
}

bool zCArchiverBinSafe::ReadEnum(const char* name, int& value) {
    uint8_t b[4];
    zSTRING unused;
    if (!FindEntry(name, unused) || !ReadTypedValue(TAG_ENUM, b, 4)) return false;
    value = static_cast<int>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
}

int zCArchiverBinSafe::ReadInt(const char* name) {
    int v = 0;
    ReadInt(name, v);
    return v;
}
uint8_t zCArchiverBinSafe::ReadByte(const char* name) {
    uint8_t v = 0;
    ReadByte(name, v);
    return v;
}
uint16_t zCArchiverBinSafe::ReadWord(const char* name) {
    uint16_t v = 0;
    ReadWord(name, v);
    return v;
}
float zCArchiverBinSafe::ReadFloat(const char* name) {
    float v = 0.0f;
    ReadFloat(name, v);
    return v;
}
int zCArchiverBinSafe::ReadBool(const char* name) {
    int v = 0;
    ReadBool(name, v);
    return v;
}
zSTRING zCArchiverBinSafe::ReadString(const char* name) {
    zSTRING v;
    ReadString(name, v);
    return v;
}
zVECTOR3 zCArchiverBinSafe::ReadVec3(const char* name) {
    zVECTOR3 v(0, 0, 0);
    ReadVec3(name, v);
    return v;
}
zRGBA zCArchiverBinSafe::ReadColor(const char* name) {
    zRGBA v(0, 0, 0, 0);
    ReadColor(name, v);
    return v;
}
int zCArchiverBinSafe::ReadEnum(const char* name) {
    int v = 0;
    ReadEnum(name, v);
    return v;
}

void zCArchiverBinSafe::ReadRaw(const char* name, void* buffer, uint32_t size) {
    zSTRING unused;
    if (FindEntry(name, unused)) ReadTypedValue(TAG_RAW, buffer, size);
}

void zCArchiverBinSafe::ReadRawFloat(const char* name, void* buffer, uint32_t size) {
    zSTRING unused;
    if (FindEntry(name, unused)) ReadTypedValue(TAG_RAW_FLOAT, buffer, size);
}

// ---------------------------------------------------------------------------
// Reading: objects

zCClassDef* zCArchiverBinSafe::GetClassDefFromString(const zSTRING& classChain) {
    auto it = chainClasses.find(classChain);
    if (it != chainClasses.end()) return it->second;
    zCClassDef* classDef = zArcFindClassOfChain(classChain);
    chainClasses.emplace(classChain, classDef);
    return classDef;
}

zCObject* zCArchiverBinSafe::CreateObject(const zSTRING& classChain) {
    zCClassDef* classDef = GetClassDefFromString(classChain);
    if (!classDef) return nullptr;
    zCObject* object = classDef->CreateNewInstance();
    if (!object) zERR_FAULT(zSTRING("D: zArchiver(zCArchiverBinSafe::CreateObject): could not create object for: ") + classChain);
    return object;
}

bool zCArchiverBinSafe::RegisterObject(uint32_t index, zCObject* object) {
    if (int64_t(index) > stream.GetDataEnd() / zARC_MIN_OBJECT_BYTES) {
        Refuse(zSTRING("D: zArchiver(::ReadObject): object index out of range, archive refused: ") +
               zSTRING(static_cast<unsigned>(index)));
        return false;
    }
    if (objects.Get(index)) {
        Refuse("D: zArchiver(::ReadObject): Archiver tried to overwrite object in its list. Did you try to load an incompatible savegame?");
        return false;
    }
    objects.Put(index, object);
    return true;
}

zCObject* zCArchiverBinSafe::ReadObject(const char* name, zCObject* objectUseThis) {
    if (!Reading()) return damaged ? nullptr : objectUseThis;
    if (!ReadChunkStart(name)) return damaged ? nullptr : objectUseThis;
    const size_t outerDepth = chunks.size() - 1;
    const zSTRING& classText = chunks.back().classText;  // valid until the next chunk is read
    const uint32_t index = chunks.back().objectIndex;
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
        if (fileClass != objectClass) {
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

zCObject* zCArchiverBinSafe::ReadObject(zCObject* objectUseThis) { return ReadObject("", objectUseThis); }
