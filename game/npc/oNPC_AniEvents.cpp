// oCNpc: the tag events of animations. Model scripts put tags into
// animations so that weapons change hands, munition enters a hand,
// interaction items are created or destroyed, torches are put away and draw
// sounds play at the right frame; the human AI hands the frame's events on.
#include "engine/audio/zSound.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

// Acts on the tag events that an animation fires on an NPC. ProcessAniEventTags takes the fired
// events from the model and hands the tag and its two texts to ProcessAniEventTag, which compares
// the tag with the names it knows and ignores an unknown one. Fight mode, mesh swap, munition,
// torch and sound tags are handled by direct calls, while interaction item tags become messages to
// the NPC's event manager. Which weapon or torch is meant is found by looking into the NPC's slots
// when the event arrives.
bool IsHandSlot(const zSTRING& name) { return name == "ZS_LEFTHAND" || name == "ZS_RIGHTHAND"; }

// Queues an interaction-item message to the NPC itself, ahead of the others.
void QueueInteraction(oCNpc& npc, oCMsgManipulate::TManipulateSubType type, const zSTRING& scheme,
                      const zSTRING& slot) {
    auto* message = new oCMsgManipulate(type, scheme, slot);
    message->SetHighPriority(1);
    npc.GetEventManager()->ReceiveMessage(message, &npc);
}

// The torch in the left hand ("ITLSTORCH..." instances), else null.
oCItem* LeftHandTorch(const oCNpc& npc) {
    oCItem* item = npc.QuerySlotItem("ZS_LEFTHAND");
    if (!item) return nullptr;
    const zSTRING name = item->GetInstanceName();
    return name.compare(0, 9, "ITLSTORCH") == 0 ? item : nullptr;
}

// The material of the first item found picks the file: base "DrawSound" with material 2 gives
// DrawSound_ME.wav. Materials other than 0 and 2 stay silent, as does an NPC with none of the
// slots filled.
void PlayDrawSound(oCNpc& npc, const char* base) {
    oCItem* weapon = nullptr;
    // The right hand is asked first, so a weapon already drawn is found there and one still
    // sheathed in its sword slot. The left hand comes last.
    for (const char* slot : {"ZS_RIGHTHAND", "ZS_SWORD", "ZS_LONGSWORD", "ZS_LEFTHAND"})
        if ((weapon = npc.QuerySlotItem(slot))) break;
    if (!weapon || !g_soundSystem) return;
    const char* suffix = nullptr;
    switch (weapon->GetSoundMaterial()) {
    case 0: suffix = "_WO"; break;
    case 2: suffix = "_ME"; break;
    default: return;
    }
    zCSoundFX* sound = g_soundSystem->CreateSoundFromFile(zSTRING(base) + suffix + ".wav");
    if (!sound) return;
    zTSound3DState state;
    state.obstruction = 0.0f;
    state.volume = 1.0f;
    state.radius = -1.0f;
    state.loopMode = 0;
    state.coneAngle = 0.0f;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = 0;
    state.pitchOffset = static_cast<float>(npc.GetScriptBlock()->GetInt(oCNpc::OFS_VOICEPITCH));
    g_soundSystem->PlaySound3D(sound, &npc, 2, &state);
    // Drops the reference obtained by creating the sound, once playing has been requested.
    sound->Release();
}

}  // namespace

int oCNpc::ProcessAniEventTags() {
    EnsureModel();
    zCModel* model = FetchModel();
    if (!model) return 1;
    // The handlers may start animations that fire events of their own.
    const std::vector<zTAniEvent*> events = model->firedEvents;
    // The copied list holds the same event pointers, so the loop stays valid when a handler
    // changes the model's own list; the events themselves are not copied.
    for (const zTAniEvent* event : events)
        if (event && event->kind == zMDL_EVENT_TAG) ProcessAniEventTag(event->tag, event->texts[0], event->texts[1]);
    return 1;
}

void oCNpc::ProcessAniEventTag(const zSTRING& tag, const zSTRING& arg1, const zSTRING& arg2) {
    using Manip = oCMsgManipulate;
    if (tag == "DEF_FIGHTMODE") {
        SwitchFightModeByName(arg1);
    } else if (tag == "DEF_SWAPMESH") {
        SwapMeshBetweenSlots(arg1, arg2);
    } else if (tag == "DEF_PLACE_MUNITION") {
        PutMunitionInHand(arg1);
    } else if (tag == "DEF_REMOVE_MUNITION") {
        ReturnMunition();
    } else if (tag == "DEF_INSERT_ITEM") {
        QueueInteraction(*this, Manip::EV_INSERTINTERACTITEM, "", arg1);
    } else if (tag == "DEF_REMOVE_ITEM") {
        QueueInteraction(*this, Manip::EV_REMOVEINTERACTITEM, "", arg1);
    } else if (tag == "DEF_CREATE_ITEM") {
        // The tag names the slot first and the scheme second, while the message takes the scheme
        // first, so the two texts change places.
        QueueInteraction(*this, Manip::EV_CREATEINTERACTITEM, arg2, arg1);
    } else if (tag == "DEF_DESTROY_ITEM") {
        QueueInteraction(*this, Manip::EV_DESTROYINTERACTITEM, "", arg1);
    } else if (tag == "DEF_PLACE_ITEM") {
        QueueInteraction(*this, Manip::EV_PLACEINTERACTITEM, "", "");
    } else if (tag == "DEF_EXCHANGE_ITEM") {
        QueueInteraction(*this, Manip::EV_EXCHANGEINTERACTITEM, arg2, arg1);
    } else if (tag == "DEF_DROP_TORCH") {
        // If the left hand holds no torch, the slot and the overlay stay as they are.
        if (!LeftHandTorch(*this)) return;
        RemoveFromSlot("ZS_LEFTHAND", 1);
        ApplyTorchOverlay(false, false);
    } else if (tag == "DEF_INV_TORCH") {
        oCItem* torch = LeftHandTorch(*this);
        // Without a home world of the game's type, the running game's world is used. Torch and
        // world must both be there before anything is changed.
        oCWorld* world = zDYNAMIC_CAST<oCWorld>(GetHomeWorld());
        if (!world && ogame) world = ogame->AsGameWorld();
        if (!torch || !world) return;
        auto* unlit = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, kUnlitTorch));
        // This reference keeps the torch alive after the slot lets go of it, because DetachVob
        // still needs the pointer.
        torch->AddReference();
        RemoveFromSlot("ZS_LEFTHAND", 0);
        // The burning torch leaves the game; an unlit one goes into the pack.
        world->DetachVob(torch);
        torch->Release();
        if (unlit) {
            StoreInInventory(unlit);
            unlit->Release();
        }
        ApplyTorchOverlay(false, false);
        // Only putting the torch away sets this bit; DEF_DROP_TORCH leaves it alone.
        if (TActiveInfo* info = UseActiveInfo()) info->bits |= TActiveInfo::RELIGHT;
    } else if (tag == "DEF_DRAWSOUND") {
        PlayDrawSound(*this, "DrawSound");
    } else if (tag == "DEF_UNDRAWSOUND") {
        PlayDrawSound(*this, "UnDrawSound");
    }
}

// Exchanges the contents of two slots; if one is empty, the object simply moves. Returns 0 for an
// empty name or a missing slot, otherwise 1, even if both slots were empty.
int oCNpc::SwapMeshBetweenSlots(const zSTRING& slotA, const zSTRING& slotB) {
    if (slotA.empty() || slotB.empty()) return 0;
    oCNpcSlot* a = QuerySlot(slotA);
    oCNpcSlot* b = QuerySlot(slotB);
    // A slot the NPC lacks: nothing is swapped.
    if (!a || !b) return 0;
    if ((IsHandSlot(slotA) || IsHandSlot(slotB)) && anictrl) {
        // When a hand takes part, the NPC's fight mode follows the weapon mode selected in the
        // animation control, and the weapon and walk animations are chosen anew. If the two modes
        // agree already, nothing is restarted.
        const int selected = anictrl->GetWmodeSelect();
        if (selected != QueryFightMode()) {
            AssignFightMode(selected);
            anictrl->SelectWeaponAnis(selected);
            anictrl->SelectWalkMode(anictrl->GetWalkMode());
        }
    }
    zCVob* vobA = a->vob;
    zCVob* vobB = b->vob;
    // Objects and marks are noted before the slots are emptied, as they cannot be relied on in the
    // slots afterwards.
    const int markA = a->inInventory, markB = b->inInventory;
    // The extra references bridge the time when an object is in neither slot; each is released
    // once its object has been put in the other one.
    if (vobA) vobA->AddReference();
    if (vobB) vobB->AddReference();
    RemoveFromSlot(a, 0);
    RemoveFromSlot(b, 0);
    if (vobA) {
        // The mark travels with the object: if A holds a vob marked 1 and B is empty, B receives
        // that vob with the mark set and A stays empty.
        PutInSlot(b, vobA, markA != 0);
        vobA->Release();
    }
    if (vobB) {
        PutInSlot(a, vobB, markB != 0);
        vobB->Release();
    }
    return 1;
}
