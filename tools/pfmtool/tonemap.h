// From linear radiance to 8-bit sRGB: exposure, clamping, transfer curve.
#pragma once

#include "pfmtool/pfm_image.h"
#include "pfmtool/rgb8.h"

#include <cstdint>

// Scales a linear value by 2^stops, clamps it to [0, 1] and encodes it with
// the sRGB transfer curve, rounding to the nearest of 0..255. The value must
// be a number; infinities clamp.
uint8_t encodeSrgb(float linear, double stops);

// One pixel: a grey image gives r = g = b; if any channel is not a number
// the pixel is kNotANumberColour.
Rgb8 toneMapPixel(const PfmImage& image, size_t pixel, double stops);

// The whole image, whose rows must already be top first (arrangeTopFirst).
Picture toneMap(const PfmImage& image, double stops);
