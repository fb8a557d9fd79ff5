/*
 * Each pixel is checked for NaN, then its channels are scaled, clamped and curved independently.
 */
#include "pfmtool/tonemap.h"

#include <cmath>

namespace {

// The sRGB curve: linear below this, a 1/2.4 power above it.
constexpr double kSrgbLinearLimit = 0.0031308;
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbGain = 1.055;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbExponent = 1.0 / 2.4;

double srgbCurve(double v) {
    if (v <= kSrgbLinearLimit) return kSrgbLinearSlope * v;
    return kSrgbGain * std::pow(v, kSrgbExponent) - kSrgbOffset;
}

}  // namespace

uint8_t encodeSrgb(float linear, double stops) {
    double v = static_cast<double>(linear) * std::exp2(stops);
    // Written negated so that a NaN product, as from 0 times an overflowed 2^stops, also becomes
    // 0.
    if (!(v > 0.0)) v = 0.0;  // negative values and -inf
    if (v > 1.0) v = 1.0;
    // For example, linear 0.25 at 1 stop gives 0.5, which the curve lifts to about 0.735, stored
    // as 188.
    return static_cast<uint8_t>(std::lround(srgbCurve(v) * 255.0));
}

Rgb8 toneMapPixel(const PfmImage& image, size_t pixel, double stops) {
    float rgb[3];
    for (int k = 0; k < 3; ++k) {
        // A grey image has its channel 0 read three times.
        rgb[k] = valueAt(image, pixel, image.channels == 3 ? k : 0);
        // This must precede encoding, because encodeSrgb would turn NaN into 0, indistinguishable
        // from black.
        if (std::isnan(rgb[k])) return kNotANumberColour;
    }
    return Rgb8{encodeSrgb(rgb[0], stops), encodeSrgb(rgb[1], stops), encodeSrgb(rgb[2], stops)};
}

Picture toneMap(const PfmImage& image, double stops) {
    Picture picture{image.width, image.height, {}};
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    picture.pixels.resize(count);
    for (size_t i = 0; i < count; ++i) picture.pixels[i] = toneMapPixel(image, i, stops);
    return picture;
}
