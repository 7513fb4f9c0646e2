/*
 * Pins down the two halves of palette conversion: tcCreatePalette picks up to 256 colours from
 * 32-bit pixels, and MapToPalette then gives each pixel the index of its closest entry. Palettes
 * are 768 bytes, three per entry in the order blue, green, red, while teximg::Set takes red first,
 * so the tests swap the order when they go from one to the other. The number of colours returned
 * by the first step must be passed on to the second, since it limits the search.
 */
#include "engine/render/zTexConvPalette.h"

#include "engine/render/tests/zTexImages.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace {

// The buffer starts out as 0xAB so that a test can tell entries the quantiser cleared from entries
// it left alone.
std::vector<uint8_t> Palette(const teximg::Image& im, int& colours) {
    std::vector<uint8_t> pal(768, 0xAB);
    colours = tcCreatePalette(im.bgra.data(), pal.data(), im.width * im.height);
    return pal;
}

}  // namespace

TEST(PaletteQuantiser, OneCellGivesItsTruncatedMeanAndClearsTheRest) {
    // Blue 8 and 9, green 16 and 19, red 250 and 251: one histogram cell.
    teximg::Image im = teximg::Make(4, 1);
    teximg::Set(im.At(0, 0), 250, 16, 8);
    teximg::Set(im.At(1, 0), 251, 19, 9);
    teximg::Set(im.At(2, 0), 250, 16, 8);
    teximg::Set(im.At(3, 0), 250, 16, 8);
    int colours = 0;
    const std::vector<uint8_t> pal = Palette(im, colours);
    EXPECT_EQ(colours, 1);
    EXPECT_EQ(pal[0], 8);    // (8 * 3 + 9) / 4
    EXPECT_EQ(pal[1], 16);   // 67 / 4
    EXPECT_EQ(pal[2], 250);  // 1001 / 4
    // Entries 1 to 255 must have gone from 0xAB to 0.
    for (size_t i = 3; i < pal.size(); ++i) ASSERT_EQ(pal[i], 0) << i;
}

TEST(PaletteQuantiser, DistinctColoursAreKeptExactly) {
    for (int count : {2, 5}) {
        std::vector<std::tuple<int, int, int>> colours;
        // For count 5 this gives (10, 255, 0), (50, 205, 97) up to (170, 55, 132), far enough
        // apart that no two are averaged together.
        for (int i = 0; i < count; ++i) colours.emplace_back(40 * i + 10, 255 - 50 * i, (97 * i) % 256);
        teximg::Image im = teximg::Make(16, 16);
        for (int p = 0; p < 256; ++p) {
            const auto& [r, g, b] = colours[static_cast<size_t>(p % count)];
            teximg::Set(&im.bgra[4 * static_cast<size_t>(p)], r, g, b);
        }
        int built = 0;
        const std::vector<uint8_t> pal = Palette(im, built);
        EXPECT_EQ(built, count);
        // Sets are compared because the order of the palette entries is not part of the promise,
        // only which colours it holds.
        std::set<std::tuple<int, int, int>> got;
        for (int k = 0; k < built; ++k) got.insert({pal[3 * k + 2], pal[3 * k + 1], pal[3 * k]});
        const std::set<std::tuple<int, int, int>> wanted(colours.begin(), colours.end());
        EXPECT_EQ(got, wanted) << count;
    }
}

// Ties go to the later entry, which fixes the output where a palette holds duplicates.
TEST(PaletteQuantiser, MappingPrefersTheHighestOfEqualEntries) {
    std::vector<uint8_t> pal(768, 0);
    const uint8_t grey[3] = {100, 100, 100};
    for (int k : {3, 7, 9}) std::copy(grey, grey + 3, pal.begin() + 3 * k);
    // Entries 20 and 21 are equally far from the pixel (in 6-bit colour).
    pal[60] = 200, pal[61] = 0, pal[62] = 0;
    // The second pixel has blue 204. In 6-bit steps 200, 204 and 208 are 50, 51 and 52, so both
    // entries are one step away and 21 wins over 20.
    pal[63] = 208, pal[64] = 0, pal[65] = 0;
    teximg::Image im = teximg::Make(2, 1);
    // Blue 102, green 100 and red 101 all become 25 in 6 bits, the same as the grey entries, so 3,
    // 7 and 9 match with distance 0.
    teximg::Set(im.At(0, 0), 101, 100, 102);
    teximg::Set(im.At(1, 0), 0, 0, 204);
    uint8_t idx[2] = {};
    MapToPalette(im.bgra.data(), idx, pal.data(), 2, 22);
    EXPECT_EQ(idx[0], 9);
    EXPECT_EQ(idx[1], 21);
    // Only the built colours are searched.
    MapToPalette(im.bgra.data(), idx, pal.data(), 2, 8);
    // With a count of 8 only entries 0 to 7 take part, so entry 9 is out of reach and 7 is the
    // highest match left.
    EXPECT_EQ(idx[0], 7);
}

TEST(PaletteQuantiser, RichImagesUseTheWholePaletteAndMapClosely) {
    const teximg::Image im = teximg::Noise(64, 64, 3);
    int colours = 0;
    const std::vector<uint8_t> pal = Palette(im, colours);
    EXPECT_EQ(colours, 256);
    std::vector<uint8_t> idx(64 * 64);
    MapToPalette(im.bgra.data(), idx.data(), pal.data(), 64 * 64, colours);
    teximg::Image back = teximg::Make(64, 64);
    for (int i = 0; i < 64 * 64; ++i) teximg::Set(&back.bgra[4 * i], pal[3 * idx[i] + 2], pal[3 * idx[i] + 1], pal[3 * idx[i]]);
    // For 8-bit channels 26 dB means a root mean square error of about 13 steps.
    EXPECT_GT(teximg::Psnr(im.bgra.data(), back.bgra.data(), 64 * 64), 26.0);
}
