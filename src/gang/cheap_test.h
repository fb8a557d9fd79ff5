// The cheap test: whether the full evaluation may keep a lane's sample,
// decided without the arccosine, the sines and cosines and the exponential.
// It answers no only for a sample that the full evaluation certainly discards
// (unlit, or lost in the roulette), for every material, so the estimate keeps
// its bits; the bounds and margins are in docs/precision.md, "The gang cheap
// test".
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/inline.h"
#include "gang/simd/math.h"
#include "gang/qmc.h"
#include "gang/scene.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/sample_table.h"
#include "gang/simd/vec_gang.h"

#include <array>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

namespace gang {

// The margins: on the estimated cosL (5 times its error), and on the
// roulette's reach and its square, in scene units.
inline constexpr float kUnlitMargin = 1e-4f;
inline constexpr float kReachMargin = 1e-2f;
inline constexpr float kReachSquaredMargin = 1e-2f;
// The margins of liveRows, on top of the test's own: on the cosine of the
// light (kRowUnlitMargin), on the squared distance (absolute, and relative
// to the magnitudes the test adds), on the cosine of the angle between the
// two caps' centres, and on the reach cap's cosine (kRowBetaMargin); and
// the cosine of the light at the nearest direction above which every row
// is kept without a look.
inline constexpr float kRowUnlitMargin = 1e-3f;
inline constexpr float kRowReachAbsolute = 1e-2f;
inline constexpr float kRowReachRelative = 1e-5f;
inline constexpr float kRowCosMargin = 1e-4f;
inline constexpr float kRowBetaMargin = 1e-6f;
inline constexpr float kRowLitSure = 1e-2f;
// Rows are looked at only from this many samples on (below, a call's tests
// cost less than the look), and skipped only when at most this many are
// live.
inline constexpr int kRowsLookedFrom = 2048;
inline constexpr int kRowsSparseAtMost = 60;

// -ln(xi_low) + 1e-4 for the residue r = d0 + 11 d1 of the roulette index,
// infinite where both digits are 0; in double. For the sample table.
inline float lostBeyondOf(int r) {
    const double w = static_cast<double>(Base<11>::kWeight);
    const int m0 = (11 - r % 11) % 11;
    const int m1 = (11 - r / 11) % 11;
    const double xi_low = (m0 * w + m1 * (w * w)) * (1.0 - 1e-6);
    return xi_low > 0.0 ? static_cast<float>(-std::log(xi_low) + 1e-4) : std::numeric_limits<float>::infinity();
}

class CheapTest {
public:
    // The per-pixel terms, for the lanes' exit points x_o and offsets g5.
    GANG_INLINE CheapTest(LaneMask current, const VecGang& centre, const VecGang& x_o, FloatGang g5, IntGang pixel,
                          int samples, float min_sigma_tr, const std::array<float, kRouletteResidues>& lost_beyond) {
        FloatGang s5, c5;
        sincos(g5 * FloatGang(kTwoPi), s5, c5);
        const VecGang to_centre = centre - x_o;
        const VecGang a = to_centre * FloatGang(50.0f);
        const FloatGang Lx(kLightDirXY), Lz(kLightDirZ);
        // Each doubled (exactly), for the half sine of mayContribute.
        light_c_ = FloatGang(2.0f) * fma(c5, Lx, s5 * Lz);
        light_s_ = FloatGang(2.0f) * fms(c5, Lz, s5 * Lx);
        centre_c_ = FloatGang(2.0f) * fma(c5, a.x, s5 * a.z);
        centre_s_ = FloatGang(2.0f) * fms(c5, a.z, s5 * a.x);
        centre_u1_ = FloatGang(-2.0f) * a.y;
        // A lane off in `current` is never lit: its room starts at -infinity.
        lit_base_ =
            select(current, FloatGang(kLightDirXY + kUnlitMargin), FloatGang(-std::numeric_limits<float>::infinity()));
        const FloatGang offset2 = (dot(to_centre, to_centre) + FloatGang(kRadiusSquared)) + a.y;
        // No absorption (min_sigma_tr = 0): every R0 infinite.
        const float inv_sigma = min_sigma_tr > 0.0f ? 1.0f / min_sigma_tr : std::numeric_limits<float>::infinity();
        fillReach(pixel, samples, inv_sigma, lost_beyond);
        for (auto& row : room2_) store(row, load(row) - offset2);
        inv_sigma_ = inv_sigma;
        offset2_ = offset2;
    }

    // The lanes of `current` (as bits) that the full evaluation may keep,
    // for sample i with its u1 and the sample table's cos_g2 and sin_g2: every
    // other lane it would certainly discard. row is i mod 121, or that plus
    // 121 (below 121 + 8), so that the 8 samples of a block read consecutive
    // rows.
    GANG_INLINE uint8_t mayContribute(int row, FloatGang u1, FloatGang cos_g2, FloatGang sin_g2) const {
        const FloatGang half_sin = sqrt(fnma(u1, u1, u1));  // the factor 2 is in the per-pixel terms
        const FloatGang light_h = fma(light_c_, cos_g2, light_s_ * sin_g2);
        const FloatGang centre_h = fma(centre_c_, cos_g2, centre_s_ * sin_g2);
        // cosL + kUnlitMargin, with cos theta L.y = L.y - 2 L.y u1 (L.y = kLightDirXY)
        const FloatGang lit_room = fma(half_sin, light_h, fnma(FloatGang(2.0f * kLightDirXY), u1, lit_base_));
        // reach2 - dist2
        const FloatGang reach_room = fnma(half_sin, centre_h, fnma(u1, centre_u1_, load(room2_[row])));
        // Kept unless certainly unlit (lit_room below 0) or beyond the reach
        // (reach_room below 0): a negative sign in their minimum. A room of
        // exactly 0 is kept, which only adds a full evaluation. Neither room
        // is NaN in a lane of `current` (u1 is in [0, 1] and the per-pixel
        // terms are finite); in the others, whose exit points may be no
        // numbers, min gives its second operand for a NaN: lit_room, -inf.
        return static_cast<uint8_t>(~signBits(min(reach_room, lit_room)));
    }

    // The rows (i mod 121) in which the cheap test may keep a sample in some
    // lane of `current`, for the lanes' exit points x_o as the constructor
    // took them. A row is out when, in every lane, the directions the test
    // may call lit and those it may call within the row's reach lie in two
    // caps of the unit sphere that do not meet: the test then discards
    // every sample of the row, in every lane. The bound and its margins are
    // in docs/precision.md, "Rows that cannot contribute". lost_beyond_dense
    // is the sample table's lostBeyondDense.
    struct LiveRows {
        bool every;  // every sample is to be tested: every row live, or too many
        // Bit t (of 256) is row t mod 121's: 128 consecutive samples from
        // any row on read theirs without a wrap.
        uint64_t repeated[4];

        GANG_INLINE static LiveRows all() {
            return LiveRows{true, {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}}};
        }

        // Bits k = 0 .. 127 (word k / 64): whether row (first + k) mod 121
        // is live, for first below 121.
        GANG_INLINE void window(int first, uint64_t (&out)[2]) const {
            for (int w = 0; w < 2; ++w) {
                const int at = first + 64 * w;
                const int word = at / 64, shift = at % 64;
                out[w] = shift == 0 ? repeated[word] : (repeated[word] >> shift) | (repeated[word + 1] << (64 - shift));
            }
        }
    };
    GANG_INLINE LiveRows liveRows(LaneMask current, const VecGang& centre, const VecGang& x_o,
                                  float lost_beyond_dense) const {
        LiveRows out = LiveRows::all();
        const VecGang a = (centre - x_o) * FloatGang(50.0f);
        const FloatGang A = length(a);
        // L . q, q = -a / |a|: the direction of the sphere's point nearest x_o
        const FloatGang Lq =
            -fma(a.z, FloatGang(kLightDirZ), fma(a.x, FloatGang(kLightDirXY), a.y * FloatGang(kLightDirXY))) / A;
        // A lane whose nearest direction is lit keeps every row.
        if (any(current & (Lq > FloatGang(kRowLitSure)))) return out;
        constexpr float alpha = -(kUnlitMargin + kRowUnlitMargin);
        const float s1 = std::sqrt(1.0f - alpha * alpha);
        // Only lanes of `current` whose |a| is that of a point near the
        // sphere may rule a row out; any other lane of `current` keeps
        // every row, and a lane off in it none.
        const LaneMask may_rule = current & (A > FloatGang(1.0f));
        const LaneMask keep_all = andNot(current, may_rule);
        // The lanes that may keep a sample of a row whose room (n . a <= room
        // for a sample the test keeps) is room2 + a.y.
        const auto keeps = [&](FloatGang room2) __attribute__((always_inline)) {
            const FloatGang room = room2 + a.y;
            const FloatGang magnitude = select(room < FloatGang(0.0f), -room, room) + FloatGang(4.0f) * A;
            // Lowered by kRowBetaMargin, more than its rounding, so that the
            // cap is never taken smaller than it is.
            const FloatGang beta =
                -(room + fma(FloatGang(kRowReachRelative), magnitude, FloatGang(kRowReachAbsolute))) / A -
                FloatGang(kRowBetaMargin);
            const FloatGang c2 = fnma(beta, beta, FloatGang(1.0f));
            const FloatGang s2 = sqrt(onlyWhere(c2 > FloatGang(0.0f), c2));
            // cos(acos alpha + acos beta)
            const FloatGang cos_sum = fms(FloatGang(alpha), beta, FloatGang(s1) * s2);
            const LaneMask apart =
                (beta > FloatGang(1.0f)) | ((beta >= FloatGang(-alpha)) & (Lq + FloatGang(kRowCosMargin) < cos_sum));
            return keep_all | andNot(may_rule, apart);
        };
        // A row of less room is ruled out first: where a lane keeps its row
        // of the reach lostBeyondDense (that row's room2, as the
        // constructor forms it), more than kRowsSparseAtMost rows are live.
        if (any(keeps(FloatGang(reach2Of(lost_beyond_dense, inv_sigma_)) - offset2_))) return out;
        bool live[kRouletteResidues];
        for (int r = 0; r < kRouletteResidues; ++r) live[r] = any(keeps(load(room2_[r])));
        for (int w = 0; w < 4; ++w) out.repeated[w] = 0;
        for (int t = 0; t < 256; ++t) {
            if (live[t % kRouletteResidues]) out.repeated[t / 64] |= uint64_t{1} << (t % 64);
        }
        int live_count = 0;
        for (int r = 0; r < kRouletteResidues; ++r) live_count += live[r] ? 1 : 0;
        // Sample by sample, a live row's test costs more than in the
        // unrolled loop over every sample.
        out.every = live_count > kRowsSparseAtMost;
        return out;
    }

private:
    // The squared reach of a lost-beyond distance: its reach2.
    GANG_INLINE static float reach2Of(float lost_beyond, float inv_sigma) {
        const float reach = lost_beyond * inv_sigma + kReachMargin;
        return reach * reach + kReachSquaredMargin;
    }

    // The squared reach in every lane (the constructor then takes each
    // lane's offset off), as rows indexed by i mod 121: the residue of
    // pixel + i advances with i in every lane alike, so sample i reads its
    // row with one load and no division. kLanes rows more repeat the first
    // ones, so that the 8 samples of a block read rows first .. first + 7
    // without a wrap.
    GANG_INLINE void fillReach(IntGang pixel, int samples, float inv_sigma,
                               const std::array<float, kRouletteResidues>& lost_beyond) {
        constexpr int kRing = kRouletteResidues;
        constexpr int kRows = kRing + kLanes;
        // The squared reach of each residue, repeated so that a lane's first
        // residue (below 121) plus a row (below 129) plus a lane's place in
        // its group of four (below 4) needs no wrap.
        constexpr int kRingLength = kRing + kRows + 3;
        float ring[kRingLength];
        for (int k = 0; k < kRing; ++k) ring[k] = reach2Of(lost_beyond[static_cast<size_t>(k)], inv_sigma);
        for (int k = kRing; k < kRingLength; ++k) ring[k] = ring[k - kRing];

        alignas(32) int32_t p[kLanes];
        store(p, pixel);
        const int limit = std::numeric_limits<int>::max() - (samples > 0 ? samples : 0);
        int start[kLanes];
        bool bounded[kLanes];
        for (int l = 0; l < kLanes; ++l) {
            bounded[l] = p[l] >= 0 && p[l] <= limit;
            start[l] = bounded[l] ? p[l] % kRing : 0;
        }
        // Four lanes of consecutive pixels (a row of a gang in the image)
        // have consecutive residues: their rows are 4-float slices of the
        // ring, copied as one. Other lanes are copied one by one.
        constexpr int kGroup = 4;
        for (int g = 0; g < kLanes; g += kGroup) {
            bool consecutive = true;
            for (int j = 0; j < kGroup; ++j) {
                consecutive = consecutive && bounded[g + j] && start[g + j] == (start[g] + j) % kRing;
            }
            if (consecutive) {
                for (int k = 0; k < kRows; ++k) std::memcpy(&room2_[k][g], &ring[start[g] + k], sizeof(float) * kGroup);
                continue;
            }
            for (int l = g; l < g + kGroup; ++l) {
                for (int k = 0; k < kRows; ++k) {
                    room2_[k][l] = bounded[l] ? ring[start[l] + k] : std::numeric_limits<float>::infinity();
                }
            }
        }
    }

    FloatGang light_c_;    // 2 (c5 L.x + s5 L.z), L the light direction
    FloatGang light_s_;    // 2 (c5 L.z - s5 L.x)
    FloatGang centre_c_;   // 2 (c5 a.x + s5 a.z), a = 50 (centre - x_o)
    FloatGang centre_s_;   // 2 (c5 a.z - s5 a.x)
    FloatGang centre_u1_;  // -2 a.y, with cos theta = 1 - 2 u1 expanded
    FloatGang lit_base_;   // L.y + kUnlitMargin, -infinity in the lanes off
    float inv_sigma_;      // 1 / min_sigma_tr, infinite for none
    FloatGang offset2_;    // |centre - x_o|^2 + 625 + a.y
    // Per row, reach2 - (|centre - x_o|^2 + 625 + a.y): the room left to the
    // sample-dependent part of the squared distance.
    alignas(32) float room2_[kRouletteResidues + kLanes][kLanes];
};

}  // namespace gang
