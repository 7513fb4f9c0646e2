#include "engine/spatial/zCollisionObject.h"

#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"

#include <algorithm>

zTCollObjectKind zCCollisionObject::kind = {&zCCollisionObject::Create, 1, zCOLL_KIND_OBJECT, "zCCollisionObject"};

namespace {

// The registry lives from the first registration until the last kind leaves
// it; the engine's kinds come first, in their fixed order.
std::vector<zTCollObjectKind*>*& RegistryStore() {
    static std::vector<zTCollObjectKind*>* store = nullptr;
    return store;
}

std::vector<zTCollObjectKind*>& Registry() {
    std::vector<zTCollObjectKind*>*& store = RegistryStore();
    if (!store) {
        store = new std::vector<zTCollObjectKind*>();
        zTCollObjectKind* const engineKinds[zCOLL_NUM_ENGINE_KINDS] = {
            &zCCollisionObject::kind,     &zCCollObjectUndef::kind,      &zCCollObjectLevelPolys::kind,
            &zCCollObjectCharacter::kind, &zCCollObjectPoint::kind,      &zCCollObjectProjectile::kind,
            &zCCollObjectComplex::kind,   &zCCollObjectBoxBlocker::kind, &zCCollObjectBoxPassThrough::kind,
        };
        for (zTCollObjectKind* kind : engineKinds) {
            kind->kindNumber = static_cast<int>(store->size());
            store->push_back(kind);
        }
    }
    return *store;
}

}  // namespace

void RegisterCollisionObjectClass(zTCollObjectKind* kind, zTCollObjectCreateFunc createFunc) {
    if (!kind) return;
    std::vector<zTCollObjectKind*>& registry = Registry();
    kind->createFunc = createFunc;
    if (std::find(registry.begin(), registry.end(), kind) != registry.end()) return;
    // Grows by 16 while small, else by half.
    if (registry.size() == registry.capacity())
        registry.reserve(registry.size() < 16 ? registry.size() + 16 : registry.size() + registry.size() / 2);
    kind->kindNumber = static_cast<int>(registry.size());
    registry.push_back(kind);
}

void UnregisterCollisionObjectClass(zTCollObjectKind* kind) {
    std::vector<zTCollObjectKind*>*& store = RegistryStore();
    if (!store || !kind) return;
    auto it = std::find(store->begin(), store->end(), kind);
    if (it == store->end()) return;
    *it = store->back();
    (*it)->kindNumber = static_cast<int>(it - store->begin());
    store->pop_back();
    if (store->empty()) {
        delete store;
        store = nullptr;
    }
}

int GetNumCollisionObjectClasses() { return static_cast<int>(Registry().size()); }

const zTCollObjectKind* GetCollisionObjectClass(int kindNumber) {
    const std::vector<zTCollObjectKind*>& registry = Registry();
    if (kindNumber < 0 || kindNumber >= static_cast<int>(registry.size())) return nullptr;
    return registry[static_cast<size_t>(kindNumber)];
}

void zCCollisionObject::GetInterpolatedTrafo(float t, zMATRIX4& out) const {
    if (!(t > 0.0f)) {
        out = trafoOld;
        return;
    }
    if (t >= 1.0f) {
        out = trafoNew;
        return;
    }
    zQUATERNION qOld, qNew, q;
    qOld.FromMatrix(trafoOld);
    qNew.FromMatrix(trafoNew);
    q.InterpolateSpherical(t, qOld, qNew);
    out = trafoNew;
    q.ToMatrix(out);
    out.SetPosition(trafoOld.GetPosition() + (trafoNew.GetPosition() - trafoOld.GetPosition()) * t);
}

void zCCollisionObject::GetLocalBounds(zTAlignedBox3D& box) const {
    box = zTAlignedBox3D(zVECTOR3(-0.1f, -0.1f, -0.1f), zVECTOR3(0.1f, 0.1f, 0.1f));
}

void zCCollObjectBase::GetLocalBounds(zTAlignedBox3D& box) const {
    if (!clientVob) {
        zCCollisionObject::GetLocalBounds(box);
        return;
    }
    zCVisual* visual = clientVob->GetVisual();
    if (visual && visual->HasLocalBBox()) {
        box = visual->GetBounds();
        return;
    }
    const zTAlignedBox3D world = visual ? visual->GetBounds() : clientVob->GetBBox3DWorld();
    box = world.Transformed(clientVob->trafoOSToWS.InverseRigid());
}
