// Every camera path ends, within a fixed time and memory, for every material
// from dense to thin: each case runs in a child process under an alarm and
// (outside the sanitizers) a limit on its address space, so a path that never
// ends, or whose list of light connections grows without end, fails its case
// instead of the machine. A path cut at a bound of its loops is counted.
#include "common/image_size.h"
#include "material/material.h"
#include "montecarlo/render.h"
#include "montecarlo/transport.h"
#include "scalar/camera.h"
#include "scalar/scene.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace mc;

struct Case {
    std::string name;
    double scale;
    Medium medium;
};

// The 26 measured materials and the scene's own, at a scale from dense (0.05
// scene units per mm: the sphere is 500 mm across) to thin (200). The scene's
// own material is given per scene unit: it scales as its coefficients in mm
// at the default scale would.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (double scale : {0.05, 1.0, 4.0, 200.0}) {
        for (const MeasuredMaterial& m : measuredMaterials()) all.push_back({m.name, scale, mediumOf(m, scale)});
        const float f = static_cast<float>(kDefaultScale / scale);
        const Medium& own = defaultMedium;
        all.push_back({"the scene's own", scale,
                       Medium{make_vec(own.sigma_s.x * f, own.sigma_s.y * f, own.sigma_s.z * f),
                              make_vec(own.sigma_a.x * f, own.sigma_a.y * f, own.sigma_a.z * f), own.g}});
    }
    return all;
}

// The pixels of a 16 x 16 grid that see the sphere, one path each; and three
// of them (the first, the middle, the last: a rim, the disk, a rim) with 256
// paths each.
struct Work {
    std::vector<int> grid, few;
};
Work work() {
    Work w;
    const Scene s;
    const Camera camera = makeCamera();
    for (int y = 16; y < kImageHeight; y += 32) {
        for (int x = 16; x < kImageWidth; x += 32) {
            const Ray ray = primaryRay(camera, columnOffset(x, kImageWidth), rowOffset(y, kImageHeight));
            double t;
            if (hitSphere(s, wide(ray.o), unit(wide(ray.d)), t)) w.grid.push_back(y * kImageWidth + x);
        }
    }
    w.few = {w.grid.front(), w.grid[w.grid.size() / 2], w.grid.back()};
    return w;
}

long long addressSpace() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

// In the child: trace the paths; exit 0 with "PATHS CUT" on `fd`, 1 if a
// value is not finite and not negative, kOutOfMemory if memory ran out.
constexpr int kOutOfMemory = 5;
[[noreturn]] void traceCase(const Case& c, const Work& w, int fd) {
    const Scene s = sceneOf(c.medium);
    const LightBeam beam(s);
    const Camera camera = makeCamera();
    long long paths = 0, cut = 0;
    bool sound = true;
    const auto trace = [&](int pixel, int samples) {
        const Ray ray = primaryRay(camera, columnOffset(pixel % kImageWidth, kImageWidth),
                                   rowOffset(pixel / kImageWidth, kImageHeight));
        for (int sample = 0; sample < samples; ++sample) {
            SampleRng rng(kMonteCarloSeed, static_cast<uint64_t>(pixel), static_cast<uint64_t>(sample));
            const PathRadiance r = cameraPath(s, beam, wide(ray.o), unit(wide(ray.d)), rng);
            for (int k = 0; k < 3; ++k) sound = sound && std::isfinite(r.total[k]) && r.total[k] >= 0.0;
            ++paths;
            cut += r.cut;
        }
    };
    for (int pixel : w.grid) trace(pixel, 1);
    for (int pixel : w.few) trace(pixel, 256);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld %lld\n", paths, cut);
    if (write(fd, line, static_cast<size_t>(n)) != n) _exit(3);
    _exit(sound ? 0 : 1);
}

// The alarm in each child: far above what a case takes even under the
// sanitizers on a loaded machine, far below what a path that never ends takes.
constexpr unsigned kSecondsPerCase = 120;
// Address space a case may add to what the child starts with.
constexpr long long kBytesPerCase = 256LL << 20;
// Children at once.
constexpr std::size_t kParallel = 4;

TEST(MonteCarloBounds, EveryPathEndsInBoundedTimeAndMemoryForEveryMaterialAndScale) {
    if (kSanitized) {
        std::printf(
            "the sanitizers reserve terabytes of shadow memory, so no limit on the address space here; "
            "the alarm still bounds each case's time\n");
    }
    const std::vector<Case> all = cases();
    ASSERT_EQ(all.size(), 4u * 27u);
    const Work w = work();
    ASSERT_GT(w.grid.size(), 60u);

    struct Running {
        pid_t pid;
        int fd;
        std::size_t index;
    };
    std::vector<Running> running;
    // Waits for whichever case ends first (its report is in the pipe by then)
    // and checks it; false if there was none to wait for.
    const auto finishOne = [&] {
        int raw = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &raw, 0)) < 0 && errno == EINTR) {}
        const auto it = std::find_if(running.begin(), running.end(), [&](const Running& r) { return r.pid == pid; });
        if (it == running.end()) {
            ADD_FAILURE() << "no case to wait for: " << std::strerror(errno);
            return false;
        }
        const Running r = *it;
        running.erase(it);
        std::string report;
        char buffer[64];
        for (ssize_t n; (n = read(r.fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            report.append(buffer, static_cast<size_t>(n));
        }
        close(r.fd);
        const Case& c = all[r.index];
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", c.scale);
        const std::string what = c.name + " at --scale " + scale;
        if (WIFSIGNALED(raw)) {
            ADD_FAILURE() << what << ": ended by signal " << WTERMSIG(raw)
                          << (WTERMSIG(raw) == SIGALRM ? " (the alarm: a path did not end)" : " (memory?)");
            return true;
        }
        const int status = WEXITSTATUS(raw);
        if (status != 0) {
            ADD_FAILURE() << what
                          << (status == kOutOfMemory ? ": out of memory (a list that grew without end?)"
                              : status == 1          ? ": a value that is not finite or is negative"
                                                     : ": the case could not run, status " + std::to_string(status));
            return true;
        }
        long long paths = 0, cut = -1;
        EXPECT_EQ(std::sscanf(report.c_str(), "%lld %lld", &paths, &cut), 2) << what;
        // At the default scale no path comes near a bound; elsewhere a cut is
        // counted, and is rare.
        if (c.scale == kDefaultScale) {
            EXPECT_EQ(cut, 0) << what;
        }
        EXPECT_LE(cut * 100, paths) << what;
        if (cut > 0) std::printf("%s: %lld of %lld paths cut\n", what.c_str(), cut, paths);
        return true;
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (running.size() == kParallel && !finishOne()) return;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            if (!kSanitized) {
                const rlim_t limit = static_cast<rlim_t>(addressSpace() + kBytesPerCase);
                const rlimit as{limit, limit};
                if (setrlimit(RLIMIT_AS, &as) != 0) _exit(4);
            }
            alarm(kSecondsPerCase);
            // Nothing may unwind into the test body, which would go on in the child.
            try {
                traceCase(all[i], w, fds[1]);
            } catch (...) {
                _exit(kOutOfMemory);
            }
        }
        close(fds[1]);
        running.push_back({pid, fds[0], i});
    }
    while (!running.empty() && finishOne()) {}
}

// A medium that neither scatters nor absorbs, and a walk inside it beyond
// the critical angle: total internal reflection for ever, a throughput that
// never falls, so neither the boundary nor the roulette ends it. The bound
// does, and says so.
TEST(MonteCarloBounds, AWalkThatNothingEndsIsCutAtTheBound) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(kSecondsPerCase);
        const Scene s = sceneOf(Medium{make_vec(0.0f, 0.0f, 0.0f), make_vec(0.0f, 0.0f, 0.0f), make_vec(0, 0, 0)});
        SampleRng rng(kMonteCarloSeed, 0, 0);
        // 24 units from the centre, across the radius: cos 0.28 to the normal at the wall.
        const V3 pos = s.centre + V3{0.0, 24.0, 0.0};
        int scatterings = 0;
        const WalkEnd end = walk(
            s, rng, pos, V3{1.0, 0.0, 0.0}, 1.0, [&](V3, V3, const Rgb&) { ++scatterings; }, nullptr);
        const int report[3] = {end.events, end.cut ? 1 : 0, scatterings};
        _exit(write(fds[1], report, sizeof report) == sizeof report ? 0 : 3);
    }
    close(fds[1]);
    int report[3] = {-1, -1, -1};
    const ssize_t n = read(fds[0], report, sizeof report);
    close(fds[0]);
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {}
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "the walk did not end (signal " << WTERMSIG(raw) << ")";
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report[0], kMaxWalkEvents);
    EXPECT_EQ(report[1], 1);
    EXPECT_EQ(report[2], 0);
}

// The line a run's cut paths give, in the singular and the plural.
TEST(MonteCarloBounds, CutPathsAreReportedWithTheBounds) {
    TempDir dir;
    const std::string path = (dir.path / "report").string();
    for (long long cut : {0LL, 1LL, 3LL}) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        MonteCarloRun run;
        run.paths = 1000;
        run.cut = cut;
        reportCutPaths(f, "dirpole_mc", run);
        std::fclose(f);
        const std::string text = readAll(path);
        if (cut == 0) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text.rfind("dirpole_mc: " + std::to_string(cut) + " of 1000 paths " + (cut == 1 ? "was" : "were") +
                                 " cut short, at " + std::to_string(kMaxWalkEvents) + " events of a walk or " +
                                 std::to_string(kMaxChords) + " reflected chords",
                             0),
                  0u)
            << text;
    }
}

}  // namespace
