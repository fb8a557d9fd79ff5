// The launch on the task system: the same image as running the tile tasks
// one by one, one completion report per task, the fourth floats untouched.
#include "gang/render.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "scalar/scene.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Renders each image size twice, once through the launch and once by calling the tile task in a
// plain loop, into buffers filled alike beforehand. The two images are then compared slot by slot,
// and the text the launch printed is parsed back into task indices. Standard output is captured
// around each run separately, so the reports of the loop never mix with those of the launch.
constexpr float kFourthFloat = 6789.0f;

std::vector<Vec> blankImage(int width, int height) {
    return std::vector<Vec>(static_cast<size_t>(width * height), Vec{-1.0f, -1.0f, -1.0f, kFourthFloat});
}

TEST(GangRender, LaunchGivesTheImageOfTheTilesRunOneByOne) {
    const Camera cam = makeCamera();
    struct Case {
        int width, height, samples;
    };
    const Case cases[] = {{512, 512, 1}, {18, 17, 3}, {33, 50, 2}};
    for (const Case& c : cases) {
        const int t = Constants.tileSize;
        // Rounds up in each direction, so a partly filled tile at the right or bottom edge counts
        // as a task. With tiles of 16, an 18 x 17 image would take 2 * 2 = 4.
        const int tasks = ((c.width + t - 1) / t) * ((c.height + t - 1) / t);
        std::vector<Vec> launched = blankImage(c.width, c.height);
        testing::internal::CaptureStdout();
        raytrace_ispc_tasks(c.width, c.height, Constants, cam.cam, cam.cx, cam.cy, c.samples, launched.data());
        const std::string out = testing::internal::GetCapturedStdout();

        std::vector<Vec> serial = blankImage(c.width, c.height);
        gang::TileArgs args{c.width,   c.height,      &Constants,
                            &cam.cam,  &cam.cx,       &cam.cy,
                            c.samples, serial.data(), gang::LaneMask::allOn()};
        testing::internal::CaptureStdout();
        // Plays a one-dimensional launch on a single thread: k is both the flat index and the
        // first of three, and the extent is tasks x 1 x 1.
        for (int k = 0; k < tasks; ++k) raytrace_tile_task(&args, 0, 1, k, tasks, k, 0, 0, tasks, 1, 1);
        testing::internal::GetCapturedStdout();

        for (size_t p = 0; p < serial.size(); ++p) {
            expectSameBits(launched[p], serial[p], "slot " + std::to_string(p));
            // Two images that agree could both have overwritten this float, so it is checked
            // against the fill value itself.
            EXPECT_EQ(launched[p].w, kFourthFloat) << "slot " << p;
            if (HasFailure()) return;  // the first differing slot tells enough
        }

        // "\r " and a task index, once for every task, in any order, nothing else.
        std::vector<int> seen;
        for (size_t at = 0; at < out.size();) {
            ASSERT_EQ(out.compare(at, 2, "\r "), 0) << "at " << at << " of " << c.width << " x " << c.height;
            size_t end = at + 2;
            while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
            // Without a digit, std::stoi would throw on an empty string.
            ASSERT_GT(end, at + 2) << "no index at " << at;
            seen.push_back(std::stoi(out.substr(at + 2, end - at - 2)));
            at = end;
        }
        std::sort(seen.begin(), seen.end());
        // Must come before the loop, which indexes seen up to tasks - 1. With the size right,
        // sorted indices equal to 0, 1, 2 and so on rule out both gaps and repeats: 0, 1, 1, 3
        // fails at k = 2.
        ASSERT_EQ(seen.size(), static_cast<size_t>(tasks)) << c.width << " x " << c.height;
        for (int k = 0; k < tasks; ++k) EXPECT_EQ(seen[static_cast<size_t>(k)], k);
    }
}

}  // namespace
