// The gang back end's launch: one task per tile on the task system.
#include "gang/render.h"

#include "gang/simd/lane_mask.h"
#include "gang/tile_task.h"

#include "tasksys/tasksys.h"

#include <new>

extern "C" void raytrace_ispc_tasks(int32_t width, int32_t height, const constants& c, const Ray& camera, const Vec& cx,
                                    const Vec& cy, int32_t samples, Vec* image) {
    using namespace gang;
    const int32_t t = c.tileSize;
    const int32_t nx = (width + t - 1) / t;
    const int32_t ny = (height + t - 1) / t;

    void* handle = nullptr;
    void* block = ISPCAlloc(&handle, sizeof(TileArgs), alignof(TileArgs));
    auto* args = new (block) TileArgs{width, height, &c, &camera, &cx, &cy, samples, image, LaneMask::allOn()};
    ISPCLaunch(&handle, reinterpret_cast<void*>(&raytrace_tile_task), args, nx * ny, 1, 1);
    if (handle != nullptr) {
        ISPCSync(handle);
        handle = nullptr;
    }
}
