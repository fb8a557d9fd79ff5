#include "model/model.h"

#include <algorithm>
#include <cmath>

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
RadialDipole betterDipole(const constants& c, const Medium& medium) {
    const double A = wide(c.A);
    Channels ch;
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const double sa = m.sigma_a, sp = m.sigma_s_prime, tp = m.sigma_t_prime;
        const double D = (2.0 * sa + sp) / (3.0 * tp * tp);
        ch.z_r[k] = 1.0 / tp;
        ch.z_v[k] = ch.z_r[k] + 4.0 * A * D;
        ch.sigma_tr[k] = std::sqrt(sa / D);
        ch.alpha_prime[k] = sp / tp;
        ch.phi[k] = wide(c.C_phi) / D;
    }
    return radialOf(ch, wide(c.C_E), wide(c.bssrdf_scale) * kInvFourPiSquared);
}

}  // namespace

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
    m.radial = kind == ModelKind::Standard ? standardDipole(c, medium) : betterDipole(c, medium);
    m.min_sigma_tr = std::min(std::min(m.radial.sigma_tr.x, m.radial.sigma_tr.y), m.radial.sigma_tr.z);
    return m;
}
