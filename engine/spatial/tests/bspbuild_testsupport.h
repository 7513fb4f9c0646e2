// Level meshes for the compile tests, the fuzz seeds and the benchmark: an
// outdoor terrain with box houses (a door portal, a ghost occluder, a wall
// on stilts, a row of 200 x 200 walls) and an indoor pair of rooms joined by
// a door passage with a portal in its middle. Faces are cut on a grid so
// that neighbours share their edges.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zPolygon.h"

#include <functional>
#include <string>
#include <vector>

namespace bspbuildtest {

// A quad facing `facing` whose first edge joins a and b (in either
// direction), so that a flood fill meets that neighbour first.
inline zCPolygon* AddQuadEdgeFirst(zCMesh* mesh, const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c,
                                   const zVECTOR3& d, const zVECTOR3& facing, zCMaterial* material) {
    const bool keep = PlaneFromPoints(a, b, c).normal * facing > 0;
    zCPolygon* poly =
        keep ? mesh->AddPoly(mesh->AddVertex(a), mesh->AddVertex(b), mesh->AddVertex(c), mesh->AddVertex(d))
             : mesh->AddPoly(mesh->AddVertex(b), mesh->AddVertex(a), mesh->AddVertex(d), mesh->AddVertex(c));
    poly->SetMaterial(material);
    for (int i = 0; i < poly->GetNumVertices(); ++i) poly->GetFeature(i)->normal = poly->GetNormal();
    return poly;
}

// An axis-aligned face in the plane coordinate[axis] = at, cut at the given
// coordinates of its two other axes (u = the next axis after `axis`, v the
// one after that), facing along +axis (sign 1) or -axis (sign -1). cell()
// may skip a cell (return null) or give it another material.
inline void AddGridFace(zCMesh* mesh, int axis, float at, const std::vector<float>& us, const std::vector<float>& vs,
                        float sign, zCMaterial* material,
                        const std::function<zCMaterial*(size_t, size_t)>& cell = nullptr) {
    const int ua = (axis + 1) % 3, va = (axis + 2) % 3;
    zVECTOR3 facing(0, 0, 0);
    facing[axis] = sign;
    for (size_t i = 0; i + 1 < us.size(); ++i)
        for (size_t j = 0; j + 1 < vs.size(); ++j) {
            zCMaterial* m = cell ? cell(i, j) : material;
            if (!m) continue;
            auto point = [&](float u, float v) {
                zVECTOR3 p(0, 0, 0);
                p[axis] = at;
                p[ua] = u;
                p[va] = v;
                return p;
            };
            AddQuadEdgeFirst(mesh, point(us[i], vs[j]), point(us[i + 1], vs[j]), point(us[i + 1], vs[j + 1]),
                             point(us[i], vs[j + 1]), facing, m);
        }
}

// A closed box seen from inside, cut at xs, ys and zs; hole(axis, at, i, j)
// leaves a cell of a wall out or gives it a portal material (return it).
inline void AddRoom(zCMesh* mesh, const std::vector<float>& xs, const std::vector<float>& ys,
                    const std::vector<float>& zs, zCMaterial* material,
                    const std::function<zCMaterial*(int, float, size_t, size_t)>& cell = nullptr) {
    auto face = [&](int axis, float at, const std::vector<float>& us, const std::vector<float>& vs, float sign) {
        AddGridFace(mesh, axis, at, us, vs, sign, material,
                    [&](size_t i, size_t j) { return cell ? cell(axis, at, i, j) : material; });
    };
    face(1, ys.front(), zs, xs, 1);  // floor: u = z, v = x
    face(1, ys.back(), zs, xs, -1);
    face(0, xs.front(), ys, zs, 1);  // walls across x: u = y, v = z
    face(0, xs.back(), ys, zs, -1);
    face(2, zs.front(), xs, ys, 1);  // walls across z: u = x, v = y
    face(2, zs.back(), xs, ys, -1);
}

// Materials by name, released with the fixture.
struct Materials {
    std::vector<zCMaterial*> list;
    zCMaterial* Get(const std::string& name) {
        for (zCMaterial* m : list)
            if (name == m->GetObjectName().c_str()) return m;
        list.push_back(new zCMaterial(zSTRING(name.c_str())));
        return list.back();
    }
    ~Materials() {
        for (zCMaterial* m : list) m->Release();
    }
};

// A house of 400 x 300 x 400 at (x0, 5, z0) with a door (100 x 200) in the
// wall at z0 whose material is `door`; the door faces into the house.
inline void AddHouse(zCMesh* mesh, Materials& materials, float x0, float z0, const std::string& wall,
                     const std::string& door) {
    const std::vector<float> xs{x0, x0 + 150, x0 + 250, x0 + 400}, ys{5, 205, 305}, zs{z0, z0 + 400};
    zCMaterial* doorMaterial = materials.Get(door);
    AddRoom(mesh, xs, ys, zs, materials.Get(wall), [&](int axis, float at, size_t i, size_t j) -> zCMaterial* {
        if (axis == 2 && at == z0 && i == 1 && j == 0) return doorMaterial;
        return materials.Get(wall);
    });
}

// Outdoor level: a flat terrain of 100-unit tiles (3000 x 3000 at y = 0),
// a house "HOUSE" with a door "P:HOUSE_" at (1000, 1000), a ghost occluder,
// a wall on stilts and a row of `walls` adjacent 200 x 200 walls sunk 20
// units into the ground.
struct OutdoorHouse {
    zCMesh* mesh = new zCMesh;
    Materials materials;
    explicit OutdoorHouse(int tiles = 30, int walls = 3, bool house = true) {
        zCMaterial* grass = materials.Get("GRASS");
        for (int i = 0; i < tiles; ++i)
            for (int j = 0; j < tiles; ++j) {
                const float x = i * 100.0f, z = j * 100.0f;
                AddQuadEdgeFirst(mesh, {x, 0, z}, {x + 100, 0, z}, {x + 100, 0, z + 100}, {x, 0, z + 100}, {0, 1, 0},
                                 grass);
            }
        if (house) AddHouse(mesh, materials, 1000, 1000, "HOUSEWALL", "P:HOUSE_");
        zCMaterial* ghost = materials.Get("GHOSTOCCLUDER");
        AddQuadEdgeFirst(mesh, {200, -20, 2000}, {600, -20, 2000}, {600, 300, 2000}, {200, 300, 2000}, {0, 0, -1},
                         ghost);
        zCMaterial* stone = materials.Get("STONE");
        AddQuadEdgeFirst(mesh, {500, 100, 2550}, {900, 100, 2550}, {900, 400, 2550}, {500, 400, 2550}, {0, 0, -1},
                         stone);
        // 200 x 200 walls side by side (200 x 180 above ground).
        for (int w = 0; w < walls; ++w) {
            const float x = 2000.0f + 200.0f * w;
            AddQuadEdgeFirst(mesh, {x, -20, 500}, {x + 200, -20, 500}, {x + 200, 180, 500}, {x, 180, 500}, {0, 0, -1},
                             stone);
        }
    }
    ~OutdoorHouse() { mesh->Release(); }
};

// Indoor level: room A (0..400, 0..300, 0..390) and room B (0..400, 0..300,
// 410..800) joined by a passage (x 150..250, y 0..200) through the 20-unit
// wall, with a door polygon of material `door` at z = 400 facing room B.
// Without a door material the passage is left open.
struct IndoorRooms {
    zCMesh* mesh = new zCMesh;
    Materials materials;
    zCPolygon* door = nullptr;
    explicit IndoorRooms(const std::string& doorName = "P:DOOR") {
        zCMaterial* wall = materials.Get("ROOMWALL");
        const std::vector<float> xs{0, 150, 250, 400}, ys{0, 200, 300};
        auto hole = [&](float z) {
            return [&, z](int axis, float at, size_t i, size_t j) -> zCMaterial* {
                if (axis == 2 && at == z && i == 1 && j == 0) return nullptr;
                return wall;
            };
        };
        AddRoom(mesh, xs, ys, {0, 390}, wall, hole(390));
        AddRoom(mesh, xs, ys, {410, 800}, wall, hole(410));
        // The passage: each half's first edge is the one at the room's wall.
        for (float z0 : {390.0f, 400.0f}) {
            const float zRoom = z0 == 390.0f ? 390.0f : 410.0f, zMid = 400.0f;
            AddQuadEdgeFirst(mesh, {150, 0, zRoom}, {250, 0, zRoom}, {250, 0, zMid}, {150, 0, zMid}, {0, 1, 0}, wall);
            AddQuadEdgeFirst(mesh, {150, 200, zRoom}, {250, 200, zRoom}, {250, 200, zMid}, {150, 200, zMid}, {0, -1, 0},
                             wall);
            AddQuadEdgeFirst(mesh, {150, 0, zRoom}, {150, 200, zRoom}, {150, 200, zMid}, {150, 0, zMid}, {1, 0, 0},
                             wall);
            AddQuadEdgeFirst(mesh, {250, 0, zRoom}, {250, 200, zRoom}, {250, 200, zMid}, {250, 0, zMid}, {-1, 0, 0},
                             wall);
        }
        if (!doorName.empty())
            door = AddQuadEdgeFirst(mesh, {150, 0, 400}, {250, 0, 400}, {250, 200, 400}, {150, 200, 400}, {0, 0, 1},
                                    materials.Get(doorName));
    }
    ~IndoorRooms() { mesh->Release(); }
};

}  // namespace bspbuildtest
