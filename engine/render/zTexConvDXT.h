// DXT1 and DXT3 block codec: turns a 32-bit image into 4 x 4 pixel blocks and
// back. Blocks lie in rows, left to right and top to bottom; a DXT1 block is
// two 16-bit 565 colours and 32 bits of 2-bit indices (pixel 0 in the lowest
// bits), a DXT3 block four 16-bit rows of 4-bit alpha followed by a colour
// block. All working storage lives on the caller's stack, so encodes on
// different threads never share memory.
#pragma once

#include <cstdint>

// An image of whole-byte pixels with one mask per channel.
struct zTDXTImage {
    int width = 0;
    int height = 0;
    int pitch = 0;          // bytes per row
    int bytesPerPixel = 4;  // 1 to 4
    uint32_t redMask = 0x00FF0000u;
    uint32_t greenMask = 0x0000FF00u;
    uint32_t blueMask = 0x000000FFu;
    uint32_t alphaMask = 0xFF000000u;
    uint8_t* data = nullptr;
};

enum zTDXTAlphaKind : int {
    zDXT_ALPHA_NONE = 0,      // DXT1
    zDXT_ALPHA_EXPLICIT = 1,  // DXT3, 4 bits per pixel
};

enum zTDXTColorMode : int {
    zDXT_COLOR_OPAQUE = 0,
    zDXT_COLOR_ALPHA_TEST = 1,  // pixels of alpha 0 become transparent (DXT1)
};

struct zTDXTBlocks {
    int width = 0;
    int height = 0;
    zTDXTAlphaKind alphaKind = zDXT_ALPHA_NONE;
    uint8_t* data = nullptr;
};

struct zTDXTMode {
    zTDXTColorMode color = zDXT_COLOR_OPAQUE;
    zTDXTAlphaKind alpha = zDXT_ALPHA_NONE;
};

// Bytes of the blocks covering a width x height image.
int64_t zDXTBlockBytes(int width, int height, zTDXTAlphaKind alpha);

// Encodes the whole image into blockData (zDXTBlockBytes bytes). Weights
// scale red, green and blue in the colour fit (negative ones count as a small
// positive weight). The description of the blocks is returned in blocks.
// Returns 0.
int EncodeDXTBlocks(const zTDXTImage& image, zTDXTBlocks& blocks, uint8_t* blockData, zTDXTMode mode,
                    const float weights[3]);

// Decodes the blocks into a 32-bit image (bytes blue, green, red, alpha,
// pitch width x 4) at pixels; the description of that image is returned.
void DecodeDXTBlocks(const zTDXTBlocks& blocks, zTDXTImage& image, uint8_t* pixels);

// ---- the colour fit, exposed for tests -----------------------------------------------------

// Result of fitting the colours of one block: the packed endpoints, an index
// per point and how many colours the block uses (3 or 4).
struct zTDXTColourFit {
    uint16_t c0 = 0, c1 = 0;
    uint8_t index[16] = {};
    int colours = 4;
    bool singleColour = false;
};

// Fits up to 16 points (red, green, blue in 0..1) to endpoints. colours is 4
// when the block may use four colours, else 3; fourOnly keeps the result a
// four-colour block (explicit alpha).
zTDXTColourFit FitBlockColours(const double points[][3], int count, const float weights[3], int colours,
                               bool fourOnly);
