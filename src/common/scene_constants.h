// The scene's literals that both back ends read with the same float value:
// plain constexpr data, one home for each. A value that the two sides hold in
// their own precision stays with its side (scalar/scene.h, gang/scene.h):
// the hit epsilon and the multiples of pi, double on the scalar side and
// float on the gang's, and samplePDF, whose float differs between them in
// the last bit on purpose.
#pragma once

#include "common/plain_types.h"

// The translucent sphere: radius 25, centre (50, 35, 60).
inline constexpr Sphere kSceneSphere{25.0f, Vec{50.0f, 35.0f, 60.0f, 0.0f}};

// Unit vector toward the distant light, (2/3, 2/3, -1/3), each component the
// float nearest its value.
inline constexpr float kLightDirXY = 0.6666667f;
inline constexpr float kLightDirZ = -0.33333334f;

// A hit must lie nearer than this along the ray.
inline constexpr float kNoHitLimit = 1e20f;

// A primary ray's origin is the camera's moved this far along the
// unnormalised direction (not the unit one).
inline constexpr float kNearPush = 140.0f;
