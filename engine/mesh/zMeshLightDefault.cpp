// Default lighting of imported meshes and corner normals smoothed over the
// level's polygons.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zVobLight.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

void zCMesh::LightDefault(const zMATRIX4* matrix) {
    struct DefaultLight {
        float range;
        uint8_t grey;
        zVECTOR3 position;
    };
    static const DefaultLight kLights[4] = {{1100.0f, 255, zVECTOR3(-400, 100, 400)},
                                            {1100.0f, 255, zVECTOR3(400, 50, 400)},
                                            {1000.0f, 205, zVECTOR3(400, 300, -400)},
                                            {1100.0f, 205, zVECTOR3(-400, -50, -400)}};
    std::vector<zCVobLight*> lights;
    for (const DefaultLight& d : kLights) {
        auto* light = new zCVobLight;
        light->GetLightData().color = zRGBA(d.grey, d.grey, d.grey, 255);
        light->ChangeRange(d.range, true);
        light->SetWorldPos(d.position);
        lights.push_back(light);
    }
    for (zCPolygon* poly : polyList) {
        poly->ClearStaticLight();
        poly->ResetDynamicLight();
    }
    const zMATRIX4 inverse = matrix ? matrix->InverseRigid() : zMATRIX4::Identity;
    // A polygon out of every light's reach gets nothing from the lights but
    // the reset done above. With features of its own (none shared through
    // the mesh's feature block) it is left out: large meshes (terrain) lie
    // mostly beyond these small lights. The reach is generous: the lights'
    // distance measure is at most 7 % below the true distance.
    std::vector<zCPolygon*> reached;
    zCPolygon* const* polys = polyList.data();
    int count = GetNumPoly();
    if (numFeat == 0) {
        zVECTOR3 at[4];
        float reach2[4];
        for (int k = 0; k < 4; ++k) {
            at[k] = matrix ? inverse * kLights[k].position : kLights[k].position;
            const float reach = kLights[k].range * 1.25f + 1.0f;
            reach2[k] = reach * reach;
        }
        reached.reserve(polyList.size());
        for (zCPolygon* poly : polyList) {
            bool near = false;
            for (int c = 0; c < poly->GetNumVertices() && !near; ++c) {
                const zVECTOR3& p = poly->GetVertex(c);
                for (int k = 0; k < 4 && !near; ++k) {
                    const zVECTOR3 d = p - at[k];
                    // Not finite: let the lights decide as before.
                    const float d2 = d * d;
                    near = !(d2 > reach2[k]);
                }
            }
            if (near) reached.push_back(poly);
        }
        polys = reached.data();
        count = static_cast<int>(reached.size());
    }
    if (count > 0) zCPolygon::ApplyLights(lights, polys, count, matrix ? &inverse : nullptr);
    for (zCPolygon* poly : polyList)
        for (int k = 0; k < poly->GetNumVertices(); ++k)
            poly->GetFeature(k)->staticLight = poly->GetFeature(k)->dynamicLight;
    for (zCVobLight* light : lights) light->Release();
}

namespace {

float AngleBetween(const zVECTOR3& a, const zVECTOR3& b) {
    const float dot = a * b;
    if (dot > 1.0f) return 0.0f;
    if (dot < -1.0f) return 180.0f;
    return std::acos(dot) * 57.29578f;
}

// The smoothing limit of a polygon in mode 0, or a negative value when it
// does not smooth.
float SmoothLimit(const zCPolygon* poly) {
    const zCMaterial* material = poly->GetMaterial();
    if (!material) return -1.0f;
    const bool sector = poly->IsSectorPoly();
    if (!material->GetFlag(zCMaterial::FLAG_SMOOTH) && !sector) return -1.0f;
    return sector ? 60.0f : material->smoothAngle;
}

}  // namespace

void zCMesh::ComputeFeatureNormals(int mode, const zCBspTree* tree) {
    if (!tree || mode == 2) {
        ComputeFeatureNormals(mode);
        return;
    }
    UnshareFeatures();
    // Plane normals first: the smoothing reads the original ones.
    for (zCPolygon* f : polyList)
        for (int k = 0; k < f->GetNumVertices(); ++k) f->GetFeature(k)->normal = f->GetNormal();
    std::vector<zCPolygon*> found;
    for (zCPolygon* f : polyList) {
        const zVECTOR3 n = f->GetNormal();
        float ownLimit = 0.0f;
        if (mode == 0) {
            ownLimit = SmoothLimit(f);
            if (ownLimit < 0.0f) continue;
        }
        // The polygon's box grown by half about its centre; a flat extent is
        // widened by 1 on each side (mode 0 only in x and z).
        zTAlignedBox3D box = f->ComputeBounds();
        const zVECTOR3 centre = (box.mins + box.maxs) * 0.5f;
        zVECTOR3 half = (box.maxs - box.mins) * 0.75f;
        for (int axis = 0; axis < 3; ++axis)
            if (half[axis] == 0.0f && (mode == 1 || axis != 1)) half[axis] = 1.0f;
        box = zTAlignedBox3D(centre - half, centre + half);
        found.clear();
        tree->GatherPolysInBox(box, found);
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (int k = 0; k < f->GetNumVertices(); ++k) {
            const zCPolyVertex* vertex = f->GetPolyVertex(k);
            zVECTOR3 sum = n;
            for (const zCPolygon* a : found) {
                if (a == f || !a->ContainsVertex(vertex)) continue;
                if (mode == 0) {
                    const float limit = SmoothLimit(a);
                    if (limit < 0.0f) continue;
                    if (!(AngleBetween(n, a->GetNormal()) < std::max(ownLimit, limit))) continue;
                }
                sum += a->GetNormal();
            }
            const float length = sum.Length();
            if (mode == 1) sum *= 1.0f / (length > 0.0f ? length : 0.000001f);
            else sum = length > 0.0f ? sum * (1.0f / length) : n;
            f->GetFeature(k)->normal = sum;
        }
    }
}
