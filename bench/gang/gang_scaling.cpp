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

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 8192;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool singleOnly = argc > 3 && std::strcmp(argv[3], "--single") == 0;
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
