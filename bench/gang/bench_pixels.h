// The pixels both estimator benchmarks trace: 4 x 2 blocks (one gang each)
// on a regular grid over the whole image, so that misses, the rim, the lit
// and the dark side weigh as they do in a render.
#pragma once

#include <array>
#include <cstddef>

namespace bench_pixels {

struct Block {
    int column, row;  // top-left pixel of the 4 x 2 block
};

inline constexpr int kWidth = 512;
inline constexpr int kGrid = 24;  // pixels between blocks, both ways

inline constexpr auto kBlocks = [] {
    std::array<Block, (kWidth / kGrid) * (kWidth / kGrid)> b{};
    size_t k = 0;
    for (int y = 0; y + kGrid <= kWidth; y += kGrid) {
        for (int x = 0; x + kGrid <= kWidth; x += kGrid) b[k++] = Block{x + 10, y + 11};
    }
    return b;
}();

}  // namespace bench_pixels
