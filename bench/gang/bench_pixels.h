// The pixels both estimator benchmarks trace: 4 x 2 blocks (one gang each)
// spread over the sphere's image, lit side and dark side, middle and rim.
#pragma once

#include <array>

namespace bench_pixels {

struct Block {
    int column, row;  // top-left pixel of the 4 x 2 block
};

inline constexpr std::array<Block, 12> kBlocks{{
    {256, 256}, {300, 200}, {200, 300}, {340, 160}, {180, 180}, {320, 330},
    {256, 120}, {256, 390}, {140, 256}, {372, 256}, {220, 230}, {290, 280},
}};

inline constexpr int kWidth = 512;
inline constexpr int kSamples = 256;  // per pixel and call

}  // namespace bench_pixels
