// What an effect shows: the visual kinds chosen by the extension of its
// visual name, their per-frame work, and the fitting of emitter shapes and
// decals to the effect's origin.
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDecal.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr float kPi = 3.14159265f;

// The comparison is case-sensitive, so callers pass names already in upper case. The length test
// must come first: for a text shorter than the extension, size minus n would wrap around as an
// unsigned value.
bool EndsWith(const zSTRING& text, const char* ext) {
    const size_t n = std::char_traits<char>::length(ext);
    return text.size() >= n && text.compare(text.size() - n, n, ext) == 0;
}

// The visual settings of an effect applied to a material.
void ApplyVisualSettings(zCMaterial* material, const zCScriptBlock& block) {
    using L = oTVisualFXLayout;
    // Submeshes are handed over without a check of their own, so a missing material is skipped
    // here.
    if (!material) return;
    material->SetAlphaBlendFunc(zCRenderer::ParseBlendFuncName(block.GetString(L::VISALPHABLEND_S).Upper()));
    // The script gives the rate per second and the material wants it per millisecond: 10 becomes
    // 0.01.
    material->texAniState.aniFPS = block.GetFloat(L::VISTEXANIRATE) * 0.001f;
    // The meaning flips here: a loop setting of 0 plays the texture animation once, any other
    // value repeats it.
    material->texAniState.oneShot = block.GetInt(L::VISTEXANILOOP) == 0 ? 1 : 0;
    zRGBA color = material->GetColor();
    // The clamp has to precede the byte conversion, since a float outside 0 to 255 has no defined
    // value as uint8_t. An alpha of 0.5 gives 127.5, cut to 127.
    const float alpha = std::clamp(block.GetFloat(L::VISALPHA), 0.0f, 1.0f);
    color.alpha = static_cast<uint8_t>(alpha * 255.0f);
    material->SetColor(color);
}

}  // namespace

// A user string that is empty or does not begin with a number yields 0. Callers for whom 0 is a
// real setting must test the string for emptiness first, as the field of view code does.
float oCVisualFX::UserNumber(int index) const {
    const zSTRING text = UserString(index);
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// Reads up to four whitespace-separated integers, clamped to a byte each. Reading ends at the
// first thing that is no number and the remaining channels stay 0, so "300 -5 20" gives 255, 0, 20
// and 0.
zRGBA oCVisualFX::ParseColor(const zSTRING& text) {
    int v[4] = {0, 0, 0, 0};
    const char* p = text.c_str();
    for (int& value : v) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        // strtol leaves end at the start when it converts nothing; without this break the loop
        // would go on reading the same spot.
        if (end == p) break;
        value = static_cast<int>(std::clamp(n, 0L, 255L));
        p = end;
    }
    return zRGBA(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                 static_cast<uint8_t>(v[3]));
}

// Each object leaves its world while this effect still holds a reference, and only then is that
// reference given up. Clearing the pointers makes a second call harmless and lets
// SetVisualByString create new objects.
void oCVisualFX::ReleaseScreenObjects() {
    if (earthquake) {
        earthquake->LeaveWorld();
        earthquake->Release();
        earthquake = nullptr;
    }
    if (screenFX) {
        screenFX->LeaveWorld();
        screenFX->Release();
        screenFX = nullptr;
    }
}

// Picks the visual by the extension of the upper-cased name. Kinds that give this effect a visual
// run on to the end, where it is remembered and shown or hidden. Earthquake, field of view and
// screen kinds return early because they work through other objects or the camera.
void oCVisualFX::SetVisualByString(const zSTRING& visualName) {
    using L = oTVisualFXLayout;
    if (!GetHomeWorld()) return;
    zSTRING name = visualName.Upper();
    // The same name is skipped only while the visual set last is still in place; if something else
    // replaced or removed it, the visual is built again.
    if (name == block.GetString(L::VISNAME).Upper() && GetVisual() && GetVisual() == lastVisualSet) return;
    // Before the start delay is over the name is not stored either, so a later call with the same
    // name is not mistaken for a repeat.
    if (age < block.GetFloat(L::EMFXSTARTDELAY)) return;
    block.SetString(L::VISNAME, name);
    const float alpha = block.GetFloat(L::VISALPHA);
    // Blending is switched on just for alpha below 1; at 1 or more the visual is drawn opaque and
    // no alpha value is set.
    auto setAlpha = [&] {
        SetVisualAlphaEnabled(alpha < 1.0f);
        if (alpha < 1.0f) SetVisualAlpha(alpha);
    };
    if (name.empty()) {
        // The cast selects the pointer overload of SetVisual rather than the one taking a name.
        SetVisual(static_cast<zCVisual*>(nullptr));
    } else if (name.find('.') == std::string::npos || EndsWith(name, ".PFX")) {
        // A particle effect by emitter name; the particle file extension
        // names the same emitter.
        const zSTRING base = name.substr(0, name.find('.'));
        // An emitter made for the current level wins over the plain one: with level 2, "FIRE.PFX"
        // looks for "FIRE_L2" first and then for "FIRE".
        const zSTRING leveled = base + "_L" + zSTRING(level);
        zSTRING use;
        if (zCParticleFX::FindEmitterDef(leveled)) use = leveled;
        else if (zCParticleFX::FindEmitterDef(base)) use = base;
        // With neither emitter defined the effect keeps the visual it had.
        if (use.empty()) return;
        auto* pfx = new zCParticleFX();
        SetVisual(pfx);
        pfx->SetKeepAliveWhenEmpty(true);
        pfx->SetUpdateWhenHidden(true);
        pfx->AssignEmitterByNameAndStart(use, 1);
        // A one-shot emitter starts visibly, unless the transparent polygons
        // already crowd the renderer.
        if (!(zrenderer && zrenderer->IsAlphaQueueNearlyFull()))
            for (int i = 0; i < 10 && pfx->IsVisualFinished(); ++i) pfx->EmitParticles();
        if (zTPFXEmitterDef* def = pfx->GetEmitter()) {
            // The emitter's own sizes are kept because AdjustShapeToOrigin overwrites them in the
            // definition. Scaling from these copies keeps repeated fittings from multiplying up.
            emitRate = def->rateValue;
            particleVisualSize[0] = def->startSize[0];
            particleVisualSize[1] = def->startSize[1];
        }
        emitterName = use;
        // Gives up the reference from the creation; the effect has held the visual since
        // SetVisual, so this must not move ahead of it.
        pfx->Release();
        setAlpha();
    } else if (EndsWith(name, ".TGA")) {
        SetVisual(name);
        SetVisualCamAlign(zVISUAL_CAMALIGN_FULL);
        if (auto* decal = zDYNAMIC_CAST<zCDecal>(GetVisual())) {
            decal->SetDimension(decalSize.x, decalSize.y);
            decal->twoSided = 1;
            decal->ignoreDaylight = 1;
            // Alpha reaches a decal through its material here, which is why this branch does not
            // call setAlpha.
            ApplyVisualSettings(decal->GetMaterial(), block);
        }
    } else if (EndsWith(name, ".3DS") || EndsWith(name, ".MDS")) {
        SetVisual(name);
        // Visuals of another class have no submesh list to walk here; for them only the alpha
        // below applies.
        if (auto* mesh = zDYNAMIC_CAST<zCProgMeshProto>(GetVisual()))
            for (int i = 0; i < mesh->numSubMeshes; ++i) ApplyVisualSettings(mesh->subMeshes[i].material, block);
        setAlpha();
    } else if (EndsWith(name, ".TRL") || EndsWith(name, ".LTN")) {
        // Both kinds are strips. A trail grows by a segment per frame in UpdateVisualEffects,
        // while lightning is laid along the whole trajectory by RebuildStripAlongTrajectory;
        // FX_DRAW_ALONG_TRJ keeps the per-frame growth off it.
        const bool lightning = EndsWith(name, ".LTN");
        auto* strip = new zCPolyStrip();
        strip->SetCamAlign(lightning ? 2 : 1);
        strip->SetWidth(UserNumber(0));
        zCMaterial* material = strip->GetMaterial();
        ApplyVisualSettings(material, block);
        // The strip's texture shares the base name of the visual: "FLASH.TRL" uses "FLASH.TGA".
        material->SetTextureName(zSTRING(name.substr(0, name.find('.'))) + ".TGA");
        strip->AllocSegments(128);
        SetVisual(strip);
        strip->Release();
        if (lightning) flags |= FX_DRAW_ALONG_TRJ;
    } else if (EndsWith(name, ".EQK")) {
        // The quake is a vob of its own in the world and waits there until StartScreenEffect
        // triggers it. One that already exists is kept, so its settings are read once.
        if (!earthquake) {
            auto* quake = new zCEarthquake();
            const float radius = UserNumber(0);
            // User strings hold the radius, the duration in seconds and the amplitude vector: "10"
            // and "1.5" become a squared radius of 100 and 1500 ms.
            quake->radiusSquared = radius * radius;
            quake->durationMillis = UserNumber(1) * 1000.0f;
            quake->amplitudeCM = ParseVector(UserString(2));
            quake->SetWorldPos(GetWorldPos());
            quake->SetDontWriteIntoArchive(true);
            GetHomeWorld()->InsertVob(quake);
            earthquake = quake;
        }
        return;
    } else if (EndsWith(name, ".FOV")) {
        flags |= FX_FOV;
        flags &= ~FX_FOV2;
        // The present angles are kept as the base that the sway in UpdateVisualEffects starts from
        // and that FadeFieldOfView returns to.
        if (zCViewCamera* cam = zCViewCamera::activeCam) cam->GetFieldOfViewXY(savedFOV[0], savedFOV[1]);
        if (g_soundSystem) g_soundSystem->SetOcclusionLevel(0.5f);
        return;
    } else if (EndsWith(name, ".SCX")) {
        if (!screenFX) {
            screenFX = new zCVobScreenFX();
            screenFX->SetWorldPos(GetWorldPos());
            GetHomeWorld()->InsertVob(screenFX);
            screenFX->SetDontWriteIntoArchive(true);
            // This decides which way the first periodic restart in UpdateVisualEffects goes; after
            // that the direction alternates.
            screenBlendDirection = name.find("REVERSE") != std::string::npos ? 1 : 0;
        }
        return;
    } else if (EndsWith(name, ".MMS")) {
        zCMorphMesh* morph = zCMorphMesh::CreateByName(name);
        // A missing morph mesh is reported and the previous visual stays.
        if (!morph) {
            zERR_FAULT("C: oCVisualFX::SetVisualByString(): MorphMesh not found: " + name);
            return;
        }
        if (zCProgMeshProto* mesh = morph->GetMesh())
            for (int i = 0; i < mesh->numSubMeshes; ++i) ApplyVisualSettings(mesh->subMeshes[i].material, block);
        morph->PlayAniByName(morph->GetFirstAnimationName(), 1.0f, -2.0f);
        SetVisual(morph);
        morph->Release();
    } else if (EndsWith(name, ".SLW")) {
        const float factor = UserNumber(0);
        ztimer.SetMotionFactor(factor);
        // The flag must be set before the call below, which does nothing without it.
        flags |= FX_SLOWMOTION;
        SlowOriginAnimation();
    } else {
        return;
    }
    lastVisualSet = GetVisual();
    // At alpha 0 or less the visual stays attached but hidden.
    SetShowVisual(alpha > 0.0f);
}

// The origin's animations run at the script's speed against the slowed clock.
void oCVisualFX::SlowOriginAnimation() {
    if (!(flags & FX_SLOWMOTION) || !origin || origin == this) return;
    if (auto* model = zDYNAMIC_CAST<zCModel>(origin->GetVisual())) {
        const float factor = ztimer.motionFactor;
        // Dividing by the clock's factor cancels the slowdown: a script speed of 1 under a factor
        // of 0.5 gives 2, so the origin moves at its usual pace. A factor of 0 would divide by
        // zero and falls back to 1.
        model->speedFactor = factor != 0.0f ? UserNumber(1) / factor : 1.0f;
    }
}

// Acts on the global clock without looking at FX_SLOWMOTION, so it also ends a slowdown started by
// another effect.
void oCVisualFX::RestoreSlowMotion() {
    ztimer.SetMotionFactor(1.0f);
    if (origin)
        if (auto* model = zDYNAMIC_CAST<zCModel>(origin->GetVisual())) model->speedFactor = 1.0f;
}

// Moves the current angles by the fraction f of what is left to the saved ones: from 110 towards
// 90, f = 0.25 gives 105. Since each call starts from the current angles, repeated calls add up; f
// = 1 lands on the saved angles. The sound occlusion falls from 0.5 to 0 alongside.
void oCVisualFX::FadeFieldOfView(float f) {
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (cam) {
        float x = 0, y = 0;
        cam->GetFieldOfViewXY(x, y);
        cam->SetFieldOfViewXY(x + (savedFOV[0] - x) * f, y + (savedFOV[1] - y) * f);
        cam->MakeActive();
    }
    if (g_soundSystem) g_soundSystem->SetOcclusionLevel((1.0f - f) * 0.5f);
}

// Fires whichever of the two screen objects exist. The blend filled in here is stored in the
// screen object, and the opposite run in UpdateVisualEffects uses it again.
void oCVisualFX::StartScreenEffect() {
    using L = oTVisualFXLayout;
    if (earthquake) earthquake->OnTrigger(this, this);
    if (screenFX) {
        screenFX->blend.textureName = UserString(3);
        screenFX->blend.blendFunc = zCRenderer::ParseBlendFuncName(block.GetString(L::VISALPHABLEND_S).Upper());
        screenFX->blend.parameter = UserNumber(4);
        screenFX->StartEffect(UserNumber(2), ParseColor(UserString(1)), 0, screenFX->blend);
    }
}

void oCVisualFX::RebuildStripAlongTrajectory() {
    auto* strip = zDYNAMIC_CAST<zCPolyStrip>(GetVisual());
    if (!strip) return;
    strip->AllocSegments(128);
    // Segments spread along the effect's own up axis to both sides of a key, so rolling the effect
    // twists the strip.
    const zVECTOR3 up = GetEffectiveMatrix().GetAxisY();
    const float w = static_cast<float>(std::max(level, 1)) * block.GetFloat(oTVisualFXLayout::EMTRJSPEED);
    for (int i = 0; i < trajectory.GetNumKeys(); ++i) {
        const zVECTOR3 p = trajectory.GetKey(i).position;
        strip->AppendSegment(p - up * w, p + up * w);
    }
}

// The per-frame work. A playing sound follows the effect even while it is ending; everything after
// that check stops once FX_ENDING is set.
void oCVisualFX::UpdateVisualEffects() {
    using L = oTVisualFXLayout;
    if (sfxHandle && g_soundSystem && g_soundSystem->IsStillPlaying(sfxHandle))
        g_soundSystem->Update3D(sfxHandle, nullptr);
    if (flags & FX_ENDING) return;
    // Sub-effects do not retarget by themselves. The timer restarts only after a recalculation, so
    // the delay is the least time between two of them.
    if (!(flags & FX_SUBEFFECT) && retargetTimer > block.GetFloat(L::EMTRJRETARGETDELAY)) {
        const int lastOnly = block.GetInt(L::EMTRJRETARGETONLY);
        CalcTrajectory(&lastOnly);
        retargetTimer = 0.0f;
    }
    if (auto* strip = zDYNAMIC_CAST<zCPolyStrip>(GetVisual()); strip && !(flags & FX_DRAW_ALONG_TRJ)) {
        const zVECTOR3 up = GetEffectiveMatrix().GetAxisY();
        // Half the width of the trail, 20 units per level with at least one level: level 0 or 1
        // makes it 40 across, level 3 makes it 120.
        const float w = static_cast<float>(std::max(level, 1)) * 20.0f;
        strip->AppendSegment(GetWorldPos() - up * w, GetWorldPos() + up * w);
        strip->RecalcBBoxAndMoveVob();
    }
    if (screenFX) {
        screenBlendTimer += frameTime;
        const float period = UserNumber(0);
        // A period of 0, which is also what an empty user string gives, means that the screen
        // effect is not repeated.
        if (period > 0.0f && screenBlendTimer >= period) {
            screenBlendTimer = 0.0f;
            if (screenBlendDirection == 1) {
                screenBlendDirection = 0;
                StartScreenEffect();
            } else {
                screenBlendDirection = 1;
                screenFX->StartEffect(UserNumber(2), ParseColor(UserString(1)), 1, screenFX->blend);
            }
        }
    }
    if (flags & (FX_FOV | FX_FOV2)) {
        zCViewCamera* cam = zCViewCamera::activeCam;
        // Nothing follows the field of view work, so leaving the method here skips no other step.
        if (!cam) return;
        const float factor = ztimer.motionFactor != 0.0f ? ztimer.motionFactor : 1.0f;
        // Dividing by the motion factor turns the slowed clock back into real pace, so the sway
        // does not slow down with the world.
        const float t = ztimer.totalMillis / factor - startStamp;
        // Eases from 1 down to 0 over the first 2000 ms: 1 at the start, 0.5 at 1000 ms, and 0
        // from 2000 ms on. It makes the sway strong and quick at first.
        const float a = (std::sin(std::max(1.0f - 0.0005f * t, 0.0f) * kPi - kPi / 2) + 1.0f) / 2.0f;
        // Eases from 0 up to 1 over 3500 ms, with 0.5 at 1750 ms. It scales both the sway and the
        // shift to the target angles, so at t = 0 the result equals the saved angles and the view
        // does not jump.
        const float b = (std::sin(std::min(t / 3500.0f, 1.0f) * kPi - kPi / 2) + 1.0f) / 2.0f;
        // An empty string keeps the saved angle; UserNumber alone would read it as an angle of 0.
        const float x = UserString(2).empty() ? savedFOV[0] : UserNumber(2);
        const float y = UserString(3).empty() ? savedFOV[1] : UserNumber(3);
        const float p = UserNumber(1) * (48.0f * a + 5.0f) * b;
        const float m = UserNumber(0) * (a + 1.05f);
        const float h = std::sin((0.001f * t + kPi) * m) * p + (x - savedFOV[0]) * b + savedFOV[0];
        // The vertical sway runs slower, at three quarters of the strength and from another phase,
        // so the two axes do not move in step.
        const float v =
            std::sin((0.0006f * t + 3.0f * kPi / 2.0f) * m) * 0.75f * p + (y - savedFOV[1]) * b + savedFOV[1];
        cam->SetFieldOfViewXY(h, v);
        cam->MakeActive();
    }
}

// Fits an emitter or a decal to the size of the origin, if the script asks for it. Emitters need
// an origin with a visual, while a decal can also use the origin's world box.
void oCVisualFX::AdjustShapeToOrigin() {
    if (block.GetInt(oTVisualFXLayout::EMADJUSTSHAPE) == 0 || !origin || !GetVisual()) return;
    zCVisual* originVisual = origin->GetVisual();
    if (zCParticleFX* pfx = GetParticleVisual()) {
        zTPFXEmitterDef* def = pfx->GetEmitter();
        if (!def || !originVisual) return;
        const zTAlignedBox3D box = originVisual->GetBounds();
        const zVECTOR3 e(std::fabs(box.maxs.x - box.mins.x), std::fabs(box.maxs.y - box.mins.y),
                         std::fabs(box.maxs.z - box.mins.z));
        // Half the smallest side, the radius of a sphere that fits inside the box: sides of 100,
        // 180 and 60 give 30.
        const float inner = 0.5f * std::min({e.x, e.y, e.z});
        const zVECTOR3 s = ParseVector(def->shapeDimensions);
        // Particle growth factor, limited to 5. A sphere with a scripted first dimension of 10
        // around an inner radius of 30 gives 3. Dimensions of 0 leave it at 1, as do shapes other
        // than box and sphere.
        float k = 1.0f;
        if (def->shape == zPFX_SHAPE_BOX) {
            const float estimate = s.LengthEstimate();
            if (estimate > 0.0f) k = std::min(e.LengthEstimate() / estimate, 5.0f);
        } else if (def->shape == zPFX_SHAPE_SPHERE) {
            if (s.x != 0.0f) k = std::min(inner / s.x, 5.0f);
        } else {
            def->shapeExtents = e;
        }
        def->shapeRadius = inner;
        def->startSize[0] = particleVisualSize[0] * k;
        def->startSize[1] = particleVisualSize[1] * k;
        if (auto* mesh = zDYNAMIC_CAST<zCMesh>(originVisual); mesh && def->shapeMesh != mesh) {
            // The new mesh is referenced before the old one is released, and an unchanged mesh is
            // not touched, so the counts stay balanced over repeated calls.
            mesh->AddReference();
            if (def->shapeMesh) def->shapeMesh->Release();
            def->shapeMesh = mesh;
        }
        return;
    }
    if (auto* decal = zDYNAMIC_CAST<zCDecal>(GetVisual())) {
        if (auto* model = zDYNAMIC_CAST<zCModel>(originVisual)) {
            const zTAlignedBox3D box = model->GetBounds();
            const float ex = std::fabs(box.maxs.x - box.mins.x);
            const float ey = std::fabs(box.maxs.y - box.mins.y) * 0.6f;
            // A model's decal covers its full width up to 350 units and 0.6 of its height: a box
            // 200 wide and 180 high gives 200 by 108.
            decal->SetDimension(std::min(ex, 350.0f), ey);
        } else {
            // Without a model the world box is used, which already includes the origin's rotation,
            // and 0.8 of its height.
            const zTAlignedBox3D& box = origin->GetBBox3DWorld();
            decal->SetDimension(std::fabs(box.maxs.x - box.mins.x), std::fabs(box.maxs.y - box.mins.y) * 0.8f);
        }
    }
}
