#pragma once
// Archives written with a full header carry the time of writing in a
// "date" line. Files that hold such archives inside (meshes, skins, model
// libraries) are compared byte for byte without those lines, so a second
// that passes between two writes does not fail a round trip.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> WithoutArchiveDates(std::vector<uint8_t> bytes) {
    static const char kDate[] = "\ndate ";
    auto at = bytes.begin();
    while ((at = std::search(at, bytes.end(), kDate, kDate + 6)) != bytes.end()) {
        ++at;  // keep the line break before
        at = bytes.erase(at, std::find(at, bytes.end(), '\n'));
    }
    return bytes;
}

}  // namespace testsupport
