// Lockable interactive objects and chests. Here so far: the lock's fields
// and the chest's item list with their archive form (a world file names the
// contents as text, a savegame keeps the very items).
#pragma once

#include "game/items/oMobInter.h"

#include <list>

class oCItem;

class oCMobLockable : public oCMobInter {
    zCLASS_DECLARATION(oCMobLockable)
public:
    oCMobLockable() = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    bool IsLocked() const { return locked; }
    virtual void SetLocked(bool on) { locked = on; }
    const zSTRING& GetKeyInstance() const { return keyInstance; }
    virtual void SetKeyInstance(const zSTRING& name) { keyInstance = name; }
    const zSTRING& GetPickLockStr() const { return pickLockStr; }
    virtual void SetPickLockStr(const zSTRING& text) { pickLockStr = text; }

protected:
    void WriteLockSection(zCArchiver& arc);
    void ReadLockSection(zCArchiver& arc);

private:
    bool locked = false;
    zSTRING keyInstance;
    zSTRING pickLockStr;
};

class oCMobContainer : public oCMobLockable {
    zCLASS_DECLARATION(oCMobContainer)
public:
    // Items a savegame may give one chest.
    static constexpr int kMaxEntries = 4096;

    oCMobContainer() = default;
    ~oCMobContainer() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Puts the item at the front of the chest's list (one reference).
    virtual void Insert(oCItem* item);
    // The sum of the amounts of the chest's items of that script instance.
    int CountItems(int instanceIndex) const override;
    // Items from a text "INSTANCE:amount, INSTANCE, ..." (amount 1 when
    // missing or not positive); unknown names are skipped.
    virtual void CreateContents(const zSTRING& text);
    // Newest first.
    const std::list<oCItem*>& GetItems() const { return items; }
    const zSTRING& GetContains() const { return contains; }
    void SetContains(const zSTRING& text) { contains = text; }

private:
    void ReleaseItems();

    zSTRING contains;
    std::list<oCItem*> items;  // one reference each
};
