#include "engine/world/zVob.h"

#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zEventManager.h"

zCLASS_DEFINITION(zCVob, zCObject, 0, 5)

zCVob::~zCVob() {
    if (eventManager) eventManager->Release();
    eventManager = nullptr;
}

zCEventManager* zCVob::GetEventManager(int dontCreate) {
    if (!eventManager && !dontCreate && theObjectFactory) eventManager = theObjectFactory->NewEventManager(this);
    return eventManager;
}

void zCVob::SetWorldPos(float x, float y, float z) {
    position[0] = x;
    position[1] = y;
    position[2] = z;
}

void zCVob::GetWorldPosComponents(float& x, float& y, float& z) const {
    x = position[0];
    y = position[1];
    z = position[2];
}

float zCVob::SquaredDistanceTo(const zCVob* other) const {
    if (!other) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = position[i] - other->position[i];
        sum += d * d;
    }
    return sum;
}
