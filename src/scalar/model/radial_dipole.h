// The classical and the better dipole (common/plain_types.h, RadialDipole):
// a BSSRDF term of the distance r = |x_o - x_i| alone, evaluated in double
// from the float r^2 and the model's float constants, rounded once to float.
#pragma once

#include "scalar/vec.h"

#include <cmath>

// The term of channel k at squared distance r2: never negative.
inline float radialTerm(float r2, int k, const RadialDipole& m) {
    const double z_r = wide(channel(m.z_r, k));
    const double z_v = wide(channel(m.z_v, k));
    const double sigma_tr = wide(channel(m.sigma_tr, k));
    const double d_r = std::sqrt(wide(r2) + z_r * z_r);
    const double d_v = std::sqrt(wide(r2) + z_v * z_v);
    // Far from the source e_r / d_r and e_v / d_v differ in their last
    // bits: their difference is formed from the gap d_v - d_r, as
    // (e_r / d_v) (gap / d_r - expm1(-sigma_tr gap)), two terms of one sign.
    const double gap = (z_v * z_v - z_r * z_r) / (d_r + d_v);
    const double e_r = std::exp(-sigma_tr * d_r);
    const double em = std::expm1(-sigma_tr * gap);
    const double e_v = e_r + e_r * em;
    const double fluence = (e_r / d_v) * (gap / d_r - em);  // up to 1 / D, in phi
    const double flux =
        z_r * (1.0 + sigma_tr * d_r) * e_r / (d_r * d_r * d_r) + z_v * (1.0 + sigma_tr * d_v) * e_v / (d_v * d_v * d_v);
    const double R = wide(channel(m.phi, k)) * fluence + wide(m.flux) * flux;
    return static_cast<float>((wide(m.scale) * wide(channel(m.alpha_prime, k))) * R);
}
