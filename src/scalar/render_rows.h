// The scalar back end: one pixel at a time, rows shared out by OpenMP.
#pragma once

#include "scalar/camera.h"
#include "common/image_size.h"
#include "scalar/vec.h"

#include <cstdio>

struct constants;

// Renders the kImageWidth x kImageHeight image of the sphere in the material
// `material` into `pixels` (row-major, row 0 at the top), writing
// "\r %5.2f%%" to `progress` as each row starts. The image does not depend
// on the number of threads or the order in which rows are taken.
void renderRows(const Camera& camera, const constants& material, Vec* pixels, int samples,
                std::FILE* progress = stderr);
// Rows firstRow to endRow - 1 alone, each pixel as the whole image has it;
// the other rows of `pixels` are not touched. The reports count the rows of
// the band, from 0.00 to 100.00.
void renderRowBand(const Camera& camera, const constants& material, Vec* pixels, int samples, int firstRow, int endRow,
                   std::FILE* progress = stderr);

// Ends the threads the row loop ran on, which the OpenMP runtime would keep
// (spinning a while, then asleep) for a next loop that never comes.
void releaseRowThreads();
