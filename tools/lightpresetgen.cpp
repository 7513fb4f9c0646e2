// lightpresetgen: writes light preset files (two presets, a static and an
// animated dynamic one) in every archive mode, for fuzz seeds and fixtures.
// Deterministic: the same run gives the same bytes.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zVobLight.h"
#include "tools/support/tool.h"

#include <string>

namespace {

const char* const kUsage =
    "usage: lightpresetgen OUTDIR\n"
    "\n"
    "Writes light preset files into OUTDIR (created as needed): presets_binary,\n"
    "presets_ascii, presets_ascii_props, presets_bin_safe.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("lightpresetgen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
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
        if (!arc) return tool::kFailed;
        arc->WriteWordEntry("numVobLightPresets", 2);
        arc->WriteObject(torch);
        arc->WriteObject(lamp);
        arc->Close();
        arc->Release();
        ok &= tool::WriteFile(line.Arg(0) + "/presets_" + modes[mode], buffer.GetDataPtr(), buffer.GetUsedBytes());
    }
    torch->Release();
    lamp->Release();
    return ok ? tool::kDone : tool::kFailed;
}
