// The single-scattering part of the camera paths against deterministic
// quadrature along the refracted camera ray (and its internal reflections):
// the light that reaches each point of the ray straight from the refracted
// beam, scattered once toward the camera.
#include "common/image_size.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

using namespace mc;

// Midpoint rule with `steps` points on each chord of the camera ray inside the
// sphere, `chords` chords (each after an internal reflection), light chords
// up to `lightChords` reflections.
Rgb quadrature(const Scene& s, const LightBeam& beam, V3 o, V3 d, int steps, int chords, int lightChords) {
    Rgb L;
    double t;
    if (!hitSphere(s, o, d, t)) return L;
    V3 p = o + d * t;
    V3 n = unit(p - s.centre);
    const double cosI = -dot(d, n);
    const double cosT = std::sqrt(1.0 - (1.0 - cosI * cosI) / (s.eta * s.eta));
    V3 dir = unit(d * (1.0 / s.eta) + n * (cosI / s.eta - cosT));
    double weight = (1.0 - fresnelReflectance(cosI, s.eta)) / (s.eta * s.eta);
    double travelled = 0.0;
    std::vector<Arrival> arrivals;
    for (int c = 0; c < chords; ++c) {
        const double length = exitDistance(s, p, dir);
        const double h = length / steps;
        for (int i = 0; i < steps; ++i) {
            const double u = (i + 0.5) * h;
            const V3 x = p + dir * u;
            arrivals.clear();
            for (int k = 0; k <= lightChords; ++k) beam.arrivals(x, k, arrivals);
            for (const Arrival& a : arrivals) {
                const double cosTheta = -dot(a.direction, dir);
                for (int k = 0; k < 3; ++k) {
                    L[k] += weight * std::exp(-s.sigma_t[k] * (travelled + u)) * s.sigma_s[k] *
                            hgPhase(cosTheta, s.g[k]) * a.irradiance * std::exp(-s.sigma_t[k] * a.length) * h;
                }
            }
        }
        p = p + dir * length;
        travelled += length;
        n = unit(p - s.centre);
        const double cosB = dot(dir, n);
        weight *= fresnelReflectance(cosB, 1.0 / s.eta);
        dir = unit(dir - n * (2.0 * cosB));
    }
    return L;
}

struct SingleCase {
    const char* name;
    Rgb sigma_s, sigma_a, g;
    int column, row;
};

const SingleCase kSingleCases[] = {
    {"scene material, lit", {{0.3513, 0.3669, 0.5237}}, {{0.0096, 0.0131, 0.0395}}, {{0.548, 0.545, 0.565}}, 300, 220},
    {"dense, lit", {{1.0, 1.0, 1.0}}, {{0.01, 0.01, 0.01}}, {{0.0, 0.5, -0.5}}, 300, 220},
    {"thin, shadowed", {{0.02, 0.05, 0.1}}, {{0.01, 0.01, 0.01}}, {{0.3, 0.0, 0.9}}, 220, 330},
    {"thin, near the rim", {{0.02, 0.05, 0.1}}, {{0.01, 0.01, 0.01}}, {{0.3, 0.0, 0.9}}, 256, 148},
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class SingleScattering : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleScattering, CameraPathsMatchQuadratureAlongTheRay) {
    const SingleCase& c = GetParam();
    Scene s;
    s.toLight = unit(s.toLight);
    s.sigma_s = c.sigma_s;
    s.sigma_a = c.sigma_a;
    s.g = c.g;
    for (int k = 0; k < 3; ++k) s.sigma_t[k] = s.sigma_s[k] + s.sigma_a[k];
    const LightBeam beam(s);
    const Camera camera = makeCamera();
    const Ray ray = primaryRay(camera, columnOffset(c.column, kImageWidth), rowOffset(c.row, kImageHeight));
    const V3 o = wide(ray.o), d = unit(wide(ray.d));
    double t;
    ASSERT_TRUE(hitSphere(s, o, d, t)) << c.name;
    const Rgb fine = quadrature(s, beam, o, d, 16000, 4, 6);
    const Rgb coarse = quadrature(s, beam, o, d, 8000, 4, 6);
    const int n = 20000;
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        SampleRng rng(8, static_cast<uint64_t>(c.row * kImageWidth + c.column), static_cast<uint64_t>(i));
        const Rgb v = cameraPath(s, beam, o, d, rng).single;
        for (int k = 0; k < 3; ++k) {
            sum[k] += v[k];
            squares[k] += v[k] * v[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        const double mean = sum[k] / n;
        const double err = std::sqrt(std::fmax(0.0, squares[k] / n - mean * mean) / (n - 1));
        // Where the ray crosses a caustic of the beam (an integrable
        // singularity, 1 / sqrt of the distance) the midpoint rule's error
        // falls as h^(1/2): extrapolated, with the extrapolation as its error.
        const double extrapolated = fine[k] + (fine[k] - coarse[k]) / (std::sqrt(2.0) - 1.0);
        const double z = (mean - extrapolated) / std::hypot(err, extrapolated - fine[k]);
        std::printf(
            "%s, channel %d: camera paths %.6g +- %.2g, quadrature %.6g (steps 16000 %.6g, 8000 %.6g), z %.2f\n",
            c.name, k, mean, err, extrapolated, fine[k], coarse[k], z);
        EXPECT_LT(std::fabs(z), 4.0) << c.name << " channel " << k;
        EXPECT_LT(err, 0.05 * mean) << "too noisy to tell: " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SingleScattering, ::testing::ValuesIn(kSingleCases));

}  // namespace
