// gang_scaling [SAMPLES] [RUNS] [--single]: the gang back end over the whole
// image (default 8192 samples), alternately on one thread (every tile task
// called in turn on this thread, no task system) and on the task system
// (every processor it may use), RUNS times each (default 5): each run's wall
// time, the median and the best, and the parallel efficiency, time on one
// thread over (processors x time on all). The processors are counted as the
// task system counts them: those this process may use (its affinity mask,
// as taskset sets it, cut to its cgroup's CPU quota). With --single only the
// one-thread runs, for running many such processes at once against one
// alone. A measurement, not a test.
#include "gang/render.h"
#include "gang/tile_order.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "common/image_size.h"
#include "scalar/scene.h"
#include "tasksys/task_group.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <queue>
#include <unistd.h>
#include <vector>

namespace {

double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The end of a list schedule on `processors` that all start at 0: each
// free processor takes the tile that next(processor) gives, until none is left.
double scheduleEnd(const std::vector<double>& tileTimes, int processors, const std::function<int(int)>& next) {
    using Free = std::pair<double, int>;  // when, which
    std::priority_queue<Free, std::vector<Free>, std::greater<Free>> free;
    for (int p = 0; p < processors; ++p) free.push({0.0, p});
    double end = 0.0;
    for (size_t left = tileTimes.size(); left > 0; --left) {
        const auto [when, p] = free.top();
        free.pop();
        const double done = when + tileTimes[static_cast<size_t>(next(p))];
        end = std::max(end, done);
        free.push({done, p});
    }
    return end;
}

// Prints to the file descriptor `output` (standard output, set aside).
void tileSchedules(gang::TileArgs& args, int tasks, int runs, int cores, int output) {
    std::vector<double> times(static_cast<size_t>(tasks), 1e300);
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < tasks; ++k) {
            const double t0 = now();
            raytrace_tile_task(&args, 0, 1, k, tasks, k, 0, 0, tasks, 1, 1);
            times[static_cast<size_t>(k)] = std::min(times[static_cast<size_t>(k)], now() - t0);
        }
    }
    std::fflush(stdout);
    std::vector<uint64_t> keys(static_cast<size_t>(tasks));
    gang::orderTilesByExpectedCost(args, 0, static_cast<uint32_t>(tasks), keys.data());
    double sum = 0.0;
    for (double t : times) sum += t;
    int low = 0, high = tasks - 1, place = 0;
    const double byIndex = scheduleEnd(times, cores, [&](int p) { return p == 0 ? low++ : high--; });
    const double byExpected = scheduleEnd(
        times, cores, [&](int) { return static_cast<int>(gang::tileOfKey(keys[static_cast<size_t>(place++)])); });
    std::vector<int> byTime(static_cast<size_t>(tasks));
    for (int k = 0; k < tasks; ++k) byTime[static_cast<size_t>(k)] = k;
    std::stable_sort(byTime.begin(), byTime.end(),
                     [&](int a, int b) { return times[static_cast<size_t>(a)] > times[static_cast<size_t>(b)]; });
    place = 0;
    const double byMeasured = scheduleEnd(times, cores, [&](int) { return byTime[static_cast<size_t>(place++)]; });
    std::FILE* out = fdopen(dup(output), "w");
    for (int k = 0; k < tasks; ++k)
        std::fprintf(out, "tile %d: %.4f ms, expected cost %d\n", k, times[static_cast<size_t>(k)],
                     gang::expectedTileCost(args, static_cast<uint32_t>(k)));
    std::fprintf(out,
                 "%d tiles, %.1f ms in all; on %d processors, over the ideal %.2f ms: by index %.4f, "
                 "by expected cost %.4f, by measured time %.4f\n",
                 tasks, sum, cores, sum / cores, byIndex / (sum / cores), byExpected / (sum / cores),
                 byMeasured / (sum / cores));
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 8192;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool singleOnly = argc > 3 && std::strcmp(argv[3], "--single") == 0;
    const bool tiles = argc > 3 && std::strcmp(argv[3], "--tiles") == 0;
    const Camera cam = makeCamera();
    std::vector<Vec> image(static_cast<size_t>(kImagePixels));
    gang::TileArgs args{kImageWidth,  kImageHeight,           &Constants, &cam.cam, &cam.cx, &cam.cy, samples,
                        image.data(), gang::LaneMask::allOn()};
    const int t = Constants.tileSize;
    const int tasks = ((kImageWidth + t - 1) / t) * ((kImageHeight + t - 1) / t);
    const int cores = tasksys::lCpusAvailable();

    // The tasks' progress goes to standard output: silence it.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (tiles) {
        tileSchedules(args, tasks, runs, cores, saved);
        return 0;
    }
    std::vector<double> one, all;
    for (int r = 0; r < runs; ++r) {
        double t0 = now();
        for (int k = 0; k < tasks; ++k) raytrace_tile_task(&args, 0, 1, k, tasks, k, 0, 0, tasks, 1, 1);
        one.push_back(now() - t0);
        if (singleOnly) continue;
        t0 = now();
        raytrace_ispc_tasks(kImageWidth, kImageHeight, Constants, cam.cam, cam.cx, cam.cy, samples, image.data());
        all.push_back(now() - t0);
    }
    std::fflush(stdout);
    dup2(saved, 1);
    std::printf("samples %d, %d runs: one thread", samples, runs);
    for (double m : one) std::printf(" %.0f", m);
    std::printf(" ms, median %.0f, best %.0f\n", median(one), *std::min_element(one.begin(), one.end()));
    if (singleOnly) return 0;
    std::printf("%d %s: task system", cores, cores == 1 ? "processor" : "processors");
    for (double m : all) std::printf(" %.1f", m);
    const double bestAll = *std::min_element(all.begin(), all.end());
    std::printf(" ms, median %.1f, best %.1f\n", median(all), bestAll);
    std::printf("efficiency: median %.2f, best %.2f\n", median(one) / (static_cast<double>(cores) * median(all)),
                *std::min_element(one.begin(), one.end()) / (static_cast<double>(cores) * bestAll));
    return 0;
}
