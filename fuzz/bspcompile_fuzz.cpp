// The level compile on arbitrary meshes: bytes are read as a compiled mesh
// file; a mesh that loads is compiled into an outdoor and an indoor tree,
// each written as a compiled block, read back and queried with a ray.
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* mesh = new zCMesh;
    if (mesh->LoadMSH(data, size, false) && mesh->GetNumPoly() < 3000) {
        for (const auto mode : {zCBspTree::zBSP_MODE_OUTDOOR, zCBspTree::zBSP_MODE_INDOOR}) {
            zCBspTree tree;
            tree.Build(mesh, mode);
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            tree.TraceRay(zVECTOR3(-1000, 500, -1000), zVECTOR3(1000, -500, 1000), 0x462, hit, poly, nullptr);
            std::vector<uint8_t> block;
            tree.SaveBIN(block);
            zCBspTree loaded;
            size_t consumed = 0;
            if (loaded.LoadBIN(block.data(), block.size(), 0, consumed)) loaded.RelinkSectorMaterials();
        }
    }
    mesh->Release();
    return 0;
}
