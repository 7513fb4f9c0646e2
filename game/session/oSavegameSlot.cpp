/*
 * Writes the files of one savegame and checks a savegame before it is loaded. The writer collects
 * the result of each step in one failed mark: after Begin the caller writes header, world state,
 * game data, statistics and thumbnail in turn, and Commit swaps the savegame in only if none of
 * them failed. It also lists the files a load reads, and Commit stores their checksums in the
 * description. The check goes from cheap to costly: record, checksums, header, game data, and last
 * a trial read of the world state into a scratch world. The file helpers in between are shared by
 * both sides.
 */
#include "game/session/oSavegameSlot.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame_internal.h"
#include "game/session/oSavegame.h"
#include "game/session/oStatisticsLog.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

// These names also go into the checksum list, and VerifyChecksums opens files by the names it
// finds there, so changing one would make existing savegames fail their check.
const char* const oCSavegameFiles::kHeaderFile = "SAVEHDR.SAV";
const char* const oCSavegameFiles::kGameDataFile = "SAVEDAT.SAV";

namespace {

// Has to give the same root as its namesake in oSavegame.cpp, since the files written here land in
// directories made there.
zSTRING SavegameRoot() { return zoptions ? zoptions->GetDirectoryText(DIR_SAVEGAMES) : zSTRING(); }

// A header holds one short line; anything longer is no header of ours.
constexpr int kMaxHeaderBytes = 1024;
// Most chunks the game data may hold after the clock (each manager writes a
// few; a damaged archive must not keep the check busy).
constexpr int kMaxGameDataChunks = 100000;

}  // namespace

// ---- oCSavegameFiles ------------------------------------------------------------------------

bool oCSavegameFiles::IsAcceptableWorldName(const zSTRING& name) {
    // Accepts a path below the root that ends in ".VLK" and has a base name. In "TOWN\CITY.VLK"
    // the slash is at 4 and the dot at 9, so it passes; "TOWN.X\CITY" fails because its dot lies
    // before the slash, and "TOWN\.VLK" because the dot stands right where the base name should
    // start.
    if (name.empty() || static_cast<int>(name.size()) > kMaxWorldNameLength) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127) return false;
    if (!zIsNameBelowRoot(name)) return false;
    const zSTRING upper = name.Upper();
    const size_t dot = upper.rfind('.');
    const size_t slash = upper.find_last_of("\\/");
    if (dot == zSTRING::npos || (slash != zSTRING::npos && dot < slash)) return false;
    // A name that ends in a separator or has an empty base name names no file.
    const size_t baseStart = slash == zSTRING::npos ? 0 : slash + 1;
    if (dot == baseStart) return false;
    return upper.compare(dot, zSTRING::npos, ".VLK") == 0;
}

// "Town\City.vlk" becomes "CITY.SAV". The folder is dropped, so worlds need base names of their
// own to have separate state files in a slot.
zSTRING oCSavegameFiles::WorldStateFileName(const zSTRING& worldFileName) {
    zSTRING upper = worldFileName.Upper();
    const size_t slash = upper.find_last_of("\\/");
    if (slash != zSTRING::npos) upper.erase(0, slash + 1);
    const size_t dot = upper.rfind('.');
    if (dot != zSTRING::npos) upper.erase(dot);
    return upper + ".SAV";
}

bool oCSavegameFiles::WriteHeader(const zSTRING& directory, const zSTRING& worldFileName) {
    const zSTRING path = directory + kHeaderFile;
    zFILE* file = zCreateFileBeside(path);
    if (!file) {
        zERR_FAULT("U: SAVE: the header " + path + " could not be created");
        return false;
    }
    const bool written = file->Write(worldFileName + "\n") == 0;
    // The replace call comes first so that it also runs after a failed write and can dispose of
    // the file.
    const bool ok = zReplaceWithFile(file, path, written) && written;
    if (!ok) zERR_FAULT("U: SAVE: the header " + path + " could not be written");
    return ok;
}

// worldFileName is set only on success, and then in upper case; on failure the caller's text is
// unchanged.
bool oCSavegameFiles::ReadHeader(const zSTRING& directory, zSTRING& worldFileName) {
    const zSTRING path = directory + kHeaderFile;
    std::unique_ptr<zFILE> file(zNewFileObject(path));
    if (!file->IsPresent() || file->Open(false) != 0) {
        zERR_FAULT("U: LOAD: the savegame has no header " + path);
        return false;
    }
    zSTRING data;
    const int size = file->GetFileSize();
    const bool read = size > 0 && size <= kMaxHeaderBytes && file->ReadWholeFile(data) == 0;
    file->Close();
    if (!read) {
        zERR_FAULT("U: LOAD: the savegame header " + path + " is empty or damaged");
        return false;
    }
    // Takes the first line and drops a carriage return before its end: in "CITY.VLK\r\n" the line
    // feed is at 9 and the return at 8, so the name has 8 characters. A file without a line end is
    // taken whole, and an empty first line fails the name test.
    size_t end = data.find('\n');
    if (end == zSTRING::npos) end = data.size();
    if (end > 0 && data[end - 1] == '\r') --end;
    const zSTRING name(data.substr(0, end));
    if (!IsAcceptableWorldName(name)) {
        zERR_FAULT("U: LOAD: the savegame header " + path + " names no world of the world directory");
        return false;
    }
    worldFileName = name.Upper();
    return true;
}

// The caller owns the archive and gives it back through CloseGameData, which closes and releases
// it; null means there is nothing to close.
zCArchiver* oCSavegameFiles::OpenGameDataForWriting(const zSTRING& directory) {
    const zSTRING path = directory + kGameDataFile;
    zCArchiver* arc = zarcFactory.OpenWriteFile(path, zARC_MODE_BIN_SAFE, 1);
    if (!arc) zERR_FAULT("U: SAVE: the game data " + path + " could not be created");
    return arc;
}

zCArchiver* oCSavegameFiles::OpenGameDataForReading(const zSTRING& directory) {
    const zSTRING path = directory + kGameDataFile;
    zCArchiver* arc = zarcFactory.OpenReadFile(path);
    if (!arc) {
        zERR_FAULT("U: LOAD: the game data " + path + " is missing or damaged");
        return nullptr;
    }
    // A readable archive of another kind is refused here. It is closed and released first, because
    // the caller gets null and could not do so.
    if (!arc->InSaveGame()) {
        zERR_FAULT("U: LOAD: " + path + " is no savegame archive");
        arc->Close();
        arc->Release();
        return nullptr;
    }
    return arc;
}

// Damage is noted before closing and asked for again afterwards, as the last data may fail on
// Close. The archive is released in both cases and must not be used after the call. Null counts as
// a failure, so the result of a failed open can be passed in directly.
bool oCSavegameFiles::CloseGameData(zCArchiver* arc) {
    if (!arc) return false;
    const bool before = !arc->IsDamaged();
    arc->Close();
    const bool ok = before && !arc->IsDamaged();
    arc->Release();
    return ok;
}

// Reads in blocks of 65536 bytes, so a file of 100000 bytes takes one full block and one of 34464.
// A short read is a failure. An empty file succeeds with the checksum of no data; crc means
// something only when true is returned.
bool oCSavegameFiles::FileChecksum(const zSTRING& path, uint32_t& crc) {
    std::unique_ptr<zFILE> file(zNewFileObject(path));
    if (!file->IsPresent() || file->Open(false) != 0) return false;
    zCCRC32 sum;
    std::vector<char> block(65536);
    int size = file->GetFileSize();
    bool ok = size >= 0;
    while (ok && size > 0) {
        const int want = std::min(size, static_cast<int>(block.size()));
        ok = file->Read(block.data(), want) == want;
        if (ok) sum.AddData(block.data(), static_cast<size_t>(want));
        size -= want;
    }
    file->Close();
    crc = sum.GetValue();
    return ok;
}

zSTRING oCSavegameFiles::MakeChecksums(const zSTRING& directory, const std::vector<zSTRING>& names) {
    zSTRING list;
    for (const zSTRING& name : names) {
        uint32_t crc = 0;
        // One unreadable file empties the whole list, which Commit takes as a failed save instead
        // of storing a partial list.
        if (!FileChecksum(directory + name, crc)) return zSTRING();
        // Eight hex digits and the terminating null.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", crc);
        list += name + ":" + hex + ";";
    }
    return list;
}

bool oCSavegameFiles::VerifyChecksums(const zSTRING& directory, const zSTRING& list, zSTRING& mismatch) {
    // Plain file names of a slot, a handful of them.
    constexpr int kMaxEntries = 64;
    // Walks the entries "name:hex;" and stops at the first that does not hold. An empty list
    // passes without a comparison, and empty entries, as after a doubled semicolon, are skipped.
    size_t pos = 0;
    int entries = 0;
    while (pos < list.size()) {
        size_t end = list.find(';', pos);
        if (end == zSTRING::npos) end = list.size();
        const zSTRING entry(list.substr(pos, end - pos));
        pos = end + 1;
        if (entry.empty()) continue;
        const size_t equals = entry.find(':');
        const zSTRING name(entry.substr(0, equals == zSTRING::npos ? 0 : equals));
        // Set before the tests so that each refusal below leaves the file name for the message; it
        // stays empty when the entry has no colon.
        mismatch = name;
        if (++entries > kMaxEntries || equals == zSTRING::npos || name.empty() || name.size() > 64 ||
            name.find_first_of("\\/:") != zSTRING::npos || name.find("..") != zSTRING::npos || !zIsNameBelowRoot(name))
            return false;
        const zSTRING hex(entry.substr(equals + 1));
        // Exactly eight hex digits, so the conversion below takes in the whole text and the value
        // fits 32 bits.
        if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != zSTRING::npos) return false;
        const uint32_t expected = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        uint32_t crc = 0;
        if (!FileChecksum(directory + name, crc) || crc != expected) return false;
    }
    mismatch.clear();
    return true;
}

// ---- oCSavegameSlotWriter ---------------------------------------------------------------------

oCSavegameSlotWriter::oCSavegameSlotWriter(oCSavegameManager& m, int s) : manager(m), slot(s) {}

oCSavegameSlotWriter::~oCSavegameSlotWriter() {
    // A writer that goes out of scope without Commit, for example on an early return, drops its
    // staged files. The working slot is excluded because it is written in place and has no staging
    // directory.
    if (open && !committed && slot >= 0) manager.AbortSlotWrite();
}

bool oCSavegameSlotWriter::Begin() {
    failed = false;
    committed = false;
    if (zoptions) zoptions->ChangeDir(DIR_SAVEGAMES);
    if (slot == oCSavegameManager::kCurrentSlot) {
        // The working slot is written in place (a level change keeps the
        // state of the world it leaves there).
        const zSTRING dir = oCSavegameManager::CurrentDirectory();
        zFILE_FILE probe(dir);
        if (!probe.HasDirectory()) zFILE::PrepareEmptyDirectory(dir, "");
        // Nothing is staged for the working slot, so files already written there stay even when a
        // later step fails.
        open = true;
        return true;
    }
    if (slot < 0 || slot >= oCSavegameManager::kNumSlots) {
        zERR_FAULT("U: SAVE: no savegame slot " + zSTRING(slot));
        failed = true;
        return false;
    }
    open = manager.BeginSlotWrite(slot);
    failed = !open;
    return open;
}

// Asked anew for each file: the manager answers with the staging directory while the slot's
// savegame is open.
zSTRING oCSavegameSlotWriter::GetDirectory() const { return SavegameRoot() + manager.GetSlotWriteDirName(slot); }

// Passes the result through, so a step can return it and leave its failure behind for Commit in
// the same line.
bool oCSavegameSlotWriter::Note(bool ok, const char* what) {
    if (!ok) Fail(what);
    return ok;
}

void oCSavegameSlotWriter::Fail(const zSTRING& why) {
    // Only the first failure is logged, since later ones often follow from it. The mark stays set
    // until the next Begin.
    if (!failed) zERR_FAULT("U: SAVE: slot " + zSTRING(slot) + ": " + why);
    failed = true;
}

bool oCSavegameSlotWriter::WriteHeader(const zSTRING& worldFileName) {
    if (!open) return false;
    checkedFiles.push_back(oCSavegameFiles::kHeaderFile);
    return Note(oCSavegameFiles::WriteHeader(GetDirectory(), worldFileName), "the header was not written");
}

bool oCSavegameSlotWriter::WriteWorldState(zCWorld& world, const zSTRING& worldFileName) {
    if (!open) return false;
    const zSTRING stateFile = oCSavegameFiles::WorldStateFileName(worldFileName);
    // Listed before the write is tried; that does no harm, as a failed write makes Commit stop
    // before the checksums are made.
    checkedFiles.push_back(stateFile);
    // A game world writes its state below the savegame directory.
    if (auto* gameWorld = zDYNAMIC_CAST<oCWorld>(&world))
        return Note(gameWorld->WriteSavegameFile(manager.GetSlotWriteDirName(slot) + stateFile) == 1,
                    "the world state was not written");
    // Any other world takes the full path, while the game world above takes one relative to the
    // savegame directory. Their success values differ too: exactly 1 above, anything but 0 here.
    return Note(world.WriteWorldFile(GetDirectory() + stateFile, 0, 1, 0) != 0, "the world state was not written");
}

zCArchiver* oCSavegameSlotWriter::OpenGameData() {
    if (!open) return nullptr;
    checkedFiles.push_back(oCSavegameFiles::kGameDataFile);
    zCArchiver* arc = oCSavegameFiles::OpenGameDataForWriting(GetDirectory());
    Note(arc != nullptr, "the game data could not be opened");
    return arc;
}

// Has to be called before Commit, which reads the file back for its checksum.
bool oCSavegameSlotWriter::CloseGameData(zCArchiver* arc) {
    return Note(oCSavegameFiles::CloseGameData(arc), "the game data was not written whole");
}

// Neither the log nor the thumbnail is added to checkedFiles, so later damage to them does not
// block a load. A failed write of either still makes Commit refuse the save.
bool oCSavegameSlotWriter::WriteStatistics(const oCStatisticsLog& log) {
    if (!open) return false;
    return Note(log.WriteStatisticsLog(GetDirectory()), "the statistics log was not written");
}

bool oCSavegameSlotWriter::WriteThumbnail(oCSavegameInfo& record, zCTextureExchange* picture) {
    if (!open || slot < 0) return false;
    // The directory is given explicitly because the short form of UpdateThumbnail would write into
    // the slot that is being replaced. Without a picture the step succeeds and writes nothing.
    return Note(record.UpdateThumbnail(picture, manager.GetSlotWriteDirName(slot)), "the thumbnail was not written");
}

bool oCSavegameSlotWriter::Commit(oCSavegameInfo* record) {
    if (!open) return false;
    // The working slot has no description and no swap; the result just tells whether every noted
    // step succeeded.
    if (slot == oCSavegameManager::kCurrentSlot) {
        open = false;
        committed = !failed;
        return committed;
    }
    if (failed || !record) {
        manager.AbortSlotWrite();
        open = false;
        return false;
    }
    // Made after all files are closed and before CommitSlotWrite, which writes the list into
    // SAVEINF.SAV. That file is therefore not in the list itself.
    record->checksums = oCSavegameFiles::MakeChecksums(GetDirectory(), checkedFiles);
    // An empty list is an error only if files were expected in it; with none written it is the
    // correct result.
    if (record->checksums.empty() && !checkedFiles.empty()) {
        Fail("the written files could not be read back");
        manager.AbortSlotWrite();
        open = false;
        return false;
    }
    // On failure the manager has already dropped the staged files and kept the old slot, so no
    // abort is needed here. Clearing open keeps the destructor from aborting as well.
    committed = manager.CommitSlotWrite(slot, record);
    open = false;
    failed = !committed;
    return committed;
}

// ---- oCSavegameSlotCheck ------------------------------------------------------------------------

bool oCSavegameSlotCheck::Refuse(const zSTRING& why) {
    // Always returns false, so a check can log, keep the text for the player and leave in one
    // statement.
    problem = why;
    zERR_FAULT("U: LOAD: " + why);
    return false;
}

bool oCSavegameSlotCheck::Run(oCSavegameManager& manager, int slot) {
    problem.clear();
    if (slot < 0 || slot >= oCSavegameManager::kNumSlots) return Refuse("there is no savegame slot " + zSTRING(slot));
    oCSavegameInfo* record = manager.GetSlotInfo(slot);
    // Tested before IsValid: a damaged slot's record has timeDay -1 too and would otherwise be
    // reported as holding no savegame.
    if (record && record->IsDamaged()) return Refuse("the description of the savegame (SAVEINF.SAV) is damaged");
    if (!record || !record->IsValid()) return Refuse("the slot holds no savegame");
    if (record->IsIncompatible()) return Refuse("the savegame was written by an incompatible version");
    const zSTRING directory = SavegameRoot() + oCSavegameManager::GetSlotDirName(slot);
    zSTRING mismatch;
    if (!oCSavegameFiles::VerifyChecksums(directory, record->checksums, mismatch))
        return Refuse("the savegame file " + mismatch + " is damaged or missing");
    return RunOnDirectory(directory);
}

bool oCSavegameSlotCheck::RunOnDirectory(const zSTRING& directory) {
    // Cleared here as well, because this method can be called without Run.
    problem.clear();
    if (zoptions) zoptions->ChangeDir(DIR_SAVEGAMES);
    if (!oCSavegameFiles::ReadHeader(directory, worldFileName))
        return Refuse("the savegame header is missing, damaged or names a foreign world");
    // The order matters: ReadHeader has filled worldFileName, from which CheckWorldState builds
    // the name of the state file.
    if (!CheckGameData(directory)) return false;
    return CheckWorldState(directory);
}

bool oCSavegameSlotCheck::CheckGameData(const zSTRING& directory) {
    zCArchiver* arc = oCSavegameFiles::OpenGameDataForReading(directory);
    if (!arc) return Refuse("the savegame data cannot be read");
    // The start value of -1 fails the range test below, so an entry that was not read cannot pass
    // as midnight.
    int d = -1, h = -1, m = -1;
    const bool clock = arc->ReadInt("day", d) && arc->ReadInt("hour", h) && arc->ReadInt("min", m);
    // The managers' parts follow as chunks: each must be readable to its end.
    zSTRING name;
    uint16_t version = 0;
    int chunks = 0;
    while (chunks < kMaxGameDataChunks && !arc->IsDamaged() && arc->ReadChunkStart(name, version)) {
        // The content is passed over, not interpreted; reaching the chunk's end without damage is
        // what counts here.
        arc->SkipOpenChunk();
        ++chunks;
    }
    const bool whole = chunks < kMaxGameDataChunks && oCSavegameFiles::CloseGameData(arc);
    if (!whole) return Refuse("the savegame data is damaged");
    // Judged after the chunks, so a damaged archive is reported as damaged even if that is why the
    // clock is missing. The day has no upper limit; the time must lie between 0:00 and 23:59.
    if (!clock || d < 0 || h < 0 || h > 23 || m < 0 || m > 59) return Refuse("the savegame data holds no game time");
    // The members are set only once everything has passed, so a refused savegame does not change
    // them.
    day = d;
    hour = h;
    minute = m;
    return true;
}

bool oCSavegameSlotCheck::CheckWorldState(const zSTRING& directory) {
    const zSTRING path = directory + oCSavegameFiles::WorldStateFileName(worldFileName);
    {
        // The inner block ends the file object before the archive opens the same path. Testing
        // presence separately lets the message tell a missing state from a damaged one.
        std::unique_ptr<zFILE> file(zNewFileObject(path));
        if (!file->IsPresent()) return Refuse("the savegame holds no state of its world");
    }
    if (zCArchiver* arc = zarcFactory.OpenReadFile(path)) {
        const bool saved = arc->InSaveGame();
        arc->Close();
        arc->Release();
        if (!saved) return Refuse("the world state of the savegame is no savegame archive");
    } else {
        return Refuse("the world state of the savegame is damaged");
    }
    // The state is read once into a world of its own: the whole file must be
    // readable and make a player.
    zCWorld* scratch = theObjectFactory ? theObjectFactory->NewWorld() : nullptr;
    if (!scratch) return Refuse("no world to check the savegame in");
    oCNpc* const runningPlayer = oplayer;
    // oplayer is shared with the running game. It is emptied so that a value found after the read
    // can only come from this savegame, and put back before any return below.
    oplayer = nullptr;
    // The qualified name calls the base class version directly, even if the factory's world
    // overrides it.
    const bool read = scratch->zCWorld::OpenWorldFile(path, 1) != 0;
    // The player must also hang in the scratch world's own tree. This is settled as a plain bool
    // before the world is released, since oplayer may point into it.
    const bool player = oplayer != nullptr && scratch->FindVobInTree(static_cast<zCVob*>(oplayer)) != nullptr;
    oplayer = runningPlayer;
    scratch->Release();
    if (!read) return Refuse("the world state of the savegame is damaged");
    if (!player) return Refuse("the savegame holds no player");
    return true;
}
