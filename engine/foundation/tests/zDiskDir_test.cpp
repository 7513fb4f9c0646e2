/*
 * Checks how disk file objects locate files and list, make, remove, empty and copy directories.
 * Each test builds a small host tree, works on it through engine paths, and then looks at the host
 * folder itself with Names and Slurp. Listings and relative paths start from the engine's static
 * current directory, so tests that need one call ChangeDirectory first. Much of the checking is
 * about failure: a search, listing or copy that does not succeed must leave the object's path or
 * the destination's files as they were.
 */
#include "engine/foundation/zDisk.h"

#include "engine/foundation/tests/zDisk_testsupport.h"

using namespace disktest;

namespace {

// directory_iterator has no fixed order, so the names are sorted, by character code: "Music/"
// comes before "saves/" and "Keep/" before "b.dat". A closing slash marks folders.
std::vector<std::string> Names(const stdfs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir))
        names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(DiskTest, LocateFileDirectlyAndBelowTheStart) {
    Touch(root / "Data" / "A" / "b" / "Deep.txt");
    Touch(root / "Data" / "Top.txt");
    Touch(root / "Data" / ".hidden" / "Hidden.txt");

    // The object starts with a path of its own to show that the failed searches below do not
    // change it.
    zFILE_FILE f("\\KEEP\\ME.TXT");
    EXPECT_EQ(f.LocateFile("", "\\DATA\\", true), zFILE_RESULT_NOT_FOUND);
    EXPECT_EQ(f.LocateFile("DEEP.TXT", "\\DATA\\", false), zFILE_RESULT_NOT_FOUND);
    EXPECT_EQ(f.LocateFile("HIDDEN.TXT", "\\DATA\\", true), zFILE_RESULT_NOT_FOUND);  // dot folders are not searched
    EXPECT_EQ(f.GetCompletePath(), "\\KEEP\\ME.TXT");

    // The name and the start are given in lower case and the start without its closing backslash;
    // the path found comes back in upper case below the root.
    EXPECT_EQ(f.LocateFile("deep.txt", "\\data", true), 0);
    EXPECT_EQ(f.GetCompletePath(), "\\DATA\\A\\B\\DEEP.TXT");
    EXPECT_TRUE(f.IsPresent());

    struct Case { const char* name; const char* start; const char* found; };
    const Case cases[] = {
        {"TOP.TXT", "\\DATA\\", "\\DATA\\TOP.TXT"},                 // in the start directory
        {"\\DATA\\A\\B\\DEEP.TXT", "\\A\\", "\\DATA\\A\\B\\DEEP.TXT"},  // named with its directory
        {"TOP.TXT", "", "\\DATA\\TOP.TXT"},                         // relative to the current directory
    };
    zFILE_FILE data("\\DATA\\");
    data.ChangeDirectory();
    for (const Case& c : cases) {
        zFILE_FILE g;
        EXPECT_EQ(g.SearchFile(c.name, c.start, false), 0) << c.name;
        EXPECT_EQ(g.GetCompletePath(), c.found) << c.name;
    }
    // Not finding a file is an ordinary answer of a search and logs nothing.
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(DiskTest, ListingOfTheCurrentDirectory) {
    Touch(root / "Tex" / "b.tga");
    Touch(root / "Tex" / "A.TGA");
    Touch(root / "Tex" / "c.txt");
    Touch(root / "Tex" / "Sub" / "x");
    zFILE_FILE tex("\\TEX\\");
    tex.ChangeDirectory();

    auto list = [](const char* pattern) {
        std::vector<std::string> found;
        zFILE_FILE f("\\UNCHANGED.TXT");
        for (bool more = f.BeginSearch(pattern); more; more = f.ContinueSearch())
            found.push_back(f.GetCompletePath() + " " + f.GetListingRecord().name);
        // A listing that finds nothing keeps the object's path, and after the end ContinueSearch
        // goes on returning false.
        if (found.empty()) {
            EXPECT_EQ(f.GetCompletePath(), "\\UNCHANGED.TXT");
        }
        EXPECT_FALSE(f.ContinueSearch());
        return found;
    };
    // The object's path is in upper case while the listing record keeps the host's spelling. The
    // order ignores case, so A.TGA comes before b.tga.
    EXPECT_EQ(list("*.TGA"), (std::vector<std::string>{"A.TGA A.TGA", "B.TGA b.tga"}));
    EXPECT_EQ(list("*.*"), (std::vector<std::string>{".\\ .", "..\\ ..", "A.TGA A.TGA", "B.TGA b.tga",
                                                     "C.TXT c.txt", "SUB\\ Sub"}));
    EXPECT_TRUE(list("*.XYZ").empty());

    zFILE_FILE f;
    ASSERT_TRUE(f.BeginSearch("*.TGA"));
    EXPECT_EQ(f.GetAbsolutePath(), "C:\\GAMES\\GAME\\TEX\\A.TGA");
    EXPECT_EQ(f.GetListingRecord().size, 1);
    EXPECT_EQ(f.GetListingRecord().attrib & zFILE_ATTRIB_SUBDIR, 0u);
}

TEST_F(DiskTest, DirectoriesAreMadeInLowerCase) {
    zFILE_FILE save("\\SAVES\\SLOT1\\X.SAV");
    EXPECT_FALSE(save.HasDirectory());
    // MakeDirectory makes only the last folder of the directory part and ignores the file name
    // X.SAV, so the parent must exist first.
    EXPECT_FALSE(save.MakeDirectory());  // \SAVES is missing
    zFILE_FILE saves("\\SAVES\\");
    EXPECT_TRUE(saves.MakeDirectory());
    EXPECT_TRUE(save.MakeDirectory());
    EXPECT_TRUE(stdfs::is_directory(root / "saves" / "slot1"));
    EXPECT_TRUE(save.HasDirectory());
    EXPECT_FALSE(save.MakeDirectory());  // exists
    EXPECT_EQ(Names(root), (std::vector<std::string>{"saves/"}));

    // A directory that exists in another case is the same directory.
    stdfs::create_directories(root / "Music");
    zFILE_FILE music("\\MUSIC\\");
    EXPECT_FALSE(music.MakeDirectory());
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Music/", "saves/"}));

    EXPECT_TRUE(save.EraseDirectory());
    EXPECT_FALSE(save.HasDirectory());
    Touch(root / "saves" / "keep.txt");
    EXPECT_FALSE(saves.EraseDirectory());  // not empty
}

TEST_F(DiskTest, PrepareEmptyDirectoryDeletesMatchingFilesOnly) {
    Touch(root / "Work" / "a.txt");
    Touch(root / "Work" / "b.dat");
    Touch(root / "Work" / "C.TXT");
    Touch(root / "Work" / "Keep" / "d.txt");
    ::chmod((root / "Work" / "C.TXT").c_str(), 0444);
    // The pattern ignores case and the read-only C.TXT is deleted too. The text file in the folder
    // Keep stays, as subfolders are not entered.
    zFILE::PrepareEmptyDirectory("\\WORK\\", "*.TXT");
    EXPECT_EQ(Names(root / "Work"), (std::vector<std::string>{"Keep/", "b.dat"}));
    EXPECT_EQ(Names(root / "Work" / "Keep"), (std::vector<std::string>{"d.txt"}));

    // Relative to the engine's current directory; a new directory is lower case.
    zFILE_FILE work("\\WORK\\");
    work.ChangeDirectory();
    zFILE::PrepareEmptyDirectory("NEW\\", "*.*");
    EXPECT_TRUE(stdfs::is_directory(root / "Work" / "new"));
    // ".\" means the current directory \WORK\: b.dat goes, and both folders stay.
    zFILE::PrepareEmptyDirectory(".\\", "*.*");
    EXPECT_EQ(Names(root / "Work"), (std::vector<std::string>{"Keep/", "new/"}));

    zFILE::PrepareEmptyDirectory("\\..\\", "*.*");  // refused
    EXPECT_NE(OneLogLine().find("Refused path (path leaves the root directory) in PrepareEmptyDirectory"),
              std::string::npos);
}

TEST_F(DiskTest, CopyDirectoryReplacesFilesOnlyWhenAllCopied) {
    Touch(root / "Slot" / "A.SAV", "a");
    Touch(root / "Slot" / "B.SAV", "b");
    Touch(root / "Slot" / "Sub" / "skip.txt");
    Touch(root / "Current" / "old.sav", "old");
    Touch(root / "Current" / "Keep" / "k.txt");

    // A missing source leaves the destination alone.
    EXPECT_FALSE(zFILE::CopyDirectory("\\MISSING\\", "\\CURRENT\\"));
    EXPECT_EQ(Names(root / "Current"), (std::vector<std::string>{"Keep/", "old.sav"}));

    // A destination that cannot take the copies keeps its files.
    Touch(root / "Current" / ".velkor-copy", "in the way");
    // The copies are gathered in a folder of this name inside the destination. A plain file in its
    // place stops the copy before old.sav is touched.
    EXPECT_FALSE(zFILE::CopyDirectory("\\SLOT\\", "\\CURRENT\\"));
    EXPECT_EQ(Slurp(root / "Current" / "old.sav"), "old");
    stdfs::remove(root / "Current" / ".velkor-copy");

    EXPECT_TRUE(zFILE::CopyDirectory("\\SLOT\\", "\\CURRENT\\"));
    // Once all copies are made, the old files give way to the new ones. Folders stay out of it on
    // both sides: Keep is left alone and Sub is not copied.
    EXPECT_EQ(Names(root / "Current"), (std::vector<std::string>{"A.SAV", "B.SAV", "Keep/"}));
    EXPECT_EQ(Slurp(root / "Current" / "A.SAV"), "a");
    EXPECT_EQ(Names(root / "Slot"), (std::vector<std::string>{"A.SAV", "B.SAV", "Sub/"}));

    // Onto itself: nothing is lost.
    EXPECT_TRUE(zFILE::CopyDirectory("\\SLOT\\", "\\SLOT\\"));
    EXPECT_EQ(Names(root / "Slot"), (std::vector<std::string>{"A.SAV", "B.SAV", "Sub/"}));
    EXPECT_EQ(Slurp(root / "Slot" / "B.SAV"), "b");

    // A new destination is made.
    EXPECT_TRUE(zFILE::CopyDirectory("\\SLOT\\", "\\FRESH\\"));
    EXPECT_EQ(Names(root / "fresh"), (std::vector<std::string>{"A.SAV", "B.SAV"}));
}

// Permission bits bind every user but root: as root (CI) the test is skipped.
TEST_F(DiskTest, CopyIntoAFolderThatRefusesWritingNamesItAsNotWritable) {
    Touch(root / "Slot" / "A.SAV", "a");
    const stdfs::path locked = root / "Current";
    // The copies can be gathered (a gathering folder left behind by an
    // earlier copy takes them) but not moved into the locked folder.
    stdfs::create_directories(locked / ".velkor-copy");
    stdfs::permissions(locked, stdfs::perms(0555));
    // The mode alone does not prove that writing is refused, so a real attempt decides whether the
    // test can run. The folder gets its write permission back before the skip.
    if (std::FILE* probe = std::fopen((locked / "probe").c_str(), "wb")) {
        std::fclose(probe);
        stdfs::permissions(locked, stdfs::perms(0755));
        GTEST_SKIP() << "this user writes into a folder without write permission (root)";
    }
    NewLogLines();
    EXPECT_FALSE(zFILE::CopyDirectory("\\SLOT\\", "\\CURRENT\\"));
    int named = 0;
    // Each comparison adds 0 or 1, so exactly one log line must name both the operation and the
    // folder.
    for (const std::string& line : NewLogLines())
        named += line.find("in CopyDirectory") != std::string::npos &&
                 line.find("the folder \"" + locked.string() + "\" is read-only or not writable") != std::string::npos;
    EXPECT_EQ(named, 1);
    stdfs::permissions(locked, stdfs::perms(0755));
    // A.SAV did not arrive in the locked folder, and only the gathering folder made above is left.
    EXPECT_EQ(Names(locked), (std::vector<std::string>{".velkor-copy/"}));
}
