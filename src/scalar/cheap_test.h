// The scalar cheap test's estimates of a sample: its cosine of the light
// and its squared distance from the exit point, in double, without the
// arccosine, the sines and cosines and the exponential of the full
// evaluation. The test discards a sample only where an estimate lies beyond
// its margin; the margins and bounds are in docs/precision.md, "The scalar
// cheap test".
#pragma once

#include "scalar/scene.h"
#include "scalar/vec.h"

#include <cmath>

// The margins: on the estimated cosine of the light, and on the roulette's
// reach, in scene units.
inline constexpr double kCheapUnlitMargin = 1e-4;
inline constexpr double kCheapReachMargin = 1e-3;

// A sample's direction as the test estimates it: theta from u1 by the
// double-angle rules, phi = 2 pi (g5 + g2) by the sum of the two angles.
struct CheapDirection {
    double cos_theta, sin_theta, cos_phi, sin_phi;
};

inline CheapDirection cheapDirection(float u1, double cos_g5, double sin_g5, double cos_g2, double sin_g2) {
    const double cos_phi = cos_g5 * cos_g2 - sin_g5 * sin_g2;
    const double sin_phi = sin_g5 * cos_g2 + cos_g5 * sin_g2;
    const double v = wide(u1);
    return CheapDirection{1.0 - 2.0 * v, 2.0 * std::sqrt(v * (1.0 - v)), cos_phi, sin_phi};
}

// The cosine of the light, (2/3, 2/3, -1/3), at the direction.
inline double cheapCosL(const CheapDirection& d) {
    return (2.0 / 3.0) * (d.sin_theta * d.cos_phi + d.cos_theta) - (1.0 / 3.0) * d.sin_theta * d.sin_phi;
}

// The squared distance from x_o of the sphere's point in the direction.
inline double cheapDist2(const CheapDirection& d, const Vec& x_o) {
    const double dx = wide(sph.p.x) + wide(sph.rad) * (d.sin_theta * d.cos_phi) - wide(x_o.x);
    const double dy = wide(sph.p.y) + wide(sph.rad) * d.cos_theta - wide(x_o.y);
    const double dz = wide(sph.p.z) + wide(sph.rad) * (d.sin_theta * d.sin_phi) - wide(x_o.z);
    return dx * dx + dy * dy + dz * dz;
}
