// The compiled texture reader on arbitrary bytes: a plain load, and a load of
// the header and the body with a size bias and skipping, as the texture
// resource reads embedded textures. A loaded texture is written again and
// converted to RGB565, PAL8 and DXT1, so the converter meets arbitrary sizes
// and data.
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
