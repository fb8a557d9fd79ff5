// Block sums and the whole sum each back end must make of them: the same
// table for the scalar and the gang estimator, which combine blocks by one
// rule.
#pragma once

#include <cmath>
#include <limits>
#include <vector>

namespace sum_block_cases {

struct Case {
    const char* what;
    std::vector<float> blocks;  // each block's float sum, in order
    float whole;                // the whole sum, rounded to float
};

inline std::vector<Case> cases() {
    std::vector<Case> c = {
        // One block: the block's own float sum, bit for bit.
        {"one block", {0.1f}, 0.1f},
        {"one block of 0", {0.0f}, 0.0f},
        // A float sum of these would stay at 2^25 (each 1 is half a unit in
        // its last place and rounds away); the two-float sum keeps them.
        {"ones after 2^25", {33554432.0f, 1, 1, 1, 1, 1, 1, 1, 1}, 33554440.0f},
        {"ones after 2^24", {16777216.0f, 1, 1, 1, 1}, 16777220.0f},
        {"infinite block", {std::numeric_limits<float>::infinity(), 1.0f}, std::numeric_limits<float>::infinity()},
    };
    // Many equal blocks: the correctly rounded sum.
    Case many{"1000 blocks of 0.1", std::vector<float>(1000, 0.1f), 0.0f};
    double exact = 0.0;
    for (float b : many.blocks) exact += b;
    many.whole = static_cast<float>(exact);
    c.push_back(many);
    return c;
}

// The NaN case is checked by its own: NaN compares unequal.
inline std::vector<float> notANumberBlocks() { return {1.0f, std::nanf(""), 2.0f}; }

}  // namespace sum_block_cases
