// Captures what the program's log reports while a LogCapture lives: every
// message that passes the capture's filter, formatted as the log writes it,
// with its type and level. The log's own filter and sink are restored after.
#pragma once

#include "engine/foundation/zError.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct LogMessage {
    int type;  // zERROR_TYPE
    int8_t level;
    std::string line;  // the formatted log line
};

class LogCapture {
public:
    // Default: faults, warnings and fatals, and info messages up to `level`
    // of every author.
    explicit LogCapture(int8_t level = 0);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogMessage> Messages() const;
    // The formatted lines, in order.
    std::vector<std::string> Lines() const;
    // Number of lines that contain `text`.
    int Count(const std::string& text) const;
    // Number of messages of a type (zERR_TYPE_FAULT ...).
    int CountType(int type) const;
    // The Fault, Warning and Fatal lines that name none of the files
    // (compared without regard to case): a message about a damaged file
    // names it.
    std::vector<std::string> ProblemsNotNaming(const std::vector<std::string>& files) const;
    void Clear();

private:
    static void Receive(void* context, int type, int8_t level, const zSTRING& line);

    mutable std::mutex mutex;
    std::vector<LogMessage> messages;
    int8_t oldLevel;
    zSTRING oldAuthors;
};

}  // namespace testsupport
