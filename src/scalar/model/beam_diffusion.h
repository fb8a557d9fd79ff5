// Photon beam diffusion (common/plain_types.h, BeamDiffusion): a BSSRDF term
// of the distance r = |x_o - x_i| alone, read from the run's table. The cell
// and its fraction come from the bits of the float r^2, exactly as the gang
// side takes them; the rest in double from the floats, rounded once.
#pragma once

#include "scalar/vec.h"

#include <bit>
#include <cmath>
#include <cstdint>

// The term of channel k at squared distance r2: never negative.
inline float beamTerm(float r2, int k, const BeamDiffusion& m) {
    const uint32_t bits = std::bit_cast<uint32_t>(r2);
    int32_t cell = static_cast<int32_t>(bits >> kBeamFractionBits) - m.first;
    float fraction = static_cast<float>(bits & ((1u << kBeamFractionBits) - 1u)) * (1.0f / (1 << kBeamFractionBits));
    if (cell < 0) {
        cell = 0;
        fraction = 0.0f;
    } else if (cell >= m.cells) {
        cell = m.cells - 1;
        fraction = 1.0f;
    }
    const double v0 = wide(m.v[k][cell]), v1 = wide(m.v[k][cell + 1]);
    const double v = v0 + wide(fraction) * (v1 - v0);
    const double r = std::sqrt(wide(r2) + wide(channel(m.r0_sq, k)));
    return static_cast<float>((wide(m.scale) * v) * std::exp(-wide(channel(m.sigma, k)) * r) / r);
}
