// The program-wide block pools of the geometry records: polygon vertices,
// vertex features, polygons and the records of the BSP builder. Each pool
// hands out blocks of one record from chunks of 65536 / record size blocks,
// made on demand. With the pools switched off (zCBlockPool::SetPoolsDisabled,
// the "ZNOMEMPOOL" switch) records come from the plain heap.
//
// A mesh that read its records into one block of its own hands that block to
// the pool (AdoptBlock) when it starts editing: from then on each record is an
// ordinary pool record that returns to the pool when it is deleted.
#pragma once

#include "engine/foundation/zMemory.h"

#include <cstddef>

// Room for one record of the BSP builder (a zCBspBuildNode, checked where
// the pool is made).
inline constexpr size_t zBSP_BUILDER_RECORD_BYTES = 160;

zCBlockPool& zPolyVertexPool();
zCBlockPool& zPolyFeaturePool();
zCBlockPool& zPolygonPool();
zCBlockPool& zBspBuilderPool();

// Memory for count records of the pool's size in one piece, for block storage
// that may later be handed to the pool. Elements sit at the record size apart.
void* zAllocPoolBlock(const zCBlockPool& pool, size_t count);
// Gives the block to the pool: the memory lives until the pool goes, and
// records in it that are freed later join the pool's free list.
void zAdoptPoolBlock(zCBlockPool& pool, void* block, size_t count);
// Frees a block that was never handed to the pool.
void zFreePoolBlock(void* block);

struct zCPolyVertex;
// Ends count vertices of a block that was never handed to the pool and frees
// the block: the frame's transforms that name one of them are let go (what
// each vertex's destructor does), by walking the frame pool when it holds
// fewer transforms than the block has vertices.
void zFreeVertexBlock(zCPolyVertex* block, size_t count);
