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
// its bucket's chain.
class zCArchiveNameTable {
public:
    static constexpr uint32_t NUM_BUCKETS = 97;

    // hash = hash * 33 + byte (taken as signed), modulo 2^32.
    static uint32_t Hash(std::string_view name);

    void Clear();
    uint32_t Count() const { return static_cast<uint32_t>(nodes.size()); }
    // The name's index, or -1.
    int64_t Find(std::string_view name) const;
    void Add(std::string_view name, uint32_t index, uint32_t bucket);
    // Calls f(name, index, bucket) in bucket order, each chain from its head.
    template <class F>
    void ForEach(F&& f) const {
        for (uint32_t b = 0; b < heads.size(); ++b)
            for (int32_t n = heads[b]; n >= 0; n = nodes[static_cast<size_t>(n)].next)
                f(nodes[static_cast<size_t>(n)].name, nodes[static_cast<size_t>(n)].index, b);
    }

private:
    struct Node {
        int32_t next;
        uint32_t index;
        std::string name;
    };
    std::vector<int32_t> heads;  // made at the first insertion
    std::vector<Node> nodes;
};

class zCArchiverBinSafe : public zCArchiver {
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

    zCArchiverBinSafe() = default;
    ~zCArchiverBinSafe() override;

    void WriteInt(const char* name, int value) override;
    void WriteByte(const char* name, uint8_t value) override;
    void WriteWord(const char* name, uint16_t value) override;
    void WriteFloat(const char* name, float value) override;
    void WriteBool(const char* name, int value) override;
    void WriteString(const char* name, const zSTRING& value) override;
    void WriteVec3(const char* name, const zVECTOR3& value) override;
    void WriteColor(const char* name, const zRGBA& value) override;
    void WriteRaw(const char* name, const void* data, uint32_t size) override;
    void WriteRawFloat(const char* name, const void* data, uint32_t size) override;
    void WriteEnum(const char* name, const char* choices, int value) override;
    void WriteObject(const char* name, zCObject& object) override;
    void WriteObject(const char* name, zCObject* object) override;
    void WriteObject(zCObject* object) override;
    void WriteChunkStart(const char* name, const char* classText, uint16_t version, uint32_t objectIndex) override;
    void WriteChunkStart(const char* name, uint16_t version) override;
    void WriteChunkEnd() override;
    void WriteGroupBegin(const char* name) override;
    void WriteGroupEnd(const char* name) override;

    int ReadInt(const char* name) override;
    bool ReadInt(const char* name, int& value) override;
    uint8_t ReadByte(const char* name) override;
    bool ReadByte(const char* name, uint8_t& value) override;
    uint16_t ReadWord(const char* name) override;
    bool ReadWord(const char* name, uint16_t& value) override;
    float ReadFloat(const char* name) override;
    bool ReadFloat(const char* name, float& value) override;
    int ReadBool(const char* name) override;
    bool ReadBool(const char* name, int& value) override;
    zSTRING ReadString(const char* name) override;
    bool ReadString(const char* name, zSTRING& value) override;
    zVECTOR3 ReadVec3(const char* name) override;
    bool ReadVec3(const char* name, zVECTOR3& value) override;
    zRGBA ReadColor(const char* name) override;
    bool ReadColor(const char* name, zRGBA& value) override;
    int ReadEnum(const char* name) override;
    bool ReadEnum(const char* name, int& value) override;
    void ReadRaw(const char* name, void* buffer, uint32_t size) override;
    void ReadRawFloat(const char* name, void* buffer, uint32_t size) override;
    zCObject* ReadObject(const char* name, zCObject* objectUseThis) override;
    zCObject* ReadObject(zCObject* objectUseThis) override;
    bool ReadChunkStart(const char* name) override;
    bool ReadChunkStart(zSTRING& name, uint16_t& version) override;
    bool ReadChunkStart(const char* name, uint16_t& version) override;
    void SkipOpenChunk() override;
    uint16_t GetCurrentChunkVersion() override;
    zFILE* GetFile() override;
    void GetBufferString(zSTRING& result) override;
    zCBuffer* GetBuffer() override;
    bool EndOfArchive() override;
    void Close() override;
    void SetStringEOL(const zSTRING& eol) override;
    zSTRING GetStringEOL() override;
    bool IsStringValid(const char* text) override;
    int GetSpareFlag() override { return spareFlag; }
    void SetSpareFlag(int flag) override { spareFlag = flag; }
    void SetNoReadSearchCycles(bool noCycles) override { noReadSearchCycles = noCycles; }
    bool InProperties() override { return mode == zARC_MODE_ASCII_PROPS; }
    bool InSaveGame() override { return saveGame != 0; }
    bool InBinaryMode() override { return true; }
    zCObject* GetParentObject() override;

    bool OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags, int ownsBuffer) override;
    bool OpenWriteFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) override;
    void WriteBodyHeader() override;
    void StoreObjectCount() override;
    // Writes the entry's name reference (the type and value texts only go
    // into the message about an invalid name).
    void WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) override;
    void WriteBinary(const void* data, int size) override;
    void WriteText(const char* text) override;
    void WriteLine(const char* text) override;
    int GetWritePosition() override;
    void SetWritePosition(int position) override;
    bool OpenReadBuffer(zCBuffer& buffer, int mode, int saveGame, int arcFlags) override;
    bool OpenReadFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) override;
    zCClassDef* GetClassDefFromString(const zSTRING& classChain) override;
    zCObject* CreateObject(const zSTRING& classChain) override;
    void SkipChunk(bool remove) override;
    bool FindChunkStart(const char* name, zSTRING& line) override;
    void ReadChunkEnd() override;
    // Positions the archive on the entry's value; `value` is not used.
    bool FindEntry(const char* name, zSTRING& value) override;
    bool ReadBodyHeader() override;
    int ReadBinary(void* buffer, int size) override;
    void ReadLine(zSTRING& line) override;
    void ReadBinaryString(zSTRING& text) override;
    int GetReadPosition() override;
    void SetReadPosition(int position) override;
    void DeleteBuffer() override;
    bool IsDamaged() override { return damaged; }

    // The tag, for strings, raw blocks and raw floats the size as u16, the data.
    void WriteTypedValue(uint8_t tag, const void* data, uint32_t size);
    // Reads the next value when it has the expected tag (a string into the
    // zSTRING that `data` points to; raw blocks up to `size` bytes; other
    // types `size` bytes); a value of another tag is skipped, `data` is left
    // as it was and the result is false.
    bool ReadTypedValue(uint8_t tag, void* data, uint32_t size);
    // The body header (its version, object count and name table).
    bool ReadHeader();

protected:
    bool OpenReadOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) override;
    bool OpenWriteOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) override;

private:
    enum { STATE_CLOSED = 0, STATE_READING = 1, STATE_WRITING = 2 };
    // What the next value in the body is, as the searches see it.
    enum class NextValue { END, TEXT, ENTRY_NAME, OTHER };

    bool Writing() const { return state == STATE_WRITING; }
    bool Reading() const { return state == STATE_READING && !damaged; }
    void Refuse(const zSTRING& fault);
    void Trace(const char* what);
    bool BeginRead(int mode, int saveGame, int arcFlags);
    void FinishWriting();
    bool WriteEntryName(const char* name);
    void WriteMarker(std::string_view text);
    NextValue ReadNextValue(uint32_t& nameIndex);
    bool SkipPayload(uint8_t tag);
    bool SkipNextValue();
    bool RegisterObject(uint32_t index, zCObject* object);
    void LeaveChunksTo(size_t depth);
    const zSTRING& ClassChainOf(zCClassDef* classDef);
    template <class T>
    bool ReadFixed(const char* name, uint8_t tag, T& value);

    int32_t inBuffer = 0;
    int32_t mode = 0;
    zCArchiveStream stream;
    int32_t owns = 0;
    int32_t saveGame = 0;
    int32_t state = STATE_CLOSED;
    zCArchiveChunkStack chunks;
    zCArchiveObjectList objects;
    int64_t objectCountPos = 0;
    int64_t valuesStart = 0;
    int32_t spareFlag = 0;
    int32_t arcFlags = 0;
    int32_t trace = 1;
    bool noReadSearchCycles = false;
    zCArchiveNameTable names;
    int64_t nameTablePos = 0;
    bool damaged = false;

    std::string text;  // the last string value read by the searches
    zSTRING chunkLine;
    std::unordered_map<std::string, zCClassDef*> chainClasses;
    std::unordered_map<zCClassDef*, zSTRING> classChains;
};
