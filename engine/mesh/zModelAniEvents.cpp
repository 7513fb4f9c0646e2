// Animation events: each event fires once when its instance's frame reaches
// it, in playing order; sounds, particle effects (following a node or
// tracked by a handle), mesh swaps and camera tremors are done here, and
// every fired event is collected in firedEvents for the game.
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

// Carries out what an animation asks for along its timeline. DoAniEvents moves an instance's event
// index and passes each reached event to HandleAniEvent, which acts on the owner's sounds, nodes
// or camera, or has StartEventEffect create a particle vob. Such a vob can stand in nodeEffects,
// in handleEffects or in both, and each entry holds its own reference, so code that removes an
// entry must release exactly once. UpdateNodeEffects moves the followers and drops finished ones;
// the methods after it empty the lists, differing in whether they stop, detach or merely release.
zCModel::MorphAniStarter zCModel::s_playMorphAni = nullptr;

namespace {

// WriteMAN stores these numbers in the compiled file, so they must keep their values. A kind with
// no case in HandleAniEvent is still collected in firedEvents.
enum : int {
    kEventTag = 0,
    kEventSound = 1,
    kEventSoundGround = 2,
    kEventSwapMesh = 4,
    kEventPfx = 6,
    kEventPfxStop = 8,
    kEventMorphMesh = 10,
    kEventCamTremor = 11,
};

// Takes the radius from values[0]; a non-zero values[1] sets the third argument of PlaySound3D.
// Without a sound system or a sound it does nothing.
void StartSound(zCSoundFX* sound, zCVob* owner, const zTAniEvent& e) {
    if (!g_soundSystem || !sound) return;
    zTSound3DState state;
    state.obstruction = 0.0f;
    state.volume = 1.0f;
    state.radius = e.values[0];
    state.loopMode = 0;
    state.coneAngle = 0.0f;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = 0;
    state.pitchOffset = zTSound3DState::kNoPitchOffset;
    g_soundSystem->PlaySound3D(sound, owner, e.values[1] != 0.0f ? 1 : 0, &state);
}

// Gives null for a null vob, for one without a visual and for one whose visual is not a particle
// effect.
zCParticleFX* EffectOf(zCVob* vob) { return vob ? dynamic_cast<zCParticleFX*>(vob->GetVisual()) : nullptr; }

}  // namespace

void zCModel::DoAniEvents(zCModelAniInst* inst) {
    const zCModelAni* ani = inst ? inst->ani : nullptr;
    if (!ani || !ani->events || ani->numEvents <= 0) return;
    // Without an owner in a world nothing fires and actEventIndex stays put, so the waiting events
    // are looked at again on the next call.
    if (!ownerVob || !ownerVob->GetHomeWorld()) return;
    // The fraction is cut off: playing forward, an event at frame 8 waits at 7.9 and fires at 8.0;
    // playing backward, an event at frame 5 already fires at 5.9.
    const int frame = static_cast<int>(inst->actFrame);
    while (inst->actEventIndex >= 0 && inst->actEventIndex < ani->numEvents && inst->dir != 0) {
        zTAniEvent& e = ani->events[inst->actEventIndex];
        // Stopping at the first event not yet reached needs the array sorted by rising frame; an
        // event out of order would hold back those behind it.
        if (inst->dir > 0 ? e.frame > frame : e.frame < frame) break;
        // The list keeps pointers into the animation's own event array, so they are valid only as
        // long as that array is.
        firedEvents.push_back(&e);
        HandleAniEvent(e);
        inst->actEventIndex += inst->dir > 0 ? 1 : -1;
    }
}

void zCModel::HandleAniEvent(zTAniEvent& e) {
    zCVob* owner = ownerVob;
    const bool player = owner && owner->CharacterKind() == 1;
    switch (e.kind) {
    case kEventSound: {
        zCSoundFX* sound = e.sounds.empty() ? nullptr : e.sounds[0];
        if (!sound) break;
        if (player) sound->SetCanAgeOut(0);
        StartSound(sound, owner, e);
        break;
    }
    case kEventSoundGround: {
        const zCPolygon* floor = owner ? owner->GetFloorPolygon() : nullptr;
        const zCMaterial* material = floor ? floor->GetMaterial() : nullptr;
        if (!material) break;
        // The material group is the index into the sounds; a group beyond the list simply gives no
        // sound.
        const size_t group = static_cast<size_t>(material->GetMatGroup());
        zCSoundFX* sound = group < e.sounds.size() ? e.sounds[group] : nullptr;
        if (!sound) break;
        if (player) sound->SetCanAgeOut(0);
        if (sound->GetCacheState() == zRES_STATE_IN) {
            sound->MarkUsed();
            StartSound(sound, owner, e);
        } else {
            // A sound that is not cached in is only requested, so this footfall stays silent and a
            // later event can play it.
            sound->StampUseTime();
            sound->CacheIn(0.5f);
        }
        break;
    }
    case kEventSwapMesh: {
        zCModelNodeState* a = nullptr;
        zCModelNodeState* b = nullptr;
        for (zCModelNodeState* node : nodes) {
            if (!a && node->GetName() == e.texts[0]) a = node;
            if (!b && node->GetName() == e.texts[1]) b = node;
        }
        // Only the pointers change places, so no reference count moves. Firing the same event a
        // second time puts both visuals back.
        if (a && b) std::swap(a->visual, b->visual);
        break;
    }
    case kEventPfx: StartEventEffect(e); break;
    case kEventPfxStop: {
        const float h = e.values[0];
        for (size_t k = 0; k < handleEffects.size(); ++k) {
            if (handleEffects[k].second != h) continue;
            zCVob* vob = handleEffects[k].first;
            if (zCParticleFX* fx = EffectOf(vob)) fx->StopEmitting();
            // Once its node entry is gone, the vob no longer follows the node. Its handle entry
            // still holds a reference, so the vob outlives this first Release.
            for (size_t j = 0; j < nodeEffects.size(); ++j)
                if (nodeEffects[j].first == vob) {
                    nodeEffects[j] = nodeEffects.back();
                    nodeEffects.pop_back();
                    vob->Release();
                    break;
                }
            handleEffects[k] = handleEffects.back();
            handleEffects.pop_back();
            vob->Release();
            break;
        }
        break;
    }
    case kEventCamTremor:
        // For the last argument, values[2] serves both x and z, and values[3] serves y.
        if (owner && zCViewCamera::activeCam)
            zCViewCamera::activeCam->AccumulateShake(owner->GetWorldPos(), e.values[0], e.values[1],
                                                     zVECTOR3(e.values[2], e.values[3], e.values[2]));
        break;
    case kEventMorphMesh: {
        // The named node, else the head; its morph mesh plays the animation.
        const zSTRING nodeName = e.texts[1].IsEmpty() ? zSTRING("BIP01 HEAD") : e.texts[1];
        zCModelNodeState* node = nullptr;
        for (zCModelNodeState* n : nodes)
            if (n->GetName() == nodeName) {
                node = n;
                break;
            }
        zCVisual* visual = node ? node->visual : nullptr;
        const zCClassDef* morphClass = zCClassDef::FindClass("zCMorphMesh");
        // The hook is null until it is set from outside this code; until then the event has no
        // effect on the mesh.
        if (visual && morphClass && zCClassDef::IsSubclassOf(morphClass, visual->GetClassDescriptor()) &&
            s_playMorphAni)
            s_playMorphAni(visual, e.texts[0], e.values[0], e.values[1]);
        break;
    }
    case kEventTag:
    default: break;
    }
}

void zCModel::StartEventEffect(zTAniEvent& e) {
    zCVob* owner = ownerVob;
    zTPFXEmitterDef* emitter = e.emitters.empty() ? nullptr : e.emitters[0];
    zCWorld* world = owner ? owner->GetHomeWorld() : nullptr;
    if (!owner || !emitter || !world) return;
    const float h = e.values[0];
    const bool looping = emitter->rateKeysLoop != 0;
    // Handle 0 means no handle, and a stop event finds its effect only through the handle, so such
    // a loop is refused.
    if (looping && h == 0.0f) {
        zERR_FAULT(zSTRING("D: (zCModel::DoAniEvents): no handle specified for looping pfx, pfx: ") + emitter->name);
        return;
    }
    if (looping && h > 0.0f) {
        // A second loop under one handle could never be stopped.
        for (const auto& entry : handleEffects)
            if (entry.second == h) {
                zERR_FAULT(zSTRING("D: (zCModel::DoAniEvents): handle already in use for looping pfx, pfx: ") +
                           emitter->name);
                return;
            }
    }
    auto* vob = new zCVob;
    auto* fx = new zCParticleFX;
    vob->SetDontWriteIntoArchive(true);
    vob->SetCollDetStat(false);
    vob->SetCollDetDyn(false);
    vob->SetWorldPos(zVECTOR3(0, 0, 0));
    zCModelNodeState* node = nullptr;
    for (zCModelNodeState* n : nodes)
        if (n->GetName() == e.texts[0]) {
            node = n;
            break;
        }
    if (node && e.values[1] != 0.0f) {
        // The vob goes below the owner first because the local matrix is relative to its parent.
        // Only a successful insertion makes it a follower.
        if (world->InsertVobBelow(vob, owner)) {
            vob->AddReference();
            nodeEffects.emplace_back(vob, node);
            vob->SetLocalMatrix(ComputeNodeToModelMatrix(node));
        }
        vob->SetVisual(fx);
        fx->AssignEmitterAndStart(emitter, 0);
    } else {
        // Here the effect is placed once in world space, at the node or else at the owner, and
        // does not follow afterwards.
        if (node) vob->SetWorldMatrix(owner->trafoOSToWS * ComputeNodeToModelMatrix(node));
        else vob->SetWorldPos(owner->GetWorldPos());
        vob->SetVisual(fx);
        fx->AssignEmitterAndStart(emitter, 0);
        world->InsertVob(vob);
    }
    if (h > 0.0f) {
        // A one-shot effect with a handle still plays; only the handle is dropped, with a message.
        if (!looping) {
            zERR_FAULT(zSTRING("D: (zCModel::DoAniEvents): tried to give a handle to a oneShot PFX, pfx: ") +
                       emitter->name);
        } else {
            vob->AddReference();
            handleEffects.emplace_back(vob, h);
        }
    }
    // Gives back the references held since creation; the list entries took their own above.
    fx->Release();
    vob->Release();
}

void zCModel::UpdateNodeEffects() {
    // No increment in the loop head: removing an entry moves the last one into slot k, which must
    // then be looked at too.
    for (size_t k = 0; k < nodeEffects.size();) {
        zCVob* vob = nodeEffects[k].first;
        zCVisual* visual = vob->GetVisual();
        if (visual && !visual->IsVisualFinished()) {
            vob->SetLocalMatrix(ComputeNodeToModelMatrix(nodeEffects[k].second));
            ++k;
            continue;
        }
        nodeEffects[k] = nodeEffects.back();
        nodeEffects.pop_back();
        // Dropping the handle entry as well frees the handle for a new loop. One match is enough,
        // since StartEventEffect enters a vob here at most once.
        for (size_t j = 0; j < handleEffects.size(); ++j)
            if (handleEffects[j].first == vob) {
                if (zCParticleFX* fx = EffectOf(vob)) fx->StopEmitting();
                handleEffects[j] = handleEffects.back();
                handleEffects.pop_back();
                vob->Release();
                break;
            }
        vob->Release();
    }
}

// Leaves nodeEffects alone, so stopped effects that follow a node keep following until
// UpdateNodeEffects finds them finished.
void zCModel::StopHandleEffects() {
    while (!handleEffects.empty()) {
        zCVob* vob = handleEffects.back().first;
        if (zCParticleFX* fx = EffectOf(vob)) fx->StopEmitting();
        handleEffects.pop_back();
        vob->Release();
    }
}

void zCModel::OnVobLeaveWorld(zCVob* vob, zCWorld* world) {
    (void)vob;
    for (auto& entry : handleEffects) {
        // The detaching comes before the Release, while the entry's reference still keeps the vob
        // alive.
        if (world && entry.first->GetHomeWorld() == world) world->DetachVob(entry.first);
        entry.first->Release();
    }
    handleEffects.clear();
    for (auto& entry : nodeEffects) entry.first->Release();
    nodeEffects.clear();
}

void zCModel::ReleaseEffects() {
    for (auto& entry : handleEffects) entry.first->Release();
    handleEffects.clear();
    for (auto& entry : nodeEffects) entry.first->Release();
    nodeEffects.clear();
}

// Handle entries stay with their own references, so a later stop event can still find those
// effects.
void zCModel::DetachNodeVobs() {
    for (auto& entry : nodeEffects) {
        if (zCParticleFX* fx = EffectOf(entry.first)) fx->StopEmitting();
        entry.first->Release();
    }
    nodeEffects.clear();
}
