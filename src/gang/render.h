// The gang back end's entry points, for the driver. Plain declarations:
// this header can be included from code built without AVX2, but the
// functions must only be called where cpuHasAvx2Fma() (app/cpu_check.h) holds.
#pragma once

#include "common/plain_types.h"

#include <cstdint>

extern "C" {

// Renders the width x height image into `image` (row-major, slot row * width
// + column; only the first three floats of a slot are written): one task per
// tileSize x tileSize tile on the task system, 8 pixels per gang, the tiles
// that see most of the sphere first (gang/tile_order.h, which also puts
// some tiles beside it before them). Returns when every
// pixel is written. Each task writes "\r " and its tile's index (row by row
// from the top left) to standard output when it ends. Call from one thread
// at a time (the task system's client).
void raytrace_ispc_tasks(int32_t width, int32_t height, const constants& c, const Ray& camera, const Vec& cx,
                         const Vec& cy, int32_t samples, Vec* image);

// The task of tile `taskIndex` (a TaskFunction): `data` is a gang::TileArgs
// block; uses only `data` and `taskIndex`.
void raytrace_tile_task(void* data, int32_t threadIndex, int32_t threadCount, int32_t taskIndex, int32_t taskCount,
                        int32_t taskIndex0, int32_t taskIndex1, int32_t taskIndex2, int32_t taskCount0,
                        int32_t taskCount1, int32_t taskCount2);

}  // extern "C"

// As raytrace_ispc_tasks, for rows firstRow to endRow - 1 of the image
// alone, both multiples of c.tileSize (endRow may also be height): one task
// per tile of those rows, each reporting its index in the whole image's
// numbering. Every pixel comes out as the whole image has it; the other rows
// of `image` are not touched.
void raytraceTileRows(int32_t width, int32_t height, int32_t firstRow, int32_t endRow, const constants& c,
                      const Ray& camera, const Vec& cx, const Vec& cy, int32_t samples, Vec* image);
