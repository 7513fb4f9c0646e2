/*
 * Each update counts a frame and notes the host, which OnCollision uses for its sounds, until a
 * late enough stop ends the drop.
 */
#include "game/ai/oAIDrop.h"

#include "engine/world/zVob.h"

#include <algorithm>

zCLASS_DEFINITION(oCAIDrop, oCAISound, 0, 0)

oCAIDrop::~oCAIDrop() { BreakLinks(); }

void oCAIDrop::BreakLinks() {
    std::vector<zCVob*> old;
    // The list is emptied before the releases, so code they trigger finds no stale entries.
    old.swap(ignored);
    vob = nullptr;
    for (zCVob* other : old) other->Release();
}

void oCAIDrop::OnCollision(zCCollisionReport* report) {
    if (!report) return;
    StartCollisionSound(vob, *report);
    if (vob) BroadcastQuietSound(vob, nullptr);
}

void oCAIDrop::UpdateAI(zCVob* host, int& removeHost) {
    (void)removeHost;
    frames += 1.0f;
    vob = host && host->GetAI() == this ? host : nullptr;
    if (!host || host->GetPhysicsEnabled()) return;
    // The count includes this update: a stop on the 10th restarts physics, one on the 11th ends
    // the drop.
    if (frames <= kMinFrames) {
        host->EnablePhysics(true);
        return;
    }
    host->SetCollDet(true);
    host->PutToSleep(true);
    vob = nullptr;
    // Detaching may delete this AI: nothing of it is touched afterwards.
    host->AttachAI(nullptr);
}

bool oCAIDrop::AcceptsCollisionWith(zCVob* other) {
    return std::find(ignored.begin(), ignored.end(), other) == ignored.end();
}

void oCAIDrop::AddIgnoredVob(zCVob* other) {
    if (!other) return;
    // A vob added twice holds two references, and BreakLinks releases both.
    other->AddReference();
    ignored.push_back(other);
}
