// The TGA reader on arbitrary bytes, into the software converter; a loaded
// image is sampled, copied out again and compiled as a source texture is
// (power-of-two size, mip chain, block compression).
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexConvertSource.h"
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
        if (static_cast<int64_t>(info.width) * info.height <= 256 * 256) {
            const zTTexSourceRules rules = zTexSourceRules(size > 0 && (data[0] & 1) ? "\\16BIT\\A.TGA" : "A.TGA");
            converter.ConvertTextureFormat(zTexSourceTarget(rules, info.width, info.height, converter.HasAlpha()));
        }
    }
    format->Release();
    return 0;
}
