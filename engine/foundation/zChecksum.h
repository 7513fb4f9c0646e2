// Checksums: the standard CRC-32 (IEEE 802.3, reflected, as used by zip) and
// CRC-16/ARC. The CRC-32 of an upper-case name is also the engine's name hash.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC-32 over `count` bytes. Starting from 0 gives the standard
// checksum; the result may be passed in again to extend it over more pieces.
// A null pointer leaves the running value unchanged.
uint32_t CRC32Update(const void* data, size_t count, uint32_t crc);

// Continues a CRC-16/ARC (no inversion before or after). Null leaves it unchanged.
uint16_t CRC16Update(const void* data, size_t count, uint16_t crc);

class zCCRC32 {
public:
    void Reset() { value = 0; }
    void AddData(const void* data, size_t count) { value = CRC32Update(data, count, value); }
    uint32_t GetValue() const { return value; }

private:
    uint32_t value = 0;
};

class zCCRC16 {
public:
    void Reset() { value = 0; }
    void AddData(const void* data, size_t count) { value = CRC16Update(data, count, value); }
    uint16_t GetValue() const { return value; }

private:
    uint16_t value = 0;
};
