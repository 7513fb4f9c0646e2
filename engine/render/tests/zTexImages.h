// Generated 32-bit images (bytes blue, green, red, alpha) for the converter,
// codec and quantiser tests, the fuzz seeds and the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace teximg {

// Rows are stored top to bottom without padding, four bytes a pixel. At does no bounds check; it
// widens y before multiplying so that large images do not overflow int.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
    uint8_t* At(int x, int y) { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* At(int x, int y) const { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Filling with 255 gives opaque white.
inline Image Make(int w, int h) {
    Image im;
    im.width = w;
    im.height = h;
    im.bgra.assign(static_cast<size_t>(w) * h * 4, 255);
    return im;
}

// Arguments come red first but are stored blue first. Values are cut to 8 bits, not clamped, so
// callers keep them within 0 to 255.
inline void Set(uint8_t* p, int r, int g, int b, int a = 255) {
    p[0] = static_cast<uint8_t>(b);
    p[1] = static_cast<uint8_t>(g);
    p[2] = static_cast<uint8_t>(r);
    p[3] = static_cast<uint8_t>(a);
}

inline Image Flat(int w, int h, int r, int g, int b, int a = 255) {
    Image im = Make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Set(im.At(x, y), r, g, b, a);
    return im;
}

// Red grows across, green down and blue along the diagonal, each reaching 255 at the far edge. The
// max with 1 avoids a division by zero for sides of one pixel.
inline Image Gradient(int w, int h) {
    Image im = Make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Set(im.At(x, y), x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1),
                (x + y) * 255 / std::max(1, w + h - 2));
    return im;
}

inline Image Checker(int w, int h, int cell) {
    Image im = Make(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With cell 4, pixel (4, 0) gives 1 + 0, which is odd, so it takes the second colour.
            // The cell size must not be 0.
            const bool on = ((x / cell) + (y / cell)) % 2 == 0;
            Set(im.At(x, y), on ? 200 : 20, on ? 40 : 180, on ? 90 : 30);
        }
    return im;
}

// Seeded noise over a smooth base: photographic-looking detail.
inline Image Noise(int w, int h, uint32_t seed, int amount = 48) {
    Image im = Make(w, h);
    // A xorshift state of 0 would stay 0 for ever; adding 1 lets seed 0 start at 1.
    uint32_t s = seed * 2654435761u + 1;
    const auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const int base[3] = {static_cast<int>(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)),
                                 static_cast<int>(128 + 100 * std::cos(5.0 * fy - 3.0 * fx)),
                                 static_cast<int>(128 + 90 * std::sin(4.0 * (fx + fy)))};
            int c[3];
            for (int i = 0; i < 3; ++i) {
                // An amount of 48 gives 97 values, from -48 to 48.
                const int n = amount ? static_cast<int>(next() % (2 * amount + 1)) - amount : 0;
                // The base reaches 228, so noise can push it past 255.
                c[i] = std::clamp(base[i] + n, 0, 255);
            }
            Set(im.At(x, y), c[0], c[1], c[2], static_cast<int>(next() & 255));
        }
    return im;
}

// A gradient with transparent holes (alpha 0) in a grid.
inline Image AlphaHoles(int w, int h) {
    Image im = Gradient(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.At(x, y)[3] = ((x / 3) % 3 == 0 && (y / 5) % 2 == 0) ? 0 : 255;
    return im;
}

// Peak signal-to-noise ratio over red, green and blue.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t pixels) {
    double se = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(a[4 * i + c]) - b[4 * i + c];
            se += d * d;
        }
    // Equal images would divide by zero, so they score a fixed 99. A difference of 1 in each
    // colour byte scores about 48.1.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * 3.0 * static_cast<double>(pixels) / se);
}

}  // namespace teximg
