#include "platform/heap/heap.h"

#include <cstdlib>

namespace plat {

// A zero-byte request still yields a distinct block, as the engine expects.
void* HeapAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* HeapRealloc(void* block, std::size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void HeapFree(void* block) { std::free(block); }

}  // namespace plat
