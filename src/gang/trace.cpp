// The gang estimator. Per sample, the cheap test (gang/cheap_test.h) settles
// most lanes, and where it rules out whole rows of the roulette index in
// every lane, their samples are not visited; the samples that remain wait
// in a queue until 8 of them, from any lanes, fill a gang for the sphere
// point, the lit test, the roulette and, in the lanes it accepts, the
// dipole. Every entry is
// evaluated with exactly the arithmetic of its own lane and added to its own
// pixel's sums in sample order, so the estimate is that of traceReference,
// bit for bit.
#include "gang/trace.h"
#include "gang/trace_bound.h"

#include "gang/cheap_test.h"
#include "gang/finished_sums.h"
#include "gang/simd/float_gang.h"
#include "gang/dipole.h"
#include "gang/fresnel.h"
#include "gang/intersect.h"
#include "gang/model/models.h"
#include "gang/simd/math.h"
#include "gang/qmc.h"
#include "gang/scene.h"
#include "gang/lane_queue.h"
#include "gang/sample_table.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gang {
namespace {

// Samples that may contribute, waiting for the sphere point, the lit test
// and the roulette: u1, and an int with the lane in its low 3 bits and the
// sample's place in the blocks it is read from (Source) above them. g2 is
// read again from those blocks, for all the chunk's gangs of survivors
// before any is evaluated, so that the gathers' latency is not on the
// evaluations' paths.
// The samples of a chunk of 16 blocks are all tested before any is queued,
// and all queued before any is evaluated, so that each loop runs on its own.
// At most 7 entries wait before a chunk and it adds at most 8 per sample;
// the 8 entries after the last are padded: two gangs more than the chunk's
// samples.
enum SurvivorColumn { kU1, kLaneAndPlace };
inline constexpr int kChunkSamples = 16 * kLanes;
inline constexpr int kSurvivorCapacity = (kChunkSamples + 2) * kLanes;
static_assert(kSumBlockSamples % kChunkSamples == 0, "a sum block ends at a chunk's end");
static_assert(kTabledSamples % kChunkSamples == 0 && kTabledSamplesLarge % kChunkSamples == 0 &&
                  kTabledSamplesLargest % kChunkSamples == 0,
              "a chunk is all in the table or all past it");
using Survivors = LaneQueue<kSurvivorCapacity, float, int32_t>;

// The blocks that queued survivors are read from: the table's, where the
// place of sample i is i, or past the table the chunk's own computed blocks,
// where it is i - first (the chunk's first sample).
struct Source {
    const SampleBlock* blocks;
    int first;
};

// A survivor's int, lane + 8 place: its lane, and its place in its Source.
static_assert(kLanes == 8, "the lane takes the low 3 bits of a survivor's int");
GANG_INLINE LaneNumbers survivorPlace(int place) { return LaneNumbers{place * kLanes}; }
GANG_INLINE IntGang laneOf(IntGang entry) { return entry & IntGang(kLanes - 1); }
GANG_INLINE IntGang placeOf(IntGang entry) { return shiftRightLogical<3>(entry); }

// g2 of the samples at `place` in `source`'s blocks: float 32 (place / 8) +
// place % 8 of them.
GANG_INLINE FloatGang gatherG2(const Source& source, IntGang place) {
    static_assert(sizeof(SampleBlock) == 4 * kLanes * sizeof(float) && offsetof(SampleBlock, g2) == 0,
                  "a block is g2, g3, cos_g2 and sin_g2, 8 floats each");
    const IntGang at = shiftLeft<2>(place & IntGang(~(kLanes - 1))) + (place & IntGang(kLanes - 1));
    return gather(source.blocks[0].g2, at);
}

// Per pixel (lane) channel sums of the block of samples under way, updated
// entry by entry in sample order; the finished blocks' beside them.
struct ChannelSums {
    alignas(32) float value[3][kLanes] = {};
    FinishedSums finished;

    // Every entry of the block must have been added.
    GANG_INLINE void endBlock() {
        for (int k = 0; k < 3; ++k) {
            finished.add(k, load(value[k]));
            store(value[k], FloatGang(0.0f));
        }
    }
    GANG_INLINE FloatGang total(int k) const { return finished.total(k, load(value[k])); }
};

// Everything of one call that the queued samples read, per lane.
struct Pixels {
    const Material& m;
    VecGang centre;
    ExitPoint exit;
    IntGang pixel;
    FloatGang g5;  // the pixel's own offset of u2
};

// The dipole for G gangs of survivors, in their accepted lanes: each entry
// with the exit point, normal and sums of its own pixel's lane. A gang of
// survivors goes to the dipole as it is, its rejected lanes given a weight
// and a value of 0: they add +0 to a sum, which leaves it as it is, in sample
// order with the others. The G gangs go through each step side by side, so
// that their dependency chains overlap; a branch is taken when any gang
// needs it, and every lane selects its own result as alone.
template <class Model, int G> GANG_INLINE void evaluateAccepted(const VecGang (&n_i)[G], const FloatGang (&cosL)[G],
                                                                const FloatGang (&dist)[G], const FloatGang (&p_rr)[G],
                                                                const IntGang (&lane)[G], const LaneMask (&accepted)[G],
                                                                const Pixels& px, ChannelSums& sums) {
    alignas(32) float w[G][kLanes];
    alignas(32) int32_t lanes[G][kLanes];
    typename Model::Geometry gm[G];
    for (int g = 0; g < G; ++g) {
        const LightEntry in = enterLight(n_i[g], cosL[g], px.m.refraction, accepted[g]);
        // Light in, over the sampling density and the survival probability.
        store(w[g], onlyWhere(accepted[g], sampleWeight(cosL[g], in.T, p_rr[g], px.m)));
        store(lanes[g], lane[g]);
        const VecGang x_i = fma(FloatGang(sph.rad), n_i[g], px.centre);
        gm[g] = Model::geometry(x_i, n_i[g], in, permute(px.exit.x_o, lane[g]), permute(px.exit.n_o, lane[g]), dist[g]);
    }
    alignas(32) float S[G][3][kLanes];
    for (int k = 0; k < 3; ++k) {
        FloatGang channel[G];
        Model::template values<G>(gm, px.m, k, accepted, channel);
        for (int g = 0; g < G; ++g) store(S[g][k], onlyWhere(accepted[g], channel[g]));
    }
    for (int g = 0; g < G; ++g) {
        for (int e = 0; e < kLanes; ++e) {
            const int l = lanes[g][e];
            // sum + S weight, fused, as in the lane itself (sum + 0 in a rejected lane)
            for (int k = 0; k < 3; ++k) sums.value[k][l] = fmaScalar(S[g][k][e], w[g][e], sums.value[k][l]);
        }
    }
}

// u2 of the 8 survivors from entry `at` on, exactly as the lane forms it:
// its own g5 plus the sample's g2. (A Queue is the Survivors, or the list
// of traceListed: columns read 8 entries at a time by gang<C>.)
template <class Queue>
GANG_INLINE FloatGang survivorU2(const Pixels& px, const Queue& sv, const Source& source, int at) {
    const IntGang entry = sv.template gang<kLaneAndPlace>(at);
    return wrapUnit(permute(px.g5, laneOf(entry)) + gatherG2(source, placeOf(entry)));
}

// G gangs of survivors from entry `at` on, min(8 G, size) of them, with
// their u2, in full: the sphere point, the lit test, the roulette and the
// dipole exactly as a lane computes them.
// The G gangs go through each step side by side, so that their dependency
// chains, long for the instructions on them, overlap.
template <class Model, int G, class Queue>
GANG_INLINE void evaluateSurvivors(const Pixels& px, const Queue& sv, const Source& source, int size, int at,
                                   const FloatGang (&u2)[G], ChannelSums& sums) {
    IntGang lane[G], sample[G];
    VecGang n_i[G];
    FloatGang cosL[G];
    LaneMask lit[G];
    bool any_lit = false;
    for (int g = 0; g < G; ++g) {
        const IntGang entry = sv.template gang<kLaneAndPlace>(at + g * kLanes);
        lane[g] = laneOf(entry);
        sample[g] = IntGang(source.first) + placeOf(entry);
        n_i[g] = sphereDirection(sv.template gang<kU1>(at + g * kLanes), u2[g]);
        cosL[g] = fma(n_i[g].z, FloatGang(kLightDirZ),
                      fma(n_i[g].x, FloatGang(kLightDirXY), n_i[g].y * FloatGang(kLightDirXY)));
        lit[g] = firstLanes(size - g * kLanes) & (cosL[g] > FloatGang(0.0f));
        any_lit = any_lit || any(lit[g]);
    }
    if (!any_lit) return;
    // Russian roulette on distance: survives with probability p_rr.
    FloatGang dist[G], p_rr[G];
    for (int g = 0; g < G; ++g) {
        const VecGang x_i = fma(FloatGang(sph.rad), n_i[g], px.centre);
        dist[g] = length(x_i - permute(px.exit.x_o, lane[g]));
        p_rr[g] = exp(-(dist[g] * FloatGang(px.m.min_sigma_tr)));
    }
    LaneMask accepted[G];
    bool any_accepted = false;
    for (int g = 0; g < G; ++g) {
        // p_rr > radicalInverse(pixel + i, 11); the index wraps, as the scalar sum does
        accepted[g] = exceedsRadicalInverse<11>(p_rr[g], permute(px.pixel, lane[g]) + sample[g], lit[g]);
        any_accepted = any_accepted || any(accepted[g]);
    }
    if (any_accepted) evaluateAccepted<Model, G>(n_i, cosL, dist, p_rr, lane, accepted, px, sums);
}

// The last survivors of a block, fewer than 8: once per block of
// kSumBlockSamples samples (or per chunk past the table), so out of line,
// where its code does not crowd trace's sample loop.
template <class Model> [[gnu::noinline]] void evaluateLastSurvivors(const Pixels& px, const Survivors& survivors,
                                                                    const Source& source, int waiting,
                                                                    ChannelSums& sums) {
    const FloatGang u2[1] = {survivorU2(px, survivors, source, 0)};
    evaluateSurvivors<Model, 1>(px, survivors, source, waiting, 0, u2, sums);
}

// The cheap test of the samples of live rows among the `count` of a chunk
// from `chunk_place` in `source` on, the first in row `ring_first`: their
// u1 and lanes as the chunk's loop sets them. The others are left as they
// are (0). Out of line: it serves the calls whose rows are not all live,
// and its code would crowd the loop of the others.
static_assert(kChunkSamples == 128, "a chunk's samples are the 128 bits of a window of rows");
[[gnu::noinline]] void testLiveRows(const CheapTest& cheap, const CheapTest::LiveRows& live_rows, FloatGang g7,
                                    const Source& source, int chunk_place, int count, int ring_first,
                                    float (&tested_u1)[kChunkSamples][kLanes], uint8_t (&tested)[kChunkSamples]) {
    uint64_t live[2];
    live_rows.window(ring_first, live);
    if (count < 64) live[0] &= (uint64_t{1} << count) - 1;
    if (count < 128) live[1] &= count <= 64 ? 0 : (uint64_t{1} << (count - 64)) - 1;
    for (int w = 0; w < 2; ++w) {
        for (uint64_t some = live[w]; some != 0; some &= some - 1) {
            const int k = 64 * w + std::countr_zero(some);
            const int place = chunk_place + k;
            const SampleBlock& blk = source.blocks[place / kLanes];
            const int j = place % kLanes;
            const int row = ring_first + k;  // below 121 + 128
            const FloatGang u1 = wrapUnit(g7 + FloatGang(blk.g3[j]));
            store(tested_u1[k], u1);
            tested[k] = cheap.mayContribute(row >= kRouletteResidues ? row - kRouletteResidues : row, u1,
                                            FloatGang(blk.cos_g2[j]), FloatGang(blk.sin_g2[j]));
        }
    }
}

template <class Model>
VecGang traceWith(const RayGang& ray, IntGang pixel, int samples, const Material& m, LaneMask mask) {
    FloatGang t;
    const LaneMask current = mask & intersectSphere(ray, t);
    if (none(current)) return VecGang{};
    const ExitPoint exit = exitPoint(ray, t, m.refraction, current);

    // The pixel's own offsets: the same at every sample.
    const FloatGang g5 = radicalInverse<5>(pixel, current);
    const FloatGang g7 = radicalInverse<7>(pixel, current);
    const Pixels px{m, broadcast(sph.p), exit, pixel, g5};
    const SampleTable& table = sampleTable(samples);
    const CheapTest cheap(current, px.centre, exit.x_o, g5, pixel, samples, m.min_sigma_tr, table.lostBeyond);
    int ring_first = 0;  // first mod 121, the cheap test's row of the first sample of a block
    // The rows in which some lane may keep a sample: a sample of any other
    // row is one the cheap test discards in every lane, so it is not tested.
    const CheapTest::LiveRows live_rows = samples >= kRowsLookedFrom
                                              ? cheap.liveRows(current, px.centre, exit.x_o, table.lostBeyondDense)
                                              : CheapTest::LiveRows::all();

    ChannelSums sums;
    Survivors survivors;
    int waiting = 0;  // entries in survivors
    // A chunk past the table computes its blocks here, with the same
    // arithmetic; its survivors are all evaluated before the next chunk
    // overwrites them.
    SampleBlock computed[kChunkSamples / kLanes];
    // The samples of a block are tested without a branch between them, so
    // that their dependency chains overlap (unrolled by 2, not by 8: eight
    // chains at once do not fit the registers). The count of a block is
    // samples - first, taken before first could pass the largest int; first
    // is a multiple of 8 inside the loop.
    for (int first = 0; first < samples;) {
        const int chunk_end = samples - first > kChunkSamples ? first + kChunkSamples : samples;
        const bool tabled = first < table.samples;
        const Source source{tabled ? table.blocks : computed, tabled ? 0 : first};
        // Each sample's u1 and, as bits, its lanes that may contribute.
        alignas(32) float tested_u1[kChunkSamples][kLanes];
        // (All zeroed first: the last chunk may test fewer blocks. A loop
        // over the rest only would be a call of memset.)
        alignas(32) uint8_t tested[kChunkSamples] = {};
        const int chunk_first = first;
        if (!live_rows.every) {
            // Only the samples of live rows are tested, found from the
            // rows' bits; the others stay 0, as their test would leave them.
            if (!tabled) {
                for (int b = first; b < chunk_end; b += kLanes)
                    computed[(b - first) / kLanes] = sampleBlock(b, samples);
            }
            const int count = chunk_end - chunk_first;
            testLiveRows(cheap, live_rows, g7, source, chunk_first - source.first, count, ring_first, tested_u1,
                         tested);
            ring_first = (ring_first + count) % kRouletteResidues;
            first = chunk_end;
        }
        while (first < chunk_end) {
            const int place = first - source.first;  // below 2^20
            const SampleBlock* blk = &source.blocks[place / kLanes];
            if (!tabled) computed[place / kLanes] = sampleBlock(first, samples);
            const int n = samples - first < kLanes ? samples - first : kLanes;
            const int k = first - chunk_first;
#pragma GCC unroll 2
            for (int j = 0; j < kLanes; ++j) {
                const FloatGang u1 = wrapUnit(g7 + FloatGang(blk->g3[j]));
                store(tested_u1[k + j], u1);
                tested[k + j] =
                    cheap.mayContribute(ring_first + j, u1, FloatGang(blk->cos_g2[j]), FloatGang(blk->sin_g2[j]));
            }
            if (n < kLanes) {
                // Samples past the last (in the last block) have no lane.
                uint64_t block_bytes;
                std::memcpy(&block_bytes, &tested[k], sizeof block_bytes);
                block_bytes &= (uint64_t{1} << (8 * n)) - 1;
                std::memcpy(&tested[k], &block_bytes, sizeof block_bytes);
            }
            ring_first = ring_first + kLanes >= kRouletteResidues ? ring_first + kLanes - kRouletteResidues
                                                                  : ring_first + kLanes;
            first = samples - first > kLanes ? first + kLanes : samples;
        }
        // Queued in sample order, visiting only the samples with a lane to
        // queue: most have none, and an append of none costs as much as any.
        const int chunk_place = chunk_first - source.first;
        for (int q = 0; q < kChunkSamples; q += 64) {
            for (uint64_t some = nonzeroBytes64(&tested[q]); some != 0; some &= some - 1) {
                const int k = q + std::countr_zero(some);
                waiting =
                    survivors.append(waiting, uint32_t{tested[k]}, load(tested_u1[k]), survivorPlace(chunk_place + k));
            }
        }
        survivors.padAfter(waiting);
        if (waiting >= kLanes) {
            alignas(32) float u2[kSurvivorCapacity];
            int at = 0;
            for (; waiting - at >= kLanes; at += kLanes) store(&u2[at], survivorU2(px, survivors, source, at));
            for (at = 0; waiting - at >= 2 * kLanes; at += 2 * kLanes) {
                const FloatGang pair[2] = {load(&u2[at]), load(&u2[at + kLanes])};
                evaluateSurvivors<Model, 2>(px, survivors, source, 2 * kLanes, at, pair, sums);
            }
            if (waiting - at >= kLanes) {
                const FloatGang one[1] = {load(&u2[at])};
                evaluateSurvivors<Model, 1>(px, survivors, source, kLanes, at, one, sums);
                at += kLanes;
            }
            survivors.dropBefore(at);
            waiting -= at;
        }
        // The float sums of a block of kSumBlockSamples samples (and of the
        // call) are complete only once every queued sample of it has been
        // evaluated; and the survivors of a computed chunk, or of the table's
        // last, before their blocks go.
        const bool sum_block_ends = first == samples || beginsSumBlock(first);
        if (waiting > 0 && (sum_block_ends || first >= table.samples)) {
            evaluateLastSurvivors<Model>(px, survivors, source, waiting, sums);
            waiting = 0;
        }
        if (sum_block_ends && first < samples) sums.endBlock();
    }

    const FloatGang N(static_cast<float>(samples));
    const FloatGang T_o = exit.T_o;
    const VecGang L{(T_o * sums.total(0)) / N, (T_o * sums.total(1)) / N, (T_o * sums.total(2)) / N};
    return select(current, L, VecGang{});
}

// The columns of a ContributingSamples list, padded with 8 entries of 0.
struct ListedColumns {
    const float* u1;
    const int32_t* lane_and_place;
    template <int C> GANG_INLINE auto gang(int at) const {
        if constexpr (C == kU1) {
            return loadUnaligned(u1 + at);
        } else {
            return loadUnaligned(lane_and_place + at);
        }
    }
};

// The pixels' terms as traceWith forms them; false where no lane hits.
struct ListedCall {
    LaneMask current;
    ExitPoint exit;
    FloatGang g5, g7;
};
GANG_INLINE bool listedCall(const RayGang& ray, IntGang pixel, const Material& m, LaneMask mask, ListedCall& out) {
    FloatGang t;
    out.current = mask & intersectSphere(ray, t);
    if (none(out.current)) return false;
    out.exit = exitPoint(ray, t, m.refraction, out.current);
    out.g5 = radicalInverse<5>(pixel, out.current);
    out.g7 = radicalInverse<7>(pixel, out.current);
    return true;
}

template <class Model> VecGang traceListedWith(const RayGang& ray, IntGang pixel, int samples, const Material& m,
                                               LaneMask mask, const ContributingSamples& list) {
    ListedCall call;
    if (!listedCall(ray, pixel, m, mask, call)) return VecGang{};
    const Pixels px{m, broadcast(sph.p), call.exit, pixel, call.g5};
    const Source source{sampleTable(samples).blocks, 0};
    const ListedColumns columns{list.u1.data(), list.lane_and_place.data()};
    const int size = static_cast<int>(list.u1.size()) - kLanes;
    ChannelSums sums;
    int at = 0;
    for (; size - at >= 2 * kLanes; at += 2 * kLanes) {
        const FloatGang pair[2] = {survivorU2(px, columns, source, at), survivorU2(px, columns, source, at + kLanes)};
        evaluateSurvivors<Model, 2>(px, columns, source, 2 * kLanes, at, pair, sums);
    }
    for (; at < size; at += kLanes) {
        const FloatGang one[1] = {survivorU2(px, columns, source, at)};
        evaluateSurvivors<Model, 1>(px, columns, source, size - at, at, one, sums);
    }
    const FloatGang N(static_cast<float>(samples));
    const FloatGang T_o = call.exit.T_o;
    const VecGang L{(T_o * sums.total(0)) / N, (T_o * sums.total(1)) / N, (T_o * sums.total(2)) / N};
    return select(call.current, L, VecGang{});
}

}  // namespace

int listContributingInto(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask, float* u1s,
                         int32_t* lane_and_place) {
    const Material m(c);
    int n = 0;
    ListedCall call;
    if (listedCall(ray, pixel, m, mask, call)) {
        const SampleTable& table = sampleTable(samples);
        alignas(32) float u1_lanes[kLanes];
        for (int i = 0; i < samples; ++i) {
            const SampleBlock& blk = table.blocks[i / kLanes];
            const int j = i % kLanes;
            // Each lane's sample as evaluateSurvivors takes it.
            const FloatGang u1 = wrapUnit(call.g7 + FloatGang(blk.g3[j]));
            const FloatGang u2 = wrapUnit(call.g5 + FloatGang(blk.g2[j]));
            const VecGang n_i = sphereDirection(u1, u2);
            const FloatGang cosL =
                fma(n_i.z, FloatGang(kLightDirZ), fma(n_i.x, FloatGang(kLightDirXY), n_i.y * FloatGang(kLightDirXY)));
            const LaneMask lit = call.current & (cosL > FloatGang(0.0f));
            const VecGang x_i = fma(FloatGang(sph.rad), n_i, broadcast(sph.p));
            const FloatGang p_rr = exp(-(length(x_i - call.exit.x_o) * FloatGang(m.min_sigma_tr)));
            const uint32_t accepted = bits(exceedsRadicalInverse<11>(p_rr, pixel + IntGang(i), lit));
            store(u1_lanes, u1);
            for (int l = 0; l < kLanes; ++l) {
                if (((accepted >> l) & 1u) == 0) continue;
                u1s[n] = u1_lanes[l];
                lane_and_place[n] = l + kLanes * i;
                ++n;
            }
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        u1s[n + l] = 0.0f;
        lane_and_place[n + l] = 0;
    }
    return n;
}

VecGang traceListed(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask,
                    const ContributingSamples& list) {
    const Material m(c);
    return withModelOf(
        c.model, [&](auto model) { return traceListedWith<decltype(model)>(ray, pixel, samples, m, mask, list); });
}

// The model is chosen once per call, outside the sample loop.
VecGang trace(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask) {
    const Material m(c);
    return withModelOf(c.model, [&](auto model) { return traceWith<decltype(model)>(ray, pixel, samples, m, mask); });
}

}  // namespace gang
