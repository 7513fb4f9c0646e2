// The simple picture loader (PCX, raw, TGA) and its colour packer.
#include "engine/render/zGrafix.h"

#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

zCGrafixHandle* zCGrafixHandle::first = nullptr;

namespace {

constexpr size_t kPcxHeader = 128;
constexpr size_t kPcxPalette = 768;
constexpr size_t kTgaHeader = 18;
// Larger files are no pictures this loader was made for.
constexpr int kMaxFileSize = 80 * 1024 * 1024;
// The read buffer kept between loads holds at most this much.
constexpr size_t kKeptReadBuffer = 1024 * 1024;

zTGrafixScreenFormat s_format;
uint8_t s_palette[256 * 4];
bool s_hasPalette = false;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Refuse(const zSTRING& name, const char* why) { zERR_FAULT("U: GFX: " + name + ": " + why); }

// Pixel values have at most 32 bits; deeper formats keep four bytes a pixel.
int BytesPerPixel() { return std::clamp(s_format.pixelDepth / 8, 1, 4); }

// A new image of the screen's depth; null when the sides are out of range.
std::unique_ptr<zTGrafixImage> NewImage(const zSTRING& name, int width, int height) {
    if (width < 1 || height < 1 || width > zGRAFIX_MAX_SIDE || height > zGRAFIX_MAX_SIDE) {
        Refuse(name, "picture size out of range");
        return nullptr;
    }
    auto image = std::make_unique<zTGrafixImage>();
    image->name = name.Upper();
    image->bitsPerPixel = s_format.pixelDepth;
    image->width = width;
    image->height = height;
    // Not cleared: the readers write every pixel or drop the image.
    image->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * BytesPerPixel());
    return image;
}

// One channel scaled to its bit count and put at its position.
uint32_t PackChannel(int value, int bitCount, int shift) {
    if (bitCount <= 0 || bitCount > 8 || shift < 0 || shift > 31) return 0u;
    return static_cast<uint32_t>((value << bitCount) / 256) << shift;
}

// The palette entry among 10 .. 245 nearest to the colour (the first on ties).
uint32_t MatchPalette(int red, int green, int blue) {
    int best = 10, bestDistance = 1 << 30;
    for (int i = 10; i <= 245; ++i) {
        const uint8_t* e = s_palette + i * 4;
        const int d = std::abs(e[0] - red) + std::abs(e[1] - green) + std::abs(e[2] - blue);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint32_t>(best);
}

// Each channel's value scaled and put at its place for the screen format,
// made again only when the format changes.
struct ChannelTables {
    uint32_t red[256], green[256], blue[256];
};
ChannelTables s_channels;
bool s_channelsValid = false;

const ChannelTables& Channels() {
    if (!s_channelsValid) {
        for (int v = 0; v < 256; ++v) {
            s_channels.red[v] = PackChannel(v, s_format.redBits, s_format.redShift);
            s_channels.green[v] = PackChannel(v, s_format.greenBits, s_format.greenShift);
            s_channels.blue[v] = PackChannel(v, s_format.blueBits, s_format.blueShift);
        }
        s_channelsValid = true;
    }
    return s_channels;
}

// GrafixPackColor for many pixels of one picture: the screen format is read
// once, each channel's scaling is a table, and on an 8-bit screen with a
// palette every colour is matched once.
class ColorPacker {
public:
    ColorPacker() : matchPalette(s_format.pixelDepth == 8 && s_hasPalette), channels(Channels()) {}
    uint32_t operator()(uint8_t r, uint8_t g, uint8_t b) {
        if (!matchPalette) return channels.red[r] + channels.green[g] + channels.blue[b];
        const uint32_t key = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
        auto [at, added] = matches.try_emplace(key, 0u);
        if (added) at->second = MatchPalette(r, g, b);
        return at->second;
    }

private:
    bool matchPalette;
    const ChannelTables& channels;
    std::unordered_map<uint32_t, uint32_t> matches;
};

// Stores the low BYTES bytes of the value (little-endian).
inline void StorePixel(uint8_t* to, uint32_t value, size_t bytes) {
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(to, le, bytes);
}

// One PCX token at IN: a byte of 192 or more is a run of (byte & 63) copies
// of the next byte, any other byte one pixel of itself. The caller makes sure
// two bytes can be read; returns the bytes the token takes.
inline size_t PcxToken(const uint8_t* in, uint32_t& value, size_t& run) {
    const uint32_t first = in[0];
    if (first >= 192) {
        run = first & 63u;
        value = in[1];
        return 2;
    }
    run = 1;
    value = first;
    return 1;
}

// The widest stretch the fast loop writes for one token: a run of at most 63
// pixels, stored in blocks of kPcxBlock.
constexpr size_t kPcxBlock = 8;
constexpr size_t kPcxMaxStore = 64;

// Stores of kWide bytes (16, or 32 where the processor has them).
template <typename T, size_t kWide = 16>
[[gnu::always_inline]] inline void FillPcxBlock(uint8_t* to, T pixel) {
    // kWide bytes of the pixel repeated, stored as often as the block needs.
    typedef T Wide __attribute__((vector_size(kWide)));
    const Wide wide = Wide{} + pixel;
    constexpr size_t kBytes = kPcxBlock * sizeof(T);
    constexpr size_t kStore = kBytes < sizeof(Wide) ? kBytes : sizeof(Wide);
    for (size_t at = 0; at < kBytes; at += kStore) std::memcpy(to + at, &wide, kStore);
}

// Run-length decoding into pixels of type T (one, two or four bytes); returns
// the pixels written. While at least two input bytes and kPcxMaxStore output
// pixels are left, every token stores whole blocks without a check per pixel
// (the pixels past a run's end are written again by the runs after it); the
// rest is decoded pixel by pixel with every bound checked.
template <typename T, size_t kWide = 16>
[[gnu::always_inline]] inline size_t DecodePcxRuns(const uint8_t* in, size_t length, const T (&packed)[256],
                                                   uint8_t* out, size_t total) {
    size_t written = 0, at = 0;
    uint32_t value = 0;
    size_t run = 0;
    if (total >= kPcxMaxStore && length >= 2) {
        const size_t fastEnd = total - kPcxMaxStore;
        while (written <= fastEnd && at + 1 < length) {
            at += PcxToken(in + at, value, run);
            const T pixel = packed[value];
            uint8_t* to = out + written * sizeof(T);
            FillPcxBlock<T, kWide>(to, pixel);
            if (run > kPcxBlock) [[unlikely]] {
                for (size_t b = kPcxBlock; b < run; b += kPcxBlock) FillPcxBlock<T, kWide>(to + b * sizeof(T), pixel);
            }
            written += run;
        }
    }
    while (written < total && at < length) {
        value = in[at++];
        run = 1;
        if (value >= 192) {
            run = value & 63u;
            if (at >= length) break;
            value = in[at++];
        }
        run = std::min(run, total - written);
        const T pixel = packed[value];
        for (size_t i = 0; i < run; ++i, ++written) std::memcpy(out + written * sizeof(T), &pixel, sizeof(T));
    }
    return written;
}

// The same for three-byte pixels, pixel by pixel.
size_t DecodePcxRuns24(const uint8_t* in, size_t length, const uint32_t (&packed)[256], uint8_t* out, size_t total) {
    size_t written = 0, at = 0;
    while (written < total && at < length) {
        uint32_t value = in[at++];
        size_t run = 1;
        if (value >= 192) {
            run = value & 63u;
            if (at >= length) break;
            value = in[at++];
        }
        run = std::min(run, total - written);
        const uint32_t pixel = packed[value];
        for (size_t i = 0; i < run; ++i, ++written) std::memcpy(out + written * 3, &pixel, 3);
    }
    return written;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Run-length decoding in two steps on processors with 64-byte vectors and
// byte compression: first, for a group of 64-byte stretches of the runs,
// which bytes start a token is found for a whole stretch at once, and the
// tokens' palette indices and pixel counts are packed into two lists; then
// one loop stores the tokens' pixels. The second loop has no branch on a
// byte's kind and no end per stretch, which in noisy pictures (runs of a
// few pixels) were a wrong guess every few tokens.
//
// A byte of 192 or more at a token start makes the next byte its value,
// whatever that byte is; so in a row of such bytes that begins at a token
// start every second byte is a value. Rows beginning on odd and on even
// places are told apart with one addition (an odd start carries through
// its row and leaves it clear).
constexpr size_t kPcxStretch = 64;
constexpr size_t kPcxStretchesPerGroup = 8;

// The value bytes among a stretch's bytes, given the bytes of 192 or more
// and whether its first byte is the value of a run before it.
[[gnu::always_inline]] inline uint64_t PcxValueBytes(uint64_t high, uint64_t carry) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    high &= ~carry;  // a first byte that is a value starts nothing
    const uint64_t follows = high << 1 | carry;
    const uint64_t oddStarts = high & ~kEven & ~(high << 1);
    const uint64_t evenRows = high + oddStarts;
    return (kEven ^ (evenRows << 1)) & follows;
}

// Decodes whole stretches while the pixels they give (and the block stored
// past the last) fit the picture and a byte after the stretch is left;
// stops at a token start. AT and WRITTEN tell where it stopped.
template <typename T, size_t kWide>
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] void DecodePcxStretches(const uint8_t* in, size_t length,
                                                                               const T (&packed)[256], uint8_t* out,
                                                                               size_t total, size_t& atOut,
                                                                               size_t& writtenOut) {
    typedef uint8_t Bytes __attribute__((vector_size(64)));
    typedef char Chars __attribute__((vector_size(64)));
    typedef long long Sums __attribute__((vector_size(64)));
    alignas(64) uint8_t tokenIndex[kPcxStretch * (kPcxStretchesPerGroup + 1)];
    alignas(64) uint8_t tokenCount[kPcxStretch * (kPcxStretchesPerGroup + 1)];
    size_t at = 0, written = 0;
    uint64_t carry = 0;  // the next stretch's first byte is the value of the run before
    bool more = true;
    while (more) {
        size_t tokens = 0, planned = written;
        for (size_t s = 0; s < kPcxStretchesPerGroup; ++s) {
            // The value of a run at a stretch's last byte is the next byte.
            if (at + kPcxStretch >= length) {
                more = false;
                break;
            }
            Bytes b, next;
            std::memcpy(&b, in + at, sizeof b);
            std::memcpy(&next, in + at + 1, sizeof next);
            const Bytes isRun = reinterpret_cast<Bytes>(b >= 192);
            const uint64_t high = __builtin_ia32_cvtb2mask512(reinterpret_cast<Chars>(isRun));
            const uint64_t starts = ~PcxValueBytes(high, carry);
            const Bytes one = Bytes{} + 1;
            const Bytes value = (next & isRun) | (b & ~isRun);
            const Bytes count = (b & 63 & isRun) | (one & ~isRun);
            const Chars counts = __builtin_ia32_compressqi512_mask(reinterpret_cast<Chars>(count), Chars{}, starts);
            const Sums sums = reinterpret_cast<Sums>(__builtin_ia32_psadbw512(counts, Chars{}));
            const size_t pixels =
                static_cast<size_t>(sums[0] + sums[1] + sums[2] + sums[3] + sums[4] + sums[5] + sums[6] + sums[7]);
            // Every token stores a whole block of up to kPcxMaxStore pixels.
            if (planned + pixels + kPcxMaxStore > total) {
                more = false;
                break;
            }
            const Chars values = __builtin_ia32_compressqi512_mask(reinterpret_cast<Chars>(value), Chars{}, starts);
            std::memcpy(tokenIndex + tokens, &values, sizeof values);
            std::memcpy(tokenCount + tokens, &counts, sizeof counts);
            tokens += static_cast<size_t>(__builtin_popcountll(starts));
            planned += pixels;
            carry = (high >> 63) & (starts >> 63);
            at += kPcxStretch;
        }
        for (size_t k = 0; k < tokens; ++k) {
            const T pixel = packed[tokenIndex[k]];
            uint8_t* to = out + written * sizeof(T);
            FillPcxBlock<T, kWide>(to, pixel);
            const size_t run = tokenCount[k];
            if (run > kPcxBlock) [[unlikely]] {
                for (size_t b = kPcxBlock; b < run; b += kPcxBlock) FillPcxBlock<T, kWide>(to + b * sizeof(T), pixel);
            }
            written += run;
        }
    }
    atOut = at + carry;  // past the value byte of a run ending a stretch
    writtenOut = written;
}

// Whole stretches first, then the rest token by token.
template <typename T, size_t kWide>
[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi2,popcnt")]] size_t DecodePcxRunsStretched(const uint8_t* in,
                                                                                          size_t length,
                                                                                          const T (&packed)[256],
                                                                                          uint8_t* out, size_t total) {
    size_t at = 0, written = 0;
    DecodePcxStretches<T, kWide>(in, length, packed, out, total, at, written);
    return written + DecodePcxRuns<T, kWide>(in + at, length - at, packed, out + written * sizeof(T), total - written);
}

bool HasStretchDecoding() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("popcnt");
    return has;
}
#endif

template <typename T>
size_t DecodePcxRunsNarrow(const uint8_t* in, size_t length, const T (&packed)[256], uint8_t* out, size_t total) {
    return DecodePcxRuns<T>(in, length, packed, out, total);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Four-byte pixels on a processor with 32-byte stores: a block of eight is
// one store instead of two.
[[gnu::target("avx2")]] size_t DecodePcxRuns32Wide(const uint8_t* in, size_t length, const uint32_t (&packed)[256],
                                                   uint8_t* out, size_t total) {
    return DecodePcxRuns<uint32_t, 32>(in, length, packed, out, total);
}

bool HasWideStores() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The PCX runs into an image of the screen's depth.
template <typename T>
size_t DecodePcxInto(const uint8_t* in, size_t length, const uint32_t (&packed)[256], zTGrafixImage& image,
                     size_t total) {
    T narrow[256];
    for (int i = 0; i < 256; ++i) narrow[i] = static_cast<T>(packed[i]);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    constexpr size_t kWide = sizeof(T) == 4 ? 32 : 16;
    if (HasStretchDecoding()) return DecodePcxRunsStretched<T, kWide>(in, length, narrow, image.pixels.data(), total);
    if constexpr (sizeof(T) == 4) {
        if (HasWideStores()) return DecodePcxRuns32Wide(in, length, narrow, image.pixels.data(), total);
    }
#endif
    return DecodePcxRunsNarrow<T>(in, length, narrow, image.pixels.data(), total);
}

zTGrafixImage* ReadPCX(const zSTRING& name, const uint8_t* data, size_t size) {
    if (size < kPcxHeader + kPcxPalette) {
        Refuse(name, "PCX file too short for its header and palette");
        return nullptr;
    }
    const int width = U16(data + 8) + 1;
    const int height = U16(data + 10) + 1;
    auto image = NewImage(name, width, height);
    if (!image) return nullptr;
    const uint8_t* palette = data + size - kPcxPalette;
    uint8_t entries[256 * 4] = {};
    for (int i = 0; i < 256; ++i) {
        entries[i * 4 + 0] = palette[i * 3 + 0];
        entries[i * 4 + 1] = palette[i * 3 + 1];
        entries[i * 4 + 2] = palette[i * 3 + 2];
    }
    SetGrafixPalette(entries);
    const bool indexed = s_format.pixelDepth <= 8;
    uint32_t packed[256];
    if (indexed) {
        for (int i = 0; i < 256; ++i) packed[i] = static_cast<uint32_t>(i);
    } else {
        ColorPacker pack;
        packed[0] = 0;
        for (int i = 1; i < 256; ++i) packed[i] = pack(entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2]);
    }
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The pixel runs end where the palette starts.
    size_t out = 0;
    const uint8_t* runs = data + kPcxHeader;
    const size_t length = size - kPcxPalette - kPcxHeader;
    switch (BytesPerPixel()) {
    case 1: out = DecodePcxInto<uint8_t>(runs, length, packed, *image, total); break;
    case 2: out = DecodePcxInto<uint16_t>(runs, length, packed, *image, total); break;
    case 3: out = DecodePcxRuns24(runs, length, packed, image->pixels.data(), total); break;
    default: out = DecodePcxInto<uint32_t>(runs, length, packed, *image, total); break;
    }
    if (out < total) {
        Refuse(name, "PCX pixel data ends before the picture is complete");
        return nullptr;
    }
    return image.release();
}

zTGrafixImage* ReadRaw(const zSTRING& name, const uint8_t* data, size_t size) {
    const size_t need = static_cast<size_t>(zGRAFIX_RAW_SIDE) * zGRAFIX_RAW_SIDE;
    if (size < need) {
        Refuse(name, "raw picture shorter than 64 x 64 bytes");
        return nullptr;
    }
    auto image = std::make_unique<zTGrafixImage>();
    image->name = name.Upper();
    // The bytes are kept as they are, one per pixel.
    image->bitsPerPixel = 8;
    image->width = zGRAFIX_RAW_SIDE;
    image->height = zGRAFIX_RAW_SIDE;
    image->pixels.assign(data, data + need);
    return image.release();
}

zTGrafixImage* ReadTGA(const zSTRING& name, const uint8_t* data, size_t size) {
    if (size < kTgaHeader) {
        Refuse(name, "TGA file too short for its header");
        return nullptr;
    }
    const int idLength = data[0];
    const int mapType = data[1];
    const int type = data[2];
    const int mapLength = U16(data + 5);
    const int mapBits = data[7];
    const int width = U16(data + 12);
    const int height = U16(data + 14);
    const int bits = data[16];
    const bool mapped = type == 1 && bits == 8 && mapType == 1 && mapBits == 24;
    const bool trueColor = (type == 2 || type == 10) && (bits == 16 || bits == 24 || bits == 32);
    if (!mapped && !trueColor) {
        zERR_FAULT(name + "\nTGA-format not supported !");
        return nullptr;
    }
    size_t in = kTgaHeader + static_cast<size_t>(idLength);
    ColorPacker pack;
    std::vector<uint32_t> colorMap;
    if (mapType == 1) {
        const size_t entryBytes = (static_cast<size_t>(mapBits) + 7) / 8;
        const size_t mapBytes = entryBytes * static_cast<size_t>(mapLength);
        if (in + mapBytes > size) {
            Refuse(name, "TGA colour map runs past the end of the file");
            return nullptr;
        }
        if (mapped) {
            colorMap.resize(static_cast<size_t>(mapLength));
            for (int i = 0; i < mapLength; ++i) {
                const uint8_t* e = data + in + static_cast<size_t>(i) * 3;
                colorMap[static_cast<size_t>(i)] = pack(e[2], e[1], e[0]);
            }
        }
        in += mapBytes;
    }
    auto image = NewImage(name, width, height);
    if (!image) return nullptr;
    const size_t bytes = static_cast<size_t>(bits) / 8;
    const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto pixelValue = [&](const uint8_t* p, uint32_t& value) {
        if (mapped) {
            if (p[0] >= colorMap.size()) return false;
            value = colorMap[p[0]];
        } else if (bits == 16) {
            const int v = p[0] | (p[1] << 8);
            value = pack(static_cast<uint8_t>(((v >> 10) & 31) * 8), static_cast<uint8_t>(((v >> 5) & 31) * 8),
                         static_cast<uint8_t>((v & 31) * 8));
        } else {
            value = pack(p[2], p[1], p[0]);
        }
        return true;
    };
    // The file's rows run bottom-up: its first row is the image's last.
    const size_t pixelBytes = static_cast<size_t>(BytesPerPixel());
    const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
    uint8_t* const pixels = image->pixels.data();
    size_t rowStart = static_cast<size_t>(height - 1) * rowBytes, x = 0;
    auto put = [&](uint32_t value) {
        StorePixel(pixels + rowStart + x * pixelBytes, value, pixelBytes);
        if (++x == static_cast<size_t>(width)) {
            x = 0;
            rowStart -= rowBytes;  // wraps after the top row, when no pixel is left
        }
    };
    size_t out = 0;
    bool truncated = false;
    while (out < total && !truncated) {
        size_t run = 1;
        bool repeat = false;
        if (type == 10) {
            if (in >= size) break;
            const uint8_t packet = data[in++];
            run = (packet & 127u) + 1;
            repeat = (packet & 128u) != 0;
        }
        run = std::min(run, total - out);
        if (repeat) {
            uint32_t value = 0;
            if (in + bytes > size) break;
            if (!pixelValue(data + in, value)) {
                Refuse(name, "TGA colour index outside its colour map");
                return nullptr;
            }
            in += bytes;
            for (size_t i = 0; i < run; ++i) put(value);
            out += run;
            continue;
        }
        // A raw packet (or a raw picture): only as many pixels as the file holds.
        const size_t available = (size - std::min(size, in)) / bytes;
        if (available < run) {
            run = available;
            truncated = true;
        }
        for (size_t i = 0; i < run; ++i, in += bytes) {
            uint32_t value = 0;
            if (!pixelValue(data + in, value)) {
                Refuse(name, "TGA colour index outside its colour map");
                return nullptr;
            }
            put(value);
        }
        out += run;
    }
    if (out != total) {
        Refuse(name, "TGA pixel data ends before the picture is complete");
        return nullptr;
    }
    return image.release();
}

enum class Kind {
    None,
    PCX,
    Raw,
    TGA
};

Kind KindOf(const zSTRING& upper) {
    if (upper.find(".PCX") != std::string::npos) return Kind::PCX;
    if (upper.find(".TEX") != std::string::npos) return Kind::Raw;
    if (upper.find(".TGA") != std::string::npos) return Kind::TGA;
    return Kind::None;
}

// The whole file in one read (the buffer is not cleared first: a short read
// fails the load).
bool ReadWholeFile(const zSTRING& path, bool fromRoot, zTGrafixPixels& bytes) {
    std::unique_ptr<zFILE> file(theObjectFactory ? theObjectFactory->NewFileObject(path) : new zFILE_FILE(path));
    if (!file) return false;
    if (fromRoot) zFILE::ChangeToRootDir(true);
    // The path was given when the object was made; it resolves on the open.
    const bool opened = file->Open(false) == 0;
    if (fromRoot) zFILE::ChangeToRootDir(false);
    if (!opened) return false;
    const int size = file->GetFileSize();
    bool ok = size >= 0 && size <= kMaxFileSize;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = size == 0 || file->Read(bytes.data(), size) == size;
    }
    file->Close();
    return ok;
}

}  // namespace

zTGrafixScreenFormat GrafixFormatFromMasks(int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask) {
    zTGrafixScreenFormat format;
    format.pixelDepth = bitsPerPixel;
    auto channel = [](uint32_t mask, int32_t& bits, int32_t& shift) {
        bits = 0;
        shift = 0;
        if (!mask) return;
        while (!(mask & 1u)) {
            mask >>= 1;
            ++shift;
        }
        while (mask & 1u) {
            mask >>= 1;
            ++bits;
        }
        bits = std::min(bits, 8);
    };
    channel(redMask, format.redBits, format.redShift);
    channel(greenMask, format.greenBits, format.greenShift);
    channel(blueMask, format.blueBits, format.blueShift);
    return format;
}

void SetGrafixScreenFormat(const zTGrafixScreenFormat& format) {
    s_format = format;
    s_channelsValid = false;
}

const zTGrafixScreenFormat& GetGrafixScreenFormat() { return s_format; }

void SetGrafixPalette(const uint8_t* palette) {
    s_hasPalette = palette != nullptr;
    if (palette) std::copy(palette, palette + sizeof(s_palette), s_palette);
}

bool HasGrafixPalette() { return s_hasPalette; }

uint32_t GrafixPackColor(int red, int green, int blue) {
    red = std::clamp(red, 0, 255);
    green = std::clamp(green, 0, 255);
    blue = std::clamp(blue, 0, 255);
    if (s_format.pixelDepth == 8 && s_hasPalette) return MatchPalette(red, green, blue);
    return PackChannel(red, s_format.redBits, s_format.redShift) +
           PackChannel(green, s_format.greenBits, s_format.greenShift) +
           PackChannel(blue, s_format.blueBits, s_format.blueShift);
}

zTGrafixImage* LoadGrafixFromMemory(const zSTRING& name, const uint8_t* data, size_t size) {
    if (!data && size) return nullptr;
    switch (KindOf(name.Upper())) {
    case Kind::PCX: return ReadPCX(name, data, size);
    case Kind::Raw: return ReadRaw(name, data, size);
    case Kind::TGA: return ReadTGA(name, data, size);
    case Kind::None: break;
    }
    Refuse(name, "no picture reader for this name");
    return nullptr;
}

zTGrafixImage* LoadGrafix(const zSTRING& name) {
    const Kind kind = KindOf(name.Upper());
    if (kind == Kind::None) {
        Refuse(name, "no picture reader for this name");
        return nullptr;
    }
    if (kind == Kind::Raw && !zIsNameBelowRoot(name)) {
        Refuse(name, "raw picture name leaves the game's folder");
        return nullptr;
    }
    // The file's bytes go into a buffer kept from one picture to the next
    // (pictures are loaded on the main thread only); a large one is let go.
    static zTGrafixPixels bytes;
    struct Trim {
        ~Trim() {
            if (bytes.capacity() > kKeptReadBuffer) zTGrafixPixels().swap(bytes);
        }
    } trim;
    if (!ReadWholeFile(name, kind == Kind::Raw, bytes)) {
        if (kind == Kind::TGA) zERR_FAULT("U: (zGrafix) File " + name + " not found.");
        else if (kind == Kind::PCX) zERR_FAULT("U: GFX: File " + name + " not found.");
        else Refuse(name, "raw picture not found");
        return nullptr;
    }
    return LoadGrafixFromMemory(name, bytes.data(), bytes.size());
}

// ---- handles -----------------------------------------------------------------------------------------------

zCGrafixHandle::zCGrafixHandle(const zSTRING& fileName) {
    const zSTRING upper = fileName.Upper();
    for (zCGrafixHandle* h = first; h; h = h->next) {
        if (h->image && h->image->name == upper) {
            image = h->image;
            ++image->refCount;
            break;
        }
    }
    if (!image) {
        image = LoadGrafix(fileName);
        if (!image) return;
        image->refCount = 1;
        image->name = upper;
        const zTGrafixScreenFormat& f = s_format;
        // Raw pictures keep their own byte per pixel.
        if (image->bitsPerPixel != 8 || f.pixelDepth == 8)
            image->bitsPerPixel = f.redBits + f.greenBits + f.blueBits + (f.pixelDepth == 32 ? 8 : 0);
    }
    next = first;
    if (first) first->prev = this;
    first = this;
}

zCGrafixHandle::~zCGrafixHandle() {
    if (!image) return;
    if (prev) prev->next = next;
    else first = next;
    if (next) next->prev = prev;
    if (--image->refCount <= 0) delete image;
}
