// The TGA reader on arbitrary bytes, into the software converter; a loaded
// image is sampled and copied out again.
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zCTexStreamMemory stream(data, size);
    zCTexConGeneric converter;
    auto* format = new zCTextureFileFormatTGA();
    if (format->LoadFromStream(stream, &converter)) {
        const zTTexInfo info = converter.GetTextureInfo();
        converter.GetRGBAAtTexel(info.width * 0.5f, info.height * 0.5f);
        std::vector<uint8_t> copy(static_cast<size_t>(zTexLevelBytes(info, 0)));
        converter.Lock(zTEX_LOCK_READ);
        converter.CopyTextureDataTo(0, copy.data(), static_cast<int>(zTexRowBytes(info.format, info.width)));
        converter.Unlock();
    }
    format->Release();
    return 0;
}
