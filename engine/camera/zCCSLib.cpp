/*
 * Keeps a list of reference-counted blocks in name order, so that a name can be turned into an
 * index by bisection. Reading from an archive fills the list, sorts it and marks it loaded; until
 * that mark is set, Add turns blocks away. Removing an entry may leave a null slot, and numHoles
 * counts these so that Search knows when it must step around them. Writing skips the null slots,
 * so they do not survive a save and a read.
 */
#include "engine/camera/zCCSLib.h"

#include "engine/camera/zCCSCutscene.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/frame/zWinWindow.h"

#include <algorithm>
#include <cstring>

zCLASS_DEFINITION(zCCSLib, zCObject, 0, 0)

namespace {

// The name against the block's: < 0, 0 or > 0.
int CompareName(const zSTRING& name, const zCCSBlock* block) { return name.compare(block->BlockName()); }

}  // namespace

zCCSLib::zTPumpFunc zCCSLib::eventPump = &PumpSystemEvents;

int zCCSLib::CompareBlockNames(const zCCSBlock* a, const zCCSBlock* b) {
    // Two holes count as equal, since std::sort needs a consistent order.
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const int r = a->BlockName().compare(b->BlockName());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

zCCSLib::zCCSLib() = default;

zCCSLib::~zCCSLib() {
    for (zCCSBlock* block : items)
        if (block) block->Release();
}

void zCCSLib::Clear() {
    for (zCCSBlock* block : items)
        if (block) block->Release();
    std::vector<zCCSBlock*>().swap(items);
    numHoles = 0;
    loaded = 0;
    changed = 0;
}

int zCCSLib::Add(zCCSBlock* block) {
    if (!loaded) return -1;
    if (block) {
        block->AddReference();
        items.push_back(block);
    }
    changed = 1;
    return GetNumInList() - 1;
}

void zCCSLib::RemoveItem(int index, bool compact) {
    if (index < 0 || index >= GetNumInList()) return;
    zCCSBlock*& slot = items[static_cast<size_t>(index)];
    const bool wasHole = slot == nullptr;
    if (slot) slot->Release();
    slot = nullptr;
    // A slot that was already a hole lowers numHoles when it goes and leaves it unchanged when it
    // stays, so clearing twice counts once.
    if (compact) {
        items.erase(items.begin() + index);
        if (wasHole) --numHoles;
    } else if (!wasHole) {
        ++numHoles;
    }
}

zCCSBlock* zCCSLib::GetItem(int index) const {
    return index >= 0 && index < GetNumInList() ? items[static_cast<size_t>(index)] : nullptr;
}

int zCCSLib::Search(const zSTRING& name) {
    const int n = GetNumInList();
    if (n <= 0) return -1;
    int lo = 0, hi = n - 1;
    if (numHoles == 0) {
        for (;;) {
            // When hi drops below lo the division still gives a usable index: with two entries and
            // a name before both, hi becomes -1, mid is -1 / 2 = 0, and the lo >= hi test ends the
            // search with -1.
            const int mid = (lo + hi) / 2;
            const int r = CompareName(name, items[static_cast<size_t>(mid)]);
            if (lo >= hi) return r == 0 ? mid : -1;
            if (r > 0) lo = mid + 1;
            else if (r == 0) return mid;
            else hi = mid - 1;
        }
    }
    // Holes keep their place among the sorted entries: bisect over the
    // entries around them.
    while (lo <= hi) {
        // With A, hole, C and a search for C, mid 1 falls back to A, lo becomes 1, and the next
        // round steps forward from the hole to find C at 2.
        const int mid = (lo + hi) / 2;
        int at = mid;
        while (at >= lo && !items[static_cast<size_t>(at)]) --at;
        if (at < lo) {
            at = mid + 1;
            while (at <= hi && !items[static_cast<size_t>(at)]) ++at;
            if (at > hi) return -1;
        }
        const int r = CompareName(name, items[static_cast<size_t>(at)]);
        if (r == 0) return at;
        if (r > 0) lo = at + 1;
        else hi = at - 1;
    }
    return -1;
}

void zCCSLib::WriteToArchive(zCArchiver& arc) {
    int count = 0;
    for (zCCSBlock* block : items)
        if (block) ++count;
    arc.WriteInt("NumOfItems", count);
    for (zCCSBlock* block : items)
        if (block) arc.WriteObject("", block);
    changed = 0;
}

void zCCSLib::ReadFromArchive(zCArchiver& arc) {
    int count = 0;
    zArcReadCount(arc, "NumOfItems", count);
    if (items.capacity() < static_cast<size_t>(RESERVE)) items.reserve(RESERVE);
    zCObject* object = nullptr;
    for (int i = 0; i < count && zArcReadListObject(arc, object); ++i) {
        // The list keeps the reference that came with the read object, so there is no AddReference
        // here.
        if (auto* block = zDYNAMIC_CAST<zCCSBlock>(object)) items.push_back(block);
        else if (object) object->Release();
        if (i % PUMP_INTERVAL == 0) eventPump();
    }
    // Reading renumbers the library: everything sorted by name, holes gone.
    const auto less = [](const zCCSBlock* a, const zCCSBlock* b) { return CompareBlockNames(a, b) < 0; };
    if (!std::is_sorted(items.begin(), items.end(), less)) std::sort(items.begin(), items.end(), less);
    items.erase(std::find(items.begin(), items.end(), nullptr), items.end());
    numHoles = 0;
    loaded = 1;
    changed = 0;
}
