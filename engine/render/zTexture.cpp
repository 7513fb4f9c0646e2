#include "engine/render/zTexture.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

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

constexpr int kFallback[zTEXFMT_COUNT] = {1, 2, 3, 7, 5, 9, 7, 0, 4, 8, -1, 0, 0, 0, 0};

}  // namespace

bool zIsTexFormatValid(int format) { return format >= 0 && format < zTEXFMT_COUNT; }
bool zIsTexFormatBlock(int format) { return format >= zTEXFMT_DXT1 && format <= zTEXFMT_DXT5; }

zTTexPixelFormatDesc zGetTexPixelFormatDesc(int format) {
    if (!zIsTexFormatValid(format)) return zTTexPixelFormatDesc{0.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    return kFormatDescs[format];
}

int zGetTexFormatFallback(int format) { return zIsTexFormatValid(format) ? kFallback[format] : -1; }

int zTexLevelWidth(const zTTexInfo& info, int level) {
    if (level < 0 || level > 30) return 1;
    return std::max(1, info.width >> level);
}
int zTexLevelHeight(const zTTexInfo& info, int level) {
    if (level < 0 || level > 30) return 1;
    return std::max(1, info.height >> level);
}

int64_t zTexPixelBytes(int format, int64_t width, int64_t height) {
    const int64_t pixels = std::max<int64_t>(0, width) * std::max<int64_t>(0, height);
    if (format == zTEXFMT_DXT1) {
        // Half a byte per pixel; x.5 goes to the even neighbour.
        const int64_t whole = pixels / 2;
        if ((pixels & 1) == 0) return whole;
        return (whole & 1) == 0 ? whole : whole + 1;
    }
    return pixels * static_cast<int64_t>(zGetTexPixelFormatDesc(format).bytesPerPixel);
}

int64_t zTexRowBytes(int format, int64_t width) { return zTexPixelBytes(format, width, 1); }

int64_t zTexLevelBytes(const zTTexInfo& info, int level) {
    return zTexPixelBytes(info.format, zTexLevelWidth(info, level), zTexLevelHeight(info, level));
}

// ---------------------------------------------------------------------------

zVECTOR4 zCTextureExchange::DecodeTexel(const uint8_t* p, const uint8_t* palette, int format) {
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
        return zVECTOR4(channel(d.rPos), channel(d.gPos), channel(d.bPos), d.aBits ? channel(d.aPos) : 255.0f);
    }
    case zTEXFMT_ARGB4444: {
        const uint32_t w = word16();
        return zVECTOR4(static_cast<float>(((w >> 8) & 15) << 4), static_cast<float>(((w >> 4) & 15) << 4),
                        static_cast<float>((w & 15) << 4), static_cast<float>(((w >> 12) & 15) << 4));
    }
    case zTEXFMT_ARGB1555: {
        const uint32_t w = word16();
        return zVECTOR4(static_cast<float>(((w >> 10) & 31) << 3), static_cast<float>(((w >> 5) & 31) << 3),
                        static_cast<float>((w & 31) << 3), (w & 0x8000) ? 255.0f : 0.0f);
    }
    case zTEXFMT_RGB565: {
        const uint32_t w = word16();
        return zVECTOR4(static_cast<float>(((w >> 11) & 31) << 3), static_cast<float>(((w >> 5) & 63) << 2),
                        static_cast<float>((w & 31) << 3), 255.0f);
    }
    case zTEXFMT_PAL8: {
        if (!palette) return zVECTOR4(0, 0, 0, 255);
        const uint8_t* e = palette + 3 * p[0];
        return zVECTOR4(e[2], e[1], e[0], 255.0f);
    }
    default:
        return zVECTOR4(0, 0, 0, 255);
    }
}

zVECTOR4 zCTextureExchange::GetRGBAAtTexel(float x, float y) {
    const zTTexInfo info = GetTextureInfo();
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
        const int x1 = x0 + 1 < info.width ? x0 + 1 : x0;
        const int y1 = y0 + 1 < info.height ? y0 + 1 : y0;
        const auto texel = [&](int tx, int ty) {
            return DecodeTexel(base + static_cast<ptrdiff_t>(ty) * pitch + static_cast<ptrdiff_t>(tx) * bpp, palette,
                               info.format);
        };
        const zVECTOR4 a = texel(x0, y0), b = texel(x1, y0), c = texel(x0, y1), d = texel(x1, y1);
        const float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
        for (int i = 0; i < 4; ++i) result[i] = a[i] * wa + b[i] * wb + c[i] * wc + d[i] * wd;
    }
    Unlock();
    return result;
}

int zCTextureExchange::ComputeMemorySize(const zTTexInfo& info) {
    if (!zrenderer) return 0;
    const double bpp = zGetTexPixelFormatDesc(info.format).bytesPerPixel;
    double total = 0.0;
    for (int level = 0; level < info.mipCount && level < 32; ++level)
        total += static_cast<double>(zTexLevelWidth(info, level)) * zTexLevelHeight(info, level) * bpp;
    if (info.format == zTEXFMT_PAL8) total += zTEX_PALETTE_BYTES;
    total = std::nearbyint(total);
    return total >= 2147483647.0 ? 2147483647 : static_cast<int>(total);
}

int zCTextureExchange::ComputeMemorySize() { return ComputeMemorySize(GetTextureInfo()); }

bool CopyTextureExchange(zCTextureExchange* source, zCTextureExchange* destination) {
    if (!source || !destination) return false;
    bool ok = destination->Lock(zTEX_LOCK_WRITE);
    ok = source->Lock(zTEX_LOCK_READ) && ok;
    const zTTexInfo info = source->GetTextureInfo();
    ok = destination->SetTextureInfo(info) && ok;
    source->CopyPaletteDataTo(destination->GetPaletteBuffer());
    if (ok) {
        for (int level = 0; level < info.mipCount; ++level) {
            void* buffer = nullptr;
            int pitch = 0;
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
    bool tried[zTEXFMT_COUNT] = {};
    int current = format;
    while (zIsTexFormatValid(current) && !tried[current]) {
        tried[current] = true;
        if (zrenderer && zrenderer->CanUseTextureFormat(static_cast<zTTexPixelFormat>(current)))
            return static_cast<zTTexPixelFormat>(current);
        current = zGetTexFormatFallback(current);
    }
    zERR_FATAL("D: no texture format found!");
    return format;
}

namespace {

template <class Pred, class Use>
bool WithFileFormats(const zSTRING& path, Pred pred, Use use) {
    const zSTRING upper = path.Upper();
    zCClassDef* base = zCTextureFileFormat::GetStaticClassDef();
    for (int i = 0; i < zCClassDef::GetNumClassDefs(); ++i) {
        zCClassDef* def = zCClassDef::GetClassDefByIndex(i);
        if (!def || def == base || def->IsAbstract() || !zCClassDef::IsSubclassOf(base, def)) continue;
        zCObject* object = def->CreateNewInstance();
        auto* format = zDYNAMIC_CAST<zCTextureFileFormat>(object);
        if (!format) {
            if (object) object->Release();
            continue;
        }
        if (pred(*format) && upper.find(format->GetFileExtension()) != std::string::npos) {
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
