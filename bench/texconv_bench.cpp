// Texture conversion against libsquish (cluster fit, one thread) in the same
// run: DXT1 and DXT3 encoding of generated 1024 x 1024 images, and a whole
// TGA-to-DXT1 mip chain conversion against libsquish compressing the same
// chain. Each ratio benchmark times both sides in every iteration and reports
// the median, lowest and highest time ratio (ours / libsquish) and the PSNR
// difference (ours - libsquish, red, green and blue) as counters.
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexImages.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zTexConvDXT.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#ifdef VELKOR_HAVE_SQUISH
#include <squish.h>
#endif

namespace {

// Measures the speed and quality of the engine's DXT encoder. Pictures are generated once, outside
// the timed sections, and passed to the encode helpers; the paired benchmarks collect one time
// ratio per iteration in Ratios and work out their counters after the loop. The encode comparison
// also decodes both results to measure their error. These weights go to both encoders and to
// WeightedPsnr, so all three judge colour error alike. The engine's images are BGRA while
// libsquish takes RGBA, so each comparison has to keep to one channel order.
constexpr float kWeights[3] = {0.3086f, 0.6094f, 0.082f};
constexpr int kSide = 1024;

// Takes the image by value, so the caller's copy keeps its alpha. Full alpha everywhere suits the
// opaque colour mode that EncodeOurs asks for.
teximg::Image Opaque(teximg::Image im) {
    for (size_t i = 3; i < im.bgra.size(); i += 4) im.bgra[i] = 255;
    return im;
}

// All three images are built on the first call and kept until exit. The benchmarks call this
// before their loops, so generation is not timed. The index must be 0 to 2 and is not checked.
const teximg::Image& Picture(int which) {
    static const teximg::Image images[3] = {Opaque(teximg::Noise(kSide, kSide, 11, 12)),
                                            teximg::Gradient(kSide, kSide),
                                            Opaque(teximg::Noise(kSide, kSide, 5, 40))};
    return images[which];
}

// Same order as the images in Picture; a change to one list needs the same change in the other.
const char* PictureName(int which) {
    static const char* const names[3] = {"noise12", "gradient", "noise40"};
    return names[which];
}

std::vector<uint8_t> EncodeOurs(const teximg::Image& im, bool dxt3) {
    const zTDXTMode mode{zDXT_COLOR_OPAQUE, dxt3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE};
    // The caller supplies the output memory, so its size must come from the same alpha mode that
    // is passed to the encoder.
    std::vector<uint8_t> out(static_cast<size_t>(zDXTBlockBytes(im.width, im.height, mode.alpha)));
    zTDXTImage src;
    src.width = im.width;
    src.height = im.height;
    src.pitch = im.width * 4;
    // The descriptor holds a non-const pointer, hence the cast; here the pixels serve only as the
    // encoder's source.
    src.data = const_cast<uint8_t*>(im.bgra.data());
    zTDXTBlocks blocks;
    EncodeDXTBlocks(src, blocks, out.data(), mode, kWeights);
    return out;
}

// The alpha kind must match the one used in EncodeOurs, since it decides how the block data is
// laid out.
std::vector<uint8_t> DecodeOurs(std::vector<uint8_t>& blocks, int w, int h, bool dxt3) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    zTDXTBlocks desc;
    desc.width = w;
    desc.height = h;
    desc.alphaKind = dxt3 ? zDXT_ALPHA_EXPLICIT : zDXT_ALPHA_NONE;
    desc.data = blocks.data();
    zTDXTImage image;
    DecodeDXTBlocks(desc, image, px.data());
    return px;
}

// PSNR with each channel's squared error scaled by its colour weight.
double WeightedPsnr(const uint8_t* a, const uint8_t* b, size_t pixels, bool rgba) {
    // Dividing by the sum makes the weights add up to one, so the error of a pixel is a weighted
    // mean over its channels and the final division is by pixels, not by three times as many.
    const double total = kWeights[0] + kWeights[1] + kWeights[2];
    double se = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            // The weights are stored red first, so for BGRA data byte 0 (blue) takes weight 2 and
            // byte 2 (red) takes weight 0.
            const int weight = rgba ? c : 2 - c;  // red, green, blue
            const double d = static_cast<double>(a[4 * i + c]) - b[4 * i + c];
            se += d * d * kWeights[weight] / total;
        }
    // Identical images would divide by zero below; 99 dB stands for a perfect match.
    if (se == 0) return 99.0;
    // An error of 1 in every channel of every pixel makes se equal to pixels, which gives 10 *
    // log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(pixels) / se);
}

struct Ratios {
    std::vector<double> values;
    void Report(benchmark::State& state) {
        if (values.empty()) return;
        std::sort(values.begin(), values.end());
        // With five iterations this is index 2, the third smallest. An even number of values would
        // give the upper of the middle two.
        state.counters["ratio_median"] = values[values.size() / 2];
        state.counters["ratio_min"] = values.front();
        state.counters["ratio_max"] = values.back();
    }
};

template <class F>
double Seconds(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

#ifdef VELKOR_HAVE_SQUISH

// One block at a time on this thread (the library's whole-image call may
// spread over threads).
std::vector<uint8_t> EncodeSquish(const std::vector<uint8_t>& rgba, int w, int h, int flags) {
    const int blockBytes = (flags & squish::kDxt1) ? 8 : 16;
    // Partial blocks count as whole ones: a width of 6 gives (6 + 3) / 4 = 2 blocks.
    std::vector<uint8_t> out(static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * blockBytes);
    uint8_t* dst = out.data();
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
            uint8_t block[64] = {};
            int mask = 0;
            for (int i = 0; i < 16; ++i) {
                // The low two bits of i are the column and the next two the row, so i = 6 is
                // column 2, row 1.
                const int sx = x + (i & 3), sy = y + (i >> 2);
                // Pixels beyond the edge keep their mask bit clear, so the library leaves them out
                // of the fit. A 2 x 2 image would give mask 0x33; the sizes used here are
                // multiples of four and fill every block.
                if (sx >= w || sy >= h) continue;
                std::copy_n(&rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4, &block[4 * i]);
                mask |= 1 << i;
            }
            squish::CompressMasked(block, mask, dst, flags, const_cast<float*>(kWeights));
            dst += blockBytes;
        }
    return out;
}

// Swaps blue and red in a copy. The size must be a multiple of four bytes.
std::vector<uint8_t> ToRgba(const std::vector<uint8_t>& bgra) {
    std::vector<uint8_t> rgba(bgra);
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return rgba;
}

void BM_EncodeVsSquish(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool dxt3 = state.range(1) != 0;
    const teximg::Image& im = Picture(which);
    const std::vector<uint8_t> rgba = ToRgba(im.bgra);
    const int flags = (dxt3 ? squish::kDxt3 : squish::kDxt1) | squish::kColourClusterFit;
    Ratios ratios;
    std::vector<uint8_t> ours, theirs;
    for (auto _ : state) {
        // Both sides are timed back to back within one iteration, so slow drifts in machine speed
        // largely cancel in the ratio. Each time includes allocating the output vector.
        const double a = Seconds([&] { ours = EncodeOurs(im, dxt3); });
        const double b = Seconds([&] { theirs = EncodeSquish(rgba, im.width, im.height, flags); });
        // Below 1 means our encoder was faster.
        ratios.values.push_back(a / b);
    }
    ratios.Report(state);
    // Uses the blocks left by the last iteration. Each side is decoded by its own decoder,
    // untimed, and compared with the source in its own channel order.
    const std::vector<uint8_t> mine = DecodeOurs(ours, im.width, im.height, dxt3);
    std::vector<uint8_t> back(rgba.size());
    squish::DecompressImage(back.data(), im.width, im.height, theirs.data(), flags);
    const double psnrOurs = teximg::Psnr(im.bgra.data(), mine.data(), im.bgra.size() / 4);
    const double psnrSquish = teximg::Psnr(rgba.data(), back.data(), rgba.size() / 4);
    state.counters["psnr_ours"] = psnrOurs;
    state.counters["psnr_squish"] = psnrSquish;
    state.counters["psnr_diff"] = psnrOurs - psnrSquish;
    // The same in the channel weights both encoders were given.
    state.counters["wpsnr_diff"] = WeightedPsnr(im.bgra.data(), mine.data(), im.bgra.size() / 4, false) -
                                   WeightedPsnr(rgba.data(), back.data(), rgba.size() / 4, true);
    state.SetLabel(std::string(PictureName(which)) + (dxt3 ? " DXT3" : " DXT1"));
}
BENCHMARK(BM_EncodeVsSquish)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class ConvertingRenderer : public zCRendererStub {
public:
    zCTexConGeneric* NewTextureConverter() override { return new zCTexConGeneric(); }
};

// A 1024 x 1024 TGA loaded and converted to a DXT1 chain down to 8 x 8,
// against libsquish compressing the same eight levels (made by the
// converter's own box filter beforehand, so both encode equal images).
void BM_TgaChainVsSquish(benchmark::State& state) {
    ConvertingRenderer renderer;
    // The global points at a local object, so it must be cleared before this function returns.
    zrenderer = &renderer;
    const teximg::Image& im = Picture(0);
    textest::TgaHeader h;
    h.width = kSide;
    h.height = kSide;
    h.depth = 24;
    h.descriptor = 0x20;
    std::vector<uint8_t> px;
    px.reserve(static_cast<size_t>(kSide) * kSide * 3);
    // TGA stores its colours as blue, green, red, so dropping the alpha byte is enough and no swap
    // is needed.
    for (size_t i = 0; i < im.bgra.size(); i += 4) px.insert(px.end(), {im.bgra[i], im.bgra[i + 1], im.bgra[i + 2]});
    const std::vector<uint8_t> tga = textest::Tga(h, {px});
    constexpr int kLevels = 8;

    std::vector<std::vector<uint8_t>> chain;  // RGBA levels for the reference
    {
        zCTexConGeneric conv;
        zCTexStreamMemory in(tga.data(), tga.size());
        auto* format = new zCTextureFileFormatTGA();
        format->LoadFromStream(in, &conv);
        format->Release();
        conv.ConvertTextureFormat(textest::Info(zTEXFMT_RGBA8888, kSide, kSide, kLevels));
        for (int level = 0; level < kLevels; ++level) {
            // Halves per level: 1024 at level 0, 8 at level 7.
            const int side = kSide >> level;
            std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
            conv.Lock(zTEX_LOCK_READ);
            conv.CopyTextureDataTo(level, rgba.data(), side * 4);
            conv.Unlock();
            chain.push_back(std::move(rgba));
        }
    }
    Ratios ratios;
    for (auto _ : state) {
        // Our side is timed from the TGA bytes onwards, so loading and building the smaller levels
        // count too, while the libsquish side only compresses levels that are ready.
        const double a = Seconds([&] {
            zCTexConGeneric conv;
            zCTexStreamMemory in(tga.data(), tga.size());
            auto* format = new zCTextureFileFormatTGA();
            format->LoadFromStream(in, &conv);
            format->Release();
            conv.ConvertTextureFormat(textest::Info(zTEXFMT_DXT1, kSide, kSide, kLevels));
            benchmark::DoNotOptimize(conv.GetTextureInfo());
        });
        const double b = Seconds([&] {
            for (int level = 0; level < kLevels; ++level) {
                const int side = kSide >> level;
                benchmark::DoNotOptimize(
                    EncodeSquish(chain[static_cast<size_t>(level)], side, side, squish::kDxt1 | squish::kColourClusterFit));
            }
        });
        ratios.values.push_back(a / b);
    }
    ratios.Report(state);
    zrenderer = nullptr;
}
BENCHMARK(BM_TgaChainVsSquish)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif  // VELKOR_HAVE_SQUISH

// Without the reference library: our encoder alone.
void BM_EncodeOurs(benchmark::State& state) {
    // Built with or without libsquish. The registration below leaves out the third picture.
    const teximg::Image& im = Picture(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(EncodeOurs(im, state.range(1) != 0));
    state.SetLabel(std::string(PictureName(static_cast<int>(state.range(0)))) + (state.range(1) ? " DXT3" : " DXT1"));
}
BENCHMARK(BM_EncodeOurs)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
