// The 3DS importer on arbitrary bytes; a mesh that loads is written again by
// the exporter and that file read back, and its triangles merged as the
// loading by name does.
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Texture names in the file are not looked up on disk here.
    zCTexture::texturesEnabled = 0;
    auto* mesh = new zCMesh;
    if (Load3dsFromMemory(data, size, mesh, "FUZZ.3DS") && mesh->GetNumPoly() > 0 && mesh->GetNumPoly() < 5000) {
        std::vector<uint8_t> out;
        Save3dsToMemory(mesh, out);
        auto* again = new zCMesh;
        Load3dsFromMemory(out.data(), out.size(), again, "AGAIN.3DS");
        again->Release();
        if (mesh->GetNumPoly() < 300) mesh->ConvertTrisToPolys(false);
    }
    mesh->Release();
    return 0;
}
