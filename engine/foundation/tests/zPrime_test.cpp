#include "engine/foundation/zPrime.h"

#include <gtest/gtest.h>

#include <memory>

TEST(zPrime, NextPrimeAndIsPrime) {
    const struct { uint32_t a, next; } next[] = {
        {0, 2}, {1, 2}, {2, 2}, {4, 5}, {14, 17}, {17, 17}, {100, 101}, {1030, 1031},
        {65520, 65521}, {4294967290u, 4294967291u},
        {4294967295u, 4294967295u},  // no prime above: returned unchanged instead of wrapping
    };
    for (const auto& c : next) EXPECT_EQ(NextPrime(c.a), c.next) << c.a;

    const struct { uint32_t a; bool prime; } is[] = {
        {0, false}, {1, false}, {4, false}, {2, true}, {3, true}, {7919, true}, {65521, true},
        {4293001441u, false},  // 65521 * 65521
        {4294967291u, true},   // no 16-bit prime divides it
        {4294967295u, false},
    };
    for (const auto& c : is) EXPECT_EQ(IsPrime(c.a), c.prime) << c.a;
}

TEST(zPrime, TheTableGrowsOnlyAsFarAsTheNumberNeeds) {
    struct Case { uint32_t a; bool prime; int count; uint16_t last; };
    const Case cases[] = {
        {91, false, 4, 7},                  // stops at its smallest factor 7
        {1000003, true, 169, 1009},         // up to the first prime whose square exceeds it
        {4293001441u, false, 6542, 65521},  // every prime below 65536, and no further
        {4294967291u, true, 6542, 65521},
    };
    for (const Case& c : cases) {
        auto table = std::make_unique<zCPrimeTable>();
        EXPECT_EQ(table->IsPrime(c.a), c.prime) << c.a;
        EXPECT_EQ(table->GetCount(), c.count) << c.a;
        EXPECT_EQ(table->GetPrime(table->GetCount() - 1), c.last) << c.a;
    }
    // Asking again for smaller numbers never shrinks or rebuilds the table.
    zCPrimeTable table;
    table.NextPrime(1000);
    const int count = table.GetCount();
    table.NextPrime(10);
    EXPECT_EQ(table.GetCount(), count);
}
