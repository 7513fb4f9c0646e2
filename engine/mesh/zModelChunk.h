// The chunk files of the model compiler (".MAN", ".MDH", ".MSB"): each chunk
// is a u16 id, a u32 length of the data after the six header bytes and the
// data; numbers little-endian; a text is its bytes and a line feed. They are
// written with zCChunkWriter, whose StartChunk sets a chunk's length when the
// next one starts or the file ends. The reader's sticky reads fail it when
// they go past the data or past the current chunk, and every later read
// gives zeros.
#pragma once

#include "engine/foundation/zChunkFile.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Reads the chunks of a model file one after another: `end` is the end of
// the current chunk's data while one is entered, else the end of the data.
struct zCModelByteReader : zCChunkReader {
    size_t size;  // end of the data

    zCModelByteReader(const uint8_t* d, size_t n) : zCChunkReader(d, n), size(n) {}

    bool AtEnd() const { return pos >= size; }
    // Next chunk header; false at the end of the data or for a chunk that
    // does not fit (the reader then fails).
    bool NextChunk(uint16_t& id, size_t& chunkEnd) {
        end = size;
        uint32_t length = 0;
        if (failed || !GetChunkHead(id, length)) {
            if (pos < size) failed = true;
            return false;
        }
        if (length > size - pos) {
            failed = true;
            return false;
        }
        chunkEnd = end = pos + length;
        return true;
    }
    // Continues at the end of the chunk.
    void EndChunk(size_t chunkEnd) {
        pos = chunkEnd;
        end = size;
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
