// The chunk files of the model compiler (".MAN", ".MDH", ".MSB"): each chunk
// is a u16 id, a u32 length of the data after the six header bytes and the
// data; numbers little-endian; a text is its bytes and a line feed. The
// writer patches a chunk's length when the next one starts or the file ends.
// The reader is bounds-checked: a read past the data or past the current
// chunk fails the reader, and every later read gives zeros.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

struct zCModelByteWriter {
    std::vector<uint8_t>& out;
    size_t chunkStart = SIZE_MAX;

    explicit zCModelByteWriter(std::vector<uint8_t>& o) : out(o) {}
    ~zCModelByteWriter() { EndChunk(); }
    zCModelByteWriter(const zCModelByteWriter&) = delete;
    zCModelByteWriter& operator=(const zCModelByteWriter&) = delete;

    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Line(const zSTRING& text) {
        Bytes(text.data(), text.size());
        U8('\n');
    }
    void Time(const zTFileTime& t) {
        I32(t.year);
        U16(t.month), U16(t.day), U16(t.hour), U16(t.minute), U16(t.second), U16(0);
    }
    void StartChunk(uint16_t id) {
        EndChunk();
        chunkStart = out.size();
        U16(id);
        U32(0);
    }
    void EndChunk() {
        if (chunkStart == SIZE_MAX) return;
        const uint32_t length = static_cast<uint32_t>(out.size() - chunkStart - 6);
        for (int b = 0; b < 4; ++b)
            out[chunkStart + 2 + static_cast<size_t>(b)] = static_cast<uint8_t>(length >> (8 * b));
        chunkStart = SIZE_MAX;
    }
};

struct zCModelByteReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t limit = 0;  // end of the current chunk's data (or of the data)
    bool failed = false;

    zCModelByteReader(const uint8_t* d, size_t n) : data(d), size(n), limit(n) {}

    bool AtEnd() const { return pos >= size; }
    size_t Left() const { return pos < limit ? limit - pos : 0; }
    bool Has(size_t n) {
        if (failed || pos > limit || limit - pos < n) {
            failed = true;
            return false;
        }
        return true;
    }
    // Next chunk header; false at the end of the data or for a chunk that
    // does not fit (the reader then fails).
    bool NextChunk(uint16_t& id, size_t& end) {
        limit = size;
        if (failed || size - pos < 6) {
            if (pos < size) failed = true;
            return false;
        }
        id = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        uint32_t len = 0;
        for (int b = 0; b < 4; ++b) len |= static_cast<uint32_t>(data[pos + 2 + static_cast<size_t>(b)]) << (8 * b);
        pos += 6;
        if (len > size - pos) {
            failed = true;
            return false;
        }
        end = pos + len;
        limit = end;
        return true;
    }
    // Continues at the end of the chunk.
    void EndChunk(size_t end) {
        pos = end;
        limit = size;
    }
    uint8_t U8() { return Has(1) ? data[pos++] : 0; }
    uint16_t U16() {
        if (!Has(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t U32() {
        if (!Has(4)) return 0;
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(data[pos + static_cast<size_t>(b)]) << (8 * b);
        pos += 4;
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // Up to the line feed (not included), within the chunk; a missing line
    // feed fails the reader.
    zSTRING Line() {
        if (failed) return zSTRING();
        const void* lf = pos < limit ? std::memchr(data + pos, '\n', limit - pos) : nullptr;
        if (!lf) {
            failed = true;
            return zSTRING();
        }
        const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - data);
        zSTRING s(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
        return s;
    }
    zTFileTime Time() {
        zTFileTime t;
        t.year = I32();
        t.month = U16(), t.day = U16(), t.hour = U16(), t.minute = U16(), t.second = U16();
        U16();
        return t;
    }
};

// Whole compiled files in "DIR_COMPILED_ANIMS" (or another directory entry).
// Reading: false when the file is missing or unreadable. Writing goes through
// a file beside the target that replaces it only when written whole.
// A whole compiled file in memory. The storage comes from a small pool of
// buffers kept between reads (no fresh pages, no zero fill per file) and
// goes back to it on destruction.
class zCModelFileBytes {
public:
    zCModelFileBytes() = default;
    ~zCModelFileBytes() { Release(); }
    zCModelFileBytes(const zCModelFileBytes&) = delete;
    zCModelFileBytes& operator=(const zCModelFileBytes&) = delete;

    const uint8_t* data() const { return buffer; }
    size_t size() const { return length; }
    // Room for n bytes (contents undefined); size() becomes n.
    uint8_t* Resize(size_t n);
    void Release();

private:
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t length = 0;
};
bool zModelReadCompiledFile(int dirIndex, const zSTRING& name, zCModelFileBytes& bytes);
bool zModelWriteCompiledFile(int dirIndex, const zSTRING& name, const std::vector<uint8_t>& bytes);
