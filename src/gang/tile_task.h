// The tile task's argument block and its walk over a tile in gangs of 4
// columns by 2 rows.
#pragma once

#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/ray_gang.h"

#include "common/plain_types.h"

#include <cstddef>
#include <cstdint>

namespace gang {

// What every tile of a launch reads: the image, the material, the camera.
struct alignas(32) TileArgs {
    int32_t width;
    int32_t height;
    const constants* material;
    const Ray* camera;
    const Vec* cx;
    const Vec* cy;
    int32_t samples;
    Vec* image;
    // Written all on and read by no tile, kept on purpose: the block's layout
    // (96 bytes, 32-byte aligned, the mask at offset 64) is raytrace_tile_task's.
    LaneMask mask;
};
static_assert(sizeof(TileArgs) == 96 && alignof(TileArgs) == 32);
static_assert(offsetof(TileArgs, mask) == 64);

// Lane i of a gang at (x, y) is the pixel at column x + i mod 4, row y + i div 4.
GANG_INLINE IntGang laneColumnOffset() { return IntGang::lanes(0, 1, 2, 3, 0, 1, 2, 3); }
GANG_INLINE IntGang laneRowOffset() { return IntGang::lanes(0, 0, 0, 0, 1, 1, 1, 1); }

// Calls gangFn(columns, rows, on) for every gang of tile `taskIndex`, in row
// pairs from the top and column quads from the left; a lane is on when its
// pixel lies in the tile. Returns nothing for a tile past the image.
template <class GangFn>
GANG_INLINE void walkTile(int32_t width, int32_t height, int32_t tileSize, uint32_t taskIndex, GangFn&& gangFn) {
    const int32_t t = tileSize;
    const int32_t nx = (width + t - 1) / t;
    const int32_t tx = static_cast<int32_t>(taskIndex % static_cast<uint32_t>(nx));
    const int32_t ty = static_cast<int32_t>(taskIndex / static_cast<uint32_t>(nx));
    const int32_t x0 = tx * t;
    const int32_t y0 = ty * t;
    const int32_t x1 = x0 + t < width ? x0 + t : width;
    const int32_t y1 = y0 + t < height ? y0 + t : height;
    if (y1 <= y0) return;
    for (int32_t y = y0; y < y1; y += 2) {
        const IntGang rows = IntGang(y) + laneRowOffset();
        const LaneMask rows_on = rows < IntGang(y1);
        for (int32_t x = x0; x < x1; x += 4) {
            const IntGang columns = IntGang(x) + laneColumnOffset();
            gangFn(columns, rows, rows_on & (columns < IntGang(x1)));
        }
    }
}

// The work of tile `task` of the launch `args`: its pixels, then its report.
void renderTile(const TileArgs& args, uint32_t task);

// The primary rays of a gang's pixels, every lane computing its own (off
// lanes too). The counterpart of the scalar camera rule, in float with
// fused steps: the origin is pushed 140 along the unnormalised direction.
RayGang primaryRays(const Ray& camera, const Vec& cx, const Vec& cy, int32_t width, int32_t height, IntGang columns,
                    IntGang rows);

}  // namespace gang
