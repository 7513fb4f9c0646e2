// Lockable interactive objects and chests. Here so far: the chest's item
// list, which the scripts fill and count by instance.
#pragma once

#include "game/items/oMobInter.h"

#include <list>

class oCItem;

class oCMobLockable : public oCMobInter {
    zCLASS_DECLARATION(oCMobLockable)
public:
    oCMobLockable() = default;
};

class oCMobContainer : public oCMobLockable {
    zCLASS_DECLARATION(oCMobContainer)
public:
    oCMobContainer() = default;
    ~oCMobContainer() override;

    // Puts the item at the front of the chest's list (one reference).
    virtual void Insert(oCItem* item);
    // The sum of the amounts of the chest's items of that script instance.
    virtual int CountItems(int instanceIndex) const;
    // Newest first.
    const std::list<oCItem*>& GetItems() const { return items; }

private:
    std::list<oCItem*> items;  // one reference each
};
