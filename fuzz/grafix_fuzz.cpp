// The simple picture loader's PCX, raw and TGA readers on arbitrary bytes:
// the first byte picks the reader (its value modulo 3) and with bits 3 and 4
// the screen (0: 32-bit, 1: 16-bit 5-6-5, 2: 8-bit with a palette, 3:
// 24-bit); the rest is the file. A loaded picture is read through once.
#include "engine/render/zGrafix.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"fuzz.pcx", "fuzz.tex", "fuzz.tga"};
    const char* name = names[data[0] % 3];
    static uint8_t palette[256 * 4];
    for (int i = 0; i < 256 * 4; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    zTGrafixScreenFormat format;
    SetGrafixPalette(nullptr);
    switch ((data[0] >> 3) & 3) {
    case 1: format = zTGrafixScreenFormat{16, 5, 6, 5, 11, 5, 0}; break;
    case 2:
        format = zTGrafixScreenFormat{8, 3, 3, 2, 5, 2, 0};
        SetGrafixPalette(palette);
        break;
    case 3: format = zTGrafixScreenFormat{24, 8, 8, 8, 16, 8, 0}; break;
    default: break;
    }
    SetGrafixScreenFormat(format);
    zTGrafixImage* image = LoadGrafixFromMemory(name, data + 1, size - 1);
    if (image) {
        uint32_t sum = 0;
        for (uint8_t b : image->pixels) sum += b;
        if (sum == 0xFFFFFFFFu) image->width = 0;
        delete image;
    }
    return 0;
}
