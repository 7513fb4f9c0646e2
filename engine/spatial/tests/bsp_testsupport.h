// Hand-made level meshes and compile-time trees for the BSP tests, the
// benchmark and the fuzz seeds: a box room split once, and a terrain grid
// with a wall split kd-style at cell borders.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cfloat>
#include <vector>

namespace bsptest {

// A quad of the mesh whose plane normal points along `facing`.
inline zCPolygon* AddQuad(zCMesh* mesh, const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const zVECTOR3& d,
                          const zVECTOR3& facing, zCMaterial* material) {
    const bool keep = PlaneFromPoints(a, b, c).normal * facing > 0;
    zCPolygon* poly =
        keep ? mesh->AddPoly(mesh->AddVertex(a), mesh->AddVertex(b), mesh->AddVertex(c), mesh->AddVertex(d))
             : mesh->AddPoly(mesh->AddVertex(d), mesh->AddVertex(c), mesh->AddVertex(b), mesh->AddVertex(a));
    poly->SetMaterial(material);
    for (int i = 0; i < poly->GetNumVertices(); ++i) {
        poly->GetFeature(i)->normal = poly->GetNormal();
        poly->GetFeature(i)->staticLight = zRGBA(100, 100, 100, 255);
    }
    return poly;
}

inline zTAlignedBox3D BoundsOf(const std::vector<zCPolygon*>& polys) {
    zTAlignedBox3D box(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    for (const zCPolygon* poly : polys)
        for (int i = 0; i < poly->GetNumVertices(); ++i) box.AddPoint(poly->GetVertex(i));
    return box;
}

inline zCBspBuildNode* Leaf(std::vector<zCPolygon*> polys, zCBspBuildNode* parent = nullptr) {
    auto* leaf = new zCBspBuildNode;
    leaf->bbox = BoundsOf(polys);
    leaf->polyList = std::move(polys);
    leaf->parent = parent;
    return leaf;
}

// Inner node on the axis-aligned plane coordinate[axis] = distance.
inline zCBspBuildNode* Node(int axis, float distance, zCBspBuildNode* front, zCBspBuildNode* back) {
    auto* node = new zCBspBuildNode;
    zVECTOR3 normal(0, 0, 0);
    normal[axis] = 1.0f;
    node->plane = zTPlane3D{distance, normal};
    node->front = front;
    node->back = back;
    node->bbox = zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    for (zCBspBuildNode* child : {front, back})
        if (child) {
            child->parent = node;
            node->bbox.Merge(child->bbox);
        }
    return node;
}

// Box room from (0, 0, 0) to (400, 300, 400), walls facing inward, split at
// x = 200: the front leaf holds the half with x >= 200.
struct BoxRoom {
    zCMesh* mesh = nullptr;
    zCMaterial* material = nullptr;
    zCBspBuildTree build;

    BoxRoom() {
        mesh = new zCMesh;
        material = new zCMaterial("ROOMWALL");
        std::vector<zCPolygon*> halves[2];  // 0 back (x <= 200), 1 front
        for (int h = 0; h < 2; ++h) {
            const float x0 = h * 200.0f, x1 = x0 + 200.0f;
            auto& list = halves[h];
            list.push_back(AddQuad(mesh, {x0, 0, 0}, {x1, 0, 0}, {x1, 0, 400}, {x0, 0, 400}, {0, 1, 0}, material));
            list.push_back(
                AddQuad(mesh, {x0, 300, 0}, {x1, 300, 0}, {x1, 300, 400}, {x0, 300, 400}, {0, -1, 0}, material));
            list.push_back(AddQuad(mesh, {x0, 0, 0}, {x1, 0, 0}, {x1, 300, 0}, {x0, 300, 0}, {0, 0, 1}, material));
            list.push_back(
                AddQuad(mesh, {x0, 0, 400}, {x1, 0, 400}, {x1, 300, 400}, {x0, 300, 400}, {0, 0, -1}, material));
        }
        halves[0].push_back(AddQuad(mesh, {0, 0, 0}, {0, 300, 0}, {0, 300, 400}, {0, 0, 400}, {1, 0, 0}, material));
        halves[1].push_back(
            AddQuad(mesh, {400, 0, 0}, {400, 300, 0}, {400, 300, 400}, {400, 0, 400}, {-1, 0, 0}, material));
        build.mesh = mesh;
        build.root = Node(0, 200.0f, Leaf(halves[1]), Leaf(halves[0]));
        mesh->CalcBBox3D(true);
    }
    ~BoxRoom() {
        mesh->Release();
        material->Release();
    }
};

// Kd split of the polygons at polygon borders, alternating x and z, down to
// at most maxPerLeaf polygons per leaf; straddling polygons go to both sides.
inline zCBspBuildNode* KdSplit(std::vector<zCPolygon*> polys, int maxPerLeaf, int depth) {
    if (static_cast<int>(polys.size()) <= maxPerLeaf || depth > 40) return Leaf(std::move(polys));
    const zTAlignedBox3D box = BoundsOf(polys);
    int axis = (box.maxs.x - box.mins.x) >= (box.maxs.z - box.mins.z) ? 0 : 2;
    std::vector<float> mins;
    for (const zCPolygon* poly : polys) mins.push_back(poly->ComputeBounds().mins[axis]);
    std::sort(mins.begin(), mins.end());
    const float split = mins[mins.size() / 2];
    if (split <= box.mins[axis]) return Leaf(std::move(polys));
    std::vector<zCPolygon*> front, back;
    for (zCPolygon* poly : polys) {
        const zTAlignedBox3D b = poly->ComputeBounds();
        if (b.mins[axis] >= split) front.push_back(poly);
        else if (b.maxs[axis] <= split) back.push_back(poly);
        else front.push_back(poly), back.push_back(poly);
    }
    if (front.size() == polys.size() || back.size() == polys.size()) return Leaf(std::move(polys));
    return Node(axis, split, KdSplit(std::move(front), maxPerLeaf, depth + 1),
                KdSplit(std::move(back), maxPerLeaf, depth + 1));
}

// Terrain of n x n cells of `cell` units facing up, with gentle heights,
// and a wall of one quad per cell across the middle row (facing -z).
struct TerrainGrid {
    zCMesh* mesh = nullptr;
    zCMaterial* material = nullptr;
    zCBspBuildTree build;
    std::vector<zCPolygon*> polys;

    TerrainGrid(int n, float cell, int maxPerLeaf = 8) {
        mesh = new zCMesh;
        material = new zCMaterial("TERRAIN");
        // Flat cells in steps of 0 to 40 units.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const float x0 = i * cell, z0 = j * cell;
                const float y = 10.0f * static_cast<float>((i * 7 + j * 13) % 5);
                polys.push_back(AddQuad(mesh, {x0, y, z0}, {x0 + cell, y, z0}, {x0 + cell, y, z0 + cell},
                                        {x0, y, z0 + cell}, {0, 1, 0}, material));
            }
        const float zWall = (n / 2) * cell + cell * 0.5f;
        for (int i = 0; i < n; ++i) {
            const float x0 = i * cell;
            polys.push_back(AddQuad(mesh, {x0, 0, zWall}, {x0 + cell, 0, zWall}, {x0 + cell, 200, zWall},
                                    {x0, 200, zWall}, {0, 0, -1}, material));
        }
        build.mesh = mesh;
        build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
        build.root = KdSplit(polys, maxPerLeaf, 0);
        mesh->CalcBBox3D(true);
    }
    ~TerrainGrid() {
        mesh->Release();
        material->Release();
    }
};

}  // namespace bsptest
