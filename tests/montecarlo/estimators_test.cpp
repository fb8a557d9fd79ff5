// Statistical checks of the Monte Carlo reference, each a z-score against
// an independent computation, seeded so that they are stable: energy balance
// of light paths in a medium that does not absorb, camera paths against
// light paths connected to the camera, and each channel against the same
// medium with its channels rotated or with that channel's coefficients in
// all three.
#include "common/image_size.h"
#include "material/material.h"
#include "montecarlo/light_tracer.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>

namespace {

using namespace mc;

struct Estimate {
    double mean = 0.0, err = 0.0;
};

struct Accumulator {
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    long long n = 0;
    void add(const Rgb& v) {
        for (int k = 0; k < 3; ++k) {
            sum[k] += v[k];
            squares[k] += v[k] * v[k];
        }
        ++n;
    }
    Estimate channel(int k, double scale = 1.0) const {
        const double m = sum[k] / n;
        const double var = std::fmax(0.0, squares[k] / n - m * m) * n / (n - 1.0);
        return {m * scale, std::sqrt(var / n) * scale};
    }
};

double zScore(Estimate a, Estimate b) { return (a.mean - b.mean) / std::sqrt(a.err * a.err + b.err * b.err); }

Scene sceneWith(Rgb sigma_s, Rgb sigma_a, Rgb g) {
    Scene s;
    s.toLight = unit(s.toLight);
    s.sigma_s = sigma_s;
    s.sigma_a = sigma_a;
    s.g = g;
    for (int k = 0; k < 3; ++k) s.sigma_t[k] = sigma_s[k] + sigma_a[k];
    return s;
}

// With no absorption every bit of power that enters leaves again; the
// channels differ in scattering and g, so the one-sample weights of the
// distance and direction sampling vary from path to path and must average
// out exactly. The power that entered is checked against the integral of
// the Fresnel transmittance over the lit disk.
TEST(MonteCarloEnergy, PowerLeavingEqualsPowerEnteringWithoutAbsorption) {
    const Scene s = sceneWith({{0.3, 0.6, 1.2}}, {{0.0, 0.0, 0.0}}, {{0.6, 0.0, -0.4}});
    Accumulator entered, left;
    for (int i = 0; i < 20000; ++i) {
        SampleRng rng(3, 0, static_cast<uint64_t>(i));
        const PowerBalance p = lightPath(s, rng, nullptr);
        entered.add(p.entered);
        left.add(p.left);
    }
    double disk = 0.0;
    const int n = 100000;
    for (int j = 0; j < n; ++j) {
        const double a = 0.5 * kPi * (j + 0.5) / n;
        disk += (1.0 - fresnelReflectance(std::cos(a), s.eta)) * 2.0 * kPi * s.radius * s.radius * std::sin(a) *
                std::cos(a) * (0.5 * kPi / n);
    }
    for (int k = 0; k < 3; ++k) {
        const Estimate in = entered.channel(k), out = left.channel(k);
        std::printf("channel %d: entered %.6g +- %.3g (exact %.6g), left %.6g +- %.3g, z %.2f\n", k, in.mean, in.err,
                    s.irradiance * disk, out.mean, out.err, zScore(out, in));
        EXPECT_LT(std::fabs(in.mean - s.irradiance * disk), 4.0 * in.err);
        EXPECT_LT(std::fabs(zScore(out, in)), 4.0);
        // Not a vacuous match: the estimate resolves the balance to a percent.
        EXPECT_LT(out.err, 0.01 * out.mean);
    }
}

// With absorption the balance must fail, in the direction of the loss.
TEST(MonteCarloEnergy, AbsorptionRemovesPower) {
    const Scene s = sceneWith({{0.3, 0.3, 0.3}}, {{0.003, 0.03, 0.3}}, {{0.0, 0.0, 0.0}});
    Accumulator entered, left;
    for (int i = 0; i < 4000; ++i) {
        SampleRng rng(4, 0, static_cast<uint64_t>(i));
        const PowerBalance p = lightPath(s, rng, nullptr);
        entered.add(p.entered);
        left.add(p.left);
    }
    double previous = 2.0;
    for (int k = 0; k < 3; ++k) {
        const double fraction = left.channel(k).mean / entered.channel(k).mean;
        EXPECT_LT(fraction, previous) << "channel " << k;
        EXPECT_GT(fraction, 0.0);
        previous = fraction;
    }
    EXPECT_LT(previous, 0.5);
}

// The pixel-centre ray rule of the camera, for any offsets (a, b), in double.
void cameraRay(const Camera& c, double a, double b, V3& o, V3& d) {
    const V3 D = wide(c.cx) * a + wide(c.cy) * b + wide(c.cam.d);
    o = wide(c.cam.o) + D * 140.0;
    d = unit(D);
}

struct RegionCase {
    const char* name;
    Rgb sigma_s, sigma_a, g;
    int column0, row0, size;
    int cameraPaths;
    int lightPaths;
};

// Scene's own material on the lit and on the shadowed side (where the dipole
// is 40 % darker than these estimates); one whose channels scatter forward,
// evenly and backward (its light paths reach the block less often); and a
// measured one (skin1 at the default scale, isotropic).
const RegionCase kRegionCases[] = {
    {"scene material, lit side",
     {{0.3513, 0.3669, 0.5237}},
     {{0.0096, 0.0131, 0.0395}},
     {{0.548, 0.545, 0.565}},
     260,
     160,
     96,
     10000,
     40000},
    {"scene material, shadowed side",
     {{0.3513, 0.3669, 0.5237}},
     {{0.0096, 0.0131, 0.0395}},
     {{0.548, 0.545, 0.565}},
     150,
     300,
     96,
     10000,
     80000},
    {"forward and backward", {{0.3, 0.5, 0.7}}, {{0.05, 0.03, 0.02}}, {{0.8, 0.4, -0.3}}, 200, 200, 96, 40000, 100000},
    {"skin1, lit side",
     {{0.185, 0.22, 0.2525}},
     {{0.008, 0.0425, 0.12}},
     {{0.0, 0.0, 0.0}},
     260,
     160,
     96,
     10000,
     40000},
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class MonteCarloRegions : public ::testing::TestWithParam<RegionCase> {};

// Camera paths with the next-event solve through the boundary against
// light paths connected to the pinhole through it: two estimators sharing
// only the medium sampling, over a block of pixels (light tracing sees
// pixels as areas, so both take the block's mean radiance; the camera
// rays are spread uniformly over the block).
TEST_P(MonteCarloRegions, CameraPathsAgreeWithLightPaths) {
    const RegionCase& c = GetParam();
    const Scene s = sceneWith(c.sigma_s, c.sigma_a, c.g);
    const LightBeam beam(s);
    const Camera camera = makeCamera();
    Accumulator cameraSide;
    for (int i = 0; i < c.cameraPaths; ++i) {
        SampleRng rng(5, 1, static_cast<uint64_t>(i));
        const double a = (c.column0 + c.size * rng.next()) / kImageWidth - 0.5;
        const double b = 0.5 - (c.row0 + c.size * rng.next()) / kImageHeight;
        V3 o, d;
        cameraRay(camera, a, b, o, d);
        cameraSide.add(cameraPath(s, beam, o, d, rng).total);
    }
    // Light paths in batches, so that the batches' spread gives the error.
    // Batches on the OpenMP threads, summed in order: the same on any count.
    constexpr int kBatches = 40;
    Rgb batchMeans[kBatches];
    const int perBatch = c.lightPaths / kBatches;
#pragma omp parallel for schedule(dynamic, 1)
    for (int batch = 0; batch < kBatches; ++batch) {
        CameraRegion region(s, camera, c.column0, c.row0, c.size, c.size);
        for (int i = 0; i < perBatch; ++i) {
            SampleRng rng(6, static_cast<uint64_t>(batch), static_cast<uint64_t>(i));
            lightPath(s, rng, &region);
        }
        batchMeans[batch] = region.mean(perBatch);
    }
    Accumulator lightSide;
    for (const Rgb& m : batchMeans) lightSide.add(m);
    for (int k = 0; k < 3; ++k) {
        const Estimate e1 = cameraSide.channel(k), e2 = lightSide.channel(k);
        const double z = zScore(e1, e2);
        std::printf("%s, channel %d: camera paths %.5g +- %.2g, light paths %.5g +- %.2g, z %.2f\n", c.name, k, e1.mean,
                    e1.err, e2.mean, e2.err, z);
        EXPECT_LT(std::fabs(z), 4.0) << c.name << " channel " << k;
        EXPECT_LT(e1.err + e2.err, 0.35 * e1.mean) << "too noisy to tell: " << c.name << " channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, MonteCarloRegions, ::testing::ValuesIn(kRegionCases));

// Mean radiance of a block of pixels by camera paths, the rays spread
// uniformly over it; batches on the OpenMP threads, summed in order.
Accumulator blockByCameraPaths(const Scene& s, int column0, int row0, int size, int paths, uint64_t stream) {
    const LightBeam beam(s);
    const Camera camera = makeCamera();
    constexpr int kBatches = 64;
    Rgb batchMeans[kBatches];
    const int perBatch = paths / kBatches;
#pragma omp parallel for schedule(dynamic, 1)
    for (int batch = 0; batch < kBatches; ++batch) {
        Rgb sum;
        for (int i = 0; i < perBatch; ++i) {
            SampleRng rng(stream, static_cast<uint64_t>(batch), static_cast<uint64_t>(i));
            const double a = (column0 + size * rng.next()) / kImageWidth - 0.5;
            const double b = 0.5 - (row0 + size * rng.next()) / kImageHeight;
            V3 o, d;
            cameraRay(camera, a, b, o, d);
            sum = sum + cameraPath(s, beam, o, d, rng).total;
        }
        batchMeans[batch] = sum * (1.0 / perBatch);
    }
    Accumulator result;
    for (const Rgb& m : batchMeans) result.add(m);
    return result;
}

// The spectral weights treat the channels alike: a channel's estimate
// follows its own coefficients, not its index nor the other channels'.
// The same block with the medium's channels rotated, and with one
// channel's coefficients in all three (where every weight is that of a
// walk sampled for that channel alone), must give each channel's value
// again. A weight or a choice of the hero channel that depends on the
// index, or a density left out of the weights, shows here.
TEST(MonteCarloSpectral, AChannelFollowsItsCoefficientsNotItsIndex) {
    struct Case {
        const char* name;
        Rgb sigma_s, sigma_a, g;
    };
    const Case cases[] = {
        {"scene material", {{0.3513, 0.3669, 0.5237}}, {{0.0096, 0.0131, 0.0395}}, {{0.548, 0.545, 0.565}}},
        {"forward and backward", {{0.3, 0.5, 0.7}}, {{0.05, 0.03, 0.02}}, {{0.8, 0.4, -0.3}}},
    };
    const int column0 = 260, row0 = 160, size = 96, paths = 96000;
    for (const Case& c : cases) {
        const Accumulator given =
            blockByCameraPaths(sceneWith(c.sigma_s, c.sigma_a, c.g), column0, row0, size, paths, 20);
        // Channel k of the rotated medium holds channel k + 1 of the given one.
        const auto rotate = [](const Rgb& v) { return Rgb{{v[1], v[2], v[0]}}; };
        const Accumulator rotated = blockByCameraPaths(sceneWith(rotate(c.sigma_s), rotate(c.sigma_a), rotate(c.g)),
                                                       column0, row0, size, paths, 21);
        for (int k = 0; k < 3; ++k) {
            const auto same = [k](const Rgb& v) { return Rgb{{v[k], v[k], v[k]}}; };
            const Accumulator alone = blockByCameraPaths(sceneWith(same(c.sigma_s), same(c.sigma_a), same(c.g)),
                                                         column0, row0, size, paths, 22 + k);
            const Estimate e = given.channel(k), r = rotated.channel((k + 2) % 3), a = alone.channel(0);
            std::printf("%s, channel %d: %.5g +- %.2g, rotated %.5g +- %.2g (z %.2f), alone %.5g +- %.2g (z %.2f)\n",
                        c.name, k, e.mean, e.err, r.mean, r.err, zScore(r, e), a.mean, a.err, zScore(a, e));
            EXPECT_LT(std::fabs(zScore(r, e)), 4.0) << c.name << " channel " << k << " rotated";
            EXPECT_LT(std::fabs(zScore(a, e)), 4.0) << c.name << " channel " << k << " alone";
            EXPECT_LT(e.err, 0.02 * e.mean) << "too noisy to tell: " << c.name << " channel " << k;
        }
    }
}

}  // namespace
