/*
 * Opens archives on files, streams and memory buffers, and reads and writes the text header that
 * precedes each archive's body. To read, the header is parsed first: it names the archiver class
 * and the mode, an instance is created, and the source is handed to it. To write, the mode selects
 * the class, the header is written, and the target is handed over in the same way. File access
 * moves from the opening function into a temporary stream and on to the archiver, so it has one
 * holder at a time. When an open fails, the archiver made so far is released and the caller gets
 * null.
 */
#include "engine/foundation/zArchiver.h"

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiverAccount.h"
#include "engine/foundation/zArchiverBinSafe.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zArchiverStream.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "platform/system/system.h"

#include <ctime>
#include <mutex>

zCLASS_DEFINITION_ABSTRACT(zCArchiver, zCObject, 0, 0)

const zSTRING zARC_MAGIC("Velkor Archive");
// Indexed by the archive mode. The words are stored in headers and searched again on reading, so
// changing one makes existing archives of that mode unreadable, and reordering them changes the
// mode they stand for.
const zSTRING zARC_MODE_NAMES[4] = {"BINARY", "ASCII", "ASCII_PROPS", "BIN_SAFE"};

zCArchiverFactory zarcFactory;

// Created on the first call, so it is ready even for static initialisers elsewhere. Callers share
// the one string, and a change through the reference affects them all.
zSTRING& zArcStringEOL() {
    static zSTRING eol("\n");
    return eol;
}

void zArcTrace(const zSTRING& note) { zerr.DebugText(note); }

// ---------------------------------------------------------------------------
// zCArchiver

// no caller here: the counting read is offered to readers outside the engine that want their reads counted
zCObject* zCArchiver::ReadObjectAccount(const char* sourceFile, int line, const char* name, zCObject* objectUseThis) {
    // The result goes to the account as ReadObject returned it, null included.
    zCObject* object = ReadObject(name, objectUseThis);
    AccountObjectRead(object, sourceFile, line, 1);
    return object;
}

// no caller here: the counting read is offered to readers outside the engine that want their reads counted
zCObject* zCArchiver::ReadObjectAccount(const char* sourceFile, int line, zCObject* objectUseThis) {
    zCObject* object = ReadObject(objectUseThis);
    AccountObjectRead(object, sourceFile, line, 1);
    return object;
}

// Reads an object and lets it through only if its class is expected or derives from it. A null
// expected switches the check off, and a null object is passed on without a message.
zCObject* zCArchiver::ReadObjectOfClass(const char* name, zCObject* objectUseThis, const zCClassDef* expected) {
    zCObject* object = ReadObject(name, objectUseThis);
    if (!object || !expected || zCClassDef::IsSubclassOf(expected, object->GetClassDescriptor())) return object;
    zERR_FAULT(zSTRING("D: zArchiver(::ReadObject): object refused, it is a ") +
               object->GetClassDescriptor()->GetClassName() + " where a " + expected->GetClassName() + " was expected" +
               zArcInFile(*this));
    // An object supplied by the caller stays the caller's; only one that the read itself produced
    // is released here. This comes after the message, which still needs the object's class name.
    if (object != objectUseThis) object->Release();
    return nullptr;
}

// Only archivers derived from zCArchiverCore take leastBytes into account. For others the count is
// read as a plain integer, preset to 0 in case the read fails without storing a value.
bool zArcReadCount(zCArchiver& arc, const char* name, int& count, int leastBytes) {
    if (auto* core = dynamic_cast<zCArchiverCore*>(&arc)) return core->ReadCount(name, count, leastBytes);
    count = 0;
    return arc.ReadInt(name, count);
}

// Reads one entry of a list and tells the caller whether to go on. True with a null object is a
// valid outcome, namely an entry that was read but holds no object, so test the result and not the
// pointer.
bool zArcReadListObject(zCArchiver& arc, zCObject*& object) {
    object = nullptr;
    if (arc.IsDamaged()) return false;
    // An entry must consume something. Without this check a wrong, huge count could keep a loop
    // running at the end of the data, where reads no longer advance.
    const int before = arc.GetReadPosition();
    object = arc.ReadObject("", nullptr);
    if (!arc.IsDamaged() && arc.GetReadPosition() > before) return true;
    // An object that came out of a failed read is not handed on, so its reference has to be given
    // back here.
    if (object) object->Release();
    object = nullptr;
    return false;
}

zVECTOR3 zCArchiver::ReadVec3Entry(const char* name) { return ReadVec3(name); }

// ---------------------------------------------------------------------------
// Header lines

void zCArchiverFactory::ReadHeaderLine(zCArchiveStream& stream, bool fromFile, zSTRING& line) {
    // Bounds the memory used when the source is not an archive and contains no line end. Of a line
    // of 1030 bytes, 1023 are returned, one is dropped and 6 are left for the next call.
    constexpr size_t kMaxLine = 1023;
    line.clear();
    for (;;) {
        const int c = stream.GetByte();
        // The end of the data closes a line just as a line feed does, so a last line without one
        // is still returned.
        if (c < 0 || c == '\n') break;
        if (line.size() == kMaxLine) {
            // The byte that does not fit is dropped; the rest of the line
            // becomes the next line.
            zERR_FAULT(zSTRING("D: zCArchiverFactory: corrupt archive header, line too long") + zReadingFile());
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // Files may carry carriage returns before the line feed, and "END\r" would not match "END". In
    // buffers the bytes are kept as they are.
    if (fromFile)
        while (!line.empty() && line.back() == '\r') line.pop_back();
}

// Splits a line at blanks into its first two words and ignores what follows. "saveGame 1" gives
// saveGame and 1; "END" gives END and an empty value.
void zCArchiverFactory::ReadHeaderKeyValue(zCArchiveStream& stream, bool fromFile, zSTRING& key, zSTRING& value) {
    zSTRING line;
    ReadHeaderLine(stream, fromFile, line);
    // The words below are views into line, so they are copied into key and value before line goes
    // out of scope.
    const std::string_view s(line);
    size_t i = 0;
    auto word = [&]() {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        return s.substr(start, i - start);
    };
    const std::string_view k = word();
    const std::string_view v = word();
    key.assign(k.data(), k.size());
    value.assign(v.data(), v.size());
}

// Ends the line with a bare line feed in every mode, which is what ReadHeaderLine looks for.
void zCArchiverFactory::WriteHeaderLine(zCArchiveStream& stream, const zSTRING& line) {
    stream.Write(zArcCText(line));
    stream.WriteU8('\n');
}

// ---------------------------------------------------------------------------
// The header

void zCArchiverFactory::WriteHeaderTo(zCArchiveStream& stream, zCArchiver* archiver, int mode, int saveGame,
                                      int arcFlags) {
    // The first four lines are recognised by position when read, so their order is part of the
    // format. The lines after them are found by their key, up to END.
    WriteHeaderLine(stream, zARC_MAGIC);
    WriteHeaderLine(stream, "ver 1");
    WriteHeaderLine(stream, archiver->GetClassDescriptor()->GetClassName());
    WriteHeaderLine(stream, zARC_MODE_NAMES[mode]);
    WriteHeaderLine(stream, saveGame ? "saveGame 1" : "saveGame 0");
    // A brief header omits the lines that depend on the time and the user, so equal archivers,
    // modes and saveGame settings give equal headers.
    if (!(arcFlags & zARC_FLAG_BRIEF_HEADER)) {
        // Zeroed so that a failing local time still gives a defined line, "date 0.1.1900 0:0:0".
        std::tm now{};
        {
            static std::mutex timeLock;  // the C library's local time is one shared record
            std::lock_guard<std::mutex> guard(timeLock);
            const std::time_t t = std::time(nullptr);
            // The record is copied while the lock is held, because the next call overwrites it.
            if (const std::tm* local = std::localtime(&t)) now = *local;
        }
        WriteHeaderLine(stream, zSTRING("date ") + zSTRING(now.tm_mday) + "." + zSTRING(now.tm_mon + 1) + "." +
                                    zSTRING(now.tm_year + 1900) + " " + zSTRING(now.tm_hour) + ":" +
                                    zSTRING(now.tm_min) + ":" + zSTRING(now.tm_sec));
        const std::string user = plat::UserName();
        if (!user.empty() && user != "unknown") WriteHeaderLine(stream, zSTRING("user ") + zSTRING(user));
    }
    WriteHeaderLine(stream, "END");
}

void zCArchiverFactory::ReadHeaderFrom(zCArchiveStream& stream, bool fromFile, zCArchiver*& archiver, int& mode,
                                       int& saveGame) {
    archiver = nullptr;
    mode = 0;
    // The outputs are filled in only at the very end, so each early return leaves a null archiver,
    // by which callers detect failure.
    saveGame = 0;
    zSTRING line, key, value;
    ReadHeaderLine(stream, fromFile, line);
    if (line != zARC_MAGIC) {
        zERR_FAULT(zSTRING("D: zCArchiverFactory(zCArchiverFactory::ReadHeader): the file is not a Velkor archive") +
                   zReadingFile());
        return;
    }
    ReadHeaderKeyValue(stream, fromFile, key, value);
    const int version = static_cast<int>(zArcParseDecimal(value));

    zCArchiver* result = nullptr;
    // From version 1 on the header has a line with the class name. Older headers have none and go
    // to the generic archiver, with the mode line following directly.
    if (version >= 1) {
        ReadHeaderLine(stream, fromFile, line);
        zCClassDef* classDef = zCClassDef::FindClass(line);
        // The name comes from the file and could belong to any registered class. The cast below is
        // valid only because classes that do not derive from zCArchiver are turned away here.
        if (!classDef || !zCClassDef::IsSubclassOf(zCArchiver::GetStaticClassDef(), classDef)) {
            zERR_FAULT(
                zSTRING("D: zCArchiverFactory(zCArchiverFactory::ReadHeader): could not create specified archiver") +
                zReadingFile());
            return;
        }
        result = static_cast<zCArchiver*>(classDef->CreateNewInstance());
        if (!result) return;
    } else {
        result = new zCArchiverGeneric;
    }

    ReadHeaderLine(stream, fromFile, line);
    int found = -1;
    for (int m = 0; m < 4 && found < 0; ++m)
        if (line == zARC_MODE_NAMES[m]) found = m;
    // A body read in a mode it was not written in is garbage: refuse it.
    if (found < 0) {
        zERR_FAULT(zSTRING("D: zCArchiverFactory(zCArchiverFactory::ReadHeader): unknown arcMode") + zReadingFile());
        // Until the outputs are set this function alone holds the new archiver, so it has to
        // release it on each refusal.
        result->Release();
        return;
    }
    // BIN_SAFE belongs to zCArchiverBinSafe and the other three modes to the rest, the same
    // pairing that CreateArchiverForMode uses. A generic archiver with BIN_SAFE is refused, and so
    // is the reverse.
    const bool binSafeClass = zDYNAMIC_CAST<zCArchiverBinSafe>(result) != nullptr;
    if (binSafeClass != (found == zARC_MODE_BIN_SAFE)) {
        zERR_FAULT(zSTRING("D: zCArchiverFactory(zCArchiverFactory::ReadHeader): archiver ") +
                   result->GetClassDescriptor()->GetClassName() + " does not read arcMode " + zARC_MODE_NAMES[found] +
                   zReadingFile());
        result->Release();
        return;
    }

    int flag = 0;
    // Keys without a branch here, such as date and user, are skipped, so further lines can be
    // added to the header without disturbing this reader.
    for (;;) {
        // Remembered so that a line that turns out to belong to the body can be given back.
        const int64_t lineStart = stream.GetPos();
        ReadHeaderKeyValue(stream, fromFile, key, value);
        if (key == "END") break;
        if (key == "saveGame") {
            flag = static_cast<int>(zArcParseDecimal(value));
        } else if (key == "objects" && version <= 0) {
            // An old header ends with the body's first line.
            stream.SetPos(lineStart);
            break;
        }
        // Stops a header without END from looping for ever. The test comes after the line was
        // evaluated, so a saveGame entry in the last line still counts.
        if (stream.AtEnd()) break;
    }
    archiver = result;
    mode = found;
    saveGame = flag;
}

// Reads only the header, from the buffer if there is one and otherwise from the open file at its
// present position. With neither, archiver stays null and both numbers stay 0.
void zCArchiverFactory::ReadHeader(zCBuffer* buffer, zFILE* file, zCArchiver*& archiver, int& mode, int& saveGame) {
    archiver = nullptr;
    mode = saveGame = 0;
    zCArchiveStream stream;
    if (buffer) {
        stream.AttachBuffer(buffer, false);
        ReadHeaderFrom(stream, false, archiver, mode, saveGame);
    } else if (file && file->HasOpenHandle()) {
        const int64_t start = file->GetReadPosition();
        stream.AttachFile(zArcWrapEngineFile(file, false), false, start);
        ReadHeaderFrom(stream, true, archiver, mode, saveGame);
    }
}

void zCArchiverFactory::WriteHeader(zCArchiver* archiver, int mode, int saveGame, int arcFlags, zCBuffer* buffer,
                                    zFILE* file) {
    // The mode is used as an index into zARC_MODE_NAMES, so it must lie between 0 and 3.
    if (!archiver || mode < 0 || mode > 3) return;
    zCArchiveStream stream;
    if (buffer) {
        stream.AttachBuffer(buffer, true);
    } else if (file && file->HasOpenHandle()) {
        const int64_t start = file->GetReadPosition();
        stream.AttachFile(zArcWrapEngineFile(file, false), true, start);
    } else {
        return;
    }
    WriteHeaderTo(stream, archiver, mode, saveGame, arcFlags);
}

// The single place that maps a mode to a class for writing. A new mode also needs its name in
// zARC_MODE_NAMES and a matching check in ReadHeaderFrom.
zCArchiver* zCArchiverFactory::CreateArchiverForMode(int mode) {
    if (mode == zARC_MODE_BIN_SAFE) return new zCArchiverBinSafe;
    if (mode >= zARC_MODE_BINARY && mode <= zARC_MODE_ASCII_PROPS) return new zCArchiverGeneric;
    zERR_FAULT(zSTRING("D: zCArchiverFactory: unknown archive mode ") + zSTRING(mode));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening

zCArchiver* zCArchiverFactory::OpenReadOnFile(zCArchiveFile* file, int arcFlags) {
    // Takes the file over at once, so each early return below closes the access without further
    // code.
    std::unique_ptr<zCArchiveFile> access(file);
    if (!access) return nullptr;
    const int64_t start = access->Tell();
    // Too little data for a header gives null without a message. Only what lies behind the current
    // position counts, since an archive may start in the middle of a file.
    if (access->Size() - start < 3) return nullptr;
    zCArchiveStream stream;
    stream.AttachFile(std::move(access), false, start);
    zCArchiver* archiver = nullptr;
    int mode = 0, saveGame = 0;
    ReadHeaderFrom(stream, true, archiver, mode, saveGame);
    if (!archiver) return nullptr;
    // The access leaves the stream, which then no longer holds it, and continues in the archiver
    // from behind the header. start still marks where the header began.
    if (!archiver->OpenReadOn(stream.ReleaseFile().release(), mode, saveGame, arcFlags, start)) {
        // The message speaks of an archive that ends too early, so it is left out when the
        // archiver reports damage instead.
        if (!archiver->IsDamaged())
            zERR_FAULT(zSTRING("D: zCArchiverFactory: cannot read archive, it ends behind its header") +
                       zReadingFile());
        archiver->Release();
        return nullptr;
    }
    return archiver;
}

zCArchiver* zCArchiverFactory::OpenWriteOnFile(zCArchiveFile* file, int mode, int saveGame, int arcFlags) {
    // Owned from the first line on, so an unknown mode does not leak the file.
    std::unique_ptr<zCArchiveFile> access(file);
    if (!access) return nullptr;
    zCArchiver* archiver = CreateArchiverForMode(mode);
    if (!archiver) return nullptr;
    const int64_t start = access->Tell();
    zCArchiveStream stream;
    stream.AttachFile(std::move(access), true, start);
    // The header must be complete before the archiver takes the file, because the body follows it
    // directly.
    WriteHeaderTo(stream, archiver, mode, saveGame, arcFlags);
    if (!archiver->OpenWriteOn(stream.ReleaseFile().release(), mode, saveGame, arcFlags, start)) {
        archiver->Release();
        return nullptr;
    }
    return archiver;
}

zCArchiver* zCArchiverFactory::OpenReadFile(const zSTRING& fileName, int arcFlags) {
    zFILE* file = zNewFileObject(fileName);
    if (!file) return nullptr;
    // A missing, unopenable or empty file gives null without a message, and the file object
    // created above is deleted here.
    if (!file->IsPresent() || file->Open(false) != 0 || file->AtEnd()) {
        delete file;
        return nullptr;
    }
    // A named object and not a temporary, so that it lives through the whole open, whose messages
    // append zReadingFile().
    const zCReadingFile reading(fileName);
    return OpenReadOnFile(zArcWrapEngineFile(file, true).release(), arcFlags);
}

zCArchiver* zCArchiverFactory::OpenReadStream(zFILE& file, int arcFlags) {
    if (!file.HasOpenHandle() || file.AtEnd()) return nullptr;
    return OpenReadOnFile(zArcWrapEngineFile(&file, false).release(), arcFlags);
}

zCArchiver* zCArchiverFactory::OpenReadBuffer(zCBuffer& buffer, int arcFlags) {
    // Reading starts at the front of the buffer, wherever its position was; OpenReadStream in
    // contrast starts where the file stands.
    buffer.SwitchAccessMode(0);
    buffer.SetPosBytes(0);
    zCArchiver* archiver = nullptr;
    int mode = 0, saveGame = 0;
    {
        // The block ends the header stream before the archiver is attached to the same buffer.
        zCArchiveStream stream;
        stream.AttachBuffer(&buffer, false);
        ReadHeaderFrom(stream, false, archiver, mode, saveGame);
    }
    if (!archiver) return nullptr;
    if (!archiver->OpenReadBuffer(buffer, mode, saveGame, arcFlags)) {
        if (!archiver->IsDamaged())
            zERR_FAULT(zSTRING("D: zCArchiverFactory: cannot read archive, it ends behind its header") +
                       zReadingFile());
        archiver->Release();
        return nullptr;
    }
    return archiver;
}

zCArchiver* zCArchiverFactory::OpenWriteFile(const zSTRING& fileName, int mode, int saveGame, int arcFlags) {
    // Checked before a file is created. For a mode outside the range the call merely reports the
    // fault and returns null.
    if (mode < zARC_MODE_BINARY || mode > zARC_MODE_BIN_SAFE) return CreateArchiverForMode(mode);
    // The archive goes to a new file beside the target, which takes the
    // target's place only when the archive was written whole (Close): a full
    // disk or a crash leaves the old file as it was.
    zFILE* temp = zCreateFileBeside(fileName);
    if (!temp) return nullptr;
    return OpenWriteOnFile(zArcReplacingFile(temp, fileName).release(), mode, saveGame, arcFlags);
}

zCArchiver* zCArchiverFactory::OpenWriteStream(zFILE& file, int mode, int saveGame, int arcFlags) {
    // As in OpenWriteFile, a bad mode is reported by the call and yields null, with nothing
    // written to the stream.
    if (mode < zARC_MODE_BINARY || mode > zARC_MODE_BIN_SAFE) return CreateArchiverForMode(mode);
    if (!file.HasOpenHandle()) return nullptr;
    return OpenWriteOnFile(zArcWrapEngineFile(&file, false).release(), mode, saveGame, arcFlags);
}

zCArchiver* zCArchiverFactory::OpenWriteNewBuffer(int mode, int saveGame, int arcFlags) {
    return OpenWriteBuffer(nullptr, mode, saveGame, arcFlags);
}

zCArchiver* zCArchiverFactory::OpenWriteBuffer(zCBuffer* buffer, int mode, int saveGame, int arcFlags) {
    zCArchiver* archiver = CreateArchiverForMode(mode);
    if (!archiver) return nullptr;
    // Without a buffer from the caller one is created here, and the last argument of
    // OpenWriteBuffer tells the archiver that it owns it. A buffer passed in remains the caller's.
    const bool ownsBuffer = buffer == nullptr;
    if (ownsBuffer) buffer = new zCBuffer(65536);
    buffer->SwitchAccessMode(1);
    // The archive replaces what the buffer held, so nothing old trails it.
    buffer->Reset();
    {
        zCArchiveStream stream;
        stream.AttachBuffer(buffer, true);
        WriteHeaderTo(stream, archiver, mode, saveGame, arcFlags);
    }
    archiver->OpenWriteBuffer(buffer, mode, saveGame, arcFlags, ownsBuffer ? 1 : 0);
    return archiver;
}
