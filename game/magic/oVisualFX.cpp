/*
 * Carries a visual effect through its life: placed in a world, tied to an origin and target,
 * raised level by level, cast, and ended by a stop, a collision or its own running out. The phase
 * guards against calls that come too late, and entering a phase applies the script key of that
 * name. Calls travel down to sub-effects, which sit on their parent, and to children, which fly
 * their own path and are listed at the root. OnFrame drives the effect, and UpdateLifetime ends it
 * in two steps: FX_ENDING for the fade, then FX_DISPOSED for removal.
 */
#include "game/magic/oVisualFX.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDecal.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cmath>
#include <string>

zCLASS_DEFINITION(oCVisualFX, zCEffect, 1, 1)

oCVisualFX::Maker oCVisualFX::s_maker = nullptr;

namespace {

// Effects that create effects (spawned, invest) can name each other in a
// circle; the chain is cut at this depth.
constexpr int kMaxCreateDepth = 8;
// Shared by all effects and raised just while SetByScript runs in the two creating methods, so
// each increment needs its decrement.
int g_createDepth = 0;
// Set when a chain was cut: nothing more is created until its top returns.
bool g_chainCut = false;

// True when one more effect may be created below the current one; the
// first refusal of a chain is reported.
bool MayCreate(const zSTRING& creator, const zSTRING& name) {
    // Depth 0 means a new chain begins, so the mark of an earlier cut is cleared.
    if (g_createDepth == 0) g_chainCut = false;
    if (g_chainCut) return false;
    if (g_createDepth < kMaxCreateDepth) return true;
    // Depths 0 to 7 pass and depth 8 is refused. The mark then silently refuses the remaining
    // creations of this chain, so one circle gives one report.
    g_chainCut = true;
    zERR_FAULT("C: oCVisualFX: effects created by " + creator + " are nested too deep; " + name + " is left out");
    return false;
}

// Spell numbers whose effects fly as projectiles.
bool IsProjectileSpell(int spell, const zSTRING& visName) {
    switch (spell) {
    case 2:
    case 6:
    case 19:
    case 20:
    case 23:
    case 26:
    case 30:
    case 33:
    case 34:
    case 36:
    case 43: return true;
    // This number counts as a projectile unless the visual's name contains "_SPREAD".
    case 38: return visName.find("_SPREAD") == std::string::npos;
    default: return false;
    }
}

// Calls op on every entry of a list of effects; entries that leave the
// list meanwhile are not visited twice, and each stays alive for its call.
template <class Op>
void ForEachFX(const std::vector<oCVisualFX*>& list, Op op) {
    // The copy also means that effects added by op are not visited in this round.
    std::vector<oCVisualFX*> copy = list;
    for (oCVisualFX* fx : copy) fx->AddReference();
    for (oCVisualFX* fx : copy) op(fx);
    for (oCVisualFX* fx : copy) fx->Release();
}

}  // namespace

// Reads the low five bits as a signed number from -16 to 15: 5 stays 5, 16 becomes -16 and 31
// becomes -1. A level of 15 raised by one therefore turns into -16.
int oVisualFXWrap5(int value) {
    const int bits = value & 0x1F;
    return bits >= 16 ? bits - 32 : bits;
}

// ---- construction ---------------------------------------------------------------------------

oCVisualFX::oCVisualFX() {
    // Pointing at itself stands for having no parent or root above, which is why later code
    // compares both with this before using them.
    root = this;
    parent = this;
    // Effects are transient: neither a world file nor a savegame holds one
    // (read back without its state it would stay in the world as an inert
    // object that never ends), and like every object left out of archives
    // an effect casts no water ray when it moves.
    SetDontWriteIntoArchive(true);
    SetDefaults();
    // The reference from creation stays in fxAI and is given back in the destructor.
    fxAI = new oCVisualFXAI();
    fxAI->SetHostVob(this);
    AttachAI(fxAI);
}

void oCVisualFX::SetDefaults() {
    using L = oTVisualFXLayout;
    block.SetFloat(L::VISALPHA, 1.0f);
    block.SetString(L::VISALPHABLEND_S, "ADD");
    block.SetFloat(L::EMTRJTARGETRANGE, 5.0f);
    block.SetInt(L::EMTRJNUMKEYS, 1);
    block.SetFloat(L::EMTRJRETARGETDELAY, 0.1f);
    // The value -1 switches a feature off: UpdateLifetime then counts no life span and OnFrame
    // drains nothing.
    block.SetFloat(L::EMFXLIFESPAN, -1.0f);
    block.SetFloat(L::CASTERDRAININTERVAL, -1.0f);
}

// A registered maker decides the class of spawned effects. Dependent and invest effects do not
// pass through here and are plain ones.
oCVisualFX* oCVisualFX::CreateNew() { return s_maker ? s_maker() : new oCVisualFX(); }

oCVisualFX::~oCVisualFX() {
    for (oCEmitterKey* key : keys) delete key;
    keys.clear();
    currentKey = lastKey = nullptr;
    if (showTargets && target && target != this) target->SetDrawBBox3D(false);
    TakeOutOfHierarchy();
    if (light) {
        light->LeaveWorld();
        light->Release();
        light = nullptr;
    }
    // Stop comes before Release, because a started invest effect is also held by its world and
    // would play on there.
    for (oCVisualFX** slot : {&investOrigin, &investTarget}) {
        if (!*slot) continue;
        (*slot)->Stop(1);
        (*slot)->Release();
        *slot = nullptr;
    }
    ReleaseTargetList();
    ReleaseVobList(collidedVobs);
    ReleaseVobList(ignoreVobs);
    ReleaseVobList(hitVobs);
    for (oTHit& hit : deferredHits) hit.vob->Release();
    deferredHits.clear();
    ReleaseScreenObjects();
    // An origin named "_VFX" is an anchor made just to give an effect its place, so it leaves the
    // world together with the effect. This needs the origin slot and so runs before the references
    // are dropped.
    if (origin && origin != this && origin->GetObjectName() == "_VFX") origin->LeaveWorld();
    ReplaceRef(target, nullptr, this);
    ReplaceRef(inflictor, nullptr, this);
    ReplaceRef(origin, nullptr, this);
    AttachAI(nullptr);
    if (fxAI) fxAI->Release();
    fxAI = nullptr;
    StopSound();
    if (sfx) sfx->Release();
    sfx = nullptr;
}

// Cuts the links in both directions, so that neither the effects below nor the parent above keep a
// pointer to this one. Effects below become their own root and parent and lose the reference their
// list held.
void oCVisualFX::TakeOutOfHierarchy() {
    for (oCVisualFX* sub : subEffects) {
        if (sub->root == this) sub->root = sub;
        sub->parent = sub;
        sub->Release();
    }
    subEffects.clear();
    // Children are listed at the root of a family, so another effect has none to let go.
    if (root == this) {
        for (oCVisualFX* child : children) {
            child->root = child;
            child->parent = child;
            child->Release();
        }
        children.clear();
    }
    if (parent && parent != this) {
        // The flag tells which of the parent's two lists holds this effect.
        auto& list = (flags & FX_SUBEFFECT) ? parent->subEffects : parent->children;
        const auto it = std::find(list.begin(), list.end(), this);
        // The last entry fills the gap, so the order within the list can change.
        if (it != list.end()) {
            *it = list.back();
            list.pop_back();
        }
    }
    parent = root = this;
}

void oCVisualFX::ReleaseTargetList() {
    for (zCVob* vob : targetList)
        if (vob && vob != this) vob->Release();
    targetList.clear();
}

// Swaps a held object and its reference. The effect itself may stand in a slot but is not counted
// there, because a reference to itself would keep it from ever being deleted. The early return
// also protects an unchanged object from being released to zero before it is referenced again.
void oCVisualFX::ReplaceRef(zCVob*& slot, zCVob* value, const zCVob* self) {
    if (slot == value) return;
    if (slot && slot != self) slot->Release();
    slot = value;
    if (slot && slot != self) slot->AddReference();
}

// Effects keep no effect state in archives: only the object part is written.
void oCVisualFX::WriteToArchive(zCArchiver& arc) { zCVob::WriteToArchive(arc); }
void oCVisualFX::ReadFromArchive(zCArchiver& arc) { zCVob::ReadFromArchive(arc); }

// ---- visual, light, sound ---------------------------------------------------------------------

zCParticleFX* oCVisualFX::GetParticleVisual() const { return zDYNAMIC_CAST<zCParticleFX>(GetVisual()); }

bool oCVisualFX::IsDecalVisual() const { return zDYNAMIC_CAST<zCDecal>(GetVisual()) != nullptr; }

void oCVisualFX::StartSound(zCSoundFX* sound, int ambient, int& handle) {
    if (!sound || !g_soundSystem) return;
    zTSound3DState state;
    state.obstruction = 0.0f;
    state.volume = 1.0f;
    state.radius = -1.0f;
    state.loopMode = 0;
    state.coneAngle = 0.0f;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = ambient;
    state.pitchOffset = zTSound3DState::kNoPitchOffset;
    handle = g_soundSystem->PlaySound3D(sound, this, 7, &state);
}

void oCVisualFX::StopSound() {
    // The handle is cleared even when the sound has already run out, so a second call does
    // nothing.
    if (sfxHandle && g_soundSystem && g_soundSystem->IsStillPlaying(sfxHandle)) g_soundSystem->Halt(sfxHandle);
    sfxHandle = 0;
}

// ---- keys --------------------------------------------------------------------------------------

int oCVisualFX::FindKeyIndex(const zSTRING& phaseWord) const {
    // Matches a part of the name and takes the first hit, so the order of the keys counts where
    // one word begins another, as INVEST_1 does INVEST_10.
    const std::string text = "_KEY_" + phaseWord;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i]->name.find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

void oCVisualFX::ApplyKey(const zSTRING& phaseWord) {
    const int index = FindKeyIndex(phaseWord);
    // A phase without a key of its own leaves the previous key in force.
    if (index < 0) return;
    currentKey = keys[static_cast<size_t>(index)];
    UpdateFXByEmitterKey(currentKey);
}

// ---- created effects -------------------------------------------------------------------------------

void oCVisualFX::CreateDependentFX() {
    using L = oTVisualFXLayout;
    const zSTRING name = block.GetString(L::EMFXSPAWN_S).Upper();
    // A name that is not an instance of CFX_BASE creates nothing.
    if (name.empty() || !IsInstanceOf(name, "CFX_BASE")) return;
    if (!MayCreate(instanceName, name)) return;
    ++g_createDepth;
    auto* fx = new oCVisualFX();
    // The values are in place before SetByScript runs, so an effect created further down the chain
    // copies them as well.
    fx->root = root;
    fx->spellId = spellId;
    fx->damage = damage;
    fx->damageType = damageType;
    fx->level = level;
    fx->SetInflictor(inflictor);
    // Without a path of its own the new effect joins the creator's parent, so a sub-effect that
    // spawns another adds a sibling and not a deeper level. With its own path it becomes a child
    // of the root.
    if (block.GetInt(L::EMFXSPAWNOWNTRJ) == 0) {
        fx->flags |= FX_SUBEFFECT;
        fx->parent = parent;
        fx->SetByScript(name);
        parent->subEffects.push_back(fx);
    } else {
        fx->SetByScript(name);
        fx->parent = root;
        root->children.push_back(fx);
    }
    --g_createDepth;
}

// The caller owns the returned effect's reference; the two invest slots keep it until they stop or
// dispose of the effect.
oCVisualFX* oCVisualFX::CreateInvestOne(const zSTRING& name) {
    if (!MayCreate(instanceName, name)) return nullptr;
    ++g_createDepth;
    auto* fx = new oCVisualFX();
    fx->SetByScript(name);
    --g_createDepth;
    return fx;
}

void oCVisualFX::CreateInvestFX() {
    using L = oTVisualFXLayout;
    const zSTRING atOrigin = block.GetString(L::EMFXINVESTORIGIN_S).Upper();
    // A filled slot is left alone, so a repeated call makes just what is missing. Init relies on
    // this after emptying the target slot.
    if (!investOrigin && !atOrigin.empty() && IsInstanceOf(atOrigin, "CFX_BASE"))
        investOrigin = CreateInvestOne(atOrigin);
    const zSTRING atTarget = block.GetString(L::EMFXINVESTTARGET_S).Upper();
    if (!investTarget && !atTarget.empty() && IsInstanceOf(atTarget, "CFX_BASE"))
        investTarget = CreateInvestOne(atTarget);
}

void oCVisualFX::StartInvestFX() {
    // Runs at each level change, and the two flags make sure that an invest effect is initialised
    // once.
    if (investOrigin && !(flags & FX_INVEST_ORIGIN_STARTED)) {
        flags |= FX_INVEST_ORIGIN_STARTED;
        investOrigin->SetDamage(damage);
        investOrigin->SetDamageType(damageType);
        investOrigin->SetSpellID(spellId);
        investOrigin->Init(origin, target, inflictor);
    }
    // Without a target nothing is marked as started, so the next level tries again.
    if (investTarget && target && !(flags & FX_INVEST_TARGET_STARTED)) {
        flags |= FX_INVEST_TARGET_STARTED;
        investTarget->SetDamage(damage);
        investTarget->SetDamageType(damageType);
        investTarget->SetSpellID(spellId);
        // The roles are turned round: this effect sits on the target, aims back at the origin and
        // names the origin as its inflictor.
        investTarget->Init(target, origin, origin);
    }
}

void oCVisualFX::StopInvestFX() {
    // Invest effects start with the first level, so before that phase there is nothing running to
    // stop. Slots that were never started are given back by Dispose or the destructor.
    if ((flags & FX_INVEST_STOPPED) || phase < PHASE_INVEST) return;
    flags |= FX_INVEST_STOPPED;
    for (oCVisualFX** slot : {&investOrigin, &investTarget}) {
        if (!*slot) continue;
        (*slot)->Stop(1);
        (*slot)->Release();
        *slot = nullptr;
    }
}

oCVisualFX* oCVisualFX::CreateAndCastFX(const zSTRING& name, zCVob* originVob, zCVob* inflictorVob) {
    zSTRING use = name.Upper();
    if (use.empty() || !GetParser() || GetParser()->FindSymbolIndex(use) < 0) return nullptr;
    // At level 3 an instance "X" gives way to "X_L3" if the script has it.
    const zSTRING leveled = use + "_L" + zSTRING(level);
    if (GetParser()->FindSymbolIndex(leveled) >= 0) use = leveled;
    oCVisualFX* fx = CreateNew();
    fx->SetSpellID(spellId);
    fx->SetDamage(damage);
    fx->SetDamageType(damageType);
    fx->SetByScript(use);
    // A new effect has no world yet, so the level is kept as a pending command and Init plays it
    // through Open.
    fx->SetLevel(level);
    fx->Init(originVob, target, inflictorVob);
    fx->Cast(1);
    // The caller receives the reference from creation and has to release it.
    return fx;
}

// ---- spawning -------------------------------------------------------------------------------------

oCVisualFX* oCVisualFX::SpawnEffect(const zSTRING& name, zCVob* originVob, zCVob* targetVob, int lvl, float dmg,
                                    int dmgType, int projectile) {
    zSTRING use = name.Upper();
    zCScriptParser* parser = GetParser();
    // An empty or unknown name gives null, which callers have to expect.
    if (use.empty() || !parser || parser->FindSymbolIndex(use) < 0) return nullptr;
    oCVisualFX* fx = CreateNew();
    fx->SetIsProjectile(projectile);
    const zSTRING leveled = use + "_L" + zSTRING(lvl);
    if (parser->FindSymbolIndex(leveled) >= 0) use = leveled;
    fx->SetByScript(use);
    fx->SetDamage(dmg);
    fx->SetDamageType(dmgType);
    // Level 0 is ignored by SetLevel, so such an effect goes through Init and Cast without
    // investing.
    fx->SetLevel(lvl);
    fx->Init(originVob, targetVob, nullptr);
    fx->Cast(1);
    return fx;
}

oCVisualFX* oCVisualFX::SpawnEffectAt(const zSTRING& name, const zVECTOR3& position, zCVob* targetVob, int lvl,
                                      float dmg, int dmgType, int projectile) {
    zCWorld* world = nullptr;
    // The camera's world comes first and the target's world is the fallback.
    if (zCViewCamera::activeCam && zCViewCamera::activeCam->GetCameraVob())
        world = zCViewCamera::activeCam->GetCameraVob()->GetHomeWorld();
    if (!world && targetVob) world = targetVob->GetHomeWorld();
    if (!world) {
        zERR_FAULT("C: oVisFX(oCVisualFX::SpawnEffectAt): no world for " + name);
        return nullptr;
    }
    auto* anchor = new zCVob();
    // The name is what the effect's destructor looks for when it takes the anchor out of the
    // world.
    anchor->SetObjectName("_VFX");
    anchor->SetWorldPos(position);
    anchor->SetDontWriteIntoArchive(true);
    world->InsertVob(anchor);
    anchor->PutToSleep(true);
    oCVisualFX* fx = SpawnEffect(name, anchor, targetVob, lvl, dmg, dmgType, projectile);
    // Without an effect nobody else would remove the anchor later.
    if (!fx) anchor->LeaveWorld();
    // The world and the effect's origin slot hold the anchor from here on.
    anchor->Release();
    return fx;
}

// ---- opening ---------------------------------------------------------------------------------------

zCWorld* oCVisualFX::FindWorld() const {
    // Asks the nearest first: the effect itself, its origin, its parent, then its root. The
    // comparisons with this skip links that point back at the effect.
    if (GetHomeWorld()) return GetHomeWorld();
    if (origin && origin != this && origin->GetHomeWorld()) return origin->GetHomeWorld();
    if (parent && parent != this && parent->GetHomeWorld()) return parent->GetHomeWorld();
    if (root && root != this && root->GetHomeWorld()) return root->GetHomeWorld();
    return nullptr;
}

void oCVisualFX::Open() {
    using L = oTVisualFXLayout;
    if (flags & FX_DISPOSED) return;
    // A sleeping effect is woken even when it is already open; the rest of the method runs once
    // until ResetFX.
    if (GetSleeping()) PutToSleep(false);
    if (flags & FX_OPENED) return;
    if (!GetHomeWorld()) {
        zCVob* camVob = zCViewCamera::activeCam ? zCViewCamera::activeCam->GetCameraVob() : nullptr;
        // The place comes from the origin if that is in a world, else from the parent, then the
        // root, and last from the camera.
        if (origin && origin != this && origin->GetHomeWorld()) {
            if (IsDecalVisual()) {
                // A decal it already shows keeps its own place, facing the camera.
                TurnDecalToCamera();
            } else {
                const zSTRING node = block.GetString(L::EMTRJORIGINNODE_S).Upper();
                // A named node starts the effect at that part of the origin rather than at the
                // origin's own position.
                SetWorldMatrix(node.empty() ? origin->GetEffectiveMatrix() : origin->GetNodeWorldMatrix(node));
            }
            origin->GetHomeWorld()->InsertVob(this);
        } else if (parent && parent != this && parent->GetHomeWorld()) {
            SetWorldMatrix(parent->GetEffectiveMatrix());
            parent->GetHomeWorld()->InsertVob(this);
        } else if (root && root != this && root->GetHomeWorld()) {
            SetWorldMatrix(root->GetEffectiveMatrix());
            root->GetHomeWorld()->InsertVob(this);
        } else if (camVob && camVob->GetHomeWorld()) {
            camVob->GetHomeWorld()->InsertVob(this);
            // With nothing else to sit on, the effect appears 300 units in front of the camera.
            SetWorldPos(camVob->GetWorldPos() + camVob->GetForwardDir() * 300.0f);
        } else {
            // No world to show the effect in: it ends here and the caller
            // keeps only its own reference.
            zERR_FAULT("C: oVisFX(oCVisualFX::Open): vob not in world");
            Dispose();
            return;
        }
    }
    Rename(instanceName + " Vob");
    PutToSleep(false);
    EnablePhysics(false);
    SetVisualByString(block.GetString(L::VISNAME));
    if (light && GetHomeWorld() && !light->GetHomeWorld()) {
        light->SetWorldPos(GetWorldPos());
        GetHomeWorld()->InsertVobBelow(light, this);
    }
    flags |= FX_OPENED;
    if (IsProjectileSpell(spellId, block.GetString(L::VISNAME))) SetIsProjectile(1);
    SetCollisionEnabled(block.GetInt(L::EMCHECKCOLLISION));
    // A level asked for before the effect had a world is caught up now. The slot is cleared first,
    // so the command is carried out once.
    const int command = pendingLevelCommand;
    pendingLevelCommand = kNoLevelCommand;
    if (command == kInvestNextCommand) InvestNext();
    else if (command != kNoLevelCommand) SetLevel(command);
    // A motion factor of 0 would divide by zero, so 1 takes its place.
    startStamp = ztimer.totalMillis / (ztimer.motionFactor != 0.0f ? ztimer.motionFactor : 1.0f);
}

void oCVisualFX::OpenFX() {
    // Works from the fresh state alone, so a second call neither reopens the effect nor sets its
    // phase back.
    if (phase != PHASE_NONE) return;
    // This effect opens before those below it, because they may have to take their place and world
    // from it.
    Open();
    ApplyKey("OPEN");
    ForEachFX(children, [](oCVisualFX* fx) { fx->OpenFX(); });
    ForEachFX(subEffects, [](oCVisualFX* fx) { fx->OpenFX(); });
    phase = PHASE_OPEN;
}

// ---- origin, target, inflictor --------------------------------------------------------------------

void oCVisualFX::SetOrigin(zCVob* vob) {
    // An unchanged origin ends the call here and is not passed on to the effects below.
    if (vob == origin) return;
    ReplaceRef(origin, vob, this);
    SlowOriginAnimation();
    RecalcTrajectoryIfOpen();
    ForEachFX(children, [vob](oCVisualFX* fx) { fx->SetOrigin(vob); });
    ForEachFX(subEffects, [vob](oCVisualFX* fx) { fx->SetOrigin(vob); });
}

void oCVisualFX::SetTarget(zCVob* vob) {
    if (vob == target) return;
    // The editor's target switch: the target shows its bounding box.
    if (showTargets && target && target != this) target->SetDrawBBox3D(false);
    ReplaceRef(target, vob, this);
    if (showTargets && target && target != this) target->SetDrawBBox3D(true);
    // Taking the target away keeps its last position, so the path still has somewhere to aim.
    if (target) targetPos = target->GetWorldPos();
    RecalcTrajectoryIfOpen();
    ForEachFX(children, [vob](oCVisualFX* fx) { fx->SetTarget(vob); });
    ForEachFX(subEffects, [vob](oCVisualFX* fx) { fx->SetTarget(vob); });
}

void oCVisualFX::SetTargetPosition(const zVECTOR3& position) {
    targetPos = position;
    // A fixed position replaces the target object, so the effect stops following it.
    ReplaceRef(target, nullptr, this);
    RecalcTrajectoryIfOpen();
    ForEachFX(children, [&position](oCVisualFX* fx) { fx->SetTargetPosition(position); });
    ForEachFX(subEffects, [&position](oCVisualFX* fx) { fx->SetTargetPosition(position); });
}

void oCVisualFX::RecalcTrajectoryIfOpen() {
    // A sub-effect moves with its parent and an unopened effect has no place yet, so neither gets
    // a path here.
    if (!(flags & FX_OPENED) || (flags & FX_SUBEFFECT)) return;
    const int all = 0;
    CalcTrajectory(&all);
}

void oCVisualFX::SetInflictor(zCVob* vob) {
    if (vob == inflictor) return;
    ReplaceRef(inflictor, vob, this);
    ForEachFX(children, [vob](oCVisualFX* fx) { fx->SetInflictor(vob); });
    ForEachFX(subEffects, [vob](oCVisualFX* fx) { fx->SetInflictor(vob); });
}

void oCVisualFX::SetTargetList(const std::vector<zCVob*>& list) {
    // Sub-effects receive their origin and target through their parent's Init instead.
    if (flags & FX_SUBEFFECT) return;
    if (list == targetList) return;
    ReleaseTargetList();
    for (zCVob* vob : list) {
        if (vob && vob != this) vob->AddReference();
        targetList.push_back(vob);
    }
    if (targetList.empty()) return;
    SetOrigin(targetList[0]);
    // A list of caster, A and B makes the caster the origin and A the target; B is merely kept in
    // the list.
    Init(targetList[0], targetList.size() > 1 ? targetList[1] : nullptr, nullptr);
}

// ---- phases --------------------------------------------------------------------------------------

void oCVisualFX::Init(zCVob* originVob, zCVob* targetVob, zCVob* inflictorVob) {
    using L = oTVisualFXLayout;
    // Once cast, an effect can no longer be given another origin or target this way.
    if (phase >= PHASE_CAST) return;
    // A repeated Init before the cast may bring a new target, so the invest effect on the old one
    // is stopped and remade. Clearing its flag lets the next level start it.
    if ((phase == PHASE_INIT || phase == PHASE_INVEST) && investTarget) {
        investTarget->Stop(1);
        investTarget->Release();
        investTarget = nullptr;
        flags &= ~FX_INVEST_TARGET_STARTED;
        CreateInvestFX();
    }
    // The origin is set before Open, which takes the starting place and the world from it.
    SetOrigin(originVob);
    SetTarget(targetVob);
    // Without an inflictor the origin counts as the one who caused the effect.
    SetInflictor(inflictorVob ? inflictorVob : originVob);
    Open();
    // Open disposes of an effect that finds no world, and its keys are gone by then.
    if (flags & FX_DISPOSED) return;
    // An effect without an origin gets an anchor where it stands, so that its path has a start.
    // The origin slot and the world hold the anchor after the Release.
    if (!origin && GetHomeWorld()) {
        auto* anchor = new zCVob();
        anchor->SetObjectName("_VFX");
        anchor->SetWorldPos(GetWorldPos());
        anchor->SetDontWriteIntoArchive(true);
        GetHomeWorld()->InsertVob(anchor);
        anchor->PutToSleep(true);
        SetOrigin(anchor);
        anchor->Release();
    }
    for (oCEmitterKey* key : keys) {
        key->owner = this;
        key->targetPosAtInit = targetPos;
    }
    // A repeated Init skips this part, so the INIT key and the start sound do not come twice and a
    // reached level is kept.
    if (phase < PHASE_INIT) {
        ApplyKey("INIT");
        // With a start delay the sound is left to CheckDelayedStart.
        if (block.GetFloat(L::EMFXSTARTDELAY) == 0.0f) StartSound(sfx, block.GetInt(L::SFXAMBIENT), sfxHandle);
        level = 0;
        phase = PHASE_INIT;
    }
    // A sub-effect sits on its parent, while others begin at distance 0 of a newly calculated
    // path.
    if ((flags & FX_SUBEFFECT) && parent != this) {
        SetWorldMatrix(parent->GetEffectiveMatrix());
    } else if (origin && origin != this) {
        const int all = 0;
        CalcTrajectory(&all);
        distance = 0.0f;
        easeProgress = 0.0f;
        if (trajectory.GetNumKeys() > 0) SetWorldMatrix(trajectory.Interpolate(0.0f));
        else SetWorldMatrix(origin->GetEffectiveMatrix());
    }
    if (IsSendingAssessMagic()) {
        auto* npc = zDYNAMIC_CAST<oCNpc>(origin);
        auto* caster = zDYNAMIC_CAST<oCNpc>(inflictor);
        // The origin is told of the magic just when someone else caused it; an effect on the
        // caster himself reports nothing.
        if (npc && caster && caster != npc) npc->AssessMagic(caster);
    }
    AdjustShapeToOrigin();
    ForEachFX(children, [&](oCVisualFX* fx) { fx->Init(originVob, targetVob, inflictorVob); });
    ForEachFX(subEffects, [&](oCVisualFX* fx) { fx->Init(originVob, targetVob, inflictorVob); });
}

void oCVisualFX::InitAtPosition(zCVob* originVob, const zVECTOR3& position) {
    if (phase > PHASE_INIT) return;
    ReplaceRef(target, nullptr, this);
    // Init is called without a target object, which leaves this position untouched as the aim.
    targetPos = position;
    Init(originVob, nullptr, originVob);
}

void oCVisualFX::SetLevelBits(int newLevel) { level = oVisualFXWrap5(newLevel); }

// Shared by InvestNext and SetLevel: raises the level by one or sets it, then hands the same step
// to the invest effects, children and sub-effects.
void oCVisualFX::PassOnLevel(bool next, int newLevel) {
    SetLevelBits(next ? level + 1 : newLevel);
    timeInKey = 0.0f;
    // Has to come before the step is handed on, because Init puts a fresh invest effect at level 0
    // and would undo a level given earlier.
    StartInvestFX();
    for (oCVisualFX* fx : {investTarget, investOrigin}) {
        if (!fx) continue;
        if (next) fx->InvestNext();
        else fx->SetLevel(newLevel);
    }
    // Level 2 looks for a key whose name contains "_KEY_INVEST_2".
    ApplyKey("INVEST_" + zSTRING(level));
    auto step = [&](oCVisualFX* fx) {
        if (next) fx->InvestNext();
        else fx->SetLevel(newLevel);
    };
    ForEachFX(children, step);
    ForEachFX(subEffects, step);
    phase = PHASE_INVEST;
}

void oCVisualFX::InvestNext() {
    if (phase > PHASE_INVEST) return;
    // Without a world the step waits for Open. There is one slot, so a later command replaces an
    // earlier one and two early steps count as one.
    if (!GetHomeWorld()) {
        pendingLevelCommand = kInvestNextCommand;
        return;
    }
    PassOnLevel(true, 0);
}

void oCVisualFX::SetLevel(int n) {
    if (n == 0 || phase > PHASE_INVEST) return;
    if (!GetHomeWorld()) {
        pendingLevelCommand = oVisualFXWrap5(n);
        return;
    }
    PassOnLevel(false, n);
}

void oCVisualFX::Cast(int) {
    using K = oTEmitKeyLayout;
    if (phase > PHASE_INVEST) return;
    // Opens an effect that is cast without a previous Init; for an open one this just wakes it.
    Open();
    ApplyKey("CAST");
    ForEachFX(children, [](oCVisualFX* fx) { fx->Cast(1); });
    ForEachFX(subEffects, [](oCVisualFX* fx) { fx->Cast(1); });
    // Growth after the cast starts at the present size: with size 40 and a scale of 1.5 the end
    // size is 60.
    keySize = currentSize;
    timeInKey = 0.0f;
    if (currentKey) castEndSize = currentSize * currentKey->GetFloat(K::VISSIZESCALE);
    StopInvestFX();
    phase = PHASE_CAST;
    // A delayed effect gets its screen effect from CheckDelayedStart.
    if (block.GetFloat(oTVisualFXLayout::EMFXSTARTDELAY) == 0.0f) StartScreenEffect();
}

void oCVisualFX::Stop(int) {
    // An effect that has already stopped or collided is not ended a second time.
    if (phase > PHASE_CAST) return;
    ForEachFX(subEffects, [](oCVisualFX* fx) { fx->Stop(1); });
    ForEachFX(children, [](oCVisualFX* fx) { fx->Stop(1); });
    ApplyKey("STOP");
    StopInvestFX();
    phase = PHASE_STOP;
    EndEffect(1);
}

void oCVisualFX::ApplyCollideKey(int visualFlag) {
    // Just the sub-effects share the collision; children fly their own paths and go on.
    ForEachFX(subEffects, [visualFlag](oCVisualFX* fx) { fx->ApplyCollideKey(visualFlag); });
    ApplyKey("COLLIDE");
    phase = PHASE_COLLIDE;
    EndEffect(visualFlag);
}

// Ends collision checks and picks one of three ways out. With fade 0 the visuals vanish at once,
// an effect that is awake is marked so that UpdateLifetime fades it, and a sleeping one leaves the
// world without fading.
void oCVisualFX::EndEffect(int fade) {
    if (flags & FX_SLOWMOTION) RestoreSlowMotion();
    SetCollDetStat(false);
    SetCollDetDyn(false);
    if (fade == 0) {
        ShowVisualRecursive(0);
    } else if (!GetSleeping()) {
        flags |= FX_ENDING;
    } else {
        if (light) light->LeaveWorld();
        LeaveWorld();
    }
}

void oCVisualFX::SetPlaying(int on) {
    playing = on ? 1 : 0;
    ForEachFX(children, [on](oCVisualFX* fx) { fx->SetPlaying(on); });
    ForEachFX(subEffects, [on](oCVisualFX* fx) { fx->SetPlaying(on); });
    ShowVisualRecursive(on);
}

void oCVisualFX::ShowVisualRecursive(int on) {
    // The visual is set or removed just when the state changes, but the call goes on to the
    // effects below in either case.
    if (((flags & FX_VISUALS_ON) != 0) != (on != 0)) {
        if (on) SetVisualByString(block.GetString(oTVisualFXLayout::VISNAME));
        else SetVisual(static_cast<zCVisual*>(nullptr));
    }
    ForEachFX(children, [on](oCVisualFX* fx) { fx->ShowVisualRecursive(on); });
    ForEachFX(subEffects, [on](oCVisualFX* fx) { fx->ShowVisualRecursive(on); });
    if (on) flags |= FX_VISUALS_ON;
    else flags &= ~FX_VISUALS_ON;
}

void oCVisualFX::Dispose() {
    // Leaving the world can drop the last other reference, so the effect holds itself until the
    // clean-up is through.
    AddReference();
    ForEachFX(subEffects, [](oCVisualFX* fx) { fx->Dispose(); });
    ForEachFX(children, [](oCVisualFX* fx) { fx->Dispose(); });
    // The effects below become their own parent and root before their reference goes, as someone
    // else may still hold them.
    for (oCVisualFX* fx : subEffects) {
        fx->parent = fx;
        fx->root = fx;
        fx->Release();
    }
    subEffects.clear();
    for (oCVisualFX* fx : children) {
        fx->parent = fx;
        fx->root = fx;
        fx->Release();
    }
    children.clear();
    for (oCVisualFX** slot : {&investOrigin, &investTarget}) {
        if (!*slot) continue;
        (*slot)->Dispose();
        (*slot)->Release();
        *slot = nullptr;
    }
    flags |= FX_DISPOSED;
    // With the flag set this does the clean-up now instead of at the next frame.
    UpdateLifetime();
    Release();
}

int oCVisualFX::IsDisposed() const {
    if (!(flags & FX_DISPOSED)) return 0;
    // A disposed effect counts as gone just when its children are disposed too.
    for (const oCVisualFX* fx : children)
        if (!fx->IsDisposed()) return 0;
    return 1;
}

int oCVisualFX::IsFinished() {
    if (flags & (FX_ENDING | FX_DISPOSED)) return 1;
    zCVisual* visual = GetVisual();
    // No visual means finished if none is named. A named one that is not shown may still come, for
    // example after a start delay.
    if (!visual) return GetVisName().empty() ? 1 : 0;
    if (zCParticleFX* pfx = GetParticleVisual()) return pfx->IsVisualFinished() ? 1 : 0;
    return visual->IsVisualFinished() ? 1 : 0;
}

int oCVisualFX::IsLooping() {
    if (IsFinished()) return 0;
    if (zCParticleFX* pfx = GetParticleVisual())
        if (pfx->IsEmissionStopped()) return 0;
    // A life span of -1 has no end, so the effect runs until it is stopped.
    return block.GetFloat(oTVisualFXLayout::EMFXLIFESPAN) == -1.0f ? 1 : 0;
}

int oCVisualFX::IsSendingAssessMagic() const {
    if (GetSendAssessMagic()) return 1;
    for (const oCVisualFX* fx : subEffects)
        if (fx->GetSendAssessMagic()) return 1;
    if (root == this)
        for (const oCVisualFX* child : children)
            if (child->IsSendingAssessMagic()) return 1;
    return 0;
}

void oCVisualFX::SetSendAssessMagic(int on) {
    block.SetInt(oTVisualFXLayout::SENDASSESSMAGIC, on);
    for (oCVisualFX* fx : subEffects) fx->block.SetInt(oTVisualFXLayout::SENDASSESSMAGIC, on);
    if (root == this)
        for (oCVisualFX* child : children) child->SetSendAssessMagic(on);
}

void oCVisualFX::ResetFX() {
    // Lets the next Open run in full again. The effect keeps its keys and its place in the world.
    flags &= ~FX_OPENED;
    if (light) light->LeaveWorld();
    StopSound();
    if (investOrigin) investOrigin->ResetFX();
    if (investTarget) investTarget->ResetFX();
    ReplaceRef(target, nullptr, this);
    ReplaceRef(origin, nullptr, this);
    ReplaceRef(inflictor, nullptr, this);
    ForEachFX(children, [](oCVisualFX* fx) { fx->ResetFX(); });
    ForEachFX(subEffects, [](oCVisualFX* fx) { fx->ResetFX(); });
    fadeTimer = drainTimer = timeInKey = lifeTime = easeProgress = retargetTimer = 0.0f;
    phase = PHASE_NONE;
    flags &= ~(FX_INVEST_ORIGIN_STARTED | FX_INVEST_TARGET_STARTED | FX_INVEST_STOPPED);
    pendingLevelCommand = 0;
}

// ---- per frame -----------------------------------------------------------------------------------

void oCVisualFX::OnFrame() {
    using L = oTVisualFXLayout;
    // Milliseconds become seconds: 40 gives 0.04.
    frameTime = ztimer.frameMillis * 0.001f;
    // Deferred collisions come first, then the end of life, then the start delay, and each can end
    // the frame before anything moves.
    if (ProcessDeferredCollisions()) return;
    if (UpdateLifetime()) return;
    if (!CheckDelayedStart()) return;
    AdjustShapeToOrigin();
    timeInKey += frameTime;
    const float interval = block.GetFloat(L::CASTERDRAININTERVAL);
    if (interval != -1.0f) {
        if (auto* npc = zDYNAMIC_CAST<oCNpc>(origin)) {
            drainTimer += frameTime;
            // With an interval of 0.5 and frames of 0.04 seconds a point goes after 13 frames, at
            // 0.52. The timer restarts at 0, so a very long frame still takes a single point.
            if (drainTimer >= interval) {
                npc->AdjustAttribute(0, -1);
                drainTimer = 0.0f;
            }
        }
    }
    UpdateKeyChanges();
    UpdateVisualEffects();
    // The steps above may have taken the effect out of its world, and then there is nothing to
    // move.
    if (!GetHomeWorld()) return;
    DoMovements();
    if (light && light->GetHomeWorld()) light->SetWorldPos(GetWorldPos());
}

int oCVisualFX::CheckDelayedStart() {
    using L = oTVisualFXLayout;
    age += frameTime;
    const float delay = block.GetFloat(L::EMFXSTARTDELAY);
    if (delay == 0.0f) return 1;
    // The rest of the frame is skipped while waiting. The life span already runs, because
    // UpdateLifetime is called before this.
    if (age < delay) return 0;
    // Setting the delay to 0 makes this happen once. The visual and whatever Init or Cast held
    // back are then started according to the phase reached meanwhile.
    block.SetFloat(L::EMFXSTARTDELAY, 0.0f);
    SetVisualByString(block.GetString(L::VISNAME));
    if (phase > PHASE_OPEN) StartSound(sfx, block.GetInt(L::SFXAMBIENT), sfxHandle);
    if (phase > PHASE_INVEST) StartScreenEffect();
    return 1;
}

int oCVisualFX::UpdateLifetime() {
    using L = oTVisualFXLayout;
    if (flags & FX_DISPOSED) {
        // Counterpart to the report in Init: an origin affected by someone else's magic learns
        // that it has stopped.
        if (block.GetInt(L::SENDASSESSMAGIC) && inflictor != origin) {
            auto* npc = zDYNAMIC_CAST<oCNpc>(origin);
            auto* caster = zDYNAMIC_CAST<oCNpc>(inflictor);
            if (npc && caster) npc->AssessStopMagic(caster);
        }
        StopSound();
        // Pointers are nulled and lists emptied as they are released, so the destructor or a
        // second pass finds nothing to release twice.
        if (sfx) sfx->Release();
        sfx = nullptr;
        for (oCEmitterKey* key : keys) delete key;
        keys.clear();
        currentKey = lastKey = nullptr;
        if (fxAI) fxAI->RequestDelete();
        // Out of the world at once: a disposed effect is neither drawn nor
        // stepped again.
        if (light) light->LeaveWorld();
        if (GetHomeWorld()) LeaveWorld();
        return 1;
    }
    // Before the cast a visual that has run out does not end the effect, since further levels may
    // follow.
    if (!(flags & FX_ENDING) && phase > PHASE_INVEST && IsFinished()) flags |= FX_ENDING;
    const float lifeSpan = block.GetFloat(L::EMFXLIFESPAN);
    if (lifeSpan != -1.0f) {
        lifeTime += frameTime;
        if (lifeTime >= lifeSpan) {
            // Switching the life span off keeps it from running out again in the next frame.
            block.SetFloat(L::EMFXLIFESPAN, -1.0f);
            flags |= FX_ENDING;
        }
    }
    if (!(flags & FX_ENDING)) return 0;
    if (IsDecalVisual()) {
        // Decals do not fade. The flag is set first, so the nested call goes straight to the
        // clean-up and returns.
        flags |= FX_DISPOSED;
        return UpdateLifetime();
    }
    zCParticleFX* pfx = GetParticleVisual();
    // A timer of exactly 0 marks the first frame of the ending. The tiny value set below keeps
    // this part from running again.
    if (fadeTimer == 0.0f) {
        if (pfx) pfx->StopEmitting();
        if (screenFX) screenFX->StartEffect(UserNumber(2), ParseColor(UserString(1)), 1, screenFX->blend);
        if (flags & FX_SLOWMOTION) RestoreSlowMotion();
        fadeTimer = 0.000001f;
    }
    // The fade waits until the last particle is gone, so light and sound stay while particles are
    // still in the air.
    if (pfx && pfx->GetFirstParticle()) return 0;
    fadeTimer += frameTime;
    if (fadeTimer >= kFadeSeconds) {
        fadeTimer = kFadeSeconds;
        ForEachFX(subEffects, [](oCVisualFX* fx) { fx->Stop(1); });
        // The clean-up follows with the next call; this one still applies the final fade values.
        flags |= FX_DISPOSED;
    }
    const float pi = 3.14159265f;
    // Eases from 0 to 1 along a sine: a timer of 0 gives 0, 1 gives 0.5 and 2 gives 1. Light
    // range, volume and alpha use 1 - f and so shrink together.
    const float f = (std::sin(0.5f * fadeTimer * pi - pi / 2.0f) + 1.0f) * 0.5f;
    if (light) light->ChangeRange((1.0f - f) * baseLightRange, false);
    if (flags & (FX_FOV | FX_FOV2)) FadeFieldOfView(f);
    if (sfxHandle && g_soundSystem) {
        zTSound3DState state;
        // The present state is read first, so that just the volume changes.
        if (g_soundSystem->Read3DState(sfxHandle, &state)) {
            state.volume = 1.0f - f;
            g_soundSystem->Update3D(sfxHandle, &state);
        }
    }
    // An alpha of 0 in the script keeps the fade away from the visual.
    if (block.GetFloat(L::VISALPHA) != 0.0f) {
        SetVisualAlphaEnabled(true);
        SetVisualAlpha(1.0f - f);
    }
    return 0;
}
