/*
 * Keeps one texture as a record, a palette and a single byte buffer with the mip levels back to
 * back. SetTextureInfo has to come first, since it sizes that buffer. Lock stores the access mode,
 * the getters hand out pointers into the object's own storage, and Unlock refreshes the average
 * colour when storage was requested for writing. The level methods share LevelUsable and
 * LevelOffset, which work out validity and position from the record and the buffer size.
 */
#include "engine/render/zTexConvert.h"

#include "engine/foundation/zError.h"
#include "engine/render/zRenderer.h"

#include <cmath>
#include <cstring>
#include <new>

bool zCTexConGeneric::Lock(int mode) {
    accessMode = mode;
    return true;
}

bool zCTexConGeneric::Unlock() {
    // Callers write through raw pointers, so handedOut stands for "may have changed". The size
    // test is needed because SetTextureInfo can store a record without making a buffer for it.
    if ((accessMode & zTEX_LOCK_WRITE) && handedOut && !zIsTexFormatBlock(info.format) && info.width > 0 &&
        info.height > 0 && info.mipCount > 0 && zTexLevelBytes(info, 0) <= static_cast<int64_t>(pixels.size())) {
        // The colour at every integer texel position of level 0 (what the
        // texel sampling gives there), summed in single precision.
        float sum[4] = {0, 0, 0, 0};
        const int bpp = static_cast<int>(zCRenderer::GetPixelFormatDesc(info.format).bytesPerPixel);
        const int64_t pitch = zTexRowBytes(info.format, info.width);
        const uint8_t* pal = info.format == zTEXFMT_PAL8 ? palette : nullptr;
        // Relies on the enum placing the byte-channel formats up to zTEXFMT_BGR888. Bit positions
        // divided by 8 give byte offsets: position 16 is byte 2.
        if (info.format <= zTEXFMT_BGR888) {
            // Byte channels: read where the descriptor puts them.
            const zTTexPixelFormatDesc d = zCRenderer::GetPixelFormatDesc(info.format);
            const int r = d.rPos / 8, g = d.gPos / 8, b = d.bPos / 8, a = d.aPos / 8;
            for (int y = 0; y < info.height; ++y) {
                const uint8_t* p = pixels.data() + y * pitch;
                for (int x = 0; x < info.width; ++x, p += bpp) {
                    sum[0] += p[r];
                    sum[1] += p[g];
                    sum[2] += p[b];
                    sum[3] += d.aBits ? p[a] : 255.0f;
                }
            }
        } else {
            for (int y = 0; y < info.height; ++y)
                for (int x = 0; x < info.width; ++x) {
                    const zVECTOR4 c = DecodeTexel(pixels.data() + y * pitch + static_cast<int64_t>(x) * bpp, pal,
                                                   info.format);
                    for (int i = 0; i < 4; ++i) sum[i] += c[i];
                }
        }
        const float scale = 1.0f / (static_cast<float>(info.width) * static_cast<float>(info.height));
        const auto channel = [&](int i) {
            // In the default rounding mode halves go to the even number: 126.5 gives 126, 127.5
            // gives 128.
            const float v = std::nearbyint(sum[i] * scale);
            return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        };
        info.averageColor = zRGBA(channel(0), channel(1), channel(2), channel(3));
    }
    handedOut = false;
    return true;
}

// With levels of 128, 32 and 8 bytes, level 2 starts at 160. Passing mipCount gives the size of
// the whole chain, 168.
int64_t zCTexConGeneric::LevelOffset(int level) const {
    int64_t offset = 0;
    for (int i = 0; i < level; ++i) offset += zTexLevelBytes(info, i);
    return offset;
}

// An empty or invalid record is still stored and returns true, but makes no storage. If the
// allocation fails, the new record stays beside the old buffer, and LevelUsable refuses the levels
// that do not fit.
bool zCTexConGeneric::SetTextureInfo(const zTTexInfo& newInfo) {
    info = newInfo;
    if (info.width < 1 || info.height < 1 || !zIsTexFormatValid(info.format) || info.mipCount < 0 ||
        info.mipCount > 31)
        return true;
    const int64_t needed = LevelOffset(info.mipCount);
    if (needed <= static_cast<int64_t>(pixels.size())) return true;
    try {
        // Growing can move the buffer, which ends the life of pointers from earlier
        // GetTextureBuffer calls.
        pixels.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void* zCTexConGeneric::GetPaletteBuffer() {
    if (info.format != zTEXFMT_PAL8) return nullptr;
    // A palette edit changes the colours of a PAL8 image, so it counts as a write to the texture.
    if (accessMode & zTEX_LOCK_WRITE) handedOut = true;
    return palette;
}

bool zCTexConGeneric::LevelUsable(int level, const char* who) const {
    if (pixels.empty() || level < 0 || level >= info.mipCount || info.width < 1 || info.height < 1) return false;
    // For a 16 x 16 block texture level 2 (4 x 4) passes and level 3 (2 x 2) is refused.
    if ((info.format == zTEXFMT_DXT1 || info.format == zTEXFMT_DXT3) &&
        ((info.width >> level) < 4 || (info.height >> level) < 4)) {
        zerr.DebugText(zSTRING("X: zCTexConGeneric::") + who +
                       ": DXT1 or DXT3 with width or height not a multiple of 4 pixels !");
        return false;
    }
    // The offset of the next level is the end of this one, so the whole level must lie in the
    // buffer.
    return LevelOffset(level + 1) <= static_cast<int64_t>(pixels.size());
}

bool zCTexConGeneric::GetTextureBuffer(int level, void*& buffer, int& pitch) {
    buffer = nullptr;
    pitch = 0;
    if (accessMode & zTEX_LOCK_WRITE) handedOut = true;
    if (!LevelUsable(level, "GetTextureBuffer")) return false;
    buffer = pixels.data() + LevelOffset(level);
    pitch = static_cast<int>(zTexRowBytes(info.format, zTexLevelWidth(info, level)));
    return true;
}

bool zCTexConGeneric::CopyPaletteDataTo(void* destination) {
    if (!destination || info.format != zTEXFMT_PAL8) return false;
    std::memcpy(destination, palette, zTEX_PALETTE_BYTES);
    return true;
}

bool zCTexConGeneric::CopyTextureDataTo(int level, void* destination, int destinationPitch) {
    if (!destination || !LevelUsable(level, "CopyTextureDataTo")) return false;
    const uint8_t* src = pixels.data() + LevelOffset(level);
    const int64_t rowBytes = zTexRowBytes(info.format, zTexLevelWidth(info, level));
    const int64_t levelBytes = zTexLevelBytes(info, level);
    // Block data has no pixel rows to space out, so the caller's pitch is ignored for it.
    if (destinationPitch == rowBytes || zIsTexFormatBlock(info.format)) {
        std::memcpy(destination, src, static_cast<size_t>(levelBytes));
        return true;
    }
    auto* dst = static_cast<uint8_t*>(destination);
    const int rows = zTexLevelHeight(info, level);
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * destinationPitch, src + r * rowBytes,
                    static_cast<size_t>(rowBytes));
    return true;
}

// Judged by the format, not the contents: an alpha channel full of 255 still counts.
bool zCTexConGeneric::HasAlpha() { return zCRenderer::GetPixelFormatDesc(info.format).aBits > 0; }
