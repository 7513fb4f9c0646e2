// Savegame slots, their descriptions and thumbnails, the whole-or-nothing
// slot write, the checks before a load, the statistics log, the savegame
// menu and the game manager's decisions about the menu and saving, on a
// temporary game tree (savegame directory "Data/Saves").
#include "game/session/oSavegame.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/ui/tests/zMenu_testsupport.h"
#include "engine/ui/zMenuItem.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMobFire.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameManager.h"
#include "game/session/oGame_internal.h"
#include "game/session/oInfo.h"
#include "game/session/oMenuSavegame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegameSlot.h"
#include "game/session/oStatisticsLog.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace fs = std::filesystem;

// The hero of the test worlds: an NPC without a script instance, marked as
// the player in the savegame it is written into.
class SaveTestHero : public oCNpc {
    zCLASS_DECLARATION(SaveTestHero)
};
zCLASS_DEFINITION(SaveTestHero, oCNpc, 0, 7)

namespace {

// Disk files that stop writing once a file whose name holds `marker` got
// `allowed` bytes: a full disk or a failing device in the middle of a save.
class FailingFile : public zFILE_FILE {
public:
    // The budget belongs to the object, not to the name on disk: `left` counts down over all
    // writes through this object, and a file opened again through a new object starts with the
    // full amount.
    FailingFile(const zSTRING& path, int allowed) : zFILE_FILE(path), left(allowed) {}
    // A block is written whole or not at all. With 40 bytes allowed, a block of 30 leaves 10; a
    // block of 11 is then refused with 0 bytes written and leaves the budget at 10. This overload
    // reports failure as a byte count, the text overload as a result code, so a caller has to
    // handle both.
    int Write(const void* data, int size) override {
        if (size > left) return 0;
        left -= size;
        return zFILE_FILE::Write(data, size);
    }
    int Write(const char* text) override {
        const int size = static_cast<int>(std::strlen(text));
        if (size > left) return zFILE_RESULT_NO_SPACE;
        left -= size;
        return zFILE_FILE::Write(text);
    }
    // Goes through the text overload, so that strings draw on the same budget as everything else.
    int Write(const zSTRING& text) override { return Write(text.c_str()); }

private:
    int left;
};

// Files that cannot be made in a directory: a write-protected slot.
class ProtectedFile : public zFILE_FILE {
public:
    using zFILE_FILE::zFILE_FILE;
    // Refuses without touching the disk, so a file that is already there keeps its bytes. Only
    // making a file is overridden; the other operations stay those of zFILE_FILE.
    int Create() override { return zFILE_RESULT_ACCESS; }
};

// Hands out protected files for paths that contain `dir` and ordinary ones for the rest. The path
// is compared in upper case and the marker as it is given, so the marker has to be written in
// upper case or it matches nothing.
class ProtectingFactory : public oCObjectFactory {
public:
    explicit ProtectingFactory(const char* d) : dir(d) {}
    zFILE* NewFileObject(const zSTRING& path) override {
        if (path.Upper().find(dir) != std::string::npos) return new ProtectedFile(path);
        return oCObjectFactory::NewFileObject(path);
    }
    std::string dir;
};

// The slot's files cannot be copied: the copy meets the cause given (a full
// disk, a folder that refuses writing) as the system reports it.
class UncopiableFile : public zFILE_FILE {
public:
    UncopiableFile(const zSTRING& path, int cause) : zFILE_FILE(path), cause(cause) {}
    // The cause travels in errno next to the plain false, the way a failed system call leaves it.
    // The load reads it from there to word its message, so errno has to be set before the return.
    bool CopyTo(zSTRING, bool) override {
        errno = cause;
        return false;
    }

private:
    int cause;
};

// Like the other factories here it replaces the installed one, so a test has to put an
// oCObjectFactory back before it expects ordinary files again. The marker has to be in upper case.
class UncopiableFactory : public oCObjectFactory {
public:
    UncopiableFactory(const char* m, int c) : marker(m), cause(c) {}
    zFILE* NewFileObject(const zSTRING& path) override {
        if (path.Upper().find(marker) != std::string::npos) return new UncopiableFile(path, cause);
        return oCObjectFactory::NewFileObject(path);
    }
    std::string marker;
    int cause;
};

class FailingFactory : public oCObjectFactory {
public:
    FailingFactory(const char* m, int a) : marker(m), allowed(a) {}
    // Every matching request gets a new FailingFile with the full allowance, so the limit holds
    // for one file object and not for the whole save. Other paths go to the base factory, which
    // lets a test break a single file of a savegame.
    zFILE* NewFileObject(const zSTRING& path) override {
        if (path.Upper().find(marker) != std::string::npos) return new FailingFile(path, allowed);
        return oCObjectFactory::NewFileObject(path);
    }
    std::string marker;
    int allowed;
};

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char gives for bytes from 0x80 up.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives each test a temporary game tree with the real object factory and a screen view, together
// with helpers that look at the savegame directory directly on disk. The tests therefore compare
// what the manager and the writer report with what really lies in the folders.
class SavegameTest : public menutest::MenuTestBase {
protected:
    // The tree has to exist before the script file is put into it and before `root` is used for
    // `saves`. The option set-up comes first and its tear-down last.
    void SetUp() override {
        OptionTest::SetUp();
        SetUpTree();
        disktest::Touch(root / "Data" / "Scripts" / "System" / "ANSWER.D", "CONST STRING MENU_ANSWER = \"X\";\n");
        zInstallObjectFactory(new oCObjectFactory());
        zCView::InitScreenView(800, 600, 32, nullptr);
        saves = root / "Saves";
    }
    void TearDown() override {
        // oplayer is a global that outlives the fixture; clearing it here keeps a failed test from
        // leaving its dead NPC to the next one.
        oplayer = nullptr;
        TearDownTree();
        OptionTest::TearDown();
    }

    // The entry of a directory whose name matches without regard to case.
    fs::path Find(const fs::path& dir, const std::string& name) const {
        // With an error code the iterator over a missing directory is simply at its end, so the
        // search answers an empty path instead of throwing. Callers use that empty path as "not
        // there".
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (Upper(e.path().filename().string()) == Upper(name)) return e.path();
        return {};
    }
    // Answers the path with the case it has on disk, or an empty path when there is no such entry.
    // A path kept in a variable goes stale once the slot is renamed.
    fs::path Slot(const std::string& name) const { return Find(saves, name); }
    // Upper-case names of a directory's plain files.
    std::set<std::string> Files(const fs::path& dir) const {
        std::set<std::string> out;
        std::error_code ec;
        // A missing directory and an empty one both give an empty set. A test that has to tell
        // them apart checks the path or the directory itself.
        if (dir.empty()) return out;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file()) out.insert(Upper(e.path().filename().string()));
        return out;
    }
    // Unlike Files this iterates without an error code and throws if the savegame directory does
    // not exist, so something has to have been written there first.
    std::set<std::string> Dirs() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(saves))
            if (e.is_directory()) out.insert(Upper(e.path().filename().string()));
        return out;
    }
    // Makes the missing parent folders and replaces the whole file. Binary mode keeps line ends as
    // given, and the temporary stream is closed at the end of the statement, so the bytes are on
    // disk for the next line of the test.
    static void Put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A world holding one NPC, the player when asked for (the caller
    // releases the world and clears the player).
    oCWorld* MakeWorld(bool withPlayer) {
        auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        auto* hero = new SaveTestHero();
        world->InsertVob(hero);
        oplayer = withPlayer ? hero : nullptr;
        // Gives up the reference from `new`; the one the world took at InsertVob keeps the hero
        // alive. oplayer is only borrowed from there, which is why callers clear it before they
        // release the world.
        hero->Release();
        return world;
    }

    // A whole savegame in slot `slot` as the writer makes it: header, game
    // data (clock 2, 13:45), the world state with a player, log, record.
    void MakeSavegame(oCSavegameManager& manager, int slot, const char* title, bool withPlayer = true) {
        // Follows the order the session tests rely on too: Begin, then the parts, then Commit,
        // which alone puts the new files in the slot's place. An ASSERT that fails in here leaves
        // only this helper, and the calling test goes on.
        oCSavegameSlotWriter writer(manager, slot);
        ASSERT_TRUE(writer.Begin());
        EXPECT_TRUE(writer.WriteHeader("TESTWORLD\\TESTWORLD.VLK"));
        zCArchiver* arc = writer.OpenGameData();
        ASSERT_NE(arc, nullptr);
        arc->WriteInt("day", 2);
        arc->WriteInt("hour", 13);
        arc->WriteInt("min", 45);
        arc->WriteChunkStart("guilds", 0);
        arc->WriteInt("count", 3);
        arc->WriteChunkEnd();
        EXPECT_TRUE(writer.CloseGameData(arc));
        oCWorld* world = MakeWorld(withPlayer);
        // oplayer has to point to the hero while the state is written, because that is how the
        // player is marked in it. With withPlayer false the NPC is written all the same, but as
        // nobody's player.
        EXPECT_TRUE(writer.WriteWorldState(*world, "TESTWORLD\\TESTWORLD.VLK"));
        oplayer = nullptr;
        world->Release();
        oCStatisticsLog log;
        EXPECT_TRUE(writer.WriteStatistics(log));
        auto* record = new oCSavegameInfo(slot);
        record->title = title;
        record->worldName = "TESTWORLD";
        record->timeDay = 2;
        record->timeHour = 13;
        record->timeMin = 45;
        EXPECT_TRUE(writer.Commit(record));
        // The manager holds its own reference after Commit, so the record can still be read
        // through GetSlotInfo once this one is given up.
        record->Release();
    }

    fs::path saves;
};

}  // namespace

// ---- slots and records ----------------------------------------------------------------------

TEST(SavegameSlots, DirectoriesComeFromSlotNumbersOnly) {
    // Slots run from 0 to 20. The manager also knows -1 as the working folder, while a record
    // given -1 has no directory at all, so no description or thumbnail can be written into
    // "current" through a record. Numbers outside the range give an empty name on both sides.
    const struct {
        int slot;
        const char* manager;  // GetSlotDirName
        const char* record;  // SetSlot
    } cases[] = {
        {0, "quicksave\\", "quicksave\\"},
        {1, "savegame1\\", "savegame1\\"},
        {20, "savegame20\\", "savegame20\\"},
        {-1, "current\\", ""},
        {21, "", ""},
        {-2, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oCSavegameManager::GetSlotDirName(c.slot), c.manager) << c.slot;
        auto* record = new oCSavegameInfo(c.slot);
        EXPECT_EQ(record->GetDir(), c.record) << c.slot;
        record->Release();
    }
    // The staging folder is the slot's name with ".new" before the backslash, so it lies beside
    // the slot. The working folder has none, since it is never replaced by a slot write.
    EXPECT_EQ(oCSavegameManager::StagingDirName(3), "savegame3.new\\");
    EXPECT_EQ(oCSavegameManager::StagingDirName(-1), "");
}

TEST(SavegameSlots, GameTimeTitleAndPlayTimeTexts) {
    auto* info = new oCSavegameInfo(1);
    oCSavegameInfo& record = *info;
    // A record whose time was never set gives an empty text and not "0 - 0:00".
    EXPECT_EQ(record.GetGameTimeText(), "");
    // Minutes are padded to two digits, hours are not: 7 and 5 give "7:05".
    record.timeDay = 3, record.timeHour = 7, record.timeMin = 5;
    EXPECT_EQ(record.GetGameTimeText(), "3 - 7:05");
    record.timeMin = 10;
    EXPECT_EQ(record.GetGameTimeText(), "3 - 7:10");
    EXPECT_TRUE(record.SetTitle("My hero"));
    // Line breaks, tabs and chunk brackets are refused as a whole and not stripped. The
    // description is stored as text lines such as Title=string:Hero, so a line break would cut the
    // entry. A refused title leaves the earlier one in place.
    EXPECT_FALSE(record.SetTitle("two\nlines"));
    EXPECT_FALSE(record.SetTitle("tab\there"));
    EXPECT_FALSE(record.SetTitle("[chunk]"));
    EXPECT_EQ(record.title, "My hero");
    info->Release();
    // Seconds are dropped, not rounded: 3599 is 59 minutes and 59 seconds and shows 59min. 7500 is
    // 2 x 3600 + 300, so 2h 5min.
    for (const auto& [seconds, text] : std::vector<std::pair<int, const char*>>{
             {0, "0h 0min"}, {3599, "0h 59min"}, {3600, "1h 0min"}, {7500, "2h 5min"}})
        EXPECT_EQ(oCMenuSavegame::PlayTimeText(seconds), text) << seconds;
    // Only the first letter is capital whatever the case of the stored name, so names from
    // different sources show alike.
    EXPECT_EQ(oCMenuSavegame::LevelText("NEWWORLD"), "Newworld");
    EXPECT_EQ(oCMenuSavegame::LevelText("newworld"), "Newworld");
}

TEST_F(SavegameTest, DescriptionsSurviveARestartAndTheirVersionDecidesCompatibility) {
    {
        // The block ends this manager before the next one is made. The two share nothing in
        // memory, so what the second one knows it has read from disk.
        oCSavegameManager manager;
        manager.Reinit();
        for (int i = 0; i < oCSavegameManager::kNumSlots; ++i) {
            EXPECT_EQ(manager.GetSlotInfo(i)->title, "---") << i;
            EXPECT_FALSE(manager.GetSlotInfo(i)->IsValid()) << i;
        }
        // Slot -1 answers one spare record, the same object on every call, and resets it each
        // time. Values written into it are gone at the next GetSlotInfo(-1), even for a caller
        // that still holds the pointer.
        oCSavegameInfo* spare = manager.GetSlotInfo(-1);
        spare->playTimeSeconds = 99;
        EXPECT_EQ(manager.GetSlotInfo(-1), spare);
        EXPECT_EQ(spare->playTimeSeconds, 0);
        EXPECT_EQ(spare->GetDir(), "");

        auto* record = new oCSavegameInfo(3);
        record->title = "Hero";
        record->worldName = "NEWWORLD";
        record->timeDay = 3, record->timeHour = 7, record->timeMin = 5;
        record->playTimeSeconds = 7500;
        // Does two things: it keeps this very object, not a copy, as the next line shows, and it
        // writes the description file that the second manager reads below.
        EXPECT_TRUE(manager.SetSlotInfo(3, record));
        EXPECT_EQ(manager.GetSlotInfo(3), record);
        record->Release();
    }
    oCSavegameManager manager;
    manager.Reinit();
    oCSavegameInfo* read = manager.GetSlotInfo(3);
    EXPECT_EQ(read->title, "Hero");
    EXPECT_EQ(read->worldName, "NEWWORLD");
    EXPECT_EQ(read->GetGameTimeText(), "3 - 7:05");
    EXPECT_EQ(read->playTimeSeconds, 7500);
    EXPECT_FALSE(read->IsIncompatible());
    // The test never set saveDate, so storing the record filled it in. Only its shape can be
    // compared, because the value depends on the clock.
    EXPECT_TRUE(std::regex_match(std::string(read->saveDate), std::regex(R"(\d{1,2}\.\d{1,2}\.\d{4} - \d{1,2}:\d\d)")))
        << read->saveDate;

    const fs::path file = Find(Slot("savegame3"), "saveinf.sav");
    ASSERT_FALSE(file.empty());
    const std::string text = menutest::ReadFile(file);
    // The limit is 1.5. 1.4 and 1.0 are too old, 1.5 just passes, and 2.0 passes although its
    // minor number is below 5, so the minor number counts only within major version 1. A
    // description without version lines counts as too old.
    const struct {
        const char* major;  // replacement of the version lines ("" drops them)
        const char* minor;
        bool incompatible;
    } versions[] = {{"1", "4", true}, {"1", "0", true}, {"1", "5", false}, {"2", "0", false}, {"", "", true}};
    for (const auto& v : versions) {
        std::string edited = text;
        const std::string majorLine = *v.major ? std::string("VersionMajor=int:") + v.major : std::string();
        const std::string minorLine = *v.minor ? std::string("VersionMinor=int:") + v.minor : std::string();
        edited = std::regex_replace(edited, std::regex("VersionMajor=int:\\d+"), majorLine);
        edited = std::regex_replace(edited, std::regex("VersionMinor=int:\\d+"), minorLine);
        Put(file, edited);
        manager.Reinit();
        EXPECT_EQ(manager.GetSlotInfo(3)->IsIncompatible(), v.incompatible) << v.major << "." << v.minor;
        // An incompatible description is still read in full: the slot keeps its title in the list
        // and only its loading is ruled out.
        EXPECT_EQ(manager.GetSlotInfo(3)->title, "Hero");
    }
    // A missing entry leaves the value reading the slots put there.
    Put(file, std::regex_replace(text, std::regex("Title=string:Hero"), ""));
    manager.Reinit();
    EXPECT_EQ(manager.GetSlotInfo(3)->title, "---");
    EXPECT_EQ(manager.GetSlotInfo(3)->worldName, "NEWWORLD");
    // A description cut short lacks its version: it is not offered for loading.
    Put(file, text.substr(0, text.size() / 2));
    manager.Reinit();
    EXPECT_TRUE(manager.GetSlotInfo(3)->IsIncompatible());
}

TEST_F(SavegameTest, CopiesBetweenASlotAndCurrentReplaceEveryFile) {
    oCSavegameManager manager;
    Put(saves / "savegame2" / "A.SAV", "a");
    Put(saves / "savegame2" / "B.SAV", "b");
    Put(saves / "current" / "OLD.SAV", "old");
    // The copy replaces the target and does not merge into it: OLD.SAV has to be gone afterwards,
    // or the state of a world from another game would stay in the running one.
    EXPECT_TRUE(manager.CopyToCurrent(2));
    EXPECT_EQ(Files(Slot("current")), (std::set<std::string>{"A.SAV", "B.SAV"}));
    // A file that came up while playing; copying back has to carry it along with the two that were
    // there before.
    Put(Slot("current") / "C.SAV", "c");
    EXPECT_TRUE(manager.CopyFromCurrent(2));
    EXPECT_EQ(Files(Slot("savegame2")), (std::set<std::string>{"A.SAV", "B.SAV", "C.SAV"}));
    // No slot, no copy: the savegame directory itself is never a source or target.
    for (int slot : {-1, -2, 21}) {
        // -1 is refused although it has a directory name, since it would copy the working folder
        // onto itself. -2 and 21 have an empty name, which joined to the savegame directory would
        // be that directory.
        EXPECT_FALSE(manager.CopyToCurrent(slot)) << slot;
        EXPECT_FALSE(manager.CopyFromCurrent(slot)) << slot;
    }
    manager.ClearCurrent();
    // Files gives an empty set for a missing folder too, so this holds whether the folder is
    // emptied or removed.
    EXPECT_TRUE(Files(Slot("current")).empty());
}

// A file where the working slot's folder belongs is moved aside (kept, and
// named in the log); the folder is made again and loads and saves go on.
TEST_F(SavegameTest, AFileInThePlaceOfTheWorkingSlotIsMovedAside) {
    oCSavegameManager manager;
    Put(saves / "savegame2" / "A.SAV", "a");
    // Takes the first name a moved file would get, so the three rounds below have to go on to
    // current.file2, current.file3 and current.file4 and must not overwrite this one.
    Put(saves / "current.file", "an earlier one");
    for (const auto& [what, step] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"load", [&] { return manager.CopyToCurrent(2); }},
             {"save", [&] { return manager.CopyFromCurrent(2); }},
             {"new game", [&] {
                  manager.ClearCurrent();
                  return true;
              }}}) {
        SCOPED_TRACE(what);
        // Each round starts with a plain file in place of the folder. Its content is the name of
        // the step, so the moved files show at the end which step put each of them aside.
        fs::remove_all(saves / "current");
        Put(saves / "current", what);
        testsupport::LogCapture log;
        EXPECT_TRUE(step());
        EXPECT_TRUE(fs::is_directory(saves / "current"));
        EXPECT_EQ(log.Count("current.file"), 1) << testing::PrintToString(log.Lines());
    }
    EXPECT_EQ(menutest::ReadFile(Slot("current.file")), "an earlier one");
    EXPECT_EQ(menutest::ReadFile(Slot("current.file2")), "load");
    EXPECT_EQ(menutest::ReadFile(Slot("current.file3")), "save");
    EXPECT_EQ(menutest::ReadFile(Slot("current.file4")), "new game");
    // The last step was a new game, so the folder that was made again holds nothing.
    EXPECT_EQ(Files(Slot("current")), std::set<std::string>());
}

// ---- the whole-or-nothing slot write ------------------------------------------------------

TEST_F(SavegameTest, SavingIntoASlotLeavesTheSavegameFilesAndReplacesTheOldOnes) {
    oCSavegameManager manager;
    manager.Reinit();
    // "current" holds the states of two other visited worlds.
    Put(saves / "current" / "OTHERA.SAV", "a");
    // Worlds the hero visited earlier have their states only in the working folder; the writer has
    // to carry them into the slot beside the five files it writes itself. STALE.SAV lies in the
    // slot but not in "current" and has to vanish.
    Put(saves / "current" / "OTHERB.SAV", "b");
    Put(saves / "savegame3" / "STALE.SAV", "left from an older game");
    MakeSavegame(manager, 3, "Third");
    EXPECT_EQ(Files(Slot("savegame3")),
              (std::set<std::string>{"OTHERA.SAV", "OTHERB.SAV", "TESTWORLD.SAV", "SAVEHDR.SAV", "SAVEDAT.SAV",
                                     "LOG.SAV", "SAVEINF.SAV"}));
    // Neither the staging folder nor the replaced slot may be left over. One sum covers both, as
    // neither count can be negative.
    EXPECT_EQ(Dirs().count("SAVEGAME3.NEW") + Dirs().count("SAVEGAME3.OLD"), 0u);
    EXPECT_EQ(manager.GetSlotInfo(3)->title, "Third");
    EXPECT_EQ(menutest::ReadFile(Find(Slot("savegame3"), "savehdr.sav")), "TESTWORLD\\TESTWORLD.VLK\n");
    // After a restart the slot lists the same title and passes the load check.
    oCSavegameManager restarted;
    restarted.Reinit();
    EXPECT_EQ(restarted.GetSlotInfo(3)->title, "Third");
    // Run takes the version and checksums from the record, then opens the files. The world name
    // and clock read below are what MakeSavegame wrote, so they show that the check really read
    // the header and the game data.
    oCSavegameSlotCheck check;
    EXPECT_TRUE(check.Run(restarted, 3)) << check.Problem();
    EXPECT_EQ(check.WorldFileName(), "TESTWORLD\\TESTWORLD.VLK");
    EXPECT_EQ(check.Day(), 2);
    EXPECT_EQ(check.Hour(), 13);
    EXPECT_EQ(check.Minute(), 45);
}

TEST_F(SavegameTest, AFailedSaveKeepsTheOldSlotAndItsRecord) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 4, "Old game");
    const std::set<std::string> oldFiles = Files(Slot("savegame4"));
    const std::string oldData = menutest::ReadFile(Find(Slot("savegame4"), "savedat.sav"));

    // Each row breaks another file of the same save. With 0 bytes the file fails at its first
    // write; the larger numbers let it begin and fail part of the way through.
    const struct {
        const char* what;
        const char* marker;  // files whose writing fails
        int allowed;  // bytes they take first
    } failures[] = {
        {"game data cut in the middle", "SAVEDAT.SAV", 40},     {"header not written", "SAVEHDR.SAV", 0},
        {"statistics log not written", "LOG.SAV", 10},          {"description not written", "SAVEINF.SAV", 20},
        {"world state cut in the middle", "TESTWORLD.SAV", 64},
    };
    // Every round saves into the same slot, so a leftover of one failure that disturbed the next
    // save would show here as well.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        zInstallObjectFactory(new FailingFactory(f.marker, f.allowed));
        oCSavegameSlotWriter writer(manager, 4);
        ASSERT_TRUE(writer.Begin());
        // The results of the single steps are ignored on purpose. The writer has to remember a
        // failure in any of them, and Commit has to refuse for it, however far the caller went on.
        writer.WriteHeader("TESTWORLD\\TESTWORLD.VLK");
        if (zCArchiver* arc = writer.OpenGameData()) {
            arc->WriteInt("day", 9);
            arc->WriteInt("hour", 1);
            arc->WriteInt("min", 2);
            // 200 characters are more than the 40 bytes the first row allows, so the game data
            // cannot fit into the budget.
            arc->WriteString("padding", zSTRING(std::string(200, 'x')));
            writer.CloseGameData(arc);
        }
        oCWorld* world = MakeWorld(true);
        writer.WriteWorldState(*world, "TESTWORLD\\TESTWORLD.VLK");
        oplayer = nullptr;
        world->Release();
        oCStatisticsLog log;
        log.AppendStatisticsLine(oTStatisticsFigures(), 1, 9, 0);
        writer.WriteStatistics(log);
        auto* record = new oCSavegameInfo(4);
        record->title = "New game";
        record->timeDay = 9;
        // A refusal must leave both sides alone: the folder on disk and the record the manager
        // holds. The checks below look at each, and at a second manager that knows only the disk.
        EXPECT_FALSE(writer.Commit(record));
        record->Release();
        // From here on files write normally again, so the checks below judge the slot and not the
        // failing factory.
        zInstallObjectFactory(new oCObjectFactory());

        EXPECT_EQ(Files(Slot("savegame4")), oldFiles);
        EXPECT_EQ(menutest::ReadFile(Find(Slot("savegame4"), "savedat.sav")), oldData);
        EXPECT_EQ(manager.GetSlotInfo(4)->title, "Old game");
        EXPECT_EQ(Dirs().count("SAVEGAME4.NEW") + Dirs().count("SAVEGAME4.OLD"), 0u);
        oCSavegameManager restarted;
        restarted.Reinit();
        EXPECT_EQ(restarted.GetSlotInfo(4)->title, "Old game");
        oCSavegameSlotCheck check;
        EXPECT_TRUE(check.Run(restarted, 4)) << check.Problem();
    }
}

TEST_F(SavegameTest, AWriteProtectedSlotIsNotReplaced) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 5, "Protected");
    const fs::path slot = Slot("savegame5");
    const std::set<std::string> oldFiles = Files(slot);
    {
        // Through the file layer (the way root meets a protected slot too).
        zInstallObjectFactory(new ProtectingFactory("SAVEGAME5\\"));
        oCSavegameSlotWriter writer(manager, 5);
        EXPECT_FALSE(writer.Begin());
        zInstallObjectFactory(new oCObjectFactory());
    }
    EXPECT_EQ(Files(slot), oldFiles);
    EXPECT_EQ(manager.GetSlotInfo(5)->title, "Protected");
    // Root may write whatever the permission bits say, so the second half would fail for it. The
    // half above goes through the file layer and has already run.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not hold for root";
    // Read and execute let the folder be listed and its files opened, but no entry can be made or
    // removed in it.
    fs::permissions(slot, fs::perms::owner_read | fs::perms::owner_exec);
    oCSavegameSlotWriter writer(manager, 5);
    EXPECT_FALSE(writer.Begin());
    // Write permission has to come back before the tear-down, which could not empty the folder
    // without it.
    fs::permissions(slot, fs::perms::owner_all);
    EXPECT_EQ(Files(slot), oldFiles);
    EXPECT_EQ(manager.GetSlotInfo(5)->title, "Protected");
}

// A disk that fills up in the middle of the save (the save's own process
// may not grow a file beyond 2 KB, as on a full disk): the old slot stays
// whole and loadable, nothing half-written is left beside it.
TEST_F(SavegameTest, ADiskThatFillsUpDuringTheSaveKeepsTheOldSlot) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 6, "Before the disk filled");
    const fs::path slot = Slot("savegame6");
    const std::set<std::string> oldFiles = Files(slot);
    const std::string oldData = menutest::ReadFile(Find(slot, "savedat.sav"));
    // Runs in a child process because a lowered hard limit cannot be raised again without
    // privileges and would hold for the later tests. SIGXFSZ is ignored because its default action
    // ends the process; ignored, the write just fails. The exit codes tell the ends apart: 0 the
    // save was refused as it should be, 1 it claimed success, 2 Begin failed, 3 the limit could
    // not be set.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit;
            limit.rlim_cur = limit.rlim_max = 2048;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
            oCSavegameSlotWriter writer(manager, 6);
            if (!writer.Begin()) std::_Exit(2);
            writer.WriteHeader("TESTWORLD\\TESTWORLD.VLK");
            if (zCArchiver* arc = writer.OpenGameData()) {
                // The 8192 characters that follow exceed the limit of 2048 bytes, so the game data
                // file cannot be completed.
                arc->WriteInt("day", 9);
                arc->WriteString("padding", zSTRING(std::string(8192, 'x')));
                writer.CloseGameData(arc);
            }
            auto* record = new oCSavegameInfo(6);
            record->title = "After the disk filled";
            const bool saved = writer.Commit(record);
            record->Release();
            std::_Exit(saved ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Files(slot), oldFiles);
    EXPECT_EQ(menutest::ReadFile(Find(slot, "savedat.sav")), oldData);
    // The child left through _Exit, which runs no destructors. The staging folder therefore has to
    // be gone by the time Commit returns and may not wait for the end of the writer.
    EXPECT_EQ(Dirs().count("SAVEGAME6.NEW") + Dirs().count("SAVEGAME6.OLD"), 0u);
    oCSavegameManager restarted;
    // The child worked on its own copy of the manager, so the one in this process could not have
    // noticed a change. Only a manager that reads the disk again can tell what is in the slot.
    restarted.Reinit();
    EXPECT_EQ(restarted.GetSlotInfo(6)->title, "Before the disk filled");
    oCSavegameSlotCheck check;
    EXPECT_TRUE(check.Run(restarted, 6)) << check.Problem();
}

TEST_F(SavegameTest, AnInterruptedSwapIsPutRightWhenTheSlotsAreRead) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 6, "Before the crash");
    // The crash came between the two renames: only the replaced slot is left,
    // beside a half-written new one.
    fs::rename(Slot("savegame6"), saves / "savegame6.old");
    Put(saves / "savegame6.new" / "SAVEDAT.SAV", "half");
    oCSavegameManager restarted;
    // Reading the slots is what repairs the swap. With savegame6 missing, the .old folder becomes
    // the slot again, and the half-written .new is thrown away and never taken for a savegame.
    restarted.Reinit();
    EXPECT_EQ(restarted.GetSlotInfo(6)->title, "Before the crash");
    EXPECT_FALSE(Slot("savegame6").empty());
    EXPECT_EQ(Dirs().count("SAVEGAME6.NEW") + Dirs().count("SAVEGAME6.OLD"), 0u);
}

// A slot whose description cannot be read but which holds a savegame's
// files is shown as damaged, not as empty, with the file named in the log;
// it is not offered for loading, and a save into it keeps its files aside.
TEST_F(SavegameTest, ADamagedDescriptionMarksTheSlotAndSavingThereKeepsItsFiles) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 5, "Fifth");
    const fs::path file = Find(Slot("savegame5"), "saveinf.sav");
    ASSERT_FALSE(file.empty());
    const std::set<std::string> oldFiles = Files(Slot("savegame5"));
    // A folder that exists but holds none of a savegame's files: it separates "damaged" from a
    // folder with something else in it.
    Put(saves / "savegame7" / "NOTES.TXT", "not a savegame");
    const struct {
        const char* what;
        std::string description;  // "" removes the file
    } damage[] = {{"garbage", std::string("\x01\x02 not an archive \xff", 23)}, {"missing", ""}};
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        if (d.description.empty()) fs::remove(file);
        else Put(file, d.description);
        // The capture starts before Reinit, because the message comes while the slots are read and
        // not when the record is asked for.
        testsupport::LogCapture log;
        manager.Reinit();
        oCSavegameInfo* record = manager.GetSlotInfo(5);
        EXPECT_TRUE(record->IsDamaged());
        // A damaged slot is not valid either, so code that asks only IsValid leaves it out as it
        // does an empty one.
        EXPECT_FALSE(record->IsValid());
        EXPECT_EQ(log.Count("savegame5\\SAVEINF.SAV is damaged or missing; the slot shows as damaged"), 1)
            << testing::PrintToString(log.Lines());
        // Empty slots, and folders without a savegame's files, stay empty.
        EXPECT_FALSE(manager.GetSlotInfo(6)->IsDamaged());
        EXPECT_FALSE(manager.GetSlotInfo(7)->IsDamaged());
        oCSavegameSlotCheck check;
        EXPECT_FALSE(check.Run(manager, 5));
        EXPECT_NE(check.Problem().FindText("SAVEINF.SAV"), -1) << check.Problem();
    }

    MakeSavegame(manager, 5, "New fifth");
    EXPECT_EQ(Dirs().count("SAVEGAME5.DAMAGED"), 1u);
    // The last round of the loop removed the description, so the folder that was put aside holds
    // the old files without SAVEINF.SAV.
    std::set<std::string> kept = oldFiles;
    kept.erase("SAVEINF.SAV");
    EXPECT_EQ(Files(Slot("savegame5.damaged")), kept);
    oCSavegameManager restarted;
    restarted.Reinit();
    EXPECT_EQ(restarted.GetSlotInfo(5)->title, "New fifth");
    EXPECT_FALSE(restarted.GetSlotInfo(5)->IsDamaged());
    // Reading the slots clears away .new and .old folders but has to leave .damaged ones, as they
    // may hold the only copy of the player's files.
    EXPECT_EQ(Dirs().count("SAVEGAME5.DAMAGED"), 1u);
}

// ---- checks before a load -------------------------------------------------------------------

TEST(SavegameFiles, WorldNamesOfAHeader) {
    // A name passes if it is relative, stays below the world directory and ends in .VLK with
    // something before it. Case does not matter, the ending has to be the last one (X.VLK.EXE
    // fails), and a tab is refused. The last row but one shows that a bare ".VLK" after a folder
    // is no name.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"NEWWORLD\\NEWWORLD.VLK", true},
        {"world.vlk", true},
        {"..\\..\\x.vlk", false},
        {"A\\..\\..\\X.VLK", false},
        {"\\ABS\\X.VLK", false},
        {"/abs/x.vlk", false},
        {"C:\\X.VLK", false},
        {"X.3DS", false},
        {"X.VLK.EXE", false},
        {"", false},
        {"DIR\\.VLK", false},
        {"X\tY.VLK", false},
    };
    for (const auto& c : cases) EXPECT_EQ(oCSavegameFiles::IsAcceptableWorldName(c.name), c.accepted) << c.name;
    // The folder and the ending are dropped and the rest goes to upper case, so the state has the
    // same file name however the header spells the world.
    EXPECT_EQ(oCSavegameFiles::WorldStateFileName("newworld\\NewWorld.vlk"), "NEWWORLD.SAV");
}

TEST_F(SavegameTest, DamagedForeignOrIncompatibleSavegamesAreRefused) {
    oCSavegameManager manager;
    manager.Reinit();
    MakeSavegame(manager, 7, "Good");
    const fs::path slot = Slot("savegame7");
    // Reads the file whole, lets `change` alter the bytes and writes them back. Find looks the
    // name up on every call because the slot is deleted and copied again between the cases.
    auto edit = [&](const char* file, auto change) {
        const fs::path path = Find(slot, file);
        std::string bytes = menutest::ReadFile(path);
        change(bytes);
        Put(path, bytes);
    };
    // The rows with a flipped bit keep the file's length, so a look at sizes alone would let them
    // pass. Those that rewrite the header change a file that is otherwise well formed, and the
    // last one takes the state away altogether.
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"truncated game data", [&] { edit("savedat.sav", [](std::string& b) { b.resize(b.size() / 2); }); }},
        {"bit-flipped game data", [&] { edit("savedat.sav", [](std::string& b) { b[b.size() - 9] ^= 0x10; }); }},
        {"truncated world state", [&] { edit("testworld.sav", [](std::string& b) { b.resize(b.size() - 30); }); }},
        {"bit-flipped world state", [&] { edit("testworld.sav", [](std::string& b) { b[b.size() / 2] ^= 1; }); }},
        {"header naming a path above", [&] { edit("savehdr.sav", [](std::string& b) { b = "..\\..\\x.vlk\n"; }); }},
        {"header naming an absolute path", [&] { edit("savehdr.sav", [](std::string& b) { b = "\\X.VLK\n"; }); }},
        {"missing world state", [&] { fs::remove(Find(slot, "testworld.sav")); }},
    };
    const fs::path keep = saves / "keep";
    // Without a recursive option this copies the files directly in the folder, which is all a slot
    // has.
    fs::copy(slot, keep);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(slot);
        fs::copy(keep, slot);
        // The record is read while the slot is still whole, and the damage comes after it. The
        // checksums in memory are therefore those of the good files, and the check has to find the
        // difference itself.
        manager.Reinit();
        c.damage();
        oCSavegameSlotCheck check;
        EXPECT_FALSE(check.Run(manager, 7));
        EXPECT_FALSE(check.Problem().empty());
    }
    // A record of version 1.4 is refused before any file is opened.
    fs::remove_all(slot);
    fs::copy(keep, slot);
    edit("saveinf.sav",
         [](std::string& b) { b = std::regex_replace(b, std::regex("VersionMinor=int:\\d+"), "VersionMinor=int:4"); });
    // The version is judged from the record in memory, so the edited description has to be read
    // again first.
    manager.Reinit();
    oCSavegameSlotCheck check;
    EXPECT_FALSE(check.Run(manager, 7));
    // Without checksums in the record the files themselves are checked.
    fs::remove_all(slot);
    fs::copy(keep, slot);
    manager.Reinit();
    // Clears them in memory only; the file on disk still has them, and another Reinit would bring
    // them back.
    manager.GetSlotInfo(7)->checksums.clear();
    // The same check object has just refused a slot, so this also shows that Run starts afresh and
    // keeps nothing of the last result.
    EXPECT_TRUE(check.Run(manager, 7)) << check.Problem();
    edit("savedat.sav", [](std::string& b) { b.resize(b.size() / 2); });
    EXPECT_FALSE(check.Run(manager, 7));
}

TEST_F(SavegameTest, ASavegameWithoutAPlayerIsRefusedAndTheRunningPlayerStays) {
    oCSavegameManager manager;
    manager.Reinit();
    // The state holds an NPC, but none marked as the player. The files themselves are well formed,
    // so the check has to look into the world state to find this out.
    MakeSavegame(manager, 8, "Nobody", false);
    // Stands for the hero of a game in progress. Looking for a player in the savegame must not set
    // the global, or a refused load would leave the running game with another hero or none.
    auto* running = new SaveTestHero();
    oplayer = running;
    oCSavegameSlotCheck check;
    EXPECT_FALSE(check.Run(manager, 8));
    EXPECT_NE(check.Problem().find("player"), std::string::npos) << check.Problem();
    EXPECT_EQ(oplayer, running);
    oplayer = nullptr;
    running->Release();
}

// ---- the session's save and load ------------------------------------------------------------

namespace {

// Adds a running game to the savegame tree: a world file with one hero is written, a session is
// started and the world is opened in it. Most tests then set oplayer to Hero(), save through the
// game and load again, which replaces the world and makes earlier vob pointers useless.
class SessionSavegameTest : public SavegameTest {
protected:
    void SetUp() override {
        SavegameTest::SetUp();
        zoptions->SetString("INTERNAL", "gameScript", "");
        // The world file: one hero, the player (the world directory of the
        // test tree is the savegame directory).
        oCWorld* world = MakeWorld(true);
        // The position goes into the world file, so the hero of the opened world stands there. The
        // save and load test expects these three numbers back.
        oplayer->SetWorldPos(zVECTOR3(100, 200, 300));
        // Has to be on disk before the session opens it by name further down. The world it was
        // written from is then released and plays no further part.
        ASSERT_TRUE(world->WriteWorldFile("TESTWORLD.VLK", 1, 1, 0));
        oplayer = nullptr;
        world->Release();
        game = new oCGame();
        ogame = game;
        {
            testsupport::FatalCatcher fatal;
            game->StartSession();
        }
        // The game gets only a pointer. The manager is a member of the fixture and so outlives the
        // game, which TearDown deletes.
        game->SetSavegameManager(&manager);
        manager.Reinit();
        // The world alone, without the new game's scripts and player creation.
        ASSERT_TRUE(game->AsGameWorld()->OpenWorldFile("TESTWORLD.VLK", 0));
        game->CreateDefaultCamera();
    }
    void TearDown() override {
        // The game goes first, while the globals and the tree it was set up with are still there;
        // the pointers to it and to its hero are cleared straight after.
        delete game;
        ogame = nullptr;
        oplayer = nullptr;
        zCAICamera::GlobalCleanup();
        SavegameTest::TearDown();
    }
    // The hero of the running game (the one NPC of its world).
    oCNpc* Hero() const {
        // Answers the first NPC of the list, or null for an empty world. It has to be asked again
        // after a load, because the loaded world has a new hero object.
        oCWorld* world = game->AsGameWorld();
        for (oCNpc* npc : world->GetNpcList()) return npc;
        return nullptr;
    }
    // What the message view shows, newest line first.
    std::string Messages() const {
        // Each line is put in front of the text so far, so the last one in the list comes out
        // first. Without a message view the text is empty, which the tests take as "the player was
        // told nothing".
        std::string text;
        if (zCView::messageView)
            for (const zCViewText* line : zCView::messageView->GetTextLines())
                text = std::string(line->text) + " " + text;
        return text;
    }

    oCSavegameManager manager;
    oCGame* game = nullptr;
};

}  // namespace

TEST_F(SessionSavegameTest, SaveThenLoadRestoresThePlayer) {
    oCNpc* hero = Hero();
    ASSERT_NE(hero, nullptr);
    oplayer = hero;
    ASSERT_EQ(game->GetWorldFileName(), "TESTWORLD.VLK");
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    EXPECT_TRUE(Files(Slot("savegame2")).count("TESTWORLD.SAV"));

    // Moves the hero after the save. Without this the old position would still be right after a
    // load that restored nothing.
    hero->SetWorldPos(zVECTOR3(5, 5, 5));
    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    // The player is the one NPC of the loaded world.
    ASSERT_NE(oplayer, nullptr);
    EXPECT_EQ(Hero(), oplayer);
    // One NPC, not two: the hero of the world file must not appear beside the one from the
    // savegame.
    EXPECT_EQ(game->AsGameWorld()->GetNumListedNpcs(), 1);
    float x = 0, y = 0, z = 0;
    oplayer->GetWorldPosComponents(x, y, z);
    EXPECT_FLOAT_EQ(x, 100);
    EXPECT_FLOAT_EQ(y, 200);
    EXPECT_FLOAT_EQ(z, 300);
}

// A burning fire keeps burning through the save; its flame is not written
// with it, so the loaded fire (an interactive object loads in its rest
// state) has no flame left over that nothing could put out.
TEST_F(SessionSavegameTest, AFireBurnsOnThroughSaveAndLoadWithOneFlame) {
    oplayer = Hero();
    oCWorld* world = game->AsGameWorld();
    auto* flame = new zCVob();
    flame->SetObjectName("FLAME");
    world->InsertVob(flame);
    // The flame is put in the world only to be written to a file, then taken out again. From here
    // on a FLAME in the world can only come from the fire, which loads this tree by its name.
    ASSERT_TRUE(world->ExportVobSubtree("FIRETREE_TEST.VLK", flame, 0, 0));
    world->DetachVob(flame);
    flame->Release();
    auto* fire = new oCMobFire();
    fire->SetObjectName("CAMPFIRE");
    fire->SetFireVobtreeName("FIRETREE_TEST.VLK");
    world->InsertVob(fire);
    // Lights the fire, which loads the flame tree; until then it has no flame.
    fire->OnTrigger(fire, fire);
    ASSERT_NE(fire->GetFireVobtree(), nullptr);
    // Asks the game for its world on every call, so the same lambda counts in the loaded world
    // after the load. It counts all vobs of that name, including any the fire does not know of.
    const auto flames = [&] {
        std::vector<zCVob*> found;
        game->QueryWorld()->LookupVobsByName("FLAME", found);
        return found.size();
    };
    ASSERT_EQ(flames(), 1u);
    fire->Release();

    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    // The fire is still valid here though its reference was released, as the world holds it until
    // the load. The save has to leave the running fire as it was.
    EXPECT_NE(fire->GetFireVobtree(), nullptr) << "put out by the save";
    EXPECT_EQ(flames(), 1u);

    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    // The old pointer belongs to the world that was replaced, so the fire is looked up by name in
    // the new one.
    auto* loaded = zDYNAMIC_CAST<oCMobFire>(game->QueryWorld()->LookupVobByName("CAMPFIRE"));
    ASSERT_NE(loaded, nullptr);
    // The savegame keeps the fire burning: it comes back lit, with one flame.
    EXPECT_EQ(loaded->GetState(), 1);
    // Had the flame been saved with the world, the fire would light a second one beside it and the
    // count would be 2.
    EXPECT_EQ(flames(), 1u);
}

TEST_F(SessionSavegameTest, ARefusedLoadKeepsTheRunningGameAndTellsThePlayer) {
    oCNpc* hero = Hero();
    oplayer = hero;
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    const fs::path data = Find(Slot("savegame2"), "savedat.sav");
    const std::string bytes = menutest::ReadFile(data);
    // Cuts the last five bytes off the game data while the description stays as written, so the
    // slot is still listed as good and the refusal has to come from the check of its files.
    Put(data, bytes.substr(0, bytes.size() - 5));
    hero->SetWorldPos(zVECTOR3(5, 5, 5));
    EXPECT_FALSE(game->ReadSavegameSlot(0, true));  // the empty quick-save slot
    EXPECT_FALSE(game->ReadSavegameSlot(2, true));
    // The same object, not just an equal one: the load has to be refused before the running world
    // is given up.
    EXPECT_EQ(oplayer, hero);
    EXPECT_EQ(Hero(), hero);
    float x = 0, y = 0, z = 0;
    hero->GetWorldPosComponents(x, y, z);
    // 5 is where the test put the hero after the save; 100 would mean that the savegame had been
    // applied in part.
    EXPECT_FLOAT_EQ(x, 5);
    EXPECT_FALSE(Messages().empty());
}

// A load whose copy into the working slot fails tells the player the cause
// the copy met: a full disk is not called a write-protected folder.
TEST_F(SessionSavegameTest, ALoadThatCannotCopyTheSlotNamesTheCause) {
    oplayer = Hero();
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));
    // `told` ends the message that has to be logged, `notTold` is a phrase of the wrong cause that
    // must not appear.
    struct Case {
        int cause;
        const char* told;
        const char* notTold;
    };
    const Case cases[] = {
        {ENOSPC, "working copy. The disk is full.", "write-protected"},
        {EACCES, "working copy. Is the savegame folder write-protected?", "disk is full"},
        {EIO, "working copy.", "write-protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        testsupport::LogCapture log;
        // Only the copying of SAVEDAT.SAV fails. The file can still be read, so the check passes
        // and the load gets as far as the working copy.
        zInstallObjectFactory(new UncopiableFactory("SAVEDAT.SAV", c.cause));
        EXPECT_FALSE(game->ReadSavegameSlot(2, true));
        zInstallObjectFactory(new oCObjectFactory());
        const std::string told = std::string(
                                     "U: GAME: The savegame cannot be loaded: it could not be copied into the "
                                     "savegame folder's ") +
                                 c.told;
        // Exactly one message for each attempt; the capture is made anew in every round, so lines
        // of the last cause are not counted.
        EXPECT_EQ(log.Count(told), 1) << testing::PrintToString(log.Lines());
        EXPECT_EQ(log.Count(c.notTold), 0);
        EXPECT_FALSE(Messages().empty());
    }
    // With ordinary files again the same slot loads, so the three failed copies have left the slot
    // itself intact.
    EXPECT_TRUE(game->ReadSavegameSlot(2, true));
}

TEST_F(SessionSavegameTest, AFailedSaveTellsThePlayer) {
    oplayer = Hero();
    // 30 bytes let the game data begin and then fail, so the save breaks after files have already
    // been written to the staging folder.
    zInstallObjectFactory(new FailingFactory("SAVEDAT.SAV", 30));
    EXPECT_FALSE(game->WriteSavegameSlot(3, true));
    zInstallObjectFactory(new oCObjectFactory());
    // Slot 3 was empty before. A failed first save must not leave a folder there, since the next
    // reading of the slots could take it for a savegame.
    EXPECT_TRUE(Slot("savegame3").empty());
    EXPECT_FALSE(Messages().empty());
}

// ---- statistics log ------------------------------------------------------------------------------

TEST(StatisticsLog, LinesCountGameMinutesFromTheFirstMorning) {
    oTStatisticsFigures hero;
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so the line is right only
    // if experience is printed as unsigned.
    hero.level = 3, hero.experience = 4000000000u, hero.learnPoints = 7, hero.guild = "Militia";
    hero.strength = 20, hero.dexterity = 15, hero.maxHitpoints = 100, hero.maxMana = 5;
    hero.oneHanded = 1, hero.acrobatic = 1;
    const struct {
        // The count starts on day 0 at 8:00. Day 1, 9:30 is 1440 + 570 - 480 = 1530 minutes; 7:00
        // on the first day lies before the start and gives -60.
        int day, hour, minute;
        const char* minutes;
    } cases[] = {{0, 8, 0, "0"}, {1, 9, 30, "1530"}, {0, 7, 0, "-60"}};
    for (const auto& c : cases) {
        const zSTRING line = oCStatisticsLog::FormatLine(hero, c.day, c.hour, c.minute);
        EXPECT_EQ(line.substr(0, line.find('\t')), c.minutes);
        // Every one of the 21 fields is ended by a tab, the last one too, so the number of tabs is
        // the number of fields.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 21);
        EXPECT_EQ(line.back(), '\n');
    }
    // The order is minutes, day, hour, minute, level, experience, learn points, guild, strength,
    // dexterity, hit points and mana, then nine skill columns. oneHanded fills the first of the
    // nine and acrobatic the last.
    EXPECT_EQ(oCStatisticsLog::FormatLine(hero, 1, 9, 30),
              "1530\t1\t9\t30\t3\t4000000000\t7\tMilitia\t20\t15\t100\t5\t1\t0\t0\t0\t0\t0\t0\t0\t1\t\n");

    oCStatisticsLog log;
    log.AppendStatisticsLine(hero, 0, 10, 59);
    log.AppendStatisticsLine(hero, 0, 11, 0);
    // A line is kept only if its hour differs from the last one logged. 10:59 and 11:00 both
    // count, 11:30 does not, and neither does 11:00 on the next day, as the hour alone is
    // compared. That makes two lines.
    log.AppendStatisticsLine(hero, 0, 11, 30);
    log.AppendStatisticsLine(hero, 1, 11, 0);
    EXPECT_EQ(log.GetLines().size(), 2u);
    log.Clear();
    EXPECT_TRUE(log.GetLines().empty());
    // Clear also forgets the hour; otherwise a new game could lose its first line to the last hour
    // of the old one.
    EXPECT_EQ(log.GetLastLoggedHour(), 0);
}

TEST_F(SavegameTest, TheStatisticsLogTravelsWithTheSavegame) {
    const zSTRING dir = "\\SAVES\\";
    oCStatisticsLog log;
    EXPECT_TRUE(log.WriteStatisticsLog(dir));
    // A log without lines still writes its header, so the file is there in every savegame.
    EXPECT_EQ(menutest::ReadFile(Find(saves, "log.sav")), oCStatisticsLog::kHeader);
    // Reading drops the header and blank lines and turns CR LF into a plain line feed, so the
    // lines come back in the form FormatLine gives them.
    Put(Find(saves, "log.sav"), std::string(oCStatisticsLog::kHeader) + "1\tline\t\n\n2\tline\t\r\n");
    EXPECT_TRUE(log.ReadStatisticsLog(dir));
    EXPECT_EQ(log.GetLines(), (std::vector<zSTRING>{"1\tline\t\n", "2\tline\t\n"}));
    fs::remove(Find(saves, "log.sav"));
    EXPECT_FALSE(log.ReadStatisticsLog(dir));
    // A failed read empties the list too. Otherwise the lines of the game before would go into the
    // next savegame.
    EXPECT_TRUE(log.GetLines().empty());
}

// ---- thumbnails ---------------------------------------------------------------------------------

TEST_F(SavegameTest, TheThumbnailIsA256SquareOf16BitPixels) {
    zCTexConGeneric screen;
    zTTexInfo info;
    info.format = zTEXFMT_RGB888;
    // Neither square nor 16-bit, so both the size and the pixel format have to be converted for
    // the checks below to hold.
    info.width = 40, info.height = 30, info.mipCount = 1;
    ASSERT_TRUE(screen.SetTextureInfo(info));
    ASSERT_TRUE(screen.Lock(zTEX_LOCK_WRITE));
    void* pixels = nullptr;
    int pitch = 0;
    ASSERT_TRUE(screen.GetTextureBuffer(0, pixels, pitch));
    // Rows are stepped by the pitch, which may be larger than width times pixel size, so the
    // buffer is pitch x 30 bytes and not 40 x 3 x 30.
    std::memset(pixels, 0x80, static_cast<size_t>(pitch) * 30);
    screen.Unlock();

    auto* thumbRecord = new oCSavegameInfo(9);
    oCSavegameInfo& record = *thumbRecord;
    // No savegame was written to slot 9 in this test, so the folder for the thumbnail is made by
    // hand.
    fs::create_directories(saves / "savegame9");
    EXPECT_TRUE(record.UpdateThumbnail(&screen));
    zCTexConGeneric read;
    ASSERT_TRUE(oCSavegameInfo::ReadThumbnailFile("\\SAVES\\SAVEGAME9\\THUMB.SAV", read));
    const zTTexInfo got = read.GetTextureInfo();
    EXPECT_EQ(got.width, 256);
    EXPECT_EQ(got.height, 256);
    EXPECT_EQ(got.mipCount, 1);
    EXPECT_EQ(got.format, zTEXFMT_RGB565);
    // A damaged file gives no picture.
    const fs::path file = Find(Slot("savegame9"), "thumb.sav");
    Put(file, menutest::ReadFile(file).substr(0, 100));
    EXPECT_FALSE(oCSavegameInfo::ReadThumbnailFile("\\SAVES\\SAVEGAME9\\THUMB.SAV", read));
    // After a file that cannot be read the record has no picture, so the menu shows none instead
    // of an outdated one.
    record.LoadThumbnail();
    EXPECT_EQ(record.GetThumbnail(), nullptr);
    thumbRecord->Release();
}

// ---- the savegame menu -------------------------------------------------------------------------

TEST(SavegameMenu, SlotItemsByTheirNumber) {
    // The number is read after "_SLOT", which needs something before it: "_SLOT3" gives -1. No
    // digits read as 0, so SLOTX is slot 0. Numbers outside 0 to 20 give -1, and so does one too
    // long for an int.
    const struct {
        const char* name;
        int slot;
    } cases[] = {
        {"MENUITEM_SAVE_SLOT12", 12},
        {"MENUITEM_SAVE_SLOT0", 0},
        {"MENUITEM_SAVE_SLOT20", 20},
        {"MENUITEM_SAVE_SLOT21", -1},
        {"MENUITEM_SAVE_SLOT-1", -1},
        {"MENUITEM_SAVE_SLOTX", 0},
        {"_SLOT3", -1},
        {"MENUITEM_BACK", -1},
        {"M_SLOT99999999999999999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(oCMenuSavegame::SlotNumberOfName(c.name), c.slot) << c.name;
    EXPECT_EQ(oCMenuSavegame::GetMenuItemSlotNr(nullptr), -1);
}

TEST_F(SavegameTest, TheMenuShowsTheSlotsAndTakesTypedTitlesBack) {
    StartMenus();
    oCSavegameManager manager;
    manager.Reinit();
    auto* record = new oCSavegameInfo(1);
    record->title = "First";
    record->worldName = "NEWWORLD";
    record->timeDay = 3, record->timeHour = 7, record->timeMin = 5;
    record->playTimeSeconds = 7500;
    manager.SetSlotInfo(1, record);
    record->Release();

    oCMenuSavegame menu("MENU_SAVEGAME_SAVE", oCMenuSavegame::MODE_SAVE);
    menu.SetSavegameManager(&manager);
    menu.LayoutItems();
    // The cast gives both return statements the type zCMenuItem*, which a lambda with a deduced
    // return type needs. The dereferences below rely on the name being there.
    auto item = [&](const char* name) {
        for (int i = 0; i < menu.GetNumItems(); ++i)
            if (menu.GetItem(i)->GetName() == name) return menu.GetItem(i);
        return static_cast<zCMenuItem*>(nullptr);
    };
    ASSERT_NE(item("MENUITEM_SAVE_SLOT1"), nullptr);
    EXPECT_EQ(item("MENUITEM_SAVE_SLOT1")->GetTextLine(0), "First");
    EXPECT_EQ(item("MENUITEM_SAVE_SLOT12")->GetTextLine(0), "---");
    // The quick-save slot shows a fixed label and not the title of its record, which is still
    // "---" at the end of this test.
    EXPECT_EQ(item("MENUITEM_SAVE_SLOT0")->GetTextLine(0), "Quick save");
    for (const char* name : {"MENUITEM_SAVE_SLOT1", "MENUITEM_SAVE_SLOT0", "MENUITEM_SAVE_SLOT12"}) {
        EXPECT_TRUE(item(name)->IsSelectable()) << name;
        EXPECT_FALSE(item(name)->HasFlag(ITEM_TEXT_CENTRED)) << name;
    }
    // The first item is slot 1: its details are shown.
    EXPECT_EQ(menu.GetSelectedSlot(), 1);
    EXPECT_EQ(item(oCMenuSavegame::kPlayTimeItem)->GetTextLine(0), "2h 5min");
    EXPECT_EQ(item(oCMenuSavegame::kLevelItem)->GetTextLine(0), "Newworld");
    EXPECT_EQ(item(oCMenuSavegame::kGameTimeItem)->GetTextLine(0), "3 - 7:05");
    EXPECT_EQ(item(oCMenuSavegame::kDateItem)->GetTextLine(0), manager.GetSlotInfo(1)->saveDate);

    // The cursor on the back item: no slot, empty details.
    menu.HandleInput(KEY_DOWNARROW);
    menu.HandleInput(KEY_DOWNARROW);
    menu.HandleInput(KEY_DOWNARROW);
    EXPECT_EQ(menu.GetSelectedSlot(), -1);
    // These are the texts of a record without data, so nothing of slot 1 is left standing while no
    // slot is selected.
    EXPECT_EQ(item(oCMenuSavegame::kPlayTimeItem)->GetTextLine(0), "0h 0min");
    EXPECT_EQ(item(oCMenuSavegame::kLevelItem)->GetTextLine(0), "");
    EXPECT_EQ(item(oCMenuSavegame::kGameTimeItem)->GetTextLine(0), "");

    // A typed title reaches the record on closing; shown labels do not.
    item("MENUITEM_SAVE_SLOT12")->SetTextLine("Typed", 0, false);
    // SetTitle refuses the tab, so closing the menu has to keep "First" and not store an altered
    // or empty title.
    item("MENUITEM_SAVE_SLOT1")->SetTextLine("bad\ttitle", 0, false);
    menu.Dismiss();
    EXPECT_EQ(manager.GetSlotInfo(12)->title, "Typed");
    EXPECT_EQ(manager.GetSlotInfo(1)->title, "First");
    // The label "Quick save" stands in the item like a typed title would, but must not be taken
    // over into the record.
    EXPECT_EQ(manager.GetSlotInfo(0)->title, "---");
}

// ---- the menu and saving allowed ------------------------------------------------------------

TEST(SavegameEntry, MenuAndSavingAllowedByTheGameState) {
    using C = CGameManager::MenuConditions;
    // The plainest state in which menu and saving are both allowed. Each row changes this one, so
    // a refusal comes from what the row sets.
    auto base = [] {
        C c;
        c.player = c.sessionWithCamera = true;
        return c;
    };
    // In no row is saving allowed without the menu. The body state joins a low number with flag
    // bits: 2048 | 1 rules out saving only, while 2048 | 10 also loses the menu, because the
    // falling under the flag still counts. The bit 256 alone changes nothing.
    const struct {
        const char* what;
        std::function<void(C&)> set;
        bool menu, saving;
    } cases[] = {
        {"walking", [](C& c) { c.bodyState = 1; }, true, true},
        {"no player", [](C& c) { c.player = false; }, false, false},
        {"no camera", [](C& c) { c.sessionWithCamera = false; }, false, false},
        {"falling", [](C& c) { c.bodyState = 10; }, false, false},
        {"in the inventory", [](C& c) { c.bodyState = 13; }, false, false},
        {"pickpocketing", [](C& c) { c.bodyState = 20; }, false, false},
        {"global cutscene", [](C& c) { c.globalCutscene = true; }, false, false},
        {"partner talking", [](C& c) { c.partnerInTalkState = true; }, false, false},
        {"conversation running", [](C& c) { c.conversationFinished = false; }, false, false},
        {"trading", [](C& c) { c.exchangeScreenOpen = true; }, false, false},
        {"inventory screen", [](C& c) { c.inventoryOpen = true; }, false, false},
        {"sitting", [](C& c) { c.bodyState = 11; }, true, false},
        {"lying", [](C& c) { c.bodyState = 12; }, true, false},
        {"using an object", [](C& c) { c.bodyState = 15; }, true, false},
        {"casting", [](C& c) { c.bodyState = 28; }, true, false},
        {"taking an item", [](C& c) { c.bodyState = 17; }, true, false},
        {"controlled", [](C& c) { c.bodyState = 2048 | 1; }, true, false},
        {"transformed", [](C& c) { c.bodyState = 4096; }, true, false},
        {"modifier 8192", [](C& c) { c.bodyState = 8192; }, true, false},
        {"drunk", [](C& c) { c.bodyState = 256; }, true, true},
        {"dying", [](C& c) { c.lifelessTransition = true; }, true, false},
        {"dead, lying still", [](C& c) { c.lifeless = true; }, true, false},
        {"falling while controlled", [](C& c) { c.bodyState = 2048 | 10; }, false, false},
    };
    for (const auto& c : cases) {
        C conditions = base();
        c.set(conditions);
        // Starts as true, so a row that expects false passes only if the function has written the
        // answer itself.
        bool saving = true;
        EXPECT_EQ(CGameManager::DecideMenuAllowed(conditions, saving), c.menu) << c.what;
        EXPECT_EQ(saving, c.saving) << c.what;
    }
}

TEST(SavegameEntry, QuickSaveAndLoadKeys) {
    constexpr int F5 = 63, F9 = 67, ESC = 1;
    // Control and test mode have to agree: both or neither let the keys work, either one alone
    // does not. Loading asks for less than saving: F9 works without a world and while saving is
    // not allowed, F5 needs both. A key that is held down does not repeat.
    const struct {
        const char* what;
        int key;
        bool enabled, newPress, control, testMode, world, saving;
        CGameManager::QuickKeyAction action;
    } cases[] = {
        {"F5 saves", F5, true, true, false, false, true, true, CGameManager::QUICK_SAVE},
        {"F9 loads", F9, true, true, false, false, false, false, CGameManager::QUICK_LOAD},
        {"keys off (the default)", F5, false, true, false, false, true, true, CGameManager::QUICK_NONE},
        {"F9 with keys off", F9, false, true, false, false, true, true, CGameManager::QUICK_NONE},
        {"held, not newly pressed", F5, true, false, false, false, true, true, CGameManager::QUICK_NONE},
        {"control outside test mode", F5, true, true, true, false, true, true, CGameManager::QUICK_NONE},
        {"control outside test mode, F9", F9, true, true, true, false, true, true, CGameManager::QUICK_NONE},
        {"test mode without control", F5, true, true, false, true, true, true, CGameManager::QUICK_NONE},
        {"test mode with control", F5, true, true, true, true, true, true, CGameManager::QUICK_SAVE},
        {"test mode with control, F9", F9, true, true, true, true, true, true, CGameManager::QUICK_LOAD},
        {"no world", F5, true, true, false, false, false, true, CGameManager::QUICK_NONE},
        {"saving not allowed", F5, true, true, false, false, true, false, CGameManager::QUICK_NONE},
        {"another key", ESC, true, true, false, false, true, true, CGameManager::QUICK_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGameManager::DecideQuickKey(c.key, c.enabled, c.newPress, c.control, c.testMode, c.world, c.saving),
                  c.action)
            << c.what;
}

// ---- fuzz seeds -------------------------------------------------------------------------------

// Writes the seeds of the savegame fuzz target (fuzz/savegame_fuzz.cpp) into
// the folder VELKOR_WRITE_SAVEGAME_SEEDS names: slots as the writer makes
// them, each file ended by the target's marker.
TEST_F(SavegameTest, WritesTheSavegameFuzzSeeds) {
    const char* out = std::getenv("VELKOR_WRITE_SAVEGAME_SEEDS");
    // Without the variable the test is skipped, so ordinary runs write nothing outside the
    // temporary tree.
    if (!out) GTEST_SKIP() << "set VELKOR_WRITE_SAVEGAME_SEEDS to a folder to write the seeds";
    oCSavegameManager manager;
    manager.Reinit();
    zCTexConGeneric screen;
    zTTexInfo picture;
    picture.format = zTEXFMT_RGB565;
    picture.width = picture.height = picture.refWidth = picture.refHeight = 8;
    picture.mipCount = 1;
    screen.SetTextureInfo(picture);
    {
        oCSavegameSlotWriter writer(manager, 1);
        ASSERT_TRUE(writer.Begin());
        writer.WriteHeader("TESTWORLD\\TESTWORLD.VLK");
        zCArchiver* arc = writer.OpenGameData();
        ASSERT_NE(arc, nullptr);
        arc->WriteInt("day", 2);
        arc->WriteInt("hour", 13);
        arc->WriteInt("min", 45);
        arc->WriteChunkStart("guilds", 0);
        arc->WriteInt("count", 3);
        arc->WriteChunkEnd();
        writer.CloseGameData(arc);
        // The fuzz target knows the game's classes only: plain NPCs, the
        // player with talents, overlays, items, a sheathed weapon and an
        // enemy, so that every list of the NPC's savegame form is there.
        auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        auto* npc = new oCNpc();
        auto* foe = new oCNpc();
        world->InsertVob(npc);
        world->InsertVob(foe);
        // Marks this NPC as the player in the state written below, as MakeWorld does for the other
        // tests; it is cleared again before the world goes.
        oplayer = npc;
        npc->AssignTalentSkill(oCNpcTalent::NPC_TAL_ACROBAT, 1);
        npc->AssignTalentValue(3, 5);
        npc->ApplyOverlay("HUMANS_RELAXED.MDS");
        auto* sword = new oCItem();
        sword->AddFlags(oCItem::ITEM_MELEE);
        auto* coin = new oCItem();
        npc->StoreInInventory(sword);
        npc->StoreInInventory(coin);
        // The sword has to be in the inventory before it can be put on. The coin stays unequipped,
        // so the savegame has an item of either kind.
        npc->EquipItem(sword);
        foe->AssignAttribute(oCNpc::ATR_HITPOINTS, 4);
        foe->AssignEnemy(npc);
        writer.WriteWorldState(*world, "TESTWORLD\\TESTWORLD.VLK");
        oplayer = nullptr;
        // Gives up the references from `new`. The world and the inventory hold their own, so the
        // objects live until the world is released after it.
        for (zCObject* object : std::initializer_list<zCObject*>{sword, coin, foe, npc}) object->Release();
        world->Release();
        oCStatisticsLog log;
        oTStatisticsFigures hero;
        hero.guild = "Militia";
        log.AppendStatisticsLine(hero, 0, 9, 0);
        // Another hour than the line before, or the log would drop it and the seed would hold one
        // line only.
        log.AppendStatisticsLine(hero, 0, 10, 0);
        writer.WriteStatistics(log);
        auto* record = new oCSavegameInfo(1);
        record->title = "Seed";
        record->worldName = "TESTWORLD";
        record->timeDay = 2, record->timeHour = 13, record->timeMin = 45;
        record->playTimeSeconds = 7500;
        // Has to come before Commit, as it puts a further file into the staged slot.
        writer.WriteThumbnail(*record, &screen);
        ASSERT_TRUE(writer.Commit(record));
        record->Release();
    }
    const fs::path slot = Slot("savegame1");
    auto part = [&](const char* name) { return menutest::ReadFile(Find(slot, name)); };
    // The marker follows each part, the last one too, so the number of markers equals the number
    // of files.
    auto join = [](const std::vector<std::string>& parts) {
        std::string seed;
        for (const std::string& p : parts) seed += p + "#~~#";
        return seed;
    };
    const std::string info = part("saveinf.sav"), header = part("savehdr.sav"), data = part("savedat.sav"),
                      log = part("log.sav"), state = part("testworld.sav");
    // An 8 x 8 thumbnail keeps the seeds small (the reader takes up to 256 x 256).
    std::string thumb;
    {
        // Writes the small picture straight to memory in the texture format. The slot's own
        // thumbnail is scaled to 256 x 256 and would make up nearly the whole seed.
        auto* format = new zCTextureFileFormatInternal();
        zCTexStreamMemory memory;
        EXPECT_TRUE(format->SaveToStream(memory, &screen));
        format->Release();
        thumb.assign(memory.bytes.begin(), memory.bytes.end());
    }
    // 1.4 is just below the limit of 1.5, so this seed reaches the refusal of old savegames with
    // everything else intact.
    const std::string old = std::regex_replace(info, std::regex("VersionMinor=int:\\d+"), "VersionMinor=int:4");
    // The place of a part tells which file it is, so parts can be left off at the end only: the
    // seed without log and thumbnail has no world state either. The header SAVEDAT.VLK gives the
    // state file name SAVEDAT.SAV, the same as the game data's.
    const std::vector<std::pair<const char*, std::string>> seeds = {
        {"slot", join({info, header, data, log, thumb, state})},
        {"slot-without-log-and-thumbnail", join({info, header, data})},
        {"old-version", join({old, header, data, log, thumb, state})},
        {"header-above-the-world-directory", join({info, "..\\..\\x.vlk\n", data, log, thumb, state})},
        {"header-naming-the-game-data", join({info, "SAVEDAT.VLK\n", data, log, thumb, state})},
    };
    fs::create_directories(out);
    for (const auto& [name, bytes] : seeds) std::ofstream(fs::path(out) / name, std::ios::binary) << bytes;
}

// The dialogue infos' told flags travel with the savegame; everything else
// comes from the script the list is rebuilt from.
TEST_F(SessionSavegameTest, ToldInfosComeBackWithTheSavegame) {
    oplayer = Hero();
    ASSERT_NE(oplayer, nullptr);
    // The session found no game script: a script of two infos stands in.
    zCScriptParser& p = game->GetGameParser();
    // The parser is emptied first, so the two instances below are the only infos the list can be
    // built from.
    p.ClearAll();
    ASSERT_EQ(
        p.CompileSourceText("INFOS.D",
                            "CLASS C_INFO { VAR INT NPC; VAR INT NR; VAR INT IMPORTANT; VAR FUNC CONDITION;\n"
                            "  VAR FUNC INFORMATION; VAR STRING DESCRIPTION; VAR INT TRADE; VAR INT PERMANENT; };\n"
                            "INSTANCE INFO_A(C_INFO) { NR = 2; }; INSTANCE INFO_B(C_INFO) { NR = 1; };\n"),
        0)
        << zScriptLastError();
    p.LinkCode();
    game->RebuildInfoList();
    ASSERT_EQ(game->GetInfoList()->GetCount(), 2);
    // Running the information is what marks INFO_A as told; INFO_B stays untold to show that the
    // flags are kept for each info on its own.
    game->GetInfoList()->FindByInstanceIndex(p.FindSymbolIndex("INFO_A"))->RunInformation(p);
    manager.GetSlotInfo(2)->timeDay = 1;
    ASSERT_TRUE(game->WriteSavegameSlot(2, true));

    // Builds the list anew, which sets both flags back to 0. A 1 after the load can therefore only
    // come from the savegame.
    game->RebuildInfoList();
    ASSERT_EQ(game->GetInfoList()->QueryToldState(p.FindSymbolIndex("INFO_A")), 0);
    ASSERT_TRUE(game->ReadSavegameSlot(2, true));
    // Asked for again after the load, as the list may have been rebuilt with it. The infos are
    // found by their symbol index, which stays the same because the script was not compiled again.
    const oCInfoManager* infos = game->GetInfoList();
    ASSERT_EQ(infos->GetCount(), 2);
    EXPECT_EQ(infos->QueryToldState(p.FindSymbolIndex("INFO_A")), 1);
    EXPECT_EQ(infos->QueryToldState(p.FindSymbolIndex("INFO_B")), 0);
}
