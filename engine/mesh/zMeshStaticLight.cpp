// One static light baked into a level component's mesh: the light is taken
// into the object's space, shadow rays run in the world.
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"

void zCMesh::ApplyStaticLight(const zCVobLight& light, const zMATRIX4& objectMatrix, zCWorld* world) {
    const zVECTOR3 lightPos = objectMatrix.InverseRigid() * light.GetWorldPos();
    zCPolygon::ClearStaticLightShadowCache();
    for (zCPolygon* poly : polyList)
        if (poly) poly->ApplyStaticLight(light, lightPos, objectMatrix, world);
}
