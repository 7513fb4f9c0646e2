// Savegame slots. Below the savegame directory (DIR_SAVEGAMES) each slot has
// a directory of its own: "savegame1\" to "savegame20\" for the twenty save
// slots, "quicksave\" for slot 0 and "current\" (slot -1) for the running
// game's working state. A slot holds its description "saveinf.sav"
// (oCSavegameInfo, an ASCII archive), its thumbnail "thumb.sav" (a 256 x 256
// texture in the engine's texture file format) and what the session writes
// into it (the header "savehdr.sav", the game data "savedat.sav", one state
// file per visited world and the statistics log "log.sav").
//
// Slot directories come from slot numbers only; nothing typed or read from a
// file ever becomes part of a path here.
//
// Saving never writes into the slot it replaces: the new savegame is written
// into a sibling directory ("savegame3.new\"), and only when every file of it
// was written whole is it swapped in by renaming ("savegame3\" becomes
// "savegame3.old\", the new directory becomes "savegame3\", then the old one
// is deleted). A failed step leaves the old slot and its record untouched.
// Leftovers of an interrupted swap are put right when the slots are read.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"

#include <array>
#include <cstdint>

class zCTexture;
class zCTextureExchange;
class zCTexConGeneric;

class oCSavegameInfo : public zCObject {
    zCLASS_DECLARATION(oCSavegameInfo)
public:
    // The program's version, written into every record.
    static constexpr int kVersionMajor = 1;
    static constexpr int kVersionMinor = 28;
    // Side of the thumbnail picture.
    static constexpr int kThumbnailSide = 256;

    explicit oCSavegameInfo(int slot = -1);
    ~oCSavegameInfo() override;
    oCSavegameInfo(const oCSavegameInfo&) = delete;
    oCSavegameInfo& operator=(const oCSavegameInfo&) = delete;

    // Targets the record at a slot: its directory ("quicksave\" for 0,
    // "savegameN\" for 1..20, empty otherwise), play time 0, compatible. The
    // title, world, times and date are kept.
    void SetSlot(int slot);
    int GetSlot() const { return slot; }
    zSTRING GetDir() const { return directory; }

    // The slot holds a savegame (TimeDay 0 or more).
    bool IsValid() const { return timeDay >= 0; }
    bool IsIncompatible() const { return incompatible; }
    // The slot holds files but its description cannot be read: it is no
    // empty slot, and saving into it keeps the rest aside.
    bool IsDamaged() const { return damaged; }
    void SetDamaged(bool on) { damaged = on; }
    // "day - hour:minute" with a two-digit minute; empty for an empty slot.
    zSTRING GetGameTimeText() const;

    // The title, when it holds no control characters and none of the
    // characters the description file reserves ("=", "%", "[", "]", 0xA7):
    // a typed line end or bracket would break the file. False leaves the
    // title as it was.
    bool SetTitle(const zSTRING& text);
    const zSTRING& GetTitle() const { return title; }
    static bool IsTitleAcceptable(const zSTRING& text);
    // Copies the description values (title, world, times, date, play time,
    // compatibility, damage) of another record; slot and thumbnail stay.
    void CopyDescriptionFrom(const oCSavegameInfo& other);

    // The archive entries of "saveinf.sav". Writing stamps SaveDate with the
    // local time; reading marks versions 1.0 to 1.4 and records without
    // version entries incompatible.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Writes the picture (a copy of the screen in any size and format) as
    // this slot's "thumb.sav", scaled to 256 x 256 in a 16-bit format. With
    // a directory (relative to DIR_SAVEGAMES, ending with a backslash) the
    // file goes there instead of into the slot's own directory. False when
    // nothing or not all was written. Null does nothing (true).
    bool UpdateThumbnail(zCTextureExchange* picture);
    bool UpdateThumbnail(zCTextureExchange* picture, const zSTRING& directory);
    // Loads the slot's "thumb.sav" as the cached thumbnail (none when the
    // file is absent or damaged, or no renderer exists).
    void LoadThumbnail();
    zCTexture* GetThumbnail() const { return thumbnail; }
    void ReleaseThumbnail();
    // Reads a thumbnail file into a converter (and its bytes, when asked);
    // false (logged) for a missing, damaged or oversized file.
    static bool ReadThumbnailFile(const zSTRING& path, zCTexConGeneric& picture, zSTRING* bytes = nullptr);

    // Directory text of a slot number; empty for numbers without a slot.
    static zSTRING SlotDirectory(int slot);

    zSTRING title;
    zSTRING worldName;
    int32_t timeDay = -1;
    int32_t timeHour = 0;
    int32_t timeMin = 0;
    zSTRING saveDate;
    int32_t playTimeSeconds = 0;
    // The CRC-32 of the files a load reads ("SAVEHDR.SAV:1a2b3c4d;..."),
    // written by this program's saves; empty in records of other writers
    // (their files are then not compared).
    zSTRING checksums;

private:
    zSTRING directory;
    zCTexture* thumbnail = nullptr;
    int32_t slot = -1;
    bool incompatible = false;
    bool damaged = false;
};

class oCSavegameManager {
public:
    static constexpr int kNumSlots = 21;  // quick save (0) and 1..20
    static constexpr int kQuickSaveSlot = 0;
    static constexpr int kCurrentSlot = -1;

    oCSavegameManager();
    virtual ~oCSavegameManager();
    oCSavegameManager(const oCSavegameManager&) = delete;
    oCSavegameManager& operator=(const oCSavegameManager&) = delete;

    // Reads every slot's "saveinf.sav" once (a slot without one shows "---"
    // and is empty); Reinit reads them again.
    virtual void Init();
    virtual void Reinit();

    // The record of slot 0..20; for a negative number the spare record,
    // targeted at that number. Null above 20.
    oCSavegameInfo* GetSlotInfo(int slot);
    // Puts the record at the slot (reference taken, the old one released),
    // creates the slot directory and writes its "saveinf.sav" (into the
    // open savegame while one is open for the slot). False when the
    // description could not be written (the record is in place all the
    // same).
    bool SetSlotInfo(int slot, oCSavegameInfo* record);
    void ClearThumbnails();

    // "savegameN\" for 1..20, "quicksave\" for 0, "current\" for -1, empty
    // otherwise.
    static zSTRING GetSlotDirName(int slot);
    // The working slot's directory text below the savegame directory.
    static zSTRING CurrentDirectory();

    // Makes "current" a copy of a slot, or a slot (its open savegame while
    // one is open) a copy of "current". A number without a directory is
    // refused (false), as is a failed copy.
    virtual bool CopyToCurrent(int slot);
    virtual bool CopyFromCurrent(int slot);
    // Why the last copy into "current" failed, as the file layer's result
    // (zFILE_RESULT_NO_SPACE for a full disk, zFILE_RESULT_ACCESS for a
    // folder that refuses writing); 0 when it did not fail.
    int GetCopyToCurrentFailure() const { return copyToCurrentFailure; }
    // Creates "current" when missing and deletes its files.
    virtual void ClearCurrent();

    // ---- writing a slot whole ----------------------------------------------------------
    // Opens a new savegame for slot 0..20: an empty sibling directory that
    // receives a copy of "current". False (logged) when it cannot be made,
    // or when the slot directory is write-protected.
    bool BeginSlotWrite(int slot);
    // Where the files of a slot are written: the open savegame's directory
    // while one is open for the slot, else the slot's own directory (below
    // the savegame directory, ending with a backslash).
    zSTRING GetSlotWriteDirName(int slot) const;
    bool IsSlotWriteOpen(int slot) const { return slot >= 0 && slot == writeSlot; }
    // Writes the record's "saveinf.sav" into the open savegame, then swaps
    // it in for the slot. On success the record takes the slot's place in
    // memory; on failure the open savegame is dropped and the slot, on disk
    // and in memory, stays as it was. The record must target the slot.
    bool CommitSlotWrite(int slot, oCSavegameInfo* record);
    // Drops the open savegame.
    void AbortSlotWrite();

    // Directory names of a slot's open savegame and of the replaced one
    // during the swap.
    static zSTRING StagingDirName(int slot);
    static zSTRING ReplacedDirName(int slot);

private:
    // Puts right what an interrupted swap left: a slot missing with its
    // replaced directory present gets it back; leftover new and replaced
    // directories are removed.
    void RepairSlotDirectory(int slot);
    void ReadSlotInfo(oCSavegameInfo& record);

    std::array<oCSavegameInfo*, kNumSlots> slots{};
    oCSavegameInfo* spare = nullptr;
    bool read = false;
    int writeSlot = -2;
    int copyToCurrentFailure = 0;
};
