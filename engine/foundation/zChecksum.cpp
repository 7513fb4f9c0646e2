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
static_assert(kCrc16Table[1] == 0xC0C1u && kCrc16Table[255] == 0x4040u);

}  // namespace

uint32_t CRC32Update(const void* data, size_t count, uint32_t crc) {
    if (!data) return crc;
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < count; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint16_t CRC16Update(const void* data, size_t count, uint16_t crc) {
    if (!data) return crc;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>(kCrc16Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}
