// Colour scale of compare's heat map: relative difference on a log scale.
//
//   identical (0)        black
//   1e-8 and below       blue      (0, 0, 255)
//   1e-6                 cyan      (0, 255, 255)
//   1e-4                 green     (0, 255, 0)
//   1e-2                 yellow    (255, 255, 0)
//   1 and above          red       (255, 0, 0)
//   not a number         magenta   (255, 0, 255)
//
// Between two stops the colour is interpolated linearly in log10 of the
// difference, on the 8-bit values.
#pragma once

#include "pfmtool/rgb8.h"

inline constexpr double kHeatLowest = 1e-8;
inline constexpr double kHeatHighest = 1.0;

// The colour of one pixel's relative difference (NaN when either image has
// a value there that is not a number).
Rgb8 heatColour(double relative);
