// The planar limit's quadrature over the plane against integrals known in
// closed form: a profile with a 1 / r pole (as normalized diffusion's), a
// Gaussian whose weight depends on the angle, and a profile whose length is
// far from the z the quadrature is given.
#include "support/plane_quadrature.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(PlaneQuadrature, IntegralsKnownInClosedForm) {
    struct Case {
        const char* name;
        double (*f)(double r, double phi);
        double z;
        double expected;
    } cases[] = {
        // int e^-r / r r dr dphi = 2 pi
        {"e^-r / r", [](double r, double) { return std::exp(-r) / r; }, 1.0, 2.0 * kPi},
        // int e^-r^2 (1 + r cos phi)^2 r dr dphi = pi + pi / 2
        {"e^-r^2 (1 + r cos phi)^2",
         [](double r, double phi) {
             const double a = 1.0 + r * std::cos(phi);
             return std::exp(-r * r) * a * a;
         },
         1.0, 1.5 * kPi},
        // the normalized diffusion profile of A = 0.7, s = 3, given a z
        // 20 times its length: its total is A
        {"normalized diffusion",
         [](double r, double) { return 0.7 * 3.0 * (std::exp(-3.0 * r) + std::exp(-r)) / (8.0 * kPi * r); }, 20.0 / 3.0,
         0.7},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(integrateOverPlane(c.f, c.z), c.expected, 1e-9 * c.expected) << c.name;
    }
}

}  // namespace
