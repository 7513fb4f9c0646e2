// The NPC services the damage stages call, in the least form that does what
// the stages rely on: interrupting an NPC, the damage, defeat and murder
// perceptions, dropping unconscious and dying. The AI states they start are
// the script functions "ZS_UNCONSCIOUS" and "ZS_DEAD", called once.
#include "engine/audio/zSound.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage_internal.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

// Takes an NPC out of action in three degrees: interrupted, knocked out, or dead. DropUnconscious
// and EnterDeath change the NPC first, then start the matching script state through CallState, and
// then tell the surroundings through a perception if there is someone to blame. The script calls
// share one parser, so OTHER is saved and put back around them. A repeated knock-out returns at
// once, while a repeated death runs the cleanup again but neither the script state nor the
// perception.
enum : int {
    PERC_ASSESSMURDER = 6,
    PERC_ASSESSDEFEAT = 7,
};

zCScriptBlock* BlockOf(oCNpc* npc) { return npc ? npc->GetScriptBlock() : nullptr; }

// Calls a script function with SELF, OTHER and (when given) VICTIM bound;
// OTHER is bound back to what it held before.
void CallReaction(int function, oCNpc& self, oCNpc* other, oCNpc* victim) {
    zCScriptParser* parser = oDamageStage::GameParser();
    // An index of 0 or below counts as no function, and then nothing is bound either.
    if (!parser || function <= 0) return;
    zCScriptSymbol* otherSymbol = parser->FindSymbol("OTHER");
    // Must be read before the binding below overwrites it. SELF and VICTIM are not put back after
    // the call.
    const int32_t savedOther = otherSymbol ? otherSymbol->GetAddressWord() : 0;
    parser->BindInstance("SELF", self.GetScriptBlock());
    parser->BindInstance("OTHER", BlockOf(other));
    if (victim) parser->BindInstance("VICTIM", victim->GetScriptBlock());
    parser->CallScriptFunction(function);
    if (otherSymbol) otherSymbol->SetAddressWord(savedOther);
}

void CallState(oCNpc& npc, const char* state, oCNpc* other) {
    zCScriptParser* parser = oDamageStage::GameParser();
    if (parser) CallReaction(parser->FindSymbolIndex(state), npc, other, nullptr);
}

void PlayerSideClosing(oCNpc& npc) {
    if (!npc.IsAnyPlayer()) return;
    npc.CloseInventoryScreens();
    npc.AssignMoveLock(false);
}

}  // namespace

void oDamageNpc::BreakOffActivities(oCNpc& npc, bool, bool closeSpellBook) {
    oCAIHuman* ai = npc.QueryAniCtrl();
    if (!ai) return;
    // Swimmers and divers keep their action mode; only the other modes fall back to standing.
    if (ai->GetActionMode() != oCAniCtrl_Human::ANI_ACTION_SWIM &&
        ai->GetActionMode() != oCAniCtrl_Human::ANI_ACTION_DIVE)
        ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_STAND);
    const bool interruptOverride = npc.GetScriptBlock()->GetInt(oCNpc::OFS_BSINTERRUPTOVERRIDE) != 0;
    if (oCSpellBook* book = npc.QuerySpellBook()) {
        // With closeSpellBook set, the spell may be stowed for anyone. Without it, a player keeps
        // the spell, and so does an NPC whose script sets the interrupt override.
        if (closeSpellBook || (!npc.IsAnyPlayer() && !interruptOverride)) {
            if (book->GetSelectedSpellState() == 3) book->StowSelectedSpell();
        }
    }
    if (zCModel* model = npc.FetchModel()) model->StopAnisInLayers(2, 1000);
    npc.HaltHeadMorph(oCNpc::kVisemeAni);
    npc.StopAllVoices();
    npc.EndExchangeSession();
}

void oDamageNpc::DropUnconscious(oCNpc& npc, float azimuth, oCNpc* attacker) {
    if (npc.IsUnconscious()) return;
    PlayerSideClosing(npc);
    npc.HaltHeadMorph(oCNpc::kVisemeAni);
    npc.AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    // One point is left because the NPC is down, not dead; EnterDeath is what sets 0.
    npc.SetHitpoints(1);
    npc.EnterBodyState(oCNpc::BS_UNCONSCIOUS);
    npc.AssignAIStateIndex(-4);
    CallState(npc, "ZS_UNCONSCIOUS", attacker);
    const int whole = static_cast<int>(azimuth);
    // The cast cuts off the fraction, so 90.9 becomes 90 and still picks T_STAND_2_WOUNDEDB, while
    // 91 or -91 picks T_STAND_2_WOUNDED.
    const char* ani = (whole > 90 || whole < -90) ? "T_STAND_2_WOUNDED" : "T_STAND_2_WOUNDEDB";
    auto* fall = new oCMsgConversation(oCMsgConversation::EV_PLAYANI_NOOVERLAY, zSTRING(ani));
    fall->SetHighPriority(1);
    npc.GetEventManager()->ReceiveMessage(fall, &npc);
    if (attacker) npc.BroadcastPerception(PERC_ASSESSDEFEAT, attacker, &npc);
    if (npc.IsAnyPlayer()) npc.CloseInventoryScreens();
}

void oDamageNpc::EnterDeath(oCNpc& npc, oCNpc* killer) {
    // Has to be read before EnterBodyState below, after which a first death could no longer be
    // told from a repeated one.
    const bool alreadyDead = npc.QueryBodyState() == oCNpc::BS_DEAD;
    PlayerSideClosing(npc);
    BreakOffActivities(npc, false, true);
    if (oCAIHuman* ai = npc.QueryAniCtrl()) ai->SetAlignMode(1);
    if (npc.IsAnyPlayer()) npc.AssignFocusVob(nullptr);
    if (!npc.IsCreatureGuild()) npc.AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    npc.AlterBodyStateBits(0, oCNpc::BS_MOD_BURNING);
    npc.EnterBodyState(oCNpc::BS_DEAD);
    if (!alreadyDead) {
        CallState(npc, "ZS_DEAD", killer);
        if (killer) npc.BroadcastPerception(PERC_ASSESSMURDER, killer, &npc);
    }
    // Comes after the script state and the murder broadcast, so both still run with the NPC's
    // perceptions as they were. Kind 0 is left out.
    for (int kind = 1; kind < oCNpc::kNumPerceptions; ++kind) npc.DisablePerception(kind);
    npc.SetHitpoints(0);
}
