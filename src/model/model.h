// The BSSRDF models dirpole renders, by name, and the constants of each,
// derived once per run from the material's constants.
#pragma once

#include "common/plain_types.h"

#include <string>
#include <string_view>
#include <vector>

struct ModelInfo {
    ModelKind kind;
    const char* name;     // as --model and the manifest give it
    const char* summary;  // for the usage text
};

// The default first.
inline constexpr ModelInfo kModels[] = {
    {ModelKind::Directional, "directional", "the directional dipole (default)"},
    {ModelKind::Standard, "standard", "the classical dipole of Jensen et al. 2001"},
    {ModelKind::Better, "better", "d'Eon's better dipole, 2012"},
    {ModelKind::Normalized, "normalized", "Christensen and Burley's normalized diffusion, 2015"},
    {ModelKind::Beam, "beam", "Habel et al.'s photon beam diffusion, 2013, tabulated"},
    {ModelKind::Sphere, "sphere", "diffusion inside the sphere itself"},
    {ModelKind::SphereBeam, "sphere-beam", "sphere with the beam's sources of photon beam diffusion"},
};

const ModelInfo& modelInfo(ModelKind kind);

// The model of that name, or null.
const ModelInfo* findModel(std::string_view name);

// "directional, standard, better, normalized, beam": every name, for messages.
std::string modelNames();

// The constants `c` of `medium` (as constants(medium) builds them) for
// rendering `kind`: its radial or normalized constants, photon beam
// diffusion's table or the sphere's table set, each derived in double from
// the medium's coefficients and rounded once to float, and min_sigma_tr the
// smallest of its own sigma_tr (for normalized diffusion the slow term's
// rate s / 3, for the beam and the sphere the better dipole's), which the
// roulette, the sample table's reach and the cheap test take. The sphere's
// table is built here (sphereSeries below, for the scene's sphere). The
// directional dipole's are returned unchanged.
constants withModel(const constants& c, const Medium& medium, ModelKind kind);

// The classical dipole's diffuse Fresnel reflectance for the relative index
// eta (Jensen et al. 2001, eq. 7's fit) and its boundary factor A_J = (1 +
// F_dr) / (1 - F_dr), in double.
double classicalFdr(double eta);
double classicalBoundary(double eta);

// Diffusion inside a sphere of radius R, one channel, in double: the better
// dipole's medium (Grosjean's D, sigma_tr = sqrt(sigma_a / D), source
// strength alpha') and boundary (phi + 2 A D dphi/dn = 0, A of C_phi and
// C_E), with a unit point source on the inward normal at x_i at depth
// z = min(1 / sigma_t', R), radius r_s = R - z. The exitance at the angle
// gamma from x_i about the centre, per unit power entering, is
//
//   E(gamma) = alpha' (C_phi + C_E / (2 A)) A / (2 pi R^2)
//              sum_l (2 l + 1) Q_l P_l(cos gamma),
//   Q_l = [i_l(kappa r_s) / i_l(kappa R)]
//         / (1 + h l / R + h kappa i_{l+1}(kappa R) / i_l(kappa R)),
//
// kappa = sigma_tr, h = 2 A D, i_l the modified spherical Bessel functions,
// whose ratios come from backward recurrence (no i_l itself is formed, so
// nothing overflows however large kappa R). Q holds Q_0 .. Q_{L-1}: the
// terms stop where the tail, bounded as geometric from the last two, falls
// below kSphereTolerance of the sum at gamma = 0 (every |P_l| <= 1 there
// is 1), or at kSphereMaxTerms, where `converged` is false.
//
// With SphereSource::Beam the source is instead the beam of photon beam
// diffusion along the inward normal: sources of strength sigma_s' e^(-sigma_t'
// t) dt at depths t in [0, 2 R), taken at kSphereBeamSources depths, none
// nearer a surface than z / 8 (a source at the surface would make the
// series diverge at x_i); Q_l is then the sources' weighted sum.
inline constexpr double kSphereTolerance = 1e-13;
inline constexpr int kSphereMaxTerms = 1 << 17;
inline constexpr int kSphereBeamSources = 64;
enum class SphereSource { Point, Beam };
struct SphereSeries {
    double radius;
    double depth;  // z = min(1 / sigma_t', R), the point source's depth
    double sigma_tr;
    double h;                             // 2 A D
    double coefficient;                   // alpha' (C_phi + C_E / (2 A)) A / (2 pi R^2)
    std::vector<double> depths, weights;  // the sources, their strength per alpha'
    std::vector<double> Q;
    bool converged;
};
SphereSeries sphereSeries(const constants& c, const Medium& medium, int k, double radius,
                          SphereSource source = SphereSource::Point);

// E at cos gamma = x, the series summed in double, and a bound of its
// rounding: L times the double's epsilon times the sum of |each term|.
struct SphereValue {
    double value;
    double rounding;
};
SphereValue sphereExitance(const SphereSeries& s, double x);
