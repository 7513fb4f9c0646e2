/*
 * Passes trigger, untrigger, touch and damage events on to vobs found by name in the home world.
 * An event reaches a trigger through its On... methods, is checked against enabled state, filters,
 * count and wait time, and then goes out through the event managers of the targets, at once or
 * when a timer runs out. The trigger list, teleport, message filter, code master and mover
 * controller put their own reaction in place of the plain sending. Handling an event may remove
 * vobs from the world, so senders and targets are held by extra references while they are in use.
 * Loading sets the settings first and the state of a running game after them, the latter from
 * savegames alone.
 */
#include "engine/world/zVobMisc.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zRand.h"
#include "engine/world/zMover.h"
#include "engine/world/zWorld.h"

#include <functional>

#include <vector>

zCLASS_DEFINITION(zCEventCommon, zCEventMessage, 0, 0)
zCLASS_DEFINITION_ABSTRACT(zCTriggerBase, zCVob, 0, 0)
zCLASS_DEFINITION(zCTrigger, zCTriggerBase, 0, 2)
zCLASS_DEFINITION(zCTriggerList, zCTrigger, 0, 0)
zCLASS_DEFINITION(zCTriggerTeleport, zCTrigger, 0, 0)
zCLASS_DEFINITION(zCTriggerUntouch, zCTriggerBase, 0, 1)
zCLASS_DEFINITION(zCTriggerWorldStart, zCTriggerBase, 0, 0)
zCLASS_DEFINITION(zCMessageFilter, zCTriggerBase, 0, 0)
zCLASS_DEFINITION(zCCodeMaster, zCTriggerBase, 0, 0)
zCLASS_DEFINITION(zCMoverControler, zCTriggerBase, 0, 0)

namespace {
// Every vob of the world with that name, each kept alive while it is served.
void ForEachNamed(zCWorld* world, const zSTRING& name, const std::function<void(zCVob*)>& serve) {
    // Works in two passes: the references are taken for the whole list before the first vob is
    // served, because serving one vob may remove another that comes later in the list. The name is
    // needed just for the lookup, so `serve` may change the string it came from. An empty name or
    // a missing world serves nobody.
    if (!world || name.IsEmpty()) return;
    std::vector<zCVob*> targets;
    world->LookupVobsByName(name, targets);
    for (zCVob* vob : targets) vob->AddReference();
    for (zCVob* vob : targets) {
        serve(vob);
        vob->Release();
    }
}

// Entry names "<base><index>" of the lists in archives.
zSTRING Numbered(const char* base, int index) { return zSTRING(base) + zSTRING(index); }
}  // namespace

zSTRING zCEventCommon::SubTypeName(int type) {
    switch (type) {
    case zEVENT_ENABLE: return "ENABLE";
    case zEVENT_DISABLE: return "DISBLE";  // the name stored in level files
    case zEVENT_TOGGLE_ENABLED: return "TOGGLE_ENABLED";
    // Any other subtype, zEVENT_RESET included, has an empty name.
    default: return zSTRING();
    }
}

// ---- trigger base ----------------------------------------------------------------

zCTriggerBase::zCTriggerBase() {
    // Defaults for the derived triggers as well; zCTriggerTeleport selects the same collision kind
    // again after loading.
    SelectCollObjectKind(&zCCollObjectBoxPassThrough::kind);
    SetCollDetStat(false);
    SetCollDetDyn(true);
    SetShowVisual(true);
    SetIgnoredByTraceRay(true);
}

// Sends to each vob of that name through its event manager; a vob without a manager is passed
// over. The lookup fills a local list first, so a target that changes the world while it reacts
// does not disturb the loop. An empty target name or a trigger outside a world sends nothing.
void zCTriggerBase::SendTrigger(const zSTRING& target, zCVob* source, zCVob* instigator) {
    if (target.IsEmpty() || !GetHomeWorld()) return;
    std::vector<zCVob*> targets;
    GetHomeWorld()->LookupVobsByName(target, targets);
    for (zCVob* vob : targets) {
        // The target may drop itself from the world while handling the event.
        vob->AddReference();
        if (zCEventManager* manager = vob->GetEventManager()) manager->OnTrigger(source, instigator);
        vob->Release();
    }
}

// Counterpart of SendTrigger with the same lookup and the same rules, ending in OnUntrigger of the
// managers.
void zCTriggerBase::SendUntrigger(const zSTRING& target, zCVob* source, zCVob* instigator) {
    if (target.IsEmpty() || !GetHomeWorld()) return;
    std::vector<zCVob*> targets;
    GetHomeWorld()->LookupVobsByName(target, targets);
    for (zCVob* vob : targets) {
        vob->AddReference();
        if (zCEventManager* manager = vob->GetEventManager()) manager->OnUntrigger(source, instigator);
        vob->Release();
    }
}

// The trigger names itself as the source and hands the instigator on unchanged, so along a chain
// of triggers the source changes at each link while the instigator stays the one who began it.
void zCTriggerBase::OnTrigger(zCVob*, zCVob* instigator) { SendTrigger(triggerTarget, this, instigator); }
void zCTriggerBase::OnUntrigger(zCVob*, zCVob* instigator) { SendUntrigger(triggerTarget, this, instigator); }
// Touches go on with the touching vob as sender and instigator.
void zCTriggerBase::OnTouch(zCVob* other) { SendTrigger(triggerTarget, other, other); }
void zCTriggerBase::OnUntouch(zCVob* other) { SendUntrigger(triggerTarget, other, other); }

void zCTriggerBase::WriteToArchive(zCArchiver& arc) {
    zCVob::WriteToArchive(arc);
    arc.WriteString("triggerTarget", triggerTarget);
}

void zCTriggerBase::ReadFromArchive(zCArchiver& arc) {
    zCVob::ReadFromArchive(arc);
    // Target names are held in upper case, whatever case the archive has.
    triggerTarget = arc.ReadString("triggerTarget").Upper();
}

// ---- trigger -----------------------------------------------------------------------

zCTrigger::zCTrigger() = default;

// Gives back the reference that a delayed activation may still hold.
zCTrigger::~zCTrigger() { SetSavedOtherVob(nullptr); }

// The trigger owns one reference to the saved vob. The new vob is referenced before the old one is
// released, and setting the same vob again changes nothing; null just lets go of the old one.
void zCTrigger::SetSavedOtherVob(zCVob* vob) {
    if (vob == savedOtherVob) return;
    if (vob) vob->AddReference();
    if (savedOtherVob) savedOtherVob->Release();
    savedOtherVob = vob;
}

// zCTriggerList has its own pair of these, which walks its entries instead of sending to the
// single triggerTarget.
void zCTrigger::SendTriggerToTarget(zCVob* instigator) { SendTrigger(triggerTarget, this, instigator); }
void zCTrigger::SendUntriggerToTarget(zCVob* instigator) { SendUntrigger(triggerTarget, this, instigator); }

// The general conditions come first: enabled, activations left, no delayed fire pending, wait time
// over. After them one matching filter is enough.
int zCTrigger::IsActivatable(zCVob* other) {
    if (!IsEnabled()) return 0;
    if (countCanBeActivated == 0) return 0;
    if (IsOnTimer()) return 0;
    if (ztimer.totalMillis < nextTimeTriggerable) return 0;
    // With no vob to judge, the filters do not apply and the general conditions decide alone.
    // Callers that need a vob must test for null themselves, as DoTeleport does.
    if (!other) return 1;
    // Kind 0 is matched with the object filter, 1 with the PC filter and 2 with the NPC filter.
    const int kind = other->CharacterKind();
    if (HasFilter(zFILTER_OBJECT) && kind == 0) return 1;
    if (HasFilter(zFILTER_PC) && kind == 1) return 1;
    if (HasFilter(zFILTER_NPC) && kind == 2) return 1;
    // The name is an additional way in, not a further restriction: with just the PC filter set and
    // the name "CRATE", a vob of kind 0 called "CRATE" passes, and so does any vob of kind 1.
    if (!respondToVobName.IsEmpty() && respondToVobName == other->GetObjectName()) return 1;
    return 0;
}

// A count above 0 goes down by one and blocks the trigger at 0, while a negative count is never
// touched and so means no limit. The wait runs from now in milliseconds: firing at 10000 with
// retriggerWaitSec 2.5 gives 12500, and IsActivatable accepts again from exactly 12500 on.
void zCTrigger::CountFire() {
    if (countCanBeActivated > 0) --countCanBeActivated;
    nextTimeTriggerable = ztimer.totalMillis + retriggerWaitSec * 1000.0f;
}

// Either fires now or starts the delay. Activations that arrive while the delay runs are dropped,
// not queued.
void zCTrigger::ActivateTrigger(zCVob* other) {
    if (IsOnTimer()) return;
    if (!IsActivatable(other)) return;
    if (!IsEnabled()) return;
    // The vob is kept until OnTimer sends the event, since it may leave the world in the meantime.
    // Nothing is counted yet; that happens when the delayed event goes out. A delay of 0.5 seconds
    // sets the timer to 500 ms.
    if (fireDelaySec > 0.0f) {
        SetSavedOtherVob(other);
        SetOnTimer(fireDelaySec * 1000.0f);
        return;
    }
    AddReference();  // the targets may remove this trigger from its world
    SendTriggerToTarget(other);
    CountFire();
    Release();
}

// Second half of a delayed activation. The conditions of IsActivatable are not tested again, so a
// trigger that was disabled during the delay still sends.
void zCTrigger::OnTimer() {
    PutToSleep(true);
    if (!(fireDelaySec > 0.0f)) return;
    AddReference();
    // A reference of its own keeps the vob alive through the sending: a target may cause the saved
    // vob to be replaced, and SetSavedOtherVob(nullptr) below gives up the member's reference
    // before this one.
    zCVob* other = savedOtherVob;
    if (other) other->AddReference();
    SendTriggerToTarget(other);
    CountFire();
    SetSavedOtherVob(nullptr);
    if (other) other->Release();
    Release();
}

void zCTrigger::OnTrigger(zCVob*, zCVob* instigator) {
    if (HasFilter(zFILTER_ON_TRIGGER)) ActivateTrigger(instigator);
}

// An untrigger does not pass through IsActivatable: the count, the wait time and the filters for
// the kind of vob play no part, and it is sent without the fire delay. While a delayed trigger is
// pending it is dropped, so the targets do not get the untrigger ahead of its trigger.
void zCTrigger::OnUntrigger(zCVob*, zCVob* instigator) {
    if (HasFilter(zFILTER_ON_TRIGGER) && !IsOnTimer() && IsEnabled() && (flags & zTRIGGER_SEND_UNTRIGGER))
        SendUntriggerToTarget(instigator);
}

void zCTrigger::OnTouch(zCVob* other) {
    if (HasFilter(zFILTER_ON_TOUCH)) ActivateTrigger(other);
}

// Same rules as OnUntrigger, for a trigger that reacts to touches.
void zCTrigger::OnUntouch(zCVob* other) {
    if (HasFilter(zFILTER_ON_TOUCH) && !IsOnTimer() && IsEnabled() && (flags & zTRIGGER_SEND_UNTRIGGER))
        SendUntriggerToTarget(other);
}

void zCTrigger::OnDamage(zCVob*, zCVob* source, float damage, int, const zVECTOR3&) {
    // The damage must lie above the threshold: with a threshold of 10, damage of 10 is ignored and
    // 10.5 activates. The test against 0 keeps a negative threshold from letting zero damage
    // through.
    if (HasFilter(zFILTER_ON_DAMAGE) && damage > 0.0f && damage > damageThreshold) ActivateTrigger(source);
}

// Returns whether the message was a zCEventCommon, not whether it changed anything: a reset
// message also gives true but leaves the enabled state alone.
bool zCTrigger::HandleEnableMessage(zCEventMessage* message) {
    if (!zDYNAMIC_CAST<zCEventCommon>(message)) return false;
    switch (message->GetSubType()) {
    case zCEventCommon::zEVENT_ENABLE: SetEnabled(true); break;
    case zCEventCommon::zEVENT_DISABLE: SetEnabled(false); break;
    case zCEventCommon::zEVENT_TOGGLE_ENABLED: SetEnabled(!IsEnabled()); break;
    default: break;
    }
    return true;
}

void zCTrigger::HandleEventMessage(zCEventMessage* message, zCVob*) {
    if (message) HandleEnableMessage(message);
}

void zCTrigger::WriteToArchive(zCArchiver& arc) {
    zCTriggerBase::WriteToArchive(arc);
    const bool props = arc.InProperties();
    arc.WriteGroupBegin("Trigger");
    arc.WriteGroupBegin("ActivationFilter");
    // The compact form stores both sets of bits as one raw byte each, while the property form
    // spells them out by name. A new flag therefore needs an entry in both branches here and in
    // ReadFromArchive.
    if (!props) {
        arc.WriteRaw("flags", &flags, 1);
        arc.WriteRaw("filterFlags", &filterFlags, 1);
    } else {
        arc.WriteBool("reactToOnTrigger", HasFilter(zFILTER_ON_TRIGGER));
        arc.WriteBool("reactToOnTouch", HasFilter(zFILTER_ON_TOUCH));
        arc.WriteBool("reactToOnDamage", HasFilter(zFILTER_ON_DAMAGE));
        arc.WriteBool("respondToObject", HasFilter(zFILTER_OBJECT));
        arc.WriteBool("respondToPC", HasFilter(zFILTER_PC));
        arc.WriteBool("respondToNPC", HasFilter(zFILTER_NPC));
        arc.WriteBool("startEnabled", (flags & zTRIGGER_START_ENABLED) != 0);
    }
    arc.WriteString("respondToVobName", respondToVobName);
    arc.WriteInt("numCanBeActivated", numCanBeActivated);
    arc.WriteFloat("retriggerWaitSec", retriggerWaitSec);
    arc.WriteFloat("damageThreshold", damageThreshold);
    arc.WriteGroupEnd("ActivationFilter");
    arc.WriteGroupBegin("FireBehavior");
    arc.WriteFloat("fireDelaySec", fireDelaySec);
    // Written by name just in the property form, because the raw flags byte already holds this bit
    // otherwise.
    if (props) arc.WriteBool("sendUntrigger", (flags & zTRIGGER_SEND_UNTRIGGER) != 0);
    arc.WriteGroupEnd("FireBehavior");
    if (arc.InSaveGame()) {
        // Stores the time left instead of the clock value, which would mean nothing to a later
        // session. With nextTimeTriggerable 12500 and the clock at 10000, 2500 is saved; loaded
        // when the clock shows 800, it becomes 3300.
        float remaining = nextTimeTriggerable - ztimer.totalMillis;
        if (remaining < 0.0f) remaining = 0.0f;
        arc.WriteFloat("nextTimeTriggerable", remaining);
        arc.WriteObject("savedOtherVob", savedOtherVob);
        arc.WriteInt("countCanBeActivated", countCanBeActivated);
        arc.WriteBool("isEnabled", IsEnabled());
    }
    arc.WriteGroupEnd("Trigger");
}

void zCTrigger::ReadFromArchive(zCArchiver& arc) {
    // Clears what is left of an earlier state before reading, including the reference to a saved
    // vob, since an archive that is not a savegame has no entries for it.
    SetEnabled((flags & zTRIGGER_START_ENABLED) != 0);
    nextTimeTriggerable = 0.0f;
    SetSavedOtherVob(nullptr);

    zCTriggerBase::ReadFromArchive(arc);
    const bool props = arc.InProperties();
    if (!props) {
        arc.ReadRaw("flags", &flags, 1);
        arc.ReadRaw("filterFlags", &filterFlags, 1);
        // Keeps the three flag bits and the six filter bits; higher bits in the archive bytes are
        // dropped.
        flags &= 0x07;
        filterFlags &= 0x3F;
    } else {
        // Changes one filter bit, and just when the entry was read; otherwise the bit keeps its
        // present value.
        auto bit = [&](const char* name, uint8_t mask) {
            int on = 0;
            if (arc.ReadBool(name, on)) filterFlags = on ? (filterFlags | mask) : (filterFlags & ~mask);
        };
        bit("reactToOnTrigger", zFILTER_ON_TRIGGER);
        bit("reactToOnTouch", zFILTER_ON_TOUCH);
        bit("reactToOnDamage", zFILTER_ON_DAMAGE);
        bit("respondToObject", zFILTER_OBJECT);
        bit("respondToPC", zFILTER_PC);
        bit("respondToNPC", zFILTER_NPC);
        int on = 0;
        if (arc.ReadBool("startEnabled", on))
            flags = on ? (flags | zTRIGGER_START_ENABLED) : (flags & ~zTRIGGER_START_ENABLED);
    }
    arc.ReadString("respondToVobName", respondToVobName);
    int count = numCanBeActivated;
    arc.ReadInt("numCanBeActivated", count);
    numCanBeActivated = static_cast<int16_t>(count);
    // A trigger begins with its full number of activations. In a savegame the number left replaces
    // this further down, so this line has to come first.
    countCanBeActivated = numCanBeActivated;
    arc.ReadFloat("retriggerWaitSec", retriggerWaitSec);
    arc.ReadFloat("damageThreshold", damageThreshold);
    arc.ReadFloat("fireDelaySec", fireDelaySec);
    if (props) {
        int on = 0;
        if (arc.ReadBool("sendUntrigger", on))
            flags = on ? (flags | zTRIGGER_SEND_UNTRIGGER) : (flags & ~zTRIGGER_SEND_UNTRIGGER);
    }
    if (arc.InSaveGame()) {
        float remaining = 0.0f;
        arc.ReadFloat("nextTimeTriggerable", remaining);
        // Turns the time left back into a point on the present clock; 0 means that the trigger
        // need not wait.
        nextTimeTriggerable = remaining > 0.0f ? ztimer.totalMillis + remaining : 0.0f;
        zCVob* saved = arc.ReadObjectAs<zCVob>("savedOtherVob");
        // A damaged savegame may name the trigger itself: a reference to
        // itself would keep it alive for ever.
        SetSavedOtherVob(saved != this ? saved : nullptr);
        // ReadObjectAs hands over a reference, and SetSavedOtherVob has taken its own, so the one
        // from reading is given back. This also holds when the trigger itself was named and not
        // kept.
        if (saved) saved->Release();
        int left = countCanBeActivated;
        arc.ReadInt("countCanBeActivated", left);
        countCanBeActivated = static_cast<int16_t>(left);
        arc.ReadBool("isEnabled");  // the enabled state comes with "flags"
    } else {
        // Outside savegames the start setting decides, whatever enabled state the raw flags byte
        // held.
        SetEnabled((flags & zTRIGGER_START_ENABLED) != 0);
    }
}

// ---- trigger list ------------------------------------------------------------------

void zCTriggerList::SendToActTarget(zCVob* instigator) {
    // ProcessList accepts a place one past the last entry, which must not be used as an index
    // here.
    if (actTarget < 0 || actTarget >= zMAX_TARGETS) actTarget = 0;
    // Copied before the sending, so every vob of this entry gets the same kind of event even if
    // one of them sets the list going in the other direction.
    const bool trigger = sendOnTrigger != 0;
    ForEachNamed(GetHomeWorld(), targets[actTarget], [&](zCVob* vob) {
        zCEventManager* manager = vob->GetEventManager();
        if (!manager) return;
        if (trigger) manager->OnTrigger(this, instigator);
        else manager->OnUntrigger(this, instigator);
    });
}

// The direction is stored in a member because entries with a delay are sent later, from OnTimer,
// which has to know whether the run is a trigger or an untrigger.
void zCTriggerList::SendTriggerToTarget(zCVob* instigator) {
    sendOnTrigger = 1;
    ProcessList(instigator);
}

void zCTriggerList::SendUntriggerToTarget(zCVob* instigator) {
    // Without this flag the list ignores untriggers and keeps the direction it had.
    if (!(flags & zTRIGGER_SEND_UNTRIGGER)) return;
    sendOnTrigger = 0;
    ProcessList(instigator);
}

// Closes a run: the instigator is let go, and CountFire takes one activation and starts the wait
// time.
void zCTriggerList::FinishList() {
    PutToSleep(true);
    SetSavedOtherVob(nullptr);
    CountFire();
}

// Puts the run on hold before the entry at actTarget, which must stay as it is until OnTimer sends
// to it. A fireDelay of 1.5 gives 1500 ms.
void zCTriggerList::WaitForEntry(zCVob* instigator) {
    SetSavedOtherVob(instigator);
    SetOnTimer(fireDelays[actTarget] * 1000.0f);
}

// Goes on from actTarget, both for a new run and for one that OnTimer resumes. A list that is
// disabled or waiting for an entry does nothing.
void zCTriggerList::ProcessList(zCVob* instigator) {
    if (!IsEnabled() || IsOnTimer()) return;
    // Serving every entry may leave the list one past its last entry.
    if (actTarget < 0 || actTarget > zMAX_TARGETS) actTarget = 0;
    AddReference();
    bool visited[zMAX_TARGETS] = {};
    int numVisited = 0;
    // Counts each entry once, however often it comes up. Random draws can hit an entry repeatedly,
    // and without this a list of empty names would keep them going for ever.
    auto visit = [&]() {  // false once every entry has been looked at
        if (!visited[actTarget]) {
            visited[actTarget] = true;
            if (++numVisited >= zMAX_TARGETS) return false;
        }
        return true;
    };
    switch (listProcess) {
    case LP_NEXT_ONE:
    case LP_RAND_ONE: {
        // The place one past the end is meaningful for LP_ALL alone; used as an index here it
        // would read beyond the array.
        if (actTarget >= zMAX_TARGETS) actTarget = 0;
        // A list with no name to serve keeps its place.
        const int32_t start = actTarget;
        bool found = true;
        if (listProcess == LP_NEXT_ONE) {
            while (targets[actTarget].IsEmpty()) {
                if (!visit()) {
                    found = false;
                    break;
                }
                actTarget = (actTarget + 1) % zMAX_TARGETS;
            }
        } else {
            do {
                if (!visit()) {
                    found = false;
                    break;
                }
                // Draws until the entry differs from the present one, which needs zMAX_TARGETS to
                // be above 1. When the draw meets an empty name the outer loop draws again, and
                // that second draw may return to the entry the search began with.
                int next = actTarget;
                while (next == actTarget) next = zRand() % zMAX_TARGETS;
                actTarget = next;
            } while (targets[actTarget].IsEmpty());
        }
        if (!found) {
            actTarget = start;
            break;
        }
        if (fireDelays[actTarget] > 0.0f) {
            WaitForEntry(instigator);
            break;
        }
        SendToActTarget(instigator);
        // Moves on to the following entry for the next activation, from the last one back to 0.
        if (listProcess == LP_NEXT_ONE) actTarget = (actTarget + 1) % zMAX_TARGETS;
        FinishList();
        break;
    }
    // LP_ALL sends to the entries in order until one has a delay, then waits; OnTimer sends to
    // that one and calls back here for the rest. With delays 0, 0, 2, 0 entries 0 and 1 are served
    // at once, entry 2 after 2000 ms and entry 3 directly after it.
    default: {
        bool waiting = false;
        for (; actTarget < zMAX_TARGETS; ++actTarget) {
            if (targets[actTarget].IsEmpty()) continue;
            if (fireDelays[actTarget] > 0.0f) {
                WaitForEntry(instigator);
                waiting = true;
                break;
            }
            SendToActTarget(instigator);
        }
        // The place goes back to 0 only when the end was reached. During a wait it marks the entry
        // that OnTimer has to serve.
        if (!waiting) {
            actTarget = 0;
            FinishList();
        }
        break;
    }
    }
    Release();
}

void zCTriggerList::OnTimer() {
    AddReference();
    // FinishList and WaitForEntry both change savedOtherVob, so the vob is held here until the run
    // has used it.
    zCVob* other = savedOtherVob;
    if (other) other->AddReference();
    SendToActTarget(other);
    if (listProcess != LP_NEXT_ONE && listProcess != LP_RAND_ONE) {
        // After the last entry this gives zMAX_TARGETS. ProcessList lets that value stand, finds
        // nothing more to send and finishes the run; resetting it to 0 there would start the whole
        // list again.
        ++actTarget;
        // ProcessList returns at once while the list counts as being on a timer, so the remaining
        // entries would be lost without this.
        nextOnTimer = zVOB_NO_TIME;  // the timer has run out
        ProcessList(other);
    } else {
        FinishList();
    }
    if (other) other->Release();
    Release();
}

void zCTriggerList::WriteToArchive(zCArchiver& arc) {
    zCTrigger::WriteToArchive(arc);
    arc.WriteGroupBegin("TriggerList");
    arc.WriteEnum("listProcess", "LP_ALL;LP_NEXT_ONE;LP_RAND_ONE", listProcess);
    int count = zMAX_TARGETS;
    if (!arc.InProperties()) {
        // The count reaches up to the last named entry, and gaps below it are kept: names at 0 and
        // 3 give 4, with two empty names between them. The index of an entry is thus the same
        // after loading.
        count = 0;
        for (int i = 0; i < zMAX_TARGETS; ++i)
            if (!targets[i].IsEmpty()) count = i + 1;
        arc.WriteByte("numTarget", static_cast<uint8_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        arc.WriteString(Numbered("triggerTarget", i).ToChar(), targets[i]);
        arc.WriteFloat(Numbered("fireDelay", i).ToChar(), fireDelays[i]);
    }
    if (arc.InSaveGame()) {
        arc.WriteByte("actTarget", static_cast<uint8_t>(actTarget));
        arc.WriteBool("sendOnTrigger", sendOnTrigger);
    }
    arc.WriteGroupEnd("TriggerList");
}

void zCTriggerList::ReadFromArchive(zCArchiver& arc) {
    // The archive may hold fewer entries than the list, so the ones it does not mention have to be
    // emptied beforehand.
    for (int i = 0; i < zMAX_TARGETS; ++i) {
        targets[i].clear();
        fireDelays[i] = 0.0f;
    }
    listProcess = LP_ALL;
    actTarget = 0;
    sendOnTrigger = 1;
    zCTrigger::ReadFromArchive(arc);
    arc.ReadEnum("listProcess", listProcess);
    int count = zMAX_TARGETS;
    // A stored number above zMAX_TARGETS is cut down to it, which keeps the loop inside the
    // arrays.
    if (!arc.InProperties()) count = std::min<int>(arc.ReadByte("numTarget"), zMAX_TARGETS);
    for (int i = 0; i < count; ++i) {
        targets[i] = arc.ReadString(Numbered("triggerTarget", i).ToChar()).Upper();
        arc.ReadFloat(Numbered("fireDelay", i).ToChar(), fireDelays[i]);
    }
    if (arc.InSaveGame()) {
        actTarget = arc.ReadByte("actTarget");
        if (actTarget >= zMAX_TARGETS) actTarget = 0;
        int on = 1;
        arc.ReadBool("sendOnTrigger", on);
        sendOnTrigger = on ? 1 : 0;
    }
}

// ---- teleport ---------------------------------------------------------------------------

zCTriggerTeleport::~zCTriggerTeleport() {
    if (soundTeleport) soundTeleport->Release();
}

// The vob that is moved is the source of the event, not its instigator. An untrigger teleports
// just as a trigger does.
void zCTriggerTeleport::OnTrigger(zCVob* source, zCVob*) { DoTeleport(source); }
void zCTriggerTeleport::OnUntrigger(zCVob* source, zCVob*) { DoTeleport(source); }
void zCTriggerTeleport::OnTouch(zCVob* other) { DoTeleport(other); }

void zCTriggerTeleport::DoTeleport(zCVob* vob) {
    // IsActivatable accepts a null vob, hence the separate test.
    if (!IsActivatable(vob) || !vob) return;
    zCVob* destination = GetHomeWorld() ? GetHomeWorld()->LookupVobByName(triggerTarget) : nullptr;
    if (!destination) {
        zerr.DebugText("D: (zCTriggerTeleport::DoTeleport): destination vob does not exist");
        return;
    }
    // The destination loses its collision detection for good, as the arriving vob takes up the
    // same position.
    destination->SetCollDetStat(false);
    destination->SetCollDetDyn(false);
    FinishMovementPhase();
    vob->FinishMovementPhase();
    // The vob's own collision settings are switched off for the move and put back afterwards, so
    // it leaves with the values it came with.
    const bool stat = vob->GetCollDetStat();
    const bool dyn = vob->GetCollDetDyn();
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    vob->SetLocalMatrix(destination->trafoOSToWS);
    if (soundTeleport && g_soundSystem) g_soundSystem->PlaySound3D(soundTeleport, vob, 0, nullptr);
    vob->SetCollDetStat(stat);
    vob->SetCollDetDyn(dyn);
}

void zCTriggerTeleport::WriteToArchive(zCArchiver& arc) {
    zCTrigger::WriteToArchive(arc);
    arc.WriteString("sfxTeleport", sfxTeleport);
}

void zCTriggerTeleport::ReadFromArchive(zCArchiver& arc) {
    zCTrigger::ReadFromArchive(arc);
    arc.ReadString("sfxTeleport", sfxTeleport);
    // Gives up the sound of an earlier load before making a new one. Without a name or a sound
    // system the pointer stays null, and DoTeleport moves the vob silently.
    if (soundTeleport) soundTeleport->Release();
    soundTeleport = nullptr;
    if (!sfxTeleport.IsEmpty() && g_soundSystem) soundTeleport = g_soundSystem->CreateSoundFromFile(sfxTeleport);
    SelectCollObjectKind(&zCCollObjectBoxPassThrough::kind);
}

// ---- untouch trigger ----------------------------------------------------------------------

void zCTriggerUntouch::OnUntouch(zCVob* other) {
    // Leaving characters, kinds 1 and 2, never set this trigger off.
    if (other) {
        const int kind = other->CharacterKind();
        if (kind == 1 || kind == 2) return;
    }
    bool objectStillTouching = false;
    for (zCVob* vob : touchVobList)
        if (vob && vob != other && vob->CharacterKind() == 0) objectStillTouching = true;
    if (objectStillTouching) SendTrigger(triggerTarget, this, other);
}

// ---- world start trigger -----------------------------------------------------------------

void zCTriggerWorldStart::OnTrigger(zCVob*, zCVob* instigator) {
    SendTrigger(triggerTarget, this, instigator);
    hasFired = 1;
}

// Fires after each load unless it is limited to the first time and has fired before. The trigger
// stands in as both source and instigator, since no other vob is involved.
void zCTriggerWorldStart::OnWorldLoaded() {
    if (!fireOnlyFirstTime || !hasFired) OnTrigger(this, this);
}

void zCTriggerWorldStart::WriteToArchive(zCArchiver& arc) {
    zCTriggerBase::WriteToArchive(arc);
    arc.WriteBool("fireOnlyFirstTime", fireOnlyFirstTime);
    // Belongs to the running game, so it is stored in savegames alone.
    if (arc.InSaveGame()) arc.WriteBool("hasFired", hasFired);
}

void zCTriggerWorldStart::ReadFromArchive(zCArchiver& arc) {
    zCTriggerBase::ReadFromArchive(arc);
    fireOnlyFirstTime = arc.ReadBool("fireOnlyFirstTime") ? 1 : 0;
    if (arc.InSaveGame()) hasFired = arc.ReadBool("hasFired") ? 1 : 0;
}

// ---- message filter --------------------------------------------------------------------------

namespace {
constexpr const char* kMessageTypeChoices = "MT_NONE;MT_TRIGGER;MT_UNTRIGGER;MT_ENABLE;MT_DISABLE;MT_TOGGLE_ENABLED";
}

// Turns an incoming event into the configured one for every target. MT_NONE and unknown values
// fall to the default case and send nothing.
void zCMessageFilter::ProcessMessage(uint8_t type, zCVob* instigator) {
    ForEachNamed(GetHomeWorld(), triggerTarget, [&](zCVob* vob) {
        zCEventManager* manager = vob->GetEventManager();
        if (!manager) return;
        switch (type) {
        case MT_TRIGGER: manager->OnTrigger(this, instigator); break;
        case MT_UNTRIGGER: manager->OnUntrigger(this, instigator); break;
        // The subtype is the distance from MT_ENABLE: MT_ENABLE gives 0, the next value 1 and so
        // on. The MT_ values from here to MT_RESET must therefore keep the same order as the
        // subtypes of zCEventCommon.
        case MT_ENABLE:
        case MT_DISABLE:
        case MT_TOGGLE_ENABLED:
        case MT_RESET:
            // Each target gets a message of its own, which its manager takes over.
            manager->ReceiveMessage(new zCEventCommon(static_cast<zCEventCommon::zTEventCommonSubType>(type - MT_ENABLE)),
                                    this);
            break;
        default: break;
        }
    });
}

void zCMessageFilter::OnTrigger(zCVob*, zCVob* instigator) { ProcessMessage(onTrigger, instigator); }
void zCMessageFilter::OnUntrigger(zCVob*, zCVob* instigator) { ProcessMessage(onUntrigger, instigator); }

void zCMessageFilter::WriteToArchive(zCArchiver& arc) {
    zCTriggerBase::WriteToArchive(arc);
    arc.WriteEnum("onTrigger", kMessageTypeChoices, onTrigger);
    arc.WriteEnum("onUntrigger", kMessageTypeChoices, onUntrigger);
}

void zCMessageFilter::ReadFromArchive(zCArchiver& arc) {
    zCTriggerBase::ReadFromArchive(arc);
    // Keeps the low four bits, so the result lies between 0 and 15; a value without a case in
    // ProcessMessage has no effect.
    onTrigger = static_cast<uint8_t>(arc.ReadEnum("onTrigger") & 0x0F);
    onUntrigger = static_cast<uint8_t>(arc.ReadEnum("onUntrigger") & 0x0F);
}

// ---- code master -------------------------------------------------------------------------------

zCCodeMaster::~zCCodeMaster() {
    for (int i = 0; i < zMAX_SLAVES; ++i) SetSlave(i, nullptr);
}

// Each slot owns a reference to its vob. The index is not checked, so callers have to keep it
// between 0 and zMAX_SLAVES - 1.
void zCCodeMaster::SetSlave(int index, zCVob* vob) {
    if (slaveTriggered[index] == vob) return;
    if (vob) vob->AddReference();
    if (slaveTriggered[index]) slaveTriggered[index]->Release();
    slaveTriggered[index] = vob;
}

void zCCodeMaster::Reset() {
    for (int i = 0; i < zMAX_SLAVES; ++i) SetSlave(i, nullptr);
    numSlavesTriggered = 0;
}

// The extra reference keeps the code master alive until Reset has run, even if a target removes it
// from the world. Reset comes after the sending and clears the slots for the next attempt.
void zCCodeMaster::FireSuccess(zCVob* instigator) {
    AddReference();
    SendTrigger(triggerTarget, this, instigator);
    Reset();
    Release();
}

void zCCodeMaster::FireFailure(zCVob* instigator) {
    AddReference();
    SendTrigger(triggerTargetFailure, this, instigator);
    Reset();
    Release();
}

// The slots of slaveTriggered have two meanings. Without order, slot i belongs to the name in slot
// i; with order, the slots record who came first, second and so on, and are compared with the
// names.
void zCCodeMaster::OnTrigger(zCVob* source, zCVob* instigator) {
    // An unused slot has an empty name, which a nameless source would match.
    if (!source || source->GetObjectName().IsEmpty()) return;
    int slave = -1;
    for (int i = 0; i < zMAX_SLAVES && slave < 0; ++i)
        if (slaveVobName[i] == source->GetObjectName()) slave = i;
    // Vobs that are not among the slaves are ignored and do not count as a wrong step in an
    // ordered code.
    if (slave < 0) return;
    if (!(flags & zORDER_RELEVANT)) {
        // With the names A, B and C, the arrivals C, A, B succeed at B. A slave that triggers
        // twice just fills its own slot again.
        SetSlave(slave, source);
        for (int i = 0; i < zMAX_SLAVES; ++i)
            if (!slaveVobName[i].IsEmpty() && !slaveTriggered[i]) return;
        FireSuccess(instigator);
        return;
    }
    if (numSlavesTriggered < 0 || numSlavesTriggered >= zMAX_SLAVES) numSlavesTriggered = 0;
    SetSlave(numSlavesTriggered, source);
    // Compares every arrival so far with the name at the same place, so one early mistake spoils
    // the whole attempt. For A, B, C the arrivals A, C fail at slot 1. The names must fill the
    // slots from 0 without gaps for an ordered code to succeed.
    bool inOrder = true;
    for (int i = 0; i <= numSlavesTriggered; ++i)
        if (!slaveTriggered[i] || slaveTriggered[i]->GetObjectName() != slaveVobName[i]) inOrder = false;
    int named = 0;
    for (const zSTRING& name : slaveVobName)
        if (!name.IsEmpty()) ++named;
    ++numSlavesTriggered;
    // A correct order succeeds once as many slaves have come as there are names. A wrong one fails
    // at the first mistake if zFIRST_FALSE_IS_FAILURE is set, and otherwise when that number is
    // reached, so A, C alone gives no answer yet.
    if (inOrder) {
        if (numSlavesTriggered == named) FireSuccess(instigator);
    } else if (numSlavesTriggered == named || (flags & zFIRST_FALSE_IS_FAILURE)) {
        FireFailure(instigator);
    }
    if (numSlavesTriggered >= zMAX_SLAVES) numSlavesTriggered = 0;
}

void zCCodeMaster::OnUntrigger(zCVob* source, zCVob*) {
    // Cancelling works just without order: in an ordered code the slot with the slave's name may
    // hold a different vob.
    if ((flags & zORDER_RELEVANT) || !(flags & zUNTRIGGER_CANCELS)) return;
    if (!source || source->GetObjectName().IsEmpty()) return;
    for (int i = 0; i < zMAX_SLAVES; ++i) {
        if (slaveVobName[i] == source->GetObjectName()) {
            SetSlave(i, nullptr);
            return;
        }
    }
}

void zCCodeMaster::HandleEventMessage(zCEventMessage* message, zCVob*) {
    if (zDYNAMIC_CAST<zCEventCommon>(message) && message->GetSubType() == zCEventCommon::zEVENT_RESET) Reset();
}

void zCCodeMaster::WriteToArchive(zCArchiver& arc) {
    zCTriggerBase::WriteToArchive(arc);
    arc.WriteGroupBegin("CodeMaster");
    arc.WriteBool("orderRelevant", (flags & zORDER_RELEVANT) != 0);
    arc.WriteGroupBegin("OrderRelevant");
    arc.WriteBool("firstFalseIsFailure", (flags & zFIRST_FALSE_IS_FAILURE) != 0);
    arc.WriteString("triggerTargetFailure", triggerTargetFailure);
    arc.WriteGroupEnd("OrderRelevant");
    arc.WriteGroupBegin("OrderNotRelevant");
    arc.WriteBool("untriggerCancels", (flags & zUNTRIGGER_CANCELS) != 0);
    arc.WriteGroupEnd("OrderNotRelevant");
    int count = zMAX_SLAVES;
    if (!arc.InProperties()) {
        // Counts up to the last named slot, gaps included, so that names and triggered slaves keep
        // their index.
        count = 0;
        for (int i = 0; i < zMAX_SLAVES; ++i)
            if (!slaveVobName[i].IsEmpty()) count = i + 1;
        arc.WriteByte("numSlaves", static_cast<uint8_t>(count));
    }
    for (int i = 0; i < count; ++i) arc.WriteString(Numbered("slaveVobName", i).ToChar(), slaveVobName[i]);
    if (arc.InSaveGame()) {
        arc.WriteByte("numSlavesTriggered", static_cast<uint8_t>(numSlavesTriggered));
        for (int i = 0; i < count; ++i) arc.WriteObject(Numbered("slaveTriggered", i).ToChar(), slaveTriggered[i]);
    }
    arc.WriteGroupEnd("CodeMaster");
}

void zCCodeMaster::ReadFromArchive(zCArchiver& arc) {
    zCTriggerBase::ReadFromArchive(arc);
    for (zSTRING& name : slaveVobName) name.clear();
    triggerTargetFailure.clear();
    flags = 0;
    // Releases the vobs of an earlier state and sets the progress to 0; outside savegames nothing
    // below fills them again.
    Reset();
    if (arc.ReadBool("orderRelevant")) flags |= zORDER_RELEVANT;
    if (arc.ReadBool("firstFalseIsFailure")) flags |= zFIRST_FALSE_IS_FAILURE;
    triggerTargetFailure = arc.ReadString("triggerTargetFailure").Upper();
    if (arc.ReadBool("untriggerCancels")) flags |= zUNTRIGGER_CANCELS;
    int count = zMAX_SLAVES;
    if (!arc.InProperties()) count = std::min<int>(arc.ReadByte("numSlaves"), zMAX_SLAVES);
    for (int i = 0; i < count; ++i) slaveVobName[i] = arc.ReadString(Numbered("slaveVobName", i).ToChar()).Upper();
    if (arc.InSaveGame()) {
        numSlavesTriggered = arc.ReadByte("numSlavesTriggered");
        if (numSlavesTriggered >= zMAX_SLAVES) numSlavesTriggered = 0;
        for (int i = 0; i < count; ++i) {
            zCVob* vob = arc.ReadObjectAs<zCVob>(Numbered("slaveTriggered", i).ToChar());
            // The code master must not hold a reference to itself, which would keep it alive for
            // ever; such an entry leaves the slot empty. The reference from reading is given back
            // in either case.
            SetSlave(i, vob != this ? vob : nullptr);
            if (vob) vob->Release();
        }
    }
}

// ---- mover controller ----------------------------------------------------------------------------

void zCMoverControler::OnTrigger(zCVob*, zCVob*) {
    // Each target receives its own message object. The low 16 bits of moverMessage choose the
    // subtype, and gotoFixedKey goes along whatever the subtype is.
    ForEachNamed(GetHomeWorld(), triggerTarget, [&](zCVob* vob) {
        if (zCEventManager* manager = vob->GetEventManager())
            manager->ReceiveMessage(
                new zCEventMover(static_cast<zCEventMover::zTEventMoverSubType>(moverMessage & 0xFFFF), gotoFixedKey),
                this);
    });
}

void zCMoverControler::WriteToArchive(zCArchiver& arc) {
    zCTriggerBase::WriteToArchive(arc);
    // The names are given in the property form alone. "_DISABLED_" fills the second position, so
    // GOTO_KEY_NEXT and GOTO_KEY_PREV stay third and fourth.
    arc.WriteEnum("moverMessage",
                  arc.InProperties() ? "GOTO_KEY_FIXED_DIRECTLY;_DISABLED_;GOTO_KEY_NEXT;GOTO_KEY_PREV" : "",
                  moverMessage);
    arc.WriteInt("gotoFixedKey", gotoFixedKey);
}

void zCMoverControler::ReadFromArchive(zCArchiver& arc) {
    zCTriggerBase::ReadFromArchive(arc);
    arc.ReadEnum("moverMessage", moverMessage);
    arc.ReadInt("gotoFixedKey", gotoFixedKey);
}
