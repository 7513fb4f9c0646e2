#include "engine/foundation/zScanDir.h"

#include "engine/foundation/tests/zDisk_testsupport.h"

using namespace disktest;

namespace {

// Records what it is handed; answers 1 for the names in takes.
class RecordingHandler : public zCScanDirFileHandler {
public:
    RecordingHandler(std::string tag, std::vector<std::string>& log) : tag(std::move(tag)), log(log) {}
    int ProcessFile(zSTRING& fileName, const char* directory, zTFindData record) override {
        EXPECT_TRUE(resultList.IsEmpty());
        AddResultText("seen");
        const std::string path = std::string(directory) + "\\" + std::string(fileName);
        log.push_back(tag + " " + path + " " + record.name);
        for (const std::string& t : takes)
            if (t == path) return 1;
        return 0;
    }
    std::string tag;
    std::vector<std::string>& log;
    std::vector<std::string> takes;
};

}  // namespace

TEST_F(DiskTest, ScanHandsEachFileToTheHandlerOfItsExtension) {
    const stdfs::path tex = root / "Textures";
    Touch(tex / "STONE.TGA");
    Touch(tex / "Sub" / "stone.tga");
    Touch(tex / "Sub" / "STONE.tga.bak");
    Touch(tex / "Sub2" / "Moss.Tga");
    Touch(tex / "NOEXT");
    Touch(tex / ".TGA");
    Touch(tex / "readme.txt");
    Touch(tex / ".hidden" / "X.TGA");

    std::vector<std::string> log;
    RecordingHandler first("first", log), last("last", log);
    first.AddExtension("tga");
    first.AddExtension("txt");
    last.AddExtension("TGA");
    // The directory of the scan's start comes in its engine spelling, those
    // below it as they are spelled on the disk.
    const std::string dir = "C:\\GAMES\\GAME\\TEXTURES";
    last.takes = {dir + "\\STONE.TGA", dir + "\\.TGA"};

    zCScanDir scan;
    scan.AttachHandler(&first, "zCTexture");
    scan.AttachHandler(&last, "");
    scan.AttachHandler(&first, "");  // attached once only
    EXPECT_EQ(first.label, "zCTexture");

    zFILE_FILE saved("\\DATA\\");
    saved.ChangeDirectory();
    scan.ScanDirectory("\\TEXTURES\\");
    EXPECT_EQ(zFILE::currentDirectory, "\\DATA\\");
    EXPECT_EQ(zFILE::directoryDepth, 0);

    const std::vector<std::string> expected = {
        "last " + dir + "\\.TGA .TGA",  // taken by the handler attached last
        "first " + dir + "\\README.TXT readme.txt",
        "last " + dir + "\\STONE.TGA STONE.TGA",
        "last " + dir + "\\Sub\\STONE.TGA stone.tga",  // last declines: first gets it
        "first " + dir + "\\Sub\\STONE.TGA stone.tga",
        "last " + dir + "\\Sub2\\MOSS.TGA Moss.Tga",
        "first " + dir + "\\Sub2\\MOSS.TGA Moss.Tga",
    };
    EXPECT_EQ(log, expected);
    // Offers: every file to each handler until one takes it.
    // .TGA 1, NOEXT 2, readme 2, STONE.TGA 1, Sub: stone.tga 2, bak 2; Sub2: 2.
    EXPECT_EQ(scan.attempts, 12);
    EXPECT_EQ(scan.handedOver, 7);
    EXPECT_EQ(scan.processedCount, 2);
    EXPECT_EQ(first.resultList.GetNum(), 1);  // what it noted for the last file
}

TEST_F(DiskTest, ScanDoesNothingBeforeTheFileLayerStarts) {
    Touch(root / "Textures" / "STONE.TGA");
    std::vector<std::string> log;
    RecordingHandler h("h", log);
    h.AddExtension("TGA");
    zCScanDir scan;
    scan.AttachHandler(&h, "");
    zFILE::DeinitFileSystem();
    scan.ScanDirectory("\\TEXTURES\\");
    EXPECT_TRUE(log.empty());
    zFILE::InitFileSystem();
    scan.ScanDirectory("\\TEXTURES\\");
    EXPECT_EQ(log.size(), 1u);
    // A directory that is not there yields no calls.
    scan.ScanDirectory("\\NONE\\");
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(scan.attempts, 0);
}
