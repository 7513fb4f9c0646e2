// mshgen: writes small compiled meshes (a two-sided quad, a triangle, a box
// room with two materials, a lightmapped quad) for fuzz seeds. Deterministic.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "tools/support/tool.h"

#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: mshgen OUTDIR\n"
    "\n"
    "Writes compiled meshes into OUTDIR (created as needed): quad.msh, tri.msh,\n"
    "room.msh, lightmapped.msh.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// Serialises the mesh into memory first and then writes the buffer in one call; the result is that
// of the file write.
bool Write(const std::string& path, zCMesh* mesh) {
    std::vector<uint8_t> bytes;
    mesh->SaveMSH(bytes);
    return tool::WriteFile(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("mshgen", kUsage, {}, 1, 1);
    // A negative result means carry on; zero or above is the exit code to return at once.
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    bool ok = true;
    zCMesh* quad = zCMesh::MakeQuad(true);
    // Accumulating with &= instead of returning early means one failed write still lets the later
    // meshes be written.
    ok &= Write(dir + "/quad.msh", quad);
    quad->Release();
    zCMesh* tri = zCMesh::MakeTri();
    tri->SetMeshName("TRI.3DS");
    ok &= Write(dir + "/tri.msh", tri);
    tri->Release();

    auto* wall = new zCMaterial(zSTRING("WALL"));
    auto* floor = new zCMaterial(zSTRING("FLOOR"));
    floor->matGroup = zMAT_GROUP_STONE;
    floor->texAniState.aniFPS = 0.025f;
    auto* room = new zCMesh;
    room->SetMeshName("ROOM.3DS");
    zCPolyVertex* c[8];
    // The bits of k pick the sides: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5 (binary 101) is
    // (100, -50, 100).
    for (int k = 0; k < 8; ++k)
        c[k] =
            room->AddVertex(zVECTOR3((k & 1) ? 100.0f : -100.0f, (k & 2) ? 50.0f : -50.0f, (k & 4) ? 100.0f : -100.0f));
    // Each row holds the four corners that share one bit, listed around the rim so that neighbours
    // differ in a single bit. Row 4 has bit 1 clear throughout, so y is -50 and it gets the floor
    // material. All rows wind alike: the cross product of the first two edges points into the
    // room, so keep the order when editing.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
    for (int q = 0; q < 6; ++q)
        room->AddPoly(c[quads[q][0]], c[quads[q][1]], c[quads[q][2]], c[quads[q][3]])
            ->SetMaterial(q == 4 ? floor : wall);
    room->SetFlatFeatureNormals();
    room->CalcBBox3D(false);
    ok &= Write(dir + "/room.msh", room);
    room->Release();
    wall->Release();
    floor->Release();

    // A quad with a lightmap on a 4 x 4 page of the renderer's making.
    zCRnd_D3D renderer;
    // The global points at a local object, so it is reset before main returns.
    zrenderer = &renderer;
    zCTexConGeneric source;
    zTTexInfo info;
    info.format = zTEXFMT_RGB565;
    info.width = info.height = 4;
    info.mipCount = 1;
    source.Lock(zTEX_LOCK_WRITE);
    source.SetTextureInfo(info);
    void* bits = nullptr;
    int pitch = 0;
    source.GetTextureBuffer(0, bits, pitch);
    // A row is 4 pixels of 2 bytes, hence 8 bytes, while rows are stepped by pitch, which may be
    // larger. The highest value, 7 * 31 + 3 = 220, fits a byte.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) static_cast<uint8_t*>(bits)[y * pitch + x] = static_cast<uint8_t>(x * 31 + y);
    source.Unlock();
    zCTexture* page = renderer.NewTexture();
    ok &= CopyTextureExchange(&source, page);
    auto* map = new zCLightMap;
    map->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(2, 0, 0), zVECTOR3(0, 0, 4));
    map->AttachTexture(page);
    zCMesh* lit = zCMesh::MakeQuad(false);
    for (int p = 0; p < lit->GetNumPoly(); ++p) lit->Poly(p)->SetLightMap(map);
    ok &= Write(dir + "/lightmapped.msh", lit);
    lit->Release();
    map->Release();
    page->Release();
    zrenderer = nullptr;
    // A failed texture conversion counts here just like a failed write.
    return ok ? tool::kDone : tool::kFailed;
}
