// The process heap behind the engine's allocator interface.
// Allocate, resize keeping the contents, release; null on failure.
#pragma once

#include <cstddef>

namespace plat {

void* HeapAlloc(std::size_t bytes);
void* HeapRealloc(void* block, std::size_t bytes);
void HeapFree(void* block);

}  // namespace plat
