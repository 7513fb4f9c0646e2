// Small static meshes for the progressive mesh tests, the benchmark and the
// fuzz seeds: a cube, a flat quad, a two-material strip and a sphere grid.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"

#include <cmath>
#include <vector>

namespace pmtest {

// A material of that name (one reference for the caller).
inline zCMaterial* Material(const char* name) {
    zSTRING n(name);
    if (zCMaterial* found = zCMaterial::FindByName(n)) {
        found->AddReference();
        return found;
    }
    return new zCMaterial(zSTRING(name));
}

inline zCPolygon* Tri(zCMesh* mesh, zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCMaterial* m,
                      const zVECTOR2& ua = {0, 0}, const zVECTOR2& ub = {1, 0}, const zVECTOR2& uc = {1, 1}) {
    zCPolygon* p = mesh->AddPoly(a, b, c);
    p->SetMaterial(m);
    p->SetVertexUV(0, ua);
    p->SetVertexUV(1, ub);
    p->SetVertexUV(2, uc);
    p->ComputePlane();
    return p;
}

inline void Finish(zCMesh* mesh, const char* name) {
    mesh->SetMeshName(name);
    mesh->CalcBBox3D(true);
}

// Closed cube of 12 triangles around the origin, edge length 2 * h.
inline zCMesh* Cube(zCMaterial* m, float h = 50.0f) {
    auto* mesh = new zCMesh;
    zCPolyVertex* c[8];
    for (int k = 0; k < 8; ++k) c[k] = mesh->AddVertex(zVECTOR3((k & 1) ? h : -h, (k & 2) ? h : -h, (k & 4) ? h : -h));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    for (const auto& q : quads) {
        Tri(mesh, c[q[0]], c[q[1]], c[q[2]], m, {0, 0}, {1, 0}, {1, 1});
        Tri(mesh, c[q[0]], c[q[2]], c[q[3]], m, {0, 0}, {1, 1}, {0, 1});
    }
    Finish(mesh, "CUBE.3DS");
    return mesh;
}

// Two triangles (0,1,2) and (0,2,3) on the square (0,0)-(size,size) at y = 0.
inline zCMesh* FlatQuad(zCMaterial* m, float size = 100.0f) {
    auto* mesh = new zCMesh;
    zCPolyVertex* a = mesh->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* b = mesh->AddVertex(zVECTOR3(size, 0, 0));
    zCPolyVertex* c = mesh->AddVertex(zVECTOR3(size, 0, size));
    zCPolyVertex* d = mesh->AddVertex(zVECTOR3(0, 0, size));
    Tri(mesh, a, b, c, m, {0, 0}, {1, 0}, {1, 1});
    Tri(mesh, a, c, d, m, {0, 0}, {1, 1}, {0, 1});
    Finish(mesh, "QUAD.3DS");
    return mesh;
}

// A strip of n x 1 quads in the x-z plane; the left half has material a,
// the right half b.
inline zCMesh* TwoMaterialStrip(zCMaterial* a, zCMaterial* b, int n = 4) {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> lo, hi;
    for (int i = 0; i <= n; ++i) {
        lo.push_back(mesh->AddVertex(zVECTOR3(i * 10.0f, 0, 0)));
        hi.push_back(mesh->AddVertex(zVECTOR3(i * 10.0f, 0, 10.0f)));
    }
    for (int i = 0; i < n; ++i) {
        zCMaterial* m = i < n / 2 ? a : b;
        const float u0 = static_cast<float>(i) / n, u1 = static_cast<float>(i + 1) / n;
        Tri(mesh, lo[i], lo[i + 1], hi[i + 1], m, {u0, 0}, {u1, 0}, {u1, 1});
        Tri(mesh, lo[i], hi[i + 1], hi[i], m, {u0, 0}, {u1, 1}, {u0, 1});
    }
    Finish(mesh, "STRIP.3DS");
    return mesh;
}

// Closed sphere of `rings` latitude bands and `segments` longitudes, poles
// shared, radius r.
inline zCMesh* SphereGrid(zCMaterial* m, int rings, int segments, float r = 100.0f) {
    auto* mesh = new zCMesh;
    const float pi = 3.14159265f;
    zCPolyVertex* top = mesh->AddVertex(zVECTOR3(0, r, 0));
    std::vector<std::vector<zCPolyVertex*>> grid(static_cast<size_t>(rings - 1));
    for (int i = 1; i < rings; ++i) {
        const float phi = pi * static_cast<float>(i) / static_cast<float>(rings);
        for (int j = 0; j < segments; ++j) {
            const float th = 2 * pi * static_cast<float>(j) / static_cast<float>(segments);
            grid[static_cast<size_t>(i - 1)].push_back(mesh->AddVertex(
                zVECTOR3(r * std::sin(phi) * std::cos(th), r * std::cos(phi), r * std::sin(phi) * std::sin(th))));
        }
    }
    zCPolyVertex* bottom = mesh->AddVertex(zVECTOR3(0, -r, 0));
    for (int j = 0; j < segments; ++j) {
        const int k = (j + 1) % segments;
        Tri(mesh, top, grid[0][static_cast<size_t>(k)], grid[0][static_cast<size_t>(j)], m);
        for (int i = 0; i + 1 < rings - 1; ++i) {
            auto& a = grid[static_cast<size_t>(i)];
            auto& b = grid[static_cast<size_t>(i + 1)];
            Tri(mesh, a[static_cast<size_t>(j)], a[static_cast<size_t>(k)], b[static_cast<size_t>(k)], m);
            Tri(mesh, a[static_cast<size_t>(j)], b[static_cast<size_t>(k)], b[static_cast<size_t>(j)], m);
        }
        auto& last = grid.back();
        Tri(mesh, bottom, last[static_cast<size_t>(j)], last[static_cast<size_t>(k)], m);
    }
    Finish(mesh, "SPHERE.3DS");
    return mesh;
}

}  // namespace pmtest

#include "engine/mesh/zSoftSkin.h"

namespace pmtest {

// A 4-vertex strip (two triangles) skinned on nodes 0, 1 and 2: vertices 0
// and 1 hang on node 0 alone, vertex 2 half on node 0 and half on node 1,
// vertex 3 half on node 1 and half on node 2 (node 2 is nobody's first
// node). Node-space positions are the object positions shifted by the node
// index along x.
inline zCMeshSoftSkin* SkinStrip(zCMaterial* m) {
    auto* mesh = new zCMesh;
    zCPolyVertex* v[4] = {mesh->AddVertex(zVECTOR3(0, 0, 0)), mesh->AddVertex(zVECTOR3(10, 0, 0)),
                          mesh->AddVertex(zVECTOR3(10, 20, 0)), mesh->AddVertex(zVECTOR3(0, 20, 0))};
    Tri(mesh, v[0], v[1], v[2], m);
    Tri(mesh, v[0], v[2], v[3], m);
    Finish(mesh, "SKIN.ASC");
    auto* skin = new zCMeshSoftSkin;
    std::vector<int> map;
    zCProgMeshBuild::Build(mesh, skin, &map, 42);
    skin->lodMorphFraction = 0.03f;
    const std::vector<std::vector<std::pair<int, float>>> weights = {
        {{0, 1.0f}}, {{0, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 0.5f}, {2, 0.5f}}};
    skin->AllocWeightStream(4, 6);
    for (int p = 0; p < skin->positions.num; ++p) {
        const int src = map[static_cast<size_t>(p)];
        const auto& list = weights[static_cast<size_t>(src)];
        skin->AddWeightCount(static_cast<int>(list.size()));
        for (const auto& [node, w] : list) {
            zTSkinWeight rec;
            rec.weight = w;
            rec.position = mesh->Vertex(src)->position - zVECTOR3(static_cast<float>(node), 0, 0);
            rec.nodeIndex = static_cast<uint8_t>(node);
            skin->AddWeight(rec);
        }
    }
    skin->BuildNodeIndexList();
    skin->BuildNodeBoxes();
    mesh->Release();
    return skin;
}

}  // namespace pmtest
