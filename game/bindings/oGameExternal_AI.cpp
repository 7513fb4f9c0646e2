// The NPC action-queue functions ("AI_"): each builds NPC event messages and
// hands them to the acting NPC's event manager, which runs them one after
// the other over the following frames. A null or wrong-class NPC (or a
// missing object a message needs) queues nothing. Beside them the lookups
// ("Hlp_"), perception ranges, item creation for NPCs and chest contents.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/camera/zCCSManager.h"
#include "engine/foundation/zRand.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItem.h"
#include "game/items/oMobContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

using namespace oGameExternal;

namespace {

using Move = oCMsgMovement;
using Conv = oCMsgConversation;
using Weapon = oCMsgWeapon;
using Attack = oCMsgAttack;
using Manip = oCMsgManipulate;
using State = oCMsgState;
using Magic = oCMsgMagic;

// The script's result travels through the parser here. The int that the handlers give back to C++
// is a separate value, so a handler can return 0 and still leave another number for the script.
void ReturnInt(int value) { Parser().ReturnInt(value); }

// Takes one instance argument off the stack even when it turns out not to be an item. The caller
// then gets null and has to test for it.
oCItem* PopItem() { return oCItem::FromScriptBlock(Parser().PopInstance()); }

// Hands the message to the NPC's event manager (made on first use).
void Post(oCNpc& self, zCEventMessage* message, zCVob* source) {
    // Callers give the message away here. Either the event manager receives it or, when the NPC
    // has none, it is released on the spot, so no caller of Post releases a message itself.
    if (zCEventManager* manager = self.GetEventManager()) manager->ReceiveMessage(message, source);
    else message->Release();
}
// The usual case, where the acting NPC is also named as the source of its own message.
void Post(oCNpc& self, zCEventMessage* message) { Post(self, message, &self); }

// The newest message of the NPC's queue that is not parallel; null when none.
zCEventMessage* NewestBlockingMessage(oCNpc& npc) {
    // An NPC without an event manager has nothing queued, so the answer is the same null as for an
    // empty queue.
    zCEventManager* manager = npc.GetEventManager(1);
    if (!manager) return nullptr;
    // Runs from the end because the newest message stands last. With a queue of blocking A,
    // blocking B and parallel C, C is skipped and B is returned.
    for (int i = manager->CountMessages() - 1; i >= 0; --i) {
        zCEventMessage* message = manager->MessageAt(i);
        if (message && !message->IsParallel()) return message;
    }
    return nullptr;
}

// The weapon in the NPC's hands: the right hand, else the left.
oCItem* HandWeapon(const oCNpc& npc) {
    // The right hand wins when both hands hold an item. If its slot is empty or holds something
    // that is not an item, the cast gives null and the left hand decides.
    if (auto* item = zDYNAMIC_CAST<oCItem>(npc.QueryInSlot("ZS_RIGHTHAND"))) return item;
    return zDYNAMIC_CAST<oCItem>(npc.QueryInSlot("ZS_LEFTHAND"));
}

// An NPC without a visual and one whose visual is not a model both give null, so callers need a
// single test.
zCModel* ModelOf(oCNpc& npc) { return npc.GetVisual() ? zDYNAMIC_CAST<zCModel>(npc.GetVisual()) : nullptr; }

// The symbol name of an item instance argument; the global item variable
// stands for the instance of the item bound to it.
zSTRING ItemInstanceName(int index) {
    // DescribeSymbol needs both variables to write to; their values are not used here.
    int type = 0, count = 0;
    // An index without a symbol gives an empty name. The callers test for that and queue nothing.
    if (!Parser().GetSymbolByIndex(index)) return zSTRING();
    zSTRING name = Parser().DescribeSymbol(index, type, count);
    // With no item bound to the variable, the name stays ITEM instead of becoming empty.
    if (name == "ITEM")
        if (oCItem* item = oCItem::FromScriptBlock(Parser().GetSymbolByIndex(index)->GetBoundObject()))
            name = item->QueryInstanceName();
    return name;
}

// The NPC bound to a game-script instance symbol, or null.
oCNpc* BoundNpc(const char* symbol) {
    // A symbol the parser does not know and a symbol bound to something other than an NPC both end
    // as null.
    const zCScriptSymbol* sym = Parser().FindSymbol(symbol);
    return sym ? ScriptNpc(sym->GetBoundObject()) : nullptr;
}

// Whether the NPC's state machine runs a routine state.
bool IsRoutineStateActive(const oCNpc& npc) { return npc.state.IsRoutineActive(); }

// ==== movement, turning, looking =================================================================

int Ext_AI_GotoWP() {
    // The arguments leave the stack before anything is tested, so a call refused for a null NPC or
    // an empty name still leaves the stack balanced.
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    if (self && !name.IsEmpty()) Post(*self, new Move(Move::EV_GOROUTE, name));
    return 0;
}

// A message for an object target (the object and its position now).
template <Move::TMovementSubType Type>
int MoveToNpc() {
    // The target is the last parameter and therefore popped first. Swapping these two lines would
    // make the target act on the caller.
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    if (self && other) Post(*self, new Move(Type, other));
    return 0;
}

// Queues just the walk to the item. AI_TakeItem starts with the same message and adds the turn and
// the pick-up.
int Ext_AI_GotoItem() {
    oCItem* item = PopItem();
    oCNpc* self = PopNpc();
    if (self && item) Post(*self, new Move(Move::EV_GOTOVOB, item));
    return 0;
}

// Serves the rows that walk to, turn to or whirl around to a sound. The target is the last sound
// position the NPC has at the moment of the call, not one looked up when the message runs.
template <Move::TMovementSubType Type>
int MoveToLastSound() {
    if (oCNpc* self = PopNpc()) Post(*self, new Move(Type, self->GetLastSoundPosition()));
    return 0;
}

// Mode is what separates the two script functions using this handler: AI_GotoFP passes 1 and
// AI_GotoNextFP passes 0, and the message carries it in targetMode.
template <int Mode>
int GotoFreePoint() {
    // The name is put in upper case here, so the message carries the same name however the script
    // spells it.
    const zSTRING name = PopString().Upper();
    if (oCNpc* self = PopNpc()) {
        auto* msg = new Move(Move::EV_GOTOFP, name);
        msg->targetMode = Mode;
        Post(*self, msg);
    }
    return 0;
}

int Ext_AI_AlignToFP() {
    if (oCNpc* self = PopNpc()) Post(*self, new Move(Move::EV_ALIGNTOFP, zSTRING()));
    return 0;
}

// Turns the NPC to look the same way as the nearest waypoint, not towards it. The waypoint is the
// one closest to where the NPC stands when the script makes the call.
int Ext_AI_AlignToWP() {
    oCNpc* self = PopNpc();
    zCWorld* world = self ? self->GetHomeWorld() : nullptr;
    zCWayNet* waynet = world ? world->GetWayNet() : nullptr;
    // The chain above passes null along, so this one test covers a null NPC, an NPC outside a
    // world and a world without a way net. Below it, self is known to be valid.
    if (!waynet) return 0;
    const zVECTOR3 position = self->GetWorldPos();
    zCWaypoint* waypoint = waynet->ClosestWaypoint(position);
    if (!waypoint) return 0;
    const zVECTOR3& d = waypoint->GetAtVectorWorld();
    // The point lies 200 units from the NPC's own position along the waypoint's direction. An NPC
    // at (100, 0, 50) and a direction of (0, 0, 1) give (100, 0, 250). Starting from the
    // waypoint's position instead would turn the NPC at an angle whenever it stands beside the
    // waypoint.
    const zVECTOR3 target(position[0] + 200.0f * d[0], position[1] + 200.0f * d[1], position[2] + 200.0f * d[2]);
    Post(*self, new Move(Move::EV_TURNTOPOS, target));
    return 0;
}

// The beam is queued like a walk, so messages already waiting in the NPC's queue come before it.
int Ext_AI_Teleport() {
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) Post(*self, new Move(Move::EV_BEAMTO, name));
    return 0;
}

// The script's number goes into the message unchanged; no range is checked here.
int Ext_AI_SetWalkMode() {
    const int mode = PopInt();
    if (oCNpc* self = PopNpc()) Post(*self, new Move(Move::EV_SETWALKMODE, mode));
    return 0;
}

// For movements whose mode is fixed by the table row and not by the script. AI_Standup and
// AI_StandupQuick send the same EV_STANDUP and differ just in the mode, 1 against 0.
template <Move::TMovementSubType Type, int Mode>
int MoveWithMode() {
    if (oCNpc* self = PopNpc()) Post(*self, new Move(Type, Mode));
    return 0;
}

int Ext_AI_CanSeeNpc() {
    // A function reference is read like an int, so the script function to call travels as its
    // number in targetMode.
    const int function = PopInt();
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    if (!self || !other) return 0;
    auto* msg = new Move(Move::EV_CANSEENPC, other);
    msg->targetMode = function;
    Post(*self, msg);
    return 0;
}

// Looking, quick looking and pointing at an NPC differ just in the message subtype, which the
// table row fixes.
template <Conv::TConversationSubType Type>
int ConvAtNpc() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    if (self && other) Post(*self, new Conv(Type, other));
    return 0;
}

// The counterpart of ConvAtNpc for targets given by name. AI_StopFX uses it too, with the name of
// an effect.
template <Conv::TConversationSubType Type>
int ConvWithName() {
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Type, name));
    return 0;
}

// For messages that need nothing but the NPC, such as ending a look or a pointing gesture.
template <Conv::TConversationSubType Type>
int ConvPlain() {
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Type));
    return 0;
}

// ==== weapons and armour ==========================================================================

template <Weapon::TWeaponSubType Type, int Mode>
int WeaponMessage() {
    // Mode tells rows with the same subtype apart: EV_DRAWWEAPON is sent with 0 by AI_DrawWeapon,
    // 1 by AI_ReadyMeleeWeapon and 5 by AI_ReadyRangedWeapon.
    if (oCNpc* self = PopNpc()) Post(*self, new Weapon(Type, Mode, 0));
    return 0;
}

// The same message as WeaponMessage, for script functions that have an int result. The 0 is left
// for a null NPC as well, because the script takes a value off the stack either way.
template <Weapon::TWeaponSubType Type, int Mode>
int WeaponMessageReturning0() {
    if (oCNpc* self = PopNpc()) Post(*self, new Weapon(Type, Mode, 0));
    ReturnInt(0);
    return 0;
}

int Ext_AI_RemoveWeapon() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    const oCItem* weapon = HandWeapon(*self);
    // A ranged weapon may still be aimed, so the stop message is queued ahead of the one that puts
    // the weapon away. With empty hands the test fails and just the removal is queued.
    if (weapon && weapon->TestFlags(oCItem::ITEM_RANGED)) Post(*self, new Attack(Attack::EV_STOPAIM, 0, 1));
    Post(*self, new Weapon(Weapon::EV_REMOVEWEAPON, 0, 0));
    return 0;
}

int Ext_AI_EquipArmor() {
    // Popping the instance inside this call is what brings the NPC to the top of the stack for the
    // next line.
    const zSTRING name = ItemInstanceName(PopInt());
    oCNpc* self = PopNpc();
    if (!self || name.IsEmpty()) return 0;
    auto* msg = new Weapon(Weapon::EV_EQUIPARMOR, 0, 0);
    // The constructor used here takes just numbers, so the armour's instance name is added
    // afterwards, before the message is handed over.
    msg->SetObjectName(name);
    Post(*self, msg);
    return 0;
}

// ==== items and interactive objects ===============================================================

int Ext_AI_TakeItem() {
    // One script call becomes three messages. The queue runs them in this order: walk to the item,
    // turn to it, pick it up.
    oCItem* item = PopItem();
    oCNpc* self = PopNpc();
    if (!self || !item) return 0;
    Post(*self, new Move(Move::EV_GOTOVOB, item));
    Post(*self, new Move(Move::EV_TURNTOVOB, item));
    Post(*self, new Manip(Manip::EV_TAKEVOB, item));
    return 0;
}

int Ext_AI_DropItem() {
    int instance = PopInt();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // The global item variable stands for the instance of the item bound to it.
    if (instance == Parser().FindSymbolIndex("ITEM"))
        if (const zCScriptSymbol* sym = Parser().GetSymbolByIndex(instance))
            if (oCItem* bound = oCItem::FromScriptBlock(sym->GetBoundObject())) instance = bound->GetInstanceIndex();
    // This first lookup just finds out whether the item is being worn. The item that gets dropped
    // is the one RemoveByInstance returns further down.
    oCItem* item = self->QueryInventory().FindByInstance(instance);
    // Remembered before the item is unequipped, because the choice about the weapon message below
    // depends on the state it had at the call.
    const bool equipped = item && item->TestFlags(oCItem::ITEM_ACTIVE);
    if (equipped) self->UnequipItem(item);
    // Taken out now: a script asking right after no longer finds it.
    item = self->QueryInventory().RemoveByInstance(instance, 1);
    // The NPC had no such item, so there is nothing to drop.
    if (!item) return 0;
    constexpr uint32_t kWeaponKinds =
        oCItem::ITEM_MELEE | oCItem::ITEM_RANGED | oCItem::ITEM_MUNITION | oCItem::ITEM_KAT_RUNE;
    // An equipped melee weapon gives two messages, first putting the weapon away and then dropping
    // it. Equipped armour, or a sword merely carried in the inventory, gives just the drop.
    if (equipped && (item->GetFlags() & kWeaponKinds) != 0) Post(*self, new Weapon(Weapon::EV_REMOVEWEAPON, 0, 0));
    Post(*self, new Manip(Manip::EV_DROPVOB, item));
    return 0;
}

template <Manip::TManipulateSubType Type>
int UseItemMessage(int state, int instance) {
    // The callers have already popped the numbers, so the NPC is the one argument left on the
    // stack and is taken here.
    const zSTRING name = ItemInstanceName(instance);
    oCNpc* self = PopNpc();
    if (self && !name.IsEmpty()) Post(*self, new Manip(Type, name, state));
    return 0;
}

// The script call has no state argument, so -1 is passed in its place.
int Ext_AI_UseItem() { return UseItemMessage<Manip::EV_USEITEM>(-1, PopInt()); }

int Ext_AI_UseItemToState() {
    // Popped in a statement of its own, because C++ does not fix the order in which function
    // arguments are evaluated. Two PopInt calls in the argument list below could swap state and
    // instance.
    const int state = PopInt();
    return UseItemMessage<Manip::EV_USEITEMTOSTATE>(state, PopInt());
}

int Ext_AI_UseMob() {
    const int state = PopInt();
    const zSTRING scheme = PopString();
    // No source is named for this message, unlike most others here, where the NPC itself is the
    // source. The 0 below is left whether or not anything was queued.
    if (oCNpc* self = PopNpc()) Post(*self, new Manip(Manip::EV_USEMOB, scheme, state), nullptr);
    ReturnInt(0);
    return 0;
}

int Ext_AI_TakeMob() {
    const zSTRING scheme = PopString();
    if (oCNpc* self = PopNpc()) Post(*self, new Manip(Manip::EV_TAKEMOB, scheme, 0), nullptr);
    return 0;
}

int Ext_AI_DropMob() {
    if (oCNpc* self = PopNpc()) Post(*self, new Manip(Manip::EV_DROPMOB, zSTRING(), 0), nullptr);
    return 0;
}

// ==== magic and combat ============================================================================

int Ext_AI_ReadySpell() {
    // Mana is the last script parameter and the spell the one before it. Both are set as fields
    // because the message is built from its subtype alone.
    const int mana = PopInt();
    const int spell = PopInt();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    auto* msg = new Magic(Magic::EV_READY);
    msg->spellId = spell;
    msg->manaInvested = mana;
    Post(*self, msg);
    return 0;
}

int Ext_AI_UnreadySpell() {
    if (oCNpc* self = PopNpc()) Post(*self, new Magic(Magic::EV_UNREADY));
    return 0;
}

// An NPC that has no event manager yet counts as idle. AI_Attack and AI_Flee use this test to
// avoid cutting into queued actions.
bool IsIdleIgnoringParallel(oCNpc& npc) {
    zCEventManager* manager = npc.GetEventManager(1);
    return !manager || manager->IsIdle(true);
}

// One attack step of the NPC, run at once: the weapon message of an attack
// goes straight to the NPC's executor (the fight AI's own step replaces it).
void RunAttackStep(oCNpc& npc) {
    // This message does not go through Post, so it stays owned here. It is released once the NPC's
    // handler has returned.
    auto* msg = new Weapon(Weapon::EV_ATTACK, 0, 0);
    npc.HandleEventMessage(msg, &npc);
    msg->Release();
}

// One step of fleeing from the enemy, run at once.
void RunFleeStep(oCNpc& npc) { npc.RunFleeStep(); }

// Meant to be called again and again by a script: when the NPC is busy the call does nothing, and
// when it is idle one attack step runs before the handler returns.
int Ext_AI_Attack() {
    oCNpc* self = PopNpc();
    if (self && IsIdleIgnoringParallel(*self)) RunAttackStep(*self);
    return 0;
}

// Follows the same rule as AI_Attack: a busy NPC ignores the call, and nothing is queued in either
// case.
int Ext_AI_Flee() {
    oCNpc* self = PopNpc();
    if (self && IsIdleIgnoringParallel(*self)) RunFleeStep(*self);
    return 0;
}

int Ext_AI_FinishingMove() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    // An NPC without animation control cannot play the finishing move, so nothing is queued. The
    // model is checked the same way just below.
    if (!self || !other || !self->QueryAniCtrl()) return 0;
    zCModel* model = ModelOf(*self);
    if (!model) return 0;
    const int mode = self->QueryFightMode();
    // Mode 3 is given its name here and the other modes take theirs from the animation control.
    // The name becomes part of the animation's name, so mode 3 looks for T_1HSFINISH.
    const zSTRING modeName = mode == 3 ? zSTRING("1HS") : oCAniCtrl_Human::GetWeaponModeName(mode);
    const zCModelPrototype* proto = model->GetModelProto();
    const zCModelAni* ani = proto ? proto->FindAni("T_" + modeName + "FINISH") : nullptr;
    // A missing animation does not stop the move. The message is then queued with -1 in place of
    // an animation id.
    auto* msg = new Attack(Attack::EV_ATTACKFINISH, ani ? ani->GetAniId() : -1, 1);
    msg->targetVob.Set(other);
    Post(*self, msg);
    return 0;
}

int Ext_AI_Defend() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // Keeps at most one defend message in the queue, so a script may call this repeatedly without
    // piling them up. Messages that are not attacks come out of the cast as null and are passed
    // over.
    if (zCEventManager* manager = self->GetEventManager(1))
        for (int i = 0; i < manager->CountMessages(); ++i) {
            auto* msg = zDYNAMIC_CAST<Attack>(manager->MessageAt(i));
            if (msg && msg->GetSubType() == Attack::EV_DEFEND) return 0;
        }
    Post(*self, new Attack(Attack::EV_DEFEND, 0, 1));
    return 0;
}

// Shared by aiming and shooting. The target is popped before the acting NPC, as it is the last
// parameter.
template <Attack::TAttackSubType Type>
int AttackAtNpc() {
    oCNpc* target = PopNpc();
    oCNpc* self = PopNpc();
    if (self && target) Post(*self, new Attack(Type, target, 0.0f));
    return 0;
}

// The same message AI_RemoveWeapon sends ahead of putting away a ranged weapon.
int Ext_AI_StopAim() {
    if (oCNpc* self = PopNpc()) Post(*self, new Attack(Attack::EV_STOPAIM, 0, 1));
    return 0;
}

int Ext_AI_CombatReactToDamage() {
    PopNpc();
    return 0;
}

// ==== speech and dialogue =========================================================================

// Self speaks to the listener: when the listener still has a line for self,
// self first waits for it and the listener then waits for self's line.
void Output(Conv::TConversationSubType type, bool answer) {
    const zSTRING name = PopString();
    oCNpc* listener = PopNpc();
    oCNpc* self = PopNpc();
    if (!self) return;
    // Null when there is no listener or when the listener has no line that self must wait for.
    // Self then speaks without a wait in front.
    zCEventMessage* awaited = listener ? listener->FindOutputToWaitFor(self) : nullptr;
    if (awaited) {
        auto* wait = new Conv(Conv::EV_WAITTILLEND, listener);
        // Ties the wait to that one line and not to the listener's whole queue.
        wait->linkedObject = awaited;
        Post(*self, wait);
    }
    auto* line = new Conv(type, name);
    // A null listener is allowed here: the line is then spoken without a target.
    line->targetVob.Set(listener);
    Post(*self, line);
    // Suppose B still has line L1 for A, and A now says L2. A's queue gets a wait for L1 and then
    // L2, and B's queue gets a wait for L2 behind L1. What B is given to do afterwards therefore
    // starts after A's answer.
    if (answer && awaited) {
        auto* wait = new Conv(Conv::EV_WAITTILLEND, self);
        wait->linkedObject = line;
        // This wait goes into the listener's queue, with the speaker as its source. It is the one
        // message here that does not go to self.
        Post(*listener, wait, self);
    }
}

// The one output function that also makes the listener wait for the new line. The two SVM variants
// pass false and hold back just the speaker.
int Ext_AI_Output() {
    Output(Conv::EV_OUTPUT, true);
    return 0;
}
int Ext_AI_OutputSVM() {
    Output(Conv::EV_OUTPUTSVM, false);
    return 0;
}
int Ext_AI_OutputSVM_Overlay() {
    Output(Conv::EV_OUTPUTSVM_OVERLAY, false);
    return 0;
}

// Shared by AI_Ask, AI_AskText and AI_WaitForQuestion, so the three give their messages the same
// value.
constexpr float kQuestionWait = 20000.0f;

// Expects the two function references and the NPC to be on top of the stack. A caller with text
// arguments has to pop those first, since they are the later parameters.
void Ask(const zSTRING& yes, const zSTRING& no) {
    const int noFunction = PopInt();
    const int yesFunction = PopInt();
    oCNpc* self = PopNpc();
    if (!self) return;
    auto* msg = new Conv(Conv::EV_ASK, yesFunction, noFunction, kQuestionWait);
    // The message has no fields of its own for two answers: the yes text goes into text and the no
    // text into name.
    msg->text = yes;
    msg->name = no;
    Post(*self, msg);
}

int Ext_AI_Ask() {
    // This script function has no text parameters, so the two answers are fixed here.
    Ask("Ja", "Nein");
    return 0;
}

// The texts are popped into locals in reverse order, no before yes, and then passed on in the
// order Ask declares.
int Ext_AI_AskText() {
    const zSTRING no = PopString();
    const zSTRING yes = PopString();
    Ask(yes, no);
    return 0;
}

int Ext_AI_WaitForQuestion() {
    const int function = PopInt();
    // Both answers lead to the same script function, so its number is given twice.
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Conv::EV_WAITFORQUESTION, function, function, kQuestionWait));
    return 0;
}

int Ext_AI_ProcessInfos() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // A second request while a conversation runs is dropped.
    oCDialogueManager* dialogue = ogame ? ogame->GetDialogueManager() : nullptr;
    // Without a game session or a dialogue manager no conversation can be running, and the request
    // goes through.
    if (dialogue && !dialogue->HasFinished()) return 0;
    // The hero is named as the source here, while the NPC is both the owner of the queue and the
    // target.
    Post(*self, new Conv(Conv::EV_PROCESSINFOS, self), oCGame::GetHero());
    return 0;
}

int Ext_AI_StopProcessInfos() {
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Conv::EV_STOPPROCESSINFOS, self), oCGame::GetHero());
    return 0;
}

int Ext_AI_PrintScreen() {
    // All five arguments are taken before the view is checked, so the early return leaves nothing
    // but its result on the stack.
    const int seconds = PopInt();
    const zSTRING font = PopString();
    const int y = PopInt();
    const int x = PopInt();
    const zSTRING text = PopString();
    if (!ogame || !ogame->GetGameView(oCGame::GAME_VIEW_SCREEN)) {
        ReturnInt(0);
        return 0;
    }
    // The script names no NPC, so the text goes through the hero's queue and appears after what is
    // already waiting there.
    if (oCNpc* hero = oCGame::GetHero()) {
        // The constructor takes y before x, the reverse of the script's order.
        auto* msg = new Conv(Conv::EV_PRINTSCREEN, y, x, static_cast<float>(seconds));
        msg->name = font;
        msg->text = text;
        Post(*hero, msg);
    }
    // 1 tells the script that the game has its screen view. It is left without a hero too, when no
    // message was queued.
    ReturnInt(1);
    return 0;
}

// ==== animation, cutscene, sound, effects =========================================================

int Ext_AI_PlayAni() {
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) {
        auto* msg = new Conv(Conv::EV_PLAYANI_NOOVERLAY, name);
        // AI_PlayAniBS sends the same message with the script's body state in this field; here it
        // is 0.
        msg->number = 0;
        Post(*self, msg);
    }
    return 0;
}

int Ext_AI_PlayAniBS() {
    const int bodyState = PopInt();
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) {
        auto* msg = new Conv(Conv::EV_PLAYANI_NOOVERLAY, name);
        msg->number = bodyState;
        Post(*self, msg);
    }
    return 0;
}

int Ext_AI_PlayCutscene() {
    const zSTRING name = PopString();
    // The message carries the NPC's object name beside the cutscene's name.
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Conv::EV_CUTSCENE, name, self->GetObjectName()));
    return 0;
}

int Ext_AI_Snd_Play() {
    const zSTRING name = PopString();
    if (oCNpc* self = PopNpc()) {
        auto* msg = new Conv(Conv::EV_SNDPLAY, name);
        // paramB separates the two sound functions: 0 here, and 1 together with a source object in
        // AI_Snd_Play3D.
        msg->paramB = 0;
        Post(*self, msg);
    }
    return 0;
}

int Ext_AI_Snd_Play3D() {
    const zSTRING name = PopString();
    zCVob* source = PopVob();
    oCNpc* self = PopNpc();
    // A sound placed in the world needs an object to come from, so a null source queues nothing.
    if (!self || !source) return 0;
    auto* msg = new Conv(Conv::EV_SNDPLAY, name);
    msg->paramB = 1;
    msg->targetVob.Set(source);
    Post(*self, msg);
    return 0;
}

int Ext_AI_PlayFX() {
    const zSTRING name = PopString();
    zCVob* target = PopVob();
    // The target object is passed as the message's source. Unlike AI_Snd_Play3D, a null object
    // does not stop the message.
    if (oCNpc* self = PopNpc()) Post(*self, new Conv(Conv::EV_STARTFX, name), target);
    return 0;
}

// ==== waiting and states ==========================================================================

int Ext_AI_Wait() {
    const float seconds = PopFloat();
    // The wait message counts in milliseconds, so 2.5 seconds become 2500. AI_Waitms passes its
    // number on without this step.
    if (oCNpc* self = PopNpc()) Post(*self, new State(State::EV_WAIT, seconds * 1000.0f));
    return 0;
}

int Ext_AI_Waitms() {
    const int millis = PopInt();
    if (oCNpc* self = PopNpc()) Post(*self, new State(State::EV_WAIT, static_cast<float>(millis)));
    return 0;
}

int Ext_AI_WaitTillEnd() {
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    if (!self || !other) return 0;
    auto* msg = new Conv(Conv::EV_WAITTILLEND, other);
    // Waits for the other NPC's newest message that is not parallel, as it stands at the call;
    // what that NPC is given later does not lengthen the wait. With nothing queued the link is
    // null and the message is posted all the same.
    msg->linkedObject = NewestBlockingMessage(*other);
    Post(*self, msg);
    return 0;
}

int Ext_AI_StartState() {
    const zSTRING waypoint = PopString();
    const int endOld = PopInt();
    const int function = PopInt();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // Just the lowest bit of the script's number counts: 1 and 3 give 1, while 0 and 2 give 0.
    auto* msg = new State(State::EV_STARTSTATE, function, endOld & 1, waypoint);
    // The state runs later with the OTHER and VICTIM bound now.
    msg->other.Set(BoundNpc("OTHER"));
    msg->victim.Set(BoundNpc("VICTIM"));
    // Like the bound NPCs, this is noted at the call, since the NPC may be in another state by the
    // time the message runs.
    msg->inRoutine = IsRoutineStateActive(*self);
    Post(*self, msg);
    return 0;
}

int Ext_AI_SetNpcsToState() {
    const int radius = PopInt();
    const int function = PopInt();
    if (oCNpc* self = PopNpc()) {
        auto* msg = new State(State::EV_SETNPCSTOSTATE, function);
        // The constructor used here takes just the state function, so the radius is set before the
        // message is handed over.
        msg->radius = radius;
        Post(*self, msg);
    }
    return 0;
}

int Ext_AI_ContinueRoutine() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // The order matters, as the messages run one after the other. The NPC gets up (mode 0, as in
    // AI_StandupQuick), ends looking and pointing and puts its weapon away before the last message
    // starts a state.
    Post(*self, new Move(Move::EV_STANDUP, 0));
    Post(*self, new Conv(Conv::EV_STOPLOOKAT));
    Post(*self, new Conv(Conv::EV_STOPPOINTAT));
    Post(*self, new Weapon(Weapon::EV_REMOVEWEAPON, 0, 0));
    Post(*self, new State(State::EV_STARTSTATE, 0, 0, zSTRING()));
    return 0;
}

// ==== lookups and tests ===========================================================================

int Ext_Hlp_StrCmp() {
    const zSTRING second = PopString();
    const zSTRING first = PopString();
    // Both texts are put in upper case first, so "abc" and "ABC" count as equal and give 1.
    ReturnInt(first.Upper() == second.Upper() ? 1 : 0);
    return 0;
}

int Ext_Hlp_Random() {
    // The remainder brings the drawn number into range: for n of 100, a draw of 257 gives 57, and
    // the result stays between 0 and 99.
    const int n = PopInt();
    // Nothing to choose from for n of 0; a negative n gives a number from 0
    // to -n - 1, the remainder's sign being the drawn number's.
    ReturnInt(n != 0 ? zRand() % n : 0);
    return 0;
}

int Ext_Hlp_CutscenePlayed() {
    const zSTRING name = PopString();
    // Without a cutscene manager there is no history: never played.
    zCCSManager* manager = ogame ? ogame->QueryCutsceneManager() : nullptr;
    // Leaves the manager's count, which can be more than 1, so a script should test for not 0
    // instead of for 1.
    ReturnInt(manager ? manager->TimesPlayed(name) : 0);
    return 0;
}

int Ext_Hlp_GetNpc() {
    const int index = PopInt();
    oCNpc* npc = nullptr;
    // Tries two ways in turn: the NPC bound to the symbol and, if there is none, a world object
    // with the symbol's name. An index without a symbol skips both and gives null.
    if (const zCScriptSymbol* sym = Parser().GetSymbolByIndex(index)) {
        if (sym->GetType() == zPAR_TYPE_INSTANCE) npc = ScriptNpc(sym->GetBoundObject());
        // Also reached for symbols that are not instances and for instances bound to something
        // other than an NPC. The cast drops a found object that is not an NPC.
        if (!npc && ogame && ogame->QueryWorld()) {
            int type = 0, count = 0;
            npc =
                zDYNAMIC_CAST<oCNpc>(ogame->QueryWorld()->LookupVobByName(Parser().DescribeSymbol(index, type, count)));
        }
    }
    // The script gets the NPC's script block, not the object itself. Null is left too when nothing
    // was found, as the call must leave one result.
    Parser().ReturnInstance(npc ? npc->GetScriptBlock() : nullptr);
    return 0;
}

int Ext_Hlp_IsValidItem() {
    ReturnInt(PopItem() ? 1 : 0);
    return 0;
}

int Ext_Hlp_IsItem() {
    const int instance = PopInt();
    const oCItem* item = PopItem();
    // A null item gives 0 for whatever instance was asked about.
    ReturnInt(item && item->GetInstanceIndex() == instance ? 1 : 0);
    return 0;
}

int Ext_Hlp_GetInstanceID() {
    // Only characters and items reach scripts as world objects; a block of
    // any other kind counts as null.
    const zCScriptBlock* block = Parser().PopInstance();
    // Stays -1 when the block is null or belongs to neither an NPC nor an item.
    int id = -1;
    if (oCNpc* npc = ScriptNpc(block)) id = npc->QueryInstanceIndex();
    else if (const oCItem* item = oCItem::FromScriptBlock(block)) id = item->GetInstanceIndex();
    ReturnInt(id);
    return 0;
}

int Ext_Tal_Configure() {
    PopInt();
    PopInt();
    return 0;
}

int Ext_Perc_SetRange() {
    const int range = PopInt();
    const int kind = PopInt();
    // No NPC is involved: the range is set on the class for this kind of perception, so it is not
    // a setting of one character.
    oCNpc::AssignPerceptionRange(kind, static_cast<float>(range));
    return 0;
}

// ==== items for NPCs and chests ===================================================================

// Most items one call creates one by one: a script asking for more of an
// instance that does not stack is cut there (an inventory holds no more).
constexpr int kMaxCreatedPieces = oCNpcInventory::kMaxEntries;

// Null without a running session, so callers have to test it before creating or looking up
// anything.
oCWorld* SessionWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// Item creation for an NPC is refused while a savegame's world state is
// read: the NPCs' inventories come from it.
oCWorld* WorldForNpcItems() { return ogame && !ogame->IsLoadingSavegameState() ? SessionWorld() : nullptr; }

oCItem* NewItem(oCWorld& world, int instance) {
    zCVob* vob = world.CreateVob(oCWorld::kKindItem, instance);
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    // An object that was created but is not an item would otherwise stay without an owner. An item
    // that is returned carries a reference the caller has to release.
    if (!item && vob) vob->Release();
    return item;
}

// Creates `amount` pieces of the instance and hands each to `put`: a
// stackable item once with the whole amount.
template <class Put>
void CreatePieces(oCWorld& world, int instance, int amount, Put put) {
    for (int i = 0; i < kMaxCreatedPieces; ++i) {
        oCItem* item = NewItem(world, instance);
        // A failed creation ends the whole call. Pieces handed over before it stay where they were
        // put.
        if (!item) return;
        const bool stack = item->IsStackable();
        // A stack holds at least one piece, so an amount of 0 or less becomes 1.
        if (stack) item->SetAmount(amount < 1 ? 1 : amount);
        put(item);
        // Gives up this function's own reference. Whatever `put` did with the item must hold a
        // reference of its own if the item is to live on.
        item->Release();
        // For an amount of 3 without stacking, the loop stops after i = 2, with three items made.
        // As the test comes after `put`, an amount of 0 still gives one piece. A stackable item
        // with 50 ends here in the first round.
        if (stack || i + 1 >= amount) return;
    }
}

int Ext_CreateInvItems() {
    const int amount = PopInt();
    const int instance = PopInt();
    oCNpc* npc = PopNpc();
    oCWorld* world = WorldForNpcItems();
    if (!npc || !world) return 0;
    // Creating an item can run script code that binds SELF, OTHER or VICTIM anew. The keeper has
    // to be a named local, so that it lasts until the handler ends and the calling script finds
    // its own NPCs again.
    const oCSelfOtherVictimKeeper keep;
    CreatePieces(*world, instance, amount, [npc](oCItem* item) { npc->StoreInInventory(item); });
    return 0;
}

oCMobContainer* ChestNamed(const zSTRING& name) {
    oCWorld* world = SessionWorld();
    // An object with that name that is not a container counts as no chest.
    return world ? zDYNAMIC_CAST<oCMobContainer>(world->LookupVobByName(name)) : nullptr;
}

int Ext_Mob_CreateItems() {
    const int amount = PopInt();
    const int instance = PopInt();
    const zSTRING name = PopString();
    oCMobContainer* chest = ChestNamed(name);
    if (!chest) return 0;
    // The world can be used without a test here, because a chest is found just when there is one.
    CreatePieces(*SessionWorld(), instance, amount, [chest](oCItem* item) { chest->Insert(item); });
    return 0;
}

int Ext_Mob_HasItems() {
    const int instance = PopInt();
    const zSTRING name = PopString();
    const oCMobContainer* chest = ChestNamed(name);
    // An unknown chest and a chest without such items both give 0.
    ReturnInt(chest ? chest->CountItems(instance) : 0);
    return 0;
}

}  // namespace

// Adds the queue functions behind the handlers already in the list. Where several names share one
// handler, the template arguments in the row hold the whole difference between them, so a wrong
// value there changes one script function without touching any handler.
void AddActionQueueScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"AI_GotoWP", &Ext_AI_GotoWP},
                                {"AI_GotoNpc", &MoveToNpc<Move::EV_GOTOVOB>},
                                {"AI_GotoItem", &Ext_AI_GotoItem},
                                {"AI_GotoSound", &MoveToLastSound<Move::EV_GOTOPOS>},
                                {"AI_GotoFP", &GotoFreePoint<1>},
                                {"AI_GotoNextFP", &GotoFreePoint<0>},
                                {"AI_AlignToFP", &Ext_AI_AlignToFP},
                                {"AI_AlignToWP", &Ext_AI_AlignToWP},
                                {"AI_Teleport", &Ext_AI_Teleport},
                                {"AI_SetWalkMode", &Ext_AI_SetWalkMode},
                                {"AI_Standup", &MoveWithMode<Move::EV_STANDUP, 1>},
                                {"AI_StandupQuick", &MoveWithMode<Move::EV_STANDUP, 0>},
                                {"AI_Dodge", &MoveWithMode<Move::EV_DODGE, 0>},
                                {"AI_TurnToNPC", &MoveToNpc<Move::EV_TURNTOVOB>},
                                {"AI_TurnAway", &MoveToNpc<Move::EV_TURNAWAY>},
                                {"AI_WhirlAround", &MoveToNpc<Move::EV_WHIRLAROUND>},
                                {"AI_WhirlAroundToSource", &MoveToLastSound<Move::EV_WHIRLAROUND>},
                                {"AI_TurnToSound", &MoveToLastSound<Move::EV_TURNTOPOS>},
                                {"AI_CanSeeNpc", &Ext_AI_CanSeeNpc},
                                {"AI_LookAtNpc", &ConvAtNpc<Conv::EV_LOOKAT>},
                                {"AI_LookAt", &ConvWithName<Conv::EV_LOOKAT>},
                                {"AI_StopLookAt", &ConvPlain<Conv::EV_STOPLOOKAT>},
                                {"AI_QuickLook", &ConvAtNpc<Conv::EV_QUICKLOOK>},
                                {"AI_PointAtNpc", &ConvAtNpc<Conv::EV_POINTAT>},
                                {"AI_PointAt", &ConvWithName<Conv::EV_POINTAT>},
                                {"AI_StopPointAt", &ConvPlain<Conv::EV_STOPPOINTAT>},
                                {"AI_DrawWeapon", &WeaponMessage<Weapon::EV_DRAWWEAPON, 0>},
                                {"AI_ReadyMeleeWeapon", &WeaponMessage<Weapon::EV_DRAWWEAPON, 1>},
                                {"AI_ReadyRangedWeapon", &WeaponMessage<Weapon::EV_DRAWWEAPON, 5>},
                                {"AI_RemoveWeapon", &Ext_AI_RemoveWeapon},
                                {"AI_EquipBestMeleeWeapon", &WeaponMessageReturning0<Weapon::EV_EQUIPBESTWEAPON, 2>},
                                {"AI_EquipBestRangedWeapon", &WeaponMessageReturning0<Weapon::EV_EQUIPBESTWEAPON, 4>},
                                {"AI_EquipBestArmor", &WeaponMessage<Weapon::EV_EQUIPBESTARMOR, 0>},
                                {"AI_UnequipWeapons", &WeaponMessage<Weapon::EV_UNEQUIPWEAPONS, 0>},
                                {"AI_UnequipArmor", &WeaponMessage<Weapon::EV_UNEQUIPARMOR, 0>},
                                {"AI_EquipArmor", &Ext_AI_EquipArmor},
                                {"AI_TakeItem", &Ext_AI_TakeItem},
                                {"AI_DropItem", &Ext_AI_DropItem},
                                {"AI_UseItem", &Ext_AI_UseItem},
                                {"AI_UseItemToState", &Ext_AI_UseItemToState},
                                {"AI_UseMob", &Ext_AI_UseMob},
                                {"AI_TakeMob", &Ext_AI_TakeMob},
                                {"AI_DropMob", &Ext_AI_DropMob},
                                {"AI_ReadySpell", &Ext_AI_ReadySpell},
                                {"AI_UnreadySpell", &Ext_AI_UnreadySpell},
                                {"AI_Attack", &Ext_AI_Attack},
                                {"AI_Flee", &Ext_AI_Flee},
                                {"AI_FinishingMove", &Ext_AI_FinishingMove},
                                {"AI_Defend", &Ext_AI_Defend},
                                {"AI_AimAt", &AttackAtNpc<Attack::EV_AIMAT>},
                                {"AI_StopAim", &Ext_AI_StopAim},
                                {"AI_ShootAt", &AttackAtNpc<Attack::EV_SHOOTAT>},
                                {"AI_CombatReactToDamage", &Ext_AI_CombatReactToDamage},
                                {"AI_Output", &Ext_AI_Output},
                                {"AI_OutputSVM", &Ext_AI_OutputSVM},
                                {"AI_OutputSVM_Overlay", &Ext_AI_OutputSVM_Overlay},
                                {"AI_Ask", &Ext_AI_Ask},
                                {"AI_AskText", &Ext_AI_AskText},
                                {"AI_WaitForQuestion", &Ext_AI_WaitForQuestion},
                                {"AI_ProcessInfos", &Ext_AI_ProcessInfos},
                                {"AI_StopProcessInfos", &Ext_AI_StopProcessInfos},
                                {"AI_PrintScreen", &Ext_AI_PrintScreen},
                                {"AI_PlayAni", &Ext_AI_PlayAni},
                                {"AI_PlayAniBS", &Ext_AI_PlayAniBS},
                                {"AI_PlayCutscene", &Ext_AI_PlayCutscene},
                                {"AI_Snd_Play", &Ext_AI_Snd_Play},
                                {"AI_Snd_Play3D", &Ext_AI_Snd_Play3D},
                                {"AI_PlayFX", &Ext_AI_PlayFX},
                                {"AI_StopFX", &ConvWithName<Conv::EV_STOPFX>},
                                {"AI_Wait", &Ext_AI_Wait},
                                {"AI_Waitms", &Ext_AI_Waitms},
                                {"AI_WaitTillEnd", &Ext_AI_WaitTillEnd},
                                {"AI_StartState", &Ext_AI_StartState},
                                {"AI_SetNpcsToState", &Ext_AI_SetNpcsToState},
                                {"AI_ContinueRoutine", &Ext_AI_ContinueRoutine},
                            });
}

// Adds the handlers that mostly answer or act at once, without going through an NPC's queue. They
// are called on the same parser stack and follow the same order of popping as the queue functions.
void AddLookupScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"Hlp_StrCmp", &Ext_Hlp_StrCmp},
                                {"Hlp_Random", &Ext_Hlp_Random},
                                {"Hlp_CutscenePlayed", &Ext_Hlp_CutscenePlayed},
                                {"Hlp_GetNpc", &Ext_Hlp_GetNpc},
                                {"Hlp_IsValidItem", &Ext_Hlp_IsValidItem},
                                {"Hlp_IsItem", &Ext_Hlp_IsItem},
                                {"Hlp_GetInstanceID", &Ext_Hlp_GetInstanceID},
                                {"Tal_Configure", &Ext_Tal_Configure},
                                {"Perc_SetRange", &Ext_Perc_SetRange},
                                {"CreateInvItems", &Ext_CreateInvItems},
                                {"Mob_CreateItems", &Ext_Mob_CreateItems},
                                {"Mob_HasItems", &Ext_Mob_HasItems},
                            });
}
