/*
 * Measures two images of the same shape against each other, channel by channel, and folds the
 * channels into one relative difference per pixel. shapeMismatch is the gate: compareImages takes
 * its sizes from the first image alone and indexes both with them. Each channel pass gathers
 * counts, maxima and sums, and hands the relative differences of its non-zero pixels to
 * nearestRank for the percentiles. The passes share pixelRelative, so the count beyond the
 * tolerance is taken from it only after the last channel.
 */
#include "pfmtool/compare.h"

#include <algorithm>
#include <cmath>

namespace {

std::string describe(const PfmImage& image, const std::string& name) {
    return "\"" + name + "\" is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           (image.channels == 3 ? " colour" : " grey");
}

double widen(float v) { return static_cast<double>(v); }

}  // namespace

double relativeDifference(float a, float b) {
    // Also takes 0 against -0 and equal infinities, so for two numbers the divisor below is finite
    // and above zero. Opposite signs can exceed 1: for 1 and -1 the result is 2 / 1 = 2.
    if (a == b) return 0.0;
    if (std::isinf(a) || std::isinf(b)) return std::isinf(a) && std::isinf(b) ? 2.0 : 1.0;
    // Two floats differ exactly in double, so only the division rounds.
    const double d = std::fabs(widen(a) - widen(b));
    return d / std::max(std::fabs(widen(a)), std::fabs(widen(b)));
}

std::string shapeMismatch(const PfmImage& a, const std::string& nameA, const PfmImage& b, const std::string& nameB) {
    if (a.width == b.width && a.height == b.height && a.channels == b.channels) return {};
    return describe(a, nameA) + ", " + describe(b, nameB);
}

double nearestRank(std::vector<double>& values, uint64_t num, uint64_t den) {
    const uint64_t n = values.size();
    // With 10 values the median has rank (10 + 1) / 2 = 5, and 99% has rank (990 + 99) / 100 = 10,
    // the largest value.
    uint64_t rank = (n * num + den - 1) / den;  // ceil(n * num / den), in integers
    if (rank == 0) rank = 1;
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

Comparison compareImages(const PfmImage& a, const PfmImage& b, double tolerance) {
    Comparison result;
    result.channels = a.channels;
    result.pixels = static_cast<uint64_t>(a.width) * static_cast<uint64_t>(a.height);
    result.pixelRelative.assign(static_cast<size_t>(result.pixels), 0.0);

    for (int k = 0; k < a.channels; ++k) {
        ChannelDifference& c = result.channel[k];
        std::vector<double> relatives;
        double sumSquares = 0.0;
        double sumRelativeSquares = 0.0;
        uint64_t numbers = 0;
        for (size_t i = 0; i < result.pixelRelative.size(); ++i) {
            const float va = valueAt(a, i, k);
            const float vb = valueAt(b, i, k);
            const bool nanA = std::isnan(va);
            const bool nanB = std::isnan(vb);
            c.notANumberA += nanA ? 1 : 0;
            c.notANumberB += nanB ? 1 : 0;
            if (!(va == vb)) ++c.differing;
            if (nanA || nanB) {
                // One NaN channel marks the whole pixel, but the other channels still count their
                // own values there.
                result.pixelRelative[i] = std::nan("");
                continue;
            }
            ++numbers;
            // Equal infinities differ by 0, not by inf - inf.
            const double d = va == vb ? 0.0 : std::fabs(widen(va) - widen(vb));
            c.maxAbsolute = std::max(c.maxAbsolute, d);
            sumSquares += d * d;
            const double r = relativeDifference(va, vb);
            // A pixel that is zero in both images counts in the RMSE but not in the relative
            // figures, where a black background would pull the percentiles towards 0.
            if (va != 0.0f || vb != 0.0f) {
                ++c.nonZero;
                relatives.push_back(r);
                sumRelativeSquares += r * r;
                c.maxRelative = std::max(c.maxRelative, r);
            }
            // NaN stays once set: std::max would drop it.
            if (!std::isnan(result.pixelRelative[i])) {
                result.pixelRelative[i] = std::max(result.pixelRelative[i], r);
            }
        }
        if (numbers > 0) c.rmse = std::sqrt(sumSquares / static_cast<double>(numbers));
        if (c.nonZero > 0) {
            c.relativeRmse = std::sqrt(sumRelativeSquares / static_cast<double>(c.nonZero));
            c.median = nearestRank(relatives, 1, 2);
            c.percentile99 = nearestRank(relatives, 99, 100);
            c.percentile999 = nearestRank(relatives, 999, 1000);
        }
    }

    for (double r : result.pixelRelative) {
        // NaN > tolerance is false, so NaN needs its own test to count as beyond.
        if (std::isnan(r) || r > tolerance) ++result.beyondTolerance;
    }
    return result;
}
