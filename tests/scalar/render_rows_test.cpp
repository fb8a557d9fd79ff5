#include "scalar/render_rows.h"
#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

long threadsOfThisProcess() {
    namespace fs = std::filesystem;
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

constexpr int kPixels = kImageWidth * kImageHeight;
constexpr int kLowSamples = 3;

struct Render {
    std::vector<Vec> pixels;
    std::string progress;
};

Render renderWithThreads(int threads) {
    Render r;
    r.pixels.assign(kPixels, make_vec(0.0f, 0.0f, 0.0f));
    std::FILE* out = std::tmpfile();
    omp_set_num_threads(threads);
    renderRows(makeCamera(), Constants, r.pixels.data(), kLowSamples, out);
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) r.progress.push_back(static_cast<char>(c));
    std::fclose(out);
    return r;
}

}  // namespace

TEST(RenderRows, ImageDoesNotDependOnThreadCount) {
    const Render one = renderWithThreads(1);
    const Render many = renderWithThreads(4);
    int lit = 0;
    for (int i = 0; i < kPixels; ++i) {
        expectSameBits(many.pixels[i], one.pixels[i], "at pixel " + std::to_string(i));
        if (HasFailure()) return;  // the first differing pixel tells enough
        if (one.pixels[i].x > 0.0f) ++lit;
    }
    EXPECT_GT(lit, kPixels / 20);  // not a black image, even at a few samples
    // Corners miss the sphere.
    EXPECT_EQ(one.pixels[0].x, 0.0f);
    EXPECT_EQ(one.pixels[kPixels - 1].z, 0.0f);
}

TEST(RenderRows, OneProgressReportPerRowInOrderOnOneThread) {
    const Render r = renderWithThreads(1);
    std::string expected;
    char line[32];
    for (int y = 0; y < kImageHeight; ++y) {
        std::snprintf(line, sizeof line, "\r %5.2f%%", (100.0 * y) / 511.0);
        expected += line;
    }
    EXPECT_EQ(r.progress, expected);
    EXPECT_EQ(r.progress.substr(0, 8), "\r  0.00%");
    EXPECT_NE(r.progress.find("\r 49.90%"), std::string::npos);
    EXPECT_EQ(r.progress.substr(r.progress.size() - 9), "\r 100.00%");
}

// The row loop's threads end once released, so they take no processor from
// the gang run after it (a thread's /proc entry may linger a moment after
// it ends, hence the wait).
TEST(RenderRows, ReleasedThreadsEnd) {
    releaseRowThreads();  // whatever an earlier test in this process left
    const long before = threadsOfThisProcess();
    renderWithThreads(4);
    EXPECT_GE(threadsOfThisProcess(), before + 3);
    releaseRowThreads();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadsOfThisProcess() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(threadsOfThisProcess(), before);
}
