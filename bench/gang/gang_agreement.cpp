// gang_agreement [--model NAME] [SAMPLES...]: renders the full image with
// both back ends, with the BSSRDF model NAME (default directional), at each
// sample count (default 64 and 1024) and prints, per channel over
// the pixels whose ray hits the sphere, the distribution of the relative
// difference |gang - scalar| / |scalar| and how many pixels differ at all.
//
// Both back ends run as in the program: rows on OpenMP, tiles on the task
// system. Times are wall-clock, for a first look (the program's timing lines
// are the reference).
#include "support/agreement.h"

#include "model/model.h"
#include "scalar/camera.h"
#include "scalar/render_rows.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <omp.h>
#include <string>
#include <vector>

namespace {

void measure(int samples, const constants& c) {
    const Camera cam = makeCamera();
    const size_t n = static_cast<size_t>(kImageWidth) * kImageHeight;
    std::vector<Vec> scalar(n, Vec{0, 0, 0, 0}), gangImage(n, Vec{0, 0, 0, 0});

    FILE* devnull = std::fopen("/dev/null", "w");
    const auto t0 = std::chrono::steady_clock::now();
    renderRows(cam, c, scalar.data(), samples, devnull);
    const auto t1 = std::chrono::steady_clock::now();
    renderGangQuietly(cam, c, gangImage.data(), samples);
    const auto t2 = std::chrono::steady_clock::now();
    std::fclose(devnull);

    std::vector<double> diff[3];
    size_t differ[3] = {0, 0, 0}, hits = 0, missNonzero = 0;
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const size_t p = static_cast<size_t>(y) * kImageWidth + static_cast<size_t>(x);
            const float s[3] = {scalar[p].x, scalar[p].y, scalar[p].z};
            const float g[3] = {gangImage[p].x, gangImage[p].y, gangImage[p].z};
            float t;
            if (!intersectSphere(primaryRay(cam, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight)), t)) {
                if (g[0] != 0 || g[1] != 0 || g[2] != 0 || s[0] != 0 || s[1] != 0 || s[2] != 0) ++missNonzero;
                continue;
            }
            ++hits;
            for (int k = 0; k < 3; ++k) {
                if (g[k] != s[k]) ++differ[k];
                double d = 0.0;
                if (g[k] != s[k])
                    d = s[k] != 0 ? std::fabs(static_cast<double>(g[k]) - s[k]) / std::fabs(s[k]) : INFINITY;
                diff[k].push_back(d);
            }
        }
    }
    std::printf("samples %d: %zu pixels hit the sphere; misses not 0 in either image: %zu\n", samples, hits,
                missNonzero);
    std::printf("  render time: scalar %.2f s (%d OpenMP threads), gang %.2f s (task system), ratio %.1f\n",
                seconds(t0, t1), omp_get_max_threads(), seconds(t1, t2), seconds(t0, t1) / seconds(t1, t2));
    const char* names[3] = {"red", "green", "blue"};
    std::printf("  %-6s %10s %10s %10s %10s %8s %8s %8s\n", "", "median", "p99", "p99.9", "max", "differ", ">1e-3",
                ">1e-2");
    for (int k = 0; k < 3; ++k) {
        std::vector<double>& d = diff[k];
        std::sort(d.begin(), d.end());
        const size_t over3 = static_cast<size_t>(d.end() - std::upper_bound(d.begin(), d.end(), 1e-3));
        const size_t over2 = static_cast<size_t>(d.end() - std::upper_bound(d.begin(), d.end(), 1e-2));
        std::printf("  %-6s %10.3g %10.3g %10.3g %10.3g %8zu %8zu %8zu\n", names[k], quantile(d, 0.5),
                    quantile(d, 0.99), quantile(d, 0.999), d.back(), differ[k], over3, over2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    ModelKind model = ModelKind::Directional;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--model" && i + 1 < argc) {
            const ModelInfo* m = findModel(argv[++i]);
            if (m == nullptr) {
                std::fprintf(stderr, "gang_agreement: unknown model %s; the models are %s\n", argv[i],
                             modelNames().c_str());
                return 2;
            }
            model = m->kind;
            continue;
        }
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) counts = {64, 1024};
    const constants c = withModel(Constants, defaultMedium, model);
    std::printf("model %s\n", modelInfo(model).name);
    for (int samples : counts) measure(samples, c);
    return 0;
}
