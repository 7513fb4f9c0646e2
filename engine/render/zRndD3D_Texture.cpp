/*
 * Gives textures their device surfaces on the active renderer and recycles those surfaces between
 * textures of the same shape. A texture is opened with Lock, its levels are filled through
 * GetTextureBuffer, and Unlock finishes the job; for block formats the device can't take, the
 * levels go to pooled memory first and Unlock decodes them to 16-bit pixels. Released surfaces are
 * parked in a bucketed cache where CreateSurfaces looks before asking the device for a new one. A
 * fixed table of slots limits how many textures hold a surface at once. The cache, pool, slots and
 * deferred list are shared by all textures, each behind its own mutex.
 */
#include "engine/render/zRndD3D_Texture.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zThread.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvDXT.h"
#include "engine/render/zTexConvert.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace plat::gfx;

namespace {

zCRnd_D3D* Renderer() { return zCRnd_D3D::activeRenderer; }
Device* DeviceOf() { return zCRnd_D3D::activeRenderer ? &zCRnd_D3D::activeRenderer->GetDevice() : nullptr; }

bool OnRendererThread() {
    zCRnd_D3D* r = Renderer();
    return r && std::this_thread::get_id() == r->GetOwnerThread();
}

// Device textures released on a thread that may not touch the device wait
// here for the renderer's thread.
std::mutex deferredLock;
// Guarded by deferredLock. Ids stay here until zD3D_FreeDeferredSurfaces runs on the thread that
// owns the renderer.
std::vector<TextureId> deferred;

// Gives up one device texture for good. Id 0 means no texture and is ignored, and without an
// active renderer there is no device to release on, so nothing is queued. It may take deferredLock
// while a cache method already holds cacheLock, so code holding deferredLock must not go on to
// take cacheLock.
void FreeSurface(TextureId id) {
    if (!id) return;
    Device* device = DeviceOf();
    if (!device) return;
    if (OnRendererThread()) {
        device->ReleaseTexture(id);
    } else {
        std::lock_guard<std::mutex> guard(deferredLock);
        deferred.push_back(id);
    }
}

// The upper limits match the multipliers in BucketIndex, so a key that passes can't index outside
// the range computed there. A side that is no power of two up to 2048 arrives as 999 and is
// refused, which keeps such surfaces out of the cache.
bool ValidKey(const int32_t k[5]) {
    return k[0] >= 0 && k[0] <= 1 && k[1] >= 0 && k[1] <= 5 && k[2] >= 0 && k[2] <= 11 && k[3] >= 0 && k[3] <= 11 &&
           k[4] >= 0 && k[4] <= 11;
}

// Mixed-radix number built in the order k[0], k[1], k[3], k[4], k[2]. A 256x256 surface of class 4
// with 7 levels and k[0] = 1 has the key {1, 4, 6, 8, 8}: 10*12+8 = 128, 128*12+8 = 1544,
// 1544*12+6 = 18534. The largest valid key gives 20735, so NUM_BUCKETS must be at least 20736.
int BucketIndex(const int32_t k[5]) { return (((k[0] * 6 + k[1]) * 12 + k[3]) * 12 + k[4]) * 12 + k[2]; }

// The cache, the pool and the slots are touched by the loader and the main
// thread; one lock keeps each consistent.
std::mutex cacheLock;
struct CacheNode {
    TextureId surface;
    uint32_t frame;
};
// Never destroyed: a renderer that goes away during the program's exit still
// empties its cache.
std::vector<std::deque<CacheNode>>& Buckets() {
    static auto* const buckets = new std::vector<std::deque<CacheNode>>(zD3D_surfaceCache::NUM_BUCKETS);
    return *buckets;
}
int cacheCount = 0;
// Bucket numbers in order of insertion, -1 where nothing has been written. An entry names a
// bucket, not a surface, so it can outlive the surface it was written for once Fetch takes that
// one out.
int ring[zD3D_surfaceCache::RING_SIZE];
int ringPos = 0;
bool ringInit = false;

void InitRing() {
    if (ringInit) return;
    std::fill(std::begin(ring), std::end(ring), -1);
    ringInit = true;
}

struct PoolNode {
    std::unique_ptr<uint8_t[]> memory;
    bool inUse = false;
};
std::mutex poolLock;
// One list for each format and size, with w and h as log2 values from 0 to 11. DXT3 lists start at
// 144, so a 256x64 DXT3 level uses 144 + 8*12 + 6 = 246; any other format shares the lower half.
// Callers check the range and hold poolLock.
std::vector<PoolNode>& PoolList(int format, int w, int h) {
    static std::vector<std::vector<PoolNode>> lists(2 * 12 * 12);
    return lists[static_cast<size_t>((format == zTEXFMT_DXT3 ? 144 : 0) + w * 12 + h)];
}
int poolCount = 0;

std::mutex slotLock;
struct Slot {
    int inUse = 0;
    zCTex_D3D* texture = nullptr;
};
Slot slots[zD3D_textureSlots::NUM_SLOTS];
int slotsInUse = 0;

// Maps key[1], as chosen by CreateSurfaces, to the device format. Class 2 reaches RGB565 through
// the default branch. The two mappings must stay in step, since a cached surface is reused on the
// strength of its key alone.
TextureFormat DeviceFormatOf(int surfaceClass, int pixelFormat) {
    switch (surfaceClass) {
    case 0: return TEX_ARGB4444;
    case 1: return TEX_ARGB1555;
    case 4: return TEX_DXT1;
    case 5: return TEX_DXT3;
    default: (void)pixelFormat; return TEX_RGB565;
    }
}

// Decodes a block level into a 16-bit level of the surface format.
void DecodeStaged(const uint8_t* blocks, int format, int width, int height, uint8_t* target, int targetPitch,
                  TextureFormat surfaceFormat) {
    // Works in two passes: the whole level is expanded to 32-bit pixels in B, G, R, A byte order,
    // then each pixel is packed into the surface format. Rows are placed by targetPitch because a
    // locked surface can have padding after each row.
    zTDXTBlocks b;
    b.width = width;
    b.height = height;
    b.alphaKind = format == zTEXFMT_DXT3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE;
    b.data = const_cast<uint8_t*>(blocks);
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    zTDXTImage image;
    DecodeDXTBlocks(b, image, bgra.data());
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(target + static_cast<ptrdiff_t>(y) * targetPitch);
        const uint8_t* in = bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u;
        for (int x = 0; x < width; ++x, in += 4) {
            const uint32_t bl = in[0], g = in[1], r = in[2], a = in[3];
            uint16_t v;
            // Packing drops the low bits of each channel without rounding. For a=255, r=128, g=64,
            // b=32 the results are 0xF842 in ARGB4444, 0xC104 in ARGB1555 and 0x8204 in RGB565.
            // The single alpha bit of ARGB1555 is set from 128 upwards.
            if (surfaceFormat == TEX_ARGB4444)
                v = static_cast<uint16_t>(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (bl >> 4));
            else if (surfaceFormat == TEX_ARGB1555)
                v = static_cast<uint16_t>(((a >= 128 ? 1u : 0u) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) |
                                          (bl >> 3));
            else v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3));
            std::memcpy(out + x, &v, 2);
        }
    }
}

}  // namespace

// Returns the exponent for sides from 1 to 2048, for example 8 for 256. The 999 for anything else
// lies outside every range check here, so the cache and the staging pool both turn such a side
// away.
int zD3D_Log2Side(int side) {
    for (int i = 0; i <= 11; ++i)
        if (side == (1 << i)) return i;
    return 999;
}

// ---- surface cache ------------------------------------------------------------------------

int zD3D_surfaceCache::Insert(TextureId surface, const int32_t k[5]) {
    // On a return of 1 the cache owns the surface; on 0 it still belongs to the caller, who has to
    // free it, as ReleaseSurfaces does.
    std::lock_guard<std::mutex> guard(cacheLock);
    InitRing();
    auto& buckets = Buckets();
    // The cache is full, so one surface goes first. The ring is walked from ringPos, where the
    // oldest entries are, and entries whose bucket has been emptied by Fetch are skipped. The
    // break leaves ringPos on the entry just used up, so the new insertion overwrites exactly that
    // one.
    if (cacheCount > RING_SIZE - 1) {
        for (int tries = 0; tries < RING_SIZE; ++tries) {
            const int b = ring[ringPos];
            if (b >= 0 && !buckets[static_cast<size_t>(b)].empty()) {
                FreeSurface(buckets[static_cast<size_t>(b)].front().surface);
                buckets[static_cast<size_t>(b)].pop_front();
                --cacheCount;
                break;
            }
            ringPos = (ringPos + 1) % RING_SIZE;
        }
    }
    if (!ValidKey(k)) return 0;
    const int b = BucketIndex(k);
    const uint32_t frame = zCRnd_D3D::renderFrameNumber;
    buckets[static_cast<size_t>(b)].push_back(CacheNode{surface, frame});
    ++cacheCount;
    ring[ringPos] = b;
    ringPos = (ringPos + 1) % RING_SIZE;
    return 1;
}

// Hands the oldest surface of the bucket to the caller, who then owns it. Its ring entry stays
// behind, and Insert copes with that by checking for empty buckets. 0 means that nothing matches
// and a new surface has to be created.
TextureId zD3D_surfaceCache::Fetch(const int32_t k[5]) {
    if (!ValidKey(k)) return 0;
    std::lock_guard<std::mutex> guard(cacheLock);
    auto& bucket = Buckets()[static_cast<size_t>(BucketIndex(k))];
    if (bucket.empty()) return 0;
    const TextureId id = bucket.front().surface;
    bucket.pop_front();
    --cacheCount;
    return id;
}

// Off the renderer's thread the ids only move to the deferred list, so the device textures
// themselves can live on after this returns.
void zD3D_surfaceCache::Clear() {
    std::lock_guard<std::mutex> guard(cacheLock);
    for (auto& bucket : Buckets()) {
        for (const CacheNode& n : bucket) {
            FreeSurface(n.surface);
            --cacheCount;
        }
        bucket.clear();
    }
}

int zD3D_surfaceCache::GetCount() {
    std::lock_guard<std::mutex> guard(cacheLock);
    return cacheCount;
}

void XD3D_ResetSurfaceCacheRing() {
    std::lock_guard<std::mutex> guard(cacheLock);
    std::fill(std::begin(ring), std::end(ring), -1);
    ringInit = true;
    ringPos = 0;
}

// ---- staging pool ----------------------------------------------------------------------------

uint8_t* zD3D_dxtSurfacePool::Acquire(int w, int h, int format) {
    // w and h are log2 sizes, not pixels. A free buffer of the same format and size is reused with
    // its old contents, so the caller has to write the whole level.
    if (w < 0 || w > 11 || h < 0 || h > 11) return nullptr;
    std::lock_guard<std::mutex> guard(poolLock);
    auto& list = PoolList(format, w, h);
    for (PoolNode& n : list)
        if (!n.inUse) {
            n.inUse = true;
            return n.memory.get();
        }
    PoolNode n;
    // Even the smallest level gets 16 bytes. The list may move its nodes when it grows, but the
    // pixel memory is a separate allocation, so pointers already handed out stay valid.
    const int64_t bytes = std::max<int64_t>(
        zDXTBlockBytes(1 << w, 1 << h, format == zTEXFMT_DXT3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE), 16);
    n.memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    n.inUse = true;
    uint8_t* memory = n.memory.get();
    list.push_back(std::move(n));
    ++poolCount;
    if (!memory)
        zCRnd_D3D::Trace("X: [TXD3D]GetTextureBuffer: Can't create a new texture surface ! Error: out of memory");
    return memory;
}

// Finds the buffer by its address, so size and format must be the ones given to Acquire; with
// others the wrong list is searched, 0 comes back and the buffer stays marked as in use. The
// memory is kept for the next Acquire, not freed.
int zD3D_dxtSurfacePool::Return(int w, int h, int format, uint8_t* memory) {
    if (w < 0 || w > 11 || h < 0 || h > 11) return 0;
    std::lock_guard<std::mutex> guard(poolLock);
    for (PoolNode& n : PoolList(format, w, h))
        if (n.memory.get() == memory) {
            n.inUse = false;
            return 1;
        }
    return 0;
}

void zD3D_dxtSurfacePool::Clear() {
    std::lock_guard<std::mutex> guard(poolLock);
    for (int f = 0; f < 2; ++f)
        for (int w = 0; w < 12; ++w)
            for (int h = 0; h < 12; ++h) {
                auto& list = PoolList(f ? zTEXFMT_DXT3 : zTEXFMT_DXT1, w, h);
                // Memory still written by an open texture stays with it.
                list.erase(std::remove_if(list.begin(), list.end(), [](const PoolNode& n) { return !n.inUse; }),
                           list.end());
            }
    // Counted again from the lists, as buffers in use survive the clearing and the total need not
    // be zero.
    poolCount = 0;
    for (int f = 0; f < 2; ++f)
        for (int w = 0; w < 12; ++w)
            for (int h = 0; h < 12; ++h)
                poolCount += static_cast<int>(PoolList(f ? zTEXFMT_DXT3 : zTEXFMT_DXT1, w, h).size());
}

int zD3D_dxtSurfacePool::GetCount() {
    std::lock_guard<std::mutex> guard(poolLock);
    return poolCount;
}

// ---- slots ---------------------------------------------------------------------------------------

int zD3D_textureSlots::Take(zCTex_D3D* texture) {
    // Textures to be evicted are collected under the lock but released after it is dropped:
    // ReleaseSurfaces calls Free, which takes slotLock itself, and a std::mutex can't be locked
    // twice by the same thread.
    std::vector<zCTex_D3D*> evicted;
    {
        std::lock_guard<std::mutex> guard(slotLock);
        if (slotsInUse < NUM_SLOTS) {
            for (int i = 0; i < NUM_SLOTS; ++i)
                if (!slots[i].inUse) {
                    slots[i].inUse = 1;
                    slots[i].texture = texture;
                    ++slotsInUse;
                    return i;
                }
        }
        // With no free slot the whole table is emptied at once instead of choosing a single
        // victim. The evicted textures still remember their old slot numbers, and their later
        // calls to Free find those slots already empty and leave slotsInUse alone.
        for (Slot& s : slots) {
            if (s.inUse && s.texture) evicted.push_back(s.texture);
            s = Slot();
        }
        slotsInUse = 0;
    }
    // Every holder gives its device texture up; the new one takes slot 0.
    for (zCTex_D3D* t : evicted) t->ReleaseSurfaces();
    // The new texture is entered only after the evicted ones are released. If it took its slot
    // earlier, the Free call of the former holder of that slot would wipe the new entry.
    std::lock_guard<std::mutex> guard(slotLock);
    for (int i = 0; i < NUM_SLOTS; ++i)
        if (!slots[i].inUse) {
            slots[i].inUse = 1;
            slots[i].texture = texture;
            ++slotsInUse;
            return i;
        }
    return -1;
}

// Freeing an empty slot doesn't change the count, and a negative number, which means the texture
// has no slot, is ignored.
void zD3D_textureSlots::Free(int slot) {
    if (slot < 0 || slot >= NUM_SLOTS) return;
    std::lock_guard<std::mutex> guard(slotLock);
    if (slots[slot].inUse) --slotsInUse;
    slots[slot] = Slot();
}

// The holders are copied out first because ReleaseSurfaces locks slotLock again through Free. The
// surfaces go to the cache where their key allows it, so a caller who wants them off the device
// has to clear the cache afterwards.
void zD3D_ReleaseAllTextureSurfaces() {
    std::vector<zCTex_D3D*> holders;
    {
        std::lock_guard<std::mutex> guard(slotLock);
        for (const Slot& s : slots)
            if (s.inUse && s.texture) holders.push_back(s.texture);
    }
    for (zCTex_D3D* t : holders) t->ReleaseSurfaces();
}

// Does nothing on other threads, and the ids keep waiting. The list is swapped out under the lock
// so that other threads can go on queueing while the device releases the textures.
void zD3D_FreeDeferredSurfaces() {
    if (!OnRendererThread()) return;
    std::vector<TextureId> ids;
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        ids.swap(deferred);
    }
    Device* device = DeviceOf();
    for (TextureId id : ids)
        if (device) device->ReleaseTexture(id);
}

void zD3D_ClearTextureCaches() {
    // The cache is emptied before the ring is reset, so no cached surface is left without a ring
    // entry to evict it by. The deferred list comes last, so it also takes in whatever other
    // threads queued before.
    zD3D_surfaceCache::Clear();
    XD3D_ResetSurfaceCacheRing();
    zD3D_dxtSurfacePool::Clear();
    zD3D_FreeDeferredSurfaces();
}

// ---- the texture ----------------------------------------------------------------------------------

zCTex_D3D::zCTex_D3D() { ClearState(); }

// Only resets the fields and releases nothing: a surface, slot or staging buffer still held here
// would be lost.
void zCTex_D3D::ClearState() {
    info = zTTexInfo();
    std::fill(std::begin(key), std::end(key), 0);
    state = 0;
    if (zCRnd_D3D* r = Renderer())
        if (r->GetTexFormats().paletted) state |= STATE_PALETTED_DEVICE;
    validMark = VALID_MARK;
    palette.reset();
    slot = -1;
    alphaSurface = 0;
    surface = 0;
    std::fill(std::begin(staging), std::end(staging), nullptr);
    lastBoundFrame = 0xFFFFFFFFu;
    lastLocked = nullptr;
}

// The slot table keeps plain pointers to textures, so ReleaseSurfaces must clear this one's entry
// before the object is gone. It does nothing once validMark is wiped, which is why the mark is
// cleared last. Staging buffers remain only if the texture was never unlocked.
zCTex_D3D::~zCTex_D3D() {
    RequestUnload();
    ReleaseSurfaces();
    for (int level = 0; level < MAX_LEVELS; ++level)
        if (staging[level])
            zD3D_dxtSurfacePool::Return(zD3D_Log2Side(info.width) - level, zD3D_Log2Side(info.height) - level,
                                        info.format, staging[level]);
    validMark = 0;
}

// Opens the texture without locking anything on the device; that happens level by level in
// GetTextureBuffer. GetTextureBuffer and CopyTextureDataTo refuse to work until STATE_OPEN is set
// here.
bool zCTex_D3D::Lock(int mode) {
    // Reading a texture that is not there brings it in first; a writer
    // replaces the pixels anyway.
    if (mode == zTEX_LOCK_READ && GetCacheState() == zRES_STATE_OUT && !GetObjectName().empty()) {
        StampUseTime();
        if (zresMan) zresMan->CacheIn(this, -1.0f);
    }
    state |= STATE_OPEN;
    return true;
}

// Refuses sizes outside 1 to 16384 and level counts outside 1 to MAX_LEVELS, leaving the old info
// untouched. An existing surface is kept only if size, level count and format all stay the same.
// Since Unlock rewrites the format after decoding, setting the block format again on such a
// texture releases its surface.
bool zCTex_D3D::SetTextureInfo(const zTTexInfo& newInfo) {
    if (validMark != VALID_MARK) return false;
    if (newInfo.mipCount < 1 || newInfo.mipCount > MAX_LEVELS || newInfo.width < 1 || newInfo.height < 1 ||
        newInfo.width > 16384 || newInfo.height > 16384)
        return false;
    // A new shape for a texture holding a device texture of another one.
    if (surface && (newInfo.width != info.width || newInfo.height != info.height || newInfo.mipCount != info.mipCount ||
                    newInfo.format != info.format))
        ReleaseSurfaces();
    info = newInfo;
    return info.width != 0 && info.height != 0;
}

// The palette is created zero-filled on first request and stays owned by the texture. The pointer
// goes stale when ReleaseSurfaces gives up a surface, as that drops the palette too.
void* zCTex_D3D::GetPaletteBuffer() {
    if (validMark != VALID_MARK) return nullptr;
    if (info.format != zTEXFMT_PAL8) return nullptr;
    if (!palette) palette.reset(new uint8_t[zTEX_PALETTE_BYTES]());
    return palette.get();
}

// May load the texture: a named one that is cached out is brought in first, so that the info
// describes loaded pixels.
zTTexInfo zCTex_D3D::GetTextureInfo() {
    if (validMark != VALID_MARK) return zTTexInfo();
    if (GetCacheState() == zRES_STATE_OUT && !GetObjectName().empty()) {
        StampUseTime();
        if (zresMan) zresMan->CacheIn(this, -1.0f);
    }
    return info;
}

bool zCTex_D3D::CopyPaletteDataTo(void* destination) {
    if (validMark != VALID_MARK || !palette || !destination) return false;
    std::memcpy(destination, palette.get(), zTEX_PALETTE_BYTES);
    return true;
}

// Called with finish 0 by GetTextureBuffer and with 1 by Unlock. For a block format without
// hardware support the first call only sets STATE_STAGING and returns 1 with no surface; the
// second picks a 16-bit class and creates it. The size parts of the key are filled in before that
// early return because the staging pool needs them.
int zCTex_D3D::CreateSurfaces(int finish) {
    zCRnd_D3D* r = Renderer();
    if (!r) return 0;
    key[0] = (GetTextureFlags() & FLAG_DYNAMIC) ? 0 : 1;
    key[2] = info.mipCount - 1;
    key[3] = zD3D_Log2Side(info.width);
    key[4] = zD3D_Log2Side(info.height);
    const bool block = info.format == zTEXFMT_DXT1 || info.format == zTEXFMT_DXT3;
    switch (info.format) {
    case zTEXFMT_DXT1:
        if (r->HasHardwareTextureFormat(zTEXFMT_DXT1)) {
            key[1] = 4;
        } else {
            state |= STATE_STAGING;
            if (!finish) return 1;
            key[1] = alphaSurface ? 1 : 2;
        }
        break;
    case zTEXFMT_DXT3:
        alphaSurface = 1;
        if (r->HasHardwareTextureFormat(zTEXFMT_DXT3)) {
            key[1] = 5;
        } else {
            state |= STATE_STAGING;
            if (!finish) return 1;
            key[1] = 0;
        }
        break;
    case zTEXFMT_ARGB4444: key[1] = 0, alphaSurface = 1; break;
    case zTEXFMT_ARGB1555: key[1] = 1, alphaSurface = 1; break;
    case zTEXFMT_DXT2:
    case zTEXFMT_DXT4:
    case zTEXFMT_DXT5:
    case zTEXFMT_PAL8:  // the device offers no paletted textures
        return 0;
    default: key[1] = 2, alphaSurface = 0; break;
    }
    // Every level of a block texture must be at least one 4x4 block. 64x64 with 5 levels ends at
    // 4x4 and passes; a sixth level would be 2x2 and is refused.
    if (block && ((info.width >> (info.mipCount - 1)) < 4 || (info.height >> (info.mipCount - 1)) < 4)) return 0;
    surfaceFormat = DeviceFormatOf(key[1], info.format);
    // A cached surface with an equal key has the same format, size and level count, so it can
    // stand in for a new one. Its old pixels are still in it.
    surface = zD3D_surfaceCache::Fetch(key);
    if (!surface) {
        zCD3DSurfaceBusyGuard busy;
        surface = r->GetDevice().CreateTexture(surfaceFormat, info.width, info.height, info.mipCount);
    }
    if (!surface) {
        zCRnd_D3D::Trace("X: [TXD3D]GetTextureBuffer: Can't create a new texture surface ! Error: " +
                         zSTRING(r->GetDevice().ErrorText(ERR_OUT_OF_MEMORY).c_str()));
        return 0;
    }
    // Taking a slot can make every other holder give up its surface. This texture isn't in the
    // table yet, so its own new surface is not touched.
    slot = zD3D_textureSlots::Take(this);
    return 1;
}

bool zCTex_D3D::GetTextureBuffer(int level, void*& buffer, int& pitch) {
    buffer = nullptr;
    pitch = 0;
    if (validMark != VALID_MARK || !(state & STATE_OPEN)) return false;
    if (level < 0 || level >= info.mipCount || level >= MAX_LEVELS) return false;
    const bool block = info.format == zTEXFMT_DXT1 || info.format == zTEXFMT_DXT3;
    if (block && ((info.width >> level) < 4 || (info.height >> level) < 4)) return false;
    if (!surface && !(state & STATE_STAGING)) {
        if (!CreateSurfaces(0)) return false;
    }
    void* bits = nullptr;
    int devicePitch = 0;
    if (state & STATE_STAGING) {
        // Each level is half the size of the one before, so its log2 sides are the base ones minus
        // the level: level 2 of 256x128 asks for 6 and 5, that is 64x32.
        if (!staging[level]) staging[level] = zD3D_dxtSurfacePool::Acquire(key[3] - level, key[4] - level, info.format);
        if (!staging[level]) return false;
        bits = staging[level];
    } else {
        Device* device = DeviceOf();
        if (!device) return false;
        int result;
        {
            zCD3DSurfaceBusyGuard busy;
            do {
                result = device->LockTextureLevel(surface, level, bits, devicePitch);
            } while (result == ERR_SURFACE_BUSY);
        }
        if (result < 0 || !bits) {
            zCRnd_D3D::Trace("X: [TXD3D]GetTextureBuffer: Can't lock the texture surface ! Error: " +
                             zSTRING(device->ErrorText(result).c_str()));
            return false;
        }
    }
    buffer = bits;
    lastLocked = bits;
    // For block formats the pitch is the number of bytes per single pixel row, not per row of
    // blocks. At width 256 it is 128 for DXT1 and 256 for DXT3; four times that makes one row of
    // blocks.
    if (info.format == zTEXFMT_DXT1) pitch = info.width >> (level + 1);
    else if (info.format == zTEXFMT_DXT3) pitch = info.width >> level;
    else pitch = devicePitch;
    state |= STATE_LEVEL_LOCKED << level;
    return true;
}

bool zCTex_D3D::Unlock() {
    if (validMark != VALID_MARK) {
        state &= ~STATE_OPEN;
        return true;
    }
    Device* device = DeviceOf();
    int n = 0;
    // Counts the locked levels from 0 and stops at the first gap, so callers must request levels
    // in order. After levels 0, 1 and 3 only the first two would be handled.
    for (int level = 0; level < MAX_LEVELS && (state & (STATE_LEVEL_LOCKED << level)); ++level) {
        if (!(state & STATE_STAGING) && device && surface) device->UnlockTextureLevel(surface, level);
        state &= ~(STATE_LEVEL_LOCKED << level);
        ++n;
    }
    bool ok = true;
    if (state & STATE_STAGING) {
        const int blockFormat = info.format;
        // Must run while info.format still names the block format, since CreateSurfaces selects
        // the 16-bit class from it.
        ok = n > 0 && CreateSurfaces(1) && device;
        for (int level = 0; level < n; ++level) {
            if (ok && staging[level]) {
                void* bits = nullptr;
                int pitch = 0;
                int result;
                {
                    zCD3DSurfaceBusyGuard busy;
                    result = device->LockTextureLevel(surface, level, bits, pitch);
                }
                if (result >= 0 && bits) {
                    DecodeStaged(staging[level], blockFormat, std::max(1, info.width >> level),
                                 std::max(1, info.height >> level), static_cast<uint8_t*>(bits), pitch, surfaceFormat);
                    device->UnlockTextureLevel(surface, level);
                } else {
                    ok = false;
                }
            }
            // Buffers go back to the pool even if the surface could not be made or locked;
            // otherwise they would stay marked as in use.
            if (staging[level]) {
                zD3D_dxtSurfacePool::Return(key[3] - level, key[4] - level, blockFormat, staging[level]);
                staging[level] = nullptr;
            }
        }
        if (ok) {
            // The surface now holds 16-bit pixels, so the info has to say so: later calls derive
            // pitch and row size from it. The formats match the classes CreateSurfaces chose, 1 or
            // 2 for DXT1 and 0 for DXT3.
            if (blockFormat == zTEXFMT_DXT1) info.format = alphaSurface ? zTEXFMT_ARGB1555 : zTEXFMT_RGB565;
            else info.format = zTEXFMT_ARGB4444;
        } else {
            // Without a 16-bit surface the staged data is dropped: the
            // texture stays without pixels and the load fails.
            ReleaseSurfaces();
            SetCacheState(zRES_STATE_OUT);
        }
    }
    state &= ~(STATE_OPEN | STATE_STAGING);
    if (!ok) return false;
    // Only a pass that locked at least one level marks the texture as loaded; opening and closing
    // it without touching a level leaves the cache state as it was.
    if (n > 0 && surface) SetCacheState(zRES_STATE_IN);
    return true;
}

bool zCTex_D3D::CopyTextureDataTo(int level, void* destination, int destinationPitch) {
    if (validMark != VALID_MARK || !(state & STATE_OPEN) || !surface || !destination) return false;
    if (level < 0 || level >= info.mipCount || level >= MAX_LEVELS) return false;
    Device* device = DeviceOf();
    if (!device) return false;
    void* bits = nullptr;
    int pitch = 0;
    int result;
    {
        zCD3DSurfaceBusyGuard busy;
        do {
            result = device->LockTextureLevel(surface, level, bits, pitch);
        } while (result == ERR_SURFACE_BUSY);
    }
    if (result < 0 || !bits) {
        zCRnd_D3D::Trace("X: [TXD3D]CopyTextureDataTo: Can't lock the texture surface ! Error: " +
                         zSTRING(device->ErrorText(result).c_str()));
        return false;
    }
    const int w = std::max(1, info.width >> level), h = std::max(1, info.height >> level);
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(bits);
    // Block data is copied in one piece and destinationPitch is ignored, so the destination must
    // have room for the whole level. Other formats go row by row, and a row never exceeds the
    // smaller pitch: 256 pixels of 16 bits copy 512 bytes even if the surface pitch is 1024.
    if (info.format == zTEXFMT_DXT1 || info.format == zTEXFMT_DXT3) {
        std::memcpy(out, in, static_cast<size_t>(zTexLevelBytes(info, level)));
    } else {
        const int rowBytes = info.format == zTEXFMT_PAL8 ? w : w * 2;
        for (int y = 0; y < h; ++y)
            std::memcpy(out + static_cast<ptrdiff_t>(y) * destinationPitch, in + static_cast<ptrdiff_t>(y) * pitch,
                        static_cast<size_t>(std::min(rowBytes, std::min(pitch, destinationPitch))));
    }
    device->UnlockTextureLevel(surface, level);
    return true;
}

// The slot is given back even when there is no surface. The surface is filed under the key it was
// created with, not under the current info, which is why SetTextureInfo can call this before
// storing a new shape. If the cache refuses the key, the surface is freed instead.
int zCTex_D3D::ReleaseSurfaces() {
    if (validMark != VALID_MARK) return 0;
    if (slot >= 0) zD3D_textureSlots::Free(slot);
    slot = -1;
    if (!surface) return 0;
    if (!zD3D_surfaceCache::Insert(surface, key)) FreeSurface(surface);
    surface = 0;
    palette.reset();
    return 1;
}

void zCTex_D3D::ReleaseHardwareData() {
    if (validMark != VALID_MARK) return;
    ReleaseSurfaces();
}

int zCTex_D3D::PrepareDeviceData() {
    if (validMark != VALID_MARK) return 0;
    zCRnd_D3D* r = Renderer();
    // A texture without pixels (a name without a file) has nothing to hand over.
    if (!r || !surface) return 1;
    return r->PrepareDeviceTexture(surface);
}

void zCTex_D3D::BindToStage(int stage) {
    if (validMark != VALID_MARK) return;
    zCRnd_D3D* r = Renderer();
    if (!r) return;
    if (info.width && info.height && surface) {
        r->BindDeviceTexture(stage, surface);
        // Binding for drawing counts the texture once a frame; selecting does not.
        r->CountTextureUse(surface);
        lastBoundFrame = zCRnd_D3D::renderFrameNumber;
    } else {
        // Binding 0 clears the stage, so a texture without pixels doesn't draw with whatever was
        // bound there before.
        r->BindDeviceTexture(stage, 0);
    }
}

int zCTex_D3D::SelectToStage(int stage) {
    if (validMark != VALID_MARK) return 0;
    zCRnd_D3D* r = Renderer();
    if (!r) return 0;
    if (info.width && info.height && surface) return r->BindDeviceTexture(stage, surface);
    r->BindDeviceTexture(stage, 0);
    return 0;
}

// Copies the pixels into a converter from the renderer, so that they no longer depend on the
// device surface. The record owns the converter from here on, also when the copy fails, and
// RebuildTexture deletes it.
int zCTex_D3D::RescueTexture(RescueRecord& record) {
    SetCacheLocked(0);
    record.texture = this;
    record.converter = Renderer() ? Renderer()->NewTextureConverter() : nullptr;
    if (!record.converter) return 0;
    return CopyTextureExchange(this, record.converter) ? 1 : 0;
}

// Counterpart of RescueTexture. If the present renderer lacks the saved format, the copy is
// converted to a supported one before it is written back. The converter is deleted whether or not
// this works, so a record can be rebuilt only once; a second call returns 0.
int zCTex_D3D::RebuildTexture(RescueRecord& record) {
    int ok = 0;
    if (record.converter) {
        zTTexInfo saved = record.converter->GetTextureInfo();
        zCRnd_D3D* r = Renderer();
        if (r && !r->HasHardwareTextureFormat(static_cast<zTTexPixelFormat>(saved.format))) {
            saved.format = ChooseSupportedFormat(static_cast<zTTexPixelFormat>(saved.format));
            record.converter->ConvertTextureFormat(saved);
        }
        ok = CopyTextureExchange(record.converter, this) ? 1 : 0;
        if (ok) SetCacheLocked(1);
    }
    delete record.converter;
    record.converter = nullptr;
    return ok;
}
