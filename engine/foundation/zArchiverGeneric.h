// zCArchiverGeneric: the archiver of the modes "BINARY", "ASCII" and
// "ASCII_PROPS".
//
// Body formats, behind the header's "END" line (all modes begin with text):
//     objects <count, left-aligned in nine characters>
//     END
//     <empty line>
// Text modes: one line per entry, indented by one tab per open chunk:
//     name=type:value
// chunks open with "[name class version index]" ("%" for an empty name or
// class) and close with "[]". Values: int, float ("%.9g"), bool, string,
// vec3 ("x y z"), color ("r g b a"), raw (hex digits), rawFloat (floats each
// followed by a blank), enum (in "ASCII_PROPS" the type is "enum;" and the
// choice list), and in "ASCII_PROPS" groupBegin/groupEnd lines.
// "BINARY": entries are their little-endian bytes without name or type (a bool
// is one byte, 0 or 1; a string its bytes and a zero byte; an enum its low
// byte); a chunk is u32 size (from the size field to the chunk's last byte),
// u16 version, u32 object index, the name ("%" when empty) and the class text,
// each with a zero byte, then its contents.
//
// Text bodies are searched: an entry is found by name within the current
// chunk, a chunk by name within the enclosing chunk, wrapping around once to
// the start of the chunk, so classes may read entries in another order than
// written and meet missing ones (a missing value keeps the reader's value, a
// string becomes empty). A binary body is read strictly in the order written;
// leaving a chunk jumps to its end. Object chunks of "BINARY" must carry the
// class's version checksum, or that of an earlier version the class still
// reads (ReadEarlierVersions), else they are skipped.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverStream.h"

#include <string>
#include <unordered_map>
#include <vector>

class zCArchiverGeneric : public zCArchiverCore {
    zCLASS_DECLARATION(zCArchiverGeneric)
public:
    zCArchiverGeneric() = default;
    ~zCArchiverGeneric() override;

    using zCArchiverCore::WriteChunkStart;
    void WriteChunkStart(const char* name, const char* classText, uint16_t version, uint32_t objectIndex) override;
    void WriteGroupBegin(const char* name) override;
    void WriteGroupEnd(const char* name) override;
    bool IsStringValid(const char* text) override;
    bool InBinaryMode() override { return mode == zARC_MODE_BINARY; }

    void WriteBodyHeader() override;
    void StoreObjectCount() override;
    void WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) override;
    void WriteText(const char* text) override;
    void WriteLine(const char* text) override;
    bool ReadBodyHeader() override;
    void ReadLine(zSTRING& line) override;
    void ReadBinaryString(zSTRING& text) override;

    // The archiving self-test ("ZARCTEST"): every class that can be created
    // is written and read back twice in "BINARY" and "ASCII", without and with
    // the savegame flag; entries found missing, left unread or read out of
    // order are reported as Faults. The callback is asked first with no object
    // and the class (it may change the number of variants, 0 skips the
    // class), then with each object to write and its variant.
    using zTTestClassCallback = void (*)(zCObject* object, int variant, zCClassDef* classDef, int& numVariants);
    static void TestClassArchiving(zTTestClassCallback callback = nullptr);

    // A class that raised its archive version without changing what it
    // writes reads the objects written with any version from `oldest` on.
    static void ReadEarlierVersions(const zCClassDef* classDef, uint16_t oldest);
    // Whether a "BINARY" object chunk with that version checksum is one the
    // class reads: its present versions or the earlier ones its classes read.
    static bool VersionSumFits(const zCClassDef* classDef, uint16_t versionSum);

    // What the text searches met since the flags were cleared.
    bool GetTestContentSkipped() const { return testContentSkipped; }
    bool GetTestEntryMissing() const { return testEntryMissing; }
    bool GetTestEntryOutOfOrder() const { return testEntryOutOfOrder; }
    void ClearTestFlags() { testContentSkipped = testEntryMissing = testEntryOutOfOrder = false; }

protected:
    bool AcceptsMode(int newMode) const override { return newMode >= zARC_MODE_BINARY && newMode <= zARC_MODE_ASCII_PROPS; }
    void WriteValue(zTArcValue type, const char* name, const void* data, uint32_t size, const char* choices) override;
    bool ReadValue(zTArcValue type, const char* name, void* out, uint32_t size) override;
    void WriteChunkEndMark(const zTChunkRecord& chunk) override;
    void ForgetArchive() override { entryValue.clear(); }
    Item ScanItem() override;
    bool BeginEntrySearch(const char* name) override;
    bool EntryMatches(const char* name, zSTRING& value) override;
    void EntryMissing(const char* name, zSTRING& value) override;
    bool ReadChunkHead(const char* name) override;
    void SkipRestOfChunk() override;
    bool ClassFits(zCClassDef* fileClass, zCClassDef* objectClass) override;
    bool VersionFits(uint16_t version, zCObject* object) override;

private:
    void WriteEntry(std::string_view name, std::string_view type, std::string_view value);
    void AppendIndent(std::string& out, size_t depth) const;
    bool ReadTextValue(zTArcValue type, const char* name, void* out, uint32_t size);

    int64_t countPos = 0;
    zSTRING entryValue;
    bool testContentSkipped = false;
    bool testEntryMissing = false;
    bool testEntryOutOfOrder = false;

    zSTRING line;  // scratch for lines read and written
    zSTRING text;  // scratch for values
};
