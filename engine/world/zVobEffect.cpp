#include "engine/world/zVobEffect.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION_ABSTRACT(zCEffect, zCVob, 0, 0)
zCLASS_DEFINITION(zCVobStair, zCVob, 0, 0)

zCLASS_DEFINITION(zCTouchDamage, zCEffect, 0, 1)
zCLASS_DEFINITION(zCTouchAnimate, zCEffect, 0, 0)
zCLASS_DEFINITION(zCTouchAnimateSound, zCTouchAnimate, 0, 0)
zCLASS_DEFINITION(zCVobAnimate, zCEffect, 0, 0)
zCLASS_DEFINITION(zCVobLensFlare, zCEffect, 0, 1)

namespace {

constexpr float kWakeDistance = 1500.0f;
constexpr float kMinTouchSpeedSquared = 10.0f;

zTAlignedBox3D Scaled(zTAlignedBox3D box, float factor) {
    box.ScaleAroundCenter(factor);
    return box;
}

void PlayFirstAnimation(zCVisual* visual) {
    auto* animated = zDYNAMIC_CAST<zCVisualAnimate>(visual);
    if (!animated) return;
    const zSTRING first = animated->GetFirstAnimationName();
    if (!first.IsEmpty()) animated->PlayAnimation(first);
}

// The touch objects report contacts without blocking.
void ApplyTouchKind(zCVob* vob) {
    vob->SelectCollObjectKind(&zCCollObjectBoxPassThrough::kind);
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(true);
    vob->SetShowVisual(true);
    vob->SetIgnoredByTraceRay(true);
}

}  // namespace

// ---- touch damage -----------------------------------------------------------------------------

zCTouchDamage::zCTouchDamage() { ApplyTouchSettings(); }

void zCTouchDamage::ApplyTouchSettings() { ApplyTouchKind(this); }

void zCTouchDamage::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    ApplyTouchSettings();
}

void zCTouchDamage::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteGroupBegin("TouchDamage");
    arc.WriteFloat("damage", damage);
    arc.WriteGroupBegin("DamageType");
    for (int i = 0; i < 32; ++i) {
        const char* name = DamageTypeChoices(i);
        if (!name) break;
        arc.WriteBool(name, (damageType >> i) & 1);
    }
    arc.WriteGroupEnd("DamageType");
    arc.WriteFloat("damageRepeatDelaySec", damageRepeatDelaySec);
    arc.WriteFloat("damageVolDownScale", damageVolDownScale);
    arc.WriteEnum("damageCollType", "NONE;BOX;POINT", damageCollType);
    arc.WriteGroupEnd("TouchDamage");
}

void zCTouchDamage::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    arc.ReadFloat("damage", damage);
    damageType = 0;
    int choices = 0;
    for (int i = 0; i < 32; ++i) {
        const char* name = DamageTypeChoices(i);
        if (!name) break;
        ++choices;
        int on = 0;
        if (arc.ReadBool(name, on) && on) damageType |= 1 << i;
    }
    if (choices == 0) damageType = 1;
    arc.ReadFloat("damageRepeatDelaySec", damageRepeatDelaySec);
    arc.ReadFloat("damageVolDownScale", damageVolDownScale);
    int type = damageCollType;
    if (arc.ReadEnum("damageCollType", type)) damageCollType = std::clamp(type, 0, 2);
}

bool zCTouchDamage::TestTouch(zCVob* other) const {
    if (!other) return false;
    switch (damageCollType) {
    case zDAMAGE_COLL_BOX: return Scaled(GetBBox3DWorld(), damageVolDownScale).IsIntersecting(other->GetBBox3DWorld());
    case zDAMAGE_COLL_POINT: {
        const zTAlignedBox3D box = Scaled(other->GetBBox3DWorld(), damageVolDownScale);
        if (auto* effect = zDYNAMIC_CAST<zCParticleFX>(visual)) {
            for (const zTPFXParticle* p = effect->GetFirstParticle(); p; p = p->next)
                if (box.IsTrivIn(p->worldPosition)) return true;
            return false;
        }
        return box.IsTrivIn(GetWorldPos());
    }
    default: return false;
    }
}

void zCTouchDamage::Hit(zCVob* other) {
    const zVECTOR3 hitPosition = (GetWorldPos() + other->GetWorldPos()) * 0.5f;
    if (zCEventManager* manager = other->GetEventManager())
        manager->OnDamage(this, this, damage, damageType, hitPosition);
}

void zCTouchDamage::OnTouch(zCVob* other) {
    if (!other) return;
    if (TestTouch(other)) Hit(other);
    if (damageRepeatDelaySec > 0.0f && !IsOnTimer()) SetOnTimer(damageRepeatDelaySec * 1000.0f);
}

void zCTouchDamage::OnUntouch(zCVob*) {
    if (GetTouchList().empty()) PutToSleep(true);
}

void zCTouchDamage::OnTimer() {
    if (GetTouchList().empty()) {
        PutToSleep(true);
        return;
    }
    // Hits may change the list (a victim dies and leaves): walk a copy.
    const std::vector<zCVob*> touching = GetTouchList();
    for (zCVob* other : touching)
        if (TestTouch(other)) Hit(other);
    if (damageRepeatDelaySec > 0.0f) SetOnTimer(damageRepeatDelaySec * 1000.0f);
}

// ---- touch animation --------------------------------------------------------------------------

zCTouchAnimate::zCTouchAnimate() { ApplyTouchSettings(); }

zCTouchAnimate::~zCTouchAnimate() {
    if (touchSound) touchSound->Release();
}

void zCTouchAnimate::ApplyTouchSettings() { ApplyTouchKind(this); }

void zCTouchAnimate::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    ApplyTouchSettings();
}

void zCTouchAnimate::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    if (touchSound) touchSound->Release();
    touchSound = nullptr;
    ApplyTouchSettings();
}

zSTRING zCTouchAnimate::GetTouchSoundName() const {
    if (!visual) return zSTRING();
    zSTRING name = visual->GetVisualName();
    const size_t slash = name.find_last_of("\\/");
    if (slash != zSTRING::npos) name = zSTRING(name.substr(slash + 1));
    const size_t dot = name.rfind('.');
    if (dot != zSTRING::npos) name = zSTRING(name.substr(0, dot));
    return name;
}

void zCTouchAnimate::OnTouch(zCVob* other) {
    if (!other) return;
    if (GetSleeping()) {
        const zCViewCamera* camera = zCViewCamera::activeCam;
        if (camera && camera->GetCameraVob()) {
            const zVECTOR3 d = camera->GetCameraVob()->GetWorldPos() - GetWorldPos();
            float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
            std::sort(a, a + 3);
            const float distance = a[2] * 15.0f / 16.0f + (a[0] + a[1]) * 3.0f / 8.0f;
            if (distance > kWakeDistance) return;
        }
    }
    PutToSleep(false);
}

void zCTouchAnimate::OnUntouch(zCVob*) {
    if (GetTouchList().empty()) PutToSleep(true);
}

void zCTouchAnimate::OnFrame() {
    if (auto* animated = zDYNAMIC_CAST<zCVisualAnimate>(visual)) {
        const zSTRING first = animated->GetFirstAnimationName();
        if (!first.IsEmpty() && animated->IsAnimationRunning(first)) return;
    }
    bool keepAwake = false;
    const zTAlignedBox3D half = Scaled(GetBBox3DWorld(), 0.5f);
    for (zCVob* other : GetTouchList()) {
        if (other->GetMotionVelocity().LengthSquared() > kMinTouchSpeedSquared &&
            other->GetBBox3DWorld().IsIntersecting(half)) {
            StartTouchAnimation();
            return;
        }
        if (other->GetPhysicsEnabled() || !other->GetSleeping()) keepAwake = true;
    }
    if (keepAwake) return;
    PutToSleep(true);
}

void zCTouchAnimate::StartTouchAnimation() {
    if (!zDYNAMIC_CAST<zCVisualAnimate>(visual)) return;
    PlayFirstAnimation(visual);
    if (!g_soundSystem) return;
    if (!touchSound) {
        const zSTRING name = GetTouchSoundName();
        if (!name.IsEmpty()) {
            touchSound = g_soundSystem->CreateSoundFromFile(name);
            if (!touchSound) touchSound = g_soundSystem->CreateSoundFromFile(name + ".wav");
        }
    }
    if (touchSound) g_soundSystem->PlaySound3D(touchSound, this, 1, nullptr);
}

void zCTouchAnimateSound::WriteToArchive(zCArchiver& arc) {
    zCTouchAnimate::WriteToArchive(arc);
    arc.WriteString("sfxTouch", sfxTouch);
}

void zCTouchAnimateSound::ReadFromArchive(zCArchiver& arc) {
    zCTouchAnimate::ReadFromArchive(arc);
    arc.ReadString("sfxTouch", sfxTouch);
}

// ---- animated object --------------------------------------------------------------------------

zCVobAnimate::zCVobAnimate() {
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetIgnoredByTraceRay(true);
}

void zCVobAnimate::Start() {
    isRunning = true;
    PlayFirstAnimation(visual);
}

void zCVobAnimate::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    if (startOn || isRunning) Start();
}

void zCVobAnimate::OnTrigger(zCVob*, zCVob*) { Start(); }

void zCVobAnimate::OnUntrigger(zCVob*, zCVob*) { isRunning = false; }

void zCVobAnimate::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteBool("startOn", startOn);
    if (arc.InSaveGame()) arc.WriteBool("isRunning", isRunning);
}

void zCVobAnimate::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    isRunning = false;
    int value = startOn;
    if (arc.ReadBool("startOn", value)) startOn = value != 0;
    if (arc.InSaveGame()) {
        value = 0;
        if (arc.ReadBool("isRunning", value)) isRunning = value != 0;
    }
    if (startOn || isRunning) Start();
}

// ---- lens flare -------------------------------------------------------------------------------

zCVobLensFlare::zCVobLensFlare() {
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetIgnoredByTraceRay(true);
}

void zCVobLensFlare::SetLensFlareName(const zSTRING& name) {
    lensFlareName = name;
    lensFlare = nullptr;
    if (name.IsEmpty()) return;
    if (const zCClassDef* flares = zCClassDef::FindClass("zCLensFlareFX")) lensFlare = flares->FindNamedObject(name);
}

void zCVobLensFlare::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteString("lensflareFX", lensFlare ? lensFlare->GetObjectName() : lensFlareName);
}

void zCVobLensFlare::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    zSTRING name;
    arc.ReadString("lensflareFX", name);
    SetLensFlareName(name);
    SetShowVisual(true);
}
