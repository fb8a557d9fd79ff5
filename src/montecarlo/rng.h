// Counter-based random numbers: every number is a hash of (stream, pixel,
// sample, dimension), so a pixel's estimate never depends on the thread, the
// row band or the order in which pixels are taken.
#pragma once

#include <cstdint>

namespace mc {

// A 64-bit finaliser with full avalanche (every input bit flips each output
// bit with probability close to 1/2).
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class SampleRng {
public:
    SampleRng(uint64_t stream, uint64_t pixel, uint64_t sample)
        : key_(mix64(mix64(mix64(stream + 0x632be59bd9b4e019ULL) + pixel) + sample)) {}

    // Uniform in [0, 1): the next dimension's 53 bits.
    double next() {
        ++dimension_;
        const uint64_t h = mix64(key_ ^ mix64(dimension_ * 0x9e3779b97f4a7c15ULL));
        return static_cast<double>(h >> 11) * 0x1.0p-53;
    }

    uint64_t dimension() const { return dimension_; }

private:
    uint64_t key_;
    uint64_t dimension_ = 0;
};

}  // namespace mc
