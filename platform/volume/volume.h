// Volumes: read-only packs of game files, served beside the plain files of the
// game's tree.
//
// A volume is one host file that holds many game files under their paths
// relative to the game's root directory. While the layer is started, a path is
// looked up on the disk below the root (when the flags ask for it) and then in
// the mounted volumes; the engine reads either through the same handles.
// Writing never goes through this layer.
//
// Paths are engine paths: backslashes (slashes are taken as backslashes), any
// case, either root-relative ("\DATA\X.TGA") or relative to the root
// ("DATA\X.TGA"). "." and ".." are folded; a ".." above the root, a drive
// letter or an empty component never names a volume entry.
//
// ---- The file format (all numbers little-endian, unsigned) --------------------
//
//   offset size  field
//   0      4     magic "VVOL"
//   4      4     format version, 1
//   8      4     entry count N
//   12     4     index offset: where the index starts, from the start of the file
//   16     4     index size in bytes
//   20     4     total size of the volume file in bytes
//   24     ...   file data, in any order (the writer stores it in index order)
//   index        N records, back to back:
//                  2   name length L, 1 to 255
//                  L   name: the path relative to the root, components
//                      separated by single backslashes, no leading or final
//                      backslash, no empty, "." or ".." component, no NUL, '/'
//                      or ':'; the writer stores it upper case (see
//                      SetCaseFold), the reader compares it through the table
//                  4   data offset
//                  4   data size
//
// A volume is refused as damaged unless: the file is at least 24 bytes and the
// total size field equals its size; the magic and version match; the index lies
// between byte 24 and the end of the file and holds exactly N well-formed
// records; every name is valid and unique in the volume (compared through the
// case table), and no name is both a file and a directory of another entry; every data block lies between byte 24
// and the index. Nothing read from a volume is used before it has passed these
// checks, and every read is bounded by the entry's size.
//
// ---- Mounting -------------------------------------------------------------------
//
// Startup mounts every file ending in ".vol" (any case) of one host folder, in
// the order of their names (compared through the case table). An entry of a
// later volume hides the same path in an earlier one (a later volume that
// would make a file of an earlier directory, or the reverse, is refused); a plain file on the disk
// hides both (with kFlagDisk), so what the engine writes is what it reads back.
//
// Every operation may be called from several threads; the layer serialises
// them itself. Results follow one rule: a negative number is a failure whose
// text plat::LastError() gives (kept per thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::volume {

// Flags of Open, Exists and FindFirst.
enum : int {
    kFlagVolumes = 1,  // look in the mounted volumes
    kFlagDisk = 2,     // look at the plain files below the root (platform/fs)
};

// Attribute bits of a listing entry.
enum : uint32_t {
    kAttributeDirectory = 0x10,
};

constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kMaxNameLength = 255;
constexpr char kMagic[4] = {'V', 'V', 'O', 'L'};
constexpr uint32_t kVersion = 1;

// The upper-case table that names are folded through (256 entries). The
// default maps a-z to A-Z only. Takes effect for volumes mounted later.
void SetCaseFold(const unsigned char* upperTable);

// ---- start-up and shut-down ----------------------------------------------------

// Mounts the volumes of hostFolder. productName names the game in the texts of
// the layer. Result 0: started, at least one volume mounted. Otherwise the
// layer stays stopped: 1 when no volume was found, 2 when every volume found
// was refused, 3 when it was started already. Each refused volume adds one
// text to *refused (may be null): the file's name and what is wrong with it.
int Startup(const std::string& productName, const std::string& hostFolder, std::vector<std::string>* refused);

// Closes every handle and listing and unmounts the volumes.
void Shutdown();

bool IsStarted();

// Host paths of the mounted volumes, in mount order.
std::vector<std::string> MountedVolumes();

// ---- files -----------------------------------------------------------------------

// Opens a file for reading. A handle >= 0, or a negative number when the
// layer is stopped or the file is found nowhere the flags allow.
int Open(const std::string& path, int flags);
// 0, or negative for a handle that is not open.
int Close(int handle);
// Reads up to count bytes at the handle's position and advances it: the number
// delivered (fewer than asked at the end, 0 there), negative on an error.
int Read(int handle, void* destination, int count);
// Sets the position (not negative; past the end reads deliver nothing); >= 0
// on success.
int Seek(int handle, int position);
int Tell(int handle);
int Size(int handle);

// 1 when a file or directory of that path exists where the flags allow, else
// 0; negative when the layer is stopped.
int Exists(const std::string& path, int flags);

// ---- listings ----------------------------------------------------------------------

struct FindEntry {
    std::string name;         // name inside its directory, as stored
    uint32_t attributes = 0;  // kAttributeDirectory
};

// Begins a listing of one directory: pattern is the directory followed by a
// name pattern ('*' any run, '?' one character, "*.*" everything), e.g.
// "\DATA\TEXTURES\*.TGA". Entries come sorted by name, each name once; with
// kFlagDisk the plain entries of the directory on the disk join those of the
// volumes ("." and ".." are never listed). A listing handle >= 1, or negative.
int FindFirst(const std::string& pattern, int flags);
// Fills the next entry: >= 0, or negative when there are no more entries.
int FindNext(int listing, FindEntry& entry);
void FindClose(int listing);

// ---- location ------------------------------------------------------------------------

// Looks for a file of the given name (a bare name, or a path whose last
// components must match) in the volumes, in startDirectory or, with recursive,
// anywhere below it (the shallowest first, then by path). Result 1 and found =
// the file's path without leading backslash, a vertical bar and the name of the
// volume that holds it ("DATA\X.TGA|BASE.VOL"); 0 when not found; negative when
// the layer is stopped.
int Locate(const std::string& name, const std::string& startDirectory, bool recursive, std::string& found);

// ---- writing volumes (tools and tests) ---------------------------------------

struct SourceFile {
    std::string name;      // path inside the volume (engine form, any case)
    std::string hostPath;  // where the bytes come from
};

// Writes a volume of the given files (names folded and checked as a reader
// would). False, with plat::LastError() saying why, when a name is invalid or repeated, a source
// cannot be read, or the volume cannot be written; the target is then left as
// it was (the volume is written beside it and renamed over it when complete).
bool WriteVolume(const std::string& hostVolumePath, const std::vector<SourceFile>& files);

// Writes a volume of every plain file below hostDirectory, named by their
// paths relative to it.
bool PackDirectory(const std::string& hostDirectory, const std::string& hostVolumePath);

// Checks a volume image held in memory as a mount would; false, with
// plat::LastError() saying why, when it would be refused.
bool CheckImage(const uint8_t* data, size_t size);

}  // namespace plat::volume
