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

// The tile indices of a run's completion reports ("\r " and an index each,
// nothing else), sorted.
std::vector<int> reportedTiles(const std::string& out) {
    std::vector<int> seen;
    for (size_t at = 0; at < out.size();) {
        EXPECT_EQ(out.compare(at, 2, "\r "), 0) << "at " << at;
        size_t end = at + 2;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
        EXPECT_GT(end, at + 2) << "no index at " << at;
        if (end == at + 2) break;
        seen.push_back(std::stoi(out.substr(at + 2, end - at - 2)));
        at = end;
    }
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(GangRender, LaunchGivesTheImageOfTheTilesRunOneByOne) {
    // The launch claims its tiles by expected cost, not by index: each tile
    // must still be rendered once, into its own pixels, and reported once.
    // A case with rows renders tile rows firstRow / t to endRow / t alone.
    const Camera cam = makeCamera();
    struct Case {
        int width, height, samples, tileSize;
        int firstRow = 0, endRow = -1;  // -1: the whole image
    };
    const Case cases[] = {
        {512, 512, 1, 16},          {18, 17, 3, 16}, {33, 50, 2, 16}, {70, 41, 2, 5},
        {512, 512, 1, 16, 96, 224},  // tile rows 6 to 13
        {33, 50, 2, 16, 32, 50},     // the last, clipped tile row
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) + " by " +
                                 std::to_string(c.tileSize) + ", rows " + std::to_string(c.firstRow);
        constants material = Constants;
        material.tileSize = c.tileSize;
        const int t = c.tileSize;
        const int nx = (c.width + t - 1) / t;
        const int endRow = c.endRow < 0 ? c.height : c.endRow;
        const int firstTile = c.firstRow / t * nx;
        const int endTile = (endRow + t - 1) / t * nx;
        std::vector<Vec> launched = blankImage(c.width, c.height);
        testing::internal::CaptureStdout();
        if (c.endRow < 0) {
            raytrace_ispc_tasks(c.width, c.height, material, cam.cam, cam.cx, cam.cy, c.samples, launched.data());
        } else {
            raytraceTileRows(c.width, c.height, c.firstRow, endRow, material, cam.cam, cam.cx, cam.cy, c.samples,
                             launched.data());
        }
        const std::string out = testing::internal::GetCapturedStdout();

        std::vector<Vec> serial = blankImage(c.width, c.height);
        gang::TileArgs args{c.width,   c.height,      &material,
                            &cam.cam,  &cam.cx,       &cam.cy,
                            c.samples, serial.data(), gang::LaneMask::allOn()};
        testing::internal::CaptureStdout();
        for (int k = firstTile; k < endTile; ++k) raytrace_tile_task(&args, 0, 1, k, endTile, k, 0, 0, endTile, 1, 1);
        testing::internal::GetCapturedStdout();

        // Rows outside the range stay blank in both.
        for (size_t p = 0; p < serial.size(); ++p) {
            expectSameBits(launched[p], serial[p], name + ": slot " + std::to_string(p));
            EXPECT_EQ(launched[p].w, kFourthFloat) << name << ": slot " << p;
            if (HasFailure()) return;  // the first differing slot tells enough
        }
        const std::vector<int> seen = reportedTiles(out);
        ASSERT_EQ(seen.size(), static_cast<size_t>(endTile - firstTile)) << name;
        for (int k = firstTile; k < endTile; ++k) EXPECT_EQ(seen[static_cast<size_t>(k - firstTile)], k) << name;
    }
}

}  // namespace
