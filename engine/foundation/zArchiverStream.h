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

#include "engine/foundation/zSparseArray.h"
#include "engine/foundation/zString.h"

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
    // Bytes read; fewer at the end of the file.
    virtual int Read(void* data, int size) = 0;
    virtual bool Write(const void* data, int size) = 0;
    // The engine file behind it, when there is one.
    virtual zFILE* GetFile() { return nullptr; }
};

// An engine file; with `owns` the file is closed and destroyed with the object.
std::unique_ptr<zCArchiveFile> zArcWrapEngineFile(zFILE* file, bool owns);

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
    void Write(const void* data, size_t size);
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
        return r;
    }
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
    zCArchiveObjectList() { written.reserve(1031); }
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
// Leading blanks, an optional sign, digits: the value modulo 2^32 (0 without digits).
uint32_t zArcParseDecimal(std::string_view text);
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
