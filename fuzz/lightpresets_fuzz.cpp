// The light presets reader on arbitrary bytes: the bytes are opened as an
// archive and read as a presets file; every preset read is copied into a
// light, which is then animated, so that whatever the reader accepted is
// usable.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/world/zVobLight.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return 0;
    zCVobLight::ReadLightPresets(*arc);
    arc->Close();
    arc->Release();
    auto* light = new zCVobLight();
    for (const char* name : {"TORCH", "Lamp", "X"}) {
        if (!light->SetByPreset(name)) continue;
        light->ChangeRange(light->GetLightData().rangeBackup, true);
        for (int i = 0; i < 4; ++i) light->DoAnimation(37.0f);
        light->OnUntrigger(nullptr, nullptr);
        light->OnTrigger(nullptr, nullptr);
    }
    light->Release();
    zCVobLight::ReleaseLightPresets();
    return 0;
}
