// Host file system: engine paths to host paths, listings, status, changes.
//
// Engine paths are upper case with backslashes and a drive letter
// ("C:\GAMES\GAME\DATA\X.TGA"). This layer binds the engine's root directory
// text to one host directory and maps every engine path below it to the host
// file: backslashes become slashes, "." and ".." are folded away, and each
// component is matched without regard to case against the names that exist.
// Directory listings are cached by directory, so an open costs no directory
// scan; the cache learns of every change made through this layer at once and
// of changes made by other programs when a name is not found (the directory's
// modification time tells whether to list it again).
//
// Nothing outside the root is reachable: a drive other than the root's, or
// ".." that climbs above the root, is refused, and so is a path whose real
// location leaves the root through a symbolic link (a link inside the root
// that points outside it, or an absolute link). The changing calls below
// resolve what they open, create or remove beneath the root's directory
// (openat2 with RESOLVE_BENEATH where the kernel has it, else the real path
// of the parent and O_NOFOLLOW), so a link planted after the path was mapped
// is refused too (errno EXDEV). Mode changes never follow a link. A host file counts as
// read-only when it has no write permission bit at all; opening it for
// writing fails with EACCES whoever runs the program (the engine's files keep
// a read-only attribute with the same effect everywhere).
//
// Failing calls leave errno set as the system call left it; opening,
// creating, listing, removing, renaming and mode changes also say what failed
// in plat::LastError().
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plat::fs {

// ---- the root ---------------------------------------------------------------

// Binds the engine's root directory to a host directory (its spelling is kept
// as given, a final slash removed). engineRoot is the engine's text for it
// ("C:\GAMES\GAME"); when empty it is made from the host path: "C:" followed
// by the path upper-cased with backslashes ("/home/u/Tarvos" -> "C:\HOME\U\TARVOS").
// Returns the engine text (upper case, no final backslash), or an empty text
// (binding unchanged) when the host directory does not exist.
std::string SetRoot(const std::string& hostDirectory, const std::string& engineRoot = {});

// Forgets the binding (tests). Until a root is bound, the process's working
// directory serves as the root and drive-absolute paths are refused.
void ClearRoot();

std::string RootHostDirectory();
std::string RootEngineText();

// The upper-case table that names are compared through (256 entries). The
// default maps a-z to A-Z only.
void SetCaseFold(const unsigned char* upperTable);

// ---- paths ------------------------------------------------------------------

enum class PathStatus {
    Ok,
    ForeignDrive,  // a drive letter that is not the root's
    OutsideRoot,   // drive-absolute outside the root, or ".." above it
};
const char* PathStatusText(PathStatus status);

// Maps an engine path to the host path. Accepted forms: drive-absolute on the
// root's drive and at or below the root; beginning with a backslash or
// relative: taken from the root. Components that exist come back in their
// real spelling; the first missing one and all after it come back as given
// (so creating a file or directory uses the given name).
PathStatus ToHostPath(std::string_view enginePath, std::string& hostPath);

// Case-insensitive wildcard match of a name ('*' any run, '?' one character);
// "*.*" and "*" match every name.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// ---- status and listings ----------------------------------------------------

struct FileInfo {
    std::string name;       // name inside its directory (listings)
    bool directory = false;
    bool readOnly = false;  // no write permission bit
    int64_t size = 0;
    int64_t accessed = 0;   // seconds since 1970-01-01 UTC
    int64_t created = 0;    // birth time where the file system keeps one, else status change
    int64_t modified = 0;
    bool link = false;      // the entry is a symbolic link (the rest describes its target)
    uint64_t device = 0;    // identity of the file (of a link's target)
    uint64_t inode = 0;
};

bool Stat(const std::string& hostPath, FileInfo& info);
bool Exists(const std::string& hostPath);
bool IsDirectory(const std::string& hostPath);
bool IsReadOnly(const std::string& hostPath);

// All entries of a directory except "." and "..", sorted by name (compared
// through the case table, ties by bytes). False when it cannot be listed.
// Links whose target lies outside the root, and dangling links, are left out.
bool List(const std::string& hostDirectory, std::vector<FileInfo>& entries);

struct LocalTime {
    int year = 0;  // full year
    int month = 0; // 1..12
    int day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime ToLocalTime(int64_t secondsSince1970);

// ---- changes ----------------------------------------------------------------

// fopen with close-on-exec. A directory is refused, and so is a read-only
// file in a mode that writes (both EACCES).
std::FILE* OpenStream(const std::string& hostPath, const char* mode);

// Creates a new, empty file with a unique name in the directory of hostPath
// and opens it "w+b". tempPath receives its path. Its permission bits are
// mode when mode >= 0, else those of hostPath when that exists (a rewrite
// keeps the file as private as it was), else 0666 before the umask.
std::FILE* CreateTempBeside(const std::string& hostPath, std::string& tempPath, int mode = -1);

// Temporary files are named "<name>" + TempSuffix(), or "." + that for the
// files of CreateTempBeside: ".<process id>-<counter>.tmp" (hexadecimal), a
// new suffix at every call.
std::string TempSuffix();
// Removes the temporary files of either form that processes which no longer
// run left in the directory and, for depth > 0, in its subdirectories down
// to that depth (links are not followed). Nothing else is touched. Returns
// how many were removed.
int RemoveStaleTemps(const std::string& hostDirectory, int depth);

// The size of the regular file a stream reads, without moving it or
// flushing it; -1 for anything else. Bytes a writing stream still buffers
// are not counted.
int64_t StreamSize(std::FILE* stream);

// Permission bits (07777) of a file, or -1.
int PermissionBits(const std::string& hostPath);
int PermissionBits(std::FILE* stream);

bool MakeDirectory(const std::string& hostPath);   // the last level only
bool RemoveDirectory(const std::string& hostPath); // must be empty
bool Remove(const std::string& hostPath);          // a file
// With replace false the rename fails (EEXIST) when the target exists.
bool Rename(const std::string& from, const std::string& to, bool replace);
// Gives the owner write permission (clears the read-only state). A link is
// refused (ELOOP), never followed.
bool MakeWritable(const std::string& hostPath);

// Whether openat2 with RESOLVE_BENEATH confines the calls. Switching it off
// makes the calls use the real-path check instead, as on a kernel without
// it (tests of that path).
bool KernelConfines();
void UseKernelConfinement(bool on);

// Drops every cached listing.
void ForgetCache();

}  // namespace plat::fs
