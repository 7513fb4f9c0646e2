// Tiny generated font images: a grid of cells separated by one-pixel lines
// of one grid colour (crossing row 50 and column 50), each cell holding a
// filled rectangle of a chosen width as its glyph, and a TGA writer for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fonttest {

struct Grid {
    int width = 0, height = 0;
    int cellWidth = 0, cellHeight = 0;
    int columns = 0, rows = 0;
    std::vector<uint8_t> rgba;  // bytes red, green, blue, alpha; rows packed

    uint8_t* At(int x, int y) {
        return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
    }
};

// Glyph of cell k: ink columns 0 .. inkWidth(k) - 1, rows inkTop .. inkBottom
// (inside the cell); an ink width of 0 leaves the cell empty. The image is
// at least 64 x 64 so that row and column 50 cross the grid.
inline Grid MakeGrid(int columns, int rows, int cellWidth, int cellHeight, const std::function<int(int)>& inkWidth,
                     int inkTop, int inkBottom) {
    Grid g;
    g.columns = columns, g.rows = rows, g.cellWidth = cellWidth, g.cellHeight = cellHeight;
    const int gridW = 1 + columns * (cellWidth + 1), gridH = 1 + rows * (cellHeight + 1);
    g.width = gridW < 64 ? 64 : gridW;
    g.height = gridH < 64 ? 64 : gridH;
    g.rgba.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height) * 4, 0);
    const auto grid = [&](int x, int y) {
        uint8_t* p = g.At(x, y);
        p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
    };
    for (int c = 0; c <= columns; ++c)
        for (int y = 0; y < gridH; ++y) grid(c * (cellWidth + 1), y);
    for (int r = 0; r <= rows; ++r)
        for (int x = 0; x < gridW; ++x) grid(x, r * (cellHeight + 1));
    for (int k = 0; k < columns * rows; ++k) {
        const int cx = 1 + (k % columns) * (cellWidth + 1), cy = 1 + (k / columns) * (cellHeight + 1);
        for (int y = inkTop; y <= inkBottom; ++y)
            for (int x = 0; x < inkWidth(k) && x < cellWidth; ++x) {
                uint8_t* p = g.At(cx + x, cy + y);
                p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 255;
            }
    }
    return g;
}

// An uncompressed 32-bit TGA, top row first.
inline void WriteTga(const std::filesystem::path& path, const Grid& g) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = static_cast<uint8_t>(g.width & 0xFF), header[13] = static_cast<uint8_t>(g.width >> 8);
    header[14] = static_cast<uint8_t>(g.height & 0xFF), header[15] = static_cast<uint8_t>(g.height >> 8);
    header[16] = 32;
    header[17] = 0x28;
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (size_t i = 0; i < g.rgba.size(); i += 4) {
        const char bgra[4] = {static_cast<char>(g.rgba[i + 2]), static_cast<char>(g.rgba[i + 1]),
                              static_cast<char>(g.rgba[i]), static_cast<char>(g.rgba[i + 3])};
        out.write(bgra, 4);
    }
}

}  // namespace fonttest
