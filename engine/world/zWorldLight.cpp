// Static lighting of a world: every corner of the level (or of its level
// components while it has no compiled tree) receives the light of the
// world's static lights, with shadows found by rays through the world.
// Outdoor levels are lit by the sun alone.
#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <unordered_set>
#include <vector>

namespace {

// The walk order of the tree: the node's object, then each child's subtree.
template <class Visit>
void WalkTree(zCTree_Vob* node, Visit&& visit) {
    if (!node) return;
    if (zCVob* vob = node->GetData()) visit(vob);
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) WalkTree(child, visit);
}

// The sun's light direction (normalised when made).
const zVECTOR3 kSunDirection(0.4495f, -0.866f, -0.2181f);

zMATRIX4 MatrixFacing(const zVECTOR3& forward) {
    zVECTOR3 at = forward;
    at.Normalize();
    zVECTOR3 right = CrossProduct(zVECTOR3(0, 1, 0), at);
    if (right.LengthSquared() < 1e-12f) right = zVECTOR3(1, 0, 0);
    right.Normalize();
    const zVECTOR3 up = CrossProduct(at, right);
    zMATRIX4 m = zMATRIX4::Identity;
    m.m[0][0] = right.x, m.m[1][0] = right.y, m.m[2][0] = right.z;
    m.m[0][1] = up.x, m.m[1][1] = up.y, m.m[2][1] = up.z;
    m.m[0][2] = at.x, m.m[1][2] = at.y, m.m[2][2] = at.z;
    return m;
}

// Sector polygons take the colour of the outside polygon that meets them at
// each corner, so that no seam shows where a house meets the terrain.
void MatchSectorSeams(zCMesh& mesh, zCBspTree& tree) {
    std::vector<zCPolygon*> near;
    for (int i = 0; i < mesh.GetNumPoly(); ++i) {
        zCPolygon* poly = mesh.Poly(i);
        const zCMaterial* material = poly->GetMaterial();
        if (!poly->IsSectorPoly() || !material || !material->sectorFront || !poly->GetFeatureList()) continue;
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            const zVECTOR3 v = poly->GetVertex(k);
            near.clear();
            tree.GatherPolysInBox(zTAlignedBox3D(v - zVECTOR3(10, 10, 10), v + zVECTOR3(10, 10, 10)), near);
            for (const zCPolygon* other : near) {
                if (!other || other->IsSectorPoly() || (other->flags & zCPolygon::FLAG_OCCLUDER) ||
                    !other->GetFeatureList())
                    continue;
                int match = -1;
                for (int j = 0; j < other->GetNumVertices() && match < 0; ++j)
                    if ((other->GetVertex(j) - v).Length() < 0.01f) match = j;
                if (match < 0) continue;
                zRGBA colour = other->GetFeature(match)->staticLight;
                colour.alpha = 99;
                poly->GetFeature(k)->staticLight = colour;
                break;
            }
        }
    }
}

}  // namespace

void zCWorld::CalcStaticLight(int lightmapQuality, const zTAlignedBox3D* box) {
    const zCFpuDoublePrecisionScope precision;
    zCMesh* levelMesh = bspTree.GetMesh();
    if (levelMesh) {
        levelMesh->ResetStaticLight();
        levelMesh->ComputeFeatureNormals(1);
    }
    const bool keptSwitch = zCBspTree::s_testNoCollDetPolys;
    zCBspTree::s_testNoCollDetPolys = true;
    if (lightmapQuality != 0) GenerateLightmaps(lightmapQuality, box);
    CalcStaticVertexLight();
    bspTree.ComputeLeafLightPositions();
    WalkTree(&globalVobTree, [](zCVob* vob) {
        vob->SetLightColorStatDirty(true);
        vob->SetLightColorDynDirty(true);
    });
    zCBspTree::s_testNoCollDetPolys = keptSwitch;
}

void zCWorld::CalcStaticVertexLight() {
    // Static lights, in the reverse order of the walk.
    std::vector<zCVobLight*> lights;
    WalkTree(&globalVobTree, [&lights](zCVob* vob) {
        if (vob->GetVobType() != zVOB_TYPE_LIGHT) return;
        auto* light = zDYNAMIC_CAST<zCVobLight>(vob);
        if (light && light->IsStatic()) lights.insert(lights.begin(), light);
    });

    zCMesh* levelMesh = bspTree.GetMesh();
    if (compiled && levelMesh) {
        zCVobLight* sun = nullptr;
        if (bspTree.GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR) {
            sun = new zCVobLight();
            sun->GetLightData().lightType = 2;
            sun->GetLightData().SetRange(100.0f, true);
            sun->GetLightData().color = zRGBA(255, 255, 255, 255);
            sun->SetWorldMatrix(MatrixFacing(kSunDirection));
            InsertVob(sun);
            lights.assign(1, sun);
        }
        levelMesh->ResetStaticLight();
        levelMesh->ComputeFeatureNormals(0);
        // A point or spot light adds nothing to a corner beyond its range
        // unless the polygon's material has a light offset or the polygon
        // belongs to a sector (those get a minimum). Such a light visits the
        // polygons the tree finds in its range and those it always reaches;
        // polygons no leaf lists (and portals, which the gathering leaves
        // out) are always visited as well.
        const int numPoly = levelMesh->GetNumPoly();
        std::unordered_set<const zCPolygon*> inLeafs;
        for (int l = 0; l < bspTree.GetNumLeafs(); ++l) {
            const zTBspLeaf* leaf = bspTree.GetLeaf(l);
            for (int k = 0; k < leaf->numPolys; ++k) inLeafs.insert(leaf->polyList[k]);
        }
        std::vector<zCPolygon*> always;
        std::unordered_set<const zCPolygon*> alwaysSet;
        for (int i = 0; i < numPoly; ++i) {
            zCPolygon* poly = levelMesh->Poly(i);
            const zCMaterial* material = poly->GetMaterial();
            if ((material && material->dynLightBias > 0.0f) ||
                (poly->IsSectorPoly() && material && material->sectorFront) || poly->GetPortalKind() != 0 ||
                !inLeafs.count(poly)) {
                always.push_back(poly);
                alwaysSet.insert(poly);
            }
        }
        std::vector<zCPolygon*> near;
        for (zCVobLight* light : lights) {
            const zVECTOR3 at = light->GetWorldPos();
            const zCVobLightData& data = light->GetLightData();
            zCPolygon::ClearStaticLightShadowCache();
            if (data.lightType == 2) {
                for (int i = 0; i < numPoly; ++i)
                    levelMesh->Poly(i)->ApplyStaticLight(*light, at, zMATRIX4::Identity, this);
                continue;
            }
            const float reach = data.range + 1.0f;  // a margin for rounding
            near.clear();
            bspTree.GatherPolysInBox(
                zTAlignedBox3D(at - zVECTOR3(reach, reach, reach), at + zVECTOR3(reach, reach, reach)), near);
            for (zCPolygon* poly : near)
                if (!alwaysSet.count(poly) && poly->ComputeBounds().SquaredDistance(at) <= reach * reach)
                    poly->ApplyStaticLight(*light, at, zMATRIX4::Identity, this);
            for (zCPolygon* poly : always) poly->ApplyStaticLight(*light, at, zMATRIX4::Identity, this);
        }
        MatchSectorSeams(*levelMesh, bspTree);
        if (sun) {
            DetachVob(sun);
            sun->Release();
        }
    } else {
        WalkTree(&globalVobTree, [this, &lights](zCVob* vob) {
            if (!vob->GetShowVisual() || vob->GetVobType() != zVOB_TYPE_LEVEL_COMPONENT) return;
            auto* mesh = zDYNAMIC_CAST<zCMesh>(vob->GetVisual());
            if (!mesh) return;
            mesh->ResetStaticLight();
            mesh->ComputeFeatureNormals(0);
            for (zCVobLight* light : lights) mesh->ApplyStaticLight(*light, vob->trafoOSToWS, this);
        });
    }
    zCPolygon::ClearStaticLightShadowCache();
}
