// The sphere's table per material: the terms of its series per channel and
// the time withModel takes to build it (the median of 5), at a scale
// (default 4); with --limit, the sphere's profile near x_i over the better
// dipole's as the sphere grows against the medium (the scene's own, R / z of
// 4.2 at scale 4 up to 400); with --rate, the profile's decay in the chord
// r (the roulette's distance), -d ln E / dr between the angles 0.5 and 1
// about the centre, against sigma_tr (a dash where the series there is
// rounding).
//
//   build/sphere_table [SCALE]
//   build/sphere_table --beam [SCALE]     the same for sphere-beam
//   build/sphere_table --limit
//   build/sphere_table --rate
#include "model/model.h"

#include "material/material.h"
#include "scalar/model/radial_dipole.h"
#include "scalar/scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kRadius = 25.0;

double buildMilliseconds(const Medium& medium, ModelKind kind) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const constants c = withModel(constants(medium), medium, kind);
        const auto end = std::chrono::steady_clock::now();
        if (c.sphere.profile[0][0] < 0.0f) std::puts("negative");  // keeps the build
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[2];
}

void table(double scale, SphereSource source) {
    std::printf("| material | alpha' (R, G, B) | terms (R, G, B) | build ms |\n|---|---|---|---|\n");
    std::vector<std::pair<std::string, Medium>> media{{"own", defaultMedium}};
    for (const MeasuredMaterial& m : measuredMaterials()) media.emplace_back(m.name, mediumOf(m, scale));
    for (const auto& [name, medium] : media) {
        const constants c(medium);
        int terms[3];
        bool converged = true;
        for (int k = 0; k < 3; ++k) {
            const SphereSeries s = sphereSeries(c, medium, k, kRadius, source);
            terms[k] = static_cast<int>(s.Q.size());
            converged = converged && s.converged;
        }
        std::printf(
            "| %s | %.3f, %.3f, %.3f | %d, %d, %d%s | %.1f |\n", name.c_str(), c.alpha_prime.x, c.alpha_prime.y,
            c.alpha_prime.z, terms[0], terms[1], terms[2], converged ? "" : " (capped)",
            buildMilliseconds(medium, source == SphereSource::Point ? ModelKind::Sphere : ModelKind::SphereBeam));
    }
}

void limit() {
    // The scene's own per mm; the scale that makes R / z the ratio asked.
    double sigma_s[3], sigma_a[3];
    for (int k = 0; k < 3; ++k) {
        sigma_s[k] = 4.0 * channel(defaultMedium.sigma_s, k);
        sigma_a[k] = 4.0 * channel(defaultMedium.sigma_a, k);
    }
    const double g[3] = {0.0, 0.0, 0.0};
    const double sigma_t_prime_mm = 4.0 * channel(Constants.sigma_t_prime, 0);
    const double rs[] = {0.0, 0.5, 1.0, 2.0, 4.0, 8.0};
    std::printf("red; sphere over better dipole at chord r (in z = 1 / sigma_t')\n| R / z |");
    for (double r : rs) std::printf(" r = %gz |", r);
    std::printf("\n|---|---|---|---|---|---|---|\n");
    for (double ratio : {kRadius * sigma_t_prime_mm / 4.0, 25.0, 100.0, 400.0}) {
        const double scale = kRadius * sigma_t_prime_mm / ratio;
        const Medium medium = mediumFromMillimetres(sigma_s, sigma_a, g, scale);
        const constants better = withModel(constants(medium), medium, ModelKind::Better);
        const SphereSeries s = sphereSeries(better, medium, 0, kRadius);
        const double z = s.depth, unit = static_cast<double>(better.bssrdf_scale) / 3.14159265358979323846;
        std::printf("| %.1f |", ratio);
        for (double r : rs) {
            const double chord = r * z;
            const double sphere = sphereExitance(s, 1.0 - chord * chord / (2.0 * kRadius * kRadius)).value;
            const double planar =
                static_cast<double>(radialTerm(static_cast<float>(chord * chord), 0, better.radial)) / unit;
            std::printf(" %.3f |", sphere / planar);
        }
        std::printf("\n");
    }
}

void rate() {
    std::printf("| material | sigma_tr (R, G, B) | -d ln E / dr, gamma from 0.5 to 1 |\n|---|---|---|\n");
    std::vector<std::pair<std::string, Medium>> media{{"own", defaultMedium}};
    for (const char* name : {"marble", "skin1", "wholemilk", "ketchup", "espresso"})
        media.emplace_back(name, mediumOf(*findMaterial(name), kDefaultScale));
    for (const auto& [name, medium] : media) {
        const constants c(medium);
        std::string sigma, measured;
        for (int k = 0; k < 3; ++k) {
            const SphereSeries s = sphereSeries(c, medium, k, kRadius);
            const SphereValue near = sphereExitance(s, std::cos(0.5)), far = sphereExitance(s, std::cos(1.0));
            const double chords = 2.0 * kRadius * (std::sin(0.5) - std::sin(0.25));
            char text[32];
            std::snprintf(text, sizeof text, "%s%.4f", k > 0 ? ", " : "", s.sigma_tr);
            sigma += text;
            if (far.rounding > 1e-3 * far.value) {
                measured += k > 0 ? ", -" : "-";
                continue;
            }
            std::snprintf(text, sizeof text, "%s%.4f", k > 0 ? ", " : "", -std::log(far.value / near.value) / chords);
            measured += text;
        }
        std::printf("| %s | %s | %s |\n", name.c_str(), sigma.c_str(), measured.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--limit") == 0) {
        limit();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--rate") == 0) {
        rate();
        return 0;
    }
    const bool beam = argc > 1 && std::strcmp(argv[1], "--beam") == 0;
    const int at = beam ? 2 : 1;
    table(argc > at ? std::atof(argv[at]) : kDefaultScale, beam ? SphereSource::Beam : SphereSource::Point);
    return 0;
}
