/*
 * Exercises the volume layer against real files: a small source tree is packed into volumes,
 * mounted from the game's data folder, and read, listed and searched through the public calls. The
 * fixture builds that tree for each test, and its helpers wrap the usual sequence of packing,
 * starting, opening or listing, and closing. Nothing is mounted until a test calls Start, so a
 * test first places the volumes and loose files it wants Startup to find. The damage and layout
 * tests work on the raw bytes instead, patching header and index fields at fixed offsets.
 */
#include "platform/volume/volume.h"

#include "platform/error/error.h"
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace stdfs = std::filesystem;
namespace vol = plat::volume;

namespace {

// The stream truncates an existing file, so a second Touch on the same path replaces its content;
// the patch test relies on this.
void Touch(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string Slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Assembles a little-endian value from its highest byte down: the bytes 18 00 00 00 (hex) give 24.
// The cast to uint8_t keeps a char above 7F from being sign-extended into the upper bits.
uint32_t Get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Overwrites four bytes in place, so the string must already reach at + 4; nothing is appended.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Source files packed into volumes, and a folder bound as the root.
class VolumeTest : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes running at the same time out of
        // each other's folders.
        base = stdfs::temp_directory_path() /
               ("velkor-vol-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left this folder behind, and its old volumes would be
        // mounted along with the new ones.
        stdfs::remove_all(base);
        src = base / "src";
        Touch(src / "Data" / "Scripts" / "Menu.d", "line one\r\nline two\r\n");
        // The explicit length is needed because the content holds a NUL, at which a plain literal
        // would be cut to three bytes.
        Touch(src / "Data" / "Tex" / "Stone.tga", std::string("TGA\0\1\2", 6));
        Touch(src / "Data" / "Tex" / "Sub" / "Stone.tga", "deeper");
        Touch(src / "Readme.txt", "top");
        root = base / "Game";
        stdfs::create_directories(root / "Data");
        // Binds the host folder to an engine root; reads with the disk flag resolve their paths
        // through this binding.
        ASSERT_EQ(plat::fs::SetRoot(root.string(), "C:\\GAMES\\GAME"), "C:\\GAMES\\GAME");
    }
    // Shutdown comes first because it closes the descriptors of volumes and of files a test left
    // open. The error_code form of remove_all keeps a failed clean-up from throwing.
    void TearDown() override {
        vol::Shutdown();
        plat::fs::ClearRoot();
        std::error_code ec;
        stdfs::remove_all(base, ec);
    }

    // The volume lands in the folder that Start mounts from, so a packed volume takes part in the
    // next Start. A failed pack is reported, but the path is still returned.
    std::string Pack(const std::string& name) {
        const std::string path = (root / "Data" / name).string();
        EXPECT_TRUE(vol::PackDirectory(src.string(), path)) << plat::LastError();
        return path;
    }

    int Start(std::vector<std::string>* refused = nullptr) {
        return vol::Startup("TARVOS", (root / "Data").string(), refused);
    }

    // Takes a file through Open, Size, Read and Close, expecting one Read to deliver it whole.
    // When Open fails the result is empty and the remaining calls are skipped, as there is no
    // handle to use.
    std::string ReadAll(const std::string& path, int flags = vol::kFlagVolumes) {
        const int h = vol::Open(path, flags);
        EXPECT_GE(h, 0) << path << ": " << plat::LastError();
        if (h < 0) return {};
        std::string out(static_cast<size_t>(vol::Size(h)), '\0');
        EXPECT_EQ(vol::Read(h, out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
        EXPECT_EQ(vol::Close(h), 0);
        return out;
    }

    std::vector<std::string> List(const std::string& pattern, int flags = vol::kFlagVolumes) {
        std::vector<std::string> names;
        const int listing = vol::FindFirst(pattern, flags);
        // Listing numbers start at 1, so a smaller result means that the directory was not found.
        if (listing < 1) return names;
        vol::FindEntry e;
        // FindNext returns a negative value at the end of the listing, which ends the loop.
        // Directories get a trailing backslash so that the expected lists can tell them from
        // files.
        while (vol::FindNext(listing, e) >= 0)
            names.push_back(e.name + ((e.attributes & vol::kAttributeDirectory) ? "\\" : ""));
        vol::FindClose(listing);
        return names;
    }

    stdfs::path base, src, root;
};

}  // namespace

TEST_F(VolumeTest, PackedFilesReadBackByAnyPathForm) {
    Pack("base.vol");
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(vol::IsStarted());
    // These spellings all fold to DATA\SCRIPTS\MENU.D: case, slash direction, doubled separators,
    // "." and ".." make no difference.
    for (const char* path : {"\\DATA\\SCRIPTS\\MENU.D", "data\\scripts\\menu.d", "/Data/Scripts/Menu.d",
                             "\\DATA\\TEX\\..\\SCRIPTS\\.\\MENU.D", "\\\\DATA\\\\SCRIPTS\\MENU.D"})
        EXPECT_EQ(ReadAll(path), "line one\r\nline two\r\n") << path;
    EXPECT_EQ(ReadAll("\\DATA\\TEX\\STONE.TGA"), std::string("TGA\0\1\2", 6));

    // Positions: reads stop at the end and deliver what is left.
    const int h = vol::Open("\\DATA\\TEX\\SUB\\STONE.TGA", vol::kFlagVolumes);
    ASSERT_GE(h, 0);
    EXPECT_EQ(vol::Size(h), 6);
    EXPECT_EQ(vol::Seek(h, 4), 4);
    char buffer[16] = {};
    // The file holds the six bytes of "deeper"; from position 4 two are left, so a request for 16
    // delivers "er" and moves the position to 6.
    EXPECT_EQ(vol::Read(h, buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "er");
    EXPECT_EQ(vol::Tell(h), 6);
    EXPECT_EQ(vol::Read(h, buffer, 16), 0);
    // Seeking past the end is accepted and kept. The refused negative seek afterwards must leave
    // the position at 9.
    EXPECT_EQ(vol::Seek(h, 9), 9);
    EXPECT_EQ(vol::Read(h, buffer, 16), 0);
    EXPECT_LT(vol::Seek(h, -1), 0);
    EXPECT_EQ(vol::Tell(h), 9);
    EXPECT_EQ(vol::Close(h), 0);
    // A closed handle stays dead, also for the next file opened.
    EXPECT_LT(vol::Read(h, buffer, 1), 0);
    // The new handle stays open here; Shutdown in TearDown closes it.
    EXPECT_NE(vol::Open("\\README.TXT", vol::kFlagVolumes), h);
    EXPECT_LT(vol::Close(h), 0);

    EXPECT_EQ(vol::Exists("\\DATA\\TEX\\STONE.TGA", vol::kFlagVolumes), 1);
    EXPECT_EQ(vol::Exists("\\DATA\\TEX", vol::kFlagVolumes), 1);
    EXPECT_EQ(vol::Exists("\\DATA\\NOPE.TGA", vol::kFlagVolumes), 0);
    // The ".." climbs above the root and the next line has a drive letter; both fail to normalise
    // and count as absent, not as an error.
    EXPECT_EQ(vol::Exists("\\..\\DATA\\TEX\\STONE.TGA", vol::kFlagVolumes), 0);
    EXPECT_EQ(vol::Exists("C:\\DATA\\TEX\\STONE.TGA", vol::kFlagVolumes), 0);
    EXPECT_LT(vol::Open("\\DATA\\NOPE.TGA", vol::kFlagVolumes), 0);
    EXPECT_EQ(plat::LastError(), "TARVOS: file not found: \"\\DATA\\NOPE.TGA\"");
}

TEST_F(VolumeTest, ListingsAndLocation) {
    Pack("base.vol");
    ASSERT_EQ(Start(), 0);
    // The listing is ordered by folded name, so STONE.TGA precedes SUB; the pattern *.* also takes
    // names without a dot.
    EXPECT_EQ(List("\\DATA\\TEX\\*.*"), (std::vector<std::string>{"STONE.TGA", "SUB\\"}));
    EXPECT_EQ(List("\\*"), (std::vector<std::string>{"DATA\\", "README.TXT"}));
    // A pattern without a backslash searches the root directory.
    EXPECT_EQ(List("*.txt"), (std::vector<std::string>{"README.TXT"}));
    EXPECT_LT(vol::FindFirst("\\NOWHERE\\*.*", vol::kFlagVolumes), 1);

    std::string found;
    EXPECT_EQ(vol::Locate("stone.tga", "\\DATA\\", true, found), 1);
    EXPECT_EQ(found, "DATA\\TEX\\STONE.TGA|base.vol");  // the shallowest
    // A wanted name may contain directories; it has to match whole components at the end of the
    // stored path.
    EXPECT_EQ(vol::Locate("SUB\\STONE.TGA", "\\", true, found), 1);
    EXPECT_EQ(found, "DATA\\TEX\\SUB\\STONE.TGA|base.vol");
    // Without recursion the name must stand directly in the start directory, and DATA\STONE.TGA
    // does not exist.
    EXPECT_EQ(vol::Locate("STONE.TGA", "\\DATA\\", false, found), 0);
    EXPECT_EQ(vol::Locate("STONE.TGA", "\\DATA\\TEX", false, found), 1);
    EXPECT_EQ(vol::Locate("MENU.D", "\\DATA\\TEX\\", true, found), 0);
}

TEST_F(VolumeTest, LaterVolumesAndPlainFilesHideEarlierEntries) {
    Pack("a_base.vol");
    Touch(src / "Data" / "Tex" / "Stone.tga", "patched");
    // The upper-case extension checks that volumes are recognised whatever their case; b_patch is
    // expected to mount after a_base and so to win.
    Pack("b_patch.VOL");
    Touch(root / "Data" / "Scripts" / "Menu.d", "loose");
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(vol::MountedVolumes().size(), 2u);
    EXPECT_EQ(ReadAll("\\DATA\\TEX\\STONE.TGA"), "patched");
    EXPECT_EQ(ReadAll("\\DATA\\SCRIPTS\\MENU.D", vol::kFlagVolumes), "line one\r\nline two\r\n");
    EXPECT_EQ(ReadAll("\\DATA\\SCRIPTS\\MENU.D", vol::kFlagVolumes | vol::kFlagDisk), "loose");
    // Plain entries join the volumes' in one sorted listing, each name once.
    Touch(root / "Data" / "Scripts" / "extra.d", "x");
    // The plain Menu.d and the volume's MENU.D share one folded key. The disk is listed first, so
    // its spelling survives, while a listing of volumes alone shows the folded name.
    EXPECT_EQ(List("\\DATA\\SCRIPTS\\*.D", vol::kFlagVolumes | vol::kFlagDisk),
              (std::vector<std::string>{"extra.d", "Menu.d"}));
    EXPECT_EQ(List("\\DATA\\SCRIPTS\\*.D", vol::kFlagVolumes), (std::vector<std::string>{"MENU.D"}));
    EXPECT_EQ(vol::Exists("\\DATA\\SCRIPTS\\EXTRA.D", vol::kFlagVolumes), 0);
    EXPECT_EQ(vol::Exists("\\DATA\\SCRIPTS\\EXTRA.D", vol::kFlagDisk), 1);
}

TEST_F(VolumeTest, NoVolumeLeavesTheLayerStopped) {
    EXPECT_EQ(Start(), 1);
    EXPECT_FALSE(vol::IsStarted());
    // Even a plain file cannot be opened through this layer while no volume is mounted, whatever
    // the flags.
    EXPECT_LT(vol::Open("\\README.TXT", vol::kFlagVolumes | vol::kFlagDisk), 0);
    EXPECT_LT(vol::Exists("\\README.TXT", vol::kFlagDisk), 0);
    Pack("base.vol");
    ASSERT_EQ(Start(), 0);
    // A second start is refused with 3 and leaves the mounted volumes as they are.
    EXPECT_EQ(Start(), 3);
    vol::Shutdown();
    EXPECT_FALSE(vol::IsStarted());
}

TEST_F(VolumeTest, WriterRefusesNamesAReaderWouldRefuse) {
    const std::string file = (src / "Readme.txt").string();
    const std::string target = (base / "out.vol").string();
    struct Case { std::vector<std::string> names; const char* why; };
    const Case cases[] = {
        {{"A\\B", "a\\b"}, "same name in another case"},
        {{"A", "A\\B"}, "a file and a directory"},
        {{"..\\X"}, "above the root"},
        {{"C:\\X"}, "a drive"},
        {{""}, "empty"},
        {{std::string(256, 'N')}, "too long"},
    };
    for (const Case& c : cases) {
        std::vector<vol::SourceFile> files;
        // Each name is given a source file that exists, so the refusal can come from the name
        // alone.
        for (const std::string& n : c.names) files.push_back({n, file});
        EXPECT_FALSE(vol::WriteVolume(target, files)) << c.why;
        EXPECT_FALSE(plat::LastError().empty()) << c.why;
        // Names are checked before an output file is created, so a refusal leaves nothing at the
        // target.
        EXPECT_FALSE(stdfs::exists(target)) << c.why;
    }
    // The name is valid here; the missing source file makes the write fail.
    EXPECT_FALSE(vol::WriteVolume(target, {{"X", (base / "missing").string()}}));
}

// Permission bits bind every user but root: as root (CI) the test is skipped.
TEST_F(VolumeTest, AFolderThatRefusesWritingIsNamedAsNotWritable) {
    const stdfs::path locked = base / "locked";
    stdfs::create_directories(locked);
    stdfs::permissions(locked, stdfs::perms(0555));
    // Opening a probe file is the direct test of whether the permission bits bind this user.
    if (std::FILE* probe = std::fopen((locked / "probe").c_str(), "wb")) {
        std::fclose(probe);
        stdfs::permissions(locked, stdfs::perms(0755));
        GTEST_SKIP() << "this user writes into a folder without write permission (root)";
    }
    EXPECT_FALSE(vol::WriteVolume((locked / "out.vol").string(), {{"README.TXT", (src / "Readme.txt").string()}}));
    const std::string error = plat::LastError();
    EXPECT_NE(error.find("the folder \"" + locked.string() + "\" is read-only or not writable"), std::string::npos)
        << error;
    // Write permission comes back before TearDown, which needs it to delete anything left inside
    // the folder.
    stdfs::permissions(locked, stdfs::perms(0755));
    // A failed write must not leave its temporary file behind.
    EXPECT_TRUE(stdfs::is_empty(locked));
}

// Every damage is refused before anything in the volume is used.
TEST_F(VolumeTest, DamagedVolumesAreRefused) {
    const std::string good = Slurp(Pack("base.vol"));
    // The sound volume is taken away so that Start finds the damaged one alone and has to return
    // 2.
    stdfs::remove(root / "Data" / "base.vol");
    ASSERT_TRUE(vol::CheckImage(reinterpret_cast<const uint8_t*>(good.data()), good.size())) << plat::LastError();
    // Offset 12 of the header holds the index offset. The first record starts there with a
    // two-byte name length, hence the + 2 for its name.
    const uint32_t indexOffset = Get32(good, 12);
    const size_t firstName = indexOffset + 2;
    // Where the first record's data offset stands.
    const auto RecordAt = [=](const std::string& v) {
        // The data offset follows the name, so its place depends on the length stored in the
        // record; the size field stands four bytes further on.
        return firstName + (static_cast<uint8_t>(v[indexOffset]) | (static_cast<uint8_t>(v[indexOffset + 1]) << 8));
    };

    struct Damage { const char* what; std::function<void(std::string&)> apply; };
    const Damage damages[] = {
        {"empty file", [](std::string& v) { v.clear(); }},
        {"cut inside the header", [](std::string& v) { v.resize(10); }},
        {"cut inside the index", [](std::string& v) { v.resize(v.size() - 3); }},
        {"wrong magic", [](std::string& v) { v[0] = 'X'; }},
        {"wrong version", [](std::string& v) { Put32(v, 4, 2); }},
        {"size field", [](std::string& v) { Put32(v, 20, Get32(v, 20) + 1); }},
        {"count too large", [](std::string& v) { Put32(v, 8, 0xFFFFFFFFu); }},
        {"count one more", [](std::string& v) { Put32(v, 8, Get32(v, 8) + 1); }},
        {"count one less", [](std::string& v) { Put32(v, 8, Get32(v, 8) - 1); }},
        {"index offset past the end", [](std::string& v) { Put32(v, 12, 0xFFFFFFF0u); }},
        {"index offset in the header", [](std::string& v) { Put32(v, 12, 3); }},
        {"index size past the end", [](std::string& v) { Put32(v, 16, Get32(v, 16) + 100); }},
        {"name length 0", [=](std::string& v) { v[firstName - 2] = 0; v[firstName - 1] = 0; }},
        {"name length huge", [=](std::string& v) { v[firstName - 2] = '\xFF'; v[firstName - 1] = '\xFF'; }},
        {"name with ..", [=](std::string& v) { v.replace(firstName, 4, "..\\X"); }},
        {"name with a leading backslash", [=](std::string& v) { v[firstName] = '\\'; }},
        {"name with NUL", [=](std::string& v) { v[firstName + 1] = '\0'; }},
        {"data offset past the index", [=](std::string& v) { Put32(v, RecordAt(v), indexOffset); }},
        {"data offset in the header", [=](std::string& v) { Put32(v, RecordAt(v), 4); }},
        {"data size past the index", [=](std::string& v) { Put32(v, RecordAt(v) + 4, 0x7FFFFFFFu); }},
        {"bytes after the last record",
         [](std::string& v) {
             // Index size and file size both grow by 3, so the header checks still pass and the
             // refusal has to come from the walk over the records, which ends three bytes early.
             v += "xyz";
             Put32(v, 16, Get32(v, 16) + 3);
             Put32(v, 20, static_cast<uint32_t>(v.size()));
         }},
    };
    for (const Damage& d : damages) {
        std::string bad = good;
        d.apply(bad);
        // Clearing the old text proves that a message found afterwards comes from this CheckImage
        // call.
        plat::ClearLastError();
        EXPECT_FALSE(vol::CheckImage(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << d.what;
        EXPECT_FALSE(plat::LastError().empty()) << d.what;

        Spill(root / "Data" / "bad.vol", bad);
        std::vector<std::string> refused;
        EXPECT_EQ(Start(&refused), 2) << d.what;
        ASSERT_EQ(refused.size(), 1u) << d.what;
        // Each refusal starts with the volume's file name, so a caller can show which file was
        // left out.
        EXPECT_EQ(refused[0].rfind("bad.vol: ", 0), 0u) << refused[0];
        vol::Shutdown();
    }

    // A damaged volume beside a sound one: the sound one serves.
    Spill(root / "Data" / "base.vol", good);
    std::string bad = good;
    // With a count of 0 the header is still consistent, but the records left in the index count as
    // surplus bytes and the volume is refused.
    Put32(bad, 8, 0);
    Spill(root / "Data" / "bad.vol", bad);
    std::vector<std::string> refused;
    ASSERT_EQ(Start(&refused), 0);
    EXPECT_EQ(refused.size(), 1u);
    EXPECT_EQ(ReadAll("\\README.TXT"), "top");
}

TEST_F(VolumeTest, VolumesThatCollideWithEarlierOnesAreRefused) {
    Pack("a.vol");
    // b.vol stores a file named DATA\TEX, which is a directory in a.vol. The volume is valid by
    // itself, so the refusal comes from the merge.
    ASSERT_TRUE(vol::WriteVolume((root / "Data" / "b.vol").string(), {{"DATA\\TEX", (src / "Readme.txt").string()}}))
        << plat::LastError();
    std::vector<std::string> refused;
    ASSERT_EQ(Start(&refused), 0);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("b.vol"), std::string::npos);
    EXPECT_EQ(ReadAll("\\DATA\\TEX\\STONE.TGA"), std::string("TGA\0\1\2", 6));
}

// The layout written in the header, made by hand: the writer produces the same
// bytes and the reader serves them.
TEST_F(VolumeTest, HandMadeImageFollowsTheDocumentedLayout) {
    std::string image = std::string("VVOL") + std::string(20, '\0') + "hi";
    const uint32_t indexOffset = static_cast<uint32_t>(image.size());
    // The length 7 counts the characters of A\B.TXT; eight bytes for data offset and size follow
    // the name.
    image += std::string("\x07\x00", 2) + "A\\B.TXT";
    image += std::string(8, '\0');
    // The data starts right after the 24-byte header and "hi" is 2 bytes long.
    Put32(image, image.size() - 8, 24);
    Put32(image, image.size() - 4, 2);
    Put32(image, 4, 1);
    Put32(image, 8, 1);
    Put32(image, 12, indexOffset);
    Put32(image, 16, static_cast<uint32_t>(image.size()) - indexOffset);
    Put32(image, 20, static_cast<uint32_t>(image.size()));
    // 24 bytes of header, 2 of data and a record of 2 + 7 + 8 = 17 bytes make 43, with the index
    // at 26.
    ASSERT_EQ(image.size(), 43u);

    Touch(base / "hi.txt", "hi");
    ASSERT_TRUE(vol::WriteVolume((root / "Data" / "hand.vol").string(), {{"a/b.txt", (base / "hi.txt").string()}}))
        << plat::LastError();
    EXPECT_EQ(Slurp(root / "Data" / "hand.vol"), image);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(ReadAll("\\A\\B.TXT"), "hi");
}
