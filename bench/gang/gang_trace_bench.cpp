// The gang estimator per lane-sample on the same pixels as the scalar one:
// one gang per 4 x 2 block, so items are comparable between the two.
#include "bench_pixels.h"

#include "gang/render.h"
#include "gang/trace.h"
#include "gang/trace_bound.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "common/image_size.h"
#include "scalar/scene.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// One gang per block of bench_pixels.
struct Job {
    gang::RayGang ray;
    gang::IntGang pixel;
};
std::vector<Job> benchJobs() {
    const Camera cam = makeCamera();
    std::vector<Job> jobs;
    for (const bench_pixels::Block& b : bench_pixels::kBlocks) {
        const gang::IntGang columns = gang::IntGang(b.column) + gang::laneColumnOffset();
        const gang::IntGang rows = gang::IntGang(b.row) + gang::laneRowOffset();
        jobs.push_back(
            Job{gang::primaryRays(cam.cam, cam.cx, cam.cy, bench_pixels::kWidth, bench_pixels::kWidth, columns, rows),
                rows * gang::IntGang(bench_pixels::kWidth) + columns});
    }
    return jobs;
}

void BM_GangTracePerLaneSample(benchmark::State& state) {
    const std::vector<Job> jobs = benchJobs();
    const int samples = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (const Job& j : jobs) {
            gang::VecGang L = gang::trace(j.ray, j.pixel, samples, Constants, gang::LaneMask::allOn());
            benchmark::DoNotOptimize(L);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jobs.size()) * 8 * samples);
}
BENCHMARK(BM_GangTracePerLaneSample)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond);

// The bound of BM_GangTracePerLaneSample on the same pixels: only the
// lane-samples that contribute, each call's listed before the timing
// (gang/trace_bound.h), evaluated by the estimator's own survivor code. Items
// are the same lane-samples, so the two compare per iteration. A list that
// does not give trace()'s bits stops the case.
void BM_GangTraceBound(benchmark::State& state) {
    const std::vector<Job> jobs = benchJobs();
    const int samples = static_cast<int>(state.range(0));
    std::vector<gang::ContributingSamples> lists;
    for (const Job& j : jobs) {
        lists.push_back(gang::listContributing(j.ray, j.pixel, samples, Constants, gang::LaneMask::allOn()));
        const gang::VecGang listed =
            gang::traceListed(j.ray, j.pixel, samples, Constants, gang::LaneMask::allOn(), lists.back());
        const gang::VecGang traced = gang::trace(j.ray, j.pixel, samples, Constants, gang::LaneMask::allOn());
        alignas(32) float a[3][gang::kLanes], t[3][gang::kLanes];
        gang::store(a[0], listed.x), gang::store(a[1], listed.y), gang::store(a[2], listed.z);
        gang::store(t[0], traced.x), gang::store(t[1], traced.y), gang::store(t[2], traced.z);
        if (std::memcmp(a, t, sizeof a) != 0) {
            state.SkipWithError("the listed samples do not give trace()'s bits");
            return;
        }
    }
    for (auto _ : state) {
        for (size_t k = 0; k < jobs.size(); ++k) {
            gang::VecGang L =
                gang::traceListed(jobs[k].ray, jobs[k].pixel, samples, Constants, gang::LaneMask::allOn(), lists[k]);
            benchmark::DoNotOptimize(L);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(jobs.size()) * 8 * samples);
}
BENCHMARK(BM_GangTraceBound)->Arg(256)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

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
