// The order in which a launch's tiles are claimed: the costliest expected
// first, so that the tiles left at the end of a launch, while the
// processors run out of work one by one, are the cheap ones; and a few
// cheap ones before them, while the workers are being woken.
#pragma once

#include "gang/tile_task.h"

#include <cstdint>

namespace gang {

// What tile `tile` is expected to cost: how many of its probe pixels, at
// columns x0 + 2, x0 + 6, ... and rows y0 + 2, y0 + 6, ... inside the tile
// (the first column or row when the tile is narrower than 3), see the
// sphere. Only those pixels take samples; the rest of the image costs a ray
// each. 0 for a tile past the image.
int32_t expectedTileCost(const TileArgs& args, uint32_t tile);

// The keys of tiles firstTile .. firstTile + count - 1, sorted: the first
// half (by index) of those of cost 0, then the others by cost from the
// highest, equal costs by index, then the other half of those of cost 0.
// Each key's low 32 bits are its tile's index (tileOfKey).
void orderTilesByExpectedCost(const TileArgs& args, uint32_t firstTile, uint32_t count, uint64_t* keys);

inline uint32_t tileOfKey(uint64_t key) { return static_cast<uint32_t>(key); }

}  // namespace gang
