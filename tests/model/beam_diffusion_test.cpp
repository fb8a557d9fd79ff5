// Photon beam diffusion against its own definition: the profile integrated
// directly in double, by another rule than the table's builder, gives the
// totals of its source weights over the plane; the table read by the scalar
// term stays within its stated bound of that integral; values worked with an
// arbitrary-precision quadrature; the roulette's rate bounds the decay.
#include "model/model.h"
#include "scalar/model/beam_diffusion.h"
#include "support/model_cases.h"

#include "material/material.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// One channel's medium in double, as the papers have it.
struct Channel {
    double sigma_s, sigma_a, g;
    double sigma_s_prime, sigma_t_prime, sigma_t;
    double D, sigma_tr, z_b;  // Grosjean's D, the better dipole's sigma_tr and extrapolation
    double C_phi, C_E, eta;
};

Channel channelOf(const Medium& m, int k, const constants& c) {
    Channel ch;
    ch.sigma_s = channel(m.sigma_s, k);
    ch.sigma_a = channel(m.sigma_a, k);
    ch.g = channel(m.g, k);
    ch.sigma_s_prime = (1.0 - ch.g) * ch.sigma_s;
    ch.sigma_t_prime = ch.sigma_s_prime + ch.sigma_a;
    ch.sigma_t = ch.sigma_s + ch.sigma_a;
    ch.D = (2.0 * ch.sigma_a + ch.sigma_s_prime) / (3.0 * ch.sigma_t_prime * ch.sigma_t_prime);
    ch.sigma_tr = std::sqrt(ch.sigma_a / ch.D);
    ch.z_b = 2.0 * c.A * ch.D;
    ch.C_phi = c.C_phi;
    ch.C_E = c.C_E;
    ch.eta = c.eta;
    return ch;
}

// int_a^b f by Simpson's rule on n intervals (n even).
template <class F> double simpson(F f, double a, double b, int n) {
    const double h = (b - a) / n;
    double sum = f(a) + f(b);
    for (int i = 1; i < n; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(a + h * i);
    return sum * h / 3.0;
}

// The better dipole's exitance C_phi phi + C_E E at distance r for a unit
// source at depth t, its image at height t + 2 z_b.
double pointSource(const Channel& m, double r, double t) {
    const double z_v = t + 2.0 * m.z_b;
    const double d_r = std::hypot(r, t), d_v = std::hypot(r, z_v);
    const double e_r = std::exp(-m.sigma_tr * d_r), e_v = std::exp(-m.sigma_tr * d_v);
    const double phi = (e_r / d_r - e_v / d_v) / (4.0 * kPi * m.D);
    const double E = (t * (1.0 + m.sigma_tr * d_r) * e_r / (d_r * d_r * d_r) +
                      z_v * (1.0 + m.sigma_tr * d_v) * e_v / (d_v * d_v * d_v)) /
                     (4.0 * kPi);
    return m.C_phi * phi + m.C_E * E;
}

// R_m(r) = int sigma_s' e^(-sigma_t' t) R_pt(r, t) dt, by Simpson's rule in
// ln t from 1e-9 min(r, 1 / sigma_t') (the part below is r R_pt's value at
// 0 times that depth) to 45 / sigma_t'.
double multiple(const Channel& m, double r) {
    const auto f = [&](double t) { return m.sigma_s_prime * std::exp(-m.sigma_t_prime * t) * pointSource(m, r, t); };
    const double t0 = 1e-9 * std::min(r, 1.0 / m.sigma_t_prime);
    const double from = std::log(t0), to = std::log(45.0 / m.sigma_t_prime);
    return t0 * f(0.0) + simpson(
                             [&](double u) {
                                 const double t = std::exp(u);
                                 return f(t) * t;
                             },
                             from, to, 1000);
}

// Fresnel transmittance from inside at the inside cosine mu, in the
// inside form (indices eta then 1).
double transmittance(double mu, double eta) {
    const double sin2_out = eta * eta * (1.0 - mu * mu);
    if (sin2_out >= 1.0) return 0.0;
    const double c = std::sqrt(1.0 - sin2_out);
    const double r_s = (eta * mu - c) / (eta * mu + c);
    const double r_p = (mu - eta * c) / (mu + eta * c);
    return 1.0 - 0.5 * (r_s * r_s + r_p * r_p);
}

double phase(double cos_theta, double g) {
    return (1.0 - g * g) / (4.0 * kPi * std::pow(1.0 + g * g - 2.0 * g * cos_theta, 1.5));
}

// R_ss(r) = int_{t_c}^inf sigma_s e^(-sigma_t (t + l)) p(-t/l) T(t/l) (t/l) / l^2 dt,
// l = sqrt(t^2 + r^2), t_c = r sqrt(eta^2 - 1): by Simpson's rule in
// ln(t - t_c), where T's root at t_c is smooth.
double single(const Channel& m, double r) {
    const double t_c = r * std::sqrt(m.eta * m.eta - 1.0);
    const auto f = [&](double t) {
        const double l = std::hypot(t, r), mu = t / l;
        return m.sigma_s * std::exp(-m.sigma_t * (t + l)) * phase(-mu, m.g) * transmittance(mu, m.eta) * mu / (l * l);
    };
    const double from = std::log(1e-12 * r), to = std::log(45.0 / m.sigma_t + r);
    return simpson(
        [&](double u) {
            const double e = std::exp(u);
            return f(t_c + e) * e;
        },
        from, to, 1500);
}

// The totals of the source weights over the plane. Multiple scattering:
// every depth's dipole gives e^(-sigma_tr t) K (the better dipole's totals
// of e^(-s d) / d and z (1 + s d) e^(-s d) / d^3), so
//   int sigma_s' e^(-sigma_t' t) e^(-sigma_tr t) K dt = sigma_s' K / (sigma_t' + sigma_tr),
//   K = C_phi (1 - e^(-2 sigma_tr z_b)) / (2 D sigma_tr) + C_E (1 + e^(-2 sigma_tr z_b)) / 2,
// (1 - e^(-2 sigma_tr z_b)) / sigma_tr tending to 2 z_b without absorption.
double multipleTotal(const Channel& m) {
    const double e = std::exp(-2.0 * m.sigma_tr * m.z_b);
    const double fluence = m.sigma_tr > 0.0 ? -std::expm1(-2.0 * m.sigma_tr * m.z_b) / m.sigma_tr : 2.0 * m.z_b;
    const double K = m.C_phi * fluence / (2.0 * m.D) + m.C_E * (1.0 + e) / 2.0;
    return m.sigma_s_prime * K / (m.sigma_t_prime + m.sigma_tr);
}

// Single scattering: (sigma_s / sigma_t) 2 pi int_{mu_c}^1 p(-mu) T(mu) mu / (1 + mu) dmu,
// by Simpson's rule in mu = mu_c + (1 - mu_c) y^2, which smooths T's root at mu_c.
double singleTotal(const Channel& m) {
    const double mu_c = std::sqrt(1.0 - 1.0 / (m.eta * m.eta));
    const double integral = simpson(
        [&](double y) {
            const double mu = mu_c + (1.0 - mu_c) * y * y;
            return phase(-mu, m.g) * transmittance(mu, m.eta) * mu / (1.0 + mu) * 2.0 * (1.0 - mu_c) * y;
        },
        0.0, 1.0, 2000);
    return m.sigma_s / m.sigma_t * 2.0 * kPi * integral;
}

// R(r) as the scalar back end has it: its term times pi over the exit
// normalisation.
double scalarProfile(const constants& c, int k, double r) {
    return kPi * beamTerm(static_cast<float>(r * r), k, c.beam) / c.bssrdf_scale;
}

using model_test::Case;
using model_test::cases;

TEST(BeamDiffusion, TotalsOverThePlaneAreThoseOfTheSourceWeights) {
    // 2 pi int R r dr by Simpson's rule in ln(r / z), z = 1 / sigma_t', from
    // z e^-22 (r R tends to a constant at the source) to z e^26 (R falls at
    // least as 1 / r^3): the ends miss a relative 1e-8 or less (the most
    // without absorption, where the far tail is longest).
    for (const Case& m : cases()) {
        const constants c(m.medium);
        for (int k = 0; k < 3; ++k) {
            const Channel ch = channelOf(m.medium, k, c);
            const double z = 1.0 / ch.sigma_t_prime;
            const auto total = [&](auto profile) {
                return 2.0 * kPi *
                       simpson(
                           [&](double u) {
                               const double r = z * std::exp(u);
                               return profile(r) * r * r;
                           },
                           -22.0, 26.0, 480);
            };
            const std::string at = m.name + ", channel " + std::to_string(k);
            const double ms = multipleTotal(ch), ss = singleTotal(ch);
            EXPECT_NEAR(total([&](double r) { return multiple(ch, r); }), ms, 1e-8 * ms) << at;
            EXPECT_NEAR(total([&](double r) { return single(ch, r); }), ss, 1e-8 * ss) << at;
        }
    }
}

TEST(BeamDiffusion, TableIsWithinItsBoundOfTheIntegral) {
    // From the table's first node to the sphere's diameter, at nodes and
    // in the middle of cells, where a linear fit errs most. With v = e^F(ln
    // r^2), linear in r^2 over a cell of at most 1/64 of its r^2 errs by up
    // to (1/8) (1/64)^2 |F'^2 + F'' - F'|: 6.1e-5 where v falls as 1 / r^2
    // (R as 1 / r^3, no absorption), about 1.5e-5 at most elsewhere. The
    // float roundings add a few 1e-7, and sigma_tr r times 6e-8.
    constexpr double kBound = 7e-5;
    for (const Case& m : cases()) {
        const constants c = withModel(constants(m.medium), m.medium, ModelKind::Beam);
        const auto node = [&](int j) {
            return wide(std::bit_cast<float>(static_cast<uint32_t>(c.beam.first + j) << kBeamFractionBits));
        };
        for (int k = 0; k < 3; ++k) {
            const Channel ch = channelOf(m.medium, k, c);
            double worst = 0.0, worst_r = 0.0;
            // Every 13th cell: all 64 places in an octave come round.
            for (int j = 0; j < c.beam.cells && node(j + 1) <= 2500.0; j += 13) {
                for (double r2 : {node(j), 0.5 * (node(j) + node(j + 1))}) {
                    const double r = std::sqrt(r2);
                    const double expected = multiple(ch, r) + single(ch, r);
                    // Far out on ketchup's blue the term underflows float.
                    if (expected < 1e-30) continue;
                    const double error =
                        std::fabs(scalarProfile(c, k, r) - expected) / ((1.0 + 2.0 * ch.sigma_tr * r) * expected);
                    if (error > worst) worst = error, worst_r = r;
                }
            }
            EXPECT_LT(worst, kBound) << m.name << ", channel " << k << ", at r " << worst_r;
        }
    }
}

TEST(BeamDiffusion, WorkedWithArbitraryPrecision) {
    // Red of the scene's own material, the floats of the scene and of its
    // constants: sigma_s = 0.35130000114, sigma_a = 0.00960001349, g =
    // 0.54799997807, C_phi = 0.13867634535, C_E = 0.35128974915, A =
    // 2.33893609047, eta = 1.29999995232; D = 2.09241705909, sigma_tr =
    // 0.06773479110, z_b = 9.78805955162. Both integrals by mpmath's quad
    // (tanh-sinh) at 25 digits, split at r / 10, r, 10 r, 1 / sigma_t and
    // 10 / sigma_t: R_m + R_ss at r = 0.1 is 0.0444215538776 +
    // 0.0314493535760, at r = 1 0.00428545979374 + 0.000789435089566, at r =
    // 10 0.000231087244680 + 1.38164750641e-8. The totals over the plane:
    // 0.391117358369 (multiple) and 0.0157220201703 (single).
    const constants c = withModel(Constants, defaultMedium, ModelKind::Beam);
    const struct {
        double r, R;
    } values[] = {{0.1, 0.0758709074536}, {1.0, 0.0050748948833}, {10.0, 0.000231101061155}};
    for (const auto& v : values) EXPECT_NEAR(scalarProfile(c, 0, v.r), v.R, 1e-6 * v.R) << "r " << v.r;
    const Channel red = channelOf(defaultMedium, 0, c);
    EXPECT_NEAR(multipleTotal(red), 0.391117358369, 1e-9);
    EXPECT_NEAR(singleTotal(red), 0.0157220201703, 1e-9);
    EXPECT_NEAR(multiple(red, 1.0), 0.00428545979374, 1e-9 * 0.00428545979374);
    EXPECT_NEAR(single(red, 1.0), 0.000789435089566, 1e-9 * 0.000789435089566);
}

TEST(BeamDiffusion, EndsOfTheTable) {
    // At the source the 1 / r is floored: finite. Past the top node v is
    // held and the decay goes on.
    for (const Case& m : cases()) {
        const constants c = withModel(constants(m.medium), m.medium, ModelKind::Beam);
        for (int k = 0; k < 3; ++k) {
            const float at_source = beamTerm(0.0f, k, c.beam);
            EXPECT_TRUE(std::isfinite(at_source) && at_source > 0.0f) << m.name << ", channel " << k;
            EXPECT_LE(beamTerm(5000.0f, k, c.beam), beamTerm(4000.0f, k, c.beam)) << m.name << ", channel " << k;
        }
    }
}

TEST(BeamDiffusion, RouletteTakesTheBetterDipolesSigmaTr) {
    // Each depth's dipole decays as e^(-sigma_tr d), d >= r; the single
    // scattering as e^(-sigma_t (t + l)) with t + l >= (eta + sqrt(eta^2 - 1)) r,
    // which is faster: sigma_tr <= (4/3) sigma_t for any g.
    for (const Case& m : cases()) {
        const constants directional(m.medium);
        const constants beam = withModel(directional, m.medium, ModelKind::Beam);
        const constants better = withModel(directional, m.medium, ModelKind::Better);
        EXPECT_EQ(beam.model, ModelKind::Beam);
        EXPECT_EQ(beam.min_sigma_tr, better.min_sigma_tr) << m.name;
        for (int k = 0; k < 3; ++k) {
            const Channel ch = channelOf(m.medium, k, directional);
            EXPECT_EQ(channel(beam.beam.sigma, k), channel(better.radial.sigma_tr, k)) << m.name;
            const double single_rate = (ch.eta + std::sqrt(ch.eta * ch.eta - 1.0)) * ch.sigma_t;
            EXPECT_LT(ch.sigma_tr, single_rate) << m.name << ", channel " << k;
        }
    }
}

}  // namespace
