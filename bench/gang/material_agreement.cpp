// material_agreement [SAMPLES [SCALE]]: for the scene's own material and for
// every measured material at SCALE scene units per mm (default: the
// program's), renders the full image with both back ends at SAMPLES samples
// (default 64) and prints one row per material: over the pixels whose ray
// hits the sphere, the median, 99th percentile and maximum relative
// difference |gang - scalar| / max(|gang|, |scalar|), all three channels
// pooled; the share of those pixels that are not 0 in either image; the
// values that are not finite (not a number or infinite) in each image; how
// translucent the sphere looks (below); and the two render times.
//
// Translucency: the mean luminance of the points seen facing away from the
// light (n_o . lightDir < -0.1), where all light has come through the
// medium, over that of the points facing it (> 0.1). Near 0 for an opaque
// sphere; the scene's own material gives the reference.
//
// Both back ends run as in the program: rows on OpenMP, tiles on the task
// system. Times are wall-clock, for a first look.
#include "support/agreement.h"

#include "scalar/camera.h"
#include "material/material.h"
#include "scalar/render_rows.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double luminance(const Vec& v) { return 0.2126 * v.x + 0.7152 * v.y + 0.0722 * v.z; }

void measure(const char* name, const Medium& medium, int samples) {
    const constants c(medium);
    const std::string why = unrenderableReason(medium, c);
    if (!why.empty()) {
        std::printf("| %s | refused: %s |\n", name, why.c_str());
        return;
    }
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

    std::vector<double> diff;
    size_t notFiniteScalar = 0, notFiniteGang = 0, hits = 0, lit_pixels = 0;
    double lit = 0.0, unlit = 0.0;
    size_t litCount = 0, unlitCount = 0;
    const Vec L = make_vec(kLightDirXY, kLightDirXY, kLightDirZ);
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const size_t p = static_cast<size_t>(y) * kImageWidth + static_cast<size_t>(x);
            const float s[3] = {scalar[p].x, scalar[p].y, scalar[p].z};
            const float g[3] = {gangImage[p].x, gangImage[p].y, gangImage[p].z};
            for (int k = 0; k < 3; ++k) {
                notFiniteScalar += std::isfinite(s[k]) ? 0 : 1;
                notFiniteGang += std::isfinite(g[k]) ? 0 : 1;
            }
            const Ray ray = primaryRay(cam, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight));
            float t;
            if (!intersectSphere(ray, t)) continue;
            ++hits;
            if (s[0] != 0 || s[1] != 0 || s[2] != 0 || g[0] != 0 || g[1] != 0 || g[2] != 0) ++lit_pixels;
            for (int k = 0; k < 3; ++k) {
                const double a = s[k], b = g[k];
                const double m = std::max(std::fabs(a), std::fabs(b));
                diff.push_back(a == b ? 0.0 : m > 0.0 ? std::fabs(a - b) / m : 2.0);
            }
            const Vec x_o = ray.o + ray.d * t;
            const float facing = dot((x_o - sph.p).normalized(), L);
            if (facing > 0.1f) {
                lit += luminance(scalar[p]);
                ++litCount;
            } else if (facing < -0.1f) {
                unlit += luminance(scalar[p]);
                ++unlitCount;
            }
        }
    }
    std::sort(diff.begin(), diff.end());
    char translucency[32] = "- (black)";
    if (lit > 0.0) {
        std::snprintf(translucency, sizeof translucency, "%.3f",
                      (unlit / static_cast<double>(unlitCount)) / (lit / static_cast<double>(litCount)));
    }
    std::printf("| %s | %.2g | %.2g | %.2g | %.0f%% | %zu, %zu | %s | %.2f | %.2f |\n", name, quantile(diff, 0.5),
                quantile(diff, 0.99), diff.back(), 100.0 * static_cast<double>(lit_pixels) / static_cast<double>(hits),
                notFiniteScalar, notFiniteGang, translucency, seconds(t0, t1), seconds(t1, t2));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 64;
    const double scale = argc > 2 ? std::atof(argv[2]) : kDefaultScale;
    std::printf("%d samples per pixel, %g scene units per mm\n\n", samples, scale);
    std::printf(
        "| material | median | p99 | max | not 0 | not finite (scalar, gang) | translucency | scalar s | gang "
        "s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    measure("(the scene's own)", defaultMedium, samples);
    for (const MeasuredMaterial& m : measuredMaterials()) measure(m.name, mediumOf(m, scale), samples);
    return 0;
}
