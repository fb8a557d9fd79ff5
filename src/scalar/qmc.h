// Quasi-random sample sequences: mirrored-digit radical inverses and the
// uniform mapping of two of them onto the sphere.
#pragma once

#include "scalar/scene.h"
#include "scalar/vec.h"

#include <cmath>
#include <cstdint>

// Float weight of the first digit in base B: the literal nearest 1/B. Later
// weights are successive float products of it, not exact powers.
template <unsigned B> constexpr float digitWeight();
template <> constexpr float digitWeight<2>() { return 0.5f; }
template <> constexpr float digitWeight<3>() { return 0.33333334f; }
template <> constexpr float digitWeight<5>() { return 0.2f; }
template <> constexpr float digitWeight<7>() { return 0.14285715f; }
template <> constexpr float digitWeight<11>() { return 0.09090909f; }

// Radical inverse of n in base B with mirrored digits (d becomes B - d, 0
// stays 0), least significant digit first. 0 for n <= 0.
template <unsigned B> inline float radicalInverse(int n) {
    if (n <= 0) return 0.0f;
    const float weight = digitWeight<B>();
    float w = weight;
    float s = 0.0f;
    uint32_t u = static_cast<uint32_t>(n);
    do {
        const uint32_t d = u % B;
        const uint32_t mirrored = (B - d) % B;
        s = s + static_cast<float>(mirrored) * w;
        w = w * weight;
        u /= B;
    } while (u != 0);
    return s;
}

// A sum of two values in [0, 1) lies in [0, 2); exactly 1 stays 1.
inline float wrapUnit(float x) { return x > 1.0f ? x - 1.0f : x; }

// Pixel and sample index add as 32-bit integers that wrap.
inline int wrappingAdd(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Outward normal of the surface point for (u1, u2): cos theta = 1 - 2 u1 is
// uniform, so the points are uniform in area. The y axis is the polar axis.
inline Vec sphereDirection(float u1, float u2) {
    const float phi = static_cast<float>(wide(u2) * kTwoPi);
    const float theta = static_cast<float>(2.0 * std::acos(std::sqrt(1.0 - wide(u1))));
    float sin_phi, cos_phi, sin_theta, cos_theta;
    sincosf(phi, &sin_phi, &cos_phi);
    sincosf(theta, &sin_theta, &cos_theta);
    return make_vec(sin_theta * cos_phi, cos_theta, sin_theta * sin_phi);
}
