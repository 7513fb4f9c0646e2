// Helpers shared by the disk file, the directory services and the scan.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zString.h"
#include "platform/fs/fs.h"

#include <string>

namespace zDiskInternal {

// The engine's current directory as an absolute engine path, ending with a
// backslash (the root when none was chosen).
zSTRING CurrentAbsolute();

// The absolute engine path of a path in any of the three forms.
zSTRING AbsoluteOf(const zSTRING& path);

// Creates the last level of a directory, its new name in lower case. False
// with errno EEXIST when a directory or file of that name (in any case)
// exists. hostOut receives the directory's host path when it resolved.
bool CreateDirectoryLower(const zSTRING& absolutePath, const char* operation, std::string* hostOut = nullptr);

// A listing entry as a find-data record; false when its name does not fit.
bool ToFindData(const plat::fs::FileInfo& info, zTFindData& record);

}  // namespace zDiskInternal
