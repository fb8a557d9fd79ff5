// The scalar estimator's fast form, per sample, on the benchmark pixels.
#include "bench_pixels.h"

#include "camera.h"
#include "trace.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ScalarTracePerSample(benchmark::State& state) {
    const Camera cam = makeCamera();
    const SampleTable table(bench_pixels::kSamples);
    for (auto _ : state) {
        for (const bench_pixels::Block& b : bench_pixels::kBlocks) {
            for (int i = 0; i < 8; ++i) {
                const int x = b.column + i % 4, y = b.row + i / 4;
                const Ray ray =
                    primaryRay(cam, columnOffset(x, bench_pixels::kWidth), rowOffset(y, bench_pixels::kWidth));
                benchmark::DoNotOptimize(trace(ray, y * bench_pixels::kWidth + x, bench_pixels::kSamples, table));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bench_pixels::kBlocks.size()) * 8 *
                            bench_pixels::kSamples);
}
BENCHMARK(BM_ScalarTracePerSample)->Unit(benchmark::kMillisecond);

}  // namespace
