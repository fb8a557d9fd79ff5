// Diffusion in the sphere in gang form (common/plain_types.h,
// SphereDiffusion): a BSSRDF term of the chord r = |x_o - x_i| alone, read
// from the run's table by linear interpolation in single precision. The
// factor `scale` is in the sample's weight (Material::P0).
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/int_gang.h"
#include "common/plain_types.h"

namespace gang {

// The profile of one channel at squared chord r2; a chord rounded past the
// diameter reads the table's last entry.
GANG_INLINE FloatGang sphereValue(FloatGang r2, const float* row, float inv_step) {
    const FloatGang t = min(sqrt(r2) * FloatGang(inv_step), FloatGang(static_cast<float>(kSphereTableIntervals)));
    const IntGang i = truncToInt(t);
    const FloatGang f = t - toFloat(i);
    const FloatGang a = gather(row, i);
    const FloatGang b = gather(row, i + IntGang(1));
    return fma(f, b - a, a);
}

}  // namespace gang
