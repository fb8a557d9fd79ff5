// The approximations against double-precision references, at a dense,
// evenly strided set of float arguments over each whole range.
#include "gang/simd/math.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace {

using gang::FloatGang;
using gang_test::Lanes;

// Every 97th float from lo to hi (both included): about ten million
// arguments over [0, 1]. Calls check(x, result) for each.
void forStridedFloats(float lo, float hi, const std::function<FloatGang(FloatGang)>& f,
                      const std::function<void(float, float)>& check) {
    // Since 97 is odd, the steps run through every pattern of the low mantissa bits instead of
    // always landing on the same ones.
    constexpr uint32_t kStride = 97;
    // Walk the magnitudes' bit patterns; lo and hi have the same sign.
    const bool negative = std::signbit(lo) || std::signbit(hi);
    // For floats of one sign, a larger magnitude means a larger bit pattern, so counting the
    // pattern up walks the range in order. A negative range therefore starts at hi, its smaller
    // magnitude: over [-87.3, 0] the first argument is -0 and the last is lo. b must not be below
    // a, or the unsigned b - a wraps.
    uint32_t a = std::bit_cast<uint32_t>(std::fabs(negative ? hi : lo));
    const uint32_t b = std::bit_cast<uint32_t>(std::fabs(negative ? lo : hi));
    Lanes in{};
    int n = 0;
    auto flush = [&] {
        const Lanes out = gang_test::lanesOf(f(gang_test::gangOf(in)));
        for (int i = 0; i < n; ++i) check(in[i], out[i]);
        n = 0;
    };
    for (;;) {
        const float m = std::bit_cast<float>(a);
        in[n++] = negative ? -m : m;
        if (n == gang::kLanes) flush();
        if (a == b) break;
        // Comparing the distance left, not a + kStride, keeps the walk from stepping past b and
        // lands it exactly on b, where the loop ends. With 98 patterns left it takes 97 and then
        // 1.
        a = (b - a > kStride) ? a + kStride : b;
    }
    // The last gang may be part full. Its spare lanes get an argument from the range, and their
    // results go unchecked because flush reads the first n lanes.
    if (n > 0) {
        for (int i = n; i < gang::kLanes; ++i) in[i] = in[0];
        flush();
    }
}

// Spacing of floats at the magnitude of x: frexp gives a mantissa in [0.5, 1) and a float holds 24
// significant bits. For x = 1, e is 1 and the result 2^-23. This holds for normal floats; below
// 2^-126 the spacing stops shrinking.
double ulpOf(double x) {
    int e;
    std::frexp(x, &e);
    return std::ldexp(1.0, e - 24);
}

struct AbsCase {
    const char* name;
    float lo, hi;
    double bound;
    std::function<FloatGang(FloatGang)> gangFn;
    double (*ref)(double);
};

// The bound is absolute because both functions cross zero inside the range, where a relative error
// would blow up.
TEST(GangMath, AbsoluteErrorWithinBoundsOverWholeRanges) {
    const AbsCase cases[] = {
        {"sin", 0.0f, 6.28318548f, 2e-7,
         [](FloatGang x) {
             FloatGang s, c;
             gang::sincos(x, s, c);
             return s;
         },
         [](double x) { return std::sin(x); }},
        {"cos", 0.0f, 6.28318548f, 2e-7,
         [](FloatGang x) {
             FloatGang s, c;
             gang::sincos(x, s, c);
             return c;
         },
         [](double x) { return std::cos(x); }},
    };
    for (const AbsCase& c : cases) {
        double worst = 0.0;
        float at = 0.0f;
        forStridedFloats(c.lo, c.hi, c.gangFn, [&](float x, float y) {
            const double e = std::fabs(static_cast<double>(y) - c.ref(x));
            if (!(e <= worst)) {
                worst = e;
                at = x;
            }
        });
        EXPECT_LE(worst, c.bound) << c.name << " at x = " << at;
    }
}

TEST(GangMath, ExpWithinTwoUlpsDownToTheSmallestNormal) {
    const double smallest_normal = std::ldexp(1.0, -126);
    double worst = 0.0;
    float at = 0.0f;
    forStridedFloats(
        -87.3365402f, 0.0f, [](FloatGang x) { return gang::exp(x); },
        [&](float x, float y) {
            const double ref = std::exp(static_cast<double>(x));
            // Keeps the reference in the range where ulpOf is valid.
            ASSERT_GE(ref, smallest_normal) << "x = " << x;
            const double u = std::fabs(static_cast<double>(y) - ref) / ulpOf(ref);
            if (!(u <= worst)) {
                worst = u;
                at = x;
            }
        });
    EXPECT_LE(worst, 2.0) << "ulps at x = " << at;
}

// The range ends at -87.3365479, the float next below the -87.3365402 where the two-ulp test
// starts. ln(2^-126) lies between them, so the two tests together leave no float out at the switch
// to zero.
TEST(GangMath, ExpBelowTheSmallestNormalIsZero) {
    forStridedFloats(
        -std::numeric_limits<float>::max(), -87.3365479f, [](FloatGang x) { return gang::exp(x); },
        [](float x, float y) { ASSERT_EQ(y, 0.0f) << "x = " << x; });
    // Adds what the strided walk cannot reach, such as minus infinity and NaN, and puts both sides
    // of the cutoff in one gang, so a lane flushed to zero must not disturb its neighbour.
    const Lanes out = gang_test::lanesOf(gang::exp(gang_test::floatLanes(-std::numeric_limits<float>::infinity(), 0.0f,
                                                                         -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                                                         -87.3365479f, -87.3365402f, -1.0f, -200.0f)));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], 0.0f);  // exp below 2^-126
    EXPECT_GE(out[5], std::ldexp(1.0f, -126));
    EXPECT_NEAR(out[6], 0.36787944117144233, 1e-7);
    EXPECT_EQ(out[7], 0.0f);
}

TEST(GangMath, HornerEvaluatesLowestDegreeFirst) {
    // 1 + 2x + 3x^2 at x = 2 is 17; at x = -1, 2.
    const Lanes out =
        gang_test::lanesOf(gang::horner(gang_test::floatLanes(2, -1, 0, 1, 2, 2, 2, 2), 1.0f, 2.0f, 3.0f));
    // 2 + 3 * 2 = 8, then 1 + 8 * 2 = 17. Coefficients taken in reverse would give 11 here and 3
    // at x = 0, but the same values at x = -1 and x = 1, so lanes 0 and 2 are the ones that settle
    // the order.
    EXPECT_EQ(out[0], 17.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 6.0f);
}

}  // namespace
