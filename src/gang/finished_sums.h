// Per lane, the channel sums of the finished blocks of samples, in double:
// each block is summed in float in sample order, and its sum is added here
// when the block ends (kSumBlockSamples).
#pragma once

#include "float_gang.h"
#include "gang_inline.h"

#include "plain_types.h"

namespace gang {

struct FinishedSums {
    double value[3][kLanes] = {};

    // Adds the lanes' float sums of a finished block to channel k.
    GANG_INLINE void add(int k, FloatGang block) {
        alignas(32) float s[kLanes];
        store(s, block);
        for (int l = 0; l < kLanes; ++l) value[k][l] = value[k][l] + static_cast<double>(s[l]);
    }

    // Channel k's whole sum, rounded to float, with `block` the sum of the
    // block under way; while there is one block, `block` itself.
    GANG_INLINE FloatGang total(int k, FloatGang block) const {
        alignas(32) float s[kLanes];
        store(s, block);
        for (int l = 0; l < kLanes; ++l) s[l] = static_cast<float>(value[k][l] + static_cast<double>(s[l]));
        return load(s);
    }
};

// Whether sample `i` begins a new block, after the first.
GANG_INLINE bool beginsSumBlock(int i) { return i > 0 && i % kSumBlockSamples == 0; }

}  // namespace gang
