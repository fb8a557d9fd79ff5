// The Monte Carlo back end's entry point and its limits: the image does not
// depend on threads or row bands; black where no light can enter; finite
// everywhere, at the rim and for every measured material.
#include "common/image_size.h"
#include "material/material.h"
#include "montecarlo/render.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"
#include "scalar/scene.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mc;

std::vector<Vec> blank() { return std::vector<Vec>(kImagePixels, Vec{-1.0f, -1.0f, -1.0f, -1.0f}); }

// Rows 250 to 253 rendered as one band on four threads, and as two bands on
// one thread: the same bits. Rows outside the band are not touched.
TEST(MonteCarloRender, BandsAndThreadsDoNotChangeTheImage) {
    std::vector<Vec> meanA = blank(), errA = blank(), meanB = blank(), errB = blank();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    renderMonteCarlo(250, 254, 3, defaultMedium, meanA.data(), errA.data(), nullptr);
    omp_set_num_threads(1);
    renderMonteCarlo(250, 252, 3, defaultMedium, meanB.data(), errB.data(), nullptr);
    renderMonteCarlo(252, 254, 3, defaultMedium, meanB.data(), errB.data(), nullptr);
    omp_set_num_threads(threads);
    EXPECT_EQ(0, std::memcmp(meanA.data(), meanB.data(), sizeof(Vec) * meanA.size()));
    EXPECT_EQ(0, std::memcmp(errA.data(), errB.data(), sizeof(Vec) * errA.size()));
    EXPECT_EQ(meanA[249 * kImageWidth + 300].x, -1.0f);
    EXPECT_EQ(meanA[254 * kImageWidth].x, -1.0f);
    // The band holds lit sphere pixels with errors, and black outside the sphere.
    const Vec centre = meanA[251 * kImageWidth + 300];
    EXPECT_GT(centre.x, 0.0f);
    EXPECT_GT(errA[251 * kImageWidth + 300].x, 0.0f);
    EXPECT_EQ(meanA[251 * kImageWidth + 2].x, 0.0f);
    EXPECT_EQ(errA[251 * kImageWidth + 2].x, 0.0f);
    // Another seed gives another estimate of the same pixel.
    std::vector<Vec> meanC = blank(), errC = blank();
    renderMonteCarlo(251, 252, 3, defaultMedium, meanC.data(), errC.data(), nullptr, 21);
    EXPECT_NE(meanC[251 * kImageWidth + 300].x, centre.x);
}

// The progress counts finished rows, one report each, whatever thread ends
// them: a path under way never shows as progress.
TEST(MonteCarloRender, ProgressCountsFinishedRows) {
    std::vector<Vec> mean = blank(), err = blank();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(2);
    renderMonteCarlo(250, 254, 2, defaultMedium, mean.data(), err.data(), f);
    omp_set_num_threads(threads);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(f);
    EXPECT_EQ(text, "\r 25.00%\r 50.00%\r 75.00%\r 100.00%");
}

// One path per pixel gives a mean but no spread: its standard error is not
// a number where a path was traced (0 would claim the mean exact), and 0
// where the ray misses the sphere, which is exact.
TEST(MonteCarloRender, OnePathGivesNoStandardError) {
    std::vector<Vec> mean = blank(), err = blank();
    renderMonteCarlo(251, 252, 1, defaultMedium, mean.data(), err.data(), nullptr);
    EXPECT_GT(mean[251 * kImageWidth + 300].x, 0.0f);
    EXPECT_TRUE(std::isnan(err[251 * kImageWidth + 300].x));
    EXPECT_TRUE(std::isnan(err[251 * kImageWidth + 300].z));
    EXPECT_EQ(err[251 * kImageWidth + 2].x, 0.0f);
}

// Pixels of a coarse grid and the silhouette's first and last pixel of every
// eighth row: where the rim's grazing rays are.
std::vector<int> gridAndRim() {
    std::vector<int> pixels;
    const Scene s;
    const Camera camera = makeCamera();
    for (int y = 4; y < kImageHeight; y += 8) {
        int first = -1, last = -1;
        for (int x = 0; x < kImageWidth; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight));
            double t;
            if (hitSphere(s, wide(ray.o), unit(wide(ray.d)), t)) {
                if (first < 0) first = x;
                last = x;
                if (x % 8 == 4) pixels.push_back(y * kImageWidth + x);
            }
        }
        if (first >= 0) {
            pixels.push_back(y * kImageWidth + first);
            pixels.push_back(y * kImageWidth + last);
        }
    }
    return pixels;
}

Rgb pixelValue(const Scene& s, const LightBeam& beam, int pixel, uint64_t sample) {
    const Camera camera = makeCamera();
    const Ray ray = primaryRay(camera, columnOffset(pixel % kImageWidth, kImageWidth),
                               rowOffset(pixel / kImageWidth, kImageHeight));
    SampleRng rng(kMonteCarloSeed, static_cast<uint64_t>(pixel), sample);
    return cameraPath(s, beam, wide(ray.o), unit(wide(ray.d)), rng).total;
}

// Every measured material at the default scale and two extremes (almost no
// scattering; strongly forward and backward g), 1 path per pixel.
TEST(MonteCarloRender, FiniteAndNotNegativeForEveryMaterialIncludingTheRim) {
    std::vector<Medium> media;
    for (const MeasuredMaterial& m : measuredMaterials()) media.push_back(mediumOf(m, kDefaultScale));
    media.push_back(defaultMedium);
    media.push_back(Medium{make_vec(1e-6f, 1e-6f, 1e-6f), make_vec(0.0f, 1e-3f, 10.0f), make_vec(0.0f, 0.0f, 0.0f)});
    media.push_back(Medium{make_vec(0.5f, 0.5f, 0.5f), make_vec(0.0f, 0.0f, 0.0f), make_vec(0.99f, -0.99f, 0.9f)});
    const std::vector<int> pixels = gridAndRim();
    ASSERT_GT(pixels.size(), 800u);
    for (std::size_t i = 0; i < media.size(); ++i) {
        const Scene s = sceneOf(media[i]);
        const LightBeam beam(s);
        int lit = 0;
        std::vector<Rgb> values(pixels.size());
#pragma omp parallel for schedule(dynamic, 8)
        for (std::size_t p = 0; p < pixels.size(); ++p) values[p] = pixelValue(s, beam, pixels[p], 0);
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(std::isfinite(values[p][k]) && values[p][k] >= 0.0)
                    << "medium " << i << " pixel " << pixels[p] << " channel " << k << ": " << values[p][k];
            }
            lit += values[p][0] > 0.0 || values[p][1] > 0.0 || values[p][2] > 0.0;
        }
        EXPECT_GT(lit, 0) << "medium " << i;
    }
}

// No scattering, no light: the delta light reaches the camera only by
// scattering, so a medium that does not scatter is black everywhere, and so
// is every pixel whose ray misses the sphere.
TEST(MonteCarloRender, BlackWhereNoLightCanEnter) {
    const Medium clear{make_vec(0.0f, 0.0f, 0.0f), make_vec(0.01f, 0.1f, 0.0f), make_vec(0.0f, 0.0f, 0.0f)};
    std::vector<Vec> mean = blank(), err = blank();
    renderMonteCarlo(240, 244, 2, clear, mean.data(), err.data(), nullptr);
    for (int p = 240 * kImageWidth; p < 244 * kImageWidth; ++p) {
        EXPECT_EQ(mean[p].x, 0.0f);
        EXPECT_EQ(mean[p].y, 0.0f);
        EXPECT_EQ(mean[p].z, 0.0f);
        EXPECT_EQ(err[p].z, 0.0f);
    }
    renderMonteCarlo(0, 2, 2, defaultMedium, mean.data(), err.data(), nullptr);
    for (int p = 0; p < 2 * kImageWidth; ++p) EXPECT_EQ(mean[p].x, 0.0f) << p;
}

}  // namespace
