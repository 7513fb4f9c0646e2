/*
 * Chooses what an NPC is looking at and, from that, its enemy. Script instances fill a table of
 * focus modes with ranges, angles and priorities for NPCs, items and objects, and one shared
 * current mode steers the search of every NPC. A search gathers the vobs around the NPC, drops
 * those of the wrong kind, distance, angle or visibility, and hands the winner to the focus and
 * the enemy rule. InitFocusModes has to run before any search, since without a current mode the
 * searches return at once. Distances are compared squared throughout the modes.
 */
#include "game/npc/oFocus.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zScriptBlock.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oScriptLayouts.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

oCFocusMode oCFocusMode::modes[kNumModes];
oCFocusMode* oCFocusMode::current = nullptr;
bool oCFocusMode::s_highlightActive = false;
// Holds one reference while set. It can be null although s_highlightActive is true, when the
// option turns the highlight off.
zCVob* oCFocusMode::s_highlightTarget = nullptr;

// Can be run again: each mode is reset before it is bound. Without a game every lookup gives -1,
// so each mode keeps its defaults and the first one still becomes current.
void oCFocusMode::InitFocusModes() {
    for (int i = 0; i < kNumModes; ++i) {
        oCFocusMode& mode = modes[i];
        mode = oCFocusMode();
        mode.instanceName = zSTRING(oCNpc::kFocusInstanceNames[i]).Upper();
        const int index = ogame ? ogame->GetGameParser().FindSymbolIndex(mode.instanceName) : -1;
        // A missing mode finds nothing but the objects right at the NPC.
        if (index < 0) zERR_WARNING("U: NPC: Focus mode missing in the script: " + mode.instanceName);
        mode.BindFromScript(index);
    }
    current = &modes[0];
}

// Clears current before the modes are reset, so GetModeName reports no focus and searches find no
// mode.
void oCFocusMode::DeleteFocusModes() {
    current = nullptr;
    StopHighlight();
    for (oCFocusMode& mode : modes) mode = oCFocusMode();
}

// An index outside the table leaves the current mode as it is.
void oCFocusMode::Activate(int index) {
    if (index >= 0 && index < kNumModes) current = &modes[index];
}

const oCFocusMode* oCFocusMode::GetMode(int index) { return index >= 0 && index < kNumModes ? &modes[index] : nullptr; }

zSTRING oCFocusMode::GetModeName() { return current ? current->instanceName : zSTRING("no focus"); }

void oCFocusMode::BindFromScript(int instanceIndex) {
    if (!ogame || instanceIndex < 0) return;
    zCScriptParser& parser = ogame->GetGameParser();
    zCScriptSymbol* symbol = parser.GetSymbolByIndex(instanceIndex);
    // The name may belong to a symbol of another type; only an instance can be initialised into
    // the block.
    if (!symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return;
    parser.InitInstanceObjectAt(instanceIndex, &block);
    ApplyScriptBlock();
}

// Can be repeated without squaring the ranges twice, because every value is read afresh from the
// block first.
void oCFocusMode::ApplyScriptBlocks() {
    for (oCFocusMode& mode : modes) mode.ApplyScriptBlock();
}

void oCFocusMode::ApplyScriptBlock() {
    // The nineteen fields in script order: three groups (NPC after its long
    // range, item, object) of near, far, azimuth, lowest and highest
    // elevation and priority.
    uint32_t at = 0;
    // Each read moves on by four bytes, so the order of the assignments below is the layout:
    // npcPriority is field 6 at byte 24, itemNear field 7 at byte 28, mobPriority field 18 at byte
    // 72. The comma operator guarantees left to right evaluation.
    const auto f = [&] { return block.GetFloat((at++) * 4); };
    const auto i = [&] { return block.GetInt((at++) * 4); };
    npcLong = f(), npcNear = f(), npcFar = f(), npcAzimuth = f(), npcElevLow = f(), npcElevHigh = f();
    npcPriority = i();
    itemNear = f(), itemFar = f(), itemAzimuth = f(), itemElevLow = f(), itemElevHigh = f();
    itemPriority = i();
    mobNear = f(), mobFar = f(), mobAzimuth = f(), mobElevLow = f(), mobElevHigh = f();
    mobPriority = i();
    // Must come before the squaring, since the searches use it as a plain length. A longest range
    // of 1000 gives maxRange 1000, while the range itself is stored as 1000000.
    maxRange = std::max({npcFar, itemFar, mobFar, npcLong});
    for (float* range : {&npcLong, &npcNear, &npcFar, &itemNear, &itemFar, &mobNear, &mobFar}) *range *= *range;
}

// The searches start with a best kind of -1, for which this returns -1.
int oCFocusMode::GetPriority(int kind) const {
    switch (kind) {
    case kKindNpc: return npcPriority;
    case kKindItem: return itemPriority;
    case kKindMob: return mobPriority;
    default: return -1;
    }
}

// Here d is a squared distance, to match the stored ranges. An NPC is accepted up to the larger of
// its far and long ranges.
bool oCFocusMode::IsInDistance(int kind, float d) const {
    switch (kind) {
    case kKindNpc: return npcNear <= d && d <= std::max(npcFar, npcLong);
    case kKindItem: return itemNear <= d && d <= itemFar;
    case kKindMob: return mobNear <= d && d <= mobFar;
    default: return false;
    }
}

bool oCFocusMode::IsTargetInRange(int kind, float azimuth, float elevation) const {
    float limit = 0, low = 0, high = 0;
    switch (kind) {
    case kKindNpc: limit = npcAzimuth, low = npcElevLow, high = npcElevHigh; break;
    case kKindItem: limit = itemAzimuth, low = itemElevLow, high = itemElevHigh; break;
    case kKindMob: limit = mobAzimuth, low = mobElevLow, high = mobElevHigh; break;
    default: return false;
    }
    // The azimuth is cut to whole degrees, so with a limit of 30 both 30.9 and -30.9 still pass.
    // The elevation is compared uncut.
    return static_cast<float>(std::abs(static_cast<int>(azimuth))) <= limit && low <= elevation && elevation <= high;
}

void oCFocusMode::StartHighlight(zCVob* vob) {
    if (s_highlightTarget != vob) {
        // The new reference is taken before the old target is released, and given back below if
        // the option does not ask for a highlight.
        if (vob) vob->AddReference();
        if (s_highlightTarget) s_highlightTarget->Release();
        s_highlightTarget = nullptr;
        const int setting = zoptions ? zoptions->GetInt("GAME", "highlightMeleeFocus", 0) : 0;
        if (setting == 1 || setting == 3) s_highlightTarget = vob;
        else if (vob) vob->Release();
    }
    s_highlightActive = true;
}

void oCFocusMode::StopHighlight() {
    if (s_highlightTarget) s_highlightTarget->Release();
    s_highlightTarget = nullptr;
    s_highlightActive = false;
}

// ---- the focus of an NPC ------------------------------------------------------------------------

namespace {

constexpr int kRayFocus = 2304;

zVECTOR3 BoxCenter(const zCVob* vob) {
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    return (box.mins + box.maxs) * 0.5f;
}

float BoxHeight(const zCVob* vob) {
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    return box.maxs.y - box.mins.y;
}

// The point a focus test aims at on a vob: its box centre, raised by a
// quarter of the box height unless it is an NPC of guild 45 or 47.
zVECTOR3 AimPoint(zCVob* vob) {
    zVECTOR3 point = BoxCenter(vob);
    const oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
    // For a box from 0 to 200 high the centre is 100 and the raised point 150.
    if (!npc || (npc->QueryTrueGuild() != 45 && npc->QueryTrueGuild() != 47)) point.y += BoxHeight(vob) * 0.25f;
    return point;
}

// The ray ends at 95 percent of the way, so over a distance of 1000 the last 50 are not tested and
// a surface right at the target does not hide it. Without a world nothing counts as visible.
bool RayFree(zCVob* self, const zVECTOR3& from, const zVECTOR3& to, zCVob* ignored) {
    zCWorld* world = self->GetHomeWorld();
    if (!world) return false;
    std::vector<zCVob*> ignore{self};
    if (ignored) ignore.push_back(ignored);
    return !world->RayCastAny(from, (to - from) * 0.95f, &ignore, kRayFocus);
}

// Comparing in whole degrees makes 10.2 and 10.9 a tie, which the candidate found first wins.
int TruncAbs(float azimuth) { return std::abs(static_cast<int>(azimuth)); }

// The kind a vob is searched as: a dead NPC counts as an object.
int FocusKind(zCVob* vob) {
    const int kind = vob->GetVobType();
    if (kind == oCFocusMode::kKindNpc)
        if (const oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob); npc && npc->GetHitpoints() <= 0) return oCFocusMode::kKindMob;
    return kind;
}

bool IsHeldInHand(const oCNpc& npc, const zCVob* vob) {
    // The test for null keeps a missing vob from matching an empty hand.
    return vob && (npc.QueryInSlot("ZS_RIGHTHAND") == vob || npc.QueryInSlot("ZS_LEFTHAND") == vob);
}

}  // namespace

float oCNpc::QueryAttackReach() const {
    if (const oCItem* weapon = zDYNAMIC_CAST<oCItem>(QueryInSlot("ZS_RIGHTHAND")))
        return static_cast<float>(fightRangeBase + weapon->GetScriptBlock()->GetInt(oCItem::OFS_RANGE));
    return static_cast<float>(fightRangeBase + fightRangeFist);
}

// Makes the enemy follow the focus: a fit NPC other than this one becomes the enemy, anything else
// clears it. The current enemy stays untouched if it is the candidate and still fit. The enemy
// pointer owns a reference, and the old one is released last.
void oCNpc::ApplyFocusEnemyRule(zCVob* candidate) {
    oCNpc* npc = zDYNAMIC_CAST<oCNpc>(candidate);
    if (npc && npc == enemy && npc->IsFitForAction()) return;
    oCNpc* old = enemy;
    enemy = nullptr;
    if (npc && npc != this && npc->IsFitForAction()) {
        npc->AddReference();
        enemy = npc;
    }
    if (old) old->Release();
}

// Tests run from cheap to costly, with the ray last. Once the angles are measured azimuth is
// overwritten even if the result is false, so callers use it only on success.
bool oCNpc::TestFocusCandidate(zCVob* vob, int kind, int bestKind, float bestAzimuth, float& azimuth) {
    const oCFocusMode* mode = oCFocusMode::GetCurrent();
    if (!vob || !mode) return false;
    const zVECTOR3 at = GetWorldPos(), there = vob->GetWorldPos();
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const float half = std::max(box.maxs.x - box.mins.x, box.maxs.z - box.mins.z) * 0.5f;
    const float dx = there.x - at.x, dz = there.z - at.z;
    // Horizontal distance squared, less the square of half the wider box side, so large vobs are
    // reached from further away. With dx 300, dz 400 and half 50 this is 250000 - 2500 = 247500;
    // inside the half width it is 0.
    const float d = std::max(0.0f, dx * dx + dz * dz - half * half);
    if (!mode->IsInDistance(kind, d)) return false;
    const zVECTOR3 point =
        kind == oCFocusMode::kKindNpc ? AimPoint(vob) : BoxCenter(vob) + zVECTOR3(0, BoxHeight(vob) * 0.25f, 0);
    float elevation = 0.0f;
    MeasureAnglesToPos(point, azimuth, elevation);
    if (!mode->IsTargetInRange(kind, azimuth, elevation)) return false;
    // Among equal priorities only a candidate closer to straight ahead wins. A different priority
    // passes here, so the callers sort out lower ones beforehand.
    if (mode->GetPriority(kind) == mode->GetPriority(bestKind) && TruncAbs(azimuth) >= TruncAbs(bestAzimuth))
        return false;
    zVECTOR3 from = BoxCenter(this);
    if (QueryTrueGuild() != 45 && QueryTrueGuild() != 47) from.y += BoxHeight(this) * 0.25f;
    return RayFree(this, from, point, vob);
}

bool oCNpc::TestFocusCandidateByPoints(zCVob* vob, int kind, int bestKind, float bestAzimuth, float& azimuth) {
    const oCFocusMode* mode = oCFocusMode::GetCurrent();
    if (!vob || !mode) return false;
    const zVECTOR3 at = GetWorldPos();
    zVECTOR3 center = BoxCenter(vob);
    // Taking the NPC's own height makes the distance purely horizontal.
    center.y = at.y;
    if (!mode->IsInDistance(kind, (center - at).LengthSquared())) return false;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 mid = BoxCenter(vob);
    // One visible point is enough: 180 above the bottom or 10 below the top. A box from 0 to 300
    // is tried at 180, then at 290.
    for (float y : {box.mins.y + 180.0f, box.maxs.y - 10.0f}) {
        const zVECTOR3 point(mid.x, y, mid.z);
        float elevation = 0.0f;
        MeasureAnglesToPos(point, azimuth, elevation);
        if (!mode->IsTargetInRange(kind, azimuth, elevation)) continue;
        const bool better =
            mode->GetPriority(kind) != mode->GetPriority(bestKind) || TruncAbs(azimuth) < TruncAbs(bestAzimuth);
        if (better && IsLineOfSightFree(point, nullptr)) return true;
    }
    return false;
}

// The regular search, meant to be called repeatedly; the timer decides which calls do the work,
// unless force is set. It picks the best candidate by priority and angle, falls back to
// unconscious NPCs in melee, and with a melee weapon weighs that pick against the nearest one.
void oCNpc::CollectFocusVob(bool force) {
    const oCFocusMode* mode = oCFocusMode::GetCurrent();
    if (!mode) return;
    const int fight = QueryFightMode();
    const bool melee = fight >= NPC_WEAPON_DAG && fight <= NPC_WEAPON_2HS;
    const float interval = melee ? 100.0f : 250.0f;

    if (s_targetLock) {
        const oCNpc* npc = QueryFocusNpc();
        // The lock holds while the focus exists, is not a dead NPC and is within 2000 (4000000
        // squared); otherwise it is dropped and the search goes on.
        if (focusVob && !(npc && npc->GetHitpoints() <= 0) && SquaredDistanceTo(focusVob) <= 4000000.0f) return;
        s_targetLock = false;
    }
    if (!force) {
        // With melee's 100 ms and frames of 40 ms, the timer goes from 0 to 40, 80 and 120, and
        // the fourth call searches, carrying 20 over.
        if (focusTimer < interval) {
            focusTimer += ztimer.frameMillis;
            return;
        }
        focusTimer -= interval;
    }
    AssignFocusVob(nullptr);
    if (enemy) enemy->Release();
    enemy = nullptr;
    CreateVobList(mode->GetMaxRange());

    int bestKind = -1;
    // Lies beyond 180 degrees, so the first candidate is not rejected for its angle.
    float bestAzimuth = 181.0f;
    std::vector<oCNpc*> unconscious;
    oCSpell* spell = spellBook ? spellBook->GetSelectedSpell() : nullptr;
    zVECTOR3 from = BoxCenter(this);
    from.y += BoxHeight(this) * 0.25f;
    for (zCVob* vob : vobList) {
        if (!zDYNAMIC_CAST<oCVob>(vob)) continue;
        zVECTOR3 to = BoxCenter(vob);
        to.y += BoxHeight(vob) * 0.25f;
        if (!RayFree(this, from, to, vob)) continue;
        int kind = vob->GetVobType();
        bool flagged = false;
        if (kind == oCFocusMode::kKindMob) {
            const oCMOB* mob = zDYNAMIC_CAST<oCMOB>(vob);
            if (!mob || (mob->GetMobFlags() & oCMOB::MOB_FLAG_NOFOCUS)) continue;
            // Such a target skips the kind and priority check below, but still has to pass
            // TestFocusCandidate.
            flagged = fight >= NPC_WEAPON_BOW && (mob->GetMobFlags() & oCMOB::MOB_FLAG_TARGET);
        } else if (kind == oCFocusMode::kKindItem) {
            const oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
            if (!item || IsHeldInHand(*this, vob) || item->TestFlags(oCItem::ITEM_INSLOT)) continue;
        } else if (kind == oCFocusMode::kKindNpc) {
            oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
            if (!npc) continue;
            if (melee) {
                // Unconscious NPCs are set aside in melee and considered only if nothing else is
                // found.
                if (npc->IsUnconscious()) {
                    unconscious.push_back(npc);
                    continue;
                }
                if (npc->GetHitpoints() <= 0) continue;
            } else if (npc->GetHitpoints() <= 0) {
                // Outside melee a dead NPC is judged by the ranges and priority of objects.
                kind = oCFocusMode::kKindMob;
            }
        } else {
            continue;
        }
        const bool eligible = flagged || (mode->IsKindEnabled(kind) && !mode->HasLowerPriority(kind, bestKind));
        if (!eligible) continue;
        // With magic drawn only what the selected spell would take counts.
        if (fight == NPC_WEAPON_MAG && !(spell && spell->IsValidTarget(vob))) continue;
        float azimuth = 0.0f;
        if (!TestFocusCandidate(vob, kind, bestKind, bestAzimuth, azimuth)) continue;
        AssignFocusVob(vob);
        bestAzimuth = azimuth;
        bestKind = kind;
        ApplyFocusEnemyRule(vob);
    }

    oCItem* weapon = zDYNAMIC_CAST<oCItem>(QueryInSlot("ZS_RIGHTHAND"));
    // Lower is better. At distance 200, reach 100, azimuth 15 and limit 30 the score is 16 + 1 =
    // 17, so distance weighs far more than angle. A reach of zero or less becomes 1 to keep the
    // division valid.
    const auto score = [&](zCVob* vob) {
        float reach =
            weapon ? static_cast<float>(weapon->GetScriptBlock()->GetInt(oCItem::OFS_RANGE)) : QueryAttackReach();
        if (reach <= 0.0f) reach = 1.0f;
        float azimuth = 0.0f, elevation = 0.0f;
        MeasureAnglesToVob(vob, azimuth, elevation);
        const float limit = mode->GetNpcAzimuthLimit();
        const float ratio = azimuth == 0.0f || limit == 0.0f ? 1.0f : azimuth / limit;
        return 8.0f * DistanceTo(vob) / reach + 2.0f * ratio;
    };
    if (melee && !focusVob && !unconscious.empty()) {
        float best = FLT_MAX;
        oCNpc* chosen = nullptr;
        for (oCNpc* npc : unconscious)
            if (const float s = score(npc); s < best) best = s, chosen = npc;
        if (chosen) {
            AssignFocusVob(chosen);
            ApplyFocusEnemyRule(chosen);
        }
    }

    if (fight < NPC_WEAPON_FIST || fight > NPC_WEAPON_2HS || !focusVob) return;
    zCVob* first = focusVob;
    // Needed because CollectNearestFocus clears the focus, while this pick is still compared and
    // perhaps restored afterwards.
    first->AddReference();
    oCNpc* rememberedEnemy = nullptr;
    if (melee && weapon) {
        rememberedEnemy = enemy;
        if (rememberedEnemy) rememberedEnemy->AddReference();
        CollectNearestFocus(mode->GetMaxRange());
        // The second search can clear the enemy without finding another; the remembered one then
        // returns if it is still fit.
        if (!enemy && rememberedEnemy && rememberedEnemy->IsFitForAction() && rememberedEnemy != this)
            AssignEnemy(rememberedEnemy);
    }
    if (focusVob) {
        // The nearest vob keeps the focus unless the first pick scores strictly lower.
        if (focusVob != first && score(first) < score(focusVob)) {
            AssignFocusVob(first);
            if (zDYNAMIC_CAST<oCNpc>(first) && rememberedEnemy && rememberedEnemy->IsFitForAction() &&
                rememberedEnemy != this)
                AssignEnemy(rememberedEnemy);
        }
    } else {
        // The second search found nothing, so the first pick returns.
        AssignFocusVob(first);
        ApplyFocusEnemyRule(first);
    }
    if (rememberedEnemy) rememberedEnemy->Release();
    first->Release();
}

// Picks by distance alone among the vobs that pass the filters, ignoring priorities, and replaces
// focus, enemy and vobList.
void oCNpc::CollectNearestFocus(float range) {
    const oCFocusMode* mode = oCFocusMode::GetCurrent();
    if (!mode) return;
    // On this early return focus and enemy stay as they were, so CollectFocusVob keeps its first
    // pick.
    if (focusTimer <= 0.0f) {
        focusTimer += ztimer.frameMillis;
        return;
    }
    zCWorld* world = GetHomeWorld();
    if (!world) return;
    std::vector<zCVob*> found;
    const zVECTOR3 at = GetWorldPos(), reach(range, range, range);
    world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
    if (enemy) enemy->Release();
    enemy = nullptr;
    AssignFocusVob(nullptr);
    const int fight = QueryFightMode();
    const bool melee = fight >= NPC_WEAPON_DAG && fight <= NPC_WEAPON_2HS;
    // The box reaches further at its corners than range; this start value cuts the search down to
    // a sphere and then shrinks with each find.
    float best = range * range;
    for (zCVob* vob : found) {
        if (vob == this || !zDYNAMIC_CAST<oCVob>(vob)) continue;
        if (const oCItem* item = zDYNAMIC_CAST<oCItem>(vob); item && item->TestFlags(oCItem::ITEM_INSLOT)) continue;
        const int kind = FocusKind(vob);
        if (!mode->IsKindEnabled(kind)) continue;
        const float d = SquaredDistanceTo(vob);
        if (d > best) continue;
        oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
        if (melee && npc && (npc->IsUnconscious() || npc->GetHitpoints() <= 0)) continue;
        if (!IsLineOfSightFree(BoxCenter(vob), vob)) continue;
        // The azimuth limit for NPCs is applied to items and objects as well.
        if (MeasureHorizontalAngleToVob(vob) > mode->GetNpcAzimuthLimit()) continue;
        AssignFocusVob(vob);
        best = d;
        if (npc && npc->GetHitpoints() > 0) ApplyFocusEnemyRule(vob);
    }
    ClearVobList();
    found.erase(std::remove(found.begin(), found.end(), static_cast<zCVob*>(this)), found.end());
    // Each vob gets a reference before vobList takes the pointers over.
    for (zCVob* vob : found) vob->AddReference();
    vobList = std::move(found);
}

// Moves the focus to the neighbour on one side with the smallest change of angle. From a focus at
// 10 degrees, with vobs of equal priority at 25 and 40, false picks the one at 25. If nothing
// fits, the focus stays, unlike in CollectFocusVob.
void oCNpc::SwitchFocus(bool towardsSmallerAzimuths) {
    const oCFocusMode* mode = oCFocusMode::GetCurrent();
    if (!mode) return;
    // Straight ahead serves as the reference when there is no focus or it no longer passes the
    // test.
    float reference = 0.0f;
    if (focusVob) {
        float azimuth = 0.0f;
        if (TestFocusCandidateByPoints(focusVob, FocusKind(focusVob), -1, 181.0f, azimuth)) {
            float elevation = 0.0f;
            MeasureAnglesToVob(focusVob, reference, elevation);
        }
    }
    CreateVobList(mode->GetMaxRange());
    const int fight = QueryFightMode();
    float bestDifference = 360.0f, bestAzimuth = 181.0f;
    int bestKind = -1;
    for (zCVob* vob : vobList) {
        if (vob == this || IsHeldInHand(*this, vob) || !IsLineOfSightFree(BoxCenter(vob), vob)) continue;
        const int rawKind = vob->GetVobType();
        if (rawKind != oCFocusMode::kKindMob && rawKind != oCFocusMode::kKindItem && rawKind != oCFocusMode::kKindNpc)
            continue;
        if (const oCItem* item = zDYNAMIC_CAST<oCItem>(vob); item && item->TestFlags(oCItem::ITEM_INSLOT)) continue;
        const int kind = FocusKind(vob);
        const oCMOB* mob = zDYNAMIC_CAST<oCMOB>(vob);
        const bool flagged = (fight == NPC_WEAPON_BOW || fight == NPC_WEAPON_CBOW) && mob &&
                             (mob->GetMobFlags() & oCMOB::MOB_FLAG_TARGET);
        if (!flagged && (!mode->IsKindEnabled(kind) || mode->HasLowerPriority(kind, bestKind))) continue;
        float azimuth = 0.0f;
        const oCVob* game = zDYNAMIC_CAST<oCVob>(vob);
        const bool passes = game && const_cast<oCVob*>(game)->UsesTwoPointFocusTest()
                                ? TestFocusCandidateByPoints(vob, kind, bestKind, bestAzimuth, azimuth)
                                : TestFocusCandidate(vob, kind, bestKind, bestAzimuth, azimuth);
        if (!passes) continue;
        const float difference = azimuth - reference;
        // Drops candidates on the wrong side, and those at exactly the reference angle.
        if (towardsSmallerAzimuths ? difference >= 0.0f : difference <= 0.0f) continue;
        if (std::fabs(difference) >= bestDifference) continue;
        AssignFocusVob(vob);
        bestDifference = std::fabs(difference);
        bestAzimuth = azimuth;
        bestKind = kind;
        // Moving to an item or object leaves the enemy unchanged; a dead NPC counts as an object
        // here.
        if (kind == oCFocusMode::kKindNpc) ApplyFocusEnemyRule(vob);
    }
}
