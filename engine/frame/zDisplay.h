// Display window layer: the sorted list of display modes, the windowed bitmap
// display the renderer asks for (a pixel buffer of the display's size with
// the main window fitted around it), the published display values and pixel
// format, and the ring of frame time stamps behind the frames-per-second
// count.
//
// Captions are drawn by the window manager here; the caption painter of the
// original platform has no counterpart. Full screen belongs to the window
// layer and the renderer: no listed mode has the full-screen state.
#pragma once

#include <cstdint>

enum : uint8_t {
    zDISPLAY_SURFACE_PRIMARY = 1,
    zDISPLAY_SURFACE_PAGE = 3,
};

enum : uint8_t {
    zDISPLAY_STATE_WINDOWED_BITMAP = 4,
    zDISPLAY_STATE_FULLSCREEN = 5,
    zDISPLAY_STATE_NONE = 0xFF,
};

// Request state bytes: 0 any, 1 the windowed bitmap (4), 2 full screen (5),
// other values ask for that state.
enum : uint8_t {
    zDISPLAY_REQUEST_ANY = 0,
    zDISPLAY_REQUEST_WINDOWED = 1,
    zDISPLAY_REQUEST_FULLSCREEN = 2,
    zDISPLAY_REQUEST_SAFE = 4,
};

enum : uint8_t {
    zDISPLAY_STORAGE_BITMAP = 4,
    zDISPLAY_STORAGE_DEVICE = 5,
};

// A display mode, the display request and the current mode.
struct zTDisplayMode {
    uint8_t surfaceType = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t bitsPerPixel = 0;
    int32_t hasMasks = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint8_t state = 0;
    uint8_t customBuffers = 0;
    uint8_t backBufferCount = 0;
    uint8_t pageCount = 0;
};

// Set by ConfigureDisplay; the main window reads the flags and the kind.
struct zTWindowOptions {
    int32_t skipEnumeration = 0;
    int32_t noMenu = 0;
    int32_t keyMenu = 0;
    int32_t unused3 = 0;
    int32_t exclusive = 0;
    int32_t minimize = 0;
    int32_t unused6 = 0;
    int32_t unused7 = 0;
    int32_t windowKind = 0;
    void (*minimizeCallback)() = nullptr;
    bool (*modeFilter)(const zTDisplayMode& mode) = nullptr;  // true lists the mode
    void (*displayChangeCallback)() = nullptr;
};

// A surface of the display: the primary one or a page of the bitmap.
struct zTDisplaySurface {
    zTDisplayMode description;
    uint8_t* lockedPixels = nullptr;
    int32_t lockedPitch = 0;
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    uint8_t storage = 0;
    void* attachedBlock = nullptr;
    bool restored = false;
    zTDisplaySurface* next = nullptr;
    zTDisplaySurface* prev = nullptr;
};

// The windowed bitmap: top-down rows, all pages stacked.
struct zTDisplayBitmap {
    int32_t width = 0;        // the mode's width rounded up to a multiple of 4
    int32_t height = 0;       // negative: -(pages x mode height), top row first
    uint8_t bitsPerPixel = 0;
    int32_t rowBytes = 0;
    int32_t pageBytes = 0;
    bool bitFields = false;   // 16/32 bits: the masks stand in the colour table
    uint32_t colorTable[256] = {};
    uint8_t* bits = nullptr;
};

// Values other parts read.
struct zTDisplayInfo {
    uint8_t state = zDISPLAY_STATE_NONE;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t byteShift = 0;     // bits per pixel / 16
    int32_t redShift = 0, redBits = 0;
    int32_t greenShift = 0, greenBits = 0;
    int32_t blueShift = 0, blueBits = 0;
    int32_t packedBitCode = 0; // blue bits + 16 x green bits + 256 x red bits
    bool minimized = false;
};

const zTDisplayInfo& GetDisplayInfo();
const zTWindowOptions& GetWindowOptions();
// The display request; the command line writes its state byte.
zTDisplayMode& GetDisplayRequest();
const zTDisplayMode& GetCurrentDisplayMode();
const zTDisplayMode* GetDisplayModeList(int& count, int& capacity);

bool ConfigureDisplay(const zTWindowOptions& options);
int FindDisplayModes(const zTDisplayMode* request, zTDisplayMode* destination, int count);
bool SetDisplay(const zTDisplayMode& request);
void CloseDisplay(bool sameStateFollows);
void MinimizeDisplay(bool waitForRestore);
void RestoreDisplay();

const zTDisplaySurface* GetPrimarySurface();
const zTDisplaySurface* GetPageSurface(int index);  // 0 .. 2
const zTDisplaySurface* GetDisplaySurfaceList();
const zTDisplayBitmap& GetDisplayBitmap();

void RecordFrameTime();
int CountFramesInLastSecond();
