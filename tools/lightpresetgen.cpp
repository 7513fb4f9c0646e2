// lightpresetgen: writes light preset files (two presets, a static and an
// animated dynamic one) in every archive mode, for fuzz seeds and fixtures,
// and, given a second folder, the demo module's presets file.
// Deterministic: the same run gives the same bytes.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zVobLight.h"
#include "tools/support/tool.h"

#include <string>

namespace {

// Builds light presets in memory, serialises them through an archiver into a zCBuffer and writes
// that buffer to disk. Main fills two presets once and reuses them for four archives, one per
// mode; the optional demo file is built separately, with its own torch values. Each archive holds
// a count followed by that many objects. A failed file write does not stop the later ones, but it
// turns the exit code to failed.
const char* const kUsage =
    "usage: lightpresetgen OUTDIR [PRESETSDIR]\n"
    "\n"
    "Writes light preset files into OUTDIR (created as needed): presets_binary,\n"
    "presets_ascii, presets_ascii_props, presets_bin_safe. With PRESETSDIR, also\n"
    "the demo module's LIGHTPRESETS.VLK there (text archive): TORCH, the warm\n"
    "flickering light of a burning torch or a fire spell.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// The demo module's presets: a text archive a modder can read and extend.
bool WriteDemoPresets(const std::string& folder) {
    auto* torch = new zCVobLightPreset();
    torch->presetName = "TORCH";
    torch->lightData.lightStatic = false;
    torch->lightData.SetRange(600.0f, true);
    torch->lightData.color = zRGBA(255, 190, 120);
    torch->lightData.rangeAniScaleList = {1.0f, 0.92f, 0.97f, 0.88f, 1.0f};
    torch->lightData.rangeAniFPS = 0.008f;
    torch->lightData.rangeAniSmooth = true;
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) {
        torch->Release();
        return false;
    }
    // The count comes before the objects and has to equal the number of WriteObject calls that
    // follow: one here, two in main.
    arc->WriteWordEntry("numVobLightPresets", 1);
    arc->WriteObject(torch);
    // The archiver is closed and released before the buffer's pointer and size are read for the
    // file.
    arc->Close();
    arc->Release();
    torch->Release();
    return tool::WriteFile(folder + "/LIGHTPRESETS.VLK", buffer.GetDataPtr(), buffer.GetUsedBytes());
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("lightpresetgen", kUsage, {}, 1, 2);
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
    // The lamp sets no animation lists but does set a light type and a cone angle, so the two
    // presets fill different fields.
    auto* lamp = new zCVobLightPreset();
    lamp->presetName = "Lamp";
    lamp->lightData.SetRange(300.0f, true);
    lamp->lightData.lightType = 1;
    lamp->lightData.spotConeAngle = 30.0f;
    const char* modes[] = {"binary", "ascii", "ascii_props", "bin_safe"};
    bool ok = true;
    // The loop counter is both the archive mode and the index into the names, so the order of the
    // names must follow the mode numbers.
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
    // The call stands left of the && so that the demo file is written even after an earlier
    // failure.
    if (line.Args().size() > 1) ok = WriteDemoPresets(line.Arg(1)) && ok;
    return ok ? tool::kDone : tool::kFailed;
}
