// The compiled texture reader on arbitrary bytes: a plain load, and a load of
// the header and the body with a size bias and skipping, as the texture
// resource reads embedded textures. A loaded texture is written again.
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

#include <cstddef>
#include <cstdint>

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
