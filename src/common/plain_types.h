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

// The directional dipole is the default; the others are profiles R(r) of the
// distance r = |x_o - x_i| alone.
enum class ModelKind : int32_t { Directional, Standard, Better, Normalized, Beam, Sphere, SphereBeam };

// A dipole whose BSSRDF term is a profile of r alone, per channel k:
//
//   S(r) = scale alpha'_k [ phi_k (e_r / d_r - e_v / d_v)
//                           + flux (z_r rho_r e_r / d_r^3 + z_v rho_v e_v / d_v^3) ],
//
// d = sqrt(r^2 + z^2) for the real source at depth z_r and the virtual one
// at height z_v, e = exp(-sigma_tr d), rho = 1 + sigma_tr d. The classical
// dipole has phi = 0 and flux = 1 (R_d alone); the better dipole has
// phi = C_phi / D and flux = C_E (its fluence and its flux).
struct RadialDipole {
    Vec z_r;          // depth of the real source below x_i
    Vec z_v;          // height of the virtual source above x_i
    Vec sigma_tr;     // effective transport coefficient
    Vec alpha_prime;  // source strength per unit power in: the reduced albedo
    Vec phi;          // weight of the fluence term: C_phi / D, or 0
    float flux;       // weight of the normal-flux term: C_E, or 1
    float scale;      // exit normalisation / (4 pi^2): R / pi with R's 1 / (4 pi)
};

// Christensen and Burley's normalized diffusion, per channel k:
//
//   S(r) = scale A_k s_k (e^(-s_k r) + e^(-s_k r / 3)) / r,
//
// r = sqrt(|x_o - x_i|^2 + r0_k^2): the profile's 1 / r is floored a
// relative 1e-7 of the profile's length 1 / s_k from the source, which
// moves its total by under 1e-7 of A_k.
struct NormalizedDiffusion {
    Vec albedo;   // A: the total diffuse reflectance, 2 pi int R r dr
    Vec s;        // shape: the fast term's rate; the slow term decays at s / 3
    Vec r0_sq;    // r0^2 = (1e-7 / s)^2
    float scale;  // exit normalisation / (8 pi^2): R / pi with R's 1 / (8 pi)
};

// Photon beam diffusion, tabulated once per run (model/model.h), per
// channel k:
//
//   S(r) = scale v_k(r^2) e^(-sigma_k r) / r,
//
// v = r R(r) e^(sigma_k r) at the nodes, R the beam's exitance (multiple and
// single scattering) and sigma_k its slowest decay, linear in r^2 between
// them; r = sqrt(|x_o - x_i|^2 + r0_k^2), floored as normalized diffusion's.
// The nodes are the floats whose lowest kBeamFractionBits bits are 0, 64 per
// octave of r^2: node j of a float r^2 is its bit pattern shifted right by
// kBeamFractionBits, less `first`, and the bits shifted out are its fraction
// of the cell, exact. Below node 0 v is v_0; past node `cells` (r^2 of 4096,
// beyond the sphere's diameter) v is v_cells.
inline constexpr int kBeamFractionBits = 17;
inline constexpr int kBeamCellsPerOctave = 1 << (23 - kBeamFractionBits);
inline constexpr int kBeamOctaves = 56;
inline constexpr int kBeamNodes = kBeamOctaves * kBeamCellsPerOctave + 1;
struct BeamDiffusion {
    Vec sigma;               // the decay taken out of v: the better dipole's sigma_tr
    Vec r0_sq;               // r0^2 = (1e-7 / sigma_t)^2
    float scale;             // exit normalisation / pi
    int32_t first;           // the bit pattern of node 0's r^2, shifted right by kBeamFractionBits
    int32_t cells;           // nodes in use, less one: at most kBeamNodes - 1
    float v[3][kBeamNodes];  // per channel, the unused nodes 0
};

// Diffusion in the sphere itself (ModelKind::Sphere, a point source;
// SphereBeam, the beam's sources), per channel k: the exitance profile of the
// chord r = |x_o - x_i| (both points on the sphere), tabulated once per run
// at r = j * step, j = 0 .. kSphereTableIntervals, and interpolated
// linearly between:
//
//   S(r) = scale profile_k(r),
//
// profile_k the exitance per unit power entering at x_i (alpha' included),
// per unit area. Entry kSphereTableIntervals + 1 repeats the last, so that
// a chord rounded to the sphere's diameter reads two entries.
inline constexpr int kSphereTableIntervals = 4096;
struct SphereDiffusion {
    float profile[3][kSphereTableIntervals + 2];
    float inv_step;  // kSphereTableIntervals / (2 R)
    float scale;     // exit normalisation / pi: R / pi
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
    // Of the roulette on distance, the sample table's reach and the cheap
    // test: the smallest sigma_tr of the model rendered.
    float min_sigma_tr;
    // The model rendered; `radial` holds the constants of the classical and
    // the better dipole, `normalized` those of normalized diffusion, `beam`
    // photon beam diffusion's table, `sphere` the sphere's table
    // (model/model.h sets them).
    ModelKind model;
    RadialDipole radial;
    NormalizedDiffusion normalized;  // of ModelKind::Normalized
    BeamDiffusion beam;              // of ModelKind::Beam
    SphereDiffusion sphere;          // of ModelKind::Sphere and SphereBeam

    // For the scene's own material (defaultMedium), by the same code as below.
    constants();
    // For any medium: every field from its three coefficients and the two
    // literals 16 and 1.3. Whether the result is fit to render is for the
    // caller to ask (unrenderableReason in material.h).
    explicit constants(const Medium& medium);
};
