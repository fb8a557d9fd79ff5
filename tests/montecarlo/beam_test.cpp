// The next-event solve through the boundary: its arrivals are checked
// against ray tracing the beam forward, and its Jacobian against the power
// the beam loses inside the sphere, computed by 1-D quadrature.
#include "montecarlo/transport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace mc;

Scene absorbing(double sigma_t) {
    Scene s;
    s.toLight = unit(s.toLight);
    for (int k = 0; k < 3; ++k) {
        s.sigma_s[k] = 0.0;
        s.sigma_a[k] = sigma_t;
        s.sigma_t[k] = sigma_t;
        s.g[k] = 0.0;
    }
    return s;
}

V3 uniformInBall(const Scene& s, SampleRng& rng) {
    for (;;) {
        const V3 p{2.0 * rng.next() - 1.0, 2.0 * rng.next() - 1.0, 2.0 * rng.next() - 1.0};
        if (dot(p, p) < 1.0) return s.centre + p * s.radius;
    }
}

// Every arrival, traced forward from its entry point with Snell's law and
// mirror reflections, passes through the point it was solved for, along the
// direction and after the length it reports.
TEST(LightBeam, ArrivalsLieOnTheRefractedAndReflectedRay) {
    const Scene s = absorbing(0.1);
    const LightBeam beam(s);
    SampleRng rng(1, 2, 3);
    int checked[3] = {0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
        const V3 x = uniformInBall(s, rng);
        for (int k = 0; k < 3; ++k) {
            std::vector<Arrival> out;
            beam.arrivals(x, k, out);
            for (const Arrival& a : out) {
                const V3 n = unit(a.entry - s.centre);
                const double cosI = dot(n, s.toLight);
                ASSERT_GT(cosI, 0.0);
                const double cosT = std::sqrt(1.0 - (1.0 - cosI * cosI) / (s.eta * s.eta));
                V3 d = unit(-s.toLight * (1.0 / s.eta) + n * (cosI / s.eta - cosT));
                V3 p = a.entry;
                double travelled = 0.0;
                for (int r = 0; r < k; ++r) {
                    const double t = exitDistance(s, p, d);
                    p = p + d * t;
                    travelled += t;
                    const V3 nb = unit(p - s.centre);
                    d = d - nb * (2.0 * dot(d, nb));
                }
                const V3 rel = x - p;
                const double along = dot(rel, d);
                EXPECT_GT(along, 0.0);
                EXPECT_NEAR(norm(rel - d * along), 0.0, 1e-7) << "k " << k;
                EXPECT_NEAR(travelled + along, a.length, 1e-7);
                EXPECT_NEAR(dot(d, a.direction), 1.0, 1e-9);
                EXPECT_TRUE(std::isfinite(a.irradiance) && a.irradiance > 0.0);
                ++checked[k];
            }
        }
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(checked[k], 500) << "k " << k;
}

// The beam's power absorbed inside the sphere along chord k, two ways: the
// volume integral of sigma_t times the arrivals' attenuated irradiance
// (Monte Carlo over the ball), and the integral over the lit disk of the
// power entering, reflected k times and absorbed along chord k (quadrature).
// A wrong Jacobian, a lost root near the caustic or a wrong reflectance
// shows as a difference of many standard errors.
TEST(LightBeam, AbsorbedPowerPerChordMatchesQuadrature) {
    for (const double sigma : {0.05, 1.0}) {
        const Scene s = absorbing(sigma);
        const LightBeam beam(s);
        const double R = s.radius;
        for (int k = 0; k < 3; ++k) {
            // Quadrature over the entry angle a: area across the light 2 pi R^2 sin a cos a da.
            double exact = 0.0;
            const int n = 200000;
            for (int j = 0; j < n; ++j) {
                const double a = 0.5 * kPi * (j + 0.5) / n;
                const double cosI = std::cos(a), sinT = std::sin(a) / s.eta;
                const double cosT = std::sqrt(1.0 - sinT * sinT);
                const double chord = 2.0 * R * cosT;
                const double T = 1.0 - fresnelReflectance(cosI, s.eta);
                const double Rf = fresnelReflectance(cosT, 1.0 / s.eta);
                exact += s.irradiance * T * std::pow(Rf, k) * std::exp(-sigma * k * chord) *
                         (1.0 - std::exp(-sigma * chord)) * 2.0 * kPi * R * R * std::sin(a) * cosI * (0.5 * kPi / n);
            }
            SampleRng rng(7, 11, static_cast<uint64_t>(k));
            const int points = 200000;
            const double volume = 4.0 / 3.0 * kPi * R * R * R;
            double sum = 0.0, sumSquares = 0.0;
            for (int i = 0; i < points; ++i) {
                const V3 x = uniformInBall(s, rng);
                std::vector<Arrival> out;
                beam.arrivals(x, k, out);
                double v = 0.0;
                for (const Arrival& a : out) v += sigma * a.irradiance * std::exp(-sigma * a.length) * volume;
                sum += v;
                sumSquares += v * v;
            }
            const double mean = sum / points;
            const double err = std::sqrt((sumSquares / points - mean * mean) / (points - 1));
            std::printf("sigma %g, chord %d: %g +- %g vs %g\n", sigma, k, mean, err, exact);
            EXPECT_LT(std::fabs(mean - exact), 4.0 * err)
                << "chord " << k << ": " << mean << " +- " << err << " vs " << exact;
            EXPECT_LT(err, 0.05 * exact) << "chord " << k;
        }
    }
}

}  // namespace
