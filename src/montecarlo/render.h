// The Monte Carlo reference back end: the image of the same sphere, camera
// and pixel rays as the estimators, by unbiased path tracing, with the
// standard error of each pixel's mean.
#pragma once

#include "common/plain_types.h"

#include <cstdint>
#include <cstdio>

struct MonteCarloRun {
    double seconds = 0.0;  // wall clock of the rows' loop
    long long paths = 0;   // camera paths traced (pixel rays that hit the sphere, times samples)
    long long cut = 0;     // of those, paths cut at a bound of their loops (mc::kMaxWalkEvents, mc::kMaxChords)
    int threads = 0;       // threads the loop ran on
};

// Seed of the random numbers unless one is given: with it, an image depends
// only on the medium, the sample count and the pixel.
inline constexpr uint64_t kMonteCarloSeed = 20;

// Renders rows [rowBegin, rowEnd) of the kImageWidth x kImageHeight image
// with `samples` paths per pixel in `medium`, writing each pixel's mean
// radiance to meanOut and the standard error of that mean to stderrOut
// (both full-image buffers, row-major, row 0 at the top; slots outside the
// rows are not touched; w is written 0). Rows go to the OpenMP threads with
// a dynamic schedule; "\r %5.2f%%" goes to `progress` (if not null) as rows
// finish: it counts whole rows, so it shows work done, never a path under
// way. The values of a pixel depend only on the medium, the samples, the
// seed and the pixel, so bands rendered apart and put together give the
// image rendered whole. The standard error needs samples >= 2: with 1 there
// is no spread to estimate it from, and it is written NaN where a path was
// traced (the programs refuse a count below 2).
MonteCarloRun renderMonteCarlo(int rowBegin, int rowEnd, int samples, const Medium& medium, Vec* meanOut,
                               Vec* stderrOut, std::FILE* progress = stderr, uint64_t seed = kMonteCarloSeed);

// The line a program writes to `f` after a run whose paths were cut:
// "PROGRAM: N of M paths were cut ...", naming the bounds. Nothing if none was.
void reportCutPaths(std::FILE* f, const char* program, const MonteCarloRun& run);

// The fewest paths per pixel that give a standard error.
inline constexpr int kMonteCarloMinSamples = 2;
