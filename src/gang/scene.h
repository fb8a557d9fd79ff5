// The scene as the gang estimator sees it: its own read-only copies of the
// sphere and the sampling density, and its single-precision constants.
// (The host globals are not read from gang code.)
#pragma once

#include "common/plain_types.h"

#include <bit>
#include <cstdint>

namespace gang {

inline constexpr float kPi = 3.14159265f;  // pi rounded to float

inline constexpr Sphere sph{25.0f, Vec{50.0f, 35.0f, 60.0f, 0.0f}};
inline constexpr float kRadiusSquared = 625.0f;

// 1 / (4 pi r^2) for points uniform on the sphere, in float: one unit in the
// last place below the host's double-precision quotient.
inline constexpr float samplePDF = 1.0f / (4.0f * kPi * 25.0f * 25.0f);
static_assert(std::bit_cast<uint32_t>(samplePDF) == 0x39058243u);

// Unit vector toward the light, (2/3, 2/3, -1/3).
inline constexpr float kLightDirXY = 0.6666667f;
inline constexpr float kLightDirZ = -0.33333334f;

inline constexpr float kHitEpsilon = 1e-4f;  // a hit must lie farther than this
inline constexpr float kNoHitLimit = 1e20f;  // ... and nearer than this

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kFourPi = 12.566371f;
inline constexpr float kLightFactor = 1.5f;  // times 4 pi, for every accepted sample
// 1 / (4 pi^2) with pi in float.
inline constexpr float kInvFourPiSquared = 1.0f / (4.0f * kPi * kPi);
static_assert(std::bit_cast<uint32_t>(kInvFourPiSquared) == 0x3ccf817au);

}  // namespace gang
