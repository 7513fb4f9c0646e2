// Interactive objects (mobs): focusable objects with numbered states that
// characters step through with scheme animations, standing on spots taken
// from the object's model. The player drives an object through Interact
// (every frame, with the movement keys), NPCs through UseMobToState; the
// object advances through messages (oCMobMsg) it sends to its own event
// queue, so every step happens in queue order one frame after it was asked
// for.
#pragma once

#include "engine/world/zEventManager.h"
#include "game/items/oMob.h"

#include <cstdint>
#include <vector>

class oCNpc;
class zCModelAni;
class zCWorld;

// The message an interactive object sends to itself. `npc` holds a
// reference; the archive form is the event message's (its subtype only).
class oCMobMsg : public zCEventMessage {
    zCLASS_DECLARATION(oCMobMsg)
public:
    enum : uint16_t {
        EV_STARTINTERACTION = 0,
        EV_STARTSTATECHANGE = 1,
        EV_ENDINTERACTION = 2,
        EV_UNLOCK = 3,
        EV_LOCK = 4,
        EV_CALLSCRIPT = 5,
    };
    oCMobMsg() = default;
    oCMobMsg(uint16_t type, oCNpc* character);
    ~oCMobMsg() override;

    // Codes 0..4 are counted; 5 has a name all the same.
    int CountSubTypes() override { return 5; }
    zSTRING SubTypeName(int type) override;
    // Kept in the queue until handled, one per frame.
    bool IsQueuedJob() override { return true; }
    void MarkDeleted() override { deleted = true; }
    bool IsMarkedDeleted() override { return deleted; }

    // The network form, 16 bytes: the character's object id (0 for none),
    // from, to and the flag (0 or -1).
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    oCNpc* GetNpc() const { return npc; }
    int from = 0;
    int to = 0;  // 31 bits, sign-extended
    bool flag = false;  // chests: the picking side of EV_UNLOCK

private:
    oCNpc* npc = nullptr;  // one reference
    bool deleted = false;
};

// A place where a character uses the object: a model node whose name holds
// "ZS_POS". The user holds one reference.
struct oTMobSpot {
    zMATRIX4 trafo;
    bool distance = false;  // the node name holds "DIST"
    oCNpc* npc = nullptr;
    zSTRING nodeName;
    zVECTOR3 Position() const { return trafo.GetPosition(); }
};

class oCMobInter : public oCMOB {
    zCLASS_DECLARATION(oCMobInter)
public:
    oCMobInter();
    ~oCMobInter() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* other, zCVob* instigator) override;
    void OnUntrigger(zCVob* other, zCVob* instigator) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnFrame() override;
    using oCMOB::SetVisual;
    void SetVisual(zCVisual* newVisual) override;
    const zSTRING* TargetName() override { return &triggerTarget; }
    zSTRING GetSchemeName() override { return schemeName; }

    // ---- the state machine, in slot order ---------------------------------------------
    virtual int GetState() { return state; }
    virtual int GetStateNum() { return stateNum; }
    virtual int GetDirection() { return direction; }
    virtual void SetDirection(int d) { direction = d; }
    virtual void SetUseWithItem(const zSTRING& name) { useWithItem = name; }
    // The script index of `useWithItem`; -1 when it is empty or unknown.
    virtual int GetUseWithItem();
    virtual void Reset();
    virtual void Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right);
    virtual void StartLeave(oCNpc* npc, bool playAni);
    virtual void BreakOffInteraction(oCNpc* npc);
    virtual void OnEndInteraction(oCNpc* npc);
    virtual bool CanInteractWith(oCNpc* npc);
    // The answer CanInteractWith would give, asked without acting on it: no
    // messages to the player, no script told, no item taken or made for the
    // NPC, no reservation or spot side changed (searches for objects ask
    // this).
    bool IsUsableBy(oCNpc* npc);
    static bool IsProbing() { return s_probing; }
    virtual bool IsOccupiedBy(oCNpc* npc);
    virtual bool IsOccupied() { return npcsCurrent > 0; }
    virtual bool UseMobToState(oCNpc* npc, int target);
    virtual int CountItems(int instanceIndex) const {
        (void)instanceIndex;
        return 0;
    }
    virtual bool IsInState(oCNpc* npc, int s);
    virtual void StartInteraction(oCNpc* npc);
    virtual void StartStateChange(oCNpc* npc, int from, int to);
    virtual void UpdateStateChange(oCNpc* npc);
    virtual bool CanChangeState(oCNpc* npc, int from, int to);
    // The object's and the character's animation of a change (to -1:
    // leaving, from -1: entering).
    virtual void GetTransitionAniNames(int from, int to, zSTRING& mobAni, zSTRING& npcAni);
    virtual void OnBeginStateChange(oCNpc* npc, int from, int to) { (void)npc, (void)from, (void)to; }
    virtual void OnEndStateChange(oCNpc* npc, int from, int to);
    virtual void CallOnStateFunc(oCNpc* npc, int s);
    virtual void SendCallOnStateFunc(oCNpc* npc, int s);
    virtual oTMobSpot* SearchFreePosition(oCNpc* npc, float maxDistance);

    // ---- spots and access (oMobInter_Spots.cpp) ----------------------------------------
    void PrepareSpots();
    // PrepareSpots and a search within 150; writes the spot's position.
    int FindFreeSpot(oCNpc* npc, zVECTOR3& position);
    void PlaceNpcAtSpot(oCNpc* npc);
    void SetNpcBodyState(oCNpc* npc);
    void Reserve(float millis, oCNpc* npc);
    bool IsAvailableFor(oCNpc* npc);
    const std::vector<oTMobSpot>& GetSpots() const { return spots; }
    int GetNpcsMax() const { return npcsMax; }
    int GetNpcsNeeded() const { return npcsNeeded; }
    int GetNpcsCurrent() const { return npcsCurrent; }
    oCNpc* GetReservedNpc() const { return reservedNpc; }
    // The body state a user of an object of that scheme takes by the
    // script's "MOB_" lists.
    static int BodyStateForScheme(const zSTRING& scheme);
    // The side a spot stands for: "FRONT" when its node name holds "FRONT"
    // after the first character, else "BACK".
    static const char* SpotSide(const zSTRING& nodeName);

    // ---- object routines ---------------------------------------------------------------
    void SetMobRoutineState(int s);
    // Triggers or untriggers every interactive object of the world whose
    // scheme is `name` towards `s`; the number switched.
    static int ApplyMobRoutine(zCWorld* world, const zSTRING& name, int s);
    // Triggers or untriggers every interactive object of the world with a
    // wish recorded and not yet applied.
    static void ApplyPendingMobRoutines(zCWorld* world);
    // The session's routine table: a wish applied now or kept for later
    // (catching up, applied by ApplyPendingMobRoutines).
    void SetRoutineState(int wanted, bool later);
    bool HasPendingRoutineState() const { return tmpStateChanged; }

    // ---- fields -----------------------------------------------------------------------------
    const zSTRING& GetScemeName() const { return schemeName; }
    void SetScemeName(const zSTRING& name) { schemeName = name; }
    void SetState(int value) { state = stateTarget = value; }
    int GetStateTarget() const { return stateTarget; }
    void SetStateNum(int value) { stateNum = value; }
    const zSTRING& GetTriggerTarget() const { return triggerTarget; }
    void SetTriggerTarget(const zSTRING& name) { triggerTarget = name; }
    const zSTRING& GetUseWithItemName() const { return useWithItem; }
    const zSTRING& GetConditionFunc() const { return conditionFunc; }
    void SetConditionFunc(const zSTRING& name) { conditionFunc = name; }
    const zSTRING& GetOnStateFunc() const { return onStateFunc; }
    void SetOnStateFunc(const zSTRING& name) { onStateFunc = name; }
    bool GetRewind() const { return rewind; }
    void SetRewind(bool on) { rewind = on; }
    int GetMobStateAni() const { return mobStateAni; }
    int GetNpcStateAni() const { return npcStateAni; }
    float GetBlendWeight() const { return blendWeight; }

protected:
    // Set while IsUsableBy asks CanInteractWith.
    static bool s_probing;

    // The keys shared by every kind, then Reset (subclasses write their own
    // section after it).
    void WriteInterSection(zCArchiver& arc);
    void ReadInterSection(zCArchiver& arc);
    void SendStateChange(int from, int to);
    void PlayNpcAni(oCNpc* npc, const zSTRING& name);
    void SendToSelf(oCMobMsg* message, zCVob* sender);
    // The spot that holds the character, or null.
    oTMobSpot* SpotOf(oCNpc* npc);
    void FreeSpot(oTMobSpot& spot);
    // The character's side of leaving: interaction item and object, focus.
    void ReleaseUser(oCNpc* npc);
    // A trigger or untrigger to every object named `triggerTarget`.
    void ForwardTrigger(bool on, zCVob* instigator);
    // The trigger half of OnTrigger/OnUntrigger without a state flip.
    void PlayMobAni(const zSTRING& name);
    // A ray from the character to the spot over 95% of the way hits
    // something (the character and this object ignored).
    bool IsSpotBlocked(oCNpc* npc, const zVECTOR3& spot);

    zSTRING triggerTarget;
    zSTRING useWithItem;
    zSTRING schemeName;
    zSTRING conditionFunc;
    zSTRING onStateFunc;
    int state = 0;
    int stateNum = 1;
    int stateTarget = 0;
    bool rewind = false;
    int mobStateAni = -1;
    int npcStateAni = -1;
    int direction = 0;
    float blendWeight = 0.0f;

    std::vector<oTMobSpot> spots;  // newest first
    zVECTOR3 lastSetupPos{0, 0, 0};
    int8_t npcsMax = 0;
    int8_t npcsNeeded = 0;
    int8_t npcsCurrent = 0;
    int8_t tmpState = 0;
    bool tmpStateChanged = false;
    bool returnToSpotOnBreak = true;
    oCNpc* reservedNpc = nullptr;  // one reference
    float reservedUntil = 0.0f;
};
