// meshsrcgen: writes small mesh source files for fuzz seeds: 3DS files made
// by the engine's exporter (a quad, a triangle, a box room with two
// materials, a terrain grid), or levels in the BSP format of version 29 (a
// room with lights, the same with a face over the corner limit).
// ASCII scene exports (a two-bone model with a carried mesh, a soft skin and
// frame tracks; the same without tracks; a mesh animation with a
// multi-material). Deterministic.
#include "engine/mesh/tests/zBspLevel_testsupport.h"
#include "engine/mesh/tests/zFileASC_testsupport.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "tools/support/tool.h"

#include <string>
#include <vector>

namespace {

// Builds small meshes, BSP levels or ASCII scenes in code and writes them as files, one family per
// run, chosen by the first argument. The ASC and BSP branches take their data from the test
// support builders and return early. The 3DS branch makes two shared materials, assigns them to
// four meshes and passes each mesh to a helper that exports and releases it. Results are gathered
// so that one failed write does not skip the rest.
const char* const kUsage =
    "usage: meshsrcgen 3DS|BSP|ASC OUTDIR\n"
    "\n"
    "Writes mesh source files into OUTDIR (created as needed):\n"
    "  3DS   quad.3ds, tri.3ds, room.3ds, grid.3ds (the engine's 3DS exporter)\n"
    "  BSP   room.bsp, room_bigface.bsp (BSP levels of version 29)\n"
    "  ASC   two_bone.asc, two_bone_static.asc, mesh_animation.asc (ASCII scene exports)\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// Takes over the caller's reference: the mesh is released here, even when writing fails, so
// callers must not touch it afterwards. The bounding box is computed before the export.
bool Write3ds(const std::string& path, zCMesh* mesh) {
    mesh->CalcBBox3D(true);
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);
    mesh->Release();
    return tool::WriteFile(path, bytes);
}

// Bits 0, 1 and 2 of a corner's number choose the sign of x, y and z: corner 5 (binary 101) lies
// at (100, -50, 100).
zCMesh* Room(zCMaterial* wall, zCMaterial* floor) {
    auto* mesh = new zCMesh;
    zCPolyVertex* c[8];
    for (int k = 0; k < 8; ++k)
        c[k] =
            mesh->AddVertex(zVECTOR3((k & 1) ? 100.0f : -100.0f, (k & 2) ? 50.0f : -50.0f, (k & 4) ? 100.0f : -100.0f));
    // By the right-hand rule each corner order gives a normal pointing into the box: 0, 1, 3 goes
    // along +x, then +y, which gives +z on the wall at z = -100. Row 4 uses the corners with bit 1
    // clear, all at y = -50, hence the floor material below.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
    for (int q = 0; q < 6; ++q) {
        zCPolygon* poly = mesh->AddPoly(c[quads[q][0]], c[quads[q][1]], c[quads[q][2]], c[quads[q][3]]);
        poly->SetMaterial(q == 4 ? floor : wall);
    }
    return mesh;
}

// Makes (n + 1) x (n + 1) vertices and two triangles per square: n = 6 gives 49 vertices and 72
// triangles. Heights come from a remainder, so they repeat from run to run and stay within 0 to
// 40: i = 1, j = 0 gives 7 % 5 = 2, a height of 20.
zCMesh* Grid(zCMaterial* material, int n) {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> v;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            v.push_back(
                mesh->AddVertex(zVECTOR3(i * 50.0f, static_cast<float>((i * 7 + j * 3) % 5) * 10.0f, j * 50.0f)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Vertices were added with j running fastest, n + 1 to a row, so with n = 6 at(1, 2)
            // is entry 9.
            const auto at = [&](int a, int b) { return v[static_cast<size_t>(a * (n + 1) + b)]; };
            mesh->AddPoly(at(i, j), at(i, j + 1), at(i + 1, j + 1))->SetMaterial(material);
            mesh->AddPoly(at(i, j), at(i + 1, j + 1), at(i + 1, j))->SetMaterial(material);
        }
    return mesh;
}

bool WriteAscSeeds(const std::string& dir) {
    using namespace asctest;
    bool ok = tool::WriteText(dir + "/two_bone.asc", TwoBoneModel(true));
    ok = tool::WriteText(dir + "/two_bone_static.asc", TwoBoneModel(false)) && ok;
    Node wave;
    wave.name = "ZM_WAVE";
    wave.materialRef = 0;
    // Three box meshes, one per frame, whose last extent grows from 1 to 3. Face 0 gets material
    // number 1, which needs the multi-material below to have at least two entries.
    for (int f = 0; f < 3; ++f) {
        Mesh m = Box({0, 0, 0}, {1, 1, static_cast<float>(1 + f)});
        m.faces[0].material = 1;
        wave.meshAnimation.push_back(m);
    }
    Material multi{"MULTI", "", {1, 1, 1}, {{"RED", "red.tga", {1, 0, 0}, {}}, {"BLUE", "blue.tga", {0, 0, 1}, {}}}};
    ok =
        tool::WriteText(dir + "/mesh_animation.asc", Writer().Scene(0, 2).Materials({multi}).Object(wave).Text()) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("meshsrcgen", kUsage, {}, 2, 2);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string& kind = line.Arg(0);
    const bool bsp = kind == "BSP";
    const bool asc = kind == "ASC";
    if (!bsp && !asc && kind != "3DS") return line.UsageError("unknown kind " + kind + " (3DS, BSP or ASC)");
    const std::string dir = line.Arg(1);
    if (asc) return WriteAscSeeds(dir) ? tool::kDone : tool::kFailed;
    if (bsp) {
        bsplevel::Level room = bsplevel::Room();
        bool ok = tool::WriteFile(dir + "/room.bsp", room.Bytes());
        // The same room is changed in place after its plain form was written, so this order
        // matters. The added face has 22 edge references cycling through 1, 2, 3, 4.
        bsplevel::Face big{0, 0, {}};
        for (int i = 0; i < 22; ++i) big.surfEdges.push_back(1 + i % 4);
        room.faces.push_back(big);
        // A negative entry means an edge walked backwards in this format; here it names edge 4000.
        room.faces[1].surfEdges[1] = -4000;
        ok = tool::WriteFile(dir + "/room_bigface.bsp", room.Bytes()) && ok;
        return ok ? tool::kDone : tool::kFailed;
    }
    auto* wall = new zCMaterial(zSTRING("WALL"));
    wall->SetColor(zRGBA(120, 110, 100, 255));
    auto* floor = new zCMaterial(zSTRING("floor"));
    floor->SetColor(zRGBA(60, 90, 30, 255));
    bool ok = true;
    zCMesh* quad = zCMesh::MakeQuad(false);
    quad->SetMaterial(wall);
    ok = Write3ds(dir + "/quad.3ds", quad) && ok;
    zCMesh* tri = zCMesh::MakeTri();
    tri->SetMaterial(floor);
    ok = Write3ds(dir + "/tri.3ds", tri) && ok;
    ok = Write3ds(dir + "/room.3ds", Room(wall, floor)) && ok;
    ok = Write3ds(dir + "/grid.3ds", Grid(floor, 6)) && ok;
    // Both materials are shared by the meshes above, so this function keeps its references until
    // the last export is done.
    wall->Release();
    floor->Release();
    return ok ? tool::kDone : tool::kFailed;
}
