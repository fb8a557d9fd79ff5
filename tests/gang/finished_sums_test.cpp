#include "gang/finished_sums.h"

#include "support/sum_block_cases.h"
#include "support/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The gang's whole sums of the given blocks in every lane, channel 0.
gang_test::Lanes wholeSums(const std::vector<float>& blocks) {
    gang::FinishedSums finished;
    for (size_t b = 0; b + 1 < blocks.size(); ++b) finished.add(0, gang::FloatGang(blocks[b]));
    return gang_test::lanesOf(finished.total(0, gang::FloatGang(blocks.back())));
}

TEST(FinishedSums, BlocksCombineAsTheScalarSumsDo) {
    // The same table as the scalar sums' test: the same rule in both.
    for (const sum_block_cases::Case& c : sum_block_cases::cases()) {
        const gang_test::Lanes got = wholeSums(c.blocks);
        for (size_t l = 0; l < got.size(); ++l)
            EXPECT_EQ(std::memcmp(&got[l], &c.whole, sizeof c.whole), 0)
                << c.what << ", lane " << l << ": " << got[l] << " against " << c.whole;
    }
    for (float v : wholeSums(sum_block_cases::notANumberBlocks())) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
