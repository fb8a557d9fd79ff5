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

Vec vecOf(const double v[3]) {
    Vec r{};
    r.x = static_cast<float>(v[0]);
    r.y = static_cast<float>(v[1]);
    r.z = static_cast<float>(v[2]);
    return r;
}

// Jensen, Marschner, Levoy and Hanrahan 2001: a real source at z_r = 1 /
// sigma_t' below the surface, its image at z_v = z_r (1 + 4 A_J / 3) above
// it, sigma_tr = sqrt(3 sigma_a sigma_t'), and S_d = F_t R_d F_t / pi with
// no exit normalisation (the estimator's T_i and T_o are the two F_t).
RadialDipole standardDipole(const constants& c, const Medium& medium) {
    const double A_J = classicalBoundary(wide(c.eta));
    double z_r[3], z_v[3], tr[3], ap[3], phi[3];
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const double sa = m.sigma_a, sp = m.sigma_s_prime, tp = m.sigma_t_prime;
        z_r[k] = 1.0 / tp;
        z_v[k] = z_r[k] * (1.0 + 4.0 * A_J / 3.0);
        tr[k] = std::sqrt(3.0 * sa * tp);
        ap[k] = sp / tp;
        phi[k] = 0.0;
    }
    RadialDipole m{};
    m.z_r = vecOf(z_r);
    m.z_v = vecOf(z_v);
    m.sigma_tr = vecOf(tr);
    m.alpha_prime = vecOf(ap);
    m.phi = vecOf(phi);
    m.flux = 1.0f;
    m.scale = static_cast<float>(kInvFourPiSquared);
    return m;
}

// d'Eon 2012: Grosjean's D = (2 sigma_a + sigma_s') / (3 sigma_t'^2),
// sigma_tr = sqrt(sigma_a / D), the real source at z_r = 1 / sigma_t', the
// extrapolated boundary z_b = 2 A D above the surface (A the boundary factor
// of C_phi and C_E) and the image at z_r + 2 z_b; exitance C_phi phi + C_E E,
// normalised over the exit lobe by bssrdf_scale.
RadialDipole betterDipole(const constants& c, const Medium& medium) {
    const double A = wide(c.A);
    double z_r[3], z_v[3], tr[3], ap[3], phi[3];
    for (int k = 0; k < 3; ++k) {
        const Reduced m = reduced(medium, k);
        const double sa = m.sigma_a, sp = m.sigma_s_prime, tp = m.sigma_t_prime;
        const double D = (2.0 * sa + sp) / (3.0 * tp * tp);
        z_r[k] = 1.0 / tp;
        z_v[k] = z_r[k] + 4.0 * A * D;
        tr[k] = std::sqrt(sa / D);
        ap[k] = sp / tp;
        phi[k] = wide(c.C_phi) / D;
    }
    RadialDipole m{};
    m.z_r = vecOf(z_r);
    m.z_v = vecOf(z_v);
    m.sigma_tr = vecOf(tr);
    m.alpha_prime = vecOf(ap);
    m.phi = vecOf(phi);
    m.flux = c.C_E;
    m.scale = static_cast<float>(wide(c.bssrdf_scale) * kInvFourPiSquared);
    return m;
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
