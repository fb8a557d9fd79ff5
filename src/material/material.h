// Choosing the sphere's material: a measured one by name, or coefficients of
// the user's own, in the scene's units; and whether the estimators can
// render it.
#pragma once

#include "material/materials_table.h"
#include "common/plain_types.h"

#include <string>

// Scene units per millimetre unless --scale says otherwise. Measured
// coefficients are per millimetre; at 4 units per mm the sphere's radius of
// 25 units is 6.25 mm, small enough for most of the measured materials to
// show light through the side away from the light (docs/materials.md, "Scale").
inline constexpr double kDefaultScale = 4.0;

// Coefficients given per millimetre, per scene unit at `scale` scene units
// per millimetre: each divided by the scale in double and rounded once to
// float. g has no unit.
Medium mediumFromMillimetres(const double sigma_s[3], const double sigma_a[3], const double g[3], double scale);

// A measured material. Only the reduced scattering is published: it is
// taken as the scattering with g = 0, which gives the same reduced values.
Medium mediumOf(const MeasuredMaterial& m, double scale);

// Empty when the estimators can render `medium`, whose constants are `c`;
// otherwise why not, as a phrase ("its ... is ..."). A medium is refused
// unless its coefficients are finite, the scattering above 0, the
// absorption at least 0 and |g| below 1, every derived constant is finite,
// and the lengths D and de lie within [1e-6, 1e6] scene units and the
// coefficients sigma_t and sigma_tr below 1e6 per unit: then no value the
// dipole forms overflows for any two distinct points of the sphere (the
// virtual source lies at least 2 A de from the point seen).
std::string unrenderableReason(const Medium& medium, const constants& c);

// x as printf's "%g" writes it: the form of every number in dirpole's
// messages and usage text.
std::string shortNumber(double x);

// The text of --material-list: every measured material with its
// coefficients and their units, then how the scale applies.
std::string materialListText();
