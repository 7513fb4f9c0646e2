#include "engine/foundation/zScanDir.h"

#include "engine/foundation/zDiskPrivate.h"
#include "platform/fs/fs.h"

namespace {
// Deeper trees than this are not walked (a linked directory could make the
// tree endless).
constexpr int kMaxScanDepth = 64;
}  // namespace

void zCScanDir::AttachHandler(zCScanDirFileHandler* handler, const zSTRING& label) {
    if (!handler) return;
    if (!label.empty()) handler->label = label;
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
    if (zFILE_FILE::ResolveHost(engineDir, "ScanDirectory", directory, host) && plat::fs::IsDirectory(host)) {
        if (!engineDir.empty() && engineDir.back() == '\\') engineDir.pop_back();
        Walk(host, engineDir, 0);
    }
    zFILE::SwitchToCurrentDir(false);

    zFILE::currentDirectory = savedCurrent;
    zFILE::absoluteCurrentDirectory = savedAbsolute;
    zFILE::UnlockFileSystem();
}

void zCScanDir::Walk(const std::string& host, const zSTRING& engineDirectory, int depth) {
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(host, entries)) return;
    for (const plat::fs::FileInfo& entry : entries) {
        if (entry.directory) {
            if (entry.name[0] != '.' && depth < kMaxScanDepth)
                Walk(host + "/" + entry.name, engineDirectory + "\\" + zSTRING(entry.name), depth + 1);
            continue;
        }
        zTFindData record;
        if (!zDiskInternal::ToFindData(entry, record)) continue;
        const zSTRING name = zSTRING(entry.name).Upper();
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
