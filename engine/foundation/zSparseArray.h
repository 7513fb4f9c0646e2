// zCSparseArray: the engine's hash map.
//
// An open-addressing table of prime size with keys and values stored inline
// and double hashing. Instead of tombstones every slot counts the stored keys
// whose probe sequence passes through or ends in it; a lookup stops at the
// first slot whose count is 0. Resizing is deferred to the next Find or
// Insert (so runs of inserts or removals resize once) and never happens while
// iterators are attached.
//
// Beside the entries the table keeps two bytes per slot, side by side (one
// cache access reads both). The home byte: one bit for every key stored
// whose probe sequence starts in this slot (bits of removed keys stay until
// the slot's count drops to 0). The tag byte: whether the slot's count is
// above 0, whether it is occupied, and six bits of the occupant's key. Both
// the home bit and the tag bits of a key come from its slot and step, or for
// 32-bit keys from its slot and the quotient that yields the slot (no
// further division). A key whose bit is clear in its first slot's home byte
// is absent without reading any entry. The first slot's tag tells whether
// the key is likely there, where most stored keys sit: then its entry is
// read, nearly always to find it, and the lookup needs no probe step; the
// branch on the entry (which may have to come from far away) stays
// predictable. The typed lookups of 32-bit keys look there before they ask
// the home byte, and in a table whose entries stay near in the caches (up to
// 512 KB of them) read the first slot's entry at once, with fewer
// instructions: the key's marks are worked out only when it is not there.
// Past the first slot a lookup walks the tags (a small array that stays in
// the cache) and reads an entry only when its tag matches.
//
// zCSparseArrayBase holds the logic and works on raw entries; zCSparseArray
// over a key and a value type supplies construction, destruction, comparison
// and hashing. Keys of a type the default traits do not know get their own
// specialisation of zTSparseKeyTraits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class zCSparseArrayIterator;

class zCSparseArrayBase {
public:
    // Sizes and alignments of the key and value types fix the entry layout:
    // key, value, then a 32-bit header (bit 31: occupied; bits 0..30: the
    // slot's probe-chain count). With a minimum size the table is made now,
    // and the table never shrinks below it.
    zCSparseArrayBase(size_t keySize, size_t keyAlign, size_t valueSize, size_t valueAlign,
                      uint32_t minimumSize = 0);
    virtual ~zCSparseArrayBase();
    zCSparseArrayBase(const zCSparseArrayBase&) = delete;
    zCSparseArrayBase& operator=(const zCSparseArrayBase&) = delete;

    // Where the value and the header sit in an entry, and the entry's size
    // and alignment: every key, value and header at an address its type can
    // be read from, the entries of a table padded alike.
    struct EntryLayout {
        uint32_t valueOffset, headerOffset, entrySize, entryAlign;
    };
    static constexpr EntryLayout Layout(size_t keySize, size_t keyAlign, size_t valueSize, size_t valueAlign) {
        const auto roundUp = [](size_t n, size_t to) { return (n + to - 1) / to * to; };
        const size_t ka = keyAlign > 1 ? keyAlign : 1, va = valueAlign > 1 ? valueAlign : 1;
        const size_t valueOffset = roundUp(keySize, va);
        const size_t headerOffset = roundUp(valueOffset + valueSize, 4);
        const size_t align = ka > va ? (ka > 4 ? ka : 4) : (va > 4 ? va : 4);
        return {static_cast<uint32_t>(valueOffset), static_cast<uint32_t>(headerOffset),
                static_cast<uint32_t>(roundUp(headerOffset + 4, align)), static_cast<uint32_t>(align)};
    }

    // A table of NextPrime(n) empty slots; entries stored before are destroyed.
    void AllocateTable(uint32_t n);

    // The value of the key, or null.
    void* Find(const void* key);
    // The value of the key, made (key copied, value constructed) when the key
    // is new. Null only when the table is full while iterators are attached.
    void* Insert(const void* key);
    void Remove(const void* key);
    void RemoveAll();
    // Destroys every entry and frees the table.
    void Destroy();

    uint32_t KeySize() const { return keySize; }
    uint32_t ValueSize() const { return valueSize; }
    uint32_t EntrySize() const { return entrySize; }
    void* KeyAt(uint32_t i) const { return table + static_cast<size_t>(i) * entrySize; }
    void* ValueAt(uint32_t i) const { return static_cast<char*>(KeyAt(i)) + valueOffset; }
    uint32_t* HeaderAt(uint32_t i) const {
        return reinterpret_cast<uint32_t*>(static_cast<char*>(KeyAt(i)) + headerOffset);
    }
    bool IsOccupied(uint32_t i) const { return (*HeaderAt(i) & kOccupied) != 0; }
    uint32_t GetChainCount(uint32_t i) const { return *HeaderAt(i) & kCounterMask; }

    uint32_t GetCapacity() const { return capacity; }
    uint32_t GetTouchedCount() const { return touchedCount; }
    uint32_t GetChainLimit() const { return chainLimit; }
    bool IsRehashPending() const { return rehashPending; }
    uint32_t GetNumIterators() const { return numberOfIterators; }
    // Counts the occupied slots (a walk over the table).
    uint32_t GetNumEntries() const;

    // While the count is above 0 the table neither resizes nor moves entries,
    // as with an attached iterator.
    void AddIterator() { ++numberOfIterators; }
    void RemoveIterator() {
        if (numberOfIterators > 0) --numberOfIterators;
    }

    // The base hash: the data read as little-endian 16-bit words forms one
    // large number K; index = K mod P and step = (K div P) mod (P - 1) + 1,
    // computed in 32-bit arithmetic. An odd last byte is ignored unless
    // padOddByte asks for it as a last word of its own.
    static void HashBytes(const void* data, size_t size, uint32_t capacity, uint32_t& index,
                          uint32_t& step, bool padOddByte = false);
    // The base hash of one 32-bit value (a pointer's low half, a number) for
    // this table. Below 65536 slots no intermediate product of the word-wise
    // form overflows, so the closed form gives the same slot and step; above,
    // the two words are taken as the word-wise form takes them (with its
    // 32-bit wrap-arounds), dividing through the table's reciprocals.
    void HashWord(uint32_t value, uint32_t& index, uint32_t& step) const {
        if (capacity >= 3 && capacity < 65536) {
            const uint64_t q = Quotient(value, capacityReciprocal);
            index = value - static_cast<uint32_t>(q) * capacity;
            step = static_cast<uint32_t>(q - Quotient(static_cast<uint32_t>(q), stepReciprocal) * (capacity - 1)) + 1;
        } else if (capacity >= 65536) {
            const uint32_t low = value & 0xFFFFu, high = value >> 16;
            // First word: below the capacity, its own slot; no carry.
            const uint32_t sum = low + highFactorIndex * high;
            const uint32_t carry = static_cast<uint32_t>(Quotient(sum, capacityReciprocal));
            index = sum - carry * capacity;
            const uint32_t s = carry + highFactorStep * high;
            step = s - static_cast<uint32_t>(Quotient(s, stepReciprocal)) * (capacity - 1) + 1;
        } else {
            HashBytes(&value, 4, capacity, index, step);
        }
    }

    // HashWord in two halves, for tables of at least 3 slots: the slot (and a
    // seed) first, the step only when the probe goes past the first slot.
    uint32_t WordIndex(uint32_t value, uint32_t& seed) const {
        if (capacity < 65536) {
            seed = static_cast<uint32_t>(Quotient(value, capacityReciprocal));
            return value - seed * capacity;
        }
        const uint32_t sum = (value & 0xFFFFu) + highFactorIndex * (value >> 16);
        seed = static_cast<uint32_t>(Quotient(sum, capacityReciprocal));
        return sum - seed * capacity;
    }
    uint32_t WordStep(uint32_t value, uint32_t seed) const {
        const uint32_t s = capacity < 65536 ? seed : seed + highFactorStep * (value >> 16);
        return s - static_cast<uint32_t>(Quotient(s, stepReciprocal)) * (capacity - 1) + 1;
    }

protected:
    virtual bool KeysEqual(const void* a, const void* b) const;
    virtual void CopyKey(void* dst, const void* src) const;
    virtual void DestroyKey(void* key) const { (void)key; }
    virtual void HashKey(const void* key, uint32_t& index, uint32_t& step) const;
    virtual void ConstructValue(void* value) const { (void)value; }
    virtual void DestroyValue(void* value) const { (void)value; }
    // Moves the key and value of slot src into the empty storage of slot dst
    // (given by their key addresses); the default copies the bytes.
    virtual void RelocateEntry(void* dstKey, void* srcKey) const;
    // A key's bit in its first slot's home byte and the tag byte of the slot
    // it occupies (kTagOccupied set).
    struct KeyMarks {
        uint8_t home, tag;
    };
    // The marks of a key (its slot and step given): the default takes them
    // from the slot and step; the same key must always get the same marks in
    // the same table.
    virtual KeyMarks MarksOf(const void* key, uint32_t index, uint32_t step) const {
        (void)key;
        return {HomeBit(step), TagOf(index, step)};
    }

    uint32_t GetValueOffset() const { return valueOffset; }
    // Bit 31 of an entry's header: the slot holds an entry.
    static constexpr uint32_t kOccupied = 0x80000000u;

    // Tag byte: the slot's count is above 0; the slot is occupied; six bits
    // of the occupant's marks.
    static constexpr uint8_t kTagTouched = 0x80;
    static constexpr uint8_t kTagOccupied = 0x40;

    bool HasTable() const { return table != nullptr; }
    // The next slot of a probe sequence; the wrap-around is a conditional
    // move (a branch would mispredict on about every other slot of a walk).
    uint32_t NextSlotBranchFree(uint32_t slot, uint32_t step) const { return NextSlotBranchFree(slot, step, capacity); }
    static uint32_t NextSlotBranchFree(uint32_t slot, uint32_t step, uint32_t capacity) {
        const uint64_t next = uint64_t{slot} + step;
        return static_cast<uint32_t>(next >= capacity ? next - capacity : next);
    }
    uint8_t SlotTag(uint32_t slot) const { return TagAt(slot); }
    bool IsTouchedTag(uint32_t slot) const { return (TagAt(slot) & kTagTouched) != 0; }
    // Whether a key with this first slot and home bit may be stored: false
    // means absent.
    bool MayHoldHome(uint32_t index, uint8_t homeBit) const { return (HomeAt(index) & homeBit) != 0; }
    // A home bit taken from the probe step.
    static uint8_t HomeBit(uint32_t step) { return static_cast<uint8_t>(1u << ((step * 0x9E3779B1u) >> 29)); }
    // The marks of a 32-bit key, from its slot and the quotient that comes
    // with it (no further division needed). Keys that share a first slot
    // differ in that quotient, so their marks differ as often as chance
    // allows, whatever regular pattern the keys follow (object addresses a
    // fixed distance apart).
    static KeyMarks WordMarks(uint32_t index, uint32_t seed) {
        return {HomeBit(seed), static_cast<uint8_t>(kTagOccupied | ((seed * 0x85EBCA77u + index * 0xC2B2AE3Du) >> 26))};
    }
    KeyMarks WordMarksOf(uint32_t word) const {
        uint32_t seed;
        const uint32_t index = WordIndex(word, seed);
        return WordMarks(index, seed);
    }
    // Runs a resize that is due (none while iterators are attached).
    void RehashIfDue();
    // The tag byte of an occupied slot whose key has this slot and step.
    static uint8_t TagOf(uint32_t index, uint32_t step) {
        return static_cast<uint8_t>(kTagOccupied | ((index * 0x9E3779B1u + step * 0x85EBCA77u) >> 26));
    }
    // The search of a key (slot, step and tag given) on a table once its
    // first slot (occupied or not) did not hold it and its home bit is set
    // there: the key's slot when its probe sequence meets it before any slot
    // a removal freed; -1 when it is absent; -2 when it lies behind a freed
    // slot, where the full search moves it into that slot. keyAt gives a
    // slot's key address. A search for a removal (kMovesBack false) takes
    // the key's slot wherever it lies: removing it there leaves the table as
    // moving it first would.
    template <bool kMovesBack = true, class Equal, class KeyAddress>
    int64_t QuickWalk(uint32_t index, uint32_t step, uint8_t keyTag, bool firstOccupied, Equal&& equal,
                      KeyAddress&& keyAt) const {
        const uint8_t want = kTagTouched | keyTag;
        bool passedFree = !firstOccupied;
        uint32_t slot = index;
        for (uint32_t walked = 1; walked < capacity; ++walked) {
            slot = NextSlotBranchFree(slot, step);
            const uint8_t tag = TagAt(slot);
            if (!(tag & kTagTouched)) return -1;
            if (tag == want && equal(keyAt(slot))) {
                if constexpr (kMovesBack) return passedFree ? int64_t{-2} : int64_t{slot};
                else return slot;
            }
            passedFree |= !(tag & kTagOccupied);
        }
        return -1;
    }
    char* TableData() const { return table; }
    // A slot's tag (low byte) and home byte (high byte).
    uint16_t MarkPairAt(uint32_t slot) const { return MarkPair(marks, slot); }
    // The insert of a key found absent whose first slot is free, in one go
    // (the entry layout known at compile time): the slot is counted in and
    // occupied. False, with nothing changed, when a resize is due, an
    // iterator is attached or the slot's chain is past the limit: the full
    // insert handles those.
    template <size_t kEntry, size_t kHeader>
    bool ClaimFirstLaidOut(uint32_t index, KeyMarks keyMarks, uint16_t pair) {
        uint32_t* const h = LaidOutHeader<kEntry, kHeader>(table, index);
        const uint32_t count = *h;  // no occupied bit: the slot is free
        if (rehashPending || numberOfIterators > 0 || count > chainLimit) [[unlikely]]
            return false;
        const uint32_t fresh = count == 0;
        *h = (count + 1) | kOccupied;
        SetMarkPair(marks, index,
                    static_cast<uint16_t>(((pair | keyMarks.home << 8) & 0xFF00u) | kTagTouched | keyMarks.tag));
        const uint32_t previous = touchedCount;
        touchedCount = previous + fresh;
        rehashPending = fresh && 2ull * capacity < 3ull * previous + 9;
        return true;
    }
    // The removal of a key that lies in its first slot, after the caller
    // destroyed its key and value.
    template <size_t kEntry, size_t kHeader>
    void ReleaseFirstLaidOut(uint32_t index) {
        uint32_t* const h = LaidOutHeader<kEntry, kHeader>(table, index);
        const uint32_t count = *h & kCounterMask;  // at least 1: the key's own chain
        const uint32_t last = count == 1;
        *h = count - 1;
        // The slot keeps its touched mark and home byte while another chain
        // passes it; with the last, no stored key starts here.
        const uint16_t keep = static_cast<uint16_t>((0xFF00u | kTagTouched) * (1 - last));
        SetMarkPair(marks, index, MarkPair(marks, index) & keep);
        const uint32_t previous = touchedCount;
        touchedCount = previous - last;
        rehashPending |= last && 6ull * previous + 6 < capacity && minimumSize < capacity;
    }
    // Claims the slot of a key that is absent (its slot and step given; no
    // resize is due, or iterators forbid it): the caller constructs the key
    // and value there. -1 when the table is full while iterators are attached.
    int64_t ClaimAbsent(uint32_t index, uint32_t step, KeyMarks marks);
    // Insert of a key that the search found absent (its slot and step given).
    void* InsertAbsent(const void* key, uint32_t index, uint32_t step);
    // ClaimSlotAt for a table whose entry size and header offset are known
    // at compile time (the typed inserts): no resize may be due and no
    // iterator attached. The same table results; -1 when every slot is
    // occupied (nothing changes then).
    template <size_t kEntry, size_t kHeader>
    int64_t ClaimLaidOut(uint32_t index, uint32_t step, KeyMarks keyMarks) {
        return ClaimWith(index, step, keyMarks,
                         [t = table](uint32_t s) { return LaidOutHeader<kEntry, kHeader>(t, s); });
    }
    // ReleaseAt with the entry layout known at compile time.
    template <size_t kEntry, size_t kHeader>
    void ReleaseLaidOut(uint32_t slot, uint32_t start, uint32_t step) {
        ReleaseWith(slot, start, step, [t = table](uint32_t s) { return LaidOutHeader<kEntry, kHeader>(t, s); });
    }
    // Removes the entry in the slot, where the search found the key of that
    // slot and step.
    void RemoveAt(uint32_t slot, uint32_t index, uint32_t step);
    // The same after the caller destroyed the key and value.
    void ReleaseAt(uint32_t slot, uint32_t index, uint32_t step);
    bool PointsIntoTable(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p), t = reinterpret_cast<uintptr_t>(table);
        return table && a >= t && a < t + static_cast<uintptr_t>(capacity) * entrySize;
    }

private:
    friend class zCSparseArrayIterator;

    static constexpr uint32_t kCounterMask = 0x7FFFFFFFu;

    // n / d for a 32-bit n, with r = 2^64 / d rounded up (d above 1).
    static uint64_t Quotient(uint32_t n, uint64_t r) {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(r) * n) >> 64);
    }
    uint32_t NextSlot(uint32_t slot, uint32_t step) const {
        slot += step;  // both below the capacity: no wrap past 2^32 either
        return slot >= capacity || slot < step ? slot - capacity : slot;
    }
    static uint32_t PreviousSlot(uint32_t slot, uint32_t step, uint32_t capacity) {
        return slot >= step ? slot - step : slot + (capacity - step);
    }
    // A slot's header in the entry layout known at run time.
    auto HeaderOfSlot() const {
        return [t = table, e = entrySize, h = headerOffset](uint32_t s) {
            return reinterpret_cast<uint32_t*>(t + size_t{s} * e + h);
        };
    }
    void SetCapacity(uint32_t slots);

    int64_t FindIndex(const void* key);
    int64_t ClaimSlot(const void* key);
    int64_t ClaimSlotAt(uint32_t index, uint32_t step, KeyMarks marks);
    // A slot's tag and home bytes as one 16-bit word (tag in the low byte).
    // Word accesses, unlike byte ones, do not make the compiler assume the
    // table's members changed.
    static uint16_t MarkPair(const uint8_t* marks, uint32_t slot) {
        uint16_t pair;
        __builtin_memcpy(&pair, marks + 2 * size_t{slot}, sizeof pair);
        return pair;
    }
    static void SetMarkPair(uint8_t* marks, uint32_t slot, uint16_t pair) {
        __builtin_memcpy(marks + 2 * size_t{slot}, &pair, sizeof pair);
    }
    // The claim and the release over a slot's header, as headerAt(slot)
    // gives it (the run-time layout, or one known at compile time). The walk
    // keeps the counts in locals and settles the touched count's tests once
    // at its end: within one claim the count only grows and within one
    // release it only falls, so its last change decides them. Whether a slot
    // was untouched, or is left untouched, is a coin toss and its header may
    // have to come from far away: the marks and counts follow it without a
    // branch.
    template <class HeaderOf>
    int64_t ClaimWith(uint32_t index, uint32_t step, KeyMarks keyMarks, HeaderOf&& headerAt) {
        uint8_t* const m = marks;
        const uint32_t cap = capacity, before = touchedCount;
        uint32_t slot = index, touched = before, limit = chainLimit;
        bool longChain = false;
        const auto touch = [&](uint32_t at, uint16_t pair) {
            uint32_t* const h = headerAt(at);
            const uint32_t header = *h;
            const uint32_t count = header & kCounterMask;
            touched += count == 0;
            if (count > limit) [[unlikely]] {
                longChain = true;
                limit += limit / 2;
            }
            *h = header + 1;  // a count never reaches bit 31: fewer keys than slots
            SetMarkPair(m, at, pair | kTagTouched);
            return h;
        };
        uint32_t* last;
        if (before < cap) [[likely]] {
            // An untouched slot is left, and a probe sequence (its step below
            // the prime capacity) meets every slot: the walk ends at a free
            // one, counting itself in on the way.
            for (;;) {
                const uint16_t pair = MarkPair(m, slot);
                last = touch(slot, pair);
                if (!(pair & kTagOccupied)) break;
                slot = NextSlotBranchFree(slot, step, cap);
            }
        } else {
            uint32_t walked = 0;
            while (walked < cap && (MarkPair(m, slot) & kTagOccupied)) {
                slot = NextSlotBranchFree(slot, step, cap);
                ++walked;
            }
            if (walked == cap) return -1;
            uint32_t s = index;
            for (uint32_t i = 0;; ++i) {
                last = touch(s, MarkPair(m, s));
                if (i == walked) break;
                s = NextSlotBranchFree(s, step, cap);
            }
        }
        *last |= kOccupied;
        SetMarkPair(m, slot, static_cast<uint16_t>((MarkPair(m, slot) & 0xFF00u) | kTagTouched | keyMarks.tag));
        SetMarkPair(m, index, static_cast<uint16_t>(MarkPair(m, index) | keyMarks.home << 8));
        touchedCount = touched;
        chainLimit = limit;
        rehashPending |= longChain | (touched != before && 2ull * cap < 3ull * (touched - 1) + 9);
        return slot;
    }
    // Frees the slot of a key whose probe sequence starts at start.
    template <class HeaderOf>
    void ReleaseWith(uint32_t slot, uint32_t start, uint32_t step, HeaderOf&& headerAt) {
        *headerAt(slot) &= ~kOccupied;
        SetMarkPair(marks, slot, MarkPair(marks, slot) & static_cast<uint16_t>(0xFF00u | kTagTouched));
        ReleaseSpan(slot, start, step, headerAt);
    }
    // Takes one key's probe sequence out of the slots from slot back to
    // start, both included; a table that became sparse asks to shrink.
    template <class HeaderOf>
    void ReleaseSpan(uint32_t slot, uint32_t start, uint32_t step, HeaderOf&& headerAt) {
        uint8_t* const m = marks;
        const uint32_t cap = capacity, before = touchedCount;
        uint32_t touched = before, s = slot;
        for (uint32_t walked = 0; walked < cap; ++walked) {
            uint32_t* const h = headerAt(s);
            const uint32_t header = *h;
            const uint32_t count = header & kCounterMask;
            const uint32_t last = count == 1;
            *h = header - (count != 0);
            // When the last goes, no stored key's probe sequence passes the
            // slot, so none starts here: touched mark and home byte cleared.
            const uint16_t keep = static_cast<uint16_t>(0xFFFFu - last * (0xFF00u | kTagTouched));
            SetMarkPair(m, s, MarkPair(m, s) & keep);
            touched -= last;
            if (s == start) break;
            s = PreviousSlot(s, step, cap);
        }
        touchedCount = touched;
        rehashPending |= touched != before && 6ull * (touched + 1) + 6 < cap && minimumSize < cap;
    }
    void Rehash(uint32_t requested);
    void Occupy(uint32_t slot, uint8_t tag) {
        *HeaderAt(slot) |= kOccupied;
        TagAt(slot) = static_cast<uint8_t>((TagAt(slot) & kTagTouched) | tag);
    }
    void Vacate(uint32_t slot) {
        *HeaderAt(slot) &= ~kOccupied;
        TagAt(slot) &= kTagTouched;
    }
    template <size_t kEntry, size_t kHeader>
    static uint32_t* LaidOutHeader(char* entries, uint32_t slot) {
        return reinterpret_cast<uint32_t*>(entries + static_cast<size_t>(slot) * kEntry + kHeader);
    }
    uint8_t& TagAt(uint32_t slot) const { return marks[2 * static_cast<size_t>(slot)]; }
    uint8_t& HomeAt(uint32_t slot) const { return marks[2 * static_cast<size_t>(slot) + 1]; }
    char* NewTable(uint32_t slots) const;
    void FreeTable(char* block) const;

    uint32_t numberOfIterators = 0;
    uint32_t capacity = 0;
    uint32_t minimumSize;
    char* table = nullptr;
    // Behind the entries in the table's block: per slot its tag byte, then
    // its home byte (side by side: a lookup reads both in one access).
    uint8_t* marks = nullptr;
    uint32_t touchedCount = 0;
    uint32_t chainLimit = 10;
    bool rehashPending = false;

    uint64_t capacityReciprocal = 0;
    uint64_t stepReciprocal = 0;
    // 65536 mod P and (65536 div P) mod (P - 1): the weights of a value's
    // high word in the slot and the step.
    uint32_t highFactorIndex = 0;
    uint32_t highFactorStep = 0;

    uint32_t keySize, valueSize, valueOffset, headerOffset, entrySize, entryAlign;
};

// Walks the occupied slots from the highest down to slot 0. An attached
// iterator keeps the table from resizing and from moving entries; the
// iterator detaches when it runs out or is destroyed.
class zCSparseArrayIterator {
public:
    explicit zCSparseArrayIterator(zCSparseArrayBase& array) : array(&array) {}
    ~zCSparseArrayIterator() { Detach(); }
    zCSparseArrayIterator(const zCSparseArrayIterator&) = delete;
    zCSparseArrayIterator& operator=(const zCSparseArrayIterator&) = delete;

    void Reset();
    void Advance();
    bool IsValid();
    void Attach();
    void Detach();

    int32_t GetIndex() const { return index; }
    bool IsAttached() const { return attached; }
    void* GetKey() const { return array->KeyAt(static_cast<uint32_t>(index)); }
    void* GetValue() const { return array->ValueAt(static_cast<uint32_t>(index)); }

private:
    void SeekDownFrom(int64_t slot);

    int32_t index = -1;
    zCSparseArrayBase* array;
    bool attached = false;
};

// ---------------------------------------------------------------------------
// Key traits: equality and hash of a key type. Pointers and integers compare
// by value and hash their low 32 bits (64-bit integers all 8 bytes); strings
// hash their characters; plain records compare and hash their bytes.

template <class K, class = void>
struct zTSparseKeyTraits {
    static bool Equal(const K& a, const K& b) {
        if constexpr (std::is_trivially_copyable_v<K>) return __builtin_memcmp(&a, &b, sizeof(K)) == 0;
        else return a == b;
    }
    static void Hash(const K& key, const zCSparseArrayBase& table, uint32_t& index, uint32_t& step) {
        static_assert(std::is_trivially_copyable_v<K>,
                      "specialise zTSparseKeyTraits for this key type (equality and hash)");
        zCSparseArrayBase::HashBytes(&key, sizeof(K), table.GetCapacity(), index, step);
    }
};

template <class K>
struct zTSparseKeyTraits<K, std::enable_if_t<std::is_pointer_v<K> || std::is_integral_v<K> ||
                                             std::is_enum_v<K>>> {
    static bool Equal(const K& a, const K& b) { return a == b; }
    static void Hash(const K& key, const zCSparseArrayBase& table, uint32_t& index, uint32_t& step) {
        if constexpr (std::is_pointer_v<K>) {
            table.HashWord(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)), index, step);
        } else if constexpr (sizeof(K) > 4) {
            zCSparseArrayBase::HashBytes(&key, sizeof(K), table.GetCapacity(), index, step);
        } else {
            table.HashWord(static_cast<uint32_t>(key), index, step);
        }
    }
};

template <class K>
struct zTSparseKeyTraits<K, std::void_t<decltype(std::declval<const K&>().data()),
                                        decltype(std::declval<const K&>().size()),
                                        std::enable_if_t<!std::is_trivially_copyable_v<K>>>> {
    static bool Equal(const K& a, const K& b) { return a == b; }
    static void Hash(const K& key, const zCSparseArrayBase& table, uint32_t& index, uint32_t& step) {
        zCSparseArrayBase::HashBytes(key.data(), key.size(), table.GetCapacity(), index, step, true);
    }
};

template <class K, class V>
class zCSparseArray : public zCSparseArrayBase {
public:
    using Traits = zTSparseKeyTraits<K>;

    explicit zCSparseArray(uint32_t size = 0)
        : zCSparseArrayBase(sizeof(K), alignof(K), sizeof(V), alignof(V), 0) {
        if (size > 0) AllocateTable(size);
    }
    // The entries go while this class's key and value operations still exist.
    ~zCSparseArray() override { Destroy(); }

    // The typed operations search inline with the key type's own hash and
    // equality and leave the table exactly as the untyped ones would; only a
    // key found behind a freed slot takes the full search, which moves it.
    V* Find(const K& key) {
        if (IsRehashPending()) RehashIfDue();
        if (!HasTable()) return nullptr;
        uint32_t index, step, seed;
        const int64_t slot = Quick(key, index, step, seed);
        if (slot >= 0) return ValueIn(static_cast<uint32_t>(slot));
        if (slot == -1) return nullptr;
        return WithKey(key, [this](const void* k) { return static_cast<V*>(zCSparseArrayBase::Find(k)); });
    }
    V* Insert(const K& key) {
        if constexpr (kWordKey) {
            if (GetCapacity() >= 3) [[likely]] {
                // In line up to the first slot: the key there, or a key its
                // home bit proves absent whose first slot is free, is done
                // at once. One call takes the rest: the claim for other
                // absent keys, the search past the first slot for a key
                // whose home bit is set.
                const FirstSlot f = LookAtFirstSlot(key);
                if (f.holds) return ValueOf(f.entry);
                const KeyMarks keyMarks = WordMarks(f.index, f.seed);
                const uint16_t pair = MarkPairAt(f.index);
                if ((pair >> 8) & keyMarks.home)
                    return InsertPastFirst(key, f.value, f.seed, f.index, keyMarks.tag, (pair & kTagOccupied) != 0);
                // Absent: its home bit is clear.
                if (!(pair & kTagOccupied) && ClaimFirstLaidOut<kEntrySize, kHeaderOffset>(f.index, keyMarks, pair)) {
                    ::new (f.entry) K(key);
                    return ::new (ValueOf(f.entry)) V();
                }
                return InsertNew(key, f.index, 0, f.seed);
            }
        }
        return InsertSearching(key);
    }
    // A key behind a freed slot is removed where it lies: the table ends as
    // after the untyped removal, which moves the key into that slot first.
    void Remove(const K& key) {
        if constexpr (kWordKey) {
            if (GetCapacity() >= 3) [[likely]] {
                // A key in its first slot in line, and a key its home bit
                // proves absent; one call searches past the first slot.
                const FirstSlot f = LookAtFirstSlot(key);
                if (f.holds) {
                    ValueOf(f.entry)->~V();
                    reinterpret_cast<K*>(f.entry)->~K();
                    ReleaseFirstLaidOut<kEntrySize, kHeaderOffset>(f.index);
                    return;
                }
                const KeyMarks keyMarks = WordMarks(f.index, f.seed);
                const uint16_t pair = MarkPairAt(f.index);
                if ((pair >> 8) & keyMarks.home)
                    RemovePastFirst(key, f.value, f.seed, f.index, keyMarks.tag, (pair & kTagOccupied) != 0);
                return;
            }
        }
        RemoveWalking(key);
    }

private:
    // A 32-bit key's first slot in a table of at least 3 slots: the key's
    // word, the quotient that comes with the slot, the slot, its entry, and
    // whether the key lies there.
    struct FirstSlot {
        uint32_t value, seed, index;
        char* entry;
        bool holds;
    };
    [[gnu::always_inline]] FirstSlot LookAtFirstSlot(const K& key) const {
        FirstSlot f;
        f.value = WordOf(key);
        f.index = WordIndex(f.value, f.seed);
        f.entry = EntryAt(f.index);
        f.holds = FirstSlotHolds(key, f.index, f.seed);
        return f;
    }
    // Whether a 32-bit key lies in its first slot (a table of at least 3
    // slots). Entries near in the caches are read at once; for others the
    // slot's tag decides whether the entry is read.
    bool FirstSlotHolds(const K& key, uint32_t index, uint32_t seed) const {
        const char* const entry = EntryAt(index);
        if (GetCapacity() < kNearSlots) {
            uint32_t header;
            __builtin_memcpy(&header, entry + kHeaderOffset, sizeof header);
            return Traits::Equal(*reinterpret_cast<const K*>(entry), key) && (header & kOccupied);
        }
        return (MarkPairAt(index) & 0xFFu) == (kTagTouched | WordMarks(index, seed).tag) &&
               Traits::Equal(*reinterpret_cast<const K*>(entry), key);
    }
    // Insert with a search: every insert of other keys, and of 32-bit keys
    // into a table of fewer than 3 slots (or none yet).
    [[gnu::noinline]] V* InsertSearching(const K& key) {
        if (HasTable()) {
            uint32_t index, step, seed = 0;
            const int64_t found = Quick(key, index, step, seed);
            if (found >= 0) return ValueIn(static_cast<uint32_t>(found));
            if (found == -1) return InsertNew(key, index, step, seed);
        }
        // No table yet, or the key lies behind a freed slot (it moves).
        return InsertThroughBase(key);
    }
    // Insert of a 32-bit key that is not in its first slot but whose home
    // bit is set there: the search goes on past the first slot.
    [[gnu::noinline]] V* InsertPastFirst(const K& key, uint32_t value, uint32_t seed, uint32_t index, uint8_t keyTag,
                                         bool firstOccupied) {
        const uint32_t step = WordStep(value, seed);
        const int64_t found = WalkPastFirst<true>(key, index, step, keyTag, firstOccupied);
        if (found >= 0) return ValueIn(static_cast<uint32_t>(found));
        if (found == -1) return InsertNew(key, index, step, seed);
        return InsertThroughBase(key);  // behind a freed slot: the full search moves it
    }
    // Remove of a 32-bit key that is not in its first slot but whose home
    // bit is set there.
    [[gnu::noinline]] void RemovePastFirst(const K& key, uint32_t value, uint32_t seed, uint32_t index, uint8_t keyTag,
                                           bool firstOccupied) {
        const uint32_t step = WordStep(value, seed);
        const int64_t slot = WalkPastFirst<false>(key, index, step, keyTag, firstOccupied);
        if (slot >= 0) RemoveFound(static_cast<uint32_t>(slot), index, step);
    }
    // Remove with a search: other keys, and 32-bit keys in a table of fewer
    // than 3 slots (or none).
    [[gnu::noinline]] void RemoveWalking(const K& key) {
        if (!HasTable()) return;
        uint32_t index, step = 1, seed;  // no chain walked back from a key's first slot
        const int64_t slot = Quick<false>(key, index, step, seed);
        if (slot >= 0) RemoveFound(static_cast<uint32_t>(slot), index, step);
    }
    // Destroys the entry of the key found in the slot (its first slot and
    // step given) and frees the slot.
    void RemoveFound(uint32_t slot, uint32_t index, uint32_t step) {
        char* const at = EntryAt(slot);
        ValueOf(at)->~V();
        reinterpret_cast<K*>(at)->~K();
        ReleaseLaidOut<kEntrySize, kHeaderOffset>(slot, index, step);
    }

public:
    class Iterator : public zCSparseArrayIterator {
    public:
        explicit Iterator(zCSparseArray& array) : zCSparseArrayIterator(array) {}
        const K& GetKey() const { return *static_cast<const K*>(zCSparseArrayIterator::GetKey()); }
        V& GetValue() const { return *static_cast<V*>(zCSparseArrayIterator::GetValue()); }
    };

protected:
    bool KeysEqual(const void* a, const void* b) const override {
        return Traits::Equal(*static_cast<const K*>(a), *static_cast<const K*>(b));
    }
    void CopyKey(void* dst, const void* src) const override { ::new (dst) K(*static_cast<const K*>(src)); }
    void DestroyKey(void* key) const override { static_cast<K*>(key)->~K(); }
    void HashKey(const void* key, uint32_t& index, uint32_t& step) const override {
        Traits::Hash(*static_cast<const K*>(key), *this, index, step);
    }
    void ConstructValue(void* value) const override { ::new (value) V(); }
    void DestroyValue(void* value) const override { static_cast<V*>(value)->~V(); }
    KeyMarks MarksOf(const void* key, uint32_t index, uint32_t step) const override {
        if constexpr (kWordKey) {
            (void)index;
            (void)step;
            return WordMarksOf(WordOf(*static_cast<const K*>(key)));
        } else {
            return zCSparseArrayBase::MarksOf(key, index, step);
        }
    }
    void RelocateEntry(void* dstKey, void* srcKey) const override {
        if constexpr (std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>) {
            zCSparseArrayBase::RelocateEntry(dstKey, srcKey);
        } else {
            K* sk = static_cast<K*>(srcKey);
            V* sv = ValueOf(srcKey);
            ::new (dstKey) K(std::move(*sk));
            ::new (ValueOf(dstKey)) V(std::move(*sv));
            sk->~K();
            sv->~V();
        }
    }

private:
    // The key's slot and step in the current table.
    void Hash(const K& key, uint32_t& index, uint32_t& step) const {
        if constexpr (kWordKey) {
            if (GetCapacity() >= 3) {
                const uint32_t value = WordOf(key);
                uint32_t seed;
                index = WordIndex(value, seed);
                step = WordStep(value, seed);
                return;
            }
        }
        // Through copies: the callers' own variables stay in registers.
        uint32_t i, s;
        Traits::Hash(key, *this, i, s);
        index = i;
        step = s;
    }
    // The search on a table (see QuickWalk); index receives the key's first
    // slot, step its probe step when the search went past that slot. Inline
    // up to the first slot, where most stored keys sit; in a table of near
    // entries the walk past it is out of line (the lookups, inlined where
    // they are used, stay small), in others it stays inline (its step can
    // follow a mispredicted first slot at once).
    // For 32-bit keys in tables of at least 3 slots seed receives the
    // quotient that comes with the first slot. Without kMovesBack a key is
    // taken wherever it lies (see QuickWalk).
    template <bool kMovesBack = true>
    [[gnu::always_inline]] int64_t Quick(const K& key, uint32_t& index, uint32_t& step, uint32_t& seed) const {
        if constexpr (kWordKey) {
            const uint32_t value = WordOf(key);
            const uint32_t capacity = GetCapacity();
            if (capacity - 3u < kNearSlots - 3u) [[likely]] {
                // Entries near in the caches: the first slot's entry is read
                // at once (key compared first: for absent keys the branch is
                // as predictable as for stored ones); the key's marks count
                // only when it is not there.
                index = WordIndex(value, seed);
                const char* first = EntryAt(index);
                uint32_t header;
                __builtin_memcpy(&header, first + kHeaderOffset, sizeof header);
                const bool firstOccupied = (header & kOccupied) != 0;
                if (Traits::Equal(*reinterpret_cast<const K*>(first), key) && firstOccupied) [[likely]]
                    return index;
                const KeyMarks marks = WordMarks(index, seed);
                if (!MayHoldHome(index, marks.home)) return -1;
                return WordWalk<kMovesBack>(key, value, seed, index, marks.tag, firstOccupied, step);
            }
            if (capacity >= 3) [[likely]] {
                // Entries that may have to come from far away: the first
                // slot's tag decides whether its entry is read, for a key
                // that is nearly always there; the home byte counts only for
                // a key not there.
                index = WordIndex(value, seed);
                const KeyMarks marks = WordMarks(index, seed);
                const uint8_t tag = SlotTag(index);
                if (tag == (kTagTouched | marks.tag)) {
                    if (Traits::Equal(*reinterpret_cast<const K*>(EntryAt(index)), key)) [[likely]]
                        return index;
                }
                if (!MayHoldHome(index, marks.home)) return -1;
                step = WordStep(value, seed);
                return WalkPastFirst<kMovesBack>(key, index, step, marks.tag, (tag & kTagOccupied) != 0);
            }
        }
        return QuickAny<kMovesBack>(key, index, step);
    }
    // Quick past a 32-bit key's first slot, out of line.
    template <bool kMovesBack>
    [[gnu::noinline]] int64_t WordWalk(const K& key, uint32_t value, uint32_t seed, uint32_t index, uint8_t keyTag,
                                       bool firstOccupied, uint32_t& step) const {
        step = WordStep(value, seed);
        return WalkPastFirst<kMovesBack>(key, index, step, keyTag, firstOccupied);
    }
    // QuickWalk over this table's entries and keys.
    template <bool kMovesBack>
    int64_t WalkPastFirst(const K& key, uint32_t index, uint32_t step, uint8_t keyTag, bool firstOccupied) const {
        return QuickWalk<kMovesBack>(
            index, step, keyTag, firstOccupied,
            [&key](const char* k) { return Traits::Equal(*reinterpret_cast<const K*>(k), key); },
            [this](uint32_t slot) { return EntryAt(slot); });
    }
    // Quick for other keys, and for 32-bit keys in tables of fewer than 3
    // slots.
    template <bool kMovesBack>
    int64_t QuickAny(const K& key, uint32_t& index, uint32_t& step) const {
        const auto equal = [&key](const char* k) { return Traits::Equal(*reinterpret_cast<const K*>(k), key); };
        const auto keyAt = [this](uint32_t slot) { return EntryAt(slot); };
        Hash(key, index, step);
        KeyMarks marks;
        if constexpr (kWordKey) marks = WordMarksOf(WordOf(key));
        else marks = zCSparseArrayBase::MarksOf(&key, index, step);
        // Keys absent from the home byte are absent. A stored key is then
        // looked for in its first slot, where most sit, when the slot's tag
        // matches the key's: the decision needs only the slot's two bytes,
        // and the entry is read for a key that is nearly always there.
        if (!MayHoldHome(index, marks.home)) return -1;
        const uint8_t tag = SlotTag(index);
        if (tag == (kTagTouched | marks.tag)) {
            if (equal(keyAt(index))) [[likely]]
                return index;
        }
        return QuickWalk<kMovesBack>(index, step, marks.tag, (tag & kTagOccupied) != 0, equal, keyAt);
    }
    char* EntryAt(uint32_t slot) const { return TableData() + static_cast<size_t>(slot) * kEntrySize; }
    static constexpr size_t kEntrySize = Layout(sizeof(K), alignof(K), sizeof(V), alignof(V)).entrySize;
    static constexpr size_t kValueOffset = Layout(sizeof(K), alignof(K), sizeof(V), alignof(V)).valueOffset;
    static constexpr size_t kHeaderOffset = Layout(sizeof(K), alignof(K), sizeof(V), alignof(V)).headerOffset;
    // Tables of fewer slots keep their entries within 512 KB, near in the
    // caches (and hash a 32-bit key in closed form); at least 3.
    static constexpr uint32_t kNearSlots = std::clamp<size_t>((size_t{512} << 10) / kEntrySize, 3, 65536);
    // Keys the tables hash as one 32-bit word (see zTSparseKeyTraits).
    static constexpr bool kWordKey =
        std::is_pointer_v<K> || ((std::is_integral_v<K> || std::is_enum_v<K>)&&sizeof(K) <= 4);
    static uint32_t WordOf(const K& key) {
        if constexpr (std::is_pointer_v<K>) return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
        else return static_cast<uint32_t>(key);
    }
    // Insert of a key Quick found absent. Out of
    // line: the lookups of present keys stay small where they are inlined.
    [[gnu::noinline]] V* InsertAbsentKey(const K& key) {
        // The key cannot be a stored one: a resize that is due may go first,
        // then the key is hashed for the table it goes into.
        RehashIfDue();
        uint32_t slotIndex, slotStep;
        Hash(key, slotIndex, slotStep);
        KeyMarks marks;
        if constexpr (kWordKey) marks = WordMarksOf(WordOf(key));
        else marks = zCSparseArrayBase::MarksOf(&key, slotIndex, slotStep);
        const int64_t slot = ClaimAbsent(slotIndex, slotStep, marks);
        if (slot < 0) return nullptr;
        void* at = KeyAt(static_cast<uint32_t>(slot));
        ::new (at) K(key);
        return ::new (ValueOf(at)) V();
    }
    // Insert of a key Quick found absent, its first slot and seed or step
    // given: when no resize is due and no iterator attached the slot is
    // claimed at once, with the marks worked out from them.
    [[gnu::noinline]] V* InsertNew(const K& key, uint32_t index, uint32_t step, uint32_t seed) {
        if (IsRehashPending() || GetNumIterators() > 0) return InsertAbsentKey(key);
        KeyMarks keyMarks;
        if constexpr (kWordKey) {
            if (GetCapacity() < 3) return InsertAbsentKey(key);
            step = WordStep(WordOf(key), seed);
            keyMarks = WordMarks(index, seed);
        } else {
            keyMarks = zCSparseArrayBase::MarksOf(&key, index, step);
        }
        const int64_t slot = ClaimLaidOut<kEntrySize, kHeaderOffset>(index, step, keyMarks);
        if (slot < 0) return InsertAbsentKey(key);  // full: refused and reported there
        char* const at = EntryAt(static_cast<uint32_t>(slot));
        ::new (at) K(key);
        return ::new (ValueOf(at)) V();
    }
    [[gnu::noinline]] V* InsertThroughBase(const K& key) {
        return WithKey(key, [this](const void* k) { return static_cast<V*>(zCSparseArrayBase::Insert(k)); });
    }
    // A slot's value, with the entry layout known at compile time.
    V* ValueIn(uint32_t slot) const {
        return reinterpret_cast<V*>(TableData() + static_cast<size_t>(slot) * kEntrySize + kValueOffset);
    }
    V* ValueOf(void* keyAddress) const { return reinterpret_cast<V*>(static_cast<char*>(keyAddress) + kValueOffset); }

    // A key that lives in the table (a stored key handed back in) is passed
    // as a copy: a resize on the way would free or move it.
    template <class F>
    auto WithKey(const K& key, F&& f) {
        if (std::is_trivially_copyable_v<K> || PointsIntoTable(&key)) {
            const K copy = key;
            return f(static_cast<const void*>(&copy));
        }
        return f(static_cast<const void*>(&key));
    }
};
