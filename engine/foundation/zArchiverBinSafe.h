// zCArchiverBinSafe: the archiver of mode "BIN_SAFE".
//
// Body, behind the header's "END" line (little-endian throughout; positions
// count from the archive's first byte):
//     u32 version (2), u32 object count, u32 position of the name table
//     tagged values ...
//     name table: u32 count, then per name u16 length, u16 index, u32 bucket
//     (hash modulo 97) and the name's bytes, in bucket order.
// A tagged value is a tag byte and its payload: 0x01 string (u16 length,
// bytes), 0x02 int, 0x03 float, 0x04 byte, 0x05 word, 0x06 bool (4 bytes, as
// given), 0x07 vec3, 0x08 color (b g r a), 0x09 raw and 0x10 raw floats (u16
// length, bytes), 0x11 enum (4 bytes), 0x12 entry name (u32 index into the
// name table). An entry is a 0x12 value followed by its value. Chunks are
// string values: "[name class version index]" ("%" for an empty name or
// class) and "[]".
//
// Entries are found by name anywhere in the current chunk (wrapping around
// once to its start), unknown entries and chunks are skipped, and a value of
// another type than asked for is skipped and leaves the reader's variable as
// it was. The archive is complete only after Close(), which writes the name
// table. Strings, raw blocks and names hold at most 65535 bytes, and an
// archive at most 65536 distinct entry names.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverStream.h"

#include <string>
#include <unordered_map>
#include <vector>

// The names of the entries of one archive: 97 buckets, newest name first in
// its bucket's chain. The buckets are the stored form; lookups go through an
// index by the whole name, so a world of many entry names costs no more per
// name than a small one. The names' bytes are kept one after the other in
// one block, so a table of thousands of names is made with a few allocations.
class zCArchiveNameTable {
public:
    static constexpr uint32_t NUM_BUCKETS = 97;

    // hash = hash * 33 + byte (taken as signed), modulo 2^32.
    static uint32_t Hash(std::string_view name);

    void Clear();
    // Room for that many more names of that many bytes in all.
    void Reserve(size_t names, size_t bytes);
    uint32_t Count() const { return static_cast<uint32_t>(nodes.size()); }
    // The name's index, or -1.
    int64_t Find(std::string_view name) const;
    void Add(std::string_view name, uint32_t index, uint32_t bucket);
    // Calls f(name, index, bucket) in bucket order, each chain from its head.
    template <class F>
    void ForEach(F&& f) const {
        for (uint32_t b = 0; b < heads.size(); ++b)
            for (int32_t n = heads[b]; n >= 0; n = nodes[static_cast<size_t>(n)].next)
                f(NameOf(nodes[static_cast<size_t>(n)]), nodes[static_cast<size_t>(n)].index, b);
    }
    // Calls f(name, index, found, zero) in the order of ForEach, where found
    // tells whether a search by the name finds this very record and zero
    // whether the name holds a zero byte.
    template <class F>
    void ForEachRecord(F&& f) const {
        for (uint32_t b = 0; b < heads.size(); ++b)
            for (int32_t n = heads[b]; n >= 0; n = nodes[static_cast<size_t>(n)].next) {
                const Node& node = nodes[static_cast<size_t>(n)];
                f(NameOf(node), node.index, node.found != 0, node.zero != 0);
            }
    }

private:
    struct Node {
        int32_t next;
        uint32_t index;
        uint32_t offset;  // of the name's bytes in `text`
        uint32_t length;
        uint32_t hash;
        uint8_t found;  // the index leads to this node
        uint8_t zero;  // the name holds a zero byte
    };
    std::string_view NameOf(const Node& node) const { return std::string_view(text.data() + node.offset, node.length); }
    // The slot of the name in the index (its node, or an empty slot).
    size_t Slot(std::string_view name, uint32_t hash) const;
    // Similar names have similar hashes: the home slot comes from the high
    // bits of a multiplicative mix.
    size_t Home(uint32_t hash) const { return static_cast<size_t>((hash * 2654435761u) >> shift); }
    void Rehash(size_t slots);

    std::vector<int32_t> heads;  // made at the first insertion
    std::vector<Node> nodes;
    std::string text;  // the names' bytes
    // Open addressing over node numbers (-1: empty): for each name the node a
    // walk through the name's own bucket meets first (the newest node of that
    // name stored in that bucket). Nodes stored in another bucket are never
    // found, as in a walk through the chain.
    std::vector<int32_t> index;
    size_t indexed = 0;
    int shift = 32;
};

class zCArchiverBinSafe : public zCArchiverCore {
    zCLASS_DECLARATION(zCArchiverBinSafe)
public:
    // Value tags.
    enum : uint8_t {
        TAG_STRING = 0x01,
        TAG_INT = 0x02,
        TAG_FLOAT = 0x03,
        TAG_BYTE = 0x04,
        TAG_WORD = 0x05,
        TAG_BOOL = 0x06,
        TAG_VEC3 = 0x07,
        TAG_COLOR = 0x08,
        TAG_RAW = 0x09,
        TAG_RAW_FLOAT = 0x10,
        TAG_ENUM = 0x11,
        TAG_ENTRY_NAME = 0x12,
    };

    zCArchiverBinSafe() { nullsUnarchived = true; }
    ~zCArchiverBinSafe() override;

    using zCArchiverCore::WriteChunkStart;
    void WriteChunkStart(const char* name, const char* classText, uint16_t version, uint32_t objectIndex) override;
    void WriteGroupBegin(const char* name) override { (void)name; }
    void WriteGroupEnd(const char* name) override { (void)name; }
    bool IsStringValid(const char* text) override;
    bool InBinaryMode() override { return true; }

    // The body header: version, object count, position of the name table.
    void WriteBodyHeader() override;
    bool ReadBodyHeader() override;
    void StoreObjectCount() override;
    // Writes the entry's name reference (the type and value texts only go
    // into the message about an invalid name).
    void WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) override;
    // Texts are string values: a line is written as its text alone, and
    // reading a line or a binary string reads the next string value.
    void WriteText(const char* text) override;
    void WriteLine(const char* text) override;
    void ReadLine(zSTRING& line) override;
    void ReadBinaryString(zSTRING& text) override;

    // The tag, for strings, raw blocks and raw floats the size as u16, the data.
    void WriteTypedValue(uint8_t tag, const void* data, uint32_t size);
    // Reads the next value when it has the expected tag (a string into the
    // zSTRING that `data` points to; raw blocks up to `size` bytes; other
    // types `size` bytes); a value of another tag is skipped, `data` is left
    // as it was and the result is false.
    bool ReadTypedValue(uint8_t tag, void* data, uint32_t size);
    // The body header (its version, object count and name table).
    bool ReadHeader();
    // Reads the raw entry when it comes next and holds exactly `size` bytes,
    // all of which then fill `data`; otherwise nothing is read or changed
    // and the result is false (read it with ReadRaw then).
    bool ReadRawExactly(const char* name, void* data, uint32_t size);

protected:
    bool AcceptsMode(int newMode) const override { return newMode >= 0 && newMode <= 3; }
    bool InOrder(int) const override { return false; }
    void WriteValue(zTArcValue type, const char* name, const void* data, uint32_t size, const char* choices) override;
    bool ReadValue(zTArcValue type, const char* name, void* out, uint32_t size) override;
    void WriteChunkEndMark(const zTChunkRecord& chunk) override;
    void FinishWriting() override;
    void ForgetArchive() override {
        inlineNames = nullptr;
        names.Clear();
        nameOfIndex.clear();
    }
    Item ScanItem() override;
    bool SkipEntryValue() override;
    bool BeginEntrySearch(const char* name) override;
    bool EntryMatches(const char* name, zSTRING& value) override;
    bool ReadChunkHead(const char* name) override;
    void SkipRestOfChunk() override;

private:
    // What the next value in the body is, as the searches see it.
    enum class NextValue { END, TEXT, ENTRY_NAME, OTHER };

    bool WriteEntryName(const char* name);
    void WriteMarker(std::string_view text);
    NextValue ReadNextValue(uint32_t& nameIndex);
    bool SkipPayload(uint8_t tag);

    int64_t objectCountPos = 0;
    int64_t valuesStart = 0;
    zCArchiveNameTable names;
    int64_t nameTablePos = 0;
    int64_t wantedName = -1;   // the name index the entry search looks for
    uint32_t scannedName = 0;  // the name index of the entry just scanned

    std::vector<std::string_view> nameOfIndex;  // into the name table
    std::string text;  // the last string value read by the searches
};
