// sum_convergence [LOG2_MAX]: a few pixels from 2^16 to 2^LOG2_MAX samples
// (default 30), each back end's estimate against the same samples summed in
// double, and a plain float sum beside them (one float sum over all the
// samples, without blocks). A measurement, not a test: a 2^30 run takes minutes.
//
// The double and the float sums come from a copy of the scalar estimator's
// sample loop (the form that evaluates everything per sample); at 2^16
// samples, one block, the program's estimate must equal the float copy's bit
// for bit, which checks the copy.
#include "sum_convergence.h"

#include "scalar/camera.h"
#include "scalar/dipole.h"
#include "scalar/fresnel.h"
#include "scalar/qmc.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

struct Pixel {
    int column, row;
};
constexpr Pixel kPixels[] = {{256, 256}, {200, 300}, {330, 200}};
constexpr int kPixelCount = sizeof(kPixels) / sizeof(kPixels[0]);

// The counts shown: 2^16 (one block), 2^17 (the first with two) and every
// fourth power of two from 2^20, and 2^LOG2_MAX (for 31: 2^30 and the
// largest count, 2^31 - 1).
std::vector<int> counts(int log2Max) {
    std::vector<int> c{1 << 16, 1 << 17};
    for (int e = 20; e < log2Max; e += 4) c.push_back(1 << e);
    if (log2Max == 31) c.push_back(1 << 30);
    // 2^31 itself is past the largest count: 2^31 - 1 then.
    const int last = static_cast<int>((int64_t{1} << log2Max) - (log2Max == 31 ? 1 : 0));
    if (last > c.back()) c.push_back(last);
    return c;
}

// Per count: the three channels' sums, T_o and the count, as the copy of the
// sample loop saw them when it reached that count.
struct Sums {
    double plain[3];    // float sum, as the sample loop summed before the blocks
    double precise[3];  // the same float terms, summed in double
};

struct PixelRun {
    std::vector<Sums> at;     // one per count
    std::vector<Vec> scalar;  // the program's scalar estimate per count
    float T_o = 0.0f;
};

float estimate(double sum, float T_o, int n) { return (static_cast<float>(sum) * T_o) / static_cast<float>(n); }

void run(const Pixel& px, const std::vector<int>& n, const SampleTable& table, PixelRun& out) {
    const Camera cam = makeCamera();
    const Ray ray = primaryRay(cam, columnOffset(px.column, 512), rowOffset(px.row, 512));
    const int index = px.row * 512 + px.column;
    for (int samples : n) out.scalar.push_back(trace(ray, index, samples, table));

    const constants& c = Constants;
    float t;
    if (!intersectSphere(ray, t)) return;
    const Vec x_o = make_vec(ray.o.x + ray.d.x * t, ray.o.y + ray.d.y * t, ray.o.z + ray.d.z * t);
    const Vec n_o = (x_o - sph.p).normalized();
    out.T_o = fresnelT(-dot(ray.d, n_o), c.eta);
    const float g5 = radicalInverse<5>(index);
    const float g7 = radicalInverse<7>(index);
    float plain[3] = {0.0f, 0.0f, 0.0f};
    double precise[3] = {0.0, 0.0, 0.0};
    size_t next = 0;
    for (int i = 0; next < n.size(); ++i) {
        if (i == n[next]) {
            out.at.push_back(Sums{{plain[0], plain[1], plain[2]}, {precise[0], precise[1], precise[2]}});
            if (++next == n.size()) break;
        }
        const float u1 = wrapUnit(radicalInverse<3>(i) + g7);
        const float u2 = wrapUnit(radicalInverse<2>(i) + g5);
        const Vec n_i = sphereDirection(u1, u2);
        const float cosL = (kLightDirXY * n_i.x + kLightDirXY * n_i.y) + kLightDirZ * n_i.z;
        if (!(cosL > 0.0f)) continue;
        const Vec x_i = make_vec(n_i.x * sph.rad + sph.p.x, n_i.y * sph.rad + sph.p.y, n_i.z * sph.rad + sph.p.z);
        const float p = std::exp(c.min_sigma_tr * (-length(x_i - x_o)));
        if (!(p > radicalInverse<11>(wrappingAdd(index, i)))) continue;
        const double light = (wide(fresnelT(cosL, c.eta)) * kFourPi) * kLightFactor;
        const float weight = static_cast<float>((wide(cosL) * light) / wide(p * samplePDF));
        if (!(weight <= std::numeric_limits<float>::max())) continue;
        for (int k = 0; k < 3; ++k) {
            const float term = bssrdf(x_i, n_i, cosL, x_o, n_o, k, c) * weight;
            plain[k] = plain[k] + term;
            precise[k] = precise[k] + wide(term);
        }
    }
}

double relative(float value, double reference) { return std::fabs(wide(value) - reference) / std::fabs(reference); }

}  // namespace

int main(int argc, char** argv) {
    const int log2Max = argc > 1 ? std::atoi(argv[1]) : 30;
    if (log2Max < 17 || log2Max > 31) {
        std::fprintf(stderr, "usage: sum_convergence [LOG2_MAX from 17 to 31]\n");
        return 2;
    }
    const std::vector<int> n = counts(log2Max);
    const SampleTable table(n.back(), Constants);

    std::vector<PixelRun> scalar(kPixelCount);
    std::vector<std::vector<Vec>> gangRuns(n.size(), std::vector<Vec>(8));
    std::vector<std::thread> threads;
    for (int p = 0; p < kPixelCount; ++p)
        threads.emplace_back(run, kPixels[p], n, std::cref(table), std::ref(scalar[p]));
    threads.emplace_back([&] {
        int columns[8], rows[8];
        for (int l = 0; l < 8; ++l) {
            columns[l] = kPixels[l % kPixelCount].column;
            rows[l] = kPixels[l % kPixelCount].row;
        }
        for (size_t j = 0; j < n.size(); ++j) gangEstimates(columns, rows, n[j], gangRuns[j].data());
    });
    for (std::thread& t : threads) t.join();

    std::printf(
        "| samples | pixel | double sum (R G B) | scalar, worst channel | gang, worst channel | float sum "
        "alone, worst channel |\n|---|---|---|---|---|---|\n");
    int faults = 0;
    for (size_t j = 0; j < n.size(); ++j) {
        for (int p = 0; p < kPixelCount; ++p) {
            const PixelRun& r = scalar[static_cast<size_t>(p)];
            const Vec& s = r.scalar[j];
            const Vec& g = gangRuns[j][static_cast<size_t>(p)];
            const float sv[3] = {s.x, s.y, s.z}, gv[3] = {g.x, g.y, g.z};
            double reference[3], worstScalar = 0, worstGang = 0, worstPlain = 0;
            for (int k = 0; k < 3; ++k) {
                // The exact quotient of the double sum, the reference value.
                reference[k] = r.at[j].precise[k] * wide(r.T_o) / static_cast<double>(n[j]);
                const float plain = estimate(r.at[j].plain[k], r.T_o, n[j]);
                worstScalar = std::max(worstScalar, relative(sv[k], reference[k]));
                worstGang = std::max(worstGang, relative(gv[k], reference[k]));
                worstPlain = std::max(worstPlain, relative(plain, reference[k]));
                if (j == 0 && std::memcmp(&plain, &sv[k], sizeof plain) != 0) ++faults;
            }
            const int e = static_cast<int>(std::lround(std::log2(static_cast<double>(n[j]))));
            const bool power = (int64_t{1} << e) == n[j];
            std::printf("| %s%d | (%d, %d) | %.6f %.6f %.6f | %.1e | %.1e | %.1e |\n", power ? "2^" : "",
                        power ? e : n[j], kPixels[p].column, kPixels[p].row, reference[0], reference[1], reference[2],
                        worstScalar, worstGang, worstPlain);
        }
    }
    if (faults > 0) {
        std::fprintf(stderr, "the copy of the sample loop does not give the program's bits at 2^16 samples\n");
        return 1;
    }
    return 0;
}
