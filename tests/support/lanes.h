// Reading and writing the lanes of gang values in tests, through aligned arrays.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/lane_mask.h"
#include "gang/simd/vec_gang.h"

#include "common/plain_types.h"

#include <array>
#include <cstdint>

namespace gang_test {

using Lanes = std::array<float, gang::kLanes>;

inline Lanes lanesOf(gang::FloatGang a) {
    alignas(32) float v[gang::kLanes];
    gang::store(v, a);
    Lanes out;
    for (int i = 0; i < gang::kLanes; ++i) out[i] = v[i];
    return out;
}

// Red, green, blue of each lane in x, y, z.
inline std::array<Vec, gang::kLanes> lanesOf(const gang::VecGang& v) {
    const Lanes x = lanesOf(v.x), y = lanesOf(v.y), z = lanesOf(v.z);
    std::array<Vec, gang::kLanes> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = Vec{x[i], y[i], z[i], 0.0f};
    return out;
}

inline std::array<int, gang::kLanes> lanesOf(gang::IntGang a) {
    alignas(32) int32_t v[gang::kLanes];
    gang::store(v, a);
    std::array<int, gang::kLanes> out;
    for (int i = 0; i < gang::kLanes; ++i) out[i] = v[i];
    return out;
}

inline gang::FloatGang gangOf(const Lanes& l) {
    alignas(32) float v[gang::kLanes];
    for (int i = 0; i < gang::kLanes; ++i) v[i] = l[i];
    return gang::load(v);
}

inline gang::IntGang gangOf(const std::array<int, gang::kLanes>& l) {
    alignas(32) int32_t v[gang::kLanes];
    for (int i = 0; i < gang::kLanes; ++i) v[i] = l[i];
    return gang::load(v);
}

// The 8 lanes given, lane 0 first.
inline gang::FloatGang floatLanes(float l0, float l1, float l2, float l3, float l4, float l5, float l6, float l7) {
    return gangOf(Lanes{l0, l1, l2, l3, l4, l5, l6, l7});
}

// Lane i on where bit i of `bits` is set.
inline gang::LaneMask maskOf(uint32_t bits) {
    alignas(32) int32_t v[gang::kLanes];
    for (int i = 0; i < gang::kLanes; ++i) v[i] = ((bits >> i) & 1u) != 0 ? -1 : 0;
    return gang::LaneMask(_mm256_load_si256(reinterpret_cast<const __m256i*>(v)));
}

}  // namespace gang_test
