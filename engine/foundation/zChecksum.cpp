#include "engine/foundation/zChecksum.h"

#include <array>

namespace {

// Both tables are the standard reflected tables of their polynomials.
template <class T, T Poly>
constexpr std::array<T, 256> MakeReflectedTable() {
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T value = static_cast<T>(i);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<T>((value >> 1) ^ Poly) : static_cast<T>(value >> 1);
        table[i] = value;
    }
    return table;
}

constexpr auto kCrc32Table = MakeReflectedTable<uint32_t, 0xEDB88320u>();
constexpr auto kCrc16Table = MakeReflectedTable<uint16_t, 0xA001u>();

static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

// Tables for eight bytes a step: table k gives the effect of a byte followed
// by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlicingTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    tables[0] = kCrc32Table;
    for (unsigned i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ kCrc32Table[tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr auto kCrc32Slices = MakeSlicingTables();
static_assert(kCrc16Table[1] == 0xC0C1u && kCrc16Table[255] == 0x4040u);

}  // namespace

uint32_t CRC32Update(const void* data, size_t count, uint32_t crc) {
    if (!data) return crc;
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    // Eight bytes a step (little-endian assembly of the words, so the result
    // does not depend on the host's byte order), then the rest bytewise.
    for (; count >= 8; count -= 8, bytes += 8) {
        const uint32_t low = crc ^ (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                    uint32_t(bytes[3]) << 24);
        const uint32_t high =
            uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
        crc = kCrc32Slices[7][low & 0xFF] ^ kCrc32Slices[6][(low >> 8) & 0xFF] ^
              kCrc32Slices[5][(low >> 16) & 0xFF] ^ kCrc32Slices[4][low >> 24] ^ kCrc32Slices[3][high & 0xFF] ^
              kCrc32Slices[2][(high >> 8) & 0xFF] ^ kCrc32Slices[1][(high >> 16) & 0xFF] ^
              kCrc32Slices[0][high >> 24];
    }
    for (; count > 0; --count, ++bytes) crc = kCrc32Table[(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint16_t CRC16Update(const void* data, size_t count, uint16_t crc) {
    if (!data) return crc;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>(kCrc16Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
