// demogen: writes the source data of the demo level below a data root (the
// folder that holds "SYSTEM" and "_WORK"): the directory script, procedural
// textures as TGA images, and the level, object and ground-shadow meshes as
// 3DS files through the engine's own exporter (the sky's data is skygen's). Every byte is a
// function of this program alone, so a second run reproduces the files
// exactly.
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

const char* const kUsage =
    "usage: demogen OUTROOT\n"
    "       demogen --help\n"
    "\n"
    "Writes the demo level's source data below the data root OUTROOT:\n"
    "  SYSTEM/paths.d                          the directory script\n"
    "  _WORK/DATA/TEXTURES/DEMO/*.TGA          stone, grass, wood, water, blob shadow, parchment, rune stone\n"
    "  _WORK/DATA/MESHES/DEMOLEVEL.3DS         room, doorway, corridor, hills, pond, climbing blocks\n"
    "  _WORK/DATA/MESHES/{CRATE,TORCH,DOOR}.3DS\n"
    "  _WORK/DATA/MESHES/{SWORD,BOW,ARROW,POTION,KEY,SHEET,RUNE,LOAF,COIN}.3DS the items\n"
    "  _WORK/DATA/MESHES/_INTERN/GROUNDSHADOW.3DS\n"
    "  _WORK/DATA/SOUND/TORCH.WAV              the torches' crackle (mono, 16 bit, 22050 Hz)\n"
    "  _WORK/DATA/ANIMS/FIGURE.MDS, FIGURE*.ASC the animated figure: model script, model, idle, walk\n"
    "  _WORK/DATA/ANIMS/{LEVER,BENCH,CHEST,DOOR}_DEMO.MDS, *_DEMO*.ASC the interactive objects\n"
    "  _WORK/DATA/DEMOLEVEL.TXT                the textures' sizes and the meshes' polygon counts\n"
    "and empty marker files that keep the other directories of the script.\n"
    "The output is the same byte for byte on every run.\n"
    "\n"
    "Exit codes: 0 written, 1 making or writing failed, 2 wrong usage.\n";

// ---- output ----------------------------------------------------------------------

struct OutFile {
    std::string path;  // below the root, '/' separated
    std::vector<uint8_t> bytes;
};

std::vector<OutFile> outFiles;
std::string record;

void Add(const std::string& path, std::vector<uint8_t> bytes) { outFiles.push_back({path, std::move(bytes)}); }

void AddText(const std::string& path, const std::string& text) {
    Add(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool WriteAll(const std::filesystem::path& root) {
    for (const OutFile& file : outFiles)
        if (!tool::WriteFile((root / file.path).string(), file.bytes)) return false;
    return true;
}

// ---- the directory script ----------------------------------------------------------

const char* const kDataDir = "_WORK/DATA/";

// The executable's folder is SYSTEM; the root is the folder above it.
const char* const kPathsScript =
    "// Directories of the demo module. The root is the folder above this one;\r\n"
    "// every other entry is a folder below the root.\r\n"
    "const string DIR_ROOT = \"..\\\";\r\n"
    "const string DIR_SYSTEM = \"\\SYSTEM\\\";\r\n"
    "const string DIR_WEB = \"\\WEB\\\";\r\n"
    "const string DIR_SAVEGAMES = \"\\SAVES\\\";\r\n"
    "const string DIR_DATA = \"\\_WORK\\DATA\\\";\r\n"
    "const string DIR_ANIMS = \"$DATA$\\ANIMS\\\";\r\n"
    "const string DIR_CUTSCENES = \"$DATA$\\SCRIPTS\\CUTSCENES\\\";\r\n"
    "const string DIR_OUTPUTUNITS = \"$DATA$\\SCRIPTS\\CUTSCENES\\\";\r\n"
    "const string DIR_MESHES = \"$DATA$\\MESHES\\\";\r\n"
    "const string DIR_SCRIPTS = \"$DATA$\\SCRIPTS\\\";\r\n"
    "const string DIR_SOUND = \"$DATA$\\SOUND\\\";\r\n"
    "const string DIR_VIDEO = \"$DATA$\\VIDEO\\\";\r\n"
    "const string DIR_MUSIC = \"$DATA$\\MUSIC\\\";\r\n"
    "const string DIR_TEX = \"$DATA$\\TEXTURES\\\";\r\n"
    "const string DIR_TEX_DESKTOP = \"$DATA$\\TEXTURES\\DESKTOP\\\";\r\n"
    "const string DIR_WORLD = \"$DATA$\\WORLDS\\\";\r\n"
    "const string DIR_PRESETS = \"$DATA$\\PRESETS\\\";\r\n"
    "const string DIR_TOOLS_DATA = \"\\TOOLS\\DATA\\\";\r\n"
    "const string DIR_COMPILED_ANIMS = \"$DATA$\\ANIMS\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_MESHES = \"$DATA$\\MESHES\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_SCRIPTS = \"$DATA$\\SCRIPTS\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_TEXTURES = \"$DATA$\\TEXTURES\\_COMPILED\\\";\r\n"
    "const string DIR_TOOLS_CONFIG = \"\\TOOLS\\CONFIG\\\";\r\n"
    "const string SUBDIR_INTERN = \"_INTERN\\\";\r\n";

// Folders the script names that hold no generated file otherwise: an empty
// marker keeps each in the repository (the start-up checks that they exist).
const char* const kEmptyFolders[] = {
    "WEB",
    "SAVES",
    "TOOLS/DATA",
    "TOOLS/CONFIG",
    "_WORK/DATA/ANIMS/_COMPILED",
    "_WORK/DATA/SCRIPTS/CUTSCENES",
    "_WORK/DATA/SCRIPTS/_COMPILED",
    "_WORK/DATA/TEXTURES/DESKTOP",
    "_WORK/DATA/TEXTURES/_COMPILED",
    "_WORK/DATA/MESHES/_COMPILED",
    "_WORK/DATA/WORLDS",
    "_WORK/DATA/PRESETS",
};

// ---- textures ------------------------------------------------------------------------

struct Image {
    int width, height;
    std::vector<uint8_t> rgb;  // top row first
    void Set(int x, int y, int r, int g, int b) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
        p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
};

Image NewImage(int size) { return Image{size, size, std::vector<uint8_t>(static_cast<size_t>(size * size * 3))}; }

// A 24-bit uncompressed TGA, rows stored bottom row first.
std::vector<uint8_t> TgaBytes(const Image& image) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // true colour, uncompressed
    out[12] = static_cast<uint8_t>(image.width & 0xFF);
    out[13] = static_cast<uint8_t>(image.width >> 8);
    out[14] = static_cast<uint8_t>(image.height & 0xFF);
    out[15] = static_cast<uint8_t>(image.height >> 8);
    out[16] = 24;
    out[17] = 0;  // bottom-up, no alpha bits
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p =
                &image.rgb[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3];
            out.push_back(p[2]);  // blue, green, red
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
    return out;
}

// Integer hash noise in 0..255, tiling with the given period.
int Hash(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<int>((h ^ (h >> 16)) & 0xFF);
}

// Smooth value noise (0..255) on a lattice of `cell` pixels, tiling over `size`.
int ValueNoise(int x, int y, int cell, int size, int seed) {
    const int cells = size / cell;
    const int cx = x / cell, cy = y / cell;
    const int fx = x % cell, fy = y % cell;
    const int x0 = cx % cells, x1 = (cx + 1) % cells, y0 = cy % cells, y1 = (cy + 1) % cells;
    const int a = Hash(x0, y0, seed), b = Hash(x1, y0, seed), c = Hash(x0, y1, seed), d = Hash(x1, y1, seed);
    const int top = a * (cell - fx) + b * fx;
    const int bottom = c * (cell - fx) + d * fx;
    return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

int Octaves(int x, int y, int size, int seed) {
    return (ValueNoise(x, y, size / 4, size, seed) * 4 + ValueNoise(x, y, size / 8, size, seed + 1) * 2 +
            ValueNoise(x, y, size / 16, size, seed + 2)) /
           7;
}

Image StoneTexture() {
    // Rows of blocks with dark joints, each block its own shade.
    const int size = 128;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int row = y / 32;
            const int shifted = x + (row % 2) * 32;
            const int block = (shifted / 64) % 2 + row * 2;
            const bool joint = (y % 32) < 2 || (shifted % 64) < 2;
            const int n = Octaves(x, y, size, 11) - 128;
            const int shade = 118 + (Hash(block, row, 5) % 24) + n / 4;
            if (joint) image.Set(x, y, 52 + n / 8, 50 + n / 8, 48 + n / 8);
            else image.Set(x, y, shade, shade - 4, shade - 10);
        }
    return image;
}

Image GrassTexture() {
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int n = Octaves(x, y, size, 21);
            const int blade = Hash(x, y, 23) % 28;
            image.Set(x, y, 40 + n / 6, 92 + n / 3 + blade, 28 + n / 10);
        }
    return image;
}

Image WoodTexture() {
    // Grain along y: a ring pattern bent by noise.
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int n = ValueNoise(x, y, 16, size, 31);
            const int ring = ((x * 4 + n / 8) % 16);
            const int dark = ring < 3 ? 28 : 0;
            const int plank = (x % 32) == 0 ? 40 : 0;
            image.Set(x, y, 150 - dark - plank + n / 16, 100 - dark - plank + n / 20, 56 - dark / 2 - plank / 2);
        }
    return image;
}

Image WaterTexture() {
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int n = Octaves(x, y, size, 41);
            const int crest = n > 170 ? (n - 170) : 0;
            image.Set(x, y, 24 + n / 10 + crest, 70 + n / 6 + crest, 120 + n / 5 + crest);
        }
    return image;
}

Image ParchmentTexture() {
    // Old, yellowed paper, slightly blotched, with faint lines of writing
    // across it (yellower than the inventory's cream highlight frame).
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int n = Octaves(x, y, size, 51) - 128;
            const bool ink = (y % 8) == 5 && (x % 32) > 3 && Hash(x / 6, y / 8, 53) % 5 != 0;
            const int shade = (ink ? 150 : 212) + n / 10;
            image.Set(x, y, shade, shade - 22, shade - 100);
        }
    return image;
}

Image RuneStoneTexture() {
    // A smooth dark slate without joints, lighter grains here and there.
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int n = Octaves(x, y, size, 61) - 128;
            const int grain = Hash(x, y, 63) % 97 == 0 ? 30 : 0;
            const int shade = 70 + n / 6 + grain;
            image.Set(x, y, shade - 6, shade, shade + 14);
        }
    return image;
}

Image BlobShadowTexture() {
    // Multiplied onto the floor: dark in the middle, white (no change) at the rim.
    const int size = 64;
    Image image = NewImage(size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int dx = 2 * x + 1 - size, dy = 2 * y + 1 - size;
            const int d2 = dx * dx + dy * dy;  // 0 .. 2 * size^2
            const int r2 = (size - 8) * (size - 8);
            int v = 255;
            if (d2 < r2) v = 96 + 159 * d2 / r2;
            image.Set(x, y, v, v, v);
        }
    return image;
}

struct TextureSpec {
    const char* name;
    Image (*make)();
};

const TextureSpec kTextures[] = {
    {"STONE.TGA", &StoneTexture},
    {"GRASS.TGA", &GrassTexture},
    {"WOOD.TGA", &WoodTexture},
    {"WATER.TGA", &WaterTexture},
    {"GROUNDSHADOW.TGA", &BlobShadowTexture},
    {"PARCHMENT.TGA", &ParchmentTexture},
    {"RUNESTONE.TGA", &RuneStoneTexture},
};

// ---- meshes ----------------------------------------------------------------------------

// Builds a mesh from faces given as corner lists; each face is turned so that
// its normal points the way asked, and shares its corners with the faces that
// meet it.
class MeshBuilder {
public:
    MeshBuilder() : mesh(new zCMesh) {}

    zCPolyVertex* Vertex(const zVECTOR3& p) {
        const auto key = std::make_tuple(p.x, p.y, p.z);
        auto it = vertices.find(key);
        if (it != vertices.end()) return it->second;
        zCPolyVertex* v = mesh->AddVertex(p);
        vertices.emplace(key, v);
        return v;
    }

    // A triangle or a quad; `facing` is the side the face is seen from.
    void Face(std::vector<zVECTOR3> corners, std::vector<zVECTOR2> uvs, zCMaterial* material, const zVECTOR3& facing) {
        const zVECTOR3 normal = CrossProduct(corners[0] - corners[1], corners[2] - corners[1]);
        if (normal * facing < 0) {
            std::reverse(corners.begin(), corners.end());
            std::reverse(uvs.begin(), uvs.end());
        }
        zCPolygon* poly;
        if (corners.size() == 3) {
            poly = mesh->AddPoly(Vertex(corners[0]), Vertex(corners[1]), Vertex(corners[2]));
        } else {
            poly = mesh->AddPoly(Vertex(corners[0]), Vertex(corners[1]), Vertex(corners[2]), Vertex(corners[3]));
        }
        for (size_t k = 0; k < uvs.size(); ++k) poly->SetVertexUV(static_cast<int>(k), uvs[k]);
        poly->SetMaterial(material);
        ++faces;
    }

    zCMesh* mesh;
    int faces = 0;

private:
    std::map<std::tuple<float, float, float>, zCPolyVertex*> vertices;
};

// Texture repeat on the level: one image per this many units.
constexpr float kTexelSpan = 200.0f;

// An axis-aligned wall rectangle cut into cells of `cell` units, leaving out
// the cells inside the hole (a doorway). The wall lies in the plane where
// coordinate `axis` (0 = x, 2 = z) equals `at`; it spans `a0..a1` along the
// other horizontal axis and `y0..y1` in height.
struct Hole {
    float a0, a1, y0, y1;
};

void Wall(MeshBuilder& b, int axis, float at, float a0, float a1, float y0, float y1, float cell, zCMaterial* material,
          const zVECTOR3& facing, const Hole* hole = nullptr) {
    const int columns = static_cast<int>(std::lround((a1 - a0) / cell));
    const int rows = static_cast<int>(std::lround((y1 - y0) / cell));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            const float s0 = a0 + static_cast<float>(i) * cell, s1 = s0 + cell;
            const float t0 = y0 + static_cast<float>(j) * cell, t1 = t0 + cell;
            if (hole && s0 >= hole->a0 && s1 <= hole->a1 && t0 >= hole->y0 && t1 <= hole->y1) continue;
            const auto point = [&](float s, float t) { return axis == 0 ? zVECTOR3(at, t, s) : zVECTOR3(s, t, at); };
            const auto uv = [&](float s, float t) { return zVECTOR2(s / kTexelSpan, -t / kTexelSpan); };
            b.Face({point(s0, t0), point(s1, t0), point(s1, t1), point(s0, t1)},
                   {uv(s0, t0), uv(s1, t0), uv(s1, t1), uv(s0, t1)}, material, facing);
        }
}

// A horizontal rectangle at height y cut into cells.
void Flat(MeshBuilder& b, float x0, float x1, float z0, float z1, float y, float cell, zCMaterial* material,
          const zVECTOR3& facing) {
    const int columns = static_cast<int>(std::lround((x1 - x0) / cell));
    const int rows = static_cast<int>(std::lround((z1 - z0) / cell));
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            const float s0 = x0 + static_cast<float>(i) * cell, s1 = s0 + cell;
            const float t0 = z0 + static_cast<float>(j) * cell, t1 = t0 + cell;
            const auto uv = [](float s, float t) { return zVECTOR2(s / kTexelSpan, t / kTexelSpan); };
            b.Face({zVECTOR3(s0, y, t0), zVECTOR3(s1, y, t0), zVECTOR3(s1, y, t1), zVECTOR3(s0, y, t1)},
                   {uv(s0, t0), uv(s1, t0), uv(s1, t1), uv(s0, t1)}, material, facing);
        }
}

const zVECTOR3 kUp(0, 1, 0), kDown(0, -1, 0);

// Height of the terrain: three hills and a hollow that holds the pond, flat
// where the terrain meets the cliff with the corridor's mouth. The hollow
// has a narrow pit in its middle: around the pond's rim the water reaches a
// character's knees, over the pit it is deeper than a character is tall
// (about 250 below the surface), so that one swims and dives there.
constexpr float kTerrainX0 = -2000, kTerrainX1 = 2000, kTerrainZ0 = 1200, kTerrainZ1 = 5200;
constexpr float kPondLevel = -40;

float TerrainHeight(float x, float z) {
    struct Bump {
        float x, z, height, radius;
    };
    static const Bump bumps[] = {{-1000, 3000, 420, 600},
                                 {900, 3800, 560, 700},
                                 {0, 4800, 300, 500},
                                 {-900, 1900, -160, 360},
                                 {-900, 1900, -400, 150}};
    double h = 0;
    for (const Bump& bump : bumps) {
        const double dx = (x - bump.x) / bump.radius, dz = (z - bump.z) / bump.radius;
        h += bump.height * std::exp(-(dx * dx + dz * dz));
    }
    const double t = std::clamp((z - kTerrainZ0) / 500.0, 0.0, 1.0);
    const double fade = t * t * (3 - 2 * t);
    return static_cast<float>(std::round(h * fade));
}

void Box(MeshBuilder& b, const zVECTOR3& lo, const zVECTOR3& hi, zCMaterial* material, bool bottom = true);

// The level: a stone room with a doorway in its north wall, a corridor
// leading north through a cliff, and a patch of hilly grass with a pond.
zCMesh* LevelMesh(zCMaterial* stone, zCMaterial* grass, zCMaterial* wood, zCMaterial* water, zCMaterial* portalIn,
                  zCMaterial* portalOut, int& built) {
    MeshBuilder b;
    // The room: 800 x 800, 300 high, centred on the origin.
    const float r = 400, roomHeight = 300, doorHalf = 100, doorHeight = 200, cell = 100;
    Flat(b, -r, r, -r, r, 0, cell, wood, kUp);
    Flat(b, -r, r, -r, r, roomHeight, cell, stone, kDown);
    const Hole door{-doorHalf, doorHalf, 0, doorHeight};
    Wall(b, 2, r, -r, r, 0, roomHeight, cell, stone, zVECTOR3(0, 0, -1), &door);
    Wall(b, 2, -r, -r, r, 0, roomHeight, cell, stone, zVECTOR3(0, 0, 1));
    Wall(b, 0, r, -r, r, 0, roomHeight, cell, stone, zVECTOR3(-1, 0, 0));
    Wall(b, 0, -r, -r, r, 0, roomHeight, cell, stone, zVECTOR3(1, 0, 0));
    // The doorway's portal makes the room an enclosed place of the outdoor
    // level (its own static light, drawn when seen through the doorway):
    // one side faces into the room and belongs to it, the other faces the
    // corridor and shows the room from outside. Both are cut on the walls'
    // grid, so that they share the corners of the floor, walls and lintel
    // around them and the room ends at the doorway.
    Wall(b, 2, r, -doorHalf, doorHalf, 0, doorHeight, cell, portalIn, zVECTOR3(0, 0, -1));
    Wall(b, 2, r, -doorHalf, doorHalf, 0, doorHeight, cell, portalOut, zVECTOR3(0, 0, 1));
    // The corridor: from the doorway to the cliff, as wide and high as the door.
    Flat(b, -doorHalf, doorHalf, r, kTerrainZ0, 0, cell, stone, kUp);
    Flat(b, -doorHalf, doorHalf, r, kTerrainZ0, doorHeight, cell, stone, kDown);
    Wall(b, 0, -doorHalf, r, kTerrainZ0, 0, doorHeight, cell, stone, zVECTOR3(1, 0, 0));
    Wall(b, 0, doorHalf, r, kTerrainZ0, 0, doorHeight, cell, stone, zVECTOR3(-1, 0, 0));
    // The cliff face over the corridor's mouth, seen from the terrain.
    Wall(b, 2, kTerrainZ0, kTerrainX0, kTerrainX1, 0, 400, cell, stone, zVECTOR3(0, 0, 1), &door);
    // The terrain: a grid of 200-unit cells, each cut into two triangles along
    // alternating diagonals; the mouth's cell row is flat at height 0.
    const float step = 200;
    const int columns = static_cast<int>((kTerrainX1 - kTerrainX0) / step);
    const int rows = static_cast<int>((kTerrainZ1 - kTerrainZ0) / step);
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j) {
            const float x0 = kTerrainX0 + static_cast<float>(i) * step, x1 = x0 + step;
            const float z0 = kTerrainZ0 + static_cast<float>(j) * step, z1 = z0 + step;
            const zVECTOR3 p00(x0, TerrainHeight(x0, z0), z0), p10(x1, TerrainHeight(x1, z0), z0);
            const zVECTOR3 p01(x0, TerrainHeight(x0, z1), z1), p11(x1, TerrainHeight(x1, z1), z1);
            const auto uv = [](const zVECTOR3& p) { return zVECTOR2(p.x / kTexelSpan, p.z / kTexelSpan); };
            if ((i + j) % 2 == 0) {
                b.Face({p00, p10, p11}, {uv(p00), uv(p10), uv(p11)}, grass, kUp);
                b.Face({p00, p11, p01}, {uv(p00), uv(p11), uv(p01)}, grass, kUp);
            } else {
                b.Face({p00, p10, p01}, {uv(p00), uv(p10), uv(p01)}, grass, kUp);
                b.Face({p10, p11, p01}, {uv(p10), uv(p11), uv(p01)}, grass, kUp);
            }
        }
    // The pond's surface over the hollow: it covers every terrain cell with a
    // corner below its level (its own edges lie under the grass), so that no
    // part of the hollow lower than the water is left open for things to
    // roll under it.
    // The surface has two sides, so that it is found from under the water as
    // well (a polygon is hit from its front only).
    Flat(b, -1400, -400, 1400, 2200, kPondLevel, 200, water, kUp);
    Flat(b, -1400, -400, 1400, 2200, kPondLevel, 200, water, kDown);
    // On the flat ground east of the corridor's mouth, two stone blocks to
    // climb, 200 x 200 each: a low one (90 high, above a step and below a
    // middle climb) and a high one (250 high, a wall one hangs from before
    // pulling up). They stand on the ground: no face below.
    Box(b, zVECTOR3(1000, 0, 1300), zVECTOR3(1200, 90, 1500), stone, false);
    Box(b, zVECTOR3(1400, 0, 1300), zVECTOR3(1600, 250, 1500), stone, false);
    built = b.faces;
    return b.mesh;
}

// A box from `lo` to `hi` with the texture once on every side (the bottom
// face left out unless asked for).
void Box(MeshBuilder& b, const zVECTOR3& lo, const zVECTOR3& hi, zCMaterial* material, bool bottom) {
    const zVECTOR2 uv[4] = {zVECTOR2(0, 1), zVECTOR2(1, 1), zVECTOR2(1, 0), zVECTOR2(0, 0)};
    const std::vector<zVECTOR2> uvs(uv, uv + 4);
    const float x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
    b.Face({zVECTOR3(x0, y0, z0), zVECTOR3(x1, y0, z0), zVECTOR3(x1, y1, z0), zVECTOR3(x0, y1, z0)}, uvs, material,
           zVECTOR3(0, 0, -1));
    b.Face({zVECTOR3(x1, y0, z1), zVECTOR3(x0, y0, z1), zVECTOR3(x0, y1, z1), zVECTOR3(x1, y1, z1)}, uvs, material,
           zVECTOR3(0, 0, 1));
    b.Face({zVECTOR3(x0, y0, z1), zVECTOR3(x0, y0, z0), zVECTOR3(x0, y1, z0), zVECTOR3(x0, y1, z1)}, uvs, material,
           zVECTOR3(-1, 0, 0));
    b.Face({zVECTOR3(x1, y0, z0), zVECTOR3(x1, y0, z1), zVECTOR3(x1, y1, z1), zVECTOR3(x1, y1, z0)}, uvs, material,
           zVECTOR3(1, 0, 0));
    b.Face({zVECTOR3(x0, y1, z0), zVECTOR3(x1, y1, z0), zVECTOR3(x1, y1, z1), zVECTOR3(x0, y1, z1)}, uvs, material,
           kUp);
    if (!bottom) return;
    b.Face({zVECTOR3(x0, y0, z1), zVECTOR3(x1, y0, z1), zVECTOR3(x1, y0, z0), zVECTOR3(x0, y0, z0)}, uvs, material,
           kDown);
}

zCMesh* CrateMesh(zCMaterial* wood, int& built) {
    MeshBuilder b;
    Box(b, zVECTOR3(-40, 0, -40), zVECTOR3(40, 80, 40), wood);
    built = b.faces;
    return b.mesh;
}

// A door leaf for the corridor's doorway, hinged at its origin.
zCMesh* DoorMesh(zCMaterial* wood, int& built) {
    MeshBuilder b;
    Box(b, zVECTOR3(0, 0, -5), zVECTOR3(200, 200, 5), wood);
    built = b.faces;
    return b.mesh;
}

// Corner directions of the regular octagon, written out so that no
// rounding of the sine differs between builds.
constexpr float kOctagonK = 0.70710678f;
constexpr float kOctagonX[8] = {1, kOctagonK, 0, -kOctagonK, -1, -kOctagonK, 0, kOctagonK};
constexpr float kOctagonZ[8] = {0, kOctagonK, 1, kOctagonK, 0, -kOctagonK, -1, -kOctagonK};

// An upright eight-sided prism around the y axis from y0 to y1: its sides,
// its foot (a fan of triangles) and, when asked, its top.
void Prism(MeshBuilder& b, float radius, float y0, float y1, zCMaterial* material, bool top, float cx = 0,
           float cz = 0) {
    const int sides = 8;
    const auto corner = [&](int i, float y) {
        return zVECTOR3(cx + radius * kOctagonX[i], y, cz + radius * kOctagonZ[i]);
    };
    for (int i = 0; i < sides; ++i) {
        const int n = (i + 1) % sides;
        const zVECTOR3 out((kOctagonX[i] + kOctagonX[n]) / 2, 0, (kOctagonZ[i] + kOctagonZ[n]) / 2);
        const float u0 = static_cast<float>(i) / sides, u1 = static_cast<float>(i + 1) / sides;
        b.Face({corner(i, y0), corner(n, y0), corner(n, y1), corner(i, y1)},
               {zVECTOR2(u0, 1), zVECTOR2(u1, 1), zVECTOR2(u1, 0), zVECTOR2(u0, 0)}, material, out);
    }
    for (const float y : {y0, y1}) {
        if (y == y1 && !top) break;
        for (int i = 0; i < sides; ++i) {
            const int n = (i + 1) % sides;
            b.Face({zVECTOR3(cx, y, cz), corner(i, y), corner(n, y)},
                   {zVECTOR2(0.5f, 0.5f), zVECTOR2(0.5f + kOctagonX[i] / 2, 0.5f + kOctagonZ[i] / 2),
                    zVECTOR2(0.5f + kOctagonX[n] / 2, 0.5f + kOctagonZ[n] / 2)},
                   material, y == y0 ? kDown : kUp);
        }
    }
}

// A wall torch: an eight-sided shaft with a stone head on top.
zCMesh* TorchMesh(zCMaterial* wood, zCMaterial* stone, int& built) {
    MeshBuilder b;
    const float height = 60;
    Prism(b, 4, 0, height, wood, false);
    Box(b, zVECTOR3(-7, height, -7), zVECTOR3(7, height + 14, 7), stone);
    built = b.faces;
    return b.mesh;
}

// ---- the items' meshes: small, each of the item's own shape ------------------------------
//
// Each lies as the inventory expects its kind before turning it to show it
// (the camera there looks along +z): weapons point along +z, flat side up;
// arrows lie along x; a key stands in the x-y plane; writings and runes lie
// flat; bottles, torches and loaves stand upright.

// A one-handed sword pointing along +z from its grip: pommel, grip, cross
// guard, a long flat blade.
zCMesh* SwordMesh(zCMaterial* wood, zCMaterial* stone, int& built) {
    MeshBuilder b;
    Box(b, zVECTOR3(-2.5f, -2.5f, -20), zVECTOR3(2.5f, 2.5f, -16), stone);
    Box(b, zVECTOR3(-1.5f, -1.5f, -16), zVECTOR3(1.5f, 1.5f, -2), wood);
    Box(b, zVECTOR3(-10, -2, -2), zVECTOR3(10, 2, 2), stone);
    Box(b, zVECTOR3(-2.5f, -0.6f, 2), zVECTOR3(2.5f, 0.6f, 80), stone);
    built = b.faces;
    return b.mesh;
}

// A short bow along z: a limb of six square segments bent towards +x, the
// string straight between its tips.
zCMesh* BowMesh(zCMaterial* wood, zCMaterial* stone, int& built) {
    MeshBuilder b;
    // The limb's points at -60, -40, ... 60 degrees on a circle of radius 55
    // around (-55, 0, 0), the grip at the origin; sines and cosines written
    // out.
    const float sines[7] = {-0.86602540f, -0.64278761f, -0.34202014f, 0, 0.34202014f, 0.64278761f, 0.86602540f};
    const float cosines[7] = {0.5f, 0.76604444f, 0.93969262f, 1, 0.93969262f, 0.76604444f, 0.5f};
    const float radius = 55, half = 1.5f;
    const std::vector<zVECTOR2> uv = {zVECTOR2(0, 1), zVECTOR2(1, 1), zVECTOR2(1, 0), zVECTOR2(0, 0)};
    for (int i = 0; i < 6; ++i) {
        const zVECTOR3 p(radius * cosines[i] - radius, 0, radius * sines[i]);
        const zVECTOR3 q(radius * cosines[i + 1] - radius, 0, radius * sines[i + 1]);
        // Outward across the limb, in the bow's plane.
        const zVECTOR3 out((cosines[i] + cosines[i + 1]) / 2, 0, (sines[i] + sines[i + 1]) / 2);
        const zVECTOR3 across = out * half, depth(0, half, 0);
        b.Face({p + across + depth, q + across + depth, q + across - depth, p + across - depth}, uv, wood, out);
        b.Face({p - across + depth, q - across + depth, q - across - depth, p - across - depth}, uv, wood, out * -1.0f);
        b.Face({p - across + depth, q - across + depth, q + across + depth, p + across + depth}, uv, wood, kUp);
        b.Face({p - across - depth, q - across - depth, q + across - depth, p + across - depth}, uv, wood, kDown);
    }
    const float tipX = radius * cosines[0] - radius, tipZ = radius * sines[6];
    Box(b, zVECTOR3(tipX - 0.4f, -0.4f, -tipZ), zVECTOR3(tipX + 0.4f, 0.4f, tipZ), stone);
    built = b.faces;
    return b.mesh;
}

// An arrow along +x: shaft, head and fletching.
zCMesh* ArrowMesh(zCMaterial* wood, zCMaterial* stone, zCMaterial* grass, int& built) {
    MeshBuilder b;
    Box(b, zVECTOR3(-35, -0.6f, -0.6f), zVECTOR3(33, 0.6f, 0.6f), wood);
    Box(b, zVECTOR3(33, -1.6f, -0.4f), zVECTOR3(40, 1.6f, 0.4f), stone);
    Box(b, zVECTOR3(-35, -2.5f, -0.2f), zVECTOR3(-25, 2.5f, 0.2f), grass);
    built = b.faces;
    return b.mesh;
}

// A potion: an eight-sided bottle of water-blue glass, its neck and cork.
zCMesh* PotionMesh(zCMaterial* water, zCMaterial* wood, int& built) {
    MeshBuilder b;
    Prism(b, 6, 0, 14, water, true);
    Box(b, zVECTOR3(-2, 14, -2), zVECTOR3(2, 20, 2), water, false);
    Box(b, zVECTOR3(-2.5f, 20, -2.5f), zVECTOR3(2.5f, 23, 2.5f), wood);
    built = b.faces;
    return b.mesh;
}

// A key in the x-y plane, along x: a square bow, the stem and two teeth.
zCMesh* KeyMesh(zCMaterial* stone, int& built) {
    MeshBuilder b;
    const float t = 0.75f;
    Box(b, zVECTOR3(-12, -5, -t), zVECTOR3(-10, 5, t), stone);
    Box(b, zVECTOR3(-4, -5, -t), zVECTOR3(-2, 5, t), stone);
    Box(b, zVECTOR3(-10, -5, -t), zVECTOR3(-4, -3, t), stone);
    Box(b, zVECTOR3(-10, 3, -t), zVECTOR3(-4, 5, t), stone);
    Box(b, zVECTOR3(-2, -1, -t), zVECTOR3(12, 1, t), stone);
    Box(b, zVECTOR3(7, -4, -t), zVECTOR3(9, -1, t), stone);
    Box(b, zVECTOR3(10, -3, -t), zVECTOR3(12, -1, t), stone);
    built = b.faces;
    return b.mesh;
}

// A sheet of writing (a map, a letter, a scroll) lying flat, one end rolled.
zCMesh* SheetMesh(zCMaterial* sheet, zCMaterial* wood, int& built) {
    MeshBuilder b;
    Box(b, zVECTOR3(-12, 0, -15), zVECTOR3(12, 0.4f, 13), sheet);
    Box(b, zVECTOR3(-13, 0, 13), zVECTOR3(13, 3, 16), wood);
    built = b.faces;
    return b.mesh;
}

// A rune lying flat: a stone tablet with a pointed end towards +z and a
// green sign on its upper face.
zCMesh* RuneMesh(zCMaterial* stone, zCMaterial* grass, int& built) {
    MeshBuilder b;
    const float h = 4;
    Box(b, zVECTOR3(-5, 0, 0), zVECTOR3(5, h, 11), stone);
    // The point: two sloping sides up to a ridge at z 17 and its two ends.
    const std::vector<zVECTOR2> uvQuad = {zVECTOR2(0, 1), zVECTOR2(1, 1), zVECTOR2(1, 0), zVECTOR2(0, 0)};
    const std::vector<zVECTOR2> uvTri = {zVECTOR2(0, 1), zVECTOR2(1, 1), zVECTOR2(0.5f, 0)};
    b.Face({zVECTOR3(-5, 0, 11), zVECTOR3(0, 0, 17), zVECTOR3(0, h, 17), zVECTOR3(-5, h, 11)}, uvQuad, stone,
           zVECTOR3(-1, 0, 1));
    b.Face({zVECTOR3(5, 0, 11), zVECTOR3(0, 0, 17), zVECTOR3(0, h, 17), zVECTOR3(5, h, 11)}, uvQuad, stone,
           zVECTOR3(1, 0, 1));
    b.Face({zVECTOR3(-5, h, 11), zVECTOR3(5, h, 11), zVECTOR3(0, h, 17)}, uvTri, stone, kUp);
    b.Face({zVECTOR3(-5, 0, 11), zVECTOR3(5, 0, 11), zVECTOR3(0, 0, 17)}, uvTri, stone, kDown);
    Box(b, zVECTOR3(-1.5f, h, 3), zVECTOR3(1.5f, h + 0.6f, 10), grass, false);
    built = b.faces;
    return b.mesh;
}

// A round loaf of bread and coins: low eight-sided prisms.
zCMesh* LoafMesh(zCMaterial* wood, int& built) {
    MeshBuilder b;
    Prism(b, 8, 0, 6, wood, true);
    built = b.faces;
    return b.mesh;
}

// Gold: a small heap of three coins, large enough for the inventory's
// camera, which frames an item from beyond the near clipping distance.
zCMesh* CoinMesh(zCMaterial* stone, int& built) {
    MeshBuilder b;
    Prism(b, 6, 0, 1.2f, stone, true);
    Prism(b, 6, 1.2f, 2.4f, stone, true, 3.5f, 1.5f);
    Prism(b, 6, 2.4f, 3.6f, stone, true, -2, 2.5f);
    built = b.faces;
    return b.mesh;
}

// The blob shadow: a flat 100 x 100 quad in the x-z plane, seen from above.
zCMesh* GroundShadowMesh(zCMaterial* blob, int& built) {
    MeshBuilder b;
    b.Face({zVECTOR3(-50, 0, -50), zVECTOR3(50, 0, -50), zVECTOR3(50, 0, 50), zVECTOR3(-50, 0, 50)},
           {zVECTOR2(0, 0), zVECTOR2(1, 0), zVECTOR2(1, 1), zVECTOR2(0, 1)}, blob, kUp);
    built = b.faces;
    return b.mesh;
}

struct MeshRecord {
    std::string path;
    int built = 0;  // faces as made here
    int triangles = 0;  // faces in the file
    int loaded = 0;  // polygons the engine makes of the file (triangles merged)
};

std::vector<MeshRecord> meshRecords;

// Exports the mesh and reads the bytes back through the engine's importer, to
// count what a load by name will give.
void AddMesh(const std::string& path, zCMesh* mesh, int built) {
    mesh->CalcBBox3D(true);
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);
    mesh->Release();
    MeshRecord rec{path, built, 0, 0};
    auto* check = new zCMesh;
    const size_t slash = path.find_last_of('/');
    if (Load3dsFromMemory(bytes.data(), bytes.size(), check, zSTRING(path.substr(slash + 1).c_str()))) {
        rec.triangles = check->GetNumPoly();
        check->ConvertTrisToPolys(false);
        rec.loaded = check->GetNumPoly();
    }
    check->Release();
    meshRecords.push_back(rec);
    Add(std::string(kDataDir) + "MESHES/" + path, std::move(bytes));
}

// Shape and average colour of each generated image, by file name.
std::map<std::string, zTTexInfo> textureInfos;

zTTexInfo InfoOf(const Image& image) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < image.rgb.size(); ++i) sum[i % 3] += image.rgb[i];
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    zTTexInfo info;
    info.format = zTEXFMT_RGB888;
    info.width = info.refWidth = image.width;
    info.height = info.refHeight = image.height;
    info.mipCount = 1;
    info.averageColor = zRGBA(static_cast<uint8_t>((sum[0] + pixels / 2) / pixels),
                              static_cast<uint8_t>((sum[1] + pixels / 2) / pixels),
                              static_cast<uint8_t>((sum[2] + pixels / 2) / pixels), 255);
    return info;
}

// A material on one of the generated textures. The texture object learns the
// image's shape and average colour, which the exporter stores as the
// material's colour (no pixels are loaded here).
zCMaterial* TexturedMaterial(const char* name, const char* texture) {
    auto* material = new zCMaterial(zSTRING(name));
    material->SetTextureName(zSTRING(texture));
    const auto known = textureInfos.find(texture);
    if (zCTexture* t = material->GetTexture(); t && known != textureInfos.end()) {
        t->SetTextureInfo(known->second);
        material->SetColor(known->second.averageColor);
    }
    return material;
}

// ---- sound ---------------------------------------------------------------------------

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// A second of fire crackle: soft noise with sharp pops, looping without a
// click (it starts and ends at zero).
std::vector<uint8_t> TorchSound() {
    const uint32_t rate = 22050, samples = rate;
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    PutU32(out, 36 + samples * 2);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(out, 16);
    PutU16(out, 1);  // PCM
    PutU16(out, 1);  // mono
    PutU32(out, rate);
    PutU32(out, rate * 2);
    PutU16(out, 2);
    PutU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    PutU32(out, samples * 2);
    int low = 0, pop = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        const int noise = Hash(static_cast<int>(i), 0, 51) - 128;
        low = (low * 7 + noise * 40) / 8;  // rumble
        if (Hash(static_cast<int>(i), 1, 53) == 0 && Hash(static_cast<int>(i), 2, 55) < 64) pop = 9000;
        const int value = low + (pop * (noise < 0 ? -1 : 1));
        pop = pop * 7 / 8;
        const uint32_t edge = std::min(i, samples - 1 - i);
        const int faded = edge < 256 ? value * static_cast<int>(edge) / 256 : value;
        PutU16(out, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(faded, -32767, 32767))));
    }
    return out;
}

// ---- the animated figure ------------------------------------------------------------
//
// A jointed figure of boxes in the model source formats: "FIGURE.MDS", the
// model script, names "FIGURE.ASC" (the node tree and the meshes) and one
// ASC file per animation ("FIGURE_IDLE.ASC", "FIGURE_WALK.ASC"). The ASC
// text follows the 3ds Max ASCII export's layout: one tab per block level,
// numbers in lists separated by tabs, z up.

std::string AscNum(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

struct AscVec {
    double x, y, z;
};

// A joint of the figure: its name, its parent's, its position in the
// export's space (z up, the figure looking along -y) and the box it carries.
struct Joint {
    const char* name;
    const char* parent;
    AscVec at;
    AscVec boxLo, boxHi;  // relative to the joint; empty for none
};

const Joint kJoints[] = {
    {"BIP01", nullptr, {0, 0, 90}, {-16, -10, -8}, {16, 10, 12}},
    {"BIP01 SPINE", "BIP01", {0, 0, 102}, {-18, -10, 0}, {18, 10, 46}},
    {"BIP01 HEAD", "BIP01 SPINE", {0, 0, 150}, {-9, -10, 0}, {9, 8, 22}},
    {"BIP01 L UPPERARM", "BIP01 SPINE", {24, 0, 144}, {-5, -5, -44}, {5, 5, 0}},
    {"BIP01 R UPPERARM", "BIP01 SPINE", {-24, 0, 144}, {-5, -5, -44}, {5, 5, 0}},
    {"BIP01 L THIGH", "BIP01", {10, 0, 86}, {-7, -7, -86}, {7, 7, 0}},
    {"BIP01 R THIGH", "BIP01", {-10, 0, 86}, {-7, -7, -86}, {7, 7, 0}},
};

// The rotation of a joint at a frame of an animation (axis x of the export:
// a swing forward and back), in radians; the root's height offset.
double JointSwing(const std::string& ani, const std::string& joint, int frame, int frames) {
    const double phase = 2.0 * 3.14159265358979 * frame / frames;
    if (ani == "WALK") {
        if (joint == "BIP01 L THIGH" || joint == "BIP01 R UPPERARM") return 0.5 * std::sin(phase);
        if (joint == "BIP01 R THIGH" || joint == "BIP01 L UPPERARM") return -0.5 * std::sin(phase);
        return 0;
    }
    // Idle: the chest breathes, the arms hang and sway a little.
    if (joint == "BIP01 SPINE") return 0.04 * std::sin(phase);
    if (joint == "BIP01 L UPPERARM" || joint == "BIP01 R UPPERARM") return 0.06 * std::sin(phase);
    return 0;
}

double RootBob(const std::string& ani, int frame, int frames) {
    const double phase = 2.0 * 3.14159265358979 * frame / frames;
    return ani == "WALK" ? 3.0 * std::fabs(std::cos(phase)) : 0.0;
}

void AscNodeTm(std::string& out, const std::string& name, const AscVec& at) {
    out += "\t*NODE_TM {\n\t\t*NODE_NAME \"" + name + "\"\n";
    out += "\t\t*INHERIT_POS 0 0 0\n\t\t*INHERIT_ROT 0 0 0\n\t\t*INHERIT_SCL 0 0 0\n";
    out += "\t\t*TM_ROW0 1.0000\t0.0000\t0.0000\n\t\t*TM_ROW1 0.0000\t1.0000\t0.0000\n";
    out += "\t\t*TM_ROW2 0.0000\t0.0000\t1.0000\n";
    out += "\t\t*TM_ROW3 " + AscNum(at.x) + "\t" + AscNum(at.y) + "\t" + AscNum(at.z) + "\n";
    out += "\t\t*TM_POS " + AscNum(at.x) + "\t" + AscNum(at.y) + "\t" + AscNum(at.z) + "\n";
    out += "\t\t*TM_ROTAXIS 0.0000\t0.0000\t0.0000\n\t\t*TM_ROTANGLE 0.0000\n";
    out += "\t\t*TM_SCALE 1.0000\t1.0000\t1.0000\n\t\t*TM_SCALEAXIS 0.0000\t0.0000\t0.0000\n";
    out += "\t\t*TM_SCALEAXISANG 0.0000\n\t}\n";
}

// A box mesh in the export's space, its corners in model space.
void AscBoxMesh(std::string& out, const AscVec& lo, const AscVec& hi) {
    out += "\t*MESH {\n\t\t*TIMEVALUE 0\n\t\t*MESH_NUMVERTEX 8\n\t\t*MESH_NUMFACES 12\n\t\t*MESH_VERTEX_LIST {\n";
    for (int k = 0; k < 8; ++k)
        out += "\t\t\t*MESH_VERTEX    " + std::to_string(k) + "\t" + AscNum((k & 1) ? hi.x : lo.x) + "\t" +
               AscNum((k & 2) ? hi.y : lo.y) + "\t" + AscNum((k & 4) ? hi.z : lo.z) + "\n";
    out += "\t\t}\n\t\t*MESH_FACE_LIST {\n";
    // Counter-clockwise seen from outside in the right-handed export space.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int face = 0;
    for (const auto& q : quads)
        for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
            out += "\t\t\t*MESH_FACE    " + std::to_string(face++) + ":    A:    " + std::to_string(tri[0]) +
                   " B:    " + std::to_string(tri[1]) + " C:    " + std::to_string(tri[2]) +
                   " AB:    1 BC:    1 CA:    1\t *MESH_SMOOTHING 1 \t*MESH_MTLID 0\n";
        }
    out += "\t\t}\n\t\t*MESH_NUMTVERTEX 4\n\t\t*MESH_TVERTLIST {\n";
    const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k)
        out +=
            "\t\t\t*MESH_TVERT " + std::to_string(k) + "\t" + AscNum(uv[k][0]) + "\t" + AscNum(uv[k][1]) + "\t0.0000\n";
    out += "\t\t}\n\t\t*MESH_NUMTVFACES 12\n\t\t*MESH_TFACELIST {\n";
    for (int k = 0; k < 12; ++k)
        out += "\t\t\t*MESH_TFACE " + std::to_string(k) + (k % 2 == 0 ? "\t0\t1\t2\n" : "\t0\t2\t3\n");
    out += "\t\t}\n\t}\n";
}

std::string AscHeader(int lastFrame) {
    std::string out = "*3DSMAX_ASCIIEXPORT\t200\n*COMMENT \"written by demogen\"\n";
    out += "*SCENE {\n\t*SCENE_FILENAME \"figure.max\"\n\t*SCENE_FIRSTFRAME 0\n";
    out += "\t*SCENE_LASTFRAME " + std::to_string(lastFrame) + "\n\t*SCENE_FRAMESPEED 25\n";
    out += "\t*SCENE_TICKSPERFRAME 192\n}\n";
    return out;
}

// The model's file: the bones, and one "ZM_" mesh carrier per bone with a
// box, all with the one wood material.
std::string FigureModelAsc() {
    std::string out = AscHeader(0);
    out += "*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"WOOD\"\n";
    out += "\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MATERIAL_DIFFUSE 0.5843\t0.3843\t0.2078\n";
    out += "\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"Wood\"\n\t\t\t*BITMAP \"C:\\\\TEXTURES\\\\WOOD.TGA\"\n";
    out += "\t\t\t*BITMAP_FILTER Pyramidal\n\t\t}\n\t}\n}\n";
    for (const Joint& joint : kJoints) {
        out += "*HELPEROBJECT {\n\t*NODE_NAME \"" + std::string(joint.name) + "\"\n";
        if (joint.parent) out += "\t*NODE_PARENT \"" + std::string(joint.parent) + "\"\n";
        out += "\t*HELPER_CLASS \"Bone\"\n";
        AscNodeTm(out, joint.name, joint.at);
        out += "}\n";
    }
    for (const Joint& joint : kJoints) {
        std::string carrier =
            std::string("ZM_") + (std::strchr(joint.name, ' ') ? std::strchr(joint.name, ' ') + 1 : "PELVIS");
        std::replace(carrier.begin(), carrier.end(), ' ', '_');
        out += "*GEOMOBJECT {\n\t*NODE_NAME \"" + carrier + "\"\n";
        out += "\t*NODE_PARENT \"" + std::string(joint.name) + "\"\n";
        out += "\t*MATERIAL_REF 0\n";
        AscNodeTm(out, carrier, joint.at);
        const AscVec lo{joint.at.x + joint.boxLo.x, joint.at.y + joint.boxLo.y, joint.at.z + joint.boxLo.z};
        const AscVec hi{joint.at.x + joint.boxHi.x, joint.at.y + joint.boxHi.y, joint.at.z + joint.boxHi.z};
        AscBoxMesh(out, lo, hi);
        out += "\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n}\n";
    }
    return out;
}

// An animation's file: the bones with one position and one rotation sample
// per frame (model space).
std::string FigureAniAsc(const std::string& ani, int frames) {
    std::string out = AscHeader(frames - 1);
    for (const Joint& joint : kJoints) {
        out += "*HELPEROBJECT {\n\t*NODE_NAME \"" + std::string(joint.name) + "\"\n";
        if (joint.parent) out += "\t*NODE_PARENT \"" + std::string(joint.parent) + "\"\n";
        out += "\t*HELPER_CLASS \"Bone\"\n";
        AscNodeTm(out, joint.name, joint.at);
        out += "\t*TM_ANIMATION {\n\t\t*NODE_NAME \"" + std::string(joint.name) + "\"\n\t\t*CONTROL_POS_TRACK {\n";
        for (int f = 0; f < frames; ++f) {
            const double z = joint.at.z + RootBob(ani, f, frames);
            out += "\t\t\t*CONTROL_POS_SAMPLE " + std::to_string(f * 192) + "\t" + AscNum(joint.at.x) + "\t" +
                   AscNum(joint.at.y) + "\t" + AscNum(z) + "\n";
        }
        out += "\t\t}\n\t\t*CONTROL_ROT_TRACK {\n";
        for (int f = 0; f < frames; ++f) {
            // The axis turns round for a swing backwards; no swing: no axis.
            const double angle = JointSwing(ani, joint.name, f, frames);
            const double axis = angle > 0 ? 1 : angle < 0 ? -1 : 0;
            out += "\t\t\t*CONTROL_ROT_SAMPLE " + std::to_string(f * 192) + "\t" + AscNum(axis) + "\t0.0000\t0.0000\t" +
                   AscNum(std::fabs(angle)) + "\n";
        }
        out += "\t\t}\n\t}\n}\n";
    }
    return out;
}

const char* const kFigureScript =
    "// The demo figure: a jointed body of boxes, standing and walking.\r\n"
    "Model (\"FIGURE\")\r\n"
    "{\r\n"
    "\tMeshAndTree (\"FIGURE.ASC\")\r\n"
    "\taniEnum\r\n"
    "\t{\r\n"
    "\t\tani (\"S_IDLE\" 1 \"S_IDLE\" 0.1 0.1 M. \"FIGURE_IDLE.ASC\" F 0 -1)\r\n"
    "\t\tani (\"S_WALK\" 1 \"S_WALK\" 0.1 0.1 M. \"FIGURE_WALK.ASC\" F 0 -1)\r\n"
    "\t}\r\n"
    "}\r\n";

// ---- the interactive objects ----------------------------------------------------------
//
// The lever, the bench, the chest and the locked door, each a model of boxes
// in the same source formats as the figure: "<NAME>.MDS" with the state
// loops "S_S0", "S_S1" and the changes "T_S0_2_S1", "T_S1_2_S0" over one
// motion file "<NAME>_STATES.ASC" (frames 0-9 from state 0 to 1, 9-18
// back). The places where a character stands to use an object are helper
// nodes "ZS_POS..." in front of it (export y > 0 is the engine's -z, the
// side the user faces the object from).

struct MobPart {
    const char* name;
    const char* parent;  // null for the root
    AscVec at;
    AscVec boxLo, boxHi;  // relative to the part; lo == hi: a helper without a box
    AscVec axis;  // the axis the part turns about between the states
    double openAngle;  // radians at state 1
};

struct MobModel {
    const char* name;
    std::vector<MobPart> parts;
};

constexpr int kMobStateFrames = 19;

// How far a part has turned at a frame of the state motion.
double MobAngle(const MobPart& part, int frame) {
    const double t = frame <= 9 ? frame / 9.0 : (18 - frame) / 9.0;
    return part.openAngle * t;
}

bool HasBox(const MobPart& part) {
    return part.boxLo.x != part.boxHi.x || part.boxLo.y != part.boxHi.y || part.boxLo.z != part.boxHi.z;
}

std::string MobModelAsc(const MobModel& mob) {
    std::string out = AscHeader(0);
    out += "*MATERIAL_LIST {\n\t*MATERIAL_COUNT 1\n\t*MATERIAL 0 {\n\t\t*MATERIAL_NAME \"WOOD\"\n";
    out += "\t\t*MATERIAL_CLASS \"Standard\"\n\t\t*MATERIAL_DIFFUSE 0.5843\t0.3843\t0.2078\n";
    out += "\t\t*MAP_DIFFUSE {\n\t\t\t*MAP_NAME \"Wood\"\n\t\t\t*BITMAP \"C:\\\\TEXTURES\\\\WOOD.TGA\"\n";
    out += "\t\t\t*BITMAP_FILTER Pyramidal\n\t\t}\n\t}\n}\n";
    for (const MobPart& part : mob.parts) {
        out += "*HELPEROBJECT {\n\t*NODE_NAME \"" + std::string(part.name) + "\"\n";
        if (part.parent) out += "\t*NODE_PARENT \"" + std::string(part.parent) + "\"\n";
        out += "\t*HELPER_CLASS \"Bone\"\n";
        AscNodeTm(out, part.name, part.at);
        out += "}\n";
    }
    int index = 0;
    for (const MobPart& part : mob.parts) {
        if (!HasBox(part)) continue;
        const std::string carrier = "ZM_PART" + std::to_string(index++);
        out += "*GEOMOBJECT {\n\t*NODE_NAME \"" + carrier + "\"\n";
        out += "\t*NODE_PARENT \"" + std::string(part.name) + "\"\n\t*MATERIAL_REF 0\n";
        AscNodeTm(out, carrier, part.at);
        const AscVec lo{part.at.x + part.boxLo.x, part.at.y + part.boxLo.y, part.at.z + part.boxLo.z};
        const AscVec hi{part.at.x + part.boxHi.x, part.at.y + part.boxHi.y, part.at.z + part.boxHi.z};
        AscBoxMesh(out, lo, hi);
        out += "\t*PROP_MOTIONBLUR 0\n\t*PROP_CASTSHADOW 1\n\t*PROP_RECVSHADOW 1\n}\n";
    }
    return out;
}

std::string MobStatesAsc(const MobModel& mob) {
    std::string out = AscHeader(kMobStateFrames - 1);
    for (const MobPart& part : mob.parts) {
        out += "*HELPEROBJECT {\n\t*NODE_NAME \"" + std::string(part.name) + "\"\n";
        if (part.parent) out += "\t*NODE_PARENT \"" + std::string(part.parent) + "\"\n";
        out += "\t*HELPER_CLASS \"Bone\"\n";
        AscNodeTm(out, part.name, part.at);
        out += "\t*TM_ANIMATION {\n\t\t*NODE_NAME \"" + std::string(part.name) + "\"\n\t\t*CONTROL_POS_TRACK {\n";
        for (int f = 0; f < kMobStateFrames; ++f)
            out += "\t\t\t*CONTROL_POS_SAMPLE " + std::to_string(f * 192) + "\t" + AscNum(part.at.x) + "\t" +
                   AscNum(part.at.y) + "\t" + AscNum(part.at.z) + "\n";
        out += "\t\t}\n\t\t*CONTROL_ROT_TRACK {\n";
        for (int f = 0; f < kMobStateFrames; ++f) {
            const double angle = MobAngle(part, f);
            const AscVec axis = angle == 0 ? AscVec{0, 0, 0} : part.axis;
            out += "\t\t\t*CONTROL_ROT_SAMPLE " + std::to_string(f * 192) + "\t" + AscNum(axis.x) + "\t" +
                   AscNum(axis.y) + "\t" + AscNum(axis.z) + "\t" + AscNum(std::fabs(angle)) + "\n";
        }
        out += "\t\t}\n\t}\n}\n";
    }
    return out;
}

std::string MobScript(const MobModel& mob) {
    const std::string name = mob.name;
    const std::string states = "\"" + name + "_STATES.ASC\"";
    std::string out = "// A demo interactive object: two states and the changes between them.\r\n";
    out += "Model (\"" + name + "\")\r\n{\r\n\tMeshAndTree (\"" + name + ".ASC\")\r\n\taniEnum\r\n\t{\r\n";
    out += "\t\tani (\"S_S0\" 1 \"S_S0\" 0.1 0.1 M. " + states + " F 0 0)\r\n";
    out += "\t\tani (\"T_S0_2_S1\" 1 \"S_S1\" 0.1 0.1 M. " + states + " F 0 9)\r\n";
    out += "\t\tani (\"S_S1\" 1 \"S_S1\" 0.1 0.1 M. " + states + " F 9 9)\r\n";
    out += "\t\tani (\"T_S1_2_S0\" 1 \"S_S0\" 0.1 0.1 M. " + states + " F 9 18)\r\n";
    out += "\t}\r\n}\r\n";
    return out;
}

// Positive turns open: the lever's handle swings towards its user, the
// chest's lid up about its back edge, the door's leaf about its hinge.
const std::vector<MobModel>& MobModels() {
    static const std::vector<MobModel> models = {
        {"LEVER_DEMO",
         {{"BIP01", nullptr, {0, 0, 0}, {-10, -10, 0}, {10, 10, 60}, {1, 0, 0}, 0},
          {"BIP01 HANDLE", "BIP01", {0, 0, 60}, {-3, -3, 0}, {3, 3, 40}, {1, 0, 0}, 1.0},
          {"ZS_POS0", "BIP01", {0, 70, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0}}},
        {"BENCH_DEMO",
         {{"BIP01", nullptr, {0, 0, 0}, {-60, -20, 0}, {60, 20, 45}, {1, 0, 0}, 0},
          {"ZS_POS0", "BIP01", {-30, 60, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0},
          {"ZS_POS1", "BIP01", {30, 60, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0}}},
        {"CHEST_DEMO",
         {{"BIP01", nullptr, {0, 0, 0}, {-40, -25, 0}, {40, 25, 40}, {1, 0, 0}, 0},
          {"BIP01 LID", "BIP01", {0, -25, 40}, {-40, 0, 0}, {40, 50, 8}, {-1, 0, 0}, 1.2},
          {"ZS_POS0", "BIP01", {0, 80, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0}}},
        {"DOOR_DEMO",
         {{"BIP01", nullptr, {0, 0, 0}, {-5, -5, 0}, {5, 5, 200}, {0, 0, 1}, 0},
          {"BIP01 LEAF", "BIP01", {0, 0, 0}, {5, -4, 0}, {105, 4, 200}, {0, 0, 1}, 1.4},
          {"ZS_POS0_FRONT", "BIP01", {55, 70, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0},
          {"ZS_POS1_BACK", "BIP01", {55, -70, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0}}},
    };
    return models;
}

void AddMobModels() {
    for (const MobModel& mob : MobModels()) {
        const std::string base = std::string(kDataDir) + "ANIMS/" + mob.name;
        AddText(base + ".MDS", MobScript(mob));
        AddText(base + ".ASC", MobModelAsc(mob));
        AddText(base + "_STATES.ASC", MobStatesAsc(mob));
    }
}

constexpr int kIdleFrames = 40, kWalkFrames = 24;

bool Generate() {
    AddText("SYSTEM/paths.d", kPathsScript);
    for (const char* folder : kEmptyFolders) AddText(std::string(folder) + "/.keep", "");

    Add(std::string(kDataDir) + "SOUND/TORCH.WAV", TorchSound());
    AddText(std::string(kDataDir) + "ANIMS/FIGURE.MDS", kFigureScript);
    AddText(std::string(kDataDir) + "ANIMS/FIGURE.ASC", FigureModelAsc());
    AddText(std::string(kDataDir) + "ANIMS/FIGURE_IDLE.ASC", FigureAniAsc("IDLE", kIdleFrames));
    AddText(std::string(kDataDir) + "ANIMS/FIGURE_WALK.ASC", FigureAniAsc("WALK", kWalkFrames));
    AddMobModels();
    record += "# The demo level's source data, as written by demogen.\n";
    record += "# TEXTURE <file below DIR_TEX> <width> <height> <average red> <green> <blue>\n";
    record += "# MESH <file below DIR_MESHES> <faces made> <triangles in the file> <polygons after loading>\n";
    for (const TextureSpec& spec : kTextures) {
        const Image image = spec.make();
        Add(std::string(kDataDir) + "TEXTURES/DEMO/" + spec.name, TgaBytes(image));
        const zTTexInfo info = InfoOf(image);
        textureInfos[spec.name] = info;
        record += std::string("TEXTURE DEMO/") + spec.name + " " + std::to_string(image.width) + " " +
                  std::to_string(image.height) + " " + std::to_string(info.averageColor.r) + " " +
                  std::to_string(info.averageColor.g) + " " + std::to_string(info.averageColor.b) + "\n";
    }

    // The exporter writes a material's texture only while the material holds
    // one; the renderer makes the texture objects (nothing is drawn).
    zCRnd_D3D renderer;
    zrenderer = &renderer;
    zCMaterial* stone = TexturedMaterial("DEMO_STONE", "STONE.TGA");
    zCMaterial* grass = TexturedMaterial("DEMO_GRASS", "GRASS.TGA");
    zCMaterial* wood = TexturedMaterial("DEMO_WOOD", "WOOD.TGA");
    zCMaterial* water = TexturedMaterial("DEMO_WATER", "WATER.TGA");
    zCMaterial* blob = TexturedMaterial("DEMO_GROUNDSHADOW", "GROUNDSHADOW.TGA");
    // Things to read are paper; a rune is cut from slate, not from the walls' blocks.
    zCMaterial* parchment = TexturedMaterial("DEMO_PARCHMENT", "PARCHMENT.TGA");
    zCMaterial* runeStone = TexturedMaterial("DEMO_RUNESTONE", "RUNESTONE.TGA");
    // The room's portal: "P:<place>_<other place>" faces into the place,
    // "P:_<place>" faces out of it (the corridor is outdoors: no place of
    // that name). Seen from afar the doorway is dark.
    auto* portalIn = new zCMaterial(zSTRING("P:ROOM_CORRIDOR"));
    auto* portalOut = new zCMaterial(zSTRING("P:_ROOM"));
    for (zCMaterial* portal : {portalIn, portalOut}) portal->SetColor(zRGBA(24, 20, 16, 255));
    const bool textured = stone->GetTexture() && grass->GetTexture() && wood->GetTexture() && water->GetTexture() &&
                          blob->GetTexture() && parchment->GetTexture() && runeStone->GetTexture();

    int built = 0;
    zCMesh* mesh = LevelMesh(stone, grass, wood, water, portalIn, portalOut, built);
    AddMesh("DEMOLEVEL.3DS", mesh, built);
    mesh = CrateMesh(wood, built);
    AddMesh("CRATE.3DS", mesh, built);
    mesh = TorchMesh(wood, stone, built);
    AddMesh("TORCH.3DS", mesh, built);
    mesh = DoorMesh(wood, built);
    AddMesh("DOOR.3DS", mesh, built);
    mesh = SwordMesh(wood, stone, built);
    AddMesh("SWORD.3DS", mesh, built);
    mesh = BowMesh(wood, stone, built);
    AddMesh("BOW.3DS", mesh, built);
    mesh = ArrowMesh(wood, stone, grass, built);
    AddMesh("ARROW.3DS", mesh, built);
    mesh = PotionMesh(water, wood, built);
    AddMesh("POTION.3DS", mesh, built);
    mesh = KeyMesh(stone, built);
    AddMesh("KEY.3DS", mesh, built);
    mesh = SheetMesh(parchment, wood, built);
    AddMesh("SHEET.3DS", mesh, built);
    mesh = RuneMesh(runeStone, grass, built);
    AddMesh("RUNE.3DS", mesh, built);
    mesh = LoafMesh(wood, built);
    AddMesh("LOAF.3DS", mesh, built);
    mesh = CoinMesh(stone, built);
    AddMesh("COIN.3DS", mesh, built);
    mesh = GroundShadowMesh(blob, built);
    AddMesh("_INTERN/GROUNDSHADOW.3DS", mesh, built);
    for (zCMaterial* material : {stone, grass, wood, water, blob, parchment, runeStone, portalIn, portalOut})
        material->Release();
    zrenderer = nullptr;

    bool complete = textured;
    for (const MeshRecord& rec : meshRecords) {
        if (rec.loaded <= 0) complete = false;
        record += "MESH " + rec.path + " " + std::to_string(rec.built) + " " + std::to_string(rec.triangles) + " " +
                  std::to_string(rec.loaded) + "\n";
    }
    AddText(std::string(kDataDir) + "DEMOLEVEL.TXT", record);
    if (!complete) tool::Error("a mesh did not survive its own export and import");
    return complete;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("demogen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    if (line.Arg(0).empty()) return line.UsageError("the root is empty");
    if (!Generate() || !WriteAll(std::filesystem::path(line.Arg(0)))) return tool::kFailed;
    return tool::kDone;
}
