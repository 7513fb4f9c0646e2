/*
 * Reads processor, memory and kernel details from text files under a proc root that the caller
 * passes in, so a directory of prepared files works as well as the real one. The processor and
 * memory queries go line by line through the same key and value splitter and pick out the keys
 * they know. Each query returns false when a file it needs cannot be opened.
 */
#include "platform/system/system.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace plat {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// "key<blanks>: value" as the proc files write it.
bool SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
    // Splitting at the first colon keeps later colons in the value.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    key = Trim(line.substr(0, colon));
    value = Trim(line.substr(colon + 1));
    return true;
}

// A meminfo amount ("16318440 kB") in bytes; false when it is no number.
bool ParseKilobytes(const std::string& value, uint64_t& bytes) {
    char* end = nullptr;
    const unsigned long long kb = std::strtoull(value.c_str(), &end, 10);
    // strtoull leaves end at the start when it finds no digits; a trailing unit such as " kB" is
    // simply ignored.
    if (end == value.c_str()) return false;
    // For example, 16318440 kB becomes 16710082560 bytes.
    bytes = static_cast<uint64_t>(kb) * 1024u;
    return true;
}

}  // namespace

bool QueryProcessorInfo(ProcessorInfo& out, const std::string& procRoot) {
    std::ifstream in(procRoot + "/cpuinfo");
    if (!in) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's values alone.
    out = ProcessorInfo{};
    std::string line, key, value;
    bool seenProcessor = false;
    while (std::getline(in, line)) {
        if (!SplitKeyValue(line, key, value)) continue;
        if (key == "processor") {
            // A second "processor" line starts the next processor's block, so reading stops there.
            if (seenProcessor) break;  // only the first processor counts
            seenProcessor = true;
        } else if (key == "vendor_id" && !out.hasVendor) {
            out.vendor = value;
            out.hasVendor = true;
        } else if (key == "cpu MHz" && !out.hasMHz) {
            char* end = nullptr;
            const double mhz = std::strtod(value.c_str(), &end);
            // The range test also rejects NaN and keeps the rounded value within 32 bits:
            // "2399.998" gives 2400, while a negative figure leaves hasMHz unset.
            if (end != value.c_str() && mhz >= 0.0 && mhz < 4294967295.0) {
                out.mhz = static_cast<uint32_t>(std::lround(mhz));
                out.hasMHz = true;
            }
        }
    }
    return true;
}

bool QueryMemoryStatus(MemoryStatus& out, const std::string& procRoot) {
    std::ifstream in(procRoot + "/meminfo");
    if (!in) return false;
    out = MemoryStatus{};
    bool haveAvailable = false, haveTotal = false;
    uint64_t freeBytes = 0;
    std::string line, key, value;
    while (std::getline(in, line)) {
        if (!SplitKeyValue(line, key, value)) continue;
        uint64_t bytes = 0;
        if (!ParseKilobytes(value, bytes)) continue;
        if (key == "MemTotal") {
            out.totalBytes = bytes;
            haveTotal = true;
        } else if (key == "MemAvailable") {
            out.availableBytes = bytes;
            haveAvailable = true;
        } else if (key == "MemFree") {
            freeBytes = bytes;
        } else if (key == "SwapTotal") {
            out.swapTotalBytes = bytes;
        } else if (key == "SwapFree") {
            out.swapFreeBytes = bytes;
        }
    }
    // Kernels before 3.14 write no MemAvailable line, so MemFree stands in; it is lower because it
    // leaves out reclaimable cache.
    if (!haveAvailable) out.availableBytes = freeBytes;
    // The total is the one required figure; other missing amounts do not make the query fail.
    return haveTotal;
}

bool QueryOperatingSystem(OperatingSystemVersion& out, const std::string& procRoot) {
    std::ifstream type(procRoot + "/sys/kernel/ostype");
    std::ifstream release(procRoot + "/sys/kernel/osrelease");
    if (!type || !release) return false;
    std::string t, r;
    std::getline(type, t);
    std::getline(release, r);
    out.type = Trim(t);
    out.release = Trim(r);
    // An empty release is accepted, an empty type is not.
    return !out.type.empty();
}

}  // namespace plat
