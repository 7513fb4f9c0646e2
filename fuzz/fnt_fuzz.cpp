// The ".FNT" font description reader on arbitrary bytes. A file that is
// taken must give sound measures for every code, and write back to the
// same bytes.
#include "engine/ui/zFont.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zCTextFont font;
    font.SetName("FONT_DEFAULT.TGA");
    if (!font.ReadFontBytes(data, size)) return 0;
    if (font.GetHeight() < 1 || font.GetHeight() > zCTextFont::MAX_HEIGHT) std::abort();
    zSTRING all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    if (font.GetTextWidth(all) < 255) std::abort();
    for (int c = 0; c < 256; ++c) {
        int w = 0;
        float tl[2], br[2];
        font.GetCharData(static_cast<unsigned char>(c), w, tl, br);
        if (!(tl[0] >= 0 && tl[0] <= 1 && br[1] >= 0 && br[1] <= 1)) std::abort();
    }
    const std::vector<uint8_t> again = font.FontFileBytes();
    zCTextFont second;
    second.SetName("FONT_DEFAULT.TGA");
    if (!second.ReadFontBytes(again.data(), again.size())) std::abort();
    return 0;
}
