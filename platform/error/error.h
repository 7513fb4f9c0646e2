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

}  // namespace plat
