// oCAIHuman: the AI object of a human character, built on its animation
// controller (game/ai/oAniCtrl_Human.h). Once per frame it runs the
// controller's services in a fixed order, steers the player by keys and
// mouse, picks the player's camera mode, keeps the ignore list of the
// collision, answers the music system's threat question and throws a
// character back when a strong hit lands.
#pragma once

#include "engine/foundation/zString.h"
#include "game/ai/oAniCtrl_Human.h"

#include <cstdint>
#include <vector>

class zCAICamera;
class zCModelPrototype;

class oCAIHuman : public oCAniCtrl_Human {
    zCLASS_DECLARATION(oCAIHuman)
public:
    // Bits of the flag word.
    enum : uint32_t {
        FLAG_LOOK_AROUND = 0x2,
        FLAG_SPRINT = 0x4,
        FLAG_FAST_SWIM = 0x8,
        FLAG_SHOW_AI = 0x10,
        FLAG_MOVING = 0x20,
        FLAG_MAGIC_6 = 0x40,
        FLAG_MAGIC_7 = 0x80,
        FLAG_MAGIC_8 = 0x100,
        FLAG_EYE_BLINK = 0x200,
        FLAG_FIRST_PERSON = 0x400,
    };
    // The steps of UpdateAI in the order they run. Each goes through
    // RunStep, so that a subclass can watch the order.
    enum Step : int {
        STEP_RESTORE_SHRUNK,
        STEP_DEBUG_OUTPUT,
        STEP_CAMERA_MODE,
        STEP_DEAD_STATE,  // answers whether the character lies dead
        STEP_DEAD_FRAME,
        STEP_DEAD_INVENTORY,
        STEP_DEAD_REMOVE_CHECK,
        STEP_EYE_BLINK,
        STEP_TURN_LEAN_RESET,
        STEP_TEMP_ATTITUDE,
        STEP_STOP_OTHER_MODE_STANDS,
        STEP_PREPARE_MOVEMENT,
        STEP_INVENTORY_HOLD,
        STEP_WATER_LEVEL,
        STEP_JUMP_AND_CLIMB,
        STEP_AI_STATE,
        STEP_FOCUS_HIGHLIGHT,
        STEP_TIDY_CARRIED_VOBS,
        STEP_STEAL_WATCH,
        STEP_PLAYER_STEP,
        STEP_FIGHT_FOLLOW_UP,
        STEP_GET_UP_FROM_FALL,
        STEP_PERCEPTION_CHECK,
        STEP_SURFACE_EFFECTS,
        STEP_LOOK_AT,
        STEP_LEAN,
        STEP_SPELL_BOOK,
        STEP_SLOT_VOBS,
        STEP_BLOOD_TRAIL,
        STEP_PROCESS_PER_FRAME,
        STEP_TRANSFORMATION_ESCAPE,
        STEP_ACTIVE_SPELLS,
        STEP_REMOVE_CHECK,  // answers whether the spawn manager removed the NPC
        STEP_POSITION_CHANGED,
        kNumSteps
    };
    static const char* const kStepNames[kNumSteps];
    // Threat levels of GetThreatLevel.
    enum : int {
        THREAT_NONE = 0,
        THREAT = 1,
        THREAT_FIGHT = 2
    };

    oCAIHuman();
    ~oCAIHuman() override;

    // ---- the per-frame step (oAIHuman_Step.cpp) -----------------------------------------------
    void UpdateAI(zCVob* host, int& removeHost) override;
    bool AcceptsCollisionWith(zCVob* other) override;
    void AttachNpc(oCNpc* npc) override;
    void PlayerStep();
    // An NPC's recovery from a fall or a hang; true when it started a get-up.
    bool GetUpFromFall();
    // The player's child vobs that must not stay attached, then the layer
    // check (every frame for the player, every fifth world frame for NPCs).
    void TidyCarriedVobs();
    // The layer check: of two animations on one layer, neither a
    // transition, the older stops.
    virtual void CheckLayers();
    // Throws the character back by the damage; the direction is scaled in place.
    void StartFlyDamage(float damage, zVECTOR3& direction);
    // 0 none, 1 threat, 2 fight (the music system's question for the player).
    int GetThreatLevel();
    // The player's threat level (0 without a player or its AI).
    static int PlayerThreatLevel();
    void SetShowAI(bool on);
    bool GetShowAI() const { return (flags & FLAG_SHOW_AI) != 0; }
    // The debug step: the NPC's debug text at (0, 1600), its message queue at
    // (0, 2100), its model's active animations at (0, 6000).
    void DrawDebugOutput();
    uint32_t GetFlags() const { return flags; }
    // Ignore list: a vob added twice must be removed twice.
    void AddIgnoredVob(zCVob* vob);
    void RemoveIgnoredVob(zCVob* vob);
    // Living human AIs; the last one releases the shared overlay prototypes.
    static int CountLiving() { return s_living; }
    static zCModelPrototype* GetSharedOverlay(int which) { return which == 0 ? s_swimProto : s_sprintProto; }

    // ---- the player's controls (oAIHuman_Controls.cpp) -----------------------------------------
    void UpdateFocus(bool withEnemySearch);
    // The movement keys of one frame.
    void MovementKeys();
    void ApplyMouseTurn(bool turnWhileAction);
    bool JumpKey(bool pressed);
    bool WeaponKey(bool pressed);
    bool WalkModeToggle(bool slowKey);
    bool SneakToggle(bool pressed);
    bool StrafeKeys(bool pressed);
    // Turns the head toward a ledge ahead worth a climb (the player stopped).
    void LookAtLedgeAhead();
    // The fast-swim ("HUMANS_SWIM.MDS") and sprint ("HUMANS_SPRINT.MDS")
    // overlays of the human guilds; true when the state changed.
    bool ToggleSwimOverlay(bool on);
    bool ToggleSprintOverlay(bool on);
    // Switches the keyboard's Caps Lock toggle to the wanted state.
    static void SetCapsLockState(bool on);
    // Forgets the settings read once per run ([ENGINE] zMouseRotationScale
    // and zDontSwitchToThirdPerson) and the shared key timers.
    static void ResetSettings();
    static float GetSuspicionTimer() { return s_suspicionTimer; }
    static float GetStepNoiseTimer() { return s_stepNoiseTimer; }

    // ---- recovery, dive and weapon-change keys (oAIHuman_Keys.cpp) ---------------------------
    // Getting up, hanging and landing; true when the player step ends here.
    bool RecoveryKeys();
    // Action mode 6: forward, pitch and turn under water.
    void DiveKeys();
    // Action mode 7: keyWeapon held chooses, released draws or sheathes.
    void WeaponChangeKeys();

    // ---- fight and action keys (oAIHuman_Fight.cpp) -------------------------------------------
    // The action key by fight mode; true when it was acted on.
    bool ActionKeys(bool actionHeld);
    // Fight modes 1 to 4: attack, parade and strafe messages.
    bool MeleeFightKeys();
    // Fight modes 5 and 6: aiming, shooting and reloading.
    bool RangedFightKeys(bool actionHeld);
    // ---- interaction keys (oAIHuman_Interact.cpp) -------------------------------------------------
    // The steps of an interaction item in use; true when the keys were taken.
    bool ItemInteractionKeys();
    // The keys of an interactive object in use; true when it keeps the player.
    bool MobKeys();
    // keyAction on the focus: talk, plunder, use an object, take.
    bool InteractWithFocus();
    // keyAction newly pressed while standing unarmed: InteractWithFocus.
    bool FocusActionKey();
    // ---- answering a question of the focus NPC ----
    // The focus NPC while it asks the player a question, else null.
    oCNpc* AskingFocus() const;
    // keyAction answers yes, keyEnd no; out of the asker's talk range the
    // question gets no answer. Whether the asker took it.
    bool AnswerFocusQuestion(oCNpc& asking);
    // "CAMMODMOB" + scheme (or "CAMMODMOBDEFAULT") while the player uses an
    // object without keyWeapon; empty otherwise.
    zSTRING MobCameraMode();
    // Time since the last ASSESSUSEMOB broadcast of the player (ms).
    static float GetMobUseTimer() { return s_mobUseTimer; }
    static float s_mobUseTimer;

    // ---- camera modes (oAIHuman_Camera.cpp) ------------------------------------------------------
    void UpdateCameraMode();
    // The mode the table gives for the player's situation.
    zSTRING ChooseCameraMode();
    bool IsFirstPersonAllowed();
    bool IsPlayerIndoors();

    // ---- the fight mode's camera (NPC core) --------------------------------------------------------
    // The camera mode for a fight mode (-1: the NPC's current one):
    // "CAMMODMAGIC" for 7, "CAMMODRANGED" for 5 and 6, "CAMMODMELEE" for 1
    // to 4, else "CAMMODNORMAL". It becomes the wanted camera mode.
    void SetCamModeByFightMode(int fightMode);
    const zSTRING& GetWantedCamMode() const { return wantedCamMode; }
    static zSTRING CamModeForFightMode(int fightMode);

    // ==== magic mode (oAIHuman_Magic.cpp) =======================================================
    // Bits of the flag word used by the magic mode.
    static constexpr uint32_t FLAG_CAST_FAIL_SHOWN = FLAG_MAGIC_6;
    static constexpr uint32_t FLAG_RELEASE_DONE = FLAG_MAGIC_7;
    static constexpr uint32_t FLAG_CAST_DONE = FLAG_MAGIC_8;
    // The player's magic step (fight mode 7); 1 while investing.
    int MagicMode();
    // One invest step of the selected spell; 0 when nothing was invested.
    int MagicInvest();
    // Reacts to the selected spell's status (release, cast, stop); holding
    // is 1 while the caster still invests. 0 without a selected spell.
    int MagicProcessStatus(int holding);
    // Ends an active transformation on a fresh press of Return; 1 when one ended.
    int CheckEndTransform();
    // One frame of the NPC's cast order (EV_CASTSPELL): invest up to the
    // planned steps, then release and cast. `started` becomes true once the
    // spell left investing (the order is then in use).
    void CastSpellStep(zCVob* target, bool& started);
    // ==== end of the magic block ===============================================================

protected:
    // Runs one step of UpdateAI; its answer matters for STEP_DEAD_STATE and
    // STEP_REMOVE_CHECK only.
    virtual bool RunStep(Step step);
    // The perceptions the player's movement raises (OBSERVEINTRUDER 12,
    // ASSESSQUIETSOUND 14, OBSERVESUSPECT 25): sent to the NPCs around.
    virtual void BroadcastPerception(int kind);
    // Whether the NPC runs its attack state ("ZS_ATTACK" or "ZS_MM_ATTACK").
    virtual bool RunsAttackState(oCNpc* other);
    // The camera AI the modes go to (the active one); tests may give another.
    virtual zSTRING CurrentCameraMode();
    virtual zSTRING PreviousCameraMode();
    virtual void SwitchCameraMode(const zSTRING& mode);
    virtual bool HasCameraMode(const zSTRING& mode);
    virtual bool HasCamera();
    virtual void TellCameraIndoor(bool indoor);

    bool IsPlayer() const;
    bool IsRunning(const char* aniName) const;
    void UpdateEyeBlink();
    void FightFollowUp();
    // The forward attack of the fight keys: the finishing move on a wounded
    // focus, the special attack with keySMove, else the forward attack.
    void ForwardAttack();
    bool IsFlyAniRunning() const;
    // keyLeft and keyRight held together longer than 0.5 s of real time.
    bool AreTurnKeysHeldTogether();
    float turnKeysTogetherMillis = 0.0f;
    void UpdateBloodTrail();
    int NextDrawableWeaponMode() const;
    void MakeNoise();

    std::vector<zCVob*> ignoreList;  // no references
    zCAICamera* cameraAI = nullptr;  // not owned
    uint32_t flags = FLAG_MAGIC_7;

private:
    static void ResetCameraSettings();

    zSTRING wantedCamMode = "CAMMODNORMAL";

    static int s_living;
    static zCModelPrototype* s_swimProto;
    static zCModelPrototype* s_sprintProto;
    static float s_suspicionTimer;
    static float s_stepNoiseTimer;
    static bool s_jumpKeyHeld;
};
