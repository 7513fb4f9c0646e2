/*
 * Implements the untyped core of an open-addressing hash map with double hashing. HashKey turns a
 * key into a first slot and a step; FindIndex follows them, claiming a slot raises the counts
 * along the way and releasing one lowers them. Changes in load only set rehashPending, and a later
 * Find or Insert resizes through RehashIfDue once no iterator is attached. Keys and values are
 * handled through virtual hooks. Both a resize and a lookup can move entries, which makes value
 * pointers returned earlier stale.
 */
#include "engine/foundation/zSparseArray.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zPrime.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// A table made on the first insert into an array constructed without one.
constexpr uint32_t kFirstTableSize = 10;

constexpr const char* kInsertWithIterators =
    "Inserted in zCSparseArray with active Iterators; dangerous! No resize possible.";

// Shared by all arrays in the process: the warning about inserting under an iterator is logged
// once, while an insert refused for lack of a slot logs each time.
std::atomic<bool> insertWithIteratorsReported{false};

}  // namespace

zCSparseArrayBase::zCSparseArrayBase(size_t keySize_, size_t keyAlign, size_t valueSize_, size_t valueAlign,
                                     uint32_t minimumSize_)
    : minimumSize(minimumSize_),
      keySize(static_cast<uint32_t>(keySize_)),
      valueSize(static_cast<uint32_t>(valueSize_)) {
    const EntryLayout layout = Layout(keySize_, keyAlign, valueSize_, valueAlign);
    valueOffset = layout.valueOffset;
    headerOffset = layout.headerOffset;
    entrySize = layout.entrySize;
    entryAlign = layout.entryAlign;
    if (minimumSize > 0) AllocateTable(minimumSize);
}

// The derived class's key and value hooks are already gone here, so it must call Destroy in its
// own destructor; this call then finds no table.
zCSparseArrayBase::~zCSparseArrayBase() { Destroy(); }

// The entries, then the tag and home bytes.
char* zCSparseArrayBase::NewTable(uint32_t slots) const {
    const size_t bytes = static_cast<size_t>(slots) * (entrySize + 2);
    char* block = static_cast<char*>(::operator new(bytes, std::align_val_t(entryAlign)));
    std::memset(block, 0, bytes);  // every count 0, nothing occupied
    return block;
}

void zCSparseArrayBase::FreeTable(char* block) const {
    if (block) ::operator delete(block, std::align_val_t(entryAlign));
}

void zCSparseArrayBase::SetCapacity(uint32_t slots) {
    capacity = slots;
    // Reciprocals for the hash's two divisions (exact for 32-bit numerators);
    // a division by a number known only at run time is slow.
    capacityReciprocal = slots ? ~uint64_t{0} / slots + 1 : 0;
    // With 2 slots the divisor would be 1 and the sum would wrap to 0, so the reciprocals serve
    // only tables of at least 3 slots.
    stepReciprocal = slots > 1 ? ~uint64_t{0} / (slots - 1) + 1 : 0;
    highFactorIndex = slots ? 65536u % slots : 0;
    highFactorStep = slots > 1 ? (65536u / slots) % (slots - 1) : 0;
}

void zCSparseArrayBase::AllocateTable(uint32_t n) {
    Destroy();
    SetCapacity(NextPrime(n));
    table = NewTable(capacity);
    marks = reinterpret_cast<uint8_t*>(table + static_cast<size_t>(capacity) * entrySize);
    touchedCount = 0;
    rehashPending = false;
}

uint32_t zCSparseArrayBase::GetNumEntries() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (IsOccupied(i)) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Hashing

void zCSparseArrayBase::HashBytes(const void* data, size_t size, uint32_t P, uint32_t& index, uint32_t& step,
                                  bool padOddByte) {
    // Example with P = 11 and the words 2 and 1 (K = 65538): the first word gives index 2, the
    // weights become c = 9 and b = 7, and the second word gives index 11 and step 7. The carry of
    // 1 turns these into index 0 and step 8, so the result is slot 0 with step 9.
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t words = padOddByte ? (size + 1) / 2 : size / 2;
    index = 0;
    step = 0;
    if (P < 2) {
        step = 1;
        return;
    }
    uint32_t c = 1;  // 65536^i mod P
    uint32_t b = 0;  // 65536^i div P, kept mod P - 1
    for (size_t i = 0; i < words; ++i) {
        const size_t at = 2 * i;
        const uint32_t w = bytes[at] | (at + 1 < size ? static_cast<uint32_t>(bytes[at + 1]) << 8 : 0u);
        index += c * w;
        step += b * w;
        const uint32_t carry = index / P;
        index %= P;
        step = (carry + step) % (P - 1);
        if (i + 1 < words) {
            // Must come before c changes: the new quotient weight is built from the old remainder.
            b = (c * 65536u / P + b * 65536u) % (P - 1);
            c = c * 65536u % P;
        }
    }
    // A step of 0 would keep the probe on one slot; this puts it between 1 and P - 1.
    step += 1;
}

bool zCSparseArrayBase::KeysEqual(const void* a, const void* b) const { return std::memcmp(a, b, keySize) == 0; }

void zCSparseArrayBase::CopyKey(void* dst, const void* src) const { std::memcpy(dst, src, keySize); }

void zCSparseArrayBase::HashKey(const void* key, uint32_t& index, uint32_t& step) const {
    HashBytes(key, keySize, capacity, index, step);
}

// The header stays behind: its count belongs to the slot, not to the key that moves.
void zCSparseArrayBase::RelocateEntry(void* dstKey, void* srcKey) const {
    std::memcpy(dstKey, srcKey, keySize);
    std::memcpy(static_cast<char*>(dstKey) + valueOffset, static_cast<char*>(srcKey) + valueOffset, valueSize);
}

// ---------------------------------------------------------------------------
// Probe chains

// The key's slot, or -1. A key found behind a slot that a removal freed moves
// back into the last such slot on its way, which shortens its chain; not
// while iterators are attached, whose walk would meet it twice or miss it.
int64_t zCSparseArrayBase::FindIndex(const void* key) {
    if (!table) return -1;
    uint32_t index, step;
    HashKey(key, index, step);
    if (!MayHoldHome(index, MarksOf(key, index, step).home)) return -1;
    int64_t lastFree = -1;
    int64_t found = -1;
    uint32_t slot = index;
    for (uint32_t walked = 0; walked < capacity; ++walked) {
        const uint32_t header = *HeaderAt(slot);
        if ((header & kCounterMask) == 0) return -1;
        if (header & kOccupied) {
            if (KeysEqual(KeyAt(slot), key)) {
                found = slot;
                break;
            }
        } else {
            lastFree = slot;
        }
        slot = NextSlot(slot, step);
    }
    if (found < 0 || lastFree < 0 || numberOfIterators > 0) return found;

    // The key will end at lastFree, so only the slots behind that one lose a count. With the probe
    // sequence A, B, C, D, where B is free and the key lies in D, the counts of C and D drop while
    // A and B go on counting it.
    ReleaseSpan(static_cast<uint32_t>(found), NextSlot(static_cast<uint32_t>(lastFree), step), step, HeaderOfSlot());
    const uint32_t to = static_cast<uint32_t>(lastFree);
    const uint32_t from = static_cast<uint32_t>(found);
    RelocateEntry(KeyAt(to), KeyAt(from));
    // ReleaseSpan leaves the occupied and key bits of the old tag in place, so they can be copied
    // here; Vacate wipes them and has to follow.
    Occupy(to, static_cast<uint8_t>(TagAt(from) & ~kTagTouched));
    Vacate(from);
    return lastFree;
}

// Walks the key's probe sequence to its first free slot, counting the chain
// into every slot on the way, and marks that slot occupied. -1 when every
// slot is occupied (only possible while iterators keep the table from
// growing); nothing changes then.
int64_t zCSparseArrayBase::ClaimSlot(const void* key) {
    uint32_t index, step;
    HashKey(key, index, step);
    return ClaimSlotAt(index, step, MarksOf(key, index, step));
}

int64_t zCSparseArrayBase::ClaimSlotAt(uint32_t index, uint32_t step, KeyMarks marks) {
    return ClaimWith(index, step, marks, HeaderOfSlot());
}

void zCSparseArrayBase::Rehash(uint32_t requested) {
    uint32_t slots = NextPrime(std::max(requested, touchedCount + 10));
    // A resize asked for by a long chain may come out at the present size, where the keys would
    // hash to the same slots and steps again.
    if (slots == capacity) slots = NextPrime(slots + 1);

    char* oldTable = table;
    const uint32_t oldCapacity = capacity;
    table = NewTable(slots);
    marks = reinterpret_cast<uint8_t*>(table + static_cast<size_t>(slots) * entrySize);
    SetCapacity(slots);
    touchedCount = 0;
    // Cleared before the loop, since a claim in it may ask for another resize.
    rehashPending = false;

    for (uint32_t i = oldCapacity; i-- > 0;) {
        char* oldKey = oldTable + static_cast<size_t>(i) * entrySize;
        uint32_t oldHeader;
        std::memcpy(&oldHeader, oldKey + headerOffset, sizeof oldHeader);
        if (!(oldHeader & kOccupied)) continue;
        const int64_t slot = ClaimSlot(oldKey);
        RelocateEntry(KeyAt(static_cast<uint32_t>(slot)), oldKey);
    }
    FreeTable(oldTable);
}

// Growth example, with no larger minimum size: in a table of 11 slots the sixth touched slot sets
// rehashPending, since 2 * 11 is below 3 * 5 + 9 = 24. The next call here without iterators asks
// for 3 * 6 = 18 slots and gets 19.
void zCSparseArrayBase::RehashIfDue() {
    if (rehashPending && numberOfIterators == 0 && table)
        Rehash(std::max(3 * touchedCount, minimumSize));
}

// ---------------------------------------------------------------------------
// Operations

void* zCSparseArrayBase::Find(const void* key) {
    RehashIfDue();
    const int64_t slot = FindIndex(key);
    return slot < 0 ? nullptr : ValueAt(static_cast<uint32_t>(slot));
}

void* zCSparseArrayBase::Insert(const void* key) {
    if (!table) AllocateTable(minimumSize > 0 ? minimumSize : kFirstTableSize);
    const int64_t existing = FindIndex(key);
    if (existing >= 0) return ValueAt(static_cast<uint32_t>(existing));
    if (numberOfIterators == 0) RehashIfDue();
    uint32_t index, step;
    // Hashed after the possible resize, because slot and step depend on the capacity.
    HashKey(key, index, step);
    return InsertAbsent(key, index, step);
}

int64_t zCSparseArrayBase::ClaimAbsent(uint32_t index, uint32_t step, KeyMarks marks) {
    // No resize is due, or iterators forbid it: the slot and step hold.
    if (numberOfIterators > 0 && !insertWithIteratorsReported.exchange(true)) LogFaultText(kInsertWithIterators);
    const int64_t slot = ClaimSlotAt(index, step, marks);
    // Full, and the attached iterators forbid growing: refused rather than
    // written past the table.
    if (slot < 0) LogFaultText(kInsertWithIterators);
    return slot;
}

void* zCSparseArrayBase::InsertAbsent(const void* key, uint32_t index, uint32_t step) {
    const int64_t slot = ClaimAbsent(index, step, MarksOf(key, index, step));
    if (slot < 0) return nullptr;
    const uint32_t s = static_cast<uint32_t>(slot);
    CopyKey(KeyAt(s), key);
    ConstructValue(ValueAt(s));
    return ValueAt(s);
}

void zCSparseArrayBase::Remove(const void* key) {
    if (!table) return;
    // Hashed first: the key may be the stored one, which goes below.
    uint32_t start, step;
    HashKey(key, start, step);
    // This may move the entry to a freed slot nearer its start, but it does not resize, so start
    // and step still hold.
    const int64_t found = FindIndex(key);
    if (found >= 0) RemoveAt(static_cast<uint32_t>(found), start, step);
}

void zCSparseArrayBase::RemoveAt(uint32_t slot, uint32_t start, uint32_t step) {
    DestroyKey(KeyAt(slot));
    DestroyValue(ValueAt(slot));
    ReleaseAt(slot, start, step);
}

void zCSparseArrayBase::ReleaseAt(uint32_t slot, uint32_t start, uint32_t step) {
    ReleaseWith(slot, start, step, HeaderOfSlot());
}

void zCSparseArrayBase::RemoveAll() {
    // touchedCount reaches 0 with the last key, so the rest of the table is not scanned. The table
    // itself is kept.
    for (uint32_t i = capacity; i-- > 0 && touchedCount > 0;)
        if (IsOccupied(i)) Remove(KeyAt(i));
}

void zCSparseArrayBase::Destroy() {
    if (!table) return;
    zASSERT_REASON(numberOfIterators == 0, "No iterators may be active on a deleted SparseArray");
    for (uint32_t i = capacity; i-- > 0;) {
        if (IsOccupied(i)) {
            DestroyKey(KeyAt(i));
            DestroyValue(ValueAt(i));
        }
    }
    FreeTable(table);
    table = nullptr;
    marks = nullptr;
    // Capacity 0 also keeps the typed Insert and Remove off their direct path, which reads the
    // table without a null check.
    SetCapacity(0);
    touchedCount = 0;
    rehashPending = false;
}

// ---------------------------------------------------------------------------
// Iterator

void zCSparseArrayIterator::SeekDownFrom(int64_t slot) {
    while (slot >= 0 && !array->IsOccupied(static_cast<uint32_t>(slot))) --slot;
    index = static_cast<int32_t>(slot);
}

void zCSparseArrayIterator::Reset() {
    SeekDownFrom(static_cast<int64_t>(array->capacity) - 1);
    Attach();
}

void zCSparseArrayIterator::Advance() {
    if (index < 0) return;
    // The entry just visited may have been removed meanwhile: while the iterator is attached the
    // other entries stay in their slots, so the walk can go on below this one.
    SeekDownFrom(static_cast<int64_t>(index) - 1);
    if (index < 0) Detach();
}

bool zCSparseArrayIterator::IsValid() {
    if (index >= 0) return true;
    Detach();
    return false;
}

void zCSparseArrayIterator::Attach() {
    if (attached) return;
    // The flag keeps a second Reset from counting the same iterator twice, which a single Detach
    // would not undo.
    attached = true;
    ++array->numberOfIterators;
}

void zCSparseArrayIterator::Detach() {
    if (!attached) return;
    attached = false;
    --array->numberOfIterators;
}
