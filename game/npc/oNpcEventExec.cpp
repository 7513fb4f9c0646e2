// The NPC event-message executor: every message an NPC's event manager hands
// over runs here. It may be skipped (the developers' message skip interval),
// the NPC gets its human AI when it lacks one, the message's class and
// subtype pick the row, the row's handler runs and its answer decides
// whether the message is finished (marked deleted) or stays queued for the
// next frame.
#include "game/npc/oNpcEventExec.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zCCSCutscene.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oNpc_States.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oRtnManager.h"
#include "game/session/oWorld.h"

#include <vector>

// Zero runs every message, a negative value drops every message, and a positive value is an
// interval in milliseconds during which messages are dropped until messageSkipTimer has passed it.
float oCNpc::messageSkipTime = 0.0f;
// Shared by all NPCs like the interval itself, and moved on by AdvanceMessageSkipTimer.
float oCNpc::messageSkipTimer = 0.0f;

namespace {

// Rows are indexed directly by subtype and neither Fill nor Set checks the index, so this must be
// at least as large as the biggest subtype count of any message class.
constexpr int kMaxSubTypes = 24;

// Only the first count rows are in use; FindRow refuses a subtype at or above it.
struct ClassRows {
    int count = 0;
    oCNpcEventTable::Row rows[kMaxSubTypes];
};

// ---- helpers ---------------------------------------------------------------------------------

oCNpc* TargetNpc(oCMsgConversation& msg) { return zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get()); }

bool HasCutscene(zCVob* vob) {
    zCEventManager* manager = vob ? vob->GetEventManager(1) : nullptr;
    return manager && manager->HasCutscene();
}

// Calls a script function with SELF bound to the NPC (and OTHER to the
// player when asked); a name the script lacks calls nothing.
void CallWithSelf(oCNpc& npc, int function, const zSTRING& name, bool bindOther) {
    if (!ogame) return;
    zCScriptParser& parser = ogame->GetGameParser();
    // The parser's instances are shared by all callers, so SELF is bound anew before each call.
    parser.BindInstance("SELF", npc.GetScriptBlock());
    if (bindOther) {
        oCNpc* player = oCGame::GetHero();
        // Without a player OTHER is cleared, so the script does not see whoever was bound before.
        parser.BindInstance("OTHER", player ? player->GetScriptBlock() : nullptr);
    }
    // A valid index wins over the name. The name is looked up only for a negative index, and if
    // that stays negative nothing is called, though the bindings have been made.
    if (function < 0 && !name.IsEmpty()) function = parser.FindSymbolIndex(name);
    if (function >= 0) parser.CallScriptFunction(function);
}

// ---- cutscene messages -----------------------------------------------------------------------

int CutsceneStop(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<zCEvMsgCutscene&>(message);
    // A spoken line only has its output stopped; the NPC is not made to stand up, as it is for
    // other cutscenes.
    if (msg.isOutputUnit) {
        npc.StopDialogueOutput();
        return 1;
    }
    if (npc.IsFitForAction()) npc.StandUp(false, true);
    return 1;
}

int CutsceneStart(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<zCEvMsgCutscene&>(message);
    // The main role of a global cutscene stops the player where he stands.
    oCNpc* player = oCGame::GetHero();
    if (msg.isMainRole && msg.isGlobal && player && npc.IsFitForAction()) {
        player->CloseInventoryScreens();
        player->CloseStealContainer();
        if (oCAIHuman* ai = player->QueryAniCtrl()) ai->EndTurning();
        player->StandUp(false, true);
    }
    // An NPC that is in no world is activated first: at its routine's position if it has a routine
    // and a routine manager exists, otherwise at the position of its AI state.
    if (!npc.GetHomeWorld()) {
        oCRtnManager* routines = ogame ? ogame->GetRoutineManager() : nullptr;
        npc.Activate(npc.hasRoutine && routines ? routines->GetRoutinePos(&npc) : npc.GetAIStatePos());
    }
    // Spoken lines leave the senses alone. For other cutscenes the old perceptions go first, then
    // the script function may set new ones, but not for a global cutscene.
    if (!msg.isOutputUnit) {
        npc.ClearPerceptions();
        npc.AssignFocusVob(nullptr);
        npc.ClearVobList();
        if (!msg.isGlobal) CallWithSelf(npc, -1, "B_SETCUTSCENEPERCEPTIONS", false);
    }
    return 1;
}

// ---- damage messages -------------------------------------------------------------------------

int DamageOnce(oCNpc& npc, zCEventMessage& message) { return npc.EV_DamageOnce(static_cast<oCMsgDamage&>(message)); }

int DamagePerFrame(oCNpc& npc, zCEventMessage& message) {
    return npc.EV_DamagePerFrame(static_cast<oCMsgDamage&>(message));
}

// ---- attack messages ---------------------------------------------------------------------------

int Defend(oCNpc& npc, zCEventMessage&) {
    // A handshake with the code that carries out the defence: the request is raised on each call
    // until defendDone is seen. Both flags are then cleared, so the next defend message does not
    // find an old answer and finish at once.
    npc.defendRequest = true;
    if (!npc.defendDone) return 0;
    npc.defendRequest = false;
    npc.defendDone = false;
    return 1;
}

// ---- conversation messages -------------------------------------------------------------------

int PlayAniSound(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgConversation&>(message);
    zCModel* model = npc.FetchModel();
    // The gesture starts on the first call only; its id is kept in the message so that a later
    // frame can end it.
    if (!msg.IsInUse()) msg.aniId = npc.StartDialogGesture();
    // The sound part is borrowed from the table's own play-sound row and called with this same
    // message, so both subtypes share one sound handler.
    const oTNpcMsgHandler sound =
        oCNpcEventTable::GetRow(oMSGCLASS_CONVERSATION, oCMsgConversation::EV_PLAYSOUND).handler;
    // The gesture lasts as long as the sound: once the sound handler answers finished, or there is
    // none, the animation is blended out and the message ends.
    if (!sound || sound(npc, message)) {
        if (model && msg.aniId >= 0) model->BlendOutAniById(msg.aniId);
        return 1;
    }
    // Set after the sound handler has run, so on the first call that handler sees the flag as the
    // message brought it.
    msg.SetInUse(1);
    return 0;
}

// The named cutscene, with the NPC in its main role, goes to the cutscene
// player of the NPC's world (nothing happens outside a world).
int StartCutscene(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgConversation&>(message);
    // The completed file name is written back into the message. An empty name stays empty and
    // starts nothing.
    msg.name = oCNpcEventTable::CutsceneFileName(msg.name);
    if (!msg.name.IsEmpty()) npc.state.StartCutscene(msg.name);
    return 1;
}

int WaitTillEnd(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgConversation&>(message);
    // The wait is for another NPC. A missing target, or one that is not an NPC, ends it at once,
    // so the queue cannot hang on it.
    oCNpc* target = TargetNpc(msg);
    if (!target) return 1;
    if (oCAIHuman* ai = npc.QueryAniCtrl()) {
        ai->EndTurning();
        if (npc.IsAnyPlayer()) npc.StandUp(false, true);
    }
    zCEventManager* manager = target->GetEventManager(1);
    if (!manager) return 1;
    // The linked message is used only to look it up in the target's queue. Once it is no longer
    // found there, it counts as done.
    auto* awaited = static_cast<zCEventMessage*>(msg.linkedObject);
    // A cutscene at the target prolongs the wait even when no message is linked or the linked one
    // is already gone.
    const bool waiting = (awaited && manager->ContainsMessage(awaited)) || manager->HasCutscene();
    return waiting ? 0 : 1;
}

// The first call opens the dialogue and marks the message in use; each later call updates the
// dialogue once and finishes when the manager says so.
int ProcessInfos(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgConversation&>(message);
    oCDialogueManager* dialogue = ogame ? ogame->GetDialogueManager() : nullptr;
    if (!msg.IsInUse()) {
        // A cutscene on either side cancels the talk before it begins. This is not tested again
        // once the dialogue runs.
        if (HasCutscene(&npc) || HasCutscene(TargetNpc(msg))) return 1;
        if (!dialogue) return 1;
        dialogue->SetNpc(TargetNpc(msg));
        // Nobody to talk with: the message ends.
        if (dialogue->HasFinished()) return 1;
        msg.SetInUse(1);
        return 0;
    }
    if (!dialogue) return 1;
    dialogue->Update();
    return dialogue->HasFinished() ? 1 : 0;
}

int PlayFaceAni(oCNpc& npc, zCEventMessage& message) {
    npc.RunHeadMorph(static_cast<oCMsgConversation&>(message).name, 1.0f, -2.0f);
    return 1;
}

int StopProcessInfos(oCNpc& npc, zCEventMessage&) {
    if (ogame) ogame->GetDialogueManager()->Exit();
    npc.ClearTalkPartner();
    return 1;
}

// ---- equipment messages ------------------------------------------------------------------------------

oCItem* SlotItemOr(const oCNpc& npc, const char* first, const char* second) {
    // The second slot is asked only when the first is empty, so one item at most comes back.
    oCItem* item = npc.QuerySlotItem(first);
    return item ? item : npc.QuerySlotItem(second);
}

// The melee and ranged weapons on the body come off (the toggle takes off
// what is equipped).
int UnequipWeapons(oCNpc& npc, zCEventMessage&) {
    if (oCItem* melee = SlotItemOr(npc, "ZS_SWORD", "ZS_LONGSWORD")) npc.EquipMeleeWeapon(melee);
    // The ranged weapon goes through the same call as the melee one, despite the method's name.
    if (oCItem* ranged = SlotItemOr(npc, "ZS_BOW", "ZS_CROSSBOW")) npc.EquipMeleeWeapon(ranged);
    return 1;
}

int UnequipArmor(oCNpc& npc, zCEventMessage&) {
    if (oCItem* armor = npc.QuerySlotItem("ZS_TORSO")) npc.WearItem(armor);
    return 1;
}

// The carried armour of the message's instance name is worn when it suits.
int EquipArmor(oCNpc& npc, zCEventMessage& message) {
    oCItem* armor = npc.FindInventoryItemByName(message.GetObjectName(), 1);
    // All three conditions must hold; a missing item, one that is not armour or one the NPC cannot
    // use leaves the clothing unchanged and the message still ends.
    if (armor && armor->TestFlags(oCItem::ITEM_ARMOR) && npc.CanUseItem(armor)) npc.WearItem(armor);
    return 1;
}

// ---- manipulation messages -----------------------------------------------------------------------

int CallScript(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgManipulate&>(message);
    // The target state serves as a function index. When it is negative the scheme name is looked
    // up in its place, and an empty name then calls nothing.
    CallWithSelf(npc, msg.targetState >= 0 ? msg.targetState : -1, msg.schemeName, true);
    return 1;
}

// The item an animation brings into play goes from the pack into the named
// body slot.
int InsertInteractItem(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgManipulate&>(message);
    oCItem* item = npc.QueryInteractItem();
    if (!item || msg.slotName.IsEmpty()) return 1;
    // An item already in the wanted slot is left there, so a repeated message does not insert it a
    // second time.
    if (npc.QuerySlotItem(msg.slotName) == item) return 1;
    if (npc.QueryInventory().FindSame(item, 1)) {
        // What comes out of the pack need not be the same object that was looked for, so the
        // interact item is set to the returned one. It may also be null, which is why it is tested
        // again before going into the slot.
        item = npc.WithdrawFromInventory(item, 1);
        npc.AssignInteractItem(item);
    }
    if (item) npc.PutInSlot(msg.slotName, item, false);
    return 1;
}

int RemoveInteractItem(oCNpc& npc, zCEventMessage&) {
    npc.AssignInteractItem(nullptr);
    return 1;
}

int UseMobWithItem(oCNpc& npc, zCEventMessage& message) {
    // A target that is not an item casts to null and so clears the interact item.
    npc.AssignInteractItem(zDYNAMIC_CAST<oCItem>(static_cast<oCMsgManipulate&>(message).targetVob.Get()));
    return 1;
}

// The inventory screen's use key and the scripts: the item (by vob, else by
// instance name from the pack) is put on or taken off.
int EquipItemRow(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgManipulate&>(message);
    oCItem* item = zDYNAMIC_CAST<oCItem>(msg.targetVob.Get());
    // The name counts only when the message has no target object; a target that is not an item
    // does not fall back to it. The item found is stored in the message as its target.
    if (!msg.targetVob.Get() && !msg.schemeName.IsEmpty()) {
        item = npc.FindInventoryItemByName(msg.schemeName, 1);
        msg.targetVob.Set(item);
    }
    if (!item) return 1;
    // An item already active skips the usability test, so it can still be taken off when the NPC
    // no longer meets its conditions. For an unusable item the player gets a refusal, while other
    // NPCs toggle it all the same.
    if (item->TestFlags(oCItem::ITEM_ACTIVE) || npc.CanUseItem(item)) npc.ToggleEquipped(item);
    else if (npc.IsAnyPlayer()) npc.OutputCannotUseItem();
    else npc.ToggleEquipped(item);
    return 1;
}

// ---- state messages ----------------------------------------------------------------------------------

int Wait(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgState&>(message);
    npc.StopWalkingAndTurning();
    // The remaining time is counted down in the message itself. With 100 ms left and frames of 40
    // ms it goes to 60, 20 and -20, and the third call finishes. Exactly zero waits one frame
    // more.
    msg.time -= ztimer.frameMillis;
    return msg.time < 0.0f ? 1 : 0;
}

// An AI state starts: the queue goes, OTHER and VICTIM are bound, the
// walk ends, and the state (or, without one, the routine's) begins.
int StartState(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgState&>(message);
    // The hour field carries the script function's index for this subtype, not a time of day.
    // These values are read before the queue is flushed further down.
    const int function = msg.hour;
    const bool endOld = msg.endOldState, inRoutine = msg.inRoutine;
    if (!msg.waypointName.empty()) npc.SetWaypointName(msg.waypointName);
    if (ogame) {
        zCScriptParser& parser = ogame->GetGameParser();
        // Both names are bound on every start. A handle that is empty or not an NPC binds null, so
        // no binding from an earlier state is left over.
        for (const auto& [name, handle] : {std::pair<const char*, zCVob*>{"OTHER", msg.other.Get()},
                                           std::pair<const char*, zCVob*>{"VICTIM", msg.victim.Get()}}) {
            auto* bound = handle ? zDYNAMIC_CAST<oCNpc>(handle) : nullptr;
            parser.BindInstance(name, bound ? bound->GetScriptBlock() : nullptr);
        }
    }
    // The flush can also drop this very message, which the executor's extra reference keeps alive.
    // That is why its row is of the outcome that does not mark it afterwards.
    if (zCEventManager* events = npc.GetEventManager(1)) events->FlushMessages();
    if (oCAIHuman* ai = npc.QueryAniCtrl()) {
        ai->ReturnToStand();
        ai->StopTurnLayer();
    }
    npc.ForgetLookAndPoint();
    // Index 0 counts as no function here: zero and negative values clear the AI states and return
    // the NPC to its routine.
    if (function > 0) {
        npc.state.BeginState(function, endOld, inRoutine);
    } else {
        npc.state.ClearAIStates();
        npc.state.EnterRoutineState(true);
    }
    return 1;
}

// Every living NPC around (the cube of the message's radius) starts the
// message's state.
int SetNpcsToState(oCNpc& npc, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgState&>(message);
    std::vector<zCVob*> found;
    npc.GatherVobsAround(found, static_cast<float>(msg.radius));
    // The list is finished before the first state starts, and it keeps handles rather than raw
    // pointers. Each one is resolved and cast again just before use, since starting one NPC's
    // state may affect the others.
    std::vector<zCVobHandle> others;
    for (zCVob* vob : found) {
        auto* other = zDYNAMIC_CAST<oCNpc>(vob);
        // The NPC that runs the message is left out, and so are the dead.
        if (other && other != &npc && other->GetHitpoints() > 0) others.emplace_back(other);
    }
    for (zCVobHandle& handle : others)
        if (auto* other = zDYNAMIC_CAST<oCNpc>(handle.Get())) other->state.BeginState(msg.hour, false, false);
    return 1;
}

// Stands in a row that needs no work, because the executor reports a row without a handler as an
// error.
int Nothing(oCNpc&, zCEventMessage&) { return 1; }

// A magic message with nothing to do: a queued one must not block the queue.
int DisposeIfQueued(oCNpc&, zCEventMessage& message) {
    // Magic rows are by default not marked by the executor, so a queued message has to be marked
    // here.
    if (message.IsQueuedJob()) message.MarkDeleted();
    return 1;
}

int SetTime(oCNpc&, zCEventMessage& message) {
    auto& msg = static_cast<oCMsgState&>(message);
    if (ogame && ogame->GetGameClock()) ogame->GetGameClock()->SetTime(msg.hour, msg.minute);
    return 1;
}

// ---- spoken lines, looking and talk (oNPC_Output.cpp, oNPC_Look.cpp, oNPC_Talk.cpp) ------------

template <int (oCNpc::*Handler)(oCMsgConversation&)>
int Conversation(oCNpc& npc, zCEventMessage& message) {
    // Works like WeaponRow: the executor has matched the class before the row is called, which is
    // what the cast depends on.
    return (npc.*Handler)(static_cast<oCMsgConversation&>(message));
}

// Writes the handler alone and leaves each row's outcome as BuildTable chose it. It has to run
// after the Set calls, because Set without a handler would clear what is written here.
void SetConversationHandlers(ClassRows& conv) {
    using Conv = oCMsgConversation;
    conv.rows[Conv::EV_PLAYANI].handler = &Conversation<&oCNpc::EV_PlayAni>;
    conv.rows[Conv::EV_PLAYANI_NOOVERLAY].handler = &Conversation<&oCNpc::EV_PlayAni>;
    conv.rows[Conv::EV_PLAYSOUND].handler = &Conversation<&oCNpc::EV_PlaySound>;
    conv.rows[Conv::EV_OUTPUT].handler = &Conversation<&oCNpc::EV_Output>;
    conv.rows[Conv::EV_OUTPUTSVM].handler = &Conversation<&oCNpc::EV_OutputSVM>;
    conv.rows[Conv::EV_OUTPUTSVM_OVERLAY].handler = &Conversation<&oCNpc::EV_OutputSVM_Overlay>;
    conv.rows[Conv::EV_SNDPLAY].handler = &Conversation<&oCNpc::EV_SndPlay>;
    conv.rows[Conv::EV_SNDPLAY3D].handler = &Conversation<&oCNpc::EV_SndPlay>;
    conv.rows[Conv::EV_LOOKAT].handler = &Conversation<&oCNpc::EV_LookAt>;
    conv.rows[Conv::EV_STOPLOOKAT].handler = &Conversation<&oCNpc::EV_StopLookAt>;
    conv.rows[Conv::EV_POINTAT].handler = &Conversation<&oCNpc::EV_PointAt>;
    conv.rows[Conv::EV_STOPPOINTAT].handler = &Conversation<&oCNpc::EV_StopPointAt>;
    conv.rows[Conv::EV_QUICKLOOK].handler = &Conversation<&oCNpc::EV_QuickLook>;
    conv.rows[Conv::EV_PRINTSCREEN].handler = &Conversation<&oCNpc::EV_PrintScreen>;
    conv.rows[Conv::EV_STARTFX].handler = &Conversation<&oCNpc::EV_StartEffect>;
    conv.rows[Conv::EV_STOPFX].handler = &Conversation<&oCNpc::EV_StopEffect>;
    conv.rows[Conv::EV_ASK].handler = &Conversation<&oCNpc::AskStep>;
    conv.rows[Conv::EV_WAITFORQUESTION].handler = &Conversation<&oCNpc::WaitForQuestionStep>;
}

// ---- the table -------------------------------------------------------------------------------------------

const zCClassDef* ClassDefOf(int messageClass) {
    switch (messageClass) {
    case oMSGCLASS_CUTSCENE: return zCEvMsgCutscene::GetStaticClassDef();
    case oMSGCLASS_DAMAGE: return oCMsgDamage::GetStaticClassDef();
    case oMSGCLASS_MOVEMENT: return oCMsgMovement::GetStaticClassDef();
    case oMSGCLASS_ATTACK: return oCMsgAttack::GetStaticClassDef();
    case oMSGCLASS_CONVERSATION: return oCMsgConversation::GetStaticClassDef();
    case oMSGCLASS_WEAPON: return oCMsgWeapon::GetStaticClassDef();
    case oMSGCLASS_MANIPULATE: return oCMsgManipulate::GetStaticClassDef();
    case oMSGCLASS_USEITEM: return oCMsgUseItem::GetStaticClassDef();
    case oMSGCLASS_STATE: return oCMsgState::GetStaticClassDef();
    case oMSGCLASS_MAGIC: return oCMsgMagic::GetStaticClassDef();
    default: return nullptr;
    }
}

// Gives a class its subtype count and every row a default outcome without a handler; a later Set
// or a direct assignment then changes single rows.
void Fill(ClassRows& c, int count, oTMsgOutcome outcome) {
    c.count = count;
    for (int i = 0; i < count; ++i) c.rows[i] = {outcome, nullptr};
}

// Replaces the whole row. Leaving out the handler resets it to null, so Set must come before any
// code that fills in only the handler.
void Set(ClassRows& c, int subType, oTMsgOutcome outcome, oTNpcMsgHandler handler = nullptr) {
    c.rows[subType] = {outcome, handler};
}

// Each class follows the same order: Fill for the defaults, Set for the outcomes, then the
// handlers. Later steps overwrite earlier ones, so moving lines within a block can lose a handler.
ClassRows* BuildTable() {
    static ClassRows table[oMSGCLASS_COUNT];
    using Conv = oCMsgConversation;
    using Manip = oCMsgManipulate;

    ClassRows& cs = table[oMSGCLASS_CUTSCENE];
    Fill(cs, zCEvMsgCutscene::EV_CS_MAX, oMSG_ALWAYS_DONE);
    Set(cs, zCEvMsgCutscene::EV_CS_STARTPLAY, oMSG_ALWAYS_DONE, &CutsceneStart);
    Set(cs, zCEvMsgCutscene::EV_CS_STOP, oMSG_ALWAYS_DONE, &CutsceneStop);
    Set(cs, zCEvMsgCutscene::EV_CS_INTERRUPT, oMSG_ALWAYS_DONE, &CutsceneStop);
    Set(cs, zCEvMsgCutscene::EV_CS_RESUME, oMSG_ALWAYS_DONE, &CutsceneStart);

    Fill(table[oMSGCLASS_DAMAGE], oCMsgDamage::EV_DAMAGE_MAX, oMSG_DONE_WHEN_FINISHED);
    Set(table[oMSGCLASS_DAMAGE], oCMsgDamage::EV_DAMAGE_ONCE, oMSG_DONE_WHEN_FINISHED, &DamageOnce);
    Set(table[oMSGCLASS_DAMAGE], oCMsgDamage::EV_DAMAGE_PER_FRAME, oMSG_DONE_WHEN_FINISHED, &DamagePerFrame);

    ClassRows& move = table[oMSGCLASS_MOVEMENT];
    Fill(move, oCMsgMovement::EV_MOVE_MAX, oMSG_DONE_WHEN_FINISHED);
    Set(move, oCMsgMovement::EV_BEAMTO, oMSG_ALWAYS_DONE);
    for (int t = 0; t < oCMsgMovement::EV_MOVE_MAX; ++t)
        if (oTNpcMsgHandler handler = oNpcInternal::MovementHandlerFor(t)) move.rows[t].handler = handler;
    // Runs after the movement handlers, so a route handler wins where both have one for the same
    // subtype.
    for (int t = 0; t < oCMsgMovement::EV_MOVE_MAX; ++t)
        if (oTNpcMsgHandler handler = oNpcInternal::RouteHandlerFor(t)) move.rows[t].handler = handler;

    ClassRows& attack = table[oMSGCLASS_ATTACK];
    Fill(attack, oCMsgAttack::EV_ATTACK_MAX, oMSG_DONE_WHEN_FINISHED);
    Set(attack, oCMsgAttack::EV_STOPAIM, oMSG_ALWAYS_DONE);
    Set(attack, oCMsgAttack::EV_DEFEND, oMSG_DONE_WHEN_FINISHED, &Defend);
    // Nothing sends it and nothing would ever end it: it goes at once
    // instead of blocking the queue.
    Set(attack, oCMsgAttack::EV_ATTACK_UNUSED, oMSG_DELETE_UNEXECUTED);
    // Takes the answer even when it is null, unlike the movement loops, so it replaces whatever
    // handler a row in this range had.
    for (int t = oCMsgAttack::EV_ATTACKFORWARD; t <= oCMsgAttack::EV_STOPAIM; ++t)
        attack.rows[t].handler = oNpcInternal::AttackHandlerFor(t);
    // Set after the loop so that the ranged attack keeps this handler whatever the loop stored.
    attack.rows[oCMsgAttack::EV_ATTACK_RANGED].handler = oNpcInternal::AimAndShootHandler();

    ClassRows& conv = table[oMSGCLASS_CONVERSATION];
    Fill(conv, Conv::EV_CONV_MAX, oMSG_DONE_WHEN_FINISHED);
    Set(conv, Conv::EV_PLAYANISOUND, oMSG_DONE_WHEN_FINISHED, &PlayAniSound);
    Set(conv, Conv::EV_CUTSCENE, oMSG_ALWAYS_DONE, &StartCutscene);
    Set(conv, Conv::EV_WAITTILLEND, oMSG_DONE_WHEN_FINISHED, &WaitTillEnd);
    Set(conv, Conv::EV_STOPPOINTAT, oMSG_ALWAYS_DONE);
    Set(conv, Conv::EV_PLAYANI_FACE, oMSG_ALWAYS_DONE, &PlayFaceAni);
    Set(conv, Conv::EV_PROCESSINFOS, oMSG_DONE_WHEN_FINISHED, &ProcessInfos);
    Set(conv, Conv::EV_STOPPROCESSINFOS, oMSG_ALWAYS_DONE, &StopProcessInfos);
    Set(conv, Conv::EV_STARTFX, oMSG_ALWAYS_DONE);
    Set(conv, Conv::EV_STOPFX, oMSG_ALWAYS_DONE);
    SetConversationHandlers(conv);

    ClassRows& weapon = table[oMSGCLASS_WEAPON];
    Fill(weapon, oCMsgWeapon::EV_WEAPON_MAX, oMSG_DONE_WHEN_FINISHED);
    for (int t = oCMsgWeapon::EV_ATTACK; t <= oCMsgWeapon::EV_EQUIPARMOR; ++t) Set(weapon, t, oMSG_ALWAYS_DONE);
    // Touches every weapon row and also writes nulls, so the three handlers defined in this file
    // are put in afterwards.
    for (int t = 0; t < oCMsgWeapon::EV_WEAPON_MAX; ++t) weapon.rows[t].handler = oNpcInternal::WeaponHandlerFor(t);
    weapon.rows[oCMsgWeapon::EV_UNEQUIPWEAPONS].handler = &UnequipWeapons;
    weapon.rows[oCMsgWeapon::EV_UNEQUIPARMOR].handler = &UnequipArmor;
    weapon.rows[oCMsgWeapon::EV_EQUIPARMOR].handler = &EquipArmor;

    ClassRows& manip = table[oMSGCLASS_MANIPULATE];
    Fill(manip, Manip::EV_MANIP_MAX, oMSG_DONE_WHEN_FINISHED);
    for (int t : {Manip::EV_INSERTINTERACTITEM, Manip::EV_REMOVEINTERACTITEM, Manip::EV_USEMOBWITHITEM,
                  Manip::EV_EQUIPITEM, Manip::EV_TAKEMOB, Manip::EV_DROPMOB})
        Set(manip, t, oMSG_ALWAYS_DONE);
    Set(manip, Manip::EV_CALLSCRIPT, oMSG_ALWAYS_DONE, &CallScript);
    Set(manip, Manip::EV_INSERTINTERACTITEM, oMSG_ALWAYS_DONE, &InsertInteractItem);
    Set(manip, Manip::EV_REMOVEINTERACTITEM, oMSG_ALWAYS_DONE, &RemoveInteractItem);
    Set(manip, Manip::EV_USEMOBWITHITEM, oMSG_ALWAYS_DONE, &UseMobWithItem);
    Set(manip, Manip::EV_EQUIPITEM, oMSG_ALWAYS_DONE, &EquipItemRow);
    // Only a handler that exists is taken over; where there is none, the rows set above keep
    // theirs.
    for (int t = 0; t < Manip::EV_MANIP_MAX; ++t)
        if (oTNpcMsgHandler handler = oNpcInternal::ManipulateHandlerFor(t)) manip.rows[t].handler = handler;

    Fill(table[oMSGCLASS_USEITEM], oCMsgUseItem::EV_USEITEM_MAX, oMSG_DONE_WHEN_FINISHED);
    for (int t = 0; t < oCMsgUseItem::EV_USEITEM_MAX; ++t)
        table[oMSGCLASS_USEITEM].rows[t].handler = oNpcInternal::UseItemHandlerFor(t);

    ClassRows& state = table[oMSGCLASS_STATE];
    Fill(state, oCMsgState::EV_STATE_MAX, oMSG_ALWAYS_DONE);
    // Starting a state flushes the queue itself, so the executor must not mark the message on top
    // of that.
    Set(state, oCMsgState::EV_STARTSTATE, oMSG_NEVER_MARKED, &StartState);
    Set(state, oCMsgState::EV_WAIT, oMSG_DONE_WHEN_FINISHED, &Wait);
    Set(state, oCMsgState::EV_SETTIME, oMSG_ALWAYS_DONE, &SetTime);
    Set(state, oCMsgState::EV_SETNPCSTOSTATE, oMSG_ALWAYS_DONE, &SetNpcsToState);
    Set(state, oCMsgState::EV_APPLYTIMEDOVERLAY, oMSG_ALWAYS_DONE, &Nothing);

    ClassRows& magic = table[oMSGCLASS_MAGIC];
    // The default leaves marking to the handlers. The range from casting to unready is then
    // switched to end when its handler answers finished.
    Fill(magic, oCMsgMagic::EV_MAGIC_MAX, oMSG_NEVER_MARKED);
    for (int t = oCMsgMagic::EV_CASTSPELL; t <= oCMsgMagic::EV_UNREADY; ++t) Set(magic, t, oMSG_DONE_WHEN_FINISHED);
    // A subtype without a magic handler gets the disposing one, so that it neither raises the
    // missing-handler error nor stays queued.
    for (int t = 0; t < oCMsgMagic::EV_MAGIC_MAX; ++t)
        magic.rows[t].handler = oNpcInternal::MagicHandlerFor(t) ? oNpcInternal::MagicHandlerFor(t) : &DisposeIfQueued;
    // Comes last, because Set puts the ready handlers over what the loop has just stored in these
    // two rows.
    for (int t : {oCMsgMagic::EV_READY, oCMsgMagic::EV_UNREADY})
        Set(magic, t, oMSG_DONE_WHEN_FINISHED, oNpcInternal::ReadyHandlerFor(t));
    return table;
}

ClassRows* Table() {
    // Built on first use and shared from then on, so a change made through a pointer from FindRow
    // holds for every NPC.
    static ClassRows* table = BuildTable();
    return table;
}

}  // namespace

// ---- the table's interface ----------------------------------------------------------------------

oTMsgClass oCNpcEventTable::ClassOf(const zCEventMessage* message) {
    if (!message) return oMSGCLASS_NONE;
    // The classes are tried in their numeric order and the first match wins, so a message of a
    // derived class is treated as the class it belongs to.
    for (int c = 0; c < oMSGCLASS_COUNT; ++c)
        if (zCClassDef::IsSubclassOf(ClassDefOf(c), message->GetClassDescriptor())) return static_cast<oTMsgClass>(c);
    return oMSGCLASS_NONE;
}

int oCNpcEventTable::NumSubTypes(oTMsgClass messageClass) {
    // A class outside the table has no subtypes, which makes FindRow answer null for it without a
    // check of its own.
    return messageClass >= 0 && messageClass < oMSGCLASS_COUNT ? Table()[messageClass].count : 0;
}

// The pointer leads into the live table; GetRow gives a copy for callers that only read.
oCNpcEventTable::Row* oCNpcEventTable::FindRow(oTMsgClass messageClass, int subType) {
    if (subType < 0 || subType >= NumSubTypes(messageClass)) return nullptr;
    return &Table()[messageClass].rows[subType];
}

oCNpcEventTable::Row oCNpcEventTable::GetRow(oTMsgClass messageClass, int subType) {
    const Row* row = FindRow(messageClass, subType);
    // An unknown class or subtype yields a default row without a handler instead of failing.
    return row ? *row : Row{};
}

zSTRING oCNpcEventTable::CutsceneFileName(const zSTRING& name) {
    if (name.IsEmpty()) return name;
    // The search starts at the second character, so a leading dot does not count as an extension:
    // "INTRO" becomes "INTRO.CS", ".A" becomes ".A.CS", and "INTRO.CS" stays as it is.
    const size_t dot = name.find('.', 1);
    return dot == std::string::npos ? name + ".CS" : name;
}

// ---- the executor ------------------------------------------------------------------------------

void oCNpc::AdvanceMessageSkipTimer() {
    // With no positive interval the timer stands still, since HandleEventMessage does not look at
    // it then.
    if (messageSkipTime <= 0.0f) return;
    // With an interval of 100 and frames of 40 ms the timer goes 40, 80, 120, then 60. Only at 120
    // is it above the interval, so messages run in that frame and are dropped in the others. It
    // adds one frame's time per call, so it should be called once a frame.
    if (messageSkipTimer > messageSkipTime) messageSkipTimer -= messageSkipTime;
    messageSkipTimer += ztimer.frameMillis;
}

void oCNpc::HandleEventMessage(zCEventMessage* message, zCVob* source) {
    (void)source;
    if (!message) return;
    // A dropped message is marked deleted without its handler being run, so whatever it was meant
    // to do does not happen.
    if (messageSkipTime != 0.0f && (messageSkipTime < 0.0f || !(messageSkipTimer > messageSkipTime))) {
        message->MarkDeleted();
        return;
    }
    // The AI is fetched again after this, because EnsureHumanAI may just have created it. Handlers
    // reach the body through that controller.
    if (!zDYNAMIC_CAST<zCAIPlayer>(GetAI())) EnsureHumanAI();
    zCAIBase* anictrl = zDYNAMIC_CAST<zCAIPlayer>(GetAI());
    zASSERT(anictrl && anictrl->GetRefCtr() > 0);

    // A handler may flush the queue, which releases the message: it stays
    // alive until the handler returned.
    message->AddReference();
    const oTMsgClass messageClass = oCNpcEventTable::ClassOf(message);
    // A message of none of the table's classes is left as it is: nothing runs and it is not
    // marked.
    if (messageClass != oMSGCLASS_NONE) {
        const oCNpcEventTable::Row row = oCNpcEventTable::GetRow(messageClass, message->GetSubType());
        // A row without its handler is a gap in the table, not a finished job.
        if (!row.handler && row.outcome != oMSG_DELETE_UNEXECUTED &&
            message->GetSubType() < oCNpcEventTable::NumSubTypes(messageClass))
            zERR_FAULT("U: NPC: no handler for event message " + message->SubTypeName(message->GetSubType()));
        switch (row.outcome) {
        case oMSG_DELETE_UNEXECUTED: message->MarkDeleted(); break;
        case oMSG_DONE_WHEN_FINISHED:
            // A missing handler counts as finished here, so after the error report the message
            // goes away instead of blocking the queue.
            if (!row.handler || row.handler(*this, *message)) message->MarkDeleted();
            break;
        case oMSG_ALWAYS_DONE:
            // The handler's answer is ignored; one call is all such a message gets.
            if (row.handler) row.handler(*this, *message);
            message->MarkDeleted();
            break;
        case oMSG_NEVER_MARKED:
            // The answer is ignored here too, and marking is left to the handler or to the queue's
            // flush.
            if (row.handler) row.handler(*this, *message);
            break;
        }
    }
    // Gives back the reference taken above. It may have been the last one after a flush, so the
    // message must not be used beyond this point.
    message->Release();
}
