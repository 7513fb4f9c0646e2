// Effect collisions: which objects an effect may hit, the answers to level
// and object hits (bounce, stop, scorch marks, created effects), the damage
// an effect deals, and the effect's AI object that carries the reports.
#include "game/magic/oVisualFXAI.h"

#include "engine/foundation/zRand.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zRenderer.h"
#include "engine/script/zParser.h"
#include "engine/sky/zQuadMark.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zWorld.h"
#include "game/combat/oAIArrow.h"
#include "game/combat/oDamage.h"
#include "game/combat/oDamage_internal.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

// Takes a collision from the first filter to the damage message. The AI object hands a report to
// ReportCollision, which lets the parent answer first where needed, then splits the cases: level
// hits are answered at once, object hits go to HandleObjectHit or wait in deferredHits for
// ProcessDeferredCollisions. The lists ignoreVobs and collidedVobs hold counted references and
// steer AcceptsCollisionWith. Bounce advances bounceCount, which also limits the impact effects on
// level geometry.
zCLASS_DEFINITION(oCVisualFXAI, zCAIBase, 0, 0)

void oCVisualFXAI::UpdateAI(zCVob* host, int& removeHost) {
    (void)host;
    if (deleteRequested) removeHost = 1;
}

void oCVisualFXAI::OnCollision(zCCollisionReport* report) {
    if (hostFX && report) hostFX->ReportCollision(*report);
}

namespace {

bool Contains(const std::vector<zCVob*>& list, const zCVob* vob) {
    return std::find(list.begin(), list.end(), vob) != list.end();
}

// The list owns one reference per entry, which ReleaseVobList gives back; a vob pushed in without
// this would be released once too often.
void AppendCounted(std::vector<zCVob*>& list, zCVob* vob) {
    vob->AddReference();
    list.push_back(vob);
}

// Ids 37 and 38 depend on the visual: with "_SPREAD" in its name they are no projectiles. Ids 60
// to 67 are accepted in the default branch.
bool IsProjectileKindSpell(int spell, const zSTRING& visName) {
    switch (spell) {
    case 2:
    case 4:
    case 6:
    case 19:
    case 20:
    case 23:
    case 24:
    case 26:
    case 29:
    case 30:
    case 33:
    case 34:
    case 36:
    case 43: return true;
    case 37:
    case 38: return visName.find("_SPREAD") == std::string::npos;
    default: return spell >= 60 && spell <= 67;
    }
}

// Keeps the count within a signed three-bit range, -4 to 3. After 3 comes 4 - 8 = -4, and four
// more bounces lead back to 0.
int WrapBounce(int value) {
    const int bits = value & 0x7;
    return bits >= 4 ? bits - 8 : bits;
}

}  // namespace

void oCVisualFX::ReleaseVobList(std::vector<zCVob*>& list) {
    for (zCVob* vob : list)
        if (vob) vob->Release();
    list.clear();
}

void oCVisualFX::SetCollisionEnabled(int on) {
    using L = oTVisualFXLayout;
    // Already detecting: only the switch's value changes (0 still switches
    // detection off below).
    if (on != 0 && (GetCollDetStat() || GetCollDetDyn())) {
        block.SetInt(L::EMCHECKCOLLISION, on);
        return;
    }
    block.SetInt(L::EMCHECKCOLLISION, on);
    // Each kind of detection needs a reaction of its own: with a mask of 0 it stays off even when
    // the switch is on.
    SetCollDetStat(on != 0 && collStatReaction != 0);
    SetCollDetDyn(on != 0 && collDynReaction != 0);
    if (GetVisual() && on != 0) {
        const bool projectile = IsProjectile() || IsProjectileKindSpell(spellId, block.GetString(L::VISNAME));
        SelectCollObjectKind(projectile ? &zCCollObjectProjectile::kind : &zCCollObjectBoxPassThrough::kind);
    }
}

bool oCVisualFX::AcceptsCollisionWith(zCVob* other) {
    using L = oTVisualFXLayout;
    if (!other || block.GetInt(L::EMCHECKCOLLISION) == 0 || !other->GetVisual()) return false;
    if (other == origin || other == inflictor || other == this) return false;
    if (Contains(ignoreVobs, other)) return false;
    // A non-empty partner list decides alone, so its members skip the target type, item and guild
    // tests below.
    if (!collidedVobs.empty()) return Contains(collidedVobs, other);
    if (!oCSpell::IsTargetKindValid(other, spellTargetTypes) || zDYNAMIC_CAST<oCVisualFX>(other)) return false;
    if (other->GetObjectName() == "_VFX") return false;
    if (zDYNAMIC_CAST<oCItem>(other) && zDYNAMIC_CAST<oCAIArrow>(other->GetAI())) return false;
    // If the hero is not the inflictor and the target is an NPC, bystanders are spared: another
    // NPC passes only if it belongs to a creature guild.
    if (oCGame::GetHero() != inflictor && zDYNAMIC_CAST<oCNpc>(target)) {
        auto* npc = zDYNAMIC_CAST<oCNpc>(other);
        if (npc && npc != target && !npc->IsCreatureGuild()) return false;
    }
    // Attached effects that check collisions can veto the hit. Those with the switch at 0 are left
    // out, because their own call would return false and block everything.
    for (const std::vector<oCVisualFX*>* list : {&subEffects, &children})
        for (oCVisualFX* fx : *list)
            if (fx->block.GetInt(L::EMCHECKCOLLISION) != 0 && !fx->AcceptsCollisionWith(other)) return false;
    return true;
}

// An empty list lifts the restriction in AcceptsCollisionWith; it does not forbid all hits.
void oCVisualFX::SetCollidedVobs(const std::vector<zCVob*>& list) {
    ReleaseVobList(collidedVobs);
    for (zCVob* vob : list)
        if (vob) AppendCounted(collidedVobs, vob);
}

// no caller here: defined by the effect's interface; nothing in this program asks an effect for its partners
int oCVisualFX::GetCollidedVobs(std::vector<zCVob*>& out) const {
    out = collidedVobs;
    return static_cast<int>(out.size());
}

// no caller here: defined by the effect's interface; nothing in this program asks an effect what it hit
int oCVisualFX::GetHitVobs(std::vector<zCVob*>& out) const {
    // The pointers are copied without references. The result is a yes or no, not a number: three
    // hits still return 1.
    out = hitVobs;
    return hitVobs.empty() ? 0 : 1;
}

// Gives the effect a sleeping helper vob to start from, since there is no object at the pose. The
// helper leaves the world again if no effect comes about. The caller must release the returned
// effect.
oCVisualFX* oCVisualFX::CreateAndCastFXAtPose(const zSTRING& name, const zMATRIX4& pose) {
    zCWorld* world = FindWorld();
    if (!world || name.empty() || !IsInstanceOf(name.Upper(), "CFX_BASE")) return nullptr;
    auto* anchor = new zCVob();
    anchor->SetObjectName("_VFX");
    anchor->SetWorldMatrix(pose);
    anchor->SetDontWriteIntoArchive(true);
    world->InsertVob(anchor);
    anchor->PutToSleep(true);
    oCVisualFX* fx = CreateAndCastFX(name, anchor, inflictor);
    if (!fx) anchor->LeaveWorld();
    anchor->Release();
    return fx;
}

void oCVisualFX::ReportCollision(zCCollisionReport& report) {
    using L = oTVisualFXLayout;
    if (!parent || !root) return;
    // The parent answers first, so its bounce sets the path that is copied here. A direct child of
    // the root that is no sub effect handles the report alone.
    if (parent != this && (parent != root || (flags & FX_SUBEFFECT))) {
        parent->ReportCollision(report);
        moveDirection = parent->moveDirection;
        bounceCount = parent->bounceCount;
    }
    flags |= FX_COLLIDED;
    const bool mine0 = report.collObject0 && report.collObject0->GetClientVob() == this;
    zCCollisionObject* partner = mine0 ? report.collObject1 : report.collObject0;
    if (!partner) return;
    // The normal comes from the partner's side: if this effect is object 0, normal1 is used.
    const zVECTOR3 normal = mine0 ? report.normal1 : report.normal0;
    // Keeps the effect alive until the Release at the end, even if a reaction drops the last other
    // reference.
    AddReference();
    if (partner->Kind() == &zCCollObjectLevelPolys::kind) {
        const int align = block.GetString(L::EMFXCOLLSTATALIGN_S) == "COLLISIONNORMAL" ? 1 : 0;
        if (collStatReaction & COLL_BOUNCE) {
            Bounce(normal, align);
        } else if (collStatReaction & COLL_COLLIDE) {
            if (IsInMovementPhase()) DiscardPendingMove();
            collideKeyDue = true;
        }
        if (collStatReaction & COLL_CREATEQUAD) MakeQuadMark();
        const zSTRING impact = block.GetString(L::EMFXCOLLSTAT_S);
        // Bounce has already counted: starting from 0, the first bounce gives 1 and creates the
        // impact effect, the second gives 2 and does not.
        if (bounceCount < 2 && (collStatReaction & COLL_CREATE) && !impact.empty()) {
            if (!(collStatReaction & COLL_BOUNCE) && IsInMovementPhase()) DiscardPendingMove();
            const zVECTOR3 dir = align ? normal : GetForwardDir();
            if (oCVisualFX* fx = CreateAndCastFXAtPose(impact, oPoseFromPositionAndDirection(GetWorldPos(), dir))) {
                if (fx->IsLooping()) fx->SetLifeSpan(1000.0f);
                fx->Release();
            }
        }
    } else if (zCVob* other = partner->GetClientVob()) {
        oTHit hit{other, report.contactPoint, normal};
        // An object in the middle of its own move is left alone for now. The stored hit holds a
        // reference that ProcessDeferredCollisions releases.
        if (other->IsInMovementPhase()) {
            other->AddReference();
            deferredHits.push_back(hit);
        } else if (HandleObjectHit(hit)) {
            collideKeyDue = true;
        }
    }
    if (collideKeyDue) {
        collideKeyDue = false;
        ApplyCollideKey(1);
    }
    Release();
}

void oCVisualFX::MakeQuadMark() {
    zCWorld* world = GetHomeWorld();
    if (!world) return;
    auto* mark = new zCQuadMark();
    // Scorch marks fade away (alpha per millisecond) rather than pile up.
    mark->SetFadeRate(0.015f);
    zCMaterial* material = mark->GetDefaultMaterial();
    if (material) {
        material->SetTextureName(UserString(0).Upper());
        material->SetAlphaBlendFunc(zCRenderer::ParseBlendFuncName(UserString(2).Upper()));
    }
    auto* anchor = new zCVob();
    anchor->SetObjectName("_VFX_Quad");
    anchor->SetDontWriteIntoArchive(true);
    anchor->SetWorldPos(GetWorldPos());
    anchor->SetVisual(mark);
    world->InsertVob(anchor);
    const zVECTOR3 sizeVector = ParseVector(UserString(1));
    // The mark is cast along the line from the origin to the effect. Without a usable line the
    // forward direction serves, which also avoids dividing by a zero length. The ray starts 10
    // units back, so a surface right at the effect still lies ahead of it.
    zVECTOR3 dir = origin ? GetWorldPos() - origin->GetWorldPos() : GetForwardDir();
    dir = dir.LengthSquared() > 0.0f ? dir * (1.0f / dir.Length()) : GetForwardDir();
    mark->AddMarkAlongRay(GetWorldPos() - dir * 10.0f, dir * 100.0f, zVECTOR2(sizeVector.x, sizeVector.y), nullptr);
    mark->Release();
    anchor->Release();
}

int oCVisualFX::ProcessDeferredCollisions() {
    if (deferredHits.empty()) return 0;
    std::vector<oTHit> hits;
    // The swap empties the member list first, so hits deferred during the loop wait for the next
    // call and do not disturb the iteration.
    hits.swap(deferredHits);
    int collide = 0;
    AddReference();
    for (oTHit& hit : hits) {
        if (HandleObjectHit(hit)) collide = 1;
        hit.vob->Release();
    }
    if (collide) ApplyCollideKey(1);
    Release();
    return collide;
}

int oCVisualFX::HandleObjectHit(const oTHit& hit) {
    using L = oTVisualFXLayout;
    zCVob* o = hit.vob;
    if (!o || o == origin) return 0;
    if (collDynReaction & COLL_BOUNCE)
        Bounce(hit.normal, block.GetString(L::EMFXCOLLDYNALIGN_S) == "COLLISIONNORMAL" ? 1 : 0);
    if (!Contains(hitVobs, o)) AppendCounted(hitVobs, o);
    const bool stat = o->GetCollDetStat();
    const bool dyn = o->GetCollDetDyn();
    // The hit object does not detect collisions while effects are started on it. Both switches are
    // restored at the end, so a return added in between must restore them too.
    o->SetCollDetStat(false);
    o->SetCollDetDyn(false);
    if ((collDynReaction & COLL_CREATEONCE) && !Contains(ignoreVobs, o)) AppendCounted(ignoreVobs, o);
    if (oCVisualFX* fx = SpawnEffect(block.GetString(L::EMFXCOLLDYN_S), o, origin, level, damage, damageType, 0)) {
        fx->SetInflictor(inflictor);
        fx->Release();
    }
    // Stays 1 when there is no NPC target or no script function to ask. An answer of 0 stops the
    // damage and the attached effect, but not the collide reaction returned at the end.
    int reaction = 1;
    bool go = true;
    if (auto* targetNpc = zDYNAMIC_CAST<oCNpc>(target)) {
        zCScriptParser* parser = oDamageStage::GameParser();
        const int function = parser ? parser->FindSymbolIndex("C_CANNPCCOLLIDEWITHSPELL") : -1;
        if (function >= 0) {
            auto* originNpc = zDYNAMIC_CAST<oCNpc>(origin);
            parser->BindInstance("SELF", targetNpc->GetScriptBlock());
            parser->BindInstance("OTHER", originNpc ? originNpc->GetScriptBlock() : nullptr);
            parser->CallScriptFunction(function, spellId);
            reaction = zCScriptParser::GetCallResult();
            if (reaction == 0) go = false;
        }
    }
    if (go) {
        const zSTRING attach = block.GetString(L::EMFXCOLLDYNATTACH_S);
        bool attachEffect = true;
        auto* npc = zDYNAMIC_CAST<oCNpc>(o);
        if (npc && npc->IsFitForAction()) {
            oTDamageDescriptor desc;
            // Bit 0x04 halves, 0x08 doubles, and 0x04 wins if both are set. Damage 50 at level 2
            // with reaction 0x05 gives 50 * 2 * 0.5 = 50; level 0 counts as 1.
            const float m = (reaction & 0x04) ? 0.5f : ((reaction & 0x08) ? 2.0f : 1.0f);
            desc.damageTotal = damage * static_cast<float>(std::max(level, 1)) * m;
            desc.damageMultiplier = 1.0f;
            desc.damageMode = static_cast<uint32_t>(damageType);
            desc.spellId = spellId;
            desc.spellLevel = level;
            desc.vobAttacker = inflictor;
            desc.npcAttacker = zDYNAMIC_CAST<oCNpc>(inflictor);
            desc.vobHit = o;
            desc.locationHit = hit.point;
            desc.flags = static_cast<uint32_t>(reaction & 0x20);
            if (reaction & (0x01 | 0x10)) {
                // With damage bit 0x08 the name stays empty, because the effect is then attached
                // directly further down.
                desc.visualFxName = (damageType & 0x08) ? zSTRING() : attach;
                desc.AssignSourceVob(this);
            }
            // With the switch at 2 the hit deals no damage, yet the attached effect can still
            // start.
            if (block.GetInt(L::EMCHECKCOLLISION) != 2) {
                DistributeDamageOverTypes(desc.damageMode, desc.damage, static_cast<int>(desc.damageTotal));
                auto* message = new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, desc);
                if (zCEventManager* manager = o->GetEventManager()) manager->ReceiveMessage(message, this);
                else message->Release();
            }
            attachEffect = !attach.empty() && (damageType & 0x08);
        }
        if (attachEffect) {
            if (oCVisualFX* fx = CreateAndCastFX(attach, o, origin)) {
                if (fx->IsLooping()) {
                    const int ticks = oDamageStage::ReadIntConstant("NPC_BURN_TICKS_PER_DAMAGE_POINT", 1000);
                    // The level does not enter here: damage 30 with 1000 ticks gives 30 * 1000 *
                    // 0.001 = 30.
                    fx->SetLifeSpan(damage * static_cast<float>(ticks) * 0.001f);
                }
                fx->Release();
            }
        }
    }
    o->SetCollDetStat(stat);
    o->SetCollDetDyn(dyn);
    return (collDynReaction & COLL_COLLIDE) ? 1 : 0;
}

void oCVisualFX::Bounce(const zVECTOR3& normal, int alignToNormal) {
    if (flags & FX_SUBEFFECT) return;
    bounceCount = WrapBounce(bounceCount + 1);
    if (IsInMovementPhase()) DiscardPendingMove();
    zVECTOR3 d = moveDirection;
    // At a count of 3 a random nudge of up to 0.1 per axis changes the direction, which is then
    // brought back to unit length.
    if (bounceCount == 3) {
        d.x += static_cast<float>(zRand()) / static_cast<float>(zRAND_MAX) * 0.1f;
        d.y += static_cast<float>(zRand()) / static_cast<float>(zRAND_MAX) * 0.1f;
        d.z += static_cast<float>(zRand()) / static_cast<float>(zRAND_MAX) * 0.1f;
        if (d.LengthSquared() > 0.0f) d = d * (1.0f / d.Length());
    }
    // The new key changes the path, so a strip drawn along it has to be rebuilt.
    moveDirection = trajectory.InsertBounceKey(GetWorldPos(), d, normal, alignToNormal);
    if (flags & FX_DRAW_ALONG_TRJ) RebuildStripAlongTrajectory();
}
