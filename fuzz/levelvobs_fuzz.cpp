// The level designer's objects read from arbitrary archive bytes: every
// object is read as a vob; movers then run their motion for a few frames on
// whatever keys and state they read, lists and code masters are triggered,
// zones blend and sound objects update, so damaged values meet the code
// that uses them.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zMover.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zVobSound.h"
#include "engine/world/zZone.h"
#include "game/session/oZoneMusic.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
// Set as zerr.onFatal below; it returns to whoever raised the error, so a fatal report on damaged
// bytes reaches no other handler.
void IgnoreFatal() {}

// The first cast that succeeds picks the branch. zCTrigger is asked last, so a vob that is also a
// mover, a trigger list or a code master gets that branch's calls instead. The music and sound
// casts sit inside the zone branch and are tried only on vobs that are zones.
void Exercise(zCVob* vob) {
    if (auto* zone = zDYNAMIC_CAST<zCZone>(vob)) {
        std::vector<zCZone*> group{zone};
        // The one-zone group is passed once as the first list and once as the second, with the
        // other list empty each time.
        zone->ApplyZoneBlend(group, {}, nullptr);
        zone->ApplyZoneBlend({}, group, nullptr);
        (void)zone->DebugInfo();
        if (auto* music = zDYNAMIC_CAST<oCZoneMusic>(vob)) {
            music->ProcessZoneList(group, {}, nullptr);
            oCZoneMusic::ResetSelectionState();
        }
        if (auto* sound = zDYNAMIC_CAST<zCVobSound>(vob)) {
            // No frame loop runs here, so the frame time has to be set by hand before the update.
            ztimer.frameMillis = 100.0f;
            sound->UpdateSound(0.5f);
            (void)sound->GetVolume();
            sound->OnTrigger(nullptr, nullptr);
            sound->OnUntrigger(nullptr, nullptr);
        }
    } else if (auto* screen = zDYNAMIC_CAST<zCVobScreenFX>(vob)) {
        ztimer.frameMillis = 100.0f;
        screen->OnFrame();
    } else if (auto* damage = zDYNAMIC_CAST<zCTouchDamage>(vob)) {
        damage->OnTouch(vob);
        damage->OnTimer();
    } else if (auto* mover = zDYNAMIC_CAST<zCMover>(vob)) {
        ztimer.frameMillis = 100.0f;
        // Eight frames of 100 ms run on the state as read, then eight more follow the trigger, 800
        // ms each.
        for (int i = 0; i < 8; ++i) mover->OnFrame();
        mover->TriggerMover(nullptr);
        for (int i = 0; i < 8; ++i) mover->OnFrame();
    } else if (auto* list = zDYNAMIC_CAST<zCTriggerList>(vob)) {
        list->OnTrigger(nullptr, nullptr);
        list->OnTimer();
    } else if (auto* master = zDYNAMIC_CAST<zCCodeMaster>(vob)) {
        master->OnTrigger(master, nullptr);
    } else if (auto* trigger = zDYNAMIC_CAST<zCTrigger>(vob)) {
        trigger->OnTrigger(nullptr, nullptr);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The initialiser of a static local runs once per process, so the handler is installed on the
    // first input only.
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    // Inputs above 1,048,576 bytes are skipped, which also keeps the casts to int below in range.
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        // Each round reads one object or steps into a chunk; the cap of 32 ends the loop even if
        // the archive never reports its end.
        for (int guard = 0; guard < 32 && !arc->EndOfArchive(); ++guard) {
            zCVob* vob = arc->ReadObjectAs<zCVob>(nullptr);
            if (vob) {
                Exercise(vob);
                vob->Release();
            } else if (!arc->ReadChunkStart("")) {
                // Neither an object nor a chunk start could be read, so further rounds would gain
                // nothing.
                break;
            }
        }
        arc->Close();
        arc->Release();
    }
    return 0;
}
