// zFILE_ARFS: the file object that reads out of the game's volumes.
//
// It is a disk file (zFILE_FILE) whose reading, positioning, existence tests,
// listings and file location go to the volume layer (platform/volume) while
// that layer is started; writing always goes to the disk. The volume layer
// serves the plain files below the root as well, before the volumes, so a
// file the engine wrote is the file it reads back. Without a mounted volume
// the layer does not start and every zFILE_ARFS behaves like a zFILE_FILE.
//
// The object factory makes zFILE_ARFS objects, so every file object that the
// engine asks the factory or a zPATH for is one of these.
//
// Every call into the volume layer holds the volume lock; one file object is
// used by one thread at a time.
#pragma once

#include "engine/foundation/zDisk.h"

#include <cstdint>
#include <string>

class zFILE_ARFS : public zFILE_FILE {
public:
    zFILE_ARFS();
    explicit zFILE_ARFS(const zSTRING& path);
    ~zFILE_ARFS() override;

    // Starts the disk layer, then mounts the volumes of the volume folder;
    // true when volumes are in use. Volumes that are damaged are refused with
    // a Fault each.
    static bool InitFileSystem();
    static bool DeinitFileSystem();

    // Volume form: a root-relative path as it is, any other path behind the
    // engine's current directory.
    zSTRING GetAbsolutePath() override;
    zSTRING SetToCurrentDirectory() override;
    int ChangeDirectory(bool unused = true) override;
    int LocateFile(const zSTRING& name, const zSTRING& startDir, bool recursive) override;
    bool BeginSearch(const zSTRING& pattern) override;
    bool ContinueSearch() override;
    bool HasOpenHandle() override;
    int Open(const zSTRING& path, bool write) override { return zFILE_FILE::Open(path, write); }
    int Open(bool write) override;
    bool IsPresent(const zSTRING& path) override { return zFILE_FILE::IsPresent(path); }
    bool IsPresent() override;
    int Close() override;
    int SeekToEnd() override;
    int GetFileSize() override;
    int GetReadPosition() override;
    int SetReadPosition(int position) override;
    bool AtEnd() override;
    int ReadTextLine(zSTRING& line) override;
    int ReadTextLine(char* buffer) override;
    int Read(void* data, int size) override;

    // The result of the last volume call that returns a count, position or status.
    int GetVolumeResult() const { return volumeResult; }
    // True while this object reads a file from the volume layer.
    bool IsVolumeOpen() const;

private:
    // Reads one line through the volume layer, at most limit characters, line
    // ends kept.
    void ReadVolumeLine(std::string& out, int limit);
    void EndVolumeSearch();
    void CloseVolumeFile();

    std::string lineBuffer;
    int volumeHandle = -1;
    int volumeResult = -1;
    bool volumeAtEnd = false;
    int volumeSearch = 0;
    zSTRING searchFilter;  // ".EXT|", upper case; empty: no filter
};
