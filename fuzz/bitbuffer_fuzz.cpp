// The bit buffer's readers on arbitrary data: the first bytes choose the
// reads, the rest is the buffer's content.
#include "engine/foundation/zBuffer.h"

#include <cstddef>
#include <cstdint>

// The first byte modulo 32 gives the number of reads, 0 to 31, with one script byte each; an input
// too short for its script is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t ops = data[0] % 32;
    if (size < 1 + ops) return 0;
    const uint8_t* script = data + 1;
    zCBuffer buffer;
    buffer.WriteBytes(data + 1 + ops, static_cast<int>(size - 1 - ops));
    buffer.Rewind();
    for (size_t i = 0; i < ops; ++i) {
        // The low three bits choose the read and the upper five are its argument: 0x29 gives case
        // 1 with argument 5, so ReadByteBits(5).
        const int arg = script[i] >> 3;
        switch (script[i] & 7) {
        case 0: buffer.ReadValueBits(arg + 1); break;
        case 1: buffer.ReadByteBits(arg % 9); break;
        case 2: buffer.ReadShortBits(arg % 17); break;
        case 3: buffer.ReadFloatBits(32); break;
        case 4: (void)buffer.GetText(); break;
        // The argument is at most 31, so the 40 bytes suffice.
        case 5: { uint8_t out[40]; buffer.ReadBytes(out, arg % 41); break; }
        case 6: buffer.SetPosBytes(arg); break;
        case 7: { uint8_t out[8]; buffer.ReadBits(out, static_cast<unsigned>(arg % 65)); break; }
        }
    }
    return 0;
}
