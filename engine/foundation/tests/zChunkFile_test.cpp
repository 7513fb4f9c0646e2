#include "engine/foundation/zChunkFile.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ChunkFile, WrittenValuesAndChunksReadBack) {
    std::vector<uint8_t> bytes;
    zTFileTime stamp;
    stamp.year = 2024, stamp.month = 2, stamp.day = 29, stamp.hour = 23, stamp.minute = 59, stamp.second = 58;
    {
        zCChunkWriter w(bytes);
        w.StartChunk(0xB000);
        w.U16(0x1234);
        w.U32(0xDEADBEEF);
        w.I32(-5);
        w.F32(1.5f);
        w.Vec(zVECTOR3(1, -2, 3));
        w.Time(stamp);
        w.Line("NAME");
        w.Text(zSTRING(std::string("AB\0CD", 5)));
        w.StartChunk(0xB060);  // closes the first chunk
    }  // the last chunk is closed by the writer going
    // Little-endian on every host, the length counts the data only.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<uint8_t>{0x00, 0xB0, 50, 0, 0, 0, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE}));

    zCChunkReader r(bytes.data(), bytes.size());
    uint16_t id = 0;
    uint32_t length = 0;
    ASSERT_TRUE(r.GetChunkHead(id, length));
    EXPECT_EQ(id, 0xB000);
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.I32(), -5);
    EXPECT_EQ(r.F32(), 1.5f);
    const zVECTOR3 v = r.Vec();
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_TRUE(r.Time() == stamp);
    EXPECT_EQ(r.Line(), "NAME");
    zSTRING text;
    ASSERT_TRUE(r.GetText(text));
    EXPECT_EQ(text, "AB");  // a text ends at its first zero byte
    ASSERT_TRUE(r.GetChunkHead(id, length));
    EXPECT_EQ(id, 0xB060);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_FALSE(r.failed);
}

TEST(ChunkFile, NestedChunksCountTheirHeadersWhenAskedTo) {
    std::vector<uint8_t> bytes;
    zCChunkWriter w(bytes, zCChunkWriter::zLENGTH_WHOLE);
    w.BeginChunk(0x4D4D);
    w.BeginChunk(0x0002);
    w.U32(3);
    w.EndChunk();
    w.EndChunk();
    w.EndChunk();  // none open: nothing
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(zLoadU32(&bytes[2]), 16u);
    EXPECT_EQ(zLoadU32(&bytes[8]), 10u);
}

TEST(ChunkFile, ReadsPastTheEndFailSafely) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 'A', 'B'};
    // Checked reads keep their target and the position.
    zCChunkReader checked(bytes, sizeof bytes, 3);
    uint32_t word = 77;
    EXPECT_FALSE(checked.Get(word));
    EXPECT_EQ(word, 77u);
    uint16_t id = 9;
    uint32_t length = 9;
    EXPECT_FALSE(checked.GetChunkHead(id, length));
    EXPECT_EQ(id, 9);
    zSTRING line = "kept";
    EXPECT_FALSE(checked.GetLine(line));  // no line feed follows
    EXPECT_FALSE(checked.GetText(line));  // no zero byte follows
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(checked.pos, 3u);
    EXPECT_FALSE(checked.failed);

    // A sticky read past the end fails the reader; later reads give zeros
    // even where the bytes would suffice.
    zCChunkReader sticky(bytes, sizeof bytes);
    EXPECT_EQ(sticky.U16(), 0x0201);
    EXPECT_EQ(sticky.U32(), 0u);
    EXPECT_TRUE(sticky.failed);
    EXPECT_EQ(sticky.U8(), 0);
    EXPECT_EQ(sticky.Line(), "");

    // A position beyond the end (set by a caller) has no room at all.
    zCChunkReader beyond(bytes, 2, 4);
    EXPECT_FALSE(beyond.Has(0));
    EXPECT_EQ(beyond.Left(), 0u);
}
