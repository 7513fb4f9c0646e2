/*
 * Walks a directory tree on the host and offers the files in it to the attached handlers, until
 * one of them reports a file as dealt with. ScanDirectory takes the file-system lock, saves the
 * engine's current directory, moves to the start directory and calls Walk, then undoes these steps
 * in reverse. Walk calls itself for subdirectories and carries the host path and the engine path
 * side by side; one set of visited directories serves the whole recursion.
 */
#include "engine/foundation/zScanDir.h"

#include "engine/foundation/zDiskPrivate.h"
#include "platform/fs/fs.h"

#include <set>
#include <utility>

// Directories walked in this scan, by device and inode.
struct zCScanDir::Visited {
    std::set<std::pair<uint64_t, uint64_t>> ids;
    // False when the directory was walked before.
    bool Enter(uint64_t device, uint64_t inode) { return ids.emplace(device, inode).second; }
};

namespace {
// Deeper trees than this are not walked (a linked directory could make the
// tree endless).
constexpr int kMaxScanDepth = 64;
}  // namespace

void zCScanDir::AttachHandler(zCScanDirFileHandler* handler, const zSTRING& label) {
    if (!handler) return;
    if (!label.empty()) handler->label = label;
    // A handler attached again keeps its place in the order; only its label can change.
    if (!handlerList.InList(handler)) handlerList.InsertFront(handler);
}

void zCScanDir::ScanDirectory(const zSTRING& directory) {
    if (!zFILE::LockFileSystem()) return;
    // The engine's current directory is put back exactly, also when none had
    // been chosen yet.
    const zSTRING savedCurrent = zFILE::currentDirectory;
    const zSTRING savedAbsolute = zFILE::absoluteCurrentDirectory;
    attempts = handedOver = processedCount = 0;

    zFILE_FILE start;
    start.SetCompletePath(directory);
    start.ChangeDirectory();

    zFILE::SwitchToCurrentDir(true);
    zSTRING engineDir = zDiskInternal::CurrentAbsolute();
    std::string host;
    plat::fs::FileInfo self;
    if (zFILE_FILE::ResolveHost(engineDir, "ScanDirectory", directory, host) && plat::fs::Stat(host, self) &&
        self.directory) {
        // Walk joins names with a backslash of its own, so one left here would appear twice in the
        // paths given to handlers.
        if (!engineDir.empty() && engineDir.back() == '\\') engineDir.pop_back();
        Visited visited;
        // The start counts as visited, so a link further down that leads back to it is not
        // followed.
        visited.Enter(self.device, self.inode);
        Walk(host, engineDir, 0, visited);
    }
    zFILE::SwitchToCurrentDir(false);

    zFILE::currentDirectory = savedCurrent;
    zFILE::absoluteCurrentDirectory = savedAbsolute;
    zFILE::UnlockFileSystem();
}

void zCScanDir::Walk(const std::string& host, const zSTRING& engineDirectory, int depth, Visited& visited) {
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(host, entries)) return;
    for (const plat::fs::FileInfo& entry : entries) {
        if (entry.directory) {
            // Enter comes last because it records the directory: one refused for its depth stays
            // unrecorded and can still be walked when met on a shorter path.
            if (entry.name[0] != '.' && depth < kMaxScanDepth && visited.Enter(entry.device, entry.inode))
                Walk(host + "/" + entry.name, engineDirectory + "\\" + zSTRING(entry.name), depth + 1, visited);
            continue;
        }
        zTFindData record;
        if (!zDiskInternal::ToFindData(entry, record)) continue;
        const zSTRING name = zSTRING(entry.name).Upper();
        // The last dot counts: WALL.TGA.BAK has the extension BAK, while a name without a dot, or
        // with nothing after it, gives an empty one and reaches no ProcessFile.
        const size_t dot = name.rfind('.');
        const zSTRING extension = dot == std::string::npos ? zSTRING() : zSTRING(name.substr(dot + 1));

        for (const zCLinkList<zCScanDirFileHandler*>* node = handlerList.next; node; node = node->next) {
            zCScanDirFileHandler* handler = node->data;
            zFILE::SwitchToCurrentDir(false);
            handler->resultList.EmptyList();
            int result = 0;
            if (!extension.empty()) {
                for (int i = 0; i < handler->extensionList.GetNum(); ++i) {
                    if (handler->extensionList[i] != extension) continue;
                    // ProcessFile may change the name it is given, so each handler gets a fresh
                    // copy.
                    zSTRING fileName = name;
                    result = handler->ProcessFile(fileName, engineDirectory.c_str(), record);
                    ++handedOver;
                    if (result) ++processedCount;
                    break;
                }
            }
            ++attempts;
            zFILE::SwitchToCurrentDir(true);
            if (result) break;
        }
    }
}
