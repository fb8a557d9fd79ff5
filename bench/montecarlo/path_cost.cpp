// path_cost [MATERIAL...]: what a camera path of the Monte Carlo reference
// costs, per material at the default scale ("own" for the scene's own): the
// scattering vertices per path and the time per path on one thread, with and
// without the next-event solve, for the pixel ray at column 300, row 220
// (lit side). The difference is the share of the light's connection.
#include "common/image_size.h"
#include "material/material.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"
#include "scalar/scene.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace mc;
    const int paths = 4000;
    std::printf("%-24s %10s %12s %14s %10s\n", "material", "vertices", "us per path", "us without NEE", "NEE share");
    for (int i = 1; i < argc; ++i) {
        Medium medium = defaultMedium;
        if (std::string(argv[i]) != "own") {
            const MeasuredMaterial* m = findMaterial(argv[i]);
            if (m == nullptr) {
                std::fprintf(stderr, "path_cost: unknown material '%s'\n", argv[i]);
                return 2;
            }
            medium = mediumOf(*m, kDefaultScale);
        }
        const Scene s = sceneOf(medium);
        const LightBeam beam(s);
        const Camera camera = makeCamera();
        const Ray ray = primaryRay(camera, columnOffset(300, kImageWidth), rowOffset(220, kImageHeight));
        const V3 o = wide(ray.o), d = unit(wide(ray.d));
        double t;
        hitSphere(s, o, d, t);
        const V3 hit = o + d * t, n = unit(hit - s.centre);
        const V3 in = refractIn(d, n, -dot(d, n), s.eta);
        double sink = 0.0;
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < paths; ++k) {
            SampleRng rng(1, 2, static_cast<uint64_t>(k));
            sink += cameraPath(s, beam, o, d, rng).total[1];
        }
        const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long long vertices = 0;
        start = std::chrono::steady_clock::now();
        for (int k = 0; k < paths; ++k) {
            SampleRng rng(1, 2, static_cast<uint64_t>(k));
            walk(
                s, rng, hit, in, 1.0, [&](V3, V3, const Rgb&) { ++vertices; }, nullptr);
        }
        const double bare = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-24s %10.1f %12.1f %14.1f %9.0f%%%s\n", argv[i], static_cast<double>(vertices) / paths,
                    1e6 * full / paths, 1e6 * bare / paths, 100.0 * (full - bare) / full, sink < 0.0 ? "?" : "");
    }
    return 0;
}
