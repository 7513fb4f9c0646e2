// The device texture of the renderer: a texture resource whose pixels live
// in a device texture with its whole mip chain. Pixels arrive and leave
// through the exchange interface (Lock, SetTextureInfo, GetTextureBuffer per
// level, Unlock). Released device textures wait in a surface cache for a
// texture of exactly the same shape; block-compressed data for a device
// without block formats is written into pooled staging memory and decoded
// to a 16-bit format when the texture is closed; at most 10000 textures hold
// device textures at a time.
#pragma once

#include "engine/render/zTexture.h"
#include "platform/gfx/gfx.h"

#include <cstdint>
#include <memory>
#include <vector>

class zCRnd_D3D;

class zCTex_D3D : public zCTexture {
public:
    static constexpr uint32_t VALID_MARK = 0xDEADFACE;
    static constexpr int MAX_LEVELS = 12;
    // Bits of the state word.
    static constexpr uint32_t STATE_STAGING = 1u << 17;
    static constexpr uint32_t STATE_OPEN = 1u << 18;
    static constexpr uint32_t STATE_PALETTED_DEVICE = 1u << 19;
    static constexpr uint32_t STATE_LEVEL_LOCKED = 1u << 20;  // + level

    zCTex_D3D();
    ~zCTex_D3D() override;

    // ---- exchange ----
    bool Lock(int mode) override;
    bool Unlock() override;
    bool SetTextureInfo(const zTTexInfo& info) override;
    void* GetPaletteBuffer() override;
    bool GetTextureBuffer(int level, void*& buffer, int& pitch) override;
    zTTexInfo GetTextureInfo() override;
    bool CopyPaletteDataTo(void* destination) override;
    bool CopyTextureDataTo(int level, void* destination, int destinationPitch) override;
    zTTexInfo PeekTextureInfo() override { return info; }

    // ---- drawing ----
    uint32_t GetDeviceTexture() override { return validMark == VALID_MARK ? surface : 0; }
    int HasAlphaSurface() override { return alphaSurface; }
    void ReleaseHardwareData() override;
    int PrepareDeviceData() override;

    // Chooses the surface format and makes (or reuses) the device texture;
    // a staged block texture without finish only starts the staging.
    int CreateSurfaces(int finish);
    // Binds the texture to a stage and counts it once per frame.
    void BindToStage(int stage);
    int SelectToStage(int stage);
    // Offers the device texture to the surface cache (or frees it) and
    // frees the slot; 1 when there was one.
    int ReleaseSurfaces();

    // Saving the pixels of a locked texture across a device change and
    // writing them back in a format the new device takes.
    struct RescueRecord {
        zCTex_D3D* texture = nullptr;
        zCTexConGeneric* converter = nullptr;
    };
    int RescueTexture(RescueRecord& record);
    int RebuildTexture(RescueRecord& record);

    uint32_t GetStateWord() const { return state; }
    int GetSlot() const { return slot; }
    const int32_t* GetSurfaceKey() const { return key; }
    uint32_t GetLastBoundFrame() const { return lastBoundFrame; }

private:
    void ClearState();

    uint32_t validMark = 0;
    uint32_t state = 0;
    zTTexInfo info;
    int32_t key[5] = {};  // memory class, surface class, top mip, log2 width, log2 height
    std::unique_ptr<uint8_t[]> palette;
    int32_t slot = -1;
    int32_t alphaSurface = 0;
    plat::gfx::TextureId surface = 0;
    plat::gfx::TextureFormat surfaceFormat = plat::gfx::TEX_RGB565;
    uint8_t* staging[MAX_LEVELS] = {};
    uint32_t lastBoundFrame = 0xFFFFFFFFu;
    void* lastLocked = nullptr;
};

// log2 of a side of 1, 2, 4 ... 2048; 999 for any other side.
int zD3D_Log2Side(int side);

// Released device textures held for reuse, keyed by shape.
namespace zD3D_surfaceCache {
constexpr int NUM_BUCKETS = 2 * 6 * 12 * 12 * 12;
constexpr int RING_SIZE = 128;
// 1 when kept; 0 for a key outside the ranges (the caller releases it).
int Insert(plat::gfx::TextureId surface, const int32_t key[5]);
// The oldest surface of the key's bucket, or 0.
plat::gfx::TextureId Fetch(const int32_t key[5]);
// Releases every held surface.
void Clear();
int GetCount();
}  // namespace zD3D_surfaceCache
void XD3D_ResetSurfaceCacheRing();

// Staging memory for block data, per format and size.
namespace zD3D_dxtSurfacePool {
uint8_t* Acquire(int log2Width, int log2Height, int format);
int Return(int log2Width, int log2Height, int format, uint8_t* memory);
void Clear();
int GetCount();
}  // namespace zD3D_dxtSurfacePool

// The textures that hold device textures.
namespace zD3D_textureSlots {
constexpr int NUM_SLOTS = 10000;
int Take(zCTex_D3D* texture);
void Free(int slot);
}  // namespace zD3D_textureSlots

// Empties the surface cache and the staging pool and frees the device
// textures released on other threads (port set-up and teardown, the
// renderer's end, the start of every frame for the deferred releases).
void zD3D_ClearTextureCaches();
void zD3D_FreeDeferredSurfaces();
// Every texture holding a device texture gives it up (the renderer's end).
void zD3D_ReleaseAllTextureSurfaces();
