// The script functions of AI states, perceptions sent between NPCs, news
// and missions. A missing NPC argument (null or another object) makes an
// action do nothing and a query give its neutral value; functions that run
// script code for other NPCs leave SELF, OTHER and VICTIM as they found them.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/script/zParser_Stack.h"
#include "engine/script/zParser_Symbol.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oWorld.h"

#include <cstdint>
#include <vector>

using namespace oGameExternal;

namespace {

void ReturnInt(int value) { Parser().ReturnInt(value); }
// A null NPC is returned as a null instance, so a script function with an instance result still
// gets one.
void ReturnNpc(oCNpc* npc) { Parser().ReturnInstance(npc ? npc->GetScriptBlock() : nullptr); }

// ---- AI states and routines ---------------------------------------------------------------------

int Ext_Npc_IsInState() {
    const int state = PopInt();
    oCNpc* self = PopNpc();
    // The NPC test comes first and short-circuits, so a missing NPC answers 0 without touching its
    // state. The two queries below work the same way.
    ReturnInt(self && self->state.IsRunningState(state) ? 1 : 0);
    return 0;
}

int Ext_Npc_WasInState() {
    const int state = PopInt();
    oCNpc* self = PopNpc();
    ReturnInt(self && self->state.QueryLastState() == state ? 1 : 0);
    return 0;
}

int Ext_Npc_IsInRoutine() {
    const int state = PopInt();
    oCNpc* self = PopNpc();
    ReturnInt(self && self->state.QueryRoutineState() == state ? 1 : 0);
    return 0;
}

int Ext_Npc_GetStateTime() {
    oCNpc* self = PopNpc();
    // The 0 for a missing NPC cannot be told apart from a state that has just begun.
    ReturnInt(self ? self->QueryStateTimeSeconds() : 0);
    return 0;
}

int Ext_Npc_SetStateTime() {
    const int seconds = PopInt();
    if (oCNpc* self = PopNpc()) self->state.SetTimeInState(seconds);
    return 0;
}

// ---- perceptions sent between NPCs ---------------------------------------------------------------

int Ext_Npc_SendPassivePerc() {
    // Script order is sender, perception, victim, other: the victim comes before the other NPC, so
    // these two pops must not be swapped.
    oCNpc* other = PopNpc();
    oCNpc* victim = PopNpc();
    const int perception = PopInt();
    oCNpc* self = PopNpc();
    // The sender is the one NPC required here; a missing other or victim is passed on as null.
    if (!self) return 0;
    // Every NPC in the perception's range that has it enabled reacts, with
    // OTHER and VICTIM from the arguments.
    const oCSelfOtherVictimKeeper keep(Parser());
    self->BroadcastPerception(perception, other, victim);
    return 0;
}

int Ext_Npc_SendSinglePerc() {
    const int perception = PopInt();
    oCNpc* target = PopNpc();
    oCNpc* self = PopNpc();
    if (!self || !target) return 0;
    zCScriptParser& parser = Parser();
    // Has to be created before the two bindings below, or it would save the new values instead of
    // the caller's. It restores them when the function returns.
    const oCSelfOtherVictimKeeper keep(parser);
    // The roles turn round, because the target's script function is about to run: when a guard
    // sends to a citizen, SELF is the citizen and OTHER the guard. VICTIM keeps the caller's
    // value.
    parser.BindInstance("SELF", target->GetScriptBlock());
    parser.BindInstance("OTHER", self->GetScriptBlock());
    const int function = target->QueryPerceptionFunction(perception);
    // A negative function index means the target has no reaction to this perception, and its
    // current state goes on.
    if (function >= 0) target->state.BeginState(function, false, false);
    return 0;
}

int Ext_Npc_PerceiveAll() {
    if (oCNpc* self = PopNpc()) self->PerceiveAll();
    return 0;
}

// ---- news ---------------------------------------------------------------------------------------------

void MemoryEntry(bool guild) {
    // Script order is witness, gossip, offender, news id, victim. All five are popped before the
    // manager is checked, so the stack is cleared even when no game is running.
    oCNpc* victim = PopNpc();
    const int newsId = PopInt();
    oCNpc* offender = PopNpc();
    const int gossip = PopInt();
    oCNpc* witness = PopNpc();
    oCNewsManager* manager = ogame ? ogame->GetNewsRegistry() : nullptr;
    if (!manager) return;
    // The spread question binds SELF, OTHER and VICTIM to the news' NPCs; the
    // calling script goes on with its own.
    const oCSelfOtherVictimKeeper keep(Parser());
    // The guild flag is the one difference between the two script functions that share this body.
    manager->CreateNews(newsId, gossip != 0, witness, offender, victim, guild);
}

int Ext_Npc_MemoryEntry() {
    MemoryEntry(false);
    return 0;
}

int Ext_Npc_MemoryEntryGuild() {
    MemoryEntry(true);
    return 0;
}

int Ext_Npc_HasNews() {
    oCNpc* victim = PopNpc();
    oCNpc* offender = PopNpc();
    const int newsId = PopInt();
    oCNpc* self = PopNpc();
    // The result of SearchNews goes back unchanged rather than being cut down to 0 or 1.
    ReturnInt(self ? self->GetNewsMemory().SearchNews(newsId, offender, victim) : 0);
    return 0;
}

// Reads the pair (NPC, news number) shared by the news queries below. Null stands both for a
// missing NPC and for a number without news. The callers use the pointer briefly and do not
// release it.
oCNews* PopNews() {
    const int number = PopInt();
    oCNpc* self = PopNpc();
    return self ? self->GetNewsMemory().GetNews(number) : nullptr;
}

// Which NPC of a news item a function returns.
enum class NewsRole {
    Witness,
    Offender,
    Victim
};

// Common body of the three getters, which differ in the role alone.
void ReturnNewsNpc(NewsRole role) {
    oCNews* news = PopNews();
    oCNpc* found = nullptr;
    if (news) {
        int id = 0, gossip = 0;
        oCNpc *witness = nullptr, *offender = nullptr, *victim = nullptr;
        // Fills all five variables through references, though one NPC is wanted; id and gossip are
        // needed just for the call.
        news->GetNewsData(id, gossip, witness, offender, victim);
        // Victim is the fall-through branch: a role added to the enum would return the victim
        // until it gets a test of its own.
        found = role == NewsRole::Witness ? witness : role == NewsRole::Offender ? offender : victim;
    }
    // Reached with or without news, so the script receives exactly one instance, null when nothing
    // was found.
    ReturnNpc(found);
}

int Ext_Npc_GetNewsWitness() {
    ReturnNewsNpc(NewsRole::Witness);
    return 0;
}

int Ext_Npc_GetNewsOffender() {
    ReturnNewsNpc(NewsRole::Offender);
    return 0;
}

int Ext_Npc_GetNewsVictim() {
    ReturnNewsNpc(NewsRole::Victim);
    return 0;
}

int Ext_Npc_IsNewsGossip() {
    oCNews* news = PopNews();
    ReturnInt(news && news->IsGossip() ? 1 : 0);
    return 0;
}

int Ext_Npc_DeleteNews() {
    const int number = PopInt();
    oCNpc* self = PopNpc();
    ReturnInt(self && self->GetNewsMemory().DeleteNewsByNumber(number) ? 1 : 0);
    return 0;
}

// ---- missions ----------------------------------------------------------------------------------------

oCMission* MissionOf(oCNpc* self, int important) {
    // Looks for a mission between this NPC and the player's character. The three check functions
    // below rely on null for a missing NPC and test the result before using it.
    return self ? oCMissionManager::GetMissionManager().CheckMissions(self, oCGame::GetHero(), important != 0)
                : nullptr;
}

int Ext_Mis_GetStatus() {
    const int mission = PopInt();
    // Status is kept per player and mission, so the script passes no NPC here.
    ReturnInt(oCMissionManager::GetMissionManager().GetMissionStatus(oCGame::GetHero(), mission));
    return 0;
}

int Ext_Mis_SetStatus() {
    const int status = PopInt();
    const int mission = PopInt();
    oCMissionManager::GetMissionManager().SetMissionStatus(oCGame::GetHero(), mission, status);
    return 0;
}

// Mis_OnTime(mission): 1 while the player's mission runs within its
// duration, 0 when it is not running or late, -1 for an unknown mission.
int Ext_Mis_OnTime() {
    const int mission = PopInt();
    const oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr;
    // Without a running game there is no clock and the time counts as 0; the mission is still
    // looked up, so the script gets its result.
    ReturnInt(oCMissionManager::GetMissionManager().GetMissionOnTime(oCGame::GetHero(), mission,
                                                                     clock ? clock->GetFullTime() : 0.0f));
    return 0;
}

// The mission argument of the two functions below is the index of its
// instance symbol (one untagged stack word, as for every instance
// argument); an unknown mission changes nothing.
oCMission* PopMission() {
    const uint32_t word = Parser().GetDataStack().Pop();
    // Clearing the instance flag leaves the bare symbol index: 812 stays 812 whether or not the
    // word carried the flag. Without this, a flagged word would be searched as a different,
    // unknown number.
    return oCMissionManager::GetMissionManager().FindMission(static_cast<int>(word & ~zPAR_INSTANCE_RESULT));
}

int Ext_Mis_AddMissionEntry() {
    // The text is the last argument and must come off first; PopMission takes whatever word is
    // then on top.
    const zSTRING text = PopString();
    if (oCMission* mission = PopMission()) mission->AddEntry(text);
    return 0;
}

int Ext_Mis_RemoveMission() {
    // The mission is marked through its own method; nothing is deleted here.
    if (oCMission* mission = PopMission()) mission->SetRemoved();
    return 0;
}

int Ext_Npc_CheckAvailableMission() {
    const int important = PopInt();
    const int status = PopInt();
    // The NPC is popped inside the call, which works because both ints above it on the stack are
    // already gone.
    oCMission* mission = MissionOf(PopNpc(), important);
    ReturnInt(mission && mission->GetStatus() == status ? 1 : 0);
    return 0;
}

int Ext_Npc_CheckRunningMission() {
    const int important = PopInt();
    oCMission* mission = MissionOf(PopNpc(), important);
    // Status 0 is the one Npc_CheckOfferMission treats as open for offering, so it is ruled out
    // first and CheckRunning is not called for it.
    ReturnInt(mission && mission->GetStatus() != 0 && mission->CheckRunning() ? 1 : 0);
    return 0;
}

int Ext_Npc_CheckOfferMission() {
    const int important = PopInt();
    oCMission* mission = MissionOf(PopNpc(), important);
    // Decided before CallOffer, so the script gets 1 for an offer made even if the offer itself
    // changes the status.
    const bool offer = mission && mission->GetStatus() == 0;
    if (offer) mission->CallOffer();
    ReturnInt(offer ? 1 : 0);
    return 0;
}

}  // namespace

void AddStateScriptHandlers(oTScriptHandlerList& list) {
    // Script names and handlers are paired by hand: a handler missing from this table is not added
    // to the list, however complete its code.
    list.insert(list.end(), {
                                {"Npc_IsInState", &Ext_Npc_IsInState},
                                {"Npc_WasInState", &Ext_Npc_WasInState},
                                {"Npc_IsInRoutine", &Ext_Npc_IsInRoutine},
                                {"Npc_GetStateTime", &Ext_Npc_GetStateTime},
                                {"Npc_SetStateTime", &Ext_Npc_SetStateTime},
                                {"Npc_SendPassivePerc", &Ext_Npc_SendPassivePerc},
                                {"Npc_SendSinglePerc", &Ext_Npc_SendSinglePerc},
                                {"Npc_PerceiveAll", &Ext_Npc_PerceiveAll},
                                {"Npc_MemoryEntry", &Ext_Npc_MemoryEntry},
                                {"Npc_MemoryEntryGuild", &Ext_Npc_MemoryEntryGuild},
                                {"Npc_HasNews", &Ext_Npc_HasNews},
                                {"Npc_GetNewsWitness", &Ext_Npc_GetNewsWitness},
                                {"Npc_GetNewsOffender", &Ext_Npc_GetNewsOffender},
                                {"Npc_GetNewsVictim", &Ext_Npc_GetNewsVictim},
                                {"Npc_IsNewsGossip", &Ext_Npc_IsNewsGossip},
                                {"Npc_DeleteNews", &Ext_Npc_DeleteNews},
                                {"Mis_GetStatus", &Ext_Mis_GetStatus},
                                {"Mis_SetStatus", &Ext_Mis_SetStatus},
                                {"Mis_OnTime", &Ext_Mis_OnTime},
                                {"Mis_AddMissionEntry", &Ext_Mis_AddMissionEntry},
                                {"Mis_RemoveMission", &Ext_Mis_RemoveMission},
                                {"Npc_CheckAvailableMission", &Ext_Npc_CheckAvailableMission},
                                {"Npc_CheckRunningMission", &Ext_Npc_CheckRunningMission},
                                {"Npc_CheckOfferMission", &Ext_Npc_CheckOfferMission},
                            });
}
