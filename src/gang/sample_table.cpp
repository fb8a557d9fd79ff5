#include "sample_table.h"

#include "early_discard.h"

namespace gang {

SampleTable buildSampleTable() {
    SampleTable t;
    for (size_t b = 0; b < t.blocks.size(); ++b)
        t.blocks[b] = sampleBlock(static_cast<int>(b) * kLanes, kTabledSamples);
    for (int r = 0; r < kRouletteResidues; ++r) t.lostBeyond[static_cast<size_t>(r)] = lostBeyond(r);
    return t;
}

}  // namespace gang
