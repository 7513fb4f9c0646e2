// The simple picture loader: shared handles, the colour packer, the PCX, raw
// and TGA readers and what they refuse; the named colours.
#include "engine/render/zGrafix.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/render/tests/grafix_testsupport.h"
#include "engine/render/tests/zGrafix_testaccess.h"
#include "engine/render/zColors.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using grafixtest::MakePCX;
using grafixtest::MakeTGA;

uint32_t PixelAt(const zTGrafixImage& image, int x, int y, int bytes) {
    const size_t at = (static_cast<size_t>(y) * image.width + x) * bytes;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(image.pixels[at + i]) << (8 * i);
    return v;
}

std::vector<uint8_t> Palette() {
    std::vector<uint8_t> p(768, 0);
    p[0] = p[1] = p[2] = 9;  // index 0 is not black, yet reads as 0
    p[3] = 255;  // 1: red
    p[8] = 255;  // 2: blue
    p[3 * 200 + 1] = 250;  // 200: green
    return p;
}

const zTGrafixScreenFormat kScreen565{16, 5, 6, 5, 11, 5, 0};

class GrafixTest : public testing::Test {
protected:
    void SetUp() override {
        SetGrafixScreenFormat(zTGrafixScreenFormat());
        SetGrafixPalette(nullptr);
    }
    void TearDown() override {
        SetGrafixScreenFormat(zTGrafixScreenFormat());
        SetGrafixPalette(nullptr);
    }
    zTGrafixImage* Load(const char* name, const std::vector<uint8_t>& bytes) {
        return LoadGrafixFromMemory(name, bytes.data(), bytes.size());
    }
};

TEST_F(GrafixTest, HandlesShareOneImageByNameInAnyCase) {
    testsupport::TempFolder root("grafix");
    zFILE::currentDirectory.clear();
    zFILE::absoluteCurrentDirectory.clear();
    zFILE::directoryDepth = 0;
    zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.String()));
    zFILE::InitFileSystem();
    const std::vector<uint8_t> tga = MakeTGA(2, 2, 1, {1, 2, 3, 4, 5, 6});
    std::ofstream(root / "cursor.tga", std::ios::binary)
        .write(reinterpret_cast<const char*>(tga.data()), static_cast<std::streamsize>(tga.size()));
    {
        zCGrafixHandle a("cursor.tga");
        ASSERT_NE(a.GetImage(), nullptr);
        zCGrafixHandle b("CURSOR.TGA");
        EXPECT_EQ(b.GetImage(), a.GetImage());
        EXPECT_EQ(a.GetImage()->refCount, 2);
        EXPECT_EQ(a.GetImage()->name, "CURSOR.TGA");
        EXPECT_EQ(a.GetImage()->bitsPerPixel, 32);
        EXPECT_EQ(PixelAt(*a.GetImage(), 1, 0, 4), 0x060504u);  // blue, green, red in the file
        EXPECT_EQ(zCGrafixHandleTestAccess::CountListedHandles(), 2);

        testsupport::LogCapture log;
        zCGrafixHandle missing("missing.tga");
        EXPECT_EQ(missing.GetImage(), nullptr);
        EXPECT_EQ(log.Count("U: (zGrafix) File missing.tga not found."), 1);
        EXPECT_EQ(zCGrafixHandleTestAccess::CountListedHandles(), 2);
    }
    EXPECT_EQ(zCGrafixHandleTestAccess::CountListedHandles(), 0);  // the image went with the last handle

    testsupport::LogCapture log;
    zCGrafixHandle outside("..\\secret.tex");
    EXPECT_EQ(outside.GetImage(), nullptr);
    EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
}

// Files read one after another through the file layer: each picture gets its
// own bytes and the screen format of its load, whatever was read before (a
// large file, a damaged one, another format).
TEST_F(GrafixTest, FilesReadInTurnGiveEachItsOwnPixels) {
    testsupport::TempFolder root("grafixturns");
    zFILE::currentDirectory.clear();
    zFILE::absoluteCurrentDirectory.clear();
    zFILE::directoryDepth = 0;
    zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.String()));
    zFILE::InitFileSystem();
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // Over a megabyte of single pixels (no index repeats its neighbour).
    const int bigW = 1024, bigH = 1100;
    std::vector<uint8_t> bigIndices(static_cast<size_t>(bigW) * bigH);
    for (size_t i = 0; i < bigIndices.size(); ++i) bigIndices[i] = static_cast<uint8_t>(1 + (i * 7) % 181);
    const std::vector<uint8_t> big = MakePCX(bigW, bigH, bigIndices, Palette());
    ASSERT_GT(big.size(), 1024u * 1024u);
    write("big.pcx", big);
    const std::vector<uint8_t> small = MakePCX(3, 2, {0, 1, 2, 2, 2, 200}, Palette());
    write("small.pcx", small);
    // The small picture cut inside its palette: shorter than what was read before.
    write("cut.pcx", std::vector<uint8_t>(small.begin(), small.begin() + 500));

    struct Step {
        const char* file;
        bool screen565;
        uint32_t pixel10;  // pixel (1, 0); 0 for a refused file
    };
    const Step steps[] = {
        {"small.pcx", false, 0xFF0000u}, {"big.pcx", false, 0},           {"cut.pcx", false, 0},
        {"small.pcx", true, 0xF800u},    {"small.pcx", false, 0xFF0000u},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file);
        SetGrafixScreenFormat(step.screen565 ? kScreen565 : zTGrafixScreenFormat());
        testsupport::LogCapture log;
        std::unique_ptr<zTGrafixImage> image(LoadGrafix(step.file));
        if (std::string(step.file) == "cut.pcx") {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1);
            continue;
        }
        ASSERT_NE(image, nullptr);
        const int bytes = step.screen565 ? 2 : 4;
        if (std::string(step.file) == "big.pcx") {
            ASSERT_EQ(image->width, bigW);
            ASSERT_EQ(image->height, bigH);
            // Index 1 + 7 i mod 181 at pixel i; palette entry 1 is red, 2 blue, others black.
            for (size_t i : {size_t{0}, size_t{25}, bigIndices.size() / 2, bigIndices.size() - 1}) {
                const uint8_t index = bigIndices[i];
                const uint32_t want = index == 1 ? 0xFF0000u : index == 2 ? 0x0000FFu : 0u;
                EXPECT_EQ(PixelAt(*image, static_cast<int>(i % bigW), static_cast<int>(i / bigW), bytes), want) << i;
            }
            continue;
        }
        ASSERT_EQ(image->width, 3);
        EXPECT_EQ(PixelAt(*image, 1, 0, bytes), step.pixel10);
        EXPECT_EQ(PixelAt(*image, 2, 1, bytes), step.screen565 ? 0x07C0u : 0x00FA00u);
    }
}

TEST_F(GrafixTest, PackColorScalesChannelsOrMatchesThePalette) {
    struct Case {
        zTGrafixScreenFormat format;
        int r, g, b;
        uint32_t expected;
    };
    const Case cases[] = {
        {kScreen565, 255, 255, 255, 0xFFFFu},
        {kScreen565, 8, 4, 8, 0x0821u},
        {zTGrafixScreenFormat(), 1, 2, 3, 0x010203u},
        {zTGrafixScreenFormat{16, 5, 5, 5, 10, 5, 0}, 255, 0, 0, 0x7C00u},
        // Formats as a locked back buffer describes them.
        {GrafixFormatFromMasks(16, 0xF800, 0x07E0, 0x001F), 8, 4, 8, 0x0821u},
        {GrafixFormatFromMasks(32, 0xFF0000, 0xFF00, 0xFF), 1, 2, 3, 0x010203u},
        {GrafixFormatFromMasks(16, 0, 0x07E0, 0x001F), 255, 255, 255, 0x07FFu},
    };
    for (const Case& c : cases) {
        SetGrafixScreenFormat(c.format);
        EXPECT_EQ(GrafixPackColor(c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
    }
    // An 8-bit screen matches among the entries 10 to 245 only.
    SetGrafixScreenFormat(zTGrafixScreenFormat{8, 3, 3, 2, 5, 2, 0});
    std::vector<uint8_t> palette(256 * 4, 0);
    palette[1 * 4] = 255;  // red at 1: out of reach
    palette[20 * 4] = 200;  // dark red at 20
    palette[250 * 4 + 1] = 255;  // green at 250: out of reach
    SetGrafixPalette(palette.data());
    EXPECT_EQ(GrafixPackColor(255, 0, 0), 20u);
    EXPECT_EQ(GrafixPackColor(0, 255, 0), 10u) << "ties keep the first entry";
}

TEST_F(GrafixTest, PcxPixelsInEveryScreenDepth) {
    const std::vector<uint8_t> pcx = MakePCX(3, 2, {0, 1, 2, 2, 2, 200}, Palette());
    zTGrafixImage* image = Load("items.pcx", pcx);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(PixelAt(*image, 0, 0, 4), 0u) << "index 0 is 0 on deeper screens";
    EXPECT_EQ(PixelAt(*image, 1, 0, 4), 0xFF0000u);
    EXPECT_EQ(PixelAt(*image, 0, 1, 4), 0x0000FFu);
    EXPECT_EQ(PixelAt(*image, 2, 1, 4), 0x00FA00u);  // index 200 is a run of its own
    EXPECT_TRUE(HasGrafixPalette());
    delete image;

    SetGrafixScreenFormat(kScreen565);
    image = Load("items.pcx", pcx);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels.size(), 12u);
    EXPECT_EQ(PixelAt(*image, 0, 0, 2), 0u) << "index 0 is 0 on deeper screens";
    EXPECT_EQ(PixelAt(*image, 1, 0, 2), 0xF800u);
    delete image;

    SetGrafixScreenFormat(zTGrafixScreenFormat{8, 3, 3, 2, 5, 2, 0});
    image = Load("items.pcx", pcx);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(image->pixels.begin(), image->pixels.end()),
              (std::vector<uint8_t>{0, 1, 2, 2, 2, 200}));
    delete image;
}

// The pixel values a PCX's runs give, decoded one byte at a time: index 0
// is 0 and every other index its packed palette colour on deeper screens.
std::vector<uint32_t> ExpectedPcxPixels(const std::vector<uint8_t>& file, size_t total, int depth) {
    std::vector<uint32_t> pixels;
    const size_t end = file.size() - 768;
    for (size_t at = 128; at < end && pixels.size() < total;) {
        size_t run = 1;
        uint8_t value = file[at++];
        if (value >= 192) {
            run = value & 63u;
            if (at == end) break;
            value = file[at++];
        }
        for (size_t i = 0; i < run && pixels.size() < total; ++i) {
            const uint8_t* e = file.data() + end + value * 3;
            pixels.push_back(depth <= 8 ? value : value == 0 ? 0u : GrafixPackColor(e[0], e[1], e[2]));
        }
    }
    return pixels;
}

// A PCX of the given run bytes (header and palette from the writer).
std::vector<uint8_t> PcxOfRuns(int width, int height, const std::vector<uint8_t>& runs) {
    std::vector<uint8_t> palette(768);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> file = MakePCX(width, height, {}, palette);
    file.erase(file.begin() + 128, file.end() - 768);
    file.insert(file.begin() + 128, runs.begin(), runs.end());
    return file;
}

TEST_F(GrafixTest, PcxRunsDecodeAlikeInEveryDepthUpToThePictureEnd) {
    uint32_t seed = 3;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    std::vector<uint8_t> mixed;  // runs of every length, single pixels, empty runs
    for (int i = 0; i < 3000; ++i) {
        const uint32_t r = next();
        if (r % 5 == 0) mixed.push_back(static_cast<uint8_t>(r % 192));
        else mixed.insert(mixed.end(), {static_cast<uint8_t>(192 | (r >> 3) % 64), static_cast<uint8_t>(r >> 9)});
    }
    std::vector<uint8_t> longLast(64, 5);  // 64 single pixels, then a run of 63 for the last 17
    longLast.insert(longLast.end(), {255, 7, 3, 3});
    // Streams long enough for whole 64-byte stretches of runs: tokens of up
    // to MAXRUN pixels whose values are of 192 or more in HIGHSHARE percent
    // (then the run byte and its value are both such bytes), with empty runs,
    // until exactly PIXELS pixels; the last LITERALS pixels single bytes.
    auto randomRuns = [&next](size_t pixels, uint32_t highShare, uint32_t maxRun, size_t literals) {
        std::vector<uint8_t> runs;
        size_t made = 0;
        while (made < pixels) {
            const uint32_t r = next();
            const bool high = r % 100 < highShare;
            const auto value = static_cast<uint8_t>(high ? 192 + (r >> 8) % 64 : (r >> 8) % 192);
            if (pixels - made <= literals) {
                runs.push_back(static_cast<uint8_t>(value % 192));
                ++made;
                continue;
            }
            const size_t run = std::min<size_t>((r >> 3) % (maxRun + 1), pixels - literals - made);
            if (run == 1 && !high) runs.push_back(value);
            else runs.insert(runs.end(), {static_cast<uint8_t>(192 | run), value});
            made += run;
        }
        return runs;
    };
    // 63 single pixels and a run of a value of 192 or more, over and over:
    // the run byte falls on every place of a stretch, also its last.
    std::vector<uint8_t> runAtEveryPlace;
    for (int i = 0; i < 200; ++i) {
        runAtEveryPlace.insert(runAtEveryPlace.end(), 63, static_cast<uint8_t>(i % 150));
        runAtEveryPlace.insert(runAtEveryPlace.end(), {static_cast<uint8_t>(192 | (i % 3)), 201});
    }
    // Rows of run bytes of odd and even length: 193 repeated is one pixel of
    // 193 for every two bytes, an odd row ends with a run of the literal after.
    std::vector<uint8_t> rowsOfRunBytes;
    for (int i = 1; i < 400; ++i) {
        rowsOfRunBytes.insert(rowsOfRunBytes.end(), static_cast<size_t>(i % 67), 193);
        rowsOfRunBytes.push_back(static_cast<uint8_t>(i % 190));
    }
    struct Case {
        const char* what;
        int width, height;
        std::vector<uint8_t> runs;
    };
    const Case cases[] = {
        {"mixed runs", 97, 61, mixed},
        {"last run longer than the picture", 9, 9, longLast},
        {"long runs only", 70, 70, std::vector<uint8_t>(200, 255)},
        {"tiny picture", 2, 2, {193, 4, 194, 9, 1}},
        {"short runs of high values", 160, 120, randomRuns(160 * 120, 70, 8, 0)},
        {"short runs as in noise", 200, 100, randomRuns(200 * 100, 25, 8, 0)},
        {"long and empty runs crossing rows", 129, 127, randomRuns(129 * 127, 50, 63, 0)},
        {"single pixels to the end of the file", 150, 90, randomRuns(150 * 90, 40, 6, 3000)},
        {"a run byte on every place of a stretch", 128, 99, runAtEveryPlace},
        {"rows of run bytes", 80, 80, rowsOfRunBytes},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = PcxOfRuns(c.width, c.height, c.runs);
        const size_t total = static_cast<size_t>(c.width) * c.height;
        for (int depth : {8, 16, 24, 32}) {
            zTGrafixScreenFormat format;
            if (depth == 8) format = zTGrafixScreenFormat{8, 3, 3, 2, 5, 2, 0};
            if (depth == 16) format = kScreen565;
            if (depth == 24) format = zTGrafixScreenFormat{24, 8, 8, 8, 16, 8, 0};
            SetGrafixScreenFormat(format);
            const std::vector<uint32_t> expected = ExpectedPcxPixels(file, total, depth);
            ASSERT_EQ(expected.size(), total) << c.what;
            std::unique_ptr<zTGrafixImage> image(Load("runs.pcx", file));
            ASSERT_NE(image, nullptr) << c.what << " " << depth;
            ASSERT_EQ(image->pixels.size(), total * (depth / 8)) << c.what;
            for (size_t i = 0; i < total; ++i) {
                ASSERT_EQ(PixelAt(*image, static_cast<int>(i % c.width), static_cast<int>(i / c.width), depth / 8),
                          expected[i])
                    << c.what << " depth " << depth << " pixel " << i;
            }
        }
    }
}

TEST_F(GrafixTest, TgaPacketsInEveryPixelKindAndScreen) {
    // 3 x 2 pixels, bottom row first: a run packet of three, then raw ones.
    auto build = [](int bits, std::initializer_list<std::vector<uint8_t>> pixels, bool rle) {
        std::vector<uint8_t> b = MakeTGA(rle ? 10 : 2, 3, 2, {});
        b[16] = static_cast<uint8_t>(bits);
        const std::vector<std::vector<uint8_t>> p(pixels);
        if (rle) {
            b.push_back(0x82);
            b.insert(b.end(), p[0].begin(), p[0].end());
            b.push_back(0x02);
            for (size_t i = 3; i < 6; ++i) b.insert(b.end(), p[i].begin(), p[i].end());
        } else {
            for (const auto& px : p) b.insert(b.end(), px.begin(), px.end());
        }
        return b;
    };
    const std::vector<uint8_t> px24[] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {200, 100, 50}, {0, 0, 255}, {9, 9, 9}};
    // The same colours as 16-bit (5 bits a channel) and 32-bit pixels.
    std::vector<std::vector<uint8_t>> px16, px32;
    for (const auto& p : px24) {
        const int v = ((p[2] / 8) << 10) | ((p[1] / 8) << 5) | (p[0] / 8);
        px16.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        px32.push_back({p[0], p[1], p[2], 77});
    }
    std::vector<uint8_t> palette(256 * 4, 0);
    for (int i = 0; i < 256; ++i) palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = static_cast<uint8_t>(i);
    const zTGrafixScreenFormat screens[] = {zTGrafixScreenFormat(), kScreen565,
                                            zTGrafixScreenFormat{8, 3, 3, 2, 5, 2, 0}};
    for (const zTGrafixScreenFormat& screen : screens) {
        SetGrafixScreenFormat(screen);
        SetGrafixPalette(palette.data());  // matched against on the 8-bit screen only
        const int bytes = screen.pixelDepth / 8;
        for (bool rle : {false, true}) {
            for (int bits : {16, 24, 32}) {
                const auto& pix = bits == 16   ? px16
                                  : bits == 32 ? px32
                                               : std::vector<std::vector<uint8_t>>(std::begin(px24), std::end(px24));
                std::unique_ptr<zTGrafixImage> image(
                    Load("kinds.tga", build(bits, {pix[0], pix[1], pix[2], pix[3], pix[4], pix[5]}, rle)));
                ASSERT_NE(image, nullptr) << bits << " " << rle;
                for (int i = 0; i < 6; ++i) {
                    const auto& c = px24[i];
                    const int scale = bits == 16 ? 8 : 1;
                    const uint32_t expected =
                        GrafixPackColor(c[2] / scale * scale, c[1] / scale * scale, c[0] / scale * scale);
                    // File pixel i lies in row 1 - i / 3 of the image.
                    EXPECT_EQ(PixelAt(*image, i % 3, 1 - i / 3, bytes), expected)
                        << "depth " << screen.pixelDepth << " bits " << bits << " rle " << rle << " pixel " << i;
                }
            }
        }
    }
}

TEST_F(GrafixTest, TgaRawAndRunLengthRowsBottomUp) {
    // File order: bottom row (1, 2), then top row (3, 4) as grey levels.
    const std::vector<uint8_t> bgr = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    for (int type : {2, 10}) {
        zTGrafixImage* image = Load("equip.tga", MakeTGA(type, 2, 2, bgr));
        ASSERT_NE(image, nullptr) << type;
        EXPECT_EQ(PixelAt(*image, 0, 0, 4), 0x030303u) << type;
        EXPECT_EQ(PixelAt(*image, 1, 1, 4), 0x020202u) << type;
        delete image;
    }
    // A run packet repeats its pixel.
    std::vector<uint8_t> run = MakeTGA(10, 3, 1, {});
    run.insert(run.end(), {0x82, 10, 20, 30});
    zTGrafixImage* image = Load("run.tga", run);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelAt(*image, 2, 0, 4), 0x1E140Au);
    delete image;
    // 64 x 64 raw bytes are kept as they are.
    std::vector<uint8_t> raw(64 * 64, 7);
    image = Load("arrow.tex", raw);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitsPerPixel, 8);
    EXPECT_EQ(image->pixels.size(), 4096u);
    delete image;
}

TEST_F(GrafixTest, DamagedPicturesAreRefusedWithALoggedError) {
    const std::vector<uint8_t> pcx = MakePCX(4, 4, std::vector<uint8_t>(16, 1), Palette());
    std::vector<uint8_t> wide = pcx;
    grafixtest::Put16(wide, 8, 4096);  // 4097 pixels wide
    std::vector<uint8_t> shortRuns = MakePCX(4, 4, std::vector<uint8_t>(8, 1), Palette());
    const std::vector<uint8_t> tga = MakeTGA(2, 2, 2, std::vector<uint8_t>(12, 5));
    std::vector<uint8_t> grey = tga;
    grey[2] = 3;
    std::vector<uint8_t> deep = tga;
    deep[16] = 8;
    std::vector<uint8_t> cut = tga;
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> rleCut = MakeTGA(10, 2, 2, std::vector<uint8_t>(12, 5));
    rleCut.resize(rleCut.size() - 4);
    std::vector<uint8_t> empty = tga;
    grafixtest::Put16(empty, 12, 0);
    std::vector<uint8_t> mapped(18, 0);
    mapped[1] = 1;
    mapped[2] = 1;
    grafixtest::Put16(mapped, 5, 2);  // two entries
    mapped[7] = 24;
    grafixtest::Put16(mapped, 12, 1);
    grafixtest::Put16(mapped, 14, 1);
    mapped[16] = 8;
    mapped.insert(mapped.end(), {0, 0, 0, 255, 255, 255, 5});  // index 5 beyond the map
    std::vector<uint8_t> bigMap = mapped;
    grafixtest::Put16(bigMap, 5, 60000);

    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {"pcx without palette", "a.pcx", std::vector<uint8_t>(pcx.begin(), pcx.begin() + 800), "too short"},
        {"pcx too wide", "a.pcx", wide, "size out of range"},
        {"pcx runs end early", "a.pcx", shortRuns, "ends before"},
        {"pcx runs of a large picture end early", "a.pcx", PcxOfRuns(80, 80, std::vector<uint8_t>(90, 255)),
         "ends before"},
        {"pcx ends inside a run header", "a.pcx", PcxOfRuns(80, 80, {255, 1, 200}), "ends before"},
        {"raw too short", "a.tex", std::vector<uint8_t>(4095, 1), "shorter than 64 x 64"},
        {"tga header cut", "a.tga", std::vector<uint8_t>(17, 0), "too short"},
        {"tga grey", "a.tga", grey, "TGA-format not supported"},
        {"tga 8-bit true colour", "a.tga", deep, "TGA-format not supported"},
        {"tga pixels cut", "a.tga", cut, "ends before"},
        {"tga runs cut", "a.tga", rleCut, "ends before"},
        {"tga zero width", "a.tga", empty, "size out of range"},
        {"tga index beyond map", "a.tga", mapped, "outside its colour map"},
        {"tga map past end", "a.tga", bigMap, "colour map runs past"},
        {"unknown kind", "a.bmp", tga, "no picture reader"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        zTGrafixImage* image = Load(c.name, c.bytes);
        EXPECT_EQ(image, nullptr) << c.what;
        delete image;
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1) << c.what;
        EXPECT_EQ(log.Count(c.text), 1) << c.what;
    }
}

TEST(NamedColors, FortyOneOpaqueColours) {
    EXPECT_EQ(std::size(zNAMED_COLORS), 41u);
    for (const zTNamedColor& c : zNAMED_COLORS) EXPECT_EQ(c.color.alpha, 255) << c.name;
    EXPECT_EQ(zRGBA_CARROT.r, 237);
    EXPECT_EQ(zRGBA_CARROT.g, 145);
    EXPECT_EQ(zRGBA_CARROT.b, 33);
    EXPECT_EQ(zRGBA_IVORY_BLACK.b, 33);
}

// Seeds for the picture fuzz target (run with
// VELKOR_WRITE_FUZZ_SEEDS=<repository>/fuzz/corpus): the first byte picks
// the reader (modulo 3: 0 PCX, 1 raw, 2 TGA) and the screen.
TEST(GrafixSeeds, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    std::vector<uint8_t> bgr(4 * 3 * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> stripes(24 * 16);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint8_t>(i / (1 + i % 11) * 29);
    // Runs of one to four pixels, many of values of 192 or more: long enough
    // for the decoder's 64-byte stretches.
    std::vector<uint8_t> speckles(96 * 64);
    for (size_t i = 0; i < speckles.size(); ++i) speckles[i] = static_cast<uint8_t>((i / (1 + i % 4)) * 97 + 150);
    const struct {
        const char* name;
        uint8_t kind;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"pcx_5x3.bin", 0, MakePCX(5, 3, {0, 1, 1, 1, 2, 200, 200, 3, 4, 5, 5, 5, 5, 6, 7}, Palette())},
        // Large enough for whole-block runs, on a 32-, 16-, 8- and 24-bit
        // screen (bits 3 and 4 of the first byte).
        {"pcx_24x16.bin", 0, MakePCX(24, 16, stripes, Palette())},
        {"pcx_24x16_565.bin", 9, MakePCX(24, 16, stripes, Palette())},
        {"pcx_24x16_8bit.bin", 18, MakePCX(24, 16, stripes, Palette())},
        {"pcx_24x16_24bit.bin", 24, MakePCX(24, 16, stripes, Palette())},
        {"pcx_96x64_speckles.bin", 0, MakePCX(96, 64, speckles, Palette())},
        {"pcx_96x64_speckles_565.bin", 9, MakePCX(96, 64, speckles, Palette())},
        {"tga_rle_4x3_8bit.bin", 20, MakeTGA(10, 4, 3, bgr)},
        {"raw_64.bin", 1, std::vector<uint8_t>(64 * 64, 3)},
        {"tga_raw_4x3.bin", 2, MakeTGA(2, 4, 3, bgr)},
        {"tga_rle_4x3.bin", 2, MakeTGA(10, 4, 3, bgr)},
    };
    for (const auto& s : seeds) {
        const std::filesystem::path path = std::filesystem::path(dir) / "grafix" / s.name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.put(static_cast<char>(s.kind));
        out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    }
}

}  // namespace
