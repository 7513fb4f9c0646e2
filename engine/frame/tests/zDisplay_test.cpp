/*
 * Checks the list of display modes, the choice of a mode, the bitmap and page surfaces made for
 * it, and the count of frames in the last second. ConfigureDisplay builds the mode list, which
 * FindDisplayModes searches and SetDisplay chooses from, so it has to come first. The settings,
 * the display record and the clock source belong to the process and outlast a test; the tests
 * therefore configure what they need and put the normal clock back afterwards.
 */
#include "engine/frame/zDisplay.h"

#include "engine/frame/zWinWindow.h"

#include <gtest/gtest.h>

namespace {

// The time that FakeClock reports in milliseconds. Tests move it by hand, so the frame counts do
// not depend on the machine's speed.
uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

bool Only16Bits(const zTDisplayMode& m) { return m.bitsPerPixel == 16; }

// A zero in the state, size or depth leaves that property open when a mode is searched: 640 x 480
// with depth 0 matches at 8, 16 and 32 bits.
zTDisplayMode Request(uint8_t state, int w, int h, uint8_t bpp) {
    zTDisplayMode r;
    r.state = state;
    r.width = w;
    r.height = h;
    r.bitsPerPixel = bpp;
    return r;
}

}  // namespace

TEST(DisplayTest, ModeListHoldsTheTableSortedByDepthAndArea) {
    ASSERT_TRUE(ConfigureDisplay(zTWindowOptions()));
    int count = 0, capacity = 0;
    const zTDisplayMode* modes = GetDisplayModeList(count, capacity);
    ASSERT_EQ(count, 24);
    EXPECT_EQ(capacity, 32);
    const int sizes[8][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384},
                             {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
    const int depths[3] = {8, 16, 32};
    // Eight sizes for each of three depths make 24 entries. Entry 13, for example, has depth 13 /
    // 8 = 1, which is 16 bits, and size 13 % 8 = 5, which is 640 x 480.
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(modes[i].bitsPerPixel, depths[i / 8]) << i;
        EXPECT_EQ(modes[i].width, sizes[i % 8][0]) << i;
        EXPECT_EQ(modes[i].height, sizes[i % 8][1]) << i;
        EXPECT_EQ(modes[i].state, zDISPLAY_STATE_WINDOWED_BITMAP) << i;
    }

    zTWindowOptions filtered;
    filtered.modeFilter = &Only16Bits;
    ConfigureDisplay(filtered);
    modes = GetDisplayModeList(count, capacity);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(capacity, 16);
    zTWindowOptions skip;
    skip.skipEnumeration = 1;
    ConfigureDisplay(skip);
    GetDisplayModeList(count, capacity);
    EXPECT_EQ(count, 0);
    ConfigureDisplay(zTWindowOptions());
}

TEST(DisplayTest, FindDisplayModesCopiesMatchesInListOrder) {
    ConfigureDisplay(zTWindowOptions());
    zTDisplayMode found[8];
    // Without a request every mode matches, and the copy stops at the limit of 5. The fifth is the
    // 8-bit 640 x 400 mode.
    EXPECT_EQ(FindDisplayModes(nullptr, found, 5), 5);
    EXPECT_EQ(found[4].width, 640);
    const zTDisplayMode vga = Request(0, 640, 480, 0);
    ASSERT_EQ(FindDisplayModes(&vga, found, 8), 3);
    EXPECT_EQ(found[0].bitsPerPixel, 8);
    EXPECT_EQ(found[2].bitsPerPixel, 32);
    const zTDisplayMode full = Request(zDISPLAY_REQUEST_FULLSCREEN, 0, 0, 0);
    EXPECT_EQ(FindDisplayModes(&full, found, 8), 0);
}

TEST(DisplayTest, SetDisplayPublishesTheRequestAndThePixelFormat) {
    ConfigureDisplay(zTWindowOptions());
    ASSERT_TRUE(SetDisplay(Request(zDISPLAY_REQUEST_WINDOWED, 0, 0, 16)));
    // A reference to the live record, so the checks after each later SetDisplay see the new values
    // without fetching it again.
    const zTDisplayInfo& d = GetDisplayInfo();
    EXPECT_EQ(d.state, zDISPLAY_STATE_WINDOWED_BITMAP);
    EXPECT_EQ(d.width, 0);  // the request's size, not the chosen mode's
    EXPECT_EQ(d.height, 0);
    EXPECT_EQ(GetCurrentDisplayMode().width, 320);
    EXPECT_EQ(GetCurrentDisplayMode().height, 200);
    EXPECT_EQ(d.byteShift, 1);
    // One hexadecimal digit for each colour's bit count: 5 red, 6 green, 5 blue. Red lies above
    // the other two, hence its shift of 6 + 5 = 11.
    EXPECT_EQ(d.packedBitCode, 0x565);
    EXPECT_EQ(d.redShift, 11);
    EXPECT_EQ(d.greenBits, 6);
    EXPECT_EQ(GetDisplayBitmap().width, 320);
    // A negative height is the Windows bitmap convention for rows stored from the top down.
    EXPECT_EQ(GetDisplayBitmap().height, -200);

    ASSERT_TRUE(SetDisplay(Request(0, 800, 600, 32)));
    EXPECT_EQ(d.packedBitCode, 0x888);
    EXPECT_EQ(d.redShift, 16);
    EXPECT_EQ(d.byteShift, 2);
    // 800 pixels of 4 bytes each; the byte shift of 2 above expresses the same factor.
    EXPECT_EQ(GetDisplayBitmap().rowBytes, 3200);

    ASSERT_TRUE(SetDisplay(Request(0, 640, 480, 8)));
    // An 8-bit pixel is not split into colour fields, so the code and the bit counts are zero.
    EXPECT_EQ(d.packedBitCode, 0);
    EXPECT_EQ(d.redBits, 0);

    // No listed mode is a full-screen one: nothing changes.
    EXPECT_FALSE(SetDisplay(Request(zDISPLAY_REQUEST_FULLSCREEN, 640, 480, 16)));
    EXPECT_FALSE(SetDisplay(Request(0, 641, 480, 16)));
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.bitsPerPixel, 8);
    CloseDisplay(false);
}

TEST(DisplayTest, CustomBuffersStackTheirPagesInOneBitmap) {
    ConfigureDisplay(zTWindowOptions());
    zTDisplayMode r = Request(0, 640, 480, 16);
    r.customBuffers = 1;
    r.pageCount = 2;
    ASSERT_TRUE(SetDisplay(r));
    const zTDisplayBitmap& bm = GetDisplayBitmap();
    EXPECT_EQ(bm.width, 640);
    // Both pages lie one below the other in a single bitmap: 2 x 480 rows, again negative. A row
    // takes 640 x 2 = 1280 bytes, so a page takes 1280 x 480 = 614400.
    EXPECT_EQ(bm.height, -960);
    EXPECT_EQ(bm.rowBytes, 1280);
    EXPECT_EQ(bm.pageBytes, 1280 * 480);
    EXPECT_TRUE(bm.bitFields);
    // The first table entry holds the mask of the red field: 5 bits shifted up by 11.
    EXPECT_EQ(bm.colorTable[0], 0xF800u);
    ASSERT_NE(GetPageSurface(0), nullptr);
    ASSERT_NE(GetPageSurface(1), nullptr);
    EXPECT_EQ(GetPageSurface(2), nullptr);
    ASSERT_NE(GetPrimarySurface(), nullptr);
    EXPECT_EQ(GetPageSurface(1)->pixels - GetPageSurface(0)->pixels, bm.pageBytes);
    EXPECT_EQ(GetPageSurface(0)->pitch, 1280);
    // Reads the last byte of the second page through the first page's pointer, which works only
    // because the pages are contiguous; it must be zero.
    EXPECT_EQ(GetPageSurface(0)->pixels[bm.pageBytes * 2 - 1], 0);
    // The list holds the primary record first, then the pages.
    const zTDisplaySurface* s = GetDisplaySurfaceList();
    int n = 0;
    for (; s; s = s->next) ++n;
    EXPECT_EQ(n, 3);

    CloseDisplay(false);
    EXPECT_EQ(GetPrimarySurface(), nullptr);
    EXPECT_EQ(GetDisplaySurfaceList(), nullptr);
    EXPECT_EQ(GetDisplayInfo().state, zDISPLAY_STATE_WINDOWED_BITMAP);  // kept
}

TEST(DisplayTest, FramesOfTheLastSecondAreCountedUpTo256) {
    SetElapsedMillisecondsSource(&FakeClock);
    // Fewer than 256 frames since the start: only those of the last second.
    for (uint32_t t : {100u, 600u, 1500u}) {
        fakeNow = t;
        RecordFrameTime();
    }
    fakeNow = 1550;
    // At 1550 the frames at 600 and 1500 are less than a second old. At 1601 the one at 600 is
    // 1001 ms old and drops out.
    EXPECT_EQ(CountFramesInLastSecond(), 2);
    fakeNow = 1601;
    EXPECT_EQ(CountFramesInLastSecond(), 1);
    // 300 frames in one second still report 256.
    for (uint32_t i = 0; i < 300; ++i) {
        fakeNow = 2000 + i;
        RecordFrameTime();
    }
    EXPECT_EQ(CountFramesInLastSecond(), 256);
    fakeNow = 3400;
    // The newest frame was recorded at 2299, 1101 ms before this time.
    EXPECT_EQ(CountFramesInLastSecond(), 0);
    SetElapsedMillisecondsSource(nullptr);
}

TEST(DisplayTest, FramesOfTheFirstSecondCount) {
    SetElapsedMillisecondsSource(&FakeClock);
    for (uint32_t t : {10u, 20u, 30u}) {
        fakeNow = t;
        RecordFrameTime();
    }
    // A second before 40 would be negative, and unsigned arithmetic would wrap it to 4294966336; a
    // plain comparison with that value would miss all three frames. Frame times left by the test
    // before this one must not count either.
    fakeNow = 40;
    EXPECT_EQ(CountFramesInLastSecond(), 3);
    SetElapsedMillisecondsSource(nullptr);
}
