// The output-unit library: the blocks NPCs play as their dialogue lines,
// kept sorted by block name and found by binary search.
//
// An output unit is used by its index, so removing an entry without
// compaction leaves a hole and every other index keeps its meaning; indices
// change only when the library is read again. Entries added after the last
// read are appended unsorted and need not be found until then.
//
// Archive form (the files "ou.csl", text, and "ou.bin", binary-safe):
// "NumOfItems" (int, the entries that are not holes), then every entry in
// index order as an unnamed object. Reading drops objects that are not
// blocks, runs the system event pump every 250 entries and sorts once at the
// end.
#pragma once

#include "engine/foundation/zObject.h"

#include <vector>

class zCCSBlock;

class zCCSLib : public zCObject {
    zCLASS_DECLARATION(zCCSLib)
public:
    // Capacity reserved before a read, so a full library loads without regrowing.
    static constexpr int RESERVE = 15000;
    // The event pump runs after every this many entries read.
    static constexpr int PUMP_INTERVAL = 250;

    zCCSLib();
    ~zCCSLib() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Releases every entry; not loaded, not changed.
    void Clear();
    // Appends the block (referenced) while the library is loaded and returns
    // its index; -1 while it is not loaded.
    int Add(zCCSBlock* block);
    // Releases the entry; with compact the slot goes too, else a hole stays.
    void RemoveItem(int index, bool compact);
    // Index of the entry with exactly this block name, -1 when none.
    int Search(const zSTRING& name);
    // The entry (null for a hole or outside the library).
    zCCSBlock* GetItem(int index) const;
    int GetNumInList() const { return static_cast<int>(items.size()); }
    bool HasContent() const { return loaded != 0; }
    bool IsChanged() const { return changed != 0; }
    // The manager declares a library ready when no library file exists.
    void SetLoaded(bool on) { loaded = on ? 1 : 0; }

    // Block names byte by byte (unsigned), the shorter first on an equal
    // prefix; holes sort behind every block.
    static int CompareBlockNames(const zCCSBlock* a, const zCCSBlock* b);

    using zTPumpFunc = void (*)();

private:
    friend struct zCCSLibTestAccess;
    // The pump run while reading (the system event pump).
    static zTPumpFunc eventPump;
    int loaded = 0;
    int changed = 0;
    std::vector<zCCSBlock*> items;  // one reference each; null: a hole
    int numHoles = 0;
};
