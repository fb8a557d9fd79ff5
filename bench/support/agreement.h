// What the programs that hold the two back ends' images side by side share:
// the gang render of a whole image, its progress out of the way, the
// quantiles of the differences and the wall-clock seconds of each run.
#pragma once

#include "common/plain_types.h"
#include "scalar/camera.h"

#include <chrono>
#include <vector>

// The whole image through the gang back end and the task system, as the
// program renders it, with standard output (where the tiles report their
// progress) pointed at /dev/null for the run.
void renderGangQuietly(const Camera& cam, const constants& c, Vec* image, int samples);

// The q-quantile of `sorted` (ascending): the smallest value with at least
// q of the values at or below it; 0 for no values.
double quantile(const std::vector<double>& sorted, double q);

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);
