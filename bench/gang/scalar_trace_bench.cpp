// The scalar estimator's fast form, per sample, on the benchmark pixels.
#include "bench_pixels.h"

#include "scalar/camera.h"
#include "scalar/trace.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ScalarTracePerSample(benchmark::State& state) {
    const Camera cam = makeCamera();
    const int samples = static_cast<int>(state.range(0));
    // Built once before the timed loop, so the cost of the table stays out of the time per sample.
    const SampleTable table(samples, Constants);
    for (auto _ : state) {
        for (const bench_pixels::Block& b : bench_pixels::kBlocks) {
            for (int i = 0; i < 8; ++i) {
                // Walks the 4 x 2 block row by row: i = 5 gives column + 1, row + 1.
                const int x = b.column + i % 4, y = b.row + i / 4;
                const Ray ray =
                    primaryRay(cam, columnOffset(x, bench_pixels::kWidth), rowOffset(y, bench_pixels::kWidth));
                benchmark::DoNotOptimize(trace(ray, y * bench_pixels::kWidth + x, samples, table));
            }
        }
    }
    // An item is one sample of one pixel: 21 x 21 blocks of 8 pixels make 3528 traces per
    // iteration, so 903168 items at 256 samples.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bench_pixels::kBlocks.size()) * 8 * samples);
}
BENCHMARK(BM_ScalarTracePerSample)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
