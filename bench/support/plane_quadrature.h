// The integral of a function over a plane around a point, by quadrature in
// polar coordinates: Simpson's rule in s = ln(r / z) and the trapezoidal
// rule in the angle, which is exact to rounding for a smooth periodic
// integrand. For profiles that fall exponentially far from the point and
// stay finite (times r^2) near it, as the BSSRDF terms do.
#pragma once

#include <cmath>

struct PlaneQuadrature {
    int intervals = 6400;  // of s, even
    int angles = 64;
    double from = -24.0;  // s from ln(r / z) = from to to
    double to = 40.0;
};

// The integral of f(r, phi) r dr dphi over the plane, z the profile's
// length (where r R(r) is largest, or about).
template <class F> double integrateOverPlane(F f, double z, const PlaneQuadrature& q = {}) {
    constexpr double kTwoPi = 6.28318530717958647692;
    const double h = (q.to - q.from) / q.intervals;
    double sum = 0.0;
    for (int i = 0; i <= q.intervals; ++i) {
        const double r = z * std::exp(q.from + h * i);
        const double w = (i == 0 || i == q.intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        double ring = 0.0;
        for (int j = 0; j < q.angles; ++j) ring += f(r, kTwoPi * j / q.angles);
        sum += w * ring * r * r;  // r dr = r^2 ds
    }
    return sum * (h / 3.0) * (kTwoPi / q.angles);
}
