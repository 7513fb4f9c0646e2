// Animated meshes for the morph mesh file tests and the fuzz targets: a
// table of ASC names, each a list of frames of vertex positions of one small
// grid (3 x 3 vertices, 8 triangles); the loader builds the chain of frame
// meshes the ASC reader would give.
#pragma once

#include "engine/mesh/tests/zProgMesh_testsupport.h"
#include "engine/mesh/zMorphMesh.h"

#include <map>
#include <string>
#include <vector>

namespace morphtest {

using Frame = std::vector<zVECTOR3>;

// The rest grid: 9 vertices on the square (0,0)-(200,200) at y = 0.
inline Frame RestGrid() {
    Frame f;
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 3; ++x) f.push_back(zVECTOR3(100.0f * x, 0.0f, 100.0f * z));
    return f;
}

// The rest grid with vertex i lifted by dy.
inline Frame Lifted(int i, float dy) {
    Frame f = RestGrid();
    f[static_cast<size_t>(i)].y += dy;
    return f;
}

inline std::map<std::string, std::vector<Frame>>& Table() {
    static std::map<std::string, std::vector<Frame>> table;
    return table;
}

// A grid mesh with these positions (9 of them: 8 triangles; fewer: one
// triangle fan over what there is).
inline zCMesh* GridMesh(const Frame& pos) {
    zCMaterial* material = pmtest::Material("MORPH_GRID");
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> v;
    for (const zVECTOR3& p : pos) v.push_back(mesh->AddVertex(p));
    if (v.size() == 9) {
        for (int z = 0; z < 2; ++z)
            for (int x = 0; x < 2; ++x) {
                const int a = z * 3 + x;
                pmtest::Tri(mesh, v[a], v[a + 3], v[a + 4], material);
                pmtest::Tri(mesh, v[a], v[a + 4], v[a + 1], material);
            }
    } else {
        for (size_t i = 2; i < v.size(); ++i) pmtest::Tri(mesh, v[0], v[i - 1], v[i], material);
    }
    material->Release();
    pmtest::Finish(mesh, "MORPHGRID");
    return mesh;
}

// The loader: the frames first..last of the named entry (all of them when
// last is below first or past the end), or null for an unknown name.
inline zCMesh* LoadFromTable(const zSTRING& ascName, int first, int last) {
    auto it = Table().find(ascName.Upper());
    if (it == Table().end() || it->second.empty()) return nullptr;
    const std::vector<Frame>& frames = it->second;
    const int n = static_cast<int>(frames.size());
    if (first < 0 || first >= n) first = 0;
    if (last < first || last >= n) last = n - 1;
    if (first == 0 && last == 0 && n > 1) last = n - 1;
    zCMesh* head = nullptr;
    for (int f = first; f <= last; ++f) {
        zCMesh* mesh = GridMesh(frames[static_cast<size_t>(f)]);
        if (!head) head = mesh;
        else head->AddLodVisual(mesh);
    }
    return head;
}

// The standard table: the rest grid, a blink of two frames, a jaw of one
// frame, a smile shape and a frame equal to the rest grid.
inline void FillTable() {
    Table().clear();
    Table()["HEAD.ASC"] = {RestGrid()};
    Table()["BLINK.ASC"] = {Lifted(4, 10.0f), Lifted(4, 20.0f)};
    Table()["JAW.ASC"] = {Lifted(7, -5.0f)};
    Table()["SMILE.ASC"] = {Lifted(1, 3.0f)};
    Table()["SAME.ASC"] = {RestGrid()};
    Table()["SAME2.ASC"] = {RestGrid(), RestGrid()};
}

inline const char* kScript =
    "// a face\n"
    "MorphMesh\n"
    "{\n"
    "\tmorphRef (\"head.asc\")\n"
    "\tmorphAni (\"blink\" 1 0.25 -1 0 \"\" \"blink.asc\" 0 1 SPD:25)\n"
    "\tmorphAni (\"jaw\" 2 0 2 0.5 \"DS\" \"jaw.asc\" 0 0)\n"
    "\tmorphAni (\"smile\" 1 0.1 0.5 0.1 \"R\" \"smile.asc\" 0 0)\n"
    "\t// morphAni (\"off\" 1 0.1 0.5 0.1 \"\" \"jaw.asc\" 0 0)\n"
    "}\n";

}  // namespace morphtest
