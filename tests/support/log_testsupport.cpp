/*
 * Hooks into the program's log and stores each message it delivers, for tests to query. The
 * constructor saves the filter, widens it and installs Receive as sink; the destructor undoes
 * this. Receive appends under the mutex, and the queries work on the copy that Messages() returns,
 * so they hold no lock while searching.
 */
#include "tests/support/log_testsupport.h"

#include <algorithm>
#include <cctype>

namespace testsupport {

LogCapture::LogCapture(int8_t level) : oldLevel(zerr.GetFilterLevel()), oldAuthors(zerr.GetFilterAuthors()) {
    zerr.SetFilterLevel(level);
    zerr.SetFilterAuthors("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    zerr.SetSink(&LogCapture::Receive, this);
}

LogCapture::~LogCapture() {
    // The sink goes first, so that no later message is sent to an object being destroyed.
    zerr.SetSink(nullptr, nullptr);
    zerr.SetFilterLevel(oldLevel);
    zerr.SetFilterAuthors(oldAuthors);
}

void LogCapture::Receive(void* context, int type, int8_t level, const zSTRING& line) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->messages.push_back({type, level, std::string(line)});
}

std::vector<LogMessage> LogCapture::Messages() const {
    std::lock_guard<std::mutex> guard(mutex);
    return messages;
}

std::vector<std::string> LogCapture::Lines() const {
    std::vector<std::string> lines;
    for (const LogMessage& m : Messages()) lines.push_back(m.line);
    return lines;
}

int LogCapture::Count(const std::string& text) const {
    int n = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const LogMessage& m : Messages()) n += m.line.find(text) != std::string::npos;
    return n;
}

int LogCapture::CountType(int type) const {
    int n = 0;
    for (const LogMessage& m : Messages()) n += m.type == type;
    return n;
}

// With files {"a.dat"}, a warning "Cannot read A.DAT" is left out and a fault "Bad header" is
// returned, in its original case.
std::vector<std::string> LogCapture::ProblemsNotNaming(const std::vector<std::string>& files) const {
    auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return s;
    };
    std::vector<std::string> unnamed;
    for (const LogMessage& m : Messages()) {
        if (m.type != zERR_TYPE_FAULT && m.type != zERR_TYPE_WARN && m.type != zERR_TYPE_FATAL) continue;
        const std::string line = upper(m.line);
        const bool named = std::any_of(files.begin(), files.end(),
                                       [&](const std::string& f) { return line.find(upper(f)) != std::string::npos; });
        if (!named) unnamed.push_back(m.line);
    }
    return unnamed;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    messages.clear();
}

}  // namespace testsupport
