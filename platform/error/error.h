// The platform layers' one error convention: a failing call returns its
// failure value (false, null, negative) and leaves a text saying what failed
// and why, kept per thread until the next failure. The engine reads it with
// LastError() and puts it into its log.
#pragma once

#include <string>

namespace plat {

// The calling thread's last failure of any platform layer ("" when none yet).
std::string LastError();

// For the layers: record a failure's text.
void SetLastError(std::string text);
// "<what> <subject>: <system error text for errno>"; errno is left as it was.
void SetLastErrorFromErrno(const char* what, const std::string& subject);
// Forget the last failure (tests).
void ClearLastError();

// Whether errno says that the place written to refuses writing: no
// permission (EACCES, EPERM) or a read-only file system (EROFS).
bool IsWriteRefused(int errnum);
// What a failed write says: for a refusal, that the folder (or, with
// folder false, the file) at place (unnamed when empty) is read-only or not
// writable, with the reason; for any other errno the system's text.
std::string WriteErrorText(int errnum, const std::string& place, bool folder);
// Records "<what> <subject>: " + WriteErrorText(...); errno is left as it was.
void SetLastWriteErrorFromErrno(const char* what, const std::string& subject, const std::string& place, bool folder);

}  // namespace plat
