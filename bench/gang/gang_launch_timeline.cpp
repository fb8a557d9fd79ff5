// gang_launch_timeline [SAMPLES] [LAUNCHES] [--by-index]: where a launch of
// the whole image's tiles leaves processors idle. Each launch runs the
// tiles as the renderer's launch does (the next tile of the order by
// expected cost, or with --by-index the tile of the task's own index, as
// the task system hands the indices out) and times every task; after it,
// the share of (threads x launch time) that the threads spent before their
// first tile (the start) and after their last (the end), the first and last
// start, and the share busy. Each launch follows a pause of 200 ms, so that
// the workers are asleep as after the scalar run. A measurement, not a test.
#include "gang/tile_order.h"
#include "gang/tile_task.h"

#include "common/image_size.h"
#include "scalar/camera.h"
#include "scalar/scene.h"
#include "tasksys/tasksys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TaskTime {
    double start, end;
    std::thread::id thread;
};

struct Launch {
    gang::TileArgs tiles;
    const uint64_t* keys;  // null: by index
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> timed{0};
    std::vector<TaskTime> times;
};

void timedTask(void* data, int32_t, int32_t, int32_t taskIndex, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
               int32_t) {
    auto& l = *static_cast<Launch*>(data);
    const double start = now();
    const uint32_t place = l.next.fetch_add(1, std::memory_order_relaxed);
    const uint32_t tile = l.keys != nullptr ? gang::tileOfKey(l.keys[place]) : static_cast<uint32_t>(taskIndex);
    gang::renderTile(l.tiles, tile);
    l.times[l.timed.fetch_add(1, std::memory_order_relaxed)] = TaskTime{start, now(), std::this_thread::get_id()};
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 8192;
    const int launches = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool byIndex = argc > 3 && std::strcmp(argv[3], "--by-index") == 0;
    const Camera cam = makeCamera();
    std::vector<Vec> image(static_cast<size_t>(kImagePixels));
    const gang::TileArgs tiles{kImageWidth,  kImageHeight,           &Constants, &cam.cam, &cam.cx, &cam.cy, samples,
                               image.data(), gang::LaneMask::allOn()};
    const int t = Constants.tileSize;
    const auto tasks = static_cast<uint32_t>(((kImageWidth + t - 1) / t) * ((kImageHeight + t - 1) / t));
    std::vector<uint64_t> keys(tasks);
    gang::orderTilesByExpectedCost(tiles, 0, tasks, keys.data());

    // The tasks' progress goes to standard output: silence it.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    for (int r = 0; r < launches; ++r) {
        dup2(null, 1);
        usleep(200000);
        Launch l{tiles, byIndex ? nullptr : keys.data(), {0}, {0}, std::vector<TaskTime>(tasks)};
        void* handle = nullptr;
        const double t0 = now();
        ISPCLaunch(&handle, reinterpret_cast<void*>(&timedTask), &l, static_cast<int32_t>(tasks), 1, 1);
        ISPCSync(handle);
        const double total = now() - t0;
        std::fflush(stdout);
        dup2(saved, 1);
        std::map<std::thread::id, std::pair<double, double>> span;  // first start, last end
        double busy = 0.0;
        for (const TaskTime& x : l.times) {
            busy += x.end - x.start;
            auto [it, fresh] = span.try_emplace(x.thread, x.start, x.end);
            if (!fresh) it->second = {std::min(it->second.first, x.start), std::max(it->second.second, x.end)};
        }
        double atStart = 0.0, atEnd = 0.0, firstStart = total, lastStart = 0.0;
        for (const auto& [thread, s] : span) {
            atStart += s.first - t0;
            atEnd += t0 + total - s.second;
            firstStart = std::min(firstStart, s.first - t0);
            lastStart = std::max(lastStart, s.first - t0);
        }
        const double all = static_cast<double>(span.size()) * total;
        std::printf(
            "%s: %.2f ms, %zu threads, idle at the start %.4f, at the end %.4f, busy %.4f; "
            "first tiles begun %.2f to %.2f ms\n",
            byIndex ? "by index" : "by expected cost", total, span.size(), atStart / all, atEnd / all, busy / all,
            firstStart, lastStart);
        std::fflush(stdout);
    }
    return 0;
}
