// Single-precision elementary functions of the gang estimator: inline
// polynomials, no branches, no library calls, no double precision.
// Errors are measured against double-precision references at every float
// argument of the stated range (tests/gang/gang_math_test.cpp).
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"

namespace gang {

// ---------------------------------------------------------------------------
// sin(x) and cos(x) together
//   Domain:  [0, 2 pi] (the reduction stays accurate a little beyond).
//   Method:  x = j * (pi/2) + r with j the nearest integer to x * 2/pi and
//            pi/2 rounded to float (1.57079637), r = x - j * (pi/2) in one
//            fused step; Taylor polynomials on |r| <= pi/4 (sine to r^9,
//            cosine to r^10, truncation below 2e-9); the quadrant j mod 4
//            swaps the two and sets their signs.
//   Error:   max absolute 1.9e-7 for either: up to 4 * 4.4e-8 comes from
//            pi/2 rounded to float (its error times j), the rest from rounding.
GANG_INLINE void sincos(FloatGang x, FloatGang& sin_x, FloatGang& cos_x) {
    constexpr float kTwoOverPi = 0.636619772f;
    constexpr float kHalfPi = 1.57079637f;  // pi/2 rounded to float
    const FloatGang j = roundNearest(x * FloatGang(kTwoOverPi));
    const FloatGang r = fnma(j, FloatGang(kHalfPi), x);
    const FloatGang r2 = r * r;
    const FloatGang s = fma(r * r2, horner(r2, -1.0f / 6.0f, 1.0f / 120.0f, -1.0f / 5040.0f, 1.0f / 362880.0f), r);
    const FloatGang c = horner(r2, 1.0f, -0.5f, 1.0f / 24.0f, -1.0f / 720.0f, 1.0f / 40320.0f, -1.0f / 3628800.0f);

    // Quadrant q = j mod 4: sin x = (s, c, -s, -c)[q], cos x = (c, -s, -c, s)[q].
    const IntGang q = truncToInt(j);
    const LaneMask swap = (q & IntGang(1)) == IntGang(1);
    const IntGang sin_sign = shiftLeft<30>(q & IntGang(2));                 // bit 1 of q to the sign bit
    const IntGang cos_sign = shiftLeft<30>((q + IntGang(1)) & IntGang(2));  // bit 1 of q + 1
    sin_x = asFloat(asInt(select(swap, c, s)) ^ sin_sign);
    cos_x = asFloat(asInt(select(swap, s, c)) ^ cos_sign);
}

// ---------------------------------------------------------------------------
// exp(x)
//   Domain:  x <= 0 (NaN gives NaN).
//   Method:  x = j * ln2 + r with j the nearest integer to x / ln2 and ln2 in
//            two parts (Cody and Waite), each subtraction fused; Taylor
//            polynomial of degree 7 on |r| <= ln2/2 (truncation 5e-9
//            relative); 2^j built in the exponent field.
//   Underflow: results below 2^-126 are returned as 0: every x below
//            -87.33654 (ln 2^-126 = -87.3365448 rounded up to a float),
//            so no subnormal and no wrapped exponent is ever produced.
//   Error:   max 0.94 units in the last place of the double result.
GANG_INLINE FloatGang exp(FloatGang x) {
    constexpr float kLog2e = 1.44269502f;
    constexpr float kLn2Hi = 0.693147182f;      // ln 2 rounded to float
    constexpr float kLn2Lo = -1.90465421e-09f;  // ln 2 - kLn2Hi
    constexpr float kSmallest = -87.3365402f;   // smallest x with exp(x) >= 2^-126
    const FloatGang j = roundNearest(x * FloatGang(kLog2e));
    const FloatGang r = fnma(j, FloatGang(kLn2Lo), fnma(j, FloatGang(kLn2Hi), x));
    const FloatGang p =
        horner(r, 1.0f, 1.0f, 1.0f / 2.0f, 1.0f / 6.0f, 1.0f / 24.0f, 1.0f / 120.0f, 1.0f / 720.0f, 1.0f / 5040.0f);
    // 2^j for j >= -126: the biased exponent j + 127 in bits 23 to 30. Lanes
    // with smaller j give wrapped bits here and are replaced by 0 below.
    const FloatGang scale = asFloat(shiftLeft<23>(truncToInt(j) + IntGang(127)));
    return zeroWhere(x < FloatGang(kSmallest), p * scale);
}

// ---------------------------------------------------------------------------
// expm1(x) = exp(x) - 1
//   Domain:  x <= 0.
//   Method:  for x > -1/2 the Taylor polynomial x (1 + x/2 + ... + x^8/9!)
//            (truncation below 3e-10 relative), else exp(x) - 1, whose
//            result is at least 0.39 in magnitude, so the subtraction
//            loses under 2 bits.
//   Error:   a few units in the last place.
GANG_INLINE FloatGang expm1(FloatGang x) {
    const FloatGang series = x * horner(x, 1.0f, 1.0f / 2.0f, 1.0f / 6.0f, 1.0f / 24.0f, 1.0f / 120.0f, 1.0f / 720.0f,
                                        1.0f / 5040.0f, 1.0f / 40320.0f, 1.0f / 362880.0f);
    return select(x > FloatGang(-0.5f), series, exp(x) - FloatGang(1.0f));
}

}  // namespace gang
