/*
 * Reads one generated game tree through disk file objects and through volume file objects, and
 * checks that both see the same things. The fixture writes the source tree; UseRoot copies it
 * loose or packs it into a volume below a new root and binds the file layer to that root; Observe
 * turns what a reader sees into text notes, which ExpectSame compares. Other tests cover reads at
 * the end, writes that land on the disk, listings, missing and damaged volumes, the object factory
 * and two threads. Volumes, root and current directory are static state, so they must be reset
 * whenever the root changes.
 */
#include "engine/foundation/tests/zDisk_testsupport.h"

#include "engine/foundation/zDiskArfs.h"
#include "engine/foundation/zObjectFactory.h"
#include "platform/error/error.h"
#include "platform/volume/volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using disktest::Slurp;
using disktest::Touch;
namespace stdfs = std::filesystem;

namespace {

using FileMaker = std::function<zFILE*(const zSTRING&)>;

// A game tree "src" whose files either lie loose below a root or are packed
// into that root's volume.
class ArfsTest : public disktest::DiskTest {
protected:
    // The files are chosen for their edge cases: mixed case in the names, a text without a final
    // line end, binary data, a nested folder and an extension in the middle of a name.
    void SetUp() override {
        DiskTest::SetUp();
        src = base / "src";
        // 11999 times L and one E make 12000 characters, far more than one 1023-character piece,
        // so a reader that cuts long lines loses the E.
        std::string longLine(12000, 'L');
        longLine[11999] = 'E';
        Touch(src / "Data" / "Scripts" / "Menu.d",
              "// menu\r\nINSTANCE x\r\n\r\n" + longLine + "\r\nlast line without end");
        std::string binary;
        // The cast keeps the low eight bits. As 7 is odd, the first 256 steps give each byte value
        // once, among them zero (i = 0) and a line feed (i = 38: 266 - 256 = 10).
        for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>(i * 7));
        Touch(src / "Data" / "Tex" / "STONE.TGA", binary);
        Touch(src / "Data" / "Tex" / "stone2.tga", "b\n");
        Touch(src / "Data" / "Tex" / "readme.txt", "r");
        Touch(src / "Data" / "Tex" / "Sub" / "x.tga", "x");
        // The last extension is bak, so a search for *.TGA must pass this file over.
        Touch(src / "Data" / "Tex" / "Old.Tga.bak", "old");
    }

    void TearDown() override {
        // The volume layer is static and outlives the fixture object, so it is shut down here,
        // before the base class ends the test's tree.
        zFILE_ARFS::DeinitFileSystem();
        DiskTest::TearDown();
    }

    // Binds a new root: its files loose, or packed into Data/base.vol.
    void UseRoot(const std::string& name, bool packed) {
        // A test may call UseRoot twice; the volumes of the earlier root must be gone before the
        // new one is bound.
        zFILE_ARFS::DeinitFileSystem();
        const stdfs::path r = base / name;
        if (packed) {
            // PackDirectory gets a file path inside Data, so that folder is made first. Apart from
            // the volume, the packed root stays empty.
            stdfs::create_directories(r / "Data");
            ASSERT_TRUE(plat::volume::PackDirectory(src.string(), (r / "Data" / "base.vol").string()))
                << plat::LastError();
        } else {
            stdfs::copy(src, r, stdfs::copy_options::recursive);
        }
        // A current directory left from an earlier root would change what relative names mean
        // below the new one.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(r.string()));
        ASSERT_EQ(zFILE::rootDirectory, "C:\\GAMES\\GAME");
        // The result tells whether a volume was taken in: true for the packed root, false for the
        // loose one.
        EXPECT_EQ(zFILE_ARFS::InitFileSystem(), packed);
    }

    // What a reader learns of the tree through file objects of one kind.
    std::vector<std::string> Observe(const FileMaker& make) {
        // Each result becomes one note, so two runs can be compared entry by entry, whatever kind
        // of object make returns.
        std::vector<std::string> seen;
        auto note = [&seen](const std::string& s) { seen.push_back(s); };
        for (const char* path : {"\\DATA\\SCRIPTS\\MENU.D", "\\DATA\\TEX\\STONE.TGA", "\\DATA\\TEX\\STONE2.TGA",
                                 "\\DATA\\TEX\\NOPE.TGA"}) {
            std::unique_ptr<zFILE> f(make(path));
            note(std::string(path) + (f->IsPresent() ? " present" : " absent"));
            if (!f->IsPresent()) continue;
            note("open " + std::to_string(f->Open(false)));
            note("size " + std::to_string(f->GetFileSize()));
            // Text lines of the text files only (the disk form reads lines as
            // C texts, which a binary file is not).
            const bool text = std::string(path) != "\\DATA\\TEX\\STONE.TGA";
            zSTRING line;
            // The limit of 20 lines ends the loop even if a reader fails to report its end.
            for (int n = 0; text && n < 20 && !f->AtEnd(); ++n) {
                f->ReadTextLine(line);
                note("line " + line);
            }
            f->Rewind();
            char piece[1024];
            for (int n = 0; text && n < 4; ++n) {
                // At the end of the file the buffer form leaves the buffer alone. Without this
                // reset the note would repeat the piece before: "b\n" of STONE2.TGA would show up
                // four times instead of once, followed by three empty pieces.
                piece[0] = 0;
                f->ReadTextLine(piece);
                note("piece " + std::string(piece).substr(0, 40) + " " + std::to_string(std::string(piece).size()));
            }
            // In MENU.D the three bytes from position 5 are "nu" and a carriage return. STONE2.TGA
            // has only two bytes, so there the position lies past the end and both kinds must
            // agree on that case too.
            f->SetReadPosition(5);
            char three[3] = {};
            const int got = f->Read(three, 3);
            note("read " + std::to_string(got) + " " + std::string(three, 3));
            note("pos " + std::to_string(f->GetReadPosition()));
            f->SeekToEnd();
            note("end " + std::to_string(f->GetReadPosition()));
            zSTRING whole;
            const int code = f->ReadWholeFile(whole);
            // Size and hash stand for the content, which keeps binary data out of the notes.
            note("whole " + std::to_string(code) + " " + std::to_string(whole.size()) + " " +
                 std::to_string(std::hash<std::string>()(whole)));
            note("close " + std::to_string(f->Close()));
        }

        // BeginSearch takes only a pattern and lists the current directory, so that is set first.
        zFILE_FILE("\\DATA\\TEX\\").ChangeDirectory();
        for (const char* pattern : {"*.*", "*.TGA", "*.tga", "*.txt"}) {
            std::unique_ptr<zFILE> f(make(""));
            std::string names = std::string("list ") + pattern + ":";
            for (bool more = f->BeginSearch(pattern); more; more = f->ContinueSearch()) {
                const std::string name = f->GetCompletePath();
                // A disk listing also returns the entries ".\" and "..\", which a volume listing
                // does not have; they are left out so that the two can be compared.
                if (name[0] != '.') names += " " + name;
            }
            note(names);
        }
        for (bool recursive : {false, true}) {
            std::unique_ptr<zFILE> f(make(""));
            // x.tga lies two folders below \DATA\, so only the recursive search can reach it.
            // After a failure just the code is noted, with no path.
            const int result = f->LocateFile("x.tga", "\\DATA\\", recursive);
            note("locate " + std::to_string(result) + " " + std::string(result == 0 ? f->GetCompletePath() : ""));
        }
        // The next call of Observe must start from the root again, as this one did.
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        return seen;
    }

    // Both makers return a new object that the caller owns; Observe puts it into a unique_ptr.
    static zFILE* MakeArfs(const zSTRING& path) { return new zFILE_ARFS(path); }
    static zFILE* MakeDisk(const zSTRING& path) { return new zFILE_FILE(path); }

    stdfs::path src;
};

// Reports the first difference only: the notes hold a line of 12000 characters.
void ExpectSame(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
    // A different length does not end the comparison: the loop runs over the shorter list and can
    // still show where the two part.
    EXPECT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        if (seen[i] == expected[i]) continue;
        ADD_FAILURE() << "note " << i << ": \"" << seen[i].substr(0, 200) << "\" but \""
                      << expected[i].substr(0, 200) << "\"";
        return;
    }
}

}  // namespace

// The same files read from a volume, loose through a volume file object and
// loose through a disk file object give the same results.
TEST_F(ArfsTest, VolumeFilesReadLikeTheSameFilesOnDisk) {
    UseRoot("Loose", false);
    const std::vector<std::string> disk = Observe(&MakeDisk);
    const std::vector<std::string> looseArfs = Observe(&MakeArfs);
    UseRoot("Packed", true);
    // With no loose Tex folder beside the volume, the results below can only come from the volume.
    EXPECT_FALSE(stdfs::exists(base / "Packed" / "Data" / "Tex"));
    const std::vector<std::string> packed = Observe(&MakeArfs);

    ExpectSame(looseArfs, disk);
    ExpectSame(packed, disk);
    // The long line comes back whole, the last one without its line end.
    const std::string joined = [&] {
        std::string s;
        for (const std::string& l : disk) s += l + "\n";
        return s;
    }();
    // Comparing the runs with each other would not notice an error common to all three, so some
    // results are also checked against fixed text.
    EXPECT_NE(joined.find("line " + std::string(11999, 'L') + "E\n"), std::string::npos);
    EXPECT_NE(joined.find("line last line without end\n"), std::string::npos);
    EXPECT_NE(joined.find("list *.TGA: STONE.TGA STONE2.TGA\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("locate 0 \\DATA\\TEX\\SUB\\X.TGA\n"), std::string::npos) << joined;
}

TEST_F(ArfsTest, VolumeReadsStopAtTheEnd) {
    UseRoot("Packed", true);
    zFILE_ARFS f("\\DATA\\TEX\\STONE.TGA");
    ASSERT_EQ(f.Open(false), 0);
    EXPECT_TRUE(f.IsVolumeOpen());
    EXPECT_TRUE(f.HasOpenHandle());
    f.SetReadPosition(290);
    char buffer[100];
    // The file has 300 bytes, so 10 are left at position 290. A volume file object returns this
    // short count, where a disk file object returns 0 for a short read.
    EXPECT_EQ(f.Read(buffer, 100), 10);
    EXPECT_TRUE(f.AtEnd());
    // Moving back must also take back the end state, or the next loop over AtEnd would stop too
    // early.
    f.SetReadPosition(0);
    EXPECT_FALSE(f.AtEnd());
    EXPECT_EQ(f.Read(buffer, 100), 100);
    EXPECT_FALSE(f.AtEnd());
    EXPECT_EQ(f.Close(), 0);
    EXPECT_FALSE(f.HasOpenHandle());
}

TEST_F(ArfsTest, WritesGoToTheDiskAndAreReadBackFirst) {
    UseRoot("Packed", true);
    // Create makes no folders, and the packed root has only Data with the volume in it.
    stdfs::create_directories(base / "Packed" / "Data" / "Tex");
    zFILE_ARFS out("\\DATA\\TEX\\STONE2.TGA");
    ASSERT_EQ(out.Create(), 0);  // shadows the volume's file
    EXPECT_FALSE(out.IsVolumeOpen());
    EXPECT_TRUE(out.HasOpenHandle());
    EXPECT_EQ(out.Write("written\n"), 0);
    EXPECT_EQ(out.GetFileSize(), 8);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(Slurp(base / "Packed" / "Data" / "Tex" / "STONE2.TGA"), "written\n");

    // The loose file wins over the volume's file of the same name, whatever the case: the line
    // read is "written", not the "b" stored in the volume.
    zFILE_ARFS in("\\data\\tex\\stone2.tga");
    ASSERT_TRUE(in.IsPresent());
    ASSERT_EQ(in.Open(false), 0);
    zSTRING line;
    in.ReadTextLine(line);
    EXPECT_EQ(line, "written");
    in.Close();

    // A file is copied out of the volume onto the disk.
    zFILE_ARFS menu("\\DATA\\SCRIPTS\\MENU.D");
    ASSERT_TRUE(menu.CopyTo("\\DATA\\MENU.COPY", false));
    EXPECT_EQ(Slurp(base / "Packed" / "Data" / "MENU.COPY"), Slurp(src / "Data" / "Scripts" / "Menu.d"));

    // Opening for writing never opens the volume's file.
    zFILE_ARFS update("\\DATA\\TEX\\README.TXT");
    // This drops the log lines collected so far. README.TXT exists only in the volume, so opening
    // it for writing finds no file on the disk and fails.
    NewLogLines();
    EXPECT_NE(update.Open(true), 0);
    EXPECT_FALSE(update.HasOpenHandle());
}

TEST_F(ArfsTest, ListingFiltersByExtensionAndLocateCutsTheVolumeName) {
    UseRoot("Packed", true);
    zFILE_FILE("\\DATA\\TEX\\").ChangeDirectory();
    auto list = [](zFILE_ARFS& f, const char* pattern) {
        std::string names;
        for (bool more = f.BeginSearch(pattern); more; more = f.ContinueSearch()) names += f.GetCompletePath() + " ";
        return names;
    };
    zFILE_ARFS f;
    // Folders end in a backslash, and "*.*" and "*" both take everything, names with several dots
    // included.
    EXPECT_EQ(list(f, "*.*"), "OLD.TGA.BAK README.TXT STONE.TGA STONE2.TGA SUB\\ ");
    EXPECT_EQ(list(f, "*.tga"), "STONE.TGA STONE2.TGA ");
    EXPECT_EQ(list(f, "*"), "OLD.TGA.BAK README.TXT STONE.TGA STONE2.TGA SUB\\ ");
    // A listing ends the open file of its object.
    ASSERT_EQ(f.Open("\\DATA\\TEX\\README.TXT", false), 0);
    EXPECT_TRUE(f.BeginSearch("*.TXT"));
    EXPECT_FALSE(f.IsVolumeOpen());

    zFILE_ARFS found;
    // The start directory may lack its closing backslash. The object then holds the path below the
    // root, without the name of the volume.
    EXPECT_EQ(found.LocateFile("X.TGA", "\\DATA", true), 0);
    EXPECT_EQ(found.GetVolumeResult(), 1);
    EXPECT_EQ(found.GetCompletePath(), "\\DATA\\TEX\\SUB\\X.TGA");
    EXPECT_EQ(found.LocateFile("X.TGA", "SUB", false), 0);  // below the current directory
    EXPECT_EQ(found.GetCompletePath(), "\\DATA\\TEX\\SUB\\X.TGA");
    EXPECT_EQ(found.LocateFile("NOPE.TGA", "\\", true), zFILE_RESULT_NOT_FOUND);
}

TEST_F(ArfsTest, MissingVolumeFileIsAFault) {
    UseRoot("Packed", true);
    zFILE_ARFS f("\\DATA\\NOPE.TXT");
    EXPECT_FALSE(f.IsPresent());
    NewLogLines();
    // The volume form answers zFILE_RESULT_UNKNOWN for a missing file, where a disk file object
    // answers zFILE_RESULT_NO_ENTRY.
    EXPECT_EQ(f.Open(false), zFILE_RESULT_UNKNOWN);
    EXPECT_EQ(OneLogLine(), "Fault: 0 B: VFILE: TARVOS: file not found: \"\\DATA\\NOPE.TXT\"");
    EXPECT_FALSE(f.HasOpenHandle());
}

TEST_F(ArfsTest, DamagedVolumeIsRefusedWithAFault) {
    UseRoot("Packed", true);
    zFILE_ARFS::DeinitFileSystem();
    const stdfs::path good = base / "Packed" / "Data" / "base.vol";
    std::string bytes = Slurp(good);
    bytes[13] = static_cast<char>(0x7F);  // the index offset far past the end
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before InitFileSystem reads it.
    std::ofstream(base / "Packed" / "Data" / "bad.vol", std::ios::binary) << bytes;

    NewLogLines();
    // The intact base.vol is still there, so the call succeeds; the refused volume only leaves a
    // fault in the log.
    EXPECT_TRUE(zFILE_ARFS::InitFileSystem());
    std::vector<std::string> lines = NewLogLines();
    ASSERT_FALSE(lines.empty());
    // Only the text before " .... " is compared; without that mark the whole line would be.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" .... ")),
              "Fault: 0 B: VFILE: Volume refused: bad.vol: index outside the file");
    zFILE_ARFS::DeinitFileSystem();

    // With base.vol gone only the refused volume remains, and that counts as having none.
    stdfs::remove(good);
    EXPECT_FALSE(zFILE_ARFS::InitFileSystem());
    zFILE_ARFS f("\\DATA\\TEX\\STONE.TGA");
    EXPECT_FALSE(f.IsPresent());  // nothing loose in this tree
}

TEST_F(ArfsTest, FactoryMakesVolumeFileObjects) {
    zCObjectFactory* factory = new zCObjectFactory();
    std::unique_ptr<zFILE> made(factory->NewFileObject("\\DATA\\X.TGA"));
    // The file object made above must go on working after its factory has been released.
    factory->Release();
    EXPECT_NE(dynamic_cast<zFILE_ARFS*>(made.get()), nullptr);
    zCObjectFactory* saved = theObjectFactory;
    // The extra reference keeps the present factory for the second install below, which puts it
    // back.
    if (saved) saved->AddReference();
    zInstallObjectFactory(new zCObjectFactory());
    {
        zPATH path("\\data\\x.tga");
        EXPECT_NE(dynamic_cast<zFILE_ARFS*>(path.GetFile()), nullptr);
    }
    zInstallObjectFactory(saved);

    UseRoot("Packed", true);
    zFILE_FILE("\\DATA\\TEX\\").ChangeDirectory();
    zFILE_ARFS relative("SUB\\X.TGA");
    // The absolute path of a volume file object starts at the root, without the drive and root
    // directory that a disk file object puts in front.
    EXPECT_EQ(relative.GetAbsolutePath(), "\\DATA\\TEX\\SUB\\X.TGA");
    zFILE_ARFS rooted("\\DATA\\X.TGA");
    EXPECT_EQ(rooted.GetAbsolutePath(), "\\DATA\\X.TGA");
    EXPECT_EQ(rooted.SetToCurrentDirectory(), "\\DATA\\TEX\\X.TGA");  // the name stays
}

// The resource loader reads volume files while the main thread does: each
// file object is used by one thread, the volume layer by both.
TEST_F(ArfsTest, TwoThreadsReadVolumeFilesAtOnce) {
    UseRoot("Packed", true);
    const std::string menu = Slurp(src / "Data" / "Scripts" / "Menu.d");
    const std::string stone = Slurp(src / "Data" / "Tex" / "STONE.TGA");
    // Each thread counts into its own variable, and the main thread reads the other's count only
    // after join, so the counters need no lock.
    auto reader = [](const char* path, const std::string& expected, int* failures) {
        for (int i = 0; i < 200; ++i) {
            zFILE_ARFS f(path);
            zSTRING data;
            if (f.Open(false) != 0 || f.ReadWholeFile(data) != 0 || data != zSTRING(expected)) ++*failures;
            f.Close();
        }
    };
    int failuresA = 0, failuresB = 0;
    std::thread other(reader, "\\DATA\\SCRIPTS\\MENU.D", menu, &failuresA);
    reader("\\DATA\\TEX\\STONE.TGA", stone, &failuresB);
    other.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}
