// Difference statistics of two images of the same shape.
//
// Per channel and pixel, with a and b the two values:
//   absolute difference  |a - b|
//   relative difference  |a - b| / max(|a|, |b|), 0 where a == b; where one
//                        is infinite and they differ, 1 (2 for opposite
//                        infinities), the limit of the formula
// Values that are not numbers equal nothing: such a pixel differs, lies
// beyond any tolerance and is left out of the sums and percentiles.
// Percentiles are nearest-rank over the pixels that are non-zero in either
// image (and numbers in both).
#pragma once

#include "pfmtool/pfm_image.h"

#include <cstdint>
#include <string>
#include <vector>

struct ChannelDifference {
    uint64_t differing = 0;  // pixels where !(a == b)
    uint64_t nonZero = 0;    // numbers in both, non-zero in either: the relative population
    double maxAbsolute = 0.0;
    double maxRelative = 0.0;
    double rmse = 0.0;          // over the pixels that are numbers in both
    double relativeRmse = 0.0;  // root mean square relative difference over nonZero
    double median = 0.0;        // these three are meaningful only when nonZero > 0
    double percentile99 = 0.0;
    double percentile999 = 0.0;
    uint64_t notANumberA = 0;
    uint64_t notANumberB = 0;
};

struct Comparison {
    int channels = 0;
    uint64_t pixels = 0;
    ChannelDifference channel[3];
    uint64_t beyondTolerance = 0;  // pixels with some channel beyond it or not a number
    // Per pixel, the largest relative difference over its channels; NaN
    // where either image has a value that is not a number. For the heat map.
    std::vector<double> pixelRelative;
};

double relativeDifference(float a, float b);

// Empty when the two can be compared, else what keeps them apart
// ("a.pfm is 4 x 4 colour, b.pfm is 4 x 2 colour").
std::string shapeMismatch(const PfmImage& a, const std::string& nameA, const PfmImage& b, const std::string& nameB);

// The images must have the same shape (shapeMismatch is empty).
Comparison compareImages(const PfmImage& a, const PfmImage& b, double tolerance);

// Nearest-rank percentile num/den of the values (reordered in place):
// the smallest value with at least num/den of them at or below it.
// The values must not be empty.
double nearestRank(std::vector<double>& values, uint64_t num, uint64_t den);
