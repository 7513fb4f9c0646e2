// The lens-flare reader on arbitrary bytes: the bytes are opened as an
// archive (any mode) and read as "lensflare.vlk" is; every set read is then
// looked up by name, has its alpha set and is released again.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/render/zLensFlare.h"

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
    zCLensFlareFX::ReadSets(*arc);
    arc->Close();
    arc->Release();
    for (const char* name : {"ZSUN_FLARE", "TORCH_GLOW"})
        if (zCLensFlareFX* set = zCLensFlareFX::FindSet(name))
            set->SetFlareAlpha(static_cast<uint8_t>(set->flares.size()));
    zCLensFlareFX::ReleaseAll();
    return 0;
}
