// The gang pixel estimator: the estimate of the scalar trace() for 8 pixels
// at once, one per lane, in single precision with fused multiply-add.
#pragma once

#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/ray_gang.h"
#include "gang/simd/vec_gang.h"

#include "common/plain_types.h"

namespace gang {

// Per lane: the camera ray (unit direction) and the pixel index (row * width
// + column, never negative), which selects the pixel's own offsets of the
// sample sequences. Shared: the samples per pixel and the material.
// Returns red, green, blue per lane. A lane on in `mask` whose ray misses
// gives 0; lanes off in `mask` are unspecified and change nothing in the
// others. A lane's result depends only on its ray, its pixel index and the
// shared arguments. samples = 0 gives NaN in the lanes that hit.
VecGang trace(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask);

// The same estimate as the masked loop reads: every sample of every lane in
// sample order, narrowed to the lit and then the accepted lanes, with no
// queue, table or cheap test. trace() gives the same bits faster; this
// is what it is checked against.
VecGang traceReference(const RayGang& ray, IntGang pixel, int samples, const constants& c, LaneMask mask);

}  // namespace gang
