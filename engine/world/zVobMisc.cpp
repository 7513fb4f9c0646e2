#include "engine/world/zVobMisc.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zWorld.h"

#include <vector>

zCLASS_DEFINITION(zCEventCommon, zCEventMessage, 0, 0)
zCLASS_DEFINITION_ABSTRACT(zCTriggerBase, zCVob, 0, 0)
zCLASS_DEFINITION(zCTrigger, zCTriggerBase, 0, 2)

zSTRING zCEventCommon::SubTypeName(int type) {
    switch (type) {
    case zEVENT_ENABLE: return "ENABLE";
    case zEVENT_DISABLE: return "DISBLE";  // the name stored in level files
    case zEVENT_TOGGLE_ENABLED: return "TOGGLE_ENABLED";
    default: return zSTRING();
    }
}

// ---- trigger base ----------------------------------------------------------------

zCTriggerBase::zCTriggerBase() {
    SelectCollObjectKind(&zCCollObjectBoxPassThrough::kind);
    SetCollDetStat(false);
    SetCollDetDyn(true);
    SetShowVisual(true);
    SetIgnoredByTraceRay(true);
}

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
    triggerTarget = arc.ReadString("triggerTarget").Upper();
}

// ---- trigger -----------------------------------------------------------------------

zCTrigger::zCTrigger() = default;

zCTrigger::~zCTrigger() { SetSavedOtherVob(nullptr); }

void zCTrigger::SetSavedOtherVob(zCVob* vob) {
    if (vob == savedOtherVob) return;
    if (vob) vob->AddReference();
    if (savedOtherVob) savedOtherVob->Release();
    savedOtherVob = vob;
}

void zCTrigger::SendTriggerToTarget(zCVob* instigator) { SendTrigger(triggerTarget, this, instigator); }
void zCTrigger::SendUntriggerToTarget(zCVob* instigator) { SendUntrigger(triggerTarget, this, instigator); }

int zCTrigger::IsActivatable(zCVob* other) {
    if (!IsEnabled()) return 0;
    if (countCanBeActivated == 0) return 0;
    if (IsOnTimer()) return 0;
    if (ztimer.totalMillis < nextTimeTriggerable) return 0;
    if (!other) return 1;
    const int kind = other->CharacterKind();
    if (HasFilter(zFILTER_OBJECT) && kind == 0) return 1;
    if (HasFilter(zFILTER_PC) && kind == 1) return 1;
    if (HasFilter(zFILTER_NPC) && kind == 2) return 1;
    if (!respondToVobName.IsEmpty() && respondToVobName == other->GetObjectName()) return 1;
    return 0;
}

void zCTrigger::CountFire() {
    if (countCanBeActivated > 0) --countCanBeActivated;
    nextTimeTriggerable = ztimer.totalMillis + retriggerWaitSec * 1000.0f;
}

void zCTrigger::ActivateTrigger(zCVob* other) {
    if (IsOnTimer()) return;
    if (!IsActivatable(other)) return;
    if (!IsEnabled()) return;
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

void zCTrigger::OnTimer() {
    PutToSleep(true);
    if (!(fireDelaySec > 0.0f)) return;
    AddReference();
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

void zCTrigger::OnUntrigger(zCVob*, zCVob* instigator) {
    if (HasFilter(zFILTER_ON_TRIGGER) && !IsOnTimer() && IsEnabled() && (flags & zTRIGGER_SEND_UNTRIGGER))
        SendUntriggerToTarget(instigator);
}

void zCTrigger::OnTouch(zCVob* other) {
    if (HasFilter(zFILTER_ON_TOUCH)) ActivateTrigger(other);
}

void zCTrigger::OnUntouch(zCVob* other) {
    if (HasFilter(zFILTER_ON_TOUCH) && !IsOnTimer() && IsEnabled() && (flags & zTRIGGER_SEND_UNTRIGGER))
        SendUntriggerToTarget(other);
}

void zCTrigger::OnDamage(zCVob*, zCVob* source, float damage, int, const zVECTOR3&) {
    if (HasFilter(zFILTER_ON_DAMAGE) && damage > 0.0f && damage > damageThreshold) ActivateTrigger(source);
}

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
    if (props) arc.WriteBool("sendUntrigger", (flags & zTRIGGER_SEND_UNTRIGGER) != 0);
    arc.WriteGroupEnd("FireBehavior");
    if (arc.InSaveGame()) {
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
    SetEnabled((flags & zTRIGGER_START_ENABLED) != 0);
    nextTimeTriggerable = 0.0f;
    SetSavedOtherVob(nullptr);

    zCTriggerBase::ReadFromArchive(arc);
    const bool props = arc.InProperties();
    if (!props) {
        arc.ReadRaw("flags", &flags, 1);
        arc.ReadRaw("filterFlags", &filterFlags, 1);
        flags &= 0x07;
        filterFlags &= 0x3F;
    } else {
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
        nextTimeTriggerable = remaining > 0.0f ? ztimer.totalMillis + remaining : 0.0f;
        zCVob* saved = arc.ReadObjectAs<zCVob>("savedOtherVob");
        SetSavedOtherVob(saved);
        if (saved) saved->Release();
        int left = countCanBeActivated;
        arc.ReadInt("countCanBeActivated", left);
        countCanBeActivated = static_cast<int16_t>(left);
        arc.ReadBool("isEnabled");  // the enabled state comes with "flags"
    } else {
        SetEnabled((flags & zTRIGGER_START_ENABLED) != 0);
    }
}
