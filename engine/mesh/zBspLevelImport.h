// Levels compiled in the published BSP format of version 29 (a header of one
// version word and 15 lump directory entries): the world model's faces
// become polygons of a mesh, scaled by 3.4 and turned into the engine's axes
// ((x, y, z) becomes (x, z, y)), with one of three flat-coloured materials
// by their facing (".BSPMat1" walls along x, ".BSPMat2" floors and ceilings,
// ".BSPMat3" walls along z); the light entities become static lights of a
// world. Files are outside input: lumps, counts and edge and vertex indices
// are checked, and damage refuses the file with one Fault.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCMesh;
class zCWorld;

// A light entity in engine space.
struct zTBspLevelLight {
    zVECTOR3 position{0, 0, 0};
    float range = 884.0f;
};

// Reads the file of that name from "DIR_MESHES" into the mesh; with a world
// its light entities are inserted into it as static lights. False with a
// Fault when the file is missing or damaged (the mesh is then empty).
bool LoadQuakeBsp(const zSTRING& fileName, zCMesh* mesh, zCWorld* world);

// The same on bytes in memory; the light entities are read when a world or
// a list for them is given.
bool LoadQuakeBspFromMemory(const uint8_t* data, size_t size, zCMesh* mesh, zCWorld* world, const zSTRING& meshName,
                            std::vector<zTBspLevelLight>* lights = nullptr);

// The light entities of an entity text.
std::vector<zTBspLevelLight> ReadBspLevelLights(const zSTRING& entities);
