// oCNpc: dying, being knocked out, and breaking off whatever the NPC does.
// The damage pipeline, drowning and the dead step of the animation
// controller end here: the NPC stops its actions, drops what its hands
// hold, enters the dead or unconscious body and AI state, tells the NPCs
// around, and a dead NPC that asks for it is scheduled to come back.
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobInter.h"
#include "game/items/oStealContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oSpawn.h"

namespace {

enum : int {
    PERC_ASSESSMURDER = 6,
    PERC_ASSESSDEFEAT = 7,
};

const char* const kWoundedAnis[] = {"T_STAND_2_WOUNDED", "T_STAND_2_WOUNDEDB", "S_WOUNDED",     "S_WOUNDEDB",
                                    "T_WOUNDED_2_DEAD",  "T_WOUNDEDB_2_DEADB", "T_WOUNDED_TRY", "T_WOUNDEDB_TRY"};

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Starts the built-in AI state with OTHER bound to `other`; OTHER holds
// what it held before once the state has started.
void BeginStateWithOther(oCNpc& npc, int stateId, oCNpc* other) {
    zCScriptParser* parser = GameParser();
    zCScriptSymbol* symbol = parser ? parser->FindSymbol("OTHER") : nullptr;
    zCScriptBlock* saved = symbol ? symbol->GetBoundObject() : nullptr;
    if (parser) parser->BindInstance("OTHER", other ? other->GetScriptBlock() : nullptr);
    npc.state.BeginState(stateId, false, false);
    if (parser) parser->BindInstance("OTHER", saved);
}

// Queues a high-priority animation that ignores the overlays.
void QueueAniNoOverlay(oCNpc& npc, const char* name) {
    auto* message = new oCMsgConversation(oCMsgConversation::EV_PLAYANI_NOOVERLAY, zSTRING(name));
    message->SetHighPriority(1);
    npc.GetEventManager()->ReceiveMessage(message, &npc);
}

// The player's screens, exchange and open chest close, and the move lock goes.
void ClosePlayerSide(oCNpc& npc) {
    if (!npc.IsAnyPlayer()) return;
    if (auto* chest = zDYNAMIC_CAST<oCMobContainer>(npc.QueryInteractMob())) chest->Close(&npc);
    npc.CloseInventoryScreens();
    npc.AssignMoveLock(false);
}

}  // namespace

zSTRING oCNpc::QueryInteractMobSchemeName() const { return interactMob ? interactMob->GetScemeName() : zSTRING(); }

void oCNpc::BreakOffActivities(bool onlyInterruptable, bool closeSpellBook) {
    oCStealContainer::EndSessionOfThief(this);
    oCAIHuman* ai = anictrl;
    if (!ai) return;
    ai->AddReference();
    if (ai->GetActionMode() != oCAniCtrl_Human::ANI_ACTION_SWIM &&
        ai->GetActionMode() != oCAniCtrl_Human::ANI_ACTION_DIVE)
        ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_STAND);
    const bool interruptOverride = scriptBlock.GetInt(OFS_BSINTERRUPTOVERRIDE) != 0;
    // The controller's pending actions: a queued combo strike and a queued jump.
    if (!interruptOverride) {
        ai->ClearNextHit();
        ai->jumpRequest = 0;
    }

    if (spellBook && (closeSpellBook || (!IsAnyPlayer() && !interruptOverride))) {
        if (spellBook->GetSelectedSpellState() == 3) spellBook->StowSelectedSpell();
        if (QueryFightMode() != NPC_WEAPON_MAG) spellBook->StartClose(true);
    }

    if (interactMob && (!onlyInterruptable || IsBodyStateBreakable())) {
        // The object lets the NPC go (spot, reservation, interaction item),
        // and the controller stops ignoring it.
        oCMobInter* mob = interactMob;
        mob->AddReference();
        mob->BreakOffInteraction(this);
        ai->RemoveIgnoredVob(mob);
        AssignInteractMob(nullptr);
        mob->Release();
        ai->PlaceInStandAni(true);
    }
    if (interactItem) {
        AssignInteractItem(nullptr);
        ai->PlaceInStandAni(true);
        interactItemCurrentState = -1;
    }

    EnsureModel();
    if (zCModel* model = FetchModel()) {
        model->StopAnisInLayers(2, 1000);
        model->speedFactor = 1.0f;
    }
    HaltHeadMorph(kVisemeAni);
    ClearTalkPartner();
    StopAllVoices();
    if (!(state.GetCurrentState().valid && state.GetCurrentState().name == "ZS_ASSESSGIVENITEM")) EndExchangeSession();
    RbtReset();
    ai->ResetTilt();
    // A change between walk modes under way is given up: the NPC stands.
    const int walkChange = ai->GetWalkTransitionAni();
    if (walkChange >= 0 && ai->IsAniIdActive(walkChange)) StandUp(true, true);
    ai->Release();
}

void oCNpc::DropHandItemsAndSettle() {
    RemoveFromSlot("ZS_RIGHTHAND", 1);
    RemoveFromSlot("ZS_LEFTHAND", 1);
    if (GetHitpoints() < 1 || !anictrl) return;
    const int water = anictrl->QueryWaterState();
    if (water == 2) {
        anictrl->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_SWIM);
        anictrl->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_SWIM);
    } else {
        anictrl->SelectWalkMode(water == 1 ? oCAniCtrl_Human::ANI_WALKMODE_WALK : oCAniCtrl_Human::ANI_WALKMODE_RUN);
    }
    anictrl->StartStandAni();
}

void oCNpc::EnterDeath(oCNpc* killer) {
    oCStealContainer::EndSessionOfThief(this);
    ClosePlayerSide(*this);
    BreakOffActivities(false, true);
    HaltHeadMorph(kVisemeAni);
    if (anictrl) anictrl->SetAlignMode(1);
    if (IsAnyPlayer()) AssignFocusVob(nullptr);
    DropHandItemsAndSettle();
    if (!IsCreatureGuild()) AssignFightMode(NPC_WEAPON_NONE);
    ExtinguishBurning();
    // The effects the animations started by handle stop emitting with the life.
    if (zCModel* model = FetchModel()) model->StopHandleEffects();
    if (anictrl) anictrl->EndTurnAnis();
    EnterBodyState(BS_DEAD);
    ClearPerceptions();
    if (!state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD))
        BeginStateWithOther(*this, oCNpc_States::NPC_AISTATE_DEAD, killer);
    EnablePhysics(true);
    if (killer) BroadcastPerception(PERC_ASSESSMURDER, killer, this);

    if (stateFlags & STATE_RESPAWN) {
        oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
        const int hours = scriptBlock.GetInt(OFS_RESPAWNTIME);
        if (spawner && instanceIndex >= 0) {
            const float delay = static_cast<float>(hours) * kRespawnClockPerHour;
            if (oCNpc* next = spawner->InsertNpcByInstance(instanceIndex, GetSpawnPointName(), delay)) {
                next->AssignStateFlags(STATE_RESPAWN, true);
                next->AssignStateFlags(STATE_CONSTRUCTED, false);
                next->GetScriptBlock()->SetInt(OFS_RESPAWNTIME, hours);
            }
        }
        stateFlags &= ~STATE_RESPAWN;
    }
    SetHitpoints(0);
}

void oCNpc::DropUnconscious(float azimuth, oCNpc* attacker) {
    if (state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS)) return;
    ClosePlayerSide(*this);
    HaltHeadMorph(kVisemeAni);
    DropHandItemsAndSettle();
    AssignFightMode(NPC_WEAPON_NONE);
    SetHitpoints(1);
    EnterBodyState(BS_UNCONSCIOUS);
    // The damage pipeline and the script's reactions read the index until
    // the state machine has started the state.
    AssignAIStateIndex(oCNpc_States::NPC_AISTATE_UNCONSCIOUS);
    zCScriptParser* parser = GameParser();
    if (parser) parser->BindInstance("OTHER", attacker ? attacker->GetScriptBlock() : nullptr);
    state.BeginState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS, false, false);
    // Once the state machine holds the state, it alone says how long the
    // NPC lies: a stand-in left behind would keep it unfit after it is up.
    if (state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS)) AssignAIStateIndex(0);
    const int whole = static_cast<int>(azimuth);
    QueueAniNoOverlay(*this, (whole > 90 || whole < -90) ? "T_STAND_2_WOUNDED" : "T_STAND_2_WOUNDEDB");
    if (attacker) BroadcastPerception(PERC_ASSESSDEFEAT, attacker, this);
    if (IsAnyPlayer()) {
        oCFocusMode::Activate(0);
        CloseInventoryScreens();
    }
}

void oCNpc::EnsureWoundedAni() {
    EnsureModel();
    zCModel* model = FetchModel();
    if (!model) return;
    for (const char* name : kWoundedAnis)
        if (model->IsAniPlaying(model->LookupAni(model->ResolveAniName(name)))) return;
    QueueAniNoOverlay(*this, "T_STAND_2_WOUNDEDB");
}
