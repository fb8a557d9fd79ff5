// The scalar estimator per pixel-sample: the straightforward evaluation
// beside the form the renderer uses, on the same pixels.
#include "scalar/camera.h"
#include "scalar/trace.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Pixel {
    Ray ray;
    int index;
};

// A band of rows through the middle of the image: mostly hits, a few misses
// at its ends, as in the full render.
std::vector<Pixel> benchPixels() {
    const Camera camera = makeCamera();
    std::vector<Pixel> pixels;
    for (int y = 200; y < 312; y += 37) {
        for (int x = 0; x < 512; x += 8) {
            pixels.push_back({primaryRay(camera, columnOffset(x, 512), rowOffset(y, 512)), y * 512 + x});
        }
    }
    return pixels;
}

template <class Estimate> void runPixels(benchmark::State& state, Estimate estimate) {
    const int samples = static_cast<int>(state.range(0));
    const std::vector<Pixel> pixels = benchPixels();
    const SampleTable table(samples, Constants);
    for (auto _ : state) {
        for (const Pixel& p : pixels) benchmark::DoNotOptimize(estimate(p, samples, table));
    }
    state.counters["pixel_samples_per_s"] =
        benchmark::Counter(static_cast<double>(pixels.size()) * samples * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_TraceStraightforward(benchmark::State& state) {
    runPixels(state, [](const Pixel& p, int samples, const SampleTable&) {
        return traceReference(p.ray, p.index, samples, Constants);
    });
}

void BM_TraceTabled(benchmark::State& state) {
    runPixels(state, [](const Pixel& p, int samples, const SampleTable& table) {
        return trace(p.ray, p.index, samples, table);
    });
}

}  // namespace

BENCHMARK(BM_TraceStraightforward)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraceTabled)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);
