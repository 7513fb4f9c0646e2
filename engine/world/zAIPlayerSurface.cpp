// The traces of a moving character: splashes and rings in water, dust where
// it lands, blood marks while it bleeds, and the trail of a swung weapon.
// Every effect is a vob of its own in the character's world; none is saved.
#include "engine/foundation/zColor.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

// Holds the packed colour of the latest trail update; it starts as the same grey that
// UpdateWeaponTrail uses when there is no outdoor sky or no renderer.
uint32_t zCAIPlayer::s_trailColor = zRGBA(100, 100, 100, 255).GetPacked();
void (*zCAIPlayer::s_playHitSound)(zCVob* vob, int a, int b, int c, int d) = nullptr;

namespace {

// Largest horizontal area (width * depth) of one blood-mark vob.
constexpr float kMaxBloodMarkArea = 250000.0f;

// largest * 15/16 + the two smaller * 3/8.
float ApproxLength(const zVECTOR3& v) {
    // Sorting makes the result independent of which axis is longest. For (3, 4, 0) it gives 4 *
    // 0.9375 + 3 * 0.375 = 4.875, where the true length is 5.
    float a[3] = {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)};
    std::sort(a, a + 3);
    return a[2] * (15.0f / 16.0f) + (a[0] + a[1]) * (3.0f / 8.0f);
}

// Takes the pointer by reference and nulls it, so the owner's field reads as "no effect" and the
// next update can build a new one.
void DropEffectVob(zCVob*& effect) {
    if (!effect) return;
    if (effect->GetHomeWorld()) effect->LeaveWorld();
    effect->Release();
    effect = nullptr;
}

}  // namespace

// Returns null when the character is in no world. Otherwise the caller owns the returned reference
// and must release it or keep it for DropEffectVob. The caller's own reference to the visual stays
// with the caller in both cases.
zCVob* zCAIPlayer::MakeEffectVob(const zVECTOR3& at, zCVisual* visual) {
    zCWorld* target = vob ? vob->GetHomeWorld() : nullptr;
    if (!target) return nullptr;
    auto* effect = new zCVob();
    effect->SetDontWriteIntoArchive(true);
    effect->SetCollDetStat(false);
    effect->SetCollDetDyn(false);
    effect->trafoOSToWS.SetPosition(at);
    if (visual) effect->SetVisual(visual);
    target->InsertVob(effect);
    return effect;
}

void zCAIPlayer::ReleaseEffects() {
    DropEffectVob(waterRingVob);
    DropEffectVob(weaponTrailVob);
    for (auto& entry : bloodMarks) DropEffectVob(entry.first);
    bloodMarks.clear();
}

// Picks the quad mark that the next stamp goes into: the newest one while its box is small enough,
// else a fresh one. A box of 500 by 500 is exactly at the limit and still reused; 501 by 500
// starts a new vob. The returned pointer is borrowed from the vob that carries the mark.
zCQuadMark* zCAIPlayer::GetBloodMark() {
    if (!vob || !vob->GetHomeWorld()) return nullptr;
    if (!bloodMarks.empty()) {
        zCVob* newest = bloodMarks.back().first;
        const zTAlignedBox3D& box = newest->GetBBox3DWorld();
        const float area = (box.maxs.x - box.mins.x) * (box.maxs.z - box.mins.z);
        auto* mark = zDYNAMIC_CAST<zCQuadMark>(newest->GetVisual());
        if (mark && !(area > kMaxBloodMarkArea)) return mark;
    }
    auto* mark = new zCQuadMark();
    if (zCMaterial* material = mark->GetDefaultMaterial()) material->SetTexture(bloodTexture);
    zCVob* markVob = MakeEffectVob(vob->GetWorldPos(), mark);
    // Gives up the creation reference before the null check, so a mark that got no vob is not left
    // over; on success the vob keeps it alive.
    mark->Release();
    if (!markVob) return nullptr;
    // The second value is the remaining life, which UpdateSurfaceEffects counts down once three
    // newer marks exist.
    bloodMarks.emplace_back(markVob, 1.0f);
    return mark;
}

// Uses the same vobs as the blood drops, so a stamp shares their area limit and disappears
// together with them.
void zCAIPlayer::StampQuadMark(const zVECTOR3& at, const zVECTOR3& direction, float size, bool fade,
                               zCMaterial* material) {
    zCQuadMark* mark = GetBloodMark();
    if (!mark) return;
    zTQuadMarkAniInfo ani;
    ani.mode = 3;
    ani.startSize = 0.8f;
    ani.speed = 0.5f;
    mark->AddMarkAlongRayWithMaterial(at, direction, zVECTOR2(size, size), fade ? &ani : nullptr, material);
}

void zCAIPlayer::UpdateSurfaceEffects() {
    if (!vob) return;
    hasContact = false;
    // The collision object only adds to its contact bits: the frame's readers
    // (contact flag, push-off, obstacle tests) are done, so the next move
    // reports its own contacts instead of every one since the start.
    if (zCCollObjectCharacter* coll = GetCharColl()) coll->softBits = coll->hardBits = 0;
    // Water of swimming depth does not let the character change to ground movement; it keeps its
    // present state. This has to come before ConfigureCollObject, which is given the final choice.
    if (waterLevel == zWATER_SWIM && nextMoveState == zMOVE_GROUND) nextMoveState = moveState;
    ConfigureCollObject(nextMoveState);
    zCModel* m = GetModel();
    if (m && (nextMoveState == zMOVE_SWIM || moveState == zMOVE_SWIM))
        m->GetRootPositionExtreme(collMode != zCOLL_SWIM);

    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const float boxWidth = box.maxs.x - box.mins.x;
    const float boxDepth = box.maxs.z - box.mins.z;
    zTAlignedBox3D modelBox = m ? m->GetBounds() : box;
    // Scale of the character: the mean of the model's width and depth times a factor, so a mean of
    // about 44.4 gives 1. Ring, speed and blood values below are multiplied by it.
    const float size = ((modelBox.maxs.x - modelBox.mins.x) + (modelBox.maxs.z - modelBox.mins.z)) * 0.5f * 0.0225178f;
    zCCollObjectCharacter* coll = GetCharColl();
    // Without a collision object the water height equals the feet height, which rules out a splash
    // because that test is strict.
    const float waterY = coll ? coll->spatialState.waterY : feetY;
    const float floorY = coll ? coll->spatialState.floorY : feetY;
    const float frameMs = ztimer.frameMillis;

    // While this fails, a dust request stays pending, since the flag is cleared only inside the
    // block.
    if (zCParticleFX::GetNumEmitterDefs() > 0 && vob->GetHomeWorld()) {
        // Splash: falling into water.
        bool splashed = false;
        if (vob->GetPhysicsEnabled() && waterLevel >= zWATER_WADE && waterY > feetY && waterY < headY) {
            auto* pfx = new zCParticleFX();
            pfx->AssignEmitterByNameAndStart("PFX_WATERSPLASH", 0);
            zCVob* splash = MakeEffectVob(zVECTOR3(position.x, waterY, position.z), pfx);
            if (s_playHitSound) s_playHitSound(vob, 3, 0, 5, 0);
            if (splash) splash->Release();
            pfx->Release();
            splashed = true;
        }
        // Dust where the character landed.
        if (dustRequested) {
            dustRequested = false;
            auto* pfx = new zCParticleFX();
            pfx->AssignEmitterByName("PFX_DUST", 1);
            if (zTPFXEmitterDef* emitter = pfx->GetEmitter()) {
                emitter->shapeExtents.x = 0.2f * boxWidth;
                emitter->shapeExtents.z = 0.2f * boxDepth;
                // The rate follows the emitting area within limits: a 100 by 100 box gives extents
                // of 20 by 20 and a rate of 16. An area below 200 gets 8, one above 1600 gets 64.
                emitter->rateValue = std::clamp(emitter->shapeExtents.x * emitter->shapeExtents.z * 0.04f, 8.0f, 64.0f);
            }
            zCVob* dust = MakeEffectVob(zVECTOR3(position.x, floorY, position.z), pfx);
            if (pfx->GetEmitter()) pfx->EmitParticles();
            if (dust) dust->Release();
            pfx->Release();
        }
        // Rings around a character standing or walking in water.
        if (splashed || (waterLevel >= zWATER_WADE && nextMoveState != zMOVE_DIVE && waterY >= feetY &&
                         !vob->GetPhysicsEnabled())) {
            if (!waterRingVob) {
                auto* pfx = new zCParticleFX();
                pfx->AssignEmitterByName("ZWATERRING", 1);
                // The one ring vob is moved and reused for later bursts, so it has to survive the
                // time between them with no particles left.
                pfx->SetKeepAliveWhenEmpty(true);
                waterRingVob = MakeEffectVob(vob->GetWorldPos(), pfx);
                pfx->Release();
            }
            // A ring is due when the timer has run out, or in every frame while the character is
            // fast: at scale 1, once speedSquared exceeds 900.
            if (waterRingVob && !(waterRingTimer > 0.0f && speedSquared <= size * 900.0f)) {
                zVECTOR3 at(vob->GetWorldPos().x, waterY + 1.0f, vob->GetWorldPos().z);
                if (speedSquared > size * 100.0f && nextMoveState == zMOVE_SWIM) {
                    zVECTOR3 dir = velocity;
                    dir.NormalizeGuarded();
                    at += dir * forwardProbeDistance;
                }
                waterRingVob->SetWorldPos(at);
                // Faster movement gives larger rings that spread more slowly. At rest k is 1 and d
                // is 52, so the speed is 52; at v = 300 k is 25 and d is 100, so it is 4. Raising
                // d to k keeps the speed from falling below 1.
                const float v = ApproxLength(velocity);
                const float k = v * 0.08f + 1.0f;
                float d = std::min(2.0f * k + 50.0f, 100.0f);
                if (d < k) d = k;
                auto* pfx = zDYNAMIC_CAST<zCParticleFX>(waterRingVob->GetVisual());
                if (pfx && pfx->GetEmitter()) {
                    zTPFXEmitterDef* emitter = pfx->GetEmitter();
                    emitter->startSize[0] = emitter->startSize[1] = k * size;
                    emitter->speedAverage = d / k;
                    pfx->EmitParticles();
                }
                waterRingTimer = 500.0f - v * 0.1f * size;
            }
            waterRingTimer -= frameMs;
        }
    }

    // Blood drops while bleeding on dry ground.
    if (bleeding > 0.0f && waterLevel == zWATER_DRY) {
        const zVECTOR3 here = vob->GetWorldPos();
        const float dx = here.x - lastBloodPos.x, dz = here.z - lastBloodPos.z;
        // Only horizontal distance counts, so rising or falling on the spot leaves no drops.
        if (dx * dx + dz * dz > nextBloodDistSq) {
            if (zCQuadMark* mark = GetBloodMark()) {
                // Weak bleeding is treated as 0.6 for the drop size. With bleeding 0.5, scale 1
                // and a random value of 10000 the size is (12.2 + 7) * 0.6, about 11.5.
                const float a = std::max(bleeding, 0.6f);
                const float r = static_cast<float>(zRand());
                const float markSize = (r * 0.0012207404f + 7.0f) * a * size;
                mark->AddMarkAlongRay(here, zVECTOR3(0, -500, 0), zVECTOR2(markSize, markSize));
                lastBloodPos = here;
                const float r2 = static_cast<float>(zRand());
                // Heavier bleeding drops more often. At bleeding 1 the random part vanishes and
                // the squared distance is 900, or 30 units at scale 1; at 0.5 a random value of
                // 10000 makes it about 84 units.
                nextBloodDistSq = (r2 * (1.0f - bleeding) * 1.2207404f + 900.0f) * size * size;
            }
        }
    }

    // Older marks fade and go once they have not been drawn for a while.
    if (bloodMarks.size() >= 4) {
        const int frame = vob->GetHomeWorld() ? vob->GetHomeWorld()->GetFrameCounter() : 0;
        // The three newest marks are exempt: with five marks only indices 0 and 1 age. Adding 3 on
        // the left avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 3 < bloodMarks.size();) {
            auto& entry = bloodMarks[i];
            // A life of 1.0 lasts 100000 ms at this rate.
            entry.second -= frameMs * 0.00001f;
            if (entry.second < 0.0f && frame - entry.first->GetLastTimeDrawn() > 5) {
                DropEffectVob(entry.first);
                bloodMarks.erase(bloodMarks.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
}

// Adds one segment per call and does nothing in a frame without elapsed time. The strip is built
// on first use and kept until ReleaseEffects.
void zCAIPlayer::UpdateWeaponTrail(const zVECTOR3& start, const zVECTOR3& end) {
    if (!(ztimer.frameMillis > 0.0f) || !vob) return;
    if (!weaponTrailVob) {
        auto* strip = new zCPolyStrip();
        if (zCMaterial* material = strip->GetMaterial()) material->SetTexture(zSTRING("ZWEAPONTRAIL.TGA"));
        strip->AllocSegments(256);
        // The strip counts alpha in 0..255.
        strip->SetAlpha((vob->CharacterKind() == 1 ? 0.6f : 1.0f) * 255.0f);
        weaponTrailVob = MakeEffectVob(vob->GetWorldPos(), strip);
        strip->Release();
        if (!weaponTrailVob) return;
    }
    auto* strip = zDYNAMIC_CAST<zCPolyStrip>(weaponTrailVob->GetVisual());
    if (!strip) return;
    zCWorld* home = vob->GetHomeWorld();
    zRGBA color(100, 100, 100, 255);
    if (home && zDYNAMIC_CAST<zCSkyControler_Outdoor>(home->GetActiveSkyControler()) && zrenderer)
        color = zrenderer->GetFogRGB();
    s_trailColor = color.GetPacked();
    // Weighted brightness plus 100, capped at 1 so that the cast to a byte cannot overflow. Black
    // gives an alpha of about 100, the default grey about 200, and a brightness of 155 or more
    // gives 255.
    const float brightness = std::min((color.g * 0.587f + color.r * 0.299f + color.b * 0.114f + 100.0f) / 255.0f, 1.0f);
    if (zCMaterial* material = strip->GetMaterial()) {
        zRGBA c = material->GetColor();
        c.alpha = static_cast<uint8_t>(brightness * 255.0f);
        material->SetColor(c);
    }
    strip->AppendSegment(start, end);
    // Has to follow the append, so that the box takes in the new segment.
    strip->RecalcBBoxAndMoveVob();
}
