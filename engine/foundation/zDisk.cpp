/*
 * Implements disk files below a root directory. A path object splits its text into drive,
 * directory, base name and extension, and the platform layer turns the absolute form into a host
 * path. Written bytes wait in a buffer borrowed from a shared pool and are flushed before a seek,
 * a read or the close. Copies and rewrites go to a temporary file that is renamed over the target.
 * Root and current directory are static and shared by all path objects, so the root must be set
 * before paths that contain it are split.
 */
#include "engine/foundation/zDisk.h"

#include <random>

#include <memory>

#include <atomic>

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDiskPrivate.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zThread.h"
#include "platform/error/error.h"
#include "platform/fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------------------
// Engine-wide state

zSTRING zFILE::rootDirectory;
// Empty stands for the root itself. ChangeDirectory stores the text without the root ("\DATA\")
// and refreshes the absolute form beside it from the same value.
zSTRING zFILE::currentDirectory;
zSTRING zFILE::absoluteCurrentDirectory;
// Nesting count of SwitchToCurrentDir; it does not drop below zero.
int zFILE::directoryDepth = 0;

namespace {

// The disk lock; it exists while the file layer is started.
zCCriticalSection* diskLock = nullptr;

// Buffers are made on first use of a slot and kept for the next file. The lock guards both arrays,
// and a buffer belongs to one file while its inUse flag is set.
struct WriteBufferPool {
    std::mutex lock;
    zCBuffer* entry[zFILE_FILE::kWriteBufferCount] = {};
    bool inUse[zFILE_FILE::kWriteBufferCount] = {};

    // Frees the idle buffers; buffers still held by open files leave the
    // pool and are freed when their file gives them back.
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < zFILE_FILE::kWriteBufferCount; ++i) {
            if (!inUse[i]) delete entry[i];
            entry[i] = nullptr;
            inUse[i] = false;
        }
    }
};

WriteBufferPool& Pool() {
    // Allocated once and never deleted, so a file object destroyed during program exit can still
    // give its buffer back.
    static WriteBufferPool* pool = new WriteBufferPool();
    return *pool;
}

// Takes the first free slot and allocates only when that slot has no buffer yet. The lock ends
// before the fatal report, because the mutex is not recursive and an error handler that closes
// files would need it. A file left with a null buffer writes straight to its stream.
zCBuffer* AcquireWriteBuffer() {
    WriteBufferPool& pool = Pool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        for (int i = 0; i < zFILE_FILE::kWriteBufferCount; ++i) {
            if (pool.inUse[i]) continue;
            pool.inUse[i] = true;
            if (!pool.entry[i]) {
                pool.entry[i] = new zCBuffer();
                pool.entry[i]->EnsureSize(zFILE_FILE::kWriteBufferSize);
            } else {
                pool.entry[i]->Reset();
            }
            return pool.entry[i];
        }
    }
    zERR_FATAL(zSTRING("B: DISK: Too many files (") + zSTRING(zFILE_FILE::kWriteBufferCount) + ") are open.");
    return nullptr;
}

// Finds the slot by pointer. After Clear the slots are null, so a buffer lent out earlier is not
// found and is deleted here. The caller must not pass null: it would match an empty slot and be
// dereferenced.
void GiveBackWriteBuffer(zCBuffer* buffer) {
    WriteBufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (int i = 0; i < zFILE_FILE::kWriteBufferCount; ++i) {
        if (pool.entry[i] == buffer) {
            buffer->Reset();
            pool.inUse[i] = false;
            return;
        }
    }
    delete buffer;  // left the pool when the file layer was shut down
}

// Names are compared through the engine's own upper-case table.
void InstallCaseFold() {
    // The static initialiser runs once, however often this is called. The start-up object below,
    // SetRootDirectory and InitFileSystem all call it, since the order in which static objects of
    // different source files are built is not fixed.
    static const bool installed = [] {
        unsigned char table[256];
        for (int i = 0; i < 256; ++i) table[i] = zSTRING::ToUpperByte(static_cast<unsigned char>(i));
        plat::fs::SetCaseFold(table);
        return true;
    }();
    (void)installed;
}

const struct CaseFoldAtStart {
    CaseFoldAtStart() { InstallCaseFold(); }
} caseFoldAtStart;

void ToBackslashes(zSTRING& text) { std::replace(text.begin(), text.end(), '/', '\\'); }

bool BeginsWith(const zSTRING& text, const zSTRING& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The drive of the root directory (text before its first colon).
zSTRING RootDrive() {
    const size_t colon = zFILE::rootDirectory.find(':');
    return colon == std::string::npos ? zSTRING() : zSTRING(zFILE::rootDirectory.substr(0, colon));
}

// The root directory behind its drive and colon ("\GAMES\GAME").
zSTRING RootDirectoryPart() {
    const size_t colon = zFILE::rootDirectory.find(':');
    return colon == std::string::npos ? zFILE::rootDirectory : zSTRING(zFILE::rootDirectory.substr(colon + 1));
}

// Folds "." and ".." out of a directory text that begins with a backslash;
// a ".." that would climb above it is kept (the file layer refuses it).
zSTRING NormaliseDirectory(const zSTRING& dir) {
    // Works as a stack of parts: "\DATA\WORLDS\..\.\TEX\" pushes DATA and WORLDS, pops WORLDS at
    // "..", skips "." and pushes TEX, giving "\DATA\TEX\". Text without a leading backslash comes
    // back unchanged.
    if (dir.empty() || dir[0] != '\\') return dir;
    std::vector<std::string> parts;
    size_t pos = 1;
    while (pos < dir.size()) {
        size_t end = dir.find('\\', pos);
        if (end == std::string::npos) end = dir.size();
        const std::string part = dir.substr(pos, end - pos);
        if (part == "..") {
            // A kept ".." must not be cancelled by the next one: "\..\..\" stays two levels above
            // the root instead of folding to "\".
            if (parts.empty() || parts.back() == "..") {
                parts.push_back(part);
            } else {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    // The result begins and ends with a backslash; with no parts left it is just "\".
    zSTRING out("\\");
    for (const std::string& p : parts) out += p + "\\";
    return out;
}

}  // namespace

// ---- helpers shared with the directory services and the scan ---------------

namespace zDiskInternal {

// With the root "C:\GAMES\GAME", an empty current directory gives "C:\GAMES\GAME\", and both
// "\DATA\" and "DATA\" give "C:\GAMES\GAME\DATA\". Text with a colon as its second character
// already names a drive and is returned as it is.
zSTRING CurrentAbsolute() {
    if (zFILE::currentDirectory.empty()) return zFILE::rootDirectory + "\\";
    const zSTRING& cur = zFILE::currentDirectory;
    if (cur.size() > 1 && cur[1] == ':') return cur;
    if (cur[0] == '\\') return zFILE::rootDirectory + cur;
    return zFILE::rootDirectory + "\\" + cur;
}

// A leading backslash means below the root, a one-letter drive means already absolute, and the
// rest hangs on the current directory. No separator is inserted there, so the current directory
// has to end in a backslash.
zSTRING AbsoluteOf(const zSTRING& path) {
    if (!path.empty() && path[0] == '\\') return zFILE::rootDirectory + path;
    if (path.size() > 1 && path[1] == ':') return path;
    return CurrentAbsolute() + path;
}

// Only the last part of the host path is lowered, so "/game/data/NEWDIR" is made as
// "/game/data/newdir" and the parents keep the spelling they were resolved to. hostOut receives
// the path whether the directory is new or already there, and stays untouched when the path is
// refused.
bool CreateDirectoryLower(const zSTRING& absolutePath, const char* operation, std::string* hostOut) {
    std::string host;
    if (!zFILE_FILE::ResolveHost(absolutePath, operation, absolutePath, host)) return false;
    if (hostOut) *hostOut = host;
    // The name may exist in another case: that is the same directory.
    if (plat::fs::Exists(host)) {
        // Lets the caller tell an existing directory from a failed creation, as both return false.
        errno = EEXIST;
        return false;
    }
    const size_t slash = host.find_last_of('/');
    if (slash != std::string::npos) {
        std::string name = host.substr(slash + 1);
        for (char& c : name) c = static_cast<char>(zSTRING::ToLowerByte(static_cast<unsigned char>(c)));
        host = host.substr(0, slash + 1) + name;
        if (hostOut) *hostOut = host;
    }
    return plat::fs::MakeDirectory(host);
}

bool ToFindData(const plat::fs::FileInfo& info, zTFindData& record) {
    // The name needs room for its terminator: an array of N bytes takes at most N - 1 characters.
    // A longer name is turned down before the record is touched, rather than cut to a name that
    // does not exist.
    if (info.name.size() >= sizeof record.name) return false;
    record = zTFindData();
    record.attrib = (info.directory ? zFILE_ATTRIB_SUBDIR : 0u) | (info.readOnly ? zFILE_ATTRIB_READONLY : 0u);
    record.timeCreate = info.created;
    record.timeAccess = info.accessed;
    record.timeWrite = info.modified;
    record.size = info.size;
    std::memcpy(record.name, info.name.c_str(), info.name.size() + 1);
    return true;
}

}  // namespace zDiskInternal

using zDiskInternal::AbsoluteOf;
using zDiskInternal::CurrentAbsolute;

// ---------------------------------------------------------------------------
// zTFileTime

namespace {
// Packs fields into one number whose order is the order in time, which holds while month, day,
// hour, minute and second each stay below 256. Year 2001, month 3 gives 2001 * 256 + 3 = 512259.
uint32_t PackedDate(const zTFileTime& t) { return static_cast<uint32_t>(t.year) * 256u + t.month; }
// The day takes the highest byte, so it outweighs the clock: day 2 at 00:00:00 gives 33554432, day
// 1 at 23:59:59 only 18299707.
uint32_t PackedTime(const zTFileTime& t) {
    return ((static_cast<uint32_t>(t.day) * 256u + t.hour) * 256u + t.minute) * 256u + t.second;
}
}  // namespace

bool zTFileTime::operator==(const zTFileTime& other) const {
    return PackedDate(*this) == PackedDate(other) && PackedTime(*this) == PackedTime(other);
}

bool zTFileTime::operator<(const zTFileTime& other) const {
    const uint32_t a = PackedDate(*this), b = PackedDate(other);
    return a < b || (a == b && PackedTime(*this) < PackedTime(other));
}

// ---------------------------------------------------------------------------
// zFILE: engine-wide operations

int zFILE::ReadWholeFile(zSTRING& data) {
    // Needs an open file; a negative size is answered as a bad handle. The read starts at the
    // beginning wherever the position was, and it is all or nothing: after a short read data is
    // empty, not partly filled. An empty file counts as success.
    data.clear();
    const int size = GetFileSize();
    if (size < 0) return zFILE_RESULT_BAD_HANDLE;
    SetReadPosition(0);
    if (size == 0) return zFILE_RESULT_NONE;
    data.assign(static_cast<size_t>(size), '\0');
    if (Read(data.data(), size) != size) {
        data.clear();
        return zFILE_RESULT_NO_DATA;
    }
    return zFILE_RESULT_NONE;
}

// A leading "/" marks a host folder, for which the platform layer supplies the engine's name.
// Other text is taken as the engine's name for the root, backed by the process's working folder.
// When the host folder is not found, the previous root stays in force.
zSTRING zFILE::SetRootDirectory(zSTRING dir) {
    if (!dir.empty() && dir[0] == '/') {
        InstallCaseFold();
        const std::string engine = plat::fs::SetRoot(dir);
        if (engine.empty()) {
            zERR_FAULT(zSTRING("B: zDSK: Root directory not found: \"") + dir + "\"");
            return rootDirectory;
        }
        rootDirectory = zSTRING(engine);
        zERR_MESSAGE(3, 0, zSTRING("B: zDSK: Root directory ") + rootDirectory + " is the folder \"" + dir + "\"");
        return rootDirectory;
    }
    return SetRootDirectory(dir, zSTRING());
}

zSTRING zFILE::SetRootDirectory(zSTRING engineRoot, const zSTRING& hostDirectory) {
    InstallCaseFold();
    // "C:/Games/Game/" becomes "C:\GAMES\GAME". The trailing backslash has to go because
    // directories are appended with their own leading one; a lone "\" is left alone.
    ToBackslashes(engineRoot);
    engineRoot.MakeUpperCase();
    while (engineRoot.size() > 1 && engineRoot.back() == '\\') engineRoot.pop_back();
    const std::string host = hostDirectory.empty() ? std::string(".") : std::string(hostDirectory);
    const std::string engine = plat::fs::SetRoot(host, engineRoot);
    if (engine.empty()) {
        zERR_FAULT(zSTRING("B: zDSK: Root directory not found: \"") + zSTRING(host) + "\"");
        // The name is taken over even without a folder behind it, so paths that begin with this
        // root are still split correctly.
        rootDirectory = engineRoot;
        return rootDirectory;
    }
    rootDirectory = zSTRING(engine);
    zERR_MESSAGE(3, 0,
                 zSTRING("B: zDSK: Root directory ") + rootDirectory + " is the folder \"" +
                     zSTRING(plat::fs::RootHostDirectory()) + "\"");
    return rootDirectory;
}

// Only root-relative text changes; names relative to the current directory and names with a drive
// pass through.
void zFILE::MakePathAbsolute(zSTRING& path) {
    if (!path.empty() && path[0] == '\\') path = rootDirectory + path;
}

// Counts how deep the callers are nested and leaves the process's working directory alone. A leave
// without its enter is clamped to zero, so it cannot cancel a later enter.
void zFILE::SwitchToCurrentDir(bool enter) {
    if (enter) {
        ++directoryDepth;
    } else if (--directoryDepth < 0) {
        directoryDepth = 0;
    }
}

void zFILE::SwitchToCurrentDirForPath(bool enter, zSTRING& path) {
    MakePathAbsolute(path);
    SwitchToCurrentDir(enter);
}

// False means the layer is not started and nothing was locked. After true the caller owes one
// UnlockFileSystem.
bool zFILE::LockFileSystem() {
    if (!diskLock) return false;
    diskLock->Lock();
    return true;
}

void zFILE::UnlockFileSystem() {
    if (diskLock) diskLock->Unlock();
}

// May be called again while started: the lock is kept, since another thread could be holding it,
// and the pool is emptied.
bool zFILE::InitFileSystem() {
    InstallCaseFold();
    if (!diskLock) diskLock = new zCCriticalSection();
    Pool().Clear();
    return true;
}

// The lock is destroyed here, so no thread may hold it or wait for it at this point. Files still
// open keep their write buffers, which are deleted when they close.
bool zFILE::DeinitFileSystem() {
    delete diskLock;
    diskLock = nullptr;
    Pool().Clear();
    return true;
}

// Set by the volume-backed files when they install their maker.
extern const bool zarfsFileObjectMakerInstalled;

// The caller owns the result, which is never null: when the factory answers null, a plain disk
// file takes its place.
zFILE* zNewFileObject(const zSTRING& path) {
    // Reading the flag links the maker; it is false only before it was installed.
    if (theObjectFactory && zarfsFileObjectMakerInstalled) {
        if (zFILE* file = theObjectFactory->NewFileObject(path)) return file;
    }
    // Before the engine start-up (or without a maker for file objects) a
    // disk file serves.
    return new zFILE_FILE(path);
}

// On success the file is already created and open for writing, and the caller owns it. It is meant
// to end in zReplaceWithFile, which closes, erases and deletes it. Null means it could not be
// created.
zFILE* zCreateFileBeside(const zSTRING& path) {
    // The process id in the name lets the next start find what a killed
    // process left (zRemoveStaleTempFiles).
    zSTRING tempName = path + plat::fs::TempSuffix().c_str();
    tempName.MakeUpperCase();
    zFILE* temp = zNewFileObject(tempName);
    if (temp && temp->Create() != 0) {
        delete temp;
        return nullptr;
    }
    return temp;
}

int zRemoveStaleTempFiles(const zSTRING& directory, int depth) {
    // A path object is used only to bring the directory into absolute engine form; no file is
    // opened.
    zFILE_FILE dir(directory);
    std::string host;
    if (!zFILE_FILE::ResolveHost(dir.DiskAbsolutePath(), "RemoveStaleTempFiles", directory, host)) return 0;
    const int removed = plat::fs::RemoveStaleTemps(host, depth);
    if (removed > 0)
        zERR_WARNING(zSTRING("B: zDSK: removed ") + zSTRING(removed) +
                     " temporary files left by an interrupted write in \"" + directory + "\"");
    return removed;
}

// Takes over temp and deletes it whatever the outcome, so the caller must not use the pointer
// again. With complete false, or when the close reports lost bytes, the target is not touched and
// the temporary file is just erased.
bool zReplaceWithFile(zFILE* temp, const zSTRING& target, bool complete) {
    if (!temp) return false;
    // Close reports what did not reach the disk.
    const bool closed = temp->Close() == 0;
    bool placed = false;
    if (complete && closed) {
        std::unique_ptr<zFILE> targetFile(zNewFileObject(target));
        placed = targetFile && temp->CopyTo(*targetFile);
    }
    temp->EraseFile();
    delete temp;
    return placed;
}

// ---------------------------------------------------------------------------
// zPATH

zPATH::zPATH() : file(zNewFileObject(zSTRING())) {}
// The file object is owned here and freed by the destructor.
zPATH::zPATH(const zSTRING& path) : file(zNewFileObject(path)) {}
zPATH::~zPATH() {
    delete file;
    file = nullptr;
}

// ---------------------------------------------------------------------------
// zFILE_FILE: paths

zFILE_FILE::zFILE_FILE() { SetCompletePath(zSTRING()); }

zFILE_FILE::zFILE_FILE(const zSTRING& path) { SetCompletePath(path); }

zFILE_FILE::~zFILE_FILE() {
    // A search still running is ended first. Close then flushes and returns the buffer, but its
    // result is dropped here, so code that must know whether its data arrived has to call Close
    // itself.
    EndSearch();
    if (stream) Close();
    else if (writeBuffer) ReleaseWriteBuffer();
}

// With the root "C:\GAMES\GAME", "C:/Games/Game/Data/World.zen" is upper-cased, loses its drive
// because that is the root's, gives up extension ZEN and base name WORLD, and its directory
// shrinks from "\GAMES\GAME\DATA\" to "\DATA\". The complete path becomes "\DATA\WORLD.ZEN".
void zFILE_FILE::SetCompletePath(zSTRING path) {
    drivePart.clear();
    directoryPart.clear();
    baseNamePart.clear();
    extensionPart.clear();
    path.MakeUpperCase();
    ToBackslashes(path);

    const size_t colon = path.find(':');
    if (colon != std::string::npos) {
        const zSTRING drive(path.substr(0, colon));
        // An empty drive part means the root's drive, and only then is the root directory taken
        // off below.
        if (drive != RootDrive()) drivePart = drive;
        path.erase(0, colon + 1);
    }
    const size_t dot = path.rfind('.');
    size_t slash = path.rfind('\\');
    // A dot counts only behind the last backslash, so "\DATA.OLD\README" has no extension. The
    // last dot decides: "A.B.C" has base name "A.B".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extensionPart = zSTRING(path.substr(dot + 1));
        path.erase(dot);
    }
    slash = path.rfind('\\');
    if (slash != std::string::npos) {
        baseNamePart = zSTRING(path.substr(slash + 1));
        path.erase(slash + 1);
    } else {
        baseNamePart = path;
        path.clear();
    }
    // The root is taken off only as a whole leading part of a path on its
    // own drive: "\GAMES\GAME\DATA\" -> "\DATA\", while "\GAMES\GAMES2\" and
    // "D:\BACKUP\GAMES\GAME\" stay as they are.
    const zSTRING rootDir = RootDirectoryPart();
    // The match includes the backslash but the erase does not, so the remainder keeps its leading
    // backslash. AbsoluteOf needs it to put the root back in front.
    if (drivePart.empty() && !rootDir.empty() && BeginsWith(path, rootDir + "\\")) path.erase(0, rootDir.size());
    directoryPart = path;
    RebuildCompletePath();
}

// completePath and dirPath are derived from the four parts, so every change of a part has to end
// here. The directory gets its closing backslash if it lacks one, and an extension appears only
// together with a base name.
void zFILE_FILE::RebuildCompletePath() {
    completePath.clear();
    if (!drivePart.empty()) completePath += drivePart + ":";
    if (!directoryPart.empty()) {
        if (directoryPart.back() != '\\') directoryPart += '\\';
        completePath += directoryPart;
    }
    dirPath = completePath;
    if (!baseNamePart.empty()) {
        completePath += baseNamePart;
        if (!extensionPart.empty()) completePath += "." + extensionPart;
    }
}

void zFILE_FILE::SetDrivePart(zSTRING drive) {
    ToBackslashes(drive);
    drivePart = drive.MakeUpperCase();
    RebuildCompletePath();
}

void zFILE_FILE::SetDirectoryPart(zSTRING dir) {
    ToBackslashes(dir);
    dir.MakeUpperCase();
    // Empty text becomes "\", the root itself. SetCompletePath differs: a bare file name leaves
    // the directory empty, which means the current directory.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    directoryPart = dir;
    RebuildCompletePath();
}

void zFILE_FILE::SetFileNamePart(zSTRING name) {
    name.MakeUpperCase();
    // Splits at the first dot, unlike SetCompletePath: "A.B.C" gives base name "A" and extension
    // "B.C". The complete path reads the same either way.
    const size_t dot = name.find('.');
    if (dot == std::string::npos) {
        baseNamePart = name;
        extensionPart.clear();
    } else {
        baseNamePart = zSTRING(name.substr(0, dot));
        extensionPart = zSTRING(name.substr(dot + 1));
    }
    RebuildCompletePath();
}

void zFILE_FILE::SetBaseNamePart(zSTRING base) {
    ToBackslashes(base);
    baseNamePart = base.MakeUpperCase();
    RebuildCompletePath();
}

// Pass the extension without its dot; RebuildCompletePath adds it.
void zFILE_FILE::SetExtensionPart(zSTRING ext) {
    ToBackslashes(ext);
    extensionPart = ext.MakeUpperCase();
    RebuildCompletePath();
}

zSTRING zFILE_FILE::DiskAbsolutePath() const { return AbsoluteOf(completePath); }

zSTRING zFILE_FILE::AbsoluteDirPath() const { return AbsoluteOf(dirPath); }

zSTRING zFILE_FILE::SetToCurrentDirectory() {
    SetCompletePath(currentDirectory);
    return completePath;
}

int zFILE_FILE::ChangeDirectory(bool) {
    // Only the directory of this object counts, not its file name. From "\DATA\WORLDS\", an object
    // with the directory "..\TEX\" is joined to "\DATA\WORLDS\..\TEX\" and folded to "\DATA\TEX\".
    if (dirPath == currentDirectory) return 0;
    // Composed on a path object that starts from the current directory.
    zFILE_FILE next(currentDirectory);
    if (!directoryPart.empty() && directoryPart[0] == '\\') {
        // A root-relative directory lies on the root's drive unless this
        // object names another one.
        next.SetDrivePart(drivePart);
        next.SetDirectoryPart(directoryPart);
    } else {
        if (!drivePart.empty()) next.SetDrivePart(drivePart);
        if (!directoryPart.empty()) {
            // NormaliseDirectory folds only text that begins with a backslash, so a relative
            // directory needs one in front even when the current directory is the root.
            const zSTRING base = next.directoryPart.empty() ? zSTRING("\\") : next.directoryPart;
            next.SetDirectoryPart(base + directoryPart);
        }
    }
    next.directoryPart = NormaliseDirectory(next.directoryPart);
    next.RebuildCompletePath();
    currentDirectory = next.completePath;
    absoluteCurrentDirectory = CurrentAbsolute();
    return 0;
}

zSTRING zFILE_FILE::ChangeDirectoryPart(zSTRING subdir) {
    // For "\DATA\WORLDS\" the last backslash is at 12 and the one before at 5, so erasing from 6
    // leaves "\DATA\". At "\" nothing is left to remove, so climbing stops there.
    if (subdir == "..") {
        const size_t last = directoryPart.rfind('\\');
        if (last != std::string::npos && last > 0) {
            const size_t before = directoryPart.rfind('\\', last - 1);
            if (before != std::string::npos) directoryPart.erase(before + 1);
        }
    } else if (subdir != ".") {
        directoryPart += subdir + "\\";
    }
    RebuildCompletePath();
    return directoryPart;
}

// ---------------------------------------------------------------------------
// zFILE_FILE: errors and host paths

int zFILE_FILE::ErrorCode(int errorNumber, const char** text) {
    struct Row { int number; int code; const char* text; };
    static const Row rows[] = {
        {ENOENT, zFILE_RESULT_NO_ENTRY, "No such file or directory. (ENOENT)"},
        {ENOEXEC, zFILE_RESULT_NOT_EXEC, "File is not executable. (ENOEXEC)"},
        {EBADF, zFILE_RESULT_BAD_HANDLE, "Bad file number. Possibly the file handle is not valid. (EBADF)"},
        {EACCES, zFILE_RESULT_ACCESS, "Permission denied. (EACCES)"},
        {EPERM, zFILE_RESULT_ACCESS, "Operation not permitted. (EPERM)"},
        {EEXIST, zFILE_RESULT_EXISTS, "Filename already exists. (EEXIST)"},
        {EXDEV, zFILE_RESULT_CROSS_DEVICE,
         "Cross-device link. An attempt was made to move a file to a different device. (EXDEV)"},
        {EINVAL, zFILE_RESULT_INVALID_ARG, "??? Invalid flag or pmode argument. (EINVAL)"},
        {EMFILE, zFILE_RESULT_TOO_MANY, "Too many open files. No more file handles are available. (EMFILE)"},
        {ENOSPC, zFILE_RESULT_NO_SPACE, "No space left on device. Maybe your disk is full. (ENOSPC)"},
        {EROFS, zFILE_RESULT_ACCESS, "Read-only file system. The folder cannot be written. (EROFS)"},
        {EISDIR, zFILE_RESULT_UNKNOWN, "Is a folder, not a file. (EISDIR)"},
        {ENOTDIR, zFILE_RESULT_UNKNOWN, "A part of the path is a file, not a folder. (ENOTDIR)"},
        {ENODEV, zFILE_RESULT_UNKNOWN, "Not a plain file (a device, a pipe or a socket). (ENODEV)"},
    };
    // Several error numbers share a code, for example EACCES, EPERM and EROFS, so only the text
    // tells them apart. Numbers without a row, such as EIO, give the unknown code.
    for (const Row& r : rows) {
        if (r.number == errorNumber) {
            if (text) *text = r.text;
            return r.code;
        }
    }
    if (text) *text = "Unknown file-error! ";
    return zFILE_RESULT_UNKNOWN;
}

// errno is read before anything else can change it and put back at the end, because callers
// translate it again through ErrorCode(errno). Severity 3 reports a fault and 4 a fatal error;
// another value, such as the 0 ReplaceRange passes, only yields the code.
int zFILE_FILE::ReportError(const char* operation, const zSTRING& path, int severity) {
    const int number = errno;
    const char* text = nullptr;
    const int code = ErrorCode(number, &text);
    zSTRING message = zSTRING("B: zDSK: ") + text + " in " + operation;
    if (!path.empty()) message += zSTRING(" -> \"") + path + "\"";
    if (severity == 3) zerr.Report(zERR_TYPE_FAULT, 0, message, 0, 0, __LINE__, __FILE__, nullptr);
    else if (severity == 4) zerr.Report(zERR_TYPE_FATAL, 0, message, -1, 0, __LINE__, __FILE__, nullptr);
    errno = number;
    return code;
}

// Keeps errno as ReportError does but picks its words in order: the caller's detail, then the
// platform's last error, then the table.
int zFILE_FILE::ReportPlatformError(const char* operation, const zSTRING& path, int severity, const zSTRING& detail) {
    const int number = errno;
    const char* table = nullptr;
    const int code = ErrorCode(number, &table);
    // The layer's text says more than the table only where the place
    // refused the write; other failures keep the table's words.
    zSTRING text = detail;
    // The last error describes this failure only if it was cleared before the operation, which is
    // why Create, Open and TempTarget call ClearLastError first.
    if (text.empty() && plat::IsWriteRefused(number)) text = plat::LastError().c_str();
    if (text.empty()) text = table;
    zSTRING message = zSTRING("B: zDSK: ") + text + " in " + operation;
    if (!path.empty()) message += zSTRING(" -> \"") + path + "\"";
    if (severity == 3) zerr.Report(zERR_TYPE_FAULT, 0, message, 0, 0, __LINE__, __FILE__, nullptr);
    else if (severity == 4) zerr.Report(zERR_TYPE_FATAL, 0, message, -1, 0, __LINE__, __FILE__, nullptr);
    errno = number;
    return code;
}

// The gate between engine paths and the host: code here that touches the disk by name gets its
// host path from it. shownPath serves the message only. On refusal the fault is already reported.
bool zFILE_FILE::ResolveHost(const zSTRING& absolutePath, const char* operation, const zSTRING& shownPath,
                             std::string& host) {
    const plat::fs::PathStatus status = plat::fs::ToHostPath(absolutePath, host);
    if (status == plat::fs::PathStatus::Ok) return true;
    zERR_FAULT(zSTRING("B: zDSK: Refused path (") + plat::fs::PathStatusText(status) + ") in " + operation +
               " -> \"" + shownPath + "\"");
    // Gives a refused path the same code as a denied one when the caller runs ErrorCode(errno).
    errno = EACCES;
    return false;
}

bool zFILE_FILE::HostPath(const char* operation, std::string& host) const {
    return ResolveHost(DiskAbsolutePath(), operation, completePath, host);
}

// ---------------------------------------------------------------------------
// zFILE_FILE: open state

void zFILE_FILE::ReleaseWriteBuffer() {
    // Bytes still waiting are thrown away when the buffer returns to the pool, so flush before
    // calling this.
    if (!writeBuffer) return;
    GiveBackWriteBuffer(writeBuffer);
    writeBuffer = nullptr;
}

// A stream open for update must be positioned between reading and writing.
void zFILE_FILE::PrepareFor(bool writing) {
    const LastOp next = writing ? LastOp::Write : LastOp::Read;
    // C requires a positioning call when an update stream changes between reading and writing.
    // Seeking by 0 from the current position satisfies that without moving. After a real seek
    // lastOp is None and the extra call is skipped.
    if (stream && lastOp != LastOp::None && lastOp != next) std::fseek(stream, 0, SEEK_CUR);
    lastOp = next;
}

// Writes what waits in the write buffer; 0 or the code of the failed write.
int zFILE_FILE::FlushPending() {
    if (!writeBuffer || writeBuffer->GetUsedBytes() == 0) return 0;
    const size_t size = writeBuffer->GetUsedBytes();
    int result = 0;
    if (!stream) {
        errno = EBADF;
        result = ReportError("Write", completePath, 3);
    } else {
        PrepareFor(true);
        // Cleared so that a failed write does not report the number of some older error.
        errno = 0;
        if (std::fwrite(writeBuffer->GetDataPtr(), 1, size, stream) != size)
            result = ReportError("Write", completePath, 3);
    }
    // Emptied even after a failure: the bytes are not tried again, since a later flush would put
    // them at whatever position the stream has by then.
    writeBuffer->Reset();
    return Failed(result);
}

int zFILE_FILE::FlushBuffer() {
    // The answer is the reverse of FlushPending: 1 is success, while 0 means either a failed write
    // or that there is no buffer.
    if (!writeBuffer) return 0;
    return FlushPending() == 0 ? 1 : 0;
}

int zFILE_FILE::Create(const zSTRING& path) {
    SetCompletePath(path);
    return Create();
}

int zFILE_FILE::Create() {
    if (completePath.empty()) return zFILE_RESULT_NO_DATA;
    // Closing first sends pending bytes to the old stream before its pointer is replaced.
    if (stream) Close();
    std::string host;
    if (!HostPath("Create", host)) return zFILE_RESULT_ACCESS;
    errno = 0;
    plat::ClearLastError();
    // Empties an existing file at once, and the stream can also be read. To keep the old content
    // until the new one is whole, go through zCreateFileBeside and zReplaceWithFile.
    stream = plat::fs::OpenStream(host, "w+b");
    if (!stream) return ReportPlatformError("Create", completePath, 3);
    // Close returns this value, so a failure from an earlier use of the object must not carry
    // over.
    firstError = 0;
    writeMode = true;
    lastOp = LastOp::None;
    if (buffered && !writeBuffer) writeBuffer = AcquireWriteBuffer();
    return 0;
}

int zFILE_FILE::Open(const zSTRING& path, bool write) {
    SetCompletePath(path);
    return Open(write);
}

int zFILE_FILE::Open(bool write) {
    // An open file is left exactly as it is, whatever mode is asked for now; close it first to
    // change from reading to writing.
    if (stream) return 0;
    if (completePath.empty()) return zFILE_RESULT_NO_DATA;
    writeMode = write;
    std::string host;
    if (!HostPath("Open", host)) return zFILE_RESULT_ACCESS;
    errno = 0;
    plat::ClearLastError();
    // Neither mode creates or empties a file, so a missing one is an error here; Create makes new
    // ones.
    stream = plat::fs::OpenStream(host, write ? "r+b" : "rb");
    if (!stream) return ReportPlatformError("Open", completePath, 3);
    firstError = 0;
    lastOp = LastOp::None;
    if (write && buffered && !writeBuffer) writeBuffer = AcquireWriteBuffer();
    return 0;
}

int zFILE_FILE::Close() {
    // Closing twice does no harm: the second call finds no stream and returns 0.
    if (!stream) {
        ReleaseWriteBuffer();
        return 0;
    }
    // A failed final write is the result of the close: the data did not
    // reach the file.
    FlushBuffer();
    ReleaseWriteBuffer();
    errno = 0;
    const int rc = std::fclose(stream);
    // The stream is gone whatever fclose answered; it must not be used again.
    stream = nullptr;
    lastOp = LastOp::None;
    if (rc != 0) Failed(ReportError("Close", completePath, 3));
    // Bytes of an earlier write that a later flush lost count as much as a
    // failed last flush: the file does not hold what was written.
    const int result = firstError;
    firstError = 0;
    return result;
}

bool zFILE_FILE::IsPresent(const zSTRING& path) {
    SetCompletePath(path);
    return IsPresent();
}

// An open stream is proof enough. Otherwise the path is resolved first, so a refused path reports
// a fault and counts as absent.
bool zFILE_FILE::IsPresent() {
    if (stream) return true;
    std::string host;
    return HostPath("IsPresent", host) && plat::fs::Exists(host);
}

// ---------------------------------------------------------------------------
// zFILE_FILE: positions

int zFILE_FILE::SeekToEnd() {
    if (!stream) return -1;
    // Pending bytes belong at the old position and would land at the end of the file if the seek
    // came first.
    FlushPending();
    lastOp = LastOp::None;
    return std::fseek(stream, 0, SEEK_END);
}

int zFILE_FILE::GetFileSize() {
    if (!stream) {
        zERR_FAULT(zSTRING("B: zDSK: File not open: ") + GetFileNamePart());
        return -1;
    }
    // A stream opened only for reading that has not reached its end (a seek
    // would clear that mark) asks the file system; nothing to flush or move.
    if (!writeMode && !writeBuffer && !std::feof(stream)) {
        const int64_t size = plat::fs::StreamSize(stream);
        if (size >= 0) return static_cast<int>(size);
    }
    // Pending bytes must be in the stream to be counted. The size is found by seeking to the end,
    // and the saved position is restored afterwards.
    FlushPending();
    const long position = std::ftell(stream);
    std::fseek(stream, 0, SEEK_END);
    const long size = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    lastOp = LastOp::None;
    return static_cast<int>(size);
}

int zFILE_FILE::GetReadPosition() {
    if (!stream) return -1;
    // Counts what was written but is still waiting: with the stream at 100 and 10 bytes in the
    // buffer, the flush makes the answer 110.
    FlushPending();
    return static_cast<int>(std::ftell(stream));
}

int zFILE_FILE::SetReadPosition(int position) {
    if (!stream) return 0;
    // Bytes written before the move belong before it.
    FlushPending();
    std::fseek(stream, position, SEEK_SET);
    lastOp = LastOp::None;
    return 0;
}

// The end mark is set only by a read that runs into the end. After the last complete line this is
// still false, and the next ReadTextLine gives an empty line.
bool zFILE_FILE::AtEnd() {
    // A read error ends reading as the end of the file does; loops that read
    // until AtEnd would otherwise never stop.
    return !stream || std::feof(stream) || std::ferror(stream);
}

int zFILE_FILE::GetTimeStamp(zTFileInfo& info) {
    // A missing file and a failed query give the same code, and info is then left unchanged. The
    // times are filled in as local time.
    if (!IsPresent()) return zFILE_RESULT_EXISTS;
    std::string host;
    plat::fs::FileInfo st;
    if (!HostPath("GetTimeStamp", host) || !plat::fs::Stat(host, st)) return zFILE_RESULT_EXISTS;
    auto fill = [](zTFileTime& out, int64_t seconds) {
        const plat::fs::LocalTime t = plat::fs::ToLocalTime(seconds);
        out.year = t.year;
        out.month = static_cast<uint16_t>(t.month);
        out.day = static_cast<uint16_t>(t.day);
        out.hour = static_cast<uint16_t>(t.hour);
        out.minute = static_cast<uint16_t>(t.minute);
        out.second = static_cast<uint16_t>(t.second);
    };
    fill(info.accessed, st.accessed);
    fill(info.created, st.created);
    fill(info.modified, st.modified);
    info.size = static_cast<int>(st.size);
    return 0;
}

// ---------------------------------------------------------------------------
// zFILE_FILE: writing

int zFILE_FILE::WriteDirect(const void* data, size_t size) {
    if (!stream) {
        errno = EBADF;
        return ReportError("Write", completePath, 3);
    }
    // Goes past the write buffer, so the caller has to flush it first or the bytes would reach the
    // file out of order.
    PrepareFor(true);
    errno = 0;
    if (std::fwrite(data, 1, size, stream) != size) return Failed(ReportError("Write", completePath, 3));
    return 0;
}

int zFILE_FILE::Write(const void* data, int size) {
    if (size <= 0 || !data) return 0;
    const size_t n = static_cast<size_t>(size);
    // With a buffer of 100 bytes holding 60, a write of 39 is appended, one of 40 flushes first
    // and then goes into the empty buffer, and one of 100 bypasses the buffer. The returned size
    // therefore may mean only that the bytes were buffered; a later flush or Close shows whether
    // they arrived.
    if (writeBuffer && n < writeBuffer->GetAllocatedBytes()) {
        if (writeBuffer->GetUsedBytes() + n >= writeBuffer->GetAllocatedBytes() && FlushPending() != 0) return 0;
        writeBuffer->WriteBytes(data, size);
        return size;
    }
    // Earlier bytes still in the buffer go first.
    if (FlushPending() != 0) return 0;
    return WriteDirect(data, n) == 0 ? size : 0;
}

int zFILE_FILE::Write(const char* text) {
    // Null counts as empty text. Mind the result: 0 is success and a code is failure here, while
    // the overload with a size returns the bytes taken and 0 on failure.
    if (!text) text = "";
    const size_t length = std::strlen(text);
    if (writeBuffer && length < writeBuffer->GetAllocatedBytes()) {
        if (writeBuffer->GetUsedBytes() + length >= writeBuffer->GetAllocatedBytes()) {
            if (const int code = FlushPending()) return code;
        }
        writeBuffer->WriteBytes(text, static_cast<int>(length));
        return 0;
    }
    if (const int code = FlushPending()) return code;
    if (!stream) {
        errno = EBADF;
        return ReportError("Write", completePath, 3);
    }
    PrepareFor(true);
    errno = 0;
    if (std::fputs(text, stream) < 0) return Failed(ReportError("Write", completePath, 3));
    // Every unbuffered text write reaches the disk at once.
    if (std::fflush(stream) != 0) return Failed(ReportError("Write", completePath, 3));
    return 0;
}

// ---------------------------------------------------------------------------
// zFILE_FILE: reading

int zFILE_FILE::Read(void* data, int size) {
    if (!stream || !data || size <= 0) return 0;
    FlushPending();
    PrepareFor(false);
    const size_t n = static_cast<size_t>(size);
    // All or nothing: a short read answers 0 although the position has moved and part of data may
    // be filled.
    return std::fread(data, 1, n, stream) == n ? size : 0;
}

int zFILE_FILE::ReadTextLine(char* buffer) {
    if (!stream || !buffer) return 0;
    FlushPending();
    PrepareFor(false);
    // At most 1023 characters and the terminator; at the end of the file the
    // buffer stays as it was.
    std::fgets(buffer, 1024, stream);
    return 0;
}

int zFILE_FILE::ReadTextLine(zSTRING& line) {
    line.clear();
    if (!stream) return 0;
    FlushPending();
    PrepareFor(false);
    char piece[1024];
    // Lines of any length are joined from pieces of up to 1023 characters: 3000 characters and a
    // line feed arrive as 1023, 1023 and 955. Carriage returns and line feeds at the end are
    // removed, and only a line feed finishes the line. The end of the file finishes it too, so an
    // empty line and the end look alike; AtEnd tells them apart.
    for (;;) {
        if (!std::fgets(piece, sizeof piece, stream)) return 0;
        line.append(piece, std::strlen(piece));
        bool lineFeed = false;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            if (line.back() == '\n') lineFeed = true;
            line.pop_back();
        }
        if (lineFeed) return 0;
    }
}

int zFILE_FILE::ReadCodeline(zSTRING& line) {
    line.clear();
    // The end is reported as the text "<EOF>" and not through the result, which is 0 here as well.
    if (AtEnd()) {
        line = "<EOF>";
        return 0;
    }
    ReadTextLine(line);
    const size_t comment = line.find("//");
    // Cuts from the first "//" wherever it stands, quoted text included. "A = 1; // X" leaves "A =
    // 1; " with its trailing space.
    if (comment != std::string::npos) line.erase(comment);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (GetReadPosition() == -1) return ReportError("ReadCodeline", completePath, 3);
    return 0;
}

int zFILE_FILE::ReadTextLines(zSTRING& text, int count) {
    zSTRING line;
    // Appends to text without clearing it. It always adds count lines: with two lines left and a
    // count of three, the third is just a line feed.
    for (int i = 0; i < count; ++i) {
        ReadTextLine(line);
        text += line + "\n";
    }
    return 0;
}

zSTRING zFILE_FILE::ReadLinesAt(int position, int count) {
    // The position stays behind the last line read; ReplaceLines relies on this to step over the
    // old block.
    SetReadPosition(position);
    zSTRING text;
    ReadTextLines(text, count);
    return text;
}

// no caller here: the world editor's text tools search script and ini files line by line
zSTRING zFILE_FILE::ReadLineContaining(const zSTRING& text) {
    zSTRING line;
    for (;;) {
        ReadTextLine(line);
        // The line is compared before the end is tested, so a match in a last line without a line
        // feed is still found. Empty search text matches nothing and reads through to the end.
        if (!text.empty() && line.find(text) != std::string::npos) return line;
        if (AtEnd()) return zSTRING();
    }
}

// ---------------------------------------------------------------------------
// zFILE_FILE: copy, rename, erase

namespace {

// The disk path of any file object (a subclass may give GetAbsolutePath
// another form).
zSTRING DiskPathOf(zFILE& file) {
    if (auto* disk = dynamic_cast<zFILE_FILE*>(&file)) return disk->DiskAbsolutePath();
    return file.GetAbsolutePath();
}

// A new file written under a temporary name beside its target and renamed
// over it only when everything was written.
class TempTarget {
public:
    TempTarget(std::string target, zSTRING shown) : target_(std::move(target)), shown_(std::move(shown)) {}
    // Leaving the scope without a successful Commit removes the temporary file. After Commit both
    // members are empty and this does nothing.
    ~TempTarget() { Abort(); }

    // mode: the permission bits of the new file; -1 keeps the target's
    // (a rewrite is exactly as private as the file was).
    bool Begin(int mode = -1) {
        errno = 0;
        if (plat::fs::IsDirectory(target_)) {
            errno = EISDIR;
            zFILE_FILE::ReportError("Create", shown_, 3);
            return false;
        }
        // Checked up front because a rename can replace a read-only file: on POSIX systems it
        // needs rights on the folder, not on the file.
        if (plat::fs::IsReadOnly(target_)) {
            errno = EACCES;
            zFILE_FILE::ReportPlatformError("Create", shown_, 3, plat::WriteErrorText(EACCES, target_, false).c_str());
            return false;
        }
        plat::ClearLastError();
        // Placed beside the target so that the final rename stays within one folder, and so on one
        // device.
        file_ = plat::fs::CreateTempBeside(target_, temp_, mode);
        if (!file_) {
            zFILE_FILE::ReportPlatformError("Create", shown_, 3);
            return false;
        }
        return true;
    }

    bool Write(const void* data, size_t size) {
        errno = 0;
        // Valid only between a successful Begin and Commit, while file_ is open.
        if (std::fwrite(data, 1, size, file_) == size) return true;
        zFILE_FILE::ReportError("Write", shown_, 3);
        return false;
    }

    bool Commit() {
        errno = 0;
        // Buffered bytes can fail as late as the flush or the close, for example on a full disk.
        // Both are checked before the rename, so the target keeps its old content in that case.
        const int flushed = std::fflush(file_);
        const int closed = std::fclose(file_);
        // The stream is gone even if the close failed; Abort must not close it again.
        file_ = nullptr;
        if (flushed != 0 || closed != 0) {
            zFILE_FILE::ReportError(flushed != 0 ? "Write" : "Close", shown_, 3);
            return false;
        }
        plat::ClearLastError();
        if (!plat::fs::Rename(temp_, target_, true)) {
            zFILE_FILE::ReportPlatformError("Create", shown_, 3);
            return false;
        }
        // Marks the file as placed. If the rename fails the name stays set, and the destructor
        // removes the temporary file.
        temp_.clear();
        return true;
    }

    void Abort() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (!temp_.empty()) {
            // When Commit fails inside CopyTo, this runs before ReplaceLines reads errno, so the
            // removal must not overwrite the cause.
            const int saved = errno;
            plat::fs::Remove(temp_);
            errno = saved;
        }
        temp_.clear();
    }

private:
    std::string target_;
    zSTRING shown_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

// Callers pass a buffer of kWriteBufferSize bytes, so a chunk always fits.
constexpr int kCopyChunk = zFILE_FILE::kWriteBufferSize - 1;

// Copies count bytes (or up to the end when count < 0) from source's read
// position to out. Reads through the source's own operations.
bool CopyBytes(zFILE& source, TempTarget& out, int count, std::vector<char>& buffer, const zSTRING& shown) {
    int remaining = count;
    while (remaining > 0) {
        const int chunk = std::min(remaining, kCopyChunk);
        errno = 0;
        if (source.Read(buffer.data(), chunk) != chunk) {
            // Running into the end of the file sets no error number, so a generic one stands in
            // and the message names a failure.
            if (errno == 0) errno = EIO;
            zFILE_FILE::ReportError("Read", shown, 3);
            return false;
        }
        if (!out.Write(buffer.data(), static_cast<size_t>(chunk))) return false;
        remaining -= chunk;
    }
    return true;
}

}  // namespace

// The source is opened here if needed and closed again on the way out, even if the caller had it
// open. The target's old content stays until Commit renames the finished copy over it.
bool zFILE_FILE::CopyTo(zFILE& target) {
    if (!HasOpenHandle()) {
        if (Open(false) != 0) return false;  // the target stays as it was
    } else {
        FlushPending();
    }
    if (target.HasOpenHandle()) target.Close();
    std::string host;
    const zSTRING shown = target.GetCompletePath();
    if (!ResolveHost(DiskPathOf(target), "Create", shown, host)) {
        Close();
        return false;
    }
    // A copy is no more open to others than its source (the backup of a
    // private file stays private), nor than the file it replaces.
    int mode = plat::fs::PermissionBits(GetFileHandle());
    if (mode >= 0) {
        const int existing = plat::fs::PermissionBits(host);
        // Keeps only the bits both files grant: a source with 0644 copied over a file with 0600
        // gives 0600. A negative mode passes through and makes Begin keep the target's own bits.
        if (existing >= 0) mode &= existing;
    }
    TempTarget out(host, shown);
    bool ok = out.Begin(mode);
    if (ok) {
        // A source that was already open may stand anywhere in the file.
        Rewind();
        const int size = GetFileSize();
        std::vector<char> buffer(kWriteBufferSize);
        ok = size >= 0 && CopyBytes(*this, out, size, buffer, completePath);
    }
    // Closed before Commit, so this object holds no stream on the file when it is copied onto its
    // own path.
    Close();
    return ok && out.Commit();
}

bool zFILE_FILE::CopyTo(zSTRING path, bool adopt) {
    zFILE_FILE target(path);
    const bool ok = CopyTo(target);
    // After a failure the object keeps naming the source.
    if (ok && adopt) SetCompletePath(target.GetAbsolutePath());
    return ok;
}

bool zFILE_FILE::RenameTo(zFILE& target) {
    // Closing sends buffered bytes to the file before its name changes, and neither side is left
    // with a stream under a name that no longer fits.
    if (HasOpenHandle()) Close();
    if (target.HasOpenHandle()) target.Close();
    std::string from, to;
    if (!HostPath("RenameTo", from) || !ResolveHost(DiskPathOf(target), "RenameTo", target.GetCompletePath(), to))
        return false;
    SwitchToCurrentDir(true);
    const bool ok = plat::fs::Rename(from, to, false);
    SwitchToCurrentDir(false);
    return ok;
}

bool zFILE_FILE::RenameTo(zSTRING path, bool adopt) {
    zFILE_FILE target(path);
    const bool ok = RenameTo(target);
    if (ok && adopt) SetCompletePath(target.GetAbsolutePath());
    return ok;
}

bool zFILE_FILE::EraseFile() {
    // Closed first, so no buffered bytes are written after the file is gone.
    if (HasOpenHandle()) Close();
    std::string host;
    return HostPath("EraseFile", host) && plat::fs::Remove(host);
}

int zFILE::ReplaceRange(int position, int count, const zSTRING& text) {
    // Files that are not on the disk (volumes) cannot be rewritten.
    (void)position;
    (void)count;
    (void)text;
    return zFILE_RESULT_ACCESS;
}

int zFILE_FILE::ReplaceRange(int position, int count, const zSTRING& text) {
    // Reads the whole file into memory, edits it there and writes it back through a temporary
    // file, so a failed write leaves the old content in place. position and count are in bytes.
    if (HasOpenHandle()) Close();
    if (const int code = Open(false)) return code;
    const int size = GetFileSize();
    std::string content(static_cast<size_t>(std::max(size, 0)), '\0');
    const bool read = size >= 0 && (size == 0 || Read(content.data(), size) == size);
    Close();
    if (!read) return ReportError("Read", completePath, 0);

    const size_t head = static_cast<size_t>(std::clamp(position, 0, size));
    // The range is cut to the content: with 10 bytes, position 8 and count 5 removes 2, and
    // position 20 becomes 10 and appends. A count of zero or less only inserts.
    const size_t removed = std::min(static_cast<size_t>(std::max(count, 0)), content.size() - head);
    content.replace(head, removed, text);

    std::string host;
    if (!HostPath("Create", host)) return zFILE_RESULT_ACCESS;
    TempTarget out(host, completePath);
    if (!out.Begin() || !out.Write(content.data(), content.size()) || !out.Commit()) return ErrorCode(errno);
    return 0;
}

// no caller here: the world editor's text tools rewrite blocks of lines in script files
int zFILE_FILE::ReplaceLines(const zSTRING& text, int position, int count) {
    // position is a byte offset but count is a number of lines. In "A\nB\nC\n", replacing one line
    // at position 2 with "X\n" copies "A\n", writes "X\n", skips "B\n" up to position 4 and copies
    // the remaining 6 - 4 = 2 bytes.
    if (HasOpenHandle()) Close();
    // The backup stays beside the file.
    zFILE_FILE backup(completePath);
    // SCRIPT.D is backed up as SCRIPT.BAK, replacing an earlier backup. The new content is then
    // put together from this copy.
    backup.SetExtensionPart("bak");
    if (!CopyTo(backup)) return ErrorCode(errno);
    if (const int code = backup.Open(false)) return code;

    std::string host;
    if (!HostPath("Create", host)) return zFILE_RESULT_ACCESS;
    // The rewrite goes to a new file that replaces this one only when whole.
    TempTarget out(host, completePath);
    if (!out.Begin()) return ReportError("Create", completePath, 0);

    const int size = backup.GetFileSize();
    const int head = std::clamp(position, 0, std::max(size, 0));
    std::vector<char> buffer(kWriteBufferSize);
    backup.Rewind();
    bool ok = size >= 0 && CopyBytes(backup, out, head, buffer, backup.GetCompletePath()) &&
              out.Write(text.data(), text.size());
    if (ok) {
        backup.ReadLinesAt(head, count);  // skips the old block
        // If skipping the lines ran into the end of the file, nothing is left to copy.
        const int rest = backup.AtEnd() ? 0 : size - backup.GetReadPosition();
        ok = CopyBytes(backup, out, rest, buffer, backup.GetCompletePath());
    }
    backup.Close();
    if (!ok || !out.Commit()) return ErrorCode(errno);
    return 0;
}
