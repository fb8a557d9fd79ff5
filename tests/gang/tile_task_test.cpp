// The tile walk and the tile task: which pixels each gang covers, which
// lanes are on, and what the task writes into the image.
#include "gang/render.h"
#include "gang/trace.h"
#include "support/lanes.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "scalar/scene.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using gang::IntGang;
using gang::LaneMask;
using gang_test::lanesOf;

struct Gang {
    int x, y;     // column and row of lane 0
    uint32_t on;  // lane bits
};

// Every gang of one task, in walk order, checking the lane layout on the way.
std::vector<Gang> gangsOf(int width, int height, uint32_t task) {
    std::vector<Gang> out;
    gang::walkTile(width, height, 16, task, [&](IntGang columns, IntGang rows, LaneMask on) {
        const auto c = lanesOf(columns), r = lanesOf(rows);
        for (int i = 0; i < gang::kLanes; ++i) {
            EXPECT_EQ(c[static_cast<size_t>(i)], c[0] + i % 4);
            EXPECT_EQ(r[static_cast<size_t>(i)], r[0] + i / 4);
        }
        out.push_back(Gang{c[0], r[0], gang::bits(on)});
    });
    return out;
}

// How often each pixel is covered by a lane that is on, over all tasks.
std::vector<int> coverage(int width, int height, uint32_t tasks) {
    std::vector<int> count(static_cast<size_t>(width * height), 0);
    for (uint32_t t = 0; t < tasks; ++t) {
        for (const Gang& g : gangsOf(width, height, t)) {
            for (int i = 0; i < gang::kLanes; ++i) {
                if (!((g.on >> i) & 1u)) continue;
                const int x = g.x + i % 4, y = g.y + i / 4;
                EXPECT_TRUE(x < width && y < height) << "lane " << i << " of task " << t;
                if (x < width && y < height) ++count[static_cast<size_t>(y * width + x)];
            }
        }
    }
    return count;
}

TEST(TileWalk, StandardImageHasFullGangsOnly) {
    // 32 x 32 tiles of 32 gangs; task k covers columns 16 (k mod 32) .. +15,
    // rows 16 (k div 32) .. +15, in row pairs from the top.
    for (uint32_t k : {0u, 1u, 31u, 32u, 555u, 1023u}) {
        const std::vector<Gang> gangs = gangsOf(512, 512, k);
        ASSERT_EQ(gangs.size(), 32u) << "task " << k;
        for (size_t j = 0; j < gangs.size(); ++j) {
            EXPECT_EQ(gangs[j].x, 16 * static_cast<int>(k % 32) + 4 * static_cast<int>(j % 4)) << "task " << k;
            EXPECT_EQ(gangs[j].y, 16 * static_cast<int>(k / 32) + 2 * static_cast<int>(j / 4)) << "task " << k;
            EXPECT_EQ(gangs[j].on, 0xFFu) << "task " << k;
        }
    }
    const std::vector<int> count = coverage(512, 512, 1024);
    for (size_t p = 0; p < count.size(); ++p) ASSERT_EQ(count[p], 1) << "pixel " << p;
    EXPECT_TRUE(gangsOf(512, 512, 1024).empty());  // past the last tile row
}

TEST(TileWalk, PartialGangsAtTheRightAndBottomEdges) {
    struct Case {
        int width, height;
        uint32_t task;
        size_t gangs;
        uint32_t lastGangOn;  // the edge gang of each row pair
        int firstColumn, firstRow;
    };
    const Case cases[] = {
        // Columns 16 and 17: each of the 8 row pairs has one gang, lanes 0, 1, 4, 5 on.
        {18, 16, 1, 8, 0x33u, 16, 0},
        // Row 16 only: 4 gangs with lanes 4 to 7 off.
        {16, 17, 1, 4, 0x0Fu, 0, 16},
    };
    for (const Case& c : cases) {
        const std::vector<Gang> gangs = gangsOf(c.width, c.height, c.task);
        ASSERT_EQ(gangs.size(), c.gangs) << c.width << " x " << c.height;
        EXPECT_EQ(gangs[0].x, c.firstColumn);
        EXPECT_EQ(gangs[0].y, c.firstRow);
        for (const Gang& g : gangs)
            EXPECT_EQ(g.on, c.lastGangOn) << c.width << " x " << c.height << " at " << g.x << ", " << g.y;
        // The full task 0 next to it, and every pixel once.
        for (const Gang& g : gangsOf(c.width, c.height, 0)) EXPECT_EQ(g.on, 0xFFu);
        const std::vector<int> count = coverage(c.width, c.height, 2);
        for (size_t p = 0; p < count.size(); ++p)
            ASSERT_EQ(count[p], 1) << c.width << " x " << c.height << " pixel " << p;
    }
    // Both edges at once: a 3 x 1 corner gang.
    const std::vector<Gang> corner = gangsOf(19, 17, 3);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_EQ(corner[0].on, 0x07u);
}

constexpr float kSentinel = -7.0f;  // no estimate is negative
constexpr float kFourthFloat = 12345.0f;

struct Image {
    Image(int w, int h, int guard) : width(w), height(h), slots(static_cast<size_t>(w * h + guard)) {
        for (Vec& v : slots) v = Vec{kSentinel, kSentinel, kSentinel, kFourthFloat};
    }
    int width, height;
    std::vector<Vec> slots;
};

gang::TileArgs argsFor(Image& im, const Camera& cam, int samples) {
    return gang::TileArgs{im.width, im.height, &Constants,      &cam.cam,          &cam.cx,
                          &cam.cy,  samples,   im.slots.data(), LaneMask::allOff()};
}

TEST(TileTask, WritesEverySlotOnceAndLeavesTheFourthFloat) {
    const Camera cam = makeCamera();
    Image im(512, 512, 64);
    // No samples: a pixel that hits gives NaN, one that misses 0, so every
    // written slot shows which it was, and it is quick.
    gang::TileArgs args = argsFor(im, cam, 0);
    testing::internal::CaptureStdout();
    for (int32_t k = 1023; k >= 0; --k) raytrace_tile_task(&args, 0, 1, k, 1024, k, 0, 0, 1024, 1, 1);
    const std::string out = testing::internal::GetCapturedStdout();

    std::string expected;
    for (int k = 1023; k >= 0; --k) expected += "\r " + std::to_string(k);
    EXPECT_EQ(out, expected);
    size_t hit = 0;
    for (size_t p = 0; p < im.slots.size(); ++p) {
        const Vec& v = im.slots[p];
        ASSERT_EQ(std::bit_cast<uint32_t>(v.w), std::bit_cast<uint32_t>(kFourthFloat)) << "slot " << p;
        if (p >= 512u * 512u) {
            ASSERT_EQ(v.x, kSentinel) << "guard slot " << p;
            continue;
        }
        const int x = static_cast<int>(p % 512), y = static_cast<int>(p / 512);
        float t;
        if (intersectSphere(primaryRay(cam, columnOffset(x, 512), rowOffset(y, 512)), t)) {
            ++hit;
            ASSERT_TRUE(std::isnan(v.x) && std::isnan(v.y) && std::isnan(v.z)) << x << ", " << y;
        } else {
            ASSERT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) << x << ", " << y;
        }
    }
    // The sphere covers a disc in the middle of the view.
    EXPECT_GT(hit, 20000u);
    EXPECT_LT(hit, 200000u);
}

TEST(TileTask, EdgeTilesStoreTheEstimatesOfTheirOwnPixels) {
    // A small image around the sphere's rim: each slot holds exactly what
    // the estimator gives its pixel in a gang of its own.
    const Camera cam = makeCamera();
    const int width = 19, height = 17, samples = 3;
    Image im(width, height, 8);
    gang::TileArgs args = argsFor(im, cam, samples);
    testing::internal::CaptureStdout();
    for (int32_t k = 0; k < 4; ++k) raytrace_tile_task(&args, 0, 1, k, 4, k, 0, 0, 4, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r 0\r 1\r 2\r 3");
    int nonzero = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const gang::RayGang ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, width, height, IntGang(x), IntGang(y));
            const gang::VecGang L = gang::trace(ray, IntGang(y * width + x), samples, Constants, LaneMask::allOn());
            const Vec& v = im.slots[static_cast<size_t>(y * width + x)];
            EXPECT_EQ(v.x, lanesOf(L.x)[0]) << x << ", " << y;
            EXPECT_EQ(v.y, lanesOf(L.y)[0]) << x << ", " << y;
            EXPECT_EQ(v.z, lanesOf(L.z)[0]) << x << ", " << y;
            EXPECT_EQ(v.w, kFourthFloat);
            if (v.x > 0.0f) ++nonzero;
        }
    }
    EXPECT_GT(nonzero, 10);
    EXPECT_LT(nonzero, width * height);  // some pixels miss
    for (size_t p = static_cast<size_t>(width * height); p < im.slots.size(); ++p) EXPECT_EQ(im.slots[p].x, kSentinel);
}

TEST(TileTask, PrimaryRaysMatchTheScalarCameraToTheLastBits) {
    // Offsets are exact for 512 x 512 and the unnormalised direction comes
    // out the same; origins and directions may differ in the last bit.
    const Camera cam = makeCamera();
    for (int y = 0; y < 512; y += 37) {
        for (int x = 0; x < 512; x += 8) {
            const gang::RayGang g = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512,
                                                      IntGang(x) + gang::laneColumnOffset() * IntGang(2), IntGang(y));
            const auto ox = lanesOf(g.o.x), oy = lanesOf(g.o.y), oz = lanesOf(g.o.z);
            const auto dx = lanesOf(g.d.x), dy = lanesOf(g.d.y), dz = lanesOf(g.d.z);
            for (int i = 0; i < 4; ++i) {
                const size_t l = static_cast<size_t>(i);
                const Ray s = primaryRay(cam, columnOffset(x + 2 * i, 512), rowOffset(y, 512));
                EXPECT_NEAR(ox[l], s.o.x, 2e-5f) << x + 2 * i << ", " << y;
                EXPECT_NEAR(oy[l], s.o.y, 2e-5f) << x + 2 * i << ", " << y;
                EXPECT_NEAR(oz[l], s.o.z, 4e-5f) << x + 2 * i << ", " << y;
                EXPECT_NEAR(dx[l], s.d.x, 1.2e-7f) << x + 2 * i << ", " << y;
                EXPECT_NEAR(dy[l], s.d.y, 1.2e-7f) << x + 2 * i << ", " << y;
                EXPECT_NEAR(dz[l], s.d.z, 1.2e-7f) << x + 2 * i << ", " << y;
            }
        }
    }
}

}  // namespace
