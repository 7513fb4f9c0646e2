// Texture vocabulary shared by every holder of texture pixels: the pixel
// formats with their descriptors, the texture-info record, and the exchange
// interface through which pixel data moves between textures, converters and
// texture files.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zResource.h"

#include <cstdint>

// Pixel formats. The values are stored in compiled texture files.
enum zTTexPixelFormat : int32_t {
    zTEXFMT_ARGB8888 = 0,
    zTEXFMT_ABGR8888 = 1,
    zTEXFMT_RGBA8888 = 2,
    zTEXFMT_BGRA8888 = 3,
    zTEXFMT_RGB888 = 4,
    zTEXFMT_BGR888 = 5,
    zTEXFMT_ARGB4444 = 6,
    zTEXFMT_ARGB1555 = 7,
    zTEXFMT_RGB565 = 8,
    zTEXFMT_PAL8 = 9,
    zTEXFMT_DXT1 = 10,
    zTEXFMT_DXT2 = 11,
    zTEXFMT_DXT3 = 12,
    zTEXFMT_DXT4 = 13,
    zTEXFMT_DXT5 = 14,
    zTEXFMT_COUNT = 15,
};

// One row per pixel format: bytes per pixel (0.5 for DXT1), bit positions and
// bit counts of red, green, blue and alpha. Channels a format lacks hold 0.
struct zTTexPixelFormatDesc {
    float bytesPerPixel;
    int32_t rPos, gPos, bPos, aPos;
    int32_t rBits, gBits, bBits, aBits;
};

// The descriptor row of a format; an all-zero row outside 0..14.
zTTexPixelFormatDesc zGetTexPixelFormatDesc(int format);
// The next format to try when a format cannot be used; -1 when there is none
// (and for values outside 0..14).
int zGetTexFormatFallback(int format);
bool zIsTexFormatValid(int format);
bool zIsTexFormatBlock(int format);  // DXT1 to DXT5

// Texture-info record: seven 32-bit words, stored unchanged in compiled files.
struct zTTexInfo {
    int32_t format = 0;
    int32_t width = 0;       // of level 0
    int32_t height = 0;
    int32_t mipCount = 0;    // level 0 is the largest
    int32_t refWidth = 0;    // size the quality scaling starts from
    int32_t refHeight = 0;
    zRGBA averageColor{0, 0, 0, 0};
};
static_assert(sizeof(zTTexInfo) == 28);

// Width and height of a level (never below 1).
int zTexLevelWidth(const zTTexInfo& info, int level);
int zTexLevelHeight(const zTTexInfo& info, int level);
// Bytes of w x h pixels of a format, rounded to the nearest integer with a
// half going to the even neighbour (a 1 x 1 DXT1 level has 0 bytes).
int64_t zTexPixelBytes(int format, int64_t width, int64_t height);
// Bytes of one row of a level (the level width times the bytes per pixel, rounded).
int64_t zTexRowBytes(int format, int64_t width);
// Bytes of a level of the record.
int64_t zTexLevelBytes(const zTTexInfo& info, int level);

enum zTTexLockMode : int {
    zTEX_LOCK_READ = 1,
    zTEX_LOCK_WRITE = 2,
};

// 256 palette entries of three bytes: blue, green, red.
constexpr int zTEX_PALETTE_BYTES = 768;

// Interface of every holder of texture pixels. Pointers handed out by
// GetPaletteBuffer and GetTextureBuffer belong to the holder and stay valid
// until Unlock.
class zCTextureExchange {
public:
    virtual ~zCTextureExchange() = default;
    virtual bool Lock(int mode) = 0;
    virtual bool Unlock() = 0;
    // Adopts format, size and mip count and prepares storage for all levels.
    virtual bool SetTextureInfo(const zTTexInfo& info) = 0;
    // The 768-byte palette for zTEXFMT_PAL8, else null.
    virtual void* GetPaletteBuffer() = 0;
    // First byte and row size of a level; false when the level does not exist.
    virtual bool GetTextureBuffer(int level, void*& buffer, int& pitch) = 0;
    virtual zTTexInfo GetTextureInfo() = 0;
    virtual bool CopyPaletteDataTo(void* destination) = 0;
    virtual bool CopyTextureDataTo(int level, void* destination, int destinationPitch) = 0;
    virtual bool HasAlpha() = 0;

    // Bilinearly filtered colour (red, green, blue, alpha, each 0..255) at a
    // texel position of level 0 (in texels, clamped to the image).
    virtual zVECTOR4 GetRGBAAtTexel(float x, float y);

    // Bytes of the whole chain (plus the palette for PAL8); 0 while no
    // renderer exists.
    int ComputeMemorySize();
    static int ComputeMemorySize(const zTTexInfo& info);

    // Channels of one pixel as 0..255 floats; the block formats give opaque black.
    static zVECTOR4 DecodeTexel(const uint8_t* pixel, const uint8_t* palette, int format);
};

// Copies info, palette and every level from source to destination. Both locks,
// the info call and both unlocks are always made; true only when all of them
// and every level copy worked.
bool CopyTextureExchange(zCTextureExchange* source, zCTextureExchange* destination);

class zCTexStream;
class zCTexConGeneric;
class zFILE;

// The texture resource: a named, counted resource that materials, views,
// fonts and effects ask for by file name. Asking never loads pixels; the
// resource manager loads them on first use (main or loader thread) from the
// compiled texture file, converting a missing one from its source, and
// shows the default texture when neither exists. Names of the form
// PREFIX_A0_B0 stand for animations: the texture returned heads chains of
// frame textures. Textures asked for as tiled (2-D screen graphics) keep
// their full size and are split into a grid of tiles when the device cannot
// take them whole. The device part is the renderer's subclass (NewTexture).
class zCTexture : public zCResource, public zCTextureExchange {
    zCLASS_DECLARATION(zCTexture) public : enum : uint8_t {
        FLAG_ALPHA = 0x01,  // the loaded format carries alpha bits
        FLAG_CHAINS = 0x02,  // animated name or tile grid: next/count are used
        FLAG_DYNAMIC = 0x04,  // device surfaces get the dynamic hint
        FLAG_TILED = 0x08,  // asked for by a 2-D user
    };
    static constexpr int NUM_CHANNELS = 3;

    zCTexture();
    ~zCTexture() override;
    zCTexture(const zCTexture&) = delete;
    zCTexture& operator=(const zCTexture&) = delete;

    // ---- what drawing asks of a texture ----
    // Touches the texture for drawing: a loaded texture is marked used, any
    // other is stamped and requested with the priority. Returns 1 when it is loaded.
    virtual int TouchForDrawing(float priority);
    virtual int IsLoaded() { return GetCacheState() == zRES_STATE_IN; }
    // The device surface has an alpha channel.
    virtual int HasAlphaSurface() { return (flags & FLAG_ALPHA) ? 1 : 0; }
    // The device texture to bind (0: none).
    virtual uint32_t GetDeviceTexture() { return 0; }
    // The texture to draw now: itself when not animated, else the frame the
    // head's channel frames select (stepping along each used channel).
    virtual zCTexture* GetAniTexture();

    // ---- the resource ----
    // Loads the pixels from the file the name gives (names without a file
    // extension, such as tiles and lightmaps, load nothing and succeed).
    int LoadData() override;
    // Frees the device data; a tiled head frees its tiles' data too.
    int ReleaseData() override;
    int32_t GetDataSize() override;
    // Cache-out time and byte budget of all textures, read once.
    int GetCacheSettings(uint32_t& cacheOutTimeMSec, int32_t& cacheSizeMaxBytes) override;
    // Frees the device data (surfaces); nothing here.
    virtual void ReleaseHardwareData() {}
    // Hands the loaded pixels to the device now instead of at the first
    // bind; 1 when done (nothing here).
    virtual int PrepareDeviceData() { return 1; }
    // The stored info record as it stands, without caching anything in (the
    // resource manager asks for sizes under its lock).
    virtual zTTexInfo PeekTextureInfo() { return zTTexInfo(); }

    // ---- the exchange: a texture without device part holds no pixels ----
    bool Lock(int) override { return false; }
    bool Unlock() override { return false; }
    bool SetTextureInfo(const zTTexInfo&) override { return false; }
    void* GetPaletteBuffer() override { return nullptr; }
    bool GetTextureBuffer(int, void*& buffer, int& pitch) override {
        buffer = nullptr;
        pitch = 0;
        return false;
    }
    zTTexInfo GetTextureInfo() override { return zTTexInfo(); }
    bool CopyPaletteDataTo(void*) override { return false; }
    bool CopyTextureDataTo(int, void*, int) override { return false; }
    bool HasAlpha() override { return (flags & FLAG_ALPHA) != 0; }

    // ---- by name ----
    // A referenced texture for the name (the one known under it, or a new
    // unloaded one; an animation's head); null for an empty name or while
    // textures are switched off.
    static zCTexture* LoadByName(const zSTRING& name, int tiled = 0);
    // A new unloaded texture named upper(base name) + ".TGA"; null without renderer.
    static zCTexture* CreateTexture(const zSTRING& name, int tiled = 0);
    // The texture object name a file name maps to: upper(base name) + ".TGA".
    static zSTRING MakeTextureName(const zSTRING& name);

    // Loads the compiled file for the name into this texture (see LoadData).
    bool LoadFromFile(const zSTRING& name);
    // Splits the converter's image into tiles of the device's size limit:
    // tile (0, 0) is the texture itself, the others are named NAME + x + y.
    static bool CreateTextureTile(zCTexture* texture, zCTexConGeneric* converter);

    // Requests the frames of channel 0 from this texture on.
    void CacheInAniChain(float priority);
    // Loads this texture and the frames of channel 0 after it now (reading,
    // or converting, their files) and hands their pixels to the device, so
    // that the first frame drawing them does neither: a level load does it
    // for all its textures. 1 when every one of them is ready.
    int PrepareForDrawing();
    void GetDimensions(int& width, int& height);

    // Engine start-up, after the renderer exists: quality, depth mode and
    // size limit from the texture memory and the options.
    static void InitTextureSystem();
    // Stores a positive size as [VIDEO] zTexMaxSize and recomputes the limit.
    static void ApplyMaxSizeOption(int size);

    // A texture stored inside another file, at the stream's position; the
    // position ends after the texture. A loaded texture is cached in and
    // locked (it is never reloaded from a file).
    bool LoadFromStream(zCTexStream& stream);
    bool LoadFromStream(zFILE& file);
    bool SaveToStream(zCTexStream& stream);
    bool SaveToStream(zFILE& file);

    // ---- chains ----
    zCTexture* GetNextTexture(int channel) const { return next[channel]; }
    zCTexture* GetPrevTexture(int channel) const { return prev[channel]; }
    int GetFrameCount(int channel) const { return count[channel]; }
    void SetActAniFrame(int channel, int frame) { this->frame[channel] = frame; }
    int GetActAniFrame(int channel) const { return frame[channel]; }
    uint8_t GetTextureFlags() const { return flags; }
    // Textures the program writes (lightmaps) ask for dynamic device surfaces.
    void SetDynamicSurfaces(bool on) { SetTextureFlag(FLAG_DYNAMIC, on); }
    bool IsTiled() const { return (flags & FLAG_TILED) != 0; }
    bool HasChains() const { return (flags & FLAG_CHAINS) != 0; }

    // ---- class-wide settings ----
    static int texQualityLevel;  // 0..7
    static int texSizeLimit;
    static int texDepthMode;  // 0 block compression, 1 normal, 2 plenty of memory
    static int texAutoConvert;  // "ZAUTOCONVERTDATA"
    static int texturesEnabled;  // cleared by "ZNOTEX"
    // Physical memory in bytes for the cache settings (0: ask the system).
    static uint64_t physicalMemoryOverride;
    // Forgets the cache settings and the alternation counters (tests).
    static void ResetTextureSystem();

    // The first format along the fallback chain, starting with the given one,
    // that the renderer can use. With none, the Fatal "D: no texture format
    // found!" is reported and the given format is returned.
    static zTTexPixelFormat ChooseSupportedFormat(zTTexPixelFormat format);

    // Loads through the first registered file format that can load and whose
    // extension occurs in the (upper-case) path.
    static bool LoadWithFileFormats(zCTextureExchange* exchange, const zSTRING& path);
    // Saves through the first registered file format that can save and whose
    // extension occurs in the name.
    static bool SaveWithFileFormats(zCTextureExchange* exchange, const zSTRING& name);

    // Source conversion (zTexConvertSource.cpp). ConvertTexture turns the
    // source image of that name found below DIR_TEX into its compiled file
    // (base name + "-C.TEX" in DIR_COMPILED_TEXTURES); true for an empty name.
    static bool ConvertTexture(const zSTRING& name);
    // Whether a texture of that name (without extension; upper-cased in
    // place) is loaded, compiled, or has a source below DIR_TEX.
    static bool Exists(zSTRING& name);
    // Converts every source below DIR_TEX (or DIR_TEX + subfolder) whose
    // compiled file is missing or older.
    static void ConvertAll(const zSTRING& subfolder);

protected:
    void SetTextureFlag(uint8_t bit, bool on) { flags = on ? (flags | bit) : static_cast<uint8_t>(flags & ~bit); }
    // Appends t at the end of the chain of a channel that runs through this texture.
    void AppendToChain(int channel, zCTexture* t);

private:
    bool LoadFromFileImpl(const zSTRING& name, bool mayConvert);

    zCTexture* next[NUM_CHANNELS] = {};  // counted
    zCTexture* prev[NUM_CHANNELS] = {};  // not counted
    int32_t frame[NUM_CHANNELS] = {};
    int32_t count[NUM_CHANNELS] = {};
    uint8_t flags = 0;
};
