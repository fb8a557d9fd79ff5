// The one scene: a translucent sphere under a distant light, its material,
// and the material constants derived from it.
#pragma once

#include "scalar/vec.h"

// Material and scene: compile-time constants, so they are set before any
// dynamic initialisation reads them. Red, green, blue in x, y, z; w is 0.
inline constexpr Sphere sph{25.0f, Vec{50.0f, 35.0f, 60.0f, 0.0f}};
inline constexpr Vec sigma_s{0.3513f, 0.3669f, 0.5237f, 0.0f};  // scattering coefficient
// Absorption = extinction - scattering, each difference rounded to float
// (not the floats nearest 0.0096, 0.0131, 0.0395).
inline constexpr Vec sigma_a{0.3609f - 0.3513f, 0.38f - 0.3669f, 0.5632f - 0.5237f, 0.0f};
inline constexpr Vec g{0.548f, 0.545f, 0.565f, 0.0f};  // mean cosine of the phase function
// Density per unit area of points uniform on the sphere: 1 / (4 pi r^2),
// the quotient in double, rounded once.
inline constexpr float samplePDF = static_cast<float>(1.0 / (12.56637061435916 * 625.0));

// Fixed numbers of the estimator.
inline constexpr float kLightDirXY = 0.6666667f;  // lightDir = (2/3, 2/3, -1/3)
inline constexpr float kLightDirZ = -0.33333334f;
inline constexpr float kNegLightDirZ = 0.33333334f;  // z of -lightDir
inline constexpr double kTwoPi = 6.28318530717958;
inline constexpr double kFourPi = 12.56637061435916;
inline constexpr double kInvFourPiSquared = 0.025330295910584496;  // 1 / (4 pi^2)
inline constexpr double kLightFactor = 1.5;                        // times 4 pi, for every accepted sample
inline constexpr double kHitEpsilon = 1e-4;                        // a hit must lie farther than this
inline constexpr float kNoHitLimit = 1e20f;                        // ... and nearer than this

inline Vec lightDir() { return make_vec(kLightDirXY, kLightDirXY, kLightDirZ); }

// The scene's own material, the one rendered unless another is chosen.
inline constexpr Medium defaultMedium{sigma_s, sigma_a, g};

// Fits of the first two Fresnel moments (times 2 and 3), in double on the
// widened argument; exposed for their tests.
float C1(float n);
float C2(float n);

extern const constants Constants;
