// Object archives: the archiver interface, the archiver factory and the
// archive header.
//
// Worlds, savegames, presets, the materials inside compiled meshes and object
// copies are archives: a short text header ("Velkor Archive", "ver 1", the
// archiver class, the mode, "saveGame n", optionally "date" and "user",
// "END") followed by a body of named, typed entries grouped in nested chunks.
// Objects are chunks whose entries the objects write and read themselves
// (zCObject::WriteToArchive / ReadFromArchive). Each object is written whole
// once and referenced by its index after that, so shared and cyclic object
// graphs survive a round trip.
//
// Four modes: "BINARY" (compact, entries without names, read strictly in the
// order written), "ASCII" (text lines, entries found by name),
// "ASCII_PROPS" (text with choice lists and groups, for property display)
// and "BIN_SAFE" (binary with typed values and a table of entry names; entries
// are found by name and unknown ones skipped).
//
// Using an archive: open it through `zarcFactory`, write or read entries,
// chunks and objects, then Close() and Release() the archiver.
//
//     zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, 0, 0);
//     arc->WriteObject("world", world);
//     ...
//     arc->Close();
//     arc->Release();
//
// Reading never trusts the data: every count, index, length and position from
// an archive is checked. A damaged archive is refused: the open operation
// returns null, or the archive reports one Fault, marks itself damaged
// (IsDamaged) and from then on every read yields nothing (ReadObject null,
// ReadChunkStart false, values unchanged) and EndOfArchive is true. Read
// objects through ReadObjectAs<T> (or check the class yourself): an archive
// may name any registered class.
//
// A "BIN_SAFE" archive is complete only after Close(), which writes its table
// of entry names; write it on a buffer of your own when you read it back from
// memory (OpenWriteBuffer with your buffer, Close, OpenReadBuffer).
//
// File names are engine paths, opened through the file layer (the installed
// object factory's file objects). An archive written to a file by name goes to
// a temporary file beside it first and takes the file's place only at a
// Close that wrote it whole: a full disk or a crash leaves the old file as it
// was. Archivers take no locks; one thread uses an
// archive at a time.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>

class zCArchiveFile;
class zCArchiveStream;
class zCBuffer;
class zFILE;
class zVECTOR3;
struct zRGBA;

// Archive flags, passed when an archive is opened.
enum : int {
    zARC_FLAG_BRIEF_HEADER = 1,  // the header leaves out its "date" and "user" lines
    zARC_FLAG_QUIET = 2,         // no trace notes are composed
};

// Archive modes; the header carries their names.
enum zTArchiveMode : int {
    zARC_MODE_BINARY = 0,
    zARC_MODE_ASCII = 1,
    zARC_MODE_ASCII_PROPS = 2,
    zARC_MODE_BIN_SAFE = 3,
};

extern const zSTRING zARC_MAGIC;           // "Velkor Archive"
extern const zSTRING zARC_MODE_NAMES[4];  // "BINARY", "ASCII", "ASCII_PROPS", "BIN_SAFE"

// Class chain texts of null objects and of references to objects already written.
#define zARC_CLASS_NULL "%"
#define zARC_CLASS_REFERENCE "\xA7"

// ---------------------------------------------------------------------------

class zCArchiver : public zCObject {
    zCLASS_DECLARATION(zCArchiver)
public:
    zCArchiver() = default;
    ~zCArchiver() override = default;

    // ---- writing entries (names: no blanks, "=", "%", "[", "]" or 0xA7) ----
    virtual void WriteInt(const char* name, int value) = 0;
    virtual void WriteByte(const char* name, uint8_t value) = 0;
    virtual void WriteWord(const char* name, uint16_t value) = 0;
    virtual void WriteFloat(const char* name, float value) = 0;
    virtual void WriteBool(const char* name, int value) = 0;
    virtual void WriteString(const char* name, const zSTRING& value) = 0;
    virtual void WriteVec3(const char* name, const zVECTOR3& value) = 0;
    virtual void WriteColor(const char* name, const zRGBA& value) = 0;
    virtual void WriteRaw(const char* name, const void* data, uint32_t size) = 0;
    // size must be a multiple of 4.
    virtual void WriteRawFloat(const char* name, const void* data, uint32_t size) = 0;
    // choices: the choice names separated by ";".
    virtual void WriteEnum(const char* name, const char* choices, int value) = 0;
    // The whole object as a new chunk (no test for an earlier copy).
    virtual void WriteObject(const char* name, zCObject& object) = 0;
    // A null chunk for null or a class that is not archived, a reference for
    // an object written before, else the whole object.
    virtual void WriteObject(const char* name, zCObject* object) = 0;
    virtual void WriteObject(zCObject* object) = 0;
    virtual void WriteChunkStart(const char* name, const char* classText, uint16_t version, uint32_t objectIndex) = 0;
    virtual void WriteChunkStart(const char* name, uint16_t version) = 0;
    virtual void WriteChunkEnd() = 0;
    virtual void WriteGroupBegin(const char* name) = 0;
    virtual void WriteGroupEnd(const char* name) = 0;

    // ---- reading entries: a value form and an out form each. A missing entry
    // leaves the out variable as it was (a string becomes empty in the text
    // modes); the value forms start from zero. The out forms return true when
    // the entry was read. ----
    virtual int ReadInt(const char* name) = 0;
    virtual bool ReadInt(const char* name, int& value) = 0;
    virtual uint8_t ReadByte(const char* name) = 0;
    virtual bool ReadByte(const char* name, uint8_t& value) = 0;
    virtual uint16_t ReadWord(const char* name) = 0;
    virtual bool ReadWord(const char* name, uint16_t& value) = 0;
    virtual float ReadFloat(const char* name) = 0;
    virtual bool ReadFloat(const char* name, float& value) = 0;
    virtual int ReadBool(const char* name) = 0;
    virtual bool ReadBool(const char* name, int& value) = 0;
    virtual zSTRING ReadString(const char* name) = 0;
    virtual bool ReadString(const char* name, zSTRING& value) = 0;
    virtual zVECTOR3 ReadVec3(const char* name) = 0;
    virtual bool ReadVec3(const char* name, zVECTOR3& value) = 0;
    virtual zRGBA ReadColor(const char* name) = 0;
    virtual bool ReadColor(const char* name, zRGBA& value) = 0;
    virtual int ReadEnum(const char* name) = 0;
    virtual bool ReadEnum(const char* name, int& value) = 0;
    virtual void ReadRaw(const char* name, void* buffer, uint32_t size) = 0;
    virtual void ReadRawFloat(const char* name, void* buffer, uint32_t size) = 0;

    // The next object chunk of that name (any name when empty). With an object
    // to fill, the chunk is read into it and it is returned (no reference
    // added); otherwise a new object (or one read before, for a reference)
    // with one reference for the caller. Null for a null chunk, a class that
    // cannot be made, or a damaged archive. Returns the object to fill when no
    // such chunk follows.
    virtual zCObject* ReadObject(const char* name, zCObject* objectUseThis) = 0;
    virtual zCObject* ReadObject(zCObject* objectUseThis) = 0;
    // ReadObject, then the read is counted for the usage accounting.
    virtual zCObject* ReadObjectAccount(const char* sourceFile, int line, const char* name, zCObject* objectUseThis);
    virtual zCObject* ReadObjectAccount(const char* sourceFile, int line, zCObject* objectUseThis);

    // Opens the next chunk of that name (any chunk when empty).
    virtual bool ReadChunkStart(const char* name) = 0;
    // Opens the next chunk whatever its name; its name ("%" for an unnamed
    // chunk) and version. An empty name and false when none follows.
    virtual bool ReadChunkStart(zSTRING& name, uint16_t& version) = 0;
    virtual bool ReadChunkStart(const char* name, uint16_t& version) = 0;
    // Leaves the innermost open chunk, skipping what is left of it.
    virtual void SkipOpenChunk() = 0;
    // While reading: version of the innermost open chunk, 0 when none is open.
    virtual uint16_t GetCurrentChunkVersion() = 0;
    virtual zFILE* GetFile() = 0;
    // Text modes on a buffer: the whole archive so far as text.
    virtual void GetBufferString(zSTRING& result) = 0;
    // The memory buffer with the object count stored; null on a file.
    virtual zCBuffer* GetBuffer() = 0;
    virtual bool EndOfArchive() = 0;
    // Ends writing or reading: completes the archive, frees what it owns and
    // releases every object it holds. A write that did not complete (a full
    // disk) is reported as a Fault and leaves IsDamaged() true.
    virtual void Close() = 0;
    // The end-of-line text of all archivers ("\n" at start).
    virtual void SetStringEOL(const zSTRING& eol) = 0;
    virtual zSTRING GetStringEOL() = 0;
    virtual bool IsStringValid(const char* text) = 0;
    virtual int GetSpareFlag() = 0;
    virtual void SetSpareFlag(int flag) = 0;
    // True: searches for entries and chunks do not wrap around to the start of
    // the current chunk (for readers that read in the order written).
    virtual void SetNoReadSearchCycles(bool noCycles) = 0;
    virtual bool InProperties() = 0;
    virtual bool InSaveGame() = 0;
    virtual bool InBinaryMode() = 0;
    // While reading: the object whose chunk encloses the innermost open chunk.
    virtual zCObject* GetParentObject() = 0;

    // ---- used by the factory and the archivers themselves ----
    virtual bool OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags, int ownsBuffer) = 0;
    virtual bool OpenWriteFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) = 0;
    virtual void WriteBodyHeader() = 0;
    virtual void StoreObjectCount() = 0;
    virtual void WriteASCIILine(const char* name, const char* typeText, const zSTRING& value) = 0;
    virtual void WriteBinary(const void* data, int size) = 0;
    virtual void WriteText(const char* text) = 0;
    virtual void WriteLine(const char* text) = 0;
    virtual int GetWritePosition() = 0;
    virtual void SetWritePosition(int position) = 0;
    // False when the body cannot be read (nothing left, a damaged body header).
    virtual bool OpenReadBuffer(zCBuffer& buffer, int mode, int saveGame, int arcFlags) = 0;
    virtual bool OpenReadFile(zFILE* file, int mode, int saveGame, int arcFlags, int ownsFile) = 0;
    virtual zCClassDef* GetClassDefFromString(const zSTRING& classChain) = 0;
    virtual zCObject* CreateObject(const zSTRING& classChain) = 0;
    virtual void SkipChunk(bool remove) = 0;
    // Finds the next chunk start of that name (any when the name is empty)
    // within the open chunk and stands behind it; `line` gets its marker
    // text. Not found: false, an empty line and the position as it was.
    virtual bool FindChunkStart(const char* name, zSTRING& line) = 0;
    virtual void ReadChunkEnd() = 0;
    virtual bool FindEntry(const char* name, zSTRING& value) = 0;
    virtual bool ReadBodyHeader() = 0;
    virtual int ReadBinary(void* buffer, int size) = 0;
    virtual void ReadLine(zSTRING& line) = 0;
    virtual void ReadBinaryString(zSTRING& text) = 0;
    virtual int GetReadPosition() = 0;
    virtual void SetReadPosition(int position) = 0;
    virtual void DeleteBuffer() = 0;

    // True once the archive found its data damaged (it reported a Fault).
    virtual bool IsDamaged() = 0;

    // ---- checked object reads ----
    // ReadObject, refused (null, a Fault, the read object released) when the
    // object is not of class `expected` or derived from it.
    zCObject* ReadObjectOfClass(const char* name, zCObject* objectUseThis, const zCClassDef* expected);
    template <class T>
    T* ReadObjectAs(const char* name, T* objectUseThis = nullptr) {
        return static_cast<T*>(ReadObjectOfClass(name, objectUseThis, T::GetStaticClassDef()));
    }
    template <class T>
    T* ReadObjectAs(T* objectUseThis = nullptr) {
        return ReadObjectAs<T>("", objectUseThis);
    }

    // ---- other names of the same operations ----
    void WriteIntEntry(const char* name, int value) { WriteInt(name, value); }
    void WriteByteEntry(const char* name, uint8_t value) { WriteByte(name, value); }
    void WriteWordEntry(const char* name, uint16_t value) { WriteWord(name, value); }
    void WriteFloatEntry(const char* name, float value) { WriteFloat(name, value); }
    void WriteBoolEntry(const char* name, int value) { WriteBool(name, value); }
    void WriteStringEntry(const char* name, const zSTRING& value) { WriteString(name, value); }
    void WriteVec3Entry(const char* name, const zVECTOR3& value) { WriteVec3(name, value); }
    void WriteColorEntry(const char* name, const zRGBA& value) { WriteColor(name, value); }
    void WriteRawEntry(const char* name, const void* data, uint32_t size) { WriteRaw(name, data, size); }
    void WriteRawFloatEntry(const char* name, const void* data, uint32_t size) { WriteRawFloat(name, data, size); }
    void WriteEnumEntry(const char* name, const char* choices, int value) { WriteEnum(name, choices, value); }
    int ReadIntEntry(const char* name) { return ReadInt(name); }
    bool ReadIntEntry(const char* name, int& value) { return ReadInt(name, value); }
    uint8_t ReadByteEntry(const char* name) { return ReadByte(name); }
    bool ReadByteEntry(const char* name, uint8_t& value) { return ReadByte(name, value); }
    uint16_t ReadWordEntry(const char* name) { return ReadWord(name); }
    bool ReadWordEntry(const char* name, uint16_t& value) { return ReadWord(name, value); }
    float ReadFloatEntry(const char* name) { return ReadFloat(name); }
    bool ReadFloatEntry(const char* name, float& value) { return ReadFloat(name, value); }
    int ReadBoolEntry(const char* name) { return ReadBool(name); }
    bool ReadBoolEntry(const char* name, int& value) { return ReadBool(name, value); }
    zSTRING ReadStringEntry(const char* name) { return ReadString(name); }
    bool ReadStringEntry(const char* name, zSTRING& value) { return ReadString(name, value); }
    zVECTOR3 ReadVec3Entry(const char* name);
    bool ReadVec3Entry(const char* name, zVECTOR3& value) { return ReadVec3(name, value); }
    bool ReadColorEntry(const char* name, zRGBA& value) { return ReadColor(name, value); }
    int ReadEnumEntry(const char* name) { return ReadEnum(name); }
    bool ReadEnumEntry(const char* name, int& value) { return ReadEnum(name, value); }
    void ReadRawEntry(const char* name, void* buffer, uint32_t size) { ReadRaw(name, buffer, size); }
    void ReadRawFloatEntry(const char* name, void* buffer, uint32_t size) { ReadRawFloat(name, buffer, size); }
    bool InSavegame() { return InSaveGame(); }
    bool IsSavegame() { return InSaveGame(); }
    bool IsSavegameArchive() { return InSaveGame(); }
    bool InPropertiesMode() { return InProperties(); }
    bool IsPropertiesMode() { return InProperties(); }
    uint16_t CurrentChunkVersion() { return GetCurrentChunkVersion(); }

protected:
    friend class zCArchiverFactory;
    // Open on a file through the archivers' file access (taken over; it
    // closes the file when the archive owns it); the archive begins at
    // `origin` in the file.
    virtual bool OpenReadOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) = 0;
    virtual bool OpenWriteOn(zCArchiveFile* file, int mode, int saveGame, int arcFlags, int64_t origin) = 0;
};

// ---------------------------------------------------------------------------

// Opens every archive. Returned archivers hold one reference for the caller,
// who closes and then releases them. Open operations return null when the
// archive cannot be opened (reading: also when it is not an archive or is
// damaged; a Fault says why, except for a missing or too short file).
class zCArchiverFactory {
public:
    zCArchiverFactory() = default;
    virtual ~zCArchiverFactory() = default;
    zCArchiverFactory(const zCArchiverFactory&) = delete;
    zCArchiverFactory& operator=(const zCArchiverFactory&) = delete;

    virtual zCArchiver* OpenReadFile(const zSTRING& fileName, int arcFlags = 0);
    // On an open file at its read position; the file stays open after Close.
    virtual zCArchiver* OpenReadStream(zFILE& file, int arcFlags = 0);
    virtual zCArchiver* OpenReadBuffer(zCBuffer& buffer, int arcFlags = 0);
    virtual zCArchiver* OpenWriteFile(const zSTRING& fileName, int mode, int saveGame, int arcFlags = 0);
    virtual zCArchiver* OpenWriteStream(zFILE& file, int mode, int saveGame, int arcFlags = 0);
    // On a new buffer of 65536 bytes that the archive owns.
    virtual zCArchiver* OpenWriteNewBuffer(int mode, int saveGame, int arcFlags = 0);
    // On the caller's buffer (written from its start), or a new one for null.
    virtual zCArchiver* OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags = 0);

    // The header of a buffer (when given) or an open file: the archiver named
    // by it (one reference, null when refused), its mode and savegame flag.
    void ReadHeader(zCBuffer* buffer, zFILE* file, zCArchiver*& archiver, int& mode, int& saveGame);
    void WriteHeader(zCArchiver* archiver, int mode, int saveGame, int arcFlags, zCBuffer* buffer, zFILE* file);
    // A new archiver for writing in the mode: zCArchiverBinSafe for
    // "BIN_SAFE", zCArchiverGeneric for the others; null for an unknown mode.
    zCArchiver* CreateArchiverForMode(int mode);

    // Header lines: read (at most 1023 characters; from a file without its
    // carriage returns), split into key and value, written with a line feed.
    void ReadHeaderLine(zCArchiveStream& stream, bool fromFile, zSTRING& line);
    void ReadHeaderKeyValue(zCArchiveStream& stream, bool fromFile, zSTRING& key, zSTRING& value);
    void WriteHeaderLine(zCArchiveStream& stream, const zSTRING& line);

private:
    void ReadHeaderFrom(zCArchiveStream& stream, bool fromFile, zCArchiver*& archiver, int& mode, int& saveGame);
    void WriteHeaderTo(zCArchiveStream& stream, zCArchiver* archiver, int mode, int saveGame, int arcFlags);
    // Take over the file object.
    zCArchiver* OpenReadOnFile(zCArchiveFile* file, int arcFlags);
    zCArchiver* OpenWriteOnFile(zCArchiveFile* file, int mode, int saveGame, int arcFlags);
};

// The one factory.
extern zCArchiverFactory zarcFactory;
