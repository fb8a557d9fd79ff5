// What every call of the estimator reads and none changes: the sample's own
// radical inverses, 8 samples to a block, and the roulette's lost-beyond
// distances, built once per process.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/math.h"
#include "gang/qmc.h"
#include "gang/scene.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"

#include <array>

namespace gang {

// The sample's own radical inverses are the same in every lane and every
// call: those of 8 consecutive samples, one per lane, with the cosine and
// sine of 2 pi g2 for the cheap test. Lanes past the sample count are 0.
struct SampleBlock {
    alignas(32) float g2[kLanes];
    alignas(32) float g3[kLanes];
    alignas(32) float cos_g2[kLanes];
    alignas(32) float sin_g2[kLanes];
};

// Samples first .. first + 7, of `samples` in all.
GANG_INLINE SampleBlock sampleBlock(int first, int samples) {
    const IntGang block = IntGang(first) + IntGang::laneIndex();
    const LaneMask drawn = block < IntGang(samples);
    const FloatGang g2 = radicalInverse<2>(block, drawn);
    FloatGang sin_g2, cos_g2;
    sincos(g2 * FloatGang(kTwoPi), sin_g2, cos_g2);
    SampleBlock b;
    store(b.g2, g2);
    store(b.g3, radicalInverse<3>(block, drawn));
    store(b.cos_g2, cos_g2);
    store(b.sin_g2, sin_g2);
    return b;
}

// The residues of a roulette index modulo 11^2: its first two base-11 digits.
inline constexpr int kRouletteResidues = 121;

// The blocks of the first samples of a call, built by sampleBlock itself,
// so a tabled block and a computed one hold the same bits in every sample
// they share; the lanes of a tabled block are all drawn, and those past a
// call's sample count are never read for it. Read in order by every call.
// Three sizes, each built by the first call that needs it: the default
// count (128 KiB), 2^16 samples (1 MiB) and 2^20 (8 MiB). Past 2^20 the
// blocks are computed per call, by the same sampleBlock.
inline constexpr int kTabledSamples = 8192;
inline constexpr int kTabledSamplesLarge = 1 << 16;
inline constexpr int kTabledSamplesLargest = 1 << 20;
struct SampleTable {
    int samples;                // blocks of samples 0 .. samples - 1
    const SampleBlock* blocks;  // samples / 8 of them
    // Per residue r of the roulette index, the distance in units of
    // 1 / min_sigma_tr beyond which a sample is lost (gang/cheap_test.h).
    std::array<float, kRouletteResidues> lostBeyond;
    // The (kRowsSparseAtMost + 1)-th largest of them: a lane whose row of
    // this reach may keep a sample has more live rows than the skip of
    // rows pays for (CheapTest::liveRows).
    float lostBeyondDense;
};

// Builds the table of the first `samples` samples, a multiple of 8
// (sample_table.cpp, where the logarithms are taken). It is never freed.
const SampleTable* buildSampleTable(int samples);

// The smallest table that holds a call of `samples` samples (the largest for
// more), built by the first call that needs it, safely for threads (function-
// local statics, trivially destructible).
GANG_INLINE const SampleTable& sampleTable(int samples) {
    if (samples <= kTabledSamples) {
        static const SampleTable* const table = buildSampleTable(kTabledSamples);
        return *table;
    }
    if (samples <= kTabledSamplesLarge) {
        static const SampleTable* const table = buildSampleTable(kTabledSamplesLarge);
        return *table;
    }
    static const SampleTable* const table = buildSampleTable(kTabledSamplesLargest);
    return *table;
}

}  // namespace gang
