#include "engine/world/zWorld.h"

#include "engine/world/zVob.h"

#include <algorithm>

zCLASS_DEFINITION(zCWorld, zCObject, 0, 1)

zCWorld::~zCWorld() {
    while (!vobs.empty()) DetachVob(vobs.back());
}

void zCWorld::InsertVob(zCVob* vob) {
    if (!vob || vob->homeWorld) return;
    vob->homeWorld = this;
    vob->AddReference();
    vobs.push_back(vob);
}

void zCWorld::DetachVob(zCVob* vob) {
    auto it = std::find(vobs.begin(), vobs.end(), vob);
    if (it == vobs.end()) return;
    vobs.erase(it);
    vob->homeWorld = nullptr;
    vob->Release();
}

zCVob* zCWorld::FindVobById(uint32_t id) const {
    if (id == 0) return nullptr;
    for (zCVob* vob : vobs)
        if (vob->GetVobID() == id) return vob;
    return nullptr;
}
