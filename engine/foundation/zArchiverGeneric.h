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
// class's version checksum, else they are skipped.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverStream.h"

#include <string>
#include <unordered_map>
#include <vector>

class zCArchiverGeneric : public zCArchiver {
    zCLASS_DECLARATION(zCArchiverGeneric)
public:
    zCArchiverGeneric() = default;
    ~zCArchiverGeneric() override;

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
    bool InBinaryMode() override { return mode == zARC_MODE_BINARY; }
    zCObject* GetParentObject() override;

    bool OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags, int ownsBuffer) override;
    bool OpenWriteFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) override;
    void WriteBodyHeader() override;
    void StoreObjectCount() override;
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
    bool FindEntry(const char* name, zSTRING& value) override;
    bool ReadBodyHeader() override;
    int ReadBinary(void* buffer, int size) override;
    void ReadLine(zSTRING& line) override;
    void ReadBinaryString(zSTRING& text) override;
    int GetReadPosition() override;
    void SetReadPosition(int position) override;
    void DeleteBuffer() override;
    bool IsDamaged() override { return damaged; }

    // The archiving self-test ("ZARCTEST"): every class that can be created
    // is written and read back twice in "BINARY" and "ASCII", without and with
    // the savegame flag; entries found missing, left unread or read out of
    // order are reported as Faults. The callback is asked first with no object
    // and the class (it may change the number of variants, 0 skips the
    // class), then with each object to write and its variant.
    using zTTestClassCallback = void (*)(zCObject* object, int variant, zCClassDef* classDef, int& numVariants);
    static void TestClassArchiving(zTTestClassCallback callback = nullptr);

    // What the text searches met since the flags were cleared.
    bool GetTestContentSkipped() const { return testContentSkipped; }
    bool GetTestEntryMissing() const { return testEntryMissing; }
    bool GetTestEntryOutOfOrder() const { return testEntryOutOfOrder; }
    void ClearTestFlags() { testContentSkipped = testEntryMissing = testEntryOutOfOrder = false; }

protected:
    bool OpenReadOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) override;
    bool OpenWriteOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) override;

private:
    enum { STATE_CLOSED = 0, STATE_READING = 1, STATE_WRITING = 2 };

    bool Writing() const { return state == STATE_WRITING; }
    bool Reading() const { return state == STATE_READING && !damaged; }
    bool BeginRead(int mode, int saveGame, int arcFlags);
    // Marks the archive damaged; the first time reports the Fault.
    void Refuse(const zSTRING& fault);
    void Trace(const char* what);
    void WriteEntry(std::string_view name, std::string_view type, std::string_view value);
    void AppendIndent(std::string& out, size_t depth) const;
    bool FindValue(const char* name);
    bool ReadValueBytes(void* data, size_t size);
    bool RegisterObject(uint32_t index, zCObject* object);
    void LeaveChunksTo(size_t depth);
    const zSTRING& ClassChainOf(zCClassDef* classDef);

    int32_t inBuffer = 0;
    int32_t mode = 0;
    zCArchiveStream stream;
    int32_t owns = 0;
    int32_t saveGame = 0;
    int32_t binary = 0;
    int32_t state = STATE_CLOSED;
    zCArchiveChunkStack chunks;
    zCArchiveObjectList objects;
    int64_t countPos = 0;
    int32_t spareFlag = 0;
    int32_t arcFlags = 0;
    int32_t trace = 1;
    bool noReadSearchCycles = false;
    zSTRING entryValue;
    bool testContentSkipped = false;
    bool testEntryMissing = false;
    bool testEntryOutOfOrder = false;
    bool damaged = false;

    zSTRING line;  // scratch for lines read and written
    zSTRING chunkLine;
    zSTRING text;  // scratch for values
    std::unordered_map<std::string, zCClassDef*> chainClasses;
    std::unordered_map<zCClassDef*, zSTRING> classChains;
};
