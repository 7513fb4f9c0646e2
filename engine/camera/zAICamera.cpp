#include "engine/camera/zAICamera.h"

#include "engine/foundation/zError.h"
#include "engine/world/zVob.h"

zCLASS_DEFINITION(zCAICamera, zCAIBase, 0, 0)

zCAICamera* zCAICamera::active = nullptr;

namespace {

// Holds `vob` in `slot` (one reference), releasing what the slot held.
void Hold(zCVob*& slot, zCVob* vob) {
    if (slot == vob) return;
    if (vob) vob->AddReference();
    if (slot) slot->Release();
    slot = vob;
}

}  // namespace

zCAICamera::~zCAICamera() {
    Hold(cameraVob, nullptr);
    Hold(target, nullptr);
    if (active == this) active = nullptr;
}

zCAICamera* zCAICamera::Create() {
    if (!active) active = new zCAICamera();
    return active;
}

void zCAICamera::GlobalCleanup() {
    zCAICamera* ai = active;
    active = nullptr;
    if (ai) ai->Release();
}

void zCAICamera::SetCameraVob(zCVob* vob) {
    if (!vob) {
        zERR_FAULT("D: zCAICamera: no camera vob given");
        return;
    }
    Hold(cameraVob, vob);
}

void zCAICamera::SetTarget(zCVob* vob) { Hold(target, vob); }

void zCAICamera::UpdateAI(zCVob* host, int& removeHost) {
    // The follow step comes with the camera modes; the vob stays where it is.
    (void)host;
    (void)removeHost;
}
