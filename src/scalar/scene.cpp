/*
 * Turns a medium's scattering, absorption and mean cosine into the constants the estimator reads.
 * The constructor first works channel by channel in float, then gets the boundary terms from the
 * polynomial fits C1 and C2, taken at the index 1.3 or its inverse. Later values build on earlier
 * ones, so the order of assignments matters.
 */
#include "scalar/scene.h"

#include <algorithm>
#include <cmath>

float C1(float n) {
    const double x = wide(n);
    double p;
    // An argument of exactly 1 takes the second fit.
    if (x > 1.0) {
        p = ((((0.254913 * x - 2.54396) * x + 10.2291) * x - 20.9292) * x + 22.2272) * x - 9.23372;
    } else {
        p = ((((4.98554 - 1.36881 * x) * x - 7.80989) * x + 6.75335) * x - 3.4793) * x + 0.919317;
    }
    // The fit gives twice the moment, which the constructor doubles back.
    return static_cast<float>(p) * 0.5f;
}

float C2(float n) {
    const double x = wide(n);
    // p is about -732 and q about +732 at n = 1.3: rounding p to float before
    // the sum is visible in the result.
    const float p =
        static_cast<float>(((((1.91826 * x - 27.0181) * x + 164.798) * x - 568.556) * x + 1213.67) * x - 1641.1);
    const double q = ((135.926 / x - 656.175) / x + 1376.53) / x;
    const float t = static_cast<float>(wide(p) + q);
    return t / 3.0f;
}

constants::constants() : constants(defaultMedium) {}

constants::constants(const Medium& medium) {
    tileSize = 16;
    eta = 1.3f;

    float t[3], sp[3], tp[3], ap[3], d[3], tr[3], e[3];
    for (int k = 0; k < 3; ++k) {
        const float s = channel(medium.sigma_s, k);
        const float a = channel(medium.sigma_a, k);
        const float gk = channel(medium.g, k);
        t[k] = s + a;
        sp[k] = (1.0f - gk) * s;
        tp[k] = a + sp[k];
        ap[k] = sp[k] / tp[k];
        d[k] = 1.0f / (tp[k] * 3.0f);
        // With red's 0.0096 over 1.9796 this gives about 0.0696; zero absorption gives 0.
        tr[k] = std::sqrt(a / d[k]);
        e[k] = (d[k] * 2.131f) / std::sqrt(ap[k]);
    }
    sigma_t = make_vec(t[0], t[1], t[2]);
    sigma_s_prime = make_vec(sp[0], sp[1], sp[2]);
    sigma_t_prime = make_vec(tp[0], tp[1], tp[2]);
    alpha_prime = make_vec(ap[0], ap[1], ap[2]);
    D = make_vec(d[0], d[1], d[2]);
    sigma_tr = make_vec(tr[0], tr[1], tr[2]);
    de = make_vec(e[0], e[1], e[2]);

    const float inv_eta = 1.0f / eta;
    bssrdf_scale = static_cast<float>(1.0 / (1.0 - 2.0 * wide(C1(inv_eta))));
    C_phi = static_cast<float>((1.0 - 2.0 * wide(C1(eta))) * 0.25);
    C_E = static_cast<float>(0.5 * (1.0 - 3.0 * wide(C2(eta))));
    // Needs C_E and C_phi set above: about 0.3513 and 0.1387 give 2.339.
    A = static_cast<float>((1.0 - wide(C_E)) / (2.0 * wide(C_phi)));
    // The slowest falloff of the three drives the roulette in trace.cpp, so survival there is
    // never below any channel's own exponential.
    min_sigma_tr = std::min(std::min(tr[0], tr[1]), tr[2]);
    // trace.cpp chooses the model by this field; the profile models read their parameters from the
    // members below, which hold only defaults here.
    model = ModelKind::Directional;
    radial = RadialDipole{};
    normalized = NormalizedDiffusion{};
    beam = BeamDiffusion{};
    sphere = SphereDiffusion{};
}

// Dynamic initialisation; everything it reads is constant-initialised.
const constants Constants;
