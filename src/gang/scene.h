// The scene as the gang estimator sees it: the shared literals
// (common/scene_constants.h) and its own single-precision constants, the
// sampling density among them. (The scalar side's globals are not read from
// gang code.)
#pragma once

#include "common/plain_types.h"
#include "common/scene_constants.h"

#include <bit>
#include <cstdint>

namespace gang {

inline constexpr float kPi = 3.14159265f;  // pi rounded to float

inline constexpr Sphere sph = kSceneSphere;
inline constexpr float kRadiusSquared = sph.rad * sph.rad;  // 625, exact

// 1 / (4 pi r^2) for points uniform on the sphere, in float: one unit in the
// last place below the host's double-precision quotient.
inline constexpr float samplePDF = 1.0f / (4.0f * kPi * sph.rad * sph.rad);
static_assert(std::bit_cast<uint32_t>(samplePDF) == 0x39058243u);

// The light direction, the no-hit limit and the near push: the same floats
// as the scalar side's, in common/scene_constants.h.
inline constexpr float kHitEpsilon = 1e-4f;  // a hit must lie farther than this, in float

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kFourPi = 12.566371f;
inline constexpr float kLightFactor = 1.5f;  // times 4 pi, for every accepted sample
// 1 / (4 pi^2) with pi in float.
inline constexpr float kInvFourPiSquared = 1.0f / (4.0f * kPi * kPi);
static_assert(std::bit_cast<uint32_t>(kInvFourPiSquared) == 0x3ccf817au);

}  // namespace gang
