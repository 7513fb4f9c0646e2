// The detail-texture preset reader on arbitrary text: every line becomes a
// preset (the first for a texture wins) and lookups of the words it holds
// must find what was read.
#include "engine/render/zRenderDispatcher.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zSTRING text(std::string(reinterpret_cast<const char*>(data), size));
    zCRenderDispatcher::ClearDetailTexturePresets();
    zCRenderDispatcher::ParseDetailTexturePresets(text);
    // Every line's first word (upper case) is a key.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t a = line.find_first_not_of("\r\t ");
        if (a != std::string::npos) {
            size_t b = line.find_first_of("\r\t ", a);
            const zSTRING key = zSTRING(line.substr(a, b == std::string::npos ? std::string::npos : b - a)).Upper();
            if (!zCRenderDispatcher::FindDetailTexturePreset(key)) __builtin_trap();
        }
        pos = end + 1;
    }
    zCRenderDispatcher::ClearDetailTexturePresets();
    return 0;
}
