// Quasi-random sample sequences in gang form: mirrored-digit radical
// inverses with the division by the base done by multiply-high, and the
// uniform mapping of two of them onto the sphere.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/math.h"
#include "gang/scene.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/vec_gang.h"

#include <cstdint>

namespace gang {

// n / B and the weight of the first digit for each base, for 0 <= n < 2^31.
// Quotients by multiply-high: n / B = (n * m) >> (32 + s) with
// m = ceil(2^(32+s) / B) and e = m * B - 2^(32+s) small enough that
// n * e < 2^(32+s) for every such n (e = 1, 1, 5, 1 for B = 3, 5, 7, 11).
template <int B> struct Base;
template <> struct Base<2> {
    static constexpr float kWeight = 0.5f;
    GANG_INLINE static IntGang quotient(IntGang n) { return shiftRightLogical<1>(n); }
};
template <> struct Base<3> {
    static constexpr float kWeight = 0.33333334f;
    GANG_INLINE static IntGang quotient(IntGang n) { return shiftRightLogical<1>(mulHighUnsigned(n, 0xAAAAAAABu)); }
};
template <> struct Base<5> {
    static constexpr float kWeight = 0.2f;
    GANG_INLINE static IntGang quotient(IntGang n) { return shiftRightLogical<2>(mulHighUnsigned(n, 0xCCCCCCCDu)); }
};
template <> struct Base<7> {
    static constexpr float kWeight = 0.14285715f;
    GANG_INLINE static IntGang quotient(IntGang n) { return shiftRightLogical<2>(mulHighUnsigned(n, 0x92492493u)); }
};
template <> struct Base<11> {
    static constexpr float kWeight = 0.09090909f;
    GANG_INLINE static IntGang quotient(IntGang n) { return shiftRightLogical<3>(mulHighUnsigned(n, 0xBA2E8BA3u)); }
};

// The digit sum of a radical inverse in base B, one digit at a time: the
// digits of n taken least significant first, each mirrored (d becomes B - d,
// 0 stays 0) and added with one fused multiply-add, so bases 5, 7 and 11 can
// differ from the scalar sum in the last bit; in bases 2 and 3 every digit
// product is exact. Lanes with n <= 0 and lanes off in `set` have no digits.
// A lane that has run out of digits has rest 0: its digits are 0 from then
// on, and fma(0, w, s) = s keeps its sum.
template <int B> struct DigitSum {
    GANG_INLINE DigitSum(IntGang n, LaneMask set) : rest(onlyWhere(set & (n > IntGang(0)), n)) {}
    GANG_INLINE void addDigit() {
        const IntGang q = Base<B>::quotient(rest);
        const IntGang d = rest - q * IntGang(B);
        const IntGang mirrored = zeroWhere(d == IntGang(0), IntGang(B) - d);
        s = fma(toFloat(mirrored), w, s);
        w = w * FloatGang(Base<B>::kWeight);
        rest = q;
    }
    GANG_INLINE LaneMask hasDigits() const { return rest > IntGang(0); }

    IntGang rest;                   // the digits not yet added
    FloatGang s{0.0f};              // the sum so far
    FloatGang w{Base<B>::kWeight};  // the weight of the next digit
};

// Radical inverse of n in base B in the lanes of `set` (0 in the others and
// for n <= 0): the digit loop runs while some lane of the set still has
// digits.
template <int B> GANG_INLINE FloatGang radicalInverse(IntGang n, LaneMask set) {
    DigitSum<B> sum(n, set);
    while (any(sum.hasDigits())) sum.addDigit();
    return sum.s;
}

// Whether p > radicalInverse<B>(n, set) in each lane of `set` (false in the
// others), the same answer bit for bit, without adding the digits that can
// no longer change it: p <= s is no, p above the bound (s + kSpan w) kMargin
// on what the digits to come can add is yes (docs/precision.md, "The roulette
// decision without every digit"). The loop ends when every lane is decided.
template <int B> GANG_INLINE LaneMask exceedsRadicalInverse(FloatGang p, IntGang n, LaneMask set) {
    // Room for the float rounding of the bound itself and of the sum to come.
    constexpr float kSpan = static_cast<float>(B) * 1.0001f;
    constexpr float kMargin = 1.00001f;
    DigitSum<B> sum(n, set);
    LaneMask open = set;
    LaneMask yes = LaneMask::allOff();
    auto digit = [&] {
        sum.addDigit();
        const FloatGang upper = fma(sum.w, FloatGang(kSpan), sum.s) * FloatGang(kMargin);
        const LaneMask decided = open & ((p <= sum.s) | (p > upper) | ~sum.hasDigits());
        yes |= decided & (p > sum.s);
        open = andNot(open, decided);
    };
    // Three digits without a test, so that for the estimator's gangs
    // (survivors of its cheap test) the loop's first test almost always
    // ends it.
    digit();
    digit();
    digit();
    while (any(open)) digit();
    return yes;
}

// A sum of two values in [0, 1) lies in [0, 2); exactly 1 stays 1 (x - 0
// is x).
GANG_INLINE FloatGang wrapUnit(FloatGang x) { return x - onlyWhere(x > FloatGang(1.0f), FloatGang(1.0f)); }

// Outward normal of the surface point for (u1, u2): cos theta = 1 - 2 u1 is
// uniform, so the points are uniform in area. The y axis is the polar axis.
// theta = 2 acos(sqrt(1 - u1)), whose cosine and sine are 1 - 2 u1 and
// 2 sqrt(u1 (1 - u1)) by the double-angle rules: no arccosine and no sine
// or cosine of theta. (The scalar form rounds theta to float first; this one
// is within a few 1e-7 of the exact point.)
GANG_INLINE VecGang sphereDirection(FloatGang u1, FloatGang u2) {
    const FloatGang phi = u2 * FloatGang(kTwoPi);
    FloatGang sin_phi, cos_phi;
    sincos(phi, sin_phi, cos_phi);
    const FloatGang cos_theta = fnma(FloatGang(2.0f), u1, FloatGang(1.0f));
    const FloatGang sin_theta = FloatGang(2.0f) * sqrt(u1 * (FloatGang(1.0f) - u1));
    return VecGang{sin_theta * cos_phi, cos_theta, sin_theta * sin_phi};
}

}  // namespace gang
