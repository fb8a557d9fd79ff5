// The cheap test: which samples the full evaluation would certainly discard,
// decided without the arccosine, the sines and cosines and the exponential,
// so that only the others go on to the full evaluation.
//
// The estimate. In exact arithmetic cos theta = 1 - 2 u1, sin theta =
// 2 sqrt(u1 (1 - u1)), and phi = 2 pi (g5 + g2) up to a whole turn, whose
// cosine and sine follow from those of 2 pi g5 (per pixel) and 2 pi g2 (per
// sample, from the sample table) by the angle-sum rule. The normal n enters
// only through dot products, whose x and z parts are sin theta times
// cos phi a + sin phi b = cos_g2 (c5 a + s5 b) + sin_g2 (c5 b - s5 a): per-pixel
// terms times the sample's cos_g2 and sin_g2. The full evaluation forms cos
// theta by the same expression (sphereDirection) and sin theta as
// 2 sqrt(u1 (1 - u1)), where the estimate takes 2 sqrt(u1 - u1^2) in one
// fused step (within 1e-7 relative of it); so the point built from these
// differs from its point only through that and phi: the angle-sum rule
// against the sine and cosine of the rounded 2 pi (g5 + g2), a few 1e-7.
// The bounds used below, cosL within 2e-5 of the full one and the distance
// within 5e-4, hold with room to spare, at every u1.
//
// Unlit: an estimated cosL below -kUnlitMargin (1e-4, 5 times its error)
// is unlit in the full evaluation too. The margin is added inside the
// estimate (L.y + kUnlitMargin, rounded once: 3e-8 more).
//
// Lost in the roulette: the roulette number xi = radicalInverse(n, 11) of
// n = pixel + i is at least the sum of its first two digits' terms,
// xi_low = m(d0) w + m(d1) w^2 with w = 0.09090909, d0 = n mod 11,
// d1 = (n / 11) mod 11 and m(d) = (11 - d) mod 11 (the float sum rounds by
// less than the 1e-6 taken off xi_low). A sample is lost whenever
// exp(-min_sigma_tr dist) <= xi, so certainly when min_sigma_tr dist >=
// -ln(xi_low) + 1e-4, the 1e-4 covering the roundings of the exponential and
// of the product (a few 1e-7, relative, and lostBeyond is below 4.9):
// lostBeyond(n mod 121). A residue whose two digits are 0 bounds nothing
// (infinite reach), and so does a lane whose pixel + i could be 0 or less for
// some sample (pixel < 0, or pixel + samples past the largest int). That is
// the distance R0 = lostBeyond / min_sigma_tr, for the call's material. R0 is
// taken as lostBeyond times the float reciprocal of min_sigma_tr, two
// roundings, within 1.2e-7 relative of the exact quotient: where a skip is
// possible at all (R0 below 51, as reach2 must stay below 2600) that is less
// than 6.1e-6, inside kReachMargin below.
//
// The squared distance is compared with reach2 = (R0 + kReachMargin)^2 +
// kReachSquaredMargin, so neither a square root nor an exponential is
// needed. It is |centre + 25 n - x_o|^2 = |centre - x_o|^2 + 625 + 50 n .
// (centre - x_o) for |n| = 1; the estimate's |n| and roundings (terms up to
// 1250 in size) move it by less than 2e-3, its sin theta (above) by 1.1e-4
// more; cos theta a.y, taken as a.y - 2 a.y u1 with a.y in the per-pixel
// offset, adds one rounding of 2.4e-4 at most (terms up to 5000, as the
// offset is taken off reach2 first, one more rounding of 1.2e-4, so that
// the test is the sign of the room left); and reach2's own roundings
// (5e-7 relative) less than 1.3e-3 wherever reach2 is below 2600, past the
// largest squared distance 2500. kReachSquaredMargin (1e-2) is more than
// those 3.8e-3, so an estimate at or beyond reach2 puts the estimated point
// farther than R0 + kReachMargin, and the full one farther than R0 +
// kReachMargin - 5e-4 > R0 (kReachMargin is 1e-2, 20 times the distance
// error): lost. Both margins are in scene units and hold for every
// min_sigma_tr: a strong absorber's R0 near 0 as much as a faint one's, and
// spectralon's min_sigma_tr = 0, whose R0 is infinite, so nothing is
// discarded by distance. (Without the
// squared margin the distance margin alone needs R0 >= 0.11, which a
// material with min_sigma_tr above 0.08 per unit breaks at the residues of
// largest xi_low.)
//
// So a discarded sample is one the full evaluation would discard, every
// other sample takes the full evaluation, and the estimate keeps its bits,
// whatever the material.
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
#include <cmath>
#include <cstring>
#include <limits>

namespace gang {

inline constexpr float kUnlitMargin = 1e-4f;
inline constexpr float kReachMargin = 1e-2f;
inline constexpr float kReachSquaredMargin = 1e-2f;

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

private:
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
        for (int k = 0; k < kRing; ++k) {
            const float reach = lost_beyond[static_cast<size_t>(k)] * inv_sigma + kReachMargin;
            ring[k] = reach * reach + kReachSquaredMargin;
        }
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
    // Per row, reach2 - (|centre - x_o|^2 + 625 + a.y): the room left to the
    // sample-dependent part of the squared distance.
    alignas(32) float room2_[kRouletteResidues + kLanes][kLanes];
};

}  // namespace gang
