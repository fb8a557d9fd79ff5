// The classical and the better dipole in gang form (common/plain_types.h,
// RadialDipole): a BSSRDF term of the distance r = |x_o - x_i| alone, in
// single precision with the fused steps written out. The factor `scale` is
// in the sample's weight (Material::P0), as the directional dipole's P0 is.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/math.h"
#include "common/plain_types.h"

namespace gang {

// One colour channel's constants, the reduced albedo multiplied in.
struct RadialChannel {
    RadialChannel(const RadialDipole& m, float z_r_, float z_v_, float sigma_tr_, float alpha_prime, float phi_)
        : z_r(z_r_),
          z_v(z_v_),
          z_r2(z_r_ * z_r_),
          z_v2(z_v_ * z_v_),
          sigma_tr(sigma_tr_),
          phi(alpha_prime * phi_),
          flux(alpha_prime * m.flux) {}
    float z_r;  // depth of the real source
    float z_v;  // height of the virtual source
    float z_r2;
    float z_v2;
    float sigma_tr;
    float phi;   // alpha' times the fluence term's weight
    float flux;  // alpha' times the normal-flux term's weight
};

inline RadialChannel radialChannelOf(const RadialDipole& m, int k) {
    const auto at = [k](const Vec& v) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
    return RadialChannel(m, at(m.z_r), at(m.z_v), at(m.sigma_tr), at(m.alpha_prime), at(m.phi));
}

// phi (e_r / d_r - e_v / d_v) + flux (z_r rho_r e_r / d_r^3 + z_v rho_v e_v / d_v^3)
// at squared distance r2, with d = sqrt(r2 + z^2), e = exp(-sigma_tr d),
// rho = 1 + sigma_tr d.
GANG_INLINE FloatGang radialValue(FloatGang r2, const RadialChannel& ch) {
    const FloatGang d_r = sqrt(r2 + FloatGang(ch.z_r2));
    const FloatGang d_v = sqrt(r2 + FloatGang(ch.z_v2));
    const FloatGang tau_r = FloatGang(ch.sigma_tr) * d_r;
    const FloatGang tau_v = FloatGang(ch.sigma_tr) * d_v;
    const FloatGang e_r = exp(-tau_r) / d_r;  // e / d
    const FloatGang e_v = exp(-tau_v) / d_v;
    const FloatGang flux_r = (fma(FloatGang(ch.z_r), tau_r, FloatGang(ch.z_r)) * e_r) / (d_r * d_r);
    const FloatGang flux_v = (fma(FloatGang(ch.z_v), tau_v, FloatGang(ch.z_v)) * e_v) / (d_v * d_v);
    return fma(FloatGang(ch.phi), e_r - e_v, FloatGang(ch.flux) * (flux_r + flux_v));
}

}  // namespace gang
