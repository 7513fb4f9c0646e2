/*
 * Keeps the windowed display in file-level variables: a sorted mode table, one zeroed pixel block
 * with its surfaces, and the published size, state and pixel format. SetDisplay drives the path:
 * it matches a request against the table, closes the old display, creates the new one, fits the
 * window and derives the colour shifts. ConfigureDisplay stores the options that filter the table.
 * ConfigureDisplay and FindDisplayModes both rebuild that table, so a pointer from
 * GetDisplayModeList must not be kept across them. Nothing here takes a lock. The frame stamps are
 * a separate ring that shares no state with the display.
 */
#include "engine/frame/zDisplay.h"

#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Eight sizes with rising areas; with the three depths they give 24 modes when no filter drops
// one.
const int32_t kModeSizes[][2] = {
    {320, 200}, {320, 240}, {400, 300}, {512, 384}, {640, 400}, {640, 480}, {800, 600}, {1024, 768},
};
const uint8_t kModeDepths[] = {8, 16, 32};
constexpr int kMaxPages = 3;

zTDisplayInfo info;
zTWindowOptions options;
zTDisplayMode request;
zTDisplayMode currentMode;
std::vector<zTDisplayMode> modeList;
// Also tells whether a list exists: SetDisplay builds one when this is 0.
int modeCapacity = 0;

bool settingDisplay = false;
bool closingDisplay = false;
// Head of the chain of live surfaces. The chain, primary and pages name the same objects, so a
// surface leaves through ReleaseDisplaySurface, which updates both.
zTDisplaySurface* surfaceList = nullptr;
zTDisplaySurface* primary = nullptr;
zTDisplaySurface* pages[kMaxPages] = {};
zTDisplayBitmap bitmap;
bool paletteCreated = false;
uint32_t displayPalette[256] = {};  // starts all black

// Time stamps of the latest 256 frames. frameIndex is the slot written next, and framesRecorded
// stops at 256.
uint32_t frameRing[256] = {};
uint32_t frameIndex = 0;
uint32_t framesRecorded = 0;

// Orders by state, then depth, then area. The area is taken in 64 bits so that a large width times
// height cannot overflow. Shapes of equal area compare as 0, and the stable sort leaves them in
// table order.
int CompareDisplayModes(const zTDisplayMode& a, const zTDisplayMode& b) {
    if (a.state != b.state) return a.state < b.state ? -1 : 1;
    if (a.bitsPerPixel != b.bitsPerPixel) return a.bitsPerPixel < b.bitsPerPixel ? -1 : 1;
    const int64_t areaA = int64_t(a.width) * a.height;
    const int64_t areaB = int64_t(b.width) * b.height;
    if (areaA != areaB) return areaA < areaB ? -1 : 1;
    return 0;
}

void BuildModeList() {
    modeList.clear();
    modeCapacity = 0;
    if (options.skipEnumeration) return;
    for (uint8_t depth : kModeDepths) {
        for (const auto& size : kModeSizes) {
            zTDisplayMode mode;
            mode.width = size[0];
            mode.height = size[1];
            mode.bitsPerPixel = depth;
            mode.state = zDISPLAY_STATE_WINDOWED_BITMAP;
            if (options.modeFilter && !options.modeFilter(mode)) continue;
            // The reported capacity grows by doubling: 16 at the first mode, 32 when the 17th
            // arrives, so the unfiltered 24 modes end with 32.
            if (modeCapacity == 0) modeCapacity = 16;
            else if (static_cast<int>(modeList.size()) == modeCapacity) modeCapacity *= 2;
            modeList.reserve(static_cast<size_t>(modeCapacity));
            modeList.push_back(mode);
        }
    }
    std::stable_sort(modeList.begin(), modeList.end(),
                     [](const zTDisplayMode& a, const zTDisplayMode& b) { return CompareDisplayModes(a, b) < 0; });
}

bool StateMatches(uint8_t wanted, uint8_t state) {
    switch (wanted) {
    case zDISPLAY_REQUEST_ANY: return true;
    case zDISPLAY_REQUEST_WINDOWED: return state == zDISPLAY_STATE_WINDOWED_BITMAP;
    case zDISPLAY_REQUEST_FULLSCREEN: return state == zDISPLAY_STATE_FULLSCREEN;
    default: return state == wanted;
    }
}

// A zero width, height or depth in the request matches any value. A request for 640 x 480 with
// depth 0 therefore fits three unfiltered modes, and the caller that takes the first gets the
// 8-bit one.
bool ModeMatches(const zTDisplayMode& req, const zTDisplayMode& mode) {
    if (!StateMatches(req.state, mode.state)) return false;
    // A windowed bitmap takes any page count, so a request for its own
    // buffer counts is not held against the listed modes (they carry none).
    if (req.customBuffers == 1 && mode.state != zDISPLAY_STATE_WINDOWED_BITMAP && !mode.customBuffers) return false;
    if (req.width && req.width != mode.width) return false;
    if (req.height && req.height != mode.height) return false;
    if (req.bitsPerPixel && req.bitsPerPixel != mode.bitsPerPixel) return false;
    if (req.hasMasks &&
        (req.redMask != mode.redMask || req.greenMask != mode.greenMask || req.blueMask != mode.blueMask))
        return false;
    return true;
}

// Splits a mask into the position of its lowest set bit and the length of the run that starts
// there: 0x07E0 gives shift 5 and 6 bits. A zero mask must leave early, because the first loop
// would never meet a set bit.
void MaskShift(uint32_t mask, int32_t& shift, int32_t& bits) {
    shift = bits = 0;
    if (!mask) return;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1u) {
        mask >>= 1;
        ++bits;
    }
}

// Reads the masks in currentMode, so it has to run after that mode is stored. Up to 8 bits a pixel
// is a palette index and all values are zero.
void ComputePixelFormatShifts() {
    if (currentMode.bitsPerPixel <= 8) {
        info.redShift = info.redBits = info.greenShift = info.greenBits = info.blueShift = info.blueBits = 0;
        info.packedBitCode = 0;
        return;
    }
    MaskShift(currentMode.redMask, info.redShift, info.redBits);
    MaskShift(currentMode.greenMask, info.greenShift, info.greenBits);
    MaskShift(currentMode.blueMask, info.blueShift, info.blueBits);
    // With 5 red, 6 green and 5 blue bits this is 5 + 96 + 1280 = 1381, which in hexadecimal reads
    // 0x565.
    info.packedBitCode = info.blueBits + 16 * info.greenBits + 256 * info.redBits;
}

void LinkSurface(zTDisplaySurface* s) {
    s->prev = nullptr;
    s->next = surfaceList;
    if (surfaceList) surfaceList->prev = s;
    surfaceList = s;
}

// Unlinks the surface, frees it and nulls the caller's pointer. A surface without a predecessor is
// the head, so surfaceList moves on instead. The pixels are not freed here, since they belong to
// the bitmap block.
void ReleaseDisplaySurface(zTDisplaySurface*& s) {
    if (!s) return;
    if (s->prev) s->prev->next = s->next;
    else surfaceList = s->next;
    if (s->next) s->next->prev = s->prev;
    FreeMemoryBlock(s->attachedBlock);
    delete s;
    s = nullptr;
}

// Writes the clamped page count and the masks back into the mode, which the caller then stores as
// current. A request for 5 pages becomes 3.
void CreateWindowedDisplay(zTDisplayMode& mode) {
    const int32_t w = std::max<int32_t>(mode.width, 1);
    const int32_t h = std::max<int32_t>(mode.height, 1);
    const int32_t b = mode.bitsPerPixel ? mode.bitsPerPixel : 8;
    // The three page slots bound the page count.
    const int32_t n = std::clamp<int32_t>(mode.pageCount, 1, kMaxPages);
    mode.pageCount = static_cast<uint8_t>(n);

    zTDisplayBitmap bm;
    // Rounding to 4 pixels keeps each row a multiple of 4 bytes even at 8 bits per pixel. For 640
    // x 480 at 32 bits with 2 pages, a row is 2560 bytes, a page 1228800 and the height -960.
    bm.width = (w + 3) & ~3;
    bm.height = -(n * h);
    bm.bitsPerPixel = static_cast<uint8_t>(b);
    bm.rowBytes = bm.width * b / 8;
    bm.pageBytes = h * bm.rowBytes;
    if (b == 8) {
        // The screen never has 8 bits per pixel here: the table holds the
        // display palette's colours as blue, green, red and a zero byte.
        for (int i = 0; i < 256; ++i) {
            const uint32_t rgb = displayPalette[i];
            // Swaps the lowest and the third byte: 0x332211 becomes 0x112233.
            bm.colorTable[i] = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        }
        paletteCreated = true;
    } else if (b == 16 || b == 32) {
        const uint32_t masks16[3] = {0xF800, 0x07E0, 0x001F};
        const uint32_t masks32[3] = {0xFF0000, 0xFF00, 0xFF};
        const uint32_t* m = b == 16 ? masks16 : masks32;
        bm.bitFields = true;
        bm.colorTable[0] = m[0];
        bm.colorTable[1] = m[1];
        bm.colorTable[2] = m[2];
        mode.hasMasks = 1;
        mode.redMask = m[0];
        mode.greenMask = m[1];
        mode.blueMask = m[2];
    }
    const size_t total = size_t(bm.pageBytes) * size_t(n);
    // The plain form of new would throw; this one returns null, which the next test relies on.
    bm.bits = new (std::nothrow) uint8_t[total ? total : 1];
    if (!bm.bits) {
        ShowFatalError("Could not create DIBSection");
        return;
    }
    std::memset(bm.bits, 0, total);
    bitmap = bm;

    // Pages are views into the one block: page i starts i times pageBytes into it. They must not
    // be used after the block is deleted.
    for (int i = 0; i < n; ++i) {
        auto* page = new zTDisplaySurface;
        page->description = mode;
        page->description.surfaceType = zDISPLAY_SURFACE_PAGE;
        page->storage = zDISPLAY_STORAGE_BITMAP;
        page->pixels = bitmap.bits + size_t(i) * size_t(bm.pageBytes);
        page->pitch = bm.rowBytes;
        LinkSurface(page);
        pages[i] = page;
    }
    // The primary surface gets no pixel pointer. CloseDisplay takes a non-null primary as the sign
    // that there is something to release.
    primary = new zTDisplaySurface;
    primary->description = mode;
    primary->description.surfaceType = zDISPLAY_SURFACE_PRIMARY;
    primary->storage = zDISPLAY_STORAGE_BITMAP;
    LinkSurface(primary);
}

}  // namespace

const zTDisplayInfo& GetDisplayInfo() { return info; }
const zTWindowOptions& GetWindowOptions() { return options; }
zTDisplayMode& GetDisplayRequest() { return request; }
const zTDisplayMode& GetCurrentDisplayMode() { return currentMode; }

const zTDisplayMode* GetDisplayModeList(int& count, int& capacity) {
    count = static_cast<int>(modeList.size());
    capacity = modeCapacity;
    return modeList.data();
}

bool ConfigureDisplay(const zTWindowOptions& newOptions) {
    options = newOptions;
    // The list is built from the stored options, so the assignment has to come first.
    BuildModeList();
    ComputeWindowFrameSize();
    FitWindowToDisplay();
    return true;
}

// Counts or copies matches in list order, stopping at count. A null request matches all modes, and
// a null destination only counts them.
int FindDisplayModes(const zTDisplayMode* req, zTDisplayMode* destination, int count) {
    BuildModeList();
    int found = 0;
    for (const zTDisplayMode& mode : modeList) {
        if (found >= count) break;
        if (req && !ModeMatches(*req, mode)) continue;
        if (destination) destination[found] = mode;
        ++found;
    }
    return found;
}

// Takes the first listed mode that fits. Without a match it returns false before anything is
// changed, so the display in use stays as it was.
bool SetDisplay(const zTDisplayMode& req) {
    settingDisplay = true;
    // The renderer may set its first display before it configures the
    // window: the list is then made with the options in force.
    if (modeCapacity == 0) BuildModeList();
    const zTDisplayMode* match = nullptr;
    for (const zTDisplayMode& mode : modeList)
        if (ModeMatches(req, mode)) {
            match = &mode;
            break;
        }
    if (!match) {
        settingDisplay = false;
        return false;
    }
    // A copy, because the page and buffer counts set below must not alter the list entry.
    zTDisplayMode chosen = *match;
    if (req.customBuffers) {
        chosen.customBuffers = 1;
        chosen.pageCount = req.pageCount;
        chosen.backBufferCount = req.backBufferCount;
    } else {
        chosen.pageCount = 1;
        chosen.backBufferCount = chosen.state == zDISPLAY_STATE_FULLSCREEN ? 2 : 0;
    }
    info.width = req.width;
    info.height = req.height;
    info.bitsPerPixel = req.bitsPerPixel;
    // Gives the shift from pixels to bytes: 0 for 8 bits, 1 for 16 and 2 for 32.
    info.byteShift = req.bitsPerPixel / 16;
    const uint8_t previousState = info.state;
    request = req;

    // The old surfaces and block must go first: creating a display overwrites the pointers to
    // them, and they could no longer be freed.
    CloseDisplay(chosen.state == previousState);
    if (chosen.state == zDISPLAY_STATE_WINDOWED_BITMAP) {
        CreateWindowedDisplay(chosen);
        currentMode = chosen;
        info.state = chosen.state;
        FitWindowToDisplay();
        SetMainWindowFullscreen(false, true);
    } else {
        currentMode = chosen;
        info.state = chosen.state;
    }
    ComputePixelFormatShifts();
    BringWindowToFront();
    settingDisplay = false;
    return true;
}

// Does nothing without a display, so a repeated call is harmless. The surfaces go before the pixel
// block they point into.
void CloseDisplay(bool) {
    if (closingDisplay || !primary) return;
    closingDisplay = true;
    for (auto& page : pages) ReleaseDisplaySurface(page);
    ReleaseDisplaySurface(primary);
    delete[] bitmap.bits;
    bitmap = zTDisplayBitmap();
    paletteCreated = false;
    closingDisplay = false;
}

// Without waiting, the minimized flag stays set until RestoreDisplay clears it.
void MinimizeDisplay(bool waitForRestore) {
    info.minimized = true;
    plat::ShowMainWindow(plat::ShowCommand::Minimize);
    if (!waitForRestore) return;
    WaitForWindowMessage(plat::WindowEventKind::Restored, true);
    info.minimized = false;
}

void RestoreDisplay() { info.minimized = false; }

const zTDisplaySurface* GetPrimarySurface() { return primary; }
const zTDisplaySurface* GetPageSurface(int index) {
    return index >= 0 && index < kMaxPages ? pages[index] : nullptr;
}
const zTDisplaySurface* GetDisplaySurfaceList() { return surfaceList; }
const zTDisplayBitmap& GetDisplayBitmap() { return bitmap; }

// Overwrites the oldest stamp once the ring is full; the mask takes slot 255 back to 0.
void RecordFrameTime() {
    frameRing[frameIndex] = GetElapsedMilliseconds();
    frameIndex = (frameIndex + 1) & 255u;
    if (framesRecorded < 256) ++framesRecorded;
}

// Counts the stamps of the last second by their age, so that neither the
// first second after the start nor the clock's wrap miscounts; slots never
// written do not count.
int CountFramesInLastSecond() {
    const uint32_t now = GetElapsedMilliseconds();
    int count = 0;
    // Walks from the newest stamp backwards. With frameIndex 0 the first slot is (0 - 1) & 255 =
    // 255. The unsigned age survives a clock wrap: now 5 and stamp 0xFFFFFFFE give 7. The result
    // cannot exceed 256.
    for (uint32_t i = 0; i < framesRecorded; ++i)
        if (now - frameRing[(frameIndex - 1 - i) & 255u] <= 1000u) ++count;
    return count;
}
