// Small image builders for the texture tests, the fuzz seeds and the
// benchmarks: TGA files byte by byte and converter contents with a pattern.
#pragma once

#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace textest {

// The defaults describe a valid image: 2 x 2, uncompressed 24-bit colour, bottom row first, with
// no id field and no colour map. Tests change just the fields they are about.
struct TgaHeader {
    uint8_t idLength = 0, colorMapType = 0, imageType = 2;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 2, height = 2;
    uint8_t depth = 24, descriptor = 0;
};

// Writes the 18-byte header with its 16-bit fields low byte first, then appends the parts as they
// are. Nothing is checked against the header, so broken files can be built too.
inline std::vector<uint8_t> Tga(const TgaHeader& h, std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out = {h.idLength,
                                h.colorMapType,
                                h.imageType,
                                static_cast<uint8_t>(h.mapFirst),
                                static_cast<uint8_t>(h.mapFirst >> 8),
                                static_cast<uint8_t>(h.mapLength),
                                static_cast<uint8_t>(h.mapLength >> 8),
                                h.mapEntryBits,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(h.width),
                                static_cast<uint8_t>(h.width >> 8),
                                static_cast<uint8_t>(h.height),
                                static_cast<uint8_t>(h.height >> 8),
                                h.depth,
                                h.descriptor};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A converter holding `info` with every byte of every level set to a
// pattern that differs per level and position; PAL8 gets a palette ramp.
inline void FillConverter(zCTexConGeneric& conv, const zTTexInfo& info) {
    conv.Lock(zTEX_LOCK_WRITE);
    conv.SetTextureInfo(info);
    // Asked for after SetTextureInfo, since the format decides whether there is a palette; a null
    // pointer skips the ramp. Values wrap at 256: byte 36 is 255, byte 37 is 6.
    if (auto* pal = static_cast<uint8_t*>(conv.GetPaletteBuffer()))
        for (int i = 0; i < zTEX_PALETTE_BYTES; ++i) pal[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int level = 0; level < info.mipCount; ++level) {
        void* buffer = nullptr;
        int pitch = 0;
        if (!conv.GetTextureBuffer(level, buffer, pitch)) continue;
        auto* p = static_cast<uint8_t*>(buffer);
        // Byte 0 is 1 in level 0 and 32 in level 1, so swapped levels are noticed. The level is
        // filled as one run of bytes, without using the pitch.
        for (int64_t i = 0; i < zTexLevelBytes(info, level); ++i) p[i] = static_cast<uint8_t>(i * 13 + level * 31 + 1);
    }
    conv.Unlock();
}

// The bytes are copied out because the stream is local.
inline std::vector<uint8_t> SaveTex(zCTexConGeneric& conv) {
    zCTexStreamMemory out;
    auto* format = new zCTextureFileFormatInternal();
    format->SaveToStream(out, &conv);
    format->Release();
    return out.bytes;
}

// The reference size starts equal to the real size; a test that needs them to differ changes it
// afterwards.
inline zTTexInfo Info(int format, int width, int height, int mips) {
    zTTexInfo info;
    info.format = format;
    info.width = width;
    info.height = height;
    info.mipCount = mips;
    info.refWidth = width;
    info.refHeight = height;
    return info;
}

}  // namespace textest
