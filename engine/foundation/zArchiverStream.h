// The byte stream under an archive, and what both archivers share: chunk
// records, the object list, class chains and entry-text helpers. Only the
// archivers include this file.
//
// A stream works on a memory buffer or on a file. Positions count from the
// archive's first byte (the "V" of its header): on a buffer they are the
// buffer's byte positions, on a file they are relative to where the archive
// begins in the file. Reading goes through a window (the whole buffer, or a
// read-ahead block of the file), so lines and values are scanned in memory
// rather than one read call per byte; writes are gathered in a block and
// handed to the buffer or file in large pieces (the buffer holds them after
// Flush; GetBuffer and Close flush). Reads never pass the end of the data (or
// the read limit): what is missing reads as zero bytes and sets the stream's
// failure flag.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zString.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class zCBuffer;
class zCClassDef;
class zCObject;
class zFILE;

// Positioned access to a file for the stream.
class zCArchiveFile {
public:
    virtual ~zCArchiveFile() = default;
    virtual int64_t Size() = 0;
    virtual int64_t Tell() = 0;
    virtual bool Seek(int64_t position) = 0;
    // Bytes read; fewer (or 0) when the file ends first.
    virtual int Read(void* data, int size) = 0;
    virtual bool Write(const void* data, int size) = 0;
    // The engine file behind it, when there is one.
    virtual zFILE* GetFile() { return nullptr; }
    // Ends writing once everything was handed over (complete false: a write
    // failed); false when the archive did not reach its place whole.
    virtual bool Finish(bool complete) { return complete; }
};

// An engine file; with `owns` the file is closed and destroyed with the object.
std::unique_ptr<zCArchiveFile> zArcWrapEngineFile(zFILE* file, bool owns);
// A new archive for the engine file `target`, written to the temporary file
// `temp` beside it (created and open; taken over). Finish puts the complete
// archive in the target's place in one step; an archive that was not written
// whole is dropped and the target stays as it was.
std::unique_ptr<zCArchiveFile> zArcReplacingFile(zFILE* temp, const zSTRING& target);

class zCArchiveStream {
public:
    zCArchiveStream() = default;
    ~zCArchiveStream() { Detach(); }
    zCArchiveStream(const zCArchiveStream&) = delete;
    zCArchiveStream& operator=(const zCArchiveStream&) = delete;

    // Reading starts at the buffer's byte position, writing at its byte position.
    void AttachBuffer(zCBuffer* buffer, bool writing);
    // The archive begins at `origin` in the file; the stream starts at the
    // file's current position.
    void AttachFile(std::unique_ptr<zCArchiveFile> file, bool writing, int64_t origin);
    // Writes what is pending and leaves the buffer's or file's position at the
    // stream's position; the file object is destroyed (which closes a file
    // that the archive owns).
    void Detach();
    // Detach, handing back the file object instead of destroying it.
    std::unique_ptr<zCArchiveFile> ReleaseFile();
    bool IsAttached() const { return buffer || file; }
    bool IsWriting() const { return writing; }
    bool OnBuffer() const { return buffer != nullptr; }
    zCBuffer* GetBufferObject() const { return buffer; }
    zCArchiveFile* GetFileAccess() const { return file.get(); }

    int64_t GetPos() const { return writing ? writePos : windowStart + static_cast<int64_t>(off); }
    void SetPos(int64_t position);

    // ---- reading ----
    // End of the readable data (the data's end unless a limit was set).
    int64_t GetLimit() const { return limit; }
    void SetLimit(int64_t end);
    int64_t GetDataEnd() const { return dataEnd; }
    int64_t Remaining() const {
        const int64_t p = GetPos();
        return p < limit ? limit - p : 0;
    }
    bool AtEnd() const { return GetPos() >= limit; }
    bool Failed() const { return failed; }
    void ClearFailed() { failed = false; }

    // Copies size bytes; false (and the failure flag) when fewer remain, the
    // missing bytes then read as zero.
    bool Read(void* data, size_t size) {
        if (off <= avail && size <= avail - off) {
            std::memcpy(data, window + off, size);
            off += size;
            return true;
        }
        return SlowRead(data, size);
    }
    bool Skip(int64_t size);
    // The next size bytes in memory, or null when the window holds fewer
    // (then read them with Read); Advance passes over them.
    const uint8_t* Peek(size_t size) const { return off <= avail && size <= avail - off ? window + off : nullptr; }
    void Advance(size_t size) { off += size; }
    // Next byte, or -1 at the end (no failure flag).
    int GetByte() {
        if (off < avail) return window[off++];
        return SlowGetByte();
    }
    // Bytes up to the terminator, which is consumed; with lineFeedToo a line
    // feed also ends the text. False (and the failure flag) when the data
    // ended first.
    bool ReadUntil(std::string& out, uint8_t terminator, bool lineFeedToo);
    // A text line: leading tabs are dropped; a line feed ends the line and is
    // consumed; a carriage return ends it and is consumed alone.
    void ReadTextLine(std::string& out);

    // ---- writing ----
    // Writes are gathered and reach the buffer or file in large pieces; Flush
    // hands over what is pending and leaves the buffer's or file's position
    // at the stream's position.
    void Flush();
    // Appending to what is pending stays inline.
    void Write(const void* data, size_t size) {
        if (pendingSize > 0 && writePos == pendingStart + static_cast<int64_t>(pendingSize) &&
            size < kWriteBlock - pendingSize && pendingSize + size <= pending.size()) {
            std::memcpy(pending.data() + pendingSize, data, size);
            pendingSize += size;
            writePos += static_cast<int64_t>(size);
            return;
        }
        SlowWrite(data, size);
    }
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    void WriteU8(uint8_t v) { Write(&v, 1); }
    void WriteU16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Write(b, 2);
    }
    void WriteU32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Write(b, 4);
    }
    void WriteF32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        WriteU32(v);
    }
    uint32_t ReadU32() {
        uint8_t b[4];
        Read(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint16_t ReadU16() {
        uint8_t b[2];
        Read(b, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint8_t ReadU8() {
        uint8_t b = 0;
        Read(&b, 1);
        return b;
    }
    float ReadF32() {
        const uint32_t v = ReadU32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    // Reading window: bytes [windowStart, windowStart + avail) of the archive
    // are at window[0 .. avail); the position is windowStart + off.
    void SetWindow(const uint8_t* data, int64_t start, size_t length);
    bool Refill();
    int SlowGetByte();
    bool SlowRead(void* data, size_t size);
    void FlushWrites();
    void SlowWrite(const void* data, size_t size);
    // The size at which gathered writes go out.
    static constexpr size_t kWriteBlock = 256 * 1024;

    zCBuffer* buffer = nullptr;
    std::unique_ptr<zCArchiveFile> file;
    bool writing = false;
    bool failed = false;
    int64_t origin = 0;

    const uint8_t* window = nullptr;
    int64_t windowStart = 0;
    size_t windowLength = 0;  // bytes in the window
    size_t avail = 0;         // bytes of the window below the limit
    size_t off = 0;
    int64_t limit = 0;
    int64_t dataEnd = 0;
    std::vector<uint8_t> cache;

    std::vector<uint8_t> pending;  // writes not yet handed to the buffer or file
    size_t pendingSize = 0;        // the bytes of it written
    int64_t pendingStart = 0;
    int64_t writePos = 0;
};

// ---------------------------------------------------------------------------

// One open chunk.
struct zTChunkRecord {
    int64_t startPos = 0;  // binary: the size field; text and BIN_SAFE: behind the start line or marker
    int64_t size = 0;      // binary reading only
    uint16_t version = 0;
    uint32_t objectIndex = 0;
    zSTRING name;
    zSTRING classText;
    // The line read into this record last, up to and with its last blank,
    // when its fourth word ended the line (a following line with the same
    // start differs in its object index only), with what its start gave;
    // empty otherwise. Kept when the record is reused.
    std::string linePrefix;
    std::string prefixName, prefixClassText;
    uint16_t prefixVersion = 0;
    // The name and class text were read as two plain words (not empty, no
    // blank, "[" or zero byte) from a marker "[name class version index]".
    bool plainWords = false;
};

// The open chunks, innermost last. Records are reused, so their texts keep
// their storage from chunk to chunk.
class zCArchiveChunkStack {
public:
    // A new innermost record with empty fields.
    zTChunkRecord& push() {
        if (depth == records.size()) records.emplace_back();
        zTChunkRecord& r = records[depth++];
        r.startPos = r.size = 0;
        r.version = 0;
        r.objectIndex = 0;
        r.name.clear();
        r.classText.clear();
        r.plainWords = false;
        return r;
    }
    // A new innermost record whose texts still hold what the record held
    // last (for readers that overwrite them only where they differ).
    zTChunkRecord& pushKeepingTexts() {
        if (depth == records.size()) records.emplace_back();
        return records[depth++];
    }
    // The record the next push gives, when there was one at that depth
    // before (with the texts it was left with); null otherwise.
    const zTChunkRecord* peekNext() const { return depth < records.size() ? &records[depth] : nullptr; }
    void pop_back() {
        if (depth > 0) --depth;
    }
    void clear() { depth = 0; }
    size_t size() const { return depth; }
    bool empty() const { return depth == 0; }
    zTChunkRecord& back() { return records[depth - 1]; }
    const zTChunkRecord& operator[](size_t i) const { return records[i]; }

private:
    std::vector<zTChunkRecord> records;
    size_t depth = 0;
};

// The objects of one archive by index. Each entry holds one reference.
class zCArchiveObjectList {
public:
    zCArchiveObjectList() = default;
    ~zCArchiveObjectList() { Clear(); }
    zCArchiveObjectList(const zCArchiveObjectList&) = delete;
    zCArchiveObjectList& operator=(const zCArchiveObjectList&) = delete;

    // Releases every object, last index first.
    void Clear();
    uint32_t Count() const { return static_cast<uint32_t>(objects.size()); }
    zCObject* Get(uint32_t index) const { return index < objects.size() ? objects[index] : nullptr; }

    // Writing: appends the object (one reference) and remembers it as written.
    uint32_t Append(zCObject* object);
    // Writing: the index of an object written whole, or -1.
    int64_t FindWritten(zCObject* object);

    // Reading: makes room for count entries (new ones null).
    void Grow(uint32_t count);
    // Reading: stores the object at the index (one reference added); the
    // caller has checked the index and that the entry is free.
    void Put(uint32_t index, zCObject* object);

private:
    std::vector<zCObject*> objects;
    std::unordered_map<const zCObject*, int32_t> written;
};

// The class chain of a class: its name, then ":" and the name of each base
// that can be created.
zSTRING zArcClassChain(zCClassDef* classDef);
// The first registered class of a chain, or null.
zCClassDef* zArcFindClassOfChain(const zSTRING& chain);

// The chunk name of a start line or marker: its first word, blank and "["
// separating.
std::string_view zArcChunkLineName(std::string_view line);
// The name, class text, version and object index of a chunk start line or
// marker "[name class version index]".
void zArcParseChunkLine(std::string_view line, zTChunkRecord& out);
// Appends the chunk start text "[name class version index]" ("%" for an
// empty name or class).
void zArcAppendChunkLine(std::string& out, std::string_view name, std::string_view classText, uint16_t version,
                         uint32_t objectIndex);
// Leading blanks, an optional sign, digits: the value modulo 2^32 (0 without digits).
uint32_t zArcParseDecimal(std::string_view text);
// The first `size` bytes up to the first zero byte among them (short texts:
// a plain loop).
inline std::string_view zArcTextUpToZero(const char* data, size_t size) {
    size_t n = 0;
    while (n < size && data[n] != '\0') ++n;
    return std::string_view(data, n);
}
// Whether the text (not empty) is the name.
inline bool zArcIsName(std::string_view text, const char* name) {
    if (text.empty() || !name) return false;
    size_t k = 0;
    for (; k < text.size(); ++k)
        if (name[k] != text[k]) return false;  // also stops at the end of a shorter name
    return name[k] == '\0';
}
// The text up to its first zero byte.
inline std::string_view zArcCText(const zSTRING& s) { return std::string_view(s.c_str()); }
inline std::string_view zArcCText(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The end-of-line text of all archivers.
zSTRING& zArcStringEOL();
// Trace notes are composed and dropped.
void zArcTrace(const zSTRING& note);

// Appends a number in the archives' text forms.
void zArcAppendInt(std::string& out, int64_t value);
void zArcAppendFloat(std::string& out, float value);  // "%.9g"

// " (in <file>)" for the file an archive is read from: the one a caller
// named with zCReadingFile, else the archive's own file; empty for a buffer.
zSTRING zArcInFile(zCArchiver& archiver);

// Entries asked for but absent, counted across all archivers ("pack" is not
// counted); the hundredth reports a Fault once.
void zArcCountMissingEntry(const char* name);
// For tests: the counter and setting it.
int zArcGetMissingEntryCount();
void zArcSetMissingEntryCount(int value);

// Object chunks nested deeper than this are taken for a damaged archive.
constexpr int zARC_MAX_OPEN_CHUNKS = 1024;
// The least bytes one object takes in any mode: bounds object counts and
// indices read from an archive by its size.
constexpr int64_t zARC_MIN_OBJECT_BYTES = 8;

// ---------------------------------------------------------------------------

// The types of entry values, as the typed reader and writer name them.
enum class zTArcValue : uint8_t { INT, BYTE, WORD, FLOAT, BOOL, STRING, VEC3, COLOR, RAW, RAW_FLOAT, ENUM };

// What both archivers share: opening and closing on a buffer or a file and
// owning them, the object index, class chains in both directions, reading
// objects, chunk records and the searches through chunks, and the entry
// operations of the interface, which come down to one typed reader
// (ReadValue) and one typed writer (WriteValue) per archiver.
class zCArchiverCore : public zCArchiver {
public:
    // ---- entries: each goes to WriteValue / ReadValue ----
    void WriteInt(const char* name, int value) final { WriteValue(zTArcValue::INT, name, &value, 4); }
    void WriteByte(const char* name, uint8_t value) final { WriteValue(zTArcValue::BYTE, name, &value, 1); }
    void WriteWord(const char* name, uint16_t value) final { WriteValue(zTArcValue::WORD, name, &value, 2); }
    void WriteFloat(const char* name, float value) final { WriteValue(zTArcValue::FLOAT, name, &value, 4); }
    void WriteBool(const char* name, int value) final { WriteValue(zTArcValue::BOOL, name, &value, 4); }
    void WriteString(const char* name, const zSTRING& value) final { WriteValue(zTArcValue::STRING, name, &value, 0); }
    void WriteVec3(const char* name, const zVECTOR3& value) final;
    void WriteColor(const char* name, const zRGBA& value) final { WriteValue(zTArcValue::COLOR, name, &value, 4); }
    void WriteRaw(const char* name, const void* data, uint32_t size) final { WriteValue(zTArcValue::RAW, name, data, size); }
    void WriteRawFloat(const char* name, const void* data, uint32_t size) final;
    void WriteEnum(const char* name, const char* choices, int value) final {
        WriteValue(zTArcValue::ENUM, name, &value, 4, choices);
    }
    void WriteObject(const char* name, zCObject& object) final;
    void WriteObject(const char* name, zCObject* object) final;
    void WriteObject(zCObject* object) final { WriteObject("", object); }
    void WriteChunkStart(const char* name, uint16_t version) final { WriteChunkStart(name, "", version, 0); }
    void WriteChunkStart(const char* name, const char* classText, uint16_t version, uint32_t objectIndex) override = 0;
    void WriteChunkEnd() final;

    int ReadInt(const char* name) final { return ReadAs<int>(zTArcValue::INT, name); }
    bool ReadInt(const char* name, int& value) final {
        return ReadInOrder(value) || ReadNamedInline(zTArcValue::INT, name, value) ||
               ReadValue(zTArcValue::INT, name, &value, 4);
    }
    uint8_t ReadByte(const char* name) final { return ReadAs<uint8_t>(zTArcValue::BYTE, name); }
    bool ReadByte(const char* name, uint8_t& value) final {
        return ReadInOrder(value) || ReadNamedInline(zTArcValue::BYTE, name, value) ||
               ReadValue(zTArcValue::BYTE, name, &value, 1);
    }
    uint16_t ReadWord(const char* name) final { return ReadAs<uint16_t>(zTArcValue::WORD, name); }
    bool ReadWord(const char* name, uint16_t& value) final {
        return ReadInOrder(value) || ReadNamedInline(zTArcValue::WORD, name, value) ||
               ReadValue(zTArcValue::WORD, name, &value, 2);
    }
    float ReadFloat(const char* name) final { return ReadAs<float>(zTArcValue::FLOAT, name); }
    bool ReadFloat(const char* name, float& value) final {
        return ReadInOrder(value) || ReadNamedInline(zTArcValue::FLOAT, name, value) ||
               ReadValue(zTArcValue::FLOAT, name, &value, 4);
    }
    int ReadBool(const char* name) final { return ReadAs<int>(zTArcValue::BOOL, name); }
    bool ReadBool(const char* name, int& value) final {
        return ReadNamedInline(zTArcValue::BOOL, name, value) || ReadValue(zTArcValue::BOOL, name, &value, 4);
    }
    zSTRING ReadString(const char* name) final;
    bool ReadString(const char* name, zSTRING& value) final { return ReadValue(zTArcValue::STRING, name, &value, 0); }
    zVECTOR3 ReadVec3(const char* name) final;
    bool ReadVec3(const char* name, zVECTOR3& value) final;
    zRGBA ReadColor(const char* name) final;
    bool ReadColor(const char* name, zRGBA& value) final { return ReadValue(zTArcValue::COLOR, name, &value, 4); }
    int ReadEnum(const char* name) final { return ReadAs<int>(zTArcValue::ENUM, name); }
    bool ReadEnum(const char* name, int& value) final {
        return ReadNamedInline(zTArcValue::ENUM, name, value) || ReadValue(zTArcValue::ENUM, name, &value, 4);
    }
    void ReadRaw(const char* name, void* buffer, uint32_t size) final { ReadValue(zTArcValue::RAW, name, buffer, size); }
    void ReadRawFloat(const char* name, void* buffer, uint32_t size) final {
        ReadValue(zTArcValue::RAW_FLOAT, name, buffer, size);
    }

    zCObject* ReadObject(const char* name, zCObject* objectUseThis) final;
    zCObject* ReadObject(zCObject* objectUseThis) final { return ReadObject("", objectUseThis); }
    bool ReadChunkStart(const char* name) final;
    bool ReadChunkStart(zSTRING& name, uint16_t& version) final;
    bool ReadChunkStart(const char* name, uint16_t& version) final;
    void SkipOpenChunk() final { SkipChunk(true); }
    void ReadChunkEnd() final { SkipChunk(true); }
    void SkipChunk(bool remove) final;
    bool FindChunkStart(const char* name, zSTRING& line) final;
    // Text modes: the entry's value text; BIN_SAFE: the archive stands on the
    // entry's value, `value` is not used.
    bool FindEntry(const char* name, zSTRING& value) final;
    uint16_t GetCurrentChunkVersion() final;
    zCObject* GetParentObject() final;

    zFILE* GetFile() final;
    void GetBufferString(zSTRING& result) final;
    zCBuffer* GetBuffer() final;
    // A file with fewer than three bytes left holds no further line or value
    // worth reading; a buffer ends at its last byte.
    bool EndOfArchive() final {
        return state != STATE_READING || damaged || stream.AtEnd() || (!stream.OnBuffer() && stream.Remaining() < 3);
    }
    void Close() final;
    void DeleteBuffer() final;
    void SetStringEOL(const zSTRING& eol) final { zArcStringEOL() = eol; }
    zSTRING GetStringEOL() final { return zArcStringEOL(); }
    int GetSpareFlag() final { return spareFlag; }
    void SetSpareFlag(int flag) final { spareFlag = flag; }
    void SetNoReadSearchCycles(bool noCycles) final { noReadSearchCycles = noCycles; }
    bool InProperties() final { return mode == zARC_MODE_ASCII_PROPS; }
    bool InSaveGame() final { return saveGame != 0; }
    bool IsDamaged() final { return damaged; }
    // The count of a list (see zArcReadCount).
    bool ReadCount(const char* name, int& count, int leastBytes);

    bool OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags, int ownsBuffer) final;
    bool OpenWriteFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) final;
    bool OpenReadBuffer(zCBuffer& buffer, int mode, int saveGame, int arcFlags) final;
    bool OpenReadFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) final;
    int GetWritePosition() final { return static_cast<int>(stream.GetPos()); }
    void SetWritePosition(int position) final { stream.SetPos(position); }
    int GetReadPosition() final { return static_cast<int>(stream.GetPos()); }
    void SetReadPosition(int position) final {
        if (stream.GetPos() != position) stream.SetPos(position);
    }
    int ReadBinary(void* buffer, int size) final {
        return size > 0 && state == STATE_READING && ReadBytes(buffer, static_cast<size_t>(size)) ? size : 0;
    }
    void WriteBinary(const void* data, int size) final {
        if (size > 0 && Writing()) stream.Write(data, static_cast<size_t>(size));
    }
    zCClassDef* GetClassDefFromString(const zSTRING& classChain) final;
    zCObject* CreateObject(const zSTRING& classChain) final;

protected:
    enum { STATE_CLOSED = 0, STATE_READING = 1, STATE_WRITING = 2 };
    // What the next item of a body is, as the searches see it.
    enum class Item { END, CHUNK_START, CHUNK_END, ENTRY, OTHER };

    zCArchiverCore() = default;

    bool OpenReadOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) final;
    bool OpenWriteOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) final;

    // ---- what each archiver supplies ----
    // The modes it writes and reads.
    virtual bool AcceptsMode(int mode) const = 0;
    // Whether a body of the mode is read strictly in the order written.
    virtual bool InOrder(int mode) const { return mode == zARC_MODE_BINARY; }
    // Writes one entry; data points to a value of the type (int for INT, BOOL
    // and ENUM, zSTRING for STRING, float[3] for VEC3, zRGBA for COLOR), size
    // is the byte count of RAW and RAW_FLOAT.
    virtual void WriteValue(zTArcValue type, const char* name, const void* data, uint32_t size,
                            const char* choices = nullptr) = 0;
    // Reads one entry into out (the same types; RAW and RAW_FLOAT: a block of
    // size bytes); false when it was not read.
    virtual bool ReadValue(zTArcValue type, const char* name, void* out, uint32_t size) = 0;
    // Writes the end of the innermost chunk, whose record is already removed.
    virtual void WriteChunkEndMark(const zTChunkRecord& chunk) = 0;
    // Completes the body before the stream is flushed at Close.
    virtual void FinishWriting() { StoreObjectCount(); }
    // Forgets what the archiver itself holds for reading or writing.
    virtual void ForgetArchive() {}
    // The next item of a searchable body; for chunk starts and ends its text
    // is in scanText.
    virtual Item ScanItem() = 0;
    // Passes over the value of the entry just scanned; false at a damaged end.
    virtual bool SkipEntryValue() { return true; }
    // Prepares a search for the entry; false when it cannot be found.
    virtual bool BeginEntrySearch(const char* name) = 0;
    // Whether the entry just scanned is the one searched for (its value then
    // goes to `value` in the text modes).
    virtual bool EntryMatches(const char* name, zSTRING& value) = 0;
    virtual void EntryMissing(const char* name, zSTRING& value) {
        (void)name;
        (void)value;
    }
    // Reads the head of the next chunk of that name (any when empty) into a
    // new record. The default searches the text of chunk starts.
    virtual bool ReadChunkHead(const char* name);
    // Passes over the rest of the innermost chunk; the default scans its items.
    virtual void SkipRestOfChunk() { ScanToChunkEnd(); }
    // Whether an object of class objectClass may read a chunk written by fileClass.
    virtual bool ClassFits(zCClassDef* fileClass, zCClassDef* objectClass) { return fileClass == objectClass; }
    // Whether a chunk of that version may be read by the object.
    virtual bool VersionFits(uint16_t version, zCObject* object) {
        (void)version;
        (void)object;
        return true;
    }

    // ---- shared helpers ----
    bool Writing() const { return state == STATE_WRITING; }
    bool Reading() const { return state == STATE_READING && !damaged; }
    // Marks the archive damaged; the first time reports the Fault.
    void Refuse(const zSTRING& fault);
    void Trace(const char* what);
    // "D: zArchiver(<class>::<function>): "
    zSTRING Where(const char* function) const;
    zSTRING InFile() { return zArcInFile(*this); }
    const zSTRING& ClassChainOf(zCClassDef* classDef);
    bool RegisterObject(uint32_t index, zCObject* object);
    // Reads size bytes; at the end of the data the archive is refused.
    bool ReadBytes(void* data, size_t size);
    void LeaveChunksTo(size_t depth);
    // Finds the next chunk start of that name (any when empty); its text is
    // in scanText until the next read.
    bool FindChunk(const char* name);
    // Scans to the end of the innermost chunk; the items passed.
    int ScanToChunkEnd();
    // Stores the little-endian bytes of a fixed-size value into out.
    static void StoreValue(zTArcValue type, const uint8_t* bytes, size_t count, void* out) {
        const auto u32 = [](const uint8_t* p) {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        switch (type) {
            case zTArcValue::INT:
            case zTArcValue::BOOL:
            case zTArcValue::ENUM: *static_cast<int*>(out) = count >= 4 ? static_cast<int>(u32(bytes)) : bytes[0]; break;
            case zTArcValue::BYTE: *static_cast<uint8_t*>(out) = bytes[0]; break;
            case zTArcValue::WORD: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(bytes[0] | bytes[1] << 8); break;
            case zTArcValue::FLOAT: std::memcpy(out, bytes, 4); break;
            case zTArcValue::VEC3: StoreVec3(bytes, out); break;
            case zTArcValue::COLOR: StoreColor(bytes, out); break;
            default: break;
        }
    }
    static void StoreVec3(const uint8_t* bytes, void* out);
    static void StoreColor(const uint8_t* bytes, void* out);

    int32_t inBuffer = 0;
    int32_t mode = 0;
    zCArchiveStream stream;
    int32_t owns = 0;
    int32_t saveGame = 0;
    int32_t state = STATE_CLOSED;
    zCArchiveChunkStack chunks;
    zCArchiveObjectList objects;
    int32_t spareFlag = 0;
    int32_t arcFlags = 0;
    int32_t trace = 1;
    bool noReadSearchCycles = false;
    bool damaged = false;
    // Bodies read strictly in the order written ("BINARY") are not searched.
    bool fixedOrder = false;
    // An object of a class that is not archived, written whole, becomes a null chunk.
    bool nullsUnarchived = false;
    std::string_view scanText;
    // The marker text of the chunk start last found by the search (kept, so
    // that its storage is reused from chunk to chunk).
    zSTRING chunkLine;
    // While a "BIN_SAFE" body is read: its entry names by index (an empty
    // text where the search by name would not find that index); null otherwise.
    const std::vector<std::string_view>* inlineNames = nullptr;

private:
    void Begin(int state, int mode, int saveGame, int arcFlags);
    bool BeginRead(int mode, int saveGame, int arcFlags);
    // Closes, then takes over the file for the mode (false: refused).
    bool AttachFile(zCArchiveFile* file, bool writing, int mode, int64_t origin);
    void BeginWrite(int mode, int saveGame, int arcFlags);
    template <class T>
    T ReadAs(zTArcValue type, const char* name) {
        T v{};
        // Bools and enums take one byte in order: only the plain numbers go inline.
        const bool plain = type == zTArcValue::INT || type == zTArcValue::BYTE || type == zTArcValue::WORD ||
                           type == zTArcValue::FLOAT;
        if ((plain && ReadInOrder(v)) || ReadNamedInline(type, name, v)) return v;
        ReadValue(type, name, &v, sizeof(T));
        return v;
    }
    // A "BIN_SAFE" body holds a fixed-size entry as its name's index and its
    // tagged little-endian value: when the entry asked for comes next, read
    // it inline from the stream's window (false when the archiver's own
    // reader must do it).
    template <class T>
    bool ReadNamedInline(zTArcValue type, const char* name, T& value) {
        if constexpr (std::endian::native != std::endian::little) return false;
        // The value tags of "BIN_SAFE" by type (0: not read inline).
        static constexpr uint8_t kTags[] = {0x02, 0x04, 0x05, 0x03, 0x06, 0, 0, 0, 0, 0, 0x11};
        const uint8_t tag = kTags[static_cast<size_t>(type)];
        if (!inlineNames || tag == 0 || state != STATE_READING || damaged) return false;
        const uint8_t* p = stream.Peek(6 + sizeof(T));
        if (!p || p[0] != 0x12 || p[5] != tag) return false;
        const uint32_t index = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
        if (index >= inlineNames->size() || !zArcIsName((*inlineNames)[index], name)) return false;
        std::memcpy(&value, p + 6, sizeof(T));
        stream.Advance(6 + sizeof(T));
        return true;
    }
    // A body read in order holds ints, floats, words and bytes as their
    // little-endian bytes: read inline from the stream's window (false when
    // the slow path must do it).
    template <class T>
    bool ReadInOrder(T& value) {
        if constexpr (std::endian::native != std::endian::little) return false;
        if (!fixedOrder || state != STATE_READING || damaged) return false;
        const uint8_t* p = stream.Peek(sizeof(T));
        if (!p) return false;
        std::memcpy(&value, p, sizeof(T));
        stream.Advance(sizeof(T));
        return true;
    }

    std::unordered_map<std::string, zCClassDef*> chainClasses;
    std::string lastChain;  // the chain last looked up and its class
    zCClassDef* lastChainClass = nullptr;
    std::unordered_map<zCClassDef*, zSTRING> classChains;
};
