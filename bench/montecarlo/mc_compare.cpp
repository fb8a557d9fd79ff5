// mc_compare DIPOLE.pfm MC.pfm MC.stderr.pfm [NAME]: how far the dipole's
// image is from the Monte Carlo reference, by region of the sphere: the lit
// side (n . light > 0.1), the shadowed side (n . light < -0.1) and the rim
// (the view's cosine below 0.25, which takes precedence). Per region and
// channel: the mean relative difference (dipole - MC) / MC over the pixels
// whose reference is resolved (its standard error under 20 % of its
// mean), the ratio of the sums, and the reference's mean relative standard
// error. Then the pixel where the model departs most. One line per region,
// as a row of a Markdown table when NAME is given.
#include "common/image_size.h"
#include "montecarlo/transport.h"
#include "pfmtool/pfm_reader.h"
#include "scalar/camera.h"

#include <cmath>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: mc_compare DIPOLE.pfm MC.pfm MC.stderr.pfm [NAME]\n");
        return 2;
    }
    PfmImage images[3];
    for (int i = 0; i < 3; ++i) {
        std::string error;
        if (!readPfm(argv[i + 1], images[i], error) || images[i].width != kImageWidth ||
            images[i].height != kImageHeight || images[i].channels != 3) {
            std::fprintf(stderr, "mc_compare: %s\n", error.empty() ? "not a 512 x 512 colour PFM" : error.c_str());
            return 2;
        }
    }
    const mc::Scene scene;
    const mc::V3 light = mc::unit(scene.toLight);
    const Camera camera = makeCamera();
    const char* names[3] = {"lit", "shadowed", "rim"};
    struct Tally {
        double rel[3] = {0, 0, 0}, dip[3] = {0, 0, 0}, ref[3] = {0, 0, 0}, relErr[3] = {0, 0, 0};
        long n[3] = {0, 0, 0};
        long pixels = 0;
    } tally[3];
    double worst = 0.0;
    int worstPixel = -1, worstChannel = 0, worstRegion = 0;
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight));
            const mc::V3 o = mc::wide(ray.o), d = mc::unit(mc::wide(ray.d));
            double t;
            if (!mc::hitSphere(scene, o, d, t)) continue;
            const mc::V3 n = mc::unit(o + d * t - scene.centre);
            const double lit = mc::dot(n, light), view = -mc::dot(n, d);
            const int region = view < 0.25 ? 2 : lit > 0.1 ? 0 : lit < -0.1 ? 1 : -1;
            if (region < 0) continue;
            Tally& r = tally[region];
            ++r.pixels;
            const size_t p = static_cast<size_t>(y) * kImageWidth + x;
            for (int k = 0; k < 3; ++k) {
                const double dv = valueAt(images[0], p, k), mv = valueAt(images[1], p, k),
                             ev = valueAt(images[2], p, k);
                r.dip[k] += dv;
                r.ref[k] += mv;
                if (!(mv > 0.0) || !(ev < 0.2 * mv)) continue;
                const double rel = (dv - mv) / mv;
                r.rel[k] += rel;
                r.relErr[k] += ev / mv;
                ++r.n[k];
                // Where the model departs most: by the difference in standard errors
                // of the reference, so that noise is not taken for model error.
                if (std::fabs(dv - mv) / ev > 5.0 && std::fabs(rel) > std::fabs(worst)) {
                    worst = rel;
                    worstPixel = static_cast<int>(p);
                    worstChannel = k;
                    worstRegion = region;
                }
            }
        }
    }
    const char* channels = "RGB";
    for (int i = 0; i < 3; ++i) {
        const Tally& r = tally[i];
        std::printf("%s%-9s", argc == 5 ? "| " : "", names[i]);
        for (int k = 0; k < 3; ++k) {
            if (r.n[k] == 0) {
                std::printf(" %c: unresolved", channels[k]);
                continue;
            }
            std::printf(" %c: %+6.1f%% (sums %.3f, ref +-%.1f%%, %ld px)", channels[k], 100.0 * r.rel[k] / r.n[k],
                        r.ref[k] > 0.0 ? r.dip[k] / r.ref[k] : 0.0, 100.0 * r.relErr[k] / r.n[k], r.n[k]);
        }
        std::printf("\n");
    }
    if (worstPixel >= 0) {
        std::printf("largest departure: %+.0f%% in %c at column %d, row %d (%s)\n", 100.0 * worst,
                    channels[worstChannel], worstPixel % kImageWidth, worstPixel / kImageWidth, names[worstRegion]);
    }
    return 0;
}
