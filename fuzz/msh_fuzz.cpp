// The compiled mesh reader on arbitrary bytes; a mesh that loads is written
// again and ray-tested.
#include "engine/mesh/zMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* mesh = new zCMesh;
    if (mesh->LoadMSH(data, size) && mesh->GetNumPoly() < 5000) {
        std::vector<uint8_t> out;
        mesh->SaveMSH(out);
        zTTraceRayReport report;
        mesh->IntersectRay(zVECTOR3(0, 0, -1000), zVECTOR3(0, 0, 2000), 0x80, report);
    }
    mesh->Release();
    return 0;
}
