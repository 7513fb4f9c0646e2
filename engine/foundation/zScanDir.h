// Directory scan: walks a directory tree and hands each file to the handler
// that lists its extension (the source-to-compiled converters use it).
#pragma once

#include "engine/foundation/zContainer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zList.h"
#include "engine/foundation/zString.h"

class zCScanDirFileHandler {
public:
    zCScanDirFileHandler() = default;
    virtual ~zCScanDirFileHandler() = default;

    // fileName: the entry's name in upper case; directory: the absolute
    // engine path of the directory holding it (no final backslash); record:
    // the listing entry. Nonzero when the handler took care of the file.
    virtual int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) = 0;

    void AddExtension(zSTRING extension) { extensionList.Append(extension.MakeUpperCase()); }
    void AddResultText(zSTRING text) { resultList.Append(text); }

    // Texts the handler collects while it processes one file; emptied before
    // each file is handed over.
    zCArray<zSTRING> resultList;
    // Upper-case extensions without the dot.
    zCArray<zSTRING> extensionList;
    zSTRING label;
};

class zCScanDir {
public:
    zCScanDir() = default;
    virtual ~zCScanDir() = default;

    // The handler attached last is asked first. The scan does not own it.
    virtual void AttachHandler(zCScanDirFileHandler* handler, const zSTRING& label);
    // Visits every file below the directory (usually root-relative, "\TEXTURES\")
    // in name order; directories whose names begin with a dot are skipped,
    // and a directory reached again (through a link) is not walked twice.
    // Does nothing before the file layer is started.
    virtual void ScanDirectory(const zSTRING& directory);

    int attempts = 0;        // offers of a file to a handler in the last scan
    int handedOver = 0;      // files whose extension a handler listed
    int processedCount = 0;  // ProcessFile calls that answered nonzero

private:
    struct Visited;
    void Walk(const std::string& host, const zSTRING& engineDirectory, int depth, Visited& visited);

    zCLinkList<zCScanDirFileHandler*> handlerList;  // front first; not owned
};
