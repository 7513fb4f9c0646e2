// The melee half of the human animation controller: one hit animation run
// frame by frame. The hit animation's definition tags (read when it starts)
// give per combo step the hit frame, the end frame and the combo window; the
// limbs they name are swept for the target before the hit frame, the hit is
// applied at it (or the victim parries), a key inside the window chains the
// next step. A limb that meets the level makes sparks and a strike sound.
#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zModelNodeHits.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/combat/oDamage.h"
#include "game/items/oItem.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Drives one melee attack from start to end; comboData, comboIndex and hitFlags are the state its
// methods share. StartHit plays the animation, steps it once and has ReadHitAniEvents fill the
// limbs and combo records. After that HitStep runs per frame: it pushes the fighters apart, sweeps
// the limbs and, at the hit frame, goes to CreateHit or, if the victim's own controller allows it,
// to DoParade. CheckLevelStrike watches the same animation for contact with the level, and EndHit
// halts it. Blows, parades and level strikes are all passed to RecordStrike.
constexpr int kFistMode = 1;

// Reads the blank-separated numbers of a tag value one after the other; a
// missing number and text that is no number read as 0.
class NumberReader {
public:
    explicit NumberReader(const zSTRING& text) : text(text) {}

    // Moves past a token even when it is no number, so "10 x 20" yields 10, 0, 20 and a bad entry
    // does not shift the later ones. Past the end of the text it goes on returning 0, which is
    // what ends the hit-frame and window lists.
    int NextInt() {
        const std::string token = NextToken();
        if (token.empty()) return 0;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(token.c_str(), &end, 10);
        if (end == token.c_str() || errno == ERANGE) return 0;
        // The clamp keeps values far inside int, so later sums such as windowEnd + 1 cannot
        // overflow.
        return static_cast<int>(std::clamp<long>(value, -1000000, 1000000));
    }

private:
    std::string NextToken() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] != ' ') ++pos;
        return std::string(text.c_str() + start, pos - start);
    }

    // Held by reference, so the tag text has to outlive the reader.
    const zSTRING& text;
    size_t pos = 0;
};

// Converts the leading number, so "1.5 x" gives 1.5. Text such as "inf" or "nan" and values too
// large for a float give 0, which keeps non-finite factors out of the damage.
float ReadDecimal(const zSTRING& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = std::strtof(begin, &end);
    return end == begin || !std::isfinite(value) ? 0.0f : value;
}

}  // namespace

// Share of the attack reach below which the fighters are pushed apart; 0.75 holds unless the
// script supplies a finite number.
float oCAniCtrl_Human::s_correctionScaler = 0.75f;
bool oCAniCtrl_Human::s_correctionScalerRead = false;

// ---- definition tags -------------------------------------------------------------------------------

void oCAniCtrl_Human::ReadHitAniEvents() {
    hitLimbs.fill(nullptr);
    zCModel* model = Model();
    if (!model) return;
    bool limbFound = false;
    for (const zTAniEvent* event : model->firedEvents) {
        if (!event || event->kind != zMDL_EVENT_TAG) continue;
        const zSTRING& tag = event->tag;
        if (tag == "DEF_HIT_LIMB") {
            for (size_t i = 0; i < hitLimbs.size(); ++i) {
                if (event->texts[i].empty()) continue;
                hitLimbs[i] = model->FindNodeByName(event->texts[i]);
                if (hitLimbs[i]) limbFound = true;
            }
        } else if (tag == "DEF_OPT_FRAME") {
            NumberReader numbers(event->texts[0]);
            int i = 0;
            for (;;) {
                const int frame = numbers.NextInt();
                // The frame that ends the list is stored too. With "8 20 35" records 0 to 2 get
                // those frames, record 3 gets 0 and comboCount becomes 3.
                comboData[static_cast<size_t>(i)].hitFrame = frame;
                if (frame <= 0 || i + 1 >= kNumComboRecords) break;
                ++i;
            }
            comboCount = i;
        } else if (tag == "DEF_HIT_END") {
            NumberReader numbers(event->texts[0]);
            for (int i = 0; i < kNumComboRecords; ++i) {
                TComboRecord& record = comboData[static_cast<size_t>(i)];
                record.endFrame = numbers.NextInt();
                // The test reads the hit frame from the table, so the hit frames have to be there
                // before this tag is handled. The first record without one still receives an end
                // frame.
                if (record.hitFrame <= 0) break;
            }
        } else if (tag == "DEF_WINDOW") {
            NumberReader numbers(event->texts[0]);
            for (int i = 0; i < kNumComboRecords; ++i) {
                TComboRecord& record = comboData[static_cast<size_t>(i)];
                // Two numbers per step: "10 20 30 40" gives step 0 the window 10 to 20 and step 1
                // the window 30 to 40; the 0 read next ends the list.
                record.windowStart = numbers.NextInt();
                record.windowEnd = numbers.NextInt();
                if (record.windowStart <= 0) break;
            }
        } else if (tag == "DEF_PAR_FRAME") {
            NumberReader numbers(event->texts[0]);
            paradeStartFrame = static_cast<float>(numbers.NextInt());
            paradeEndFrame = static_cast<float>(numbers.NextInt());
        } else if (tag == "DEF_DIR") {
            const zSTRING& letters = event->texts[0];
            const size_t count = std::min<size_t>(letters.size(), kNumComboRecords);
            for (size_t i = 0; i < count; ++i) comboData[i].direction = static_cast<unsigned char>(letters[i]);
        } else if (tag == "DEF_DAM_MULTIPLY") {
            // The factor is kept by the NPC; CreateHit fetches it again through
            // QueryDamageMultiplier.
            if (npc) npc->AssignDamageMultiplier(ReadDecimal(event->texts[0]));
        }
    }
    // One limb resolved from the animation's own tags is enough to skip the prototype's defaults.
    if (limbFound || model->prototypes.empty() || !model->prototypes[0]) return;
    // The model-wide limbs; a name the model lacks ends the search there.
    for (const zTAniEvent* event : model->prototypes[0]->modelEvents) {
        if (!event || event->tag != "DEF_HIT_LIMB") continue;
        for (size_t i = 0; i < hitLimbs.size(); ++i) {
            if (event->texts[i].empty()) continue;
            zCModelNodeState* node = model->FindNodeByName(event->texts[i]);
            if (!node) return;
            hitLimbs[i] = node;
        }
    }
}

// Shifts the NPC straight away from its opponent while the two are closer than a fraction of its
// attack reach. HitStep calls it ahead of the hit tests, so those work with the shifted position.
void oCAniCtrl_Human::CorrectFightDistance() {
    if (!s_correctionScalerRead) {
        // Set before the lookup, so the script is asked once, and an absent game or symbol leaves
        // the default in force.
        s_correctionScalerRead = true;
        if (ogame)
            if (zCScriptSymbol* symbol = ogame->GetGameParser().FindSymbol("NPC_COLLISION_CORRECTION_SCALER")) {
                float value = s_correctionScaler;
                symbol->GetFloatValue(value);
                if (std::isfinite(value)) s_correctionScaler = value;
            }
    }
    if (!npc) return;
    const int guild = npc->QueryGuild();
    const float factor = guild == 45 || guild == 47 ? 0.5f : s_correctionScaler;
    // A player's opponent is whatever it has in focus, which need not be an NPC; other NPCs use
    // their enemy.
    zCVob* opponent = npc->IsAnyPlayer() ? npc->QueryFocusVob() : npc->QueryEnemy();
    if (!opponent || opponent == npc) return;
    const float distance = npc->ApproxDistanceTo(opponent);
    // With a reach of 200 and a factor of 0.75 the limit is 150: at 140 the NPC is shifted and the
    // opponent's contacts are forced, below 120 the NPC's own are forced as well.
    const float limit = npc->QueryAttackReach() * factor;
    if (!(distance < limit)) return;
    const zVECTOR3 away = npc->GetWorldPos() - opponent->GetWorldPos();
    const float length2 = away.x * away.x + away.y * away.y + away.z * away.z;
    // The inverse root makes the offset a unit vector, so the push is 0.025 units per millisecond
    // whatever the gap: 40 ms give about 1 unit. Fighters on the same spot have no direction to
    // part in and are not moved.
    if (length2 > 0.0f) npc->ShiftWorldPos(away * (FastInverseSqrt(length2) * 0.025f * FrameMillis()));
    if (auto* theirs = dynamic_cast<oCCollObjectCharacter*>(opponent->GetCollObject()))
        theirs->ForceContacts(npc, oCCollObjectCharacter::kForcedContacts);
    if (distance < 0.8f * limit)
        if (auto* mine = dynamic_cast<oCCollObjectCharacter*>(npc->GetCollObject()))
            mine->ForceContacts(opponent, oCCollObjectCharacter::kForcedContacts);
}

// ---- the hit ---------------------------------------------------------------------------------------

void oCAniCtrl_Human::StartHit(int aniId, zCVob* target) {
    hitTarget = target;
    comboIndex = 0;
    hitLastFrame = 0.0f;
    paradeStartFrame = 0.0f;
    paradeEndFrame = 0.0f;
    hitAni = aniId;
    // Clears bits 3 and 4, raises 0, 1, 2 and 5 and keeps 6 and 7: 0x98 becomes 0xa7.
    hitFlags = static_cast<uint8_t>((hitFlags & 0xe7) | 0x27);
    zCModel* model = Model();
    if (!model || aniId < 0) return;
    model->PlayAniById(aniId);
    // One step reports the events of the animation's first frame.
    const float step = FrameMillis();
    // A frame of 0 ms is replaced by a tiny positive step, because ReadHitAniEvents depends on the
    // events this call fires.
    model->StepAnimations(step > 0.0f ? step : 0.001f);
    ReadHitAniEvents();
}

namespace {

int Truncated(const zCModelAniInst* inst) { return static_cast<int>(inst->actFrame); }

zVECTOR3 NodeWorldPosition(const zCVob& owner, const zCModel& model, const zCModelNodeState* node) {
    return (owner.trafoOSToWS * model.ComputeNodeToModelMatrix(node)).GetPosition();
}

}  // namespace

// Handles the combo key, then the pending hit, then the end of the step, all against the record
// picked at the top, so a chained step counts from the next call. Returns false when the animation
// no longer runs, after a parade, and while HIT_STOP_AFTER_STEP is set.
bool oCAniCtrl_Human::HitStep(bool comboInput) {
    UpdateWeaponTrail();
    CorrectFightDistance();
    zCModel* model = Model();
    zCModelAniInst* inst = model && hitAni >= 0 ? model->FindActiveAniInst(hitAni) : nullptr;
    if (!inst) return false;
    int frame = Truncated(inst);
    comboIndex = std::clamp(comboIndex, 0, kNumComboRecords - 1);
    const TComboRecord& record = comboData[static_cast<size_t>(comboIndex)];

    if (comboInput && (hitFlags & HIT_COMBO_INPUT_OPEN)) {
        // The key is spent before the window is tested, so a press that comes too early uses up
        // the chance.
        hitFlags &= ~HIT_COMBO_INPUT_OPEN;
        if (record.windowStart <= frame && frame <= record.windowEnd) {
            hitFlags &= ~HIT_STOP_AFTER_STEP;
            // Jumps ahead while frame keeps its old value. With a window of 10 to 20 and frame 12,
            // hitLastFrame becomes 19, and 12 < 19 ends the step further down in this same call.
            inst->SetActFrame(static_cast<float>(record.windowEnd - 1));
            hitLastFrame = static_cast<float>(record.windowEnd - 1);
        }
    }

    if (hitFlags & HIT_PENDING) {
        if (frame < record.hitFrame) {
            FindHitTarget();
        } else {
            // Cleared before the tests, so a swing that misses is not tried again on the following
            // frames.
            hitFlags &= ~HIT_PENDING;
            float distance = 0.0f;
            // Reach, aim cone and height decide the hit. The limb sweep is not asked here; it
            // supplies the position and the limb name.
            if (npc && hitTarget && npc->IsInAttackReach(hitTarget, distance) && npc->IsTargetInAimCone(hitTarget) &&
                npc->OverlapsInHeight(hitTarget)) {
                oCNpc* victim = zDYNAMIC_CAST<oCNpc>(hitTarget);
                oCAniCtrl_Human* victimCtrl = victim ? victim->QueryAniCtrl() : nullptr;
                // The victim's controller is the one to ask, since its running animation decides.
                // An attack with fly damage cannot be parried, and a parade returns before
                // CreateHit, so it deals no damage.
                if (npc->QueryDamageByDamageBits(oEDamageType_Fly) == 0 && victimCtrl && victimCtrl->CanParade(npc)) {
                    DoParade(victim);
                    return false;
                }
                CreateHit(hitTarget);
            }
        }
    }

    // A frame below the last one means that the animation went back or that the combo key moved
    // hitLastFrame ahead; either ends the step.
    if (frame >= record.endFrame || static_cast<float>(frame) < hitLastFrame) {
        if (hitFlags & HIT_STOP_AFTER_STEP) {
            const zSTRING name = inst->ani ? inst->ani->aniName : zSTRING();
            const size_t move = name.find("MOVE");
            if (move != zSTRING::npos && move > 0) PlayAni(cur[kLoopL]);
            else if (!npc || !npc->IsAnyPlayer() || !comboInput) PlayAni(cur[kStand]);
            frame = 0;
        } else {
            hitFlags = static_cast<uint8_t>((hitFlags & 0xf7) | 0x27);
            // A hit animation without steps counts as one step.
            if (comboIndex + 1 >= std::max(comboCount, 1) || comboIndex + 1 >= kNumComboRecords) {
                // With a comboCount of 3, index 2 goes back to 0. Zeroing frame sets hitLastFrame
                // to 0 below, so the next call cannot take its frame for a step backwards.
                comboIndex = 0;
                frame = 0;
            } else {
                ++comboIndex;
            }
        }
    }
    hitLastFrame = static_cast<float>(frame);
    return (hitFlags & HIT_STOP_AFTER_STEP) == 0;
}

// HitStep ignores the returned vob; what it needs is the side effect, namely the touched flag, the
// position and the limb name that CreateHit uses later.
zCVob* oCAniCtrl_Human::FindHitTarget() {
    if (!npc) return nullptr;
    zCLinkList<zTNodeHitRecord*> hits;
    zCVob* found = nullptr;
    for (zCModelNodeState* limb : hitLimbs) {
        if (!limb) continue;
        npc->CheckNodeHitsOnVobs(limb, 1, hits);
        if (hits.IsEmpty()) continue;
        const zTNodeHitRecord* first = hits.GetAt(0);
        if (!first) continue;
        hitPosition = first->hitPoint;
        if (first->hitVob && first->hitVob == hitTarget) {
            hitFlags |= HIT_TARGET_TOUCHED;
            hitLimbName = limb->GetName();
            found = first->hitVob;
            break;
        }
    }
    // The result points at the vob and not into a record, so it outlives the deletion.
    zDeleteNodeHitRecords(hits);
    return found;
}

// Fills a damage descriptor from the hand weapon or, without one, from the NPC itself and gives it
// to an NPC victim whole. Other targets get single values through their event manager. The sound
// and the strike record follow the damage.
void oCAniCtrl_Human::CreateHit(zCVob* target) {
    if (!target || !npc) return;
    oCNpc* victim = zDYNAMIC_CAST<oCNpc>(target);
    // An NPC that is no player cannot hurt another NPC than its enemy; targets that are no NPC
    // pass.
    if (!npc->IsAnyPlayer() && victim && victim != npc->QueryEnemy()) return;
    npc->EnterBodyState(oCNpc::kBodyStateHit);

    oTDamageDescriptor desc;
    desc.validFields = 0x38f;
    desc.vobAttacker = npc;
    desc.npcAttacker = npc;
    oCItem* weapon = npc->QueryHandWeapon();
    desc.vobHit = weapon;
    desc.itemWeapon = weapon;
    const int mode = npc->QueryFightMode();
    // Turns the fight mode into a single bit: 1 gives 1, 2 to 4 give 2, 5 and 6 give 4, 7 gives 8,
    // the rest 0.
    desc.weaponKind = mode == 1 ? 1u : mode >= 2 && mode <= 4 ? 2u : mode == 5 || mode == 6 ? 4u : mode == 7 ? 8u : 0u;
    int damage[oCItem::kNumDamageTypes];
    if (weapon) weapon->CopyDamageArray(damage);
    for (int i = 0; i < oCItem::kNumDamageTypes; ++i)
        desc.damage[i] = static_cast<uint32_t>(weapon ? damage[i] : npc->QueryDamage(i));
    desc.damageTotal = static_cast<float>(weapon ? weapon->GetDamageTotal() : npc->QueryTotalDamage());
    desc.damageMode = static_cast<uint32_t>(weapon ? weapon->GetDamageTypeMask() : npc->QueryDamageTypeOfBlock());
    desc.damageMultiplier = npc->QueryDamageMultiplier();
    desc.locationHit = (hitFlags & HIT_TARGET_TOUCHED) ? hitPosition : target->GetWorldPos();

    if (victim) {
        victim->OnDamage(desc);
    } else if (zCEventManager* events = target->GetEventManager(0)) {
        int bonus = 0;
        if (desc.weaponKind == 1 || desc.weaponKind == 2) bonus = npc->QueryAttribute(4);
        else if (desc.weaponKind == 4) bonus = npc->QueryAttribute(5);
        // The bonus comes after the multiplier: 30 damage at 1.5 with a bonus of 10 makes 55.
        events->OnDamage(weapon, npc, desc.damageTotal * desc.damageMultiplier + static_cast<float>(bonus),
                         static_cast<int>(desc.damageMode), desc.locationHit);
    }
    if (auto* hit = zDYNAMIC_CAST<oCVob>(target)) {
        int strikeKind = 0, strikeMaterial = 0, hitKind = 0, hitMaterial = 0;
        npc->QueryStrikeMaterial(strikeKind, strikeMaterial, hitLimbName);
        hit->QueryHitMaterial(hitKind, hitMaterial);
        if (zsndMan) zsndMan->startAttackSound(npc, strikeKind, hitKind, strikeMaterial, hitMaterial);
        RecordStrike(StrikeRecord{StrikeRecord::ATTACK, strikeKind, hitKind, strikeMaterial, hitMaterial});
    }
    npc->AssessFightSound(npc, npc->GetWorldPos(), target);
    desc.ReleaseReferences();
}

// The result is an index into the table of SoundMaterialName, so the two have to change together.
int oCAniCtrl_Human::LevelSoundMaterial(int materialGroup) {
    switch (materialGroup) {
    case 1: return 2;  // metal
    case 3: return 0;  // wood
    case 4: return 4;  // earth: clay
    case 5: return 5;  // water: glass
    case 6: return 3;  // snow: leather
    default: return 1;  // stone
    }
}

const char* oCAniCtrl_Human::SoundMaterialName(int material) {
    static const char* const names[] = {"WOOD", "STONE", "METAL", "LEATHER", "CLAY", "GLAS"};
    return material >= 0 && material < 6 ? names[material] : "STONE";
}

// Reports one strike at most until the pending flag is raised again, and looks for it before the
// combo window opens: with a windowStart of 10, frame 9 is still checked and frame 10 is not.
bool oCAniCtrl_Human::CheckLevelStrike() {
    if (!(hitFlags & HIT_LEVEL_STRIKE_PENDING) || !npc) return false;
    zCModel* model = Model();
    const zCModelAniInst* inst = model && hitAni >= 0 ? model->FindActiveAniInst(hitAni) : nullptr;
    if (!inst) return false;
    const int index = std::clamp(comboIndex, 0, kNumComboRecords - 1);
    if (Truncated(inst) >= comboData[static_cast<size_t>(index)].windowStart) return false;
    if (auto* world = zDYNAMIC_CAST<oCWorld>(npc->GetHomeWorld()); world && world->AreLevelStrikesSuppressed())
        return false;
    for (zCModelNodeState* limb : hitLimbs) {
        if (!limb) continue;
        zCLinkList<zTNodeHitRecord*> hits;
        npc->CheckNodeHitsOnLevel(limb, 0, hits);
        if (hits.IsEmpty()) continue;
        const zTNodeHitRecord* first = hits.GetAt(0);
        const zCMaterial* material = first ? first->hitMaterial : nullptr;
        // Worked out before the records are deleted, since the material is reached through them. A
        // contact without a material counts as metal.
        const int levelMaterial = material ? LevelSoundMaterial(static_cast<int>(material->GetMatGroup())) : 2;
        zDeleteNodeHitRecords(hits);
        int strikeKind = 0, strikeMaterial = 0;
        npc->QueryStrikeMaterial(strikeKind, strikeMaterial, "FIST");
        if (zCModelNodeState* hand = model->FindNodeByName("ZS_RIGHTHAND"))
            CreateEffectAt(NodeWorldPosition(*npc, *model, hand),
                           zSTRING("CPFX_IAI_") + SoundMaterialName(levelMaterial));
        if (zsndMan) zsndMan->startHitSound(npc, strikeKind, 3, strikeMaterial, levelMaterial, nullptr);
        RecordStrike(StrikeRecord{StrikeRecord::LEVEL, strikeKind, 3, strikeMaterial, levelMaterial});
        hitFlags &= ~HIT_LEVEL_STRIKE_PENDING;
        return true;
    }
    return false;
}

// Keeps bits 6 and 7, leaves bit 1 raised and clears the rest. The id is needed to halt the
// animation and is dropped after that, so the window queries see no running hit.
void oCAniCtrl_Human::EndHit() {
    hitFlags = static_cast<uint8_t>((hitFlags & 0xc2) | 2);
    hitLastFrame = 0.0f;
    if (zCModel* model = Model(); model && hitAni >= 0) model->HaltAniById(hitAni);
    hitAni = -1;
}

// ---- windows and parades ----------------------------------------------------------------------------

namespace {

const zCModelAniInst* RunningHit(zCModel* model, int hitAni) {
    return model && hitAni >= 0 ? model->FindActiveAniInst(hitAni) : nullptr;
}

}  // namespace

// Without a running hit this and IsInComboWindow answer false, but IsComboWindowOver answers true.
// For a window of 10 to 20, frames below 10 are before it, 10 to 20 inside, and 21 is the first
// one over.
bool oCAniCtrl_Human::IsBeforeComboWindow() const {
    const zCModelAniInst* inst = RunningHit(Model(), hitAni);
    return inst && Truncated(inst) < comboData[static_cast<size_t>(std::clamp(comboIndex, 0, 9))].windowStart;
}

bool oCAniCtrl_Human::IsInComboWindow() const {
    const zCModelAniInst* inst = RunningHit(Model(), hitAni);
    if (!inst) return false;
    const TComboRecord& record = comboData[static_cast<size_t>(std::clamp(comboIndex, 0, 9))];
    const int frame = Truncated(inst);
    return record.windowStart <= frame && frame <= record.windowEnd;
}

bool oCAniCtrl_Human::IsComboWindowOver() const {
    const zCModelAniInst* inst = RunningHit(Model(), hitAni);
    if (!inst) return true;
    return Truncated(inst) >= comboData[static_cast<size_t>(std::clamp(comboIndex, 0, 9))].windowEnd + 1;
}

zSTRING oCAniCtrl_Human::QueryComboTag() const {
    // The step's direction letter is not part of the parade name.
    return "0";
}

// Recognises a parade by the running animation's name, such as T_1HPARADES; a name that begins
// with PARADE does not count. The first match in the active list wins.
zCModelAniInst* oCAniCtrl_Human::FindParadeAni() const {
    zCModel* model = Model();
    if (!model) return nullptr;
    for (int i = 0; i < model->activeAniCount; ++i) {
        zCModelAniInst* inst = model->activeAnis[i];
        if (!inst || !inst->ani) continue;
        const size_t at = inst->ani->aniName.find("PARADE");
        if (at != zSTRING::npos && at > 0) return inst;
    }
    return nullptr;
}

zCModelAniInst* oCAniCtrl_Human::FindActiveAniOnLayer(int layer) const {
    zCModel* model = Model();
    if (!model) return nullptr;
    for (int i = 0; i < model->activeAniCount; ++i)
        if (zCModelAniInst* inst = model->activeAnis[i]; inst && inst->ani && inst->ani->layer == layer) return inst;
    return nullptr;
}

// Asked of the defender's controller, so npc is the one who parries. A parade animation has to be
// running at this moment.
bool oCAniCtrl_Human::CanParade(oCNpc* attacker) const {
    if (!attacker || !npc) return false;
    const zCModelAniInst* parade = FindParadeAni();
    if (!parade) return false;
    float azimuth = 0.0f, elevation = 0.0f;
    npc->MeasureAnglesToPos(attacker->GetWorldPos(), azimuth, elevation);
    // The cast drops the fraction, so 90.9 degrees still passes and 91 does not.
    if (std::abs(static_cast<int>(azimuth)) > 90) return false;
    const bool jump = parade->ani->aniName.find("JUMP") != zSTRING::npos;
    // A human's ordinary parade does not stop a non-human attacker in fist mode. One with JUMP in
    // its name gets past this test but needs fight mode 3 or 4 below.
    if (npc->IsHumanGuild() && !attacker->IsHumanGuild() && !jump && attacker->QueryFightMode() == kFistMode)
        return false;
    if (jump) {
        const int mode = npc->QueryFightMode();
        return mode == 3 || mode == 4;
    }
    return true;
}

zSTRING oCAniCtrl_Human::ParadeEffectName(int attackerMaterial, int victimMaterial) {
    zSTRING a = SoundMaterialName(attackerMaterial);
    zSTRING b = SoundMaterialName(victimMaterial);
    if (a == b) return "CPFX_IAI_" + a;
    // Sorting makes the name independent of who attacked: METAL and WOOD give CPFX_IAI_METAL_WOOD
    // either way.
    if (b < a) std::swap(a, b);
    return "CPFX_IAI_" + a + "_" + b;
}

// Runs on the attacker's controller, so the sparks appear at the attacker's hand. They need both
// fighters out of fist mode; the sound and the record do not.
void oCAniCtrl_Human::DoParade(oCNpc* victim) {
    if (!npc || !victim) return;
    int attackerKind = 0, attackerMaterial = 0, victimKind = 0, victimMaterial = 0;
    npc->QueryStrikeMaterial(attackerKind, attackerMaterial, "FIST");
    victim->QueryStrikeMaterial(victimKind, victimMaterial, "FIST");
    zCModel* model = Model();
    zCModelNodeState* hand = model ? model->FindNodeByName("ZS_RIGHTHAND") : nullptr;
    if (hand && npc->QueryFightMode() != kFistMode && victim->QueryFightMode() != kFistMode)
        CreateEffectAt(NodeWorldPosition(*npc, *model, hand), ParadeEffectName(attackerMaterial, victimMaterial));
    if (zsndMan) zsndMan->startAttackSound(npc, attackerKind, victimKind, attackerMaterial, victimMaterial);
    RecordStrike(StrikeRecord{StrikeRecord::PARADE, attackerKind, victimKind, attackerMaterial, victimMaterial});
}

void oCAniCtrl_Human::UpdateWeaponTrail() {
    if (!npc) return;
    const int mode = npc->QueryFightMode();
    if (mode < 2 || mode > 4) return;
    zCModel* model = Model();
    zCModelNodeState* hand = model ? model->FindNodeByName("ZS_RIGHTHAND") : nullptr;
    zTOrientedBox3D* box = hand && hand->visual ? hand->visual->GetOrientedBox() : nullptr;
    if (!box) return;
    const zMATRIX4 toWorld = npc->trafoOSToWS * hand->trafoObjToWorld;
    const zVECTOR3 reach = box->axis[0] * box->extent[0];
    // With an extent of 50 the trail spans from 40 on one side of the centre to 55 on the other.
    zCAIPlayer::UpdateWeaponTrail(toWorld * (box->center + reach * 0.8f), toWorld * (box->center - reach * 1.1f));
}

void oCAniCtrl_Human::CreateEffectAt(const zVECTOR3& position, const zSTRING& effectName) {
    zCWorld* world = npc ? npc->GetHomeWorld() : nullptr;
    if (!world) return;
    zCVob* carrier = nullptr;
    zCParticleFX* effect = zCParticleFX::NewOnCarrier(position, carrier);
    world->InsertVob(carrier);
    effect->AssignEmitterByNameAndStart(effectName, 0);
    // Gives back the references held here once the carrier is in the world and the emitter runs;
    // neither pointer may be used afterwards.
    effect->Release();
    carrier->Release();
}

// ---- what the fight made heard ----------------------------------------------------------------------

void oCAniCtrl_Human::RecordStrike(const StrikeRecord& record) {
    if (s_strikeListener) s_strikeListener(*this, record);
}

oCAniCtrl_Human::StrikeListener oCAniCtrl_Human::s_strikeListener;
