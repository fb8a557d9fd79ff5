// The radial models against their papers: the total diffuse reflectance of
// each profile by quadrature against its closed form, the scalar term
// against the published formula in double, and a value worked by hand.
#include "model/model.h"
#include "scalar/model/normalized_diffusion.h"
#include "support/model_cases.h"

#include "material/material.h"
#include "scalar/camera.h"
#include "scalar/model/radial_dipole.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Coefficients {
    double sigma_a, sigma_s_prime, sigma_t_prime, alpha_prime;
};

Coefficients coefficientsOf(const Medium& m, int k) {
    Coefficients c;
    c.sigma_a = channel(m.sigma_a, k);
    c.sigma_s_prime = (1.0 - channel(m.g, k)) * channel(m.sigma_s, k);
    c.sigma_t_prime = c.sigma_s_prime + c.sigma_a;
    c.alpha_prime = c.sigma_s_prime / c.sigma_t_prime;
    return c;
}

// The sources of either model as the papers place them, in double.
struct Sources {
    double z_r, z_v, sigma_tr, D;
};

Sources sourcesOf(ModelKind model, const Coefficients& k, const constants& c) {
    Sources s;
    s.z_r = 1.0 / k.sigma_t_prime;
    if (model == ModelKind::Standard) {
        const double eta = c.eta;
        const double F_dr = -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta;
        const double A_J = (1.0 + F_dr) / (1.0 - F_dr);
        s.D = 1.0 / (3.0 * k.sigma_t_prime);
        s.z_v = s.z_r * (1.0 + 4.0 * A_J / 3.0);
        s.sigma_tr = std::sqrt(3.0 * k.sigma_a * k.sigma_t_prime);
    } else {
        s.D = (2.0 * k.sigma_a + k.sigma_s_prime) / (3.0 * k.sigma_t_prime * k.sigma_t_prime);
        const double z_b = 2.0 * c.A * s.D;
        s.z_v = s.z_r + 2.0 * z_b;
        s.sigma_tr = std::sqrt(k.sigma_a / s.D);
    }
    return s;
}

// R(r) as published: the classical R_d, or the better dipole's exitance
// C_phi phi + C_E E.
double dipoleProfile(ModelKind model, const Coefficients& k, const constants& c, double r) {
    const Sources s = sourcesOf(model, k, c);
    const double d_r = std::sqrt(r * r + s.z_r * s.z_r), d_v = std::sqrt(r * r + s.z_v * s.z_v);
    const double e_r = std::exp(-s.sigma_tr * d_r), e_v = std::exp(-s.sigma_tr * d_v);
    const double E = k.alpha_prime / (4.0 * kPi) *
                     (s.z_r * (1.0 + s.sigma_tr * d_r) * e_r / (d_r * d_r * d_r) +
                      s.z_v * (1.0 + s.sigma_tr * d_v) * e_v / (d_v * d_v * d_v));
    if (model == ModelKind::Standard) return E;
    // e_r / d_r - e_v / d_v without the cancellation of the two far out,
    // where the quadrature reaches r of 1e15 z:
    // e_r (d_v - d_r) / (d_r d_v) + (e_r - e_v) / d_v.
    const double gap = (s.z_v * s.z_v - s.z_r * s.z_r) / (d_v + d_r);  // d_v - d_r
    const double difference = e_r * gap / (d_r * d_v) - e_r * std::expm1(-s.sigma_tr * gap) / d_v;
    const double phi = k.alpha_prime / (4.0 * kPi * s.D) * difference;
    return c.C_phi * phi + c.C_E * E;
}

// 2 pi int R r dr in closed form: the classical dipole's total diffuse
// reflectance, and the better dipole's from int 2 pi r e^(-s d) / d dr =
// 2 pi e^(-s z) / s and int 2 pi r z (1 + s d) e^(-s d) / d^3 dr = 2 pi e^(-s z).
double closedFormTotal(ModelKind model, const Coefficients& k, const constants& c) {
    // Normalized diffusion's albedo is the better dipole's total.
    if (model == ModelKind::Normalized) model = ModelKind::Better;
    const double a = k.alpha_prime;
    if (model == ModelKind::Standard) {
        const double eta = c.eta;
        const double F_dr = -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta;
        const double A_J = (1.0 + F_dr) / (1.0 - F_dr);
        const double root = std::sqrt(3.0 * (1.0 - a));
        return (a / 2.0) * (1.0 + std::exp(-(4.0 / 3.0) * A_J * root)) * std::exp(-root);
    }
    const Sources s = sourcesOf(model, k, c);
    const double e_r = std::exp(-s.sigma_tr * s.z_r), e_v = std::exp(-s.sigma_tr * s.z_v);
    // (e_r - e_v) / sigma_tr, z_v - z_r without absorption
    const double fluence =
        s.sigma_tr > 0.0 ? -e_r * std::expm1(-s.sigma_tr * (s.z_v - s.z_r)) / s.sigma_tr : s.z_v - s.z_r;
    return (a / 2.0) * (c.C_phi / s.D * fluence + c.C_E * (e_r + e_v));
}

// Normalized diffusion's shape: the searchlight fit s l = 1.85 - A +
// 7 |A - 0.8|^3, l = 1 / sigma_t'.
double normalizedShape(const Coefficients& k, const constants& c) {
    const double A = closedFormTotal(ModelKind::Normalized, k, c);
    return (1.85 - A + 7.0 * std::pow(std::fabs(A - 0.8), 3.0)) * k.sigma_t_prime;
}

// R(r) as published: for normalized diffusion A s (e^(-s r) + e^(-s r / 3)) / (8 pi r).
double publishedProfile(ModelKind model, const Coefficients& k, const constants& c, double r) {
    if (model != ModelKind::Normalized) return dipoleProfile(model, k, c, r);
    const double A = closedFormTotal(model, k, c), s = normalizedShape(k, c);
    return A * s * (std::exp(-s * r) + std::exp(-s * r / 3.0)) / (8.0 * kPi * r);
}

// The exit normalisation each model's term carries besides R / pi.
double exitNormalisation(ModelKind model, const constants& c) {
    return model == ModelKind::Standard ? 1.0 : c.bssrdf_scale;
}

// R(r) as the scalar back end has it: its term times pi over the exit
// normalisation.
double scalarProfile(ModelKind model, const constants& c, int k, double r) {
    const float r2 = static_cast<float>(r * r);
    const float term =
        model == ModelKind::Normalized ? normalizedTerm(r2, k, c.normalized) : radialTerm(r2, k, c.radial);
    return kPi * term / exitNormalisation(model, c);
}

// The rate that bounds the profile's decay: a dipole's sigma_tr, normalized
// diffusion's slow s / 3.
double decayRate(ModelKind model, const Coefficients& k, const constants& c) {
    return model == ModelKind::Normalized ? normalizedShape(k, c) / 3.0 : sourcesOf(model, k, c).sigma_tr;
}

using model_test::Case;
using model_test::cases;

constexpr ModelKind kRadialModels[] = {ModelKind::Standard, ModelKind::Better, ModelKind::Normalized};

// 2 pi int f(r) r dr by Simpson's rule in s = ln(r / z) from z e^-30 to
// z e^34: the dipoles fall at least as 1 / r^3 and normalized diffusion
// exponentially; near 0 the dipoles' r R(r) falls as r and normalized
// diffusion's stays below A s / (4 pi), so the ends miss a relative 1e-12
// or less.
template <class F> double totalByQuadrature(F profile, double z) {
    constexpr int kIntervals = 51200;
    constexpr double kFrom = -30.0, kTo = 34.0;
    const double h = (kTo - kFrom) / kIntervals;
    double sum = 0.0;
    for (int i = 0; i <= kIntervals; ++i) {
        const double r = z * std::exp(kFrom + h * i);
        const double w = (i == 0 || i == kIntervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += w * profile(r) * r * r;  // dr = r ds
    }
    return 2.0 * kPi * sum * h / 3.0;
}

TEST(RadialModels, TotalReflectanceOfTheProfileIsTheClosedForm) {
    for (const Case& m : cases()) {
        for (ModelKind model : kRadialModels) {
            const constants c = withModel(constants(m.medium), m.medium, model);
            for (int k = 0; k < 3; ++k) {
                const Coefficients co = coefficientsOf(m.medium, k);
                const std::string at = m.name + ", " + modelInfo(model).name + ", channel " + std::to_string(k);
                const double expected = closedFormTotal(model, co, c);
                const double z = 1.0 / co.sigma_t_prime;
                const double published =
                    totalByQuadrature([&](double r) { return publishedProfile(model, co, c, r); }, z);
                EXPECT_NEAR(published, expected, 1e-9 * expected) << at << ": the published profile";
                // The scalar term, from the constants built in float.
                const double scalar = totalByQuadrature([&](double r) { return scalarProfile(model, c, k, r); }, z);
                EXPECT_NEAR(scalar, expected, 2e-6 * expected) << at << ": the scalar term";
            }
        }
    }
}

TEST(RadialModels, ScalarTermIsThePublishedFormula) {
    // From the source to past the sphere's diameter of 50 units. The scalar
    // term differs by the float roundings of its constants and of its
    // result: a few 1e-7 near the source, up to sigma_tr r times 6e-8 far
    // from it.
    const double radii[] = {0.0, 1e-3, 0.1, 0.5, 1.0, 3.0, 7.5, 12.0, 25.0, 50.0};
    for (const Case& m : cases()) {
        for (ModelKind model : kRadialModels) {
            const constants c = withModel(constants(m.medium), m.medium, model);
            for (int k = 0; k < 3; ++k) {
                const Coefficients co = coefficientsOf(m.medium, k);
                const double sigma_tr = decayRate(model, co, c);
                for (double r : radii) {
                    // Normalized diffusion's 1 / r is floored at the source.
                    if (model == ModelKind::Normalized && r == 0.0) continue;
                    const double expected = publishedProfile(model, co, c, r);
                    // Far out on marble the term falls below float's
                    // smallest normal and underflows to 0.
                    const double tolerance =
                        (1e-6 + 2e-7 * sigma_tr * r) * expected + 4.0 * std::numeric_limits<float>::min();
                    EXPECT_NEAR(scalarProfile(model, c, k, r), expected, tolerance)
                        << m.name << ", " << modelInfo(model).name << ", channel " << k << ", r " << r;
                }
            }
        }
    }
}

TEST(RadialModels, ClassicalDipoleWorkedByHand) {
    // Red of the scene's own material: sigma_a = 0.00960001349 (the float
    // difference 0.3609f - 0.3513f), sigma_s' = (1 - 0.548) 0.3513 =
    // 0.158787608, sigma_t' = 0.168387622, alpha' = 0.942988603.
    // F_dr(1.3) = -1.44/1.69 + 0.71/1.3 + 0.668 + 0.0636 * 1.3 = 0.444762795,
    // A_J = 1.444762795 / 0.555237205 = 2.60206409; z_r = 1/sigma_t' =
    // 5.9386788, z_v = z_r (1 + 4 A_J / 3) = 26.5424426, sigma_tr =
    // sqrt(3 sigma_a sigma_t') = 0.0696388564.
    // At r = 0: d_r = z_r, d_v = z_v, the two terms z (1 + sigma_tr d)
    // e^(-sigma_tr d) / d^3 are 0.0265049746 and 0.000636756534, and R_d =
    // alpha' / (4 pi) times their sum = 0.00203673311.
    // At r = 10: d_r = 11.6304732, d_v = 28.3637314, the terms 0.00303956043
    // and 0.000480112883, R_d = 0.000264118569.
    const constants c = withModel(Constants, defaultMedium, ModelKind::Standard);
    EXPECT_NEAR(channel(c.radial.z_r, 0), 5.9386788, 1e-6);
    EXPECT_NEAR(channel(c.radial.z_v, 0), 26.5424426, 4e-6);
    EXPECT_NEAR(channel(c.radial.sigma_tr, 0), 0.0696388564, 1e-8);
    EXPECT_NEAR(scalarProfile(ModelKind::Standard, c, 0, 0.0), 0.00203673311, 1e-6 * 0.00203673311);
    EXPECT_NEAR(scalarProfile(ModelKind::Standard, c, 0, 10.0), 0.000264118569, 1e-6 * 0.000264118569);
}

TEST(RadialModels, NormalizedDiffusionWorkedByHand) {
    // Red of the scene's own material (sigma_a, sigma_s', sigma_t', alpha'
    // as above). The better dipole's sources: D = (2 sigma_a + sigma_s') /
    // (3 sigma_t'^2) = 2.09241706, z_r = 5.9386788, z_v = z_r + 4 A D =
    // 25.5147979 with A = 2.33893609 (C_phi = 0.138676345, C_E =
    // 0.351289749), sigma_tr = sqrt(sigma_a / D) = 0.0677347911; e_r =
    // 0.668810065, e_v = 0.177596793. Its total, the albedo:
    // (alpha' / 2) (C_phi (e_r - e_v) / (D sigma_tr) + C_E (e_r + e_v)) =
    // 0.366806430. The searchlight fit: s = (1.85 - A + 7 |A - 0.8|^3)
    // sigma_t' = 0.345571005.
    // At r = 1: e^(-s) = 0.707816071, e^(-s/3) = 0.891196502, R = A s (sum)
    // / (8 pi) = 0.00806466359. At r = 10: 0.0315648836 and 0.316034672,
    // R = 0.000175312785.
    const constants c = withModel(Constants, defaultMedium, ModelKind::Normalized);
    EXPECT_NEAR(channel(c.normalized.albedo, 0), 0.366806430, 1e-7);
    EXPECT_NEAR(channel(c.normalized.s, 0), 0.345571005, 1e-7);
    EXPECT_NEAR(scalarProfile(ModelKind::Normalized, c, 0, 1.0), 0.00806466359, 1e-6 * 0.00806466359);
    EXPECT_NEAR(scalarProfile(ModelKind::Normalized, c, 0, 10.0), 0.000175312785, 1e-6 * 0.000175312785);
}

TEST(RadialModels, RouletteTakesTheModelsOwnSigmaTr) {
    // The better dipole's D is larger than the classical one's, so its
    // sigma_tr is smaller: the roulette must keep samples farther out.
    for (const Case& m : cases()) {
        const constants directional(m.medium);
        const constants standard = withModel(directional, m.medium, ModelKind::Standard);
        const constants better = withModel(directional, m.medium, ModelKind::Better);
        const Vec& s = better.radial.sigma_tr;
        EXPECT_EQ(better.min_sigma_tr, std::min(std::min(s.x, s.y), s.z)) << m.name;
        EXPECT_LE(better.min_sigma_tr, standard.min_sigma_tr) << m.name;
        EXPECT_NEAR(standard.min_sigma_tr, directional.min_sigma_tr, 1e-6 * directional.min_sigma_tr) << m.name;
        // Normalized diffusion decays no slower than its slow term, e^(-s r / 3).
        const constants normalized = withModel(directional, m.medium, ModelKind::Normalized);
        const Vec& n = normalized.normalized.s;
        EXPECT_EQ(normalized.min_sigma_tr, std::min(std::min(n.x, n.y), n.z) / 3.0f) << m.name;
        const constants same = withModel(directional, m.medium, ModelKind::Directional);
        EXPECT_EQ(same.model, ModelKind::Directional);
        EXPECT_EQ(same.min_sigma_tr, directional.min_sigma_tr);
    }
}

TEST(RadialModels, ScalarTraceKeepsTheReferenceBits) {
    // The cheap test skips by the model's own reach: every pixel of a sparse
    // grid, at counts that fill the table, pass the roulette's 121 residues
    // and go past the table.
    const Camera camera = makeCamera();
    for (const Case& m : cases()) {
        for (ModelKind model : {ModelKind::Standard, ModelKind::Better, ModelKind::Normalized, ModelKind::Beam}) {
            const constants c = withModel(constants(m.medium), m.medium, model);
            for (auto [samples, tabled] : {std::pair{61, 61}, {130, 100}}) {
                const SampleTable table(samples, tabled, c);
                int differing = 0;
                for (int y = 7; y < 512; y += 23) {
                    for (int x = 5; x < 512; x += 29) {
                        const Ray ray = primaryRay(camera, columnOffset(x, 512), rowOffset(y, 512));
                        const Vec a = traceReference(ray, y * 512 + x, samples, c);
                        const Vec b = trace(ray, y * 512 + x, samples, table);
                        if (std::memcmp(&a, &b, 3 * sizeof(float)) == 0) continue;
                        if (++differing <= 3)
                            ADD_FAILURE() << m.name << ", " << modelInfo(model).name << ", pixel (" << x << ", " << y
                                          << "), " << samples << " samples: " << b.x << " against " << a.x;
                    }
                }
                EXPECT_EQ(differing, 0) << m.name << ", " << modelInfo(model).name << ", " << samples;
            }
        }
    }
}

}  // namespace
