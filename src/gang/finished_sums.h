// Per lane, the channel sums of the finished blocks of samples. Each block
// is summed in float in sample order (kSumBlockSamples); its sum joins the
// finished ones in a two-float sum: hi holds the rounded running sum and lo
// the rounding errors, each found exactly (Knuth's two-sum), so the pair
// carries about twice the float's precision, in single precision like the
// rest of the estimator. The scalar estimator combines its blocks by the
// same rule (trace.cpp), so the two back ends still agree.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/lane_mask.h"

#include "common/plain_types.h"

namespace gang {

// a + b = s + e exactly, s the rounded sum (for finite a, b).
GANG_INLINE void twoSum(FloatGang a, FloatGang b, FloatGang& s, FloatGang& e) {
    s = a + b;
    const FloatGang b_part = s - a;
    e = (a - (s - b_part)) + (b - b_part);
}

struct FinishedSums {
    FloatGang hi[3] = {FloatGang(0.0f), FloatGang(0.0f), FloatGang(0.0f)};
    FloatGang lo[3] = {FloatGang(0.0f), FloatGang(0.0f), FloatGang(0.0f)};

    // Adds the lanes' float sums of a finished block to channel k.
    GANG_INLINE void add(int k, FloatGang block) {
        FloatGang e;
        twoSum(hi[k], block, hi[k], e);
        lo[k] = lo[k] + e;
    }

    // Channel k's whole sum rounded to float, with `block` the sums of the
    // block under way. With no finished block, `block` itself: 0 + s = s
    // with the error 0. A sum that has become infinite has no finite error
    // (it is not a number), and the infinite sum is the result.
    GANG_INLINE FloatGang total(int k, FloatGang block) const {
        FloatGang s, e;
        twoSum(hi[k], block, s, e);
        const FloatGang rest = lo[k] + e;
        return select(rest == rest, s + rest, s);
    }
};

// Whether sample `i` begins a new block, after the first.
GANG_INLINE bool beginsSumBlock(int i) { return i > 0 && i % kSumBlockSamples == 0; }

}  // namespace gang
