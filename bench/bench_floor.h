// A flat floor for the benchmarks that need a world with a level: one
// horizontal quad as the world's level component, compiled when asked so
// that rays and box queries go through the world's tree.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWorld.h"

namespace benchfloor {

// The quad from (x0, z0) to (x1, z1) at height y, facing up.
inline void InsertFloor(zCWorld& world, float x0, float z0, float x1, float z1, float y) {
    auto* material = new zCMaterial("FLOOR");
    auto* mesh = new zCMesh;
    bsptest::AddQuad(mesh, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0}, material);
    mesh->CalcBBox3D(true);
    auto* compo = new zCVobLevelCompo;
    world.InsertVob(compo);
    compo->SetVisual(mesh);
    compo->Release();
    mesh->Release();
    material->Release();
}

inline void CompileFloor(zCWorld& world, float x0, float z0, float x1, float z1, float y) {
    InsertFloor(world, x0, z0, x1, z1, y);
    world.CompileWorld(0, 1.0f, 1, 0, nullptr);
}

}  // namespace benchfloor
