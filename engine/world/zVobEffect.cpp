/*
 * Gives effect vobs their behaviour: damage and animation on touch, animation, particles and
 * camera shake on trigger, lens flares while rendering, and timed fades, cinema bars and
 * field-of-view changes on the active camera. The touch vobs use a pass-through box kind, so the
 * collision pass lists what overlaps them without stopping it, and their handlers work from that
 * touch list. Sleep state decides much of the flow: a touch or a screen message wakes the vob, its
 * frame or timer method does the work, and it goes back to sleep once nothing is left to do.
 * Settings travel through paired archive methods that call the base class first, and running state
 * is stored in savegames alone.
 */
#include "engine/world/zVobEffect.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLensFlare.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"

#include <algorithm>
#include <cmath>
#include <cstring>

zCLASS_DEFINITION_ABSTRACT(zCEffect, zCVob, 0, 0)
zCLASS_DEFINITION(zCVobStair, zCVob, 0, 0)

zCLASS_DEFINITION(zCTouchDamage, zCEffect, 0, 1)
zCLASS_DEFINITION(zCTouchAnimate, zCEffect, 0, 0)
zCLASS_DEFINITION(zCTouchAnimateSound, zCTouchAnimate, 0, 0)
zCLASS_DEFINITION(zCVobAnimate, zCEffect, 0, 0)
zCLASS_DEFINITION(zCVobLensFlare, zCEffect, 0, 1)

namespace {

// Largest approximate distance from the camera vob at which a touch still wakes a sleeping
// zCTouchAnimate.
constexpr float kWakeDistance = 1500.0f;
// Compared with a squared length, so the speed it stands for is about 3.16.
constexpr float kMinTouchSpeedSquared = 10.0f;

// Takes the box by value, so the caller's box keeps its size.
zTAlignedBox3D Scaled(zTAlignedBox3D box, float factor) {
    box.ScaleAroundCenter(factor);
    return box;
}

// Does nothing for a visual that is not animated or that names no first animation, so callers need
// not check for either.
void PlayFirstAnimation(zCVisual* visual) {
    auto* animated = zDYNAMIC_CAST<zCVisualAnimate>(visual);
    if (!animated) return;
    const zSTRING first = animated->GetFirstAnimationName();
    if (!first.IsEmpty()) animated->PlayAnimation(first);
}

// The touch objects report contacts without blocking.
void ApplyTouchKind(zCVob* vob) {
    // With a pass-through kind, ResolveMoveCollisions puts the contact on the touch list and lets
    // the move go on. Dynamic detection has to stay on, because CollectVobCandidates skips vobs
    // without it; static detection is off, so the vob does not collide with level polygons.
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

// The touch settings are applied after the base call, so they hold whatever that call does to the
// collision kind and flags.
void zCTouchDamage::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    ApplyTouchSettings();
}

void zCTouchDamage::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteGroupBegin("TouchDamage");
    arc.WriteFloat("damage", damage);
    arc.WriteGroupBegin("DamageType");
    // Bit i of the mask is stored as a bool under the i-th type name: a mask of 5 writes true for
    // names 0 and 2. The first null name ends the list, so bits from there on are not stored.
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
    // The mask is rebuilt from zero, so a type whose entry is not found in the archive ends up off
    // and does not keep its earlier state.
    damageType = 0;
    int choices = 0;
    for (int i = 0; i < 32; ++i) {
        const char* name = DamageTypeChoices(i);
        if (!name) break;
        ++choices;
        int on = 0;
        if (arc.ReadBool(name, on) && on) damageType |= 1 << i;
    }
    // Without any type names no bit could be read, and the mask falls back to bit 0 so that it is
    // not empty.
    if (choices == 0) damageType = 1;
    arc.ReadFloat("damageRepeatDelaySec", damageRepeatDelaySec);
    arc.ReadFloat("damageVolDownScale", damageVolDownScale);
    // Read through an int and clamped to 0..2, which keeps an out-of-range number from being
    // stored as the enum. If the read fails, the present value stays.
    int type = damageCollType;
    if (arc.ReadEnum("damageCollType", type)) damageCollType = std::clamp(type, 0, 2);
}

// A touch only means that the collision boxes met; this narrower test decides whether it hurts.
// The down-scale factor shrinks or grows this vob's own box in BOX mode, but the other vob's box
// in POINT mode. Any other mode never hits.
bool zCTouchDamage::TestTouch(zCVob* other) const {
    if (!other) return false;
    switch (damageCollType) {
    case zDAMAGE_COLL_BOX: return Scaled(GetBBox3DWorld(), damageVolDownScale).IsIntersecting(other->GetBBox3DWorld());
    case zDAMAGE_COLL_POINT: {
        const zTAlignedBox3D box = Scaled(other->GetBBox3DWorld(), damageVolDownScale);
        // With a particle effect as visual, the particles are the points: one inside the scaled
        // box is enough, and an effect with no particles hits nothing, even if the vob's own
        // position lies in the box.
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
    // The hit is placed halfway between the two vob positions: x of 0 and 100 gives 50.
    const zVECTOR3 hitPosition = (GetWorldPos() + other->GetWorldPos()) * 0.5f;
    if (zCEventManager* manager = other->GetEventManager())
        manager->OnDamage(this, this, damage, damageType, hitPosition);
}

// The first hit lands at once and later ones come from OnTimer. A timer that is already running is
// left alone, so a second vob joining in shares the current interval and does not restart it. A
// delay of 0.5 seconds becomes 500 for the timer; with a delay of 0 a touch hits only once.
void zCTouchDamage::OnTouch(zCVob* other) {
    if (!other) return;
    if (TestTouch(other)) Hit(other);
    if (damageRepeatDelaySec > 0.0f && !IsOnTimer()) SetOnTimer(damageRepeatDelaySec * 1000.0f);
}

void zCTouchDamage::OnUntouch(zCVob*) {
    // UpdateTouchList changes the lists before it sends the untouch events, so the leaving vob is
    // no longer counted here. Others still touching keep this vob awake.
    if (GetTouchList().empty()) PutToSleep(true);
}

// Repeats the damage for as long as something touches. Each vob is tested again, since it may have
// moved out of the scaled box while still on the touch list.
void zCTouchDamage::OnTimer() {
    if (GetTouchList().empty()) {
        PutToSleep(true);
        return;
    }
    // Hits may change the list (a victim dies and leaves): walk a copy.
    const std::vector<zCVob*> touching = GetTouchList();
    for (zCVob* other : touching)
        if (TestTouch(other)) Hit(other);
    // Set again after the hits, which keeps the cycle going until a call finds the touch list
    // empty or the delay is no longer positive.
    if (damageRepeatDelaySec > 0.0f) SetOnTimer(damageRepeatDelaySec * 1000.0f);
}

// ---- touch animation --------------------------------------------------------------------------

zCTouchAnimate::zCTouchAnimate() { ApplyTouchSettings(); }

zCTouchAnimate::~zCTouchAnimate() {
    // The sound made in StartTouchAnimation is held by this vob until here or until the next
    // archive read.
    if (touchSound) touchSound->Release();
}

void zCTouchAnimate::ApplyTouchSettings() { ApplyTouchKind(this); }

void zCTouchAnimate::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    ApplyTouchSettings();
}

void zCTouchAnimate::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    // The cached sound may belong to the name used before this read. Dropping it and clearing the
    // pointer makes the next StartTouchAnimation load it again, and keeps the destructor from
    // releasing it twice.
    if (touchSound) touchSound->Release();
    touchSound = nullptr;
    ApplyTouchSettings();
}

// Strips folder and extension from the visual's name: "plants/bush.v2.3ds" gives "bush.v2", as
// only the part after the last dot goes. Both slash styles count as separators. Without a visual
// the name is empty.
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
    // The distance test is only for a sleeping vob; one that is already awake stays so however far
    // the camera is. With no active camera or camera vob the touch wakes it without a test.
    if (GetSleeping()) {
        const zCViewCamera* camera = zCViewCamera::activeCam;
        if (camera && camera->GetCameraVob()) {
            const zVECTOR3 d = camera->GetCameraVob()->GetWorldPos() - GetWorldPos();
            float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
            std::sort(a, a + 3);
            // Estimates the length of d without a square root: 15/16 of the largest component plus
            // 3/8 of the sum of the other two. For (300, 0, 400) this gives 375 + 112.5 = 487.5,
            // where the true length is 500.
            const float distance = a[2] * 15.0f / 16.0f + (a[0] + a[1]) * 3.0f / 8.0f;
            if (distance > kWakeDistance) return;
        }
    }
    PutToSleep(false);
}

void zCTouchAnimate::OnUntouch(zCVob*) {
    if (GetTouchList().empty()) PutToSleep(true);
}

// Runs the wait between touch and animation. While the first animation plays nothing is decided;
// after it, the touching vobs determine whether to play again, keep waiting or sleep.
void zCTouchAnimate::OnFrame() {
    if (auto* animated = zDYNAMIC_CAST<zCVisualAnimate>(visual)) {
        const zSTRING first = animated->GetFirstAnimationName();
        if (!first.IsEmpty() && animated->IsAnimationRunning(first)) return;
    }
    bool keepAwake = false;
    // The moving vob must reach into the box scaled to half size, so brushing the outer edge does
    // not start the animation.
    const zTAlignedBox3D half = Scaled(GetBBox3DWorld(), 0.5f);
    for (zCVob* other : GetTouchList()) {
        if (other->GetMotionVelocity().LengthSquared() > kMinTouchSpeedSquared &&
            other->GetBBox3DWorld().IsIntersecting(half)) {
            StartTouchAnimation();
            return;
        }
        // A slow or resting toucher that has physics on or is awake may still start moving, so
        // this vob stays awake to notice it. When all touchers are asleep without physics, it can
        // sleep until the next touch.
        if (other->GetPhysicsEnabled() || !other->GetSleeping()) keepAwake = true;
    }
    if (keepAwake) return;
    PutToSleep(true);
}

void zCTouchAnimate::StartTouchAnimation() {
    if (!zDYNAMIC_CAST<zCVisualAnimate>(visual)) return;
    PlayFirstAnimation(visual);
    if (!g_soundSystem) return;
    // The sound is created on first use and then kept. The plain name is tried before the one with
    // ".wav" added; if both fail the pointer stays null, and the next start tries again.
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
    // Set even when there is no animated visual yet, so that a later SetVisual starts the
    // animation.
    isRunning = true;
    PlayFirstAnimation(visual);
}

void zCVobAnimate::SetVisual(zCVisual* newVisual) {
    zCEffect::SetVisual(newVisual);
    // A new visual does not know that the old one was playing, so the animation is started again
    // on it.
    if (startOn || isRunning) Start();
}

void zCVobAnimate::OnTrigger(zCVob*, zCVob*) { Start(); }

// Only clears the flag and does not stop an animation that is playing. It does mean that a later
// SetVisual or savegame load no longer restarts it, unless startOn is set.
void zCVobAnimate::OnUntrigger(zCVob*, zCVob*) { isRunning = false; }

void zCVobAnimate::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteBool("startOn", startOn);
    if (arc.InSaveGame()) arc.WriteBool("isRunning", isRunning);
}

void zCVobAnimate::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    // Cleared first, because the running flag is stored only in savegames: in any other archive,
    // startOn alone decides whether the animation starts.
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
    // The pointer was cleared above, so an unknown class leaves it null while the name is kept for
    // Render to look up again.
    if (const zCClassDef* flares = zCClassDef::FindClass("zCLensFlareFX")) lensFlare = flares->FindNamedObject(name);
}

int zCVobLensFlare::Render(zTRenderContext& renderContext) {
    const int drawn = zCVob::Render(renderContext);
    // Looked up by name each time: the sets are replaced when they load again.
    zCLensFlareFX* set = zCLensFlareFX::FindSet(lensFlareName);
    // Stored even when null, so that the pointer does not outlive a set that is gone. The return
    // value is that of the base render; the flare does not change it.
    lensFlare = set;
    if (set) set->DrawFlareSet(this);
    return drawn;
}

void zCVobLensFlare::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    // The name of the set found last is preferred. Without one the stored name is written, so the
    // setting survives even if its set was not loaded.
    arc.WriteString("lensflareFX", lensFlare ? lensFlare->GetObjectName() : lensFlareName);
}

void zCVobLensFlare::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    zSTRING name;
    arc.ReadString("lensflareFX", name);
    SetLensFlareName(name);
    SetShowVisual(true);
}

// ---- earthquake -------------------------------------------------------------------------------

zCLASS_DEFINITION(zCEarthquake, zCEffect, 0, 0)
zCLASS_DEFINITION(zCPFXControler, zCEffect, 0, 0)
zCLASS_DEFINITION(zCEventScreenFX, zCEventMessage, 0, 0)
zCLASS_DEFINITION(zCVobScreenFX, zCEffect, 0, 1)

zCEarthquake::zCEarthquake() {
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetShowVisual(false);
    SetStaticVob(true);
    SetIgnoredByTraceRay(true);
}

void zCEarthquake::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteGroupBegin("Earthquake");
    // The archive holds radius and seconds, the members squared radius and milliseconds: a radius
    // of 1000 is kept as 1000000, and 2 seconds as 2000.
    arc.WriteFloat("radius", std::sqrt(radiusSquared));
    arc.WriteFloat("timeSec", durationMillis * 0.001f);
    arc.WriteVec3("amplitudeCM", amplitudeCM);
    arc.WriteGroupEnd("Earthquake");
}

void zCEarthquake::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    // The present values are converted back first and assigned only after a successful read, so a
    // missing entry changes nothing.
    float radius = std::sqrt(radiusSquared);
    if (arc.ReadFloat("radius", radius)) radiusSquared = radius * radius;
    float seconds = durationMillis * 0.001f;
    if (arc.ReadFloat("timeSec", seconds)) durationMillis = seconds * 1000.0f;
    arc.ReadVec3("amplitudeCM", amplitudeCM);
}

// The shake goes to the camera active at this moment; without one the trigger has no effect and is
// not kept for later.
void zCEarthquake::OnTrigger(zCVob*, zCVob*) {
    if (zCViewCamera* camera = zCViewCamera::activeCam)
        camera->AccumulateShake(GetWorldPos(), radiusSquared, durationMillis, amplitudeCM);
}

// ---- particle-effect controller ---------------------------------------------------------------

void zCPFXControler::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    arc.WriteString("pfxName", pfxName);
    arc.WriteBool("killVobWhenDone", killVobWhenDone);
    arc.WriteBool("pfxStartOn", pfxStartOn);
}

void zCPFXControler::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    arc.ReadString("pfxName", pfxName);
    int value = killVobWhenDone;
    if (arc.ReadBool("killVobWhenDone", value)) killVobWhenDone = value != 0;
    value = pfxStartOn;
    if (arc.ReadBool("pfxStartOn", value)) pfxStartOn = value != 0;
    // A loaded savegame does not start the effect again by the world-start rule.
    if (arc.InSaveGame()) pfxStartOn = false;
    // OnTrigger passes this name to SetVisual, so the extension is added when it is missing:
    // "FIRE" becomes "FIRE.PFX".
    if (pfxName.find(".PFX") == zSTRING::npos) pfxName += ".PFX";
}

void zCPFXControler::OnTrigger(zCVob*, zCVob*) {
    // The effect is created on the first trigger and reused afterwards. The cast is repeated below
    // because SetVisual may not have produced a particle effect.
    if (!zDYNAMIC_CAST<zCParticleFX>(visual)) SetVisual(pfxName);
    auto* effect = zDYNAMIC_CAST<zCParticleFX>(visual);
    if (!effect) return;
    // The two flags are opposites: an effect that is to end its vob must not be kept alive once it
    // is empty.
    effect->SetKeepAliveWhenEmpty(!killVobWhenDone);
    effect->RestartEmission();
    effect->EmitParticles();
}

void zCPFXControler::OnUntrigger(zCVob*, zCVob*) {
    // The visual stays in place, so the next trigger restarts the same effect.
    if (auto* effect = zDYNAMIC_CAST<zCParticleFX>(visual)) effect->StopEmitting();
}

void zCPFXControler::OnWorldLoaded() {
    // OnTrigger uses neither argument, so null is fine for both. After a savegame load pfxStartOn
    // is already false and nothing starts here.
    if (pfxStartOn) OnTrigger(nullptr, nullptr);
}

// ---- screen effects ---------------------------------------------------------------------------

namespace {

// Copied bytewise, as the address inside a record need not be aligned for a float.
void PutFloat(uint8_t* at, float value) { std::memcpy(at, &value, 4); }
// Writes the lowest byte first on any machine: 0x01020304 is stored as 04 03 02 01. GetInt puts it
// together in the same order.
void PutInt(uint8_t* at, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
float GetFloat(const uint8_t* at) {
    float value;
    std::memcpy(&value, at, 4);
    return value;
}
int32_t GetInt(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(v);
}
// Floats from a savegame that are not numbers become 0.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// Sends the bit pattern as a 32-bit integer, so ReadBufferFloat gets back exactly the same value
// with no rounding.
void WriteBufferFloat(zCBuffer& buffer, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    buffer.WriteValueBits(static_cast<int>(bits), 32);
}
float ReadBufferFloat(zCBuffer& buffer) {
    const auto bits = static_cast<uint32_t>(buffer.ReadValueBits(32));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// alpha * weight, rounded half to even.
uint8_t FadedAlpha(const zRGBA& color, float weight) {
    // In the default rounding mode alpha 5 at weight 0.5 is 2.5 and gives 2, while alpha 7 is 3.5
    // and gives 4. The clamp keeps the cast within a byte.
    return static_cast<uint8_t>(std::clamp(std::nearbyint(color.alpha * weight), 0.0f, 255.0f));
}

}  // namespace

// Fills a record of fixed layout whose offsets must match those in Unpack. Clearing it first gives
// bytes 20 to 39, which no field uses, a fixed value of zero. The texture name is not part of the
// record.
void zTScreenFXEffect::Pack(uint8_t out[kRecordSize]) const {
    std::memset(out, 0, kRecordSize);
    PutFloat(out + 0, weight);
    PutFloat(out + 4, velocity);
    PutInt(out + 8, static_cast<int32_t>(color.GetPacked()));
    PutFloat(out + 12, parameter);
    PutInt(out + 16, active);
    PutFloat(out + 40, textureSpeed);
    PutInt(out + 44, blendFunc);
}

void zTScreenFXEffect::Unpack(const uint8_t in[kRecordSize]) {
    // Loaded values are brought into the range the frame code expects: weight within 0..1, active
    // as 0 or 1, and floats that are not finite as 0.
    weight = std::clamp(Finite(GetFloat(in + 0)), 0.0f, 1.0f);
    velocity = Finite(GetFloat(in + 4));
    color.SetPacked(static_cast<uint32_t>(GetInt(in + 8)));
    parameter = Finite(GetFloat(in + 12));
    active = GetInt(in + 16) ? 1 : 0;
    textureSpeed = Finite(GetFloat(in + 40));
    blendFunc = GetInt(in + 44);
}

zSTRING zCEventScreenFX::SubTypeName(int type) {
    // The order of the names must follow the sub-type numbers, which index this table directly.
    // Other numbers give an empty name.
    static const char* const names[] = {"BLEND_FADE_IN", "BLEND_FADE_OUT", "CINEMA_FADE_IN", "CINEMA_FADE_OUT",
                                        "FOV_MORPH"};
    return type >= 0 && type < 5 ? zSTRING(names[type]) : zSTRING();
}

void zCEventScreenFX::Pack(zCBuffer& buffer, zCEventManager*) {
    WriteBufferFloat(buffer, duration);
    // The second 32 bits hold either the angle or the packed colour. Unpack chooses by its own
    // subType, so that must already be set to the same value before it reads.
    if (subType == zEVENT_FOV_MORPH) WriteBufferFloat(buffer, fovDeg);
    else buffer.WriteValueBits(static_cast<int>(color.GetPacked()), 32);
}

void zCEventScreenFX::Unpack(zCBuffer& buffer, zCEventManager*) {
    duration = ReadBufferFloat(buffer);
    if (subType == zEVENT_FOV_MORPH) fovDeg = ReadBufferFloat(buffer);
    else color.SetPacked(static_cast<uint32_t>(buffer.ReadValueBits(32)));
}

void zCEventScreenFX::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    arc.WriteFloat("duration", duration);
    arc.WriteColor("color", color);
    arc.WriteFloat("fovDeg", fovDeg);
}

void zCEventScreenFX::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    arc.ReadFloat("duration", duration);
    arc.ReadColor("color", color);
    arc.ReadFloat("fovDeg", fovDeg);
}

float zCVobScreenFX::SpeedFor(float durationSec) {
    // Weight change per millisecond: 2 seconds give 0.0005. Zero or negative durations get a rate
    // so large that the first frame with elapsed time runs past the end and is clamped there.
    return durationSec > 0.0f ? 1.0f / (durationSec * 1000.0f) : 999999.0f;
}

void zCVobScreenFX::Wake() {
    ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);
    // Runs a frame at once, so the effect takes its first step and reaches the camera without
    // waiting for the next one. All fields of the effect must therefore be set before Wake is
    // called.
    OnFrame();
}

void zCVobScreenFX::HandleEventMessage(zCEventMessage* message, zCVob*) {
    auto* fx = zDYNAMIC_CAST<zCEventScreenFX>(message);
    if (!fx) return;
    const float speed = SpeedFor(fx->duration);
    // Sets only what a message carries; texture, texture speed and blend function of the effect
    // stay as they were. Fading in runs the weight from 1 down to 0, where the effect ends; fading
    // out runs it from 0 up to 1, where it holds.
    auto start = [&](zTScreenFXEffect& effect, float weight, float velocity) {
        effect.weight = weight;
        effect.velocity = velocity;
        effect.color = fx->color;
        effect.active = 1;
    };
    switch (fx->GetSubType()) {
    case zCEventScreenFX::zEVENT_BLEND_FADE_IN: start(blend, 1.0f, -speed); break;
    case zCEventScreenFX::zEVENT_BLEND_FADE_OUT: start(blend, 0.0f, speed); break;
    case zCEventScreenFX::zEVENT_CINEMA_FADE_IN: start(cinema, 1.0f, -speed); break;
    case zCEventScreenFX::zEVENT_CINEMA_FADE_OUT: start(cinema, 0.0f, speed); break;
    case zCEventScreenFX::zEVENT_FOV_MORPH:
        start(fovMorph, 0.0f, speed);
        fovMorph.parameter = fx->fovDeg;
        break;
    // An unknown sub-type leaves all effects and the sleep state untouched.
    default: return;
    }
    Wake();
}

void zCVobScreenFX::StartEffect(float durationSec, const zRGBA& color, int reverse, zTScreenFXEffect& effect) {
    const float speed = SpeedFor(durationSec);
    // A non-zero reverse starts at full weight and runs down to the end, as the fade-in messages
    // do; otherwise the weight rises to 1 and holds.
    effect.weight = reverse ? 1.0f : 0.0f;
    effect.velocity = reverse ? -speed : speed;
    effect.color = color;
    effect.active = 1;
    Wake();
}

namespace {
// One step of an active effect; below 0 it ends, above 1 it holds.
void StepWeight(zTScreenFXEffect& effect) {
    // A frame of 20 ms at a velocity of 0.0005 adds 0.01. A weight of exactly 0 does not end the
    // effect, so a rising one can begin there.
    effect.weight += ztimer.frameMillis * effect.velocity;
    if (effect.weight < 0.0f) {
        effect.weight = 0.0f;
        effect.active = 0;
    } else if (effect.weight > 1.0f) {
        effect.weight = 1.0f;
    }
}
}  // namespace

void zCVobScreenFX::OnFrame() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    // Without a camera the effects do not advance either; they go on from the same weight once
    // there is one.
    if (!camera) return;
    if (blend.active) {
        // The step comes before the camera calls, so the frame that ends a fade still sends alpha
        // 0. Otherwise the last faint colour would stay on the camera.
        StepWeight(blend);
        zRGBA color = blend.color;
        color.alpha = FadedAlpha(blend.color, blend.weight);
        camera->SetFade(color);
        camera->SetFadeTexture(blend.textureName);
        camera->SetFadeAniFPS(blend.textureSpeed);
        camera->SetFadeBlendFunc(blend.blendFunc);
    }
    if (cinema.active) {
        StepWeight(cinema);
        zRGBA color = cinema.color;
        color.alpha = FadedAlpha(cinema.color, cinema.weight);
        camera->SetCinemaBars(color);
    }
    if (fovMorph.active) {
        // Weight 0 marks the start of a morph, so the camera's present angles become its starting
        // point. The pair in fovSaved1st is filled only while its first value is 0; it therefore
        // keeps the angles from before the first morph, however many follow.
        if (fovMorph.weight == 0.0f) {
            camera->GetFieldOfViewXY(fovSaved[0], fovSaved[1]);
            if (fovSaved1st[0] == 0.0f) {
                fovSaved1st[0] = fovSaved[0];
                fovSaved1st[1] = fovSaved[1];
            }
        }
        // A parameter of 0 or less means going back to the angles saved first.
        const float targetX = fovMorph.parameter > 0.0f ? fovMorph.parameter : fovSaved1st[0];
        // Keeps the ratio of the first saved angles: with 90 by 67.5 saved, a target of 60 across
        // gives 45 down.
        const float targetY = fovSaved1st[0] != 0.0f ? targetX * fovSaved1st[1] / fovSaved1st[0] : fovSaved[1];
        StepWeight(fovMorph);
        camera->SetFieldOfViewXY(fovSaved[0] + fovMorph.weight * (targetX - fovSaved[0]),
                                 fovSaved[1] + fovMorph.weight * (targetY - fovSaved[1]));
    }
    // An effect holding at weight 1 still counts as active, so the vob stays awake and sets the
    // camera again each frame until a new message runs it down.
    if (!blend.active && !cinema.active && !fovMorph.active) PutToSleep(true);
}

void zCVobScreenFX::WriteToArchive(zCArchiver& arc) {
    zCEffect::WriteToArchive(arc);
    if (!arc.InSaveGame()) return;
    uint8_t record[zTScreenFXEffect::kRecordSize];
    blend.Pack(record);
    arc.WriteRaw("blend", record, sizeof record);
    cinema.Pack(record);
    arc.WriteRaw("cinema", record, sizeof record);
    fovMorph.Pack(record);
    arc.WriteRaw("fovMorph", record, sizeof record);
    arc.WriteRawFloat("fovSaved", fovSaved, sizeof fovSaved);
    arc.WriteRawFloat("fovSaved1st", fovSaved1st, sizeof fovSaved1st);
}

void zCVobScreenFX::ReadFromArchive(zCArchiver& arc) {
    zCEffect::ReadFromArchive(arc);
    if (!arc.InSaveGame()) return;
    uint8_t record[zTScreenFXEffect::kRecordSize];
    for (zTScreenFXEffect* effect : {&blend, &cinema, &fovMorph}) {
        const char* key = effect == &blend ? "blend" : effect == &cinema ? "cinema" : "fovMorph";
        // The record starts out with the effect's present state, so it never holds uninitialised
        // bytes when Unpack reads it.
        effect->Pack(record);
        arc.ReadRaw(key, record, sizeof record);
        const zSTRING keepName = effect->textureName;
        effect->Unpack(record);
        effect->textureName = keepName;
    }
    for (float* values : {fovSaved, fovSaved1st}) {
        arc.ReadRawFloat(values == fovSaved ? "fovSaved" : "fovSaved1st", values, 2 * sizeof(float));
        // A value that is not finite becomes 0, which in fovSaved1st[0] means that nothing is
        // saved yet; OnFrame then takes the angles from the camera at the next morph start.
        values[0] = Finite(values[0]);
        values[1] = Finite(values[1]);
    }
}
