// mc_compare DIPOLE.pfm MC.pfm MC.stderr.pfm [NAME]: how far the dipole's
// image is from the Monte Carlo reference, by region of the sphere: the lit
// side (n . light > 0.1), the shadowed side (n . light < -0.1) and the rim
// (the view's cosine below 0.25, which takes precedence). Per region and
// channel: the relative difference of the region's mean radiance,
// (dipole - MC) / MC, with the reference's relative standard error there
// (the pixels' errors are independent). Then the 16 x 16 block where the
// model departs most, among those whose reference is resolved to 10 %. With NAME, one row of a Markdown table.
//
// mc_compare --csv DIPOLE.pfm MC.pfm MC.stderr.pfm: per region, the means
// themselves as CSV, for scripts that form their own figures: lit, shadowed,
// rim as above, whole (every pixel on the sphere) and centre (n . light
// above 0.95, the lit side's middle, without the rim), each with its pixel
// count, its rows [row_first, row_end), and per channel the dipole's mean,
// the reference's mean and the standard error of the reference's mean.
#include "common/image_size.h"
#include "montecarlo/transport.h"
#include "pfmtool/pfm_reader.h"
#include "scalar/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Tally {
    double dip[3] = {0, 0, 0}, ref[3] = {0, 0, 0}, var[3] = {0, 0, 0};
    long pixels = 0;
    int rowFirst = -1, rowEnd = -1;
};

void printCsv(const Tally* tally, const char* const* names, int count) {
    std::printf(
        "region,pixels,row_first,row_end,dipole_r,dipole_g,dipole_b,reference_r,reference_g,reference_b,"
        "stderr_r,stderr_g,stderr_b\n");
    for (int i = 0; i < count; ++i) {
        const Tally& r = tally[i];
        const double n = r.pixels > 0 ? static_cast<double>(r.pixels) : 1.0;
        std::printf("%s,%ld,%d,%d", names[i], r.pixels, r.rowFirst, r.rowEnd);
        for (const double* v : {r.dip, r.ref}) {
            for (int k = 0; k < 3; ++k) std::printf(",%.9g", v[k] / n);
        }
        for (int k = 0; k < 3; ++k) std::printf(",%.9g", std::sqrt(r.var[k]) / n);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool csv = argc == 5 && std::string(argv[1]) == "--csv";
    if (argc < 4 || argc > 5 || (argc == 5 && !csv && argv[1][0] == '-')) {
        std::fprintf(stderr,
                     "usage: mc_compare DIPOLE.pfm MC.pfm MC.stderr.pfm [NAME]\n"
                     "       mc_compare --csv DIPOLE.pfm MC.pfm MC.stderr.pfm\n");
        return 2;
    }
    char** files = argv + (csv ? 2 : 1);
    PfmImage images[3];
    for (int i = 0; i < 3; ++i) {
        std::string error;
        if (!readPfm(files[i], images[i], error) || images[i].width != kImageWidth ||
            images[i].height != kImageHeight || images[i].channels != 3) {
            std::fprintf(stderr, "mc_compare: %s\n", error.empty() ? "not a 512 x 512 colour PFM" : error.c_str());
            return 2;
        }
    }
    const mc::Scene scene;
    const mc::V3 light = mc::unit(scene.toLight);
    const Camera camera = makeCamera();
    // The three regions of the table, then the whole sphere and the lit
    // side's middle.
    const char* names[5] = {"lit", "shadowed", "rim", "whole", "centre"};
    Tally tally[5];
    // Per-pixel relative standard error of the reference (green), per region.
    std::vector<double> pixelErr[3];
    // Blocks of 16 x 16 pixels for where the model departs most.
    constexpr int kBlock = 16, kBlocks = kImageWidth / kBlock;
    static Tally blocks[kBlocks * kBlocks];
    static int blockRegion[kBlocks * kBlocks];
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight));
            const mc::V3 o = mc::wide(ray.o), d = mc::unit(mc::wide(ray.d));
            double t;
            if (!mc::hitSphere(scene, o, d, t)) continue;
            const mc::V3 n = mc::unit(o + d * t - scene.centre);
            const double lit = mc::dot(n, light), view = -mc::dot(n, d);
            const int region = view < 0.25 ? 2 : lit > 0.1 ? 0 : lit < -0.1 ? 1 : -1;
            const size_t p = static_cast<size_t>(y) * kImageWidth + x;
            const int b = (y / kBlock) * kBlocks + x / kBlock;
            if (region >= 0 && valueAt(images[1], p, 1) > 0.0f)
                pixelErr[region].push_back(valueAt(images[2], p, 1) / valueAt(images[1], p, 1));
            if (x % kBlock == kBlock / 2 && y % kBlock == kBlock / 2) blockRegion[b] = region;
            Tally* centre = lit > 0.5 && view > 0.5 ? &tally[4] : nullptr;
            for (Tally* r : {region >= 0 ? &tally[region] : nullptr, &tally[3], centre, &blocks[b]}) {
                if (r == nullptr) continue;
                ++r->pixels;
                if (r->rowFirst < 0) r->rowFirst = y;
                r->rowEnd = y + 1;
                for (int k = 0; k < 3; ++k) {
                    const double e = valueAt(images[2], p, k);
                    r->dip[k] += valueAt(images[0], p, k);
                    r->ref[k] += valueAt(images[1], p, k);
                    r->var[k] += e * e;
                }
            }
        }
    }
    if (csv) {
        printCsv(tally, names, 5);
        return 0;
    }
    // Per region and channel: the relative difference of the region's mean,
    // (dipole - MC) / MC, and the reference's relative standard error there.
    const bool markdown = argc == 5;
    if (markdown) std::printf("| %s |", argv[4]);
    for (int i = 0; i < 3; ++i) {
        const Tally& r = tally[i];
        if (!markdown) std::printf("%-9s (%ld px)", names[i], r.pixels);
        double worstErr = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double rel = r.ref[k] > 0.0 ? (r.dip[k] - r.ref[k]) / r.ref[k] : 0.0;
            const double err = r.ref[k] > 0.0 ? std::sqrt(r.var[k]) / r.ref[k] : 0.0;
            worstErr = std::fmax(worstErr, err);
            if (markdown) {
                std::printf("%s%+.0f", k ? "/" : " ", 100.0 * rel);
            } else {
                std::printf(" %c %+7.2f%% +- %.2f%%", "RGB"[k], 100.0 * rel, 100.0 * err);
            }
        }
        if (markdown) std::printf(" (±%.1f) |", 100.0 * worstErr);
        if (!markdown && !pixelErr[i].empty()) {
            std::vector<double>& e = pixelErr[i];
            std::nth_element(e.begin(), e.begin() + e.size() / 2, e.end());
            std::printf(" pixel error (G, median) %.1f%%", 100.0 * e[e.size() / 2]);
        }
        if (!markdown) std::printf("\n");
    }
    // Where the model departs most: the block (all of its pixels on the
    // sphere, its reference resolved to 10 %) whose relative difference is
    // largest among those where it is at least 5 standard errors of the
    // reference.
    double worst = 0.0;
    int worstBlock = -1, worstChannel = 0;
    for (int b = 0; b < kBlocks * kBlocks; ++b) {
        const Tally& r = blocks[b];
        if (r.pixels < kBlock * kBlock) continue;
        for (int k = 0; k < 3; ++k) {
            if (!(r.ref[k] > 0.0)) continue;
            const double rel = (r.dip[k] - r.ref[k]) / r.ref[k];
            // A block whose own error is large is not resolved: at modest
            // counts a dim block's error estimate is as unreliable as its mean.
            const double err = std::sqrt(r.var[k]);
            if (err < 0.1 * r.ref[k] && std::fabs(r.dip[k] - r.ref[k]) > 5.0 * err &&
                std::fabs(rel) > std::fabs(worst)) {
                worst = rel;
                worstBlock = b;
                worstChannel = k;
            }
        }
    }
    const char* channels[3] = {"red", "green", "blue"};
    if (worstBlock >= 0) {
        const int region = blockRegion[worstBlock];
        std::printf(
            markdown ? " %+.0f%% %s, %s (%d, %d) |\n" : "largest departure: %+.0f%% in %s, %s block at (%d, %d)\n",
            100.0 * worst, channels[worstChannel], region >= 0 ? names[region] : "terminator",
            (worstBlock % kBlocks) * kBlock + kBlock / 2, (worstBlock / kBlocks) * kBlock + kBlock / 2);
    } else {
        std::printf(markdown ? " none beyond 5 standard errors |\n"
                             : "largest departure: none beyond 5 standard errors\n");
    }
    return 0;
}
