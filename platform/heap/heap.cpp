#include "platform/heap/heap.h"

#include <climits>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace plat {

// A zero-byte request still yields a distinct block, as the engine expects.
void* HeapAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* HeapRealloc(void* block, std::size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void HeapFree(void* block) { std::free(block); }

bool HeapKeepFreedMemory(std::size_t keptBytes, std::size_t largeBlockBytes) {
#if defined(__GLIBC__)
    const auto clamp = [](std::size_t v) { return static_cast<int>(v > INT_MAX ? INT_MAX : v); };
    // Both settings together: giving either one fixes the other as well
    // (glibc then stops adapting them to the blocks freed so far).
    const bool kept = mallopt(M_TRIM_THRESHOLD, clamp(keptBytes)) == 1;
    const bool large = mallopt(M_MMAP_THRESHOLD, clamp(largeBlockBytes)) == 1;
    return kept && large;
#else
    (void)keptBytes;
    (void)largeBlockBytes;
    return false;
#endif
}

}  // namespace plat
