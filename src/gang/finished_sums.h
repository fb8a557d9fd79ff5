// Per lane, the channel sums of the finished blocks of samples, in double:
// each block is summed in float in sample order, and its sum is added here
// when the block ends (kSumBlockSamples). The double arithmetic lives in
// finished_sums.cpp, out of the estimator's own code, which stays in single
// precision; it runs once per block and once per call past the first block.
#pragma once

#include "float_gang.h"
#include "gang_inline.h"

#include "plain_types.h"

namespace gang {

struct FinishedSums {
    double value[3][kLanes] = {};

    // Adds the lanes' float sums of a finished block to channel k.
    void add(int k, const float block[kLanes]);
    // Replaces the sums of the block under way by channel k's whole sums,
    // rounded to float.
    void total(int k, float block[kLanes]) const;
};

// Whether sample `i` begins a new block, after the first.
GANG_INLINE bool beginsSumBlock(int i) { return i > 0 && i % kSumBlockSamples == 0; }

// Whether a call of `samples` samples has more than one block. With one, the
// whole sum is the block's float sum itself (float(0.0 + s) = s), and the
// double sums are not needed.
GANG_INLINE bool hasFinishedBlocks(int samples) { return samples > kSumBlockSamples; }

}  // namespace gang
