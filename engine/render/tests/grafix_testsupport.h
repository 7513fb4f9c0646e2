// Writers of small PCX and TGA pictures for the picture loader's tests and
// fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace grafixtest {

inline void Put16(std::vector<uint8_t>& b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An 8-bit run-length PCX: header, runs of the indices (row after row, no
// padding), the marker byte and the 256-entry palette (red, green, blue).
inline std::vector<uint8_t> MakePCX(int width, int height, const std::vector<uint8_t>& indices,
                                    const std::vector<uint8_t>& palette768) {
    std::vector<uint8_t> b(128, 0);
    b[0] = 10;  // maker
    b[1] = 5;  // version
    b[2] = 1;  // run-length
    b[3] = 8;  // bits per pixel
    Put16(b, 8, width - 1);
    Put16(b, 10, height - 1);
    b[65] = 1;  // planes
    Put16(b, 66, width);
    size_t i = 0;
    while (i < indices.size()) {
        size_t run = 1;
        while (i + run < indices.size() && indices[i + run] == indices[i] && run < 63) ++run;
        if (run > 1 || indices[i] >= 192) b.push_back(static_cast<uint8_t>(192 | run));
        b.push_back(indices[i]);
        i += run;
    }
    b.push_back(12);
    b.insert(b.end(), palette768.begin(), palette768.end());
    b.resize(b.size() + (768 - palette768.size()), 0);
    return b;
}

// A TGA of type 2 (raw) or 10 (run-length, every pixel its own raw packet)
// with 24-bit pixels given as blue, green, red in file order (bottom row
// first).
inline std::vector<uint8_t> MakeTGA(int type, int width, int height, const std::vector<uint8_t>& bgr) {
    std::vector<uint8_t> b(18, 0);
    b[2] = static_cast<uint8_t>(type);
    Put16(b, 12, width);
    Put16(b, 14, height);
    b[16] = 24;
    for (size_t p = 0; p + 2 < bgr.size(); p += 3) {
        if (type == 10) b.push_back(0);  // one raw pixel
        b.insert(b.end(), bgr.begin() + static_cast<std::ptrdiff_t>(p),
                 bgr.begin() + static_cast<std::ptrdiff_t>(p) + 3);
    }
    return b;
}

}  // namespace grafixtest
