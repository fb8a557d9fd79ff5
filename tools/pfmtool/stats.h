// Per-channel summary of one image.
#pragma once

#include "pfmtool/pfm_image.h"

#include <cstdint>

struct ChannelStats {
    uint64_t numbers = 0;  // values that are numbers; the rest are not
    uint64_t notANumber = 0;
    float minimum = 0.0f;  // these are meaningful only when numbers > 0
    float maximum = 0.0f;
    size_t minimumPixel = 0;  // first pixel, in row order, holding the minimum
    size_t maximumPixel = 0;
    double mean = 0.0;  // of the numbers, summed in double
};

struct ImageStats {
    int channels = 0;
    ChannelStats channel[3];
};

ImageStats imageStats(const PfmImage& image);
