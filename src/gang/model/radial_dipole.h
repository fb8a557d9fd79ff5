// The classical and the better dipole in gang form (common/plain_types.h,
// RadialDipole): a BSSRDF term of the distance r = |x_o - x_i| alone, in
// single precision with the fused steps written out. The factor `scale` is
// in the sample's weight (Material::P0), as the directional dipole's P0 is.
#pragma once

#include "gang/model/channel.h"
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
          gap2(z_v2 - z_r2),
          sigma_tr(sigma_tr_),
          phi(alpha_prime * phi_),
          flux(alpha_prime * m.flux) {}
    float z_r;  // depth of the real source
    float z_v;  // height of the virtual source
    float z_r2;
    float z_v2;
    float gap2;  // z_v^2 - z_r^2
    float sigma_tr;
    float phi;   // alpha' times the fluence term's weight
    float flux;  // alpha' times the normal-flux term's weight
};

inline RadialChannel radialChannelOf(const RadialDipole& m, int k) {
    return RadialChannel(m, channelOf(m.z_r, k), channelOf(m.z_v, k), channelOf(m.sigma_tr, k),
                         channelOf(m.alpha_prime, k), channelOf(m.phi, k));
}

// phi (e_r / d_r - e_v / d_v) + flux (z_r rho_r e_r / d_r^3 + z_v rho_v e_v / d_v^3)
// at squared distance r2, with d = sqrt(r2 + z^2), e = exp(-sigma_tr d),
// rho = 1 + sigma_tr d. Far from the source the two fluence terms differ in
// their last bits: the difference is formed from the gap d_v - d_r =
// (z_v^2 - z_r^2) / (d_r + d_v) as (e_r / d_v) (gap / d_r - expm1(-sigma_tr
// gap)), two terms of one sign, and e_v as e_r (1 + expm1(-sigma_tr gap)).
GANG_INLINE FloatGang radialValue(FloatGang r2, const RadialChannel& ch) {
    const FloatGang sigma(ch.sigma_tr);
    const FloatGang d_r = sqrt(r2 + FloatGang(ch.z_r2));
    const FloatGang d_v = sqrt(r2 + FloatGang(ch.z_v2));
    const FloatGang gap = FloatGang(ch.gap2) / (d_r + d_v);
    const FloatGang e_r = exp(-(sigma * d_r));
    const FloatGang m = expm1(-(sigma * gap));
    const FloatGang e_v = fma(e_r, m, e_r);
    const FloatGang fluence = (e_r / d_v) * (gap / d_r - m);
    const FloatGang flux_r = (fma(FloatGang(ch.z_r) * sigma, d_r, FloatGang(ch.z_r)) * e_r) / (d_r * (d_r * d_r));
    const FloatGang flux_v = (fma(FloatGang(ch.z_v) * sigma, d_v, FloatGang(ch.z_v)) * e_v) / (d_v * (d_v * d_v));
    return fma(FloatGang(ch.phi), fluence, FloatGang(ch.flux) * (flux_r + flux_v));
}

}  // namespace gang
