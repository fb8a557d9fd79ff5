// The gang back end's launch: one task per tile on the task system, the
// tiles claimed in the order of their expected cost.
#include "gang/render.h"

#include "gang/simd/lane_mask.h"
#include "gang/tile_order.h"
#include "gang/tile_task.h"

#include "tasksys/tasksys.h"

#include <atomic>
#include <new>

namespace {

// One per launch, in the task group's memory: the tiles in the order they
// are claimed, and the next place in it to claim. The counter, written by
// every task, has a cache line of its own, away from the fields that every
// gang of every tile reads.
struct alignas(64) OrderedTileArgs {
    gang::TileArgs tiles;
    const uint64_t* keys;
    alignas(64) std::atomic<uint32_t> next;
};

// Whatever index the task system gives it, a task renders the next tile of
// the order: the launch runs `count` tasks, each takes a place of its own,
// so every tile is rendered once, and the processors take the costly tiles
// before the cheap ones in whatever order they claim tasks.
void lOrderedTileTask(void* data, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t) {
    auto& args = *static_cast<OrderedTileArgs*>(data);
    // Relaxed: the places need only be distinct; the keys were written
    // before the launch, which publishes them to every task.
    const uint32_t place = args.next.fetch_add(1, std::memory_order_relaxed);
    gang::renderTile(args.tiles, gang::tileOfKey(args.keys[place]));
}

// Tiles firstTile .. firstTile + count - 1 of the launch `tiles`, one task each.
void lLaunchOrderedTiles(const gang::TileArgs& tiles, uint32_t firstTile, uint32_t count) {
    void* handle = nullptr;
    void* block = ISPCAlloc(&handle, sizeof(OrderedTileArgs), alignof(OrderedTileArgs));
    auto* keys = static_cast<uint64_t*>(ISPCAlloc(&handle, count * sizeof(uint64_t), alignof(uint64_t)));
    gang::orderTilesByExpectedCost(tiles, firstTile, count, keys);
    auto* args = new (block) OrderedTileArgs{tiles, keys, {0}};
    ISPCLaunch(&handle, reinterpret_cast<void*>(&lOrderedTileTask), args, static_cast<int32_t>(count), 1, 1);
    if (handle != nullptr) {
        ISPCSync(handle);
        handle = nullptr;
    }
}

}  // namespace

extern "C" void raytrace_ispc_tasks(int32_t width, int32_t height, const constants& c, const Ray& camera, const Vec& cx,
                                    const Vec& cy, int32_t samples, Vec* image) {
    raytraceTileRows(width, height, 0, height, c, camera, cx, cy, samples, image);
}

void raytraceTileRows(int32_t width, int32_t height, int32_t firstRow, int32_t endRow, const constants& c,
                      const Ray& camera, const Vec& cx, const Vec& cy, int32_t samples, Vec* image) {
    const int32_t t = c.tileSize;
    const int32_t nx = (width + t - 1) / t;
    const int32_t firstTileRow = firstRow / t;
    const int32_t tileRows = (endRow - firstRow + t - 1) / t;
    const gang::TileArgs tiles{width, height, &c, &camera, &cx, &cy, samples, image, gang::LaneMask::allOn()};
    lLaunchOrderedTiles(tiles, static_cast<uint32_t>(firstTileRow * nx), static_cast<uint32_t>(nx * tileRows));
}
