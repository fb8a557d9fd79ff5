// The gang estimator: the worked example, lanes that do not depend on each
// other or on the mask, the same bits as the reference loop over the whole
// image, and agreement with the scalar estimator.
#include "gang/trace.h"
#include "support/lanes.h"
#include "gang/tile_task.h"

// Scalar side, built without AVX2: only its out-of-line functions are called.
#include "scalar/camera.h"
#include "scalar/scene.h"
#include "support/test_util.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using gang::FloatGang;
using gang::IntGang;
using gang::LaneMask;
using gang::RayGang;
using gang::VecGang;
using gang_test::lanesOf;

const Vec kBlack{0.0f, 0.0f, 0.0f, 0.0f};

std::string atLane(const char* what, int lane) { return std::string(what) + ", lane " + std::to_string(lane); }

RayGang broadcastRay(float ox, float oy, float oz, float dx, float dy, float dz) {
    return RayGang{gang::broadcast(ox, oy, oz), gang::broadcast(dx, dy, dz)};
}

// The camera rays of 8 pixels, as the tile task builds them.
struct PixelGang {
    RayGang ray;
    IntGang index;
};

PixelGang pixelGang(const Camera& cam, const std::array<int, gang::kLanes>& columns,
                    const std::array<int, gang::kLanes>& rows) {
    const IntGang c = gang_test::gangOf(columns), r = gang_test::gangOf(rows);
    return PixelGang{gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, c, r), r * IntGang(512) + c};
}

// Lane i of a gang, copied into all 8 lanes.
RayGang laneRay(const RayGang& ray, int i) {
    auto pick = [i](FloatGang a) { return FloatGang(lanesOf(a)[static_cast<size_t>(i)]); };
    return RayGang{{pick(ray.o.x), pick(ray.o.y), pick(ray.o.z)}, {pick(ray.d.x), pick(ray.d.y), pick(ray.d.z)}};
}

TEST(GangTrace, WorkedExampleFromTheTopPole) {
    // x_o = (50, 35, 85), n_o = (0, 0, 1); sample 0 lies at the top pole and
    // is lit and kept; sample 1 is unlit, so N = 2 halves the estimate.
    const RayGang ray = broadcastRay(50.0f, 35.0f, 290.0f, 0.0f, 0.0f, -1.0f);
    struct Case {
        int samples;
        Vec expected;
    };
    const Case cases[] = {{1, {5.87507f, 3.94587f, 0.220855f, 0.0f}}, {2, {2.93753f, 1.97293f, 0.110428f, 0.0f}}};
    for (const Case& c : cases) {
        const auto got = lanesOf(gang::trace(ray, IntGang(0), c.samples, Constants, LaneMask::allOn()));
        for (int i = 0; i < gang::kLanes; ++i) {
            const Vec& g = got[static_cast<size_t>(i)];
            EXPECT_NEAR(g.x, c.expected.x, 2e-5 * c.expected.x) << "N = " << c.samples << ", lane " << i;
            EXPECT_NEAR(g.y, c.expected.y, 2e-5 * c.expected.y) << "N = " << c.samples << ", lane " << i;
            EXPECT_NEAR(g.z, c.expected.z, 2e-5 * c.expected.z) << "N = " << c.samples << ", lane " << i;
        }
    }
}

// Hits and misses mixed: the sphere's middle, its rim, the corners.
const std::array<int, gang::kLanes> kColumns{256, 0, 200, 511, 300, 150, 256, 361};
const std::array<int, gang::kLanes> kRows{300, 0, 250, 511, 350, 120, 160, 268};

bool scalarHits(const Camera& cam, int column, int row) {
    float t;
    return intersectSphere(primaryRay(cam, columnOffset(column, 512), rowOffset(row, 512)), t);
}

TEST(GangTrace, LanesDoNotDependOnEachOtherOrOnTheMask) {
    const Camera cam = makeCamera();
    const PixelGang px = pixelGang(cam, kColumns, kRows);
    constexpr int kSamples = 24;
    const auto full = lanesOf(gang::trace(px.ray, px.index, kSamples, Constants, LaneMask::allOn()));

    int misses = 0, lit = 0;
    for (int i = 0; i < gang::kLanes; ++i) {
        const size_t l = static_cast<size_t>(i);
        if (!scalarHits(cam, kColumns[l], kRows[l])) {
            ++misses;
            expectSameBits(full[l], kBlack, atLane("a miss", i));
        }
        if (full[l].x > 0.0f) ++lit;
        // The same pixel in a gang of its own.
        const IntGang index(lanesOf(px.index)[l]);
        const auto alone = lanesOf(gang::trace(laneRay(px.ray, i), index, kSamples, Constants, LaneMask::allOn()));
        expectSameBits(alone[l], full[l], atLane("alone", i));
    }
    // The fixture mixes misses, hits with light and hits without.
    ASSERT_GE(misses, 2);
    ASSERT_GE(lit, 3);
    ASSERT_LT(misses + lit, gang::kLanes);

    for (uint32_t bits : {0x01u, 0x80u, 0xB2u, 0x4Du, 0xFEu}) {
        const auto part = lanesOf(gang::trace(px.ray, px.index, kSamples, Constants, gang_test::maskOf(bits)));
        for (int i = 0; i < gang::kLanes; ++i) {
            if ((bits >> i) & 1u)
                expectSameBits(part[static_cast<size_t>(i)], full[static_cast<size_t>(i)], atLane("partial mask", i));
        }
    }
}

TEST(GangTrace, AllMissGangGivesZeroForAnySampleCount) {
    const RayGang away = broadcastRay(50.0f, 35.0f, 290.0f, 0.0f, 0.0f, 1.0f);     // looks away
    const RayGang past = broadcastRay(50.0f, 35.0f, 0.0f, 0.0f, 0.0f, -1.0f);      // sphere behind it
    const RayGang beside = broadcastRay(80.0f, 35.0f, 290.0f, 0.0f, 0.0f, -1.0f);  // passes 30 from the centre
    for (const RayGang* ray : {&away, &past, &beside}) {
        for (int samples : {0, 1, 7, -3}) {
            const auto got = lanesOf(gang::trace(*ray, IntGang::laneIndex(), samples, Constants, LaneMask::allOn()));
            for (int i = 0; i < gang::kLanes; ++i)
                expectSameBits(got[static_cast<size_t>(i)], kBlack, atLane("all miss", i));
        }
    }
}

TEST(GangTrace, ZeroSamplesIsNotANumberWhereTheLaneHits) {
    const Camera cam = makeCamera();
    const PixelGang px = pixelGang(cam, kColumns, kRows);
    const auto got = lanesOf(gang::trace(px.ray, px.index, 0, Constants, LaneMask::allOn()));
    for (int i = 0; i < gang::kLanes; ++i) {
        const size_t l = static_cast<size_t>(i);
        if (scalarHits(cam, kColumns[l], kRows[l])) {
            EXPECT_TRUE(std::isnan(got[l].x) && std::isnan(got[l].y) && std::isnan(got[l].z)) << "lane " << i;
        } else {
            expectSameBits(got[l], kBlack, atLane("a miss", i));
        }
    }
}

TEST(GangTrace, RayFromInsideUsesTheFarIntersection) {
    // From the centre along +z: the near root lies behind the origin, the far
    // one at 25, the exit point of the worked example.
    const RayGang inside = broadcastRay(50.0f, 35.0f, 60.0f, 0.0f, 0.0f, 1.0f);
    const auto got = lanesOf(gang::trace(inside, IntGang(0), 1, Constants, LaneMask::allOn()));
    const Vec s = traceReference(Ray{Vec{50.0f, 35.0f, 60.0f, 0.0f}, Vec{0.0f, 0.0f, 1.0f, 0.0f}}, 0, 1, Constants);
    ASSERT_NE(s.x, 0.0f);
    EXPECT_NEAR(got[0].x, s.x, 1e-5 * std::fabs(s.x));
    EXPECT_NEAR(got[0].y, s.y, 1e-5 * std::fabs(s.y));
    EXPECT_NEAR(got[0].z, s.z, 1e-5 * std::fabs(s.z));
}

// trace() against the reference loop on each gang: the number of lanes whose
// bits differ, the first few reported with their pixel.
int countDifferingLanes(const std::vector<PixelGang>& gangs, int samples) {
    int differing = 0;
    for (const PixelGang& px : gangs) {
        const auto fast = lanesOf(gang::trace(px.ray, px.index, samples, Constants, LaneMask::allOn()));
        const auto ref = lanesOf(gang::traceReference(px.ray, px.index, samples, Constants, LaneMask::allOn()));
        const auto index = lanesOf(px.index);
        for (size_t l = 0; l < fast.size(); ++l) {
            if (bitsOf(fast[l].x) == bitsOf(ref[l].x) && bitsOf(fast[l].y) == bitsOf(ref[l].y) &&
                bitsOf(fast[l].z) == bitsOf(ref[l].z))
                continue;
            if (++differing <= 4)
                ADD_FAILURE() << "pixel " << index[l] << " at " << samples << " samples: (" << fast[l].x << ", "
                              << fast[l].y << ", " << fast[l].z << ") against the reference's (" << ref[l].x << ", "
                              << ref[l].y << ", " << ref[l].z << ")";
        }
    }
    return differing;
}

// The gangs of the image, every `step`-th one in each direction.
std::vector<PixelGang> imageGangs(const Camera& cam, int step) {
    std::vector<PixelGang> gangs;
    for (int y = 0; y < 512; y += 2 * step) {
        for (int x = 0; x < 512; x += 4 * step) {
            std::array<int, gang::kLanes> c, r;
            for (size_t i = 0; i < c.size(); ++i) {
                c[i] = x + static_cast<int>(i % 4);
                r[i] = y + static_cast<int>(i / 4);
            }
            gangs.push_back(pixelGang(cam, c, r));
        }
    }
    return gangs;
}

TEST(GangTrace, SameBitsAsTheReferenceOverTheWholeImage) {
    // Every pixel, so that samples at the lit boundary and at the roulette
    // threshold, where the cheap test must let them through, are among them:
    // at 8 samples, which fill the sample blocks exactly, and 61, which end
    // inside one. 1 sample, and 130, which pass the 121 residues of the
    // roulette bound once, on every fourth gang each way.
    const Camera cam = makeCamera();
    const std::vector<PixelGang> all = imageGangs(cam, 1);
    for (int samples : {8, 61}) EXPECT_EQ(countDifferingLanes(all, samples), 0) << samples << " samples";
    const std::vector<PixelGang> sparse = imageGangs(cam, 4);
    for (int samples : {1, 130}) EXPECT_EQ(countDifferingLanes(sparse, samples), 0) << samples << " samples";
}

TEST(GangTrace, SameBitsAsTheReferencePastTheTabledSamples) {
    // The sample blocks come from tables of 8192, 2^16 and 2^20 samples, the
    // smallest that holds the call, and past 2^20 are computed per call.
    // 8192 + 13 reads the middle table and ends inside one of its blocks;
    // two sum blocks and a bit read the largest, and the queues must be
    // emptied into a block's float sums before the block joins the two-float sum;
    // 2^20 + 13 (on one gang: it takes a while) computes its last blocks.
    const Camera cam = makeCamera();
    std::vector<PixelGang> gangs;
    for (int k = 0; k < 4; ++k) {
        std::array<int, gang::kLanes> c, r;
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = 170 + 50 * k + static_cast<int>(i % 4);
            r[i] = 150 + 60 * k + static_cast<int>(i / 4);
        }
        gangs.push_back(pixelGang(cam, c, r));
    }
    for (int samples : {8192 + 13, 2 * kSumBlockSamples + 13})
        EXPECT_EQ(countDifferingLanes(gangs, samples), 0) << samples << " samples";
    EXPECT_EQ(countDifferingLanes({gangs[1]}, (1 << 20) + 13), 0);
}

TEST(GangTrace, SameBitsAsTheReferenceAtExtremePixelIndices) {
    // Pixel indices the image never has: negative ones, 0, and ones whose
    // index plus the sample number passes the largest int and wraps. The
    // cheap test may settle nothing by distance there, but must still agree.
    const Camera cam = makeCamera();
    constexpr int kMax = std::numeric_limits<int>::max();
    const IntGang index =
        gang_test::gangOf(std::array<int, gang::kLanes>{-7, -1, 0, 1, kMax - 300, kMax - 90, kMax - 20, kMax});
    std::vector<PixelGang> gangs;
    for (int y : {150, 256, 380}) {
        std::array<int, gang::kLanes> c, r;
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = 200 + 14 * static_cast<int>(i);
            r[i] = y;
        }
        gangs.push_back(PixelGang{pixelGang(cam, c, r).ray, index});
    }
    for (int samples : {100, 250}) EXPECT_EQ(countDifferingLanes(gangs, samples), 0) << samples << " samples";
}

TEST(GangTrace, AgreesWithTheScalarEstimatorChannelByChannel) {
    // A sparse grid of pixels over the whole sphere at a low sample count.
    // The two differ by rounding only; a wrong formula in any one channel or
    // term moves every pixel's value by far more than these bounds.
    const Camera cam = makeCamera();
    constexpr int kSamples = 16;
    constexpr int kStep = 19;
    std::vector<int> cols, rows;
    for (int y = 0; y < 512; y += kStep) {
        for (int x = 0; x < 512; x += kStep) {
            if (!scalarHits(cam, x, y)) continue;
            cols.push_back(x);
            rows.push_back(y);
        }
    }
    ASSERT_GT(cols.size(), 100u);
    std::vector<double> diff[3];
    for (size_t p = 0; p < cols.size(); p += gang::kLanes) {
        std::array<int, gang::kLanes> c{}, r{};
        for (size_t i = 0; i < c.size(); ++i) {
            c[i] = cols[std::min(p + i, cols.size() - 1)];
            r[i] = rows[std::min(p + i, cols.size() - 1)];
        }
        const PixelGang px = pixelGang(cam, c, r);
        const auto got = lanesOf(gang::trace(px.ray, px.index, kSamples, Constants, LaneMask::allOn()));
        for (size_t i = 0; i < c.size() && p + i < cols.size(); ++i) {
            const Vec s = traceReference(primaryRay(cam, columnOffset(c[i], 512), rowOffset(r[i], 512)),
                                         r[i] * 512 + c[i], kSamples, Constants);
            diff[0].push_back(relDiff(got[i].x, s.x));
            diff[1].push_back(relDiff(got[i].y, s.y));
            diff[2].push_back(relDiff(got[i].z, s.z));
        }
    }
    const char* names[3] = {"red", "green", "blue"};
    for (int k = 0; k < 3; ++k) {
        std::vector<double>& d = diff[k];
        std::sort(d.begin(), d.end());
        const double median = d[d.size() / 2];
        const double p95 = d[d.size() * 95 / 100];
        EXPECT_LT(median, 1e-5) << names[k];
        EXPECT_LT(p95, 1e-4) << names[k];
        std::printf("%s: n %zu median %.3g p95 %.3g max %.3g\n", names[k], d.size(), median, p95, d.back());
    }
}

TEST(GangTrace, AgreesWithTheScalarEstimatorPastTheTabledSamples) {
    // The sample sequences of the first 8192 samples are read from a table,
    // those beyond computed per call: at 8192 + 200 samples, a fault in
    // either part moves the estimate by far more than rounding does (a few
    // 1e-7 relative here; a block shifted by 8 samples moves it by 5e-4 or
    // more in every lane).
    const Camera cam = makeCamera();
    constexpr int kSamples = 8192 + 200;
    std::array<int, gang::kLanes> c{}, r{};
    for (size_t i = 0; i < c.size(); ++i) {
        c[i] = 150 + 30 * static_cast<int>(i);
        r[i] = 180 + 20 * static_cast<int>(i % 4);
        ASSERT_TRUE(scalarHits(cam, c[i], r[i]));
    }
    const PixelGang px = pixelGang(cam, c, r);
    const auto got = lanesOf(gang::trace(px.ray, px.index, kSamples, Constants, LaneMask::allOn()));
    for (size_t i = 0; i < c.size(); ++i) {
        const Vec s = traceReference(primaryRay(cam, columnOffset(c[i], 512), rowOffset(r[i], 512)), r[i] * 512 + c[i],
                                     kSamples, Constants);
        ASSERT_GT(s.x, 0.0f);
        EXPECT_LT(relDiff(got[i].x, s.x), 2e-5) << "lane " << i;
        EXPECT_LT(relDiff(got[i].y, s.y), 2e-5) << "lane " << i;
        EXPECT_LT(relDiff(got[i].z, s.z), 2e-5) << "lane " << i;
    }
}

}  // namespace
