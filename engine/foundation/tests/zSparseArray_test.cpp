#include "engine/foundation/zSparseArray.h"

#include "engine/foundation/zString.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

using testsupport::LogCapture;

namespace {

// Slot of a key, seen through an iterator walk.
template <class K, class V>
int SlotOf(zCSparseArray<K, V>& a, const K& key) {
    typename zCSparseArray<K, V>::Iterator it(a);
    for (it.Reset(); it.IsValid(); it.Advance())
        if (it.GetKey() == key) {
            const int slot = it.GetIndex();
            it.Detach();
            return slot;
        }
    return -1;
}

// A value that makes entries large: tables of a few thousand slots then
// hold more than a lookup may read straight from the first slot's entry.
using WideValue = std::array<int, 16>;
using HugeValue = std::array<int, 16384>;
int& Number(int& v) { return v; }
int& Number(WideValue& v) { return v[0]; }
int& Number(HugeValue& v) { return v[0]; }

struct Counted {
    static inline int live = 0;
    int value = 0;
    Counted() { ++live; }
    Counted(Counted&& o) noexcept : value(o.value) { ++live; }
    ~Counted() { --live; }
};

}  // namespace

// Tables above 65535 slots hash a word through their reciprocals: the same
// slot and step as the word-wise form.
TEST(zCSparseArray, LargeTablesHashAWordAsTheWordWiseFormDoes) {
    std::mt19937_64 rng(11);
    for (uint32_t P : {65537u, 196613u, 786433u, 1572869u}) {
        zCSparseArray<uint32_t, char> table(P);
        ASSERT_EQ(table.GetCapacity(), P);
        for (uint32_t k : {0u, 1u, 65535u, 65536u, P - 1, P, P + 1, 0xFFFFFFFFu}) {
            uint32_t index, step, wordIndex, wordStep;
            zCSparseArrayBase::HashBytes(&k, 4, P, index, step);
            table.HashWord(k, wordIndex, wordStep);
            EXPECT_EQ(wordIndex, index) << k;
            EXPECT_EQ(wordStep, step) << k;
        }
        for (int i = 0; i < 2000; ++i) {
            const uint32_t k = static_cast<uint32_t>(rng());
            uint32_t index, step, wordIndex, wordStep;
            zCSparseArrayBase::HashBytes(&k, 4, P, index, step);
            table.HashWord(k, wordIndex, wordStep);
            ASSERT_EQ(wordIndex, index) << k;
            ASSERT_EQ(wordStep, step) << k;
        }
    }
}

TEST(zCSparseArray, HashIsTheKeyModuloTheCapacityAndItsQuotient) {
    std::mt19937_64 rng(3);
    for (uint32_t P : {2u, 3u, 11u, 13u, 17u, 101u, 1031u, 65521u}) {
        zCSparseArray<uint32_t, char> table(P);
        ASSERT_EQ(table.GetCapacity(), P);
        for (int i = 0; i < 200; ++i) {
            const uint32_t k4 = static_cast<uint32_t>(rng());
            uint32_t index, step;
            zCSparseArrayBase::HashBytes(&k4, 4, P, index, step);
            EXPECT_EQ(index, k4 % P);
            EXPECT_EQ(step, (k4 / P) % (P - 1) + 1);
            uint32_t wordIndex, wordStep;
            table.HashWord(k4, wordIndex, wordStep);
            EXPECT_EQ(wordIndex, index);
            EXPECT_EQ(wordStep, step);

            const uint64_t k8 = rng();
            zCSparseArrayBase::HashBytes(&k8, 8, P, index, step);
            EXPECT_EQ(index, k8 % P);
            EXPECT_EQ(step, (k8 / P) % (P - 1) + 1);
        }
    }
    uint32_t index, step;
    const char one = 'x';
    zCSparseArrayBase::HashBytes(&one, 1, 11, index, step);  // shorter than a word
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(step, 1u);
}

TEST(zCSparseArray, FindInsertRemove) {
    zCSparseArray<void*, int> a(7);
    EXPECT_EQ(a.GetCapacity(), 7u);
    int objects[5];
    for (int i = 0; i < 5; ++i) *a.Insert(&objects[i]) = i * 10;
    EXPECT_EQ(*a.Insert(&objects[2]), 20);  // present: the stored value
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(a.Find(&objects[i]), nullptr);
        EXPECT_EQ(*a.Find(&objects[i]), i * 10);
    }
    a.Remove(&objects[3]);
    a.Remove(&objects[3]);
    EXPECT_EQ(a.Find(&objects[3]), nullptr);
    EXPECT_EQ(a.GetNumEntries(), 4u);
    EXPECT_EQ(*a.Insert(nullptr), 0);  // a new value starts as its default

    a.RemoveAll();
    EXPECT_EQ(a.GetNumEntries(), 0u);
    EXPECT_EQ(a.GetTouchedCount(), 0u);
}

TEST(zCSparseArray, WithoutATableFindsNothingAndMakesOneOnInsert) {
    zCSparseArray<int, int> a;
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.Find(5), nullptr);
    a.Remove(5);
    *a.Insert(5) = 1;
    EXPECT_EQ(a.GetCapacity(), 11u);
    EXPECT_EQ(*a.Find(5), 1);
    a.Destroy();
    EXPECT_EQ(a.Find(5), nullptr);
    EXPECT_NE(a.Insert(6), nullptr);
}

TEST(zCSparseArray, GrowsWhenTheSixthSlotOfElevenIsTouched) {
    zCSparseArray<int, int> a(10);
    ASSERT_EQ(a.GetCapacity(), 11u);
    // Keys below the capacity sit in their own slots (step 1).
    for (int k = 0; k < 5; ++k) a.Insert(k);
    EXPECT_EQ(a.GetTouchedCount(), 5u);
    EXPECT_FALSE(a.IsRehashPending());
    a.Insert(5);
    EXPECT_TRUE(a.IsRehashPending());
    EXPECT_EQ(a.GetCapacity(), 11u);  // deferred to the next lookup

    a.Find(0);
    EXPECT_EQ(a.GetCapacity(), 19u);  // NextPrime(max(3 * 6, 6 + 10))
    EXPECT_FALSE(a.IsRehashPending());
    for (int k = 0; k < 6; ++k) EXPECT_NE(a.Find(k), nullptr) << k;
    EXPECT_EQ(a.GetNumEntries(), 6u);
}

// A slot passed by more chains than the limit asks for a rehash and raises
// the limit by half; the typed and the untyped inserts count alike, whether a
// key lands in its first slot or walks past it.
TEST(zCSparseArray, AChainPastTheLimitAsksForARehashAndRaisesTheLimit) {
    for (const bool typedInserts : {true, false}) {
        zCSparseArray<uint32_t, int> a(1000);
        zCSparseArrayBase& base = a;
        const uint32_t P = a.GetCapacity();
        ASSERT_EQ(P, 1009u);
        // Slot 7 with steps 1, 2, ...: the m-th key passes slot 7 and walks
        // on to a slot of its own.
        for (uint32_t m = 0; m < 11; ++m) {
            const uint32_t k = 7 + m * P;
            typedInserts ? a.Insert(k) : base.Insert(&k);
        }
        EXPECT_EQ(a.GetChainCount(7), 11u);
        EXPECT_FALSE(a.IsRehashPending());
        EXPECT_EQ(a.GetChainLimit(), 10u);
        const uint32_t k = 7 + 11 * P;  // meets slot 7 at a count of 11
        typedInserts ? a.Insert(k) : base.Insert(&k);
        EXPECT_TRUE(a.IsRehashPending()) << typedInserts;
        EXPECT_EQ(a.GetChainLimit(), 15u) << typedInserts;
        EXPECT_EQ(a.GetTouchedCount(), 12u);
        a.Find(k);
        EXPECT_FALSE(a.IsRehashPending());
        EXPECT_EQ(a.GetCapacity(), 37u);  // NextPrime(max(3 * 12, 12 + 10))
        for (uint32_t m = 0; m < 12; ++m) EXPECT_NE(a.Find(7 + m * P), nullptr) << m;
    }
}

TEST(zCSparseArray, ShrinksLazilyOnceSparse) {
    zCSparseArray<int, int> a(100);
    ASSERT_EQ(a.GetCapacity(), 101u);
    for (int k = 0; k < 20; ++k) a.Insert(k);
    for (int k = 0; k < 4; ++k) a.Remove(k);
    EXPECT_FALSE(a.IsRehashPending());  // 16 slots still touched
    a.Remove(4);                        // freed while 16 were touched: 6 * 16 + 6 > 101
    EXPECT_FALSE(a.IsRehashPending());
    a.Remove(5);  // freed while 15 were touched
    EXPECT_TRUE(a.IsRehashPending());
    for (int k = 6; k < 20; ++k) a.Remove(k);
    EXPECT_EQ(a.GetCapacity(), 101u);
    EXPECT_EQ(a.Find(1), nullptr);
    EXPECT_EQ(a.GetCapacity(), 11u);
}

TEST(zCSparseArray, ARehashToTheSameSizeTakesTheNextPrime) {
    zCSparseArray<int, int> a(10);
    {
        zCSparseArrayIterator it(a);
        it.Reset();  // holds the table at 11 slots
        for (int k = 0; k < 6; ++k) a.Insert(k);
        for (int k = 0; k < 6; ++k) a.Remove(k);
        EXPECT_TRUE(a.IsRehashPending());
        EXPECT_EQ(a.Find(0), nullptr);
        EXPECT_EQ(a.GetCapacity(), 11u);
    }
    a.Find(0);  // asks for NextPrime(max(0, 0 + 10)) = 11 again
    EXPECT_EQ(a.GetCapacity(), 13u);
}

namespace {

// With small entries and with entries so large that even a table of 11 slots
// does not read the first slot's entry before its tag.
template <class V>
void ExpectALookupMovesAnEntryBack() {
    for (bool iterating : {false, true}) {
        zCSparseArray<int, V> a(10);
        Number(*a.Insert(0)) = 100;
        Number(*a.Insert(11)) = 111;  // slot 0 taken: 11 walks on by its step 2 to slot 2
        ASSERT_EQ(SlotOf(a, 11), 2);
        a.Remove(0);  // slot 0 is free but 11's chain still passes it
        EXPECT_EQ(a.GetChainCount(0), 1u);

        zCSparseArrayIterator it(a);
        if (iterating) it.Reset();
        ASSERT_NE(a.Find(11), nullptr);
        EXPECT_EQ(Number(*a.Find(11)), 111);
        if (iterating) {
            // Entries stay where an attached iterator expects them.
            EXPECT_EQ(a.GetChainCount(2), 1u);
            it.Detach();
            EXPECT_EQ(SlotOf(a, 11), 2);
        } else {
            EXPECT_EQ(SlotOf(a, 11), 0);
            EXPECT_EQ(a.GetChainCount(2), 0u);
            EXPECT_EQ(a.GetChainCount(0), 1u);
            EXPECT_EQ(a.GetTouchedCount(), 1u);
        }
    }
}

}  // namespace

TEST(zCSparseArray, ALookupMovesAnEntryBackIntoAFreedSlot) {
    ExpectALookupMovesAnEntryBack<int>();
    ExpectALookupMovesAnEntryBack<HugeValue>();
}

// A key behind a freed slot, removed typed or untyped, with or without an
// attached iterator: its chain leaves every slot it passed, nothing else
// moves, and the key inserted again takes the freed slot at its start.
TEST(zCSparseArray, RemovingAKeyBehindAFreedSlotReleasesItsWholeChain) {
    for (const bool typed : {true, false}) {
        for (const bool iterating : {false, true}) {
            SCOPED_TRACE(testing::Message() << "typed " << typed << " iterating " << iterating);
            Counted::live = 0;
            {
                zCSparseArray<int, Counted> a(10);
                zCSparseArrayBase& base = a;
                a.Insert(0)->value = 100;
                a.Insert(11)->value = 111;  // walks past slot 0 to slot 2
                a.Insert(1)->value = 101;
                ASSERT_EQ(SlotOf(a, 11), 2);
                a.Remove(0);
                ASSERT_EQ(a.GetChainCount(0), 1u);
                ASSERT_EQ(Counted::live, 2);

                zCSparseArrayIterator it(a);
                if (iterating) it.Reset();
                const int eleven = 11;
                if (typed) a.Remove(eleven);
                else base.Remove(&eleven);
                EXPECT_EQ(Counted::live, 1);
                EXPECT_EQ(a.GetChainCount(0), 0u);
                EXPECT_EQ(a.GetChainCount(2), 0u);
                EXPECT_FALSE(a.IsOccupied(2));
                EXPECT_EQ(a.GetChainCount(1), 1u);
                EXPECT_EQ(a.GetTouchedCount(), 1u);
                EXPECT_EQ(a.Find(11), nullptr);
                EXPECT_EQ(base.Find(&eleven), nullptr);
                ASSERT_NE(a.Find(1), nullptr);
                EXPECT_EQ(a.Find(1)->value, 101);
                it.Detach();
                a.Insert(11)->value = 11;
                EXPECT_EQ(SlotOf(a, 11), 0);
                EXPECT_EQ(Counted::live, 2);
            }
            EXPECT_EQ(Counted::live, 0);
        }
    }
}

// A removed entry's bytes stay in its slot while other chains pass through
// it: a lookup of that key must not find it there, nor compare with a key
// object already destroyed (long strings live on the heap; the sanitizer run
// sees a comparison with a freed one).
TEST(zCSparseArray, ARemovedKeyStaysGoneWhileItsSlotIsStillPassed) {
    zCSparseArray<int, int> a(10);
    zCSparseArrayBase& base = a;
    *a.Insert(0) = 100;
    *a.Insert(11) = 111;  // walks past slot 0 to slot 2
    a.Remove(0);
    ASSERT_EQ(a.GetChainCount(0), 1u);
    ASSERT_EQ(*static_cast<int*>(a.KeyAt(0)), 0);  // the old key's bytes
    const int zero = 0;
    EXPECT_EQ(a.Find(0), nullptr);
    EXPECT_EQ(base.Find(&zero), nullptr);
    a.Remove(0);
    EXPECT_EQ(*a.Find(11), 111);
    EXPECT_EQ(*a.Insert(0), 0);  // a new entry with a new value

    zCSparseArray<zSTRING, int> s(50);
    std::vector<zSTRING> keys;
    for (int i = 0; i < 30; ++i) keys.push_back(zSTRING("a key too long for the string's own buffer ") + zSTRING(i));
    for (size_t i = 0; i < keys.size(); ++i) *s.Insert(keys[i]) = static_cast<int>(i);
    for (size_t i = 0; i < keys.size(); i += 2) s.Remove(keys[i]);
    ASSERT_EQ(s.GetCapacity(), 53u);  // no resize: every key kept its slot
    for (size_t i = 0; i < keys.size(); ++i) {
        const int* v = s.Find(keys[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(v, nullptr) << i;
        } else {
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(*v, static_cast<int>(i));
        }
    }
}

TEST(zCSparseArray, IteratorWalksFromTheHighestSlotDown) {
    zCSparseArray<int, int> a(10);
    zCSparseArray<int, int>::Iterator empty(a);
    empty.Reset();
    EXPECT_EQ(empty.GetIndex(), -1);
    EXPECT_TRUE(empty.IsAttached());
    EXPECT_EQ(a.GetNumIterators(), 1u);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(a.GetNumIterators(), 0u);

    for (int k : {3, 9, 1, 7}) *a.Insert(k) = k * k;
    std::vector<int> keys;
    zCSparseArray<int, int>::Iterator it(a);
    for (it.Reset(); it.IsValid(); it.Advance()) {
        keys.push_back(it.GetKey());
        EXPECT_EQ(it.GetValue(), it.GetKey() * it.GetKey());
    }
    EXPECT_EQ(keys, (std::vector<int>{9, 7, 3, 1}));
    EXPECT_FALSE(it.IsAttached());
    EXPECT_EQ(a.GetNumIterators(), 0u);
    {
        zCSparseArrayIterator dropped(a);
        dropped.Reset();
        EXPECT_EQ(a.GetNumIterators(), 1u);
    }  // an iterator going out of scope lets go of the table
    EXPECT_EQ(a.GetNumIterators(), 0u);
}

TEST(zCSparseArray, AFullTableWithIteratorsRefusesTheInsert) {
    LogCapture log;
    zCSparseArray<int, int> a(10);
    {
        zCSparseArrayIterator it(a);
        it.Reset();
        for (int k = 0; k < 11; ++k) ASSERT_NE(a.Insert(k * 7), nullptr) << k;
        EXPECT_EQ(a.GetCapacity(), 11u);
        EXPECT_EQ(a.Insert(1000), nullptr);
        EXPECT_EQ(a.Insert(1001), nullptr);
        EXPECT_NE(a.Insert(14), nullptr);  // present keys are still found
    }
    EXPECT_EQ(a.Find(1000), nullptr);
    EXPECT_GT(a.GetCapacity(), 11u);
    for (int k = 0; k < 11; ++k) EXPECT_NE(a.Find(k * 7), nullptr) << k;
    EXPECT_NE(a.Insert(1000), nullptr);
    // Each refusal is reported; the first insert under iterators is reported
    // once per run, unless an earlier test of this process did it.
    const int reports =
        log.Count("Fault: 0 Inserted in zCSparseArray with active Iterators; dangerous! No resize possible.");
    EXPECT_GE(reports, 2);
    EXPECT_LE(reports, 3);
}

TEST(zCSparseArrayDeathTest, TheFirstInsertUnderIteratorsIsReportedOncePerRun) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, nothing reported yet
    const auto insertUnderIterator = [] {
        LogCapture log;
        zCSparseArray<int, int> a(50);
        zCSparseArrayIterator it(a);
        it.Reset();
        for (int k = 0; k < 5; ++k) a.Insert(k);
        std::exit(log.Count("Inserted in zCSparseArray with active Iterators; dangerous! No resize possible."));
    };
    EXPECT_EXIT(insertUnderIterator(),
        testing::ExitedWithCode(1), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(zCSparseArrayDeathTest, DestroyingWithAnAttachedIteratorIsFatal) {
    const auto destroyUnderIterator = [] {
        zCSparseArray<int, int> a(10);
        a.Insert(1);
        zCSparseArrayIterator it(a);
        it.Reset();
        a.Destroy();
    };
    EXPECT_EXIT(destroyUnderIterator(), testing::ExitedWithCode(6),
                "ASSERTION failed: numberOfIterators == 0 .*No iterators may be active on a deleted SparseArray");
}

TEST(zCSparseArray, ValuesAreConstructedMovedAndDestroyedOnce) {
    {
        zCSparseArray<int, Counted> a(3);
        for (int k = 0; k < 100; ++k) a.Insert(k * 31)->value = k;
        for (int k = 0; k < 100; k += 2) a.Remove(k * 31);
        EXPECT_EQ(Counted::live, 50);
        for (int k = 1; k < 100; k += 2) EXPECT_EQ(a.Find(k * 31)->value, k);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(zCSparseArray, RandomOperationsAgreeWithAStandardMap) {
    // String keys and values: entries moved between slots and tables must be
    // moved as objects (the sanitizer run checks the memory).
    std::mt19937 rng(11);
    zCSparseArray<zSTRING, zSTRING> a;
    std::unordered_map<std::string, std::string> ref;
    uint32_t largest = 0;
    for (int step = 0; step < 20000; ++step) {
        // Phases of growth and decline make the table grow and shrink.
        const bool growing = (step / 2500) % 2 == 0;
        const int r = static_cast<int>(rng() % 100);
        const zSTRING key = zSTRING("key number ") + zSTRING(static_cast<int>(rng() % 1000));
        if (r < (growing ? 60 : 2)) {
            zSTRING* v = a.Insert(key);
            ASSERT_NE(v, nullptr);
            *v = key + " value";
            ref[key] = key + " value";
        } else if (r < 75) {
            a.Remove(key);
            ref.erase(key);
        } else {
            zSTRING* v = a.Find(key);
            const auto it = ref.find(key);
            ASSERT_EQ(v != nullptr, it != ref.end()) << key;
            if (v) {
                EXPECT_EQ(*v, it->second);
            }
        }
        largest = std::max(largest, a.GetCapacity());
    }
    EXPECT_LT(a.GetCapacity(), largest);  // it shrank again
    EXPECT_EQ(a.GetNumEntries(), ref.size());
    zCSparseArray<zSTRING, zSTRING>::Iterator it(a);
    size_t seen = 0;
    for (it.Reset(); it.IsValid(); it.Advance(), ++seen) EXPECT_EQ(ref.at(it.GetKey()), it.GetValue());
    EXPECT_EQ(seen, ref.size());
}

namespace {

// A compound key with its own equality and hash.
struct SourceLine {
    zSTRING file;
    int line;
};

}  // namespace

template <>
struct zTSparseKeyTraits<SourceLine> {
    static bool Equal(const SourceLine& a, const SourceLine& b) { return a.line == b.line && a.file == b.file; }
    static void Hash(const SourceLine& k, const zCSparseArrayBase& table, uint32_t& index, uint32_t& step) {
        zSTRING bytes = k.file;
        bytes.append(reinterpret_cast<const char*>(&k.line), sizeof k.line);
        zCSparseArrayBase::HashBytes(bytes.data(), bytes.size(), table.GetCapacity(), index, step, true);
    }
};

TEST(zCSparseArray, CompoundKeysBringTheirOwnEqualityAndHash) {
    zCSparseArray<SourceLine, int> reads(13);
    for (int round = 0; round < 3; ++round)
        for (int line = 1; line <= 30; ++line) ++*reads.Insert(SourceLine{"ZWORLD.CPP", line});
    ++*reads.Insert(SourceLine{"ZVOB.CPP", 7});
    EXPECT_EQ(reads.GetNumEntries(), 31u);
    EXPECT_EQ(*reads.Find(SourceLine{"ZWORLD.CPP", 7}), 3);
    EXPECT_EQ(*reads.Find(SourceLine{"ZVOB.CPP", 7}), 1);
    EXPECT_EQ(reads.Find(SourceLine{"ZVOB.CPP", 8}), nullptr);
}

// The typed operations search inline; the untyped ones take the general
// path. Both must leave the same table behind: capacity, counts, which key
// sits in which slot, and the moves of keys found behind freed slots; with
// small and with large entries (whose typed lookups take the first slot's
// entry, or its tag, first).
namespace {

template <class V>
void ExpectTypedAndUntypedBuildTheSameTable() {
    for (const uint32_t keyRange : {40u, 3000u, 200000u}) {
        std::mt19937 rng(keyRange);
        zCSparseArray<uint32_t, V> typed(0), untyped(0);
        zCSparseArrayBase& base = untyped;
        std::unique_ptr<zCSparseArrayIterator> hold;  // now and then an attached iterator
        for (int step = 0; step < 30000; ++step) {
            const bool growing = (step / 3000) % 2 == 0;
            const uint32_t key = static_cast<uint32_t>(rng() % keyRange) * 7919u;
            const int r = static_cast<int>(rng() % 100);
            if (r < (growing ? 45 : 10)) {
                V* t = typed.Insert(key);
                V* u = static_cast<V*>(base.Insert(&key));
                ASSERT_EQ(t != nullptr, u != nullptr);
                if (t) Number(*t) = Number(*u) = step;
            } else if (r < 75) {
                typed.Remove(key);
                base.Remove(&key);
            } else {
                V* t = typed.Find(key);
                V* u = static_cast<V*>(base.Find(&key));
                ASSERT_EQ(t != nullptr, u != nullptr) << key;
                if (t) {
                    ASSERT_EQ(Number(*t), Number(*u));
                }
            }
            if (step % 1000 == 999) {
                if (hold) {
                    hold.reset();
                    typed.RemoveIterator();
                } else if (rng() % 3 == 0) {
                    hold = std::make_unique<zCSparseArrayIterator>(untyped);
                    hold->Reset();
                    typed.AddIterator();
                }
            }
            if (step % 97 == 0 || step == 29999) {
                ASSERT_EQ(typed.GetCapacity(), untyped.GetCapacity()) << step;
                ASSERT_EQ(typed.GetTouchedCount(), untyped.GetTouchedCount()) << step;
                ASSERT_EQ(typed.IsRehashPending(), untyped.IsRehashPending()) << step;
                for (uint32_t i = 0; i < typed.GetCapacity(); ++i) {
                    ASSERT_EQ(typed.GetChainCount(i), untyped.GetChainCount(i)) << step << " " << i;
                    ASSERT_EQ(typed.IsOccupied(i), untyped.IsOccupied(i)) << step << " " << i;
                    if (typed.IsOccupied(i)) {
                        ASSERT_EQ(*static_cast<uint32_t*>(typed.KeyAt(i)), *static_cast<uint32_t*>(untyped.KeyAt(i)));
                    }
                }
            }
        }
        if (hold) typed.RemoveIterator();
    }
}

}  // namespace

TEST(zCSparseArray, TypedAndUntypedOperationsBuildTheSameTable) {
    ExpectTypedAndUntypedBuildTheSameTable<int>();
    ExpectTypedAndUntypedBuildTheSameTable<WideValue>();
}

// Keys that start their probe sequences in the same slot: each stays
// findable through removals of the others, removed ones stay gone, and a
// slot whose chains all left forgets the keys that started there.
TEST(zCSparseArray, KeysSharingTheirFirstSlotSurviveRemovalsOfTheOthers) {
    zCSparseArray<uint32_t, int> a(1000);
    const uint32_t P = a.GetCapacity();
    ASSERT_EQ(P, 1009u);
    zCSparseArrayBase& base = a;
    const auto key = [P](uint32_t m) { return 7 + m * P; };  // slot 7, step m + 1
    const auto present = [&](uint32_t m) {
        const uint32_t k = key(m);
        const bool typed = a.Find(k) != nullptr, untyped = base.Find(&k) != nullptr;
        EXPECT_EQ(typed, untyped) << m;
        return typed;
    };
    // Enough other keys that the table keeps its size; ten chains through
    // one slot stay within the chain limit.
    for (uint32_t k = 100; k < 300; ++k) a.Insert(k);
    for (uint32_t m = 0; m < 10; ++m) *a.Insert(key(m)) = static_cast<int>(m);
    for (uint32_t m = 0; m < 10; m += 2) a.Remove(key(m));
    for (uint32_t m = 0; m < 10; ++m) EXPECT_EQ(present(m), m % 2 == 1) << m;
    for (uint32_t m = 1; m < 10; m += 2) EXPECT_EQ(*a.Find(key(m)), static_cast<int>(m));
    for (uint32_t m = 0; m < 10; m += 2) *a.Insert(key(m)) = static_cast<int>(m);
    for (uint32_t m = 0; m < 10; ++m) EXPECT_TRUE(present(m)) << m;

    for (uint32_t m = 0; m < 10; ++m) a.Remove(key(m));
    EXPECT_EQ(a.GetChainCount(7), 0u);
    for (uint32_t m = 0; m < 40; ++m) EXPECT_FALSE(present(m)) << m;
    *a.Insert(key(20)) = 20;
    EXPECT_TRUE(present(20));
    for (uint32_t m = 0; m < 10; ++m) EXPECT_FALSE(present(m)) << m;
    EXPECT_EQ(a.GetCapacity(), P);
}

// Object addresses a fixed distance apart, many sharing their first slot with
// others, in tables below and above 65536 slots, with small and with large
// entries: the typed operations (which work out a key's home bit and tag
// inline, or read its first slot's entry first) and the untyped ones
// (through the virtual operations) agree on every stored and every absent
// key, also after removals.
namespace {

template <class V>
void ExpectStridedKeysFoundAlike() {
    for (const uint32_t count : {3000u, 60000u}) {
        zCSparseArray<uint32_t, V> a(0);
        zCSparseArrayBase& base = a;
        const auto key = [](uint32_t i) { return 0x5A3C0010u + 64u * i; };
        // Even keys typed, odd ones untyped; every third taken out again.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = key(i);
            V* v = i % 2 ? static_cast<V*>(base.Insert(&k)) : a.Insert(k);
            ASSERT_NE(v, nullptr);
            Number(*v) = static_cast<int>(i);
        }
        for (uint32_t i = 0; i < count; i += 3) {
            const uint32_t k = key(i);
            if (i % 2) base.Remove(&k);
            else a.Remove(k);
        }
        if (count > 30000) {
            EXPECT_GT(a.GetCapacity(), 65536u);
        }
        for (uint32_t i = 0; i < count + 500; ++i) {
            const uint32_t k = key(i);
            const bool stored = i < count && i % 3 != 0;
            V* t = a.Find(k);
            V* u = static_cast<V*>(base.Find(&k));
            ASSERT_EQ(t != nullptr, stored) << count << " " << i;
            ASSERT_EQ(u != nullptr, stored) << count << " " << i;
            if (stored) {
                EXPECT_EQ(Number(*t), static_cast<int>(i));
                EXPECT_EQ(Number(*u), static_cast<int>(i));
            }
        }
        EXPECT_EQ(a.GetNumEntries(), count - (count + 2) / 3);
    }
}

}  // namespace

TEST(zCSparseArray, StridedKeysAreFoundAlikeByTypedAndUntypedOperations) {
    ExpectStridedKeysFoundAlike<int>();
    ExpectStridedKeysFoundAlike<WideValue>();
}
