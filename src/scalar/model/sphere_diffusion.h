// Diffusion in the sphere (common/plain_types.h, SphereDiffusion): a BSSRDF
// term of the chord r = |x_o - x_i| alone, read from the run's table by
// linear interpolation in double from the float r^2, rounded once to float.
#pragma once

#include "scalar/vec.h"

#include <cmath>

// The term of channel k at squared chord r2: never negative. A chord
// rounded past the diameter reads the table's last entry.
inline float sphereTerm(float r2, int k, const SphereDiffusion& m) {
    double t = std::sqrt(wide(r2)) * wide(m.inv_step);
    if (!(t < kSphereTableIntervals)) t = kSphereTableIntervals;  // a NaN too, as the gang's min takes it
    const int i = static_cast<int>(t);
    const double f = t - i;
    const float* row = m.profile[k];
    const double a = wide(row[i]), b = wide(row[i + 1]);
    return static_cast<float>(wide(m.scale) * (a + f * (b - a)));
}
