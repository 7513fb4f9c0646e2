// Files and paths: the file interface zFILE, the disk file zFILE_FILE, the
// path holder zPATH and the file time stamp.
//
// Engine paths are upper case with backslashes and take one of three forms:
// root-relative ("\DATA\X.TGA"), drive-absolute ("C:\GAMES\GAME\DATA\X.TGA",
// second character a colon) or relative to the engine's current directory
// ("X.TGA", "SUB\X.TGA"). The engine's current directory is the file layer's
// own state; the process's working directory is never changed. Disk access
// goes through the host-path layer (platform/fs), which matches names without
// regard to case and keeps every path below the root directory.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <cstdio>

// Result codes of the file operations.
enum : int {
    zFILE_RESULT_NONE = 0,
    zFILE_RESULT_NO_DATA = 2,          // nothing read, or no path
    zFILE_RESULT_NOT_FOUND = 5003,     // LocateFile
    zFILE_RESULT_UNKNOWN = 5100,
    zFILE_RESULT_ACCESS = 5101,        // EACCES
    zFILE_RESULT_EXISTS = 5102,        // EEXIST; GetTimeStamp of an absent file
    zFILE_RESULT_INVALID_ARG = 5103,   // EINVAL
    zFILE_RESULT_BAD_HANDLE = 5104,    // EBADF
    zFILE_RESULT_TOO_MANY = 5105,      // EMFILE
    zFILE_RESULT_NO_ENTRY = 5106,      // ENOENT
    zFILE_RESULT_NOT_EXEC = 5107,      // ENOEXEC
    zFILE_RESULT_NO_SPACE = 5108,      // ENOSPC
    zFILE_RESULT_CROSS_DEVICE = 5109,  // EXDEV
};

// A time stamp in local time; compares chronologically.
struct zTFileTime {
    int year = 0;          // full year
    uint16_t month = 0;    // 1..12
    uint16_t day = 0;      // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;

    bool operator==(const zTFileTime& other) const;
    bool operator<(const zTFileTime& other) const;
};

struct zTFileInfo {
    zTFileTime accessed;
    zTFileTime created;
    zTFileTime modified;
    int size = 0;  // bytes
};

// Attribute bits of a listing record.
enum : uint32_t {
    zFILE_ATTRIB_READONLY = 0x01,
    zFILE_ATTRIB_SUBDIR = 0x10,
};

// One entry of a directory listing (times in seconds since 1970, UTC).
struct zTFindData {
    uint32_t attrib = 0;
    int64_t timeCreate = 0;
    int64_t timeAccess = 0;
    int64_t timeWrite = 0;
    int64_t size = 0;
    char name[260] = {};
};

class zFILE {
public:
    zFILE() = default;
    zFILE(const zFILE&) = delete;
    zFILE& operator=(const zFILE&) = delete;

    virtual ~zFILE() {}
    virtual void SetFileFlags(int flags) = 0;
    virtual int GetFileFlags() = 0;
    virtual void SetCompletePath(zSTRING path) = 0;
    virtual void SetDrivePart(zSTRING drive) = 0;
    virtual void SetDirectoryPart(zSTRING dir) = 0;
    virtual void SetFileNamePart(zSTRING name) = 0;
    virtual void SetBaseNamePart(zSTRING base) = 0;
    virtual void SetExtensionPart(zSTRING ext) = 0;
    virtual std::FILE* GetFileHandle() = 0;
    virtual zSTRING GetAbsolutePath() = 0;
    virtual zSTRING GetCompletePath() = 0;
    virtual zSTRING GetDirPathPart() = 0;
    virtual zSTRING GetDrivePart() = 0;
    virtual zSTRING GetDirectoryPart() = 0;
    virtual zSTRING GetFileNamePart() = 0;
    virtual zSTRING GetBaseNamePart() = 0;
    virtual zSTRING GetExtensionPart() = 0;
    virtual zSTRING SetToCurrentDirectory() = 0;
    virtual int ChangeDirectory(bool unused = true) = 0;
    virtual int LocateFile(const zSTRING& name, const zSTRING& startDir, bool recursive) = 0;
    virtual bool BeginSearch(const zSTRING& pattern) = 0;
    virtual bool ContinueSearch() = 0;
    virtual bool MakeDirectory() = 0;
    virtual bool EraseDirectory() = 0;
    virtual bool HasDirectory() = 0;
    virtual bool RenameTo(zFILE& target) = 0;
    virtual bool RenameTo(zSTRING path, bool adopt) = 0;
    virtual bool CopyTo(zFILE& target) = 0;
    virtual bool CopyTo(zSTRING path, bool adopt) = 0;
    virtual bool EraseFile() = 0;
    virtual bool HasOpenHandle() = 0;
    virtual int Create(const zSTRING& path) = 0;
    virtual int Create() = 0;
    virtual int Open(const zSTRING& path, bool write) = 0;
    virtual int Open(bool write) = 0;
    virtual bool IsPresent(const zSTRING& path) = 0;
    virtual bool IsPresent() = 0;
    virtual int Close() = 0;
    virtual int Rewind() = 0;
    virtual int SeekToEnd() = 0;
    virtual int GetFileSize() = 0;
    virtual int GetReadPosition() = 0;
    virtual int SetReadPosition(int position) = 0;
    virtual bool AtEnd() = 0;
    virtual int GetTimeStamp(zTFileInfo& info) = 0;
    virtual int Write(const void* data, int size) = 0;
    virtual int Write(const zSTRING& text) = 0;
    virtual int Write(const char* text) = 0;
    virtual int ReadTextLine(zSTRING& line) = 0;
    virtual int ReadTextLine(char* buffer) = 0;
    virtual int Read(void* data, int size) = 0;
    virtual int ReadOneByte(char& c) = 0;
    virtual zSTRING ReadLineContaining(const zSTRING& text) = 0;
    virtual zSTRING ReadLinesAt(int position, int count) = 0;
    virtual int ReplaceLines(const zSTRING& text, int position, int count) = 0;
    virtual int GetBufferSize() { return 102400; }
    virtual int FlushBuffer() = 0;

    // Writes the text followed by a line feed (one write).
    int WriteLine(const zSTRING& text) { return Write(text + "\n"); }
    // Reads the whole file from its start into data (bytes, not cut at NUL);
    // 0 on success. The file must be open.
    int ReadWholeFile(zSTRING& data);

    // Names other code uses for the operations above.
    zSTRING GetFullPath() { return GetCompletePath(); }
    int SearchFile(const zSTRING& name, const zSTRING& startDir, bool recursive) {
        return LocateFile(name, startDir, recursive);
    }
    int Pos() { return GetReadPosition(); }
    int Seek(int position) { return SetReadPosition(position); }
    // Rewrites the file with the count characters from byte position replaced
    // by text (through a temporary file that replaces the original when
    // whole). 0 on success, else the error code. The script machine's
    // instance writer uses it; ReplaceLines counts lines instead.
    virtual int ReplaceRange(int position, int count, const zSTRING& text);

    // ---- engine-wide state --------------------------------------------------
    static zSTRING rootDirectory;             // "C:\GAMES\GAME": upper case, no final backslash
    static zSTRING currentDirectory;          // "\DIR\SUB\" relative to the root
    static zSTRING absoluteCurrentDirectory;  // rootDirectory + currentDirectory
    static int directoryDepth;                // nesting of SwitchToCurrentDir

    // Sets the root directory and returns the stored text. A host directory
    // ("/home/u/tarvos", as the option object finds it) becomes the root with
    // an engine text made from it ("C:\HOME\U\TARVOS"); an engine text
    // ("C:\GAMES\GAME") names the process's working directory. The second form
    // binds an engine text to a given host directory.
    static zSTRING SetRootDirectory(zSTRING dir);
    static zSTRING SetRootDirectory(zSTRING engineRoot, const zSTRING& hostDirectory);

    // A text that begins with a backslash gets the root directory in front.
    static void MakePathAbsolute(zSTRING& path);

    // Brackets work on names relative to the engine's current directory; only
    // the nesting is kept (relative names are always resolved by the file layer
    // itself against the engine's current directory).
    static void SwitchToCurrentDir(bool enter);
    static void SwitchToCurrentDirForPath(bool enter, zSTRING& path);
    static void ChangeToRootDir(bool enter) { SwitchToCurrentDir(enter); }
    static void ChangeToRootDirForPath(bool enter, zSTRING& path) { SwitchToCurrentDirForPath(enter, path); }
    static void ChangeToRootDirForPath(zSTRING& path, bool enter) { SwitchToCurrentDirForPath(enter, path); }

    static bool LockFileSystem();
    static void UnlockFileSystem();
    static bool InitFileSystem();
    static bool DeinitFileSystem();

    // Creates the directory (or keeps it) and deletes its plain files that
    // match the pattern, read-only ones too. The directory text ends with a
    // backslash; relative texts count from the engine's current directory.
    static void PrepareEmptyDirectory(const zSTRING& dir, const zSTRING& pattern);
    // Makes the destination hold copies of the source's plain files (its own
    // plain files are replaced, its subdirectories kept). The destination is
    // changed only when every file copied; false otherwise.
    static bool CopyDirectory(const zSTRING& source, const zSTRING& destination);
};

class zCBuffer;

class zFILE_FILE : public zFILE {
public:
    zFILE_FILE();
    explicit zFILE_FILE(const zSTRING& path);
    ~zFILE_FILE() override;

    void SetFileFlags(int flags) override { fileFlags = flags; }
    int GetFileFlags() override { return fileFlags; }
    void SetCompletePath(zSTRING path) override;
    void SetDrivePart(zSTRING drive) override;
    void SetDirectoryPart(zSTRING dir) override;
    void SetFileNamePart(zSTRING name) override;
    void SetBaseNamePart(zSTRING base) override;
    void SetExtensionPart(zSTRING ext) override;
    std::FILE* GetFileHandle() override { return stream; }
    zSTRING GetAbsolutePath() override { return DiskAbsolutePath(); }
    zSTRING GetCompletePath() override { return completePath; }
    zSTRING GetDirPathPart() override { return dirPath; }
    zSTRING GetDrivePart() override { return drivePart; }
    zSTRING GetDirectoryPart() override { return directoryPart; }
    zSTRING GetFileNamePart() override { return baseNamePart + "." + extensionPart; }
    zSTRING GetBaseNamePart() override { return baseNamePart; }
    zSTRING GetExtensionPart() override { return extensionPart; }
    zSTRING SetToCurrentDirectory() override;
    int ChangeDirectory(bool unused = true) override;
    int LocateFile(const zSTRING& name, const zSTRING& startDir, bool recursive) override;
    bool BeginSearch(const zSTRING& pattern) override;
    bool ContinueSearch() override;
    bool MakeDirectory() override;
    bool EraseDirectory() override;
    bool HasDirectory() override;
    bool RenameTo(zFILE& target) override;
    bool RenameTo(zSTRING path, bool adopt) override;
    bool CopyTo(zFILE& target) override;
    bool CopyTo(zSTRING path, bool adopt) override;
    bool EraseFile() override;
    bool HasOpenHandle() override { return stream != nullptr; }
    int Create(const zSTRING& path) override;
    int Create() override;
    int Open(const zSTRING& path, bool write) override;
    int Open(bool write) override;
    bool IsPresent(const zSTRING& path) override;
    bool IsPresent() override;
    int Close() override;
    int Rewind() override { return SetReadPosition(0); }
    int SeekToEnd() override;
    int GetFileSize() override;
    int GetReadPosition() override;
    int SetReadPosition(int position) override;
    bool AtEnd() override;
    int GetTimeStamp(zTFileInfo& info) override;
    int Write(const void* data, int size) override;
    int Write(const zSTRING& text) override { return Write(text.c_str()); }
    int Write(const char* text) override;
    int ReadTextLine(zSTRING& line) override;
    int ReadTextLine(char* buffer) override;
    int Read(void* data, int size) override;
    int ReadOneByte(char& c) override { return Read(&c, 1) == 1 ? 0 : zFILE_RESULT_NO_DATA; }
    zSTRING ReadLineContaining(const zSTRING& text) override;
    zSTRING ReadLinesAt(int position, int count) override;
    int ReplaceLines(const zSTRING& text, int position, int count) override;
    int ReplaceRange(int position, int count, const zSTRING& text) override;
    int FlushBuffer() override;
    virtual int ReadCodeline(zSTRING& line);
    virtual int ReadTextLines(zSTRING& text, int count);
    virtual zSTRING ChangeDirectoryPart(zSTRING subdir);

    // Writes go through a pooled buffer when this is on before the file is
    // opened for writing.
    void SetBuffered(bool on) { buffered = on; }
    bool IsBuffered() const { return buffered != 0; }

    // The entry of the running listing that this object's path names.
    const zTFindData& GetListingRecord() const { return listingRecord; }

    // The disk form of the absolute path, whatever a subclass makes of
    // GetAbsolutePath: deleting, renaming and time stamps always use it.
    zSTRING DiskAbsolutePath() const;

    // Maps the current error number to a result code, reports
    // "B: zDSK: <text> in <op> -> "<path>"" (severity 3: fault, 4: fatal) and
    // returns the code.
    static int ReportError(const char* operation, const zSTRING& path, int severity);
    // The code and text the current error number maps to.
    static int ErrorCode(int errorNumber, const char** text = nullptr);
    // ReportError for a failed call of the platform layer: a refused write
    // takes the text the layer left (the folder or file named as read-only or
    // not writable), or detail when given.
    static int ReportPlatformError(const char* operation, const zSTRING& path, int severity,
                                   const zSTRING& detail = zSTRING());

    // Host path of an engine absolute path; a refused path is reported as a
    // fault for the operation (showing shownPath) and errno becomes EACCES.
    static bool ResolveHost(const zSTRING& absolutePath, const char* operation, const zSTRING& shownPath,
                            std::string& host);

    // Sizes of the write-buffer pool.
    static constexpr int kWriteBufferCount = 6;
    static constexpr int kWriteBufferSize = 102400;

protected:
    void RebuildCompletePath();
    bool HostPath(const char* operation, std::string& host) const;
    // The absolute form of this object's directory path.
    zSTRING AbsoluteDirPath() const;

private:
    int FlushPending();
    void ReleaseWriteBuffer();
    void PrepareFor(bool writing);
    void EndSearch();
    bool TakeListingEntry();
    int WriteDirect(const void* data, size_t size);
    // Keeps the first failure of the open stream (Close returns it).
    int Failed(int code) {
        if (code != 0 && firstError == 0) firstError = code;
        return code;
    }

    bool writeMode = false;
    int firstError = 0;  // first failed write since the open; Close returns it
    int buffered = 0;
    zCBuffer* writeBuffer = nullptr;
    zSTRING directoryPart;
    zSTRING drivePart;
    zSTRING baseNamePart;
    zSTRING extensionPart;
    zSTRING completePath;
    zSTRING dirPath;
    std::FILE* stream = nullptr;
    int fileFlags = 0;
    zTFindData listingRecord;
    long listingHandle = 0;  // 1 + index of the next entry while a listing runs

    // Entries of the running listing (taken when it began).
    struct Listing;
    Listing* listing = nullptr;
    enum class LastOp : uint8_t { None, Read, Write } lastOp = LastOp::None;
};

// Holds one file object made by the object factory.
class zPATH {
public:
    zPATH();
    explicit zPATH(const zSTRING& path);
    virtual ~zPATH();
    zPATH(const zPATH&) = delete;
    zPATH& operator=(const zPATH&) = delete;

    zSTRING GetFilePart() { return file ? file->GetCompletePath() : zSTRING(); }
    zSTRING GetBaseNamePart() { return file ? file->GetBaseNamePart() : zSTRING(); }
    zFILE* GetFile() { return file; }

private:
    zFILE* file = nullptr;
};

// A new file object for a path from the installed object factory (a disk
// file while no factory is installed). The caller deletes it.
zFILE* zNewFileObject(const zSTRING& path);

// A new file beside `path`, created for writing, with a name of its own
// (path + "." + a process tag + "-" + a counter + ".TMP"); null when it
// cannot be created. Writers that must not lose the old file write here and
// let the finished file take the target's place (zReplaceWithFile).
zFILE* zCreateFileBeside(const zSTRING& path);
// Closes the finished temporary file and, when it was written whole and
// `complete`, copies it over the target (the copy is written beside the
// target and renamed over it, keeping the target's mode); the temporary file
// is erased and deleted in every case. False when the target kept its old
// content.
bool zReplaceWithFile(zFILE* temp, const zSTRING& target, bool complete);
// Removes the temporary files that writers of processes which no longer run
// left in the directory (an engine path) and, for depth > 0, in its
// subdirectories down to that depth; only the temporary names of
// zCreateFileBeside and of the file layer's own replacing writes are
// touched. Returns how many were removed (a Warning names the folder).
int zRemoveStaleTempFiles(const zSTRING& directory, int depth);
