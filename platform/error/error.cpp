#include "platform/error/error.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {
thread_local std::string lastError;
}  // namespace

std::string LastError() { return lastError; }

void SetLastError(std::string text) { lastError = std::move(text); }

void SetLastErrorFromErrno(const char* what, const std::string& subject) {
    const int saved = errno;
    char buffer[256];
    // The GNU form returns the text (maybe not in the buffer).
    const char* text = ::strerror_r(saved, buffer, sizeof buffer);
    lastError = std::string(what) + " " + subject + ": " + text;
    errno = saved;
}

void ClearLastError() { lastError.clear(); }

}  // namespace plat
