/*
 * Checks the path from sample index to direction: digits mirrored in a small base, two such values
 * added and wrapped, and a pair mapped onto the unit sphere. The radical inverse and wrap checks
 * compare exactly, so even a last-bit change in the float arithmetic fails them.
 */
#include "scalar/qmc.h"
#include "support/radical_inverse_by_base.h"

#include <gtest/gtest.h>

// A nonzero digit d counts as base - d: 13 in base 5 has digits 3 then 2 from the low end, giving
// 2/5 + 3/25 = 0.52.
TEST(RadicalInverse, Values) {
    struct Case {
        int n, base;
        float expected;
    } cases[] = {
        {1, 7, 0.857142925f},  {7, 7, 0.122448988f},   {8, 7, 0.979591906f},
        {1, 5, 0.800000012f},  {6, 5, 0.960000038f},   {13, 5, 0.519999981f},
        {1, 3, 0.666666687f},  {2, 3, 0.333333343f},   {3, 3, 0.222222239f},
        {1, 2, 0.5f},          {2, 2, 0.25f},          {3, 2, 0.75f},
        {1, 11, 0.909090936f}, {12, 11, 0.991735578f}, {1005, 11, 0.704733312f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(radicalInverse(c.n, c.base), c.expected) << c.n << " in base " << c.base;
    }
}

TEST(RadicalInverse, ZeroAndNegativeGiveZero) {
    for (int base : {2, 3, 5, 7, 11}) {
        EXPECT_EQ(radicalInverse(0, base), 0.0f) << base;
        EXPECT_EQ(radicalInverse(-5, base), 0.0f) << base;
    }
}

TEST(RadicalInverse, PixelThousandSampleFive) {
    const float u1 = wrapUnit(radicalInverse(5, 3) + radicalInverse(1000, 7));
    // 5 is 101 in binary, giving 0.625; 1000 in base 5 adds 0.00448, so nothing wraps.
    const float u2 = wrapUnit(radicalInverse(5, 2) + radicalInverse(1000, 5));
    EXPECT_EQ(radicalInverse(5, 3), 0.555555582f);
    EXPECT_EQ(radicalInverse(1000, 7), 0.249895900f);
    EXPECT_EQ(u1, 0.805451512f);
    EXPECT_EQ(u2, 0.629480004f);
    EXPECT_EQ(radicalInverse(wrappingAdd(1000, 5), 11), 0.704733312f);
}

TEST(RadicalInverse, WrapSubtractsOneOnlyAboveOne) {
    EXPECT_EQ(wrapUnit(0.666666687f + 0.857142925f), (0.666666687f + 0.857142925f) - 1.0f);
    EXPECT_EQ(wrapUnit(1.0f), 1.0f);
    EXPECT_EQ(wrapUnit(0.25f), 0.25f);
}

// Plain int addition would be undefined on this overflow, so wrappingAdd forms the index.
TEST(RadicalInverse, RouletteIndexWrapsWithoutOverflow) {
    // 2^31 - 1 + 1 wraps to the most negative int, which gives 0.
    EXPECT_EQ(wrappingAdd(2147483647, 1), -2147483647 - 1);
    EXPECT_EQ(radicalInverse(wrappingAdd(2147483647, 1), 11), 0.0f);
}

TEST(SphereDirection, Poles) {
    const Vec top = sphereDirection(0.0f, 0.0f);
    EXPECT_EQ(top.x, 0.0f);
    EXPECT_EQ(top.y, 1.0f);
    EXPECT_EQ(top.z, 0.0f);
    // wrapUnit can return exactly 1, so u1 = 1 must work: the height is 1 - 2 = -1.
    const Vec bottom = sphereDirection(1.0f, 0.0f);
    EXPECT_NEAR(bottom.x, 0.0f, 1e-6f);
    EXPECT_EQ(bottom.y, -1.0f);
}

// Equal steps in height cover equal areas of a sphere, so a height linear in u1 spreads directions
// evenly.
TEST(SphereDirection, UnitLengthAndUniformHeight) {
    for (float u1 : {0.1f, 0.37f, 0.5f, 0.93f}) {
        const Vec n = sphereDirection(u1, 0.3f);
        EXPECT_NEAR(length(n), 1.0f, 1e-6f) << u1;
        EXPECT_NEAR(n.y, 1.0f - 2.0f * u1, 1e-6f) << u1;  // cos theta = 1 - 2 u1
    }
}
