// Software texture converter: holds one texture in memory (info record, all
// mip levels, palette) behind the exchange interface, so that texture
// contents can be copied into it from any holder and out of it into any
// holder.
#pragma once

#include "engine/render/zTexture.h"

#include <cstdint>
#include <vector>

// Interface of texture converters.
class zCTextureConvert : public zCTextureExchange {
public:
    ~zCTextureConvert() override = default;
    // Converts the held texture to the target's format, size and mip count;
    // true when it matches or was converted, false (held texture unchanged)
    // when nothing could be done.
    virtual bool ConvertTextureFormat(const zTTexInfo& target) = 0;
    // Mip levels made by later conversions fade towards grey (detail textures).
    virtual void SetDetailTextureMode(bool on) = 0;
};

// Copies a width x height image to a targetWidth x targetHeight one by
// nearest source pixel (whole pixels of 1 to 4 bytes, rows packed).
void ResampleNearest(const uint8_t* source, int width, int height, uint8_t* target, int targetWidth,
                     int targetHeight, int bytesPerPixel);

class zCTexConGeneric : public zCTextureConvert {
public:
    zCTexConGeneric() = default;
    ~zCTexConGeneric() override = default;

    bool Lock(int mode) override;
    // After writes the average colour of level 0 is recomputed.
    bool Unlock() override;
    // Storage for the whole chain is made for the first non-empty record and
    // grows when a later record needs more.
    bool SetTextureInfo(const zTTexInfo& info) override;
    void* GetPaletteBuffer() override;
    bool GetTextureBuffer(int level, void*& buffer, int& pitch) override;
    zTTexInfo GetTextureInfo() override { return info; }
    bool CopyPaletteDataTo(void* destination) override;
    bool CopyTextureDataTo(int level, void* destination, int destinationPitch) override;
    bool HasAlpha() override;
    bool ConvertTextureFormat(const zTTexInfo& target) override;
    void SetDetailTextureMode(bool on) override { detailFade = on; }

    // Largest side a conversion makes.
    static constexpr int MAX_SIDE = 16384;

private:
    // One conversion pass from a source level to a whole target chain.
    bool ConvertTextureData(const uint8_t* source, int64_t sourceBytes, int sourceFormat, int width, int height,
                            const zTTexInfo& target, std::vector<uint8_t>& out, zRGBA& average);

    int64_t LevelOffset(int level) const;
    bool LevelUsable(int level, const char* who) const;

    zTTexInfo info;
    std::vector<uint8_t> pixels;
    uint8_t palette[zTEX_PALETTE_BYTES] = {};
    int32_t accessMode = 0;
    bool handedOut = false;
    bool detailFade = false;
    int paletteColours = 256;  // entries MapToPalette considers
};
