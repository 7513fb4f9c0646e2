#include "game/ai/oAIDrop.h"

#include "engine/world/zVob.h"

#include <algorithm>

zCLASS_DEFINITION(oCAIDrop, oCAISound, 0, 0)

oCAIDrop::~oCAIDrop() {
    for (zCVob* other : ignored) other->Release();
    ignored.clear();
}

void oCAIDrop::UpdateAI(zCVob* host, int& removeHost) {
    (void)removeHost;
    frames += 1.0f;
    if (!host || host->GetPhysicsEnabled()) return;
    if (frames <= kMinFrames) {
        host->EnablePhysics(true);
        return;
    }
    host->SetCollDet(true);
    host->PutToSleep(true);
    // Detaching may delete this AI: nothing of it is touched afterwards.
    host->AttachAI(nullptr);
}

bool oCAIDrop::AcceptsCollisionWith(zCVob* other) {
    return std::find(ignored.begin(), ignored.end(), other) == ignored.end();
}

void oCAIDrop::AddIgnoredVob(zCVob* other) {
    if (!other) return;
    other->AddReference();
    ignored.push_back(other);
}
