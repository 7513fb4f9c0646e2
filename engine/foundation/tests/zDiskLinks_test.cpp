// Generated game trees with links inside the root, links out of it and
// links that loop, walked through every operation of the file layer:
// nothing outside the root is read, written, removed or changed, and no
// search or scan goes on without end.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zScanDir.h"

#include "engine/foundation/tests/zDisk_testsupport.h"

#include <map>
#include <memory>

using namespace disktest;

namespace {

class RecordingHandler : public zCScanDirFileHandler {
public:
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData) override {
        seen.push_back(std::string(directory) + "\\" + std::string(fileName));
        return 1;
    }
    std::vector<std::string> seen;
};

// One generated tree: a chain of nested folders, each holding a file, and
// links of the given kinds hung into every level.
struct TreeShape {
    const char* name;
    int depth;
    bool loops;      // each level links back to the root and to its parent
    bool outside;    // each level links to a private folder and file outside
    bool inside;     // each level links sideways to a level of the chain
};

class DiskLinkTest : public DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        outside = base / "Outside";
        Touch(outside / "Secret.txt", "secret");
        Touch(outside / "Deep" / "Hidden.txt", "hidden");
        ::chmod((outside / "Secret.txt").c_str(), 0400);
        outsideBefore = Snapshot();
    }

    // Names, contents and modes of everything outside the root.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> out;
        for (const auto& e : stdfs::recursive_directory_iterator(outside)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            out[e.path().string()] = std::to_string(st.st_mode) + ":" + (e.is_regular_file() ? Slurp(e.path()) : "");
        }
        return out;
    }

    void Link(const std::string& target, const stdfs::path& link) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }

    // Level i is Game/L0/L1/.../Li with the file Fi.TXT in it.
    void Build(const TreeShape& shape) {
        stdfs::path dir = root;
        std::string up;
        for (int i = 0; i < shape.depth; ++i) {
            dir /= "L" + std::to_string(i);
            up += "../";
            Touch(dir / ("F" + std::to_string(i) + ".TXT"), "level " + std::to_string(i));
            if (shape.loops) {
                Link(up, dir / "ToRoot");
                Link("..", dir / "ToParent");
            }
            if (shape.outside) {
                Link(up + "../Outside", dir / "Away");
                Link(up + "../Outside/Secret.txt", dir / "SECRET.TXT");
                Link(outside.string(), dir / "AbsAway");
            }
            if (shape.inside) Link(up + "L0", dir / "Side");
        }
        deepest = dir;
    }

    stdfs::path outside, deepest;
    std::map<std::string, std::string> outsideBefore;
};

const TreeShape kShapes[] = {
    {"plain", 4, false, false, false},
    {"loops", 8, true, false, false},
    {"outside", 4, false, true, false},
    {"inside", 4, false, false, true},
    {"everything", 8, true, true, true},
};

}  // namespace

TEST_F(DiskLinkTest, GeneratedTreesWithLinksKeepEveryOperationBelowTheRoot) {
    for (const TreeShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(root, ec)) stdfs::remove_all(e.path(), ec);
        plat::fs::ForgetCache();
        Build(shape);
        const std::string last = "F" + std::to_string(shape.depth - 1) + ".TXT";

        // Locate: the deepest file is found, a missing one is not, and the
        // outside file is never found; every search ends.
        zFILE_FILE probe;
        EXPECT_EQ(probe.LocateFile(zSTRING(last), "\\", true), 0);
        EXPECT_EQ(probe.GetFileNamePart(), zSTRING(last));
        EXPECT_EQ(probe.LocateFile("MISSING.TXT", "\\", true), zFILE_RESULT_NOT_FOUND);
        EXPECT_EQ(probe.LocateFile("HIDDEN.TXT", "\\", true), zFILE_RESULT_NOT_FOUND);

        // Scan: every file of the chain once, nothing from outside.
        RecordingHandler handler;
        handler.AddExtension("TXT");
        zCScanDir scan;
        scan.AttachHandler(&handler, "");
        scan.ScanDirectory("\\");
        std::map<std::string, int> perFile;
        for (const std::string& s : handler.seen) {
            EXPECT_EQ(s.find("SECRET"), std::string::npos) << s;
            EXPECT_EQ(s.find("HIDDEN"), std::string::npos) << s;
            ++perFile[s.substr(s.rfind('\\') + 1)];
        }
        EXPECT_EQ(perFile.size(), static_cast<size_t>(shape.depth));
        for (const auto& [name, count] : perFile) EXPECT_EQ(count, 1) << name;

        if (shape.outside) {
            // Every way out through the links of the first level.
            const char* refusedReads[] = {"\\L0\\AWAY\\SECRET.TXT", "\\L0\\SECRET.TXT", "\\L0\\ABSAWAY\\SECRET.TXT",
                                          "\\L0\\AWAY\\DEEP\\HIDDEN.TXT"};
            for (const char* path : refusedReads) {
                zFILE_FILE f(path);
                EXPECT_FALSE(f.IsPresent()) << path;
                EXPECT_NE(f.Open(false), 0) << path;
                EXPECT_NE(f.Open(true), 0) << path;
                EXPECT_NE(f.Create(), 0) << path;
                EXPECT_FALSE(f.EraseFile()) << path;
                EXPECT_FALSE(f.CopyTo(zSTRING("\\COPY.TXT"), false)) << path;
                EXPECT_NE(f.ReplaceLines("x\n", 0, 1), 0) << path;
            }
            // Refused with the same fault as a path with "..".
            NewLogLines();
            zFILE_FILE away("\\L0\\AWAY\\SECRET.TXT");
            EXPECT_NE(away.Open(false), 0);
            EXPECT_EQ(OneLogLine(), "Fault: 0 B: zDSK: Refused path (path leaves the root directory) in Open -> "
                                    "\"\\L0\\AWAY\\SECRET.TXT\"");
            zFILE_FILE mine("\\L0\\F0.TXT");
            EXPECT_FALSE(mine.CopyTo(zSTRING("\\L0\\SECRET.TXT"), false));
            EXPECT_FALSE(mine.CopyTo(zSTRING("\\L0\\AWAY\\NEW.TXT"), false));
            EXPECT_FALSE(mine.RenameTo(zSTRING("\\L0\\AWAY\\MOVED.TXT"), false));
            EXPECT_TRUE(mine.IsPresent());
            zFILE_FILE newDir("\\L0\\AWAY\\NEWDIR\\");
            EXPECT_FALSE(newDir.MakeDirectory());
            zFILE_FILE deepDir("\\L0\\AWAY\\DEEP\\");
            EXPECT_FALSE(deepDir.HasDirectory());
            zFILE::PrepareEmptyDirectory("\\L0\\AWAY\\", "*.*");
            zFILE::PrepareEmptyDirectory("\\L0\\", "*.*");  // the links stay, their targets too
            EXPECT_FALSE(zFILE::CopyDirectory("\\L0\\AWAY\\", "\\GOT\\"));
            EXPECT_FALSE(stdfs::exists(root / "got" / "Secret.txt"));
            EXPECT_FALSE(zFILE::CopyDirectory("\\L1\\", "\\L0\\AWAY\\"));
        }
        // CopyDirectory of a level copies its own file, never a linked one.
        if (shape.depth > 1) {
            EXPECT_TRUE(zFILE::CopyDirectory("\\L0\\L1\\", "\\BACKUP\\"));
            EXPECT_TRUE(stdfs::exists(root / "backup" / "F1.TXT"));
            EXPECT_FALSE(stdfs::exists(root / "backup" / "SECRET.TXT"));
        }
        EXPECT_EQ(Snapshot(), outsideBefore);
    }
}
