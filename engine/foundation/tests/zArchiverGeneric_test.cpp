// The text and binary archiver: body formats byte for byte, entry searches,
// chunks, references and the counters of missing entries.
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zArchiverStream.h"

#include <gtest/gtest.h>

#include <cstdio>

using testsupport::LogCapture;
using ztest::BriefHeader;
using ztest::BufferBytes;
using ztest::Faults;
using ztest::FillBuffer;
using ztest::WriteArchive;

namespace {

// The body behind the body header of an archive written by `write`.
template <class F>
std::string Body(int mode, F&& write) {
    const std::string bytes = WriteArchive(mode, write);
    const std::string head = BriefHeader("zCArchiverGeneric", zARC_MODE_NAMES[mode].c_str());
    // Searching behind the brief header makes sure that the END found is the one closing the body
    // header. The 5 is the length of END with its two line breaks. If there is none, the result is
    // empty.
    const size_t bodyHeader = bytes.find("END\n\n", head.size());
    return bodyHeader == std::string::npos ? std::string() : bytes.substr(bodyHeader + 5);
}

// A text archive of the given body (one object counted).
std::string TextArchive(const std::string& body) {
    // The count field is nine characters wide, here one digit and eight blanks, as the writer
    // leaves it.
    return BriefHeader("zCArchiverGeneric", "ASCII") + "objects 1        \nEND\n\n" + body;
}

// Owns the archiver for the length of a test. An ASSERT that fails returns from the test function
// at once, so closing and releasing are done in the destructor, while the buffer member is still
// alive.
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
    // Gives access to the test flags of zCArchiverGeneric. The result is null when the archive was
    // opened by an unrelated class, so tests check it first.
    zCArchiverGeneric* Generic() const { return zDYNAMIC_CAST<zCArchiverGeneric>(arc); }
};

// Records the parent object that the archiver reports while it reads one.
class zCArcTestParentProbe : public zCObject {
    zCLASS_DECLARATION(zCArcTestParentProbe)
public:
    // Static because the archiver creates the probe itself while reading, and the test has no
    // pointer to that instance.
    static zCObject* seenParent;
    static int seenVersion;
    void WriteToArchive(zCArchiver& arc) override { arc.WriteInt("x", 1); }
    // Both values are taken while the probe's own chunk is open. Before an object is read the
    // archiver gives null and 0.
    void ReadFromArchive(zCArchiver& arc) override {
        seenParent = arc.GetParentObject();
        seenVersion = arc.GetCurrentChunkVersion();
        arc.ReadInt("x");
    }
};
zCObject* zCArcTestParentProbe::seenParent = nullptr;
int zCArcTestParentProbe::seenVersion = -1;

}  // namespace

zCLASS_DEFINITION(zCArcTestParentProbe, zCObject, 0, 9)

// ---------------------------------------------------------------------------
// Writing

TEST(ArchiverGenericWriteTest, TextLinesOfEveryEntryType) {
    // The same writer runs in both text modes. The plain one leaves out the group lines and the
    // enum choices; the other writes them as grp=groupBegin: and enum;A;B.
    auto write = [](zCArchiver& arc) {
        // An empty chunk name is written as %, and so is the class of a chunk that has none.
        arc.WriteChunkStart("", 5);
        arc.WriteGroupBegin("grp");
        arc.WriteInt("i", -5);
        arc.WriteByte("by", 255);
        arc.WriteWord("w", 65535);
        arc.WriteFloat("f", 0.1f);
        arc.WriteBool("b", 2);
        arc.WriteString("s", "two words");
        arc.WriteVec3("v", zVECTOR3(1, 2, 3));
        arc.WriteColor("c", zRGBA(1, 2, 3, 4));
        const uint8_t raw[2] = {0x0A, 0xFF};
        arc.WriteRaw("r", raw, 2);
        const float floats[2] = {1.0f, 2.0f};
        // The size counts bytes: 8 stands for two floats, and in the text each is followed by a
        // blank.
        arc.WriteRawFloat("rf", floats, 8);
        arc.WriteEnum("e", "A;B", 1);
        arc.WriteChunkStart("inner", "cls", 1, 7);
        arc.WriteString("empty", "");
        arc.WriteChunkEnd();
        arc.WriteGroupEnd("grp");
        arc.WriteChunkEnd();
    };
    // Byte and word both appear as int, and the bool keeps its 2. Raw data takes two lower-case
    // hex digits per byte, so 0A FF becomes 0aff.
    const std::string common =
        "\ti=int:-5\n\tby=int:255\n\tw=int:65535\n\tf=float:0.100000001\n\tb=bool:2\n\ts=string:two words\n"
        "\tv=vec3:1 2 3\n\tc=color:1 2 3 4\n\tr=raw:0aff\n\trf=rawFloat:1 2 \n";
    const std::string inner = "\t[inner cls 1 7]\n\t\tempty=string:\n\t[]\n";
    EXPECT_EQ(Body(zARC_MODE_ASCII, write), "[% % 5 0]\n" + common + "\te=enum:1\n" + inner + "[]\n");
    EXPECT_EQ(Body(zARC_MODE_ASCII_PROPS, write),
              "[% % 5 0]\n\tgrp=groupBegin:\n" + common + "\te=enum;A;B:1\n" + inner + "\tgrp=groupEnd:\n[]\n");
}

TEST(ArchiverGenericWriteTest, FloatsAreWrittenWithNineSignificantDigits) {
    // Nine significant digits bring a 32-bit float back exactly. The list covers plain and
    // exponent notation, the smallest normal float and the sign of negative zero. 123456789.0f is
    // really 123456792 and needs all nine digits.
    for (const float f : {0.1f, 1.0f, -2.5f, 1e-7f, 3.25e10f, 123456789.0f, 1.17549435e-38f, 0.0f, -0.0f}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.9g", static_cast<double>(f));
        // Empty for each value, because zArcAppendFloat adds to what the string already holds.
        std::string got;
        zArcAppendFloat(got, f);
        EXPECT_EQ(got, expected);
    }
}

TEST(ArchiverGenericWriteTest, ObjectCountFillsTheFrontOfItsField) {
    const std::string bytes = WriteArchive(zARC_MODE_BINARY, [](zCArchiver& arc) {
        for (int k = 0; k < 12; ++k) {
            // A new object in each round, since writing the same one again would give a reference
            // chunk instead of a further object.
            zCObject* o = new zCArcTestUnrelated;
            arc.WriteObject(o);
            o->Release();
        }
    });
    // Two digits and seven blanks: the field keeps its nine characters, so the body starts at the
    // same place as with a count of one digit.
    EXPECT_NE(bytes.find("\nobjects 12       \nEND\n\n"), std::string::npos);
}

TEST(ArchiverGenericWriteTest, IllegalCharactersAreReportedAndLineBreaksRefused) {
    LogCapture log;
    const std::string body = Body(zARC_MODE_ASCII, [](zCArchiver& arc) {
        arc.WriteChunkStart("c", 0);
        // An equals sign is reported, but the entry is still written. A line break is different:
        // an entry is one line of text, and the rest would be read as a line of its own, so the
        // whole entry is left out.
        arc.WriteString("s", "a=b");
        arc.WriteString("broken", "one\ntwo");
        arc.WriteString("cr", "one\rtwo");
        arc.WriteInt("after", 1);
        arc.WriteChunkEnd();
    });
    EXPECT_EQ(body, "[c % 0 0]\n\ts=string:a=b\n\tafter=int:1\n[]\n");
    EXPECT_EQ(log.Count("D: zArchiver(zCArchiverGeneric::WriteASCIILine): string contains illegal characters: \"s / a=b"), 1);
    EXPECT_EQ(log.Count("entry refused, it contains a line break"), 2);
    // One report for the equals sign and one for each of the two refused entries.
    EXPECT_EQ(Faults(log), 3);
}

TEST(ArchiverGenericWriteTest, ObjectsReferencesAndNullsInText) {
    auto* node = new zCArcTestUnrelated;
    const std::string body = Body(zARC_MODE_ASCII, [&](zCArchiver& arc) {
        arc.WriteObject("a", node);
        // A pointer to an object already written gives an empty chunk with the class mark A7 and
        // the number of the first copy, here 0. Null gives the class %. Neither uses up a number,
        // which is why the whole copy at the end gets 1.
        arc.WriteObject("b", node);
        arc.WriteObject("c", nullptr);
        arc.WriteObject("", *node);  // the reference form writes it whole again
    });
    node->Release();
    EXPECT_EQ(body,
              "[a zCArcTestUnrelated 0 0]\n\tx=int:0\n[]\n"
              "[b \xA7 0 0]\n[]\n"
              "[c % 0 0]\n[]\n"
              "[% zCArcTestUnrelated 0 1]\n\tx=int:0\n[]\n");
}

TEST(ArchiverGenericWriteTest, BinaryChunksAndValues) {
    // The leading size counts the entire chunk, itself included: 4 bytes of size, 2 of version, 4
    // of object number, 2 for the name % and 1 for the empty class make 13, or 0D.
    EXPECT_EQ(Body(zARC_MODE_BINARY, [](zCArchiver& arc) {
                  arc.WriteChunkStart("", 0);
                  arc.WriteChunkEnd();
              }),
              std::string("\x0D\0\0\0" "\0\0" "\0\0\0\0" "%\0" "\0", 13));
    EXPECT_EQ(Body(zARC_MODE_BINARY, [](zCArchiver& arc) {
                  // A head of 16 bytes and 11 bytes of values give the size 1B, or 27. Numbers go
                  // low byte first. The entry names leave no trace in the bytes, so a reader has
                  // to ask for values in the order they were written.
                  arc.WriteChunkStart("n", "cls", 0x0102, 0x03040506);
                  // 300 is 0x12C, and 2C is what remains in one byte.
                  arc.WriteEnum("e", "", 300);  // the low byte
                  arc.WriteBool("b", 256);      // any true value is 1
                  arc.WriteWord("w", 0xBEEF);
                  // The first three components are stored in reverse, 3 2 1, and the fourth stays
                  // last.
                  arc.WriteColor("c", zRGBA(1, 2, 3, 4));
                  arc.WriteString("s", "hi");
                  // Groups add no bytes in this mode, so the size is the same with and without
                  // them.
                  arc.WriteGroupBegin("g");
                  arc.WriteChunkEnd();
              }),
              std::string("\x1B\0\0\0" "\x02\x01" "\x06\x05\x04\x03" "n\0" "cls\0" "\x2C" "\x01" "\xEF\xBE"
                          "\x03\x02\x01\x04" "hi\0",
                          27));
}

TEST(ArchiverGenericFatalTest, ProgramErrorsAreFatal) {
    // Static, so the handler below can count without a capture. It is set to 0 separately because
    // a static keeps its value if the test runs again in the same process.
    static int fatals;
    fatals = 0;
    const auto previous = zerr.onFatal;
    // This handler returns, so writing goes on after the first error and the second can be
    // provoked in the same archive. The previous handler must be put back, because zerr outlives
    // the test.
    zerr.onFatal = [] { ++fatals; };
    {
        LogCapture log;
        WriteArchive(zARC_MODE_ASCII, [](zCArchiver& arc) {
            arc.WriteChunkEnd();
            const float f[2] = {1, 2};
            // 6 bytes are one and a half floats, which cannot be written.
            arc.WriteRawFloat("rf", f, 6);
        });
        EXPECT_EQ(log.Count("D: zArchiver(zCArchiverGeneric::WriteChunkEnd): write chunk end with no open chunk !"), 1);
        EXPECT_EQ(log.Count("raw float buffer has illegal size (mod4!=0): 6"), 1);
    }
    zerr.onFatal = previous;
    EXPECT_EQ(fatals, 2);
}

// ---------------------------------------------------------------------------
// Reading text

TEST(ArchiverGenericReadTest, EntriesAreFoundInAnyOrderAndMissingOnesKeepValues) {
    const std::string bytes = TextArchive(
        "[obj % 0 0]\n"
        "\ta=int:1\n"
        "\t[nested % 0 0]\n"
        "\t\tb=int:99\n"
        "\t[]\n"
        "b=int:2\n"  // no indentation: the same entry
        "\ts=string:with\ttab\n"
        "\tf=float:0.5\n"
        "\tn=int:12abc\n"
        "\tz=int:\n"
        "[]\n");
    Reader r(bytes);
    ASSERT_NE(r.arc, nullptr);
    zCArchiverGeneric* g = r.Generic();
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(r.arc->ReadChunkStart("obj"));
    // Clears what opening the chunk may have left, so the flags checked below come from the reads
    // that follow.
    g->ClearTestFlags();
    EXPECT_EQ(r.arc->ReadInt("b"), 2);  // the nested chunk's b is not this chunk's
    EXPECT_EQ(r.arc->ReadInt("a"), 1);  // found after wrapping around
    EXPECT_TRUE(g->GetTestEntryOutOfOrder());
    // Only the indentation before an entry is dropped; a tab inside the value belongs to it.
    EXPECT_EQ(r.arc->ReadString("s"), "with\ttab");
    // A number ends at the first character that does not fit, so 12abc gives 12. An empty value
    // gives 0.
    EXPECT_EQ(r.arc->ReadInt("n"), 12);
    EXPECT_EQ(r.arc->ReadInt("z"), 0);

    // No entry in the archive has these values, so a read that wrongly stores something shows up.
    int i = 7;
    float f = 7.0f;
    zVECTOR3 v(7, 7, 7);
    zRGBA c(7, 7, 7, 7);
    zSTRING s = "old";
    EXPECT_FALSE(r.arc->ReadInt("missing", i));
    EXPECT_FALSE(r.arc->ReadFloat("missing", f));
    EXPECT_FALSE(r.arc->ReadVec3("missing", v));
    EXPECT_FALSE(r.arc->ReadColor("missing", c));
    EXPECT_FALSE(r.arc->ReadString("missing", s));
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_EQ(c, zRGBA(7, 7, 7, 7));
    EXPECT_EQ(s, "");  // a missing string becomes empty
    EXPECT_TRUE(g->GetTestEntryMissing());
    // After a miss the position is the start of the chunk's contents.
    EXPECT_EQ(r.arc->ReadInt("a"), 1);

    // Without search cycles a read in another order gives up at the chunk end.
    r.arc->SetNoReadSearchCycles(true);
    EXPECT_EQ(r.arc->ReadFloat("f"), 0.5f);
    // Reading f has moved past a, which is now out of reach. The failed read puts the position
    // back to the start of the contents, and that alone lets the next line find a.
    EXPECT_FALSE(r.arc->ReadInt("a", i));
    EXPECT_EQ(r.arc->ReadInt("a"), 1);  // from the chunk start it is in reach
}

TEST(ArchiverGenericReadTest, TypedTextValuesParseLikeTheWriterWrites) {
    const std::string bytes = TextArchive(
        "[obj % 0 0]\n"
        "\tv=vec3:1.5 -2\n"
        "\tc=color:10 20\n"
        "\tw=int:70000\n"
        "\tr=raw:0aFF10zz\n"
        "\trf=rawFloat:1 2.5 \n"
        "\tsmall=raw:0aff\n"
        "[]\n");
    LogCapture log;
    Reader r(bytes);
    ASSERT_TRUE(r.arc && r.arc->ReadChunkStart("obj"));
    zVECTOR3 v(9, 9, 9);
    r.arc->ReadVec3("v", v);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 9.0f);  // a component that is not there keeps its value
    zRGBA c(9, 9, 9, 9);
    r.arc->ReadColor("c", c);
    EXPECT_EQ(c, zRGBA(10, 20, 0, 0));  // missing parts are 0
    // The entry holds an int wider than a word, and the upper bits are cut: 70000 - 65536 = 4464.
    EXPECT_EQ(r.arc->ReadWord("w"), uint16_t(70000 & 0xFFFF));

    uint8_t four[4] = {0, 0, 0, 0xEE};
    // Eight characters stand for four bytes, which matches the request, so nothing is reported
    // even though the last pair cannot be parsed. Hex digits count in either case.
    r.arc->ReadRaw("r", four, 4);
    EXPECT_EQ(Faults(log), 0);
    EXPECT_EQ(four[0], 0x0A);
    EXPECT_EQ(four[1], 0xFF);
    EXPECT_EQ(four[2], 0x10);
    EXPECT_EQ(four[3], 0xEE);  // "zz" is not a number
    uint8_t two[2] = {0, 0};
    // Two bytes are wanted and four are there. The report names both sizes, and the buffer is
    // still filled from the front.
    r.arc->ReadRaw("r", two, 2);
    EXPECT_EQ(log.Count("D: zArchiver(zCArchiverGeneric::ReadRaw): size of requested data does not equal size of available data: 2/4"), 1);
    EXPECT_EQ(two[0], 0x0A);
    EXPECT_EQ(two[1], 0xFF);

    float floats[3] = {9, 9, 9};
    // Twelve bytes ask for three floats, but the text holds two. The third becomes 0, unlike a
    // missing vec3 component, which keeps its value. An entry that is absent gives 0 as well.
    r.arc->ReadRawFloat("rf", floats, sizeof floats);
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[1], 2.5f);
    EXPECT_EQ(floats[2], 0.0f);
    r.arc->ReadRawFloat("missing", floats, sizeof floats);
    EXPECT_EQ(floats[0], 0.0f);
}

TEST(ArchiverGenericReadTest, CarriageReturnLineEndsReadLikeLineFeeds) {
    ztest::ArchiveRoot data(VELKOR_TEST_DATA);
    zCArchiver* arc = zarcFactory.OpenReadFile("ARCHIVE_CRLF.ARC");
    ASSERT_NE(arc, nullptr);
    auto* node = arc->ReadObjectAs<zCArcTestNode>("root");
    ASSERT_NE(node, nullptr);
    // The string is what reveals a carriage return left on its line. The number would hide one, as
    // parsing stops after 12.
    EXPECT_EQ(node->name, "crlf");
    EXPECT_EQ(node->value, 12);
    EXPECT_EQ(node->link, nullptr);
    arc->Close();
    arc->Release();
    // The node holds a reference for the caller, so it lives on after the archiver is closed and
    // is released separately.
    node->Release();
}

TEST(ArchiverGenericReadTest, ChunksAreSearchedInTextAndTakenInOrderInBinary) {
    auto write = [](zCArchiver& arc) {
        arc.WriteChunkStart("outer", 0);
        arc.WriteChunkStart("first", 1);
        // Both inner chunks have an entry x, so its value tells which of them was entered.
        arc.WriteInt("x", 1);
        arc.WriteChunkEnd();
        arc.WriteChunkStart("second", 2);
        arc.WriteInt("x", 2);
        arc.WriteChunkEnd();
        arc.WriteChunkEnd();
    };
    {
        Reader r(WriteArchive(zARC_MODE_ASCII, write));
        ASSERT_TRUE(r.arc->ReadChunkStart("outer"));
        uint16_t version = 0;
        ASSERT_TRUE(r.arc->ReadChunkStart("second", version));  // skips "first"
        EXPECT_EQ(version, 2);
        EXPECT_EQ(r.arc->GetCurrentChunkVersion(), 2);
        EXPECT_EQ(r.arc->ReadInt("x"), 2);
        r.arc->ReadChunkEnd();
        ASSERT_TRUE(r.arc->ReadChunkStart("first"));  // after wrapping around
        EXPECT_EQ(r.arc->ReadInt("x"), 1);
    }
    {
        Reader r(WriteArchive(zARC_MODE_BINARY, write));
        ASSERT_TRUE(r.arc->ReadChunkStart("outer"));
        const int pos = r.arc->GetReadPosition();
        // A binary archive offers just the next chunk. That is first, so asking for second fails
        // and leaves the position where it was.
        EXPECT_FALSE(r.arc->ReadChunkStart("second"));
        EXPECT_EQ(r.arc->GetReadPosition(), pos);
        zSTRING name;
        uint16_t version = 0;
        // With no name asked for, the next chunk is taken and its name and version are handed
        // back.
        ASSERT_TRUE(r.arc->ReadChunkStart(name, version));
        EXPECT_EQ(name, "first");
        EXPECT_EQ(version, 1);
        r.arc->SkipOpenChunk();  // jumps behind the chunk, unread entries and all
        ASSERT_TRUE(r.arc->ReadChunkStart("second"));
        EXPECT_EQ(r.arc->ReadInt("x"), 2);
        r.arc->ReadChunkEnd();
        // An empty name accepts any chunk, so false means that outer has no further one. Running
        // into its end does not count as damage.
        EXPECT_FALSE(r.arc->ReadChunkStart(""));  // nothing left in "outer"
        EXPECT_FALSE(r.arc->IsDamaged());
    }
}

TEST(ArchiverGenericReadTest, TopLevelSearchReadsOnIntoOtherChunksAndGivesUpAtTheirEnd) {
    Reader r(TextArchive("[a % 0 0]\n\t[wanted % 0 0]\n\t[]\n[]\n[b % 0 0]\n[]\n"));
    const int start = r.arc->GetReadPosition();
    // The search goes on into a and gives up before it gets to b. The position is restored, so the
    // chunk inside a still lies ahead for the last check.
    EXPECT_FALSE(r.arc->ReadChunkStart("b"));
    EXPECT_EQ(r.arc->GetReadPosition(), start);
    EXPECT_TRUE(r.arc->ReadChunkStart("wanted"));
}

TEST(ArchiverGenericReadTest, BinaryStringsEndOnlyAtTheirZeroByte) {
    const std::string bytes = WriteArchive(zARC_MODE_BINARY, [](zCArchiver& arc) {
        arc.WriteChunkStart("c", 0);
        // A text archive would refuse these line breaks, and a leading bracket there starts a
        // chunk. The int behind both strings is the real check: if either string ended too early
        // or too late, its four bytes would be read from the wrong place.
        arc.WriteString("s", "line\nfeed\n");
        arc.WriteString("t", "[not a chunk");
        arc.WriteInt("i", 42);
        arc.WriteChunkEnd();
    });
    Reader r(bytes);
    ASSERT_TRUE(r.arc->ReadChunkStart("c"));
    EXPECT_EQ(r.arc->ReadString("s"), "line\nfeed\n");
    EXPECT_EQ(r.arc->ReadString("t"), "[not a chunk");
    EXPECT_EQ(r.arc->ReadInt("i"), 42);
}

TEST(ArchiverGenericReadTest, BinaryObjectsOfAnotherVersionAreSkipped) {
    auto* versioned = new zCArcTestVersioned;
    versioned->x = 5;
    auto* unrelated = new zCArcTestUnrelated;
    std::string bytes = WriteArchive(zARC_MODE_BINARY, [&](zCArchiver& arc) {
        arc.WriteObject("a", versioned);
        arc.WriteObject("b", unrelated);
    });
    unrelated->Release();
    // The sum must not be 0 for this test, since it is the value compared with the version in the
    // file.
    const uint16_t sum = zCArcTestVersioned::GetStaticClassDef()->GetArchiveVersionSum();
    ASSERT_NE(sum, 0);
    // 23 is the length of the text searched for, and 4 steps over the size at the head of the
    // chunk. That leads to the 16-bit version of the first object.
    const size_t at = bytes.find("objects 2        \nEND\n\n") + 23 + 4;
    ASSERT_EQ(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8, sum);
    // Flipping the lowest bit gives a version that cannot equal the sum of the class.
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    LogCapture log;
    Reader r(bytes);
    // The versions differ, so no object is made and the whole chunk is passed over. The next chunk
    // in line is then b.
    EXPECT_EQ(r.arc->ReadObject("a", nullptr), nullptr);
    // An object to fill is handed back even when nothing was read into it. The failed match must
    // not use up b, which the next read needs.
    EXPECT_EQ(r.arc->ReadObject("a", versioned), versioned);  // "a" is behind us: no chunk of that name
    zCObject* b = r.arc->ReadObject("b", nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetClassDescriptor(), zCArcTestUnrelated::GetStaticClassDef());
    b->Release();
    versioned->Release();
    EXPECT_EQ(Faults(log), 0);
}

TEST(ArchiverGenericReadTest, ReferencesWithAndWithoutAnObjectToFill) {
    for (const int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* node = new zCArcTestUnrelated;
        node->x = 3;
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) {
            arc.WriteObject("a", node);
            arc.WriteObject("b", node);
            arc.WriteObject("c", node);
        });
        Reader r(bytes);
        zCObject* a = r.arc->ReadObject("a", nullptr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetRefCtr(), 2);  // ours and the list's
        // The chunk b holds only the number of a. The reader looks the object up in its list and
        // adds a reference for the caller, from 2 to 3.
        EXPECT_EQ(r.arc->ReadObject("b", nullptr), a);
        EXPECT_EQ(a->GetRefCtr(), 3);
        EXPECT_EQ(r.arc->ReadObject("c", node), node);  // the object to fill, untouched
        EXPECT_EQ(node->GetRefCtr(), 1);
        // Closing drops the reference held by the list, from 3 to 2, and the two given to the test
        // remain to be released. The destructor of Reader calls Close again, so a second call has
        // to be allowed.
        r.arc->Close();
        EXPECT_EQ(a->GetRefCtr(), 2);
        a->Release();
        a->Release();
        node->Release();
    }
}

TEST(ArchiverGenericReadTest, ObjectsToFillOfAnotherClassAreRefused) {
    for (const int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* node = new zCArcTestUnrelated;
        node->x = 3;
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) { arc.WriteObject("a", node); });
        LogCapture log;
        Reader r(bytes);
        auto* other = new zCArcTestVersioned;
        // The class in the file decides. On a mismatch the object comes back unfilled, its x still
        // 0 although the file holds 3, and the mismatch is reported.
        EXPECT_EQ(r.arc->ReadObject("a", other), other);
        EXPECT_EQ(other->x, 0);
        EXPECT_EQ(log.Count("class from file does not match class from 'objectUseThis', file: zCArcTestUnrelated, obj: zCArcTestVersioned"), 1);
        other->Release();
        node->Release();
    }
}

TEST(ArchiverGenericReadTest, ParentObjectAndChunkVersionWhileReading) {
    for (const int mode : {zARC_MODE_BINARY, zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* outer = new zCArcTestNode;
        outer->AddChild(new zCArcTestParentProbe);
        const std::string bytes = WriteArchive(mode, [&](zCArchiver& arc) { arc.WriteObject("outer", outer); });
        outer->Unlink();
        outer->Release();
        // Reset in each round, so a pointer left by the previous mode cannot be taken for a result
        // of this one.
        zCArcTestParentProbe::seenParent = nullptr;
        Reader r(bytes);
        EXPECT_EQ(r.arc->GetParentObject(), nullptr);
        EXPECT_EQ(r.arc->GetCurrentChunkVersion(), 0);
        auto* read = r.arc->ReadObjectAs<zCArcTestNode>("outer");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(zCArcTestParentProbe::seenParent, read) << zARC_MODE_NAMES[mode];
        // The version of an object's chunk is the archive version sum of its class, and the object
        // can ask for it while it is being read.
        EXPECT_EQ(zCArcTestParentProbe::seenVersion, zCArcTestParentProbe::GetStaticClassDef()->GetArchiveVersionSum());
        read->Unlink();
        read->Release();
    }
}

TEST(ArchiverGenericReadTest, TheHundredthMissingEntryIsReportedOnce) {
    // The binary mode has no place here: its entries carry no names, so none can be found missing.
    for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        const std::string bytes = WriteArchive(mode, [](zCArchiver& arc) {
            arc.WriteChunkStart("c", 0);
            arc.WriteInt("present", 1);
            arc.WriteChunkEnd();
        });
        Reader r(bytes);
        ASSERT_TRUE(r.arc->ReadChunkStart("c"));
        // The count belongs to no single archiver, so earlier tests may have raised it. It is
        // saved after the last ASSERT, which means no early return can skip putting it back.
        const int before = zArcGetMissingEntryCount();
        zArcSetMissingEntryCount(0);
        LogCapture log;
        for (int k = 0; k < 150; ++k) r.arc->ReadInt("pack");  // never counted
        // 99 misses stay silent, the 100th brings the report, and the 101st must not bring a
        // second one.
        for (int k = 0; k < 99; ++k) r.arc->ReadInt("absent");
        EXPECT_EQ(log.Count("M: really many entries not found! The archive is probably outdated."), 0);
        r.arc->ReadInt("absent");
        r.arc->ReadInt("absent");
        EXPECT_EQ(log.Count("M: really many entries not found! The archive is probably outdated."), 1);
        EXPECT_EQ(r.arc->ReadInt("present"), 1);
        zArcSetMissingEntryCount(before);
    }
}
