// The step after lightmap generation: the mesh's lightmap flag and the
// packing of the many small lightmaps into shared pages.
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderer.h"

#include <unordered_set>

bool zCMesh::s_packLightmaps = true;

int zCMesh::PostProcessLightmaps() {
    std::unordered_set<const zCLightMap*> seen;
    for (const zCPolygon* poly : polyList)
        if (const zCLightMap* lightmap = poly->GetLightMap()) seen.insert(lightmap);
    hasLightmaps = seen.empty() ? 0 : 1;
    // Pages are textures of the renderer: without one the lightmaps keep
    // their own.
    if (!seen.empty() && zrenderer && s_packLightmaps) CombineLightmaps();
    return static_cast<int>(seen.size());
}
