/*
 * Runs objects that characters use by stepping through numbered states, with matching animations
 * on the object and its user. SendStateChange posts a message to the object itself,
 * StartStateChange plays the transition and sets stateTarget, and UpdateStateChange moves state on
 * once the follow-up animations run. Players drive this with keys through Interact; UseMobToState
 * makes up those keys for a wanted state, and OnFrame steps an unused rewinding object back. Users
 * enter through StartInteraction and leave through OnEndInteraction or BreakOffInteraction, which
 * must keep the spots, npcsCurrent and the references to characters in step.
 */
#include "game/items/oMobInter.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/ui/zInput.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oPackedWord.h"
#include "game/session/oGame.h"

#include <algorithm>

zCLASS_DEFINITION(oCMobMsg, zCEventMessage, 0, 0)
zCLASS_DEFINITION(oCMobInter, oCMOB, 0, 3)

// ---- the message ----------------------------------------------------------------------------------

oCMobMsg::oCMobMsg(uint16_t type, oCNpc* character) : npc(character) {
    SetSubType(type);
    // The reference keeps the character alive while the message waits; the destructor or Unpack
    // gives it back.
    if (npc) npc->AddReference();
}

oCMobMsg::~oCMobMsg() {
    if (npc) npc->Release();
}

zSTRING oCMobMsg::SubTypeName(int type) {
    // The subtype is the index, so the names must stand in the order of the enum values, with
    // EV_CALLSCRIPT last. A type outside the table gives an empty string.
    static const char* const kNames[] = {
        "EV_STARTINTERACTION", "EV_STARTSTATECHANGE", "EV_ENDINTERACTION", "EV_UNLOCK", "EV_LOCK", "EV_CALLSCRIPT"};
    return type >= 0 && type <= EV_CALLSCRIPT ? zSTRING(kNames[type]) : zSTRING();
}

void oCMobMsg::Pack(zCBuffer& buffer, zCEventManager* /*manager*/) {
    // Four words in the order Unpack takes them: character id, from, to, flag. An id of 0 stands
    // for no character.
    oPackedWord::Put(buffer, npc ? static_cast<int32_t>(npc->GetVobID()) : 0);
    oPackedWord::Put(buffer, from);
    oPackedWord::Put(buffer, to);
    oPackedWord::Put(buffer, flag ? -1 : 0);
}

void oCMobMsg::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    const auto id = static_cast<uint32_t>(oPackedWord::Take(buffer));
    from = oPackedWord::Take(buffer);
    // The low 31 bits, sign-extended.
    to = static_cast<int32_t>(static_cast<uint32_t>(oPackedWord::Take(buffer)) << 1) >> 1;
    flag = (oPackedWord::Take(buffer) & 1) != 0;
    if (npc) npc->Release();
    npc = nullptr;
    // All four words have been taken by now, so the buffer stands behind this message even when it
    // names no character.
    if (id == 0) return;
    // The session's world is asked first, then the world of the manager's host. An id that is not
    // found there, or is no character, leaves npc null.
    zCWorld* world = ogame ? ogame->QueryWorld() : nullptr;
    if (!world && manager && manager->GetHostVob()) world = manager->GetHostVob()->GetHomeWorld();
    npc = world ? zDYNAMIC_CAST<oCNpc>(world->FindVobById(id)) : nullptr;
    if (npc) npc->AddReference();
}

namespace {

constexpr int kLogicalKeyAction = 5;
constexpr int kLogicalKeyUp = 3;

zCModel* AsModel(zCVisual* visual) {
    // The class must be zCModel exactly; a visual of a derived class counts as no model.
    return visual && visual->GetClassDescriptor() == zCModel::GetStaticClassDef() ? static_cast<zCModel*>(visual)
                                                                                  : nullptr;
}

zCModel* NpcModel(oCNpc* npc) { return npc ? AsModel(npc->GetVisual()) : nullptr; }

zCModelAni* FindAni(zCModel* model, const zSTRING& name) {
    if (!model || name.IsEmpty()) return nullptr;
    const int id = model->ResolveAniName(name);
    return id >= 0 ? model->LookupAni(id) : nullptr;
}

// The follow-up the model script gives the animation (for an alias: that
// of the animation it stands for); -1 without one.
int FollowUpId(zCModel* model, const zCModelAni* ani) {
    if (!ani) return -1;
    const zCModelAni* next = ani->nextAni;
    if (ani->GetAniType() == zMDL_ANI_TYPE_ALIAS && model->GetModelProto())
        if (const zCModelAni* target = model->GetModelProto()->FindAni(ani->aliasName)) next = target->nextAni;
    return next ? next->GetAniId() : -1;
}

// False for a negative id. Callers therefore test for -1 first, which to them means there is
// nothing to wait for.
bool PlaysId(zCModel* model, int id) { return model && id >= 0 && model->IsAniPlaying(model->LookupAni(id)); }

bool InStandPose(oCNpc* npc) {
    oCAIHuman* controller = npc ? npc->QueryAniCtrl() : nullptr;
    return controller && controller->IsInStandPose();
}

bool KeyHeld(int key) { return zinput && zinput->GetLogicalKeyState(key) != 0.0f; }

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

}  // namespace

// ---- construction, visual, archive --------------------------------------------------------------

oCMobInter::oCMobInter() = default;

oCMobInter::~oCMobInter() {
    // Each occupied spot and the reservation hold one reference of their own, even when they name
    // the same character.
    for (oTMobSpot& spot : spots)
        if (spot.npc) spot.npc->Release();
    spots.clear();
    if (reservedNpc) reservedNpc->Release();
}

void oCMobInter::SetVisual(zCVisual* newVisual) {
    oCMOB::SetVisual(newVisual);
    if (!newVisual) return;
    const zSTRING name = newVisual->GetVisualName();
    // The scheme is the part before the first underscore: "LEVER_1.MDS" gives "LEVER". A name
    // without an underscore gives an empty scheme, and a null visual keeps the old one.
    const size_t cut = name.find('_');
    schemeName = cut == zSTRING::npos ? zSTRING() : zSTRING(name.substr(0, cut));
    SetIgnoredByTraceRay(false);
}

void oCMobInter::WriteInterSection(zCArchiver& arc) {
    oCMOB::WriteToArchive(arc);
    if (!arc.InProperties()) arc.WriteInt("stateNum", stateNum);
    arc.WriteString("triggerTarget", triggerTarget);
    arc.WriteString("useWithItem", useWithItem);
    arc.WriteString("conditionFunc", conditionFunc);
    arc.WriteString("onStateFunc", onStateFunc);
    arc.WriteBool("rewind", rewind ? 1 : 0);
    // A savegame keeps the state an object rests in (a door left open, a
    // lever pulled); one in use or rewinding comes back in its rest state.
    if (arc.InSaveGame()) arc.WriteInt("state", npcsCurrent == 0 && !rewind ? state : 0);
}

void oCMobInter::ReadInterSection(zCArchiver& arc) {
    oCMOB::ReadFromArchive(arc);
    if (!arc.InProperties()) arc.ReadInt("stateNum", stateNum);
    arc.ReadString("triggerTarget", triggerTarget);
    arc.ReadString("useWithItem", useWithItem);
    arc.ReadString("conditionFunc", conditionFunc);
    arc.ReadString("onStateFunc", onStateFunc);
    int value = rewind ? 1 : 0;
    if (arc.ReadBool("rewind", value)) rewind = (value & 1) != 0;
    // A reserving NPC is never archived: the object restarts in its rest state.
    if (reservedNpc) reservedNpc->Release();
    reservedNpc = nullptr;
    // Reset looks at both the reservation and rewind, so it has to come after the reservation is
    // dropped and the flag is read.
    Reset();
    int saved = 0;
    if (arc.InSaveGame() && arc.ReadInt("state", saved) && saved > 0 && saved <= stateNum && !rewind &&
        saved != state) {
        // The saved state is taken over directly, without OnEndStateChange, so loading neither
        // fires the trigger target nor calls the script function. Values outside 1..stateNum are
        // ignored.
        state = stateTarget = saved;
        PlayMobAni("S_S" + zSTRING(saved));
        direction = 2;
    }
}

void oCMobInter::WriteToArchive(zCArchiver& arc) { WriteInterSection(arc); }

void oCMobInter::ReadFromArchive(zCArchiver& arc) { ReadInterSection(arc); }

int oCMobInter::GetUseWithItem() {
    zCScriptParser* parser = GameParser();
    // CanChangeState takes -1 as "no item needed".
    if (useWithItem.IsEmpty() || !parser) return -1;
    return parser->FindSymbolIndex(useWithItem.Upper());
}

const char* oCMobInter::SpotSide(const zSTRING& nodeName) {
    const size_t at = nodeName.find("FRONT");
    // The side counts when it follows other text: "ZS_POS0_FRONT" is "FRONT", while a name that
    // begins with "FRONT" gives "BACK".
    return at != zSTRING::npos && at > 0 ? "FRONT" : "BACK";
}

// ---- triggers ---------------------------------------------------------------------------------------

void oCMobInter::PlayMobAni(const zSTRING& name) {
    if (zCModel* model = GetModel())
        if (zCModelAni* ani = FindAni(model, name)) model->PlayAni(ani);
}

void oCMobInter::ForwardTrigger(bool on, zCVob* instigator) {
    zCWorld* world = GetHomeWorld();
    if (triggerTarget.IsEmpty() || !world) return;
    std::vector<zCVob*> targets;
    world->LookupVobsByName(triggerTarget, targets);
    for (zCVob* target : targets) {
        // An object that carries its own target name is skipped; its OnTrigger would come straight
        // back here.
        if (target == this) continue;
        zCEventManager* manager = target->GetEventManager();
        if (!manager) continue;
        if (on) manager->OnTrigger(this, instigator ? instigator : this);
        else manager->OnUntrigger(this, instigator);
    }
}

void oCMobInter::OnTrigger(zCVob* other, zCVob* instigator) {
    // A call with neither vob switches an idle object directly. OnEndStateChange passes the object
    // itself, so then the trigger is just forwarded and UpdateStateChange sets the state.
    if (!other && !instigator && state == 0 && npcsCurrent == 0) {
        state = stateTarget = 1;
        PlayMobAni("S_S1");
    }
    ForwardTrigger(true, instigator);
}

void oCMobInter::OnUntrigger(zCVob* other, zCVob* instigator) {
    if (!other && !instigator && state == 1 && npcsCurrent == 0) {
        state = stateTarget = 0;
        PlayMobAni("S_S0");
    }
    ForwardTrigger(false, instigator);
}

// ---- messages ------------------------------------------------------------------------------------------

void oCMobInter::SendToSelf(oCMobMsg* message, zCVob* sender) {
    zCEventManager* manager = GetEventManager();
    // The caller's reference to the message is handed over, so without a manager it must be
    // released here. Callers must not touch the message afterwards.
    if (!manager) {
        message->Release();
        return;
    }
    manager->ReceiveMessage(message, sender);
}

void oCMobInter::HandleEventMessage(zCEventMessage* message, zCVob* source) {
    (void)source;
    auto* msg = zDYNAMIC_CAST<oCMobMsg>(message);
    if (!msg) return;
    msg->MarkDeleted();
    // The same sign extension as in Unpack: 0x7FFFFFFF shifts to 0xFFFFFFFE and back to -1, the
    // target for leaving. Small states such as 2 stay as they are.
    const int to = static_cast<int32_t>(static_cast<uint32_t>(msg->to) << 1) >> 1;
    switch (msg->GetSubType()) {
    case oCMobMsg::EV_STARTINTERACTION: StartInteraction(msg->GetNpc()); break;
    case oCMobMsg::EV_STARTSTATECHANGE: StartStateChange(msg->GetNpc(), msg->from, to); break;
    case oCMobMsg::EV_ENDINTERACTION: OnEndInteraction(msg->GetNpc()); break;
    case oCMobMsg::EV_CALLSCRIPT: CallOnStateFunc(msg->GetNpc(), to); break;
    default: break;
    }
}

void oCMobInter::SendStateChange(int from, int to) {
    bool sent = false;
    // Each user gets its own message, because StartStateChange plays the animation of the one
    // character it is given. With no user, a single message without a character moves the object
    // alone, as rewinding needs.
    for (oTMobSpot& spot : spots) {
        if (!spot.npc) continue;
        auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, spot.npc);
        message->from = from;
        message->to = to;
        SendToSelf(message, nullptr);
        sent = true;
    }
    if (sent) return;
    auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, nullptr);
    message->from = from;
    message->to = to;
    SendToSelf(message, nullptr);
}

// ---- animation names and changes -----------------------------------------------------------------

void oCMobInter::GetTransitionAniNames(int from, int to, zSTRING& mobAni, zSTRING& npcAni) {
    // State -1 means standing away from the object, where the object itself has nothing to play.
    // With the scheme "LEVER", -1 to 0 gives "T_LEVER_STAND_2_S0", 0 to 1 gives "T_S0_2_S1" for
    // the object and "T_LEVER_S0_2_S1" for the character, and 1 to -1 gives "T_LEVER_S1_2_STAND".
    const zSTRING scheme = GetSchemeName();
    if (from == -1) {
        mobAni.clear();
        npcAni = "T_" + scheme + "_STAND_2_S" + zSTRING(to);
    } else if (to == -1) {
        mobAni.clear();
        npcAni = "T_" + scheme + "_S" + zSTRING(from) + "_2_STAND";
    } else {
        mobAni = "T_S" + zSTRING(from) + "_2_S" + zSTRING(to);
        npcAni = "T_" + scheme + "_S" + zSTRING(from) + "_2_S" + zSTRING(to);
    }
}

void oCMobInter::PlayNpcAni(oCNpc* npc, const zSTRING& name) {
    zCModel* model = NpcModel(npc);
    zCModelAni* ani = FindAni(model, name);
    if (!ani) return;
    // The animation that follows the transition is remembered; once it plays, UpdateStateChange
    // and IsInState take the transition as finished.
    npcStateAni = FollowUpId(model, ani);
    if (ani->GetAniType() == zMDL_ANI_TYPE_COMB) {
        const float fireHeight = GetNodeWorldMatrix(zSTRING("BIP01 FIRE")).GetPosition().y;
        // The blend follows the height of the object's fire node over the character: 100 below
        // gives 0, level gives 0.5, 50 above gives 0.75, and 100 or more gives 1.
        blendWeight = std::clamp((fireHeight - npc->GetWorldPos().y + 100.0f) * 0.005f, 0.0f, 1.0f);
        model->PlayAni(ani);
        model->SetAniBlendCoords(ani->GetAniId(), 0.5f, blendWeight);
    } else if (!model->IsAniPlaying(ani)) {
        model->PlayAni(ani);
    }
    // A leaving animation is chained to the stand animation. The stand pose it ends in is what
    // tells UpdateStateChange that the user has left.
    const size_t at = name.find("2_STAND");
    if (at != zSTRING::npos && at > 0)
        if (oCAIHuman* controller = npc->QueryAniCtrl())
            controller->ChainAni(ani->GetAniId(), controller->GetStandAni());
}

void oCMobInter::StartStateChange(oCNpc* npc, int from, int to) {
    zSTRING mobAni, npcAni;
    GetTransitionAniNames(from, to, mobAni, npcAni);
    // With -1 there is nothing to wait for, so a missing animation, or one without a follow-up,
    // does not hold up the change.
    mobStateAni = -1;
    if (zCModel* model = GetModel()) {
        // For a player the object's speed factor is the inverse of the timer's motion factor, such
        // as 4 at a factor of 0.25. The test against 0 prevents a division by zero.
        if (npc && npc->IsAnyPlayer() && ztimer.motionFactor > 0.0f) model->speedFactor = 1.0f / ztimer.motionFactor;
        if (zCModelAni* ani = FindAni(model, mobAni); ani && !model->IsAniPlaying(ani)) {
            mobStateAni = FollowUpId(model, ani);
            model->PlayAni(ani);
        }
    }
    // Cleared first, because PlayNpcAni returns without setting it when the character lacks the
    // animation.
    npcStateAni = -1;
    if (NpcModel(npc)) PlayNpcAni(npc, npcAni);
    stateTarget = to;
    direction = 0;
    // Leaving or entering (-1) and a change to the same state keep direction at 0. 0 to 1 gives 1
    // (up), 1 to 0 gives 2 (down).
    if (from >= 0 && from <= stateNum && to >= 0 && to <= stateNum && from != to) direction = from < to ? 1 : 2;
    OnBeginStateChange(npc, from, to);
}

void oCMobInter::UpdateStateChange(oCNpc* npc) {
    if (npc) {
        // A user back in the stand pose has finished leaving. The pending change is closed without
        // its end hook, and StartLeave sends the message that ends the use.
        if (InStandPose(npc)) {
            state = stateTarget;
            StartLeave(npc, false);
            return;
        }
    } else {
        npcStateAni = -1;
    }
    if (state == stateTarget) return;
    // Both follow-up animations, the object's and then the user's, must be playing before the
    // state moves on. Until then each call returns here and tries again.
    if (mobStateAni != -1 && !PlaysId(GetModel(), mobStateAni)) return;
    zCModel* npcModel = NpcModel(npc);
    if (npcStateAni != -1 && !PlaysId(npcModel, npcStateAni)) return;
    if (npcModel && npcStateAni != -1)
        if (const zCModelAni* loop = npcModel->LookupAni(npcStateAni); loop && loop->GetAniType() == zMDL_ANI_TYPE_COMB)
            npcModel->SetAniBlendCoords(npcStateAni, 0.5f, blendWeight);
    // The hook runs before state is stored, and overrides count on seeing the old value. Without a
    // user it is not called, so a rewinding object moves back without triggers or script calls.
    if (npc) OnEndStateChange(npc, state, stateTarget);
    state = stateTarget;
}

void oCMobInter::OnEndStateChange(oCNpc* npc, int from, int to) {
    if (to == 1) OnTrigger(this, npc);
    else if (to == 0) OnUntrigger(this, npc);
    // The script function runs for steps up and for 1 to 0. A step from 2 to 1 fires the trigger
    // above but calls no script.
    if (from < to || (from == 1 && to == 0)) SendCallOnStateFunc(npc, to);
}

void oCMobInter::SendCallOnStateFunc(oCNpc* npc, int s) {
    if (onStateFunc.IsEmpty()) return;
    auto* message = new oCMobMsg(oCMobMsg::EV_CALLSCRIPT, npc);
    message->to = s;
    SendToSelf(message, this);
}

void oCMobInter::CallOnStateFunc(oCNpc* npc, int s) {
    zCScriptParser* parser = GameParser();
    if (!parser || onStateFunc.IsEmpty()) return;
    // The state is part of the function name: "USE_LEVER" in state 1 calls "USE_LEVER_S1". A name
    // the scripts do not know is skipped.
    const int function = parser->FindSymbolIndex((onStateFunc + "_S" + zSTRING(s)).Upper());
    if (function < 0) return;
    // SELF and ITEM are bound before the call and also when they are null, so the function does
    // not work with the instances of an earlier call.
    parser->BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
    oCItem* item = npc ? npc->QueryInteractItem() : nullptr;
    parser->BindInstance("ITEM", item ? item->GetScriptBlock() : nullptr);
    parser->CallScriptFunction(function);
}

bool oCMobInter::IsInState(oCNpc* npc, int s) {
    // Besides testing, a call without a character forgets the user's animation, which could not be
    // checked any more.
    if (!npc) npcStateAni = -1;
    // During a change state and stateTarget differ, so the object is in neither of the two states.
    if (state != s || stateTarget != s) return false;
    if (mobStateAni != -1 && !PlaysId(GetModel(), mobStateAni)) return false;
    if (npcStateAni != -1) return PlaysId(NpcModel(npc), npcStateAni);
    return true;
}

bool oCMobInter::CanChangeState(oCNpc* npc, int from, int to) {
    if (!IsInState(npc, from)) return false;
    // Only states 0..stateNum exist (-1 stands for leaving).
    if (to < -1 || to > stateNum) return false;
    // This test can change the player: starting from state 0 with a needed item that is not in
    // hand, one piece moves from the inventory to the hand. Without such an item the change is
    // refused.
    if (npc && npc->IsAnyPlayer() && from == 0 && to > 0) {
        const int item = GetUseWithItem();
        if (item >= 0) {
            oCItem* held = npc->QueryInteractItem();
            if (!npc->HoldsItemOfInstance(item) && !(held && held->GetInstanceIndex() == item)) {
                if (!npc->FindInventoryItem(item, 1)) return false;
                npc->AssignInteractItem(npc->WithdrawFromInventoryByInstance(item, 1));
            }
        }
    }
    zSTRING mobAni, npcAni;
    GetTransitionAniNames(from, to, mobAni, npcAni);
    const zCModelAni* ani = FindAni(GetModel(), mobAni);
    // The object's transition decides, and the character's is asked when the object has none, as
    // it is for leaving (-1). With neither, or with a disabled animation, the change is refused.
    if (!ani) ani = FindAni(NpcModel(npc), npcAni);
    return ani && ani->GetAniType() != zMDL_ANI_TYPE_DISABLED;
}

// ---- users -----------------------------------------------------------------------------------------------

oTMobSpot* oCMobInter::SpotOf(oCNpc* npc) {
    if (!npc) return nullptr;
    for (oTMobSpot& spot : spots)
        if (spot.npc == npc) return &spot;
    return nullptr;
}

bool oCMobInter::IsOccupiedBy(oCNpc* npc) { return SpotOf(npc) != nullptr; }

void oCMobInter::FreeSpot(oTMobSpot& spot) {
    if (!spot.npc) return;
    oCNpc* npc = spot.npc;
    // The spot is emptied before the release, which may destroy the character.
    spot.npc = nullptr;
    npc->Release();
}

void oCMobInter::StartInteraction(oCNpc* npc) {
    // A second start message for the same user ends here, so npcsCurrent counts each user once.
    if (!npc || IsOccupiedBy(npc)) return;
    mobStateAni = npcStateAni = -1;
    npc->AssignInteractMob(this);
    SetIgnoredByTraceRay(true);
    if (oCAIHuman* controller = npc->QueryAniCtrl()) controller->EndTurning();
    PrepareSpots();
    PlaceNpcAtSpot(npc);
    // The user stands in the object's reach: the two do not collide until
    // the user leaves.
    AddIgnoredVob(npc);
    if (zCModel* model = NpcModel(npc)) {
        zSTRING mobAni, npcAni;
        GetTransitionAniNames(-1, state, mobAni, npcAni);
        if (zCModelAni* enter = FindAni(model, npcAni)) model->PlayAni(enter);
        // The user counts as arrived when the loop of the current state plays, for example
        // "S_LEVER_S0"; IsInState waits for it.
        npcStateAni = model->ResolveAniName("S_" + GetSchemeName() + "_S" + zSTRING(state));
    }
    EnablePhysics(false);
    PutToSleep(false);
    SetNpcBodyState(npc);
    ++npcsCurrent;
    // An object found in its last state is worked downwards, any other upwards. With a stateNum of
    // 0 that gives 2, and Interact then lets the user leave from state 0.
    if (state == stateNum) direction = 2;
    else if (state >= 0) direction = 1;
}

// Leaving takes two calls. With playAni the leaving animation starts; once the user stands again,
// UpdateStateChange calls with false and the end message is sent.
void oCMobInter::StartLeave(oCNpc* npc, bool playAni) {
    if (playAni) {
        oCAIHuman* controller = npc ? npc->QueryAniCtrl() : nullptr;
        zCModel* model = NpcModel(npc);
        if (model && !(controller && PlaysId(model, controller->GetStandAni()))) {
            zSTRING mobAni, npcAni;
            GetTransitionAniNames(state, -1, mobAni, npcAni);
            PlayNpcAni(npc, npcAni);
            if (reservedNpc) reservedNpc->Release();
            reservedNpc = nullptr;
        }
    } else {
        auto* message = new oCMobMsg(oCMobMsg::EV_ENDINTERACTION, npc);
        message->from = state;
        message->to = -1;
        SendToSelf(message, npc);
    }
    direction = 0;
}

void oCMobInter::ReleaseUser(oCNpc* npc) {
    if (oCItem* item = npc->QueryInteractItem()) {
        // The extra reference keeps the item alive between leaving the hand and entering the
        // inventory.
        item->AddReference();
        npc->AssignInteractItem(nullptr);
        npc->StoreInInventory(item);
        item->Release();
    }
    if (npc->QueryInteractMob() == this) npc->AssignInteractMob(nullptr);
}

void oCMobInter::OnEndInteraction(oCNpc* npc) {
    // A repeated end message finds no spot and stops here, so npcsCurrent is not lowered twice for
    // one user.
    if (!IsOccupiedBy(npc)) return;
    // The spot may hold the last reference, and the character is still needed after FreeSpot.
    npc->AddReference();
    if (!InStandPose(npc)) {
        zSTRING mobAni, npcAni;
        GetTransitionAniNames(state, -1, mobAni, npcAni);
        PlayNpcAni(npc, npcAni);
    }
    for (oTMobSpot& spot : spots)
        if (spot.npc == npc) FreeSpot(spot);
    npc->ClearTilt();
    if (zCModel* model = NpcModel(npc)) model->DetachNodeVobs();
    // A rewinding object stays awake, since OnFrame has yet to step it back to state 0.
    if (!rewind) PutToSleep(true);
    ReleaseUser(npc);
    npc->AssignFocusVob(nullptr);
    npc->RestoreTorch();
    if (--npcsCurrent <= 0) {
        npcsCurrent = 0;
        SetIgnoredByTraceRay(false);
    }
    RemoveIgnoredVob(npc);
    if (reservedNpc) reservedNpc->Release();
    reservedNpc = nullptr;
    npc->Release();
}

void oCMobInter::BreakOffInteraction(oCNpc* npc) {
    if (!npc) return;
    npc->AddReference();
    oTMobSpot* spot = SpotOf(npc);
    // Remembered before the spot is freed: just a character that held a spot was counted, so
    // npcsCurrent must not drop for others.
    const bool held = spot != nullptr;
    zVECTOR3 spotPos{0, 0, 0};
    if (spot) {
        spotPos = spot->Position();
        FreeSpot(*spot);
    }
    if (zCModel* model = NpcModel(npc); model && model->GetNumActiveAnis() > 1) model->StopAnisInLayers(2, 256);
    ReleaseUser(npc);
    // Reset reads reservedNpc to choose the state it keeps, so the reservation is dropped after
    // it.
    Reset();
    if (reservedNpc) reservedNpc->Release();
    reservedNpc = nullptr;
    npc->ClearTilt();
    if (zCModel* model = NpcModel(npc)) model->DetachNodeVobs();
    if (held && returnToSpotOnBreak) {
        zCWorld* world = GetHomeWorld();
        const zVECTOR3 from = npc->GetWorldPos();
        // The character goes back to its spot when nothing but this object lies between, and where
        // SearchNpcPos finds a place near it.
        if (world && !world->RayCastAnyIgnoring(from, spotPos - from, this, 0)) {
            zVECTOR3 place = spotPos;
            if (npc->SearchNpcPos(place)) npc->SetWorldPos(place);
            npc->SetCollDet(true);
        }
    }
    if (held && --npcsCurrent <= 0) {
        npcsCurrent = 0;
        SetIgnoredByTraceRay(false);
        if (!rewind) PutToSleep(true);
    }
    RemoveIgnoredVob(npc);
    npc->Release();
}

void oCMobInter::Reset() {
    if (!rewind) {
        int kept = 0;
        // State 0 is the normal result. The current state is kept when the reserving character has
        // an animation leading from standing into it, such as "T_STAND_2_S1" for state 1. A
        // rewinding object skips all this and keeps its state, to be stepped down by OnFrame.
        if (reservedNpc && state > 0 && FindAni(NpcModel(reservedNpc), "T_STAND_2_S" + zSTRING(state))) kept = state;
        PlayMobAni("S_S" + zSTRING(kept));
        state = stateTarget = kept;
    }
    direction = state > 0 ? 2 : 0;
}

void oCMobInter::OnFrame() {
    if (!rewind || npcsCurrent != 0) return;
    npcStateAni = -1;
    UpdateStateChange(nullptr);
    // CanChangeState fails while the last step is still running, so an unused object goes down one
    // state at a time, 2 to 1 to 0, and then sleeps.
    if (state > 0 && CanChangeState(nullptr, state, state - 1)) SendStateChange(state, state - 1);
    if (IsInState(nullptr, 0)) PutToSleep(true);
}

// ---- the player's keys -------------------------------------------------------------------------------

void oCMobInter::Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) {
    (void)left, (void)right;
    // A pending change is settled first, so that the keys below are tested against the current
    // state. A null character ends at the next test.
    UpdateStateChange(npc);
    if (!IsOccupiedBy(npc)) return;
    if (!npc->IsAnyPlayer() && npc->IsMoveLocked()) return;
    // The user's animations may move items between its hands meanwhile.
    npc->ProcessAniEventTags();
    if (state < 0 || npcsCurrent < npcsNeeded) return;
    if (action && !forward && !backward) {
        // With the action key alone, a middle state moves up when no direction is set yet.
        if (direction == 0 && state > 0 && state < stateNum && CanChangeState(npc, state, state + 1)) {
            SendStateChange(state, state + 1);
            direction = 1;
            return;
        }
        // In the last state, reached going up and with no way to leave from it, a held action key
        // turns the object round, one state down.
        if (state == stateNum && direction == 1 && !CanChangeState(npc, state, -1) &&
            CanChangeState(npc, state, state - 1) && KeyHeld(kLogicalKeyAction)) {
            SendStateChange(state, state - 1);
            direction = 2;
            return;
        }
    }
    if (npc->QueryInventory().IsOpen()) return;
    if (forward) {
        if (state == stateNum) {
            // Forward in the last state leaves the object if an animation allows it, and otherwise
            // steps back down.
            if (CanChangeState(npc, state, -1)) {
                StartLeave(npc, true);
            } else if (CanChangeState(npc, state, state - 1)) {
                SendStateChange(state, state - 1);
                direction = 2;
            }
            return;
        }
        // When the up key is not really held, as with a forward made up by UseMobToState, control
        // goes on to the direction steps below.
        if (CanChangeState(npc, state, state + 1) && KeyHeld(kLogicalKeyUp)) {
            SendStateChange(state, state + 1);
            direction = 1;
            return;
        }
    }
    if (backward) {
        if (state == 0 && CanChangeState(npc, 0, -1)) {
            StartLeave(npc, true);
        } else if (CanChangeState(npc, state, state - 1)) {
            SendStateChange(state, state - 1);
            direction = 2;
        }
        return;
    }
    // Without a key the object carries on the way it was going: up to stateNum or down to 0, one
    // step per finished change, and then the user leaves. A direction of 0 waits for a key.
    if (direction == 1) {
        if (state == stateNum && CanChangeState(npc, state, -1)) StartLeave(npc, true);
        else if (CanChangeState(npc, state, state + 1)) SendStateChange(state, state + 1);
    } else if (direction == 2) {
        if (state == 0 && CanChangeState(npc, 0, -1)) StartLeave(npc, true);
        else if (CanChangeState(npc, state, state - 1)) SendStateChange(state, state - 1);
    }
}

// ---- NPC control ------------------------------------------------------------------------------------

bool oCMobInter::UseMobToState(oCNpc* npc, int target) {
    if (!npc) return false;
    if (!IsOccupiedBy(npc) && CanInteractWith(npc) && (target > 0 || (target == 0 && state > 0))) {
        SendToSelf(new oCMobMsg(oCMobMsg::EV_STARTINTERACTION, npc), npc);
        return false;
    }
    // A target beyond the last state means the last state: 5 with a stateNum of 1 becomes 1.
    target = std::min(target, stateNum);
    if (target == -1) {
        if (InStandPose(npc) && (state == 0 || state == stateNum)) {
            auto* message = new oCMobMsg(oCMobMsg::EV_ENDINTERACTION, npc);
            message->from = state;
            message->to = -1;
            SendToSelf(message, npc);
            return true;
        }
        if (state > 0 && IsInState(npc, state) && CanChangeState(npc, state, -1)) {
            auto* message = new oCMobMsg(oCMobMsg::EV_ENDINTERACTION, npc);
            message->from = state;
            message->to = -1;
            SendToSelf(message, npc);
            return false;
        }
    }
    if (IsOccupiedBy(npc)) {
        UpdateStateChange(npc);
        if (IsInState(npc, target)) return true;
        // The target is turned into keys: state 0 with target 1 presses forward, state 1 with
        // target 0 backward. For leaving from state 0 (target -1) just backward is set, which
        // makes Interact start the leaving animation.
        Interact(npc, state != 0 || target != -1, state<target, state> target, false, false);
        return false;
    }
    return target == -1 && state == -1;
}
