#include "model/model.h"

#include "common/scene_constants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kInvFourPiSquared = 1.0 / (4.0 * kPi * kPi);

double wide(float x) { return static_cast<double>(x); }

float channelOf(const Vec& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// One channel's coefficients, in double from the medium's floats.
struct Reduced {
    double sigma_a;
    double sigma_s_prime;  // (1 - g) sigma_s
    double sigma_t_prime;  // sigma_s' + sigma_a
};

Reduced reduced(const Medium& medium, int k) {
    Reduced r;
    r.sigma_a = wide(channelOf(medium.sigma_a, k));
    r.sigma_s_prime = (1.0 - wide(channelOf(medium.g, k))) * wide(channelOf(medium.sigma_s, k));
    r.sigma_t_prime = r.sigma_s_prime + r.sigma_a;
    return r;
}

// A radial dipole's per-channel constants in double, before their one
// rounding to float.
struct Channels {
    double z_r[3];
    double z_v[3];
    double sigma_tr[3];
    double alpha_prime[3];
    double phi[3];
};

Vec vecOf(const double v[3]) {
    Vec r{};
    r.x = static_cast<float>(v[0]);
    r.y = static_cast<float>(v[1]);
    r.z = static_cast<float>(v[2]);
    return r;
}

RadialDipole radialOf(const Channels& ch, double flux, double scale) {
    RadialDipole m{};
    m.z_r = vecOf(ch.z_r);
    m.z_v = vecOf(ch.z_v);
    m.sigma_tr = vecOf(ch.sigma_tr);
    m.alpha_prime = vecOf(ch.alpha_prime);
    m.phi = vecOf(ch.phi);
    m.flux = static_cast<float>(flux);
    m.scale = static_cast<float>(scale);
    return m;
}

// Jensen, Marschner, Levoy and Hanrahan 2001: a real source at z_r = 1 /
// sigma_t' below the surface, its image at z_v = z_r (1 + 4 A_J / 3) above
// it, sigma_tr = sqrt(3 sigma_a sigma_t'), and S_d = F_t R_d F_t / pi with
// no exit normalisation (the estimator's T_i and T_o are the two F_t).
RadialDipole standardDipole(const constants& c, const Medium& medium) {
    const double A_J = classicalBoundary(wide(c.eta));
    Channels ch;
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const double sa = m.sigma_a, sp = m.sigma_s_prime, tp = m.sigma_t_prime;
        ch.z_r[k] = 1.0 / tp;
        ch.z_v[k] = ch.z_r[k] * (1.0 + 4.0 * A_J / 3.0);
        ch.sigma_tr[k] = std::sqrt(3.0 * sa * tp);
        ch.alpha_prime[k] = sp / tp;
        ch.phi[k] = 0.0;
    }
    return radialOf(ch, 1.0, kInvFourPiSquared);
}

// d'Eon 2012: Grosjean's D = (2 sigma_a + sigma_s') / (3 sigma_t'^2),
// sigma_tr = sqrt(sigma_a / D), the real source at z_r = 1 / sigma_t', the
// extrapolated boundary z_b = 2 A D above the surface (A the boundary factor
// of C_phi and C_E) and the image at z_r + 2 z_b; exitance C_phi phi + C_E E,
// normalised over the exit lobe by bssrdf_scale.
struct BetterSources {
    double D, z_r, z_v, sigma_tr;
};

BetterSources betterSources(const constants& c, const Reduced& m) {
    BetterSources b;
    b.D = (2.0 * m.sigma_a + m.sigma_s_prime) / (3.0 * m.sigma_t_prime * m.sigma_t_prime);
    b.z_r = 1.0 / m.sigma_t_prime;
    b.z_v = b.z_r + 4.0 * wide(c.A) * b.D;
    b.sigma_tr = std::sqrt(m.sigma_a / b.D);
    return b;
}

RadialDipole betterDipole(const constants& c, const Medium& medium) {
    Channels ch;
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const BetterSources b = betterSources(c, m);
        ch.z_r[k] = b.z_r;
        ch.z_v[k] = b.z_v;
        ch.sigma_tr[k] = b.sigma_tr;
        ch.alpha_prime[k] = m.sigma_s_prime / m.sigma_t_prime;
        ch.phi[k] = wide(c.C_phi) / b.D;
    }
    return radialOf(ch, wide(c.C_E), wide(c.bssrdf_scale) * kInvFourPiSquared);
}

// The better dipole's total exitance 2 pi int (C_phi phi + C_E E) r dr in
// closed form, from int 2 pi r e^(-s d) / d dr = 2 pi e^(-s z) / s and
// int 2 pi r z (1 + s d) e^(-s d) / d^3 dr = 2 pi e^(-s z):
// (alpha' / 2) (C_phi (e_r - e_v) / (D sigma_tr) + C_E (e_r + e_v)), the
// quotient (e_r - e_v) / sigma_tr tending to z_v - z_r without absorption.
double betterTotal(const constants& c, const Reduced& m) {
    const BetterSources b = betterSources(c, m);
    const double e_r = std::exp(-b.sigma_tr * b.z_r), e_v = std::exp(-b.sigma_tr * b.z_v);
    const double gap = b.z_v - b.z_r;
    const double fluence = b.sigma_tr > 0.0 ? -e_r * std::expm1(-b.sigma_tr * gap) / b.sigma_tr : gap;
    const double alpha_prime = m.sigma_s_prime / m.sigma_t_prime;
    return 0.5 * alpha_prime * (wide(c.C_phi) / b.D * fluence + wide(c.C_E) * (e_r + e_v));
}

// Christensen and Burley 2015. A is the better dipole's total diffuse
// reflectance, on the same boundary (A, C_phi, C_E of eta) and with the same
// exit normalisation bssrdf_scale, so the two differ in shape alone; s is
// the searchlight fit s l = 1.85 - A + 7 |A - 0.8|^3 with l = 1 / sigma_t',
// the mean free path of the reduced medium both dipoles use.
NormalizedDiffusion normalizedDiffusion(const constants& c, const Medium& medium) {
    NormalizedDiffusion n{};
    double albedo[3], s[3], r0_sq[3];
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const double A = betterTotal(c, m);
        const double off = std::fabs(A - 0.8);
        s[k] = (1.85 - A + 7.0 * off * off * off) * m.sigma_t_prime;
        albedo[k] = A;
        const double r0 = 1e-7 / s[k];
        r0_sq[k] = r0 * r0;
    }
    n.albedo = vecOf(albedo);
    n.s = vecOf(s);
    n.r0_sq = vecOf(r0_sq);
    n.scale = static_cast<float>(wide(c.bssrdf_scale) / (8.0 * kPi * kPi));
    return n;
}

// i_{l+1}(z) / i_l(z) for l = 0 .. n - 1 by backward recurrence of
// i_{l-1} - i_{l+1} = (2 l + 1) / z i_l, as rho_{l-1} = z / (2 l + 1 + z rho_l),
// from rho = 0 far enough above n that the start's error has died: past
// l = z each step divides it by at least 4.
std::vector<double> besselRatios(double z, int n) {
    std::vector<double> rho(static_cast<size_t>(n));
    const int start = n + 64 + static_cast<int>(std::min(z, 1e8));
    double r = 0.0;
    for (int l = start; l >= 1; --l) {
        r = z / (2.0 * l + 1.0 + z * r);
        if (l - 1 < n) rho[static_cast<size_t>(l - 1)] = r;
    }
    return rho;
}

// sinh(x) e^-x / x, 1 at x = 0: i_0(a) / i_0(b) = e^(a - b) f(a) / f(b)
// without overflow.
double scaledI0(double x) { return x > 0.0 ? -std::expm1(-2.0 * x) / (2.0 * x) : 1.0; }

// The terms Q_0 .. Q_{n-1}, or fewer where the tail is below the
// tolerance: true then. Q_l is linear in the sources: the sum over them of
// weight times i_l(kappa r_s) / i_l(kappa R), over the boundary's factor of
// l. A source past the centre (r_s < 0) has i_l(-x) = (-1)^l i_l(x).
bool sphereTerms(SphereSeries& s, int n) {
    const double R = s.radius, kappa = s.sigma_tr, b = kappa * R;
    const std::vector<double> rho_b = besselRatios(b, n + 1);
    struct Source {
        std::vector<double> rho;
        double ratio, factor, sign;
    };
    std::vector<Source> sources;
    for (size_t q = 0; q < s.depths.size(); ++q) {
        const double r_s = R - s.depths[q], a = kappa * std::fabs(r_s);
        // i_l(a) / i_l(b), whose factor per l tends to r_s / R as kappa does.
        sources.push_back(Source{besselRatios(a, n + 1), s.weights[q] * std::exp(a - b) * scaledI0(a) / scaledI0(b),
                                 r_s / R, r_s < 0.0 ? -1.0 : 1.0});
    }
    s.Q.clear();
    double sum = 0.0, previous = 0.0;
    for (int l = 0; l < n; ++l) {
        const size_t j = static_cast<size_t>(l);
        double ratio = 0.0;
        for (Source& src : sources) {
            ratio += src.ratio;
            src.ratio *= b > 0.0 ? src.sign * src.rho[j] / rho_b[j] : src.factor;
        }
        const double Q = ratio / (1.0 + s.h * l / R + s.h * kappa * rho_b[j]);
        s.Q.push_back(Q);
        const double term = (2.0 * l + 1.0) * std::fabs(Q);
        sum += term;
        if (l > 0 && term < previous) {
            const double q = term / previous;
            if (term * q / (1.0 - q) <= kSphereTolerance * sum) return true;
        }
        if (term == 0.0) return true;
        previous = term;
    }
    return false;
}

// The sphere's table: the exitance at chord r = j step, in double, rounded
// once to float. Where the sum's rounding bound exceeds 1e-3 of its value
// (the far side of an optically large sphere, below about 1e-10 of the
// peak), the profile continues from the last point above it as
// e^(-sigma_tr s), s the arc length, the rate at which it decays along the
// surface.
void sphereTable(const constants& c, const Medium& medium, SphereSource source, SphereDiffusion& table) {
    const double R = wide(kSceneSphere.rad);
    const double step = 2.0 * R / kSphereTableIntervals;
    for (int k = 0; k < 3; ++k) {
        const SphereSeries s = sphereSeries(c, medium, k, R, source);
        float* row = table.profile[k];
        double last = 0.0, last_arc = 0.0;
        bool continued = false;
        for (int j = 0; j <= kSphereTableIntervals; ++j) {
            const double r = j * step;
            const double arc = 2.0 * R * std::asin(std::min(1.0, r / (2.0 * R)));
            const SphereValue v = continued ? SphereValue{0.0, 0.0} : sphereExitance(s, 1.0 - r * r / (2.0 * R * R));
            continued = continued || !(v.value > 1e3 * v.rounding);
            const double value = continued ? last * std::exp(-s.sigma_tr * (arc - last_arc)) : v.value;
            if (!continued) {
                last = value;
                last_arc = arc;
            }
            row[j] = static_cast<float>(value);
        }
        row[kSphereTableIntervals + 1] = row[kSphereTableIntervals];
    }
    table.inv_step = static_cast<float>(1.0 / step);
    table.scale = static_cast<float>(wide(c.bssrdf_scale) / kPi);
}

}  // namespace

SphereSeries sphereSeries(const constants& c, const Medium& medium, int k, double radius, SphereSource source) {
    const Reduced m = reduced(medium, k);
    const BetterSources b = betterSources(c, m);
    const double A = wide(c.A);
    SphereSeries s;
    s.radius = radius;
    s.depth = std::min(b.z_r, radius);
    s.sigma_tr = b.sigma_tr;
    s.h = 2.0 * A * b.D;
    s.coefficient = (m.sigma_s_prime / m.sigma_t_prime) * (wide(c.C_phi) + wide(c.C_E) / (2.0 * A)) * A /
                    (2.0 * kPi * radius * radius);
    double shallowest = s.depth;
    if (source == SphereSource::Point) {
        s.depths = {s.depth};
        s.weights = {1.0};
    } else {
        // The beam along the inward normal, sigma_t' e^(-sigma_t' t) dt over
        // the chord [0, 2 R) (what passes it leaves unscattered), at the
        // midpoints of kSphereBeamSources equal parts of its distribution;
        // no source nearer either surface than z / 8.
        const double tp = m.sigma_t_prime, F = -std::expm1(-2.0 * radius * tp);
        shallowest = std::min(s.depth / 8.0, radius);
        for (int q = 0; q < kSphereBeamSources; ++q) {
            const double u = (q + 0.5) / kSphereBeamSources;
            const double t = -std::log1p(-u * F) / tp;
            s.depths.push_back(std::clamp(t, shallowest, 2.0 * radius - shallowest));
            s.weights.push_back(F / kSphereBeamSources);
        }
    }
    // The terms fall about as e^(-l z / R), z the shallowest source's depth:
    // about R / z ln(1 / tolerance) of them, more if that is short.
    const double estimate = radius / shallowest * (std::log(1.0 / kSphereTolerance) + 8.0) + 64.0;
    int n = static_cast<int>(std::min(estimate, static_cast<double>(kSphereMaxTerms)));
    s.converged = sphereTerms(s, n);
    while (!s.converged && n < kSphereMaxTerms) {
        n = std::min(2 * n, kSphereMaxTerms);
        s.converged = sphereTerms(s, n);
    }
    return s;
}

SphereValue sphereExitance(const SphereSeries& s, double x) {
    // P_l by (l + 1) P_{l+1} = (2 l + 1) x P_l - l P_{l-1}.
    double p_prev = 0.0, p = 1.0, sum = 0.0, magnitude = 0.0;
    const size_t n = s.Q.size();
    for (size_t j = 0; j < n; ++j) {
        const double l = static_cast<double>(j);
        const double term = (2.0 * l + 1.0) * s.Q[j] * p;
        sum += term;
        magnitude += std::fabs(term);
        const double next = ((2.0 * l + 1.0) * x * p - l * p_prev) / (l + 1.0);
        p_prev = p;
        p = next;
    }
    const double eps = std::numeric_limits<double>::epsilon();
    return SphereValue{s.coefficient * sum, s.coefficient * (static_cast<double>(n) + 1.0) * eps * magnitude};
}

double classicalFdr(double eta) { return -1.440 / (eta * eta) + 0.710 / eta + 0.668 + 0.0636 * eta; }

double classicalBoundary(double eta) {
    const double F_dr = classicalFdr(eta);
    return (1.0 + F_dr) / (1.0 - F_dr);
}

const ModelInfo& modelInfo(ModelKind kind) {
    for (const ModelInfo& m : kModels) {
        if (m.kind == kind) return m;
    }
    return kModels[0];
}

const ModelInfo* findModel(std::string_view name) {
    for (const ModelInfo& m : kModels) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

std::string modelNames() {
    std::string names;
    for (const ModelInfo& m : kModels) names += (names.empty() ? "" : ", ") + std::string(m.name);
    return names;
}

constants withModel(const constants& c, const Medium& medium, ModelKind kind) {
    constants m = c;
    if (kind == ModelKind::Directional) return m;
    m.model = kind;
    const auto smallest = [](const Vec& v) { return std::min(std::min(v.x, v.y), v.z); };
    if (kind == ModelKind::Sphere || kind == ModelKind::SphereBeam) {
        sphereTable(c, medium, kind == ModelKind::Sphere ? SphereSource::Point : SphereSource::Beam, m.sphere);
        // The rate of the sphere's medium, the better dipole's sigma_tr: on
        // this sphere the profile falls at least as fast along the chord but
        // for a channel of small kappa R and lower albedo, where the roulette
        // stays unbiased (docs/dirpole.md, "The sphere").
        double rate[3];
        for (int k = 0; k < 3; ++k) rate[k] = betterSources(c, reduced(medium, k)).sigma_tr;
        m.min_sigma_tr = smallest(vecOf(rate));
        return m;
    }
    if (kind == ModelKind::Normalized) {
        m.normalized = normalizedDiffusion(c, medium);
        // The profile lies below 2 A s e^(-s r / 3) / r: its slow term's
        // rate s / 3 bounds its decay, as sigma_tr bounds a dipole's.
        m.min_sigma_tr = smallest(m.normalized.s) / 3.0f;
        return m;
    }
    m.radial = kind == ModelKind::Standard ? standardDipole(c, medium) : betterDipole(c, medium);
    m.min_sigma_tr = smallest(m.radial.sigma_tr);
    return m;
}
