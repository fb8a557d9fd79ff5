// The lane rules of the gang types that the estimator's reasoning rests on:
// which lanes a comparison turns on when an operand is not a number, how
// lanes are counted and packed, which lanes the current-lane reductions look
// at, and the Fresnel terms against double precision.
#include "gang/simd/float_gang.h"
#include "gang/fresnel.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

using gang::FloatGang;
using gang::LaneMask;
using gang_test::lanesOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One pair of operands per lane.
const gang_test::Lanes kLeft{1.0f, 2.0f, 1.0f, kNaN, 1.0f, kNaN, -0.0f, kInf};
const gang_test::Lanes kRight{2.0f, 1.0f, 1.0f, 1.0f, kNaN, kNaN, 0.0f, kInf};

TEST(LaneRules, ComparisonsFollowTheScalarRuleOnNotANumber) {
    // <, <=, >, >= and == are false in a lane where an operand is NaN, != is
    // true there: exactly the scalar operators, so "unless x > 0" includes
    // NaN lanes as it does in the scalar estimator.
    struct Case {
        const char* op;
        std::function<LaneMask(FloatGang, FloatGang)> gangOp;
        std::function<bool(float, float)> scalarOp;
    };
    const Case cases[] = {
        {"<", [](FloatGang a, FloatGang b) { return a < b; }, [](float a, float b) { return a < b; }},
        {"<=", [](FloatGang a, FloatGang b) { return a <= b; }, [](float a, float b) { return a <= b; }},
        {">", [](FloatGang a, FloatGang b) { return a > b; }, [](float a, float b) { return a > b; }},
        {">=", [](FloatGang a, FloatGang b) { return a >= b; }, [](float a, float b) { return a >= b; }},
        {"==", [](FloatGang a, FloatGang b) { return a == b; }, [](float a, float b) { return a == b; }},
        {"!=", [](FloatGang a, FloatGang b) { return a != b; }, [](float a, float b) { return a != b; }},
    };
    for (const Case& c : cases) {
        const uint32_t got = gang::bits(c.gangOp(gang_test::gangOf(kLeft), gang_test::gangOf(kRight)));
        for (size_t l = 0; l < kLeft.size(); ++l) {
            EXPECT_EQ(((got >> l) & 1u) != 0, c.scalarOp(kLeft[l], kRight[l]))
                << kLeft[l] << " " << c.op << " " << kRight[l] << " in lane " << l;
        }
    }
}

TEST(LaneRules, SelectOnTheOrderedComparisonSendsNotANumberToZero) {
    // The rule "a channel term that is negative or not a number counts as 0".
    const gang_test::Lanes S{kNaN, -1.0f, 0.0f, -0.0f, 2.0f, kInf, -kInf, -kNaN};
    const gang_test::Lanes expected{0.0f, 0.0f, 0.0f, -0.0f, 2.0f, kInf, 0.0f, 0.0f};
    const FloatGang s = gang_test::gangOf(S);
    const auto got = lanesOf(gang::select(s >= FloatGang(0.0f), s, FloatGang(0.0f)));
    for (size_t l = 0; l < S.size(); ++l) {
        EXPECT_EQ(std::bit_cast<uint32_t>(got[l]), std::bit_cast<uint32_t>(expected[l])) << "lane " << l;
    }
}

TEST(LaneRules, CountAndPackedLaneIndicesForEveryMask) {
    // Packing moves the lanes that are on to the front in lane order; the
    // rest of the indices are 0.
    for (uint32_t m = 0; m < 256; ++m) {
        const LaneMask mask = gang_test::maskOf(m);
        ASSERT_EQ(gang::bits(mask), m);
        ASSERT_EQ(gang::count(mask), std::popcount(m)) << "mask " << m;
        const auto order = lanesOf(gang::packedLaneIndices(mask));
        size_t k = 0;
        for (int lane = 0; lane < gang::kLanes; ++lane) {
            if ((m >> lane) & 1u) {
                ASSERT_EQ(order[k], lane) << "mask " << m << ", entry " << k;
                ++k;
            }
        }
        for (; k < order.size(); ++k) ASSERT_EQ(order[k], 0) << "mask " << m << ", entry " << k;
    }
}

TEST(LaneRules, NonzeroBytesMarkEveryByteThatIsNotZero) {
    // Both halves of the 64 bytes, their ends, and bytes whose value alone
    // has the sign bit (a signed comparison would misread them).
    struct Case {
        std::vector<int> set;
    } cases[] = {{{}}, {{0}}, {{31}}, {{32}}, {{63}}, {{0, 31, 32, 63}}, {{5, 6, 7, 40, 41}}};
    for (const Case& c : cases) {
        alignas(32) uint8_t bytes[64] = {};
        uint64_t expected = 0;
        for (int k : c.set) {
            bytes[k] = static_cast<uint8_t>(k % 2 ? 0x80 : 1);
            expected |= uint64_t{1} << k;
        }
        EXPECT_EQ(gang::nonzeroBytes64(bytes), expected) << "first set byte " << (c.set.empty() ? -1 : c.set[0]);
    }
    alignas(32) uint8_t all[64];
    for (uint8_t& b : all) b = 0xFF;
    EXPECT_EQ(gang::nonzeroBytes64(all), ~uint64_t{0});
}

TEST(LaneRules, FirstLanes) {
    struct Case {
        int n;
        uint32_t bits;
    } cases[] = {{-1, 0x00}, {0, 0x00}, {1, 0x01}, {3, 0x07}, {7, 0x7F}, {8, 0xFF}, {9, 0xFF}};
    for (const Case& c : cases) EXPECT_EQ(gang::bits(gang::firstLanes(c.n)), c.bits) << "n = " << c.n;
}

TEST(LaneRules, CurrentLaneReductionsLookOnlyAtTheCurrentLanes) {
    // A lane off in `current` never makes any() true and never makes all()
    // false, whatever it holds in m; with no current lane, all() holds.
    struct Case {
        uint32_t current, m;
        bool any, all, none;
    } cases[] = {
        {0x00, 0xFF, false, true, true},   // no current lane
        {0x0F, 0xF0, false, false, true},  // m only outside the current lanes
        {0x0F, 0x1F, true, true, false},   // every current lane, and one outside
        {0x0F, 0x03, true, false, false},  // some current lanes
        {0xFF, 0xFF, true, true, false},  {0x81, 0x7E, false, false, true},
    };
    for (const Case& c : cases) {
        const LaneMask current = gang_test::maskOf(c.current), m = gang_test::maskOf(c.m);
        EXPECT_EQ(gang::any(current, m), c.any) << std::hex << c.current << " " << c.m;
        EXPECT_EQ(gang::all(current, m), c.all) << std::hex << c.current << " " << c.m;
        EXPECT_EQ(gang::none(current, m), c.none) << std::hex << c.current << " " << c.m;
    }
    EXPECT_TRUE(gang::all(LaneMask::allOn()));
    EXPECT_FALSE(gang::all(gang_test::maskOf(0x7F)));
    EXPECT_TRUE(gang::none(LaneMask::allOff()));
    EXPECT_TRUE(gang::any(gang_test::maskOf(0x80)));
}

// Transmittance of unpolarised light in double precision, the same formula.
double fresnelTDouble(double c, double eta) {
    const double sin2_t = (1.0 - c * c) / (eta * eta);
    if (sin2_t >= 1.0) return 0.0;
    const double cos_t = std::sqrt(1.0 - sin2_t);
    const double r_s = (c - eta * cos_t) / (c + eta * cos_t);
    const double r_p = (eta * c - cos_t) / (eta * c + cos_t);
    return 1.0 - (r_s * r_s + r_p * r_p) * 0.5;
}

TEST(LaneRules, FresnelTransmittanceAgainstDoublePrecision) {
    // Into the medium (eta 1.3) and out of it (1 / 1.3, total internal
    // reflection below cos 0.64): within 1e-6 absolute of the double value,
    // exactly 0 in total internal reflection, and a lane's value does not
    // depend on which lanes are current.
    const gang_test::Lanes cosines{1.0f, 0.9f, 0.6666667f, 0.5f, 0.3f, 0.1f, 0.01f, 0.0f};
    for (float eta : {1.3f, 1.0f / 1.3f}) {
        const gang::Refraction f(eta);
        const FloatGang c = gang_test::gangOf(cosines);
        const auto all = lanesOf(gang::fresnelT(c, f, LaneMask::allOn()));
        const auto some = lanesOf(gang::fresnelT(c, f, gang_test::maskOf(0x03)));
        for (size_t l = 0; l < cosines.size(); ++l) {
            const double ref = fresnelTDouble(cosines[l], eta);
            EXPECT_NEAR(all[l], ref, 1e-6) << "eta " << eta << ", cos " << cosines[l];
            if (ref == 0.0) {
                EXPECT_EQ(all[l], 0.0f) << "eta " << eta << ", cos " << cosines[l];
            }
            if (l < 2) {
                EXPECT_EQ(some[l], all[l]) << "eta " << eta << ", cos " << cosines[l];
            }
        }
    }
}

TEST(LaneRules, EnteringLightAgainstDoublePrecision) {
    // w = eta' I + (eta' c - t) n with I = -lightDir, and the Fresnel
    // transmittance with it; at normals from the pole to near grazing,
    // within 1e-6 of the double direction (normalised), t and T.
    struct Case {
        double nx, ny, nz;
    } cases[] = {{0, 1, 0}, {0.6, 0.8, 0}, {0, 0.6, -0.8}, {2.0 / 3, 2.0 / 3, -1.0 / 3}, {0.5, 0, 0.866}};
    const double L[3] = {2.0 / 3, 2.0 / 3, -1.0 / 3};
    const gang::Refraction f(1.3f);
    for (const Case& k : cases) {
        const double len = std::sqrt(k.nx * k.nx + k.ny * k.ny + k.nz * k.nz);
        const double n[3] = {k.nx / len, k.ny / len, k.nz / len};
        const double cosL = n[0] * L[0] + n[1] * L[1] + n[2] * L[2];
        ASSERT_GT(cosL, 0.0);
        const double inv_eta = 1.0 / 1.3;
        const double t = std::sqrt(1.0 - inv_eta * inv_eta * (1.0 - cosL * cosL));
        double w[3], wl = 0.0;
        for (int i = 0; i < 3; ++i) {
            w[i] = -inv_eta * L[i] - (t - inv_eta * cosL) * n[i];
            wl += w[i] * w[i];
        }
        const gang::VecGang ni{FloatGang(static_cast<float>(n[0])), FloatGang(static_cast<float>(n[1])),
                               FloatGang(static_cast<float>(n[2]))};
        const gang::LightEntry got =
            gang::enterLight(ni, FloatGang(static_cast<float>(cosL)), f, gang::LaneMask::allOn());
        const float g[3] = {lanesOf(got.w.x)[0], lanesOf(got.w.y)[0], lanesOf(got.w.z)[0]};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], w[i] / std::sqrt(wl), 1e-6) << "normal " << k.nx << ", " << i;
        EXPECT_NEAR(lanesOf(got.cos_t)[0], t, 1e-6) << "normal " << k.nx;
        const double r_s = (cosL - 1.3 * t) / (cosL + 1.3 * t);
        const double r_p = (1.3 * cosL - t) / (1.3 * cosL + t);
        EXPECT_NEAR(lanesOf(got.T)[0], 1.0 - 0.5 * (r_s * r_s + r_p * r_p), 1e-6) << "normal " << k.nx;
    }
}

}  // namespace
