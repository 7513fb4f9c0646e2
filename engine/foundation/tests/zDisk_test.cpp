/*
 * Exercises disk file objects from the path text down to the bytes on the host: splitting and
 * joining paths, mapping them to host files, opening, reading, buffered and direct writing,
 * copying, renaming and replacing text. Tests create host files with Touch, act through engine
 * paths, then check result codes, log lines and host contents. The log is shared state:
 * NewLogLines and OneLogLine take the lines gathered so far, so a test drops unwanted lines before
 * the step it wants to check. Result codes matter as much as data, because a failed step must
 * leave existing files as they were.
 */
#include "engine/foundation/zDisk.h"

#include "engine/foundation/tests/zDisk_testsupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace disktest;

namespace {

// One path as given, followed by what each getter must return for it. The field complete leaves
// out the root directory, absolute puts drive and root in front, and drive is empty for a path on
// the root's own drive.
struct Split {
    const char* path;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
    const char* complete;
    const char* absolute;
};

// EXPECT is used throughout, so one wrong part does not hide the others; the path is printed to
// tell the cases apart.
void ExpectSplit(zFILE_FILE& f, const Split& c) {
    EXPECT_EQ(f.GetDrivePart(), c.drive) << c.path;
    EXPECT_EQ(f.GetDirectoryPart(), c.dir) << c.path;
    EXPECT_EQ(f.GetBaseNamePart(), c.base) << c.path;
    EXPECT_EQ(f.GetExtensionPart(), c.ext) << c.path;
    EXPECT_EQ(f.GetCompletePath(), c.complete) << c.path;
    EXPECT_EQ(f.GetAbsolutePath(), c.absolute) << c.path;
}

// Global, and therefore set back to zero by the test that installs CountFatal.
int fatalCalls = 0;
void CountFatal() { ++fatalCalls; }

}  // namespace

// ---------------------------------------------------------------------------
// Paths

TEST_F(DiskTest, CompletePathSplitsIntoParts) {
    // Input is turned to upper case and backslashes, then the root is cut off:
    // c:/games/game/data/x.tga becomes \DATA\X.TGA. The extension starts at the last dot of the
    // file name, so the dot in the folder DATA.OLD does not count. A path without a base name,
    // such as .TGA, gives an empty complete path.
    const Split cases[] = {
        {"c:/games/game/data/x.tga", "", "\\DATA\\", "X", "TGA", "\\DATA\\X.TGA", "C:\\GAMES\\GAME\\DATA\\X.TGA"},
        {"D:\\BACKUP\\X.TGA", "D", "\\BACKUP\\", "X", "TGA", "D:\\BACKUP\\X.TGA", "D:\\BACKUP\\X.TGA"},
        {"DATA.OLD\\README", "", "DATA.OLD\\", "README", "", "DATA.OLD\\README", "C:\\GAMES\\GAME\\DATA.OLD\\README"},
        {"README.", "", "", "README", "", "README", "C:\\GAMES\\GAME\\README"},
        {"A.B.C", "", "", "A.B", "C", "A.B.C", "C:\\GAMES\\GAME\\A.B.C"},
        {".TGA", "", "", "", "TGA", "", "C:\\GAMES\\GAME\\"},
        // The root is taken off only as a whole leading part on its drive.
        {"\\GAMES\\GAME\\X.TGA", "", "\\", "X", "TGA", "\\X.TGA", "C:\\GAMES\\GAME\\X.TGA"},
        {"\\GAMES\\GAMES2\\X.TGA", "", "\\GAMES\\GAMES2\\", "X", "TGA", "\\GAMES\\GAMES2\\X.TGA",
         "C:\\GAMES\\GAME\\GAMES\\GAMES2\\X.TGA"},
        {"D:\\BACKUP\\GAMES\\GAME\\X.SAV", "D", "\\BACKUP\\GAMES\\GAME\\", "X", "SAV",
         "D:\\BACKUP\\GAMES\\GAME\\X.SAV", "D:\\BACKUP\\GAMES\\GAME\\X.SAV"},
    };
    for (const Split& c : cases) {
        zFILE_FILE f(c.path);
        ExpectSplit(f, c);
    }
    zFILE_FILE f("README.");
    EXPECT_EQ(f.GetFileNamePart(), "README.");
    // SetFileNamePart splits at the first dot, whereas the constructor splits at the last: here A
    // and B.C, above A.B and C.
    f.SetFileNamePart("a.b.c");
    EXPECT_EQ(f.GetBaseNamePart(), "A");
    EXPECT_EQ(f.GetExtensionPart(), "B.C");
    EXPECT_EQ(f.GetFullPath(), "A.B.C");
}

TEST_F(DiskTest, ShortRootIsNoPrefixOfLongerNames) {
    // The root directory \G is also how \GRAPHICS begins. Cutting it off by characters alone would
    // leave RAPHICS, so it must match a whole path part.
    zFILE::SetRootDirectory("C:\\G", zSTRING(root.string()));
    zFILE_FILE f("\\GRAPHICS\\X.TGA");
    EXPECT_EQ(f.GetDirectoryPart(), "\\GRAPHICS\\");
    f.SetCompletePath("c:\\g\\graphics\\x.tga");
    EXPECT_EQ(f.GetCompletePath(), "\\GRAPHICS\\X.TGA");
}

TEST_F(DiskTest, PartSettersAndDirectorySteps) {
    zFILE_FILE f("\\A\\B\\X.TGA");
    // An empty directory part puts the file at the root, not at the current directory.
    f.SetDirectoryPart("");
    EXPECT_EQ(f.GetCompletePath(), "\\X.TGA");
    // A closing backslash is added but no leading one, so the directory stays relative.
    f.SetDirectoryPart("sub/dir");
    EXPECT_EQ(f.GetDirectoryPart(), "SUB\\DIR\\");
    EXPECT_EQ(f.GetDirPathPart(), "SUB\\DIR\\");
    f.SetDrivePart("d");
    EXPECT_EQ(f.GetCompletePath(), "D:SUB\\DIR\\X.TGA");

    // An extension without a base name does not appear in the complete path, which remains a plain
    // directory.
    zFILE_FILE noBase("\\A\\");
    noBase.SetExtensionPart("tga");
    EXPECT_EQ(noBase.GetCompletePath(), "\\A\\");

    struct Step { const char* dir; const char* sub; const char* result; };
    // A step up from the root stays at the root. The part added by ChangeDirectoryPart keeps its
    // case ("Sub"), unlike one set by SetDirectoryPart.
    const Step steps[] = {
        {"\\A\\B\\", "..", "\\A\\"}, {"\\A\\", "..", "\\"}, {"\\", "..", "\\"},
        {"\\A\\", ".", "\\A\\"},     {"\\A\\", "Sub", "\\A\\Sub\\"},
    };
    for (const Step& s : steps) {
        zFILE_FILE d;
        d.SetDirectoryPart(s.dir);
        EXPECT_EQ(d.ChangeDirectoryPart(s.sub), s.result) << s.dir << " " << s.sub;
    }
}

TEST_F(DiskTest, CurrentDirectoryChangesAndRelativePaths) {
    zFILE_FILE data("\\DATA\\");
    // The host has no such folder here: changing the directory works on the path text alone and
    // still returns 0.
    EXPECT_EQ(data.ChangeDirectory(), 0);
    EXPECT_EQ(zFILE::currentDirectory, "\\DATA\\");
    EXPECT_EQ(zFILE::absoluteCurrentDirectory, "C:\\GAMES\\GAME\\DATA\\");
    EXPECT_EQ(zFILE_FILE("X.TGA").GetAbsolutePath(), "C:\\GAMES\\GAME\\DATA\\X.TGA");

    zFILE_FILE sub("SUB\\");
    sub.ChangeDirectory();
    EXPECT_EQ(zFILE::currentDirectory, "\\DATA\\SUB\\");
    zFILE_FILE up("..\\OTHER\\");
    up.ChangeDirectory();
    EXPECT_EQ(zFILE::currentDirectory, "\\DATA\\OTHER\\");

    zFILE_FILE here;
    EXPECT_EQ(here.SetToCurrentDirectory(), "\\DATA\\OTHER\\");

    zSTRING path = "\\X.TGA";
    zFILE::MakePathAbsolute(path);
    EXPECT_EQ(path, "C:\\GAMES\\GAME\\X.TGA");
}

TEST_F(DiskTest, SwitchToCurrentDirCountsNesting) {
    // Leaving without having entered keeps the depth at 0, so it cannot become negative.
    zFILE::SwitchToCurrentDir(false);
    EXPECT_EQ(zFILE::directoryDepth, 0);
    zFILE::SwitchToCurrentDir(true);
    zFILE::ChangeToRootDir(true);
    // Both calls with true raise the same counter: 0, 1, 2, and this step takes it back to 1.
    zFILE::SwitchToCurrentDir(false);
    EXPECT_EQ(zFILE::directoryDepth, 1);
    zSTRING path = "\\A";
    // The path form makes the path absolute and also counts as one step, here back to 0.
    zFILE::SwitchToCurrentDirForPath(false, path);
    EXPECT_EQ(path, "C:\\GAMES\\GAME\\A");
    EXPECT_EQ(zFILE::directoryDepth, 0);
}

TEST(FileTimeTest, ComparesChronologically) {
    const zTFileTime a{2002, 3, 5, 8, 7, 9};
    zTFileTime b = a;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    // The later day has an earlier hour, 0 against 8. The day must be compared first, or b would
    // come out as the earlier time.
    b.day = 6;
    b.hour = 0;
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // Month, day and the time of day are all smaller than in b; only the year makes this time the
    // later one.
    const zTFileTime nextYear{2003, 1, 1, 0, 0, 0};
    EXPECT_TRUE(b < nextYear);
    const zTFileTime laterSecond{2002, 3, 5, 8, 7, 10};
    EXPECT_TRUE(a < laterSecond);
    EXPECT_FALSE(a == laterSecond);
}

// ---------------------------------------------------------------------------
// Opening and errors

TEST_F(DiskTest, EnginePathsOpenTheHostFileWhateverItsCase) {
    Touch(root / "Data" / "Textures" / "Stone.Tga", "stone");
    zFILE_FILE dataDir("\\DATA\\");
    dataDir.ChangeDirectory();
    const char* paths[] = {
        "\\DATA\\TEXTURES\\STONE.TGA",
        "c:\\games\\game\\data\\textures\\stone.tga",
        "C:/GAMES/GAME/DATA/TEXTURES/STONE.TGA",
        "TEXTURES\\STONE.TGA",  // relative to \DATA\ .
        "..\\DATA\\TEXTURES\\STONE.TGA",
    };
    for (const char* p : paths) {
        zFILE_FILE f(p);
        ASSERT_EQ(f.Open(false), 0) << p;
        // The sixth byte stays zero and ends the text after the five bytes read.
        char buf[6] = {};
        EXPECT_EQ(f.Read(buf, 5), 5) << p;
        EXPECT_STREQ(buf, "stone") << p;
        EXPECT_EQ(f.Close(), 0);
    }
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(DiskTest, RootGivenAsHostFolder) {
    Touch(root / "Data" / "Stone.Tga", "stone");
    // With one argument the root is a host folder, and the engine name is derived from it: a
    // folder /tmp/x would become C:\TMP\X.
    const zSTRING engineRoot = zFILE::SetRootDirectory(zSTRING(root.string()));
    zSTRING expected = zSTRING("C:") + zSTRING(root.string());
    for (char& c : expected) c = c == '/' ? '\\' : c;
    EXPECT_EQ(engineRoot, expected.Upper());
    // A host path below the root names the same file as the engine path.
    zFILE_FILE host(zSTRING(root.string() + "/data/stone.tga"));
    EXPECT_EQ(host.GetCompletePath(), "\\DATA\\STONE.TGA");
    EXPECT_TRUE(host.IsPresent());
    zFILE_FILE drive(engineRoot + "\\DATA\\STONE.TGA");
    EXPECT_EQ(drive.GetCompletePath(), "\\DATA\\STONE.TGA");
    EXPECT_EQ(drive.Open(false), 0);
}

TEST_F(DiskTest, PathsLeavingTheRootAreRefusedWithAFault) {
    // The file does exist beside the root, so a refusal cannot be confused with a missing file.
    Touch(base / "SECRET.TXT", "secret");
    struct Case { const char* path; const char* reason; };
    // A path is judged by where it ends up: DATA\..\..\SECRET.TXT goes one step down and two up,
    // which is one above the root.
    const Case cases[] = {
        {"\\..\\SECRET.TXT", "path leaves the root directory"},
        {"C:\\GAMES\\GAME\\..\\SECRET.TXT", "path leaves the root directory"},
        {"DATA\\..\\..\\SECRET.TXT", "path leaves the root directory"},
        {"D:\\SECRET.TXT", "drive is not the root directory's drive"},
    };
    for (const Case& c : cases) {
        zFILE_FILE f(c.path);
        EXPECT_EQ(f.Open(false), zFILE_RESULT_ACCESS) << c.path;
        EXPECT_EQ(OneLogLine(), std::string("Fault: 0 B: zDSK: Refused path (") + c.reason + ") in Open -> \"" +
                                    std::string(f.GetCompletePath()) + "\"");
        EXPECT_FALSE(f.EraseFile());
        // EraseFile may log as well, and the next OneLogLine must see only the line from Open.
        NewLogLines();
    }
    EXPECT_EQ(Slurp(base / "SECRET.TXT"), "secret");
}

TEST_F(DiskTest, ErrorCodesAndTexts) {
    Touch(root / "Data" / "ReadOnly.txt", "keep");
    ::chmod((root / "Data" / "ReadOnly.txt").c_str(), 0444);
    // The permission fault names the host file, so this part of the expected text is known only at
    // run time.
    const std::string readOnlyHost = (root / "Data" / "ReadOnly.txt").string();
    struct Case {
        const char* path;
        bool create;
        bool write;
        int code;
        std::string line;
    };
    // Opening for writing does not make a missing file; only Create does, and it needs the folder
    // to exist.
    const Case cases[] = {
        {"\\DATA\\MISSING.TXT", false, true, zFILE_RESULT_NO_ENTRY,
         "Fault: 0 B: zDSK: No such file or directory. (ENOENT) in Open -> \"\\DATA\\MISSING.TXT\""},
        {"\\DATA\\MISSING.TXT", false, false, zFILE_RESULT_NO_ENTRY,
         "Fault: 0 B: zDSK: No such file or directory. (ENOENT) in Open -> \"\\DATA\\MISSING.TXT\""},
        {"\\NODIR\\X.TXT", true, true, zFILE_RESULT_NO_ENTRY,
         "Fault: 0 B: zDSK: No such file or directory. (ENOENT) in Create -> \"\\NODIR\\X.TXT\""},
        {"\\DATA\\READONLY.TXT", false, true, zFILE_RESULT_ACCESS,
         "Fault: 0 B: zDSK: open " + readOnlyHost +
             ": the file is read-only or not writable (no permission to write) in Open -> \"\\DATA\\READONLY.TXT\""},
        {"\\DATA\\READONLY.TXT", true, true, zFILE_RESULT_ACCESS,
         "Fault: 0 B: zDSK: open " + readOnlyHost +
             ": the file is read-only or not writable (no permission to write) in Create -> \"\\DATA\\READONLY.TXT\""},
    };
    for (const Case& c : cases) {
        zFILE_FILE f(c.path);
        EXPECT_EQ(c.create ? f.Create() : f.Open(c.write), c.code) << c.path;
        EXPECT_FALSE(f.HasOpenHandle());
        EXPECT_EQ(OneLogLine(), c.line);
    }
    // Create on the read-only file must fail before it empties the file.
    EXPECT_EQ(Slurp(root / "Data" / "ReadOnly.txt"), "keep");

    zFILE_FILE readOnly("\\DATA\\READONLY.TXT");
    EXPECT_EQ(readOnly.Open(false), 0);  // reading is allowed

    // Without a path there is nothing to open or create, and both calls give zFILE_RESULT_NO_DATA.
    zFILE_FILE empty;
    EXPECT_EQ(empty.Open(false), zFILE_RESULT_NO_DATA);
    EXPECT_EQ(empty.Create(), zFILE_RESULT_NO_DATA);

    zTFileInfo info;
    // A missing file gives zFILE_RESULT_EXISTS here, not the zFILE_RESULT_NO_ENTRY that Open
    // returns.
    EXPECT_EQ(zFILE_FILE("\\DATA\\MISSING.TXT").GetTimeStamp(info), zFILE_RESULT_EXISTS);

    zFILE_FILE closed("\\DATA\\X.TXT");
    EXPECT_EQ(closed.GetFileSize(), -1);
    EXPECT_EQ(OneLogLine(), "Fault: 0 B: zDSK: File not open: X.TXT");
}

TEST(DiskErrorTableTest, ErrorNumbersMapToCodesAndTexts) {
    struct Row { int number; int code; const char* text; };
    // Several error numbers share a code: EACCES, EROFS and EPERM all give 5101, and only the text
    // tells them apart. Folder mix-ups and unknown numbers fall to 5100.
    const Row rows[] = {
        {ENOENT, 5106, "No such file or directory. (ENOENT)"},
        {ENOEXEC, 5107, "File is not executable. (ENOEXEC)"},
        {EBADF, 5104, "Bad file number. Possibly the file handle is not valid. (EBADF)"},
        {EACCES, 5101, "Permission denied. (EACCES)"},
        {EEXIST, 5102, "Filename already exists. (EEXIST)"},
        {EXDEV, 5109, "Cross-device link. An attempt was made to move a file to a different device. (EXDEV)"},
        {EINVAL, 5103, "??? Invalid flag or pmode argument. (EINVAL)"},
        {EMFILE, 5105, "Too many open files. No more file handles are available. (EMFILE)"},
        {ENOSPC, 5108, "No space left on device. Maybe your disk is full. (ENOSPC)"},
        {EROFS, 5101, "Read-only file system. The folder cannot be written. (EROFS)"},
        {EPERM, 5101, "Operation not permitted. (EPERM)"},
        {EISDIR, 5100, "Is a folder, not a file. (EISDIR)"},
        {ENOTDIR, 5100, "A part of the path is a file, not a folder. (ENOTDIR)"},
        {0, 5100, "Unknown file-error! "},
    };
    for (const Row& r : rows) {
        // Starts as null for each row, so a text left over from the row before cannot pass.
        const char* text = nullptr;
        EXPECT_EQ(zFILE_FILE::ErrorCode(r.number, &text), r.code) << r.number;
        EXPECT_STREQ(text, r.text);
    }
}

// Permission bits bind every user but root: as root (CI) only the texts are
// checked, by the platform layer's own test.
TEST_F(DiskTest, AFolderThatRefusesWritingIsNamedAsNotWritable) {
    const stdfs::path locked = root / "Data" / "Locked";
    stdfs::create_directories(locked);
    Touch(root / "Data" / "Source.txt", "source");
    ::chmod(locked.c_str(), 0555);
    // The mode alone does not show whether this user is really kept out, so a file is tried first.
    if (std::FILE* probe = std::fopen((locked / "probe").c_str(), "wb")) {
        std::fclose(probe);
        GTEST_SKIP() << "this user writes into a folder without write permission (root)";
    }
    NewLogLines();
    const struct {
        const char* what;
        // Returns true when the operation failed as it should, so one loop can check calls with
        // different kinds of result.
        std::function<bool()> fails;
    } cases[] = {
        {"save beside", [] { return zCreateFileBeside("\\DATA\\LOCKED\\SAVE.SAV") == nullptr; }},
        {"copy",
         [] {
             zFILE_FILE source("\\DATA\\SOURCE.TXT"), target("\\DATA\\LOCKED\\COPY.TXT");
             return !source.CopyTo(target);
         }},
        {"create", [] { return zFILE_FILE("\\DATA\\LOCKED\\NEW.TXT").Create() == zFILE_RESULT_ACCESS; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.fails()) << c.what;
        const std::string line = OneLogLine();
        // The fault must name the folder, since it is the folder's permission that stops the new
        // file.
        EXPECT_NE(line.find("the folder \"" + locked.string() + "\" is read-only or not writable"), std::string::npos)
            << c.what << ": " << line;
    }
    // No half-written or temporary file may remain after the three failures.
    EXPECT_TRUE(stdfs::is_empty(locked));
}

// A folder where a file belongs is called a folder, not a place without
// permission, whether it is read, written or written over.
TEST_F(DiskTest, AFolderWhereAFileBelongsIsNamedAsAFolder) {
    // The folder carries the name of a save file, so each operation below meets a folder where it
    // expects a file.
    stdfs::create_directories(root / "Data" / "Saves" / "Slot.sav");
    NewLogLines();
    const struct {
        const char* what;
        std::function<bool()> fails;
    } cases[] = {
        {"read", [] { return zFILE_FILE("\\DATA\\SAVES\\SLOT.SAV").Open(false) != 0; }},
        {"write", [] { return zFILE_FILE("\\DATA\\SAVES\\SLOT.SAV").Open(true) != 0; }},
        {"written over",
         [] {
             // Making the new file beside the target works, as its folder is writable. Only
             // putting it in the target's place can fail, so a null pointer here makes the case
             // fail.
             zFILE* beside = zCreateFileBeside("\\DATA\\SAVES\\SLOT.SAV");
             return beside && !zReplaceWithFile(beside, "\\DATA\\SAVES\\SLOT.SAV", true);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.fails()) << c.what;
        std::string lines;
        // An operation may log more than one line, so all of them are joined before the search.
        for (const std::string& line : NewLogLines()) lines += line + "\n";
        EXPECT_NE(lines.find("Is a folder, not a file"), std::string::npos) << c.what << ": " << lines;
        EXPECT_EQ(lines.find("Permission"), std::string::npos) << c.what << ": " << lines;
    }
}

TEST_F(DiskTest, FailedWritesAndClosesReportTheirError) {
    // A file on a full disk: the final flush fails, and Close says so.
    SmallDisk disk;
    std::string why;
    if (!disk.Mount(root / "Disk", 16, why)) GTEST_SKIP() << why;
    zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.string()));
    // The empty file is made before the disk is filled, because Open(true) needs an existing file.
    Touch(root / "Disk" / "Full.bin", "");
    SmallDisk::Fill(root / "Disk" / "filler");
    for (bool buffered : {false, true}) {
        zFILE_FILE f("\\DISK\\FULL.BIN");
        f.SetBuffered(buffered);
        ASSERT_EQ(f.Open(true), 0);
        // The three bytes are only taken into memory, so Write reports success on the full disk.
        // The error appears when Close flushes them, with and without SetBuffered.
        EXPECT_EQ(f.Write("abc", 3), 3);
        EXPECT_EQ(f.Close(), zFILE_RESULT_NO_SPACE) << buffered;
        const std::vector<std::string> lines = NewLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("B: zDSK: No space left on device. Maybe your disk is full. (ENOSPC) in Close -> "
                                    "\"\\DISK\\FULL.BIN\""),
                  std::string::npos)
            << lines.back();
    }
    // An unbuffered text write flushes at once and fails at once.
    zFILE_FILE f("\\DISK\\FULL.BIN");
    ASSERT_EQ(f.Open(true), 0);
    // The text form of Write returns a result code, 0 for success, where the form with a length
    // returns the number of bytes.
    EXPECT_EQ(f.Write(zSTRING("text")), zFILE_RESULT_NO_SPACE);
    EXPECT_EQ(OneLogLine(),
              "Fault: 0 B: zDSK: No space left on device. Maybe your disk is full. (ENOSPC) in Write -> "
              "\"\\DISK\\FULL.BIN\"");
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(DiskTest, BytesLostByALaterFlushMakeCloseFail) {
    // Bytes taken into the buffer are reported as written; when a later
    // write's flush fails on the full disk they are lost, and Close says so.
    SmallDisk disk;
    std::string why;
    if (!disk.Mount(root / "Disk", 16, why)) GTEST_SKIP() << why;
    zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.string()));
    SmallDisk::Fill(root / "Disk" / "filler");
    Touch(root / "Disk" / "Save.bin", "");
    const std::vector<char> first(100000, 'f');
    struct Case { const char* name; int secondSize; };
    // The first 100000 bytes wait in the buffer. The next 5000 no longer fit, and 200000 go past
    // the buffer, but both must first flush what waits. That flush fails, so the second write
    // reports 0 bytes.
    for (const Case& c : {Case{"a buffered write", 5000}, Case{"a direct write", 200000}}) {
        std::vector<char> second(static_cast<size_t>(c.secondSize), 's');
        zFILE_FILE f("\\DISK\\SAVE.BIN");
        f.SetBuffered(true);
        ASSERT_EQ(f.Open(true), 0);
        EXPECT_EQ(f.Write(first.data(), static_cast<int>(first.size())), static_cast<int>(first.size()));
        EXPECT_EQ(f.Write(second.data(), c.secondSize), 0) << c.name;
        EXPECT_EQ(f.Close(), zFILE_RESULT_NO_SPACE) << c.name;
        // The next use of the object starts clean.
        ASSERT_EQ(f.Open(false), 0);
        EXPECT_EQ(f.Close(), 0) << c.name;
    }
}

TEST_F(DiskTest, RewritesAndBackupsKeepAPrivateFilePrivate) {
    // With this mask new files would normally be readable by others, so the 0600 found below must
    // come from the original file. The mask belongs to the whole process and is set back at the
    // end.
    const mode_t oldMask = ::umask(022);
    Touch(root / "Private.d", "l1\nl2\n");
    ::chmod((root / "Private.d").c_str(), 0600);
    auto mode = [](const stdfs::path& p) {
        struct stat st {};
        // A file that is not there gives 0, which matches none of the expected modes.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    zFILE_FILE f("\\PRIVATE.D");
    EXPECT_EQ(f.ReplaceLines("new\n", 0, 1), 0);
    EXPECT_EQ(mode(root / "Private.d"), 0600u);
    EXPECT_EQ(mode(root / "PRIVATE.BAK"), 0600u);
    // Replaces one character at position 0, the n of "new", and leaves the rest of the line:
    // "New".
    EXPECT_EQ(f.ReplaceRange(0, 1, "N"), 0);
    EXPECT_EQ(mode(root / "Private.d"), 0600u);
    EXPECT_EQ(Slurp(root / "Private.d"), "New\nl2\n");
    // A copy over an existing, more open file is no more open than its source.
    Touch(root / "Open.d", "x");
    ::chmod((root / "Open.d").c_str(), 0644);
    EXPECT_TRUE(f.CopyTo(zSTRING("\\OPEN.D"), false));
    EXPECT_EQ(mode(root / "Open.d"), 0600u);
    ::umask(oldMask);
}

TEST_F(DiskTest, ReadCodelineCutsCommentsAndEndsWithEof) {
    Touch(root / "code.d", "code // comment\r\nx = \"a//b\";\r\n\r\n  last  \n");
    Touch(root / "open.d", "a\nb");
    struct Case { const char* path; std::vector<std::string> lines; };
    // The cut at // ignores quotes, so x = "a//b"; becomes x = "a. After a final line end one
    // empty line comes before <EOF>; without one, as in OPEN.D, <EOF> follows the last line at
    // once. Reading on keeps giving <EOF>.
    const Case cases[] = {
        {"\\CODE.D", {"code ", "x = \"a", "", "  last  ", "", "<EOF>", "<EOF>"}},
        {"\\OPEN.D", {"a", "b", "<EOF>"}},
    };
    for (const Case& c : cases) {
        zFILE_FILE f(c.path);
        ASSERT_EQ(f.Open(false), 0);
        for (const std::string& expected : c.lines) {
            // The old content shows that an empty line really clears the text.
            zSTRING line = "junk";
            EXPECT_EQ(f.ReadCodeline(line), 0);
            EXPECT_EQ(line, expected) << c.path;
        }
    }
}

TEST_F(DiskTest, TextLinesAcrossLineEndsAndLongLines) {
    const std::string longLine(3000, 'L');
    // "many" is followed by two carriage returns before the line feed, and both are dropped. The
    // line feed after it is an empty line of its own.
    Touch(root / "lines.txt", longLine + "\r\nshort\nmany\r\r\n\nno end");
    zFILE_FILE f("\\LINES.TXT");
    ASSERT_EQ(f.Open(false), 0);
    zSTRING line;
    const std::string expected[] = {longLine, "short", "many", "", "no end"};
    for (const std::string& e : expected) {
        f.ReadTextLine(line);
        EXPECT_EQ(line, e);
    }
    EXPECT_TRUE(f.AtEnd());

    // The character-buffer form reads pieces of at most 1023 characters and
    // keeps the line end; at the end it leaves the buffer alone.
    f.Rewind();
    char buf[1024];
    f.ReadTextLine(buf);
    EXPECT_EQ(std::strlen(buf), 1023u);
    f.ReadTextLine(buf);
    EXPECT_EQ(std::strlen(buf), 1023u);
    f.ReadTextLine(buf);
    // 3000 characters come as 1023 + 1023 + 954, and the last piece also holds the two characters
    // of the line end.
    EXPECT_EQ(std::string(buf), std::string(954, 'L') + "\r\n");
    f.SeekToEnd();
    std::strcpy(buf, "kept");
    f.ReadTextLine(buf);
    EXPECT_STREQ(buf, "kept");
}

TEST_F(DiskTest, ReadsBlocksLinesAndWholeFiles) {
    Touch(root / "data.txt", "one\ntwo key\nthree\nfour\n");
    zFILE_FILE f("\\DATA.TXT");
    ASSERT_EQ(f.Open(false), 0);
    EXPECT_EQ(f.GetFileSize(), 23);
    char buf[100];
    // 10 of the 23 bytes are left from here, fewer than the 100 asked for, so Read returns 0
    // although it reaches the end.
    f.SetReadPosition(13);
    EXPECT_EQ(f.Read(buf, 100), 0);  // a short read counts as none
    EXPECT_TRUE(f.AtEnd());
    char c = 0;
    EXPECT_EQ(f.ReadOneByte(c), zFILE_RESULT_NO_DATA);
    f.Rewind();
    EXPECT_EQ(f.ReadOneByte(c), 0);
    EXPECT_EQ(c, 'o');
    EXPECT_EQ(f.Pos(), 1);

    // The first number is a byte position, the second a count of lines: position 4 follows
    // "one\n". The line ends are kept.
    EXPECT_EQ(f.ReadLinesAt(4, 2), "two key\nthree\n");
    f.Rewind();
    EXPECT_EQ(f.ReadLineContaining("key"), "two key");
    // The search goes forward from the read position, so an unsuccessful one uses up the rest of
    // the file.
    EXPECT_EQ(f.ReadLineContaining("absent"), "");
    EXPECT_TRUE(f.AtEnd());
    f.Seek(0);
    EXPECT_EQ(f.ReadLineContaining(""), "");

    zSTRING all;
    EXPECT_EQ(f.ReadWholeFile(all), 0);
    EXPECT_EQ(all, "one\ntwo key\nthree\nfour\n");
    // ReadTextLines adds to the text it is given, so "pre\n" stays in front.
    zSTRING lines = "pre\n";
    f.Rewind();
    f.ReadTextLines(lines, 2);
    EXPECT_EQ(lines, "pre\none\ntwo key\n");
}

// The size asked while reading: the read position stays, a file grown by
// another writer shows its new size, and after the end has been reached the
// size answers the same and reading can go on from where it was.
TEST_F(DiskTest, FileSizeWhileReadingKeepsThePlace) {
    Touch(root / "grow.bin", "0123456789");
    zFILE_FILE f("\\GROW.BIN");
    ASSERT_EQ(f.Open(false), 0);
    char buf[16] = {};
    ASSERT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(f.GetFileSize(), 10);
    EXPECT_EQ(f.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "45");

    Touch(root / "grow.bin", "0123456789ABCDEF");  // rewritten under the open stream
    EXPECT_EQ(f.GetFileSize(), 16);
    // Six of 16 bytes have been read, so only 10 remain and the request for 16 counts as none.
    EXPECT_EQ(f.Read(buf, 16), 0);  // short: reaches the end
    EXPECT_TRUE(f.AtEnd());
    EXPECT_EQ(f.GetFileSize(), 16);
    // Setting the position also ends the end state, and the last four bytes can be read.
    f.SetReadPosition(12);
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "CDEF");

    zFILE_FILE update("\\GROW.BIN");
    ASSERT_EQ(update.Open(true), 0);
    update.SeekToEnd();
    EXPECT_EQ(update.Write("GH", 2), 2);
    // 16 bytes on the disk and the two just written make 18, before Close has flushed them.
    EXPECT_EQ(update.GetFileSize(), 18);  // bytes still in the stream count
    EXPECT_EQ(update.Close(), 0);
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(DiskTest, BufferedWritesKeepTheirOrder) {
    std::string big(150000, 'B');
    zFILE_FILE f("\\OUT.BIN");
    f.SetBuffered(true);
    ASSERT_EQ(f.Create(), 0);
    EXPECT_EQ(f.Write(zSTRING("head ")), 0);
    // The waiting "head " must reach the file before this large block, or the two would change
    // places.
    EXPECT_EQ(f.Write(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));  // bypasses the buffer
    EXPECT_EQ(f.WriteLine("tail"), 0);
    EXPECT_EQ(f.Write("x", 0), 0);
    for (int i = 0; i < 30000; ++i) f.Write("0123456789", 10);  // several buffer loads
    // "head " and "tail\n" count 5 bytes each: 5 + 150000 + 5 + 300000 = 450010, whether the bytes
    // are already on the disk or still in the buffer.
    EXPECT_EQ(f.GetFileSize(), static_cast<int>(5 + big.size() + 5 + 300000));
    EXPECT_EQ(f.Close(), 0);

    std::string expected = "head " + big + "tail\n";
    for (int i = 0; i < 30000; ++i) expected += "0123456789";
    EXPECT_EQ(Slurp(root / "OUT.BIN"), expected);
}

TEST_F(DiskTest, SeventhBufferedFileIsFatal) {
    fatalCalls = 0;
    auto saved = zerr.onFatal;
    // The test's own handler counts the fatal error expected for the seventh file; the saved one
    // goes back in right after the loop.
    zerr.onFatal = CountFatal;
    std::vector<std::unique_ptr<zFILE_FILE>> files;
    for (int i = 0; i < 7; ++i) {
        files.push_back(std::make_unique<zFILE_FILE>(zSTRING("\\F") + zSTRING(i) + ".TXT"));
        files.back()->SetBuffered(true);
        // Create succeeds for the seventh file as well: running out of buffers is reported but the
        // file is still opened.
        ASSERT_EQ(files.back()->Create(), 0);
    }
    zerr.onFatal = saved;
    EXPECT_EQ(fatalCalls, 1);
    EXPECT_EQ(OneLogLine(), "Fatal:-1 B: DISK: Too many files (6) are open.");
    // The seventh writes unbuffered; closing one frees a buffer for the next.
    EXPECT_EQ(files[6]->Write(zSTRING("direct")), 0);
    // The text is on the disk although the file has not been closed, which shows that no buffer
    // holds it.
    EXPECT_EQ(Slurp(root / "F6.TXT"), "direct");
    files[0]->Close();
    zFILE_FILE next("\\NEXT.TXT");
    next.SetBuffered(true);
    EXPECT_EQ(next.Create(), 0);
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(DiskTest, ReadAndWriteOnOneStream) {
    Touch(root / "rw.txt", "abcdef");
    zFILE_FILE f("\\RW.TXT");
    ASSERT_EQ(f.Open(true), 0);
    char c;
    f.ReadOneByte(c);
    // The test moves no position between reading and writing, so the object must handle the change
    // itself: a is read, X replaces b, and the next byte read is c.
    EXPECT_EQ(f.Write("X", 1), 1);
    f.ReadOneByte(c);
    EXPECT_EQ(c, 'c');
    f.Close();
    EXPECT_EQ(Slurp(root / "rw.txt"), "aXcdef");
}

TEST_F(DiskTest, TimeStampOfAFile) {
    Touch(root / "stamp.txt", "12345");
    zTFileInfo info;
    ASSERT_EQ(zFILE_FILE("\\STAMP.TXT").GetTimeStamp(info), 0);
    EXPECT_EQ(info.size, 5);
    EXPECT_GE(info.modified.year, 2020);
    // Written this way round so that equal times pass, which is usual for a file just made.
    EXPECT_FALSE(info.modified < info.created);
    const zTFileTime old{1999, 1, 1, 0, 0, 0};
    EXPECT_TRUE(old < info.modified);
}

// ---------------------------------------------------------------------------
// Copy, rename, erase, replace

TEST_F(DiskTest, CopyToLeavesTheTargetAloneOnFailure) {
    Touch(root / "Target.txt", "old");
    zFILE_FILE missing("\\MISSING.TXT");
    // The source is missing, and this must be noticed before the target is emptied or replaced.
    EXPECT_FALSE(missing.CopyTo("\\TARGET.TXT", false));
    EXPECT_EQ(Slurp(root / "Target.txt"), "old");
    NewLogLines();

    std::string content(250000, '\0');
    // The pattern runs through all byte values, zero and line ends included, so a copy that treats
    // the data as text would differ.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    Touch(root / "Source.bin", content);
    zFILE_FILE source("\\SOURCE.BIN");
    EXPECT_TRUE(source.CopyTo("\\TARGET.TXT", false));
    EXPECT_EQ(Slurp(root / "Target.txt"), content);
    EXPECT_FALSE(source.HasOpenHandle());

    ::chmod((root / "Target.txt").c_str(), 0444);
    // A read-only target refuses the copy, and the fault names the target, not the source.
    EXPECT_FALSE(source.CopyTo("\\TARGET.TXT", false));
    EXPECT_EQ(OneLogLine(),
              "Fault: 0 B: zDSK: the file \"" + (root / "Target.txt").string() +
                  "\" is read-only or not writable (no permission to write) in Create -> \"\\TARGET.TXT\"");

    // With true the object takes over the path of the copy.
    EXPECT_TRUE(source.CopyTo("\\COPY.BIN", true));
    EXPECT_EQ(source.GetCompletePath(), "\\COPY.BIN");
    EXPECT_EQ(Slurp(root / "COPY.BIN"), content);
    // No temporary files are left behind.
    int count = 0;
    // Counts names that begin with a dot; the expected number is 0, after the failed copies as
    // well as the good ones.
    for (const auto& e : stdfs::directory_iterator(root)) count += e.path().filename().string()[0] == '.';
    EXPECT_EQ(count, 0);
}

TEST_F(DiskTest, RenameAndErase) {
    Touch(root / "a.txt", "a");
    Touch(root / "B.TXT", "b");
    zFILE_FILE a("\\A.TXT");
    // The target is given in lower case and still matches the host's B.TXT, so the rename is
    // refused and a.txt keeps its name.
    EXPECT_FALSE(a.RenameTo("\\b.txt", false));  // the target exists
    // With true the object follows the file, and IsPresent and EraseFile below act on \C.TXT.
    EXPECT_TRUE(a.RenameTo("\\C.TXT", true));
    EXPECT_EQ(a.GetCompletePath(), "\\C.TXT");
    EXPECT_EQ(Slurp(root / "C.TXT"), "a");
    EXPECT_TRUE(a.IsPresent());
    EXPECT_TRUE(a.EraseFile());
    EXPECT_FALSE(a.IsPresent());
    EXPECT_FALSE(a.EraseFile());
}

TEST_F(DiskTest, ReplaceLinesRewritesThroughABackup) {
    Touch(root / "Script.d", "l1\nl2\nl3\nl4\n");
    zFILE_FILE f("\\SCRIPT.D");
    // Position 3 is the start of l2, and two lines from there, l2 and l3, give way to the new
    // text. The old content goes to a .BAK file beside it.
    EXPECT_EQ(f.ReplaceLines("NEW\n", 3, 2), 0);
    EXPECT_EQ(Slurp(root / "Script.d"), "l1\nNEW\nl4\n");
    EXPECT_EQ(Slurp(root / "SCRIPT.BAK"), "l1\nl2\nl3\nl4\n");
    // The two characters l1 are replaced and the line end after them stays.
    EXPECT_EQ(f.ReplaceRange(0, 2, "first"), 0);  // characters, not lines
    EXPECT_EQ(Slurp(root / "Script.d"), "first\nNEW\nl4\n");

    // A file that cannot be rewritten stays as it was.
    ::chmod((root / "Script.d").c_str(), 0444);
    EXPECT_EQ(f.ReplaceLines("lost\n", 0, 1), zFILE_RESULT_ACCESS);
    EXPECT_EQ(Slurp(root / "Script.d"), "first\nNEW\nl4\n");
}

// ---------------------------------------------------------------------------
// The path holder

TEST_F(DiskTest, PathHolderKeepsAFileObject) {
    zPATH path("\\data\\textures\\stone.tga");
    EXPECT_EQ(path.GetFilePart(), "\\DATA\\TEXTURES\\STONE.TGA");
    EXPECT_EQ(path.GetBaseNamePart(), "STONE");
    // The holder makes its file object from the path alone; no such file exists on the host in
    // this test.
    ASSERT_NE(path.GetFile(), nullptr);
    // A holder without a path answers with an empty text.
    zPATH none;
    EXPECT_EQ(none.GetFilePart(), "");
}
