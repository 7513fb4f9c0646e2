// Font images on arbitrary bytes: either a TGA file read and converted as the
// font loader does, or (first byte odd) raw RGBA pixels with the width in the
// second byte, measured cell by cell.
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/ui/zFont.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Measure(const uint8_t* rgba, int w, int h) {
    zCTextFont font;
    font.SetName("FONT_FUZZ.TGA");
    font.ConvertFromImage(rgba, w, h, w * 4);
    const std::vector<uint8_t> bytes = font.FontFileBytes();
    zCTextFont again;
    again.SetName("FONT_FUZZ.TGA");
    // A measured font with ink writes a description its own reader takes.
    if (font.GetHeight() >= 1 && !again.ReadFontBytes(bytes.data(), bytes.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] & 1) {
        const int w = data[1] + 1;
        const size_t pixels = (size - 2) / 4;
        const int h = static_cast<int>(pixels / static_cast<size_t>(w));
        if (h < 1) return 0;
        Measure(data + 2, w, h);
        return 0;
    }
    zCTexStreamMemory stream(data + 1, size - 1);
    zCTexConGeneric converter;
    auto* format = new zCTextureFileFormatTGA();
    if (format->LoadFromStream(stream, &converter)) {
        zTTexInfo target = converter.GetTextureInfo();
        if (static_cast<int64_t>(target.width) * target.height <= 1024 * 1024) {
            target.format = zTEXFMT_RGBA8888;
            target.mipCount = 1;
            if (converter.ConvertTextureFormat(target)) {
                const zTTexInfo info = converter.GetTextureInfo();
                std::vector<uint8_t> rgba(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4);
                converter.Lock(zTEX_LOCK_READ);
                const bool copied = converter.CopyTextureDataTo(0, rgba.data(), info.width * 4);
                converter.Unlock();
                if (copied) Measure(rgba.data(), info.width, info.height);
            }
        }
    }
    format->Release();
    return 0;
}
