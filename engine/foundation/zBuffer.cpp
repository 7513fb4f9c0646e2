/*
 * Stores and reads back a stream of bits in a heap block that grows on demand. The typed writers
 * and readers funnel into WriteBits and ReadBits, which check the request, copy through CopyBits
 * and move the cursor. WriteBits also extends the used size, which is the limit for reading. One
 * cursor serves both directions, so data just written must be rewound before it can be read. The
 * error flag sticks until Reset, Rewind or ClearError, so a caller can check it once after a run
 * of calls.
 */
#include "engine/foundation/zBuffer.h"

#include "engine/foundation/zMemory.h"

#include <algorithm>
#include <cstring>

namespace {

// Sizes in bits must fit the 32-bit bit counters.
constexpr uint32_t kMaxBytes = 0x1FFFFFFFu;
constexpr uint32_t kMinBlock = 32;

inline int GetBit(const uint8_t* bytes, uint64_t bit) { return (bytes[bit >> 3] >> (bit & 7)) & 1; }

inline void PutBit(uint8_t* bytes, uint64_t bit, int value) {
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    if (value)
        bytes[bit >> 3] |= mask;
    else
        bytes[bit >> 3] &= static_cast<uint8_t>(~mask);
}

// Whole bytes move in one copy when both ends sit on a byte boundary; the
// rest goes bit by bit. Bits outside [dstBit, dstBit + count) stay as they are.
void CopyBits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit, uint64_t count) {
    // For 20 aligned bits, two bytes go through memcpy, done becomes 16 and the loop copies the
    // last four.
    uint64_t done = 0;
    if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
        const uint64_t bytes = count >> 3;
        std::memcpy(dst + (dstBit >> 3), src + (srcBit >> 3), bytes);
        done = bytes << 3;
    }
    for (; done < count; ++done) PutBit(dst, dstBit + done, GetBit(src, srcBit + done));
}

// Clears the half-open range [fromBit, toBit). For 3 to 20, bits 3 to 7 go singly, byte 1 by
// memset, then bits 16 to 19 singly.
void ClearBits(uint8_t* dst, uint64_t fromBit, uint64_t toBit) {
    while (fromBit < toBit && (fromBit & 7)) PutBit(dst, fromBit++, 0);
    const uint64_t wholeBytes = (toBit - fromBit) >> 3;
    std::memset(dst + (fromBit >> 3), 0, wholeBytes);
    fromBit += wholeBytes << 3;
    while (fromBit < toBit) PutBit(dst, fromBit++, 0);
}

// Rounds up, so a started byte counts as whole: 13 bits give 2 bytes. The 64-bit parameter keeps
// the addition from wrapping near the 32-bit limit.
inline uint32_t BitsToBytes(uint64_t bits) { return static_cast<uint32_t>((bits + 7) >> 3); }

}  // namespace

zCBuffer::zCBuffer() = default;

// The used size stays 0, so reads find no data until something is written. A size of zero or less
// allocates nothing, and a size above kMaxBytes is cut to it.
zCBuffer::zCBuffer(const int& size) {
    accessMode = 1;
    ownsMemory = 1;
    if (size > 0 && !Resize(static_cast<uint32_t>(std::min<int64_t>(size, kMaxBytes)))) error = 1;
}

zCBuffer::~zCBuffer() {
    if (ownsMemory && data) zmalloc().Release(data);
    data = nullptr;
}

// Every block is allocated here, so the buffer owns whatever block it holds
// (a default-constructed buffer that grows would otherwise never free it).
bool zCBuffer::Resize(uint32_t bytes) {
    // The new block is obtained before the old one is touched, so a failed allocation leaves data
    // and sizes as they were.
    auto* block = static_cast<uint8_t*>(zmalloc().Alloc(bytes));
    if (!block) {
        error = 1;
        return false;
    }
    std::memset(block, 0, bytes);
    if (data) {
        std::memcpy(block, data, std::min(usedBytes, bytes));
        if (ownsMemory) zmalloc().Release(data);
    }
    data = block;
    ownsMemory = 1;
    allocBytes = bytes;
    allocBits = bytes * 8u;
    return true;
}

void zCBuffer::EnsureSize(uint32_t bytes) {
    if (bytes <= allocBytes) return;
    if (bytes > kMaxBytes) {
        error = 1;
        return;
    }
    Resize(std::max(bytes, kMinBlock));
}

// Grows by half the cursor position, so long sequential writes reallocate
// rarely; never less than the write needs.
bool zCBuffer::Grow(uint64_t neededBits) {
    // With the cursor at bit 800, an 8-bit write asks for 1200 bits, giving 151 bytes. A 1000-bit
    // write there also starts from 1200 bits, because 1000 does not exceed it, and needs the
    // second max below to reach the required 225 bytes.
    const uint64_t count = neededBits - bitCursor;
    uint64_t bits = uint64_t(bitCursor) + bitCursor / 2;
    if (count > bits) bits += count;
    uint64_t bytes = std::max<uint64_t>((bits + 7) / 8 + 1, kMinBlock);
    bytes = std::max<uint64_t>(bytes, (neededBits + 7) / 8);
    if ((neededBits + 7) / 8 > kMaxBytes) return false;
    return Resize(static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxBytes)));
}

// No read or write here tests the mode, so switching it changes nothing else in the buffer.
int zCBuffer::SwitchAccessMode(int mode) {
    const int previous = accessMode;
    accessMode = mode;
    return previous;
}

void zCBuffer::Reset() {
    byteCursor = bitCursor = 0;
    usedBytes = usedBits = 0;
    error = 0;
}

void zCBuffer::Rewind() {
    byteCursor = bitCursor = 0;
    error = 0;
}

// The position may lie past the used data or even the block: a read there yields zeros and the
// error flag, a write grows the block. A refused position leaves the cursor where it was.
uint32_t zCBuffer::SetPosBytes(const int& pos) {
    if (pos < 0 || static_cast<uint32_t>(pos) > kMaxBytes) {
        error = 1;
        return byteCursor;
    }
    byteCursor = static_cast<uint32_t>(pos);
    bitCursor = byteCursor * 8u;
    return byteCursor;
}

uint32_t zCBuffer::SkipBytes(int bytes) {
    // Counted from the bit cursor, so an offset within a byte survives: from bit 13, one byte
    // forward is bit 21, and byteCursor becomes 3.
    const int64_t target = int64_t(bitCursor) + int64_t(bytes) * 8;
    if (target < 0 || target > int64_t(kMaxBytes) * 8) {
        error = 1;
        return byteCursor;
    }
    bitCursor = static_cast<uint32_t>(target);
    byteCursor = BitsToBytes(bitCursor);
    return byteCursor;
}

// Guards the small local arrays of the value readers and writers, which hold no more than maxBits.
bool zCBuffer::CheckWidth(int bitCount, int maxBits) {
    if (bitCount >= 0 && bitCount <= maxBits) return true;
    error = 1;
    return false;
}

// Returns bitCount, or 0 with the cursor unmoved if refused. The source must not lie in this
// buffer's own block, since growing may release that block before the copy.
unsigned zCBuffer::WriteBits(const void* source, unsigned bitCount) {
    if (bitCount == 0) return 0;
    const uint64_t end = uint64_t(bitCursor) + bitCount;
    if (!source || end > uint64_t(kMaxBytes) * 8) {
        error = 1;
        return 0;
    }
    if (end > allocBits && !Grow(end)) {
        error = 1;
        return 0;
    }
    CopyBits(data, bitCursor, static_cast<const uint8_t*>(source), 0, bitCount);
    bitCursor = static_cast<uint32_t>(end);
    byteCursor = BitsToBytes(bitCursor);
    // Overwriting earlier data keeps the used size. A write beyond the used end also takes the gap
    // before it into the used data.
    if (bitCursor >= usedBits) {
        usedBits = bitCursor;
        usedBytes = byteCursor;
    }
    return bitCount;
}

int zCBuffer::WriteBytes(const void* source, int byteCount) {
    if (byteCount < 0 || static_cast<uint32_t>(byteCount) > kMaxBytes) {
        error = 1;
        return 0;
    }
    return static_cast<int>(BitsToBytes(WriteBits(source, static_cast<unsigned>(byteCount) * 8u)));
}

int zCBuffer::WriteValueBits(int value, int bitCount) {
    if (!CheckWidth(bitCount, 32)) return 0;
    const auto v = static_cast<uint32_t>(value);
    // Splitting by shifts puts the lowest bits first on any host. Writing 0x1234 with 12 bits
    // stores 0x34 and then 2, which reads back as 0x234.
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return static_cast<int>(WriteBits(bytes, static_cast<unsigned>(bitCount)));
}

int zCBuffer::PutText(zSTRING text) {
    if (text.size() >= kMaxBytes) {
        error = 1;
        return 0;
    }
    // c_str() carries the terminating zero byte.
    const unsigned bits = static_cast<unsigned>(text.size() + 1) * 8u;
    return static_cast<int>(BitsToBytes(WriteBits(text.c_str(), bits)));
}

unsigned zCBuffer::ReadBits(void* target, unsigned bitCount) {
    if (bitCount == 0) return 0;
    const uint64_t end = uint64_t(bitCursor) + bitCount;
    if (!target || end > UINT32_MAX) {
        error = 1;
        return 0;
    }
    // The comparison keeps the subtraction from wrapping when the cursor stands past the used
    // data.
    const uint32_t available = bitCursor < usedBits ? usedBits - bitCursor : 0;
    const uint32_t fromBlock = std::min(bitCount, available);
    auto* out = static_cast<uint8_t*>(target);
    if (fromBlock) CopyBits(out, 0, data, bitCursor, fromBlock);
    if (fromBlock < bitCount) {
        ClearBits(out, fromBlock, bitCount);
        error = 1;
    }
    // The cursor advances by the full request even when the data ran out, and the full count is
    // returned, so only the error flag reveals a short read.
    bitCursor = static_cast<uint32_t>(end);
    byteCursor = BitsToBytes(bitCursor);
    return bitCount;
}

int zCBuffer::ReadBytes(void* target, int byteCount) {
    if (byteCount < 0 || static_cast<uint32_t>(byteCount) > kMaxBytes) {
        error = 1;
        return 0;
    }
    return static_cast<int>(BitsToBytes(ReadBits(target, static_cast<unsigned>(byteCount) * 8u)));
}

namespace {
inline uint32_t FromLittleEndian(const uint8_t b[4]) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
}  // namespace

// The result is not sign-extended: -1 written with 4 bits reads back as 15.
int zCBuffer::ReadValueBits(int bitCount) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (!CheckWidth(bitCount, 32)) return 0;
    ReadBits(bytes, static_cast<unsigned>(bitCount));
    return static_cast<int>(FromLittleEndian(bytes));
}

uint8_t zCBuffer::ReadByteBits(int bitCount) {
    uint8_t value = 0;
    if (!CheckWidth(bitCount, 8)) return 0;
    ReadBits(&value, static_cast<unsigned>(bitCount));
    return value;
}

uint16_t zCBuffer::ReadShortBits(int bitCount) {
    uint8_t bytes[2] = {0, 0};
    if (!CheckWidth(bitCount, 16)) return 0;
    ReadBits(bytes, static_cast<unsigned>(bitCount));
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

float zCBuffer::ReadFloatBits(int bitCount) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    float value = 0.0f;
    if (!CheckWidth(bitCount, 32)) return value;
    ReadBits(bytes, static_cast<unsigned>(bitCount));
    // The zeroed array supplies the upper bits when fewer than 32 are read, and memcpy then
    // reinterprets the word as a float without converting its value.
    const uint32_t word = FromLittleEndian(bytes);
    std::memcpy(&value, &word, sizeof value);
    return value;
}

zSTRING zCBuffer::GetText() {
    zSTRING text;
    if ((bitCursor & 7) == 0 && byteCursor < usedBits / 8) {
        // Byte-aligned: look for the terminator among the fully written bytes.
        const uint8_t* start = data + byteCursor;
        // usedBits / 8 leaves out a partly written last byte, which usedBytes would count. With 20
        // bits used and the cursor at 0, span is 2, and the loop below reads the remaining 4 bits
        // padded with zeros.
        const uint32_t span = usedBits / 8 - byteCursor;
        if (const void* zero = std::memchr(start, 0, span)) {
            const auto length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - start);
            text.assign(reinterpret_cast<const char*>(start), length);
            SkipBytes(static_cast<int>(length + 1));
            return text;
        }
        text.assign(reinterpret_cast<const char*>(start), span);
        SkipBytes(static_cast<int>(span));
    }
    // Past the data every byte reads as zero, which ends the text.
    for (;;) {
        // Must be zero before each read: a refused ReadBits leaves it untouched, and that zero
        // ends the loop.
        uint8_t c = 0;
        ReadBits(&c, 8);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}
