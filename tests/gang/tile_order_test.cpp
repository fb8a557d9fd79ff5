// The order of a launch's tiles: every tile once, cheap tiles first and
// last, the costliest expected first between them, and the cost estimate
// itself on tiles whose answer is known.
#include "gang/tile_order.h"

#include "scalar/camera.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Launch {
    Launch(int width, int height, int tileSize) : material(Constants), cam(makeCamera()) {
        material.tileSize = tileSize;
        args =
            gang::TileArgs{width, height, &material, &cam.cam, &cam.cx, &cam.cy, 0, nullptr, gang::LaneMask::allOn()};
    }
    constants material;
    Camera cam;
    gang::TileArgs args;
};

TEST(TileOrder, EveryTileOnceCheapFirstAndLastCostliestFirstBetween) {
    // The order: half the tiles of cost 0 (the lower indices), then the
    // others by cost from the highest, equal costs by index, then the other
    // tiles of cost 0, by index.
    struct Case {
        int width, height, tileSize;
        uint32_t firstTile, count;
    };
    const Case cases[] = {
        {512, 512, 16, 0, 1024},                                                     // the program's image
        {512, 512, 16, 320, 128},                                                    // some of its tile rows
        {512, 512, 32, 0, 256},   {512, 512, 5, 0, 103 * 103}, {33, 50, 16, 0, 12},  // clipped tiles at both edges
        {19, 17, 2, 0, 90},  // tiles narrower than the probes' spacing
        {512, 512, 16, 7, 1},     {512, 512, 16, 0, 0},        {512, 512, 16, 528, 1},  // one tile on the sphere
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) + " by " +
                                 std::to_string(c.tileSize) + " from " + std::to_string(c.firstTile);
        Launch launch(c.width, c.height, c.tileSize);
        std::vector<uint64_t> keys(c.count);
        gang::orderTilesByExpectedCost(launch.args, c.firstTile, c.count, keys.data());
        std::vector<int> seen(c.count, 0);
        std::vector<uint32_t> order;
        for (uint64_t key : keys) {
            const uint32_t tile = gang::tileOfKey(key);
            ASSERT_TRUE(tile >= c.firstTile && tile - c.firstTile < c.count) << name << ": " << tile;
            ++seen[tile - c.firstTile];
            order.push_back(tile);
        }
        for (uint32_t k = 0; k < c.count; ++k) ASSERT_EQ(seen[k], 1) << name << ": tile " << c.firstTile + k;

        // Split the order into its front (cost 0), middle and back (cost 0).
        auto cost = [&](uint32_t tile) { return gang::expectedTileCost(launch.args, tile); };
        size_t front = 0, back = order.size();
        while (front < order.size() && cost(order[front]) == 0) ++front;
        while (back > front && cost(order[back - 1]) == 0) --back;
        for (size_t k = front; k < back; ++k) {
            ASSERT_GT(cost(order[k]), 0) << name << ": place " << k;
            if (k == front) continue;
            ASSERT_LE(cost(order[k]), cost(order[k - 1])) << name << ": place " << k;
            if (cost(order[k]) == cost(order[k - 1])) {
                ASSERT_LT(order[k - 1], order[k]) << name << ": place " << k;
            }
        }
        const size_t empty = front + (order.size() - back);
        EXPECT_EQ(front, (empty + 1) / 2) << name;
        for (size_t k = 1; k < order.size(); ++k) {
            if (k < front || k > back) {
                ASSERT_LT(order[k - 1], order[k]) << name << ": place " << k;  // by index, the front's below the back's
            }
        }
        if (front > 0 && back < order.size()) {
            EXPECT_LT(order[front - 1], order[back]) << name;
        }
    }
}

// How many of the tile's probe pixels see the sphere, by the scalar
// camera and sphere test, for a tile wholly in or out of the sphere's disc.
int probeHits(const Launch& l, int x0, int y0) {
    int hits = 0;
    for (int y = y0 + 2; y < y0 + 16; y += 4) {
        for (int x = x0 + 2; x < x0 + 16; x += 4) {
            float t;
            if (intersectSphere(primaryRay(l.cam, columnOffset(x, 512), rowOffset(y, 512)), t)) ++hits;
        }
    }
    return hits;
}

TEST(TileOrder, ExpectedCostCountsTheProbesThatSeeTheSphere) {
    Launch launch(512, 512, 16);
    // Tile 528 is at the image's centre, inside the disc; tile 0 is the
    // top-left corner, outside it; tile 1024 lies past the last row.
    EXPECT_EQ(gang::expectedTileCost(launch.args, 528), 16);
    EXPECT_EQ(gang::expectedTileCost(launch.args, 0), 0);
    EXPECT_EQ(gang::expectedTileCost(launch.args, 1024), 0);
    // Across tile row 4, near the top of the disc, the cost rises from 0 to
    // 16 over the rim as the scalar camera and sphere test count it (within
    // one probe: on the rim their last bits may differ).
    int partial = 0;
    for (uint32_t tx = 0; tx < 32; ++tx) {
        const int32_t cost = gang::expectedTileCost(launch.args, 4 * 32 + tx);
        const int expected = probeHits(launch, 16 * static_cast<int>(tx), 64);
        EXPECT_NEAR(cost, expected, 1) << "tile column " << tx;
        if (cost > 0 && cost < 16) ++partial;
    }
    EXPECT_GT(partial, 0);
}

}  // namespace
