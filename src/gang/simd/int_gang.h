// IntGang: 8 signed 32-bit lanes in one AVX2 register. Addition,
// subtraction and multiplication wrap (two's complement, no undefined
// behaviour); division by the radical-inverse bases is by multiply-high.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/lane_mask.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace gang {

class IntGang {
public:
    // --- construction
    IntGang() : v_(_mm256_setzero_si256()) {}
    explicit IntGang(int32_t s) : v_(_mm256_set1_epi32(s)) {}  // broadcast
    explicit IntGang(__m256i raw) : v_(raw) {}
    GANG_INLINE static IntGang lanes(int32_t l0, int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                                     int32_t l7) {
        return IntGang(_mm256_setr_epi32(l0, l1, l2, l3, l4, l5, l6, l7));
    }
    // 0, 1, ..., 7
    GANG_INLINE static IntGang laneIndex() { return IntGang(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }

    // --- the raw register (the one accessor)
    GANG_INLINE __m256i raw() const { return v_; }

private:
    __m256i v_;
};

// --- load/store (p 32-byte aligned)
GANG_INLINE IntGang load(const int32_t* p) { return IntGang(_mm256_load_si256(reinterpret_cast<const __m256i*>(p))); }
GANG_INLINE void store(int32_t* p, IntGang a) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), a.raw()); }
GANG_INLINE IntGang loadUnaligned(const int32_t* p) {
    return IntGang(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
GANG_INLINE void storeUnaligned(int32_t* p, IntGang a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.raw()); }

// --- conversions
GANG_INLINE FloatGang toFloat(IntGang a) { return FloatGang(_mm256_cvtepi32_ps(a.raw())); }
// Truncation toward zero; lanes out of range become INT32_MIN.
GANG_INLINE IntGang truncToInt(FloatGang a) { return IntGang(_mm256_cvttps_epi32(a.raw())); }
GANG_INLINE IntGang asInt(FloatGang a) { return IntGang(_mm256_castps_si256(a.raw())); }
GANG_INLINE FloatGang asFloat(IntGang a) { return FloatGang(_mm256_castsi256_ps(a.raw())); }

// --- arithmetic (wrapping)
GANG_INLINE IntGang operator+(IntGang a, IntGang b) { return IntGang(_mm256_add_epi32(a.raw(), b.raw())); }
GANG_INLINE IntGang operator-(IntGang a, IntGang b) { return IntGang(_mm256_sub_epi32(a.raw(), b.raw())); }
GANG_INLINE IntGang operator*(IntGang a, IntGang b) { return IntGang(_mm256_mullo_epi32(a.raw(), b.raw())); }
GANG_INLINE IntGang operator&(IntGang a, IntGang b) { return IntGang(_mm256_and_si256(a.raw(), b.raw())); }
GANG_INLINE IntGang operator^(IntGang a, IntGang b) { return IntGang(_mm256_xor_si256(a.raw(), b.raw())); }
// Lane i of the result is lane idx[i] of a (idx in 0..7): a gather across lanes.
GANG_INLINE FloatGang permute(FloatGang a, IntGang idx) {
    return FloatGang(_mm256_permutevar8x32_ps(a.raw(), idx.raw()));
}
GANG_INLINE IntGang permute(IntGang a, IntGang idx) { return IntGang(_mm256_permutevar8x32_epi32(a.raw(), idx.raw())); }
// Lane i of the result is base[idx[i]]: a gather from memory.
GANG_INLINE FloatGang gather(const float* base, IntGang idx) {
    return FloatGang(_mm256_i32gather_ps(base, idx.raw(), sizeof(float)));
}
// Per-lane logical right shift by s[i] bits.
GANG_INLINE IntGang shiftRightLogical(IntGang a, IntGang s) { return IntGang(_mm256_srlv_epi32(a.raw(), s.raw())); }
template <int S> GANG_INLINE IntGang shiftLeft(IntGang a) { return IntGang(_mm256_slli_epi32(a.raw(), S)); }
// Logical: zeros come in from the top.
template <int S> GANG_INLINE IntGang shiftRightLogical(IntGang a) { return IntGang(_mm256_srli_epi32(a.raw(), S)); }

// High 32 bits of the unsigned 64-bit product of each lane with m. AVX2
// multiplies only the even lanes 32 x 32 -> 64, so the odd lanes go
// through a second multiply after a shift and the halves are blended.
GANG_INLINE IntGang mulHighUnsigned(IntGang a, uint32_t m) {
    const __m256i mm = _mm256_set1_epi32(static_cast<int32_t>(m));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a.raw(), mm), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a.raw(), 32), mm);
    return IntGang(_mm256_blend_epi32(even, odd, 0xAA));
}

// --- comparisons returning a mask (integers have no NaN rule)
GANG_INLINE LaneMask operator==(IntGang a, IntGang b) { return LaneMask(_mm256_cmpeq_epi32(a.raw(), b.raw())); }
GANG_INLINE LaneMask operator>(IntGang a, IntGang b) { return LaneMask(_mm256_cmpgt_epi32(a.raw(), b.raw())); }
GANG_INLINE LaneMask operator<(IntGang a, IntGang b) { return LaneMask(_mm256_cmpgt_epi32(b.raw(), a.raw())); }

// Lanes 0 .. n-1 on, the others off (none for n <= 0, all for n >= 8).
GANG_INLINE LaneMask firstLanes(int n) { return IntGang::laneIndex() < IntGang(n); }

// --- select: lanes of a where m is on, else lanes of b
GANG_INLINE IntGang select(LaneMask m, IntGang a, IntGang b) {
    return IntGang(
        _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(b.raw()), _mm256_castsi256_ps(a.raw()), m.raw())));
}
// Lanes of a where m is on (onlyWhere) or off (zeroWhere), else 0, as for FloatGang.
GANG_INLINE IntGang onlyWhere(LaneMask m, IntGang a) {
    return IntGang(_mm256_and_si256(_mm256_castps_si256(m.raw()), a.raw()));
}
GANG_INLINE IntGang zeroWhere(LaneMask m, IntGang a) {
    return IntGang(_mm256_andnot_si256(_mm256_castps_si256(m.raw()), a.raw()));
}

// --- reductions: through the masks of the comparisons.

// The indices of the lanes on in m, in increasing order, packed into the
// first count(m) lanes (the rest 0): permute() with these moves the lanes
// that are on to the front. From a table of 256 entries, 4 bits per index.
namespace detail {
constexpr std::array<uint32_t, 256> makePackTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t m = 0; m < 256; ++m) {
        uint32_t packed = 0;
        int k = 0;
        for (uint32_t lane = 0; lane < 8; ++lane) {
            if ((m >> lane) & 1u) packed |= lane << (4 * k++);
        }
        t[m] = packed;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kPackTable = makePackTable();
}  // namespace detail

// The same for the lanes whose bits are set in `on` (below 256).
GANG_INLINE IntGang packedLaneIndices(uint32_t on) {
    const IntGang packed(static_cast<int32_t>(detail::kPackTable[on]));
    return shiftRightLogical(packed, IntGang::lanes(0, 4, 8, 12, 16, 20, 24, 28)) & IntGang(0xF);
}
GANG_INLINE IntGang packedLaneIndices(LaneMask m) { return packedLaneIndices(bits(m)); }

}  // namespace gang
