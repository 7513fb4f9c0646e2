// The NPC value functions: attributes and talents, guilds and attitudes,
// life, body state and speech, perceptions and animations. They act on the
// NPC at once; a missing NPC argument (null or another object) makes an
// action do nothing and a query give its neutral value.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zEventManager.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGuilds.h"

using namespace oGameExternal;

namespace {

// Lets scripts read and change single values of an NPC and act on it at once. Each handler takes
// its arguments off the parser's stack in reverse order, so the last script argument comes first
// and the NPC it acts on comes last, then passes the work to one or two calls on that NPC. A query
// hands its answer to the script through ReturnInt; the 0 that the C++ function itself returns is
// not that answer. AddNpcScriptHandlers at the end ties the script names to the handlers.
constexpr int kNoAttitude = oCGuildAttitudeTable::kOutsideAttitude;

void ReturnInt(int value) { Parser().ReturnInt(value); }

// ---- attributes and talents -------------------------------------------------------------------------

int Ext_Npc_ChangeAttribute() {
    // All arguments are popped before anything is checked. An early return between the pops would
    // leave values on the stack for whoever pops next.
    const int change = PopInt();
    const int attribute = PopInt();
    oCNpc* self = PopNpc();
    // Indices outside the attribute array are refused here: the block has no
    // room for them.
    if (self && attribute >= 0 && attribute < oCNpc::kNumAttributes) self->AdjustAttribute(attribute, change);
    return 0;
}

int Ext_Npc_GetTalentSkill() {
    const int talent = PopInt();
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryTalentSkill(talent) : 0);
    return 0;
}

// Scripts pass NPC, talent, skill, so the skill comes off first, while AssignTalentSkill takes the
// talent first. Both are plain ints, and the compiler would not notice a swap.
int Ext_Npc_SetTalentSkill() {
    const int skill = PopInt();
    const int talent = PopInt();
    if (oCNpc* self = PopNpc()) self->AssignTalentSkill(talent, skill);
    return 0;
}

int Ext_Npc_GetTalentValue() {
    const int talent = PopInt();
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryTalentValue(talent) : 0);
    return 0;
}

int Ext_Npc_SetTalentValue() {
    const int value = PopInt();
    const int talent = PopInt();
    if (oCNpc* self = PopNpc()) self->AssignTalentValue(talent, value);
    return 0;
}

// ---- guilds and attitudes ---------------------------------------------------------------------------

int Ext_Npc_GetTrueGuild() {
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryTrueGuild() : 0);
    return 0;
}

int Ext_Npc_SetTrueGuild() {
    const int guild = PopInt();
    oCNpc* self = PopNpc();
    if (self) {
        // The guild must be set before the refresh below, which would otherwise work from the old
        // one.
        self->AssignTrueGuild(guild);
        // The others' attitudes towards the hero follow his new guild.
        if (self->IsAnyPlayer() && ogame) ogame->RefreshNpcAttitudes();
    }
    // The script gets a 0 on every path, also for a missing NPC, so the result does not tell
    // whether the guild was set.
    ReturnInt(0);
    return 0;
}

// Looks up the table entry from self's true guild towards other's, in that direction. No attitude
// kept by the NPC itself is asked, unlike in Ext_Npc_GetAttitude. Without a game or its table the
// answer is kNoAttitude, as for a missing NPC.
int Ext_Npc_GetGuildAttitude() {
    const oCNpc* other = PopNpc();
    const oCNpc* self = PopNpc();
    const oCGuildAttitudeTable* table = ogame ? ogame->GetGuildTable() : nullptr;
    ReturnInt(self && other && table ? table->AttitudeBetween(self->QueryTrueGuild(), other->QueryTrueGuild())
                                     : kNoAttitude);
    return 0;
}

int Ext_Npc_GetAttitude() {
    const oCNpc* other = PopNpc();
    const oCNpc* self = PopNpc();
    ReturnInt(self && other ? self->QueryAttitudeTowards(other) : kNoAttitude);
    return 0;
}

int Ext_Npc_GetPermAttitude() {
    const oCNpc* other = PopNpc();
    const oCNpc* self = PopNpc();
    ReturnInt(self && other ? self->QueryPermAttitudeTowards(other) : kNoAttitude);
    return 0;
}

int Ext_Npc_SetAttitude() {
    const int attitude = PopInt();
    if (oCNpc* self = PopNpc()) self->AssignAttitude(attitude);
    return 0;
}

int Ext_Npc_SetTempAttitude() {
    const int attitude = PopInt();
    if (oCNpc* self = PopNpc()) self->AssignTempAttitude(attitude);
    return 0;
}

int Ext_Npc_AreWeStronger() {
    const oCNpc* other = PopNpc();
    const oCNpc* self = PopNpc();
    ReturnInt(self && other ? self->AreWeStronger(other) : 0);
    return 0;
}

// The second argument only has to be some NPC; which one it is plays no part, since KnowsPlayer()
// is asked of self alone. Ext_Npc_SetKnowsPlayer treats its second argument the same way.
int Ext_Npc_KnowsPlayer() {
    const oCNpc* player = PopNpc();
    const oCNpc* self = PopNpc();
    ReturnInt(self && player && self->KnowsPlayer() ? 1 : 0);
    return 0;
}

int Ext_Npc_SetKnowsPlayer() {
    const oCNpc* player = PopNpc();
    oCNpc* self = PopNpc();
    if (self && player) self->SetKnowsPlayer();
    return 0;
}

// ---- life, body state and speech --------------------------------------------------------------------

int Ext_Npc_IsDead() {
    // A missing NPC counts as dead and gives 1, so here the neutral value is not 0.
    const oCNpc* self = PopNpc();
    ReturnInt(!self || self->IsLifeless() ? 1 : 0);
    return 0;
}

int Ext_Npc_GetBodyState() {
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryFullBodyState() : 0);
    return 0;
}

// One shared bit is enough, not all of them: state 5 with flags 6 leaves 4 and gives 1, while
// state 5 with flags 2 leaves 0 and gives 0. Flags of 0 can therefore not match.
int Ext_Npc_HasBodyFlag() {
    const int flags = PopInt();
    const oCNpc* self = PopNpc();
    ReturnInt(self && (self->QueryFullBodyState() & flags) > 0 ? 1 : 0);
    return 0;
}

// An NPC without an event manager counts as being in no cutscene. Ext_Npc_IsVoiceActive relies on
// this test too.
bool InCutscene(oCNpc& npc) {
    zCEventManager* manager = npc.GetEventManager();
    return manager && manager->HasCutscene();
}

int Ext_Npc_IsInCutscene() {
    oCNpc* self = PopNpc();
    ReturnInt(self && InCutscene(*self) ? 1 : 0);
    return 0;
}

// A cutscene alone makes the answer 1, even when the NPC has no voice running; HasVoiceRunning is
// asked only outside cutscenes.
int Ext_Npc_IsVoiceActive() {
    oCNpc* self = PopNpc();
    ReturnInt(self && (InCutscene(*self) || self->HasVoiceRunning()) ? 1 : 0);
    return 0;
}

// The answer is the reverse of IsTalkAllowed: 1 means that talk is refused. A missing NPC gives 0
// and so refuses nothing.
int Ext_Npc_RefuseTalk() {
    const oCNpc* self = PopNpc();
    ReturnInt(self && !self->IsTalkAllowed() ? 1 : 0);
    return 0;
}

int Ext_Npc_SetRefuseTalk() {
    const int seconds = PopInt();
    // The number goes on in the script's own unit, whereas Ext_Npc_SetPercTime scales its argument
    // by 1000.
    if (oCNpc* self = PopNpc()) self->AssignRefuseTalk(static_cast<float>(seconds));
    return 0;
}

int Ext_Npc_ClearAIQueue() {
    if (oCNpc* self = PopNpc()) self->AbortActions();
    return 0;
}

// ---- perceptions ------------------------------------------------------------------------------------

int Ext_Npc_SetPercTime() {
    const float seconds = PopFloat();
    // Scripts give seconds and the NPC takes thousandths: 2.5 becomes 2500.
    if (oCNpc* self = PopNpc()) self->AssignPerceptionInterval(seconds * 1000.0f);
    return 0;
}

// Scripts pass NPC, perception, function; EnablePerception wants the last two in that same order,
// the reverse of the pops.
int Ext_Npc_PercEnable() {
    const int function = PopInt();
    const int perception = PopInt();
    if (oCNpc* self = PopNpc()) self->EnablePerception(perception, function);
    return 0;
}

int Ext_Npc_PercDisable() {
    const int perception = PopInt();
    if (oCNpc* self = PopNpc()) self->DisablePerception(perception);
    return 0;
}

// ---- animations -------------------------------------------------------------------------------------

zCModel* ModelOf(oCNpc& npc) { return npc.GetVisual() ? zDYNAMIC_CAST<zCModel>(npc.GetVisual()) : nullptr; }

int Ext_Npc_PlayAni() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    // Without an NPC, or with a visual that is not a zCModel, nothing is played. The play goes
    // straight to the model and queues no message.
    if (zCModel* model = self ? ModelOf(*self) : nullptr) model->PlayAniByName(name);
    return 0;
}

int Ext_Npc_StopAni() {
    const zSTRING name = PopString();
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // Without a model there is nothing to halt, yet the queue below is still searched.
    if (zCModel* model = ModelOf(*self)) model->HaltAnimation(name);
    // Queued plays of the animation end too.
    zCEventManager* manager = self->GetEventManager(1);
    if (!manager) return 0;
    // The loop keeps to both the count at the start and the current one: messages that join
    // meanwhile are not visited, and a queue that shrinks is not read past its end. The loop
    // itself only marks messages, so the index needs no correction.
    const int count = manager->CountMessages();
    for (int i = 0; i < count && i < manager->CountMessages(); ++i) {
        auto* msg = zDYNAMIC_CAST<oCMsgConversation>(manager->MessageAt(i));
        // Other message types fail the cast and stay, as do conversation messages of another
        // subtype or with another animation name.
        if (msg && msg->GetSubType() == oCMsgConversation::EV_PLAYANI_NOOVERLAY && msg->name == name)
            msg->MarkDeleted();
    }
    return 0;
}

// The summed amount of SELF's items of the instance (0 for a negative one).
}  // namespace

// Appends to the list and leaves earlier entries alone. The handlers have internal linkage, so a
// new one can be reached by scripts only once it has a row here.
void AddNpcScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"Npc_ChangeAttribute", &Ext_Npc_ChangeAttribute},
                                {"Npc_GetTalentSkill", &Ext_Npc_GetTalentSkill},
                                {"Npc_SetTalentSkill", &Ext_Npc_SetTalentSkill},
                                {"Npc_GetTalentValue", &Ext_Npc_GetTalentValue},
                                {"Npc_SetTalentValue", &Ext_Npc_SetTalentValue},
                                {"Npc_GetTrueGuild", &Ext_Npc_GetTrueGuild},
                                {"Npc_SetTrueGuild", &Ext_Npc_SetTrueGuild},
                                {"Npc_GetGuildAttitude", &Ext_Npc_GetGuildAttitude},
                                {"Npc_GetAttitude", &Ext_Npc_GetAttitude},
                                {"Npc_GetPermAttitude", &Ext_Npc_GetPermAttitude},
                                {"Npc_SetAttitude", &Ext_Npc_SetAttitude},
                                {"Npc_SetTempAttitude", &Ext_Npc_SetTempAttitude},
                                {"Npc_AreWeStronger", &Ext_Npc_AreWeStronger},
                                {"Npc_KnowsPlayer", &Ext_Npc_KnowsPlayer},
                                {"Npc_SetKnowsPlayer", &Ext_Npc_SetKnowsPlayer},
                                {"Npc_IsDead", &Ext_Npc_IsDead},
                                {"Npc_GetBodyState", &Ext_Npc_GetBodyState},
                                {"Npc_HasBodyFlag", &Ext_Npc_HasBodyFlag},
                                {"Npc_IsInCutscene", &Ext_Npc_IsInCutscene},
                                {"Npc_IsVoiceActive", &Ext_Npc_IsVoiceActive},
                                {"Npc_RefuseTalk", &Ext_Npc_RefuseTalk},
                                {"Npc_SetRefuseTalk", &Ext_Npc_SetRefuseTalk},
                                {"Npc_ClearAIQueue", &Ext_Npc_ClearAIQueue},
                                {"Npc_SetPercTime", &Ext_Npc_SetPercTime},
                                {"Npc_PercEnable", &Ext_Npc_PercEnable},
                                {"Npc_PercDisable", &Ext_Npc_PercDisable},
                                {"Npc_PlayAni", &Ext_Npc_PlayAni},
                                {"Npc_StopAni", &Ext_Npc_StopAni},
                            });
}
