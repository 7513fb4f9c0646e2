// lightpresetgen: writes light preset files (two presets, a static and an
// animated dynamic one) in every archive mode, for fuzz seeds and fixtures.
// Deterministic: the same run gives the same bytes.
//
//   lightpresetgen OUTDIR
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zVobLight.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lightpresetgen OUTDIR\n");
        return 2;
    }
    auto* torch = new zCVobLightPreset();
    torch->presetName = "TORCH";
    torch->lightData.lightStatic = false;
    torch->lightData.SetRange(500.0f, true);
    torch->lightData.color = zRGBA(255, 200, 100);
    torch->lightData.rangeAniScaleList = {1.0f, 0.8f, 0.9f};
    torch->lightData.rangeAniFPS = 0.002f;
    torch->lightData.colorAniList = {zRGBA(255, 0, 0), zRGBA(128, 128, 128)};
    torch->lightData.colorAniFPS = 0.001f;
    auto* lamp = new zCVobLightPreset();
    lamp->presetName = "Lamp";
    lamp->lightData.SetRange(300.0f, true);
    lamp->lightData.lightType = 1;
    lamp->lightData.spotConeAngle = 30.0f;
    const char* modes[] = {"binary", "ascii", "ascii_props", "bin_safe"};
    bool ok = true;
    for (int mode = 0; mode < 4; ++mode) {
        zCBuffer buffer;
        zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
        if (!arc) return 1;
        arc->WriteWordEntry("numVobLightPresets", 2);
        arc->WriteObject(torch);
        arc->WriteObject(lamp);
        arc->Close();
        arc->Release();
        const std::string path = std::string(argv[1]) + "/presets_" + modes[mode];
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ok &= f && std::fwrite(buffer.GetDataPtr(), 1, buffer.GetUsedBytes(), f) == buffer.GetUsedBytes();
        if (f) ok &= std::fclose(f) == 0;
    }
    torch->Release();
    lamp->Release();
    if (!ok) std::fprintf(stderr, "lightpresetgen: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
