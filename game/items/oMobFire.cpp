/*
 * Turns a fire's state into flames in the world. Fire damage and state changes by users both end
 * up in OnTrigger and OnUntrigger, whose tests of state make a repeated call harmless.
 * DeleteEffects takes the tree away but leaves state at 1, and PlaceEffects relies on that to
 * light the fire again.
 */
#include "game/items/oMobFire.h"

#include "engine/foundation/zArchiver.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"

zCLASS_DEFINITION(oCMobFire, oCMobInter, 0, 2)

oCMobFire::~oCMobFire() {
    if (fireVobtree) fireVobtree->Release();
}

void oCMobFire::WriteToArchive(zCArchiver& arc) {
    WriteInterSection(arc);
    arc.WriteGroupBegin("Fire");
    arc.WriteString("fireSlot", fireSlot);
    arc.WriteString("fireVobtreeName", fireVobtreeName);
    // A savegame keeps whether the fire burns (its flames are lit anew
    // once the world is loaded); a world file holds the fire out.
    if (arc.InSaveGame()) arc.WriteBool("fireBurning", state == 1 ? 1 : 0);
    arc.WriteGroupEnd("Fire");
}

void oCMobFire::ReadFromArchive(zCArchiver& arc) {
    ReadInterSection(arc);
    arc.ReadString("fireSlot", fireSlot);
    arc.ReadString("fireVobtreeName", fireVobtreeName);
    int burning = 0;
    if (arc.InSaveGame() && arc.ReadBool("fireBurning", burning) && burning) {
        // The base section stores 0 for a fire in use, so this flag brings such a fire back as
        // well. Just the numbers change here; the tree comes with PlaceEffects.
        state = stateTarget = 1;
        direction = 2;
    }
}

zMATRIX4 oCMobFire::SlotMatrix() {
    zMATRIX4 slot = trafoOSToWS;
    slot.SetPosition(GetNodeWorldMatrix(fireSlot).GetPosition());
    return slot;
}

void oCMobFire::OnTrigger(zCVob* other, zCVob* instigator) {
    (void)instigator;
    if (state != 0) return;
    state = stateTarget = 1;
    zCWorld* world = GetHomeWorld();
    if (!world) return;
    const bool phase = other && other->IsInMovementPhase();
    // A movement phase of the triggering vob is closed before the tree enters the world and
    // reopened at the end. A return added in between would leave it closed.
    if (phase) other->FinishMovementPhase();
    if (fireVobtree) {
        if (!fireVobtree->GetHomeWorld()) world->InsertVobBelow(fireVobtree, this);
        fireVobtree->SetWorldPos(SlotMatrix().GetPosition());
    } else {
        if (fireVobtreeName.IsEmpty()) fireVobtreeName = "FIRETREE_SMALL.VLK";
        // A missing or damaged tree leaves the fire lit without it.
        if (zCVob* root = world->ImportVobSubtree(fireVobtreeName, nullptr, 0)) {
            // This reference belongs to fireVobtree; RemoveTree or the destructor gives it back.
            root->AddReference();
            world->MoveVobSubtreeTo(root, this);
            root->SetWorldPos(SlotMatrix().GetPosition());
            fireVobtree = root;
        }
    }
    if (phase) other->StartMovementPhase();
}

void oCMobFire::RemoveTree() {
    if (!fireVobtree) return;
    if (fireVobtree->GetHomeWorld()) fireVobtree->LeaveWorldWithSubtree();
    fireVobtree->Release();
    fireVobtree = nullptr;
}

void oCMobFire::OnUntrigger(zCVob* other, zCVob* instigator) {
    (void)other, (void)instigator;
    if (state != 1) return;
    RemoveTree();
    state = stateTarget = 0;
}

void oCMobFire::OnDamage(zCVob* other, zCVob* inflictor, float damage, int damageType, const zVECTOR3& hit) {
    (void)hit;
    // The type is a bit mask: 10 (8 + 2) contains the fire bit and passes, 2 does not.
    if (!(damageType & kFireDamageBit) || damage <= 0.0f) return;
    if (zCEventManager* manager = GetEventManager()) manager->OnTrigger(other, inflictor);
}

void oCMobFire::OnEndStateChange(oCNpc* npc, int from, int to) {
    // UpdateStateChange stores the new state after this call, so OnTrigger still finds 0 and
    // OnUntrigger still finds 1.
    if (to == 1) OnTrigger(this, npc);
    else if (to == 0) OnUntrigger(this, npc);
    if (from < to || (from == 1 && to == 0)) SendCallOnStateFunc(npc, to);
}

void oCMobFire::DeleteEffects() {
    if (state == 1) RemoveTree();
}

void oCMobFire::PlaceEffects() {
    if (state != 1) return;
    // With state still 1, OnTrigger would return at once.
    state = 0;
    OnTrigger(this, this);
}
