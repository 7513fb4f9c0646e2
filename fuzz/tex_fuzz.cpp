// The compiled texture reader on arbitrary bytes: a plain load, and a load of
// the header and the body with a size bias and skipping, as the texture
// resource reads embedded textures. A loaded texture is written again and
// converted to RGB565, PAL8 and DXT1, so the converter meets arbitrary sizes
// and data. The same bytes are then read as a texture embedded in another
// file (the texture resource's stream load), which converts what the
// renderer cannot take and must leave the stream after the texture.
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/render/zTexture.h"

#include <cstddef>
#include <cstdint>

namespace {

// Conversions of a loaded texture: each from a fresh copy of it.
void ConvertAll(zCTexConGeneric& loaded, uint8_t choice) {
    const zTTexInfo info = loaded.GetTextureInfo();
    if (static_cast<int64_t>(info.width) * info.height > (1 << 20)) return;  // keeps each run short
    zTTexInfo targets[3] = {info, info, info};
    targets[0].format = zTEXFMT_RGB565;
    targets[1].format = zTEXFMT_PAL8;
    targets[1].width = info.width > 1 ? info.width / 2 : 1;
    targets[1].height = info.height > 1 ? info.height / 2 : 1;
    targets[1].mipCount = choice & 3;
    targets[2].format = zTEXFMT_DXT1;
    targets[2].width = info.width >= 4 ? info.width & ~3 : 4;
    targets[2].height = info.height >= 4 ? info.height & ~3 : 4;
    for (const zTTexInfo& target : targets) {
        zCTexConGeneric work;
        CopyTextureExchange(&loaded, &work);
        work.SetDetailTextureMode(choice & 4);
        if (work.ConvertTextureFormat(target)) work.GetRGBAAtTexel(0.5f, 0.5f);
    }
}

// A texture holding its pixels in a converter, on a renderer that takes
// 16-bit and DXT1 textures (as a device without DXT3 would).
class MemoryTexture : public zCTexture {
    zCLASS_DECLARATION(MemoryTexture) public : bool Lock(int mode) override { return pixels.Lock(mode); }
    bool Unlock() override { return pixels.Unlock(); }
    bool SetTextureInfo(const zTTexInfo& info) override { return pixels.SetTextureInfo(info); }
    void* GetPaletteBuffer() override { return pixels.GetPaletteBuffer(); }
    bool GetTextureBuffer(int level, void*& buffer, int& pitch) override {
        return pixels.GetTextureBuffer(level, buffer, pitch);
    }
    zTTexInfo GetTextureInfo() override { return pixels.GetTextureInfo(); }
    zTTexInfo PeekTextureInfo() override { return pixels.GetTextureInfo(); }
    bool CopyPaletteDataTo(void* d) override { return pixels.CopyPaletteDataTo(d); }
    bool CopyTextureDataTo(int level, void* d, int pitch) override { return pixels.CopyTextureDataTo(level, d, pitch); }
    zCTexConGeneric pixels;
};
zCLASS_DEFINITION(MemoryTexture, zCTexture, 0, 0)

    class SixteenBitRenderer : public zCRendererStub {
public:
    zCTexConGeneric* NewTextureConverter() override { return new zCTexConGeneric(); }
    int CanUseTextureFormat(zTTexPixelFormat f) override {
        return f == zTEXFMT_RGB565 || f == zTEXFMT_ARGB4444 || f == zTEXFMT_ARGB1555 || f == zTEXFMT_DXT1;
    }
    int HasHardwareTextureFormat(zTTexPixelFormat f) override { return CanUseTextureFormat(f); }
};

void EmbeddedStream(const uint8_t* data, size_t size) {
    static SixteenBitRenderer renderer;
    zrenderer = &renderer;
    zCTexture::texSizeLimit = 256;
    zCTexture::texQualityLevel = size ? data[0] & 7 : 2;
    zCTexStreamMemory stream(data, size);
    auto* texture = new MemoryTexture();
    if (texture->LoadFromStream(stream)) {
        // The stream stands within the bytes, after the texture.
        if (stream.Pos() < 36 || static_cast<size_t>(stream.Pos()) > size) __builtin_trap();
        const zTTexInfo info = texture->GetTextureInfo();
        if (!renderer.CanUseTextureFormat(static_cast<zTTexPixelFormat>(info.format))) __builtin_trap();
        if (texture->GetCacheLocked() != 1) __builtin_trap();
        zCTexStreamMemory out;
        if (static_cast<int64_t>(info.width) * info.height <= 4096) texture->SaveToStream(out);
    }
    texture->Release();
    zrenderer = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EmbeddedStream(data, size);
    {
        zCTexStreamMemory stream(data, size);
        zCTexConGeneric converter;
        auto* format = new zCTextureFileFormatInternal();
        if (format->LoadFromStream(stream, &converter)) {
            const zTTexInfo info = converter.GetTextureInfo();
            converter.GetRGBAAtTexel(info.width - 0.5f, info.height * 0.25f);
            zCTexConGeneric copy;
            CopyTextureExchange(&converter, &copy);
            zCTexStreamMemory out;
            format->SaveToStream(out, &copy);
            ConvertAll(converter, size ? data[0] : 0);
        }
        format->Release();
    }
    {
        zCTexStreamMemory stream(data, size);
        zCTexConGeneric converter;
        auto* format = new zCTextureFileFormatInternal();
        format->sizeBias = size > 40 ? static_cast<int8_t>(data[size - 1]) % 4 : -1;
        format->maxSize = 64;
        if (format->ReadHeader(stream)) format->ReadBody(stream, &converter, true);
        format->Release();
    }
    return 0;
}
