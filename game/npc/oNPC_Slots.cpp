// oCNpc: body slots and the NPC's hooks into its inventory. A slot either
// shows an inventory item on the model node of its name, or holds a world
// object that follows that node every frame.
#include "engine/mesh/zModel.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIVobMove.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>

// One flag for all NPCs, up only while PutInSlot drops the old content of a slot to make room for
// another vob.
bool oCNpc::s_slotExchange = false;

namespace {

constexpr uint32_t kVobFlagInSlot = 1u << 5;

// Prefers the vob's own world and falls back to the session's. The result is null when there is
// neither, so callers must test it.
oCWorld* GameWorldOf(const zCVob* vob) {
    if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(vob->GetHomeWorld())) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

bool IsBurningTorch(const zCVob* vob) { return vob && vob->GetObjectName() == oCNpc::kBurningTorch; }

// A null visual clears the node. Without a model or a node of that name nothing happens.
void ShowOnNode(oCNpc& npc, const zSTRING& node, zCVisual* visual) {
    zCModel* model = npc.FetchModel();
    if (!model) return;
    if (zCModelNodeState* state = model->FindNodeByName(node)) model->AttachVisualToNode(state, visual);
}

}  // namespace

void oCNpc::CreateInvSlot(const zSTRING& name) {
    // From 16 slots on, a full list grows by half: 16 makes room for 24, 24 for 36.
    if (bodySlots.size() >= 16 && bodySlots.capacity() == bodySlots.size())
        bodySlots.reserve(bodySlots.size() + bodySlots.size() / 2);
    bodySlots.push_back(new oCNpcSlot(name));
}

oCNpcSlot* oCNpc::GetInvSlot(const zCVob* vob) const {
    // Empty slots hold a null vob, so without this test a null argument would match the first of
    // them.
    if (!vob) return nullptr;
    for (oCNpcSlot* slot : bodySlots)
        if (slot->vob == vob) return slot;
    return nullptr;
}

void oCNpc::PutInSlot(const zSTRING& slotName, zCVob* vob, bool inInventory) {
    PutInSlot(QuerySlot(slotName), vob, inInventory);
}

// Putting in the vob the slot already holds skips the exchange and the world lists but still
// renews its flags, visual and position. RestoreSlotsAfterSave relies on this to bring a kept vob
// back into the world.
void oCNpc::PutInSlot(oCNpcSlot* slot, zCVob* vob, bool inInventory) {
    if (!slot || !vob) return;
    if (slot->vob && slot->vob != vob) {
        oCNpcSlot* right = QuerySlot("ZS_RIGHTHAND");
        if (IsBurningTorch(slot->vob) && slot->name == "ZS_LEFTHAND" && right && !right->vob) {
            // The burning torch goes to the free right hand instead of the floor.
            zCVob* torch = slot->vob;
            // RemoveFromSlot gives up the slot's hold on the torch, so this reference keeps it
            // alive until the right hand has taken it.
            torch->AddReference();
            RemoveFromSlot(slot, 0);
            PutInSlot(right, torch, false);
            torch->Release();
            // Lit again in the left hand once that is free.
            if (TActiveInfo* info = UseActiveInfo()) info->bits |= TActiveInfo::RELIGHT;
        } else {
            s_slotExchange = true;
            // An old vob that is a world object falls to the ground; one shown from the inventory
            // is only taken off the node and stays in the pack.
            RemoveFromSlot(slot, 1);
            s_slotExchange = false;
        }
    }
    if (slot->vob != vob) {
        slot->SetVobWithSubtree(vob);
        if (oCWorld* world = GameWorldOf(this)) world->AddVobToLists(vob);
    }
    slot->inInventory = inInventory ? 1 : 0;
    const oCNpcSlot* left = QuerySlot("ZS_LEFTHAND");
    // The overlay depends on the left hand alone, so it is worked out anew after every change,
    // whichever slot was filled.
    ApplyTorchOverlay(left && IsBurningTorch(left->vob), false);
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    if (item) item->AddFlags(oCItem::ITEM_INSLOT);
    if (inInventory) {
        if (item) item->EnsureVisual();
        // An inventory item lends only its visual to the node and doesn't enter the world here.
        // Armour on ZS_TORSO changes the body instead: it is marked active first, then the body is
        // rebuilt.
        if (slot->name != "ZS_TORSO") {
            ShowOnNode(*this, slot->name, vob->GetVisual());
        } else if (item && !item->GetVisualChange().empty()) {
            item->AddFlags(oCItem::ITEM_ACTIVE);
            if (GetHomeWorld()) UpdateBodyVisual();
        }
        return;
    }
    vob->SetCollDet(false);
    // A vob without a world enters the NPC's world as its child, but only if the NPC is in a world
    // itself. It starts at the origin and gets its real place from the node's matrix below.
    if (!vob->GetHomeWorld())
        if (oCWorld* world = GameWorldOf(this); world && GetHomeWorld()) {
            vob->SetWorldPos(zVECTOR3(0, 0, 0));
            world->EnableVob(vob, this);
        }
    if (GetHomeWorld()) {
        vob->SetWorldMatrix(GetNodeWorldMatrix(slot->name));
        vob->SetCollDet(false);
    }
    vob->EnablePhysics(false);
}

zCVob* oCNpc::RemoveFromSlot(const zSTRING& slotName, int drop) { return RemoveFromSlot(QuerySlot(slotName), drop); }

// Empties a slot and returns its vob, or null if there was none. The drop argument counts only for
// world objects; an inventory item loses its place on the model but remains in the inventory. The
// returned pointer carries no reference, so a caller that goes on using the vob should take one
// before the call.
zCVob* oCNpc::RemoveFromSlot(oCNpcSlot* slot, int drop) {
    if (!slot || !slot->vob) return nullptr;
    zCVob* vob = slot->vob;
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    if (item) item->RemoveFlags(oCItem::ITEM_INSLOT);
    if (slot->inInventory) {
        if (slot->name != "ZS_TORSO") {
            ShowOnNode(*this, slot->name, nullptr);
        } else if (item) {
            // The armour leaves the body before the body is rebuilt.
            item->RemoveFlags(oCItem::ITEM_ACTIVE);
            vob->AddReference();
            // The slot is empty during the rebuild and filled again afterwards, because the shared
            // steps below still expect the vob in it. The extra reference bridges the gap.
            slot->SetVob(nullptr);
            UpdateBodyVisual();
            slot->SetVobWithSubtree(vob);
            slot->inInventory = 1;
            vob->Release();
        }
    } else if (drop) {
        return DropFromSlot(slot);
    }
    vob->AddReference();
    if (vob->GetHomeWorld()) {
        if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(vob->GetHomeWorld())) world->DisableVob(vob);
        else vob->LeaveWorldWithSubtree();
    }
    slot->SetVob(nullptr);
    // The torch is looked after once the slot is empty, here as in DropFromSlot.
    RestoreTorch();
    // The caller gets the vob while someone else still holds it.
    vob->Release();
    return vob;
}

void oCNpc::RemoveAllFromSlots(int drop) {
    for (oCNpcSlot* slot : bodySlots) RemoveFromSlot(slot, drop);
}

// Unlike RemoveFromSlot, this also takes an inventory item out of the pack. RemoveFromSlot comes
// here only for world objects, so the inventory branch serves direct calls.
zCVob* oCNpc::DropFromSlot(oCNpcSlot* slot) {
    if (!slot || !slot->vob) return nullptr;
    // The dropped object is placed outside the NPC's own move.
    const bool moving = IsInMovementPhase();
    if (moving) FinishMovementPhase();
    zCVob* vob = slot->vob;
    vob->AddReference();
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    if (slot->inInventory) {
        ShowOnNode(*this, slot->name, nullptr);
        ExtractFromInventory(item);
    }
    // An NPC outside a world has no node position to offer, so its own transform stands in.
    const zMATRIX4 node = GetHomeWorld() ? GetNodeWorldMatrix(slot->name) : trafoOSToWS;
    slot->SetVob(nullptr);
    if (item) {
        item->RemoveFlags(oCItem::ITEM_ACTIVE | oCItem::ITEM_INSLOT);
        // Only items dropped by a player get this mark.
        if (IsAnyPlayer()) item->AddFlags(oCItem::ITEM_DROPPED);
    }
    if (GetHomeWorld()) {
        // A new mover already comes with one reference and a mover in use gets one added, so the
        // single Release below fits both cases.
        oCAIVobMove* mover = zDYNAMIC_CAST<oCAIVobMove>(vob->GetAI());
        if (!mover) mover = new oCAIVobMove();
        else mover->AddReference();
        mover->Init(vob, this, node.GetPosition(), 0.0f, 0.0f, nullptr);
        mover->Release();
    }
    RestoreTorch();
    if (moving) StartMovementPhase();
    vob->Release();
    return vob;
}

void oCNpc::UpdateSlotVobs() {
    for (oCNpcSlot* slot : bodySlots) {
        // Inventory items need no update: their visual hangs on the model node itself.
        if (!slot->vob || slot->inInventory) continue;
        slot->vob->SetCollDet(false);
        slot->vob->SetWorldMatrix(GetNodeWorldMatrix(slot->name));
    }
}

// ---- inventory hooks ------------------------------------------------------------------------

void oCNpc::StoreInInventory(oCItem* item) {
    if (!item) return;
    oCItem* stored = item;
    if (IsBurningTorch(item)) {
        // A burning torch goes into the pack put out.
        oCWorld* world = GameWorldOf(this);
        stored = world ? zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(zVOB_TYPE_ITEM, "ITLSTORCH")) : nullptr;
        // If no unlit torch can be made, nothing is stored and the burning one stays where it is.
        if (!stored) return;
        if (item->GetHomeWorld())
            if (oCWorld* home = zDYNAMIC_CAST<oCWorld>(item->GetHomeWorld())) home->DisableVob(item);
    } else {
        // Matches the reference a newly created torch brings along, so both paths end with the
        // same Release after the insert.
        stored->AddReference();
    }
    if (oCWorld* home = zDYNAMIC_CAST<oCWorld>(stored->GetHomeWorld())) home->DisableVob(stored);
    inventory.Insert(stored);
    stored->Release();
}

namespace {

oCItem* Unequipped(oCNpc& npc, oCItem* item) {
    // An item taken out while still worn is unequipped on the way. All three withdrawals pass
    // through here, and a null result is handed on as it is.
    if (item && item->TestFlags(oCItem::ITEM_ACTIVE)) npc.ToggleEquipped(item);
    return item;
}

}  // namespace

oCItem* oCNpc::WithdrawFromInventory(oCItem* item, int amount) {
    return Unequipped(*this, inventory.RemoveItem(item, amount));
}

oCItem* oCNpc::WithdrawFromInventoryByInstance(int instance, int amount) {
    return Unequipped(*this, inventory.RemoveByInstance(instance, amount));
}

oCItem* oCNpc::WithdrawFromInventoryByName(const zSTRING& name, int amount) {
    return Unequipped(*this, inventory.RemoveByInstanceName(name, amount));
}

int oCNpc::AcceptsItem(oCItem* item) {
    if (!item) return 0;
    if (inventory.CanCarry(item)) return 1;
    // A stackable item is accepted even when CanCarry refuses it, as long as the inventory already
    // holds one of its instance.
    if (item->TestFlags(oCItem::ITEM_MULTI) && inventory.FindByInstance(item->GetInstanceIndex())) return 1;
    // A refusal isn't a silent query: the model plays an animation.
    if (zCModel* model = FetchModel()) model->PlayAniByName("T_CANNOTTAKE");
    return 0;
}

// Tests for ITEM_MISSION and stops at the first hit; an empty inventory gives 0.
int oCNpc::HasItemWithFlag4096() {
    for (int i = 0; i < inventory.GetNumItems(); ++i)
        if (inventory.GetItem(i)->TestFlags(oCItem::ITEM_MISSION)) return 1;
    return 0;
}

// ---- interaction ---------------------------------------------------------------------------

void oCNpc::AssignInteractItem(oCItem* item) {
    // Changing the interact item, also to null, first clears the slots used for the old one. Slots
    // with keep above 0 lose their item from the world, and with keep 2 the slot itself is
    // deleted. Slots with keep 0 return an item of the old instance to the inventory.
    if (interactItem && item != interactItem) {
        const int oldInstance = interactItem->GetInstanceIndex();
        for (size_t i = 0; i < bodySlots.size();) {
            oCNpcSlot* slot = bodySlots[i];
            oCItem* held = zDYNAMIC_CAST<oCItem>(slot->vob);
            if (held && slot->keep > 0) {
                held->AddReference();
                RemoveFromSlot(slot, 0);
                if (zCWorld* world = held->GetHomeWorld()) world->DetachVob(held);
                held->Release();
                if (slot->keep == 2) {
                    delete slot;
                    bodySlots.erase(bodySlots.begin() + static_cast<std::ptrdiff_t>(i));
                    // After an erase the next slot has moved to index i, so i must not advance.
                    continue;
                }
                slot->keep = 0;
            } else if (held && slot->keep == 0 && held->GetInstanceIndex() == oldInstance) {
                held->AddReference();
                RemoveFromSlot(slot, 0);
                StoreInInventory(held);
                held->Release();
            }
            ++i;
        }
    }
    if (item == interactItem) return;
    // The new item is referenced before the old one is let go.
    if (item) item->AddReference();
    if (interactItem) interactItem->Release();
    interactItem = item;
}

// ---- savegames --------------------------------------------------------------------------------

void oCNpc::StoreSlotsForSave() {
    // Saves the slots that hold the interact item or have keep above 0, without emptying them.
    // Each record holds a reference that RestoreSlotsAfterSave gives back, so the two calls belong
    // together as a pair.
    for (oCNpcSlot* slot : bodySlots) {
        zCVob* vob = slot->vob;
        if (!vob || (vob != interactItem && slot->keep <= 0)) continue;
        if (oCWorld* home = zDYNAMIC_CAST<oCWorld>(vob->GetHomeWorld())) home->DisableVob(vob);
        vob->AddReference();
        savedSlots.push_back({slot->name, slot->inInventory, slot->keep, vob});
        if (oCWorld* world = GameWorldOf(this)) world->AddVobToLists(vob);
        // Only items in slots with keep 0 go into the inventory for the save;
        // RestoreSlotsAfterSave takes them out by the same test.
        if (slot->keep == 0)
            if (oCItem* item = zDYNAMIC_CAST<oCItem>(vob)) {
                // The inventory takes a piece of its own; the slot keeps the original.
                item->AddReference();
                inventory.Insert(item);
                item->Release();
            }
    }
}

void oCNpc::RestoreSlotsAfterSave() {
    std::vector<SavedSlot> saved;
    // The member list is empty before any record is worked on, so a second call finds nothing to
    // restore.
    saved.swap(savedSlots);
    for (SavedSlot& record : saved) {
        if (record.keep == 0)
            if (oCItem* original = zDYNAMIC_CAST<oCItem>(record.vob)) {
                // The very item when the inventory holds it, else as many pieces
                // as it brought into a stack: other items of the instance stay.
                oCItem* piece = inventory.IsIn(original)
                                    ? inventory.RemoveItem(original, original->GetAmount())
                                    : inventory.RemoveByInstance(original->GetInstanceIndex(), original->GetAmount());
                if (piece) {
                    piece->AddReference();
                    // A piece that isn't the original goes away here, so it is unequipped first if
                    // it was worn, then detached from its world.
                    if (piece->TestFlags(oCItem::ITEM_ACTIVE) && piece != original) ToggleEquipped(piece);
                    if (piece != original)
                        if (zCWorld* world = piece->GetHomeWorld()) world->DetachVob(piece);
                    piece->Release();
                }
            }
        if (oCNpcSlot* slot = QuerySlot(record.name)) {
            if (slot->vob != record.vob) RemoveFromSlot(slot, 0);
            PutInSlot(slot, record.vob, record.inInventory != 0);
            // Set last, since PutInSlot leaves keep alone and the slot may have held something
            // else meanwhile.
            slot->keep = record.keep;
        }
        record.vob->Release();
    }
}

// ---- touch ----------------------------------------------------------------------------------

void oCNpc::OnTouch(zCVob* toucher) {
    oCVob::OnTouch(toucher);
    oCMOB* mob = zDYNAMIC_CAST<oCMOB>(toucher);
    if (!mob) return;
    oCAIVobMove* mover = zDYNAMIC_CAST<oCAIVobMove>(mob->GetAI());
    // Only an object moved by an oCAIVobMove and faster than 100 hurts: the squared speed is
    // compared with 10000, and exactly 100 still does nothing.
    if (!mover || mob->GetMotionVelocity().LengthSquared() <= 10000.0f) return;
    lastTouchDamage = mob->GetThrowDamage();
    // The mover's owner is passed on as the one behind the damage, with the object itself as its
    // source.
    OnDamage(mob, mover->GetOwner(), static_cast<float>(lastTouchDamage), 4, GetWorldPos());
    mover->AddTouchedVob(this);
}
