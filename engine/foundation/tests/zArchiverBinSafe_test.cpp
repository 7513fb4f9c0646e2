// The binary-safe archiver: the body byte for byte, tagged values, the name
// table and searches by name.
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zArchiverBinSafe.h"

#include <gtest/gtest.h>

using testsupport::LogCapture;
using ztest::BriefHeader;
using ztest::Faults;
using ztest::FillBuffer;
using ztest::WriteArchive;

namespace {

// Everything that stands before the mode's own body. Its length turns positions in the body into
// positions in the whole archive, which is how the table position is stored.
const std::string kHeader = BriefHeader("zCArchiverBinSafe", "BIN_SAFE");

// Gives four bytes, low byte first, whatever the byte order of the machine: U32(0x59) is 59 00 00
// 00. Building from a list of chars keeps the zero bytes.
std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

template <class F>
std::string SafeArchive(F&& write) {
    return WriteArchive(zARC_MODE_BIN_SAFE, write);
}

// Closes the archive when the test ends, also when a failed ASSERT returns early. The destructor
// body runs before the members are destroyed, so the archiver is closed while its buffer still
// exists. The null check covers an open that gave no archiver.
struct Reader {
    zCBuffer buffer{16};
    zCArchiver* arc = nullptr;
    explicit Reader(const std::string& bytes) {
        FillBuffer(buffer, bytes);
        arc = zarcFactory.OpenReadBuffer(buffer);
    }
    ~Reader() {
        if (arc) {
            arc->Close();
            arc->Release();
        }
    }
};

// The order matters to the tests: count gets name index 0 and label index 1, and a reader that
// asks for label first has count behind its position.
void WriteExample(zCArchiver& arc) {
    arc.WriteChunkStart("Test", 1);
    arc.WriteInt("count", 5);
    arc.WriteString("label", "ab");
    arc.WriteChunkEnd();
}

}  // namespace

TEST(ArchiverBinSafeTest, ExampleBodyByteForByte) {
    const std::string bytes = SafeArchive(WriteExample);
    // The name table starts at h + 52: 12 bytes for the three leading fields, 3 + 12 for the chunk
    // start string, 10 for each of the two entries and 5 for the chunk end.
    const uint32_t h = static_cast<uint32_t>(kHeader.size());
    // Tag 01 is a string with a 16-bit length, 02 an int of four bytes, 12 a reference to a name
    // by its 32-bit index. A table entry holds length, index, hash modulo 97 and characters, so
    // label begins 05 00, 01 00, 39 00 00 00. The explicit lengths keep the zero bytes of the
    // literals.
    const std::string expected = kHeader + U32(2) + U32(0) + U32(h + 52) +
                                 std::string("\x01\x0C\x00", 3) + "[Test % 1 0]" +
                                 std::string("\x12\0\0\0\0" "\x02\x05\0\0\0", 10) +
                                 std::string("\x12\x01\0\0\0" "\x01\x02\0" "ab", 10) +
                                 std::string("\x01\x02\0" "[]", 5) +
                                 U32(2) + std::string("\x05\0\x01\0\x39\0\0\0", 8) + "label" +
                                 std::string("\x05\0\0\0\x59\0\0\0", 8) + "count";
    EXPECT_EQ(bytes, expected);
    // In the expected table the names stand in the order of these remainders, not of writing:
    // label with 57 (0x39) before count with 89 (0x59).
    EXPECT_EQ(zCArchiveNameTable::Hash("count") % 97, 89u);
    EXPECT_EQ(zCArchiveNameTable::Hash("label") % 97, 57u);
    EXPECT_EQ(zCArchiveNameTable::Hash("a"), 97u);
    EXPECT_EQ(zCArchiveNameTable::Hash("\xFF"), 0xFFFFFFFFu);  // bytes count as signed
}

// The name hash against the rule applied one byte at a time, for names of
// every length around the steps the hash takes, with bytes above 0x7F and
// zero bytes among them.
TEST(ArchiverBinSafeTest, NameHashFollowsTheByteRule) {
    // Times 33 plus the byte as a signed number, wrapping at 32 bits. The cast through signed char
    // gives the same result on platforms where plain char is unsigned.
    const auto byByte = [](std::string_view name) {
        uint32_t hash = 0;
        for (const char c : name)
            hash = hash * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        return hash;
    };
    std::string name;
    for (int length = 0; length <= 40; ++length) {
        // Checked before the append, so the first round hashes the empty name and the last one a
        // name of 40 bytes.
        EXPECT_EQ(zCArchiveNameTable::Hash(name), byByte(name)) << length;
        name += static_cast<char>((length * 37 + 11) % 256);  // bytes of 0x80 and above come up
    }
    // The explicit length keeps the zero byte and the five bytes behind it in the view. The loop
    // above never appends a zero byte, so this case covers it.
    const std::string_view cases[] = {"visual", "childs1234", "trafoOSToWS", std::string_view("a\0b\xE9\xFFzz", 7)};
    for (const std::string_view c : cases) EXPECT_EQ(zCArchiveNameTable::Hash(c), byByte(c)) << c;
}

TEST(ArchiverBinSafeTest, EntriesAreFoundByNameWithOneWrapAround) {
    const std::string bytes = SafeArchive(WriteExample);
    {
        Reader r(bytes);
        ASSERT_NE(r.arc, nullptr);
        ASSERT_TRUE(r.arc->ReadChunkStart("Test"));
        EXPECT_EQ(r.arc->ReadString("label"), "ab");
        EXPECT_EQ(r.arc->ReadInt("count"), 5);  // behind the position: found after a wrap
    }
    {
        Reader r(bytes);
        ASSERT_TRUE(r.arc->ReadChunkStart("Test"));
        const int contents = r.arc->GetReadPosition();
        // Turns off the wrap. Once label is read, count lies behind the position, so the search
        // fails and the position returns to the start of the contents, not to the place behind
        // label.
        r.arc->SetNoReadSearchCycles(true);
        EXPECT_EQ(r.arc->ReadString("label"), "ab");
        int count = -1;
        EXPECT_FALSE(r.arc->ReadInt("count", count));
        EXPECT_EQ(count, -1);
        EXPECT_EQ(r.arc->GetReadPosition(), contents);
    }
}

TEST(ArchiverBinSafeTest, ValuesOfEveryTypeAndTheirEdges) {
    const std::string big(10000, 'x');
    LogCapture log;
    const std::string bytes = SafeArchive([&](zCArchiver& arc) {
        arc.WriteChunkStart("c", 0);
        arc.WriteString("empty", "");
        // Any byte written here would come between the empty string and the next name tag 12, and
        // the byte search below would fail.
        arc.WriteText("");  // writes nothing at all
        // Bool and enum keep their whole value in this format, 2 and 300. The binary mode of
        // zCArchiverGeneric stores one byte for each.
        arc.WriteBool("b", 2);
        arc.WriteByte("byte", 7);
        arc.WriteString("bracket", "[looks like a chunk]");
        // The string has the same bytes as a chunk end, 01 02 00 and the brackets. Only the name
        // reference in front of it marks it as data.
        arc.WriteString("end", "[]");
        arc.WriteString("big", big);
        const uint8_t raw[4] = {1, 2, 3, 4};
        arc.WriteRaw("raw", raw, 4);
        arc.WriteEnum("e", "A;B", 300);
        arc.WriteInt("last", 9);
        arc.WriteChunkEnd();
    });
    EXPECT_EQ(Faults(log), 0);
    // The empty string follows its name reference as 01 00 00.
    EXPECT_NE(bytes.find(std::string("\x12\0\0\0\0\x01\0\0\x12", 9)), std::string::npos);

    Reader r(bytes);
    ASSERT_TRUE(r.arc->ReadChunkStart("c"));
    zSTRING s = "old";
    EXPECT_TRUE(r.arc->ReadString("empty", s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(r.arc->ReadBool("b"), 2);
    int asInt = 77;
    EXPECT_FALSE(r.arc->ReadInt("byte", asInt));  // another type: skipped, value kept
    EXPECT_EQ(asInt, 77);
    // Values that look like chunk markers are data.
    EXPECT_EQ(r.arc->ReadString("end"), "[]");
    EXPECT_EQ(r.arc->ReadInt("last"), 9);
    EXPECT_EQ(r.arc->ReadString("bracket"), "[looks like a chunk]");
    EXPECT_EQ(r.arc->ReadString("big"), big);
    uint8_t two[2] = {0, 0};
    r.arc->ReadRaw("raw", two, 2);  // a longer value: the rest is skipped
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);
    // If the two unread bytes of raw stayed in the stream, this search would start inside them.
    EXPECT_EQ(r.arc->ReadEnum("e"), 300);
    EXPECT_EQ(r.arc->ReadInt("last"), 9);
    EXPECT_FALSE(r.arc->IsDamaged());
}

TEST(ArchiverBinSafeTest, OverlongValuesAreReportedWhenWritten) {
    LogCapture log;
    const std::string bytes = SafeArchive([](zCArchiver& arc) {
        arc.WriteChunkStart("c", 0);
        // Lengths have 16 bits. A string loses its tail, here 4465 bytes, while a raw block that
        // is too long is dropped whole.
        arc.WriteString("s", zSTRING(std::string(70000, 'y')));
        const std::vector<uint8_t> raw(70000, 1);
        arc.WriteRaw("r", raw.data(), static_cast<uint32_t>(raw.size()));
        arc.WriteString("bad%name", "v");
        arc.WriteChunkEnd();
    });
    EXPECT_EQ(log.Count("string longer than 65535 bytes, cut"), 1);
    EXPECT_EQ(log.Count("raw block longer than 65535 bytes, not written"), 1);
    EXPECT_EQ(log.Count("D: zArchiver(zCArchiverBinSafe::WriteASCIILine): string contains illegal characters: \"bad%name / "), 1);
    Reader r(bytes);
    ASSERT_TRUE(r.arc->ReadChunkStart("c"));
    EXPECT_EQ(r.arc->ReadString("s").size(), 65535u);
    uint8_t raw[4] = {9, 9, 9, 9};
    r.arc->ReadRaw("r", raw, 4);
    EXPECT_EQ(raw[0], 9);
    EXPECT_EQ(r.arc->ReadString("bad%name"), "v");
}

TEST(ArchiverBinSafeTest, UnknownTagsAndAbsentNamesAreSkippedSafely) {
    // A chunk holding an unknown tag (no payload), then an entry.
    std::string bytes = SafeArchive([](zCArchiver& arc) {
        arc.WriteChunkStart("c", 0);
        arc.WriteInt("x", 1);
        arc.WriteChunkEnd();
    });
    // The chunk start string has 9 characters, so the new byte lands between it and the name
    // reference of x.
    const size_t marker = bytes.find("[c % 0 0]") + 9;
    bytes.insert(marker, "\x13");
    // The table position is the third 32-bit field of the body. Its two low bytes are enough for
    // an archive this short.
    const size_t tableField = kHeader.size() + 8;
    uint32_t table = uint8_t(bytes[tableField]) | uint8_t(bytes[tableField + 1]) << 8;
    // The inserted byte moves the table back by one, so the stored position has to follow or the
    // reader would look for the table one byte early.
    bytes.replace(tableField, 4, U32(table + 1));
    LogCapture log;
    Reader r(bytes);
    ASSERT_NE(r.arc, nullptr);
    ASSERT_TRUE(r.arc->ReadChunkStart("c"));
    EXPECT_EQ(r.arc->ReadInt("x"), 1);
    EXPECT_FALSE(r.arc->ReadChunkStart("nothing"));
    EXPECT_EQ(Faults(log), 0);
}

TEST(ArchiverBinSafeTest, TopLevelSearchReadsOnIntoOtherChunksAndGivesUpAtTheirEnd) {
    const std::string bytes = SafeArchive([](zCArchiver& arc) {
        arc.WriteChunkStart("a", 0);
        arc.WriteChunkStart("wanted", 0);
        arc.WriteChunkEnd();
        arc.WriteChunkEnd();
        arc.WriteChunkStart("b", 0);
        arc.WriteChunkEnd();
    });
    Reader r(bytes);
    const int start = r.arc->GetReadPosition();
    EXPECT_FALSE(r.arc->ReadChunkStart("b"));
    // The failed search must put the position back, or the chunk wanted inside a could lie behind
    // the next search.
    EXPECT_EQ(r.arc->GetReadPosition(), start);
    EXPECT_TRUE(r.arc->ReadChunkStart("wanted"));
}

TEST(ArchiverBinSafeTest, ReadersSeeEntriesWrittenInAnotherOrderOrNotAtAll) {
    // An older writer: no "newer" entry; the reader's default stays.
    const std::string bytes = SafeArchive([](zCArchiver& arc) {
        arc.WriteChunkStart("c", 3);
        arc.WriteFloat("b", 2.0f);
        arc.WriteChunkStart("inner", 0);
        arc.WriteInt("a", 100);  // an entry of the same name, inside a nested chunk
        arc.WriteChunkEnd();
        arc.WriteInt("a", 1);
        arc.WriteChunkEnd();
    });
    Reader r(bytes);
    uint16_t version = 0;
    ASSERT_TRUE(r.arc->ReadChunkStart("c", version));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(r.arc->ReadInt("a"), 1);
    int newer = 5;
    EXPECT_FALSE(r.arc->ReadInt("newer", newer));
    EXPECT_EQ(newer, 5);
    EXPECT_EQ(r.arc->ReadFloat("b"), 2.0f);
    // Only b was read last, so the inner chunk and a still lie ahead. Leaving the chunk has to
    // pass over them to reach the end of the archive.
    r.arc->ReadChunkEnd();
    EXPECT_TRUE(r.arc->EndOfArchive());
}
