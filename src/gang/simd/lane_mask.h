// LaneMask: which of the 8 lanes of a gang take part in a step. A lane is
// all ones (on) or all zeros (off), in the float register domain so that
// select() is one blend.
#pragma once

#include "gang/simd/inline.h"

#include <immintrin.h>

#include <array>
#include <cstdint>

namespace gang {

inline constexpr int kLanes = 8;

class LaneMask {
public:
    // --- construction
    LaneMask() : v_(_mm256_setzero_ps()) {}
    explicit LaneMask(__m256 raw) : v_(raw) {}
    explicit LaneMask(__m256i raw) : v_(_mm256_castsi256_ps(raw)) {}

    // --- constants
    GANG_INLINE static LaneMask allOn() { return LaneMask(_mm256_castsi256_ps(_mm256_set1_epi32(-1))); }
    GANG_INLINE static LaneMask allOff() { return LaneMask(_mm256_setzero_ps()); }

    // --- the raw register (the one accessor)
    GANG_INLINE __m256 raw() const { return v_; }

private:
    __m256 v_;
};

// --- load/store: bit i is lane i
GANG_INLINE uint32_t bits(LaneMask m) { return static_cast<uint32_t>(_mm256_movemask_ps(m.raw())); }

namespace detail {
// The number of bits set in each 8-bit value, counted at compile time.
constexpr std::array<uint8_t, 256> makeCountTable() {
    std::array<uint8_t, 256> t{};
    for (uint32_t m = 0; m < 256; ++m) {
        uint32_t n = 0;
        for (uint32_t b = m; b != 0; b >>= 1) n += b & 1u;
        t[m] = static_cast<uint8_t>(n);
    }
    return t;
}
inline constexpr std::array<uint8_t, 256> kCountTable = makeCountTable();
}  // namespace detail

// Bit k set where p[k] is not 0, for the 64 bytes from p (32-byte aligned).
GANG_INLINE uint64_t nonzeroBytes64(const uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i* at = reinterpret_cast<const __m256i*>(p);
    const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(at), zero)));
    const uint32_t high =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_load_si256(at + 1), zero)));
    return ~(uint64_t{low} | uint64_t{high} << 32);
}

// Number of lanes on: one load from a table, no library call.
GANG_INLINE int count(LaneMask m) { return detail::kCountTable[bits(m)]; }

// --- logic
GANG_INLINE LaneMask operator&(LaneMask a, LaneMask b) { return LaneMask(_mm256_and_ps(a.raw(), b.raw())); }
GANG_INLINE LaneMask operator|(LaneMask a, LaneMask b) { return LaneMask(_mm256_or_ps(a.raw(), b.raw())); }
GANG_INLINE LaneMask operator^(LaneMask a, LaneMask b) { return LaneMask(_mm256_xor_ps(a.raw(), b.raw())); }
GANG_INLINE LaneMask operator~(LaneMask a) { return a ^ LaneMask::allOn(); }
// a and not b: one instruction, mask to clear second.
GANG_INLINE LaneMask andNot(LaneMask a, LaneMask b) { return LaneMask(_mm256_andnot_ps(b.raw(), a.raw())); }
GANG_INLINE LaneMask& operator&=(LaneMask& a, LaneMask b) { return a = a & b; }
GANG_INLINE LaneMask& operator|=(LaneMask& a, LaneMask b) { return a = a | b; }

// --- reductions (the sign bit carries the lane's state)
GANG_INLINE bool any(LaneMask m) { return _mm256_movemask_ps(m.raw()) != 0; }
GANG_INLINE bool all(LaneMask m) { return _mm256_movemask_ps(m.raw()) == 0xFF; }
GANG_INLINE bool none(LaneMask m) { return _mm256_movemask_ps(m.raw()) == 0; }
// The same, looking only at the lanes on in `current`: lanes off in it
// never make a test true.
GANG_INLINE bool any(LaneMask current, LaneMask m) { return any(current & m); }
GANG_INLINE bool all(LaneMask current, LaneMask m) { return none(andNot(current, m)); }
GANG_INLINE bool none(LaneMask current, LaneMask m) { return none(current & m); }

}  // namespace gang
