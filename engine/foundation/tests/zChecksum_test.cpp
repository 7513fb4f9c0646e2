/*
 * Checks the CRC-32 and CRC-16 functions against known check values, in one call and in pieces. A
 * running value is itself the checksum of the bytes so far, so it can be passed to the next call;
 * the two classes hold it between AddData calls, and Reset puts it back to zero.
 */
#include "engine/foundation/zChecksum.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ChecksumTest, Crc32IsTheStandardChecksum) {
    // The count is given separately because a C string would end at the zero byte inside the last
    // case.
    struct Case { const char* bytes; size_t count; uint32_t crc; };
    const Case cases[] = {
        {"", 0, 0x00000000u},
        {"123456789", 9, 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 43, 0x414FA339u},
        {"\xFF\x00\x80", 3, 0xAC616EDFu},  // zero bytes and bytes above 0x7F count
    };
    for (const Case& c : cases) EXPECT_EQ(CRC32Update(c.bytes, c.count, 0), c.crc) << c.bytes;
}

TEST(ChecksumTest, Crc32ContinuesARunningValue) {
    const uint32_t first = CRC32Update("12345", 5, 0);
    EXPECT_EQ(CRC32Update("6789", 4, first), 0xCBF43926u);
    EXPECT_EQ(CRC32Update("abc", 0, first), first);        // no bytes: unchanged
    EXPECT_EQ(CRC32Update(nullptr, 100, first), first);   // null: unchanged, nothing read

    zCCRC32 crc;
    crc.Reset();
    crc.AddData("1234", 4);
    crc.AddData("56789", 5);
    EXPECT_EQ(crc.GetValue(), 0xCBF43926u);
    crc.Reset();
    EXPECT_EQ(crc.GetValue(), 0u);
}

TEST(ChecksumTest, Crc16IsArc) {
    EXPECT_EQ(CRC16Update("123456789", 9, 0), 0xBB3D);
    EXPECT_EQ(CRC16Update(nullptr, 9, 0x1234), 0x1234);
    EXPECT_EQ(CRC16Update("123456789", 0, 0x1234), 0x1234);

    // Little-endian archive versions, as the class registry feeds them.
    const unsigned char v5[] = {5, 0, 0, 0};
    const unsigned char v7050[] = {7, 0, 0, 0, 5, 0, 0, 0};
    zCCRC16 crc;
    crc.Reset();
    crc.AddData(v5, sizeof v5);
    EXPECT_EQ(crc.GetValue(), 0xCC00);
    crc.Reset();
    crc.AddData(v7050, 2);
    // The split falls inside the first 32-bit number, since only the order of the bytes may
    // matter.
    crc.AddData(v7050 + 2, 6);
    EXPECT_EQ(crc.GetValue(), 0x2A41);
}
