/*
 * Turns a relative difference into a colour by finding the two stops around its log10 and blending
 * them. NaN, zero and values at or past the ends of the scale are answered first, so the search
 * meets only numbers strictly between kHeatLowest and kHeatHighest.
 */
#include "pfmtool/heatmap.h"

#include <cmath>

namespace {

struct HeatStop {
    double log10Relative;
    Rgb8 colour;
};

// Evenly spaced, two decades apart, from kHeatLowest to kHeatHighest.
constexpr HeatStop kHeatStops[] = {
    {-8.0, {0, 0, 255}},    // blue
    {-6.0, {0, 255, 255}},  // cyan
    {-4.0, {0, 255, 0}},    // green
    {-2.0, {255, 255, 0}},  // yellow
    {0.0, {255, 0, 0}},     // red
};
constexpr int kHeatStopCount = sizeof kHeatStops / sizeof kHeatStops[0];

uint8_t mix(uint8_t a, uint8_t b, double t) {
    return static_cast<uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
}

}  // namespace

Rgb8 heatColour(double relative) {
    if (std::isnan(relative)) return kNotANumberColour;
    if (relative <= 0.0) return Rgb8{0, 0, 0};
    if (relative <= kHeatLowest) return kHeatStops[0].colour;
    if (relative >= kHeatHighest) return kHeatStops[kHeatStopCount - 1].colour;
    const double l = std::log10(relative);
    for (int i = 1; i < kHeatStopCount; ++i) {
        if (l <= kHeatStops[i].log10Relative) {
            const HeatStop& lo = kHeatStops[i - 1];
            const HeatStop& hi = kHeatStops[i];
            // For a difference of 1e-3, l is -3, halfway from green at -4 to yellow at -2: t is
            // 0.5 and the colour about (128, 255, 0).
            const double t = (l - lo.log10Relative) / (hi.log10Relative - lo.log10Relative);
            return Rgb8{mix(lo.colour.r, hi.colour.r, t), mix(lo.colour.g, hi.colour.g, t),
                        mix(lo.colour.b, hi.colour.b, t)};
        }
    }
    return kHeatStops[kHeatStopCount - 1].colour;
}
