/*
 * Converts material coefficients from millimetres to scene units, decides whether a medium can be
 * rendered, and prints the table of measured materials. A Medium made here is judged by
 * unrenderableReason together with constants that the caller has derived from it. Numbers in the
 * refusals and in the table go through shortNumber, so they look alike.
 */
#include "material/material.h"

#include <cmath>
#include <cstdio>

namespace {

// Where the dipole's arithmetic is known to stay finite (material.h).
constexpr float kMinLength = 1e-6f;  // D and de, scene units
// Both limits are inclusive and apply to each channel on its own.
constexpr float kMaxLength = 1e6f;
constexpr float kMaxCoefficient = 1e6f;  // sigma_t and sigma_tr, per unit

const char* const kChannelNames[3] = {"red", "green", "blue"};

// Channel k of a colour (0 red, 1 green, 2 blue): material code reads Vec's
// fields itself and stays off the scalar side's vector operations.
float component(const Vec& v, int k) {
    // k must be 0, 1 or 2; it is not checked.
    const float rgb[3] = {v.x, v.y, v.z};
    return rgb[k];
}

// "its NAME (CHANNEL) is VALUE" + rest
std::string its(const char* name, int k, float value, const std::string& rest) {
    // With "g", channel 0, value 1.5 and the rest ", not between -1 and 1" this reads "its g (red)
    // is 1.5, not between -1 and 1".
    return std::string("its ") + name + " (" + kChannelNames[k] + ") is " + shortNumber(value) + rest;
}

}  // namespace

std::string shortNumber(double x) {
    char text[32];
    // %g keeps six significant digits, so a value just past a limit can print the same as the
    // limit: 1000000.5 shows as 1e+06.
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

Medium mediumFromMillimetres(const double sigma_s[3], const double sigma_a[3], const double g[3], double scale) {
    // A coefficient per millimetre shrinks as the scale grows: 2 per mm at 4 units per mm is 0.5
    // per unit. The fourth float is only filled with 0.
    const auto perUnit = [scale](const double v[3]) {
        return Vec{static_cast<float>(v[0] / scale), static_cast<float>(v[1] / scale), static_cast<float>(v[2] / scale),
                   0.0f};
    };
    return Medium{perUnit(sigma_s), perUnit(sigma_a),
                  Vec{static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2]), 0.0f}};
}

Medium mediumOf(const MeasuredMaterial& m, double scale) {
    const double isotropic[3] = {0.0, 0.0, 0.0};
    return mediumFromMillimetres(m.sigma_s_prime, m.sigma_a, isotropic, scale);
}

// Goes from cause to consequence: the given coefficients, then whether every derived constant is
// finite, then their ranges. The user thus hears of a bad input before any constant it spoiled.
// Only the first problem is reported.
std::string unrenderableReason(const Medium& medium, const constants& c) {
    for (int k = 0; k < 3; ++k) {
        const float s = component(medium.sigma_s, k);
        const float a = component(medium.sigma_a, k);
        const float gk = component(medium.g, k);
        // The conditions here and below are written as the negation of what is wanted, because a
        // NaN fails every comparison: turned round to s <= 0, the test alone would let it through.
        if (!(std::isfinite(s) && s > 0.0f)) return its("scattering", k, s, " per scene unit, not above 0 and finite");
        if (!(std::isfinite(a) && a >= 0.0f))
            return its("absorption", k, a, " per scene unit, not 0 or more and finite");
        if (!(std::fabs(gk) < 1.0f)) return its("g", k, gk, ", not between -1 and 1");
    }
    // Holds references into `c`, so nothing is copied. The order of the rows decides which
    // constant is named when several are not finite.
    const struct {
        const char* name;
        const Vec& value;
    } fields[] = {
        {"extinction sigma_t", c.sigma_t},       {"reduced scattering", c.sigma_s_prime},
        {"reduced extinction", c.sigma_t_prime}, {"reduced albedo", c.alpha_prime},
        {"diffusion coefficient D", c.D},        {"effective transport coefficient sigma_tr", c.sigma_tr},
        {"extrapolation distance de", c.de},
    };
    for (const auto& f : fields) {
        for (int k = 0; k < 3; ++k) {
            const float v = component(f.value, k);
            if (!std::isfinite(v)) return its(f.name, k, v, ": the derived constants are not all finite");
        }
    }
    // A D of 5e-07 in red is refused as "its diffusion coefficient D (red) is 5e-07 scene units,
    // outside the 1e-06 to 1e+06 ...". The two coefficients need only an upper limit here.
    for (int k = 0; k < 3; ++k) {
        const std::string lengths = " scene units, outside the " + shortNumber(kMinLength) + " to " +
                                    shortNumber(kMaxLength) + " in which the estimators' arithmetic stays finite";
        const std::string coefficients = " per scene unit, above the " + shortNumber(kMaxCoefficient) +
                                         " up to which the estimators' arithmetic stays finite";
        const float D = component(c.D, k);
        const float de = component(c.de, k);
        if (!(D >= kMinLength && D <= kMaxLength)) return its("diffusion coefficient D", k, D, lengths);
        if (!(de >= kMinLength && de <= kMaxLength)) return its("extrapolation distance de", k, de, lengths);
        const float t = component(c.sigma_t, k);
        const float tr = component(c.sigma_tr, k);
        if (!(t <= kMaxCoefficient)) return its("extinction sigma_t", k, t, coefficients);
        if (!(tr <= kMaxCoefficient)) return its("effective transport coefficient sigma_tr", k, tr, coefficients);
    }
    // The empty string is the success value, so callers test for emptiness.
    return {};
}

std::string materialListText() {
    std::string text =
        "Measured materials: reduced scattering sigma_s' and absorption sigma_a in mm^-1, red, green, blue.\n"
        "Rendered with g = 0 and sigma_s = sigma_s', at --scale S scene units per mm (default " +
        shortNumber(kDefaultScale) +
        "; the sphere's radius is 25 units).\n"
        "Sources: 2001: Jensen, Marschner, Levoy, Hanrahan, SIGGRAPH 2001; "
        "2006: Narasimhan, Gupta, Donner, Ramamoorthi, Nayar, Jensen, SIGGRAPH 2006.\n\n";
    // snprintf cuts a longer line off at 255 characters, losing its newline, so wider columns need
    // a larger buffer.
    char line[256];
    // The widths must match those of the row format below, or the headings no longer stand over
    // their columns.
    std::snprintf(line, sizeof line, "%-24s %-30s %-30s %s\n", "name", "sigma_s' (mm^-1)", "sigma_a (mm^-1)", "source");
    text += line;
    for (const MeasuredMaterial& m : measuredMaterials()) {
        const auto triple = [](const auto& v) {
            return shortNumber(v[0]) + ", " + shortNumber(v[1]) + ", " + shortNumber(v[2]);
        };
        // The strings that triple returns live until the end of this statement, long enough for
        // their c_str() pointers to be read.
        std::snprintf(line, sizeof line, "%-24s %-30s %-30s %d\n", m.name, triple(m.sigma_s_prime).c_str(),
                      triple(m.sigma_a).c_str(), m.year);
        text += line;
    }
    return text;
}
