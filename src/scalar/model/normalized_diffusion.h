// Normalized diffusion (common/plain_types.h, NormalizedDiffusion): a BSSRDF
// term of the distance r = |x_o - x_i| alone, evaluated in double from the
// float r^2 and the model's float constants, rounded once to float.
#pragma once

#include "scalar/vec.h"

#include <cmath>

// The term of channel k at squared distance r2: positive and finite.
inline float normalizedTerm(float r2, int k, const NormalizedDiffusion& m) {
    const double s = wide(channel(m.s, k));
    const double r = std::sqrt(wide(r2) + wide(channel(m.r0_sq, k)));
    const double profile = (std::exp(-s * r) + std::exp(-(s / 3.0) * r)) / r;
    return static_cast<float>((wide(m.scale) * (wide(channel(m.albedo, k)) * s)) * profile);
}
