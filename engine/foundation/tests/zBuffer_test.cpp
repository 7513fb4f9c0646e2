/*
 * Checks the bit buffer by writing runs of bits, bytes and texts, moving the cursor back and
 * reading them again. Reads and writes share one cursor counted in bits, so a run may start at any
 * bit position, and a separate used size marks how far data has been written. Rewind returns to
 * the start and keeps that size, which bounds later reads; Reset also sets it to zero but keeps
 * the allocated block. Refused calls and reads beyond the used size raise an error flag that
 * ClearError lowers.
 */
#include "engine/foundation/zBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the written part of the block. GetUsedBytes rounds up, so 11 used bits give two bytes,
// the last one with its unused high bits.
std::vector<uint8_t> Bytes(const zCBuffer& buffer) {
    return std::vector<uint8_t>(buffer.GetDataPtr(), buffer.GetDataPtr() + buffer.GetUsedBytes());
}

}  // namespace

TEST(BitBuffer, BitRunsPackLeastSignificantBitFirst) {
    zCBuffer buffer;
    EXPECT_EQ(buffer.GetAccessMode(), 2);
    // 0b101 fills bits 0 to 2 and five ones of 0xFF fill bits 3 to 7, which gives 0xFD; the other
    // three ones start the next byte as 0x07.
    EXPECT_EQ(buffer.WriteValueBits(0b101, 3), 3);
    EXPECT_EQ(buffer.WriteValueBits(0xFF, 8), 8);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{0xFD, 0x07}));
    EXPECT_EQ(buffer.GetUsedBits(), 11u);
    EXPECT_EQ(buffer.GetUsedBytes(), 2u);
    EXPECT_EQ(buffer.GetPosBytes(), 2u);
    EXPECT_EQ(buffer.GetAllocatedBytes(), 32u);  // first growth gives the minimum block

    buffer.Rewind();
    EXPECT_EQ(buffer.GetUsedBits(), 11u);
    EXPECT_EQ(buffer.ReadByteBits(3), 5);
    EXPECT_EQ(buffer.ReadByteBits(8), 0xFF);
    EXPECT_EQ(buffer.GetError(), 0);

    buffer.Reset();
    EXPECT_EQ(buffer.GetUsedBits(), 0u);
    EXPECT_EQ(buffer.GetPosBytes(), 0u);
    EXPECT_EQ(buffer.GetAllocatedBytes(), 32u);
}

TEST(BitBuffer, MixedWidthsReadBackInOrder) {
    struct Run { int value; int bits; };
    // The widths add up to 173 bits, or 22 bytes, so the runs start at many different bit
    // positions. A value wider than its run is cut to the low bits: 0xABCD in 13 bits comes back
    // as 0x0BCD.
    const Run runs[] = {{1, 1},       {0, 1},          {0x5A, 7},          {0x1234, 16},
                        {-1, 32},     {0x7FFFFFFF, 31}, {3, 2},             {0, 0},
                        {0xABCD, 13}, {0x12345678, 32}, {-123456, 32},      {0x3F, 6}};
    zCBuffer buffer(4);  // too small: the writes grow it
    EXPECT_EQ(buffer.GetAccessMode(), 1);
    unsigned bits = 0;
    for (const Run& r : runs) bits += buffer.WriteValueBits(r.value, r.bits);
    EXPECT_EQ(buffer.GetUsedBits(), bits);

    buffer.Rewind();
    for (const Run& r : runs) {
        // Shifting a 32-bit one by 32 is undefined in C++, so the full width needs its own mask.
        const uint32_t mask = r.bits == 32 ? 0xFFFFFFFFu : (1u << r.bits) - 1;
        EXPECT_EQ(static_cast<uint32_t>(buffer.ReadValueBits(r.bits)), static_cast<uint32_t>(r.value) & mask)
            << r.bits << " bits of " << r.value;
    }
    EXPECT_EQ(buffer.GetError(), 0);
}

TEST(BitBuffer, NarrowReadersAndFloats) {
    zCBuffer buffer;
    const float f = -2.75f;
    buffer.WriteValueBits(1, 1);  // leaves everything after it unaligned
    buffer.WriteBits(&f, 32);
    buffer.WriteValueBits(0xBEEF, 16);
    buffer.WriteValueBits(0x1FF, 9);
    buffer.Rewind();
    EXPECT_EQ(buffer.ReadByteBits(1), 1);
    EXPECT_EQ(buffer.ReadFloatBits(32), f);
    EXPECT_EQ(buffer.ReadShortBits(16), 0xBEEF);
    EXPECT_EQ(buffer.ReadShortBits(9), 0x1FF);
    EXPECT_EQ(buffer.GetError(), 0);
}

TEST(BitBuffer, ByteRunsAreCopiedAsInMemory) {
    const uint8_t eight[8] = {1, 2, 3, 4, 0xF0, 0x0F, 0xAA, 0x55};
    zCBuffer buffer(16);
    EXPECT_EQ(buffer.WriteBytes(eight, 8), 8);
    buffer.WriteValueBits(0x12345678, 32);  // little-endian at a byte boundary
    EXPECT_EQ(std::memcmp(buffer.GetDataPtr(), eight, 8), 0);
    EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{1, 2, 3, 4, 0xF0, 0x0F, 0xAA, 0x55, 0x78, 0x56, 0x34, 0x12}));

    // The same run at an odd bit position reads back unchanged.
    zCBuffer odd;
    // After these five bits each byte of the run straddles two bytes of the block, so a plain
    // memory copy could not place it.
    odd.WriteValueBits(0, 5);
    odd.WriteBytes(eight, 8);
    odd.Rewind();
    uint8_t back[8] = {};
    EXPECT_EQ(odd.ReadValueBits(5), 0);
    EXPECT_EQ(odd.ReadBytes(back, 8), 8);
    EXPECT_EQ(std::memcmp(back, eight, 8), 0);
}

TEST(BitBuffer, TextsEndWithAZeroByte) {
    zCBuffer buffer;
    EXPECT_EQ(buffer.PutText(""), 1);
    EXPECT_EQ(buffer.PutText("Tarvos"), 7);
    buffer.WriteValueBits(1, 3);
    EXPECT_EQ(buffer.PutText("unaligned"), 10);
    // The empty text and "Tarvos" take 1 + 7 bytes, the single run 3 bits, and "unaligned" nine
    // letters plus its zero byte: 147 bits in all.
    EXPECT_EQ(buffer.GetUsedBits(), 8u * 8 + 3 + 10 * 8);
    EXPECT_EQ(buffer.GetDataPtr()[0], 0);
    EXPECT_EQ(buffer.GetDataPtr()[7], 0);

    buffer.Rewind();
    EXPECT_EQ(buffer.GetText(), "");
    EXPECT_EQ(buffer.GetText(), "Tarvos");
    EXPECT_EQ(buffer.GetPosBytes(), 8u);
    EXPECT_EQ(buffer.ReadValueBits(3), 1);
    EXPECT_EQ(buffer.GetText(), "unaligned");
    EXPECT_EQ(buffer.GetError(), 0);
}

TEST(BitBuffer, GrowsToHoldEveryWrite) {
    std::vector<uint8_t> first(50), second(57);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i + 1);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(200 - i);
    zCBuffer buffer(100);
    buffer.WriteBytes(first.data(), 50);
    buffer.WriteBytes(second.data(), 57);
    // Half the cursor again would be 75 bytes, less than the write needs.
    EXPECT_EQ(buffer.GetAllocatedBytes(), 107u);
    EXPECT_EQ(buffer.GetFreeBytes(), 0u);
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(Bytes(buffer), all);

    // A long run of small writes grows by half the position each time.
    zCBuffer big(32);
    for (int i = 0; i < 40; ++i) big.WriteValueBits(i, 8);
    EXPECT_EQ(big.GetAllocatedBytes(), 49u);  // 32 * 8 * 1.5 bits = 48 bytes, plus 1

    // A request below the present 49 bytes changes nothing; a larger one is met exactly, and the
    // data written so far has to survive the growth.
    big.EnsureSize(10);
    EXPECT_EQ(big.GetAllocatedBytes(), 49u);
    big.EnsureSize(4096);
    EXPECT_EQ(big.GetAllocatedBytes(), 4096u);
    big.Rewind();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(big.ReadValueBits(8), i);
}

TEST(BitBuffer, CursorMovesKeepTheUsedSize) {
    zCBuffer buffer(8);
    const uint32_t word = 0xAABBCCDD;
    buffer.WriteBytes(&word, 4);
    EXPECT_EQ(buffer.SetPosBytes(1), 1u);
    // On a little-endian host the word lies in memory as DD CC BB AA, so replacing byte 1 turns
    // the later 32-bit read into 0xAABB11DD.
    buffer.WriteValueBits(0x11, 8);  // overwriting inside leaves the used size alone
    EXPECT_EQ(buffer.GetUsedBytes(), 4u);
    EXPECT_EQ(buffer.SkipBytes(1), 3u);
    EXPECT_EQ(buffer.GetCursorPtr(), buffer.GetDataPtr() + 3);
    EXPECT_EQ(buffer.SkipBytes(-3), 0u);
    EXPECT_EQ(static_cast<uint32_t>(buffer.ReadValueBits(32)), 0xAABB11DDu);

    // Positions out of range are refused.
    EXPECT_EQ(buffer.SetPosBytes(-1), 4u);
    EXPECT_EQ(buffer.GetError(), 1);
    buffer.ClearError();
    EXPECT_EQ(buffer.SkipBytes(-5), 4u);
    EXPECT_EQ(buffer.GetError(), 1);

    // A cursor beyond the block reports no free room instead of wrapping.
    buffer.SetPosBytes(100);
    EXPECT_EQ(buffer.GetFreeBytes(), 0u);
    // The return value is the mode set before the call: first the 1 given by the constructor with
    // a size, then the 0 just set.
    EXPECT_EQ(buffer.SwitchAccessMode(0), 1);
    EXPECT_EQ(buffer.SwitchAccessMode(2), 0);
}

TEST(BitBuffer, ReadsPastTheDataGiveZeroBitsAndTheErrorFlag) {
    zCBuffer buffer(16);
    buffer.WriteValueBits(0xAB, 8);
    buffer.Rewind();
    EXPECT_EQ(buffer.ReadValueBits(16), 0xAB);  // the written byte, then zeros
    EXPECT_EQ(buffer.GetError(), 1);
    buffer.ClearError();
    // The cursor has already passed the only written byte, so 0xAB must not appear again.
    EXPECT_EQ(buffer.ReadValueBits(32), 0);
    EXPECT_EQ(buffer.GetError(), 1);

    // A byte run that crosses the end: written part kept, the rest zeroed.
    buffer.Rewind();
    uint8_t target[6] = {9, 9, 9, 9, 9, 9};
    // The full count is returned although only one byte was real. The sixth element shows that
    // nothing beyond the requested five is touched.
    EXPECT_EQ(buffer.ReadBytes(target, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(target, target + 6), (std::vector<uint8_t>{0xAB, 0, 0, 0, 0, 9}));
    EXPECT_EQ(buffer.GetError(), 1);

    // Data left in the block by earlier writes is not handed out after Reset.
    buffer.Reset();
    buffer.WriteValueBits(-1, 32);
    buffer.Reset();
    EXPECT_EQ(buffer.ReadValueBits(32), 0);
    EXPECT_EQ(buffer.GetError(), 1);

    // Text without its terminator ends at the data's end.
    zCBuffer text;
    text.WriteBytes("abc", 3);
    text.Rewind();
    EXPECT_EQ(text.GetText(), "abc");
    EXPECT_EQ(text.GetError(), 1);

    // A buffer without any memory, and reads far beyond any block.
    zCBuffer empty;
    uint8_t many[4096];
    std::memset(many, 0x5A, sizeof many);
    // The target was filled with 0x5A so that the zeros found at both ends must come from
    // ReadBytes.
    EXPECT_EQ(empty.ReadBytes(many, sizeof many), 4096);
    EXPECT_EQ(many[0], 0);
    EXPECT_EQ(many[4095], 0);
    EXPECT_EQ(empty.GetText(), "");
    EXPECT_EQ(empty.GetError(), 1);
}

TEST(BitBuffer, WidthsOutOfRangeAreRefused) {
    zCBuffer buffer;
    // The widths lie just outside what each method takes: 33 and -1 for writing, and 9, 17 and 33
    // for the byte, short and full-width readers.
    const struct { int bits; int which; } cases[] = {{33, 0}, {-1, 0}, {9, 1}, {17, 2}, {33, 3}};
    for (const auto& c : cases) {
        buffer.ClearError();
        // Starts nonzero so that the zero checked below can only come from the call.
        int got = 1;
        switch (c.which) {
        case 0: got = buffer.WriteValueBits(-1, c.bits); break;
        case 1: got = buffer.ReadByteBits(c.bits); break;
        case 2: got = buffer.ReadShortBits(c.bits); break;
        case 3: got = buffer.ReadValueBits(c.bits); break;
        }
        EXPECT_EQ(got, 0) << c.bits;
        EXPECT_EQ(buffer.GetError(), 1) << c.bits;
        EXPECT_EQ(buffer.GetPosBits(), 0u) << c.bits;
    }
    EXPECT_EQ(buffer.GetUsedBits(), 0u);
}
