// The projectile AIs: flight, the first contact, the hit decision and the fade.
#include "game/combat/oAIArrow.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "game/combat/oDamage.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(oCAIArrowBase, oCAISound, 0, 0)
zCLASS_DEFINITION(oCAIArrow, oCAIArrowBase, 0, 0)

namespace {

enum : int {
    PERC_ASSESSFIGHTSOUND = 13,
};

constexpr float kPi = 3.14159265358979f;
constexpr float kNpcStopTime = 0.05f;
constexpr int kMaterialMetal = 2;

bool s_distancesRead = false;
float s_minDist = 1000.0f;
float s_maxDist = 10000.0f;

// A script constant as a number; a float constant as it stands, an
// integer one by its value.
float ScriptNumber(const char* name, float fallback) {
    zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(name) : nullptr;
    if (!symbol) return fallback;
    if (symbol->GetType() == zPAR_TYPE_FLOAT) {
        float value = fallback;
        symbol->GetFloatValue(value);
        return value;
    }
    if (symbol->GetType() == zPAR_TYPE_INT) {
        int value = 0;
        symbol->GetIntValue(value);
        return static_cast<float>(value);
    }
    return fallback;
}

zMATRIX4 TurnedAboutY(const zMATRIX4& m, float degrees) {
    zMATRIX4 turn;
    turn.SetToAxisRotation(zVECTOR3(0, 1, 0), degrees);
    return m * turn;
}

}  // namespace

// ---- base -----------------------------------------------------------------------------------

oCAIArrowBase::~oCAIArrowBase() {
    ClearCollided();
    AssignVob(nullptr);
}

void oCAIArrowBase::ClearCollided() {
    for (zCVob* other : collided) other->Release();
    collided.clear();
}

void oCAIArrowBase::AddCollided(zCVob* other) {
    if (!other || IsCollided(other)) return;
    other->AddReference();
    collided.push_back(other);
}

bool oCAIArrowBase::IsCollided(const zCVob* other) const {
    return std::find(collided.begin(), collided.end(), other) != collided.end();
}

void oCAIArrowBase::AssignVob(zCVob* newVob) {
    if (newVob) newVob->AddReference();
    if (vob) vob->Release();
    vob = newVob;
}

void oCAIArrowBase::UpdateAI(zCVob* host, int& removeHost) {
    (void)host;
    removeHost = 0;
    if (collision) {
        collision = 0;
        startDustFX = 0;
    }
    if (timeLeft != -1.0f) {
        timeLeft -= ztimer.frameMillis * kFadePerMilli;
        if (timeLeft <= 0.0f) removeHost = 1;
        if (vob) {
            vob->SetVisualAlpha((std::sin(timeLeft * kPi - kPi / 2.0f) + 1.0f) * 0.5f);
            vob->SetVisualAlphaEnabled(true);
        }
    }
}

void oCAIArrowBase::HandleContact(zCVob* other) {
    startDustFX = 1;
    if (!vob) return;
    vob->PutToSleep(false);
    if (timeLeft == -1.0f) timeLeft = 1.0f;
    if (auto* npc = zDYNAMIC_CAST<oCNpc>(other)) {
        oCItem* armor = npc->QueryArmor();
        const bool metal = armor && armor->GetSoundMaterial() == kMaterialMetal;
        if (!(metal && !hitAccepted)) {
            vob->EnablePhysics(false);
            if (timeLeft > 0.1f) timeLeft = kNpcStopTime;
        }
    }
    if (zCPhysicsBody* body = vob->GetPhysicsEnabled() ? vob->GetPhysicsBody() : nullptr) body->SetGravityEnabled(true);
    collision = 1;
}

void oCAIArrowBase::OnCollision(zCCollisionReport* report) {
    zCVob* other = report && report->collObject1 ? report->collObject1->GetClientVob() : nullptr;
    HandleContact(other);
}

void oCAIArrowBase::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    arc.WriteObject("vob", vob);
    arc.WriteBool("collision", collision);
    arc.WriteFloat("timeLeft", timeLeft);
    arc.WriteBool("startDustFX", startDustFX);
}

void oCAIArrowBase::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    zCVob* read = arc.ReadObjectAs<zCVob>("vob");
    AssignVob(read);
    if (read) read->Release();
    collision = arc.ReadBool("collision");
    float fade = -1.0f;
    if (arc.ReadFloat("timeLeft", fade) && std::isfinite(fade)) timeLeft = std::min(fade, 1.0f);
    startDustFX = arc.ReadBool("startDustFX");
}

// ---- the shooter's arrow ----------------------------------------------------------------------

oCAIArrow::~oCAIArrow() { ReleaseLinks(); }

void oCAIArrow::ReleaseLinks() {
    if (arrow) arrow->Release();
    if (ownerNpc) ownerNpc->Release();
    if (target) target->Release();
    arrow = nullptr;
    ownerNpc = nullptr;
    target = nullptr;
}

void oCAIArrow::ReadChanceDistances(float& minDist, float& maxDist) {
    if (!s_distancesRead) {
        s_minDist = ScriptNumber("RANGED_CHANCE_MINDIST", 1000.0f);
        s_maxDist = ScriptNumber("RANGED_CHANCE_MAXDIST", 10000.0f);
        s_distancesRead = true;
    }
    minDist = s_minDist;
    maxDist = s_maxDist;
}

void oCAIArrow::ResetChanceDistances() { s_distancesRead = false; }

int oCAIArrow::HitChance(int c, float d, float minDist, float maxDist) {
    if (d <= minDist) {
        // At the shooter 100 %, at the near distance the shooter's own chance.
        if (minDist <= 0.0f) return c;
        return static_cast<int>(100.0f + static_cast<float>(c - 100) * d / minDist);
    }
    if (maxDist <= 0.0f) return 0;
    return static_cast<int>(static_cast<float>(c) * (1.0f - d / maxDist));
}

void oCAIArrow::SetupAIVob(zCVob* arrowVob, zCVob* shooterVob, zCVob* targetVob) {
    ClearCollided();
    ReleaseLinks();
    if (targetVob) targetVob->AddReference();
    target = targetVob;
    collision = 0;
    AssignVob(arrowVob);
    ownerNpc = zDYNAMIC_CAST<oCNpc>(shooterVob);
    if (ownerNpc) ownerNpc->AddReference();
    arrow = zDYNAMIC_CAST<oCItem>(arrowVob);
    if (arrow) arrow->AddReference();
    if (!arrowVob) return;

    zMATRIX4 hand = arrowVob->trafoOSToWS;
    if (shooterVob) {
        hand = shooterVob->GetHomeWorld() ? shooterVob->GetNodeWorldMatrix("ZS_RIGHTHAND") : shooterVob->trafoOSToWS;
        AddCollided(shooterVob);
    }
    arrowVob->PutToSleep(false);
    arrowVob->EnablePhysics(true);
    arrowVob->SetWorldMatrix(hand);
    zVECTOR3 velocity = TurnedAboutY(hand, -90.0f).GetAxisZ() * kSpeed;
    if (targetVob) {
        zVECTOR3 dir = targetVob->GetWorldPos() - arrowVob->GetWorldPos();
        if (dir.LengthSquared() > 0.0f) {
            dir = dir * (1.0f / std::sqrt(dir.LengthSquared()));
            arrowVob->FaceDirection(dir);
            arrowVob->SetWorldMatrix(TurnedAboutY(arrowVob->trafoOSToWS, 90.0f));
            velocity = dir * kSpeed;
        }
    }
    if (zCPhysicsBody* body = arrowVob->GetPhysicsBody()) {
        body->SetVelocity(velocity);
        body->SetGravityEnabled(false);
    }
    arrowVob->SetCollDetStat(true);
    arrowVob->SetCollDetDyn(true);
    if (arrow) arrow->AddFlags(oCItem::ITEM_INSLOT);
}

void oCAIArrow::HitVob(zCVob* hit, const zVECTOR3& point) {
    collision = 0;
    AddCollided(hit);
    hitAccepted = 1;
    if (arrow && hit) {
        auto* victim = zDYNAMIC_CAST<oCNpc>(hit);
        oCNpc* shooter = ownerNpc;
        if (!victim) {
            if (hit != static_cast<zCVob*>(shooter))
                hit->OnDamage(arrow, shooter, static_cast<float>(arrow->GetDamageTotal()), arrow->GetDamageTypeMask(),
                              arrow->GetWorldPos());
        } else if (victim != shooter) {
            float minDist = 1000.0f, maxDist = 10000.0f;
            ReadChanceDistances(minDist, maxDist);
            int chance = 100;
            if (shooter) {
                const float d = std::sqrt((shooter->GetWorldPos() - victim->GetWorldPos()).LengthSquared());
                const int c = shooter->QueryHitChance(shooter->QueryFightMode() == oCNpc::NPC_WEAPON_BOW ? 3 : 4);
                chance = HitChance(c, d, minDist, maxDist);
            }
            if (zRand() % 100 < chance) {
                oTDamageDescriptor desc;
                desc.damageMultiplier = 1.0f;
                desc.vobAttacker = shooter;
                desc.npcAttacker = shooter;
                desc.vobHit = arrow;
                desc.itemWeapon = arrow;
                desc.spellId = -1;
                desc.spellLevel = -1;
                desc.weaponKind = 4;
                desc.damageMode = 0x40;
                desc.damageTotal = static_cast<float>(arrow->GetDamageTotal());
                desc.locationHit = point;
                desc.directionFly = point;
                if (zCEventManager* events = victim->GetEventManager())
                    events->ReceiveMessage(new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, desc), victim);
                if (shooter)
                    shooter->SendPositionPerception(PERC_ASSESSFIGHTSOUND, shooter, arrow->GetWorldPos(), victim, true);
            } else {
                hitAccepted = 0;
            }
        }
    }
    AddCollided(arrow);
    done = 1;
    HandleContact(hit);
}

void oCAIArrow::OnCollision(zCCollisionReport* report) {
    if (!report) return;
    zCVob* hit = report->collObject1 ? report->collObject1->GetClientVob() : nullptr;
    HitVob(hit, report->contactPoint);
}

void oCAIArrow::UpdateAI(zCVob* host, int& removeHost) {
    oCAIArrowBase::UpdateAI(host, removeHost);
    if (removeHost) done = 1;
}

bool oCAIArrow::AcceptsCollisionWith(zCVob* other) {
    if ((ownerNpc && ownerNpc->IsAnyPlayer()) || !target) return !IsCollided(other);
    if (IsCollided(other)) return false;
    auto* npc = zDYNAMIC_CAST<oCNpc>(other);
    if (!npc || other == target) return true;
    return npc->IsCreatureGuild();
}

void oCAIArrow::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    oCAIArrowBase::WriteToArchive(arc);
    arc.WriteObject("arrow", arrow);
    arc.WriteObject("ownerNpc", ownerNpc);
}

void oCAIArrow::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    oCAIArrowBase::ReadFromArchive(arc);
    ClearCollided();
    ReleaseLinks();
    arrow = arc.ReadObjectAs<oCItem>("arrow");
    ownerNpc = arc.ReadObjectAs<oCNpc>("ownerNpc");
}
