#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace stdfs = std::filesystem;
using plat::fs::PathStatus;

namespace {

void Touch(const stdfs::path& p, const std::string& content = "x") {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A temporary tree with mixed-case names; its "Game" folder is bound as the
// root C:\GAMES\GAME.
class HostFsTest : public testing::Test {
protected:
    void SetUp() override {
        base = stdfs::temp_directory_path() /
               ("velkor-fs-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        stdfs::remove_all(base);
        root = base / "Game";
        Touch(root / "Data" / "Textures" / "Stone.Tga", "stone");
        Touch(base / "outside.txt");
        ASSERT_EQ(plat::fs::SetRoot(root.string(), "C:\\GAMES\\GAME"), "C:\\GAMES\\GAME");
    }
    void TearDown() override {
        plat::fs::ClearRoot();
        std::error_code ec;
        stdfs::permissions(base, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(base, ec);
    }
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
        std::string host = "unchanged";
        EXPECT_EQ(plat::fs::ToHostPath(c.engine, host), c.status) << c.engine;
        if (c.status != PathStatus::Ok) {
            EXPECT_EQ(host, "unchanged") << c.engine;
        }
    }
}

TEST_F(HostFsTest, RootMadeFromTheHostPathKeepsItsSpelling) {
    const std::string engine = plat::fs::SetRoot(root.string() + "/");
    std::string expected = "C:" + root.string();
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
    EXPECT_EQ(Host("\\DATA\\SUB\\A.TXT"), (root / "Data" / "sub" / "A.TXT").string());
}

TEST_F(HostFsTest, NamesDifferingOnlyInCaseResolveToTheFirstInByteOrder) {
    Touch(root / "b.txt", "lower");
    Touch(root / "B.TXT", "upper");
    plat::fs::ForgetCache();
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
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.dat", "c/", "Data/"}));
    EXPECT_EQ(entries[0].size, 1);
    EXPECT_FALSE(plat::fs::List((root / "none").string(), entries));
}

TEST_F(HostFsTest, WildcardPatterns) {
    struct Case { const char* name; const char* pattern; bool match; };
    const Case cases[] = {
        {"stone.tga", "*.TGA", true},   {"STONE.TGA.BAK", "*.TGA", false}, {"noext", "*.*", true},
        {"noext", "*", true},           {"a.b.c", "*.C", true},             {"abc", "a?c", true},
        {"abc", "a?", false},           {"x.tga", "X.TGA", true},           {"", "*.TGA", false},
        {"aXbXc", "a*b*c", true},       {"aXbX", "a*b*c", false},           {".TGA", "*.TGA", true},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::fs::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST_F(HostFsTest, ReadOnlyFilesRefuseWritingForEveryUser) {
    const std::string path = (root / "Data" / "Textures" / "Stone.Tga").string();
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(plat::fs::IsReadOnly(path));
    for (const char* mode : {"r+b", "w+b", "ab"}) {
        errno = 0;
        EXPECT_EQ(plat::fs::OpenStream(path, mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    std::FILE* f = plat::fs::OpenStream(path, "rb");
    ASSERT_TRUE(f);
    std::fclose(f);
    errno = 0;
    EXPECT_EQ(plat::fs::OpenStream((root / "Data").string(), "rb"), nullptr);  // a directory
    EXPECT_EQ(errno, EACCES);
    ASSERT_TRUE(plat::fs::MakeWritable(path));
    EXPECT_FALSE(plat::fs::IsReadOnly(path));
}

TEST_F(HostFsTest, RenameWithoutReplaceRefusesAnExistingTarget) {
    Touch(root / "a.txt", "a");
    Touch(root / "b.txt", "b");
    errno = 0;
    EXPECT_FALSE(plat::fs::Rename((root / "a.txt").string(), (root / "b.txt").string(), false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(plat::fs::Rename((root / "a.txt").string(), (root / "b.txt").string(), true));
    std::ifstream in(root / "b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a");
}

TEST_F(HostFsTest, TempFilesAreNewAndBesideTheirTarget) {
    std::string t1, t2;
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
    EXPECT_GT(info.modified, 1600000000);
    EXPECT_FALSE(plat::fs::Stat((root / "none").string(), info));
    const plat::fs::LocalTime t = plat::fs::ToLocalTime(info.modified);
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
}
