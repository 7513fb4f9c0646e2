// The compiled mesh reader on arbitrary bytes (lightmaps included), in both
// reading modes; a mesh that loads is written again, ray-tested and lit, and
// read unshared it loses a polygon (which hands its storage blocks to the
// pools; they free each block once the mesh gives its last record back).
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lightmap textures are made by the renderer (its device side keeps texels).
    static zCRnd_D3D* const renderer = new zCRnd_D3D;  // kept for the whole run
    zrenderer = renderer;
    for (const bool shared : {false, true}) {
        auto* mesh = new zCMesh;
        if (mesh->LoadMSH(data, size, shared) && mesh->GetNumPoly() < 5000) {
            std::vector<uint8_t> out;
            mesh->SaveMSH(out);
            zTTraceRayReport report;
            mesh->IntersectRay(zVECTOR3(0, 0, -1000), zVECTOR3(0, 0, 2000), 0x80, report);
            if (!shared && mesh->GetNumPoly() > 0) mesh->DeletePoly(mesh->Poly(0));
            mesh->FillStaticLight(zRGBA(1, 2, 3, 4));
        }
        mesh->Release();
    }
    return 0;
}
