// Reading and writing the lanes of gang values in tests, through aligned arrays.
#pragma once

#include "gang/simd/float_gang.h"
#include "gang/simd/int_gang.h"
#include "gang/simd/vec_gang.h"

#include <array>

namespace gang_test {

using Lanes = std::array<float, gang::kLanes>;

inline Lanes lanesOf(gang::FloatGang a) {
    alignas(32) float v[gang::kLanes];
    gang::store(v, a);
    Lanes out;
    for (int i = 0; i < gang::kLanes; ++i) out[i] = v[i];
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

}  // namespace gang_test
