// A box that stands in for an item's visual in the item screen tests and
// the item screen benchmark: a progressive mesh, as an item's mesh file
// loads.
#pragma once

#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"

namespace itembox {

// A closed box, 2 x half units a side, around the origin; its material
// takes the texture of that name when one is given. One reference for the
// caller.
inline zCProgMeshProto* MakeBox(const char* materialName, const char* textureName = nullptr, float half = 10.0f) {
    zCMaterial* material = pmtest::Material(materialName);
    if (textureName) material->SetTexture(zSTRING(textureName));
    zCMesh* source = pmtest::Cube(material, half);
    material->Release();
    auto* box = new zCProgMeshProto;
    box->SetObjectName(zSTRING(materialName) + ".3DS");
    zCProgMeshBuild::Build(source, box, nullptr, zCProgMeshBuild::NO_LOD);
    box->CreateVertexBuffer();
    source->Release();
    return box;
}

}  // namespace itembox
