/*
 * Keeps one failure text per thread, built from the caller's words and the reason behind an errno.
 * The recorders that read errno copy it first and put it back last, so a caller can still branch
 * on it after recording. Write failures go through WriteErrorText, which replaces the system's
 * words only for refusals.
 */
#include "platform/error/error.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {
thread_local std::string lastError;
}  // namespace

std::string LastError() { return lastError; }

void SetLastError(std::string text) { lastError = std::move(text); }

namespace {
std::string SystemText(int errnum) {
    char buffer[256];
    // The GNU form returns the text (maybe not in the buffer).
    return ::strerror_r(errnum, buffer, sizeof buffer);
}
}  // namespace

void SetLastErrorFromErrno(const char* what, const std::string& subject) {
    // Building the strings may allocate and so change errno; the value is taken before that.
    const int saved = errno;
    lastError = std::string(what) + " " + subject + ": " + SystemText(saved);
    errno = saved;
}

void ClearLastError() { lastError.clear(); }

bool IsWriteRefused(int errnum) { return errnum == EACCES || errnum == EPERM || errnum == EROFS; }

std::string WriteErrorText(int errnum, const std::string& place, bool folder) {
    if (!IsWriteRefused(errnum)) return SystemText(errnum);
    std::string what = folder ? "the folder" : "the file";
    // With an empty place the text simply runs on: "the file is read-only or not writable ...".
    if (!place.empty()) what += " \"" + place + "\"";
    if (errnum == EROFS) return what + " is read-only (read-only file system)";
    return what + " is read-only or not writable (no permission to write)";
}

void SetLastWriteErrorFromErrno(const char* what, const std::string& subject, const std::string& place, bool folder) {
    const int saved = errno;
    // A file that is its own subject is not named twice.
    lastError = std::string(what) + " " + subject + ": " + WriteErrorText(saved, place == subject ? "" : place, folder);
    errno = saved;
}

}  // namespace plat
