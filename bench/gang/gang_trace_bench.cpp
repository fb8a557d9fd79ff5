// The gang estimator per lane-sample on the same pixels as the scalar one:
// one gang per 4 x 2 block, so items are comparable between the two.
#include "bench_pixels.h"

#include "gang/render.h"
#include "gang/trace.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "common/image_size.h"
#include "scalar/scene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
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
BENCHMARK(BM_GangTracePerLaneSample)->Arg(256)->Arg(8192)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

// The whole tiled render on the task system, every core, as the program runs
// it (the tasks' progress silenced), in pixel-samples per second. The first
// iteration starts the task system and builds the sample table.
void BM_GangRenderWholeImage(benchmark::State& state) {
    const Camera cam = makeCamera();
    const int samples = static_cast<int>(state.range(0));
    std::vector<Vec> image(static_cast<size_t>(kImagePixels));
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) {
        raytrace_ispc_tasks(kImageWidth, kImageHeight, Constants, cam.cam, cam.cx, cam.cy, samples, image.data());
        benchmark::DoNotOptimize(image.data());
    }
    std::fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kImagePixels) * samples);
}
BENCHMARK(BM_GangRenderWholeImage)->Arg(256)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
