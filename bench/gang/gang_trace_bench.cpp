// The gang estimator per lane-sample on the same pixels as the scalar one:
// one gang per 4 x 2 block, so items are comparable between the two.
#include "bench_pixels.h"

#include "gang_trace.h"
#include "tile_task.h"

#include "camera.h"
#include "scene.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_GangTracePerLaneSample(benchmark::State& state) {
    const Camera cam = makeCamera();
    struct Job {
        gang::RayGang ray;
        gang::IntGang pixel;
    };
    std::vector<Job> jobs;
    for (const bench_pixels::Block& b : bench_pixels::kBlocks) {
        const gang::IntGang columns = gang::IntGang(b.column) + gang::laneColumnOffset();
        const gang::IntGang rows = gang::IntGang(b.row) + gang::laneRowOffset();
        jobs.push_back(
            Job{gang::primaryRays(cam.cam, cam.cx, cam.cy, bench_pixels::kWidth, bench_pixels::kWidth, columns, rows),
                rows * gang::IntGang(bench_pixels::kWidth) + columns});
    }
    const int samples = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (const Job& j : jobs) {
            gang::VecGang L = gang::trace(j.ray, j.pixel, samples, Constants, gang::LaneMask::allOn());
            benchmark::DoNotOptimize(L);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jobs.size()) * 8 * samples);
}
BENCHMARK(BM_GangTracePerLaneSample)->Arg(256)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
