/*
 * Checks the DXT block codec by encoding small images, decoding them again and comparing, and by
 * reading endpoints and indices straight out of the block bytes. Encode and Decode wrap the two
 * codec calls and check the descriptors they fill in. Colour blocks take 8 bytes, and explicit
 * alpha puts 8 more in front of them, which moves the offsets the tests read.
 */
#include "engine/render/zTexConvDXT.h"

#include "engine/render/tests/zTexImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using teximg::Image;

namespace {

// One weight per channel for the colour fit; they add up to 1, with the middle channel counting
// most.
constexpr float kWeights[3] = {0.3086f, 0.6094f, 0.082f};

// The caller provides the output, so the buffer is sized with zDXTBlockBytes before encoding. A
// return of 0 from the encoder means success.
std::vector<uint8_t> Encode(const Image& im, zTDXTMode mode) {
    std::vector<uint8_t> blocks(static_cast<size_t>(zDXTBlockBytes(im.width, im.height, mode.alpha)));
    zTDXTImage src;
    src.width = im.width;
    src.height = im.height;
    src.pitch = im.width * 4;
    src.data = const_cast<uint8_t*>(im.bgra.data());
    zTDXTBlocks desc;
    EXPECT_EQ(EncodeDXTBlocks(src, desc, blocks.data(), mode, kWeights), 0);
    EXPECT_EQ(desc.width, im.width);
    EXPECT_EQ(desc.alphaKind, mode.alpha);
    return blocks;
}

// The alpha kind must be the one used for encoding, since the blocks themselves do not record it.
// The masks describe 32-bit pixels that lie in memory as blue, green, red, alpha.
Image Decode(std::vector<uint8_t>& blocks, int w, int h, zTDXTAlphaKind kind) {
    Image out = teximg::Make(w, h);
    zTDXTBlocks desc;
    desc.width = w;
    desc.height = h;
    desc.alphaKind = kind;
    desc.data = blocks.data();
    zTDXTImage image;
    DecodeDXTBlocks(desc, image, out.bgra.data());
    EXPECT_EQ(image.pitch, w * 4);
    EXPECT_EQ(image.redMask, 0x00FF0000u);
    EXPECT_EQ(image.alphaMask, 0xFF000000u);
    return out;
}

// Puts the value together byte by byte, low byte first, so it does not depend on alignment or on
// the machine's byte order.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is cast before the shift because shifting it as an int could run into the sign bit.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

constexpr zTDXTMode kOpaque{zDXT_COLOR_OPAQUE, zDXT_ALPHA_NONE};
constexpr zTDXTMode kAlphaTest{zDXT_COLOR_ALPHA_TEST, zDXT_ALPHA_NONE};
constexpr zTDXTMode kExplicit{zDXT_COLOR_OPAQUE, zDXT_ALPHA_EXPLICIT};

}  // namespace

TEST(DXTCodec, FlatBlocksTakeTheSingleColourFit) {
    // A colour exactly on a 565 value wins with kind 0: c1 = c0 + 1, all indices 0.
    std::vector<uint8_t> b = Encode(teximg::Flat(4, 4, 255, 0, 255), kOpaque);
    // Red 31, green 0 and blue 31 pack to 0xF81F. With the second endpoint one higher, index 0
    // throughout still gives the first endpoint.
    EXPECT_EQ(U16(&b[0]), 0xF81F);
    EXPECT_EQ(U16(&b[2]), 0xF820);
    EXPECT_EQ(U32(&b[4]), 0u);
    Image back = Decode(b, 4, 4, zDXT_ALPHA_NONE);
    EXPECT_EQ(back.bgra, teximg::Flat(4, 4, 255, 0, 255).bgra);

    // White wraps c0 + 1 to 0: the block is stored swapped and still white.
    b = Encode(teximg::Flat(4, 4, 255, 255, 255), kOpaque);
    EXPECT_EQ(Decode(b, 4, 4, zDXT_ALPHA_NONE).bgra, teximg::Flat(4, 4, 255, 255, 255).bgra);

    // Colours between 565 values: the fit is flagged and every decoded
    // channel lands within one step of the source.
    for (int v : {3, 77, 130, 201}) {
        double pts[16][3];
        for (auto& p : pts) p[0] = p[1] = p[2] = v / 255.0;
        EXPECT_TRUE(FitBlockColours(pts, 16, kWeights, 4, false).singleColour) << v;
        // Eight by four pixels make two blocks, so the loop below goes over 32 pixels and leaves
        // their alpha out.
        b = Encode(teximg::Flat(8, 4, v, v, v), kOpaque);
        const Image d = Decode(b, 8, 4, zDXT_ALPHA_NONE);
        for (int i = 0; i < 32; ++i)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.bgra[4 * i + c], v, 2) << v;
    }
}

TEST(DXTCodec, TwoRepresentableColoursComeBackExact) {
    // With cells of 1 or 2 pixels, each 4 by 4 block holds both colours, eight pixels of each.
    // Their channels are 0 or 255, which 565 stores without loss, so the result can be compared
    // for equality.
    for (int cell : {1, 2}) {
        Image im = teximg::Make(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                (((x / cell) + (y / cell)) % 2 ? teximg::Set(im.At(x, y), 255, 0, 0)
                                               : teximg::Set(im.At(x, y), 0, 255, 255));
        for (zTDXTMode mode : {kOpaque, kExplicit}) {
            std::vector<uint8_t> b = Encode(im, mode);
            EXPECT_EQ(Decode(b, 8, 8, mode.alpha).bgra, im.bgra) << cell;
        }
    }
}

TEST(DXTCodec, ExplicitAlphaRoundsToFourBits) {
    Image im = teximg::Flat(4, 4, 10, 20, 30);
    // 8 and 9 sit on either side of a rounding edge: 8 / 255 * 15 is 0.47 and gives 0, 9 gives
    // 0.53 and so 1.
    const int alpha[16] = {255, 8, 9, 0, 128, 127, 17, 16, 25, 26, 200, 1, 254, 246, 247, 60};
    for (int i = 0; i < 16; ++i) im.bgra[4 * i + 3] = static_cast<uint8_t>(alpha[i]);
    std::vector<uint8_t> b = Encode(im, kExplicit);
    ASSERT_EQ(b.size(), 16u);
    // Two bytes per row, leftmost pixel in the lowest four bits. Pixel 6 is in row 1, so it is
    // read from bytes 2 and 3, shifted down by 8.
    const auto nibble = [&b](int i) { return (U16(&b[2 * (i / 4)]) >> (4 * (i % 4))) & 15; };
    EXPECT_EQ(nibble(0), 15);
    EXPECT_EQ(nibble(1), 0);
    EXPECT_EQ(nibble(2), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nibble(i), static_cast<int>(alpha[i] / 255.0 * 15 + 0.5)) << i;
    const Image d = Decode(b, 4, 4, zDXT_ALPHA_EXPLICIT);
    // 17 spreads 0 to 15 over 0 to 255 exactly, since 15 * 17 = 255.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.bgra[4 * i + 3], 17 * nibble(i)) << i;
}

TEST(DXTCodec, DecodingEqualEndpointsUsesTheThreeColourTable) {
    // c0 = c1 = a 565 grey; indices 0, 1, 2, 3 in turn.
    std::vector<uint8_t> b = {0x10, 0x84, 0x10, 0x84, 0xE4, 0xE4, 0xE4, 0xE4};
    const Image d = Decode(b, 4, 4, zDXT_ALPHA_NONE);
    for (int i = 0; i < 16; ++i) {
        const uint8_t* p = &d.bgra[4 * i];
        if (i % 4 == 3) {
            // In the three-colour table index 3 is the transparent entry, decoded here as magenta
            // with alpha 0; index 2 is the mean of two equal greys and so the same grey.
            EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({255, 0, 255, 0})) << i;
        } else {
            EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({132, 130, 132, 255})) << i;
        }
    }
}

TEST(DXTCodec, AlphaTestBlocks) {
    // Every pixel transparent: endpoints 0 and 1, every index 3.
    std::vector<uint8_t> b = Encode(teximg::Flat(4, 4, 90, 90, 90, 0), kAlphaTest);
    // The first endpoint must not be greater than the second, or index 3 would mean a colour and
    // not a hole.
    EXPECT_EQ(U16(&b[0]), 0x0000);
    EXPECT_EQ(U16(&b[2]), 0x0001);
    EXPECT_EQ(U32(&b[4]), 0xFFFFFFFFu);

    // Holes decode as transparent, everything else opaque and close.
    const Image im = teximg::AlphaHoles(16, 16);
    b = Encode(im, kAlphaTest);
    const Image d = Decode(b, 16, 16, zDXT_ALPHA_NONE);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(d.bgra[4 * i + 3], im.bgra[4 * i + 3]) << i;
}

TEST(DXTCodec, EncodedImagesKeepTheirQuality) {
    struct Case {
        const char* name;
        Image image;
        double minPsnr;
    };
    // Floors about 1.5 dB below what a cluster-fit encoder reaches here.
    const Case cases[] = {
        {"gradient", teximg::Gradient(64, 64), 37.0},
        {"checker", teximg::Checker(64, 64, 3), 39.5},
        {"noise", teximg::Noise(64, 64, 7), 20.3},
        {"odd size", teximg::Gradient(13, 6), 22.6},
    };
    for (const Case& c : cases)
        for (zTDXTMode mode : {kOpaque, kExplicit}) {
            std::vector<uint8_t> b = Encode(c.image, mode);
            const Image d = Decode(b, c.image.width, c.image.height, mode.alpha);
            EXPECT_GT(teximg::Psnr(c.image.bgra.data(), d.bgra.data(), c.image.bgra.size() / 4), c.minPsnr)
                << c.name << " alpha kind " << mode.alpha;
            if (mode.alpha == zDXT_ALPHA_NONE) {
                // A hole in an opaque image would come from index 3 in a three-colour block, so
                // the alpha of each pixel is checked.
                for (size_t i = 0; i < d.bgra.size(); i += 4) ASSERT_EQ(d.bgra[i + 3], 255) << c.name;
            }
            // Explicit-alpha colour blocks are four-colour blocks unless every
            // index picks an endpoint.
            if (mode.alpha == zDXT_ALPHA_EXPLICIT) {
                // Steps over 16-byte blocks: alpha in bytes 0 to 7, endpoints at 8 and 10, indices
                // at 12. Indices 0 and 1 name the endpoints in both tables, so a block using no
                // others may have its endpoints in either order.
                for (size_t at = 0; at < b.size(); at += 16) {
                    const uint32_t bits = U32(&b[at + 12]);
                    bool endpointsOnly = true;
                    for (int i = 0; i < 16; ++i) endpointsOnly = endpointsOnly && ((bits >> (2 * i)) & 3) < 2;
                    EXPECT_TRUE(U16(&b[at + 8]) > U16(&b[at + 10]) || endpointsOnly) << c.name << " block " << at;
                }
            }
        }
}
