// The progressive mesh reader on arbitrary bytes; a mesh that loads is
// written again, ray-tested, turned back into a static mesh and walked at
// every detail level.
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Loads the bytes as a progressive mesh and, only if that succeeds, saves it, shoots two rays
// through it, converts it, builds index remaps and transforms its positions. The mesh is released
// whether or not it loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* pm = new zCProgMeshProto;
    if (pm->LoadMRM(data, size)) {
        std::vector<uint8_t> out;
        pm->SaveMRM(out);
        zTTraceRayReport report;
        pm->IntersectRay(zVECTOR3(0, 1000, 0), zVECTOR3(0, -2000, 0), 0x0080, report);
        pm->IntersectRay(zVECTOR3(-1000, 0, 0), zVECTOR3(2000, 0, 0), 0x0400 | 0x1000, report);
        // Larger meshes skip the conversion, which bounds the work one input can cause.
        if (pm->GetNumTriangles() < 5000) {
            zCMesh* mesh = pm->CreateStaticMesh();
            mesh->Release();
        }
        std::vector<uint16_t> remap, indices;
        // The step count comes from the first submesh alone but drives the loop for all of them;
        // with 100 steps, only 0 to 63 are walked.
        const int steps = pm->numSubMeshes > 0 ? pm->subMeshes[0].lodSteps.num : 0;
        for (int n = 0; n < steps && n < 64; ++n) {
            zTProgMeshLod lod;
            lod.numVertices = lod.numVerticesLow = n;
            for (int s = 0; s < pm->numSubMeshes; ++s) {
                int tris = 0, wedges = 0, low = 0;
                // BuildRemap gets only counts that GetSubMeshCounts has just filled in and
                // accepted for this submesh and level.
                if (pm->GetSubMeshCounts(s, lod, tris, wedges, low)) pm->BuildRemap(s, tris, wedges, remap, indices);
            }
        }
        std::vector<zVECTOR3> moved;
        // Wind is set through the class rather than this mesh, and must be in place before the
        // transform that follows.
        zCProgMeshProto::SetWind(zVECTOR3(1, 0, 1), 2.0f, 2);
        pm->TransformPositions(nullptr, 8, 0.5f, 2.0f, moved);
    }
    pm->Release();
    return 0;
}
