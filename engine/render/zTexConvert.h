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
};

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

private:
    int64_t LevelOffset(int level) const;
    bool LevelUsable(int level, const char* who) const;

    zTTexInfo info;
    std::vector<uint8_t> pixels;
    uint8_t palette[zTEX_PALETTE_BYTES] = {};
    int32_t accessMode = 0;
    bool handedOut = false;
};
