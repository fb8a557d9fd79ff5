// planar_limit: each model's total diffuse reflectance on a flat surface, at
// normal and at 60 degrees incidence of the scene's light, by quadrature over
// the plane: one Markdown table, a row per material and incidence, a column
// per model.
//
// The figure is the estimator's, per unit power that entered at x_i:
//
//   R = N_o * integral over the plane of S(x_i, x_o) dA(x_o),
//   N_o = integral of T_o(w_o) cos(theta_o) dw_o = 2 pi int_0^1 T(mu) mu dmu,
//
// S the BSSRDF term beside the estimator's T_i and T_o (S_d of the
// directional dipole, R_d / pi of the classical one, R / pi times
// bssrdf_scale of the others), N_o what the exit's T_o integrates to over
// the hemisphere. The power leaving per unit power incident is T_i R, T_i
// the transmittance at the incidence (in the table). The radial models'
// R does not depend on the incidence; the directional dipole's does: its
// x_i has n_i at that angle to the light and x_o runs over the tangent
// plane of n_i with n_o = n_i.
#include "material/material.h"
#include "model/model.h"
#include "scalar/dipole.h"
#include "scalar/fresnel.h"
#include "scalar/model/beam_diffusion.h"
#include "scalar/model/normalized_diffusion.h"
#include "scalar/model/radial_dipole.h"
#include "scalar/scene.h"
#include "support/plane_quadrature.h"

#include "common/scene_constants.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The exit's hemispherical integral of T cos, 2 pi int_0^1 T(mu) mu dmu,
// by Simpson's rule.
double exitIntegral(float eta) {
    constexpr int kIntervals = 100000;
    double sum = 0.0;
    for (int i = 0; i <= kIntervals; ++i) {
        const double mu = static_cast<double>(i) / kIntervals;
        const double w = (i == 0 || i == kIntervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += w * fresnelT(static_cast<float>(mu), eta) * mu;
    }
    return 2.0 * kPi * sum / (3.0 * kIntervals);
}

// The term of channel k at x_o for light entering at the origin with normal
// n_i (cosL = n_i . light), n_o = n_i; false for a model this program does
// not know.
bool term(const constants& c, const Vec& n_i, float cosL, const Vec& x_o, int k, float& value) {
    const float r = length(x_o);
    switch (c.model) {
    case ModelKind::Directional: value = bssrdf(make_vec(0.0f, 0.0f, 0.0f), n_i, cosL, x_o, n_i, k, c); return true;
    case ModelKind::Standard:
    case ModelKind::Better: value = radialTerm(r * r, k, c.radial); return true;
    case ModelKind::Normalized: value = normalizedTerm(r * r, k, c.normalized); return true;
    // The beam's table reaches r^2 = 4096, past the sphere's longest chord,
    // and holds its last value beyond: the plane is cut there.
    case ModelKind::Beam: value = r * r <= 4096.0f ? beamTerm(r * r, k, c.beam) : 0.0f; return true;
    default: return false;
    }
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: planar_limit\n");
        return 2;
    }
    const Vec light = make_vec(kLightDirXY, kLightDirXY, kLightDirZ);
    // Perpendicular to the light: n_i tilts from it towards this.
    const Vec across = make_vec(1.0f, -1.0f, 0.0f).normalized();
    const double N_o = exitIntegral(1.3f);
    std::printf("N_o = 2 pi int T mu dmu = %.6f (pi / bssrdf_scale = %.6f)\n\n", N_o, kPi / constants().bssrdf_scale);

    struct Case {
        const char* name;
        Medium medium;
    };
    std::vector<Case> cases{{"scene's own", defaultMedium}};
    for (const char* name : {"marble", "skin1", "ketchup", "spectralon"})
        cases.push_back({name, mediumOf(*findMaterial(name), kDefaultScale)});

    std::printf("| material | incidence | T_i |");
    for (const ModelInfo& m : kModels) std::printf(" `%s` R/G/B |", m.name);
    std::printf("\n|---|---|---|");
    for (size_t i = 0; i < std::size(kModels); ++i) std::printf("---|");
    std::printf("\n");
    for (const Case& cs : cases) {
        const constants base(cs.medium);
        for (const double degrees : {0.0, 60.0}) {
            const double theta = degrees * kPi / 180.0;
            const Vec n_i = (light * static_cast<float>(std::cos(theta)) + across * static_cast<float>(std::sin(theta)))
                                .normalized();
            const float cosL = dot(n_i, light);
            const Vec t1 = cross(n_i, make_vec(0.0f, 0.0f, 1.0f)).normalized();
            const Vec t2 = cross(n_i, t1);
            std::printf("| %s | %.0f° | %.4f |", cs.name, degrees, fresnelT(cosL, base.eta));
            for (const ModelInfo& m : kModels) {
                const constants c = withModel(base, cs.medium, m.kind);
                std::string cell;
                for (int k = 0; k < 3; ++k) {
                    bool known = true;
                    const double integral = integrateOverPlane(
                        [&](double r, double phi) {
                            const Vec x_o =
                                t1 * static_cast<float>(r * std::cos(phi)) + t2 * static_cast<float>(r * std::sin(phi));
                            float v = 0.0f;
                            known = term(c, n_i, cosL, x_o, k, v) && known;
                            return static_cast<double>(v);
                        },
                        1.0 / channel(c.sigma_t_prime, k));
                    char text[32];
                    std::snprintf(text, sizeof text, "%s%.4f", k ? "/" : " ", N_o * integral);
                    cell += known ? text : (k ? "/–" : " –");
                }
                std::printf("%s |", cell.c_str());
            }
            std::printf("\n");
        }
    }
    return 0;
}
