// skygen: writes the demo sky: the dome meshes of the outdoor sky
// ("skyDome_layer1..3.3ds" and "skyDome_colorlayer.3ds", written with the
// engine's 3DS exporter), the barrier's dome "magicfrontier_out.3ds" that
// its lightning runs down, and the layer, rain cloud, sun, moon and
// lightning textures (uncompressed 32-bit TGA images of tileable value
// noise, stars, discs and a streak),
// and the sun's lens flare set "ZSUN_FLARE" in "LENSFLARE.VLK" with its
// flare textures. Deterministic: the same files on every run.
//
//   skygen MESHDIR TEXDIR PRESETDIR
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zPlane.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "tools/support/tool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kSize = 64;

const char* const kUsage =
    "usage: skygen MESHDIR TEXDIR PRESETDIR\n"
    "\n"
    "Writes the sky's data (folders created as needed): the dome meshes\n"
    "SKYDOME_*.3DS and MAGICFRONTIER_OUT.3DS into MESHDIR, the sky, cloud, sun,\n"
    "moon, lightning and flare textures\n"
    "(*.TGA) into TEXDIR and the sun's lens flare set LENSFLARE.VLK into PRESETDIR.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// ---- textures ----------------------------------------------------------------------------

struct Pixel {
    float r = 0, g = 0, b = 0, a = 255;
};

// An uncompressed 32-bit TGA, rows from the top, 8 alpha bits.
bool WriteTga(const std::string& path, const std::vector<Pixel>& pixels) {
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;
    out[12] = kSize & 0xFF;
    out[13] = kSize >> 8;
    out[14] = kSize & 0xFF;
    out[15] = kSize >> 8;
    out[16] = 32;
    out[17] = 0x28;
    const auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (const Pixel& p : pixels) {
        out.push_back(byte(p.b));
        out.push_back(byte(p.g));
        out.push_back(byte(p.r));
        out.push_back(byte(p.a));
    }
    return tool::WriteFile(path, out);
}

uint32_t Hash(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Tileable value noise over the texture, 0 to 1, with octaves.
float Noise(int x, int y, uint32_t seed, int cells) {
    float sum = 0, weight = 0, amplitude = 1;
    for (int octave = 0; octave < 4 && cells <= kSize; ++octave, cells *= 2, amplitude *= 0.5f) {
        const float fx = static_cast<float>(x) * static_cast<float>(cells) / kSize;
        const float fy = static_cast<float>(y) * static_cast<float>(cells) / kSize;
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
        const auto at = [&](int cx, int cy) {
            return static_cast<float>(Hash(cx % cells, cy % cells, seed + static_cast<uint32_t>(octave)) & 0xFFFF) /
                   65535.0f;
        };
        const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
        const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
        sum += amplitude * (top + (bottom - top) * sy);
        weight += amplitude;
    }
    return sum / weight;
}

// Clouds: white to the colour, alpha by the cover above the threshold.
std::vector<Pixel> Clouds(uint32_t seed, float cover, Pixel colour) {
    std::vector<Pixel> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float n = Noise(x, y, seed, 4);
            const float c = std::clamp((n - (1 - cover)) / cover, 0.0f, 1.0f);
            Pixel& p = pixels[static_cast<size_t>(y * kSize + x)];
            p = colour;
            p.r *= 0.8f + 0.2f * c;
            p.g *= 0.8f + 0.2f * c;
            p.b *= 0.8f + 0.2f * c;
            p.a = 255 * c;
        }
    return pixels;
}

// An opaque sky: the base colour with faint clouds or stars.
std::vector<Pixel> Sky(uint32_t seed, Pixel base, float cloudiness, float stars) {
    std::vector<Pixel> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float n = Noise(x, y, seed, 8) * cloudiness;
            Pixel& p = pixels[static_cast<size_t>(y * kSize + x)];
            p.r = base.r + (255 - base.r) * n;
            p.g = base.g + (255 - base.g) * n;
            p.b = base.b + (255 - base.b) * n;
            if (stars > 0 && (Hash(x, y, seed + 99) & 0xFFFF) < stars * 65535)
                p.r = p.g = p.b = 200 + (Hash(y, x, seed) & 55);
        }
    return pixels;
}

// A disc fading out at its rim in the colour.
std::vector<Pixel> Disc(Pixel colour, float core, uint32_t craters) {
    std::vector<Pixel> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) / kSize * 2 - 1;
            const float dy = (static_cast<float>(y) + 0.5f) / kSize * 2 - 1;
            const float d = std::sqrt(dx * dx + dy * dy);
            Pixel& p = pixels[static_cast<size_t>(y * kSize + x)];
            p = colour;
            const float fall = d < core ? 1 : std::clamp(1 - (d - core) / (1 - core), 0.0f, 1.0f);
            p.a = 255 * fall * fall;
            if (craters && d < core) {
                const float shade = 0.75f + 0.25f * Noise(x, y, craters, 8);
                p.r *= shade;
                p.g *= shade;
                p.b *= shade;
            }
        }
    return pixels;
}

// ---- meshes ------------------------------------------------------------------------------

// A dome from 15 degrees below the horizon to the crown, facing inward,
// its texture coordinates projected from above (repeat times over it).
zCMesh* Dome(float radius, float repeat, zCMaterial* material) {
    constexpr int kRings = 6, kSegments = 16;
    auto* mesh = new zCMesh();
    const auto uv = [&](const zVECTOR3& p) {
        return zVECTOR2(0.5f + p.x / radius * repeat * 0.5f, 0.5f + p.z / radius * repeat * 0.5f);
    };
    std::vector<zCPolyVertex*> ring[kRings];
    for (int r = 0; r < kRings; ++r) {
        const float elevation = (-15.0f + 90.0f * static_cast<float>(r) / kRings) * kPi / 180.0f;
        for (int s = 0; s < kSegments; ++s) {
            const float a = 2 * kPi * static_cast<float>(s) / kSegments;
            ring[r].push_back(
                mesh->AddVertex(zVECTOR3(radius * std::cos(elevation) * std::cos(a), radius * std::sin(elevation),
                                         radius * std::cos(elevation) * std::sin(a))));
        }
    }
    zCPolyVertex* top = mesh->AddVertex(zVECTOR3(0, radius, 0));
    const auto triangle = [&](zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c) {
        // Inward: the polygon's plane, as the engine computes it from the
        // corners, faces the centre, so the dome is seen from inside.
        zTPlane3D plane;
        plane.SetFromPoints(a->position, b->position, c->position);
        if (plane.normal * (a->position + b->position + c->position) > 0) std::swap(b, c);
        zCPolygon* poly = mesh->AddPoly(a, b, c);
        poly->SetMaterial(material);
        for (int k = 0; k < 3; ++k) poly->SetVertexUV(k, uv(poly->GetVertex(k)));
    };
    for (int r = 0; r + 1 < kRings; ++r)
        for (int s = 0; s < kSegments; ++s) {
            const int t = (s + 1) % kSegments;
            triangle(ring[r][s], ring[r][t], ring[r + 1][t]);
            triangle(ring[r][s], ring[r + 1][t], ring[r + 1][s]);
        }
    for (int s = 0; s < kSegments; ++s) triangle(ring[kRings - 1][s], ring[kRings - 1][(s + 1) % kSegments], top);
    mesh->CalcBBox3D(true);
    return mesh;
}

// A bright streak down the middle, fading to both sides: the lightning.
std::vector<Pixel> Streak(Pixel colour, float width) {
    std::vector<Pixel> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float d = std::fabs((static_cast<float>(x) + 0.5f) / kSize * 2 - 1) / width;
            Pixel& p = pixels[static_cast<size_t>(y * kSize + x)];
            p = colour;
            p.a = 255 * std::clamp(1 - d, 0.0f, 1.0f);
        }
    return pixels;
}

// A ring of the radius (0 to 1 of the half size) and width, in the colour.
std::vector<Pixel> Ring(Pixel colour, float radius, float width) {
    std::vector<Pixel> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) / kSize * 2 - 1;
            const float dy = (static_cast<float>(y) + 0.5f) / kSize * 2 - 1;
            const float d = std::fabs(std::sqrt(dx * dx + dy * dy) - radius) / width;
            Pixel& p = pixels[static_cast<size_t>(y * kSize + x)];
            p = colour;
            p.a = 255 * std::clamp(1 - d, 0.0f, 1.0f);
        }
    return pixels;
}

// The sun's flare set: a glow at the sun, rings and dots towards the
// screen centre and beyond.
bool WriteSunFlare(const std::string& path) {
    auto* set = new zCLensFlareFX();
    set->SetObjectName("ZSUN_FLARE");
    set->AddFlare("ZFLARE_GLOW.TGA", zFLARE_TYPE_FLARE, 400, 160, 0, 0, 0.0f, 1);
    set->AddFlare("ZFLARE_RING.TGA", zFLARE_TYPE_FLARE, 150, 90, 0, 0, 0.5f, 1);
    set->AddFlare("ZFLARE_GLOW.TGA", zFLARE_TYPE_FLARE, 60, 120, 0, 0, 0.8f, 1);
    set->AddFlare("ZFLARE_RING.TGA", zFLARE_TYPE_FLARE, 220, 70, 0, 0, 1.4f, 1);
    set->AddFlare("ZFLARE_GLOW.TGA", zFLARE_TYPE_FLARE, 100, 100, 0, 0, 1.8f, 1);
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) return false;
    arc->WriteObject(set);
    arc->Close();
    arc->Release();
    set->Release();
    return tool::WriteFile(path, buffer.GetDataPtr(), buffer.GetUsedBytes());
}

// The barrier's dome: a dome of triangles high above the level whose crown
// stands over the point the barrier's lightning is centred on, so that its
// upper ring gives every quadrant start vertices above 35000.
zCMesh* BarrierDome(zCMaterial* material) {
    zCMesh* mesh = Dome(45000, 1, material);
    const zVECTOR3 crown(-5008.4f, 0.0f, -5597.02f);
    for (int i = 0; i < mesh->GetNumVert(); ++i) mesh->Vertex(i)->position += crown;
    mesh->CalcBBox3D(true);
    return mesh;
}

bool Write3ds(const std::string& path, zCMesh* mesh) {
    std::vector<uint8_t> bytes;
    Save3dsToMemory(mesh, bytes);
    mesh->Release();
    return tool::WriteFile(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("skygen", kUsage, {}, 3, 3);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string meshDir = line.Arg(0), texDir = line.Arg(1), presetDir = line.Arg(2);
    bool ok = true;

    // Textured materials keep their texture coordinates in the file.
    zCRnd_D3D renderer;
    zrenderer = &renderer;
    zCTexture* texture = zCTexture::LoadByName("SKYDAY_LAYER1_A0.TGA");
    auto* material = new zCMaterial("SKYDOME");
    material->AssignTexture(texture);
    const float repeats[3] = {2.0f, 3.0f, 1.5f};
    for (int i = 0; i < 3; ++i)
        ok &= Write3ds(meshDir + "/SKYDOME_LAYER" + std::to_string(i + 1) + ".3DS", Dome(1000, repeats[i], material));
    ok &= Write3ds(meshDir + "/SKYDOME_COLORLAYER.3DS", Dome(1000, 1, material));
    material->Release();
    auto* barrier = new zCMaterial("MAGICFRONTIER");
    ok &= Write3ds(meshDir + "/MAGICFRONTIER_OUT.3DS", BarrierDome(barrier));
    barrier->Release();
    if (texture) texture->Release();
    ok &= WriteSunFlare(presetDir + "/LENSFLARE.VLK");
    zrenderer = nullptr;

    const Pixel white{255, 255, 255, 255}, grey{90, 90, 100, 255};
    for (int v = 0; v < 3; ++v)
        ok &= WriteTga(texDir + "/SKYDAY_LAYER1_A" + std::to_string(v) + ".TGA",
                       Clouds(11 + static_cast<uint32_t>(v), 0.45f + 0.1f * static_cast<float>(v), white));
    // The day sky has as many variants as the day clouds: both choose the day's fog colour.
    const Pixel blues[3] = {{70, 110, 190, 255}, {90, 120, 170, 255}, {60, 100, 200, 255}};
    for (int v = 0; v < 3; ++v)
        ok &= WriteTga(texDir + "/SKYDAY_LAYER0_A" + std::to_string(v) + ".TGA",
                       Sky(21 + static_cast<uint32_t>(v), blues[v], 0.35f, 0));
    ok &= WriteTga(texDir + "/SKYNIGHT_LAYER0_A0.TGA", Sky(31, Pixel{5, 8, 24, 255}, 0.1f, 0.02f));
    ok &= WriteTga(texDir + "/SKYNIGHT_LAYER1_A0.TGA", Clouds(41, 0.3f, Pixel{60, 60, 90, 255}));
    ok &= WriteTga(texDir + "/SKYRAINCLOUDS.TGA", Clouds(51, 0.8f, grey));
    ok &= WriteTga(texDir + "/THUNDER_A0.TGA", Streak(Pixel{210, 220, 255, 255}, 0.35f));
    ok &= WriteTga(texDir + "/UNSUN5.TGA", Disc(Pixel{255, 240, 200, 255}, 0.3f, 0));
    ok &= WriteTga(texDir + "/MOON.TGA", Disc(Pixel{220, 220, 210, 255}, 0.85f, 61));
    ok &= WriteTga(texDir + "/ZFLARE_GLOW.TGA", Disc(Pixel{255, 230, 180, 255}, 0.0f, 0));
    ok &= WriteTga(texDir + "/ZFLARE_RING.TGA", Ring(Pixel{200, 220, 255, 255}, 0.75f, 0.12f));
    // The reflection that metal and glass items and shining materials show.
    ok &= WriteTga(texDir + "/ZFLARE1.TGA", Disc(Pixel{235, 240, 255, 255}, 0.0f, 0));
    return ok ? tool::kDone : tool::kFailed;
}
