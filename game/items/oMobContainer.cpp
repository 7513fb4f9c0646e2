#include "game/items/oMobContainer.h"

#include "game/items/oItem.h"

zCLASS_DEFINITION(oCMobLockable, oCMobInter, 0, 0)
zCLASS_DEFINITION(oCMobContainer, oCMobLockable, 0, 0)

oCMobContainer::~oCMobContainer() {
    for (oCItem* item : items) item->Release();
    items.clear();
}

void oCMobContainer::Insert(oCItem* item) {
    if (!item) return;
    for (const oCItem* listed : items)
        if (listed == item) return;
    item->AddReference();
    items.push_front(item);
}

int oCMobContainer::CountItems(int instanceIndex) const {
    int sum = 0;
    for (const oCItem* item : items)
        if (item->GetInstanceIndex() == instanceIndex) sum += item->GetAmount();
    return sum;
}
