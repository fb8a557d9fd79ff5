// region_mean camera|light|balance PATHS SEED COLUMN ROW WIDTH HEIGHT SIGMA_S SIGMA_A G:
// the mean radiance over a rectangle of pixels of the Monte Carlo reference,
// by camera paths (the rays spread uniformly over the rectangle) or by light
// paths connected to the camera, with the standard error from 256 batches,
// for a medium given per scene unit as R,G,B triples; "balance" prints the
// light paths' power that left over the power that entered instead (the
// rectangle is not used). For checks that need
// more paths than a test can afford: one estimator against the other, or a
// medium against the same one with its channels permuted. Threads: OpenMP
// (OMP_NUM_THREADS); the figures do not depend on their number.
#include "common/image_size.h"
#include "montecarlo/light_tracer.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool parseTriple(const char* text, mc::Rgb& out) {
    for (int k = 0; k < 3; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(text, &end);
        if (end == text || *end != (k < 2 ? ',' : '\0')) return false;
        text = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace mc;
    Rgb sigma_s, sigma_a, g;
    const bool light = argc == 11 && std::strcmp(argv[1], "light") == 0;
    const bool balance = argc == 11 && std::strcmp(argv[1], "balance") == 0;
    if (argc != 11 || !(light || balance || std::strcmp(argv[1], "camera") == 0) || !parseTriple(argv[8], sigma_s) ||
        !parseTriple(argv[9], sigma_a) || !parseTriple(argv[10], g)) {
        std::fprintf(stderr,
                     "usage: region_mean camera|light|balance PATHS SEED COLUMN ROW WIDTH HEIGHT SIGMA_S SIGMA_A G\n"
                     "  (coefficients per scene unit as R,G,B)\n");
        return 2;
    }
    const long long paths = std::atoll(argv[2]);
    const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
    const int column0 = std::atoi(argv[4]), row0 = std::atoi(argv[5]), width = std::atoi(argv[6]),
              height = std::atoi(argv[7]);
    Scene s;
    s.toLight = unit(s.toLight);
    s.sigma_s = sigma_s;
    s.sigma_a = sigma_a;
    s.g = g;
    for (int k = 0; k < 3; ++k) s.sigma_t[k] = sigma_s[k] + sigma_a[k];
    const LightBeam beam(s);
    const Camera camera = makeCamera();
    constexpr int kBatches = 256;
    const long long perBatch = paths / kBatches;
    std::vector<Rgb> means(kBatches);
    std::vector<double> entered(kBatches);
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 1)
    for (int batch = 0; batch < kBatches; ++batch) {
        if (balance) {
            Rgb left;
            double in = 0.0;
            for (long long i = 0; i < perBatch; ++i) {
                SampleRng rng(seed, static_cast<uint64_t>(batch), static_cast<uint64_t>(i));
                const PowerBalance p = lightPath(s, rng, nullptr);
                left = left + p.left;
                in += p.entered[0];
            }
            means[batch] = left * (1.0 / perBatch);
            entered[batch] = in / perBatch;
            continue;
        }
        if (light) {
            CameraRegion region(s, camera, column0, row0, width, height);
            for (long long i = 0; i < perBatch; ++i) {
                SampleRng rng(seed, static_cast<uint64_t>(batch), static_cast<uint64_t>(i));
                lightPath(s, rng, &region);
            }
            means[batch] = region.mean(perBatch);
            continue;
        }
        Rgb sum;
        for (long long i = 0; i < perBatch; ++i) {
            SampleRng rng(seed, static_cast<uint64_t>(batch), static_cast<uint64_t>(i));
            const double a = (column0 + width * rng.next()) / kImageWidth - 0.5;
            const double b = 0.5 - (row0 + height * rng.next()) / kImageHeight;
            // The camera's ray rule in double, for any offsets.
            const V3 D = wide(camera.cx) * a + wide(camera.cy) * b + wide(camera.cam.d);
            sum = sum + cameraPath(s, beam, wide(camera.cam.o) + D * 140.0, unit(D), rng).total;
        }
        means[batch] = sum * (1.0 / perBatch);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Power that left in units of the mean power that entered.
    double scale = 1.0;
    if (balance) {
        double in = 0.0;
        for (const double e : entered) in += e;
        scale = kBatches / in;
    }
    std::printf("%s paths %lld:", balance ? "left/entered, light" : light ? "light" : "camera", perBatch * kBatches);
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0, squares = 0.0;
        for (const Rgb& m : means) {
            sum += m[k];
            squares += m[k] * m[k];
        }
        const double mean = sum / kBatches;
        const double var = std::fmax(0.0, squares / kBatches - mean * mean) * kBatches / (kBatches - 1.0);
        std::printf("  %.7g +- %.3g", mean * scale, std::sqrt(var / kBatches) * scale);
    }
    std::printf("  (%.1f s)\n", seconds);
    return 0;
}
