#include "engine/foundation/zCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Data {
    static inline int live = 0;
    int value = 7;
    Data() { ++live; }
    ~Data() { --live; }
};

// Records the order in which the caches are aged.
std::vector<std::string>* ageLog = nullptr;

class NamedCache : public zCCache<int, Data> {
public:
    explicit NamedCache(std::string n) : zCCache<int, Data>(13, 100), name(std::move(n)) {}
    void Age() override {
        if (ageLog) ageLog->push_back(name);
        zCCache<int, Data>::Age();
    }
    std::string name;
};

}  // namespace

TEST(zCCache, GetMakesDataOncePeekNeverDoes) {
    {
        zCCache<const void*, Data> cache(13, 100);
        int a, b;
        EXPECT_EQ(cache.Peek(&a), nullptr);
        Data* d = cache.Get(&a);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->value, 7);
        EXPECT_EQ(cache.Get(&a), d);
        EXPECT_EQ(cache.Peek(&a), d);
        cache.Get(&b);
        EXPECT_EQ(Data::live, 2);
        cache.Remove(&a);
        EXPECT_EQ(Data::live, 1);
        EXPECT_EQ(cache.Peek(&a), nullptr);
        cache.Get(&a);
    }  // the cache owns its data objects
    EXPECT_EQ(Data::live, 0);
}

TEST(zCCache, AnEntryLivesForTheMaximumAgeAfterItsLastUse) {
    zCCache<int, Data> cache(13, 100);  // the only cache: aged every frame
    cache.Get(1);
    const uint32_t used = zCCacheBase::GetTick();
    cache.Get(2);
    while (zCCacheBase::GetTick() < used + 50) zCCacheBase::AgeNextCache();
    cache.Peek(1);  // looking does not renew
    cache.Get(2);   // using does
    while (zCCacheBase::GetTick() < used + 100) zCCacheBase::AgeNextCache();
    EXPECT_EQ(zCCacheBase::AgeNextCache(), used + 101);  // aged at used + 100: kept
    EXPECT_NE(cache.Peek(1), nullptr);
    zCCacheBase::AgeNextCache();  // aged at used + 101: dropped
    EXPECT_EQ(cache.Peek(1), nullptr);
    EXPECT_NE(cache.Peek(2), nullptr);
    EXPECT_EQ(Data::live, 1);
}

TEST(zCCache, CachesAreAgedInTurnAndClearedTogether) {
    std::vector<std::string> log;
    ageLog = &log;
    auto first = std::make_unique<NamedCache>("first");
    zCCacheBase::AgeNextCache();  // the cursor now stands somewhere in the list
    auto second = std::make_unique<NamedCache>("second");
    auto third = std::make_unique<NamedCache>("third");
    log.clear();
    for (int i = 0; i < 6; ++i) zCCacheBase::AgeNextCache();
    // Three caches: each is aged every third frame, in list order (newest first).
    ASSERT_EQ(log.size(), 6u);
    const std::vector<std::string> order = {"third", "second", "first"};
    const auto at = std::find(order.begin(), order.end(), log[0]) - order.begin();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(log[i], order[(at + i) % 3]) << i;

    while (log.back() != "third") zCCacheBase::AgeNextCache();
    second.reset();  // the cache to be aged next goes: ageing starts again at the head
    log.clear();
    zCCacheBase::AgeNextCache();
    zCCacheBase::AgeNextCache();
    EXPECT_EQ(log, (std::vector<std::string>{"third", "first"}));

    first->Get(1);
    third->Get(1);
    third->Get(2);
    EXPECT_EQ(Data::live, 3);
    zCCacheBase::ClearAllCaches();
    EXPECT_EQ(Data::live, 0);
    log.clear();
    zCCacheBase::AgeNextCache();
    EXPECT_EQ(log, (std::vector<std::string>{"third"}));

    third.reset();
    first.reset();
    ageLog = nullptr;
    // With no cache in the list only the tick advances.
    const uint32_t tick = zCCacheBase::GetTick();
    EXPECT_EQ(zCCacheBase::AgeNextCache(), tick + 1);
}

namespace {

struct Info {
    int bits = 0;
};

// Keeps entries whose bit 0 is set, whatever their age; drops those with
// bit 1 at once, itself.
class KeepCache : public zCCacheAsk<int, Info> {
public:
    KeepCache() : zCCacheAsk<int, Info>(13, 10) {}

protected:
    bool KeepEntry(const int& key, Info* data) override {
        if (data && (data->bits & 2)) {
            Remove(key);
            return false;
        }
        return data && (data->bits & 1);
    }
};

// Its data objects use the cache themselves while they are made.
class NestedCache;
NestedCache* nested = nullptr;
struct Nested {
    Nested();
    Nested* other = nullptr;
};
class NestedCache : public zCCache<int, Nested> {
public:
    NestedCache() : zCCache<int, Nested>(13, 100) {}
};
Nested::Nested() {
    static int depth = 0;
    if (depth++ < 3) other = nested->Get(100 + depth);
    --depth;
}

}  // namespace

TEST(zCCache, AnAskingCacheKeepsWhatItsRuleKeeps) {
    KeepCache cache;
    cache.Get(1)->bits = 1;
    cache.Get(2)->bits = 0;
    cache.Get(3)->bits = 2;
    cache.AgeNextCache();
    EXPECT_EQ(cache.Peek(3), nullptr);
    EXPECT_NE(cache.Peek(2), nullptr);
    for (int i = 0; i < 12; ++i) cache.AgeNextCache();
    EXPECT_NE(cache.Peek(1), nullptr);
    EXPECT_EQ(cache.Peek(2), nullptr);
    cache.Peek(1)->bits = 0;
    cache.AgeNextCache();
    EXPECT_EQ(cache.Peek(1), nullptr);
}

TEST(zCCache, DataObjectsMayUseTheirCacheWhileTheyAreMade) {
    NestedCache cache;
    nested = &cache;
    Nested* n = cache.Get(1);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->other, nullptr);
    EXPECT_EQ(n->other, cache.Peek(101));
    EXPECT_EQ(cache.GetTable().GetNumIterators(), 0u);
    EXPECT_EQ(cache.GetTable().GetNumEntries(), 4u);
    nested = nullptr;
}
