#include "scalar/channel_sums.h"

#include "support/sum_block_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The scalar sums of the given blocks, each block one term in channel 0.
float wholeSum(const std::vector<float>& blocks) {
    ChannelSums sums;
    for (size_t b = 0; b < blocks.size(); ++b) {
        sums.beginSample(static_cast<int>(b) * kSumBlockSamples);
        sums.add(0, blocks[b]);
    }
    return sums.total(0);
}

TEST(ChannelSums, BlocksCombineWithoutLosingWhatAFloatSumLoses) {
    for (const sum_block_cases::Case& c : sum_block_cases::cases()) {
        const float got = wholeSum(c.blocks);
        EXPECT_EQ(std::memcmp(&got, &c.whole, sizeof got), 0) << c.what << ": " << got << " against " << c.whole;
    }
    EXPECT_TRUE(std::isnan(wholeSum(sum_block_cases::notANumberBlocks())));
}

TEST(ChannelSums, TermsWithinABlockAddAsAFloatSum) {
    // Within a block the terms are added in float, in order, as a plain sum.
    ChannelSums sums;
    float plain = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        sums.beginSample(i);
        const float term = 0.1f + static_cast<float>(i % 7) * 1e-3f;
        sums.add(1, term);
        plain = plain + term;
    }
    const float got = sums.total(1);
    EXPECT_EQ(std::memcmp(&got, &plain, sizeof got), 0) << got << " against " << plain;
}

}  // namespace
