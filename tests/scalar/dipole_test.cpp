/*
 * Checks dipole scattering for one fixed light entry on the sphere and various exit points. Two
 * worked examples, one for each sign of w_r . n_o, feed both the value test and the geometry test,
 * so changing an example means updating both sets of expected numbers. A last test sweeps exit
 * points and looks only at the sign.
 */
#include "scalar/dipole.h"
#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

// Light entering at the top of the sphere, lit at cosL = 2/3.
const Vec kEntry = make_vec(50.0f, 60.0f, 60.0f);
const Vec kEntryNormal = make_vec(0.0f, 1.0f, 0.0f);
constexpr float kCosL = 0.6666667f;

struct Example {
    const char* name;
    Vec x_o, n_o;
    float value[3];
};

Example secondRule() {  // w_r . n_o >= 0
    return {"second distance rule",
            make_vec(50.0f, 35.0f, 85.0f),
            make_vec(0.0f, 0.0f, 1.0f),
            {5.30533e-6f, 3.56321e-6f, 1.99437e-7f}};
}

Example firstRule() {  // w_r . n_o < 0
    const Vec n_o = make_vec(1.0f, 3.0f, 0.0f).normalized();
    return {"first distance rule", sph.p + n_o * sph.rad, n_o, {1.35348e-4f, 1.27422e-4f, 8.19897e-5f}};
}

}  // namespace

TEST(Dipole, WorkedExamples) {
    for (const Example& ex : {secondRule(), firstRule()}) {
        // The geometry takes no channel, so it is computed once and shared by all three.
        const DipoleGeometry gm = dipoleGeometry(kEntry, kEntryNormal, kCosL, ex.x_o, ex.n_o, Constants);
        for (int k = 0; k < 3; ++k) {
            const float value = bssrdf(kEntry, kEntryNormal, kCosL, ex.x_o, ex.n_o, k, Constants);
            EXPECT_TRUE(closeTo(value, ex.value[k], 2e-5)) << ex.name << " channel " << k << ": " << value;
            // Shared geometry gives the same bits as the per-channel form.
            EXPECT_EQ(bitsOf(bssrdfChannel(gm, kEntry, ex.x_o, ex.n_o, k, Constants)), bitsOf(value)) << ex.name << k;
        }
    }
}

TEST(Dipole, GeometryOfTheSecondRuleExample) {
    const Example ex = secondRule();
    const DipoleGeometry gm = dipoleGeometry(kEntry, kEntryNormal, kCosL, ex.x_o, ex.n_o, Constants);
    // Entry to exit is (0, -25, 25), of length sqrt(1250) = 35.3553; n_star is perpendicular to
    // it.
    EXPECT_NEAR(std::sqrt(gm.r2), 35.3553f, 1e-4f);
    EXPECT_NEAR(gm.n_star.x, 0.0f, 1e-6f);
    EXPECT_NEAR(gm.n_star.y, 0.707107f, 1e-6f);
    EXPECT_NEAR(gm.n_star.z, 0.707107f, 1e-6f);
    // With n_o along z, N is the z part of the refracted direction, 0.256410, which is positive as
    // the second rule needs.
    EXPECT_NEAR(gm.N, 0.256410f, 1e-6f);
    const Example first = firstRule();
    EXPECT_NEAR(dipoleGeometry(kEntry, kEntryNormal, kCosL, first.x_o, first.n_o, Constants).N, -0.939434f, 1e-6f);
}

TEST(Dipole, NeverNegative) {
    // Exit points all around the sphere, including ones close to the entry
    // where the virtual source dominates.
    for (int i = 0; i < 64; ++i) {
        // One spiral turn: the polar angle 0.05 i runs from 0 to 3.15 and the azimuth to 6.3. At i
        // = 0 the exit is the entry itself, at distance zero.
        const float a = 0.1f * static_cast<float>(i);
        const Vec n_o =
            make_vec(std::cos(a) * std::sin(0.05f * i), std::cos(0.05f * i), std::sin(a) * std::sin(0.05f * i))
                .normalized();
        const Vec x_o = sph.p + n_o * sph.rad;
        for (int k = 0; k < 3; ++k) {
            const float v = bssrdf(kEntry, kEntryNormal, kCosL, x_o, n_o, k, Constants);
            EXPECT_FALSE(v < 0.0f) << "exit " << i << " channel " << k;
        }
    }
}
