// The one scene: a translucent sphere under a distant light, its material,
// and the material constants derived from it.
#pragma once

#include "common/scene_constants.h"
#include "scalar/vec.h"

// Material and scene: compile-time constants, so they are set before any
// dynamic initialisation reads them. Red, green, blue in x, y, z; w is 0.
inline constexpr Sphere sph = kSceneSphere;
inline constexpr Vec sigma_s{0.3513f, 0.3669f, 0.5237f, 0.0f};  // scattering coefficient
// Absorption = extinction - scattering, each difference rounded to float
// (not the floats nearest 0.0096, 0.0131, 0.0395).
inline constexpr Vec sigma_a{0.3609f - 0.3513f, 0.38f - 0.3669f, 0.5632f - 0.5237f, 0.0f};
inline constexpr Vec g{0.548f, 0.545f, 0.565f, 0.0f};  // mean cosine of the phase function
// Density per unit area of points uniform on the sphere: 1 / (4 pi r^2),
// the quotient in double, rounded once.
inline constexpr float samplePDF =
    static_cast<float>(1.0 / (12.56637061435916 * (static_cast<double>(sph.rad) * static_cast<double>(sph.rad))));

// Fixed numbers of the estimator in its own precision (the light direction,
// the no-hit limit and the near push are in common/scene_constants.h).
inline constexpr float kNegLightDirZ = -kLightDirZ;  // z of -lightDir
inline constexpr double kTwoPi = 6.28318530717958;
inline constexpr double kFourPi = 12.56637061435916;
inline constexpr double kInvFourPiSquared = 0.025330295910584496;  // 1 / (4 pi^2)
inline constexpr double kLightFactor = 1.5;                        // times 4 pi, for every accepted sample
inline constexpr double kHitEpsilon = 1e-4;                        // a hit must lie farther than this

// The scene's own material, the one rendered unless another is chosen.
inline constexpr Medium defaultMedium{sigma_s, sigma_a, g};

// Fits of the first two Fresnel moments (times 2 and 3), in double on the
// widened argument; exposed for their tests.
float C1(float n);
float C2(float n);

extern const constants Constants;
