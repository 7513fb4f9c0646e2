// Mesh processing: vertex normals per polygon corner and light fills.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"

#include <cmath>
#include <unordered_map>

namespace {

float AngleDegrees(const zVECTOR3& a, const zVECTOR3& b) {
    const float dot = a * b;
    if (dot > 1.0f) return 0.0f;
    if (dot < -1.0f) return 180.0f;
    return std::acos(dot) * 57.29578f;
}

}  // namespace

void zCMesh::ComputeFeatureNormals(int mode) {
    // Polygons per vertex, so that neighbours are found without a full scan.
    std::unordered_map<const zCPolyVertex*, std::vector<zCPolygon*>> users;
    if (mode != 2)
        for (zCPolygon* poly : polyList)
            for (int k = 0; k < poly->GetNumVertices(); ++k) users[poly->GetPolyVertex(k)].push_back(poly);

    for (zCPolygon* f : polyList) {
        const zVECTOR3 n = f->GetNormal();
        for (int k = 0; k < f->GetNumVertices(); ++k) f->GetFeature(k)->normal = n;
        if (mode == 2) continue;
        const zCMaterial* material = f->GetMaterial();
        const bool sector = (f->flags & zCPolygon::FLAG_SECTOR_POLY) != 0;
        if (mode == 0 && !(material && (material->GetFlag(zCMaterial::FLAG_SMOOTH) || sector))) continue;
        for (int k = 0; k < f->GetNumVertices(); ++k) {
            zVECTOR3 sum = n;
            for (zCPolygon* a : users[f->GetPolyVertex(k)]) {
                if (a == f) continue;
                if (mode == 0) {
                    if (a->GetMaterial() != material) continue;
                    const float threshold = material->smoothAngle;
                    if (!(AngleDegrees(n, a->GetNormal()) < threshold)) continue;
                }
                sum += a->GetNormal();
            }
            const float length = sum.Length();
            if (mode == 1) {
                sum *= 1.0f / (length > 0.0f ? length : 0.000001f);
            } else {
                sum = length > 0.0f ? sum * (1.0f / length) : n;
            }
            f->GetFeature(k)->normal = sum;
        }
    }
}

void zCMesh::ResetStaticLight() {
    for (zCPolygon* poly : polyList) poly->ClearStaticLight();
}

void zCMesh::FillStaticLight(const zRGBA& colour) {
    for (zCPolygon* poly : polyList) poly->SetStaticLight(colour);
}

void zCMesh::FillDynamicLight(const zRGBA& colour) {
    for (zCPolygon* poly : polyList) poly->SetDynamicLight(colour);
}

void zCMesh::CopyStaticToDynamicLight() {
    for (zCPolygon* poly : polyList) poly->ResetDynamicLight();
}
