// oCVisualFX: one scripted visual effect (a spell missile, an aura, an
// explosion, a screen flash). An effect is an instance of the effect script
// class "CFX_BASE" from the effect scripts ("system\visualfx.src", read by a
// parser of their own); each phase of the effect (open, init, invest steps,
// cast, stop, collide) may have an emitter key, an instance of
// "C_PARTICLEFXEMITKEY" named after the effect with a key suffix.
//
// Life cycle: construction, SetByScript, OpenFX, Init (again while the
// target changes), InvestNext or SetLevel, Cast, and either the effect ends
// by itself (its visual finished after the cast, its lifespan) or Stop; an
// ending effect fades out for two seconds (a decal at once, a particle
// visual first waits for its last particle), is marked disposed and leaves
// its world. Dispose ends it at once. Users create effects through
// SpawnEffect and release their reference when they no longer need it; the
// world keeps an effect alive while it is in it.
//
// Ownership: an effect holds one reference on each of its children,
// sub-effects, invest effects, targets, origin, target and inflictor (never
// on itself); its keys and its light are its own. Effects are never written
// with their effect state: a world archive gets the plain object part and a
// savegame holds no effect state.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zVobEffect.h"
#include "game/magic/oTrajectory.h"
#include "game/magic/oVisualFXAI.h"

#include <cstdint>
#include <vector>

class zCScriptParser;
class zCSoundFX;
class zCVobLight;
class zCParticleFX;
class zCPolyStrip;
class zCCollisionReport;
class zCVobScreenFX;
class oCVisualFX;

// Byte offsets of the members of the script class "C_PARTICLEFXEMITKEY".
struct oTEmitKeyLayout {
    static constexpr uint32_t kSize = 352;
    static constexpr uint32_t VISNAME = 0, VISSIZESCALE = 20, SCALEDURATION = 24, PFXEMITRATE = 28,
                              PFXRATESMOOTHTOGGLE = 32, PFXRATELOOPTOGGLE = 36, PFXTIMESCALE = 40, PFXFLYVECTOR_S = 44,
                              PFXSHAPEDIM_S = 64, PFXSHAPEFLAGTOGGLE = 84, PFXSCALERATE = 88, PFXWALKSPEED = 92,
                              PFXSHAPEOFFSET_S = 96, PFXSPARE1_S = 116, PFXDIRMODE_S = 136, PFXSPARE2_S = 156,
                              PFXDIRTARGETFRAME_S = 176, PFXDIRTARGETPOS_S = 196, PFXVELOCITY = 216, PFXLIFETIME = 220,
                              PFXALPHA = 224, LIGHTPRESETNAME = 228, LIGHTRANGE = 248, SFXID = 252, SFXAMBIENT = 272,
                              EMFXSPAWN_S = 276, EMFLYDRIFT = 296, EMSELFROTATION_S = 300, EMTRJMODE_S = 320,
                              EMTRJSPEED = 340, EMCHECKCOLLISION = 344, EMFXLIFESPAN = 348;
};

// Byte offsets of the members of the script class "CFX_BASE".
struct oTVisualFXLayout {
    static constexpr uint32_t kSize = 616;
    static constexpr uint32_t VISNAME = 0, VISSIZE_S = 20, VISALPHA = 40, VISALPHABLEND_S = 44, VISTEXANIRATE = 64,
                              VISTEXANILOOP = 68, EMTRJMODE_S = 72, EMTRJORIGINNODE_S = 92, EMTRJTARGETNODE_S = 112,
                              EMTRJTARGETRANGE = 132, EMTRJTARGETAZIMUTH = 136, EMTRJTARGETELEVATION = 140,
                              EMTRJNUMKEYS = 144, EMTRJNUMKEYSVAR = 148, EMTRJELEVATIONVAR = 152, EMTRJAZIMUTHVAR = 156,
                              EMTRJKEYDISTVAR = 160, EMTRJLOOPMODE_S = 164, EMTRJEASE_S = 184, EMTRJSPEED = 204,
                              EMTRJRETARGETDELAY = 208, EMTRJRETARGETONLY = 212, EMFXSPAWN_S = 216,
                              EMFXINVESTORIGIN_S = 236, EMFXINVESTTARGET_S = 256, EMFXSTARTDELAY = 276,
                              EMFXSPAWNOWNTRJ = 280, EMCOLLDYNACTION_S = 284, EMCOLLSTATACTION_S = 304,
                              EMFXCOLLSTAT_S = 324, EMFXCOLLDYN_S = 344, EMFXCOLLDYNATTACH_S = 364,
                              EMFXCOLLSTATALIGN_S = 384, EMFXCOLLDYNALIGN_S = 404, EMFXLIFESPAN = 424,
                              EMCHECKCOLLISION = 428, EMADJUSTSHAPE = 432, EMINVESTKEYDURATION = 436, EMFLYDRIFT = 440,
                              EMSELFROTATION_S = 444, USERSTRING = 464, LIGHTPRESETNAME = 564, SFXID = 584,
                              SFXAMBIENT = 604, SENDASSESSMAGIC = 608, CASTERDRAININTERVAL = 612;
};

// One emitter key of an effect: the script block and its converted values.
// Owned by its effect.
class oCEmitterKey {
public:
    oCEmitterKey();
    ~oCEmitterKey();
    oCEmitterKey(const oCEmitterKey&) = delete;
    oCEmitterKey& operator=(const oCEmitterKey&) = delete;

    // Fills the key from the instance of that name (a Fault and the defaults
    // for a name that is no key instance).
    void SetByScript(const zSTRING& instanceName);
    void ParseScriptStrings();
    // Stops the key's sound when it still plays.
    void StopSound();
    // The effect's base values (its own fields and its emitter's) into the
    // key (the effect editor).
    void ResetToBaseFX(oCVisualFX* fx);

    zCScriptBlock block;
    zVECTOR3 flyVector{0, 0, 0};
    zVECTOR3 shapeOffset{0, 0, 0};
    int dirMode = 0;
    int dirTargetInObjectSpace = 0;
    zVECTOR3 dirTargetPos{0, 0, 0};
    zVECTOR3 selfRotation{0, 0, 0};
    uint32_t trajectoryFlags = 0;
    zSTRING name;
    oCVisualFX* owner = nullptr;  // not counted
    zVECTOR3 targetPosAtInit{0, 0, 0};
    zCSoundFX* sfx = nullptr;  // one reference
    int sfxHandle = 0;

    zSTRING GetString(uint32_t offset) const { return block.GetString(offset); }
    float GetFloat(uint32_t offset) const { return block.GetFloat(offset); }
    int GetInt(uint32_t offset) const { return block.GetInt(offset); }
};

class oCVisualFX : public zCEffect {
    zCLASS_DECLARATION(oCVisualFX)
    friend struct oCVisualFXTestAccess;

public:
    // Trajectory flag bits.
    enum : uint32_t {
        TRJ_FIXED = 0x01,
        TRJ_TARGET = 0x02,
        TRJ_LINE = 0x04,
        TRJ_SPLINE = 0x08,
        TRJ_RANDOM = 0x10,
        TRJ_FOLLOW = 0x40,
        TRJ_MISSILE = 0x80,
    };
    // Collision reaction bits.
    enum : uint32_t {
        COLL_COLLIDE = 0x01,
        COLL_BOUNCE = 0x02,
        COLL_CREATE = 0x04,
        COLL_CREATEONCE = 0x08,
        COLL_NORESP = 0x10,
        COLL_CREATEQUAD = 0x20,
    };
    // Flag bits (the level, bounce count and pending level command are
    // kept in their own members).
    enum : uint32_t {
        FX_COLLIDED = 0x1,
        FX_VISUALS_ON = 0x2,
        FX_SUBEFFECT = 0x4,
        FX_ENDING = 0x8,
        FX_OPENED = 0x10,
        FX_DISPOSED = 0x20,
        FX_DRAW_ALONG_TRJ = 0x40,
        FX_INVEST_ORIGIN_STARTED = 0x80,
        FX_INVEST_TARGET_STARTED = 0x100,
        FX_INVEST_STOPPED = 0x200,
        FX_SLOWMOTION = 0x400,
        FX_FOV = 0x800,
        FX_FOV2 = 0x1000,
    };
    enum Phase {
        PHASE_NONE = 0,
        PHASE_OPEN,
        PHASE_INIT,
        PHASE_INVEST,
        PHASE_CAST,
        PHASE_STOP,
        PHASE_COLLIDE
    };
    static constexpr int kNoLevelCommand = -1;
    static constexpr int kInvestNextCommand = -2;
    static constexpr float kFadeSeconds = 2.0f;

    oCVisualFX();
    ~oCVisualFX() override;

    // ---- the effect parser -----------------------------------------------------
    // Creates the parser (or clears it) and compiles or loads
    // "system\visualfx.src" ("-REPARSEVIS" or the global reparse flag
    // compiles); checks both class sizes.
    static void InitParser();
    // The parser, made on first need.
    static zCScriptParser* GetParser();
    // Drops the parser (program end).
    static void ReleaseParser();
    // True when the parser has an instance of that class under the name.
    static bool IsInstanceOf(const zSTRING& name, const char* scriptClass);

    // ---- string conversions ---------------------------------------------------------
    // Blank-separated x, y and z; an absent or unreadable word reads 0.
    static zVECTOR3 ParseVector(const zSTRING& text);
    // Trajectory words; "MISSILE" draws from the engine generator.
    static uint32_t ParseTrajectoryMode(const zSTRING& text);
    static int ParseLoopMode(const zSTRING& text);
    // Ease words; none of them keeps `current`.
    static int ParseEase(const zSTRING& text, int current);
    static uint32_t ParseCollDynAction(const zSTRING& text, uint32_t current);
    static uint32_t ParseCollStatAction(const zSTRING& text, uint32_t current);
    static int ParseDirMode(const zSTRING& text);

    // ---- spawning ------------------------------------------------------------------
    // A new effect cast from origin at target (one reference for the
    // caller), null for an empty or unknown name.
    static oCVisualFX* SpawnEffect(const zSTRING& name, zCVob* origin, zCVob* target, int level, float damage,
                                   int damageType, int isProjectile);
    static oCVisualFX* SpawnEffectAt(const zSTRING& name, const zVECTOR3& position, zCVob* target, int level,
                                     float damage, int damageType, int isProjectile);

    // A new plain effect (one reference for the caller), made by the
    // installed maker when one is installed.
    using Maker = oCVisualFX* (*)();
    static oCVisualFX* CreateNew();

    // ---- overridden vob operations ------------------------------------------------------
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnFrame() override;

    // ---- operations in slot order ---------------------------------------------------------
    virtual void OpenFX();
    virtual void SetOrigin(zCVob* vob);
    virtual void SetTargetPosition(const zVECTOR3& position);
    virtual void SetTarget(zCVob* vob);
    virtual void SetInflictor(zCVob* vob);
    virtual zCVob* GetOrigin() const { return origin; }
    virtual zCVob* GetTarget() const { return target; }
    virtual zCVob* GetInflictor() const { return inflictor; }
    virtual void SetTargetList(const std::vector<zCVob*>& list);
    virtual void Init(zCVob* originVob, zCVob* targetVob, zCVob* inflictorVob);
    virtual void InitAtPosition(zCVob* originVob, const zVECTOR3& position);
    virtual void InvestNext();
    virtual void SetLevel(int level);
    virtual int GetLevel() const { return level; }
    virtual void Cast(int killAfterDone);
    virtual void Stop(int killAfterDone);
    virtual void Dispose();
    virtual void ReservedHook(int, int, int) {}
    virtual int IsDisposed() const;
    virtual int IsFinished();
    virtual int IsLooping();
    virtual void SetByScript(const zSTRING& instanceName);
    virtual void SetLifeSpan(float seconds) { block.SetFloat(oTVisualFXLayout::EMFXLIFESPAN, seconds); }
    virtual void ResetFX();
    virtual void SetCollisionEnabled(int on);
    virtual void SetDamage(float value) { damage = value; }
    virtual void SetDamageType(int type) { damageType = type; }
    virtual float GetDamage() const { return damage; }
    virtual int GetDamageType() const { return damageType; }
    virtual int GetSendAssessMagic() const { return block.GetInt(oTVisualFXLayout::SENDASSESSMAGIC); }
    virtual void SetSpellID(int id) { spellId = id; }
    virtual int GetSpellID() const { return spellId; }
    // Switches the effect and all its sub-effects on or off: an effect that
    // is not playing shows no visual until it is switched on again.
    virtual void SetPlaying(int on);
    int IsPlaying() const { return playing; }
    virtual int GetSpellTargetTypes() const { return spellTargetTypes; }
    virtual void SetSpellTargetTypes(int types) { spellTargetTypes = types; }
    virtual int IsSendingAssessMagic() const;
    virtual void SetSendAssessMagic(int on);
    virtual int IsProjectile() const { return isProjectile; }
    virtual void SetIsProjectile(int on) { isProjectile = on; }
    virtual void SetVisualByString(const zSTRING& visualName);
    virtual void ApplyCollideKey(int visualFlag);

    // ---- members used by the effect and its users ---------------------------------------------
    void Open();
    oCVisualFX* CreateAndCastFX(const zSTRING& name, zCVob* originVob, zCVob* inflictorVob);
    void CreateInvestFX();
    void StartInvestFX();
    void StopInvestFX();
    void EndEffect(int fade);
    void ShowVisualRecursive(int on);
    int UpdateLifetime();
    int CheckDelayedStart();
    // Index of the first key whose name holds "_KEY_" + word; -1 when none.
    int FindKeyIndex(const zSTRING& phaseWord) const;
    void ParseScriptStrings();

    // ---- queries ----------------------------------------------------------------------------
    const zSTRING& GetInstanceName() const { return instanceName; }
    int GetPhase() const { return phase; }
    uint32_t GetFlags() const { return flags; }
    int GetPendingLevelCommand() const { return pendingLevelCommand; }
    uint32_t GetTrajectoryFlags() const { return trajectoryFlags; }
    uint32_t GetCollDynReaction() const { return collDynReaction; }
    uint32_t GetCollStatReaction() const { return collStatReaction; }
    int GetEase() const { return ease; }
    int GetLoopMode() const { return loopMode; }
    const zVECTOR3& GetSelfRotation() const { return selfRotation; }
    const zVECTOR3& GetCurrentSize() const { return currentSize; }
    const zVECTOR3& GetDecalSize() const { return decalSize; }
    const zVECTOR3& GetTargetPos() const { return targetPos; }
    const std::vector<oCEmitterKey*>& GetKeys() const { return keys; }
    const oCEmitterKey* GetCurrentKey() const { return currentKey; }
    const std::vector<oCVisualFX*>& GetChildren() const { return children; }
    const std::vector<oCVisualFX*>& GetSubEffects() const { return subEffects; }
    const std::vector<zCVob*>& GetTargetList() const { return targetList; }
    oCVisualFX* GetInvestOriginFX() const { return investOrigin; }
    oCVisualFX* GetInvestTargetFX() const { return investTarget; }
    oCVisualFX* GetRoot() const { return root; }
    oCVisualFX* GetParentFX() const { return parent; }
    zCVobLight* GetLight() const { return light; }
    float GetBaseLightRange() const { return baseLightRange; }
    int GetSoundHandle() const { return sfxHandle; }
    float GetFadeTimer() const { return fadeTimer; }
    zCScriptBlock& GetScriptBlock() { return block; }
    const zCScriptBlock& GetScriptBlock() const { return block; }
    zSTRING GetVisName() const { return block.GetString(oTVisualFXLayout::VISNAME); }

    // ---- movement, visual kinds, keys and collisions ------------------------------------------
    // Builds the trajectory keys from origin, target and the trajectory
    // words; with *moveLastKeyOnly set only the last key follows the target.
    virtual void CalcTrajectory(const int* moveLastKeyOnly);
    // The per-frame movement along the trajectory.
    void DoMovements();
    // Per-frame decal growth and key sound position.
    void UpdateKeyChanges();
    // Per-frame work of the visual kinds (trail, screen effect, field of view).
    void UpdateVisualEffects();
    void AdjustShapeToOrigin();
    void StartScreenEffect();
    // Four blank-separated integers: red, green, blue, alpha.
    static zRGBA ParseColor(const zSTRING& text);
    // The point the effect flies to without a target: range and angles from
    // the pose.
    zVECTOR3 InventTargetPoint(const zMATRIX4& originPose) const;
    // A dependent effect at a pose (on a sleeping anchor vob).
    oCVisualFX* CreateAndCastFXAtPose(const zSTRING& name, const zMATRIX4& pose);
    // Collisions.
    bool AcceptsCollisionWith(zCVob* other) override;
    void ReportCollision(zCCollisionReport& report);
    struct oTHit {
        zCVob* vob = nullptr;
        zVECTOR3 point;
        zVECTOR3 normal;
    };
    int HandleObjectHit(const oTHit& hit);
    int ProcessDeferredCollisions();
    void Bounce(const zVECTOR3& normal, int alignToNormal);
    void SetCollidedVobs(const std::vector<zCVob*>& list);
    // The objects the effect may collide with (all when empty); their count.
    int GetCollidedVobs(std::vector<zCVob*>& out) const;
    int GetNumCollidedVobs() const { return static_cast<int>(collidedVobs.size()); }
    // Every object hit so far, in the order of the first hit; 1 when any.
    int GetHitVobs(std::vector<zCVob*>& out) const;
    int GetBounceCount() const { return bounceCount; }
    const std::vector<zCVob*>& GetIgnoreList() const { return ignoreVobs; }
    oCTrajectory& GetTrajectory() { return trajectory; }
    float GetDistance() const { return distance; }
    float GetEaseProgress() const { return easeProgress; }
    float GetDirectionSign() const { return directionSign; }
    const zVECTOR3& GetMoveDirection() const { return moveDirection; }
    zCVob* GetEarthquake() const { return earthquake; }
    zCVobScreenFX* GetScreenFX() const { return screenFX; }
    int GetScreenBlendDirection() const { return screenBlendDirection; }
    const float* GetSavedFOV() const { return savedFOV; }
    const zSTRING& GetEmitterName() const { return emitterName; }
    float GetRememberedEmitRate() const { return emitRate; }
    // Applies a key (also used by the effect editor).
    void UpdateFXByEmitterKey(oCEmitterKey* key);

    // ---- the effect editor (a developer tool on the console) -----------------------------------
    // Console handlers: 1 when the command was handled.
    static int EvalEditorCommand(const zSTRING& command, zSTRING& answer);
    static int EvalKeyCommand(const zSTRING& command, zSTRING& answer);
    static bool showBBoxes;
    static bool showTargets;
    static bool showTrajectories;
    // Appends an empty effect instance to the effect instance file and
    // parses the scripts again; false when the name is refused or the
    // write failed.
    static bool WriteNewInstance(const zSTRING& name, const char* scriptClass, const char* relativeFile);
    void ResetAllKeys();
    // A new key of that name appended to the effect's keys.
    oCEmitterKey* AppendKey(const zSTRING& keyName);
    // Applies a key even when it was the last one applied (after an edit).
    void ApplyEditedKey(oCEmitterKey* key);
    void OnEditorFieldChanged(const zSTRING& field);
    void PlaceEditorHelpVob();
    zCVob* FindEditorTarget() const;

private:
    static Maker s_maker;  // null: plain effects

protected:
    void SetDefaults();
    void ApplyKey(const zSTRING& phaseWord);
    void StartSound(zCSoundFX* sound, int ambient, int& handle);
    void StopSound();
    void CreateDependentFX();
    oCVisualFX* CreateInvestOne(const zSTRING& name);
    zCWorld* FindWorld() const;
    void TakeOutOfHierarchy();
    void ReleaseTargetList();
    void SetLevelBits(int newLevel);
    void PassOnLevel(bool next, int newLevel);
    static void ReplaceRef(zCVob*& slot, zCVob* value, const zCVob* self);
    zCParticleFX* GetParticleVisual() const;
    bool IsDecalVisual() const;
    // A decal shows its face: its pose moves 50 ahead and 10 up and turns
    // towards the active camera, upright; nothing without a camera.
    void TurnDecalToCamera();

    zCScriptBlock block{oTVisualFXLayout::kSize};
    zVECTOR3 decalSize{0, 0, 0};
    uint32_t trajectoryFlags = TRJ_FIXED;
    uint32_t collDynReaction = 0;
    uint32_t collStatReaction = 0;
    zVECTOR3 selfRotation{0, 0, 0};
    int ease = 0;
    int loopMode = 0;
    int phase = PHASE_NONE;
    oCVisualFX* root = nullptr;  // not counted
    oCVisualFX* parent = nullptr;  // not counted
    oCVisualFX* investOrigin = nullptr;
    oCVisualFX* investTarget = nullptr;
    oCVisualFXAI* fxAI = nullptr;  // one reference
    std::vector<oCVisualFX*> children;
    std::vector<oCVisualFX*> subEffects;
    std::vector<oCEmitterKey*> keys;
    std::vector<zCVob*> targetList;
    zCVob* origin = nullptr;
    zCVob* inflictor = nullptr;
    zCVob* target = nullptr;
    zCVobLight* light = nullptr;  // owned
    float baseLightRange = 0.0f;
    zCSoundFX* sfx = nullptr;
    int sfxHandle = 0;
    zSTRING instanceName;
    oCEmitterKey* lastKey = nullptr;
    oCEmitterKey* currentKey = nullptr;
    float frameTime = 0.0f;
    zVECTOR3 targetPos{0, 0, 0};
    zVECTOR3 keySize{0, 0, 0};
    zVECTOR3 currentSize{0, 0, 0};
    zVECTOR3 castEndSize{0, 0, 0};
    float age = 0.0f;
    float timeInKey = 0.0f;
    float lifeTime = 0.0f;
    float fadeTimer = 0.0f;
    float startStamp = 0.0f;
    float drainTimer = 0.0f;
    uint32_t flags = 0;
    int level = 0;  // 5-bit signed
    int pendingLevelCommand = kNoLevelCommand;  // 5-bit signed
    float damage = 0.0f;
    int damageType = 1;
    int spellId = 0;
    int playing = 1;
    int spellTargetTypes = 1;
    int isProjectile = 0;
    // ---- movement, visual kinds and collisions (state) ----------------------------------------
    void RebuildStripAlongTrajectory();
    void ReleaseScreenObjects();
    void RecalcTrajectoryIfOpen();
    void MakeQuadMark();
    void BuildRandomPath(const zVECTOR3& from, const zVECTOR3& to);
    void RestoreSlowMotion();
    void SlowOriginAnimation();
    void FadeFieldOfView(float f);
    zSTRING UserString(int index) const {
        return block.GetString(oTVisualFXLayout::USERSTRING, static_cast<uint32_t>(index));
    }
    // The first number of a user string (0 when none).
    float UserNumber(int index) const;
    void ReleaseVobList(std::vector<zCVob*>& list);
    oCTrajectory trajectory;
    float distance = 0.0f;
    float easeProgress = 0.0f;
    float directionSign = 1.0f;
    zVECTOR3 moveDirection{0, 0, 0};
    float retargetTimer = 0.0f;
    zVECTOR3 followRing[10] = {};
    int followIndex = -1;
    bool followPulledBack = false;
    int bounceCount = 0;  // 3-bit signed
    std::vector<zCVob*> collidedVobs;  // one reference each
    std::vector<zCVob*> ignoreVobs;
    std::vector<zCVob*> hitVobs;
    std::vector<oTHit> deferredHits;  // one reference on each vob
    zCVob* earthquake = nullptr;  // one reference
    zCVobScreenFX* screenFX = nullptr;  // one reference
    int screenBlendDirection = 0;
    float screenBlendTimer = 0.0f;
    float savedFOV[2] = {0, 0};
    float emitRate = 0.0f;
    float particleVisualSize[2] = {0, 0};
    zSTRING emitterName;
    zCVisual* lastVisualSet = nullptr;  // not counted; compared only
    bool collideKeyDue = false;
};

// A 5-bit signed number as the effect keeps its level and level command.
int oVisualFXWrap5(int value);
