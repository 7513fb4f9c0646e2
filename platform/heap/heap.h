// The process heap behind the engine's allocator interface.
// Allocate, resize keeping the contents, release; null on failure.
#pragma once

#include <cstddef>

namespace plat {

void* HeapAlloc(std::size_t bytes);
void* HeapRealloc(void* block, std::size_t bytes);
void HeapFree(void* block);

// Freed memory stays with the process for reuse, up to keptBytes at the top
// of the heap, instead of going back to the system at each release; blocks
// below largeBlockBytes come from the heap too (not from mappings of their
// own, which the system hands back zeroed and page by page at every use).
// A level freed and loaded again then reuses its memory without page faults.
// False where the heap cannot be tuned (the policy then simply does not hold).
bool HeapKeepFreedMemory(std::size_t keptBytes, std::size_t largeBlockBytes);

}  // namespace plat
