// The wave reader on arbitrary bytes: every image is decoded or refused with
// a reason, never read outside its bytes, never allocated by its header's word.
#include "platform/sound/sound.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::sound::WaveInfo info;
    std::vector<int16_t> samples;
    if (plat::sound::DecodeWave(data, size, info, samples)) {
        if (samples.size() != static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels)) __builtin_trap();
    }
    return 0;
}
