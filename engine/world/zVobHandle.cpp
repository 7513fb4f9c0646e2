/*
 * Keeps one shared slot per vob in a mutex-guarded table of weak pointers, so the handles own the
 * slot and the vob's destructor can null it for all of them at once.
 */
#include "engine/world/zVobHandle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<const zCVob*, std::weak_ptr<zCVob*>> slots;
    std::atomic<size_t> count{0};
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();  // outlives every vob destroyed at exit
    return *registry;
}

}  // namespace

void zCVobHandle::Set(zCVob* vob) {
    if (!vob) {
        slot.reset();
        return;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::weak_ptr<zCVob*>& entry = registry.slots[vob];
    std::shared_ptr<zCVob*> shared = entry.lock();
    // An entry can outlive its last handle, so an expired one gets a fresh slot just like a new
    // one.
    if (!shared) {
        shared = std::make_shared<zCVob*>(vob);
        entry = shared;
    }
    slot = std::move(shared);
    registry.count.store(registry.slots.size(), std::memory_order_relaxed);
}

void zCVobHandle::VobDestroyed(const zCVob* vob) {
    Registry& registry = TheRegistry();
    if (registry.count.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.slots.find(vob);
    if (found == registry.slots.end()) return;
    // The slot is nulled before its entry goes, because handles may still hold it; erasing keeps a
    // later vob at the same address from finding it.
    if (std::shared_ptr<zCVob*> shared = found->second.lock()) *shared = nullptr;
    registry.slots.erase(found);
    registry.count.store(registry.slots.size(), std::memory_order_relaxed);
}
