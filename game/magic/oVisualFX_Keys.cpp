// Emitter keys: what a key changes when its phase begins, and the
// per-frame changes that follow the current key.
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/render/zDecal.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"

#include <algorithm>

namespace {

// Exact comparison is enough, because a vector parsed from an empty script string holds exact
// zeros, which the callers read as "not set".
bool IsZero(const zVECTOR3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Retunes the effect's own copy of its emitter; 0 leaves a value alone.
void RetuneEmitter(zCParticleFX& pfx, zTPFXEmitterDef& def, const oCEmitterKey& key, float& rememberedRate) {
    using K = oTEmitKeyLayout;
    auto set = [](float& field, float value) {
        if (value != 0.0f) field = value;
    };
    // The rate is also stored through rememberedRate, which is the effect's own emitRate, so the
    // two change together.
    if (const float rate = key.GetFloat(K::PFXEMITRATE); rate != 0.0f) {
        def.rateValue = rate;
        rememberedRate = rate;
    }
    if (key.dirMode != 0) def.dirMode = key.dirMode;
    // A key can switch this on but not off, since 0 also stands for "not given".
    if (key.dirTargetInObjectSpace != 0) def.targetInObjectFrame = key.dirTargetInObjectSpace;
    set(def.shapeWalkSpeed, key.GetFloat(K::PFXWALKSPEED));
    set(def.shapeScaleFPS, key.GetFloat(K::PFXSCALERATE));
    set(def.speedAverage, key.GetFloat(K::PFXVELOCITY));
    set(def.lifeAverage, key.GetFloat(K::PFXLIFETIME));
    set(def.alphaStart, key.GetFloat(K::PFXALPHA));
    set(def.sizeEndFactor, key.GetFloat(K::VISSIZESCALE));
    // The x component doubles as the radius: "50 0 0" sets the extents and a radius of 50, while
    // "0 20 0" sets the extents and keeps the old radius.
    const zVECTOR3 dim = oCVisualFX::ParseVector(key.GetString(K::PFXSHAPEDIM_S));
    if (!IsZero(dim)) def.shapeExtents = dim;
    if (dim.x != 0.0f) def.shapeRadius = dim.x;
    if (!IsZero(key.flyVector)) def.gravityVec = key.flyVector;
    if (!IsZero(key.shapeOffset)) def.shapeOffsetVec = key.shapeOffset;
    if (!IsZero(key.dirTargetPos)) def.targetPoint = key.dirTargetPos;
    if (const float scale = key.GetFloat(K::PFXTIMESCALE); scale != 0.0f) pfx.SetTimeScale(scale);
    // These three flags flip the present state instead of setting one, so applying such a key a
    // second time undoes its first effect.
    if (key.GetInt(K::PFXSHAPEFLAGTOGGLE) != 0) def.shapeIsVolume = def.shapeIsVolume == 0 ? 1 : 0;
    if (key.GetInt(K::PFXRATESMOOTHTOGGLE) != 0) def.rateKeysSmooth = def.rateKeysSmooth == 0 ? 1 : 0;
    if (key.GetInt(K::PFXRATELOOPTOGGLE) != 0) {
        // Emission is stopped only when looping is about to be switched off, so the old flag has
        // to be tested before it is flipped.
        if (def.rateKeysLoop != 0) pfx.StopEmitting();
        def.rateKeysLoop = def.rateKeysLoop == 0 ? 1 : 0;
    }
}

}  // namespace

// Applies a key once, when it becomes current. The test against lastKey keeps repeated calls from
// flipping the toggles back or restarting the sound; going to another key and back applies it
// again. Most values equal to 0 or empty leave the effect as it is, but the collision setting is
// passed on even when it is 0.
void oCVisualFX::UpdateFXByEmitterKey(oCEmitterKey* key) {
    using K = oTEmitKeyLayout;
    using L = oTVisualFXLayout;
    if (!key || key == lastKey) return;
    // The size reached so far becomes the start of the blend that UpdateKeyChanges runs towards
    // the new key's size.
    keySize = currentSize;
    zSTRING vis = key->GetString(K::VISNAME).Upper();
    // The visual has to be changed before the emitter is fetched, or the key would retune the
    // emitter of the visual being replaced.
    if (!vis.empty()) SetVisualByString(vis);
    if (zCParticleFX* pfx = GetParticleVisual()) {
        if (zTPFXEmitterDef* def = pfx->GetEmitter()) {
            RetuneEmitter(*pfx, *def, *key, emitRate);
            particleVisualSize[0] = def->startSize[0];
            particleVisualSize[1] = def->startSize[1];
        }
    }
    // Light.
    const zSTRING preset = key->GetString(K::LIGHTPRESETNAME).Upper();
    if (light && light->GetHomeWorld() && !preset.empty() && preset != block.GetString(L::LIGHTPRESETNAME).Upper()) {
        // The world is remembered before the old light leaves it, because the new light has to be
        // inserted into the same one.
        zCWorld* world = light->GetHomeWorld();
        light->LeaveWorld();
        light->Release();
        light = new zCVobLight();
        light->SetDontWriteIntoArchive(true);
        if (!light->SetByPreset(preset))
            zERR_FAULT("C: oCVisualFX::UpdateFXByEmitterKey(): lightpresetName " + preset + " unknown");
        light->GetLightData().canMove = true;
        light->SetWorldPos(GetWorldPos());
        // The light can hang below the effect only if both are in the same world; otherwise it is
        // inserted on its own at the effect's position.
        if (GetHomeWorld() == world) world->InsertVobBelow(light, this);
        else world->InsertVob(light);
    }
    if (light && key->GetFloat(K::LIGHTRANGE) != 0.0f) {
        light->ChangeRange(key->GetFloat(K::LIGHTRANGE), true);
        baseLightRange = light->GetRange();
    }
    // Sound.
    if (key->sfx && !(key->sfxHandle && g_soundSystem && g_soundSystem->IsStillPlaying(key->sfxHandle)))
        StartSound(key->sfx, key->GetInt(K::SFXAMBIENT), key->sfxHandle);
    // Movement and collision.
    SetCollisionEnabled(key->GetInt(K::EMCHECKCOLLISION));
    // Drift and speed are written into the effect's own block, where DoMovements reads them, so
    // they outlast the key.
    if (key->GetFloat(K::EMFLYDRIFT) != 0.0f) block.SetFloat(L::EMFLYDRIFT, key->GetFloat(K::EMFLYDRIFT));
    if (!IsZero(key->selfRotation)) selfRotation = key->selfRotation;
    if (key->GetFloat(K::EMTRJSPEED) != 0.0f) block.SetFloat(L::EMTRJSPEED, key->GetFloat(K::EMTRJSPEED));
    // The string is tested, not the parsed flags, so a mode without a known word can still reset
    // the flags to 0.
    if (!key->GetString(K::EMTRJMODE_S).empty()) trajectoryFlags = key->trajectoryFlags;
    if (key->GetFloat(K::EMFXLIFESPAN) != 0.0f) SetLifeSpan(key->GetFloat(K::EMFXLIFESPAN));
    if (!(flags & FX_SUBEFFECT)) {
        const int lastOnly = block.GetInt(L::EMTRJRETARGETONLY);
        CalcTrajectory(&lastOnly);
    }
    // A created effect.
    const zSTRING spawn = key->GetString(K::EMFXSPAWN_S).Upper();
    if (!spawn.empty() && IsInstanceOf(spawn, "CFX_BASE")) {
        if (oCVisualFX* fx = CreateAndCastFX(spawn, origin, nullptr)) {
            fx->SetInflictor(inflictor);
            fx->Release();
        }
    }
    lastKey = key;
    currentKey = key;
}

// Blends the decal's size from keySize to the key's goal. Before the cast phase a scale of 0
// leaves the size alone; from then on the blend runs whatever the scale, because its goal is
// castEndSize.
void oCVisualFX::UpdateKeyChanges() {
    using K = oTEmitKeyLayout;
    if (!currentKey) return;
    const float scale = currentKey->GetFloat(K::VISSIZESCALE);
    if (phase < PHASE_CAST || scale != 0.0f) {
        if (auto* decal = zDYNAMIC_CAST<zCDecal>(GetVisual())) {
            const float duration = currentKey->GetFloat(K::SCALEDURATION);
            // With a duration of 2 and 0.5 spent in the key, t is 0.25; a duration of 0 jumps
            // straight to the goal, and t stays at 1 once the time is up.
            const float t = duration > 0.0f ? std::min(timeInKey / duration, 1.0f) : 1.0f;
            const zVECTOR3 goal = phase < PHASE_CAST ? decalSize * scale : castEndSize;
            currentSize = keySize + (goal - keySize) * t;
            decal->SetDimension(currentSize.x, currentSize.y);
        }
    }
    if (currentKey->sfxHandle && g_soundSystem && g_soundSystem->IsStillPlaying(currentKey->sfxHandle))
        g_soundSystem->Update3D(currentKey->sfxHandle, nullptr);
}
