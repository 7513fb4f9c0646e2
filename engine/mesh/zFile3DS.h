// 3D Studio files (".3DS"): the importer that turns the triangle meshes,
// texture coordinates and materials of such a file into a zCMesh, and the
// exporter that writes a mesh back in the same chunk format so that a level
// can be edited again in the modelling tool.
//
// A 3DS file is a tree of chunks: u16 id, u32 length (header included),
// little-endian, then the chunk's data and sub-chunks. Every file read here
// is outside input: chunk lengths must stay inside their parent and the
// file, and damage refuses the file with one Fault (the mesh is left empty).
#pragma once

#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCMesh;

// Reads the file of that name (relative to the current directory, usually
// "DIR_MESHES") into the mesh: vertices welded within 0.01, flat corner
// normals, default lighting, the mesh named after the file. False with a
// Fault when the file is missing, unsafe or damaged (the mesh is then empty).
// The switch "ZLOAD3DSOLDMETHOD" welds the last object linearly instead of
// through the sorted vertex index.
bool Load3dsFile(const zSTRING& fileName, zCMesh* mesh);

// The same on bytes in memory. sortedWeld: the last object is welded
// through the sorted vertex index.
bool Load3dsFromMemory(const uint8_t* data, size_t size, zCMesh* mesh, const zSTRING& meshName, bool sortedWeld = true);

// Writes the mesh as "<base name>.3DS" into "DIR_MESHES" (an existing file is
// replaced only when the new one was written whole). The name is reduced to
// its base name; names with separators, drive letters or ".." are refused.
// False with a Fault when refused or when writing fails. Polygons of
// untextured materials lose their texture coordinates and textured materials
// take their texture's average colour (as the file stores them).
bool Save3dsFile(const zSTRING& fileName, zCMesh* mesh);

// The file's bytes in memory (same changes to the mesh as Save3dsFile).
void Save3dsToMemory(zCMesh* mesh, std::vector<uint8_t>& out);

// The number of leaves of the exporter's partition along x for a mesh of
// that many vertices: the smallest power of two at least numVert / 15,
// within 512 ... 8192.
int Export3dsLeafCount(int numVert);
