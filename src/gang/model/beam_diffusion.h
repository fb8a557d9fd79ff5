// Photon beam diffusion in gang form (common/plain_types.h, BeamDiffusion):
// a BSSRDF term of the distance r = |x_o - x_i| alone, read from the run's
// table in single precision. The cell and its fraction come from the bits of
// the float r^2, exactly as the scalar side takes them. The factor `scale`
// is in the sample's weight (Material::P0), as the directional dipole's P0 is.
#pragma once

#include "gang/model/channel.h"
#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/math.h"
#include "common/plain_types.h"

namespace gang {

// One colour channel's constants and its column of the table, which stays
// where the run's constants hold it.
struct BeamChannel {
    BeamChannel(const BeamDiffusion& m, int k, float sigma_, float r0_sq_)
        : v(m.v[k]), first(m.first), last_cell(m.cells - 1), sigma(sigma_), r0_sq(r0_sq_) {}
    const float* v;
    int32_t first;      // node 0's key
    int32_t last_cell;  // cells - 1
    float sigma;        // the decay taken out of the table
    float r0_sq;        // the floor of r, squared
};

inline BeamChannel beamChannelOf(const BeamDiffusion& m, int k) {
    return BeamChannel(m, k, channelOf(m.sigma, k), channelOf(m.r0_sq, k));
}

// v(r2) e^(-sigma r) / r at squared distance r2, v linear in r2 between the
// nodes, held at the ends; r floored by r0.
GANG_INLINE FloatGang beamValue(FloatGang r2, const BeamChannel& ch) {
    const IntGang bits = asInt(r2);
    const IntGang raw = shiftRightLogical<kBeamFractionBits>(bits) - IntGang(ch.first);
    const FloatGang part =
        toFloat(bits & IntGang((1 << kBeamFractionBits) - 1)) * FloatGang(1.0f / (1 << kBeamFractionBits));
    const LaneMask below = raw<IntGang(0), above = raw> IntGang(ch.last_cell);
    const IntGang cell = select(below, IntGang(0), select(above, IntGang(ch.last_cell), raw));
    const FloatGang fraction = select(below, FloatGang(0.0f), select(above, FloatGang(1.0f), part));
    const FloatGang v0 = gather(ch.v, cell), v1 = gather(ch.v + 1, cell);
    const FloatGang v = fma(fraction, v1 - v0, v0);
    const FloatGang r = sqrt(r2 + FloatGang(ch.r0_sq));
    return (v * exp(-(FloatGang(ch.sigma) * r))) / r;
}

}  // namespace gang
