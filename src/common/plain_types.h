// The plain data that the baseline code and the AVX2 gang code share: the
// vector and the ray of the scene, the sphere record and the derived
// material constants. Only declarations and fields: nothing here is
// compiled into code, so no AVX2 copy of a function can be chosen by the
// linker for the baseline code. The operations on Vec are in vec.h, which
// only baseline code includes.
#pragma once

#include <cstdint>

struct alignas(16) Vec {
    float x, y, z;
    float w;  // fills the 16-byte slot; not part of the value, nothing reads it

    inline Vec normalized() const;  // defined in vec.h
};

// Both estimators add a pixel's samples in float within blocks of this many
// samples, in sample order, and the blocks' sums in a two-float sum of about
// twice the float's precision (a float and its rounding errors): a float sum
// alone stops growing long before the largest count. Within one block the
// result keeps every bit of the plain float sum.
inline constexpr int kSumBlockSamples = 1 << 16;

struct Ray {
    Vec o;  // origin
    Vec d;  // direction; unit length for every ray given to an estimator
};

struct Sphere {
    float rad;
    Vec p;  // centre
};

// A material as the estimators see it: per-channel coefficients per scene
// unit (red, green, blue in x, y, z; w is 0).
struct Medium {
    Vec sigma_s;  // scattering
    Vec sigma_a;  // absorption
    Vec g;        // mean cosine of the phase function
};

// Derived material constants, red, green, blue in x, y, z of each Vec; w is
// 0. The gang code reads the same fields through the address it is given,
// so both sides compile this one declaration. The constructor is in
// scene.cpp.
struct constants {
    int32_t tileSize;   // edge of the gang back end's square tiles, in pixels
    float eta;          // relative index of refraction, inside over outside
    Vec sigma_t;        // extinction
    Vec sigma_s_prime;  // reduced scattering
    Vec sigma_t_prime;  // reduced extinction
    Vec alpha_prime;    // reduced albedo
    Vec D;              // diffusion coefficient
    Vec sigma_tr;       // effective transport coefficient
    Vec de;             // extrapolation distance
    float bssrdf_scale;
    float C_phi;
    float C_E;
    float A;  // boundary factor
    float min_sigma_tr;

    // For the scene's own material (defaultMedium), by the same code as below.
    constants();
    // For any medium: every field from its three coefficients and the two
    // literals 16 and 1.3. Whether the result is fit to render is for the
    // caller to ask (unrenderableReason in material.h).
    explicit constants(const Medium& medium);
};
