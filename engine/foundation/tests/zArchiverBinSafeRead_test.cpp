// Reading binary-safe archives quickly must read what the searches read: the
// name table's lookup against a walk through its chains, archives of many
// entry names, and chunk starts of every shape against the text reader.
#include "engine/foundation/tests/zArchiver_testclasses.h"
#include "engine/foundation/zArchiverBinSafe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using testsupport::LogCapture;
using ztest::Faults;
using ztest::FillBuffer;
using ztest::WriteArchive;

namespace {

// What a walk through the name's own chain finds first.
int64_t FindByWalk(const zCArchiveNameTable& table, const std::string& name) {
    const uint32_t home = zCArchiveNameTable::Hash(name) % zCArchiveNameTable::NUM_BUCKETS;
    int64_t found = -1;
    table.ForEach([&](std::string_view n, uint32_t index, uint32_t bucket) {
        if (found < 0 && bucket == home && n == name) found = index;
    });
    return found;
}

uint32_t Home(const std::string& name) { return zCArchiveNameTable::Hash(name) % zCArchiveNameTable::NUM_BUCKETS; }

struct Opened {
    zCBuffer buffer{16};
    zCArchiver* arc = nullptr;
    explicit Opened(const std::string& bytes) {
        FillBuffer(buffer, bytes);
        arc = zarcFactory.OpenReadBuffer(buffer);
    }
    ~Opened() {
        if (arc) {
            arc->Close();
            arc->Release();
        }
    }
};

}  // namespace

TEST(ArchiverBinSafeReadTest, NameTableFindsWhatTheChainWalkFinds) {
    // (name, index, bucket; -1: the name's own bucket)
    const std::vector<std::tuple<std::string, uint32_t, int>> adds = {
        {"count", 0, -1},  // in its own bucket
        {"label", 1, -1},  // in its own bucket
        {"count", 7, -1},  // the same name again: the newer one is found
        {"stray", 2, 3},  // stored in a foreign bucket: never found
        {"stray", 9, 200},  // a bucket beyond the table: left out
        {"", 4, -1},  // the empty name is a name like any other
        {"label", 8, 5},  // a newer copy in a foreign bucket hides nothing
    };
    zCArchiveNameTable table;
    EXPECT_EQ(table.Find("count"), -1);  // empty
    for (const auto& [name, index, bucket] : adds)
        table.Add(name, index, bucket < 0 ? Home(name) : static_cast<uint32_t>(bucket));
    // Enough names to grow the lookup several times.
    for (uint32_t i = 0; i < 3000; ++i)
        table.Add("childs" + std::to_string(i), 100 + i, Home("childs" + std::to_string(i)));

    EXPECT_EQ(table.Count(), 3006u);  // all but the one beyond the buckets
    for (const std::string name : {"count", "label", "stray", "", "childs0", "childs2999", "childs3000", "Count"})
        EXPECT_EQ(table.Find(name), FindByWalk(table, name)) << name;
    EXPECT_EQ(table.Find("count"), 7);
    EXPECT_EQ(table.Find("label"), 1);
    EXPECT_EQ(table.Find("stray"), -1);
    EXPECT_EQ(table.Find("childs1234"), 1334);
    table.Clear();
    EXPECT_EQ(table.Find("count"), -1);
    EXPECT_EQ(table.Count(), 0u);
}

TEST(ArchiverBinSafeReadTest, ArchivesOfManyEntryNamesReadBackInAnyOrder) {
    constexpr int kNames = 5000;
    const auto name = [](int i) { return "childs" + std::to_string(i); };
    const std::string bytes = WriteArchive(zARC_MODE_BIN_SAFE, [&](zCArchiver& arc) {
        arc.WriteChunkStart("Tree", 0);
        for (int i = 0; i < kNames; ++i) arc.WriteInt(name(i).c_str(), i * 3);
        arc.WriteInt(name(17).c_str(), -1);  // a name used twice is stored once
        arc.WriteChunkEnd();
    });
    // The name table at the end holds each name once.
    uint32_t tablePos = 0, count = 0;
    const size_t body = bytes.find("END\n") + 4;
    std::memcpy(&tablePos, bytes.data() + body + 8, 4);
    std::memcpy(&count, bytes.data() + tablePos, 4);
    EXPECT_EQ(count, static_cast<uint32_t>(kNames));

    LogCapture log;
    {
        Opened r(bytes);
        ASSERT_NE(r.arc, nullptr);
        ASSERT_TRUE(r.arc->ReadChunkStart("Tree"));
        for (int i = 0; i < kNames; ++i) ASSERT_EQ(r.arc->ReadInt(name(i).c_str()), i * 3) << i;
        EXPECT_EQ(r.arc->ReadInt(name(17).c_str()), -1);
    }
    {
        // Backwards: every entry is found by the search behind the position.
        Opened r(bytes);
        ASSERT_TRUE(r.arc->ReadChunkStart("Tree"));
        for (int i = kNames - 1; i >= kNames - 50; --i) ASSERT_EQ(r.arc->ReadInt(name(i).c_str()), i * 3) << i;
        int absent = 5;
        EXPECT_FALSE(r.arc->ReadInt("childs5000", absent));
        EXPECT_EQ(absent, 5);
    }
    EXPECT_EQ(Faults(log), 0);
}

// A chunk start read from a binary-safe archive gives what the text reader
// gives for the same line, whatever its shape.
TEST(ArchiverBinSafeReadTest, ChunkStartsOfEveryShapeReadAsTheTextReaderReadsThem) {
    struct Case {
        std::string line;
        const char* wanted;  // the name asked for
    };
    const std::vector<Case> cases = {
        {"[item zCArcTestItem 64513 1]", ""},
        {"[item zCArcTestItem 64513 1]", "item"},
        {"[item zCArcTestItem 64513 1]", "other"},  // another name: not read
        {"[% % 0 0]", ""},
        {"[a b 99999999999 4]", ""},  // a version beyond 32 bits wraps as the text reader's
        {"[a  b 1 2]", ""},  // two blanks
        {"[a b 1 2 3]", ""},  // a fifth word
        {"[a b 1]", ""},  // three words
        {"[a b x 2]", "a"},  // no number
        {"[a b 1 2]]", "a"},
        {"[[a b 1 2]", ""},
        {"[a[x b 1 2]", "a"},  // a "[" inside the name ends it
        {"[a b[ 1 2]", "a"},
        {"[a b -1 +2]", "a"},  // signs
        {"[a b 1 2] ", "a"},  // a blank at the end
        {std::string("[a\0b c 1 2]", 11), ""},  // a zero byte ends the text
        {"[ a b 1 2]", "a"},  // a blank before the name
    };
    for (const Case& c : cases) {
        const auto write = [&](zCArchiver& arc) {
            arc.WriteLine(c.line.c_str());
            arc.WriteInt("x", 1);
            arc.WriteLine("[]");
            arc.WriteLine("[after b 3 4]");
            arc.WriteLine("[]");
        };
        LogCapture log;
        Opened text(WriteArchive(zARC_MODE_ASCII, write));
        Opened safe(WriteArchive(zARC_MODE_BIN_SAFE, [&](zCArchiver& arc) {
            // The text as written, zero bytes and all.
            static_cast<zCArchiverBinSafe&>(arc).WriteTypedValue(zCArchiverBinSafe::TAG_STRING, c.line.data(),
                                                                 static_cast<uint32_t>(c.line.size()));
            arc.WriteInt("x", 1);
            arc.WriteLine("[]");
            arc.WriteLine("[after b 3 4]");
            arc.WriteLine("[]");
        }));
        ASSERT_NE(text.arc, nullptr);
        ASSERT_NE(safe.arc, nullptr);
        for (int round = 0; round < 2; ++round) {
            uint16_t textVersion = 0, safeVersion = 0;
            const bool textFound = text.arc->ReadChunkStart(c.wanted, textVersion);
            const bool safeFound = safe.arc->ReadChunkStart(c.wanted, safeVersion);
            ASSERT_EQ(safeFound, textFound) << c.line << " round " << round;
            if (!textFound) continue;
            EXPECT_EQ(safeVersion, textVersion) << c.line;
            EXPECT_EQ(safe.arc->ReadInt("x"), text.arc->ReadInt("x")) << c.line;
            text.arc->SkipOpenChunk();
            safe.arc->SkipOpenChunk();
        }
        zSTRING textName, safeName;
        uint16_t v1 = 0, v2 = 0;
        EXPECT_EQ(safe.arc->ReadChunkStart(safeName, v2), text.arc->ReadChunkStart(textName, v1)) << c.line;
        EXPECT_EQ(safeName, textName) << c.line;
        EXPECT_EQ(Faults(log), 0) << c.line;
    }
}

TEST(ArchiverBinSafeReadTest, ObjectChunksKeepTheirIndexClassAndVersion) {
    // Objects, a shared reference, a null and an object of another class
    // read back as written.
    zCArcTestItemList* list = zCArcTestItemList::Make(40);
    const std::string bytes = WriteArchive(zARC_MODE_BIN_SAFE, [&](zCArchiver& arc) { arc.WriteObject("root", list); });
    Opened r(bytes);
    auto* read = r.arc ? r.arc->ReadObjectAs<zCArcTestItemList>("root") : nullptr;
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->items.size(), list->items.size());
    for (size_t i = 0; i < list->items.size(); ++i) {
        auto* a = zDYNAMIC_CAST<zCArcTestItem>(list->items[i]);
        auto* b = zDYNAMIC_CAST<zCArcTestItem>(read->items[i]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->id, a->id);
        EXPECT_EQ(b->name, a->name);
        EXPECT_EQ(b->previous != nullptr, a->previous != nullptr) << i;
        if (b->previous) {
            EXPECT_EQ(b->previous, read->items[i - 1]) << i;  // the shared object, not a copy
        }
    }
    read->Release();
    list->Release();
}

TEST(ArchiverBinSafeReadTest, RawBlocksFillWhatWasAskedAndPassTheRest) {
    // (bytes stored, bytes asked for): the block fills at most what was asked,
    // the rest of the buffer stays, and the next entry reads on.
    for (const auto& sizes : std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {2, 4}, {4, 4}, {6, 4}, {3, 0}}) {
        const uint32_t stored = sizes.first, asked = sizes.second;
        const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
        const std::string bytes = WriteArchive(zARC_MODE_BIN_SAFE, [&](zCArchiver& arc) {
            arc.WriteChunkStart("C", 0);
            arc.WriteRaw("raw", data, stored);
            arc.WriteRawFloat("floats", data, stored & ~3u);
            arc.WriteInt("after", 42);
            arc.WriteChunkEnd();
        });
        Opened r(bytes);
        ASSERT_TRUE(r.arc && r.arc->ReadChunkStart("C"));
        uint8_t out[4] = {9, 9, 9, 9};
        // Read whole only when the block has exactly the size asked for;
        // otherwise nothing moves and the plain read takes it.
        auto* safe = dynamic_cast<zCArchiverBinSafe*>(r.arc);
        ASSERT_NE(safe, nullptr);
        EXPECT_FALSE(safe->ReadRawExactly("floats", out, asked));  // another entry comes first
        const bool exact = safe->ReadRawExactly("raw", out, asked);
        EXPECT_EQ(exact, stored == asked) << stored << "/" << asked;
        if (!exact) {
            for (const uint8_t b : out) EXPECT_EQ(b, 9);
            r.arc->ReadRaw("raw", asked ? out : nullptr, asked);
        }
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], i < std::min(stored, asked) ? data[i] : 9) << stored << "/" << asked << " at " << i;
        uint8_t floats[4] = {9, 9, 9, 9};
        r.arc->ReadRawFloat("floats", floats, 4);
        EXPECT_EQ(floats[0], (stored & ~3u) ? 1 : 9);
        EXPECT_EQ(r.arc->ReadInt("after"), 42) << stored << "/" << asked;
    }
}

// Entries read in the order written take their names from the name table as
// the search by name does: a name is found only through the record a walk
// through its own bucket meets first, whatever the table holds besides.
TEST(ArchiverBinSafeReadTest, EntriesReadInOrderFindWhatTheNameTableSays) {
    struct Record {
        std::string name;
        uint16_t index;
        int bucket;  // -1: the name's own bucket
    };
    struct Case {
        const char* what;
        std::vector<Record> table;  // in file order
        int count, label;  // what ReadInt gives (-1: not found)
    };
    const std::vector<Case> cases = {
        {"as written", {{"label", 1, -1}, {"count", 0, -1}}, 5, 7},
        {"count stored in a foreign bucket", {{"label", 1, -1}, {"count", 0, 3}}, -1, 7},
        {"count twice: the later record wins", {{"count", 0, -1}, {"count", 1, -1}}, 7, -1},
        {"a name with a zero byte is no name asked for",
         {{std::string("count\0x", 7), 0, -1}, {"label", 1, -1}},
         -1,
         7},
        {"two names of one index", {{"count", 0, -1}, {"label", 0, -1}}, 5, 5},
        {"a record beyond the buckets is left out", {{"count", 0, 97}, {"label", 1, -1}}, -1, 7},
    };
    std::string bytes = WriteArchive(zARC_MODE_BIN_SAFE, [](zCArchiver& arc) {
        arc.WriteChunkStart("C", 0);
        arc.WriteInt("count", 5);
        arc.WriteInt("label", 7);
        arc.WriteChunkEnd();
    });
    const size_t body = bytes.find("END\n") + 4;
    uint32_t tablePos = 0;
    std::memcpy(&tablePos, bytes.data() + body + 8, 4);
    for (const Case& c : cases) {
        std::string crafted = bytes.substr(0, tablePos);
        const auto put = [&crafted](uint32_t v, int size) {
            for (int i = 0; i < size; ++i) crafted += char(v >> (8 * i));
        };
        put(static_cast<uint32_t>(c.table.size()), 4);
        for (const Record& r : c.table) {
            put(static_cast<uint32_t>(r.name.size()), 2);
            put(r.index, 2);
            put(r.bucket < 0 ? Home(r.name) : static_cast<uint32_t>(r.bucket), 4);
            crafted += r.name;
        }
        LogCapture log;
        Opened r(crafted);
        ASSERT_NE(r.arc, nullptr) << c.what;
        ASSERT_TRUE(r.arc->ReadChunkStart("C")) << c.what;
        int count = -1, label = -1;
        r.arc->ReadInt("count", count);
        r.arc->ReadInt("label", label);
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(label, c.label) << c.what;
        EXPECT_EQ(Faults(log), 0) << c.what;
    }
}
