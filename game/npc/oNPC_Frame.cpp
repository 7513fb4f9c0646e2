// oCNpc: entering and leaving a world, and the work an NPC does once per
// frame besides its AI: voices, regeneration, burning, the refuse-talk
// timer, the player's room entry, air under water and timed overlays.
#include "engine/audio/zSound.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRoom.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPercAssessEnterRoom = 31;
// Milliseconds one burn tick lasts; burnTimer counts down from it by the frame time.
constexpr float kBurnTick = 2000.0f;

// Reads an integer constant from the game's script parser. The fallback comes back when there is
// no game or no such symbol, and value starts as the fallback so that it is defined before
// GetIntValue is called.
int ScriptInt(const char* name, int fallback) {
    zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(name) : nullptr;
    if (!symbol) return fallback;
    int value = fallback;
    symbol->GetIntValue(value);
    return value;
}

}  // namespace

// ---- world entry and exit -------------------------------------------------------------------

void oCNpc::OnEnterWorld(zCWorld* world) {
    // The base class entry runs first; waking the NPC and switching its collision on happen even
    // for a null world, while the slot loop needs a real one.
    oCVob::OnEnterWorld(world);
    PutToSleep(false);
    SetCollDetStat(true);
    SetCollDetDyn(true);
    if (!world) return;
    oCWorld* gameWorld = zDYNAMIC_CAST<oCWorld>(world);
    for (oCNpcSlot* slot : bodySlots) {
        zCVob* vob = slot->vob;
        // Only vobs that are in no world yet are brought in. Vobs marked as lying in the inventory
        // stay out, and one that already has a home world must not be inserted twice.
        if (!vob || slot->inInventory || vob->GetHomeWorld()) continue;
        if (!gameWorld) {
            world->InsertVobBelow(vob, this);
            continue;
        }
        // A game world takes the held vob through its own lists and enables it; any other world
        // gets it as a child below the NPC. OnLeaveWorld makes the same distinction when it takes
        // the vobs out.
        gameWorld->AddVobToLists(vob);
        gameWorld->EnableVob(vob);
    }
}

void oCNpc::OnLeaveWorld(zCWorld* world) {
    oCVob::OnLeaveWorld(world);
    AssignFocusVob(nullptr);
    ClearVobList();
    vobList.shrink_to_fit();
    // This object holds a reference on its enemy, so the pointer is released before it is cleared;
    // clearing alone would leak the count.
    if (enemy) enemy->Release();
    enemy = nullptr;
    state.EndTalkAndCutscene();
    AssignInteractItem(nullptr);
    ReleaseSpellTargets();
    oCWorld* gameWorld = zDYNAMIC_CAST<oCWorld>(world);
    for (oCNpcSlot* slot : bodySlots) {
        zCVob* vob = slot->vob;
        if (!vob || slot->inInventory || !vob->GetHomeWorld()) continue;
        // Held vobs leave along with the NPC but stay in their slots, so the next OnEnterWorld
        // finds them without a home world and brings them in again.
        if (gameWorld) gameWorld->DisableVob(vob);
        else vob->LeaveWorldWithSubtree();
    }
}

// ---- once per frame ---------------------------------------------------------------------------

void oCNpc::ProcessPerFrame() {
    const float t = ztimer.frameMillis;
    // Voices are refreshed on three frames out of four, one voice per call, so the cost per frame
    // does not grow with the number of voices.
    if (!voiceHandles.empty() && GetHomeWorld() && GetHomeWorld()->GetFrameCounter() % 4 != 0) UpdateVoices();
    ProcessRegenerationAndBurning();
    knowledge.CheckSpreadNews();
    // The refuse-talk timer runs down only while talking is refused, and stateTime grows only
    // while a reaction function is set.
    if (!IsTalkAllowed()) refuseTalkTimer -= t;
    if (reactionFunction != 0) stateTime += t;
    if (IsAnyPlayer() && ogame)
        if (oCRoomList* rooms = ogame->GetRoomOwnership(); rooms && rooms->UpdatePlayerPortal())
            BroadcastPerception(kPercAssessEnterRoom, this, nullptr);

    // A dive time equal to kUnlimitedTime switches the whole air account off; the tolerance is
    // there because both are floats.
    if (std::fabs(diveTime - kUnlimitedTime) > 0.0001f) {
        if (anictrl && anictrl->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_DIVE) {
            diveTimeLeft -= t;
            // Air may fall below zero by the script's NPC_DAM_DIVE_TIME before it hurts. With
            // 1000, the counter runs from 0 to just under -1000, one hitpoint is lost and the
            // counter restarts at 0, so drowning costs about one point per second.
            if (diveTimeLeft < -static_cast<float>(ScriptInt("NPC_DAM_DIVE_TIME", 1000))) {
                diveTimeLeft = 0.0f;
                AdjustAttribute(ATR_HITPOINTS, -1);
                if (GetHitpoints() < 1) {
                    if (zCModel* model = FetchModel()) model->PlayAniByName("T_DIVE_2_DROWNED");
                    EnterDeath(nullptr);
                }
            }
        } else if (diveTimeLeft < diveTime) {
            // Out of the dive, air returns at twice the speed it was used and is capped at
            // diveTime: 10 seconds spent under water need 5 seconds to refill.
            diveTimeLeft = std::min(diveTimeLeft + 2.0f * t, diveTime);
        }
    }

    if (IsAnyPlayer()) borderWarning.CheckPlayer();
    if (stateFlags & STATE_SHOW_NEWS) knowledge.ShowDebugInfo();
    ProcessPendingTorchOverlay();
    for (auto it = timedOverlays.begin(); it != timedOverlays.end(); ++it) it->second -= t;
    // One expired overlay per frame: the first one met.
    for (auto it = timedOverlays.begin(); it != timedOverlays.end(); ++it) {
        if (it->second > 0.0f) continue;
        // The name is copied before the erase, which destroys the map entry and invalidates the
        // iterator; the break is needed for the same reason. Other expired overlays stay at or
        // below zero and are met on later frames.
        const zSTRING name = it->first;
        timedOverlays.erase(it);
        EnsureModel();
        if (zCModel* model = FetchModel()) model->RemoveOverlayByName(name);
        // The ids are read again only after the overlay has been taken off the model, so the order
        // of these two steps matters.
        if (anictrl) anictrl->ReadAniIDs();
        break;
    }
}

void oCNpc::ProcessRegenerationAndBurning() {
    const float t = ztimer.frameMillis;
    if (GetHitpoints() > 0) {
        // Both timers keep falling at full health or mana, so the first point after a loss can
        // come back at once; later ones wait the full interval. An attribute of 5 means one point
        // every 5 seconds, and zero or less means no regeneration.
        hpRegenTimer -= t;
        manaRegenTimer -= t;
        const int hpEvery = QueryAttribute(ATR_REGENERATEHP);
        if (hpEvery > 0 && hpRegenTimer <= 0.0f && GetHitpoints() < QueryAttribute(ATR_HITPOINTS_MAX)) {
            AdjustAttribute(ATR_HITPOINTS, 1);
            hpRegenTimer = static_cast<float>(hpEvery) * 1000.0f;
        }
        const int manaEvery = QueryAttribute(ATR_REGENERATEMANA);
        if (manaEvery > 0 && manaRegenTimer <= 0.0f && QueryAttribute(ATR_MANA) < QueryAttribute(ATR_MANA_MAX)) {
            AdjustAttribute(ATR_MANA, 1);
            manaRegenTimer = static_cast<float>(manaEvery) * 1000.0f;
        }
    }
    // Burning stands outside the hitpoint check above, so the ticks also run down on a dead NPC.
    if (burnCounter <= 0) return;
    const int water = anictrl ? anictrl->GetWaterState() : 0;
    if (water == 1 || water == 2) {
        ExtinguishBurning();
        return;
    }
    burnTimer -= t;
    if (burnTimer >= 0.0f) return;
    // Each tick ends when the timer drops below zero. A counter of 3 gives three ticks of 2000 ms,
    // about 6 seconds, and the last one puts the fire out.
    if (--burnCounter <= 0) {
        ExtinguishBurning();
        burnTimer = 0.0f;
    } else {
        burnTimer = kBurnTick;
    }
}

// no caller here: nothing in the game starts the counted burning of the frame step; it serves that step's rule
void oCNpc::StartBurning(int ticks, zCVob* effect) {
    burnCounter = ticks;
    burnTimer = kBurnTick;
    // The new effect is referenced before the old one is released, so passing the effect that is
    // already burning cannot destroy it in between.
    if (effect) effect->AddReference();
    if (burnEffect) burnEffect->Release();
    burnEffect = effect;
    bodyState |= BS_MOD_BURNING;
}

void oCNpc::ExtinguishBurning() {
    if (burnEffect && GetHomeWorld()) {
        zCWorld* world = GetHomeWorld();
        auto* smoke = new zCParticleFX();
        // The smoke needs a vob to carry it in the world. Its collision is switched off before the
        // insertion so that it does not push against the NPC it is placed on.
        auto* carrier = new zCVob();
        carrier->Rename("Particle_Test_Vob");
        carrier->SetVisual(smoke);
        smoke->AssignEmitterByNameAndStart("FIRE_SMOKE_ONCE", 0);
        carrier->SetCollDetStat(false);
        carrier->SetCollDetDyn(false);
        carrier->SetWorldPos(GetWorldPos());
        world->InsertVobBelow(carrier, this);
        // The position is set once more after the insertion, so the smoke stands at the NPC
        // whatever being placed below a parent did to it.
        carrier->SetWorldPos(GetWorldPos());
        burnTimer = 0.0f;
        burnCounter = 0;
        burnEffect->Release();
        burnEffect = nullptr;
        // Gives up the references this method got by creating both objects.
        smoke->Release();
        carrier->Release();
    }
    bodyState &= ~BS_MOD_BURNING;
}

// ---- voices ------------------------------------------------------------------------------------------

bool oCNpc::UpdateVoices() {
    // Handles one voice per call and returns true when the cursor is back at the front, or when
    // there are no voices.
    if (voiceHandles.empty()) return true;
    voiceCursor = std::clamp(voiceCursor, 0, static_cast<int>(voiceHandles.size()) - 1);
    const int handle = voiceHandles[static_cast<size_t>(voiceCursor)];
    if (g_soundSystem && g_soundSystem->IsStillPlaying(handle)) {
        zTSound3DState state;
        if (g_soundSystem->Read3DState(handle, &state)) g_soundSystem->Update3D(handle, &state);
        ++voiceCursor;
    } else {
        // A finished voice is overwritten by the last one and the list shortened, without moving
        // the cursor. With handles 7, 8, 9 and 7 finished, the list becomes 9, 8 and the next call
        // looks at 9. Order is not kept.
        voiceHandles[static_cast<size_t>(voiceCursor)] = voiceHandles.back();
        voiceHandles.pop_back();
    }
    if (voiceCursor >= static_cast<int>(voiceHandles.size())) voiceCursor = 0;
    return voiceCursor == 0;
}

void oCNpc::StopAllVoices() {
    if (g_soundSystem)
        for (int handle : voiceHandles) g_soundSystem->Halt(handle);
    // The cursor goes back to the front because the list may shrink below its old position.
    voiceCursor = 0;
    // Every voice that no longer plays leaves the list (one step at the
    // cursor would drop only the first of them).
    voiceHandles.erase(
        std::remove_if(voiceHandles.begin(), voiceHandles.end(),
                       [](int handle) { return !g_soundSystem || !g_soundSystem->IsStillPlaying(handle); }),
        voiceHandles.end());
}

// ---- small queries -----------------------------------------------------------------------------------

void oCNpc::QuerySwimDiveTimes(float& swim, float& dive, float& counter) const {
    swim = swimTime;
    dive = diveTime;
    // The counter can be negative: during a dive it runs below zero until the next hitpoint is
    // taken.
    counter = diveTimeLeft;
}

void oCNpc::RefillHitpointsAndMana() {
    AssignAttribute(ATR_HITPOINTS, QueryAttribute(ATR_HITPOINTS_MAX));
    AssignAttribute(ATR_MANA, QueryAttribute(ATR_MANA_MAX));
}

// The time comes from the state object, not from the stateTime counter that ProcessPerFrame
// advances.
int oCNpc::QueryStateTimeSeconds() const { return state.GetTimeInState(); }
