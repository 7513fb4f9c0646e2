// Game trees with links, built from arbitrary bytes, walked through the file
// layer: searches, scans, opens, creations, erasures, copies and emptied
// folders. Nothing outside the root may change (the run aborts when it
// does), and no walk may go on without end (libFuzzer's time-out).
//
// Input: a list of instructions, two bytes each. The first byte's low three
// bits choose the action, the rest of it the folder it works in (one of
// the folders made so far); the second byte chooses a name or a link target.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zScanDir.h"
#include "fuzz/tempfolder_testsupport.h"
#include "platform/fs/fs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

void IgnoreFatal() {}

struct World {
    stdfs::path base, root, outside;
    std::map<std::string, std::string> before;
};

std::map<std::string, std::string> Snapshot(const stdfs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(dir, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string content;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        out[it->path().string()] = std::to_string(st.st_mode) + ":" + content;
    }
    return out;
}

World& Setup() {
    static World* world = [] {
        auto* w = new World;
        w->base = fuzzsupport::TempFolder("dirtree");
        w->root = w->base / "Game";
        w->outside = w->base / "Outside";
        stdfs::create_directories(w->root);
        stdfs::create_directories(w->outside / "Deep");
        std::ofstream(w->outside / "Secret.txt") << "secret";
        std::ofstream(w->outside / "Deep" / "Hidden.txt") << "hidden";
        ::chmod((w->outside / "Secret.txt").c_str(), 0400);
        w->before = Snapshot(w->outside);
        zerr.onFatal = &IgnoreFatal;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(w->root.string()));
        zFILE::InitFileSystem();
        return w;
    }();
    return *world;
}

const char* const kNames[] = {"A", "B", "Sub", "x.txt", "Y.TXT", "secret.txt", "hidden.txt", "Deep"};

class Counter : public zCScanDirFileHandler {
public:
    int ProcessFile(zSTRING&, const char*, zTFindData) override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = Setup();
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(w.root, ec)) stdfs::remove_all(e.path(), ec);
    plat::fs::ForgetCache();
    zFILE::currentDirectory.clear();
    zFILE::absoluteCurrentDirectory.clear();

    // Folders made so far, as host paths and engine paths ("\A\SUB\").
    std::vector<std::pair<stdfs::path, std::string>> dirs = {{w.root, "\\"}};
    const std::string links[] = {"..", "../..", ".", "../../Outside", w.outside.string(),
                                 (w.outside / "Secret.txt").string(), "../Outside/New.txt", w.root.string(),
                                 "A", "../A/Sub"};
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        const auto& [host, engine] = dirs[(data[i] >> 3) % dirs.size()];
        const std::string name = kNames[data[i + 1] % 8];
        const std::string upper = zSTRING(name).Upper();
        switch (data[i] & 7) {
        case 0:
            if (stdfs::create_directory(host / name, ec)) dirs.push_back({host / name, engine + upper + "\\"});
            break;
        case 1: {
            // Made by the harness itself, so never through a link.
            const int fd = ::open((host / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (::write(fd, "mine", 4) != 4) std::abort();
                ::close(fd);
            }
            break;
        }
        case 2:
            ::symlink(links[data[i + 1] % 10].c_str(), (host / name).c_str());
            break;
        case 3: {
            zFILE_FILE f(zSTRING(engine + upper));
            if (f.Open(data[i + 1] & 1) == 0) {
                char c;
                f.Read(&c, 1);
                if (data[i + 1] & 1) f.Write("w", 1);
                f.Close();
            }
            f.Create();
            f.Write("new", 3);
            f.Close();
            break;
        }
        case 4: {
            zFILE_FILE f(zSTRING(engine + upper));
            f.CopyTo(zSTRING(dirs[data[i + 1] % dirs.size()].second + "COPY.TXT"), false);
            f.ReplaceLines("x\n", 0, 1);
            f.EraseFile();
            break;
        }
        case 5:
            zFILE::PrepareEmptyDirectory(zSTRING(engine), "*.*");
            zFILE::CopyDirectory(zSTRING(engine), zSTRING(dirs[data[i + 1] % dirs.size()].second));
            break;
        case 6: {
            zFILE_FILE f;
            f.LocateFile(zSTRING(upper), "\\", true);
            zFILE_FILE d(zSTRING(engine + upper + "\\NEW\\"));
            d.MakeDirectory();
            break;
        }
        default: {
            Counter counter;
            counter.AddExtension("TXT");
            zCScanDir scan;
            scan.AttachHandler(&counter, "");
            scan.ScanDirectory(zSTRING(engine));
            break;
        }
        }
    }
    zFILE_FILE last;
    last.LocateFile("NOWHERE.TXT", "\\", true);

    if (Snapshot(w.outside) != w.before) std::abort();  // the root was left
    return 0;
}
