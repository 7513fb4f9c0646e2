// Little-endian numbers, texts and chunks of the engine's binary files
// (compiled meshes, level blocks, model files, 3D Studio files, compiled
// scripts). A chunk is a u16 id, a u32 length and its data.
//
// The writer appends to a byte vector and sets a chunk's length when the
// chunk ends. The reader treats its bytes as untrusted: every read is checked
// against the end of its room. Checked reads (Get...) return false and leave
// their target unchanged; sticky reads (U8, U32, ...) fail the reader, and a
// failed reader reads zeros, so a run of reads needs one look at `failed`.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zString.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// ---- numbers at a position known to hold them -------------------------------------------------------

inline uint16_t zLoadU16(const uint8_t* p) {
    uint16_t v;
    if constexpr (std::endian::native == std::endian::little) std::memcpy(&v, p, 2);
    else v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return v;
}

inline uint32_t zLoadU32(const uint8_t* p) {
    uint32_t v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 4);
    } else {
        v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
            (static_cast<uint32_t>(p[3]) << 24);
    }
    return v;
}

inline float zLoadF32(const uint8_t* p) { return std::bit_cast<float>(zLoadU32(p)); }

// ---- writing ---------------------------------------------------------------------------------------

class zCChunkWriter {
public:
    // What a chunk's length counts: the data after its six header bytes (the
    // engine's own files), or the whole chunk (3D Studio files).
    enum zTLength : uint8_t {
        zLENGTH_DATA,
        zLENGTH_WHOLE
    };

    explicit zCChunkWriter(std::vector<uint8_t>& target, zTLength counts = zLENGTH_DATA)
        : out(target),
          lengthCounts(counts) {}
    // Chunks still open are closed.
    ~zCChunkWriter() {
        while (!open.empty()) EndChunk();
    }
    zCChunkWriter(const zCChunkWriter&) = delete;
    zCChunkWriter& operator=(const zCChunkWriter&) = delete;

    size_t Size() const { return out.size(); }
    // The vector written to, for writers of their own that append to it.
    std::vector<uint8_t>& Target() { return out; }

    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        out.insert(out.end(), b, b + 2);
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        out.insert(out.end(), b, b + 4);
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f) { U32(std::bit_cast<uint32_t>(f)); }
    void Vec(const zVECTOR3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    // The text's bytes and a line feed.
    void Line(const zSTRING& text) {
        Bytes(text.data(), text.size());
        U8('\n');
    }
    // The text up to its first zero byte, and a zero byte.
    void Text(const zSTRING& text) {
        Bytes(text.data(), std::strlen(text.c_str()));
        U8(0);
    }
    // 16 bytes: the year as i32; month, day, hour, minute and second as u16;
    // two bytes of padding.
    void Time(const zTFileTime& t) {
        I32(t.year);
        for (uint16_t field : {t.month, t.day, t.hour, t.minute, t.second, uint16_t(0)}) U16(field);
    }
    // Overwrites four bytes written before.
    void PatchU32(size_t at, uint32_t v) {
        for (size_t b = 0; b < 4; ++b) out[at + b] = static_cast<uint8_t>(v >> (8 * b));
    }

    // Opens a chunk (inside the open one, if any); its length is set when it ends.
    void BeginChunk(uint16_t id) {
        open.push_back(out.size());
        U16(id);
        U32(0);
    }
    // Closes the innermost open chunk; nothing when none is open.
    void EndChunk() {
        if (open.empty()) return;
        const size_t start = open.back();
        open.pop_back();
        const size_t header = lengthCounts == zLENGTH_WHOLE ? 0 : 6;
        PatchU32(start + 2, static_cast<uint32_t>(out.size() - start - header));
    }
    // For files of chunks one after another: closes the open chunk and opens
    // the next.
    void StartChunk(uint16_t id) {
        EndChunk();
        BeginChunk(id);
    }

private:
    std::vector<uint8_t>& out;
    std::vector<size_t> open;
    zTLength lengthCounts;
};

// ---- reading ---------------------------------------------------------------------------------------

class zCChunkReader {
public:
    zCChunkReader(const uint8_t* bytes, size_t endPos, size_t startPos = 0) : data(bytes), end(endPos), pos(startPos) {}

    const uint8_t* data;
    size_t end;  // reads stop here
    size_t pos;
    bool failed = false;  // a sticky read ran past the end

    bool Has(size_t n) const { return pos <= end && end - pos >= n; }
    size_t Left() const { return pos < end ? end - pos : 0; }
    const uint8_t* Here() const { return data + pos; }

    // Checked reads: false, and the target unchanged, when the room ends first.
    bool Get(uint8_t& v) {
        if (!Has(1)) return false;
        v = data[pos++];
        return true;
    }
    bool Get(uint16_t& v) { return Load(v, 2, zLoadU16); }
    bool Get(uint32_t& v) { return Load(v, 4, zLoadU32); }
    bool Get(int32_t& v) {
        uint32_t u;
        if (!Get(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool Get(float& v) { return Load(v, 4, zLoadF32); }
    // The 16-byte time stamp the writer's Time writes.
    bool Get(zTFileTime& t) {
        if (!Has(16)) return false;
        t.year = static_cast<int32_t>(zLoadU32(data + pos));
        uint16_t* const fields[5] = {&t.month, &t.day, &t.hour, &t.minute, &t.second};
        for (size_t k = 0; k < 5; ++k) *fields[k] = zLoadU16(data + pos + 4 + 2 * k);
        pos += 16;
        return true;
    }
    // A chunk's id and length; false (nothing read) when fewer than six bytes are left.
    bool GetChunkHead(uint16_t& id, uint32_t& length) {
        if (!Has(6)) return false;
        id = zLoadU16(data + pos);
        length = zLoadU32(data + pos + 2);
        pos += 6;
        return true;
    }
    // The bytes up to the next line feed (which is passed over).
    bool GetLine(zSTRING& out) { return Until('\n', out); }
    // The bytes up to the next zero byte (which is passed over).
    bool GetText(zSTRING& out) { return Until('\0', out); }

    // Sticky reads.
    uint8_t U8() { return Take<uint8_t>(); }
    uint16_t U16() { return Take<uint16_t>(); }
    uint32_t U32() { return Take<uint32_t>(); }
    int32_t I32() { return Take<int32_t>(); }
    float F32() { return Take<float>(); }
    zTFileTime Time() { return Take<zTFileTime>(); }
    zVECTOR3 Vec() {
        const float x = F32(), y = F32();
        return zVECTOR3(x, y, F32());
    }
    zSTRING Line() {
        zSTRING text;
        if (failed || !GetLine(text)) {
            failed = true;
            return zSTRING();
        }
        return text;
    }

private:
    template <class T, class LoadFn>
    bool Load(T& v, size_t n, LoadFn load) {
        if (!Has(n)) return false;
        v = load(data + pos);
        pos += n;
        return true;
    }
    template <class T>
    T Take() {
        T v{};
        if (failed || !Get(v)) {
            failed = true;
            return T{};
        }
        return v;
    }
    bool Until(char stop, zSTRING& out) {
        const void* at = pos < end ? std::memchr(data + pos, stop, end - pos) : nullptr;
        if (!at) return false;
        const size_t stopPos = static_cast<size_t>(static_cast<const uint8_t*>(at) - data);
        out.assign(reinterpret_cast<const char*>(data + pos), stopPos - pos);
        pos = stopPos + 1;
        return true;
    }
};
