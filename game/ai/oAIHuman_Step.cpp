// The human AI's per-frame step: the fixed order of the controller's
// services, the player's and the NPC's branch, the eye blink, the ignore
// list, carried vobs, the layer check, fly-back and the threat level.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/ai/oNpc_States.h"
#include "game/combat/oAIArrow.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoles.h"
#include "game/session/oSpawn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

zCLASS_DEFINITION(oCAIHuman, oCAniCtrl_Human, 0, 0)

int oCAIHuman::s_living = 0;
zCModelPrototype* oCAIHuman::s_swimProto = nullptr;
zCModelPrototype* oCAIHuman::s_sprintProto = nullptr;

const char* const oCAIHuman::kStepNames[kNumSteps] = {"RestoreShrunk",
                                                      "DebugOutput",
                                                      "CameraMode",
                                                      "DeadState",
                                                      "DeadFrame",
                                                      "DeadInventory",
                                                      "DeadRemoveCheck",
                                                      "EyeBlink",
                                                      "TurnLeanReset",
                                                      "TempAttitude",
                                                      "StopOtherModeStands",
                                                      "PrepareMovement",
                                                      "InventoryHold",
                                                      "WaterLevel",
                                                      "JumpAndClimb",
                                                      "AIState",
                                                      "FocusHighlight",
                                                      "TidyCarriedVobs",
                                                      "StealWatch",
                                                      "PlayerStep",
                                                      "FightFollowUp",
                                                      "GetUpFromFall",
                                                      "PerceptionCheck",
                                                      "SurfaceEffects",
                                                      "LookAt",
                                                      "Lean",
                                                      "SpellBook",
                                                      "SlotVobs",
                                                      "BloodTrail",
                                                      "ProcessPerFrame",
                                                      "TransformationEscape",
                                                      "ActiveSpells",
                                                      "RemoveCheck",
                                                      "PositionChanged"};

namespace {

constexpr int kBodyStateLie = 12;

zCScriptParser* ScriptParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

int ScriptInt(const char* name) {
    zCScriptParser* parser = ScriptParser();
    const int index = parser ? parser->FindSymbolIndex(name) : -1;
    zCScriptSymbol* symbol = index >= 0 ? parser->GetSymbolByIndex(index) : nullptr;
    int value = 0;
    if (symbol) symbol->GetIntValue(value);
    return value;
}

// The head's morph mesh, or null.
zCMorphMesh* HeadMorphMesh(zCModel* model) {
    if (!model) return nullptr;
    zCModelNodeState* head = model->FindNodeByName(oCNpc::HeadNodeName());
    return head ? dynamic_cast<zCMorphMesh*>(head->visual) : nullptr;
}

// The player's focus NPC glows while he fights with a weapon or spell and
// aims (the action key, or always with the newer controls), when the
// options ask for it.
void UpdateFocusHighlight(oCNpc& player) {
    const int fight = player.QueryFightMode();
    const bool down = player.IsLifeless() || player.IsUnconscious();
    const bool aiming = humankeys::Held(humankeys::kKeyAction) || useTarvos1Controls == 0;
    oCNpc* focus = player.QueryFocusNpc();
    const int setting = zoptions ? zoptions->GetInt("GAME", "highlightMeleeFocus", 0) : 0;
    if (fight >= 2 && fight <= 7 && !down && aiming && focus && setting != 0) oCFocusMode::StartHighlight(focus);
    else oCFocusMode::StopHighlight();
}

}  // namespace

// ---- life --------------------------------------------------------------------------------------

oCAIHuman::oCAIHuman() {
    // Auto-roll on (the guild values may switch it off), no lean yet.
    SetTiltEnabled(true);
    SetTiltTarget(0.0f);
    SetTiltRate(0.006f);
    SetMaxTiltDegrees(15.0f);
    ++s_living;
}

oCAIHuman::~oCAIHuman() {
    // A deleted AI never leaves its overlays on the model. Only a model the
    // AI put an overlay on is touched: when the NPC's model went before its
    // AI, nothing of it may be read here.
    if (flags & (FLAG_SPRINT | FLAG_FAST_SWIM))
        if (zCModel* model = Model()) {
            model->RemoveOverlayByName("HUMANS_SPRINT.MDS");
            model->RemoveOverlayByName("HUMANS_SWIM.MDS");
        }
    cameraAI = nullptr;
    ignoreList.clear();
    if (--s_living <= 0) {
        s_living = 0;
        if (s_swimProto) s_swimProto->DropReference();
        if (s_sprintProto) s_sprintProto->DropReference();
        s_swimProto = s_sprintProto = nullptr;
    }
}

void oCAIHuman::AttachNpc(oCNpc* host) {
    if (!host) return;
    oCAniCtrl_Human::AttachNpc(host);
    ResetTilt();
}

void oCAIHuman::SetShowAI(bool on) { flags = on ? (flags | FLAG_SHOW_AI) : (flags & ~FLAG_SHOW_AI); }

bool oCAIHuman::IsPlayer() const { return npc && npc->IsAnyPlayer(); }

bool oCAIHuman::IsRunning(const char* aniName) const {
    zCModel* model = Model();
    return model && model->IsAnimationRunning(aniName);
}

// ---- ignore list --------------------------------------------------------------------------------

void oCAIHuman::AddIgnoredVob(zCVob* vob) { ignoreList.insert(ignoreList.begin(), vob); }

void oCAIHuman::RemoveIgnoredVob(zCVob* vob) {
    const auto it = std::find(ignoreList.begin(), ignoreList.end(), vob);
    if (it != ignoreList.end()) ignoreList.erase(it);
}

bool oCAIHuman::AcceptsCollisionWith(zCVob* other) {
    return std::find(ignoreList.begin(), ignoreList.end(), other) == ignoreList.end();
}

// ---- the step ------------------------------------------------------------------------------------

void oCAIHuman::UpdateAI(zCVob* host, int& removeHost) {
    removeHost = 0;
    if (ztimer.frameMillis <= 0.0f) return;
    if (!npc || host != npc) return;
    if (GetRefCtr() <= 0) {
        zERR_FAULT("G: AI: oCAIHuman::UpdateAI: GetRefCtr() > 0 failed");
        return;
    }
    const bool player = IsPlayer();
    RunStep(STEP_RESTORE_SHRUNK);
    if (flags & FLAG_SHOW_AI) RunStep(STEP_DEBUG_OUTPUT);
    if (player) RunStep(STEP_CAMERA_MODE);
    if (RunStep(STEP_DEAD_STATE)) {
        RunStep(STEP_DEAD_FRAME);
        if (player) RunStep(STEP_DEAD_INVENTORY);
        RunStep(STEP_DEAD_REMOVE_CHECK);
        return;
    }
    RunStep(STEP_EYE_BLINK);
    RunStep(STEP_TURN_LEAN_RESET);
    RunStep(STEP_TEMP_ATTITUDE);
    RunStep(STEP_STOP_OTHER_MODE_STANDS);
    // The AI console's base-AI switch holds the movement preparation and
    // the surface effects back.
    const bool baseAI = oValueConsoles::IsBaseAIEnabled();
    if (baseAI) RunStep(STEP_PREPARE_MOVEMENT);
    // The player's open inventory screen holds him (his body state may stay
    // at the inventory's until an animation changes it: closing the screen
    // frees him).
    if (player && npc->QueryInventory().IsOpen()) RunStep(STEP_INVENTORY_HOLD);
    if (actionMode != ANI_ACTION_CHOOSEWEAPON) RunStep(STEP_WATER_LEVEL);
    RunStep(STEP_JUMP_AND_CLIMB);
    RunStep(STEP_AI_STATE);
    if (player) RunStep(STEP_FOCUS_HIGHLIGHT);
    if (!npc->IsLifeless()) {
        RunStep(STEP_TIDY_CARRIED_VOBS);
        if (player) {
            RunStep(STEP_STEAL_WATCH);
            zCEventManager* events = npc->GetEventManager(1);
            if (!events || events->IsIdle(false)) {
                RunStep(STEP_PLAYER_STEP);
            } else {
                const int fight = npc->QueryFightMode();
                if (fight >= 2 && fight <= 4) RunStep(STEP_FIGHT_FOLLOW_UP);
            }
        } else {
            RunStep(STEP_GET_UP_FROM_FALL);
            RunStep(STEP_PERCEPTION_CHECK);
        }
    }
    if (baseAI) RunStep(STEP_SURFACE_EFFECTS);
    RunStep(STEP_LOOK_AT);
    RunStep(STEP_LEAN);
    RunStep(STEP_SPELL_BOOK);
    RunStep(STEP_SLOT_VOBS);
    RunStep(STEP_BLOOD_TRAIL);
    RunStep(STEP_PROCESS_PER_FRAME);
    if (player) RunStep(STEP_TRANSFORMATION_ESCAPE);
    // A transformation that ended here leaves its character behind: the
    // host goes out of its world after the step.
    const bool transformationEnded = RunStep(STEP_ACTIVE_SPELLS);
    if (RunStep(STEP_REMOVE_CHECK)) return;
    RunStep(STEP_POSITION_CHANGED);
    if (transformationEnded) removeHost = 1;
}

bool oCAIHuman::RunStep(Step step) {
    switch (step) {
    case STEP_RESTORE_SHRUNK: npc->EnsureModel(); break;
    case STEP_DEBUG_OUTPUT: DrawDebugOutput(); break;
    case STEP_CAMERA_MODE: UpdateCameraMode(); break;
    case STEP_DEAD_STATE: return UpdateDeadState();
    case STEP_DEAD_FRAME: {
        // The dead lie flat: the ground alignment held at 1 for the frame.
        const int align = GetAlignMode();
        SetAlignMode(1);
        PrepareFrame(npc);
        UpdateSurfaceEffects();
        SetAlignMode(align);
        break;
    }
    case STEP_EYE_BLINK: UpdateEyeBlink(); break;
    case STEP_TURN_LEAN_RESET: turnLean = 0.0f; break;
    case STEP_DEAD_INVENTORY: npc->CloseInventoryScreens(); break;
    case STEP_TEMP_ATTITUDE: npc->UpdateTempAttitude(FrameMillis()); break;
    case STEP_STOP_OTHER_MODE_STANDS: StopOtherModeStands(); break;
    case STEP_PREPARE_MOVEMENT: PrepareFrame(npc); break;
    case STEP_INVENTORY_HOLD:
        EndTurning();
        if (!npc->IsMoveLocked()) npc->AssignMoveLock(true);
        // The open inventory gets the keys first.
        npc->QueryInventory().MoveHandlerToFront();
        break;
    case STEP_WATER_LEVEL: CheckWaterLevel(); break;
    case STEP_JUMP_AND_CLIMB:
        UpdateJumpAndClimb();
        if (IsActive(fixedIds[S_JUMP])) CheckJumpLanding();
        break;
    case STEP_TIDY_CARRIED_VOBS: TidyCarriedVobs(); break;
    case STEP_PLAYER_STEP: PlayerStep(); break;
    case STEP_STEAL_WATCH: npc->CheckPlunderSession(); break;
    case STEP_FIGHT_FOLLOW_UP: FightFollowUp(); break;
    case STEP_GET_UP_FROM_FALL: GetUpFromFall(); break;
    case STEP_SURFACE_EFFECTS: UpdateSurfaceEffects(); break;
    case STEP_LOOK_AT: UpdateLookAt(); break;
    case STEP_LEAN: UpdateLean(); break;
    case STEP_BLOOD_TRAIL: UpdateBloodTrail(); break;
    case STEP_POSITION_CHANGED:
        // Within the NPC's movement phase its place counts as changed, so
        // that the phase's end takes it (collision, the world's tree).
        npc->FlagPositionChanged();
        break;
    case STEP_FOCUS_HIGHLIGHT: UpdateFocusHighlight(*npc); break;
    case STEP_AI_STATE: npc->state.DoAIState(); break;
    case STEP_PERCEPTION_CHECK: npc->PerceiveActive(); break;
    case STEP_SPELL_BOOK: npc->ProcessSpellBook(); break;
    case STEP_SLOT_VOBS: npc->UpdateSlotVobs(); break;
    case STEP_PROCESS_PER_FRAME:
        npc->ProcessAniEventTags();
        npc->ProcessPerFrame();
        break;
    case STEP_ACTIVE_SPELLS: return npc->ProcessActiveSpells();
    case STEP_TRANSFORMATION_ESCAPE: CheckEndTransform(); break;
    case STEP_DEAD_REMOVE_CHECK:
    case STEP_REMOVE_CHECK: {
        oCNpcSpawner* spawner = ogame ? ogame->GetSpawner() : nullptr;
        return spawner && spawner->CheckRemoveNpc(npc) != 0;
    }
    // Every step is handled above; the count is no step.
    case kNumSteps: break;
    }
    return false;
}

void oCAIHuman::UpdateEyeBlink() {
    const bool fit = npc && npc->IsFitForAction() && npc->QueryBodyState() != kBodyStateLie;
    // Nothing changes while the blink's registration matches the NPC's state:
    // the head is looked up only when it has to change.
    if (fit == ((flags & FLAG_EYE_BLINK) != 0)) return;
    zCMorphMesh* head = HeadMorphMesh(Model());
    if (fit) {
        if (head) {
            if (zTMorphAnimation* ani = head->FindAni("R_EYESBLINK")) {
                head->RegisterRandomAni(ani, 0.15f, 0.1f, 3.8f, 1.0f, 0.2f);
                flags |= FLAG_EYE_BLINK;
            }
        }
    } else if (flags & FLAG_EYE_BLINK) {
        if (head)
            if (zTMorphAnimation* ani = head->FindAni("R_EYESBLINK")) head->RemoveRandomAni(ani);
        flags &= ~FLAG_EYE_BLINK;
    }
}

void oCAIHuman::UpdateBloodTrail() {
    const int maxHp = npc->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX);
    const int detail = zoptions ? zoptions->GetInt("GAME", "bloodDetail", 2) : 2;
    if (detail != 3 || maxHp <= 0) {
        SetBleeding(0.0f);
        return;
    }
    const float hp = static_cast<float>(npc->GetHitpoints());
    SetBleeding(std::max(0.0f, 1.0f - hp / (0.5f * static_cast<float>(maxHp))));
}

// ---- the player's and the NPC's branch -----------------------------------------------------------

void oCAIHuman::PlayerStep() {
    UpdateFocus(false);
    ItemInteractionKeys();
    bool movable = true;
    if (zCAICamera* camera = zCAICamera::ActiveInstance()) movable = camera->playerMovable != 0;
    // A forced AI state (lying unconscious, dead, under a magic state) owns
    // the player: his keys wait until it has ended; so they do while a
    // global cutscene plays around him.
    if (npc->IsMoveLocked() || oNpcInternal::GlobalCutsceneRunsAround(*npc) || npc->state.CanPlayerUseAIState() ||
        !movable) {
        ReturnToStand();
        return;
    }
    // Under physics the keys wait, except at a ledge: the hang holds the body
    // there by physics, and only the keys climb up or let go.
    if (IsPhysicsActive() && !IsActive(fixedIds[S_HANG])) return;
    if (!cameraAI) cameraAI = zCAICamera::ActiveInstance();
    if (flags & FLAG_LOOK_AROUND) return;
    if (MobKeys()) return;
    if (RecoveryKeys()) return;
    if (actionMode == ANI_ACTION_DIVE) DiveKeys();
    else if (actionMode == ANI_ACTION_CHOOSEWEAPON) WeaponChangeKeys();
    else MovementKeys();
}

bool oCAIHuman::GetUpFromFall() {
    const int stand = GetStandAni();
    if (IsActive(fixedIds[S_FALLENB])) {
        PlayAniWithFollowUp(fixedIds[T_FALLENB_2_STAND], stand);
        SetStaticCollision(true);
        return true;
    }
    if (IsActive(fixedIds[S_FALLEN])) {
        PlayAniWithFollowUp(fixedIds[T_FALLEN_2_STAND], stand);
        SetStaticCollision(true);
        return true;
    }
    if (IsActive(fixedIds[S_HANG])) {
        PlayAniWithFollowUp(fixedIds[T_HANG_2_STAND], stand);
        return true;
    }
    // One knocked out still stands in the frame he is struck, before his
    // fall starts: his body state is the unconscious one already.
    if (IsInStandPose() && !npc->IsUnconscious()) {
        const int state = actionMode == ANI_ACTION_SWIM   ? oCNpc::BS_SWIM
                          : actionMode == ANI_ACTION_DIVE ? oCNpc::BS_DIVE
                                                          : oCNpc::BS_STAND;
        npc->EnterBodyState(state);
    }
    return false;
}

void oCAIHuman::TidyCarriedVobs() {
    if (IsPlayer()) {
        // Arrows stuck in the player and a burning torch he no longer holds
        // leave with him no more: they are neither saved nor kept.
        zCWorld* world = npc->GetHomeWorld();
        zCTree_Vob* node = npc->GetGlobalVobTreeNode();
        std::vector<zCVob*> gone;
        for (zCTree_Vob* child = node ? node->GetFirstChild() : nullptr; child; child = child->GetNextSibling()) {
            zCVob* vob = child->GetData();
            if (!vob) continue;
            const bool projectile = zDYNAMIC_CAST<oCAIArrowBase>(vob->GetAI()) != nullptr;
            if (projectile || (vob->GetObjectName() == "TORCH_BURN" && !npc->HasTorchInHand())) gone.push_back(vob);
        }
        for (zCVob* vob : gone) {
            vob->SetDontWriteIntoArchive(true);
            if (world) world->DetachVobSubtree(vob);
        }
        CheckLayers();
        return;
    }
    zCWorld* world = npc->GetHomeWorld();
    if (world && world->GetFrameCounter() % 5 == 0) CheckLayers();
}

void oCAIHuman::CheckLayers() {
    if (zCModel* model = Model()) model->StopDuplicateLayerAni();
}

// ---- fly-back ------------------------------------------------------------------------------------

void oCAIHuman::StartFlyDamage(float damage, zVECTOR3& direction) {
    const int maxCm = ScriptInt("DAMAGE_FLY_CM_MAX");
    const int minCm = ScriptInt("DAMAGE_FLY_CM_MIN");
    const int perPoint = ScriptInt("DAMAGE_FLY_CM_PER_POINT");
    if (damage <= 0.0f) damage = 1.0f;
    float distance = damage * static_cast<float>(perPoint);
    distance = std::max(distance, static_cast<float>(minCm));
    distance = std::min(distance, static_cast<float>(maxCm));
    direction = direction * (distance * 100.0f);
    direction.y = 0.8f * GetVerticalLaunch();
    if (!npc) return;
    // Toward where the throw points, seen from where the NPC stands.
    float azimuth = 0.0f, elevation = 0.0f;
    npc->MeasureAnglesToPos(npc->GetWorldPos() + npc->GetForwardDir() + direction, azimuth, elevation);
    if (zCModel* model = Model()) model->PlayAniByName(std::abs(static_cast<int>(azimuth)) > 90 ? "S_FALLB" : "S_FALL");
    npc->SetWorldPos(npc->GetWorldPos() + zVECTOR3(0, 30, 0));
    npc->EnablePhysics(true);
    if (zCPhysicsBody* body = npc->GetPhysicsBody()) {
        body->SetGravityEnabled(true);
        body->AddImpulse(direction);
    }
}

// ---- threat --------------------------------------------------------------------------------------

namespace {

// A script state's symbol index, resolved on first use (-2: not yet, -1:
// the script has none); resolved again when the script changed under it.
struct StateSymbol {
    const char* name;
    int index = -2;
    const zCScriptParser* parser = nullptr;
    int Resolve() {
        zCScriptParser* current = ScriptParser();
        if (!current) return -1;
        if (parser == current && index != -2) {
            if (index < 0) return index;
            const zCScriptSymbol* symbol = current->GetSymbolByIndex(index);
            if (symbol && symbol->name == name) return index;
        }
        parser = current;
        index = current->FindSymbolIndex(name);
        return index;
    }
};

StateSymbol s_attackState{"ZS_ATTACK"};
StateSymbol s_monsterAttackState{"ZS_MM_ATTACK"};

}  // namespace

bool oCAIHuman::RunsAttackState(oCNpc* other) {
    if (!other) return false;
    for (StateSymbol* symbol : {&s_attackState, &s_monsterAttackState}) {
        const int index = symbol->Resolve();
        if (index >= 0 && other->state.IsRunningState(index)) return true;
    }
    return false;
}

int oCAIHuman::GetThreatLevel() {
    if (!npc) return THREAT_NONE;
    zCWorld* world = npc->GetHomeWorld();
    if (!world) return THREAT_NONE;
    const zVECTOR3 at = npc->GetWorldPos();
    const zTAlignedBox3D box(at - zVECTOR3(1000, 1000, 1000), at + zVECTOR3(1000, 1000, 1000));
    std::vector<zCVob*> found;
    if (world->GetBspTree()->GetRoot()) world->GetBspTree()->GatherVobsInBox(box, found, npc);
    else world->CollectVobsDerivedFrom(oCNpc::GetStaticClassDef(), found);  // no level geometry: every NPC
    for (zCVob* vob : found) {
        auto* other = dynamic_cast<oCNpc*>(vob);
        if (!other || other == npc || !other->IsFitForAction()) continue;
        const zVECTOR3 d = other->GetWorldPos() - at;
        float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
        std::sort(a, a + 3);
        const float m = a[2], s = a[0] + a[1];
        const float estimate = m - m / 16.0f + (s / 4.0f + s / 8.0f);
        if (!(estimate < 1000.0f) || other->QueryFightMode() == 0) continue;
        if (other->QueryEnemy() == npc && RunsAttackState(other))
            return npc->QueryFightMode() == 0 ? THREAT : THREAT_FIGHT;
    }
    if (npc->GetHitpoints() <= 5) return THREAT;
    const zSTRING* sector = world->GetBspTree()->SectorNameOfVob(npc);
    if (sector && sector->find("WALD") != std::string::npos) return THREAT;
    return THREAT_NONE;
}

int oCAIHuman::PlayerThreatLevel() {
    oCNpc* player = oCGame::GetHero();
    oCAIHuman* ai = player ? player->QueryAniCtrl() : nullptr;
    return ai ? ai->GetThreatLevel() : THREAT_NONE;
}
