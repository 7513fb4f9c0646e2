// The projectile AIs: flight, the first contact, the hit decision and the fade.
#include "game/combat/oAIArrow.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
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

// Feeds the fade curve in UpdateAI, which runs over half a sine wave.
constexpr float kPi = 3.14159265358979f;
// Measured on the timeLeft clock: at kFadePerMilli, 0.05 / 0.00005 gives 1000 ms until removal.
constexpr float kNpcStopTime = 0.05f;
constexpr int kMaterialMetal = 2;

// A script constant as a number; a float constant as it stands, an
// integer one by its value.
float ScriptNumber(const char* name, float fallback) {
    // Without a running game or a symbol of that name the fallback stands. A symbol that is
    // neither float nor int also ends at the fallback, because value starts out as it.
    zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(name) : nullptr;
    if (!symbol) return fallback;
    float value = fallback;
    if (symbol->GetType() == zPAR_TYPE_FLOAT) {
        symbol->GetFloatValue(value);
    } else if (symbol->GetType() == zPAR_TYPE_INT) {
        int number = 0;
        symbol->GetIntValue(number);
        value = static_cast<float>(number);
    }
    // A distance of 0 or less (or none at all) would divide by nothing.
    return std::isfinite(value) && value > 0.0f ? value : fallback;
}

// One wooden polygon in the contact is enough. Null entries and polygons without a material are
// skipped.
bool AnyWood(const std::vector<zCPolygon*>& polys) {
    for (const zCPolygon* poly : polys) {
        const zCMaterial* material = poly ? poly->GetMaterial() : nullptr;
        if (material && material->GetMatGroup() == zMAT_GROUP_WOOD) return true;
    }
    return false;
}

bool MeshHasWood(const zCVob* vob) {
    // Wood is looked for in program meshes. A vob with another kind of visual, or with none,
    // counts as not wooden, so nothing sticks in it.
    const auto* mesh = vob ? zDYNAMIC_CAST<zCProgMeshProto>(vob->GetVisual()) : nullptr;
    if (!mesh) return false;
    for (int i = 0; i < mesh->numSubMeshes; ++i) {
        const zCMaterial* material = mesh->subMeshes[static_cast<size_t>(i)].material;
        if (material && material->GetMatGroup() == zMAT_GROUP_WOOD) return true;
    }
    return false;
}

zMATRIX4 TurnedAboutY(const zMATRIX4& m, float degrees) {
    zMATRIX4 turn;
    turn.SetToAxisRotation(zVECTOR3(0, 1, 0), degrees);
    return m * turn;
}

}  // namespace

// ---- base -----------------------------------------------------------------------------------

oCAIArrowBase::~oCAIArrowBase() { oCAIArrowBase::BreakLinks(); }

// May run more than once: the list is emptied, RemoveTrail nulls its members and the handle is set
// to null, so a second call finds nothing left to release. The destructor relies on this after an
// earlier BreakLinks.
void oCAIArrowBase::BreakLinks() {
    ClearCollided();
    RemoveTrail();
    AssignVob(nullptr);
}

void oCAIArrowBase::HostVobRemovedFromWorld(zCVob* host, zCWorld* world) {
    (void)world;
    // The trail is a vob of its own in the world, so it has to be taken out when the arrow goes.
    // The removal of another vob leaves it alone.
    if (host == Vob()) RemoveTrail();
}

void oCAIArrowBase::RemoveTrail() {
    zCVob* trail = trailVob;
    zCPolyStrip* strip = trailStrip;
    // The members are nulled before the world is touched. Should detaching the trail lead back
    // into this function, it finds nothing and releases nothing twice.
    trailVob = nullptr;
    trailStrip = nullptr;
    if (trail) {
        if (zCWorld* world = trail->GetHomeWorld()) world->DetachVob(trail);
        trail->Release();
    }
    if (strip) strip->Release();
}

void oCAIArrowBase::CreateTrail(zCVob* arrowVob) {
    // A trail from an earlier launch is given back first, otherwise the assignments below would
    // lose its two references.
    RemoveTrail();
    auto* strip = new zCPolyStrip();
    strip->AllocSegments(64);
    strip->SetCamAlign(zCPolyStrip::zCAM_ALIGN_STRIP);
    strip->SetFadeRate(0.3f);
    strip->SetNoBoxGrowth(1);
    if (zCMaterial* material = strip->GetMaterial()) {
        material->SetTexture(zSTRING("ARROWSTRIP.TGA"));
        material->SetAlphaBlendFunc(2);  // BLEND
        zRGBA color = material->GetColor();
        color.alpha = 255;
        material->SetColor(color);
        material->texAniState.aniFPS = 10.0f / 1000.0f;
        material->SetFlag(zCMaterial::FLAG_PROJECTILE_TRAIL, true);
    }
    trailTimer = kTrailStepMillis;
    auto* trail = new zCVob();
    trail->SetDontWriteIntoArchive(true);
    trail->SetVisual(strip);
    // The references that came with new pass to the members, so there is no Release here;
    // RemoveTrail gives both back.
    trailStrip = strip;
    trailVob = trail;
    zCWorld* world = arrowVob ? arrowVob->GetHomeWorld() : nullptr;
    // Without a world the band is created but not inserted. It stays owned by the members and is
    // freed in the same way.
    if (!world) return;
    trail->SetWorldMatrix(arrowVob->trafoOSToWS);
    // Moves the band from the arrow's origin to the upper Z side of its bounding box.
    trail->MoveAlongLocalAxes(zVECTOR3(0, 0, arrowVob->GetLocalBBox().maxs.z));
    world->InsertVobBelow(trail, arrowVob);
}

void oCAIArrowBase::StartDust() {
    zCWorld* world = Vob() ? Vob()->GetHomeWorld() : nullptr;
    if (!world) return;
    // An open movement phase is closed before the arrow's position is read for the dust.
    if (Vob()->IsInMovementPhase()) Vob()->FinishMovementPhase();
    auto* dust = new zCParticleFX();
    auto* carrier = new zCVob();
    // The dust carrier takes no part in collisions, so the arrow and other vobs do not bump into
    // it.
    carrier->SetCollDet(false);
    carrier->SetWorldPos(Vob()->GetWorldPos());
    carrier->SetVisual(dust);
    carrier->SetDontWriteIntoArchive(true);
    if (dust->AssignEmitterByName(zSTRING("PFX_DUST"), 1)) {
        if (zTPFXEmitterDef* def = dust->GetEmitter()) {
            def->startSize[0] *= 0.5f;
            def->startSize[1] *= 0.5f;
        }
        dust->EmitParticles();
    }
    world->InsertVob(carrier);
    // Unlike the trail, the dust is not tracked by this AI: both references from new end here and
    // no member points to it.
    carrier->Release();
    dust->Release();
}

// Callers check Vob() first; it is used here without a test.
void oCAIArrowBase::Stick() {
    Vob()->SetCollDetStat(false);
    Vob()->SetCollDetDyn(false);
    Vob()->EnablePhysics(false);
    // SetupAIVob turns the arrow so that its flight runs along its negative X axis. The shift by
    // -kStickDepth along X therefore pushes it further in by 15 units.
    Vob()->ShiftWorldPos(Vob()->trafoOSToWS.GetAxisX() * -kStickDepth);
}

void oCAIArrowBase::ClearCollided() { collided.clear(); }

void oCAIArrowBase::AddCollided(zCVob* other) {
    // Null and vobs already listed are dropped, so a vob is entered once however often it is
    // touched.
    if (!other || IsCollided(other)) return;
    collided.emplace_back(other);
}

bool oCAIArrowBase::IsCollided(const zCVob* other) const {
    // A handle whose vob is gone reads null. Without this test a null argument would match such a
    // handle and count as already hit.
    if (!other) return false;
    for (const zCVobHandle& handle : collided)
        if (handle.Get() == other) return true;
    return false;
}

void oCAIArrowBase::AssignVob(zCVob* newVob) { vobLink.Set(newVob); }

void oCAIArrowBase::UpdateAI(zCVob* host, int& removeHost) {
    (void)host;
    if (trailStrip && Vob()) {
        // The timer is reset, not carried over: a frame of 250 ms adds one trail point, not two.
        trailTimer -= ztimer.frameMillis;
        if (trailTimer <= 0.0f) {
            trailTimer = kTrailStepMillis;
            trailStrip->AddCenterPoint(Vob()->GetWorldPos());
        }
    }
    // Whatever the caller passed in is overwritten; from here on the fade clock alone decides.
    removeHost = 0;
    // HandleContact sets both flags and this step clears them, so several contacts between two
    // updates raise dust once.
    if (collision) {
        collision = 0;
        if (startDustFX) StartDust();
        startDustFX = 0;
    }
    // Exactly -1 means that no contact has started the clock yet. Once running, a frame of 20 ms
    // takes off 0.001.
    if (timeLeft != -1.0f) {
        timeLeft -= ztimer.frameMillis * kFadePerMilli;
        if (timeLeft <= 0.0f) removeHost = 1;
        if (Vob()) {
            // Half a sine wave gives a soft start and end: timeLeft 1.0 yields alpha 1, 0.5 yields
            // 0.5 and 0 yields 0. At kNpcStopTime the alpha is already below 0.01, so an arrow
            // stopped by an NPC practically disappears at once.
            Vob()->SetVisualAlpha((std::sin(timeLeft * kPi - kPi / 2.0f) + 1.0f) * 0.5f);
            Vob()->SetVisualAlphaEnabled(true);
        }
    }
    if (removeHost) RemoveTrail();
}

void oCAIArrowBase::HandleContact(zCVob* other, const std::vector<zCPolygon*>* levelPolys) {
    startDustFX = 1;
    if (!Vob()) return;
    Vob()->PutToSleep(false);
    // The first contact starts the clock. Later ones leave it running, so a bouncing arrow does
    // not extend its life.
    if (timeLeft == -1.0f) timeLeft = 1.0f;
    if (levelPolys) {
        // A set collision flag means a contact was already handled since the last update; the
        // arrow then does not stick a second time and is not pushed in deeper.
        if (!collision && AnyWood(*levelPolys)) Stick();
        for (size_t i = 0; i < levelPolys->size(); ++i) {
            zCPhysicsBody* body = Vob()->GetPhysicsBody();
            body->SetGravityEnabled(true);
            // The damping applies once per polygon touched: three polygons leave 0.8 * 0.8 * 0.8 =
            // 0.512 of the speed, about 1024 of the initial 2000.
            body->SetVelocity(body->GetVelocity() * 0.8f);
        }
    } else if (auto* npc = zDYNAMIC_CAST<oCNpc>(other)) {
        oCItem* armor = npc->QueryArmor();
        const bool metal = armor && armor->GetSoundMaterial() == kMaterialMetal;
        // An arrow that failed its hit roll against metal armour keeps its physics and bounces
        // off. In the other cases the NPC stops it, even when the roll failed. This reads
        // hitAccepted, so HitVob has to run before.
        if (!(metal && !hitAccepted)) {
            Vob()->EnablePhysics(false);
            // Shortens the fade to one second. A clock at or below 0.1 is left as it is, so that a
            // nearly finished fade, say 0.02, is not lengthened.
            if (timeLeft > 0.1f) timeLeft = kNpcStopTime;
        }
    } else if (other && !collision && MeshHasWood(other)) {
        Stick();
    }
    // SetupAIVob launches the arrow without gravity; from the first contact on it may fall.
    Vob()->GetPhysicsBody()->SetGravityEnabled(true);
    // Set last, because the wood checks above need the state from before this contact.
    collision = 1;
}

void oCAIArrowBase::OnCollision(zCCollisionReport* report) {
    // A contact without details still starts the dust and the fade.
    if (!report || !report->collObject1) {
        HandleContact(nullptr, nullptr);
        return;
    }
    if (auto* level = dynamic_cast<zCCollObjectLevelPolys*>(report->collObject1))
        HandleContact(nullptr, &level->polyList);
    else HandleContact(report->collObject1->GetClientVob(), nullptr);
}

void oCAIArrowBase::WriteToArchive(zCArchiver& arc) {
    // The flight state belongs to savegames; other archives get no entries, and ReadFromArchive
    // makes the same test.
    if (!arc.InSaveGame()) return;
    arc.WriteObject("vob", Vob());
    arc.WriteBool("collision", collision);
    arc.WriteFloat("timeLeft", timeLeft);
    arc.WriteBool("startDustFX", startDustFX);
}

void oCAIArrowBase::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    zCVob* read = arc.ReadObjectAs<zCVob>("vob");
    AssignVob(read);
    if (read) read->Release();  // held by the archive's owner, watched here
    collision = arc.ReadBool("collision");
    float fade = -1.0f;
    // A value that is missing or not finite leaves the clock unchanged. A stored 3.0 is cut to
    // 1.0, the start of a fade, while -1 passes through and still means not fading.
    if (arc.ReadFloat("timeLeft", fade) && std::isfinite(fade)) timeLeft = std::min(fade, 1.0f);
    startDustFX = arc.ReadBool("startDustFX");
    RemoveTrail();  // no trail comes back
    // After a damaged read the links are dropped as a whole rather than kept half restored.
    if (arc.IsDamaged()) BreakLinks();
}

// ---- the shooter's arrow ----------------------------------------------------------------------

oCAIArrow::~oCAIArrow() { ReleaseLinks(); }

// The handle stores a plain vob, so the type is checked at each call. The result is null once the
// vob is gone, and callers have to test it.
oCItem* oCAIArrow::Arrow() const { return zDYNAMIC_CAST<oCItem>(arrowLink.Get()); }
oCNpc* oCAIArrow::Shooter() const { return zDYNAMIC_CAST<oCNpc>(ownerLink.Get()); }

void oCAIArrow::BreakLinks() {
    ReleaseLinks();
    oCAIArrowBase::BreakLinks();
}

// Kept apart from the virtual BreakLinks so that the destructor can call it directly; the base
// destructor then clears the rest.
void oCAIArrow::ReleaseLinks() {
    arrowLink.Clear();
    ownerLink.Clear();
    targetLink.Clear();
}

void oCAIArrow::ReadChanceDistances(float& minDist, float& maxDist) {
    // The first call fixes both distances for the rest of the run, fallbacks included. A later
    // change of the script constants has no effect.
    if (!s_distancesRead) {
        s_minDist = ScriptNumber("RANGED_CHANCE_MINDIST", 1000.0f);
        s_maxDist = ScriptNumber("RANGED_CHANCE_MAXDIST", 10000.0f);
        s_distancesRead = true;
    }
    minDist = s_minDist;
    maxDist = s_maxDist;
}

bool oCAIArrow::s_distancesRead = false;
float oCAIArrow::s_minDist = 1000.0f;
float oCAIArrow::s_maxDist = 10000.0f;

// With c = 60 and distances 1000 and 10000: d = 500 gives 100 - 40 * 0.5 = 80, d = 1000 gives 60,
// d = 5000 gives 60 * 0.5 = 30 and d = 10000 gives 0. Further away the result turns negative;
// callers must not expect a clamped percentage.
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
    targetLink.Set(targetVob);
    collision = 0;
    AssignVob(arrowVob);
    ownerLink.Set(zDYNAMIC_CAST<oCNpc>(shooterVob));
    arrowLink.Set(zDYNAMIC_CAST<oCItem>(arrowVob));
    oCItem* arrow = Arrow();
    // Without an arrow the old links are already replaced, but nothing is launched.
    if (!arrowVob) return;

    zMATRIX4 hand = arrowVob->trafoOSToWS;
    if (shooterVob) {
        // The hand node's world matrix is asked for when the shooter is in a world; otherwise the
        // shooter's own matrix serves. With no shooter the arrow starts where it stands.
        hand = shooterVob->GetHomeWorld() ? shooterVob->GetNodeWorldMatrix("ZS_RIGHTHAND") : shooterVob->trafoOSToWS;
        // The arrow starts inside the shooter's reach. Listing the shooter makes
        // AcceptsCollisionWith turn that contact down.
        AddCollided(shooterVob);
    }
    arrowVob->PutToSleep(false);
    arrowVob->EnablePhysics(true);
    arrowVob->SetWorldMatrix(hand);
    // The direction for a shot without a target, taken from the hand. It also stays in force when
    // the target sits exactly at the arrow's position.
    zVECTOR3 velocity = TurnedAboutY(hand, -90.0f).GetAxisZ() * kSpeed;
    if (targetVob) {
        zVECTOR3 dir = targetVob->GetWorldPos() - arrowVob->GetWorldPos();
        // A zero distance has no direction and would divide by zero below.
        if (dir.LengthSquared() > 0.0f) {
            dir = dir * (1.0f / std::sqrt(dir.LengthSquared()));
            arrowVob->FaceDirection(dir);
            // FaceDirection aims the arrow's Z axis, but the projectile flies along its X axis,
            // hence the quarter turn. Stick depends on this orientation.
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
    // OnCollision ignores contacts in which the arrow's side is not a projectile object, so
    // without this kind no hit would be handled.
    arrowVob->SelectCollObjectKind(&zCCollObjectProjectile::kind);
    if (arrow) arrow->AddFlags(oCItem::ITEM_INSLOT);
    CreateTrail(arrowVob);
}

void oCAIArrow::HitVob(zCVob* hit, const zVECTOR3& point) {
    oCItem* arrow = Arrow();
    collision = 0;
    // Entered before the damage goes out, so that AcceptsCollisionWith refuses the same vob from
    // now on and it is not struck twice.
    AddCollided(hit);
    // Counts as accepted unless the roll below fails; contacts without an NPC keep this value.
    hitAccepted = 1;
    if (arrow && hit) {
        auto* victim = zDYNAMIC_CAST<oCNpc>(hit);
        oCNpc* shooter = Shooter();
        if (!victim) {
            if (hit != static_cast<zCVob*>(shooter))
                hit->OnDamage(arrow, shooter, static_cast<float>(arrow->GetDamageTotal()), arrow->GetDamageTypeMask(),
                              arrow->GetWorldPos());
        } else if (victim != shooter) {
            float minDist = 1000.0f, maxDist = 10000.0f;
            ReadChanceDistances(minDist, maxDist);
            // Stays at 100 when there is no NPC shooter, and the roll then always succeeds.
            int chance = 100;
            if (shooter) {
                // Distance and fight mode are taken at the moment of impact, not at launch: a
                // shooter who has moved or changed weapons since is judged by the new state.
                const float d = std::sqrt((shooter->GetWorldPos() - victim->GetWorldPos()).LengthSquared());
                const int c = shooter->QueryHitChance(shooter->QueryFightMode() == oCNpc::NPC_WEAPON_BOW ? 3 : 4);
                chance = HitChance(c, d, minDist, maxDist);
            }
            // The remainder lies below 100, so a chance of 80 accepts 0 to 79.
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
                // The damage is not applied here but sent to the victim as a message with its own
                // copy of the descriptor's data.
                if (zCEventManager* events = victim->GetEventManager())
                    events->ReceiveMessage(new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, desc), victim);
                if (shooter)
                    shooter->SendPositionPerception(PERC_ASSESSFIGHTSOUND, shooter, arrow->GetWorldPos(), victim, true);
            } else {
                // A failed roll sends neither damage nor the fight sound. HandleContact reads the
                // flag next to decide about bouncing off metal.
                hitAccepted = 0;
            }
        }
    }
    AddCollided(arrow);
    done = 1;
}

void oCAIArrow::OnCollision(zCCollisionReport* report) {
    collision = 0;
    // The arrow must be the first object of the report; other reports are dropped without sound,
    // damage or fade.
    if (!report || !dynamic_cast<zCCollObjectProjectile*>(report->collObject0)) return;
    // The contact may end this AI's links (a damage message kills the
    // shooter's victim, a perception runs script).
    AddReference();
    StartCollisionSound(Arrow(), *report);
    // A vob is passed on for character contacts. For the level and other objects HitVob gets null,
    // deals no damage and still marks the shot as done.
    zCVob* hit =
        dynamic_cast<zCCollObjectCharacter*>(report->collObject1) ? report->collObject1->GetClientVob() : nullptr;
    HitVob(hit, report->contactPoint);
    // Runs after HitVob because the base reaction needs the fresh hitAccepted.
    oCAIArrowBase::OnCollision(report);
    Release();
}

void oCAIArrow::UpdateAI(zCVob* host, int& removeHost) {
    oCAIArrowBase::UpdateAI(host, removeHost);
    // Until the fade has run out, the base class has done all the work for this frame.
    if (!removeHost) return;
    done = 1;
    // The projectile's life ends: the AI lets go of it and of everyone.
    AddReference();
    // Fetched and held before BreakLinks, which clears the handle behind Vob().
    zCVob* carrier = Vob();
    if (carrier) carrier->AddReference();
    BreakLinks();
    if (carrier) {
        // The vob may carry another AI by now, which must stay. Detaching can drop the vob's
        // reference to this AI, which the AddReference above outlasts.
        if (carrier->GetAI() == this) carrier->AttachAI(nullptr);
        carrier->Release();
    }
    Release();
}

bool oCAIArrow::AcceptsCollisionWith(zCVob* other) {
    oCNpc* shooter = Shooter();
    zCVob* target = Target();
    // A player's arrow, or one without a living target link, may hit whatever it has not touched
    // yet.
    if ((shooter && shooter->IsAnyPlayer()) || !target) return !IsCollided(other);
    if (IsCollided(other)) return false;
    auto* npc = zDYNAMIC_CAST<oCNpc>(other);
    // An NPC's aimed arrow stops at objects and at its target, but flies through other NPCs unless
    // they belong to a creature guild. Bystanders are thus spared.
    if (!npc || other == target) return true;
    return npc->IsCreatureGuild();
}

void oCAIArrow::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    oCAIArrowBase::WriteToArchive(arc);
    arc.WriteObject("arrow", Arrow());
    arc.WriteObject("ownerNpc", Shooter());
}

// Reads the entries in the order they were written. The target is not among them, so a loaded
// arrow follows the untargeted rule of AcceptsCollisionWith.
void oCAIArrow::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    oCAIArrowBase::ReadFromArchive(arc);
    ClearCollided();
    ReleaseLinks();
    oCItem* readArrow = arc.ReadObjectAs<oCItem>("arrow");
    arrowLink.Set(readArrow);
    if (readArrow) readArrow->Release();
    oCNpc* readOwner = arc.ReadObjectAs<oCNpc>("ownerNpc");
    ownerLink.Set(readOwner);
    if (readOwner) readOwner->Release();
    // The base has tested its own part already; this catches damage found while reading the arrow
    // and the owner.
    if (arc.IsDamaged()) BreakLinks();
}
