/*
 * Makes one pass over the pixels per channel, keeping NaNs out of the extremes and the sum, since
 * a single one would turn the mean into NaN.
 */
#include "pfmtool/stats.h"

#include <cmath>

ImageStats imageStats(const PfmImage& image) {
    ImageStats result;
    result.channels = image.channels;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    for (int k = 0; k < image.channels; ++k) {
        ChannelStats& c = result.channel[k];
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const float v = valueAt(image, i, k);
            if (std::isnan(v)) {
                ++c.notANumber;
                continue;
            }
            // The first number seeds both extremes, whatever their initial zeros; strict
            // comparisons keep the earliest pixel on ties.
            if (c.numbers == 0 || v < c.minimum) {
                c.minimum = v;
                c.minimumPixel = i;
            }
            if (c.numbers == 0 || v > c.maximum) {
                c.maximum = v;
                c.maximumPixel = i;
            }
            sum += static_cast<double>(v);
            ++c.numbers;
        }
        // A channel without numbers keeps mean 0.
        if (c.numbers > 0) c.mean = sum / static_cast<double>(c.numbers);
    }
    return result;
}
