/*
 * Gives an interactive object a slot for one item, shown at a model node whose name holds
 * "ZS_SLOT". While the slot is empty the required item is asked for as usual; once it is filled
 * GetUseWithItem answers -1, so the access check asks for none. The slot owns one reference, taken
 * on insertion or archive read, until RemoveItem or the destructor.
 */
#include "game/items/oMobItemSlot.h"

#include "engine/foundation/zArchiver.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"

zCLASS_DEFINITION(oCMobItemSlot, oCMobInter, 0, 0)

oCMobItemSlot::~oCMobItemSlot() {
    if (insertedItem) insertedItem->Release();
}

int oCMobItemSlot::GetUseWithItem() { return insertedItem ? -1 : oCMobInter::GetUseWithItem(); }

int oCMobItemSlot::CountItems(int instanceIndex) const {
    return insertedItem && insertedItem->GetInstanceIndex() == instanceIndex ? 1 : 0;
}

int oCMobItemSlot::InsertItem(oCItem* item) {
    // All refusals come before the item is touched, so on 0 the caller's item is unchanged.
    if (!item || insertedItem || item->GetInstanceIndex() != GetUseWithItem()) return 0;
    zCModel* model = GetModel();
    zCModelPrototype* proto = model ? model->GetModelProto() : nullptr;
    const zTModelProtoNode* slotNode = nullptr;
    if (proto)
        for (const zTModelProtoNode* node : proto->nodeList)
            if (node->nodeName.find("ZS_SLOT") != zSTRING::npos) {
                slotNode = node;
                break;
            }
    zCWorld* world = GetHomeWorld();
    if (!slotNode || !world) return 0;
    // Taken before LeaveWorld, which could otherwise give up the last reference.
    item->AddReference();
    item->SetCollDet(false);
    if (item->GetHomeWorld()) item->LeaveWorld();
    item->SetWorldPos(zVECTOR3(0, 0, 0));
    world->InsertVob(item);
    item->SetWorldMatrix(GetNodeWorldMatrix(model->FindNodeByName(slotNode->nodeName)));
    item->SetCollDet(false);
    item->EnablePhysics(false);
    item->SetIgnoredByTraceRay(true);
    item->PutToSleep(true);
    insertedItem = item;
    return 1;
}

// The slot's reference passes to the caller, who must release it.
oCItem* oCMobItemSlot::RemoveItem() {
    oCItem* item = insertedItem;
    insertedItem = nullptr;
    if (item && item->GetHomeWorld()) item->LeaveWorld();
    return item;
}

void oCMobItemSlot::WriteToArchive(zCArchiver& arc) {
    WriteInterSection(arc);
    arc.WriteBool("itemRemoveable", itemRemoveable ? 1 : 0);
    if (!arc.InProperties()) arc.WriteObject("insertedItem", insertedItem);
}

void oCMobItemSlot::ReadFromArchive(zCArchiver& arc) {
    ReadInterSection(arc);
    // Preset, so a missing key keeps the current value.
    int value = itemRemoveable ? 1 : 0;
    if (arc.ReadBool("itemRemoveable", value)) itemRemoveable = (value & 1) != 0;
    // Matches the writer, which leaves the item out here; the current one stays.
    if (arc.InProperties()) return;
    oCItem* item = arc.ReadObjectAs<oCItem>("insertedItem");
    if (insertedItem) insertedItem->Release();
    insertedItem = item;  // the reference the read handed over
}
