/*
 * Keeps the savegame slots on disk and their descriptions in memory. The manager holds one counted
 * record per slot, indexed by slot number, and Init fills the records from disk after putting each
 * slot's directory right. A save goes through BeginSlotWrite, which stages a copy of the working
 * slot, then the caller's own files, then CommitSlotWrite, which writes the description and swaps
 * directories by renaming. writeSlot ties these steps together: while it names a slot,
 * GetSlotWriteDirName sends that slot's files to the staging directory. A load goes the other way,
 * through CopyToCurrent.
 */
#include "game/session/oSavegame.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/render/zTexture.h"

#include <cerrno>
#include <ctime>
#include <memory>

zCLASS_DEFINITION(oCSavegameInfo, zCObject, 0, 0)

namespace {

const char* const kInfoFile = "SAVEINF.SAV";
const char* const kThumbFile = "THUMB.SAV";
// A thumbnail file is at most a 256 x 256 picture of four bytes per pixel
// with its header and a palette.
constexpr int kMaxThumbnailFileBytes = 256 * 256 * 4 + 4096;

// Without zoptions the root is empty, and the paths built from it hold the slot directory alone.
zSTRING SavegameRoot() { return zoptions ? zoptions->GetDirectoryText(DIR_SAVEGAMES) : zSTRING(); }

void EnterSavegameRoot() {
    if (zoptions) zoptions->ChangeDir(DIR_SAVEGAMES);
}

// Pads 0 to 9 only: 5 gives "05", 12 gives "12", and a negative value keeps its sign without
// padding.
zSTRING TwoDigits(int value) { return value < 10 && value >= 0 ? "0" + zSTRING(value) : zSTRING(value); }

// A directory text without its final backslash (the name a rename takes).
zSTRING WithoutFinalBackslash(zSTRING dir) {
    // The empty test comes first because back() on an empty string is undefined.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return dir;
}

bool FilePresent(const zSTRING& path) {
    std::unique_ptr<zFILE> probe(zNewFileObject(path));
    return probe && probe->IsPresent();
}

bool DirectoryExists(const zSTRING& dir) {
    zFILE_FILE probe(dir);
    return probe.HasDirectory();
}

// Deletes a directory's plain files and then the directory.
void RemoveDirectory(const zSTRING& dir) {
    // PrepareEmptyDirectory also makes a directory that is missing, so without this test a
    // leftover that does not exist would be created just to be erased.
    if (!DirectoryExists(dir)) return;
    zFILE::PrepareEmptyDirectory(dir, "*.*");
    zFILE_FILE gone(dir);
    gone.EraseDirectory();
}

// Moves a whole slot with one rename instead of a copy file by file. The swap in CommitSlotWrite
// and the restore in RepairSlotDirectory both rest on this.
bool RenameDirectory(const zSTRING& from, const zSTRING& to) {
    zFILE_FILE source(WithoutFinalBackslash(from));
    return source.RenameTo(WithoutFinalBackslash(to), false);
}

// The working slot must be a folder: a file in its place is moved aside,
// not deleted, and the folder is made anew.
void EnsureCurrentIsFolder() {
    const zSTRING current = oCSavegameManager::CurrentDirectory();
    if (DirectoryExists(current)) return;
    const zSTRING asFile = WithoutFinalBackslash(current);
    if (!FilePresent(asFile)) return;
    zSTRING aside = asFile + ".file";
    // Looks for a free name: "current.file", then "current.file2", "current.file3" and so on up to
    // 999. When all are taken the loop ends with a name in use, which is why the next condition
    // tests it once more before renaming.
    for (int n = 2; FilePresent(aside) && n < 1000; ++n) aside = asFile + ".file" + zSTRING(n);
    zFILE_FILE file(asFile);
    if (!FilePresent(aside) && file.RenameTo(aside, false)) {
        zERR_WARNING("U: SAVE: a file stood where the folder " + current + " belongs; it was moved to " + aside);
    } else {
        zERR_FAULT("U: SAVE: a file stands where the folder " + current + " belongs and could not be moved aside");
        return;
    }
    zFILE::PrepareEmptyDirectory(current, "");
}

// Whether files can be made in an existing directory (a write-protected
// slot cannot be replaced without leaving parts of it behind).
bool DirectoryWritable(const zSTRING& dir) {
    // The trial file is made beside SAVEINF.SAV and then given up: the false says that nothing was
    // written whole, so the slot's real description is not replaced by it.
    zFILE* probe = zCreateFileBeside(dir + kInfoFile);
    if (!probe) return false;
    zReplaceWithFile(probe, dir + kInfoFile, false);
    return true;
}

// An absent or unopenable file returns false without a log line, as a slot may simply have no
// thumbnail. The size is tested before the read, so at most 262144 + 4096 = 266240 bytes are taken
// into memory.
bool ReadThumbnailBytes(const zSTRING& path, zSTRING& bytes) {
    std::unique_ptr<zFILE> file(zNewFileObject(path));
    if (!file->IsPresent() || file->Open(false) != 0) return false;
    const int size = file->GetFileSize();
    bool ok = size > 0 && size <= kMaxThumbnailFileBytes && file->ReadWholeFile(bytes) == 0;
    file->Close();
    if (!ok) zERR_WARNING("U: SAVE: the thumbnail " + path + " is empty or too large");
    return ok;
}

// Reads the header alone first and refuses sides outside 1 to 256 before any pixel data is
// decoded. The picture may be partly filled when this returns false.
bool DecodeThumbnail(const zSTRING& bytes, const zSTRING& path, zCTexConGeneric& picture) {
    auto* format = new zCTextureFileFormatInternal();
    zCTexStreamMemory header(bytes.data(), bytes.size());
    bool ok = format->ReadHeader(header) && format->info.width >= 1 && format->info.height >= 1 &&
              format->info.width <= oCSavegameInfo::kThumbnailSide &&
              format->info.height <= oCSavegameInfo::kThumbnailSide;
    if (ok) {
        // A second stream starts at the first byte again, because reading the header has moved the
        // first one on.
        zCTexStreamMemory body(bytes.data(), bytes.size());
        ok = format->LoadFromStream(body, &picture);
    }
    format->Release();
    if (!ok) zERR_WARNING("U: SAVE: the thumbnail " + path + " is damaged");
    return ok;
}

}  // namespace

// ---- oCSavegameInfo ------------------------------------------------------------------------

oCSavegameInfo::oCSavegameInfo(int slotNumber) { SetSlot(slotNumber); }

// The thumbnail is a counted texture held by the record, so it is given back here.
oCSavegameInfo::~oCSavegameInfo() { ReleaseThumbnail(); }

// The one place that maps numbers to save slot directories. Numbers outside 0 to 20 give an empty
// text, which callers test before they build a path; otherwise the path would be the savegame root
// itself.
zSTRING oCSavegameInfo::SlotDirectory(int slotNumber) {
    if (slotNumber == 0) return "quicksave\\";
    if (slotNumber >= 1 && slotNumber <= 20) return "savegame" + zSTRING(slotNumber) + "\\";
    return zSTRING();
}

// checksums and the cached thumbnail stay as well, so a retargeted record still carries those of
// its former slot until they are replaced.
void oCSavegameInfo::SetSlot(int slotNumber) {
    slot = slotNumber;
    directory = SlotDirectory(slotNumber);
    playTimeSeconds = 0;
    incompatible = false;
    damaged = false;
}

// Day 3, hour 7, minute 5 gives "3 - 7:05"; the hour is not padded.
zSTRING oCSavegameInfo::GetGameTimeText() const {
    if (timeDay < 0) return zSTRING();
    return zSTRING(timeDay) + " - " + zSTRING(timeHour) + ":" + TwoDigits(timeMin);
}

// The loop variable is unsigned on purpose: with a signed char, letters above 127 would be
// negative, fall under the test for less than 32 and be refused, and 0xA7 would never match.
bool oCSavegameInfo::IsTitleAcceptable(const zSTRING& text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127 || c == '=' || c == '%' || c == '[' || c == ']' || c == 0xA7) return false;
    return true;
}

bool oCSavegameInfo::SetTitle(const zSTRING& text) {
    if (!IsTitleAcceptable(text)) {
        zERR_WARNING("U: SAVE: a savegame title with control or reserved characters was refused");
        return false;
    }
    title = text;
    return true;
}

// ReadSlotInfo reads into a temporary record and passes the result on through here, so a new
// description field must be added to this list or it is lost whenever the slots are read.
void oCSavegameInfo::CopyDescriptionFrom(const oCSavegameInfo& other) {
    title = other.title;
    worldName = other.worldName;
    timeDay = other.timeDay;
    timeHour = other.timeHour;
    timeMin = other.timeMin;
    saveDate = other.saveDate;
    playTimeSeconds = other.playTimeSeconds;
    checksums = other.checksums;
    incompatible = other.incompatible;
    damaged = other.damaged;
}

void oCSavegameInfo::WriteToArchive(zCArchiver& arc) {
    const std::time_t now = std::time(nullptr);
    // If the local time cannot be had, the former saveDate is written. tm_mon counts from 0 and
    // tm_year from 1900, so mday 7, mon 2, year 125 becomes "7.3.2025".
    if (const std::tm* local = std::localtime(&now)) {
        saveDate = zSTRING(local->tm_mday) + "." + zSTRING(local->tm_mon + 1) + "." + zSTRING(local->tm_year + 1900) +
                   " - " + zSTRING(local->tm_hour) + ":" + TwoDigits(local->tm_min);
    }
    arc.WriteString("Title", title);
    arc.WriteString("WorldName", worldName);
    arc.WriteInt("TimeDay", timeDay);
    arc.WriteInt("TimeHour", timeHour);
    arc.WriteInt("TimeMin", timeMin);
    arc.WriteString("SaveDate", saveDate);
    arc.WriteInt("VersionMajor", kVersionMajor);
    arc.WriteInt("VersionMinor", kVersionMinor);
    arc.WriteInt("PlayTimeSeconds", playTimeSeconds);
    // The entry is left out when there is no list; on reading, that leaves checksums empty and the
    // files are not compared.
    if (!checksums.empty()) arc.WriteString("Checksums", checksums);
    // The record now bears the current version and has been written anew, so both marks from an
    // earlier read no longer apply.
    incompatible = false;
    damaged = false;
}

void oCSavegameInfo::ReadFromArchive(zCArchiver& arc) {
    // A missing entry leaves its member as it was (the text modes would
    // empty a string that is not found).
    auto readString = [&arc](const char* name, zSTRING& member) {
        zSTRING value;
        if (arc.ReadString(name, value)) member = value;
    };
    readString("Title", title);
    readString("WorldName", worldName);
    arc.ReadInt("TimeDay", timeDay);
    arc.ReadInt("TimeHour", timeHour);
    arc.ReadInt("TimeMin", timeMin);
    readString("SaveDate", saveDate);
    int major = 0, minor = 0;
    // Both entries are read before they are judged, so a missing major number does not skip the
    // minor one. 1.4 counts as incompatible, while 1.5, 1.28 and 2.0 do not.
    const bool haveMajor = arc.ReadInt("VersionMajor", major);
    const bool haveMinor = arc.ReadInt("VersionMinor", minor);
    arc.ReadInt("PlayTimeSeconds", playTimeSeconds);
    // Cleared first because readString keeps the old value when the entry is missing, and a list
    // from another savegame would make this one fail its check.
    checksums.clear();
    readString("Checksums", checksums);
    // Versions 1.0 to 1.4 wrote other savegames; a record without its
    // version was not written by this program.
    incompatible = !haveMajor || !haveMinor || (major == 1 && minor <= 4);
    // The file may hold a title that SetTitle would have refused, so the same rule is applied to
    // what was read. The rest of the record stays usable.
    if (!IsTitleAcceptable(title)) {
        zERR_WARNING("U: SAVE: a savegame title with control or reserved characters was dropped");
        title.clear();
    }
}

bool oCSavegameInfo::UpdateThumbnail(zCTextureExchange* picture) { return UpdateThumbnail(picture, directory); }

// Copies the picture into a converter, scales and converts it there, and writes the result through
// a file beside the target. An empty directory is refused, since the thumbnail would otherwise
// land in the savegame root.
bool oCSavegameInfo::UpdateThumbnail(zCTextureExchange* picture, const zSTRING& dir) {
    if (!picture) return true;
    if (dir.empty()) return false;
    zCTexConGeneric converter;
    if (!CopyTextureExchange(picture, &converter)) {
        zERR_WARNING("U: SAVE: no picture for the thumbnail");
        return false;
    }
    zTTexInfo target = converter.GetTextureInfo();
    target.format = zTEXFMT_RGB565;
    // The first 16-bit format along the renderer's chain; without a usable
    // one the thumbnail keeps the first (it is a file, not a device texture).
    for (int f = zTEXFMT_RGB565; zrenderer && zIsTexFormatValid(f); f = zGetTexFormatFallback(f)) {
        if (zrenderer->CanUseTextureFormat(static_cast<zTTexPixelFormat>(f))) {
            target.format = f;
            break;
        }
    }
    target.width = target.height = target.refWidth = target.refHeight = kThumbnailSide;
    target.mipCount = 1;
    if (!converter.ConvertTextureFormat(target)) {
        zERR_WARNING("U: SAVE: the thumbnail could not be converted");
        return false;
    }
    const zSTRING path = SavegameRoot() + dir + kThumbFile;
    zFILE* file = zCreateFileBeside(path);
    if (!file) {
        zERR_WARNING("U: SAVE: the thumbnail " + path + " could not be created");
        return false;
    }
    auto* format = new zCTextureFileFormatInternal();
    bool ok;
    {
        // The inner block ends the stream before the file it writes to is handed to
        // zReplaceWithFile.
        zCTexStreamFile stream(*file);
        ok = format->SaveToStream(stream, &converter);
    }
    format->Release();
    // The call stands before "&& ok" so that it also runs after a failed write, when it has to
    // dispose of the file; the other order would skip it.
    ok = zReplaceWithFile(file, path, ok) && ok;
    if (!ok) zERR_WARNING("U: SAVE: the thumbnail " + path + " could not be written");
    return ok;
}

// When the caller wants the bytes they go straight into its string, so LoadThumbnail can build the
// texture from the very bytes that were checked. On failure both outputs may hold partial data.
bool oCSavegameInfo::ReadThumbnailFile(const zSTRING& path, zCTexConGeneric& picture, zSTRING* bytes) {
    zSTRING read;
    zSTRING& into = bytes ? *bytes : read;
    return ReadThumbnailBytes(path, into) && DecodeThumbnail(into, path, picture);
}

// The pointer is cleared as well, so repeated calls do not release the texture twice.
void oCSavegameInfo::ReleaseThumbnail() {
    if (thumbnail) thumbnail->Release();
    thumbnail = nullptr;
}

void oCSavegameInfo::LoadThumbnail() {
    // Released before anything can fail: whichever way this method ends, the old picture is not
    // shown for the slot.
    ReleaseThumbnail();
    const zSTRING path = SavegameRoot() + directory + kThumbFile;
    // Checked whole before a device texture is made of it.
    zSTRING bytes;
    zCTexConGeneric picture;
    if (!ReadThumbnailFile(path, picture, &bytes) || !zrenderer) return;
    zCTexture* texture = zrenderer->NewTexture();
    if (!texture) return;
    zCTexStreamMemory stream(bytes.data(), bytes.size());
    if (texture->LoadFromStream(stream)) {
        // The reference from NewTexture passes to the record and is given up in ReleaseThumbnail.
        thumbnail = texture;
    } else {
        texture->Release();
    }
}

// ---- oCSavegameManager -----------------------------------------------------------------

oCSavegameManager::oCSavegameManager() {
    spare = new oCSavegameInfo(0);
    // The index in slots equals the record's slot number; GetSlotInfo and CommitSlotWrite depend
    // on that.
    for (int i = 0; i < kNumSlots; ++i) slots[static_cast<size_t>(i)] = new oCSavegameInfo(i);
}

oCSavegameManager::~oCSavegameManager() {
    // An open savegame that was not committed is dropped with its staging directory; the slot it
    // was meant for stays as it is.
    AbortSlotWrite();
    if (spare) spare->Release();
    for (oCSavegameInfo*& record : slots) {
        if (record) record->Release();
        record = nullptr;
    }
}

zSTRING oCSavegameManager::GetSlotDirName(int slot) {
    if (slot == kCurrentSlot) return "current\\";
    return oCSavegameInfo::SlotDirectory(slot);
}

zSTRING oCSavegameManager::CurrentDirectory() { return SavegameRoot() + GetSlotDirName(kCurrentSlot); }

// Slot 3 gives "savegame3.new\". The empty text is passed on unchanged, as a bare ".new\" would
// look like a real directory to the callers.
zSTRING oCSavegameManager::StagingDirName(int slot) {
    const zSTRING dir = oCSavegameInfo::SlotDirectory(slot);
    return dir.empty() ? dir : WithoutFinalBackslash(dir) + ".new\\";
}

zSTRING oCSavegameManager::ReplacedDirName(int slot) {
    const zSTRING dir = oCSavegameInfo::SlotDirectory(slot);
    return dir.empty() ? dir : WithoutFinalBackslash(dir) + ".old\\";
}

void oCSavegameManager::ReadSlotInfo(oCSavegameInfo& record) {
    const zSTRING slotDir = SavegameRoot() + record.GetDir();
    const zSTRING path = slotDir + kInfoFile;
    // Read into a record of its own first: a damaged file changes nothing.
    auto* read = new oCSavegameInfo(record.GetSlot());
    // Set before reading, because an archive without a Title entry leaves the member as it was.
    read->title = "---";
    bool ok = false;
    const bool present = FilePresent(path);
    if (present) {
        if (zCArchiver* arc = zarcFactory.OpenReadFile(path)) {
            ok = arc->ReadObjectAs<oCSavegameInfo>(read) == read && !arc->IsDamaged();
            arc->Close();
            // Damage is asked for again after Close, as closing can still bring it to light.
            ok = ok && !arc->IsDamaged();
            arc->Release();
        }
    }
    // A slot whose description is missing beside other files, or cannot be
    // read, is shown as damaged, not as empty: the rest of it may be a
    // savegame the player wants back.
    const bool damaged =
        !ok && (present || FilePresent(slotDir + "SAVEHDR.SAV") || FilePresent(slotDir + "SAVEDAT.SAV"));
    if (damaged) zERR_WARNING("U: SAVE: the description " + path + " is damaged or missing; the slot shows as damaged");
    if (ok) {
        record.CopyDescriptionFrom(*read);
    } else {
        // A fresh record is used instead of the one just read, which may hold half of a damaged
        // description. Its timeDay of -1 makes the slot invalid.
        auto* empty = new oCSavegameInfo(record.GetSlot());
        empty->title = "---";
        empty->SetDamaged(damaged);
        record.CopyDescriptionFrom(*empty);
        empty->Release();
    }
    read->Release();
}

// Works once until Reinit clears the flag. The repair has to come before the read: a slot left
// without its directory by a broken swap would otherwise be shown as empty.
void oCSavegameManager::Init() {
    if (read) return;
    EnterSavegameRoot();
    for (int i = 0; i < kNumSlots; ++i) {
        RepairSlotDirectory(i);
        ReadSlotInfo(*slots[static_cast<size_t>(i)]);
    }
    read = true;
}

void oCSavegameManager::Reinit() {
    read = false;
    Init();
}

oCSavegameInfo* oCSavegameManager::GetSlotInfo(int slot) {
    if (slot < 0) {
        // All negative numbers share this one record, so a pointer from an earlier call is
        // retargeted by the next one.
        spare->SetSlot(slot);
        return spare;
    }
    if (slot >= kNumSlots) return nullptr;
    return slots[static_cast<size_t>(slot)];
}

bool oCSavegameManager::SetSlotInfo(int slot, oCSavegameInfo* record) {
    if (slot < 0 || slot >= kNumSlots || !record) return false;
    oCSavegameInfo*& place = slots[static_cast<size_t>(slot)];
    // The new reference is taken before the old one is released. If the record already sits in
    // this slot, the other order could destroy it in between.
    record->AddReference();
    if (place) place->Release();
    place = record;

    // The record is in place by now although the result is false. CommitSlotWrite counts on this
    // and puts the old record back itself.
    if (record->GetDir().empty()) return false;
    // While a savegame for the slot is open, its description goes with it.
    const zSTRING dir = SavegameRoot() + GetSlotWriteDirName(slot);
    if (!DirectoryExists(dir)) zFILE::PrepareEmptyDirectory(dir, "");
    zCArchiver* arc = zarcFactory.OpenWriteFile(dir + kInfoFile, zARC_MODE_ASCII, 0);
    if (!arc) return false;
    arc->WriteObject(record);
    arc->Close();
    const bool ok = !arc->IsDamaged();
    arc->Release();
    return ok;
}

void oCSavegameManager::ClearThumbnails() {
    for (oCSavegameInfo* record : slots)
        if (record) record->ReleaseThumbnail();
    if (spare) spare->ReleaseThumbnail();
}

bool oCSavegameManager::CopyToCurrent(int slot) {
    const zSTRING dir = GetSlotDirName(slot);
    if (dir.empty() || slot == kCurrentSlot) {
        zERR_WARNING("U: SAVE: no slot " + zSTRING(slot) + " to copy into the working slot");
        return false;
    }
    EnterSavegameRoot();
    EnsureCurrentIsFolder();
    const zSTRING root = SavegameRoot();
    copyToCurrentFailure = 0;
    // Cleared so that a failure is explained by the copy's own error and not by one left from an
    // earlier call.
    errno = 0;
    if (!zFILE::CopyDirectory(root + dir, root + GetSlotDirName(kCurrentSlot))) {
        copyToCurrentFailure = zFILE_FILE::ErrorCode(errno);
        zERR_FAULT("U: SAVE: the slot " + dir + " could not be copied into the working slot");
        return false;
    }
    return true;
}

bool oCSavegameManager::CopyFromCurrent(int slot) {
    // Into the open savegame of the slot when there is one.
    const zSTRING dir = GetSlotWriteDirName(slot);
    if (dir.empty() || slot == kCurrentSlot) {
        zERR_WARNING("U: SAVE: no slot " + zSTRING(slot) + " to copy the working slot into");
        return false;
    }
    EnterSavegameRoot();
    const zSTRING root = SavegameRoot();
    const zSTRING current = root + GetSlotDirName(kCurrentSlot);
    EnsureCurrentIsFolder();
    if (!DirectoryExists(current)) zFILE::PrepareEmptyDirectory(current, "");
    if (!zFILE::CopyDirectory(current, root + dir)) {
        zERR_FAULT("U: SAVE: the working slot could not be copied into " + dir);
        return false;
    }
    return true;
}

void oCSavegameManager::ClearCurrent() {
    EnterSavegameRoot();
    EnsureCurrentIsFolder();
    zFILE::PrepareEmptyDirectory(CurrentDirectory(), "*.*");
}

// ---- writing a slot whole -----------------------------------------------------------------

void oCSavegameManager::RepairSlotDirectory(int slot) {
    // A missing slot beside its ".old" directory means the swap stopped between its two renames,
    // so the old savegame is put back. If the slot is there, the swap either had not begun or had
    // finished, and both leftovers can go.
    const zSTRING root = SavegameRoot();
    const zSTRING dir = root + oCSavegameInfo::SlotDirectory(slot);
    const zSTRING staged = root + StagingDirName(slot);
    const zSTRING replaced = root + ReplacedDirName(slot);
    if (!DirectoryExists(dir) && DirectoryExists(replaced)) {
        if (RenameDirectory(replaced, dir))
            zERR_WARNING("U: SAVE: the slot " + dir + " was restored after an interrupted save");
    }
    RemoveDirectory(staged);
    RemoveDirectory(replaced);
}

bool oCSavegameManager::BeginSlotWrite(int slot) {
    // At most one savegame is open at a time; beginning another drops the first, even when the new
    // slot number is then refused.
    AbortSlotWrite();
    if (slot < 0 || slot >= kNumSlots) return false;
    EnterSavegameRoot();
    RepairSlotDirectory(slot);
    const zSTRING root = SavegameRoot();
    const zSTRING dir = root + oCSavegameInfo::SlotDirectory(slot);
    // Tested now, before the game writes its files, instead of failing at the swap. A slot without
    // a directory has nothing to test.
    if (DirectoryExists(dir) && !DirectoryWritable(dir)) {
        zERR_FAULT("U: SAVE: the slot " + dir + " is write-protected");
        return false;
    }
    const zSTRING staged = root + StagingDirName(slot);
    zFILE::PrepareEmptyDirectory(staged, "*.*");
    if (!DirectoryExists(staged)) {
        zERR_FAULT("U: SAVE: the directory " + staged + " could not be made");
        return false;
    }
    // Must be set before CopyFromCurrent: that method asks GetSlotWriteDirName for its target, and
    // without an open slot it would copy over the savegame to be replaced. AbortSlotWrite also
    // needs it to find the staging directory.
    writeSlot = slot;
    // The states of the other visited worlds come along.
    if (!CopyFromCurrent(slot)) {
        AbortSlotWrite();
        return false;
    }
    return true;
}

zSTRING oCSavegameManager::GetSlotWriteDirName(int slot) const {
    if (IsSlotWriteOpen(slot)) return StagingDirName(slot);
    return GetSlotDirName(slot);
}

void oCSavegameManager::AbortSlotWrite() {
    if (writeSlot < 0) return;
    RemoveDirectory(SavegameRoot() + StagingDirName(writeSlot));
    // -2 means none open; -1 is already the number of the working slot.
    writeSlot = -2;
}

bool oCSavegameManager::CommitSlotWrite(int slot, oCSavegameInfo* record) {
    // A wrong slot or record drops whatever is open: with slot 3 open, a commit for slot 4
    // discards the savegame staged for 3.
    if (!IsSlotWriteOpen(slot) || !record || record->GetSlot() != slot) {
        AbortSlotWrite();
        return false;
    }
    EnterSavegameRoot();
    const zSTRING root = SavegameRoot();
    const zSTRING staged = root + StagingDirName(slot);
    const zSTRING dir = root + oCSavegameInfo::SlotDirectory(slot);
    const zSTRING replaced = root + ReplacedDirName(slot);

    // The record takes the slot's place in memory only when the swap succeeds.
    oCSavegameInfo* old = slots[static_cast<size_t>(slot)];
    // SetSlotInfo releases the slot's own reference to the old record. This extra one keeps it
    // alive until the swap is decided; keepOld hands it back to the slot, and success releases it
    // at the end.
    if (old) old->AddReference();
    const auto keepOld = [&] {
        oCSavegameInfo*& place = slots[static_cast<size_t>(slot)];
        if (place) place->Release();
        place = old;
        AbortSlotWrite();
        return false;
    };
    // The slot still counts as open here, so SAVEINF.SAV goes into the staging directory and is
    // swapped in with the rest.
    if (!SetSlotInfo(slot, record)) {
        zERR_FAULT("U: SAVE: the description of " + dir + " could not be written");
        return keepOld();
    }

    const bool hadSlot = DirectoryExists(dir);
    // The files of a slot whose description could not be read may be a
    // savegame the player wants back: they are kept aside, never deleted.
    const bool keepDamaged = hadSlot && old && old->IsDamaged();
    zSTRING aside = replaced;
    if (keepDamaged) {
        // The first free name is taken: "savegame3.damaged\", then "savegame3.damaged2\", and so
        // on.
        aside = WithoutFinalBackslash(dir) + ".damaged\\";
        for (int n = 2; DirectoryExists(aside) && n < 1000; ++n)
            aside = WithoutFinalBackslash(dir) + ".damaged" + zSTRING(n) + "\\";
    }
    if (hadSlot && !RenameDirectory(dir, aside)) {
        zERR_FAULT("U: SAVE: the slot " + dir + " could not be replaced");
        return keepOld();
    }
    if (!RenameDirectory(staged, dir)) {
        zERR_FAULT("U: SAVE: the new savegame could not take the place of " + dir);
        // The slot has already been moved away at this point, so it is moved back before the
        // staged files are dropped.
        if (hadSlot) RenameDirectory(aside, dir);
        return keepOld();
    }
    // The staging directory has become the slot, so there is nothing left to abort, and
    // GetSlotWriteDirName names the slot's own directory again.
    writeSlot = -2;
    if (keepDamaged) {
        zERR_WARNING("U: SAVE: the files of the damaged slot " + dir + " were kept as " + aside);
    } else {
        RemoveDirectory(replaced);
    }
    if (old) old->Release();
    return true;
}
