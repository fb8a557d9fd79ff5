// The BSSRDF models dirpole renders, by name, and the constants of each,
// derived once per run from the material's constants.
#pragma once

#include "common/plain_types.h"

#include <string>
#include <string_view>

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
};

const ModelInfo& modelInfo(ModelKind kind);

// The model of that name, or null.
const ModelInfo* findModel(std::string_view name);

// "directional, standard, better, normalized, beam": every name, for messages.
std::string modelNames();

// The constants `c` of `medium` (as constants(medium) builds them) for
// rendering `kind`: its radial or normalized constants or photon beam
// diffusion's table set, each derived in double from the medium's
// coefficients and rounded once to float, and min_sigma_tr the smallest of
// its own sigma_tr (for normalized diffusion the slow term's rate s / 3, for
// the beam the better dipole's), which the roulette, the sample table's
// reach and the cheap test take. The directional dipole's are returned unchanged.
constants withModel(const constants& c, const Medium& medium, ModelKind kind);

// The classical dipole's diffuse Fresnel reflectance for the relative index
// eta (Jensen et al. 2001, eq. 7's fit) and its boundary factor A_J = (1 +
// F_dr) / (1 - F_dr), in double.
double classicalFdr(double eta);
double classicalBoundary(double eta);
