// oCNpc: the character class shared by the player and every NPC. Here so far:
// its state flags with the move lock, the script data block that the
// instance symbols of the game script bind, its script instance, its guilds,
// its hitpoints, its swim, dive and safe drop limits and its focus object.
#pragma once

#include "engine/script/zScriptBlock.h"
#include "game/combat/oDamage.h"
#include "game/session/oVob.h"

#include <cstdint>

class oCNpc : public oCVob {
    zCLASS_DECLARATION(oCNpc)
public:
    static constexpr uint32_t STATE_MOVE_LOCK = 1u << 5;
    // A swim or dive time that never runs out.
    static constexpr float kUnlimitedTime = -1000000.0f;

    // The owner kind of NPC script blocks: a block of this kind belongs to an
    // oCNpc (scriptBlock.GetOwnerAs<oCNpc>(&oCNpc::scriptKind)).
    static const char scriptKind;

    oCNpc() {
        vobType = zVOB_TYPE_NSC;
        scriptBlock.SetOwner(this, &scriptKind);
        InitDamageMembers();
    }
    ~oCNpc() override;

    zCScriptBlock* GetScriptBlock() { return &scriptBlock; }
    // The NPC a script block belongs to; null for null and for blocks of
    // other objects.
    static oCNpc* FromScriptBlock(const zCScriptBlock* block) {
        return block ? block->GetOwnerAs<oCNpc>(&scriptKind) : nullptr;
    }

    void AssignMoveLock(bool on);
    bool IsMoveLocked() const { return (stateFlags & STATE_MOVE_LOCK) != 0; }

    // The damage defaults of a new NPC: blood settings, own damage (none,
    // Blunt) and turn rate.
    void InitDamageMembers();

    // Blood settings (not archived; the guild values overwrite them).
    int32_t bloodEnabled = 0;
    int32_t bloodDistance = 0;
    int32_t bloodAmount = 0;
    int32_t bloodFlow = 0;
    zSTRING bloodEmitter;
    zSTRING bloodTexture;
    // The NPC's own damage per type and damage-type set (its fists).
    uint32_t damage[oEDamageIndex_MAX] = {};
    uint32_t damageType = 0;
    // Degrees per millisecond.
    float turnRate = 0.0f;

    // ---- script instance ------------------------------------------------------
    // Binds the NPC to the game script's instance `index`: the NPC takes the
    // instance's name as its object name.
    virtual void BindScriptInstance(int index);
    int QueryInstanceIndex() override { return instanceIndex; }
    zSTRING QueryInstanceName() override;

    // ---- guilds ---------------------------------------------------------------
    int QueryTrueGuild() const { return guildTrue; }
    void AssignTrueGuild(int guild) { guildTrue = static_cast<int8_t>(guild); }
    virtual bool IsHumanGuild() const { return guildTrue < 17; }
    virtual bool IsOrcGuild() const { return guildTrue > 53; }
    virtual bool IsCreatureGuild() const {
        return !IsHumanGuild() && !IsOrcGuild() && guildTrue != 40 && guildTrue != 41 && guildTrue != 47;
    }

    // ---- life -----------------------------------------------------------------
    int GetHitpoints() const { return hitpoints; }
    void SetHitpoints(int value) { hitpoints = value; }
    bool IsLifeless() const { return hitpoints < 1; }
    bool IsAnyPlayer() const;

    // ---- movement limits -------------------------------------------------------
    void AssignSwimDiveTimes(float swimMillis, float diveMillis) {
        swimTime = swimMillis;
        diveTime = diveMillis;
    }
    bool CanSwim() const { return swimTime > 0.0f || swimTime == kUnlimitedTime; }
    bool CanDive() const { return diveTime > 0.0f || diveTime == kUnlimitedTime; }
    float QuerySafeDropHeight() const { return blocking ? 0.0f : safeDropHeight; }
    void AssignSafeDropHeight(float height) { safeDropHeight = height; }
    void SetBlocking(bool on) { blocking = on; }

    // ---- focus ----------------------------------------------------------------
    zCVob* QueryFocusVob() const { return focusVob; }
    // Takes a reference; null releases the focus.
    void AssignFocusVob(zCVob* vob);

    // What the NPC holds that its removal from the game lists gives back.
    void ReleaseHeldObjects();

    // ==== event-message executor and session hooks (oNpcEventExec.cpp) =========================
    // Runs one NPC event message (its class and subtype pick the handler);
    // a finished message is marked deleted, a running one stays queued.
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    // Message skipping (ms): with an interval above 0 messages are dropped
    // unexecuted until the timer passed it; below 0 every message is dropped.
    static float messageSkipTime;
    static float messageSkipTimer;
    // Once per frame: the skip timer wraps at the interval, then gains the
    // frame time.
    static void AdvanceMessageSkipTimer();
    // Gives the NPC its human AI when it has none (the animation controller
    // the handlers poll).
    virtual void EnsureHumanAI();
    // Attitude toward the player, permanent and temporary (0..3).
    void AssignAttitude(int value) { attitude = value; }
    void AssignTempAttitude(int value) { tempAttitude = value; }
    int GetPermAttitude() const { return attitude; }
    int GetTempAttitude() const { return tempAttitude; }
    // A new day or a new world: armour and munition as the script wants them.
    void RefreshArmorAndMunition();
    // The defend request of "EV_DEFEND" and the fight animation's answer.
    bool defendRequest = false;
    bool defendDone = false;

private:
    int32_t attitude = 2;
    int32_t tempAttitude = 2;

public:
    // ==== end of the executor block =============================================================

protected:
    uint32_t stateFlags = 0;
    zCScriptBlock scriptBlock;
    int32_t instanceIndex = -1;
    int8_t guildTrue = 0;
    int32_t hitpoints = 1;
    float swimTime = 0.0f;
    float diveTime = 0.0f;
    float safeDropHeight = 500.0f;
    bool blocking = false;
    zCVob* focusVob = nullptr;  // one reference
};
