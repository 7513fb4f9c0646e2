// fontgen: renders a TrueType font into the engine's font image.
//
// The image is a grid of cells, one per character code from 32 to 255 in
// reading order (16 columns, 14 rows; codes are Windows-1252, mapped to their
// Unicode glyphs), separated by one-pixel lines of one grid colour. The
// lines start at row 0 and column 0, so they cross row 50 and column 50 as
// the font loader expects. Ink is the given colour (white by default) with
// the glyph's coverage as alpha; the background is all zero. The grid colour
// has green 0, the ink colours never do, so no ink pixel equals the grid
// colour. The cell height is the ink height over all glyphs, so the loader's
// measured glyph height equals the cell height and glyphs map 1:1 to pixels.
// The image is padded with background to power-of-two sides.
#include "tools/support/tool.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: fontgen FONT.TTF SIZE OUT.TGA [R G B]\n"
    "\n"
    "Renders the TrueType font FONT.TTF at SIZE pixels (4..128) into the font\n"
    "image OUT.TGA (its folder is created as needed), with the ink colour R G B\n"
    "(0..255 each, white by default), and prints the image's and cells' sizes.\n"
    "\n"
    "Exit codes: 0 written, 1 the font could not be read or the image not\n"
    "written, 2 wrong usage.\n";

constexpr int kFirst = 32;
constexpr int kColumns = 16;
constexpr int kRows = 14;  // 224 codes: 32..255

// Windows-1252 0x80..0x9F; 0 where the code page defines no character.
constexpr uint32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t ToUnicode(int code) {
    if (code >= 0x80 && code <= 0x9F) return kCp1252High[code - 0x80];
    return static_cast<uint32_t>(code);
}

int PowerOfTwoAtLeast(int v) {
    int p = 1;
    while (p < v) p *= 2;
    return p;
}

struct Glyph {
    int width = 0, rows = 0, top = 0;
    std::vector<uint8_t> coverage;
};

// Run-length encoded (type 10), packets inside one row: the images are
// mostly background.
bool WriteTga(const std::string& path, int w, int h, const std::vector<uint8_t>& bgra) {
    uint8_t header[18] = {};
    header[2] = 10;
    header[12] = static_cast<uint8_t>(w & 0xFF);
    header[13] = static_cast<uint8_t>(w >> 8);
    header[14] = static_cast<uint8_t>(h & 0xFF);
    header[15] = static_cast<uint8_t>(h >> 8);
    header[16] = 32;
    header[17] = 0x28;  // top row first, 8 alpha bits
    std::vector<uint8_t> out(header, header + sizeof header);
    const auto pixel = [&](int x, int y) {
        return &bgra[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
    };
    const auto same = [&](int x0, int x1, int y) { return std::equal(pixel(x0, y), pixel(x0, y) + 4, pixel(x1, y)); };
    for (int y = 0; y < h; ++y) {
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 128 && same(x, x + run, y)) ++run;
            if (run > 1) {
                out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
                out.insert(out.end(), pixel(x, y), pixel(x, y) + 4);
                x += run;
                continue;
            }
            int raw = 1;
            while (x + raw < w && raw < 128 && !(x + raw + 1 < w && same(x + raw, x + raw + 1, y))) ++raw;
            out.push_back(static_cast<uint8_t>(raw - 1));
            for (int i = 0; i < raw; ++i) out.insert(out.end(), pixel(x + i, y), pixel(x + i, y) + 4);
            x += raw;
        }
    }
    return tool::WriteFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("fontgen", kUsage, {}, 3, 6);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    if (line.Args().size() != 3 && line.Args().size() != 6) return line.UsageError("the ink needs all of R G B");
    long long size = 0;
    if (!line.IntArg(1, "pixel size", 4, 128, size)) return tool::kUsage;
    uint8_t ink[3] = {255, 255, 255};
    if (line.Args().size() == 6) {
        const char* names[3] = {"ink red", "ink green", "ink blue"};
        for (size_t i = 0; i < 3; ++i) {
            long long value = 0;
            if (!line.IntArg(3 + i, names[i], 0, 255, value)) return tool::kUsage;
            ink[i] = static_cast<uint8_t>(value);
        }
    }
    if (ink[1] == 0) ink[1] = 1;  // green 0 is the grid colour's
    const std::string font = line.Arg(0), out = line.Arg(2);

    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, font.c_str(), 0, &face) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
        tool::Error("cannot open " + font);
        if (lib) FT_Done_FreeType(lib);
        return tool::kFailed;
    }

    std::vector<Glyph> glyphs(kColumns * kRows);
    int ascent = 0, descent = 0, cellWidth = 1;
    for (int k = 0; k < kColumns * kRows; ++k) {
        const uint32_t cp = ToUnicode(kFirst + k);
        if (cp == 0 || cp == 0x20 || cp == 0xA0) continue;
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) continue;
        Glyph& g = glyphs[static_cast<size_t>(k)];
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.top = face->glyph->bitmap_top;
        g.coverage.resize(static_cast<size_t>(g.width * g.rows));
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x)
                g.coverage[static_cast<size_t>(y * g.width + x)] = bm.buffer[y * bm.pitch + x];
        ascent = std::max(ascent, g.top);
        descent = std::max(descent, g.rows - g.top);
        cellWidth = std::max(cellWidth, g.width);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    const int cellHeight = std::max(1, ascent + descent);

    const int gridW = 1 + kColumns * (cellWidth + 1), gridH = 1 + kRows * (cellHeight + 1);
    const int w = PowerOfTwoAtLeast(std::max(gridW, 64)), h = PowerOfTwoAtLeast(std::max(gridH, 64));
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    const auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &bgra[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = a;
    };
    // Grid: red 255, green 0, blue 255, alpha 255.
    for (int c = 0; c <= kColumns; ++c)
        for (int y = 0; y < gridH; ++y) put(c * (cellWidth + 1), y, 255, 0, 255, 255);
    for (int r = 0; r <= kRows; ++r)
        for (int x = 0; x < gridW; ++x) put(x, r * (cellHeight + 1), 255, 0, 255, 255);
    for (int k = 0; k < kColumns * kRows; ++k) {
        const Glyph& g = glyphs[static_cast<size_t>(k)];
        const int cx = 1 + (k % kColumns) * (cellWidth + 1), cy = 1 + (k / kColumns) * (cellHeight + 1);
        const int top = ascent - g.top;
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x) {
                const uint8_t a = g.coverage[static_cast<size_t>(y * g.width + x)];
                if (a) put(cx + x, cy + top + y, ink[0], ink[1], ink[2], a);
            }
    }
    if (!WriteTga(out, w, h, bgra)) return tool::kFailed;
    std::printf("%s: %d x %d, cells %d x %d\n", out.c_str(), w, h, cellWidth, cellHeight);
    return tool::kDone;
}
