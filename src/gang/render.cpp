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
    // Rounds up, so that a partly covered tile at the right or bottom edge still gets its task:
    // width 100 with t = 16 gives 7 columns.
    const int32_t nx = (width + t - 1) / t;
    const int32_t ny = (height + t - 1) / t;

    void* handle = nullptr;
    void* block = ISPCAlloc(&handle, sizeof(TileArgs), alignof(TileArgs));
    // The block holds pointers to the caller's objects, not copies of them, so the tasks may read
    // it only because this function syncs before it returns.
    auto* args = new (block) TileArgs{width, height, &c, &camera, &cx, &cy, samples, image, LaneMask::allOn()};
    ISPCLaunch(&handle, reinterpret_cast<void*>(&raytrace_tile_task), args, nx * ny, 1, 1);
    if (handle != nullptr) {
        ISPCSync(handle);
        handle = nullptr;
    }
}

namespace {

void lTileRowTask(void* data, int32_t, int32_t, int32_t taskIndex, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                  int32_t) {
    const auto& args = *static_cast<const gang::TileRowArgs*>(data);
    // A launch counts its tasks from 0; adding the first tile gives the index in the whole image,
    // so firstTile 14 and taskIndex 3 render tile 17.
    gang::renderTile(args.tiles, args.firstTile + static_cast<uint32_t>(taskIndex));
}

}  // namespace

void raytraceTileRows(int32_t width, int32_t height, int32_t firstRow, int32_t endRow, const constants& c,
                      const Ray& camera, const Vec& cx, const Vec& cy, int32_t samples, Vec* image) {
    using namespace gang;
    // The whole image takes the program's own launch (raytrace_ispc_tasks,
    // raytrace_tile_task and its argument block), as a full run always has.
    if (firstRow == 0 && endRow == height) {
        raytrace_ispc_tasks(width, height, c, camera, cx, cy, samples, image);
        return;
    }
    const int32_t t = c.tileSize;
    const int32_t nx = (width + t - 1) / t;
    const int32_t firstTileRow = firstRow / t;
    // firstRow is a multiple of t but endRow may be a height that is not, hence the rounding up:
    // rows 64 to 99 with t = 16 give 3.
    const int32_t tileRows = (endRow - firstRow + t - 1) / t;

    void* handle = nullptr;
    void* block = ISPCAlloc(&handle, sizeof(TileRowArgs), alignof(TileRowArgs));
    // Tiles are numbered row by row, nx to a row: with nx = 7, t = 16 and firstRow = 32 the first
    // tile is 14.
    auto* args = new (block) TileRowArgs{{width, height, &c, &camera, &cx, &cy, samples, image, LaneMask::allOn()},
                                         static_cast<uint32_t>(firstTileRow * nx)};
    ISPCLaunch(&handle, reinterpret_cast<void*>(&lTileRowTask), args, nx * tileRows, 1, 1);
    if (handle != nullptr) {
        ISPCSync(handle);
        handle = nullptr;
    }
}
