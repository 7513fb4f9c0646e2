#include "game/ai/oAIVobMove.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTree.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oVob.h"

#include <algorithm>

zCLASS_DEFINITION_ABSTRACT(oCAISound, zCAIBase, 0, 0)
zCLASS_DEFINITION(oCAIVobMove, oCAISound, 0, 0)

oCAISound::~oCAISound() {
    if (soundActive && g_soundSystem) g_soundSystem->Halt(soundHandle);
    soundActive = false;
}

oCAIVobMove::~oCAIVobMove() {
    ClearTouching();
    if (owner) owner->Release();
}

void oCAIVobMove::ClearTouching() {
    std::vector<zCVob*> old;
    old.swap(touching);
    for (zCVob* v : old) v->Release();
}

void oCAIVobMove::AddTouchedVob(zCVob* other) {
    if (!other) return;
    other->AddReference();
    touching.push_back(other);
}

bool oCAIVobMove::IsTouching(const zCVob* other) const {
    return std::find(touching.begin(), touching.end(), other) != touching.end();
}

bool oCAIVobMove::AcceptsCollisionWith(zCVob* other) { return !IsTouching(other); }

void oCAIVobMove::UpdateAI(zCVob* host, int& removeHost) {
    (void)removeHost;
    if (!host) return;
    // Vobs it no longer touches may be hit again; the owner stays out.
    const std::vector<zCVob*>& now = host->GetTouchList();
    for (size_t i = 0; i < touching.size();) {
        zCVob* v = touching[i];
        if (v != owner && std::find(now.begin(), now.end(), v) == now.end()) {
            touching.erase(touching.begin() + static_cast<std::ptrdiff_t>(i));
            v->Release();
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
    if (newOwner) newOwner->AddReference();
    if (owner) owner->Release();
    vob = newVob;
    owner = newOwner;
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
        if (!ownerWorld) return;  // no home world found
        ownerWorld->InsertVob(vob);
    }
    zVECTOR3 place = position;
    if (oCVob* game = zDYNAMIC_CAST<oCVob>(vob)) game->SearchDropPosition(place, owner);  // no room: placed anyway

    vob->SetCollDet(false);
    vob->ClearWorldRotation();
    vob->SetWorldPos(place);
    vob->SetCollDet(true);
    vob->PutToSleep(false);

    if (orientation) {
        zMATRIX4 tilt;
        tilt.SetToAxisRotation(zVECTOR3(1, 0, 0), -angle);
        const zMATRIX4 m = *orientation * tilt;
        vob->EnablePhysics(true);
        zCPhysicsBody* body = vob->GetPhysicsBody();
        body->SetGravityEnabled(true);
        body->SetVelocity(m.GetAxisZ());
    } else {
        vob->EnablePhysics(false);
    }
}

void oCAIVobMove::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    arc.WriteObject("vob", vob);
    arc.WriteObject("owner", owner);
}

void oCAIVobMove::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    ClearTouching();
    if (owner) owner->Release();
    vob = arc.ReadObjectAs<zCVob>("vob");
    // The vob carries this AI and outlives it: no reference is kept on it.
    if (vob) vob->Release();
    owner = arc.ReadObjectAs<zCVob>("owner");
    AddTouchedVob(owner);
}
