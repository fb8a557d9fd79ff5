// The directional dipole in gang form: light entering at x_i and leaving at
// x_o, as the difference of a real source on the refracted light ray and a
// virtual source mirrored in the tangent plane of the modified normal n*.
// Single precision with the fused steps written out.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/fresnel.h"
#include "gang/model/beam_diffusion.h"
#include "gang/model/normalized_diffusion.h"
#include "gang/model/radial_dipole.h"
#include "gang/simd/inline.h"
#include "gang/simd/math.h"
#include "gang/scene.h"
#include "gang/simd/lane_mask.h"
#include "common/plain_types.h"
#include "gang/simd/vec_gang.h"

#include <limits>

namespace gang {

// What one colour channel of the dipole reads, with the products of
// constants alone formed once per call.
struct DipoleChannel {
    DipoleChannel(const constants& c, float de_, float D_, float sigma_t, float sigma_tr_)
        : de(de_),
          two_de(2.0f * de_),
          de_sq(de_ * de_),
          D(D_),
          phi3(3.0f * c.C_phi),
          phi_over_D(c.C_phi / D_),
          E3D(c.C_E * (3.0f * D_)),
          C_E(c.C_E),
          sigma_tr(sigma_tr_),
          // r^2 + 1/(3 sigma_t)^2 is the squared real-source distance when the
          // refracted light leaves through n_o's side.
          inv_9sigma_t2(1.0f / (sigma_t * ((sigma_t * 3.0f) * 3.0f))),
          two_A_de((c.A + c.A) * de_),
          two_A_de_sq(two_A_de * two_A_de) {}
    float de;  // extrapolation distance
    float two_de;
    float de_sq;
    float D;           // diffusion coefficient
    float phi3;        // 3 C_phi
    float phi_over_D;  // C_phi / D
    float E3D;         // 3 D C_E
    float C_E;
    float sigma_tr;       // effective transport coefficient
    float inv_9sigma_t2;  // 1 / (9 sigma_t^2)
    float two_A_de;       // height h of the virtual source over x_i along n*
    float two_A_de_sq;    // h^2
};

// The material as the estimator reads it, shared by every lane and every
// sample: functions of `constants` alone, formed once per call.
struct Material {
    explicit Material(const constants& c)
        : refraction(c.eta),
          light_over_pdf((kFourPi * kLightFactor) / samplePDF),
          P0(c.model == ModelKind::Directional                                  ? c.bssrdf_scale * kInvFourPiSquared
             : c.model == ModelKind::Normalized                                 ? c.normalized.scale
             : c.model == ModelKind::Beam                                       ? c.beam.scale
             : c.model == ModelKind::Sphere || c.model == ModelKind::SphereBeam ? c.sphere.scale
                                                                                : c.radial.scale),
          min_sigma_tr(c.min_sigma_tr),
          channel{DipoleChannel(c, c.de.x, c.D.x, c.sigma_t.x, c.sigma_tr.x),
                  DipoleChannel(c, c.de.y, c.D.y, c.sigma_t.y, c.sigma_tr.y),
                  DipoleChannel(c, c.de.z, c.D.z, c.sigma_t.z, c.sigma_tr.z)},
          radial{radialChannelOf(c.radial, 0), radialChannelOf(c.radial, 1), radialChannelOf(c.radial, 2)},
          normalized{normalizedChannelOf(c.normalized, 0), normalizedChannelOf(c.normalized, 1),
                     normalizedChannelOf(c.normalized, 2)},
          beam{beamChannelOf(c.beam, 0), beamChannelOf(c.beam, 1), beamChannelOf(c.beam, 2)},
          sphere(&c.sphere) {}
    Refraction refraction;
    float light_over_pdf;             // 4 pi times the light factor, over the sampling density
    float P0;                         // the model's factor of every term, in the weight: bssrdf_scale / (4 pi^2) here
    float min_sigma_tr;               // of the roulette on distance: the model's smallest sigma_tr
    DipoleChannel channel[3];         // red, green, blue
    RadialChannel radial[3];          // of a radial model (gang/model/radial_dipole.h)
    NormalizedChannel normalized[3];  // of normalized diffusion (gang/model/normalized_diffusion.h)
    BeamChannel beam[3];              // of photon beam diffusion (gang/model/beam_diffusion.h)
    const SphereDiffusion* sphere;    // the sphere's table, in the constants the call was given
};

// One source term S_d as its bracket B and its factor P (the term is
// P0 B P, P0 in the sample's weight).
struct SourceTerm {
    FloatGang B;
    FloatGang P;
};

// S_d / P0 for the distance d from the source to x_o, with y . w, y . n_o
// and w . n_o of the vector y from the source to x_o and the source
// direction w: P = exp(-tau) / d^3 and, with tau = sigma_tr d, rho = 1 + tau,
//   B = C_phi (3 rho yw + d^2 / D) - C_E (3 D rho wn - (rho + 3 D (tau^2 + 3 rho) yw / d^2) yn)
//     = rho (3 C_phi yw + C_E yn - 3 D C_E wn) + (C_phi / D) d^2 + 3 D C_E (tau^2 + 3 tau + 3) yw yn / d^2,
// the second form with the channel's constants multiplied out: fewer steps
// on the multiply-add pipes, which bound the dipole.
GANG_INLINE SourceTerm dipoleTerm(FloatGang d, FloatGang yw, FloatGang yn, FloatGang wn, const DipoleChannel& ch) {
    const FloatGang tau = FloatGang(ch.sigma_tr) * d;
    const FloatGang dd = d * d;
    // One division for the quotients by d^2 and d^3: the divider, which the
    // square roots share, is one of the busiest units of the dipole.
    const FloatGang inv_d3 = FloatGang(1.0f) / (d * dd);
    const FloatGang g = fma(FloatGang(ch.phi3), yw, fms(FloatGang(ch.C_E), yn, FloatGang(ch.E3D) * wn));
    const FloatGang q = (FloatGang(ch.E3D) * (yw * yn)) * fma(tau, tau + FloatGang(3.0f), FloatGang(3.0f));
    const FloatGang B = fma(q, d * inv_d3, fma(FloatGang(ch.phi_over_D), dd, fma(tau, g, g)));
    return SourceTerm{B, exp(-tau) * inv_d3};
}

// What the three channels of one sample share. The virtual source of a
// channel lies at x_i + h n*, n* a unit vector perpendicular to x = x_o -
// x_i, so its y = x - h n* has |y|^2 = r^2 + h^2, y . w_v = M + h (n* . w_r)
// and y . n_o = x . n_o - h (n* . n_o), with w_v = w_r - 2 (n* . w_r) n*:
// scalars of the sample and constants of the channel, no vector per channel.
struct DipoleGeometry {
    FloatGang r2;   // square of the rounded |x|
    FloatGang M;    // x . w_r, w_r the real source direction (refracted light)
    FloatGang Q;    // r^2 - M^2
    FloatGang N;    // w_r . n_o
    FloatGang xn;   // x . n_o
    FloatGang nw;   // n* . w_r
    FloatGang nn;   // n* . n_o
    FloatGang wvn;  // w_v . n_o
};

// r is length(x_o - x_i), as the caller has it already.
GANG_INLINE DipoleGeometry dipoleGeometry(const VecGang& x_i, const VecGang& n_i, const LightEntry& in,
                                          const VecGang& x_o, const VecGang& n_o, FloatGang r) {
    DipoleGeometry gm;
    const VecGang x = x_o - x_i;
    gm.r2 = r * r;
    const VecGang& w_r = in.w;
    gm.M = dot(x, w_r);
    gm.Q = fnma(gm.M, gm.M, gm.r2);
    gm.N = dot(w_r, n_o);
    gm.xn = dot(x, n_o);
    // The modified normal n* = x/r x (n_i x x)/|n_i x x|, perpendicular to x
    // in the plane of n_i and x, is (r^2 n_i - a x) / (r |n_i x x|) with
    // a = x . n_i and |n_i x x|^2 = r^2 - a^2 (n_i a unit vector): only its
    // dot products are needed, with one division for both.
    const FloatGang a = dot(x, n_i);
    const FloatGang inv_rc = FloatGang(1.0f) / (r * sqrt(fnma(a, a, gm.r2)));
    gm.nw = -(fma(gm.r2, in.cos_t, a * gm.M) * inv_rc);  // n_i . w_r = -cos_t
    gm.nn = fms(gm.r2, dot(n_i, n_o), a * gm.xn) * inv_rc;
    gm.wvn = fnma(FloatGang(2.0f) * gm.nw, gm.nn, gm.N);
    return gm;
}

// The real-source distance d_r of one channel: each of its two rules for
// d_r^2 is evaluated only if some lane of `current` takes it, and one
// square root serves both.
GANG_INLINE FloatGang realSourceDistance(const DipoleGeometry& gm, const DipoleChannel& ch, LaneMask toward,
                                         bool anyToward, bool anyAway) {
    FloatGang d_r2(0.0f);
    if (anyAway) d_r2 = FloatGang(ch.inv_9sigma_t2) + gm.r2;
    if (anyToward) {
        // d_r^2 = r^2 + D mu0 (D mu0 - 2 de cos beta), with -s for cos beta
        const FloatGang q = FloatGang(ch.D) * gm.N;
        const FloatGang s = sqrt(gm.Q / (gm.r2 + FloatGang(ch.de_sq)));
        d_r2 = select(toward, fnma(q, fms(FloatGang(ch.two_de), s, q), gm.r2), d_r2);
    }
    return sqrt(d_r2);
}

// max(0, real term - virtual term) of one channel, for the real-source
// distance d_r; a term that is not a number counts as 0.
GANG_INLINE FloatGang channelValue(const DipoleGeometry& gm, FloatGang d_r, const DipoleChannel& ch) {
    const FloatGang h(ch.two_A_de);
    const FloatGang d_v = sqrt(gm.r2 + FloatGang(ch.two_A_de_sq));
    const SourceTerm real = dipoleTerm(d_r, gm.M, gm.xn, gm.N, ch);
    const SourceTerm virt = dipoleTerm(d_v, fma(h, gm.nw, gm.M), fnma(h, gm.nn, gm.xn), gm.wvn, ch);
    const FloatGang S = fms(real.B, real.P, virt.B * virt.P);
    return onlyWhere(S >= FloatGang(0.0f), S);  // ordered: NaN fails
}

// The value of one channel in the lanes of `current`.
GANG_INLINE FloatGang bssrdfChannel(const DipoleGeometry& gm, const DipoleChannel& ch, LaneMask current) {
    const LaneMask toward = gm.N < FloatGang(0.0f);  // refracted light heads into n_o's side: mu0 = -N > 0
    const FloatGang d_r = realSourceDistance(gm, ch, toward, any(current, toward), any(current, ~toward));
    return channelValue(gm, d_r, ch);
}

// bssrdfChannel for G gangs side by side, each with its own geometry and
// lanes; the same value in every lane as bssrdfChannel gives it. A rule of
// the real-source distance is evaluated for all G gangs when a lane of any
// of them takes it.
template <int G> GANG_INLINE void bssrdfChannels(const DipoleGeometry (&gm)[G], const DipoleChannel& ch,
                                                 const LaneMask (&current)[G], FloatGang (&S)[G]) {
    LaneMask toward[G];
    bool anyToward = false, anyAway = false;
    for (int g = 0; g < G; ++g) {
        toward[g] = gm[g].N < FloatGang(0.0f);
        anyToward = anyToward || any(current[g], toward[g]);
        anyAway = anyAway || any(current[g], ~toward[g]);
    }
    FloatGang d_r[G];
    for (int g = 0; g < G; ++g) d_r[g] = realSourceDistance(gm[g], ch, toward[g], anyToward, anyAway);
    for (int g = 0; g < G; ++g) S[g] = channelValue(gm[g], d_r[g], ch);
}

// The weight of an accepted sample: the light in (cosL, transmittance T_i,
// 4 pi, the light factor) over the sampling density and the survival
// probability p_rr, times the dipole's P0 (one product per sample instead of
// one per source term). A weight that overflows (only possible where the
// roulette number is 0) is taken as 0 before P0, as the scalar side drops it:
// docs/precision.md, "The weight of a sample whose roulette number is 0".
GANG_INLINE FloatGang sampleWeight(FloatGang cosL, FloatGang T_i, FloatGang p_rr, const Material& m) {
    const FloatGang w = (cosL * (T_i * FloatGang(m.light_over_pdf))) / p_rr;
    return onlyWhere(w <= FloatGang(std::numeric_limits<float>::max()), w) * FloatGang(m.P0);
}

}  // namespace gang
