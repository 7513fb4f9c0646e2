// zCCache: a time-based cache over zCSparseArray.
//
// Each entry holds a data object made on first use and the cache tick of its
// last use. Every cache of the program is chained into one list; the world
// ages one cache per rendered frame (round robin) and advances the tick, and
// the end of a game session clears them all. A cache owns its data objects.
#pragma once

#include "engine/foundation/zSparseArray.h"

#include <cstdint>
#include <utility>

class zCCacheBase {
public:
    // Links the cache at the head of the program's cache list.
    zCCacheBase();
    virtual ~zCCacheBase();
    zCCacheBase(const zCCacheBase&) = delete;
    zCCacheBase& operator=(const zCCacheBase&) = delete;

    // Drops every entry unused for more than the maximum age.
    virtual void Age() = 0;
    // Drops every entry.
    virtual void Clear() = 0;

    int GetMaxAge() const { return maxAge; }
    void SetMaxAge(int age) { maxAge = age; }

    // Once per rendered frame: ages the next cache of the list and advances
    // the tick; returns the new tick.
    static uint32_t AgeNextCache();
    // At the end of a game session: clears every cache, head first.
    static void ClearAllCaches();
    static uint32_t GetTick() { return tick; }

protected:
    int maxAge = 100;

private:
    zCCacheBase* next = nullptr;
    zCCacheBase** prevLink = nullptr;

    static zCCacheBase* head;
    static zCCacheBase* cursor;
    static uint32_t tick;
};

// One cache entry: the data object (owned) and the tick of its last use.
template <class V>
struct zTCacheRecord {
    V* data = nullptr;
    uint32_t lastUse = zCCacheBase::GetTick();

    zTCacheRecord() = default;
    zTCacheRecord(zTCacheRecord&& other) noexcept
        : data(std::exchange(other.data, nullptr)), lastUse(other.lastUse) {}
    zTCacheRecord(const zTCacheRecord&) = delete;
    zTCacheRecord& operator=(const zTCacheRecord&) = delete;
    ~zTCacheRecord() { delete data; }
};

template <class K, class V>
class zCCache : public zCCacheBase {
public:
    using Record = zTCacheRecord<V>;
    using Table = zCSparseArray<K, Record>;

    explicit zCCache(uint32_t tableSize = 0, int maxAge_ = 100) : table(tableSize) { maxAge = maxAge_; }

    // The key's data object, made (default-constructed) when missing; marks
    // the entry used now. Null only when the table cannot take the key.
    V* Get(const K& key) {
        Record* record = table.Insert(key);
        if (!record) return nullptr;
        if (!record->data) {
            // Whatever runs while the object is made cannot resize the table
            // under this record.
            table.AddIterator();
            record->data = CreateData(key);
            table.RemoveIterator();
        }
        record->lastUse = GetTick();
        return record->data;
    }

    // The key's data object or null; the entry's age is not changed.
    V* Peek(const K& key) {
        Record* record = table.Find(key);
        return record ? record->data : nullptr;
    }

    // Deletes the key's entry and its data object.
    void Remove(const K& key) { table.Remove(key); }

    void Age() override {
        const uint32_t now = GetTick();
        typename Table::Iterator it(table);
        for (it.Reset(); it.IsValid(); it.Advance()) {
            if (KeepEntry(it.GetKey(), it.GetValue().data)) continue;
            // The rule may have removed the entry itself.
            if (!table.IsOccupied(static_cast<uint32_t>(it.GetIndex()))) continue;
            if (static_cast<int64_t>(now - it.GetValue().lastUse) > maxAge) table.Remove(it.GetKey());
        }
    }

    void Clear() override { table.RemoveAll(); }

    Table& GetTable() { return table; }

protected:
    virtual V* CreateData(const K& key) {
        (void)key;
        return new V();
    }
    // Asked by Age for every entry before its age is tested; true keeps it.
    // May use the entry (Get), which renews its age.
    virtual bool KeepEntry(const K& key, V* data) {
        (void)key;
        (void)data;
        return false;
    }

private:
    Table table;
};

// A cache whose ageing first asks a rule of its own (KeepEntry) for every
// entry; only entries the rule gives up are aged out.
template <class K, class V>
class zCCacheAsk : public zCCache<K, V> {
public:
    using zCCache<K, V>::zCCache;

protected:
    bool KeepEntry(const K& key, V* data) override = 0;
};
