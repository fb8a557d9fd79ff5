#include "scalar/camera.h"
#include "scalar/scene.h"
#include "support/test_util.h"
#include "scalar/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

Ray straightDown() { return Ray{make_vec(50.0f, 35.0f, 290.0f), make_vec(0.0f, 0.0f, -1.0f)}; }

}  // namespace

TEST(Trace, WorkedExample) {
    struct Case {
        int samples;
        float r, g, b;
    } cases[] = {
        {1, 5.87507f, 3.94587f, 0.220855f},
        // Sample 1 is unlit, so two samples give half of one.
        {2, 2.93753f, 1.97293f, 0.110428f},
    };
    for (const Case& c : cases) {
        const Vec v = traceReference(straightDown(), 0, c.samples, Constants);
        EXPECT_TRUE(closeTo(v.x, c.r, 2e-5)) << c.samples << ": " << v.x;
        EXPECT_TRUE(closeTo(v.y, c.g, 2e-5)) << c.samples << ": " << v.y;
        EXPECT_TRUE(closeTo(v.z, c.b, 2e-5)) << c.samples << ": " << v.z;
        EXPECT_EQ(v.w, 0.0f);
    }
}

TEST(Trace, HitDistanceOfTheWorkedExample) {
    float t = 0.0f;
    ASSERT_TRUE(intersectSphere(straightDown(), t));
    EXPECT_EQ(t, 205.0f);
}

TEST(Trace, MissesAndStartsInside) {
    struct Case {
        const char* name;
        Ray ray;
        bool hits;
        float t;
    } cases[] = {
        {"passes beside", Ray{make_vec(100.0f, 35.0f, 290.0f), make_vec(0.0f, 0.0f, -1.0f)}, false, 0.0f},
        {"points away", Ray{make_vec(50.0f, 35.0f, 290.0f), make_vec(0.0f, 0.0f, 1.0f)}, false, 0.0f},
        {"from the centre", Ray{sph.p, make_vec(0.0f, 0.0f, 1.0f)}, true, 25.0f},
        // On the surface the near root is 0, not beyond the epsilon: the far side counts.
        {"from the surface", Ray{make_vec(50.0f, 35.0f, 85.0f), make_vec(0.0f, 0.0f, -1.0f)}, true, 50.0f},
    };
    for (const Case& c : cases) {
        float t = -1.0f;
        EXPECT_EQ(intersectSphere(c.ray, t), c.hits) << c.name;
        if (c.hits) {
            EXPECT_EQ(t, c.t) << c.name;
        } else {
            const Vec v = traceReference(c.ray, 7, 4, Constants);
            expectSameBits(v, make_vec(0.0f, 0.0f, 0.0f), c.name);
            EXPECT_EQ(v.w, 0.0f);
        }
    }
}

TEST(Trace, NoSamples) {
    // 0 samples divides 0 by 0; a negative count gives signed zeros.
    const Vec zero = traceReference(straightDown(), 0, 0, Constants);
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
    const Vec negative = traceReference(straightDown(), 0, -3, Constants);
    EXPECT_EQ(negative.x, 0.0f);
    EXPECT_TRUE(std::signbit(negative.x));
}

// The fast form must give the reference's bits: on camera rays across the
// image, at sample counts below and above the table's reach, with and
// without the table's cells.
TEST(Trace, TabledFormMatchesReferenceBitForBit) {
    const Camera camera = makeCamera();
    struct Case {
        int samples, tabled;
    } cases[] = {{1, 1}, {37, 37}, {64, 16}, {40, 0}, {2048, 2048}, {1000, 700}};
    for (const Case& c : cases) {
        const SampleTable table(c.samples, c.tabled, Constants);  // the path beyond the table too
        for (int y = 40; y < 512; y += 53) {
            for (int x = 3; x < 512; x += 61) {
                const Ray ray = primaryRay(camera, columnOffset(x, 512), rowOffset(y, 512));
                const int index = y * 512 + x;
                const Vec a = traceReference(ray, index, c.samples, Constants);
                const Vec b = trace(ray, index, c.samples, table);
                expectSameBits(b, a, "pixel " + std::to_string(index) + " samples " + std::to_string(c.samples));
            }
        }
    }
}

// Every pixel of the image, so that samples close to the lit boundary, where
// the fast form must fall back to the full evaluation, are among them.
TEST(Trace, TabledFormMatchesReferenceOverTheWholeImage) {
    const Camera camera = makeCamera();
    constexpr int kSamples = 8;
    const SampleTable table(kSamples, Constants);
    int differing = 0;
    for (int y = 0; y < 512; ++y) {
        const float b = rowOffset(y, 512);
        for (int x = 0; x < 512; ++x) {
            const Ray ray = primaryRay(camera, columnOffset(x, 512), b);
            const int index = y * 512 + x;
            const Vec a = traceReference(ray, index, kSamples, Constants);
            const Vec f = trace(ray, index, kSamples, table);
            if (bitsOf(a.x) != bitsOf(f.x) || bitsOf(a.y) != bitsOf(f.y) || bitsOf(a.z) != bitsOf(f.z)) {
                if (++differing < 5) ADD_FAILURE() << "pixel " << index << " differs";
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// Indices past the image's roulette table, and ones whose sum with the sample
// index wraps below zero, take the computed path and agree with it.
TEST(Trace, TabledFormMatchesReferenceBeyondItsTable) {
    const Ray ray = primaryRay(makeCamera(), columnOffset(250, 512), rowOffset(260, 512));
    constexpr int kSamples = 24;
    const SampleTable table(kSamples, Constants);
    for (int index : {262143, 262144 + 5, 2147483647 - 10}) {
        const Vec a = traceReference(ray, index, kSamples, Constants);
        const Vec b = trace(ray, index, kSamples, table);
        expectSameBits(b, a, "pixel " + std::to_string(index));
    }
}

// Past the first block of samples the float sums of the blocks are added in
// double; both forms must end the blocks at the same samples. The tabled
// form reads the table up to its end and computes the rest.
TEST(Trace, TabledFormMatchesReferencePastTheFirstSumBlock) {
    const Camera camera = makeCamera();
    constexpr int kSamples = kSumBlockSamples + 21;
    const SampleTable table(kSamples, Constants);
    for (int x : {180, 256, 330}) {
        const Ray ray = primaryRay(camera, columnOffset(x, 512), rowOffset(240, 512));
        const int index = 240 * 512 + x;
        const Vec reference = traceReference(ray, index, kSamples, Constants);
        ASSERT_GT(reference.x, 0.0f) << "pixel " << index << " must see the sphere";
        expectSameBits(trace(ray, index, kSamples, table), reference, "pixel " + std::to_string(index));
    }
}
