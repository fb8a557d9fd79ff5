/*
 * Checks the arithmetic behind comparing two images and summarising one, on images small enough to
 * work out by hand. The relative difference and the nearest-rank percentile are tested alone
 * first, since the per-channel results of compareImages are then checked against the same rules.
 * That comparison also gives each pixel its worst channel, which is what the tolerance count is
 * checked with. Values that are not numbers are counted apart from the statistics throughout.
 * Results that are exact in binary are compared with EXPECT_EQ, those that involve rounding with
 * EXPECT_DOUBLE_EQ.
 */
#include "pfmtool/compare.h"
#include "pfmtool/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// A one-channel image. The caller must supply width * height values, as nothing here checks the
// count.
PfmImage grey(int width, int height, std::vector<float> values) {
    return PfmImage{width, height, 1, -1.0, std::move(values)};
}

}  // namespace

TEST(RelativeDifference, IsSymmetricAndBoundedAtTheInfinities) {
    struct Case {
        float a;
        float b;
        double expected;
    };
    // The difference is divided by the larger magnitude: -4 and -3 give 1 / 4 = 0.25, and opposite
    // signs reach at most 2. Two zeros must give 0 rather than 0 / 0. Infinities need results of
    // their own, because infinity over infinity is not a number: 0 when equal, 1 against a finite
    // value, 2 when opposite.
    const Case cases[] = {
        {1.0f, 1.0f, 0.0}, {0.0f, -0.0f, 0.0}, {1.0f, 0.5f, 0.5},    {0.5f, 1.0f, 0.5},
        {1.0f, 0.0f, 1.0}, {1.0f, -1.0f, 2.0}, {-4.0f, -3.0f, 0.25}, {kInf, kInf, 0.0},
        {kInf, 1.0f, 1.0}, {1.0f, -kInf, 1.0}, {kInf, -kInf, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeDifference(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(NearestRank, PicksTheSmallestValueWithTheShareAtOrBelowIt) {
    struct Case {
        int n;  // the values are 1..n, shuffled
        uint64_t num;
        uint64_t den;
        double expected;
    };
    // The rank is n * num / den rounded up, counting from 1. For 1001 values and 999/1000 that is
    // 999.999, so rank 1000; for 1000 values it is exactly 999 and must not be rounded further up.
    const Case cases[] = {
        {1, 1, 2, 1.0},           {1, 999, 1000, 1.0},       {2, 1, 2, 1.0},      {3, 1, 2, 2.0},
        {10, 99, 100, 10.0},      {100, 99, 100, 99.0},      {1000, 1, 2, 500.0}, {1000, 99, 100, 990.0},
        {1000, 999, 1000, 999.0}, {1001, 999, 1000, 1000.0},
    };
    for (const Case& c : cases) {
        std::vector<double> values;
        // 7919 is a prime larger than every n here, so the remainders visit 0 to n - 1 once each,
        // out of order. For n = 10 the values start 1, 10, 9. This shows that the input need not
        // be sorted.
        for (int i = 0; i < c.n; ++i) values.push_back(static_cast<double>((i * 7919) % c.n + 1));
        EXPECT_EQ(nearestRank(values, c.num, c.den), c.expected) << c.num << "/" << c.den << " of 1.." << c.n;
    }
}

// A grey image with known answers: one equal pixel, one pair of zeros
// (left out of the relative statistics) and two different pixels.
TEST(CompareImages, GivesTheKnownStatisticsOfAHandMadePair) {
    // The differing pairs are 2 and 2.5, giving 0.5 / 2.5 = 0.2, and 4 and 3, giving 1 / 4 = 0.25.
    const PfmImage a = grey(4, 1, {1.0f, 2.0f, 0.0f, 4.0f});
    const PfmImage b = grey(4, 1, {1.0f, 2.5f, 0.0f, 3.0f});
    const Comparison c = compareImages(a, b, 0.0);
    const ChannelDifference& d = c.channel[0];
    EXPECT_EQ(c.pixels, 4u);
    EXPECT_EQ(d.differing, 2u);
    EXPECT_EQ(d.nonZero, 3u);
    EXPECT_EQ(d.maxAbsolute, 1.0);
    EXPECT_EQ(d.maxRelative, 0.25);
    // The absolute error is averaged over all four pixels, the relative one only over the three
    // that are not a pair of zeros.
    EXPECT_DOUBLE_EQ(d.rmse, std::sqrt((0.25 + 1.0) / 4.0));
    EXPECT_DOUBLE_EQ(d.relativeRmse, std::sqrt((0.2 * 0.2 + 0.25 * 0.25) / 3.0));
    EXPECT_DOUBLE_EQ(d.median, 0.2);  // of {0, 0.2, 0.25}
    // Three values remain, and 2.97 and 2.997 both round up to rank 3, so both percentiles are the
    // maximum.
    EXPECT_EQ(d.percentile99, 0.25);
    EXPECT_EQ(d.percentile999, 0.25);
    EXPECT_EQ(d.notANumberA, 0u);
    EXPECT_EQ(d.notANumberB, 0u);
    EXPECT_EQ(c.beyondTolerance, 2u);
    const std::vector<double> perPixel = {0.0, 0.5 / 2.5, 0.0, 0.25};
    for (size_t i = 0; i < perPixel.size(); ++i) EXPECT_DOUBLE_EQ(c.pixelRelative[i], perPixel[i]) << "at pixel " << i;
}

// Each channel is measured on its own; a pixel's heat-map value is its
// worst channel.
TEST(CompareImages, KeepsTheChannelsApart) {
    // The values are interleaved by pixel. The two differences sit in different pixels and
    // different channels, so mixing up the pixel and channel index would show.
    const PfmImage a{2, 1, 3, -1.0, {1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f}};
    const PfmImage b{2, 1, 3, -1.0, {1.0f, 0.5f, 1.0f, 2.0f, 2.0f, 1.5f}};
    const Comparison c = compareImages(a, b, 0.0);
    EXPECT_EQ(c.channel[0].differing, 0u);
    EXPECT_EQ(c.channel[1].differing, 1u);
    EXPECT_EQ(c.channel[1].maxRelative, 0.5);
    EXPECT_EQ(c.channel[2].differing, 1u);
    EXPECT_EQ(c.channel[2].maxRelative, 0.25);
    EXPECT_EQ(c.pixelRelative[0], 0.5);
    EXPECT_EQ(c.pixelRelative[1], 0.25);
}

// Values that are not numbers are counted, differ, fail every tolerance
// and stay out of the sums, which would otherwise all be NaN.
TEST(CompareImages, CountsValuesThatAreNotNumbersAndLeavesThemOutOfTheSums) {
    const PfmImage a = grey(4, 1, {kNaN, 1.0f, 2.0f, kNaN});
    const PfmImage b = grey(4, 1, {1.0f, kNaN, 2.0f, kNaN});
    // Relative differences of numbers never exceed 2, so with this tolerance only the pixels that
    // are not numbers can fail.
    const Comparison c = compareImages(a, b, 1e9);
    const ChannelDifference& d = c.channel[0];
    EXPECT_EQ(d.notANumberA, 2u);
    EXPECT_EQ(d.notANumberB, 2u);
    // The last pixel is not a number in both images and still counts as differing.
    EXPECT_EQ(d.differing, 3u);
    // Only the pair of 2s is left for the statistics, which is why the errors below are 0.
    EXPECT_EQ(d.nonZero, 1u);
    EXPECT_EQ(d.rmse, 0.0);
    EXPECT_EQ(d.maxRelative, 0.0);
    EXPECT_EQ(c.beyondTolerance, 3u);
    EXPECT_TRUE(std::isnan(c.pixelRelative[0]));
    EXPECT_EQ(c.pixelRelative[2], 0.0);
}

// The tolerance passes a pixel whose relative difference equals it.
TEST(CompareImages, CountsPixelsPastTheToleranceButNotAtIt) {
    const PfmImage a = grey(3, 1, {1.0f, 4.0f, 8.0f});
    const PfmImage b = grey(3, 1, {0.5f, 3.0f, 8.0f});  // 0.5, 0.25, 0
    struct Case {
        double tolerance;
        uint64_t beyond;
    };
    // The differences 0.5 and 0.25 are exact in binary, so a tolerance can equal them. 0.25 leaves
    // only the first pixel beyond, while 0.2499999 leaves two.
    const Case cases[] = {{0.0, 2}, {0.25, 1}, {0.2499999, 2}, {0.5, 0}, {0.4999999, 1}, {1.0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(compareImages(a, b, c.tolerance).beyondTolerance, c.beyond) << "tolerance " << c.tolerance;
    }
}

TEST(CompareImages, NamesBothShapesWhenTheyDiffer) {
    // All three images have the same width times height, so the pixel count alone cannot tell them
    // apart. An empty string means that the shapes agree.
    const PfmImage a = grey(4, 2, std::vector<float>(8));
    const PfmImage b = grey(2, 4, std::vector<float>(8));
    const PfmImage c{4, 2, 3, -1.0, std::vector<float>(24)};
    EXPECT_EQ(shapeMismatch(a, "a.pfm", a, "b.pfm"), "");
    EXPECT_EQ(shapeMismatch(a, "a.pfm", b, "b.pfm"), "\"a.pfm\" is 4 x 2 grey, \"b.pfm\" is 2 x 4 grey");
    EXPECT_EQ(shapeMismatch(a, "a.pfm", c, "c.pfm"), "\"a.pfm\" is 4 x 2 grey, \"c.pfm\" is 4 x 2 colour");
}

TEST(ImageStats, SummarisesEachChannelAndSkipsValuesThatAreNotNumbers) {
    // Read by channel, red is 1, 3, -2, green has no numbers at all, and blue is -1, 5, 5. The
    // positions reported are pixel indices, not indices into the interleaved values: red's minimum
    // is at pixel 2, although it is value 6.
    const PfmImage image{3, 1, 3, -1.0, {1.0f, kNaN, -1.0f, 3.0f, kNaN, 5.0f, -2.0f, kNaN, 5.0f}};
    const ImageStats s = imageStats(image);
    EXPECT_EQ(s.channels, 3);
    const ChannelStats& red = s.channel[0];
    EXPECT_EQ(red.numbers, 3u);
    EXPECT_EQ(red.minimum, -2.0f);
    EXPECT_EQ(red.minimumPixel, 2u);
    EXPECT_EQ(red.maximum, 3.0f);
    EXPECT_EQ(red.maximumPixel, 1u);
    EXPECT_DOUBLE_EQ(red.mean, 2.0 / 3.0);
    EXPECT_EQ(red.notANumber, 0u);
    // A channel without a single number is checked by its counts only; its minimum, maximum and
    // mean are not relied on.
    EXPECT_EQ(s.channel[1].numbers, 0u);
    EXPECT_EQ(s.channel[1].notANumber, 3u);
    const ChannelStats& blue = s.channel[2];
    EXPECT_EQ(blue.maximum, 5.0f);
    EXPECT_EQ(blue.maximumPixel, 1u) << "the first pixel holding the maximum";
    EXPECT_EQ(blue.mean, 3.0);
}
