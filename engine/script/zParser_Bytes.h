// Little-endian reading and writing of the script machine's files (the
// compiled script file and the parse cache). Every read is checked against
// the end of the data; a failed read leaves its target unchanged.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <cstring>
#include <vector>

class zCScriptByteReader {
public:
    zCScriptByteReader(const uint8_t* d, size_t n) : data(d), size(n) {}

    bool Int(int32_t& v) {
        if (size - pos < 4) return false;
        std::memcpy(&v, data + pos, 4);
        pos += 4;
        return true;
    }
    bool Byte(uint8_t& v) {
        if (size - pos < 1) return false;
        v = data[pos++];
        return true;
    }
    bool U16(uint16_t& v) {
        if (size - pos < 2) return false;
        v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return true;
    }
    bool Word(uint32_t& v) {
        int32_t i;
        if (!Int(i)) return false;
        v = static_cast<uint32_t>(i);
        return true;
    }
    // The characters up to the next line feed; trailing carriage returns are
    // dropped. False when no line feed follows.
    bool Line(zSTRING& out) {
        const void* lf = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
        if (!lf) return false;
        const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - data);
        size_t len = end - pos;
        while (len > 0 && data[pos + len - 1] == '\r') --len;
        out.assign(reinterpret_cast<const char*>(data + pos), len);
        pos = end + 1;
        return true;
    }
    size_t Remaining() const { return size - pos; }
    const uint8_t* Here() const { return data + pos; }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

inline void zScriptPutInt(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

inline void zScriptPutLine(std::vector<uint8_t>& out, const zSTRING& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back('\n');
}
