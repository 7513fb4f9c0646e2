// The simple picture loader's PCX, raw and TGA readers on arbitrary bytes:
// the first byte picks the reader (and with bit 3 a 16-bit screen), the rest
// is the file. A loaded picture is read through once.
#include "engine/render/zGrafix.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"fuzz.pcx", "fuzz.tex", "fuzz.tga"};
    const char* name = names[data[0] % 3];
    // Odd selector values read for a 16-bit 5-6-5 screen.
    zTGrafixScreenFormat format;
    if (data[0] & 8) format = zTGrafixScreenFormat{16, 5, 6, 5, 11, 5, 0};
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
