// The importer of levels in the BSP format on arbitrary bytes, light
// entities included (read into a list; no world is made per input).
#include "engine/mesh/zBspLevelImport.h"
#include "engine/mesh/zMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* mesh = new zCMesh;
    std::vector<zTBspLevelLight> lights;
    if (LoadQuakeBspFromMemory(data, size, mesh, nullptr, "FUZZ.BSP", &lights) && mesh->GetNumPoly() > 0 &&
        mesh->GetNumPoly() < 300) {
        mesh->ComputeFeatureNormals(0);
        mesh->ConvertTrisToPolys(false);
    }
    mesh->Release();
    return 0;
}
