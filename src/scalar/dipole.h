// The directional dipole BSSRDF: light entering at x_i, leaving at x_o, as
// the difference of a real source on the refracted light ray and a virtual
// source mirrored in the tangent plane of the modified normal n*.
//
// "in double" below: float operands widened, double arithmetic, one
// rounding back to float.
#pragma once

#include "scalar/fresnel.h"
#include "scalar/scene.h"
#include "scalar/vec.h"

#include <cmath>

// Every function here reads the material from `c`.

// One source term S_d(d, y, w) for channel k: distance d from the source to
// x_o, y from the source point to x_o, source direction w.
inline float dipoleTerm(float d, const Vec& y, const Vec& w, const Vec& n_o, int k, const constants& c) {
    const float sigma_tr = channel(c.sigma_tr, k);
    const float D = channel(c.D, k);

    const float tau = sigma_tr * d;
    const float e = std::exp(-tau);
    const float rho = 1.0f + tau;
    const float d2 = d * d;
    const double P0 = wide(c.bssrdf_scale) * kInvFourPiSquared;
    const float P = static_cast<float>(P0 * wide(e) / wide(d2 * d));

    const float yw = dot(y, w);
    const float wn = dot(w, n_o);
    const float yn = dot(y, n_o);
    const float T1 = static_cast<float>(wide(yw) * (3.0 * wide(rho)) + wide(d2 / D));
    const float T2 = static_cast<float>(wide(wn) * ((3.0 * wide(D)) * wide(rho)));
    const float T3 = static_cast<float>(
        (wide(rho) + ((3.0 * wide(D)) * (wide(tau * tau) + 3.0 * wide(rho))) / wide(d2) * wide(yw)) * wide(yn));
    return P * (T1 * c.C_phi - (T2 - T3) * c.C_E);
}

// What the three channels of one sample share.
struct DipoleGeometry {
    Vec x;       // x_o - x_i
    float r2;    // square of the rounded |x|
    Vec n_star;  // modified normal: perpendicular to x, in the plane of n_i and x
    Vec w_r;     // real source direction (refracted light)
    Vec w_v;     // virtual source direction (w_r mirrored in the tangent plane)
    float M;     // x . w_r
    float N;     // w_r . n_o
};

inline DipoleGeometry dipoleGeometry(const Vec& x_i, const Vec& n_i, float cosL, const Vec& x_o, const Vec& n_o,
                                     const constants& c) {
    DipoleGeometry gm;
    gm.x = x_o - x_i;
    const float r = length(gm.x);
    gm.r2 = r * r;
    const Vec c_hat = cross(n_i, gm.x).normalized();
    gm.n_star = cross(gm.x / r, c_hat);
    gm.w_r = refractLight(n_i, cosL, c.eta);
    const float m = 2.0f * dot(gm.w_r, gm.n_star);
    gm.w_v = gm.w_r - gm.n_star * m;
    gm.M = dot(gm.x, gm.w_r);
    gm.N = dot(gm.w_r, n_o);
    return gm;
}

inline float bssrdfChannel(const DipoleGeometry& gm, const Vec& x_i, const Vec& x_o, const Vec& n_o, int k,
                           const constants& c) {
    const float de = channel(c.de, k);
    const float D = channel(c.D, k);
    const float sigma_t = channel(c.sigma_t, k);

    // -s stands for cos(beta) in the distance to the real source.
    const float s = std::sqrt((gm.r2 - gm.M * gm.M) / (de * de + gm.r2));
    float d_r;
    if (gm.N < 0.0f) {
        // d_r^2 = r^2 + D mu0 (D mu0 - 2 de cos beta), mu0 = -N
        const float q = (-gm.N) * D;
        const float p = (-s) * de;
        d_r = static_cast<float>(std::sqrt(wide(gm.r2) + wide(q) * (wide(q) - 2.0 * wide(p))));
    } else {
        // d_r^2 = r^2 + 1 / (3 sigma_t)^2, with the unreduced extinction
        d_r = static_cast<float>(std::sqrt(wide(gm.r2) + 1.0 / (((3.0 * wide(sigma_t)) * 3.0) * wide(sigma_t))));
    }

    const float h = static_cast<float>((2.0 * wide(c.A)) * wide(de));
    const Vec x_v = make_vec(gm.n_star.x * h + x_i.x, gm.n_star.y * h + x_i.y, gm.n_star.z * h + x_i.z);
    const Vec v = x_o - x_v;
    const float d_v = length(v);

    const float S = dipoleTerm(d_r, gm.x, gm.w_r, n_o, k, c) - dipoleTerm(d_v, v, gm.w_v, n_o, k, c);
    return S < 0.0f ? 0.0f : S;  // a value that is not a number passes through
}

// The dipole value of channel k (0 red, 1 green, 2 blue) for light entering
// at x_i (outward normal n_i, cosL = n_i . lightDir > 0) and leaving at x_o
// (outward normal n_o). Never negative.
inline float bssrdf(const Vec& x_i, const Vec& n_i, float cosL, const Vec& x_o, const Vec& n_o, int k,
                    const constants& c) {
    return bssrdfChannel(dipoleGeometry(x_i, n_i, cosL, x_o, n_o, c), x_i, x_o, n_o, k, c);
}
