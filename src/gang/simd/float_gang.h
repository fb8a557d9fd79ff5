// FloatGang: 8 single-precision lanes in one AVX2 register. Every operator
// is one instruction, correctly rounded; fused forms are written out.
#pragma once

#include "gang/simd/lane_mask.h"

#include <immintrin.h>

namespace gang {

class FloatGang {
public:
    // --- construction
    FloatGang() : v_(_mm256_setzero_ps()) {}
    explicit FloatGang(float s) : v_(_mm256_set1_ps(s)) {}  // broadcast
    explicit FloatGang(__m256 raw) : v_(raw) {}

    // --- the raw register (the one accessor)
    GANG_INLINE __m256 raw() const { return v_; }

private:
    __m256 v_;
};

// --- load/store (p 32-byte aligned)
GANG_INLINE FloatGang load(const float* p) { return FloatGang(_mm256_load_ps(p)); }
GANG_INLINE void store(float* p, FloatGang a) { _mm256_store_ps(p, a.raw()); }
GANG_INLINE FloatGang loadUnaligned(const float* p) { return FloatGang(_mm256_loadu_ps(p)); }
GANG_INLINE void storeUnaligned(float* p, FloatGang a) { _mm256_storeu_ps(p, a.raw()); }

// --- arithmetic
GANG_INLINE FloatGang operator+(FloatGang a, FloatGang b) { return FloatGang(_mm256_add_ps(a.raw(), b.raw())); }
GANG_INLINE FloatGang operator-(FloatGang a, FloatGang b) { return FloatGang(_mm256_sub_ps(a.raw(), b.raw())); }
GANG_INLINE FloatGang operator*(FloatGang a, FloatGang b) { return FloatGang(_mm256_mul_ps(a.raw(), b.raw())); }
GANG_INLINE FloatGang operator/(FloatGang a, FloatGang b) { return FloatGang(_mm256_div_ps(a.raw(), b.raw())); }
// Flips the sign bit only: -0 for 0, NaN stays NaN.
GANG_INLINE FloatGang operator-(FloatGang a) { return FloatGang(_mm256_xor_ps(a.raw(), _mm256_set1_ps(-0.0f))); }
GANG_INLINE FloatGang sqrt(FloatGang a) { return FloatGang(_mm256_sqrt_ps(a.raw())); }
// The smaller of a and b; b where either is not a number.
GANG_INLINE FloatGang min(FloatGang a, FloatGang b) { return FloatGang(_mm256_min_ps(a.raw(), b.raw())); }
// Bit i set where lane i's sign bit is (negative numbers, -0, some NaNs).
GANG_INLINE uint32_t signBits(FloatGang a) { return static_cast<uint32_t>(_mm256_movemask_ps(a.raw())); }
// Nearest integer value, ties to even, whatever the rounding mode.
GANG_INLINE FloatGang roundNearest(FloatGang a) {
    return FloatGang(_mm256_round_ps(a.raw(), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// --- fused forms: one rounding
GANG_INLINE FloatGang fma(FloatGang a, FloatGang b, FloatGang c) {  // a*b + c
    return FloatGang(_mm256_fmadd_ps(a.raw(), b.raw(), c.raw()));
}
GANG_INLINE FloatGang fms(FloatGang a, FloatGang b, FloatGang c) {  // a*b - c
    return FloatGang(_mm256_fmsub_ps(a.raw(), b.raw(), c.raw()));
}
GANG_INLINE FloatGang fnma(FloatGang a, FloatGang b, FloatGang c) {  // c - a*b
    return FloatGang(_mm256_fnmadd_ps(a.raw(), b.raw(), c.raw()));
}

// The same fused step on one float, for the work that is done lane by lane.
// The builtin is the one instruction where FMA is enabled (as for every gang
// source; check-isa finds no call); _mm_fmadd_ss on _mm_set_ss operands
// would add two moves per step to zero the upper lanes.
GANG_INLINE float fmaScalar(float a, float b, float c) {  // a*b + c
    return __builtin_fmaf(a, b, c);
}

// --- comparisons returning a mask
// <, <=, >, >= and == are the ordered forms: false in a lane where either
// operand is NaN. != is its complement: true on NaN. So "unless x > 0"
// includes NaN lanes, and select(x >= 0, x, 0) sends NaN to 0.
GANG_INLINE LaneMask operator<(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_LT_OQ));
}
GANG_INLINE LaneMask operator<=(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_LE_OQ));
}
GANG_INLINE LaneMask operator>(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_GT_OQ));
}
GANG_INLINE LaneMask operator>=(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_GE_OQ));
}
GANG_INLINE LaneMask operator==(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_EQ_OQ));
}
GANG_INLINE LaneMask operator!=(FloatGang a, FloatGang b) {
    return LaneMask(_mm256_cmp_ps(a.raw(), b.raw(), _CMP_NEQ_UQ));
}

// --- select: lanes of a where m is on, else lanes of b
GANG_INLINE FloatGang select(LaneMask m, FloatGang a, FloatGang b) {
    return FloatGang(_mm256_blendv_ps(b.raw(), a.raw(), m.raw()));
}
// Lanes of a where m is on (onlyWhere) or off (zeroWhere), else +0: one
// bitwise step, where a blend takes a slot of the multiply-add pipes.
GANG_INLINE FloatGang onlyWhere(LaneMask m, FloatGang a) { return FloatGang(_mm256_and_ps(m.raw(), a.raw())); }
GANG_INLINE FloatGang zeroWhere(LaneMask m, FloatGang a) { return FloatGang(_mm256_andnot_ps(m.raw(), a.raw())); }

// --- reductions: none; a FloatGang is reduced through the masks of its comparisons.

// One Horner helper for every polynomial: c0 + x*(c1 + x*(c2 + ...)), each
// step one fused multiply-add. Coefficients lowest degree first.
GANG_INLINE FloatGang horner(FloatGang, float c0) { return FloatGang(c0); }
template <class... Rest> GANG_INLINE FloatGang horner(FloatGang x, float c0, float c1, Rest... rest) {
    return fma(horner(x, c1, rest...), x, FloatGang(c0));
}

}  // namespace gang
