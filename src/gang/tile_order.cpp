#include "gang/tile_order.h"

#include "gang/intersect.h"

#include <algorithm>

namespace gang {

namespace {

// The probe pixels' spacing, and where they begin in a tile at least that wide.
constexpr int32_t kProbeStep = 4;
constexpr int32_t kProbeStart = 2;

int32_t probeStart(int32_t extent) { return extent > kProbeStart ? kProbeStart : 0; }

}  // namespace

int32_t expectedTileCost(const TileArgs& args, uint32_t tile) {
    const int32_t t = args.material->tileSize;
    const int32_t nx = (args.width + t - 1) / t;
    const int32_t x0 = static_cast<int32_t>(tile % static_cast<uint32_t>(nx)) * t;
    const int32_t y0 = static_cast<int32_t>(tile / static_cast<uint32_t>(nx)) * t;
    const int32_t x1 = std::min(x0 + t, args.width);
    const int32_t y1 = std::min(y0 + t, args.height);
    if (y1 <= y0) return 0;
    // A gang probes 4 columns of 2 rows, kProbeStep apart.
    const IntGang columnStep = laneColumnOffset() * IntGang(kProbeStep);
    const IntGang rowStep = laneRowOffset() * IntGang(kProbeStep);
    int32_t hits = 0;
    for (int32_t y = y0 + probeStart(y1 - y0); y < y1; y += 2 * kProbeStep) {
        const IntGang rows = IntGang(y) + rowStep;
        for (int32_t x = x0 + probeStart(x1 - x0); x < x1; x += 4 * kProbeStep) {
            const IntGang columns = IntGang(x) + columnStep;
            const LaneMask on = (rows < IntGang(y1)) & (columns < IntGang(x1));
            const RayGang ray = primaryRays(*args.camera, *args.cx, *args.cy, args.width, args.height, columns, rows);
            FloatGang distance;
            hits += count(on & intersectSphere(ray, distance));
        }
    }
    return hits;
}

void orderTilesByExpectedCost(const TileArgs& args, uint32_t firstTile, uint32_t count, uint64_t* keys) {
    // The rank of each tile in the high half of its key, ascending: the
    // first half (by index) of the tiles that no probe sees the sphere
    // from, then the highest cost first (its complement is lowest), then the
    // other half of those tiles. The ones at the front cost microseconds:
    // their quick claims pass the task system's wakes on at once, where the
    // costly tiles held each woken worker for milliseconds before its next
    // claim passed one on. Those at the back fill the last gaps.
    constexpr uint32_t kFront = 0, kBack = ~0u;
    uint32_t empty = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const auto cost = static_cast<uint32_t>(expectedTileCost(args, firstTile + k));
        if (cost == 0) ++empty;
        keys[k] = static_cast<uint64_t>(cost);
    }
    uint32_t emptySeen = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const auto cost = static_cast<uint32_t>(keys[k]);
        const uint32_t rank = cost != 0 ? ~cost : (2 * emptySeen++ < empty ? kFront : kBack);
        keys[k] = (static_cast<uint64_t>(rank) << 32) | (firstTile + k);
    }
    std::sort(keys, keys + count);
}

}  // namespace gang
