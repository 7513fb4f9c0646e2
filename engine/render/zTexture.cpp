/*
 * Describes the pixel formats, copies and samples texture data through lockable exchanges, and
 * implements the texture resource that finds, loads, converts, tiles and streams its own pixels.
 * Asking for a texture by name creates just the named object, or a chain of animation frames; the
 * pixels come later, when LoadData reads a compiled file, made from the source image if need be,
 * with a default texture as the last resort. Data the device cannot take goes into a converter
 * first and is then copied or cut into the texture. The quality, size and depth settings are
 * static and shared by every load, so InitTextureSystem belongs after the renderer and options
 * exist and before the first load.
 */
#include "engine/render/zTexture.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zSysInfo.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The format number is the index, so the rows must keep the order of the zTEXFMT values. Each row
// holds bytes per pixel, then the red, green, blue and alpha positions in bits, then their widths.
// For the 8-bit channel formats a position divided by 8 is the byte offset in memory; for the
// 16-bit ones it is the shift within a little-endian word. An alpha width above zero is what sets
// FLAG_ALPHA after a load, and DXT3 is the one block format that has it.
constexpr zTTexPixelFormatDesc kFormatDescs[zTEXFMT_COUNT] = {
    {4.0f, 8, 16, 24, 0, 8, 8, 8, 8},    // ARGB8888
    {4.0f, 24, 16, 8, 0, 8, 8, 8, 8},    // ABGR8888
    {4.0f, 0, 8, 16, 24, 8, 8, 8, 8},    // RGBA8888
    {4.0f, 16, 8, 0, 24, 8, 8, 8, 8},    // BGRA8888
    {3.0f, 0, 8, 16, 0, 8, 8, 8, 0},     // RGB888
    {3.0f, 16, 8, 0, 0, 8, 8, 8, 0},     // BGR888
    {2.0f, 8, 4, 0, 12, 4, 4, 4, 4},     // ARGB4444
    {2.0f, 10, 5, 0, 15, 5, 5, 5, 1},    // ARGB1555
    {2.0f, 11, 5, 0, 0, 5, 6, 5, 0},     // RGB565
    {1.0f, 0, 0, 0, 0, 0, 0, 0, 0},      // PAL8
    {0.5f, 0, 0, 0, 0, 0, 0, 0, 0},      // DXT1
    {1.0f, 0, 0, 0, 0, 0, 0, 0, 0},      // DXT2
    {1.0f, 0, 0, 0, 0, 0, 0, 0, 1},      // DXT3
    {1.0f, 0, 0, 0, 0, 0, 0, 0, 0},      // DXT4
    {1.0f, 0, 0, 0, 0, 0, 0, 0, 0},      // DXT5
};

// The next format to try when the device refuses one; -1 ends the search, so DXT1 has no
// substitute. The links form loops, for example RGB888 (4) to BGR888 (5) to PAL8 (9) to RGB565 (8)
// and back to 4, so whoever follows them has to remember what was tried.
constexpr int kFallback[zTEXFMT_COUNT] = {1, 2, 3, 7, 5, 9, 7, 0, 4, 8, -1, 0, 0, 0, 0};

}  // namespace

bool zIsTexFormatValid(int format) { return format >= 0 && format < zTEXFMT_COUNT; }
// Relies on the DXT values lying next to each other in the enumeration.
bool zIsTexFormatBlock(int format) { return format >= zTEXFMT_DXT1 && format <= zTEXFMT_DXT5; }

zTTexPixelFormatDesc zGetTexPixelFormatDesc(int format) {
    // An unknown format gets zero bytes per pixel, so sizes computed from it come out as zero
    // instead of reading past the table.
    if (!zIsTexFormatValid(format)) return zTTexPixelFormatDesc{0.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    return kFormatDescs[format];
}

int zGetTexFormatFallback(int format) { return zIsTexFormatValid(format) ? kFallback[format] : -1; }

int zTexLevelWidth(const zTTexInfo& info, int level) {
    // Shifting an int by a negative count or by its full width is undefined, and past 30 steps a
    // side has shrunk to 1 anyway. The max below does the same for small sides: 4 >> 3 is 0 and
    // becomes 1.
    if (level < 0 || level > 30) return 1;
    return std::max(1, info.width >> level);
}
int zTexLevelHeight(const zTTexInfo& info, int level) {
    if (level < 0 || level > 30) return 1;
    return std::max(1, info.height >> level);
}

int64_t zTexPixelBytes(int format, int64_t width, int64_t height) {
    // Negative sides count as zero, and the product is formed in 64 bits so that large sides do
    // not overflow an int.
    const int64_t pixels = std::max<int64_t>(0, width) * std::max<int64_t>(0, height);
    if (format == zTEXFMT_DXT1) {
        // Half a byte per pixel; x.5 goes to the even neighbour.
        const int64_t whole = pixels / 2;
        // Five pixels make 2.5 bytes and give 2, seven make 3.5 and give 4.
        if ((pixels & 1) == 0) return whole;
        return (whole & 1) == 0 ? whole : whole + 1;
    }
    // Apart from DXT1 the formats have whole bytes per pixel, so the cast drops nothing.
    return pixels * static_cast<int64_t>(zGetTexPixelFormatDesc(format).bytesPerPixel);
}

int64_t zTexRowBytes(int format, int64_t width) { return zTexPixelBytes(format, width, 1); }

int64_t zTexLevelBytes(const zTTexInfo& info, int level) {
    return zTexPixelBytes(info.format, zTexLevelWidth(info, level), zTexLevelHeight(info, level));
}

// ---------------------------------------------------------------------------

zVECTOR4 zCTextureExchange::DecodeTexel(const uint8_t* p, const uint8_t* palette, int format) {
    // Puts the low byte first whatever the byte order of the machine.
    const auto word16 = [p] { return static_cast<uint32_t>(p[0] | (p[1] << 8)); };
    switch (format) {
    case zTEXFMT_ARGB8888:
    case zTEXFMT_ABGR8888:
    case zTEXFMT_RGBA8888:
    case zTEXFMT_BGRA8888:
    case zTEXFMT_RGB888:
    case zTEXFMT_BGR888: {
        const zTTexPixelFormatDesc& d = kFormatDescs[format];
        const auto channel = [p](int pos) { return static_cast<float>(p[pos / 8]); };
        // The bit position divided by 8 picks the byte: red of ARGB8888 has position 8 and is read
        // from p[1]. Formats without alpha bits come out opaque.
        return zVECTOR4(channel(d.rPos), channel(d.gPos), channel(d.bPos), d.aBits ? channel(d.aPos) : 255.0f);
    }
    case zTEXFMT_ARGB4444: {
        const uint32_t w = word16();
        // Each 4-bit value is moved into the high half of a byte with the low half left at zero,
        // so the range is 0 to 240, not 0 to 255.
        return zVECTOR4(static_cast<float>(((w >> 8) & 15) << 4), static_cast<float>(((w >> 4) & 15) << 4),
                        static_cast<float>((w & 15) << 4), static_cast<float>(((w >> 12) & 15) << 4));
    }
    case zTEXFMT_ARGB1555: {
        const uint32_t w = word16();
        // Five bits are scaled by 8, giving at most 248, while the single alpha bit becomes fully
        // opaque or fully clear.
        return zVECTOR4(static_cast<float>(((w >> 10) & 31) << 3), static_cast<float>(((w >> 5) & 31) << 3),
                        static_cast<float>((w & 31) << 3), (w & 0x8000) ? 255.0f : 0.0f);
    }
    case zTEXFMT_RGB565: {
        const uint32_t w = word16();
        // Green has six bits and is scaled by 4 (at most 252), red and blue have five and are
        // scaled by 8 (at most 248).
        return zVECTOR4(static_cast<float>(((w >> 11) & 31) << 3), static_cast<float>(((w >> 5) & 63) << 2),
                        static_cast<float>((w & 31) << 3), 255.0f);
    }
    case zTEXFMT_PAL8: {
        if (!palette) return zVECTOR4(0, 0, 0, 255);
        // Palette entries are three bytes with blue first, hence the reversed indices.
        const uint8_t* e = palette + 3 * p[0];
        return zVECTOR4(e[2], e[1], e[0], 255.0f);
    }
    default:
        // Block-compressed data is not decoded here: those formats give opaque black without
        // touching p.
        return zVECTOR4(0, 0, 0, 255);
    }
}

// Samples the top level at a fractional texel position by blending the four surrounding texels.
// The colour tells failures apart: opaque black when the lock is refused, opaque red when there is
// a lock but no buffer.
zVECTOR4 zCTextureExchange::GetRGBAAtTexel(float x, float y) {
    const zTTexInfo info = GetTextureInfo();
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // becomes 0 and never reaches the cast to int.
    if (!(x > 0.0f)) x = 0.0f;
    if (x > static_cast<float>(info.width - 1)) x = static_cast<float>(std::max(0, info.width - 1));
    if (!(y > 0.0f)) y = 0.0f;
    if (y > static_cast<float>(info.height - 1)) y = static_cast<float>(std::max(0, info.height - 1));
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const float fx = x - fx0;
    const float fy = y - fy0;
    const int x0 = static_cast<int>(fx0);
    const int y0 = static_cast<int>(fy0);

    if (!Lock(zTEX_LOCK_READ)) return zVECTOR4(0, 0, 0, 255);
    void* buffer = nullptr;
    int pitch = 0;
    zVECTOR4 result(255, 0, 0, 255);
    if (GetTextureBuffer(0, buffer, pitch) && buffer) {
        const int bpp = static_cast<int>(zGetTexPixelFormatDesc(info.format).bytesPerPixel);
        const auto* palette = static_cast<const uint8_t*>(GetPaletteBuffer());
        const uint8_t* base = static_cast<const uint8_t*>(buffer);
        // At the right and bottom edge the neighbour is the texel itself, so nothing outside the
        // image is read.
        const int x1 = x0 + 1 < info.width ? x0 + 1 : x0;
        const int y1 = y0 + 1 < info.height ? y0 + 1 : y0;
        const auto texel = [&](int tx, int ty) {
            return DecodeTexel(base + static_cast<ptrdiff_t>(ty) * pitch + static_cast<ptrdiff_t>(tx) * bpp, palette,
                               info.format);
        };
        const zVECTOR4 a = texel(x0, y0), b = texel(x1, y0), c = texel(x0, y1), d = texel(x1, y1);
        // The weights add up to 1. With fx 0.25 and fy 0.5 they are 0.375, 0.125, 0.375 and 0.125.
        const float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
        for (int i = 0; i < 4; ++i) result[i] = a[i] * wa + b[i] * wb + c[i] * wc + d[i] * wd;
    }
    Unlock();
    return result;
}

// Adds up the pixels of all levels, plus the palette for PAL8. Without a renderer there is no
// texture memory to account for and the size is 0.
int zCTextureExchange::ComputeMemorySize(const zTTexInfo& info) {
    if (!zrenderer) return 0;
    const double bpp = zGetTexPixelFormatDesc(info.format).bytesPerPixel;
    double total = 0.0;
    // The bound of 32 keeps a nonsensical mipCount from running the loop for long; an int side has
    // reached 1 well before that.
    for (int level = 0; level < info.mipCount && level < 32; ++level)
        total += static_cast<double>(zTexLevelWidth(info, level)) * zTexLevelHeight(info, level) * bpp;
    if (info.format == zTEXFMT_PAL8) total += zTEX_PALETTE_BYTES;
    total = std::nearbyint(total);
    // Converting a double beyond the int range is undefined, so the total is capped first.
    return total >= 2147483647.0 ? 2147483647 : static_cast<int>(total);
}

int zCTextureExchange::ComputeMemorySize() { return ComputeMemorySize(GetTextureInfo()); }

bool CopyTextureExchange(zCTextureExchange* source, zCTextureExchange* destination) {
    if (!source || !destination) return false;
    // From here on each call stands to the left of "&& ok", so it runs even when an earlier step
    // failed. Both sides therefore get their Unlock at the end whatever happened in between.
    bool ok = destination->Lock(zTEX_LOCK_WRITE);
    ok = source->Lock(zTEX_LOCK_READ) && ok;
    const zTTexInfo info = source->GetTextureInfo();
    // The destination takes over size, format and level count before its palette and level buffers
    // are asked for, as those depend on them.
    ok = destination->SetTextureInfo(info) && ok;
    source->CopyPaletteDataTo(destination->GetPaletteBuffer());
    if (ok) {
        for (int level = 0; level < info.mipCount; ++level) {
            void* buffer = nullptr;
            int pitch = 0;
            // One missing level makes the whole copy fail; levels already copied stay in the
            // destination.
            if (!destination->GetTextureBuffer(level, buffer, pitch) || !buffer ||
                !source->CopyTextureDataTo(level, buffer, pitch)) {
                ok = false;
                break;
            }
        }
    }
    ok = source->Unlock() && ok;
    ok = destination->Unlock() && ok;
    return ok;
}

// ---------------------------------------------------------------------------

zTTexPixelFormat zCTexture::ChooseSupportedFormat(zTTexPixelFormat format) {
    // Without a renderer (tools, servers) there is no device to suit: the
    // format stays as asked.
    if (!zrenderer) return format;
    // The fallback links run in circles, so each format is asked about once. If RGB888 is refused,
    // 4, 5, 9 and 8 are tried; the next link leads back to 4, which is marked, and the loop ends.
    bool tried[zTEXFMT_COUNT] = {};
    int current = format;
    while (zIsTexFormatValid(current) && !tried[current]) {
        tried[current] = true;
        if (zrenderer->CanUseTextureFormat(static_cast<zTTexPixelFormat>(current)))
            return static_cast<zTTexPixelFormat>(current);
        current = zGetTexFormatFallback(current);
    }
    // Reached when every format along the chain was refused, for DXT1 after a single try since it
    // has no fallback.
    zERR_FATAL("D: no texture format found!");
    return format;
}

namespace {

// Goes through the registered classes, makes a temporary object of each concrete file format and
// hands the path to the first one that passes pred and whose extension ends the path. The answer
// of that one is final: if it fails, no further format is tried. False also means that no format
// matched.
template <class Pred, class Use>
bool WithFileFormats(const zSTRING& path, Pred pred, Use use) {
    const zSTRING upper = path.Upper();
    zCClassDef* base = zCTextureFileFormat::GetStaticClassDef();
    for (int i = 0; i < zCClassDef::GetNumClassDefs(); ++i) {
        zCClassDef* def = zCClassDef::GetClassDefByIndex(i);
        // The common base class and abstract classes cannot be created or handle a file, so they
        // are skipped before an instance is made.
        if (!def || def == base || def->IsAbstract() || !zCClassDef::IsSubclassOf(base, def)) continue;
        zCObject* object = def->CreateNewInstance();
        auto* format = zDYNAMIC_CAST<zCTextureFileFormat>(object);
        // The instance was already created with a reference, which has to be given back even if
        // the cast fails.
        if (!format) {
            if (object) object->Release();
            continue;
        }
        // The extension must end the path: a folder or name that only holds
        // an extension's text does not choose the format.
        const std::string_view ext = format->GetFileExtension();
        // The path was put in upper case, so a format has to name its extension in upper case to
        // match. The size test comes first because the subtraction in compare would wrap around
        // for a path shorter than the extension. The view is used before Release, as it may point
        // into the format object.
        if (pred(*format) && upper.size() >= ext.size() &&
            upper.compare(upper.size() - ext.size(), ext.size(), ext) == 0) {
            const bool ok = use(*format);
            format->Release();
            return ok;
        }
        format->Release();
    }
    return false;
}

}  // namespace

bool zCTexture::LoadWithFileFormats(zCTextureExchange* exchange, const zSTRING& path) {
    if (!exchange) return false;
    return WithFileFormats(
        path, [](zCTextureFileFormat& f) { return f.CanLoad(); },
        [&](zCTextureFileFormat& f) { return f.LoadByName(path, exchange); });
}

bool zCTexture::SaveWithFileFormats(zCTextureExchange* exchange, const zSTRING& name) {
    if (!exchange) return false;
    return WithFileFormats(
        name, [](zCTextureFileFormat& f) { return f.CanSave(); },
        [&](zCTextureFileFormat& f) { return f.SaveByName(name, exchange); });
}

// ===========================================================================
// The texture resource

zCLASS_DEFINITION_ABSTRACT(zCTexture, zCResource, zCLASS_FLAG_TRACK_OBJECTS | zCLASS_FLAG_RESOURCE, 0)

    int zCTexture::texQualityLevel = 2;
// Largest side that loads ask for; InitTextureSystem and ApplyMaxSizeOption replace this start
// value.
int zCTexture::texSizeLimit = 16384;
// 0 asks for DXT1 for every file, 1 starts from the default depth level or the one marked in the
// name, and 2 goes one level deeper than that.
int zCTexture::texDepthMode = 1;
// When set, an animation frame that exists only as a source image counts as present.
int zCTexture::texAutoConvert = 0;
int zCTexture::texturesEnabled = 1;
// A value other than 0 is used instead of the measured memory when the cache budget is worked out.
uint64_t zCTexture::physicalMemoryOverride = 0;

namespace {

// Must be in upper case: LoadFromFile compares it with the upper-cased name to see whether the
// default itself is being loaded.
constexpr const char* kDefaultTextureName = "DEFAULT.TGA";
constexpr int kDefaultDepthLevel = 1;
// Indexed by depth level 0 to 3, in step with the file suffixes below.
constexpr zTTexPixelFormat kWantedFormat[4] = {zTEXFMT_DXT1, zTEXFMT_PAL8, zTEXFMT_RGB565, zTEXFMT_RGB888};
constexpr const char* kCompiledSuffix[4] = {"-C", "-8", "-16", "-32"};
struct QualityLevel {
    int bias;
    bool alternate;
};
// Indexed by quality level. An alternating level uses its bias for every other load and 0 for the
// ones between; level 7 is what tiled textures ask for.
constexpr QualityLevel kQuality[8] = {{-1, false}, {0, false}, {0, false}, {1, false},
                                      {1, false},  {1, true},  {1, true},  {8, false}};

// Files and streams count apart, so embedded textures do not disturb the alternation among files.
// Being atomic, each counter gives simultaneous loads different numbers.
std::atomic<uint32_t> fileLoadCounter{0};
std::atomic<uint32_t> streamLoadCounter{0};

struct CacheSettings {
    // Tells whether the two values below have been worked out; clearing it makes the next query
    // read the options again.
    bool read = false;
    uint32_t timeMs = 0;
    int32_t bytes = 0;
};
CacheSettings cacheSettings;
zCCriticalSection& CacheSettingsLock() {
    // Created on first use, so it is ready even if it is needed while other static objects are
    // still being constructed.
    static zCCriticalSection section;
    return section;
}

zSTRING Dir(int index) { return zoptions ? zoptions->GetDirectoryText(index).Upper() : zSTRING(); }

// The factory, when there is one, decides which kind of file object serves a path; otherwise the
// file is opened straight from disk. The caller owns the result.
std::unique_ptr<zFILE> NewFileObject(const zSTRING& path) {
    if (theObjectFactory) return std::unique_ptr<zFILE>(theObjectFactory->NewFileObject(path));
    return std::make_unique<zFILE_FILE>(path);
}

bool FilePresent(const zSTRING& path) {
    std::unique_ptr<zFILE> file = NewFileObject(path);
    return file && file->IsPresent();
}

// The name without directories and without its extension.
zSTRING BaseName(const zSTRING& name) {
    // The colon counts as a separator too, so a drive prefix is cut off as well. As the last dot
    // is the one that counts, "DIR\WALL.V1.TGA" gives "WALL.V1", and ".TGA" gives an empty name,
    // which callers have to refuse.
    const size_t slash = name.find_last_of("\\/:");
    zSTRING base = slash == std::string::npos ? name : zSTRING(name.substr(slash + 1));
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos) base = zSTRING(base.substr(0, dot));
    return base;
}

bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }
// Largest power of two not above v: 300 gives 256. Comparing with v / 2 keeps p from overflowing
// for large values, and anything below 2 gives 1.
int FloorPow2(int v) {
    int p = 1;
    while (p <= v / 2) p *= 2;
    return p;
}

int BiasFor(int quality, std::atomic<uint32_t>& counter) {
    const QualityLevel& q = kQuality[std::clamp(quality, 0, 7)];
    int bias = q.bias;
    if (q.alternate) {
        // fetch_add returns the old count, so the first load gets the level's bias, the second 0,
        // the third the bias again. Levels that do not alternate leave the counter alone.
        if (counter.fetch_add(1) & 1) bias = 0;
    }
    return bias;
}

// A frame of an animation exists as compiled file or (auto-converting) as source.
bool FrameExists(const zSTRING& frameName) {
    // The extension is added so that BaseName has one to remove. Without it, a dot inside the
    // frame name would be taken for the start of an extension and the rest lost.
    const zSTRING base = BaseName(frameName + ".TGA").Upper();
    if (base.empty() || !zIsNameBelowRoot(base)) return false;
    if (FilePresent(Dir(DIR_COMPILED_TEXTURES) + base + "-C.TEX")) return true;
    if (!zCTexture::texAutoConvert) return false;
    zSTRING probe = base;
    return zCTexture::Exists(probe);
}

int LimitFromOptions() {
    // Without a renderer 256 is assumed, as in the tiling code.
    int limit = zrenderer ? zrenderer->GetTextureSizeLimit() : 256;
    // A size below the smallest the textures need is the setting's fault,
    // not the device's: it is told and the default is used.
    // A negative size counts by its amount.
    int option = 16384;
    if (zoptions) {
        const zSTRING text = zoptions->GetString("VIDEO", "zTexMaxSize", "16384");
        long value = 0;
        // "-1024" is taken as 1024. Numbers outside -65536 to -1 and text that is no number go to
        // the ordinary range check instead.
        if (zCOption::ReadWholeNumber(text, value) && value < 0 && value >= -65536) option = static_cast<int>(-value);
        else option = zoptions->GetIntWithin("VIDEO", "zTexMaxSize", 16384, 32, 65536);
        // A small negative setting such as -16 became 16 above without passing the range check, so
        // it is caught here.
        if (option < 32) {
            zoptions->ReportUnusableValue("VIDEO", "zTexMaxSize", text, "16384");
            option = 16384;
        }
    }
    // The smaller of device limit and setting wins, and it is at least 1 so that later divisions
    // have a usable divisor.
    return std::clamp(std::min(limit, option), 1, 65536);
}

}  // namespace

zCTexture::zCTexture() { flags = 0; }

zCTexture::~zCTexture() {
    // A texture whose owner manages it outside the count (a member, or one
    // an owner deletes itself) ends with its creator's reference still
    // there; only a texture that others still hold is reported.
    if (GetRefCtr() == 1) refCtr = 0;
    // Every forward link owns one reference, handed over when the texture was appended, while the
    // back links own none. Releasing a neighbour can delete it, and its own destructor then goes
    // on down the chain.
    for (int ch = NUM_CHANNELS - 1; ch >= 0; --ch) {
        if (zCTexture* n = next[ch]) {
            // Both directions are cut before the Release, so that neither texture can reach the
            // other through a stale pointer while it is torn down.
            next[ch] = nullptr;
            n->prev[ch] = nullptr;
            n->RequestUnload();
            n->Release();
        }
        prev[ch] = nullptr;
    }
}

void zCTexture::ResetTextureSystem() {
    fileLoadCounter = 0;
    streamLoadCounter = 0;
    zCCriticalSection& lock = CacheSettingsLock();
    lock.Lock();
    // Only the load counters and the cached budget go back to their start; the quality, size and
    // depth settings stay as they are.
    cacheSettings = CacheSettings();
    lock.Unlock();
}

int zCTexture::TouchForDrawing(float priority) {
    // A loaded texture just has its use noted. Any other is stamped as used and then handed to the
    // resource manager, and the return value tells whether its data is there after that request.
    if (GetCacheState() == zRES_STATE_IN) {
        MarkUsed();
        return 1;
    }
    StampUseTime();
    if (zresMan) zresMan->CacheIn(this, priority);
    return IsLoaded();
}

// Picks the texture to show from the head of a chain. The channels are walked in order, each going
// on from where the one before stopped: frames {1, 2, 0} mean one step along channel 0, then two
// along channel 1. A frame number past the end stops at the last link.
zCTexture* zCTexture::GetAniTexture() {
    if (!(flags & FLAG_CHAINS)) return this;
    zCTexture* t = this;
    for (int ch = 0; ch < NUM_CHANNELS; ++ch) {
        if (count[ch] == 0) continue;
        for (int i = 0; i < frame[ch] && t->next[ch]; ++i) t = t->next[ch];
    }
    return t;
}

// Adds t at the far end of a channel, starting from any texture in it. The chain takes over the
// caller's reference to t, which the destructor later releases, so the caller must not release it
// as well.
void zCTexture::AppendToChain(int channel, zCTexture* t) {
    zCTexture* end = this;
    while (end->next[channel]) end = end->next[channel];
    end->next[channel] = t;
    t->prev[channel] = end;
}

void zCTexture::CacheInAniChain(float priority) {
    // Follows channel 0 only; frames linked through the other channels are not requested.
    for (zCTexture* t = this; t; t = t->next[0]) {
        if (t->GetCacheState() == zRES_STATE_IN) {
            t->MarkUsed();
        } else {
            t->StampUseTime();
            if (zresMan) zresMan->CacheIn(t, priority);
        }
    }
}

int zCTexture::PrepareForDrawing() {
    int ready = 1;
    for (zCTexture* t = this; t; t = t->next[0]) {
        // A frame that is not in yet is skipped rather than ending the loop, so the later frames
        // still get their request in the same call.
        if (t->CacheIn(-1.0f) != zRES_STATE_IN) {
            ready = 0;
            continue;
        }
        if (!t->PrepareDeviceData()) ready = 0;
    }
    return ready;
}

void zCTexture::GetDimensions(int& width, int& height) {
    const zTTexInfo info = GetTextureInfo();
    width = info.width;
    height = info.height;
}

int zCTexture::LoadData() {
    const zSTRING& name = GetObjectName();
    // Only a name with a three-letter extension stands for a file: "WALL.TGA" has its dot fourth
    // from the end. Other textures get their pixels in some other way, so having nothing to load
    // counts as success.
    if (name.size() >= 4 && name[name.size() - 4] == '.') return LoadFromFile(name) ? 1 : 0;
    return 1;
}

int zCTexture::ReleaseData() {
    ReleaseHardwareData();
    if (IsTiled() && !prev[0] && !prev[1] && !prev[2]) {
        for (int ch = 0; ch < NUM_CHANNELS; ++ch)
            for (zCTexture* t = next[ch]; t; t = t->next[ch]) {
                t->ReleaseHardwareData();
                // The linked tiles keep the loaded state. When the first tile is loaded again,
                // CreateTextureTile finds them in that state and refills them without a cache
                // request for each.
                t->SetCacheState(zRES_STATE_IN);
            }
    }
    return 1;
}

int32_t zCTexture::GetDataSize() {
    // A tile that follows another reports no size; the first one reports the size of its own tile.
    if (IsTiled() && (prev[0] || prev[1] || prev[2])) return 0;
    return ComputeMemorySize(PeekTextureInfo());
}

int zCTexture::GetCacheSettings(uint32_t& timeMs, int32_t& bytes) {
    // The options and the memory size are read once, under the lock, and the result is kept until
    // ResetTextureSystem clears it.
    zCCriticalSection& lock = CacheSettingsLock();
    lock.Lock();
    if (!cacheSettings.read) {
        uint32_t t = 240000;
        uint32_t b = 22000000;
        if (zoptions) {
            t = zoptions->GetUnsigned("ENGINE", "zTexCacheOutTimeMSec", 240000);
            b = zoptions->GetUnsigned("ENGINE", "zTexCacheSizeMaxBytes", 22000000);
        }
        uint64_t memory = physicalMemoryOverride;
        if (!memory) {
            zCSystemInfo info;
            info.AnalyseMemory();
            memory = info.memTotalBytes;
        }
        // Rounded up to whole megabytes, since systems often report a little less than is
        // installed: 536,000,000 bytes count as 512 and stay in the middle class.
        const uint64_t mb = (memory + 1048575) / 1048576;
        const bool noDxt = zrenderer && !zrenderer->HasHardwareTextureFormat(zTEXFMT_DXT1);
        if (mb > 512) {
            // With the default settings this gives 66,000,000 bytes and 480,000 ms.
            b *= 3;
            t *= 2;
        } else if (mb > 256 || noDxt) {
            // The defaults become 360,000 ms and 44,000,000 bytes. A device without DXT1 lands
            // here even with little memory, because uncompressed textures take more room.
            t = static_cast<uint32_t>(static_cast<double>(t) * 1.5);
            b *= 2;
        }
        cacheSettings.read = true;
        cacheSettings.timeMs = t;
        cacheSettings.bytes = static_cast<int32_t>(std::min<uint64_t>(b, 0x7FFFFFFF));
    }
    timeMs = cacheSettings.timeMs;
    bytes = cacheSettings.bytes;
    lock.Unlock();
    return 1;
}

// Makes the key under which textures are registered and found. Folder, letter case and extension
// are dropped, so "world\wall.bmp" and "WALL.TGA" both mean "WALL.TGA".
zSTRING zCTexture::MakeTextureName(const zSTRING& name) { return BaseName(name).Upper() + ".TGA"; }

// Makes an empty texture that carries just its name and tiling flag; no file is touched. The
// caller owns the reference, and without a renderer the result is null.
zCTexture* zCTexture::CreateTexture(const zSTRING& name, int tiled) {
    if (!zrenderer) return nullptr;
    zCTexture* t = zrenderer->NewTexture();
    if (!t) return nullptr;
    t->SetTextureFlag(FLAG_TILED, tiled != 0);
    t->SetObjectName(MakeTextureName(name));
    return t;
}

zCTexture* zCTexture::LoadByName(const zSTRING& name, int tiled) {
    if (name.empty() || !texturesEnabled) return nullptr;
    if (!zIsNameBelowRoot(name)) {
        // A name from a file (a world, a script) that reaches outside the
        // texture folders is not followed.
        zERR_FAULT("D: TEX: refused texture name \"" + name + "\": the default texture is shown");
        // The default name has no folder part, so the inner call goes past this check and does not
        // come back here.
        return LoadByName(kDefaultTextureName, tiled);
    }
    const zSTRING key = MakeTextureName(name);
    if (zCObject* known = zCTexture::classDef.FindNamedObject(key)) {
        // The caller receives a reference of its own whether the texture was found or created, and
        // releases it the same way in both cases.
        known->AddReference();
        return static_cast<zCTexture*>(known);
    }

    // Words separated by "_": the prefix, then up to five animation words
    // (a letter followed by a digit) of which the first three are used.
    std::vector<std::string> words;
    {
        size_t start = 0;
        while (true) {
            const size_t end = name.find('_', start);
            words.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    const auto isAniWord = [](const std::string& w) {
        // Looks at the first two characters only, so in "WATER_A0.TGA" the last word "A0.TGA"
        // still counts although the extension hangs on it. Anything but a digit is accepted as the
        // first character.
        return w.size() >= 2 && !std::isdigit(static_cast<unsigned char>(w[0])) &&
               std::isdigit(static_cast<unsigned char>(w[1]));
    };
    std::string prefix;
    std::vector<std::string> parts;
    bool animated = true;
    size_t i = 0;
    // All words before the first animation word go back together with their underscores:
    // "OW_FIRE_A0" gives the prefix "OW_FIRE".
    for (; i < words.size() && !isAniWord(words[i]); ++i) prefix += (i ? "_" : "") + words[i];
    int aniWords = 0;
    for (; i < words.size() && aniWords < 5; ++i) {
        // An ordinary word after an animation word, as in "FIRE_A0_BIG", makes the whole name a
        // plain texture.
        if (!isAniWord(words[i])) {
            animated = false;
            break;
        }
        // Only the letter is kept. The number in the requested name is ignored, as the search
        // below always counts from 0.
        if (aniWords < 3) parts.push_back(std::string("_") + words[i][0]);
        ++aniWords;
    }
    if (!animated || parts.empty()) return CreateTexture(name, tiled);

    const int k = static_cast<int>(parts.size());
    // The last word counts fastest. If _A0_B0, _A0_B1 and _A1_B0 exist, B0 and B1 are linked on
    // channel 1; _A0_B2 is missing, so A goes up and B restarts, and _A1_B0 is linked to the head
    // on channel 0. After _A1_B1 and _A2_B0 are found missing the search stops, with counts {2, 2,
    // 1}.
    int counter[3] = {0, 0, 0};
    zCTexture* head = nullptr;
    zCTexture* lastCreated = nullptr;
    zCTexture* runStart = nullptr;
    zCTexture* previousRunStart = nullptr;
    bool createdSinceCarry = false;
    bool afterCarry = false;
    // Bounded: a name cannot ask for more frames than this.
    for (int steps = 0; steps < 100000; ++steps) {
        zSTRING frameName(prefix);
        for (int w = 0; w < k; ++w) frameName += zSTRING(parts[static_cast<size_t>(w)]) + zSTRING(counter[w]);
        if (FrameExists(frameName)) {
            zCTexture* t = CreateTexture(frameName + ".tga", tiled);
            if (!t) break;
            if (!head) {
                head = t;
                runStart = t;
            } else if (afterCarry) {
                // The first frame after a carry is linked to the first frame of the run before it,
                // one channel down. GetAniTexture depends on this: it moves between runs first and
                // then within the run.
                previousRunStart->AppendToChain(k - 2, t);
                runStart = t;
            } else {
                lastCreated->AppendToChain(k - 1, t);
            }
            lastCreated = t;
            createdSinceCarry = true;
            afterCarry = false;
            ++counter[k - 1];
        } else {
            // With one animation word the first gap ends the sequence. With more, a gap starts the
            // next run, and a second gap with nothing created in between means that there are no
            // more runs.
            if (k == 1 || !createdSinceCarry) break;
            counter[k - 1] = 0;
            ++counter[k - 2];
            createdSinceCarry = false;
            afterCarry = true;
            previousRunStart = runStart;
        }
    }
    // No numbered frame was found, so the name is treated as that of a single texture.
    if (!head) return CreateTexture(name, tiled);
    for (int ch = 0; ch < NUM_CHANNELS; ++ch) {
        int n = 1;
        for (zCTexture* t = head->next[ch]; t; t = t->next[ch]) ++n;
        head->count[ch] = n;  // 1 for a channel without links
    }
    // Only the head carries this flag, so GetAniTexture called on any later frame returns that
    // frame itself.
    head->flags |= FLAG_CHAINS;
    return head;
}

namespace {

// Why a texture's own file could not be loaded, for the Fault naming it.
zSTRING LoadFailure(const zSTRING& name) {
    const zSTRING base = BaseName(name.Upper());
    if (base.empty() || !zIsNameBelowRoot(base)) return "has a name that is not opened";
    if (FilePresent(Dir(DIR_COMPILED_TEXTURES) + base + "-C.TEX"))
        return "cannot be read from its compiled file \"" + base + "-C.TEX\"";
    return "has no compiled file and no readable source image below the texture directory";
}

}  // namespace

// Whatever is wrong with one texture (missing, damaged, refused), the game
// goes on: a Fault names it and the default texture's pixels stand in for
// it. The texture keeps its own name.
bool zCTexture::LoadFromFile(const zSTRING& name) {
    const zSTRING upper = name.Upper();
    {
        // What the readers below find wrong names the texture.
        const zCReadingFile reading(name);
        if (LoadFromFileImpl(name, true)) return true;
    }
    // If the default texture itself failed, trying it again would be pointless, so control goes
    // straight to the fatal error.
    if (upper != kDefaultTextureName) {
        zERR_FAULT("D: TEX: texture \"" + name + "\" " + LoadFailure(name) + ": the default texture is shown");
        if (LoadFromFileImpl(kDefaultTextureName, true)) return true;
    }
    zERR_FATAL(zSTRING("D: Default Texture '") + kDefaultTextureName + "' not found! It was needed for '" + name +
               "' (" + kDefaultTextureName + " " + LoadFailure(kDefaultTextureName) + ")");
    return false;
}

// Loads the texture's own file: the compiled file of its depth level, else
// the "-C.TEX" the converter writes; a missing one is converted from the
// source, and (with mayConvert) a damaged one is converted again, once.
bool zCTexture::LoadFromFileImpl(const zSTRING& name, bool mayConvert) {
    const zSTRING upper = name.Upper();
    // Depth level, wanted format and whether the format asks for conversion.
    int level = 0;
    zTTexPixelFormat wanted = zTEXFMT_DXT1;
    bool convertFormat = false;
    // In depth mode 0 the level stays 0 and DXT1 is wanted, whatever the name says.
    if (texDepthMode != 0) {
        level = kDefaultDepthLevel;
        if (upper.find("8BIT") != std::string::npos) level = 1;
        else if (upper.find("16BIT") != std::string::npos) level = 2;
        else if (upper.find("32BIT") != std::string::npos) level = 3;
        // Mode 2 goes one level deeper: a "16BIT" name moves from level 2 to 3, and level 3 stays
        // where it is.
        if (texDepthMode == 2) ++level;
        level = std::min(level, 3);
        wanted = ChooseSupportedFormat(kWantedFormat[level]);
        const float bpp = zGetTexPixelFormatDesc(wanted).bytesPerPixel;
        // The level is worked out again from the format the device really takes, so that the file
        // suffix fits it. If PAL8 is refused and RGB565 accepted, level 1 becomes 2 and "-16" is
        // looked for instead of "-8".
        level = wanted == zTEXFMT_DXT1 ? 0 : bpp <= 1.0f ? 1 : bpp <= 2.0f ? 2 : 3;
        // Compiled files are looked for under the four wanted formats only. When the search ended
        // on another one, such as BGR888 reached from RGB888, what is read has to be converted.
        convertFormat =
            wanted != zTEXFMT_DXT1 && wanted != zTEXFMT_PAL8 && wanted != zTEXFMT_RGB565 && wanted != zTEXFMT_RGB888;
    }
    const zSTRING base = BaseName(upper);
    if (base.empty() || !zIsNameBelowRoot(base)) return false;
    // A compiled file that is not there yet is no fault: the source is
    // converted or the next name tried.
    const auto openCompiled = [](const zSTRING& fileName) -> std::unique_ptr<zFILE> {
        std::unique_ptr<zFILE> f = NewFileObject(Dir(DIR_COMPILED_TEXTURES) + fileName);
        if (!f || !f->IsPresent() || f->Open(false) != 0) return nullptr;
        return f;
    };

    // Reads an open compiled file into this texture (or through a converter).
    const auto readCompiled = [this, convertFormat](zFILE& file) {
        // A local copy, so that a second reading after a fresh conversion starts from the same
        // decision as the first.
        bool convert = convertFormat;
        const bool tiled = IsTiled();
        int quality = texQualityLevel, sizeLimit = texSizeLimit;
        // A tiled texture has to be brought to suitable sides and perhaps cut, so its data always
        // goes through the converter. Its quality and size limit are fixed here and do not follow
        // the user's settings.
        if (tiled) {
            convert = true;
            quality = 7;
            sizeLimit = 2048;
        }
        const int bias = BiasFor(quality, fileLoadCounter);

        zCTexStreamFile stream(file);
        // Format objects are reference counted, so this one is given back with Release and not
        // deleted.
        auto* format = new zCTextureFileFormatInternal();
        format->sizeBias = bias;
        format->maxSize = sizeLimit;
        bool ok = format->ReadHeader(stream);
        std::unique_ptr<zCTexConGeneric> converter;
        zTTexPixelFormat usable = zTEXFMT_RGB565;
        if (ok) {
            const zTTexInfo& fileInfo = format->info;
            // The clamp keeps an unknown number from the file inside the enumeration. Such a
            // number can then not equal the chosen format, so the comparison below asks for
            // conversion.
            usable = ChooseSupportedFormat(static_cast<zTTexPixelFormat>(std::clamp(fileInfo.format, 0, 14)));
            // Data the device cannot take as it is stored is converted:
            // another format, and block data of sides the staging cannot hold.
            if (usable != fileInfo.format) convert = true;
            if (zIsTexFormatBlock(fileInfo.format) && zrenderer &&
                !zrenderer->HasHardwareTextureFormat(static_cast<zTTexPixelFormat>(fileInfo.format)) &&
                (!IsPowerOfTwo(fileInfo.width) || !IsPowerOfTwo(fileInfo.height)))
                convert = true;
            if (convert) {
                converter.reset(zrenderer ? zrenderer->NewTextureConverter() : nullptr);
                ok = converter != nullptr;
            }
            if (ok)
                ok = format->ReadBody(stream, convert ? static_cast<zCTextureExchange*>(converter.get()) : this, false);
        }
        // The format object and the file are finished with once the body is read; from here on
        // only the converter's copy or the texture itself is used.
        format->Release();
        file.Close();
        if (!ok) return false;

        if (convert) {
            zTTexInfo info = converter->GetTextureInfo();
            info.format = usable;
            // The target has the same restriction as the source: a block format the hardware lacks
            // needs sides that are powers of two. Otherwise DXT1 gives way to RGB565 and the other
            // block formats to ARGB4444.
            if (zIsTexFormatBlock(usable) && zrenderer && !zrenderer->HasHardwareTextureFormat(usable) &&
                (!IsPowerOfTwo(info.width) || !IsPowerOfTwo(info.height)))
                info.format = usable == zTEXFMT_DXT1 ? zTEXFMT_RGB565 : zTEXFMT_ARGB4444;
            if (tiled) {
                // The sides go down to powers of two, and the shorter one is then raised until the
                // ratio is at most 8 to 1: 1024 by 64 becomes 1024 by 128.
                info.width = FloorPow2(info.width);
                info.height = FloorPow2(info.height);
                if (info.width > 8 * info.height) info.height = info.width / 8;
                if (info.height > 8 * info.width) info.width = info.height / 8;
                const int deviceLimit = zrenderer ? zrenderer->GetTextureSizeLimit() : 256;
                // The image will be cut into tiles, which are copied row by row, so DXT1 and DXT3
                // are exchanged for formats that store pixels in plain rows.
                if (info.width > deviceLimit || info.height > deviceLimit) {
                    if (info.format == zTEXFMT_DXT1) info.format = zTEXFMT_RGB565;
                    if (info.format == zTEXFMT_DXT3) info.format = zTEXFMT_ARGB4444;
                }
                ok = converter->ConvertTextureFormat(info) && CreateTextureTile(this, converter.get());
            } else {
                ok = converter->ConvertTextureFormat(info) && CopyTextureExchange(converter.get(), this);
            }
            if (!ok) return false;
        }
        // Set last, because only now does the texture's own info show the format it ended up with.
        SetTextureFlag(FLAG_ALPHA, zGetTexPixelFormatDesc(PeekTextureInfo().format).aBits > 0);
        return true;
    };

    // The suffix follows the depth level: "WALL" at level 2 is looked for as "WALL-16.TEX".
    zSTRING compiled = base + kCompiledSuffix[level] + ".TEX";
    std::unique_ptr<zFILE> file = openCompiled(compiled);
    if (!file) {
        // The converter writes "-C.TEX" whatever the depth: that name is
        // read when present (also after a conversion), and a texture is
        // converted once.
        compiled = base + "-C.TEX";
        file = openCompiled(compiled);
        if (!file && mayConvert && ConvertTexture(name)) {
            // Records that the one allowed conversion is used up, so that the repair step further
            // down does not run it again.
            mayConvert = false;
            file = openCompiled(compiled);
        }
        if (!file) return false;
    }
    if (readCompiled(*file)) return true;
    // The file object is let go before a new conversion, as the converter writes a file of the
    // same name.
    file.reset();
    // A damaged compiled file is made again from its source, once.
    if (mayConvert && compiled == base + "-C.TEX" && ConvertTexture(name)) {
        file = openCompiled(compiled);
        if (file && readCompiled(*file)) return true;
    }
    return false;
}

// Cuts the converter's first level into a grid of tiles no larger than the device allows. The
// given texture becomes the tile at 0,0, the others are linked to it, columns on channel 0 and
// rows on channel 1. An image that already fits is copied whole and gets no chain.
bool zCTexture::CreateTextureTile(zCTexture* texture, zCTexConGeneric* converter) {
    if (!texture || !converter) return false;
    const zTTexInfo info = converter->GetTextureInfo();
    const int limit = std::max(1, zrenderer ? zrenderer->GetTextureSizeLimit() : 256);
    // The load path brings the sides to powers of two beforehand, so with a limit of that kind
    // nothing is left over: 1024 by 256 at a limit of 256 gives four tiles in one row.
    const int across = std::max(1, info.width / limit);
    const int down = std::max(1, info.height / limit);
    if (across == 1 && down == 1) return CopyTextureExchange(converter, texture);

    const int tileW = across > 1 ? limit : info.width;
    const int tileH = down > 1 ? limit : info.height;
    const float bpp = zGetTexPixelFormatDesc(info.format).bytesPerPixel;
    const int rowBytes = static_cast<int>(static_cast<float>(tileW) * bpp);
    const bool alpha = zGetTexPixelFormatDesc(info.format).aBits > 0;
    // Rows are copied byte by byte, which does not work with the half byte per pixel of DXT1, so
    // that format is refused.
    bool ok = bpp >= 1.0f && converter->Lock(zTEX_LOCK_READ);
    void* sourceBits = nullptr;
    int sourcePitch = 0;
    ok = ok && converter->GetTextureBuffer(0, sourceBits, sourcePitch) && sourceBits;
    uint8_t palette[zTEX_PALETTE_BYTES] = {};
    const bool hasPalette = converter->CopyPaletteDataTo(palette);
    const zSTRING baseName = texture->GetObjectName().Upper();

    // Holds the top tile of each column, to which the lower tiles of that column are linked.
    std::vector<zCTexture*> rowZero(static_cast<size_t>(across), nullptr);
    for (int x = 0; ok && x < across; ++x) {
        for (int y = 0; ok && y < down; ++y) {
            zCTexture* tile = texture;
            bool made = false;
            if (x != 0 || y != 0) {
                // The tile's column and row follow the texture's name, so column 1, row 0 of
                // "WALL.TGA" is "WALL.TGA10". A tile left from an earlier load is found under that
                // name and refilled; it is already in the chain, so it is not linked again.
                const zSTRING tileName = baseName + zSTRING(x) + zSTRING(y);
                if (zCObject* known = zCTexture::classDef.FindNamedObject(tileName)) {
                    tile = static_cast<zCTexture*>(known);
                    if (tile->GetCacheState() == zRES_STATE_IN) {
                        tile->MarkUsed();
                    } else {
                        tile->StampUseTime();
                        if (zresMan) zresMan->CacheIn(tile, -1.0f);
                    }
                } else {
                    tile = zrenderer ? zrenderer->NewTexture() : nullptr;
                    if (!tile) {
                        ok = false;
                        break;
                    }
                    tile->SetObjectName(tileName);
                    made = true;
                }
            }
            zTTexInfo ti;
            ti.format = info.format;
            ti.width = tileW;
            ti.height = tileH;
            ti.mipCount = 1;
            // Each tile keeps the size of the whole image next to its own.
            ti.refWidth = info.width;
            ti.refHeight = info.height;
            ti.averageColor = info.averageColor;
            tile->SetTextureFlag(FLAG_TILED, true);
            tile->SetTextureFlag(FLAG_ALPHA, alpha);
            ok = tile->Lock(zTEX_LOCK_WRITE) && tile->SetTextureInfo(ti);
            if (ok) {
                if (void* pal = tile->GetPaletteBuffer())
                    if (hasPalette) std::memcpy(pal, palette, zTEX_PALETTE_BYTES);
                void* bits = nullptr;
                int pitch = 0;
                // A pitch smaller than the tile's row would make each copy run into the next row,
                // so it counts as a failure.
                ok = tile->GetTextureBuffer(0, bits, pitch) && bits && pitch >= rowBytes;
                // The source position skips the tiles above and to the left. With PAL8 tiles of
                // 256 by 256, tile 1,1 starts at row 256, byte 256.
                for (int r = 0; ok && r < tileH; ++r)
                    std::memcpy(static_cast<uint8_t*>(bits) + static_cast<ptrdiff_t>(r) * pitch,
                                static_cast<const uint8_t*>(sourceBits) +
                                    static_cast<ptrdiff_t>(y * tileH + r) * sourcePitch +
                                    static_cast<ptrdiff_t>(x) * rowBytes,
                                static_cast<size_t>(rowBytes));
            }
            tile->Unlock();
            // The other tiles have just been filled here and are marked as loaded. The first one
            // is the texture now being loaded, so its state is left alone.
            if (tile != texture) tile->SetCacheState(zRES_STATE_IN);
            if (y == 0) rowZero[static_cast<size_t>(x)] = tile;
            if (made) {
                // Columns are visited from left to right and each from the top down, so appending
                // at the end gives every channel its tiles in order.
                if (y == 0) texture->AppendToChain(0, tile);
                else rowZero[static_cast<size_t>(x)]->AppendToChain(1, tile);
            }
        }
    }
    converter->Unlock();
    // With these counts GetAniTexture reaches a tile by frame[0] for its column and frame[1] for
    // its row.
    texture->count[0] = across;
    texture->count[1] = down;
    texture->flags |= FLAG_CHAINS;
    if (!ok) zERR_FAULT("D: zCTexture(::CreateTextureTile): failed!");
    return ok;
}

void zCTexture::InitTextureSystem() {
    if (zoptions) {
        if (zoptions->HasCommandLineSwitch("ZNOTEX")) texturesEnabled = 0;
        if (zoptions->HasCommandLineSwitch("ZAUTOCONVERTDATA")) texAutoConvert = 1;
    }
    // Without a renderer the command line switches still count, but quality, depth and size keep
    // their start values.
    if (!zrenderer) return;
    const int mb = static_cast<int>(std::lround(static_cast<double>(zrenderer->GetTextureMemoryTotal()) / 1048576.0));
    if (zrenderer->CanUseTextureFormat(zTEXFMT_DXT1)) {
        // When the device takes DXT1, file loads want it without looking at depth marks in the
        // names.
        texDepthMode = 0;
        texQualityLevel = mb >= 32 ? 6 : mb >= 24 ? 5 : mb >= 16 ? 3 : 6;
    } else {
        const zTTexPixelFormat f = ChooseSupportedFormat(kWantedFormat[kDefaultDepthLevel]);
        const float fb = zGetTexPixelFormatDesc(f).bytesPerPixel;
        // Expresses the memory as if every texture had one byte per pixel. 64 MB with RGB565, at
        // two bytes, counts as 32 and gives quality 6 with depth mode 1.
        const double e = fb > 0 ? mb * zGetTexPixelFormatDesc(zTEXFMT_PAL8).bytesPerPixel / fb : 0;
        if (e >= 64) texQualityLevel = 6, texDepthMode = 2;
        else if (e >= 32) texQualityLevel = 6, texDepthMode = 1;
        else if (e >= 24) texQualityLevel = 3, texDepthMode = 1;
        else texQualityLevel = 2, texDepthMode = 1;
    }
    texSizeLimit = LimitFromOptions();
    if (zoptions && zoptions->HasCommandLineSwitch("ZTEXMAXSIZE")) {
        const zSTRING text = zoptions->GetCommandLineValue("ZTEXMAXSIZE");
        const int v = std::abs(zoptions->GetCommandLineInt("ZTEXMAXSIZE"));
        // The switch can only lower the limit found above, never raise it past the device or the
        // option.
        if (v >= 32) texSizeLimit = std::min(texSizeLimit, v);
        else zoptions->ReportUnusableSwitch("ZTEXMAXSIZE", text, "no limit of its own");
    }
    if (texSizeLimit < 32)  // the device's limit: the setting is at least 32
        zERR_FATAL(
            "C: maximum texture size is lower than 32. possible reasons: wrong gfx driver setup (install other "
            "driver), bad os state (try to reboot), or insufficient gfx hardware (buy better gfx card!) ");
}

void zCTexture::ApplyMaxSizeOption(int size) {
    // Zero or a negative size stores nothing and just works out the limit again from the present
    // option and device. Only later loads see the new limit.
    if (size > 0 && zoptions) zoptions->SetInt("VIDEO", "zTexMaxSize", size);
    texSizeLimit = LimitFromOptions();
}

bool zCTexture::LoadFromStream(zFILE& file) {
    zCTexStreamFile stream(file);
    return LoadFromStream(stream);
}

bool zCTexture::SaveToStream(zFILE& file) {
    zCTexStreamFile stream(file);
    return SaveToStream(stream);
}

bool zCTexture::LoadFromStream(zCTexStream& stream) {
    auto* format = new zCTextureFileFormatInternal();
    bool ok = format->ReadHeader(stream);
    if (!ok) zERR_FAULT(zSTRING("D: TEX: damaged or unsupported embedded texture header") + zReadingFile());
    std::unique_ptr<zCTexConGeneric> converter;
    zTTexPixelFormat usable = zTEXFMT_RGB565;
    bool convert = false;
    if (ok) {
        const int stored = format->info.format;
        // Unlike the compiled files, an embedded texture with an unknown format number is refused
        // outright and not brought into range.
        if (!zIsTexFormatValid(stored)) {
            zERR_FAULT(zSTRING("D: TEX: embedded texture of unknown format") + zReadingFile());
            ok = false;
        } else {
            usable = ChooseSupportedFormat(static_cast<zTTexPixelFormat>(stored));
            convert = usable != stored;
            // A usable block format may still be one the hardware does not hold itself, and then
            // the sides must be powers of two; other sizes go through the converter.
            if (zIsTexFormatBlock(stored) && zrenderer &&
                !zrenderer->HasHardwareTextureFormat(static_cast<zTTexPixelFormat>(stored)) &&
                (!IsPowerOfTwo(format->info.width) || !IsPowerOfTwo(format->info.height)))
                convert = true;
        }
    }
    if (ok) {
        format->sizeBias = BiasFor(texQualityLevel, streamLoadCounter);
        format->maxSize = texSizeLimit;
        if (convert) {
            // Without a renderer there is no converter, so a texture that needs conversion fails
            // to load.
            converter.reset(zrenderer ? zrenderer->NewTextureConverter() : nullptr);
            ok = converter != nullptr;
        }
        if (ok) ok = format->ReadBody(stream, convert ? static_cast<zCTextureExchange*>(converter.get()) : this, true);
    }
    // Released on success and failure alike; the converter, if any, already holds the pixels.
    format->Release();
    if (ok && convert) {
        zTTexInfo info = converter->GetTextureInfo();
        info.format = usable;
        if (zIsTexFormatBlock(usable) && zrenderer && !zrenderer->HasHardwareTextureFormat(usable) &&
            (!IsPowerOfTwo(info.width) || !IsPowerOfTwo(info.height)))
            info.format = usable == zTEXFMT_DXT1 ? zTEXFMT_RGB565 : zTEXFMT_ARGB4444;
        ok = converter->ConvertTextureFormat(info) && CopyTextureExchange(converter.get(), this);
    }
    if (!ok) return false;
    SetTextureFlag(FLAG_ALPHA, zGetTexPixelFormatDesc(PeekTextureInfo().format).aBits > 0);
    // The pixels came out of a surrounding stream and not from a file of the texture's own. The
    // texture is therefore marked as loaded and locked, so that the cache does not drop data it
    // could not fetch again.
    SetCacheState(zRES_STATE_IN);
    SetCacheLocked(1);
    return true;
}

bool zCTexture::SaveToStream(zCTexStream& stream) {
    const zTTexInfo info = GetTextureInfo();
    auto* format = new zCTextureFileFormatInternal();
    bool ok;
    // These two formats are written as they are. Any other is converted in a separate copy, so the
    // texture itself stays unchanged.
    if (info.format == zTEXFMT_PAL8 || info.format == zTEXFMT_RGB565) {
        ok = format->SaveToStream(stream, this);
    } else {
        std::unique_ptr<zCTexConGeneric> converter(zrenderer ? zrenderer->NewTextureConverter() : nullptr);
        ok = converter && CopyTextureExchange(this, converter.get());
        if (ok) {
            zTTexInfo target = converter->GetTextureInfo();
            // For a small image the palette costs more than it saves: 16 by 16 takes 512 bytes as
            // RGB565, but as PAL8 256 bytes plus 256 palette entries of three bytes. Up to 1024
            // pixels RGB565 is used, beyond that PAL8.
            target.format = static_cast<int64_t>(target.width) * target.height <= 1024 ? zTEXFMT_RGB565 : zTEXFMT_PAL8;
            ok = converter->ConvertTextureFormat(target) && format->SaveToStream(stream, converter.get());
        }
    }
    format->Release();
    return ok;
}
