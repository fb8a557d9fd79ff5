// The bound of the gang estimator's speed, for the benchmark: the
// lane-samples that contribute (lit and accepted by the roulette), found
// beforehand, and evaluated alone with the estimator's own survivor code.
// What the estimator spends beyond this is what finding them costs.
#pragma once

#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/ray_gang.h"
#include "gang/simd/vec_gang.h"

#include "common/plain_types.h"

#include <cstdint>
#include <vector>

namespace gang {

// The contributing lane-samples of one call, in sample order, each with the
// lane's u1 and its lane + 8 * sample; 8 entries of 0 after the last.
struct ContributingSamples {
    std::vector<float> u1;
    std::vector<int32_t> lane_and_place;
};

// For a call of trace() with these arguments, samples from 1 to
// kSumBlockSamples (one block of sums): writes the n contributing
// lane-samples and 8 zero entries after them into arrays of at least
// 8 * samples + 8 entries, and returns n. The estimator's object calls no
// library function, so the caller owns the storage.
int listContributingInto(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask, float* u1,
                         int32_t* lane_and_place);

// The same, in vectors of the right size; for the benchmark, which compiles it.
inline ContributingSamples listContributing(const RayGang& ray, IntGang pixel, int samples, const constants& c,
                                            LaneMask mask) {
    const size_t room = 8 * static_cast<size_t>(samples) + 8;
    ContributingSamples list{std::vector<float>(room), std::vector<int32_t>(room)};
    const int n = listContributingInto(ray, pixel, samples, c, mask, list.u1.data(), list.lane_and_place.data());
    list.u1.resize(static_cast<size_t>(n) + 8);
    list.lane_and_place.resize(static_cast<size_t>(n) + 8);
    return list;
}

// The estimate of trace() from the listed samples alone: the same bits,
// since a lane trace() rejects adds +0 to its sums.
VecGang traceListed(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask,
                    const ContributingSamples& list);

}  // namespace gang
