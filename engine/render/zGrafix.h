// The simple picture loader: small 2-D pictures from PCX, raw and TGA files,
// read straight into the pixel format of the screen and shared by name.
// Only the inventory screens use it; the texture system is the main road.
//
// Pictures are reference-counted through their handles: every handle for a
// name shares one image, freed when its last handle goes.
#pragma once

#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator that leaves new elements of a trivial type uninitialised:
// the readers write every pixel of a picture they return, so the buffer is
// not cleared first.
template <typename T>
struct zTGrafixNoInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = zTGrafixNoInitAllocator<U>;
    };
    zTGrafixNoInitAllocator() = default;
    template <typename U>
    zTGrafixNoInitAllocator(const zTGrafixNoInitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using zTGrafixPixels = std::vector<uint8_t, zTGrafixNoInitAllocator<uint8_t>>;

// One loaded picture: rows top to bottom, no padding, each pixel in
// bitsPerPixel / 8 bytes (little-endian).
struct zTGrafixImage {
    zSTRING name;  // upper case
    int32_t bitsPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refCount = 0;
    zTGrafixPixels pixels;
};

// The screen's pixel format: depth in bits per pixel and the bit count and
// position of each colour channel. The default is the back buffer's 32-bit
// X8R8G8B8.
struct zTGrafixScreenFormat {
    int32_t pixelDepth = 32;
    int32_t redBits = 8, greenBits = 8, blueBits = 8;
    int32_t redShift = 16, greenShift = 8, blueShift = 0;
};

// The format of a screen of that depth with those channel masks (as a
// locked back buffer describes it); a mask without bits gives a channel of
// no bits.
zTGrafixScreenFormat GrafixFormatFromMasks(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
void SetGrafixScreenFormat(const zTGrafixScreenFormat& format);
const zTGrafixScreenFormat& GetGrafixScreenFormat();

// A picture by file name. Names are compared in upper case; a handle whose
// picture could not be loaded holds no image.
class zCGrafixHandle {
public:
    explicit zCGrafixHandle(const zSTRING& fileName);
    ~zCGrafixHandle();
    zCGrafixHandle(const zCGrafixHandle&) = delete;
    zCGrafixHandle& operator=(const zCGrafixHandle&) = delete;

    zTGrafixImage* GetImage() const { return image; }

private:
    friend struct zCGrafixHandleTestAccess;
    zTGrafixImage* image = nullptr;
    zCGrafixHandle* next = nullptr;
    zCGrafixHandle* prev = nullptr;
    static zCGrafixHandle* first;
};

// A new image for the name (the reader is chosen by the first of ".PCX",
// ".TEX" and ".TGA" in the upper-cased name), or null with a logged error.
// The caller owns the image.
zTGrafixImage* LoadGrafix(const zSTRING& name);
// The same readers over bytes already in memory (the name only picks the
// reader and names the picture in messages).
zTGrafixImage* LoadGrafixFromMemory(const zSTRING& name, const uint8_t* data, size_t size);

// A screen pixel value for the colour: on an 8-bit screen with a current
// palette the nearest palette index among 10 .. 245, else the channels
// scaled to their bit counts at their positions.
uint32_t GrafixPackColor(int red, int green, int blue);
// Makes the palette (256 entries of red, green, blue and an unused byte) the
// current one; null clears it. The palette is copied.
void SetGrafixPalette(const uint8_t* palette);
bool HasGrafixPalette();

// Limits of the readers.
constexpr int zGRAFIX_MAX_SIDE = 4096;
constexpr int zGRAFIX_RAW_SIDE = 64;
