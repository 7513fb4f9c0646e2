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

void zCVob::GetWorldPosComponents(float& x, float& y, float& z) const {
    const zVECTOR3 p = GetWorldPos();
    x = p.x;
    y = p.y;
    z = p.z;
}

float zCVob::SquaredDistanceTo(const zCVob* other) const {
    return other ? (GetWorldPos() - other->GetWorldPos()).LengthSquared() : 0.0f;
}
