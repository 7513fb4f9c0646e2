/*
 * Moves an object that was put down or thrown, and swaps a torch for a burnt-out item once it lies
 * under water. Init attaches the AI, places the object and enters the owner as the first touched
 * vob. UpdateAI later thins that list, and AcceptsCollisionWith turns down whatever is still on
 * it. The torch variant runs its water test ahead of the shared step and reports a burnt-out torch
 * through removeHost. Apart from Init, the vob pointer is set only from a host whose AI is this
 * one.
 */
#include "game/ai/oAIVobMove.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTree.h"
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oVob.h"
#include "game/session/oWorld.h"

#include <algorithm>

zCLASS_DEFINITION(oCAIVobMove, oCAISound, 0, 0)
zCLASS_DEFINITION(oCAIVobMoveTorch, oCAIVobMove, 0, 0)

oCAIVobMove::~oCAIVobMove() { BreakLinks(); }

// Must cope with links that are already empty: the destructor calls it, and a damaged load runs it
// twice.
void oCAIVobMove::BreakLinks() {
    ClearTouching();
    ownerLink.Clear();
    vob = nullptr;
}

void oCAIVobMove::HostVobAddedToWorld(zCVob* host, zCWorld* world) {
    (void)world;
    if (host && host->GetAI() == this) vob = host;
}

void oCAIVobMove::OnCollision(zCCollisionReport* report) {
    if (!report) return;
    StartCollisionSound(vob, *report);
    if (vob) BroadcastQuietSound(vob, ownerLink.Get());
}

void oCAIVobMove::ClearTouching() { touching.clear(); }

void oCAIVobMove::AddTouchedVob(zCVob* other) {
    if (!other) return;
    if (!IsTouching(other)) touching.emplace_back(other);
}

bool oCAIVobMove::IsTouching(const zCVob* other) const {
    // Null has to be turned away here, since a handle that has lost its vob would otherwise match
    // it.
    if (!other) return false;
    for (const zCVobHandle& handle : touching)
        if (handle.Get() == other) return true;
    return false;
}

// Null is never on the list, so it is accepted.
bool oCAIVobMove::AcceptsCollisionWith(zCVob* other) { return !IsTouching(other); }

void oCAIVobMove::UpdateAI(zCVob* host, int& removeHost) {
    (void)removeHost;
    if (!host) return;
    if (host->GetAI() == this) vob = host;
    // Vobs it no longer touches may be hit again; the owner stays out.
    const std::vector<zCVob*>& now = host->GetTouchList();
    zCVob* owner = ownerLink.Get();
    for (size_t i = 0; i < touching.size();) {
        zCVob* v = touching[i].Get();
        // Entries whose vob is gone are dropped too. With {owner, A, B} listed and only B in the
        // touch list, the owner stays, A is erased at index 1, and B slides into index 1 and
        // stays; hence no ++i after an erase.
        if (!v || (v != owner && std::find(now.begin(), now.end(), v) == now.end())) {
            touching.erase(touching.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (!host->GetPhysicsEnabled()) host->PutToSleep(true);
}

void oCAIVobMove::Init(zCVob* newVob, zCVob* newOwner, const zVECTOR3& position, float angle, float speed,
                       const zMATRIX4* orientation) {
    (void)speed;
    ClearTouching();
    vob = newVob;
    ownerLink.Set(newOwner);
    zCVob* owner = newOwner;
    if (!vob) return;

    // Hanging below an NPC in the tree (held in a slot): it leaves the NPC.
    if (zCWorld* world = vob->GetHomeWorld()) {
        zCTree_Vob* node = vob->GetGlobalVobTreeNode();
        zCTree_Vob* parent = node ? node->GetParent() : nullptr;
        if (parent && zDYNAMIC_CAST<oCNpc>(parent->GetData())) world->ReparentVobSubtree(vob, nullptr);
    }
    if (vob->GetAI() != this) vob->AttachAI(this);
    AddTouchedVob(owner);

    if (!vob->GetHomeWorld()) {
        zCWorld* ownerWorld = owner ? owner->GetHomeWorld() : nullptr;
        // The AI stays attached with its owner recorded, but the object is neither placed nor set
        // moving.
        if (!ownerWorld) return;  // no home world found
        ownerWorld->InsertVob(vob);
    }
    // A working copy, because the search may shift it. A vob that is no oCVob skips the search and
    // the warning and keeps the wanted position.
    zVECTOR3 place = position;
    // Without room the object is placed where it was wanted all the same.
    if (oCVob* game = zDYNAMIC_CAST<oCVob>(vob); game && !game->SearchDropPosition(place, owner))
        zERR_WARNING("U:VOBAI:Not enough space");

    // Collision detection stays off while rotation and position change, and comes back only at the
    // final place.
    vob->SetCollDet(false);
    vob->ClearWorldRotation();
    vob->SetWorldPos(place);
    vob->SetCollDet(true);
    vob->PutToSleep(false);

    if (orientation) {
        zMATRIX4 tilt;
        tilt.SetToAxisRotation(zVECTOR3(1, 0, 0), -angle);
        // The tilt acts in the object's own axes. With an identity orientation and an angle of 30,
        // the Z axis becomes about (0, 0.5, 0.87), which is used directly as the velocity.
        const zMATRIX4 m = *orientation * tilt;
        vob->EnablePhysics(true);
        zCPhysicsBody* body = vob->GetPhysicsBody();
        body->SetGravityEnabled(true);
        body->SetVelocity(m.GetAxisZ());
    } else {
        // Put down, not thrown: as long as physics stays off, the next UpdateAI sends the object
        // to sleep.
        vob->EnablePhysics(false);
    }
}

void oCAIVobMove::WriteToArchive(zCArchiver& arc) {
    // Reading has the same condition and the same entry order; change both together.
    if (!arc.InSaveGame()) return;
    arc.WriteObject("vob", vob);
    arc.WriteObject("owner", ownerLink.Get());
}

void oCAIVobMove::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    BreakLinks();
    // The entry names the host, which hands itself over when it steps or
    // enters its world; an entry read here may not outlive the archive.
    if (zCVob* named = arc.ReadObjectAs<zCVob>("vob")) named->Release();
    zCVob* owner = arc.ReadObjectAs<zCVob>("owner");
    ownerLink.Set(owner);
    AddTouchedVob(owner);
    // The read handed over a reference, given back only after the handle and the touched list have
    // taken the owner.
    if (owner) owner->Release();
    if (arc.IsDamaged()) BreakLinks();
}

// ---- torch ---------------------------------------------------------------------------------------

void oCAIVobMoveTorch::Init(zCVob* newVob, zCVob* newOwner, const zVECTOR3& position, float angle, float speed,
                            const zMATRIX4* orientation) {
    oCAIVobMove::Init(newVob, newOwner, position, angle, speed, orientation);
}

void oCAIVobMoveTorch::UpdateAI(zCVob* host, int& removeHost) {
    // The water test works on vob and runs before the base step would set it.
    if (host && host->GetAI() == this) vob = host;
    // Burning out may drop the last reference to this AI.
    AddReference();
    const bool burnedOut = ExtinguishIfUnderWater();
    oCAIVobMove::UpdateAI(host, removeHost);
    // A removal already asked for is kept; burning out can only add one.
    if (!removeHost) removeHost = burnedOut ? 1 : 0;
    Release();
}

bool oCAIVobMoveTorch::ExtinguishIfUnderWater() {
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    if (!world) return false;
    const zVECTOR3 pos = vob->GetWorldPos();
    // Starts at the top of the bounding box: with the top at y = 50 the ray ends at y = 1050, so a
    // surface at 1000 counts and one at 1100 does not.
    const zVECTOR3 start(pos.x, vob->GetBBox3DWorld().maxs.y, pos.z);
    // The surface is seen from below: water polygons count, from both sides.
    const int flags = zTRACERAY_POLY_NEAREST | zTRACERAY_POLY_TEST_WATER | zTRACERAY_POLY_2SIDED;
    if (!world->RayCastNearestIgnoring(start, zVECTOR3(0, kWaterReach, 0), vob, flags)) return false;
    const zTTraceRayReport& hit = world->GetTraceRayReport();
    // Only a polygon without a vob counts, and only the nearest hit is looked at, so a solid
    // ceiling between torch and water keeps the torch burning.
    const zCMaterial* material = hit.foundPoly && !hit.foundVob ? hit.foundPoly->GetMaterial() : nullptr;
    if (!material || material->GetMatGroup() != zMAT_GROUP_WATER) return false;
    BurnOut();
    return true;
}

void oCAIVobMoveTorch::BurnOut() {
    zCVob* torch = vob;
    zCWorld* world = torch ? torch->GetHomeWorld() : nullptr;
    if (!world) return;
    // Keeps the torch alive while it is taken out of the owner's slot.
    torch->AddReference();
    // Pose and motion are copied before the slot is emptied, so the burnt item starts from the
    // values the torch had until then.
    const zMATRIX4 matrix = torch->trafoOSToWS;
    const zVECTOR3 velocity = torch->GetMotionVelocity();
    if (auto* npc = zDYNAMIC_CAST<oCNpc>(ownerLink.Get()); npc && npc->GetHomeWorld()) {
        if (oCNpcSlot* slot = npc->GetInvSlot(torch)) npc->RemoveFromSlot(slot, 0);
    }
    auto* game = zDYNAMIC_CAST<oCWorld>(world);
    // Index 0 is a valid symbol; only a negative one means not found, and then a warning is given
    // and no item is created.
    const bool known = ogame && ogame->GetGameParser().FindSymbolIndex(kBurnedInstance) >= 0;
    if (!known) zERR_WARNING(zSTRING("U: VOBAI: no item \"") + kBurnedInstance + "\" for a torch gone out");
    if (zCVob* burned = game && known ? game->CreateVobFromInstance(oCWorld::kKindItem, kBurnedInstance) : nullptr) {
        burned->SetCollDet(false);
        burned->SetWorldMatrix(matrix);
        if (!burned->GetHomeWorld()) world->InsertVob(burned);
        burned->EnablePhysics(true);
        burned->PutToSleep(false);
        burned->GetPhysicsBody()->SetVelocity(velocity);
        burned->SetCollDet(true);
        burned->Release();
    }
    torch->Release();
}
