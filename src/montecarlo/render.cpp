/*
 * Estimates each pixel of a band of rows by averaging independent camera paths, and derives the
 * error of that average from the running sums of values and squares. The scene and the light
 * beam's tables are built once and then only read by the OpenMP threads. Each pixel belongs to one
 * row and each row to one thread, so the output buffers need no lock.
 */
#include "montecarlo/render.h"

#include "support/progress.h"

#include "common/image_size.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"

#include <omp.h>

#include <chrono>
#include <limits>

MonteCarloRun renderMonteCarlo(int rowBegin, int rowEnd, int samples, const Medium& medium, Vec* meanOut,
                               Vec* stderrOut, std::FILE* progress, uint64_t seed) {
    // Taken before the beam's tables are built, so the reported seconds include that setup.
    const auto start = std::chrono::steady_clock::now();
    const mc::Scene scene = mc::sceneOf(medium);
    const mc::LightBeam beam(scene);
    const Camera camera = makeCamera();
    const int rows = rowEnd - rowBegin;
    MonteCarloRun run;
    long long paths = 0, cut = 0;
    int done = 0;
    int threads = 1;
#pragma omp parallel reduction(+ : paths, cut)
    {
#pragma omp single
        // Asked inside the parallel region, because outside it the answer is 1.
        threads = omp_get_num_threads();
#pragma omp for schedule(dynamic, 1)
        // Rows that miss the sphere cost almost nothing and rows through its middle cost the most,
        // so threads take them one at a time.
        for (int y = rowBegin; y < rowEnd; ++y) {
            const float b = rowOffset(y, kImageHeight);
            for (int x = 0; x < kImageWidth; ++x) {
                const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), b);
                const mc::V3 o = mc::wide(ray.o), d = mc::unit(mc::wide(ray.d));
                // Counted over the whole image, not the band: it both seeds the paths and
                // addresses the full-size buffers.
                const int pixel = y * kImageWidth + x;
                double t;
                mc::Rgb sum, sumSquares;
                const bool hit = mc::hitSphere(scene, o, d, t);
                if (hit) {
                    for (int s = 0; s < samples; ++s) {
                        mc::SampleRng rng(seed, static_cast<uint64_t>(pixel), static_cast<uint64_t>(s));
                        const mc::PathRadiance path = mc::cameraPath(scene, beam, o, d, rng);
                        cut += path.cut;
                        const mc::Rgb& L = path.total;
                        for (int k = 0; k < 3; ++k) {
                            sum[k] += L[k];
                            sumSquares[k] += L[k] * L[k];
                        }
                    }
                    paths += samples;
                }
                float mean[3], err[3];
                for (int k = 0; k < 3; ++k) {
                    const double m = samples > 0 ? sum[k] / samples : 0.0;
                    // Survives only for fewer than two samples; a missed pixel is exactly black,
                    // so its error is 0.
                    double e = hit ? std::numeric_limits<double>::quiet_NaN() : 0.0;
                    if (samples > 1) {
                        // Unbiased variance from the sums: samples 1 and 3 give sum 4, squares 10,
                        // m 2, so (10 - 4 * 2) / 1 = 2 and e = sqrt(2 / 2) = 1.
                        const double var = (sumSquares[k] - sum[k] * m) / (samples - 1.0);
                        // Rounding can push the variance of nearly equal samples just below 0,
                        // hence the clamp before the root.
                        e = std::sqrt(std::fmax(0.0, var) / samples);
                    }
                    mean[k] = static_cast<float>(m);
                    err[k] = static_cast<float>(e);
                }
                meanOut[pixel] = Vec{mean[0], mean[1], mean[2], 0.0f};
                stderrOut[pixel] = Vec{err[0], err[1], err[2], 0.0f};
            }
            if (progress != nullptr) {
#pragma omp critical(montecarlo_progress)
                {
                    // Counting and printing share one lock, so the percentages never run
                    // backwards.
                    ++done;
                    char text[16];
                    std::snprintf(text, sizeof text, "%5.2f%%", 100.0 * done / rows);
                    aux::writeProgress(progress, text);
                }
            }
        }
    }
    // Rows report as they finish; the terminal's line ends on the finished run.
    if (progress != nullptr) aux::finishProgress(progress, "100.00%");
    run.paths = paths;
    run.cut = cut;
    run.threads = threads;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// The verb follows the cut count, not the total: "1 of 5000 paths was", "2 of 5000 paths were".
void reportCutPaths(std::FILE* f, const char* program, const MonteCarloRun& run) {
    if (run.cut == 0) return;
    std::fprintf(f,
                 "%s: %lld of %lld paths %s cut short, at %d events of a walk or %d reflected chords of a "
                 "light connection: the light beyond is missing from their pixels\n",
                 program, run.cut, run.paths, run.cut == 1 ? "was" : "were", mc::kMaxWalkEvents, mc::kMaxChords);
}
