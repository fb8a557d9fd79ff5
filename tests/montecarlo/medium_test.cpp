// The pieces every path shares, against values known independently: the
// Fresnel reflectance, the Henyey-Greenstein sampling against its density,
// the directions built about an axis. A fault here would bias the camera
// paths and the light paths alike, so the two estimators' agreement could
// not show it.
#include "montecarlo/transport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace mc;

TEST(MonteCarloMedium, FresnelReflectanceMatchesTheEstimatorsTransmittance) {
    // 1 - fresnelT of the estimators at 1.3 (single precision there).
    const struct {
        double cosI, transmitted;
    } cases[] = {{1.0, 0.982986748}, {0.5, 0.946600497}, {0.25, 0.787845433}, {0.6666667, 0.973138332}};
    for (const auto& c : cases) EXPECT_NEAR(1.0 - fresnelReflectance(c.cosI, 1.3), c.transmitted, 2e-7) << c.cosI;
    // Normal incidence: ((n - 1) / (n + 1))^2 from either side.
    EXPECT_NEAR(fresnelReflectance(1.0, 1.0 / 1.3), (0.3 / 2.3) * (0.3 / 2.3), 1e-15);
    // Inside, beyond the critical angle asin(1 / 1.3): total reflection; just
    // inside it, not; and reciprocity: the same reflectance for the two
    // directions of one refracted pair.
    const double critical = std::asin(1.0 / 1.3);
    EXPECT_EQ(fresnelReflectance(std::cos(critical + 1e-6), 1.0 / 1.3), 1.0);
    EXPECT_LT(fresnelReflectance(std::cos(critical - 1e-3), 1.0 / 1.3), 1.0);
    for (double a = 0.05; a < 1.5; a += 0.1) {
        const double t = std::asin(std::sin(a) / 1.3);
        EXPECT_NEAR(fresnelReflectance(std::cos(a), 1.3), fresnelReflectance(std::cos(t), 1.0 / 1.3), 1e-12) << a;
    }
    EXPECT_NEAR(fresnelReflectance(0.0, 1.3), 1.0, 1e-12);
}

// The sampled cosines have the density's moments: E[cos] = g and
// E[cos^2] = (1 + 2 g^2) / 3; and the density integrates to 1 over the sphere.
TEST(MonteCarloMedium, HenyeyGreensteinSamplingFollowsItsDensity) {
    for (const double g : {-0.9, -0.3, 0.0, 1e-7, 0.55, 0.99}) {
        SampleRng rng(9, 0, 0);
        const int n = 400000;
        double m1 = 0.0, m2 = 0.0;
        for (int i = 0; i < n; ++i) {
            const double c = hgSampleCos(rng.next(), g);
            m1 += c;
            m2 += c * c;
        }
        m1 /= n;
        m2 /= n;
        EXPECT_NEAR(m1, g, 4.0 * std::sqrt((1.0 + 2.0 * g * g) / 3.0 / n)) << g;
        EXPECT_NEAR(m2, (1.0 + 2.0 * g * g) / 3.0, 0.005) << g;
        double integral = 0.0;
        const int steps = 200000;
        for (int j = 0; j < steps; ++j) {
            const double c = -1.0 + 2.0 * (j + 0.5) / steps;
            integral += hgPhase(c, g) * 2.0 * kPi * (2.0 / steps);
        }
        EXPECT_NEAR(integral, 1.0, std::fabs(g) > 0.95 ? 2e-3 : 1e-6) << g;
    }
}

TEST(MonteCarloMedium, DirectionsAboutAnAxisKeepTheirCosineAndSpreadEvenly) {
    SampleRng rng(10, 0, 0);
    const V3 axes[] = {{0, 0, 1}, {0, 0, -1}, unit(V3{1, 2, -3}), unit(V3{-1e-9, 1e-9, -1})};
    for (const V3& axis : axes) {
        V3 sum;
        for (int i = 0; i < 2000; ++i) {
            const double c = 2.0 * rng.next() - 1.0;
            const V3 d = aroundAxis(axis, c, rng.next());
            EXPECT_NEAR(norm(d), 1.0, 1e-12);
            EXPECT_NEAR(dot(d, axis), c, 1e-9);
            sum = sum + (d - axis * dot(d, axis));
        }
        // The parts across the axis average out (1 / sqrt(2000) of their size).
        EXPECT_LT(norm(sum) / 2000.0, 0.05);
    }
}

}  // namespace
