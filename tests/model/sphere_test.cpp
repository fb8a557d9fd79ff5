// Diffusion in the sphere: the series' first terms against the closed forms
// of i_0 .. i_3, energy (the exitance over the sphere plus the power absorbed
// inside is the source's), the limit of a large sphere (the exact half-space
// solution on the same boundary), and the run's table against the series.
#include "model/model.h"

#include "material/material.h"
#include "scalar/model/sphere_diffusion.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 25.0;

// One channel's medium as the better dipole has it, in double.
struct Channel {
    double sigma_a, alpha_prime, D, kappa, z, h, exit;
};

Channel channelOf(const Medium& medium, const constants& c, int k) {
    Channel ch;
    ch.sigma_a = channel(medium.sigma_a, k);
    const double sp = (1.0 - channel(medium.g, k)) * channel(medium.sigma_s, k);
    const double tp = sp + ch.sigma_a;
    ch.alpha_prime = sp / tp;
    ch.D = (2.0 * ch.sigma_a + sp) / (3.0 * tp * tp);
    ch.kappa = std::sqrt(ch.sigma_a / ch.D);
    ch.z = std::min(1.0 / tp, kRadius);
    ch.h = 2.0 * static_cast<double>(c.A) * ch.D;
    // Exitance over fluence at the surface.
    ch.exit = static_cast<double>(c.C_phi) + static_cast<double>(c.C_E) / (2.0 * static_cast<double>(c.A));
    return ch;
}

struct Case {
    std::string name;
    Medium medium;
};

Case material(const char* name, double scale) {
    return {std::string(name) + " at scale " + shortNumber(scale), mediumOf(*findMaterial(name), scale)};
}

// Simpson's rule for f over [a, b] in n (even) intervals.
template <class F> double simpson(F f, double a, double b, int n) {
    const double h = (b - a) / n;
    double sum = f(a) + f(b);
    for (int i = 1; i < n; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(a + h * i);
    return sum * h / 3.0;
}

// The exitance of the series at chord r.
double exitanceAt(const SphereSeries& s, double r) {
    return sphereExitance(s, 1.0 - r * r / (2.0 * kRadius * kRadius)).value;
}

TEST(SphereDiffusion, FirstTermsWorkedByHand) {
    // Red of the scene's own material: D = 2.09241706, z = 5.9386788,
    // kappa = 0.0677347911, A = 2.33893609, so h = 2 A D = 9.78805955,
    // kappa r_s = 1.29111461, kappa R = 1.69336978. From i_0 = sinh x / x,
    // i_1 = (x cosh x - sinh x) / x^2, i_2 = ((x^2 + 3) sinh x - 3 x cosh x)
    // / x^3, i_3 = ((x^3 + 15 x) cosh x - (6 x^2 + 15) sinh x) / x^4:
    // i_0 = 1.30192695 at kappa r_s, 1.55130771 at kappa R; i_1 = 0.506519008,
    // 0.743800130; i_2 = 0.124992688, 0.233579932; i_3(kappa R) =
    // 0.0541104504. Q_l = [i_l(a) / i_l(b)] / (1 + h l / R + h kappa
    // i_{l+1}(b) / i_l(b)): Q_0 = 0.636813054, Q_1 = 0.425690513,
    // Q_2 = 0.276313474.
    const SphereSeries s = sphereSeries(Constants, defaultMedium, 0, kRadius);
    ASSERT_GE(s.Q.size(), 3u);
    EXPECT_NEAR(s.Q[0], 0.636813054, 2e-8);
    EXPECT_NEAR(s.Q[1], 0.425690513, 2e-8);
    EXPECT_NEAR(s.Q[2], 0.276313474, 2e-8);
    EXPECT_TRUE(s.converged);
    // The same from the closed forms in double, for every channel.
    const auto i0 = [](double x) { return std::sinh(x) / x; };
    const auto i1 = [](double x) { return (x * std::cosh(x) - std::sinh(x)) / (x * x); };
    const auto i2 = [](double x) { return ((x * x + 3.0) * std::sinh(x) - 3.0 * x * std::cosh(x)) / (x * x * x); };
    const auto i3 = [](double x) {
        return ((x * x * x + 15.0 * x) * std::cosh(x) - (6.0 * x * x + 15.0) * std::sinh(x)) / (x * x * x * x);
    };
    for (int k = 0; k < 3; ++k) {
        const Channel ch = channelOf(defaultMedium, Constants, k);
        const SphereSeries t = sphereSeries(Constants, defaultMedium, k, kRadius);
        const double a = ch.kappa * (kRadius - ch.z), b = ch.kappa * kRadius;
        const double i_a[] = {i0(a), i1(a), i2(a)}, i_b[] = {i0(b), i1(b), i2(b), i3(b)};
        for (int l = 0; l < 3; ++l) {
            const double Q = (i_a[l] / i_b[l]) / (1.0 + ch.h * l / kRadius + ch.h * ch.kappa * i_b[l + 1] / i_b[l]);
            EXPECT_NEAR(t.Q[static_cast<size_t>(l)], Q, 1e-10 * Q) << "channel " << k << ", l " << l;
        }
        // The exitance's factor: alpha' (C_phi + C_E / (2 A)) A / (2 pi R^2).
        const double coefficient =
            ch.alpha_prime * ch.exit * static_cast<double>(Constants.A) / (2.0 * kPi * kRadius * kRadius);
        EXPECT_NEAR(t.coefficient, coefficient, 1e-12 * coefficient) << "channel " << k;
    }
}

// The power absorbed inside per unit source power: sigma_a times the
// fluence's volume integral, to which only the l = 0 part contributes. With
// u = r phi0 (phi0 the fluence's average over directions), -D u'' + sigma_a u
// = delta(r - r_s) / (4 pi r_s), u' jumping by -1 / (4 pi D r_s) at r_s;
// u = s sinh(kappa r) inside r_s, u = p w(r) outside with w = (1 - h / R)
// sinh(kappa (R - r)) + h kappa cosh(kappa (R - r)), which meets u (1 - h / R)
// + h u' = 0 at R (the boundary condition of phi). Hyperbolic functions of
// large arguments are taken as ratios, so kappa R in the hundreds is fine.
double absorbed(const Channel& ch, int intervals = 200000) {
    const double kappa = ch.kappa, R = kRadius, h = ch.h, r_s = R - ch.z;
    const auto w = [&](double r) {
        const double x = kappa * (R - r);
        return (1.0 - h / R) * std::sinh(x) + h * kappa * std::cosh(x);
    };
    const auto dw = [&](double r) {
        const double x = kappa * (R - r);
        return -kappa * ((1.0 - h / R) * std::cosh(x) + h * kappa * std::sinh(x));
    };
    const double x_s = kappa * r_s;
    const double coth = (1.0 + std::exp(-2.0 * x_s)) / -std::expm1(-2.0 * x_s);
    const double p = 1.0 / (4.0 * kPi * ch.D * r_s * (kappa * w(r_s) * coth - dw(r_s)));
    // sinh(kappa r) / sinh(kappa r_s) without overflow.
    const auto inside = [&](double r) {
        return p * w(r_s) * std::exp(kappa * (r - r_s)) * std::expm1(-2.0 * kappa * r) / std::expm1(-2.0 * x_s);
    };
    const double in = simpson([&](double r) { return r * inside(r); }, 0.0, r_s, intervals);
    const double out = simpson([&](double r) { return r * p * w(r); }, r_s, R, intervals);
    return 4.0 * kPi * ch.sigma_a * (in + out);
}

TEST(SphereDiffusion, ExitanceAndAbsorptionMakeUpTheSource) {
    // Spectralon absorbs nothing: all that enters leaves. The others: the
    // scene's own, whose source lies near the centre at scale 15, and an
    // optically large sphere (espresso at scale 0.2: kappa R about 800, where
    // i_l itself would overflow a double).
    std::vector<Case> cases{
        {"scene's own", defaultMedium},   material("spectralon", kDefaultScale), material("marble", kDefaultScale),
        material("skin1", kDefaultScale), material("wholemilk", kDefaultScale),  material("espresso", kDefaultScale),
        material("espresso", 0.2)};
    Case deep{"the scene's own at scale 15", {}};
    {
        const double sigma_s[3] = {channel(defaultMedium.sigma_s, 0) * 4.0 / 15.0,
                                   channel(defaultMedium.sigma_s, 1) * 4.0 / 15.0,
                                   channel(defaultMedium.sigma_s, 2) * 4.0 / 15.0};
        const double sigma_a[3] = {channel(defaultMedium.sigma_a, 0) * 4.0 / 15.0,
                                   channel(defaultMedium.sigma_a, 1) * 4.0 / 15.0,
                                   channel(defaultMedium.sigma_a, 2) * 4.0 / 15.0};
        const double g[3] = {0.0, 0.0, 0.0};
        deep.medium = mediumFromMillimetres(sigma_s, sigma_a, g, 1.0);
    }
    cases.push_back(deep);
    for (const Case& m : cases) {
        const constants c(m.medium);
        for (int k = 0; k < 3; ++k) {
            const std::string at = m.name + ", channel " + std::to_string(k);
            const Channel ch = channelOf(m.medium, c, k);
            const SphereSeries s = sphereSeries(c, m.medium, k, kRadius);
            ASSERT_TRUE(s.converged) << at;
            // The exitance over the sphere, dS = 2 pi r dr in the chord r, by
            // quadrature in t = ln(1 + r / z), which spreads the peak.
            const double z = ch.z, top = std::log1p(2.0 * kRadius / z);
            const double out = simpson(
                [&](double t) {
                    const double r = z * std::expm1(t);
                    return 2.0 * kPi * r * exitanceAt(s, r) * z * std::exp(t);
                },
                0.0, top, 4000);
            const double leaves = out / ch.alpha_prime;
            const double lost = ch.sigma_a > 0.0 ? absorbed(ch) : 0.0;
            EXPECT_NEAR(leaves + lost, 1.0, 2e-6) << at << ": leaves " << leaves << ", absorbed " << lost;
            if (ch.sigma_a == 0.0) {
                EXPECT_NEAR(leaves, 1.0, 1e-6) << at;
            }
        }
    }
}

TEST(SphereDiffusion, TheBeamsSourcesMakeUpWhatTheBeamScatters) {
    // The beam's sources add up to alpha' (1 - e^(-2 R sigma_t')), what the
    // beam scatters before it leaves through the far side: the exitance
    // plus the power each source loses inside.
    for (const Case& m : {Case{"scene's own", defaultMedium}, material("skin1", kDefaultScale),
                          material("spectralon", kDefaultScale)}) {
        const constants c(m.medium);
        for (int k = 0; k < 3; ++k) {
            const std::string at = m.name + ", channel " + std::to_string(k);
            const Channel ch = channelOf(m.medium, c, k);
            const SphereSeries s = sphereSeries(c, m.medium, k, kRadius, SphereSource::Beam);
            ASSERT_TRUE(s.converged) << at;
            ASSERT_EQ(s.depths.size(), static_cast<size_t>(kSphereBeamSources)) << at;
            const double tp = 1.0 / ch.z, scattered = -std::expm1(-2.0 * kRadius * tp);
            double total = 0.0, lost = 0.0;
            for (size_t q = 0; q < s.depths.size(); ++q) {
                total += s.weights[q];
                // The l = 0 part depends on |r_s| alone.
                Channel source = ch;
                source.z = kRadius - std::fabs(kRadius - s.depths[q]);
                if (ch.sigma_a > 0.0) lost += s.weights[q] * absorbed(source, 20000);
            }
            EXPECT_NEAR(total, scattered, 1e-12) << at;
            // The shallowest source lies z / 8 deep: the quadrature's t
            // starts at z / 64 and spreads the peak as for the point source.
            const double z = ch.z / 64.0, top = std::log1p(2.0 * kRadius / z);
            const double out = simpson(
                [&](double t) {
                    const double r = z * std::expm1(t);
                    return 2.0 * kPi * r * exitanceAt(s, r) * z * std::exp(t);
                },
                0.0, top, 3000);
            EXPECT_NEAR(out / ch.alpha_prime + lost, scattered, 2e-6) << at;
        }
    }
}

TEST(SphereDiffusion, SourceAtTheCentreOfAnOpticallyThinSphere) {
    // At scale 200 marble's mean free path is past the centre: the
    // source stays at the centre, where the exitance is the same everywhere
    // on the sphere and its total is the l = 0 term's.
    const Medium medium = material("marble", 200.0).medium;
    const constants c = withModel(constants(medium), medium, ModelKind::Sphere);
    for (int k = 0; k < 3; ++k) {
        const SphereSeries s = sphereSeries(c, medium, k, kRadius);
        EXPECT_EQ(s.depth, kRadius);
        const float* row = c.sphere.profile[k];
        for (int j = 0; j <= kSphereTableIntervals + 1; ++j) ASSERT_EQ(row[j], row[0]) << "channel " << k;
        EXPECT_NEAR(4.0 * kPi * kRadius * kRadius * row[0], 4.0 * kPi * kRadius * kRadius * s.coefficient * s.Q[0],
                    1e-6 * row[0] * 4.0 * kPi * kRadius * kRadius);
    }
}

// The exact exitance of the half-space with the same boundary condition, for
// a unit point source at depth z: phi(rho) = (A / pi) int k J0(k rho)
// e^(-mu z) / (1 + h mu) dk, mu = sqrt(k^2 + kappa^2) (its Hankel transform).
double halfSpaceExitance(const Channel& ch, double A, double rho) {
    const double top = 60.0 / ch.z;
    const double phi = simpson(
        [&](double q) {
            const double mu = std::sqrt(q * q + ch.kappa * ch.kappa);
            return q * std::cyl_bessel_j(0.0, q * rho) * std::exp(-mu * ch.z) / (1.0 + ch.h * mu);
        },
        0.0, top, 200000);
    return ch.alpha_prime * ch.exit * (A / kPi) * phi;
}

TEST(SphereDiffusion, LargeSphereTendsToTheHalfSpace) {
    // The scene's own at scales that make R 25 and 200 times the source's
    // depth (the sphere grows in mm, the medium fixed): near x_i the
    // difference from the half-space falls with z / R.
    const double sigma_t_prime_mm = 4.0 * channel(Constants.sigma_t_prime, 0);
    double previous = 1.0;
    for (double ratio : {25.0, 200.0}) {
        const double scale = kRadius * sigma_t_prime_mm / ratio;
        double sigma_s[3], sigma_a[3];
        for (int k = 0; k < 3; ++k) {
            sigma_s[k] = 4.0 * channel(defaultMedium.sigma_s, k);
            sigma_a[k] = 4.0 * channel(defaultMedium.sigma_a, k);
        }
        const double g[3] = {0.0, 0.0, 0.0};
        const Medium medium = mediumFromMillimetres(sigma_s, sigma_a, g, scale);
        const constants c(medium);
        const Channel ch = channelOf(medium, c, 0);
        const SphereSeries s = sphereSeries(c, medium, 0, kRadius);
        double worst = 0.0;
        for (double r : {0.0, 1.0, 3.0}) {
            const double half = halfSpaceExitance(ch, static_cast<double>(c.A), r * ch.z);
            worst = std::max(worst, std::fabs(exitanceAt(s, r * ch.z) / half - 1.0));
        }
        EXPECT_LT(worst, 4.0 / ratio) << "R / z " << ratio;
        EXPECT_LT(worst, previous) << "R / z " << ratio;
        previous = worst;
    }
}

TEST(SphereDiffusion, TableIsTheSeriesPositiveAndSmooth) {
    // Half-way between entries, where linear interpolation is worst, the
    // scalar term against the series in double, where the profile is above
    // 1e-6 of its peak (below, the term is too small to matter to a pixel).
    const std::vector<Case> cases{{"scene's own", defaultMedium},     material("marble", kDefaultScale),
                                  material("skin1", kDefaultScale),   material("wholemilk", kDefaultScale),
                                  material("ketchup", kDefaultScale), material("espresso", kDefaultScale)};
    const double step = 2.0 * kRadius / kSphereTableIntervals;
    for (const Case& m : cases) {
        const constants c = withModel(constants(m.medium), m.medium, ModelKind::Sphere);
        EXPECT_EQ(c.model, ModelKind::Sphere);
        const double scale = static_cast<double>(c.sphere.scale);
        EXPECT_NEAR(scale, static_cast<double>(c.bssrdf_scale) / kPi, 1e-7 * scale);
        for (int k = 0; k < 3; ++k) {
            const std::string at = m.name + ", channel " + std::to_string(k);
            const float* row = c.sphere.profile[k];
            ASSERT_TRUE(std::isfinite(row[0]) && row[0] > 0.0f) << at << ": at x_i";
            for (int j = 0; j <= kSphereTableIntervals; ++j) {
                ASSERT_TRUE(std::isfinite(row[j]) && row[j] >= 0.0f) << at << ", entry " << j;
            }
            EXPECT_EQ(row[kSphereTableIntervals + 1], row[kSphereTableIntervals]) << at;
            const SphereSeries s = sphereSeries(c, m.medium, k, kRadius);
            const double peak = exitanceAt(s, 0.0);
            double worst = 0.0;
            for (int j = 0; j < kSphereTableIntervals; ++j) {
                const double r = (j + 0.5) * step;
                const double expected = exitanceAt(s, r);
                if (expected < 1e-6 * peak) continue;
                const float r2 = static_cast<float>(r * r);
                const double got = static_cast<double>(sphereTerm(r2, k, c.sphere)) / scale;
                worst = std::max(worst, std::fabs(got / expected - 1.0));
            }
            // A twentieth of a pixel's error at 8192 samples, about 1 %;
            // espresso, whose profile falls fastest between entries, comes
            // to 2.7e-4 (docs/dirpole.md, "The sphere").
            EXPECT_LT(worst, 5e-4) << at;
        }
    }
}

TEST(SphereDiffusion, RouletteTakesTheBetterDipolesSigmaTr) {
    for (const Case& m : {Case{"scene's own", defaultMedium}, material("skin1", kDefaultScale)}) {
        const constants better = withModel(constants(m.medium), m.medium, ModelKind::Better);
        const constants sphere = withModel(constants(m.medium), m.medium, ModelKind::Sphere);
        EXPECT_EQ(sphere.min_sigma_tr, better.min_sigma_tr) << m.name;
    }
}

}  // namespace
