/*
 * Fills a heap-allocated table once: sample blocks first, then each residue's roulette distance,
 * from which the dense threshold is picked.
 */
#include "gang/sample_table.h"

#include "gang/cheap_test.h"

#include <algorithm>
#include <array>
#include <functional>

namespace gang {

const SampleTable* buildSampleTable(int samples) {
    const size_t n = static_cast<size_t>(samples / kLanes);
    SampleBlock* blocks = new SampleBlock[n];
    // For 8192 samples, 1024 blocks, the last starting at sample 8184.
    for (size_t b = 0; b < n; ++b) blocks[b] = sampleBlock(static_cast<int>(b) * kLanes, samples);
    SampleTable* t = new SampleTable{samples, blocks, {}, 0.0f};
    for (int r = 0; r < kRouletteResidues; ++r) t->lostBeyond[static_cast<size_t>(r)] = lostBeyondOf(r);
    // Sorts a copy, since lostBeyond is indexed by residue and must keep that order.
    std::array<float, kRouletteResidues> sorted = t->lostBeyond;
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    t->lostBeyondDense = sorted[kRowsSparseAtMost];
    return t;
}

}  // namespace gang
