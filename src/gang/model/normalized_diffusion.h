// Normalized diffusion in gang form (common/plain_types.h,
// NormalizedDiffusion): a BSSRDF term of the distance r = |x_o - x_i| alone,
// in single precision. The factor `scale` is in the sample's weight
// (Material::P0), as the directional dipole's P0 is.
#pragma once

#include "gang/model/channel.h"
#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/math.h"
#include "common/plain_types.h"

namespace gang {

// One colour channel's constants, the albedo multiplied in.
struct NormalizedChannel {
    NormalizedChannel(float albedo, float s_, float r0_sq_)
        : s(s_), s_third(s_ / 3.0f), weight(albedo * s_), r0_sq(r0_sq_) {}
    float s;        // the fast term's rate
    float s_third;  // the slow term's, s / 3
    float weight;   // A s
    float r0_sq;    // the floor of r, squared
};

inline NormalizedChannel normalizedChannelOf(const NormalizedDiffusion& m, int k) {
    return NormalizedChannel(channelOf(m.albedo, k), channelOf(m.s, k), channelOf(m.r0_sq, k));
}

// A s (e^(-s r) + e^(-s r / 3)) / r at squared distance r2, r floored by r0.
GANG_INLINE FloatGang normalizedValue(FloatGang r2, const NormalizedChannel& ch) {
    const FloatGang r = sqrt(r2 + FloatGang(ch.r0_sq));
    const FloatGang e = exp(-(FloatGang(ch.s) * r)) + exp(-(FloatGang(ch.s_third) * r));
    return (FloatGang(ch.weight) * e) / r;
}

}  // namespace gang
