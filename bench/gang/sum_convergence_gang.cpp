// The gang half of sum_convergence: one gang of pixels through the gang
// estimator, behind a plain interface for the baseline code.
#include "sum_convergence.h"

#include "gang/trace.h"
#include "gang/tile_task.h"

#include "scalar/camera.h"
#include "scalar/scene.h"

#include <array>

void gangEstimates(const int columns[8], const int rows[8], int samples, Vec out[8]) {
    const Camera cam = makeCamera();
    alignas(32) std::array<int32_t, gang::kLanes> c, r;
    for (int i = 0; i < gang::kLanes; ++i) {
        c[static_cast<size_t>(i)] = columns[i];
        r[static_cast<size_t>(i)] = rows[i];
    }
    const gang::IntGang col = gang::load(c.data());
    const gang::IntGang row = gang::load(r.data());
    const gang::RayGang ray = gang::primaryRays(cam.cam, cam.cx, cam.cy, 512, 512, col, row);
    const gang::VecGang L =
        gang::trace(ray, row * gang::IntGang(512) + col, samples, Constants, gang::LaneMask::allOn());
    alignas(32) float x[gang::kLanes], y[gang::kLanes], z[gang::kLanes];
    gang::store(x, L.x);
    gang::store(y, L.y);
    gang::store(z, L.z);
    for (int i = 0; i < gang::kLanes; ++i) out[i] = Vec{x[i], y[i], z[i], 0.0f};
}
