#include "model/model.h"

#include "common/scene_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// Photon beam diffusion (Habel, Christensen and Jarosz 2013), for light
// entering along the normal. Every depth t of the refracted beam scatters
// sigma_s' e^(-sigma_t' t) dt of the unit power in; each is the better
// dipole's unit source at depth t (its image at t + 2 z_b), with no alpha'
// of its own: the beam's weights already are the scattered power, and they
// add up to alpha', the better dipole's one source. The single scattering
// of the same beam takes the unreduced sigma_s, sigma_t and the phase
// function of g, out through the boundary inside its critical angle.
struct BeamMedium {
    double D, sigma_tr, z_b;
    double sigma_s_prime, sigma_t_prime;
    double sigma_s, sigma_t, g;
    double C_phi, C_E, eta;
};

BeamMedium beamMedium(const constants& c, const Medium& medium, int k) {
    const Reduced m = reduced(medium, k);
    const BetterSources b = betterSources(c, m);
    BeamMedium bm;
    bm.D = b.D;
    bm.sigma_tr = b.sigma_tr;
    bm.z_b = 2.0 * wide(c.A) * b.D;
    bm.sigma_s_prime = m.sigma_s_prime;
    bm.sigma_t_prime = m.sigma_t_prime;
    bm.sigma_s = wide(channelOf(medium.sigma_s, k));
    bm.sigma_t = bm.sigma_s + m.sigma_a;
    bm.g = wide(channelOf(medium.g, k));
    bm.C_phi = wide(c.C_phi);
    bm.C_E = wide(c.C_E);
    bm.eta = wide(c.eta);
    return bm;
}

// 8-point Gauss-Legendre on [-1, 1]: exact for polynomials of degree 15.
constexpr double kGaussX[4] = {0.18343464249564980, 0.52553240991632899, 0.79666647741362674, 0.96028985649753623};
constexpr double kGaussW[4] = {0.36268378337836198, 0.31370664587788729, 0.22238103445337447, 0.10122853629037626};

// int_a^b f by the 8-point rule on `panels` equal panels.
template <class F> double gaussPanels(F f, double a, double b, int panels) {
    const double h = (b - a) / panels;
    double sum = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double mid = a + (p + 0.5) * h;
        double panel = 0.0;
        for (int i = 0; i < 4; ++i) {
            const double dx = 0.5 * h * kGaussX[i];
            panel += kGaussW[i] * (f(mid - dx) + f(mid + dx));
        }
        sum += 0.5 * h * panel;
    }
    return sum;
}

// Panels of at most this width in ln t and ln s, 8 points each: the
// integrands vary on a scale of 1 or more there, and the profile agrees with
// an arbitrary-precision quadrature to 1e-8 (tests/model/beam_diffusion_test).
constexpr double kBeamPanelWidth = 1.0;

int panelsOver(double width) { return std::max(1, static_cast<int>(std::ceil(width / kBeamPanelWidth))); }

// r R_m(r) e^(sigma_tr r): the beam's multiple scattering. Per depth t, the
// better dipole's exitance C_phi phi + C_E E for a unit source, each
// e^(-sigma_tr d) taken as e^(-sigma_tr (d - r)) with d - r = z^2 / (d + r),
// so nothing overflows or underflows for any sigma_tr r. The integral in
// t: [0, t0] by the trapezoid (the integrand is smooth on the scale
// min(r, z_b, 1 / sigma_t'), which t0 is 1e-6 of), then in ln t up to
// 40 / sigma_t', where the beam has fallen by e^-40.
double beamMultiple(const BeamMedium& m, double r) {
    const double s = m.sigma_tr;
    const auto point = [&](double t) {
        const double z_v = t + 2.0 * m.z_b;
        const double d_r = std::sqrt(r * r + t * t), d_v = std::sqrt(r * r + z_v * z_v);
        const double e_r = std::exp(-s * (t * t / (d_r + r))), e_v = std::exp(-s * (z_v * z_v / (d_v + r)));
        const double phi = (e_r / d_r - e_v / d_v) / m.D;
        const double E =
            t * (1.0 + s * d_r) * e_r / (d_r * d_r * d_r) + z_v * (1.0 + s * d_v) * e_v / (d_v * d_v * d_v);
        return m.sigma_s_prime * std::exp(-m.sigma_t_prime * t) * (m.C_phi * phi + m.C_E * E) / (4.0 * kPi);
    };
    const double t0 = 1e-6 * std::min(std::min(r, m.z_b), 1.0 / m.sigma_t_prime);
    const double t1 = 40.0 / m.sigma_t_prime;
    const double from = std::log(t0), to = std::log(t1);
    const double near = 0.5 * t0 * (point(0.0) + point(t0));
    const double rest = gaussPanels(
        [&](double u) {
            const double t = std::exp(u);
            return point(t) * t;
        },
        from, to, panelsOver(to - from));
    return r * (near + rest);
}

// Fresnel transmittance out of the medium for the inside cosine mu: that of
// the outside direction it refracts into (the same by reciprocity), 0 past
// the critical angle.
double transmittanceOut(double mu, double eta) {
    const double radicand = 1.0 - eta * eta * (1.0 - mu * mu);
    if (radicand <= 0.0) return 0.0;
    const double c = std::sqrt(radicand);  // the outside cosine
    const double r_s = (c - eta * mu) / (eta * mu + c);
    const double r_p = (eta * c - mu) / (eta * c + mu);
    return 1.0 - 0.5 * (r_s * r_s + r_p * r_p);
}

// Henyey-Greenstein's phase function at the cosine cos_theta.
double henyeyGreenstein(double cos_theta, double g) {
    const double denom = 1.0 + g * g - 2.0 * g * cos_theta;
    return (1.0 - g * g) / (4.0 * kPi * denom * std::sqrt(denom));
}

// r R_ss(r) e^(sigma_tr r): the beam's single scattering. With l =
// sqrt(t^2 + r^2), mu = t / l and s = (t + l) / r = sqrt((1 + mu) / (1 - mu)),
//   r R_ss = sigma_s int_{s_c}^inf e^(-sigma_t r s) p(-mu) T(mu) 2 mu / (1 + s^2) ds,
// s_c that of the critical angle (t = r sqrt(eta^2 - 1)). T rises from 0 as
// the root of s - s_c: on [s_c, 2 s_c] s = s_c (1 + y^2), smooth in y (far
// from the source only up to where e^(-sigma_t r (s - s_c)) is e^-45, so
// that the panels follow its narrowing peak); past it in ln s, to where
// e^(-sigma_t r s) is e^-45 or, near the source, the integrand's 1 / s tail
// is e^-30 of its start. The decay is taken out as
// e^(-r (sigma_t s - sigma_tr)): sigma_t s_c is above sigma_tr
// (docs/dirpole.md, "Photon beam diffusion's choices").
double beamSingle(const BeamMedium& m, double r) {
    const double mu_c = std::sqrt(1.0 - 1.0 / (m.eta * m.eta));
    const double s_c = std::sqrt((1.0 + mu_c) / (1.0 - mu_c));
    const auto point = [&](double s) {
        const double mu = (s * s - 1.0) / (s * s + 1.0);
        const double decay = std::exp(-r * (m.sigma_t * s - m.sigma_tr));
        return m.sigma_s * decay * henyeyGreenstein(-mu, m.g) * transmittanceOut(mu, m.eta) * 2.0 * mu / (1.0 + s * s);
    };
    const double peak = r * m.sigma_t * s_c;  // the decay's rate in y^2
    const double y_end = peak > 45.0 ? std::sqrt(45.0 / peak) : 1.0;
    const double near =
        gaussPanels([&](double y) { return point(s_c * (1.0 + y * y)) * 2.0 * s_c * y; }, 0.0, y_end, 4);
    const double from = std::log(2.0 * s_c);
    const double stop = r > 0.0 ? (45.0 + r * m.sigma_tr) / (r * m.sigma_t) : 0.0;
    const double to = std::max(from + 1.0, std::min(from + 30.0, std::log(std::max(stop, 2.0 * s_c))));
    const double far = gaussPanels(
        [&](double u) {
            const double s = std::exp(u);
            return point(s) * s;
        },
        from, to, panelsOver(to - from));
    return near + far;
}

// The table covers r^2 below 2^12 = 4096, past the sphere's diameter of 50,
// down to (1e-3 of the medium's shortest length)^2 or as far as its
// kBeamOctaves octaves reach; below it v is v_0, within 1e-3 of r R there.
constexpr int kBeamTopExponent = 12;
static_assert(2.0 * kSceneSphere.rad * 2.0 * kSceneSphere.rad < double(1 << kBeamTopExponent),
              "the table reaches past the sphere's diameter");

BeamDiffusion beamDiffusion(const constants& c, const Medium& medium) {
    BeamDiffusion b{};
    BeamMedium channels[3];
    double sigma[3], r0_sq[3], longest_rate = 0.0;
    float decay[3];
    for (int k = 0; k < 3; ++k) {
        channels[k] = beamMedium(c, medium, k);
        const BeamMedium& m = channels[k];
        sigma[k] = m.sigma_tr;
        decay[k] = static_cast<float>(m.sigma_tr);
        const double r0 = 1e-7 / m.sigma_t;
        r0_sq[k] = r0 * r0;
        longest_rate = std::max(longest_rate, std::max(m.sigma_t, m.sigma_t_prime));
    }
    const double r_lo = 1e-3 / longest_rate;
    const int lowest = std::clamp(static_cast<int>(std::floor(std::log2(r_lo * r_lo))), kBeamTopExponent - kBeamOctaves,
                                  kBeamTopExponent - 8);
    b.first = (lowest + 127) * kBeamCellsPerOctave;
    b.cells = (kBeamTopExponent - lowest) * kBeamCellsPerOctave;
    for (int j = 0; j <= b.cells; ++j) {
        const float r2 = std::bit_cast<float>(static_cast<uint32_t>(b.first + j) << kBeamFractionBits);
        const double r = std::sqrt(wide(r2));
        for (int k = 0; k < 3; ++k) {
            // Both integrals take out e^(-sigma_tr r); the term puts back
            // that of the float sigma_tr.
            const double v = beamMultiple(channels[k], r) + beamSingle(channels[k], r);
            b.v[k][j] = static_cast<float>(v * std::exp((wide(decay[k]) - channels[k].sigma_tr) * r));
        }
    }
    b.sigma = vecOf(sigma);
    b.r0_sq = vecOf(r0_sq);
    b.scale = static_cast<float>(wide(c.bssrdf_scale) / kPi);
    return b;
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
    if (kind == ModelKind::Beam) {
        m.beam = beamDiffusion(c, medium);
        // Every depth's dipole falls as e^(-sigma_tr r) or faster, and the
        // single scattering faster still.
        m.min_sigma_tr = smallest(m.beam.sigma);
        return m;
    }
    m.radial = kind == ModelKind::Standard ? standardDipole(c, medium) : betterDipole(c, medium);
    m.min_sigma_tr = smallest(m.radial.sigma_tr);
    return m;
}
