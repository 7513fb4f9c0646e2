// Format, size and mip-chain conversion of the software texture converter:
// every source format is read into a 32-bit working image (bytes blue, green,
// red, alpha), which is resampled when the size changes, box-filtered from
// level to level and written in the target format.
#include "engine/foundation/zError.h"
#include "engine/render/zTexConvDXT.h"
#include "engine/render/zTexConvPalette.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zRndD3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// The weights sum to 1 and go unchanged to the block encoder for each level.
constexpr float kColourWeights[3] = {0.3086f, 0.6094f, 0.082f};

// Words are put together low byte first from single bytes, so the pointer needs no alignment and
// the result does not depend on the machine's byte order.
inline uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void PutWord(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A side may be any multiple of 4, not just a power of two: 12 x 8 fits, 6 x 8 and 2 x 2 do not.
bool DxtSizeFits(int width, int height) { return width >= 4 && height >= 4 && width % 4 == 0 && height % 4 == 0; }

// Reads n pixels of a byte or word format into the working image.
void ReadPixels(const uint8_t* s, int format, const uint8_t* palette, uint8_t* w, int64_t n) {
    // The source pointer moves by the size of one pixel inside each case, while the working
    // pointer always moves by 4. A format without a case leaves its pixels as they were.
    for (int64_t i = 0; i < n; ++i, w += 4) {
        switch (format) {
        case zTEXFMT_ARGB8888: w[3] = s[0]; w[2] = s[1]; w[1] = s[2]; w[0] = s[3]; s += 4; break;
        case zTEXFMT_ABGR8888: w[3] = s[0]; w[0] = s[1]; w[1] = s[2]; w[2] = s[3]; s += 4; break;
        case zTEXFMT_RGBA8888: w[2] = s[0]; w[1] = s[1]; w[0] = s[2]; w[3] = s[3]; s += 4; break;
        case zTEXFMT_BGRA8888: std::memcpy(w, s, 4); s += 4; break;
        case zTEXFMT_RGB888: w[2] = s[0]; w[1] = s[1]; w[0] = s[2]; w[3] = 255; s += 3; break;
        case zTEXFMT_BGR888: w[0] = s[0]; w[1] = s[1]; w[2] = s[2]; w[3] = 255; s += 3; break;
        case zTEXFMT_ARGB4444: {
            const uint16_t v = Word(s);
            s += 2;
            // Short channels are shifted up without filling the low bits, so a full 4-bit channel
            // becomes 240, a 5-bit one 248 and a 6-bit one 252. WritePixels shifts them back down
            // to the same values.
            w[0] = static_cast<uint8_t>((v & 15) << 4);
            w[1] = static_cast<uint8_t>(((v >> 4) & 15) << 4);
            w[2] = static_cast<uint8_t>(((v >> 8) & 15) << 4);
            w[3] = static_cast<uint8_t>(((v >> 12) & 15) << 4);
            break;
        }
        case zTEXFMT_ARGB1555: {
            const uint16_t v = Word(s);
            s += 2;
            w[0] = static_cast<uint8_t>((v & 31) << 3);
            w[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
            w[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
            // The single alpha bit becomes 0 or 255, either side of the threshold of 128 used when
            // writing.
            w[3] = (v & 0x8000) ? 255 : 0;
            break;
        }
        case zTEXFMT_RGB565: {
            const uint16_t v = Word(s);
            s += 2;
            w[0] = static_cast<uint8_t>((v & 31) << 3);
            w[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
            w[2] = static_cast<uint8_t>(((v >> 11) & 31) << 3);
            w[3] = 255;
            break;
        }
        case zTEXFMT_PAL8: {
            // Palette entries are three bytes in the order of the working image and carry no
            // alpha, so every pixel turns opaque.
            const uint8_t* e = palette + 3 * s[0];
            ++s;
            w[0] = e[0];
            w[1] = e[1];
            w[2] = e[2];
            w[3] = 255;
            break;
        }
        default: break;
        }
    }
}

// Writes n pixels of the working image in a byte or word format.
void WritePixels(const uint8_t* w, int format, uint8_t* d, int64_t n) {
    // Channels are cut to their width, not rounded: 255 as a 5-bit channel is 31, and so is 248.
    // PAL8 has no case here because ConvertTextureData sends it through MapToPalette.
    for (int64_t i = 0; i < n; ++i, w += 4) {
        switch (format) {
        case zTEXFMT_ARGB8888: d[0] = w[3]; d[1] = w[2]; d[2] = w[1]; d[3] = w[0]; d += 4; break;
        case zTEXFMT_ABGR8888: d[0] = w[3]; d[1] = w[0]; d[2] = w[1]; d[3] = w[2]; d += 4; break;
        case zTEXFMT_RGBA8888: d[0] = w[2]; d[1] = w[1]; d[2] = w[0]; d[3] = w[3]; d += 4; break;
        case zTEXFMT_BGRA8888: std::memcpy(d, w, 4); d += 4; break;
        case zTEXFMT_RGB888: d[0] = w[2]; d[1] = w[1]; d[2] = w[0]; d += 3; break;
        case zTEXFMT_BGR888: d[0] = w[0]; d[1] = w[1]; d[2] = w[2]; d += 3; break;
        case zTEXFMT_ARGB4444:
            PutWord(d, static_cast<uint32_t>((w[3] >> 4) << 12 | (w[2] >> 4) << 8 | (w[1] >> 4) << 4 | (w[0] >> 4)));
            d += 2;
            break;
        case zTEXFMT_ARGB1555:
            PutWord(d, static_cast<uint32_t>((w[3] >= 128 ? 0x8000 : 0) | (w[2] >> 3) << 10 | (w[1] >> 3) << 5 |
                                             (w[0] >> 3)));
            d += 2;
            break;
        case zTEXFMT_RGB565:
            PutWord(d, static_cast<uint32_t>((w[2] >> 3) << 11 | (w[1] >> 2) << 5 | (w[0] >> 3)));
            d += 2;
            break;
        default: break;
        }
    }
}

// Halves the working image in place by a 2 x 2 box (a side of 1 is kept).
void BoxFilter(uint8_t* image, int width, int height, bool detailFade) {
    // Sides are halved rounding down but never reach 0, so 5 x 1 becomes 2 x 1, and the fifth
    // column is not read.
    const int nw = std::max(1, width >> 1), nh = std::max(1, height >> 1);
    uint8_t* out = image;
    for (int y = 0; y < nh; ++y) {
        // The clamp matters for a side of 1: both rows are then the same one, and the box averages
        // two pixels, each counted twice.
        const int y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
        for (int x = 0; x < nw; ++x, out += 4) {
            const int x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
            const uint8_t* a = image + (static_cast<int64_t>(y0) * width + x0) * 4;
            const uint8_t* b = image + (static_cast<int64_t>(y0) * width + x1) * 4;
            const uint8_t* c = image + (static_cast<int64_t>(y1) * width + x0) * 4;
            const uint8_t* d = image + (static_cast<int64_t>(y1) * width + x1) * 4;
            uint8_t v[4];
            // The sum of four bytes is at most 1020, and the shift drops the fraction: 1, 2, 2, 2
            // gives 7 >> 2 = 1.
            for (int ch = 0; ch < 4; ++ch) v[ch] = static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + d[ch]) >> 2);
            // Pulls colour towards the middle value 127, which maps to itself (88.9 + 38.1). 255
            // becomes 217 and 0 becomes 38; since every level starts from the one before, contrast
            // shrinks further with each. Alpha is left out.
            if (detailFade)
                for (int ch = 0; ch < 3; ++ch)
                    v[ch] = static_cast<uint8_t>(std::nearbyint(static_cast<float>(v[ch]) * 0.7f + 38.1f));
            // Rows are produced in order and each new pixel reads only pixels at
            // or after its own position, so the filter can run in place.
            std::memcpy(out, v, 4);
        }
    }
}

}  // namespace

// Both images are tightly packed, without row padding, and must not overlap. Refused arguments
// leave the target untouched.
void ResampleNearest(const uint8_t* source, int width, int height, uint8_t* target, int targetWidth, int targetHeight,
                     int bytesPerPixel) {
    if (!source || !target || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
        bytesPerPixel < 1 || bytesPerPixel > 4)
        return;
    // Source pixels per target pixel. Going from 6 to 4 columns the step is 1.5, and the positions
    // 0, 1.5, 3 and 4.5 pick columns 0, 1, 3 and 4.
    const float sx = static_cast<float>(width) / static_cast<float>(targetWidth);
    const float sy = static_cast<float>(height) / static_cast<float>(targetHeight);
    float fy = 0.0f;
    for (int i = 0; i < targetHeight; ++i, fy += sy) {
        // The position is built up by repeated addition, so rounding errors can gather; the clamp
        // keeps the last rows inside the image.
        const int row = std::min(static_cast<int>(fy), height - 1);
        const uint8_t* srcRow = source + static_cast<int64_t>(row) * width * bytesPerPixel;
        uint8_t* dst = target + static_cast<int64_t>(i) * targetWidth * bytesPerPixel;
        float fx = 0.0f;
        for (int j = 0; j < targetWidth; ++j, fx += sx, dst += bytesPerPixel) {
            const int col = std::min(static_cast<int>(fx), width - 1);
            std::memcpy(dst, srcRow + static_cast<int64_t>(col) * bytesPerPixel, static_cast<size_t>(bytesPerPixel));
        }
    }
}

// Picks a held level as the source, has ConvertTextureData build the new chain in a separate
// buffer, and takes over record and buffer only once that succeeded. A false return therefore
// leaves the held record and pixels as they were.
bool zCTexConGeneric::ConvertTextureFormat(const zTTexInfo& target) {
    // Only format, level count and size are compared. When they match nothing is rebuilt, and this
    // comes before the buffer test, so it succeeds without storage too.
    if (target.format == info.format && target.mipCount == info.mipCount && target.width == info.width &&
        target.height == info.height)
        return true;
    if (pixels.empty()) {
        zerr.DebugText("C: ConverTextureForamt: NO TEXTURE BUFFER, did you called SetTextureInfo first?.");
        return false;
    }
    if (!zIsTexFormatValid(target.format) || target.width < 1 || target.height < 1 || target.width > MAX_SIDE ||
        target.height > MAX_SIDE) {
        zERR_WARNING("C: ConvertTextureFormat: target format or size refused");
        return false;
    }
    // SetTextureInfo accepts records it makes no storage for, so the held one has to be checked as
    // well before its sizes are used in sums and shifts.
    if (!zIsTexFormatValid(info.format) || info.width < 1 || info.height < 1 || info.width > MAX_SIDE ||
        info.height > MAX_SIDE || info.mipCount < 0 || info.mipCount > 31) {
        zERR_WARNING("C: ConvertTextureFormat: the held texture's record is refused");
        return false;
    }

    // The source level: the smallest held level still larger than about the
    // target size.
    int level = 0, w = info.width, h = info.height, levelsLeft = info.mipCount;
    const bool blockSource = info.format == zTEXFMT_DXT1 || info.format == zTEXFMT_DXT3;
    // A level is skipped while the target is below three quarters of it on both sides. From 256 a
    // target of 100 stops at 128 (100 is not below 96), while 90 goes on to 64 and is enlarged
    // from there. A side of 1 ends the loop, so halving never gives 0.
    while (target.width < w - (w >> 2) && target.height < h - (h >> 2) && levelsLeft > 1) {
        // Block levels smaller than a block hold no image.
        if (blockSource && !DxtSizeFits(w >> 1, h >> 1)) break;
        ++level;
        w >>= 1;
        h >>= 1;
        --levelsLeft;
    }

    int canLevels = 1;
    // Counts levels until the shorter side reaches 1: 64 x 16 can have 5, the last being 4 x 1.
    for (int tw = target.width, th = target.height; tw > 1 && th > 1; tw >>= 1, th >>= 1) ++canLevels;
    // A count of 0 or less asks for the base level alone; zTexSourceTarget gives 0 for sources of
    // 4 pixels or less on a side.
    const int levels = target.mipCount < 1 ? 1 : target.mipCount;
    if (levels > canLevels) {
        zerr.DebugText("C: ConvertTextureFormat: WRONG mipmapcount want:" + zSTRING(levels) +
                       " can:" + zSTRING(canLevels));
        return false;
    }

    int64_t offset = 0;
    for (int i = 0; i < level; ++i) offset += zTexLevelBytes(info, i);
    // The record may promise more than the buffer holds, so the end of the chosen level is checked
    // before its pointer is passed on.
    const int64_t sourceBytes = zTexPixelBytes(info.format, w, h);
    if (offset + sourceBytes > static_cast<int64_t>(pixels.size())) {
        zERR_WARNING("C: ConvertTextureFormat: the held texture's levels are incomplete");
        return false;
    }

    zTTexInfo result = target;
    result.mipCount = levels;
    std::vector<uint8_t> out;
    // The average colour is written straight into the new record, which is also the target being
    // read; the conversion does not use that field as input.
    if (!ConvertTextureData(pixels.data() + offset, sourceBytes, info.format, w, h, result, out, result.averageColor))
        return false;
    info = result;
    pixels.swap(out);
    return true;
}

// Reads one source level into a 32-bit image, brings it to the target size, takes average and
// palette from that, then writes each level and halves the image for the next. False is returned
// only when a buffer cannot be allocated.
bool zCTexConGeneric::ConvertTextureData(const uint8_t* source, int64_t sourceBytes, int sourceFormat, int width,
                                         int height, const zTTexInfo& target, std::vector<uint8_t>& out,
                                         zRGBA& average) {
    const int W = target.width, H = target.height;
    std::vector<uint8_t> work, read;
    try {
        // Zero filled, so a source that is not decoded goes on as transparent black pixels.
        read.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    } catch (const std::bad_alloc&) {
        zERR_FATAL("C: ConvertTexture: Error...converttexture");
        return false;
    }

    // Source into a working image of its own size.
    const int64_t n = static_cast<int64_t>(width) * height;
    switch (sourceFormat) {
    case zTEXFMT_DXT1:
    case zTEXFMT_DXT3: {
        const zTDXTAlphaKind kind = sourceFormat == zTEXFMT_DXT3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE;
        // The block data is decoded only if its computed size lies within the bytes the caller
        // vouches for.
        if (DxtSizeFits(width, height) && zDXTBlockBytes(width, height, kind) <= sourceBytes) {
            zTDXTBlocks blocks;
            blocks.width = width;
            blocks.height = height;
            blocks.alphaKind = kind;
            blocks.data = const_cast<uint8_t*>(source);
            zTDXTImage image;
            DecodeDXTBlocks(blocks, image, read.data());
        } else {
            zERR_WARNING("C: ConvertTextureFormat: block texture level of " + zSTRING(width) + " x " +
                         zSTRING(height) + " pixels cannot be decoded");
        }
        break;
    }
    case zTEXFMT_DXT2: zerr.DebugText("Texture-Convert: getDXT2 is not supported yet ! "); break;
    case zTEXFMT_DXT4: zerr.DebugText("Texture-Convert: getDXT4 is not supported yet ! "); break;
    case zTEXFMT_DXT5: zerr.DebugText("Texture-Convert: getDXT5 is not supported yet ! "); break;
    default:
        if (zTexPixelBytes(sourceFormat, width, height) <= sourceBytes)
            ReadPixels(source, sourceFormat, palette, read.data(), n);
        break;
    }

    try {
        if (width != W || height != H) {
            work.assign(static_cast<size_t>(W) * static_cast<size_t>(H) * 4, 0);
            ResampleNearest(read.data(), width, height, work.data(), W, H, 4);
            // Swapping with an empty vector frees the memory at once, which clear() would not do,
            // so the first image is gone before the output is allocated.
            std::vector<uint8_t>().swap(read);
        } else {
            // With equal sizes the image changes hands without a copy.
            work.swap(read);
        }
    } catch (const std::bad_alloc&) {
        zERR_FATAL("C: No memory for conversion buffer...");
        return false;
    }

    int64_t total = 0;
    for (int k = 0; k < target.mipCount; ++k) total += zTexLevelBytes(target, k);
    try {
        // Levels that the loop below does not encode, such as a 2 x 2 level in DXT1, stay zero but
        // keep their place in the chain.
        out.assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        zERR_FATAL("C:ConvertTexture: can't alloc destination buffer");
        return false;
    }

    // Average colour of the whole target image, for every format.
    {
        uint64_t sum[4] = {0, 0, 0, 0};
        const int64_t count = static_cast<int64_t>(W) * H;
        for (int64_t i = 0; i < count; ++i)
            for (int ch = 0; ch < 4; ++ch) sum[ch] += work[static_cast<size_t>(4 * i + ch)];
        const auto mean = [&](int ch) {
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3,
            // where plain division would give 2.
            return static_cast<uint8_t>((sum[ch] + static_cast<uint64_t>(count / 2)) / static_cast<uint64_t>(count));
        };
        // The working image is blue first, zRGBA takes red first, hence channels 2, 1, 0.
        average = zRGBA(mean(2), mean(1), mean(0), mean(3));
    }

    // Built once from the full-size image, because all levels share one palette. A source that was
    // PAL8 already keeps the held palette, and its resized levels are mapped back onto that.
    if (target.format == zTEXFMT_PAL8 && sourceFormat != zTEXFMT_PAL8)
        paletteColours = tcCreatePalette(work.data(), palette, W * H);

    // Taken from the source format, since the working image always has an alpha byte and cannot
    // tell whether it means anything.
    const bool sourceAlpha = zGetTexPixelFormatDesc(sourceFormat).aBits > 0;
    uint8_t* dst = out.data();
    int w = W, h = H;
    for (int k = 0; k < target.mipCount; ++k) {
        const int64_t levelBytes = zTexLevelBytes(target, k);
        const int64_t count = static_cast<int64_t>(w) * h;
        switch (target.format) {
        case zTEXFMT_PAL8:
            MapToPalette(work.data(), dst, palette, static_cast<int>(count), paletteColours);
            break;
        case zTEXFMT_DXT1:
        case zTEXFMT_DXT3: {
            const bool three = target.format == zTEXFMT_DXT3;
            zTDXTMode mode;
            mode.alpha = three ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE;
            // DXT3 stores alpha apart from colour, so its colour blocks can be opaque. DXT1 has no
            // separate alpha, so a source with alpha needs the alpha-test colour mode to keep its
            // holes.
            mode.color = sourceAlpha && !three ? zDXT_COLOR_ALPHA_TEST : zDXT_COLOR_OPAQUE;
            if (DxtSizeFits(w, h) && zDXTBlockBytes(w, h, mode.alpha) <= levelBytes) {
                zTDXTImage image;
                image.width = w;
                image.height = h;
                // BoxFilter leaves each level packed at the start of the buffer, so the pitch
                // shrinks with the width.
                image.pitch = w * 4;
                image.data = work.data();
                zTDXTBlocks blocks;
                EncodeDXTBlocks(image, blocks, dst, mode, kColourWeights);
            }
            break;
        }
        case zTEXFMT_DXT2: zerr.DebugText("Texture-Convert: setDXT2 is not supported yet ! "); break;
        case zTEXFMT_DXT4: zerr.DebugText("Texture-Convert: setDXT4 is not supported yet ! "); break;
        case zTEXFMT_DXT5: zerr.DebugText("Texture-Convert: setDXT5 is not supported yet ! "); break;
        default: WritePixels(work.data(), target.format, dst, count); break;
        }
        // Advances by the level's stored size even when nothing was encoded, which keeps later
        // levels where LevelOffset looks for them.
        dst += levelBytes;
        // Must follow the same rounding as BoxFilter, or the next level would be read with the
        // wrong row length.
        const int nw = std::max(1, w >> 1), nh = std::max(1, h >> 1);
        // The smallest levels (4 pixels or fewer) are taken from the leading
        // pixels of the image as it stands.
        if (k + 1 < target.mipCount && static_cast<int64_t>(nw) * nh > 4) BoxFilter(work.data(), w, h, detailFade);
        w = nw;
        h = nh;
    }
    return true;
}

// The caller owns the converter; ConvertTexture puts it in a unique_ptr.
zCTexConGeneric* zCRnd_D3D::NewTextureConverter() { return new zCTexConGeneric(); }
