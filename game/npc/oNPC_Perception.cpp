// oCNpc: perceptions. Active ones (player, enemy, fighter, body, item) the
// NPC polls at its own interval; passive ones are sent to it by the code
// where something happens, or to every NPC within the kind's range around
// a sender or a position. A perceived event starts the reaction the scripts
// chose for its kind as the NPC's new AI state.
#include "engine/camera/zCCSPlayer.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zBspTree.h"
#include "engine/ui/zView.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <array>
#include <cmath>

// Raised by AssessQuietSound for as long as it sends, so that code run by the reactions can tell a
// quiet sound.
bool oCNpc::s_quietSound = false;

namespace {

// One range per kind, shared by all NPCs. Each starts at 500, and InitPerceptions restores that
// before the scripts set their own.
std::array<float, oCNpc::kNumPerceptions> s_percRanges = [] {
    std::array<float, oCNpc::kNumPerceptions> ranges{};
    ranges.fill(500.0f);
    return ranges;
}();

// The threat throttle: the NPC it belongs to and its timer.
const oCNpc* s_threatNpc = nullptr;
// Starts at the full second, so the first threat passes at once.
float s_threatTimer = 1000.0f;

// The player's reactions to magic (script functions, -1 until read).
int s_playerAssessMagic = -1;
int s_playerAssessStopMagic = -1;

// The values index s_percRanges and are what the perception pairs store as their kind.
// PerceiveActive relies on 1 to 4 being the kinds that look for NPCs.
enum : int {
    PERC_ASSESSPLAYER = 1,
    PERC_ASSESSENEMY = 2,
    PERC_ASSESSFIGHTER = 3,
    PERC_ASSESSBODY = 4,
    PERC_ASSESSITEM = 5,
    PERC_ASSESSDAMAGE = 8,
    PERC_ASSESSOTHERSDAMAGE = 9,
    PERC_ASSESSTHREAT = 10,
    PERC_OBSERVEINTRUDER = 12,
    PERC_ASSESSFIGHTSOUND = 13,
    PERC_ASSESSQUIETSOUND = 14,
    PERC_CATCHTHIEF = 16,
    PERC_ASSESSTHEFT = 17,
    PERC_ASSESSCALL = 18,
    PERC_ASSESSTALK = 19,
    PERC_ASSESSFAKEGUILD = 21,
    PERC_MOVEMOB = 22,
    PERC_MOVENPC = 23,
    PERC_ASSESSMAGIC = 27,
    PERC_ASSESSSTOPMAGIC = 28,
    PERC_ASSESSCASTER = 29,
    PERC_ASSESSUSEMOB = 32
};

zCScriptParser* Parser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// The script block an instance name is bound to for a vob (null for vobs
// without one).
zCScriptBlock* BlockOf(zCVob* vob) {
    if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob)) return npc->GetScriptBlock();
    if (oCItem* item = zDYNAMIC_CAST<oCItem>(vob)) return item->GetScriptBlock();
    return nullptr;
}

// The instance symbols a reaction binds, looked up once per sending so that
// a broadcast to many receivers does not search the symbol table for each.
class ReactionBinder {
public:
    ReactionBinder() : parser_(Parser()) {
        // Without a parser, or for a name the scripts do not define, the index stays -1 and Bind
        // does nothing.
        if (!parser_) return;
        for (int i = 0; i < kCount; ++i) index_[i] = parser_->FindSymbolIndex(kNames[i]);
    }
    // The order has to match kNames, since the value is used as the index into both arrays.
    enum Which : int {
        SELF,
        OTHER,
        VICTIM,
        ITEM,
        kCount
    };
    // A vob without a script block binds null, so the name does not keep pointing at the instance
    // of an earlier event.
    void Bind(Which which, zCVob* vob) const {
        if (parser_ && index_[which] >= 0) parser_->BindInstanceAt(index_[which], BlockOf(vob));
    }

private:
    static constexpr const char* kNames[kCount] = {"SELF", "OTHER", "VICTIM", "ITEM"};
    zCScriptParser* parser_;
    int index_[kCount] = {-1, -1, -1, -1};
};

// The cube reaches half to each side: around x = 1000 with 500 it spans 500 to 1500. Its corners
// are about 866 away, so a vob found in it can be farther off than the range.
zTAlignedBox3D CubeAround(const zVECTOR3& at, float half) {
    const zVECTOR3 reach(half, half, half);
    return zTAlignedBox3D(at - reach, at + reach);
}

// Finishes the sender's open movement phase without collisions, so that
// receivers see it where it is, and opens it again when the scope ends.
class MovementPause {
public:
    // A null vob, or one with no open phase, makes the whole object do nothing, so callers can
    // create it unconditionally.
    explicit MovementPause(zCVob* vob) : vob_(vob && vob->IsInMovementPhase() ? vob : nullptr) {
        if (!vob_) return;
        // The two flags are saved separately, as one can be on while the other is off. Collision
        // has to be off before the phase is finished and is restored only afterwards.
        const bool stat = vob_->GetCollDetStat(), dyn = vob_->GetCollDetDyn();
        vob_->SetCollDet(false);
        vob_->FinishMovementPhase();
        vob_->SetCollDetStat(stat);
        vob_->SetCollDetDyn(dyn);
    }
    ~MovementPause() {
        if (vob_) vob_->StartMovementPhase();
    }
    // A copy would open the phase a second time when it is destroyed.
    MovementPause(const MovementPause&) = delete;
    MovementPause& operator=(const MovementPause&) = delete;

private:
    zCVob* vob_;
};

}  // namespace

// ---- the list of perceptions -------------------------------------------------------------

void oCNpc::ClearPerceptions() {
    for (auto& pair : perceptions) pair = {0, 0};
    percCount = 0;
}

// Gives the position in the list, not the reaction, and looks only at the first percCount pairs.
// -1 means that the NPC does not have this perception.
int oCNpc::FindPerception(int kind) const {
    for (int i = 0; i < percCount; ++i)
        if (perceptions[static_cast<size_t>(i)].first == kind) return i;
    return -1;
}

void oCNpc::AssignPerceptionInterval(float millis) {
    percInterval = millis;
    // A running timer above the interval is brought below it; an interval
    // of 0 or less would never bring it down, so the timer starts over.
    if (percTimer <= percInterval) return;
    // Whole intervals are taken off: with a timer of 1000 and an interval of 300, the rounded-up
    // quotient of 700 and 300 is 3, which leaves 100.
    if (percInterval <= 0.0f) percTimer = 0.0f;
    else percTimer -= std::ceil((percTimer - percInterval) / percInterval) * percInterval;
}

// Changes the range for all NPCs at once. An unknown kind is ignored.
void oCNpc::AssignPerceptionRange(int kind, float range) {
    if (kind < 0 || kind >= kNumPerceptions) return;
    s_percRanges[static_cast<size_t>(kind)] = range;
}

float oCNpc::QueryPerceptionRange(int kind) {
    return kind >= 0 && kind < kNumPerceptions ? s_percRanges[static_cast<size_t>(kind)] : 0.0f;
}

bool oCNpc::IsInPerceptionRange(int kind, zCVob* npc, zCVob* vob) {
    if (!npc || !vob || kind < 0 || kind >= kNumPerceptions) return false;
    // Measures the true distance, with the limit included, whereas the broadcasts take whatever
    // lies in the cube.
    return npc->DistanceTo(vob) <= s_percRanges[static_cast<size_t>(kind)];
}

// ---- perceived objects ------------------------------------------------------------------------

void oCNpc::GatherVobsAround(std::vector<zCVob*>& found, float range) const {
    // The result can contain this NPC itself, and no references are taken; both are left to the
    // caller. Without a home world nothing is added.
    zCWorld* world = GetHomeWorld();
    if (!world) return;
    world->GetBspTree()->GatherVobsInBox(CubeAround(GetWorldPos(), range), found);
}

void oCNpc::CreateVobList(float range) {
    if (!GetHomeWorld()) return;
    ClearVobList();
    std::vector<zCVob*> found;
    GatherVobsAround(found, range);
    // The NPC must not perceive itself.
    found.erase(std::remove(found.begin(), found.end(), static_cast<zCVob*>(this)), found.end());
    // Each vob in the list holds a reference, so code that takes one out has to release it, as
    // PerceiveAll and PerceiveActive do.
    for (zCVob* vob : found) vob->AddReference();
    vobList = std::move(found);
}

void oCNpc::ReleasePerceivedObjects() {
    AssignFocusVob(nullptr);
    ClearVobList();
}

bool oNpcInternal::GlobalCutsceneRunsAround(const oCNpc& npc) {
    zCWorld* world = npc.GetHomeWorld();
    if (!world) return false;
    // The session answers only for its own world. For another world the cutscene player of that
    // world is asked.
    if (ogame && ogame->QueryWorld() == world) return ogame->IsGlobalCutsceneRunning();
    auto* cutscenes = zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer());
    return cutscenes && cutscenes->FindRunningGlobalCutscene();
}

void oCNpc::PerceiveAll() {
    if (IsAnyPlayer()) return;
    CreateVobList(static_cast<float>(scriptBlock.GetInt(OFS_SENSESRANGE)));
    // While a global cutscene plays, nobody notices the others.
    const bool npcsToo = !oNpcInternal::GlobalCutsceneRunsAround(*this);
    // Walking backwards makes removal by swapping safe: the vob moved into the gap comes from the
    // end and has been examined already. The list's order is not kept.
    for (size_t i = vobList.size(); i-- > 0;) {
        zCVob* vob = vobList[i];
        bool keep = false;
        // Items sitting in a slot are dropped; only free ones can be noticed.
        if (oCItem* item = zDYNAMIC_CAST<oCItem>(vob)) keep = !item->TestFlags(oCItem::ITEM_INSLOT);
        else keep = npcsToo && zDYNAMIC_CAST<oCNpc>(vob) != nullptr;
        if (keep) continue;
        vobList[i] = vobList.back();
        vobList.pop_back();
        vob->Release();
    }
}

// A missing rival loses, so the first candidate is accepted, and at equal distance the earlier one
// stays.
bool oCNpc::IsCloserThan(zCVob* a, zCVob* b) const {
    if (!a) return false;
    if (!b) return true;
    return SquaredDistanceTo(a) < SquaredDistanceTo(b);
}

void oCNpc::PerceiveActive() {
    percTimer += ztimer.frameMillis;
    if (percTimer < percInterval) return;
    // Only one interval is taken off and the rest is kept: at an interval of 300, a timer reaching
    // 310 starts the next round with 10.
    percTimer -= percInterval;
    // The old list goes even if the round ends early, so an NPC with a cutscene is left with
    // nothing perceived.
    ClearVobList();
    if (zCEventManager* events = GetEventManager(1); events && events->HasCutscene()) return;

    bool wantNpcs = false, wantItems = false;
    for (int i = 0; i < percCount; ++i) {
        const int kind = perceptions[static_cast<size_t>(i)].first;
        wantNpcs = wantNpcs || (kind >= PERC_ASSESSPLAYER && kind <= PERC_ASSESSBODY);
        wantItems = wantItems || kind == PERC_ASSESSITEM;
    }
    // Gathering is the costly part and is skipped when no active perception could use the result.
    if (!wantNpcs && !wantItems) return;
    CreateVobList(static_cast<float>(scriptBlock.GetInt(OFS_SENSESRANGE)));

    oCNpc *player = nullptr, *foe = nullptr, *fighter = nullptr, *body = nullptr;
    oCItem* item = nullptr;
    for (size_t i = vobList.size(); i-- > 0;) {
        zCVob* vob = vobList[i];
        bool stays = false;
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        oCItem* thing = npc ? nullptr : zDYNAMIC_CAST<oCItem>(vob);
        // Living, conscious NPCs can become player, foe or fighter. Dead and unconscious ones fall
        // through to the body case below.
        if (npc && wantNpcs && npc->GetHitpoints() > 0 && !npc->IsUnconscious()) {
            if (npc->IsAnyPlayer() && CanSense(npc)) {
                player = npc;
                stays = true;
            }
            // An attitude of 0 leads to the foe case alone: such an NPC is never considered as
            // fighter, even with a weapon drawn. The player can be both player and foe.
            if (QueryAttitudeTowards(npc) == 0) {
                // The distance is compared first, so the sense test is made only for a vob that
                // would become the nearest.
                if (IsCloserThan(npc, foe) && CanSense(npc)) {
                    foe = npc;
                    stays = true;
                }
            } else if (npc->QueryFightMode() != NPC_WEAPON_NONE && IsCloserThan(npc, fighter) && CanSense(npc)) {
                fighter = npc;
                stays = true;
            }
        } else if (npc && wantNpcs) {
            if (IsCloserThan(npc, body) && CanSense(npc)) {
                body = npc;
                stays = true;
            }
        } else if (thing && wantItems) {
            if (!thing->TestFlags(oCItem::ITEM_INSLOT) && IsCloserThan(thing, item) && CanSense(thing)) {
                item = thing;
                stays = true;
            }
        }
        // A vob that was the nearest for a while stays listed even after a closer one replaced it,
        // so the list can hold more than the final choices.
        if (stays) continue;
        vobList[i] = vobList.back();
        vobList.pop_back();
        vob->Release();
    }

    // Reactions start in the order of the NPC's perception list, not by kind, and one does not
    // stop the next: a hostile player can set off two in the same round.
    for (int i = 0; i < percCount; ++i) {
        switch (perceptions[static_cast<size_t>(i)].first) {
        case PERC_ASSESSPLAYER:
            if (player) AssessPlayer(player);
            break;
        case PERC_ASSESSENEMY:
            if (foe) AssessEnemy(foe);
            break;
        case PERC_ASSESSFIGHTER:
            if (fighter) AssessFighter(fighter);
            break;
        case PERC_ASSESSBODY:
            if (body) AssessBody(body);
            break;
        case PERC_ASSESSITEM:
            if (item) AssessItem(item);
            break;
        default: break;
        }
    }
}

// ---- starting reactions -----------------------------------------------------------------------

void oCNpc::BeginReactionState(int function) {
    // Stored before the state begins, so that the new state already finds its function and a time
    // of 0.
    reactionFunction = function;
    stateTime = 0.0f;
    state.BeginState(function, false, false);
}

int oCNpc::StartReaction(int kind, zCVob* other, zCVob* victim, zCVob* item, bool bindSelf) {
    // Without a perception of this kind, or with a negative function, nothing is bound and the
    // answer is 0. Otherwise only the objects given are bound; a name whose argument is null keeps
    // its earlier binding.
    const int at = FindPerception(kind);
    const int function = at >= 0 ? perceptions[static_cast<size_t>(at)].second : -1;
    if (function < 0) return 0;
    const ReactionBinder binder;
    if (bindSelf) binder.Bind(ReactionBinder::SELF, this);
    if (other) binder.Bind(ReactionBinder::OTHER, other);
    if (victim) binder.Bind(ReactionBinder::VICTIM, victim);
    if (item) binder.Bind(ReactionBinder::ITEM, item);
    BeginReactionState(function);
    return 1;
}

// The kinds the NPC polls itself bind SELF as well; the ones sent to it, from CatchThief on, do
// not.
int oCNpc::AssessPlayer(oCNpc* npc) { return StartReaction(PERC_ASSESSPLAYER, npc, nullptr, nullptr, true); }
int oCNpc::AssessEnemy(oCNpc* npc) { return StartReaction(PERC_ASSESSENEMY, npc, nullptr, nullptr, true); }
int oCNpc::AssessFighter(oCNpc* npc) { return StartReaction(PERC_ASSESSFIGHTER, npc, nullptr, nullptr, true); }
int oCNpc::AssessBody(oCNpc* npc) { return StartReaction(PERC_ASSESSBODY, npc, nullptr, nullptr, true); }
int oCNpc::AssessItem(oCItem* item) { return StartReaction(PERC_ASSESSITEM, nullptr, nullptr, item, true); }
int oCNpc::CatchThief(oCNpc* thief) { return StartReaction(PERC_CATCHTHIEF, thief, nullptr, nullptr, false); }
int oCNpc::AssessCall(oCNpc* caller) { return StartReaction(PERC_ASSESSCALL, caller, nullptr, nullptr, false); }
int oCNpc::AssessTalk(oCNpc* speaker) { return StartReaction(PERC_ASSESSTALK, speaker, nullptr, nullptr, false); }
int oCNpc::AssessMoveMob() { return StartReaction(PERC_MOVEMOB, nullptr, nullptr, nullptr, false); }
int oCNpc::AssessMoveNpc(oCNpc* npc) { return StartReaction(PERC_MOVENPC, npc, nullptr, nullptr, false); }

// The victim reacts first, then those around it hear of the damage with the attacker as OTHER and
// this NPC as VICTIM. The answer concerns the victim's own reaction only.
int oCNpc::AssessDamage(oCNpc* attacker) {
    const int answer = StartReaction(PERC_ASSESSDAMAGE, attacker, nullptr, nullptr, false);
    BroadcastPerception(PERC_ASSESSOTHERSDAMAGE, attacker, this);
    return answer;
}

void oCNpc::ResetThreatThrottle() {
    s_threatNpc = nullptr;
    s_threatTimer = 1000.0f;
}

int oCNpc::AssessThreat(zCVob* vob) {
    // One timer serves whichever NPC asked last. A change of NPC fills it, so the first threat
    // passes and leaves 0; with 20 ms per call the same NPC then reacts again on the 50th call.
    // Calls held back in between answer 1.
    if (s_threatNpc == this) {
        s_threatTimer += ztimer.frameMillis;
    } else {
        s_threatTimer = 1000.0f;
        s_threatNpc = this;
    }
    if (s_threatTimer < 1000.0f) return 1;
    s_threatTimer -= 1000.0f;
    return StartReaction(PERC_ASSESSTHREAT, vob, nullptr, nullptr, false);
}

int oCNpc::ObserveIntruder() {
    BroadcastPerception(PERC_OBSERVEINTRUDER, this, nullptr);
    return 1;
}

int oCNpc::AssessTheft(oCNpc* thief) {
    // The thief becomes OTHER and this NPC the VICTIM for those who notice.
    BroadcastPerception(PERC_ASSESSTHEFT, thief, this);
    return 1;
}

int oCNpc::AssessFakeGuild() {
    if (!IsAnyPlayer()) return 0;
    BroadcastPerception(PERC_ASSESSFAKEGUILD, this, nullptr);
    return 1;
}

int oCNpc::AssessCaster() {
    BroadcastPerception(PERC_ASSESSCASTER, this, nullptr);
    return 1;
}

int oCNpc::AssessUseMob(zCVob* mob) {
    if (!IsAnyPlayer() || !mob) return 0;
    // Remembered before the broadcast, because the reactions it starts may ask which object is
    // meant.
    announcedMob.Set(mob);
    BroadcastPerception(PERC_ASSESSUSEMOB, this, nullptr);
    return 1;
}

int oCNpc::AssessFightSound(zCVob* source, const zVECTOR3& position, zCVob* victim) {
    // Passes the victim on for binding, which the quiet sound does not.
    SendPositionPerception(PERC_ASSESSFIGHTSOUND, source, position, victim, true);
    return 1;
}

int oCNpc::AssessQuietSound(zCVob* source, const zVECTOR3& position) {
    s_quietSound = true;
    // A listener's reaction must not cut off the dialogue lines it hears.
    const bool broadcasting = s_talkBroadcastRunning;
    s_talkBroadcastRunning = true;
    SendPositionPerception(PERC_ASSESSQUIETSOUND, source, position, nullptr, false);
    // Puts back the earlier value instead of false, so a sending within a running talk broadcast
    // does not end that broadcast's protection.
    s_talkBroadcastRunning = broadcasting;
    s_quietSound = false;
    return 1;
}

namespace {

// The player reacts to magic through the script's player reactions unless
// a script state owns it; then its own perceptions decide.
int MagicReaction(oCNpc& npc, int playerFunction, oCNpc* caster) {
    // Three answers: -1 hands the decision to the NPC's own perceptions, 0 means that the player
    // has no reaction defined, and 1 that it was started.
    const oTNpcAIState& current = npc.state.GetCurrentState();
    const bool scriptState = current.valid && current.prgIndex == 0;
    if (!npc.IsAnyPlayer() || scriptState) return -1;
    if (playerFunction < 0) return 0;
    ReactionBinder().Bind(ReactionBinder::OTHER, caster);
    npc.BeginReactionState(playerFunction);
    return 1;
}

}  // namespace

int oCNpc::AssessMagic(oCNpc* caster) {
    const int answer = MagicReaction(*this, s_playerAssessMagic, caster);
    // Only a negative answer goes on to the perception; 0 is final.
    return answer >= 0 ? answer : StartReaction(PERC_ASSESSMAGIC, caster, nullptr, nullptr, false);
}

int oCNpc::AssessStopMagic(oCNpc* caster) {
    const int answer = MagicReaction(*this, s_playerAssessStopMagic, caster);
    return answer >= 0 ? answer : StartReaction(PERC_ASSESSSTOPMAGIC, caster, nullptr, nullptr, false);
}

// ---- sending to everyone around ---------------------------------------------------------------

void oCNpc::BroadcastPerception(int kind, zCVob* other, zCVob* victim) {
    if (kind < 0 || kind >= kNumPerceptions) return;
    // The player's use of an object, announced with the object: remembered
    // for the scripts' questions about it.
    if (kind == PERC_ASSESSUSEMOB && victim && IsAnyPlayer()) announcedMob.Set(victim);
    std::vector<zCVob*> found;
    // Everything in the cube is taken, without a further distance test.
    GatherVobsAround(found, s_percRanges[static_cast<size_t>(kind)]);
    // Paused for the whole loop, except when others' damage is reported; the phase opens again on
    // leaving the function.
    MovementPause pause(kind != PERC_ASSESSOTHERSDAMAGE ? this : nullptr);
    const ReactionBinder binder;
    for (zCVob* vob : found) {
        if (vob->GetVobType() != zVOB_TYPE_NSC) continue;
        oCNpc* receiver = zDYNAMIC_CAST<oCNpc>(vob);
        // The sender, the dead and players never receive a broadcast.
        if (!receiver || receiver == this || receiver->GetHitpoints() <= 0 || receiver->IsAnyPlayer()) continue;
        const int at = receiver->FindPerception(kind);
        const int function = at >= 0 ? receiver->perceptions[static_cast<size_t>(at)].second : -1;
        if (function < 0) continue;
        // The receiver gets the sender into its perceived objects before its reaction starts.
        receiver->InsertInVobList(this);
        // Bound again for each receiver, since starting the previous one's reaction may have
        // changed the names. A null victim clears VICTIM.
        binder.Bind(ReactionBinder::VICTIM, victim);
        binder.Bind(ReactionBinder::OTHER, other);
        receiver->BeginReactionState(function);
    }
}

void oCNpc::SendPositionPerception(int kind, zCVob* source, const zVECTOR3& position, zCVob* victim, bool bindVictim) {
    if (kind < 0 || kind >= kNumPerceptions || !ogame) return;
    // Searches the session's world around the position, so it works without a source.
    zCWorld* world = ogame->QueryWorld();
    if (!world) return;
    std::vector<zCVob*> found;
    world->GetBspTree()->GatherVobsInBox(CubeAround(position, s_percRanges[static_cast<size_t>(kind)]), found);
    oCNpc* sourceNpc = zDYNAMIC_CAST<oCNpc>(source);
    oCItem* sourceItem = zDYNAMIC_CAST<oCItem>(source);
    // Has an effect only if the source is an NPC.
    MovementPause pause(sourceNpc);
    const ReactionBinder binder;
    for (zCVob* vob : found) {
        if (vob->GetVobType() != zVOB_TYPE_NSC) continue;
        oCNpc* receiver = zDYNAMIC_CAST<oCNpc>(vob);
        if (!receiver || receiver == source || receiver->GetHitpoints() <= 0 || receiver->IsAnyPlayer()) continue;
        const int at = receiver->FindPerception(kind);
        const int function = at >= 0 ? receiver->perceptions[static_cast<size_t>(at)].second : -1;
        if (function < 0) continue;
        // When the victim is not to be bound, VICTIM keeps its old value. When it is, anything but
        // an NPC binds null.
        if (bindVictim) binder.Bind(ReactionBinder::VICTIM, zDYNAMIC_CAST<oCNpc>(victim));
        // The source fills either OTHER or ITEM depending on its class, and the other name is
        // cleared.
        binder.Bind(ReactionBinder::OTHER, sourceNpc);
        binder.Bind(ReactionBinder::ITEM, sourceItem);
        if (source) receiver->InsertInVobList(source);
        // Recorded before the state begins, so the reaction can already ask where the sound came
        // from. Without a source the given position is used.
        receiver->AssignLastSound(source ? source->GetWorldPos() : position, source);
        receiver->BeginReactionState(function);
    }
}

// ---- session start ---------------------------------------------------------------------------

void oCNpc::InitPerceptions() {
    zCScriptParser* parser = Parser();
    // Leaves the output untouched and answers false when the constant is missing or not an
    // integer, so the defaults set beforehand survive.
    const auto intConstant = [&](const char* name, int& out) {
        zCScriptSymbol* symbol = parser ? parser->FindSymbol(name) : nullptr;
        if (!symbol || symbol->GetType() != zPAR_TYPE_INT) return false;
        symbol->GetIntValue(out);
        return true;
    };
    // The script gives seconds and the game keeps milliseconds: 120 becomes 120000.
    if (int seconds = 0; intConstant("NPC_ANGRY_TIME", seconds)) SetAngryTime(static_cast<float>(seconds) * 1000.0f);
    // The defaults have to come first, as the script function that follows may set ranges of its
    // own.
    s_percRanges.fill(500.0f);
    if (parser && parser->FindSymbolIndex("INITPERCEPTIONS") >= 0) parser->CallScriptFunctionByName("INITPERCEPTIONS");
    for (int i = 0; i < kNumBodyStates; ++i) {
        int flags = 0;
        // A body state without a script constant gets no flags.
        SetBodyStateFlags(i, intConstant(kBodyStateNames[i], flags) ? static_cast<uint32_t>(flags) : 0u);
    }
    // Reset first, so that scripts lacking these constants do not inherit functions read earlier.
    s_playerAssessMagic = -1;
    s_playerAssessStopMagic = -1;
    intConstant("PLAYER_PERC_ASSESSMAGIC", s_playerAssessMagic);
    intConstant("PLAYER_PERC_ASSESSSTOPMAGIC", s_playerAssessStopMagic);
    if (s_npcInstances.empty()) CollectNpcInstances();
}

// ---- the debug display -------------------------------------------------------------------------

std::vector<std::vector<zSTRING>> oCNpc::GetPerceptionDebugRows() {
    std::vector<std::vector<zSTRING>> rows{{"Perc: " + QueryInstanceName()}};
    std::vector<int> kinds;
    for (int i = 0; i < percCount; ++i) {
        const int kind = perceptions[static_cast<size_t>(i)].first;
        // A freed pair (kind 0) waits for reuse: no perception.
        if (kind > 0 && kind < kNumPerceptions) kinds.push_back(kind);
    }
    std::sort(kinds.begin(), kinds.end());
    constexpr size_t kPerRow = 3;
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Begins a new row after each three names: seven kinds give rows of 3, 3 and 1 below the
        // title.
        if (i % kPerRow == 0) rows.emplace_back();
        rows.back().push_back(kPerceptionNames[kinds[i]]);
    }
    return rows;
}

void oCNpc::GetDebugText(zCViewCamera* camera) {
    oCVob::GetDebugText(camera);
    zCView* view = zCView::screenView;
    // Only NPCs driven by the human AI list their perceptions.
    if (!view || !GetAI() || !zDYNAMIC_CAST<oCAIHuman>(GetAI())) return;
    constexpr int kTop = 5000;
    constexpr int kColumns[3] = {0, 2730, 5460};
    // At least 1, so that the rows move down even if the view reports no height.
    const int lineHeight = std::max(1, view->GetLineHeight());
    int y = kTop;
    for (const std::vector<zSTRING>& row : GetPerceptionDebugRows()) {
        for (size_t c = 0; c < row.size() && c < std::size(kColumns); ++c) view->WriteText(kColumns[c], y, row[c]);
        y += lineHeight;
    }
}
