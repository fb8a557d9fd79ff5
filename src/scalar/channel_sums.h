// A scalar pixel's three channel sums: float within each block of
// kSumBlockSamples samples, in sample order, and the finished blocks in a
// two-float sum. The gang estimator combines its blocks by the same rule
// (gang/finished_sums.h).
#pragma once

#include "common/plain_types.h"

// a + b = s + e exactly, s the rounded sum (Knuth's two-sum, for finite a, b).
inline void twoSum(float a, float b, float& s, float& e) {
    s = a + b;
    const float b_part = s - a;
    e = (a - (s - b_part)) + (b - b_part);
}

// A pixel's channel sums: the current block's in float, sample by sample
// (kSumBlockSamples), and the finished blocks' in a two-float sum, hi the
// rounded running sum and lo its rounding errors, about twice the float's
// precision. The gang estimator combines its blocks by the same rule.
struct ChannelSums {
    float block[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    float lo[3] = {0.0f, 0.0f, 0.0f};

    // Called before sample i: a block ends at every multiple of the block size.
    void beginSample(int i) {
        if (i == 0 || i % kSumBlockSamples != 0) return;
        for (int k = 0; k < 3; ++k) {
            float e;
            twoSum(hi[k], block[k], hi[k], e);
            lo[k] = lo[k] + e;
            block[k] = 0.0f;
        }
    }
    void add(int k, float term) { block[k] = block[k] + term; }
    // The whole sum rounded to float: with one block the block's sum itself
    // (0 + s = s with the error 0). A sum that has become infinite has no
    // finite error, and the infinite sum is the result.
    float total(int k) const {
        float s, e;
        twoSum(hi[k], block[k], s, e);
        const float rest = lo[k] + e;
        return rest == rest ? s + rest : s;
    }
};
