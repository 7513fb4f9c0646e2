/*
 * Checks the host file system layer against real directory trees built under the system's
 * temporary directory. Each test binds the tree's "Game" folder as the engine root, maps engine
 * paths to host paths, and passes those to the opening, listing, renaming and removing calls.
 * Files made with the standard library stand for changes by another program, while those made
 * through plat::fs must show up in the cached listings at once. The binding, the cache, the
 * confinement switch and the umask belong to the process, not to one test, so whatever a test
 * changes there has to be put back. The link tests add symbolic links and a file outside the root,
 * then verify that nothing out there was changed.
 */
#include "platform/fs/fs.h"
#include "platform/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;
using plat::fs::PathStatus;

namespace {

// Missing parent directories are created, so a test can name a deep path directly. An existing
// file is truncated. The default content is one byte, which the listing test relies on when it
// expects a size of 1.
void Touch(const stdfs::path& p, const std::string& content = "x") {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A temporary tree with mixed-case names; its "Game" folder is bound as the
// root C:\GAMES\GAME.
class HostFsTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart and the test name keeps the tests of one
        // run apart.
        base = stdfs::temp_directory_path() /
               ("velkor-fs-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before its TearDown may have left a tree under the same name; its
        // leftovers would show up in listings and lookups.
        stdfs::remove_all(base);
        root = base / "Game";
        Touch(root / "Data" / "Textures" / "Stone.Tga", "stone");
        // This file lies directly beside "Game", so a path that climbs one level above the root
        // names something that exists.
        Touch(base / "outside.txt");
        ASSERT_EQ(plat::fs::SetRoot(root.string(), "C:\\GAMES\\GAME"), "C:\\GAMES\\GAME");
    }
    void TearDown() override {
        plat::fs::ClearRoot();
        std::error_code ec;
        // Removing entries needs write and search permission on the directory that holds them. The
        // error_code forms keep a failed cleanup from throwing out of TearDown.
        stdfs::permissions(base, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(base, ec);
    }
    // A refused path is reported together with its engine text, but the test goes on with an empty
    // host path, since the expectation does not stop it.
    std::string Host(const std::string& engine) {
        std::string host;
        EXPECT_EQ(plat::fs::ToHostPath(engine, host), PathStatus::Ok) << engine;
        return host;
    }
    stdfs::path base, root;
};

}  // namespace

TEST_F(HostFsTest, EnginePathsFindHostFilesWhateverTheirCase) {
    const std::string stone = (root / "Data" / "Textures" / "Stone.Tga").string();
    struct Case { const char* engine; std::string host; };
    // The row with dots folds in steps: "." is dropped, ".." cancels the TEXTURES before it, and
    // the doubled backslash counts as one, which leaves DATA, TEXTURES, STONE.TGA. In "\data\new"
    // the existing directory comes back as "Data", while the missing "new" keeps the case it was
    // given in.
    const Case cases[] = {
        {"C:\\GAMES\\GAME\\DATA\\TEXTURES\\STONE.TGA", stone},
        {"c:\\games\\game\\data\\textures\\stone.tga", stone},
        {"C:/GAMES/GAME/DATA/TEXTURES/STONE.TGA", stone},
        {"\\DATA\\TEXTURES\\STONE.TGA", stone},
        {"DATA\\TEXTURES\\STONE.TGA", stone},
        {"C:\\GAMES\\GAME\\DATA\\.\\TEXTURES\\..\\TEXTURES\\\\STONE.TGA", stone},
        {"C:\\GAMES\\GAME", root.string()},
        {"C:\\GAMES\\GAME\\", root.string()},
        // The first missing component and what follows come back as given.
        {"\\DATA\\NEW\\FILE.TXT", (root / "Data" / "NEW" / "FILE.TXT").string()},
        {"\\data\\new", (root / "Data" / "new").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(Host(c.engine), c.host) << c.engine;
}

TEST_F(HostFsTest, PathsOutsideTheRootAreRefused) {
    struct Case { const char* engine; PathStatus status; };
    // Folding comes before the comparison with the root. "C:\GAMES\GAME\DATA\..\..\GAME\X" becomes
    // "C:\GAMES\GAME\X" and is accepted, although it passes through C:\GAMES.
    // "\DATA\..\..\OUTSIDE.TXT" starts at the root, goes one level down and two up, and so ends
    // above it.
    const Case cases[] = {
        {"D:\\GAMES\\GAME\\X.TXT", PathStatus::ForeignDrive},
        {"C:\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"C:\\GAMES\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"C:\\GAMES\\GAMES2\\X.TXT", PathStatus::OutsideRoot},  // the root's text is no prefix of a name
        {"C:\\GAMES\\GAME\\..\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"\\..\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"\\DATA\\..\\..\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"..\\OUTSIDE.TXT", PathStatus::OutsideRoot},
        {"C:\\GAMES\\GAME\\DATA\\..\\..\\GAME\\X", PathStatus::Ok},  // leaves and comes back
    };
    for (const Case& c : cases) {
        // The marker text shows that a refused mapping leaves the caller's string alone, so an old
        // value there must not be taken for a result. The status has to be tested first.
        std::string host = "unchanged";
        EXPECT_EQ(plat::fs::ToHostPath(c.engine, host), c.status) << c.engine;
        if (c.status != PathStatus::Ok) {
            EXPECT_EQ(host, "unchanged") << c.engine;
        }
    }
}

TEST_F(HostFsTest, RootMadeFromTheHostPathKeepsItsSpelling) {
    // The added slash must disappear from both the engine text and the host directory.
    const std::string engine = plat::fs::SetRoot(root.string() + "/");
    std::string expected = "C:" + root.string();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : expected) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(engine, expected);
    EXPECT_EQ(plat::fs::RootHostDirectory(), root.string());
    EXPECT_EQ(Host(engine + "\\DATA\\TEXTURES\\STONE.TGA"), (root / "Data" / "Textures" / "Stone.Tga").string());
    EXPECT_EQ(plat::fs::SetRoot((base / "missing").string()), "");
    EXPECT_EQ(plat::fs::RootEngineText(), engine);  // binding unchanged
}

TEST_F(HostFsTest, CacheSeesOwnAndOutsideChanges) {
    const stdfs::path textures = root / "Data" / "Textures";
    Host("\\DATA\\TEXTURES\\STONE.TGA");  // the directory is cached now

    // Made by another program after the listing: found through its new
    // modification time.
    Touch(textures / "Moss.tga");
    EXPECT_EQ(Host("\\DATA\\TEXTURES\\MOSS.TGA"), (textures / "Moss.tga").string());

    // Made and changed through this layer.
    std::FILE* f = plat::fs::OpenStream((textures / "NEW.TGA").string(), "w+b");
    ASSERT_TRUE(f);
    std::fclose(f);
    // Asking in lower case proves that the answer comes from the listing: a name that was not
    // found would come back as "new.tga", not as "NEW.TGA".
    EXPECT_EQ(Host("\\DATA\\TEXTURES\\new.tga"), (textures / "NEW.TGA").string());
    ASSERT_TRUE(plat::fs::Rename((textures / "NEW.TGA").string(), (textures / "Renamed.tga").string(), false));
    EXPECT_EQ(Host("\\DATA\\TEXTURES\\RENAMED.TGA"), (textures / "Renamed.tga").string());
    EXPECT_EQ(Host("\\DATA\\TEXTURES\\NEW.TGA"), (textures / "NEW.TGA").string());  // gone: as given
    ASSERT_TRUE(plat::fs::Remove((textures / "Renamed.tga").string()));
    EXPECT_FALSE(plat::fs::Exists(Host("\\DATA\\TEXTURES\\RENAMED.TGA")));

    // A directory removed and made again in another case.
    ASSERT_TRUE(plat::fs::MakeDirectory((root / "Data" / "Sub").string()));
    Touch(root / "Data" / "Sub" / "a.txt");
    EXPECT_EQ(Host("\\DATA\\SUB\\A.TXT"), (root / "Data" / "Sub" / "a.txt").string());
    ASSERT_TRUE(plat::fs::Remove((root / "Data" / "Sub" / "a.txt").string()));
    ASSERT_TRUE(plat::fs::RemoveDirectory((root / "Data" / "Sub").string()));
    ASSERT_TRUE(plat::fs::MakeDirectory((root / "Data" / "sub").string()));
    // Both levels depend on the cache having forgotten the old directory. A stale parent listing
    // would still answer "Sub", and a stale listing of the directory itself would answer "a.txt"
    // instead of returning the missing "A.TXT" as given.
    EXPECT_EQ(Host("\\DATA\\SUB\\A.TXT"), (root / "Data" / "sub" / "A.TXT").string());
}

TEST_F(HostFsTest, NamesDifferingOnlyInCaseResolveToTheFirstInByteOrder) {
    Touch(root / "b.txt", "lower");
    Touch(root / "B.TXT", "upper");
    // The files were made without the layer's knowledge, so dropping the listings makes the
    // lookups below start from a fresh scan.
    plat::fs::ForgetCache();
    // 'B' is 0x42 and 'b' is 0x62, so B.TXT comes first in byte order and wins both lookups, even
    // the one that spells b.txt exactly.
    EXPECT_EQ(Host("\\B.TXT"), (root / "B.TXT").string());
    EXPECT_EQ(Host("\\b.txt"), (root / "B.TXT").string());
}

TEST_F(HostFsTest, ListingIsSortedByNameWithoutRegardToCase) {
    Touch(root / "b.dat");
    Touch(root / "A.txt");
    Touch(root / "c" / "inner");
    std::vector<plat::fs::FileInfo> entries;
    ASSERT_TRUE(plat::fs::List(root.string(), entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name + (e.directory ? "/" : ""));
    // Plain byte order would put "Data" ahead of "b.dat", because capitals sort before small
    // letters. Compared through the case table the order is a, b, c, d.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.dat", "c/", "Data/"}));
    EXPECT_EQ(entries[0].size, 1);
    EXPECT_FALSE(plat::fs::List((root / "none").string(), entries));
}

TEST_F(HostFsTest, WildcardPatterns) {
    struct Case { const char* name; const char* pattern; bool match; };
    // A pattern has to cover the whole name, so "*.TGA" rejects "STONE.TGA.BAK", and a star may
    // match nothing, so it accepts ".TGA". For "a.b.c" against "*.C" the star must reach past the
    // first dot and take "a.b". "*.*" matches "noext" although that name has no dot.
    const Case cases[] = {
        {"stone.tga", "*.TGA", true},   {"STONE.TGA.BAK", "*.TGA", false}, {"noext", "*.*", true},
        {"noext", "*", true},           {"a.b.c", "*.C", true},             {"abc", "a?c", true},
        {"abc", "a?", false},           {"x.tga", "X.TGA", true},           {"", "*.TGA", false},
        {"aXbXc", "a*b*c", true},       {"aXbX", "a*b*c", false},           {".TGA", "*.TGA", true},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::fs::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// Opening to read: what is there reads, and its size comes without moving
// the stream; a missing file and a directory are refused and the failure is
// recorded with the path.
TEST_F(HostFsTest, ReadingOpensTheFileOrSaysWhyNot) {
    const std::string stone = Host("\\DATA\\TEXTURES\\STONE.TGA");
    std::FILE* f = plat::fs::OpenStream(stone, "rb");
    ASSERT_TRUE(f);
    char buf[8] = {};
    // Two of the five bytes are read before the size is asked for. The answer must be the full 5,
    // not the 3 that remain, and the next read must deliver exactly those 3, which shows that the
    // position did not move.
    EXPECT_EQ(std::fread(buf, 1, 2, f), 2u);
    EXPECT_EQ(plat::fs::StreamSize(f), 5);
    EXPECT_EQ(std::fread(buf + 2, 1, 8, f), 3u);
    EXPECT_EQ(std::string(buf), "stone");
    std::fclose(f);

    struct Case {
        std::string path;
        int error;
    };
    // A pipe is refused at once, not waited on for a writer.
    const std::string pipe = (root / "Data" / "Textures" / "Pipe.tga").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const Case cases[] = {
        {(root / "Data" / "Textures" / "Missing.tga").string(), ENOENT},
        {(root / "Data" / "Textures").string(), EISDIR},
        {pipe, ENODEV},
    };
    for (const Case& c : cases) {
        // Both error records are cleared for each case, so a value left by the previous one cannot
        // satisfy the checks.
        plat::SetLastError("");
        errno = 0;
        EXPECT_EQ(plat::fs::OpenStream(c.path, "rb"), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_NE(plat::LastError().find(c.path), std::string::npos) << plat::LastError();
    }
    EXPECT_EQ(plat::fs::StreamSize(nullptr), -1);
}

TEST_F(HostFsTest, ReadOnlyFilesRefuseWritingForEveryUser) {
    const std::string path = (root / "Data" / "Textures" / "Stone.Tga").string();
    // 0444 leaves no write bit for owner, group or others, which is what the layer counts as
    // read-only. The kernel alone would still let the superuser write, so the refusals below must
    // not depend on who runs the test.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(plat::fs::IsReadOnly(path));
    // The three modes cover updating in place, truncating and appending.
    for (const char* mode : {"r+b", "w+b", "ab"}) {
        errno = 0;
        EXPECT_EQ(plat::fs::OpenStream(path, mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    std::FILE* f = plat::fs::OpenStream(path, "rb");
    ASSERT_TRUE(f);
    std::fclose(f);
    errno = 0;
    for (const char* mode : {"rb", "r+b", "w+b"}) {
        errno = 0;
        EXPECT_EQ(plat::fs::OpenStream((root / "Data").string(), mode), nullptr) << mode;  // a directory
        EXPECT_EQ(errno, EISDIR) << mode;
    }
    ASSERT_TRUE(plat::fs::MakeWritable(path));
    EXPECT_FALSE(plat::fs::IsReadOnly(path));
}

TEST_F(HostFsTest, RenameWithoutReplaceRefusesAnExistingTarget) {
    Touch(root / "a.txt", "a");
    Touch(root / "b.txt", "b");
    errno = 0;
    // The refused call must leave a.txt where it is, because the replacing rename below moves that
    // same file.
    EXPECT_FALSE(plat::fs::Rename((root / "a.txt").string(), (root / "b.txt").string(), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(plat::fs::Rename((root / "a.txt").string(), (root / "b.txt").string(), true));
    std::ifstream in(root / "b.txt");
    // Reading "a" from b.txt shows that the old target was really replaced.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
}

TEST_F(HostFsTest, TempFilesAreNewAndBesideTheirTarget) {
    std::string t1, t2;
    // Both files are requested for the same target while the first still exists, so the names must
    // differ. Staying in the target's directory lets a finished file be renamed over the target
    // within one file system.
    std::FILE* a = plat::fs::CreateTempBeside((root / "X.SAV").string(), t1);
    std::FILE* b = plat::fs::CreateTempBeside((root / "X.SAV").string(), t2);
    ASSERT_TRUE(a && b);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(stdfs::path(t1).parent_path(), root);
    std::fclose(a);
    std::fclose(b);
}

TEST_F(HostFsTest, StatusAndLocalTime) {
    plat::fs::FileInfo info;
    ASSERT_TRUE(plat::fs::Stat((root / "Data" / "Textures" / "Stone.Tga").string(), info));
    EXPECT_EQ(info.size, 5);
    EXPECT_FALSE(info.directory);
    // 1600000000 falls in September 2020, so an unset or zero time fails here, and the year check
    // below holds in every time zone.
    EXPECT_GT(info.modified, 1600000000);
    EXPECT_FALSE(plat::fs::Stat((root / "none").string(), info));
    const plat::fs::LocalTime t = plat::fs::ToLocalTime(info.modified);
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
}

// ---- links ------------------------------------------------------------------

namespace {

// A file that cannot be opened reads as empty text, so comparing the result with the expected
// content also catches a missing file.
std::string Read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Links of every kind inside the root, and a private file outside it.
class HostFsLinkTest : public HostFsTest {
protected:
    void SetUp() override {
        // The base fixture has to run first: it creates the directories the links are placed in
        // and binds the root.
        HostFsTest::SetUp();
        Touch(base / "Outside" / "Secret.txt", "secret");
        ::chmod((base / "Outside" / "Secret.txt").c_str(), 0400);
        Link("Data", root / "In");                                            // inside, relative
        Link(root / "Data" / "Textures" / "Stone.Tga", root / "AbsStone.tga");  // inside, absolute
        // A relative target is resolved from the directory that holds the link, not from the
        // working directory. From "Game", "../Outside" is therefore the folder beside the root.
        Link("../Outside", root / "Out");                                     // a folder outside
        Link("../Outside/Secret.txt", root / "OutFile");                      // a file outside
        Link(base / "Outside" / "Secret.txt", root / "AbsOut.txt");           // absolute, outside
        Link("../Outside/New.txt", root / "Dangling.txt");                    // would create outside
        Link("..", root / "Data" / "Up");                                     // back to the root
        Link("../..", root / "Data" / "Textures" / "Loop");                   // back to the root
        // Counted from Data/Textures, one ".." reaches Data, two reach Game and three reach the
        // directory above the root. That one step is all that separates this link from Loop.
        Link("../../..", root / "Data" / "Textures" / "Escape");              // past the root
    }
    void Link(const stdfs::path& target, const stdfs::path& link) {
        // symlink stores the target text without checking that it exists, which is what allows the
        // dangling link.
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }
    void ExpectPlantedLinksRefused();
    // The content shows writes, the mode shows permission changes, and the count of exactly one
    // entry shows anything created or removed in the folder, such as a temporary file under an
    // unpredictable name.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(Read(base / "Outside" / "Secret.txt"), "secret");
        struct stat st {};
        ASSERT_EQ(::stat((base / "Outside" / "Secret.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        EXPECT_FALSE(stdfs::exists(base / "Outside" / "New.txt"));
        EXPECT_EQ(std::distance(stdfs::directory_iterator(base / "Outside"), stdfs::directory_iterator()), 1);
    }
};

}  // namespace

TEST_F(HostFsLinkTest, LinksCountByTheirRealLocation) {
    struct Case { const char* engine; PathStatus status; };
    // "\DATA\TEXTURES\LOOP\IN\NEW.TXT" goes through Loop to the root and through In to Data, so it
    // is accepted although NEW.TXT does not exist. "\OUT\NEW.TXT" is missing as well, but its
    // parent really lies outside, so it is refused. No row contains "..", so the links alone
    // decide.
    const Case cases[] = {
        {"\\IN\\TEXTURES\\STONE.TGA", PathStatus::Ok},
        {"\\ABSSTONE.TGA", PathStatus::Ok},
        {"\\DATA\\UP\\DATA\\TEXTURES\\STONE.TGA", PathStatus::Ok},
        {"\\DATA\\TEXTURES\\LOOP\\IN\\NEW.TXT", PathStatus::Ok},
        {"\\OUT\\SECRET.TXT", PathStatus::OutsideRoot},
        {"\\OUT\\NEW.TXT", PathStatus::OutsideRoot},
        {"\\OUT", PathStatus::OutsideRoot},
        {"\\OUTFILE", PathStatus::OutsideRoot},
        {"\\ABSOUT.TXT", PathStatus::OutsideRoot},
        {"\\DANGLING.TXT", PathStatus::OutsideRoot},
        {"\\DATA\\TEXTURES\\ESCAPE\\OUTSIDE\\SECRET.TXT", PathStatus::OutsideRoot},
        {"\\DATA\\TEXTURES\\ESCAPE", PathStatus::OutsideRoot},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(plat::fs::ToHostPath(c.engine, host), c.status) << c.engine;
        if (c.status != PathStatus::Ok) continue;
        // What maps also opens, the absolute link included (the kernel
        // refuses every absolute link beneath a directory; the real location
        // decides instead).
        if (std::FILE* f = plat::fs::OpenStream(host, "rb")) std::fclose(f);
        else if (plat::fs::Exists(host)) ADD_FAILURE() << "cannot open " << c.engine;
    }
    ExpectOutsideUntouched();
}

// A path mapped while it was harmless, then a link put in its way: every
// changing call refuses it (EXDEV) instead of reaching outside.
TEST_F(HostFsLinkTest, LinksPlantedAfterMappingAreRefusedByEveryCall) {
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "openat2" : "real-path check");
        // Where the kernel offers no confinement, only the real-path pass runs.
        if (kernel && !plat::fs::KernelConfines()) continue;
        // The switch acts on the whole process, so it is turned on again after each pass for the
        // tests that follow.
        plat::fs::UseKernelConfinement(kernel);
        ExpectPlantedLinksRefused();
        plat::fs::UseKernelConfinement(true);
        std::error_code ec;
        // The next pass has to map its paths through a real Saves directory, so the planted link
        // must go first. remove deletes the link itself, not the folder it points to.
        stdfs::remove(root / "Saves", ec);
        stdfs::remove(root / "Mine.txt", ec);
    }
}

void HostFsLinkTest::ExpectPlantedLinksRefused() {
    stdfs::create_directories(root / "Saves");
    // The order matters: the paths are mapped while Saves is an ordinary directory, then it is
    // swapped for a link. Mapping after the swap would be refused at once, and the later calls
    // would never be put to the test.
    const std::string file = Host("\\SAVES\\SECRET.TXT");
    const std::string fresh = Host("\\SAVES\\NEW.TXT");
    const std::string dir = Host("\\SAVES\\SUB");
    stdfs::remove(root / "Saves");
    Link("../Outside", root / "Saves");

    for (const char* mode : {"rb", "r+b", "wb", "ab"}) {
        errno = 0;
        EXPECT_EQ(plat::fs::OpenStream(file, mode), nullptr) << mode;
        // EXDEV tells a refusal by the confinement from an ordinary failure such as ENOENT for a
        // missing name.
        EXPECT_EQ(errno, EXDEV) << mode;
    }
    errno = 0;
    // This mode creates a missing file, so following the link would leave a new entry in Outside.
    EXPECT_EQ(plat::fs::OpenStream(fresh, "w+b"), nullptr);
    EXPECT_EQ(errno, EXDEV);
    std::string temp;
    EXPECT_EQ(plat::fs::CreateTempBeside(file, temp), nullptr);
    EXPECT_FALSE(plat::fs::Remove(file));
    EXPECT_FALSE(plat::fs::MakeWritable(file));
    EXPECT_FALSE(plat::fs::MakeDirectory(dir));
    // A rename has two ends to confine. Here the source lies behind the link, and in the next one
    // the target does.
    EXPECT_FALSE(plat::fs::Rename(file, Host("\\TAKEN.TXT"), true));
    Touch(root / "Mine.txt", "mine");
    EXPECT_FALSE(plat::fs::Rename(Host("\\MINE.TXT"), file, true));
    // A refused rename must not cost the caller its source file.
    EXPECT_TRUE(plat::fs::Exists(Host("\\MINE.TXT")));
    EXPECT_FALSE(plat::fs::Exists(file));
    plat::fs::FileInfo info;
    EXPECT_FALSE(plat::fs::Stat(file, info));
    std::vector<plat::fs::FileInfo> entries;
    // Here the link is the final component, so listing the path itself has to be refused, not just
    // names below it.
    EXPECT_FALSE(plat::fs::List((root / "Saves").string(), entries));
    ExpectOutsideUntouched();
}

TEST_F(HostFsLinkTest, ListingsDescribeLinksInsideAndLeaveOutTheRest) {
    std::vector<plat::fs::FileInfo> entries;
    ASSERT_TRUE(plat::fs::List(root.string(), entries));
    std::vector<std::string> names;
    for (const plat::fs::FileInfo& e : entries) names.push_back(e.name + (e.link ? "@" : "") + (e.directory ? "/" : ""));
    // Of the seven entries in the root, Out, OutFile, AbsOut.txt and Dangling.txt are left out
    // because their targets lie outside it. In carries both marks, being a link and having a
    // directory as its target.
    EXPECT_EQ(names, (std::vector<std::string>{"AbsStone.tga@", "Data/", "In@/"}));
    // A linked directory has the identity of its target.
    EXPECT_EQ(entries[1].inode, entries[2].inode);
    EXPECT_EQ(entries[1].device, entries[2].device);
}

TEST_F(HostFsLinkTest, ModeChangesNeverFollowALink) {
    // The link stays inside the root, so confinement has no reason to object. ELOOP below shows
    // that the link itself is refused.
    Link("Data/Textures/Stone.Tga", root / "StoneLink");
    // With the target read-only, a mode change that followed the link would show up in the last
    // check.
    ASSERT_EQ(::chmod((root / "Data" / "Textures" / "Stone.Tga").c_str(), 0444), 0);
    errno = 0;
    EXPECT_FALSE(plat::fs::MakeWritable((root / "StoneLink").string()));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(plat::fs::IsReadOnly((root / "Data" / "Textures" / "Stone.Tga").string()));
}

TEST_F(HostFsTest, RewritesKeepThePermissionsOfTheFileTheyReplace) {
    Touch(root / "private.ini", "a");
    ASSERT_EQ(::chmod((root / "private.ini").c_str(), 0600), 0);
    struct Case { int mode; unsigned expected; };
    // A fixed umask makes the results predictable: the default 0666 would come out as 0644, which
    // differs from both expected values. 022 removes no bit from 0600 or 0640. The mask belongs to
    // the process, so the old one is restored at the end.
    const mode_t oldMask = ::umask(022);
    // With -1 the mode is taken from the existing private.ini, giving 0600. An explicit 0640
    // overrides that file's bits.
    for (const Case& c : {Case{-1, 0600u}, Case{0640, 0640u}}) {
        std::string temp;
        std::FILE* f = plat::fs::CreateTempBeside((root / "private.ini").string(), temp, c.mode);
        ASSERT_TRUE(f);
        std::fclose(f);
        struct stat st {};
        ASSERT_EQ(::stat(temp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << c.mode;
        // The layer's own answer must agree with the bits that stat reported for the same file.
        EXPECT_EQ(plat::fs::PermissionBits(temp), static_cast<int>(c.expected));
    }
    ::umask(oldMask);
}
