// oCAniCtrl_Human: the animation controller of every human character. It sits
// between an NPC and its skeletal model. Bound to an NPC it resolves every
// animation it can ever need into an id (per weapon mode for each walk mode,
// single ids for swimming, diving, jumping, falling and item handling) and
// keeps "current" slots that mirror the tables of the active walk and fight
// mode, so that walking, turning and fighting work on integer ids only. It
// picks stand and walk animations, starts and stops on the right foot, turns
// and leans, turns the head and applies the guild's movement values to the
// movement base it derives from.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/world/zAIPlayer.h"

#include <array>
#include <functional>
#include <vector>

class oCNpc;
class zCModel;
class zCModelAni;
class zCModelAniInst;
class zCModelNodeState;
class zCModelPrototype;
class zCVob;
class zCScriptParser;

// The guild movement values: one record shared by all characters, filled
// once from the script instance "GIL_VALUES" (rows of 62 entries, indexed by
// guild).
struct oTGuildValues {
    static constexpr int kNumGuilds = 62;
    static constexpr int kNumIntRows = 28;  // rows 0..27 (row 38 is the turn rate)
    enum : int {
        WATER_DEPTH_KNEE = 0,
        WATER_DEPTH_CHEST = 1,
        JUMPUP_HEIGHT = 2,
        SWIM_TIME = 3,
        DIVE_TIME = 4,
        STEP_HEIGHT = 5,
        JUMPLOW_HEIGHT = 6,
        JUMPMID_HEIGHT = 7,
        SLIDE_ANGLE = 8,
        SLIDE_ANGLE2 = 9,
        DISABLE_AUTOROLL = 10,
        SURFACE_ALIGN = 11,
        CLIMB_HEADING_ANGLE = 12,
        CLIMB_HORIZ_ANGLE = 13,
        CLIMB_GROUND_ANGLE = 14,
        FIGHT_RANGE_BASE = 15,
        FIGHT_RANGE_FIST = 16,
        FIGHT_RANGE_G = 17,
        FIGHT_RANGE_1HS = 18,
        FIGHT_RANGE_1HA = 19,
        FIGHT_RANGE_2HS = 20,
        FIGHT_RANGE_2HA = 21,
        FALLDOWN_HEIGHT = 22,
        FALLDOWN_DAMAGE = 23,
        BLOOD_DISABLED = 24,
        BLOOD_MAX_DISTANCE = 25,
        BLOOD_AMOUNT = 26,
        BLOOD_FLOW = 27,
        TURN_SPEED = 38,
    };
    std::array<std::array<int32_t, kNumGuilds>, kNumIntRows> rows{};
    std::array<zSTRING, kNumGuilds> bloodEmitter;
    std::array<zSTRING, kNumGuilds> bloodTexture;
    std::array<int32_t, kNumGuilds> turnSpeed{};

    // Byte size of the script instance's data: 28 int rows, two string
    // arrays of 20-byte slots, one int row.
    static constexpr uint32_t kScriptSize = (kNumIntRows + 1) * kNumGuilds * 4 + 2 * kNumGuilds * 20;

    void Clear();
    // Row `row` (0..27 or 38) at a guild; 0 outside 0..61.
    int32_t Get(int row, int guild) const;
    // Fills the record from the instance: refused (with a Fault, record left
    // clear) unless the instance's class is laid out as 28 int arrays of 62,
    // two string arrays of 62 and one int array of 62, in that order.
    bool LoadFromScript(zCScriptParser& parser, int instanceIndex);
    // True when the class of the symbol has exactly that layout.
    static bool HasExpectedLayout(const zCScriptParser& parser, int classIndex);
};

class oCAniCtrl_Human : public zCAIPlayer {
    zCLASS_DECLARATION(oCAniCtrl_Human)
public:
    // Walk modes.
    enum : int {
        ANI_WALKMODE_RUN = 0,
        ANI_WALKMODE_WALK = 1,
        ANI_WALKMODE_SNEAK = 2,
        ANI_WALKMODE_WATER = 3,
        ANI_WALKMODE_SWIM = 4,
        ANI_WALKMODE_DIVE = 5,
        kNumWalkModes = 6
    };
    // Action modes.
    enum : int {
        ANI_ACTION_STAND = 0,
        ANI_ACTION_PLACED = 1,
        ANI_ACTION_WATERWALK = 4,
        ANI_ACTION_SWIM = 5,
        ANI_ACTION_DIVE = 6,
        ANI_ACTION_CHOOSEWEAPON = 7,
        kNumActionModes = 8
    };
    static constexpr int kNumWeaponModes = 8;
    // The nineteen walking patterns of one walk mode, in table order.
    enum WalkSlot : int {
        kStand,
        kStandToLoopL,
        kLoopLToStand,
        kLoopL,
        kLoopLToLoopR,
        kLoopRToLoopL,
        kLoopR,
        kLoopRToStand,
        kTurnL,
        kTurnR,
        kStrafeL,
        kStrafeR,
        kStandToBackL,
        kBackLToStand,
        kBackL,
        kBackLToBackR,
        kBackRToBackL,
        kBackR,
        kBackRToStand,
        kNumWalkSlots
    };
    // The animations with one id each (not per weapon mode).
    enum FixedAni : int {
        S_DEAD,
        S_DEADB,
        S_HANG,
        T_HANG_2_STAND,
        T_STAND_2_JUMPUPLOW,
        S_JUMPUPLOW,
        T_JUMPUPLOW_2_STAND,
        T_STAND_2_JUMPUPMID,
        S_JUMPUPMID,
        T_JUMPUPMID_2_STAND,
        T_STUMBLE,
        T_STUMBLEB,
        T_FALLEN_2_STAND,
        T_FALLENB_2_STAND,
        T_WALK_2_WALKWL,
        T_WALKWL_2_WALK,
        S_WALKWL,
        T_WALKWL_2_WALKWR,
        T_WALKWR_2_WALKWL,
        S_WALKWR,
        T_WALKWR_2_WALK,
        T_WALK_2_WALKWBL,
        T_WALKWBL_2_WALK,
        S_WALKWBL,
        T_WALKWBL_2_WALKWBR,
        T_WALKWBR_2_WALKWBL,
        S_WALKWBR,
        T_WALKWBR_2_WALK,
        S_JUMPSTAND,
        T_STAND_2_JUMPSTAND,
        T_JUMPSTAND_2_STAND,
        T_STAND_2_JUMP,
        S_JUMP,
        T_JUMP_2_STAND,
        T_STAND_2_JUMPUP,
        S_JUMPUP,
        T_JUMPUP_2_FALLDN,
        T_JUMP_2_FALLDN,
        T_WALKWL_2_SWIMF,
        S_SWIMF,
        T_SWIMF_2_WALKWL,
        T_WALKWBL_2_SWIMB,
        S_SWIMB,
        T_SWIMB_2_WALKWBL,
        T_SWIMF_2_SWIM,
        S_SWIM,
        T_SWIM_2_SWIMF,
        T_SWIM_2_SWIMB,
        T_SWIMB_2_SWIM,
        T_WARN,
        T_SWIM_2_DIVE,
        S_DIVE,
        T_DIVEF_2_SWIM,
        T_DIVE_2_DIVEF,
        S_DIVEF,
        T_DIVEF_2_DIVE,
        T_DIVE_2_DROWNED,
        S_DROWNED,
        T_SWIMTURNL,
        T_SWIMTURNR,
        T_DIVETURNL,
        T_DIVETURNR,
        T_STAND_2_IAIM,
        S_IAIM,
        T_IAIM_2_STAND,
        T_IAIM_2_IDROP,
        S_IDROP,
        T_IDROP_2_STAND,
        T_IAIM_2_ITHROW,
        S_ITHROW,
        T_ITHROW_2_STAND,
        T_STAND_2_IGET,
        S_IGET,
        T_IGET_2_STAND,
        S_OGET,
        T_STAND_2_TORCH,
        S_TORCH,
        T_TORCH_2_STAND,
        S_FALL,
        S_FALLB,
        S_FALLEN,
        S_FALLENB,
        S_FALLDN,
        T_LOOK,
        T_POINT,
        kNumFixedAnis
    };
    static const char* const kFixedAniNames[kNumFixedAnis];
    // The per-mode fight tables, in the order of the current fight slots.
    enum FightSlot : int {
        kAimFromWalkL,
        kAimFromWalkR,
        kAimFromWalk,
        kAim,
        kAimToWalk,
        kAttackL,
        kAttackR,
        kReload,
        kAttack,
        kShoot,
        kParade,
        kAttackMove,
        kNumFightSlots
    };
    // Per-mode walk-mode changes and run jumps.
    enum ModeSlot : int {
        kRunToWalk,
        kWalkToRun,
        kRunToSneak,
        kSneakToRun,
        kRunLToJump,
        kRunRToJump,
        kJumpToRunL,
        kJumpB,
        kNumModeSlots
    };
    // Layers of the human model.
    static constexpr int kBaseLayer = 1;
    static constexpr int kTurnLayer = 20;
    // The console's turn switch ("toggle turns"): the controller turns by
    // hand only while it is on.
    static bool turnsEnabled;

    oCAniCtrl_Human();
    ~oCAniCtrl_Human() override;

    // Savegames only: the host NPC and the walk, weapon and action modes.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void PlayStandAni() override;

    // ---- binding and ids ------------------------------------------------------------------
    // Binds the controller: the movement base to the NPC, the guild values,
    // the chasm check on, the ids read. A null NPC only unbinds.
    virtual void AttachNpc(oCNpc* npc);
    oCNpc* GetNpc() const { return npc; }
    // Resolves every id of the block and places the NPC into its stand.
    // Without a model the ids keep their values.
    void ReadAniIDs();
    void InitAniTables();
    // The fight tables of one mode (after a talent changed that mode's overlay).
    void InitFightAnis(int fightMode);
    // Copies the fight tables of a mode into the current fight slots.
    void SelectWeaponAnis(int fightMode);
    // The fight anis again, run mode, the stand played (placing at a position).
    void ResetAnis();
    static zSTRING GetWeaponAniTag(int fightMode);
    static zSTRING GetWeaponModeName(int fightMode);
    // The id of a resolved name: from the model's base prototype, -1 when missing.
    int ResolveAni(const zSTRING& name) const;

    // ---- id access ----------------------------------------------------------------------------
    int Fixed(FixedAni which) const { return fixedIds[which]; }
    int RunAni(int mode, WalkSlot slot) const { return Valid(mode) ? runAnis[mode][slot] : -1; }
    int WalkAni(int mode, WalkSlot slot) const { return Valid(mode) ? walkAnis[mode][slot] : -1; }
    int SneakAni(int mode, WalkSlot slot) const { return Valid(mode) ? sneakAnis[mode][slot] : -1; }
    int ModeAni(int mode, ModeSlot slot) const { return Valid(mode) ? modeAnis[mode][slot] : -1; }
    int FightAni(int mode, FightSlot slot) const { return Valid(mode) ? fightAnis[mode][slot] : -1; }
    int WeaponStand(int mode) const { return Valid(mode) ? weaponStand[mode] : -1; }
    int Cur(WalkSlot slot) const { return cur[slot]; }
    int CurFight(FightSlot slot) const { return curFight[slot]; }
    int GetCurJumpB() const { return curJumpB; }
    int GetCurRunLToJump() const { return curRunLToJump; }
    int GetCurRunRToJump() const { return curRunRToJump; }
    int GetCurJumpToRunL() const { return curJumpToRunL; }
    int GetStandAni() const { return cur[kStand]; }

    // ---- modes -------------------------------------------------------------------------------
    int GetActionMode() const { return actionMode; }
    int GetWalkMode() const { return walkMode; }
    int GetLandWalkMode() const { return landWalkMode; }
    int GetNextWalkMode() const { return nextWalkMode; }
    int GetWeaponMode() const { return weaponMode; }
    int GetWmodeLast() const { return wmodeLast; }
    int GetWmodeSelect() const { return wmodeSelect; }
    bool GetChangeWeapon() const { return changeWeapon; }
    int GetWalkTransitionAni() const { return walkTransitionAni; }
    int GetSurfaceAlignValue() const { return surfaceAlignValue; }
    float GetTurnLean() const { return turnLean; }
    int jumpRequest = 0;

    // ---- water (the early slice the other steps read) ------------------------------------------
    // 1 wading, 2 deep water, each only while the surface is above the feet.
    int GetWaterState() const;
    int IsFeetInWater() const { return GetWaterState() != 0 ? 1 : 0; }
    // Swimming and diving enter their body states and clear the surface
    // alignment (diving also sets flag bit 3); other modes restore the
    // guild's alignment and clear bit 3.
    void ChangeActionMode(int mode);
    // 0 when the normal's angle to the up axis lies above the walkable
    // slope (and below 180 degrees), else 1.
    int IsWalkableSlope(const zVECTOR3& normal) const;
    // True when a step from `start` along `step` (horizontally) meets no wall
    // and ends above a drop deeper than 50 units or on too steep ground;
    // `depth` is how far down the probe reaches below the feet, and gets the
    // depth found.
    bool DetectDropAhead(const zVECTOR3& start, const zVECTOR3& step, float& depth, zVECTOR3& normal);
    // The per-frame water check (oAniCtrl_Water.cpp): land, wading,
    // swimming and diving by the water depth at the feet.
    virtual void CheckWaterLevel();
    // The dying and dead step (oAniCtrl_Dead.cpp): true while the NPC lies
    // dead, drowns, or has just started dying from a standing or walking
    // pose; false while it lives or a death transition still runs.
    virtual bool UpdateDeadState();

    // ==== jump, climb and fall (oAniCtrl_Jump.cpp) ==============================================
    // The ledge class ahead: 0 none or in the air, 1 low, 2 middle, 3 hang.
    int ClimbCheck();
    // Whether the take-off of the kind exists: 0 standing jump, 1 low,
    // 2 middle climb, 3 jump up.
    bool HasJumpAni(int kind) const;
    // Jumps or climbs by what lies ahead: 0 nothing, 1 low climb, 2 middle
    // climb, 3 jump up, 4 standing jump.
    int JumpFromStand();
    // The jump key: from the stand, or running from the next foot.
    void StartJump();
    // Every frame: the high jump, hanging, climbing, take-offs and falls.
    void UpdateJumpAndClimb();
    // While the jump's air loop plays: landing or plunging into water.
    void CheckJumpLanding();
    void PlayFallAni() override;
    void UpdateFall();
    // Carries the body along the rest of the animations to the target.
    void MoveToLedge(int ani, int next, const zVECTOR3& target);
    // Swings the hands toward the ledge; with `snap` holds the body there.
    void SteerToLedge(const zVECTOR3& ledge, const zVECTOR3& normal, bool snap, float strength);
    void PrepareMovementFrame(zCVob* host) { PrepareFrame(host); }
    // The ledge the last probe found: its point, the direction to face and
    // the step from the edge onto the top.
    bool GetLedge(zVECTOR3& position, zVECTOR3& normal, zVECTOR3& climbOffset) const;
    // Whether the model's root motion moves the character (off while it
    // handles an item or an object).
    bool GetModelMoves() const { return modelMoves; }
    void SetModelMoves(bool on);
    // ==== end of the jump block =================================================================

    // ---- walk modes, stand, walk, turn ------------------------------------------------------------
    void SelectWalkMode(int mode);
    void PlaceInStandAni(bool force = false);
    void RedirectTransitionsToStand(int standId);
    zSTRING GetWalkModeString() const;
    void StopOtherModeStands();
    bool PrepareWalkModeChange(int target);
    void StartWalkModeChange(int followUp);
    float Turn(float amount, bool withAni);
    void TurnWithAni(float angle, bool withAni);
    void EndTurning();
    void UpdateLean();
    bool PlayAniWithFollowUp(int id, int next);
    zCModelAniInst* ChainAni(int id, int next);
    bool IsSoleBaseAni(int id) const;
    bool IsSoleBaseAniObject(const zCModelAni* ani) const;
    bool IsInStandPose();
    bool IsInWalkLoop() const;
    bool IsInWalkBackLoop() const;
    bool IsInRunCycle() const;
    bool IsAiming() const;
    // An id is active when the animation it resolves to (newest overlay
    // first) runs on the model; -1 is never active.
    bool IsActive(int id) const;
    bool IsActiveByName(const zSTRING& name) const;
    bool IsRunningOnLayer(int id) const;
    void PlayAni(int id) const;

    // ---- start and stop ----------------------------------------------------------------------------
    int GetStepPhase() const;
    void StartMoveForward();
    void MoveForward();
    void StartMoveBackward();
    void MoveBackward();
    int ReturnToStand();

    // ---- head look-at --------------------------------------------------------------------------------
    bool ApproachLookAt(float x, float y, int aniId);
    bool UpdateLookAt() { return ApproachLookAt(lookAtX, lookAtY, fixedIds[T_LOOK]); }
    void SetLookAtCoords(float x, float y);
    void LookAtPos(const zVECTOR3& position);
    void LookAtVob(zCVob* vob);
    void EndLookAt();
    void LookAtPosWithAni(const zVECTOR3& position, int aniId, float elevationLimit, float azimuthLimit);
    void LookAtVobWithAni(zCVob* vob, int aniId, float elevationLimit, float azimuthLimit);
    void StopLookAni(int aniId);
    float GetLookAtX() const { return lookAtX; }
    float GetLookAtY() const { return lookAtY; }
    zCVob* GetLookTargetVob() const { return lookTargetVob; }

    // ---- guild values ----------------------------------------------------------------------------------
    void ApplyGuildValues();
    void CopyAnglesToDegrees();
    static oTGuildValues& GuildValues() { return s_guildValues; }
    float slide1Deg = 0, slide2Deg = 0, climbHeadingDeg = 0, climbHorizDeg = 0, climbGroundDeg = 0;

    // The frame time the controller works with (milliseconds and the time
    // factor); the frame timer's unless a test sets them.
    static float FrameMillis();
    static float TimeFactor();

    // ==== weapon and fight entry points (oAniCtrl_Fight.cpp) ===================================
    // The NPC's weapon and attack handlers read and drive the controller only
    // through these operations.
    virtual bool IsAniIdActive(int id) const { return IsActive(id); }
    // The id of the named animation of the model's prototype, -1 when missing.
    virtual int FindAniByName(const zSTRING& name) const { return ResolveAni(name); }
    virtual void StartAniId(int id) { PlayAni(id); }
    // Whether the animation of the id is the only one on the base layer.
    virtual bool IsOnlyBaseAni(int id) const { return IsSoleBaseAni(id); }
    virtual void PlayTransitionAni(int id, int followUp) { PlayAniWithFollowUp(id, followUp); }
    virtual bool IsStandPose() { return IsInStandPose(); }
    virtual bool IsWalkLoopPose() const { return IsInWalkLoop(); }
    // The stand animation of the current walk mode (STAND).
    virtual void StartStandAni();
    virtual void PlaceStand() { PlaceInStandAni(); }
    virtual void EndTurnAnis() { EndTurning(); }
    virtual void StopTurnLayer();
    virtual int QueryWaterState() const { return GetWaterState(); }
    virtual int QueryWalkMode() const { return walkMode; }
    virtual void AssignWalkModeValue(int mode) { walkMode = mode; }
    virtual int QueryWeaponMode() const { return weaponMode; }
    virtual void AssignWeaponModeValue(int mode) { weaponMode = mode; }
    virtual void AssignActionModeValue(int mode) { actionMode = mode; }
    // Whether one of the per-mode drawing animations of modes 1..7 runs; and
    // whether the weapon-less (mode 0) entry of one of them runs.
    virtual bool IsDrawAniActive() const;
    virtual bool IsWeaponlessDrawAniActive() const;
    // Whether a moving animation of the fight mode runs.
    virtual bool IsMoveAniActive(int fightMode) const;
    virtual int FightModeStandAni(int mode) const { return WeaponStand(mode); }
    // ---- weapon change (oAniCtrl_Fight.cpp)
    // From the stand into the weapon stand of the next usable mode from
    // `previous` on (`hint`: fists allowed; `parameter`: the spell book's
    // symbol flag): true once that weapon stand runs, or at once when the
    // model lacks "T_RUN_2_" + tag.
    virtual bool DrawWeaponFromStand(int previous, int hint, int parameter);
    // From the weapon stand of the selected mode into the next mode in the
    // direction: true when the change started or nothing can be played.
    virtual bool SwitchWeapon(int direction);
    // First phase of sheathing (fight stand to weapon stand): true once the
    // weapon stand of the mode left runs, or at once without the animation.
    virtual bool BeginRemoveWeapon();
    // Second phase (weapon stand to the walk-mode stand): true once the stand
    // is the only animation on the base layer.
    virtual bool SheatheWeapon();
    bool IsInWeaponStand() const;
    virtual void DropAimTarget() {}
    // ---- hits (oAniCtrl_FightHit.cpp)
    // Starts a hit at the target: step 0, the step's four flags set, the
    // definition tags of the animation read.
    virtual void StartHit(int aniId, zCVob* target);
    void SetHitTarget(zCVob* target) { hitTarget = target; }
    // One frame of the hit: true while the current step will be followed by
    // another.
    virtual bool HitStep(bool comboInput);
    zCVob* FindHitTarget();
    void CreateHit(zCVob* target);
    bool CheckLevelStrike();
    void EndHit();
    bool IsBeforeComboWindow() const;
    virtual bool IsInComboWindow() const;
    virtual bool IsComboWindowOver() const;
    zSTRING QueryComboTag() const;
    zCModelAniInst* FindParadeAni() const;
    zCModelAniInst* FindActiveAniOnLayer(int layer) const;
    // Called on the victim's controller.
    bool CanParade(oCNpc* attacker) const;
    // Called on the attacker's controller.
    void DoParade(oCNpc* victim);
    using zCAIPlayer::UpdateWeaponTrail;
    void UpdateWeaponTrail();
    void CreateEffectAt(const zVECTOR3& position, const zSTRING& effectName);
    // The hit definitions of the tags the model's last animation step fired
    // (and the model-wide hit limbs when those name none).
    void ReadHitAniEvents();
    // Pushes the NPC back out of its opponent when closer than a part of its
    // attack reach.
    void CorrectFightDistance();
    // The sound material of a level polygon's material group.
    static int LevelSoundMaterial(int materialGroup);
    static const char* SoundMaterialName(int material);
    // The spark effect of a parade: both strike materials in ascending text
    // order, one name when they are equal.
    static zSTRING ParadeEffectName(int attackerMaterial, int victimMaterial);
    // What a hit, a parade or a strike on the level made heard; the sound
    // manager plays it, a listener (the demo's recorder, tests) may watch.
    struct StrikeRecord {
        enum Kind : int {
            ATTACK,
            PARADE,
            LEVEL
        };
        Kind kind = ATTACK;
        int kindA = 0;
        int kindB = 0;
        int materialA = 0;
        int materialB = 0;
    };
    using StrikeListener = std::function<void(oCAniCtrl_Human&, const StrikeRecord&)>;
    static StrikeListener s_strikeListener;
    virtual bool HasNextHit() const { return (hitFlags & HIT_COMBO_INPUT_OPEN) != 0; }
    virtual void ClearNextHit() { hitFlags &= ~HIT_COMBO_INPUT_OPEN; }
    virtual int GetComboStep() const { return comboIndex; }
    virtual void SetHitWeapon(zCVob* weapon) { (void)weapon; }
    virtual zSTRING GetHitSideName() const { return QueryComboTag(); }
    // One step of a hit animation: its frames (whole frames of the animation).
    struct TComboRecord {
        int hitFrame = 0;
        int endFrame = 0;
        int windowStart = 0;
        int windowEnd = 0;
        int direction = 0;
        int unused = 0;
    };
    static constexpr int kNumComboRecords = 10;
    enum : uint8_t {
        HIT_COMBO_INPUT_OPEN = 0x01,
        HIT_STOP_AFTER_STEP = 0x02,
        HIT_PENDING = 0x04,
        HIT_TARGET_TOUCHED = 0x08,
        HIT_LEVEL_STRIKE_PENDING = 0x20,
    };
    const TComboRecord& ComboRecord(int index) const { return comboData[static_cast<size_t>(index)]; }
    int GetComboCount() const { return comboCount; }
    uint8_t GetHitFlags() const { return hitFlags; }
    zCModelNodeState* GetHitLimb(int index) const { return hitLimbs[static_cast<size_t>(index)]; }
    zCVob* GetHitTarget() const { return hitTarget; }
    const zSTRING& GetHitLimbName() const { return hitLimbName; }
    const zVECTOR3& GetHitPosition() const { return hitPosition; }
    float GetParadeStartFrame() const { return paradeStartFrame; }
    float GetParadeEndFrame() const { return paradeEndFrame; }
    // The hit and strafe animations of the current weapon mode.
    enum HitAniKind : int {
        HIT_LEFT,
        HIT_RIGHT,
        HIT_FORWARD,
        STRAFE_LEFT,
        STRAFE_RIGHT
    };
    virtual int QueryHitAni(HitAniKind kind) const;
    int GetHitAniId() const { return hitAni; }
    // How far the running animation of the id is, 0 to 1 (0 when it does not run).
    virtual float AniProgress(int id) const;
    // ---- ranged stances
    enum RangedAniKind : int {
        RANGED_WALKSTAND,
        RANGED_AIMSTAND,
        RANGED_AIMING,
        RANGED_STAND_2_AIM,
        RANGED_AIM_2_AIMING,
        RANGED_AIMING_2_AIM
    };
    virtual int QueryRangedAni(RangedAniKind kind) const;
    // Blends the aim animation to the aim coordinates (0..1 each).
    virtual void BlendAim(float x, float y) {
        aimX = x;
        aimY = y;
    }
    float aimX = 0.5f;
    float aimY = 0.5f;
    // ==== end of the fight block ===============================================================

    // ==== spell casting (oAniCtrl_Spell.cpp) ===================================================
    // The six casting animations of a spell tag ("FB", "HEA", ...), -1 when missing.
    void SetupSpellAnis(int fightMode, const zSTRING& spellTag);
    // Into the casting loop; true when it runs.
    bool StartCast();
    // From casting to shooting; true when the shoot loop runs (or its way
    // back to the stand is chained).
    bool CastToShoot();
    // Back to the stand; true when the stand runs.
    bool EndCast();
    int castStart = -1;
    int castLoop = -1;
    int castToShoot = -1;
    int castToStand = -1;
    int shootLoop = -1;
    int shootToStand = -1;
    // ==== end of the spell block ===============================================================

protected:
    static bool Valid(int mode) { return mode >= 0 && mode < kNumWeaponModes; }
    zCModel* Model() const { return GetModel(); }
    int FightMode() const;
    void ReleaseLookTarget();
    void SetCurrentFromTable(const std::array<int, kNumWalkSlots>& table);
    bool HasUsableStand(int id) const;
    // Plays `next` when `active` runs; true when it did.
    bool PlayIfActive(int active, int next);
    // The movement base's water mode and the body state of swimming or diving.
    void EnterWaterMoveState(bool diving);
    // The body state of run, walk or sneak.
    void EnterWalkBodyState();

    oCNpc* npc = nullptr;
    zCVob* lookTargetVob = nullptr;  // one reference
    std::array<zCModelNodeState*, 4> hitLimbs{};
    int actionMode = ANI_ACTION_STAND;
    int weaponMode = 0;
    int wmodeLast = 0;
    int wmodeSelect = 0;
    bool changeWeapon = false;
    int walkMode = ANI_WALKMODE_RUN;
    int nextWalkMode = 0;
    int landWalkMode = 0;
    int surfaceAlignValue = 0;
    float turnLean = 0.0f;
    float lookAtX = 0.5f;
    float lookAtY = 0.5f;
    zVECTOR3 hitPosition{0, 0, 0};
    zSTRING hitLimbName;
    int hitAni = -1;
    int comboIndex = 0;
    int comboCount = 0;
    // The fight block's state.
    std::array<TComboRecord, kNumComboRecords> comboData{};
    uint8_t hitFlags = 0;
    float hitLastFrame = 0.0f;
    float paradeStartFrame = 0.0f;
    float paradeEndFrame = 0.0f;
    zCVob* hitTarget = nullptr;  // no reference held
    void RecordStrike(const StrikeRecord& record);

    std::array<int, kNumFixedAnis> fixedIds{};
    // The base prototype fixedIds were read from (ReadAniIDs); while the
    // model's base is this one, the fixed ids answer name lookups of them.
    const zCModelPrototype* fixedIdsBase = nullptr;
    std::array<std::array<int, kNumWalkSlots>, kNumWeaponModes> runAnis{};
    std::array<std::array<int, kNumWalkSlots>, kNumWeaponModes> walkAnis{};
    std::array<std::array<int, kNumWalkSlots>, kNumWeaponModes> sneakAnis{};
    std::array<std::array<int, kNumModeSlots>, kNumWeaponModes> modeAnis{};
    std::array<std::array<int, kNumFightSlots>, kNumWeaponModes> fightAnis{};
    std::array<int, kNumWeaponModes> weaponStand{};
    std::array<int, kNumWalkSlots> cur{};
    std::array<int, kNumFightSlots> curFight{};
    int curJumpB = 0;
    int curRunLToJump = 0, curRunRToJump = 0, curJumpToRunL = 0;
    int walkTransitionAni = 0;
    bool modelMoves = true;

    static oTGuildValues s_guildValues;
    static int s_guildValuesIndex;
    // The scaler of the distance correction, read from the script once.
    static float s_correctionScaler;
    static bool s_correctionScalerRead;

    // Every name the animation tables resolve, built once from the tags.
    struct NameTable {
        std::array<zSTRING, kNumFixedAnis> fixed;
        std::array<zSTRING, kNumWeaponModes> weaponStand;
        // [walk word][fight mode]
        std::array<std::array<std::array<zSTRING, kNumWalkSlots>, kNumWeaponModes>, 3> walk;
        std::array<std::array<zSTRING, kNumModeSlots>, kNumWeaponModes> modes;
        std::array<std::array<zSTRING, kNumFightSlots>, kNumWeaponModes> fight;
    };
    static const NameTable& Names();

    friend struct oCAniCtrl_HumanTestAccess;
};
