/*
 * Checks the table-driven sine and cosine against the table entries and the C library. An angle
 * becomes a whole number of milliradians, is shifted by 3142 and wrapped to the table size, and
 * the cosine reads a quarter table further on. zTableSin and zTableCos round the angle, while
 * zTableSinCos truncates it and computes the exact value where the entry is close to zero.
 */
#include "engine/foundation/zMathTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Entry k is the sine of 0.001 * k - 3.1415, rounded to six decimals.
float Entry(int k) { return static_cast<float>(std::round(std::sin(0.001 * k - 3.1415) * 1e6) / 1e6); }

}  // namespace

TEST(TableSinTest, TableHoldsOneTurnInMilliradianSteps) {
    for (int k : {0, 1, 1571, 3141, 3142, 4142, 4713, 6283}) EXPECT_EQ(zTableSinEntry(k), Entry(k)) << k;
    // No entry falls exactly on angle zero: 3.142 - 3.1415 leaves 0.0005, and the index below it
    // gives -0.0005.
    EXPECT_FLOAT_EQ(zTableSinEntry(3142), 0.0005f);
    EXPECT_FLOAT_EQ(zTableSinEntry(3141), -0.0005f);
    EXPECT_EQ(zTableSinEntry(4713), 1.0f);
    // An index outside the table reads as 0.
    EXPECT_EQ(zTableSinEntry(-1), 0.0f);
    EXPECT_EQ(zTableSinEntry(zSIN_TABLE_SIZE), 0.0f);
}

TEST(TableSinTest, SineAndCosineReadTheRoundedAngle) {
    // For example, 3.2 gives 3200 + 3142 = 6342, which wraps past 6284 entries to 58.
    struct Case { float angle; int index; };
    const Case cases[] = {
        {0.0f, 3142},
        {6.2831853f, 3141},  // 2 pi: one step short of a full table turn
        {1.5707963f, 4713},
        {-1.5707963f, 1571},
        {1.0f, 4142},
        {-1.0f, 2142},
        {3.2f, 58},
        {0.0004f, 3142},
        {0.0006f, 3143},
        // Far outside the table: a true modulo, also below -6287.142 radians.
        {-7000.0f, 3518},
        {-1.0e9f, 4994},
        {5.0e6f, 294},
        {1.0e7f, 3730},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zTableSin(c.angle), zTableSinEntry(c.index)) << c.angle;
        EXPECT_EQ(zTableCos(c.angle), zTableSinEntry((c.index + zSIN_TABLE_QUARTER) % zSIN_TABLE_SIZE)) << c.angle;
    }
    // The last value is finite, but a thousand times it no longer fits a float.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3.0e38f};
    for (float x : bad) EXPECT_TRUE(std::isfinite(zTableSin(x)) && std::isfinite(zTableCos(x))) << x;
}

TEST(TableSinTest, SinCosTruncatesAndIsExactNearZero) {
    // Start values that differ from the expected results, so an output left unwritten fails the
    // test.
    float s = 1, c = 0;
    zTableSinCos(0.0f, s, c);
    EXPECT_EQ(s, 0.0f);  // entry 3142 is within +-0.05: the exact sine
    EXPECT_EQ(c, 1.0f);  // entry 4713

    struct Case { float angle; int sinIndex; bool exactSin; bool exactCos; };
    const Case cases[] = {
        {0.0009f, 3142, true, false},     // truncated, not rounded up
        {-0.0019f, 3141, true, false},    // truncated towards zero
        {1.0f, 4142, false, false},
        {1.5707963f, 4712, false, true},  // the cosine entry 6283 is near zero
        {2.0f, 5142, false, false},       // cosine index wraps to 5142 - 4713
        {-7000.0f, 3518, false, false},
    };
    for (const Case& k : cases) {
        zTableSinCos(k.angle, s, c);
        EXPECT_EQ(s, k.exactSin ? std::sin(k.angle) : zTableSinEntry(k.sinIndex)) << k.angle;
        EXPECT_EQ(c, k.exactCos ? std::cos(k.angle) : zTableSinEntry((k.sinIndex + zSIN_TABLE_QUARTER) % zSIN_TABLE_SIZE))
            << k.angle;
    }
}
