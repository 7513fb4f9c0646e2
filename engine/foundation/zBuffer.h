// zCBuffer: a growable memory block with a cursor that counts bits.
//
// Bit k of the stream is bit (k mod 8) of byte (k div 8), least significant
// first, so whole little-endian values written at a byte boundary lie in the
// block as in memory. Writers grow the block as needed. Readers never look
// beyond the written data (the used size): what lies past it reads as zero
// bits and sets the error flag, as does any refused request (a bit count out
// of range, a block that could not be grown, a position out of range).
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

class zCBuffer {
public:
    zCBuffer();
    // A zeroed block of size bytes, for writing.
    explicit zCBuffer(const int& size);
    virtual ~zCBuffer();
    zCBuffer(const zCBuffer&) = delete;
    zCBuffer& operator=(const zCBuffer&) = delete;

    // Makes room for at least bytes bytes, keeping what was written.
    void EnsureSize(uint32_t bytes);
    // The mode word belongs to the buffer's users; returns the previous one.
    int SwitchAccessMode(int mode);
    int GetAccessMode() const { return accessMode; }

    // Cursor and used size to 0 (the memory stays); clears the error flag.
    void Reset();
    // Cursor to 0; the used size stays, for reading back; clears the error flag.
    void Rewind();
    uint32_t SetPosBytes(const int& pos);
    uint32_t SkipBytes(int bytes);

    uint32_t GetPosBytes() const { return byteCursor; }
    uint32_t GetPosBits() const { return bitCursor; }
    uint32_t GetUsedBytes() const { return usedBytes; }
    uint32_t GetUsedBits() const { return usedBits; }
    uint32_t GetAllocatedBytes() const { return allocBytes; }
    uint32_t GetFreeBytes() const { return byteCursor < allocBytes ? allocBytes - byteCursor : 0; }
    uint8_t* GetDataPtr() const { return data; }
    uint8_t* GetCursorPtr() const { return data ? data + byteCursor : nullptr; }

    // Set by a read past the written data or a refused request.
    int GetError() const { return error; }
    void ClearError() { error = 0; }

    unsigned WriteBits(const void* source, unsigned bitCount);
    int WriteBytes(const void* source, int byteCount);
    // The bitCount (0 to 32) lowest bits of value.
    int WriteValueBits(int value, int bitCount);
    // The characters and one zero byte.
    int PutText(zSTRING text);

    // Target bits that are not read keep their value; bits past the written
    // data are cleared.
    unsigned ReadBits(void* target, unsigned bitCount);
    int ReadBytes(void* target, int byteCount);
    int ReadValueBits(int bitCount);       // 0 to 32 bits
    uint8_t ReadByteBits(int bitCount);    // 0 to 8 bits
    uint16_t ReadShortBits(int bitCount);  // 0 to 16 bits
    float ReadFloatBits(int bitCount);     // 0 to 32 bits, normally 32
    // Characters up to a zero byte, which is consumed; the end of the data
    // also ends the text (with the error flag).
    zSTRING GetText();

private:
    bool Grow(uint64_t neededBits);
    bool Resize(uint32_t bytes);
    bool CheckWidth(int bitCount, int maxBits);

    int32_t accessMode = 2;
    uint8_t* data = nullptr;
    uint32_t byteCursor = 0;
    uint32_t bitCursor = 0;
    uint32_t allocBytes = 0;
    uint32_t allocBits = 0;
    uint32_t usedBytes = 0;
    uint32_t usedBits = 0;
    uint8_t ownsMemory = 0;
    uint8_t error = 0;
};
