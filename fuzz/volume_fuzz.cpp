// The volume layer's checks on arbitrary volume images: every image is
// accepted or refused, never read outside its bytes.
#include "platform/volume/volume.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::volume::CheckImage(data, size);
    return 0;
}
