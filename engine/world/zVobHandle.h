// A weak handle to a vob: it holds no reference and reads as null once the
// vob has been destroyed. Fields that must not keep their target alive (the
// targets of queued event messages, for example) store their vob this way,
// so that no handler can ever reach a vob that is gone.
//
// Handles may be copied freely; all handles to one vob share one slot that
// the vob's destructor clears.
#pragma once

#include <memory>

class zCVob;

class zCVobHandle {
public:
    zCVobHandle() = default;
    explicit zCVobHandle(zCVob* vob) { Set(vob); }

    void Set(zCVob* vob);
    void Clear() { slot.reset(); }
    // The vob, or null when none was set or it has been destroyed.
    zCVob* Get() const { return slot ? *slot : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }

    // Called by the vob's destructor: every handle to the vob reads null.
    static void VobDestroyed(const zCVob* vob);

private:
    std::shared_ptr<zCVob*> slot;
};
