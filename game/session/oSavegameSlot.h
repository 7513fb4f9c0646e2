// What the session writes into a savegame slot and reads back, and the
// checks a slot passes before a load touches the running game.
//
// A slot of the session holds:
//   "savehdr.sav"  one text line: the file name of the world the player is
//                  in, relative to the world directory ("NEWWORLD\NEWWORLD.VLK")
//   "savedat.sav"  the global game data: a binary-safe archive with the
//                  savegame flag ("day", "hour", "min", then the parts of the
//                  game's managers)
//   <world>.sav    one state file per visited world (its base name + ".SAV")
//   "log.sav"      the statistics log
//
// Writing goes through oCSavegameSlotWriter: for a save slot (0..20) every
// file is written into the slot's new sibling directory, which replaces the
// slot only when all of it was written (oCSavegameManager::CommitSlotWrite);
// the working slot "current" (-1) is written in place, each file replaced
// whole.
//
// Reading is checked first (oCSavegameSlotCheck): the slot's record, its
// header with a world name below the world directory, its game data archive
// and the state file of the world the header names must all be sound before
// anything of the running game is cleared.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class oCSavegameInfo;
class oCSavegameManager;
class oCStatisticsLog;
class zCArchiver;
class zCTextureExchange;
class zCWorld;
class oCWorld;

class oCSavegameFiles {
public:
    static const char* const kHeaderFile;  // "SAVEHDR.SAV"
    static const char* const kGameDataFile;  // "SAVEDAT.SAV"
    // Longest world name a header may hold.
    static constexpr int kMaxWorldNameLength = 240;

    // A world name a savegame may name: relative to the world directory, no
    // drive, no leading separator, no "..", no control characters, and the
    // world file extension ".VLK".
    static bool IsAcceptableWorldName(const zSTRING& name);
    // The state file name of a world: its base name + ".SAV" (upper case).
    static zSTRING WorldStateFileName(const zSTRING& worldFileName);

    // "savehdr.sav" in a directory (a full engine path ending with a
    // backslash): the world name and a line feed. False when not written
    // whole (an old file stays as it was).
    static bool WriteHeader(const zSTRING& directory, const zSTRING& worldFileName);
    // The world name of a directory's "savehdr.sav"; false (logged) when the
    // file is missing or names a world a savegame may not name.
    static bool ReadHeader(const zSTRING& directory, zSTRING& worldFileName);

    // "savedat.sav" of a directory, opened for writing (binary-safe,
    // savegame flag) or reading; null (logged) when it cannot be opened, or,
    // for reading, when it is no savegame archive.
    static zCArchiver* OpenGameDataForWriting(const zSTRING& directory);
    static zCArchiver* OpenGameDataForReading(const zSTRING& directory);
    // Closes and releases the archive; true when it was written or read
    // without damage.
    static bool CloseGameData(zCArchiver* arc);

    // The CRC-32 of a file; false when it cannot be read.
    static bool FileChecksum(const zSTRING& path, uint32_t& crc);
    // The checksum list of files of a directory: "NAME:crc;" for each (crc in
    // eight hexadecimal digits); empty when a file cannot be read.
    static zSTRING MakeChecksums(const zSTRING& directory, const std::vector<zSTRING>& names);
    // Whether every file of a checksum list is in the directory with its
    // checksum; false (the file's name in `mismatch`) otherwise, and for a
    // list that names anything but plain files.
    static bool VerifyChecksums(const zSTRING& directory, const zSTRING& list, zSTRING& mismatch);
};

// Writes one savegame. For a save slot the files go into the slot's new
// sibling directory (a copy of "current" to begin with) until Commit swaps it
// in; for "current" (-1) they go straight into it. Every step records its
// failure: Commit refuses a savegame in which any write failed and keeps the
// old slot.
class oCSavegameSlotWriter {
public:
    oCSavegameSlotWriter(oCSavegameManager& manager, int slot);
    // Drops a savegame that was not committed.
    ~oCSavegameSlotWriter();
    oCSavegameSlotWriter(const oCSavegameSlotWriter&) = delete;
    oCSavegameSlotWriter& operator=(const oCSavegameSlotWriter&) = delete;

    // Opens the savegame; false (logged) when it cannot be.
    bool Begin();
    bool IsOpen() const { return open; }
    int GetSlot() const { return slot; }
    // The directory the files go into (a full engine path ending with a
    // backslash).
    zSTRING GetDirectory() const;

    bool WriteHeader(const zSTRING& worldFileName);
    // The world's state file, written by the world in savegame form.
    bool WriteWorldState(zCWorld& world, const zSTRING& worldFileName);
    // "savedat.sav"; the caller writes its entries and hands it back.
    zCArchiver* OpenGameData();
    bool CloseGameData(zCArchiver* arc);
    bool WriteStatistics(const oCStatisticsLog& log);
    bool WriteThumbnail(oCSavegameInfo& record, zCTextureExchange* picture);
    // Marks the savegame as failed (a step of the caller went wrong).
    void Fail(const zSTRING& why);
    bool HasFailed() const { return failed; }

    // Swaps the savegame in for the slot with the record as its description
    // (the record, which gets the checksums of the header, the game data and
    // the world state, then takes the slot's place in memory). For "current"
    // there is nothing to swap. False when any step failed: the slot and its
    // record stay as they were.
    bool Commit(oCSavegameInfo* record);

private:
    bool Note(bool ok, const char* what);

    oCSavegameManager& manager;
    int slot;
    bool open = false;
    bool failed = false;
    bool committed = false;
    // The files a load reads, as written (their checksums go into the record).
    std::vector<zSTRING> checkedFiles;
};

// The checks of a slot before it is loaded. Run answers whether the slot can
// be loaded; Problem says why not (a text for the player and the log).
class oCSavegameSlotCheck {
public:
    // Most NPC and object counts a state file may name are bounded by the
    // world's reader; this check reads the archives once through.
    bool Run(oCSavegameManager& manager, int slot);

    // For a slot's directory alone (no record), as the load of a copied slot
    // checks "current".
    bool RunOnDirectory(const zSTRING& directory);

    const zSTRING& Problem() const { return problem; }
    const zSTRING& WorldFileName() const { return worldFileName; }
    int Day() const { return day; }
    int Hour() const { return hour; }
    int Minute() const { return minute; }

private:
    bool Refuse(const zSTRING& why);
    bool CheckGameData(const zSTRING& directory);
    bool CheckWorldState(const zSTRING& directory);

    zSTRING problem;
    zSTRING worldFileName;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// After a load every NPC in the world settles: the dead lie as they fell
// (a dead NPC that was swimming or diving plays "S_DROWNED" without physics,
// one on land "S_DEADB"), the living are put back onto the floor.
void oSettleLoadedNpcs(oCWorld& gameWorld);
