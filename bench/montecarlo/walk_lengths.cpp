// walk_lengths SCALE PATHS [MATERIAL...]: how long the camera walks of the
// Monte Carlo reference are, per material at --scale SCALE ("own" for the
// scene's own material, taken per scene unit; no material: all of them):
// PATHS walks spread over the pixels that see the sphere, their events
// (scatterings and boundary hits) on average and at most, how many reached
// mc::kMaxWalkEvents, and how many ended in each range [2^b, 2^(b+1)) from
// 2^8 up. The walk is the camera path's without the next-event solve, which
// draws its own numbers but does not change where the walk goes. On all
// threads (OMP_NUM_THREADS).
#include "common/image_size.h"
#include "material/material.h"
#include "montecarlo/render.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"
#include "scalar/scene.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    using namespace mc;
    if (argc < 3) {
        std::fprintf(stderr, "usage: walk_lengths SCALE PATHS [MATERIAL...]\n");
        return 2;
    }
    const double scale = std::atof(argv[1]);
    const long long paths = std::atoll(argv[2]);
    if (!(scale > 0.0) || paths < 1) {
        std::fprintf(stderr, "walk_lengths: SCALE above 0 and PATHS from 1, please\n");
        return 2;
    }
    std::vector<std::pair<std::string, Medium>> media;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "own") {
            media.push_back({"own", defaultMedium});
            continue;
        }
        const MeasuredMaterial* m = findMaterial(argv[i]);
        if (m == nullptr) {
            std::fprintf(stderr, "walk_lengths: unknown material '%s'\n", argv[i]);
            return 2;
        }
        media.push_back({argv[i], mediumOf(*m, scale)});
    }
    if (media.empty()) {
        media.push_back({"own", defaultMedium});
        for (const MeasuredMaterial& m : measuredMaterials()) media.push_back({m.name, mediumOf(m, scale)});
    }
    const Camera camera = makeCamera();
    std::vector<int> pixels;
    const Scene plain;
    for (int p = 0; p < kImagePixels; ++p) {
        const Ray ray =
            primaryRay(camera, columnOffset(p % kImageWidth, kImageWidth), rowOffset(p / kImageWidth, kImageHeight));
        double t;
        if (hitSphere(plain, wide(ray.o), unit(wide(ray.d)), t)) pixels.push_back(p);
    }
    constexpr int kFirstBin = 8, kBins = 32;
    std::printf("%-24s %9s %9s %5s  walks ending in [2^b, 2^(b+1)) events, b = %d, %d, ...\n", "material", "mean",
                "longest", "cut", kFirstBin, kFirstBin + 1);
    for (const auto& [name, medium] : media) {
        const Scene s = sceneOf(medium);
        long long bins[kBins] = {}, cut = 0;
        double events = 0.0;
        int longest = 0;
#pragma omp parallel
        {
            long long myBins[kBins] = {}, myCut = 0;
            double myEvents = 0.0;
            int myLongest = 0;
#pragma omp for schedule(dynamic, 1024)
            for (long long i = 0; i < paths; ++i) {
                const int pixel = pixels[static_cast<size_t>(i % static_cast<long long>(pixels.size()))];
                const Ray ray = primaryRay(camera, columnOffset(pixel % kImageWidth, kImageWidth),
                                           rowOffset(pixel / kImageWidth, kImageHeight));
                const V3 o = wide(ray.o), d = unit(wide(ray.d));
                double t;
                hitSphere(s, o, d, t);
                const V3 hit = o + d * t, n = unit(hit - s.centre);
                const double cosI = -dot(d, n);
                if (!(cosI > 0.0)) continue;
                SampleRng rng(kMonteCarloSeed, static_cast<uint64_t>(pixel), static_cast<uint64_t>(i));
                const WalkEnd end = walk(
                    s, rng, hit, refractIn(d, n, cosI, s.eta), 1.0, [](V3, V3, const Rgb&) {}, nullptr);
                int b = 0;
                while (b + 1 < kBins && (1LL << (b + 1)) <= end.events) ++b;
                ++myBins[b];
                myCut += end.cut;
                myEvents += end.events;
                if (end.events > myLongest) myLongest = end.events;
            }
#pragma omp critical(walk_lengths)
            {
                for (int b = 0; b < kBins; ++b) bins[b] += myBins[b];
                cut += myCut;
                events += myEvents;
                if (myLongest > longest) longest = myLongest;
            }
        }
        std::printf("%-24s %9.1f %9d %5lld ", name.c_str(), events / static_cast<double>(paths), longest, cut);
        int last = kBins - 1;
        while (last > kFirstBin && bins[last] == 0) --last;
        for (int b = kFirstBin; b <= last; ++b) std::printf(" %lld", bins[b]);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
