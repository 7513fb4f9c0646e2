// obbtreegen: writes oriented-box trees fitted to generated meshes (a flat
// grid, a box room) in their file form, for fuzz seeds. Deterministic.
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zPolygon.h"
#include "tools/support/tool.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: obbtreegen OUTDIR\n"
    "\n"
    "Writes oriented-box trees into OUTDIR (created as needed): grid_depth3.obb,\n"
    "room_depth3.obb, room_leaf.obb.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// Owns the generated vertices and polygons. Each has its own allocation, so the addresses kept in
// list and handed out by Vertex stay valid while the vectors grow.
struct Mesh {
    std::vector<std::unique_ptr<zCPolyVertex>> verts;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCPolygon*> list;
    zCPolyVertex* Vertex(const zVECTOR3& p) {
        verts.push_back(std::make_unique<zCPolyVertex>());
        verts.back()->position = p;
        return verts.back().get();
    }
    void Quad(zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c, zCPolyVertex* d) {
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->AssignQuad(a, b, c, d, true);
        list.push_back(polys.back().get());
    }
};

// Lays the vertices row by row and joins neighbours into n * n quads; n = 6 gives 49 vertices and
// 36 quads. The height comes from (x * z) % 7, so it varies between 0 and 60 without a random
// source.
void Grid(Mesh& mesh, int n) {
    std::vector<zCPolyVertex*> v;
    for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) v.push_back(mesh.Vertex(zVECTOR3(x * 100.0f, (x * z) % 7 * 10.0f, z * 60.0f)));
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            // A row holds n + 1 vertices. With n = 6, x = 2, z = 1 the corners are 9, 16, 17 and
            // 10.
            const int i = z * (n + 1) + x;
            mesh.Quad(v[i], v[i + n + 1], v[i + n + 2], v[i + 1]);
        }
}

void Room(Mesh& mesh) {
    const float s = 400.0f;
    zCPolyVertex* c[8];
    // The bits of k pick the side on x, y and z, so corner 5 is (400, -200, 400).
    for (int k = 0; k < 8; ++k)
        c[k] = mesh.Vertex(zVECTOR3((k & 1) ? s : -s, (k & 2) ? s * 0.5f : -s * 0.5f, (k & 4) ? s : -s));
    // By the right-hand rule, the corner order of each of the six faces points its normal into the
    // room; keep that when reordering corners.
    mesh.Quad(c[0], c[1], c[3], c[2]);
    mesh.Quad(c[4], c[6], c[7], c[5]);
    mesh.Quad(c[0], c[2], c[6], c[4]);
    mesh.Quad(c[1], c[5], c[7], c[3]);
    mesh.Quad(c[0], c[4], c[5], c[1]);
    mesh.Quad(c[2], c[3], c[7], c[6]);
}

bool Write(const std::string& path, const zTOrientedBox3D& tree) {
    std::vector<uint8_t> bytes;
    tree.SaveTree(bytes);
    return tool::WriteFile(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("obbtreegen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    bool ok = true;
    {
        Mesh mesh;
        Grid(mesh, 6);
        zTOrientedBox3D tree;
        tree.BuildTree(mesh.list, 3);
        // A failed write is remembered but does not stop the files after it.
        ok &= Write(dir + "/grid_depth3.obb", tree);
    }
    {
        Mesh mesh;
        Room(mesh);
        zTOrientedBox3D tree;
        tree.BuildTree(mesh.list, 3);
        ok &= Write(dir + "/room_depth3.obb", tree);
        zTOrientedBox3D leaf;
        leaf.BuildTree(mesh.list, 1);
        ok &= Write(dir + "/room_leaf.obb", leaf);
    }
    return ok ? tool::kDone : tool::kFailed;
}
