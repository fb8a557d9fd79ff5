// Radical inverses in gang form: the division by the bases, the digit loop
// under masks, the values of the sequences, and the sphere mapping.
#include "gang/qmc.h"
#include "support/lanes.h"

#include "support/radical_inverse_by_base.h"  // the scalar radicalInverse(n, base), built without AVX2

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using gang::FloatGang;
using gang::IntGang;
using gang::LaneMask;
using gang_test::lanesOf;

template <int B> void expectQuotientsExact() {
    // Dense at the bottom, strided over the rest, and the top of the range.
    std::vector<int32_t> n;
    for (int32_t k = 0; k < 100000; ++k) n.push_back(k);
    for (int64_t k = 100000; k < INT32_MAX; k += 9973) n.push_back(static_cast<int32_t>(k));
    for (int32_t k = INT32_MAX - 100; k < INT32_MAX; ++k) n.push_back(k);
    n.push_back(INT32_MAX);
    while (n.size() % gang::kLanes != 0) n.push_back(0);
    for (size_t i = 0; i < n.size(); i += gang::kLanes) {
        std::array<int, gang::kLanes> in;
        for (int j = 0; j < gang::kLanes; ++j) in[static_cast<size_t>(j)] = n[i + static_cast<size_t>(j)];
        const auto q = lanesOf(gang::Base<B>::quotient(gang_test::gangOf(in)));
        for (int j = 0; j < gang::kLanes; ++j) {
            ASSERT_EQ(q[static_cast<size_t>(j)], in[static_cast<size_t>(j)] / B)
                << "n = " << in[static_cast<size_t>(j)] << ", base " << B;
        }
    }
}

TEST(GangQmc, QuotientsByMultiplyHighAreExactForEveryNonNegativeInt) {
    expectQuotientsExact<2>();
    expectQuotientsExact<3>();
    expectQuotientsExact<5>();
    expectQuotientsExact<7>();
    expectQuotientsExact<11>();
}

float gangRadicalInverse(int n, int base) {
    const IntGang g(n);
    const LaneMask on = LaneMask::allOn();
    FloatGang r;
    switch (base) {
    case 2: r = gang::radicalInverse<2>(g, on); break;
    case 3: r = gang::radicalInverse<3>(g, on); break;
    case 5: r = gang::radicalInverse<5>(g, on); break;
    case 7: r = gang::radicalInverse<7>(g, on); break;
    default: r = gang::radicalInverse<11>(g, on); break;
    }
    return lanesOf(r)[0];
}

TEST(GangQmc, RadicalInverseValues) {
    struct Case {
        int n, base;
        float expected;
    };
    const Case cases[] = {
        {13, 5, 0.520000041f},  // the fused digit sum; the scalar one gives 0.519999981
        {1, 7, 0.857142925f},   {7, 7, 0.122448988f},
        {8, 7, 0.979591906f},   {1, 5, 0.800000012f},
        {6, 5, 0.960000038f},   {1, 3, 0.666666687f},
        {2, 3, 0.333333343f},   {3, 3, 0.222222239f},
        {1, 2, 0.5f},           {2, 2, 0.25f},
        {3, 2, 0.75f},          {1, 11, 0.909090936f},
        {12, 11, 0.991735578f}, {1005, 11, 0.704733312f},
        {0, 11, 0.0f},          {-5, 3, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gangRadicalInverse(c.n, c.base), c.expected) << "n = " << c.n << ", base " << c.base;
    }
}

TEST(GangQmc, RadicalInverseAgreesWithTheScalarSequence) {
    // Bases 2 and 3: every digit product is exact, so bit for bit. Bases 5,
    // 7 and 11: fused digit sums, within a few units in the last place.
    for (int n = 0; n < 300000; n += 7) {
        for (int base : {2, 3}) {
            ASSERT_EQ(gangRadicalInverse(n, base), radicalInverse(n, base)) << "n = " << n << ", base " << base;
        }
        for (int base : {5, 7, 11}) {
            const float s = radicalInverse(n, base);
            ASSERT_NEAR(gangRadicalInverse(n, base), s, 4.0f * (std::nextafter(s, 2.0f) - s))
                << "n = " << n << ", base " << base;
        }
    }
}

TEST(GangQmc, EachLaneRunsItsOwnDigitsAndOffLanesGiveZero) {
    // Lanes of different lengths, a zero and a negative index; lanes off in
    // the set give 0 and do not keep the loop going.
    const std::array<int, gang::kLanes> n{1005, 1, 0, -3, 2147483647, 12, 161050, 1005};
    const LaneMask set = gang_test::maskOf(0b01111111);
    const auto got = lanesOf(gang::radicalInverse<11>(gang_test::gangOf(n), set));
    for (int i = 0; i < gang::kLanes; ++i) {
        const float expected = (i == 7) ? 0.0f : gangRadicalInverse(n[static_cast<size_t>(i)], 11);
        EXPECT_EQ(got[static_cast<size_t>(i)], expected) << "lane " << i;
    }
    EXPECT_EQ(got[0], 0.704733312f);
}

TEST(GangQmc, EarlyRouletteDecisionEqualsTheComparisonWithTheFullSum) {
    // p exactly at the radical inverse, one float either side, far below and
    // above, at 0 and 1: the early answer is p > xi with xi summed in full.
    const LaneMask set = gang_test::maskOf(0b10111111);  // lane 6 off: must answer no
    for (int base_n = 0; base_n < 400000; base_n += 8 * 37) {
        std::array<int, gang::kLanes> n;
        for (int i = 0; i < gang::kLanes; ++i) n[static_cast<size_t>(i)] = base_n + 37 * i - 3;  // some n <= 0
        const IntGang ng = gang_test::gangOf(n);
        const auto xi = lanesOf(gang::radicalInverse<11>(ng, set));
        for (int variant = 0; variant < 7; ++variant) {
            gang_test::Lanes p;
            for (size_t i = 0; i < p.size(); ++i) {
                const float x = xi[i];
                const float candidates[7] = {
                    x, std::nextafter(x, 2.0f), std::nextafter(x, -1.0f), x * 0.5f, x + (1.0f - x) * 0.5f, 0.0f, 1.0f};
                p[i] = candidates[(static_cast<size_t>(variant) + i) % 7];
            }
            const uint32_t got = gang::bits(gang::exceedsRadicalInverse<11>(gang_test::gangOf(p), ng, set));
            for (int i = 0; i < gang::kLanes; ++i) {
                const size_t l = static_cast<size_t>(i);
                const bool expected = ((bits(set) >> i) & 1u) && p[l] > xi[l];
                ASSERT_EQ(((got >> i) & 1u) != 0, expected) << "n = " << n[l] << ", p = " << p[l] << ", xi = " << xi[l];
            }
        }
    }
}

TEST(GangQmc, PixelThousandAtSampleFive) {
    const IntGang pixel(1000);
    const IntGang sample(5);
    const LaneMask on = LaneMask::allOn();
    const float u1 =
        lanesOf(gang::wrapUnit(gang::radicalInverse<7>(pixel, on) + gang::radicalInverse<3>(sample, on)))[0];
    const float u2 =
        lanesOf(gang::wrapUnit(gang::radicalInverse<5>(pixel, on) + gang::radicalInverse<2>(sample, on)))[0];
    EXPECT_EQ(u1, 0.805451512f);
    EXPECT_EQ(u2, 0.629480004f);
    EXPECT_EQ(gangRadicalInverse(1005, 11), 0.704733312f);
}

TEST(GangQmc, WrapSubtractsOneOnlyAboveOne) {
    const auto w = lanesOf(
        gang::wrapUnit(gang_test::floatLanes(0.0f, 0.5f, 1.0f, 1.5f, 1.9999999f, 0.99999994f, 1.0000001f, 0.25f)));
    const gang_test::Lanes expected{0.0f, 0.5f, 1.0f, 0.5f, 0.9999999f, 0.99999994f, 1.0000001f - 1.0f, 0.25f};
    for (int i = 0; i < gang::kLanes; ++i)
        EXPECT_EQ(w[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << "lane " << i;
}

TEST(GangQmc, SphereDirectionMatchesTheDoubleMapping) {
    // Poles, the equator and a grid of (u1, u2): cos theta = 1 - 2 u1, the y
    // axis polar, phi = 2 pi u2 measured from x toward z.
    for (int a = 0; a <= 64; ++a) {
        for (int b = 0; b < 64; b += 8) {
            gang_test::Lanes u1{}, u2{};
            for (int i = 0; i < gang::kLanes; ++i) {
                u1[static_cast<size_t>(i)] = static_cast<float>(a) / 64.0f;
                u2[static_cast<size_t>(i)] = static_cast<float>(b + i) / 64.0f;
            }
            const gang::VecGang n = gang::sphereDirection(gang_test::gangOf(u1), gang_test::gangOf(u2));
            const auto x = lanesOf(n.x), y = lanesOf(n.y), z = lanesOf(n.z);
            for (int i = 0; i < gang::kLanes; ++i) {
                const double theta = 2.0 * std::acos(std::sqrt(1.0 - u1[static_cast<size_t>(i)]));
                const double phi = 6.283185307179586 * u2[static_cast<size_t>(i)];
                EXPECT_NEAR(x[static_cast<size_t>(i)], std::sin(theta) * std::cos(phi), 1e-6)
                    << "u1 " << u1[0] << " u2 " << u2[static_cast<size_t>(i)];
                EXPECT_NEAR(y[static_cast<size_t>(i)], std::cos(theta), 1e-6) << "u1 " << u1[0];
                EXPECT_NEAR(z[static_cast<size_t>(i)], std::sin(theta) * std::sin(phi), 1e-6)
                    << "u1 " << u1[0] << " u2 " << u2[static_cast<size_t>(i)];
            }
        }
    }
}

}  // namespace
